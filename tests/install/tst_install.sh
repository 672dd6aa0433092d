#!/usr/bin/env bash
# Installs a build into a temporary prefix, as a user does with cmake --install,
# and checks the tree from there: every shared library of the installed program
# and of libapp.so resolves, inside the prefix, through RUNPATHs relative to the
# files (never the build folder); the installed program starts and keeps
# running on the offscreen platform; the desktop entry and its icon are where a
# Linux desktop looks for them.
# Usage: tst_install.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1
build=$(realpath "$2")

prefix=$(mktemp -d /tmp/brightfern-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

program=$prefix/bin/brightfern
[ -x "$program" ] || { echo "FAIL: no program at $program" >&2; exit 1; }
app=$(find "$prefix" -name libapp.so -type f | head -n 1)
[ -n "$app" ] || { echo "FAIL: no libapp.so under $prefix" >&2; exit 1; }

# The program, libapp.so and every library installed with them.
mapfile -t files < <({ echo "$program"; find "$prefix" -name '*.so*' -type f; } | sort -u)
for file in "${files[@]}"; do
  name=${file#"$prefix"/}
  resolved=$(env -u LD_LIBRARY_PATH ldd "$file" 2>&1) || fail "$name: ldd failed: $resolved"
  if grep -q 'not found' <<<"$resolved"; then
    fail "$name: $(grep 'not found' <<<"$resolved" | tr -s ' \t' ' ' | paste -sd ';')"
  fi
  # Our own libraries come from the prefix, not from the build folder.
  while read -r lib _ path _; do
    case $path in
      not) ;;  # reported above
      "$prefix"/*) ;;
      *) fail "$name: $lib resolves to ${path:-nothing}, outside the prefix" ;;
    esac
  done < <(grep -E '^\s*lib(bf_[a-z_]+|app)\.so' <<<"$resolved")
  runpath=$(readelf -d "$file" | grep -E 'RUNPATH|RPATH' || true)
  case $runpath in
    *"$build"*) fail "$name: its RUNPATH names the build folder: $runpath" ;;
  esac
  if grep -q -E '^\s*lib(bf_[a-z_]+|app)\.so' <<<"$resolved" && [[ $runpath != *'$ORIGIN'* ]]; then
    fail "$name: no RUNPATH relative to the file: ${runpath:-none}"
  fi
done

# The Secret Service modules, loaded at the first secret call from beside the
# libraries that use them.
for pair in libbf_security.so:libbf_secret_service.so libbf_plugin_preferences.so:libbf_preferences_secrets.so; do
  user=$(find "$prefix" -name "${pair%%:*}" -type f | head -n 1)
  [ -n "$user" ] || { fail "no ${pair%%:*} under $prefix"; continue; }
  [ -f "$(dirname "$user")/${pair##*:}" ] || fail "${pair##*:} is not installed beside ${pair%%:*}"
done

# The installed program starts, loads libapp.so and keeps running until stopped.
log=$prefix/run.log
status=0
env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen timeout 4 "$program" >"$log" 2>&1 || status=$?
if [ "$status" -ne 124 ]; then
  fail "the installed program ended with status $status before it was stopped: $(cat "$log")"
fi
if grep -q -E 'error while loading|cannot load' "$log"; then
  fail "the installed program could not load a library: $(cat "$log")"
fi

# The desktop entry names the installed program and an icon that exists.
entry=$prefix/share/applications/brightfern.desktop
icon=$prefix/share/icons/hicolor/256x256/apps/brightfern.png
if [ ! -f "$entry" ]; then
  fail "no desktop entry at share/applications/brightfern.desktop"
else
  desktop-file-validate "$entry" || fail "the desktop entry is not valid"
  grep -qx 'Exec=brightfern' "$entry" || fail "the desktop entry does not start brightfern"
  grep -qx 'Icon=brightfern' "$entry" || fail "the desktop entry does not name the icon brightfern"
fi
if [ ! -f "$icon" ]; then
  fail "no icon at share/icons/hicolor/256x256/apps/brightfern.png"
elif ! file "$icon" | grep -q 'PNG image data, 256 x 256'; then
  fail "the icon is not a 256 by 256 PNG: $(file -b "$icon")"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "install tree in a temporary prefix: ${#files[@]} files resolve, the program starts, desktop entry and icon in place"
