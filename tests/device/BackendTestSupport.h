// Shared by the backend tests: a processor that plays a tone and keeps what its
// input gave, and waiting for a backend's events.
#pragma once

#include "device/AudioBackend.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Plays `Left` Hz on the left channel and `Right` Hz on the right at `Amplitude`,
// phase-continuous across blocks, and keeps the first channel of its input (up to
// the capacity given) for the test to look at. Declare it before the backend that calls
// it: the server's thread calls it until that backend is closed or gone.
class TToneProcessor : public TAudioStreamProcessor {
public:
    TToneProcessor(double rate, double left, double right, double amplitude, std::size_t inputCapacity = 0)
        : Rate(rate), Left(left), Right(right), Amplitude(amplitude), FInput(inputCapacity) {}
    void ProcessAudio(const float* input, float* output) override {
        const std::size_t kept = FInputFrames.load(std::memory_order_relaxed);
        for (int f = 0; f < 512; ++f, ++FFrame) {
            const double t = static_cast<double>(FFrame) / Rate;
            output[2 * f] = static_cast<float>(Amplitude * std::sin(2 * M_PI * Left * t));
            output[2 * f + 1] = static_cast<float>(Amplitude * std::sin(2 * M_PI * Right * t));
            if (kept + f < FInput.size()) FInput[kept + f] = input[2 * f];
        }
        FInputFrames.store(std::min(kept + 512, FInput.size()), std::memory_order_release);
        Blocks.fetch_add(1);
    }
    // The input kept so far, from `from` on.
    std::vector<double> Input(std::size_t from = 0) const {
        const std::size_t n = FInputFrames.load(std::memory_order_acquire);
        return from < n ? std::vector<double>(FInput.begin() + static_cast<std::ptrdiff_t>(from),
                                              FInput.begin() + static_cast<std::ptrdiff_t>(n))
                        : std::vector<double>();
    }
    std::size_t InputFrames() const { return FInputFrames.load(); }

    const double Rate, Left, Right, Amplitude;
    std::atomic<std::uint64_t> Blocks{0};

private:
    std::uint64_t FFrame = 0;
    std::vector<float> FInput;
    std::atomic<std::size_t> FInputFrames{0};
};

// Waits until `done` holds, at most `timeout`; true when it held.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Collects a backend's events as they come.
class TEventLog {
public:
    explicit TEventLog(TAudioBackend& backend) : FBackend(backend) {}
    // Waits for an event of that kind (for that endpoint, when given).
    bool WaitFor(TBackendEventKind kind, std::chrono::milliseconds timeout, const std::string& endpoint = {}) {
        return WaitUntil([&] { return Count(kind, endpoint) > 0; }, timeout);
    }
    int Count(TBackendEventKind kind, const std::string& endpoint = {}) {
        Take();
        int n = 0;
        for (const auto& e : Events) n += e.Kind == kind && (endpoint.empty() || e.Endpoint == endpoint);
        return n;
    }
    void Take() {
        for (auto& e : FBackend.TakeEvents()) Events.push_back(e);
    }
    std::vector<TBackendEvent> Events;

private:
    TAudioBackend& FBackend;
};

// Puts every real-time cycle of the backends under the real-time guard while it lives.
class TGuardedCycles {
public:
    TGuardedCycles() {
        ResetRealtimeViolations();
        SetRealtimeCycleHook(&Hook);
    }
    ~TGuardedCycles() { SetRealtimeCycleHook(nullptr); }

private:
    static void Hook(bool entering) {
        // Made on the thread's first cycle, outside any guard.
        thread_local std::optional<TRealtimeGuard> guard;
        if (entering)
            guard.emplace();
        else
            guard.reset();
    }
};

inline bool HasEndpoint(const std::vector<TAudioEndpoint>& list, const std::string& id) {
    for (const auto& e : list)
        if (e.Id == id) return true;
    return false;
}

inline const TAudioEndpoint* FindEndpoint(const std::vector<TAudioEndpoint>& list, const std::string& id) {
    for (const auto& e : list)
        if (e.Id == id) return &e;
    return nullptr;
}
