#include "threads/WaveRecorder.h"

#include "platform/Log.h"
#include "platform/SupportRoutines.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void PutU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

bool SeekTo(int fd, off_t offset, int whence, int& code) {
    if (lseek(fd, offset, whence) >= 0) return true;
    code = errno;
    return false;
}

}  // namespace

TWaveRecorder::TWaveRecorder() : Ring(RingBlocks, BlockBytes, true) {}

TWaveRecorder::~TWaveRecorder() {
    if (FIsOpen && WFcloseFile() != 0) CloseQuietly();
}

void TWaveRecorder::SetFormat(const std::string& fileName, std::int32_t sampleRate) {
    if (FIsOpen && WFcloseFile() != 0) CloseQuietly();
    FFileName = fileName;
    FSampleRate = sampleRate;
    FIsOpen = false;
    FWaveFormat.FormatTag = 1;
    FWaveFormat.Channels = 2;
    FWaveFormat.SamplesPerSec = static_cast<std::uint32_t>(sampleRate);
    FWaveFormat.BitsPerSample = 16;
    FWaveFormat.ExtraSize = 0;
    FWaveFormat.BlockAlign = static_cast<std::uint16_t>(FWaveFormat.BitsPerSample / 8 * FWaveFormat.Channels);
    FWaveFormat.AvgBytesPerSec = FWaveFormat.BlockAlign * FWaveFormat.SamplesPerSec;
}

bool TWaveRecorder::WFcreateFile() {
    if (FIsOpen && WFcloseFile() != 0) CloseQuietly();
    FWaveFile = open(FFileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (FWaveFile < 0) {
        FLastCreateError = errno;
        return false;
    }
    FLastCreateError = 0;
    FIsOpen = true;
    FBytesWritten = 0;
    FWriteFailed = false;
    // The failed write has reported itself; what is left to report is the close.
    if (WFwriteHeader() != 0) {
        CheckIOResult("function WFcreateFile", "WFwriteHeaders", CloseQuietly());
        return false;
    }
    if (WFwriteDataCHUNKempty() != 0) {
        CheckIOResult("function WFcreateFile", "WFwriteDataCHUNKempty", CloseQuietly());
        return false;
    }
    return true;
}

int TWaveRecorder::WFwriteHeader() {
    std::uint8_t h[36];
    std::memcpy(h, "RIFF", 4);
    PutU32(h + 4, 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    PutU32(h + 16, 16);
    PutU16(h + 20, FWaveFormat.FormatTag);
    PutU16(h + 22, FWaveFormat.Channels);
    PutU32(h + 24, FWaveFormat.SamplesPerSec);
    PutU32(h + 28, FWaveFormat.AvgBytesPerSec);
    PutU16(h + 32, FWaveFormat.BlockAlign);
    PutU16(h + 34, FWaveFormat.BitsPerSample);
    int code = 0;
    if (!WriteAll(h, sizeof h, code)) return CheckIOResult("function WFwriteHeader", "BlockWrite", code);
    return 0;
}

int TWaveRecorder::WFwriteDataCHUNKempty() {
    std::uint8_t d[8];
    std::memcpy(d, "data", 4);
    PutU32(d + 4, 0);
    int code = 0;
    if (!WriteAll(d, sizeof d, code)) return CheckIOResult("function WFwriteDataCHUNKempty", "BlockWrite", code);
    return 0;
}

bool TWaveRecorder::WriteBlock(const void* data, std::uint32_t length) {
    if (!FIsOpen) return false;
    int code = 0;
    if (WriteAll(data, length, code)) {
        FBytesWritten += length;
        return true;
    }
    // Keep the file whole: a partial block would shift every later frame.
    const off_t end = static_cast<off_t>(HeaderBytes + FBytesWritten);
    if (ftruncate(FWaveFile, end) == 0) lseek(FWaveFile, end, SEEK_SET);
    if (!FWriteFailed)
        LogLine("Recording " + FFileName + ": writing failed (" + std::strerror(code) + "), audio is being lost");
    FWriteFailed = true;
    return false;
}

std::int32_t TWaveRecorder::WFcloseFile() {
    if (!FIsOpen) return NotOpen;
    const auto d = static_cast<std::uint32_t>(FBytesWritten);
    const char* line = "function WFcloseFile";
    int code = 0;
    std::uint8_t word[4];

    struct stat st{};
    if (fstat(FWaveFile, &st) != 0) code = errno;
    if (code == 0) SeekTo(FWaveFile, 4, SEEK_SET, code);
    if (code != 0) return CheckIOResult(line, "seek Data 1", code);
    PutU32(word, static_cast<std::uint32_t>(st.st_size - 8));
    if (!WriteAll(word, 4, code)) return CheckIOResult(line, "BlockWrite d, SizeOf( d)", code);

    if (!SeekTo(FWaveFile, 12, SEEK_SET, code)) return CheckIOResult(line, "seek Data 2", code);
    std::uint8_t id[4];
    if (!ReadAll(id, 4, code)) return CheckIOResult(line, "BlockRead", code);
    while (std::memcmp(id, "data", 4) != 0) {
        if (!ReadAll(word, 4, code)) return CheckIOResult(line, "BlockRead offset", code);
        if (!SeekTo(FWaveFile, static_cast<off_t>(GetU32(word)), SEEK_CUR, code))
            return CheckIOResult(line, "seek Data 3", code);
        if (!ReadAll(id, 4, code)) return CheckIOResult(line, "BlockRead chunk", code);
    }
    PutU32(word, d);
    if (!WriteAll(word, 4, code)) return CheckIOResult(line, "BlockWrite BytesWritten", code);

    code = close(FWaveFile) == 0 ? 0 : errno;
    // The descriptor is released even when close reports an error.
    FWaveFile = -1;
    FIsOpen = false;
    return CheckIOResult(line, "CloseFile", code);
}

std::uint32_t TWaveRecorder::DrainRing() {
    std::uint32_t taken = 0;
    const std::uint32_t size = Ring.GetBufSize();
    // Bounded, so that a producer outpacing the disk cannot hold the thread here.
    while (taken < RingBlocks && Ring.HasData()) {
        const std::uint8_t* block = Ring.GetReadBuffer();
        ++taken;
        if (!FIsOpen || !block) continue;
        if (FBytesWritten + size > FDataLimit) {
            LogLine("Recording " + FFileName + " stopped at " + std::to_string(FBytesWritten) +
                    " bytes of audio: a WAV file cannot hold more");
            WFcloseFile();
            continue;
        }
        WriteBlock(block, size);
    }
    return taken;
}

void TWaveRecorder::StartFromNow() {
    Ring.SkipToWriteIndex();
    FBytesWritten = 0;
}

bool TWaveRecorder::WriteAll(const void* data, std::size_t length, int& code) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        const ssize_t n = write(FWaveFile, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            code = errno;
            return false;
        }
        if (n == 0) {
            code = ENOSPC;
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool TWaveRecorder::ReadAll(void* data, std::size_t length, int& code) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (length > 0) {
        const ssize_t n = read(FWaveFile, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            code = errno;
            return false;
        }
        if (n == 0) {
            code = ENODATA;
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

int TWaveRecorder::CloseQuietly() {
    const int code = FWaveFile >= 0 && close(FWaveFile) != 0 ? errno : 0;
    FWaveFile = -1;
    FIsOpen = false;
    return code;
}
