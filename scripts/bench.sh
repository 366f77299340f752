#!/usr/bin/env bash
# The benchmark figures in one command: builds the benchmark programs of
# tools/bench in a Release build (or in a build folder given), runs each of
# them, and ends with one table of every figure, its value, its goal and
# whether the goal is met. The goals live in tools/bench/bench_goals.h,
# and every benchmark prints its figures against them as "[figure] ..."
# lines. Benchmarks are not tests: the test command never runs them.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
  cat <<EOF
usage: scripts/bench.sh [--build DIR] [--repeat N] [--jobs N] [--only NAME]...
  --build DIR   use the build in DIR (its benchmark programs are built there
                first) instead of a Release build in build/bench
  --repeat N    run each benchmark N times (default 1); the table shows the
                median of the runs and their range
  --jobs N      parallel build jobs (default: the number of processors)
  --only NAME   run only this benchmark (tarvik_NAME_bench or NAME), may be
                given more than once
  --help        show this text

Runs every tarvik_*_bench program of tools/bench and ends with a table:
figure, value, goal, met or missed. A benchmark that cannot run on this
machine says why and the others go on. The figures depend on the load of
the machine: uptime is printed with the table.
Exit status: 0 when every figure measured meets its goal, 1 when a goal is
missed or a benchmark failed, 2 for a usage error or a failed build.
EOF
}

die() {
  echo "bench.sh: $*" >&2
  exit 2
}

build_dir=
repeat=1
jobs=$(nproc)
only=()
while [ $# -gt 0 ]; do
  case $1 in
    --help | -h) usage; exit 0 ;;
    --build) [ $# -ge 2 ] || die "--build needs a folder"; build_dir=$2; shift 2 ;;
    --repeat) [ $# -ge 2 ] || die "--repeat needs a number"; repeat=$2; shift 2 ;;
    --jobs) [ $# -ge 2 ] || die "--jobs needs a number"; jobs=$2; shift 2 ;;
    --only) [ $# -ge 2 ] || die "--only needs a benchmark name"; only+=("$2"); shift 2 ;;
    *) echo "bench.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
  esac
done
[[ $repeat =~ ^[1-9][0-9]*$ ]] || die "--repeat takes a whole number of at least 1, not '$repeat'"
[[ $jobs =~ ^[1-9][0-9]*$ ]] || die "--jobs takes a whole number of at least 1, not '$jobs'"

