// Shared body of the loader fuzz targets: the loader takes a path, so each input
// is written to a file of this process with the extension that picks the decoder.
#pragma once

#include "files/AudioFileObject.h"
#include "platform/MessageBox.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace WavoryFuzz {

inline std::string& InputPath() {
    static std::string path;
    return path;
}

inline void RemoveInputFile() { std::remove(InputPath().c_str()); }

inline void Setup(const char* extension) {
    SetMessageHandler([](TMessageKind, const std::string&) {});
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/wavory-fuzz-XXXXXX" + extension;
    const int fd = ::mkstemps(name.data(), static_cast<int>(std::char_traits<char>::length(extension)));
    if (fd < 0) {
        std::perror("mkstemps");
        std::abort();
    }
    ::close(fd);
    InputPath() = name;
    std::atexit(RemoveInputFile);
}

inline void Check(bool condition) {
    if (!condition) __builtin_trap();
}

inline int LoadInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(InputPath().c_str(), "wb");
    Check(f != nullptr);
    if (size > 0) Check(std::fwrite(data, 1, size, f) == size);
    Check(std::fclose(f) == 0);

    // The last byte picks the target rate (48000 for one value in four): it is sample
    // data in most files, so the choice leaves the headers the fuzzer has learnt alone.
    const std::uint32_t target = size > 0 && (data[size - 1] & 3) == 3 ? 48000 : 44100;
    // One loader for the whole run, as the file player keeps one across loads.
    static TSimpleAudioFile loader;
    const std::int32_t result = loader.LoadFile(InputPath(), target);
    if (result == 0) {
        // What the file player relies on after a successful load.
        Check(loader.Data.SampleBytes > 0);
        Check(loader.Data.SampleBytes % 4 == 0);
        Check(std::size_t{loader.Data.SampleBytes} == loader.Data.SampleData.size() * sizeof(std::int16_t));
        Check(loader.Data.Channels >= 1);
        Check(loader.FileSampleRate > 0);
        Check(loader.Filename == InputPath());
    } else {
        Check(loader.Data.SampleBytes <= loader.Data.SampleData.size() * sizeof(std::int16_t));
        Check(result < 0);
    }
    return 0;
}

}  // namespace WavoryFuzz
