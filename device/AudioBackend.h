// A device backend: one way of reaching the sound system (PortAudio, PipeWire,
// JACK) behind one interface. It opens a duplex or output-only stream of 32-bit
// float stereo and runs the processing pass on its own real-time thread in blocks
// of 512 frames, whatever block size the server itself works in; it lists the
// places sound can go to or come from, read from the server in the background,
// and reports what happens to them and to the server.
//
// Threads: Open, Start, Stop, Close and Connections may wait on the server (tens
// of milliseconds; PortAudio's first open much longer): call them from one thread
// at a time, best not the GUI thread. Endpoints, TakeEvents and the statistics
// never block on the server and may be called from any thread. Events are posted
// to EventHandle (UM_AUDIOBACKEND) from the backend's own threads; nothing of the
// backend calls Qt.
#pragma once

#include "device/AudioStream.h"
#include "platform/WindowMessages.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum class TBackendKind : std::uint8_t { PortAudio, PipeWire, Jack };

// "PortAudio", "PipeWire", "JACK".
const char* BackendName(TBackendKind kind);

// A place sound can go to (a sink, a playback port) or come from (a source, the
// monitor of a sink, another application's output, a capture port).
struct TAudioEndpoint {
    // What a configuration names: PipeWire's node name (a sink's monitor: the sink's
    // name and ".monitor"), JACK's client name, PortAudio's device name.
    std::string Id;
    std::string Description;
    // PortAudio: the host interface the device belongs to; empty elsewhere.
    std::string Host;
    int InputChannels = 0;   // channels it delivers to our input
    int OutputChannels = 0;  // channels it takes from our output
    bool Default = false;    // the server's default for its direction
    bool Application = false;  // another program's stream, not a device
    bool operator==(const TAudioEndpoint&) const = default;
};

// Endpoint names with a meaning of their own.
// The default output, or input: followed when the desktop's default changes.
inline constexpr const char* kDefaultEndpoint = "";
// The monitor of whatever the default output is (PipeWire).
inline constexpr const char* kDefaultMonitor = "@DEFAULT_MONITOR@";

struct TBackendConfig {
    std::string Output = kDefaultEndpoint;
    std::string Input = kDefaultEndpoint;
    bool WithInput = false;
    // PortAudio: the host interface ("" its default).
    std::string Host;
    // 0: the server's own rate. JACK always runs at the server's rate.
    std::uint32_t SampleRate = 0;
    // The block size asked of the server (PipeWire's node latency), 0 for its own.
    std::uint32_t LatencyFrames = 0;
    // JACK: without remembered connections, connect to the chosen (or the physical)
    // ports; with them, restore those.
    bool AutoConnect = true;
    std::string Connections;
};

enum class TBackendEventKind : std::uint8_t {
    DeviceAdded,     // Endpoint appeared
    DeviceRemoved,   // Endpoint went away
    DefaultChanged,  // the server's default output (or input) is now Endpoint
    ServerLost,      // the server went away; the backend waits for it and reconnects
    ServerBack,      // reconnected: the stream is as it was (running if it ran)
    StreamLost,      // the stream stopped delivering blocks and was closed (PortAudio)
};

struct TBackendEvent {
    TBackendEventKind Kind;
    std::string Endpoint;
    bool operator==(const TBackendEvent&) const = default;
};

const char* BackendEventName(TBackendEventKind kind);

// What the real-time side counts; read from any thread.
struct TBackendStats {
    std::atomic<std::uint64_t> Cycles{0};  // server cycles
    std::atomic<std::uint64_t> Blocks{0};  // 512-frame passes of the processor
    std::atomic<std::uint32_t> CycleFrames{0};  // the server's block size, last seen
    std::atomic<double> CpuLoad{0.0};  // time in the callback per cycle time, smoothed
    std::atomic<std::uint64_t> InputShortfalls{0};  // cycles whose input came short (filled with silence)
    void Reset();
};

// Called at the start (true) and end (false) of each real-time cycle of every
// backend, on its real-time thread: lets tests watch what the cycle does.
using TRealtimeCycleHook = void (*)(bool entering);
void SetRealtimeCycleHook(TRealtimeCycleHook hook);

