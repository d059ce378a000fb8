/*
 * Tests the file player inside an offline engine with no audio device, by writing WAV or FLAC
 * fixtures whose every sample is known, loading them and running the mixer pass block by block.
 * Each result is compared with the expected samples, scaled where replay gain applies. The fixture
 * owns a per-run temporary directory, the offline engine, and the player and message recorder that
 * the tests inspect. Tests load a file, then call Play and Pass, and read the transport state,
 * position, messages and analyser taps that the pass leaves behind. Cases cover ends of files,
 * float sources, reloads, failed and truncated loads, loops, gapless play lists, seeks, rate
 * changes, realtime limits, lost messages and replay gain.
 */
#include "engine/DSPaudiofileplayer.h"
#include "engine/DSPaudioStereoInput.h"
#include "engine/DSPaudioWaveformGenerator.h"
#include "engine/MainSoundEngineObject.h"
#include "platform/Log.h"
#include "support/RealtimeGuard.h"
#include "support/TestAudio.h"
#include "support/TestEngine.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

namespace fs = std::filesystem;

// The value of sample s of channel c in our fixtures: distinct per file, frame and channel.
std::int16_t FixtureSample(int file, std::int64_t frame, int c) {
    // Worked example: file 0, frame 1, channel 0 gives (7 % 20000) - 10000 = -9993; channel 1 adds
    // 1000, giving -8993; file 1 adds 3001 more. The modulus keeps every value in -10000..9999, so
    // the cast to int16 never wraps.
    return static_cast<std::int16_t>(((frame * 7 + c * 1000 + file * 3001) % 20000) - 10000);
}

// A file player rendered offline inside an engine that has no audio device.
class FilePlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A random suffix gives each run its own directory, so runs never share fixture files.
        dir = fs::temp_directory_path() / ("wavory-player-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        offline = std::make_unique<TOfflineEngine>();
        // The engine, the player and the recorder are all reached through the offline engine,
        // which must therefore be built first.
        engine = offline->Engine.get();
        player = engine->Mixer()->FilePlayer();
        // Message counts in the tests start from zero only because of this clear.
        recorder.Messages.clear();  // the missing device's messages
    }
    void TearDown() override {
        // The engine is released before its files' directory is removed; the empty check skips
        // remove_all when SetUp stopped before setting dir.
        offline.reset();
        if (!dir.empty()) fs::remove_all(dir);
    }

    std::string MakeWav(const std::string& name, std::int64_t frames, int file = 0) {
        // Every fixture is 44100 Hz stereo 16-bit; the lambda captures the file index by value so
        // each file gets its own samples.
        return WriteWav16((dir / name).string(), 44100, 2, frames,
                          [file](std::int64_t f, int c) { return FixtureSample(file, f, c); });
    }
    // The same samples as FLAC with Vorbis comments such as "REPLAYGAIN_TRACK_GAIN=-6 dB".
    std::string MakeFlac(const std::string& name, std::int64_t frames, int file, const std::vector<std::string>& tags) {
        const std::string wav = MakeWav(name + ".wav", frames, file), path = (dir / name).string();
        // The paths are single-quoted for the shell; metaflac is chained with && so it runs only
        // if the flac conversion succeeded.
        std::string command = "flac -s -f -o '" + path + "' '" + wav + "'";
        if (!tags.empty()) {
            command += " && metaflac";
            for (const std::string& tag : tags) command += " '--set-tag=" + tag + "'";
            command += " '" + path + "'";
        }
        // A failed command records a test failure but still returns the path, so the following
        // Load reports the missing or bad file as well.
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
        return path;
    }
    // Plays `blocks` blocks of what is loaded from its start.
    std::vector<double> PlayFromStart(int blocks) {
        // Stop then Settle before Play, so the block that follows starts at frame 0 with the
        // loader already refilled; later tests expect Stop to leave the position at 0.
        engine->Stop();
        offline->Settle();
        engine->Play();
        std::vector<double> heard;
        for (int i = 0; i < blocks; ++i) {
            const auto block = Pass();
            heard.insert(heard.end(), block.begin(), block.end());
        }
        return heard;
    }
    std::int32_t Load(const std::string& path) { return offline->Load(path); }
    // Each pass yields one value per frame of the block; tests compare it with channel 0 of the
    // fixture.
    std::vector<double> Pass() { return offline->PassSettled(); }
    // A 16-bit file reaches the device unchanged: sample n as n / 32768, as libsndfile reads it.
    static double Sample(int file, std::int64_t frame) { return FixtureSample(file, frame, 0) / 32768.0; }

    fs::path dir;
    std::unique_ptr<TOfflineEngine> offline;
    TBasicAudioEngine* engine = nullptr;
    TAudioFilePlayer* player = nullptr;
    TMessageRecorder recorder;
};

