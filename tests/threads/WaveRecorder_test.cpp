#include "threads/WaveRecorder.h"

#include "platform/Log.h"
#include "support/RealtimeGuard.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class WaveRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/wavory-rec-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        ClearLogHistory();
    }
    void TearDown() override { fs::remove_all(Dir); }
    std::string PathOf(const std::string& name) const { return (Dir / name).string(); }

    fs::path Dir;
};

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::uint32_t LE32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t LE16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::string Tag(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

// Sample n of a reproducible full-range signal (a 32-bit LCG's high half).
std::int16_t Sample(std::uint64_t n) {
    const std::uint32_t x = static_cast<std::uint32_t>(n * 1664525u + 1013904223u) * 22695477u + 1u;
    return static_cast<std::int16_t>(x >> 16);
}

void FillBlock(std::int16_t* block, std::uint64_t blockNumber) {
    for (std::uint32_t i = 0; i < TWaveRecorder::BlockFrames * 2; ++i)
        block[i] = Sample(blockNumber * TWaveRecorder::BlockFrames * 2 + i);
}

struct TSoundFile {
    SF_INFO Info{};
    std::vector<std::int16_t> Samples;
};

TSoundFile ReadWithSndfile(const std::string& path) {
    TSoundFile out;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &out.Info);
    if (!f) return out;
    out.Samples.resize(static_cast<std::size_t>(out.Info.frames * out.Info.channels));
    out.Samples.resize(static_cast<std::size_t>(sf_readf_short(f, out.Samples.data(), out.Info.frames)) *
                       static_cast<std::size_t>(out.Info.channels));
    sf_close(f);
    return out;
}

}  // namespace

TEST_F(WaveRecorderTest, HeaderFieldsAndSizesFollowTheRiffWavePcmLayout) {
    struct {
        std::int32_t rate;
        std::uint32_t blocks;
    } cases[] = {{44100, 0}, {44100, 3}, {48000, 1}, {22050, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.blocks << " blocks");
        TWaveRecorder rec;
        const std::string path = PathOf("h.wav");
        rec.SetFormat(path, c.rate);
        ASSERT_TRUE(rec.WFcreateFile());
        EXPECT_TRUE(rec.IsOpen());
        std::vector<std::int16_t> block(TWaveRecorder::BlockFrames * 2);
        for (std::uint32_t k = 0; k < c.blocks; ++k) {
            FillBlock(block.data(), k);
            EXPECT_TRUE(rec.WriteBlock(block.data(), TWaveRecorder::BlockBytes));
        }
        EXPECT_EQ(rec.WFcloseFile(), 0);
        EXPECT_FALSE(rec.IsOpen());
        ASSERT_EQ(rec.FileName(), path);

        const auto b = ReadBytes(path);
        fs::remove(path);
        const std::uint32_t data = 2048 * c.blocks;
        ASSERT_EQ(b.size(), 44u + data);
        EXPECT_EQ(Tag(b, 0), "RIFF");
        EXPECT_EQ(LE32(b, 4), 36 + data);
        EXPECT_EQ(Tag(b, 8), "WAVE");
        EXPECT_EQ(Tag(b, 12), "fmt ");
        EXPECT_EQ(LE32(b, 16), 16u);
        EXPECT_EQ(LE16(b, 20), 1u);  // PCM
        EXPECT_EQ(LE16(b, 22), 2u);
        EXPECT_EQ(LE32(b, 24), static_cast<std::uint32_t>(c.rate));
        EXPECT_EQ(LE32(b, 28), static_cast<std::uint32_t>(c.rate) * 2 * 16 / 8);
        EXPECT_EQ(LE16(b, 32), 4u);
        EXPECT_EQ(LE16(b, 34), 16u);
        EXPECT_EQ(Tag(b, 36), "data");
        EXPECT_EQ(LE32(b, 40), data);
        for (std::uint32_t i = 0; i < data / 2; i += 997) {
            const auto v = static_cast<std::int16_t>(LE16(b, 44 + 2 * i));
            EXPECT_EQ(v, Sample(i)) << i;
        }
    }
}

