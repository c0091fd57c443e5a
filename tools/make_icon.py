#!/usr/bin/env python3
"""Draws the updater's file icon and writes it as an .ico file.

Usage: make_icon.py OUT.ico

The picture is a cardboard box with a blue arrow rising out of it, drawn from
the shapes below at every size, so the output depends on nothing but this file.
The five images and their order are what the resource script's icon group
expects: 32, 48 and 16 pixels in 16 colours, then 32 and 48 pixels in 256
colours, each an uncompressed DIB with a 1-bit transparency mask.
"""

import struct
import sys

# (size in pixels, bits per pixel), in the order of the icon directory.
IMAGES = [(32, 4), (48, 4), (16, 4), (32, 8), (48, 8)]

BACKGROUND, BOX_FRONT, BOX_LID, ARROW = range(4)

# Fixed 16-colour palette as (red, green, blue); index 0 also fills transparent pixels.
PALETTE_16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
# Palette index of each layer's fill and outline in the 16-colour images.
FILL_16 = {BOX_FRONT: 3, BOX_LID: 11, ARROW: 12}
OUTLINE_16 = {BOX_FRONT: 0, BOX_LID: 0, ARROW: 4}


def layer_at(u, v):
    """Top-most layer covering the point (u, v) of the unit square, y pointing down."""
    in_head = 0.06 <= v <= 0.42 and abs(u - 0.5) <= (v - 0.06) / 0.36 * 0.31
    in_shaft = 0.38 <= v <= 0.74 and abs(u - 0.5) <= 0.12
    if in_head or in_shaft:
        return ARROW
    if 0.46 <= v <= 0.58 and 0.07 <= u <= 0.93:
        return BOX_LID
    if 0.56 <= v <= 0.93 and 0.13 <= u <= 0.87:
        return BOX_FRONT
    return BACKGROUND


def rasterise(size):
    """Layer of each pixel, sampled at pixel centres, as rows from the top."""
    return [[layer_at((x + 0.5) / size, (y + 0.5) / size) for x in range(size)]
            for y in range(size)]


def outline_mask(layers):
    """True where a pixel borders a lower layer (or the background), so each shape gets
    a one-pixel edge at every size and overlapping shapes are drawn apart."""
    size = len(layers)
    edges = []
    for y in range(size):
        row = []
        for x in range(size):
            here = layers[y][x]
            edge = False
            if here != BACKGROUND:
                for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                    nx, ny = x + dx, y + dy
                    inside = 0 <= nx < size and 0 <= ny < size
                    if not inside or layers[ny][nx] < here:
                        edge = True
                        break
            row.append(edge)
        edges.append(row)
    return edges


def blend(top, bottom, t):
    return tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))


def true_colour(layer, edge, u, v):
    """Colour of a pixel in the 256-colour images: shaded fills, darker outlines."""
    if layer == ARROW:
        if edge:
            return (16, 44, 120)
        # A lighter stripe on the arrow's left side gives it some depth.
        light = blend((110, 180, 255), (40, 100, 215), v)
        return light if u < 0.5 else blend(light, (20, 60, 170), 0.35)
    if layer == BOX_LID:
        return (96, 60, 24) if edge else blend((240, 205, 135), (215, 170, 95), (v - 0.46) / 0.12)
    if edge:
        return (96, 60, 24)
    return blend((205, 155, 85), (150, 100, 45), (v - 0.56) / 0.37)


def row_bytes(size, bits):
    return (size * bits + 31) // 32 * 4


def pack_rows(rows, bits):
    """Packs rows of palette indices (or mask bits) into bottom-up DIB rows."""
    size = len(rows)
    stride = row_bytes(size, bits)
    per_byte = 8 // bits
    out = bytearray()
    for row in reversed(rows):
        packed = bytearray(stride)
        for x, value in enumerate(row):
            shift = 8 - bits * (x % per_byte + 1)
            packed[x // per_byte] |= value << shift
        out += packed
    return bytes(out)


def image_indices(size, bits):
    """Palette (as RGB triples) and colour indices of one image."""
    layers = rasterise(size)
    edges = outline_mask(layers)
    if bits == 4:
        indices = [[0 if layers[y][x] == BACKGROUND else
                    (OUTLINE_16 if edges[y][x] else FILL_16)[layers[y][x]]
                    for x in range(size)] for y in range(size)]
        return PALETTE_16, indices
    colours = [[None if layers[y][x] == BACKGROUND else
                true_colour(layers[y][x], edges[y][x], (x + 0.5) / size, (y + 0.5) / size)
                for x in range(size)] for y in range(size)]
    used = sorted({c for row in colours for c in row if c is not None})
    # Entry 0 stays black for the transparent pixels; unused entries are black too.
    palette = [(0, 0, 0)] + used
    if len(palette) > 256:
        raise SystemExit(f"make_icon: {len(palette)} colours do not fit a 256-colour palette")
    palette += [(0, 0, 0)] * (256 - len(palette))
    index_of = {c: i + 1 for i, c in enumerate(used)}
    indices = [[0 if c is None else index_of[c] for c in row] for row in colours]
    return palette, indices


def dib(size, bits):
    """One icon image: BITMAPINFOHEADER, palette, colour bitmap, transparency mask."""
    palette, indices = image_indices(size, bits)
    layers = rasterise(size)
    mask = [[1 if layer == BACKGROUND else 0 for layer in row] for row in layers]
    xor = pack_rows(indices, bits)
    and_mask = pack_rows(mask, 1)
    header = struct.pack("<IiiHHIIiiII",
                         40, size, size * 2, 1, bits, 0,  # BI_RGB
                         len(xor) + len(and_mask), 0, 0, len(palette), 0)
    quads = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    return header + quads + xor + and_mask


def icon_file():
    images = [(size, bits, dib(size, bits)) for size, bits in IMAGES]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, bits, data in images:
        colours = 1 << bits
        out += struct.pack("<BBBBHHII", size, size, colours if colours < 256 else 0, 0,
                           1, bits, len(data), offset)
        offset += len(data)
    for _, _, data in images:
        out += data
    return bytes(out)


def main(argv):
    if len(argv) != 2:
        print("usage: make_icon.py OUT.ico", file=sys.stderr)
        return 2
    with open(argv[1], "wb") as f:
        f.write(icon_file())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
