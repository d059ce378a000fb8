#include "support/TestWindows.h"
#include "gui/GUIBasicAudioLevelMeterLED.h"
#include "gui/GUImyLEDMeter.h"

#include <QApplication>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

const QColor kGreen(0, 255, 0), kYellow(255, 255, 0), kRed(255, 0, 0), kBlack(0, 0, 0), kDarkRed(63, 0, 0);

}  // namespace

// Levels in tenths of a decibel against the LEDs lit on the 51-LED scale of 2 dB.
TEST(LEDMeter, LevelsLightTheRightLEDsInTheRightSections) {
    EnsureApp();
    struct Case {
        int level;
        int position, lit;
        QColor last;
    } cases[] = {
        {-963, 0, 0, kBlack},      // silence
        {-180, 78, 39, kGreen},    // -18 dB: all green
        {0, 96, 48, kYellow},      // 0 dB: the last lit LED is yellow
        {20, 98, 49, kRed},        // +2 dB: the last lit LED is red
        {90, 102, 51, kRed},       // +9 dB is limited to the top of the scale
        {-2000, 0, 0, kBlack},     // below the scale
    };
    for (const Case& c : cases) {
        TmyLEDMeter meter;
        meter.SetFallbackDelay(0);
        meter.SetPosition(c.level == -963 ? -500 : -963);  // leave the start value first
        meter.SetPosition(c.level);
        SCOPED_TRACE(c.level);
        EXPECT_EQ(meter.Position(), c.position);
        EXPECT_EQ(meter.LitCount(), c.lit);
        if (c.lit > 0) {
            EXPECT_EQ(meter.LEDColor(c.lit - 1), c.last);
        }
        for (int i = 0; i < c.lit; ++i) EXPECT_TRUE(meter.LEDLit(i)) << i;
        // Unlit LEDs: black, the top three dark red.
        for (int i = c.lit; i < 51; ++i) EXPECT_EQ(meter.LEDColor(i), i >= 48 ? kDarkRed : kBlack) << i;
    }
}

TEST(LEDMeter, LayoutFollowsResolutionAndDirection) {
    EnsureApp();
    TmyLEDMeter meter;
    EXPECT_EQ(meter.size(), QSize(257, 16));
    meter.SetDirection(mdUp);
    EXPECT_EQ(meter.size(), QSize(16, 257));
    meter.SetScale_Resolution(1);
    EXPECT_EQ(meter.NumDigits(), 72);
    EXPECT_EQ(meter.MaxValue(), 75);
    EXPECT_EQ(meter.size(), QSize(16, 290));
    meter.SetFallbackDelay(0);
    meter.SetPosition(-63);  // 1 dB units from -66.3 dB: v = 60
    EXPECT_EQ(meter.Position(), 60);
    EXPECT_EQ(meter.LitCount(), 58);  // round(72 * 60 / 75) = 57.6
}

TEST(LEDMeter, SameValueTwiceDoesNothingTheSecondTime) {
    EnsureApp();
    TmyLEDMeter meter;
    int changes = 0;
    meter.OnChange = [&] { ++changes; };
    meter.SetPosition(-180);
    meter.SetPosition(-180);
    meter.SetPosition(-178);  // rounds to the same LED unit
    EXPECT_EQ(changes, 1);
    meter.SetPosition(-100);
    EXPECT_EQ(changes, 2);
}

// A drop from 100 to 50 shows 100 first, then falls 2 units per tick until it shows 50.
TEST(LEDMeter, FallsBackTwoUnitsPerTickAfterADrop) {
    EnsureApp();
    TmyLEDMeter meter;
    meter.SetPosition(37);    // (37 + 963) / 10 = 100
    meter.SetPosition(-463);  // 50
    ASSERT_EQ(meter.Position(), 50);
    EXPECT_EQ(meter.DisplayPos(), 100);
    EXPECT_EQ(meter.LitCount(), 50);
    EXPECT_TRUE(meter.FallbackRunning());
    int ticks = 0;
    while (meter.DisplayPos() > 50 && ticks < 100) {
        const int before = meter.DisplayPos();
        meter.FallbackTimerTick();
        EXPECT_EQ(meter.DisplayPos(), before - 2);
        ++ticks;
    }
    EXPECT_EQ(ticks, 25);
    EXPECT_EQ(meter.LitCount(), 25);
    meter.FallbackTimerTick();
    EXPECT_FALSE(meter.FallbackRunning());

    // An odd distance ends on the level, not below it.
    meter.SetPosition(-423);  // 54
    meter.SetPosition(-453);  // 51
    for (int i = 0; i < 5; ++i) meter.FallbackTimerTick();
    EXPECT_EQ(meter.DisplayPos(), 51);

    TmyLEDMeter still;
    still.SetFallbackDelay(0);
    still.SetPosition(37);
    still.SetPosition(-463);
    EXPECT_EQ(still.DisplayPos(), 50);
    EXPECT_FALSE(still.FallbackRunning());
}

