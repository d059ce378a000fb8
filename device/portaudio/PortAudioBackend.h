// The PortAudio backend: today's stream object (host interfaces, devices, the rate
// fallback, rest and wake) behind the backend interface. PortAudio probes every
// device when it starts, so the endpoint list is there once the first Open has
// returned. A stream that stops delivering blocks (its device or sound server
// went away) is found by a watchdog, let go of off the caller's thread, and
// reported once.
#pragma once

#include "device/AudioBackend.h"

#include <memory>

class TPortaudioIO;

class TPortAudioBackend : public TAudioBackend {
public:
    TPortAudioBackend();
    ~TPortAudioBackend() override;

    TBackendKind Kind() const override { return TBackendKind::PortAudio; }
    int Open(const TBackendConfig& config, TAudioStreamProcessor* processor) override;
    int Start() override;
    int Stop() override;
    void Close() override;
    bool IsOpen() const override;
    bool IsRunning() const override;
    void WatchEndpoints() override;
    std::string LinkedOutput() const override;

    // The stream object (null before the first Open): for what only PortAudio has.
    TPortaudioIO* StreamObject() const;

    // How often the watchdog looks at a running stream.
    static constexpr int WatchMs = 250;

    struct TImpl;

private:
    std::unique_ptr<TImpl> FImpl;
};
