#include "engine/MainSoundEngineObject.h"

#include "engine/DSPaudiofileplayer.h"
#include "platform/Log.h"
#include "platform/MessageBox.h"

#include <algorithm>
#include <cmath>

TBasicAudioEngine* AudioEngine = nullptr;
TNewThreadManager* TheThreadManager = nullptr;
TRecordThread* RecordThread = nullptr;

TBasicAudioEngine::TBasicAudioEngine()
    : FLoader(std::make_unique<TTrackLoader>(Handle())), PA_PlayerStatus_PLAY(FLoader->Feed().Playing) {
    LoadingInProgress = true;
    FLoopPlayMode = false;
    FPreviousCommand = 3;
    LoadedFilename.clear();

    // Opening the stream starts the callback at once; until the mixer is installed
    // it passes its input through.
    // The input object starts muted and nothing records yet: the input device waits
    // until someone listens to it.
    FAudioIO = std::make_unique<TPortaudioIO>(PortaudioCallback, false);
    AudioIO = FAudioIO.get();
    FRate = AudioIO->PA_SampleRate.load();
    PAactive = true;

    auto mixer = std::make_unique<TDSPAudioMixer>(AudioIO);
    mixer->AfterConstruction();
    if (TAudioFilePlayer* player = mixer->FilePlayer()) player->SetFeed(&FLoader->Feed());
    mixer->OnStreamNeeded = [this] { WakeStream(); };
    AudioMixer = mixer.get();
    AudioIO->Processor = mixer.release();

    FThreadManager = std::make_unique<TNewThreadManager>();
    TheThreadManager = FThreadManager.get();
    FRecordThread = std::make_unique<TRecordThread>(*FThreadManager, true);
    RecordThread = FRecordThread.get();
    const TDSPAudioMixer* m = AudioMixer.load();
    for (int i = 0; i < m->AudioObjects.Count(); ++i)
        FRecordThread->RegisterRecorder(static_cast<std::size_t>(i), m->AudioObjects[i]->Recorder.get(),
                                        m->AudioObjects[i]->ClassName());
}

void TBasicAudioEngine::AfterConstruction() {
    if (FRecordThread) FRecordThread->Resume();
}

TBasicAudioEngine::~TBasicAudioEngine() {
    Notify(TTransportEvent::Closing);
    FObservers.clear();
    // The recording thread's last cycle completes every open recording.
    RecordThread = nullptr;
    FRecordThread.reset();
    TheThreadManager = nullptr;
    FThreadManager.reset();

    // The pass must never see a released mixer: clear both references, then wait
    // for a pass that had already started.
    TDSPAudioMixer* mixer = AudioMixer.exchange(nullptr);
    if (AudioIO) AudioIO->Processor = nullptr;
    WaitForCallbackIdle();
    delete mixer;

    FAudioIO.reset();  // stops and closes the stream, terminates PortAudio
    AudioIO = nullptr;
    FLoader.reset();
}

int TBasicAudioEngine::AddObserver(std::function<void(TTransportEvent)> observer) {
    FObservers.emplace_back(++FObserverCounter, std::move(observer));
    return FObserverCounter;
}

void TBasicAudioEngine::RemoveObserver(int id) {
    std::erase_if(FObservers, [id](const auto& o) { return o.first == id; });
}

void TBasicAudioEngine::Notify(TTransportEvent event) {
    // An observer may add or remove observers: run a copy.
    const auto observers = FObservers;
    for (const auto& o : observers) o.second(event);
}

bool TBasicAudioEngine::StreamNeeded() const {
    if (PA_PlayerStatus_PLAY.load()) return true;
    const TDSPAudioMixer* mixer = AudioMixer.load();
    for (int i = 0; mixer && i < mixer->AudioObjects.Count(); ++i) {
        const TCustomAudioObject* o = mixer->AudioObjects[i];
        if (o->Recording.load()) return true;
        if ((o->ObjectType == otStereoInput || o->ObjectType == otWaveformGenerator) && !o->Muted()) return true;
    }
    return false;
}

