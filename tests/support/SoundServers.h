// Helpers for tests on the private sound servers of a test session
// (tests/pipewire-session.sh, tests/jack-session.sh): what a sink plays, the
// graph as the server's own tools show it, and taking the server away and back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// True inside tests/pipewire-session.sh.
bool InPipeWireSession();
// The rate the session's server runs at.
double PipeWireSessionRate();

// Records what the PipeWire sink `sink` (a node name) plays for `seconds`, at the
// server's rate, channel by channel; empty on failure. The recorder is a
// real-time client (jack_capture through PipeWire's JACK, which writes to disk on
// a thread of its own): pw-record, which writes from its stream's callback, loses
// blocks on a busy machine.
std::vector<std::vector<double>> CapturePipeWireSink(const std::string& sink, double seconds);

// A node of the PipeWire graph as pw-dump shows it: its id, properties, and the
// channels of its ports by direction ("FL", "FR", ...).
struct TPwNode {
    int Id = -1;
    std::map<std::string, std::string> Props;
    std::vector<std::string> OutputChannels, InputChannels;
};
// The nodes whose node.name is `name`, in the graph now.
std::vector<TPwNode> PipeWireNodes(const std::string& name);

// Stops the session's PipeWire server and WirePlumber (as a crash would), or
// starts them again; returns when done (false on a timeout).
bool StopPipeWire();
bool StartPipeWire();

// Runs a command (one program, its redirections allowed) for at most 20 s and returns
// what it wrote to standard output.
std::string CommandOutput(const std::string& command);

// The longest run of silence (every channel within `threshold`) between the first
// and the last sound of a capture, in frames: a gap in what was played.
std::size_t LongestSilentGap(const std::vector<std::vector<double>>& channels, double threshold = 1e-3);

// The largest difference, from `head` frames after the leading silence to `tail`
// frames before the end, between a channel and the best-fitting sine of
// `frequency`: 0 for a captured sine that lost and repeated nothing. (A capture's
// own first cycles can be torn: `head` leaves them out.)
double SineResidual(const std::vector<double>& x, double frequency, double rate, std::size_t head = 0,
                    std::size_t tail = 0);

// A process started in the background and ended (TERM, then KILL) with this object.
class TChildProcess {
public:
    explicit TChildProcess(const std::vector<std::string>& argv);
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;
    int Pid() const { return FPid; }
    // Ends it now; returns its exit status (-1 when it could not be had).
    int Stop();

private:
    int FPid = -1;
};
