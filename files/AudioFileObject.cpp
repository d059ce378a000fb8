/*
 * Decodes a whole sound file through TTrackDecoder at the requested rate and turns each float
 * sample into signed 16 bits in a local buffer. Only a successful load moves that buffer into
 * Data, along with the channel count, format code, on-disk rate, path and load time in
 * milliseconds, so a failed call leaves the previous load untouched. Size is bounded by the
 * decoder's length, by the running sample count and by catching bad_alloc.
 */
#include "files/AudioFileObject.h"

#include "files/TrackDecoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>

namespace {

// SampleBytes is a 32-bit count of 4-byte stereo frames.
constexpr std::uint64_t MaxStereoFrames = std::numeric_limits<std::uint32_t>::max() / 4;

std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

std::int32_t TSimpleAudioFile::LoadFile(const std::string& AFileName, std::uint32_t ATargetRate) {
    const std::uint64_t start = NowMs();
    FLastError.clear();
    TTrackDecoder decoder;
    if (!decoder.Open(AFileName, ATargetRate, FLastError)) return -1;
    // MaxStereoFrames is 1073741823, so the largest load is 4294967292 bytes, which still fits
    // SampleBytes' 32 bits.
    if (decoder.Length() > static_cast<std::int64_t>(MaxStereoFrames)) {
        FLastError = "it is too large to load into memory";
        return -1;
    }

    std::vector<std::int16_t> samples;
    try {
        // Room for the announced frames plus 4096 spare, doubled for stereo: a length of 44100
        // reserves 96392 samples.
        if (decoder.Length() > 0) samples.reserve(static_cast<std::size_t>(decoder.Length() + 4096) * 2);
        std::string reason;
        std::vector<float> chunk;
        while (!decoder.Done()) {
            chunk.clear();
            decoder.Next(chunk, reason);
            // This loader's callers take 16 bits: x * 32768 rounded, limited to the 16-bit range.
            for (const float x : chunk)
                samples.push_back(static_cast<std::int16_t>(std::clamp(std::lrint(x * 32768.0), -32768L, 32767L)));
            // Checked after each chunk, so the limit holds whatever Length() reported.
            if (samples.size() / 2 > MaxStereoFrames) {
                FLastError = "it is too large to load into memory";
                return -1;
            }
        }
        // A file that breaks part-way loads up to where it broke.
        if (!reason.empty()) FLastError = reason;
    } catch (const std::bad_alloc&) {
        FLastError = "it is too large to load into memory";
        return -1;
    }
    if (samples.empty()) {
        if (FLastError.empty()) FLastError = "it holds no audio";
        return -1;
    }

    Data.SampleData.swap(samples);
    Data.SampleBytes = static_cast<std::uint32_t>(Data.SampleData.size() * sizeof(std::int16_t));
    Data.Channels = decoder.Facts().Channels;
    Data.Format = decoder.Facts().Format;
    FileSampleRate = decoder.Facts().SampleRate;
    Filename = AFileName;
    // Measured on steady_clock, so clock changes during the load cannot skew it.
    FFileLoadTime = NowMs() - start;
    return 0;
}
