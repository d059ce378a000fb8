/*
 * Runs a loader thread that takes commands from the GUI thread through a locked queue, opens and
 * decodes tracks, and writes their frames and their start, next and end markers into the feed.
 * Open, SetNext and Try only post commands. Run takes the queued commands in order, then does one
 * Step at a time: it drains decoded frames into the feed, decodes more, or moves on to the
 * following track. Each Open starts an epoch, and a SetNext for an older epoch is dropped. Results
 * go back as reports collected under a mutex and announced by a window message, and an idle flag
 * kept with the command queue lets WaitIdle tell when nothing is left to do.
 */
#include "engine/TrackLoader.h"

#include <algorithm>
#include <utility>
#include <chrono>
#include <cmath>

// One opened file: its decoder, its ReplayGain tags, and whether its bad samples were noticed
// during this opening. A loop or a reopen builds a new one, so the per-path set FToldSilenced is
// what keeps that notice from repeating.
struct TTrackLoader::TTrack {
    std::uint32_t Id = 0;
    std::string Path;
    TTrackDecoder Decoder;
    TReplayGainTags Gain;
    bool ToldSilenced = false;
};

TTrackLoader::TTrackLoader(TWindowHandle notify) : FFeed(notify), FNotify(notify) {
    // The thread starts in the body, after every member has been built, because Run uses the
    // queues, mutexes and feed from its first moment.
    FThread = std::thread([this] { Run(); });
}

TTrackLoader::~TTrackLoader() {
    // FQuit is set before Quit is posted so that a Push stuck on a full marker queue gives up.
    // Commands posted earlier are still handled in order before Quit is taken.
    FQuit = true;
    TCommand quit;
    quit.Kind = TCommand::TKind::Quit;
    Post(std::move(quit));
    FThread.join();
}

std::uint32_t TTrackLoader::Open(std::uint32_t track, const std::string& path, std::int64_t position,
                                 std::uint32_t rate) {
    // The epoch is drawn here on the GUI thread rather than by the loader, so the feed turns away
    // from the old epoch at once and the caller has the number to pass to SetNext.
    const std::uint32_t epoch = FFeed.NewEpoch();
    TCommand command;
    command.Kind = TCommand::TKind::Open;
    command.Epoch = epoch;
    command.Track = track;
    command.Path = path;
    command.Position = position;
    command.Rate = rate;
    Post(std::move(command));
    return epoch;
}

void TTrackLoader::SetNext(std::uint32_t epoch, std::uint32_t track, const std::string& path) {
    TCommand command;
    command.Kind = TCommand::TKind::SetNext;
    command.Epoch = epoch;
    command.Track = track;
    command.Path = path;
    Post(std::move(command));
}

void TTrackLoader::Try(std::uint32_t request, const std::string& path, std::uint32_t rate) {
    // Stored before posting, so a request already queued sees a newer number when its turn comes
    // and HandleTry skips it.
    FLatestTry.store(request, std::memory_order_relaxed);
    TCommand command;
    command.Kind = TCommand::TKind::Try;
    command.Track = request;
    command.Path = path;
    command.Rate = rate;
    Post(std::move(command));
}

std::vector<TLoaderReport> TTrackLoader::TakeReports() {
    std::lock_guard lock(FReportsMutex);
    // Swaps in an empty vector under the lock; reports added after this wait for the next call.
    return std::exchange(FReports, {});
}

void TTrackLoader::Post(TCommand command) {
    {
        // Both locks are taken, idle first as in SetIdle. Clearing FIdle together with the push
        // means WaitIdle never sees idle while a command sits unhandled.
        std::lock_guard idle(FIdleMutex);
        std::lock_guard lock(FCommandsMutex);
        FIdle = false;
        FCommands.push_back(std::move(command));
    }
    // The wake-up comes after the locks are released; it rouses the loader from its Wait in Run.
    FFeed.WakeProducer();
}

