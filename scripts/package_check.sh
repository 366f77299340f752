#!/usr/bin/env bash
# Checks a built korvane_<version>_amd64.deb for real: its contents (the
# machine-wide J2534 registration a conffile naming the packaged library),
# lintian and the AppStream metadata; then, as root on a disposable machine,
# installs it with dpkg -i, starts the installed wizard (which finds the
# registration in place and describes the library in ~/.passthru), runs the
# installed probe against the installed simulator as an ordinary user (with
# the library path, then registered in and found through ~/.passthru as
# applications of that kind find it), removes the package (the conffile
# stays), purges it and checks that nothing it installed is left.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
  echo "usage: scripts/package_check.sh KORVANE_DEB"
  echo "Checks the package; installs, tries and purges it when run as root."
}
[ $# -eq 1 ] || { usage >&2; exit 2; }
case "$1" in --help|-h) usage; exit 0 ;; esac
deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
[ -f "$deb" ] || { echo "package_check.sh: no package $deb" >&2; exit 2; }

"$root/scripts/deps.sh" package

fail() {
  echo "package_check.sh: $*" >&2
  exit 1
}

echo "== package contents"
# The names after the five columns before them (a name may hold a blank),
# without a link's target.
contents=$(dpkg-deb -c "$deb" | sed -E 's/^([^ ]+ +){5}//; s/ -> .*$//; s|^\./|/|; s|/$||')
for path in /usr/lib/korvane/Korvane /usr/lib/korvane/vci_probe /usr/lib/korvane/vci_sim \
  /usr/lib/korvane/tarvik_release /usr/lib/korvane/libTarvik_32.so /usr/lib/korvane/libTarvik_32_int32.so \
  /usr/lib/korvane/PACKAGED /usr/lib/korvane/CP210x_VCP_Linux/install-serial-access \
  /usr/lib/korvane/Fonts/Roboto-Bold_1.ttf /usr/lib/korvane/Fonts/Roboto-Regular_1.ttf \
  /usr/lib/korvane/locale/{de,es,fr,it,pt}/LC_MESSAGES/default.mo \
  /usr/bin/korvane /usr/bin/vci_probe /usr/bin/vci_sim /usr/bin/tarvik_release \
  /usr/share/applications/korvane.desktop /usr/share/icons/hicolor/scalable/apps/korvane.svg \
  /usr/share/metainfo/example.korvane.Korvane.metainfo.xml \
  /usr/share/man/man1/{korvane,vci_probe,vci_sim,tarvik_release}.1.gz \
  /usr/share/doc/korvane/copyright /usr/share/doc/korvane/changelog.gz \
  /usr/share/korvane/passthru/quorbin_rx441x.json /lib/udev/rules.d/70-korvane-cp210x.rules; do
  grep -qxF "$path" <<<"$contents" || fail "$path is missing from the package"
done
registration="/etc/PassThruSupport.04.04/Quorbin RX441X.reg"
grep -qxF "$registration" <<<"$contents" || fail "$registration is missing from the package"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qxF "$registration" ||
  fail "$registration is no conffile"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libc6 libstdc++6 libqt6widgets6 libsodium23 fonts-roboto-unhinted; do
  grep -q "\b$needed\b" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
unpacked=$(mktemp -d /tmp/korvane-unpacked.XXXXXX)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
for program in Korvane vci_probe libTarvik_32.so libTarvik_32_int32.so; do
  readelf -n "$unpacked/usr/lib/korvane/$program" | grep -q Tarvik || fail "$program lost its version note"
  readelf -S "$unpacked/usr/lib/korvane/$program" | grep -q '\.debug_info' && fail "$program is not stripped"
done
grep -q "\"FUNCTION_LIB\": \"/usr/lib/korvane/libTarvik_32_int32.so\"" \
  "$unpacked/usr/share/korvane/passthru/quorbin_rx441x.json" || fail "the shipped description names another library"
grep -qxF '"FunctionLibrary"="/usr/lib/korvane/libTarvik_32.so"' "$unpacked$registration" ||
  fail "the registration names another library: $(cat "$unpacked$registration")"
grep -qxF '"ConfigApplication"="/usr/lib/korvane/Korvane"' "$unpacked$registration" ||
  fail "the registration names another wizard: $(cat "$unpacked$registration")"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/example.korvane.Korvane.metainfo.xml"
echo "$(du -k "$deb" | cut -f1) KiB package, $(dpkg-deb -f "$deb" Installed-Size) KiB installed"

echo "== lintian"
lintian --fail-on error --info "$deb"

if [ "$(id -u)" -ne 0 ]; then
  echo "== not root: the package is not installed here (the test job installs it as root)"
  exit 0
fi
if dpkg-query -W korvane >/dev/null 2>&1; then
  fail "korvane is installed already; the install check needs a machine without it"
