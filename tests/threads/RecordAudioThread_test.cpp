/*
 * Tests TRecordThread. It takes start and stop commands by name through a TNewThreadManager queue
 * and drains each registered TWaveRecorder's ring into a WAV file in the recording folder. It
 * reports to the user through the log, messages and posted window messages. Most tests run cycles
 * by hand through TManualRecordThread, so the order of commands and blocks is exact. The others
 * resume a real thread and check its timing, heartbeat and shutdown. Files are checked by reading
 * header fields raw and by numbering blocks with their sample value, so lost, reordered or torn
 * blocks show in the file.
 */
#include "threads/RecordAudioThread.h"

#include "platform/Log.h"
#include "platform/WindowMessages.h"
#include "support/TestAudio.h"
#include "threads/WaveRecorder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Drives the loop by hand: a thread never resumed, whose cycles the test runs.
class TManualRecordThread : public TRecordThread {
public:
    // The true flag is the form under which RegisterRecorder is accepted; a thread built with
    // false throws it.
    explicit TManualRecordThread(TNewThreadManager& m) : TRecordThread(m, true) {}
    using TRecordThread::Cycle;
};

struct TAliveReceiver : TMessageWindow {
    int Count = 0;
    std::vector<std::pair<std::intptr_t, std::intptr_t>> Stopped;  // (object index, session)
    // Only heartbeats with both parameters zero are counted. Every stop notice is kept with its
    // two parameters.
    void HandleMessage(std::uint32_t msg, std::intptr_t w, std::intptr_t l) override {
        if (msg == UM_REC_ALIVE && w == 0 && l == 0) ++Count;
        if (msg == UM_REC_STOPPED) Stopped.emplace_back(w, l);
    }
};

// Sets an environment variable for the life of the object.
class TScopedEnv {
public:
    // Keeps the earlier value, if any, for the destructor. An empty optional unsets the variable
    // instead of setting it to an empty string.
    TScopedEnv(const char* name, const std::optional<std::string>& value) : FName(name) {
        if (const char* old = std::getenv(name)) FOld = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // Puts back the earlier value, or unsets the variable if it had none before.
    ~TScopedEnv() {
        if (FOld)
            setenv(FName, FOld->c_str(), 1);
        else
            unsetenv(FName);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* FName;
    std::optional<std::string> FOld;
};

std::uint32_t LE32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Little-endian: bytes 00 08 00 00 give 2048. The top byte is widened first, so shifting it by
    // 24 cannot reach the sign bit of an int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    // A missing file reads as an empty vector.
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A recording's sizes: the file is its 80-byte header (16-bit takes) and the data the header states,
// and the RIFF size agrees; returns the data size the header states.
std::uint32_t DataBytes(const fs::path& path) {
    const auto b = ReadBytes(path);
    EXPECT_GE(b.size(), 80u) << path;
    // Too short for a header: all ones, so no expected size can match.
    if (b.size() < 80) return ~std::uint32_t{0};
    const std::uint32_t data = LE32(b, 76);
    // The RIFF size leaves out its own first 8 bytes. For 3 blocks, the data is 6144 bytes, the
    // RIFF size 6216 and the file 6224.
    EXPECT_EQ(LE32(b, 4), 72u + data) << path;
    EXPECT_EQ(b.size(), 80u + data) << path;
    return data;
}

// Every sample of block k holds k 16-bit steps, so order and gaps can be read off the file.
void Produce(TWaveRecorder& rec, std::int16_t k) {
    float* b = rec.BeginBlock();
    ASSERT_NE(b, nullptr);
    // BlockFrames stereo frames of two floats each; k / 32768 becomes the 16-bit value k.
    for (std::uint32_t i = 0; i < TWaveRecorder::BlockFrames * 2; ++i) b[i] = k / 32768.0f;
    rec.CommitBlock();
}

// The k of each block of a 16-bit take: the mean of its samples, each within the dither's step of it.
std::vector<std::int16_t> BlockNumbers(const fs::path& path) {
    const auto bytes = ReadBytes(path);
    std::vector<std::int16_t> numbers;
    // One block of a 16-bit take is 2048 bytes, or 1024 samples. Blocks start after the 80-byte
    // header, and a trailing partial block is ignored.
    for (std::size_t at = 80; at + 2048 <= bytes.size(); at += 2048) {
        double sum = 0;
        for (std::size_t i = 0; i < 2048; i += 2) {
            std::int16_t v;
            std::memcpy(&v, bytes.data() + at + i, 2);
            sum += v;
        }
        // The rounded mean recovers k despite the dither. Each sample must then lie within one
        // step of it, or the block mixes data from two blocks.
        const auto k = static_cast<std::int16_t>(std::lround(sum / 1024));
        for (std::size_t i = 0; i < 2048; i += 2) {
            std::int16_t v;
            std::memcpy(&v, bytes.data() + at + i, 2);
            if (std::abs(v - k) > 1) ADD_FAILURE() << "torn block at byte " << at;
        }
        numbers.push_back(k);
    }
    return numbers;
}

class RecordThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a fresh temporary folder as its recording folder and an empty log
        // history, so checks on the first log line see only this test's lines.
        char pattern[] = "/tmp/wavory-rt-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        SetRecordingFolder(Dir.string());
        ClearLogHistory();
    }
    void TearDown() override {
        // Clears the folder setting before the folder itself is removed.
        SetRecordingFolder("");
        fs::remove_all(Dir);
    }

