#!/usr/bin/env bash
# Builds the Debian package build/packages/tembrix_<version>_amd64.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
cpack --config build/CPackConfig.cmake -B build/packages
ls build/packages/tembrix_*_amd64.deb
