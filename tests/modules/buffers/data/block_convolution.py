"""Checks the block convolver's outputs against numpy's direct convolution.

usage: block_convolution.py a.f32 b.f32 out1.f32 out2.f32 block_size
Every block of B samples is split into halves of N = B // 2; out1 of the
block must be convolve(a[:N], b[:N]) followed by one 0, out2 the same of
the second halves. Exit code 0 when every block matches."""
import sys

import numpy as np

a, b, o1, o2 = (np.fromfile(p, dtype="<f4").astype(np.float64) for p in sys.argv[1:5])
block = int(sys.argv[5])
n = block // 2
blocks = len(o1) // block
if blocks == 0 or len(a) < blocks * block or len(b) < blocks * block:
    sys.exit("not enough samples")
worst = 0.0
for k in range(blocks):
    s = k * block
    for half, out in ((0, o1), (n, o2)):
        ref = np.convolve(a[s + half:s + half + n], b[s + half:s + half + n])
        got = out[s:s + 2 * n]
        if got[2 * n - 1] != 0.0:
            sys.exit("block %d: last sample of the output is %g, not 0" % (k, got[2 * n - 1]))
        # Sums of n float products: the error grows with n and the magnitudes.
        scale = np.convolve(np.abs(a[s + half:s + half + n]), np.abs(b[s + half:s + half + n])) + 1e-30
        err = np.max(np.abs(got[:2 * n - 1] - ref) / scale)
        worst = max(worst, err)
        if err > 4e-7 * max(n, 1):
            sys.exit("block %d half %d: relative error %g" % (k, half, err))
print("worst relative error %g" % worst)
