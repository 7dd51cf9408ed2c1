#!/usr/bin/env python3
"""Writes a PDF of PAGES pages of one small Flate RGB image each (W x H,
a gradient with a little noise, different on every page), for timing the
per-image costs of extraction that large images hide.

    bench/small_pages.py OUT.pdf PAGES [W H]
"""
import random
import sys
import zlib


def main():
    out, pages = sys.argv[1], int(sys.argv[2])
    w = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    h = int(sys.argv[4]) if len(sys.argv) > 4 else 150
    rnd = random.Random(1)
    offsets = {}
    buf = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")

    def obj(num, body):
        offsets[num] = len(buf)
        buf.extend(b"%d 0 obj\n" % num + body + b"\nendobj\n")

    kids = b" ".join(b"%d 0 R" % (3 + 3 * i) for i in range(pages))
    obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    obj(2, b"<< /Type /Pages /Count %d /Kids [%s] >>" % (pages, kids))
    content = b"q 200 0 0 150 0 0 cm /Im0 Do Q"
    row = bytes((x * 255 // w) for x in range(w) for _ in range(3))
    for i in range(pages):
        p, c, im = 3 + 3 * i, 4 + 3 * i, 5 + 3 * i
        px = bytearray()
        for y in range(h):
            r = bytearray(row)
            for k in range(0, len(r), 97):
                r[k] = rnd.randrange(256)
            r[0] = (y + i) & 255
            px += r
        data = zlib.compress(bytes(px), 6)
        obj(p, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] /Contents %d 0 R "
               b"/Resources << /XObject << /Im0 %d 0 R >> >> >>" % (c, im))
        obj(c, b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
        obj(im, b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                b"/BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n" % (w, h, len(data))
            + data + b"\nendstream")
    n = 3 + 3 * pages
    xref = len(buf)
    buf.extend(b"xref\n0 %d\n0000000000 65535 f \n" % n)
    for k in range(1, n):
        buf.extend(b"%010d 00000 n \n" % offsets[k])
    buf.extend(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (n, xref))
    open(out, "wb").write(buf)


if __name__ == "__main__":
    main()
