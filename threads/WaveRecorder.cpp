/*
 * Writes stereo takes as WAV files and repairs takes an interrupted run left behind. A recorder
 * takes float blocks from its ring, converts each to the take's format (dithered 16-bit, 24-bit or
 * 32-bit float) and appends it after a header that reserves a JUNK chunk. The header's sizes are
 * refreshed every HeaderSyncInterval and on close; when the audio would pass RiffLimit, the
 * reserved chunk becomes ds64 and the file RF64. An open take is held with flock, so the repair
 * pass, which takes the lock without blocking, only rewrites the sizes of files no recorder holds,
 * from their length.
 */
#include "threads/WaveRecorder.h"

#include "platform/ExclusiveFile.h"
#include "platform/Log.h"
#include "platform/MessageBox.h"
#include "platform/SupportRoutines.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The chunk kept for ds64 and its body: RIFF size, data size, frames (64 bits each), table length.
constexpr off_t kReservedAt = 12;
constexpr std::uint32_t kDs64Bytes = 28;
constexpr off_t kDs64BodyAt = kReservedAt + 8;
// Layout: RIFF id and size at 0, WAVE at 8, the reserved chunk's id at 12 and its 28-byte body at
// 20 through 47, so fmt starts at 48.
constexpr off_t kFormatAt = kDs64BodyAt + kDs64Bytes;
// The largest value a 32-bit RIFF size field can hold.
constexpr std::uint64_t kMaxRiffSize = 0xFFFFFFFFull;

// All RIFF fields are little-endian; building them with shifts makes the host's byte order
// irrelevant.
void PutU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutU64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint16_t GetU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t GetU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint64_t GetU64(const std::uint8_t* p) { return GetU32(p) | std::uint64_t{GetU32(p + 4)} << 32; }

bool SeekTo(int fd, off_t offset, int whence, int& code) {
    if (lseek(fd, offset, whence) >= 0) return true;
    code = errno;
    return false;
}

// pwrite leaves the file position alone, so patching the header between appends keeps later
// write() calls at the end of the audio. EINTR is retried, and a short write counts as a failure.
bool PutBytesAt(int fd, const void* bytes, std::size_t length, off_t offset) {
    ssize_t n;
    do n = pwrite(fd, bytes, length, offset);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(length);
}

bool PutAt(int fd, std::uint32_t value, off_t offset) {
    std::uint8_t word[4];
    PutU32(word, value);
    return PutBytesAt(fd, word, 4, offset);
}

// The ds64 chunk's sizes for `data` audio bytes after a header of `headerBytes`.
bool PutDs64Sizes(int fd, std::uint32_t headerBytes, std::uint64_t data, std::uint32_t blockAlign) {
    std::uint8_t body[24];
    // For a 16-bit take the header is 80 bytes (fmt at 48, 24 bytes of fmt chunk, 8 of data chunk
    // header), so 1000 audio bytes give a RIFF size of 1072.
    PutU64(body, headerBytes - 8 + data);
    PutU64(body + 8, data);
    // Frames are whole frames of audio; a zero block align gives 0 instead of dividing by zero.
    PutU64(body + 16, blockAlign ? data / blockAlign : 0);
    return PutBytesAt(fd, body, sizeof body, kDs64BodyAt);
}

// Turns a file with the reserved chunk into RF64 stating `data` audio bytes. Each
// step leaves a file that readers take whole: the sizes go into the chunk while it
// is still JUNK, then it is named ds64 (a chunk a RIFF reader skips), then the file
// is named RF64, and only then do its 32-bit sizes point to ds64.
bool PromoteToRF64(int fd, std::uint32_t headerBytes, std::uint64_t data, std::uint32_t blockAlign) {
    std::uint8_t magic[8];
    std::memcpy(magic, "RF64", 4);
    PutU32(magic + 4, 0xFFFFFFFFu);
    // Each fdatasync puts a step on disk before the next one; the chain stops at the first
    // failure, leaving the file as the last completed step made it. The data chunk's own size is
    // set to 0xFFFFFFFF last, at headerBytes - 4.
    return fdatasync(fd) == 0 && PutDs64Sizes(fd, headerBytes, data, blockAlign) && fdatasync(fd) == 0 &&
           PutBytesAt(fd, "ds64", 4, kReservedAt) && fdatasync(fd) == 0 && PutBytesAt(fd, magic, 8, 0) &&
           PutAt(fd, 0xFFFFFFFFu, headerBytes - 4) && fdatasync(fd) == 0;
}

