#!/usr/bin/env bash
# Speed of lumaqc on compressed files against the ffmpeg program decoding the same file alone
# (`ffmpeg -i clip -f null -`), measured in turns in one run; prints the median wall time of each and
# their ratio (above 1: lumaqc analyses faster than ffmpeg decodes alone).
#
# Six clips: 1080p H.264 at a usual bit rate (about 6 Mbit/s) and full of grain (about 80 Mbit/s),
# where decoding costs several times more per frame; then 720p and SD (720x576) at usual bit rates,
# each in H.264 and in MPEG-2. Name the clips to measure only some of them in CLIPS (say
# CLIPS="usual grain"). For each it also estimates the wall time of a run that
# spreads decoding and analysis perfectly over this machine's cores: the CPU time of decoding (on one
# thread or frame-threaded, whichever is less) plus that of lumaqc analysing the same frames alone
# (raw YUV through a pipe, on one thread; reading the pipe included), divided by the cores. With
# BASELINE naming another lumaqc binary, that one is timed in the same turns and its ratio printed
# beside, for a before-and-after comparison.
#   [CLIPS="..."] [BASELINE=lumaqc] bench/decode_speed.sh [LUMAQC] [RUNS] [FRAMES]
set -euo pipefail

lumaqc="$(realpath "${1:-build/lumaqc}")"
baseline="${BASELINE:+$(realpath "$BASELINE")}"
command -v ffmpeg > /dev/null || { echo "the ffmpeg program is needed (scripts/deps.sh test)" >&2; exit 1; }
runs="${2:-5}"
frames="${3:-150}"
cores="$(nproc)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# Each clip: name, frame size, grain strength, file and encoder options. A moving pattern with a
# little grain at a usual bit rate, and the same with heavy grain, so the decoder works about as hard
# as on camera footage of each kind; MPEG-2 at the bit rates broadcast uses for each size.
declare -A SIZE=([usual]=1920x1080 [grain]=1920x1080 [h264_720p]=1280x720 [h264_sd]=720x576
                 [mpeg2_720p]=1280x720 [mpeg2_sd]=720x576)
declare -A NOISE=([usual]=3 [grain]=10 [h264_720p]=3 [h264_sd]=3 [mpeg2_720p]=3 [mpeg2_sd]=3)
declare -A FILE=([usual]=usual.mp4 [grain]=grain.mp4 [h264_720p]=h264_720p.mp4 [h264_sd]=h264_sd.mp4
                 [mpeg2_720p]=mpeg2_720p.ts [mpeg2_sd]=mpeg2_sd.ts)
declare -A CODEC=([usual]="libx264 -preset medium -crf 23" [grain]="libx264 -preset veryfast -crf 20"
                  [h264_720p]="libx264 -preset medium -crf 23" [h264_sd]="libx264 -preset medium -crf 23"
                  [mpeg2_720p]="mpeg2video -b:v 10M -maxrate 15M -bufsize 9M -g 12 -bf 2"
                  [mpeg2_sd]="mpeg2video -b:v 5M -maxrate 8M -bufsize 2M -g 12 -bf 2")
clips="${CLIPS:-usual grain h264_720p h264_sd mpeg2_720p mpeg2_sd}"
for clip in $clips; do
  [[ -n "${SIZE[$clip]:-}" ]] || { echo "unknown clip $clip" >&2; exit 1; }
  # shellcheck disable=SC2086  # the encoder options are words
  ffmpeg -hide_banner -loglevel error -nostdin -f lavfi \
    -i "testsrc2=size=${SIZE[$clip]}:rate=25,noise=alls=${NOISE[$clip]}:allf=t" -frames:v "$frames" \
    -c:v ${CODEC[$clip]} -pix_fmt yuv420p "${FILE[$clip]}"
done