// Block sizes here are 512 frames: exactly 100 blocks, 100 blocks plus 25 frames, and 300 frames,
// less than one block.
TEST_F(FilePlayerTest, EveryDecodedSampleIsPlayedThenTheTransportStopsAtTheStart) {
    // Whole blocks, a partial last block, and less than one block.
    for (const std::int64_t frames : {std::int64_t{100 * 512}, std::int64_t{100 * 512 + 25}, std::int64_t{300}}) {
        const auto path = MakeWav("f" + std::to_string(frames) + ".wav", frames);
        ASSERT_EQ(Load(path), 0);
        EXPECT_FALSE(engine->LoadingInProgress());
        EXPECT_EQ(engine->Facts().File.SampleRate, 44100u);
        EXPECT_EQ(engine->LengthFrames(), frames);
        engine->Play();
        std::vector<double> heard;
        // Collects until one block past the file's end or until the transport stops, whichever
        // comes first.
        while (heard.size() < static_cast<std::size_t>(frames) + 512 && engine->PA_PlayerStatus_PLAY()) {
            const auto block = Pass();
            heard.insert(heard.end(), block.begin(), block.end());
        }
        ASSERT_GE(heard.size(), static_cast<std::size_t>(frames));
        // Past the last frame, the rest of the final block must be exact silence.
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(heard.size()); ++i)
            ASSERT_EQ(heard[std::size_t(i)], i < frames ? Sample(0, i) : 0.0) << "frames " << frames << " at " << i;
        // The end of the file: stopped, back at the start, levels reset.
        EXPECT_FALSE(engine->PA_PlayerStatus_PLAY());
        EXPECT_EQ(engine->PA_previousCommand(), 3);
        // Traced: 300 frames gives (300 + 511) / 512 = 1 block, so 500 / 2 = 250; 100 * 512 frames
        // gives 100 blocks, so 500 / 101 = 4.
        EXPECT_EQ(engine->GetPlayPosition(500), 500 / int((frames + 511) / 512 + 1));
        EXPECT_EQ(engine->PositionFrames(), 0);
        engine->Play();
        EXPECT_EQ(Pass()[0], Sample(0, 0)) << "Start plays the file again from its beginning";
        engine->Stop();
    }
}

TEST_F(FilePlayerTest, TheMixGetsTheFileInFloatAndTheLevelsSeeBeyondFullScale) {
    // Left: a sine at -100 dBFS, far below a 16-bit step; right: 1.5, beyond full scale.
    const int frames = 4 * 512;
    std::vector<double> x(2 * frames);
    for (int f = 0; f < frames; ++f) {
        // An amplitude of 1e-5 is -100 dBFS, far below 1/32768, so any 16-bit step on the way
        // would zero it.
        x[2 * f] = 1e-5 * std::sin(2 * M_PI * 1000 * f / 44100.0);
        x[2 * f + 1] = 1.5;
    }
    const auto path = (dir / "float.wav").string();
    ASSERT_TRUE(WriteSoundFile(path, 44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, x));
    ASSERT_EQ(Load(path), 0);
    engine->Play();
    for (int b = 0; b < 3; ++b) {
        const auto block = Pass();
        for (int k = 0; k < 512; ++k)
            ASSERT_EQ(block[std::size_t(k)], static_cast<float>(x[2 * (512 * b + k)])) << b << " " << k;
    }
    player->TakeLevels();
    // Tenths of a dB: -963 is the floor that the levels report for silence.
    EXPECT_EQ(player->PeakLevelL, -963);  // the meters count from the 16-bit floor
    // 20 * log10(1.5) = 3.52 dB, reported as 35 tenths.
    EXPECT_EQ(player->PeakLevelR, 35);    // +3.5 dB
}

TEST_F(FilePlayerTest, ReloadingTheSameFileKeepsThePlace) {
    const auto path = MakeWav("a.wav", 50 * 512);
    ASSERT_EQ(Load(path), 0);
    const auto log = LogHistory();
    EXPECT_NE(std::find(log.begin(), log.end(), "loading " + path), log.end());
    engine->Play();
    // 20 passes of 512 frames leave the place at frame 10240.
    for (int i = 0; i < 20; ++i) Pass();
    engine->Pause();
    ClearLogHistory();
    ASSERT_EQ(Load(path), 0);
    EXPECT_EQ(engine->PositionFrames(), 20 * 512);
    // The second Load of the same path logs nothing, which shows it was not loaded again.
    EXPECT_TRUE(LogHistory().empty());  // no "loading" line for the file already loaded
    engine->Play();
    EXPECT_EQ(Pass()[0], Sample(0, 20 * 512));
}

