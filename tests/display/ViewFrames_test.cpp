// The three views drawn from the mixer's own output must keep their pictures: frames
// rendered now are compared with frames rendered from the same input by the radix-2
// transform and the extended-precision generator (tests/display/frames/*.png).
// WAVORY_WRITE_FRAMES=<folder> writes the frames of this build there instead.
#include "display/GUIaudioMultimodeDisplay.h"
#include "engine/DSPaudioStereoInput.h"
#include "engine/DSPaudioWaveformGenerator.h"
#include "engine/DSPaudiomixerclass.h"

#include "DisplayTestApp.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int W = 514, H = 180;

struct TFrameCase {
    const char* name;
    std::uint32_t frequency;
    std::uint16_t volume;
    int passes;       // passes rendered before the block shown
    double noise;     // amplitude of a fixed pseudo-random input, 0 for none
};

// Tones early and deep into a run (the angle's size matters to the old sines), and a
// broadband input that fills every bin of the spectrum.
const TFrameCase kCases[] = {
    {"tone997_start", 997, 16, 3, 0.0},
    {"tone12345_late", 12345, 128, 6000, 0.0},
    {"tone20_mid", 20, 45, 777, 0.0},
    {"noise_with_tone", 3000, 16, 40, 0.3},
};

const char* const kViews[] = {"vectorscope", "waveform", "spectrum"};

std::filesystem::path FramesFolder() { return SourcePath(__FILE__).parent_path() / "frames"; }

// The display block after `passes` passes of a mixer with the generator (and the input) on.
void RenderMix(const TFrameCase& c, std::vector<double>& left, std::vector<double>& right) {
    TStreamFormat stream;
    stream.PA_NumInputChannels = 2;
    stream.PA_NumOutputChannels = 2;
    stream.PA_SampleRate = 44100;
    TDSPAudioMixer mixer(&stream);
    mixer.AfterConstruction();
    for (auto& o : mixer.AudioObjects.Items) {
        if (o->ObjectType == otWaveformGenerator) {
            auto* g = static_cast<TAudioWaveformGenerator*>(o.get());
            g->SetFrequency(c.frequency);
            g->GeneratorVolume = c.volume;
            g->SetMuted(false);
        }
        if (o->ObjectType == otStereoInput) o->SetMuted(c.noise == 0.0);
    }
    std::vector<float> in(2 * kBlockFrames, 0.0f), out(2 * kBlockFrames);
    std::uint32_t seed = 12345;
    for (int p = 0; p < c.passes; ++p) {
        for (float& s : in) {
            seed = seed * 1664525u + 1013904223u;
            s = static_cast<float>(c.noise * ((seed >> 8) / 8388608.0 - 1.0));
        }
        mixer.ProcessAudio(in.data(), out.data());
    }
    const TDisplayBlock b = mixer.AcquireDisplayBlock();
    left.assign(b.L, b.L + kBlockFrames);
    right.assign(b.R, b.R + kBlockFrames);
}

QImage RenderView(const std::vector<double>& left, const std::vector<double>& right, int type) {
    EnsureDisplayApp();
    QWidget page;
    page.resize(600, 300);
    auto* view = new TVUmeter(&page, 512);
    view->setGeometry(7, 66, W, H);
    page.show();
    ProcessEventsFor(50);
    view->AudioDisplayType = static_cast<std::uint8_t>(type);
    EXPECT_TRUE(view->ShowAudio(left.data(), right.data(), 512));
    return view->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
}

// The scale labels are text from the machine's fonts: left out of the comparison.
bool Compared(int x) { return x < W - 90 || x >= W - 53; }

// Pixels of `a` whose colour appears nowhere within one pixel in `b`.
int PixelsWithoutPartner(const QImage& a, const QImage& b) {
    int missing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            if (!Compared(x)) continue;
            const QRgb p = a.pixel(x, y);
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx) {
                    const int u = x + dx, v = y + dy;
                    found = u >= 0 && v >= 0 && u < b.width() && v < b.height() && b.pixel(u, v) == p;
                }
            missing += found ? 0 : 1;
        }
    return missing;
}

TEST(ViewFrames, EachViewDrawsTheSamePictureAsBeforeWithinAPixel) {
    const char* writeTo = std::getenv("WAVORY_WRITE_FRAMES");
    for (const TFrameCase& c : kCases) {
        std::vector<double> left, right;
        RenderMix(c, left, right);
        for (int type = 0; type < 3; ++type) {
            const QImage frame = RenderView(left, right, type);
            const std::string name = std::string(c.name) + "_" + kViews[type] + ".png";
            if (writeTo) {
                QDir().mkpath(writeTo);
                ASSERT_TRUE(frame.save(QString::fromStdString(std::string(writeTo) + "/" + name)));
                continue;
            }
            const QImage before = QImage(QString::fromStdString((FramesFolder() / name).string()))
                                      .convertToFormat(QImage::Format_RGB32);
            ASSERT_FALSE(before.isNull()) << name;
            ASSERT_EQ(before.size(), frame.size()) << name;
            EXPECT_EQ(PixelsWithoutPartner(frame, before), 0) << name << ": drawn now, not before";
            EXPECT_EQ(PixelsWithoutPartner(before, frame), 0) << name << ": drawn before, not now";
        }
    }
}

}  // namespace