std::string Seconds(std::uint64_t bytes, std::int32_t rate, std::uint32_t blockAlign) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f",
                  rate > 0 && blockAlign > 0 ? static_cast<double>(bytes / blockAlign) / rate : 0.0);
    return text;
}

}  // namespace

const char* TakeFormatName(TTakeFormat format) {
    switch (format) {
        case TTakeFormat::Int24: return "24-bit";
        case TTakeFormat::Float32: return "32-bit float";
        case TTakeFormat::Int16: break;
    }
    // Int16 and any value outside the listed formats are named "16-bit".
    return "16-bit";
}

TWaveRecorder::TWaveRecorder() : Ring(RingBlocks, BlockBytes, true) {}

TWaveRecorder::~TWaveRecorder() {
    if (FIsOpen) WFcloseFile();
}

void TWaveRecorder::SetFormat(const std::string& fileName, std::int32_t sampleRate, TTakeFormat format) {
    if (FIsOpen) WFcloseFile();
    FFileName = fileName;
    FSampleRate = sampleRate;
    FTakeFormat = format;
    FIsOpen = false;
    // Tag 3 is IEEE float and tag 1 is integer PCM.
    FWaveFormat.FormatTag = format == TTakeFormat::Float32 ? 3 : 1;  // IEEE float, or PCM
    FWaveFormat.Channels = 2;
    FWaveFormat.SamplesPerSec = static_cast<std::uint32_t>(sampleRate);
    FWaveFormat.BitsPerSample = format == TTakeFormat::Int16 ? 16 : format == TTakeFormat::Int24 ? 24 : 32;
    FWaveFormat.ExtraSize = 0;
    // Stereo frame size: 16-bit gives 4 bytes, 24-bit 6, float 8; at 48000 Hz 16-bit that is
    // 192,000 bytes per second.
    FWaveFormat.BlockAlign = static_cast<std::uint16_t>(FWaveFormat.BitsPerSample / 8 * FWaveFormat.Channels);
    FWaveFormat.AvgBytesPerSec = FWaveFormat.BlockAlign * FWaveFormat.SamplesPerSec;
}

bool TWaveRecorder::WFcreateFile() {
    if (FIsOpen) WFcloseFile();
    // The path actually created replaces FFileName, so later messages and the unlink use it.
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
    FRF64 = false;
    FBytesWritten = 0;
    FBytesStated = 0;
    FWriteError = 0;
    FLastHeaderSync = std::chrono::steady_clock::now();
    // fetch_add returns the old count, so session is the new one. The dither seed derives from it,
    // giving each take its own noise sequence.
    const std::uint32_t session = FSession.fetch_add(1, std::memory_order_acq_rel) + 1;
    FDither = 0x9E3779B97F4A7C15ull * (session + 1);
    // Room for one block's stereo samples at the widest format, 4 bytes each.
    FConverted.resize(BlockFrames * 2 * sizeof(float));
    // The file was made here a moment ago and holds nothing: it goes again, and the
    // caller tells the user (LastCreateError says why).
    int code = WFwriteHeader();
    if (code == 0) code = WFwriteDataCHUNKempty();
    if (code != 0) {
        // The half-written file is removed before the descriptor is closed without any header
        // update.
        unlink(FFileName.c_str());
        CloseQuietly();
        FLastCreateError = code;
        return false;
    }
    return true;
}