TEST_F(FilePlayerTest, AFailedLoadSaysWhyAndNothingOfThePreviousFilePlays) {
    const auto good = MakeWav("good.wav", 200 * 512);
    ASSERT_EQ(Load(good), 0);
    engine->SetPlayList({good}, 0);
    engine->Play();
    Pass();
    const auto missing = (dir / "gone.wav").string();
    engine->SetPlayList({missing}, 0);
    engine->LoadFile(missing);
    // LoadFile is asynchronous here, so Play is called before the loader has answered.
    engine->Play();
    // Until the loader answers, and after, nothing of the previous file is heard.
    for (double v : offline->Pass()) ASSERT_EQ(v, 0.0);
    offline->Settle();
    for (double v : Pass()) ASSERT_EQ(v, 0.0);
    ASSERT_EQ(recorder.Messages.size(), 1u);
    EXPECT_EQ(recorder.Messages[0], "\"" + missing + "\" cannot be played: the file does not exist.");
    EXPECT_FALSE(engine->PA_PlayerStatus_PLAY());
    EXPECT_EQ(engine->PA_previousCommand(), 3);
    EXPECT_TRUE(engine->LoadedFilename().empty());
    // An index of -1 means no entry is marked as playing.
    EXPECT_EQ(engine->PlayList().ItemIndex, -1);  // the list shows nothing as playing
    EXPECT_EQ(engine->Facts().File.SampleRate, 0u);
    EXPECT_FALSE(engine->LoadingInProgress());
}

// A FLAC file cut short (a download that stopped): it plays up to the cut, and the
// user is told so plainly before the cut is reached.
TEST_F(FilePlayerTest, AFileCutShortPlaysUpToTheCutAndSaysSoBeforeItGetsThere) {
    // Three seconds at 44100 Hz, 132300 frames.
    const std::int64_t frames = 3 * 44100;
    std::vector<double> x;
    for (std::int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < 2; ++c) x.push_back(FixtureSample(0, f, c) / 32768.0);
    const auto whole = (dir / "whole.flac").string(), cut = (dir / "cut.flac").string();
    ASSERT_TRUE(WriteSoundFile(whole, 44100, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, x));
    fs::copy_file(whole, cut);
    // Keeping 2/5 of the compressed bytes does not give a known frame count, so the playable
    // length is read back from the message.
    fs::resize_file(cut, fs::file_size(whole) * 2 / 5);

    engine->SetPlayList({cut}, 0);
    ASSERT_EQ(Load(cut), 0);
    ASSERT_EQ(recorder.Messages.size(), 1u);  // told before anything plays
    const std::string& text = recorder.Messages[0];
    const std::string head = "\"" + cut + "\" is cut short: it plays its first ", tail = " (of 3.0 s).";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    ASSERT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    // stod reads the seconds that follow the head of the message and stops at the first character
    // that is not part of the number.
    const double told = std::stod(text.substr(head.size()));

    engine->Play();
    std::vector<double> heard;
    // 400 blocks of 512 frames last about 4.6 s, longer than the whole 3 s file, so the loop ends
    // when the transport stops.
    for (int block = 0; block < 400 && engine->PA_PlayerStatus_PLAY(); ++block) {
        const auto mix = Pass();
        heard.insert(heard.end(), mix.begin(), mix.end());
    }
    std::int64_t played = 0;
    // Counts the prefix that matches the file exactly; everything after it must be silence.
    while (played < static_cast<std::int64_t>(heard.size()) && played < frames &&
           heard[static_cast<std::size_t>(played)] == Sample(0, played))
        ++played;
    for (std::size_t i = static_cast<std::size_t>(played); i < heard.size(); ++i) ASSERT_EQ(heard[i], 0.0) << i;
    EXPECT_GT(played, 44100 / 2);
    EXPECT_LT(played, frames);
    // What played is the file up to the cut, as long as the message said.
    EXPECT_NEAR(static_cast<double>(played) / 44100, told, 0.05 + double(kBlockFrames) / 44100);
    EXPECT_FALSE(engine->PA_PlayerStatus_PLAY());
    EXPECT_EQ(recorder.Messages.size(), 1u) << recorder.Messages.back();
}

