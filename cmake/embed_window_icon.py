#!/usr/bin/env python3
"""Writes the default window icon into a C++ source: the pixels of a PNG as raw RGBA bytes.

Usage: embed_window_icon.py ICON.png OUTPUT.cpp

The program shows the same artwork as the bundle icons because it is read from the bundled file
itself at build time. Any valid 8-bit RGBA PNG without interlacing is read, whichever row filters
and chunk split its writer chose; anything else stops the build with a message naming the file.
The generated source checks the icon's size against the one the program declares.
"""

import os
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


class IconError(Exception):
    pass


def chunks(data):
    """(type, body) of every chunk up to IEND, each checked against its CRC."""
    offset = len(SIGNATURE)
    while True:
        if offset + 8 > len(data):
            raise IconError("ends before its IEND chunk")
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        end = offset + 8 + length
        if end + 4 > len(data):
            raise IconError(f"chunk {kind.decode('latin-1')!r} runs past the end of the file")
        body = data[offset + 8:end]
        (crc,) = struct.unpack(">I", data[end:end + 4])
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            raise IconError(f"chunk {kind.decode('latin-1')!r} at byte {offset} fails its CRC")
        yield kind, body
        if kind == b"IEND":
            return
        offset = end + 4


def paeth(left, up, up_left):
    estimate = left + up - up_left
    distances = (abs(estimate - left), abs(estimate - up), abs(estimate - up_left))
    if distances[0] <= distances[1] and distances[0] <= distances[2]:
        return left
    return up if distances[1] <= distances[2] else up_left


def unfilter(raw, width, height):
    """The image's rows, top to bottom, with the PNG row filters undone (4 bytes a pixel)."""
    stride = width * 4
    if len(raw) != height * (stride + 1):
        raise IconError(f"its image data holds {len(raw)} bytes, {height * (stride + 1)} expected")
    pixels = bytearray()
    previous = bytearray(stride)
    for row in range(height):
        start = row * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            up_left = previous[i - 4] if i >= 4 else 0
            if kind == 0:
                predictor = 0
            elif kind == 1:
                predictor = left
            elif kind == 2:
                predictor = up
            elif kind == 3:
                predictor = (left + up) // 2
            elif kind == 4:
                predictor = paeth(left, up, up_left)
            else:
                raise IconError(f"row {row} has the unknown filter type {kind}")
            line[i] = (line[i] + predictor) & 0xFF
        pixels += line
        previous = line
    return bytes(pixels)


def read_rgba_png(data):
    """(width, height, RGBA bytes) of a PNG file's content."""
    if not data.startswith(SIGNATURE):
        raise IconError("is not a PNG file")
    header = None
    compressed = bytearray()
    for kind, body in chunks(data):
        if kind == b"IHDR":
            if len(body) != 13:
                raise IconError("has an IHDR chunk of the wrong length")
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
    if header is None:
        raise IconError("has no IHDR chunk")
    width, height, depth, colour, compression, filtering, interlace = header
    if (depth, colour) != (8, 6):
        raise IconError(f"is not 8-bit RGBA (bit depth {depth}, colour type {colour})")
    if compression != 0 or filtering != 0 or interlace != 0:
        raise IconError("uses a compression, filter method or interlacing the window icon cannot take")
    if width == 0 or height == 0:
        raise IconError("has no pixels")
    try:
        raw = zlib.decompress(bytes(compressed))
    except zlib.error as error:
        raise IconError(f"has image data that does not inflate: {error}") from None
    return width, height, unfilter(raw, width, height)


def icon_source(png_name, width, height, rgba):
    lines = [
        f"// Generated at build time from {png_name} by cmake/embed_window_icon.py.",
        "#include \"shell/window_icon.hpp\"",
        "",
        "namespace lumetra::shell::detail {",
        "",
        f"static_assert(WINDOW_ICON_SIDE == {width} && WINDOW_ICON_SIDE == {height},",
        f"    \"{png_name} is {width} x {height} pixels; the window icon is declared with another size\");",
        "",
        "std::array<std::uint8_t, WINDOW_ICON_BYTES> const DEFAULT_WINDOW_ICON_RGBA = {",
    ]
    for start in range(0, len(rgba), 16):
        lines.append("    " + ", ".join(f"0x{byte:02x}" for byte in rgba[start:start + 16]) + ",")
    lines += ["};", "", "} // namespace lumetra::shell::detail", ""]
    return "\n".join(lines)


def main(argv):
    if len(argv) != 3:
        print("usage: embed_window_icon.py ICON.png OUTPUT.cpp", file=sys.stderr)
        return 2
    png_path, output = argv[1], argv[2]
    try:
        with open(png_path, "rb") as handle:
            width, height, rgba = read_rgba_png(handle.read())
    except OSError as error:
        print(f"{png_path}: cannot be read: {error.strerror}", file=sys.stderr)
        return 1
    except IconError as error:
        print(f"{png_path}: {error}", file=sys.stderr)
        return 1
    # Written beside the output and renamed over it, so an interrupted build never leaves half a
    # table that a later build would take as up to date.
    partial = output + ".partial"
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with open(partial, "w", encoding="utf-8") as handle:
        handle.write(icon_source(os.path.basename(png_path), width, height, rgba))
    os.replace(partial, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
