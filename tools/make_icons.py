#!/usr/bin/env python3
"""Draws the application's icons and writes them into icons/ (standard library only).

The mark is a teal disc carrying a white "T" and an amber dot; everything outside
the disc is fully transparent. Output is deterministic, so re-running the script
on an unchanged copy leaves the committed files byte for byte the same.

    python3 tools/make_icons.py [output-directory]   (default: <repo>/icons)
"""
import pathlib
import struct
import sys
import zlib

TEAL = (15, 118, 110)
WHITE = (255, 255, 255)
AMBER = (245, 158, 11)
SUPERSAMPLE = 4  # samples per pixel edge, for smooth edges


def _sample(u, v):
    """Colour (r, g, b, a) of the mark at a point of the unit square."""
    du, dv = u - 0.5, v - 0.5
    if du * du + dv * dv > 0.46 * 0.46:
        return (0, 0, 0, 0)
    ax, ay = u - 0.69, v - 0.69
    if ax * ax + ay * ay <= 0.075 * 0.075:
        return AMBER + (255,)
    in_bar = 0.27 <= u <= 0.73 and 0.27 <= v <= 0.40
    in_stem = 0.435 <= u <= 0.565 and 0.27 <= v <= 0.76
    if in_bar or in_stem:
        return WHITE + (255,)
    return TEAL + (255,)


def render(size):
    """RGBA rows (bytes) of the mark at size x size, colours averaged over coverage."""
    n = SUPERSAMPLE
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            r = g = b = a = 0
            for sy in range(n):
                v = (y + (sy + 0.5) / n) / size
                for sx in range(n):
                    u = (x + (sx + 0.5) / n) / size
                    cr, cg, cb, ca = _sample(u, v)
                    r += cr * ca
                    g += cg * ca
                    b += cb * ca
                    a += ca
            if a == 0:
                row += b"\0\0\0\0"
            else:
                row += bytes((round(r / a), round(g / a), round(b / a), round(a / (n * n))))
        rows.append(bytes(row))
    return rows


def png(size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + row for row in render(size))  # filter type 0 on every row
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icns(entries):
    """ICNS container of PNG entries: [(type, png bytes)]."""
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def ico(images):
    """ICO container of PNG entries: [(size, png bytes)]; a size of 256 is written as 0."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    directory, data = b"", b""
    for size, blob in images:
        side = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return header + directory + data


def main():
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "icons"
    out.mkdir(parents=True, exist_ok=True)
    p32, p128, p256 = png(32), png(128), png(256)
    (out / "32x32.png").write_bytes(p32)
    (out / "128x128.png").write_bytes(p128)
    (out / "128x128@2x.png").write_bytes(p256)
    (out / "icon.icns").write_bytes(icns([(b"ic07", p128), (b"ic08", p256)]))
    (out / "icon.ico").write_bytes(ico([(32, p32), (128, p128), (256, p256)]))


if __name__ == "__main__":
    main()
