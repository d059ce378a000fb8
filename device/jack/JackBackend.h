// The JACK backend: a client "wavory" with the ports out_1, out_2 (and in_1, in_2
// with an input) at the server's rate and block size. Without remembered
// connections it connects to the chosen (or the physical) ports when auto-connect
// is on; the connections it has can be read as a value to store and given back.
// The ports and clients of the graph are watched for the endpoint list; when the
// server goes away the backend says so once, and when the server is back it
// connects again with the same ports and connections.
#pragma once

#include "device/AudioBackend.h"

#include <memory>
#include <string>

class TJackBackend : public TAudioBackend {
public:
    explicit TJackBackend(std::string clientName = "wavory");
    ~TJackBackend() override;

    TBackendKind Kind() const override { return TBackendKind::Jack; }
    int Open(const TBackendConfig& config, TAudioStreamProcessor* processor) override;
    int Start() override;
    int Stop() override;
    void Close() override;
    bool IsOpen() const override;
    bool IsRunning() const override;
    void WatchEndpoints() override;
    // Lines of "<our port>\t<other port>", e.g. "out_1\tsystem:playback_1".
    std::string Connections() const override;

    // The clients our output ports are connected to now (comma-separated).
    std::string LinkedOutput() const override;
    // The client name the server gave us ("wavory", or "wavory-01" beside another).
    std::string ClientName() const;

    // How often, while the server is away, a connection is tried.
    static constexpr int RetryMs = 200;

    static bool ServerAnswers();
    // The same question at the program's start, when a stream on JACK follows: the
    // client opened to ask is kept, under the name given, and the first backend of that
    // name takes it instead of opening its own (an open costs some 20 ms, a close 15).
    static bool ServerAnswersKeepingClient(const std::string& clientName = "wavory");

    struct TImpl;

private:
    std::unique_ptr<TImpl> FImpl;
};