    // Objects as the mixer lists them; the filter (3) has no recorder.
    void Register(TRecordThread& t) {
        // The indexes are the ones the commands carry as their parameter; index 3 is registered
        // with no recorder.
        t.RegisterRecorder(0, &Input, "TDSPAudioStereoInput");
        t.RegisterRecorder(1, &Output, "TDSPAudioStereoOutput");
        t.RegisterRecorder(2, &Player, "TAudioFilePlayer");
        t.RegisterRecorder(3, nullptr, "TAudioFilterST");
        t.RegisterRecorder(4, &Generator, "TAudioWaveformGenerator");
    }
    bool Send(const std::string& msg, const std::string& param) {
        // Queues a command for the record thread by name. The result says whether the manager
        // accepted it, not whether the thread acts on it.
        return Manager.SendThreadMessage(TRecordThread::ThreadName, msg, param);
    }
    std::vector<fs::path> Files() const {
        std::vector<fs::path> out;
        // Lists the recording folder itself, without descending into subfolders.
        for (const auto& e : fs::directory_iterator(Dir)) out.push_back(e.path());
        return out;
    }

    fs::path Dir;
    TNewThreadManager Manager;
    TWaveRecorder Input, Output, Player, Generator;
};

}  // namespace

TEST(RecordingFileName, IsClassNameDateAndTime) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 31;
    // tm_mon counts from 0, so 2 is March. tm_isdst -1 lets mktime find the zone's daylight rule,
    // so the local time stays 09:05:31.
    t.tm_isdst = -1;
    EXPECT_EQ(RecordingFileName("TAudioFilePlayer", std::mktime(&t)), "TAudioFilePlayer 2024-03-07 09.05.31.wav");
}

TEST_F(RecordThreadTest, StartAndStopAtOnceGiveAnEmptyCompleteFile) {
    TManualRecordThread t(Manager);
    Register(t);
    // Both commands are queued before any cycle runs.
    ASSERT_TRUE(Send("LM_START_RECORDING", "2"));
    ASSERT_TRUE(Send("LM_STOP_RECORDING", "2"));
    // One cycle takes only the start, so the file is open. The next takes the stop and leaves a
    // header-only file with 0 data bytes.
    t.Cycle();
    EXPECT_TRUE(Player.IsOpen());
    t.Cycle();
    EXPECT_FALSE(Player.IsOpen());
    const auto files = Files();
    ASSERT_EQ(files.size(), 1u);
    // rfind at position 0 tests the prefix; the name goes on with the date.
    EXPECT_EQ(files[0].filename().string().rfind("TAudioFilePlayer 20", 0), 0u) << files[0];
    EXPECT_EQ(files[0].extension(), ".wav");
    EXPECT_EQ(DataBytes(files[0]), 0u);
    EXPECT_EQ(LogHistory().front(), "Recording TAudioFilePlayer to " + files[0].string());
}

