/*
 * Puts PortAudio's stream object behind the backend interface, with the stream kept in one of two
 * phases: resting, with a silence processor in its callback, or woken with the caller's processor.
 * The first Open creates the stream object and a watchdog thread. Open, Start and Stop then move
 * the stream between the two phases, and each swaps the processor only while no callback runs. The
 * watchdog waits without end while nothing runs; after Start it polls every WatchMs to copy
 * callback counts and load into the stats. When the stream stops delivering, it lets the stream
 * go, marks the backend closed and reports StreamLost once. Every flag the watchdog reads is
 * guarded by Mutex.
 */
#include "device/portaudio/PortAudioBackend.h"

#include "device/PortaudioIOobject.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>


struct TPortAudioBackend::TImpl {
    explicit TImpl(TPortAudioBackend& owner) : Self(owner) {}

    // What runs while the backend is open but not started: the callback's
    // pass-through would otherwise send the input to the output.
    class TSilence : public TAudioStreamProcessor {
    public:
        // Holds a reference to the stream object's format, so it reads the current output channel
        // count on each call.
        explicit TSilence(const TStreamFormat& format) : FFormat(format) {}
        void ProcessAudio(const float*, float* output) override {
            // Clears output channels times 512 floats, which is PortAudio's block size here: with
            // 2 channels that is 1024 zeros.
            std::fill(output, output + static_cast<std::size_t>(FFormat.PA_NumOutputChannels.load()) * 512, 0.0f);
        }

    private:
        const TStreamFormat& FFormat;
    };

    TPortAudioBackend& Self;
    mutable std::mutex Mutex;
    std::condition_variable Wake;
    std::unique_ptr<TPortaudioIO> IO;
    std::unique_ptr<TSilence> Silence;
    TAudioStreamProcessor* Processor = nullptr;
    bool Opened = false;
    bool Running = false;
    bool Quit = false;
    std::thread Watchdog;

    void ListEndpoints();
    void CopyFormat();
    void Watch();
};

void TPortAudioBackend::TImpl::ListEndpoints() {
    std::vector<TAudioEndpoint> list;
    TPortaudioIO& io = *IO;
    for (int h = 0; h < io.PA_HostAPIcount(); ++h) {
        const PaHostApiInfo* host = Pa_GetHostApiInfo(h);
        // A null host info ends the inner loop, so that host interface contributes no devices.
        for (int i = 0; host && i < io.GetHostAPIDeviceCount(h); ++i) {
            const int d = io.HostAPIDeviceToDeviceIndex(h, i);
            TAudioEndpoint e;
            e.Id = e.Description = io.GetDeviceName(d);
            e.Host = io.GetHostAPIName(h);
            e.InputChannels = io.GetMaxInputChannels(d);
            e.OutputChannels = io.GetMaxOutputChannels(d);
            // An entry is marked default when it is the default device in either direction for its
            // host interface.
            e.Default = d == host->defaultOutputDevice || d == host->defaultInputDevice;
            list.push_back(e);
        }
    }
    // The second argument is whether a list was known before this one, so the very first listing
    // can be told apart from later ones.
    Self.SetEndpoints(std::move(list), Self.EndpointsKnown());
    Self.SetEndpointsKnown(true);
}

void TPortAudioBackend::TImpl::CopyFormat() {
    TStreamFormat& f = Self.Format();
    f.PA_NumInputChannels = IO->PA_NumInputChannels.load();
    f.PA_NumOutputChannels = IO->PA_NumOutputChannels.load();
    f.PA_SampleRate = IO->PA_SampleRate.load();
    f.PA_ActiveStereoInput = IO->PA_ActiveStereoInput.load();
    f.PA_ActiveStereoOutput = IO->PA_ActiveStereoOutput.load();
}

// Holds Mutex for the whole loop except inside the waits, so Open, Start and Stop wait while a
// lost stream is being let go.
void TPortAudioBackend::TImpl::Watch() {
    std::unique_lock lock(Mutex);
    while (!Quit) {
        // A stopped stream needs no polling: the indefinite wait lasts until Start or the
        // destructor notifies Wake.
        if (Running)
            Wake.wait_for(lock, std::chrono::milliseconds(WatchMs));
        else
            Wake.wait(lock);
        // A wake may be spurious, or may come from a Stop or Close that ran meanwhile, so the
        // state is checked again.
        if (Quit || !Running || !IO) continue;
        // PortAudio calls back once per block of 512 frames.
        TBackendStats& stats = Self.Stats();
        stats.Cycles = stats.Blocks = IO->CallbackCount.load();
        stats.CycleFrames = 512;
        stats.CpuLoad = IO->CpuLoad.load();
        if (!IO->StreamWentAway()) continue;
        const std::string device = IO->StreamOutputName();
        IO->ReleaseLostStream();
        // After this the loop goes back to the indefinite wait, so a lost stream is reported only
        // once until the next Start.
        Running = false;
        Opened = false;
        Self.SetServerUp(false);
        Self.SetLastError("The audio device \"" + device + "\" went away.");
        Self.Report(TBackendEventKind::StreamLost, device);
    }
}

TPortAudioBackend::TPortAudioBackend() : FImpl(std::make_unique<TImpl>(*this)) {}

