#include "engine/DSPaudiofileplayer.h"
#include "engine/MainSoundEngineObject.h"
#include "platform/Log.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace {

namespace fs = std::filesystem;

// The value of sample s of channel c in our fixtures: distinct per file, frame and channel.
std::int16_t FixtureSample(int file, std::int64_t frame, int c) {
    return static_cast<std::int16_t>(((frame * 7 + c * 1000 + file * 3001) % 20000) - 10000);
}

// A file player rendered offline inside an engine that has no audio device.
class FilePlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("wavory-player-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        engine = std::make_unique<TBasicAudioEngine>();
        AudioEngine = engine.get();
        player = engine->Mixer()->FilePlayer();
        FileNameList = {};
    }
    void TearDown() override {
        engine.reset();
        AudioEngine = nullptr;
        FileNameList = {};
        fs::remove_all(dir);
    }

    std::string MakeWav(const std::string& name, std::int64_t frames, int file = 0) {
        const std::string path = (dir / name).string();
        std::vector<std::int16_t> data(static_cast<std::size_t>(2 * frames));
        for (std::int64_t i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c) data[static_cast<std::size_t>(2 * i + c)] = FixtureSample(file, i, c);
        WriteWav16(path, 44100, 2, data);
        return path;
    }

    std::int32_t Load(const std::string& path) {
        engine->Filename = path;
        return engine->LoadFile(path);
    }
    // One pass; returns the left channel of the mix it produced.
    std::vector<double> Pass() {
        engine->Mixer()->ProcessAudio(in.data(), out.data());
        const TDisplayBlock d = engine->Mixer()->AcquireDisplayBlock();
        return {d.L, d.L + kBlockFrames};
    }

    fs::path dir;
    std::unique_ptr<TBasicAudioEngine> engine;
    TAudioFilePlayer* player = nullptr;
    std::vector<float> in = std::vector<float>(2 * kBlockFrames), out = std::vector<float>(2 * kBlockFrames);
    TMessageRecorder recorder;
};

TEST_F(FilePlayerTest, EveryDecodedSampleIsPlayedAndTheEndIsSilentPadding) {
    struct Case {
        std::int64_t frames;
        std::uint32_t lastBuffer;
    };
    // Whole blocks, a partial last block, and less than one block.
    for (const Case c : {Case{100 * 512, 100}, Case{100 * 512 + 25, 101}, Case{300, 1}}) {
        const auto path = MakeWav("f" + std::to_string(c.frames) + ".wav", c.frames);
        ASSERT_EQ(Load(path), 0);
        ASSERT_EQ(player->GetLastBuffer(), static_cast<int>(c.lastBuffer)) << c.frames;
        engine->Play();
        std::vector<double> heard;
        for (std::uint32_t b = 0; b < c.lastBuffer; ++b) {
            const auto block = Pass();
            heard.insert(heard.end(), block.begin(), block.end());
        }
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(heard.size()); ++i) {
            const double expected = i < c.frames ? FixtureSample(0, i, 0) / 32767.0 : 0.0;
            ASSERT_EQ(heard[static_cast<std::size_t>(i)], expected) << "frames " << c.frames << " sample " << i;
        }
        // The pass after the last block ends the file: stopped, rewound, levels reset.
        for (double v : Pass()) ASSERT_EQ(v, 0.0);
        EXPECT_FALSE(engine->PA_PlayerStatus_PLAY);
        DispatchPostedMessages();
        EXPECT_EQ(engine->PA_previousCommand(), 3);
        EXPECT_EQ(player->GetReadIndex(), 0);
        EXPECT_EQ(player->PeakLevelL, -963);
    }
}

TEST_F(FilePlayerTest, ReloadingTheSameFileKeepsThePlace) {
    const auto path = MakeWav("a.wav", 50 * 512);
    ASSERT_EQ(Load(path), 0);
    const auto log = LogHistory();
    EXPECT_NE(std::find(log.begin(), log.end(), "loading " + path), log.end());
    player->SetReadIndex(20);
    ClearLogHistory();
    ASSERT_EQ(Load(path), 0);
    EXPECT_EQ(player->GetReadIndex(), 20);
    EXPECT_TRUE(LogHistory().empty());  // no "loading" line for the file already loaded
    EXPECT_EQ(player->FileSampleRate(), 44100u);
    EXPECT_EQ(player->FileNumChannelsStr(), "Stereo");
}