TEST_F(RecordThreadTest, TakesOneCommandPerCycleAndDrainsBeforeTheCommand) {
    TManualRecordThread t(Manager);
    Register(t);
    Send("LM_START_RECORDING", "0");
    Send("LM_START_RECORDING", "4");
    // Two starts are queued, but a cycle takes one command: one stays pending and only the input
    // opens.
    t.Cycle();
    EXPECT_EQ(Manager.PendingCount(TRecordThread::ThreadName), 1u);
    EXPECT_TRUE(Input.IsOpen());
    EXPECT_FALSE(Generator.IsOpen());
    t.Cycle();
    EXPECT_TRUE(Generator.IsOpen());

    for (std::int16_t k = 0; k < 3; ++k) Produce(Input, k);
    for (std::int16_t k = 0; k < 5; ++k) Produce(Generator, k);
    Send("LM_STOP_RECORDING", "0");
    Send("LM_STOP_RECORDING", "4");
    // The first stop's cycle drains both rings, so the generator's 5 blocks are in its file before
    // its own stop one cycle later.
    t.Cycle();  // the blocks already in the ring reach the file before the stop
    t.Cycle();
    // Two starts and two stops, one cycle each.
    EXPECT_EQ(t.CycleCount(), 4);

    ASSERT_EQ(Files().size(), 2u);
    for (const auto& f : Files()) {
        const bool input = f.filename().string().rfind("TDSPAudioStereoInput ", 0) == 0;
        const bool generator = f.filename().string().rfind("TAudioWaveformGenerator ", 0) == 0;
        ASSERT_TRUE(input || generator) << f;
        const std::uint32_t n = input ? 3 : 5;
        // 2048 bytes per block: 6144 for the input, 10240 for the generator.
        EXPECT_EQ(DataBytes(f), 2048u * n);
    }
}

TEST_F(RecordThreadTest, IgnoresWhatItDoesNotHandle) {
    TMessageRecorder messages;
    TManualRecordThread t(Manager);
    Register(t);
    // Wrong case, a trailing space, the index without a recorder, an index beyond the list, a
    // non-number, a negative or empty index, a stop for a strip not recording, and an unknown
    // command.
    const char* commands[][2] = {{"lm_start_recording", "2"}, {"LM_START_RECORDING ", "2"},
                                 {"LM_START_RECORDING", "3"},  // the filter has no recorder
                                 {"LM_START_RECORDING", "5"},  {"LM_START_RECORDING", "x"},
                                 {"LM_START_RECORDING", "-1"}, {"LM_START_RECORDING", ""},
                                 {"LM_STOP_RECORDING", "1"},   {"Other", "0"}};
    for (const auto& c : commands) ASSERT_TRUE(Send(c[0], c[1]));
    // One cycle per queued command, since each cycle takes only one.
    for (std::size_t i = 0; i < std::size(commands); ++i) t.Cycle();
    EXPECT_EQ(Manager.PendingCount(TRecordThread::ThreadName), 0u);
    EXPECT_TRUE(Files().empty());
    // All are handled silently: no file, no message to the user and no log line.
    EXPECT_TRUE(messages.Messages.empty());
    EXPECT_TRUE(LogHistory().empty());
    // The thread's name is found in any letter case.
    EXPECT_TRUE(Manager.SendThreadMessage("RECORDAUDIO-THREAD", "LM_START_RECORDING", "1"));
    t.Cycle();
    EXPECT_TRUE(Output.IsOpen());
}

// For each rate set on the generator's blocks, the header must state that rate. One block is 512
// frames, and the 32-bit field at byte 64 holds rate × 4, so 48000 gives 192000.
TEST_F(RecordThreadTest, HeaderStatesTheRateTheBlocksCameAt) {
    TManualRecordThread t(Manager);
    Register(t);
    for (std::int32_t rate : {48000, 44100, 96000}) {
        Generator.SetBlockRate(rate);
        Send("LM_START_RECORDING", "4");
        t.Cycle();
        Produce(Generator, 1);
        const fs::path file = Generator.FileName();
        Send("LM_STOP_RECORDING", "4");
        t.Cycle();
        SF_INFO info{};
        SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        sf_close(f);
        EXPECT_EQ(info.samplerate, rate);
        EXPECT_EQ(info.frames, 512);
        EXPECT_EQ(LE32(ReadBytes(file), 64), static_cast<std::uint32_t>(rate) * 4);
        fs::remove(file);
    }
}

// Blocks produced while no take is open are not recorded. Block 100 comes before the first start,
// 200 after the stop, dropped by the next cycle, and 300 just before the second start, which drops
// it.
TEST_F(RecordThreadTest, BlocksBeforeStartAndBetweenStopAndStartAreInNoFile) {
    TManualRecordThread t(Manager);
    Register(t);
    Produce(Player, 100);  // before the start: not recorded
    Send("LM_START_RECORDING", "2");
    t.Cycle();
    Produce(Player, 1);
    Produce(Player, 2);
    Send("LM_STOP_RECORDING", "2");
    t.Cycle();
    const fs::path first = Player.FileName();
    Produce(Player, 200);  // between stop and start
    t.Cycle();
    Produce(Player, 300);  // still between: the start drops it
    Send("LM_START_RECORDING", "2");
    t.Cycle();
    Produce(Player, 3);
    Send("LM_STOP_RECORDING", "2");
    t.Cycle();
    // Each start makes a new file name.
    ASSERT_NE(Player.FileName(), first.string());
    EXPECT_EQ(BlockNumbers(first), (std::vector<std::int16_t>{1, 2}));
    EXPECT_EQ(BlockNumbers(Player.FileName()), (std::vector<std::int16_t>{3}));
}

