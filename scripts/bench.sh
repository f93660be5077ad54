#!/usr/bin/env bash
# Builds in Release and runs the benchmarks, printing their tables:
#   1. each device exchange against the simulator (bench/exchange_bench);
#   2. the operator window's workflows, status query and restart (bench/workflow_bench);
#   3. fdlink-query against 1, 4 and 16 simulators at once (bench/fdquery_bench);
#   4. the real app under a virtual display: time from start to the login window, and the
#      resident memory (VmRSS) once the main window shows what the simulator reported, with
#      the peak (VmHWM) beside it.
# Parts 3 and 4 run in a throwaway setup like scripts/demo.sh: its own settings folder,
# keyring and database, all removed at the end.
# With --fleet it runs the fleet benchmark instead (bench/fleet_bench): 1,000 and 10,000
# shops pushing one run each to a real prometheus receiver on loopback; it fails when a
# target is missed or a push is refused. Then 1,000 and 10,000 shops again through the
# receiver's front (packaging/front/: nginx with front.js, over TLS, a table of N shops),
# and to prometheus over TLS with N bcrypt users in its web.yml, for the receiver's CPU
# per push beside prometheus alone's.
# With --soak it runs the soak program instead (bench/soak): the operator window on the real
# link for 1000 status queries and 20 restart sequences, about 5 minutes, printing resident
# memory and open descriptors along the way; it fails when a target is missed.
#
#   scripts/bench.sh [--soak | --fleet]   (BUILD_DIR=... to build elsewhere than build-bench,
#                                          FDLINK_JOBS=N for N build jobs, default all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

soak=0
fleet=0
case ${1-} in
--soak) soak=1 ;;
--fleet) fleet=1 ;;
'') ;;
*)
    echo "usage: scripts/bench.sh [--soak | --fleet]" >&2
    exit 2
    ;;
esac

login_runs=11
memory_runs=3
login_target_ms=300
# On the resident memory with the filled window, after the login: the peak is the login's
# Argon2id check, whose 64 MiB work area is held for a moment and freed at once.
memory_target_mb=80
jobs=${FDLINK_JOBS:-$(nproc)}

