/*
 * Runs the mixer's processing pass and its GUI-thread side. Each pass turns the device's
 * interleaved input into one stereo pair and lets every object read it. It then zeroes the double
 * mix and has the objects add into it in list order. The mix goes to the display store, the meter,
 * the analysis taps and the wake check before it is written out in the device's channel layout.
 * The display store is a three-slot exchange through one atomic byte, so the GUI reads whole
 * blocks without a lock. Recording is switched by list index: the object's flag gates the pass's
 * feed, and the recording thread gets the index as text.
 */
#include "engine/DSPaudiomixerclass.h"

#include "engine/DSPaudioFilter.h"
#include "engine/DSPaudiofileplayer.h"
#include "engine/DSPaudioStereoInput.h"
#include "engine/DSPaudioStereoOutput.h"
#include "engine/DSPaudioWaveformGenerator.h"
#include "platform/ThreadCheck.h"
#include "threads/RecordAudioThread.h"
#include "threads/ThreadManager.h"
#include "threads/WaveRecorder.h"

#include <algorithm>
#include <cstring>

TDSPAudioMixer::TDSPAudioMixer(TStreamFormat* stream) : FStream(stream) {}

TDSPAudioMixer::~TDSPAudioMixer() = default;

template <class T>
T* TDSPAudioMixer::Add(std::unique_ptr<T> object, bool muted) {
    T* added = object.get();
    added->AfterConstruction();
    AudioObjects.Add(std::move(object));
    added->SetMuted(muted);
    return added;
}

void TDSPAudioMixer::AfterConstruction() {
    std::fill(std::begin(InputPairBuffer), std::end(InputPairBuffer), 0.0f);
    std::fill(std::begin(OutputPairBuffer), std::end(OutputPairBuffer), 0.0f);
    // The list order is the signal flow.
    FPlayer = Add(std::make_unique<TAudioFilePlayer>(this), false);
    FInput = Add(std::make_unique<TDSPAudioStereoInput>(this), true);
    FFilter = Add(std::make_unique<TAudioFilterST>(this), false);
    FGenerator = Add(std::make_unique<TAudioWaveformGenerator>(this), true);
    FOutput = Add(std::make_unique<TDSPAudioStereoOutput>(this), false);
}

// Both buffers are interleaved and hold kBlockFrames frames. With either one null the pass does
// nothing at all, not even zeroing the mix.
void TDSPAudioMixer::ProcessAudio(const float* input, float* output) {
    if (!input || !output) return;

    // Input: pick the active channel pair of a multichannel device, or spread a mono one.
    const float* block = input;
    if (FStream) {
        const int inChannels = FStream->PA_NumInputChannels.load(std::memory_order_relaxed);
        if (inChannels > 2) {
            const int pair = FStream->PA_ActiveStereoInput.load(std::memory_order_relaxed);
            // The pair is 1-based. With 6 input channels and pair 2, frame k takes input[6k+2] and
            // input[6k+3].
            if (pair >= 1 && pair <= inChannels / 2) {
                for (int k = 0; k < kBlockFrames; ++k) {
                    InputPairBuffer[2 * k] = input[k * inChannels + 2 * (pair - 1)];
                    InputPairBuffer[2 * k + 1] = input[k * inChannels + 2 * (pair - 1) + 1];
                }
            }
            block = InputPairBuffer;
        } else if (inChannels == 1) {
            // A mono device gets its one sample copied to both sides, so the objects always read
            // an interleaved stereo block.
            for (int k = 0; k < kBlockFrames; ++k) InputPairBuffer[2 * k] = InputPairBuffer[2 * k + 1] = input[k];
            block = InputPairBuffer;
        }
    }
    // Every object reads the block before any of them processes, so the input strip's buffers are
    // filled before the input tap reads them.
    for (const auto& o : AudioObjects.Items) o->ReadStreamInput(block);

    // The mix is rebuilt from zero on each pass; the objects only add into it.
    std::fill(std::begin(MixBufferL), std::end(MixBufferL), 0.0);
    std::fill(std::begin(MixBufferR), std::end(MixBufferR), 0.0);

    const std::uint32_t rate = FStream ? FStream->PA_SampleRate.load(std::memory_order_relaxed) : 44100;
    // The input tap gets the input strip's own buffers, so it sees the signal even while that
    // strip is muted.
    if (FInput) AnalysisTap(TAnalysisSource::Input).Push(FInput->BufferL, FInput->BufferR, kBlockFrames, rate);
    for (const auto& o : AudioObjects.Items) o->Process(MixBufferL, MixBufferR, rate);
    // The player tap is fed only on passes in which the player actually added a block; a muted or
    // stopped player gives it nothing.
    if (FPlayer && FPlayer->PlayedBlock())
        AnalysisTap(TAnalysisSource::Player).Push(FPlayer->BufferL, FPlayer->BufferR, kBlockFrames, rate);

    PublishDisplayBlock();
    MeterTap.Process(MixBufferL, MixBufferR, rate);
    AnalysisTap(TAnalysisSource::Output).Push(MixBufferL, MixBufferR, kBlockFrames, rate);
    if (SignalWake.Armed()) {
        bool signal = false;
        for (const auto& o : AudioObjects.Items) signal = signal || o->SignalSinceTake();
        SignalWake.Notice(signal);
    }

    if (!FStream) return;
    const int outChannels = FStream->PA_NumOutputChannels.load(std::memory_order_relaxed);
    // A stereo device takes the mix directly in its own buffer.
    if (outChannels == 2) {
        ConvertToFloat32(MixBufferL, MixBufferR, output);
    } else if (outChannels > 2) {
        // On a wider device the mix is converted once into the pair buffer. Every frame is
        // cleared, and only the chosen pair is filled. With 8 channels and pair 3, channels 4 and
        // 5 carry the mix. A pair outside 1..4 leaves the whole frame silent.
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
    // The pass writes only into its own back slot, which the reader never holds.
    std::memcpy(DisplayStoreL[FDisplayBack], MixBufferL, sizeof MixBufferL);
    std::memcpy(DisplayStoreR[FDisplayBack], MixBufferR, sizeof MixBufferR);
    // The back slot becomes the middle one and is marked fresh. The slot that was in the middle,
    // with its flag masked off, becomes the pass's next back slot. Starting from back 0 and middle
    // 1, the middle becomes 0|kFresh and the back becomes 1.
    const std::uint8_t previous = FDisplayMiddle.exchange(FDisplayBack | kFresh, std::memory_order_acq_rel);
    FDisplayBack = previous & 3;
}

TDisplayBlock TDSPAudioMixer::AcquireDisplayBlock() {
    WAVORY_ASSERT_GUI_THREAD();
    // The reader swaps only when the pass has published since its last swap. It hands back its old
    // front slot without the fresh flag, so a second call with nothing new keeps the same block.
    if (FDisplayMiddle.load(std::memory_order_acquire) & kFresh) {
        const std::uint8_t previous = FDisplayMiddle.exchange(FDisplayFront, std::memory_order_acq_rel);
        FDisplayFront = previous & 3;
    }
    return {DisplayStoreL[FDisplayFront], DisplayStoreR[FDisplayFront]};
}

void TDSPAudioMixer::SetRecordingThread(TNewThreadManager* manager, TRecordThread* thread) {
    FThreadManager = manager;
    FRecordThread = thread;
}

// wParam carries the sending strip's window handle, and a nonzero lParam means start. The first
// object whose strip matches gets the command, and other messages are ignored.
void TDSPAudioMixer::HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    WAVORY_ASSERT_GUI_THREAD();
    if (msg != UM_RECORD) return;
    for (int i = 0; i < AudioObjects.Count(); ++i) {
        const TCustomAudioObject* o = AudioObjects[i];
        if (!o->GUIobject || o->GUIobject->StripHandle() != static_cast<TWindowHandle>(wParam)) continue;
        if (lParam != 0)
            StartRecording(i);
        else
            StopRecording(i);
        return;
    }
}

