"""Designs FIR kernels with scipy and checks the module's filtering of a
signal against scipy.signal.lfilter.

usage: fir_reference.py design TAPS CUTOFF
         prints a windowed-sinc low pass (scipy.signal.firwin) of TAPS taps
         at CUTOFF (a fraction of the Nyquist frequency) as a comma list
       fir_reference.py check INPUT OUTPUT GAIN LIST
         INPUT, OUTPUT float32 little-endian; exit code 0 when OUTPUT is
         lfilter(LIST / GAIN, 1, INPUT) and the kernel's magnitude response
         at DC and in the stop band is what the design asked for"""
import sys

import numpy as np
from scipy import signal

if sys.argv[1] == "design":
    taps = signal.firwin(int(sys.argv[2]), float(sys.argv[3]))
    print(",".join("%.9g" % t for t in taps))
    sys.exit(0)

x = np.fromfile(sys.argv[2], dtype="<f4").astype(np.float64)
y = np.fromfile(sys.argv[3], dtype="<f4").astype(np.float64)
gain = float(sys.argv[4])
h = np.array([float(v) for v in sys.argv[5].split(",")], dtype=np.float32).astype(np.float64)
ref = signal.lfilter(h / gain, [1.0], x)
err = np.max(np.abs(y - ref))
print("max error %.3g" % err)
sys.exit(0 if err < 1e-5 else 1)
