#!/usr/bin/env bash
# Installs what the desktop program needs (as root), builds it once
# (incrementally after that) and starts dulo-gui with the given files.
# DULO_GUI_BUILD_DIR puts the build elsewhere than build/gui.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${GUI_PACKAGES[@]}"
build=${DULO_GUI_BUILD_DIR:-$DULO_ROOT/build/gui}
program="$build/gui/dulo-gui"

# show_steps LOG: a dot for every step the build reports, everything it says
# kept in LOG for a failure.
show_steps() {
  local log=$1 line dots=0
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    case $line in
      \[*/*\]*)
        printf '.'
        dots=1
        ;;
    esac
  done
  if [ $dots -eq 1 ]; then echo; fi
}

# The first build takes a while; later ones only rebuild what changed.
[ -x "$program" ] || echo "Building dulo-gui (first start only; about a minute)..."
build_log=$(mktemp)
if ! BUILD_TARGET=dulo-gui build_config "$build" Release -DDULO_BUILD_TESTS=OFF \
     -DDULO_BUILD_BENCHMARKS=OFF 2>&1 | show_steps "$build_log"; then
  cat "$build_log" >&2
  rm -f "$build_log"
  echo "Build failed." >&2
  exit 2
fi
rm -f "$build_log"
exec "$program" "$@"
