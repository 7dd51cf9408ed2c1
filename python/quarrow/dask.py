"""Batch extraction over a Dask cluster: one task per document.

    from distributed import Client
    from quarrow.dask import extract_many

    with Client("tcp://scheduler:8786") as client:
        for r in extract_many(paths, "/shared/out", client=client):
            print(r.path, r.files, r.error or "ok")

Each task opens its document (with the password given) and extracts the
pages asked for on a worker, so the workers need this package and
libquarrow (found as on any machine, QUARROW_LIBRARY included),
and the paths must name the same files on the workers as here: a shared
file system. Each task extracts on one thread; the cluster's worker threads
are the parallelism. The scheduling is Dask's own (python3-distributed,
imported only when extract_many() is called).
"""

from __future__ import annotations

import inspect
import os
from dataclasses import dataclass
from typing import Any, Dict, Iterable, List, Optional, Tuple, Union

from ._document import Document, PagesArg, _page_runs

# What each of extract_many's format choices means when the package's
# Document.extract() has no such option: the one way images are written.
_ONLY_WAY = {"png": "rgba", "jpeg": "keep"}


@dataclass(frozen=True)
class DocumentResult:
    """What one document's task did.

    path: the path as given; out_dir: the folder its images went to
    (out_dir/<stem of the PDF>/); files: the number written (0 when the
    document failed); error: None on success, else the reason.
    """

    path: str
    out_dir: str
    files: int
    error: Optional[str]

    @property
    def ok(self) -> bool:
        return self.error is None


def _extract_one(
    path: str,
    out_dir: str,
    password: Union[None, str, bytes],
    pages: Optional[Tuple[int, ...]],
    prefix: str,
    formats: Dict[str, Any],
) -> Tuple[int, Optional[str]]:
    # Runs on a worker; every failure becomes the document's error so that
    # one bad file never ends the batch.
    import quarrow

    try:
        kwargs = dict(formats)
        if kwargs.pop("manifest", False):
            kwargs["manifest"] = os.path.join(out_dir, MANIFEST)
        with quarrow.open(path, password=password) as doc:
            return doc.extract(out_dir, pages=pages, prefix=prefix, threads=1, **kwargs), None
    except quarrow.Error as e:
        return 0, str(e)
    except Exception as e:
        return 0, f"{type(e).__name__}: {e}"


MANIFEST = "manifest.json"  # each document's manifest, in its folder


def _stem(path: str) -> str:
    return os.path.splitext(os.path.basename(path))[0]


def _formats(png: Optional[str], jpeg: Optional[str]) -> Dict[str, Any]:
    """The png= and jpeg= choices as Document.extract() takes them: passed
    on when it has the option, else only its one way of writing is taken."""
    known = inspect.signature(Document.extract).parameters
    out: Dict[str, Any] = {}
    for name, value in (("png", png), ("jpeg", jpeg)):
        if value is None:
            continue
        if name in known:
            out[name] = value
        elif value != _ONLY_WAY[name]:
            raise ValueError(
                f"{name}={value!r}: this quarrow writes {name.upper()} images only as "
                f"{_ONLY_WAY[name]!r}"
            )
    return out


def extract_many(
    paths: Iterable,
    out_dir,
    client=None,
    password: Union[None, str, bytes] = None,
    pages: PagesArg = None,
    prefix: str = "image_",
    png: Optional[str] = None,
    jpeg: Optional[str] = None,
    manifest: bool = False,
) -> List[DocumentResult]:
    """Extracts each PDF of paths into out_dir/<stem>/ as one Dask task per
    document and returns one DocumentResult per path, in input order.

    password, pages and prefix are those of Document.extract() and
    quarrow.open(), for every document (pages as any iterable or one
    number). png and jpeg choose how images are written when the package
    has those options; without them only png="rgba" and jpeg="keep" (what
    is always done) are taken, any other value raising ValueError.
    manifest: also write out_dir/<stem>/manifest.json, the record of the
    document's files and left-out images (schema 1; the pages must then
    follow each other).

    client: a distributed.Client; None takes the current one
    (distributed.get_client()) or, when there is none, starts a LocalCluster
    of threads in this process (the library's calls release the GIL) and
    closes it before returning. Two paths with the same stem would write the
    same folder: ValueError before any work starts.
    """
    try:
        import distributed
    except ImportError as e:
        raise ImportError(
            "quarrow.dask needs Dask's distributed scheduler: apt-get install "
            "python3-distributed, or pip install 'quarrow[distributed]'"
        ) from e

    formats = _formats(png, jpeg)
    if manifest:
        formats["manifest"] = True
    # Checked here, shipped as plain numbers (a generator cannot travel).
    if pages is not None:
        pages = tuple(p for first, last in _page_runs(pages) for p in range(first, last + 1))
    if password is not None and not isinstance(password, (str, bytes)):
        raise TypeError(f"password must be str, bytes or None, not {type(password).__name__}")
    task = (password, pages, prefix, formats)
    given = [os.fsdecode(os.fspath(p)) for p in paths]
    root = os.path.abspath(os.fsdecode(os.fspath(out_dir)))
    dests = [os.path.join(root, _stem(p)) for p in given]
    first = {}
    for p, d in zip(given, dests):
        if d in first:
            raise ValueError(f"{first[d]} and {p} would both write {d}")
        first[d] = p
    if not given:
        return []

    if client is not None:
        return _run(client, given, dests, task)
    try:
        current = distributed.get_client()
    except ValueError:
        current = None
    if current is not None:
        return _run(current, given, dests, task)
    with distributed.LocalCluster(processes=False, dashboard_address=None) as cluster:
        with distributed.Client(cluster, set_as_default=False) as own:
            return _run(own, given, dests, task)


def _run(client, given: List[str], dests: List[str], task: tuple) -> List[DocumentResult]:
    # Absolute paths: a worker's working folder need not be ours.
    n = len(given)
    futures = client.map(
        _extract_one,
        [os.path.abspath(p) for p in given],
        dests,
        *([value] * n for value in task),
        pure=False,
    )
    results = []
    for path, dest, fut in zip(given, dests, futures):
        try:
            files, error = fut.result()
        except Exception as e:  # the task itself was lost (a worker died, ...)
            files, error = 0, f"{type(e).__name__}: {e}"
        results.append(DocumentResult(path, dest, files, error))
    return results