// A producer thread commits numbered blocks every 50 µs. Meanwhile the test runs cycles for 20 ms,
// starts, records for 100 ms, stops and runs 20 ms more.
TEST_F(RecordThreadTest, StartWhileTheProducerRunsNeitherLosesNorReordersBlocks) {
    TManualRecordThread t(Manager);
    Register(t);
    std::atomic<int> committed{0};
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        std::int16_t k = 0;
        while (!stop.load()) {
            // Waits while the ring is full, so BeginBlock never refuses and the drop count must
            // stay 0.
            if (Input.Ring.IsFull()) {
                std::this_thread::yield();
                continue;
            }
            float* b = Input.BeginBlock();
            for (std::uint32_t i = 0; i < TWaveRecorder::BlockFrames * 2; ++i) b[i] = k / 32768.0f;
            Input.CommitBlock();
            // committed is the count so far, so block committed - 1 is the newest.
            committed.store(++k);
            std::this_thread::sleep_for(50us);
        }
    });
    auto cycleFor = [&](auto duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) t.Cycle();
    };
    cycleFor(20ms);
    const int atStart = committed.load();
    Send("LM_START_RECORDING", "0");
    cycleFor(100ms);
    const int atStop = committed.load();
    Send("LM_STOP_RECORDING", "0");
    cycleFor(20ms);
    stop = true;
    producer.join();
    EXPECT_EQ(Input.DroppedBlocks(), 0u);

    const auto numbers = BlockNumbers(Input.FileName());
    ASSERT_FALSE(numbers.empty());
    // Consecutive numbers: no block was lost or repeated between start and stop.
    for (std::size_t i = 1; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << i;
    EXPECT_GE(numbers.front(), atStart);      // nothing committed before the command was sent
    // atStop - 1 is the newest block committed when the stop was sent.
    EXPECT_GE(numbers.back(), atStop - 1);    // everything committed before the stop was sent
}

// With a take open, the output ring accepts 999 of 1010 blocks and BeginBlock returns null for the
// other 11. The next cycle logs one line naming the file and the 11 dropped blocks.
TEST_F(RecordThreadTest, FullRingGapIsLogged) {
    TManualRecordThread t(Manager);
    Register(t);
    Send("LM_START_RECORDING", "1");
    t.Cycle();
    ClearLogHistory();
    int accepted = 0;
    for (int k = 0; k < 1010; ++k)
        if (float* b = Output.BeginBlock()) {
            b[0] = 0;
            Output.CommitBlock();
            ++accepted;
        }
    EXPECT_EQ(accepted, 999);
    t.Cycle();
    auto log = LogHistory();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(Output.FileName()), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("11 blocks"), std::string::npos) << log[0];
    t.Cycle();  // no new drops: no new line
    EXPECT_EQ(LogHistory().size(), 1u);
    // Only accepted blocks reach the file: 999 × 2048 = 2045952 bytes.
    EXPECT_EQ(Output.BytesWritten(), 999u * 2048);
}

