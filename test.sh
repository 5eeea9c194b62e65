#!/usr/bin/env bash
# Installs what the build needs (as root), checks the layout of the changed
# lines and every include against the layer tables of the READMEs, then
# builds and runs every test twice: in the optimised build and
# under AddressSanitizer + UBSan, then the Windows build under Wine
# (windows.sh). `./test.sh --windows` runs the Windows lane alone.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"
if [ "${1:-}" = "--windows" ]; then
  exec "$DULO_ROOT/windows.sh"
fi
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" clang-format-14

status=0
# Each lane says how long it took, so that the whole run can be kept within
# its time.
lane_start() { lane_started=$SECONDS; }
lane_end() { echo "== $1: $(((SECONDS - lane_started) / 60))m $(((SECONDS - lane_started) % 60))s"; }

echo "== format"
"$DULO_ROOT/scripts/check_format.sh" || status=1
echo "== layers"
"$DULO_ROOT/scripts/check_layers.sh" || status=1
run_suite() {
  local name=$1 dir=$2
  shift 2
  lane_start
  echo "== $name: build"
  if ! build_config "$dir" "$@"; then
    echo "== $name: BUILD FAILED"
    status=1
    lane_end "$name"
    return
  fi
  echo "== $name: test"
  if ! (cd "$dir" && ctest --output-on-failure -j "$DULO_JOBS" --timeout 900); then
    echo "== $name: TESTS FAILED"
    status=1
  fi
  lane_end "$name"
}

run_suite "optimised" "$DULO_ROOT/build/test-release" Release
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
DULO_SANITIZED=1 \
  run_suite "sanitizers" "$DULO_ROOT/build/test-sanitize" RelWithDebInfo -DDULO_SANITIZE=ON -DDULO_BUILD_BENCHMARKS=OFF

# The container parser also meets a coverage-guided fuzzer for a bounded time
# (clang's libFuzzer; the fuzz build instruments the whole tree).
lane_start
echo "== fuzz: build"
if CXX=clang++ BUILD_TARGET=container_parse_fuzz \
     build_config "$DULO_ROOT/build/test-fuzz" Release -DDULO_FUZZ=ON -DDULO_BUILD_BENCHMARKS=OFF; then
  echo "== fuzz: run"
  (cd "$DULO_ROOT/build/test-fuzz" && ctest --output-on-failure -R _fuzz) || { echo "== fuzz: FAILED"; status=1; }
else
  echo "== fuzz: BUILD FAILED"
  status=1
fi
lane_end fuzz

# The Windows lane: the same system cross-built with mingw-w64, its tests
# under Wine (windows.sh, which bounds each program it runs). DULO_WINDOWS=0
# leaves it out.
if [ "${DULO_WINDOWS:-1}" != 0 ]; then
  lane_start
  "$DULO_ROOT/windows.sh" || { echo "== windows: FAILED"; status=1; }
  lane_end windows
fi

if [ $status -eq 0 ]; then echo "All tests passed."; else echo "Some tests FAILED."; fi
exit $status