TPortAudioBackend::~TPortAudioBackend() {
    TImpl& m = *FImpl;
    {
        std::lock_guard lock(m.Mutex);
        // Quit is set under the lock so the watchdog cannot miss it between its check and its
        // wait.
        m.Quit = true;
    }
    m.Wake.notify_all();
    if (m.Watchdog.joinable()) m.Watchdog.join();
    // Runs before the members are destroyed, so the stream object never keeps a pointer to the
    // silence processor once that is gone.
    if (m.IO) m.IO->Processor = nullptr;
    m.IO.reset();
}

int TPortAudioBackend::Open(const TBackendConfig& config, TAudioStreamProcessor* processor) {
    TImpl& m = *FImpl;
    std::lock_guard lock(m.Mutex);
    // The lambda keeps a reference to the TImpl. This holds because FImpl never moves, and the
    // destructor joins the thread before it is freed.
    if (!m.Watchdog.joinable()) m.Watchdog = std::thread([&m] { m.Watch(); });
    m.Running = false;
    m.Processor = processor;
    if (!m.IO) {
        // The stream object opens PortAudio's default devices at once: silent until started.
        m.IO = std::make_unique<TPortaudioIO>(PortaudioCallback, false);
        m.Silence = std::make_unique<TImpl::TSilence>(*m.IO);
        m.IO->Processor = m.Silence.get();
    }
    TPortaudioIO& io = *m.IO;
    // While the stream is re-set up it plays silence, even when it was running before this Open.
    io.Processor = m.Silence.get();
    const bool named = !config.Host.empty() || !config.Output.empty() || !config.Input.empty();
    // Naming devices, or changing whether input is wanted, needs a new stream. Otherwise a stream
    // that is already open is reused as it is.
    if (named || io.PA_InputWanted != config.WithInput) io.PA_stop_and_close_Stream();
    std::vector<std::string> fallbacks;
    if (named) io.SelectDevicesByName(config.Host, config.Input, config.Output, fallbacks);
    io.PA_InputWanted = config.WithInput;
    // An open stream is started and then rested at once, so Open leaves it ready but inactive;
    // Start only has to wake it.
    int e = io.PA_IsRunning() ? 0 : io.PA_open_and_start_Stream();
    if (e == 0) e = io.PA_RestStream();  // a resting stream stays as it is
    m.ListEndpoints();
    if (e != 0) {
        io.PA_stop_and_close_Stream();
        SetLastError(std::string("PortAudio: ") + Pa_GetErrorText(e));
        SetServerUp(false);
        // PortAudio's error codes are negative; a positive code is negated, so failure is always
        // returned below zero.
        return e < 0 ? e : -e;
    }
    m.CopyFormat();
    m.Opened = true;
    SetServerUp(true);
    std::string note;
    // The device-fallback notes are joined with single spaces. When there are none, the empty note
    // clears any earlier error.
    for (const auto& f : fallbacks) note += (note.empty() ? "" : " ") + f;
    SetLastError(note);
    return 0;
}


int TPortAudioBackend::Start() {
    TImpl& m = *FImpl;
    {
        std::lock_guard lock(m.Mutex);
        if (!m.Opened || !m.IO) return -paBadStreamPtr;
        if (m.Running) return 0;
        // The stream rests (no callback runs): the processor can be swapped.
        m.IO->Processor = m.Processor ? m.Processor : m.Silence.get();
        // Waking may fail. The silence processor is then put back, so the caller's processor never
        // runs while Running is false.
        const int e = m.IO->PA_WakeStream();
        if (e != 0) {
            m.IO->Processor = m.Silence.get();
            SetLastError(std::string("PortAudio: ") + Pa_GetErrorText(e));
            return e < 0 ? e : -e;
        }
        m.Running = true;
    }
    // Notifies after the lock is released, so the watchdog switches to timed polling at once.
    m.Wake.notify_all();
    return 0;
}

int TPortAudioBackend::Stop() {
    TImpl& m = *FImpl;
    std::lock_guard lock(m.Mutex);
    if (!m.Running || !m.IO) return 0;
    // Cleared first, so the watchdog stops reading stats from a stream that is being rested.
    m.Running = false;
    // An aborted stream calls back no more: the silence can take the processor's place.
    const int e = m.IO->PA_RestStream();
    m.IO->Processor = m.Silence.get();
    return e < 0 ? e : -e;
}

void TPortAudioBackend::Close() {
    TImpl& m = *FImpl;
    std::lock_guard lock(m.Mutex);
    m.Running = false;
    m.Opened = false;
    if (!m.IO) return;
    // The stream object is kept, so a later Open reuses it instead of creating it again.
    m.IO->PA_stop_and_close_Stream();
    m.IO->Processor = m.Silence.get();
}

bool TPortAudioBackend::IsOpen() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Opened;
}

bool TPortAudioBackend::IsRunning() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Running;
}

void TPortAudioBackend::WatchEndpoints() {
    // PortAudio lists its devices once, when it starts: the list is there after the first Open.
    TImpl& m = *FImpl;
    std::lock_guard lock(m.Mutex);
    if (m.IO) m.ListEndpoints();
}

std::string TPortAudioBackend::LinkedOutput() const {
    std::lock_guard lock(FImpl->Mutex);
    // Empty unless opened, so a stream lost or closed reports no device.
    return FImpl->IO && FImpl->Opened ? FImpl->IO->StreamOutputName() : std::string();
}

// The pointer stays valid as long as the backend exists. The lock only guards its read.
TPortaudioIO* TPortAudioBackend::StreamObject() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->IO.get();
}
