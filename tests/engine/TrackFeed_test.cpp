/*
 * Drives TTrackFeed directly: the producer side writes interleaved stereo frames and pushes Start
 * or Next markers stamped at the current write frame, and the consumer side pulls one block at a
 * time. Frames carry a counting left sample, so the pulled block shows exactly which frames played
 * and where a track or epoch began. NewEpoch, SetEnd and RetractEnd steer what is heard; the
 * Played*, EndedEpoch and Underruns atomics record it, and track changes and ends are posted to a
 * TReports window and read after DispatchPostedMessages.
 */
#include "engine/TrackFeed.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using TMarker = TTrackFeed::TMarker;
using TKind = TTrackFeed::TMarkerKind;
constexpr int kBlock = kBlockFrames;

// Receives the feed's reports to the transport.
class TReports : public TMessageWindow {
public:
    // Keeps each posted report; wParam carries the epoch and lParam the track, as the changed and
    // ended reports are read below.
    void HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override {
        Seen.push_back({msg, static_cast<std::uint32_t>(wParam), static_cast<std::uint32_t>(lParam)});
    }
    struct Report {
        std::uint32_t Msg, Epoch, Track;
    };
    std::vector<Report> Seen;
};

class TrackFeedTest : public ::testing::Test {
protected:
    void SetUp() override { DispatchPostedMessages(); }

    // Frames whose left sample counts up from `first` and whose right is its negative.
    void Write(int first, int n) {
        // The left sample first+i names the frame; Write(301, 900) continues the run begun by
        // Write(1, 300).
        std::vector<float> frames(2 * static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            frames[2 * i] = static_cast<float>(first + i);
            frames[2 * i + 1] = static_cast<float>(-(first + i));
        }
        feed.Write(frames.data(), static_cast<std::uint32_t>(n));
    }
    // Stamping at WriteFrame makes the marker apply from the next frame written; a full marker
    // queue fails the test.
    void Push(TKind kind, std::uint32_t epoch, std::uint32_t track, std::int64_t position = 0, std::int64_t length = -1) {
        TMarker m;
        m.Kind = kind;
        m.Epoch = epoch;
        m.Track = track;
        m.Position = position;
        m.Length = length;
        m.Frame = feed.WriteFrame();
        ASSERT_TRUE(feed.PushMarker(m));
    }
    std::vector<float> Left(TTrackFeed::TPull* pull = nullptr) {
        // Prefilled with 99, so a 0 after the played frames shows Pull wrote silence over the rest
        // of the block.
        std::vector<float> block(2 * kBlock, 99);
        const auto p = feed.Pull(block.data());
        if (pull) *pull = p;
        std::vector<float> left(kBlock);
        for (int i = 0; i < kBlock; ++i) left[i] = block[2 * i];
        return left;
    }

    TReports reports;
    TTrackFeed feed{reports.Handle()};
};

TEST_F(TrackFeedTest, AnEpochStartsWithAWholeBlockAndPlaysItsFramesInOrder) {
    const std::uint32_t epoch = feed.NewEpoch();
    Push(TKind::Start, epoch, 7, 1000, 5000);
    Write(1, 300);
    TTrackFeed::TPull pull;
    auto left = Left(&pull);
    // 300 frames are less than a block, so nothing plays, and this wait of a fresh epoch is not an
    // underrun.
    EXPECT_EQ(pull.Frames, 0) << "less than a block: the epoch waits";
    EXPECT_EQ(left[0], 0);
    EXPECT_EQ(feed.Underruns.load(), 0u);

    Write(301, 900);
    left = Left(&pull);
    ASSERT_EQ(pull.Frames, kBlock);
    for (int i = 0; i < kBlock; ++i) ASSERT_EQ(left[i], i + 1);
    EXPECT_EQ(feed.PlayedEpoch.load(), epoch);
    EXPECT_EQ(feed.PlayedTrack.load(), 7u);
    // Position starts at the marker's 1000 and advances by the kBlock frames played.
    EXPECT_EQ(feed.PlayedPosition.load(), 1000 + kBlock);
    EXPECT_EQ(feed.PlayedLength.load(), 5000);

    // Once playing, a short supply is played and the rest of the block is silence (counted).
    Left();
    left = Left(&pull);
    EXPECT_EQ(pull.Frames, 1200 - 2 * kBlock);
    EXPECT_EQ(left[0], 2 * kBlock + 1);
    EXPECT_EQ(left[pull.Frames], 0);
    EXPECT_EQ(feed.Underruns.load(), 1u);
}