bool TBasicAudioEngine::InputNeeded() const {
    const TDSPAudioMixer* mixer = AudioMixer.load();
    for (int i = 0; mixer && i < mixer->AudioObjects.Count(); ++i) {
        const TCustomAudioObject* o = mixer->AudioObjects[i];
        if (o->ObjectType == otStereoInput && (!o->Muted() || o->Recording.load())) return true;
    }
    return false;
}

void TBasicAudioEngine::WakeStream() {
    if (!FAudioIO || !PAactive) return;
    FAudioIO->PA_SetInputWanted(InputNeeded());
    FAudioIO->PA_WakeStream();
}

void TBasicAudioEngine::Play() {
    FPreviousCommand = 1;
    WakeStream();
    PA_PlayerStatus_PLAY = true;
    Notify(TTransportEvent::State);
}

void TBasicAudioEngine::Pause() {
    FPreviousCommand = 2;
    PA_PlayerStatus_PLAY = false;
    Notify(TTransportEvent::State);
}

void TBasicAudioEngine::Stop() {
    FPreviousCommand = 3;
    PA_PlayerStatus_PLAY = false;
    Rewind();
    Notify(TTransportEvent::State);
}

void TBasicAudioEngine::Rewind() {
    if (LoadingInProgress || !AudioMixer.load()) return;
    // Already at the start of what is loaded: nothing to reload.
    const TTrackFeed& feed = FLoader->Feed();
    if (FOpenPosition == 0 && feed.PlayedEpoch.load() == FEpoch && feed.PlayedPosition.load() == 0 &&
        feed.PlayedTrack.load() == FOpenTrack)
        return;
    Seek(0);
}

void TBasicAudioEngine::SetPA_LoopPlayMode(bool value) {
    if (value == FLoopPlayMode) return;
    FLoopPlayMode = value;
    UpdateNext();
}

void TBasicAudioEngine::SetPA_PlayListMode(bool value) {
    if (value == FPlayListMode) return;
    FPlayListMode = value;
    UpdateNext();
}

void TBasicAudioEngine::SetPlayList(std::vector<std::string> items, int index) {
    FPlayList.Items = std::move(items);
    FPlayList.ItemIndex = FPlayList.Items.empty() ? -1 : std::clamp(index, -1, int(FPlayList.Items.size()) - 1);
    FFailuresInRow = 0;
    FReportedBroken.clear();
    Notify(TTransportEvent::List);
}

void TBasicAudioEngine::SelectEntry(int index) {
    FPlayList.ItemIndex = index >= 0 && index < int(FPlayList.Items.size()) ? index : -1;
    Notify(TTransportEvent::List);
}

std::string TBasicAudioEngine::ChosenEntry() const {
    const int i = FPlayList.ItemIndex;
    if (i < 0 || i >= int(FPlayList.Items.size())) return {};
    return FPlayList.Items[static_cast<std::size_t>(i)];
}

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
    FEpoch = FLoader->Open(track, path, position, FRate);
    FOpenTrack = track;
    FOpenPosition = position;
    FLoaderTrack = track;
    UpdateNext();
}

std::int32_t TBasicAudioEngine::LoadFile(const std::string& AFileName) {
    if (AFileName != LoadedFilename) LogLine("loading " + AFileName);
    if (Filename.empty() || !AudioMixer.load()) return -1;
    if (Filename == LoadedFilename) return 0;  // loaded already: keeps its place

    // The pass stops at once; the loader's new epoch drops what it held of any other file.
    PA_PlayerStatus_PLAY = false;
    LoadingInProgress = true;
    const int index = FPlayList.ItemIndex >= 0 && ChosenEntry() == Filename ? FPlayList.ItemIndex : -1;
    LoadedFilename = Filename;
    FFacts = TTrackFacts{};
    FFacts.Path = Filename;
    OpenTrack(NewTrack(Filename, index), 0);
    Notify(TTransportEvent::Track);
    return 0;
}

