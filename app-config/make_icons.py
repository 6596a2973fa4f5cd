#!/usr/bin/env python3
"""Draws the Lumetra Tool icon and writes every form the program and its bundle need.

The artwork: a rounded indigo tile with a white "L" whose corner opens onto a warm point of light.
Outputs (all committed, so a build never needs this script):
  icons/32x32.png, icons/128x128.png, icons/128x128@2x.png, icons/icon.icns, icons/icon.ico
The program's default window icon is read from icons/32x32.png by the build
(cmake/embed_window_icon.py), so it follows whatever this script last wrote.
Only the standard library is used (zlib, struct).
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SUPERSAMPLE = 4

TOP = (99, 102, 241)     # #6366f1
BOTTOM = (67, 56, 202)   # #4338ca
WHITE = (255, 255, 255)
LIGHT = (251, 191, 36)   # #fbbf24


def inside_rounded_square(x, y, radius):
    # Unit square [0, 1]^2 with rounded corners.
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_letter(x, y):
    stem = 0.27 <= x <= 0.41 and 0.22 <= y <= 0.78
    foot = 0.27 <= x <= 0.73 and 0.64 <= y <= 0.78
    return stem or foot


def inside_light(x, y):
    return (x - 0.69) ** 2 + (y - 0.33) ** 2 <= 0.095 ** 2


def inside_halo(x, y):
    d2 = (x - 0.69) ** 2 + (y - 0.33) ** 2
    return 0.135 ** 2 <= d2 <= 0.16 ** 2


def sample(x, y):
    """Colour and coverage of one sub-pixel; None outside the tile."""
    if not inside_rounded_square(x, y, 0.22):
        return None
    if inside_letter(x, y):
        return WHITE
    if inside_light(x, y):
        return LIGHT
    if inside_halo(x, y):
        t = 0.55
        base = tuple(round(TOP[i] + (BOTTOM[i] - TOP[i]) * y) for i in range(3))
        return tuple(round(base[i] + (LIGHT[i] - base[i]) * t) for i in range(3))
    return tuple(round(TOP[i] + (BOTTOM[i] - TOP[i]) * y) for i in range(3))


def render(size):
    """Straight-alpha RGBA rows, antialiased by supersampling."""
    pixels = bytearray()
    n = SUPERSAMPLE
    for py in range(size):
        for px in range(size):
            r = g = b = a = 0
            for sy in range(n):
                for sx in range(n):
                    colour = sample((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if colour is None:
                        continue
                    r += colour[0]
                    g += colour[1]
                    b += colour[2]
                    a += 1
            if a == 0:
                pixels += b"\0\0\0\0"
            else:
                pixels += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / (n * n))))
    return bytes(pixels)


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    stride = size * 4
    raw = b"".join(b"\0" + rgba[row * stride:(row + 1) * stride] for row in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def icns(entries):
    # Each entry: four-character type and PNG data (types that take PNG since macOS 10.7).
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def ico(images):
    # PNG-compressed entries; 256 is written as 0 in the one-byte size fields.
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    directory = b""
    data = b""
    for size, blob in images:
        side = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return header + directory + data


def main():
    icons = os.path.join(HERE, "icons")
    os.makedirs(icons, exist_ok=True)
    rendered = {size: render(size) for size in (16, 32, 64, 128, 256, 512)}
    pngs = {size: png(size, rgba) for size, rgba in rendered.items()}

    outputs = {
        "32x32.png": pngs[32],
        "128x128.png": pngs[128],
        "128x128@2x.png": pngs[256],
        "icon.icns": icns([(b"icp4", pngs[16]), (b"icp5", pngs[32]), (b"icp6", pngs[64]), (b"ic07", pngs[128]),
                           (b"ic08", pngs[256]), (b"ic09", pngs[512])]),
        "icon.ico": ico([(16, pngs[16]), (32, pngs[32]), (64, pngs[64]), (256, pngs[256])]),
    }
    for name, data in outputs.items():
        with open(os.path.join(icons, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
