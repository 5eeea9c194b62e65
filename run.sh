#!/usr/bin/env bash
# Builds the optimised configuration (the first time, incrementally after
# that) and runs the console program with the given arguments.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"
ensure_packages "${BUILD_PACKAGES[@]}"
# The build's own output would mix with the program's; it is shown only when
# the build fails.
build_log=$(mktemp)
if ! build_config "$DULO_ROOT/build/release" Release -DDULO_BUILD_TESTS=OFF -DDULO_BUILD_BENCHMARKS=OFF -DDULO_BUILD_GUI=OFF \
     >"$build_log" 2>&1; then
  cat "$build_log" >&2
  rm -f "$build_log"
  echo "Build failed." >&2
  exit 2
fi
rm -f "$build_log"
exec "$DULO_ROOT/build/release/console/dulo" "$@"
