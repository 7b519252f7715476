#!/usr/bin/env python3
"""Start-up of the program against a bare Qt window, measured alternately.

For each run: the time from just before the process starts to its first painted
frame (the program prints the monotonic clock at that moment and exits, see
firstpaint.cpp beside this script), and the peak resident memory of the process.
Usage: startup_bench.py PROGRAM BARE [RUNS]
"""
import os
import statistics
import subprocess
import sys
import time


def run_once(program):
    env = dict(os.environ, VESK_FIRST_PAINT_EXIT="1")
    t0 = time.monotonic_ns()
    proc = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    out = proc.stdout.read().decode(errors="replace")
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    painted = [line for line in out.splitlines() if line.startswith("first-paint-ns ")]
    if proc.returncode != 0 or not painted:
        raise SystemExit(f"{program}: no first frame (exit {proc.returncode}): {out!r}")
    ms = (int(painted[0].split()[1]) - t0) / 1e6
    return ms, usage.ru_maxrss / 1024.0  # MiB


def main():
    program, bare = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    # One warm-up each, so both start from the same file cache.
    run_once(program)
    run_once(bare)
    results = {program: [], bare: []}
    for _ in range(runs):
        for exe in (program, bare):
            results[exe].append(run_once(exe))

    def medians(exe):
        times = [t for t, _ in results[exe]]
        mems = [m for _, m in results[exe]]
        return statistics.median(times), statistics.median(mems)

    pt, pm = medians(program)
    bt, bm = medians(bare)
    print(f"start-up to first painted frame, {runs} alternate runs each, medians:")
    print(f"  bare window (floor): {bt:8.1f} ms  {bm:7.1f} MiB peak RSS")
    print(f"  program:             {pt:8.1f} ms  {pm:7.1f} MiB peak RSS")
    print(f"  ratio:               {pt / bt:8.2f} x   {pm / bm:7.2f} x     (targets <= 1.10 x)")


if __name__ == "__main__":
    main()