void TDSPAudioMixer::StartRecording(int index) {
    WAVORY_ASSERT_GUI_THREAD();
    if (index < 0 || index >= AudioObjects.Count()) return;
    TCustomAudioObject* o = AudioObjects[index];
    // The header states the rate of the blocks: every object runs at the stream's.
    const std::uint32_t rate = FStream ? FStream->PA_SampleRate.load() : 44100;
    if (o->Recorder) o->Recorder->SetBlockRate(static_cast<std::int32_t>(rate));
    o->Recording = true;
    // The flag is set before the stream is woken and the thread is told, so the first block the
    // pass runs is already fed to the recorder.
    if (OnStreamNeeded) OnStreamNeeded();
    SendThreadMessage(TRecordThread::ThreadName, TRecordThread::StartMessage, std::to_string(index));
}

void TDSPAudioMixer::StopRecording(int index) {
    WAVORY_ASSERT_GUI_THREAD();
    if (index < 0 || index >= AudioObjects.Count()) return;
    // The pass stops feeding the recorder; the thread writes what is in the ring, then closes.
    AudioObjects[index]->Recording = false;
    SendThreadMessage(TRecordThread::ThreadName, TRecordThread::StopMessage, std::to_string(index));
}

void TDSPAudioMixer::CloseRecordings() {
    WAVORY_ASSERT_GUI_THREAD();
    // While the recording thread exists it does the closing. Otherwise each open recorder file is
    // closed here, on the GUI thread.
    if (FRecordThread) {
        FRecordThread->CloseAllRecordings();
        return;
    }
    for (const auto& o : AudioObjects.Items)
        if (o->Recorder && o->Recorder->IsOpen()) o->Recorder->WFcloseFile();
}

bool TDSPAudioMixer::SendThreadMessage(const std::string& threadName, const std::string& msg,
                                       const std::string& data) {
    return FThreadManager && FThreadManager->SendThreadMessage(threadName, msg, data);
}

void TDSPAudioMixer::SetEnableLowCut(bool flag) {
    // Each setter does nothing before AfterConstruction has made the filter.
    if (FFilter) FFilter->SetLowCutEnabled(flag);
}
void TDSPAudioMixer::SetEnableLowBoost(bool flag) {
    if (FFilter) FFilter->SetLowBoostEnabled(flag);
}
void TDSPAudioMixer::SetEnableThreeBandEQ(bool flag) {
    if (FFilter) FFilter->SetEQEnabled(flag);
}
void TDSPAudioMixer::SetThreeBandEQHighValue(double value) {
    if (FFilter) FFilter->SetEQHigh(value);
}
void TDSPAudioMixer::SetThreeBandEQMidValue(double value) {
    if (FFilter) FFilter->SetEQMid(value);
}
void TDSPAudioMixer::SetThreeBandEQLowValue(double value) {
    if (FFilter) FFilter->SetEQLow(value);
}

// Reads 0 while no generator exists.
std::uint32_t TDSPAudioMixer::GeneratorFrequency() const { return FGenerator ? FGenerator->Frequency() : 0; }

void TDSPAudioMixer::SetGeneratorFrequency(std::uint32_t value) {
    if (FGenerator) FGenerator->SetFrequency(value);
}
