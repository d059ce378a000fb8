/*
 * PlayBlock pulls one block of interleaved frames from the feed and splits it into the buffers. It
 * then applies replay gain per segment, records the block, adds it to the mix and meters it. The
 * replay-gain settings pass between threads packed into one atomic. ApplyGain keeps the last
 * segment's track, end position and factor. A segment that continues exactly there ramps linearly
 * to its new factor instead of jumping.
 */
#include "engine/DSPaudiofileplayer.h"

#include <algorithm>
#include <string>

TAudioFilePlayer::TAudioFilePlayer(TDSPCustomAudioMixer* AMixer) : TCustomAudioObject(AMixer) {
    ObjectType = otFilePlayer;
    CanRecord = true;
}

std::string ChannelCountText(std::uint32_t channels) {
    if (channels == 1) return "Mono";
    if (channels == 2) return "Stereo";
    return std::to_string(channels) + " Channels";
}

void TAudioFilePlayer::SetReplayGain(const TReplayGainSettings& settings) noexcept {
    FReplayGain.store(PackReplayGain(settings), std::memory_order_relaxed);
}

TReplayGainSettings TAudioFilePlayer::ReplayGain() const noexcept {
    return UnpackReplayGain(FReplayGain.load(std::memory_order_relaxed));
}

void TAudioFilePlayer::ApplyGain(const TTrackFeed::TPull& pull) noexcept {
    const TReplayGainSettings settings = UnpackReplayGain(FReplayGain.load(std::memory_order_relaxed));
    for (int s = 0; s < pull.Segments; ++s) {
        const TTrackFeed::TSegment& segment = pull.Segment[s];
        // Each segment runs up to the next segment's Begin, and the last one runs to the end of
        // the block.
        const int begin = segment.Begin, end = s + 1 < pull.Segments ? pull.Segment[s + 1].Begin : kBlockFrames;
        const double factor = GainFactor(AppliedReplayGain(segment.Gain, settings).Db);
        // Only the first segment can continue the previous block's track at the frame where that
        // block stopped.
        const bool goesOn = s == 0 && segment.Track == FGainTrack && segment.Position == FGainEnd;
        if (goesOn && factor != FGainFactor && end > begin) {
            const double step = (factor - FGainFactor) / (end - begin);
            for (int k = begin; k < end; ++k) {
                // Example: from 1.0 to 0.5 over 512 frames, the step is -1/1024, and the last
                // frame reaches exactly 0.5.
                const double g = FGainFactor + step * (k - begin + 1);
                BufferL[k] *= g;
                BufferR[k] *= g;
            }
        } else if (factor != 1.0) {
            for (int k = begin; k < end; ++k) {
                BufferL[k] *= factor;
                BufferR[k] *= factor;
            }
        }
        FGainTrack = segment.Track;
        // Frames past pull.Frames are not counted, so the end position follows only the audio the
        // feed delivered.
        FGainEnd = segment.Position + std::max(0, std::min(end, pull.Frames) - begin);
        FGainFactor = factor;
    }
}

void TAudioFilePlayer::PlayBlock(double* mixL, double* mixR) {
    // Cleared first, so the flag is set only when this block actually added audio.
    FPlayed = false;
    if (!FFeed) return;
    if (!FFeed->Playing.load(std::memory_order_relaxed)) {
        FFeed->Idle();
        return;
    }
    const TTrackFeed::TPull pull = FFeed->Pull(FBlock);
    if (pull.Frames > 0) {
        for (int k = 0; k < kBlockFrames; ++k) {
            BufferL[k] = FBlock[2 * k];
            BufferR[k] = FBlock[2 * k + 1];
        }
        ApplyGain(pull);
        RecordBlock(BufferL, BufferR);
        for (int k = 0; k < kBlockFrames; ++k) {
            mixL[k] += BufferL[k];
            mixR[k] += BufferR[k];
        }
        ComputeLevels(BufferL, BufferR);
        FPlayed = true;
    }
    // At the end of the stream the feed falls silent by itself; the transport reads the end from it.
}
