/*
 * Tests the wave recorder that writes stereo takes in 16-bit, 24-bit or float format and completes
 * or repairs their headers. Audio enters either through WriteFloatBlock or through a ring of
 * blocks, where a producer fills BeginBlock, publishes with CommitBlock, and DrainRing writes them
 * to the file. WFcreateFile must follow SetFormat, and WFcloseFile ends the take; the header is
 * also rewritten at intervals, and a take that outgrows the RIFF limit turns into RF64. Each file
 * is checked byte by byte against the layout and read back with libsndfile and sox. The tests also
 * cover dither, clipping, full disks, taken names, failing closes, real-time behaviour of the
 * producer, and repair of takes left by an ended program.
 */
#include "threads/WaveRecorder.h"

#include "platform/Log.h"
#include "support/RealtimeGuard.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <bit>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh temporary directory and an empty log history, and removes the directory
// afterwards.
class WaveRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the name of the
        // directory it created.
        char pattern[] = "/tmp/wavory-rec-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        ClearLogHistory();
    }
    void TearDown() override { fs::remove_all(Dir); }
    std::string PathOf(const std::string& name) const { return (Dir / name).string(); }

    fs::path Dir;
};

// Reads the whole file as raw bytes; a missing file gives an empty vector.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Little-endian readers for header fields; the top byte is cast first so that shifting it by 24
// happens in unsigned arithmetic.
std::uint32_t LE32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t LE16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
// Four-character chunk identifier at the given offset.
std::string Tag(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

// Sample n of a reproducible full-range signal (a 32-bit LCG's high half), as a
// 16-bit value and as the float the ring carries.
std::int16_t Sample(std::uint64_t n) {
    // The sample number is mixed by two multiply-add steps in 32-bit arithmetic, and the top 16
    // bits become the sample, so every value depends only on n and any take can be checked without
    // storing it.
    const std::uint32_t x = static_cast<std::uint32_t>(n * 1664525u + 1013904223u) * 22695477u + 1u;
    return static_cast<std::int16_t>(x >> 16);
}
// Dividing by 32768 maps each 16-bit value exactly onto a float, so 16-bit, 24-bit and float takes
// can hold it without loss.
float FloatSample(std::uint64_t n) { return Sample(n) / 32768.0f; }

// Fills one interleaved stereo block; block k holds samples from k × BlockFrames × 2 onwards, so
// consecutive blocks continue one sequence.
void FillBlock(float* block, std::uint64_t blockNumber) {
    for (std::uint32_t i = 0; i < TWaveRecorder::BlockFrames * 2; ++i)
        block[i] = FloatSample(blockNumber * TWaveRecorder::BlockFrames * 2 + i);
}

std::vector<float> Block(std::uint64_t blockNumber) {
    std::vector<float> block(TWaveRecorder::BlockFrames * 2);
    FillBlock(block.data(), blockNumber);
    return block;
}

struct TSoundFile {
    SF_INFO Info{};
    std::vector<float> Samples;
};

// Opens the file with libsndfile and reads all frames as floats; on failure Info stays zeroed and
// Samples empty.
TSoundFile ReadWithSndfile(const std::string& path) {
    TSoundFile out;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &out.Info);
    if (!f) return out;
    out.Samples.resize(static_cast<std::size_t>(out.Info.frames * out.Info.channels));
    // Shrinks to what was really read, in case fewer frames come back than the header announced.
    out.Samples.resize(static_cast<std::size_t>(sf_readf_float(f, out.Samples.data(), out.Info.frames)) *
                       static_cast<std::size_t>(out.Info.channels));
    sf_close(f);
    return out;
}

// Samples of a take that differ from FloatSample more than its format allows: nothing
// for 24-bit and float takes of these 16-bit values, a step of dither for 16-bit ones.
std::size_t Mismatches(const TSoundFile& file, TTakeFormat format, std::uint64_t first = 0) {
    std::size_t bad = 0;
    // One 16-bit step is 1/32768, the most that dither can move a sample; other formats must match
    // exactly.
    const double allowed = format == TTakeFormat::Int16 ? 1.0 / 32768 : 0.0;
    for (std::size_t i = 0; i < file.Samples.size(); ++i)
        bad += std::fabs(double(file.Samples[i]) - FloatSample(first + i)) > allowed;
    return bad;
}

// Frames sox finds in a file; -1 when it cannot read it.
long SoxFrames(const std::string& path) {
    // Asks soxi for the sample count, sending its errors to /dev/null; the path is quoted so that
    // spaces in test names survive the shell.
    std::FILE* p = popen(("soxi -s '" + path + "' 2>/dev/null").c_str(), "r");
    if (!p) return -1;
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, p) != nullptr;
    // Only a clean exit together with a line read counts; anything else gives -1.
    return pclose(p) == 0 && read ? std::atol(line) : -1;
}

}  // namespace

