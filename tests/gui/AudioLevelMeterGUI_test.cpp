#include "gui/AudioLevelMeterGUI.h"
#include "gui/AudioLevelMeterWithDSP.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QElapsedTimer>

#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace {

void EnsureApp() {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>("t"), nullptr};
    static QApplication* app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
    (void)app;
}

struct TColumn {
    int Lit = 0;          // non-black pixels between the bar's top and bottom
    QRgb TopColour = 0;   // colour of the highest lit pixel
};

constexpr QRgb kGreen = 0xA3D405, kYellow = 0xF0F015, kRed = 0xFF4040;
constexpr QRgb kZoneColours[] = {kGreen, kYellow, kRed, 0x70A403, 0xAAC005, 0xFF2020};

// The lit length of a vertical bar: from its bottom (H - 30) to its highest pixel in a
// zone colour, in the column in the middle of the bar (scale marks may cross the bar).
TColumn ScanBar(const QImage& img, const TAudioLevelMeterBar& bar) {
    TColumn c;
    const int x = (bar.BarRect.Left + bar.BarRect.Right - 1) / 2;
    for (int y = 36; y < img.height() - 30; ++y) {
        const QRgb px = img.pixel(x, y) & 0xFFFFFF;
        if (std::find(std::begin(kZoneColours), std::end(kZoneColours), px) != std::end(kZoneColours)) {
            c.Lit = img.height() - 30 - y;
            c.TopColour = px;
            break;
        }
    }
    return c;
}

void Click(QWidget& w) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &press);
}

