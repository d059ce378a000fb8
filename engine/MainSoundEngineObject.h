// The sound engine: brings the stream, the mixer and the threads up and down in
// order, and holds the file player's transport state.
#pragma once

#include "device/PortaudioIOobject.h"
#include "engine/DSPaudiomixerclass.h"
#include "threads/RecordAudioThread.h"
#include "threads/ThreadManager.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class TBasicAudioEngine {
public:
    // Brings the stream and the mixer up; the recording thread is created
    // suspended and runs from AfterConstruction on.
    TBasicAudioEngine();
    // The after-construction step: the window layer creates the control panel
    // first (it receives the recording thread's heartbeat), then calls this.
    void AfterConstruction();
    ~TBasicAudioEngine();
    TBasicAudioEngine(const TBasicAudioEngine&) = delete;
    TBasicAudioEngine& operator=(const TBasicAudioEngine&) = delete;

    void Play();
    void Pause();
    void Stop();
    void Rewind();

    // Loads Filename into the file player (callers set Filename first); 0 or the load's code.
    std::int32_t LoadFile(const std::string& AFileName);
    // After the stream was reopened: a file loaded at another rate is loaded again
    // at the stream's rate, keeping its place.
    void StreamRateChanged();

    std::int32_t GetPlayPosition(std::int32_t AScale) const;
    void SetPlayPosition(std::int32_t APosition, std::int32_t AScale);

    std::uint32_t PA_GeneratorFrequency() const;
    void SetPA_GeneratorFrequency(std::uint32_t value);

    std::int32_t PA_previousCommand() const { return FPreviousCommand; }

    // Shared with the processing pass: each is read and written whole.
    std::atomic<bool> PA_PlayerStatus_PLAY{false};
    std::atomic<bool> PA_LoopPlayMode{false};
    std::atomic<bool> PA_PlayListMode{false};

    bool LoadingInProgress = true;
    bool PAactive = false;
    std::string Filename;
    std::string LoadedFilename;

    TPortaudioIO* StreamObject() const { return FAudioIO.get(); }
    TDSPAudioMixer* Mixer() const { return AudioMixer.load(); }

private:
    std::unique_ptr<TPortaudioIO> FAudioIO;
    std::unique_ptr<TNewThreadManager> FThreadManager;
    std::unique_ptr<TRecordThread> FRecordThread;
    std::int32_t FPreviousCommand = 3;
};

// The thread manager and the recording thread the engine created; null before and after.
extern TNewThreadManager* TheThreadManager;
extern TRecordThread* RecordThread;

// The one engine of the process (set by whoever creates it); null before.
extern TBasicAudioEngine* AudioEngine;
