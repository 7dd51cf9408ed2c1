"""Placements, page-aware names and the manifest through the package: each
drawing's matrix, box and resolution against values worked out here and
against pdfimages -list; the manifest and the program's --list --json
checked against their schemas (tools/*.schema.json) field by field."""

from __future__ import annotations

import json
import math
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

import quarrow

ROOT = Path(__file__).resolve().parents[2]
SCHEMAS = ROOT / "tools"


# ---- a few lines of PDF ------------------------------------------------------


def pdf_of(pages, objects):
    """pages: [(page entries, content)]; objects: {num: body} (a body that
    is a (dict, data) pair becomes a stream). Catalog 1, pages 2, page i
    10 + 2i with content 11 + 2i."""
    objs = dict(objects)
    kids = " ".join(f"{10 + 2 * i} 0 R" for i in range(len(pages)))
    objs[1] = "<< /Type /Catalog /Pages 2 0 R >>"
    objs[2] = f"<< /Type /Pages /Kids [{kids}] /Count {len(pages)} >>"
    for i, (entries, content) in enumerate(pages):
        objs[10 + 2 * i] = (
            f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] {entries} "
            f"/Contents {11 + 2 * i} 0 R >>"
        )
        objs[11 + 2 * i] = ("", content.encode("latin-1"))
    out = bytearray(b"%PDF-1.4\n")
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(out)
        body = objs[num]
        if isinstance(body, tuple):
            d, data = body
            out += f"{num} 0 obj\n<< {d} /Length {len(data)} >>\nstream\n".encode("latin-1")
            out += data + b"\nendstream\nendobj\n"
        else:
            out += f"{num} 0 obj\n{body}\nendobj\n".encode("latin-1")
    size = max(objs) + 1
    xref = len(out)
    out += f"xref\n0 {size}\n0000000000 65535 f \n".encode()
    for n in range(1, size):
        out += (f"{offsets[n]:010d} 00000 n \n" if n in offsets else "0000000000 65535 f \n").encode()
    out += f"trailer\n<< /Size {size} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    return bytes(out)


