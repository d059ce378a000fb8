/*
 * Turns a path into a decoder that yields float frames, and words every refusal as a sentence for
 * the user. OpenAudioDecoder checks that the path is a readable regular file, opens it and sniffs
 * its first 4096 bytes. Empty files and recognised but unplayed formats are refused at once, MPEG
 * audio goes to libmpg123, and the rest goes to libsndfile, which reads through pread callbacks
 * that remember where reading got to. The sniff also supplies the wording of refusals and the
 * frame count the header announces. The descriptor passes to whichever decoder is tried, and each
 * failure path closes it.
 */
#include "files/AudioDecoder.h"

#include "platform/SupportRoutines.h"

#include <mpg123.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lowers ASCII letters only; bytes outside A to Z, including those of UTF-8 names, pass through
// unchanged.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char ch) { return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch); });
    return s;
}

// The dot must come after the last slash, so "dir.v2/track" has no extension, while "a/Song.MP3"
// gives "mp3".
std::string Extension(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return Lower(name.substr(dot + 1));
}

// A library's message without its closing full stop: it goes inside our sentence.
std::string Quote(std::string text) {
    // Example: "Error : Bad header.\n" becomes "Bad header", ready to sit inside parentheses in a
    // longer sentence.
    if (text.rfind("Error : ", 0) == 0) text.erase(0, 8);
    while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Rounds to whole kilobits: 191500 bits per second gives 191.5, rounded to "192 kbps".
std::string Kbps(double bitsPerSecond) { return std::to_string(std::lround(bitsPerSecond / 1000.0)) + " kbps"; }

// ---------------------------------------------------------------------------
// What the first bytes of a file say it is.

struct TSniff {
    enum class TKind { Empty, Unknown, Mpeg, Riff, Aiff, Flac, Ogg, Unread } Kind = TKind::Unknown;
    // For Unread: the format in words; for Ogg: the codec in words when known.
    std::string Name;
    // For Riff: the WAVE format tag of its 'fmt ' chunk (0 when not found).
    std::uint32_t WavTag = 0;
    // Where the audio starts after an ID3v2 tag (0 without one).
    std::uint64_t TagBytes = 0;
    // For Riff and Aiff: the frames the header announces; -1 when it does not say.
    std::int64_t AnnouncedFrames = -1;
};

std::uint32_t Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
// The top byte is widened to 32 bits before the shift by 24; as a promoted int, a byte of 0x80 or
// more would overflow.
std::uint32_t Le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint32_t Be32(const unsigned char* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// An MPEG audio frame header (any version, layer I to III) at p.
bool MpegHeader(const unsigned char* p) {
    return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0 && ((p[1] >> 3) & 3) != 1 && ((p[1] >> 1) & 3) != 0 &&
           (p[2] >> 4) != 15 && ((p[2] >> 2) & 3) != 3;
}

// False when the buffer is too short, so checks on a small file never read past its end.
bool At(const std::string& head, std::size_t offset, const char* magic, std::size_t length) {
    return head.size() >= offset + length && std::memcmp(head.data() + offset, magic, length) == 0;
}

// The formats that are recognised at a glance but not played.
const char* UnreadFormat(const std::string& head) {
    // Reached only after the ID3, RIFF, AIFF, FLAC and Ogg tests have failed; the last test needs
    // just two bytes.
    const auto* b = reinterpret_cast<const unsigned char*>(head.data());
    if (At(head, 4, "ftyp", 4)) return "an MP4 file (AAC or ALAC)";
    if (At(head, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8)) return "a Windows Media file (WMA)";
    if (At(head, 0, "MThd", 4)) return "a MIDI file";
    if (At(head, 0, "wvpk", 4)) return "a WavPack file";
    if (At(head, 0, "MAC ", 4)) return "a Monkey's Audio file (APE)";
    if (At(head, 0, "\x1A\x45\xDF\xA3", 4)) return "a Matroska or WebM file";
    if (At(head, 0, "#!AMR", 5)) return "an AMR file";
    if (At(head, 0, ".ra\xFD", 4) || At(head, 0, ".RMF", 4)) return "a RealAudio file";
    if (At(head, 0, "\x0B\x77", 2)) return "an AC-3 file";
    if (head.size() >= 2 && b[0] == 0xFF && (b[1] & 0xF6) == 0xF0) return "an AAC file";
    return nullptr;
}

// pread reads at offset 0 without moving the descriptor's offset. A failed read is treated like an
// empty file.
TSniff Sniff(int fd) {
    TSniff s;
    std::string head(4096, '\0');
    ssize_t n = pread(fd, head.data(), head.size(), 0);
    head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (head.empty()) {
        s.Kind = TSniff::TKind::Empty;
        return s;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(head.data());
    if (At(head, 0, "ID3", 3) && head.size() >= 10 && (b[6] | b[7] | b[8] | b[9]) < 0x80) {
        // An ID3v2 tag: what follows it decides.
        s.TagBytes = 10 + ((b[6] << 21) | (b[7] << 14) | (b[8] << 7) | b[9]) + ((b[5] & 0x10) ? 10 : 0);
        std::string after(64, '\0');
        n = pread(fd, after.data(), after.size(), static_cast<off_t>(s.TagBytes));
        after.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        if (At(after, 0, "fLaC", 4)) {
            s.Kind = TSniff::TKind::Flac;
            return s;
        }
        // Most tagged files are MP3; junk between tag and frames is resynced by the decoder.
        s.Kind = TSniff::TKind::Mpeg;
        return s;
    }
    if ((At(head, 0, "RIFF", 4) || At(head, 0, "RIFX", 4) || At(head, 0, "RF64", 4) || At(head, 0, "BW64", 4)) &&
        At(head, 8, "WAVE", 4)) {
        s.Kind = TSniff::TKind::Riff;
        // Walk the chunks: 'fmt ' for the encoding's tag and the frame size, then the
        // size 'data' announces (not when it says 0 or the most it can: still being written).
        std::uint32_t blockAlign = 0;
        // Chunks start 12 bytes in, and each is an 8-byte header plus its size padded to even.
        // Example: a 'fmt ' chunk of size 16 at 12 puts the next at 36; a size of 17 would put it
        // at 38.
        for (std::size_t at = 12; at + 8 <= head.size();) {
            const std::uint32_t size = Le32(b + at + 4);
            if (std::memcmp(b + at, "fmt ", 4) == 0 && at + 10 <= head.size()) {
                s.WavTag = Le16(b + at + 8);
                // For tag 0xFFFE, the tag is taken from 24 bytes into the chunk body instead.
                if (s.WavTag == 0xFFFE && at + 8 + 26 <= head.size()) s.WavTag = Le16(b + at + 8 + 24);
                if (at + 8 + 14 <= head.size()) blockAlign = Le16(b + at + 8 + 12);
            } else if (std::memcmp(b + at, "data", 4) == 0) {
                // Example: a data size of 176400 with a block align of 4 announces 44100 frames.
                // Only a RIFF header counts here, not RIFX, RF64 or BW64.
                if (At(head, 0, "RIFF", 4) && blockAlign > 0 && size != 0 && size != 0xFFFFFFFF)
                    s.AnnouncedFrames = size / blockAlign;
                break;
            }
            // A chunk that claims more than the bytes read ends the walk; the announced count
            // stays -1 if 'data' has not been met by then.
            if (size > head.size()) break;
            at += 8 + size + (size & 1);
        }
        return s;
    }
    if (At(head, 0, "FORM", 4) && (At(head, 8, "AIFF", 4) || At(head, 8, "AIFC", 4))) {
        s.Kind = TSniff::TKind::Aiff;
        // The frame count of the 'COMM' chunk.
        for (std::size_t at = 12; at + 8 <= head.size();) {
            const std::uint32_t size = Be32(b + at + 4);
            if (std::memcmp(b + at, "COMM", 4) == 0) {
                // Skips the 2-byte channel count and reads the big-endian frame count that follows
                // it.
                if (at + 8 + 6 <= head.size()) s.AnnouncedFrames = Be32(b + at + 8 + 2);
                break;
            }
            if (size > head.size()) break;
            at += 8 + size + (size & 1);
        }
        return s;
    }
    if (At(head, 0, "fLaC", 4)) {
        s.Kind = TSniff::TKind::Flac;
        return s;
    }
    if (At(head, 0, "OggS", 4)) {
        s.Kind = TSniff::TKind::Ogg;
        // Codecs not named here leave Name empty, which Refusal treats like a codec libsndfile
        // reads.
        if (At(head, 28, "\x01vorbis", 7)) s.Name = "Vorbis";
        else if (At(head, 28, "OpusHead", 8)) s.Name = "Opus";
        else if (At(head, 28, "Speex   ", 8)) s.Name = "Speex";
        else if (At(head, 28, "\x7F" "FLAC", 5)) s.Name = "FLAC";
        else if (At(head, 28, "\x80theora", 7)) s.Name = "Theora video";
        return s;
    }
    if (const char* name = UnreadFormat(head)) {
        s.Kind = TSniff::TKind::Unread;
        s.Name = name;
        return s;
    }
    // A bare MPEG frame at byte 0 makes the file MPEG; anything else stays Unknown and goes to
    // libsndfile.
    if (head.size() >= 4 && MpegHeader(b)) s.Kind = TSniff::TKind::Mpeg;
    return s;
}

// The WAVE encodings libsndfile decodes.
bool SndfileReadsWavTag(std::uint32_t tag) {
    // Consulted only after libsndfile has refused a WAV file, to blame the encoding rather than
    // call the file damaged.
    switch (tag) {
        case 0x0001: case 0x0002: case 0x0003: case 0x0006: case 0x0007: case 0x0011: case 0x0031: case 0x0040:
        case 0x0050: case 0x0055: case 0xFFFE:
            return true;
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------
// libsndfile, reading through our own descriptor so that a failure can say where.

struct TFileSource {
    // Backs libsndfile's virtual I/O. The position lives in Pos rather than in the descriptor,
    // because every read is a pread at Pos.
    int Fd = -1;
    sf_count_t Size = 0;
    sf_count_t Pos = 0;
    // Where the read that came last began, and how far reading got: where a failure was met.
    sf_count_t LastReadAt = 0;
    sf_count_t Furthest = 0;
    // Prefers where the last read began; when that is 0 (no read yet, or a read from the start) it
    // falls back to the furthest byte reached.
    sf_count_t Where() const { return LastReadAt > 0 ? LastReadAt : Furthest; }
    ~TFileSource() {
        if (Fd >= 0) close(Fd);
    }

    static sf_count_t Length(void* self) { return static_cast<TFileSource*>(self)->Size; }
    static sf_count_t Tell(void* self) { return static_cast<TFileSource*>(self)->Pos; }
    // Seeking past the end is allowed; only a position below 0 is refused.
    static sf_count_t SeekTo(sf_count_t offset, int whence, void* self) {
        auto* s = static_cast<TFileSource*>(self);
        const sf_count_t base = whence == SEEK_CUR ? s->Pos : whence == SEEK_END ? s->Size : 0;
        if (base + offset < 0) return -1;
        s->Pos = base + offset;
        return s->Pos;
    }
    // Loops over short reads and retries on EINTR. It stops at end of file or on an error and
    // returns the bytes it got, so a short count tells libsndfile the data ran out.
    static sf_count_t ReadAt(void* buffer, sf_count_t count, void* self) {
        auto* s = static_cast<TFileSource*>(self);
        s->LastReadAt = s->Pos;
        sf_count_t done = 0;
        while (done < count) {
            const ssize_t n = pread(s->Fd, static_cast<char*>(buffer) + done, static_cast<std::size_t>(count - done),
                                    static_cast<off_t>(s->Pos + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
        }
        s->Pos += done;
        s->Furthest = std::max(s->Furthest, s->Pos);
        return done;
    }
    // Read-only source: nothing is ever written.
    static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
};

// Example: a 180-second Vorbis file of 4,320,000 bytes gives 8 × 4,320,000 / 180 = 192000 bits per
// second, "Vorbis 192 kbps". Without a known length, only the codec name is given.
std::string SndfileEncoding(const SF_INFO& info, sf_count_t fileBytes) {
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int sub = info.format & SF_FORMAT_SUBMASK;
    const double seconds = info.samplerate > 0 && info.frames > 0 ? double(info.frames) / info.samplerate : 0.0;
    auto average = [&](const char* codec) {
        return seconds > 0 ? std::string(codec) + " " + Kbps(8.0 * double(fileBytes) / seconds) : std::string(codec);
    };
    std::string depth;
    switch (sub) {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: depth = "8-bit"; break;
        case SF_FORMAT_PCM_16: depth = "16-bit"; break;
        case SF_FORMAT_PCM_24: depth = "24-bit"; break;
        case SF_FORMAT_PCM_32: depth = "32-bit"; break;
        case SF_FORMAT_FLOAT: depth = "32-bit float"; break;
        case SF_FORMAT_DOUBLE: depth = "64-bit float"; break;
        case SF_FORMAT_ULAW: return "u-law";
        case SF_FORMAT_ALAW: return "A-law";
        case SF_FORMAT_IMA_ADPCM: return "IMA ADPCM";
        case SF_FORMAT_MS_ADPCM: return "MS ADPCM";
        case SF_FORMAT_GSM610: return "GSM 6.10";
        case SF_FORMAT_VOX_ADPCM: return "OKI ADPCM";
        case SF_FORMAT_G721_32: case SF_FORMAT_G723_24: case SF_FORMAT_G723_40: return "G.72x ADPCM";
        case SF_FORMAT_VORBIS: return average("Vorbis");
        case SF_FORMAT_OPUS: return average("Opus");
        case SF_FORMAT_ALAC_16: return "ALAC 16-bit";
        case SF_FORMAT_ALAC_20: return "ALAC 20-bit";
        case SF_FORMAT_ALAC_24: return "ALAC 24-bit";
        case SF_FORMAT_ALAC_32: return "ALAC 32-bit";
        case SF_FORMAT_MPEG_LAYER_I: case SF_FORMAT_MPEG_LAYER_II: case SF_FORMAT_MPEG_LAYER_III: return average("MPEG");
        default: return "compressed";
    }
    // PCM and float depths stand alone except in FLAC, which gets "FLAC 24-bit" and the like.
    return major == SF_FORMAT_FLAC ? "FLAC " + depth : depth;
}

class TSndfileDecoder : public TAudioDecoder {
public:
    // Null with `reason` when libsndfile cannot read the file; `sniff` words the refusal.
    static std::unique_ptr<TSndfileDecoder> Open(int fd, const TSniff& sniff, std::string& reason) {
        // From here the decoder owns fd, even on failure: dropping the unique_ptr runs
        // TFileSource's destructor, which closes it. The constructor is private, so make_unique
        // cannot be used.
        auto decoder = std::unique_ptr<TSndfileDecoder>(new TSndfileDecoder);
        TFileSource& src = decoder->FSource;
        src.Fd = fd;
        struct stat st {};
        // If fstat fails, Size is 0, so any read counts as reaching the end.
        src.Size = fstat(fd, &st) == 0 ? st.st_size : 0;
        SF_VIRTUAL_IO io{TFileSource::Length, TFileSource::SeekTo, TFileSource::ReadAt, TFileSource::Write,
                         TFileSource::Tell};
        SF_INFO info{};
        decoder->FFile = sf_open_virtual(&io, SFM_READ, &info, &src);
        if (!decoder->FFile) {
            reason = Refusal(sf_error(nullptr), sf_strerror(nullptr), sniff, src.Where(), src.Furthest >= src.Size);
            return nullptr;
        }
        if (info.channels < 1 || info.samplerate < 1 || info.frames < 1) {
            reason = "it holds no audio";
            return nullptr;
        }
        TAudioFileFacts& facts = decoder->FFacts;
        facts.SampleRate = static_cast<std::uint32_t>(info.samplerate);
        facts.Channels = static_cast<std::uint32_t>(info.channels);
        facts.Frames = info.frames;
        facts.AnnouncedFrames = sniff.AnnouncedFrames;
        facts.Format = info.format;
        facts.Encoding = SndfileEncoding(info, src.Size);
        return decoder;
    }
    ~TSndfileDecoder() override {
        if (FFile) sf_close(FFile);
    }

    int Major() const { return FFacts.Format & SF_FORMAT_TYPEMASK; }

    std::int64_t Read(float* out, std::int64_t frames) override {
        const sf_count_t n = sf_readf_float(FFile, out, frames);
        // Zero frames with no error means the end of the file; only a negative count or an error
        // flag counts as failure.
        if (n < 0 || (n == 0 && sf_error(FFile) != SF_ERR_NO_ERROR)) {
            FError = "at byte " + std::to_string(FSource.Where()) + " (" + Quote(sf_strerror(FFile)) + ")";
            // The break is called a cut-short file when reading had already reached the file's
            // size.
            FCutShort = FSource.Furthest >= FSource.Size;
            return -1;
        }
        return n;
    }

    bool Seek(std::int64_t frame) override {
        if (sf_seek(FFile, frame, SEEK_SET) < 0) {
            FError = Quote(sf_strerror(FFile));
            return false;
        }
        return true;
    }

private:
    TSndfileDecoder() = default;

    // Explicit format checks come first, then system errors, then files with no audio header, then
    // files that ended early. Only a recognised audio file is called damaged at a byte. The tag
    // prints as four upper-case hex digits: 352 gives "0x0160".
    static std::string Refusal(int error, const char* text, const TSniff& sniff, sf_count_t at, bool toTheEnd) {
        using K = TSniff::TKind;
        if (sniff.Kind == K::Riff && sniff.WavTag != 0 && !SndfileReadsWavTag(sniff.WavTag)) {
            char tag[16];
            std::snprintf(tag, sizeof tag, "0x%04X", sniff.WavTag);
            return std::string("it is a WAV file of an encoding this program does not read (format tag ") + tag + ")";
        }
        // Vorbis and Opus fall through, since a refusal of those is about the file, not the
        // format.
        if (sniff.Kind == K::Ogg && !sniff.Name.empty() && sniff.Name != "Vorbis" && sniff.Name != "Opus")
            return "it is an Ogg file of " + sniff.Name + ", a format this program does not read";
        const bool audioHeader = sniff.Kind == K::Riff || sniff.Kind == K::Aiff || sniff.Kind == K::Flac ||
                                 sniff.Kind == K::Ogg;
        if (error == SF_ERR_SYSTEM) return "the file cannot be read (" + Quote(text) + ")";
        if (!audioHeader) return "it is not an audio file";
        // Reading got to the end and still wanted more: a download or copy that stopped.
        if (toTheEnd) return "it is cut short";
        return "it is damaged at byte " + std::to_string(at) + " (" + Quote(text) + ")";
    }

    TFileSource FSource;
    SNDFILE* FFile = nullptr;
};

// ---------------------------------------------------------------------------
// libmpg123 for MPEG audio.

class TMpg123Decoder : public TAudioDecoder {
public:
    // Owns the handle and the descriptor it reads (mpg123_close leaves that open).
    TMpg123Decoder(mpg123_handle* handle, int fd) : FHandle(handle), FFd(fd) {}
    // mpg123_close does not close the descriptor, so it is closed here after the handle is freed.
    ~TMpg123Decoder() override {
        mpg123_close(FHandle);
        mpg123_delete(FHandle);
        close(FFd);
    }

    // Reads the stream's format and fixes the decoder's output to it; false with a reason.
    bool Start(const TSniff& sniff, std::uint64_t fileBytes, std::string& reason) {
        long rate = 0;
        int channels = 0, encoding = 0;
        // Before this, only the sniff sent a file here as MPEG; an Unknown ".mp3" or a file
        // libsndfile took as MPEG can land in the second wording.
        if (mpg123_getformat(FHandle, &rate, &channels, &encoding) != MPG123_OK) {
            // Only a file that looked like MPEG audio is called damaged; anything else is no audio file.
            reason = sniff.Kind == TSniff::TKind::Mpeg
                         ? "it is damaged at byte " + std::to_string(std::max<off_t>(mpg123_tell_stream(FHandle), 0)) +
                               " (no MPEG audio frame was found)"
                         : "it is not an audio file";
            return false;
        }
        if (rate <= 0 || channels < 1 || channels > 2) {
            reason = "it is damaged at byte " + std::to_string(std::max<off_t>(mpg123_tell_stream(FHandle), 0)) +
                     " (an MPEG stream of an impossible format)";
            return false;
        }
        // The output stays as it began: floats where the library offers them (OpenMpeg asked), else 16 bits.
        FFloat = encoding == MPG123_ENC_FLOAT_32;
        // Clearing every format and allowing just one fixes the output layout, so a later stream
        // format change cannot change what Read receives.
        mpg123_format_none(FHandle);
        if (mpg123_format(FHandle, rate, channels, FFloat ? MPG123_ENC_FLOAT_32 : MPG123_ENC_SIGNED_16) != MPG123_OK) {
            reason = std::string("its MPEG stream cannot be decoded to 16-bit samples (") +
                     Quote(mpg123_strerror(FHandle)) + ")";
            return false;
        }
        FFacts.SampleRate = static_cast<std::uint32_t>(rate);
        FFacts.Channels = static_cast<std::uint32_t>(channels);
        FFacts.Format = MP3FormatCode;
        const off_t length = mpg123_length(FHandle);
        FFacts.Frames = length > 0 ? static_cast<std::int64_t>(length) : -1;
        // An encoder's Info tag (it gives the delay) counts the frames; without one the
        // length is guessed from the file's size.
        long delay = -1;
        // Only an encoder delay that the library reports makes the length count as announced;
        // otherwise AnnouncedFrames keeps its default.
        if (mpg123_getstate(FHandle, MPG123_ENC_DELAY, &delay, nullptr) == MPG123_OK && delay >= 0)
            FFacts.AnnouncedFrames = FFacts.Frames;
        FFacts.Encoding = Describe(sniff, fileBytes);
        return true;
    }

    std::int64_t Read(float* out, std::int64_t frames) override {
        const std::size_t channels = FFacts.Channels;
        const std::size_t sampleBytes = FFloat ? sizeof(float) : sizeof(std::int16_t);
        // 16-bit output goes through FShorts and is scaled by 1/32768, so -32768 becomes -1.0 and
        // 16384 becomes 0.5.
        if (!FFloat) FShorts.resize(static_cast<std::size_t>(frames) * channels);
        auto* target = FFloat ? reinterpret_cast<unsigned char*>(out)
                              : reinterpret_cast<unsigned char*>(FShorts.data());
        const std::size_t wanted = static_cast<std::size_t>(frames) * channels * sampleBytes;
        std::size_t filled = 0;
        while (filled < wanted) {
            std::size_t done = 0;
            const int r = mpg123_read(FHandle, target + filled, wanted - filled, &done);
            filled += done;
            if (r == MPG123_OK || r == MPG123_NEW_FORMAT) {
                // An OK that produced nothing ends the loop instead of spinning.
                if (done == 0 && r == MPG123_OK) break;
                continue;  // the output format is fixed; a new stream format changes nothing here
            }
            if (r == MPG123_DONE) break;
            FError = "at byte " + std::to_string(std::max<off_t>(mpg123_tell_stream(FHandle), 0)) + " (" +
                     Quote(mpg123_strerror(FHandle)) + ")";
            // An error after some bytes arrived returns what was read; FError keeps the message.
            if (filled == 0) return -1;
            break;
        }
        // Rounds down to whole frames. Example: 1030 bytes of stereo 16-bit is 515 samples, cut to
        // 514, which is 257 frames.
        const std::size_t samples = filled / sampleBytes / channels * channels;
        if (!FFloat)
            for (std::size_t i = 0; i < samples; ++i) out[i] = FShorts[i] / 32768.0f;
        return static_cast<std::int64_t>(samples / channels);
    }

    bool Seek(std::int64_t frame) override {
        if (mpg123_seek(FHandle, static_cast<off_t>(frame), SEEK_SET) < 0) {
            FError = Quote(mpg123_strerror(FHandle));
            return false;
        }
        return true;
    }

private:
    // "MP3 320 kbps" for a constant rate; "MP3 ~190 kbps", the average, for a variable one.
    std::string Describe(const TSniff& sniff, std::uint64_t fileBytes) {
        mpg123_frameinfo info{};
        if (mpg123_info(FHandle, &info) != MPG123_OK) return "MP3";
        const char* name = info.layer == 1 ? "MP1" : info.layer == 2 ? "MP2" : "MP3";
        // Example: a constant 320 gives "MP3 320 kbps".
        if (info.vbr == MPG123_CBR && info.bitrate > 0) return std::string(name) + " " + Kbps(info.bitrate * 1000.0);
        if (info.vbr == MPG123_ABR && info.abr_rate > 0)
            return std::string(name) + " ~" + Kbps(info.abr_rate * 1000.0);
        if (FFacts.Frames > 0 && FFacts.SampleRate > 0 && fileBytes > sniff.TagBytes) {
            const double seconds = double(FFacts.Frames) / FFacts.SampleRate;
            // Example: 10,584,000 frames at 44100 is 240 s; 5,760,000 bytes after the ID3 tag give
            // 8 × 5,760,000 / 240 = 192000, "MP3 ~192 kbps". The tag's bytes are left out because
            // they are not audio.
            return std::string(name) + " ~" + Kbps(8.0 * double(fileBytes - sniff.TagBytes) / seconds);
        }
        return std::string(name) + " VBR";
    }

    mpg123_handle* FHandle;
    int FFd;
    bool FFloat = false;
    std::vector<std::int16_t> FShorts;
};

// Takes ownership of fd: it is closed on every failure path here or handed to the decoder, whose
// destructor closes it.
std::unique_ptr<TAudioDecoder> OpenMpeg(int fd, const TSniff& sniff, std::string& reason) {
    struct stat st {};
    const std::uint64_t bytes = fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    int err = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &err);
    if (!handle) {
        close(fd);
        reason = std::string("the MP3 decoder cannot start (") + Quote(mpg123_plain_strerror(err)) + ")";
        return nullptr;
    }
    // QUIET keeps the library from printing its own messages.
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Floats straight from the synthesis, no 16-bit step, when this build of the library has them.
    const int* encodings = nullptr;
    std::size_t encodingCount = 0;
    mpg123_encodings(&encodings, &encodingCount);
    // Without float support the handle keeps its default formats, and Start takes whatever the
    // stream reports.
    if (std::find(encodings, encodings + encodingCount, MPG123_ENC_FLOAT_32) != encodings + encodingCount) {
        const long* rates = nullptr;
        std::size_t rateCount = 0;
        mpg123_rates(&rates, &rateCount);
        mpg123_format_none(handle);
        for (std::size_t i = 0; i < rateCount; ++i)
            mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    }
    if (mpg123_open_fd(handle, fd) != MPG123_OK) {
        reason = std::string("the file cannot be read (") + Quote(mpg123_strerror(handle)) + ")";
        mpg123_delete(handle);
        close(fd);
        return nullptr;
    }
    auto decoder = std::make_unique<TMpg123Decoder>(handle, fd);
    // On failure the decoder's destructor frees the handle and closes fd.
    if (!decoder->Start(sniff, bytes, reason)) return nullptr;
    return decoder;
}

// Why a path cannot be opened at all, or empty when it is a readable file.
std::string FileProblem(const std::string& path, int& fd) {
    // fd is -1 unless the result is empty, in which case the caller owns the open descriptor.
    fd = -1;
    if (std::string why = WhyNotAFile(path); !why.empty()) return why;
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES) return "the file cannot be read (permission denied)";
        return std::string("the file cannot be read (") + std::strerror(errno) + ")";
    }
    return {};
}

}  // namespace

std::string WhyNotAFile(const std::string& path) {
    struct stat st {};
    if (path.empty()) return "no file was named";
    // stat follows symbolic links, so a link to a regular file is taken as a file.
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "the file does not exist";
        if (errno == EACCES) return "the file cannot be read (permission denied)";
        return std::string("the file cannot be read (") + std::strerror(errno) + ")";
    }
    if (S_ISDIR(st.st_mode)) return "it is a folder, not a file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device, not a file";
    if (S_ISFIFO(st.st_mode)) return "it is a pipe, not a file";
    if (S_ISSOCK(st.st_mode)) return "it is a socket, not a file";
    if (!S_ISREG(st.st_mode)) return "it is not a file";
    return {};
}

const std::vector<TAudioFormat>& AudioFormats() {
    // Built once on first use; the static's initialisation is thread-safe in C++11.
    static const std::vector<TAudioFormat> formats = {
        {"WAV", {"wav"}, {"audio/x-wav", "audio/wav", "audio/vnd.wave"}},
        {"AIFF", {"aif", "aiff", "aifc"}, {"audio/x-aiff", "audio/aiff", "audio/x-aifc"}},
        {"FLAC", {"flac"}, {"audio/flac", "audio/x-flac"}},
        {"Ogg Vorbis", {"ogg", "oga"}, {"audio/ogg", "audio/x-vorbis+ogg", "audio/vorbis"}},
        {"Opus", {"opus"}, {"audio/x-opus+ogg", "audio/opus"}},
        {"MP3", {"mp3"}, {"audio/mpeg", "audio/mp3", "audio/x-mp3"}},
    };
    return formats;
}

bool IsAudioFileName(const std::string& name) {
    // Goes by the extension alone, case-insensitively; the content is not looked at.
    const std::string ext = Extension(name);
    if (ext.empty()) return false;
    for (const TAudioFormat& f : AudioFormats())
        if (std::find(f.Extensions.begin(), f.Extensions.end(), ext) != f.Extensions.end()) return true;
    return false;
}

std::unique_ptr<TAudioDecoder> OpenAudioDecoder(const std::string& path, std::string& reason) {
    int fd = -1;
    reason = FileProblem(path, fd);
    if (!reason.empty()) return nullptr;
    // The sniff leaves the descriptor open, and each branch below hands it on or closes it.
    const TSniff sniff = Sniff(fd);
    using K = TSniff::TKind;
    switch (sniff.Kind) {
        case K::Empty:
            close(fd);
            reason = "the file is empty";
            return nullptr;
        case K::Unread:
            close(fd);
            reason = "it is " + sniff.Name + ", a format this program does not read";
            return nullptr;
        case K::Mpeg:
            return OpenMpeg(fd, sniff, reason);
        default:
            break;
    }
    // libsndfile takes the file's own word for what it is; for a name that says MP3 and
    // content libsndfile does not know, the MPEG decoder looks for frames past any junk.
    const int mpegFd = sniff.Kind == K::Unknown && Extension(path) == "mp3" ? dup(fd) : -1;
    std::unique_ptr<TSndfileDecoder> decoder = TSndfileDecoder::Open(fd, sniff, reason);
    if (decoder && decoder->Major() == SF_FORMAT_MPEG) {
        // MPEG audio libsndfile found where we did not: the MPEG decoder plays it.
        decoder.reset();
        // The reset closed the original descriptor, so the duplicate is used if there is one, else
        // the path is opened again.
        const int fd2 = mpegFd >= 0 ? mpegFd : open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd2 < 0) {
            reason = std::string("the file cannot be read (") + std::strerror(errno) + ")";
            return nullptr;
        }
        return OpenMpeg(fd2, sniff, reason);
    }
    if (decoder) {
        if (mpegFd >= 0) close(mpegFd);
        return decoder;
    }
    // libsndfile refused the file. If the MPEG decoder also fails, its reason is discarded and
    // libsndfile's stands.
    if (mpegFd >= 0) {
        std::string why;
        if (auto mpeg = OpenMpeg(mpegFd, sniff, why)) {
            reason.clear();
            return mpeg;
        }
    }
    return nullptr;
}

std::vector<std::string> AudioFilesInFolder(const std::string& folder) {
    std::string extensions;
    for (const TAudioFormat& f : AudioFormats())
        for (const std::string& ext : f.Extensions) extensions += (extensions.empty() ? "" : ".") + ext;
    std::vector<std::string> files;
    FindFiles(files, folder, "", false, true, extensions);
    // The search takes an extension by its beginning ("aif" finds .aiff too): keep each file
    // once, and only those the name test takes.
    files.erase(std::unique(files.begin(), files.end()), files.end());
    files.erase(std::remove_if(files.begin(), files.end(), [](const std::string& f) { return !IsAudioFileName(f); }),
                files.end());
    return files;
}
