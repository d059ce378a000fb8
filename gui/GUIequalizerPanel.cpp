/*
 * Builds the filter panel's controls at fixed positions on a grey frame and passes each check-box
 * or slider change on to the filter object, but only while one is set. The sliders hold tenths of
 * a decibel, which Gain turns into decibels before each equaliser setter. The EQ check box both
 * enables the three gain sliders and shows or hides them with their labels, while construction
 * only shows or hides them.
 */
#include "gui/GUIequalizerPanel.h"

#include "engine/DSPaudiomixerclass.h"

#include <QCheckBox>
#include <QLabel>
#include <QSlider>

namespace {

// The font is set before resizing because the size hint depends on it, so the control fits its
// caption at that point size.
template <class Control>
Control* Sized(Control* control, int pointSize, int left, int top) {
    QFont font = control->font();
    font.setPointSize(pointSize);
    control->setFont(font);
    control->move(left, top);
    control->resize(control->sizeHint());
    return control;
}

QCheckBox* Check(QWidget* parent, const QString& caption, const QString& hint, int top) {
    auto* box = Sized(new QCheckBox(caption, parent), 10, 12, top);
    box->setToolTip(hint);
    return box;
}

QSlider* Slider(QWidget* parent, int top) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    // Tenths of a decibel: -150 to 150 is -15 to +15 dB, starting flat.
    slider->setRange(-150, 150);
    slider->setValue(0);
    slider->setGeometry(190, top, 340, 22);
    return slider;
}

// Slider positions are tenths of a decibel.
double Gain(const QSlider* slider) { return slider->value() / 10.0; }

}  // namespace

TEqualizerPanel::TEqualizerPanel(QWidget* parent) : QFrame(parent) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(120, 120, 120));
    setPalette(p);

    EQCheck = Check(this, "3 Band EQ", "3 Band EQ Filter", 7);
    LowCutCheck = Check(this, "LowCut", "Low Cut Filter", 29);
    LowBoostCheck = Check(this, "LowShelf (Boost)", "LowShelf (Boost) Filter", 51);
    HighLabel = Sized(new QLabel("High", this), 10, 160, 8);
    MidLabel = Sized(new QLabel("Mid", this), 10, 160, 30);
    LowLabel = Sized(new QLabel("Low", this), 10, 160, 52);
    HighSlider = Slider(this, 6);
    MidSlider = Slider(this, 28);
    LowSlider = Slider(this, 50);

    // Each label becomes its slider's buddy, so focusing the label moves focus to the slider, and
    // the slider's accessible name comes from the label's text, e.g. "High band gain".
    setAccessibleName("Equaliser");
    const struct {
        QLabel* Label;
        QSlider* Slider;
        const char* Band;
    } bands[] = {{HighLabel, HighSlider, "high"}, {MidLabel, MidSlider, "mid"}, {LowLabel, LowSlider, "low"}};
    for (const auto& b : bands) {
        b.Label->setBuddy(b.Slider);
        b.Slider->setAccessibleName(b.Label->text() + " band gain");
        b.Slider->setAccessibleDescription(QString("Gain of the %1 band in tenths of a dB, -15 to +15 dB").arg(b.Band));
    }

    // Connected only after the sliders got their starting value, so setValue(0) in Slider sends
    // nothing to the filter.
    connect(EQCheck, &QCheckBox::toggled, this, [this] { EQCheckChange(); });
    connect(LowCutCheck, &QCheckBox::toggled, this, [this] { LowCutCheckChange(); });
    connect(LowBoostCheck, &QCheckBox::toggled, this, [this] { LowBoostCheckChange(); });
    connect(HighSlider, &QSlider::valueChanged, this, [this] { HighSliderChange(); });
    connect(MidSlider, &QSlider::valueChanged, this, [this] { MidSliderChange(); });
    connect(LowSlider, &QSlider::valueChanged, this, [this] { LowSliderChange(); });

    // A new QCheckBox starts unchecked, so the sliders and labels start hidden.
    ShowEQControls(EQCheck->isChecked());
}

void TEqualizerPanel::EQCheckChange() {
    const bool c = EQCheck->isChecked();
    // The sliders' enabled and visible state follow the box even with no filter set.
    if (Filter) Filter->SetEQEnabled(c);
    LowSlider->setEnabled(c);
    MidSlider->setEnabled(c);
    HighSlider->setEnabled(c);
    ShowEQControls(c);
}

void TEqualizerPanel::LowCutCheckChange() {
    if (Filter) Filter->SetLowCutEnabled(LowCutCheck->isChecked());
}

void TEqualizerPanel::LowBoostCheckChange() {
    if (Filter) Filter->SetLowBoostEnabled(LowBoostCheck->isChecked());
}

void TEqualizerPanel::HighSliderChange() {
    // A slider at 35 sends 3.5 dB; at -150 it sends -15 dB.
    if (Filter) Filter->SetEQHigh(Gain(HighSlider));
}

void TEqualizerPanel::MidSliderChange() {
    if (Filter) Filter->SetEQMid(Gain(MidSlider));
}

void TEqualizerPanel::LowSliderChange() {
    if (Filter) Filter->SetEQLow(Gain(LowSlider));
}

void TEqualizerPanel::ShowEQControls(bool flag) {
    LowSlider->setVisible(flag);
    MidSlider->setVisible(flag);
    HighSlider->setVisible(flag);
    LowLabel->setVisible(flag);
    MidLabel->setVisible(flag);
    HighLabel->setVisible(flag);
}
