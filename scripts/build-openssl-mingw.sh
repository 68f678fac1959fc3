#!/usr/bin/env bash
# Cross-builds OpenSSL 3 for 64-bit Windows with mingw-w64 from Debian's own source package
# (Debian ships no mingw build of it), once per machine: the libraries, headers and DLLs are
# kept in "$VQ_WIN_CACHE/openssl" (default /var/cache/tembrix-win) and reused by every clone.
set -euo pipefail
cache=${VQ_WIN_CACHE:-/var/cache/tembrix-win}
prefix="$cache/openssl"
[ -f "$prefix/.built" ] && { echo "OpenSSL for Windows: $prefix"; exit 0; }

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
# apt-get source needs the source entries of the same archive as the binary ones.
src=/etc/apt/sources.list.d/tembrix-sources.sources
if ! apt-get source --print-uris openssl >/dev/null 2>&1; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$src" >/dev/null
  $SUDO apt-get update -qq
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "Building OpenSSL for Windows (a few minutes, once per machine)…"
# The newest source the mirror still holds (a superseded security update may be gone from it).
for version in $(apt-cache showsrc openssl | sed -n 's/^Version: //p' | sort -rV); do
  apt-get source -qq --download-only "openssl=$version" >/dev/null 2>&1 && break
done
ls openssl_*.dsc >/dev/null
dpkg-source -x --skip-patches openssl_*.dsc openssl >/dev/null
cd openssl
./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$prefix" --libdir=lib \
  no-tests shared >/dev/null
make -j "$(nproc)" build_libs >/dev/null
$SUDO mkdir -p "$prefix"
$SUDO make install_dev >/dev/null
# The DLLs themselves: install_dev leaves them out.
$SUDO mkdir -p "$prefix/bin"
$SUDO cp libcrypto-3-x64.dll libssl-3-x64.dll "$prefix/bin/"
$SUDO touch "$prefix/.built"
echo "OpenSSL for Windows: $prefix"
