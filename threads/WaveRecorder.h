// The WAV recorder of an audio object: a cyclic block ring that the audio callback
// fills with float stereo blocks, and the WAV file the recording thread writes
// them to in the take's format (16-bit with TPDF dither, 24-bit or 32-bit float).
// A take that grows past what a RIFF header can state continues as RF64 (EBU Tech
// 3306): the header reserves a JUNK chunk that becomes the ds64 chunk.
#pragma once

#include "platform/BlockSize.h"
#include "threads/DSPaudioRingbuffer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The sample format of a take.
enum class TTakeFormat : std::uint8_t { Int16, Int24, Float32 };

// "16-bit", "24-bit", "32-bit float".
const char* TakeFormatName(TTakeFormat format);

// The fields of a format chunk, in file order (ExtraSize is written for float takes only).
struct TWaveFormat {
    std::uint16_t FormatTag = 1;
    std::uint16_t Channels = 2;
    std::uint32_t SamplesPerSec = 44100;
    std::uint32_t AvgBytesPerSec = 176400;
    std::uint16_t BlockAlign = 4;
    std::uint16_t BitsPerSample = 16;
    std::uint16_t ExtraSize = 0;
};

// Threads: the producer part (BeginBlock, CommitBlock) belongs to the audio
// callback and is lock-free and allocation-free. Everything else belongs to the
// recording thread, or to any one thread once the recording thread has stopped.
class TWaveRecorder {
public:
    static constexpr std::uint32_t RingBlocks = 1000;
    static constexpr std::uint32_t BlockFrames = kBlockFrames;
    // A ring block: BlockFrames interleaved stereo frames of floats.
    static constexpr std::uint32_t BlockBytes = BlockFrames * 2 * sizeof(float);
    // Bytes before the audio: RIFF and WAVE, the JUNK chunk kept for ds64 (28 bytes),
    // the format chunk (16 bytes, 18 for a float take) and the data chunk's header.
    static constexpr std::uint32_t HeaderBytesOf(TTakeFormat format) {
        return format == TTakeFormat::Float32 ? 82 : 80;
    }
    static constexpr std::int32_t NotOpen = 102;
    // How often an open recording's header catches up with the audio written.
    static constexpr std::chrono::milliseconds HeaderSyncInterval{500};

    TWaveRecorder();
    // Completes and closes an open file.
    ~TWaveRecorder();
    TWaveRecorder(const TWaveRecorder&) = delete;
    TWaveRecorder& operator=(const TWaveRecorder&) = delete;

    // Producer: the next block to fill with BlockFrames interleaved stereo float
    // frames, left first, or nullptr when the ring is full (the block is dropped and counted).
    float* BeginBlock() noexcept {
        if (Ring.IsFull()) {
            FDroppedBlocks.fetch_add(1, std::memory_order_relaxed);
            return nullptr;
        }
        return reinterpret_cast<float*>(Ring.BeginWriteBuffer());
    }
    // Producer: publishes the block from the last successful BeginBlock.
    void CommitBlock() noexcept { Ring.CommitWriteBuffer(); }
    // Blocks dropped by BeginBlock since construction.
    std::uint64_t DroppedBlocks() const noexcept { return FDroppedBlocks.load(std::memory_order_relaxed); }

    // Rate of the blocks the producer delivers; the next recording states it in its header.
    void SetBlockRate(std::int32_t rate) noexcept { FBlockRate.store(rate, std::memory_order_relaxed); }
    std::int32_t BlockRate() const noexcept { return FBlockRate.load(std::memory_order_relaxed); }

    // Stores the name, rate and sample format and builds the format chunk (an open
    // file is completed first).
    void SetFormat(const std::string& fileName, std::int32_t sampleRate,
                   TTakeFormat format = TTakeFormat::Int16);
    // Creates FileName, or when that name exists the first free "name (2).wav",
    // "name (3).wav"... (never replacing a file), and writes the header;
    // FileName then holds the name the file got. A file that cannot be created, or
    // whose header cannot be written (it goes again), gives false silently:
    // LastCreateError holds the reason, for the caller to tell.
    bool WFcreateFile();
    // 0, or the errno of the failed write.
    int WFwriteHeader();
    int WFwriteDataCHUNKempty();
    // Appends length bytes of samples already in the take's format; false when
    // nothing is open or the write failed (the partial write is cut off again and
    // WriteError holds the reason).
    bool WriteBlock(const void* data, std::uint32_t length);
    // Converts one ring block (BlockFrames float frames) to the take's format and
    // appends it, continuing the file as RF64 first when a RIFF header could not state it.
    bool WriteFloatBlock(const float* block);
    // Writes the sizes (RIFF and data, or those of ds64) and closes. The descriptor
    // is closed whatever fails; the result is 0, NotOpen, or the errno of the first
    // failed step, which the user is told of in plain words (naming the file).
    std::int32_t WFcloseFile();
    // Brings the header's sizes up to the audio written so far (after the audio
    // itself has reached the disk), so that a file whose program dies stays readable.
    bool SyncHeader();

