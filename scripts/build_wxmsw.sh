#!/usr/bin/env bash
# Builds wxWidgets 3.2 for 64-bit Windows (wxMSW) with Debian's mingw-w64
# posix compiler, as static libraries, from Debian's own source package, and
# prints the folder it is installed in (its bin/wx-config is what the Windows
# build of dulo-gui is configured with). Debian packages no wxMSW for mingw.
#
# The result lives in a cache folder outside the clone, named after a hash of
# this script, so later runs on the same machine reuse it and any change to
# how it is built starts a fresh one. The download uses a private sources list
# and lists folder: the machine's apt configuration is never touched.
#
# Only what the desktop program needs is built: no SVG, web view, media,
# OpenGL, styled text, rich text, HTML, AUI, XRC, sockets, debug reports...
# Progress goes to stderr; stdout is the installation folder only.
#
# WXMSW_JOBS sets the make jobs; CI gives it all cores, a shared machine 4.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

script_hash=$(sha256sum "${BASH_SOURCE[0]}" | cut -c1-12)
cache=${DULO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dulo}
prefix="$cache/wxmsw-3.2-$script_hash"
# The stamp is written last, so an interrupted build is never taken for a
# finished one.
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

ensure_packages g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev make >&2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sources" "$work/lists/partial" "$work/cache/archives/partial"
cat >"$work/sources/bookworm-src.sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
apt_options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/sources"
             -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache"
             -o Debug::NoLocking=1 -o APT::Sandbox::User=root)

started=$SECONDS
echo "== wxmsw: fetching Debian's wxwidgets3.2 source package" >&2
apt-get "${apt_options[@]}" -qq update >&2
(cd "$work" && apt-get "${apt_options[@]}" -qq source wxwidgets3.2 >&2)
src=$(find "$work" -maxdepth 1 -type d -name 'wxwidgets3.2-*' | head -n1)
[ -n "$src" ] || { echo "The wxwidgets3.2 source package did not unpack." >&2; exit 1; }

echo "== wxmsw: configure" >&2
mkdir -p "$work/build"
# The +dfsg sources carry no bundled png, jpeg, tiff or expat, so those stay
# out (and SVG with them, which needs png); zlib is mingw's own.
(cd "$work/build" && "$src/configure" --host=x86_64-w64-mingw32 --prefix="$prefix" \
   CC=x86_64-w64-mingw32-gcc-posix CXX=x86_64-w64-mingw32-g++-posix \
   --with-msw --disable-shared --disable-debug_flag \
   --without-libpng --without-libjpeg --without-libtiff --without-expat --without-liblzma \
   --with-zlib=sys --with-regex=builtin --without-opengl --without-libcurl \
   --disable-svg --disable-webview --disable-mediactrl --disable-stc --disable-richtext \
   --disable-html --disable-htmlhelp --disable-aui --disable-ribbon --disable-propgrid \
   --disable-xrc --disable-webrequest --disable-sockets --disable-debugreport >"$work/configure.log" 2>&1) \
  || { tail -n 40 "$work/configure.log" >&2; echo "Configuring wxMSW failed." >&2; exit 1; }

echo "== wxmsw: build" >&2
rm -rf "$prefix"
make -C "$work/build" -j "${WXMSW_JOBS:-$DULO_JOBS}" >"$work/make.log" 2>&1 \
  || { tail -n 40 "$work/make.log" >&2; echo "Building wxMSW failed." >&2; exit 1; }
make -C "$work/build" install >"$work/install.log" 2>&1 \
  || { tail -n 40 "$work/install.log" >&2; echo "Installing wxMSW failed." >&2; exit 1; }

touch "$prefix/.complete"
echo "== wxmsw: built in $((SECONDS - started)) s into $prefix" >&2
echo "$prefix"
