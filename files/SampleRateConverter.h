// libsoxr at its very-high-quality setting used as a stream: stereo floats go in
// a chunk at a time and the converter's state carries from chunk to chunk, so the
// frames that come out equal one whole-file conversion of the same input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct soxr;

class TSampleRateConverter {
public:
    static constexpr int kChannels = 2;

    TSampleRateConverter() = default;
    ~TSampleRateConverter();
    TSampleRateConverter(const TSampleRateConverter&) = delete;
    TSampleRateConverter& operator=(const TSampleRateConverter&) = delete;

    // Starts a new conversion from srcRate to dstRate; equal rates pass frames
    // through unchanged. False, with a reason, when the ratio cannot be converted.
    bool Setup(std::uint32_t srcRate, std::uint32_t dstRate, std::string& reason);
    // Converts `frames` interleaved stereo frames and appends the result to `out`.
    // `last` ends the stream: the converter's remaining frames come out too.
    bool Process(const float* in, std::int64_t frames, bool last, std::vector<float>& out, std::string& reason);
    // Forgets everything fed so far (the next frame starts a new stream).
    void Reset();

    double Ratio() const noexcept { return FRatio; }
    bool Converting() const noexcept { return FState != nullptr; }

private:
    soxr* FState = nullptr;
    double FRatio = 1.0;
    // Frames in and out since the stream began: the whole stream gives the input's
    // length times the ratio, rounded, as a whole-file conversion does.
    std::int64_t FIn = 0, FOut = 0;
};
