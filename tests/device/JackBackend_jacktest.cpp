/*
 * Tests the JACK backend against a live test server whose rate, process id and name come from the
 * session's environment. Play opens and starts a backend, then waits until the server's thread is
 * calling the processor. GraphConnections reads the server's own view of our ports through
 * jack_lsp, so the test can compare what the backend reports with what the server holds. The cases
 * cover port naming and connections, stored connection strings, endpoint discovery and its events,
 * and input taken from another client. They also cover recovery after the server is killed and
 * started again, a close that gives up on a stopped server, and real-time cycles checked by the
 * guard.
 */
#include "device/jack/JackBackend.h"
#include "device/BackendTestSupport.h"
#include "support/SoundServers.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <memory>
#include <sstream>

using namespace std::chrono_literals;

namespace {

// The server's rate is used both to make the tone and to analyse what is captured.
double SessionRate() { return std::atof(std::getenv("WAVORY_JACK_RATE")); }

// Opens and starts the backend with a tone; waits until the pass runs.
void Play(TJackBackend& backend, TAudioStreamProcessor& processor, const TBackendConfig& config = {}) {
    ASSERT_EQ(backend.Open(config, &processor), 0) << backend.LastError();
    ASSERT_EQ(backend.Start(), 0);
    // More than 20 blocks means the server is really calling the pass before the test looks at
    // ports or sound; 3 s bounds a server that never runs us.
    ASSERT_TRUE(WaitUntil([&] { return backend.Stats().Blocks > 20; }, 3s));
}

// The connections of our client as jack_lsp shows them: "port -> other" lines.
std::string GraphConnections(const std::string& client) {
    std::string text, port;
    // jack_lsp -c prints each port at column 0 with its connections indented below it; stderr is
    // dropped, so a missing server yields empty text.
    std::istringstream lines(CommandOutput("jack_lsp -c 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        if (line[0] != ' ') {
            port = line;
        } else if (port.rfind(client + ":", 0) == 0) {
            // Only our client's ports are kept, with the "client:" prefix cut and the indent
            // trimmed: port "wavory:out_1" with line "   system:playback_1" gives "out_1 ->
            // system:playback_1".
            text += port.substr(client.size() + 1) + " -> " + line.substr(line.find_first_not_of(' ')) + "\n";
        }
    }
    return text;
}

}  // namespace

// The client is the one the program's start opened to ask whether the server answers:
// had the backend opened a second, the server would have named it "wavory-01".
TEST(JackBackend, AClientNamedWavoryWithFourPortsConnectedToTheSystemPlaysItsTone) {
    ASSERT_TRUE(TJackBackend::ServerAnswersKeepingClient());
    TToneProcessor tone(SessionRate(), 1000, 1500, 0.5);
    TJackBackend backend;
    TBackendConfig config;
    config.WithInput = true;
    ASSERT_NO_FATAL_FAILURE(Play(backend, tone, config));
    EXPECT_EQ(backend.ClientName(), "wavory");
    EXPECT_EQ(backend.Format().PA_SampleRate, static_cast<std::uint32_t>(SessionRate()));
    const std::string ports = CommandOutput("jack_lsp 2>/dev/null");
    for (const char* p : {"wavory:out_1", "wavory:out_2", "wavory:in_1", "wavory:in_2"})
        EXPECT_NE(ports.find(p), std::string::npos) << p;
    // With input on and no stored connections, each out and in port is paired by number with
    // system playback and capture, outputs listed first.
    EXPECT_EQ(GraphConnections("wavory"),
              "out_1 -> system:playback_1\nout_2 -> system:playback_2\n"
              "in_1 -> system:capture_1\nin_2 -> system:capture_2\n");
    // Connections() gives the same pairs as tab-separated lines, the form that
    // TBackendConfig::Connections takes back on the next open.
    EXPECT_EQ(backend.Connections(),
              "out_1\tsystem:playback_1\nout_2\tsystem:playback_2\nin_1\tsystem:capture_1\nin_2\tsystem:capture_2\n");
    EXPECT_EQ(backend.LinkedOutput(), "system");

    const auto captured = CaptureJackOutput(1.5);
    ASSERT_EQ(captured.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const double frequency = c == 0 ? tone.Left : tone.Right;
        // AfterLeadingSilence drops the silence before the tone reaches the capture, so the median
        // measures the tone alone.
        EXPECT_NEAR(MedianToneAmplitude(AfterLeadingSilence(captured[c]), frequency, SessionRate()), 0.5, 0.01);
        EXPECT_LT(SineResidual(captured[c], frequency, SessionRate(), 2048, 2048), 1e-3);  // 16 bits of capture
    }
    ASSERT_EQ(backend.Stop(), 0);
    // After Stop the block count must not move for 200 ms, showing that the server no longer calls
    // the pass.
    const auto stopped = tone.Blocks.load();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(tone.Blocks.load(), stopped);
    // Stopped, the ports stay with their connections and play silence.
    EXPECT_NE(GraphConnections("wavory"), "");
    backend.Close();
    EXPECT_EQ(CommandOutput("jack_lsp 2>/dev/null").find("wavory:out_1"), std::string::npos);
}

