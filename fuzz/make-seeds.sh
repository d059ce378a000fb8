#!/usr/bin/env bash
# Writes the seed corpus of the loader fuzz targets into <dir>/wav and <dir>/mp3:
# short sox tones at several rates, channel counts and encodings, lame MP3s, and
# hand-made malformed WAV and MP3 files. Every file stays under 64 KiB.
set -euo pipefail
out=${1:?usage: make-seeds.sh <dir>}
wav="$out/wav"
mp3="$out/mp3"
rm -rf "$wav" "$mp3"
mkdir -p "$wav" "$mp3"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Repeatable noise for the data chunks of the hand-made files.
sox -R -q -V1 -n -r 44100 -c 2 -b 16 -t raw "$tmp/noise.raw" synth 0.5 whitenoise
noise() { head -c "$1" "$tmp/noise.raw"; }

# Little-endian fields for the hand-made headers.
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }

# Seconds of tone that keep a file of this shape under about 48 KiB, at most 0.3 s.
seconds() { awk -v r="$1" -v c="$2" -v b="$3" 'BEGIN { s = 48000 / (r * c * b / 8); if (s > 0.3) s = 0.3; printf "%.4f", s }'; }

tone() {  # rate channels bits encoding name
  local s
  s=$(seconds "$1" "$2" "$3")
  sox -R -q -n -r "$1" -c "$2" -b "$3" -e "$4" "$5" synth "$s" sine 440 sine 1000 sine 3000 remix - gain -3 2>/dev/null ||
    sox -R -q -n -r "$1" -c "$2" -b "$3" -e "$4" "$5" synth "$s" sine 440 gain -3
}

# WAV: rates, channel counts, bit depths and encodings.
for rate in 8000 11025 22050 32000 44100 48000 96000 192000; do
  for ch in 1 2 6; do
    tone "$rate" "$ch" 16 signed-integer "$wav/pcm16-${rate}-${ch}ch.wav"
  done
done
for spec in "8 unsigned-integer" "24 signed-integer" "32 signed-integer" "32 floating-point" "64 floating-point" \
            "8 u-law" "8 a-law" "4 ima-adpcm" "4 ms-adpcm"; do
  set -- $spec
  tone 44100 2 "$1" "$2" "$wav/$2-$1-44100-2ch.wav"
  tone 22050 1 "$1" "$2" "$wav/$2-$1-22050-1ch.wav"
done
sox -R -q -n -r 8000 -c 1 -e gsm-full-rate "$wav/gsm-8000.wav" synth 0.3 sine 440 2>/dev/null || true
tone 48000 3 24 signed-integer "$wav/pcm24-48000-3ch-extensible.wav"
tone 44100 2 16 signed-integer "$tmp/base.wav"
cp "$tmp/base.wav" "$wav/base-44100-2ch.wav"
sox -R -q -n -r 44100 -c 2 -b 16 "$wav/silence-1-frame.wav" trim 0 1s
sox -R -q -n -r 44100 -c 2 -t aiff "$wav/aiff-named-wav.wav" synth 0.05 sine 440
sox -R -q -n -r 44100 -c 2 -t au "$wav/au-named-wav.wav" synth 0.05 sine 440
sox -R -q -n -r 44100 -c 2 -t caf "$wav/caf-named-wav.wav" synth 0.05 sine 440 2>/dev/null || true