TEST_F(FilePlayerTest, LoopModeStartsAgainWithoutAGap) {
    // 1636 frames, which is not a multiple of 512, so each wrap lands in the middle of a block.
    ASSERT_EQ(Load(MakeWav("loop.wav", 3 * 512 + 100)), 0);
    engine->SetPA_LoopPlayMode(true);
    offline->Settle();
    engine->Play();
    std::vector<double> heard;
    // Nine blocks, 4608 frames, cover the file about 2.8 times.
    for (int i = 0; i < 9; ++i) {
        const auto block = Pass();
        heard.insert(heard.end(), block.begin(), block.end());
    }
    for (std::size_t i = 0; i < heard.size(); ++i)
        ASSERT_EQ(heard[i], Sample(0, static_cast<std::int64_t>(i % (3 * 512 + 100)))) << i << " underruns " << engine->Loader().Feed().Underruns.load();
    EXPECT_TRUE(engine->PA_PlayerStatus_PLAY());
}

TEST_F(FilePlayerTest, APlayListPlaysFileAfterFileWithoutAGapAndStopsAfterTheLast) {
    // Lengths of 1031, 1024 and 300 frames, 2355 in total.
    const std::vector<std::string> files = {MakeWav("1.wav", 2 * 512 + 7, 1), MakeWav("2.wav", 2 * 512, 2),
                                            MakeWav("3.wav", 300, 3)};
    engine->SetPlayList(files, 0);
    engine->SetPA_PlayListMode(true);
    ASSERT_EQ(Load(files[0]), 0);
    engine->Play();
    std::vector<double> heard;
    for (int i = 0; i < 3; ++i) {
        const auto block = Pass();
        heard.insert(heard.end(), block.begin(), block.end());
    }
    // After 3 blocks, 1536 frames, the first file (1031) has ended and the second is playing.
    EXPECT_EQ(engine->PlayList().ItemIndex, 1);
    EXPECT_EQ(engine->LoadedFilename(), files[1]);
    // Two more blocks bring the total to 2560 frames: all 2355 file frames, then 205 of silence.
    for (int i = 0; i < 2; ++i) {
        const auto block = Pass();
        heard.insert(heard.end(), block.begin(), block.end());
    }
    std::vector<double> expected;
    for (int f = 0; f < 3; ++f) {
        const std::int64_t n = f == 0 ? 2 * 512 + 7 : f == 1 ? 2 * 512 : 300;
        for (std::int64_t i = 0; i < n; ++i) expected.push_back(Sample(f + 1, i));
    }
    // Pads the expected samples with zeros to the length that was heard.
    expected.resize(heard.size(), 0.0);
    EXPECT_TRUE(heard == expected) << "the files back to back, then silence";
    // The last entry ended: the first entry is chosen, stopped.
    EXPECT_EQ(engine->PlayList().ItemIndex, 0);
    EXPECT_FALSE(engine->PA_PlayerStatus_PLAY());
    EXPECT_EQ(engine->PA_previousCommand(), 3);
    EXPECT_EQ(engine->LoadedFilename(), files[0]);
}

TEST_F(FilePlayerTest, ABrokenEntryOfAPlayListIsSkippedWithItsMessage) {
    const auto broken = (dir / "2.wav").string();
    std::FILE* f = std::fopen(broken.c_str(), "wb");
    // Text with no sound-file header, so the load of this entry fails.
    std::fputs("not a sound file", f);
    std::fclose(f);
    const std::vector<std::string> files = {MakeWav("1.wav", 512, 1), broken, MakeWav("3.wav", 512, 3)};
    engine->SetPlayList(files, 0);
    engine->SetPA_PlayListMode(true);
    ASSERT_EQ(Load(files[0]), 0);
    engine->Play();
    EXPECT_EQ(Pass()[0], Sample(1, 0));
    // The first file is exactly 512 frames, so the second block starts with the third file: the
    // broken entry is skipped without a gap.
    EXPECT_EQ(Pass()[0], Sample(3, 0));
    EXPECT_EQ(engine->PlayList().ItemIndex, 2);
    ASSERT_EQ(recorder.Messages.size(), 1u);
    EXPECT_EQ(recorder.Messages[0].rfind("\"" + broken + "\" cannot be played: ", 0), 0u) << recorder.Messages[0];

    // A broken file asked for directly in a play list gives way to the next entry too.
    recorder.Messages.clear();
    engine->Stop();
    // Selecting the broken entry and loading it directly, rather than reaching it by playing
    // through the list.
    engine->SelectEntry(1);
    engine->LoadFile(broken);
    engine->Play();
    offline->Settle();
    EXPECT_EQ(recorder.Messages.size(), 1u);
    EXPECT_EQ(engine->PlayList().ItemIndex, 2);
    EXPECT_TRUE(engine->PA_PlayerStatus_PLAY());
    EXPECT_EQ(Pass()[0], Sample(3, 0));
}

