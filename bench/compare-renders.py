#!/usr/bin/env python3
"""Renders layouts with two Modlet builds through modlet-host and compares
the samples bit by bit (the WAV headers differ by their time stamps).

  bench/compare-renders.py --build build-rel --before OTHER_BUILD [--seconds 10]

Layouts: the shipped examples (resources/layouts) and the benchmark layouts
W1 and W2 of the build (bench/layouts). Prints, per layout, identical or the
first differing sample and the largest difference in dBFS. The example
layouts may name files relative to resources/, so the renders run there.
"""
import argparse
import math
import os
import struct
import subprocess
import sys
import tempfile


def samples(path):
    with open(path, "rb") as f:
        data = f.read()
    pos = 12
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if tag == b"data":
            body = data[pos + 8:pos + 8 + size]
            return struct.unpack("<%df" % (len(body) // 4), body), body
        pos += 8 + size + (size & 1)
    return (), b""


def render(build, layout, out, seconds, cwd):
    host = os.path.join(build, "tools/host/modlet-host")
    plugin = os.path.join(build, "plugins/modletvst.so")
    subprocess.run([host, "--plugin", plugin, "--layout", layout, "--rate", "48000", "--block", "64", "--seconds",
                    str(seconds), "--out", out], check=True, cwd=cwd, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True)
    ap.add_argument("--before", required=True)
    ap.add_argument("--seconds", type=float, default=10.0)
    a = ap.parse_args()
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    resources = os.path.join(source, "resources")
    build, before = os.path.abspath(a.build), os.path.abspath(a.before)
    layouts = [os.path.join(resources, "layouts", n) for n in sorted(os.listdir(os.path.join(resources, "layouts")))
               if n.endswith(".modlet")]
    layouts += [os.path.join(build, "bench/layouts", n) for n in ("W1.modlet", "W2.modlet")]
    scratch = tempfile.mkdtemp(prefix="modlet-renders-")
    os.environ["XDG_CONFIG_HOME"] = os.environ["XDG_DATA_HOME"] = os.path.join(scratch, "home")
    os.makedirs(os.environ["XDG_CONFIG_HOME"])
    failed = False
    for layout in layouts:
        name = os.path.basename(layout)
        outs = []
        for tag, b in (("before", before), ("after", build)):
            out = os.path.join(scratch, tag + "-" + name + ".wav")
            render(b, layout, out, a.seconds, resources)
            outs.append(samples(out))
        (x, xb), (y, yb) = outs
        if xb == yb:
            print("%-22s identical (%d samples)" % (name, len(x)))
            continue
        again = os.path.join(scratch, "again-" + name + ".wav")
        render(before, layout, again, a.seconds, resources)
        if samples(again)[1] != xb:
            # Noise seeded afresh in every process: no two runs agree.
            print("%-22s not reproducible (two runs of the earlier build differ)" % name)
            continue
        failed = True
        if len(x) != len(y):
            print("%-22s lengths differ: %d and %d" % (name, len(x), len(y)))
            continue
        first = next(i for i in range(len(x)) if xb[4 * i:4 * i + 4] != yb[4 * i:4 * i + 4])
        worst = max(abs(p - q) for p, q in zip(x, y))
        print("%-22s differs from sample %d, largest difference %.1f dBFS" %
              (name, first, 20 * math.log10(worst) if worst > 0 else -math.inf))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
