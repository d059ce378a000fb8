// ReplayGain as FLAC, Ogg Vorbis, Opus and MP3 files carry it, made by the usual tools.
#include "files/ReplayGainTags.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ReplayGainTagsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("wavory-rgtags-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        // This makes 0.1 s of 48 kHz stereo. Each sample climbs by 37 per frame and wraps at 8000,
        // and the right channel sits 500 above the left, so the encoders get sound that is not
        // silent.
        wav = WriteWav16((dir / "plain.wav").string(), 48000, 2, 4800,
                         [](std::int64_t f, int c) { return static_cast<std::int16_t>((f * 37 + c * 500) % 8000); });
        // A comment far longer than a page and than any of ours: read past, never taken whole.
        std::ofstream(dir / "lyrics.txt") << std::string(100000, 'x');
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs a shell command in the test's folder; `{in}` is the plain WAV file, `{out}` the file made.
    std::string Make(const std::string& name, std::string command) {
        const std::string out = (dir / name).string();
        // Every placeholder is replaced by its single-quoted path. Each search starts again from
        // the beginning, so all occurrences are replaced, including repeated ones.
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{in}", "'" + wav + "'"},
                                         {"{out}", "'" + out + "'"}, {"{dir}", "'" + dir.string() + "'"}})
            for (std::size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, key.size(), value);
        // Output is thrown away. A nonzero exit records a failure, but the path is still returned.
        if (std::system(("(" + command + ") >/dev/null 2>&1").c_str()) != 0) ADD_FAILURE() << command;
        return out;
    }

    fs::path dir;
    std::string wav;
};

// An APEv2 tag (footer only, as mp3gain writes it) of text items.
std::string ApeTag(const std::vector<std::pair<std::string, std::string>>& items) {
    // Appends v least significant byte first, so 2000 becomes the bytes D0 07 00 00.
    const auto le32 = [](std::string& s, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
    };
    std::string body;
    // Each item is the value's length, a zero flags word, the key, a NUL and the value, which is
    // not NUL-terminated.
    for (const auto& [key, value] : items) {
        le32(body, static_cast<std::uint32_t>(value.size()));
        le32(body, 0);
        body += key;
        body += '\0';
        body += value;
    }
    // The footer is 32 bytes: the 8-byte preamble, version 2000, tag size, item count, zero flags
    // and 8 reserved zero bytes.
    std::string footer = "APETAGEX";
    le32(footer, 2000);
    // The size counts the items plus this footer. The items in the APE test make a 136-byte body,
    // so it is 168.
    le32(footer, static_cast<std::uint32_t>(body.size() + 32));
    le32(footer, static_cast<std::uint32_t>(items.size()));
    le32(footer, 0);
    footer += std::string(8, '\0');
    return body + footer;
}

void Append(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

void ExpectTags(const TReplayGainTags& t, float trackGain, float trackPeak, float albumGain, float albumPeak,
                const std::string& what) {
    // An expected NaN matches only NaN, which stands for an absent value. Any other expected value
    // must lie within 1e-4.
    const auto same = [](float a, float b) { return std::isnan(a) ? std::isnan(b) : std::fabs(a - b) < 1e-4f; };
    EXPECT_TRUE(same(trackGain, t.TrackGainDb)) << what << ": track gain " << t.TrackGainDb;
    EXPECT_TRUE(same(trackPeak, t.TrackPeak)) << what << ": track peak " << t.TrackPeak;
    EXPECT_TRUE(same(albumGain, t.AlbumGainDb)) << what << ": album gain " << t.AlbumGainDb;
    EXPECT_TRUE(same(albumPeak, t.AlbumPeak)) << what << ": album peak " << t.AlbumPeak;
}

}  // namespace

