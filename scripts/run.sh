#!/usr/bin/env bash
# The main job: installs what the build needs, builds the driver library,
# the VCI simulator and the setup wizard, and lists the functions the
# library exports.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TARVIK_BUILD_DIR:-$root/build}/run

"$root/scripts/deps.sh" cmake ninja-build g++ binutils libbluetooth-dev \
  qt6-base-dev qt6-svg-dev gettext fonts-roboto-unhinted
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_TESTS=OFF -DTARVIK_BENCH=OFF >/dev/null
cmake --build "$build"

echo
echo "$build/lib/libTarvik_32.so exports:"
nm -D --defined-only "$build/lib/libTarvik_32.so" | awk '{ print "  " $3 }'
echo "VCI simulator: $build/bin/vci_sim --com-dir DIR --port N"
echo "Setup wizard:  scripts/wizard.sh (against the simulator; --real for a VCI on /dev/ttyUSB<n-1>)"