bool TTrackLoader::TakeCommand(TCommand& command) {
    std::lock_guard lock(FCommandsMutex);
    if (FCommands.empty()) return false;
    command = std::move(FCommands.front());
    FCommands.pop_front();
    return true;
}

void TTrackLoader::SetIdle(bool idle) {
    std::lock_guard lock(FIdleMutex);
    // Going idle is refused while a command is queued. The check runs under the same two locks
    // Post holds, so a command posted between TakeCommand and SetIdle keeps FIdle false.
    if (idle) {
        std::lock_guard commands(FCommandsMutex);
        if (!FCommands.empty()) return;
    }
    FIdle = idle;
    if (idle) FIdleChanged.notify_all();
}

bool TTrackLoader::WaitIdle(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(FIdleMutex);
    for (;;) {
        // Idle, and no wake-up on its way that would set it working again.
        if (FIdle && !FFeed.WakePending()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        // Polls every 2 ms as well as waiting for notify, since the feed's pending wake-up can
        // change without FIdleChanged being notified.
        FIdleChanged.wait_for(lock, std::chrono::milliseconds(2));
    }
}

void TTrackLoader::Report(TLoaderReport report) {
    {
        std::lock_guard lock(FReportsMutex);
        FReports.push_back(std::move(report));
    }
    // The window is told only after the lock is released; TakeReports then collects everything
    // queued so far.
    PostWindowMessage(FNotify, UM_LOADERREPORT);
}

void TTrackLoader::Run() {
    for (;;) {
        TCommand command;
        // All queued commands are handled before any work, so a new Open drops stale pending audio
        // before it could be written.
        while (TakeCommand(command)) {
            // Returns at once: any commands queued behind Quit are never handled.
            if (command.Kind == TCommand::TKind::Quit) return;
            Handle(command);
        }
        // True means progress was made, so the loop checks for commands again before the next
        // step.
        if (Step()) continue;
        // Nothing to do until the pass has made room (half the ring: the loader wakes
        // every few seconds while a file plays) or a command comes.
        const std::uint32_t need = FPendingDone < FPending.size() ? TTrackFeed::kFrames / 2 : 0;
        if (!FFeed.PrepareWait(need)) continue;
        // Idle only once the wish is known: from here on, room made or a command
        // posted wakes the loader, and the wake-up shows as pending until it does.
        SetIdle(true);
        // With the marker queue full, no wake-up is expected, so the wait is bounded at 20 ms and
        // Step tries again; otherwise it waits for a wake-up.
        FFeed.Wait(FMarkersFull ? 20 : -1);
        SetIdle(false);
        FMarkersFull = false;
    }
}

void TTrackLoader::HandleTry(const TCommand& command) {
    if (command.Track != FLatestTry.load(std::memory_order_relaxed)) return;  // asked for no longer
    TLoaderReport report;
    report.Kind = TLoaderReport::TKind::Tried;
    report.Track = command.Track;
    report.Path = command.Path;
    TTrackDecoder decoder;
    std::string reason;
    // A separate decoder, so the playing track and the feed stay untouched.
    if (decoder.Open(command.Path, command.Rate, reason)) {
        report.Facts = decoder.Facts();
        report.Length = decoder.Length();
        // The converter may hold back the first frames: read until some come.
        std::vector<float> first;
        while (first.empty() && reason.empty() && decoder.Next(first, reason)) {
        }
        if (first.empty() && reason.empty()) reason = "it holds no audio";
        // Audio came out, so any reason set during the read is dropped and the file counts as
        // playable.
        if (!first.empty()) reason.clear();
    }
    report.Reason = reason;
    Report(std::move(report));
}

void TTrackLoader::Handle(const TCommand& command) {
    if (command.Kind == TCommand::TKind::Try) {
        HandleTry(command);
        return;
    }
    if (command.Kind == TCommand::TKind::SetNext) {
        // A SetNext from an older epoch belongs to a stream that no longer plays.
        if (command.Epoch != FEpoch) return;
        if (FEnded) {
            // Something follows after all: take the end back, unless the pass has reached it.
            if (command.Path.empty() || !FCurrent || !FFeed.RetractEnd(FEpoch, FEndFrame)) return;
            FEnded = false;
        }
        // A second SetNext before the track ends replaces the first.
        FNextKnown = true;
        FNextTrack = command.Track;
        FNextPath = command.Path;
        return;
    }

    // A new place: what was decoded for the old one is dropped.
    FEpoch = command.Epoch;
    // Frames not yet written belong to the old epoch and are discarded; what follows stays unknown
    // until a SetNext of the new epoch arrives.
    FPending.clear();
    FPendingDone = 0;
    FNextKnown = false;
    FEnded = false;
    const bool rateChanged = command.Rate != FRate;
    FRate = command.Rate;

    std::unique_ptr<TTrack> track;
    // Reuse needs the same id, the same path and an unchanged rate, because the decoder converts
    // to the rate it was opened at.
    const bool same = FCurrent && !rateChanged && FCurrent->Id == command.Track && FCurrent->Path == command.Path;
    if (same) {
        // The file is open already: move within it.
        if (FCurrent->Decoder.Seek(command.Position)) {
            track = std::move(FCurrent);
            TLoaderReport report;
            report.Epoch = FEpoch;
            report.Track = track->Id;
            report.Path = track->Path;
            report.Facts = track->Decoder.Facts();
            report.Length = track->Decoder.Length();
            report.Gain = track->Gain;
            // No OpenTrack call happens on this path, so the Opened report is built by hand, with
            // FollowOn left false.
            Report(std::move(report));
        }
    }
    // If the seek failed, the old decoder is dropped here and the file is opened anew below,
    // starting from the position.
    FCurrent.reset();
    if (!track && !command.Path.empty()) {
        // Only a fresh opening forgets which files have already been reported for bad samples.
        FToldSilenced.clear();
        track = OpenTrack(command.Track, command.Path, command.Position, false);
    }

    TTrackFeed::TMarker start;
    start.Epoch = FEpoch;
    start.Track = command.Track;
    // With no track (an empty path or a failed open), the marker gives position 0 and length -1,
    // meaning unknown.
    start.Position = track ? command.Position : 0;
    start.Length = track ? track->Decoder.Length() : -1;
    start.Kind = TTrackFeed::TMarkerKind::Start;
    if (track) start.Gain = track->Gain;
    // Stale markers fill the queue only while no pass runs to take them.
    start.Frame = FFeed.WriteFrame();
    // Push fails only when the loader is quitting, so nothing further is set up in that case.
    if (!Push(start)) return;
    if (!track) {
        // With no track, the stream ends at the same frame it starts, and FEndFrame lets a later
        // SetNext retract that end.
        FFeed.SetEnd(FEpoch, start.Frame);
        FEnded = true;
        FEndFrame = start.Frame;
        return;
    }
    FCurrent = std::move(track);
}

std::unique_ptr<TTrackLoader::TTrack> TTrackLoader::OpenTrack(std::uint32_t id, const std::string& path,
                                                              std::int64_t position, bool followOn) {
    TLoaderReport report;
    report.Epoch = FEpoch;
    report.Track = id;
    report.FollowOn = followOn;
    report.Path = path;

    auto track = std::make_unique<TTrack>();
    track->Id = id;
    track->Path = path;
    std::string reason;
    if (track->Decoder.Open(path, FRate, reason)) {
        report.Facts = track->Decoder.Facts();
        report.Length = track->Decoder.Length();
        // A failed seek makes the whole open fail. The ReplayGain tags are read only after the
        // decoder has opened.
        if (position > 0 && !track->Decoder.Seek(position)) reason = "it cannot be played from the chosen place";
        track->Gain = report.Gain = ReadReplayGainTags(path);
    }
    if (!reason.empty()) {
        report.Kind = TLoaderReport::TKind::Failed;
        report.Reason = reason;
        Report(std::move(report));
        // The failure is reported here, so callers only need to test for null.
        return nullptr;
    }
    report.Kind = TLoaderReport::TKind::Opened;
    Report(std::move(report));
    return track;
}

bool TTrackLoader::Push(const TTrackFeed::TMarker& marker) {
    // Retries after a pause in WaitForSpace and checks FQuit on each round.
    while (!FFeed.PushMarker(marker)) {
        if (FQuit) return false;
        FFeed.WaitForSpace(0, 20);
    }
    return true;
}

bool TTrackLoader::Drain() {
    // FPending holds two floats per frame. Example: 1000 floats with 200 done is 400 frames; with
    // 300 frames free, 300 are written and FPendingDone becomes 800.
    const std::size_t remaining = (FPending.size() - FPendingDone) / 2;
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(remaining, FFeed.FreeFrames()));
    if (n == 0) return false;
    FFeed.Write(FPending.data() + FPendingDone, n);
    FPendingDone += 2 * std::size_t{n};
    // Once everything is written, the buffer is emptied so the next Decode fills it from the
    // start.
    if (FPendingDone == FPending.size()) {
        FPending.clear();
        FPendingDone = 0;
    }
    return true;
}

