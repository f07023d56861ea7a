#!/usr/bin/env python3
"""Draws the images the windows load from the bundle (the level meter's
lit and unlit pictures, the transport and tool buttons, the about box's
product picture) as GIF and PNG files beside this script. Run it again after
changing a colour here; the images are kept in the tree."""
import math
import os
import struct

from pngfile import write_png

HERE = os.path.dirname(os.path.abspath(__file__))


def lzw_literals(indices):
    """GIF image data with 8-bit codes sent as literals only, with a clear
    code often enough that the code width stays at 9 bits."""
    clear, end = 256, 257
    codes = []
    for i, v in enumerate(indices):
        if i % 128 == 0:
            codes.append(clear)
        codes.append(v)
    codes.append(end)
    out, acc, bits = bytearray(), 0, 0
    for c in codes:
        acc |= c << bits
        bits += 9
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc & 0xFF)
    blocks = bytearray([8])
    for i in range(0, len(out), 255):
        part = out[i:i + 255]
        blocks += bytes([len(part)]) + part
    return bytes(blocks + b"\x00")


def write_gif(name, width, height, pixel):
    pixels = [pixel(x, y) for y in range(height) for x in range(width)]
    palette = sorted(set(pixels))
    assert len(palette) <= 256
    index = {c: i for i, c in enumerate(palette)}
    table = b"".join(bytes(c) for c in palette) + b"\x00\x00\x00" * (256 - len(palette))
    gif = (b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF7, 0, 0) + table
           + b"," + struct.pack("<HHHHB", 0, 0, width, height, 0)
           + lzw_literals([index[p] for p in pixels]) + b";")
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(gif)


WIDTH, HEIGHT = 12, 96


def meter(brightness):
    def pixel(x, y):
        if x in (0, WIDTH - 1):
            return (20, 22, 26)
        t = 1.0 - y / (HEIGHT - 1)  # 0 at the bottom, 1 at the top
        if t < 0.6:
            colour = (40 + int(t / 0.6 * 180), 200, 40)
        elif t < 0.85:
            colour = (220, 200 - int((t - 0.6) / 0.25 * 120), 40)
        else:
            colour = (230, 50, 30)
        return tuple(int(c * brightness) for c in colour)
    return pixel


write_gif("peakOn.gif", WIDTH, HEIGHT, meter(1.0))
write_gif("peakOff.gif", WIDTH, HEIGHT, meter(0.25))


# The sync transport's buttons: dark symbols on a light face, 22 by 18.
VW, VH = 22, 18
FACE, INK, EDGE = (214, 216, 220), (30, 32, 36), (120, 124, 130)


