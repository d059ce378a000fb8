// One column (or row) of LEDs in three colour sections, with slow fall-back,
// peak hold and single-LED mode.
#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <functional>

class QTimer;
class TmyLEDMeter;

// bvSpace draws no lines but still counts as a 1-pixel border in paintEvent.
enum TGraphicsBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
enum TMeterDirection { mdDown, mdLeft, mdRight, mdUp };

// Every setter tells the owning meter, which repaints; for section colours it first resets its
// unlit colours.
class TLEDMeterColors {
public:
    explicit TLEDMeterColors(TmyLEDMeter* owner) : FOwner(owner) {}
    void Assign(const TLEDMeterColors& source);

    QColor Border() const { return FBorder; }
    QColor Section1() const { return FSection1; }
    QColor Section2() const { return FSection2; }
    QColor Section3() const { return FSection3; }
    void SetBorder(const QColor& c);
    void SetSection1(const QColor& c);
    void SetSection2(const QColor& c);
    void SetSection3(const QColor& c);

private:
    void SectionChanged();

    // May be null, and then changes notify no one.
    TmyLEDMeter* FOwner;
    QColor FBorder{0, 0, 0};
    QColor FSection1{0, 255, 0};
    QColor FSection2{255, 255, 0};
    QColor FSection3{255, 0, 0};
};

// Levels go in through SetPosition in tenths of a decibel; positions, the peak and the section
// bounds are in LED units from MinValue to MaxValue.
class TmyLEDMeter : public QWidget {
    Q_OBJECT
public:
    explicit TmyLEDMeter(QWidget* parent = nullptr);
    ~TmyLEDMeter() override;

    TGraphicsBevelCut BevelStyle() const { return FBevelStyle; }
    void SetBevelStyle(TGraphicsBevelCut value);
    // Changes made through this reference repaint the meter.
    TLEDMeterColors& Colors() { return *FColors; }
    TMeterDirection Direction() const { return FDirection; }
    void SetDirection(TMeterDirection value);
    std::uint8_t FallbackDelay() const { return FFallbackDelay; }
    // Not clamped and no repaint; SetPosition only checks whether it is zero.
    void SetFallbackDelay(std::uint8_t value) { FFallbackDelay = value; }
    int LEDContrast() const { return FLEDContrast; }
    void SetLEDContrast(int value) { FLEDContrast = value < 0 ? 0 : value > 9 ? 9 : value; }
    std::uint8_t PeakHoldTime() const { return FPeakHoldTime; }
    // In tenths of a second; 0 turns off the peak LED.
    void SetPeakHoldTime(std::uint8_t value);
    // Read: LED units; written in tenths of a decibel.
    std::int32_t Position() const { return FPosition; }
    void SetPosition(std::int32_t tenthDB);
    // The level last written, in tenths of a decibel (what a screen reader reads).
    std::int32_t Level() const { return FLevel; }
    bool SingleLED() const { return FSingleLED; }
    void SetSingleLED(bool value);
    std::int32_t Section2Value() const { return FSection2Value; }
    // In LED units. SetScale_Resolution and SetDirection overwrite it.
    void SetSection2Value(std::int32_t value);
    std::int32_t Section3Value() const { return FSection3Value; }
    void SetSection3Value(std::int32_t value);
    std::uint8_t Scale_Resolution() const { return FScaleResolution; }
    // Also resets the LED count, range, section bounds and widget size.
    void SetScale_Resolution(std::uint8_t value);
    std::int32_t NumDigits() const { return FNumDigits; }
    std::int32_t MaxValue() const { return FMaxValue; }
    std::int32_t MinValue() const { return FMinValue; }
    // The height the bar is drawn at; during a fall-back it is above Position.
    std::int32_t DisplayPos() const { return FDisplayPos; }
    std::int32_t PeakPos() const { return FPeakPos; }
    bool FallbackRunning() const;

    // Called after every SetPosition that moves the position, even when nothing repaints.
    std::function<void()> OnChange;
    // Millisecond tick count used for the peak hold (replaceable in tests).
    std::function<std::uint64_t()> TickCount;

    // Fill colour of LED i as the next paint draws it.
    QColor LEDColor(int i) const;
    bool LEDLit(int i) const;
    int LitCount() const;

    void ApplyLayout();
    void Changed();
    void FallbackTimerTick();
    void SectionColorsChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lit count n, peak LED p and the first LEDs of sections 2 and 3.
    struct TBarIndexes {
        // p is -1 or 0 when there is no peak LED to light.
        int n, p, s2, s3;
    };
    TBarIndexes BarIndexes() const;

    TGraphicsBevelCut FBevelStyle = bvLowered;
    TLEDMeterColors* FColors;
    TMeterDirection FDirection = mdRight;
    std::uint8_t FFallbackDelay = 20;
    int FLEDContrast = 0;
    std::uint8_t FPeakHoldTime = 0;
    std::int32_t FPosition = 0;
    // -963 is the level that maps to unit 0 at resolution 0.
    std::int32_t FLevel = -963;
    // State passed by reference to AnnounceAccessibleValue on each level change.
    std::int64_t FLevelAnnounced = 0;
    bool FSingleLED = false;
    // Match ApplyLayout's values for resolution 0.
    std::int32_t FSection2Value = 78;
    std::int32_t FSection3Value = 96;
    std::uint8_t FScaleResolution = 0;
    std::int32_t FNumDigits = 51;
    std::int32_t FMaxValue = 102;
    std::int32_t FMinValue = 0;
    std::int32_t FDisplayPos = 0;
    std::int32_t FPeakPos = 0;
    // TickCount milliseconds when the peak last rose or dropped.
    std::uint64_t FPeakTime = 0;
    // Recomputed from the widget size at each paint.
    int FLEDWidth = 0;
    int FLEDHeight = 0;
    QColor FUnlit1{0, 0, 0}, FUnlit2{0, 0, 0}, FUnlit3{0, 0, 0};
    QTimer* FallbackTimer;
};
