/*
 * Plays and captures two-channel 32-bit float audio through PipeWire, and keeps the list of the
 * graph's audio endpoints current. WatchEndpoints starts a thread loop and a core connection whose
 * registry and metadata listeners fill the node, port and link maps. Every change asks for a core
 * sync, and the endpoint list is published only when a sync comes back with nothing new pending.
 * Open, Start, Stop and Close take the loop lock, build or remove a playback stream and an
 * optional capture stream, and wait on the loop for their state. The capture callback fills a ring
 * that the playback callback drains into the processor in fixed blocks; a lost server is reported
 * once, a timer reconnects, and the streams are rebuilt once the new connection answers.
 */
#include "device/pipewire/PipeWireBackend.h"

#include "device/BlockAdapter.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace {

constexpr int kChannels = 2;
// Bytes in one interleaved frame: 2 channels × 4 bytes = 8.
constexpr std::uint32_t kStride = kChannels * sizeof(float);
// The largest cycle the server makes (its quantum limit); longer ones are taken in parts.
constexpr int kMaxCycleFrames = 8192;
// The longest either wait in Open may block, in milliseconds.
constexpr int kOpenTimeoutMs = 3000;

// pw_init runs once per process, however many backends call this.
void InitPipeWire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Null props or an absent key give the fallback, so callers need no null checks.
std::string PropOr(const spa_dict* props, const char* key, const std::string& otherwise = {}) {
    const char* v = props ? spa_dict_lookup(props, key) : nullptr;
    return v ? v : otherwise;
}

// A missing key gives SPA_ID_INVALID; a present value is read as a decimal number.
std::uint32_t PropId(const spa_dict* props, const char* key) {
    const char* v = props ? spa_dict_lookup(props, key) : nullptr;
    return v ? static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10)) : SPA_ID_INVALID;
}

// The node name in a default-device metadata value: {"name":"testsink"}.
std::string NameInJson(const char* value) {
    // Traced on {"name":"testsink"}: key points at the quoted "name", and the search for the next
    // quote starts 6 characters on, just past it. So open lands on the quote before testsink and
    // close on the one after; any missing piece gives "".
    if (!value) return {};
    const char* key = std::strstr(value, "\"name\"");
    if (!key) return {};
    const char* open = std::strchr(key + 6, '"');
    if (!open) return {};
    const char* close = std::strchr(open + 1, '"');
    return close ? std::string(open + 1, close) : std::string();
}

// Per node, the ports seen so far counted by kind; OnGlobal and OnGlobalRemove keep these counts
// as ports and nodes come and go in either order.
struct TNode {
    std::string Name, Description, MediaClass, Application;
    int InPorts = 0, OutPorts = 0, MonitorPorts = 0;
};

// A port with no node id property keeps SPA_ID_INVALID; a monitor port is counted as a monitor
// whatever its direction.
struct TPort {
    std::uint32_t Node = SPA_ID_INVALID;
    bool Output = false, Monitor = false;
};

// Only the two ends of a link are kept, which is all LinkedNames needs.
struct TLink {
    std::uint32_t OutputNode = SPA_ID_INVALID, InputNode = SPA_ID_INVALID;
};

}  // namespace

// Plain fields are read and written on the loop thread or under the loop lock; the atomics are
// shared with the data thread that runs the stream callbacks.
struct TPipeWireBackend::TImpl {
    explicit TImpl(TPipeWireBackend& owner) : Self(owner) {}

    TPipeWireBackend& Self;
    pw_thread_loop* Loop = nullptr;
    pw_context* Context = nullptr;
    pw_core* Core = nullptr;
    pw_registry* Registry = nullptr;
    pw_metadata* Metadata = nullptr;
    spa_hook CoreListener{}, RegistryListener{}, MetadataListener{};
    spa_source* RetryTimer = nullptr;

    pw_stream* Playback = nullptr;
    pw_stream* Capture = nullptr;
    spa_hook PlaybackListener{}, CaptureListener{};
    pw_stream_state PlaybackState = PW_STREAM_STATE_UNCONNECTED;
    std::string StreamError;

    TBackendConfig Config;
    // True between a successful Open and Close; a returning target device and a reconnect rebuild
    // streams only while it is set.
    bool Opened = false;
    bool Running = false;
    // Set on a connection's first EPIPE and cleared only in Reconnected, so a loss is reported
    // once however many dead connections follow.
    bool Lost = false;
    // Connected again after a loss, waiting for the server's first answer.
    bool Reconnecting = false;
    // Timer ticks that a new connection has gone unanswered; on the tenth, Retry remakes it, about
    // 2 s at a RetryMs of 200.
    int SilentRetries = 0;
    // Atomic because the real-time callbacks read it; Open sets it before any stream exists.
    std::atomic<std::uint32_t> Rate{48000};
    // Zero until the core info carries default.clock.rate; Teardown resets it so each connection
    // reports it afresh.
    std::uint32_t ServerRate = 0;

