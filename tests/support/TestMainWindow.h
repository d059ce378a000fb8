// The main window with an engine of its own, built as the program's main builds
// them: the engine first, its stream opened by the window's first show.
#pragma once

#include "app/MainUnit.h"
#include "engine/MainSoundEngineObject.h"

#include <memory>

struct TOwnEngine {
    std::unique_ptr<TBasicAudioEngine> OwnEngine =
        std::make_unique<TBasicAudioEngine>(TBasicAudioEngine::TStreamStart::Later);
};

// The engine outlives the window: it is built before it and goes after it.
class TTestMainWindow : private TOwnEngine, public TfrmMain {
public:
    explicit TTestMainWindow(const QStringList& parameters = {}) : TfrmMain(*OwnEngine, parameters) {}
};