bool TTrackLoader::Decode() {
    TTrack& track = *FCurrent;
    std::string reason;
    // A failure is reported below, but the method still returns true, so Run keeps stepping.
    track.Decoder.Next(FPending, reason);
    // Once per file, also when a loop or a play list brings it round again.
    if (track.Decoder.Silenced() > 0 && !track.ToldSilenced) {
        track.ToldSilenced = true;
        if (FToldSilenced.insert(track.Path).second) {
            TLoaderReport report;
            report.Kind = TLoaderReport::TKind::Notice;
            report.Epoch = FEpoch;
            report.Track = track.Id;
            report.Path = track.Path;
            report.Facts = track.Decoder.Facts();
            report.Reason = "holds samples that are not numbers or lie far beyond full scale (above +24 dBFS): "
                            "they play as silence";
            Report(std::move(report));
        }
    }
    if (!reason.empty()) {
        TLoaderReport report;
        report.Kind = TLoaderReport::TKind::Failed;
        report.Epoch = FEpoch;
        report.Track = track.Id;
        report.Broken = true;
        report.PlaysUpToTheBreak = track.Decoder.PlaysUpToABreak();
        report.Path = track.Path;
        report.Facts = track.Decoder.Facts();
        report.Reason = reason;
        Report(std::move(report));
    }
    return true;
}

