/*
 * A JACK client backend for a fixed stereo stream. TImpl holds the client, its ports and the state
 * that calls from outside share under Mutex. A worker thread woken through an eventfd handles the
 * server's loss and return and changes in the graph, reconnecting and restoring saved connections.
 * JACK's callbacks reach TImpl only through a TCallbackLink, which is cut before each close, so a
 * client whose close timed out cannot reach a freed backend. On JACK's real-time thread Process
 * runs the processor through the TBlockAdapter. Open must come before Start, and only Start lets
 * cycles call the processor.
 */
#include "device/jack/JackBackend.h"

#include "device/BlockAdapter.h"

#include <jack/jack.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Fixed stereo: two ports each way, whose short names are in the two arrays below.
constexpr int kChannels = 2;
// Cycles longer than this (JACK allows up to 8192 frames) are taken in parts.
constexpr int kPartFrames = 8192;
// Short port names: ReadConnections writes them as the first field of each saved connection line,
// and ConnectPorts matches them there.
const char* const kOutputNames[kChannels] = {"out_1", "out_2"};
const char* const kInputNames[kChannels] = {"in_1", "in_2"};

// While a thread tries to reach a server that is not there, libjack's complaints
// about it are no news.
thread_local bool quietJack = false;
// Drops messages that libjack emits on a thread that has quietJack set. Messages from other
// threads still reach standard error.
void JackMessage(const char* text) {
    if (!quietJack) std::fprintf(stderr, "JACK: %s\n", text);
}

// The handlers are global to libjack, so they are set once, however many threads open clients.
void InstallJackMessageHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(JackMessage);
        jack_set_info_function(JackMessage);
    });
}

jack_client_t* OpenClient(const std::string& name) {
    InstallJackMessageHandlers();
    // Only the open is silenced. With JackNoStartServer a missing server is not started, and the
    // call returns null.
    quietJack = true;
    jack_status_t status{};
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    quietJack = false;
    return client;
}

// libjack's close waits for the server's answer, and a server that stops answering or
// dies in the middle of it can keep it waiting for ever. The close gets this long; after
// that the client is left to libjack and the caller goes on.
constexpr auto kCloseWithin = std::chrono::seconds(2);

// The promise is shared, so it lives until both the closing thread and the caller are done with
// it. On a timeout the detached thread keeps waiting inside libjack.
bool CloseClient(jack_client_t* client) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> closed = done->get_future();
    std::thread([client, done] {
        quietJack = true;
        jack_client_close(client);
        done->set_value();
    }).detach();
    if (closed.wait_for(kCloseWithin) == std::future_status::ready) return true;
    std::fprintf(stderr, "JACK: the server did not answer the client's close; the client is left behind.\n");
    return false;
}

// Returns the part before the first colon: "system:playback_1" gives "system". A name without a
// colon is returned whole.
std::string ClientOf(const std::string& port) { return port.substr(0, port.find(':')); }

// A client opened to learn whether the server answers, kept for the stream that follows.
std::mutex keptLock;
// Set by ServerAnswersKeepingClient and taken by Connect through TakeKeptClient, both under
// keptLock.
jack_client_t* keptClient = nullptr;
std::string keptName;

// Hands the kept client out once, and only for the same name. For another name the client stays
// kept and the caller opens its own.
jack_client_t* TakeKeptClient(const std::string& name) {
    std::lock_guard lock(keptLock);
    if (!keptClient || keptName != name) return nullptr;
    return std::exchange(keptClient, nullptr);
}

// The ports jack_get_ports gives, as strings (the list freed).
std::vector<std::string> PortList(jack_client_t* client, unsigned long flags) {
    // When jack_get_ports finds nothing, the list is empty.
    std::vector<std::string> list;
    if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags)) {
        for (const char** p = ports; *p; ++p) list.emplace_back(*p);
        jack_free(ports);
    }
    return list;
}

}  // namespace