# Hand-made WAVs: header fields taken one by one, then a data chunk of n bytes.
#   fmtwav name format channels rate bits datasize [actual data bytes] [riffsize]
fmtwav() {
  local name=$1 fmt=$2 ch=$3 rate=$4 bits=$5 dsize=$6 actual=${7:-$6} riff=${8:-}
  local align=$(((ch * bits + 7) / 8))
  [ -n "$riff" ] || riff=$((36 + actual))
  { printf RIFF; le32 "$riff"; printf WAVEfmt; printf ' '; le32 16
    le16 "$fmt"; le16 "$ch"; le32 "$rate"; le32 $(((rate * align) & 0xFFFFFFFF)); le16 "$align"; le16 "$bits"
    printf data; le32 "$dsize"
    noise "$actual"
  } >"$wav/$name"
}
fmtwav zero-length-data.wav 1 2 44100 16 0
fmtwav data-size-huge.wav 1 2 44100 16 4294967295 4000
fmtwav data-size-odd.wav 1 2 44100 16 4001 4001
fmtwav riff-size-huge.wav 1 2 44100 16 4000 4000 4294967295
fmtwav riff-size-small.wav 1 2 44100 16 4000 4000 12
fmtwav channels-0.wav 1 0 44100 16 4000
fmtwav channels-1024.wav 1 1024 44100 16 8192
fmtwav channels-1025.wav 1 1025 44100 16 8200
fmtwav channels-65535.wav 1 65535 44100 16 8192
fmtwav rate-0.wav 1 2 0 16 4000
fmtwav rate-1.wav 1 2 1 16 4000
fmtwav rate-11024.wav 1 2 11024 16 4000
fmtwav rate-192001.wav 1 2 192001 16 4000
fmtwav rate-max.wav 1 2 4294967295 16 4000
fmtwav rate-2g.wav 1 1 2147483647 8 4000
fmtwav bits-0.wav 1 2 44100 0 4000
fmtwav bits-7.wav 1 2 44100 7 4000
fmtwav bits-64.wav 1 2 44100 64 4000
fmtwav float-32.wav 3 2 44100 32 8000
fmtwav float-16.wav 3 2 44100 16 4000
fmtwav float-64-huge-values.wav 3 1 22050 64 8000
fmtwav format-unknown.wav 4660 2 44100 16 4000
fmtwav format-mpeg.wav 85 2 44100 16 4000
fmtwav ima-adpcm-no-fact.wav 17 2 44100 4 4000
fmtwav truncated-data.wav 1 2 48000 16 40000 1000

# Chunks out of order, truncated or repeated.
{ printf RIFF; le32 4036; printf WAVE; printf data; le32 4000; noise 4000
  printf 'fmt '; le32 16; le16 1; le16 2; le32 44100; le32 176400; le16 4; le16 16; } >"$wav/fmt-after-data.wav"
{ printf RIFF; le32 100; printf 'WAVEfmt '; le32 16; le16 1; le16 2; } >"$wav/fmt-truncated.wav"
{ printf RIFF; le32 100; printf 'WAVEfmt '; le32 4294967295; le16 1; le16 2; le32 44100; le32 176400; le16 4; le16 16
  printf data; le32 400; noise 400; } >"$wav/fmt-size-huge.wav"
{ printf RIFF; le32 100; printf 'WAVEfmt '; le32 2; le16 1; printf data; le32 400; noise 400; } >"$wav/fmt-size-2.wav"
{ printf RIFF; le32 100; printf 'WAVEfmt '; le32 16; le16 1; le16 2; le32 44100; le32 176400; le16 4; le16 16
  printf 'fmt '; le32 16; le16 1; le16 6; le32 8000; le32 96000; le16 12; le16 16
  printf data; le32 400; noise 400; } >"$wav/fmt-twice.wav"
{ printf RIFF; le32 100; printf 'WAVEfmt '; le32 16; le16 1; le16 2; le32 44100; le32 176400; le16 4; le16 16
  printf data; le32 200; noise 200; printf data; le32 200; noise 200; } >"$wav/data-twice.wav"
{ printf RIFF; le32 100; printf 'WAVEfmt '; le32 16; le16 1; le16 2; le32 44100; le32 176400; le16 4; le16 16
  printf LIST; le32 4294967000; printf INFO; printf data; le32 400; noise 400; } >"$wav/list-size-huge.wav"
{ printf RIFF; le32 100; printf 'WAVEfmt '; le32 16; le16 17; le16 1; le32 22050; le32 11100; le16 256; le16 4
  printf fact; le32 4; le32 4294967295; printf data; le32 2048; noise 2048; } >"$wav/ima-short-fmt.wav"
{ printf RIFF; le32 100; printf 'WAVEfmt '; le32 40; le16 65534; le16 8; le32 44100; le32 705600; le16 16; le16 16
  le16 22; le16 16; le32 4294967295; printf '\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71'
  printf data; le32 1600; noise 1600; } >"$wav/extensible-8ch-all-mask.wav"
{ printf RF64; le32 4294967295; printf WAVEds64; le32 28; le32 4096; le32 0; le32 4000; le32 0; le32 4294967295; le32 1
  le32 0; printf 'fmt '; le32 16; le16 1; le16 2; le32 44100; le32 176400; le16 4; le16 16
  printf data; le32 4294967295; noise 4000; } >"$wav/rf64-huge-sample-count.wav"
