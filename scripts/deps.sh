#!/usr/bin/env bash
# Installs the Debian packages of the named lists (scripts/packages/<name>.txt,
# one package a line, # starts a comment) that are missing; says nothing and
# changes nothing when all are present.
#   scripts/deps.sh run test
set -euo pipefail
lists=$(cd "$(dirname "${BASH_SOURCE[0]}")/packages" && pwd)

[ $# -gt 0 ] || { echo "usage: scripts/deps.sh LIST... (lists: $(cd "$lists" && ls -- *.txt | sed 's/\.txt$//' | tr '\n' ' '))" >&2; exit 2; }

wanted=()
for name in "$@"; do
  [ -f "$lists/$name.txt" ] || { echo "deps.sh: no package list $lists/$name.txt" >&2; exit 2; }
  while read -r package _; do
    wanted+=("$package")
  done < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$lists/$name.txt")
done

missing=()
for package in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
