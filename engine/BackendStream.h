// A device backend (PipeWire, JACK, PortAudio) as the supervisor drives a stream.
// Everything that may wait on the server (open, reopen, start, stop, close) runs
// in order on a worker thread of its own: the calls below return at once, and the
// GUI thread learns of the outcome by posted messages. The backend's own events
// (server lost and back, stream lost, devices added and removed) arrive on the GUI
// thread here and go on to the supervisor and the observers.
#pragma once

#include "device/AudioBackend.h"
#include "engine/StreamSupervisor.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// What the stream reports to its observers (GUI thread).
enum class TBackendStreamEvent {
    Opening,       // an open or reopen was handed to the worker
    Opened,        // the stream runs on the chosen devices
    OpenFailed,    // the open failed: LastError says why
    Endpoints,     // devices appeared or went, or the default changed
};

class TBackendStream : public TSupervisedStream, public TMessageWindow {
public:
    // processor: the pass the backend runs; it must outlive the stream's Close.
    TBackendStream(std::unique_ptr<TAudioBackend> backend, TBackendConfig config, TAudioStreamProcessor* processor);
    ~TBackendStream() override;

    TAudioBackend& Backend() { return *FBackend; }
    const TAudioBackend& Backend() const { return *FBackend; }
    TBackendKind Kind() const { return FBackend->Kind(); }
    // The devices and options of the next open (GUI thread).
    const TBackendConfig& Config() const { return FConfig; }
    void SetConfig(const TBackendConfig& config) { FConfig = config; }
    // The last open's outcome (0 or a negative error) and its text.
    int LastResult() const { return FLastResult.load(); }
    std::string LastError() const { return FBackend->LastError(); }
    // True while the worker has commands to run.
    bool Busy() const;
    // Waits until the worker has run every command given so far (tests, the end).
    void WaitIdle() const;

    int AddObserver(std::function<void(TBackendStreamEvent)> observer);
    void RemoveObserver(int id);

    // TSupervisedStream. The commands return 0 at once; their outcome is posted.
    int Open() override;
    int Close() override;
    bool Running() const override { return FRunning.load(); }
    int Rest() override;
    int ReleaseResting() override;
    int Wake() override;
    bool Resting() const override { return FResting; }
    void NotifyWakes(TWindowHandle handle) override { FWakeHandle.store(handle); }
    int SetInputWanted(bool wanted) override;
    bool InputOpen() const override { return FInputOpen.load(); }
    bool WentAway() const override { return FLost.load(); }
    void ReleaseLost() override;
    std::string OutputName() const override;
    bool LostUntilRestart() const override { return false; }
    void FillDeviceLists(TDeviceList& hosts, TDeviceList& inputs, TDeviceList& outputs) override;
    void SetServerListener(std::function<void(bool up)> listener) override { FServerListener = std::move(listener); }
    std::string ServerName() const override { return BackendName(Kind()); }

    void HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) override;

private:
    enum class TCommand { Open, Start, Stop, Close };
    struct TJob {
        TCommand Command;
        TBackendConfig Config;
        bool StartAfter = false;
        bool WakeNotice = false;
        // Open: a stream that is open already only starts.
        bool KeepOpen = false;
    };
    void Queue(TJob job);
    void Run();
    void RunJob(const TJob& job);
    void Notify(TBackendStreamEvent event);

    std::unique_ptr<TAudioBackend> FBackend;
    TAudioStreamProcessor* FProcessor;
    TBackendConfig FConfig;
    std::function<void(bool)> FServerListener;
    TObservers<TBackendStreamEvent> FObservers;

    // What the GUI thread asked for last.
    bool FOpenWanted = false;
    bool FResting = false;
    // The input was switched while the stream rested: waking reopens it.
    bool FReopenOnWake = false;
    // What the worker made of it.
    std::atomic<bool> FRunning{false};
    std::atomic<bool> FOpen{false};
    std::atomic<bool> FInputOpen{false};
    std::atomic<bool> FLost{false};
    std::atomic<int> FLastResult{0};
    std::atomic<TWindowHandle> FWakeHandle{0};

    mutable std::mutex FMutex;
    mutable std::condition_variable FChanged;
    std::deque<TJob> FJobs;
    bool FWorking = false;
    bool FQuit = false;
    std::thread FWorker;
};

// The backend chosen when the user chose none: PipeWire when a PipeWire server
// answers, else JACK when a JACK server answers, else PortAudio.
TBackendKind DefaultBackendKind();
// A backend's kind by its name ("PipeWire", "JACK", "PortAudio"; any case); false
// for any other name.
bool BackendKindByName(const std::string& name, TBackendKind& kind);
