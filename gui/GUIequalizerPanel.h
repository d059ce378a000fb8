// The filter object's panel: low cut, low boost and the three-band equaliser
// with its high, mid and low gains.
#pragma once

#include "engine/DSPaudioFilter.h"
#include "platform/WindowMessages.h"

#include <QFrame>

class QCheckBox;
class QLabel;
class QSlider;

class TEqualizerPanel : public QFrame, public TAudioObjectStrip, public TMessageWindow {
    Q_OBJECT
public:
    explicit TEqualizerPanel(QWidget* parent = nullptr);

    // The filter shows no levels.
    TWindowHandle StripHandle() const override { return Handle(); }
    void SetLevels(int, int, int, int) override {}
    void HandleMessage(std::uint32_t, std::intptr_t, std::intptr_t) override {}

    void EQCheckChange();
    void LowCutCheckChange();
    void LowBoostCheckChange();
    void HighSliderChange();
    void MidSliderChange();
    void LowSliderChange();
    void ShowEQControls(bool flag);

    QCheckBox* LowCutCheck;
    QCheckBox* LowBoostCheck;
    QCheckBox* EQCheck;
    QLabel* HighLabel;
    QLabel* MidLabel;
    QLabel* LowLabel;
    QSlider* HighSlider;
    QSlider* MidSlider;
    QSlider* LowSlider;
    // The filter object the panel sets (null: the panel only shows).
    TAudioFilterST* Filter = nullptr;
};
