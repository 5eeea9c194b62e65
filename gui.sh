#!/usr/bin/env bash
# Installs what the desktop program needs (as root), builds it once
# (incrementally after that) and starts dulo-gui with the given files.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${GUI_PACKAGES[@]}"
build_log=$(mktemp)
if ! BUILD_TARGET=dulo-gui build_config "$DULO_ROOT/build/gui" Release -DDULO_BUILD_TESTS=OFF \
     -DDULO_BUILD_BENCHMARKS=OFF >"$build_log" 2>&1; then
  cat "$build_log" >&2
  rm -f "$build_log"
  echo "Build failed." >&2
  exit 2
fi
rm -f "$build_log"
exec "$DULO_ROOT/build/gui/gui/dulo-gui" "$@"
