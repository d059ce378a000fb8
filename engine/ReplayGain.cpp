/*
 * Works out the gain the player applies from a track's ReplayGain tags and the settings. It also
 * packs the settings into one 64-bit word and back: the mode in bits 0–7, the clipping flag in bit
 * 8, and the preamp and untagged gains as signed hundredths of a dB in bits 16–31 and 32–47.
 */
#include "engine/ReplayGain.h"

#include <algorithm>
#include <cmath>

TAppliedGain AppliedReplayGain(const TReplayGainTags& tags, const TReplayGainSettings& s) noexcept {
    TAppliedGain g;
    if (s.Mode == TReplayGainMode::Off) return g;
    // Album gain is used in Album mode, or when only album gain is stored; for example, Track mode
    // with only an album tag still uses it.
    const bool album = tags.HasAlbumGain() && (s.Mode == TReplayGainMode::Album || !tags.HasTrackGain());
    if (!album && !tags.HasTrackGain()) {
        g.Source = TAppliedGain::TSource::Untagged;
        g.Db = g.WantedDb = s.UntaggedDb;
        return g;
    }
    g.Source = album ? TAppliedGain::TSource::Album : TAppliedGain::TSource::Track;
    g.WantedDb = (album ? tags.AlbumGainDb : tags.TrackGainDb) + s.PreampDb;
    g.Db = g.WantedDb;
    // The peak that goes with the gain; the other one when only that is stored.
    const bool albumPeak = tags.HasAlbumPeak() && (album || !tags.HasTrackPeak());
    if (albumPeak || tags.HasTrackPeak()) g.Peak = albumPeak ? tags.AlbumPeak : tags.TrackPeak;
    if (s.PreventClipping && !std::isnan(g.Peak)) {
        // The gain at which the peak reaches full scale: a peak of 0.5 allows about 6.02 dB, so a
        // wanted 8 dB is cut to 6.02 and marked Limited. A NaN peak skips this.
        const double highest = -20.0 * std::log10(g.Peak);
        if (g.Db > highest) {
            g.Db = highest;
            g.Limited = true;
        }
    }
    return g;
}

namespace {

std::uint16_t Hundredths(double db) {
    const double limited = std::clamp(std::isfinite(db) ? db : 0.0, TReplayGainSettings::kLowestDb,
                                      TReplayGainSettings::kHighestDb);
    // Non-finite values become 0 before clamping; the int16 cast keeps negatives, so -3.5 dB
    // becomes -350, stored as 0xFEA2.
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(limited * 100.0)));
}

// Reads the low 16 bits as signed: 0xFEA2 gives -350, then -3.5 dB.
double FromHundredths(std::uint64_t bits) { return static_cast<std::int16_t>(bits & 0xFFFF) / 100.0; }

}  // namespace

std::uint64_t PackReplayGain(const TReplayGainSettings& s) noexcept {
    // A mode above 2 is stored as 2; unpacking takes the low byte as it stands.
    const auto mode = static_cast<std::uint64_t>(std::min<std::uint8_t>(static_cast<std::uint8_t>(s.Mode), 2));
    return mode | std::uint64_t{s.PreventClipping} << 8 | std::uint64_t{Hundredths(s.PreampDb)} << 16 |
           std::uint64_t{Hundredths(s.UntaggedDb)} << 32;
}

TReplayGainSettings UnpackReplayGain(std::uint64_t word) noexcept {
    TReplayGainSettings s;
    s.Mode = static_cast<TReplayGainMode>(word & 0xFF);
    s.PreventClipping = (word >> 8 & 1) != 0;
    s.PreampDb = FromHundredths(word >> 16);
    s.UntaggedDb = FromHundredths(word >> 32);
    return s;
}
