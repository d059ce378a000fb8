// The stereo output's strip: picks the output channel pair that receives the mix.
#pragma once

#include "gui/GUIaudioBasicPanel.h"

class TAudioOutputGUI : public TChannelPairGUI {
    Q_OBJECT
public:
    explicit TAudioOutputGUI(QWidget* parent = nullptr);

protected:
    std::int32_t ChannelCount(const TStreamFormat& stream) const override;
    void SetActivePair(TStreamFormat& stream, std::uint8_t pair) const override;
};
