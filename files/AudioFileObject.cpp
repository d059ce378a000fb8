#include "files/AudioFileObject.h"

#include "platform/MessageBox.h"

#include <mpg123.h>
#include <samplerate.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

constexpr const char* SupportAddress = "support@wavory.org";
constexpr const char* ConversionExceptionText =
    "zerudideverareraz \r\n\r\nException in ConvertSampleRate_Float32()\r\n\r\nTSimplePlayer.LoadFile()";
// SampleBytes is a 32-bit count of 4-byte stereo frames.
constexpr std::uint64_t MaxStereoFrames = std::numeric_limits<std::uint32_t>::max() / 4;
// libsamplerate's short/float array conversions take an int length.
constexpr std::size_t ConversionChunk = std::size_t{1} << 28;

std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void ShowTooLarge(const std::string& path) {
    ShowMessage("The file is too large to load into memory: \r\n\r\n" + path, TMessageKind::Error);
}

void ShortsToFloats(const std::vector<std::int16_t>& in, std::vector<float>& out) {
    out.resize(in.size());
    for (std::size_t i = 0; i < in.size(); i += ConversionChunk) {
        const std::size_t n = std::min(ConversionChunk, in.size() - i);
        src_short_to_float_array(in.data() + i, out.data() + i, static_cast<int>(n));
    }
}

void FloatsToShorts(const std::vector<float>& in, std::vector<std::int16_t>& out) {
    out.resize(in.size());
    for (std::size_t i = 0; i < in.size(); i += ConversionChunk) {
        const std::size_t n = std::min(ConversionChunk, in.size() - i);
        src_float_to_short_array(in.data() + i, out.data() + i, static_cast<int>(n));
    }
}

// Converts interleaved 16-bit samples of `channels` channels in place; the new frame
// count, or 0 / -1 as ConvertSampleRate_Float32 reports a failure.
std::int64_t ConvertShorts(std::vector<std::int16_t>& samples, std::uint32_t channels, std::int64_t frames,
                           std::uint32_t srcRate, std::uint32_t dstRate) {
    std::vector<float> floats;
    ShortsToFloats(samples, floats);
    std::vector<std::int16_t>().swap(samples);
    const std::int32_t n = AudioRingBuffer::ConvertSampleRate_Float32(floats, srcRate, dstRate, channels, frames, 0);
    if (n <= 0) return n;
    FloatsToShorts(floats, samples);
    return n;
}

bool IsWavExtension(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char ch) { return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch); });
    return ext == ".wav";
}

}  // namespace

TSimpleAudioFile::TSimpleAudioFile() : BlockList(1000, 2048) {}

std::int32_t TSimpleAudioFile::LoadFile(const std::string& AFileName, std::uint32_t ATargetRate) {
    return IsWavExtension(AFileName) ? LoadWav(AFileName, ATargetRate) : LoadMP3(AFileName, ATargetRate);
}

std::int64_t TSimpleAudioFile::ReadWavFile(const std::string& Path, std::vector<std::int16_t>& Buffer, SF_INFO& AInfo,
                                           std::uint32_t ATargetRate) {
    AInfo = SF_INFO{};
    SNDFILE* file = sf_open(Path.c_str(), SFM_READ, &AInfo);
    if (file == nullptr) return -1;

    std::int64_t result = 0;
    const int major = AInfo.format & SF_FORMAT_TYPEMASK;
    const int subtype = AInfo.format & SF_FORMAT_SUBMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) {
        ShowMessage("This program currently only supports WAV file format. Exit here.", TMessageKind::Error);
        result = -2;
    } else if (AInfo.frames > 0 && AInfo.channels > 0 && AInfo.samplerate > 0) {
        const std::uint64_t frames = static_cast<std::uint64_t>(AInfo.frames);
        const std::uint64_t channels = static_cast<std::uint64_t>(AInfo.channels);
        const double stereoFrames =
            ATargetRate == 0 ? 0.0 : static_cast<double>(frames) * ATargetRate / static_cast<double>(AInfo.samplerate);
        if (stereoFrames > static_cast<double>(MaxStereoFrames) ||
            frames > std::numeric_limits<std::size_t>::max() / sizeof(float) / channels) {
            ShowTooLarge(Path);
            result = -1;
        } else {
            try {
                Buffer.assign(frames * channels, 0);
                if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE) {
                    // Integer reads of float data would scale the file's peak to full
                    // scale; read floats and convert them at their own level instead.
                    std::vector<float> floats(frames * channels);
                    result = sf_readf_float(file, floats.data(), AInfo.frames);
                    FloatsToShorts(floats, Buffer);
                } else {
                    sf_command(file, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
                    result = sf_readf_short(file, Buffer.data(), AInfo.frames);
                }
                if (result >= 0) Buffer.resize(static_cast<std::size_t>(result) * channels);
            } catch (const std::bad_alloc&) {
                std::vector<std::int16_t>().swap(Buffer);
                ShowTooLarge(Path);
                result = -1;
            }
        }
        sf_seek(file, 0, SEEK_SET);
    }
    const int e = sf_close(file);
    if (e != 0) ShowMessage("Error " + std::to_string(e) + " while sf_close() !", TMessageKind::Error);
    return result;
}

