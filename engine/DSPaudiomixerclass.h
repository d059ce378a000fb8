// The mixer: owns the five audio objects and runs the processing pass that turns
// one input block into one output block.
#pragma once

#include "analysis/AnalysisTap.h"
#include "device/PortaudioIOobject.h"
#include "engine/DSPAudioObjectList.h"
#include "engine/MixMeterTap.h"
#include "engine/SignalWake.h"
#include "platform/WindowMessages.h"

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>

class TAudioFilePlayer;
class TAudioFilterST;
class TAudioWaveformGenerator;
class TDSPAudioStereoInput;
class TDSPAudioStereoOutput;
class TNewThreadManager;
class TRecordThread;

class TDSPCustomAudioMixer : public TMessageWindow, public TAudioStreamProcessor {
public:
    // The mixer's window, target of the strips' messages.
    TWindowHandle MixerWindow() const { return Handle(); }

    void ProcessAudio(const float*, float*) override {}
    void HandleMessage(std::uint32_t, std::intptr_t, std::intptr_t) override {}

    double MixBufferL[kBlockFrames] = {};
    double MixBufferR[kBlockFrames] = {};
    TDSPAudioObjectList AudioObjects;
};

// One complete display block: 512 samples per channel.
struct TDisplayBlock {
    const double* L;
    const double* R;
};

class TDSPAudioMixer : public TDSPCustomAudioMixer {
public:
    // stream: the facts of the running stream (channel counts, pairs, rate), the
    // engine's stream object. Null: the pass writes no output.
    explicit TDSPAudioMixer(TStreamFormat* stream = nullptr);
    // Before the pass first runs on the stream.
    void SetStream(TStreamFormat* stream) { FStream = stream; }
    ~TDSPAudioMixer() override;

    // Creates the objects in list order (the window gives each its strip afterwards).
    void AfterConstruction();

    void ProcessAudio(const float* input, float* output) override;
    void HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;


    // The recording thread and the manager of its commands (the engine's); null: none.
    void SetRecordingThread(TNewThreadManager* manager, TRecordThread* thread);
    // Starts or stops recording the object at `index` (UM_RECORD from its strip does the same).
    void StartRecording(int index);
    void StopRecording(int index);
    // Completes every open recording (through the recording thread while it runs).
    void CloseRecordings();
    bool SendThreadMessage(const std::string& threadName, const std::string& msg, const std::string& data);

    // The latest complete display block. GUI thread; the block stays intact
    // until the next call, whatever the pass does meanwhile.
    TDisplayBlock AcquireDisplayBlock();

    // The filter stage's switches and equaliser gains (dB), for every filter object.
    void SetEnableLowCut(bool flag);
    void SetEnableLowBoost(bool flag);
    void SetEnableThreeBandEQ(bool flag);
    void SetThreeBandEQHighValue(double value);
    void SetThreeBandEQMidValue(double value);
    void SetThreeBandEQLowValue(double value);

    std::uint32_t GeneratorFrequency() const;
    void SetGeneratorFrequency(std::uint32_t value);

    // The objects by their kind; null before AfterConstruction. The file player's
    // place and what it plays belong to the engine's transport and loader.
    TAudioFilePlayer* FilePlayer() const { return FPlayer; }
    TDSPAudioStereoInput* Input() const { return FInput; }
    TAudioFilterST* Filter() const { return FFilter; }
    TAudioWaveformGenerator* Generator() const { return FGenerator; }
    TDSPAudioStereoOutput* Output() const { return FOutput; }

    // Called on the GUI thread when a recording starts: the stream must run for it.
    std::function<void()> OnStreamNeeded;
    TStreamFormat* Stream() const { return FStream; }

    // The level meter's feed: every mixed block, handed over by the pass.
    TMixMeterTap MeterTap;
    // The analyser's feeds, one per source: the pass hands each block over while a
    // reader has the tap open (the output mix as it leaves, the input strip's signal
    // whether heard or not, the player's blocks alone).
    TAnalysisTap& AnalysisTap(TAnalysisSource source) { return FAnalysisTaps[static_cast<std::size_t>(source)]; }
    const TAnalysisTap& AnalysisTap(TAnalysisSource source) const { return FAnalysisTaps[static_cast<std::size_t>(source)]; }
    // Armed by a window whose timers have stopped: the first pass in which an object
    // sees a signal wakes it.
    TSignalWake SignalWake;

    float InputPairBuffer[2 * kBlockFrames] = {};
    float OutputPairBuffer[2 * kBlockFrames] = {};

private:
    void PublishDisplayBlock();
    // Takes ownership of `object` at the end of the list and returns it.
    template <class T>
    T* Add(std::unique_ptr<T> object, bool muted);

    TStreamFormat* FStream;
    TAudioFilePlayer* FPlayer = nullptr;
    TDSPAudioStereoInput* FInput = nullptr;
    TAudioFilterST* FFilter = nullptr;
    TAudioWaveformGenerator* FGenerator = nullptr;
    TDSPAudioStereoOutput* FOutput = nullptr;
    TNewThreadManager* FThreadManager = nullptr;
    TRecordThread* FRecordThread = nullptr;
    // On the heap: half a megabyte each.
    std::unique_ptr<TAnalysisTap[]> FAnalysisTaps = std::make_unique<TAnalysisTap[]>(kAnalysisSources);
    // Three display blocks: the pass fills its own, then swaps it with the middle
    // one; the reader swaps its own with the middle one when that is newer.
    double DisplayStoreL[3][kBlockFrames] = {};
    double DisplayStoreR[3][kBlockFrames] = {};
    static constexpr std::uint8_t kFresh = 4;
    std::atomic<std::uint8_t> FDisplayMiddle{1};
    std::uint8_t FDisplayBack = 0;
    std::uint8_t FDisplayFront = 2;
};
