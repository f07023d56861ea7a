"""Checks an FIR filter's output against scipy's direct filter.

usage: fir_filter.py input.f32 kernel.f32 output.f32
output must be lfilter(kernel, [1], input) to single-precision rounding of
sums accumulated in double precision. Exit code 0 when it is."""
import sys

import numpy as np
from scipy.signal import lfilter

x, h, y = (np.fromfile(p, dtype="<f4").astype(np.float64) for p in sys.argv[1:4])
ref = lfilter(h, [1.0], x)
scale = lfilter(np.abs(h), [1.0], np.abs(x)) + 1e-30
err = np.max(np.abs(y - ref) / scale)
print("worst relative error %g" % err)
if err > 1e-6:
    sys.exit("output differs from the direct filter by %g" % err)
