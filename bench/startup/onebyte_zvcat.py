#!/usr/bin/env python3
"""The fixed cost of a zvcat run: one byte from a caller to a listener.

    bench/startup/onebyte_zvcat.py [--runs N] [--cpu C] BUILD_DIR [BUILD_DIR...]

For each run and each build directory in turn (so that builds are compared
under the same load): `zvcat --listen L` is started and, once it says it
listens, `zvcat --node L-call --to L` with one byte on its standard input
(WZVIPC_FEATURES=0: no consent prompt). Printed per build, medians over the
runs: the wall time from the caller's start until both have exited, the CPU
time (user + system, from wait4) of each process, and the listener's time
from its start until it listens. --cpu puts both processes on that CPU.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def cpu_ms(usage):
    return (usage.ru_utime + usage.ru_stime) * 1000


def one_run(build, node, prefix, one_byte):
    zvcat = os.path.join(build, "bin", "zvcat")
    env = dict(os.environ, WZVIPC_FEATURES="0")
    started = time.monotonic()
    listener = subprocess.Popen(prefix + [zvcat, "--listen", node], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    for line in listener.stderr:
        if b"listening as" in line:
            break
    ready = time.monotonic()
    with open(one_byte, "rb") as source:
        caller = subprocess.Popen(prefix + [zvcat, "--node", node + "-call", "--to", node],
                                  stdin=source, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, env=env)
        _, caller_status, caller_usage = os.wait4(caller.pid, 0)
    listener.stderr.close()
    _, listener_status, listener_usage = os.wait4(listener.pid, 0)
    ended = time.monotonic()
    caller.returncode = listener.returncode = 0  # reaped above
    if caller_status != 0 or listener_status != 0:
        return None
    return {"wall": (ended - ready) * 1000, "caller": cpu_ms(caller_usage),
            "listener": cpu_ms(listener_usage), "ready": (ready - started) * 1000}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--cpu", type=int)
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()
    prefix = ["taskset", "-c", str(args.cpu)] if args.cpu is not None else []
    results = {build: [] for build in args.builds}
    failures = {build: 0 for build in args.builds}
    with tempfile.NamedTemporaryFile(prefix="onebyte-") as one_byte:
        one_byte.write(b"x")
        one_byte.flush()
        for run in range(args.runs):
            for index, build in enumerate(args.builds):
                node = "onebyte-%d-%d-%d" % (os.getpid(), run, index)
                figures = one_run(build, node, prefix, one_byte.name)
                if figures is None:
                    failures[build] += 1
                else:
                    results[build].append(figures)
    placement = "one CPU (%d)" % args.cpu if args.cpu is not None else "free"
    print("one byte through zvcat, %s, medians of %d runs" % (placement, args.runs))
    for build in args.builds:
        runs = results[build]
        if not runs:
            print("%-40s every run failed" % build)
            continue
        median = {key: statistics.median(run[key] for run in runs) for key in runs[0]}
        print("%-40s wall %6.2f ms  CPU caller %6.2f ms  listener %6.2f ms  "
              "(listener start to listening %5.2f ms)%s"
              % (build, median["wall"], median["caller"], median["listener"], median["ready"],
                 ", %d failed" % failures[build] if failures[build] else ""))
    return 0 if all(results.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
