/*
 * Runs TPipeWireBackend against a live PipeWire session that already has the sinks "testsink" and
 * "testsink2" and the source "testsource". The fixture fails a test at once if there is no
 * session, and Play opens the backend, starts it, and waits until its tone is flowing into a sink.
 * The tests check the backend's node properties and the captured sound, stop and restart, endpoint
 * listing, following the desktop's default output, re-linking to a sink that is unplugged and
 * plugged back in, recovery from a server restart, taking input from other nodes, and that
 * real-time cycles neither allocate nor lock.
 */
#include "device/pipewire/PipeWireBackend.h"
#include "device/BackendTestSupport.h"
#include "support/SoundServers.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace std::chrono_literals;

namespace {

class PipeWireBackendTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InPipeWireSession()); }

    // Opens and starts the backend with a tone, and waits until the tone reaches `sink`.
    void Play(TPipeWireBackend& backend, TAudioStreamProcessor& processor, const TBackendConfig& config = {},
              const std::string& sink = "testsink") {
        // The order matters: Open with the processor, then Start, then wait for the link to the
        // expected sink, then wait for more than 20 blocks. Because this helper uses ASSERT,
        // callers wrap it in ASSERT_NO_FATAL_FAILURE so that a failure here also ends the test.
        ASSERT_EQ(backend.Open(config, &processor), 0) << backend.LastError();
        ASSERT_EQ(backend.Start(), 0);
        ASSERT_TRUE(WaitUntil([&] { return backend.LinkedOutput() == sink; }, 3s)) << backend.LinkedOutput();
        ASSERT_TRUE(WaitUntil([&] { return backend.Stats().Blocks > 20; }, 3s));
    }
};

}  // namespace

TEST_F(PipeWireBackendTest, AStereoMusicNodeNamedWavoryPlaysItsToneUnchanged) {
    // The two frequencies are read back later as tone.Left and tone.Right, and the amplitude 0.5
    // is what the capture is expected to measure.
    TToneProcessor tone(PipeWireSessionRate(), 1000, 1500, 0.5);
    TPipeWireBackend backend;
    ASSERT_NO_FATAL_FAILURE(Play(backend, tone));
    // The stream runs at the session's rate and in stereo, so the tone reaches the sink without
    // rate conversion.
    EXPECT_EQ(backend.Format().PA_SampleRate, static_cast<std::uint32_t>(PipeWireSessionRate()));
    EXPECT_EQ(backend.Format().PA_NumOutputChannels, 2);

    // Exactly one node may carry this name, so the lookup below cannot pick up a leftover node.
    const auto nodes = PipeWireNodes("Wavory");
    ASSERT_EQ(nodes.size(), 1u);
    const auto& props = nodes[0].Props;
    EXPECT_EQ(props.at("media.role"), "Music");
    EXPECT_EQ(props.at("media.class"), "Stream/Output/Audio");
    EXPECT_EQ(props.at("application.name"), "Wavory");
    EXPECT_EQ(props.at("application.icon-name"), "wavory");
    EXPECT_EQ(nodes[0].OutputChannels, (std::vector<std::string>{"FL", "FR"}));

    // Whatever the server's block size, the blocks of 512 reach the sink without a
    // lost or repeated sample: the capture is the pure tone.
    const auto captured = CapturePipeWireSink("testsink", 1.5);
    ASSERT_EQ(captured.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const double frequency = c == 0 ? tone.Left : tone.Right;
        // AfterLeadingSilence drops the silence captured before the tone arrived, which would
        // otherwise pull the median down.
        EXPECT_NEAR(MedianToneAmplitude(AfterLeadingSilence(captured[c]), frequency, PipeWireSessionRate()), 0.5, 0.01);
        EXPECT_LT(SineResidual(captured[c], frequency, PipeWireSessionRate(), static_cast<std::size_t>(PipeWireSessionRate() / 4), 4096), 1e-4);
    }

    // Stopped, the pass runs no more; started again, it does.
    ASSERT_EQ(backend.Stop(), 0);
    // The block count is taken right after Stop. It must not change during the 200 ms sleep.
    const auto stopped = tone.Blocks.load();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(tone.Blocks.load(), stopped);
    EXPECT_EQ(backend.Start(), 0);
    EXPECT_TRUE(WaitUntil([&] { return tone.Blocks > stopped + 10; }, 2s));
    backend.Close();
    EXPECT_FALSE(backend.IsOpen());
    // Close has to remove the node from the graph, not just stop it. The check allows up to 2 s
    // for that.
    EXPECT_TRUE(WaitUntil([] { return PipeWireNodes("Wavory").empty(); }, 2s));
}

