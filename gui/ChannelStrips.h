// Builds the strip of each of the mixer's audio objects, as the main window's
// strip host needs it.
#pragma once

#include "engine/DSPAudioObjects.h"

class QWidget;

// The strip for `object` (by its type): the player, input, generator and output
// strips on `stripParent` with their caption, mute state, place and colour, the
// equaliser panel for the filter on `mainWindow`. Its relatedDSPobject is set;
// the caller stores the result as the object's GUIobject and its handle as GUIhandle.
// Null for an object type without a strip, or when the parent it needs is null.
TAudioObjectStrip* CreateChannelStrip(TCustomAudioObject& object, int listIndex, QWidget* stripParent,
                                      QWidget* mainWindow);
