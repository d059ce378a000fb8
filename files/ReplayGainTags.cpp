#include "files/ReplayGainTags.h"

#include <mpg123.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// Gains beyond this are no gain a tagger computes but a broken tag.
constexpr float kLargestGainDb = 60.0f;
// A comment whose value is longer than this is none of ours (cover art, lyrics).
constexpr std::uint32_t kLargestValue = 256;

using TFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

TFile OpenFile(const std::string& path) { return TFile(std::fopen(path.c_str(), "rb"), std::fclose); }

std::uint32_t Le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string Trimmed(const std::string& s) {
    const std::size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n\0") - first + 1);
}

// The number at the start of `text` and what follows it; false when there is none.
bool LeadingNumber(const std::string& text, double& value, std::string& rest) {
    std::string s = Trimmed(text);
    if (!s.empty() && s[0] == '+') s.erase(0, 1);
    // Some taggers write the decimal comma of their locale.
    if (s.find('.') == std::string::npos) std::replace(s.begin(), s.end(), ',', '.');
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || !std::isfinite(value)) return false;
    rest = Upper(Trimmed(std::string(end, static_cast<std::size_t>(s.data() + s.size() - end))));
    return true;
}

// Which of the four values a key names, and whether it is Opus's R128 kind.
struct TKey {
    enum TWhich { None, TrackGain, TrackPeak, AlbumGain, AlbumPeak } Which = None;
    bool R128 = false;
};

TKey KeyOf(const std::string& name) {
    const std::string key = Upper(name);
    if (key == "REPLAYGAIN_TRACK_GAIN") return {TKey::TrackGain, false};
    if (key == "REPLAYGAIN_TRACK_PEAK") return {TKey::TrackPeak, false};
    if (key == "REPLAYGAIN_ALBUM_GAIN") return {TKey::AlbumGain, false};
    if (key == "REPLAYGAIN_ALBUM_PEAK") return {TKey::AlbumPeak, false};
    if (key == "R128_TRACK_GAIN") return {TKey::TrackGain, true};
    if (key == "R128_ALBUM_GAIN") return {TKey::AlbumGain, true};
    return {};
}

// Collects what one kind of tag says; Opus's R128 gains win over REPLAYGAIN_* ones,
// which Opus files should not carry but some taggers write.
struct TCollected {
    TReplayGainTags Tags;
    bool TrackR128 = false, AlbumR128 = false;

    void Take(const std::string& name, const std::string& value, bool opus) {
        const TKey key = KeyOf(name);
        if (key.Which == TKey::None || (key.R128 && !opus)) return;
        switch (key.Which) {
            case TKey::TrackGain:
            case TKey::AlbumGain: {
                bool& fromR128 = key.Which == TKey::TrackGain ? TrackR128 : AlbumR128;
                float& gain = key.Which == TKey::TrackGain ? Tags.TrackGainDb : Tags.AlbumGainDb;
                if (fromR128 && !key.R128) return;
                const float v = key.R128 ? ParseOpusR128Gain(value) : ParseReplayGainDb(value);
                if (std::isnan(v)) return;
                gain = v;
                fromR128 = key.R128;
                return;
            }
            case TKey::TrackPeak:
            case TKey::AlbumPeak: {
                const float v = ParseReplayGainPeak(value);
                if (!std::isnan(v)) (key.Which == TKey::TrackPeak ? Tags.TrackPeak : Tags.AlbumPeak) = v;
                return;
            }
            case TKey::None:
                return;
        }
    }
};

// --- Vorbis comments, as FLAC and the Ogg codecs carry them.

// Reads bytes of the comment block: the count read (short at its end).
using TRead = std::function<std::size_t(void*, std::size_t)>;

bool ReadExactly(const TRead& read, void* out, std::size_t n) { return read(out, n) == n; }

bool SkipBytes(const TRead& read, std::uint64_t n) {
    char scratch[4096];
    while (n > 0) {
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof scratch));
        if (read(scratch, part) != part) return false;
        n -= part;
    }
    return true;
}

