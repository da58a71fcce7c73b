#!/usr/bin/env bash
# Installs the Debian packages a target needs when they are missing: with apt-get when run as root,
# otherwise it prints the exact apt-get line to run and fails.
#   scripts/deps.sh demo   what `make demo` needs: the compiler, CMake, FFmpeg's libraries and cpp-httplib
#   scripts/deps.sh test   everything the whole suite uses: also GoogleTest, Google Benchmark, a JSON
#                          parser, the ffmpeg program, Chromium, Prometheus (and promtool), GNU parallel,
#                          Slurm and MUNGE, python3, groff (the man pages are rendered), clang with
#                          libFuzzer for the fuzz targets,
#                          and Python's headers, pybind11, numpy, pytest and pandas for the Python module
#   scripts/deps.sh fuzz   what `make fuzz` needs: the demo's packages, clang and libFuzzer
#   scripts/deps.sh calibrate   what `make calibrate` needs: the demo's packages, python3 and the
#                          photographs of plasma-workspace-wallpapers
#   scripts/deps.sh screenshot  what `make screenshot` needs: the demo's packages and Chromium
set -euo pipefail

target="${1:-test}"

# package:file-that-shows-it-is-installed
build=(
  cmake:/usr/bin/cmake
  g++:/usr/bin/g++
  make:/usr/bin/make
  pkg-config:/usr/bin/pkg-config
  libavformat-dev:/usr/include/x86_64-linux-gnu/libavformat/avformat.h
  libavcodec-dev:/usr/include/x86_64-linux-gnu/libavcodec/avcodec.h
  libswscale-dev:/usr/include/x86_64-linux-gnu/libswscale/swscale.h
  libavutil-dev:/usr/include/x86_64-linux-gnu/libavutil/avutil.h
  ffmpeg:/usr/bin/ffmpeg
  libcpp-httplib-dev:/usr/include/httplib.h
)
tests=(
  libgtest-dev:/usr/include/gtest/gtest.h
  libbenchmark-dev:/usr/include/benchmark/benchmark.h
  nlohmann-json3-dev:/usr/include/nlohmann/json.hpp
  chromium:/usr/bin/chromium
  prometheus:/usr/bin/promtool
  parallel:/usr/bin/parallel
  slurm-wlm:/usr/sbin/slurmctld
  munge:/usr/sbin/munged
  python3:/usr/bin/python3
  groff-base:/usr/bin/groff
  python3-dev:/usr/bin/python3-config
  python3-pybind11:/usr/include/pybind11/pybind11.h
  python3-numpy:/usr/lib/python3/dist-packages/numpy/__init__.py
  python3-pytest:/usr/lib/python3/dist-packages/pytest/__init__.py
  python3-pandas:/usr/lib/python3/dist-packages/pandas/__init__.py
)

fuzzing=(
  clang-14:/usr/bin/clang++-14
  libclang-rt-14-dev:/usr/lib/llvm-14/lib/clang/14.0.6/include/fuzzer/FuzzedDataProvider.h
)

calibration=(
  python3:/usr/bin/python3
  python3-numpy:/usr/lib/python3/dist-packages/numpy/__init__.py
  plasma-workspace-wallpapers:/usr/share/wallpapers/Path/contents/images/1920x1080.jpg
)

case "$target" in
  demo) wanted=("${build[@]}") ;;
  test) wanted=("${build[@]}" "${tests[@]}" "${fuzzing[@]}") ;;
  fuzz) wanted=("${build[@]}" "${fuzzing[@]}") ;;
  calibrate) wanted=("${build[@]}" "${calibration[@]}") ;;
  screenshot) wanted=("${build[@]}" chromium:/usr/bin/chromium) ;;
  *) echo "usage: $0 demo|test|fuzz|calibrate|screenshot" >&2; exit 2 ;;
esac

missing=()
for entry in "${wanted[@]}"; do
  pkg="${entry%%:*}"
  file="${entry#*:}"
  [ -e "$file" ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q "${missing[@]}"
