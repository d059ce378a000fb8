// The sound engine: brings the stream, the mixer and the threads up and down in
// order, and owns the file player's transport: the play list, the transport
// state and the track loader. Its state changes on the GUI thread only; the
// panels observe it. The processing pass sees only what the loader and the
// transport publish to it through the loader's feed.
#pragma once

#include "device/PortaudioIOobject.h"
#include "engine/DSPaudiomixerclass.h"
#include "engine/TrackLoader.h"
#include "platform/WindowMessages.h"
#include "threads/RecordAudioThread.h"
#include "threads/ThreadManager.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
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
    List,   // the file list or its chosen entry
    Track,  // the facts of the loaded track (another track, or known at last)
    Position,  // the play position jumped (a seek, a rewind)
    Closing,  // the engine is going: observers forget it
};

// The loaded track as the player strip shows it.
struct TTrackFacts {
    std::string Path;
    TAudioFileFacts File;
    // Frames at the stream's rate; -1 unknown.
    std::int64_t Length = -1;
};

class TBasicAudioEngine : public TMessageWindow {
public:
    // Brings the stream and the mixer up; the recording thread is created
    // suspended and runs from AfterConstruction on.
    TBasicAudioEngine();
    // The after-construction step: the window layer creates the control panel
    // first (it receives the recording thread's heartbeat), then calls this.
    void AfterConstruction();
    ~TBasicAudioEngine() override;

    void Play();
    void Pause();
    void Stop();
    void Rewind();

    // Asks the loader for Filename (callers set it first): 0 when asked, or when
    // it is loaded already. The loader's answer comes later; a failure is shown
    // then and stops the transport (in a play list it goes on with the next entry).
    std::int32_t LoadFile(const std::string& AFileName);
    // After the stream was reopened: the loaded track goes on at the stream's new
    // rate from the same place.
    void StreamRateChanged();

    std::int32_t GetPlayPosition(std::int32_t AScale) const;
    void SetPlayPosition(std::int32_t APosition, std::int32_t AScale);
    // The play position and the track's length in frames at the stream's rate (-1 unknown).
    std::int64_t PositionFrames() const;
    std::int64_t LengthFrames() const;
    // Moves the play position to `frame` of the playing track.
    void Seek(std::int64_t frame);
    // True from a load or seek until the pass plays the place asked for.
    bool PlacePending() const;

    std::uint32_t PA_GeneratorFrequency() const;
    void SetPA_GeneratorFrequency(std::uint32_t value);

    // True while the stream has work: a file plays, the tone or the input is on,
    // or a strip records. Otherwise the stream may rest (the control panel decides).
    bool StreamNeeded() const;
    // True while the input is listened to (unmuted) or recorded: only then does the
    // stream open its input device.
    bool InputNeeded() const;
    // Starts a resting stream again, with its input device when the input is needed,
    // and opens the input of a running stream that lacks it; anything that needs the
    // stream or the input calls it.
    void WakeStream();

    std::int32_t PA_previousCommand() const { return FPreviousCommand; }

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

    TTrackLoader& Loader() { return *FLoader; }

private:
    std::unique_ptr<TTrackLoader> FLoader;

public:
    // The transport's play flag, read by the pass (the loader's feed holds it).
    std::atomic<bool>& PA_PlayerStatus_PLAY;

    bool LoadingInProgress = true;
    bool PAactive = false;
    std::string Filename;
    std::string LoadedFilename;

    TPortaudioIO* StreamObject() const { return FAudioIO.get(); }
    TDSPAudioMixer* Mixer() const { return AudioMixer.load(); }
    // The rate the loader converts to: the stream's.
    std::uint32_t Rate() const { return FRate; }

private:
    struct TTrackInfo {
        std::string Path;
        int ListIndex = -1;
        TAudioFileFacts File;
        std::int64_t Length = -1;
    };

    std::uint32_t NewTrack(const std::string& path, int listIndex);
    void OpenTrack(std::uint32_t track, std::int64_t position);
    // Tells the loader what follows `after` (the track it decodes now).
    void UpdateNext();
    void Notify(TTransportEvent event);
    void HandleReports();
    void TrackEnded(std::uint32_t epoch);
    void TrackChanged(std::uint32_t epoch, std::uint32_t track);
    void OpenFailed(const TLoaderReport& report, std::vector<std::string>& messages);
    // The list entry after `index` in play-list order, or -1.
    int EntryAfter(int index) const;

    std::unique_ptr<TPortaudioIO> FAudioIO;
    std::unique_ptr<TNewThreadManager> FThreadManager;
    std::unique_ptr<TRecordThread> FRecordThread;
    std::int32_t FPreviousCommand = 3;
    bool FLoopPlayMode = false;
    bool FPlayListMode = false;
    TFileList FPlayList;
    TTrackFacts FFacts;
    std::uint32_t FRate = 44100;

    std::map<std::uint32_t, TTrackInfo> FTracks;
    std::uint32_t FTrackCounter = 0;
    std::uint32_t FEpoch = 0;
    // The track the loader opened last (what follows is decided after it).
    std::uint32_t FLoaderTrack = 0;
    // The track the transport opened in this epoch, and where.
    std::uint32_t FOpenTrack = 0;
    std::int64_t FOpenPosition = 0;
    // Entries that failed one after the other: a list of nothing but broken files ends.
    int FFailuresInRow = 0;
    // Entries of this list already reported broken: a list that comes round again says it once.
    std::set<std::string> FReportedBroken;

    std::vector<std::pair<int, std::function<void(TTransportEvent)>>> FObservers;
    int FObserverCounter = 0;
};

// The thread manager and the recording thread the engine created; null before and after.
extern TNewThreadManager* TheThreadManager;
extern TRecordThread* RecordThread;

// The one engine of the process (set by whoever creates it); null before.
extern TBasicAudioEngine* AudioEngine;
