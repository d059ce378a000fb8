// Every kind of file the program plays, made at test time with the tools a user
// would make them with, played at its true pitch and length; and every file it
// cannot play refused with a reason in plain words.
#include "files/AudioDecoder.h"
#include "files/AudioFileObject.h"

#include "support/TestAudio.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kLeftTone = 1000.0, kRightTone = 1500.0, kLevel = 0.5, kSeconds = 1.0;
constexpr std::uint32_t kTarget = 44100;

int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

void WriteBytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The frequency of a steady tone from its rising zero crossings (interpolated
// between samples): a file played at the wrong rate is off by the ratio of the rates.
double MeasuredFrequency(const std::vector<double>& x, double rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t n = 1; n < x.size(); ++n) {
        if (x[n - 1] < 0 && x[n] >= 0) {
            const double at = static_cast<double>(n - 1) + x[n - 1] / (x[n - 1] - x[n]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

std::vector<double> Channel(const TSimpleAudioFile& file, int c) {
    const auto& s = file.Data.SampleData;
    std::vector<double> out;
    for (std::size_t n = c; n < s.size(); n += 2) out.push_back(s[n] / 32768.0);
    return out;
}

// The steady middle of a channel, without the codecs' and converter's edges.
std::vector<double> Middle(const std::vector<double>& x) {
    const std::size_t edge = x.size() / 10;
    return {x.begin() + static_cast<std::ptrdiff_t>(edge), x.end() - static_cast<std::ptrdiff_t>(edge)};
}

class Decoders : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = fs::temp_directory_path() / ("wavory-decoder-test-" + std::to_string(::getpid()));
        fs::create_directories(Dir);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
    // A tone of kSeconds at `rate`: 1000 Hz on the left (and only) channel, 1500 Hz on the right.
    static fs::path SourceWav(int rate, int channels) {
        const fs::path wav = Dir / ("source-" + std::to_string(rate) + "-" + std::to_string(channels) + ".wav");
        if (!fs::exists(wav)) {
            const std::string tones = channels == 1 ? "sine 1000" : "sine 1000 sine 1500";
            const std::string cmd = "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                                    " -b 16 '" + wav.string() + "' synth " + std::to_string(kSeconds) + " " + tones +
                                    " vol " + std::to_string(kLevel);
            EXPECT_EQ(Shell(cmd), 0) << cmd;
        }
        return wav;
    }
    // The file of one kind made as its users make it: sox writes WAV, AIFF, FLAC
    // and Ogg Vorbis; lame MP3 and opusenc Opus, which sox cannot write.
    static fs::path Make(const std::string& kind, int rate, int channels) {
        const fs::path wav = SourceWav(rate, channels);
        const fs::path out = Dir / ("tone-" + std::to_string(rate) + "-" + std::to_string(channels) + "." + kind);
        std::string cmd;
        if (kind == "mp3")
            cmd = "lame --quiet -b 192 '" + wav.string() + "' '" + out.string() + "'";
        else if (kind == "opus")
            cmd = "opusenc --quiet '" + wav.string() + "' '" + out.string() + "'";
        else
            cmd = "sox '" + wav.string() + "' '" + out.string() + "'";
        EXPECT_EQ(Shell(cmd), 0) << cmd;
        return out;
    }
    static fs::path Dir;
};
fs::path Decoders::Dir;

}  // namespace

TEST_F(Decoders, EveryKindOfFilePlaysAtItsTruePitchAndLengthWhateverItsRateAndChannels) {
    struct Kind {
        const char* extension;
        const char* encoding;  // how the Bits box's text begins
        double level;          // the lossy codecs keep the level within this
    };
    const Kind kinds[] = {{"wav", "16-bit", 0.002}, {"aiff", "16-bit", 0.002}, {"flac", "FLAC 16-bit", 0.002},
                          {"ogg", "Vorbis ", 0.03},  {"opus", "Opus ", 0.03},   {"mp3", "MP3 ", 0.03}};
    for (const Kind& kind : kinds) {
        for (int channels : {1, 2}) {
            for (int rate : {22050, 44100, 48000, 96000}) {
                SCOPED_TRACE(::testing::Message() << kind.extension << ", " << channels << " ch, " << rate << " Hz");
                const fs::path path = Make(kind.extension, rate, channels);
                TMessageRecorder messages;
                TSimpleAudioFile file;
                ASSERT_EQ(file.LoadFile(path.string(), kTarget), 0) << file.LastError();
                EXPECT_TRUE(messages.Messages.empty());

                // Opus is decoded at 24 kHz for a source of 24 kHz or less and at 48 kHz above;
                // MPEG audio stops at 48 kHz, so lame makes 48 kHz of a 96 kHz source.
                std::uint32_t fileRate = static_cast<std::uint32_t>(rate);
                if (std::string(kind.extension) == "opus") fileRate = rate <= 24000 ? 24000 : 48000;
                if (std::string(kind.extension) == "mp3" && rate > 48000) fileRate = 48000;
                EXPECT_EQ(file.FileSampleRate, fileRate);
                EXPECT_EQ(file.FileNumChannels(), static_cast<std::uint32_t>(channels));

                // The length: one second at the target rate, the codecs' delay and padding left out.
                EXPECT_NEAR(static_cast<double>(file.Data.SampleBytes / 4), kSeconds * kTarget, 0.002 * kTarget);
                const auto left = Middle(Channel(file, 0));
                const auto right = Middle(Channel(file, 1));
                EXPECT_NEAR(MeasuredFrequency(left, kTarget), kLeftTone, 0.5);
                EXPECT_NEAR(ToneAmplitude(left, kLeftTone, kTarget), kLevel, kind.level);
                if (channels == 1) {
                    EXPECT_EQ(left, right);
                } else {
                    EXPECT_NEAR(MeasuredFrequency(right, kTarget), kRightTone, 0.5);
                    EXPECT_NEAR(ToneAmplitude(right, kRightTone, kTarget), kLevel, kind.level);
                }
            }
        }
    }
}

TEST_F(Decoders, TheBitsBoxTextSaysTheEncodingInWords) {
    struct Case {
        const char* name;
        int format;  // 0: made by the command
        const char* command;
        const char* expected;  // exact, or how it begins when it ends in "~"
    };
    const fs::path source = SourceWav(44100, 2);
    const std::string in = "'" + source.string() + "' ";
    const Case cases[] = {
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, nullptr, "8-bit"},
        {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, nullptr, "16-bit"},
        {"s24.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, nullptr, "24-bit"},
        {"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, nullptr, "32-bit"},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, nullptr, "32-bit float"},
        {"double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, nullptr, "64-bit float"},
        {"ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, nullptr, "u-law"},
        {"s24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, nullptr, "24-bit"},
        {"s24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, nullptr, "FLAC 24-bit"},
        {"cbr.mp3", 0, "lame --quiet -b 320 ", "MP3 320 kbps"},
        {"cbr128.mp3", 0, "lame --quiet -b 128 ", "MP3 128 kbps"},
        {"vbr.mp3", 0, "lame --quiet -V 2 ", "MP3 ~"},
        {"q5.ogg", 0, "oggenc --quiet -q 5 -o ", "Vorbis "},
        {"b96.opus", 0, "opusenc --quiet --bitrate 96 ", "Opus "},
    };
    const auto samples = ReadSoundFile(source.string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = Dir / c.name;
        if (c.format) {
            SF_INFO info{};
            info.samplerate = 44100;
            info.channels = 2;
            info.format = c.format;
            SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
            ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
            for (std::size_t n = 0; n < samples[0].size(); ++n) {
                const double frame[2] = {samples[0][n], samples[1][n]};
                sf_writef_double(f, frame, 1);
            }
            sf_close(f);
        } else {
            // oggenc names its output first; the others take it last.
            const std::string cmd = std::string(c.command) == "oggenc --quiet -q 5 -o "
                                        ? c.command + ("'" + path.string() + "' ") + in
                                        : c.command + in + "'" + path.string() + "'";
            ASSERT_EQ(Shell(cmd), 0) << cmd;
        }
        std::string reason;
        const auto decoder = OpenAudioDecoder(path.string(), reason);
        ASSERT_NE(decoder, nullptr) << reason;
        const std::string& text = decoder->Facts().Encoding;
        const std::string expected = c.expected;
        if (expected.back() == '~' || expected.back() == ' ') {
            EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
            // An average rate: the file's bits over its length, within a few kbps.
            const double kbps = std::stod(text.substr(expected.size()));
            const double actual = 8.0 * static_cast<double>(fs::file_size(path)) / kSeconds / 1000.0;
            EXPECT_NEAR(kbps, actual, 0.1 * actual) << text;
            EXPECT_EQ(text.substr(text.size() - 5), " kbps");
        } else {
            EXPECT_EQ(text, expected);
        }
    }
}

TEST_F(Decoders, TheContentDecidesTheDecoderNotTheName) {
    struct Case {
        const char* kind;      // what is inside
        const char* name;      // what it is called
        std::int32_t format;   // the major format found
    };
    const Case cases[] = {
        {"aiff", "aiff-called.wav", SF_FORMAT_AIFF},
        {"mp3", "mp3-called.wav", MP3FormatCode},
        {"wav", "wav-called.mp3", SF_FORMAT_WAV},
        {"flac", "flac-called.ogg", SF_FORMAT_FLAC},
        {"opus", "no-extension", SF_FORMAT_OGG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path made = Make(c.kind, 44100, 2);
        const fs::path path = Dir / c.name;
        fs::copy_file(made, path, fs::copy_options::overwrite_existing);
        std::string reason;
        const auto decoder = OpenAudioDecoder(path.string(), reason);
        ASSERT_NE(decoder, nullptr) << reason;
        const std::int32_t format = decoder->Facts().Format;
        EXPECT_EQ(format == MP3FormatCode ? format : (format & SF_FORMAT_TYPEMASK), c.format);
    }
    // An MP3 behind a large ID3 tag (a cover picture) and junk before its first frame.
    const std::string mp3 = ReadBytes(Make("mp3", 44100, 2));
    std::string tag = "ID3";
    tag += std::string("\x03\x00\x00", 3);
    const std::uint32_t size = 200000;
    for (int shift : {21, 14, 7, 0}) tag.push_back(static_cast<char>((size >> shift) & 0x7F));
    tag += std::string(size, '\0');
    const fs::path tagged = Dir / "tagged.mp3";
    WriteBytes(tagged, tag + "junk" + mp3);
    TSimpleAudioFile file;
    ASSERT_EQ(file.LoadFile(tagged.string(), kTarget), 0) << file.LastError();
    EXPECT_NEAR(MeasuredFrequency(Middle(Channel(file, 0)), kTarget), kLeftTone, 0.5);
    EXPECT_EQ(file.FileBitsPerSample(), static_cast<std::uint32_t>(MP3FormatCode));

    // Junk and no tag before the first frame: the name sends it on to the MPEG decoder
    // once libsndfile gives up; each open gives back every descriptor it took.
    const fs::path junk = Dir / "junk-first.mp3";
    WriteBytes(junk, "junkjunk" + mp3);
    const auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    const auto before = openDescriptors();
    for (int i = 0; i < 5; ++i) {
        std::string reason;
        const auto decoder = OpenAudioDecoder(junk.string(), reason);
        ASSERT_NE(decoder, nullptr) << reason;
        EXPECT_EQ(decoder->Facts().Format, MP3FormatCode);
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(Decoders, AFileThatCannotBePlayedIsRefusedWithTheReasonInPlainWords) {
    const std::string wav = ReadBytes(Make("wav", 44100, 2));
    const std::string ogg = ReadBytes(Make("ogg", 44100, 2));
    const std::string flac = ReadBytes(Make("flac", 44100, 2));
    std::string unknownCodec = wav;
    unknownCodec[20] = '\x77';  // the 'fmt ' chunk's format tag
    unknownCodec[21] = '\x77';
    std::string noChannels = wav;
    noChannels[22] = '\0';
    std::string speex = ogg;
    speex.replace(28, 8, "Speex   ");
    std::string damagedFlac = flac;
    for (std::size_t i = 2000; i < 6000; ++i) damagedFlac[i] = static_cast<char>(i * 7);
    fs::create_directories(Dir / "folder.wav");

    struct Case {
        const char* name;
        std::string bytes;  // written unless the name is "missing.wav" or "folder.wav"
        std::string reason;  // exact, or how it begins when it ends in "..."
    };
    const Case cases[] = {
        {"missing.wav", {}, "the file does not exist"},
        {"folder.wav", {}, "it is a folder, not a file"},
        {"empty.mp3", "", "the file is empty"},
        {"words.wav", "These are words, not sound.\n", "it is not an audio file"},
        {"words.mp3", "These are words, not sound.\n", "it is not an audio file"},
        {"words.flac", std::string(5000, 'w'), "it is not an audio file"},
        {"zeros.mp3", std::string(100000, '\0'), "it is not an audio file"},
        {"song.m4a", std::string("\0\0\0\x20" "ftypM4A \0\0\0\0M4A mp42isom", 28) + std::string(2000, '\0'),
         "it is an MP4 file (AAC or ALAC), a format this program does not read"},
        {"song.wma", std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9", 10) + std::string(2000, '\0'),
         "it is a Windows Media file (WMA), a format this program does not read"},
        {"codec.wav", unknownCodec, "it is a WAV file of an encoding this program does not read (format tag 0x7777)"},
        {"speex.ogg", speex, "it is an Ogg file of Speex, a format this program does not read"},
        {"no-channels.wav", noChannels, "it is damaged at byte ..."},
        {"cut.ogg", ogg.substr(0, 2000), "it is cut short"},
        {"damaged.flac", damagedFlac, "it is damaged at byte ..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = Dir / c.name;
        if (std::string(c.name) != "missing.wav" && std::string(c.name) != "folder.wav") WriteBytes(path, c.bytes);
        TSimpleAudioFile file;
        EXPECT_EQ(file.LoadFile(path.string(), kTarget), -1);
        const std::string& reason = file.LastError();
        if (c.reason.size() > 3 && c.reason.substr(c.reason.size() - 3) == "...") {
            const std::string begin = c.reason.substr(0, c.reason.size() - 3);
            ASSERT_EQ(reason.rfind(begin, 0), 0u) << reason;
            // A byte position and then what the library met there: never a code alone.
            const std::string rest = reason.substr(begin.size());
            EXPECT_GT(std::stoll(rest), 0) << reason;
            EXPECT_NE(rest.find(" ("), std::string::npos) << reason;
        } else {
            EXPECT_EQ(reason, c.reason);
        }
        EXPECT_EQ(reason.find("0x7f"), std::string::npos) << "no pointer in a reason";
    }
}

TEST(AudioFormats, TheNameTestTakesEveryExtensionOfEveryFormatInAnyCaseAndNothingElse) {
    for (const TAudioFormat& format : AudioFormats()) {
        SCOPED_TRACE(format.Name);
        EXPECT_FALSE(format.MimeTypes.empty());
        for (const std::string& ext : format.Extensions) {
            EXPECT_TRUE(IsAudioFileName("/music/Song." + ext));
            std::string upper = ext;
            for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_TRUE(IsAudioFileName("Song." + upper));
        }
    }
    for (const char* name : {"notes.txt", "wav", "mp3", "/music/song.wav.part", "/music.wav/song", "song.",
                             "cover.jpg", "song.m4a"})
        EXPECT_FALSE(IsAudioFileName(name)) << name;
}
