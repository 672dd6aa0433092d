#!/usr/bin/env bash
# Turns the 4:3 flags of the flag-icons package (fetched by scripts/bootstrap)
# into a Qt resource file: bundle_flags.sh <flag-icons package folder> <work folder> <qrc out>
#
# Qt's SVG renderer ignores clip paths and markers, so every flag is first
# flattened with rsvg-convert (the stars of "us" are markers). A flag that still
# needs clipping, masks or filters after that is rendered to a 640x480 PNG.
set -euo pipefail

package=$1
work=$2
qrc=$3

command -v rsvg-convert >/dev/null || { echo "bundle_flags: rsvg-convert is missing (run scripts/bootstrap)" >&2; exit 1; }

flags="$package/flags/4x3"
[ -d "$flags" ] || { echo "bundle_flags: $flags is missing: run scripts/bootstrap, which fetches it" >&2; exit 1; }

mkdir -p "$work"
out="$work/flags"
rm -rf "$out"
mkdir -p "$out"
cp "$package/LICENSE" "$out/LICENSE"

entries=()
for file in "$flags"/*.svg; do
  code=$(basename "$file" .svg)
  # Two-letter country codes only; "xx" is the package's placeholder, not a country.
  [[ $code =~ ^[a-z][a-z]$ ]] || continue
  [ "$code" = xx ] && continue
  rsvg-convert -f svg -o "$out/$code.svg" "$file"
  if grep -q -E 'clip-path|<mask|<filter|<pattern|<image' "$out/$code.svg"; then
    rm "$out/$code.svg"
    rsvg-convert -f png -w 640 -h 480 -o "$out/$code.png" "$file"
    entries+=("$code.png")
  else
    entries+=("$code.svg")
  fi
done

tmp="$qrc.tmp"
{
  echo '<!DOCTYPE RCC><RCC version="1.0">'
  echo '<qresource prefix="/flags">'
  echo "  <file alias=\"LICENSE\">$out/LICENSE</file>"
  for entry in "${entries[@]}"; do
    echo "  <file alias=\"$entry\">$out/$entry</file>"
  done
  echo '</qresource>'
  echo '</RCC>'
} >"$tmp"
mv "$tmp" "$qrc"
echo "bundle_flags: ${#entries[@]} flags"