// The recording folder lies under a plain file, so creating it fails with ENOTDIR. HOME and the
// XDG variables point into the temporary folder, so the test controls which fallback folders
// exist.
TEST_F(RecordThreadTest, UnwritableFolderFallsBackAndSaysWhere) {
    const fs::path blocker = Dir / "plain-file";
    std::ofstream(blocker) << "x";
    const fs::path home = Dir / "home";
    fs::create_directories(home);
    TScopedEnv h("HOME", home.string());
    TScopedEnv c("XDG_CONFIG_HOME", (Dir / "config").string());
    TScopedEnv d("XDG_DATA_HOME", std::nullopt);
    SetRecordingFolder((blocker / "sub").string());  // cannot be a folder

    // Each case gives whether a Music folder exists in HOME, the value of XDG_DATA_HOME, and where
    // the take should land.
    struct {
        bool music;
        std::optional<std::string> dataHome;
        fs::path expectedFolder;  // empty: every folder fails
    } cases[] = {
        {true, std::nullopt, home / "Music"},
        {false, std::nullopt, home / ".local/share/wavory"},
        {false, (Dir / "data").string(), Dir / "data/wavory"},
        {false, (blocker / "data").string(), {}},
    };
    // The expected fallback order is HOME/Music when it exists, else wavory under XDG_DATA_HOME,
    // else HOME/.local/share/wavory. With XDG_DATA_HOME under the plain file and no Music folder,
    // no folder is usable.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.expectedFolder.string());
        if (k.music)
            fs::create_directories(home / "Music");
        else
            fs::remove_all(home / "Music");
        // Scoped to one case, so after each case XDG_DATA_HOME goes back to unset.
        TScopedEnv dataHome("XDG_DATA_HOME", k.dataHome);
        TMessageRecorder messages;
        ClearLogHistory();
        TManualRecordThread t(Manager);
        Register(t);
        Send("LM_START_RECORDING", "2");
        t.Cycle();
        Send("LM_STOP_RECORDING", "2");
        t.Cycle();
        // Either way the user gets exactly one message naming the folder that failed, and that
        // message is also the first log line.
        ASSERT_EQ(messages.Messages.size(), 1u);
        const std::string& text = messages.Messages[0];
        EXPECT_NE(text.find((blocker / "sub").string()), std::string::npos) << text;
        const auto log = LogHistory();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0], text);
        if (k.expectedFolder.empty()) {
            EXPECT_EQ(text.rfind("The recording \"TAudioFilePlayer ", 0), 0u) << text;
            EXPECT_NE(text.find("\" cannot start: it cannot be written to \"" + (blocker / "sub").string() + "\" (" +
                                std::strerror(ENOTDIR) + ") or \""),
                      std::string::npos)
                << text;
            EXPECT_EQ(log.size(), 1u);  // the stop finds nothing open
        } else {
            EXPECT_EQ(text.rfind("The folder \"" + (blocker / "sub").string() + "\" (" + std::strerror(ENOTDIR) +
                                     ") cannot take the recording: it goes to \"",
                                 0),
                      0u)
                << text;
            EXPECT_EQ(fs::path(Player.FileName()).parent_path(), k.expectedFolder);
            EXPECT_NE(text.find(Player.FileName()), std::string::npos) << text;
            // The take was started and stopped with no blocks, so it holds only the header.
            EXPECT_EQ(fs::file_size(Player.FileName()), 80u);
        }
    }
}

// A heartbeat goes out on every 48th cycle counted from construction, to whichever window is set
// at that cycle. The first 47 cycles run with none set.
TEST_F(RecordThreadTest, HeartbeatEvery48thCycleToTheWindowSet) {
    TAliveReceiver panel;
    TManualRecordThread t(Manager);
    for (int i = 0; i < 47; ++i) t.Cycle();
    t.SetAliveWindow(panel.Handle());
    t.Cycle();  // 48
    DispatchPostedMessages();
    EXPECT_EQ(panel.Count, 1);
    // 96 more cycles reach cycles 96 and 144: two more heartbeats.
    for (int i = 0; i < 96; ++i) t.Cycle();
    DispatchPostedMessages();
    EXPECT_EQ(panel.Count, 3);
    // Window 0 stops the heartbeat, so cycle 192 posts nothing.
    t.SetAliveWindow(0);
    for (int i = 0; i < 48; ++i) t.Cycle();
    DispatchPostedMessages();
    EXPECT_EQ(panel.Count, 3);
    // 47 + 1 + 96 + 48 cycles.
    EXPECT_EQ(t.CycleCount(), 192);
}

TEST_F(RecordThreadTest, RecordersAreRegisteredOnlyBeforeTheThreadRuns) {
    TRecordThread t(Manager, false);
    EXPECT_THROW(t.RegisterRecorder(0, &Input, "TDSPAudioStereoInput"), std::logic_error);
}