// What JACK's threads are handed instead of the backend itself: a client whose close
// was given up may still be called by libjack after the backend has gone, and then
// finds nothing behind the link.
struct TCallbackLink {
    // Cleared by Cut. A null here makes every later callback do nothing.
    std::atomic<TJackBackend::TImpl*> Impl;
    // The number of callbacks inside Through at this moment.
    std::atomic<int> Busy{0};
    explicit TCallbackLink(TJackBackend::TImpl* impl) : Impl(impl) {}
    // No call of a callback goes on into the backend after this returns.
    void Cut() {
        // Through raises Busy before it reads Impl. So once Impl is null and Busy has reached
        // zero, every callback has either finished its work or will find null.
        Impl.store(nullptr);
        while (Busy.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
};

// The links of clients left behind, kept for as long as libjack may use them.
void LeaveBehind(std::unique_ptr<TCallbackLink> link) {
    static std::mutex mutex;
    // Allocated and never deleted, so the links are not destroyed along with the statics at exit
    // while libjack may still hold them.
    static auto* kept = new std::vector<std::unique_ptr<TCallbackLink>>;
    std::lock_guard lock(mutex);
    kept->push_back(std::move(link));
}

struct TJackBackend::TImpl {
    TImpl(TJackBackend& owner, std::string name) : Self(owner), Name(std::move(name)) {}

    TJackBackend& Self;
    const std::string Name;
    // Taken by every call from outside and by the worker; never by JACK's threads.
    mutable std::mutex Mutex;
    jack_client_t* Client = nullptr;
    std::unique_ptr<TCallbackLink> Link;
    jack_port_t* Outputs[kChannels] = {};
    jack_port_t* Inputs[kChannels] = {};
    TBackendConfig Config;
    bool Watching = false;
    // Open has registered the ports. The worker re-registers ports after the server returns only
    // while this holds.
    bool Opened = false;
    bool Running = false;
    // The server shut down and no reconnection has succeeded yet. While this holds, the worker
    // retries every RetryMs.
    bool Lost = false;
    // Lines of short name, tab, other port, as ReadConnections writes them. ConnectPorts prefers
    // these to the configured connections, so the server's return restores the latest wiring.
    std::string SavedConnections;

    // The worker: server loss and return, graph changes. Woken through an eventfd,
    // which JACK's shutdown handler may write to (it runs like a signal handler).
    std::thread Worker;
    // A non-blocking eventfd: each write adds to its counter, and the worker's read empties it.
    int WakeFd = -1;
    std::atomic<bool> Quit{false};
    std::atomic<bool> ShutDown{false};
    std::atomic<bool> GraphChanged{false};

    // The real-time side.
    std::atomic<bool> PortsReady{false};
    std::atomic<bool> Processing{false};
    // True while Process runs. It is set before PortsReady is read, so code that clears PortsReady
    // and then waits for this flag to clear knows that no cycle still uses the ports.
    std::atomic<bool> InCycle{false};
    // Set by Start: the next cycle begins the adapter afresh.
    std::atomic<bool> ResetAdapter{false};
    std::atomic<TAudioStreamProcessor*> Processor{nullptr};
    // The server's rate once Connect has run; 48000 until then.
    std::atomic<std::uint32_t> Rate{48000};
    TBlockAdapter Adapter;
    std::vector<float> InScratch, OutScratch;

    // A single write to the eventfd, which is allowed in a signal handler; the shutdown handler
    // runs like one. The result is ignored because a counter that is already raised wakes the
    // worker anyway.
    void Wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(WakeFd, &one, sizeof one);
    }
    void StartWorker();
    void Run();
    bool Connect();
    void Disconnect();
    int RegisterPorts();
    void UnregisterPorts();
    void ConnectPorts();
    std::string ReadConnections() const;
    void RefreshEndpoints(bool report);
    void WaitForCycleEnd() const {
        while (InCycle.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    int Process(jack_nframes_t frames);
};

namespace {

// Calls f with the backend behind a callback's link, if there still is one.
template <class F>
void Through(void* arg, F f) {
    auto* link = static_cast<TCallbackLink*>(arg);
    link->Busy.fetch_add(1);
    if (TJackBackend::TImpl* impl = link->Impl.load()) f(*impl);
    link->Busy.fetch_sub(1);
}

int OnProcess(jack_nframes_t frames, void* arg) {
    int result = 0;
    Through(arg, [&](TJackBackend::TImpl& impl) { result = impl.Process(frames); });
    return result;
}

// Does only what the shutdown handler may do, an atomic store and the eventfd write. The
// disconnecting is left to the worker.
void OnShutdown(jack_status_t, const char*, void* arg) {
    Through(arg, [](TJackBackend::TImpl& impl) {
        impl.ShutDown.store(true);
        impl.Wake();
    });
}

void OnClientRegistration(const char*, int, void* arg) {
    Through(arg, [](TJackBackend::TImpl& impl) {
        impl.GraphChanged.store(true);
        impl.Wake();
    });
}

// Port registration and connection changes are handled like a client registration: the worker
// refreshes the endpoint list.
void OnPortRegistration(jack_port_id_t, int, void* arg) { OnClientRegistration(nullptr, 0, arg); }
void OnPortConnect(jack_port_id_t, jack_port_id_t, int, void* arg) { OnClientRegistration(nullptr, 0, arg); }

}  // namespace

int TJackBackend::TImpl::Process(jack_nframes_t frames) {
    TRealtimeCycle cycle(&Self.Stats(), Rate.load(std::memory_order_relaxed), frames);
    InCycle.store(true);
    if (!PortsReady.load()) {
        InCycle.store(false);
        return 0;
    }
    float* out[kChannels];
    const float* in[kChannels] = {};
    for (int c = 0; c < kChannels; ++c) {
        // All outputs are registered before PortsReady is set. With WithInput off, an input port
        // stays null and its channel reads zeros.
        out[c] = static_cast<float*>(jack_port_get_buffer(Outputs[c], frames));
        if (Inputs[c]) in[c] = static_cast<const float*>(jack_port_get_buffer(Inputs[c], frames));
    }
    // Before Start, after Stop, or without a processor, the outputs get silence.
    TAudioStreamProcessor* processor = Processing.load() ? Processor.load() : nullptr;
    if (!processor) {
        for (float* o : out) std::fill(o, o + frames, 0.0f);
        InCycle.store(false);
        return 0;
    }
    // The exchange makes the reset happen once, in the first cycle after Start.
    if (ResetAdapter.exchange(false)) Adapter.Reset();
    auto& blocks = Self.Stats().Blocks;
    // Cycles longer than kPartFrames go in parts: 10000 frames run as 8192 and then 1808.
    for (jack_nframes_t done = 0; done < frames;) {
        const jack_nframes_t part = std::min<jack_nframes_t>(frames - done, kPartFrames);
        // JACK's separate channel buffers become one interleaved buffer: frame f of channel c goes
        // to index f * 2 + c.
        for (jack_nframes_t f = 0; f < part; ++f)
            for (int c = 0; c < kChannels; ++c) InScratch[f * kChannels + c] = in[c] ? in[c][done + f] : 0.0f;
        Adapter.Run(InScratch.data(), OutScratch.data(), static_cast<int>(part),
                    [processor, &blocks](const float* i, float* o) {
                        processor->ProcessAudio(i, o);
                        blocks.fetch_add(1, std::memory_order_relaxed);
                    });
        // The result goes back from the interleaved scratch into each output port's buffer.
        for (jack_nframes_t f = 0; f < part; ++f)
            for (int c = 0; c < kChannels; ++c) out[c][done + f] = OutScratch[f * kChannels + c];
        done += part;
    }
    InCycle.store(false);
    return 0;
}

void TJackBackend::TImpl::StartWorker() {
    // Started once. The eventfd exists before the thread that polls it starts.
    if (Worker.joinable()) return;
    WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Worker = std::thread([this] { Run(); });
}

void TJackBackend::TImpl::Run() {
    while (!Quit.load()) {
        pollfd p{WakeFd, POLLIN, 0};
        int timeout;
        {
            std::lock_guard lock(Mutex);
            // Only the timeout is read under the lock, so calls from outside are not blocked while
            // the worker sleeps in poll.
            timeout = Lost ? RetryMs : -1;
        }
        // While connected there is no timeout, and only a wake ends the wait. While lost, a
        // reconnection is tried every RetryMs.
        poll(&p, 1, timeout);
        std::uint64_t count;
        // Empties the counter. After a timeout the counter is zero and the non-blocking read
        // fails, which is harmless.
        [[maybe_unused]] const ssize_t n = read(WakeFd, &count, sizeof count);
        if (Quit.load()) break;
        std::lock_guard lock(Mutex);
        // The exchange clears the flag whatever follows, and a shutdown is handled only for a
        // client that is up.
        if (ShutDown.exchange(false) && Client && !Lost) {
            Disconnect();
            Lost = true;
            Self.SetServerUp(false);
            Self.Report(TBackendEventKind::ServerLost);
        }
        if (Lost && Connect()) {
            Lost = false;
            // The server may be back at another rate: the stream takes it (nothing runs meanwhile).
            if (Opened) Self.Format().PA_SampleRate = Rate.load();
            // Ports come back only if Open had run before the loss. ConnectPorts then rewires them
            // from SavedConnections.
            if (Opened && RegisterPorts() == 0) ConnectPorts();
            Self.SetServerUp(true);
            Self.Report(TBackendEventKind::ServerBack);
            // Set so that this same pass refreshes the endpoint list and the saved connections for
            // the returned server.
            GraphChanged.store(true);
        }
        if (GraphChanged.exchange(false) && Client) {
            RefreshEndpoints(true);
            // Kept current at each graph change, so that a later loss is followed by the same
            // wiring.
            if (Opened) SavedConnections = ReadConnections();
        }
    }
}

bool TJackBackend::TImpl::Connect() {
    // A client kept by ServerAnswersKeepingClient under the same name is used before a new one is
    // opened.
    Client = TakeKeptClient(Name);
    if (!Client) Client = OpenClient(Name);
    if (!Client) return false;
    Rate = jack_get_sample_rate(Client);
    // The server's rate is known before the client is activated (a server cycle or
    // two): what plays is made ready at it meanwhile.
    if (Self.OpenRate() != Rate) Self.SetOpenRate(Rate);
    // A fresh link for each client. Every callback is set before jack_activate, and each receives
    // the link rather than this object.
    Link = std::make_unique<TCallbackLink>(this);
    jack_set_process_callback(Client, OnProcess, Link.get());
    jack_on_info_shutdown(Client, OnShutdown, Link.get());
    jack_set_client_registration_callback(Client, OnClientRegistration, Link.get());
    jack_set_port_registration_callback(Client, OnPortRegistration, Link.get());
    jack_set_port_connect_callback(Client, OnPortConnect, Link.get());
    if (jack_activate(Client) != 0) {
        Disconnect();
        return false;
    }
    // The new list is passed on with report set only when endpoints were already known.
    RefreshEndpoints(Self.EndpointsKnown());
    return true;
}

// The order matters. First cycles stop using the ports, then the link is cut so that no callback
// reaches this object, and only then is the client closed. If the close times out, the link goes
// to LeaveBehind because libjack still holds its address.
void TJackBackend::TImpl::Disconnect() {
    PortsReady.store(false);
    WaitForCycleEnd();
    if (Client) {
        Link->Cut();
        if (!CloseClient(Client)) LeaveBehind(std::move(Link));
        Link.reset();
    }
    Client = nullptr;
    // The port handles belonged to the closed client, so they are forgotten without being
    // unregistered.
    std::fill(std::begin(Outputs), std::end(Outputs), nullptr);
    std::fill(std::begin(Inputs), std::end(Inputs), nullptr);
}

// Registers outputs first, then inputs only with WithInput. Any refusal unregisters what was
// registered so far and returns -EIO. The adapter is reset before PortsReady lets cycles in.
int TJackBackend::TImpl::RegisterPorts() {
    for (bool output : {true, false}) {
        for (int c = 0; c < kChannels && (output || Config.WithInput); ++c) {
            const char* name = output ? kOutputNames[c] : kInputNames[c];
            jack_port_t*& port = output ? Outputs[c] : Inputs[c];
            port = jack_port_register(Client, name, JACK_DEFAULT_AUDIO_TYPE, output ? JackPortIsOutput : JackPortIsInput, 0);
            if (!port) {
                UnregisterPorts();
                Self.SetLastError("JACK refused to register the port " + std::string(name) + ".");
                return -EIO;
            }
        }
    }
    Adapter.Reset();
    PortsReady.store(true);
    return 0;
}

void TJackBackend::TImpl::UnregisterPorts() {
    PortsReady.store(false);
    // Cycles are kept out before any port is unregistered.
    WaitForCycleEnd();
    for (jack_port_t** p : {&Outputs[0], &Outputs[1], &Inputs[0], &Inputs[1]}) {
        if (*p && Client) jack_port_unregister(Client, *p);
        *p = nullptr;
    }
}

void TJackBackend::TImpl::ConnectPorts() {
    const auto own = [this](const std::string& shortName) -> jack_port_t* {
        for (int c = 0; c < kChannels; ++c) {
            if (shortName == kOutputNames[c]) return Outputs[c];
            if (shortName == kInputNames[c]) return Inputs[c];
        }
        return nullptr;
    };
    const auto link = [this](jack_port_t* ours, const std::string& other) {
        if (!ours) return;
        const bool output = jack_port_flags(ours) & JackPortIsOutput;
        const std::string name = jack_port_name(ours);
        if (output)
            jack_connect(Client, name.c_str(), other.c_str());
        else
            jack_connect(Client, other.c_str(), name.c_str());
    };
    // Saved wiring wins over the configured one. If either is present, auto-connection is skipped,
    // even when none of its lines matched a port.
    const std::string remembered = !SavedConnections.empty() ? SavedConnections : Config.Connections;
    if (!remembered.empty()) {
        std::istringstream lines(remembered);
        for (std::string line; std::getline(lines, line);) {
            const auto tab = line.find('\t');
            // Lines without a tab are skipped. An unknown short name gives a null port, which link
            // ignores.
            if (tab != std::string::npos) link(own(line.substr(0, tab)), line.substr(tab + 1));
        }
        return;
    }
    if (!Config.AutoConnect) return;
    // The chosen endpoint's ports: a client's, a comma-separated list of ports, or the physical ones.
    const auto targets = [this](const std::string& choice, bool theirInputs) {
        // A choice of "system" gives every port of that client, "a:x,b:y" gives those two ports,
        // and an empty choice gives the physical ports. Their inputs are searched for our outputs,
        // and their outputs for our inputs.
        const unsigned long direction = theirInputs ? JackPortIsInput : JackPortIsOutput;
        std::vector<std::string> ports;
        if (choice.empty()) return PortList(Client, direction | JackPortIsPhysical);
        if (choice.find(':') != std::string::npos) {
            std::istringstream list(choice);
            for (std::string p; std::getline(list, p, ',');)
                if (!p.empty()) ports.push_back(p);
            return ports;
        }
        for (const auto& p : PortList(Client, direction))
            if (ClientOf(p) == choice) ports.push_back(p);
        return ports;
    };
    const auto outs = targets(Config.Output, true);
    // Channel c takes target c, or the last target when there are fewer. A single target receives
    // both channels, and targets after the second are unused.
    for (int c = 0; c < kChannels && !outs.empty(); ++c) link(Outputs[c], outs[std::min<std::size_t>(c, outs.size() - 1)]);
    if (!Config.WithInput) return;
    const auto ins = targets(Config.Input, false);
    for (int c = 0; c < kChannels && !ins.empty(); ++c) link(Inputs[c], ins[std::min<std::size_t>(c, ins.size() - 1)]);
}

std::string TJackBackend::TImpl::ReadConnections() const {
    std::string text;
    for (auto [ports, names] : {std::pair{Outputs, kOutputNames}, std::pair{Inputs, kInputNames}}) {
        for (int c = 0; c < kChannels; ++c) {
            jack_port_t* port = ports[c];
            const char* shortName = names[c];
            if (!port || !Client) continue;
            if (const char** others = jack_port_get_all_connections(Client, port)) {
                // One line per connection: the short name such as "out_1", a tab, then the other
                // port's full name.
                for (const char** o = others; *o; ++o) text += std::string(shortName) + "\t" + *o + "\n";
                jack_free(others);
            }
        }
    }
    return text;
}

// Groups every port by its owning client, skipping our own. A client with any physical port is a
// default endpoint, and the others count as applications. The map orders the list by client name.
void TJackBackend::TImpl::RefreshEndpoints(bool report) {
    if (!Client) return;
    const std::string self = jack_get_client_name(Client);
    std::map<std::string, TAudioEndpoint> clients;
    for (const auto& p : PortList(Client, 0)) {
        const std::string owner = ClientOf(p);
        if (owner == self) continue;
        jack_port_t* port = jack_port_by_name(Client, p.c_str());
        if (!port) continue;
        const int flags = jack_port_flags(port);
        TAudioEndpoint& e = clients[owner];
        e.Id = e.Description = owner;
        // A client's output ports deliver to our input; its input ports take our output.
        (flags & JackPortIsOutput ? e.InputChannels : e.OutputChannels)++;
        if (flags & JackPortIsPhysical) e.Default = true;
    }
    std::vector<TAudioEndpoint> list;
    for (auto& [name, e] : clients) {
        e.Application = !e.Default;
        list.push_back(e);
    }
    Self.SetEndpoints(std::move(list), report);
    Self.SetEndpointsKnown(true);
}

TJackBackend::TJackBackend(std::string clientName) : FImpl(std::make_unique<TImpl>(*this, std::move(clientName))) {}

TJackBackend::~TJackBackend() {
    TImpl& m = *FImpl;
    // The worker is stopped before the lock is taken, because Run takes the same lock in each
    // pass.
    if (m.Worker.joinable()) {
        m.Quit.store(true);
        m.Wake();
        m.Worker.join();
    }
    std::lock_guard lock(m.Mutex);
    m.Opened = false;
    m.Processing.store(false);
    m.Disconnect();
    if (m.WakeFd >= 0) close(m.WakeFd);
}

void TJackBackend::WatchEndpoints() {
    TImpl& m = *FImpl;
    std::lock_guard lock(m.Mutex);
    m.Watching = true;
    m.StartWorker();
    // While the server is lost, reconnection is left to the worker.
    if (!m.Client && !m.Lost) {
        if (m.Connect())
            SetServerUp(true);
        else
            SetLastError("No JACK server answers.");
    }
}

int TJackBackend::Open(const TBackendConfig& config, TAudioStreamProcessor* processor) {
    TImpl& m = *FImpl;
    // Called before the lock is taken, because it takes the same lock itself.
    WatchEndpoints();
    std::lock_guard lock(m.Mutex);
    // Returns -EPIPE when the server was lost after being reached, and -ECONNREFUSED when no
    // client could be opened.
    if (!m.Client) return m.Lost ? -EPIPE : -ECONNREFUSED;
    // Reopening first removes the old ports, with processing stopped.
    if (m.Opened) {
        m.Processing.store(false);
        m.UnregisterPorts();
        m.Opened = false;
    }
    m.Config = config;
    m.Running = false;
    // Cleared so that ConnectPorts applies Config.Connections or auto-connection. It is refilled
    // below with what was actually wired.
    m.SavedConnections.clear();
    m.Processor.store(processor);
    m.Adapter.Prepare(kChannels, kChannels, kPartFrames);
    m.InScratch.assign(static_cast<std::size_t>(kPartFrames) * kChannels, 0.0f);
    m.OutScratch.assign(static_cast<std::size_t>(kPartFrames) * kChannels, 0.0f);
    Format().PA_SampleRate = m.Rate.load();
    Format().PA_NumInputChannels = kChannels;
    Format().PA_NumOutputChannels = kChannels;
    Stats().Reset();
    SetOpenRate(m.Rate.load());
    if (const int e = m.RegisterPorts(); e != 0) return e;
    m.ConnectPorts();
    m.SavedConnections = m.ReadConnections();
    m.Opened = true;
    SetLastError({});
    return 0;
}

// Repeated calls do nothing while running. Returns -EINVAL until Open succeeds.
int TJackBackend::Start() {
    TImpl& m = *FImpl;
    std::lock_guard lock(m.Mutex);
    if (!m.Opened) return -EINVAL;
    if (!m.Running) {
        m.Running = true;
        m.ResetAdapter.store(true);
        m.Processing.store(true);
    }
    return 0;
}

int TJackBackend::Stop() {
    TImpl& m = *FImpl;
    std::lock_guard lock(m.Mutex);
    m.Running = false;
    m.Processing.store(false);
    // After this returns, no cycle is inside the processor, and any cycle that starts later sees
    // Processing false.
    m.WaitForCycleEnd();
    return 0;
}

// The client stays connected, so endpoint watching goes on. Only the ports and the processor are
// dropped.
void TJackBackend::Close() {
    TImpl& m = *FImpl;
    std::lock_guard lock(m.Mutex);
    m.Running = false;
    m.Processing.store(false);
    if (m.Opened) m.UnregisterPorts();
    m.Opened = false;
    m.Processor.store(nullptr);
}

bool TJackBackend::IsOpen() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Opened;
}

bool TJackBackend::IsRunning() const {
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->Running;
}

std::string TJackBackend::Connections() const {
    TImpl& m = *FImpl;
    std::lock_guard lock(m.Mutex);
    // Live wiring while open and connected. Otherwise the last saved wiring, which outlives a lost
    // server.
    return m.Client && m.Opened ? m.ReadConnections() : m.SavedConnections;
}

std::string TJackBackend::LinkedOutput() const {
    std::string names;
    std::istringstream lines(Connections());
    for (std::string line; std::getline(lines, line);) {
        // Only our output lines count. "out_1", tab, "system:playback_1" and "out_2", tab,
        // "system:playback_2" give "system" once.
        if (line.rfind("out_", 0) != 0) continue;
        const std::string client = ClientOf(line.substr(line.find('\t') + 1));
        // Comparing with commas on both sides keeps "sys" from matching inside "system".
        if (("," + names + ",").find("," + client + ",") == std::string::npos)
            names += (names.empty() ? "" : ",") + client;
    }
    return names;
}

std::string TJackBackend::ClientName() const {
    TImpl& m = *FImpl;
    std::lock_guard lock(m.Mutex);
    // The name the server gave the client, which can differ from the name asked for.
    return m.Client ? jack_get_client_name(m.Client) : m.Name;
}

bool TJackBackend::ServerAnswers() {
    jack_client_t* client = OpenClient("wavory-probe");
    if (!client) return false;
    // True once a client could open, whether or not its close finished in time.
    CloseClient(client);
    return true;
}

// Keeps the probe's client for Connect. A client kept earlier is replaced and closed outside
// keptLock, because a close may take up to kCloseWithin.
bool TJackBackend::ServerAnswersKeepingClient(const std::string& clientName) {
    jack_client_t* client = OpenClient(clientName);
    if (!client) return false;
    jack_client_t* earlier = nullptr;
    {
        std::lock_guard lock(keptLock);
        earlier = std::exchange(keptClient, client);
        keptName = clientName;
    }
    if (earlier) CloseClient(earlier);
    return true;
}
