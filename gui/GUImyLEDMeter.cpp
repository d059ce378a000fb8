/*
 * Turns levels in tenths of a decibel into LED units and paints them as a bar of LEDs in three
 * colour sections, with peak hold and a timer-driven fall-back. SetPosition converts and clamps
 * the level, ages or moves the peak, and either sets the displayed position at once or leaves it
 * high and starts the fall-back timer, whose ticks lower it. BarIndexes turns the displayed
 * position, the peak and the section bounds into LED indexes, which LEDLit, LEDColor and
 * paintEvent all share. ApplyLayout sets the LED count, range, section bounds and fixed widget
 * size for the scale resolution. It overwrites section values set earlier. The colours object
 * calls back into its owning meter on every change.
 */
#include "gui/GUImyLEDMeter.h"

#include "gui/AccessibleValue.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// Under the default rounding mode halves go to the even neighbour: 25.5 gives 26 and 24.5 gives
// 24.
int RoundEven(double x) { return static_cast<int>(std::nearbyint(x)); }

std::uint64_t SteadyMilliseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

void TLEDMeterColors::Assign(const TLEDMeterColors& source) {
    // Goes through the setters, so the owner repaints and resets its unlit colours.
    SetBorder(source.FBorder);
    SetSection1(source.FSection1);
    SetSection2(source.FSection2);
    SetSection3(source.FSection3);
}

void TLEDMeterColors::SetBorder(const QColor& c) {
    FBorder = c;
    if (FOwner) FOwner->update();
}

void TLEDMeterColors::SetSection1(const QColor& c) {
    FSection1 = c;
    SectionChanged();
}

void TLEDMeterColors::SetSection2(const QColor& c) {
    FSection2 = c;
    SectionChanged();
}

void TLEDMeterColors::SetSection3(const QColor& c) {
    FSection3 = c;
    SectionChanged();
}

void TLEDMeterColors::SectionChanged() {
    if (FOwner) FOwner->SectionColorsChanged();
}

TmyLEDMeter::TmyLEDMeter(QWidget* parent)
    : QWidget(parent), TickCount(SteadyMilliseconds), FColors(new TLEDMeterColors(this)), FallbackTimer(new QTimer(this)) {
    // Each tick lowers the display by 2 units, so a fall runs at about 25 units per second.
    FallbackTimer->setInterval(80);
    connect(FallbackTimer, &QTimer::timeout, this, [this] { FallbackTimerTick(); });
    ApplyLayout();
}

// The colours object is owned through a raw pointer and freed only here.
TmyLEDMeter::~TmyLEDMeter() { delete FColors; }

void TmyLEDMeter::SetBevelStyle(TGraphicsBevelCut value) {
    FBevelStyle = value;
    update();
}

void TmyLEDMeter::SetDirection(TMeterDirection value) {
    FDirection = value;
    ApplyLayout();
    update();
}

void TmyLEDMeter::SetPeakHoldTime(std::uint8_t value) {
    FPeakHoldTime = value;
    update();
}

void TmyLEDMeter::SetSingleLED(bool value) {
    FSingleLED = value;
    update();
}

void TmyLEDMeter::SetSection2Value(std::int32_t value) {
    FSection2Value = value;
    update();
}

void TmyLEDMeter::SetSection3Value(std::int32_t value) {
    FSection3Value = value;
    update();
}

void TmyLEDMeter::SetScale_Resolution(std::uint8_t value) {
    // Any nonzero value selects the second layout.
    FScaleResolution = value ? 1 : 0;
    ApplyLayout();
    update();
}

bool TmyLEDMeter::FallbackRunning() const { return FallbackTimer->isActive(); }

void TmyLEDMeter::SectionColorsChanged() {
    // Unlit LEDs are drawn black whatever the contrast.
    FUnlit1 = FUnlit2 = FUnlit3 = QColor(0, 0, 0);
    update();
}

