/*
 * Drives the audio engine from the GUI thread. It owns the mixer, the track loader, the recording
 * thread and the stream, which is either PortAudio or another backend, watched by a supervisor.
 * Transport calls open a place in the loader, and each opening returns an epoch. Reports, feed
 * states and messages that carry any other epoch are ignored, so only the latest request counts.
 * The pass publishes what it played through the feed's atomics, and the loader's reports arrive as
 * window messages that HandleReports and Poll turn into track facts, play list moves and user
 * messages. Recording, play list and stream events all come back through the same message
 * handling.
 */
#include "engine/MainSoundEngineObject.h"
#include "device/BackendFactory.h"

#include "engine/DSPaudiofileplayer.h"
#include "engine/DSPaudioStereoInput.h"
#include "platform/Log.h"
#include "platform/MessageBox.h"
#include "platform/ThreadCheck.h"

#include <algorithm>
#include <cmath>
#include <thread>

// The loader is given this window's handle, so its reports come back as messages here. Recorders
// are registered by list index, the same index that StartRecording sends to the thread. The stream
// opens only when asked for now; otherwise OpenStream comes later.
TBasicAudioEngine::TBasicAudioEngine(TStreamStart start) : FLoader(std::make_unique<TTrackLoader>(Handle())) {
    FMixer = std::make_unique<TDSPAudioMixer>();
    FMixer->AfterConstruction();
    if (TAudioFilePlayer* player = FMixer->FilePlayer()) player->SetFeed(&FLoader->Feed());
    FMixer->OnStreamNeeded = [this] { WakeStream(); };

    FThreadManager = std::make_unique<TNewThreadManager>();
    FRecordThread = std::make_unique<TRecordThread>(*FThreadManager, true);
    FMixer->SetRecordingThread(FThreadManager.get(), FRecordThread.get());
    for (int i = 0; i < FMixer->AudioObjects.Count(); ++i)
        FRecordThread->RegisterRecorder(static_cast<std::size_t>(i), FMixer->AudioObjects[i]->Recorder.get(),
                                        FMixer->AudioObjects[i]->ClassName());
    if (start == TStreamStart::Now) OpenStream();
}

// Only stores the choice; it takes effect when OpenStream next builds a stream.
void TBasicAudioEngine::ChooseBackend(TBackendKind kind, TBackendConfig config) {
    WAVORY_ASSERT_GUI_THREAD();
    FBackendKind = kind;
    FBackendConfig = std::move(config);
}

// Does nothing once a stream exists. For PortAudio the order matters: the format and rate are read
// and the mixer gets the stream's format before it becomes the callback's processor. Every stream
// kind then gets a supervisor whose client callbacks lead back into this engine.
void TBasicAudioEngine::OpenStream() {
    WAVORY_ASSERT_GUI_THREAD();
    if (FStream) return;
    if (FBackendKind == TBackendKind::PortAudio) {
        // Opening the stream starts the callback at once; until the mixer is installed
        // it passes its input through.
        // The input object starts muted and nothing records yet: the input device waits
        // until someone listens to it.
        FAudioIO = std::make_unique<TPortaudioIO>(PortaudioCallback, false);
        FFormat = FAudioIO.get();
        FRate = FAudioIO->PA_SampleRate.load();
        FMixer->SetStream(FAudioIO.get());
        FAudioIO->Processor = FMixer.get();
        FStream = std::make_unique<TPortAudioStream>(*FAudioIO);
    } else {
        auto stream = MakeBackendStream(FBackendKind, FBackendConfig);
        FBackendStream = stream.get();
        FStream = std::move(stream);
        FStream->Open();
    }
    TStreamClient client;
    client.StreamNeeded = [this] { return StreamNeeded(); };
    client.InputNeeded = [this] { return InputNeeded(); };
    client.EndRecordings = [this] { EndRecordings(); };
    client.StreamReopened = [this] { StreamRateChanged(); };
    client.ServerLost = [this] { PauseRecordings(); };
    client.ServerBack = [this] { ResumeRecordings(); };
    FSupervisor = std::make_unique<TStreamSupervisor>(*FStream, std::move(client));
}

