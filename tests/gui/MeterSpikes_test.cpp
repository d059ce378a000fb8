// A single full-scale sample in one block in twenty, with the window reading every
// 50 ms of audio (4.3 blocks at 44100 Hz, 4.7 at 48000): every read that follows a
// spike shows it, on the strips and on the level meter in each of its modes, and no
// read shows one that was not there. The pass is rendered offline, block by block.
#include "support/TestWindows.h"
#include "engine/DSPaudiomixerclass.h"
#include "gui/AudioLevelMeterWithDSP.h"
#include "gui/GUIaudioBasicPanel.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <cmath>
#include <thread>

namespace {

constexpr int N = kBlockFrames;

TEST(MeterSpikes, EverySpikeShowsOnEveryStripAndMeterModeOffline) {
    EnsureApp();
    for (std::uint32_t rate : {44100u, 48000u}) {
        for (std::uint8_t mode : {TAudioLevelMeterEx::kPeak, TAudioLevelMeterEx::kQPPM, TAudioLevelMeterEx::kLoudness}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, mode " << int(mode));
            TTestStripHost host;
            TStreamFormat stream;
            stream.PA_NumInputChannels = 2;
            stream.PA_NumOutputChannels = 2;
            stream.PA_SampleRate = rate;
            auto mixer = std::make_unique<TDSPAudioMixer>(&stream);
            mixer->AfterConstruction();
            host.CreateStrips(*mixer);
            TCustomAudioObject* input = mixer->AudioObjects[1];
            TCustomAudioObject* output = mixer->AudioObjects[4];
            auto* inputStrip = dynamic_cast<TBasicAudioLevelGUI*>(input->GUIobject);
            auto* outputStrip = dynamic_cast<TBasicAudioLevelGUI*>(output->GUIobject);
            ASSERT_TRUE(inputStrip && outputStrip);
            inputStrip->SetMuteActive(false);

            QWidget parent;
            auto meter = std::make_unique<TAudioLevelMeterEx>(&parent, mode);
            meter->SetTapSource([&] { return &mixer->MeterTap; });
            meter->SetMode(mode);
            parent.show();

            std::vector<float> in(2 * N, 0.0f), out(2 * N);
            long block = 1;
            double due = 0.0;
            int spikes = 0, shownInput = 0, shownOutput = 0, shownMeter = 0;
            int previousLevel = meter->LastReport.LevelL, previousHold = meter->LastReport.HoldL;
            // Reads before 0 let the ballistics settle on silence.
            for (int read = -100; read < 120; ++read) {
                bool spiked = false;
                for (due += 0.050 * rate / N; due >= 1.0; due -= 1.0, ++block) {
                    const bool spike = read >= 0 && block % 20 == 0;
                    in[2 * 100] = spike ? 1.0f : 0.0f;
                    spiked = spiked || spike;
                    mixer->ProcessAudio(in.data(), out.data());
                }
                spikes += spiked;
                while (mixer->MeterTap.Loudness.MeasuredBlocks() != mixer->MeterTap.Loudness.HandedBlocks())
                    std::this_thread::yield();
                // The window's read: strips on idle, the meter on its tick.
                input->UpdateGUI();
                output->UpdateGUI();
                meter->ReadTap();
                if (read < 0) {
                    previousLevel = meter->LastReport.LevelL, previousHold = meter->LastReport.HoldL;
                    continue;
                }
                const bool inputShows = inputStrip->CurPeakL == 0 && inputStrip->HeldMaxL == 0;
                const bool outputShows = outputStrip->CurPeakL == 0;
                EXPECT_EQ(inputShows, spiked) << "read " << read;
                EXPECT_EQ(outputShows, spiked) << "read " << read;
                shownInput += inputShows, shownOutput += outputShows;
                bool meterShows = false;
                if (mode == TAudioLevelMeterEx::kPeak) {
                    // The held peak jumps to full scale, then falls with its 300 ms release.
                    meterShows = meter->LastReport.HoldL == 0 && previousHold < 0;
                    previousHold = meter->LastReport.HoldL;
                } else if (mode == TAudioLevelMeterEx::kQPPM) {
                    // One sample in a block of 512: the block's RMS is 27 dB down; the level rises.
                    meterShows = meter->LastReport.LevelL > previousLevel + 5;
                    previousLevel = meter->LastReport.LevelL;
                } else {
                    meterShows = meter->RecentTruePeakL >= -0.1;
                    EXPECT_LT(meter->RecentTruePeakR, -90.0);  // the right channel stayed silent
                }
                EXPECT_EQ(meterShows, spiked) << "read " << read;
                shownMeter += meterShows;
            }
            EXPECT_GE(spikes, 25);
            EXPECT_EQ(shownInput, spikes);
            EXPECT_EQ(shownOutput, spikes);
            EXPECT_EQ(shownMeter, spikes);
            if (mode == TAudioLevelMeterEx::kLoudness) {
                EXPECT_GE(meter->LastLoudness.TruePeakMax, -0.1);
            }
            meter.reset();
            mixer.reset();
        }
    }
}

}  // namespace
