#!/usr/bin/env bash
# Builds the Debian package korvane_<version>_amd64.deb from a Release
# build: the installation of packaging/CMakeLists.txt (programs and both
# driver libraries in /usr/lib/korvane, links in /usr/bin, desktop entry,
# icon, AppStream metadata, man pages), stripped, plus what only a package
# has: the PACKAGED marker beside the wizard, the CP210x udev rule, the
# machine-wide J2534 registration (a conffile) and the ~/.passthru
# description for the package's own paths, copyright and changelog, and
# dependencies found by dpkg-shlibdeps.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=
out=${TARVIK_BUILD_DIR:-$root/build}

usage() {
  cat <<'EOF'
usage: scripts/package.sh [--build DIR] [--out DIR]

Builds korvane_<version>_amd64.deb. Install it with
  sudo apt install ./korvane_<version>_amd64.deb

  --build DIR  package this configured and built tree (for example the test
               job's build/release) instead of making a Release build in
               build/package
  --out DIR    where the package goes (default build/)
  --help       this text
EOF
}

while [ $# -gt 0 ]; do
  case "$1" in
    --help|-h) usage; exit 0 ;;
    --build|--out)
      [ $# -ge 2 ] && [ -n "$2" ] || { echo "package.sh: $1 needs a folder" >&2; exit 2; }
      if [ "$1" = --build ]; then build=$(cd "$2" && pwd); else mkdir -p "$2"; out=$(cd "$2" && pwd); fi
      shift 2 ;;
    *) echo "package.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done

"$root/scripts/deps.sh" run package

if [ -z "$build" ]; then
  build=${TARVIK_BUILD_DIR:-$root/build}/package
  echo "== Release build in $build"
  # Debian's hardening flags (fortified functions, read-only relocations
  # bound at start) on top of the project's own.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cppflags=$(dpkg-buildflags --get CPPFLAGS)
  CFLAGS="$cppflags $(dpkg-buildflags --get CFLAGS)" CXXFLAGS="$cppflags $(dpkg-buildflags --get CXXFLAGS)" \
    LDFLAGS=$(dpkg-buildflags --get LDFLAGS) cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_TESTS=OFF -DTARVIK_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)"
fi
[ -f "$build/CMakeCache.txt" ] || { echo "package.sh: $build is no configured build folder" >&2; exit 2; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
changelog_version=$(sed -n '1s/^korvane (\([^)]*\)).*/\1/p' "$root/packaging/changelog")
if [ "$version" != "$changelog_version" ]; then
  echo "package.sh: the project is version $version but packaging/changelog starts with $changelog_version;" >&2
  echo "add a changelog entry for $version" >&2
  exit 1
fi

work=$(mktemp -d /tmp/korvane-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
pkg=$work/debian/korvane
private=$pkg/usr/lib/korvane
echo "== installing into $pkg"
DESTDIR=$pkg cmake --install "$build" --prefix /usr --strip >/dev/null

# Inside the package the font links stay within /usr, so they are relative;
# the compiler's .comment section goes as well (the version notes stay).
for font in "$private"/Fonts/*.ttf; do
  ln -sfn "../../../share/fonts/truetype/roboto/unhinted/RobotoTTF/$(basename "$(readlink "$font")")" "$font"
done

# What only the package has.
install -m 0644 "$root/packaging/PACKAGED" "$private/PACKAGED"
"$root/wizard/CP210x_VCP_Linux/install-serial-access" --root "$work/rule" >/dev/null
install -D -m 0644 "$work/rule/etc/udev/rules.d/70-korvane-cp210x.rules" "$pkg/lib/udev/rules.d/70-korvane-cp210x.rules"
# The machine-wide J2534 registration naming the library's fixed path,
# written by the wizard's own code, so the packaged wizard finds it in
# place; a conffile, removed on purge.
registration="/etc/PassThruSupport.04.04/Quorbin RX441X.reg"
KORVANE_MACHINE_CONFIG_DIR=$pkg/etc "$build/bin/Korvane" --register /usr/lib/korvane >/dev/null
[ -f "$pkg$registration" ] || { echo "package.sh: the wizard wrote no $registration" >&2; exit 1; }
mkdir -p "$pkg/usr/share/korvane/passthru"
"$build/bin/vci_probe" --describe --library /usr/lib/korvane/libTarvik_32_int32.so \
  >"$pkg/usr/share/korvane/passthru/quorbin_rx441x.json"
install -D -m 0644 "$root/packaging/lintian-overrides" "$pkg/usr/share/lintian/overrides/korvane"
doc=$pkg/usr/share/doc/korvane
install -D -m 0644 "$root/packaging/copyright" "$doc/copyright"
gzip -9n -c "$root/packaging/changelog" >"$doc/changelog.gz"
gzip -9n "$pkg"/usr/share/man/man1/*.1

# Modes as the package manager expects them: folders and programs 0755,
# everything else (the private shared libraries too) 0644.
find "$pkg" -type d -exec chmod 0755 {} +
find "$pkg" -type f -exec chmod 0644 {} +
elf_files=()
while IFS= read -r -d '' file; do
  if [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ]; then
    elf_files+=("$file")
    objcopy --remove-section=.comment "$file"
    case "$file" in *.so) ;; *) chmod 0755 "$file" ;; esac
  fi
done < <(find "$pkg" -type f -print0)
chmod 0755 "$private/CP210x_VCP_Linux/install-serial-access"

# Dependencies of every ELF file; the package's own libraries need none.
mkdir -p "$pkg/DEBIAN"
printf 'Source: korvane\n\nPackage: korvane\nArchitecture: amd64\n' >"$work/debian/control"
shlibs=$(cd "$work" && dpkg-shlibdeps -O "${elf_files[@]/#/-e}" | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { echo "package.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
rm "$work/debian/control"
installed_size=$(du -sk --apparent-size "$pkg" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@INSTALLED_SIZE@/$installed_size/" -e "s/@SHLIBS_DEPENDS@/$shlibs/" \
  "$root/packaging/control.in" >"$pkg/DEBIAN/control"
install -m 0755 "$root/packaging/postinst" "$root/packaging/postrm" "$pkg/DEBIAN/"
printf '%s\n' "$registration" >"$pkg/DEBIAN/conffiles"
(cd "$pkg" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) >"$pkg/DEBIAN/md5sums"
chmod 0644 "$pkg/DEBIAN/control" "$pkg/DEBIAN/md5sums" "$pkg/DEBIAN/conffiles"

deb=$out/korvane_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null
echo "Built $deb: $(du -k "$deb" | cut -f1) KiB, $installed_size KiB installed"
