// Decoded audio on its way from the track loader's thread (the one producer) to
// the file player inside the processing pass (the one consumer): a ring of stereo
// float frames at the stream's rate, and a small queue of markers that say where
// a new place begins (an opened file or a seek), where the next track of a play
// list follows without a gap, and where the stream ends.
//
// Every request of the transport starts a new epoch: the pass stops playing the
// old epoch's frames at once and drops them when the loader's Start marker of the
// requested epoch arrives. Nothing here allocates, locks or waits on the
// consumer's side; the producer waits on a semaphore that the consumer posts
// (lock-free) when it has freed the space the producer asked for.
#pragma once

#include "files/ReplayGainTags.h"
#include "platform/BlockSize.h"
#include "platform/WindowMessages.h"

#include <atomic>
#include <cstdint>
#include <memory>

#include <semaphore.h>

class TTrackFeed {
public:
    static constexpr std::uint32_t kFrames = 1u << 18;  // 5.9 s at 44.1 kHz, 2 MiB
    static constexpr std::uint32_t kMarkers = 64;

    enum class TMarkerKind : std::uint8_t { Start, Next };
    struct TMarker {
        std::uint64_t Frame = 0;  // the ring frame it applies at
        std::uint32_t Epoch = 0;
        std::uint32_t Track = 0;
        std::int64_t Position = 0;  // the track's frame at Frame (at the stream's rate)
        std::int64_t Length = -1;   // the track's length at the stream's rate, -1 unknown
        TMarkerKind Kind = TMarkerKind::Start;
        TReplayGainTags Gain;       // the track's ReplayGain tags
    };

    // The frames of a block from Begin on belong to Track (until the next segment),
    // from the track's frame Position on.
    struct TSegment {
        int Begin = 0;
        std::uint32_t Track = 0;
        std::int64_t Position = 0;
        TReplayGainTags Gain;
    };
    // Track changes within one block that are told apart; beyond that (tracks of a few
    // frames) the block's last segment takes the latest track.
    static constexpr int kMaxSegments = 8;

    // What one pass took from the feed.
    struct TPull {
        int Frames = 0;      // frames of the block that carry audio (the rest is silence)
        bool Ended = false;  // the stream of the current epoch ended in this block
        // The tracks of the block, in order; at least one.
        int Segments = 1;
        TSegment Segment[kMaxSegments];
    };

    explicit TTrackFeed(TWindowHandle notify = 0);
    ~TTrackFeed();
    TTrackFeed(const TTrackFeed&) = delete;
    TTrackFeed& operator=(const TTrackFeed&) = delete;

    // --- Producer (the loader's thread)
    std::uint32_t FreeFrames() const noexcept;
    std::uint64_t WriteFrame() const noexcept { return FWrite.load(std::memory_order_relaxed); }
    // Copies n interleaved stereo frames (n <= FreeFrames()) and publishes them.
    void Write(const float* frames, std::uint32_t n) noexcept;
    // False when the marker queue is full.
    bool PushMarker(const TMarker& marker) noexcept;
    // The stream of `epoch` ends at ring frame `frame` (nothing has been written after it).
    void SetEnd(std::uint32_t epoch, std::uint64_t frame) noexcept;
    // Takes the end back because something follows after all; false when the pass
    // has already reached it (the transport learns of the end instead).
    bool RetractEnd(std::uint32_t epoch, std::uint64_t frame) noexcept;
    // Markers that can be pushed now.
    std::uint32_t MarkerRoom() const noexcept;
    // Sleeps until the consumer has made `frames` frames free, WakeProducer is
    // called, or timeoutMs passes (negative: no time-out).
    void WaitForSpace(std::uint32_t frames, int timeoutMs = -1);
    // The same in two steps: PrepareWait announces the wish and is false when the
    // room is there already (no wait); then Wait sleeps.
    bool PrepareWait(std::uint32_t frames) noexcept;
    void Wait(int timeoutMs = -1);
    // Any thread: ends the producer's wait (a new command has come).
    void WakeProducer() noexcept;
    // True while a wake-up is on its way to the producer.
    bool WakePending() const noexcept;

    // --- Consumer (the processing pass)
    // Fills one block of 512 frames (silence where there is no audio) while playing.
    TPull Pull(float* block) noexcept;
    // The pass's step while the transport does not play: takes new places only.
    void Idle() noexcept;

    // --- The transport (GUI thread)
    // Starts a new epoch; the pass plays nothing of older ones from now on.
    std::uint32_t NewEpoch() noexcept;
    std::uint32_t RequestedEpoch() const noexcept { return FRequestedEpoch.load(std::memory_order_acquire); }

    // Written whole by the transport (its only writer), read by the pass.
    std::atomic<bool> Playing{false};

    // What the pass plays, for the transport's position and time.
    std::atomic<std::uint32_t> PlayedEpoch{0};
    std::atomic<std::uint32_t> PlayedTrack{0};
    std::atomic<std::int64_t> PlayedPosition{0};
    std::atomic<std::int64_t> PlayedLength{-1};
    // The last epoch whose stream played out to its end (0: none). The pass stops
    // there by itself; the transport reads it here, the message being only a nudge.
    std::atomic<std::uint32_t> EndedEpoch{0};
    // Blocks that ran short of decoded audio after the epoch had begun to play.
    std::atomic<std::uint64_t> Underruns{0};

private:
    void ApplyStarts(std::uint32_t requested) noexcept;
    void PublishRead(std::uint64_t read) noexcept;
    void Publish() noexcept;
    const TMarker* Front() const noexcept;
    void Pop() noexcept;

    const TWindowHandle FNotify;
    std::unique_ptr<float[]> FRing;
    TMarker FMarkers[kMarkers];
    mutable sem_t FWake;

    alignas(64) std::atomic<std::uint64_t> FWrite{0};
    std::atomic<std::uint32_t> FMarkerWrite{0};
    // Where the stream ends: the frame and the epoch packed in one word, so that the
    // producer can take it back and the pass take it, each with one exchange.
    static constexpr std::uint64_t kNoEnd = ~std::uint64_t{0};
    static constexpr std::uint64_t kEndTaken = kNoEnd - 1;
    std::atomic<std::uint64_t> FEnd{kNoEnd};
    alignas(64) std::atomic<std::uint64_t> FRead{0};
    std::atomic<std::uint32_t> FMarkerRead{0};
    std::atomic<std::uint32_t> FSpaceWanted{0};
    alignas(64) std::atomic<std::uint32_t> FRequestedEpoch{0};

    // The consumer's own state.
    std::uint32_t FEpoch = 0;
    std::uint32_t FTrack = 0;
    std::int64_t FPosition = 0;
    std::int64_t FLength = -1;
    TReplayGainTags FGain;
    bool FStarted = false;
    bool FPlayedOut = false;
};