// The header is 12 bytes of RIFF header, 36 of JUNK chunk (8 plus 28 reserved), 8 plus the fmt
// body (16 for PCM, 18 for float with its extension size), and 8 for the data chunk header, so 80
// bytes for integer formats and 82 for float.
TEST_F(WaveRecorderTest, HeaderFieldsAndSizesFollowTheLayoutOfEachFormat) {
    struct {
        TTakeFormat format;
        std::int32_t rate;
        std::uint32_t blocks;
        int sndfileFormat;
        std::uint32_t formatBytes;
    } cases[] = {{TTakeFormat::Int16, 44100, 0, SF_FORMAT_PCM_16, 16},
                 {TTakeFormat::Int16, 44100, 3, SF_FORMAT_PCM_16, 16},
                 {TTakeFormat::Int24, 48000, 1, SF_FORMAT_PCM_24, 16},
                 {TTakeFormat::Float32, 22050, 2, SF_FORMAT_FLOAT, 18}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << TakeFormatName(c.format) << ", " << c.rate << " Hz, " << c.blocks << " blocks");
        TWaveRecorder rec;
        const std::string path = PathOf("h.wav");
        rec.SetFormat(path, c.rate, c.format);
        ASSERT_TRUE(rec.WFcreateFile());
        EXPECT_TRUE(rec.IsOpen());
        for (std::uint32_t k = 0; k < c.blocks; ++k) EXPECT_TRUE(rec.WriteFloatBlock(Block(k).data()));
        EXPECT_EQ(rec.WFcloseFile(), 0);
        EXPECT_FALSE(rec.IsOpen());
        ASSERT_EQ(rec.FileName(), path);

        const auto b = ReadBytes(path);
        const std::uint32_t align = rec.WaveFormat().BlockAlign;
        // For two channels BlockAlign is 2 × bits / 8, so bits is BlockAlign × 4: 4 gives 16, 6
        // gives 24, 8 gives 32.
        const std::uint32_t bits = align * 4;
        const std::uint32_t header = 12 + 36 + 8 + c.formatBytes + 8;
        EXPECT_EQ(header, rec.HeaderBytes());
        // Each block holds 512 frames, so an Int16 block is 512 × 4 = 2048 bytes of audio.
        const std::uint32_t data = 512 * align * c.blocks;
        ASSERT_EQ(b.size(), header + data);
        EXPECT_EQ(Tag(b, 0), "RIFF");
        // The RIFF size counts everything after its own 8 bytes: 72 + 3 × 2048 = 6216 for the
        // second case.
        EXPECT_EQ(LE32(b, 4), header - 8 + data);
        EXPECT_EQ(Tag(b, 8), "WAVE");
        EXPECT_EQ(Tag(b, 12), "JUNK");  // kept for ds64, should the take pass 4 GiB
        EXPECT_EQ(LE32(b, 16), 28u);
        // The JUNK body must be all zeros, leaving room for a ds64 chunk later.
        for (std::size_t i = 20; i < 48; ++i) EXPECT_EQ(b[i], 0u) << i;
        EXPECT_EQ(Tag(b, 48), "fmt ");
        EXPECT_EQ(LE32(b, 52), c.formatBytes);
        EXPECT_EQ(LE16(b, 56), c.format == TTakeFormat::Float32 ? 3u : 1u);  // IEEE float or PCM
        EXPECT_EQ(LE16(b, 58), 2u);
        EXPECT_EQ(LE32(b, 60), static_cast<std::uint32_t>(c.rate));
        // Byte rate is rate × channels × bytes per sample: 44100 × 2 × 2 = 176400 for 16-bit.
        EXPECT_EQ(LE32(b, 64), static_cast<std::uint32_t>(c.rate) * 2 * bits / 8);
        EXPECT_EQ(LE16(b, 68), 2 * bits / 8);
        EXPECT_EQ(LE16(b, 70), bits);
        // Only the float fmt chunk carries the extension size field, and it must be 0.
        if (c.formatBytes == 18) {
            EXPECT_EQ(LE16(b, 72), 0u);
        }
        EXPECT_EQ(Tag(b, header - 8), "data");
        EXPECT_EQ(LE32(b, header - 4), data);

        // Besides the raw bytes, libsndfile and sox must both read the take with the right format,
        // rate, length and samples.
        const auto file = ReadWithSndfile(path);
        EXPECT_EQ(file.Info.format, SF_FORMAT_WAV | c.sndfileFormat);
        EXPECT_EQ(file.Info.samplerate, c.rate);
        ASSERT_EQ(file.Info.frames, 512 * c.blocks);
        EXPECT_EQ(Mismatches(file, c.format), 0u);
        EXPECT_EQ(SoxFrames(path), 512 * c.blocks);
        fs::remove(path);
    }
}