TEST_F(TrackFeedTest, TheNextTrackFollowsInsideTheBlockAndTheEndStopsIt) {
    const std::uint32_t epoch = feed.NewEpoch();
    Push(TKind::Start, epoch, 1, 0, 200);
    Write(1, 200);
    Push(TKind::Next, epoch, 2, 0, 100);
    Write(1001, 100);
    feed.SetEnd(epoch, feed.WriteFrame());

    TTrackFeed::TPull pull;
    const auto left = Left(&pull);
    // All there is is less than a block: with the end known, it plays at once.
    EXPECT_EQ(pull.Frames, 300);
    EXPECT_TRUE(pull.Ended);
    EXPECT_EQ(left[199], 200);
    EXPECT_EQ(left[200], 1001);  // no gap between the two tracks
    EXPECT_EQ(left[299], 1100);
    EXPECT_EQ(left[300], 0);
    EXPECT_EQ(feed.PlayedTrack.load(), 2u);
    EXPECT_EQ(feed.PlayedPosition.load(), 100);
    EXPECT_EQ(feed.Underruns.load(), 0u);
    // The end stays in the feed's state, and the feed stays silent after it without
    // counting the silence as running short.
    EXPECT_EQ(feed.EndedEpoch.load(), epoch);
    for (int i = 0; i < 3; ++i) {
        const auto after = Left(&pull);
        EXPECT_EQ(pull.Frames, 0);
        EXPECT_FALSE(pull.Ended);
        EXPECT_EQ(after[0], 0);
    }
    EXPECT_EQ(feed.Underruns.load(), 0u);

    // Two reports in order: the change to track 2, then the end of the epoch.
    DispatchPostedMessages();
    ASSERT_EQ(reports.Seen.size(), 2u);
    EXPECT_EQ(reports.Seen[0].Msg, UM_TRACKCHANGED);
    EXPECT_EQ(reports.Seen[0].Track, 2u);
    EXPECT_EQ(reports.Seen[1].Msg, UM_TRACKENDED);
    EXPECT_EQ(reports.Seen[1].Epoch, epoch);
}

TEST_F(TrackFeedTest, AnEndTakenBackLetsWhatFollowsPlayOn) {
    const std::uint32_t epoch = feed.NewEpoch();
    Push(TKind::Start, epoch, 1);
    // kBlock + 10 frames: the first pull plays frames 1..kBlock, leaving 10 before the end.
    Write(1, kBlock + 10);
    feed.SetEnd(epoch, feed.WriteFrame());
    EXPECT_EQ(Left()[0], 1);
    // Retracted before it is reached, so the Next track's frames join straight after those 10.
    ASSERT_TRUE(feed.RetractEnd(epoch, feed.WriteFrame()));
    Push(TKind::Next, epoch, 1);
    Write(1, 2 * kBlock);
    TTrackFeed::TPull pull;
    const auto left = Left(&pull);
    EXPECT_FALSE(pull.Ended);
    EXPECT_EQ(left[9], kBlock + 10);
    EXPECT_EQ(left[10], 1);  // the loop goes on without a gap
    // kBlock + 10 frames remain, so the next pull plays a block and the one after plays 10 and
    // reports the end.
    feed.SetEnd(epoch, feed.WriteFrame());
    Left();
    Left(&pull);
    EXPECT_TRUE(pull.Ended);
    EXPECT_FALSE(feed.RetractEnd(epoch, feed.WriteFrame())) << "once reached, an end stays";
}

