// The audio file loader: reads a whole WAV (libsndfile, converted by libsamplerate)
// or MP3 (libmpg123) file into memory as interleaved stereo 16-bit samples at the
// rate the caller asks for. Runs on the GUI thread; problems are shown as messages.
#pragma once

#include "threads/AudioRingBuffer.h"

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

// Format code of a file decoded by libmpg123 (no libsndfile code).
constexpr std::int32_t MP3FormatCode = 0x990099;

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
    TSimpleAudioFile();
    TSimpleAudioFile(const TSimpleAudioFile&) = delete;
    TSimpleAudioFile& operator=(const TSimpleAudioFile&) = delete;

    // 0 on success. A name whose lower-cased extension is ".wav" goes to LoadWav,
    // every other name to LoadMP3.
    std::int32_t LoadFile(const std::string& AFileName, std::uint32_t ATargetRate);
    // 0, or -1 (cannot be opened, not a WAV file, no frames, too large, rate not convertible).
    std::int32_t LoadWav(const std::string& AFileName, std::uint32_t ATargetRate);
    // 0; -1 (decoder output not signed 16-bit, too large, conversion failed); -2 (the
    // rate is neither ATargetRate nor 44100); -3 (not two channels); or a libmpg123
    // error code from initialisation, handle creation, opening or the format query.
    std::int32_t LoadMP3(const std::string& AFileName, std::uint32_t ATargetRate);
    // Copies the valid blocks of BlockList into Data.SampleData.
    void CopyRingBufferToFileBuffer();
    // Reads all frames of a WAV file as 16-bit samples into Buffer. Result: frames
    // read; -1 when the file cannot be opened or (with ATargetRate given) its stereo
    // 16-bit form at that rate would exceed 4 GiB (after a message); -2 when it is
    // not a WAV file (after a message).
    static std::int64_t ReadWavFile(const std::string& Path, std::vector<std::int16_t>& Buffer, SF_INFO& AInfo,
                                    std::uint32_t ATargetRate = 0);

    std::uint64_t FileLoadTime() const noexcept { return FFileLoadTime; }
    std::uint32_t FileNumChannels() const noexcept { return Data.Channels; }
    // The format code, not a bit count (65538 for 16-bit PCM WAV, 10027161 for MP3).
    std::uint32_t FileBitsPerSample() const noexcept { return static_cast<std::uint32_t>(Data.Format); }

    // Path of the last file loaded successfully.
    std::string Filename;
    TAudioFileInt16 Data;
    AudioRingBuffer::TAudioRingBufferST16 BlockList;
    SF_INFO Info{};
    // Sample rate of the file on disk.
    std::uint32_t FileSampleRate = 0;

private:
    std::uint64_t FFileLoadTime = 0;
};