TEST_F(FilePlayerTest, MutedPlayerHoldsItsPlaceAndSeeksMoveIt) {
    ASSERT_EQ(Load(MakeWav("m.wav", 100 * 512)), 0);
    engine->Play();
    Pass();
    Pass();
    player->SetMuted(true);
    Pass();
    // Two passes advance the place to 1024 frames; the muted pass does not advance it.
    EXPECT_EQ(engine->PositionFrames(), 2 * 512);
    player->SetMuted(false);
    Pass();
    // One unmuted pass adds 512, giving 1536.
    EXPECT_EQ(engine->PositionFrames(), 3 * 512);
    engine->Pause();
    Pass();
    EXPECT_EQ(engine->PositionFrames(), 3 * 512);
    // The position at once, the samples of the new place from the next pass on.
    engine->SetPlayPosition(256, 512);
    EXPECT_EQ(engine->PositionFrames(), 50 * 512);
    // Integer division: 500 * 51 / 101 = 25500 / 101 = 252.
    EXPECT_EQ(engine->GetPlayPosition(500), 500 * 51 / 101);
    offline->Settle();
    engine->Play();
    EXPECT_EQ(Pass()[0], Sample(0, 50 * 512));
    // A negative position is clamped to frame 0.
    engine->SetPlayPosition(-20, 512);
    EXPECT_EQ(engine->PositionFrames(), 0);
    // The old place is never heard again: silence while the new one loads, then the new one.
    double first = Pass()[0];
    EXPECT_TRUE(first == 0.0 || first == Sample(0, 0)) << first;
    // One silent pass is allowed while the new place loads.
    if (first == 0.0) first = Pass()[0];
    EXPECT_EQ(first, Sample(0, 0));
    engine->Stop();
    EXPECT_EQ(engine->PositionFrames(), 0);
}

TEST_F(FilePlayerTest, AStreamRateChangeGoesOnAtTheNewRateFromThePlace) {
    // 441 * 512 = 225792 frames, 5.12 s at 44100 Hz.
    ASSERT_EQ(Load(MakeWav("r.wav", 441 * 512)), 0);  // 5.12 s
    EXPECT_EQ(engine->LengthFrames(), 441 * 512);
    // The position is given as a fraction of the length, so this selects frame 112640.
    engine->SetPlayPosition(220 * 512, 441 * 512);
    offline->Settle();
    engine->AudioIO()->PA_SampleRate = 48000;
    engine->StreamRateChanged();
    offline->Settle();
    EXPECT_EQ(engine->Rate(), 48000u);
    // 5.12 s at 48000 Hz is 245760 frames; the position scales in the same way, 112640 * 48000 /
    // 44100, about 122601.
    EXPECT_NEAR(static_cast<double>(engine->LengthFrames()), 441 * 512 * 48000.0 / 44100, 1);
    EXPECT_NEAR(static_cast<double>(engine->PositionFrames()), 220 * 512 * 48000.0 / 44100, 1);
    engine->AudioIO()->PA_SampleRate = 44100;
}

TEST_F(FilePlayerTest, PassesWithTheLoaderAtWorkAllocateNothingAndTakeNoLock) {
    // The guard only counts violations in builds where it is active; elsewhere the test is
    // skipped.
    if (!RealtimeGuardActive()) GTEST_SKIP() << "sanitizer build";
    const std::vector<std::string> files = {MakeWav("1.wav", 40 * 512 + 3, 1), MakeWav("2.wav", 10 * 512, 2)};
    engine->SetPlayList(files, 0);
    engine->SetPA_PlayListMode(true);
    engine->SetPA_LoopPlayMode(true);
    ASSERT_EQ(Load(files[0]), 0);
    engine->Play();
    player->Recording = true;  // the player's recorder ring takes its blocks too
    // The WAV files carry no tags, so the third field's -3 dB applies, and every block passes
    // through the gain stage.
    player->SetReplayGain({TReplayGainMode::Track, 0.0, -3.0, true});  // each block scaled
    // And the analyser's taps, every source of them.
    TAnalysisTap& playerTap = engine->Mixer()->AnalysisTap(TAnalysisSource::Player);
    for (int s = 0; s < kAnalysisSources; ++s) engine->Mixer()->AnalysisTap(static_cast<TAnalysisSource>(s)).Enabled = true;
    ResetRealtimeViolations();
    for (int i = 0; i < 120; ++i) {
        {
            // Only the pass runs under the guard; seeks and message dispatch run outside it, on
            // the test's own thread.
            TRealtimeGuard guard;
            engine->Mixer()->ProcessAudio(offline->In.data(), offline->Out.data());
        }
        // On a scale of 50, this seeks to 0, 10, 20, 30 and 40 in turn while the loader is
        // refilling.
        if (i % 10 == 0) engine->SetPlayPosition(i % 50, 50);  // seeks while the loader refills
        DispatchPostedMessages();
    }
    EXPECT_EQ(RealtimeAllocations(), 0u);
    EXPECT_EQ(RealtimeLocks(), 0u);
    EXPECT_EQ(RealtimeStaticInits(), 0u);
    EXPECT_GT(playerTap.HandedBlocks(), 0u);  // blocks the player played went through it
    player->Recording = false;
}

