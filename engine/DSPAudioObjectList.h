#pragma once

#include "engine/DSPAudioObjects.h"

#include <memory>
#include <vector>

// The mixer's audio objects in insertion order (the order of the signal flow); owns them.
class TDSPAudioObjectList {
public:
    int Add(std::unique_ptr<TCustomAudioObject> object);
    int Count() const { return static_cast<int>(Items.size()); }
    TCustomAudioObject* operator[](int i) const { return Items[static_cast<std::size_t>(i)].get(); }

    std::vector<std::unique_ptr<TCustomAudioObject>> Items;
};
