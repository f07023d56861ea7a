"""Reference of the unary operators and unit conversions, in numpy float32
from their formulas (block processing; ROUND halves to even):

  operator_reference.py unary|unit index sample_rate in.f32 out.f32
"""
import sys

import numpy as np

f32 = np.float32


def trunc_i32(x):
    x = np.nan_to_num(x.astype(np.float64), nan=0.0)
    return np.clip(np.trunc(x), -2**31, 2**31 - 1)


def quantise(x, scale, step):
    w = trunc_i32(x).astype(f32)
    f = (x - w) * f32(scale)
    k = np.floor(f + f32(0.5))
    return (k.astype(f32) * f32(step)).astype(f32) + w


def unary(op, x):
    with np.errstate(all='ignore'):
        table = {
            0: lambda: -x,
            1: lambda: np.where(np.abs(x.astype(np.float64)) <= 5e-10, f32(0), f32(1) / x),
            2: lambda: np.abs(x),
            3: lambda: np.floor(x),
            4: lambda: np.ceil(x),
            5: lambda: x * x,
            6: lambda: (x * x) * x,
            7: lambda: np.where(x >= 0, np.sqrt(np.maximum(x, f32(0))), f32(0)),
            8: lambda: np.exp(x), 9: lambda: np.log(x), 10: lambda: np.log10(x),
            11: lambda: np.sin(x), 12: lambda: np.cos(x), 13: lambda: np.tan(x),
            14: lambda: np.arcsin(x), 15: lambda: np.arccos(x), 16: lambda: np.arctan(x),
            17: lambda: np.sinh(x), 18: lambda: np.cosh(x), 19: lambda: np.tanh(x),
            20: lambda: np.where(trunc_i32(np.abs(x)) == 0, f32(1), f32(0)),
            21: lambda: np.clip(np.rint(x.astype(np.float64)), -2**31, 2**31 - 1),
            22: lambda: trunc_i32(x),
            23: lambda: quantise(x, 10, 0.1), 24: lambda: quantise(x, 100, 0.01),
            25: lambda: quantise(x, 1000, 0.001),
        }
        return table[op]().astype(f32)


def unit(op, x, rate):
    notes = (440.0 * 2.0 ** ((np.arange(128) - 69) / 12.0)).astype(f32)
    with np.errstate(all='ignore'):
        if op == 0:
            return x * f32(rate * 0.001)
        if op == 1:
            return x * f32(1.0 / rate * 1000.0)
        if op in (2, 3):
            return np.where(x == 0, f32(0), f32(1000) / np.abs(x)).astype(f32)
        if op == 4:
            return np.power(f32(10), x * f32(0.05)).astype(f32)
        if op == 5:
            return (np.log10(x) * f32(20)).astype(f32)
        if op == 6:
            n = trunc_i32(x).astype(np.int64)
            return np.where((n >= 0) & (n <= 127), notes[np.clip(n, 0, 127)], f32(0)).astype(f32)
        if op == 7:
            m = np.floor(np.log(x.astype(np.float64) * (1 / 6.875)) * (12 / np.log(2)) - 2.5)
            return np.where(np.isnan(m) | (m < 0), 0, np.minimum(m, 127)).astype(f32)
        if op == 8:
            return np.exp2(x * f32(1 / 1200)).astype(f32)
        if op == 9:
            return (np.log10(x.astype(np.float64)) * (1200 / np.log10(2))).astype(f32)
        if op == 10:
            return x * f32(1 / 127)
        if op == 11:
            return np.clip(trunc_i32(x * f32(127) + f32(0.5)), -128, 127).astype(f32)
        if op == 12:
            return (x.astype(np.float64) / 16383).astype(f32)
        if op == 13:
            return (x.astype(np.float64) * (2 / 16383) - 1).astype(f32)
        if op == 14:
            return x * f32(16383)
        if op == 15:
            return x * f32(8191.5) + f32(8191.5)
    raise ValueError(op)


def main():
    kind, op, rate = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    x = np.fromfile(sys.argv[4], dtype=f32)
    y = unary(op, x) if kind == 'unary' else unit(op, x, rate)
    y.astype(f32).tofile(sys.argv[5])
    return 0


if __name__ == '__main__':
    sys.exit(main())
