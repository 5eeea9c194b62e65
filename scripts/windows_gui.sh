#!/usr/bin/env bash
# Checks the Windows desktop program of a cross-build (windows.sh runs it when
# dulo-gui.exe was built): the resources linked into both programs, then
# dulo-gui.exe under Wine on a virtual display (Xvfb) in a Wine prefix of its
# own. `--help` must end at once without a window; a normal start must show
# the main window (found by its title), drawn, with our icon and the flat
# splitter sash 5 pixels high at 100 % and 10 at 200 %, darker under the
# mouse, a window about twice as wide and high at 200 % as at 100 % (its
# size is in device-independent pixels; the system's own borders around it
# do not scale quite evenly), with the sash about twice as far down and the
# list's Size and Result columns about twice as wide, and the program must
# end with exit code 0 when its window is closed.
#
# Usage: scripts/windows_gui.sh BUILD_DIR
# A screenshot of each start is left in BUILD_DIR/gui-under-wine-*.png.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build=$(cd "${1:?usage: windows_gui.sh BUILD_DIR}" && pwd)
gui="$build/gui/dulo-gui.exe"
console="$build/console/dulo.exe"
screen_check="$DULO_ROOT/scripts/screen_check.py"
title='Corvane Error Correction 1.1.1'
ensure_packages wine wine64 binutils-mingw-w64-x86-64 xvfb xauth xdotool x11-utils imagemagick python3

work=$(mktemp -d)
WINEPREFIX="$work/prefix"
export WINEPREFIX WINEDEBUG=-all
xvfb=
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

status=0
fail() {
  echo "== windows gui: $*"
  status=1
}
timed() {
  local started=$SECONDS
  "$@"
  echo "   ($((SECONDS - started)) s)"
}

# What Wine does not look at: the resources as the files carry them.
check_resources() {
  local exe=$1 name=$2
  shift 2
  local rc
  rc=$(x86_64-w64-mingw32-windres -i "$exe" -O rc) || { fail "windres cannot read $exe"; return; }
  local wanted=("1 14 /\\* RT_GROUP_ICON \\*/" "Has 7 elements"
                '"\\000\\000\\000\\000", 1, 32,' '"\\100\\100\\000\\000", 1, 32,'
                '"\\060\\060\\000\\000", 1, 32,' '"\\050\\050\\000\\000", 1, 32,'
                '"\\040\\040\\000\\000", 1, 32,' '"\\030\\030\\000\\000", 1, 32,'
                '"\\020\\020\\000\\000", 1, 32,'
                "FILEVERSION 1, 1, 1, 0" "PRODUCTVERSION 1, 1, 1, 0" 'BLOCK "040904B0"'
                'VALUE "CompanyName", "Corvane Works"'
                'VALUE "FileDescription", "Corvane Error Correction - recovery data for any file"'
                'VALUE "FileVersion", "1.1.1"' 'VALUE "ProductVersion", "1.1.1"'
                'VALUE "ProductName", "Corvane Error Correction"'
                "VALUE \"InternalName\", \"$name\"" "VALUE \"OriginalFilename\", \"$name.exe\""
                'VALUE "Translation", 0x409, 1200' "1 24 /\\* RT_MANIFEST \\*/"
                'level=""asInvoker"" uiAccess=""false""' "$@")
  local line
  for line in "${wanted[@]}"; do
    grep -q -- "$line" <<<"$rc" || fail "$name.exe: no resource line matching: $line"
  done
}

