// The sound engine: brings the stream, the mixer and the threads up and down in
// order, and owns the file player's transport: the play list, the transport
// state and the track loader. Its state changes on the GUI thread only; the
// panels, the keys, the desktop's media controls and the hand-over all drive it
// through the one transport API below and observe it. The processing pass sees
// only what the loader and the transport publish to it through the loader's feed.
#pragma once

#include "device/PortaudioIOobject.h"
#include "engine/BackendStream.h"
#include "engine/DSPaudiomixerclass.h"
#include "engine/StreamSupervisor.h"
#include "engine/TrackLoader.h"
#include "platform/Observers.h"
#include "platform/WindowMessages.h"
#include "threads/RecordAudioThread.h"
#include "threads/ThreadManager.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <memory>
#include <string>
#include <vector>

// The main window's file list: its entries and the chosen one.
struct TFileList {
    std::vector<std::string> Items;
    int ItemIndex = -1;
};

// What the transport tells its observers.
enum class TTransportEvent {
    State,  // play, pause or stop
    List,   // the file list, its chosen entry, or the loop and play-list modes
    Track,  // the facts of the loaded track (another track, or known at last)
    Position,  // the play position jumped (a seek, a rewind)
    Closing,  // the engine is going: observers forget it
};

// The transport's state; its numbers are the described PA_previousCommand values.
enum class TTransportState : std::int32_t { Playing = 1, Paused = 2, Stopped = 3 };

// The loaded track as the player strip shows it.
struct TTrackFacts {
    std::string Path;
    TAudioFileFacts File;
    // Frames at the stream's rate; -1 unknown.
    std::int64_t Length = -1;
    // Its ReplayGain tags: the player's gain for it follows from them.
    TReplayGainTags Gain;
};

class TBasicAudioEngine : public TMessageWindow {
public:
    // When the stream opens: at once, or at OpenStream (the program opens it once
    // PortAudio has enumerated its devices, while its window is already on screen).
    enum class TStreamStart { Now, Later };

    // Brings the mixer and the threads up, and the stream with StreamStart::Now; the
    // recording thread is created suspended and runs from AfterConstruction on.
    explicit TBasicAudioEngine(TStreamStart start = TStreamStart::Now);
    // The way to the sound system that OpenStream takes (PortAudio unless chosen).
    // With PipeWire or JACK the stream opens off the GUI thread and no device is probed.
    void ChooseBackend(TBackendKind kind, TBackendConfig config = {});
    TBackendKind BackendKind() const { return FBackendKind; }
    // Opens the stream (once); the stream object and the supervisor exist from now on.
    void OpenStream();
    // Takes another way to the sound system, or other devices on PipeWire or JACK
    // (whose open runs off the GUI thread: the stream's Opened or OpenFailed event
    // tells the outcome). The supervisor keeps the new stream; PortAudio's stream
    // object opens with the devices chosen in it.
    void SwitchBackend(TBackendKind kind, TBackendConfig config = {});
    // PortAudio's stream object whichever way is in use, made (and left closed while
    // another way plays) on first use.
    TPortaudioIO* PortAudioObject();
    bool StreamOpened() const { return FStream != nullptr; }
    // The after-construction step: the window layer names the recording thread's
    // heartbeat window first, then calls this.
    void AfterConstruction();
    ~TBasicAudioEngine() override;

    // --- The transport (GUI thread)
    TTransportState State() const { return FState; }
    // Plays the chosen entry of the file list (loading it unless it is loaded, where
    // it goes on from its place), or else what is loaded.
    void Play();
    // Pause and Stop act while the stream is active (PAactive) only.
    void Pause();
    // A full stop: back to the start of the file.
    void Stop();
    // The start/pause button: pauses while playing, plays the chosen entry otherwise
    // (false when none is chosen).
    bool TogglePause();
    // The stop button: pauses while playing, stops otherwise.
    void PauseOrStop();
    // The next or previous entry of the list, played at once while playing; before
    // the first entry, Previous goes back to the start of the file.
    void Next();
    void Previous();
    // Moves the play position to `frame` of the playing track, or by `seconds`.
    void Seek(std::int64_t frame);
    void SeekBy(double seconds);
    // Files chosen by the user: one file, or a play list (a folder, several files)
    // played one after the other; the first plays at once.
    void Open(std::vector<std::string> files, bool playList);
    // Files handed in from outside (dropped, named by another copy): as Open, but
    // only once the first of them that plays has shown it does; until then what
    // plays goes on, and if none does it goes on for good. The entries found
    // unplayable on the way are left out; with `firstOnly` only the one that plays
    // makes the list. `refused` holds the caller's own refusals, a sentence each.
    // One message tells of every refused file, and of what plays on when nothing new does.
    void OpenChecked(std::vector<std::string> files, bool playList, std::vector<std::string> refused = {},
                     bool firstOnly = false);
    // Files are being tried for OpenChecked.
    bool OpenPending() const { return FPendingOpen.has_value(); }
    // Takes the loader's answers for OpenChecked as they come, for at most `limit`
    // (the file starts the moment its answer is taken, not when the GUI thread next
    // gets to its messages).
    void AwaitPendingOpen(std::chrono::milliseconds limit);
    // Before the event loop runs: waits at most `limit` until a PipeWire or JACK
    // stream's open knows the server's rate, and takes it, so that a file opened next
    // is decoded at that rate while the open goes on. False when the open failed first
    // or took longer.
    bool AwaitStreamRate(std::chrono::milliseconds limit);
    void Rewind();

