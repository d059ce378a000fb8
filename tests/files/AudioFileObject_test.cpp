/*
 * Loads WAV and MP3 files through TSimpleAudioFile::LoadFile and checks the result: interleaved
 * stereo 16-bit samples at the target rate. A mono file appears on both sides, and channels past
 * two are dropped, while FileSampleRate, FileNumChannels and FileBitsPerSample describe the
 * source. Sine tones of known frequency and level are written with libsndfile and measured with
 * ToneAmplitude and Rms, away from the converter's edges. A failed load must return -1, give a
 * reason through LastError, post no message and leave the last good file in place. MP3 tests
 * encode with lame once per suite and are skipped without it.
 */
#include "files/AudioFileObject.h"

#include "support/TestAudio.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Tone of channel c: 1000 Hz at 0.5 on the left, 1500 Hz at 0.25 on the right, and
// 3000 Hz at 0.5 on every further channel (which the loader drops).
double ToneFrequency(int c) { return c == 0 ? 1000.0 : c == 1 ? 1500.0 : 3000.0; }
// The right channel's level differs from the left's, so swapped channels would show.
double ToneLevel(int c) { return c == 1 ? 0.25 : 0.5; }

// Writes seconds × rate frames, rounded: 0.2 s at 22050 Hz gives 4410. ASSERT_TRUE in a void
// helper returns from the helper only, so the calling test goes on.
void WriteWav(const fs::path& path, int rate, int channels, int format, double seconds) {
    const sf_count_t frames = static_cast<sf_count_t>(std::llround(seconds * rate));
    std::vector<double> x(static_cast<std::size_t>(frames) * channels);
    // Interleaved: frame n of channel c sits at n × channels + c.
    for (sf_count_t n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c)
            x[n * channels + c] = ToneLevel(c) * std::sin(2.0 * std::numbers::pi * ToneFrequency(c) * n / rate);
    ASSERT_TRUE(WriteSoundFile(path.string(), rate, channels, format, x)) << sf_strerror(nullptr) << " " << path;
}

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Takes channel c scaled to ±1 by 32768, leaving skip frames off both ends. For example, 1000
// frames with skip 100 gives 800 values.
std::vector<double> Channel(const TSimpleAudioFile& file, int c, std::size_t skip = 0) {
    const auto& s = file.Data.SampleData;
    std::vector<double> out;
    const std::size_t frames = s.size() / 2;
    for (std::size_t n = skip; n + skip < frames; ++n) out.push_back(s[2 * n + c] / 32768.0);
    return out;
}

// Four bytes per frame: two channels of 16-bit samples.
std::size_t Frames(const TSimpleAudioFile& file) { return file.Data.SampleBytes / 4; }