TEST(JackBackend, ConnectionsAreMadeAsChosenAndRemembered) {
    const struct {
        const char* name;
        bool autoConnect;
        std::string connections;
        std::string graph;
    } cases[] = {
        {"auto-connect off", false, "", ""},
        {"remembered, crossed over", true, "out_1\tsystem:playback_2\nout_2\tsystem:playback_1\n",
         "out_1 -> system:playback_2\nout_2 -> system:playback_1\n"},
        {"remembered, one gone", false, "out_1\tsystem:playback_1\nout_2\tnobody:here\n",
         "out_1 -> system:playback_1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TToneProcessor tone(SessionRate(), 1000, 1500, 0.5);
        TJackBackend backend;
        TBackendConfig config;
        config.AutoConnect = c.autoConnect;
        config.Connections = c.connections;
        ASSERT_NO_FATAL_FAILURE(Play(backend, tone, config));
        EXPECT_EQ(GraphConnections("wavory"), c.graph);
        // What the caller stores gives the same graph on the next open.
        const std::string stored = backend.Connections();
        backend.Close();
        config.Connections = stored;
        // Auto-connect is off for the reopen, so the graph can only come from the stored string,
        // and it is checked after Open alone, without Start.
        config.AutoConnect = false;
        ASSERT_EQ(backend.Open(config, &tone), 0);
        EXPECT_EQ(GraphConnections("wavory"), c.graph);
        backend.Close();
    }
}

TEST(JackBackend, TheEndpointsAreTheClientsAndFollowTheGraph) {
    TJackBackend backend;
    TEventLog events(backend);
    backend.WatchEndpoints();
    // Endpoints are watched without opening a stream and arrive later, so the test waits until the
    // list is known.
    ASSERT_TRUE(WaitUntil([&] { return backend.EndpointsKnown(); }, 2s));
    const auto list = backend.Endpoints();
    const TAudioEndpoint* system = FindEndpoint(list, "system");
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->InputChannels, 2);
    EXPECT_EQ(system->OutputChannels, 2);
    EXPECT_TRUE(system->Default);
    EXPECT_FALSE(HasEndpoint(list, "wavory"));  // not itself

    {
        TToneProcessor tone(SessionRate(), 1000, 1500, 0.5);
        // A second client under its own name shows up as a new endpoint; leaving this scope closes
        // it, which must give DeviceRemoved for that name.
        TJackBackend other("wavory-other");
        ASSERT_EQ(other.Open({}, &tone), 0);
        EXPECT_TRUE(events.WaitFor(TBackendEventKind::DeviceAdded, 2s, "wavory-other"));
        const auto now = backend.Endpoints();
        const TAudioEndpoint* e = FindEndpoint(now, "wavory-other");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->InputChannels, 2);  // its outputs can feed our input
        EXPECT_TRUE(e->Application);
    }
    EXPECT_TRUE(events.WaitFor(TBackendEventKind::DeviceRemoved, 2s, "wavory-other"));
}

TEST(JackBackend, TheInputTakesAnotherClientsPorts) {
    TToneProcessor tone(SessionRate(), 997, 1500, 0.25);
    TJackBackend other("wavory-other");
    TBackendConfig quiet;
    // Auto-connect is off for the other client, so its ports feed only what the cases connect.
    quiet.AutoConnect = false;
    ASSERT_NO_FATAL_FAILURE(Play(other, tone, quiet));
    const struct {
        std::string input, graph;
        double left;
    } cases[] = {
        {"wavory-other", "in_1 -> wavory-other:out_1\nin_2 -> wavory-other:out_2\n", 997},
        {"wavory-other:out_2", "in_1 -> wavory-other:out_2\nin_2 -> wavory-other:out_2\n", 1500},  // one port to both
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Zero amplitude plays silence while keeping up to 10 s of input, storage that is
        // allocated here rather than in the pass.
        TToneProcessor recorder(SessionRate(), 0, 0, 0.0, 10 * static_cast<std::size_t>(SessionRate()));
        TJackBackend backend;
        TBackendConfig config;
        config.WithInput = true;
        config.Input = c.input;
        ASSERT_NO_FATAL_FAILURE(Play(backend, recorder, config));
        const std::string graph = GraphConnections("wavory");
        // find, not equality, since the graph also holds our outputs' connections.
        EXPECT_NE(graph.find(c.graph), std::string::npos) << graph;
        // Frames kept before the connections were made are skipped, and the test waits for one
        // second of new input after them.
        const std::size_t from = recorder.InputFrames();
        ASSERT_TRUE(WaitUntil([&] { return recorder.InputFrames() > from + SessionRate(); }, 3s));
        EXPECT_NEAR(MedianToneAmplitude(recorder.Input(from), c.left, SessionRate()), 0.25, 0.01);
    }
}

