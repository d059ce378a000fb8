#include "files/SampleRateConverter.h"

#include <samplerate.h>

#include <cmath>

TSampleRateConverter::~TSampleRateConverter() {
    if (FState) src_delete(FState);
}

bool TSampleRateConverter::Setup(std::uint32_t srcRate, std::uint32_t dstRate, std::string& reason) {
    if (FState) FState = src_delete(FState);
    FRatio = 1.0;
    FIn = FOut = 0;
    if (srcRate == 0 || dstRate == 0) {
        reason = "it has no sample rate";
        return false;
    }
    if (srcRate == dstRate) return true;
    FRatio = static_cast<double>(dstRate) / srcRate;
    if (!src_is_valid_ratio(FRatio)) {
        reason = "its sample rate of " + std::to_string(srcRate) + " Hz cannot be converted to " +
                 std::to_string(dstRate) + " Hz";
        return false;
    }
    int error = 0;
    FState = src_new(SRC_SINC_BEST_QUALITY, kChannels, &error);
    if (!FState) {
        reason = std::string("the sample-rate converter cannot start (") + src_strerror(error) + ")";
        return false;
    }
    return true;
}

void TSampleRateConverter::Reset() {
    if (FState) src_reset(FState);
    FIn = FOut = 0;
}

bool TSampleRateConverter::Process(const float* in, std::int64_t frames, bool last, std::vector<float>& out,
                                   std::string& reason) {
    if (!FState) {
        out.insert(out.end(), in, in + frames * kChannels);
        return true;
    }
    FIn += frames;
    const std::size_t start = out.size();
    SRC_DATA data{};
    data.src_ratio = FRatio;
    data.data_in = in;
    data.input_frames = static_cast<long>(frames);
    data.end_of_input = last ? 1 : 0;
    for (;;) {
        const long room = static_cast<long>(std::ceil(data.input_frames * FRatio)) + 1024;
        const std::size_t before = out.size();
        out.resize(before + static_cast<std::size_t>(room) * kChannels);
        data.data_out = out.data() + before;
        data.output_frames = room;
        const int error = src_process(FState, &data);
        out.resize(before + static_cast<std::size_t>(data.output_frames_gen) * kChannels);
        if (error != 0) {
            reason = std::string("the sample-rate converter failed (") + src_strerror(error) + ")";
            return false;
        }
        data.data_in += data.input_frames_used * kChannels;
        data.input_frames -= data.input_frames_used;
        // Without more input the converter is done once it has nothing left to give.
        if (data.input_frames == 0 && (!last || data.output_frames_gen == 0)) break;
    }
    FOut += static_cast<std::int64_t>(out.size() - start) / kChannels;
    if (last) {
        const auto total = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(FIn) * FRatio));
        if (FOut > total) {
            out.resize(out.size() - static_cast<std::size_t>(FOut - total) * kChannels);
            FOut = total;
        }
    }
    return true;
}
