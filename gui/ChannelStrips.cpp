#include "gui/ChannelStrips.h"

#include "gui/GUIaudioBasicPanel.h"
#include "gui/GUIaudioInputPanel.h"
#include "gui/GUIaudioOutputPanel.h"
#include "gui/GUIaudioPlayerPanel.h"
#include "gui/GUIequalizerPanel.h"

namespace {

template <class Strip>
Strip* MakeStrip(TCustomAudioObject& object, QWidget* parent, const char* caption, bool muted, int left, int width) {
    auto* strip = new Strip(parent);
    strip->SetTextTitleText(caption);
    strip->SetMuteActive(muted);
    strip->setGeometry(left, 0, width, 406);
    strip->relatedDSPobject = &object;
    strip->show();
    return strip;
}

}  // namespace

TAudioObjectStrip* CreateChannelStrip(TCustomAudioObject& object, int /*listIndex*/, QWidget* stripParent,
                                      QWidget* mainWindow) {
    // Without its parent a strip would become a window of its own.
    QWidget* parent = object.ObjectType == otFilter ? mainWindow : stripParent;
    if (!parent) return nullptr;
    switch (object.ObjectType) {
        case otFilePlayer:
            return MakeStrip<TAudioPlayerPanel>(object, stripParent, "Player", false, 66, 132);
        case otStereoInput:
            return MakeStrip<TAudioInputGUI>(object, stripParent, "Input", true, 198, 66);
        case otWaveformGenerator:
            return MakeStrip<TBasicAudioLevelGUI>(object, stripParent, "Generator", true, 264, 66);
        case otStereoOutput: {
            auto* strip = MakeStrip<TAudioOutputGUI>(object, stripParent, "Output", false, 330, 66);
            strip->SetColor(QColor(120, 120, 120));
            return strip;
        }
        case otFilter: {
            auto* panel = new TEqualizerPanel(mainWindow);
            panel->setGeometry(0, 288, 538, 76);
            panel->show();
            return panel;
        }
        default:
            return nullptr;
    }
}
