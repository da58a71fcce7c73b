#!/usr/bin/env bash
# Speed of lumaqc on a compressed 1080p H.264 file against the ffmpeg program decoding the same file
# alone (`ffmpeg -i clip -f null -`), measured in turns in one run; prints the median wall time of
# each and their ratio (above 1: lumaqc analyses faster than ffmpeg decodes alone).
#   bench/decode_speed.sh [LUMAQC] [RUNS] [FRAMES]
set -euo pipefail

lumaqc="$(realpath "${1:-build/lumaqc}")"
command -v ffmpeg > /dev/null || { echo "the ffmpeg program is needed (scripts/deps.sh test)" >&2; exit 1; }
runs="${2:-5}"
frames="${3:-150}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# A moving pattern with grain, so the decoder works about as hard as on camera footage.
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi \
  -i "testsrc2=size=1920x1080:rate=25,noise=alls=10:allf=t" -frames:v "$frames" \
  -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p clip.mp4

# Wall and CPU (user + system) seconds of one run: "WALL CPU".
TIMEFORMAT='%R %U %S'
seconds() {
  local t
  t=$( { time "$@" > /dev/null 2>&1; } 2>&1 )
  awk -v t="$t" 'BEGIN { split(t, v, " "); print v[1], v[2] + v[3] }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: > ffmpeg.times
: > lumaqc.times
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((i = 0; i < runs; i++)); do
  seconds ffmpeg -hide_banner -nostdin -i clip.mp4 -f null - >> ffmpeg.times
  seconds "$lumaqc" clip.mp4 >> lumaqc.times
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
f=$(cut -d' ' -f1 ffmpeg.times | median)
l=$(cut -d' ' -f1 lumaqc.times | median)
fc=$(cut -d' ' -f2 ffmpeg.times | median)
lc=$(cut -d' ' -f2 lumaqc.times | median)
printf 'frames %d of 1920x1080 H.264, %d runs each, %d cores, medians\n' "$frames" "$runs" "$(nproc)"
awk -v f="$f" -v l="$l" -v fc="$fc" -v lc="$lc" -v n="$frames" 'BEGIN {
  printf "  ffmpeg -i clip -f null -   wall %.3f s (%.1f frames/s), cpu %.3f s\n", f, n / f, fc
  printf "  lumaqc clip                wall %.3f s (%.1f frames/s), cpu %.3f s\n", l, n / l, lc
  printf "  ratio of wall times ffmpeg / lumaqc: %.2f\n", f / l
}' 
