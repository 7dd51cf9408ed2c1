#!/usr/bin/env python3
"""A PDF of JPEG images with soft masks, for the JPEG modes' benchmark.

    smask_pdf.py OUT.pdf JPEG...

One page an image: each JPEG file (RGB, as stored) drawn at 96 dpi with a
soft mask of its own size, a Flate-compressed 8-bit grey gradient (rings
around the centre), so that `quarrow --jpeg masked` and `mutool extract -a`
both have to decode the JPEG to write its alpha.
"""
import struct
import sys
import zlib


def jpeg_size(data):
    """(width, height, components) from the first frame header."""
    pos = 2
    while pos + 4 <= len(data):
        if data[pos] != 0xFF:
            pos += 1
            continue
        code = data[pos + 1]
        if code == 0xFF:
            pos += 1
            continue
        length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
        if 0xC0 <= code <= 0xCF and code not in (0xC4, 0xC8, 0xCC):
            h, w = struct.unpack(">HH", data[pos + 5:pos + 9])
            return w, h, data[pos + 9]
        pos += 2 + length
    raise ValueError("no frame header")


def mask(w, h):
    cx, cy = w / 2, h / 2
    rows = []
    for y in range(h):
        dy = (y - cy) * (y - cy)
        rows.append(bytes((int(((x - cx) * (x - cx) + dy) ** 0.5) * 3) & 255 for x in range(w)))
    return zlib.compress(b"".join(rows), 6)


def main():
    out, files = sys.argv[1], sys.argv[2:]
    objs = {}  # number -> bytes of the object body
    pages = []
    cache = {}
    for i, path in enumerate(files):
        data = open(path, "rb").read()
        w, h, n = jpeg_size(data)
        img, sm, page, content = 10 + 4 * i, 11 + 4 * i, 12 + 4 * i, 13 + 4 * i
        if (w, h) not in cache:
            cache[(w, h)] = mask(w, h)
        m = cache[(w, h)]
        cs = {1: "/DeviceGray", 3: "/DeviceRGB", 4: "/DeviceCMYK"}[n]
        objs[sm] = (b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace "
                    b"/DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n"
                    % (w, h, len(m)) + m + b"\nendstream")
        objs[img] = (b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace %s "
                     b"/BitsPerComponent 8 /Filter /DCTDecode /SMask %d 0 R /Length %d >>\n"
                     b"stream\n" % (w, h, cs.encode(), sm, len(data)) + data + b"\nendstream")
        pw, ph = w * 72 / 96, h * 72 / 96
        draw = b"q %.2f 0 0 %.2f 0 0 cm /Im0 Do Q" % (pw, ph)
        objs[content] = b"<< /Length %d >>\nstream\n" % len(draw) + draw + b"\nendstream"
        objs[page] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.2f %.2f] /Resources "
                      b"<< /XObject << /Im0 %d 0 R >> >> /Contents %d 0 R >>"
                      % (pw, ph, img, content))
        pages.append(page)
    objs[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objs[2] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % p for p in pages), len(pages))
    body = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(body)
        body += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    size = max(objs) + 1
    xref = len(body)
    body += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        body += (b"%010d 00000 n \n" % offsets[num]) if num in offsets else b"0000000000 65535 f \n"
    body += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    open(out, "wb").write(body)


if __name__ == "__main__":
    main()