# Wall and CPU (user + system) seconds of one command: "WALL CPU".
TIMEFORMAT='%R %U %S'
seconds() {
  local t
  t=$( { time "$@" > /dev/null 2>&1; } 2>&1 )
  awk -v t="$t" 'BEGIN { split(t, v, " "); print v[1], v[2] + v[3] }'
}

# CPU seconds of lumaqc alone, on one thread, analysing the frames of clip $1 (of size $2 by $3)
# decoded by ffmpeg.
analysisSeconds() {
  local t
  t=$( { ffmpeg -hide_banner -loglevel error -nostdin -i "$1" -f rawvideo -pix_fmt yuv420p - |
    { time "$lumaqc" --threads 1 --no-log -q - "$2" "$3" > /dev/null 2>&1; } 2>&1; } )
  awk -v t="$t" 'BEGIN { split(t, v, " "); print v[2] + v[3] }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for clip in $clips; do
  file="${FILE[$clip]}"
  width="${SIZE[$clip]%x*}"
  height="${SIZE[$clip]#*x}"
  : > ffmpeg.times
  : > lumaqc.times
  : > single.times
  : > analysis.times
  : > baseline.times
  for ((i = 0; i < runs; i++)); do
    seconds ffmpeg -hide_banner -nostdin -i "$file" -f null - >> ffmpeg.times
    seconds "$lumaqc" "$file" >> lumaqc.times
    if [[ -n "$baseline" ]]; then
      seconds "$baseline" "$file" >> baseline.times
    fi
  done
  for ((i = 0; i < 3; i++)); do
    seconds ffmpeg -hide_banner -nostdin -threads 1 -i "$file" -f null - >> single.times
    analysisSeconds "$file" "$width" "$height" >> analysis.times
  done
  f=$(cut -d' ' -f1 ffmpeg.times | median)
  l=$(cut -d' ' -f1 lumaqc.times | median)
  fc=$(cut -d' ' -f2 ffmpeg.times | median)
  lc=$(cut -d' ' -f2 lumaqc.times | median)
  sc=$(cut -d' ' -f2 single.times | median)
  ac=$(median < analysis.times)
  b=0
  bc=0
  if [[ -n "$baseline" ]]; then
    b=$(cut -d' ' -f1 baseline.times | median)
    bc=$(cut -d' ' -f2 baseline.times | median)
  fi
  mbits=$(awk -v b="$(stat -c %s "$file")" -v n="$frames" 'BEGIN { printf "%.1f", b * 8 / (n / 25) / 1e6 }')
  codec=$([[ "${CODEC[$clip]}" == libx264* ]] && echo H.264 || echo MPEG-2)
  printf '%s: %d frames of %s %s at %s Mbit/s, %d runs each, %d cores, medians\n' \
    "$clip" "$frames" "${SIZE[$clip]}" "$codec" "$mbits" "$runs" "$cores"
  awk -v f="$f" -v l="$l" -v b="$b" -v bc="$bc" -v fc="$fc" -v lc="$lc" -v sc="$sc" -v ac="$ac" -v n="$frames" -v k="$cores" 'BEGIN {
    printf "  ffmpeg -i clip -f null -   wall %.3f s (%.1f frames/s), cpu %.3f s\n", f, n / f, fc
    printf "  lumaqc clip                wall %.3f s (%.1f frames/s), cpu %.3f s\n", l, n / l, lc
    printf "  ratio of wall times ffmpeg / lumaqc: %.2f\n", f / l
    if (b > 0) printf "  baseline lumaqc            wall %.3f s (%.1f frames/s), cpu %.3f s, ratio %.2f\n", b, n / b, bc, f / b
    dc = sc < fc ? sc : fc
    ideal = (dc + ac) / k
    printf "  decoding on one thread: cpu %.3f s; lumaqc analysing the raw frames alone: cpu %.3f s (%.2f ms/frame)\n", sc, ac, 1000 * ac / n
    printf "  decoding and analysis spread perfectly over %d cores: wall %.3f s, a ratio of %.2f\n", k, ideal, f / ideal
  }'
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
