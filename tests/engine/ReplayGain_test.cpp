// Which gain a track gets from its tags and the user's choice.
#include "engine/ReplayGain.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Builds a tag set from four values; the cases below pass NAN for a value the track does not
// carry, so a NAN gain lets the other gain's source apply and a NAN peak sets no limit.
TReplayGainTags Tags(float trackGain, float trackPeak, float albumGain, float albumPeak) {
    TReplayGainTags t;
    t.TrackGainDb = trackGain;
    t.TrackPeak = trackPeak;
    t.AlbumGainDb = albumGain;
    t.AlbumPeak = albumPeak;
    return t;
}

}  // namespace

TEST(AppliedReplayGain, ModesFallbacksPreampAndThePeak) {
    using S = TAppliedGain::TSource;
    constexpr auto Off = TReplayGainMode::Off, Track = TReplayGainMode::Track, Album = TReplayGainMode::Album;
    // Both gains and both peaks differ, so which mode's value and which peak's limit applied can
    // be told apart.
    const TReplayGainTags both = Tags(-6.0f, 0.5f, -3.5f, 0.8f);
    const struct {
        const char* what;
        TReplayGainTags tags;
        TReplayGainSettings settings;
        S source;
        double db;
        bool limited;
    } cases[] = {
        {"off", both, {Off, 6, 3, true}, S::Off, 0.0, false},
        {"track", both, {Track, 0, 3, true}, S::Track, -6.0, false},
        {"album", both, {Album, 0, 3, true}, S::Album, -3.5, false},
        {"preamp", both, {Track, 4, 3, true}, S::Track, -2.0, false},
        // Track peak 0.5 allows +6.02 dB; album peak 0.8 allows +1.94 dB.
        {"track held by its peak", both, {Track, 15, 0, true}, S::Track, -20 * std::log10(0.5), true},
        {"album held by the album peak", both, {Album, 6, 0, true}, S::Album, -20 * std::log10(0.8), true},
        {"no clipping prevention", both, {Track, 15, 0, false}, S::Track, 9.0, false},
        {"track mode, album gain only", Tags(NAN, NAN, -2.0f, 0.9f), {Track, 0, 0, true}, S::Album, -2.0, false},
        {"album mode, track gain only", Tags(-7.0f, 0.5f, NAN, NAN), {Album, 0, 0, true}, S::Track, -7.0, false},
        // A stored peak above full scale holds even a negative gain down.
        {"peak above full scale", Tags(-1.0f, 1.5f, NAN, NAN), {Track, 0, 0, true}, S::Track, -20 * std::log10(1.5),
         true},
        {"album mode, only the track's peak", Tags(NAN, 0.9f, 3.0f, NAN), {Album, 0, 0, true}, S::Album,
         -20 * std::log10(0.9), true},
        {"no peak stored: no limit", Tags(8.0f, NAN, NAN, NAN), {Track, 0, 0, true}, S::Track, 8.0, false},
        // Without tags: the user's gain, neither preamp nor peak.
        {"untagged", TReplayGainTags{}, {Track, 6, -4.5, true}, S::Untagged, -4.5, false},
        {"untagged, by default", TReplayGainTags{}, {Album, 0, 0, true}, S::Untagged, 0.0, false},
        {"peaks only", Tags(NAN, 0.5f, NAN, 0.5f), {Album, 0, 2, true}, S::Untagged, 2.0, false},
    };
    // Each case is checked for the source chosen, the gain to within 1e-6 dB and whether the peak
    // cut it; the case name tags any failure.
    for (const auto& c : cases) {
        const TAppliedGain g = AppliedReplayGain(c.tags, c.settings);
        EXPECT_EQ(g.Source, c.source) << c.what;
        EXPECT_NEAR(g.Db, c.db, 1e-6) << c.what;
        EXPECT_EQ(g.Limited, c.limited) << c.what;
    }
}

// Packing into one word and unpacking gives back in-range settings exactly, including the defaults
// and both ends of the ±15 dB range.
TEST(AppliedReplayGain, SettingsTravelAsOneWordWithinTheirRange) {
    for (const TReplayGainSettings s : {TReplayGainSettings{}, TReplayGainSettings{TReplayGainMode::Album, -2.5, 7.25, false},
                                        TReplayGainSettings{TReplayGainMode::Track, 15, -15, true}})
        EXPECT_EQ(UnpackReplayGain(PackReplayGain(s)), s);
    // Out-of-range values are clamped in the round trip: a 40 dB preamp comes back as 15 and a NAN
    // untagged gain as 0.
    const TReplayGainSettings wild = UnpackReplayGain(PackReplayGain({TReplayGainMode::Track, 40, NAN, true}));
    EXPECT_EQ(wild.PreampDb, 15.0);
    EXPECT_EQ(wild.UntaggedDb, 0.0);
    // An untagged gain of -99 is held at the bottom of the range, -15.
    EXPECT_EQ(UnpackReplayGain(PackReplayGain({TReplayGainMode::Track, -0.004, -99, true})).UntaggedDb, -15.0);
}