    // Consumer: moves every published block into the file (blocks are discarded
    // while no file is open) and keeps the header no more than HeaderSyncInterval
    // behind. Stops the recording cleanly at the last whole block, with a log
    // line, when a write fails (a full disk). Returns the blocks taken from the ring.
    std::uint32_t DrainRing();
    // Consumer: forgets the blocks still in the ring and zeroes the byte count, for
    // a new recording, without disturbing a producer that keeps writing.
    void StartFromNow();

    bool IsOpen() const { return FIsOpen; }
    const std::string& FileName() const { return FFileName; }
    std::int32_t SampleRate() const { return FSampleRate; }
    const TWaveFormat& WaveFormat() const { return FWaveFormat; }
    TTakeFormat TakeFormat() const { return FTakeFormat; }
    std::uint32_t HeaderBytes() const { return HeaderBytesOf(FTakeFormat); }
    // The current (or last) file went on as RF64.
    bool IsRF64() const { return FRF64; }
    // Sample bytes written to the current (or last) file.
    std::uint64_t BytesWritten() const { return FBytesWritten; }
    // errno of the last WFcreateFile that failed (0 after a success).
    int LastCreateError() const { return FLastCreateError; }
    // errno of the write that failed in the current (or last) file, 0 if none did.
    int WriteError() const { return FWriteError; }
    // Counts the files created; any thread may read it to tell one recording from the next.
    std::uint32_t Session() const { return FSession.load(std::memory_order_acquire); }
    // The most sample bytes a RIFF header of this take can state (its RIFF size is
    // HeaderBytes() - 8 + data size); past it, the file continues as RF64.
    std::uint64_t MaxRiffDataBytes() const { return 0xFFFFFFFFull - (HeaderBytes() - 8); }
    // Lowers the data size past which the file continues as RF64 (for tests; 0 restores the RIFF limit).
    void SetRiffLimit(std::uint64_t bytes) { FRiffLimit = bytes; }

    DSPaudioRingbuffer::TRingBuffer Ring;

private:
    bool WriteAll(const void* data, std::size_t length, int& code);
    bool ReadAll(void* data, std::size_t length, int& code);
    int CloseQuietly();
    // The size steps of WFcloseFile; the failed step's name, or null.
    const char* CompleteSizes(int& code);
    void StopAfterWriteError();
    bool BecomeRF64();
    std::uint64_t RiffLimit() const {
        return FRiffLimit != 0 && FRiffLimit < MaxRiffDataBytes() ? FRiffLimit : MaxRiffDataBytes();
    }
    // BlockFrames float frames in the take's format into FConverted; its length in bytes.
    std::uint32_t Convert(const float* block);

    int FWaveFile = -1;
    bool FIsOpen = false;
    std::string FFileName;
    std::int32_t FSampleRate = 44100;
    TWaveFormat FWaveFormat;
    TTakeFormat FTakeFormat = TTakeFormat::Int16;
    bool FRF64 = false;
    std::uint64_t FBytesWritten = 0;
    std::uint64_t FRiffLimit = 0;
    std::uint64_t FBytesStated = 0;  // data size the header states now
    std::uint64_t FDither = 0;       // state of the dither's noise generator
    std::vector<std::uint8_t> FConverted;
    std::chrono::steady_clock::time_point FLastHeaderSync{};
    int FWriteError = 0;
    int FLastCreateError = 0;
    std::atomic<std::uint32_t> FSession{0};
    std::atomic<std::int32_t> FBlockRate{44100};
    std::atomic<std::uint64_t> FDroppedBlocks{0};
};

// A recording whose program ended before completing it, found and repaired.
struct TRepairedRecording {
    std::string Path;
    std::uint64_t DataBytes = 0;
    std::uint32_t SampleRate = 0;
    std::uint32_t BlockAlign = 4;
    double Seconds() const { return SampleRate && BlockAlign ? double(DataBytes / BlockAlign) / SampleRate : 0.0; }
};

// Completes a recording left with header sizes behind the audio it holds (the
// program was killed or crashed while recording): the sizes are set to the whole
// frames on disk (in ds64 for an RF64 take; a take with room for ds64 that holds
// more than RIFF can state becomes RF64). Takes of this program's layouts only,
// including the 44-byte one of earlier versions: files of another layout, another
// owner, complete ones and those a running recorder holds are left alone. True when
// the file was repaired.
bool RepairRecording(const std::string& path, TRepairedRecording* repaired = nullptr);

// RepairRecording for every "*.wav" file of `folder` whose name begins with one of
// `prefixes` followed by a space (the recordings' class names).
std::vector<TRepairedRecording> RepairInterruptedRecordings(const std::string& folder,
                                                            const std::vector<std::string>& prefixes);
