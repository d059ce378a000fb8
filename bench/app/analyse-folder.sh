#!/usr/bin/env bash
# `wavory analyse` on a folder of 50 files of a few minutes (mixed rates and formats,
# made here once) beside loudgain and `ffmpeg -af ebur128=peak=true` (Debian packages,
# installed for this measurement only) in the same run: wall and CPU time of each, and
# how far Wavory's integrated loudness and true peak are from loudgain's. Then peak
# memory for folders of 10 and of 10,000 short files and the time to the first result.
#   bench/app/analyse-folder.sh [runs]     (default 3 runs per tool, the fastest printed)
# Needs the build (scripts/build.sh wavory). The files are made once in build/bench-analyse.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${WAVORY_BUILD_DIR:-$top/build}
runs=${1:-3}
wavory=$build/app/wavory

missing=()
for p in loudgain ffmpeg sox lame vorbis-tools opus-tools time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing the reference tools for this measurement: ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

files=$build/bench-analyse
folder=$files/album
mkdir -p "$folder"
# Music-like: pink noise and two tones whose level swells and falls, a little different
# in each file (seeded), 2 to 4 minutes long.
make_one() {  # index rate seconds name
  local i=$1 rate=$2 seconds=$3 out=$4 tmp=$files/tmp-$1.wav
  [ -f "$out" ] && return 0
  sox -R -n -r "$rate" -c 2 -b 24 "$tmp" synth "$seconds" pinknoise synth "$seconds" sine mix $((110 + 7 * i)) \
    synth "$seconds" sine mix $((1500 + 53 * i)) tremolo 0.$((1 + i % 7)) 60 gain -$((8 + i % 9)) 2>/dev/null
  case $out in
    *.flac) sox "$tmp" -b 24 "$out" ;;
    *.mp3) lame --quiet -V 2 "$tmp" "$out" ;;
    *.ogg) oggenc -Q -q 5 -o "$out" "$tmp" ;;
    *.opus) opusenc --quiet --bitrate 128 "$tmp" "$out" 2>/dev/null ;;
    *-float.wav) sox "$tmp" -e floating-point -b 32 "$out" ;;
    *.wav) sox "$tmp" -b 16 "$out" ;;
  esac
  rm -f "$tmp"
}
if [ "$(ls "$folder" | wc -l)" -ne 50 ]; then
  echo "Making 50 files of 2 to 4 minutes in $folder (once)"
  for i in $(seq 0 49); do
    seconds=$((120 + (i * 37) % 121))
    case $((i % 6)) in
      0) make_one "$i" 44100 "$seconds" "$folder/$(printf %02d "$i")-cd.wav" ;;
      1) make_one "$i" 48000 "$seconds" "$folder/$(printf %02d "$i")-hd.flac" ;;
      2) make_one "$i" 44100 "$seconds" "$folder/$(printf %02d "$i")-vbr.mp3" ;;
      3) make_one "$i" 48000 "$seconds" "$folder/$(printf %02d "$i")-vorbis.ogg" ;;
      4) make_one "$i" 96000 "$seconds" "$folder/$(printf %02d "$i")-float.wav" ;;
      5) make_one "$i" 48000 "$seconds" "$folder/$(printf %02d "$i")-voice.opus" ;;
    esac
  done
fi
hours=$("$wavory" analyse -q --csv "$folder" | awk -F, 'NR > 1 && $1 == "file" {s += $10} END {printf "%.1f", s / 3600}')

work=$(mktemp -d "${TMPDIR:-/tmp}/wavory-analyse.XXXXXX")
trap 'rm -rf "$work"' EXIT