# Sets the RIFF size of a hand-made file to its true length.
fixriff() { local n; n=$(($(stat -c %s "$1") - 8)); le32 "$n" | dd of="$1" bs=1 seek=4 conv=notrunc status=none; }
for f in fmt-twice data-twice list-size-huge fmt-size-huge fmt-after-data; do fixriff "$wav/$f.wav"; done
# Encoder files with one field replaced:  patch source name offset bytes
patch() { cp "$wav/$1" "$wav/$2"; printf "$4" | dd of="$wav/$2" bs=1 seek="$3" conv=notrunc status=none; }
patch ima-adpcm-4-22050-1ch.wav ima-fact-huge.wav 48 '\xff\xff\xff\xff'
patch ima-adpcm-4-22050-1ch.wav ima-samples-per-block-huge.wav 38 '\xff\xff'
patch ima-adpcm-4-22050-1ch.wav ima-samples-per-block-0.wav 38 '\x00\x00'
patch ima-adpcm-4-22050-1ch.wav ima-block-align-1.wav 32 '\x01\x00'
patch ima-adpcm-4-22050-1ch.wav ima-channels-8.wav 22 '\x08\x00'
patch ms-adpcm-4-22050-1ch.wav ms-adpcm-coefs-huge.wav 40 '\xff\xff'
patch ms-adpcm-4-22050-1ch.wav ms-adpcm-samples-per-block-huge.wav 38 '\xff\xff'
patch ms-adpcm-4-22050-1ch.wav ms-adpcm-channels-2.wav 22 '\x02\x00'
patch gsm-8000.wav gsm-fact-huge.wav 48 '\xff\xff\xff\xff'
patch gsm-8000.wav gsm-block-align-1.wav 32 '\x01\x00'
patch pcm16-44100-2ch.wav pcm16-channels-1024-block-align-4.wav 22 '\x00\x04'
patch pcm16-44100-2ch.wav pcm16-block-align-0.wav 32 '\x00\x00'
patch pcm16-44100-2ch.wav pcm16-block-align-huge.wav 32 '\xff\xff'
patch pcm16-44100-2ch.wav pcm16-bits-12.wav 34 '\x0c\x00'
patch pcm24-48000-3ch-extensible.wav extensible-subformat-float-24.wav 44 '\x03\x00'
patch pcm24-48000-3ch-extensible.wav extensible-valid-bits-0.wav 38 '\x00\x00'
head -c 30 "$tmp/base.wav" >"$wav/cut-in-fmt.wav"
head -c 44 "$tmp/base.wav" >"$wav/cut-after-header.wav"
head -c 47 "$tmp/base.wav" >"$wav/cut-in-first-frame.wav"
head -c 12 "$tmp/base.wav" >"$wav/riff-wave-only.wav"
: >"$wav/empty.wav"

