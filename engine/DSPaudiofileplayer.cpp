#include "engine/DSPaudiofileplayer.h"

#include "engine/MainSoundEngineObject.h"

#include <algorithm>
#include <cstring>

TFileList FileNameList;
std::function<void()> OnFileListChanged;

void NotifyFileListChanged() {
    if (OnFileListChanged) OnFileListChanged();
}

TAudioFilePlayer::TAudioFilePlayer(TDSPCustomAudioMixer* AMixer) : TCustomAudioObject(AMixer) {
    ObjectType = otFilePlayer;
    CanRecord = true;
}

std::string TAudioFilePlayer::FileNumChannelsStr() const {
    const std::uint32_t n = AudioFile.FileNumChannels();
    if (n == 1) return "Mono";
    if (n == 2) return "Stereo";
    return std::to_string(n) + " Channels";
}

std::int32_t TAudioFilePlayer::LoadFromEngine() {
    TBasicAudioEngine* engine = AudioEngine;
    if (!engine) return -1;
    const std::uint32_t rate = AudioIO ? AudioIO->PA_SampleRate.load() : 44100;
    if (engine->Filename == engine->LoadedFilename && rate == FLoadedRate) return 0;

    // The pass stops reading the ring; one that tested the flag just before may still run.
    engine->PA_PlayerStatus_PLAY = false;
    WaitForCallbackIdle();

    const std::int32_t r = AudioFile.LoadFile(engine->Filename, rate);
    if (r != 0) {
        engine->Filename = engine->LoadedFilename;
        return r;
    }

    // Every decoded byte goes into the ring, the last block padded with silence,
    // and the block after the data is silent too: no earlier file is ever heard.
    const auto* data = reinterpret_cast<const std::uint8_t*>(AudioFile.Data.SampleData.data());
    const std::uint64_t size = AudioFile.Data.SampleBytes;
    const std::uint64_t blocks = (size + kBlockBytes - 1) / kBlockBytes;
    BlockRing.Reset();
    while (BlockRing.GetNumBuffers() < blocks + 2) BlockRing.AddBuffers(kRingBlocks);
    for (std::uint64_t b = 0; b <= blocks; ++b) {
        std::uint8_t* block = BlockRing.GetWriteBuffer();
        const std::uint64_t offset = b * kBlockBytes;
        const std::uint64_t n = offset < size ? std::min<std::uint64_t>(kBlockBytes, size - offset) : 0;
        if (n) std::memcpy(block, data + offset, n);
        std::memset(block + n, 0, kBlockBytes - n);
    }
    BlockRing.SetLastBuffer(static_cast<std::uint32_t>(blocks));
    BlockRing.SetWriteIndex(0);
    BlockRing.SetReadIndex(0);
    FLoadedRate = rate;
    engine->LoadedFilename = engine->Filename;
    return 0;
}

void TAudioFilePlayer::PlayBlock(double* mixL, double* mixR) {
    TBasicAudioEngine* engine = AudioEngine;
    if (!engine || !engine->PA_PlayerStatus_PLAY.load()) return;
    const std::uint8_t* b = BlockRing.GetReadBuffer();
    // Recorded before the end test: the block read at the end is recorded too.
    if (b) RecordInt16(reinterpret_cast<const std::int16_t*>(b));
    if (b && BlockRing.LastBuffer() >= BlockRing.ReadIndex()) {
        const auto* s = reinterpret_cast<const std::int16_t*>(b);
        for (int k = 0; k < kBlockFrames; ++k) {
            mixL[k] += s[2 * k] / 32767.0;
            mixR[k] += s[2 * k + 1] / 32767.0;
        }
        ComputeLevelsInt16(s);
        return;
    }
    if (engine->PA_PlayListMode.load() || !engine->PA_LoopPlayMode.load()) {
        engine->PA_PlayerStatus_PLAY = false;
        PostWindowMessage(Handle(), UM_TRACKENDED);
    } else {
        BlockRing.SetReadIndex(0);
    }
}

void TAudioFilePlayer::HandleMessage(std::uint32_t msg, std::intptr_t, std::intptr_t) {
    if (msg == UM_TRACKENDED) TrackEnded();
}

void TAudioFilePlayer::TrackEnded() {
    TBasicAudioEngine* engine = AudioEngine;
    if (!engine) return;
    auto* panel = dynamic_cast<TPlayerTransport*>(GUIobject);
    // Stop-and-reset twice: the first press pauses, the second stops and rewinds.
    for (int i = 0; i < 2; ++i) {
        if (panel) {
            panel->ButtonStopAndResetClick();
        } else {
            if (engine->PA_previousCommand() == 1)
                engine->Pause();
            else
                engine->Stop();
            ResetLevels();
        }
    }
    if (!engine->PA_PlayListMode.load() || FileNameList.Items.empty()) return;

    auto startEntry = [&] {
        if (panel) {
            panel->ButtonStartAndPauseClick();
        } else if (engine->LoadFile(engine->Filename) == 0) {
            engine->Play();
        }
    };
    const int count = static_cast<int>(FileNameList.Items.size());
    struct Notify {
        ~Notify() { NotifyFileListChanged(); }
    } notify;
    if (FileNameList.ItemIndex >= count - 1) {
        FileNameList.ItemIndex = 0;
        if (engine->PA_LoopPlayMode.load()) {
            engine->Filename = FileNameList.Items[0];
            startEntry();
        }
    } else {
        ++FileNameList.ItemIndex;
        engine->Filename = FileNameList.Items[static_cast<std::size_t>(FileNameList.ItemIndex)];
        if (panel && GUIhandle)
            PostWindowMessage(GUIhandle, UM_PLAYNEXT);
        else
            startEntry();
    }
}