TEST_F(TrackFeedTest, ANewEpochSilencesTheOldFramesAtOnceAndItsStartDropsThem) {
    const std::uint32_t first = feed.NewEpoch();
    Push(TKind::Start, first, 1);
    Write(1, 4 * kBlock);
    feed.SetEnd(first, feed.WriteFrame());
    ASSERT_EQ(Left()[0], 1);

    // Asked for, not yet delivered: nothing of the old place is heard.
    const std::uint32_t second = feed.NewEpoch();
    TTrackFeed::TPull pull;
    EXPECT_EQ(Left(&pull)[0], 0);
    EXPECT_EQ(pull.Frames, 0);
    EXPECT_FALSE(pull.Ended);  // the old epoch's end is not the new one's

    // This Start drops the old frames, so the first heard sample is 5000 and the position counts
    // from 44100.
    Push(TKind::Start, second, 1, 44100);
    Write(5000, 2 * kBlock);
    const auto left = Left(&pull);
    EXPECT_EQ(pull.Frames, kBlock);
    EXPECT_EQ(left[0], 5000);
    EXPECT_EQ(feed.PlayedEpoch.load(), second);
    EXPECT_EQ(feed.PlayedPosition.load(), 44100 + kBlock);
}

TEST_F(TrackFeedTest, WhileNotPlayingANewPlaceIsTakenAndTheProducerGetsItsRoom) {
    // The ring full of an old place; the producer waits for room for the new one.
    const std::uint32_t first = feed.NewEpoch();
    Push(TKind::Start, first, 1);
    std::vector<float> full(2 * TTrackFeed::kFrames, 3);
    feed.Write(full.data(), TTrackFeed::kFrames);
    ASSERT_EQ(feed.FreeFrames(), 0u);

    const std::uint32_t second = feed.NewEpoch();
    Push(TKind::Start, second, 1);
    std::atomic<bool> woke{false};
    std::thread producer([&] {
        feed.WaitForSpace(TTrackFeed::kFrames / 2);
        woke = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(woke);
    // A paused transport's pass takes the second epoch's place, emptying the ring of the first
    // epoch's frames and waking the producer.
    feed.Idle();  // the pass of a paused transport
    producer.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(feed.FreeFrames(), TTrackFeed::kFrames);
    EXPECT_EQ(feed.PlayedEpoch.load(), second);
}

TEST_F(TrackFeedTest, ThePassesAllocateNothingTakeNoLockAndInitialiseNoStatic) {
    // The counters need the guard, which sanitizer builds lack.
    if (!RealtimeGuardActive()) GTEST_SKIP() << "sanitizer build";
    std::vector<float> block(2 * kBlock);
    const std::uint32_t epoch = feed.NewEpoch();
    Push(TKind::Start, epoch, 1);
    Write(1, 3 * kBlock);
    Push(TKind::Next, epoch, 2);
    Write(1, kBlock / 2);
    feed.SetEnd(epoch, feed.WriteFrame());
    // A producer waits for the whole ring, so the passes below run while it is blocked for room.
    std::thread producer([&] { feed.WaitForSpace(TTrackFeed::kFrames); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ResetRealtimeViolations();
    {
        TRealtimeGuard guard;
        feed.Idle();
        // Five pulls are more than the 3.5 blocks written, so the end is passed inside the guard.
        for (int i = 0; i < 5; ++i) feed.Pull(block.data());
        feed.NewEpoch();
        feed.Pull(block.data());
    }
    EXPECT_EQ(RealtimeAllocations(), 0u);
    EXPECT_EQ(RealtimeLocks(), 0u);
    EXPECT_EQ(RealtimeStaticInits(), 0u);
    EXPECT_EQ(feed.EndedEpoch.load(), epoch) << "the end of the stream was passed inside the guard";
    // Releases the producer, still waiting for a full ring, so the join returns.
    feed.WakeProducer();
    producer.join();
    DispatchPostedMessages();
}

}  // namespace