TEST_F(WaveRecorderTest, ClosingWhatNeverOpenedAnswers102AndCreationFailureIsSilent) {
    TMessageRecorder messages;
    TWaveRecorder rec;
    EXPECT_EQ(rec.WFcloseFile(), TWaveRecorder::NotOpen);
    std::ofstream(PathOf("plain")) << "x";
    rec.SetFormat(PathOf("plain/sub.wav"), 44100);
    EXPECT_FALSE(rec.WFcreateFile());
    EXPECT_FALSE(rec.IsOpen());
    EXPECT_EQ(rec.LastCreateError(), ENOTDIR);
    EXPECT_FALSE(rec.WriteBlock("abcd", 4));
    EXPECT_EQ(rec.WFcloseFile(), TWaveRecorder::NotOpen);
    EXPECT_TRUE(messages.Messages.empty());
}

namespace {

// A file size limit stands in for a full disk while it lives.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &FOld);
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = FOld;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }

private:
    struct rlimit FOld{};
    void (*FOldHandler)(int) = nullptr;
};

}  // namespace

TEST_F(WaveRecorderTest, HeaderWriteFailureIsReportedOnceAndLeavesTheRecorderIdle) {
    TMessageRecorder messages;
    TWaveRecorder rec;
    rec.SetFormat(PathOf("h.wav"), 44100);
    {
        const TFileSizeLimit limit(10);
        EXPECT_FALSE(rec.WFcreateFile());
    }
    EXPECT_FALSE(rec.IsOpen());
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_EQ(messages.Messages[0],
              std::string("function WFwriteHeader\rBlockWrite  (Code 27)\r\r") + std::strerror(EFBIG));
    EXPECT_TRUE(fs::is_empty(Dir));  // the torn header does not stay behind
}

TEST_F(WaveRecorderTest, ANameThatExistsGetsTheNextNumberAndNoFileIsReplaced) {
    std::ofstream(PathOf("take.wav")) << "an earlier take";
    std::ofstream(PathOf("take (2).wav")) << "another";
    fs::create_symlink(PathOf("elsewhere.wav"), PathOf("take (3).wav"));  // a taken name too
    TWaveRecorder rec;
    std::vector<std::int16_t> block(TWaveRecorder::BlockFrames * 2);
    for (const char* expected : {"take (4).wav", "take (5).wav"}) {
        rec.SetFormat(PathOf("take.wav"), 44100);
        ASSERT_TRUE(rec.WFcreateFile());
        EXPECT_EQ(rec.FileName(), PathOf(expected));
        FillBlock(block.data(), 0);
        ASSERT_TRUE(rec.WriteBlock(block.data(), TWaveRecorder::BlockBytes));
        ASSERT_EQ(rec.WFcloseFile(), 0);
        EXPECT_EQ(ReadWithSndfile(PathOf(expected)).Info.frames, 512);
    }
    EXPECT_EQ(ReadBytes(PathOf("take.wav")).size(), 15u);
    EXPECT_EQ(ReadBytes(PathOf("take (2).wav")).size(), 7u);
    EXPECT_FALSE(fs::exists(PathOf("elsewhere.wav")));
}

TEST_F(WaveRecorderTest, AFullDiskStopsTheRecordingAtTheLastWholeBlockOnce) {
    TWaveRecorder rec;
    rec.SetFormat(PathOf("full.wav"), 44100);
    ASSERT_TRUE(rec.WFcreateFile());
    {
        // The third block only half fits.
        const TFileSizeLimit limit(44 + 2 * 2048 + 1000);
        for (int k = 0; k < 4; ++k) {
            FillBlock(rec.BeginBlock(), static_cast<std::uint64_t>(k));
            rec.CommitBlock();
        }
        EXPECT_EQ(rec.DrainRing(), 4u);
        EXPECT_FALSE(rec.IsOpen());
        FillBlock(rec.BeginBlock(), 4);  // later blocks go nowhere, and say nothing
        rec.CommitBlock();
        rec.DrainRing();
    }
    EXPECT_EQ(rec.WriteError(), EFBIG);
    EXPECT_EQ(rec.BytesWritten(), 2u * 2048);
    EXPECT_EQ(rec.WFcloseFile(), TWaveRecorder::NotOpen);

    const auto file = ReadWithSndfile(PathOf("full.wav"));
    ASSERT_EQ(file.Info.frames, 2 * 512);
    for (std::size_t i = 0; i < file.Samples.size(); ++i) ASSERT_EQ(file.Samples[i], Sample(i)) << i;
    const auto b = ReadBytes(PathOf("full.wav"));
    ASSERT_EQ(b.size(), 44u + 2 * 2048);
    EXPECT_EQ(LE32(b, 4), 36u + 2 * 2048);
    EXPECT_EQ(LE32(b, 40), 2u * 2048);
    const auto log = LogHistory();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("full.wav stopped: " + std::string(std::strerror(EFBIG))), std::string::npos) << log[0];
}

