#!/usr/bin/env bash
# One entry point for building, testing and running the project.
#
#   ./build.sh test       install what is missing, configure, build, run every test
#   ./build.sh sanitize   the same with AddressSanitizer and UndefinedBehaviorSanitizer
#   ./build.sh tsan       the concurrency tests under ThreadSanitizer
#   ./build.sh fuzz [S]   build the fuzzers with clang and run each for S seconds (default 20)
#   ./build.sh bench      build and run the benchmarks
#   ./build.sh demo       the library's main job, for real (builds first if needed)
#   ./build.sh deps       only install the missing packages
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}

PACKAGES=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
          clang libclang-rt-14-dev libssl-dev openssl iproute2 procps pkg-config
          libnats-dev nats-server
          libboost-dev chromium chromium-driver python3-selenium python3-websocket)
# npm fetches the terminal emulator of zvweb's page; Debian's npm only where
# the machine has none (a NodeSource node brings its own, which Debian's
# package would conflict with).
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

deps() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
    fi
}

configure() { # dir [cmake args...]
    local dir=$1; shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
}

build_and_test() { # dir label [cmake args...]
    local dir=$1 label=$2; shift 2
    configure "$dir" "$@"
    cmake --build "$dir" -j "$JOBS"
    echo "== tests ($label)"
    # A failing test is run once more before it counts: two-process tests
    # share the machine with everything else, and a second failure is a fault.
    ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --timeout 300 --repeat until-pass:2
}

case "${1:-test}" in
deps) deps ;;
test)
    deps
    build_and_test build default -DCMAKE_BUILD_TYPE=RelWithDebInfo
    ;;
sanitize)
    deps
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        build_and_test build-asan "address+undefined" -DCMAKE_BUILD_TYPE=Debug \
        -DZV_SANITIZE=address,undefined -DZV_BUILD_BENCH=OFF
    ;;
tsan)
    deps
    configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_SANITIZE=thread -DZV_BUILD_BENCH=OFF \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    cmake --build build-tsan -j "$JOBS"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        ctest --test-dir build-tsan --output-on-failure -j "$JOBS" -L concurrency --timeout 300 --repeat until-pass:2
    ;;
fuzz)
    deps
    secs=${2:-20}
    configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_BUILD_FUZZERS=ON \
        -DZV_BUILD_BENCH=OFF -DZV_SANITIZE=address,undefined \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    cmake --build build-fuzz -j "$JOBS" --target fuzzers
    shopt -s nullglob
    for f in build-fuzz/fuzz/*; do
        name=$(basename "$f")
        corpus="tests/fuzz/corpus/$name"
        work=$(mktemp -d)
        [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
        echo "== fuzz $name (${secs}s)"
        "$f" -max_total_time="$secs" -print_final_stats=0 "$work" 2>&1 | tail -n 3
        rm -rf "$work"
    done
    ;;
bench)
    deps
    configure build -DCMAKE_BUILD_TYPE=Release
    cmake --build build -j "$JOBS"
    for b in build/bench/*; do [ -x "$b" ] && { echo "== $b"; "$b"; }; done
    ;;
demo)
    deps
    configure build
    cmake --build build -j "$JOBS"
    exec "$ROOT/tools/demo.sh" "$ROOT/build"
    ;;
*) sed -n '2,12p' "$0"; exit 2 ;;
esac