int TWaveRecorder::WFwriteHeader() {
    // Everything before the data chunk: RIFF, the JUNK chunk that RF64 turns into ds64, the format.
    std::uint8_t h[82 - 8] = {};
    // A float take needs the 18-byte fmt chunk that carries ExtraSize; the integer formats use 16
    // bytes.
    const std::uint32_t formatBytes = FTakeFormat == TTakeFormat::Float32 ? 18 : 16;
    // HeaderBytes() - 8 is both the RIFF size of an empty take and the count of bytes before the
    // data chunk header, so one value serves both uses: 72 for 16-bit, 74 for float.
    const std::uint32_t length = HeaderBytes() - 8;
    std::memcpy(h, "RIFF", 4);
    PutU32(h + 4, length);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + kReservedAt, "JUNK", 4);
    PutU32(h + kReservedAt + 4, kDs64Bytes);
    std::uint8_t* f = h + kFormatAt;
    std::memcpy(f, "fmt ", 4);
    PutU32(f + 4, formatBytes);
    PutU16(f + 8, FWaveFormat.FormatTag);
    PutU16(f + 10, FWaveFormat.Channels);
    PutU32(f + 12, FWaveFormat.SamplesPerSec);
    PutU32(f + 16, FWaveFormat.AvgBytesPerSec);
    PutU16(f + 20, FWaveFormat.BlockAlign);
    PutU16(f + 22, FWaveFormat.BitsPerSample);
    if (formatBytes == 18) PutU16(f + 24, FWaveFormat.ExtraSize);
    int code = 0;
    return WriteAll(h, length, code) ? 0 : code;
}

int TWaveRecorder::WFwriteDataCHUNKempty() {
    std::uint8_t d[8];
    std::memcpy(d, "data", 4);
    // The data size stays 0 until the first SyncHeader or the close.
    PutU32(d + 4, 0);
    int code = 0;
    return WriteAll(d, sizeof d, code) ? 0 : code;
}

bool TWaveRecorder::WriteBlock(const void* data, std::uint32_t length) {
    if (!FIsOpen) return false;
    int code = 0;
    if (WriteAll(data, length, code)) {
        FBytesWritten += length;
        return true;
    }
    // Keep the file whole: a partial block would shift every later frame.
    const off_t end = static_cast<off_t>(HeaderBytes() + FBytesWritten);
    // end is the length before the failed block, so truncating there and seeking to it puts the
    // next append where the file's last whole block ends.
    if (ftruncate(FWaveFile, end) == 0) lseek(FWaveFile, end, SEEK_SET);
    FWriteError = code;
    return false;
}

std::uint32_t TWaveRecorder::Convert(const float* block) {
    constexpr std::uint32_t samples = BlockFrames * 2;
    std::uint8_t* out = FConverted.data();
    switch (FTakeFormat) {
        case TTakeFormat::Int16:
            for (std::uint32_t i = 0; i < samples; ++i) {
                // TPDF dither of +-1 step: the difference of two uniform numbers from one 64-bit draw.
                FDither ^= FDither << 13;
                FDither ^= FDither >> 7;
                FDither ^= FDither << 17;
                const double dither = (static_cast<double>(FDither & 0xFFFFFFFFu) -
                                       static_cast<double>(FDither >> 32)) * (1.0 / 4294967296.0);
                const double x = std::isfinite(block[i]) ? block[i] : 0.0;
                // A non-finite sample becomes silence; the clamp makes +1.0 the code 32767 and
                // -1.0 the code -32768, while 0.5 lands near 16384 give or take the dither.
                const double v = std::clamp(x * 32768.0 + dither, -32768.0, 32767.0);
                // Casting through int16 keeps the two's-complement bits of the rounded value.
                PutU16(out + 2 * i, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lrint(v))));
            }
            return samples * 2;
        case TTakeFormat::Int24:
            for (std::uint32_t i = 0; i < samples; ++i) {
                const double x = std::isfinite(block[i]) ? block[i] : 0.0;
                // No dither at 24 bits; the low three bytes of the two's-complement value are
                // stored little-endian, so -1 becomes FF FF FF.
                const auto v = static_cast<std::int32_t>(std::lrint(std::clamp(x * 8388608.0, -8388608.0, 8388607.0)));
                const auto u = static_cast<std::uint32_t>(v);
                out[3 * i] = static_cast<std::uint8_t>(u);
                out[3 * i + 1] = static_cast<std::uint8_t>(u >> 8);
                out[3 * i + 2] = static_cast<std::uint8_t>(u >> 16);
            }
            return samples * 3;
        case TTakeFormat::Float32:
            // Beyond full scale stays (a float take keeps it); what is not a number does not.
            for (std::uint32_t i = 0; i < samples; ++i)
                PutU32(out + 4 * i, std::bit_cast<std::uint32_t>(std::isfinite(block[i]) ? block[i] : 0.0f));
            return samples * 4;
    }
    // Reached only for a format value outside the listed ones, which gives an empty block.
    return 0;
}

