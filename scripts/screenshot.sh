#!/usr/bin/env bash
# Takes a picture of an HTML page with headless Chromium: a fresh profile, no network services.
#   scripts/screenshot.sh PAGE.html OUT.png [WIDTH,HEIGHT]
set -euo pipefail

page="$(realpath "$1")"
out="$(realpath -m "$2")"
size="${3:-1040,1900}"
profile="$(mktemp -d)"
trap 'rm -rf "$profile"' EXIT

timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync --user-data-dir="$profile" \
  --hide-scrollbars --run-all-compositor-stages-before-draw --window-size="$size" --virtual-time-budget=5000 --screenshot="$out" "file://$page" \
  2>/dev/null
test -s "$out"
echo "Screenshot of $1 written to $2"
