"""Checks impulse responses of the first-order, allpass, comb and crossover
filters against transfer functions evaluated independently with scipy.

usage: filters_reference.py manifest
  Each manifest line: kind rate path [path2] parameters..., the paths
  holding the module's response to a unit impulse as little-endian
  float32. Kinds and their parameters:
    basic PATH type f          first-order types 0..5 at f Hz
    allpass PATH L g           delay of L samples, coefficient g
    allpass2 PATH D            fractional delay D samples
    comb PATH L fb damp        comb with dampening in the loop
    comb2 PATH D fb F          comb with a loop low-pass at F Hz
    xover1 LOW HIGH fc         first-order crossover
    xover5 LOW HIGH fc         fifth-order (Butterworth) crossover
    moog PATH f fb g           Moog sections with their coefficients
    ladder PATH rate fc k      ladder at small signal, response scaled by 1e-3
  Prints one line per case; exit code 0 when every case matches."""
import math
import sys

import numpy as np
from scipy import signal


def load(path):
    return np.fromfile(path, dtype="<f4").astype(np.float64)


def impulse_response(b, a, n):
    x = np.zeros(n)
    x[0] = 1.0
    return signal.lfilter(b, a, x)


def gain_at(h, f, fs):
    n = np.arange(len(h))
    return abs(np.dot(h, np.exp(-2j * math.pi * f / fs * n)))


def check_basic(rate, path, kind, f):
    h = load(path)
    T = 1.0 / rate
    if kind in (0, 1):
        p = math.exp(-(f * T * 2 * math.pi))
        b, a = ([p, -p], [1, -p]) if kind == 0 else ([1 - p], [1, -p])
    elif kind in (2, 3):
        theta = 2 * math.pi * f / rate
        k = 2 * math.cos(theta) + 1 if kind == 2 else -2 * math.cos(theta) + 1
        u = k - math.sqrt(k * k - 1)
        b, a = ([1 / (u + 1), -u / (u + 1)] if kind == 2 else [1 / (u + 1), u / (u + 1)]), [1]
    else:
        t = math.tan(math.pi * f / rate)
        c = (1 - t) / (1 + t)
        b = [(c + 1) / 2, -(c + 1) / 2] if kind == 4 else [(1 - c) / 2, (1 - c) / 2]
        a = [1, -c]
    ref = impulse_response(b, a, len(h))
    err = np.max(np.abs(h - ref))
    ok = err < 1e-5
    # Every type is at -3 dB at f except the one-pole types, whose pole
    # sits at exp(-2 pi f / fs); low passes pass DC, high passes Nyquist.
    if kind >= 2:
        g = gain_at(h, f, rate)
        ok = ok and abs(20 * math.log10(g) + 3.0103) < 0.02
    if kind == 0:  # x minus the low-passed x: nothing at DC
        ok = ok and gain_at(h, 0.0, rate) < 1e-6
    else:
        edge = gain_at(h, 0.0, rate) if kind % 2 else gain_at(h, rate / 2, rate)
        ok = ok and abs(edge - 1.0) < 1e-3
    return ok, "max error %.3g" % err


def check_allpass(rate, path, L, g):
    h = load(path)
    b = np.zeros(L + 1)
    b[0], b[L] = -1.0, 1.0 + g
    a = np.zeros(L + 1)
    a[0], a[L] = 1.0, -g
    err = np.max(np.abs(h - impulse_response(b, a, len(h))))
    return err < 1e-5, "max error %.3g" % err


def hermite_weights(frac):
    f, f2, f3 = frac, frac * frac, frac ** 3
    return [-0.5 * f + f2 - 0.5 * f3, 1 - 2.5 * f2 + 1.5 * f3, 0.5 * f + 2 * f2 - 1.5 * f3, -0.5 * f2 + 0.5 * f3]


def check_allpass2(rate, path, D):
    h = load(path)
    e = max(D, 1.0)
    k = int(e)
    frac = e - k
    fir = np.zeros(k + 3)
    for j, w in enumerate(hermite_weights(frac)):
        fir[k - 1 + j] += w
    fd = D - math.trunc(D)
    d = fd + 1 if fd + 1 >= 0.5 else fd + 2
    C = (1 - d) / (1 + d)
    ref = signal.lfilter([C, 1], [1, C], impulse_response(fir, [1], len(h)))
    err = np.max(np.abs(h - ref))
    # The allpass section itself keeps every magnitude.
    w, H = signal.freqz([C, 1], [1, C], worN=64)
    flat = np.max(np.abs(np.abs(H) - 1))
    return err < 1e-5 and flat < 1e-12, "max error %.3g" % err


def check_comb(rate, path, L, fb, damp):
    h = load(path)
    b = np.zeros(L + 2)
    b[L], b[L + 1] = damp, -damp * damp
    a = np.zeros(L + 1)
    a[0], a[1] = 1.0, -damp
    a[L] += -fb * (1 - damp)
    ref = impulse_response(b, a, len(h))
    err = np.max(np.abs(h - ref))
    return err < 1e-4 * max(1.0, np.max(np.abs(ref))), "max error %.3g" % err


