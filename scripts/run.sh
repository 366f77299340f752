#!/usr/bin/env bash
# The main job: installs what the build needs, builds the driver library and
# the VCI simulator, and lists the functions the library exports.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TARVIK_BUILD_DIR:-$root/build}/run

"$root/scripts/deps.sh" cmake ninja-build g++ binutils libbluetooth-dev
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_TESTS=OFF -DTARVIK_BENCH=OFF >/dev/null
cmake --build "$build"

echo
echo "$build/lib/libTarvik_32.so exports:"
nm -D --defined-only "$build/lib/libTarvik_32.so" | awk '{ print "  " $3 }'
echo "VCI simulator: $build/bin/vci_sim --com-dir DIR --port N"
