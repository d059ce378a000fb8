#include "engine/DSPaudiomixerclass.h"

#include "engine/DSPaudioFilter.h"
#include "engine/DSPaudiofileplayer.h"
#include "engine/DSPaudioStereoInput.h"
#include "engine/DSPaudioStereoOutput.h"
#include "engine/DSPaudioWaveformGenerator.h"

#include "engine/MainSoundEngineObject.h"
#include "threads/RecordAudioThread.h"
#include "threads/WaveRecorder.h"

#include <algorithm>
#include <cstring>

TStripHost* StripParent = nullptr;
TWindowHandle MixerWindow = 0;
std::atomic<TDSPAudioMixer*> AudioMixer{nullptr};

TDSPCustomAudioMixer::TDSPCustomAudioMixer() {
    MixerWindow = 0;
    MixerWindow = Handle();
}

TDSPCustomAudioMixer::~TDSPCustomAudioMixer() {
    if (MixerWindow == Handle()) MixerWindow = 0;
}

TDSPAudioMixer::TDSPAudioMixer(TStreamFormat* stream) : FStream(stream) {}

TDSPAudioMixer::~TDSPAudioMixer() = default;

int TDSPAudioMixer::AddObject(std::unique_ptr<TCustomAudioObject> object) {
    return AudioObjects.Add(std::move(object));
}

void TDSPAudioMixer::AfterConstruction() {
    std::fill(std::begin(InputPairBuffer), std::end(InputPairBuffer), 0.0f);
    std::fill(std::begin(OutputPairBuffer), std::end(OutputPairBuffer), 0.0f);

    struct Entry {
        std::unique_ptr<TCustomAudioObject> object;
        bool muted;
    };
    // The list order is the signal flow.
    Entry entries[] = {
        {std::make_unique<TAudioFilePlayer>(this), false},
        {std::make_unique<TDSPAudioStereoInput>(this), true},
        {std::make_unique<TAudioFilterST>(this), false},
        {std::make_unique<TAudioWaveformGenerator>(this), true},
        {std::make_unique<TDSPAudioStereoOutput>(this), false},
    };
    for (auto& e : entries) {
        TCustomAudioObject& o = *e.object;
        o.AfterConstruction();
        AddObject(std::move(e.object));
        o.SetMuted(e.muted);
        if (StripParent) {
            if (TAudioObjectStrip* strip = StripParent->CreateStrip(o, AudioObjects.Count() - 1)) {
                o.GUIobject = strip;
                o.GUIhandle = strip->StripHandle();
                o.GUItype = o.ObjectType == otFilter ? 4 : 1;
                if (o.ObjectType == otFilePlayer) PlayerPanel = strip;
            }
        }
    }
}