# tool -> "wall_s cpu_s peak_kb" of one run over the folder; its output in $work/<tool>.out
run_once() {
  local tool=$1
  case $tool in
    wavory) /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$wavory" analyse -q --csv "$folder" >"$work/wavory.out" ;;
    loudgain) /usr/bin/time -f "%e %U %S %M" -o "$work/time" loudgain -q -O "$folder"/* >"$work/loudgain.out" 2>/dev/null ;;
    ffmpeg) /usr/bin/time -f "%e %U %S %M" -o "$work/time" sh -c \
      'for f in "$@"; do ffmpeg -hide_banner -nostats -i "$f" -af ebur128=peak=true -f null - 2>&1 | tail -12; done' \
      sh "$folder"/* >"$work/ffmpeg.out" ;;
  esac
  awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$work/time"
}

echo
echo "Folder: 50 files, $hours hours, $(du -sh "$folder" | cut -f1); $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-10s %9s %9s %12s\n" tool "wall s" "CPU s" "peak RSS MB"
declare -A best
for tool in wavory loudgain ffmpeg; do
  best[$tool]=""
done
for r in $(seq "$runs"); do
  for tool in wavory loudgain ffmpeg; do
    line=$(run_once "$tool")
    set -- $line
    if [ -z "${best[$tool]}" ] || awk -v a="$1" -v b="${best[$tool]%% *}" 'BEGIN {exit !(a < b)}'; then best[$tool]="$line"; fi
  done
done
for tool in wavory loudgain ffmpeg; do
  set -- ${best[$tool]}
  printf "%-10s %9s %9s %12.1f\n" "$tool" "$1" "$2" "$(awk -v k="$3" 'BEGIN {print k / 1024}')"
done
w=${best[wavory]%% *}; l=${best[loudgain]%% *}; f=${best[ffmpeg]%% *}
awk -v w="$w" -v l="$l" -v f="$f" 'BEGIN {p = l < f ? l : f; printf "Wavory wall time / faster peer: %.2f\n", w / p}'

# The same files read by Wavory and by loudgain.
awk -F, 'NR > 1 && $1 == "file" {n = split($2, p, "/"); print p[n], $4, $8}' "$work/wavory.out" | sort >"$work/w"
awk -F'\t' 'NR > 1 {n = split($1, p, "/"); sub(/ LUFS/, "", $2); sub(/ dBTP/, "", $5); print p[n], $2, $5}' \
  "$work/loudgain.out" | sort >"$work/l"
join "$work/w" "$work/l" | awk 'BEGIN {mi = -1; mt = -1}
  {di = $2 - $4; dt = $3 - $5; di = di < 0 ? -di : di; dt = dt < 0 ? -dt : dt;
   if (di > mi) {mi = di; fi = $1} if (dt > mt) {mt = dt; ft = $1} n++}
  END {printf "Beside loudgain (%d files): integrated loudness differs by at most %.2f LU (%s), true peak by at most %.2f dB (%s)\n", n, mi, fi, mt, ft}'

# Memory and the first result for many short files: hard links to a few files of
# 1 s, each decoded and measured on its own.
short=$files/short
if [ ! -f "$short/10000/09999.wav" ]; then
  mkdir -p "$short/seed" "$short/10" "$short/10000"
  for k in 0 1 2 3; do
    sox -R -n -r 44100 -c 2 -b 16 "$short/seed/$k.wav" synth 1 pinknoise gain -$((10 + 3 * k)) 2>/dev/null
  done
  for i in $(seq 0 9999); do
    name=$(printf %05d "$i").wav
    ln -f "$short/seed/$((i % 4)).wav" "$short/10000/$name"
    [ "$i" -lt 10 ] && ln -f "$short/seed/$((i % 4)).wav" "$short/10/$name"
  done
fi
echo
printf "%-14s %9s %12s %16s\n" folder "wall s" "peak RSS MB" "first result ms"
for n in 10 10000; do
  /usr/bin/time -f "%e %M" -o "$work/time" "$wavory" analyse -q --csv "$short/$n" >/dev/null
  first=$( (t0=$(date +%s%N); "$wavory" analyse -q --csv "$short/$n" | {
    IFS= read -r _; IFS= read -r _; echo $((($(date +%s%N) - t0) / 1000000)); cat >/dev/null; }))
  read -r wall kb <"$work/time"
  printf "%-14s %9s %12.1f %16s\n" "$n files" "$wall" "$(awk -v k="$kb" 'BEGIN {print k / 1024}')" "$first"
done
