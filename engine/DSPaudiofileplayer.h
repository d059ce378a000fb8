// The file player: adds one block of the track loader's feed to the mix on every
// pass while the transport plays, in float as the loader decoded it (nothing is
// quantised on the way). It never waits for, allocates or frees audio: the loader
// has decoded and converted what it plays, and keeps it coming. Each track plays
// at its ReplayGain, which changes exactly where the next track of a play list begins.
#pragma once

#include "engine/DSPAudioObjects.h"
#include "engine/ReplayGain.h"
#include "engine/TrackFeed.h"

#include <atomic>
#include <cstdint>

class TAudioFilePlayer : public TCustomAudioObject {
public:
    explicit TAudioFilePlayer(TDSPCustomAudioMixer* AMixer);
    const char* ClassName() const override { return "TAudioFilePlayer"; }

    // The feed this player plays from; set before the pass runs (the engine's loader).
    void SetFeed(TTrackFeed* feed) noexcept { FFeed = feed; }
    TTrackFeed* Feed() const noexcept { return FFeed; }
    // Whether the transport plays (false without a feed).
    bool Playing() const noexcept { return FFeed && FFeed->Playing.load(std::memory_order_relaxed); }

    // The ReplayGain choice (GUI thread); the pass takes it from its next block on.
    // Gains beyond the settings' range are limited to it.
    void SetReplayGain(const TReplayGainSettings& settings) noexcept;
    TReplayGainSettings ReplayGain() const noexcept;

    void PlayBlock(double* mixL, double* mixR);
    // A muted player holds its place while the transport plays.
    void Process(double* mixL, double* mixR, std::uint32_t) override {
        FPlayed = false;
        if (!(Muted() && Playing())) PlayBlock(mixL, mixR);
    }
    // Whether the last step added a block of the track (BufferL/R hold it).
    bool PlayedBlock() const noexcept { return FPlayed; }

private:
    // Scales the block's frames by each segment's gain.
    void ApplyGain(const TTrackFeed::TPull& pull) noexcept;

    TTrackFeed* FFeed = nullptr;
    bool FPlayed = false;
    float FBlock[2 * kBlockFrames] = {};
    std::atomic<std::uint64_t> FReplayGain{PackReplayGain(TReplayGainSettings{})};
    // The pass's own: the gain the last block ended with, its track and the track's
    // frame after it. A new choice while a track plays on glides there over one block
    // rather than stepping; a track that starts, or a new place, takes it at once.
    std::uint32_t FGainTrack = 0;
    std::int64_t FGainEnd = -1;
    double FGainFactor = 1.0;
};

// "Mono" for 1 channel, "Stereo" for 2, otherwise the count followed by " Channels".
std::string ChannelCountText(std::uint32_t channels);
