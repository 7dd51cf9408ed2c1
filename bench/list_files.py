#!/usr/bin/env python3
"""`--list` of several builds over a set of files, each file listed by each
build in turn (so that a burst of the shared machine's load falls on all of
them alike), the best of RUNS runs a file, output to a pipe.

  python3 bench/list_files.py BUILD [BUILD ...] --files LIST [--runs N]
          [--top K]

LIST holds one path a line (scripts/real_pdfs.py writes one; `find
/usr/share/doc -name '*.pdf' | sort` is another). Prints each build's
total, the median file's time against the first build's, how many files
take more than twice the first build's time, and the K files the last
build lists slowest against the first.
"""

from __future__ import annotations

import argparse
import statistics
import subprocess
import time
from pathlib import Path

TIMEOUT = 60  # seconds a run


def timed(cmd: list[str]) -> float:
    s = time.perf_counter()
    try:
        subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        pass
    return time.perf_counter() - s


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("builds", nargs="+", help="build folders holding quarrow")
    ap.add_argument("--files", required=True, help="a list of PDF paths, one a line")
    ap.add_argument("--runs", type=int, default=2, help="runs a file and build (the best counts)")
    ap.add_argument("--top", type=int, default=10, help="slowest files shown")
    a = ap.parse_args()
    progs = [str(Path(b).resolve() / "quarrow") for b in a.builds]
    files = [l.strip() for l in open(a.files) if l.strip()]
    times = []  # per file: seconds per build
    for f in files:
        times.append([min(timed([p, "--list", f]) for _ in range(a.runs)) for p in progs])
    print("%d files, best of %d" % (len(files), a.runs))
    for i, b in enumerate(a.builds):
        line = "%-40s total %8.1f s" % (b, sum(t[i] for t in times))
        if i:
            ratios = [t[i] / t[0] for t in times if t[0] > 0]
            line += ", median file %.2fx the first, %d files above 2x" % (
                statistics.median(ratios), sum(1 for r in ratios if r > 2))
        print(line)
    last = len(progs) - 1
    order = sorted(range(len(files)), key=lambda k: times[k][0] - times[k][last])
    for k in order[: a.top]:
        print("  %8.1f ms -> %8.1f ms  %s" % (times[k][0] * 1e3, times[k][last] * 1e3, files[k]))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