TEST_F(FilePlayerTest, AFailedLoadKeepsThePreviousFile) {
    const auto good = MakeWav("good.wav", 10 * 512);
    ASSERT_EQ(Load(good), 0);
    const auto broken = (dir / "broken.wav").string();
    std::FILE* f = std::fopen(broken.c_str(), "wb");
    std::fputs("RIFF\x10\x00\x00\x00WAVEjunk", f);
    std::fclose(f);
    EXPECT_NE(Load(broken), 0);
    EXPECT_FALSE(recorder.Messages.empty());
    EXPECT_EQ(engine->Filename, good);
    EXPECT_EQ(engine->LoadedFilename, good);
    EXPECT_EQ(player->GetLastBuffer(), 10);
    EXPECT_FALSE(engine->LoadingInProgress);
}

TEST_F(FilePlayerTest, LoopModeStartsAgainOnePassAfterTheEnd) {
    ASSERT_EQ(Load(MakeWav("loop.wav", 3 * 512)), 0);
    engine->PA_LoopPlayMode = true;
    engine->Play();
    for (int i = 0; i < 3; ++i) Pass();
    EXPECT_EQ(Pass()[0], 0.0);  // the end of the file: nothing added
    EXPECT_TRUE(engine->PA_PlayerStatus_PLAY);
    EXPECT_EQ(Pass()[0], FixtureSample(0, 0, 0) / 32767.0);  // block 0 again
}

TEST_F(FilePlayerTest, PlayListGoesOnWithTheNextEntryAndStopsAfterTheLast) {
    FileNameList.Items = {MakeWav("1.wav", 2 * 512, 1), MakeWav("2.wav", 2 * 512, 2), MakeWav("3.wav", 2 * 512, 3)};
    FileNameList.ItemIndex = 1;
    engine->PA_PlayListMode = true;
    ASSERT_EQ(Load(FileNameList.Items[1]), 0);
    engine->Play();
    for (int i = 0; i < 3; ++i) Pass();
    DispatchPostedMessages();
    EXPECT_EQ(FileNameList.ItemIndex, 2);
    EXPECT_EQ(engine->LoadedFilename, FileNameList.Items[2]);
    EXPECT_TRUE(engine->PA_PlayerStatus_PLAY);
    EXPECT_EQ(Pass()[0], FixtureSample(3, 0, 0) / 32767.0);
    for (int i = 0; i < 2; ++i) Pass();
    DispatchPostedMessages();
    EXPECT_EQ(FileNameList.ItemIndex, 0);  // the last entry ended: entry 0 chosen, stopped
    EXPECT_FALSE(engine->PA_PlayerStatus_PLAY);
    EXPECT_EQ(engine->PA_previousCommand(), 3);
}

TEST_F(FilePlayerTest, MutedPlayerFreezesItsPlaceAndSeeksMoveIt) {
    ASSERT_EQ(Load(MakeWav("m.wav", 100 * 512)), 0);
    engine->Play();
    Pass();
    Pass();
    player->SetMuted(true);
    Pass();
    EXPECT_EQ(player->GetReadIndex(), 2);
    player->SetMuted(false);
    Pass();
    EXPECT_EQ(player->GetReadIndex(), 3);
    engine->Pause();
    Pass();
    EXPECT_EQ(player->GetReadIndex(), 3);
    engine->SetPlayPosition(256, 512);
    EXPECT_EQ(player->GetReadIndex(), 50);
    EXPECT_EQ(engine->GetPlayPosition(500), 500 * 51 / 101);
    engine->SetPlayPosition(-20, 512);
    EXPECT_EQ(player->GetReadIndex(), 0);
    engine->Stop();
    EXPECT_EQ(player->GetReadIndex(), 0);
}

TEST_F(FilePlayerTest, AStreamRateChangeReloadsTheFileAtTheNewRate) {
    ASSERT_EQ(Load(MakeWav("r.wav", 441 * 512)), 0);  // 5.12 s
    ASSERT_EQ(player->GetLastBuffer(), 441);
    player->SetReadIndex(220);
    AudioIO->PA_SampleRate = 48000;
    engine->StreamRateChanged();
    EXPECT_EQ(player->LoadedRate(), 48000u);
    EXPECT_EQ(player->GetLastBuffer(), 480);  // the same duration in 48 kHz blocks
    EXPECT_NEAR(player->GetReadIndex(), 240, 1);
    AudioIO->PA_SampleRate = 44100;
}

}  // namespace
