// The stereo output's strip: picks the output channel pair that receives the mix,
// and holds the volume fader of what the device plays.
#pragma once

#include "gui/GUIaudioBasicPanel.h"

class QSlider;

class TAudioOutputGUI : public TChannelPairGUI {
    Q_OBJECT
public:
    // The fader's range in tenths of a dB; its bottom is silence (-infinity).
    static constexpr int kFaderMin = -600;
    static constexpr int kFaderMax = 0;

    explicit TAudioOutputGUI(QWidget* parent = nullptr);

    // The volume in dB (-infinity for silence), as the output object plays it.
    double VolumeDB() const { return FVolumeDB; }
    // Sets the output object's volume and the fader; NaN changes nothing.
    void SetVolumeDB(double dB);

    // The fader position of a volume, and the volume of a position.
    static int FaderOfDB(double dB);
    static double DBOfFader(int position);
    // "-6.0 dB", "-∞ dB".
    static QString VolumeText(double dB);

    QSlider* VolumeSlider;

signals:
    // Whoever changed it: the fader, a key, the desktop's sound menu, the settings.
    void VolumeChanged(double dB);

protected:
    std::int32_t ChannelCount(const TStreamFormat& stream) const override;
    void SetActivePair(TStreamFormat& stream, std::uint8_t pair) const override;

private:
    double FVolumeDB = 0.0;
};
