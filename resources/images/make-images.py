#!/usr/bin/env python3
"""Draws the images the windows load from the bundle (the level meter's
lit and unlit pictures, the file player's transport buttons) as GIF files
beside this script. Run it again after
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


# Transport buttons: a light glyph on a dark face, 16 pixels square (the
# button's own frame takes the rest of its 30 pixels).
ICON = 16
FACE, GLYPH = (58, 62, 70), (225, 228, 232)


def icon(inside):
    def pixel(x, y):
        return GLYPH if inside(x + 0.5, y + 0.5) else FACE
    return pixel


def play_glyph(x, y):  # a triangle pointing right
    return 4 <= x <= 13 and abs(y - 8) <= 5.5 * (13 - x) / 9


def stop_glyph(x, y):
    return 4 <= x <= 12 and 4 <= y <= 12


def begin_glyph(x, y):  # a bar and a triangle pointing left
    bar = 3 <= x <= 5 and 3 <= y <= 13
    arrow = 6 <= x <= 13 and abs(y - 8) <= 5.5 * (x - 6) / 7
    return bar or arrow


def open_glyph(x, y):  # a triangle pointing up over a bar
    arrow = 3 <= y <= 9 and abs(x - 8) <= 5.5 * (y - 3) / 6
    bar = 11 <= y <= 13 and 2.5 <= x <= 13.5
    return arrow or bar


write_gif("VCRPlay.gif", ICON, ICON, icon(play_glyph))
write_gif("VCRStop.gif", ICON, ICON, icon(stop_glyph))
write_gif("VCRBegin.gif", ICON, ICON, icon(begin_glyph))
write_gif("VCROpen.gif", ICON, ICON, icon(open_glyph))