TEST(ReplayGainValues, TextsAsTaggersWriteThem) {
    const struct {
        const char* text;
        float gain, peak;
    } cases[] = {
        {"-6.54 dB", -6.54f, NAN},  {"+2.10 dB", 2.10f, NAN},  {"-6.54dB", -6.54f, NAN},
        {" 3 ", 3.0f, 3.0f},        {"-6,54 dB", -6.54f, NAN}, {"0.988212", 0.988212f, 0.988212f},
        {"1.25", 1.25f, 1.25f},     {"0", 0.0f, NAN},          {"-1", -1.0f, NAN},
        {"", NAN, NAN},             {"dB", NAN, NAN},          {"loud", NAN, NAN},
        {"-6.54 dBFS", NAN, NAN},   {"nan", NAN, NAN},         {"inf", NAN, NAN},
        {"75 dB", NAN, NAN},        {"1e9", NAN, NAN},
    };
    for (const auto& c : cases) {
        // Each text goes through both parsers. A gain may carry a " dB" suffix and a decimal
        // comma; a peak may not. Per the cases, zero and negative texts are not peaks, and
        // out-of-range or non-finite texts are rejected by both.
        const float gain = ParseReplayGainDb(c.text), peak = ParseReplayGainPeak(c.text);
        EXPECT_TRUE(std::isnan(c.gain) ? std::isnan(gain) : std::fabs(gain - c.gain) < 1e-6f) << c.text << " " << gain;
        EXPECT_TRUE(std::isnan(c.peak) ? std::isnan(peak) : std::fabs(peak - c.peak) < 1e-6f) << c.text << " " << peak;
    }
    // Opus: Q7.8 dB to -23 LUFS, 5 dB below the ReplayGain reference.
    EXPECT_FLOAT_EQ(ParseOpusR128Gain("-512"), 3.0f);
    EXPECT_FLOAT_EQ(ParseOpusR128Gain("0"), 5.0f);
    EXPECT_FLOAT_EQ(ParseOpusR128Gain("+384"), 6.5f);
    // The lowest Q7.8 value: -32768 / 256 = -128 dB, plus 5 gives -123.
    EXPECT_FLOAT_EQ(ParseOpusR128Gain("-32768"), -123.0f);
    // Fractions, units, values beyond the 16-bit range and non-numbers give NaN.
    for (const char* bad : {"-512.5", "-2 dB", "40000", "", "x"}) EXPECT_TRUE(std::isnan(ParseOpusR128Gain(bad))) << bad;
}

TEST_F(ReplayGainTagsTest, EachContainerAndItsKindOfTag) {
    // The quotes around this text in the Ogg command keep its blank inside one argument.
    const std::string rg = "REPLAYGAIN_TRACK_GAIN=-6.54 dB";
    const struct {
        std::string name, command;
        float trackGain, trackPeak, albumGain, albumPeak;
    } cases[] = {
        {"tagged.flac",
         "flac -s -o {out} {in} && metaflac --set-tag-from-file=LYRICS={dir}/lyrics.txt "
         "--set-tag='replaygain_track_gain=-6.54 dB' --set-tag=REPLAYGAIN_TRACK_PEAK=0.988212 "
         "--set-tag='REPLAYGAIN_ALBUM_GAIN=-7.10 dB' --set-tag=REPLAYGAIN_ALBUM_PEAK=1.000000 {out}",
         -6.54f, 0.988212f, -7.10f, 1.0f},
        {"plain.flac", "flac -s -o {out} {in}", NAN, NAN, NAN, NAN},
        {"tagged.ogg",
         "oggenc -Q -o {out} -c '" + rg + "' -c REPLAYGAIN_TRACK_PEAK=0.5 {in} && vorbiscomment -a "
         "-t \"LYRICS=$(cat {dir}/lyrics.txt)\" -t 'REPLAYGAIN_ALBUM_GAIN=+1.5 dB' {out}",
         -6.54f, 0.5f, 1.5f, NAN},
        // Opus: R128 gains relative to -23 LUFS; REPLAYGAIN_* only where no R128 gain says otherwise.
        {"tagged.opus",
         "opusenc --quiet --comment \"LYRICS=$(cat {dir}/lyrics.txt)\" --comment R128_TRACK_GAIN=-512 "
         "--comment R128_ALBUM_GAIN=256 --comment 'REPLAYGAIN_TRACK_GAIN=-20 dB' "
         "--comment REPLAYGAIN_TRACK_PEAK=0.75 {in} {out}",
         3.0f, 0.75f, 6.0f, NAN},
        {"replaygain-only.opus", "opusenc --quiet --comment 'REPLAYGAIN_ALBUM_GAIN=-4 dB' {in} {out}", NAN, NAN, -4.0f,
         NAN},
        // R128 names mean nothing outside Opus.
        {"r128.flac", "flac -s -o {out} {in} && metaflac --set-tag=R128_TRACK_GAIN=-512 {out}", NAN, NAN, NAN, NAN},
        {"tagged.mp3",
         "lame --quiet --id3v2-only --tv 'TXXX=replaygain_track_gain=-6.54 dB' "
         "--tv TXXX=REPLAYGAIN_TRACK_PEAK=0.988212 --tv 'TXXX=REPLAYGAIN_ALBUM_GAIN=-8 dB' {in} {out}",
         -6.54f, 0.988212f, -8.0f, NAN},
        {"plain.mp3", "lame --quiet {in} {out}", NAN, NAN, NAN, NAN},
    };
    for (const auto& c : cases) {
        // Each case builds its file with the real tools and then reads it back.
        const std::string path = Make(c.name, c.command);
        ExpectTags(ReadReplayGainTags(path), c.trackGain, c.trackPeak, c.albumGain, c.albumPeak, c.name);
    }
}

