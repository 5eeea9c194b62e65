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
TEST_PACKAGES=(libgtest-dev libbenchmark-dev zlib1g-dev python3 coreutils clang libclang-rt-14-dev)

# build_config DIR TYPE [cmake args...]: configures DIR once, then builds it
# (only the target named by BUILD_TARGET, when that is set).
build_config() {
  local dir=$1 type=$2
  shift 2
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$DULO_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null || return 1
  fi
  cmake --build "$dir" -j "$DULO_JOBS" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
}
