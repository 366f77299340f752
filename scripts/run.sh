#!/usr/bin/env bash
# The main job: installs what the build needs, builds the driver library, the
# VCI simulator and the release tool, and lists the functions the library
# exports.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TARVIK_BUILD_DIR:-$root/build}/run

"$root/scripts/deps.sh" cmake ninja-build g++ binutils pkg-config libcurl4-openssl-dev libpugixml-dev libsodium-dev
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_TESTS=OFF -DTARVIK_BENCH=OFF >/dev/null
cmake --build "$build"

echo
echo "$build/lib/libTarvik_32.so exports:"
nm -D --defined-only "$build/lib/libTarvik_32.so" | awk '{ print "  " $3 }'
echo "VCI simulator: $build/bin/vci_sim --com-dir DIR --port N"
echo "Release tool:  $build/bin/tarvik_release --help"
