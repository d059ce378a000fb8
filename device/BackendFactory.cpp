/*
 * Maps each backend kind to its concrete class and to that class's server probe; PortAudio has no
 * server to ask.
 */
#include "device/BackendFactory.h"

#include "device/jack/JackBackend.h"
#include "device/pipewire/PipeWireBackend.h"
#include "device/portaudio/PortAudioBackend.h"

std::unique_ptr<TAudioBackend> CreateAudioBackend(TBackendKind kind) {
    switch (kind) {
        case TBackendKind::PortAudio: return std::make_unique<TPortAudioBackend>();
        case TBackendKind::PipeWire: return std::make_unique<TPipeWireBackend>();
        case TBackendKind::Jack: return std::make_unique<TJackBackend>();
    }
    // Reached only for a value outside the enumerators.
    return nullptr;
}

bool BackendServerAnswers(TBackendKind kind) {
    switch (kind) {
        case TBackendKind::PortAudio: return true;
        case TBackendKind::PipeWire: return TPipeWireBackend::ServerAnswers();
        case TBackendKind::Jack: return TJackBackend::ServerAnswers();
    }
    return false;
}

bool BackendServerAnswersForStream(TBackendKind kind) {
    // Only JACK has a separate probe for this case; every other kind uses the plain check.
    if (kind == TBackendKind::Jack) return TJackBackend::ServerAnswersKeepingClient();
    return BackendServerAnswers(kind);
}