// The analyser reads the mix as it leaves, the input strip's signal (muted, as it starts)
// or the player's blocks alone: every block of the file in order and none while paused,
// without the generator's tone that the mix carries.
TEST_F(FilePlayerTest, TheAnalysersTapsCarryTheMixTheInputAndThePlayerAlone) {
    const std::int64_t frames = 20 * 512;
    ASSERT_EQ(Load(MakeWav("taps.wav", frames)), 0);
    TDSPAudioMixer& mixer = *engine->Mixer();
    mixer.Generator()->SetMuted(false);
    for (std::size_t k = 0; k < kBlockFrames; ++k) {
        // The left input rises in steps of 0.25 up to 1.5, and the right input is a constant
        // -0.125, so each channel is recognisable in the input tap.
        offline->In[2 * k] = 0.25f * static_cast<float>(k % 7);
        offline->In[2 * k + 1] = -0.125f;
    }
    // The input strip starts muted, yet its tap is still expected to carry the signal.
    ASSERT_TRUE(mixer.Input()->Muted());
    for (int s = 0; s < kAnalysisSources; ++s) mixer.AnalysisTap(static_cast<TAnalysisSource>(s)).Enabled = true;
    const auto drain = [&](TAnalysisSource source) {
        std::vector<std::vector<float>> blocks;
        TAnalysisTap& tap = mixer.AnalysisTap(source);
        // Each block is copied, L then R, and released at once so the tap can reuse it.
        while (const TAnalysisBlock* b = tap.Peek()) {
            EXPECT_EQ(b->Frames, static_cast<std::uint32_t>(kBlockFrames));
            EXPECT_EQ(b->Rate, 44100u);
            std::vector<float> lr(b->L, b->L + b->Frames);
            lr.insert(lr.end(), b->R, b->R + b->Frames);
            blocks.push_back(std::move(lr));
            tap.Release();
        }
        return blocks;
    };

    engine->Play();
    std::vector<std::vector<double>> mixes;
    for (int i = 0; i < 10; ++i) mixes.push_back(Pass());
    engine->Pause();
    for (int i = 0; i < 3; ++i) mixes.push_back(Pass());

    const auto input = drain(TAnalysisSource::Input);
    const auto played = drain(TAnalysisSource::Player);
    const auto output = drain(TAnalysisSource::Output);
    // Thirteen passes: ten playing and three paused; the input and output taps get a block from
    // every pass.
    ASSERT_EQ(input.size(), 13u);
    ASSERT_EQ(output.size(), 13u);
    ASSERT_EQ(played.size(), 10u);  // nothing while paused
    for (const auto& block : input)
        for (std::size_t k = 0; k < kBlockFrames; ++k) {
            ASSERT_EQ(block[k], offline->In[2 * k]);
            ASSERT_EQ(block[kBlockFrames + k], offline->In[2 * k + 1]);
        }
    for (std::size_t b = 0; b < played.size(); ++b)
        for (std::size_t k = 0; k < kBlockFrames; ++k)
            ASSERT_EQ(played[b][k], static_cast<float>(Sample(0, static_cast<std::int64_t>(b * kBlockFrames + k)))) << b << " " << k;
    // The mix: what the device gets, the generator's tone in it beside the file.
    double tone = 0.0;
    for (std::size_t b = 0; b < output.size(); ++b)
        for (std::size_t k = 0; k < kBlockFrames; ++k) {
            ASSERT_EQ(output[b][k], static_cast<float>(mixes[b][k]));
            // Over the playing blocks, the mix minus the player's block leaves only the
            // generator's tone, because the input is muted.
            if (b < played.size()) tone = std::max(tone, std::abs(double{output[b][k]} - played[b][k]));
        }
    // 0.125 is the unmuted generator's amplitude, the same one the mixer tests measure.
    EXPECT_NEAR(tone, 0.125, 0.01);
}