// Asks the shell's command -v, so a tool counts only when found on PATH.
bool HaveTool(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

class AudioFileLoader : public ::testing::Test {
protected:
    // One folder per process, named by its PID, is shared by the whole suite. It is removed at the
    // end, ignoring any error.
    static void SetUpTestSuite() {
        Dir = fs::temp_directory_path() / ("wavory-files-test-" + std::to_string(::getpid()));
        fs::create_directories(Dir);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
    static fs::path Dir;
};
fs::path AudioFileLoader::Dir;

}  // namespace

TEST_F(AudioFileLoader, WavRatesChannelsAndEncodingsComeOutAsStereoAtTheTargetRate) {
    struct Case {
        int rate, channels, format;
        std::uint32_t target;
    };
    // Rates run from 11025 to 192000 Hz, channels from mono to six, and encodings from unsigned
    // 8-bit to 64-bit float. With targets of 44100 and 48000 Hz, the cases cover up-conversion,
    // down-conversion and none.
    const Case cases[] = {
        {11025, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 44100},    {16000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100},
        {22050, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100},    {32000, 1, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 44100},
        {44100, 6, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 44100},  {44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100},
        {48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_32, 44100},    {48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100},
        {88200, 2, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 44100},  {96000, 6, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 44100},
        {192000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100},   {192000, 1, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 44100},
        {44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000},    {96000, 2, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 48000},
    };
    const double seconds = 0.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.channels << " ch, format 0x" << std::hex
                                          << c.format << std::dec << ", target " << c.target);
        const fs::path path = Dir / ("tone-" + std::to_string(c.rate) + "-" + std::to_string(c.channels) + "ch-" +
                                     std::to_string(c.format) + ".wav");
        WriteWav(path, c.rate, c.channels, c.format, seconds);
        // Created before the load, so any message posted during it is caught.
        TMessageRecorder messages;
        TSimpleAudioFile file;
        ASSERT_EQ(file.LoadFile(path.string(), c.target), 0);
        EXPECT_TRUE(messages.Messages.empty());
        EXPECT_EQ(file.Filename, path.string());
        EXPECT_EQ(file.FileSampleRate, static_cast<std::uint32_t>(c.rate));
        EXPECT_EQ(file.FileNumChannels(), static_cast<std::uint32_t>(c.channels));
        // FileBitsPerSample holds the source's libsndfile format code, not a bit count.
        EXPECT_EQ(file.FileBitsPerSample(), static_cast<std::uint32_t>(c.format));
        // SampleBytes counts bytes and SampleData counts 16-bit samples, so it is twice the size.
        EXPECT_EQ(file.Data.SampleData.size() * 2, file.Data.SampleBytes);
        // 0.5 s at a 44100 Hz target is 22050 frames, within 2.
        EXPECT_NEAR(static_cast<double>(Frames(file)), seconds * c.target, 2.0);

        // 44100 / 50 is 882 frames, which is 20 ms.
        const std::size_t skip = c.target / 50;  // leave out the converter's edges
        const std::vector<double> left = Channel(file, 0, skip);
        const std::vector<double> right = Channel(file, 1, skip);
        EXPECT_NEAR(ToneAmplitude(left, 1000.0, c.target), 0.5, 0.01);
        // All of the left channel's power is in the tone: nothing of another channel.
        EXPECT_NEAR(Rms(left), 0.5 / std::sqrt(2.0), 0.01);
        if (c.channels == 1) {
            EXPECT_EQ(left, right);
        } else {
            EXPECT_NEAR(ToneAmplitude(right, 1500.0, c.target), 0.25, 0.01);
            EXPECT_NEAR(Rms(right), 0.25 / std::sqrt(2.0), 0.01);
        }
    }
}

TEST_F(AudioFileLoader, WavAtTheTargetRateIsCopiedSampleForSample) {
    const fs::path path = Dir / "exact.WAV";  // the extension is compared in lower case
    WriteWav(path, 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0);
    TSimpleAudioFile file;
    ASSERT_EQ(file.LoadFile(path.string(), 44100), 0);
    // One second is 44100 frames at 4 bytes each: 176400.
    EXPECT_EQ(file.Data.SampleBytes, 176400u);
    // In libsndfile's numbering, SF_FORMAT_WAV | SF_FORMAT_PCM_16 is 65538, the format written
    // above.
    EXPECT_EQ(file.FileBitsPerSample(), 65538u);
    EXPECT_EQ(file.FileNumChannels(), 2u);
    EXPECT_EQ(file.FileSampleRate, 44100u);
    // libsndfile writes x * 32767 rounded; the loader must hand those samples on untouched.
    for (std::size_t n = 0; n < 44100; n += 997) {
        for (int c = 0; c < 2; ++c) {
            const double x = ToneLevel(c) * std::sin(2.0 * std::numbers::pi * ToneFrequency(c) * n / 44100);
            EXPECT_EQ(file.Data.SampleData[2 * n + c], static_cast<std::int16_t>(std::lrint(x * 32767.0))) << n;
        }
    }
}

TEST_F(AudioFileLoader, Utf8PathsAreUsedAsTheyAre) {
    // The stored Filename must equal this non-ASCII path byte for byte.
    const fs::path path = Dir / "Grüße – ♫ Tön.wav";
    WriteWav(path, 22050, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.2);
    TSimpleAudioFile file;
    ASSERT_EQ(file.LoadFile(path.string(), 44100), 0);
    EXPECT_EQ(file.Filename, path.string());
    // 4410 frames at 22050 Hz become 8820 at 44100 Hz.
    EXPECT_NEAR(static_cast<double>(Frames(file)), 8820.0, 2.0);
}

