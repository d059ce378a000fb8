// The main window's level meter: the bar meter fed by its own measurement of the
// mixer's last display block on every timer tick; a click toggles Peak and QPPM.
#pragma once

#include "dsp/MeasureAudio.h"
#include "engine/DSPaudiomixerclass.h"
#include "gui/AudioLevelMeterGUI.h"

#include <cstdint>
#include <functional>

class TAudioLevelMeterEx : public TAudioLevelMeterGUI {
    Q_OBJECT
public:
    // mode 0 Peak, 1 QPPM.
    TAudioLevelMeterEx(QWidget* owner, std::uint8_t mode);

    std::uint8_t Mode() const { return FMode; }
    void ToggleMode();

    std::uint32_t TimerInterval() const;
    // Values below 10 ms are raised to 10.
    void SetTimerInterval(std::uint32_t ms);

    // Where the ticks take their block; by default the running mixer's latest display block.
    void SetBlockSource(std::function<TDisplayBlock()> source);

    // One tick's work on a given block (null pointers: nothing measured, the levels fall).
    void MeasureAndDraw(const double* left, const double* right);

    TAudioMeasurement Measurement;
    TAudioLevelReport LastReport;

protected:
    void TimerTick() override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::uint8_t FMode;
    std::function<TDisplayBlock()> FBlockSource;
};
