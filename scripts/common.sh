# Shared by run.sh and test.sh: package checks and the configure/build steps.
# Sourced, not run.

DULO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DULO_JOBS=${DULO_JOBS:-$(nproc 2>/dev/null || echo 4)}

# ensure_packages PKG...: installs the Debian packages that are missing when
# running as root; otherwise names them and fails.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
}

BUILD_PACKAGES=(g++ cmake ninja-build make)
# The desktop program's toolkit; the console program never needs it.
GUI_PACKAGES=(libwxgtk3.2-dev)
# The GUI tests run the window under a virtual X server and look at it (and
# wait for its window manager through Xlib); the command-line tests hand
# rendered lines to the shells that read them.
TEST_PACKAGES=(libgtest-dev libbenchmark-dev zlib1g-dev python3 coreutils clang libclang-rt-14-dev
               "${GUI_PACKAGES[@]}" libx11-dev xvfb xauth xdotool x11-utils openbox imagemagick
               bash zsh ksh)

# build_config DIR TYPE [cmake args...]: configures DIR unless it was last
# configured with exactly these arguments and compilers, then builds it (only
# the target named by BUILD_TARGET, when that is set). The arguments of the
# last good configure are kept in DIR/dulo-configure.args; any change starts
# from a fresh cache, so that a dropped option or another compiler does not
# linger in it. A failed configure shows its output and fails.
build_config() {
  local dir=$1 type=$2
  shift 2
  local args=(-S "$DULO_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@")
  local stamp="$dir/dulo-configure.args"
  local wanted
  wanted=$(printf '%s\n' "${args[@]}" "CXX=${CXX:-}" "CC=${CC:-}" "CXXFLAGS=${CXXFLAGS:-}")
  if [ ! -f "$dir/build.ninja" ] || [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
    rm -rf "$stamp" "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    local log
    log=$(mktemp)
    if ! cmake "${args[@]}" >"$log" 2>&1; then
      cat "$log" >&2
      rm -f "$log"
      echo "Configuring $dir failed." >&2
      return 1
    fi
    rm -f "$log"
    printf '%s' "$wanted" >"$stamp"
  fi
  cmake --build "$dir" -j "$DULO_JOBS" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
}
