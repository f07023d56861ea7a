"""Reference of the sample and hold, written from its rule and nothing else:

  sample_and_hold_reference.py values.f32 triggers.f32 edge out.f32

edge 0 rising, 1 falling, 2 either. Writes the held value per sample.
"""
import sys

import numpy as np


def main():
    v = np.fromfile(sys.argv[1], dtype=np.float32)
    t = np.fromfile(sys.argv[2], dtype=np.float32)
    edge = int(sys.argv[3])
    out = np.zeros(len(v), dtype=np.float32)
    held, armed, side = np.float32(0.0), True, 1
    for i in range(len(v)):
        x = t[i]
        if edge == 0:
            if x > 0:
                if armed:
                    held, armed, side = v[i], False, 1
            elif x <= 0:
                armed, side = True, -1
        elif edge == 1:
            if x >= 0:
                armed, side = True, 1
            elif x < 0 and armed:
                held, armed, side = v[i], False, -1
        else:
            take = False
            if x < 0 and side == 1:
                side, take = -1, True
            elif x > 0 and side == -1:
                side, take = 1, True
            elif armed:
                take = True
            if take:
                held, armed = v[i], False
        out[i] = held
    out.tofile(sys.argv[4])
    return 0


if __name__ == '__main__':
    sys.exit(main())
