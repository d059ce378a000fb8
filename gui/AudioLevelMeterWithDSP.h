// The main window's level meter: the bar meter fed with every block the mixer
// played since its last tick; a click (or Enter once Tab has reached it) steps
// through Peak, QPPM and Loudness.
#pragma once

#include "dsp/MeasureAudio.h"
#include "engine/DSPaudiomixerclass.h"
#include "gui/AudioLevelMeterGUI.h"
#include "platform/WindowMessages.h"

#include <cstdint>
#include <functional>

class QToolButton;

// The timer stops once the blocks are silent and the frame has settled; the first block
// above silence (through the tap's wake) or Wake() starts it again.
class TAudioLevelMeterEx : public TAudioLevelMeterGUI, public TMessageWindow {
    Q_OBJECT
public:
    static constexpr std::uint8_t kPeak = 0, kQPPM = 1, kLoudness = 2;

    // mode 0 Peak, 1 QPPM, 2 Loudness.
    TAudioLevelMeterEx(QWidget* owner, std::uint8_t mode);
    ~TAudioLevelMeterEx() override;

    std::uint8_t Mode() const { return FMode; }
    void SetMode(std::uint8_t mode);
    // Peak, QPPM, Loudness, Peak, ...
    void ToggleMode();

    std::uint32_t TimerInterval() const;
    // Values below 10 ms are raised to 10.
    void SetTimerInterval(std::uint32_t ms);

    // Where the ticks take their blocks (the window names its mixer's meter tap); none by default.
    void SetTapSource(std::function<TMixMeterTap*()> source);

    // One tick's work on a given block (null pointers: nothing measured, the levels fall).
    void MeasureAndDraw(const double* left, const double* right);
    // One tick's work: every block the tap holds, then the report and the frame.
    void ReadTap();

    // Starts the ticks again (a no-op while they run).
    void Wake();
    bool Sleeping() const { return !Timer.isActive(); }
    // For another clock of the same pace (the window's refresh): a tick of ours due within
    // half an interval is taken now, one further off waits, and from then on ours counts
    // from the other's, so both share one wake of the GUI thread. Returns whether a tick was taken.
    bool TickAlong();
    void HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;
    // Quiet ticks in a row after which the timer stops.
    static constexpr int kQuietTicks = 10;

    // Loudness mode: the integrated value, the range and the true peak start anew.
    void ResetLoudness();
    // The scale button follows.
    void SetLoudnessScale(std::uint8_t scale) override;

    // Called after a tick that took new readings (a screen reader listening is told).
    std::function<void()> OnReadings;

    TAudioMeasurement Measurement;
    TAudioLevelReport LastReport;
    TLoudnessLevels LastLoudness;
    // Loudness mode: the largest true peak (dBTP) of each channel over the blocks of the last tick.
    double RecentTruePeakL, RecentTruePeakR;
    QToolButton* ResetButton;
    QToolButton* ScaleButton;

protected:
    void TimerTick() override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowMode();
    void PlaceButtons();
    TMixMeterTap* CurrentTap();

    std::uint8_t FMode;
    std::function<TMixMeterTap*()> FTapSource;
    TMixMeterTap* FTap = nullptr;
    // This tick: a block above silence came, a frame changed.
    bool FTickSignal = false, FTickDrew = false;
    int FQuietTicks = 0;
};