TEST_F(ReplayGainTagsTest, ApeTagsAtTheEndAndAfterTheFilesOwnTags) {
    // Keys in mixed case and a non-ReplayGain item check that APE keys are matched without regard
    // to case and that other items are ignored.
    const std::vector<std::pair<std::string, std::string>> items = {
        {"Artist", "Someone"}, {"REPLAYGAIN_TRACK_GAIN", "-3.21 dB"}, {"replaygain_track_peak", "0.900000"},
        {"REPLAYGAIN_ALBUM_GAIN", "-4.00 dB"}};
    // As mp3gain leaves it: the APE tag last, or before an ID3v1 tag.
    const std::string last = Make("ape.mp3", "lame --quiet {in} {out}");
    Append(last, ApeTag(items));
    ExpectTags(ReadReplayGainTags(last), -3.21f, 0.9f, -4.0f, NAN, "APE last");
    const std::string beforeV1 = Make("ape-v1.mp3", "lame --quiet {in} {out}");
    // The 128-byte ID3v1 block, "TAG" plus 125 zeros, follows the APE tag, so the reader must look
    // 128 bytes before the end to find the APE footer.
    Append(beforeV1, ApeTag(items) + "TAG" + std::string(125, '\0'));
    ExpectTags(ReadReplayGainTags(beforeV1), -3.21f, 0.9f, -4.0f, NAN, "APE before ID3v1");
    // The file's own tag wins over an APE tag that says something else.
    const std::string both = Make("both.mp3", "lame --quiet --tv 'TXXX=REPLAYGAIN_TRACK_GAIN=-1 dB' {in} {out}");
    Append(both, ApeTag(items));
    // The APE values are not merged in: with an ID3v2 gain present, the APE peak and album gain
    // are not taken either.
    ExpectTags(ReadReplayGainTags(both), -1.0f, NAN, NAN, NAN, "ID3v2 and APE");
    // A tag whose sizes point outside the file gives nothing and reads nothing wrong.
    const std::string broken = Make("broken.mp3", "lame --quiet {in} {out}");
    std::string tag = ApeTag(items);
    tag[tag.size() - 20] = '\x7f';  // the tag's size, far larger than the file
    Append(broken, tag);
    ExpectTags(ReadReplayGainTags(broken), NAN, NAN, NAN, NAN, "broken APE");
}

TEST_F(ReplayGainTagsTest, AnId3TagBeforeFlacAudioAndFilesThatAreNoneOfThese) {
    // A minimal ID3 header and ten zero bytes come before the FLAC stream, so the reader must skip
    // a leading tag to find "fLaC". The gain "2.5" has no dB suffix.
    const std::string flac =
        Make("id3.flac", "flac -s -o {dir}/bare.flac {in} && metaflac --set-tag=REPLAYGAIN_TRACK_GAIN=2.5 "
                         "{dir}/bare.flac && { printf 'ID3\\004\\000\\000\\000\\000\\000\\012'; head -c 10 /dev/zero; "
                         "cat {dir}/bare.flac; } > {out}");
    ExpectTags(ReadReplayGainTags(flac), 2.5f, NAN, NAN, NAN, "ID3 before FLAC");
    // A WAV file, which carries no ReplayGain tags, gives all NaN.
    ExpectTags(ReadReplayGainTags(wav), NAN, NAN, NAN, NAN, "WAV");
    ExpectTags(ReadReplayGainTags((dir / "missing.flac").string()), NAN, NAN, NAN, NAN, "missing");
    // Cut short inside the comments: what was read before the cut stays, nothing breaks.
    const std::string cut = Make("cut.ogg", "oggenc -Q -o {dir}/whole.ogg -c 'REPLAYGAIN_TRACK_GAIN=-2 dB' "
                                            "-c \"LYRICS=$(cat {dir}/lyrics.txt)\" {in} && head -c 9000 {dir}/whole.ogg > {out}");
    // Cutting at 9000 bytes lands inside the 100000-byte LYRICS comment, which comes after the
    // gain comment, so the gain is already read when the data runs out.
    ExpectTags(ReadReplayGainTags(cut), -2.0f, NAN, NAN, NAN, "cut Ogg");
}