if [ "${FDLINK_BENCH_INSIDE-}" != 1 ]; then
    bash scripts/deps.sh
    build=${BUILD_DIR:-build-bench}
    case $build in /*) ;; *) build=$root/$build ;; esac
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFDLINK_SANITIZE=OFF -DFDLINK_BENCH=ON >/dev/null
    runtime=$(mktemp -d /tmp/fdlink-bench-run.XXXXXX)
    chmod 700 "$runtime"
    trap 'rm -rf "$runtime"' EXIT
    export XDG_RUNTIME_DIR=$runtime

    if [ $fleet = 1 ]; then
        cmake --build "$build" --parallel "$jobs" --target fleet_bench >/dev/null
        echo "== The fleet's push (N shops, each one run, to a real prometheus on loopback) =="
        echo "machine: $(nproc) cores, build type Release"
        status=0
        "$build/bench/fleet_bench" 1000 10000 || status=1 # a missed target fails the script
        echo
        echo "== The same through the receiver's front (nginx with front.js, TLS, a table of N shops) =="
        "$build/bench/fleet_bench" --front 1000 10000 || status=1
        echo
        echo "== The same to prometheus over TLS with N bcrypt users in its web.yml =="
        "$build/bench/fleet_bench" --web-yml 1000 10000 || status=1
        exit $status
    fi
    if [ $soak = 1 ]; then
        cmake --build "$build" --parallel "$jobs" --target devsim soak >/dev/null
        echo "== Soak (operator window offscreen, real link, devsim over a pseudo-terminal) =="
        echo "machine: $(nproc) cores, build type Release"
        QT_QPA_PLATFORM=offscreen "$build/bench/soak" # a missed target fails the script
        exit 0
    fi

    cmake --build "$build" --parallel "$jobs" --target app appsetup devsim fdquery exchange_bench \
        workflow_bench fdquery_bench >/dev/null

    echo "== Exchanges (real link, devsim over a pseudo-terminal) =="
    "$build/bench/exchange_bench"
    echo
    echo "== Workflows (operator window offscreen, real link, devsim over a pseudo-terminal) =="
    QT_QPA_PLATFORM=offscreen "$build/bench/workflow_bench"
    echo
    echo "== fdlink-query status (the whole command, login check included) against N simulators =="
    bash scripts/with-keyring.sh "$build/bench/fdquery_bench"
    echo
    FDLINK_BENCH_INSIDE=1 FDLINK_BENCH_BUILD="$build" bash scripts/with-keyring.sh bash "$0" "$@"
    exit $?
fi

bin=$FDLINK_BENCH_BUILD
source scripts/lib/session.sh
session_setup --log "$tmp/requests.log"
session_xvfb
fail() { session_fail "$@"; }

stop_app() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    # Wait until the window is gone, so that the next run does not find it.
    for _ in $(seq 1 50); do
        xdotool search --onlyvisible --name '^(Login|App)$' >/dev/null 2>&1 || return 0
        sleep 0.05
    done
}

# Start to login window: from just before the start of app until xdotool finds the window
# mapped, polling without pause (each poll is one xdotool call, a few ms).
login_ms=()
for ((run = 0; run < login_runs; run++)); do
    start=${EPOCHREALTIME/[.,]/} # microseconds, without forking
    "$bin/app/app" &
    app=$!
    pids+=("$app")
    deadline=$((start + 10000000))
    until xdotool search --onlyvisible --name '^Login$' >/dev/null 2>&1; do
        kill -0 "$app" 2>/dev/null || fail "app ended before its login window showed"
        [ "${EPOCHREALTIME/[.,]/}" -lt "$deadline" ] || fail "no login window within 10 s"
    done
    end=${EPOCHREALTIME/[.,]/}
    login_ms+=("$(((end - start) / 1000))")
    stop_app "$app"
done

# Memory of app showing the filled main window: log in, open the simulator's port, wait
# until the simulator has had the query's five requests, then read VmRSS and VmHWM.
memory_kb=()
resident_kb=()
for ((run = 0; run < memory_runs; run++)); do
    : >"$tmp/requests.log"
    "$bin/app/app" &
    app=$!
    pids+=("$app")
    login_and_open "$app" >/dev/null
    for _ in $(seq 1 100); do
        [ "$(wc -l <"$tmp/requests.log")" -ge 5 ] && break
        sleep 0.05
    done
    [ "$(wc -l <"$tmp/requests.log")" -ge 5 ] || fail "the status query did not reach the simulator"
    sleep 0.5 # the last reply, and the window repainted with it
    kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$app/status")
    [ -n "$kb" ] || fail "no VmHWM for app"
    memory_kb+=("$kb")
    resident_kb+=("$(awk '/^VmRSS:/ { print $2 }' "/proc/$app/status")")
    stop_app "$app"
done

# Median, min and max of the arguments.
stats() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%s %s %s\n", m, v[1], v[NR] }'; }

read -r login_med login_min login_max < <(stats "${login_ms[@]}")
read -r mem_med mem_min mem_max < <(stats "${memory_kb[@]}")
read -r rss_med rss_min rss_max < <(stats "${resident_kb[@]}")
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b) ? "PASS" : "FAIL" }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }'; }

echo "== app (real binary under Xvfb, throwaway settings, keyring and database) =="
printf '%-32s %4s %8s %8s %8s %8s %6s\n' measure runs median min max "target<" result
printf '%-32s %4d %8s %8s %8s %8s %6s\n' "start to login window (ms)" "$login_runs" \
    "$login_med" "$login_min" "$login_max" "$login_target_ms" \
    "$(verdict "$login_med" "$login_target_ms")"
printf '%-32s %4d %8s %8s %8s %8s %6s\n' "resident, filled window (MB)" "$memory_runs" \
    "$(mb "$rss_med")" "$(mb "$rss_min")" "$(mb "$rss_max")" "$memory_target_mb" \
    "$(verdict "$(mb "$rss_med")" "$memory_target_mb")"
printf '%-32s %4d %8s %8s %8s %8s %6s\n' "peak then, VmHWM (MB)" "$memory_runs" \
    "$(mb "$mem_med")" "$(mb "$mem_min")" "$(mb "$mem_max")" - -
echo
echo "Login window: from the start of app until xdotool finds it mapped (polled without pause)."
echo "Resident: VmRSS of app (MB = 10^6 bytes), read after the simulator got the status query's"
echo "five requests and the window had 0.5 s to show the replies; VmHWM, the peak, read then too."
echo "The target is on the resident memory after the login: the peak is the login's Argon2id"
echo "check, whose 64 MiB work area is held for a moment and freed at once."