std::int32_t TSimpleAudioFile::LoadWav(const std::string& AFileName, std::uint32_t ATargetRate) {
    BlockList.SetPosition(0);
    BlockList.SetLastValidBuf(0);
    const std::uint64_t start = NowMs();
    std::vector<std::int16_t>().swap(Data.SampleData);
    Data.SampleBytes = 0;

    std::vector<std::int16_t> samples;
    const std::int64_t frames = ReadWavFile(AFileName, samples, Info, ATargetRate);
    if (frames <= 0) return -1;

    FileSampleRate = static_cast<std::uint32_t>(Info.samplerate);
    Data.Format = Info.format;
    const std::uint32_t c = static_cast<std::uint32_t>(Info.channels);

    try {
        // Channels beyond the first two are dropped before the conversion, which then
        // works on no more than two.
        std::uint32_t kept = c;
        if (c > 2) {
            std::vector<std::int16_t> stereo(static_cast<std::size_t>(frames) * 2);
            for (std::size_t k = 0; k < static_cast<std::size_t>(frames); ++k) {
                stereo[2 * k] = samples[k * c];
                stereo[2 * k + 1] = samples[k * c + 1];
            }
            samples.swap(stereo);
            kept = 2;
        }

        std::int64_t n = frames;
        if (FileSampleRate != ATargetRate) {
            try {
                n = ConvertShorts(samples, kept, frames, FileSampleRate, ATargetRate);
            } catch (const std::exception&) {
                ShowMessage(ConversionExceptionText, TMessageKind::Error);
                return -1;
            }
            if (n <= 0) return -1;
        }
        if (static_cast<std::uint64_t>(n) > MaxStereoFrames) {
            ShowTooLarge(AFileName);
            return -1;
        }

        if (kept == 1) {
            std::vector<std::int16_t> stereo(static_cast<std::size_t>(n) * 2);
            for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) stereo[2 * k] = stereo[2 * k + 1] = samples[k];
            samples.swap(stereo);
        }
        Data.SampleData.swap(samples);
        Data.SampleBytes = static_cast<std::uint32_t>(4 * n);
    } catch (const std::bad_alloc&) {
        ShowTooLarge(AFileName);
        return -1;
    }
    Data.Channels = c;
    Filename = AFileName;
    FFileLoadTime = NowMs() - start;
    return 0;
}