TEST(JackBackend, AfterAServerRestartTheClientIsBackWithItsConnectionsWithoutAnAction) {
    TToneProcessor tone(SessionRate(), 1000, 1500, 0.5);
    TJackBackend backend;
    TEventLog events(backend);
    TBackendConfig config;
    config.Connections = "out_1\tsystem:playback_2\nout_2\tsystem:playback_1\n";
    ASSERT_NO_FATAL_FAILURE(Play(backend, tone, config));

    const pid_t server = static_cast<pid_t>(std::atoi(std::getenv("WAVORY_JACK_PID")));
    ASSERT_EQ(kill(server, SIGTERM), 0);
    // SIGTERM ends the server; the backend must report ServerLost, and the process must be gone
    // before ServerUp is checked.
    EXPECT_TRUE(events.WaitFor(TBackendEventKind::ServerLost, 5s));
    EXPECT_TRUE(WaitUntil([&] { return kill(server, 0) != 0; }, 10s));
    EXPECT_FALSE(backend.ServerUp());
    std::this_thread::sleep_for(500ms);  // it keeps asking, and says nothing more

    // The server comes back with another block size.
    const std::string name = std::getenv("JACK_DEFAULT_SERVER");
    // A new server starts under the same name and rate but with a block size of 256.
    TChildProcess jackd({"jackd", "-n", name, "--no-realtime", "-d", "dummy", "-r", std::getenv("WAVORY_JACK_RATE"),
                         "-p", "256", "-C", "2", "-P", "2"});
    // jack_wait is polled under a timeout until the new server says it is running.
    ASSERT_TRUE(WaitUntil([] { return std::system("timeout 5 jack_wait -c 2>/dev/null | grep -q running") == 0; }, 10s));
    const auto back = std::chrono::steady_clock::now();
    EXPECT_TRUE(events.WaitFor(TBackendEventKind::ServerBack, 2s));
    const auto blocks = tone.Blocks.load();
    EXPECT_TRUE(WaitUntil([&] { return tone.Blocks > blocks + 5; }, 2s));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
    // The time from the server running again to our pass running again must stay under 2 s, and it
    // is recorded as a test property.
    EXPECT_LT(seconds, 2.0);
    RecordProperty("SoundBackSeconds", std::to_string(seconds));
    EXPECT_EQ(GraphConnections("wavory"), "out_1 -> system:playback_2\nout_2 -> system:playback_1\n");
    // The backend takes up the new server's block size by itself.
    EXPECT_EQ(backend.Stats().CycleFrames, 256u);

    const auto captured = CaptureJackOutput(1.0);
    ASSERT_EQ(captured.size(), 2u);
    // Channel 1 carries the left tone because the stored connections cross the outputs.
    EXPECT_NEAR(MedianToneAmplitude(AfterLeadingSilence(captured[1]), tone.Left, SessionRate()), 0.5, 0.01);
    EXPECT_EQ(events.Count(TBackendEventKind::ServerLost), 1);
    EXPECT_EQ(events.Count(TBackendEventKind::ServerBack), 1);
    backend.Close();
}

TEST(JackBackend, AServerThatStopsAnsweringDoesNotHoldTheCloseForEver) {
    const pid_t server = static_cast<pid_t>(std::atoi(std::getenv("WAVORY_JACK_PID")));
    {
        TToneProcessor tone(SessionRate(), 1000, 1500, 0.5);
        auto backend = std::make_unique<TJackBackend>();
        ASSERT_NO_FATAL_FAILURE(Play(*backend, tone));
        backend->Close();
        // The server stops in the middle of things: libjack's close would wait for it.
        ASSERT_EQ(kill(server, SIGSTOP), 0);
        const auto from = std::chrono::steady_clock::now();
        // The backend is destroyed while the server is stopped; taking between 1 and 3 s shows
        // that it first waited for the server and then gave up.
        backend.reset();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        // The server is resumed before the timing is checked, so a failed check does not leave it
        // stopped for the next client.
        ASSERT_EQ(kill(server, SIGCONT), 0);
        EXPECT_LT(seconds, 3.0);
        EXPECT_GT(seconds, 1.0);  // it did wait for the server first
    }
    // The server goes on, and the next client plays.
    TToneProcessor tone(SessionRate(), 1000, 1500, 0.5);
    TJackBackend backend;
    ASSERT_NO_FATAL_FAILURE(Play(backend, tone));
    backend.Close();
}

TEST(JackBackend, TheRealTimeCyclesAllocateNothingAndTakeNoLock) {
    if (!RealtimeGuardActive()) GTEST_SKIP() << "sanitizer build";
    // The input capacity is allocated at construction, so keeping input during the guarded cycles
    // needs no allocation.
    TToneProcessor tone(SessionRate(), 1000, 1500, 0.5, 48000);
    TJackBackend backend;
    TBackendConfig config;
    config.WithInput = true;
    ASSERT_NO_FATAL_FAILURE(Play(backend, tone, config));
    {
        // The guard covers only the cycles run while this object lives; the counters are read
        // after it is gone.
        TGuardedCycles guarded;
        const auto blocks = tone.Blocks.load();
        ASSERT_TRUE(WaitUntil([&] { return tone.Blocks > blocks + 50; }, 3s));
    }
    EXPECT_EQ(RealtimeAllocations(), 0u);
    EXPECT_EQ(RealtimeLocks(), 0u);
}
