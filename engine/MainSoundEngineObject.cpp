#include "engine/MainSoundEngineObject.h"

#include "engine/DSPaudiofileplayer.h"
#include "platform/Log.h"

TBasicAudioEngine* AudioEngine = nullptr;
TNewThreadManager* TheThreadManager = nullptr;
TRecordThread* RecordThread = nullptr;

TBasicAudioEngine::TBasicAudioEngine() {
    LoadingInProgress = true;
    PA_LoopPlayMode = false;
    FPreviousCommand = 3;
    LoadedFilename.clear();

    // Opening the stream starts the callback at once; until the mixer is installed
    // it passes its input through.
    FAudioIO = std::make_unique<TPortaudioIO>(PortaudioCallback);
    AudioIO = FAudioIO.get();
    PAactive = true;

    auto mixer = std::make_unique<TDSPAudioMixer>(AudioIO);
    mixer->AfterConstruction();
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
}

void TBasicAudioEngine::Play() {
    FPreviousCommand = 1;
    PA_PlayerStatus_PLAY = true;
}

void TBasicAudioEngine::Pause() {
    FPreviousCommand = 2;
    PA_PlayerStatus_PLAY = false;
}

void TBasicAudioEngine::Stop() {
    FPreviousCommand = 3;
    PA_PlayerStatus_PLAY = false;
    Rewind();
}

void TBasicAudioEngine::Rewind() {
    if (LoadingInProgress) return;
    if (TDSPAudioMixer* mixer = AudioMixer.load()) mixer->RewindPlayer();
}

std::int32_t TBasicAudioEngine::LoadFile(const std::string& AFileName) {
    if (AFileName != LoadedFilename) LogLine("loading " + AFileName);
    LoadingInProgress = true;
    TDSPAudioMixer* mixer = AudioMixer.load();
    const std::int32_t r = mixer ? mixer->LoadPlayerFile() : -1;
    LoadingInProgress = false;
    return r;
}

void TBasicAudioEngine::StreamRateChanged() {
    TDSPAudioMixer* mixer = AudioMixer.load();
    TAudioFilePlayer* player = mixer ? mixer->FilePlayer() : nullptr;
    if (!player || LoadedFilename.empty() || !FAudioIO || player->LoadedRate() == FAudioIO->PA_SampleRate) return;
    const bool playing = PA_PlayerStatus_PLAY;
    const std::int32_t position = GetPlayPosition(1 << 20);
    const std::string current = Filename;
    Filename = LoadedFilename;
    if (LoadFile(Filename) == 0) {
        SetPlayPosition(position, 1 << 20);
        PA_PlayerStatus_PLAY = playing;
    }
    Filename = current;
}

std::int32_t TBasicAudioEngine::GetPlayPosition(std::int32_t AScale) const {
    TDSPAudioMixer* mixer = AudioMixer.load();
    if (!mixer) return -1;
    const std::int64_t r = mixer->GetPlayerReadIndex();
    const std::int64_t l = mixer->GetPlayerLastBuffer();
    return static_cast<std::int32_t>(static_cast<std::int64_t>(AScale) * (r + 1) / (l + 1));
}

void TBasicAudioEngine::SetPlayPosition(std::int32_t APosition, std::int32_t AScale) {
    TDSPAudioMixer* mixer = AudioMixer.load();
    if (LoadingInProgress || !mixer) return;
    if (AScale <= 0) return;  // no scale to place a position on
    const std::int64_t position = APosition < 0 ? 0 : APosition;
    const std::int64_t l = mixer->GetPlayerLastBuffer();
    mixer->SetPlayerReadIndex(static_cast<int>(position * l / AScale));
}

std::uint32_t TBasicAudioEngine::PA_GeneratorFrequency() const {
    TDSPAudioMixer* mixer = AudioMixer.load();
    return mixer ? mixer->GeneratorFrequency() : 0;
}

void TBasicAudioEngine::SetPA_GeneratorFrequency(std::uint32_t value) {
    if (TDSPAudioMixer* mixer = AudioMixer.load()) mixer->SetGeneratorFrequency(value);
}
