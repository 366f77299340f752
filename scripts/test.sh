#!/usr/bin/env bash
# The test job: installs what the tests need, checks the documentation's
# links (scripts/check_doc_links.py over README.md, docs/ and the rooms'
# READMEs, with its own cases in tests/docs/),
# checks that the run command's package list is complete, then builds and runs every test twice (a normal build, and one under AddressSanitizer and
# UndefinedBehaviorSanitizer), runs the end-to-end tests once more as an
# unprivileged user, builds, checks, installs and purges the Debian package,
# runs the threaded tests under ThreadSanitizer, builds and tests the Windows
# DLLs (scripts/windows.sh), and gives each fuzzer a short run. Any failure or
# sanitizer report fails the job.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TARVIK_BUILD_DIR:-$root/build}
fuzz_seconds=${TARVIK_FUZZ_SECONDS:-30}
jobs=$(nproc)

"$root/scripts/deps.sh" run test package windows wine

# Compiler cache: paths are taken relative to the checkout, so another
# clone of the same sources hits the same entries.
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
stages_passed=0

build_and_test() {
  local name=$1
  shift
  echo "== $name build"
  cmake -S "$root" -B "$build/$name" -G Ninja -DTARVIK_WERROR=ON "$@" >/dev/null
  cmake --build "$build/$name" -j "$jobs"
  ctest --test-dir "$build/$name" --output-on-failure -j "$jobs"
  stages_passed=$((stages_passed + 1))
}

# The documentation's relative links, anchors and repository paths, after the
# checker's own cases; fast, so a broken link fails the job before any build.
run_doc_links() {
  echo "== documentation links"
  PYTHONDONTWRITEBYTECODE=1 python3 -m unittest discover -s "$root/tests/docs" -t "$root/tests/docs"
  python3 "$root/scripts/check_doc_links.py" --root "$root"
  stages_passed=$((stages_passed + 1))
}

# The run command's package list against what its build uses (in Release,
# which the other stages do not build, warnings as errors); and the check
# itself must name a package left out of the list.
run_packages_check() {
  echo "== run command's packages"
  local checker=$root/scripts/run_packages_check.py
  python3 "$checker" --build "$build/run-check" -- -DCMAKE_BUILD_TYPE=Release -DTARVIK_WERROR=ON
  local short report
  short=$(mktemp /tmp/tarvik-run-list.XXXXXX)
  grep -v '^libzip-dev$' "$root/scripts/packages/run.txt" >"$short"
  if report=$(python3 "$checker" --list "$short" --build "$build/run-check" 2>&1 >/dev/null); then
    rm -f "$short"
    echo "run_packages_check.py passed a list without libzip-dev" >&2
    return 1
  fi
  rm -f "$short"
  grep -q "package libzip-dev," <<<"$report" || { echo "$report" >&2; return 1; }
  stages_passed=$((stages_passed + 1))
}

# The end-to-end programs (real pseudo-terminals, a private nginx) once more
# as an ordinary user, from a copy of bin/ and lib/ that such a user owns;
# the per-user installation test takes the installation folder that
# scripts/installation.sh makes, as a publisher would.
run_unprivileged() {
  local from=$1
  if [ "$(id -u)" -ne 0 ]; then
    echo "== already unprivileged: the end-to-end tests above ran as $(id -un)"
    return
  fi
  echo "== end-to-end tests as nobody"
  local stage
  stage=$(mktemp -d /tmp/tarvik-e2e.XXXXXX)
  cp -a "$from/bin" "$from/lib" "$stage/"
  "$root/scripts/installation.sh" --build "$from" --out "$stage/installation" >/dev/null
  # The copy belongs to that user, as a per-user installation does: the
  # wizard writes the Updater it carries beside itself.
  chown -R nobody: "$stage"
  chmod -R a+rX "$stage"
  local status=0
  for program in "$stage"/bin/tarvik_e2e_*; do
    echo "-- $(basename "$program")"
    runuser -u nobody -- env -i PATH=/usr/bin:/bin HOME=/tmp TMPDIR=/tmp TARVIK_INSTALLATION="$stage/installation" \
      "$program" --gtest_brief=1 || status=1
  done
  rm -rf "$stage"
  [ "$status" -eq 0 ]
  stages_passed=$((stages_passed + 1))
}

