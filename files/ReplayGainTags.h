// The ReplayGain a sound file carries in its tags: REPLAYGAIN_* in the Vorbis
// comments of FLAC and Ogg files, in ID3v2 TXXX frames of MP3 files and in APEv2
// tags; R128_TRACK_GAIN and R128_ALBUM_GAIN in Opus files. Only the tags are read.
#pragma once

#include <cmath>
#include <string>

// The ReplayGain reference: a gain brings a track to -18 LUFS.
constexpr double kReplayGainReferenceLufs = -18.0;
// Opus's R128 gains bring a track to -23 LUFS (EBU R128).
constexpr double kOpusR128ReferenceLufs = -23.0;

struct TReplayGainTags {
    // Gains in dB to the ReplayGain reference; peaks as amplitudes (1 is full scale).
    // NaN where the file says nothing (or nothing usable).
    float TrackGainDb = NAN, TrackPeak = NAN;
    float AlbumGainDb = NAN, AlbumPeak = NAN;

    bool HasTrackGain() const noexcept { return !std::isnan(TrackGainDb); }
    bool HasAlbumGain() const noexcept { return !std::isnan(AlbumGainDb); }
    bool HasTrackPeak() const noexcept { return !std::isnan(TrackPeak); }
    bool HasAlbumPeak() const noexcept { return !std::isnan(AlbumPeak); }
    bool Any() const noexcept { return HasTrackGain() || HasAlbumGain(); }
};

// The ReplayGain tags of `path`, by its content (not its name). A file's own kind
// of tag comes first (Vorbis comments, ID3v2); an APEv2 tag at its end is read when
// those say nothing. Nothing usable for a file without them or one that cannot be read.
TReplayGainTags ReadReplayGainTags(const std::string& path);

// One tag's value as the tags write it ("-6.54 dB", "+2.10 dB", "0.988212"); NaN
// when it is no number or far out of any sensible range.
float ParseReplayGainDb(const std::string& text);
float ParseReplayGainPeak(const std::string& text);
// An Opus R128 gain (a Q7.8 integer, dB relative to -23 LUFS) as a ReplayGain
// gain relative to -18 LUFS; NaN when it is no such integer.
float ParseOpusR128Gain(const std::string& text);
