// What every audio stream shares, whichever library carries it: the facts of the
// running stream that the processing pass reads, and the pass itself.
#pragma once

#include <atomic>
#include <cstdint>

// The facts of the running stream that the processing pass reads on the audio
// thread. Written on the GUI thread only while the stream is stopped.
struct TStreamFormat {
    std::atomic<std::int32_t> PA_NumInputChannels{0};
    std::atomic<std::int32_t> PA_NumOutputChannels{0};
    std::atomic<std::uint32_t> PA_SampleRate{44100};
    std::atomic<std::uint8_t> PA_ActiveStereoInput{0};
    std::atomic<std::uint8_t> PA_ActiveStereoOutput{0};
    std::int32_t PA_FramesPerCallback = 512;
};

// What the stream callback runs once per block (the mixer implements it).
class TAudioStreamProcessor {
public:
    virtual ~TAudioStreamProcessor() = default;
    // input: 512 frames of PA_NumInputChannels floats (silence when the stream has
    // no input); output: 512 frames of PA_NumOutputChannels floats.
    virtual void ProcessAudio(const float* input, float* output) = 0;
};
