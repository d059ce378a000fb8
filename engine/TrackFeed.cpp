/*
 * Implements a single-producer, single-consumer feed. The loader writes frames into a ring indexed
 * by ever-growing 64-bit counters (FWrite, FRead) and pushes markers into a 64-slot queue counted
 * the same way. The pass's Pull copies up to one block, splitting it into segments at Next markers
 * and stopping at Start markers or at the packed end. Epochs tie three threads together: NewEpoch
 * bumps FRequestedEpoch, ApplyStarts adopts a Start marker's epoch and drops stale markers, and
 * only the requested epoch plays. The producer's waits end on a semaphore that PublishRead posts
 * once the announced room is free.
 */
#include "engine/TrackFeed.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace {
// Bytes of one interleaved stereo frame.
constexpr std::size_t kFeedFrameBytes = 2 * sizeof(float);
}  // namespace

// The ring starts as silence; the semaphore is shared by this process's threads and starts at
// zero, so the first Wait sleeps until a post.
TTrackFeed::TTrackFeed(TWindowHandle notify) : FNotify(notify), FRing(new float[2 * kFrames]()) {
    sem_init(&FWake, 0, 0);
}

TTrackFeed::~TTrackFeed() { sem_destroy(&FWake); }

std::uint32_t TTrackFeed::FreeFrames() const noexcept {
    // The counters only grow, so their difference is the frames held, whatever the ring indexes;
    // acquiring FRead means the consumer has finished reading those slots before they are
    // overwritten.
    const std::uint64_t used = FWrite.load(std::memory_order_relaxed) - FRead.load(std::memory_order_acquire);
    return static_cast<std::uint32_t>(kFrames - used);
}

void TTrackFeed::Write(const float* frames, std::uint32_t n) noexcept {
    const std::uint64_t write = FWrite.load(std::memory_order_relaxed);
    // Example: with kFrames 262144, write 262000 and n 300 give at 262000, so 144 frames go to the
    // ring's end and 156 to its start.
    const std::uint32_t at = static_cast<std::uint32_t>(write % kFrames);
    const std::uint32_t first = std::min(n, kFrames - at);
    std::memcpy(FRing.get() + 2 * at, frames, kFeedFrameBytes * first);
    if (first < n) std::memcpy(FRing.get(), frames + 2 * first, kFeedFrameBytes * (n - first));
    // The release publishes the copied frames before the consumer can see the new count.
    FWrite.store(write + n, std::memory_order_release);
}

bool TTrackFeed::PushMarker(const TMarker& marker) noexcept {
    const std::uint32_t write = FMarkerWrite.load(std::memory_order_relaxed);
    // Unsigned 32-bit differences stay right when the counters wrap; 64 pending markers mean the
    // queue is full.
    if (write - FMarkerRead.load(std::memory_order_acquire) >= kMarkers) return false;
    FMarkers[write % kMarkers] = marker;
    FMarkerWrite.store(write + 1, std::memory_order_release);
    return true;
}

namespace {
constexpr std::uint64_t PackEnd(std::uint32_t epoch, std::uint64_t frame) {
    // The epoch's low 24 bits share one word with the frame, so one compare-exchange matches both;
    // the pass compares only those 24 bits of the epoch.
    return frame << 24 | (epoch & 0xFFFFFFu);
}
}  // namespace

void TTrackFeed::SetEnd(std::uint32_t epoch, std::uint64_t frame) noexcept {
    FEnd.store(PackEnd(epoch, frame), std::memory_order_release);
}

bool TTrackFeed::RetractEnd(std::uint32_t epoch, std::uint64_t frame) noexcept {
    std::uint64_t expected = PackEnd(epoch, frame);
    // Succeeds only while FEnd still holds exactly this end; once the pass has swapped in
    // kEndTaken, or another end was set, it fails.
    return FEnd.compare_exchange_strong(expected, kNoEnd, std::memory_order_acq_rel);
}

std::uint32_t TTrackFeed::MarkerRoom() const noexcept {
    return kMarkers - (FMarkerWrite.load(std::memory_order_relaxed) - FMarkerRead.load(std::memory_order_acquire));
}

bool TTrackFeed::PrepareWait(std::uint32_t frames) noexcept {
    // Announce first, then look: the consumer either sees the wish or has already
    // freed the space we are about to find.
    FSpaceWanted.store(frames, std::memory_order_seq_cst);
    // Zero frames never counts as room, so such a wait ends only by WakeProducer or time-out.
    if (frames > 0 && FreeFrames() >= frames) {
        // Withdrawn so that PublishRead posts no wake that nobody waits for.
        FSpaceWanted.store(0, std::memory_order_seq_cst);
        return false;
    }
    return true;
}

