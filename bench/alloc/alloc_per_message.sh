#!/bin/sh
# Heap allocations of both processes of transport_bench per round trip of a
# 64-byte packet and per one-way packet of 64 B, 1 KiB and 8 KiB, from the
# malloc_counter module: each figure is a run with N messages minus a run
# with one, divided by N. Load does not move these counts.
#
#   bench/alloc/alloc_per_message.sh [BUILD_DIR [LIB_DIR]]   (default: build)
#   BUILD_DIR lends transport_bench and the counter, LIB_DIR (default
#   BUILD_DIR) the libraries measured.
set -eu
build=$(cd "${1:-build}" && pwd)
libs=$(cd "${2:-$build}" && pwd)
n=${ZV_ALLOC_MESSAGES:-20000}

# The allocations of both processes of one run, summed.
count() {
    LD_PRELOAD="$build/bench/alloc/malloc_counter.so" "$build/bench/transport_bench" \
        "lib=$libs/lib/libkadzv32.so" "$@" idle=1 2>&1 >/dev/null |
        awk '/^malloc_counter/ { split($3, a, "="); sum += a[2] } END { print sum + 0 }'
}

per() {  # name, the run's arguments with N, the same with 1
    label=$1
    many=$(count $2)
    one=$(count $3)
    awk -v l="$label" -v m="$many" -v o="$one" -v n="$n" \
        'BEGIN { printf "%-24s %8.2f allocations\n", l, (m - o) / n }'
}

echo "=== $libs (both processes, per message)"
per "round trip, 64 B" "rounds=$n p64=1 p1k=1 p8k=1" "rounds=1 p64=1 p1k=1 p8k=1"
per "one way, 64 B" "rounds=1 p64=$n p1k=1 p8k=1" "rounds=1 p64=1 p1k=1 p8k=1"
per "one way, 1 KiB" "rounds=1 p64=1 p1k=$n p8k=1" "rounds=1 p64=1 p1k=1 p8k=1"
per "one way, 8 KiB" "rounds=1 p64=1 p1k=1 p8k=$n" "rounds=1 p64=1 p1k=1 p8k=1"