// vendor length, vendor, count, then each comment as length and "NAME=value".
void ReadVorbisComments(const TRead& read, TCollected& out, bool opus) {
    unsigned char word[4];
    if (!ReadExactly(read, word, 4) || !SkipBytes(read, Le32(word))) return;
    if (!ReadExactly(read, word, 4)) return;
    const std::uint32_t count = Le32(word);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!ReadExactly(read, word, 4)) return;
        const std::uint32_t length = Le32(word);
        // Only the name is looked at first: a long comment (a picture) is skipped unread.
        char head[32];
        const std::size_t headLength = std::min<std::size_t>(length, sizeof head);
        if (!ReadExactly(read, head, headLength)) return;
        const std::string start(head, headLength);
        const std::size_t eq = start.find('=');
        std::string value;
        const bool ours = eq != std::string::npos && KeyOf(start.substr(0, eq)).Which != TKey::None &&
                          length - eq - 1 <= kLargestValue;
        if (ours) {
            value = start.substr(eq + 1);
            std::string tail(length - headLength, '\0');
            if (!ReadExactly(read, tail.data(), tail.size())) return;
            value += tail;
            out.Take(start.substr(0, eq), value, opus);
        } else if (!SkipBytes(read, length - headLength)) {
            return;
        }
    }
}

// The size of an ID3v2 tag at the file's start (some tools put one before FLAC
// audio too), 0 when there is none.
long Id3v2Size(std::FILE* f) {
    unsigned char h[10];
    if (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(h, 1, 10, f) != 10) return 0;
    if (std::memcmp(h, "ID3", 3) != 0 || ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0) return 0;
    const long size = long{h[6]} << 21 | long{h[7]} << 14 | long{h[8]} << 7 | long{h[9]};
    return 10 + size + ((h[5] & 0x10) ? 10 : 0);
}

// FLAC: "fLaC", then metadata blocks (a header byte with the last-block flag and
// the type, a 24-bit length); type 4 is the Vorbis comment block.
bool FlacTags(std::FILE* f, long at, TCollected& out) {
    char magic[4];
    if (std::fseek(f, at, SEEK_SET) != 0 || std::fread(magic, 1, 4, f) != 4 || std::memcmp(magic, "fLaC", 4) != 0)
        return false;
    for (int blocks = 0; blocks < 1024; ++blocks) {
        unsigned char h[4];
        if (std::fread(h, 1, 4, f) != 4) break;
        const std::uint32_t length = std::uint32_t{h[1]} << 16 | std::uint32_t{h[2]} << 8 | h[3];
        if ((h[0] & 0x7F) == 4) {
            std::uint32_t left = length;
            const TRead read = [f, &left](void* p, std::size_t n) {
                const std::size_t got = std::fread(p, 1, std::min<std::size_t>(n, left), f);
                left -= static_cast<std::uint32_t>(got);
                return got;
            };
            ReadVorbisComments(read, out, false);
            break;
        }
        if ((h[0] & 0x80) || std::fseek(f, length, SEEK_CUR) != 0) break;
    }
    return true;
}

// The packets of the first logical stream of an Ogg file, read as bytes across
// its pages (the comment packet may span many pages when it holds a picture).
class TOggPackets {
public:
    explicit TOggPackets(std::FILE* f) : F(f) {}

    // Up to n bytes of the current packet; short at its end.
    std::size_t Read(void* out, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            if (FLeft == 0) {
                if (FSegmentEndsPacket || !NextSegment()) break;
                continue;
            }
            const std::size_t take = std::min(FLeft, n - got);
            if (std::fread(static_cast<char*>(out) + got, 1, take, F) != take) {
                FLeft = 0;
                FSegmentEndsPacket = true;
                break;
            }
            FLeft -= take;
            got += take;
        }
        return got;
    }

    // On to the start of the next packet (the rest of this one is skipped).
    void NextPacket() {
        char scratch[4096];
        while (Read(scratch, sizeof scratch) > 0) {
        }
        FSegmentEndsPacket = false;
    }