void TTrackFeed::Wait(int timeoutMs) {
    if (timeoutMs < 0) {
        // A signal's interruption is retried; any other failure ends the wait.
        while (sem_wait(&FWake) != 0 && errno == EINTR) {
        }
    } else {
        timespec until{};
        // sem_timedwait takes an absolute CLOCK_REALTIME deadline. Example: 1500 ms adds 1 s and
        // 500000000 ns, and nanoseconds of a second or more carry into tv_sec.
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += timeoutMs / 1000;
        until.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_nsec -= 1000000000L;
            ++until.tv_sec;
        }
        while (sem_timedwait(&FWake, &until) != 0 && errno == EINTR) {
        }
    }
    // The wish ends with the wait, whether woken or timed out, so the consumer posts no more for
    // it.
    FSpaceWanted.store(0, std::memory_order_seq_cst);
}

void TTrackFeed::WaitForSpace(std::uint32_t frames, int timeoutMs) {
    if (PrepareWait(frames)) Wait(timeoutMs);
}

// Posts without looking at FSpaceWanted, so it also ends a wait for zero frames.
void TTrackFeed::WakeProducer() noexcept { sem_post(&FWake); }

bool TTrackFeed::WakePending() const noexcept {
    int value = 0;
    sem_getvalue(&FWake, &value);
    return value > 0;
}

std::uint32_t TTrackFeed::NewEpoch() noexcept {
    // Returns the new number; Pull and Idle read it and play nothing of older epochs.
    return FRequestedEpoch.fetch_add(1, std::memory_order_acq_rel) + 1;
}

const TTrackFeed::TMarker* TTrackFeed::Front() const noexcept {
    const std::uint32_t read = FMarkerRead.load(std::memory_order_relaxed);
    // Equal counters mean an empty queue; the acquire pairs with PushMarker's release, so the
    // marker's fields are visible.
    if (read == FMarkerWrite.load(std::memory_order_acquire)) return nullptr;
    return &FMarkers[read % kMarkers];
}