// A real thread, created suspended, records a 24-bit take; its cycles, heartbeats and samples are
// checked against the wall time.
TEST_F(RecordThreadTest, RunningThreadCyclesEvery10msAndRecordsWhatWasProduced) {
    TAliveReceiver panel;
    auto t = std::make_unique<TRecordThread>(Manager, true);
    Register(*t);
    t->SetAliveWindow(panel.Handle());
    t->SetTakeFormat(TTakeFormat::Int24);
    Send("LM_START_RECORDING", "2");
    std::this_thread::sleep_for(30ms);
    // Before Resume nothing runs: no cycle, and the start stays queued.
    EXPECT_EQ(t->CycleCount(), 0);  // suspended: nothing taken
    EXPECT_EQ(Manager.PendingCount(TRecordThread::ThreadName), 1u);

    const auto begin = std::chrono::steady_clock::now();
    t->Resume();
    while (Manager.PendingCount(TRecordThread::ThreadName) != 0) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(30ms);  // the start has been handled by now
    // 60 blocks, 5 ms apart. Each sample is k × 100 plus or minus i mod 7, so every sample can be
    // checked exactly in the file.
    std::thread producer([&] {
        for (std::int16_t k = 0; k < 60; ++k) {
            float* b = Player.BeginBlock();
            // A full ring makes the producer skip that block; the frame count below shows that
            // none was skipped.
            if (!b) continue;
            for (std::uint32_t i = 0; i < TWaveRecorder::BlockFrames * 2; ++i)
                b[i] = static_cast<float>(k * 100 + static_cast<int>(i % 7) * (i % 2 ? -1 : 1)) / 32768.0f;
            Player.CommitBlock();
            std::this_thread::sleep_for(5ms);
        }
    });
    producer.join();
    Send("LM_STOP_RECORDING", "2");
    while (Manager.PendingCount(TRecordThread::ThreadName) != 0) std::this_thread::sleep_for(1ms);
    // Pads the run to about 600 ms from Resume, so the cycle bounds below are measured over a
    // known span.
    std::this_thread::sleep_for(600ms - (std::chrono::steady_clock::now() - begin));
    t->TerminateAndWait();
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    const std::int32_t cycles = t->CycleCount();
    const std::string file = Player.FileName();
    t.reset();

    EXPECT_GE(cycles, 5);
    // For example, 600 ms elapsed allows at most 61 cycles.
    EXPECT_LE(cycles, elapsed / 10ms + 1);  // it waits 10 ms each cycle, never spins
    DispatchPostedMessages();
    // Every 48th cycle, and once for each idle wait after the stop that ran its course.
    EXPECT_GE(panel.Count, cycles / 48);
    EXPECT_LE(panel.Count, cycles / 48 + 2);

    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    // Read back as 16-bit shorts, the 24-bit file gives the produced values exactly only if no
    // dither was added.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames) * 2);
    sf_readf_short(f, samples.data(), info.frames);
    sf_close(f);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);  // the format chosen, not dithered
    ASSERT_EQ(info.frames, 60 * 512);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        // 512 stereo frames make 1024 samples per block, so n / 1024 is the block number k and n %
        // 1024 is the sample's i.
        const int k = static_cast<int>(n / 1024), i = static_cast<int>(n % 1024);
        ASSERT_EQ(samples[n], k * 100 + (i % 7) * (i % 2 ? -1 : 1)) << n;
    }
}

// A real thread with nothing recording should barely cycle, yet still post its heartbeat and wake
// when a command arrives.
TEST_F(RecordThreadTest, WithNothingRecordingTheThreadSleepsUntilACommandComes) {
    TAliveReceiver panel;
    auto t = std::make_unique<TRecordThread>(Manager, true);
    Register(*t);
    t->SetAliveWindow(panel.Handle());
    t->Resume();
    std::this_thread::sleep_for(1200ms);
    // At rest it wakes only for its heartbeat, about twice a second.
    EXPECT_LE(t->CycleCount(), 4);
    DispatchPostedMessages();
    EXPECT_GE(panel.Count, 1);

    // A command ends the sleep (the queue's wake is tested with the manager).
    Send("LM_START_RECORDING", "2");
    while (Manager.PendingCount(TRecordThread::ThreadName) != 0) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(30ms);  // the start has been handled by now
    // While it records it drains every 10 ms again; the end of the thread closes the take.
    for (std::int16_t k = 0; k < 3; ++k) Produce(Player, k);
    // Terminating while the take is open drains the 3 blocks and closes the file: 80 + 3 × 2048 =
    // 6224 bytes.
    t->TerminateAndWait();
    EXPECT_FALSE(Player.IsOpen());
    EXPECT_EQ(ReadBytes(Player.FileName()).size(), 80u + 3 * 2048);
}

// CloseAllRecordings asks the running thread to close every take and returns true once the thread
// has acknowledged.
TEST_F(RecordThreadTest, CloseAllRecordingsGoesThroughTheRunningThread) {
    auto t = std::make_unique<TRecordThread>(Manager, true);
    Register(*t);
    t->Resume();
    Send("LM_START_RECORDING", "0");
    Send("LM_START_RECORDING", "1");
    while (Manager.PendingCount(TRecordThread::ThreadName) != 0) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(30ms);
    // Four blocks into each of two open takes, so 8192 data bytes per file.
    for (std::int16_t k = 0; k < 4; ++k) Produce(Input, k), Produce(Output, k);
    ASSERT_TRUE(t->CloseAllRecordings(2000));
    // Acknowledged: both files are complete, with every block produced before the call.
    EXPECT_FALSE(Input.IsOpen());
    EXPECT_FALSE(Output.IsOpen());
    for (const auto* rec : {&Input, &Output}) {
        EXPECT_EQ(DataBytes(rec->FileName()), 4u * 2048);
    }
    t.reset();
}