private:
    bool NextSegment() {
        while (++FSegment >= FSegments)
            if (!NextPage()) return false;
        FLeft = FLacing[static_cast<std::size_t>(FSegment)];
        FSegmentEndsPacket = FLeft < 255;
        return true;
    }

    // The next page of our stream (the first page names it); other streams' pages are skipped.
    bool NextPage() {
        for (int pages = 0; pages < 4096; ++pages) {
            unsigned char h[27];
            if (std::fread(h, 1, 27, F) != 27 || std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) return false;
            const std::uint32_t serial = Le32(h + 14);
            const int segments = h[26];
            if (std::fread(FLacing.data(), 1, static_cast<std::size_t>(segments), F) != static_cast<std::size_t>(segments))
                return false;
            if (!FHaveSerial) {
                FSerial = serial;
                FHaveSerial = true;
            }
            if (serial != FSerial) {
                long body = 0;
                for (int i = 0; i < segments; ++i) body += FLacing[static_cast<std::size_t>(i)];
                if (std::fseek(F, body, SEEK_CUR) != 0) return false;
                continue;
            }
            FSegments = segments;
            FSegment = -1;
            return true;
        }
        return false;
    }

    std::FILE* F;
    std::array<unsigned char, 255> FLacing{};
    int FSegments = 0, FSegment = -1;
    std::size_t FLeft = 0;
    bool FSegmentEndsPacket = false;
    bool FHaveSerial = false;
    std::uint32_t FSerial = 0;
};

// Ogg Vorbis ("\x03vorbis"), Opus ("OpusTags") and Ogg FLAC (a FLAC comment block)
// carry their comments in the stream's second packet.
bool OggTags(std::FILE* f, TCollected& out) {
    char magic[4];
    if (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(magic, 1, 4, f) != 4 || std::memcmp(magic, "OggS", 4) != 0)
        return false;
    std::fseek(f, 0, SEEK_SET);
    TOggPackets packets(f);
    char id[8] = {};
    if (packets.Read(id, sizeof id) < 5) return true;
    packets.NextPacket();
    const TRead read = [&packets](void* p, std::size_t n) { return packets.Read(p, n); };
    char head[8] = {};
    if (std::memcmp(id, "\x01vorbis", 7) == 0) {
        if (packets.Read(head, 7) == 7 && std::memcmp(head, "\x03vorbis", 7) == 0) ReadVorbisComments(read, out, false);
    } else if (std::memcmp(id, "OpusHead", 8) == 0) {
        if (packets.Read(head, 8) == 8 && std::memcmp(head, "OpusTags", 8) == 0) ReadVorbisComments(read, out, true);
    } else if (std::memcmp(id, "\x7F" "FLAC", 5) == 0) {
        if (packets.Read(head, 4) == 4 && (head[0] & 0x7F) == 4) ReadVorbisComments(read, out, false);
    }
    return true;
}

// --- MP3: ID3v2 TXXX frames, as libmpg123 reads them.

void Id3v2Tags(const std::string& path, TCollected& out) {
    int err = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &err);
    if (!handle) return;
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    if (mpg123_open(handle, path.c_str()) == MPG123_OK) {
        // The ID3v2 tag is parsed on the way to the first frame.
        long rate = 0;
        int channels = 0, encoding = 0;
        mpg123_getformat(handle, &rate, &channels, &encoding);
        mpg123_id3v1* v1 = nullptr;
        mpg123_id3v2* v2 = nullptr;
        if ((mpg123_meta_check(handle) & MPG123_ID3) && mpg123_id3(handle, &v1, &v2) == MPG123_OK && v2) {
            const auto text = [](const mpg123_string& s) {
                return s.p && s.fill > 0 ? std::string(s.p, strnlen(s.p, s.fill)) : std::string();
            };
            for (std::size_t i = 0; i < v2->extras; ++i)
                out.Take(text(v2->extra[i].description), text(v2->extra[i].text), false);
        }
        mpg123_close(handle);
    }
    mpg123_delete(handle);
}