TEST_F(PipeWireBackendTest, TheEndpointsAreTheGraphsSinksSourcesMonitorsAndPrograms) {
    TPipeWireBackend backend;
    // EndpointsKnown only turns true after WatchEndpoints has been called, so the list is read
    // only after that wait.
    backend.WatchEndpoints();
    ASSERT_TRUE(WaitUntil([&] { return backend.EndpointsKnown(); }, 2s));
    const auto list = backend.Endpoints();
    const TAudioEndpoint* sink = FindEndpoint(list, "testsink");
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->Description, "Test Sink");
    EXPECT_EQ(sink->OutputChannels, 2);
    EXPECT_TRUE(sink->Default);
    ASSERT_NE(FindEndpoint(list, "testsink2"), nullptr);
    EXPECT_FALSE(FindEndpoint(list, "testsink2")->Default);
    // A sink's monitor shows up as an input-only endpoint with the sink's two channels.
    const TAudioEndpoint* monitor = FindEndpoint(list, "testsink.monitor");
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->InputChannels, 2);
    EXPECT_EQ(monitor->OutputChannels, 0);
    const TAudioEndpoint* source = FindEndpoint(list, "testsource");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->InputChannels, 2);
}

TEST_F(PipeWireBackendTest, TheDefaultOutputIsFollowedWhenTheDesktopSwitchesIt) {
    TToneProcessor tone(PipeWireSessionRate(), 1000, 1500, 0.5);
    TPipeWireBackend backend;
    TEventLog events(backend);
    ASSERT_NO_FATAL_FAILURE(Play(backend, tone));
    const auto second = PipeWireNodes("testsink2");
    ASSERT_EQ(second.size(), 1u);
    // wpctl takes the node id, not the name, so testsink2's id is looked up first.
    ASSERT_EQ(std::system(("wpctl set-default " + std::to_string(second[0].Id)).c_str()), 0);
    EXPECT_TRUE(events.WaitFor(TBackendEventKind::DefaultChanged, 3s, "testsink2"));
    EXPECT_TRUE(WaitUntil([&] { return backend.LinkedOutput() == "testsink2"; }, 3s)) << backend.LinkedOutput();
    std::this_thread::sleep_for(300ms);  // the graph moves over to the other sink's clock
    const auto captured = CapturePipeWireSink("testsink2", 1.0);
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_NEAR(MedianToneAmplitude(AfterLeadingSilence(captured[0]), tone.Left, PipeWireSessionRate()), 0.5, 0.01);
    EXPECT_LT(LongestSilentGap(captured), 3u);  // the two tones cross zero together every millisecond

    const auto first = PipeWireNodes("testsink");
    ASSERT_EQ(first.size(), 1u);
    // Making testsink the default again restores the state that the default-output checks in the
    // other tests depend on.
    ASSERT_EQ(std::system(("wpctl set-default " + std::to_string(first[0].Id)).c_str()), 0);
    EXPECT_TRUE(WaitUntil([&] { return backend.LinkedOutput() == "testsink"; }, 3s)) << backend.LinkedOutput();
}

namespace {

// A sink made while the test runs, as when a USB interface is plugged in.
int PlugSink(const std::string& name) {
    // object.linger keeps the node alive after pw-cli exits, so the sink stays until it is
    // destroyed by id.
    const std::string cmd = "pw-cli create-node adapter '{ factory.name = support.null-audio-sink node.name = " + name +
                            " media.class = Audio/Sink audio.position = [ FL FR ] object.linger = true }' >/dev/null";
    // Returns -1 if the command fails or if no node with this name appears within 3 s. The
    // WaitUntil result is ignored because id stays -1 in that case.
    if (std::system(cmd.c_str()) != 0) return -1;
    int id = -1;
    WaitUntil([&] {
        const auto nodes = PipeWireNodes(name);
        if (!nodes.empty()) id = nodes[0].Id;
        return id >= 0;
    }, 3s);
    return id;
}

}  // namespace

