// The track loader: a thread of its own that opens files, decodes them a chunk at
// a time, converts them to the stream's rate in float (libsoxr at its very-high-
// quality setting, used as a stream), and keeps a few seconds of audio ahead of the
// file player in the feed. When a track has been decoded to its end, the loader
// goes straight on with the track the transport named to follow it, so that a
// play list or a loop plays without a gap. The GUI thread only asks; it never
// decodes, converts or waits for the disk.
#pragma once

#include "engine/TrackFeed.h"
#include "files/TrackDecoder.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct TLoaderReport {
    // Notice: the file plays, but the user should know something of it (Reason says what).
    // Tried: the answer to Try (Track is the request, Reason empty when the file plays).
    enum class TKind { Opened, Failed, Notice, Tried };
    TKind Kind = TKind::Opened;
    std::uint32_t Epoch = 0;
    std::uint32_t Track = 0;
    // The track was opened to follow the one before it (gapless), not by a request.
    bool FollowOn = false;
    // The file had been opened, then could not be read on: it ends where it broke.
    bool Broken = false;
    // Broken after some of it played: Reason says so after the file's name ("is cut
    // short: it plays its first 4.8 s"), not after "cannot be played: ".
    bool PlaysUpToTheBreak = false;
    std::string Path;
    TAudioFileFacts Facts;
    // The track's length at the stream's rate, -1 when unknown.
    std::int64_t Length = -1;
    // The file's ReplayGain tags (opened tracks).
    TReplayGainTags Gain;
    std::string Reason;
};

class TTrackLoader {
public:
    // notify: the window that receives UM_LOADERREPORT and the pass's reports.
    explicit TTrackLoader(TWindowHandle notify = 0);
    ~TTrackLoader();
    TTrackLoader(const TTrackLoader&) = delete;
    TTrackLoader& operator=(const TTrackLoader&) = delete;

    TTrackFeed& Feed() noexcept { return FFeed; }

    // GUI thread. Each starts a new epoch (returned): from now on the pass plays
    // only what the loader delivers for it.
    // Plays `path` (track id `track`) from `position` (frames at `rate`), converted
    // to `rate`; an empty path stops the stream there. Nothing follows until SetNext.
    std::uint32_t Open(std::uint32_t track, const std::string& path, std::int64_t position, std::uint32_t rate);
    // What follows the track the loader is on now in this epoch: `path` as track
    // `track`, or nothing (empty path: the stream ends there).
    void SetNext(std::uint32_t epoch, std::uint32_t track, const std::string& path);

    // GUI thread. Tries whether `path` can be played, without touching what plays:
    // opens it for `rate` and decodes its first sound. A report of kind Tried with
    // Track = `request` answers. A later request makes those not yet tried moot.
    void Try(std::uint32_t request, const std::string& path, std::uint32_t rate);

    // GUI thread: the reports since the last call.
    std::vector<TLoaderReport> TakeReports();

    // Waits until the loader has nothing it can do now (its queue is empty and the
    // feed full, or the stream ended, or it waits to hear what follows). For tests
    // and benchmarks; false on time-out.
    bool WaitIdle(int timeoutMs = 10000);

private:
    struct TCommand {
        enum class TKind { Open, SetNext, Try, Quit } Kind = TKind::Open;
        std::uint32_t Epoch = 0;
        std::uint32_t Track = 0;
        std::string Path;
        std::int64_t Position = 0;
        std::uint32_t Rate = 0;
    };
    struct TTrack;

    void Post(TCommand command);
    void Run();
    bool TakeCommand(TCommand& command);
    void Handle(const TCommand& command);
    void HandleTry(const TCommand& command);
    // One step of work; false when there is nothing to do until something changes.
    bool Step();
    std::unique_ptr<TTrack> OpenTrack(std::uint32_t track, const std::string& path, std::int64_t position,
                                      bool followOn);
    bool Decode();
    bool Drain();
    void Report(TLoaderReport report);
    // Pushes a marker, waiting while the queue is full (only while no pass runs to
    // empty it); false when the loader is to quit meanwhile.
    bool Push(const TTrackFeed::TMarker& marker);
    void SetIdle(bool idle);

    TTrackFeed FFeed;
    const TWindowHandle FNotify;

    std::mutex FCommandsMutex;
    std::deque<TCommand> FCommands;
    std::mutex FReportsMutex;
    std::vector<TLoaderReport> FReports;
    std::mutex FIdleMutex;
    std::condition_variable FIdleChanged;
    bool FIdle = false;
    std::atomic<bool> FQuit{false};
    std::atomic<std::uint32_t> FLatestTry{0};
    // The marker queue was full: try again in a moment.
    bool FMarkersFull = false;

    // The loader thread's own state.
    std::uint32_t FEpoch = 0;
    std::uint32_t FRate = 44100;
    std::unique_ptr<TTrack> FCurrent;
    bool FNextKnown = false;
    std::uint32_t FNextTrack = 0;
    std::string FNextPath;
    bool FEnded = true;
    std::uint64_t FEndFrame = 0;
    std::vector<float> FPending;
    // Files whose bad samples the user has been told of since a file was last opened anew.
    std::set<std::string> FToldSilenced;
    std::size_t FPendingDone = 0;

    std::thread FThread;
};
