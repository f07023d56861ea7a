"""Checks one second of a band-limited impulse train against the spectrum of
the ideal train: lines only at the train's harmonics below the Nyquist
frequency, with the ideal amplitudes in the lowest tenth of the rate, where the
kernel passes flat;
whatever lies elsewhere is aliasing.
A train of plain unit impulses at rounded positions measures about -5 dB.

usage: blit_spectrum.py samples.f32 sample_rate frequency kind max_alias_db
  max_alias_db: the bound for aliases below a quarter of the rate.
  kind: unipolar (unit impulses every half period: lines at multiples of
  2f, amplitude 4f/sr) or bipolar (alternating +-1 every half period: lines
  at odd multiples of f, amplitude 4f/sr). Prints the measured alias level;
  exit code 0 when the train is clean."""
import sys

import numpy as np

path, rate, freq, kind, limit = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], float(sys.argv[5])
x = np.fromfile(path, dtype="<f4").astype(np.float64)
if len(x) != rate:
    sys.exit("expected one second of samples, got %d" % len(x))
spectrum = np.abs(np.fft.rfft(x)) * 2.0 / len(x)
spectrum[0] /= 2.0
bins = np.arange(len(spectrum))
if kind == "unipolar":
    harmonic = bins % (2 * freq) == 0
    expected = 4.0 * freq / rate
    if abs(spectrum[0] - 2.0 * freq / rate) > 1e-4:
        sys.exit("mean %g, expected %g" % (spectrum[0], 2.0 * freq / rate))
else:
    harmonic = (bins % freq == 0) & ((bins // freq) % 2 == 1)
    expected = 4.0 * freq / rate
harmonic &= bins < rate / 2
flat = harmonic & (bins > 0) & (bins < 0.1 * rate)
if not flat.any():
    sys.exit("no harmonic below a tenth of the rate: choose a lower frequency")
worst = np.max(np.abs(spectrum[flat] - expected) / expected)
if worst > 0.05:
    sys.exit("harmonic amplitudes off by up to %.1f%%" % (100 * worst))
alias = np.sqrt(np.sum(spectrum[~harmonic] ** 2))
signal = np.sqrt(np.sum(spectrum[harmonic] ** 2))
level = 20 * np.log10(alias / signal + 1e-300)
low = bins < rate / 4
lowLevel = 20 * np.log10(np.sqrt(np.sum(spectrum[~harmonic & low] ** 2)) / signal + 1e-300)
print("alias level %.1f dB (%.1f dB below a quarter of the rate), worst harmonic deviation %.2f%%"
      % (level, lowLevel, 100 * worst))
# Aliases of the harmonics just above the Nyquist frequency fold to just
# below it, where the kernel's short transition lets some through; the
# lower half of the band must be clean.
if lowLevel > limit:
    sys.exit("aliasing below a quarter of the rate at %.1f dB, above %.1f dB" % (lowLevel, limit))
