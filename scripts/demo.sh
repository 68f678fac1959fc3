#!/usr/bin/env bash
# Demo: installs what the project needs, builds it, stages an installation folder in
# ./stage/tembrix, gives it a pass phrase and an enciphered device key, and shows what the
# runtime makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

folder="$root/stage/tembrix"
rm -rf "$folder"
cmake --install build --prefix "$folder" >/dev/null
cd "$folder"

# The pass phrase belongs to this installation: a 24-character secret readable only by its owner.
umask 077
head -c 18 /dev/urandom | base64 | tr '+/' 'AB' > sealkit.key
printf 'demo-device-key-%s' "$RANDOM" > /tmp/demo-key.$$
sealed=$(./sealkit seal < /tmp/demo-key.$$)
rm -f /tmp/demo-key.$$
cat > qix.ini <<INI
[Tembrix]
LogLevel=4
BrokerIP=127.0.0.1
BrokerPort=8080
BrokerSecurePort=8443
DeviceUID=demo-$(hostname)
DeviceSID=demo-device
DeviceKey=$sealed
AllowHosts=127.0.0.1;localhost
ReportPort=0
INI

echo
echo "== installation folder: $folder"
ls -l
echo
echo "== vqconfig (the device configuration as the runtime loads it)"
./vqconfig
echo
echo "== sealkit digest of qix.ini"
./sealkit digest qix.ini
echo
echo "== a broker request on loopback: pyrn-broker (the broker simulator) answers, vqfetch asks"
mkdir -p broker
./pyrn-broker --port 0 --dir broker --ready-file broker/ready \
  --answer 'CheckConnection=StatusCode=200\r\nMessage=OK\r\nVersion=1\r\nDetails=server=pyrn-broker&result=reachable\r\n' \
  > broker/broker.out 2>&1 &
broker_pid=$!
trap 'kill $broker_pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q "^pid=" broker/ready 2>/dev/null && break; sleep 0.05; done
port=$(sed -n 's/^port=//p' broker/ready)
sed -i "s/^BrokerPort=.*/BrokerPort=$port/" qix.ini
./vqfetch "/pyrn/CheckConnection.jsp?deviceUID=demo-$(hostname)" server result
echo "-- what the broker simulator received (broker/requests.log):"
cat broker/requests.log

echo
echo "== a desktop-sharing session: corvane hosts the channel, kxds speaks it as a sharing program would"
demo_password="demo-$RANDOM-pw"
printf 'ann:%s:Ann Demo\n' "$demo_password" > broker/users
kill $broker_pid; wait $broker_pid 2>/dev/null || true
rm -f broker/ready
# Passwords go to the broker's TLS port: a certificate for 127.0.0.1 that this demo trusts.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout broker/key.pem -out broker/cert.pem 2>/dev/null
# The relay that shared desktops go through in this demo.
./dsrelay --listen 127.0.0.1:0 --ready-file relay.ready --broker "http://127.0.0.1:$port" > relay.out 2>&1 &
relay_pid=$!
for _ in $(seq 100); do grep -q "^pid=" relay.ready 2>/dev/null && break; sleep 0.05; done
relay_port=$(sed -n 's/^port=//p' relay.ready)
./pyrn-broker --port "$port" --tls-port 0 --cert broker/cert.pem --key broker/key.pem --dir broker \
  --ready-file broker/ready --users broker/users --share-path relay --relay "127.0.0.1:$relay_port" \
  > broker/broker.out 2>&1 &
broker_pid=$!
for _ in $(seq 100); do grep -q "^pid=" broker/ready 2>/dev/null && break; sleep 0.05; done
sed -i "s/^BrokerSecurePort=.*/BrokerSecurePort=$(sed -n 's/^tls_port=//p' broker/ready)/" qix.ini
SSL_CERT_FILE="$folder/broker/cert.pem" ./corvane > corvane.out 2>&1 &
corvane_pid=$!
trap 'kill $broker_pid $corvane_pid $relay_pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q running corvane.out 2>/dev/null && break; sleep 0.05; done
kxds_requests() {
  for request in "$@"; do
    echo "-- kxds '${request//$demo_password/****}'"
    ./kxds "$request"
  done
}
kxds_requests "operation=checkdeviceinit" \
              "operation=login&client=zaravazud&usehttp=0&username=ann&password=$demo_password" \
              "operation=login&client=vncviewer&username=ann&password=$demo_password" \
              "operation=checkdeviceinit"

echo
echo "== a real desktop shared through the relay: Xvnc is the desktop (the launcher kxpanel on it),"
echo "   kxds hosts it and joins it"
display=""
for n in $(seq 20 99); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ] && ! ss -ltn | grep -q ":$((5900 + n)) "; then
    display=$n; break
  fi
