// An engine without an audio device whose processing passes the test runs itself,
// and the wait for the track loader and the posted reports to settle.
#pragma once

#include "engine/MainSoundEngineObject.h"
#include "platform/WindowMessages.h"

#include <memory>
#include <vector>

// Lets the loader finish what it can do now and delivers every posted message, until both are quiet.
inline bool SettleEngine(TBasicAudioEngine& engine) {
    for (int round = 0; round < 200; ++round) {
        if (!engine.Loader().WaitIdle()) return false;
        if (DispatchPostedMessages() == 0 && engine.Loader().WaitIdle()) return true;
    }
    return false;
}

class TOfflineEngine {
public:
    TOfflineEngine() : Engine(std::make_unique<TBasicAudioEngine>()) {}
    ~TOfflineEngine() {
        Engine.reset();
        DispatchPostedMessages();
    }

    // One pass of the mixer; the left channel of the mix it produced.
    std::vector<double> Pass() {
        Engine->Mixer()->ProcessAudio(In.data(), Out.data());
        const TDisplayBlock d = Engine->Mixer()->AcquireDisplayBlock();
        return {d.L, d.L + kBlockFrames};
    }
    // Runs passes until the loader has had room to go on and has settled again.
    std::vector<double> PassSettled() {
        auto block = Pass();
        SettleEngine(*Engine);
        return block;
    }
    bool Settle() { return SettleEngine(*Engine); }
    // Asks the engine to load the file (the loader settles before it returns).
    std::int32_t Load(const std::string& path) {
        const std::int32_t r = Engine->LoadFile(path);
        Settle();
        return r;
    }

    std::unique_ptr<TBasicAudioEngine> Engine;
    std::vector<float> In = std::vector<float>(2 * kBlockFrames), Out = std::vector<float>(2 * kBlockFrames);
};
