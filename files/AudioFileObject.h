// The whole-file loader: a sound file decoded and converted completely, through
// the same decoder and converter the track loader plays files with, into
// interleaved stereo 16-bit samples at the rate the caller asks for (the play
// path itself stays in float; this loader's callers take 16 bits).
#pragma once

#include "files/AudioDecoder.h"

#include <cstdint>
#include <string>
#include <vector>

class TAudioFileInt16 {
public:
    // Interleaved stereo frames (left, right) of signed 16-bit samples.
    std::vector<std::int16_t> SampleData;
    // Length of SampleData in bytes: 4 x frames.
    std::uint32_t SampleBytes = 0;
    // Channel count of the file on disk (1 for a mono file, although SampleData is stereo).
    std::uint32_t Channels = 0;
    // libsndfile format code (major format | encoding), MP3FormatCode, or 0 before the first load.
    std::int32_t Format = 0;
};

class TSimpleAudioFile {
public:
    // 0 on success; -1 when the file cannot be played (LastError() says why), or
    // when its stereo 16-bit form would not fit in memory or in 4 GiB.
    std::int32_t LoadFile(const std::string& AFileName, std::uint32_t ATargetRate);

    std::uint64_t FileLoadTime() const noexcept { return FFileLoadTime; }
    std::uint32_t FileNumChannels() const noexcept { return Data.Channels; }
    // The format code, not a bit count (65538 for 16-bit PCM WAV, 10027161 for MP3).
    std::uint32_t FileBitsPerSample() const noexcept { return static_cast<std::uint32_t>(Data.Format); }
    const std::string& LastError() const noexcept { return FLastError; }

    // Path of the last file loaded successfully.
    std::string Filename;
    TAudioFileInt16 Data;
    // Sample rate of the file on disk.
    std::uint32_t FileSampleRate = 0;

private:
    std::uint64_t FFileLoadTime = 0;
    std::string FLastError;
};