done
vnc_port=$((5900 + display))
# The desktop asks every viewer for a password: a random one, only in a file of mode 0600 (umask
# 077 above), handed to vncpasswd through a pipe.
head -c 6 /dev/urandom | base64 | vncpasswd -f > vnc.passwd
Xvnc ":$display" -geometry 800x600 -rfbport "$vnc_port" -interface 127.0.0.1 -SecurityTypes VncAuth \
  -PasswordFile vnc.passwd -nolisten tcp -AlwaysShared > xvnc.out 2>&1 &
xvnc_pid=$!
trap 'kill $broker_pid $corvane_pid $relay_pid $xvnc_pid ${host_pid:-} ${panel_pid:-} 2>/dev/null || true' EXIT
for _ in $(seq 100); do ss -ltn | grep -q "127.0.0.1:$vnc_port " && break; sleep 0.05; done
xsetroot -display ":$display" -mod 16 16 -fg '#f0c020' -bg '#2a6fb0' || true
# The launcher runs on that desktop beside corvane, so the shared picture shows its window.
DISPLAY=":$display" QT_QPA_PLATFORM=xcb ./kxpanel > kxpanel.out 2>&1 &
panel_pid=$!
for _ in $(seq 100); do ss -xl | grep -q "TMainForm@startdeck.sock" && break; sleep 0.05; done
sleep 0.5
KXDS_PASSWORD="$demo_password" ./kxds host --forward "127.0.0.1:$vnc_port" --name "Ann's desk" > host.out 2>&1 &
host_pid=$!
for _ in $(seq 200); do grep -q "^sharing " host.out 2>/dev/null && break; sleep 0.05; done
echo "-- kxds host:"; cat host.out
./kxds connect --alias ann --listen 127.0.0.1:0 > viewer.out 2>&1 &
viewer_pid=$!
for _ in $(seq 200); do grep -q "^listening " viewer.out 2>/dev/null && break; sleep 0.05; done
viewer_port=$(sed -n 's/^listening 127.0.0.1://p' viewer.out)
timeout 30 vncsnapshot -quiet -allowblank -encodings raw -passwd vnc.passwd "127.0.0.1::$viewer_port" desktop.jpg \
  > snapshot.out 2>&1
wait $viewer_pid || true
echo "-- kxds connect:"; cat viewer.out
# Through the relay the host's stream ends with the viewer's, and kxds host gives its slot back.
kill -TERM $host_pid 2>/dev/null || true; wait $host_pid || true
echo "-- kxds host at the end:"; tail -n 3 host.out

echo
echo "== the same desktop shared with the programs the launcher starts: kxdsshare on this desktop"
echo "   (the launcher's Share Desktop button, pressed with xdotool as a user would), kxdsview on a"
echo "   second desktop that joins it through the relay"
display_b=""
for n in $(seq $((display + 1)) 99); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ] && ! ss -ltn | grep -q ":$((5900 + n)) "; then
    display_b=$n; break
  fi
done
vnc_port_b=$((5900 + display_b))
Xvnc ":$display_b" -geometry 1024x768 -rfbport "$vnc_port_b" -interface 127.0.0.1 -SecurityTypes VncAuth \
  -PasswordFile vnc.passwd -nolisten tcp -AlwaysShared > xvnc-b.out 2>&1 &
xvnc_b_pid=$!
trap 'kill $broker_pid $corvane_pid $relay_pid $xvnc_pid $xvnc_b_pid ${panel_pid:-} ${view_pid:-} 2>/dev/null || true' EXIT
for _ in $(seq 100); do ss -ltn | grep -q "127.0.0.1:$vnc_port_b " && break; sleep 0.05; done
xsetroot -display ":$display_b" -solid '#503070' || true
on_a() { DISPLAY=":$display" timeout 10 "$@"; }
on_b() { DISPLAY=":$display_b" timeout 10 "$@"; }
wait_line() {  # file, text: up to 20 s
  for _ in $(seq 400); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
  echo "-- no \"$2\" in $1"; return 1
}
panel_window=$(on_a xdotool search --sync --name '^startdeck$' | head -n 1)
on_a xdotool windowfocus --sync "$panel_window" key alt+h
share_window=$(on_a xdotool search --sync --name '^Share Desktop$' | head -n 1)
on_a xdotool windowfocus --sync "$share_window" key ctrl+a type ann
on_a xdotool key Tab type "$demo_password"
on_a xdotool key Return
if wait_line kxpanel.out "kxdsshare: sharing as"; then
  grep "kxdsshare:" kxpanel.out
  on_a xdotool windowfocus --sync "$share_window" key alt+c
  sleep 0.3
  code=$(on_a xclip -selection clipboard -o 2>/dev/null || true)
  DISPLAY=":$display_b" QT_QPA_PLATFORM=xcb ./kxdsview > kxdsview.out 2>&1 &
  view_pid=$!
  join_window=$(on_b xdotool search --sync --name '^Join Desktop$' | head -n 1)
  on_b xdotool windowfocus --sync "$join_window" key ctrl+a type ann
  on_b xdotool key Tab type "$demo_password"
  on_b xdotool key Tab type ann
  on_b xdotool key Tab type "$code"
  on_b xdotool key Return
  if wait_line kxdsview.out "kxdsview: joined"; then
    sleep 1
    timeout 30 vncsnapshot -quiet -allowblank -encodings raw -passwd vnc.passwd "127.0.0.1::$vnc_port_b" \
      desktop-b.jpg > snapshot-b.out 2>&1 || true
    echo "-- the second desktop, showing the first one in its viewer: $folder/desktop-b.jpg"
  fi
  # Stop on the sharing desktop closes the viewer on the other one.
  on_a xdotool windowfocus --sync "$share_window" key alt+t
  wait_line kxdsview.out "the sharer stopped sharing" || true
  echo "-- kxdsview:"; cat kxdsview.out