bool TWaveRecorder::WriteFloatBlock(const float* block) {
    if (!FIsOpen) return false;
    const std::uint32_t length = Convert(block);
    // The check comes before the write, so the promotion states exactly the bytes already on disk
    // and the block follows it; when the promotion fails the block is not written.
    if (!FRF64 && FBytesWritten + length > RiffLimit() && !BecomeRF64()) {
        // BecomeRF64 clears errno first, so a stale code is not reported; EIO covers a failing
        // step that set none.
        FWriteError = errno ? errno : EIO;
        return false;
    }
    return WriteBlock(FConverted.data(), length);
}

bool TWaveRecorder::BecomeRF64() {
    errno = 0;
    if (!PromoteToRF64(FWaveFile, HeaderBytes(), FBytesWritten, FWaveFormat.BlockAlign)) return false;
    FRF64 = true;
    // The promotion just wrote these sizes, so the header is up to date.
    FBytesStated = FBytesWritten;
    FLastHeaderSync = std::chrono::steady_clock::now();
    LogLine("Recording " + FFileName + " holds more than a WAV file's 4 GiB: it continues as an RF64 file");
    return true;
}

void TWaveRecorder::StopAfterWriteError() {
    LogLine("Recording " + FFileName + " stopped: " + std::strerror(FWriteError) + ". The file is complete with " +
            Seconds(FBytesWritten, FSampleRate, FWaveFormat.BlockAlign) + " s of audio (" +
            std::to_string(FBytesWritten) + " bytes).");
    WFcloseFile();
}

bool TWaveRecorder::SyncHeader() {
    if (!FIsOpen) return false;
    FLastHeaderSync = std::chrono::steady_clock::now();
    // The timestamp moves even when nothing is new, so the next check waits a full interval again.
    if (FBytesStated == FBytesWritten) return true;
    // The audio first: after a power cut the header never counts more than the disk holds.
    fdatasync(FWaveFile);
    if (FRF64) {
        if (!PutDs64Sizes(FWaveFile, HeaderBytes(), FBytesWritten, FWaveFormat.BlockAlign)) return false;
    } else {
        const auto d = static_cast<std::uint32_t>(FBytesWritten);
        // RIFF size at offset 4 and data size just before the audio: for a 16-bit take with 1000
        // bytes, 1072 at 4 and 1000 at 76.
        if (!PutAt(FWaveFile, HeaderBytes() - 8 + d, 4) || !PutAt(FWaveFile, d, HeaderBytes() - 4)) return false;
    }
    FBytesStated = FBytesWritten;
    return true;
}

std::int32_t TWaveRecorder::WFcloseFile() {
    if (!FIsOpen) return NotOpen;
    int code = 0;
    // The sizes go in first, then the sync and the close, whatever the size update returned.
    const char* failed = CompleteSizes(code);
    fdatasync(FWaveFile);
    const int closeCode = close(FWaveFile) == 0 ? 0 : errno;
    // The descriptor is released whatever failed: a retry could only fail again.
    FWaveFile = -1;
    FIsOpen = false;
    if (!failed && closeCode == 0) return 0;
    if (!failed) code = closeCode;
    // EIO stands in when the failing call left no error code.
    code = code != 0 ? code : EIO;
    const std::string text = "The recording \"" + FFileName + "\" could not be completed: " +
                             (failed ? "its header could not be brought up to date" : "the file could not be closed") +
                             " (" + std::strerror(code) + "). The audio written to it stays in the file.";
    LogLine(text);
    ShowMessage(text, TMessageKind::Warning);
    return code;
}