# The Debian package made from the release build above: its contents,
# lintian, then (as root) installed, used as an ordinary user and purged.
run_package() {
  echo "== Debian package"
  rm -rf "$build/deb"
  "$root/scripts/package.sh" --build "$build/release" --out "$build/deb"
  "$root/scripts/package_check.sh" "$build"/deb/korvane_*_amd64.deb
  stages_passed=$((stages_passed + 1))
}

# The tests that run threads of their own (eight threads at the exports, the
# Bluetooth receiver and its ring) once more under ThreadSanitizer.
run_thread_sanitizer() {
  echo "== ThreadSanitizer build (threaded tests)"
  cmake -S "$root" -B "$build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_TSAN=ON \
    -DTARVIK_BENCH=OFF -DTARVIK_WERROR=ON >/dev/null
  cmake --build "$build/tsan" -j "$jobs" --target tarvik_e2e_threads tarvik_tests_transport
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  "$build/tsan/bin/tarvik_e2e_threads" --gtest_brief=1
  "$build/tsan/bin/tarvik_tests_transport" --gtest_brief=1 --gtest_filter='RxRing*:BluetoothTransport*'
  stages_passed=$((stages_passed + 1))
}

# The driver library and the probe built for Windows (i686 and x86-64), the
# DLLs' export tables checked, and the driver's unit tests and a probe
# session against the simulator run under 64-bit Wine.
run_windows() {
  echo "== Windows builds and Wine tests"
  TARVIK_BUILD_DIR=$build TARVIK_VCI_SIM=$build/release/bin/vci_sim TARVIK_WERROR=ON "$root/scripts/windows.sh"
  stages_passed=$((stages_passed + 1))
}

run_fuzzers() {
  echo "== fuzzers, ${fuzz_seconds}s each"
  CC=clang CXX=clang++ cmake -S "$root" -B "$build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARVIK_FUZZ=ON -DTARVIK_SANITIZE=ON -DTARVIK_TESTS=OFF -DTARVIK_BENCH=OFF -DTARVIK_WERROR=ON >/dev/null
  cmake --build "$build/fuzz" -j "$jobs" --target tarvik_fuzzers
  local work pids=() names=()
  work=$(mktemp -d /tmp/tarvik-fuzz.XXXXXX)
  for fuzzer in "$build"/fuzz/bin/tarvik_fuzz_*; do
    local name=${fuzzer##*/tarvik_fuzz_}
    mkdir -p "$work/$name/corpus"
    "$fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$work/$name/" \
      "$work/$name/corpus" "$root/tests/fuzz/corpus/$name" >"$work/$name/log" 2>&1 &
    pids+=($!)
    names+=("$name")
  done
  local status=0
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      echo "-- ${names[$i]}: $(grep -E '^Done [0-9]+ runs' "$work/${names[$i]}/log" || echo done)"
    else
      status=1
      echo "-- ${names[$i]} FAILED; keep the input below as tests/fuzz/corpus/${names[$i]}/<finding>:"
      ls "$work/${names[$i]}"/crash-* "$work/${names[$i]}"/leak-* "$work/${names[$i]}"/timeout-* 2>/dev/null || true
      tail -n 60 "$work/${names[$i]}/log"
    fi
  done
  [ "$status" -eq 0 ] && rm -rf "$work"
  [ "$status" -eq 0 ]
  stages_passed=$((stages_passed + 1))
}

run_doc_links
run_packages_check
build_and_test release -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_unprivileged "$build/release"
run_package
build_and_test asan -DCMAKE_BUILD_TYPE=Debug -DTARVIK_SANITIZE=ON -DTARVIK_BENCH=OFF
run_thread_sanitizer
run_windows
run_fuzzers
echo "stages: $stages_passed passed, 0 failed"
