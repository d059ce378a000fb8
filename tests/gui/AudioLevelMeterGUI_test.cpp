#include "gui/AudioLevelMeterGUI.h"
#include "gui/AudioLevelMeterWithDSP.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <numbers>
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

TEST(AudioLevelMeterEx, ClickTogglesModeAndCaption) {
    EnsureApp();
    QWidget parent;
    TAudioLevelMeterEx meter(&parent, 0);
    EXPECT_EQ(meter.MeasureTypeStr, "Peak");
    Click(meter);
    EXPECT_EQ(meter.Mode(), 1);
    EXPECT_EQ(meter.MeasureTypeStr, "QPPM");
    Click(meter);
    EXPECT_EQ(meter.Mode(), 0);
    EXPECT_EQ(meter.MeasureTypeStr, "Peak");
}

TEST(AudioLevelMeterEx, TimerIntervalAndTicks) {
    EnsureApp();
    QWidget parent;
    TAudioLevelMeterEx meter(&parent, 0);
    EXPECT_EQ(meter.TimerInterval(), 11u);
    meter.SetTimerInterval(5);
    EXPECT_EQ(meter.TimerInterval(), 10u);
    meter.SetTimerInterval(20);
    EXPECT_EQ(meter.TimerInterval(), 20u);

    // Ticks measure only while the parent is visible.
    int calls = 0;
    const auto block = Sine(1.0, 64);
    meter.SetBlockSource([&] {
        ++calls;
        return TDisplayBlock{block.data(), block.data()};
    });
    Wait(100);
    EXPECT_EQ(calls, 0);
    parent.show();
    Wait(200);
    EXPECT_GT(calls, 3);
    EXPECT_GT(meter.LastReport.LevelR, -963);
}

}  // namespace
