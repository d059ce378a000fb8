/*
 * Implements the output strip's fader, which shows and sets the output object's volume in tenths
 * of a dB, and maps its channel pair list to the stream's output fields.
 */
#include "gui/GUIaudioOutputPanel.h"

#include "device/BasicPortAudioIOobject.h"
#include "engine/DSPaudioStereoOutput.h"

#include <QLocale>
#include <QSignalBlocker>
#include <QSlider>

#include <cmath>

TAudioOutputGUI::TAudioOutputGUI(QWidget* parent) : TChannelPairGUI(parent, "select output", "Out ") {
    // Beside the LED columns, its travel matching theirs: a channel strip's fader.
    VolumeSlider = new QSlider(Qt::Vertical, this);
    VolumeSlider->setGeometry(50, 42, 15, 269);
    VolumeSlider->setRange(kFaderMin, kFaderMax);
    VolumeSlider->setSingleStep(5);
    VolumeSlider->setPageStep(60);
    VolumeSlider->setValue(kFaderMax);
    VolumeSlider->setAccessibleName("Volume");
    VolumeSlider->setToolTip("Volume " + VolumeText(0));
    // The fader overlaps the LED panel the base class created earlier, so it is raised above it.
    VolumeSlider->raise();
    // Every position goes through SetVolumeDB, which also updates the output object and the
    // tooltip.
    connect(VolumeSlider, &QSlider::valueChanged, this, [this](int position) { SetVolumeDB(DBOfFader(position)); });
}

int TAudioOutputGUI::FaderOfDB(double dB) {
    // The negated test also catches NaN. Anything at or below -60 dB lands on the bottom position.
    if (!(dB > kFaderMin / 10.0)) return kFaderMin;  // -infinity and everything down to the bottom
    // For example, -6.04 dB rounds to -60, and +3 dB is held to 0.
    return static_cast<int>(std::lround(std::min(dB, 0.0) * 10));
}

double TAudioOutputGUI::DBOfFader(int position) {
    // For example, -600 gives silence and -60 gives -6.0.
    return position <= kFaderMin ? TDSPAudioStereoOutput::kSilenceDB : std::min(position, kFaderMax) / 10.0;
}

QString TAudioOutputGUI::VolumeText(double dB) {
    if (std::isinf(dB)) return "-\u221e dB";
    return QLocale().toString(dB, 'f', 1) + " dB";
}

void TAudioOutputGUI::SetVolumeDB(double dB) {
    if (std::isnan(dB)) return;
    // Below the fader's bottom is silence, as the fader shows it.
    dB = dB <= kFaderMin / 10.0 ? TDSPAudioStereoOutput::kSilenceDB : std::min(dB, 0.0);
    // With no stereo output object attached, only the fader changes.
    if (auto* output = dynamic_cast<TDSPAudioStereoOutput*>(relatedDSPobject)) output->SetVolumeDB(dB);
    {
        // Blocked, so moving the fader here does not call SetVolumeDB again.
        const QSignalBlocker block(VolumeSlider);
        VolumeSlider->setValue(FaderOfDB(dB));
    }
    VolumeSlider->setToolTip("Volume " + VolumeText(dB));
    // The signal fires only on a real change, after the clamping above.
    if (dB == FVolumeDB) return;
    FVolumeDB = dB;
    emit VolumeChanged(dB);
}

std::int32_t TAudioOutputGUI::ChannelCount(const TStreamFormat& stream) const { return stream.PA_NumOutputChannels; }

void TAudioOutputGUI::SetActivePair(TStreamFormat& stream, std::uint8_t pair) const {
    stream.PA_ActiveStereoOutput = pair;
}