TEST_F(PipeWireBackendTest, AChosenDeviceThatGoesAndComesBackIsPlayedToAgain) {
    int usb = PlugSink("usbsink");
    ASSERT_GE(usb, 0);
    TToneProcessor tone(PipeWireSessionRate(), 1000, 1500, 0.5);
    TPipeWireBackend backend;
    TEventLog events(backend);
    TBackendConfig config;
    // Here the output is chosen by name rather than left to the default, which is what makes the
    // backend go back to it later.
    config.Output = "usbsink";
    ASSERT_NO_FATAL_FAILURE(Play(backend, tone, config, "usbsink"));

    // Destroying the node by id acts as unplugging the device.
    ASSERT_EQ(std::system(("pw-cli destroy " + std::to_string(usb) + " >/dev/null").c_str()), 0);
    EXPECT_TRUE(events.WaitFor(TBackendEventKind::DeviceRemoved, 3s, "usbsink"));
    EXPECT_TRUE(WaitUntil([&] { return backend.LinkedOutput() != "usbsink"; }, 3s));
    // The sink's monitor goes away with it and must be reported exactly once.
    EXPECT_EQ(events.Count(TBackendEventKind::DeviceRemoved, "usbsink.monitor"), 1);

    // The re-created sink gets a new id. The backend has to find it again by name, with no call
    // from the test.
    usb = PlugSink("usbsink");
    ASSERT_GE(usb, 0);
    EXPECT_TRUE(events.WaitFor(TBackendEventKind::DeviceAdded, 3s, "usbsink"));
    EXPECT_TRUE(WaitUntil([&] { return backend.LinkedOutput() == "usbsink"; }, 3s)) << backend.LinkedOutput();
    const auto blocks = tone.Blocks.load();
    EXPECT_TRUE(WaitUntil([&] { return tone.Blocks > blocks + 20; }, 2s));
    backend.Close();
    // Cleanup; the command's result is not checked.
    std::system(("pw-cli destroy " + std::to_string(usb) + " >/dev/null").c_str());
}

TEST_F(PipeWireBackendTest, AfterAServerRestartTheSoundIsBackWithinTwoSecondsWithoutAnAction) {
    TToneProcessor tone(PipeWireSessionRate(), 1000, 1500, 0.5);
    TPipeWireBackend backend;
    TEventLog events(backend);
    ASSERT_NO_FATAL_FAILURE(Play(backend, tone));

    ASSERT_TRUE(StopPipeWire());
    EXPECT_TRUE(events.WaitFor(TBackendEventKind::ServerLost, 2s));
    EXPECT_FALSE(backend.ServerUp());
    // Losing the server does not stop the stream: the backend still counts as running while
    // ServerUp is false.
    EXPECT_TRUE(backend.IsRunning());  // the stream is kept as it was
    std::this_thread::sleep_for(500ms);  // the backend keeps asking, and says nothing more

    ASSERT_TRUE(StartPipeWire());
    // The clock starts when the server restarts. Within 2 s of that, the backend must report
    // ServerBack, re-link to testsink, and run five more blocks.
    const auto back = std::chrono::steady_clock::now();
    EXPECT_TRUE(events.WaitFor(TBackendEventKind::ServerBack, 2s));
    EXPECT_TRUE(WaitUntil([&] { return backend.LinkedOutput() == "testsink"; }, 2s)) << backend.LinkedOutput();
    const auto blocks = tone.Blocks.load();
    EXPECT_TRUE(WaitUntil([&] { return tone.Blocks > blocks + 5; }, 2s));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
    EXPECT_LT(seconds, 2.0);
    RecordProperty("SoundBackSeconds", std::to_string(seconds));

    const auto captured = CapturePipeWireSink("testsink", 1.0);
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_NEAR(MedianToneAmplitude(AfterLeadingSilence(captured[0]), tone.Left, PipeWireSessionRate()), 0.5, 0.01);
    // One ServerLost and one ServerBack are expected, even though the backend kept retrying while
    // the server was down.
    EXPECT_EQ(events.Count(TBackendEventKind::ServerLost), 1);
    EXPECT_EQ(events.Count(TBackendEventKind::ServerBack), 1);
    EXPECT_TRUE(backend.ServerUp());
}

