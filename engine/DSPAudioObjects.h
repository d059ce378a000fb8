// What every audio object of the mixer shares: type tag, own block, mute flag,
// gain, levels, recorder and the link to its strip. Each object does its own step
// of the mixer's pass (Process); the type tag names the object for whoever shows it.
#pragma once

#include "platform/BlockSize.h"
#include "platform/WindowMessages.h"

#include <atomic>
#include <cstdint>
#include <memory>

class TWaveRecorder;

class TDSPCustomAudioMixer;
class TCustomAudioObject;

// An object's strip on screen, as the engine sees it (the window layer implements it).
class TAudioObjectStrip {
public:
    virtual ~TAudioObjectStrip() = default;
    virtual TWindowHandle StripHandle() const = 0;
    // Hands over the four levels (tenths of a decibel) and redraws the meters.
    virtual void SetLevels(int rmsL, int rmsR, int peakL, int peakR) = 0;
    // The stream was reopened (other devices or channel counts): strips that
    // choose a channel pair offer the new pairs.
    virtual void StreamRestarted() {}
};

enum TAudioObjectType : std::int32_t {
    otStereoInput = 0,
    otStereoOutput = 1,
    otFilePlayer = 2,
    otFilter = 3,
    otWaveformGenerator = 4,
};

class TCustomAudioObject {
public:
    static constexpr std::int16_t kSilenceLevel = -963;

    explicit TCustomAudioObject(TDSPCustomAudioMixer* AMixer);
    virtual ~TCustomAudioObject();
    TCustomAudioObject(const TCustomAudioObject&) = delete;
    TCustomAudioObject& operator=(const TCustomAudioObject&) = delete;

    // The after-construction step: creates the recorder of a recordable object.
    virtual void AfterConstruction();

    TWindowHandle GUIhandle = 0;
    TAudioObjectStrip* GUIobject = nullptr;
    std::int32_t ObjectType = -1;
    bool CanRecord = false;
    std::atomic<bool> Recording{false};
    std::uint8_t Volume = 127;
    std::unique_ptr<TWaveRecorder> Recorder;

    // The class name that recordings of this object are named after.
    virtual const char* ClassName() const = 0;

    // Audio thread, first step of every pass: the stream's input block (512
    // interleaved stereo frames) reaches every object before any processes.
    virtual void ReadStreamInput(const float* block) { (void)block; }
    // Audio thread: the object's step of the pass on the mix (512 frames per
    // channel) at the stream's rate.
    virtual void Process(double* mixL, double* mixR, std::uint32_t rate) = 0;
    // Whether the object, as it is set now, needs the stream to run (a tone or an
    // input that is heard).
    virtual bool NeedsStream() const { return false; }
    // Whether its strip shows the object's levels (the equaliser's panel has none).
    virtual bool ShowsLevels() const { return true; }

    bool Muted() const { return FMuted.load(std::memory_order_relaxed); }
    void SetMuted(bool value);
    void ResetLevels();
    void UpdateGUI();

    // Audio thread: adds a block to the levels since the last TakeLevels (largest
    // peak and largest block energy per channel), so that no block goes unmeasured.
    void ComputeLevels(const double* left, const double* right);
    void ComputeLevelsInt16(const std::int16_t* block);
    // GUI thread: the four level fields := the levels of every block since the last
    // call, and the sums start anew; false (fields unchanged) when no block came.
    bool TakeLevels();
    // Any thread: a block above silence (a peak of at least half a 16-bit step) came since the last TakeLevels.
    bool SignalSinceTake() const {
        return FPeakMax[0].load(std::memory_order_relaxed) > 0 || FPeakMax[1].load(std::memory_order_relaxed) > 0;
    }

    // While recording: the block, as floats, into the recorder's next ring block
    // (dropped, and counted by the recorder, when its ring is full).
    void RecordBlock(const double* left, const double* right);

    double BufferL[kBlockFrames] = {};
    double BufferR[kBlockFrames] = {};

    // The levels handed to the strip at the last read.
    std::atomic<std::int16_t> RMSLevelL{kSilenceLevel};
    std::atomic<std::int16_t> RMSLevelR{kSilenceLevel};
    std::atomic<std::int16_t> PeakLevelL{kSilenceLevel};
    std::atomic<std::int16_t> PeakLevelR{kSilenceLevel};

private:
    void Accumulate(int channel, std::int64_t peak, std::int64_t energy);

    // Largest rounded 16-bit peak and largest sum of rounded squares since the last
    // read, per channel; kNoBlock when no block came since.
    static constexpr std::int64_t kNoBlock = -1;
    std::atomic<std::int64_t> FPeakMax[2] = {kNoBlock, kNoBlock};
    std::atomic<std::int64_t> FEnergyMax[2] = {kNoBlock, kNoBlock};
    std::atomic<bool> FMuted{false};
};

// 512 stereo frames as 16-bit samples: x * 32767 rounded, limited to +-32767
// (NaN gives 0, infinities the limit).
void ConvertToInt16(const double* left, const double* right, std::int16_t* dest);
// 512 stereo frames as 32-bit floats for the device: limited to +-1 (NaN gives 0).
void ConvertToFloat32(const double* left, const double* right, float* dest);
