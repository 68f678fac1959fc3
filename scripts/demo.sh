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
echo "== last lines of VqDebug.log (LogLevel 4; the device key never appears)"
tail -n 15 VqDebug.log
if grep -q "demo-device-key" VqDebug.log; then echo "device key found in the log!"; exit 1; fi
echo
echo "Look in $folder: qix.ini (settings), VqDebug.log (debug log), sealkit.key (0600 pass phrase)."