TEST_F(PipeWireBackendTest, TheInputTakesWhatAnotherProgramPlays) {
    // A tone player of the test's own.
    const auto file = std::filesystem::temp_directory_path() / "wavory-pw-tone.wav";
    const int rate = static_cast<int>(PipeWireSessionRate());
    // This is 30 seconds of interleaved stereo, with the same 997 Hz sine at amplitude 0.25
    // written to both channels of each frame.
    std::vector<double> samples(2 * 30 * rate);
    for (std::size_t f = 0; f < samples.size() / 2; ++f)
        samples[2 * f] = samples[2 * f + 1] = 0.25 * std::sin(2 * M_PI * 997.0 * static_cast<double>(f) / rate);
    ASSERT_TRUE(WriteSoundFile(file.string(), rate, 2, 0x010006, samples));

    // Each case gives the input to choose, the sink the player plays to, and the input name the
    // backend is expected to link.
    const struct {
        std::string input, playerSink, linked;
    } cases[] = {
        {"testsink2.monitor", "testsink2", "testsink2"},     // a sink's monitor
        {"wavory-test-player", "testsink2", "wavory-test-player"},  // the program's own node
        {kDefaultMonitor, "testsink", "testsink"},           // what the default output plays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // The node.name property gives the player a fixed name, used both as an input choice and
        // in the wait below.
        TChildProcess player({"pw-play", "--target", c.playerSink, "-P", "{ node.name = wavory-test-player }", file.string()});
        ASSERT_TRUE(WaitUntil([] { return !PipeWireNodes("wavory-test-player").empty(); }, 3s));
        // With zero frequencies and zero amplitude this processor adds no tone of its own; the
        // test reads back only the input it records.
        TToneProcessor recorder(PipeWireSessionRate(), 0, 0, 0.0, 10 * rate);
        TPipeWireBackend backend;
        TBackendConfig config;
        config.WithInput = true;
        config.Input = c.input;
        ASSERT_NO_FATAL_FAILURE(Play(backend, recorder, config));
        EXPECT_TRUE(WaitUntil([&] { return backend.LinkedInput() == c.linked; }, 3s)) << backend.LinkedInput();
        // Frames recorded before this point are skipped, so the amplitude is measured over more
        // than one second (rate frames) of linked input only.
        const std::size_t from = recorder.InputFrames();
        ASSERT_TRUE(WaitUntil([&] { return recorder.InputFrames() > from + rate; }, 3s));
        EXPECT_NEAR(MedianToneAmplitude(recorder.Input(from), 997.0, PipeWireSessionRate()), 0.25, 0.01);
        backend.Close();
    }
    std::filesystem::remove(file);
}

TEST_F(PipeWireBackendTest, TheRealTimeCyclesAllocateNothingAndTakeNoLock) {
    if (!RealtimeGuardActive()) GTEST_SKIP() << "sanitizer build";
    TToneProcessor tone(PipeWireSessionRate(), 1000, 1500, 0.5, 48000);
    TPipeWireBackend backend;
    TBackendConfig config;
    config.WithInput = true;
    // Taking input from the testsink monitor means the guarded cycles carry both an input and an
    // output.
    config.Input = "testsink.monitor";
    ASSERT_NO_FATAL_FAILURE(Play(backend, tone, config));
    {
        // Allocations and locks are counted only while this guard is in scope, across at least 50
        // more blocks. The counts are checked after it closes.
        TGuardedCycles guarded;
        const auto blocks = tone.Blocks.load();
        ASSERT_TRUE(WaitUntil([&] { return tone.Blocks > blocks + 50; }, 3s));
    }
    EXPECT_EQ(RealtimeAllocations(), 0u);
    EXPECT_EQ(RealtimeLocks(), 0u);
}