// Both ways of ending close open takes: destroying a running thread, and calling
// CloseAllRecordings, with 0 passed, on a thread that never ran.
TEST_F(RecordThreadTest, EndingTheThreadOrClosingWithoutItCompletesEveryRecording) {
    {
        auto t = std::make_unique<TRecordThread>(Manager, true);
        Register(*t);
        t->Resume();
        Send("LM_START_RECORDING", "4");
        while (Manager.PendingCount(TRecordThread::ThreadName) != 0) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(30ms);
        Produce(Generator, 7);
        t.reset();  // the last cycle drains and closes
        EXPECT_FALSE(Generator.IsOpen());
        EXPECT_EQ(BlockNumbers(Generator.FileName()), (std::vector<std::int16_t>{7}));
        EXPECT_EQ(DataBytes(Generator.FileName()), 2048u);
    }
    {
        TManualRecordThread t(Manager);  // never resumed: the caller closes
        Register(t);
        Send("LM_START_RECORDING", "0");
        t.Cycle();
        Produce(Input, 5);
        t.Cycle();
        // With no running thread to ask, the call closes the take itself and succeeds.
        ASSERT_TRUE(t.CloseAllRecordings(0));
        EXPECT_FALSE(Input.IsOpen());
        EXPECT_EQ(DataBytes(Input.FileName()), 2048u);
    }
}

// Two takes of the player, of one and two blocks, likely within one second; each must be its own
// complete file.
TEST_F(RecordThreadTest, TwoTakesOfOneStripWithinASecondGiveTwoCompleteFiles) {
    TManualRecordThread t(Manager);
    Register(t);
    std::vector<std::string> names;
    for (std::int16_t take = 1; take <= 2; ++take) {
        Send("LM_START_RECORDING", "2");
        t.Cycle();
        for (int k = 0; k < take; ++k) Produce(Player, take);
        Send("LM_STOP_RECORDING", "2");
        t.Cycle();
        names.push_back(Player.FileName());
    }
    ASSERT_EQ(Files().size(), 2u);
    ASSERT_NE(names[0], names[1]);
    EXPECT_EQ(BlockNumbers(names[0]), (std::vector<std::int16_t>{1}));
    EXPECT_EQ(BlockNumbers(names[1]), (std::vector<std::int16_t>{2, 2}));
    // Within one second the names clash: the second take gets the next number.
    const fs::path first(names[0]);
    // Checked only when a clash occurred, since the two takes may fall in different seconds.
    if (names[1].find(" (2).wav") != std::string::npos) {
        EXPECT_EQ(names[1], (first.parent_path() / first.stem()).string() + " (2).wav");
    }
    const auto log = LogHistory();
    EXPECT_NE(std::find(log.begin(), log.end(), "Recording TAudioFilePlayer to " + names[1]), log.end());
}

