/*
 * Reads title, artist and album, first through libsndfile and, when it cannot open the file or
 * finds MPEG audio, through libmpg123's ID3 parsing. Every text goes through Text, which cuts at
 * the first zero byte, trims trailing spaces and zeros, keeps valid UTF-8 and otherwise reads the
 * bytes as Latin-1. For MP3 the ID3v2 fields come first, and ID3v1 fills only the fields ID3v2
 * left empty.
 */
#include "files/AudioTags.h"

#include <mpg123.h>
#include <sndfile.h>

#include <cstring>

namespace {

bool IsUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length: 0xC3 (110xxxxx) gives 2, 0xE9 (1110xxxx) gives
        // 3, and a stray 0x80 gives 0 and rejects the string.
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}

// Tag texts without a declared encoding: UTF-8 when they are, else Latin-1.
std::string Text(const char* bytes, std::size_t size) {
    // ID3v1 fields are fixed-width and zero-padded, so the text stops at the first zero within
    // size.
    std::string s(bytes, strnlen(bytes, size));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    if (IsUtf8(s)) return s;
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // A Latin-1 byte becomes two UTF-8 bytes: 0xE9 gives 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string Text(const mpg123_string* s) {
    return s && s->p && s->fill > 0 ? Text(s->p, s->fill) : std::string();
}

// The tags libsndfile reads (WAV's INFO chunk, AIFF's, FLAC's and Ogg's comments);
// false where it does not read the file or it holds MPEG audio, whose ID3 tags it skips.
bool SndfileTags(const std::string& path, TAudioTags& tags) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return false;
    // Returning false sends the file on to Mp3Tags.
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        sf_close(f);
        return false;
    }
    const auto get = [f](int which) {
        const char* s = sf_get_string(f, which);
        return s ? Text(s, std::strlen(s)) : std::string();
    };
    tags.Title = get(SF_STR_TITLE);
    tags.Artist = get(SF_STR_ARTIST);
    tags.Album = get(SF_STR_ALBUM);
    sf_close(f);
    return true;
}

TAudioTags Mp3Tags(const std::string& path) {
    TAudioTags tags;
    int err = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &err);
    if (!handle) return tags;
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    if (mpg123_open(handle, path.c_str()) == MPG123_OK) {
        // The ID3v2 tag is parsed on the way to the first frame.
        long rate = 0;
        int channels = 0, encoding = 0;
        mpg123_getformat(handle, &rate, &channels, &encoding);
        mpg123_id3v1* v1 = nullptr;
        mpg123_id3v2* v2 = nullptr;
        if ((mpg123_meta_check(handle) & MPG123_ID3) && mpg123_id3(handle, &v1, &v2) == MPG123_OK) {
            if (v2) {
                tags.Title = Text(v2->title);
                tags.Artist = Text(v2->artist);
                tags.Album = Text(v2->album);
            }
            if (v1) {
                // sizeof gives the fixed field width, which is the bound for strnlen.
                if (tags.Title.empty()) tags.Title = Text(v1->title, sizeof v1->title);
                if (tags.Artist.empty()) tags.Artist = Text(v1->artist, sizeof v1->artist);
                if (tags.Album.empty()) tags.Album = Text(v1->album, sizeof v1->album);
            }
        }
        mpg123_close(handle);
    }
    mpg123_delete(handle);
    return tags;
}

}  // namespace

TAudioTags ReadAudioTags(const std::string& path) {
    TAudioTags tags;
    return SndfileTags(path, tags) ? tags : Mp3Tags(path);
}
