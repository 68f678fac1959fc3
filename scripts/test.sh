#!/usr/bin/env bash
# Installs what the project needs, builds it four ways and runs every test:
#   build/       g++, warnings as errors: unit tests and benchmark smoke runs
#   build-asan/  g++ with AddressSanitizer and UndefinedBehaviorSanitizer: the same tests
#   build-tsan/  g++ with ThreadSanitizer: only the soak test and the programs it starts
#   build-fuzz/  clang with libFuzzer: every fuzz target for a bounded time
#   build-win/   mingw-w64 for Windows: the ported services' tests under Wine
# The g++ stage also builds the Debian package and, as root, installs, upgrades and purges it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
run_ctest() { ctest --test-dir "$1" --output-on-failure --timeout 600 -j "$jobs" "${@:2}"; }

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_WERROR=ON
cmake --build build -j "$jobs"
# The "wine" tests run the Windows build: they come in its stage below.
run_ctest build -LE wine

# Windows: the same sources cross-built, their tests under Wine in the build's own prefix. One
# wineserver serves the whole run (without it tests stall at random); it is ended for that
# prefix only.
bash scripts/build-openssl-mingw.sh
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVQ_WERROR=ON
wine_prefix="$PWD/build-win/wine"
mkdir -p "$wine_prefix"
WINEPREFIX="$wine_prefix" wineserver -k 2>/dev/null || true
WINEPREFIX="$wine_prefix" wineserver -p
trap 'WINEPREFIX="$wine_prefix" wineserver -k 2>/dev/null || true' EXIT
bash cmake/wine-run.sh "$wine_prefix" cmd /c exit
cmake --build build-win -j "$jobs"
run_ctest build-win -L windows
# The Windows programs under Wine against the Linux peers, driven by tests of the Linux build.
run_ctest build -L wine
WINEPREFIX="$wine_prefix" wineserver -k 2>/dev/null || true
trap - EXIT

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVQ_WERROR=ON -DVQ_SANITIZE=ON -DVQ_BENCH=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-asan -LE 'bench-smoke|wine|package'

# The soak runs corvane with both plug-ins on many threads; any report of the sanitizer ends
# the program at once, and the soak fails on a corvane that died. Without address
# randomisation: this compiler's ThreadSanitizer cannot place its shadow memory under the
# widest randomisation of newer kernels.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_WERROR=ON -DVQ_TSAN=ON -DVQ_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target ConntestSoak_test
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" setarch "$(uname -m)" -R \
    ctest --test-dir build-tsan --output-on-failure --timeout 600 -j "$jobs" -L soak

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_WERROR=ON -DVQ_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVQ_FUZZ_SECONDS="${VQ_FUZZ_SECONDS:-30}"
cmake --build build-fuzz -j "$jobs"
run_ctest build-fuzz -L fuzz

echo "all tests passed"
