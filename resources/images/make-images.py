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


# The step sequencer's tool buttons: 24 x 24 glyphs on a light face.
FACE, INK = (222, 222, 222), (40, 40, 48)


def glyph(inside):
    def pixel(x, y):
        return INK if inside(x - 11.5, y - 11.5) else FACE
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


write_gif("VCRPlay.gif", 24, 24, glyph(lambda x, y: -5 <= x <= 6 and abs(y) <= (6 - x) * 0.55))
write_gif("VCRStop.gif", 24, 24, glyph(lambda x, y: abs(x) <= 5 and abs(y) <= 5))
write_gif("MagnifyPlus.gif", 24, 24, glyph(magnifier(True)))
write_gif("MagnifyMinus.gif", 24, 24, glyph(magnifier(False)))
write_gif("Open.gif", 24, 24, glyph(lambda x, y: (-8 <= x <= 8 and -3 <= y <= 7 and (abs(y - 7) < 1 or abs(x + 8) < 1
                                                   or abs(x - 8) < 1 or abs(y + 3) < 1))
                                    or (-8 <= x <= -2 and abs(y + 5) < 1)))
write_gif("Save.gif", 24, 24, glyph(lambda x, y: (abs(x) <= 8 and abs(y) <= 8 and (abs(x) > 7 or abs(y) > 7))
                                    or (-4 <= x <= 4 and -8 <= y <= -3) or (-5 <= x <= 5 and 2 <= y <= 8)))
write_gif("VCRBegin.gif", 24, 24, glyph(lambda x, y: (-6 <= x <= -4 and abs(y) <= 6)
                                     or (-3 <= x <= 6 and abs(y) <= (x + 3) * 0.65)))