// The error of a 16-bit take, measured in 16-bit steps, should be rounding plus triangular dither:
// RMS of sqrt(1/12 + 1/6) = 0.5 step, zero mean and uncorrelated with the tone. At 0.3 step
// amplitude, rounding alone would leave only silence, so the tone must still be found in the take.
TEST_F(WaveRecorderTest, ASixteenBitTakeIsDitheredNeverTruncated) {
    // A loud tone and one of a third of a 16-bit step, which rounding alone would lose.
    struct {
        double amplitude;
    } cases[] = {{0.89}, {0.3 / 32768}};
    constexpr int kBlocks = 100;
    constexpr double kRate = 44100, kTone = 997;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amplitude);
        const std::string path = PathOf("dither.wav");
        TWaveRecorder rec;
        rec.SetFormat(path, 44100);
        ASSERT_TRUE(rec.WFcreateFile());
        std::vector<double> played;
        std::vector<float> block(TWaveRecorder::BlockFrames * 2);
        for (int k = 0; k < kBlocks; ++k) {
            for (std::uint32_t f = 0; f < TWaveRecorder::BlockFrames; ++f) {
                const auto n = static_cast<double>(k * TWaveRecorder::BlockFrames + f);
                // Both channels get the same value; only the left channel is compared below.
                block[2 * f] = block[2 * f + 1] = static_cast<float>(c.amplitude * std::sin(2 * M_PI * kTone * n / kRate));
                played.push_back(block[2 * f]);
            }
            ASSERT_TRUE(rec.WriteFloatBlock(block.data()));
        }
        ASSERT_EQ(rec.WFcloseFile(), 0);
        const auto file = ReadWithSndfile(path);
        ASSERT_EQ(file.Samples.size(), 2 * played.size());
        std::vector<double> take(played.size()), error(played.size());
        double mean = 0;
        for (std::size_t n = 0; n < played.size(); ++n) {
            take[n] = file.Samples[2 * n];
            error[n] = (take[n] - played[n]) * 32768;  // in 16-bit steps
            mean += error[n] / static_cast<double>(played.size());
        }
        // Rounding error and triangular dither of +-1 step: half a step RMS (-96.3 dBFS),
        // no offset, and nothing of the signal in it.
        EXPECT_NEAR(Rms(error), 0.5, 0.02);
        EXPECT_NEAR(mean, 0.0, 0.02);
        // The tone must not show up in the error, which would mean the error follows the signal,
        // as truncation or undithered rounding does.
        EXPECT_LT(ToneAmplitude(error, kTone, kRate), 0.02);
        // The tone's amplitude in the take must match the played one to within 0.02 of a step, so
        // even the 0.3-step tone survives on average.
        EXPECT_NEAR(ToneAmplitude(take, kTone, kRate), ToneAmplitude(played, kTone, kRate), 0.02 / 32768);
        fs::remove(path);
    }
}

// A float take keeps values past full scale such as 1.5 and -3.0, while a 24-bit take clips them
// to its largest positive code and to -1.0; NaN and both infinities become 0 in either format.
TEST_F(WaveRecorderTest, BeyondFullScaleAFloatTakeKeepsWhatIntegersLimitAndNoTakeHoldsWhatIsNotANumber) {
    const float values[] = {1.5f, -3.0f, NAN, INFINITY, -INFINITY, 0.25f};
    struct {
        TTakeFormat format;
        float expected[6];
    } cases[] = {{TTakeFormat::Float32, {1.5f, -3.0f, 0, 0, 0, 0.25f}},
                 {TTakeFormat::Int24, {8388607 / 8388608.0f, -1.0f, 0, 0, 0, 0.25f}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(TakeFormatName(c.format));
        TWaveRecorder rec;
        rec.SetFormat(PathOf("edge.wav"), 44100, c.format);
        ASSERT_TRUE(rec.WFcreateFile());
        std::vector<float> block(TWaveRecorder::BlockFrames * 2);
        // The six values repeat across the block; checking the first 12 samples sees each value
        // once per channel pattern twice.
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = values[i % 6];
        ASSERT_TRUE(rec.WriteFloatBlock(block.data()));
        ASSERT_EQ(rec.WFcloseFile(), 0);
        const auto file = ReadWithSndfile(PathOf("edge.wav"));
        ASSERT_EQ(file.Samples.size(), block.size());
        for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(file.Samples[i], c.expected[i % 6]) << i;
        fs::remove(PathOf("edge.wav"));
    }
}

// Closing a recorder that was never opened returns NotOpen, and creating a file under a path whose
// directory part is a regular file fails with ENOTDIR, without posting any message.
TEST_F(WaveRecorderTest, ClosingWhatNeverOpenedAnswers102AndCreationFailureIsSilent) {
    TMessageRecorder messages;
    TWaveRecorder rec;
    EXPECT_EQ(rec.WFcloseFile(), TWaveRecorder::NotOpen);
    // Creates a regular file named "plain" so that "plain/sub.wav" cannot be created.
    std::ofstream(PathOf("plain")) << "x";
    rec.SetFormat(PathOf("plain/sub.wav"), 44100);
    EXPECT_FALSE(rec.WFcreateFile());
    EXPECT_FALSE(rec.IsOpen());
    EXPECT_EQ(rec.LastCreateError(), ENOTDIR);
    // Writes to a recorder that is not open are refused.
    EXPECT_FALSE(rec.WriteBlock("abcd", 4));
    EXPECT_EQ(rec.WFcloseFile(), TWaveRecorder::NotOpen);
    EXPECT_TRUE(messages.Messages.empty());
}

namespace {

// A file size limit stands in for a full disk while it lives.
class TFileSizeLimit {
public:
    // Lowers the soft file size limit for the life of the object; SIGXFSZ is ignored so that a
    // write past the limit fails with EFBIG instead of ending the process.
    explicit TFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &FOld);
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = FOld;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    // Restores the earlier limit and signal handler in that order.
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }

private:
    struct rlimit FOld{};
    void (*FOldHandler)(int) = nullptr;
};

}  // namespace

