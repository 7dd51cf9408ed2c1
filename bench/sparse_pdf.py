#!/usr/bin/env python3
"""Writes a large PDF whose image data are holes of the file: PAGES pages,
each one unfiltered DeviceGray image of WIDTH x HEIGHT (black: a hole reads
as zeros), so that a document of many gigabytes takes no disk space and
every stage of the loader and the extraction still runs over all of it.

    bench/sparse_pdf.py OUT.pdf PAGES [WIDTH HEIGHT]
"""
import sys


def main():
    out, pages = sys.argv[1], int(sys.argv[2])
    w = int(sys.argv[3]) if len(sys.argv) > 3 else 4000
    h = int(sys.argv[4]) if len(sys.argv) > 4 else 2500
    offsets = {}
    with open(out, "wb") as f:
        f.truncate(0)

        def obj(num, body, data_len=None):
            offsets[num] = f.tell()
            f.write(b"%d 0 obj\n" % num + body)
            if data_len is not None:
                f.write(b"\nstream\n")
                f.seek(data_len, 1)  # the samples: a hole
                f.write(b"\nendstream")
            f.write(b"\nendobj\n")

        f.write(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        kids = b" ".join(b"%d 0 R" % (3 + 3 * i) for i in range(pages))
        obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
        obj(2, b"<< /Type /Pages /Count %d /Kids [%s] >>" % (pages, kids))
        content = b"q 400 0 0 250 0 0 cm /Im0 Do Q"
        for i in range(pages):
            p, c, im = 3 + 3 * i, 4 + 3 * i, 5 + 3 * i
            obj(p, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 250] /Contents %d 0 R "
                   b"/Resources << /XObject << /Im0 %d 0 R >> >> >>" % (c, im))
            obj(c, b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
            obj(im, b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace "
                    b"/DeviceGray /BitsPerComponent 8 /Length %d >>" % (w, h, w * h), w * h)
        n = 3 + 3 * pages
        xref = f.tell()
        f.write(b"xref\n0 %d\n0000000000 65535 f \n" % n)
        for k in range(1, n):
            f.write(b"%010d 00000 n \n" % offsets[k])
        f.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (n, xref))


if __name__ == "__main__":
    main()
