#!/usr/bin/env python3
"""Draws the program's icons and writes them as PNG files into app/icons/.

Run it again after changing the drawing; the PNGs are committed so that a build
needs no drawing step. Pure standard library, so the output is the same bytes on
every machine.
"""
import struct
import sys
import zlib
from pathlib import Path

RED = (0xDC, 0x26, 0x26)
DARK_RED = (0xB4, 0x14, 0x14)
WHITE = (0xFF, 0xFF, 0xFF)

# A 3 x 5 pixel font for the lettermark.
GLYPHS = {
    "H": ["X.X", "X.X", "XXX", "X.X", "X.X"],
    "V": ["X.X", "X.X", "X.X", "X.X", ".X."],
}
LETTERS = "HV"

# Rows of the tray shield: (row, first column, last column), white and opaque.
TRAY_RUNS = [(r, 1, 20) for r in range(1, 13)] + [
    (13, 2, 19), (14, 4, 18), (15, 5, 17), (16, 6, 15),
    (17, 7, 14), (18, 9, 13), (19, 10, 12), (20, 11, 11),
]

PROGRAM_SIZES = (16, 24, 32, 48, 64, 128, 256)


def png_bytes(width, height, rgba_rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rgba_rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def in_rounded_square(x, y, radius):
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def in_shield(x, y):
    top, shoulder, tip, half = 0.14, 0.50, 0.90, 0.30
    if y < top or y > tip:
        return False
    if y <= shoulder:
        width = half
    else:
        t = (y - shoulder) / (tip - shoulder)
        width = half * (1 - t ** 1.7)
    return abs(x - 0.5) <= width


def in_letters(x, y):
    # 8 x 5 font cells on the 16-cell grid, so that every size draws them on whole pixels.
    cell = 1 / 16
    col, row = int((x - 4 * cell) // cell), int((y - 4 * cell) // cell)
    if not (0 <= row < 5 and 0 <= col < 8) or col in (3, 4):
        return False
    glyph = GLYPHS[LETTERS[0 if col < 3 else 1]]
    return glyph[row][col if col < 3 else col - 5] == "X"


def program_icon(size):
    samples = 4 if size > 16 else 1
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    if not in_rounded_square(x, y, 0.14):
                        continue
                    colour = RED
                    if in_shield(x, y):
                        colour = WHITE if in_letters(x, y) else DARK_RED
                    for i in range(3):
                        acc[i] += colour[i]
                    acc[3] += 1
            n = samples * samples
            if acc[3] == 0:
                row += [0, 0, 0, 0]
            else:
                row += [round(acc[i] / acc[3]) for i in range(3)] + [round(255 * acc[3] / n)]
        rows.append(row)
    # The four corner pixels are always clear, whatever the sampling gave.
    for cy in (0, size - 1):
        for cx in (0, size - 1):
            rows[cy][cx * 4:cx * 4 + 4] = [0, 0, 0, 0]
    return rows


def tray_icon():
    rows = [[0] * (22 * 4) for _ in range(22)]
    for r, first, last in TRAY_RUNS:
        for c in range(first, last + 1):
            rows[r][c * 4:c * 4 + 4] = [255, 255, 255, 255]
    return rows


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "icons"
    out.mkdir(parents=True, exist_ok=True)
    (out / "tray-icon.png").write_bytes(png_bytes(22, 22, tray_icon()))
    for size in PROGRAM_SIZES:
        (out / f"{size}x{size}.png").write_bytes(png_bytes(size, size, program_icon(size)))


if __name__ == "__main__":
    main()
