/*
 * Holds the part of the audio backends that does not depend on the sound library: name lookups,
 * the real-time cycle scope and the shared endpoint list, error text and event queue. The mutex
 * guards the list, the error text and the queue. Backends pass each list they read to
 * SetEndpoints, which compares it with the stored list and then calls Report once per change,
 * outside the lock. Report queues the event and posts UM_AUDIOBACKEND, and the receiver drains the
 * queue with TakeEvents.
 */
#include "device/AudioBackend.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// One hook for the whole process, shared by every backend; each cycle reads it once, so a new hook
// takes effect from the next cycle.
std::atomic<TRealtimeCycleHook> cycleHook{nullptr};

}  // namespace

const char* BackendName(TBackendKind kind) {
    switch (kind) {
        case TBackendKind::PortAudio: return "PortAudio";
        case TBackendKind::PipeWire: return "PipeWire";
        case TBackendKind::Jack: return "JACK";
    }
    return "";
}

const char* BackendEventName(TBackendEventKind kind) {
    switch (kind) {
        case TBackendEventKind::DeviceAdded: return "device added";
        case TBackendEventKind::DeviceRemoved: return "device removed";
        case TBackendEventKind::DefaultChanged: return "default changed";
        case TBackendEventKind::ServerLost: return "server lost";
        case TBackendEventKind::ServerBack: return "server back";
        case TBackendEventKind::StreamLost: return "stream lost";
    }
    return "";
}

void TBackendStats::Reset() {
    Cycles = 0;
    Blocks = 0;
    CycleFrames = 0;
    CpuLoad = 0.0;
    InputShortfalls = 0;
}

void SetRealtimeCycleHook(TRealtimeCycleHook hook) { cycleHook.store(hook); }

namespace {

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The hook is loaded once and kept in FHook, so each entering call is matched by a leaving call in
// the destructor even if the hook is replaced meanwhile.
TRealtimeCycle::TRealtimeCycle(TBackendStats* stats, std::uint32_t rate, std::uint32_t frames)
    : FStats(stats), FHook(cycleHook.load(std::memory_order_relaxed)), FRate(rate), FStartNs(NowNs()) {
    if (FHook) FHook(true);
    if (frames) SetFrames(frames);
}

void TRealtimeCycle::SetFrames(std::uint32_t frames) {
    // The frame count is widened to 64 bits before the multiply. For example, 512 frames at 48000
    // Hz give 10666666 ns. A zero rate leaves the length 0, which turns off the load measurement
    // in the destructor.
    FLengthNs = FRate ? static_cast<std::int64_t>(frames) * 1'000'000'000 / FRate : 0;
    if (FStats) FStats->CycleFrames.store(frames, std::memory_order_relaxed);
}

TRealtimeCycle::~TRealtimeCycle() {
    if (FStats) {
        FStats->Cycles.fetch_add(1, std::memory_order_relaxed);
        if (FLengthNs > 0) {
            // A load of 1.0 means the callback took the whole cycle: 5 ms spent in a 10 ms cycle
            // gives 0.5.
            const double load = static_cast<double>(NowNs() - FStartNs) / static_cast<double>(FLengthNs);
            const double smoothed = FStats->CpuLoad.load(std::memory_order_relaxed);
            // Exponential smoothing with weight 0.1: a smoothed 0.5 and a cycle load of 1.0 give
            // 0.55.
            FStats->CpuLoad.store(smoothed + 0.1 * (load - smoothed), std::memory_order_relaxed);
        }
    }
    if (FHook) FHook(false);
}

std::vector<TAudioEndpoint> TAudioBackend::Endpoints() const {
    std::lock_guard lock(FMutex);
    return FEndpoints;
}

std::string TAudioBackend::LastError() const {
    std::lock_guard lock(FMutex);
    return FLastError;
}

std::vector<TBackendEvent> TAudioBackend::TakeEvents() {
    std::lock_guard lock(FMutex);
    // Swapping in an empty vector hands each event out exactly once.
    return std::exchange(FEvents, {});
}

void TAudioBackend::Report(TBackendEventKind kind, const std::string& endpoint) {
    {
        std::lock_guard lock(FMutex);
        FEvents.push_back({kind, endpoint});
    }
    // Posted after the lock is released; the message carries only the kind, and the endpoint is
    // read later through TakeEvents.
    PostWindowMessage(FEventHandle.load(), UM_AUDIOBACKEND, static_cast<std::intptr_t>(kind), 0);
}

void TAudioBackend::SetLastError(const std::string& text) {
    std::lock_guard lock(FMutex);
    FLastError = text;
}

void TAudioBackend::SetEndpoints(std::vector<TAudioEndpoint> endpoints, bool report) {
    std::vector<std::string> added, removed;
    std::string newDefault;
    {
        std::lock_guard lock(FMutex);
        const auto has = [](const std::vector<TAudioEndpoint>& list, const std::string& id) {
            return std::any_of(list.begin(), list.end(), [&](const TAudioEndpoint& e) { return e.Id == id; });
        };
        const auto defaultOutput = [](const std::vector<TAudioEndpoint>& list) {
            for (const auto& e : list)
                if (e.Default && e.OutputChannels > 0) return e.Id;
            return std::string();
        };
        // An id counts as added only if the stored list lacks it, and only once even if the new
        // list repeats it; removals are found the same way in reverse.
        for (const auto& e : endpoints)
            if (!has(FEndpoints, e.Id) && std::find(added.begin(), added.end(), e.Id) == added.end())
                added.push_back(e.Id);
        for (const auto& e : FEndpoints)
            if (!has(endpoints, e.Id) && std::find(removed.begin(), removed.end(), e.Id) == removed.end())
                removed.push_back(e.Id);
        const std::string before = defaultOutput(FEndpoints);
        newDefault = defaultOutput(endpoints);
        // An unchanged default is cleared so that nothing is reported. A new list with no default
        // output also leaves this empty, so losing the default raises no event.
        if (newDefault == before) newDefault.clear();
        FEndpoints = std::move(endpoints);
    }
    if (!report) return;
    // Report locks FMutex itself, which is why these calls run only after the scope above has
    // ended.
    for (const auto& id : removed) Report(TBackendEventKind::DeviceRemoved, id);
    for (const auto& id : added) Report(TBackendEventKind::DeviceAdded, id);
    if (!newDefault.empty()) Report(TBackendEventKind::DefaultChanged, newDefault);
}
