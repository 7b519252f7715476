#!/usr/bin/env python3
"""Start-up of the program against a bare Qt window, against the same window
with the visuals the program needs, and against the program's own form shown
with those visuals and nothing else, measured in rounds of one run each.

For each run: the time from just before the process starts to its first painted
frame (the program prints the monotonic clock at that moment and exits, see
firstpaint.cpp beside this script), the peak resident memory of the process and
the processor time it used, which moves far less with the load on the machine
than the time does.
BARE --visuals is the second floor and FORM the third (bench/bare/bare.cpp).
Usage: startup_bench.py PROGRAM BARE FORM [RUNS]
"""
import itertools
import os
import statistics
import subprocess
import sys
import time


def run_once(command):
    env = dict(os.environ, VESK_FIRST_PAINT_EXIT="1")
    t0 = time.monotonic_ns()
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    out = proc.stdout.read().decode(errors="replace")
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    painted = [line for line in out.splitlines() if line.startswith("first-paint-ns ")]
    if proc.returncode != 0 or not painted:
        raise SystemExit(f"{command[0]}: no first frame (exit {proc.returncode}): {out!r}")
    ms = (int(painted[0].split()[1]) - t0) / 1e6
    cpu_ms = (usage.ru_utime + usage.ru_stime) * 1000
    return ms, usage.ru_maxrss / 1024.0, cpu_ms  # MiB


def quartiles(values):
    """Median, first and third quartile, by nearest rank as the C++ benchmarks do."""
    v = sorted(values)
    at = lambda q: v[min(len(v) - 1, int(q * (len(v) - 1) + 0.5))]
    return at(0.5), at(0.25), at(0.75)


def main():
    program, bare, form = sys.argv[1], sys.argv[2], sys.argv[3]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 10
    # The floors: the bare window, the same window with the visuals the
    # program's form needs (frameless, translucent, shadow, style sheet, font),
    # and the program's whole form with those visuals.
    sides = {"program": [program], "bare": [bare], "visuals": [bare, "--visuals"], "form": [form]}
    # One warm-up each, so all start from the same file cache.
    for command in sides.values():
        run_once(command)
    # Rounds of one run each, in an order that turns every round (each side
    # takes each place equally often); each ratio is taken within its round,
    # so a machine whose speed drifts weighs on all sides of a round alike.
    orders = list(itertools.permutations(sides))
    rounds = []
    for i in range(runs):
        rounds.append({name: run_once(sides[name]) for name in orders[i % len(orders)]})

    def side(name):
        return [statistics.median(r[name][k] for r in rounds) for k in range(3)]

    def ratios(name, floor, k):
        return quartiles([r[name][k] / r[floor][k] for r in rounds])

    print(f"start-up to first painted frame, {runs} rounds in turning order, medians:")
    print(f"  {'':27s} {'time':>8s}     {'peak RSS':>8s}      {'processor':>9s}")
    labels = {"bare": "bare window (floor)", "visuals": "same with visuals and font",
              "form": "program's form alone", "program": "program"}
    for name in ("bare", "visuals", "form", "program"):
        t, m, c = side(name)
        print(f"  {labels[name] + ':':27s} {t:8.1f} ms  {m:7.1f} MiB  {c:8.1f} ms")
    rows = [("program / bare window", "program", "bare", "(targets: time <= 1.12 x, memory <= 1.05 x)"),
            ("program / visuals+font", "program", "visuals", "(target: time <= 1.03 x)"),
            ("visuals+font / bare", "visuals", "bare", "(what the visuals cost)"),
            ("program / its form", "program", "form", "(what the program does beyond its form)"),
            ("form / visuals+font", "form", "visuals", "(what the form's widgets cost)")]
    print("  ratios, medians of the rounds' own (IQR):")
    for label, name, floor, note in rows:
        t, m, c = (ratios(name, floor, k) for k in range(3))
        print(f"    {label:23s} time {t[0]:.2f} x ({t[1]:.2f}-{t[2]:.2f})  memory {m[0]:.2f} x"
              f" ({m[1]:.2f}-{m[2]:.2f})  processor {c[0]:.2f} x ({c[1]:.2f}-{c[2]:.2f})  {note}")


if __name__ == "__main__":
    main()
