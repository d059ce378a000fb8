// Builds the strip of each of the mixer's audio objects, as the main window
// places them.
#pragma once

#include "engine/DSPAudioObjects.h"

#include <vector>

class QWidget;
class TBasicAudioEngine;
class TDSPAudioMixer;

// The strip for `object` (by its type): the player, input, generator and output
// strips on `stripParent` with their caption, mute state, place and colour, the
// equaliser panel for the filter on `mainWindow`; each bound to its object and to
// `engine`. Null for an object type without a strip, or when the parent it needs is null.
TAudioObjectStrip* CreateChannelStrip(TCustomAudioObject& object, TBasicAudioEngine* engine, QWidget* stripParent,
                                      QWidget* mainWindow);

// A strip for every audio object of the engine's mixer, each linked to its object
// (GUIobject, GUIhandle); the strips in list order (null where an object has none).
std::vector<TAudioObjectStrip*> CreateChannelStrips(TBasicAudioEngine& engine, QWidget* stripParent,
                                                    QWidget* mainWindow);
// The same for a mixer of its own (engine: the one it belongs to, or null).
std::vector<TAudioObjectStrip*> CreateChannelStrips(TDSPAudioMixer& mixer, TBasicAudioEngine* engine,
                                                    QWidget* stripParent, QWidget* mainWindow);
// Unlinks the objects from their strips (before the strips go).
void ForgetChannelStrips(TBasicAudioEngine& engine);