// With a 10-byte size limit the 80-byte header cannot be written: creation fails with EFBIG, no
// message is posted, no partial file remains, and a later attempt without the limit succeeds.
TEST_F(WaveRecorderTest, AHeaderThatCannotBeWrittenLeavesTheRecorderIdleAndTheReasonToTheCaller) {
    TMessageRecorder messages;
    TWaveRecorder rec;
    rec.SetFormat(PathOf("h.wav"), 44100);
    {
        const TFileSizeLimit limit(10);
        EXPECT_FALSE(rec.WFcreateFile());
    }
    EXPECT_FALSE(rec.IsOpen());
    EXPECT_EQ(rec.LastCreateError(), EFBIG);
    EXPECT_TRUE(messages.Messages.empty());  // the recording thread tells, once
    EXPECT_TRUE(fs::is_empty(Dir));  // the torn header does not stay behind
    // SetFormat is called again before the second attempt, which then reports no error.
    rec.SetFormat(PathOf("h.wav"), 44100);
    ASSERT_TRUE(rec.WFcreateFile());
    EXPECT_EQ(rec.LastCreateError(), 0);
    EXPECT_EQ(rec.WFcloseFile(), 0);
}

// Existing names, including a dangling symbolic link, are never overwritten: the recorder picks
// the next free number after them, and the link's target is not created.
TEST_F(WaveRecorderTest, ANameThatExistsGetsTheNextNumberAndNoFileIsReplaced) {
    std::ofstream(PathOf("take.wav")) << "an earlier take";
    std::ofstream(PathOf("take (2).wav")) << "another";
    fs::create_symlink(PathOf("elsewhere.wav"), PathOf("take (3).wav"));  // a taken name too
    TWaveRecorder rec;
    for (const char* expected : {"take (4).wav", "take (5).wav"}) {
        rec.SetFormat(PathOf("take.wav"), 44100);
        ASSERT_TRUE(rec.WFcreateFile());
        EXPECT_EQ(rec.FileName(), PathOf(expected));
        ASSERT_TRUE(rec.WriteFloatBlock(Block(0).data()));
        ASSERT_EQ(rec.WFcloseFile(), 0);
        EXPECT_EQ(ReadWithSndfile(PathOf(expected)).Info.frames, 512);
    }
    // The earlier files keep their original contents, 15 and 7 bytes long.
    EXPECT_EQ(ReadBytes(PathOf("take.wav")).size(), 15u);
    EXPECT_EQ(ReadBytes(PathOf("take (2).wav")).size(), 7u);
    EXPECT_FALSE(fs::exists(PathOf("elsewhere.wav")));
}

// The limit allows the 80-byte header, two 2048-byte blocks and 1000 bytes more, so the third
// block fails part way. The take is cut back to the last whole block, the header states two
// blocks, the error is kept, and exactly one log line reports it.
TEST_F(WaveRecorderTest, AFullDiskStopsTheRecordingAtTheLastWholeBlockOnce) {
    TWaveRecorder rec;
    rec.SetFormat(PathOf("full.wav"), 44100);
    ASSERT_TRUE(rec.WFcreateFile());
    {
        // The third block only half fits.
        const TFileSizeLimit limit(80 + 2 * 2048 + 1000);
        for (int k = 0; k < 4; ++k) {
            FillBlock(rec.BeginBlock(), static_cast<std::uint64_t>(k));
            rec.CommitBlock();
        }
        // DrainRing takes all four blocks from the ring even though only two reach the file; the
        // recorder closes itself after the failed write.
        EXPECT_EQ(rec.DrainRing(), 4u);
        EXPECT_FALSE(rec.IsOpen());
        FillBlock(rec.BeginBlock(), 4);  // later blocks go nowhere, and say nothing
        rec.CommitBlock();
        rec.DrainRing();
    }
    EXPECT_EQ(rec.WriteError(), EFBIG);
    // Only the two whole blocks count as written.
    EXPECT_EQ(rec.BytesWritten(), 2u * 2048);
    EXPECT_EQ(rec.WFcloseFile(), TWaveRecorder::NotOpen);

    const auto file = ReadWithSndfile(PathOf("full.wav"));
    ASSERT_EQ(file.Info.frames, 2 * 512);
    EXPECT_EQ(Mismatches(file, TTakeFormat::Int16), 0u);
    const auto b = ReadBytes(PathOf("full.wav"));
    ASSERT_EQ(b.size(), 80u + 2 * 2048);
    // RIFF size 72 + 4096 and data size 4096 at offset 76, the data size field of the 80-byte
    // header.
    EXPECT_EQ(LE32(b, 4), 72u + 2 * 2048);
    EXPECT_EQ(LE32(b, 76), 2u * 2048);
    const auto log = LogHistory();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("full.wav stopped: " + std::string(std::strerror(EFBIG))), std::string::npos) << log[0];
}

// The header is updated while recording, but not more often than HeaderSyncInterval, so a file
// read mid-take or left by a killed program states its audio up to the last update.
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
    EXPECT_EQ(LE32(ReadBytes(PathOf("live.wav")), 76), 0u);  // not yet: less than an interval passed
    // Sleeping past the interval means the next drain rewrites the header with all five blocks.
    std::this_thread::sleep_for(TWaveRecorder::HeaderSyncInterval + std::chrono::milliseconds(20));
    produce(3, 2);
    auto b = ReadBytes(PathOf("live.wav"));
    ASSERT_EQ(b.size(), 80u + 5 * 2048);
    EXPECT_EQ(LE32(b, 4), 72u + 5 * 2048);
    EXPECT_EQ(LE32(b, 76), 5u * 2048);
    const auto file = ReadWithSndfile(PathOf("live.wav"));
    ASSERT_EQ(file.Info.frames, 5 * 512);
    EXPECT_EQ(Mismatches(file, TTakeFormat::Int16), 0u);
    EXPECT_EQ(rec.WFcloseFile(), 0);
}