TEST_F(AudioFileLoader, BrokenWavFilesFailWithTheReason) {
    struct Case {
        const char* name;
        std::string content;  // empty: made by the test body
        std::string reason;   // how the reason begins
    };
    std::string header;
    {
        // Writing 0 seconds gives a valid header with no frames, which is used for the
        // holds-no-audio case.
        const fs::path tmp = Dir / "header-source.wav";
        WriteWav(tmp, 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.0);
        std::ifstream in(tmp, std::ios::binary);
        header.assign(std::istreambuf_iterator<char>(in), {});
    }
    const fs::path low = Dir / "low-rate.wav";
    WriteWav(low, 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.1);

    const Case cases[] = {
        {"empty.wav", "", "the file is empty"},
        {"text.wav", "This is not a sound file at all, just some words.\n", "it is not an audio file"},
        {"riff-only.wav", std::string("RIFF\x10\0\0\0WAVE", 12), "it is cut short"},
        {"header-only.wav", header, "it holds no audio"},
        {"low-rate.wav", "", "its sample rate of 8000 Hz is outside 11025 to 192000 Hz"},
        {"missing.wav", "", "the file does not exist"},
        {"folder.wav", "", "it is a folder, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = Dir / c.name;
        // Only listed contents are written, plus the empty file. missing.wav stays absent, and
        // low-rate.wav keeps its 8000 Hz audio.
        if (!c.content.empty() || std::string(c.name) == "empty.wav") WriteText(path, c.content);
        if (std::string(c.name) == "folder.wav") fs::create_directories(path);
        TSimpleAudioFile file;
        // A good load comes first, so the failing load can be checked for leaving its data and
        // name alone.
        const fs::path good = Dir / "previous.wav";
        WriteWav(good, 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.1);
        ASSERT_EQ(file.LoadFile(good.string(), 44100), 0);
        const std::uint32_t bytes = file.Data.SampleBytes;
        TMessageRecorder messages;
        EXPECT_EQ(file.LoadFile(path.string(), 44100), -1);
        EXPECT_TRUE(messages.Messages.empty()) << "the caller tells the user";
        EXPECT_TRUE(StartsWith(file.LastError(), c.reason)) << file.LastError();
        // Nothing of the failed file: the last good one stays as it was.
        EXPECT_EQ(file.Data.SampleBytes, bytes);
        EXPECT_EQ(file.Filename, good.string());
    }
}

TEST_F(AudioFileLoader, TruncatedWavLoadsWhatIsThere) {
    const fs::path path = Dir / "truncated.wav";
    WriteWav(path, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0);
    // The test counts 44 header bytes, then 24000 frames of 4 bytes (0.5 s at 48000 Hz), then 2
    // bytes of half a frame.
    fs::resize_file(path, 44 + 4 * 24000 + 2);  // half the frames and half a frame
    TMessageRecorder messages;
    TSimpleAudioFile file;
    ASSERT_EQ(file.LoadFile(path.string(), 44100), 0);
    // 0.5 s is 22050 frames at 44100 Hz, and the half frame adds nothing.
    EXPECT_NEAR(static_cast<double>(Frames(file)), 22050.0, 2.0);
    EXPECT_NEAR(ToneAmplitude(Channel(file, 0, 1000), 1000.0, 44100), 0.5, 0.01);
}

// A header that promises more data than 4 GiB of stereo 16-bit samples at the
// target rate is refused before anything is allocated (the file itself is sparse).
TEST_F(AudioFileLoader, WavTooLargeForMemoryIsRefused) {
    const fs::path path = Dir / "huge.wav";
    {
        // A data size just under 2^32 bytes.
        const std::uint32_t dataBytes = 0xFFFFFF00u;
        auto le32 = [](std::string& s, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        };
        auto le16 = [](std::string& s, std::uint16_t v) {
            s.push_back(static_cast<char>(v & 0xFF));
            s.push_back(static_cast<char>(v >> 8));
        };
        std::string h = "RIFF";
        // The RIFF size counts everything after its own field: 36 header bytes plus the data.
        le32(h, 36 + dataBytes);
        h += "WAVEfmt ";
        le32(h, 16);
        le16(h, 1);      // PCM
        le16(h, 1);      // mono
        le32(h, 11025);  // rate
        le32(h, 11025);  // bytes per second
        le16(h, 1);      // block align
        le16(h, 8);      // bits
        h += "data";
        le32(h, dataBytes);
        WriteText(path, h);
        std::error_code ec;
        // Growing the file to 44 header bytes plus the promised data makes the header true without
        // writing the data.
        fs::resize_file(path, 44 + std::uint64_t{dataBytes}, ec);
        if (ec) GTEST_SKIP() << "cannot make a sparse file here: " << ec.message();
    }
    TSimpleAudioFile file;
    // At 11025 Hz mono 8-bit, each byte is a frame, and there are four times as many frames at
    // 44100 Hz. At 4 bytes each in stereo 16-bit, that is far past 4 GiB.
    EXPECT_EQ(file.LoadFile(path.string(), 44100), -1);
    EXPECT_EQ(file.LastError(), "it is too large to load into memory");
    fs::remove(path);
}

class Mp3Loader : public AudioFileLoader {
protected:
    // Runs the base setup first for Dir. Without lame, Ok stays false and SetUp skips every test
    // here.
    static void SetUpTestSuite() {
        AudioFileLoader::SetUpTestSuite();
        if (!HaveTool("lame")) return;
        Encode("stereo-44100", 44100, 2, 3.0);
        Encode("stereo-48000", 48000, 2, 1.0);
        Encode("mono-44100", 44100, 1, 1.0);
        Encode("stereo-22050", 22050, 2, 1.0);
        Ok = true;
    }
    // Writes the tone as 16-bit WAV and encodes it with lame at a constant 192 kbps. A failed
    // encode is recorded as a failure but does not stop setup.
    static void Encode(const std::string& name, int rate, int channels, double seconds) {
        const fs::path wav = Dir / (name + ".source.wav");
        WriteWav(wav, rate, channels, SF_FORMAT_WAV | SF_FORMAT_PCM_16, seconds);
        const std::string cmd = "lame --quiet -b 192 '" + wav.string() + "' '" + (Dir / (name + ".mp3")).string() + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }
    void SetUp() override {
        if (!Ok) GTEST_SKIP() << "lame is not installed";
    }
    static fs::path Mp3(const std::string& name) { return Dir / (name + ".mp3"); }
    static bool Ok;
};
bool Mp3Loader::Ok = false;

TEST_F(Mp3Loader, StereoAt44100IsDecoded) {
    TMessageRecorder messages;
    TSimpleAudioFile file;
    ASSERT_EQ(file.LoadFile(Mp3(("stereo-44100")).string(), 44100), 0);
    EXPECT_TRUE(messages.Messages.empty());
    EXPECT_EQ(file.FileBitsPerSample(), 10027161u);
    EXPECT_EQ(file.FileSampleRate, 44100u);
    EXPECT_EQ(file.FileNumChannels(), 2u);
    // The encoder's delay and padding are left out: 3 s of frames.
    EXPECT_NEAR(static_cast<double>(Frames(file)), 3.0 * 44100, 1200.0);
    EXPECT_NEAR(ToneAmplitude(Channel(file, 0, 2000), 1000.0, 44100), 0.5, 0.02);
    EXPECT_NEAR(ToneAmplitude(Channel(file, 1, 2000), 1500.0, 44100), 0.25, 0.02);
}

TEST_F(Mp3Loader, StereoAt44100IsConvertedToA48000Target) {
    TSimpleAudioFile file;
    ASSERT_EQ(file.LoadFile(Mp3("stereo-44100").string(), 48000), 0);
    EXPECT_EQ(file.FileSampleRate, 44100u);
    // The same 3 s at 48000 Hz is 144000 frames, within 600.
    EXPECT_NEAR(static_cast<double>(Frames(file)), 3.0 * 48000, 600.0);
    EXPECT_NEAR(ToneAmplitude(Channel(file, 0, 2000), 1000.0, 48000), 0.5, 0.02);
    EXPECT_NEAR(ToneAmplitude(Channel(file, 1, 2000), 1500.0, 48000), 0.25, 0.02);
    // A file at the target rate itself needs no conversion.
    ASSERT_EQ(file.LoadFile(Mp3("stereo-48000").string(), 48000), 0);
    EXPECT_EQ(file.FileSampleRate, 48000u);
    EXPECT_NEAR(ToneAmplitude(Channel(file, 0, 2000), 1000.0, 48000), 0.5, 0.02);
}

TEST_F(Mp3Loader, OtherRatesAndMonoPlayLikeWav) {
    struct Case {
        const char* name;
        std::uint32_t target;
        std::uint32_t rate, channels;
    };
    for (const Case& c : {Case{"stereo-48000", 44100, 48000, 2}, Case{"stereo-22050", 44100, 22050, 2},
                          Case{"stereo-22050", 48000, 22050, 2}, Case{"mono-44100", 44100, 44100, 1}}) {
        SCOPED_TRACE(c.name);
        TSimpleAudioFile file;
        TMessageRecorder messages;
        ASSERT_EQ(file.LoadFile(Mp3(c.name).string(), c.target), 0) << file.LastError();
        EXPECT_TRUE(messages.Messages.empty());
        EXPECT_EQ(file.FileSampleRate, c.rate);
        EXPECT_EQ(file.FileNumChannels(), c.channels);
        // One second at the target, within 2 %: 882 frames of slack at 44100 Hz and 960 at 48000
        // Hz.
        EXPECT_NEAR(static_cast<double>(Frames(file)), 1.0 * c.target, c.target / 50.0);
        const auto left = Channel(file, 0, 2000);
        EXPECT_NEAR(ToneAmplitude(left, 1000.0, c.target), 0.5, 0.03);  // lame at 22.05 kHz loses a little
        if (c.channels == 1) {
            // A mono file must give identical left and right samples.
            EXPECT_EQ(left, Channel(file, 1, 2000));
        }
    }
}

TEST_F(Mp3Loader, BrokenFilesFailOrLoadWhatIsThere) {
    TSimpleAudioFile file;
    EXPECT_EQ(file.LoadFile((Dir / "missing.mp3").string(), 44100), -1);
    EXPECT_EQ(file.LastError(), "the file does not exist");
    // Each of these must fail with some reason, but only the missing file's wording is checked
    // exactly.
    for (const char* name : {"empty.mp3", "words.ogg", "zeros.mp3"}) {
        SCOPED_TRACE(name);
        const fs::path path = Dir / name;
        if (std::string(name) == "zeros.mp3")
            WriteText(path, std::string(100000, '\0'));
        else
            WriteText(path, std::string(name) == "empty.mp3" ? "" : "Ogg is not decoded here; these are words.\n");
        TMessageRecorder messages;
        EXPECT_EQ(file.LoadFile(path.string(), 44100), -1);
        EXPECT_TRUE(messages.Messages.empty());
        EXPECT_FALSE(file.LastError().empty());
    }
    const fs::path cut = Dir / "cut.mp3";
    fs::copy_file(Mp3("stereo-44100"), cut, fs::copy_options::overwrite_existing);
    // Half the bytes of the 3 s, 192 kbps file should load as about 1.5 s, within 3000 frames.
    fs::resize_file(cut, fs::file_size(cut) / 2);
    ASSERT_EQ(file.LoadFile(cut.string(), 44100), 0);
    EXPECT_NEAR(static_cast<double>(Frames(file)), 1.5 * 44100, 3000.0);
    EXPECT_NEAR(ToneAmplitude(Channel(file, 0, 2000), 1000.0, 44100), 0.5, 0.02);
}

// The block that ends the decoding is filled after the stream's last bytes with
// silence, not with whatever an earlier, louder file left in it.
TEST_F(Mp3Loader, LastBlockCarriesNothingOfTheFileBefore) {
    const fs::path quiet = Dir / "silence.source.wav";
    // 10000 frames: the stream ends inside a block.
    ASSERT_TRUE(WriteWav16(quiet.string(), 44100, 2, std::vector<std::int16_t>(2 * 10000, 0)));
    const fs::path quietMp3 = Dir / "silence.mp3";
    ASSERT_EQ(std::system(("lame --quiet -b 192 '" + quiet.string() + "' '" + quietMp3.string() + "'").c_str()), 0);
    TSimpleAudioFile file;
    // The loud file is loaded into the same object first, so anything it left behind would show as
    // a peak. Under 64 of 32767 allows only codec noise.
    ASSERT_EQ(file.LoadFile(Mp3("stereo-44100").string(), 44100), 0);
    ASSERT_EQ(file.LoadFile(quietMp3.string(), 44100), 0);
    int peak = 0;
    for (std::int16_t s : file.Data.SampleData) peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_LT(peak, 64);
}