void TBasicAudioEngine::Seek(std::int64_t frame) {
    if (LoadedFilename.empty()) return;
    // The track that plays now (a play list may have moved on from the one opened).
    const TTrackFeed& feed = FLoader->Feed();
    std::uint32_t track = feed.PlayedEpoch.load() == FEpoch ? feed.PlayedTrack.load() : FOpenTrack;
    if (!FTracks.count(track)) track = FOpenTrack;
    const std::int64_t length = LengthFrames();
    if (length >= 0) frame = std::min(frame, length);
    OpenTrack(track, std::max<std::int64_t>(frame, 0));
    Notify(TTransportEvent::Position);
}

void TBasicAudioEngine::StreamRateChanged() {
    if (!FAudioIO) return;
    const std::uint32_t rate = FAudioIO->PA_SampleRate.load();
    if (rate == FRate) return;
    const std::int64_t position = PositionFrames();
    const std::uint32_t old = FRate;
    FRate = rate;
    if (FFacts.Length >= 0) FFacts.Length = std::llround(static_cast<double>(FFacts.Length) * rate / old);
    for (auto& [id, info] : FTracks)
        if (info.Length >= 0) info.Length = -1;  // lengths were at the old rate; the loader reports new ones
    if (LoadedFilename.empty()) return;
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
    if (feed.PlayedEpoch.load(std::memory_order_acquire) == FEpoch) {
        const std::int64_t length = feed.PlayedLength.load(std::memory_order_relaxed);
        if (length >= 0) return length;
    }
    return FFacts.Length;
}

std::int32_t TBasicAudioEngine::GetPlayPosition(std::int32_t AScale) const {
    if (!AudioMixer.load()) return -1;
    // In blocks of 512 frames: the read block and the file's last block.
    const std::int64_t length = LengthFrames();
    const std::int64_t r = PositionFrames() / kBlockFrames;
    const std::int64_t l = length < 0 ? r : (length + kBlockFrames - 1) / kBlockFrames;
    return static_cast<std::int32_t>(static_cast<std::int64_t>(AScale) * (std::min(r, l) + 1) / (l + 1));
}

void TBasicAudioEngine::SetPlayPosition(std::int32_t APosition, std::int32_t AScale) {
    if (LoadingInProgress || !AudioMixer.load()) return;
    if (AScale <= 0) return;  // no scale to place a position on
    const std::int64_t length = LengthFrames();
    if (length < 0) return;
    const std::int64_t position = APosition < 0 ? 0 : APosition;
    const std::int64_t l = (length + kBlockFrames - 1) / kBlockFrames;
    Seek(position * l / AScale * kBlockFrames);
}

int TBasicAudioEngine::EntryAfter(int index) const {
    const int count = static_cast<int>(FPlayList.Items.size());
    if (count == 0) return -1;
    if (index + 1 < count) return index + 1;
    return FLoopPlayMode ? 0 : -1;
}

void TBasicAudioEngine::UpdateNext() {
    if (FEpoch == 0 || LoadedFilename.empty()) return;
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

void TBasicAudioEngine::HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    switch (msg) {
        case UM_LOADERREPORT:
            HandleReports();
            break;
        case UM_TRACKENDED:
            TrackEnded(static_cast<std::uint32_t>(wParam));
            break;
        case UM_TRACKCHANGED:
            TrackChanged(static_cast<std::uint32_t>(wParam), static_cast<std::uint32_t>(lParam));
            break;
        default:
            break;
    }
}

