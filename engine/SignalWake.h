// A sleeping reader's alarm: the GUI thread arms it before its timers stop, and
// the audio thread posts one message at the first block that carries a signal.
#pragma once

#include "platform/WindowMessages.h"

#include <atomic>
#include <cstdint>

class TSignalWake {
public:
    // Any thread: one message `msg` to `handle` at the next Notice(true); replaces an armed one.
    void Arm(TWindowHandle handle, std::uint32_t msg) {
        FRequest.store((static_cast<std::uint64_t>(handle) << 32) | msg, std::memory_order_release);
    }
    void Disarm() { FRequest.store(0, std::memory_order_release); }
    bool Armed() const { return FRequest.load(std::memory_order_acquire) != 0; }

    // Audio thread, once per block: lock-free and allocation-free; posts at most once per Arm.
    void Notice(bool signal) {
        if (!signal || FRequest.load(std::memory_order_relaxed) == 0) return;
        const std::uint64_t request = FRequest.exchange(0, std::memory_order_acq_rel);
        if (request != 0)
            PostWindowMessage(static_cast<TWindowHandle>(request >> 32), static_cast<std::uint32_t>(request));
    }

private:
    std::atomic<std::uint64_t> FRequest{0};
};
