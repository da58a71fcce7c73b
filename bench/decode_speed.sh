#!/usr/bin/env bash
# Speed of lumaqc on compressed 1080p H.264 files against the ffmpeg program decoding the same file
# alone (`ffmpeg -i clip -f null -`), measured in turns in one run; prints the median wall time of
# each and their ratio (above 1: lumaqc analyses faster than ffmpeg decodes alone).
#
# Two clips: one at a usual bit rate (about 6 Mbit/s) and one full of grain (about 80 Mbit/s), where
# decoding costs several times more per frame. For each it also estimates the wall time of a run that
# spreads decoding and analysis perfectly over this machine's cores: the CPU time of decoding (on one
# thread or frame-threaded, whichever is less) plus that of lumaqc analysing the same frames alone
# (raw YUV through a pipe, on one thread; reading the pipe included), divided by the cores.
#   bench/decode_speed.sh [LUMAQC] [RUNS] [FRAMES]
set -euo pipefail

lumaqc="$(realpath "${1:-build/lumaqc}")"
command -v ffmpeg > /dev/null || { echo "the ffmpeg program is needed (scripts/deps.sh test)" >&2; exit 1; }
runs="${2:-5}"
frames="${3:-150}"
cores="$(nproc)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# A moving pattern with a little grain at a usual bit rate, and the same with heavy grain, so the
# decoder works about as hard as on camera footage of each kind.
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi \
  -i "testsrc2=size=1920x1080:rate=25,noise=alls=3:allf=t" -frames:v "$frames" \
  -c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p usual.mp4
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi \
  -i "testsrc2=size=1920x1080:rate=25,noise=alls=10:allf=t" -frames:v "$frames" \
  -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p grain.mp4

# Wall and CPU (user + system) seconds of one command: "WALL CPU".
TIMEFORMAT='%R %U %S'
seconds() {
  local t
  t=$( { time "$@" > /dev/null 2>&1; } 2>&1 )
  awk -v t="$t" 'BEGIN { split(t, v, " "); print v[1], v[2] + v[3] }'
}

# CPU seconds of lumaqc alone, on one thread, analysing the clip's frames decoded by ffmpeg.
analysisSeconds() {
  local t
  t=$( { ffmpeg -hide_banner -loglevel error -nostdin -i "$1" -f rawvideo -pix_fmt yuv420p - |
    { time "$lumaqc" --threads 1 --no-log -q - 1920 1080 > /dev/null 2>&1; } 2>&1; } )
  awk -v t="$t" 'BEGIN { split(t, v, " "); print v[2] + v[3] }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for clip in usual grain; do
  : > ffmpeg.times
  : > lumaqc.times
  : > single.times
  : > analysis.times
  for ((i = 0; i < runs; i++)); do
    seconds ffmpeg -hide_banner -nostdin -i "$clip.mp4" -f null - >> ffmpeg.times
    seconds "$lumaqc" "$clip.mp4" >> lumaqc.times
  done
  for ((i = 0; i < 3; i++)); do
    seconds ffmpeg -hide_banner -nostdin -threads 1 -i "$clip.mp4" -f null - >> single.times
    analysisSeconds "$clip.mp4" >> analysis.times
  done
  f=$(cut -d' ' -f1 ffmpeg.times | median)
  l=$(cut -d' ' -f1 lumaqc.times | median)
  fc=$(cut -d' ' -f2 ffmpeg.times | median)
  lc=$(cut -d' ' -f2 lumaqc.times | median)
  sc=$(cut -d' ' -f2 single.times | median)
  ac=$(median < analysis.times)
  mbits=$(awk -v b="$(stat -c %s "$clip.mp4")" -v n="$frames" 'BEGIN { printf "%.1f", b * 8 / (n / 25) / 1e6 }')
  printf '%s: %d frames of 1920x1080 H.264 at %s Mbit/s, %d runs each, %d cores, medians\n' \
    "$clip" "$frames" "$mbits" "$runs" "$cores"
  awk -v f="$f" -v l="$l" -v fc="$fc" -v lc="$lc" -v sc="$sc" -v ac="$ac" -v n="$frames" -v k="$cores" 'BEGIN {
    printf "  ffmpeg -i clip -f null -   wall %.3f s (%.1f frames/s), cpu %.3f s\n", f, n / f, fc
    printf "  lumaqc clip                wall %.3f s (%.1f frames/s), cpu %.3f s\n", l, n / l, lc
    printf "  ratio of wall times ffmpeg / lumaqc: %.2f\n", f / l
    dc = sc < fc ? sc : fc
    ideal = (dc + ac) / k
    printf "  decoding on one thread: cpu %.3f s; lumaqc analysing the raw frames alone: cpu %.3f s (%.2f ms/frame)\n", sc, ac, 1000 * ac / n
    printf "  decoding and analysis spread perfectly over %d cores: wall %.3f s, a ratio of %.2f\n", k, ideal, f / ideal
  }'
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
