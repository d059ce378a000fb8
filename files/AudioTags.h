// The title, artist and album a sound file names itself: RIFF INFO of a WAV file
// (libsndfile), ID3v2 or ID3v1 of an MP3 file (libmpg123). Only the tags are read.
#pragma once

#include <string>

struct TAudioTags {
    // UTF-8; empty where the file says nothing.
    std::string Title, Artist, Album;
};

// The tags of `path` (WAV by its extension, otherwise MP3); all empty when the file
// has none or cannot be read.
TAudioTags ReadAudioTags(const std::string& path);
