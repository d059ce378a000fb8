// Two LED columns side by side with six small number boxes; takes levels in
// tenths of a decibel.
#pragma once

#include "gui/GUImyLEDMeter.h"

#include <QColor>
#include <QFrame>

#include <cstdint>

class QLabel;

class TBasicAudioLevelMeterLED : public QFrame {
    Q_OBJECT
public:
    TBasicAudioLevelMeterLED(QWidget* parent, const QColor& color);

    void SetPositionL(std::int32_t tenthDB) { MeterL->SetPosition(tenthDB); }
    void SetPositionR(std::int32_t tenthDB) { MeterR->SetPosition(tenthDB); }

    TmyLEDMeter* MeterL;
    TmyLEDMeter* MeterR;
    std::int32_t LastL = -963;
    std::int32_t LastR = -963;
    QLabel* Box3L;
    QLabel* Box3R;
    QLabel* Box2L;
    QLabel* Box2R;
    QLabel* Box1L;
    QLabel* Box1R;
};
