#include "engine/DSPaudiofileplayer.h"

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

void TAudioFilePlayer::PlayBlock(double* mixL, double* mixR) {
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
