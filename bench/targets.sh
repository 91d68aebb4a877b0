#!/bin/sh
# The performance figures in one command. For each build directory given (a
# build of main and a build of a change, say, compared on one machine in one
# run) and in both placements (free, and both processes on one CPU):
#   - transport_bench: round trip of 64 B (median, CPU per round trip of both
#     processes), one-way 64 B / 1 KiB / 8 KiB, an idle connection's CPU and
#     node ticks, each beside a bare AF_UNIX stream between the same two
#     processes in the same run;
#   - e2e_bench: zvcat raw and --compress beside a plain stream, CPU per MB.
# Once per placement, before the builds: handover_floor_bench, the round trip
# of the transport's thread structure without its logic ("design floor"),
# beside the bare ping-pong, the floor the round trip is measured against.
# The benchmarks themselves come from the first directory; each directory
# lends its libraries (lib/) and zvcat (bin/).
#
#   bench/targets.sh [BUILD_DIR...]      (default: build)
#   ZV_TARGETS_CPU=N     the CPU of the one-CPU placement (default 2)
#   ZV_TARGETS_QUICK=1   shorter runs (a smoke check; noisier figures)
set -eu

cpu=${ZV_TARGETS_CPU:-2}
if [ "${ZV_TARGETS_QUICK:-0}" = 1 ]; then
    transport_args="rounds=1000 p64=20000 p1k=10000 p8k=3000 idle=1000"
    e2e_args="megabytes=16 rounds=1"
    floor_args="rounds=1000"
else
    transport_args=""
    e2e_args=""
    floor_args=""
fi
[ $# -gt 0 ] || set -- build
bench=$(cd "$1/bench" && pwd)

for placement in free one-cpu; do
    prefix=""
    [ "$placement" = free ] || prefix="taskset -c $cpu"
    echo "=== design floor, placement: $placement${prefix:+ ($prefix)}"
    # shellcheck disable=SC2086
    $prefix "$bench/handover_floor_bench" $floor_args
    for dir in "$@"; do
        dir=$(cd "$dir" && pwd)
        echo "=== $dir, placement: $placement${prefix:+ ($prefix)}"
        # shellcheck disable=SC2086
        $prefix "$bench/transport_bench" "lib=$dir/lib/libkadzv32.so" $transport_args
        # shellcheck disable=SC2086
        ZV_TEST_BIN_DIR="$dir/bin" $prefix "$bench/e2e_bench" $e2e_args
    done
done
