#include "engine/DSPaudioStereoInput.h"
#include "engine/DSPaudioWaveformGenerator.h"
#include "engine/MainSoundEngineObject.h"
#include "support/TestAudio.h"
#include "support/TestEngine.h"

#include <cstdio>

#include <gtest/gtest.h>

// Without an audio server PortAudio offers no device: the engine must still come
// up whole and run silent.
TEST(SoundEngineWithoutDevice, IsFullyConstructedAndReportsTheMissingDevice) {
    TMessageRecorder recorder;
    {
        TBasicAudioEngine engine;
        ASSERT_EQ(recorder.Messages.size(), 1u);
        EXPECT_EQ(recorder.Messages[0], "There is no audio output device: Wavory cannot play sound.");
        EXPECT_TRUE(engine.PAactive());
        ASSERT_NE(engine.Mixer(), nullptr);
        EXPECT_EQ(engine.Mixer()->AudioObjects.Count(), 5);
        EXPECT_FALSE(engine.StreamObject()->PA_IsRunning());

        // Transport state right after construction.
        EXPECT_TRUE(engine.LoadingInProgress());
        EXPECT_EQ(engine.PA_previousCommand(), 3);
        EXPECT_FALSE(engine.PA_PlayerStatus_PLAY());
        EXPECT_FALSE(engine.PA_LoopPlayMode());
        EXPECT_FALSE(engine.PA_PlayListMode());
        EXPECT_TRUE(engine.Filename().empty());
        EXPECT_EQ(engine.PA_GeneratorFrequency(), 997u);
        engine.SetPA_GeneratorFrequency(440);
        EXPECT_EQ(engine.PA_GeneratorFrequency(), 440u);

        engine.Play();
        EXPECT_EQ(engine.PA_previousCommand(), 1);
        EXPECT_TRUE(engine.PA_PlayerStatus_PLAY());
        engine.Pause();
        EXPECT_EQ(engine.PA_previousCommand(), 2);
        EXPECT_FALSE(engine.PA_PlayerStatus_PLAY());
        engine.Stop();
        EXPECT_EQ(engine.PA_previousCommand(), 3);

        // An empty player: the position reads as the end of the scale.
        EXPECT_EQ(engine.GetPlayPosition(500), 500);
        // Loaded: a position without a scale to place it on changes nothing.
        const std::string path = ::testing::TempDir() + "engine-one-block.wav";
        WriteWav16(path, 44100, 2, 512, [](std::int64_t, int) { return std::int16_t{0}; });
        ASSERT_EQ(engine.LoadFile(path), 0);
        ASSERT_TRUE(SettleEngine(engine));
        EXPECT_FALSE(engine.LoadingInProgress());
        const std::int32_t before = engine.GetPlayPosition(500);
        engine.SetPlayPosition(10, 0);  // no scale: nothing happens
        engine.SetPlayPosition(10, -5);
        EXPECT_EQ(engine.GetPlayPosition(500), before);
        std::remove(path.c_str());
        // Nothing named: nothing to load.
        EXPECT_EQ(engine.LoadFile(""), -1);
    }
    // Destruction shows nothing about a stream that never opened.
    EXPECT_EQ(recorder.Messages.size(), 1u);
}

// An analysed input needs the stream and its input device, heard or not, and only while analysed.
TEST(SoundEngineWithoutDevice, AnAnalysedInputNeedsTheStreamAndItsInput) {
    TMessageRecorder recorder;
    TBasicAudioEngine engine;
    ASSERT_TRUE(engine.Mixer()->Input()->Muted());
    EXPECT_FALSE(engine.StreamNeeded());
    EXPECT_FALSE(engine.InputNeeded());
    engine.SetInputAnalysed(true);
    EXPECT_TRUE(engine.StreamNeeded());
    EXPECT_TRUE(engine.InputNeeded());
    engine.SetInputAnalysed(false);
    EXPECT_FALSE(engine.StreamNeeded());
    EXPECT_FALSE(engine.InputNeeded());
}
