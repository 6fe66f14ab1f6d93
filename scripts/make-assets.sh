#!/usr/bin/env bash
# Draws the header logo (assets/logo.png: the "quarn" wordmark, 277x72 with
# transparency) and the program icon (assets/quarn.ico: the wordmark's "q" on a
# dark rounded square, 16 to 256 pixels) from Inter Bold with ImageMagick.
# Run again after changing the design; the outputs are committed.
set -euo pipefail
cd "$(dirname "$0")/.."

convert=${CONVERT:-/usr/bin/convert}
[ -x "$convert" ] || convert=$(command -v convert)
font=/usr/share/fonts/opentype/inter/Inter-Bold.otf
[ -f "$font" ] || { echo "make-assets: $font is missing (fonts-inter)" >&2; exit 1; }

accent='rgb(192,132,252)'
accent_end='rgb(232,121,249)'
tile='rgb(27,22,38)'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# No time stamps or other metadata, so that running this again changes nothing.
png_out=(-strip -define png:exclude-chunks=date,time -define png:color-type=6 -define png:bit-depth=8)

# The word drawn large, cut to its ink, then scaled into the logo's box.
"$convert" -size 1600x400 xc:black -font "$font" -pointsize 300 -fill white \
  -gravity center -annotate +0+0 quarn -trim +repage "$work/word.png"
"$convert" "$work/word.png" -resize 261x60 -background black -gravity center -extent 277x72 \
  -colorspace gray "$work/word-mask.png"
"$convert" -size 72x277 "gradient:$accent-$accent_end" -rotate -90 \
  "$work/word-mask.png" -alpha off -compose CopyOpacity -composite \
  "${png_out[@]}" assets/logo.png

# The icon: the "q" on a rounded tile, drawn at 1024 pixels and scaled down.
"$convert" -size 1200x1200 xc:black -font "$font" -pointsize 1000 -fill white \
  -gravity center -annotate +0+0 q -trim +repage -resize 560x620 \
  -background black -gravity center -extent 1024x1024 -colorspace gray "$work/q-mask.png"
"$convert" -size 1024x1024 xc: -sparse-color Barycentric "0,0 $accent 1023,1023 $accent_end" \
  "$work/q-mask.png" -alpha off -compose CopyOpacity -composite "$work/q.png"
"$convert" -size 1024x1024 xc:none -fill "$tile" -draw "roundrectangle 32,32 991,991 200,200" \
  "$work/q.png" -compose Over -composite "$work/icon-1024.png"

sizes=(256 64 48 32 24 16)
frames=()
for size in "${sizes[@]}"; do
  "$convert" "$work/icon-1024.png" -filter Lanczos -resize "${size}x${size}" \
    "${png_out[@]}" "$work/icon-$size.png"
  frames+=("$work/icon-$size.png")
done
"$convert" "${frames[@]}" -strip assets/quarn.ico

echo "assets/logo.png $(stat -c %s assets/logo.png) bytes, assets/quarn.ico $(stat -c %s assets/quarn.ico) bytes"
