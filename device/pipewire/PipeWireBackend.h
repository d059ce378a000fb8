// The PipeWire backend: a playback stream node "Wavory" (role Music, stereo FL FR)
// and, with an input, a capture stream beside it, on a thread loop of their own.
// The session manager links them: with the default output chosen the stream
// follows the desktop's default; any node's output (a source, another program,
// the monitor of a sink) can be the input. The registry is watched in the
// background for the endpoint list; when the server goes away the backend says so
// once and connects again by itself as soon as the server is back.
#pragma once

#include "device/AudioBackend.h"

#include <memory>

class TPipeWireBackend : public TAudioBackend {
public:
    TPipeWireBackend();
    ~TPipeWireBackend() override;

    TBackendKind Kind() const override { return TBackendKind::PipeWire; }
    int Open(const TBackendConfig& config, TAudioStreamProcessor* processor) override;
    int Start() override;
    int Stop() override;
    void Close() override;
    bool IsOpen() const override;
    bool IsRunning() const override;
    void WatchEndpoints() override;

    // The nodes our playback stream is linked to now (names, comma-separated).
    std::string LinkedOutput() const override;
    // The same for the nodes our capture stream takes its input from.
    std::string LinkedInput() const;

    // How often, while the server is away, a connection is tried.
    static constexpr int RetryMs = 200;

    // A quick connection attempt to the server of this environment.
    static bool ServerAnswers();

    struct TImpl;

private:
    // Until no real-time cycle runs the processor (one may have begun before a stop).
    void WaitForCycleEnd() const;
    std::unique_ptr<TImpl> FImpl;
};
