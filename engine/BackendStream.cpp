/*
 * Drives an audio backend for the supervisor: the GUI-thread commands only queue jobs under FMutex
 * and return 0. One worker thread pops the jobs in order, calls the backend, stores the outcome in
 * atomics and posts a job-done notice to this object's window. HandleMessage, on the GUI thread,
 * turns an Open's notice into Opened or OpenFailed for the observers and drains the backend's own
 * events. Destruction queues a final Close, sets FQuit and joins the worker.
 */
#include "engine/BackendStream.h"
#include "device/BackendFactory.h"

#include "platform/Log.h"
#include "platform/ThreadCheck.h"

#include <algorithm>
#include <cctype>

namespace {

// wParam of the worker's own notices (the backend's events carry their kind, >= 0).
constexpr std::intptr_t kJobDone = -1;

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

TBackendStream::TBackendStream(std::unique_ptr<TAudioBackend> backend, TBackendConfig config,
                               TAudioStreamProcessor* processor)
    : FBackend(std::move(backend)), FProcessor(processor), FConfig(std::move(config)) {
    // The backend posts its events to this object's window. The worker starts last, once every
    // member is set.
    FBackend->SetEventHandle(Handle());
    FWorker = std::thread([this] { Run(); });
}

TBackendStream::~TBackendStream() {
    // The closing job goes behind any queued ones, and the worker returns only once the queue is
    // empty. So every pending command, then the Close, runs before join returns.
    FBackend->SetEventHandle(0);
    {
        std::lock_guard lock(FMutex);
        FJobs.push_back({TCommand::Close, {}, false, false});
        FQuit = true;
    }
    FChanged.notify_all();
    FWorker.join();
}

int TBackendStream::AddObserver(std::function<void(TBackendStreamEvent)> observer) {
    return FObservers.Add(std::move(observer));
}

void TBackendStream::RemoveObserver(int id) { FObservers.Remove(id); }

void TBackendStream::Notify(TBackendStreamEvent event) { FObservers.Notify(event); }

bool TBackendStream::Busy() const {
    std::lock_guard lock(FMutex);
    return FWorking || !FJobs.empty();
}

void TBackendStream::WaitIdle() const {
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [this] { return !FWorking && FJobs.empty(); });
}

void TBackendStream::Queue(TJob job) {
    {
        std::lock_guard lock(FMutex);
        FJobs.push_back(std::move(job));
    }
    FChanged.notify_all();
}

void TBackendStream::Run() {
    for (;;) {
        TJob job;
        {
            std::unique_lock lock(FMutex);
            FChanged.wait(lock, [this] { return FQuit || !FJobs.empty(); });
            // After FQuit the loop still empties the queue; it ends only when no job is left.
            if (FJobs.empty()) return;
            job = std::move(FJobs.front());
            FJobs.pop_front();
            // FWorking is set under the lock that pops the job, so Busy and WaitIdle never see an
            // empty queue while a job has yet to finish.
            FWorking = true;
        }
        RunJob(job);
        {
            std::lock_guard lock(FMutex);
            FWorking = false;
        }
        FChanged.notify_all();
    }
}

void TBackendStream::RunJob(const TJob& job) {
    TAudioBackend& b = *FBackend;
    int result = 0;
    switch (job.Command) {
        case TCommand::Open:
            // With KeepOpen, an open backend is not reopened but only started below; without it,
            // every Open reopens with the job's config.
            result = job.KeepOpen && b.IsOpen() ? 0 : b.Open(job.Config, FProcessor);
            FOpen.store(result == 0);
            // A kept-open stream keeps the input state of the open that made it; this flag is
            // rewritten only after a real open or a failure.
            if (!job.KeepOpen || result != 0) FInputOpen.store(result == 0 && job.Config.WithInput);
            if (result == 0 && job.StartAfter) result = b.Start();
            FRunning.store(result == 0 && b.IsRunning());
            // Only Open jobs record a result, so LastResult and the Opened/OpenFailed notice
            // reflect the last Open.
            FLastResult.store(result);
            if (result == 0) FLost.store(false);
            break;
        case TCommand::Start:
            result = b.IsOpen() ? b.Start() : -1;
            FRunning.store(result == 0 && b.IsRunning());
            break;
        case TCommand::Stop:
            b.Stop();
            FRunning.store(false);
            break;
        case TCommand::Close:
            b.Close();
            FOpen.store(false);
            FInputOpen.store(false);
            FRunning.store(false);
            break;
    }
    // Only Wake's jobs ask for this notice, and only a successful open or start sends it, to the
    // window given to NotifyWakes.
    if (job.WakeNotice && result == 0) PostWindowMessage(FWakeHandle.load(), UM_STREAMAWAKE, 0, 0);
    // Every job reports its end, with the command in lParam; kJobDone keeps this notice apart from
    // the backend's event notices.
    PostWindowMessage(Handle(), UM_AUDIOBACKEND, kJobDone, static_cast<std::intptr_t>(job.Command));
}

int TBackendStream::Open() {
    WAVORY_ASSERT_GUI_THREAD();
    FOpenWanted = true;
    FResting = false;
    // StartAfter is set and KeepOpen is not, so Open always reopens with the current config and
    // then starts.
    Queue({TCommand::Open, FConfig, true, false});
    Notify(TBackendStreamEvent::Opening);
    return 0;
}

int TBackendStream::Close() {
    WAVORY_ASSERT_GUI_THREAD();
    FOpenWanted = false;
    Queue({TCommand::Close, {}, false, false});
    return 0;
}

int TBackendStream::Rest() {
    WAVORY_ASSERT_GUI_THREAD();
    if (FResting) return 0;
    FResting = true;
    Queue({TCommand::Stop, {}, false, false});
    return 0;
}