fi
kill -TERM ${view_pid:-} 2>/dev/null || true; wait ${view_pid:-} 2>/dev/null || true
kill $xvnc_b_pid; wait $xvnc_b_pid 2>/dev/null || true
# Ended as a session's end would (SIGTERM), the launcher tells corvane that it has closed.
kill -TERM $panel_pid; wait $panel_pid || true
if grep -q "corvane: the launcher has closed" VqDebug.log; then
  echo "-- the launcher (kxpanel) has ended; VqDebug.log: corvane: the launcher has closed"
else
  echo "-- the launcher (kxpanel) has ended, but corvane did not log its goodbye: see kxpanel.out"
fi
echo "-- its menu entry, pointing into this folder: $folder/kxpanel.desktop"
grep -E '^(Exec|Icon)=' kxpanel.desktop
kill $xvnc_pid; wait $xvnc_pid 2>/dev/null || true
echo "-- the picture taken through host, relay and viewer: $folder/desktop.jpg ($(stat -c %s desktop.jpg) bytes)"
echo "-- the broker's sharing log:"; cat broker/sharing.log

echo
echo "== the connectivity report: vqdiag on the terminal, then corvane's page in a headless browser"
# The check's "web site" is the broker simulator here, so that everything stays on this machine.
printf 'DiagWebHost=127.0.0.1\nDiagWebPort=%s\n' "$port" >> qix.ini
SSL_CERT_FILE="$folder/broker/cert.pem" ./vqdiag || echo "-- vqdiag says the connectivity is not ok (exit $?)"
# The report's address carries a token only the owner is told: corvane prints it, and writes it
# to report-address in its private runtime directory (mode 0600).
report_address=$(sed -n 's|^corvane: report at \(http://[^ ]*\)$|\1|p' corvane.out)
if [ -z "$report_address" ]; then
  runtime_dir=${VQ_RUNTIME_DIR:-${XDG_RUNTIME_DIR:+$XDG_RUNTIME_DIR/tembrix}}
  runtime_dir=${runtime_dir:-/tmp/tembrix-$(id -u)}
  report_address=$(cat "$runtime_dir/report-address" 2>/dev/null || true)
fi
report_url=${report_address%%/vclient/*}
if [ -n "$report_address" ] && command -v chromium > /dev/null; then
  browser=(chromium --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$folder/browser"
           --disable-background-networking --disable-component-update --disable-sync
           --host-resolver-rules="MAP * ~NOTFOUND, EXCLUDE 127.0.0.1")
  # The address hands the browser its session cookie (kept in the profile); the report then
  # runs as the start page's button would run it.
  "${browser[@]}" --dump-dom "$report_address" > /dev/null 2>&1 || true
  "${browser[@]}" --window-size=1100,1500 --hide-scrollbars --screenshot="$folder/report.png" \
    "$report_url/diagnostic?operation=conntest" > /dev/null 2>&1 || true
  echo "-- the report page as a browser shows it: $folder/report.png"
fi

echo
kxds_requests "operation=logout&client=zaravazud" "operation=logout&client=vncviewer" "operation=shutdowncorvane"
wait $corvane_pid && echo "-- corvane has shut down: nothing used it any more"
echo "-- the broker's requests: the login went over TLS, the logout in plain HTTP (nothing secret in it)"
grep -E '^(tls|line) ' broker/requests.log | tail -n 8 || true
kill $broker_pid $relay_pid; wait $broker_pid $relay_pid 2>/dev/null || true
trap - EXIT
if grep -rq -- "$demo_password" VqDebug.log broker/requests.log corvane.out relay.out; then echo "password found in a log!"; exit 1; fi

echo
echo "== last lines of VqDebug.log (LogLevel 4; the device key never appears)"
tail -n 12 VqDebug.log
if grep -q "demo-device-key" VqDebug.log; then echo "device key found in the log!"; exit 1; fi

echo
echo "Look in $folder: qix.ini (settings), VqDebug.log (debug log), sealkit.key (0600 pass phrase),"
echo "  desktop.jpg (the shared desktop, with the launcher's window, as the viewer saw it through the"
echo "  relay), desktop-b.jpg (a second desktop showing the first in kxdsview's viewer), report.png (the connectivity report in a browser), kxpanel.desktop (the launcher's"
echo "  menu entry),"
echo "  broker/ (what the broker simulator received), corvane.out (the host's output)."