// One real-time cycle of a backend, as a scope on its real-time thread: calls the
// hook and counts the cycle and the time it took against the cycle's length.
class TRealtimeCycle {
public:
    // stats: null for a cycle that is not counted (a capture beside the playback).
    TRealtimeCycle(TBackendStats* stats, std::uint32_t rate, std::uint32_t frames = 0);
    ~TRealtimeCycle();
    // The cycle's length, once known.
    void SetFrames(std::uint32_t frames);
    TRealtimeCycle(const TRealtimeCycle&) = delete;
    TRealtimeCycle& operator=(const TRealtimeCycle&) = delete;

private:
    TBackendStats* FStats;
    TRealtimeCycleHook FHook;
    std::uint32_t FRate;
    std::int64_t FStartNs;
    std::int64_t FLengthNs = 0;
};

class TAudioBackend {
public:
    virtual ~TAudioBackend() = default;
    TAudioBackend(const TAudioBackend&) = delete;
    TAudioBackend& operator=(const TAudioBackend&) = delete;

    virtual TBackendKind Kind() const = 0;

    // Connects to the server (if not yet) and opens the stream, not yet processing.
    // 0, or a negative error with LastError() saying why. An open backend reopens.
    virtual int Open(const TBackendConfig& config, TAudioStreamProcessor* processor) = 0;
    // The processor runs from the next cycle on (Start) or no more (Stop); the
    // stream keeps its place in the graph in between.
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual bool IsRunning() const = 0;

    // Starts watching the server's endpoints without opening a stream (Open does it
    // too). Returns at once; the list fills in the background.
    virtual void WatchEndpoints() = 0;
    // The endpoints seen so far, and whether the server's list has been read whole.
    std::vector<TAudioEndpoint> Endpoints() const;
    bool EndpointsKnown() const { return FEndpointsKnown.load(); }

    // The connections of our ports as a value to store in the settings and give back
    // in TBackendConfig::Connections (JACK; empty elsewhere).
    virtual std::string Connections() const { return {}; }
    // Where the output goes now, as the server sees it (the sinks or clients it is
    // linked to, comma-separated; PortAudio: the device): for the status and the log.
    virtual std::string LinkedOutput() const = 0;

    // The stream's channels and rate: valid after a successful Open, at the same
    // address for the backend's whole life.
    TStreamFormat& Format() { return FFormat; }
    const TStreamFormat& Format() const { return FFormat; }
    // The rate of the latest open, known (and in Format) before the open waits on the
    // server for its ports or nodes; 0 before any. What plays can be made ready at that
    // rate meanwhile.
    std::uint32_t OpenRate() const { return FOpenRate.load(std::memory_order_acquire); }
    TBackendStats& Stats() { return FStats; }
    const TBackendStats& Stats() const { return FStats; }
    // What went wrong last (empty after a success).
    std::string LastError() const;
    // Whether the server is reachable now (false between ServerLost and ServerBack).
    bool ServerUp() const { return FServerUp.load(); }

    // Where UM_AUDIOBACKEND is posted when an event is queued (0: nowhere).
    void SetEventHandle(TWindowHandle handle) { FEventHandle.store(handle); }
    // The events queued since the last call, oldest first.
    std::vector<TBackendEvent> TakeEvents();

protected:
    TAudioBackend() = default;
    // Any thread but the real-time one.
    void Report(TBackendEventKind kind, const std::string& endpoint = {});
    void SetLastError(const std::string& text);
    // Open: the rate is in Format now.
    void SetOpenRate(std::uint32_t rate) { FOpenRate.store(rate, std::memory_order_release); }
    // Replaces the endpoint list; reports what appeared and went (when `report`).
    void SetEndpoints(std::vector<TAudioEndpoint> endpoints, bool report);
    void SetEndpointsKnown(bool known) { FEndpointsKnown.store(known); }
    void SetServerUp(bool up) { FServerUp.store(up); }

private:
    TStreamFormat FFormat;
    TBackendStats FStats;
    mutable std::mutex FMutex;
    std::vector<TAudioEndpoint> FEndpoints;
    std::vector<TBackendEvent> FEvents;
    std::string FLastError;
    std::atomic<bool> FEndpointsKnown{false};
    std::atomic<std::uint32_t> FOpenRate{0};
    std::atomic<bool> FServerUp{false};
    std::atomic<TWindowHandle> FEventHandle{0};
};
