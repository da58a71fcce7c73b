#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds the examples against that copy (through
# pkg-config, statically, and through the CMake package) and runs them, and imports the Python
# module from there.
#   install_test.sh BUILD_DIR SOURCE_DIR CLIPGEN PYTHON_DIR(relative to the prefix, or "")
set -euo pipefail
build="$1"
source="$2"
clipgen="$3"
pydir="$4"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/lumaqc/lumaqc.h lib/liblumaqc.so.1 lib/liblumaqc.a lib/pkgconfig/lumaqc.pc \
         lib/cmake/lumaqc/lumaqcConfig.cmake lib/lumaqc/lumaqc-ffmpeg.so bin/lumaqc; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
[ "$(readlink "$prefix/lib/liblumaqc.so")" = liblumaqc.so.1 ] || fail "liblumaqc.so does not point at the soname"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
libdir="$(pkg-config --variable=libdir lumaqc)"
[ "$(cd "$libdir" && pwd)" = "$(cd "$prefix/lib" && pwd)" ] || fail "lumaqc.pc points at $libdir"
for example in analyse_file push_frames; do
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Werror "$source/examples/$example.c" $(pkg-config --cflags --libs lumaqc) \
     -Wl,-rpath,"$libdir" -o "$tmp/$example"
done

"$clipgen" "$tmp/clip.yuv" 176 144 12 >/dev/null
"$tmp/analyse_file" "$tmp/clip.yuv" 176 144 > "$tmp/raw.txt"
grep -q '^12 frames, lumaqc ' "$tmp/raw.txt" || fail "analyse_file on a raw clip: $(tail -1 "$tmp/raw.txt")"
[ "$(grep -c ' blur ' "$tmp/raw.txt")" = 12 ] || fail "analyse_file printed no row per frame"

# A compressed clip: the installed library finds the decoder module in its lumaqc/ folder.
if command -v ffmpeg >/dev/null; then
  ffmpeg -hide_banner -loglevel error -nostdin -y -f rawvideo -pix_fmt yuv420p -s 176x144 -r 25 \
         -i "$tmp/clip.yuv" -c:v mpeg4 -q:v 2 "$tmp/clip.mp4"
  "$tmp/analyse_file" "$tmp/clip.mp4" > "$tmp/mp4.txt" || fail "analyse_file on an MP4: $(cat "$tmp/mp4.txt")"
  grep -q '^12 frames' "$tmp/mp4.txt" || fail "analyse_file on an MP4: $(tail -1 "$tmp/mp4.txt")"
fi

"$tmp/push_frames" > "$tmp/push.txt"
[ "$(grep -c 'temporal' "$tmp/push.txt")" = 40 ] || fail "push_frames did not print 40 rows"
grep -q '^event blackout closed: frames 30 to 39$' "$tmp/push.txt" || fail "push_frames found no blackout at 30-39"
grep -q '^event freeze opened: frames 20 to 22$' "$tmp/push.txt" || fail "push_frames did not open the freeze once two frames repeat (at 22)"
grep -q '^event freeze closed: frames 20 to 29$' "$tmp/push.txt" || fail "push_frames found no freeze at 20-29"

# The static library, with what it needs from pkg-config --static.
# shellcheck disable=SC2046
cc -std=c99 "$source/examples/analyse_file.c" -I"$prefix/include" "$prefix/lib/liblumaqc.a" \
   $(pkg-config --static --libs-only-l lumaqc | sed 's/-llumaqc//') -o "$tmp/analyse_static"
"$tmp/analyse_static" "$tmp/clip.yuv" 176 144 | cmp - "$tmp/raw.txt" || fail "the static build prints other rows"

# The CMake package.
cmake -S "$source/examples" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tmp/cmake-build" >/dev/null
"$tmp/cmake-build/push_frames" | cmp - "$tmp/push.txt" || fail "push_frames built through find_package differs"

if [ -n "$pydir" ]; then
  PYTHONPATH="$prefix/$pydir" /usr/bin/python3 - "$tmp/clip.yuv" "$prefix" <<'PY' || fail "the installed Python module"
import sys, lumaqc
assert lumaqc.__file__.startswith(sys.argv[2]), lumaqc.__file__
r = lumaqc.analyse(sys.argv[1], 176, 144)
assert len(r.rows) == 12 and r.summary["frames"] == 12, r
PY
fi
echo "install test passed"