void TDSPAudioMixer::ProcessAudio(const float* input, float* output) {
    if (!input || !output) return;

    // Input: pick the active channel pair of a multichannel device, or spread a mono one.
    const float* block = input;
    if (FStream) {
        const int inChannels = FStream->PA_NumInputChannels.load(std::memory_order_relaxed);
        if (inChannels > 2) {
            const int pair = FStream->PA_ActiveStereoInput.load(std::memory_order_relaxed);
            if (pair >= 1 && pair <= inChannels / 2) {
                for (int k = 0; k < kBlockFrames; ++k) {
                    InputPairBuffer[2 * k] = input[k * inChannels + 2 * (pair - 1)];
                    InputPairBuffer[2 * k + 1] = input[k * inChannels + 2 * (pair - 1) + 1];
                }
            }
            block = InputPairBuffer;
        } else if (inChannels == 1) {
            for (int k = 0; k < kBlockFrames; ++k) InputPairBuffer[2 * k] = InputPairBuffer[2 * k + 1] = input[k];
            block = InputPairBuffer;
        }
    }
    for (const auto& o : AudioObjects.Items)
        if (o->ObjectType == otStereoInput) static_cast<TDSPAudioStereoInput*>(o.get())->ReadInput(block);

    std::fill(std::begin(MixBufferL), std::end(MixBufferL), 0.0);
    std::fill(std::begin(MixBufferR), std::end(MixBufferR), 0.0);

    const std::uint32_t rate = FStream ? FStream->PA_SampleRate.load(std::memory_order_relaxed) : 44100;
    for (const auto& o : AudioObjects.Items) {
        switch (o->ObjectType) {
            case otStereoInput:
                if (!o->Muted()) static_cast<TDSPAudioStereoInput*>(o.get())->AddToMix(MixBufferL, MixBufferR);
                break;
            case otStereoOutput: {
                auto* out = static_cast<TDSPAudioStereoOutput*>(o.get());
                if (out->Muted())
                    out->ClearMix(MixBufferL, MixBufferR);
                else
                    out->OutputStage(MixBufferL, MixBufferR);
                break;
            }
            case otFilePlayer: {
                // A muted player holds its place while the transport plays.
                auto* player = static_cast<TAudioFilePlayer*>(o.get());
                if (!(player->Muted() && player->Playing())) player->PlayBlock(MixBufferL, MixBufferR);
                break;
            }
            case otFilter:
                if (!o->Muted()) static_cast<TAudioFilterST*>(o.get())->FilterMix(MixBufferL, MixBufferR, rate);
                break;
            case otWaveformGenerator:
                if (!o->Muted())
                    static_cast<TAudioWaveformGenerator*>(o.get())->ProcessTone(MixBufferL, MixBufferR, rate);
                break;
            default:
                break;
        }
    }

    PublishDisplayBlock();
    MeterTap.Process(MixBufferL, MixBufferR, rate);
    if (SignalWake.Armed()) {
        bool signal = false;
        for (const auto& o : AudioObjects.Items) signal = signal || o->SignalSinceTake();
        SignalWake.Notice(signal);
    }

    if (!FStream) return;
    const int outChannels = FStream->PA_NumOutputChannels.load(std::memory_order_relaxed);
    if (outChannels == 2) {
        ConvertToFloat32(MixBufferL, MixBufferR, output);
    } else if (outChannels > 2) {
        ConvertToFloat32(MixBufferL, MixBufferR, OutputPairBuffer);
        const int pair = FStream->PA_ActiveStereoOutput.load(std::memory_order_relaxed);
        const int pairs = outChannels / 2;
        for (int k = 0; k < kBlockFrames; ++k) {
            float* frame = output + k * outChannels;
            std::fill_n(frame, outChannels, 0.0f);
            if (pair >= 1 && pair <= pairs) {
                frame[2 * (pair - 1)] = OutputPairBuffer[2 * k];
                frame[2 * (pair - 1) + 1] = OutputPairBuffer[2 * k + 1];
            }
        }
    }
    // A one-channel output is refused when the stream opens; nothing is written then.
}

void TDSPAudioMixer::PublishDisplayBlock() {
    std::memcpy(DisplayStoreL[FDisplayBack], MixBufferL, sizeof MixBufferL);
    std::memcpy(DisplayStoreR[FDisplayBack], MixBufferR, sizeof MixBufferR);
    const std::uint8_t previous = FDisplayMiddle.exchange(FDisplayBack | kFresh, std::memory_order_acq_rel);
    FDisplayBack = previous & 3;
}

TDisplayBlock TDSPAudioMixer::AcquireDisplayBlock() {
    if (FDisplayMiddle.load(std::memory_order_acquire) & kFresh) {
        const std::uint8_t previous = FDisplayMiddle.exchange(FDisplayFront, std::memory_order_acq_rel);
        FDisplayFront = previous & 3;
    }
    return {DisplayStoreL[FDisplayFront], DisplayStoreR[FDisplayFront]};
}