// When closing fails, the file descriptor is still released, the recorder ends up closed, and one
// message tells the user what happened and that the audio stays in the file.
TEST_F(WaveRecorderTest, ACloseThatFailsStillClosesTheFileAndSaysSoInPlainWords) {
    TMessageRecorder messages;
    // Counts this process's open descriptors by listing /proc/self/fd, to show that the failed
    // close leaks none.
    auto openFiles = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); };
    const auto before = openFiles();
    TWaveRecorder rec;
    rec.SetFormat(PathOf("bent.wav"), 44100);
    ASSERT_TRUE(rec.WFcreateFile());
    {
        // Something bends the header: the walk to the data chunk runs off the end.
        std::fstream f(PathOf("bent.wav"), std::ios::in | std::ios::out | std::ios::binary);
        // Offset 72 is where the data chunk header starts; a "junk" chunk of 0xFFFF bytes there
        // makes the chunk walk pass the end of the file, and WFcloseFile reports ENODATA.
        f.seekp(72);
        f.write("junk\xff\xff\x00\x00", 8);
    }
    EXPECT_EQ(rec.WFcloseFile(), ENODATA);
    EXPECT_FALSE(rec.IsOpen());
    EXPECT_EQ(openFiles(), before);
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_EQ(messages.Messages[0], "The recording \"" + PathOf("bent.wav") +
                                        "\" could not be completed: its header could not be brought up to date (" +
                                        std::strerror(ENODATA) + "). The audio written to it stays in the file.");
    // A second close finds nothing open.
    EXPECT_EQ(rec.WFcloseFile(), TWaveRecorder::NotOpen);
}

// A producer thread fills the ring while this thread drains it; 2500 blocks go round a 1000-block
// ring more than twice, and every sample must come back in order with nothing dropped.
TEST_F(WaveRecorderTest, ProducedOnAnotherThreadReadsBackSampleForSample) {
    TWaveRecorder rec;
    rec.SetFormat(PathOf("p.wav"), 44100, TTakeFormat::Float32);
    ASSERT_TRUE(rec.WFcreateFile());
    constexpr std::uint64_t kBlocks = 2500;  // more than twice round the ring
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (std::uint64_t k = 0; k < kBlocks;) {
            // The producer waits for room instead of letting BeginBlock drop a block.
            if (rec.Ring.IsFull()) {
                std::this_thread::yield();
                continue;
            }
            float* block = rec.BeginBlock();
            FillBlock(block, k++);
            rec.CommitBlock();
        }
        done = true;
    });
    // Drains until the producer has finished and the ring is empty; reading done before HasData
    // ensures no block committed before done was set is missed.
    while (!done.load() || rec.Ring.HasData()) {
        if (rec.DrainRing() == 0) std::this_thread::yield();
    }
    producer.join();
    EXPECT_EQ(rec.DroppedBlocks(), 0u);
    EXPECT_EQ(rec.WFcloseFile(), 0);

    const auto file = ReadWithSndfile(PathOf("p.wav"));
    EXPECT_EQ(file.Info.samplerate, 44100);
    EXPECT_EQ(file.Info.channels, 2);
    EXPECT_EQ(file.Info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(file.Samples.size(), kBlocks * 1024);
    EXPECT_EQ(Mismatches(file, TTakeFormat::Float32), 0u);
}

// The ring has 1000 slots but one always stays empty, so 999 blocks are accepted; each refused
// BeginBlock returns null and adds one to DroppedBlocks, and draining frees the ring again.
TEST_F(WaveRecorderTest, FullRingDropsNewBlocksAndCountsThem) {
    TWaveRecorder rec;
    int accepted = 0;
    for (int k = 0; k < 1000; ++k) {
        if (float* b = rec.BeginBlock()) {
            FillBlock(b, static_cast<std::uint64_t>(k));
            rec.CommitBlock();
            ++accepted;
        }
    }
    EXPECT_EQ(accepted, 999);  // one block always stays free between writer and reader
    EXPECT_EQ(rec.DroppedBlocks(), 1u);
    EXPECT_EQ(rec.BeginBlock(), nullptr);
    EXPECT_EQ(rec.DroppedBlocks(), 2u);
    // Drains without an open file, yet still empties the ring.
    EXPECT_EQ(rec.DrainRing(), 999u);
    EXPECT_NE(rec.BeginBlock(), nullptr);
}

// Inside the guard, 1200 BeginBlock/CommitBlock calls, with 999 accepted and 201 refused, must
// neither allocate nor lock, in the accepting path or the dropping path.
TEST_F(WaveRecorderTest, ProducerAllocatesNothingAndLocksNothing) {
    if (!RealtimeGuardActive()) GTEST_SKIP() << "guard off in sanitizer builds";
    TWaveRecorder rec;
    rec.SetBlockRate(48000);
    ResetRealtimeViolations();
    {
        TRealtimeGuard guard;
        for (int k = 0; k < 1200; ++k)  // past full: the drop path too
            if (float* b = rec.BeginBlock()) {
                b[0] = static_cast<float>(k);
                rec.CommitBlock();
            }
    }
    EXPECT_EQ(RealtimeAllocations(), 0u);
    EXPECT_EQ(RealtimeLocks(), 0u);
    EXPECT_EQ(rec.DroppedBlocks(), 201u);
}

