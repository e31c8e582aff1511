#!/usr/bin/env bash
# Renders the artwork backgrounds from their SVG scenes (artwork/scenes/<id>.svg) into
# public/premium-backgrounds/<id>.webp (1920x1080, at most 350 KB) and
# public/premium-backgrounds/thumbnails/<id>.webp (480x270, at most 25 KB), with Debian's
# chromium and cwebp (package webp). The outputs are checked in; builds never run this.
#   tools/render-backgrounds.sh [id...]
set -euo pipefail
cd "$(dirname "$0")/.."
chromium="${VEXA_CHROMIUM:-/usr/bin/chromium}"
command -v cwebp >/dev/null || { echo "cwebp missing: apt-get install webp" >&2; exit 1; }
out=public/premium-backgrounds
mkdir -p "$out/thumbnails"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Encodes $1 into $2 at width x height, lowering the quality until the file is at most $5 bytes.
encode() {
  local png="$1" webp="$2" width="$3" height="$4" limit="$5" quality
  for quality in 86 80 74 68 62 56 50 44 38; do
    cwebp -quiet -q "$quality" -m 6 -resize "$width" "$height" "$png" -o "$webp"
    if [ "$(stat -c %s "$webp")" -le "$limit" ]; then return 0; fi
  done
  echo "$webp stays above $limit bytes" >&2
  return 1
}

ids=("$@")
if [ ${#ids[@]} -eq 0 ]; then
  for scene in artwork/scenes/*.svg; do ids+=("$(basename "$scene" .svg)"); done
fi
for id in "${ids[@]}"; do
  scene="artwork/scenes/$id.svg"
  [ -f "$scene" ] || { echo "no scene $scene" >&2; exit 1; }
  # A page holding only the scene, so the screenshot is the scene at its own size.
  printf '<!doctype html><html><body style="margin:0;overflow:hidden"><img src="%s" width="1920" height="1080" style="display:block"></body></html>' \
    "file://$PWD/$scene" >"$work/$id.html"
  "$chromium" --headless --no-sandbox --disable-gpu --hide-scrollbars --force-device-scale-factor=1 \
    --window-size=1920,1080 --screenshot="$work/$id.png" "file://$work/$id.html" >/dev/null 2>&1
  encode "$work/$id.png" "$out/$id.webp" 1920 1080 358400
  encode "$work/$id.png" "$out/thumbnails/$id.webp" 480 270 25600
  echo "$id: $(stat -c %s "$out/$id.webp") bytes, thumbnail $(stat -c %s "$out/thumbnails/$id.webp") bytes"
done