void TDSPAudioMixer::HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    if (msg != UM_RECORD) return;
    for (int i = 0; i < AudioObjects.Count(); ++i) {
        TCustomAudioObject* o = AudioObjects[i];
        if (!o->GUIobject || o->GUIobject->StripHandle() != static_cast<TWindowHandle>(wParam)) continue;
        if (lParam != 0) {
            // The header states the rate of the blocks: every object runs at the stream's.
            const std::uint32_t rate = FStream ? FStream->PA_SampleRate.load() : 44100;
            if (o->Recorder) o->Recorder->SetBlockRate(static_cast<std::int32_t>(rate));
            o->Recording = true;
            if (OnStreamNeeded) OnStreamNeeded();
            SendThreadMessage(TRecordThread::ThreadName, TRecordThread::StartMessage, std::to_string(i));
        } else {
            // The pass stops feeding the recorder; the thread writes what is in the ring, then closes.
            o->Recording = false;
            SendThreadMessage(TRecordThread::ThreadName, TRecordThread::StopMessage, std::to_string(i));
        }
        return;
    }
}

void TDSPAudioMixer::CloseRecordings() {
    if (RecordThread) {
        RecordThread->CloseAllRecordings();
        return;
    }
    for (const auto& o : AudioObjects.Items)
        if (o->Recorder && o->Recorder->IsOpen()) o->Recorder->WFcloseFile();
}

bool TDSPAudioMixer::SendThreadMessage(const std::string& threadName, const std::string& msg,
                                       const std::string& data) {
    return TheThreadManager && TheThreadManager->SendThreadMessage(threadName, msg, data);
}

void TDSPAudioMixer::ForEachFilter(void (*apply)(TAudioFilterST&, double), double value) {
    for (const auto& o : AudioObjects.Items)
        if (o->ObjectType == otFilter) apply(*static_cast<TAudioFilterST*>(o.get()), value);
}

void TDSPAudioMixer::SetEnableLowCut(bool flag) {
    ForEachFilter([](TAudioFilterST& f, double v) { f.SetLowCutEnabled(v != 0); }, flag);
}
void TDSPAudioMixer::SetEnableLowBoost(bool flag) {
    ForEachFilter([](TAudioFilterST& f, double v) { f.SetLowBoostEnabled(v != 0); }, flag);
}
void TDSPAudioMixer::SetEnableThreeBandEQ(bool flag) {
    ForEachFilter([](TAudioFilterST& f, double v) { f.SetEQEnabled(v != 0); }, flag);
}
void TDSPAudioMixer::SetThreeBandEQHighValue(double value) {
    ForEachFilter([](TAudioFilterST& f, double v) { f.SetEQHigh(v); }, value);
}
void TDSPAudioMixer::SetThreeBandEQMidValue(double value) {
    ForEachFilter([](TAudioFilterST& f, double v) { f.SetEQMid(v); }, value);
}
void TDSPAudioMixer::SetThreeBandEQLowValue(double value) {
    ForEachFilter([](TAudioFilterST& f, double v) { f.SetEQLow(v); }, value);
}

std::uint32_t TDSPAudioMixer::GeneratorFrequency() const {
    std::uint32_t f = 0;
    for (const auto& o : AudioObjects.Items)
        if (o->ObjectType == otWaveformGenerator) f = static_cast<TAudioWaveformGenerator*>(o.get())->Frequency();
    return f;
}

void TDSPAudioMixer::SetGeneratorFrequency(std::uint32_t value) {
    for (const auto& o : AudioObjects.Items)
        if (o->ObjectType == otWaveformGenerator) static_cast<TAudioWaveformGenerator*>(o.get())->SetFrequency(value);
}

TAudioFilePlayer* TDSPAudioMixer::FilePlayer() const {
    for (const auto& o : AudioObjects.Items)
        if (o->ObjectType == otFilePlayer) return static_cast<TAudioFilePlayer*>(o.get());
    return nullptr;
}
