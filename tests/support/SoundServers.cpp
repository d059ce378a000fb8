/*
 * Helpers for tests that run against a PipeWire session. They read the session's environment,
 * query pw-dump for nodes and their ports, record a sink's monitor ports through PipeWire's JACK
 * layer, stop and restart the session server, and measure the captured audio. PipeWireNodes
 * supplies the node description that CapturePipeWireSink needs to name the ports. The captured
 * channels can then be checked with LongestSilentGap and SineResidual. TChildProcess runs helper
 * programs that end with the test.
 */
#include "support/SoundServers.h"

#include "support/TestAudio.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

using namespace std::chrono_literals;

bool InPipeWireSession() { return std::getenv("WAVORY_PIPEWIRE_SESSION") != nullptr; }

double PipeWireSessionRate() {
    const char* rate = std::getenv("WAVORY_PIPEWIRE_RATE");
    // Unset yields 0.0, and so does a value that atof cannot parse.
    return rate ? std::atof(rate) : 0.0;
}

// Returns the command's standard output only, and its exit status is ignored. If popen fails, the
// result is empty.
std::string CommandOutput(const std::string& command) {
    std::string text;
    // A server that stops answering must not hold the test until its time runs out.
    if (FILE* pipe = popen(("timeout 20 " + command).c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

std::vector<std::vector<double>> CapturePipeWireSink(const std::string& sink, double seconds) {
    // PipeWire's JACK names a node's ports after its description.
    const auto nodes = PipeWireNodes(sink);
    // Only the first node with the given name is recorded; if there is no such node, the result is
    // empty.
    if (nodes.empty() || !nodes[0].Props.count("node.description")) return {};
    // A random suffix keeps concurrent runs from sharing one directory.
    const auto dir = std::filesystem::temp_directory_path() / ("wavory-pwcapture-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    const auto file = (dir / "capture.wav").string();
    char duration[32];
    // Three decimals, so 1.5 seconds becomes "1.500".
    std::snprintf(duration, sizeof duration, "%.3f", seconds);
    // The port pattern is a regular expression, found anywhere in a name: anchored.
    const std::string cmd = std::string("pw-jack jack_capture -d ") + duration + " -f wav -b 32 -p '^" +
                            nodes[0].Props.at("node.description") + ":monitor_.*' '" + file + "' >/dev/null 2>&1";
    std::vector<std::vector<double>> result;
    // Any nonzero status, including a failed capture, leaves the result empty.
    if (std::system(cmd.c_str()) == 0) result = ReadSoundFile(file);
    // The directory is removed whether or not the capture succeeded.
    std::filesystem::remove_all(dir);
    return result;
}

std::vector<TPwNode> PipeWireNodes(const std::string& name) {
    const QJsonArray objects = QJsonDocument::fromJson(QByteArray::fromStdString(CommandOutput("pw-dump 2>/dev/null"))).array();
    std::vector<TPwNode> nodes;
    for (const auto& value : objects) {
        const QJsonObject o = value.toObject();
        const QJsonObject props = o["info"].toObject()["props"].toObject();
        if (o["type"].toString() != "PipeWire:Interface:Node" || props["node.name"].toString().toStdString() != name)
            continue;
        TPwNode node;
        node.Id = o["id"].toInt();
        for (auto p = props.begin(); p != props.end(); ++p)
            node.Props[p.key().toStdString()] = p.value().isString() ? p.value().toString().toStdString()
                                                                      : QString::number(p.value().toDouble()).toStdString();
        nodes.push_back(node);
    }
    for (const auto& value : objects) {
        const QJsonObject o = value.toObject();
        const QJsonObject props = o["info"].toObject()["props"].toObject();
        if (o["type"].toString() != "PipeWire:Interface:Port") continue;
        for (auto& node : nodes) {
            if (props["node.id"].toInt() != node.Id) continue;
            const std::string channel = props["audio.channel"].toString().toStdString();
            (props["port.direction"].toString() == "out" ? node.OutputChannels : node.InputChannels).push_back(channel);
        }
    }
    return nodes;
}

namespace {

// Returns false without signalling when either variable is unset. Otherwise it signals the process
// and polls the state file every 20 ms, for up to 15 s, until its first word matches.
bool SignalSession(int signal, const std::string& state) {
    const char* session = std::getenv("WAVORY_PIPEWIRE_SESSION");
    const char* pid = std::getenv("WAVORY_PIPEWIRE_SESSION_PID");
    if (!session || !pid) return false;
    const std::string file = std::string(session) + "/server-state";
    kill(static_cast<pid_t>(std::atoi(pid)), signal);
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(file);
        std::string word;
        if (in >> word && word == state) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

}  // namespace

bool StopPipeWire() { return SignalSession(SIGUSR1, "stopped"); }
bool StartPipeWire() { return SignalSession(SIGUSR2, "started"); }

// A sample counts as silent only when every channel is within the threshold, and every channel
// must hold at least channels[0].size() samples. Silence before the first sound and after the last
// is trimmed. With [0,0,1,0,0,0,1,0] and a threshold of 0.5, first is 2, last is 7, and the result
// is 3. All-silent input gives 0.
std::size_t LongestSilentGap(const std::vector<std::vector<double>>& channels, double threshold) {
    if (channels.empty()) return 0;
    const std::size_t n = channels[0].size();
    const auto silent = [&](std::size_t i) {
        for (const auto& c : channels)
            if (std::fabs(c[i]) > threshold) return false;
        return true;
    };
    std::size_t first = 0, last = n;
    while (first < n && silent(first)) ++first;
    while (last > first && silent(last - 1)) --last;
    std::size_t longest = 0, run = 0;
    for (std::size_t i = first; i < last; ++i) {
        run = silent(i) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Fits a*cos + b*sin at the known frequency, so any phase fits, and returns the largest absolute
// deviation. Leading silence is dropped, then head samples, and the last tail samples are ignored.
// At 1000 Hz and 48000 Hz, w is about 0.1309 rad per sample. Input that is too short returns 1e9.
double SineResidual(const std::vector<double>& x, double frequency, double rate, std::size_t head, std::size_t tail) {
    std::vector<double> y = AfterLeadingSilence(x);
    if (y.size() <= head + tail) return 1e9;
    y.erase(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(head));
    const std::size_t n = y.size() - tail;
    const double w = 2.0 * M_PI * frequency / rate;
    // Least squares on cos and sin (nearly orthogonal over many periods).
    double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double c = std::cos(w * static_cast<double>(i)), s = std::sin(w * static_cast<double>(i));
        cc += c * c;
        ss += s * s;
        cs += c * s;
        yc += y[i] * c;
        ys += y[i] * s;
    }
    // Cramer's rule solves the 2x2 normal equations for a and b.
    const double det = cc * ss - cs * cs;
    const double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
    double worst = 0;
    for (std::size_t i = 0; i < n; ++i)
        worst = std::max(worst, std::fabs(y[i] - a * std::cos(w * static_cast<double>(i)) -
                                          b * std::sin(w * static_cast<double>(i))));
    return worst;
}

TChildProcess::TChildProcess(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers refer to argv's strings, and the child sees them in its copy of memory.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    FPid = fork();
    if (FPid == 0) {
        // Ends with the test even when the test is killed outright.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have exited before prctl took effect, in which case the death signal
        // would never come.
        if (getppid() != parent) _exit(127);
        execvp(args[0], args.data());
        // Reached only when execvp fails.
        _exit(127);
    }
}

TChildProcess::~TChildProcess() { Stop(); }

// Sends SIGTERM and polls 300 times at 10 ms, about 3 s, then sends SIGKILL and waits. Returns the
// waitpid status, or -1 when there is no child. Because FPid then becomes -1, a second call and
// the destructor do nothing.
int TChildProcess::Stop() {
    if (FPid <= 0) return -1;
    kill(FPid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300; ++i) {
        const pid_t r = waitpid(FPid, &status, WNOHANG);
        if (r == FPid) {
            FPid = -1;
            return status;
        }
        std::this_thread::sleep_for(10ms);
    }
    kill(FPid, SIGKILL);
    waitpid(FPid, &status, 0);
    FPid = -1;
    return status;
}
