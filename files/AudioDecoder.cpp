#include "files/AudioDecoder.h"

#include <mpg123.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>

namespace {

class TSndfileDecoder : public TAudioDecoder {
public:
    TSndfileDecoder(SNDFILE* file, const SF_INFO& info) : FFile(file) {
        FFacts.SampleRate = static_cast<std::uint32_t>(info.samplerate);
        FFacts.Channels = static_cast<std::uint32_t>(info.channels);
        FFacts.Frames = info.frames;
        FFacts.Format = info.format;
    }
    ~TSndfileDecoder() override { sf_close(FFile); }

    std::int64_t Read(float* out, std::int64_t frames) override {
        const sf_count_t n = sf_readf_float(FFile, out, frames);
        if (n < 0 || (n == 0 && sf_error(FFile) != SF_ERR_NO_ERROR)) {
            FError = sf_strerror(FFile);
            return -1;
        }
        return n;
    }

    bool Seek(std::int64_t frame) override {
        if (sf_seek(FFile, frame, SEEK_SET) < 0) {
            FError = sf_strerror(FFile);
            return false;
        }
        return true;
    }

private:
    SNDFILE* FFile;
};

class TMpg123Decoder : public TAudioDecoder {
public:
    explicit TMpg123Decoder(mpg123_handle* handle) : FHandle(handle) {}
    ~TMpg123Decoder() override {
        mpg123_close(FHandle);
        mpg123_delete(FHandle);
    }

    // Reads the stream's format and fixes the decoder's output to it; false with a reason.
    bool Start(std::string& reason) {
        long rate = 0;
        int channels = 0, encoding = 0;
        const int r = mpg123_getformat(FHandle, &rate, &channels, &encoding);
        if (r != MPG123_OK) {
            reason = std::string("no MPEG audio was found in it (") + mpg123_strerror(FHandle) + ")";
            return false;
        }
        if (rate <= 0 || channels < 1 || channels > 2) {
            reason = "its MPEG stream has an unusable format";
            return false;
        }
        mpg123_format_none(FHandle);
        if (mpg123_format(FHandle, rate, channels, MPG123_ENC_SIGNED_16) != MPG123_OK) {
            reason = std::string("its MPEG stream cannot be decoded to 16-bit samples (") + mpg123_strerror(FHandle) + ")";
            return false;
        }
        FFacts.SampleRate = static_cast<std::uint32_t>(rate);
        FFacts.Channels = static_cast<std::uint32_t>(channels);
        FFacts.Format = MP3FormatCode;
        const off_t length = mpg123_length(FHandle);
        FFacts.Frames = length > 0 ? static_cast<std::int64_t>(length) : -1;
        return true;
    }

    std::int64_t Read(float* out, std::int64_t frames) override {
        const std::size_t channels = FFacts.Channels;
        FShorts.resize(static_cast<std::size_t>(frames) * channels);
        const std::size_t wanted = FShorts.size() * sizeof(std::int16_t);
        std::size_t filled = 0;
        while (filled < wanted) {
            std::size_t done = 0;
            const int r = mpg123_read(FHandle, reinterpret_cast<unsigned char*>(FShorts.data()) + filled,
                                      wanted - filled, &done);
            filled += done;
            if (r == MPG123_OK || r == MPG123_NEW_FORMAT) {
                if (done == 0 && r == MPG123_OK) break;
                continue;  // the output format is fixed; a new stream format changes nothing here
            }
            if (r == MPG123_DONE) break;
            FError = mpg123_strerror(FHandle);
            if (filled == 0) return -1;
            break;
        }
        const std::size_t samples = filled / sizeof(std::int16_t) / channels * channels;
        for (std::size_t i = 0; i < samples; ++i) out[i] = FShorts[i] / 32768.0f;
        return static_cast<std::int64_t>(samples / channels);
    }

    bool Seek(std::int64_t frame) override {
        if (mpg123_seek(FHandle, static_cast<off_t>(frame), SEEK_SET) < 0) {
            FError = mpg123_strerror(FHandle);
            return false;
        }
        return true;
    }

private:
    mpg123_handle* FHandle;
    std::vector<std::int16_t> FShorts;
};

// Why a path cannot be opened at all, or empty when it is a readable file.
std::string FileProblem(const std::string& path) {
    struct stat st {};
    if (path.empty()) return "no file was named";
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "the file does not exist";
        if (errno == EACCES) return "the file cannot be read (permission denied)";
        return std::string("the file cannot be read (") + std::strerror(errno) + ")";
    }
    if (S_ISDIR(st.st_mode)) return "it is a folder, not a file";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    return {};
}

std::unique_ptr<TAudioDecoder> OpenWav(const std::string& path, std::string& reason) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        reason = std::string("it is not a sound file that can be read (") + sf_strerror(nullptr) + ")";
        return nullptr;
    }
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) {
        sf_close(file);
        reason = "This program currently only supports WAV file format.";
        return nullptr;
    }
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 1) {
        sf_close(file);
        reason = "it holds no audio";
        return nullptr;
    }
    return std::make_unique<TSndfileDecoder>(file, info);
}

std::unique_ptr<TAudioDecoder> OpenMp3(const std::string& path, std::string& reason) {
    int err = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &err);
    if (!handle) {
        reason = std::string("the MP3 decoder cannot start (") + mpg123_plain_strerror(err) + ")";
        return nullptr;
    }
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    if (mpg123_open(handle, path.c_str()) != MPG123_OK) {
        reason = std::string("it cannot be opened as an MP3 file (") + mpg123_strerror(handle) + ")";
        mpg123_delete(handle);
        return nullptr;
    }
    auto decoder = std::make_unique<TMpg123Decoder>(handle);
    if (!decoder->Start(reason)) return nullptr;
    return decoder;
}

}  // namespace

bool HasWavExtension(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char ch) { return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch); });
    return ext == ".wav";
}

std::unique_ptr<TAudioDecoder> OpenAudioDecoder(const std::string& path, std::string& reason) {
    reason = FileProblem(path);
    if (!reason.empty()) return nullptr;
    return HasWavExtension(path) ? OpenWav(path, reason) : OpenMp3(path, reason);
}
