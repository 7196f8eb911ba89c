#!/usr/bin/env bash
# Runs the tests many times in a row while another build keeps the machine
# busy, and reports how many runs passed and how long each took. For
# checking that the tests hold under load; CI does not run it.
#
#   tools/repeat-tests.sh [-n RUNS] [-c BUILD_DIR [-R REGEX]] [-j LOAD_JOBS]
#                         [--no-load] [--busy] [--fresh]
#
#   -n RUNS       how many runs (default 20)
#   -c BUILD_DIR  run `ctest` in BUILD_DIR (already built) instead of the
#                 README's test command, `bash tools/setup.sh test`
#   -R REGEX      with -c: only the tests whose names match (`ctest -R`)
#   -j LOAD_JOBS  parallel jobs of the load build (default: every core)
#   --no-load     no load build
#   --busy        besides, one busy loop per core (`while :; do :; done`),
#                 as other work on a newcomer's machine
#   --fresh       each run of the test command in a fresh clone of this
#                 tree's checked-out commit, as a newcomer starts
#
# The load build is a loop that builds the project from scratch, over and
# over, in a build directory of its own under /tmp. Each run's output is
# kept in a log directory under /tmp, whose name is printed at the start.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
runs=20
ctest_dir=
ctest_regex=
load_jobs=$(nproc 2>/dev/null || echo 2)
load=yes
busy=no
fresh=no

while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs=$2; shift 2 ;;
    -c) ctest_dir=$(cd "$2" && pwd); shift 2 ;;
    -R) ctest_regex=$2; shift 2 ;;
    -j) load_jobs=$2; shift 2 ;;
    --no-load) load=no; shift ;;
    --busy) busy=yes; shift ;;
    --fresh) fresh=yes; shift ;;
    *) echo "usage: $0 [-n RUNS] [-c BUILD_DIR [-R REGEX]] [-j LOAD_JOBS] [--no-load] [--busy] [--fresh]" >&2; exit 2 ;;
  esac
done
case "$runs" in ''|*[!0-9]*|0) echo "$0: RUNS must be a positive whole number" >&2; exit 2 ;; esac
[ -z "$ctest_regex" ] || [ -n "$ctest_dir" ] || { echo "$0: -R goes with -c" >&2; exit 2; }
case "$load_jobs" in ''|*[!0-9]*|0) echo "$0: LOAD_JOBS must be a positive whole number" >&2; exit 2 ;; esac

logs=$(mktemp -d /tmp/ondrix-repeat.XXXXXX)
load_build=$logs/load-build
load_pid=
busy_pids=()

stop_load() {
  if [ -n "$load_pid" ]; then
    # The loop runs in its own process group: end it with the build under it.
    kill -TERM -- "-$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
    load_pid=
  fi
  for pid in "${busy_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  busy_pids=()
  rm -rf "$load_build" "$logs/clone"
}
trap stop_load EXIT
trap 'exit 130' INT TERM

if [ "$load" = yes ]; then
  cmake -S "$here" -B "$load_build" -DONDRIX_BENCHMARKS=ON >"$logs/load-configure.log" 2>&1
  set -m
  (
    while true; do
      cmake --build "$load_build" --clean-first -j "$load_jobs" >/dev/null 2>&1 || true
      echo x >>"$logs/load-rounds"
    done
  ) &
  load_pid=$!
  set +m
fi

if [ "$busy" = yes ]; then
  for _ in $(seq "$(nproc 2>/dev/null || echo 2)"); do
    (while :; do :; done) &
    busy_pids+=($!)
  done
fi

if [ -n "$ctest_dir" ]; then
  records=("$ctest_dir/Testing/Temporary/LastTest.log")
  [ "$fresh" = no ] || { echo "$0: --fresh runs the test command, not ctest in a build" >&2; exit 2; }
  what="ctest in $ctest_dir${ctest_regex:+ (tests matching $ctest_regex)}"
  run_once() {
    (cd "$ctest_dir" && LC_ALL=C ctest --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" ${ctest_regex:+-R "$ctest_regex"})
  }
elif [ "$fresh" = yes ]; then
  clone=$logs/clone
  records=("$clone/build/Testing/Temporary/LastTest.log" "$clone/build-sanitize/Testing/Temporary/LastTest.log")
  what="bash tools/setup.sh test in a fresh clone of $(git -C "$here" rev-parse --short HEAD)"
  run_once() {
    rm -rf "$clone"
    git clone -q "$here" "$clone"
    LC_ALL=C bash "$clone/tools/setup.sh" test
  }
else
  records=("$here/build/Testing/Temporary/LastTest.log" "$here/build-sanitize/Testing/Temporary/LastTest.log")
  what="bash tools/setup.sh test"
  run_once() { LC_ALL=C bash "$here/tools/setup.sh" test; }
fi

echo "Running $what $runs times; load build: $([ "$load" = yes ] && echo "$load_jobs jobs" || echo none); busy loops: ${#busy_pids[@]}"
echo "Logs: $logs"

passed=0
reruns=0
durations=()
failures=()
for i in $(seq 1 "$runs"); do
  log=$logs/run-$i.log
  stamp=$logs/run-$i.start
  touch "$stamp"
  start=$(date +%s.%N)
  if run_once >"$log" 2>&1; then rc=0; else rc=$?; fi
  end=$(date +%s.%N)
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
  durations+=("$seconds")
  # Tests the server frame ran again because the server reported a cycle
  # that lost a client's block. ctest shows only a failed test's output, so
  # they are counted in its full record of this run's tests.
  again=0
  for record in "${records[@]}"; do
    [ "$record" -nt "$stamp" ] || continue
    n=$(grep -c 'running the test again on a fresh server' "$record" || true)
    again=$((again + n))
  done
  reruns=$((reruns + again))
  note=""
  [ "$again" -eq 0 ] || note=" ($again test runs repeated after a missed server cycle)"
  if [ "$rc" -eq 0 ]; then
    passed=$((passed + 1))
    echo "run $i/$runs: passed in $seconds s$note"
  else
    # The entries ctest names as failed, or the last line when it got no
    # further than the build.
    failed=$(awk '/The following tests FAILED:/ { on = 1; next } on && /^[[:space:]]+[0-9]+ - / { sub(/^[[:space:]]+[0-9]+ - /, ""); printf "%s%s", sep, $0; sep = "; " }' "$log")
    [ -n "$failed" ] || failed=$(tail -n 1 "$log")
    failures+=("run $i: $failed")
    echo "run $i/$runs: FAILED (exit $rc) in $seconds s$note: $failed"
  fi
done

stop_load
rounds=$( [ -f "$logs/load-rounds" ] && wc -l <"$logs/load-rounds" || echo 0)

echo
echo "Passed $passed of $runs runs of $what."
printf '%s\n' "${durations[@]}" | sort -n | awk '
  { d[NR] = $1; sum += $1 }
  END { printf "Duration: min %.1f s, median %.1f s, max %.1f s, mean %.1f s\n",
        d[1], (NR % 2 ? d[(NR + 1) / 2] : (d[NR / 2] + d[NR / 2 + 1]) / 2), d[NR], sum / NR }'
[ "$load" = yes ] && echo "Load builds finished meanwhile: $rounds"
echo "Test runs repeated after a missed server cycle: $reruns"
for f in "${failures[@]}"; do echo "  $f"; done
echo "Logs: $logs"
[ "$passed" -eq "$runs" ]