std::unique_ptr<TBackendStream> TBasicAudioEngine::MakeBackendStream(TBackendKind kind, TBackendConfig config) {
    // The config arrives by value, so setting WithInput here leaves the stored FBackendConfig
    // unchanged.
    config.WithInput = InputNeeded();  // else the input opens once someone listens to it
    auto stream = std::make_unique<TBackendStream>(CreateAudioBackend(kind), config, FMixer.get());
    FFormat = &stream->Backend().Format();
    FMixer->SetStream(FFormat);
    TBackendStream* s = stream.get();
    // What plays goes on at the server's rate once the stream is open.
    stream->AddObserver([this, s, kind](TBackendStreamEvent event) {
        if (event == TBackendStreamEvent::Opened) StreamRateChanged();
        if (event == TBackendStreamEvent::OpenFailed)
            LogLine(std::string("The ") + BackendName(kind) + " stream did not open: " + s->LastError());
    });
    return stream;
}

TPortaudioIO* TBasicAudioEngine::PortAudioObject() {
    WAVORY_ASSERT_GUI_THREAD();
    if (!FAudioIO) {
        // Made closed: it opens when PortAudio becomes the way in use.
        FAudioIO = std::make_unique<TPortaudioIO>(PortaudioCallback, false);
        FAudioIO->PA_stop_and_close_Stream();
        FAudioIO->Processor = FMixer.get();
    }
    return FAudioIO.get();
}

// Without a running stream this is just choose and open. On the same server with a backend stream
// the devices change in place, and the input setting stays as that stream has it. Otherwise the
// old stream is set aside, a PortAudio callback is stopped and waited out, and the new stream is
// built. The supervisor moves to the new stream before the old one is destroyed.
void TBasicAudioEngine::SwitchBackend(TBackendKind kind, TBackendConfig config) {
    WAVORY_ASSERT_GUI_THREAD();
    if (!FStream || !FSupervisor) {
        ChooseBackend(kind, std::move(config));
        OpenStream();
        return;
    }
    FBackendConfig = config;
    if (kind == FBackendKind && FBackendStream) {
        // The same server, other devices: reopened off the GUI thread.
        config.WithInput = FBackendStream->Config().WithInput;
        FBackendStream->SetConfig(config);
        FBackendStream->Open();
        return;
    }
    // Another way: the old stream lets go before the mixer reads the new one's format.
    std::unique_ptr<TSupervisedStream> old = std::move(FStream);
    if (FBackendKind == TBackendKind::PortAudio && FAudioIO) {
        FAudioIO->PA_stop_and_close_Stream();
        WaitForCallbackIdle();
    }
    FBackendStream = nullptr;
    if (kind == TBackendKind::PortAudio) {
        TPortaudioIO* io = PortAudioObject();
        FFormat = io;
        FMixer->SetStream(io);
        FStream = std::make_unique<TPortAudioStream>(*io);
    } else {
        auto stream = MakeBackendStream(kind, config);
        FBackendStream = stream.get();
        FStream = std::move(stream);
    }
    FBackendKind = kind;
    FSupervisor->SetStream(*FStream);
    old.reset();  // a backend's stream closes here
    if (kind == TBackendKind::PortAudio) {
        // PortAudio's Open returns 0 when it opens. The supervisor is then told the stream
        // reopened so the engine takes up its rate; backends report this through their observer.
        if (FStream->Open() == 0) FSupervisor->StreamReopened();
    } else {
        FStream->Open();
    }
}

void TBasicAudioEngine::AfterConstruction() {
    // A stream opened before the application existed gets its supervisor's timer now.
    if (FSupervisor) FSupervisor->MakeTimer();
    // The recording thread runs only once the engine is fully built.
    if (FRecordThread) FRecordThread->Resume();
}

// Teardown runs in dependency order. Observers are told first and dropped. The recording thread
// finishes its recordings while the mixer still exists. The supervisor goes before the stream it
// watches, and the mixer goes before the PortAudio object whose callback could still reach it.
TBasicAudioEngine::~TBasicAudioEngine() {
    Notify(TTransportEvent::Closing);
    FObservers.Clear();
    // The recording thread's last cycle completes every open recording.
    if (FMixer) FMixer->SetRecordingThread(nullptr, nullptr);
    FRecordThread.reset();
    FThreadManager.reset();
    FSupervisor.reset();
    // A backend's stream closes here: its pass is not called again.
    FBackendStream = nullptr;
    FStream.reset();

    // The pass must never see a released mixer: take it from the stream, then wait
    // for a pass that had already started.
    if (FAudioIO) FAudioIO->Processor = nullptr;
    WaitForCallbackIdle();
    FMixer.reset();

    FAudioIO.reset();  // stops and closes the stream, terminates PortAudio
    FLoader.reset();
}

int TBasicAudioEngine::AddObserver(std::function<void(TTransportEvent)> observer) {
    return FObservers.Add(std::move(observer));
}

void TBasicAudioEngine::RemoveObserver(int id) { FObservers.Remove(id); }

