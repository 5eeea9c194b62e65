#!/usr/bin/env bash
# Cross-builds dulo for 64-bit Windows with mingw-w64 into build/windows,
# checks that the programs that ship carry no debug sections, and runs the
# Windows test program (also as an ordinary user, whom read-only files stop),
# the codec, GF(256), engine and command tests and `dulo.exe selftest` (its
# temporary folder named by TEMP: a long path with names outside ASCII) under
# Wine in a fresh, temporary Wine prefix, then a round trip through dulo.exe
# on such a path, a name outside ASCII and an interrupt key in a terminal,
# and dulo-gui.exe (against a wxWidgets for Windows built once per machine
# into a cache) on a virtual display.
# Installs the cross compiler and Wine (as root) when they are missing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"
root=$DULO_ROOT
# GoogleTest is cross-built from the sources of Debian's googletest package.
ensure_packages "${BUILD_PACKAGES[@]}" googletest g++-mingw-w64-x86-64-posix libz-mingw-w64-dev \
  wine wine64 tmux

build="$root/build/windows"
# wxWidgets for Windows for dulo-gui.exe: built once per machine into a cache.
echo "== windows: wxMSW"
wxmsw=$("$root/scripts/build_wxmsw.sh")
echo "== windows: build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DDULO_WXMSW_PREFIX="$wxmsw"
cmake --build "$build" -j "$DULO_JOBS"

status=0
# What ships is stripped: the static runtime's debug sections and symbols
# would add hundreds of KB that no user can make use of.
echo "== windows: no debug sections in the programs that ship"
for program in "$build/console/dulo.exe" "$build/gui/dulo-gui.exe"; do
  [ -f "$program" ] || continue
  if x86_64-w64-mingw32-objdump -h "$program" | grep -q ' \.debug'; then
    echo "== windows: $(basename "$program") carries debug sections FAILED"
    status=1
  fi
done

WINEPREFIX="$(mktemp -d)"
export WINEPREFIX WINEDEBUG=-all
# An ordinary user, whom the read-only attribute stops (Wine keeps it as Unix
# permissions, and root passes those), with a prefix and a server of its own.
plain_user=nobody
plain_home="$(mktemp -d)"
as_plain_user() {
  setpriv --reuid="$plain_user" --regid="$(id -g "$plain_user")" --clear-groups \
    env HOME="$plain_home" WINEPREFIX="$plain_home/prefix" WINEDEBUG=-all "$@"
}
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ "$(id -u)" -ne 0 ] || as_plain_user wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX" "$plain_home"
}
trap cleanup EXIT
echo "== windows: wineboot"
# One wine server for the whole lane, started before anything else: left to
# itself it exits a few seconds after its last program, and a program started
# while it is going away fails with "recvmsg: Connection reset by peer" (seen
# between two test programs).
wineserver -p
wineboot -i >/dev/null 2>&1

for program in windows_tests galois_tests codec_tests engine_tests commands_tests; do
  echo "== windows: $program"
  # A bound, not a handshake: a program that stops making progress under Wine
  # fails the lane instead of holding it for ever.
  timeout 900 wine "$build/tests/$program.exe" --gtest_brief=1 || { echo "== windows: $program FAILED"; status=1; }
done
# A copy of the program where that user may read it (a clone may well live
# where it may not); the one test that starts dulo.exe from the build folder
# is left to the run above.
# Run by an ordinary user, the lane has done that already.
if [ "$(id -u)" -eq 0 ]; then
  echo "== windows: windows_tests as an ordinary user"
  mkdir -p "$plain_home/prefix"
  cp "$build/tests/windows_tests.exe" "$plain_home/"
  chown -R "$plain_user" "$plain_home"
  as_plain_user sh -c 'wineserver -p && wineboot -i >/dev/null 2>&1' &&
    as_plain_user timeout 900 wine "$plain_home/windows_tests.exe" --gtest_brief=1 \
      --gtest_filter='-ConsoleStartup.*' ||
    { echo "== windows: windows_tests as an ordinary user FAILED"; status=1; }
fi

# A folder past the classic 260 characters whose last name is outside ASCII
# (and outside every ANSI code page), made under $1; prints its path.
deep_folder() {
  local dir="$1/$(printf 'd%.0s' {1..80})/$(printf 'e%.0s' {1..80})"
  dir+="/$(printf 'f%.0s' {1..80})/Gr\u00fc\u00dfe-\u65e5\u672c"
  dir=$(printf "$dir")
  mkdir -p "$dir"
  printf '%s' "$dir"
}
# A path as the Windows programs see it: on Wine's drive Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# TEMP names where the temporary files go. Wine sets TEMP itself, so the
# command interpreter sets it (and clears TMPDIR, which would come first),
# started in the program's folder, which its command line then need not name.
echo "== windows: dulo.exe selftest in a long folder named outside ASCII"
temp=$(deep_folder "$WINEPREFIX/selftest")
selftest=0
(cd "$build/console" &&
  wine cmd /c "set TEMP=$(windows_path "$temp")&& set TMPDIR=&& dulo.exe selftest") |
  tee "$WINEPREFIX/selftest.txt" || selftest=$?
grep -qF "temp files in $(windows_path "$temp")" "$WINEPREFIX/selftest.txt" || selftest=1
[ $selftest -eq 0 ] || { echo "== windows: selftest FAILED"; status=1; }

# A create, damage, verify, repair round trip through dulo.exe on a path past
# the classic 260 characters with names outside ASCII, given as Wine's Z:
# drive so that the program meets it through the wide command line.
round_trip() {
  local dir
  dir=$(deep_folder "$WINEPREFIX/round-trip")
  local file="$dir/d\u00e4t\u00e4.bin"
  file=$(printf "$file")
  head -c 3000000 /dev/urandom >"$file"
  cp "$file" "$file.pristine"
  local name
  name=$(windows_path "$file")
  local dulo="$build/console/dulo.exe"
  wine "$dulo" create "$name" >/dev/null || { echo "create failed"; return 1; }
  printf 'damage' | dd of="$file" bs=1 seek=100000 conv=notrunc 2>/dev/null
  local code=0
  wine "$dulo" verify "$name" >/dev/null || code=$?
  [ $code -eq 6 ] || { echo "verify of the damaged file gave exit code $code, not 6"; return 1; }
  wine "$dulo" repair "$name" >/dev/null || { echo "repair failed"; return 1; }
  cmp -s "$file" "$file.pristine" || { echo "the repaired file differs"; return 1; }
  wine "$dulo" verify "$name" >/dev/null || { echo "verify after the repair failed"; return 1; }
}
echo "== windows: round trip on a long non-ASCII path"
round_trip || { echo "== windows: round trip FAILED"; status=1; }

echo "== windows: dulo.exe under a terminal"
timeout 900 "$root/scripts/windows_terminal.sh" "$build/console/dulo.exe" ||
  { echo "== windows: terminal FAILED"; status=1; }

if [ -f "$build/gui/dulo-gui.exe" ]; then
  "$root/scripts/windows_gui.sh" "$build" || { echo "== windows: GUI FAILED"; status=1; }
fi

if [ $status -eq 0 ]; then echo "Windows tests passed."; else echo "Some Windows tests FAILED."; fi
exit $status
