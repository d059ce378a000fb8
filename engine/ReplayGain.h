// The gain the file player gives a track: from its ReplayGain tags (the track's or
// the album's gain, with a preamp, held down by the stored peak so that it does
// not clip), a gain of the user's choice for files without tags, or none at all.
#pragma once

#include "files/ReplayGainTags.h"

#include <cstdint>

enum class TReplayGainMode : std::uint8_t { Off, Track, Album };

struct TReplayGainSettings {
    // The user's gains are limited to this range (dB).
    static constexpr double kLowestDb = -15.0, kHighestDb = 15.0;

    TReplayGainMode Mode = TReplayGainMode::Off;
    // Added to the tags' gain.
    double PreampDb = 0.0;
    // The gain of a file without ReplayGain tags.
    double UntaggedDb = 0.0;
    // Holds the gain down so that the stored peak stays at full scale at most.
    bool PreventClipping = true;

    bool operator==(const TReplayGainSettings&) const = default;
};

struct TAppliedGain {
    enum class TSource : std::uint8_t { Off, Track, Album, Untagged };
    TSource Source = TSource::Off;
    double Db = 0.0;
    // The tags' gain and the preamp would have clipped: Db is what the peak allows.
    bool Limited = false;
    // The gain the tags and the preamp ask for before any limit.
    double WantedDb = 0.0;
    // The peak that limits (NaN when none is stored).
    double Peak = NAN;
};

// Track mode takes the track gain, album mode the album gain, each falling back
// to the other when the file has only that one.
TAppliedGain AppliedReplayGain(const TReplayGainTags& tags, const TReplayGainSettings& settings) noexcept;

// The amplitude factor of a gain in dB.
inline double GainFactor(double db) noexcept { return std::pow(10.0, db / 20.0); }

// The settings as one word, so that the GUI thread hands them to the pass whole
// (gains in hundredths of a dB, limited to the settings' range).
std::uint64_t PackReplayGain(const TReplayGainSettings& settings) noexcept;
TReplayGainSettings UnpackReplayGain(std::uint64_t word) noexcept;