    // The registry as the loop thread sees it.
    std::map<std::uint32_t, TNode> Nodes;
    std::map<std::uint32_t, TPort> Ports;
    std::map<std::uint32_t, TLink> Links;
    std::string DefaultSink, DefaultSource;
    // The sequence number of the outstanding sync; OnCoreDone ignores done events carrying any
    // other.
    int SyncSeq = 0;
    bool SyncPending = false;
    // A change arrived while a sync was outstanding, so OnCoreDone sends one more sync instead of
    // publishing.
    bool Dirty = false;
    // A sync has completed on the current connection; Connect clears it and Open waits on it.
    bool Synced = false;
    // Whether the chosen output and input nodes were there at the last look.
    bool OutputTargetPresent = false, InputTargetPresent = false;

    // The real-time side. The streams as the real-time callbacks see them: set before
    // a stream is connected (its first cycle can come before pw_stream_connect returns).
    std::atomic<pw_stream*> PlaybackRT{nullptr}, CaptureRT{nullptr};
    // Cuts the server's variable cycles into the processor's fixed blocks; prepared in Open and
    // reset from the playback cycle when ResetAdapter is set.
    TBlockAdapter Adapter;
    // Carries capture frames to the playback cycle; CreateStreams sizes it to four of the largest
    // cycles.
    TFrameRing InputRing;
    std::vector<float> InputScratch;
    std::atomic<TAudioStreamProcessor*> Processor{nullptr};
    // The processor is called only while this is true; otherwise each block is silence.
    std::atomic<bool> Processing{false};
    // True while the playback callback is inside the adapter; WaitForCycleEnd spins on it.
    std::atomic<bool> InCycle{false};
    // Set by Start: the next cycle begins the adapter afresh.
    std::atomic<bool> ResetAdapter{false};

    // Loop thread (or a caller holding the loop's lock).
    bool Connect();
    void Teardown();
    void CreateStreams();
    void DestroyStreams();
    pw_stream* NewStream(bool playback);
    void RequestSync();
    void Publish();
    // The node a stream is meant to be linked to ("" for the default).
    std::string TargetNode(bool output) const;
    void ServerGone();
    void CoreError(int res, const char* message);
    void Retry();
    void Reconnected();
    void ArmRetry(bool on);
    std::string LinkedNames(pw_stream* stream, bool output) const;
    // Caller thread, lock held: waits for `done` at most `ms`.
    template <class TDone>
    bool WaitFor(TDone done, int ms);

    // Real-time.
    void ProcessPlayback();
    void ProcessCapture();
};