    // Asks the loader for `AFileName` (it becomes Filename): 0 when asked, or when
    // it is loaded already; -1 for no name. The loader's answer comes later; a
    // failure is shown then and stops the transport (in a play list it goes on with
    // the next entry).
    std::int32_t LoadFile(const std::string& AFileName);
    // After the stream was reopened: the loaded track goes on at the stream's new
    // rate from the same place.
    void StreamRateChanged();
    // What plays goes on at `rate` (0: unknown, nothing changes).
    void RateChangedTo(std::uint32_t rate);

    std::int32_t GetPlayPosition(std::int32_t AScale) const;
    void SetPlayPosition(std::int32_t APosition, std::int32_t AScale);
    // The play position and the track's length in frames at the stream's rate (-1 unknown).
    std::int64_t PositionFrames() const;
    std::int64_t LengthFrames() const;
    // True from a load or seek until the pass plays the place asked for.
    bool PlacePending() const;

    std::uint32_t PA_GeneratorFrequency() const;
    void SetPA_GeneratorFrequency(std::uint32_t value);

    // True while the stream has work: a file plays, the tone or the input is on,
    // a strip records, or the input is analysed. Otherwise the stream may rest (the
    // supervisor decides).
    bool StreamNeeded() const;
    // True while the input is listened to (unmuted), recorded or analysed: only then
    // does the stream open its input device.
    bool InputNeeded() const;
    // An analyser reads the input (heard or not): the stream runs for it, with its
    // input device, even while nothing plays.
    void SetInputAnalysed(bool analysed);
    bool InputAnalysed() const { return FInputAnalysed; }
    // Starts a resting stream again, with its input device when the input is needed,
    // and opens the input of a running stream that lacks it; anything that needs the
    // stream or the input calls it.
    void WakeStream();

    // The described state, read only.
    std::int32_t PA_previousCommand() const { return static_cast<std::int32_t>(FState); }
    bool PA_PlayerStatus_PLAY() const { return FLoader->Feed().Playing.load(); }
    bool LoadingInProgress() const { return FLoadingInProgress; }
    bool PAactive() const { return FSupervisor && FSupervisor->Active(); }
    const std::string& Filename() const { return FFilename; }
    const std::string& LoadedFilename() const { return FLoadedFilename; }

    bool PA_LoopPlayMode() const { return FLoopPlayMode; }
    void SetPA_LoopPlayMode(bool value);
    bool PA_PlayListMode() const { return FPlayListMode; }
    void SetPA_PlayListMode(bool value);

    // The file list (the main window shows it) and its chosen entry.
    const TFileList& PlayList() const { return FPlayList; }
    void SetPlayList(std::vector<std::string> items, int index);
    void SelectEntry(int index);
    std::string ChosenEntry() const;

    const TTrackFacts& Facts() const { return FFacts; }

    // Observers run on the GUI thread after each change; the id removes one again.
    int AddObserver(std::function<void(TTransportEvent)> observer);
    void RemoveObserver(int id);

    void HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;
    // Takes what the pass left in the feed (the end of the stream) without waiting for its
    // message; the window calls it on its refresh. GUI thread.
    void Poll();

    TTrackLoader& Loader() { return *FLoader; }

