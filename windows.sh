#!/usr/bin/env bash
# Cross-builds dulo for 64-bit Windows with mingw-w64 into build/windows and
# runs the Windows test program, the codec and GF(256) tests and
# `dulo.exe selftest` under Wine in a fresh, temporary Wine prefix.
# Installs the cross compiler and Wine (as root) when they are missing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"
root=$DULO_ROOT
# GoogleTest is cross-built from the sources of Debian's googletest package.
ensure_packages "${BUILD_PACKAGES[@]}" googletest g++-mingw-w64-x86-64-posix wine wine64

build="$root/build/windows"
echo "== windows: build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
cmake --build "$build" -j "$DULO_JOBS"

WINEPREFIX="$(mktemp -d)"
export WINEPREFIX WINEDEBUG=-all
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
echo "== windows: wineboot"
wineboot -i >/dev/null 2>&1

status=0
for program in windows_tests galois_tests codec_tests; do
  echo "== windows: $program"
  wine "$build/tests/$program.exe" --gtest_brief=1 || { echo "== windows: $program FAILED"; status=1; }
done
echo "== windows: dulo.exe selftest"
wine "$build/console/dulo.exe" selftest || { echo "== windows: selftest FAILED"; status=1; }

if [ $status -eq 0 ]; then echo "Windows tests passed."; else echo "Some Windows tests FAILED."; fi
exit $status