TEST_F(WaveRecorderTest, HeaderKeepsUpWhileRecordingSoAKilledProgramLeavesAReadableFile) {
    TWaveRecorder rec;
    rec.SetFormat(PathOf("live.wav"), 44100);
    ASSERT_TRUE(rec.WFcreateFile());
    auto produce = [&](std::uint64_t from, std::uint64_t count) {
        for (std::uint64_t k = from; k < from + count; ++k) {
            FillBlock(rec.BeginBlock(), k);
            rec.CommitBlock();
        }
        rec.DrainRing();
    };
    produce(0, 3);
    // Read as a reader would while the program still holds the file (or after it was killed).
    EXPECT_EQ(LE32(ReadBytes(PathOf("live.wav")), 40), 0u);  // not yet: less than an interval passed
    std::this_thread::sleep_for(TWaveRecorder::HeaderSyncInterval + std::chrono::milliseconds(20));
    produce(3, 2);
    auto b = ReadBytes(PathOf("live.wav"));
    ASSERT_EQ(b.size(), 44u + 5 * 2048);
    EXPECT_EQ(LE32(b, 4), 36u + 5 * 2048);
    EXPECT_EQ(LE32(b, 40), 5u * 2048);
    const auto file = ReadWithSndfile(PathOf("live.wav"));
    ASSERT_EQ(file.Info.frames, 5 * 512);
    for (std::size_t i = 0; i < file.Samples.size(); ++i) ASSERT_EQ(file.Samples[i], Sample(i)) << i;
    EXPECT_EQ(rec.WFcloseFile(), 0);
}

