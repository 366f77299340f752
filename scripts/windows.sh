#!/usr/bin/env bash
# The Windows build: cross-builds Tarvik_32.dll and vci_probe.exe with the
# MinGW-w64 compilers for i686 (the DLL that 32-bit J2534 applications load)
# and x86-64 into build/windows-i686/ and build/windows-x86_64/, checks each
# DLL's machine type and export table, and writes the J2534 registration as
# a .reg file beside each DLL. Then, under 64-bit Wine in a prefix made for
# the run: the driver's unit tests built for Windows, and a whole J2534
# session of vci_probe.exe through the x86-64 DLL against the Linux VCI
# simulator on a pseudo-terminal that Wine maps as COM1 (VIN included, with
# the trace on). These machines run no 32-bit code, so the i686 DLL is
# checked but not run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TARVIK_BUILD_DIR:-$root/build}

usage() {
  cat <<'EOF_USAGE'
usage: scripts/windows.sh [--build-only]

Cross-builds Tarvik_32.dll and vci_probe.exe for 32-bit (build/windows-i686/bin)
and 64-bit Windows (build/windows-x86_64/bin), checks the DLLs' exports and
writes Tarvik_32.reg (the J2534 registration) beside each. Then runs the
driver's unit tests and a vci_probe.exe session against the VCI simulator
under 64-bit Wine, in a Wine prefix of its own that is removed afterwards.

  --build-only  build and check the DLLs, run nothing under Wine
  --help        this text

TARVIK_VCI_SIM names an already built Linux vci_sim (otherwise one is built
in build/windows-sim); TARVIK_BUILD_DIR moves build/; TARVIK_WERROR=ON turns
compiler warnings into errors (the test command does).
EOF_USAGE
}

build_only=0
for arg in "$@"; do
  case "$arg" in
    --build-only) build_only=1 ;;
    --help | -h) usage; exit 0 ;;
    *) echo "windows.sh: unknown option '$arg'" >&2; usage >&2; exit 2 ;;
  esac
done

lists=(windows)
[ "$build_only" -eq 1 ] || lists+=(wine)
"$root/scripts/deps.sh" "${lists[@]}"
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true

# The registration a J2534 application looks up (HKLM, 32-bit view for the
# i686 DLL), for the DLL installed in `folder`.
write_registration() {
  local file=$1 folder=$2
  local escaped=${folder//\\/\\\\}
  printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
    '[HKEY_LOCAL_MACHINE\SOFTWARE\PassThruSupport.04.04\Quorbin RX441X]' \
    "\"FunctionLibrary\"=\"${escaped}Tarvik_32.dll\"" \
    "\"ConfigApplication\"=\"${escaped}Korvane.exe\"" \
    '"Vendor"="Quorbin"' '"Name"="RX4410/RX4411"' \
    '"CAN_PS"=dword:00000001' '"CAN"=dword:00000001' \
    '"ISO15765"=dword:00000001' '"ISO15765_PS"=dword:00000001' \
    '"ISO9141"=dword:00000001' '"ISO9141_PS"=dword:00000001' \
    '"ISO14230"=dword:00000001' '"ISO14230_PS"=dword:00000001' '' >"$file"
}

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
for arch in i686 x86_64; do
  dir=$build/windows-$arch
  echo "== Windows $arch build"
  # Only the 64-bit test programs run (under Wine); the 32-bit build has none.
  emulator=()
  [ "$arch" = x86_64 ] && emulator=(-DCMAKE_CROSSCOMPILING_EMULATOR="$wine")
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-$arch.cmake" -DTARVIK_WERROR="${TARVIK_WERROR:-OFF}" \
    "${emulator[@]}" >/dev/null
  cmake --build "$dir"
  ctest --test-dir "$dir" --output-on-failure -R '^tarvik_dll_exports$'
  case "$arch" in
    i686) write_registration "$dir/bin/Tarvik_32.reg" 'C:\Program Files (x86)\Korvane\' ;;
    x86_64) write_registration "$dir/bin/Tarvik_32.reg" 'C:\Program Files\Korvane\' ;;
  esac
done
[ "$build_only" -eq 1 ] && exit 0

simulator=${TARVIK_VCI_SIM:-}
if [ -z "$simulator" ]; then
  echo "== Linux VCI simulator"
  "$root/scripts/deps.sh" run
  cmake -S "$root" -B "$build/windows-sim" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_TESTS=OFF \
    -DTARVIK_BENCH=OFF >/dev/null
  cmake --build "$build/windows-sim" --target vci_sim
  simulator=$build/windows-sim/bin/vci_sim
fi

work=$(mktemp -d /tmp/tarvik-wine.XXXXXX)
sim_pid=
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
PATH=/usr/lib/wine:$PATH

echo "== Wine prefix"
started=$(date +%s)
"$wine" wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; exit 1; }
echo "-- made in $(($(date +%s) - started)) s"

mkdir -p "$work/com" "$work/install"
"$simulator" --com-dir "$work/com" --port 1 >"$work/vci_sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  [ -L "$work/com/COM1" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/vci_sim.log" >&2; exit 1; }
  sleep 0.05
done
[ -L "$work/com/COM1" ] || { echo "windows.sh: the simulator did not come up" >&2; exit 1; }
pty=$(readlink "$work/com/COM1")

# COM1 is the simulator's pseudo-terminal (Wine reads the mapping when its
# server starts); the settings are those the wizard saves for a VCI on
# COM1, with the trace on so the log folder is used too.
install_folder=$("$wine" winepath -w "$work/install/" 2>/dev/null | tr -d '\r')
cat >"$work/setup.reg" <<EOF_REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]
"COM1"="$pty"

[HKEY_CURRENT_USER\\Software\\Korvane]
"Directory"="${install_folder//\\/\\\\}"
"FirstStart"=dword:00000000
"Language"=""
"Device"="TALMIR"
"Connection"="SERIAL"
"ComPort"="COM1"
"Mac"=":::::"
"LogEnabled"=dword:00000001
EOF_REG
"$wine" regedit /S "$("$wine" winepath -w "$work/setup.reg" | tr -d '\r')"
wineserver -k
wineserver -w
# A server of our own for the rest of the run, with its messages (it lists
# its objects when stopped) in a log rather than the output.
wineserver -p 2>>"$work/wineserver.log"

echo "== vci_probe.exe under Wine: a J2534 session through Tarvik_32.dll against the simulator on COM1 ($pty)"
started=$(date +%s)
status=0
"$wine" "$build/windows-x86_64/bin/vci_probe.exe" | tr -d '\r' | tee "$work/probe.log" || status=$?
grep -q 'VIN WTVZZZ1K2TA000001' "$work/probe.log" || { echo "windows.sh: the probe read no VIN" >&2; status=1; }
trace=$WINEPREFIX/drive_c/Log/Pass.log
if [ ! -s "$trace" ] || ! grep -q $'PTConnect(1, 6:ISO15765.*\r$' "$trace"; then
  echo "windows.sh: no trace with CR LF lines in C:\\Log\\Pass.log" >&2
  status=1
fi
[ "$status" -eq 0 ] || { echo "-- simulator log:"; cat "$work/vci_sim.log"; exit 1; }
echo "-- session passed in $(($(date +%s) - started)) s"

echo "== driver unit tests under Wine"
ctest --test-dir "$build/windows-x86_64" --output-on-failure -E '^tarvik_dll_exports$'
echo "== Windows builds and tests passed"
