// Titles, artists and albums as WAV and MP3 files carry them.
#include "files/AudioTags.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <random>

namespace {

namespace fs = std::filesystem;

class AudioTagsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A random number in the folder name makes it unlikely that tests running at the same time
        // share a folder; TearDown deletes it with everything in it.
        dir = fs::temp_directory_path() / ("wavory-tags-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        // One second of silent stereo at 44100 Hz serves both as lame's input and as the WAV file
        // without any tags.
        plain = WriteWav16((dir / "plain.wav").string(), 44100, 2, 44100, [](std::int64_t, int) { return 0; });
    }
    void TearDown() override { fs::remove_all(dir); }
    // An MP3 file made by lame from the plain WAV file with the given tag options.
    std::string Mp3(const std::string& name, const std::string& options) {
        const std::string path = (dir / name).string();
        // The paths are wrapped in single quotes, while the options go in as they are, so one
        // options string can carry several separately quoted arguments.
        const std::string cmd = "lame --quiet " + options + " '" + plain + "' '" + path + "'";
        // A failed encode only records a failure; the path is still returned, so the test goes on
        // and its later expectations fail as well.
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
        return path;
    }
    fs::path dir;
    std::string plain;
};

}  // namespace

TEST_F(AudioTagsTest, WavInfoChunk) {
    const std::string path = (dir / "tagged.wav").string();
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    // The title holds a non-ASCII dash, so the UTF-8 bytes must come back unchanged.
    sf_set_string(f, SF_STR_TITLE, "Tone in A — 440 Hz");
    sf_set_string(f, SF_STR_ARTIST, "Wavory tests");
    short silence[64] = {};
    sf_writef_short(f, silence, 64);
    sf_close(f);
    const TAudioTags tags = ReadAudioTags(path);
    EXPECT_EQ(tags.Title, "Tone in A — 440 Hz");
    EXPECT_EQ(tags.Artist, "Wavory tests");
    EXPECT_EQ(tags.Album, "");
    EXPECT_EQ(ReadAudioTags(plain).Title, "");
}

TEST_F(AudioTagsTest, Mp3Id3v2AndId3v1) {
    if (std::system("command -v lame >/dev/null 2>&1") != 0) GTEST_SKIP() << "lame is not installed";
    const TAudioTags v2 =
        ReadAudioTags(Mp3("v2.mp3", "--id3v2-only --tt 'Café au lait' --ta 'Ünïcode Artist' --tl 'An Album'"));
    EXPECT_EQ(v2.Title, "Café au lait");
    EXPECT_EQ(v2.Artist, "Ünïcode Artist");
    EXPECT_EQ(v2.Album, "An Album");
    // ID3v1: 128 bytes at the end, Latin-1 in fixed fields padded with zeros or blanks.
    const std::string v1path = Mp3("v1.mp3", "");
    {
        // An ID3v1 tag has "TAG" followed by a 30-byte title at offset 3. Here the title is "Caf"
        // plus byte 0xE9 (Latin-1 é) and zeros after it, and it must come back as UTF-8 "Café".
        char tag[128] = {'T', 'A', 'G', 'C', 'a', 'f', '\xe9'};
        // The artist field starts at offset 33 and is padded with blanks, which the reader must
        // trim.
        std::memcpy(tag + 33, "Someone   ", 10);
        std::ofstream(v1path, std::ios::binary | std::ios::app).write(tag, sizeof tag);
    }
    const TAudioTags v1 = ReadAudioTags(v1path);
    EXPECT_EQ(v1.Title, "Café");
    EXPECT_EQ(v1.Artist, "Someone");
    EXPECT_EQ(ReadAudioTags(Mp3("none.mp3", "")).Title, "");
    // A missing file gives empty tags rather than an error.
    EXPECT_EQ(ReadAudioTags((dir / "missing.mp3").string()).Title, "");
}
