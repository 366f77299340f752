#!/usr/bin/env bash
# Starts the setup wizard Korvane from the run build (building it first when
# needed). By default a simulated VCI answers on serial port COM1 for the
# wizard's test; with --real the wizard reaches a real VCI on /dev/ttyUSB<n-1>.
# The wizard keeps its settings in ~/.config/Korvane.reg either way.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TARVIK_BUILD_DIR:-$root/build}/run

case "${1:-}" in
  "") real=0 ;;
  --real) real=1 ;;
  --help|-h)
    echo "Usage: scripts/wizard.sh [--real]"
    echo "Starts Korvane against a simulated VCI on COM1, or against a real VCI with --real."
    exit 0 ;;
  *) echo "wizard.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
esac

[ -x "$build/bin/Korvane" ] || "$root/scripts/run.sh" >/dev/null

if [ "$real" -eq 1 ]; then
  exec "$build/bin/Korvane"
fi

com_dir=$(mktemp -d /tmp/korvane-vci.XXXXXX)
"$build/bin/vci_sim" --com-dir "$com_dir" --port 1 >/dev/null &
simulator=$!
trap 'kill "$simulator" 2>/dev/null || true; wait "$simulator" 2>/dev/null || true; rm -rf "$com_dir"' EXIT
for _ in $(seq 50); do [ -e "$com_dir/COM1" ] && break; sleep 0.1; done
echo "Simulated VCI on COM1 ($com_dir/COM1); choose USB and virtual COM 1 in the wizard."
TARVIK_COM_DIR=$com_dir "$build/bin/Korvane"
