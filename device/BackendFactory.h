// The backends by kind: made, and asked whether their server answers.
#pragma once

#include "device/AudioBackend.h"

#include <memory>

// Creates a backend of the given kind (none connects before it is used).
std::unique_ptr<TAudioBackend> CreateAudioBackend(TBackendKind kind);

// Whether a server of that kind answers now: a quick connection attempt, no
// device probed (PortAudio: always true).
bool BackendServerAnswers(TBackendKind kind);
// The same at the program's start, before its stream opens: what was opened to ask is
// kept for the stream (JACK's client).
bool BackendServerAnswersForStream(TBackendKind kind);