namespace {

// The rate read here is what Open falls back to when the config gives none.
void OnCoreInfo(void* data, const pw_core_info* info) {
    auto* impl = static_cast<TPipeWireBackend::TImpl*>(data);
    const char* rate = info && info->props ? spa_dict_lookup(info->props, "default.clock.rate") : nullptr;
    if (rate) impl->ServerRate = static_cast<std::uint32_t>(std::strtoul(rate, nullptr, 10));
}

void OnCoreDone(void* data, std::uint32_t id, int seq) {
    auto* impl = static_cast<TPipeWireBackend::TImpl*>(data);
    // Only the reply to the latest sync counts.
    if (id != PW_ID_CORE || seq != impl->SyncSeq) return;
    impl->SyncPending = false;
    // What changed meanwhile (the default devices of a metadata just bound) is asked for first.
    if (impl->Dirty) {
        impl->RequestSync();
        return;
    }
    // Publish runs before Synced is set, so a connection's first publish sees Synced false.
    impl->Publish();
    impl->Synced = true;
    // After a loss, the first answered sync is what shows the server back; only then are the
    // streams rebuilt.
    if (impl->Reconnecting) impl->Reconnected();
    // Wakes Open, which may be waiting for Synced.
    pw_thread_loop_signal(impl->Loop, false);
}

// Errors on other proxies, such as a stream, are not passed on here.
void OnCoreError(void* data, std::uint32_t id, int, int res, const char* message) {
    if (id == PW_ID_CORE) static_cast<TPipeWireBackend::TImpl*>(data)->CoreError(res, message);
}

pw_core_events MakeCoreEvents() {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.info = OnCoreInfo;
    e.done = OnCoreDone;
    e.error = OnCoreError;
    return e;
}
const pw_core_events kCoreEvents = MakeCoreEvents();

int OnMetadataProperty(void* data, std::uint32_t subject, const char* key, const char*, const char* value) {
    auto* impl = static_cast<TPipeWireBackend::TImpl*>(data);
    // Only properties of the core subject count; a null key means the whole metadata was cleared,
    // so both defaults go.
    if (subject != PW_ID_CORE) return 0;
    if (!key) {
        impl->DefaultSink.clear();
        impl->DefaultSource.clear();
    } else if (std::strcmp(key, "default.audio.sink") == 0) {
        impl->DefaultSink = NameInJson(value);
    } else if (std::strcmp(key, "default.audio.source") == 0) {
        impl->DefaultSource = NameInJson(value);
    } else {
        // Other keys change nothing published, so no sync is asked for.
        return 0;
    }
    impl->RequestSync();
    return 0;
}

pw_metadata_events MakeMetadataEvents() {
    pw_metadata_events e{};
    e.version = PW_VERSION_METADATA_EVENTS;
    e.property = OnMetadataProperty;
    return e;
}
const pw_metadata_events kMetadataEvents = MakeMetadataEvents();

// Every tracked kind ends in RequestSync, so a burst of globals becomes one publish.
void OnGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props) {
    auto* impl = static_cast<TPipeWireBackend::TImpl*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        TNode node;
        node.Name = PropOr(props, PW_KEY_NODE_NAME);
        node.MediaClass = PropOr(props, PW_KEY_MEDIA_CLASS);
        node.Application = PropOr(props, PW_KEY_APP_NAME);
        // The description falls back from description to nick to the node name.
        node.Description = PropOr(props, PW_KEY_NODE_DESCRIPTION, PropOr(props, PW_KEY_NODE_NICK, node.Name));
        // An application stream is labelled "app: media name", or the app name alone, e.g.
        // "Player: Song".
        if (node.MediaClass.rfind("Stream/", 0) == 0 && !node.Application.empty()) {
            const std::string media = PropOr(props, PW_KEY_MEDIA_NAME);
            node.Description = media.empty() ? node.Application : node.Application + ": " + media;
        }
        // Ports can arrive before their node; the ones already seen are counted now.
        for (const auto& [portId, port] : impl->Ports)
            if (port.Node == id) (port.Monitor ? node.MonitorPorts : port.Output ? node.OutPorts : node.InPorts)++;
        impl->Nodes[id] = node;
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
        TPort port;
        port.Node = PropId(props, PW_KEY_NODE_ID);
        port.Output = PropOr(props, PW_KEY_PORT_DIRECTION) == "out";
        port.Monitor = PropOr(props, PW_KEY_PORT_MONITOR) == "true";
        impl->Ports[id] = port;
        // A port whose node is not yet known is counted when the node arrives, by the loop above.
        if (auto n = impl->Nodes.find(port.Node); n != impl->Nodes.end())
            (port.Monitor ? n->second.MonitorPorts : port.Output ? n->second.OutPorts : n->second.InPorts)++;
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
        impl->Links[id] = {PropId(props, PW_KEY_LINK_OUTPUT_NODE), PropId(props, PW_KEY_LINK_INPUT_NODE)};
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
        // Only the first metadata named "default" is bound; it carries the default sink and
        // source.
        if (impl->Metadata || PropOr(props, PW_KEY_METADATA_NAME) != "default") return;
        impl->Metadata = static_cast<pw_metadata*>(
            pw_registry_bind(impl->Registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        if (impl->Metadata)
            pw_metadata_add_listener(impl->Metadata, &impl->MetadataListener, &kMetadataEvents, impl);
    } else {
        return;
    }
    impl->RequestSync();
}

// A removed node's ports stay in Ports; an id that is none of a port, node or link ends here
// without a sync.
void OnGlobalRemove(void* data, std::uint32_t id) {
    auto* impl = static_cast<TPipeWireBackend::TImpl*>(data);
    if (auto p = impl->Ports.find(id); p != impl->Ports.end()) {
        if (auto n = impl->Nodes.find(p->second.Node); n != impl->Nodes.end()) {
            const TPort& port = p->second;
            (port.Monitor ? n->second.MonitorPorts : port.Output ? n->second.OutPorts : n->second.InPorts)--;
        }
        impl->Ports.erase(p);
    } else if (impl->Nodes.erase(id) == 0 && impl->Links.erase(id) == 0) {
        return;
    }
    impl->RequestSync();
}

pw_registry_events MakeRegistryEvents() {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = OnGlobal;
    e.global_remove = OnGlobalRemove;
    return e;
}
const pw_registry_events kRegistryEvents = MakeRegistryEvents();

// Only the playback stream has this listener, so PlaybackState and StreamError describe it alone;
// the signal wakes Open's wait.
void OnStreamState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* impl = static_cast<TPipeWireBackend::TImpl*>(data);
    impl->PlaybackState = state;
    if (state == PW_STREAM_STATE_ERROR) impl->StreamError = error ? error : "stream error";
    pw_thread_loop_signal(impl->Loop, false);
}

void OnPlaybackProcess(void* data) { static_cast<TPipeWireBackend::TImpl*>(data)->ProcessPlayback(); }
void OnCaptureProcess(void* data) { static_cast<TPipeWireBackend::TImpl*>(data)->ProcessCapture(); }

pw_stream_events MakeStreamEvents(bool playback) {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    if (playback) e.state_changed = OnStreamState;
    e.process = playback ? OnPlaybackProcess : OnCaptureProcess;
    return e;
}
const pw_stream_events kPlaybackEvents = MakeStreamEvents(true);
const pw_stream_events kCaptureEvents = MakeStreamEvents(false);

// Runs on the loop thread, every RetryMs while the timer is armed.
void OnRetry(void* data, std::uint64_t) { static_cast<TPipeWireBackend::TImpl*>(data)->Retry(); }

