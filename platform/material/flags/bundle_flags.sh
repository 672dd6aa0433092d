#!/usr/bin/env bash
# Fetches the pinned flag-icons package and turns its 4:3 flags into a Qt
# resource file: bundle_flags.sh <folder with package.json> <work folder> <qrc out>
#
# Qt's SVG renderer ignores clip paths and markers, so every flag is first
# flattened with rsvg-convert (the stars of "us" are markers). A flag that still
# needs clipping, masks or filters after that is rendered to a 640x480 PNG.
set -euo pipefail

src=$1
work=$2
qrc=$3

for tool in npm rsvg-convert; do
  command -v "$tool" >/dev/null || { echo "bundle_flags: $tool is missing (run scripts/bootstrap)" >&2; exit 1; }
done

mkdir -p "$work/npm"
cp "$src/package.json" "$src/package-lock.json" "$work/npm/"
(cd "$work/npm" && npm ci --prefer-offline --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)

flags="$work/npm/node_modules/flag-icons/flags/4x3"
[ -d "$flags" ] || { echo "bundle_flags: $flags not found after npm ci" >&2; exit 1; }

out="$work/flags"
rm -rf "$out"
mkdir -p "$out"
cp "$work/npm/node_modules/flag-icons/LICENSE" "$out/LICENSE"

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
