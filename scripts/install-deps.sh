#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and benchmarks with.
# Idempotent: when everything is present it only asks dpkg and exits.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev
  libssl-dev openssl uuid-dev
  # Peers of the network tests (started on 127.0.0.1 by the tests) and the benchmark anchor.
  squid tinyproxy microsocks dante-server libnss-wrapper nginx iproute2
  # The plain TCP relay the relay benchmark is measured beside.
  socat
  # A real desktop for desktop-sharing tests: a headless VNC X server, a viewer that saves one
  # frame as JPEG, and xsetroot to paint the root window so the frame is not blank.
  tigervnc-standalone-server vncsnapshot x11-xserver-utils
  # vncpasswd: the test and demo desktops ask viewers for a password kept in its file format.
  tigervnc-tools
  # The browser that renders the connectivity report in its tests (headless).
  chromium
  # The launcher: Qt 6 Widgets, its SVG pictures, the offscreen/X11 platform plug-ins, and the
  # fonts that stand in for Arial (metric-compatible).
  qt6-base-dev qt6-svg-dev qt6-qpa-plugins fonts-liberation
  # Checks the launcher's menu entry.
  desktop-file-utils
  # The launcher on a Wayland desktop (Qt's plug-in, and a headless weston for its test), Qt's
  # own catalogues so standard dialogs speak the user's language, and xdg-open for documents.
  qt6-wayland weston qt6-translations-l10n xdg-utils
  curl libcurl4-openssl-dev ca-certificates
  # The Windows build: mingw-w64 (POSIX threads) cross-compiles, Wine runs its tests.
  g++-mingw-w64-x86-64-posix wine wine64
  # The desktop-sharing programs' VNC servers (X11 and Wayland) and viewer, and the X tools their
  # test drives them with.
  tigervnc-scraping-server wayvnc tigervnc-viewer xdotool xclip
  # A Wayland desktop that wayvnc can share (sway, built on wlroots), and the tools its test
  # drives it with: typing, the clipboard, screenshots.
  sway wtype wl-clipboard grim
  # The Debian package: dpkg-shlibdeps finds its dependencies, lintian checks it, and its test
  # starts the launcher on a virtual X server and turns the server's frame into a picture.
  dpkg-dev lintian xvfb netpbm
)
# One dpkg query for the whole list keeps the script fast when nothing is missing.
# (dpkg-query fails for names it has never seen; those simply count as missing.)
installed=" $({ dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true; } |
  awk '$NF == "installed" {printf "%s ", $1}')"
missing=()
for p in "${packages[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  # Package scripts must not start the peers as services: tests start their own instances.
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