TEST_F(FilePlayerTest, TheEndOfATrackIsTakenEvenWhenItsMessageIsLost) {
    ASSERT_EQ(Load(MakeWav("short.wav", 3 * 512)), 0);
    engine->Play();
    // A full message queue: the pass's report of the end finds no room.
    struct TSink : TMessageWindow {
        void HandleMessage(std::uint32_t, std::intptr_t, std::intptr_t) override {}
    } sink;
    // Posts until the queue refuses a message, so the end report of the pass finds no room.
    while (PostWindowMessage(sink.Handle(), UM_LEVELSRESET)) {
    }
    // The dropped count before the passes; it must grow once the pass's report is refused.
    const std::uint64_t dropped = DroppedWindowMessages();
    ResetRealtimeViolations();
    for (int i = 0; i < 5; ++i) {
        TRealtimeGuard guard;
        engine->Mixer()->ProcessAudio(offline->In.data(), offline->Out.data());
    }
    if (RealtimeGuardActive()) {
        EXPECT_EQ(RealtimeAllocations(), 0u);
        EXPECT_EQ(RealtimeLocks(), 0u);
        EXPECT_EQ(RealtimeStaticInits(), 0u);
    }
    // Five passes of 512 frames run past the 1536-frame file, and at least one report is dropped.
    EXPECT_GT(DroppedWindowMessages(), dropped);
    DispatchPostedMessages();
    // With the report lost, dispatching messages does not stop the transport.
    EXPECT_TRUE(engine->PA_PlayerStatus_PLAY()) << "nothing told the transport yet";
    // The pass plays nothing more of the ended stream meanwhile.
    for (double v : offline->Pass()) ASSERT_EQ(v, 0.0);
    // Poll finds the ended track without any message and stops, rewinds and resets the transport.
    engine->Poll();
    EXPECT_FALSE(engine->PA_PlayerStatus_PLAY());
    EXPECT_EQ(engine->PA_previousCommand(), 3);
    EXPECT_EQ(engine->PositionFrames(), 0);
    // Silence after the end must not be counted as an underrun.
    EXPECT_EQ(engine->Loader().Feed().Underruns.load(), 0u);
}

}  // namespace

TEST_F(FilePlayerTest, EachChoiceOfReplayGainScalesTheTrackSampleExactly) {
    const std::int64_t frames = 3 * 512 + 40;
    // Peaks as stored: the track's allows +6.02 dB, the album's +1.94 dB.
    const auto tagged = MakeFlac("tagged.flac", frames, 0,
                                 {"REPLAYGAIN_TRACK_GAIN=-6.00 dB", "REPLAYGAIN_TRACK_PEAK=0.5",
                                  "REPLAYGAIN_ALBUM_GAIN=-3.50 dB", "REPLAYGAIN_ALBUM_PEAK=0.8"});
    const auto plain = MakeFlac("plain.flac", frames, 0, {});
    // The settings fields, as these cases use them, are: the mode, a preamp added to the tag's
    // gain, a gain used for files with no tags, and clipping prevention.
    constexpr auto Off = TReplayGainMode::Off, Track = TReplayGainMode::Track, Album = TReplayGainMode::Album;
    // Traced: track gain -6 plus preamp 15 gives +9, above the +6.02 that peak 0.5 allows, so it
    // is held at 6.02. Album gain -3.5 plus 9 gives 5.5, above 1.94, so it is held there. The
    // preamp 2.5 case gives -6 + 2.5 = -3.5. For plain files the preamp is not applied.
    const struct {
        const char* what;
        const std::string& path;
        TReplayGainSettings settings;
        double db;
    } cases[] = {
        {"off", tagged, {Off, 5, -5, true}, 0.0},
        {"track", tagged, {Track, 0, 0, true}, -6.0},
        {"album", tagged, {Album, 0, 0, true}, -3.5},
        {"track and preamp", tagged, {Track, 2.5, 0, true}, -3.5},
        {"track held by its peak", tagged, {Track, 15, 0, true}, -20 * std::log10(0.5)},
        {"album held by its peak", tagged, {Album, 9, 0, true}, -20 * std::log10(double{0.8f})},  // as stored
        {"no clipping prevention", tagged, {Track, 15, 0, false}, 9.0},
        {"no tags: no gain unless chosen", plain, {Album, 6, 0, true}, 0.0},
        {"no tags: the gain chosen for them", plain, {Track, 6, -4.5, true}, -4.5},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Load(c.path), 0) << c.what;
        player->SetReplayGain(c.settings);
        // Four blocks, 2048 frames, cover the 1576-frame file.
        const std::vector<double> heard = PlayFromStart(4);
        // The dB value becomes a linear factor; for example -6 dB gives 10^(-0.3), about 0.501.
        const double factor = std::pow(10.0, c.db / 20);
        for (std::int64_t i = 0; i < frames; ++i)
            ASSERT_DOUBLE_EQ(heard[std::size_t(i)], Sample(0, i) * factor) << c.what << " at " << i;
    }
}

