// A fixed ring of N slots with one producer and one consumer, neither of which
// ever waits: the producer fills the slot BeginWrite gives and publishes it with
// CommitWrite; the consumer reads the slot BeginRead gives and frees it with EndRead.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

template <class T, std::size_t N>
class TSpscRing {
    static_assert(N >= 2 && (N & (N - 1)) == 0, "a power of two");

public:
    // Producer: the slot to fill, or null when the ring is full.
    T* BeginWrite() {
        const std::size_t w = FWrite.load(std::memory_order_relaxed);
        if (w - FRead.load(std::memory_order_acquire) == N) return nullptr;
        return &FSlots[w & (N - 1)];
    }
    void CommitWrite() { FWrite.store(FWrite.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    // Consumer: the oldest published slot, or null when the ring is empty.
    const T* BeginRead() {
        const std::size_t r = FRead.load(std::memory_order_relaxed);
        if (r == FWrite.load(std::memory_order_acquire)) return nullptr;
        return &FSlots[r & (N - 1)];
    }
    void EndRead() { FRead.store(FRead.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    // Consumer: drops everything published so far.
    void Clear() { FRead.store(FWrite.load(std::memory_order_acquire), std::memory_order_release); }

private:
    std::array<T, N> FSlots{};
    alignas(64) std::atomic<std::size_t> FWrite{0};
    alignas(64) std::atomic<std::size_t> FRead{0};
};
