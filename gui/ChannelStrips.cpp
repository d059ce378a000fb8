/*
 * Creates the GUI strip for each audio object of a mixer and links object and strip to each other.
 * CreateChannelStrips walks the mixer's objects in order and asks CreateChannelStrip for each one.
 * On success it stores the strip and its handle on the object, and ForgetChannelStrips clears
 * those links again. The object's type picks the widget class, caption, initial mute and fixed
 * column, while the filter's equaliser goes on the main window.
 */
#include "gui/ChannelStrips.h"

#include "engine/MainSoundEngineObject.h"
#include "gui/GUIaudioBasicPanel.h"
#include "gui/GUIaudioInputPanel.h"
#include "gui/GUIaudioOutputPanel.h"
#include "gui/GUIaudioPlayerPanel.h"
#include "gui/GUIequalizerPanel.h"

namespace {

// Shared setup for the column strips: a fixed height of 406 at the given column, bound to its
// object and engine, and shown at once.
template <class Strip>
Strip* MakeStrip(TCustomAudioObject& object, TBasicAudioEngine* engine, QWidget* parent, const char* caption,
                 bool muted, int left, int width) {
    auto* strip = new Strip(parent);
    strip->SetTextTitleText(caption);
    strip->SetMuteActive(muted);
    strip->setGeometry(left, 0, width, 406);
    // Bound once its buttons show the object's state.
    strip->relatedDSPobject = &object;
    strip->Engine = engine;
    strip->show();
    return strip;
}

}  // namespace

// The columns follow one another: player x 66 to 197, input 198 to 263, generator 264 to 329,
// output 330 to 395.
TAudioObjectStrip* CreateChannelStrip(TCustomAudioObject& object, TBasicAudioEngine* engine, QWidget* stripParent,
                                      QWidget* mainWindow) {
    // Without its parent a strip would become a window of its own.
    switch (object.ObjectType) {
        case otFilePlayer: {
            if (!stripParent) return nullptr;
            auto* strip = MakeStrip<TAudioPlayerPanel>(object, engine, stripParent, "Player", false, 66, 132);
            // Only the player observes the engine, and only when one is given.
            if (engine) strip->Observe(*engine);
            return strip;
        }
        case otStereoInput:
            if (!stripParent) return nullptr;
            return MakeStrip<TAudioInputGUI>(object, engine, stripParent, "Input", true, 198, 66);
        case otWaveformGenerator:
            if (!stripParent) return nullptr;
            return MakeStrip<TBasicAudioLevelGUI>(object, engine, stripParent, "Generator", true, 264, 66);
        case otStereoOutput: {
            if (!stripParent) return nullptr;
            auto* strip = MakeStrip<TAudioOutputGUI>(object, engine, stripParent, "Output", false, 330, 66);
            strip->SetColor(QColor(120, 120, 120));
            return strip;
        }
        case otFilter: {
            if (!mainWindow) return nullptr;
            auto* panel = new TEqualizerPanel(mainWindow);
            // Null when the filter object is not a TAudioFilterST.
            panel->Filter = dynamic_cast<TAudioFilterST*>(&object);
            panel->setGeometry(0, 288, 538, 76);
            panel->show();
            return panel;
        }
        default:
            return nullptr;
    }
}

std::vector<TAudioObjectStrip*> CreateChannelStrips(TBasicAudioEngine& engine, QWidget* stripParent,
                                                    QWidget* mainWindow) {
    // An engine without a mixer gives an empty list.
    if (!engine.Mixer()) return {};
    return CreateChannelStrips(*engine.Mixer(), &engine, stripParent, mainWindow);
}

std::vector<TAudioObjectStrip*> CreateChannelStrips(TDSPAudioMixer& mixer, TBasicAudioEngine* engine,
                                                    QWidget* stripParent, QWidget* mainWindow) {
    std::vector<TAudioObjectStrip*> strips;
    for (int i = 0; i < mixer.AudioObjects.Count(); ++i) {
        TCustomAudioObject& object = *mixer.AudioObjects[i];
        TAudioObjectStrip* strip = CreateChannelStrip(object, engine, stripParent, mainWindow);
        // An object without a strip keeps whatever links it had before.
        if (strip) {
            object.GUIobject = strip;
            object.GUIhandle = strip->StripHandle();
        }
        // Null entries stay in the list so its indices match the mixer's object order.
        strips.push_back(strip);
    }
    return strips;
}

void ForgetChannelStrips(TBasicAudioEngine& engine) {
    TDSPAudioMixer* mixer = engine.Mixer();
    // The mixer check sits in the loop condition, so an engine without a mixer leaves the loop at
    // once.
    for (int i = 0; mixer && i < mixer->AudioObjects.Count(); ++i) {
        mixer->AudioObjects[i]->GUIobject = nullptr;
        mixer->AudioObjects[i]->GUIhandle = 0;
    }
}