def image(w, h, extra=""):
    return (
        f"/Type /XObject /Subtype /Image /Width {w} /Height {h} /ColorSpace /DeviceGray "
        f"/BitsPerComponent 8 {extra}",
        bytes(range(256)) * (w * h // 256) + bytes(w * h % 256),
    )


def form(entries, content):
    box = "" if "/BBox" in entries else "/BBox [-9999 -9999 9999 9999] "
    return (f"/Type /XObject /Subtype /Form {box}{entries}", content.encode("latin-1"))


RES = "/Resources << /XObject << /A 4 0 R /B 5 0 R /F 6 0 R >> >>"
INLINE = "BI /W 3 /H 2 /BPC 8 /CS /G ID \x10\x20\x30\x40\x50\x60 EI "


def mul(a, b):
    return (
        a[0] * b[0] + a[1] * b[2],
        a[0] * b[1] + a[1] * b[3],
        a[2] * b[0] + a[3] * b[2],
        a[2] * b[1] + a[3] * b[3],
        a[4] * b[0] + a[5] * b[2] + b[4],
        a[4] * b[1] + a[5] * b[3] + b[5],
    )


def unit_box(m):
    xs = [m[0] * x + m[2] * y + m[4] for x in (0, 1) for y in (0, 1)]
    ys = [m[1] * x + m[3] * y + m[5] for x in (0, 1) for y in (0, 1)]
    return (min(xs), min(ys), max(xs), max(ys))


# Each case: its pages and objects, and the expected drawings in drawing
# order as (page, object, matrix); the widths and heights come from the
# list.
CASES = {
    "nested_q_cm": (
        [(RES, "q 2 0 0 3 10 20 cm q 37 0 0 41 0 0 cm /A Do Q 50 0 0 25 0 0 cm /B Do Q /A Do")],
        {4: image(300, 200), 5: image(640, 480)},
        [
            (1, 4, mul((37, 0, 0, 41, 0, 0), (2, 0, 0, 3, 10, 20))),
            (1, 5, mul((50, 0, 0, 25, 0, 0), (2, 0, 0, 3, 10, 20))),
            (1, 4, (1, 0, 0, 1, 0, 0)),
        ],
    ),
    "forms_in_forms": (
        [(RES, "q 0.5 0 0 0.5 7 9 cm /F Do Q")],
        {
            4: image(100, 100),
            6: form(
                "/Matrix [2 0 0 2 10 10] /Resources << /XObject << /G 7 0 R >> >>", "/G Do /G Do"
            ),
            7: form("/Matrix [0 1 -1 0 100 0] /Resources << /XObject << /I 4 0 R >> >>",
                    "33 0 0 66 1 2 cm /I Do"),
        },
        [
            (1, 4, mul(mul(mul((33, 0, 0, 66, 1, 2), (0, 1, -1, 0, 100, 0)), (2, 0, 0, 2, 10, 10)),
                       (0.5, 0, 0, 0.5, 7, 9))),
        ] * 2,
    ),
    "inline": (
        [(RES, "q 30 0 0 20 5 5 cm " + INLINE + "Q 9 0 0 4 0 0 cm " + INLINE)],
        {},
        [(1, 0, (30, 0, 0, 20, 5, 5)), (1, 0, (9, 0, 0, 4, 0, 0))],
    ),
    "rotated_skewed": (
        [(RES, "q 0 1 -1 0 200 0 cm 90 0 0 45 0 0 cm /A Do Q 1 0.25 0.5 1 0 0 cm 70 0 0 70 0 0 cm /B Do")],
        {4: image(300, 150), 5: image(210, 210)},
        [
            (1, 4, mul((90, 0, 0, 45, 0, 0), (0, 1, -1, 0, 200, 0))),
            (1, 5, mul((70, 0, 0, 70, 0, 0), (1, 0.25, 0.5, 1, 0, 0))),
        ],
    ),
    "twice_and_two_pages_rotate": (
        [
            (RES, "q 144 0 0 72 0 0 cm /A Do Q q 72 0 0 72 100 100 cm /A Do Q"),
            (RES + " /Rotate 90", "q 24 0 0 36 10 10 cm /A Do Q"),
        ],
        {4: image(300, 300)},
        [
            (1, 4, (144, 0, 0, 72, 0, 0)),
            (1, 4, (72, 0, 0, 72, 100, 100)),
            (2, 4, (24, 0, 0, 36, 10, 10)),
        ],
    ),
}


@pytest.fixture
def case_doc(tmp, request):
    pages, objects, wanted = CASES[request.param]
    path = tmp / f"{request.param}.pdf"
    path.write_bytes(pdf_of(pages, objects))
    return path, wanted


@pytest.mark.parametrize("case_doc", sorted(CASES), indirect=True)
def test_placements_match_the_matrices_worked_out_here(case_doc):
    path, wanted = case_doc
    with quarrow.open(path) as doc:
        got = [p for page in doc.pages for p in page.placements]
        assert len(got) == len(wanted)
        images = doc.images
        for p, (page, obj, m) in zip(got, wanted):
            img = images[p.image]
            assert (p.page, img.object) == (page, obj)
            assert p.matrix == pytest.approx(m, abs=1e-9)
            assert p.bbox == pytest.approx(unit_box(m), abs=1e-9)
            assert p.x_ppi == round(img.width * 72 / math.hypot(m[0], m[1]))
            assert p.y_ppi == round(img.height * 72 / math.hypot(m[2], m[3]))
            assert p in img.placements
        # A page's images: each once, in the order first drawn.
        for page in doc.pages:
            order = []
            for p in page.placements:
                if p.image not in order:
                    order.append(p.image)
            assert [i.index for i in page.images] == order


def pdfimages_rows(path):
    """(page, object, x-ppi, y-ppi) of every image row of pdfimages -list."""
    out = subprocess.run(["pdfimages", "-list", str(path)], capture_output=True, text=True,
                         check=True).stdout
    rows = []
    for line in out.splitlines()[2:]:
        f = line.split()
        if f[2] in ("image", "stencil"):
            if f[10] == "[inline]":  # one word for object and ID
                f[10:11] = ["0", "0"]
            rows.append((int(f[0]), int(f[10]), int(f[12]), int(f[13])))
    return rows


@pytest.mark.skipif(shutil.which("pdfimages") is None, reason="pdfimages not installed")
@pytest.mark.parametrize("case_doc", sorted(CASES), indirect=True)
def test_resolution_is_what_pdfimages_lists(case_doc):
    path, _ = case_doc
    with quarrow.open(path) as doc:
        images = doc.images
        ours = sorted(
            (p.page, images[p.image].object, p.x_ppi, p.y_ppi)
            for page in doc.pages
            for p in page.placements
        )
    assert ours == sorted(pdfimages_rows(path))


# ---- annotations ---------------------------------------------------------------

ANNOTS = (
    [(RES + " /Annots [30 0 R 31 0 R]", "q 100 0 0 100 0 0 cm /A Do Q")],
    {
        4: image(50, 50),
        5: image(40, 20),
        30: "<< /Type /Annot /Subtype /Stamp /Rect [10 200 90 240] /AP << /N 32 0 R >> >>",
        31: "<< /Type /Annot /Subtype /Stamp /F 2 /Rect [0 0 9 9] /AP << /N 32 0 R >> >>",
        32: form("/BBox [0 0 40 20] /Resources << /XObject << /S 5 0 R >> >>", "40 0 0 20 0 0 cm /S Do"),
        # An image no page draws, and a JBIG2 image, left out.
        33: image(8, 8),
    },
)


def annots_doc(tmp, left_out=False):
    pages, objects = ANNOTS
    objects = dict(objects)
    res = "/Resources << /XObject << /A 4 0 R >> >>"
    if left_out:
        objects[7] = ("/Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 1 "
                      "/Filter /Crypt", b"xx")
        res = "/Resources << /XObject << /A 4 0 R /J 7 0 R >> >>"
    pages = [(res + " /Annots [30 0 R 31 0 R]", pages[0][1] + " /J Do")]
    path = tmp / "annots.pdf"
    path.write_bytes(pdf_of(pages, objects))
    return path


def test_annotation_images_are_listed_after_the_page_and_extracted_when_asked(tmp):
    path = annots_doc(tmp)
    with quarrow.open(path) as doc:
        images = doc.images
        assert [(i.object, i.annotation) for i in images] == [(4, False), (5, True)]
        (stamp,) = images[1].placements
        assert stamp.annotation
        assert stamp.matrix == pytest.approx((80, 0, 0, 40, 10, 200))  # the /Rect, /F 2 not drawn
        assert stamp.bbox == pytest.approx((10, 200, 90, 240))
        assert doc.extract(tmp / "plain") == quarrow.extract_all(path, tmp / "classic") == 1
        assert doc.extract(tmp / "with", annotations=True) == 2
    assert sorted(os.listdir(tmp / "with")) == ["image_001.png", "image_002.png"]


# ---- page-aware names ------------------------------------------------------------


def test_page_names_carry_the_page_of_the_first_placement(tmp):
    pages = [
        ("/Resources << /XObject << /A 4 0 R /B 5 0 R >> >>", "q 9 0 0 9 0 0 cm /B Do Q"),
        ("/Resources << /XObject << /A 4 0 R >> >>", "q 9 0 0 9 0 0 cm /A Do Q"),
    ]
    path = tmp / "names.pdf"
    path.write_bytes(pdf_of(pages, {4: image(4, 4), 5: image(4, 4)}))
    with quarrow.open(path) as doc:
        # A is first used (listed in the resources) on page 1, first drawn on page 2.
        assert doc.extract(tmp / "out", page_names=True) == 2
        assert doc.extract(tmp / "out2", page_names=True, prefix="fig") == 2
    assert sorted(os.listdir(tmp / "out")) == ["image-001-002.png", "image-002-001.png"]
    assert sorted(os.listdir(tmp / "out2")) == ["fig-001-002.png", "fig-002-001.png"]


# ---- the manifest and its schema ------------------------------------------------


def check(value, schema, root, where="$"):
    """A validator of the JSON Schema words the schema files use: type,
    enum, required, properties, additionalProperties, items, minItems,
    maxItems, minimum, maximum and $ref (within a file or to a sibling
    file). Raises AssertionError naming the place that does not fit."""
    if "$ref" in schema:
        ref_file, _, pointer = schema["$ref"].partition("#")
        doc = json.loads((SCHEMAS / ref_file).read_text()) if ref_file else root
        target = doc
        for part in pointer.strip("/").split("/"):
            target = target[part]
        return check(value, target, doc, where)
    types = schema.get("type")
    if types is not None:
        types = [types] if isinstance(types, str) else types
        kinds = {
            "object": lambda v: isinstance(v, dict),
            "array": lambda v: isinstance(v, list),
            "string": lambda v: isinstance(v, str),
            "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
            "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
            "boolean": lambda v: isinstance(v, bool),
            "null": lambda v: v is None,
        }
        assert any(kinds[t](value) for t in types), f"{where}: {value!r} is not {types}"
    if "enum" in schema:
        assert value in schema["enum"], f"{where}: {value!r} not in {schema['enum']}"
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        if "minimum" in schema:
            assert value >= schema["minimum"], f"{where}: {value} below {schema['minimum']}"
        if "maximum" in schema:
            assert value <= schema["maximum"], f"{where}: {value} above {schema['maximum']}"
    if isinstance(value, dict):
        for key in schema.get("required", []):
            assert key in value, f"{where}: no {key}"
        props = schema.get("properties", {})
        if schema.get("additionalProperties") is False:
            extra = set(value) - set(props)
            assert not extra, f"{where}: unknown {sorted(extra)}"
        for key, sub in props.items():
            if key in value:
                check(value[key], sub, root, f"{where}.{key}")
    if isinstance(value, list):
        if "minItems" in schema:
            assert len(value) >= schema["minItems"], f"{where}: too few items"
        if "maxItems" in schema:
            assert len(value) <= schema["maxItems"], f"{where}: too many items"
        if "items" in schema:
            for i, v in enumerate(value):
                check(v, schema["items"], root, f"{where}[{i}]")


def validate(value, schema_file):
    schema = json.loads((SCHEMAS / schema_file).read_text())
    check(value, schema, schema)


def test_the_schema_check_refuses_what_does_not_fit():
    schema = json.loads((SCHEMAS / "manifest.schema.json").read_text())
    good = {"schema": 1, "document": {"path": None, "pages": 1, "encryption": None},
            "files": [], "left_out": []}
    check(good, schema, schema)
    for bad in (
        dict(good, schema=2),
        dict(good, extra=1),
        {k: v for k, v in good.items() if k != "files"},
        dict(good, left_out=[{"index": 0, "page": 1, "object": 4, "code": 1}]),
        dict(good, document=dict(good["document"], pages=True)),
    ):
        with pytest.raises(AssertionError):
            check(bad, schema, schema)


def test_manifest_records_every_file_and_every_image_left_out(tmp):
    path = annots_doc(tmp, left_out=True)
    manifest = tmp / "m" / "record.json"
    manifest.parent.mkdir()
    with quarrow.open(path) as doc:
        n = doc.extract(tmp / "out", annotations=True, page_names=True, manifest=manifest)
        images = doc.images
    m = json.loads(manifest.read_text())
    validate(m, "manifest.schema.json")
    assert n == 2 and m["schema"] == 1
    assert m["document"] == {"path": str(path), "pages": 1, "encryption": None}
    assert [f["name"] for f in m["files"]] == sorted(os.listdir(tmp / "out"))
    page_file, stamp_file = m["files"]
    assert (page_file["object"], page_file["type"], page_file["width"]) == (4, "png", 50)
    assert page_file["colorspace"] == "DeviceGray" and page_file["bits_per_component"] == 8
    assert page_file["size"] == (tmp / "out" / page_file["name"]).stat().st_size
    assert page_file["placements"] == [{"page": 1, "matrix": [100, 0, 0, 100, 0, 0],
                                        "bbox": [0, 0, 100, 100], "x_ppi": 36, "y_ppi": 36,
                                        "annotation": False}]
    assert stamp_file["placements"][0]["annotation"] is True
    assert images[stamp_file["index"]].object == 5
    (crypt,) = m["left_out"]
    assert crypt == {"index": crypt["index"], "page": 1, "object": 7,
                     "code": int(quarrow.SkipCode.FILTER), "reason": "Crypt is not supported"}


def test_extract_many_writes_a_manifest_per_document(tmp, docs):
    pytest.importorskip("distributed")
    from quarrow.dask import extract_many

    paths = [docs["sample"].path, annots_doc(tmp)]
    results = extract_many(paths, tmp / "many", manifest=True)
    assert all(r.ok for r in results)
    for r in results:
        m = json.loads((Path(r.out_dir) / "manifest.json").read_text())
        validate(m, "manifest.schema.json")
        assert len(m["files"]) == r.files


# ---- the program's --list -----------------------------------------------------------


def program():
    exe = Path(quarrow.library_path()).parent / "quarrow"
    return exe if exe.exists() else None


@pytest.mark.skipif(program() is None, reason="no quarrow program beside the library")
def test_list_json_fits_its_schema_and_the_table_has_a_row_per_placement(tmp):
    path = tmp / "twice.pdf"
    pages, objects, _ = CASES["twice_and_two_pages_rotate"]
    path.write_bytes(pdf_of(pages, objects))
    out = subprocess.run([str(program()), "--list", "--json", str(path)], capture_output=True,
                         text=True, check=True).stdout
    listing = json.loads(out)
    validate(listing, "list.schema.json")
    assert listing["document"]["page_boxes"][1] == {"page": 2, "box": [0, 0, 300, 300], "rotate": 90}
    (img,) = listing["images"]
    assert [(p["page"], p["x_ppi"], p["y_ppi"]) for p in img["placements"]] == [
        (1, 150, 300), (1, 300, 300), (2, 900, 600)]
    table = subprocess.run([str(program()), "--list", str(path)], capture_output=True, text=True,
                           check=True).stdout.splitlines()
    assert len(table) == 4 and re.search(r"\b150\s+300\b", table[1])
    # A page range keeps the rows drawn there, though the image is first used on page 1.
    page2 = subprocess.run([str(program()), "--list", "-p", "2", str(path)], capture_output=True,
                           text=True, check=True).stdout.splitlines()
    assert len(page2) == 2 and page2[1].split()[0] == "2" and re.search(r"\b900\s+600\b", page2[1])


@pytest.mark.skipif(shutil.which("pdfimages") is None or program() is None,
                    reason="pdfimages or the quarrow program missing")
def test_the_table_shows_resolutions_below_1_as_pdfimages_does(tmp):
    # TeX draws rules as 1 x 1 image masks stretched over many points: x-ppi
    # below 1, which pdfimages -list shows with three decimals.
    path = tmp / "thin.pdf"
    path.write_bytes(pdf_of(
        [("/Resources << /XObject << /A 4 0 R >> >>",
          "q 344.88 0 0 0.48 78 298 cm /A Do Q q 75 0 0 1.5 0 0 cm /A Do Q"
               " q 0 80 -0.5 0 9 9 cm /A Do Q")],
        {4: image(1, 1)}))
    theirs = [line.split()[12:14] for line in subprocess.run(
        ["pdfimages", "-list", str(path)], capture_output=True, text=True,
        check=True).stdout.splitlines()[2:]]
    assert theirs == [["0.209", "150"], ["0.960", "48"], ["0.900", "144"]]
    table = subprocess.run([str(program()), "--list", str(path)], capture_output=True, text=True,
                           check=True).stdout.splitlines()[1:]
    assert [re.findall(r"\S+", line)[10:12] for line in table] == theirs
    with quarrow.open(path) as doc:
        (p, *_) = doc.pages[0].placements
        assert p.x_ppi == 0 and p.x_ppi_exact == pytest.approx(72 / 344.88)
