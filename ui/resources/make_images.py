#!/usr/bin/env python3
"""Makes the setup's bitmaps and icons (ui/resources/images/).

Run by hand after changing a picture; the build only compiles the files this
script leaves in the repository, so it needs no image tools.

Needs ImageMagick's `convert`, the DejaVu fonts and fonts-wqy-zenhei (for the
Chinese captions).

Pictures (sizes are what the skin draws; white is the transparent colour of
every picture except the close box, which is copied unchanged):
  199, 200   22 x 22  close box, mouse over it / normal (the upper left
                      16 x 16 pixels answer a press)
  201-203    the product's name, per language (Simplified Chinese, English,
             Traditional Chinese), 202 x 20, 232 x 20, 201 x 20
  205-207    "install wizard" per language, 58 x 20, 98 x 20, 58 x 20
  208-210    "uninstall wizard" per language, 58 x 20, 116 x 20, 58 x 20
  212        128 x 32 logo, 32 bits per pixel
Icons: 120 (the program) and 121 (its uninstaller), each 48, 32, 24 and 16
pixels at 32 bits per pixel with alpha: the images Windows 7 and later draw
(4- and 8-bit images served only displays of 16 or 256 colours).
"""

import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "images")

FONT_CJK = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"
FONT_LATIN = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
FONT_LATIN_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

BRAND_BLUE = (31, 95, 168)
TEXT_BLUE = (24, 62, 120)
WHITE = (255, 255, 255)

# ---------------------------------------------------------------------------
# ImageMagick


def convert_rgba(args, width, height):
    """Runs convert with `args` and answers width x height RGBA pixels."""
    command = ["convert"] + args + ["-depth", "8", "rgba:-"]
    data = subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout
    expected = width * height * 4
    if len(data) != expected:
        sys.exit("convert gave %d bytes, expected %d: %s" % (len(data), expected, " ".join(args)))
    return [tuple(data[i:i + 4]) for i in range(0, expected, 4)]


def label(text, font, width, height, colour, margin):
    """Text fitted into width x height on white, left-aligned, centred
    vertically, with `margin` white columns at the right."""
    fill = "rgb(%d,%d,%d)" % colour
    return convert_rgba(["-background", "white", "-fill", fill, "-font", font,
                         "-size", "%dx%d" % (width - margin, height), "-gravity", "West",
                         "label:" + text, "-extent", "%dx%d" % (width, height)],
                        width, height)


# ---------------------------------------------------------------------------
# Files