void TBasicAudioEngine::Notify(TTransportEvent event) { FObservers.Notify(event); }

// The stream must run while the transport plays, while the input is analysed, or while any object
// records or says it needs the stream.
bool TBasicAudioEngine::StreamNeeded() const {
    if (PA_PlayerStatus_PLAY() || FInputAnalysed) return true;
    for (int i = 0; FMixer && i < FMixer->AudioObjects.Count(); ++i) {
        const TCustomAudioObject* o = FMixer->AudioObjects[i];
        if (o->Recording.load() || o->NeedsStream()) return true;
    }
    return false;
}

// The input device is needed for analysis, or while the input strip is heard or recorded.
bool TBasicAudioEngine::InputNeeded() const {
    const TCustomAudioObject* input = FMixer ? FMixer->Input() : nullptr;
    return FInputAnalysed || (input && (!input->Muted() || input->Recording.load()));
}

void TBasicAudioEngine::SetInputAnalysed(bool analysed) {
    WAVORY_ASSERT_GUI_THREAD();
    if (analysed == FInputAnalysed) return;
    FInputAnalysed = analysed;
    // Only switching analysis on wakes the stream. Switching it off leaves the supervisor to see,
    // through StreamNeeded, that nothing needs it.
    if (analysed) WakeStream();
}

void TBasicAudioEngine::WakeStream() {
    WAVORY_ASSERT_GUI_THREAD();
    if (FSupervisor) FSupervisor->Wake();
}

void TBasicAudioEngine::EndRecordings() {
    for (int i = 0; FMixer && i < FMixer->AudioObjects.Count(); ++i)
        if (FMixer->AudioObjects[i]->Recording.load()) FMixer->StopRecording(i);
}

// The indices are remembered so that ResumeRecordings restarts only these, once the server is
// back.
void TBasicAudioEngine::PauseRecordings() {
    for (int i = 0; FMixer && i < FMixer->AudioObjects.Count(); ++i)
        if (FMixer->AudioObjects[i]->Recording.load()) {
            FPausedRecordings.push_back(i);
            FMixer->StopRecording(i);
        }
}

void TBasicAudioEngine::ResumeRecordings() {
    for (int i : FPausedRecordings)
        if (FMixer && !FMixer->AudioObjects[i]->Recording.load()) FMixer->StartRecording(i);
    FPausedRecordings.clear();
}

// The feed's flag is the one the pass reads through the player; FState is the GUI's view only.
void TBasicAudioEngine::SetPlaying(bool playing, TTransportState state) {
    FState = state;
    FLoader->Feed().Playing.store(playing);
}

void TBasicAudioEngine::Play() {
    WAVORY_ASSERT_GUI_THREAD();
    const std::string chosen = ChosenEntry();
    // LoadFile keeps the place when the chosen entry is already loaded, so Play after Pause
    // resumes rather than restarting.
    if (!chosen.empty()) LoadFile(chosen);
    WakeStream();
    SetPlaying(true, TTransportState::Playing);
    Notify(TTransportEvent::State);
}

void TBasicAudioEngine::Pause() {
    WAVORY_ASSERT_GUI_THREAD();
    if (!PAactive()) return;
    SetPlaying(false, TTransportState::Paused);
    Notify(TTransportEvent::State);
}

void TBasicAudioEngine::Stop() {
    WAVORY_ASSERT_GUI_THREAD();
    if (!PAactive()) return;
    SetPlaying(false, TTransportState::Stopped);
    Rewind();
    Notify(TTransportEvent::State);
}

// Returns false only when the transport is not playing and no entry is chosen, so there is nothing
// to start.
bool TBasicAudioEngine::TogglePause() {
    if (FState == TTransportState::Playing) {
        Pause();
        return true;
    }
    if (ChosenEntry().empty()) return false;
    Play();
    return true;
}

void TBasicAudioEngine::PauseOrStop() {
    if (FState == TTransportState::Playing)
        Pause();
    else
        Stop();
}

void TBasicAudioEngine::Previous() {
    WAVORY_ASSERT_GUI_THREAD();
    if (FPlayList.Items.size() < 2) return;
    const int index = FPlayList.ItemIndex;
    // At the first entry, or with none chosen (-1), Previous rewinds instead of moving.
    if (index <= 0) {
        Rewind();
        return;
    }
    const bool playing = FState == TTransportState::Playing;
    // The feed is stopped before the entry changes, and Play then loads the newly chosen entry.
    if (playing) Pause();
    SelectEntry(index - 1);
    if (playing) Play();
}