TEST_F(WaveRecorderTest, ACloseThatFailsStillClosesTheFileAndSaysWhichStep) {
    TMessageRecorder messages;
    auto openFiles = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); };
    const auto before = openFiles();
    TWaveRecorder rec;
    rec.SetFormat(PathOf("bent.wav"), 44100);
    ASSERT_TRUE(rec.WFcreateFile());
    {
        // Something bends the header: the walk to the data chunk runs off the end.
        std::fstream f(PathOf("bent.wav"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(36);
        f.write("junk\xff\xff\x00\x00", 8);
    }
    EXPECT_EQ(rec.WFcloseFile(), ENODATA);
    EXPECT_FALSE(rec.IsOpen());
    EXPECT_EQ(openFiles(), before);
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_EQ(messages.Messages[0].rfind("function WFcloseFile\rBlockRead chunk  (Code ", 0), 0u) << messages.Messages[0];
    EXPECT_EQ(rec.WFcloseFile(), TWaveRecorder::NotOpen);
}

TEST_F(WaveRecorderTest, ProducedOnAnotherThreadReadsBackSampleForSample) {
    TWaveRecorder rec;
    rec.SetFormat(PathOf("p.wav"), 44100);
    ASSERT_TRUE(rec.WFcreateFile());
    constexpr std::uint64_t kBlocks = 2500;  // more than twice round the ring
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (std::uint64_t k = 0; k < kBlocks;) {
            if (rec.Ring.IsFull()) {
                std::this_thread::yield();
                continue;
            }
            std::int16_t* block = rec.BeginBlock();
            FillBlock(block, k++);
            rec.CommitBlock();
        }
        done = true;
    });
    while (!done.load() || rec.Ring.HasData()) {
        if (rec.DrainRing() == 0) std::this_thread::yield();
    }
    producer.join();
    EXPECT_EQ(rec.DroppedBlocks(), 0u);
    EXPECT_EQ(rec.WFcloseFile(), 0);

    const auto file = ReadWithSndfile(PathOf("p.wav"));
    EXPECT_EQ(file.Info.samplerate, 44100);
    EXPECT_EQ(file.Info.channels, 2);
    EXPECT_EQ(file.Info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(file.Samples.size(), kBlocks * 1024);
    std::uint64_t mismatches = 0;
    for (std::uint64_t i = 0; i < file.Samples.size(); ++i) mismatches += file.Samples[i] != Sample(i);
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(WaveRecorderTest, FullRingDropsNewBlocksAndCountsThem) {
    TWaveRecorder rec;
    int accepted = 0;
    for (int k = 0; k < 1000; ++k) {
        if (std::int16_t* b = rec.BeginBlock()) {
            FillBlock(b, static_cast<std::uint64_t>(k));
            rec.CommitBlock();
            ++accepted;
        }
    }
    EXPECT_EQ(accepted, 999);  // one block always stays free between writer and reader
    EXPECT_EQ(rec.DroppedBlocks(), 1u);
    EXPECT_EQ(rec.BeginBlock(), nullptr);
    EXPECT_EQ(rec.DroppedBlocks(), 2u);
    EXPECT_EQ(rec.DrainRing(), 999u);
    EXPECT_NE(rec.BeginBlock(), nullptr);
}

TEST_F(WaveRecorderTest, ProducerAllocatesNothingAndLocksNothing) {
    if (!RealtimeGuardActive()) GTEST_SKIP() << "guard off in sanitizer builds";
    TWaveRecorder rec;
    rec.SetBlockRate(48000);
    ResetRealtimeViolations();
    {
        TRealtimeGuard guard;
        for (int k = 0; k < 1200; ++k)  // past full: the drop path too
            if (std::int16_t* b = rec.BeginBlock()) {
                b[0] = static_cast<std::int16_t>(k);
                rec.CommitBlock();
            }
    }
    EXPECT_EQ(RealtimeAllocations(), 0u);
    EXPECT_EQ(RealtimeLocks(), 0u);
    EXPECT_EQ(rec.DroppedBlocks(), 201u);
}

TEST_F(WaveRecorderTest, StopsCleanlyAtTheDataLimit) {
    TWaveRecorder rec;
    rec.SetDataLimit(5 * 2048 + 100);
    rec.SetFormat(PathOf("limit.wav"), 44100);
    ASSERT_TRUE(rec.WFcreateFile());
    for (int k = 0; k < 8; ++k) {
        FillBlock(rec.BeginBlock(), static_cast<std::uint64_t>(k));
        rec.CommitBlock();
    }
    EXPECT_EQ(rec.DrainRing(), 8u);
    EXPECT_FALSE(rec.IsOpen());
    EXPECT_FALSE(rec.Ring.HasData());

    const auto file = ReadWithSndfile(PathOf("limit.wav"));
    EXPECT_EQ(file.Info.frames, 5 * 512);
    const auto b = ReadBytes(PathOf("limit.wav"));
    ASSERT_EQ(b.size(), 44u + 5 * 2048);
    EXPECT_EQ(LE32(b, 4), 36u + 5 * 2048);
    EXPECT_EQ(LE32(b, 40), 5u * 2048);
    const auto log = LogHistory();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("limit.wav stopped at 10240 bytes"), std::string::npos) << log[0];
    EXPECT_EQ(TWaveRecorder::MaxDataBytes, 4294967259u);
}

TEST_F(WaveRecorderTest, DestroyingAnOpenRecorderCompletesItsFile) {
    {
        TWaveRecorder rec;
        rec.SetFormat(PathOf("d.wav"), 44100);
        ASSERT_TRUE(rec.WFcreateFile());
        FillBlock(rec.BeginBlock(), 0);
        rec.CommitBlock();
        rec.DrainRing();
    }
    const auto b = ReadBytes(PathOf("d.wav"));
    ASSERT_EQ(b.size(), 44u + 2048);
    EXPECT_EQ(LE32(b, 4), 36u + 2048);
    EXPECT_EQ(LE32(b, 40), 2048u);
}

