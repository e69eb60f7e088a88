#!/usr/bin/python3
"""Writes the skin's bitmaps as the image carries them: 8 bits per pixel,
run-length encoded (BI_RLE8), with a palette of exactly the picture's colours.
The pixels stay the same as those of the 24- or 32-bit files in
ui/resources/images (alpha, which the skin never uses, is dropped); the bytes
shrink to about a sixth. A picture with more than 256 colours is copied as it
is.

    skin_bitmaps.py --out DIR FILE.bmp...

Also a module: read_pixels() and rle8_pixels() are what tests/pe compares the
embedded pictures with.
"""

import argparse
import os
import shutil
import struct
import sys

BI_RGB, BI_RLE8 = 0, 1


def read_pixels(data):
    """(width, height, rows of (r, g, b), top row first) of an uncompressed
    24- or 32-bit or palette bitmap, from the file or from the resource (the
    resource has no 14-byte file header)."""
    base = 14 if data[:2] == b"BM" else 0
    header_size, width, height, _, bits, compression = struct.unpack_from("<IiiHHI", data, base)
    colours_used = struct.unpack_from("<I", data, base + 32)[0]
    table = base + header_size
    palette = []
    if bits <= 8:
        count = colours_used or (1 << bits)
        palette = [(data[table + 4 * i + 2], data[table + 4 * i + 1], data[table + 4 * i])
                   for i in range(count)]
    if base:
        offset = struct.unpack_from("<I", data, 10)[0]
    else:
        offset = table + 4 * len(palette)
    if compression == BI_RLE8:
        return width, abs(height), rle8_pixels(data[offset:], width, abs(height), palette)
    if compression != BI_RGB or bits not in (8, 24, 32):
        raise ValueError(f"{bits}-bit bitmaps with compression {compression} are not read")
    stride = (width * bits // 8 + 3) & ~3
    rows = []
    for row in range(abs(height)):
        stored = abs(height) - 1 - row if height > 0 else row
        start = offset + stored * stride
        if bits == 8:
            rows.append([palette[data[start + x]] for x in range(width)])
        else:
            step = bits // 8
            rows.append([(data[start + x * step + 2], data[start + x * step + 1],
                          data[start + x * step]) for x in range(width)])
    return width, abs(height), rows


def rle8_pixels(encoded, width, height, palette):
    """Decodes BI_RLE8 bits (bottom-up) to rows of colours, top row first.
    Pixels the encoding skips stay None."""
    grid = [[None] * width for _ in range(height)]
    x = y = i = 0
    while i + 1 < len(encoded):
        count, value = encoded[i], encoded[i + 1]
        i += 2
        if count:
            for _ in range(count):
                grid[y][x] = palette[value]
                x += 1
        elif value == 0:
            x, y = 0, y + 1
        elif value == 1:
            break
        elif value == 2:
            x, y = x + encoded[i], y + encoded[i + 1]
            i += 2
        else:
            for index in encoded[i:i + value]:
                grid[y][x] = palette[index]
                x += 1
            i += value + (value & 1)
    return [grid[height - 1 - row] for row in range(height)]


def rle8_row(indices):
    """One row in BI_RLE8: runs of two or more as (count, index), other
    stretches of three or more in absolute mode, the rest as runs of one."""
    out = bytearray()
    i, n = 0, len(indices)
    while i < n:
        j = i
        while j < n and j - i < 255 and indices[j] == indices[i]:
            j += 1
        if j - i >= 2:
            out += bytes((j - i, indices[i]))
            i = j
            continue
        k = i
        while k < n and k - i < 255 and not (k + 1 < n and indices[k] == indices[k + 1]):
            k += 1
        literal = indices[i:k]
        if len(literal) >= 3:
            out += bytes((0, len(literal))) + bytes(literal) + (b"\0" if len(literal) & 1 else b"")
        else:
            for index in literal:
                out += bytes((1, index))
        i = k
    return bytes(out)


def compact(data):
    """The BI_RLE8 file of a bitmap file, or None when it has more than 256
    colours."""
    width, height, rows = read_pixels(data)
    colours = sorted({colour for row in rows for colour in row})
    if len(colours) > 256:
        return None
    index = {colour: i for i, colour in enumerate(colours)}
    lines = [rle8_row([index[c] for c in rows[height - 1 - y]]) for y in range(height)]
    # Each row ends with end-of-line, the last with end-of-bitmap.
    bits = b"\0\0".join(lines) + b"\0\1"
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in colours)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, BI_RLE8, len(bits), 2835, 2835,
                       len(colours), 0)
    offset = 14 + len(info) + len(table)
    return struct.pack("<2sIHHI", b"BM", offset + len(bits), 0, 0, offset) + info + table + bits


def write_if_changed(path, data):
    try:
        with open(path, "rb") as existing:
            if existing.read() == data:
                return
    except FileNotFoundError:
        pass
    with open(path + ".tmp", "wb") as out:
        out.write(data)
    os.replace(path + ".tmp", path)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("bitmaps", nargs="+")
    args = parser.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)
    for path in args.bitmaps:
        target = os.path.join(args.out, os.path.basename(path))
        with open(path, "rb") as f:
            data = f.read()
        made = compact(data)
        if made is None:
            shutil.copyfile(path, target)
        else:
            write_if_changed(target, made)
    return 0


if __name__ == "__main__":
    sys.exit(main())