std::int32_t TSimpleAudioFile::LoadMP3(const std::string& AFileName, std::uint32_t ATargetRate) {
    const std::uint64_t start = NowMs();
    int err = mpg123_init();
    if (err != MPG123_OK) return err;

    std::int32_t result = 0;
    long rate = 0;
    bool decoded = false;
    mpg123_handle* handle = mpg123_new(nullptr, &err);
    if (handle == nullptr) {
        ShowMessage("no handle", TMessageKind::Error);
        result = err != MPG123_OK ? err : MPG123_ERR;
    } else {
        mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);  // problems are reported as messages
        const int opened = mpg123_open(handle, AFileName.c_str());
        if (opened != MPG123_OK) {
            ShowMessage("DEBUG:  error on reading \r\n\r\n" + AFileName, TMessageKind::Error);
            result = opened;
        } else {
            int channels = 0;
            int encoding = 0;
            const int formatResult = mpg123_getformat(handle, &rate, &channels, &encoding);
            if (formatResult != MPG123_OK) {
                result = formatResult;
            } else if (encoding != MPG123_ENC_SIGNED_16) {
                result = -1;
            } else if (rate < 0 || (rate != static_cast<long>(ATargetRate) && rate != 44100) || channels != 2) {
                ShowMessage("DEBUG:\r\n\r\nWavory is not jet ready for reading a MP3 file with \r\n\r\nSamplerate = " +
                                std::to_string(rate) + "\r\n" + "Channels = " + std::to_string(channels) + "\r\n" +
                                "\r\n" + "Please write to " + SupportAddress + " if You urgently need this !",
                            TMessageKind::Warning);
                result = (rate < 0 || (rate != static_cast<long>(ATargetRate) && rate != 44100)) ? -2 : -3;
            } else {
                mpg123_format_none(handle);
                mpg123_format(handle, rate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
                BlockList.SetPosition(0);
                BlockList.SetLastValidBuf(0);
                const std::size_t size = BlockList.GetBufSize();
                const std::uint32_t maxBlocks = static_cast<std::uint32_t>(MaxStereoFrames * 4 / size);
                std::uint32_t i = 1;
                try {
                    for (;;) {
                        std::uint8_t* block = BlockList.NextBuffer();
                        std::size_t filled = 0;
                        int r = MPG123_OK;
                        for (int formatNotices = 0; filled < size;) {
                            std::size_t done = 0;
                            r = mpg123_read(handle, block + filled, size - filled, &done);
                            filled += done;
                            if (r == MPG123_NEW_FORMAT && ++formatNotices < 8) continue;  // the format fixed above
                            if (r == MPG123_OK && done == 0) r = MPG123_DONE;
                            if (r != MPG123_OK) break;
                        }
                        // The final block holds silence after the stream's last bytes, not an older file's audio.
                        if (filled < size) std::memset(block + filled, 0, size - filled);
                        if (r == MPG123_NEW_FORMAT && filled == size) r = MPG123_OK;
                        if (r != MPG123_OK) {
                            BlockList.SetLastValidBuf(i);
                            BlockList.SetPosition(0);
                            break;
                        }
                        if (i >= maxBlocks) {
                            ShowTooLarge(AFileName);
                            result = -1;
                            BlockList.SetLastValidBuf(i);
                            BlockList.SetPosition(0);
                            break;
                        }
                        ++i;
                        // Grow before the position settles on the last block, which NextBuffer would hand out again.
                        if (BlockList.Position() + 1 == BlockList.GetNumBuffers()) BlockList.AddBuffers(1000);
                    }
                } catch (const std::bad_alloc&) {
                    ShowTooLarge(AFileName);
                    BlockList.SetLastValidBuf(0);
                    BlockList.SetPosition(0);
                    result = -1;
                }
                decoded = result == 0;
            }
            mpg123_close(handle);
        }
        mpg123_delete(handle);
    }
    mpg123_exit();
    CopyRingBufferToFileBuffer();

    if (decoded && Data.SampleBytes == 0) {
        decoded = false;
        result = -1;
    }
    if (decoded) {
        std::int64_t frames = Data.SampleBytes / 4;
        if (rate != static_cast<long>(ATargetRate)) {
            try {
                frames = ConvertShorts(Data.SampleData, 2, frames, static_cast<std::uint32_t>(rate), ATargetRate);
            } catch (const std::exception&) {
                ShowMessage(ConversionExceptionText, TMessageKind::Error);
                frames = -1;
            }
            if (frames <= 0 || static_cast<std::uint64_t>(frames) > MaxStereoFrames) {
                if (frames > 0) ShowTooLarge(AFileName);
                std::vector<std::int16_t>().swap(Data.SampleData);
                Data.SampleBytes = 0;
                result = -1;
            } else {
                Data.SampleBytes = static_cast<std::uint32_t>(4 * frames);
            }
        }
        if (result == 0) {
            Filename = AFileName;
            Info = SF_INFO{};
            Info.frames = frames;
            Info.samplerate = static_cast<int>(rate);
            Info.channels = 2;
            Info.format = MP3FormatCode;
            Info.seekable = 0;
            Data.Format = MP3FormatCode;
            FileSampleRate = static_cast<std::uint32_t>(rate);
            Data.Channels = 2;
        }
    }
    FFileLoadTime = NowMs() - start;
    return result;
}

void TSimpleAudioFile::CopyRingBufferToFileBuffer() {
    const std::uint32_t blocks = BlockList.LastValidBuf();
    if (blocks > 0) {
        const std::size_t size = BlockList.GetBufSize();
        std::vector<std::int16_t>().swap(Data.SampleData);
        Data.SampleBytes = 0;
        try {
            Data.SampleData.assign(blocks * size / sizeof(std::int16_t), 0);
        } catch (const std::bad_alloc&) {
            ShowMessage("The decoded file is too large to hold in memory.", TMessageKind::Error);
            return;
        }
        std::uint8_t* out = reinterpret_cast<std::uint8_t*>(Data.SampleData.data());
        for (std::uint32_t i = 0; i < blocks; ++i) {
            BlockList.SetPosition(i);
            std::memcpy(out + i * size, BlockList.NextBuffer(), size);
            BlockList.SetPosition(i);
        }
        Data.SampleBytes = static_cast<std::uint32_t>(blocks * size);
        BlockList.SetPosition(0);
    } else {
        const auto* begin = Data.SampleData.data();
        ShowMessage("ERROR on reading mp3 file - buffers are empty !\r\n\r\nCopyRingBufferToFileBuffer()\r" +
                        std::to_string(Data.SampleData.size() * sizeof(std::int16_t)) + "\r" +
                        std::to_string(reinterpret_cast<std::uintptr_t>(begin)) + "\r" +
                        std::to_string(reinterpret_cast<std::uintptr_t>(begin + Data.SampleData.size())) + "\r" +
                        "LastValidBuf " + std::to_string(blocks),
                    TMessageKind::Error);
    }
}
