// The recording thread: every 10 ms it drains the recorders' rings into their WAV
// files and takes at most one command ("LM_START_RECORDING" / "LM_STOP_RECORDING"
// with an object index) from its queue in the thread manager.
#pragma once

#include "platform/WindowMessages.h"
#include "threads/ThreadManager.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class TWaveRecorder;
enum class TTakeFormat : std::uint8_t;

// "TAudioFilePlayer 2024-03-07 09.05.31.wav": class name, local date and time.
std::string RecordingFileName(const std::string& className, std::time_t when);

// Folders a recording is tried in, in order: the program's folder (or the folder
// set by SetRecordingFolder / the environment variable WAVORY_RECORD_DIR), the
// user's music folder when it exists, then the user's data folder for Wavory.
std::vector<std::string> RecordingFolders();
// Replaces the program's folder as first choice ("" restores it).
void SetRecordingFolder(const std::string& folder);

class TRecordThread : public TManagerClientThread {
public:
    static constexpr const char* ThreadName = "RecordAudio-Thread";
    static constexpr const char* StartMessage = "LM_START_RECORDING";
    static constexpr const char* StopMessage = "LM_STOP_RECORDING";
    static constexpr int CycleMilliseconds = 10;
    static constexpr int AliveEvery = 48;
    // With nothing recording the thread sleeps until a command comes, waking this
    // often only for its heartbeat.
    static constexpr int IdleMilliseconds = AliveEvery * CycleMilliseconds;

    TRecordThread(TNewThreadManager& manager, bool createSuspended);
    // Ends the thread (its last cycle completes every open recording).
    ~TRecordThread() override;

    // Object `index` of the mixer's list records through `recorder` (nullptr: the
    // object has none); className names its files. Only before Resume (std::logic_error after).
    void RegisterRecorder(std::size_t index, TWaveRecorder* recorder, const std::string& className);

    // Window that receives UM_REC_ALIVE every 48th cycle (and every idle wait that
    // no command ended early), and UM_REC_STOPPED (object index, recorder session)
    // when a recording ends by itself or cannot start; 0 for none. Any thread.
    void SetAliveWindow(TWindowHandle handle) { FAliveWindow.store(handle, std::memory_order_relaxed); }

    // Completes and closes every open recording, on the recording thread while it
    // runs (waiting up to timeoutMs for it) or here when it never ran or has ended.
    // False on a timeout: the files are left to the thread, whose end closes them.
    bool CloseAllRecordings(int timeoutMs = 2000);

    std::int32_t CycleCount() const { return FCycleCount.load(std::memory_order_relaxed); }

    // The sample format of the takes started from now on (16-bit with dither unless chosen). Any thread.
    void SetTakeFormat(TTakeFormat format) {
        FTakeFormat.store(static_cast<std::uint8_t>(format), std::memory_order_relaxed);
    }
    TTakeFormat TakeFormat() const {
        return static_cast<TTakeFormat>(FTakeFormat.load(std::memory_order_relaxed));
    }

    // Completes the recordings that an earlier run left with their header behind
    // (it was killed or crashed), in every recording folder, logs each and tells
    // the user of them in one message. The thread does this when it starts.
    void RepairInterruptedRecordings();

protected:
    void Execute() override;
    // One pass of the loop without its wait: drain, one command, close request, heartbeat.
    void Cycle();

private:
    struct TRecorderEntry {
        TWaveRecorder* Recorder = nullptr;
        std::string ClassName;
        std::uint64_t DroppedSeen = 0;
    };

    void DrainAll();
    void HandleCommand(const TThreadMessageObject& message);
    void StartRecording(std::size_t index, TRecorderEntry& entry);
    void StopRecording(TRecorderEntry& entry);
    void CloseAllNow();
    bool AnyOpen() const;

    std::vector<TRecorderEntry> FRecorders;
    std::atomic<std::int32_t> FCycleCount{0};
    std::atomic<TWindowHandle> FAliveWindow{0};
    std::atomic<std::uint32_t> FCloseRequested{0};
    std::atomic<std::uint32_t> FCloseDone{0};
    std::atomic<bool> FFinished{false};
    std::atomic<std::uint8_t> FTakeFormat{0};
};
