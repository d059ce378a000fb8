/*
 * Builds a fixed 64 by 338 panel filled with the given colour. It holds two upward LED columns and
 * six right-aligned number boxes in left and right pairs, two pairs near the top and one at the
 * bottom.
 */
#include "gui/GUIBasicAudioLevelMeterLED.h"

#include <QLabel>

namespace {

QLabel* NumberBox(QWidget* parent, int left, int top) {
    auto* box = new QLabel(parent);
    box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont font = box->font();
    font.setPointSize(8);
    box->setFont(font);
    // Fixed at 28 pixels wide; the height follows the 8-point font.
    box->setGeometry(left, top, 28, box->sizeHint().height());
    return box;
}

TmyLEDMeter* Column(QWidget* parent, int left) {
    auto* meter = new TmyLEDMeter(parent);
    meter->SetDirection(mdUp);
    meter->move(left, 48);
    // The same starting value that LastL and LastR are given.
    meter->SetPosition(-963);
    return meter;
}

}  // namespace

TBasicAudioLevelMeterLED::TBasicAudioLevelMeterLED(QWidget* parent, const QColor& color) : QFrame(parent) {
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
    setGeometry(1, 1, 64, 338);

    Box3L = NumberBox(this, 1, 324);
    Box3R = NumberBox(this, 32, 324);
    Box2L = NumberBox(this, 1, 16);
    Box2R = NumberBox(this, 32, 16);
    Box1L = NumberBox(this, 1, 2);
    Box1R = NumberBox(this, 32, 2);

    MeterL = Column(this, 14);
    MeterR = Column(this, 34);
    LastL = -963;
    LastR = -963;
}
