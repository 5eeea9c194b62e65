#!/usr/bin/env bash
# Builds the optimised configuration (the first time, incrementally after
# that) and runs the console program with the given arguments.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"
ensure_packages "${BUILD_PACKAGES[@]}"
build_config "$DULO_ROOT/build/release" Release -DDULO_BUILD_TESTS=OFF -DDULO_BUILD_BENCHMARKS=OFF >/dev/null ||
  { echo "Build failed; rerun 'cmake --build build/release' to see why." >&2; exit 2; }
exec "$DULO_ROOT/build/release/console/dulo" "$@"
