#!/usr/bin/python3
"""Renders layouts with two builds' modlet-host and plug-in and compares
them sample by sample (by hand, not in CI).

  bench/renders/compare-renders.py --build BUILD --before OTHER_BUILD [--seconds 5]

Layouts: resources/layouts/*.modlet and the builds' bench/layouts W1, W1b, W1n,
W2 and W3, fed one fixed stereo input (a sine and pseudo-random noise).
Prints, per layout, whether the renders are identical and otherwise the
largest difference in dBFS. A layout whose render differs between two runs
of the same build (a random seed of its own) is reported as such.
"""
import argparse
import glob
import math
import os
import subprocess
import sys
import tempfile

import numpy
from scipy.io import wavfile


def render(build, layout, seconds, source, out, cwd):
    host = os.path.join(build, "tools", "host", "modlet-host")
    plugin = os.path.join(build, "plugins", "modletvst.so")
    subprocess.run([host, "--plugin", plugin, "--layout", layout, "--in", source, "--rate", "48000", "--block",
                    "64", "--seconds", str(seconds), "--out", out], check=True, cwd=cwd, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    _, data = wavfile.read(out)
    return data.reshape(len(data), -1)


def db(x):
    return -math.inf if x == 0 else 20 * math.log10(x)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--before", required=True)
    ap.add_argument("--seconds", type=float, default=5.0)
    a = ap.parse_args()
    # The renders run inside resources/, so the builds are named absolutely.
    a.build, a.before = os.path.abspath(a.build), os.path.abspath(a.before)
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    layouts = sorted(glob.glob(os.path.join(root, "resources", "layouts", "*.modlet")))
    layouts += [os.path.join(a.build, "bench", "layouts", n + ".modlet") for n in ("W1", "W1b", "W1n", "W2", "W3")]
    worst = 0.0
    # The example layouts may name files relative to resources/.
    resources = os.path.join(root, "resources")
    with tempfile.TemporaryDirectory(prefix="modlet-renders-") as tmp:
        # Settings and user folders of a fresh home, the same for both builds.
        os.environ["XDG_CONFIG_HOME"] = os.environ["XDG_DATA_HOME"] = os.path.join(tmp, "home")
        os.makedirs(os.environ["XDG_CONFIG_HOME"])
        # The same input for every render: a sine and a fixed pseudo-random noise.
        source = os.path.join(tmp, "in.wav")
        t = numpy.arange(int(48000 * a.seconds)) / 48000.0
        noise = numpy.random.default_rng(14).uniform(-0.1, 0.1, t.size)
        tone = 0.5 * numpy.sin(2 * math.pi * 220.0 * t)
        wavfile.write(source, 48000, numpy.stack([tone + noise, tone - noise], axis=1).astype(numpy.float32))
        for layout in layouts:
            name = os.path.basename(layout)
            before = render(a.before, layout, a.seconds, source, os.path.join(tmp, "before.wav"), resources)
            again = render(a.before, layout, a.seconds, source, os.path.join(tmp, "again.wav"), resources)
            after = render(a.build, layout, a.seconds, source, os.path.join(tmp, "after.wav"), resources)
            if before.shape != again.shape or not numpy.array_equal(before, again):
                print(f"{name:24s} not repeatable in the earlier build (skipped)")
                continue
            if before.shape != after.shape:
                print(f"{name:24s} DIFFERENT LENGTH {before.shape} {after.shape}")
                worst = math.inf
                continue
            if before.tobytes() == after.tobytes():
                peak = float(numpy.max(numpy.abs(before))) if before.size else 0.0
                print(f"{name:24s} identical ({before.shape[0]} frames, {before.shape[1]} channels, "
                      f"peak {db(peak):.1f} dBFS)")
                continue
            d = float(numpy.max(numpy.abs(before.astype(numpy.float64) - after)))
            worst = max(worst, d)
            print(f"{name:24s} differs: largest difference {db(d):.1f} dBFS")
    return 0 if worst == 0.0 else 1


if __name__ == "__main__":
    sys.exit(main())