// RLIMIT_FSIZE caps each file at 80 + 2 × 2048 + 100 = 4276 bytes. The output's third block cannot
// fit, which ends only that take, while the generator's single block fits and its take goes on.
TEST_F(RecordThreadTest, AFullDiskEndsThatRecordingOnceWhileTheOthersGoOn) {
    TMessageRecorder messages;
    TAliveReceiver panel;
    TManualRecordThread t(Manager);
    Register(t);
    t.SetAliveWindow(panel.Handle());
    Send("LM_START_RECORDING", "1");
    t.Cycle();
    Send("LM_START_RECORDING", "4");
    t.Cycle();
    struct rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Ignored so that a write past the limit fails with EFBIG instead of the signal ending the
    // test process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 80 + 2 * 2048 + 100;  // each file may hold two blocks
    setrlimit(RLIMIT_FSIZE, &small);
    for (std::int16_t k = 0; k < 3; ++k) Produce(Output, k);
    Produce(Generator, 7);
    t.Cycle();
    Produce(Output, 3);
    t.Cycle();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    Produce(Generator, 8);
    Send("LM_STOP_RECORDING", "4");
    t.Cycle();
    Send("LM_STOP_RECORDING", "1");  // already ended: nothing more to say
    t.Cycle();

    DispatchPostedMessages();
    ASSERT_EQ(panel.Stopped.size(), 1u);
    // One stop notice for the output: its object index 1 and its session.
    EXPECT_EQ(panel.Stopped[0], std::make_pair(std::intptr_t{1}, static_cast<std::intptr_t>(Output.Session())));
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_NE(messages.Messages[0].find("Recording " + Output.FileName() + " stopped: " + std::strerror(EFBIG)),
              std::string::npos)
        << messages.Messages[0];

    // Record pressed again while the disk is still full: one message in plain words,
    // naming the take and the reason; no file stays behind and the button is released.
    const std::string take = Output.FileName();
    const auto before = Files();
    TScopedEnv home("HOME", std::nullopt);  // the program's folder is the one folder tried
    // A 10-byte limit fails even the header, so the start itself fails.
    small.rlim_cur = 10;  // not even a header fits
    setrlimit(RLIMIT_FSIZE, &small);
    oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    Send("LM_START_RECORDING", "1");
    t.Cycle();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(Output.IsOpen());
    ASSERT_EQ(messages.Messages.size(), 2u);
    const std::string& again = messages.Messages[1];
    EXPECT_EQ(again.rfind("The recording \"TDSPAudioStereoOutput ", 0), 0u) << again;
    EXPECT_NE(again.find(".wav\" cannot start: it cannot be written to \"" + Dir.string() + "\" (" +
                         std::strerror(EFBIG) + ")."),
              std::string::npos)
        << again;
    for (const char* internal : {"function", "Code", "WF", "Block"})
        EXPECT_EQ(again.find(internal), std::string::npos) << again;
    EXPECT_EQ(Files().size(), before.size());
    DispatchPostedMessages();
    ASSERT_EQ(panel.Stopped.size(), 2u);
    EXPECT_EQ(panel.Stopped[1], std::make_pair(std::intptr_t{1}, static_cast<std::intptr_t>(Output.Session())));
    // The ended take kept its first two blocks, 0 and 1, and a header stating 4096 data bytes.
    EXPECT_EQ(BlockNumbers(take), (std::vector<std::int16_t>{0, 1}));
    EXPECT_EQ(DataBytes(take), 2u * 2048);
    // The generator recorded across the limit's removal without losing a block.
    EXPECT_EQ(BlockNumbers(Generator.FileName()), (std::vector<std::int16_t>{7, 8}));
    int stopLines = 0;
    for (const auto& line : LogHistory()) stopLines += line.find(" stopped: ") != std::string::npos;
    // Only the take ended by the full disk logs a stop line; the failed start does not.
    EXPECT_EQ(stopLines, 1);
}

// A file is left as a killed program would leave it: audio data whose header does not yet state
// it. The thread's start must repair the header and report it once.
TEST_F(RecordThreadTest, AtItsStartTheThreadRepairsWhatAKilledProgramLeftAndSaysSo) {
    {
        TWaveRecorder killed;  // as a program killed while recording leaves its file
        killed.SetFormat((Dir / "TAudioFilePlayer 2024-01-01 10.00.00.wav").string(), 44100);
        ASSERT_TRUE(killed.WFcreateFile());
        std::vector<float> block(TWaveRecorder::BlockFrames * 2, 5 / 32768.0f);
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(killed.WriteFloatBlock(block.data()));
        const auto bytes = ReadBytes(killed.FileName());
        // Copied while the recorder still holds the file open, so the copy has 3 blocks but a
        // header whose data size is still 0.
        std::ofstream(Dir / "TAudioFilePlayer 2024-01-01 10.00.01.wav", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_EQ(killed.WFcloseFile(), 0);
        // Only the copy remains, named one second later.
        fs::remove(killed.FileName());
    }
    const fs::path left = Dir / "TAudioFilePlayer 2024-01-01 10.00.01.wav";
    ASSERT_EQ(LE32(ReadBytes(left), 76), 0u);  // as the killed program left it: data, header not yet told
    ClearLogHistory();
    TMessageRecorder messages;
    {
        TRecordThread t(Manager, true);
        Register(t);
        t.Resume();
        // The repair runs at the thread's start; leaving the scope ends the thread.
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(DataBytes(left), 3u * 2048);
    // The user is told once, in a message: which file, and how much audio it holds.
    ASSERT_EQ(messages.Messages.size(), 1u);
    // 3 blocks are 1536 frames; at 44100 that is about 0.035 s, shown to one decimal as 0.0.
    EXPECT_EQ(messages.Messages[0], "A recording was cut off when Wavory last ended. It has been repaired: \"" +
                                        left.string() + "\" holds 0.0 s of audio.");
    const auto log = LogHistory();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "Recording " + left.string() +
                          " had not been completed (the program ended during it): repaired, it holds 0.0 s of audio "
                          "(6144 bytes)");
}