void Wait(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

std::unique_ptr<TAudioLevelMeterGUI> ShortScaleMeter() {
    auto m = std::make_unique<TAudioLevelMeterGUI>();
    m->SetScale_Resolution(1);
    m->resize(63, 405);
    return m;
}

// Lit length and top colour for the short scale: round((L + 633) * BarLength / 723.519).
TEST(AudioLevelMeterGUI, ShortScaleBarsAndZones) {
    EnsureApp();
    auto meter = ShortScaleMeter();
    const int barLength = 405 - 66;
    struct Case {
        int level;
        bool drawn;
        QRgb top;
    } cases[] = {{-634, false, 0}, {-633, true, 0},     {-600, true, kGreen}, {-180, true, kGreen},
                 {-179, true, kYellow}, {0, true, kYellow}, {10, true, kRed}, {90, true, kRed}, {500, true, kRed}};
    for (const auto& c : cases) {
        meter->DrawLevels(-963, -963, c.level, c.level);
        const TColumn col = ScanBar(meter->Picture(), meter->InnerBarL);
        const int expected = c.drawn ? static_cast<int>(std::nearbyint(std::min(c.level + 633, 723) * barLength / 723.519)) : 0;
        EXPECT_EQ(col.Lit, expected) << c.level;
        if (expected > 0) {
            EXPECT_EQ(col.TopColour, c.top) << c.level;
        }
        EXPECT_EQ(ScanBar(meter->Picture(), meter->InnerBarR).Lit, expected) << c.level;
    }
    // -17.9 dB holds the whole green zone below its yellow part.
    meter->DrawLevels(-963, -963, -179, -179);
    const int z1 = static_cast<int>(std::nearbyint(barLength * 0.625));
    const QImage& img = meter->Picture();
    const int x = (meter->InnerBarL.BarRect.Left + meter->InnerBarL.BarRect.Right - 1) / 2;
    EXPECT_EQ(img.pixel(x, 405 - 30 - z1 + 1) & 0xFFFFFF, kGreen);
}

TEST(AudioLevelMeterGUI, LongScaleAndDimOuterBars) {
    EnsureApp();
    TAudioLevelMeterGUI meter;
    meter.resize(63, 450);
    const int barLength = 450 - 66;
    for (int level : {-963, -450, -250, -120, 45}) {  // off the scale marks, which cross the outer bars
        meter.DrawLevels(level, level, -963, -963);
        const TColumn col = ScanBar(meter.Picture(), meter.OuterBarL);
        EXPECT_EQ(col.Lit, static_cast<int>(std::nearbyint(barLength * (level + 963) / (963 * 1.094)))) << level;
        if (level == -450) {
            EXPECT_EQ(col.TopColour, 0x70A403u);  // dim green
        }
    }
}

TEST(AudioLevelMeterGUI, LayoutRules) {
    EnsureApp();
    TAudioLevelMeterGUI meter;
    meter.resize(64, 405);
    meter.DrawLevels(0, 0, 0, 0);
    EXPECT_EQ(meter.width(), 65);
    EXPECT_EQ(meter.Picture().width(), 65);

    meter.SetScale_Resolution(0);
    meter.resize(65, 60);  // 66 pixels or less: the marks keep their previous places
    meter.DrawLevels(0, 0, 0, 0);
    meter.resize(65, 466);
    meter.DrawLevels(0, 0, 0, 0);
    const auto marks = meter.TickPos;
    EXPECT_EQ(marks[0], 400);
    EXPECT_EQ(marks[1], static_cast<int>(std::nearbyint(400 * 0.0864)));
    meter.resize(65, 50);
    meter.DrawLevels(0, 0, 0, 0);
    EXPECT_EQ(meter.TickPos, marks);

    meter.SetOrientation(false);  // width and height change places; the height becomes odd
    meter.DrawLevels(0, 0, 0, 0);
    EXPECT_EQ(meter.width(), 50);
    EXPECT_EQ(meter.height(), 65);
    EXPECT_EQ(meter.InnerBarL.BarRect.Left, 20);
}

TEST(AudioLevelMeterGUI, Readouts) {
    struct Case {
        int value;
        bool plus;
        const char* text;
    } cases[] = {{-123, false, "-12,3"}, {45, false, "4,5"}, {45, true, "+4,5"},  {-5, true, "-0,5"},
                 {5, true, "+0,5"},      {5, false, "0,5"},  {0, true, "0,0"},    {-963, false, "-96,3"}};
    for (const auto& c : cases) EXPECT_EQ(LevelReadout(c.value, c.plus).toStdString(), c.text);
}

std::vector<double> Sine(double amplitude, double period) {
    std::vector<double> b(512);
    for (int i = 0; i < 512; ++i) b[i] = amplitude * std::sin(2.0 * std::numbers::pi * i / period);
    return b;
}

// The bars stand where the measurement's report puts them, in both modes.
TEST(AudioLevelMeterEx, BarsStandAtMeasuredLevels) {
    EnsureApp();
    for (std::uint8_t mode : {0, 1}) {
        QWidget parent;
        TAudioLevelMeterEx meter(&parent, mode);
        meter.SetScale_Resolution(1);
        meter.resize(63, 405);
        TAudioMeasurement reference;
        reference.AutoFallback = true;
        TAudioLevelReport expected;
        const auto left = Sine(std::pow(10.0, -18.0 / 20.0), 64), right = Sine(0.5, 100);
        for (int t = 0; t < 300; ++t) {
            meter.MeasureAndDraw(left.data(), right.data());
            reference.Measure(mode, 11, expected, left.data(), right.data());
        }
        EXPECT_EQ(meter.LastReport.LevelL, expected.LevelL);
        EXPECT_EQ(meter.LastReport.HoldR, expected.HoldR);
        EXPECT_NEAR(expected.LevelL, -180, 1);
        const auto lit = [](int level) { return static_cast<int>(std::nearbyint((level + 633) * 339 / 723.519)); };
        EXPECT_EQ(ScanBar(meter.Picture(), meter.InnerBarL).Lit, lit(expected.LevelL)) << int(mode);
        EXPECT_EQ(ScanBar(meter.Picture(), meter.InnerBarR).Lit, lit(expected.LevelR)) << int(mode);
        // The -18 dB mark crosses the outer bars right at this height.
        EXPECT_NEAR(ScanBar(meter.Picture(), meter.OuterBarL).Lit, lit(expected.HoldL), 1) << int(mode);
        EXPECT_NEAR(ScanBar(meter.Picture(), meter.OuterBarR).Lit, lit(expected.HoldR), 1) << int(mode);
    }
}

// Clicks step through Peak, QPPM and Loudness; the loudness controls show in loudness mode only.
TEST(AudioLevelMeterEx, ClickStepsThroughTheModesWithTheirCaptionsAndControls) {
    EnsureApp();
    QWidget parent;
    TAudioLevelMeterEx meter(&parent, 0);
    parent.show();
    EXPECT_EQ(meter.MeasureTypeStr, "Peak");
    EXPECT_FALSE(meter.ResetButton->isVisible());
    Click(meter);
    EXPECT_EQ(meter.Mode(), 1);
    EXPECT_EQ(meter.MeasureTypeStr, "QPPM");
    Click(meter);
    EXPECT_EQ(meter.Mode(), 2);
    EXPECT_EQ(meter.MeasureTypeStr, "LUFS");
    EXPECT_TRUE(meter.ResetButton->isVisible());
    EXPECT_TRUE(meter.ScaleButton->isVisible());
    Click(meter);
    EXPECT_EQ(meter.Mode(), 0);
    EXPECT_EQ(meter.MeasureTypeStr, "Peak");
    EXPECT_FALSE(meter.ScaleButton->isVisible());
}

// The loudness scales centre on -23 LUFS: +9 spans -41 to -14 LUFS, +18 spans -59 to -5.
// Green below the target, yellow up to 3 LU above it, red beyond.
TEST(AudioLevelMeterGUI, LoudnessScalesPlaceAndColourTheBars) {
    EnsureApp();
    auto m = ShortScaleMeter();
    const int length = 405 - 66;
    struct Case {
        std::uint8_t scale;
        double lufs;
        double fraction;  // of the bar's length
        QRgb top;
    };
    const Case cases[] = {
        {kScaleEBU9, -23.0, 18.0 / 27.0, kGreen},  {kScaleEBU9, -21.0, 20.0 / 27.0, kYellow},
        {kScaleEBU9, -16.0, 25.0 / 27.0, kRed},    {kScaleEBU9, -14.0, 1.0, kRed},
        {kScaleEBU9, -30.0, 11.0 / 27.0, kGreen},  {kScaleEBU18, -23.0, 36.0 / 54.0, kGreen},
        {kScaleEBU18, -50.0, 9.0 / 54.0, kGreen},  {kScaleEBU18, -10.0, 49.0 / 54.0, kRed},
    };
    for (const Case& c : cases) {
        m->SetLoudnessScale(c.scale);
        m->DrawLoudness({c.lufs, -90.0, -90.0, 0.0, -90.0});
        const TColumn col = ScanBar(m->Picture(), m->InnerBarL);
        EXPECT_NEAR(col.Lit, length * c.fraction, 1.0) << int(c.scale) << " " << c.lufs;
        EXPECT_EQ(col.TopColour, c.top) << int(c.scale) << " " << c.lufs;
        EXPECT_EQ(ScanBar(m->Picture(), m->InnerBarR).Lit, 0);  // below the scale: no bar
    }
    // Nothing measured yet (minus infinity): no bars, readouts "--".
    const double none = -std::numeric_limits<double>::infinity();
    m->DrawLoudness({none, none, none, none, none});
    EXPECT_EQ(ScanBar(m->Picture(), m->OuterBarL).Lit, 0);
    EXPECT_EQ(LoudnessReadout(none, false), "--");
    EXPECT_EQ(LoudnessReadout(-23.04, false), "-23,0");
    EXPECT_EQ(LoudnessReadout(0.55, true), "+0,6");
    // The dB scales are untouched by a loudness frame before them.
    m->DrawLevels(-180, -180, -180, -180);
    EXPECT_EQ(ScanBar(m->Picture(), m->InnerBarL).Lit, static_cast<int>(std::nearbyint((633 - 180) * 339 / 723.519)));
}

TEST(AudioLevelMeterEx, TimerIntervalAndTicks) {
    EnsureApp();
    QWidget parent;
    TAudioLevelMeterEx meter(&parent, 0);
    EXPECT_EQ(meter.TimerInterval(), 16u);  // the screen's rate
    meter.SetTimerInterval(5);
    EXPECT_EQ(meter.TimerInterval(), 10u);
    meter.SetTimerInterval(20);
    EXPECT_EQ(meter.TimerInterval(), 20u);

    // Ticks read the tap; they draw only while the parent is visible.
    TMixMeterTap tap;
    const auto block = Sine(1.0, 64);
    meter.SetTapSource([&] { return &tap; });
    Wait(50);
    tap.Process(block.data(), block.data(), 44100);
    Wait(100);
    TBlockSummary left;
    EXPECT_FALSE(tap.NextBlock(left));  // read, though not shown
    const QImage hidden = meter.Picture();
    parent.show();
    for (int i = 0; i < 10; ++i) tap.Process(block.data(), block.data(), 44100);
    Wait(200);
    EXPECT_GT(meter.LastReport.LevelR, -963);
    EXPECT_NE(meter.Picture(), hidden);

    // Another clock's tick takes ours along only when ours is due within half an interval,
    // and ours then counts from there.
    meter.Wake();
    meter.SetTimerInterval(1000);
    ASSERT_FALSE(meter.Sleeping());
    EXPECT_FALSE(meter.TickAlong());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(meter.TickAlong());
    EXPECT_FALSE(meter.TickAlong());
    meter.SetTapSource({});
}

// A tick that falls between two blocks keeps the levels, and so does a stream that has
// stopped; without a mixer the levels fall by the fallback of a report without blocks.
TEST(AudioLevelMeterEx, TicksWithoutBlocksKeepTheLevelsWithoutAMixerTheyFall) {
    EnsureApp();
    QWidget parent;
    TMixMeterTap tap;
    TMixMeterTap* source = &tap;
    TAudioLevelMeterEx meter(&parent, 0);
    meter.SetTapSource([&] { return source; });
    meter.SetTimerInterval(1u << 30);  // ticks by hand
    const auto tone = Sine(0.5, 64);
    for (int i = 0; i < 100; ++i) {
        tap.Process(tone.data(), tone.data(), 44100);
        meter.ReadTap();
    }
    const TAudioLevelReport settled = meter.LastReport;
    EXPECT_EQ(settled.LevelL, -60);
    for (int i = 0; i < 20; ++i) meter.ReadTap();  // no block since
    EXPECT_EQ(meter.LastReport.LevelL, settled.LevelL);
    EXPECT_EQ(meter.LastReport.HoldL, settled.HoldL);
    source = nullptr;
    meter.ReadTap();
    EXPECT_LT(meter.LastReport.LevelL, settled.LevelL - 100);
    meter.SetTapSource({});
}

// In loudness mode the ticks show what the worker measured; the reset button starts the
// integrated value anew and the scale button switches between +9 and +18.
TEST(AudioLevelMeterEx, LoudnessModeShowsTheWorkersValuesAndResets) {
    EnsureApp();
    QWidget parent;
    auto tap = std::make_unique<TMixMeterTap>();
    auto meter = std::make_unique<TAudioLevelMeterEx>(&parent, TAudioLevelMeterEx::kLoudness);
    meter->SetTapSource([&] { return tap.get(); });
    meter->SetMode(TAudioLevelMeterEx::kLoudness);
    parent.show();
    const auto tone = Sine(std::pow(10.0, -23.0 / 20.0), 512.0 / 12);  // 1034 Hz, whole periods per block
    const auto feed = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            tap->Process(tone.data(), tone.data(), 44100);
            while (tap->Loudness.HandedBlocks() - tap->Loudness.MeasuredBlocks() > 16) Wait(1);
        }
        while (tap->Loudness.HandedBlocks() != tap->Loudness.MeasuredBlocks()) Wait(1);
        meter->ReadTap();
    };
    feed(1);
    ASSERT_GT(tap->Loudness.HandedBlocks(), 0u);  // the mode enabled the hand-over
    feed(400);
    EXPECT_NEAR(meter->LastLoudness.Integrated, -23.0, 0.2);  // 512 samples are not a whole period
    EXPECT_NEAR(meter->LastLoudness.Momentary, -23.0, 0.2);
    EXPECT_NEAR(meter->LastLoudness.TruePeakMax, -23.0, 0.2);
    meter->ResetButton->click();
    EXPECT_TRUE(std::isinf(meter->LastLoudness.Integrated));
    feed(1);  // the worker resets before its next block: one block is below the gate's 400 ms
    EXPECT_TRUE(std::isinf(meter->LastLoudness.Integrated));
    EXPECT_EQ(meter->LoudnessScale(), kScaleEBU9);
    meter->ScaleButton->click();
    EXPECT_EQ(meter->LoudnessScale(), kScaleEBU18);
    EXPECT_EQ(meter->ScaleButton->text(), "+18");
    meter->SetMode(TAudioLevelMeterEx::kPeak);
    EXPECT_FALSE(tap->Loudness.Enabled);
    meter.reset();
}

}  // namespace