// The RIFF limit is set just above five blocks, so the sixth block turns the take into RF64. After
// each block, a reader must find a whole file holding at least all blocks before it and, after
// SyncHeader, exactly all of them.
TEST_F(WaveRecorderTest, PastTheRiffLimitATakeGoesOnAsRF64ReadableAtEveryMoment) {
    for (const TTakeFormat format : {TTakeFormat::Int16, TTakeFormat::Float32}) {
        SCOPED_TRACE(TakeFormatName(format));
        ClearLogHistory();
        const std::string path = PathOf(std::string("long ") + TakeFormatName(format) + ".wav");
        TWaveRecorder rec;
        rec.SetFormat(path, 44100, format);
        // 2048 bytes for Int16, 4096 for float.
        const std::uint32_t blockBytes = 512 * rec.WaveFormat().BlockAlign;
        rec.SetRiffLimit(5 * blockBytes + 100);  // a RIFF header "cannot state" a sixth block
        ASSERT_TRUE(rec.WFcreateFile());
        for (std::uint32_t k = 0; k < 8; ++k) {
            FillBlock(rec.BeginBlock(), k);
            rec.CommitBlock();
            EXPECT_EQ(rec.DrainRing(), 1u);
            // k is zero-based, so at k = 5 six blocks are written and the sixth is past the limit.
            EXPECT_EQ(rec.IsRF64(), k >= 5) << k;
            // As a reader finds it now, or as a program killed now leaves it: whole, at
            // most the audio since the last header update missing.
            const auto before = ReadWithSndfile(path);
            EXPECT_GE(before.Info.frames, 512 * k) << k;
            EXPECT_LE(before.Info.frames, 512 * (k + 1));
            const long soxBefore = SoxFrames(path);
            EXPECT_GE(soxBefore, 512 * k) << k;
            EXPECT_LE(soxBefore, 512 * (k + 1));
            // Forces a header update so the stated length catches up with all blocks written so
            // far.
            ASSERT_TRUE(rec.SyncHeader());
            const auto after = ReadWithSndfile(path);
            ASSERT_EQ(after.Info.frames, 512 * (k + 1)) << k;
            EXPECT_EQ(Mismatches(after, format), 0u);
            EXPECT_EQ(SoxFrames(path), 512 * (k + 1));
        }
        EXPECT_EQ(rec.WFcloseFile(), 0);

        const auto b = ReadBytes(path);
        const std::uint32_t header = rec.HeaderBytes();
        // Eight blocks of audio follow the header.
        const std::uint64_t data = 8ull * blockBytes;
        ASSERT_EQ(b.size(), header + data);
        EXPECT_EQ(Tag(b, 0), "RF64");
        // In RF64 the 32-bit RIFF size and data size are set to 0xFFFFFFFF; the real sizes live in
        // ds64 as 64-bit values: RIFF size at 20, data size at 28, sample count at 36 and table
        // length at 44.
        EXPECT_EQ(LE32(b, 4), 0xFFFFFFFFu);
        EXPECT_EQ(Tag(b, 12), "ds64");
        EXPECT_EQ(LE32(b, 16), 28u);
        EXPECT_EQ(LE32(b, 20) | std::uint64_t{LE32(b, 24)} << 32, header - 8 + data);
        EXPECT_EQ(LE32(b, 28) | std::uint64_t{LE32(b, 32)} << 32, data);
        // Sample count means frames: eight blocks of 512.
        EXPECT_EQ(LE32(b, 36) | std::uint64_t{LE32(b, 40)} << 32, 8u * 512);
        EXPECT_EQ(LE32(b, 44), 0u);  // no table
        EXPECT_EQ(LE32(b, header - 4), 0xFFFFFFFFu);
        const auto file = ReadWithSndfile(path);
        EXPECT_EQ(file.Info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
        ASSERT_EQ(file.Info.frames, 8 * 512);
        EXPECT_EQ(Mismatches(file, format), 0u);
        const auto log = LogHistory();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0], "Recording " + path + " holds more than a WAV file's 4 GiB: it continues as an RF64 file");
    }
}

// Destroying a recorder that is still open completes the file: one block's 2048 bytes are stated
// in the header.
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
    ASSERT_EQ(b.size(), 80u + 2048);
    EXPECT_EQ(LE32(b, 4), 72u + 2048);
    EXPECT_EQ(LE32(b, 76), 2048u);
}

