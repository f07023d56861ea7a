#!/usr/bin/env python3
"""Draws the images the windows load from the bundle (the level meter's
lit and unlit pictures) as GIF files beside this script. Run it again after
changing a colour here; the images are kept in the tree."""
import os
import struct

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
