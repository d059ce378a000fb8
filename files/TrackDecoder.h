// A sound file decoded a chunk at a time into interleaved stereo float frames at
// a chosen rate: the file's decoder, then the mono or multichannel frames made
// stereo, then the stream converter. Nothing on the way quantises: a file at the
// chosen rate comes out exactly as its decoder reads it. The track loader plays
// files through it; loading a whole file is the same chunks one after the other.
#pragma once

#include "files/AudioDecoder.h"
#include "files/SampleRateConverter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TTrackDecoder {
public:
    // The rates a file may have.
    static constexpr std::uint32_t kMinFileRate = 11025;
    static constexpr std::uint32_t kMaxFileRate = 192000;
    // Frames decoded per chunk.
    static constexpr std::int64_t kChunkFrames = 4096;
    // Samples beyond this (+24 dBFS) are no signal but a broken file: like samples
    // that are not numbers, they come out as silence rather than as a full-scale offset.
    static constexpr float kBrokenLevel = 16.0f;

    // Opens `path` for output at `rate`; false with `reason` when it cannot be played.
    bool Open(const std::string& path, std::uint32_t rate, std::string& reason);

    const TAudioFileFacts& Facts() const noexcept { return FDecoder->Facts(); }
    // Frames at the output rate; -1 when the file does not say.
    std::int64_t Length() const noexcept { return FLength; }
    std::uint32_t Rate() const noexcept { return FRate; }
    // The next chunk starts at `frame` (at the output rate); false when the file cannot go there.
    bool Seek(std::int64_t frame);
    // Appends the next chunk to `out`. False once the file has ended (the
    // converter's last frames are in the chunk before); `reason` is set when the
    // file could not be read on (it ends there). When some of it had played, the
    // reason says so after the file's name ("is cut short: it plays its first
    // 4.8 s (of 10.0 s)"); otherwise it says why after "cannot be played: ".
    bool Next(std::vector<float>& out, std::string& reason);
    // The file broke after some of it had been read: the reason of Next is of the first kind.
    bool PlaysUpToABreak() const noexcept { return FBrokeAfter > 0; }
    bool Done() const noexcept { return FDone; }
    // Samples of the file made silent so far (not numbers, or beyond kBrokenLevel).
    std::int64_t Silenced() const noexcept { return FSilenced; }

private:
    std::unique_ptr<TAudioDecoder> FDecoder;
    TSampleRateConverter FConverter;
    std::uint32_t FRate = 0;
    std::int64_t FLength = -1;
    bool FDone = false;
    // Frames read from the file so far (a damage before the first tells apart from one later).
    std::int64_t FDecoded = 0;
    // Frames read before the file broke; -1 while it has not.
    std::int64_t FBrokeAfter = -1;
    std::int64_t FSilenced = 0;
    std::vector<float> FInput, FStereo;
};