# MP3: lame from sox tones; the loader wants 44.1 kHz stereo and refuses the rest.
mp3tone() {  # rate channels lame-options name
  sox -R -q -n -r "$1" -c "$2" -b 16 "$tmp/src.wav" synth 0.3 sine 440 sine 1000 remix - 2>/dev/null ||
    sox -R -q -n -r "$1" -c "$2" -b 16 "$tmp/src.wav" synth 0.3 sine 440
  lame --quiet $3 "$tmp/src.wav" "$mp3/$4"
}
mp3tone 44100 2 "-b 128" cbr128-44100-stereo.mp3
mp3tone 44100 2 "-b 32" cbr32-44100-stereo.mp3
mp3tone 44100 2 "-V 4" vbr-44100-stereo.mp3
mp3tone 44100 2 "-b 128 -m j --noreplaygain --nohist" joint-44100-stereo.mp3
mp3tone 44100 2 "-b 64 -t" no-xing-44100-stereo.mp3
mp3tone 44100 2 "-b 128 --tt Title --ta Artist --add-id3v2" id3-44100-stereo.mp3
mp3tone 44100 1 "-b 64" mono-44100.mp3
mp3tone 48000 2 "-b 128" stereo-48000.mp3
mp3tone 32000 2 "-b 64" stereo-32000.mp3
mp3tone 22050 2 "-b 32" mpeg2-22050-stereo.mp3
mp3tone 11025 1 "-b 16" mpeg25-11025-mono.mp3
cat "$mp3/cbr128-44100-stereo.mp3" "$mp3/stereo-48000.mp3" "$mp3/mono-44100.mp3" >"$mp3/rate-and-channels-change.mp3"
cat "$mp3/mono-44100.mp3" "$mp3/cbr128-44100-stereo.mp3" >"$mp3/mono-then-stereo.mp3"
head -c 1000 "$mp3/cbr128-44100-stereo.mp3" >"$mp3/cut-early.mp3"
head -c 420 "$mp3/no-xing-44100-stereo.mp3" >"$mp3/cut-in-first-frame.mp3"
{ noise 3000; cat "$mp3/no-xing-44100-stereo.mp3"; } >"$mp3/junk-before.mp3"
{ printf 'ID3\x04\x00\x00\x7f\x7f\x7f\x7f'; noise 200; } >"$mp3/id3-size-huge.mp3"
printf 'ID3\x03\x00\x00\x00\x00\x00\x00' >"$mp3/id3-only.mp3"
printf '\xff\xfb\x90\x64' >"$mp3/header-only.mp3"
{ printf '\xff\xfb\x90\x64'; head -c 2000 /dev/zero; } >"$mp3/header-then-zeros.mp3"
noise 2000 >"$mp3/noise.mp3"
: >"$mp3/empty.mp3"
cp "$wav/base-44100-2ch.wav" "$mp3/wav-named-mp3.mp3"

# ReplayGain tags in each kind of file that carries them, and APE tags written by hand.
tags="$out/tags"
rm -rf "$tags"
mkdir -p "$tags"
sox -R -q -n -r 44100 -c 2 -b 16 "$tmp/short.wav" synth 0.05 sine 440
rg=(REPLAYGAIN_TRACK_GAIN=-6.54\ dB REPLAYGAIN_TRACK_PEAK=0.988 REPLAYGAIN_ALBUM_GAIN=+1.5\ dB REPLAYGAIN_ALBUM_PEAK=1.2)
flac -s -o "$tags/rg.flac" "$tmp/short.wav"
metaflac "${rg[@]/#/--set-tag=}" "$tags/rg.flac"
oggenc -Q -o "$tags/rg.ogg" "${rg[@]/#/-c}" "$tmp/short.wav"
opusenc --quiet --comment R128_TRACK_GAIN=-512 --comment R128_ALBUM_GAIN=256 "$tmp/short.wav" "$tags/r128.opus"
lame --quiet -b 32 --tv "TXXX=REPLAYGAIN_TRACK_GAIN=-6.54 dB" --tv TXXX=REPLAYGAIN_ALBUM_PEAK=0.5 "$tmp/short.wav" "$tags/txxx.mp3"
ape() {  # key value: one APEv2 item, then the footer
  le32 ${#2}; le32 0; printf '%s\0%s' "$1" "$2"
  printf 'APETAGEX'; le32 2000; le32 $((${#1} + ${#2} + 9 + 32)); le32 1; le32 0; head -c 8 /dev/zero
}
{ lame --quiet -b 32 "$tmp/short.wav" -; ape REPLAYGAIN_TRACK_GAIN "-3.21 dB"; } >"$tags/ape.mp3"
{ cat "$tags/ape.mp3"; printf 'TAG'; head -c 125 /dev/zero; } >"$tags/ape-id3v1.mp3"
{ printf 'ID3\x04\x00\x00\x00\x00\x00\x0a'; head -c 10 /dev/zero; cat "$tags/rg.flac"; } >"$tags/id3-flac.flac"

# Anything larger than the fuzzers' -max_len would only be cut; drop it.
find "$out" -type f -size +64k -delete
echo "seeds: $(find "$wav" -type f | wc -l) WAV, $(find "$mp3" -type f | wc -l) MP3, $(find "$tags" -type f | wc -l) tagged in $out"