// Returns nullptr on success or a text naming the failed step, with code set. In RIFF form the
// RIFF size comes from the file's actual length, and the data chunk is found by walking the chunks
// from offset 12.
const char* TWaveRecorder::CompleteSizes(int& code) {
    if (FRF64) {
        // The 32-bit sizes point to ds64 for good.
        if (!PutDs64Sizes(FWaveFile, HeaderBytes(), FBytesWritten, FWaveFormat.BlockAlign)) {
            code = errno ? errno : EIO;
            return "BlockWrite BytesWritten";
        }
        FBytesStated = FBytesWritten;
        return nullptr;
    }
    const auto d = static_cast<std::uint32_t>(FBytesWritten);
    std::uint8_t word[4];
    struct stat st{};
    if (fstat(FWaveFile, &st) != 0) code = errno;
    if (code == 0) SeekTo(FWaveFile, 4, SEEK_SET, code);
    if (code != 0) return "seek Data 1";
    // Uses the length on disk rather than FBytesWritten: an empty 16-bit take of 80 bytes gets 72.
    PutU32(word, static_cast<std::uint32_t>(st.st_size - 8));
    if (!WriteAll(word, 4, code)) return "BlockWrite d, SizeOf( d)";

    if (!SeekTo(FWaveFile, 12, SEEK_SET, code)) return "seek Data 2";
    std::uint8_t id[4];
    if (!ReadAll(id, 4, code)) return "BlockRead";
    // Each pass reads a size, skips that many bytes and reads the next id. In a current take, JUNK
    // at 12 (size 28) leads to fmt at 48 (size 16) and then to data at 72, leaving the position at
    // 76, the data size field.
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
    // Bounded, so that a producer outpacing the disk cannot hold the thread here.
    while (taken < RingBlocks && Ring.HasData()) {
        const std::uint8_t* block = Ring.GetReadBuffer();
        ++taken;
        if (!FIsOpen || !block) continue;
        if (!WriteFloatBlock(reinterpret_cast<const float*>(block))) StopAfterWriteError();
    }
    // The periodic header update runs even when no block arrived in this call.
    if (FIsOpen && std::chrono::steady_clock::now() - FLastHeaderSync >= HeaderSyncInterval) SyncHeader();
    return taken;
}

void TWaveRecorder::StartFromNow() {
    // Everything buffered before this moment is skipped, and the byte count starts again from
    // zero.
    Ring.SkipToWriteIndex();
    FBytesWritten = 0;
}

// Loops over partial writes and retries EINTR; a write of zero bytes is reported as ENOSPC.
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

// The end of the file is reported as ENODATA, which ends the chunk walk of CompleteSizes when no
// data chunk is found.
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

// Closes without touching the header and without a message; the returned code is 0 when there was
// nothing to close.
int TWaveRecorder::CloseQuietly() {
    const int code = FWaveFile >= 0 && close(FWaveFile) != 0 ? errno : 0;
    FWaveFile = -1;
    FIsOpen = false;
    return code;
}

namespace {

// Where a take's parts are, read from its header.
struct TTakeLayout {
    bool RF64 = false;
    bool Reserved = false;  // a JUNK or ds64 chunk of ds64's size right after WAVE
    std::uint32_t HeaderBytes = 0;
    std::uint32_t Rate = 0;
    std::uint16_t BlockAlign = 0;
    std::uint64_t StatedRiff = 0, StatedData = 0;
};

// True when `h` (n bytes) is the header of a take as this program writes them,
// now or before it kept room for ds64: stereo, 16- or 24-bit PCM or 32-bit float.
bool ReadTakeLayout(const std::uint8_t* h, std::size_t n, TTakeLayout& t) {
    // 44 bytes is the smallest classic PCM header: 12 for RIFF and WAVE, 24 for fmt, 8 for the
    // data chunk header.
    if (n < 44 || std::memcmp(h + 8, "WAVE", 4) != 0) return false;
    t.RF64 = std::memcmp(h, "RF64", 4) == 0;
    if (!t.RF64 && std::memcmp(h, "RIFF", 4) != 0) return false;
    std::size_t at = kReservedAt;
    const bool ds64 = std::memcmp(h + at, "ds64", 4) == 0;
    // The chunk counts as reserved only with exactly ds64's body size, 28.
    t.Reserved = (ds64 || std::memcmp(h + at, "JUNK", 4) == 0) && GetU32(h + at + 4) == kDs64Bytes;
    if (t.Reserved) at += 8 + kDs64Bytes;
    // An RF64 file must carry a ds64 chunk, since its sizes live there.
    if (t.RF64 && !(t.Reserved && ds64)) return false;
    // Twenty-six bytes cover the fmt id, its size and the fields through ExtraSize at offset 24.
    if (at + 26 > n || std::memcmp(h + at, "fmt ", 4) != 0) return false;
    const std::uint32_t size = GetU32(h + at + 4);
    const std::uint16_t tag = GetU16(h + at + 8), channels = GetU16(h + at + 10), bits = GetU16(h + at + 22);
    t.Rate = GetU32(h + at + 12);
    t.BlockAlign = GetU16(h + at + 20);
    // A header without the reserved chunk is accepted only as 16-bit PCM; 24-bit and float takes
    // must have it.
    const bool pcm = tag == 1 && size == 16 && (bits == 16 || (bits == 24 && t.Reserved));
    const bool ieee = tag == 3 && size == 18 && bits == 32 && t.Reserved && GetU16(h + at + 24) == 0;
    if (channels != 2 || !(pcm || ieee) || t.BlockAlign != bits / 8 * 2) return false;
    at += 8 + size;
    if (at + 8 > n || std::memcmp(h + at, "data", 4) != 0) return false;
    // One byte past the data chunk's size field: 80 for a current 16-bit take, 82 for float, 44
    // for one without the reserved chunk.
    t.HeaderBytes = static_cast<std::uint32_t>(at + 8);
    t.StatedRiff = t.RF64 ? GetU64(h + kDs64BodyAt) : GetU32(h + 4);
    t.StatedData = t.RF64 ? GetU64(h + kDs64BodyAt + 8) : GetU32(h + at + 4);
    return true;
}

}  // namespace