void TmyLEDMeter::SetPosition(std::int32_t tenthDB) {
    if (tenthDB != FLevel) {
        FLevel = tenthDB;
        // The level that is read out changes with every new level, even one that lights the same
        // LEDs.
        AnnounceAccessibleValue(this, tenthDB / 10.0, FLevelAnnounced);
    }
    // With resolution 0, -96.3 dB (-963) gives unit 0 and 0 dB gives round(96.3) = 96. With
    // resolution 1, 0 dB gives 66, and +8.7 dB reaches the top, 75.
    const int offset = FScaleResolution == 0 ? 963 : 663;
    int v = RoundEven((tenthDB + offset) / 10.0);
    // Compared before clamping, so a level above the top keeps arriving as a new value. An
    // unchanged position returns before the peak ages or OnChange runs.
    if (v == FPosition) return;
    if (v < FMinValue) v = FMinValue;
    if (v > FMaxValue) v = FMaxValue;
    const TBarIndexes shown = BarIndexes();
    const std::int32_t old = FPosition;
    FPosition = v;

    const std::uint64_t now = TickCount();
    if (v < FPeakPos) {
        // Elapsed milliseconds rounded to tenths of a second. With a hold time of 15 the peak
        // drops once 1550 ms have passed, and it drops straight to the current position.
        const std::uint64_t tenths = (now - FPeakTime + 50) / 100;
        if (tenths > FPeakHoldTime) {
            FPeakPos = v;
            FPeakTime = now;
        }
    } else {
        FPeakPos = v;
        FPeakTime = now;
    }

    // Only zero versus nonzero matters here: any nonzero delay keeps the bar at its old height and
    // lets the timer bring it down.
    if (FFallbackDelay != 0 && v < old) {
        FDisplayPos = old;
        FallbackTimer->start();
    } else {
        FDisplayPos = v;
    }
    // A step within one LED lights the same LEDs: nothing to paint.
    const TBarIndexes after = BarIndexes();
    // Both index sets come from the same BarIndexes, so only a change in lit count or peak LED
    // asks for a paint.
    if (after.n != shown.n || after.p != shown.p) update();
    Changed();
}

void TmyLEDMeter::Changed() {
    if (OnChange) OnChange();
}

void TmyLEDMeter::FallbackTimerTick() {
    if (FDisplayPos > FPosition) {
        // repaint draws at once. It is called only when a 2-unit step changes the number of lit
        // LEDs.
        const int lit = BarIndexes().n;
        // Never below the level itself: the bar would otherwise rest one unit short.
        FDisplayPos = std::max(FDisplayPos - 2, FPosition);
        if (BarIndexes().n != lit) repaint();
    } else {
        FallbackTimer->stop();
    }
}

void TmyLEDMeter::ApplyLayout() {
    int length;
    if (FScaleResolution == 0) {
        // 51 LEDs over 102 units is 2 units per LED and 5 pixels each (255), plus 2 pixels for the
        // bevel.
        FNumDigits = 51;
        FMaxValue = 102;
        FSection2Value = 78;
        FSection3Value = 96;
        length = 255 + 2;
    } else {
        // 72 LEDs of 4 pixels over 75 units. Section 3 starts at round(72*96/75) = 92, past the
        // last LED, so no LED takes its colour.
        FNumDigits = 72;
        FMaxValue = 75;
        FSection2Value = 48;
        FSection3Value = 96;
        length = 4 * 72 + 2;
    }
    if (FDirection == mdLeft || FDirection == mdRight)
        setFixedSize(length, 16);
    else
        setFixedSize(16, length);
}

