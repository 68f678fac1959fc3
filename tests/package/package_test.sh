#!/usr/bin/env bash
# Builds the Debian package from a build folder, checks it with lintian, installs it with apt,
# and, as a new unprivileged user: runs vqdiag against a local broker, starts the launcher on a
# virtual X server (it starts corvane from /opt/tembrix in the user's own folder), keeps a
# picture of the launcher; then upgrades to a higher version (the user's settings stay, a new
# default key arrives), removes and purges, and checks that nothing of the package is left.
# Usage: package_test.sh BUILD_DIR PICTURE_DIR. Exit 77 (skipped) when not root.
set -euo pipefail
build=$(realpath "$1")
pictures=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing a package needs root"
  exit 77
fi
root=/opt/tembrix
# Every wait on a program has this bound, in tenths of a second.
limit=300
work=$(mktemp -d /tmp/tembrix-package.XXXXXX)
chmod 755 "$work"
user=tbx$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')
home=/home/$user
folder=$home/.local/share/tembrix
pids=()

fail() { echo "FAIL: $*" >&2; exit 1; }
cleanup() {
  set +e
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  pkill -KILL -u "$user" 2>/dev/null
  sleep 0.2
  dpkg-query -W tembrix >/dev/null 2>&1 && DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tembrix >/dev/null
  id "$user" >/dev/null 2>&1 && userdel -r "$user" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# Waits until the command succeeds, at most the limit.
wait_for() {
  local what=$1
  shift
  for ((i = 0; i < limit; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  fail "$what did not happen within $((limit / 10)) s"
}
# Runs a command as the test user, in their home, with a plain environment of theirs.
as_user() {
  runuser -u "$user" -- env -i -C "$home" HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin \
    SSL_CERT_FILE="$work/ca.pem" "$@"
}
apt_install() { DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install $*"; }; }
setting() { sed -n "s/^$1=//p" "$folder/qix.ini" | tail -1; }

echo "== build the package"
cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail cpack; }
deb=$(ls "$work"/pkg/tembrix_*_amd64.deb)
dpkg-deb -I "$deb" | sed -n '/Package:/,$p'

echo "== lintian"
lintian --fail-on error --info "$deb" || fail "lintian reports errors"

echo "== install"
apt_install "$deb"
[ "$(stat -c %U:%a $root/corvane)" = root:755 ] || fail "corvane is not a read-only program of root"
[ "$(stat -c %a $root/qix.ini)" = 644 ] || fail "the default settings are not readable by all"
[ "$(readlink -f /usr/bin/vqdiag)" = $root/vqdiag ] || fail "vqdiag is not on the search path"
# Validators older than the format's version 1.5 (Debian 12's) call its SingleMainWindow key
# unknown: that one complaint is forgiven, any other fails.
desktop-file-validate /usr/share/applications/kxpanel.desktop /etc/xdg/autostart/tembrix-corvane.desktop 2>&1 |
  grep -v 'contains key "SingleMainWindow"' | grep . && fail "the menu or autostart entry is not valid"
man -w vqdiag >/dev/null || fail "no manual page for vqdiag"
# The relay's unit: valid, and its command line, with the options from its file, starts the relay.
systemd-analyze verify /lib/systemd/system/dsrelay.service
grep -q '^DSRELAY_OPTS=""' /etc/default/dsrelay || fail "dsrelay's options file"

useradd --create-home --shell /bin/bash "$user"

echo "== vqdiag as $user against a local broker"
# A TLS broker whose certificate the user's programs trust through SSL_CERT_FILE.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/ca.pem" 2>/dev/null
chmod 644 "$work/key.pem" "$work/ca.pem"
mkdir "$work/broker" && chown "$user" "$work/broker"
as_user $root/pyrn-broker --port 0 --tls-port 0 --cert "$work/ca.pem" --key "$work/key.pem" --dir "$work/broker" \
  --ready-file "$work/broker/ready" >"$work/broker.log" 2>&1 &
pids+=($!)
wait_for "the broker's start" test -s "$work/broker/ready"
port=$(sed -n 's/^port=//p' "$work/broker/ready")
tls_port=$(sed -n 's/^tls_port=//p' "$work/broker/ready")
# The first start makes the user's folder from the defaults.
as_user vqconfig >/dev/null
[ -f "$folder/qix.ini" ] && [ -d "$folder/vclient" ] && [ -d "$folder/doc" ] || fail "the user's folder was not made"
[ "$(stat -c %U:%a "$folder")" = "$user:700" ] || fail "the user's folder is not private"
as_user sed -i -e "s/^BrokerPort=.*/BrokerPort=$port/" -e "s/^BrokerSecurePort=.*/BrokerSecurePort=$tls_port/" \
  -e "s/^ReportPort=.*/ReportPort=0/" "$folder/qix.ini"
printf 'DiagWebHost=127.0.0.1\nDiagWebPort=%s\n' "$port" | as_user tee -a "$folder/qix.ini" >/dev/null
as_user vqdiag >"$work/vqdiag.out" 2>&1 || { cat "$work/vqdiag.out"; fail "vqdiag"; }
grep -q "Diagnosis: Connectivity looks ok." "$work/vqdiag.out" || { cat "$work/vqdiag.out"; fail "vqdiag's diagnosis"; }
grep -q "Broker (secure)  *pass" "$work/vqdiag.out" || fail "vqdiag did not reach the broker over TLS"
[ -s "$folder/VqDebug.log" ] || fail "no log in the user's folder"

echo "== the launcher under Xvfb starts corvane"
mkdir "$work/screen" && chown "$user" "$work/screen"
as_user Xvfb -displayfd 3 -screen 0 1024x768x24 -fbdir "$work/screen" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for "Xvfb's start" test -s "$work/display"
display=:$(cat "$work/display")
as_user DISPLAY="$display" QT_QPA_PLATFORM=xcb $root/kxpanel >"$work/kxpanel.out" 2>&1 &
pids+=($!)
wait_for "corvane's start" grep -q "corvane: report at " "$work/kxpanel.out"
launcher=$(pgrep -u "$user" -x kxpanel)
corvane=$(pgrep -u "$user" -x corvane)
pids+=($corvane)
[ "$(readlink /proc/"$corvane"/exe)" = $root/corvane ] || fail "corvane does not run from $root"
[ "$(readlink /proc/"$corvane"/cwd)" = "$folder" ] || fail "corvane does not work in the user's folder"
# The report, served from the user's copy of the pages, to the holder of the token.
address=$(sed -n 's/^corvane: report at //p' "$work/kxpanel.out")
# The token's address sets the session's cookie and sends the browser on to the start page.
curl -sfL --max-time 10 -c "$work/cookies" -b "$work/cookies" "$address" >"$work/start.html" ||
  fail "the report page is not served"
cmp -s "$work/start.html" "$folder/vclient/index.html" || fail "the start page is not the user's copy"
wait_for "the launcher's window" as_user DISPLAY="$display" xdotool search --name startdeck
# The pointer out of the picture's way, and a moment for the window to paint.
as_user DISPLAY="$display" xdotool mousemove 0 0
sleep 1
mkdir -p "$pictures"
xwdtopnm "$work/screen/Xvfb_screen0" 2>/dev/null | pnmtopng >"$pictures/package-launcher.png"
kill "$launcher"
wait_for "the launcher's end" bash -c "! kill -0 $launcher 2>/dev/null"
kill "$corvane"
wait_for "corvane's end" bash -c "! kill -0 $corvane 2>/dev/null"

echo "== upgrade to a higher version with a new default key"
dpkg-deb -R "$deb" "$work/next"
version=$(sed -n 's/^Version: //p' "$work/next/DEBIAN/control")
next=$version.1
sed -i "s/^Version: .*/Version: $next/" "$work/next/DEBIAN/control"
echo "$next" >"$work/next$root/shared-installation"
echo "PackageTestNewKey=arrived" >>"$work/next$root/qix.ini"
(cd "$work/next" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
dpkg-deb --root-owner-group -b "$work/next" "$work/tembrix_${next}_amd64.deb" >/dev/null
apt_install "$work/tembrix_${next}_amd64.deb"
[ "$(dpkg-query -W -f '${Version}' tembrix)" = "$next" ] || fail "the upgrade did not install"
as_user vqdiag >"$work/vqdiag.out" 2>&1 || { cat "$work/vqdiag.out"; fail "vqdiag after the upgrade"; }
[ "$(setting BrokerPort)" = "$port" ] || fail "the user's broker port was lost in the upgrade"
[ "$(setting PackageTestNewKey)" = arrived ] || fail "the new default key did not reach the user"
[ "$(cat "$folder/.defaults-version")" = "$next" ] || fail "the user's folder was not brought up to date"

echo "== remove, then purge"
files=$(dpkg -L tembrix | while read -r f; do [ -d "$f" ] || echo "$f"; done)
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq tembrix >/dev/null
[ ! -e $root ] || fail "$root is left after removal"
[ -f /etc/default/dsrelay ] || fail "removal took the relay's configuration"
[ -f "$folder/qix.ini" ] || fail "removal took the user's folder"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tembrix >/dev/null
left=$(for f in $files; do [ -e "$f" ] || [ -L "$f" ] && echo "$f"; done || true)
[ -z "$left" ] || fail "left after purge: $left"
! ls /var/lib/dpkg/info/tembrix.* >/dev/null 2>&1 || fail "dpkg still knows the package"
[ -f "$folder/qix.ini" ] || fail "purge took the user's folder"
echo "package test passed"