TEST_F(FilePlayerTest, AGaplessPlayListChangesTheGainExactlyWhereTheNextTrackBegins) {
    const std::vector<std::string> files = {
        MakeFlac("1.flac", 2 * 512 + 7, 1, {"REPLAYGAIN_TRACK_GAIN=-6 dB"}),
        MakeFlac("2.flac", 100, 2, {"REPLAYGAIN_TRACK_GAIN=+3 dB", "REPLAYGAIN_TRACK_PEAK=0.5"}),
        MakeWav("3.wav", 512 + 300, 3)};
    // The second file's +3 dB stays below the 6.02 dB its 0.5 peak allows, so it is not held; the
    // untagged WAV takes the -2 dB setting.
    const double gains[] = {-6.0, 3.0, -2.0};
    const std::int64_t lengths[] = {2 * 512 + 7, 100, 512 + 300};
    player->SetReplayGain({TReplayGainMode::Track, 0, -2, true});
    engine->SetPlayList(files, 0);
    engine->SetPA_PlayListMode(true);
    ASSERT_EQ(Load(files[0]), 0);
    EXPECT_FLOAT_EQ(engine->Facts().Gain.TrackGainDb, -6.0f);
    engine->Play();
    std::vector<double> heard;
    // Six blocks, 3072 frames, exceed the 1943 frames of all three files.
    for (int i = 0; i < 6; ++i) {
        const auto block = Pass();
        heard.insert(heard.end(), block.begin(), block.end());
        DispatchPostedMessages();
        // The third block spans frames 1024..1535; the first file ends at 1031 and the second at
        // 1131, so both changes fall inside it.
        if (i == 2) {
            // Both track changes fell into the third block: the facts are the third file's.
            EXPECT_EQ(engine->LoadedFilename(), files[2]);
            EXPECT_FALSE(engine->Facts().Gain.Any());
        }
    }
    std::size_t at = 0;
    for (int f = 0; f < 3; ++f)
        for (std::int64_t i = 0; i < lengths[f]; ++i, ++at)
            ASSERT_DOUBLE_EQ(heard[at], Sample(f + 1, i) * std::pow(10.0, gains[f] / 20)) << "file " << f + 1 << " at " << i;
    for (; at < heard.size(); ++at) ASSERT_EQ(heard[at], 0.0);
}

TEST_F(FilePlayerTest, ANewChoiceWhilePlayingGlidesThereWithinOneBlock) {
    ASSERT_EQ(Load(MakeFlac("t.flac", 20 * 512, 0, {"REPLAYGAIN_TRACK_GAIN=-12 dB"})), 0);
    // Two blocks play without replay gain; the choice made next takes effect in the third block.
    PlayFromStart(2);
    player->SetReplayGain({TReplayGainMode::Track, 0, 0, true});
    // 10^(-0.6) is about 0.251.
    const double factor = std::pow(10.0, -12.0 / 20);
    const auto glide = Pass();
    double previous = 1.0;
    for (int k = 0; k < 512; ++k) {
        // Fixture samples can be exactly zero, where the ratio is undefined, so those frames are
        // skipped.
        if (Sample(0, 2 * 512 + k) == 0) continue;
        const double g = glide[std::size_t(k)] / Sample(0, 2 * 512 + k);
        // The gain never rises within the glide, never undershoots the target, and stays above
        // 0.98 for the first 8 samples, so there is no sudden step.
        ASSERT_LE(g, previous + 1e-9) << k;
        ASSERT_GE(g, factor - 1e-9) << k;
        if (k < 8) {
            ASSERT_GT(g, 0.98) << "no step at " << k;
        }
        previous = g;
    }
    // By the block's last sample the gain has reached the target.
    EXPECT_NEAR(glide[511], Sample(0, 3 * 512 - 1) * factor, 1e-12) << "there by the block's end";
    const auto after = Pass();
    // From the next block on, every sample is exactly the target scaling.
    for (int k = 0; k < 512; ++k) ASSERT_DOUBLE_EQ(after[std::size_t(k)], Sample(0, 3 * 512 + k) * factor) << k;
}