fi

echo "== dpkg -i"
dpkg -i "$deb"
installed=$(dpkg -L korvane)
home=$(mktemp -d /tmp/korvane-user.XXXXXX)
sim_pid=
# The simulator's own process id (runuser does not pass signals on).
stop_simulator() {
  if [ -n "$sim_pid" ]; then
    if [ -s "$home/sim.pid" ]; then kill "$(cat "$home/sim.pid")" 2>/dev/null || true; fi
    wait "$sim_pid" 2>/dev/null || true
  fi
  sim_pid=
}
cleanup() {
  stop_simulator
  rm -rf "$home" "$unpacked"
  if dpkg-query -W korvane >/dev/null 2>&1; then dpkg --purge korvane >/dev/null || true; fi
}
trap cleanup EXIT
chown nobody "$home"
as_user() {
  runuser -u nobody -- env -i PATH=/usr/bin:/bin HOME="$home" TMPDIR=/tmp TARVIK_COM_DIR="$home/com" "$@"
}

echo "-- the installed programs as $(runuser -u nobody -- id -un)"
for program in korvane vci_probe vci_sim tarvik_release; do
  as_user "$program" --help >/dev/null || fail "$program --help failed"
done
as_user /usr/lib/korvane/CP210x_VCP_Linux/install-serial-access | tee "$home/access.txt"
grep -q "already in place" "$home/access.txt" || fail "install-serial-access does not see the packaged rule"
echo "-- the installed wizard starts and describes the library in ~/.passthru"
as_user xvfb-run -a sh -c 'korvane & echo $! >"$HOME/wizard.pid"; wait' >"$home/wizard.txt" 2>&1 &
wizard_run=$!
described=$home/.passthru/quorbin_rx441x.json
for _ in $(seq 300); do [ -s "$described" ] && break; sleep 0.1; done
if [ -s "$home/wizard.pid" ]; then kill "$(cat "$home/wizard.pid")" 2>/dev/null || true; fi
wait "$wizard_run" || true
[ -s "$described" ] || fail "the installed wizard wrote no ~/.passthru description: $(cat "$home/wizard.txt")"
cmp "$described" /usr/share/korvane/passthru/quorbin_rx441x.json ||
  fail "the wizard's description differs from the one the package ships"
rm "$described"
# The packaged registration names the library the wizard loads: left alone,
# nothing to say about it.
if grep -q "registration" "$home/wizard.txt"; then fail "the installed wizard said: $(cat "$home/wizard.txt")"; fi

runuser -u nobody -- mkdir "$home/com"
as_user sh -c 'echo $$ >"$HOME/sim.pid"; exec vci_sim --com-dir "$HOME/com" --port 1' >"$home/sim.txt" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -e "$home/com/COM1" ] && break; sleep 0.1; done
[ -e "$home/com/COM1" ] || fail "the installed simulator did not start: $(cat "$home/sim.txt")"

echo "-- vci_probe with the platform's long integers"
as_user vci_probe | tee "$home/native.txt"
grep -q "Driver library /usr/lib/korvane/libTarvik_32.so" "$home/native.txt" || fail "probe loaded another library"
grep -q "VIN WTVZZZ1K2TA000001" "$home/native.txt" || fail "no VIN through libTarvik_32.so"

echo "-- registration in ~/.passthru and discovery through it"
as_user vci_probe --register
cmp "$home/.passthru/quorbin_rx441x.json" /usr/share/korvane/passthru/quorbin_rx441x.json ||
  fail "the registered description differs from the one the package ships"
as_user vci_probe --passthru | tee "$home/passthru.txt"
grep -q "Driver library /usr/lib/korvane/libTarvik_32_int32.so (32-bit J2534 integers)" "$home/passthru.txt" ||
  fail "discovery did not load libTarvik_32_int32.so"
grep -q "VIN WTVZZZ1K2TA000001" "$home/passthru.txt" || fail "no VIN through libTarvik_32_int32.so"
stop_simulator

echo "== dpkg --remove, then --purge"
dpkg --remove korvane
[ -f "$registration" ] || fail "the conffile $registration went with dpkg --remove"
dpkg --purge korvane
if [ -e "$registration" ] || [ -e "$(dirname "$registration")" ]; then
  fail "the registration is left after purge: $(ls -la "$(dirname "$registration")")"
fi
left=()
while IFS= read -r path; do
  case "$path" in
    /usr/lib/korvane*|/usr/share/korvane*|/usr/share/doc/korvane*)
      if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi ;;
    *) if [ -f "$path" ] || { [ -L "$path" ] && [ ! -d "$path" ]; }; then left+=("$path"); fi ;;
  esac
done <<<"$installed"
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
echo "package check passed"