// Splits milliseconds into a timespec, e.g. 1500 gives 1 s and 500000000 ns.
timespec Ms(int ms) { return timespec{ms / 1000, static_cast<long>(ms % 1000) * 1'000'000}; }

}  // namespace

// The registry's globals and the core's info then arrive on the loop thread, and the first sync's
// reply leads to the first publish. Returns false only when the core cannot be made.
bool TPipeWireBackend::TImpl::Connect() {
    pw_properties* props = pw_properties_new(PW_KEY_APP_NAME, "Wavory", PW_KEY_APP_ICON_NAME, "wavory", nullptr);
    Core = pw_context_connect(Context, props, 0);
    if (!Core) return false;
    pw_core_add_listener(Core, &CoreListener, &kCoreEvents, this);
    Registry = pw_core_get_registry(Core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(Registry, &RegistryListener, &kRegistryEvents, this);
    Synced = false;
    RequestSync();
    return true;
}

// Undoes Connect in reverse (streams, metadata, registry, core), removing each listener before its
// proxy goes, then empties the maps so a new connection starts from nothing.
void TPipeWireBackend::TImpl::Teardown() {
    DestroyStreams();
    if (Metadata) {
        spa_hook_remove(&MetadataListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(Metadata));
        Metadata = nullptr;
    }
    if (Registry) {
        spa_hook_remove(&RegistryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(Registry));
        Registry = nullptr;
    }
    if (Core) {
        spa_hook_remove(&CoreListener);
        pw_core_disconnect(Core);
        Core = nullptr;
    }
    Nodes.clear();
    Ports.clear();
    Links.clear();
    // A sync still pending on the old core would never be answered; clearing the flag lets the
    // next connection send one.
    SyncPending = false;
    ServerRate = 0;
}

// Builds a stream at the current Rate, sets its target, stores it for the real-time side and
// connects it.
pw_stream* TPipeWireBackend::TImpl::NewStream(bool playback) {
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, playback ? "Playback" : "Capture", PW_KEY_MEDIA_ROLE,
        "Music", PW_KEY_APP_NAME, "Wavory", PW_KEY_APP_ICON_NAME, "wavory", PW_KEY_NODE_NAME,
        playback ? "Wavory" : "Wavory input", PW_KEY_NODE_DESCRIPTION, playback ? "Wavory" : "Wavory input",
        PW_KEY_MEDIA_NAME, playback ? "Wavory" : "Wavory input", nullptr);
    // Requests latency as frames over rate, e.g. 256 frames at 48000 gives "256/48000".
    if (Config.LatencyFrames)
        pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%u/%u", Config.LatencyFrames, Rate.load());
    if (playback) {
        if (!Config.Output.empty()) pw_properties_set(props, PW_KEY_TARGET_OBJECT, Config.Output.c_str());
    } else {
        // A monitor: the sink's output, not a source.
        const std::string target = TargetNode(false);
        // Traced: Input "speakers.monitor" gives target "speakers", which differs, so the sink's
        // monitor is captured; Input "mic" gives target "mic", which matches, so the source itself
        // is captured.
        if (Config.Input == kDefaultMonitor || (!target.empty() && target != Config.Input))
            pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
        if (!target.empty()) pw_properties_set(props, PW_KEY_TARGET_OBJECT, target.c_str());
    }
    pw_stream* stream = pw_stream_new(Core, playback ? "Wavory" : "Wavory input", props);
    if (!stream) return nullptr;
    (playback ? PlaybackRT : CaptureRT).store(stream);
    pw_stream_add_listener(stream, playback ? &PlaybackListener : &CaptureListener,
                           playback ? &kPlaybackEvents : &kCaptureEvents, this);

    // Room for the single EnumFormat pod built below.
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = Rate.load();
    info.channels = kChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    // A stream made while not running starts inactive and takes no cycles until Start activates
    // it; one made while running, as after a reconnect, plays at once.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS |
                                                    (Running ? 0 : PW_STREAM_FLAG_INACTIVE));
    pw_stream_connect(stream, playback ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1);
    return stream;
}

// Marks playback as connecting, clears the last error, sizes the ring, asks for an adapter reset
// and copies Running into Processing before the streams exist.
void TPipeWireBackend::TImpl::CreateStreams() {
    PlaybackState = PW_STREAM_STATE_CONNECTING;
    StreamError.clear();
    InputRing.Prepare(kChannels, 4 * kMaxCycleFrames);
    ResetAdapter.store(true);
    Processing.store(Running);
    // The capture first: the playback's cycles look for it.
    if (Config.WithInput) Capture = NewStream(false);
    Playback = NewStream(true);
}

// Processing drops first so a cycle still in flight outputs silence; the real-time pointers are
// cleared only after both streams are gone.
void TPipeWireBackend::TImpl::DestroyStreams() {
    Processing.store(false);
    for (auto [stream, listener] : {std::pair{&Playback, &PlaybackListener}, std::pair{&Capture, &CaptureListener}}) {
        if (!*stream) continue;
        spa_hook_remove(listener);
        // Returns once the stream's cycles have ended.
        pw_stream_destroy(*stream);
        *stream = nullptr;
    }
    PlaybackRT.store(nullptr);
    CaptureRT.store(nullptr);
    PlaybackState = PW_STREAM_STATE_UNCONNECTED;
}

