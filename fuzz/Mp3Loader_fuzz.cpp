// libFuzzer target: arbitrary bytes loaded as a ".mp3" file (libmpg123, then
// libsoxr for a 44.1 kHz file and a 48 kHz target).
#include "fuzz/LoaderFuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WavoryFuzz::Setup(".mp3");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return WavoryFuzz::LoadInput(data, size);
}
