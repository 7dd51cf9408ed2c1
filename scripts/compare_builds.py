#!/usr/bin/env python3
"""Runs two builds of the quarrow program over every input document the
project has and reports each output that is not byte for byte the same:
exit code, standard output, standard error and the files written.

  python3 scripts/compare_builds.py OLD_BUILD NEW_BUILD [--inputs DIR ...]
          [--keep WORKDIR] [-j N] [--expect-diff PATTERN ...]

OLD_BUILD and NEW_BUILD are build folders, each holding quarrow and
libquarrow.so; each program runs with LD_LIBRARY_PATH set to its own folder.
The inputs: examples/*.pdf; every file under fuzz/corpus/; every document
the C++ tests write (NEW_BUILD, configured with -DQUARROW_BUILD_TESTS=ON,
runs its test_* programs with QUARROW_TEST_KEEP set); the Python tests'
documents (python/tests/pdfgen.py, the colour patterns and their cuts at 70%
and 97%, as scripts/colour_report.py --cuts makes them); every file under
each --inputs DIR. Files of the same bytes run once.

Each input runs in each of MODES below, with a timeout of 60 s and without a
terminal; in the texts the output folder and the input path read <OUT> and
<IN>. -j N: inputs at once (default: half the cores). --expect-diff PATTERN
(repeatable): inputs whose path (or a copy's) holds PATTERN may differ; they
are listed apart and do not fail the run. --keep WORKDIR: keep the
documents, and the outputs of the runs that differ, there.

Exit status: 0 when the builds agree, 1 on a difference not expected, 2 on
a usage error.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import difflib
import hashlib
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
TIMEOUT = 60  # seconds per run of the program
TEST_TIMEOUT = 900  # seconds per test program
DIFF_LINES = 8  # lines of each difference shown

# name -> arguments; {in} the input, {out} a fresh output folder.
MODES = [
    ("extract -j1", ["{in}", "{out}", "-j1"]),
    ("extract", ["{in}", "{out}"]),
    ("extract -p 1", ["-p", "1", "{in}", "{out}"]),
    ("--list", ["--list", "{in}"]),
    ("--list --json", ["--list", "--json", "{in}"]),
    ("-list", ["-list", "{in}"]),
    ("-count", ["-count", "{in}"]),
]


def regular_files(folder: Path, follow=False):
    """Every regular file below folder, sorted; FIFOs, sockets and (unless
    follow) links, which the tests plant, are passed over."""
    for d, dirs, files in os.walk(folder):
        dirs.sort()
        for f in sorted(files):
            p = Path(d) / f
            try:
                if stat.S_ISREG((os.stat if follow else os.lstat)(p).st_mode):
                    yield p
            except OSError:  # a dangling link
                pass


def digest(path: Path) -> str:
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def is_pdf(path: Path) -> bool:
    if path.suffix.lower() == ".pdf":
        return True
    with open(path, "rb") as f:
        return f.read(4) == b"%PDF"


# ---- the inputs ------------------------------------------------------------


def test_documents(build: Path, work: Path, jobs: int):
    """Runs the build's test programs with QUARROW_TEST_KEEP; returns
    [(source, path)] of the documents they wrote. Their status is ignored:
    a failing test still writes its documents."""
    programs = sorted(
        p
        for p in build.rglob("test_*")
        if p.is_file() and os.access(p, os.X_OK) and not p.suffix
        and not {"CMakeFiles", "python-venv"} & set(p.relative_to(build).parts)
    )
    if not programs:
        sys.exit(f"compare_builds: no test_* programs in {build}; configure it with"
                 " -DQUARROW_BUILD_TESTS=ON")

    def run(prog: Path):
        keep = work / "ctest" / prog.name
        keep.mkdir(parents=True, exist_ok=True)
        env = dict(os.environ, QUARROW_TEST_KEEP=str(keep), LD_LIBRARY_PATH=str(build))
        try:
            subprocess.run([str(prog)], cwd=prog.parent, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=TEST_TIMEOUT)
        except subprocess.TimeoutExpired:
            print(f"  {prog.name}: still running after {TEST_TIMEOUT} s, stopped")
        return [("C++ tests", p) for p in regular_files(keep) if is_pdf(p)]

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        found = [d for docs in pool.map(run, programs) for d in docs]
    print(f"  {len(programs)} test programs of {build} run")
    return found


def python_interpreter() -> str:
    """This interpreter, or the system one the Python tests use when only it
    has pikepdf (the colour patterns need it)."""
    for py in (sys.executable, "/usr/bin/python3"):
        if os.access(py, os.X_OK) and subprocess.run(
                [py, "-c", "import pikepdf"], capture_output=True).returncode == 0:
            return py
    return sys.executable


def write_python_documents(out: Path) -> int:
    """The documents of the Python tests, written into out: run in the
    interpreter python_interpreter() picks."""
    sys.dont_write_bytecode = True  # nothing written into the sources
    sys.path.insert(0, str(ROOT / "python" / "tests"))
    import pdfgen

    (out / "tests").mkdir(parents=True, exist_ok=True)
    (out / "patterns").mkdir(exist_ok=True)
    for name, pdf in pdfgen.documents(ROOT / "examples" / "sample.pdf").items():
        (out / "tests" / f"{name}.pdf").write_bytes(pdf.data)
    for k in range(20):  # test_dask.py's batch
        (out / "tests" / f"doc{k:02d}.pdf").write_bytes(pdfgen.batch_document(k))
    try:
        import colour_patterns as cp
    except Exception as e:  # noqa: BLE001 - any failure only loses these documents
        print(f"  colour patterns skipped: {e}")
        return 0
    try:
        import PIL  # noqa: F401 - the producer patterns need it
    except ImportError:
        PIL = None
    have = {"pikepdf": cp.pikepdf is not None, "Ghostscript": shutil.which("gs"),
            "Pillow": PIL is not None}
    missing = [m for m, ok in have.items() if not ok]
    if missing:
        print(f"  colour patterns of {' and '.join(missing)} skipped: not installed")
    patterns, skipped = cp.patterns(), 0
    for p in patterns:
        try:
            data = p.build()
        except Exception:  # noqa: BLE001 - a maker that fails here skips its pattern
            skipped += 1
            continue
        (out / "patterns" / f"{p.name}.pdf").write_bytes(data)
        for cut in (70, 97):
            (out / "patterns" / f"{p.name}-{cut}.pdf").write_bytes(data[: len(data) * cut // 100])
    print(f"  {len(patterns) - skipped} colour patterns written, {skipped} skipped"
          " (their maker failed)")
    return 0


def python_documents(work: Path):
    out = work / "python"
    py = python_interpreter()
    r = subprocess.run([py, __file__, "--write-python-documents", str(out)],
                       capture_output=True, text=True)
    sys.stdout.write(r.stdout)
    if r.returncode != 0:
        print(f"  Python tests' documents not all written ({py}):\n{r.stderr.strip()}")
    if not out.exists():
        return []
    return [("Python tests", p) for p in regular_files(out)]


def collect(args, work: Path):
    """[(source, path)] of every input, in a stable order."""
    found = [("examples", p) for p in sorted((ROOT / "examples").glob("*.pdf"))]
    found += [("fuzz corpus", p) for p in regular_files(ROOT / "fuzz" / "corpus")]
    found += test_documents(Path(args.new).resolve(), work, args.jobs)
    found += python_documents(work)
    for d in args.inputs:
        found += [(f"--inputs {d}", p) for p in regular_files(Path(d), follow=True)]
    return found


def unique(found):
    """One input per distinct content: [(hash, [paths], source)]."""
    groups = {}
    for source, path in found:
        h = digest(path)
        if h not in groups:
            groups[h] = ([], source)
        groups[h][0].append(path)
    return [(h, paths, source) for h, (paths, source) in groups.items()]


# ---- running and comparing ---------------------------------------------------


def snapshot(folder: Path):
    """Name -> (mode bits, size, sha256) of everything below folder; None
    when it was not made."""
    if not folder.exists():
        return None
    out = {}
    for d, dirs, files in os.walk(folder):
        for name in dirs + files:
            p = Path(d) / name
            st = os.lstat(p)
            rel = str(p.relative_to(folder))
            if stat.S_ISREG(st.st_mode):
                out[rel] = (oct(st.st_mode), st.st_size, digest(p))
            else:
                out[rel] = (oct(st.st_mode), 0, "")
    return out


def run_once(build: Path, argv, inp: Path, out: Path):
    """One run: {code, stdout, stderr, files}, with <IN> and <OUT> put in."""
    args = [a.replace("{in}", str(inp)).replace("{out}", str(out)) for a in argv]
    env = dict(os.environ, LD_LIBRARY_PATH=str(build))
    try:
        r = subprocess.run([str(build / "quarrow")] + args, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        # What a killed run had written depends on when: only the fact counts.
        return {"code": "timeout", "stdout": b"", "stderr": b"", "files": None}

    def norm(b: bytes) -> bytes:
        return b.replace(os.fsencode(out), b"<OUT>").replace(os.fsencode(inp), b"<IN>")

    return {"code": r.returncode, "stdout": norm(r.stdout), "stderr": norm(r.stderr),
            "files": snapshot(out)}


def text_diff(a: bytes, b: bytes):
    a, b = (t.decode("utf-8", "backslashreplace").splitlines() for t in (a, b))
    lines = list(difflib.unified_diff(a, b, "old", "new", n=0, lineterm=""))[2:]
    more = len(lines) - DIFF_LINES
    return lines[:DIFF_LINES] + ([f"... {more} more lines"] if more > 0 else [])


def files_diff(a, b):
    if a is None or b is None:
        return [f"output folder made by {'new' if a is None else 'old'} only"]
    out = [f"only old: {n}" for n in sorted(set(a) - set(b))]
    out += [f"only new: {n}" for n in sorted(set(b) - set(a))]
    for n in sorted(set(a) & set(b)):
        if a[n] != b[n]:
            (ma, sa, _), (mb, sb, _) = a[n], b[n]
            how = f"mode {ma} / {mb}" if ma != mb else f"bytes differ ({sa} / {sb} bytes)"
            out.append(f"{n}: {how}")
    more = len(out) - DIFF_LINES
    return out[:DIFF_LINES] + ([f"... {more} more files"] if more > 0 else [])


def differences(old, new):
    """[(what, [lines])] of two runs; [] when they agree."""
    out = []
    if old["code"] != new["code"]:
        out.append(("exit code", [f"old {old['code']}, new {new['code']}"]))
    for key in ("stdout", "stderr"):
        if old[key] != new[key]:
            out.append((key, text_diff(old[key], new[key])))
    if old["files"] != new["files"]:
        out.append(("files", files_diff(old["files"], new["files"])))
    return out


def compare_input(builds, work: Path, index: int, inp: Path):
    """Every mode on one input: [(mode, differences)], and the runs that
    timed out or died of a signal, as (build, mode, what)."""
    found, trouble = [], []
    for m, (mode, argv) in enumerate(MODES):
        runs = []
        for name, build in builds:
            out = work / "runs" / str(index) / name / str(m)
            out.parent.mkdir(parents=True, exist_ok=True)
            r = run_once(build, argv, inp, out)
            if r["code"] == "timeout" or r["code"] < 0:
                trouble.append((name, mode, r["code"]))
            runs.append(r)
        d = differences(*runs)
        if d:
            found.append((mode, d))
        else:  # only the outputs that differ are kept
            for name, _ in builds:
                shutil.rmtree(work / "runs" / str(index) / name / str(m), ignore_errors=True)
    if not found:
        shutil.rmtree(work / "runs" / str(index), ignore_errors=True)
    return found, trouble


def show(work: Path, paths):
    """A path as the report names it: in the sources or the work folder
    relative, else as given; the copies of the same bytes counted."""
    p, text = paths[0].resolve(), str(paths[0])
    for base, tag in ((work.resolve(), "<work>/"), (ROOT, "")):
        if base in p.parents:
            text = tag + str(p.relative_to(base))
            break
    return text + (f" (and {len(paths) - 1} copies)" if len(paths) > 1 else "")


def main() -> int:
    if len(sys.argv) == 3 and sys.argv[1] == "--write-python-documents":
        return write_python_documents(Path(sys.argv[2]))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("old", help="the build folder to compare against")
    ap.add_argument("new", help="the build folder under test (configured with tests)")
    ap.add_argument("--inputs", action="append", default=[], metavar="DIR",
                    help="a further folder of inputs, all its files (repeatable)")
    ap.add_argument("--keep", metavar="WORKDIR", help="keep the work folder here")
    ap.add_argument("-j", dest="jobs", type=int, metavar="N",
                    default=max(1, (os.cpu_count() or 2) // 2),
                    help="inputs at once (default: half the cores)")
    ap.add_argument("--expect-diff", action="append", default=[], metavar="PATTERN",
                    help="inputs whose path holds PATTERN may differ (repeatable)")
    args = ap.parse_args()
    builds = [("old", Path(args.old).resolve()), ("new", Path(args.new).resolve())]
    for name, b in builds:
        for f in ("quarrow", "libquarrow.so"):
            if not (b / f).exists():
                ap.error(f"{name} build {b} has no {f}")
    for d in args.inputs:
        if not Path(d).is_dir():
            ap.error(f"--inputs {d}: not a folder")
    if args.keep:
        work = Path(args.keep).resolve()
        if work.exists() and any(work.iterdir()):
            ap.error(f"--keep {work}: the folder is not empty")
        work.mkdir(parents=True, exist_ok=True)
    else:
        work = Path(tempfile.mkdtemp(prefix="quarrow-compare-"))
    start = time.monotonic()
    try:
        return compare(args, builds, work, start)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


def compare(args, builds, work: Path, start: float) -> int:
    for name, b in builds:
        r = subprocess.run([str(b / "quarrow"), "--version"], capture_output=True, text=True,
                           env=dict(os.environ, LD_LIBRARY_PATH=str(b)))
        print(f"{name}: {b} ({r.stdout.strip() or 'no version'})")
    print("collecting inputs")
    found = collect(args, work)
    inputs = unique(found)
    files, distinct = {}, {}
    for source, _ in found:
        files[source] = files.get(source, 0) + 1
    for _, _, source in inputs:
        distinct[source] = distinct.get(source, 0) + 1
    print("  files  distinct  source (a copy counts where first found)")
    for source, n in files.items():
        print(f"  {n:5d}  {distinct.get(source, 0):8d}  {source}")
    print(f"{len(inputs)} inputs of distinct bytes, {len(inputs) * len(MODES)} (input, mode)"
          f" pairs; running with -j {args.jobs}", flush=True)

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = [pool.submit(compare_input, builds, work, i, paths[0])
                   for i, (_, paths, _) in enumerate(inputs)]
        results = [f.result() for f in futures]

    unexpected, expected, trouble = [], [], []
    for (_, paths, _), (found, bad) in zip(inputs, results):
        name = show(work, paths)
        trouble += [(name,) + t for t in bad]
        if found:
            names = [name] + [str(p) for p in paths]
            hit = any(pat in n for pat in args.expect_diff for n in names)
            (expected if hit else unexpected).append((name, found))
    for title, group in (("differences", unexpected), ("expected differences", expected)):
        if not group:
            continue
        print(f"\n{title}:")
        for name, found in group:
            for mode, diffs in found:
                print(f"  {name}  [{mode}]")
                for what, lines in diffs:
                    print(f"    {what}:")
                    for line in lines:
                        print(f"      {line}")
    if trouble:
        print("\nruns that timed out or died of a signal (the same in both builds unless"
              " listed above):")
        for name, build, mode, code in trouble:
            print(f"  {build}: {name}  [{mode}]: {code}")
    pairs = sum(len(found) for _, found in unexpected)
    print(f"\n{len(inputs)} inputs, {len(inputs) * len(MODES)} (input, mode) pairs:"
          f" {pairs} differ in {len(unexpected)} inputs"
          f"{f', {len(expected)} inputs differ as expected' if expected else ''};"
          f" {time.monotonic() - start:.0f} s")
    if args.keep:
        print(f"work folder kept: {work} (outputs of the differing runs in runs/)")
    return 1 if unexpected else 0


if __name__ == "__main__":
    sys.exit(main())
