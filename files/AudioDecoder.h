// Streaming decoders: a sound file read a chunk at a time as floats, with its
// facts known from the header before the first sample is decoded. The file's
// content decides the decoder: MPEG audio goes to libmpg123, everything else
// libsndfile reads (WAV, AIFF, FLAC, Ogg Vorbis, Opus and more) to libsndfile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Format code of a file decoded by libmpg123 (no libsndfile code).
constexpr std::int32_t MP3FormatCode = 0x990099;

struct TAudioFileFacts {
    std::uint32_t SampleRate = 0;
    // Channels on disk; Read delivers this many samples per frame.
    std::uint32_t Channels = 0;
    // Frames on disk; -1 when the header does not say.
    std::int64_t Frames = -1;
    // Frames a WAV or AIFF header or an MP3's Info tag announces: more than the file
    // holds when it was cut short; -1 when the file does not say.
    std::int64_t AnnouncedFrames = -1;
    // libsndfile format code (major format | encoding), or MP3FormatCode.
    std::int32_t Format = 0;
    // The encoding in a few words: "16-bit", "32-bit float", "FLAC 24-bit", "MP3 320 kbps".
    std::string Encoding;
};

class TAudioDecoder {
public:
    virtual ~TAudioDecoder() = default;

    const TAudioFileFacts& Facts() const noexcept { return FFacts; }
    // Up to `frames` frames as interleaved floats, nominally -1..1; 0 at the end of
    // the file; -1 when the file cannot be read on (Error() says why and where).
    virtual std::int64_t Read(float* out, std::int64_t frames) = 0;
    // The next Read starts at `frame`; false when the file cannot go there.
    virtual bool Seek(std::int64_t frame) = 0;
    const std::string& Error() const noexcept { return FError; }
    // The last failed Read had read the file to its end: the file is cut short
    // rather than damaged inside.
    bool CutShort() const noexcept { return FCutShort; }

protected:
    TAudioFileFacts FFacts;
    std::string FError;
    bool FCutShort = false;
};

// Opens `path` for decoding. Null when the file cannot be played, with `reason`
// saying why in plain words ("the file does not exist", "it is not an audio file",
// "it is ..., a format this program does not read", "it is damaged at byte N ...").
std::unique_ptr<TAudioDecoder> OpenAudioDecoder(const std::string& path, std::string& reason);

// Why `path` is no file that could be read, in plain words ("the file does not exist",
// "it is a folder, not a file", "it is a device, not a file", "it is a pipe, not a
// file"); empty for a regular file. What it holds is not looked at.
std::string WhyNotAFile(const std::string& path);

// A kind of file the program plays, as the desktop and the file choosers know it.
struct TAudioFormat {
    std::string Name;                     // "Ogg Vorbis"
    std::vector<std::string> Extensions;  // lower case, without the dot
    std::vector<std::string> MimeTypes;   // the types and aliases desktops give such files
};

// Every kind of file the program plays.
const std::vector<TAudioFormat>& AudioFormats();

// True when the extension of `name`, in any case, is one of AudioFormats().
bool IsAudioFileName(const std::string& name);

// The files of `folder` (not its subfolders) that IsAudioFileName takes, as full
// paths in the folder play list's sorted order.
std::vector<std::string> AudioFilesInFolder(const std::string& folder);
