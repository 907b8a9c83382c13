#!/usr/bin/env python3
"""Draws the application's pictures as PNG files (standard library only).

    python3 resources/draw_pictures.py resources/pictures

programicon-<size>.png  the program icon in several sizes (RGBA)
programiconbmp.png      the 32 x 32 picture of the about box (RGBA)
corvanelogo.png         the maker's logo, 60 x 62 (RGBA)
aboutback.png           the about box background: 33 x 211, 24 bits, a vertical gradient from
                        RGB (51, 72, 135) at the top to RGB (0, 15, 56) at the bottom

The PNGs are checked in; run this again only to change a picture.
"""
import math
import os
import struct
import sys
import zlib


def write_png(path, width, height, rows, alpha):
    """rows: list of lists of (r, g, b[, a]) tuples with 0..255 integers."""
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for px in row:
            raw.extend(px[:4] if alpha else px[:3])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", ihdr))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        f.write(chunk(b"IEND", b""))


# --- shapes as signed distance functions in unit coordinates (0..1), negative inside ---

def rounded_rect(x, y, x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    dx, dy = abs(x - cx) - hx, abs(y - cy) - hy
    outside = math.hypot(max(dx, 0), max(dy, 0))
    return outside + min(max(dx, dy), 0) - r


def circle(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) - r


def polygon(x, y, pts):
    """Signed distance to a convex or concave polygon (even-odd inside test)."""
    d = float("inf")
    inside = False
    n = len(pts)
    for i in range(n):
        ax, ay = pts[i]
        bx, by = pts[(i + 1) % n]
        ex, ey = bx - ax, by - ay
        wx, wy = x - ax, y - ay
        t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
        d = min(d, math.hypot(wx - ex * t, wy - ey * t))
        if (ay > y) != (by > y) and x < ax + (y - ay) * ex / ey:
            inside = not inside
    return -d if inside else d


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def over(dst, src, coverage):
    """Paints colour src (r, g, b) with the given coverage over premultiplied-free dst (r, g, b, a)."""
    if coverage <= 0:
        return dst
    a = coverage + dst[3] * (1 - coverage)
    if a <= 0:
        return (0, 0, 0, 0)
    rgb = tuple((src[i] * coverage + dst[i] * dst[3] * (1 - coverage)) / a for i in range(3))
    return rgb + (a,)


def render(size_w, size_h, layers, samples):
    """layers: list of (sdf(x, y) -> float, colour(x, y) -> (r, g, b)). Returns RGBA rows."""
    rows = []
    n = samples
    for py in range(size_h):
        row = []
        for px in range(size_w):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size_w
                    y = (py + (sy + 0.5) / n) / size_h
                    c = (0.0, 0.0, 0.0, 0.0)
                    for sdf, colour in layers:
                        if sdf(x, y) <= 0:
                            c = over(c, colour(x, y), 1.0)
                    acc = [acc[i] + c[i] * (c[3] if i < 3 else 1) for i in range(4)]
            a = acc[3] / (n * n)
            if a > 0:
                rgb = [acc[i] / acc[3] for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row.append(tuple(int(round(max(0, min(255, v)))) for v in rgb) + (int(round(a * 255)),))
        rows.append(row)
    return rows


def solid(rgb):
    return lambda x, y: rgb


def icon_layers():
    """A blue tile holding a ledger page and a green download badge."""
    top, bottom = (64, 112, 204), (18, 40, 104)
    layers = [
        (lambda x, y: rounded_rect(x, y, 0.04, 0.04, 0.96, 0.96, 0.2), lambda x, y: mix(top, bottom, y)),
        # the page, with a folded corner cut away
        (lambda x, y: max(rounded_rect(x, y, 0.2, 0.14, 0.66, 0.82, 0.04), -polygon(x, y, [(0.56, 0.1), (0.7, 0.1), (0.7, 0.24)])),
         solid((250, 250, 244))),
        (lambda x, y: polygon(x, y, [(0.56, 0.14), (0.56, 0.24), (0.66, 0.24)]), solid((196, 204, 222))),
    ]
    for i, ly in enumerate((0.32, 0.43, 0.54, 0.65)):
        right = 0.58 if i % 2 == 0 else 0.5
        layers.append((lambda x, y, ly=ly, right=right: rounded_rect(x, y, 0.28, ly, right, ly + 0.045, 0.02),
                       solid((120, 140, 180))))
    layers += [
        (lambda x, y: circle(x, y, 0.7, 0.7, 0.23), solid((250, 250, 244))),
        (lambda x, y: circle(x, y, 0.7, 0.7, 0.195), lambda x, y: mix((70, 190, 90), (20, 130, 50), (y - 0.5) / 0.4)),
        (lambda x, y: polygon(x, y, [(0.665, 0.56), (0.735, 0.56), (0.735, 0.69), (0.79, 0.69),
                                     (0.7, 0.8), (0.61, 0.69), (0.665, 0.69)]), solid((255, 255, 255))),
    ]
    return layers


def logo_layers():
    """Corvane's mark: a blue ring broken on the right, holding a bright wing-shaped chevron."""
    blue_top, blue_bottom = (40, 150, 255), (0, 90, 200)

    def ring(x, y):
        d = abs(circle(x, y, 0.5, 0.5, 0.36)) - 0.09
        gap = polygon(x, y, [(0.5, 0.5), (1.0, 0.2), (1.0, 0.8)])
        return max(d, -gap)

    return [
        (ring, lambda x, y: mix(blue_top, blue_bottom, y)),
        (lambda x, y: polygon(x, y, [(0.3, 0.38), (0.72, 0.5), (0.3, 0.62), (0.42, 0.5)]), solid((255, 210, 40))),
    ]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "pictures")
    os.makedirs(out, exist_ok=True)
    for size in (16, 24, 32, 48, 64, 128, 256):
        samples = 4 if size <= 64 else 3
        write_png(os.path.join(out, "programicon-%d.png" % size), size, size,
                  render(size, size, icon_layers(), samples), True)
    write_png(os.path.join(out, "programiconbmp.png"), 32, 32, render(32, 32, icon_layers(), 4), True)
    write_png(os.path.join(out, "corvanelogo.png"), 60, 62, render(60, 62, logo_layers(), 4), True)
    top, bottom = (51, 72, 135), (0, 15, 56)
    rows = []
    for y in range(211):
        c = tuple(int(round(v)) for v in mix(top, bottom, y / 210))
        rows.append([c] * 33)
    write_png(os.path.join(out, "aboutback.png"), 33, 211, rows, False)


if __name__ == "__main__":
    main()