namespace {

// A take's header as the recorder writes it (format, 48 kHz), with the sizes `stated`.
std::vector<std::uint8_t> TakeHeader(const fs::path& dir, TTakeFormat format, std::uint64_t stated, bool rf64) {
    // Builds a model take at 48 kHz and keeps only its header bytes, then writes the requested
    // sizes into them.
    TWaveRecorder model;
    model.SetFormat((dir / "model.wav").string(), 48000, format);
    // With a limit of 1 byte, the single block below is past it and turns the model into RF64.
    model.SetRiffLimit(rf64 ? 1 : 0);
    EXPECT_TRUE(model.WFcreateFile());
    if (rf64) {
        EXPECT_TRUE(model.WriteFloatBlock(Block(0).data()));  // past the limit: now RF64
    }
    EXPECT_EQ(model.WFcloseFile(), 0);
    auto h = ReadBytes(model.FileName());
    fs::remove(model.FileName());
    // Cuts the file back to the header, dropping the model's audio.
    h.resize(model.HeaderBytes());
    // Writes v little-endian over the given number of bytes at offset at.
    const auto put = [&h](std::size_t at, std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) h[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // RF64 states its sizes in ds64 (RIFF size, data size, sample count); plain RIFF only in the
    // RIFF size and the data size just before the audio.
    if (rf64) {
        put(20, h.size() - 8 + stated, 8);
        put(28, stated, 8);
        put(36, stated / model.WaveFormat().BlockAlign, 8);
    } else {
        put(4, h.size() - 8 + stated, 4);
        put(h.size() - 4, stated, 4);
    }
    return h;
}

// The 44-byte header earlier versions wrote (16-bit, no room for ds64).
std::vector<std::uint8_t> OldTakeHeader(std::uint32_t stated) {
    // 44-byte layout: RIFF header, a 16-byte PCM fmt chunk for 2 channels, 48000 Hz, byte rate
    // 192000, block align 4 and 16 bits, then the data header; the "xxxx" placeholder is
    // overwritten by the RIFF size.
    std::vector<std::uint8_t> h(44);
    const auto put = [&h](std::size_t at, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) h[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    std::memcpy(h.data(), "RIFFxxxxWAVEfmt ", 16);
    put(4, 36 + stated, 4);
    put(16, 16, 4), put(20, 1, 2), put(22, 2, 2), put(24, 48000, 4), put(28, 192000, 4), put(32, 4, 2), put(34, 16, 2);
    std::memcpy(h.data() + 36, "data", 4);
    put(40, stated, 4);
    return h;
}

// Audio bytes of the take's format whose samples read back as FloatSample(0, 1, ...).
std::vector<std::uint8_t> Payload(TTakeFormat format, std::size_t bytes) {
    std::vector<std::uint8_t> out(bytes);
    const std::size_t width = format == TTakeFormat::Int16 ? 2 : format == TTakeFormat::Int24 ? 3 : 4;
    for (std::size_t i = 0; i < bytes; ++i) {
        const std::size_t n = i / width, byte = i % width;
        // 16-bit takes store the sample's two's-complement bits as they are.
        std::uint32_t word = static_cast<std::uint16_t>(Sample(n));
        // For 24-bit, the sample shifted up by 8 makes its low three bytes read back as the same
        // fraction of full scale.
        if (format == TTakeFormat::Int24) word = static_cast<std::uint32_t>(Sample(n)) << 8;
        // For float, the exact bit pattern of FloatSample.
        if (format == TTakeFormat::Float32) word = std::bit_cast<std::uint32_t>(FloatSample(n));
        out[i] = static_cast<std::uint8_t>(word >> (8 * byte));
    }
    return out;
}

}  // namespace

// Only WAV files named after one of the given prefixes and in the recorder's stereo layout are
// repaired. They are cut to whole frames and the header is rewritten to state the audio actually
// there. Complete, mono, foreign-named, non-.wav, symlinked and still-recording files are left
// alone.
TEST_F(WaveRecorderTest, RepairCompletesOnlyRecordingsThatAnEndedProgramLeftBehind) {
    constexpr auto k16 = TTakeFormat::Int16, k24 = TTakeFormat::Int24, kFloat = TTakeFormat::Float32;
    struct Case {
        const char* name;
        TTakeFormat format;
        bool old, rf64;
        std::size_t bytes;  // audio bytes on disk
        std::uint32_t stated;
        std::uint64_t expected;  // data size afterwards; 0: left as it was
    } cases[] = {
        {"TAudioFilePlayer 2024-01-01 10.00.00.wav", k16, false, false, 3 * 2048, 0, 3 * 2048},           // killed
        {"TAudioFilePlayer 2024-01-01 10.00.00 (2).wav", k16, false, false, 3 * 2048 + 2, 2048, 3 * 2048},  // torn frame
        {"TAudioFilePlayer 2024-01-01 10.00.01.wav", k24, false, false, 3 * 3072 + 4, 0, 3 * 3072},      // 24-bit
        {"TAudioFilePlayer 2024-01-01 10.00.02.wav", kFloat, false, true, 5 * 4096 + 3, 4096, 5 * 4096},  // RF64
        {"TAudioFilePlayer 2024-01-01 10.00.03.wav", k16, true, false, 3 * 2048, 0, 3 * 2048},           // old layout
        {"TDSPAudioStereoOutput 2024-01-01 10.00.04.wav", k16, false, false, 2 * 2048, 2 * 2048, 0},     // complete
        {"TAudioFilePlayer 2024-01-01 10.00.05.wav", k16, false, false, 2048, 0, 0},  // mono: not our layout
        {"Other 2024-01-01 10.00.06.wav", k16, false, false, 2048, 0, 0},            // not our name
        {"TAudioFilePlayer 2024-01-01 10.00.07.wave", k16, false, false, 2048, 0, 0},
    };
    std::map<std::string, std::size_t> headerBytes;
    // Writes a header of the case's kind followed by its payload; for the mono case the channel
    // count is set to 1 at offset 58, or at 22 in the old header.
    const auto put = [&](const std::string& name, const Case& c, bool mono) {
        auto h = c.old ? OldTakeHeader(c.stated) : TakeHeader(Dir, c.format, c.stated, c.rf64);
        if (mono) h[c.old ? 22 : 58] = 1;
        headerBytes[name] = h.size();
        const auto payload = Payload(c.format, c.bytes);
        std::ofstream f(PathOf(name), std::ios::binary);
        f.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
        f.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
    };
    // Only the case with "10.00.05" in its name is written as mono.
    for (const Case& c : cases) put(c.name, c, std::string(c.name).find("10.00.05") != std::string::npos);
    fs::create_directories(Dir / "elsewhere");
    // The real file lies in a subdirectory and is only reached through a symlink in Dir, which the
    // repair must not follow.
    put("elsewhere/target.wav", cases[0], false);
    fs::create_symlink(Dir / "elsewhere/target.wav", PathOf("TAudioFilePlayer link.wav"));
    // This file has audio but still states none in its header, so only its being open tells it
    // apart from a leftover.
    TWaveRecorder live;  // a recording that runs now is no leftover
    live.SetFormat(PathOf("TAudioFilePlayer 2024-01-01 10.00.08.wav"), 44100);
    ASSERT_TRUE(live.WFcreateFile());
    ASSERT_TRUE(live.WriteFloatBlock(Block(0).data()));

    // Only the first five cases need repair: killed, torn frame, 24-bit, RF64 and the old layout.
    const auto repaired = RepairInterruptedRecordings(Dir.string(), {"TAudioFilePlayer", "TDSPAudioStereoOutput"});
    EXPECT_EQ(repaired.size(), 5u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto b = ReadBytes(PathOf(c.name));
        const std::size_t header = headerBytes[c.name];
        // Cases left alone keep their length and their stated data size.
        if (c.expected == 0) {
            EXPECT_EQ(b.size(), header + c.bytes);
            EXPECT_EQ(LE32(b, header - 4), c.stated);
            continue;
        }
        // A torn tail is cut: 3 × 2048 + 2 bytes becomes 3 × 2048, and 5 × 4096 + 3 becomes 5 ×
        // 4096.
        ASSERT_EQ(b.size(), header + c.expected);
        if (c.rf64) {
            EXPECT_EQ(LE32(b, 28), c.expected);
            EXPECT_EQ(LE32(b, 20), header - 8 + c.expected);
        } else {
            EXPECT_EQ(LE32(b, 4), header - 8 + c.expected);
            EXPECT_EQ(LE32(b, header - 4), c.expected);
        }
        const auto file = ReadWithSndfile(PathOf(c.name));
        EXPECT_EQ(file.Info.samplerate, 48000);
        // Frames × 2 channels × bytes per sample must equal the repaired data size.
        ASSERT_EQ(file.Info.frames * 2 * (c.format == k16 ? 2 : c.format == k24 ? 3 : 4), c.expected);
        // Payload encodes exact sample values in every format, so no tolerance is allowed even for
        // 16-bit.
        EXPECT_EQ(Mismatches(file, TTakeFormat::Float32), 0u);
        bool reported = false;
        for (const auto& r : repaired) reported = reported || (r.Path == PathOf(c.name) && r.DataBytes == c.expected);
        EXPECT_TRUE(reported);
    }
    // The symlink's target still states 0 bytes at offset 76, so the link was not followed.
    EXPECT_EQ(LE32(ReadBytes((Dir / "elsewhere/target.wav").string()), 76), 0u);
    EXPECT_EQ(LE32(ReadBytes(live.FileName()), 76), 0u);
    EXPECT_EQ(live.WFcloseFile(), 0);
    // Repaired takes now state their full length, so a second pass finds nothing left.
    EXPECT_TRUE(RepairInterruptedRecordings(Dir.string(), {"TAudioFilePlayer"}).empty());  // nothing left to do
}

// A header stating nothing followed by 4 GiB + 4000 bytes of audio and 3 stray bytes does not fit
// a 32-bit size, so the repair must write RF64 with the 64-bit size in ds64, cut the torn frame,
// and give libsndfile audio / 4 frames.
TEST_F(WaveRecorderTest, ATakeKilledPastFourGibibytesIsRepairedAsRF64) {
    // A sparse file: a header stating nothing, then 4 GiB and a little of (unwritten) audio.
    const std::string path = PathOf("TAudioFilePlayer 2024-01-01 11.00.00.wav");
    const auto header = TakeHeader(Dir, TTakeFormat::Int16, 0, false);
    const std::uint64_t audio = 0x100000000ull + 4 * 1000;
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    }
    // Extending the file with resize_file creates the audio without writing it; it reads as zeros.
    fs::resize_file(path, header.size() + audio + 3);  // and a torn frame
    TRepairedRecording repaired;
    ASSERT_TRUE(RepairRecording(path, &repaired));
    EXPECT_EQ(repaired.DataBytes, audio);
    EXPECT_EQ(fs::file_size(path), header.size() + audio);
    std::vector<std::uint8_t> h(80);
    {
        std::ifstream f(path, std::ios::binary);
        f.read(reinterpret_cast<char*>(h.data()), 80);
    }
    EXPECT_EQ(Tag(h, 0), "RF64");
    EXPECT_EQ(Tag(h, 12), "ds64");
    EXPECT_EQ(LE32(h, 28) | std::uint64_t{LE32(h, 32)} << 32, audio);
    // The 32-bit data size after the header is set to 0xFFFFFFFF, pointing readers to ds64.
    EXPECT_EQ(LE32(h, 76), 0xFFFFFFFFu);
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.frames, static_cast<sf_count_t>(audio / 4));
    sf_close(f);
    // (sox reads such a file too, but walks all of its 4 GiB to count them: minutes here.)
    fs::remove(path);
}
