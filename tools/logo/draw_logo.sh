#!/usr/bin/env bash
# Draws the sign-in logo: a fern frond in white on a shield in the brand blue
# (0xFF009FE3), 256x256 on a transparent background.
#   tools/logo/draw_logo.sh [out.png]   (default: application/assets/images/icons/dirizuve_256.png)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../../application/assets/images/icons/dirizuve_256.png}
command -v rsvg-convert >/dev/null || { echo "draw_logo: rsvg-convert is missing (librsvg2-bin)" >&2; exit 1; }

svg=$(mktemp --suffix=.svg)
trap 'rm -f "$svg"' EXIT

# Leaflets along a curved stem, alternating sides, shrinking towards the tip.
leaflets=$(awk 'BEGIN {
  pi = atan2(0, -1); n = 19
  x0 = 122; y0 = 206; x1 = 112; y1 = 128; x2 = 138; y2 = 58   # the stem: a quadratic curve
  for (i = 0; i < n; i++) {
    t = 0.10 + 0.86 * i / n
    x = (1-t)*(1-t)*x0 + 2*(1-t)*t*x1 + t*t*x2
    y = (1-t)*(1-t)*y0 + 2*(1-t)*t*y1 + t*t*y2
    dx = 2*(1-t)*(x1-x0) + 2*t*(x2-x1); dy = 2*(1-t)*(y1-y0) + 2*t*(y2-y1)
    stem = atan2(dy, dx) * 180 / pi
    side = (i % 2 == 0) ? -1 : 1
    len = 7 + 58 * (1 - t) ^ 1.1
    w = len * 0.27
    angle = stem + side * 66
    printf "<path transform=\"translate(%.1f %.1f) rotate(%.1f)\" d=\"M0 0 Q%.1f %.1f %.1f 0 Q%.1f %.1f 0 0Z\"/>\n", \
      x, y, angle, len/2, -w, len, len/2, w
  }
}')

cat >"$svg" <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <path fill="#009FE3" d="M128 12 L220 44 V118 C220 182 180 222 128 244 C76 222 36 182 36 118 V44 Z"/>
  <g fill="#FFFFFF">
    ${leaflets}
  </g>
  <path fill="none" stroke="#FFFFFF" stroke-width="5" stroke-linecap="round" d="M122 214 Q112 128 140 54"/>
</svg>
SVG

mkdir -p "$(dirname "$out")"
rsvg-convert -w 256 -h 256 -f png -o "$out" "$svg"
echo "draw_logo: wrote $out"