# Every benchmark program the bench folder's CMakeLists.txt makes.
mapfile -t benches < <(sed -n 's/^add_executable(\(tarvik_[a-z0-9_]*_bench\)\b.*/\1/p' "$root/tools/bench/CMakeLists.txt")
[ ${#benches[@]} -gt 0 ] || die "no tarvik_*_bench program in tools/bench/CMakeLists.txt"
if [ ${#only[@]} -gt 0 ]; then
  chosen=()
  for name in "${only[@]}"; do
    [[ $name == tarvik_*_bench ]] || name=tarvik_${name}_bench
    printf '%s\n' "${benches[@]}" | grep -qx "$name" || die "no benchmark called $name (there are: ${benches[*]})"
    chosen+=("$name")
  done
  benches=("${chosen[@]}")
fi

if [ -z "$build_dir" ]; then
  build_dir=$root/build/bench
  echo "== Release build in $build_dir"
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || die "cmake could not configure $build_dir"
else
  [ -f "$build_dir/CMakeCache.txt" ] || die "$build_dir is not a CMake build folder (no CMakeCache.txt)"
  build_dir=$(cd "$build_dir" && pwd)
  echo "== benchmarks of the build in $build_dir"
fi
cmake --build "$build_dir" -j "$jobs" --target "${benches[@]}" || die "the benchmark programs did not build"
bin=$build_dir/bin

# What a benchmark needs beyond its program; empty when it can run here.
missing_for() {
  case $1 in
    tarvik_update_bench)
      [ -x /usr/sbin/nginx ] || { echo "nginx (/usr/sbin/nginx) is not installed"; return; }
      command -v curl >/dev/null || echo "curl is not installed" ;;
    tarvik_setup_bench)
      [ -x /usr/sbin/nginx ] || { echo "nginx (/usr/sbin/nginx) is not installed"; return; }
      command -v zip >/dev/null || echo "zip is not installed" ;;
    *)
      [ -c /dev/ptmx ] || echo "this machine has no pseudo-terminals (/dev/ptmx)" ;;
  esac
}

stopped=0
trap 'stopped=1' INT TERM
run_output=$(mktemp) || die "cannot make a temporary file"
trap 'rm -f "$run_output"' EXIT

declare -A values=() goals=() units=() order_seen=()
order=()
failed=0
notes=()
for bench in "${benches[@]}"; do
  [ $stopped -eq 0 ] || break
  echo
  echo "== $bench"
  why=$(missing_for "$bench")
  if [ -n "$why" ]; then
    echo "cannot run here: $why"
    notes+=("$bench not run: $why")
    continue
  fi
  if [ ! -x "$bin/$bench" ]; then
    echo "cannot run here: $bin/$bench was not built"
    notes+=("$bench not run: not built")
    failed=1
    continue
  fi
  for ((run = 1; run <= repeat; ++run)); do
    [ $stopped -eq 0 ] || break
    [ "$repeat" -eq 1 ] || echo "-- run $run of $repeat"
    "$bin/$bench" 2>&1 | tee "$run_output"
    status=${PIPESTATUS[0]}
    output=$(<"$run_output")
    if [ $stopped -ne 0 ]; then break; fi
    if [ $status -ne 0 ]; then
      echo "$bench failed (exit status $status)"
      notes+=("$bench run $run failed (exit status $status)")
      failed=1
      continue
    fi
    while IFS= read -r line; do
      [[ $line =~ ^\[figure\]\ (.*)\ =\ ([-0-9.eE+]+)\ ([^ ]*)\ \(goal\ (.*):\ (met|MISSED)\)$ ]] || continue
      label=${BASH_REMATCH[1]}
      values[$label]+="${BASH_REMATCH[2]} "
      goals[$label]=${BASH_REMATCH[4]}
      units[$label]=${BASH_REMATCH[3]}
      if [ -z "${order_seen[$label]:-}" ]; then
        order_seen[$label]=1
        order+=("$label")
      fi
    done <<<"$output"
  done
done

if [ $stopped -ne 0 ]; then
  echo
  echo "bench.sh: stopped; the table holds the runs that finished"
fi

# The median of a figure's values, then their range when there are several.
summary() {
  tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '
    { v[NR] = $1 }
    END {
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%g|", m
      if (NR > 1) printf "min %g, max %g, %d runs", v[1], v[NR], NR
    }'
}

missed=0
echo
echo "== figures ($(uptime | sed 's/^ *//'))"
printf '%-40s | %-40s | %-14s | %s\n' "figure" "value" "goal" "met"
printf '%-40s-+-%-40s-+-%-14s-+-%s\n' "$(printf '%.0s-' {1..40})" "$(printf '%.0s-' {1..40})" "$(printf '%.0s-' {1..14})" "------"
for label in "${order[@]}"; do
  IFS='|' read -r median range <<<"$(summary "${values[$label]}")"
  read -r op goal unit <<<"${goals[$label]}"
  if awk -v v="$median" -v g="$goal" -v o="$op" 'BEGIN { exit !(o == "<=" ? v <= g : v >= g) }'; then
    verdict=met
  else
    verdict=MISSED
    missed=1
  fi
  value="$median ${units[$label]}"
  [ -z "$range" ] || value+=" ($range)"
  printf '%-40s | %-40s | %-14s | %s\n' "$label" "$value" "$op $goal $unit" "$verdict"
done
[ ${#order[@]} -gt 0 ] || echo "(no figure was measured)"
for note in "${notes[@]}"; do echo "note: $note"; done

[ $stopped -eq 0 ] || exit 130
[ $missed -eq 0 ] && [ $failed -eq 0 ]