// While a sync is outstanding, a request only sets Dirty and OnCoreDone sends the follow-up, so
// three globals arriving together cost two syncs and one publish. With no core, Dirty stays set.
void TPipeWireBackend::TImpl::RequestSync() {
    Dirty = true;
    if (SyncPending || !Core) return;
    SyncPending = true;
    Dirty = false;
    SyncSeq = pw_core_sync(Core, PW_ID_CORE, SyncSeq);
}

void TPipeWireBackend::TImpl::Publish() {
    const std::uint32_t own[] = {Playback ? pw_stream_get_node_id(Playback) : SPA_ID_INVALID,
                                 Capture ? pw_stream_get_node_id(Capture) : SPA_ID_INVALID};
    std::vector<TAudioEndpoint> list;
    for (const auto& [id, node] : Nodes) {
        // The backend's own stream nodes are left out, and so are nameless nodes.
        if (id == own[0] || id == own[1] || node.Name.empty()) continue;
        const std::string& c = node.MediaClass;
        // A sink lists its input ports, a duplex node its output ports as well, and each gets an
        // extra ".monitor" entry when it has monitor ports.
        if (c == "Audio/Sink" || c == "Audio/Duplex") {
            if (node.InPorts > 0)
                list.push_back({node.Name, node.Description, {}, c == "Audio/Duplex" ? node.OutPorts : 0, node.InPorts,
                                node.Name == DefaultSink, false});
            if (node.MonitorPorts > 0)
                list.push_back({node.Name + ".monitor", "Monitor of " + node.Description, {}, node.MonitorPorts, 0,
                                false, false});
        } else if (c.rfind("Audio/Source", 0) == 0) {
            // A virtual source's outputs are marked as monitors: they are its outputs all the same.
            if (const int outputs = node.OutPorts + node.MonitorPorts; outputs > 0)
                list.push_back({node.Name, node.Description, {}, outputs, 0, node.Name == DefaultSource, false});
        } else if (c == "Stream/Output/Audio") {
            // Application playback streams are listed by their output ports and are the only
            // entries with the last flag set.
            if (node.OutPorts > 0) list.push_back({node.Name, node.Description, {}, node.OutPorts, 0, false, true});
        }
    }
    // A chosen device that has come back: the session manager moved the stream to
    // the default while it was gone and leaves it there, so the streams are made anew.
    bool returned = false;
    for (auto [target, present] : {std::pair{TargetNode(true), &OutputTargetPresent},
                                   std::pair{TargetNode(false), &InputTargetPresent}}) {
        // A target is present when it is named and some node in the graph has that name.
        const bool now = !target.empty() && std::any_of(Nodes.begin(), Nodes.end(), [&](const auto& n) {
            return n.second.Name == target;
        });
        // Only a change from absent to present while open and connected counts; an unnamed target
        // is never present.
        returned = returned || (now && !*present && Opened && !Lost);
        *present = now;
    }
    // The second argument is false on a connection's first publish unless endpoints were already
    // known.
    Self.SetEndpoints(std::move(list), Synced || Self.EndpointsKnown());
    Self.SetEndpointsKnown(true);
    // Rebuilding here, on the loop thread, lets the new streams target the device that came back.
    if (returned) {
        DestroyStreams();
        CreateStreams();
    }
}

// Output gives Config.Output unchanged. For input, no input or kDefaultMonitor gives "", and a
// ".monitor" suffix is stripped, e.g. "speakers.monitor" gives "speakers"; a bare ".monitor" is
// kept, as it is not longer than the suffix.
std::string TPipeWireBackend::TImpl::TargetNode(bool output) const {
    if (output) return Config.Output;
    if (!Config.WithInput || Config.Input == kDefaultMonitor) return {};
    const std::string suffix = ".monitor";
    const std::string& input = Config.Input;
    if (input.size() > suffix.size() && input.compare(input.size() - suffix.size(), suffix.size(), suffix) == 0)
        return input.substr(0, input.size() - suffix.size());
    return input;
}

// Called on the loop thread when the core reports EPIPE.
void TPipeWireBackend::TImpl::ServerGone() {
    if (Lost) {
        // A new connection that died at once: the next tick makes another.
        Reconnecting = false;
        return;
    }
    Lost = true;
    // The real-time side falls silent at once, before any stream is torn down.
    Processing.store(false);
    Self.SetServerUp(false);
    Self.Report(TBackendEventKind::ServerLost);
    // Not here: the core that reports the error is torn down from the timer.
    ArmRetry(true);
    pw_thread_loop_signal(Loop, false);
}

// EPIPE means the connection to the server broke; any other core error is only recorded, with the
// server's message or else the errno text.
void TPipeWireBackend::TImpl::CoreError(int res, const char* message) {
    if (res == -EPIPE)
        ServerGone();
    else
        Self.SetLastError(std::string("PipeWire: ") + (message ? message : spa_strerror(res)));
}