def transport(inside):
    def pixel(x, y):
        if x in (0, VW - 1) or y in (0, VH - 1):
            return EDGE
        return INK if inside(x - VW // 2, y - VH // 2) else FACE
    return pixel


def right_triangle(dx, dy, at=0, size=5):
    """A triangle pointing right with its tip at x = at + size."""
    return at - size <= dx <= at + size and abs(dy) <= (at + size - dx) * 0.6


def left_triangle(dx, dy, at=0, size=5):
    return right_triangle(-dx, dy, -at, size)


write_gif("VCRPlay.gif", VW, VH, transport(lambda dx, dy: right_triangle(dx + 1, dy)))
write_gif("VCRPause.gif", VW, VH, transport(lambda dx, dy: abs(dy) <= 5 and (-4 <= dx <= -2 or 1 <= dx <= 3)))
write_gif("VCRStop.gif", VW, VH, transport(lambda dx, dy: abs(dx) <= 4 and abs(dy) <= 4))
write_gif("VCRBegin.gif", VW, VH, transport(lambda dx, dy: (-6 <= dx <= -5 and abs(dy) <= 5)
                                             or left_triangle(dx + 1, dy, 0, 4)))
write_gif("VCREnd.gif", VW, VH, transport(lambda dx, dy: (4 <= dx <= 5 and abs(dy) <= 5)
                                           or right_triangle(dx - 1, dy, 0, 4)))
write_gif("VCRRewind.gif", VW, VH, transport(lambda dx, dy: left_triangle(dx + 3, dy, 0, 3)
                                              or left_triangle(dx - 3, dy, 0, 3)))
write_gif("VCRFastForward.gif", VW, VH, transport(lambda dx, dy: right_triangle(dx + 3, dy, 0, 3)
                                                   or right_triangle(dx - 3, dy, 0, 3)))
# Open: a triangle pointing up over a bar.
write_gif("VCROpen.gif", VW, VH, transport(lambda dx, dy: (-5 <= dy <= 0 and abs(dx) <= (dy + 5) * 1.0)
                                            or (2 <= dy <= 3 and abs(dx) <= 5)))


# The step sequencer's tool buttons: 24 x 24 glyphs on a light face.
TOOL_FACE, TOOL_INK = (222, 222, 222), (40, 40, 48)


def glyph(inside):
    def pixel(x, y):
        return TOOL_INK if inside(x - 11.5, y - 11.5) else TOOL_FACE
    return pixel


def magnifier(plus):
    def inside(x, y):
        r = (x + 3) ** 2 + (y + 3) ** 2
        ring = 30 <= r <= 56
        handle = x > 2 and y > 2 and abs(x - y) < 2 and x < 9
        bar = abs(y + 3) < 1 and abs(x + 3) < 4
        stem = plus and abs(x + 3) < 1 and abs(y + 3) < 4
        return ring or handle or bar or stem
    return inside


write_gif("MagnifyPlus.gif", 24, 24, glyph(magnifier(True)))
write_gif("MagnifyMinus.gif", 24, 24, glyph(magnifier(False)))
write_gif("Open.gif", 24, 24, glyph(lambda x, y: (-8 <= x <= 8 and -3 <= y <= 7 and (abs(y - 7) < 1 or abs(x + 8) < 1
                                                   or abs(x - 8) < 1 or abs(y + 3) < 1))
                                    or (-8 <= x <= -2 and abs(y + 5) < 1)))
write_gif("Save.gif", 24, 24, glyph(lambda x, y: (abs(x) <= 8 and abs(y) <= 8 and (abs(x) > 7 or abs(y) > 7))
                                    or (-4 <= x <= 4 and -8 <= y <= -3) or (-5 <= x <= 5 and 2 <= y <= 8)))


# The about box's product picture, 128 x 128: three module boxes joined by
# two cables on a rounded dark tile. Painted at four times the size, layer
# over layer, then averaged down so the edges are smooth.
class Canvas:
    def __init__(self, size, scale):
        self.n, self.scale = size * scale, scale
        self.px = [[(0.0, 0.0, 0.0, 0.0)] * self.n for _ in range(self.n)]

    def paint(self, x0, y0, x1, y1, colour_at):
        """colour_at(x, y) in picture units gives (r, g, b, a) or None."""
        s = self.scale
        for j in range(max(0, int(y0 * s)), min(self.n, int(math.ceil(y1 * s)))):
            row = self.px[j]
            for i in range(max(0, int(x0 * s)), min(self.n, int(math.ceil(x1 * s)))):
                c = colour_at((i + 0.5) / s, (j + 0.5) / s)
                if c is None:
                    continue
                r, g, b, a = row[i]
                ca = c[3]
                row[i] = (c[0] * ca + r * (1 - ca), c[1] * ca + g * (1 - ca), c[2] * ca + b * (1 - ca),
                          ca + a * (1 - ca))

    def pixel(self, x, y):
        s = self.scale
        acc = [0.0, 0.0, 0.0, 0.0]
        for j in range(y * s, y * s + s):
            for i in range(x * s, x * s + s):
                r, g, b, a = self.px[j][i]
                acc[0] += r
                acc[1] += g
                acc[2] += b
                acc[3] += a
        k = s * s
        alpha = acc[3] / k
        if alpha <= 0:
            return (0, 0, 0, 0)
        # The stored colours are premultiplied by their coverage.
        return tuple(min(255, int(round(c / k / alpha))) for c in acc[:3]) + (min(255, int(round(alpha * 255))),)


def rounded(x0, y0, x1, y1, radius, x, y):
    cx = min(max(x, x0 + radius), x1 - radius)
    cy = min(max(y, y0 + radius), y1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def mix(a, b, t):
    return tuple(p + (q - p) * t for p, q in zip(a, b))


def bezier(p0, p1, p2, p3, steps):
    for k in range(steps + 1):
        t = k / steps
        u = 1 - t
        yield (u ** 3 * p0[0] + 3 * u * u * t * p1[0] + 3 * u * t * t * p2[0] + t ** 3 * p3[0],
               u ** 3 * p0[1] + 3 * u * u * t * p1[1] + 3 * u * t * t * p2[1] + t ** 3 * p3[1])


def product_picture():
    size = 128
    c = Canvas(size, 4)
    tile_top, tile_bottom, tile_edge = (58, 66, 86), (26, 30, 40), (14, 16, 22)

    def tile(x, y):
        if not rounded(2, 2, 126, 126, 24, x, y):
            return None
        if not rounded(4, 4, 124, 124, 22, x, y):
            return tile_edge + (1.0,)
        return mix(tile_top, tile_bottom, (y - 4) / 120.0) + (1.0,)
    c.paint(0, 0, size, size, tile)

    boxes = [(14, 18, 58, 42), (70, 50, 114, 74), (22, 86, 66, 110)]
    outputs = [(36, 42), (92, 74)]
    inputs = [(92, 50), (44, 86)]
    cables = [((236, 176, 64), outputs[0], inputs[0]), ((96, 204, 150), outputs[1], inputs[1])]
    for colour, (ax, ay), (bx, by) in cables:
        points = list(bezier((ax, ay), (ax, ay + 26), (bx, by - 26), (bx, by), 240))
        width = 2.4

        def cable(x, y, points=points, colour=colour, width=width):
            best = min((x - px) ** 2 + (y - py) ** 2 for px, py in points)
            if best > width * width:
                return None
            return colour + (1.0,)
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        c.paint(min(xs) - 3, min(ys) - 3, max(xs) + 3, max(ys) + 3, cable)

    box_top, box_bottom, box_edge = (178, 192, 214), (104, 118, 142), (20, 22, 28)
    for x0, y0, x1, y1 in boxes:
        def box(x, y, x0=x0, y0=y0, x1=x1, y1=y1):
            if not rounded(x0, y0, x1, y1, 4, x, y):
                return None
            if not rounded(x0 + 1.2, y0 + 1.2, x1 - 1.2, y1 - 1.2, 3, x, y):
                return box_edge + (1.0,)
            # A name line across the box.
            if y0 + 10 <= y <= y0 + 13 and x0 + 8 <= x <= x1 - 12:
                return (36, 40, 52, 1.0)
            return mix(box_top, box_bottom, (y - y0) / (y1 - y0)) + (1.0,)
        c.paint(x0, y0, x1, y1, box)

    def connector(cx, cy, colour):
        def dot(x, y):
            if abs(x - cx) <= 4 and abs(y - cy) <= 3:
                return (colour if abs(x - cx) <= 3 and abs(y - cy) <= 2 else box_edge) + (1.0,)
            return None
        c.paint(cx - 5, cy - 4, cx + 5, cy + 4, dot)
    for (colour, a, b) in cables:
        connector(a[0], a[1], colour)
        connector(b[0], b[1], colour)
    return c


picture = product_picture()
write_png(os.path.join(HERE, "modlet128.png"), 128, 128, picture.pixel)
