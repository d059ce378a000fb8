#include "device/PortaudioIOobject.h"
#include "platform/Log.h"
#include "support/RealtimeGuard.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>
#include <thread>

using namespace std::chrono_literals;

namespace {

void WaitForCallbacks(const TBasicPortAudioIO& io, std::uint64_t n) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (io.CallbackCount < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
}

}  // namespace

TEST(PrivateJackServer, StreamOpensAt44100WithoutMessagesAndRunsInRealTime) {
    TMessageRecorder recorder;
    TPortaudioIO io(PortaudioCallback);
    EXPECT_TRUE(recorder.Messages.empty()) << recorder.Messages.front();
    ASSERT_TRUE(io.PA_IsRunning());
    EXPECT_EQ(io.PA_SampleRate, 44100u);
    EXPECT_GE(io.PA_NumOutputChannels, 2);
    const auto start = std::chrono::steady_clock::now();
    WaitForCallbacks(io, 40);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(io.CallbackCount, 40u);
    EXPECT_GT(seconds, 0.3);  // 40 blocks of 11.6 ms: paced, not free-running
    EXPECT_EQ(io.PA_stop_and_close_Stream(), 0);
    EXPECT_EQ(io.Stream(), nullptr);
    EXPECT_EQ(io.PA_stop_and_close_Stream(), 0);  // a second close is harmless
    EXPECT_EQ(io.PA_open_and_start_Stream(), 0);  // and the stream reopens
    EXPECT_TRUE(io.PA_IsRunning());
}

TEST(PrivateJackServer, HostAndDeviceListsNameTheJackDevices) {
    TMessageRecorder recorder;
    TPortaudioIO io(PortaudioCallback);
    io.PA_stop_and_close_Stream();
    int jack = -1;
    for (int h = 0; h < io.PA_HostAPIcount(); ++h)
        if (io.GetHostAPIName(h) == "JACK Audio Connection Kit") jack = h;
    ASSERT_GE(jack, 0);
    EXPECT_NE(io.GetHostAPIlist().find("JACK Audio Connection Kit"), std::string::npos);
    TDeviceList hosts, inputs, outputs;
    io.FillDeviceLists(hosts, inputs, outputs, jack);
    EXPECT_EQ(hosts.ItemIndex, jack);
    ASSERT_EQ(outputs.Items.size(), 1u);
    const int system = io.HostAPIDeviceToDeviceIndex(jack, 0);
    EXPECT_EQ(outputs.Items[0], std::to_string(system) + " = system");
    EXPECT_EQ(io.PA_HostAPI, jack);
    EXPECT_EQ(io.PA_OutputDevice, system);
    EXPECT_EQ(io.PA_InputDevice, system);
    EXPECT_EQ(io.PA_open_and_start_Stream(), 0);
    EXPECT_EQ(io.HostAPIName(), "JACK Audio Connection Kit");
    // An output-only stream: no stale input channel count.
    io.PA_stop_and_close_Stream();
    io.PA_InputDevice = -1;
    EXPECT_EQ(io.PA_open_and_start_Stream(), 0);
    EXPECT_EQ(io.PA_NumInputChannels, 0);
    WaitForCallbacks(io, io.CallbackCount + 5);
}

TEST(PrivateJackServer, CallbackAllocatesNothingAndTakesNoLock) {
    if (!RealtimeGuardActive()) GTEST_SKIP() << "sanitizer build";
    TMessageRecorder recorder;
    TPortaudioIO io(PortaudioCallback);
    WaitForCallbacks(io, 5);
    EXPECT_LT(io.StreamTime, 5);  // the clock counts from the stream's start
    io.PA_stop_and_close_Stream();
    io.StreamTimeBase = 0.0;
    // Call the callback exactly as PortAudio does, on this thread, inside the guard.
    std::vector<float> in(2 * 512, 0.5f), out(2 * 512);
    PaStreamCallbackTimeInfo time{};
    time.currentTime = 12.5;
    ResetRealtimeViolations();
    {
        TRealtimeGuard guard;
        for (int i = 0; i < 20; ++i) PortaudioCallback(in.data(), out.data(), 512, &time, 0, &io);
        PortaudioCallback(nullptr, out.data(), 512, &time, paOutputUnderflow, &io);
    }
    EXPECT_EQ(RealtimeAllocations(), 0u);
    EXPECT_EQ(RealtimeLocks(), 0u);
    EXPECT_EQ(RealtimeStaticInits(), 0u);
    EXPECT_EQ(io.StreamTime, 12);  // ties to even
    for (float v : out) ASSERT_EQ(v, 0.0f);  // no input: silence passes through
}

// Counts the blocks it is given, and says whether it heard a wake-up.
class TCountingProcessor : public TAudioStreamProcessor, public TMessageWindow {
public:
    std::atomic<int> Blocks{0};
    int Wakes = 0;
    void ProcessAudio(const float*, float* output) override {
        Blocks.fetch_add(1);
        std::fill(output, output + 2 * 512, 0.25f);
    }
    void HandleMessage(std::uint32_t msg, std::intptr_t, std::intptr_t) override { Wakes += msg == UM_STREAMAWAKE; }
};

