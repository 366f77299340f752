#!/usr/bin/env bash
# The main job: installs what the build needs, builds the driver library, the
# VCI simulator, the probe and the setup wizard Korvane, starts the simulator
# on a pseudo-terminal as serial port 1 of a private COM folder, gives the
# library private connection settings that point at it, and runs the probe:
# a whole J2534 session (open, versions, an ISO15765 channel, the VIN, engine
# speed, battery voltage, close) through the library as an application
# makes it. The simulator is stopped and the private folders removed
# afterwards.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TARVIK_BUILD_DIR:-$root/build}/run

usage() {
  cat <<'EOF'
usage: scripts/run.sh [--real-vci]

Builds the driver library, the VCI simulator, vci_probe and the Korvane
wizard (start it with scripts/wizard.sh), then checks the
simulated VCI through the library (private settings and COM folder; nothing
of yours is read or changed).

  --real-vci  check your own VCI instead: the probe uses your connection
              settings (~/.config/Korvane.reg, written by the Korvane wizard)
              and the serial port or Bluetooth address they name
  --help      this text
EOF
}

real_vci=0
for arg in "$@"; do
  case "$arg" in
    --real-vci) real_vci=1 ;;
    --help | -h) usage; exit 0 ;;
    *) echo "run.sh: unknown option '$arg'" >&2; usage >&2; exit 2 ;;
  esac
done

"$root/scripts/deps.sh" run
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_TESTS=OFF -DTARVIK_BENCH=OFF >/dev/null
cmake --build "$build" --target Tarvik_32 vci_sim vci_probe Korvane

if [ "$real_vci" -eq 1 ]; then
  exec "$build/bin/vci_probe" --library "$build/lib/libTarvik_32.so"
fi

work=$(mktemp -d /tmp/tarvik-run.XXXXXX)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$work/config" "$work/com"
"$build/bin/vci_sim" --com-dir "$work/com" --port 1 >"$work/vci_sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  [ -L "$work/com/COM1" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/vci_sim.log" >&2; exit 1; }
  sleep 0.05
done
[ -L "$work/com/COM1" ] || { echo "run.sh: the simulator did not come up" >&2; exit 1; }

# The settings the Korvane wizard would save for a VCI on COM1.
cat >"$work/config/Korvane.reg" <<EOF
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Software\\Korvane]
"Directory"="$work/"
"Device"="TALMIR"
"Connection"="SERIAL"
"ComPort"="COM1"
"Mac"=":::::"
"LogEnabled"=dword:00000000
EOF

echo
echo "VCI simulator on $(readlink "$work/com/COM1") as COM1; settings in $work/config/Korvane.reg"
echo
status=0
XDG_CONFIG_HOME="$work/config" TARVIK_COM_DIR="$work/com" \
  "$build/bin/vci_probe" --library "$build/lib/libTarvik_32.so" || status=$?
exit "$status"