TmyLEDMeter::TBarIndexes TmyLEDMeter::BarIndexes() const {
    const int range = FMaxValue - FMinValue;
    TBarIndexes r;
    // Resolution 0 at 0 dB (96 units): n = 51*96/102 = 48 lit LEDs. s2 = 39 and s3 = 48, so LEDs
    // 39 to 47 take the second colour.
    r.n = (range > 0 && FDisplayPos > 0) ? RoundEven(double(FNumDigits) * FDisplayPos / range) : 0;
    // The peak index is one below its count, so a peak at 96 units marks LED 47, the top lit one.
    // A peak of 1 unit gives -1.
    r.p = (range < 1 || FPeakPos < 1) ? 0 : RoundEven(double(FNumDigits) * FPeakPos / range) - 1;
    r.s2 = (FSection2Value < 1 || range < 1) ? 0 : RoundEven(double(FNumDigits) * FSection2Value / range);
    r.s3 = (FSection3Value < 1 || range < 1) ? 0 : RoundEven(double(FNumDigits) * FSection3Value / range);
    return r;
}

bool TmyLEDMeter::LEDLit(int i) const {
    const TBarIndexes x = BarIndexes();
    // In single-LED mode only the topmost LED of the bar lights.
    if (FSingleLED ? i == x.n - 1 : i < x.n) return true;
    // The peak LED lights only above the bar, with a nonzero hold time, and never as LED 0.
    return i >= x.n && FPeakHoldTime > 0 && i == x.p && x.p > 0;
}

QColor TmyLEDMeter::LEDColor(int i) const {
    const TBarIndexes x = BarIndexes();
    if (LEDLit(i)) return i < x.s2 ? FColors->Section1() : i < x.s3 ? FColors->Section2() : FColors->Section3();
    // The last three LEDs show dark red when unlit.
    if (i > FNumDigits - 4) return QColor(63, 0, 0);
    return i < x.s2 ? FUnlit1 : i < x.s3 ? FUnlit2 : FUnlit3;
}

int TmyLEDMeter::LitCount() const {
    int count = 0;
    for (int i = 0; i < FNumDigits; ++i) count += LEDLit(i) ? 1 : 0;
    return count;
}

void TmyLEDMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int b = FBevelStyle != bvNone ? 1 : 0;
    const int W = width(), H = height();
    const bool horizontal = FDirection == mdLeft || FDirection == mdRight;
    if (FNumDigits <= 0) return;
    if (horizontal) {
        // Integer division: a 257-pixel horizontal meter with a 1-pixel bevel gives 255/51 = 5
        // pixels per LED. Any remainder stays empty at the far end.
        FLEDWidth = (W - 2 * b) / FNumDigits;
        FLEDHeight = H - 2 * b;
    } else {
        FLEDWidth = W - 2 * b - 1;
        FLEDHeight = (H - 2 * b) / FNumDigits;
    }

    for (int i = 0; i < FNumDigits; ++i) {
        int x = b, y = b;
        switch (FDirection) {
            case mdRight: x = i * FLEDWidth + b; break;
            // Mirrors mdRight from the right edge, so LED 0 is the rightmost.
            case mdLeft: x = W - b - (i + 1) * FLEDWidth - 1; break;
            case mdUp: y = H - b - (i + 1) * FLEDHeight; break;
            case mdDown: y = i * FLEDHeight + b; break;
        }
        // The rectangle covers x .. x + LEDWidth and y .. y + LEDHeight - 1, outline included.
        const QRect cell(x, y, FLEDWidth + 1, FLEDHeight);
        painter.fillRect(cell, LEDColor(i));
        painter.setPen(FColors->Border());
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(cell.adjusted(0, 0, -1, -1));
    }

    // Raised puts the light colour on the top and left edges; lowered swaps them.
    if (FBevelStyle != bvNone) {
        const QColor highlight = palette().color(QPalette::Light);
        const QColor shadow = palette().color(QPalette::Dark);
        const QColor topLeft = FBevelStyle == bvRaised ? highlight : shadow;
        const QColor bottomRight = FBevelStyle == bvRaised ? shadow : highlight;
        painter.setPen(topLeft);
        painter.drawLine(0, 0, W - 1, 0);
        painter.drawLine(0, 0, 0, H - 1);
        painter.setPen(bottomRight);
        painter.drawLine(0, H - 1, W - 1, H - 1);
        painter.drawLine(W - 1, 0, W - 1, H - 1);
    }
}