def write_bmp(path, width, height, pixels, bits):
    """A BI_RGB bitmap file, bottom-up, 24 or 32 bits per pixel."""
    row_bytes = (width * bits // 8 + 3) & ~3
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b, a = pixels[y * width + x]
            row += bytes((b, g, r)) if bits == 24 else bytes((b, g, r, a))
        row += b"\0" * (row_bytes - len(row))
        rows.append(bytes(row))
    image = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(image), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(image), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(header + info + image)


VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
       (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
       (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def palette_256():
    levels = (0, 51, 102, 153, 204, 255)
    cube = [(r, g, b) for r in levels for g in levels for b in levels]
    greys = [(v, v, v) for v in range(6, 256, 6) if v not in levels][:40]
    return cube + greys + [(0, 0, 0)] * (256 - len(cube) - len(greys))


def nearest(palette, colour, cache):
    if colour not in cache:
        cache[colour] = min(range(len(palette)),
                            key=lambda i: sum((palette[i][c] - colour[c]) ** 2 for c in range(3)))
    return cache[colour]


def icon_entry(size, pixels, bits):
    """One icon image: BITMAPINFOHEADER (double height), palette, colour
    bits and the AND mask, bottom-up."""
    transparent = [p[3] < 128 for p in pixels]
    palette = VGA if bits == 4 else palette_256() if bits == 8 else []
    cache = {}
    row_bytes = (size * bits // 8 + 3) & ~3
    colour_rows = []
    for y in range(size - 1, -1, -1):
        row = bytearray()
        if bits == 32:
            for x in range(size):
                r, g, b, a = pixels[y * size + x]
                row += bytes((b, g, r, a))
        else:
            indices = []
            for x in range(size):
                r, g, b, a = pixels[y * size + x]
                indices.append(0 if transparent[y * size + x] else nearest(palette, (r, g, b), cache))
            if bits == 8:
                row += bytes(indices)
            else:
                for x in range(0, size, 2):
                    high = indices[x]
                    low = indices[x + 1] if x + 1 < size else 0
                    row.append((high << 4) | low)
        row += b"\0" * (row_bytes - len(row))
        colour_rows.append(bytes(row))
    mask_bytes = ((size + 31) // 32) * 4
    mask_rows = []
    for y in range(size - 1, -1, -1):
        row = bytearray(mask_bytes)
        for x in range(size):
            if transparent[y * size + x]:
                row[x // 8] |= 0x80 >> (x % 8)
        mask_rows.append(bytes(row))
    colours = b"".join(colour_rows)
    mask = b"".join(mask_rows)
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, len(colours) + len(mask),
                       0, 0, len(palette), 0)
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    return info + table + colours + mask


def write_ico(path, images):
    """images: list of (size, bits, pixels)."""
    header = struct.pack("<HHH", 0, 1, len(images))
    entries = b""
    blobs = b""
    offset = 6 + 16 * len(images)
    for size, bits, pixels in images:
        blob = icon_entry(size, pixels, bits)
        colour_count = 16 if bits == 4 else 0
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, colour_count, 0, 1, bits,
                               len(blob), offset)
        offset += len(blob)
        blobs += blob
    with open(path, "wb") as f:
        f.write(header + entries + blobs)


# ---------------------------------------------------------------------------
# Pictures


def caption_band_colour(window_y):
    """The skin's background under the caption bar at a window row, as the
    bands leave it (the close box image is copied unchanged over it)."""
    for top, bottom, grey in ((31, 40, 244), (28, 31, 245), (25, 28, 246), (22, 25, 247),
                              (15, 22, 248), (3, 21, 249)):
        if top <= window_y < bottom:
            return (grey, grey, grey)
    return WHITE


def close_box(hot):
    """22 x 22: a rounded 16 x 16 box with a cross in the upper left part
    (the part that answers a press), on the caption bar's background."""
    size = 22
    pixels = []
    for y in range(size):
        background = caption_band_colour(10 + y)
        for x in range(size):
            pixels.append(background + (255,))

    def blend(x, y, colour, amount):
        r, g, b, a = pixels[y * size + x]
        pixels[y * size + x] = (round(r + (colour[0] - r) * amount),
                                round(g + (colour[1] - g) * amount),
                                round(b + (colour[2] - b) * amount), 255)

    face = (214, 58, 46) if hot else (236, 238, 242)
    edge = (168, 36, 28) if hot else (160, 165, 175)
    cross = WHITE if hot else (90, 96, 110)
    samples = 4
    for y in range(16):
        for x in range(16):
            inside = on_edge = on_cross = 0
            for sy in range(samples):
                for sx in range(samples):
                    px = x + (sx + 0.5) / samples
                    py = y + (sy + 0.5) / samples
                    # rounded square 0..16 with corner radius 3
                    cx = min(max(px, 3), 13)
                    cy = min(max(py, 3), 13)
                    distance = ((px - cx) ** 2 + (py - cy) ** 2) ** 0.5
                    if distance <= 3:
                        inside += 1
                        if distance > 2:
                            on_edge += 1
                    if 4 <= px <= 12 and 4 <= py <= 12:
                        if abs(px - py) < 1.0 or abs(px + py - 16) < 1.0:
                            on_cross += 1
            total = samples * samples
            if inside:
                blend(x, y, face, inside / total)
            if on_edge:
                blend(x, y, edge, on_edge / total)
            if on_cross:
                blend(x, y, cross, on_cross / total)
    return pixels


def logo():
    """128 x 32: the maker's mark and name on white (white is transparent
    when drawn; in the 32-bit file the white parts also have alpha 0)."""
    blue = "rgb(%d,%d,%d)" % BRAND_BLUE
    pixels = convert_rgba(["-size", "128x32", "xc:white",
                           "-fill", blue, "-draw", "circle 15,16 15,2",
                           "-fill", "white", "-font", FONT_LATIN_BOLD, "-pointsize", "18",
                           "-gravity", "NorthWest", "-draw", "text 8,5 'V'",
                           "-fill", blue, "-pointsize", "17",
                           "-draw", "text 35,6 'Velmora'"], 128, 32)
    return [(r, g, b, 0 if (r, g, b) == WHITE else 255) for r, g, b, _ in pixels]


def icon_master(uninstall):
    """256 x 256 RGBA: a blue tile with a white key; the uninstaller's icon
    carries a red badge with a minus."""
    blue = "rgb(%d,%d,%d)" % BRAND_BLUE
    draw = ["-size", "256x256", "xc:none",
            "-fill", blue, "-draw", "roundrectangle 8,8 247,247 44,44",
            "-fill", "none", "-stroke", "white", "-strokewidth", "22",
            "-draw", "circle 88,104 88,150",
            "-stroke", "none", "-fill", "white",
            "-draw", "rectangle 126,94 222,118",
            "-draw", "rectangle 176,118 198,156",
            "-draw", "rectangle 204,118 222,144"]
    if uninstall:
        draw += ["-fill", "rgb(206,40,34)", "-stroke", "white", "-strokewidth", "8",
                 "-draw", "circle 190,190 190,246",
                 "-stroke", "none", "-fill", "white", "-draw", "rectangle 158,180 222,200"]
    path = os.path.join(OUT, ".master.png")
    subprocess.run(["convert"] + draw + [path], check=True)
    return path


def icon_images(master):
    images = []
    for size in (48, 32, 24, 16):
        pixels = convert_rgba([master, "-resize", "%dx%d" % (size, size)], size, size)
        images.append((size, 32, pixels))
    return images


CAPTIONS = [
    # id, width, font, text, white columns at the right (the English
    # uninstall picture ends next to the wizard's close box)
    (201, 202, FONT_CJK, "澜川银行Key符管理工具-zuz(衡川)", 4),
    (202, 232, FONT_LATIN, "RUZadevo Dur Azavozo Rozu - ES(VL)", 6),
    (203, 201, FONT_CJK, "瀾川銀行Key符管理工具-rez(衡川)", 4),
    (205, 58, FONT_CJK, "安装向导", 4),
    (206, 98, FONT_LATIN, "Install Wizard", 6),
    (207, 58, FONT_CJK, "安裝向導", 4),
    (208, 58, FONT_CJK, "卸载向导", 4),
    (209, 116, FONT_LATIN, "Uninstall Wizard", 14),
    (210, 58, FONT_CJK, "卸載向導", 4),
]


def main():
    os.makedirs(OUT, exist_ok=True)
    write_bmp(os.path.join(OUT, "close_hot_199.bmp"), 22, 22, close_box(True), 24)
    write_bmp(os.path.join(OUT, "close_200.bmp"), 22, 22, close_box(False), 24)
    for number, width, font, text, margin in CAPTIONS:
        pixels = label(text, font, width, 20, TEXT_BLUE, margin)
        write_bmp(os.path.join(OUT, "caption_%d.bmp" % number), width, 20, pixels, 24)
    write_bmp(os.path.join(OUT, "logo_212.bmp"), 128, 32, logo(), 32)
    for number, uninstall in ((120, False), (121, True)):
        master = icon_master(uninstall)
        write_ico(os.path.join(OUT, "icon_%d.ico" % number), icon_images(master))
        os.remove(master)


if __name__ == "__main__":
    main()
