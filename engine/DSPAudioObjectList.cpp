/*
 * Add takes ownership, appends the object at the end and always returns 0.
 */
#include "engine/DSPAudioObjectList.h"

int TDSPAudioObjectList::Add(std::unique_ptr<TCustomAudioObject> object) {
    Items.push_back(std::move(object));
    return 0;
}
