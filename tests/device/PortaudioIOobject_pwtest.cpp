#include "device/PortaudioIOobject.h"
#include "device/portaudio/PortAudioBackend.h"
#include "platform/Log.h"
#include "device/BackendTestSupport.h"
#include "support/SoundServers.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;

// PipeWire's JACK runs at the server's rate alone: 44100 is refused, then 48000
// when the server runs at another rate, and the server's own rate is opened, said
// in the log only.
TEST(PortAudioOnPipeWireJack, TheJackHostFallsBackToTheServersRate) {
    TMessageRecorder recorder;
    TPortaudioIO io(PortaudioCallback, false);
    recorder.Messages.clear();
    ClearLogHistory();
    ASSERT_TRUE(ReopenOnJackHost(io));
    EXPECT_TRUE(io.PA_IsRunning());
    const auto rate = static_cast<std::uint32_t>(PipeWireSessionRate());
    EXPECT_EQ(io.PA_SampleRate, rate);
    EXPECT_TRUE(recorder.Messages.empty()) << recorder.Messages.front();
    const std::string said = rate == 48000 ? "the stream runs at 48000 Hz."
                                           : "the stream runs at its own " + std::to_string(rate) + " Hz.";
    const auto log = LogHistory();
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(said) != std::string::npos; }),
              1);
    TToneProcessor tone(rate, 1000, 1500, 0.5);
    io.Processor = &tone;
    EXPECT_TRUE(WaitUntil([&] { return tone.Blocks > 10; }, 2s));
    io.PA_stop_and_close_Stream();
    io.Processor = nullptr;
}

TEST(PortAudioOnPipeWire, TheDefaultDeviceOpensStereoWithABufferThatDoesNotRunDry) {
    TMessageRecorder recorder;
    TPortaudioIO io(PortaudioCallback, false);
    ASSERT_TRUE(io.PA_IsRunning());
    EXPECT_EQ(io.StreamHostAPIName(), "ALSA");
    EXPECT_EQ(io.StreamOutputName(), "default");
    EXPECT_EQ(io.PA_NumOutputChannels, 2);
    EXPECT_GE(Pa_GetStreamInfo(io.Stream())->outputLatency, 0.09);
    TToneProcessor tone(io.PA_SampleRate, 1000, 1500, 0.5);
    io.Processor = &tone;
    ASSERT_TRUE(WaitUntil([&] { return tone.Blocks > 10; }, 2s));
    // In the graph: the ALSA plugin's node, with two positioned channels.
    std::vector<std::string> channels;
    ASSERT_TRUE(WaitUntil([&] {
        const auto nodes = PipeWireNodes("ALSA Playback");
        if (!nodes.empty()) channels = nodes[0].OutputChannels;
        return !nodes.empty();
    }, 2s));
    EXPECT_EQ(channels, (std::vector<std::string>{"FL", "FR"}));
    const auto captured = CapturePipeWireSink("testsink", 3.0);
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_NEAR(MedianToneAmplitude(AfterLeadingSilence(captured[0]), 1000, PipeWireSessionRate()), 0.5, 0.02);
    EXPECT_LT(LongestSilentGap(captured), 3u);
    io.PA_stop_and_close_Stream();
    io.Processor = nullptr;
    EXPECT_TRUE(recorder.Messages.empty()) << recorder.Messages.front();
}

// Run alone: it catches what reaches the process's standard error.
TEST(PortAudioOnPipeWireLoss, AStreamLostWithTheServerIsReportedOnceWithoutAFloodAndTheCallerGoesOn) {
    // The sanitizer builds leave the library's output as it is (no filter process is forked
    // beside them), and the library's looping thread floods it there.
    if (!RealtimeGuardActive()) GTEST_SKIP() << "sanitizer build";
    const auto log = std::filesystem::temp_directory_path() / ("wavory-stderr-" + std::to_string(getpid()));
    const int saved = dup(2);
    const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, 2);
    close(file);

    TToneProcessor tone(44100, 1000, 1500, 0.5);
    TPortAudioBackend backend;
    TEventLog events(backend);
    ASSERT_EQ(backend.Open({}, &tone), 0) << backend.LastError();
    EXPECT_EQ(backend.Format().PA_SampleRate, 44100u);
    ASSERT_EQ(backend.Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return tone.Blocks > 10; }, 2s));

    ASSERT_TRUE(StopPipeWire());
    const auto lostAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(events.WaitFor(TBackendEventKind::StreamLost, 4s, "default"));
    const double found = std::chrono::duration<double>(std::chrono::steady_clock::now() - lostAt).count();
    RecordProperty("FoundAfterSeconds", std::to_string(found));
    EXPECT_FALSE(backend.IsRunning());
    // The caller is never held: the lost stream closes on a thread of its own.
    for (const auto& call : {std::function<void()>([&] { backend.Stop(); }), std::function<void()>([&] { backend.Close(); })}) {
        const auto start = std::chrono::steady_clock::now();
        call();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    }
    // The library's looping thread neither floods the output nor takes a core.
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(3s);
    getrusage(RUSAGE_SELF, &after);
    const auto cpu = [](const rusage& r) {
        return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
    };
    RecordProperty("CpuSecondsIn3s", std::to_string(cpu(after) - cpu(before)));
    EXPECT_LT(cpu(after) - cpu(before), 0.6);
    EXPECT_EQ(events.Count(TBackendEventKind::StreamLost), 1);

    ASSERT_TRUE(StartPipeWire());
    // Open again, it plays once more.
    ASSERT_EQ(backend.Open({}, &tone), 0) << backend.LastError();
    const auto blocks = tone.Blocks.load();
    ASSERT_EQ(backend.Start(), 0);
    EXPECT_TRUE(WaitUntil([&] { return tone.Blocks > blocks + 10; }, 3s));
    backend.Close();

    dup2(saved, 2);
    close(saved);
    std::this_thread::sleep_for(300ms);  // the filter writes what came before it
    std::error_code error;
    const auto size = std::filesystem::file_size(log, error);
    RecordProperty("StderrBytes", std::to_string(size));
    EXPECT_LT(size, 64u * 1024);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("more times]"), std::string::npos) << text.substr(0, 2000);
    std::filesystem::remove(log);
}