bool RepairRecording(const std::string& path, TRepairedRecording* repaired) {
    const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool done = false;
    struct stat st{};
    std::uint8_t h[TWaveRecorder::HeaderBytesOf(TTakeFormat::Float32)];
    TTakeLayout t;
    // A recorder holds its file locked while it writes.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // At most the largest header, the float one, is read.
        const ssize_t n = pread(fd, h, sizeof h, 0);
        if (n > 0 && ReadTakeLayout(h, static_cast<std::size_t>(n), t) &&
            static_cast<std::uint64_t>(st.st_size) >= t.HeaderBytes) {
            const std::uint64_t tail = static_cast<std::uint64_t>(st.st_size) - t.HeaderBytes;
            // A 16-bit tail of 1003 bytes keeps 1000 and cuts 3.
            const std::uint64_t audio = tail - tail % t.BlockAlign;  // whole frames only
            const std::uint64_t riff = t.HeaderBytes - 8 + audio;
            // Without a reserved chunk a take can only be repaired while its size fits 32 bits;
            // larger ones need the room for ds64.
            const bool fitsRiff = !t.RF64 && riff <= kMaxRiffSize;
            // A header that already states at least what the file holds is left alone, and the
            // call returns false.
            if ((fitsRiff || t.Reserved) && (t.StatedData < audio || t.StatedRiff < riff)) {
                // A frame torn by the end of the program is cut off.
                done = tail == audio || ftruncate(fd, static_cast<off_t>(t.HeaderBytes + audio)) == 0;
                if (fitsRiff)
                    done = done && PutAt(fd, static_cast<std::uint32_t>(riff), 4) &&
                           PutAt(fd, static_cast<std::uint32_t>(audio), t.HeaderBytes - 4);
                else if (t.RF64)
                    done = done && PutDs64Sizes(fd, t.HeaderBytes, audio, t.BlockAlign);
                else
                    done = done && PromoteToRF64(fd, t.HeaderBytes, audio, t.BlockAlign);
                done = done && fdatasync(fd) == 0;
                // The report carries the whole-frame audio length, so its seconds follow from Rate
                // and BlockAlign.
                if (done && repaired) *repaired = {path, audio, t.Rate, t.BlockAlign};
            }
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
        // Only names ending in ".wav", letter case kept, are considered.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".wav") != 0) continue;
        bool match = false;
        // A name matches when it starts with any of the prefixes followed by a space.
        for (const auto& prefix : prefixes) match = match || name.rfind(prefix + " ", 0) == 0;
        TRepairedRecording repaired;
        if (match && RepairRecording(folder + "/" + name, &repaired)) result.push_back(repaired);
    }
    closedir(dir);
    return result;
}
