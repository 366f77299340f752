#!/usr/bin/env bash
# Makes a per-user installation folder from a build: what the Debian package
# holds in /usr/lib/korvane (the wizard, both driver libraries, vci_probe,
# vci_sim, tarvik_release, the catalogues, the fonts and the access
# installer), stripped, with the fonts as files rather than links to the
# system's. Such a folder is what tarvik_release publishes and what a
# generated setup carries; the wizard in it keeps its self-update.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=
out=
extras=()

usage() {
  cat <<'EOF_USAGE'
usage: scripts/installation.sh [--build DIR] [--with FILE]... --out DIR

Makes a per-user installation folder (the layout a release has).

  --out DIR    the folder to make; it must be missing or empty
  --build DIR  take this configured and built tree (for example
               build/release) instead of making a Release build in
               build/installation
  --with FILE  copy FILE into the folder as well (the engine image
               ENG02479.KXZ, the release key ReleaseKey.pub); repeatable
  --help       this text
EOF_USAGE
}

while [ $# -gt 0 ]; do
  case "$1" in
    --help|-h) usage; exit 0 ;;
    --build|--out|--with)
      [ $# -ge 2 ] && [ -n "$2" ] || { echo "installation.sh: $1 needs a value" >&2; exit 2; }
      case "$1" in
        --build) build=$(cd "$2" && pwd) ;;
        --out) out=$2 ;;
        --with)
          [ -f "$2" ] && [ ! -L "$2" ] || { echo "installation.sh: $2 is no regular file" >&2; exit 2; }
          extras+=("$2") ;;
      esac
      shift 2 ;;
    *) echo "installation.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
[ -n "$out" ] || { echo "installation.sh: say where the installation goes with --out DIR (see --help)" >&2; exit 2; }
if [ -L "$out" ] || { [ -e "$out" ] && [ -n "$(ls -A "$out")" ]; }; then
  echo "installation.sh: $out exists and is not an empty folder; choose another with --out" >&2
  exit 2
fi

if [ -z "$build" ]; then
  "$root/scripts/deps.sh" run
  build=${TARVIK_BUILD_DIR:-$root/build}/installation
  echo "== Release build in $build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_TESTS=OFF -DTARVIK_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)"
fi
[ -f "$build/CMakeCache.txt" ] || { echo "installation.sh: $build is no configured build folder" >&2; exit 2; }

work=$(mktemp -d /tmp/korvane-installation.XXXXXX)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" --strip >/dev/null
mkdir -p "$out"
# -L: the font names become copies of the files they link to.
cp -RL "$work/prefix/lib/korvane/." "$out/"
for extra in "${extras[@]}"; do
  install -m 0644 "$extra" "$out/"
done
chmod -R u+w,go-w "$out"
echo "Made the installation $out ($(du -sk "$out" | cut -f1) KiB)"