// --- APEv2: a footer "APETAGEX" at the file's end (before an ID3v1 tag, if any),
// items of value size, flags, a key ending in a zero byte, and the value.
void ApeTags(std::FILE* f, TCollected& out) {
    if (std::fseek(f, 0, SEEK_END) != 0) return;
    const long size = std::ftell(f);
    for (const long end : {size, size - 128}) {
        unsigned char footer[32];
        if (end < 32 || std::fseek(f, end - 32, SEEK_SET) != 0 || std::fread(footer, 1, 32, f) != 32) continue;
        if (std::memcmp(footer, "APETAGEX", 8) != 0) continue;
        const std::uint32_t tagSize = Le32(footer + 12), items = Le32(footer + 16);
        if (tagSize < 32 || tagSize > static_cast<std::uint32_t>(end) || tagSize > (16u << 20)) return;
        if (std::fseek(f, end - static_cast<long>(tagSize), SEEK_SET) != 0) return;
        std::uint32_t left = tagSize - 32;
        for (std::uint32_t i = 0; i < items && left >= 9; ++i) {
            unsigned char h[8];
            if (std::fread(h, 1, 8, f) != 8) return;
            left -= 8;
            const std::uint32_t valueSize = Le32(h), flags = Le32(h + 4);
            std::string key;
            for (int c; left > 0 && (c = std::fgetc(f)) != EOF;) {
                --left;
                if (c == 0) break;
                key += static_cast<char>(c);
            }
            if (valueSize > left) return;
            left -= valueSize;
            // Text items only (flags bits 1-2 zero), and only ours are read.
            if ((flags & 6) == 0 && valueSize <= kLargestValue && KeyOf(key).Which != TKey::None) {
                std::string value(valueSize, '\0');
                if (std::fread(value.data(), 1, valueSize, f) != valueSize) return;
                out.Take(key, value, false);
            } else if (std::fseek(f, valueSize, SEEK_CUR) != 0) {
                return;
            }
        }
        return;
    }
}

}  // namespace

float ParseReplayGainDb(const std::string& text) {
    double v = 0;
    std::string rest;
    if (!LeadingNumber(text, v, rest) || !(rest.empty() || rest == "DB")) return NAN;
    return std::fabs(v) <= kLargestGainDb ? static_cast<float>(v) : NAN;
}

float ParseReplayGainPeak(const std::string& text) {
    double v = 0;
    std::string rest;
    if (!LeadingNumber(text, v, rest) || !rest.empty()) return NAN;
    // 0 (a silent track) says nothing about clipping; a huge peak is a broken tag.
    return v > 0 && v < 1e6 ? static_cast<float>(v) : NAN;
}

float ParseOpusR128Gain(const std::string& text) {
    const std::string s = Trimmed(text);
    const char* first = s.data() + (!s.empty() && s[0] == '+' ? 1 : 0);
    int q = 0;
    const auto [end, ec] = std::from_chars(first, s.data() + s.size(), q);
    if (ec != std::errc() || end != s.data() + s.size() || q < -32768 || q > 32767) return NAN;
    return static_cast<float>(q / 256.0 + (kReplayGainReferenceLufs - kOpusR128ReferenceLufs));
}

TReplayGainTags ReadReplayGainTags(const std::string& path) {
    TFile f = OpenFile(path);
    if (!f) return {};
    TCollected own;
    const long id3 = Id3v2Size(f.get());
    if (!FlacTags(f.get(), id3, own) && !OggTags(f.get(), own) && id3 > 0) Id3v2Tags(path, own);
    if (own.Tags.Any()) return own.Tags;
    TCollected ape;
    ApeTags(f.get(), ape);
    return ape.Tags.Any() ? ape.Tags : own.Tags;
}
