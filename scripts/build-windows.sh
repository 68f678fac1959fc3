#!/usr/bin/env bash
# Builds the Windows installation folder with mingw-w64 and zips it:
# build-win/tembrix-windows-x64.zip. Installs the cross compiler and OpenSSL for Windows first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build-openssl-mingw.sh
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-win -j "$(nproc)"
(cd build-win && cpack -G ZIP >/dev/null)
echo "Windows installation folder: build-win/tembrix-windows-x64.zip"