void TPipeWireBackend::TImpl::Retry() {
    // A new connection counts once the server has answered on it (a server that is
    // still ending can take one and drop it); one that stays silent is made again.
    if (Core && Reconnecting && ++SilentRetries < 10) return;
    // Also reached with no core at all, after Connect failed or ServerGone cleared Reconnecting;
    // Teardown then drops whatever is left.
    Teardown();
    // Stays false when Connect fails, so the next tick tries again straight away.
    Reconnecting = Connect();
    SilentRetries = 0;
}

// Called from OnCoreDone after the new connection's first completed sync.
void TPipeWireBackend::TImpl::Reconnected() {
    Reconnecting = false;
    Lost = false;
    ArmRetry(false);
    // The streams are rebuilt from the kept Config; Running is unchanged, so a running backend
    // plays again without another Start.
    if (Opened) CreateStreams();
    Self.SetServerUp(true);
    Self.Report(TBackendEventKind::ServerBack);
}

void TPipeWireBackend::TImpl::ArmRetry(bool on) {
    // When armed, the first tick comes after 1 ms and then every RetryMs; zero values disarm the
    // timer.
    timespec value = on ? Ms(1) : timespec{0, 0};
    timespec interval = on ? Ms(RetryMs) : timespec{0, 0};
    pw_loop_update_timer(pw_thread_loop_get_loop(Loop), RetryTimer, &value, &interval, false);
}

// Follows the links from (output) or to (input) the stream's node and joins the other ends' node
// names with commas. A name already contained in the result is skipped, so a device linked on both
// channels appears once; with no stream the result is empty.
std::string TPipeWireBackend::TImpl::LinkedNames(pw_stream* stream, bool output) const {
    if (!stream) return {};
    const std::uint32_t self = pw_stream_get_node_id(stream);
    std::string names;
    for (const auto& [id, link] : Links) {
        if ((output ? link.OutputNode : link.InputNode) != self) continue;
        const auto n = Nodes.find(output ? link.InputNode : link.OutputNode);
        if (n == Nodes.end() || names.find(n->second.Name) != std::string::npos) continue;
        names += (names.empty() ? "" : ",") + n->second.Name;
    }
    return names;
}

template <class TDone>
bool TPipeWireBackend::TImpl::WaitFor(TDone done, int ms) {
    // The lock is held by the caller and released while waiting, so the loop thread can run the
    // callbacks that signal.
    timespec until{};
    pw_thread_loop_get_time(Loop, &until, static_cast<std::int64_t>(ms) * SPA_NSEC_PER_MSEC);
    while (!done())
        if (pw_thread_loop_timed_wait_full(Loop, &until) != 0) return done();
    return true;
}

// Runs on the data thread for each playback cycle.
void TPipeWireBackend::TImpl::ProcessPlayback() {
    pw_stream* const playback = PlaybackRT.load();
    TRealtimeCycle cycle(&Self.Stats(), Rate.load(std::memory_order_relaxed));
    pw_buffer* b = playback ? pw_stream_dequeue_buffer(playback) : nullptr;
    if (!b) return;
    spa_data& d = b->buffer->datas[0];
    auto* out = static_cast<float*>(d.data);
    if (out) {
        // The server's buffers hold at most its quantum limit; the scratch is as large.
        std::uint32_t frames = std::min<std::uint32_t>(d.maxsize / kStride, kMaxCycleFrames);
        if (b->requested) frames = std::min<std::uint32_t>(frames, static_cast<std::uint32_t>(b->requested));
        cycle.SetFrames(frames);
        const float* in = nullptr;
        // With a capture stream the processor gets the ring's frames; without one it gets null
        // input.
        if (CaptureRT.load()) {
            // Keep at most a block beyond this cycle waiting, so the input lags no further.
            const std::uint32_t got = InputRing.Read(InputScratch.data(), frames, frames + TBlockAdapter::kBlock);
            // A short read still hands the scratch to the processor; the counter records how often
            // it happened.
            if (got < frames) Self.Stats().InputShortfalls.fetch_add(1, std::memory_order_relaxed);
            in = InputScratch.data();
        }
        // Marks the span in which the adapter and processor are used, for WaitForCycleEnd.
        InCycle.store(true);
        // The exchange makes the reset happen once per Start or stream creation, and on this
        // thread.
        if (ResetAdapter.exchange(false)) Adapter.Reset();
        TAudioStreamProcessor* processor = Processing.load() ? Processor.load() : nullptr;
        auto& blocks = Self.Stats().Blocks;
        // Each call is one fixed adapter block; with no processor it is filled with silence.
        Adapter.Run(in, out, static_cast<int>(frames), [processor, &blocks](const float* i, float* o) {
            if (processor) {
                processor->ProcessAudio(i, o);
                blocks.fetch_add(1, std::memory_order_relaxed);
            } else {
                std::fill(o, o + TBlockAdapter::kBlock * kChannels, 0.0f);
            }
        });
        InCycle.store(false);
        // Tells the server what was written: frames × 8 bytes from the buffer's start.
        d.chunk->offset = 0;
        d.chunk->stride = kStride;
        d.chunk->size = frames * kStride;
    }
    // Queued even when the buffer had no memory, so the stream gets it back.
    pw_stream_queue_buffer(playback, b);
}