void TTrackFeed::Pop() noexcept {
    FMarkerRead.store(FMarkerRead.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void TTrackFeed::PublishRead(std::uint64_t read) noexcept {
    // Storing the read position and then loading the wish, both seq_cst, mirrors PrepareWait's
    // store then look: at least one side sees the other, so a waiting producer is not missed.
    FRead.store(read, std::memory_order_seq_cst);
    const std::uint32_t wanted = FSpaceWanted.load(std::memory_order_seq_cst);
    if (wanted == 0) return;
    const std::uint64_t used = FWrite.load(std::memory_order_acquire) - read;
    // The exchange lets one post go out per wish. Example: wanted 1000 while 262000 of 262144
    // frames are used leaves 144 free, so no post yet.
    if (kFrames - used >= wanted && FSpaceWanted.exchange(0, std::memory_order_seq_cst) != 0) sem_post(&FWake);
}

void TTrackFeed::Publish() noexcept {
    // The relaxed stores come before PlayedEpoch's release, so a reader that acquires the epoch
    // sees fields at least as new.
    PlayedTrack.store(FTrack, std::memory_order_relaxed);
    PlayedPosition.store(FPosition, std::memory_order_relaxed);
    PlayedLength.store(FLength, std::memory_order_relaxed);
    PlayedEpoch.store(FEpoch, std::memory_order_release);
}

void TTrackFeed::ApplyStarts(std::uint32_t requested) noexcept {
    while (const TMarker* m = Front()) {
        // A Start marker begins the new place at its frame: everything in the ring before it is
        // dropped by moving the read position there, and the epoch again waits for a whole block.
        if (m->Kind == TMarkerKind::Start) {
            FEpoch = m->Epoch;
            FTrack = m->Track;
            FPosition = m->Position;
            FLength = m->Length;
            FGain = m->Gain;
            FStarted = false;
            FPlayedOut = false;
            const std::uint64_t frame = m->Frame;
            Pop();
            PublishRead(frame);
            continue;
        }
        // Markers of an epoch that will not play any more.
        if (m->Epoch != FEpoch || FEpoch != requested) {
            Pop();
            continue;
        }
        break;
    }
}

void TTrackFeed::Idle() noexcept {
    ApplyStarts(FRequestedEpoch.load(std::memory_order_acquire));
    Publish();
}

TTrackFeed::TPull TTrackFeed::Pull(float* block) noexcept {
    TPull result;
    const std::uint32_t requested = FRequestedEpoch.load(std::memory_order_acquire);
    ApplyStarts(requested);
    // The block's first segment goes on with the track state the pass held at the end of the
    // previous block.
    result.Segment[0] = {0, FTrack, FPosition, FGain};
    std::uint64_t read = FRead.load(std::memory_order_relaxed);
    std::uint64_t available = FWrite.load(std::memory_order_acquire) - read;
    // The end of this epoch's stream, when the producer has set it.
    std::uint64_t end = FEnd.load(std::memory_order_acquire);
    // The two sentinels are never an end; the low 24 bits must match this epoch.
    bool endKnown = end != kNoEnd && end != kEndTaken && (end & 0xFFFFFFu) == (FEpoch & 0xFFFFFFu);
    // An epoch that has not begun waits for a whole block, unless that is all there is.
    // An epoch that has played out stays silent until the transport asks for a new place.
    const bool ready = FEpoch == requested && !FPlayedOut && (FStarted || available >= kBlockFrames || endKnown);

    int k = 0;
    bool waiting = false;
    while (ready && k < kBlockFrames) {
        const TMarker* m = Front();
        if (m && m->Kind == TMarkerKind::Start) {
            waiting = true;  // a new place: taken at the next pass
            break;
        }
        // A Next marker applies once the read position reaches its frame, and its track becomes
        // the current one.
        if (m && m->Frame <= read) {
            FTrack = m->Track;
            FPosition = m->Position;
            FLength = m->Length;
            FGain = m->Gain;
            // A segment from here on, unless the last one has no frames yet (or there is no room).
            if (result.Segment[result.Segments - 1].Begin < k && result.Segments < kMaxSegments)
                result.Segment[result.Segments++].Begin = k;
            // Example: a Next marker at block frame 200 opens segment 1 from 200; a second one
            // also at 200 only rewrites segment 1, which has no frames yet.
            result.Segment[result.Segments - 1].Track = FTrack;
            result.Segment[result.Segments - 1].Position = FPosition;
            result.Segment[result.Segments - 1].Gain = FGain;
            Pop();
            PostWindowMessage(FNotify, UM_TRACKCHANGED, FEpoch, FTrack);
            continue;
        }
        // The end frame is reached; the block ends here if the producer has not retracted it.
        if (endKnown && read >= (end >> 24)) {
            // Taken only if the producer has not taken it back meanwhile (something follows after all).
            if (FEnd.compare_exchange_strong(end, kEndTaken, std::memory_order_acq_rel)) {
                result.Ended = true;
                break;
            }
            // Retracted: more frames may have been written, so the count is read again and copying
            // goes on.
            endKnown = false;
            available = FWrite.load(std::memory_order_acquire) - read;
            continue;
        }
        // Each run is bounded by the room left in the block, the frames written, the next marker
        // and the end, so markers and the end are met exactly at their frames.
        std::uint64_t n = std::min<std::uint64_t>(kBlockFrames - k, available);
        if (m) n = std::min<std::uint64_t>(n, m->Frame - read);
        if (endKnown) n = std::min<std::uint64_t>(n, (end >> 24) - read);
        // No frames and nothing to apply: the ring ran dry.
        if (n == 0) break;
        const std::uint32_t at = static_cast<std::uint32_t>(read % kFrames);
        const std::uint32_t first = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, kFrames - at));
        std::memcpy(block + 2 * k, FRing.get() + 2 * at, kFeedFrameBytes * first);
        if (first < n) std::memcpy(block + 2 * (k + first), FRing.get(), kFeedFrameBytes * (n - first));
        read += n;
        available -= n;
        k += static_cast<int>(n);
        FPosition += static_cast<std::int64_t>(n);
    }
    // A short block counts as an underrun only if the epoch was ready and neither its end nor a
    // new place accounts for it.
    if (ready && k < kBlockFrames && !result.Ended && !waiting) Underruns.fetch_add(1, std::memory_order_relaxed);
    // The rest of the block is silence, also for an epoch that was not ready.
    std::fill(block + 2 * k, block + 2 * kBlockFrames, 0.0f);
    // Once a frame has played, the epoch no longer waits for a whole block, so later short blocks
    // play what there is.
    if (k > 0) FStarted = true;
    // Frees the frames taken and wakes a producer waiting for that room.
    PublishRead(read);
    Publish();
    if (result.Ended) {
        // The epoch stays silent until a new Start marker resets this flag.
        FPlayedOut = true;
        // The state first: the transport finds the end there even if the message is lost.
        EndedEpoch.store(FEpoch, std::memory_order_release);
        PostWindowMessage(FNotify, UM_TRACKENDED, FEpoch, FTrack);
    }
    result.Frames = k;
    return result;
}
