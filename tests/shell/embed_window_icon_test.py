#!/usr/bin/env python3
"""The build's window-icon generator on small PNG files, each written the way some other tool might.

A valid file gives back exactly its pixels, whichever row filters and chunk split it uses; a file
the generator cannot read stops it with a message naming the file, and leaves no output behind.
"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "cmake"))
import embed_window_icon  # noqa: E402

SCRIPT = Path(embed_window_icon.__file__)


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def pixels(width, height):
    """An image whose every byte differs from its neighbours, so a wrong predictor shows."""
    return bytes((x * 37 + y * 101 + channel * 53 + x * y) & 0xFF
                 for y in range(height) for x in range(width) for channel in range(4))


def filtered(rgba, width, height, kinds):
    """The rows encoded with the given filter per row (the encoder's side of the PNG filters)."""
    stride = width * 4
    out = bytearray()
    previous = bytes(stride)
    for row in range(height):
        line = rgba[row * stride:(row + 1) * stride]
        kind = kinds[row % len(kinds)]
        out.append(kind)
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            up_left = previous[i - 4] if i >= 4 else 0
            predictor = [0, left, up, (left + up) // 2, embed_window_icon.paeth(left, up, up_left)][kind]
            out.append((line[i] - predictor) & 0xFF)
        previous = line
    return bytes(out)


def png(width, height, raw, colour=6, depth=8, interlace=0, idat_parts=1):
    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    data = zlib.compress(raw)
    step = max(1, -(-len(data) // idat_parts))
    idats = b"".join(chunk(b"IDAT", data[i:i + step]) for i in range(0, len(data), step))
    return embed_window_icon.SIGNATURE + chunk(b"IHDR", header) + chunk(b"tEXt", b"Comment\0x") + idats \
        + chunk(b"IEND", b"")


class ReadsPixels(unittest.TestCase):
    def test_every_filter_and_a_split_image_give_back_the_pixels(self):
        width, height = 5, 6
        rgba = pixels(width, height)
        for kinds, parts in (([0], 1), ([1], 1), ([2], 1), ([3], 1), ([4], 1), ([0, 1, 2, 3, 4], 3)):
            with self.subTest(filters=kinds, idat_chunks=parts):
                data = png(width, height, filtered(rgba, width, height, kinds), idat_parts=parts)
                self.assertEqual(embed_window_icon.read_rgba_png(data), (width, height, rgba))

    def test_the_bundled_icon_is_read(self):
        icon = Path(__file__).resolve().parents[2] / "app-config" / "icons" / "32x32.png"
        width, height, rgba = embed_window_icon.read_rgba_png(icon.read_bytes())
        self.assertEqual((width, height, len(rgba)), (32, 32, 4096))


class RefusesWhatItCannotRead(unittest.TestCase):
    def run_script(self, content):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        source = Path(folder.name) / "icon.png"
        output = Path(folder.name) / "generated" / "window_icon.cpp"
        source.write_bytes(content)
        run = subprocess.run([sys.executable, str(SCRIPT), str(source), str(output)],
                             capture_output=True, text=True, timeout=60)
        return run, source, output

    def test_each_fault_is_named_with_the_file(self):
        rgba = pixels(2, 2)
        good = png(2, 2, filtered(rgba, 2, 2, [0]))
        bad_crc = bytearray(good)
        bad_crc[len(embed_window_icon.SIGNATURE) + 8] ^= 0xFF  # a byte of IHDR's body
        cases = [
            ("not a PNG", b"GIF89a", "is not a PNG file"),
            ("a damaged chunk", bytes(bad_crc), "fails its CRC"),
            ("a cut file", good[:45], "runs past the end"),
            ("no end", good[:33], "ends before its IEND chunk"),
            ("RGB without alpha", png(2, 2, b"\0" * 14, colour=2), "is not 8-bit RGBA (bit depth 8, colour type 2)"),
            ("16-bit RGBA", png(2, 2, b"\0" * 34, depth=16), "is not 8-bit RGBA (bit depth 16, colour type 6)"),
            ("interlaced", png(2, 2, filtered(rgba, 2, 2, [0]), interlace=1), "interlacing"),
            ("rows missing", png(2, 2, filtered(rgba, 2, 2, [0])[:9]), "holds 9 bytes, 18 expected"),
            ("an unknown filter", png(2, 2, b"\x07" + bytes(8) + b"\0" + bytes(8)), "unknown filter type 7"),
        ]
        for name, content, expected in cases:
            with self.subTest(name):
                run, source, output = self.run_script(content)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(f"{source}: ", run.stderr)
                self.assertIn(expected, run.stderr)
                self.assertFalse(output.exists())
                self.assertFalse(os.path.exists(str(output) + ".partial"))

    def test_a_good_file_makes_a_table_of_its_bytes(self):
        rgba = pixels(2, 2)
        run, _, output = self.run_script(png(2, 2, filtered(rgba, 2, 2, [4])))
        self.assertEqual(run.returncode, 0, run.stderr)
        text = output.read_text(encoding="utf-8")
        self.assertIn("WINDOW_ICON_SIDE == 2 && WINDOW_ICON_SIDE == 2", text)
        self.assertIn(", ".join(f"0x{byte:02x}" for byte in rgba[:16]), text)


if __name__ == "__main__":
    unittest.main()