echo "== windows gui: resources"
# Windows refuses to start a program whose manifest is not well-formed XML;
# Wine may only ignore it.
python3 -c 'import sys, xml.etree.ElementTree as xml; [xml.parse(f) for f in sys.argv[1:]]' \
  "$DULO_ROOT"/platform/windows/resources/*.manifest || fail "a manifest is not well-formed XML"
check_resources "$console" dulo '<longPathAware [^>]*>true</longPathAware>'
check_resources "$gui" dulo-gui 'name=""Microsoft.Windows.Common-Controls"" version=""6.0.0.0""' \
  '<dpiAware [^>]*>true</dpiAware>' '<dpiAwareness [^>]*>PerMonitorV2, system</dpiAwareness>'

echo "== windows gui: virtual display and Wine prefix"
mkfifo "$work/display"
# Room for the window at 200 % (2080 x 1400).
Xvfb -displayfd 5 -screen 0 2560x1600x24 -nolisten tcp 5>"$work/display" >/dev/null 2>&1 &
xvfb=$!
number=
read -r number <"$work/display" || true
[ -n "$number" ] || { echo "== windows gui: Xvfb did not start"; exit 1; }
export DISPLAY=":$number"
wineboot -i >/dev/null 2>&1
# Button face and shadow as the sash's own check has them, so that the band's
# colour is known: 204 at rest and 176 under the mouse.
set_colours() {
  wine reg add 'HKCU\Control Panel\Colors' /v ButtonFace /d '240 240 240' /f >/dev/null
  wine reg add 'HKCU\Control Panel\Colors' /v ButtonShadow /d '160 160 160' /f >/dev/null
}
set_colours
wineserver -w

echo "== windows gui: dulo-gui.exe --help"
help_check() {
  local code=0
  timeout 120 wine "$gui" --help >"$work/help.out" 2>"$work/help.err" || code=$?
  # A usage box would hold the program until the bound ends it (code 124).
  [ $code -eq 255 ] || fail "--help ended with exit code $code, not 255"
  grep -qF 'Usage: dulo-gui [/h] [--verbose] [file...]' "$work/help.err" \
    || fail "--help printed no usage text: $(cat "$work/help.out" "$work/help.err")"
}
timed help_check

# start_and_check NAME SASH_HEIGHT: starts the program with a file, waits for
# its window, checks the drawing and the sash, then closes it.
start_and_check() {
  local name=$1 sash=$2
  local data="$work/photo-archive.bin"
  head -c 100000 /dev/zero >"$data"
  wine "$gui" "Z:${data//\//\\}" >"$work/gui.out" 2>&1 &
  local program=$!
  local window
  # --sync waits until the window exists; the timeout only bounds a failure.
  if ! window=$(timeout 120 xdotool search --sync --name "^${title//./\\.}\$"); then
    fail "$name: no window titled '$title'"
    kill "$program" 2>/dev/null
    wait "$program" 2>/dev/null
    return
  fi
  # A drawn window has many colours, a blank screen one; the sash is drawn
  # with the window, so a shot with the band in it is the one to keep.
  local shot="$build/gui-under-wine-$name.png" attempt colours=0 band=""
  for attempt in $(seq 200); do
    import -window root "$shot"
    colours=$(convert "$shot" -format '%k' info:)
    band=$(python3 "$screen_check" band "$shot" 204,204,204)
    [ "$colours" -ge 16 ] && [ -n "$band" ] && break
  done
  [ "$colours" -ge 16 ] || fail "$name: the screen shows $colours colours, not a drawn window"
  # The window's outer size, for the comparison of the two starts.
  xdotool getwindowgeometry "$window" | sed -n 's/^ *Geometry: //p' >"$work/size-$name"
  # The sash's distance from the window's top, and the list's column dividers
  # (the header is drawn in a later paint than the sash), to compare too.
  local window_top
  window_top=$(xdotool getwindowgeometry "$window" | sed -n 's/^ *Position: [0-9]*,\([0-9]*\).*/\1/p')
  [ -n "$band" ] && echo $((${band%% *} - window_top)) >"$work/sash-$name"
  local dividers=""
  for attempt in $(seq 200); do
    dividers=$(python3 "$screen_check" dividers "$shot" 178,178,178 10 60)
    [ "$(wc -w <<<"$dividers")" -ge 3 ] && break
    import -window root "$shot"
  done
  echo "$dividers" >"$work/columns-$name"
  # The window loads its icon from the program's icon group.
  local icon
  icon=$(python3 "$screen_check" icon "$window" "$DULO_ROOT/platform/windows/resources/dulo.ico") \
    || fail "$name: $icon"
  local top height left right
  read -r top height left right <<<"$band"
  if [ -z "$band" ]; then
    fail "$name: no flat sash of colour 204,204,204 on the screen"
  elif [ "$height" != "$sash" ] || [ "$(wc -l <<<"$band")" -ne 1 ]; then
    fail "$name: sash bands (top, height, left, right): $band; wanted one $sash high"
  else
    # Under the mouse the band darkens.
    xdotool mousemove $(((left + right) / 2)) $((top + height / 2))
    local hot=""
    for attempt in $(seq 200); do
      import -window root "$work/hot.png"
      hot=$(python3 "$screen_check" band "$work/hot.png" 176,176,176)
      [ -n "$hot" ] && break
    done
    [ "$hot" = "$top $height $left $right" ] \
      || fail "$name: under the mouse the sash is '$hot', not 176,176,176 at '$band'"
    xdotool mousemove 0 0
  fi
  # Without /f taskkill sends the window WM_CLOSE, as its close box does.
  wine taskkill /im dulo-gui.exe >/dev/null 2>&1 || fail "$name: taskkill found no dulo-gui.exe"
  local code=0
  timeout 120 tail --pid="$program" -f /dev/null || { fail "$name: did not end after its window was closed"; kill "$program"; }
  wait "$program" || code=$?
  [ $code -eq 0 ] || fail "$name: ended with exit code $code after its window was closed"
}