namespace {

// The two ways to the server: JACK itself, whose ports others may connect to, and
// ALSA's JACK plugin device.
const struct TRoute {
    const char* host;
    const char* device;
    bool jack;
} kRoutes[] = {{"JACK Audio Connection Kit", "system", true}, {"ALSA", "jack", false}};

// Closes the stream the object opened on the default devices and chooses the route's.
void ChooseRoute(TPortaudioIO& io, const TRoute& route) {
    io.PA_stop_and_close_Stream();
    std::vector<std::string> fallbacks;
    io.SelectDevicesByName(route.host, route.device, route.device, fallbacks);
    ASSERT_TRUE(fallbacks.empty()) << fallbacks.front();
}

}  // namespace

TEST(PrivateJackServer, ARestingStreamCallsNothingAndWakesOnTheSameDevices) {
    // A rest stops the stream; a release after a longer rest closes it, except on JACK
    // itself (others may hold its ports). It wakes from either.
    for (const auto& c : kRoutes) {
        SCOPED_TRACE(c.host);
        const bool keptOpen = c.jack;
        TMessageRecorder recorder;
        TPortaudioIO io(PortaudioCallback);
        ASSERT_NO_FATAL_FAILURE(ChooseRoute(io, c));
        TCountingProcessor processor;
        io.Processor = &processor;
        io.WakeNotifyHandle = processor.Handle();
        ASSERT_EQ(io.PA_open_and_start_Stream(), 0);
        const int rate = static_cast<int>(io.PA_SampleRate.load());
        while (processor.Blocks < 5) std::this_thread::sleep_for(5ms);

        for (const bool release : {false, true}) {
            SCOPED_TRACE(release ? "released" : "stopped");
            EXPECT_EQ(io.PA_RestStream(), 0);
            EXPECT_TRUE(io.PA_IsResting());
            EXPECT_TRUE(io.PA_IsRunning());
            EXPECT_NE(io.Stream(), nullptr);
            EXPECT_EQ(io.CpuLoad.load(), 0.0);
            const int rested = processor.Blocks;
            if (release) {
                EXPECT_EQ(io.PA_ReleaseRestingStream(), 0);
                EXPECT_EQ(io.Stream() != nullptr, keptOpen);
            }
            std::this_thread::sleep_for(200ms);  // 17 blocks' time
            EXPECT_EQ(processor.Blocks, rested);
            EXPECT_FALSE(io.StreamWentAway());  // a rest is no lost device
            EXPECT_EQ(io.PA_RestStream(), 0);  // resting twice is harmless

            EXPECT_EQ(io.PA_WakeStream(), 0);
            EXPECT_FALSE(io.PA_IsResting());
            EXPECT_EQ(io.PA_SampleRate.load(), static_cast<std::uint32_t>(rate));
            while (processor.Blocks < rested + 5) std::this_thread::sleep_for(5ms);
            EXPECT_FALSE(io.StreamWentAway());
            EXPECT_EQ(io.PA_WakeStream(), 0);  // waking a running stream changes nothing
            EXPECT_EQ(io.PA_ReleaseRestingStream(), 0);  // nor does releasing it
            EXPECT_NE(io.Stream(), nullptr);
        }
        EXPECT_GE(DispatchPostedMessages(), 2);
        EXPECT_EQ(processor.Wakes, 2);

        // A resting stream closes like a running one.
        EXPECT_EQ(io.PA_RestStream(), 0);
        EXPECT_EQ(io.PA_ReleaseRestingStream(), 0);
        EXPECT_EQ(io.PA_stop_and_close_Stream(), 0);
        EXPECT_FALSE(io.PA_IsResting());
        EXPECT_EQ(io.Stream(), nullptr);
        io.Processor = nullptr;
        EXPECT_TRUE(recorder.Messages.empty()) << recorder.Messages.front();
    }
}