def check_comb2(rate, path, D, fb, F):
    h = load(path)
    if F <= 0:
        F = rate / 2
    o = 1 - 2 * F / rate
    o2 = o * o
    b = np.zeros(D + 1)
    b[D] = 1 - o2
    a = np.zeros(D + 1)
    a[0] = 1.0
    a[1] += -o2
    a[D] += -(1 - o2) * fb
    ref = impulse_response(b, a, len(h))
    err = np.max(np.abs(h - ref))
    return err < 1e-5, "max error %.3g" % err


def check_xover(rate, low_path, high_path, order, fc):
    lo, hi = load(low_path), load(high_path)
    freqs = np.geomspace(20, rate / 2 * 0.95, 200)
    _, L = signal.freqz(lo, worN=freqs, fs=rate)
    _, H = signal.freqz(hi, worN=freqs, fs=rate)
    power = np.abs(L) ** 2 + np.abs(H) ** 2
    complementary = np.max(np.abs(power - 1))
    if order == 1:
        # The module's coefficient: the fifth-order Taylor polynomial of
        # tan(pi/2 v) for v = 2 fc / fs - 0.5; the band edge sits where
        # that coefficient puts it.
        v = min(max(fc * 2 / rate, 0.0), 1.0) - 0.5
        k = (v * v * (v * v * 1.275082032 + 1.291928198) + 1.570796327) * v
        edge = (math.atan(k) + math.pi / 4) * rate / math.pi
        _, E = signal.freqz(lo, worN=[edge], fs=rate)
        ok_edge = abs(abs(E[0]) ** 2 - 0.5) < 1e-4
        ap = signal.lfilter([k, 1], [1, k], np.eye(1, len(lo))[0])
        ref = (ap + np.eye(1, len(lo))[0]) / 2
        shape = np.max(np.abs(lo - ref))
        ok = ok_edge and shape < 1e-6 and np.max(np.abs(lo + hi - np.eye(1, len(lo))[0])) < 1e-6
    else:
        b, a = signal.butter(5, fc, fs=rate)
        _, B = signal.freqz(b, a, worN=freqs, fs=rate)
        shape = np.max(np.abs(np.abs(L) - np.abs(B)))
        ok = shape < 1e-4
    return ok and complementary < 1e-4, "power error %.3g shape error %.3g" % (complementary, shape)


def check_moog(rate, path, f, fb, g):
    h = load(path)
    section = np.array([1.0, 0.3])
    num = g * np.convolve(np.convolve(section, section), np.convolve(section, section))
    pole = np.array([1.0, -(1.0 - f)])
    den = np.convolve(np.convolve(pole, pole), np.convolve(pole, pole))
    den = np.concatenate([den, [0.0]])
    den[1:] += fb * num
    ref = impulse_response(num, den, len(h))
    err = np.max(np.abs(h - ref))
    # Four poles: 24 dB per octave well above the cutoff.
    return err < 1e-6 * max(1.0, np.max(np.abs(ref))), "max error %.3g" % err


def check_ladder(rate, path, fc, k):
    h = load(path) / 1e-3
    dc = gain_at(h, 0.0, rate)
    g2, g4 = gain_at(h, 4 * fc, rate), gain_at(h, 8 * fc, rate)
    slope = 20 * math.log10(g4 / g2)
    peak = max(gain_at(h, f, rate) for f in np.linspace(fc * 0.5, fc * 1.5, 64))
    if k == 0:
        ok = abs(dc - 1.0) < 1e-3 and abs(slope + 24) < 3
    else:
        # Resonance: the DC gain falls and a peak forms near the cutoff.
        ok = dc < 1.0 and peak > 2 * dc
    return ok, "dc %.4f slope %.1f dB/oct peak %.3f" % (dc, slope, peak)


def main():
    failed = 0
    for line in open(sys.argv[1]):
        f = line.split()
        if not f:
            continue
        kind, rate = f[0], float(f[1])
        if kind == "basic":
            ok, text = check_basic(rate, f[2], int(f[3]), float(f[4]))
        elif kind == "allpass":
            ok, text = check_allpass(rate, f[2], int(f[3]), float(f[4]))
        elif kind == "allpass2":
            ok, text = check_allpass2(rate, f[2], float(f[3]))
        elif kind == "comb":
            ok, text = check_comb(rate, f[2], int(f[3]), float(f[4]), float(f[5]))
        elif kind == "comb2":
            ok, text = check_comb2(rate, f[2], int(f[3]), float(f[4]), float(f[5]))
        elif kind == "moog":
            ok, text = check_moog(rate, f[2], float(f[3]), float(f[4]), float(f[5]))
        elif kind == "ladder":
            ok, text = check_ladder(rate, f[2], float(f[3]), float(f[4]))
        else:
            ok, text = check_xover(rate, f[2], f[3], 1 if kind == "xover1" else 5, float(f[4]))
        print(("ok   " if ok else "FAIL ") + " ".join(f[:1] + f[3:] if kind[0] != "x" else f[:1] + f[4:]), text)
        failed += not ok
    sys.exit(1 if failed else 0)


main()
