/*
 * Provides the input strip's texts and binds its pair list to the stream's input channel count and
 * its active stereo input field.
 */
#include "gui/GUIaudioInputPanel.h"

#include "device/BasicPortAudioIOobject.h"

TAudioInputGUI::TAudioInputGUI(QWidget* parent) : TChannelPairGUI(parent, "select input", "In ") {}

std::int32_t TAudioInputGUI::ChannelCount(const TStreamFormat& stream) const { return stream.PA_NumInputChannels; }

void TAudioInputGUI::SetActivePair(TStreamFormat& stream, std::uint8_t pair) const { stream.PA_ActiveStereoInput = pair; }