TEST(LEDMeter, PeakHoldsForItsTimeThenTakesTheNextLowerValue) {
    EnsureApp();
    TmyLEDMeter meter;
    std::uint64_t now = 10000;
    meter.TickCount = [&] { return now; };
    meter.SetFallbackDelay(0);
    meter.SetPeakHoldTime(10);  // one second
    meter.SetPosition(37);      // v = 100: peak LED round(51 * 100 / 102) - 1 = 49
    now += 400;
    meter.SetPosition(-463);  // 50
    EXPECT_EQ(meter.PeakPos(), 100);
    EXPECT_EQ(meter.LitCount(), 26);  // 25 of the bar plus the peak
    EXPECT_TRUE(meter.LEDLit(49));
    now = 10000 + 1040;  // 10.4 tenths round to 10: not yet more than the hold time
    meter.SetPosition(-563);
    EXPECT_EQ(meter.PeakPos(), 100);
    now = 10000 + 1100;
    meter.SetPosition(-583);  // 38
    EXPECT_EQ(meter.PeakPos(), 38);
    EXPECT_FALSE(meter.LEDLit(49));
    // A rise takes the peak at once.
    meter.SetPosition(-363);
    EXPECT_EQ(meter.PeakPos(), 60);

    meter.SetPeakHoldTime(0);  // the peak LED is off
    now += 100;
    meter.SetPosition(-763);
    EXPECT_EQ(meter.LitCount(), 10);
}

TEST(LEDMeter, SingleLEDLightsOnlyTheTopOfTheBar) {
    EnsureApp();
    TmyLEDMeter meter;
    meter.SetSingleLED(true);
    meter.SetPosition(-180);
    EXPECT_EQ(meter.LitCount(), 1);
    EXPECT_TRUE(meter.LEDLit(38));
}

// What is drawn: LED i of an upward column sits i LEDs above the bottom.
TEST(LEDMeter, PaintsLitAndUnlitLEDsWhereTheyBelong) {
    EnsureApp();
    TmyLEDMeter meter;
    meter.SetDirection(mdUp);
    meter.SetFallbackDelay(0);
    meter.SetPosition(20);  // 49 lit, the last red
    const QImage image = meter.grab().toImage();
    ASSERT_EQ(image.height(), 257);
    // Bevel 1, LED height (257 - 2) / 51 = 5, LED i from y = 256 - 5 (i + 1).
    auto centre = [&](int i) { return QColor(image.pixel(7, 256 - 5 * (i + 1) + 2)); };
    EXPECT_EQ(centre(0), kGreen);
    EXPECT_EQ(centre(38), kGreen);
    EXPECT_EQ(centre(39), kYellow);
    EXPECT_EQ(centre(48), kRed);
    EXPECT_EQ(centre(49), kDarkRed);
    EXPECT_EQ(centre(50), kDarkRed);
    EXPECT_EQ(image.pixel(0, 256 - 5 * 10 + 2), meter.palette().color(QPalette::Dark).rgb());  // lowered frame
}

TEST(BasicAudioLevelMeterLED, TwoUpwardColumnsStartingAtSilence) {
    EnsureApp();
    TBasicAudioLevelMeterLED panel(nullptr, QColor(160, 160, 160));
    EXPECT_EQ(panel.geometry(), QRect(1, 1, 64, 338));
    EXPECT_EQ(panel.MeterL->Direction(), mdUp);
    EXPECT_EQ(panel.MeterL->geometry(), QRect(14, 48, 16, 257));
    EXPECT_EQ(panel.MeterR->geometry(), QRect(34, 48, 16, 257));
    EXPECT_EQ(panel.LastL, -963);
    EXPECT_EQ(panel.MeterL->Position(), 0);
    panel.SetPositionL(-180);
    panel.SetPositionR(0);
    EXPECT_EQ(panel.MeterL->Position(), 78);
    EXPECT_EQ(panel.MeterR->Position(), 96);
    EXPECT_TRUE(panel.Box1L->text().isEmpty());
    EXPECT_EQ(panel.Box3R->geometry().topLeft(), QPoint(32, 324));
}
