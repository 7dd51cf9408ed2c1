"""quarrow.dask.extract_many on a LocalCluster of 2 worker processes: 20
generated documents, one of them broken, each extracted into its own folder
as quarrow.extract_all() would write it here."""

from __future__ import annotations

import shutil
import tempfile

import pytest

distributed = pytest.importorskip("distributed")
import dask  # noqa: E402

import quarrow  # noqa: E402
from conftest import files_in  # noqa: E402
from pdfgen import batch_document  # noqa: E402
from quarrow.dask import extract_many  # noqa: E402

DOCS = 20
BROKEN = 7  # this one is not a PDF


@pytest.fixture(scope="module", autouse=True)
def scratch():
    """Dask's worker folders, here instead of the shared temporary folder."""
    root = tempfile.mkdtemp(prefix="quarrow-py-dask-")
    with dask.config.set({"temporary-directory": root}):
        yield
    shutil.rmtree(root)


@pytest.fixture(scope="module")
def client(scratch):
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None
    ) as cluster:
        # Not the default client, so that tests of client=None choose.
        with distributed.Client(cluster, set_as_default=False) as c:
            yield c


def batch(folder):
    """DOCS documents of 0 to 3 images with pixels of their own, one broken."""
    paths = []
    for k in range(DOCS):
        path = folder / f"doc{k:02d}.pdf"
        path.write_bytes(b"this is no PDF\n" * 10 if k == BROKEN else batch_document(k))
        paths.append(path)
    return paths


def local_results(paths, folder):
    """(files, error) of each document by quarrow.extract_all() here."""
    out = []
    for p in paths:
        try:
            out.append((quarrow.extract_all(p, folder / p.stem), None))
        except quarrow.Error as e:
            out.append((0, str(e)))
    return out


def test_extract_many_on_two_workers(client, tmp):
    assert len(client.scheduler_info()["workers"]) == 2
    paths = batch(tmp)
    results = extract_many(paths, tmp / "out", client=client)
    local = local_results(paths, tmp / "local")
    assert [r.path for r in results] == [str(p) for p in paths]
    assert [(r.files, r.error) for r in results] == local
    for r, p in zip(results, paths):
        assert r.out_dir == str(tmp / "out" / p.stem)
        assert r.ok == (r.error is None)
        assert files_in(tmp / "out" / p.stem) == files_in(tmp / "local" / p.stem)
    assert not results[BROKEN].ok and "not a PDF" in results[BROKEN].error
    assert sum(r.files for r in results) > DOCS


def test_duplicate_stems_are_refused_before_any_work(client, tmp):
    (tmp / "a").mkdir()
    paths = batch(tmp)[:2]
    (tmp / "a" / paths[0].name).write_bytes(paths[0].read_bytes())
    with pytest.raises(ValueError, match="would both write"):
        extract_many([paths[0], paths[1], tmp / "a" / paths[0].name], tmp / "out", client=client)
    assert not (tmp / "out").exists()


def test_no_documents(tmp):
    assert extract_many([], tmp / "out") == []


def test_client_none_takes_the_current_client(client, tmp, monkeypatch):
    def no_cluster(*a, **k):
        raise AssertionError("a LocalCluster was started although a client exists")

    monkeypatch.setattr(distributed, "LocalCluster", no_cluster)
    paths = batch(tmp)[:3]
    with distributed.Client(client.scheduler.address):
        results = extract_many(paths, tmp / "out")
    assert [(r.files, r.error) for r in results] == local_results(paths, tmp / "local")


def test_client_none_starts_and_closes_its_own_cluster(tmp, monkeypatch):
    started = []
    real = distributed.LocalCluster

    def recording(*a, **k):
        started.append(real(*a, **k))
        return started[-1]

    monkeypatch.setattr(distributed, "LocalCluster", recording)
    paths = batch(tmp)[:4]
    results = extract_many(paths, tmp / "out")
    assert [(r.files, r.error) for r in results] == local_results(paths, tmp / "local")
    assert len(started) == 1
    assert started[0].status.name == "closed"


def test_password_pages_and_prefix_reach_every_task(client, tmp):
    import subprocess

    if shutil.which("qpdf") is None:
        pytest.skip("qpdf not installed")
    plain = batch(tmp)[:4]
    locked = []
    for p in plain:
        out = tmp / "locked" / p.name
        out.parent.mkdir(exist_ok=True)
        subprocess.run(["qpdf", "--encrypt", "pw", "pw", "256", "--", str(p), str(out)], check=True)
        locked.append(out)
    results = extract_many(
        locked, tmp / "out", client=client, password="pw", pages=[1], prefix="p1-",
        png="rgba", jpeg="keep",
    )
    for r, p in zip(results, plain):
        with quarrow.open(p) as d:
            want = d.extract(tmp / "want" / p.stem, pages=1, prefix="p1-")
        assert (r.files, r.error) == (want, None)
        assert files_in(tmp / "out" / p.stem) == files_in(tmp / "want" / p.stem)
    wrong = extract_many(locked[:1], tmp / "wrong", client=client, password="nope")
    assert wrong[0].files == 0 and "wrong password" in wrong[0].error


@pytest.mark.parametrize(
    "kwargs,exc",
    [
        (dict(png="native"), ValueError),
        (dict(jpeg="png"), ValueError),
        (dict(pages="1"), TypeError),
        (dict(pages=[0]), ValueError),
        (dict(password=5), TypeError),
    ],
    ids=["png", "jpeg", "pages text", "page 0", "password"],
)
def test_bad_choices_are_refused_before_any_work(tmp, kwargs, exc):
    import inspect

    from quarrow import Document

    name = next(iter(kwargs))
    if name in ("png", "jpeg") and name in inspect.signature(Document.extract).parameters:
        pytest.skip(f"Document.extract takes {name}= itself")
    with pytest.raises(exc):
        extract_many([tmp / "a.pdf"], tmp / "out", **kwargs)
    assert not (tmp / "out").exists()