echo "== windows gui: start at 100 %"
timed start_and_check 100 5
echo "== windows gui: start at 200 %"
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f >/dev/null
wineserver -w
timed start_and_check 200 10
size100=$(cat "$work/size-100" 2>/dev/null || true)
size200=$(cat "$work/size-200" 2>/dev/null || true)
# Without the scaling the window would be as many pixels at 200 % as at 100 %.
if [[ "$size100 $size200" =~ ^([0-9]+)x([0-9]+)\ ([0-9]+)x([0-9]+)$ ]] &&
   [ $((BASH_REMATCH[3] * 10)) -ge $((BASH_REMATCH[1] * 19)) ] &&
   [ $((BASH_REMATCH[4] * 10)) -ge $((BASH_REMATCH[2] * 19)) ]; then
  echo "== windows gui: the window is $size100 at 100 % and $size200 at 200 %"
else
  fail "the window is '$size100' at 100 % and '$size200' at 200 %, not about twice the size"
fi

# The sash's position and the widths of the columns are in device-independent
# pixels too: in plain pixels the sash would sit much higher at 200 %, and
# the Size column would cut its "97.7 KB".
read -r sash100 <"$work/sash-100" 2>/dev/null || sash100=
read -r sash200 <"$work/sash-200" 2>/dev/null || sash200=
if [ -n "$sash100" ] && [ -n "$sash200" ] && [ $((sash200 * 10)) -ge $((sash100 * 19)) ]; then
  echo "== windows gui: the sash is $sash100 pixels below the window's top at 100 % and $sash200 at 200 %"
else
  fail "the sash is '$sash100' pixels below the window's top at 100 % and '$sash200' at 200 %, not about twice as far"
fi
read -r -a columns100 <"$work/columns-100" 2>/dev/null || columns100=()
read -r -a columns200 <"$work/columns-200" 2>/dev/null || columns200=()
if [ ${#columns100[@]} -ge 3 ] && [ ${#columns200[@]} -ge 3 ]; then
  for column in 1 2; do
    wide100=$((columns100[column] - columns100[column - 1]))
    wide200=$((columns200[column] - columns200[column - 1]))
    label=$([ $column = 1 ] && echo Size || echo Result)
    if [ $((wide200 * 10)) -ge $((wide100 * 19)) ]; then
      echo "== windows gui: the $label column is $wide100 pixels wide at 100 % and $wide200 at 200 %"
    else
      fail "the $label column is $wide100 pixels wide at 100 % and $wide200 at 200 %, not about twice"
    fi
  done
else
  fail "no column dividers of the file list found: '${columns100[*]}' at 100 %, '${columns200[*]}' at 200 %"
fi

echo "== windows gui: $SECONDS s in all"
if [ $status -eq 0 ]; then echo "Windows GUI checks passed."; else echo "Some Windows GUI checks FAILED."; fi
exit $status