    // What the engine owns, for those it is handed to (null before it exists).
    // PortAudio's stream object while PortAudio is the way in use.
    TPortaudioIO* StreamObject() const { return FBackendKind == TBackendKind::PortAudio ? FAudioIO.get() : nullptr; }
    TPortaudioIO* AudioIO() const { return StreamObject(); }
    // The PipeWire or JACK stream (null on PortAudio).
    TBackendStream* BackendStream() const { return FBackendStream; }
    // The running stream's channels and rate, whichever way it goes (null before it opens).
    TStreamFormat* StreamFormat() const { return FFormat; }
    TDSPAudioMixer* Mixer() const { return FMixer.get(); }
    TDSPAudioMixer* AudioMixer() const { return FMixer.get(); }
    TStreamSupervisor* Supervisor() const { return FSupervisor.get(); }
    TNewThreadManager* TheThreadManager() const { return FThreadManager.get(); }
    TRecordThread* RecordThread() const { return FRecordThread.get(); }
    // The rate the loader converts to: the stream's.
    std::uint32_t Rate() const { return FRate; }

private:
    struct TTrackInfo {
        std::string Path;
        int ListIndex = -1;
        TAudioFileFacts File;
        std::int64_t Length = -1;
        TReplayGainTags Gain;
    };

    // The transport's play flag, read by the pass (the loader's feed holds it); this is its one writer.
    void SetPlaying(bool playing, TTransportState state);
    // Ends every recording, as if its strip's button were released.
    void EndRecordings();
    // The server went away: recordings end and are remembered; it is back: each goes
    // on in a new take.
    void PauseRecordings();
    void ResumeRecordings();
    // A stream over a PipeWire or JACK backend, its events wired to the engine.
    std::unique_ptr<TBackendStream> MakeBackendStream(TBackendKind kind, TBackendConfig config);
    std::uint32_t NewTrack(const std::string& path, int listIndex);
    void OpenTrack(std::uint32_t track, std::int64_t position);
    // Tells the loader what follows `after` (the track it decodes now).
    void UpdateNext();
    void Notify(TTransportEvent event);
    void HandleReports();
    void TrackEnded(std::uint32_t epoch);
    void TrackChanged(std::uint32_t epoch, std::uint32_t track);
    void OpenFailed(const TLoaderReport& report, std::vector<std::string>& messages);
    // OpenChecked's steps: try the next entry; take the answer; end with the message.
    void TryPendingEntry();
    void PendingTried(const TLoaderReport& report);
    void EndPendingOpen(bool opened);
    // The list entry after `index` in play-list order, or -1.
    int EntryAfter(int index) const;

    std::unique_ptr<TTrackLoader> FLoader;
    std::unique_ptr<TPortaudioIO> FAudioIO;
    std::unique_ptr<TSupervisedStream> FStream;
    TBackendStream* FBackendStream = nullptr;
    TStreamFormat* FFormat = nullptr;
    TBackendKind FBackendKind = TBackendKind::PortAudio;
    TBackendConfig FBackendConfig;
    std::vector<int> FPausedRecordings;
    std::unique_ptr<TStreamSupervisor> FSupervisor;
    std::unique_ptr<TDSPAudioMixer> FMixer;
    std::unique_ptr<TNewThreadManager> FThreadManager;
    std::unique_ptr<TRecordThread> FRecordThread;
    TTransportState FState = TTransportState::Stopped;
    bool FLoadingInProgress = true;
    std::string FFilename;
    std::string FLoadedFilename;
    bool FLoopPlayMode = false;
    bool FInputAnalysed = false;
    bool FPlayListMode = false;
    TFileList FPlayList;
    TTrackFacts FFacts;
    std::uint32_t FRate = 44100;

    std::map<std::uint32_t, TTrackInfo> FTracks;
    std::uint32_t FTrackCounter = 0;
    std::uint32_t FEpoch = 0;
    // The last epoch whose end the transport has taken.
    std::uint32_t FEndTaken = 0;
    // The track the loader opened last (what follows is decided after it).
    std::uint32_t FLoaderTrack = 0;
    // The track the transport opened in this epoch, and where.
    std::uint32_t FOpenTrack = 0;
    std::int64_t FOpenPosition = 0;
    // Entries that failed one after the other: a list of nothing but broken files ends.
    int FFailuresInRow = 0;
    // Entries of this list already reported broken: a list that comes round again says it once.
    std::set<std::string> FReportedBroken;
    struct TPendingOpen {
        std::uint32_t Request = 0;
        std::vector<std::string> Files;
        std::size_t Entry = 0;  // the one being tried
        bool PlayList = false, FirstOnly = false;
        std::vector<std::string> Refused;
    };
    std::optional<TPendingOpen> FPendingOpen;
    std::uint32_t FRequestCounter = 0;

    TObservers<TTransportEvent> FObservers;
};
