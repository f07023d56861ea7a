"""Checks the spectra of noise and noise-shaped signals statistically with
scipy's Welch estimate.

usage: noise_spectra.py manifest
  Each manifest line: kind rate path [path2], the paths holding float32
  little-endian samples. Kinds:
    white PATH        flat within 1 dB over octave bands, mean 0, variance 1/3
    pink PATH         -3 dB per octave (within 0.5 dB) from 40 Hz to 10 kHz
    hptri PATH        a quarter of the third difference of uniform noise:
                      power (2 sin(w/2))^6 / 192 of the uniform variance
    shaping E0 E1     E0, E1 the requantisation errors with no shaping and
                      with full shaping: their power ratio is the
                      (1 - z^-1)^2 filter, (2 sin(w/2))^4
  Prints one line per case; exit code 0 when every case matches."""
import math
import sys

import numpy as np
from scipy import signal


def load(path):
    return np.fromfile(path, dtype="<f4").astype(np.float64)


def psd(x, rate):
    return signal.welch(x, fs=rate, nperseg=4096, detrend=False)


def bands_of(values, width=32):
    """Means over runs of `width` bins: single Welch bins scatter by a few
    tenths of a decibel each, so the largest of thousands would not say
    anything about the shape."""
    n = len(values) // width * width
    return np.asarray(values[:n]).reshape(-1, width).mean(axis=1)


def band_db(f, p, lo, hi):
    sel = (f >= lo) & (f < hi)
    return 10 * math.log10(np.mean(p[sel]))


def octaves(lo, hi):
    edges = []
    while lo * 2 <= hi:
        edges.append((lo, lo * 2))
        lo *= 2
    return edges


def check(kind, rate, paths):
    if kind == "white":
        x = load(paths[0])
        f, p = psd(x, rate)
        levels = [band_db(f, p, a, b) for a, b in octaves(100, rate / 2)]
        spread = max(levels) - min(levels)
        ok = spread < 1.0 and abs(np.mean(x)) < 0.01 and abs(np.var(x) - 1 / 3) < 0.01
        ok = ok and np.max(np.abs(x)) <= 1.0
        return ok, "spread %.2f dB, variance %.4f" % (spread, np.var(x))
    if kind == "pink":
        x = load(paths[0])
        f, p = psd(x, rate)
        bands = octaves(40, 10240)
        centres = np.log2([math.sqrt(a * b) for a, b in bands])
        levels = [band_db(f, p, a, b) for a, b in bands]
        slope, _ = np.polyfit(centres, levels, 1)
        worst = np.max(np.abs(np.array(levels) - np.polyval([slope, 0], centres) -
                              np.mean(np.array(levels) - slope * centres)))
        ok = abs(slope + 3.0103) < 0.5 and worst < 1.5 and np.max(np.abs(x)) <= 1.6
        return ok, "slope %.2f dB/oct, worst deviation %.2f dB" % (slope, worst)
    if kind == "hptri":
        x = load(paths[0])
        f, p = psd(x, rate)
        w = 2 * math.pi * f / rate
        # One-sided density of uniform noise (variance 1/12) through
        # (1 - z^-1)^3 / 4.
        expected = (2 * np.sin(w / 2)) ** 6 / 16 * (1 / 12) * 2 / rate
        sel = f > rate / 16
        err = np.max(np.abs(10 * np.log10(bands_of(p[sel]) / bands_of(expected[sel]))))
        ok = err < 1.5 and np.max(np.abs(x)) <= 2.0
        return ok, "worst deviation %.2f dB" % err
    if kind == "shaping":
        e0, e1 = load(paths[0]), load(paths[1])
        f, p0 = psd(e0, rate)
        _, p1 = psd(e1, rate)
        w = 2 * math.pi * f / rate
        expected = (2 * np.sin(w / 2)) ** 4
        sel = f > rate / 32
        ratio = 10 * np.log10(bands_of(p1[sel]) / bands_of(p0[sel])) - 10 * np.log10(bands_of(expected[sel]))
        err = np.max(np.abs(ratio))
        return err < 1.5, "worst deviation %.2f dB" % err
    return False, "unknown kind"


def main():
    failed = 0
    for line in open(sys.argv[1]):
        f = line.split()
        if not f:
            continue
        ok, text = check(f[0], float(f[1]), f[2:])
        print(("ok   " if ok else "FAIL ") + f[0], text)
        failed += not ok
    sys.exit(1 if failed else 0)


main()