void TBasicAudioEngine::HandleReports() {
    std::vector<std::string> messages;
    for (TLoaderReport& report : FLoader->TakeReports()) {
        if (report.Epoch != FEpoch) continue;  // for a place no longer asked for
        const auto it = FTracks.find(report.Track);
        if (report.Kind == TLoaderReport::TKind::Opened) {
            if (it != FTracks.end()) {
                it->second.File = report.Facts;
                it->second.Length = report.Length;
            }
            if (report.FollowOn) {
                LogLine("loading " + report.Path);
                FLoaderTrack = report.Track;
                FFailuresInRow = 0;
                UpdateNext();
            } else if (report.Track == FOpenTrack) {
                LoadingInProgress = false;
                FFailuresInRow = 0;
                FFacts = TTrackFacts{report.Path, report.Facts, report.Length};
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
        const std::string text = "\"" + report.Path + "\" cannot be played: " + report.Reason + ".";
        // A broken entry met again as the list comes round is skipped without a word.
        if (!report.FollowOn || FReportedBroken.insert(report.Path).second) {
            LogLine(text);
            messages.push_back(text);
        }
        if (report.Broken) continue;  // it plays up to where it broke
        if (report.FollowOn) {
            // Skip the broken entry: what follows it is decided as if it had played.
            ++FFailuresInRow;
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
    for (const std::string& text : messages) ShowMessage(text, TMessageKind::Error);
}

void TBasicAudioEngine::OpenFailed(const TLoaderReport& report, std::vector<std::string>&) {
    if (report.Track != FOpenTrack) return;
    const bool wasPlaying = FPreviousCommand == 1;
    LoadingInProgress = false;
    PA_PlayerStatus_PLAY = false;
    FPreviousCommand = 3;
    Filename.clear();
    LoadedFilename.clear();
    FFacts = TTrackFacts{};
    ++FFailuresInRow;

    const auto it = FTracks.find(report.Track);
    const int failed = it != FTracks.end() ? it->second.ListIndex : -1;
    const int next = FPlayListMode && failed >= 0 ? EntryAfter(failed) : -1;
    if (next >= 0 && FFailuresInRow < int(FPlayList.Items.size())) {
        // In a play list the next entry takes the broken one's place.
        FPlayList.ItemIndex = next;
        Filename = FPlayList.Items[static_cast<std::size_t>(next)];
        Notify(TTransportEvent::List);
        LoadFile(Filename);
        if (wasPlaying) Play();
        return;
    }
    // Nothing plays: the list shows no entry as chosen.
    FPlayList.ItemIndex = -1;
    Notify(TTransportEvent::List);
    Notify(TTransportEvent::Track);
    Notify(TTransportEvent::State);
}

void TBasicAudioEngine::TrackChanged(std::uint32_t epoch, std::uint32_t track) {
    if (epoch != FEpoch) return;
    const auto it = FTracks.find(track);
    if (it == FTracks.end()) return;
    Filename = LoadedFilename = it->second.Path;
    FFacts = TTrackFacts{it->second.Path, it->second.File, it->second.Length};
    const int index = it->second.ListIndex;
    if (index >= 0 && index < int(FPlayList.Items.size()) && FPlayList.Items[std::size_t(index)] == it->second.Path)
        FPlayList.ItemIndex = index;
    Notify(TTransportEvent::List);
    Notify(TTransportEvent::Track);
}

void TBasicAudioEngine::TrackEnded(std::uint32_t epoch) {
    if (epoch != FEpoch) return;
    PA_PlayerStatus_PLAY = false;
    FPreviousCommand = 3;
    if (FPlayListMode && !FPlayList.Items.empty()) {
        // The end of the list: back to its first entry, ready to play (at once in loop mode).
        FPlayList.ItemIndex = 0;
        Filename = FPlayList.Items.front();
        Notify(TTransportEvent::List);
        if (Filename != LoadedFilename || FLoopPlayMode) {
            LoadedFilename.clear();
            LoadFile(Filename);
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

std::uint32_t TBasicAudioEngine::PA_GeneratorFrequency() const {
    TDSPAudioMixer* mixer = AudioMixer.load();
    return mixer ? mixer->GeneratorFrequency() : 0;
}

void TBasicAudioEngine::SetPA_GeneratorFrequency(std::uint32_t value) {
    if (TDSPAudioMixer* mixer = AudioMixer.load()) mixer->SetGeneratorFrequency(value);
}
