// The stereo input's strip: picks the input channel pair that feeds the mixer.
#pragma once

#include "gui/GUIaudioBasicPanel.h"

class TAudioInputGUI : public TChannelPairGUI {
    Q_OBJECT
public:
    explicit TAudioInputGUI(QWidget* parent = nullptr);

protected:
    std::int32_t ChannelCount(const TStreamFormat& stream) const override;
    void SetActivePair(TStreamFormat& stream, std::uint8_t pair) const override;
};
