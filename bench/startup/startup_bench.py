#!/usr/bin/env python3
"""Start-up of the program against a bare Qt window, measured in pairs.

For each run: the time from just before the process starts to its first painted
frame (the program prints the monotonic clock at that moment and exits, see
firstpaint.cpp beside this script), the peak resident memory of the process and
the processor time it used, which moves far less with the load on the machine
than the time does.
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
    cpu_ms = (usage.ru_utime + usage.ru_stime) * 1000
    return ms, usage.ru_maxrss / 1024.0, cpu_ms  # MiB


def quartiles(values):
    """Median, first and third quartile, by nearest rank as the C++ benchmarks do."""
    v = sorted(values)
    at = lambda q: v[min(len(v) - 1, int(q * (len(v) - 1) + 0.5))]
    return at(0.5), at(0.25), at(0.75)


def main():
    program, bare = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    # One warm-up each, so both start from the same file cache.
    run_once(program)
    run_once(bare)
    # Pairs in alternating order, each ratio taken within its pair: a machine
    # whose speed drifts over the run weighs on both sides of a pair alike.
    pairs = []
    for i in range(runs):
        order = (program, bare) if i % 2 == 0 else (bare, program)
        result = {exe: run_once(exe) for exe in order}
        pairs.append((result[program], result[bare]))

    def side(k):
        return [statistics.median(p[k][i] for p in pairs) for i in range(3)]

    def ratios(i):
        return quartiles([p[0][i] / p[1][i] for p in pairs])

    pt, pm, pc = side(0)
    bt, bm, bc = side(1)
    t, m, c = ratios(0), ratios(1), ratios(2)
    print(f"start-up to first painted frame, {runs} pairs in alternating order, medians:")
    print(f"  {'':21s} {'time':>8s}     {'peak RSS':>8s}      {'processor':>9s}")
    print(f"  bare window (floor): {bt:8.1f} ms  {bm:7.1f} MiB  {bc:8.1f} ms")
    print(f"  program:             {pt:8.1f} ms  {pm:7.1f} MiB  {pc:8.1f} ms")
    print(f"  ratio:               {t[0]:8.2f} x   {m[0]:7.2f} x    {c[0]:7.2f} x"
          "    (targets <= 1.10 x; medians of the pairs' ratios)")
    print(f"  IQR of the ratios:  {t[1]:5.2f}-{t[2]:.2f}   {m[1]:5.2f}-{m[2]:.2f}   {c[1]:5.2f}-{c[2]:.2f}")


if __name__ == "__main__":
    main()
