/*
 * Opens a file's decoder, checks its rate and sets up the stream converter, then turns each chunk
 * the decoder reads into stereo frames for the converter. Next reads one chunk, makes it stereo
 * with broken samples silenced and feeds it on, ending the stream on a read of zero frames or a
 * failure. Seek maps an output frame back to the file's rate and restarts the converter. FDecoded
 * counts file frames, so a failure can say how much of the file played.
 */
#include "files/TrackDecoder.h"

#include "platform/SupportRoutines.h"

#include <algorithm>
#include <cmath>

bool TTrackDecoder::Open(const std::string& path, std::uint32_t rate, std::string& reason) {
    FDecoder = OpenAudioDecoder(path, reason);
    if (!FDecoder) return false;
    const TAudioFileFacts& facts = FDecoder->Facts();
    if (facts.SampleRate < kMinFileRate || facts.SampleRate > kMaxFileRate) {
        reason = "its sample rate of " + std::to_string(facts.SampleRate) + " Hz is outside " +
                 std::to_string(kMinFileRate) + " to " + std::to_string(kMaxFileRate) + " Hz";
        return false;
    }
    if (!FConverter.Setup(facts.SampleRate, rate, reason)) return false;
    FRate = rate;
    // The length at the output rate: 441000 frames at 44.1 kHz converted to 48 kHz give 480000; it
    // is -1 when the decoder gives no count.
    FLength = facts.Frames > 0
                  ? static_cast<std::int64_t>(std::llround(static_cast<double>(facts.Frames) * FConverter.Ratio()))
                  : -1;
    FDone = false;
    FDecoded = 0;
    FBrokeAfter = -1;
    FSilenced = 0;
    // Next writes each chunk's frames here, two floats a frame.
    FStereo.resize(2 * kChunkFrames);
    return true;
}

bool TTrackDecoder::Seek(std::int64_t frame) {
    // An output frame back to a file frame: frame 48000 at a ratio of 48000/44100 gives 44100;
    // negative results clamp to 0.
    const auto at = static_cast<std::int64_t>(std::llround(static_cast<double>(frame) / FConverter.Ratio()));
    if (!FDecoder->Seek(std::max<std::int64_t>(at, 0))) return false;
    // The frames the converter holds belong to the old position, so they go.
    FConverter.Reset();
    FDone = false;
    FDecoded = std::max<std::int64_t>(at, 0);
    return true;
}

bool TTrackDecoder::Next(std::vector<float>& out, std::string& reason) {
    if (FDone) return false;
    const std::uint32_t channels = FDecoder->Facts().Channels;
    FInput.resize(static_cast<std::size_t>(kChunkFrames) * channels);
    std::int64_t n = FDecoder->Read(FInput.data(), kChunkFrames);
    // A read failure ends the stream like the file's end: n becomes 0, so the converter drains
    // what it holds.
    if (n < 0) {
        FBrokeAfter = FDecoded;
        // Error() says where: "at byte N (what the library met there)".
        const std::string what = FDecoder->CutShort() ? "is cut short" : "is damaged " + FDecoder->Error();
        // When nothing was read yet, the reason is the bare fault.
        if (FDecoded == 0) {
            reason = "it " + what;
        } else {
            // Durations count file frames at the file's own rate; the total shows only when the
            // file claims more frames than were read.
            const double rate = FDecoder->Facts().SampleRate;
            const std::int64_t frames = FDecoder->Facts().Frames;
            reason = what + ": it plays its first " + DurationText(static_cast<double>(FDecoded) / rate) +
                     (frames > FDecoded ? " (of " + DurationText(static_cast<double>(frames) / rate) + ")" : "");
        }
        n = 0;
    }
    // The mix is stereo: a mono file feeds both sides, further channels are left out.
    // Bad samples go before the converter, which would spread each over its whole filter length.
    const auto sound = [this](float x) {
        // NaN fails this comparison too, so it is silenced along with anything beyond ±16.
        if (std::fabs(x) <= kBrokenLevel) return x;
        ++FSilenced;
        return 0.0f;
    };
    for (std::int64_t i = 0; i < n; ++i) {
        const float left = sound(FInput[static_cast<std::size_t>(i * channels)]);
        FStereo[static_cast<std::size_t>(2 * i)] = left;
        FStereo[static_cast<std::size_t>(2 * i + 1)] =
            channels > 1 ? sound(FInput[static_cast<std::size_t>(i * channels + 1)]) : left;
    }
    FDecoded += n;
    const bool last = n == 0;
    std::string conversion;
    const std::size_t before = out.size();
    // A conversion failure is kept only when no read failure came first.
    if (!FConverter.Process(FStereo.data(), n, last, out, conversion) && reason.empty()) reason = conversion;
    if (last || !reason.empty()) FDone = true;
    // The final call still returns true when the drain appended frames; the call after it returns
    // false.
    return out.size() > before || !FDone;
}
