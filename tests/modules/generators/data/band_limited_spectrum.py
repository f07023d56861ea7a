"""Checks one second of a band-limited oscillator wave against its
harmonic series: every spectral line must be a harmonic of the frequency
lying below the Nyquist frequency (an aliased partial shows up anywhere
else), and the harmonics must have the amplitudes of the wave's series.

usage: band_limited_spectrum.py samples.f32 sample_rate frequency wave gain
  wave: square, sawtooth or triangle; gain: the expected output gain of the
  rows read at this frequency. Prints what it found; exit code 0 when the
  wave is clean."""
import sys

import numpy as np

path, rate, freq, wave, gain = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], float(sys.argv[5])
x = np.fromfile(path, dtype="<f4").astype(np.float64)
if len(x) != rate:
    sys.exit("expected one second of samples, got %d" % len(x))
# One second: bin k is k hertz; the signal holds whole cycles, no window.
spectrum = np.abs(np.fft.rfft(x)) * 2.0 / len(x)
nyquist = rate / 2.0
harmonics = nyquist / freq
top = int(np.floor(harmonics))
if harmonics == top:
    top -= 1  # a harmonic exactly at the Nyquist frequency must be absent

def amplitude(k):
    if wave == "square":
        return 1.0 / k if k % 2 else 0.0
    if wave == "sawtooth":
        return 1.0 / (2 * k)
    if wave == "triangle":
        return 1.0 / (k * k) if k % 2 else 0.0
    sys.exit("unknown wave " + wave)

fundamental = spectrum[freq]
allowed = np.zeros(len(spectrum), dtype=bool)
allowed[[k * freq for k in range(1, top + 1)]] = True
stray = spectrum[~allowed]
worst = int(np.argmax(np.where(allowed, 0.0, spectrum)))
ratio_db = 20 * np.log10(max(stray.max(), 1e-300) / fundamental)
print("fundamental %.6f, worst stray line %d Hz at %.1f dB" % (fundamental, worst, ratio_db))
failed = ratio_db > -90.0
# Every harmonic below the top one (which is being faded in) at its
# amplitude, less what linear interpolation between the 4096 points of a
# table cycle takes from it (the triangle kernel's response, sinc squared).
for k in range(1, min(top, 401)):
    want = amplitude(k) * gain * np.sinc(k / 4096.0) ** 2
    got = spectrum[k * freq]
    if abs(got - want) > 3e-3 * want + 3e-5:
        print("harmonic %d: %.6f, expected %.6f" % (k, got, want))
        failed = True
sys.exit(1 if failed else 0)
