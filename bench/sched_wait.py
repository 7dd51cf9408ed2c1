#!/usr/bin/env python3
"""Where the threads of one process spent a run: running, preempted and
waiting for a processor again (other processes took it), or sleeping (on
their own locks, conditions or I/O, and the wait to run once woken). Reads
the text of `perf sched timehist --state` for the process PID.

    perf sched record -o sched.data quarrow -q -j 8 DOC OUT
    perf sched timehist -i sched.data --state > timehist.txt
    bench/sched_wait.py timehist.txt PID

A run whose threads wait for a processor about as long as they run was held
back by the machine's load, not by the program.
"""
import collections
import re
import sys


def main():
    path, pid = sys.argv[1], sys.argv[2]
    running = collections.Counter()
    waited = collections.defaultdict(collections.Counter)  # thread -> state -> ms
    state_after = {}  # thread -> its state when it last left the processor
    first = last = None
    for line in open(path):
        f = line.split()
        if len(f) < 7:
            continue
        m = re.match(r".*\[(\d+)(?:/(\d+))?\]$", f[2])
        if not m or (m.group(2) or m.group(1)) != pid:
            continue
        try:
            t, wait, run = float(f[0]), float(f[3]), float(f[5])
        except ValueError:
            continue
        first = t if first is None else min(first, t)
        last = t if last is None else max(last, t)
        thread = f[2]
        running[thread] += run
        if thread in state_after:
            waited[thread][state_after[thread]] += wait  # the wait before this run
        state_after[thread] = f[6]
    if first is None:
        sys.exit(f"no thread of process {pid} in {path}")
    ready = sum(w["R"] for w in waited.values()) / 1000
    asleep = sum(w["S"] + w["D"] for w in waited.values()) / 1000
    print(f"{len(running)} threads over {last - first:.3f} s: running {sum(running.values()) / 1000:.3f} s, "
          f"preempted and waiting for a processor {ready:.3f} s, sleeping {asleep:.3f} s")


if __name__ == "__main__":
    main()
