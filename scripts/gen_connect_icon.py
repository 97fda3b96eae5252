#!/usr/bin/env python3
"""Draws the window program's mark (two opposed pink arrows on a black
rounded square) and writes three ICO files into apps/connect:

- icon.ico: one image each of 16, 24, 32, 48, 64, 128 and 256 pixels, 32
  bits per pixel with alpha, stored as device-independent bitmaps: the
  Linux window's and notification area's icon. GdkPixbuf's ICO reader
  refuses PNG images inside an icon ("Compressed icons are not supported"),
  which left both blank on Linux.
- icon-png.ico: the same seven sizes as PNG images, the Windows
  notification area's icon (a tenth of the size; Windows reads both forms).
- app.ico: PNG images of 256 and 32 pixels, the icon group "APP" of both
  Windows program files (Explorer, the taskbar and the window's title bar).

and one PNG file of 256 pixels, packaging/linux/halvern-torvik-connect.png:
the Linux package's application icon, which the desktop's menu shows beside
the window program's menu entry.

Run it again after changing the drawing: python3 scripts/gen_connect_icon.py"""
import os
import struct
import zlib

SIZES = [16, 24, 32, 48, 64, 128, 256]
PINK = (255, 79, 163)
BLACK = (12, 12, 14)


def coverage(x, y, n):
    """Colour and alpha of pixel (x, y) in an n by n image, 4x4 supersampled."""
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(4):
        for sx in range(4):
            u = (x + (sx + 0.5) / 4) / n
            v = (y + (sy + 0.5) / 4) / n
            rgba = sample(u, v)
            if rgba is None:
                continue
            a = rgba[3] / 255
            for i in range(3):
                acc[i] += rgba[i] * a
            acc[3] += a
    if acc[3] == 0:
        return (0, 0, 0, 0)
    return tuple(int(round(acc[i] / acc[3])) for i in range(3)) + (int(round(acc[3] / 16 * 255)),)


def in_rounded_square(u, v, r=0.2):
    cx = min(max(u, r), 1 - r)
    cy = min(max(v, r), 1 - r)
    return (u - cx) ** 2 + (v - cy) ** 2 <= r * r


def in_arrow(u, v, y, right):
    """A horizontal arrow centred on row y, pointing right or left."""
    if not right:
        u = 1 - u
    shaft = 0.2 <= u <= 0.62 and abs(v - y) <= 0.055
    head = 0.6 <= u <= 0.82 and abs(v - y) <= (0.82 - u) * 0.75
    return shaft or head


def sample(u, v):
    if not in_rounded_square(u, v):
        return None
    if in_arrow(u, v, 0.36, True) or in_arrow(u, v, 0.64, False):
        return PINK + (255,)
    return BLACK + (255,)


def dib(n):
    """A 32-bit BITMAPINFOHEADER image as an icon holds it: the height
    doubled (colour rows, then the AND mask), rows bottom-up, BGRA."""
    pixels = [[coverage(x, y, n) for x in range(n)] for y in range(n)]
    colour = b"".join(bytes((p[2], p[1], p[0], p[3])) for row in reversed(pixels) for p in row)
    stride = (n + 31) // 32 * 4
    mask = b""
    for row in reversed(pixels):
        bits = bytearray(stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return header + colour + mask


def png(n):
    """An n by n RGBA PNG image (8 bits a channel, no interlace), at the
    highest compression so the program files stay small."""
    rows = b"".join(b"\0" + b"".join(bytes(coverage(x, y, n)) for x in range(n)) for y in range(n))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def ico(sizes, image):
    """An ICO file of one image per size; 256 is written as 0, as the
    format has it."""
    images = [image(n) for n in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "apps", "connect")
    for name, sizes, image in (("icon.ico", SIZES, dib), ("icon-png.ico", SIZES, png), ("app.ico", [256, 32], png)):
        with open(os.path.join(here, name), "wb") as f:
            f.write(ico(sizes, image))
    packaging = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging", "linux")
    with open(os.path.join(packaging, "halvern-torvik-connect.png"), "wb") as f:
        f.write(png(256))


if __name__ == "__main__":
    main()
