// Streaming decoders: a sound file read a chunk at a time as floats, with its
// facts known from the header before the first sample is decoded. WAV files are
// read with libsndfile, MP3 files with libmpg123 (any rate, any channel count).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Format code of a file decoded by libmpg123 (no libsndfile code).
constexpr std::int32_t MP3FormatCode = 0x990099;

struct TAudioFileFacts {
    std::uint32_t SampleRate = 0;
    // Channels on disk; Read delivers this many samples per frame.
    std::uint32_t Channels = 0;
    // Frames on disk; -1 when the header does not say.
    std::int64_t Frames = -1;
    // libsndfile format code (major format | encoding), or MP3FormatCode.
    std::int32_t Format = 0;
};

class TAudioDecoder {
public:
    virtual ~TAudioDecoder() = default;

    const TAudioFileFacts& Facts() const noexcept { return FFacts; }
    // Up to `frames` frames as interleaved floats, nominally -1..1; 0 at the end of
    // the file; -1 when the file cannot be read on (Error() says why).
    virtual std::int64_t Read(float* out, std::int64_t frames) = 0;
    // The next Read starts at `frame`; false when the file cannot go there.
    virtual bool Seek(std::int64_t frame) = 0;
    const std::string& Error() const noexcept { return FError; }

protected:
    TAudioFileFacts FFacts;
    std::string FError;
};

// Opens `path` for decoding, choosing the decoder by the name's extension (".wav"
// in any case: libsndfile; anything else: libmpg123). Null when the file cannot be
// played, with `reason` saying why in plain words.
std::unique_ptr<TAudioDecoder> OpenAudioDecoder(const std::string& path, std::string& reason);

// True when the lower-cased extension of `name` is ".wav".
bool HasWavExtension(const std::string& name);
