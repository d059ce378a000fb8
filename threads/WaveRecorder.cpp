#include "threads/WaveRecorder.h"

#include "platform/ExclusiveFile.h"
#include "platform/Log.h"
#include "platform/SupportRoutines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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

bool PutAt(int fd, std::uint32_t value, off_t offset) {
    std::uint8_t word[4];
    PutU32(word, value);
    ssize_t n;
    do n = pwrite(fd, word, 4, offset);
    while (n < 0 && errno == EINTR);
    return n == 4;
}

std::string Seconds(std::uint64_t bytes, std::int32_t rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", rate > 0 ? static_cast<double>(bytes / 4) / rate : 0.0);
    return text;
}

}  // namespace

TWaveRecorder::TWaveRecorder() : Ring(RingBlocks, BlockBytes, true) {}

TWaveRecorder::~TWaveRecorder() {
    if (FIsOpen) WFcloseFile();
}

void TWaveRecorder::SetFormat(const std::string& fileName, std::int32_t sampleRate) {
    if (FIsOpen) WFcloseFile();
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
    if (FIsOpen) WFcloseFile();
    const TCreatedFile created = CreateExclusiveFile(FFileName);
    if (created.Fd < 0) {
        FLastCreateError = created.Error;
        return false;
    }
    FWaveFile = created.Fd;
    FFileName = created.Path;
    // Held while the file is written: the repair of interrupted recordings skips it.
    flock(FWaveFile, LOCK_EX | LOCK_NB);
    FLastCreateError = 0;
    FIsOpen = true;
    FBytesWritten = 0;
    FBytesStated = 0;
    FWriteError = 0;
    FLastHeaderSync = std::chrono::steady_clock::now();
    FSession.fetch_add(1, std::memory_order_acq_rel);
    // The failed write has reported itself; what is left to report is the close.
    // The file was made here a moment ago and holds nothing: it goes again.
    if (WFwriteHeader() != 0) {
        unlink(FFileName.c_str());
        CheckIOResult("function WFcreateFile", "WFwriteHeaders", CloseQuietly());
        return false;
    }
    if (WFwriteDataCHUNKempty() != 0) {
        unlink(FFileName.c_str());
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
    FWriteError = code;
    return false;
}

void TWaveRecorder::StopAfterWriteError() {
    LogLine("Recording " + FFileName + " stopped: " + std::strerror(FWriteError) + ". The file is complete with " +
            Seconds(FBytesWritten, FSampleRate) + " s of audio (" + std::to_string(FBytesWritten) + " bytes).");
    WFcloseFile();
}

bool TWaveRecorder::SyncHeader() {
    if (!FIsOpen) return false;
    FLastHeaderSync = std::chrono::steady_clock::now();
    if (FBytesStated == FBytesWritten) return true;
    // The audio first: after a power cut the header never counts more than the disk holds.
    fdatasync(FWaveFile);
    const auto d = static_cast<std::uint32_t>(FBytesWritten);
    if (!PutAt(FWaveFile, 36 + d, 4) || !PutAt(FWaveFile, d, 40)) return false;
    FBytesStated = FBytesWritten;
    return true;
}

std::int32_t TWaveRecorder::WFcloseFile() {
    if (!FIsOpen) return NotOpen;
    int code = 0;
    const char* failed = CompleteSizes(code);
    fdatasync(FWaveFile);
    const int closeCode = close(FWaveFile) == 0 ? 0 : errno;
    // The descriptor is released whatever failed: a retry could only fail again.
    FWaveFile = -1;
    FIsOpen = false;
    if (failed) return CheckIOResult("function WFcloseFile", failed, code);
    return CheckIOResult("function WFcloseFile", "CloseFile", closeCode);
}

const char* TWaveRecorder::CompleteSizes(int& code) {
    const auto d = static_cast<std::uint32_t>(FBytesWritten);
    std::uint8_t word[4];
    struct stat st{};
    if (fstat(FWaveFile, &st) != 0) code = errno;
    if (code == 0) SeekTo(FWaveFile, 4, SEEK_SET, code);
    if (code != 0) return "seek Data 1";
    PutU32(word, static_cast<std::uint32_t>(st.st_size - 8));
    if (!WriteAll(word, 4, code)) return "BlockWrite d, SizeOf( d)";

    if (!SeekTo(FWaveFile, 12, SEEK_SET, code)) return "seek Data 2";
    std::uint8_t id[4];
    if (!ReadAll(id, 4, code)) return "BlockRead";
    while (std::memcmp(id, "data", 4) != 0) {
        if (!ReadAll(word, 4, code)) return "BlockRead offset";
        if (!SeekTo(FWaveFile, static_cast<off_t>(GetU32(word)), SEEK_CUR, code)) return "seek Data 3";
        if (!ReadAll(id, 4, code)) return "BlockRead chunk";
    }
    PutU32(word, d);
    if (!WriteAll(word, 4, code)) return "BlockWrite BytesWritten";
    FBytesStated = FBytesWritten;
    return nullptr;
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
        if (!WriteBlock(block, size)) StopAfterWriteError();
    }
    if (FIsOpen && std::chrono::steady_clock::now() - FLastHeaderSync >= HeaderSyncInterval) SyncHeader();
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

bool RepairRecording(const std::string& path, TRepairedRecording* repaired) {
    const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool done = false;
    struct stat st{};
    std::uint8_t h[TWaveRecorder::HeaderBytes];
    // A recorder holds its file locked while it writes.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        static_cast<std::uint64_t>(st.st_size) >= TWaveRecorder::HeaderBytes && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h)) {
        const bool ours = std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0 &&
                          std::memcmp(h + 12, "fmt ", 4) == 0 && GetU32(h + 16) == 16 && h[20] == 1 && h[21] == 0 &&
                          h[22] == 2 && h[23] == 0 && h[32] == 4 && h[33] == 0 && h[34] == 16 && h[35] == 0 &&
                          std::memcmp(h + 36, "data", 4) == 0;
        const std::uint64_t tail = static_cast<std::uint64_t>(st.st_size) - TWaveRecorder::HeaderBytes;
        const std::uint64_t audio = tail & ~std::uint64_t{3};  // whole frames only
        const std::uint32_t stated = GetU32(h + 40);
        if (ours && audio <= TWaveRecorder::MaxDataBytes && (stated < audio || GetU32(h + 4) < 36 + audio)) {
            const auto d = static_cast<std::uint32_t>(audio);
            // A frame torn by the end of the program is cut off.
            done = (tail == audio || ftruncate(fd, static_cast<off_t>(TWaveRecorder::HeaderBytes + audio)) == 0) &&
                   PutAt(fd, 36 + d, 4) && PutAt(fd, d, 40) && fdatasync(fd) == 0;
            if (done && repaired) *repaired = {path, audio, GetU32(h + 24)};
        }
    }
    close(fd);
    return done;
}

std::vector<TRepairedRecording> RepairInterruptedRecordings(const std::string& folder,
                                                            const std::vector<std::string>& prefixes) {
    std::vector<TRepairedRecording> result;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return result;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".wav") != 0) continue;
        bool match = false;
        for (const auto& prefix : prefixes) match = match || name.rfind(prefix + " ", 0) == 0;
        TRepairedRecording repaired;
        if (match && RepairRecording(folder + "/" + name, &repaired)) result.push_back(repaired);
    }
    closedir(dir);
    return result;
}