TEST_F(WaveRecorderTest, RepairCompletesOnlyRecordingsThatAnEndedProgramLeftBehind) {
    TWaveRecorder model;
    model.SetFormat(PathOf("model.wav"), 48000);
    ASSERT_TRUE(model.WFcreateFile());
    ASSERT_EQ(model.WFcloseFile(), 0);
    const auto header = ReadBytes(PathOf("model.wav"));
    fs::remove(PathOf("model.wav"));
    std::vector<std::uint8_t> payload(3 * 2048 + 2);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(Sample(i / 2) >> (8 * (i % 2)));

    auto put = [&](const std::string& name, std::size_t bytes, std::uint32_t stated, bool mono = false) {
        auto h = header;
        for (int i = 0; i < 4; ++i) {
            h[4 + i] = static_cast<std::uint8_t>((36 + stated) >> (8 * i));
            h[40 + i] = static_cast<std::uint8_t>(stated >> (8 * i));
        }
        if (mono) h[22] = 1;
        std::ofstream f(PathOf(name), std::ios::binary);
        f.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
        f.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(bytes));
    };
    struct Case {
        const char* name;
        std::size_t bytes;
        std::uint32_t stated;
        bool mono;
        std::uint32_t expected;  // data size afterwards; 0: left as it was
    } cases[] = {
        {"TAudioFilePlayer 2024-01-01 10.00.00.wav", 3 * 2048, 0, false, 3 * 2048},              // killed
        {"TAudioFilePlayer 2024-01-01 10.00.00 (2).wav", 3 * 2048 + 2, 2048, false, 3 * 2048},  // torn frame
        {"TDSPAudioStereoOutput 2024-01-01 10.00.01.wav", 2 * 2048, 2 * 2048, false, 0},       // complete
        {"TAudioFilePlayer 2024-01-01 10.00.02.wav", 2048, 0, true, 0},                          // not our layout
        {"Other 2024-01-01 10.00.03.wav", 2048, 0, false, 0},                                    // not our name
        {"TAudioFilePlayer 2024-01-01 10.00.04.wave", 2048, 0, false, 0},
    };
    for (const Case& c : cases) put(c.name, c.bytes, c.stated, c.mono);
    fs::create_directories(Dir / "elsewhere");
    put("elsewhere/target.wav", 2048, 0);
    fs::create_symlink(Dir / "elsewhere/target.wav", PathOf("TAudioFilePlayer link.wav"));
    TWaveRecorder live;  // a recording that runs now is no leftover
    live.SetFormat(PathOf("TAudioFilePlayer 2024-01-01 10.00.05.wav"), 44100);
    ASSERT_TRUE(live.WFcreateFile());
    ASSERT_TRUE(live.WriteBlock(payload.data(), 2048));

    const auto repaired = RepairInterruptedRecordings(Dir.string(), {"TAudioFilePlayer", "TDSPAudioStereoOutput"});
    EXPECT_EQ(repaired.size(), 2u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto b = ReadBytes(PathOf(c.name));
        if (c.expected == 0) {
            EXPECT_EQ(b.size(), 44 + c.bytes);
            EXPECT_EQ(LE32(b, 40), c.stated);
            continue;
        }
        ASSERT_EQ(b.size(), 44u + c.expected);
        EXPECT_EQ(LE32(b, 4), 36 + c.expected);
        EXPECT_EQ(LE32(b, 40), c.expected);
        const auto file = ReadWithSndfile(PathOf(c.name));
        EXPECT_EQ(file.Info.samplerate, 48000);
        ASSERT_EQ(file.Info.frames, c.expected / 4);
        for (std::size_t i = 0; i < file.Samples.size(); ++i) ASSERT_EQ(file.Samples[i], Sample(i)) << i;
        bool reported = false;
        for (const auto& r : repaired) reported = reported || (r.Path == PathOf(c.name) && r.DataBytes == c.expected);
        EXPECT_TRUE(reported);
    }
    EXPECT_EQ(LE32(ReadBytes((Dir / "elsewhere/target.wav").string()), 40), 0u);
    EXPECT_EQ(LE32(ReadBytes(live.FileName()), 40), 0u);
    EXPECT_EQ(live.WFcloseFile(), 0);
    EXPECT_TRUE(RepairInterruptedRecordings(Dir.string(), {"TAudioFilePlayer"}).empty());  // nothing left to do
}
