"""Documents used from many threads at once: the library's calls release
the GIL, so a thread pool over image.data() runs in parallel and must give
what one thread gives."""

from __future__ import annotations

import threading
import time
from concurrent.futures import ThreadPoolExecutor

import quarrow
from conftest import needs_handles

pytestmark = needs_handles

THREADS = 8
ROUNDS = 20  # each image encoded this many times, interleaved


def test_data_from_a_thread_pool_equals_sequential(docs):
    # File and memory handles of several documents, shared by all threads.
    opened = []
    for name in ("sample", "mixed", "single"):
        opened.append(quarrow.open(docs[name].path))
        opened.append(quarrow.open(docs[name].pdf.data))
    try:
        images = [i for d in opened for i in d.images if i.type]
        want = [i.data() for i in images]
        jobs = [k for _ in range(ROUNDS) for k in range(len(images))]
        with ThreadPoolExecutor(THREADS) as pool:
            got = list(pool.map(lambda k: images[k].data(), jobs))
        assert got == [want[k] for k in jobs]
    finally:
        for d in opened:
            d.close()


def test_open_list_extract_in_threads(docs, tmp):
    def run(k):
        name = ("sample", "mixed", "single")[k % 3]
        with quarrow.open(docs[name].pdf.data if k % 2 else docs[name].path) as d:
            n = d.extract(tmp / f"{k}", threads=1)
            return name, n, [i.stored_size for i in d.images]

    with ThreadPoolExecutor(THREADS) as pool:
        got = list(pool.map(run, range(48)))
    for name, n, sizes in got:
        assert n == len(docs[name].pdf.written())
        assert sizes == [e.stored_size for e in docs[name].pdf.images]


def test_close_waits_for_calls_in_flight(docs):
    # Threads keep encoding while the document is closed under them: each
    # call either finishes with the right bytes or fails with "document is
    # closed"; none may run on a released handle.
    d = quarrow.open(docs["mixed"].path)
    images = [i for i in d.images if i.type]
    want = [i.data() for i in images]
    outcomes = [[] for _ in range(THREADS)]

    def hammer(t):
        k = 0
        while True:  # until the close is seen
            img = images[k % len(images)]
            try:
                outcomes[t].append(img.data() == want[k % len(images)])
            except quarrow.Error as e:
                outcomes[t].append(str(e))
                if str(e) == "document is closed":
                    return
            k += 1

    threads = [threading.Thread(target=hammer, args=(t,)) for t in range(THREADS)]
    for t in threads:
        t.start()
    time.sleep(0.05)
    d.close()
    for t in threads:
        t.join()
    for seen in outcomes:
        assert seen and seen[-1] == "document is closed"
        assert all(r is True for r in seen[:-1])
