// libFuzzer target: arbitrary bytes loaded as a ".wav" file (libsndfile, then
// libsoxr when the file's rate is not the target's).
#include "fuzz/LoaderFuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WavoryFuzz::Setup(".wav");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return WavoryFuzz::LoadInput(data, size);
}
