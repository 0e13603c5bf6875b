#!/usr/bin/env python3
"""Draws the application icon at every size the packages need.

Run by hand when the artwork changes; the outputs are committed under icons/.
Only the standard library is used, so the icon can be redrawn on any machine.
"""
import math
import pathlib
import struct
import zlib

OUT = pathlib.Path(__file__).resolve().parent.parent / "icons"
BACKGROUND = (79, 70, 229)      # indigo
RING = (255, 255, 255)
DOT = (244, 63, 94)             # the "recording" dot


def coverage(size, x, y, inside, samples=4):
    hits = 0
    for sy in range(samples):
        for sx in range(samples):
            px = (x + (sx + 0.5) / samples) / size
            py = (y + (sy + 0.5) / samples) / size
            hits += inside(px, py)
    return hits / (samples * samples)


def rounded_square(px, py, radius=0.22, margin=0.04):
    lo, hi = margin + radius, 1 - margin - radius
    cx, cy = min(max(px, lo), hi), min(max(py, lo), hi)
    return (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2


def ring(px, py):
    d = math.hypot(px - 0.5, py - 0.5)
    return 0.27 <= d <= 0.35


def dot(px, py):
    return math.hypot(px - 0.5, py - 0.5) <= 0.17


def render(size):
    pixels = bytearray()
    for y in range(size):
        for x in range(size):
            base = coverage(size, x, y, rounded_square)
            colour = list(BACKGROUND)
            for shape, paint in ((ring, RING), (dot, DOT)):
                c = coverage(size, x, y, shape)
                colour = [round(a * (1 - c) + b * c) for a, b in zip(colour, paint)]
            pixels += bytes(colour) + bytes([round(base * 255)])
    return bytes(pixels)


def png(size, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def ico(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return directory + body


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def svg():
    """The same artwork as vector graphics, for the desktop's scalable icon."""
    s = 512
    margin, radius = 0.04 * s, 0.22 * s
    ring_r, ring_w = 0.31 * s, 0.08 * s
    hexa = "#{:02x}{:02x}{:02x}".format
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{s}" height="{s}" viewBox="0 0 {s} {s}">\n'
            f'  <rect x="{margin:g}" y="{margin:g}" width="{s - 2 * margin:g}" height="{s - 2 * margin:g}" '
            f'rx="{radius:g}" fill="{hexa(*BACKGROUND)}"/>\n'
            f'  <circle cx="{s / 2:g}" cy="{s / 2:g}" r="{ring_r:g}" fill="none" stroke="{hexa(*RING)}" '
            f'stroke-width="{ring_w:g}"/>\n'
            f'  <circle cx="{s / 2:g}" cy="{s / 2:g}" r="{0.17 * s:g}" fill="{hexa(*DOT)}"/>\n'
            '</svg>\n')


def main():
    OUT.mkdir(exist_ok=True)
    (OUT / "quillmark.svg").write_text(svg())
    rendered = {size: render(size) for size in (16, 24, 32, 48, 64, 128, 256, 512)}
    pngs = {size: png(size, rgba) for size, rgba in rendered.items()}
    (OUT / "32x32.png").write_bytes(pngs[32])
    (OUT / "128x128.png").write_bytes(pngs[128])
    (OUT / "128x128@2x.png").write_bytes(pngs[256])
    (OUT / "32x32.rgba").write_bytes(rendered[32])
    for size in (16, 24, 48, 64, 256, 512):
        (OUT / f"{size}x{size}.png").write_bytes(pngs[size])
    (OUT / "icon.ico").write_bytes(ico([(s, pngs[s]) for s in (16, 24, 32, 48, 64, 256)]))
    (OUT / "icon.icns").write_bytes(icns([(b"ic07", pngs[128]), (b"ic08", pngs[256]), (b"ic09", pngs[512])]))


if __name__ == "__main__":
    main()