int TBackendStream::ReleaseResting() {
    WAVORY_ASSERT_GUI_THREAD();
    if (!FResting) return -1;
    // An inactive PipeWire stream is suspended by the server and costs nothing, and
    // waking it is only a start. A JACK client is called with every period whether it
    // has ports or not: a stopped one keeps its ports and their connections, hands the
    // server silence, and waking it is only a start too (no ports registered and
    // connected again while the sound waits).
    if (Kind() == TBackendKind::PipeWire || Kind() == TBackendKind::Jack) return 0;
    // Other backends release the device while resting, so Wake opens it again.
    Queue({TCommand::Close, {}, false, false});
    return 0;
}

int TBackendStream::Wake() {
    WAVORY_ASSERT_GUI_THREAD();
    if (!FResting) return 0;
    FResting = false;
    // A released stream opens again with what is chosen now; a stopped one starts.
    Queue({TCommand::Open, FConfig, true, true, !FReopenOnWake});
    FReopenOnWake = false;
    return 0;
}

int TBackendStream::SetInputWanted(bool wanted) {
    WAVORY_ASSERT_GUI_THREAD();
    // An unchanged wish queues nothing.
    if (FConfig.WithInput == wanted) return 0;
    FConfig.WithInput = wanted;
    // The input joins or leaves with a reopen; a resting stream takes it on waking.
    if (FOpenWanted && !FResting)
        Queue({TCommand::Open, FConfig, true, false});
    else
        FReopenOnWake = true;
    return 0;
}

void TBackendStream::ReleaseLost() {
    WAVORY_ASSERT_GUI_THREAD();
    // As in Close, the stream is no longer wanted open, and the close queues behind any pending
    // command.
    FOpenWanted = false;
    Queue({TCommand::Close, {}, false, false});
}

std::string TBackendStream::OutputName() const {
    // Order of preference: the output the backend reports being linked to, then the configured
    // output, then the backend's default by name.
    const std::string linked = FBackend->LinkedOutput();
    if (!linked.empty()) return linked;
    if (!FConfig.Output.empty()) return FConfig.Output;
    return std::string(BackendName(Kind())) + " default";
}

void TBackendStream::FillDeviceLists(TDeviceList& hosts, TDeviceList& inputs, TDeviceList& outputs) {
    hosts.Clear();
    inputs.Clear();
    outputs.Clear();
    for (TBackendKind k : {TBackendKind::PipeWire, TBackendKind::Jack, TBackendKind::PortAudio}) {
        if (k == Kind()) hosts.ItemIndex = static_cast<int>(hosts.Items.size());
        hosts.Items.emplace_back(BackendName(k));
    }
    // The default first: it follows the desktop's choice.
    inputs.Items.emplace_back("default");
    outputs.Items.emplace_back("default");
    inputs.ItemIndex = outputs.ItemIndex = 0;
    // An id that matches no endpoint leaves the index at 0, the default. An endpoint with both
    // directions appears in both lists.
    for (const TAudioEndpoint& e : FBackend->Endpoints()) {
        if (e.InputChannels > 0) {
            if (e.Id == FConfig.Input) inputs.ItemIndex = static_cast<int>(inputs.Items.size());
            inputs.Items.push_back(e.Id);
        }
        if (e.OutputChannels > 0) {
            if (e.Id == FConfig.Output) outputs.ItemIndex = static_cast<int>(outputs.Items.size());
            outputs.Items.push_back(e.Id);
        }
    }
    if (Kind() == TBackendKind::PipeWire) {
        // On PipeWire the default monitor goes last among the inputs and is selected when it is
        // the configured input.
        if (FConfig.Input == kDefaultMonitor) inputs.ItemIndex = static_cast<int>(inputs.Items.size());
        inputs.Items.emplace_back(kDefaultMonitor);
    }
}

void TBackendStream::HandleMessage(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    if (msg != UM_AUDIOBACKEND) return;
    // Job-done notices carry the command in lParam; only an Open's outcome is told to observers.
    if (wParam == kJobDone) {
        if (static_cast<TCommand>(lParam) == TCommand::Open)
            Notify(FLastResult.load() == 0 ? TBackendStreamEvent::Opened : TBackendStreamEvent::OpenFailed);
        return;
    }
    bool endpoints = false;
    // One posted notice drains every queued event, so a run of device changes gives a single
    // Endpoints notice.
    for (const TBackendEvent& e : FBackend->TakeEvents()) {
        switch (e.Kind) {
            case TBackendEventKind::ServerLost:
                if (FServerListener) FServerListener(false);
                break;
            case TBackendEventKind::ServerBack:
                if (FServerListener) FServerListener(true);
                break;
            case TBackendEventKind::StreamLost:
                // StreamLost is only recorded here; the supervisor reads it through WentAway.
                FLost.store(true);
                break;
            default:
                endpoints = true;
                break;
        }
    }
    if (endpoints) Notify(TBackendStreamEvent::Endpoints);
}

TBackendKind DefaultBackendKind() {
    if (BackendServerAnswers(TBackendKind::PipeWire)) return TBackendKind::PipeWire;
    if (BackendServerAnswers(TBackendKind::Jack)) return TBackendKind::Jack;
    return TBackendKind::PortAudio;
}

bool BackendKindByName(const std::string& name, TBackendKind& kind) {
    const std::string n = Lower(name);
    for (TBackendKind k : {TBackendKind::PipeWire, TBackendKind::Jack, TBackendKind::PortAudio})
        if (n == Lower(BackendName(k))) {
            kind = k;
            return true;
        }
    return false;
}