void TBasicAudioEngine::Next() {
    WAVORY_ASSERT_GUI_THREAD();
    const int count = static_cast<int>(FPlayList.Items.size());
    const int index = FPlayList.ItemIndex;
    // At the last entry Next does nothing, even in loop mode.
    if (count < 2 || index >= count - 1) return;
    const bool playing = FState == TTransportState::Playing;
    if (playing) Pause();
    SelectEntry(index + 1);
    if (playing) Play();
}

void TBasicAudioEngine::Open(std::vector<std::string> files, bool playList) {
    WAVORY_ASSERT_GUI_THREAD();
    if (files.empty()) return;
    SetPA_PlayListMode(playList);
    SetPlayList(std::move(files), 0);
    Play();
}

// Earlier refusals are logged, and those of a request still pending are kept in front of the new
// ones, so the final message lists both. Each request gets a new id, and its files are tried from
// the first.
void TBasicAudioEngine::OpenChecked(std::vector<std::string> files, bool playList, std::vector<std::string> refused,
                                    bool firstOnly) {
    WAVORY_ASSERT_GUI_THREAD();
    for (const std::string& text : refused) LogLine(text);
    // A request still being tried gives way; what it had refused is still told.
    if (FPendingOpen) refused.insert(refused.begin(), FPendingOpen->Refused.begin(), FPendingOpen->Refused.end());
    FPendingOpen = TPendingOpen{++FRequestCounter, std::move(files), 0, playList, firstOnly, std::move(refused)};
    TryPendingEntry();
}

