// Binds the PortAudio stream to the processing pass: the callback runs whatever
// processor the engine has installed, or passes its input through when there is none.
#pragma once

#include "device/BasicPortAudioIOobject.h"

#include <atomic>

// The engine installs its mixer in `Processor` (a member of the base, which exists
// before the base's constructor starts the stream) and clears it before releasing
// it, then waits for CallbackBusy to clear.
class TPortaudioIO : public TBasicPortAudioIO {
public:
    explicit TPortaudioIO(PaStreamCallback* ACallback, bool inputWanted = true);
};

// True while a callback is inside its processing step.
extern std::atomic<bool> CallbackBusy;

int PortaudioCallback(const void* input, void* output, unsigned long frameCount,
                      const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags, void* userData);

// Waits until no callback is inside its processing step.
void WaitForCallbackIdle();
