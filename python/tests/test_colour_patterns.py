"""Colours and transparency of real-file patterns: every image's pixels as
the PDF formulas give them, and mutool's extraction beside ours."""

from __future__ import annotations

import shutil

import pytest

import quarrow
from colour_patterns import (
    NOT_COMPARED,
    max_difference,
    mutool_images,
    patterns,
    rgba_of_png,
    visible_difference,
)

pytest.importorskip("PIL", reason="reading the written PNG files needs Pillow")
PATTERNS = patterns()
if not PATTERNS:
    pytest.skip("neither pikepdf nor Ghostscript is installed", allow_module_level=True)


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    """name -> (path, the images quarrow lists and their decoded pixels)."""
    root = tmp_path_factory.mktemp("patterns")
    out = {}
    for p in PATTERNS:
        path = root / f"{p.name}.pdf"
        path.write_bytes(p.build())
        with quarrow.open(path) as doc:
            imgs = [i for i in doc.images if i.type]
            out[p.name] = (
                path,
                [(i.object, i.is_inline, rgba_of_png(i.data()), i.has_alpha) for i in imgs],
            )
    return out


@pytest.mark.parametrize("p", PATTERNS, ids=lambda p: p.name)
def test_pixels_follow_the_formulas(p, written):
    _, got = written[p.name]
    assert len(got) == len(p.expect), [g[:2] for g in got]
    for k, ((_, _, (w, h, px), has_alpha), (ew, eh, epx)) in enumerate(zip(got, p.expect)):
        assert (w, h) == (ew, eh), f"image {k}"
        # The list says alpha where a mask makes some pixel transparent.
        assert has_alpha == any(q[3] < 255 for q in epx), f"image {k}"
        if p.visible_only:
            colour, alpha = visible_difference(px, epx)
            assert colour <= p.tolerance and alpha == 0, f"image {k}"
            continue
        diff = max_difference(px, epx)
        bad = next(i for i in range(len(px)) if max_difference([px[i]], [epx[i]]) == diff)
        assert (
            diff <= p.tolerance
        ), f"image {k}: pixel {bad} is {px[bad]}, the formula gives {epx[bad]}"


COMPARED = [p for p in PATTERNS if not p.mutool_skip]


@pytest.mark.skipif(not shutil.which("mutool"), reason="mutool is not installed")
@pytest.mark.parametrize("p", COMPARED, ids=lambda p: p.name)
def test_mutool_sees_the_same_image(p, written):
    path, got = written[p.name]
    theirs = mutool_images(path, [o for o, inline, _, _ in got if not inline])
    for k, (obj, inline, (w, h, px), _) in enumerate(got):
        want = p.mutool[k] if p.mutool and p.mutool[k] is not None else p.expect[k][2]
        if inline or want is NOT_COMPARED:
            continue
        assert obj in theirs, f"mutool wrote no image {obj}"
        tw, th, tpx = theirs[obj]
        assert (tw, th) == (w, h)
        # mutool's pixels against what its own rule gives (the CMYK rule
        # differs), so the two programs read the same samples.
        colour, alpha = visible_difference(tpx, want)
        assert colour <= p.tolerance + 1 and alpha == 0, f"image {k} (object {obj})"


@pytest.mark.parametrize("p", PATTERNS, ids=lambda p: p.name)
def test_to_numpy_gives_the_pngs_pixels(p, written):
    np = pytest.importorskip("numpy")
    path, got = written[p.name]
    with quarrow.open(path) as doc:
        typed = [i for i in doc.images if i.type]  # as `written` took them
        for image, (_, _, (w, h, px), _) in zip(typed, got):
            if image.type != "png":
                continue
            arr = image.to_numpy()
            assert arr.shape == (h, w, 4)
            assert arr.reshape(-1, 4).tolist() == [list(q) for q in px], image.object


@pytest.mark.parametrize("p", PATTERNS, ids=lambda p: p.name)
def test_native_files_hold_the_same_pixels(p, written):
    """png="native" in each image's own form: the RGBA mode's pixels once
    expanded (16-bit samples by their high byte; an image mask is grey 0
    where the RGBA mode paints opaque white)."""
    np = pytest.importorskip("numpy")
    from test_native import expand

    path, _ = written[p.name]
    with quarrow.open(path) as doc:
        for i in (i for i in doc.images if i.type == "png"):
            got, want = expand(i.data(png="native")), expand(i.data())
            if not np.array_equal(got, want):
                mask = np.where(got[..., 0] == 0, 255, 0)
                assert np.array_equal(mask, want[..., 3]), f"image {i.index}"