bool TTrackLoader::Step() {
    // Order matters: decoded audio is written out before more is decoded, and the following track
    // starts only once the current one is done and fully written.
    if (FPendingDone < FPending.size()) return Drain();
    if (FCurrent && !FCurrent->Decoder.Done()) return Decode();
    // There is nothing to do when the stream has ended or when the transport has not yet said what
    // follows.
    if (FEnded || !FNextKnown) return false;

    // The track has been decoded to its end: on with what follows, from the next frame on.
    if (FFeed.MarkerRoom() == 0) {
        FMarkersFull = true;
        return false;
    }
    FNextKnown = false;
    if (FNextPath.empty()) {
        // An empty next path ends the stream right after the last frame written.
        FEndFrame = FFeed.WriteFrame();
        FFeed.SetEnd(FEpoch, FEndFrame);
        FEnded = true;
        return true;
    }
    TTrackFeed::TMarker marker;
    marker.Epoch = FEpoch;
    // Taken before any frame of the next track is written, so the marker falls on that track's
    // first frame, straight after the last frame of the one before.
    marker.Frame = FFeed.WriteFrame();
    std::unique_ptr<TTrack> next = OpenTrack(FNextTrack, FNextPath, 0, true);
    if (!next) return true;  // reported: the transport names what follows instead
    marker.Kind = TTrackFeed::TMarkerKind::Next;
    marker.Track = next->Id;
    marker.Position = 0;
    marker.Length = next->Decoder.Length();
    marker.Gain = next->Gain;
    // Marker room was checked above, so the result is not needed.
    FFeed.PushMarker(marker);
    FCurrent = std::move(next);
    return true;
}
