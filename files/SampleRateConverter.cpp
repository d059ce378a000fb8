/*
 * Drives a libsoxr resampler over interleaved stereo floats. Setup creates the state, or none for
 * equal rates, and Process feeds chunks through it; with no state, Process copies them unchanged.
 * Process counts frames in and out, so that at the end of the stream any output beyond the input
 * length times the ratio, rounded, is cut off. Reset clears the state and both counters so that
 * the next frame starts a new stream.
 */
#include "files/SampleRateConverter.h"

#include <soxr.h>

#include <cmath>

TSampleRateConverter::~TSampleRateConverter() {
    if (FState) soxr_delete(FState);
}

bool TSampleRateConverter::Setup(std::uint32_t srcRate, std::uint32_t dstRate, std::string& reason) {
    // Any earlier conversion goes first, so a Setup that fails leaves no converter state behind
    // and Process then copies frames through.
    if (FState) soxr_delete(FState);
    FState = nullptr;
    FRatio = 1.0;
    FIn = FOut = 0;
    if (srcRate == 0 || dstRate == 0) {
        reason = "it has no sample rate";
        return false;
    }
    // Equal rates keep no state: Process copies frames unchanged and Converting() is false.
    if (srcRate == dstRate) return true;
    // For example, 44100 to 48000 Hz gives a ratio of about 1.0884.
    FRatio = static_cast<double>(dstRate) / srcRate;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    // One thread: the loader is one thread among the program's, and the result stays the same on any machine.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    FState = soxr_create(srcRate, dstRate, kChannels, &error, &io, &quality, &runtime);
    if (!FState || error) {
        if (FState) soxr_delete(FState);
        FState = nullptr;
        reason = "its sample rate of " + std::to_string(srcRate) + " Hz cannot be converted to " +
                 std::to_string(dstRate) + " Hz (" + (error ? error : "the converter did not start") + ")";
        return false;
    }
    return true;
}

void TSampleRateConverter::Reset() {
    // The filter's held frames and both counters go, so the trim at the next stream's end counts
    // only the new stream.
    if (FState) soxr_clear(FState);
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
    auto remaining = static_cast<std::size_t>(frames);
    for (;;) {
        // Input first; once it is all taken and the stream ends, a null input drains the converter.
        const bool draining = remaining == 0;
        // Without `last`, the loop ends once all input is taken, and the filter keeps its tail for
        // the next chunk.
        if (draining && !last) break;
        // Room for the input times the ratio, rounded up, plus 1024 frames for what the filter
        // still holds: 4096 frames at 44.1 to 48 kHz give ceil(4458.2) + 1024 = 5483 frames.
        const auto room = static_cast<std::size_t>(std::ceil(static_cast<double>(remaining) * FRatio)) + 1024;
        const std::size_t before = out.size();
        out.resize(before + room * kChannels);
        std::size_t used = 0, made = 0;
        const soxr_error_t error =
            soxr_process(FState, draining ? nullptr : in, remaining, &used, out.data() + before, room, &made);
        // The buffer shrinks back to the frames soxr actually wrote, before any error returns.
        out.resize(before + made * kChannels);
        if (error) {
            reason = std::string("the sample-rate converter failed (") + error + ")";
            return false;
        }
        in += used * kChannels;
        remaining -= used;
        // Draining stops once soxr gives no more frames.
        if (draining && made == 0) break;
    }
    FOut += static_cast<std::int64_t>(out.size() - start) / kChannels;
    if (last) {
        // The whole stream's length: 1000 input frames at 48000/44100 give nearbyint(1088.4) =
        // 1088, and whatever the drain made beyond that is cut.
        const auto total = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(FIn) * FRatio));
        if (FOut > total) {
            out.resize(out.size() - static_cast<std::size_t>(FOut - total) * kChannels);
            FOut = total;
        }
    }
    return true;
}