void TBasicAudioEngine::AwaitPendingOpen(std::chrono::milliseconds limit) {
    WAVORY_ASSERT_GUI_THREAD();
    const auto until = std::chrono::steady_clock::now() + limit;
    // Loader reports are handled here directly, every half millisecond, instead of waiting for
    // their window message.
    while (FPendingOpen && std::chrono::steady_clock::now() < until) {
        HandleReports();
        if (FPendingOpen) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

bool TBasicAudioEngine::AwaitStreamRate(std::chrono::milliseconds limit) {
    WAVORY_ASSERT_GUI_THREAD();
    if (!FBackendStream) return false;
    const TAudioBackend& backend = FBackendStream->Backend();
    const auto until = std::chrono::steady_clock::now() + limit;
    // Waits while the backend is still busy opening and has no rate yet, up to the limit.
    while (backend.OpenRate() == 0 && FBackendStream->Busy() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    if (backend.OpenRate() == 0) return false;
    // The open's own notice finds the rate taken.
    RateChangedTo(backend.OpenRate());
    return true;
}

// FPendingOpen must be set. Once every file has been tried, the request ends unopened.
void TBasicAudioEngine::TryPendingEntry() {
    if (FPendingOpen->Entry < FPendingOpen->Files.size())
        FLoader->Try(FPendingOpen->Request, FPendingOpen->Files[FPendingOpen->Entry], FRate);
    else
        EndPendingOpen(false);
}

void TBasicAudioEngine::PendingTried(const TLoaderReport& report) {
    // Reports from an older request, or for a path that is not the current entry, are ignored.
    if (!FPendingOpen || report.Track != FPendingOpen->Request ||
        FPendingOpen->Entry >= FPendingOpen->Files.size() || report.Path != FPendingOpen->Files[FPendingOpen->Entry])
        return;
    if (!report.Reason.empty()) {
        const std::string text = "\"" + report.Path + "\" cannot be played: " + report.Reason + ".";
        LogLine(text);
        FPendingOpen->Refused.push_back(text);
        // A refused file moves the request to the next one.
        ++FPendingOpen->Entry;
        TryPendingEntry();
        return;
    }
    EndPendingOpen(true);
}

void TBasicAudioEngine::EndPendingOpen(bool opened) {
    // The request is moved out and cleared first, because Open may start another one.
    TPendingOpen pending = std::move(*FPendingOpen);
    FPendingOpen.reset();
    std::string text;
    for (const std::string& line : pending.Refused) text += (text.empty() ? "" : "\n") + line;
    if (opened) {
        // Only the entries from the first playable one onward are opened. With files A, B and C
        // where A is refused and B plays, the list becomes B and C, or only B when firstOnly is
        // set.
        const auto first = pending.Files.begin() + static_cast<std::ptrdiff_t>(pending.Entry);
        Open(pending.FirstOnly ? std::vector<std::string>{*first} : std::vector<std::string>(first, pending.Files.end()),
             pending.PlayList);
    } else if (!text.empty() && FState == TTransportState::Playing && !FLoadedFilename.empty()) {
        text += "\n\"" + FLoadedFilename + "\" plays on.";
    }
    if (!text.empty()) ShowMessage(text, TMessageKind::Error);
}

void TBasicAudioEngine::SeekBy(double seconds) {
    if (FLoadedFilename.empty() || std::isnan(seconds)) return;
    // At 44100 Hz, a position of 44100 frames and -2 seconds give frame -44100, which is held at
    // 0.
    seconds = std::clamp(seconds, -1e9, 1e9);  // far past either end, still a whole number of frames
    const double frame = static_cast<double>(PositionFrames()) + seconds * FRate;
    Seek(static_cast<std::int64_t>(std::llround(std::max(frame, 0.0))));
}

void TBasicAudioEngine::Rewind() {
    if (FLoadingInProgress || !FMixer) return;
    // Already at the start of what is loaded: nothing to reload.
    const TTrackFeed& feed = FLoader->Feed();
    // Seeking is skipped only when the opened place is 0 and the pass has played this epoch's
    // opened track and still stands at frame 0.
    if (FOpenPosition == 0 && feed.PlayedEpoch.load() == FEpoch && feed.PlayedPosition.load() == 0 &&
        feed.PlayedTrack.load() == FOpenTrack)
        return;
    Seek(0);
}

// Either mode changes what follows the current track, so the loader is told its next track again.
void TBasicAudioEngine::SetPA_LoopPlayMode(bool value) {
    if (value == FLoopPlayMode) return;
    FLoopPlayMode = value;
    UpdateNext();
    Notify(TTransportEvent::List);
}

void TBasicAudioEngine::SetPA_PlayListMode(bool value) {
    if (value == FPlayListMode) return;
    FPlayListMode = value;
    UpdateNext();
    Notify(TTransportEvent::List);
}

void TBasicAudioEngine::SetPlayList(std::vector<std::string> items, int index) {
    WAVORY_ASSERT_GUI_THREAD();
    FPlayList.Items = std::move(items);
    // An index outside the list becomes -1 or the last entry. The failure count and the set of
    // reported broken paths are reset, so the new list's faults are told once again.
    FPlayList.ItemIndex = FPlayList.Items.empty() ? -1 : std::clamp(index, -1, int(FPlayList.Items.size()) - 1);
    FFailuresInRow = 0;
    FReportedBroken.clear();
    Notify(TTransportEvent::List);
}

void TBasicAudioEngine::SelectEntry(int index) {
    WAVORY_ASSERT_GUI_THREAD();
    FPlayList.ItemIndex = index >= 0 && index < int(FPlayList.Items.size()) ? index : -1;
    Notify(TTransportEvent::List);
}

std::string TBasicAudioEngine::ChosenEntry() const {
    const int i = FPlayList.ItemIndex;
    if (i < 0 || i >= int(FPlayList.Items.size())) return {};
    return FPlayList.Items[static_cast<std::size_t>(i)];
}

// Ids only grow, so a report for an id that is no longer in the map is ignored. The map is trimmed
// from its front to 64 entries.
std::uint32_t TBasicAudioEngine::NewTrack(const std::string& path, int listIndex) {
    const std::uint32_t id = ++FTrackCounter;
    TTrackInfo& info = FTracks[id];
    info.Path = path;
    info.ListIndex = listIndex;
    // Only tracks of the last few requests can still be reported on.
    while (FTracks.size() > 64) FTracks.erase(FTracks.begin());
    return id;
}

void TBasicAudioEngine::OpenTrack(std::uint32_t track, std::int64_t position) {
    const auto it = FTracks.find(track);
    const std::string path = it != FTracks.end() ? it->second.Path : std::string();
    // An unknown track is opened with an empty path. The loader's new epoch makes every older
    // report and feed state stale.
    FEpoch = FLoader->Open(track, path, position, FRate);
    FOpenTrack = track;
    FOpenPosition = position;
    FLoaderTrack = track;
    UpdateNext();
}

// Returns -1 for an empty name or before the mixer exists, and 0 otherwise. Only an actually
// different file is reopened.
std::int32_t TBasicAudioEngine::LoadFile(const std::string& AFileName) {
    WAVORY_ASSERT_GUI_THREAD();
    if (AFileName != FLoadedFilename) LogLine("loading " + AFileName);
    FFilename = AFileName;
    if (FFilename.empty() || !FMixer) return -1;
    if (FFilename == FLoadedFilename) return 0;  // loaded already: keeps its place

    // The pass stops at once; the loader's new epoch drops what it held of any other file.
    SetPlaying(false, FState);
    FLoadingInProgress = true;
    // The list index is recorded only when the chosen entry is this very file, so a file opened by
    // name has no place in the list.
    const int index = FPlayList.ItemIndex >= 0 && ChosenEntry() == FFilename ? FPlayList.ItemIndex : -1;
    FLoadedFilename = FFilename;
    FFacts = TTrackFacts{};
    FFacts.Path = FFilename;
    OpenTrack(NewTrack(FFilename, index), 0);
    Notify(TTransportEvent::Track);
    return 0;
}

void TBasicAudioEngine::Seek(std::int64_t frame) {
    WAVORY_ASSERT_GUI_THREAD();
    if (FLoadedFilename.empty()) return;
    // The track that plays now (a play list may have moved on from the one opened).
    const TTrackFeed& feed = FLoader->Feed();
    std::uint32_t track = feed.PlayedEpoch.load() == FEpoch ? feed.PlayedTrack.load() : FOpenTrack;
    if (!FTracks.count(track)) track = FOpenTrack;
    const std::int64_t length = LengthFrames();
    // The target is held to the known length and to 0. A length of 1000 frames with a target of
    // 5000 opens frame 1000.
    if (length >= 0) frame = std::min(frame, length);
    OpenTrack(track, std::max<std::int64_t>(frame, 0));
    Notify(TTransportEvent::Position);
}

void TBasicAudioEngine::StreamRateChanged() {
    WAVORY_ASSERT_GUI_THREAD();
    if (FFormat) RateChangedTo(FFormat->PA_SampleRate.load());
}

// From 48000 Hz to 44100 Hz, position 96000 becomes 88200, and a known length is scaled the same
// way. Other tracks' lengths are dropped, and the current track reopens at the converted place.
void TBasicAudioEngine::RateChangedTo(std::uint32_t rate) {
    if (rate == 0 || rate == FRate) return;
    const std::int64_t position = PositionFrames();
    const std::uint32_t old = FRate;
    FRate = rate;
    if (FFacts.Length >= 0) FFacts.Length = std::llround(static_cast<double>(FFacts.Length) * rate / old);
    for (auto& [id, info] : FTracks)
        if (info.Length >= 0) info.Length = -1;  // lengths were at the old rate; the loader reports new ones
    if (FLoadedFilename.empty()) return;
    const TTrackFeed& feed = FLoader->Feed();
    const std::uint32_t track = feed.PlayedEpoch.load() == FEpoch ? feed.PlayedTrack.load() : FOpenTrack;
    OpenTrack(FTracks.count(track) ? track : FOpenTrack,
              static_cast<std::int64_t>(std::llround(static_cast<double>(position) * rate / old)));
}

bool TBasicAudioEngine::PlacePending() const {
    return FLoader->Feed().PlayedEpoch.load(std::memory_order_acquire) != FEpoch;
}

std::int64_t TBasicAudioEngine::PositionFrames() const {
    const TTrackFeed& feed = FLoader->Feed();
    // Until the pass plays the requested place, the place is the one asked for.
    if (PlacePending()) return FOpenPosition;
    return feed.PlayedPosition.load(std::memory_order_relaxed);
}

std::int64_t TBasicAudioEngine::LengthFrames() const {
    const TTrackFeed& feed = FLoader->Feed();
    // The pass's own length counts only for the current epoch and only once it is known; otherwise
    // the opening's facts are used.
    if (feed.PlayedEpoch.load(std::memory_order_acquire) == FEpoch) {
        const std::int64_t length = feed.PlayedLength.load(std::memory_order_relaxed);
        if (length >= 0) return length;
    }
    return FFacts.Length;
}

// With a length of 1,000,000 frames, l is 1954 blocks. At frame 500,000, r is 976, and a scale of
// 1000 gives 1000*977/1955 = 499. With an unknown length, l equals r and the result is the full
// scale.
std::int32_t TBasicAudioEngine::GetPlayPosition(std::int32_t AScale) const {
    if (!FMixer) return -1;
    // In blocks of 512 frames: the read block and the file's last block.
    const std::int64_t length = LengthFrames();
    const std::int64_t r = PositionFrames() / kBlockFrames;
    const std::int64_t l = length < 0 ? r : (length + kBlockFrames - 1) / kBlockFrames;
    return static_cast<std::int32_t>(static_cast<std::int64_t>(AScale) * (std::min(r, l) + 1) / (l + 1));
}

// This is the inverse of GetPlayPosition. With position 499, scale 1000 and l 1954, 499*1954/1000
// is 975 blocks, which seeks to frame 499200. Nothing happens while the length is unknown.
void TBasicAudioEngine::SetPlayPosition(std::int32_t APosition, std::int32_t AScale) {
    if (FLoadingInProgress || !FMixer) return;
    if (AScale <= 0) return;  // no scale to place a position on
    const std::int64_t length = LengthFrames();
    if (length < 0) return;
    const std::int64_t position = APosition < 0 ? 0 : APosition;
    const std::int64_t l = (length + kBlockFrames - 1) / kBlockFrames;
    Seek(position * l / AScale * kBlockFrames);
}

// The last entry leads to the first only in loop mode; otherwise it leads to -1.
int TBasicAudioEngine::EntryAfter(int index) const {
    const int count = static_cast<int>(FPlayList.Items.size());
    if (count == 0) return -1;
    if (index + 1 < count) return index + 1;
    return FLoopPlayMode ? 0 : -1;
}

// In play list mode the next entry follows the loader's current track, unless failures in a row
// have reached the list size. A single looping file queues itself. Otherwise track 0 with an empty
// path queues nothing.
void TBasicAudioEngine::UpdateNext() {
    if (FEpoch == 0 || FLoadedFilename.empty()) return;
    const auto it = FTracks.find(FLoaderTrack);
    if (it == FTracks.end()) return;
    std::string path;
    int index = -1;
    if (FPlayListMode) {
        index = EntryAfter(it->second.ListIndex);
        if (index >= 0 && FFailuresInRow < int(FPlayList.Items.size()))
            path = FPlayList.Items[static_cast<std::size_t>(index)];
    } else if (FLoopPlayMode) {
        path = it->second.Path;
        index = it->second.ListIndex;
    }
    FLoader->SetNext(FEpoch, path.empty() ? 0 : NewTrack(path, index), path);
}

void TBasicAudioEngine::Poll() {
    WAVORY_ASSERT_GUI_THREAD();
    // The feed's state, not the message, says that the stream played out.
    const std::uint32_t ended = FLoader->Feed().EndedEpoch.load(std::memory_order_acquire);
    // FEndTaken makes the end of each epoch handled once, however many messages or polls see it.
    if (ended != 0 && ended == FEpoch && ended != FEndTaken) {
        FEndTaken = ended;
        TrackEnded(ended);
    }
}

void TBasicAudioEngine::HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    WAVORY_ASSERT_GUI_THREAD();
    switch (msg) {
        case UM_LOADERREPORT:
            HandleReports();
            break;
        case UM_TRACKENDED:
            Poll();
            break;
        case UM_TRACKCHANGED:
            TrackChanged(static_cast<std::uint32_t>(wParam), static_cast<std::uint32_t>(lParam));
            break;
        default:
            break;
    }
}

// Tried reports belong to pending opens and are handled whatever their epoch. Every other kind
// counts only for the current epoch.
void TBasicAudioEngine::HandleReports() {
    std::vector<std::string> messages;
    std::vector<std::string> warnings;
    for (TLoaderReport& report : FLoader->TakeReports()) {
        if (report.Kind == TLoaderReport::TKind::Tried) {
            PendingTried(report);
            continue;
        }
        if (report.Epoch != FEpoch) continue;  // for a place no longer asked for
        const auto it = FTracks.find(report.Track);
        if (report.Kind == TLoaderReport::TKind::Opened) {
            if (it != FTracks.end()) {
                it->second.File = report.Facts;
                it->second.Length = report.Length;
                it->second.Gain = report.Gain;
            }
            // A follow-on opening means the loader went on to the next track ahead of the pass.
            // FLoaderTrack follows it so the track after that is queued next.
            if (report.FollowOn) {
                LogLine("loading " + report.Path);
                FLoaderTrack = report.Track;
                FFailuresInRow = 0;
                UpdateNext();
            } else if (report.Track == FOpenTrack) {
                FLoadingInProgress = false;
                FFailuresInRow = 0;
                FFacts = TTrackFacts{report.Path, report.Facts, report.Length, report.Gain};
                Notify(TTransportEvent::Track);
            }
            continue;
        }
        if (report.Kind == TLoaderReport::TKind::Notice) {
            const std::string text = "\"" + report.Path + "\" " + report.Reason + ".";
            LogLine(text);
            ShowMessage(text, TMessageKind::Warning);
            continue;
        }
        // A file that breaks after some of it played is told so, as a warning: it plays up to there.
        const std::string text = report.PlaysUpToTheBreak
                                     ? "\"" + report.Path + "\" " + report.Reason + "."
                                     : "\"" + report.Path + "\" cannot be played: " + report.Reason + ".";
        // A broken entry met again (the list comes round, the file is rewound) is played or
        // skipped without a word.
        if ((!report.FollowOn && !report.Broken) || FReportedBroken.insert(report.Path).second) {
            LogLine(text);
            (report.PlaysUpToTheBreak ? warnings : messages).push_back(text);
        }
        if (report.Broken) continue;  // it plays up to where it broke
        if (report.FollowOn) {
            // Skip the broken entry: what follows it is decided as if it had played.
            ++FFailuresInRow;
            // FLoaderTrack briefly names the failed track so UpdateNext queues the entry after it,
            // then it is restored.
            if (it != FTracks.end()) {
                const std::uint32_t current = FLoaderTrack;
                FLoaderTrack = report.Track;
                UpdateNext();
                FLoaderTrack = current;
            }
            continue;
        }
        OpenFailed(report, messages);
    }
    // All warnings are shown before any error, after every report has been handled.
    for (const std::string& text : warnings) ShowMessage(text, TMessageKind::Warning);
    for (const std::string& text : messages) ShowMessage(text, TMessageKind::Error);
}

void TBasicAudioEngine::OpenFailed(const TLoaderReport& report, std::vector<std::string>&) {
    if (report.Track != FOpenTrack) return;
    const bool wasPlaying = FState == TTransportState::Playing;
    FLoadingInProgress = false;
    SetPlaying(false, TTransportState::Stopped);
    FFilename.clear();
    FLoadedFilename.clear();
    FFacts = TTrackFacts{};
    ++FFailuresInRow;

    const auto it = FTracks.find(report.Track);
    const int failed = it != FTracks.end() ? it->second.ListIndex : -1;
    const int next = FPlayListMode && failed >= 0 ? EntryAfter(failed) : -1;
    // The failure count ends the chain. With three entries that all fail, the first two failures
    // load the next entry, and the third, at count 3, stops with nothing chosen.
    if (next >= 0 && FFailuresInRow < int(FPlayList.Items.size())) {
        // In a play list the next entry takes the broken one's place.
        FPlayList.ItemIndex = next;
        FFilename = FPlayList.Items[static_cast<std::size_t>(next)];
        Notify(TTransportEvent::List);
        LoadFile(FFilename);
        if (wasPlaying) Play();
        return;
    }
    // Nothing plays: the list shows no entry as chosen.
    FPlayList.ItemIndex = -1;
    Notify(TTransportEvent::List);
    Notify(TTransportEvent::Track);
    Notify(TTransportEvent::State);
}

// The pass has moved on to a follow-on track. Its facts become the current ones, and it becomes
// the chosen entry only if the list still holds its path at that index.
void TBasicAudioEngine::TrackChanged(std::uint32_t epoch, std::uint32_t track) {
    if (epoch != FEpoch) return;
    const auto it = FTracks.find(track);
    if (it == FTracks.end()) return;
    FFilename = FLoadedFilename = it->second.Path;
    FFacts = TTrackFacts{it->second.Path, it->second.File, it->second.Length, it->second.Gain};
    const int index = it->second.ListIndex;
    if (index >= 0 && index < int(FPlayList.Items.size()) && FPlayList.Items[std::size_t(index)] == it->second.Path)
        FPlayList.ItemIndex = index;
    Notify(TTransportEvent::List);
    Notify(TTransportEvent::Track);
}

void TBasicAudioEngine::TrackEnded(std::uint32_t epoch) {
    if (epoch != FEpoch) return;
    SetPlaying(false, TTransportState::Stopped);
    if (FPlayListMode && !FPlayList.Items.empty()) {
        // The end of the list: back to its first entry, ready to play (at once in loop mode).
        FPlayList.ItemIndex = 0;
        FFilename = FPlayList.Items.front();
        Notify(TTransportEvent::List);
        // Clearing the loaded name forces LoadFile to reopen the file even when it is the same.
        // Otherwise the same file is only rewound.
        if (FFilename != FLoadedFilename || FLoopPlayMode) {
            FLoadedFilename.clear();
            LoadFile(FFilename);
        } else {
            Rewind();
        }
    } else {
        Rewind();
    }
    // The loop was switched on after the loader had already reached the end.
    if (FLoopPlayMode) {
        Play();
        return;
    }
    Notify(TTransportEvent::State);
}

// Reads 0 once the mixer has been released.
std::uint32_t TBasicAudioEngine::PA_GeneratorFrequency() const {
    TDSPAudioMixer* mixer = FMixer.get();
    return mixer ? mixer->GeneratorFrequency() : 0;
}

void TBasicAudioEngine::SetPA_GeneratorFrequency(std::uint32_t value) {
    if (TDSPAudioMixer* mixer = FMixer.get()) mixer->SetGeneratorFrequency(value);
}