// Copies what the capture buffer holds into the ring for the next playback cycle; its
// TRealtimeCycle gets no stats object.
void TPipeWireBackend::TImpl::ProcessCapture() {
    pw_stream* const capture = CaptureRT.load();
    TRealtimeCycle cycle(nullptr, Rate.load(std::memory_order_relaxed));
    pw_buffer* b = capture ? pw_stream_dequeue_buffer(capture) : nullptr;
    if (!b) return;
    const spa_data& d = b->buffer->datas[0];
    if (d.data && d.chunk) {
        // Offset and size are kept within maxsize, e.g. offset 100 with maxsize 64 gives offset 64
        // and size 0; the division below drops a partial trailing frame.
        const std::uint32_t offset = std::min(d.chunk->offset, d.maxsize);
        const std::uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
        InputRing.Write(reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(d.data) + offset), size / kStride);
    }
    pw_stream_queue_buffer(capture, b);
}

TPipeWireBackend::TPipeWireBackend() : FImpl(std::make_unique<TImpl>(*this)) {}

TPipeWireBackend::~TPipeWireBackend() {
    TImpl& m = *FImpl;
    // Nothing was started if WatchEndpoints never ran.
    if (!m.Loop) return;
    pw_thread_loop_lock(m.Loop);
    m.Opened = false;
    m.Teardown();
    pw_thread_loop_unlock(m.Loop);
    // pw_thread_loop_stop is called without the lock; once the thread has stopped, the timer,
    // context and loop can be freed.
    pw_thread_loop_stop(m.Loop);
    pw_loop_destroy_source(pw_thread_loop_get_loop(m.Loop), m.RetryTimer);
    pw_context_destroy(m.Context);
    pw_thread_loop_destroy(m.Loop);
}

