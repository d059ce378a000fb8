// libFuzzer target: arbitrary bytes read for ReplayGain tags (FLAC and Ogg comments,
// ID3v2 through libmpg123, APEv2). Whatever it finds must be a usable value or none.
#include "files/ReplayGainTags.h"
#include "fuzz/LoaderFuzz.h"

#include <cmath>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WavoryFuzz::Setup(".tags");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(WavoryFuzz::InputPath().c_str(), "wb");
    WavoryFuzz::Check(f != nullptr);
    if (size > 0) WavoryFuzz::Check(std::fwrite(data, 1, size, f) == size);
    WavoryFuzz::Check(std::fclose(f) == 0);
    const TReplayGainTags t = ReadReplayGainTags(WavoryFuzz::InputPath());
    for (const float gain : {t.TrackGainDb, t.AlbumGainDb}) WavoryFuzz::Check(std::isnan(gain) || std::fabs(gain) <= 200);
    for (const float peak : {t.TrackPeak, t.AlbumPeak}) WavoryFuzz::Check(std::isnan(peak) || peak > 0);
    return 0;
}
