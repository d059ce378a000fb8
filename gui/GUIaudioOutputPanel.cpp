#include "gui/GUIaudioOutputPanel.h"

#include "device/BasicPortAudioIOobject.h"

TAudioOutputGUI::TAudioOutputGUI(QWidget* parent) : TChannelPairGUI(parent, "select output", "Out ") {}

std::int32_t TAudioOutputGUI::ChannelCount(const TStreamFormat& stream) const { return stream.PA_NumOutputChannels; }

void TAudioOutputGUI::SetActivePair(TStreamFormat& stream, std::uint8_t pair) const {
    stream.PA_ActiveStereoOutput = pair;
}
