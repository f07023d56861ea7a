#!/usr/bin/env python3
"""Draws the images of the default skin (push button states and the muted
and passed-through box textures) as PNG files beside this script. Run it
again after changing a colour here; the images are kept in the tree."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "images"))
from pngfile import write_png  # noqa: E402


def button(top, bottom, edge):
    def pixel(x, y):
        if x in (0, 63) or y in (0, 23):
            return edge + (255,)
        t = y / 23.0
        return tuple(int(a + (b - a) * t) for a, b in zip(top, bottom)) + (255,)
    return pixel


def stripes(colour, background):
    def pixel(x, y):
        return (colour if (x + y) // 4 % 2 == 0 else background) + (255,)
    return pixel


write_png(os.path.join(HERE, "tbutton_up.png"), 64, 24, button((176, 186, 202), (140, 150, 168), (30, 34, 42)))
write_png(os.path.join(HERE, "tbutton_down.png"), 64, 24, button((40, 46, 58), (70, 80, 98), (30, 34, 42)))
write_png(os.path.join(HERE, "mute.png"), 32, 32, stripes((150, 40, 40), (60, 20, 20)))
write_png(os.path.join(HERE, "passthrough.png"), 32, 32, stripes((40, 120, 150), (20, 50, 60)))