// The loop, context and retry timer are made on the first call only. Each call then connects if
// there is no core and no loss in progress, because while lost the timer does the reconnecting.
void TPipeWireBackend::WatchEndpoints() {
    TImpl& m = *FImpl;
    if (!m.Loop) {
        InitPipeWire();
        m.Loop = pw_thread_loop_new("wavory-pipewire", nullptr);
        // The real-time configuration: the data thread that runs the pass gets a real-time priority.
        m.Context = pw_context_new(pw_thread_loop_get_loop(m.Loop),
                                   pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
        m.RetryTimer = pw_loop_add_timer(pw_thread_loop_get_loop(m.Loop), OnRetry, &m);
        pw_thread_loop_start(m.Loop);
    }
    pw_thread_loop_lock(m.Loop);
    if (!m.Core && !m.Lost) {
        if (m.Connect()) {
            SetServerUp(true);
        } else {
            SetLastError("No PipeWire server answers.");
        }
    }
    pw_thread_loop_unlock(m.Loop);
}

// Returns 0; -EINVAL with no context; -ECONNREFUSED with no server; -EPIPE when the server is
// lost; -EIO when the stream errs or does not settle in time.
int TPipeWireBackend::Open(const TBackendConfig& config, TAudioStreamProcessor* processor) {
    TImpl& m = *FImpl;
    WatchEndpoints();
    if (!m.Context) return -EINVAL;
    pw_thread_loop_lock(m.Loop);
    if (!m.Core || m.Lost) {
        SetLastError(m.Lost ? "The PipeWire server went away." : "No PipeWire server answers.");
        const int e = m.Lost ? -EPIPE : -ECONNREFUSED;
        pw_thread_loop_unlock(m.Loop);
        return e;
    }
    // The server's rate comes with its first answer; the registry is not waited for.
    m.WaitFor([&m] { return m.ServerRate != 0 || m.Synced || !m.Core; }, kOpenTimeoutMs);
    if (m.Opened) {
        m.DestroyStreams();
        m.Opened = false;
    }
    // No playback cycle may be in the adapter while it is re-prepared below.
    WaitForCycleEnd();
    m.Config = config;
    m.Running = false;
    // The config's rate, else the server's, else 48000; e.g. a config of 0 with a server at 44100
    // gives 44100.
    m.Rate = config.SampleRate ? config.SampleRate : m.ServerRate ? m.ServerRate : 48000;
    m.Processor.store(processor);
    m.Adapter.Prepare(kChannels, kChannels, kMaxCycleFrames);
    // Scratch for the largest cycle; the playback callback reads input into it.
    m.InputScratch.assign(static_cast<std::size_t>(kMaxCycleFrames) * kChannels, 0.0f);
    Format().PA_SampleRate = m.Rate.load();
    Format().PA_NumInputChannels = kChannels;
    Format().PA_NumOutputChannels = kChannels;
    Stats().Reset();
    SetOpenRate(m.Rate.load());
    m.CreateStreams();
    // Paused counts as ready, since new streams start inactive until Start.
    const bool ready = m.WaitFor(
        [&m] {
            return m.Lost || m.PlaybackState == PW_STREAM_STATE_PAUSED || m.PlaybackState == PW_STREAM_STATE_STREAMING ||
                   m.PlaybackState == PW_STREAM_STATE_ERROR;
        },
        kOpenTimeoutMs);
    int result = 0;
    if (m.Lost) {
        SetLastError("The PipeWire server went away.");
        result = -EPIPE;
    } else if (!ready || m.PlaybackState == PW_STREAM_STATE_ERROR || !m.Playback) {
        SetLastError(m.StreamError.empty() ? "The PipeWire stream did not open." : "PipeWire: " + m.StreamError);
        m.DestroyStreams();
        result = -EIO;
    } else {
        m.Opened = true;
        SetLastError({});
    }
    pw_thread_loop_unlock(m.Loop);
    return result;
}

// Needs a successful Open, and a second call changes nothing. Processing stays off while the
// server is lost; Reconnected's CreateStreams turns it on.
int TPipeWireBackend::Start() {
    TImpl& m = *FImpl;
    if (!m.Loop) return -EINVAL;
    pw_thread_loop_lock(m.Loop);
    int result = 0;
    if (!m.Opened) {
        result = -EINVAL;
    } else if (!m.Running) {
        m.Running = true;
        m.ResetAdapter.store(true);
        m.Processing.store(!m.Lost);
        for (pw_stream* s : {m.Playback, m.Capture})
            if (s) pw_stream_set_active(s, true);
    }
    pw_thread_loop_unlock(m.Loop);
    return result;
}

// Always returns 0. The cycle wait comes after the unlock, so any playback cycle in flight has
// left the adapter when Stop returns.
int TPipeWireBackend::Stop() {
    TImpl& m = *FImpl;
    if (!m.Loop) return 0;
    pw_thread_loop_lock(m.Loop);
    m.Running = false;
    m.Processing.store(false);
    for (pw_stream* s : {m.Playback, m.Capture})
        if (s) pw_stream_set_active(s, false);
    pw_thread_loop_unlock(m.Loop);
    WaitForCycleEnd();
    return 0;
}

// The processor is cleared only once no cycle is in the adapter.
void TPipeWireBackend::Close() {
    TImpl& m = *FImpl;
    if (!m.Loop) return;
    pw_thread_loop_lock(m.Loop);
    m.Running = false;
    m.Opened = false;
    m.DestroyStreams();
    pw_thread_loop_unlock(m.Loop);
    WaitForCycleEnd();
    m.Processor.store(nullptr);
}

// Polls every 200 µs and returns at once when no cycle is running.
void TPipeWireBackend::WaitForCycleEnd() const {
    while (FImpl->InCycle.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Read under the loop lock because the loop thread also reads Opened.
bool TPipeWireBackend::IsOpen() const {
    TImpl& m = *FImpl;
    if (!m.Loop) return false;
    pw_thread_loop_lock(m.Loop);
    const bool open = m.Opened;
    pw_thread_loop_unlock(m.Loop);
    return open;
}

bool TPipeWireBackend::IsRunning() const {
    TImpl& m = *FImpl;
    if (!m.Loop) return false;
    pw_thread_loop_lock(m.Loop);
    const bool running = m.Running;
    pw_thread_loop_unlock(m.Loop);
    return running;
}

// The maps belong to the loop thread, so they are read under its lock.
std::string TPipeWireBackend::LinkedOutput() const {
    TImpl& m = *FImpl;
    if (!m.Loop) return {};
    pw_thread_loop_lock(m.Loop);
    std::string names = m.LinkedNames(m.Playback, true);
    pw_thread_loop_unlock(m.Loop);
    return names;
}

std::string TPipeWireBackend::LinkedInput() const {
    TImpl& m = *FImpl;
    if (!m.Loop) return {};
    pw_thread_loop_lock(m.Loop);
    std::string names = m.LinkedNames(m.Capture, false);
    pw_thread_loop_unlock(m.Loop);
    return names;
}

// Tells only whether the socket accepts a connection; no protocol is spoken. With neither variable
// set it tries $XDG_RUNTIME_DIR/pipewire-0, and an absolute PIPEWIRE_REMOTE is used unchanged.
bool TPipeWireBackend::ServerAnswers() {
    // What libpipewire connects to: $PIPEWIRE_REMOTE (default pipewire-0) in
    // $PIPEWIRE_RUNTIME_DIR, else $XDG_RUNTIME_DIR.
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    std::string path = remote && *remote ? remote : "pipewire-0";
    if (path[0] != '/') {
        const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
        if (!dir || !*dir) dir = std::getenv("XDG_RUNTIME_DIR");
        if (!dir || !*dir) return false;
        path = std::string(dir) + "/" + path;
    }
    sockaddr_un address{};
    // The path and its terminating zero must fit in sun_path, or the answer is false.
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // The socket is closed at once, with nothing sent.
    close(fd);
    return answers;
}