TEST(PrivateJackServer, TheInputDeviceOpensOnlyWhileWanted) {
    // On ALSA the input half of the stream follows the wish: it opens at once when
    // wanted, and closes only at a rest, so that nothing heard is cut. On JACK itself
    // the input is always open: its ports stay put.
    // What PortAudio says of the stream: an input has a latency (JACK's dummy driver
    // reports none, so there the wish alone is checked).
    const auto inputLatency = [](const TBasicPortAudioIO& io) {
        const PaStreamInfo* info = io.Stream() ? Pa_GetStreamInfo(io.Stream()) : nullptr;
        return info ? info->inputLatency : -1.0;
    };
    for (const auto& c : kRoutes) {
        SCOPED_TRACE(c.host);
        const bool alwaysOpen = c.jack;
        TMessageRecorder recorder;
        TPortaudioIO io(PortaudioCallback, false);
        ASSERT_NO_FATAL_FAILURE(ChooseRoute(io, c));
        TCountingProcessor processor;
        io.Processor = &processor;
        ASSERT_EQ(io.PA_open_and_start_Stream(), 0);
        // The input's channels stand whether it is open or not.
        EXPECT_EQ(io.PA_NumInputChannels, 2);
        EXPECT_EQ(io.StreamInputName(), c.device);
        EXPECT_EQ(io.PA_InputOpen(), alwaysOpen);
        if (!alwaysOpen) {
            EXPECT_EQ(inputLatency(io), 0.0);
        }
        while (processor.Blocks < 5) std::this_thread::sleep_for(5ms);

        EXPECT_EQ(io.PA_SetInputWanted(true), 0);
        EXPECT_TRUE(io.PA_InputOpen());
        if (!alwaysOpen) {
            EXPECT_GT(inputLatency(io), 0.0);
        }
        const int opened = processor.Blocks;
        while (processor.Blocks < opened + 5) std::this_thread::sleep_for(5ms);
        EXPECT_FALSE(io.StreamWentAway());

        EXPECT_EQ(io.PA_SetInputWanted(false), 0);
        EXPECT_TRUE(io.PA_InputOpen());  // not while the stream runs
        EXPECT_EQ(io.PA_RestStream(), 0);
        EXPECT_EQ(io.PA_ReleaseRestingStream(), 0);
        EXPECT_EQ(io.PA_WakeStream(), 0);
        EXPECT_EQ(io.PA_InputOpen(), alwaysOpen);
        if (!alwaysOpen) {
            EXPECT_EQ(inputLatency(io), 0.0);
        }
        const int woken = processor.Blocks;
        while (processor.Blocks < woken + 5) std::this_thread::sleep_for(5ms);
        EXPECT_FALSE(io.StreamWentAway());

        EXPECT_EQ(io.PA_stop_and_close_Stream(), 0);
        EXPECT_FALSE(io.PA_InputOpen());
        io.Processor = nullptr;
        EXPECT_TRUE(recorder.Messages.empty()) << recorder.Messages.front();
    }
}

// The fallback works: nothing to trouble the user with, a line in the log.
TEST(PrivateJackServer, Rate48kStreamFallsBackWithALogLineAndNoMessage) {
    TMessageRecorder recorder;
    ClearLogHistory();
    TPortaudioIO io(PortaudioCallback);
    EXPECT_TRUE(recorder.Messages.empty()) << recorder.Messages.front();
    const auto log = LogHistory();
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& l) {
                               return l.find("cannot be opened at 44100 Hz (") != std::string::npos &&
                                      l.find("the stream runs at 48000 Hz.") != std::string::npos;
                           }),
              log.end());
    EXPECT_TRUE(io.PA_IsRunning());
    EXPECT_EQ(io.PA_SampleRate, 48000u);
}

// A processor that takes as long as it is told.
class TSlowProcessor : public TAudioStreamProcessor {
public:
    std::chrono::milliseconds Delay{0};
    void ProcessAudio(const float*, float* output) override {
        std::this_thread::sleep_for(Delay);
        std::fill(output, output + 2 * 512, 0.0f);
    }
};

TEST(PrivateJackServer, CallbackTimingTellsOverrunsFromLateStarts) {
    TMessageRecorder recorder;
    TPortaudioIO io(PortaudioCallback);
    WaitForCallbacks(io, 40);
    // The pass-through on the real stream: fast, never an overrun.
    EXPECT_GT(io.LongestCallbackNs, 0);
    EXPECT_LT(io.LongestCallbackNs, 11'609'977);  // one block of 512 frames at 44100 Hz
    EXPECT_EQ(io.CallbackOverrunCount, 0u);
    EXPECT_GT(io.LongestCallbackGapNs, 0);
    io.PA_stop_and_close_Stream();

    // Called by hand: a callback slower than its block is an overrun; a callback that
    // begins two blocks after the previous one is late, though quick itself.
    TSlowProcessor slow;
    io.Processor = &slow;
    std::vector<float> in(2 * 512), out(2 * 512);
    const std::uint64_t late0 = io.LateCallbackCount;
    io.LastCallbackStartNs = 0;
    slow.Delay = 20ms;
    PortaudioCallback(in.data(), out.data(), 512, nullptr, 0, &io);
    EXPECT_EQ(io.CallbackOverrunCount, 1u);
    EXPECT_GE(io.LongestCallbackNs, 20'000'000);
    slow.Delay = 0ms;
    PortaudioCallback(in.data(), out.data(), 512, nullptr, 0, &io);  // began 20 ms (1.7 blocks) after
    EXPECT_EQ(io.LateCallbackCount, late0 + 1);
    EXPECT_GE(io.LongestCallbackGapNs, 20'000'000);
    EXPECT_EQ(io.CallbackOverrunCount, 1u);
    io.Processor = nullptr;
}
