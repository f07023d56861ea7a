"""Checks biquad impulse responses against the Audio EQ Cookbook formulas,
evaluated here independently with scipy, and against the gain each type
must have at its centre frequency.

usage: biquad_reference.py manifest
  Each manifest line: path type frequency bandwidth gain rate. The path
  holds the filter's response to a unit impulse as little-endian float32.
  Types: 0 low pass, 1 high pass, 2 band pass, 3 notch, 4 peaking,
  5 low shelf, 6 high shelf, 7 all pass. Prints one line per case; exit
  code 0 when every case matches."""
import math
import sys

import numpy as np
from scipy import signal


def cookbook(kind, f0, bw, gain_db, fs):
    A = 10 ** (gain_db / 40.0)
    w0 = 2 * math.pi * f0 / fs
    cw, sw = math.cos(w0), math.sin(w0)
    alpha = sw * math.sinh(math.log(2) / 2 * bw * w0 / sw)
    shelf = 2 * math.sqrt(A) * (sw / 2 * math.sqrt(2))  # S = 1
    if kind == 0:
        b, a = [(1 - cw) / 2, 1 - cw, (1 - cw) / 2], [1 + alpha, -2 * cw, 1 - alpha]
    elif kind == 1:
        b, a = [(1 + cw) / 2, -(1 + cw), (1 + cw) / 2], [1 + alpha, -2 * cw, 1 - alpha]
    elif kind == 2:
        b, a = [alpha, 0, -alpha], [1 + alpha, -2 * cw, 1 - alpha]
    elif kind == 3:
        b, a = [1, -2 * cw, 1], [1 + alpha, -2 * cw, 1 - alpha]
    elif kind == 4:
        b, a = [1 + alpha * A, -2 * cw, 1 - alpha * A], [1 + alpha / A, -2 * cw, 1 - alpha / A]
    elif kind == 5:
        b = [A * ((A + 1) - (A - 1) * cw + shelf), 2 * A * ((A - 1) - (A + 1) * cw), A * ((A + 1) - (A - 1) * cw - shelf)]
        a = [(A + 1) + (A - 1) * cw + shelf, -2 * ((A - 1) + (A + 1) * cw), (A + 1) + (A - 1) * cw - shelf]
    elif kind == 6:
        b = [A * ((A + 1) + (A - 1) * cw + shelf), -2 * A * ((A - 1) + (A + 1) * cw), A * ((A + 1) + (A - 1) * cw - shelf)]
        a = [(A + 1) - (A - 1) * cw + shelf, 2 * ((A - 1) - (A + 1) * cw), (A + 1) - (A - 1) * cw - shelf]
    else:
        b, a = [1 - alpha, -2 * cw, 1 + alpha], [1 + alpha, -2 * cw, 1 - alpha]
    return np.array(b), np.array(a), w0


def centre_gain(kind, bw, gain_db, w0):
    q = 1.0 / (2 * math.sinh(math.log(2) / 2 * bw * w0 / math.sin(w0)))
    return {0: q, 1: q, 2: 1.0, 3: 0.0, 4: 10 ** (gain_db / 20.0), 5: 10 ** (gain_db / 40.0),
            6: 10 ** (gain_db / 40.0), 7: 1.0}[kind]


failed = False
for line in open(sys.argv[1]):
    if not line.strip():
        continue
    path, kind, f0, bw, gain_db, fs = line.split()
    kind, f0, bw, gain_db, fs = int(kind), float(f0), float(bw), float(gain_db), float(fs)
    h = np.fromfile(path, dtype="<f4").astype(np.float64)
    b, a, w0 = cookbook(kind, f0, bw, gain_db, fs)
    impulse = np.zeros(len(h))
    impulse[0] = 1.0
    reference = signal.lfilter(b, a, impulse)
    error = np.max(np.abs(h - reference))
    scale = max(1.0, np.max(np.abs(reference)))
    _, response = signal.freqz(h, worN=[w0])
    got = abs(response[0])
    want = centre_gain(kind, bw, gain_db, w0)
    # The filter feeds back its output rounded to single precision: near
    # the unit circle (low, narrow filters) that costs a little precision.
    ok = error <= 2e-5 * scale and abs(got - want) <= 3e-4 * max(1.0, want) + 1e-3
    if kind == 7:  # an all pass passes every frequency at unit gain
        _, sweep = signal.freqz(h, worN=64)
        ok = ok and np.max(np.abs(np.abs(sweep) - 1.0)) <= 1e-3
    print("%s type %d f %g bw %g gain %g: impulse error %.3g, |H(f0)| %.6f (expected %.6f)"
          % ("ok  " if ok else "FAIL", kind, f0, bw, gain_db, error, got, want))
    failed = failed or not ok
sys.exit(1 if failed else 0)
