// The meters on the real stream: a file with one full-scale sample in one block in
// twenty plays through the engine on the private JACK server while the test, as the
// window would, reads strips and level meter every 50 ms; every spike shows exactly
// once on each. And the loudness mode's integrated value of the EBU's -23 dBFS tone.
#include "support/TestWindows.h"
#include "engine/MainSoundEngineObject.h"
#include "gui/AudioLevelMeterWithDSP.h"
#include "gui/GUIaudioBasicPanel.h"
#include "platform/WindowMessages.h"
#include "support/TestAudio.h"

#include <QApplication>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;

void WriteStereo16(const std::string& path, const std::vector<std::int16_t>& frames, int rate = 44100) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    sf_writef_short(f, frames.data(), static_cast<sf_count_t>(frames.size() / 2));
    sf_close(f);
}

struct TAppFirst {
    TAppFirst() {
        static int argc = 1;
        static char* argv[] = {const_cast<char*>("gui_jacktests"), nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
};

// The engine on the server with its strips, and a level meter reading its mixer.
struct TEngineOnJack {
    TEngineOnJack() {
        dir = fs::temp_directory_path() / ("wavory-meters-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        engine = std::make_unique<TBasicAudioEngine>();
        host.CreateStrips(*engine);
        engine->AfterConstruction();
        ReopenOnJackHost(*engine->StreamObject());
        meter = std::make_unique<TAudioLevelMeterEx>(&parent, TAudioLevelMeterEx::kPeak);
        meter->SetTapSource([this] { return &engine->Mixer()->MeterTap; });
        parent.show();
    }
    ~TEngineOnJack() {
        meter.reset();
        engine.reset();
        fs::remove_all(dir);
    }
    // Plays the loaded file to its end, reading every 50 ms; afterRead runs after each read.
    void PlayReading(const std::function<void()>& afterRead) {
        engine->Rewind();
        engine->Play();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int readsAfterEnd = 0;
        while (readsAfterEnd < 4 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!engine->PA_PlayerStatus_PLAY()) {
                ++readsAfterEnd;
                TLoudnessWorker& w = engine->Mixer()->MeterTap.Loudness;
                while (w.MeasuredBlocks() != w.HandedBlocks()) std::this_thread::yield();
            }
            Read();
            afterRead();
        }
    }
    // The ballistics settle on the silence before the file, as read in the meter's mode.
    void Settle() {
        for (int i = 0; i < 30; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            Read();
        }
    }
    void Read() {
        DispatchPostedMessages();
        for (auto& o : engine->Mixer()->AudioObjects.Items) o->UpdateGUI();
        meter->ReadTap();
    }

    TAppFirst app;
    TTestStripHost host;
    QWidget parent;
    fs::path dir;
    std::unique_ptr<TBasicAudioEngine> engine;
    std::unique_ptr<TAudioLevelMeterEx> meter;
};

}  // namespace

// Runs at 44100 and at 48000 Hz (the server's rate; the player's blocks stay 512 frames).
TEST(MetersOnJack, SpikeInOneBlockInTwentyShowsOnceOnEveryStripAndMeterMode) {
    TMessageRecorder recorder;
    TEngineOnJack jack;
    ASSERT_TRUE(jack.engine->StreamObject()->PA_IsRunning());
    const std::uint32_t rate = jack.engine->StreamObject()->PA_SampleRate;
    std::printf("stream rate %u Hz\n", rate);

    std::vector<std::int16_t> frames(2 * 512 * 200, 0);
    for (int b = 20; b < 200; b += 20) frames[2 * (512 * b + 100)] = 32767;
    const int spikes = 9;  // blocks 20, 40, ... 180
    const std::string path = (jack.dir / "spikes.wav").string();
    WriteStereo16(path, frames, static_cast<int>(rate));  // at the stream's rate: played sample for sample
    ASSERT_EQ(jack.engine->LoadFile(path), 0);

    auto* playerStrip = dynamic_cast<TBasicAudioLevelGUI*>(jack.engine->Mixer()->AudioObjects[0]->GUIobject);
    auto* outputStrip = dynamic_cast<TBasicAudioLevelGUI*>(jack.engine->Mixer()->AudioObjects[4]->GUIobject);
    ASSERT_TRUE(playerStrip && outputStrip);
    for (std::uint8_t mode : {TAudioLevelMeterEx::kPeak, TAudioLevelMeterEx::kQPPM, TAudioLevelMeterEx::kLoudness}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, mode " << int(mode));
        jack.meter->SetMode(mode);
        // From silence, not from the previous mode's levels, whose release takes seconds at this read rate.
        jack.meter->Measurement = TAudioMeasurement();
        jack.meter->Measurement.AutoFallback = true;
        jack.Settle();
        int shownPlayer = 0, shownOutput = 0, shownMeter = 0, reads = 0;
        int previous = jack.meter->LastReport.LevelL, previousHold = jack.meter->LastReport.HoldL;
        jack.PlayReading([&] {
            ++reads;
            shownPlayer += playerStrip->CurPeakL == 0;
            shownOutput += outputStrip->CurPeakL == 0;
            // A read that found no new block (a stalled server) shows the last levels again: count none.
            for (int i : {0, 4}) jack.engine->Mixer()->AudioObjects[i]->PeakLevelL = -963;
            if (mode == TAudioLevelMeterEx::kPeak) {
                // The held peak jumps to full scale, then falls with its 300 ms release.
                shownMeter += jack.meter->LastReport.HoldL == 0 && previousHold < 0;
                previousHold = jack.meter->LastReport.HoldL;
            } else if (mode == TAudioLevelMeterEx::kQPPM) {
                // A block of one spike in 512 samples lifts the level by about 2 dB; a read that
                // found no block lets it recover by a few tenths.
                shownMeter += jack.meter->LastReport.LevelL > previous + 5;
                previous = jack.meter->LastReport.LevelL;
            } else {
                shownMeter += jack.meter->RecentTruePeakL >= -0.1;
            }
        });
        std::printf("mode %d: %d reads, %d spikes; shown by the player strip %d, the output strip %d, the meter %d\n",
                    int(mode), reads, spikes, shownPlayer, shownOutput, shownMeter);
        EXPECT_GT(reads, 40);
        EXPECT_EQ(shownPlayer, spikes);
        EXPECT_EQ(shownOutput, spikes);
        EXPECT_EQ(shownMeter, spikes);
    }
}

// EBU Tech 3341 case 1 through the engine and the meter: a 1 kHz tone at -23 dBFS in
// both channels reads -23.0 LUFS integrated.
TEST(LoudnessOnJack, IntegratedValueOfTheMinus23DbfsTone) {
    TMessageRecorder recorder;
    TEngineOnJack jack;
    ASSERT_TRUE(jack.engine->StreamObject()->PA_IsRunning());
    ASSERT_EQ(jack.engine->StreamObject()->PA_SampleRate, 44100u);
    const int n = 44100 * 8;
    std::vector<std::int16_t> frames(2 * static_cast<std::size_t>(n));
    const double a = std::pow(10.0, -23.0 / 20.0) * 32767.0;
    for (int i = 0; i < n; ++i)
        frames[2 * i] = frames[2 * i + 1] =
            static_cast<std::int16_t>(std::lrint(a * std::sin(2.0 * std::numbers::pi * 1000.0 * i / 44100.0)));
    const std::string path = (jack.dir / "minus23.wav").string();
    WriteStereo16(path, frames);
    ASSERT_EQ(jack.engine->LoadFile(path), 0);
    jack.meter->SetMode(TAudioLevelMeterEx::kLoudness);
    jack.PlayReading([] {});
    const TLoudnessLevels& v = jack.meter->LastLoudness;
    std::printf("integrated %.2f LUFS, range %.2f LU, true peak %.2f dBTP\n", v.Integrated, v.Range, v.TruePeakMax);
    EXPECT_NEAR(v.Integrated, -23.0, 0.1);
    EXPECT_NEAR(v.TruePeakMax, -23.0, 0.2);
    EXPECT_LT(v.Range, 1.0);
}
