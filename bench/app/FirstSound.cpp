// Time to first sound: starts a command (a player given a file) and measures, as a
// JACK client listening to every other client's output ports, how long it takes
// until the first sample that is not silence arrives. Prints the milliseconds.
//
//   first_sound [--timeout SECONDS] [--keep] -- command [args...]
//
// The command is stopped (SIGTERM, then SIGKILL) once the sound has come, unless
// --keep is given (a second copy that hands its file over ends by itself).
// Exit status 0 with the time on stdout, 1 on a time-out, 2 on a usage or JACK error.
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

jack_client_t* client = nullptr;
jack_port_t* inputs[2] = {nullptr, nullptr};
std::atomic<bool> heard{false};
std::atomic<std::int64_t> heardAtNs{0};

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

int Process(jack_nframes_t frames, void*) {
    if (heard.load(std::memory_order_relaxed)) return 0;
    for (jack_port_t* port : inputs) {
        const auto* x = static_cast<const float*>(jack_port_get_buffer(port, frames));
        for (jack_nframes_t i = 0; i < frames; ++i) {
            if (std::fabs(x[i]) > 1e-3f) {
                // The cycle's samples reach us at its start: count back to the sample.
                const double rate = jack_get_sample_rate(client);
                const auto into = static_cast<std::int64_t>(1e9 * (frames - i) / rate);
                heardAtNs.store(NowNs() - into, std::memory_order_relaxed);
                heard.store(true, std::memory_order_release);
                return 0;
            }
        }
    }
    return 0;
}

// Connects every output port of other clients (not the server's capture ports) to ours.
void ConnectNewPorts(std::set<std::string>& connected) {
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    if (!ports) return;
    const std::string self = std::string(jack_get_client_name(client)) + ":";
    int index = 0;
    std::string lastClient;
    for (int i = 0; ports[i]; ++i) {
        const std::string name = ports[i];
        if (name.rfind("system:", 0) == 0 || name.rfind(self, 0) == 0 || connected.count(name)) continue;
        const std::string owner = name.substr(0, name.find(':'));
        if (owner != lastClient) index = 0, lastClient = owner;
        // A port just registered may not take connections yet: tried again next time.
        const int r = jack_connect(client, name.c_str(), jack_port_name(inputs[index++ % 2]));
        if (r == 0 || r == EEXIST) connected.insert(name);
    }
    jack_free(ports);
}

}  // namespace

int main(int argc, char** argv) {
    double timeout = 20;
    bool keep = false;
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            timeout = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        } else {
            break;
        }
    }
    if (i >= argc) {
        std::fprintf(stderr, "usage: first_sound [--timeout SECONDS] [--keep] -- command [args...]\n");
        return 2;
    }

    jack_status_t status{};
    client = jack_client_open("first_sound", JackNoStartServer, &status);
    if (!client) {
        std::fprintf(stderr, "first_sound: no JACK server (status 0x%x)\n", static_cast<unsigned>(status));
        return 2;
    }
    inputs[0] = jack_port_register(client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    inputs[1] = jack_port_register(client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, Process, nullptr);
    if (jack_activate(client) != 0) {
        std::fprintf(stderr, "first_sound: cannot activate the JACK client\n");
        return 2;
    }

    std::set<std::string> connected;
    ConnectNewPorts(connected);  // what plays already (a running copy) is listened to from the start
    const std::int64_t start = NowNs();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[i], argv + i);
        std::perror("first_sound: exec");
        _exit(127);
    }

    const auto deadline = Clock::now() + std::chrono::duration<double>(timeout);
    while (!heard.load(std::memory_order_acquire) && Clock::now() < deadline) {
        ConnectNewPorts(connected);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const bool ok = heard.load(std::memory_order_acquire);
    if (ok) std::printf("%.1f\n", (heardAtNs.load() - start) / 1e6);
    std::fflush(stdout);

    if (!keep) {
        kill(child, SIGTERM);
        for (int t = 0; t < 50 && waitpid(child, nullptr, WNOHANG) == 0; ++t)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(child, SIGKILL);
    }
    waitpid(child, nullptr, 0);
    jack_client_close(client);
    if (!ok) std::fprintf(stderr, "first_sound: no sound within %.0f s\n", timeout);
    return ok ? 0 : 1;
}
