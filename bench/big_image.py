#!/usr/bin/env python3
"""Writes a PDF of one page holding one large Flate RGB image (W x H,
default 8000 x 8000: 64 megapixels), a gradient with three bits of noise
that deflates to about half its size, like a photograph. With --predictor
the rows are PNG-filtered (Up, /Predictor 15) before they are deflated.

    bench/big_image.py OUT.pdf [--predictor] [W H]

Rows are made with whole-row integer arithmetic (each byte a lane), so a
64-megapixel image takes seconds, not minutes, without numpy.
"""
import random
import sys
import zlib


def lanes(n):
    """The high bit of every one of n bytes, and the low seven."""
    high = int.from_bytes(b"\x80" * n, "little")
    return high, high ^ int.from_bytes(b"\xff" * n, "little")


def add(a, b, high, low):
    """Bytewise a + b mod 256 of two row integers."""
    return ((a & low) + (b & low)) ^ ((a ^ b) & high)


def sub(a, b, high, low):
    """Bytewise a - b mod 256 of two row integers."""
    return ((a | high) - (b & low)) ^ ((a ^ ~b) & high)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    predictor = "--predictor" in sys.argv
    out = args[0]
    w = int(args[1]) if len(args) > 1 else 8000
    h = int(args[2]) if len(args) > 2 else 8000
    n = w * 3
    high, low = lanes(n)
    rnd = random.Random(7)
    quiet = bytes(range(8)) * 32  # a byte to its low three bits
    noise = []
    for _ in range(61):
        r = rnd.randbytes(n).translate(quiet)
        noise.append(r)
    grad = int.from_bytes(bytes((x * 255 // w + c * 40) & 0xFF for x in range(w) for c in range(3)),
                          "little")
    z = zlib.compressobj(6)
    parts = []
    prev = 0
    for y in range(h):
        k = y % 61
        s = (y * 7919) % n
        nz = noise[k][s:] + noise[k][:s]
        lift = int.from_bytes(bytes([y * 255 // h]) * n, "little")
        row = add(add(grad, lift, high, low), int.from_bytes(nz, "little"), high, low)
        if predictor:
            parts.append(z.compress(b"\x02" + sub(row, prev, high, low).to_bytes(n, "little")))
        else:
            parts.append(z.compress(row.to_bytes(n, "little")))
        prev = row
    parts.append(z.flush())
    data = b"".join(parts)

    offsets = {}
    buf = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")

    def obj(num, body):
        offsets[num] = len(buf)
        buf.extend(b"%d 0 obj\n" % num + body + b"\nendobj\n")

    obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    obj(2, b"<< /Type /Pages /Count 1 /Kids [3 0 R] >>")
    content = b"q %d 0 0 %d 0 0 cm /Im0 Do Q" % (w, h)
    obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents 4 0 R "
        b"/Resources << /XObject << /Im0 5 0 R >> >> >>" % (w, h))
    obj(4, b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
    parms = b" /DecodeParms << /Predictor 15 /Colors 3 /Columns %d >>" % w if predictor else b""
    obj(5, b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
        b"/BitsPerComponent 8 /Filter /FlateDecode%s /Length %d >>\nstream\n"
        % (w, h, parms, len(data)) + data + b"\nendstream")
    xref = len(buf)
    buf.extend(b"xref\n0 6\n0000000000 65535 f \n")
    for i in range(1, 6):
        buf.extend(b"%010d 00000 n \n" % offsets[i])
    buf.extend(b"trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref)
    with open(out, "wb") as f:
        f.write(buf)


if __name__ == "__main__":
    main()
