#!/usr/bin/env python3
"""Runs the benchmark patches in Modlet (modlet-host playing the plug-in),
Pure Data, Csound and the SuperCollider server, and prints CPU time and
ratios side by side.

  W1: 16 voices x (band-limited saw -> x ADSR -> biquad low-pass 1800 Hz,
      Q 0.7 -> x 0.5) -> stereo sum, all voices sounding
  W1b: the same 16 chains wired by hand, without a polyphonic container
      (in Modlet: frequency constants, multiplies, a 16-input mixer)
  W1n: W1b with a plain saw that is not band-limited (Modlet: "Band
      Limited" off; Pure Data phasor~, Csound phasor, scsynth LFSaw)
  W2: white noise -> 256 gains of 0.999 in series
  W3: 250 voices x (band-limited saw -> biquad low-pass -> x ADSR ->
      11 gains of 0.9) -> a tree of mixers, about 4000 modules

Each run renders SECONDS of audio at 48 kHz in 64-frame blocks as fast as
it can, output discarded or written to a scratch file; the figure is the
CPU time (user + system) of the whole process, the median of ROUNDS runs.
The patches for the other environments are written by this script into a
scratch folder. Pure Data has no band-limited saw: it plays a naive one,
so the band-limited workloads' goals name Csound and scsynth only.

With --steady each round also runs every patch for a tenth of its length
and for no time at all: the figure at steady state is the long run less
the short one, per 60 s of audio, and the run of no time is the start and
stop alone.

  bench/peers/compare-peers.py --build BUILD_DIR [--seconds 60] [--rounds 7]
                               [--w2-seconds S] [--w3-seconds S] [--steady]
                               [--patches W1,W1b,W1n,W2,W3]
                               [--before EARLIER_BUILD_DIR]
"""
import argparse
import math
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

RATE = 48000
BLOCK = 64
VOICES = 16
STAGES = 256
CUTOFF = 1800.0
Q = 0.7
NOTES = [48 + 2 * k for k in range(VOICES)]
FREQS = [440.0 * 2.0 ** ((n - 69) / 12.0) for n in NOTES]
ATTACK, DECAY, SUSTAIN, RELEASE = 0.004, 0.150, 0.5, 0.060
BIG_VOICES = 250
BIG_GAINS = 11
BIG_FREQS = [440.0 * 2.0 ** ((36 + 0.25 * k - 69) / 12.0) for k in range(BIG_VOICES)]
# What each patch's figure per block is divided by: voices, gain stages, or
# modules (constants, chains and mixers, not the host's device).
UNITS = {"W1": (VOICES, "voice"), "W1b": (VOICES * 6 + 4, "module"), "W1n": (VOICES * 6 + 4, "module"),
         "W2": (STAGES, "gain stage"),
         "W3": (BIG_VOICES * (5 + BIG_GAINS) + 20, "module")}


def lowpass():
    """Normalised low-pass biquad: b0, b1, b2, a1, a2 (a0 = 1)."""
    w0 = 2.0 * math.pi * CUTOFF / RATE
    alpha = math.sin(w0) / (2.0 * Q)
    c = math.cos(w0)
    a0 = 1.0 + alpha
    return ((1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0)


# ---- Pure Data ------------------------------------------------------------

class PdPatch:
    def __init__(self):
        self.lines = ["#N canvas 0 0 800 600 12;"]
        self.count = 0

    def add(self, kind, text):
        self.lines.append("#X %s 10 %d %s;" % (kind, 10 + 20 * self.count, text))
        self.count += 1
        return self.count - 1

    def connect(self, a, outlet, b, inlet):
        self.lines.append("#X connect %d %d %d %d;" % (a, outlet, b, inlet))

    def text(self):
        return "\n".join(self.lines) + "\n"


def pd_common(p, seconds):
    bang = p.add("obj", "loadbang")
    on = p.add("msg", "\\; pd dsp 1")
    p.connect(bang, 0, on, 0)
    wait = p.add("obj", "delay %d" % int(seconds * 1000))
    quit_ = p.add("msg", "\\; pd quit")
    p.connect(bang, 0, wait, 0)
    p.connect(wait, 0, quit_, 0)
    return bang, p.add("obj", "dac~ 1 2")


def pd_w1(seconds):
    p = PdPatch()
    bang, dac = pd_common(p, seconds)
    b0, b1, b2, a1, a2 = lowpass()
    for f in FREQS:
        saw = p.add("obj", "phasor~ %.9g" % f)
        twice = p.add("obj", "*~ 2")
        centre = p.add("obj", "-~ 1")
        env_msg = p.add("msg", "1 %g \\, %g %g %g" % (ATTACK * 1000, SUSTAIN, DECAY * 1000, ATTACK * 1000))
        env = p.add("obj", "vline~")
        amp = p.add("obj", "*~")
        bq = p.add("obj", "biquad~ %.12g %.12g %.12g %.12g %.12g" % (-a1, -a2, b0, b1, b2))
        gain = p.add("obj", "*~ 0.5")
        p.connect(saw, 0, twice, 0)
        p.connect(twice, 0, centre, 0)
        p.connect(bang, 0, env_msg, 0)
        p.connect(env_msg, 0, env, 0)
        p.connect(centre, 0, amp, 0)
        p.connect(env, 0, amp, 1)
        p.connect(amp, 0, bq, 0)
        p.connect(bq, 0, gain, 0)
        p.connect(gain, 0, dac, 0)
        p.connect(gain, 0, dac, 1)
    return p.text()


def pd_w3(seconds):
    p = PdPatch()
    bang, dac = pd_common(p, seconds)
    b0, b1, b2, a1, a2 = lowpass()
    env_msg = p.add("msg", "1 %g \\, %g %g %g" % (ATTACK * 1000, SUSTAIN, DECAY * 1000, ATTACK * 1000))
    p.connect(bang, 0, env_msg, 0)
    for f in BIG_FREQS:
        saw = p.add("obj", "phasor~ %.9g" % f)
        twice = p.add("obj", "*~ 2")
        centre = p.add("obj", "-~ 1")
        bq = p.add("obj", "biquad~ %.12g %.12g %.12g %.12g %.12g" % (-a1, -a2, b0, b1, b2))
        env = p.add("obj", "vline~")
        amp = p.add("obj", "*~")
        p.connect(saw, 0, twice, 0)
        p.connect(twice, 0, centre, 0)
        p.connect(centre, 0, bq, 0)
        p.connect(env_msg, 0, env, 0)
        p.connect(bq, 0, amp, 0)
        p.connect(env, 0, amp, 1)
        prev = amp
        for _ in range(BIG_GAINS):
            g = p.add("obj", "*~ 0.9")
            p.connect(prev, 0, g, 0)
            prev = g
        p.connect(prev, 0, dac, 0)
        p.connect(prev, 0, dac, 1)
    return p.text()


def pd_w2(seconds):
    p = PdPatch()
    _, dac = pd_common(p, seconds)
    prev = p.add("obj", "noise~")
    for _ in range(STAGES):
        g = p.add("obj", "*~ 0.999")
        p.connect(prev, 0, g, 0)
        prev = g
    p.connect(prev, 0, dac, 0)
    p.connect(prev, 0, dac, 1)
    return p.text()


# ---- Csound ---------------------------------------------------------------

def csd(instrument, score):
    return """<CsoundSynthesizer>
<CsOptions>
-n -d -m0
</CsOptions>
<CsInstruments>
sr = %d
ksmps = %d
nchnls = 2
0dbfs = 1
%s
</CsInstruments>
<CsScore>
%s
</CsScore>
</CsoundSynthesizer>
""" % (RATE, BLOCK, instrument, score)


def cs_w1(seconds):
    b0, b1, b2, a1, a2 = lowpass()
    instr = """instr 1
  aenv madsr %g, %g, %g, %g
  asig vco2 1, p4
  asig = asig * aenv
  asig biquad asig, %.12g, %.12g, %.12g, 1, %.12g, %.12g
  asig = asig * 0.5
  outs asig, asig
endin""" % (ATTACK, DECAY, SUSTAIN, RELEASE, b0, b1, b2, a1, a2)
    score = "\n".join("i1 0 %g %.9g" % (seconds, f) for f in FREQS)
    return csd(instr, score)


def cs_w1b(seconds, plain=False):
    b0, b1, b2, a1, a2 = lowpass()
    lines = ["instr 1"]
    for k, f in enumerate(FREQS):
        # phasor's ramp from 0 to 1 made a saw from -1 to 1, as Pure Data's patch does.
        saw = ["  aph%d phasor %.9g" % (k, f), "  asaw%d = aph%d * 2 - 1" % (k, k)] if plain else \
            ["  asaw%d vco2 1, %.9g" % (k, f)]
        lines += ["  aenv%d madsr %g, %g, %g, %g" % (k, ATTACK, DECAY, SUSTAIN, RELEASE)] + saw
        lines += ["  amul%d = asaw%d * aenv%d" % (k, k, k),
                  "  abq%d biquad amul%d, %.12g, %.12g, %.12g, 1, %.12g, %.12g" % (k, k, b0, b1, b2, a1, a2),
                  "  ag%d = abq%d * 0.5" % (k, k)]
    lines += ["  amix = " + " + ".join("ag%d" % k for k in range(VOICES)), "  outs amix, amix", "endin"]
    return csd("\n".join(lines), "i1 0 %g" % seconds)


def cs_w3(seconds):
    b0, b1, b2, a1, a2 = lowpass()
    gains = "\n".join("  asig = asig * 0.9" for _ in range(BIG_GAINS))
    instr = """instr 1
  asig vco2 1, p4
  asig biquad asig, %.12g, %.12g, %.12g, 1, %.12g, %.12g
  aenv madsr %g, %g, %g, %g
  asig = asig * aenv
%s
  outs asig, asig
endin""" % (b0, b1, b2, a1, a2, ATTACK, DECAY, SUSTAIN, RELEASE, gains)
    score = "\n".join("i1 0 %g %.9g" % (seconds, f) for f in BIG_FREQS)
    return csd(instr, score)


def cs_w2(seconds):
    body = "\n".join("  asig = asig * 0.999" for _ in range(STAGES))
    instr = "instr 1\n  asig noise 1, 0\n%s\n  outs asig, asig\nendin" % body
    return csd(instr, "i1 0 %g" % seconds)


# ---- SuperCollider server (non-real-time mode) ----------------------------

def pstring(s):
    b = s.encode()
    return struct.pack(">B", len(b)) + b


class SynthDef:
    """A synth definition file (version 2) written from a list of units."""

    def __init__(self, name, params=()):
        self.name = name
        self.params = list(params)
        self.constants = []
        self.units = []
        if self.params:
            self.unit("Control", 1, [], len(self.params))

    def const(self, v):
        v = struct.unpack(">f", struct.pack(">f", v))[0]
        if v not in self.constants:
            self.constants.append(v)
        return (-1, self.constants.index(v))

    def unit(self, cls, rate, inputs, outputs=1, special=0):
        ins = [i if isinstance(i, tuple) else self.const(float(i)) for i in inputs]
        self.units.append((cls, rate, ins, outputs, special))
        return (len(self.units) - 1, 0)

    def bytes(self):
        b = pstring(self.name)
        b += struct.pack(">i", len(self.constants)) + b"".join(struct.pack(">f", c) for c in self.constants)
        b += struct.pack(">i", len(self.params)) + b"".join(struct.pack(">f", v) for _, v in self.params)
        b += struct.pack(">i", len(self.params))
        for i, (n, _) in enumerate(self.params):
            b += pstring(n) + struct.pack(">i", i)
        b += struct.pack(">i", len(self.units))
        for cls, rate, ins, outs, special in self.units:
            b += pstring(cls) + struct.pack(">bii", rate, len(ins), outs) + struct.pack(">h", special)
            for u, k in ins:
                b += struct.pack(">ii", u, k)
            b += struct.pack(">%db" % outs, *([rate] * outs))
        b += struct.pack(">h", 0)
        return b"SCgf" + struct.pack(">ih", 2, 1) + b


AR, KR = 2, 1
ADD, MUL = 0, 2


def sc_w1():
    d = SynthDef("w1voice", [("freq", 440.0)])
    freq = (0, 0)
    saw = d.unit("Saw", AR, [freq])
    # Env.adsr: levels 0 1 s 0, times a d r, release node 2, curve -4.
    env_spec = [0, 3, 2, -99, 1, ATTACK, 5, -4, SUSTAIN, DECAY, 5, -4, 0, RELEASE, 5, -4]
    env = d.unit("EnvGen", AR, [1, 1, 0, 1, 0] + env_spec)
    amp = d.unit("BinaryOpUGen", AR, [saw, env], special=MUL)
    b0, b1, b2, a1, a2 = lowpass()
    bq = d.unit("SOS", AR, [amp, b0, b1, b2, -a1, -a2])
    out = d.unit("BinaryOpUGen", AR, [bq, 0.5], special=MUL)
    d.unit("Out", AR, [0, out, out], 0)
    return d.bytes()


def sc_adsr(d):
    # Env.adsr: levels 0 1 s 0, times a d r, release node 2, curve -4.
    env_spec = [0, 3, 2, -99, 1, ATTACK, 5, -4, SUSTAIN, DECAY, 5, -4, 0, RELEASE, 5, -4]
    return d.unit("EnvGen", AR, [1, 1, 0, 1, 0] + env_spec)


def sc_w1b(plain=False):
    d = SynthDef("w1n" if plain else "w1b")
    b0, b1, b2, a1, a2 = lowpass()
    total = None
    for f in FREQS:
        saw = d.unit("LFSaw", AR, [f, 0]) if plain else d.unit("Saw", AR, [f])
        amp = d.unit("BinaryOpUGen", AR, [saw, sc_adsr(d)], special=MUL)
        bq = d.unit("SOS", AR, [amp, b0, b1, b2, -a1, -a2])
        g = d.unit("BinaryOpUGen", AR, [bq, 0.5], special=MUL)
        total = g if total is None else d.unit("BinaryOpUGen", AR, [total, g], special=ADD)
    d.unit("Out", AR, [0, total, total], 0)
    return d.bytes()


def sc_w3():
    d = SynthDef("w3voice", [("freq", 440.0)])
    b0, b1, b2, a1, a2 = lowpass()
    saw = d.unit("Saw", AR, [(0, 0)])
    bq = d.unit("SOS", AR, [saw, b0, b1, b2, -a1, -a2])
    x = d.unit("BinaryOpUGen", AR, [bq, sc_adsr(d)], special=MUL)
    for _ in range(BIG_GAINS):
        x = d.unit("BinaryOpUGen", AR, [x, 0.9], special=MUL)
    d.unit("Out", AR, [0, x, x], 0)
    return d.bytes()


def sc_w2():
    d = SynthDef("w2")
    x = d.unit("WhiteNoise", AR, [])
    for _ in range(STAGES):
        x = d.unit("BinaryOpUGen", AR, [x, 0.999], special=MUL)
    d.unit("Out", AR, [0, x, x], 0)
    return d.bytes()


def osc_pad(b):
    return b + b"\0" * (4 - len(b) % 4)


def osc_message(address, *args):
    tags = ","
    data = b""
    for a in args:
        if isinstance(a, bytes):
            tags += "b"
            data += struct.pack(">i", len(a)) + a + b"\0" * ((4 - len(a) % 4) % 4)
        elif isinstance(a, int):
            tags += "i"
            data += struct.pack(">i", a)
        elif isinstance(a, float):
            tags += "f"
            data += struct.pack(">f", a)
        else:
            tags += "s"
            data += osc_pad(a.encode())
    return osc_pad(address.encode()) + osc_pad(tags.encode()) + data


def osc_bundle(seconds, messages):
    tag = struct.pack(">II", int(seconds), int((seconds % 1.0) * 2 ** 32))
    b = b"#bundle\0" + tag + b"".join(struct.pack(">i", len(m)) + m for m in messages)
    return struct.pack(">i", len(b)) + b


def sc_score(definition, starts, seconds):
    first = [osc_message("/d_recv", definition)] + starts
    return osc_bundle(0.0, first) + osc_bundle(seconds, [osc_message("/c_set", 0, 0)])


# ---- runs -----------------------------------------------------------------

def cpu_seconds(command, cwd):
    """CPU time (user + system) of one run of command; None if it failed."""
    with open(os.devnull, "wb") as null:
        p = subprocess.Popen(command, cwd=cwd, stdout=null, stderr=null)
        _, status, usage = os.wait4(p.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        return None
    return usage.ru_utime + usage.ru_stime


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="Modlet build folder (plugins/, tools/host/, bench/layouts/)")
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--w2-seconds", type=float, help="W2's length (default: --seconds)")
    ap.add_argument("--w3-seconds", type=float, help="W3's length (default: --seconds)")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--steady", action="store_true",
                    help="also run each patch for a tenth of its length and for none: steady state and start")
    ap.add_argument("--patches", default="W1,W1b,W1n,W2,W3", help="comma-separated, from W1, W1b, W1n, W2, W3")
    ap.add_argument("--before", help="an earlier Modlet build folder, measured in the same rounds")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    scratch = tempfile.mkdtemp(prefix="modlet-peers-")
    home = os.path.join(scratch, "home")
    os.makedirs(home)
    os.environ["XDG_CONFIG_HOME"] = home
    os.environ["XDG_DATA_HOME"] = home
    lengths = {"W1": a.seconds, "W1b": a.seconds, "W1n": a.seconds,
               "W2": a.w2_seconds if a.w2_seconds else a.seconds,
               "W3": a.w3_seconds if a.w3_seconds else a.seconds}
    wanted = [w.strip() for w in a.patches.split(",") if w.strip()]
    unknown = [w for w in wanted if w not in lengths]
    if unknown:
        ap.error("unknown patch " + ", ".join(unknown))

    def write(name, content):
        path = os.path.join(scratch, name)
        with open(path, "wb" if isinstance(content, bytes) else "w") as f:
            f.write(content)
        return path

    def modlet(folder, patch, seconds):
        return [os.path.join(folder, "tools/host/modlet-host"), "--plugin", os.path.join(folder, "plugins/modletvst.so"),
                "--layout", os.path.join(folder, "bench/layouts", patch + ".modlet"), "--rate", str(RATE), "--block",
                str(BLOCK), "--seconds", "%g" % seconds, "--out", os.devnull]

    def pd(name, text):
        return ["pd", "-nogui", "-nosound", "-nomidi", "-batch", "-r", str(RATE), write(name, text)]

    def scsynth(name, score):
        return ["scsynth", "-N", write(name + ".osc", score), "_", os.path.join(scratch, name + ".wav"), str(RATE),
                "WAV", "float", "-o", "2", "-z", str(BLOCK)]

    def starts(definition, freqs):
        return [osc_message("/s_new", definition, 1000 + k, 0, 0, "freq", float(f)) for k, f in enumerate(freqs)]

    def alone(definition):
        return [osc_message("/s_new", definition, 1000, 0, 0)]

    # The peers' commands for one patch: s seconds; the tag keeps the
    # scratch files of the runs of different lengths apart.
    def peers(name, s, tag, pd_text, csd_text, synthdef, synths):
        return {"Pure Data": pd("%s%s.pd" % (name, tag), pd_text),
                "Csound": ["csound", write("%s%s.csd" % (name, tag), csd_text)],
                "SuperCollider": scsynth(name + tag, sc_score(synthdef, synths, s))}

    # Pure Data's W1 is already sixteen hand-wired chains of its plain saw.
    makers = {
        "W1": lambda s, t: peers("w1", s, t, pd_w1(s), cs_w1(s), sc_w1(), starts("w1voice", FREQS)),
        "W1b": lambda s, t: peers("w1b", s, t, pd_w1(s), cs_w1b(s), sc_w1b(), alone("w1b")),
        "W1n": lambda s, t: peers("w1n", s, t, pd_w1(s), cs_w1b(s, plain=True), sc_w1b(plain=True), alone("w1n")),
        "W2": lambda s, t: peers("w2", s, t, pd_w2(s), cs_w2(s), sc_w2(), alone("w2")),
        "W3": lambda s, t: peers("w3", s, t, pd_w3(s), cs_w3(s), sc_w3(), starts("w3voice", BIG_FREQS)),
    }
    names = ["Modlet", "Pure Data", "Csound", "SuperCollider"]
    if a.before:
        names.insert(1, "Modlet before")
    # The runs of each patch: its whole length, and with --steady a tenth
    # of it and none.
    kinds = [("long", 1.0, "")] + ([("short", 0.1, "-short"), ("start", 0.0, "-start")] if a.steady else [])
    patches = {}
    for patch in wanted:
        for kind, share, tag in kinds:
            seconds = lengths[patch] * share
            commands = makers[patch](seconds, tag)
            commands["Modlet"] = modlet(build, patch, seconds)
            if a.before:
                commands["Modlet before"] = modlet(os.path.abspath(a.before), patch, seconds)
            patches[(patch, kind)] = commands
    times = {key: {n: [] for n in names} for key in patches}
    # Rounds interleave the environments and the lengths, so that a busy
    # moment of the machine falls on all of them alike.
    for _ in range(a.rounds):
        for key, commands in patches.items():
            for n in names:
                if shutil.which(commands[n][0]) is None and not os.path.exists(commands[n][0]):
                    continue
                t = cpu_seconds(commands[n], scratch)
                if t is not None:
                    times[key][n].append(t)
    median = {key: {n: statistics.median(v) if v else None for n, v in t.items()} for key, t in times.items()}

    def table(title, figures, digits=3):
        print(title)
        print("%-6s" % "patch" + "".join("%15s" % n for n in names))
        for patch, r in figures.items():
            print("%-6s" % patch + "".join("%15s" % ("%.*f" % (digits, r[n]) if r[n] is not None else "failed")
                                           for n in names))
        print()

    def ratios(figures):
        print("ratio: Modlet time / peer time (below 1: Modlet is faster)")
        for patch, r in figures.items():
            m = r["Modlet"]
            print("%-6s" % patch + "".join("%15s" % ("%.2f" % (m / r[n]) if r[n] and m else "-") for n in names))
        print()

    print("CPU seconds at %d Hz, %d-frame blocks, median of %d rounds; audio seconds: %s" % (
        RATE, BLOCK, a.rounds, ", ".join("%s %g" % (p, lengths[p]) for p in wanted)))
    whole = {p: median[(p, "long")] for p in wanted}
    table("whole runs", whole)
    ratios(whole)
    # The figures per block and the goals are taken at steady state where
    # it was measured.
    figures, per = whole, {p: lengths[p] for p in wanted}
    if a.steady:
        def per_minute(p, n):
            longer, shorter = median[(p, "long")][n], median[(p, "short")][n]
            span = lengths[p] * 0.9
            return None if longer is None or shorter is None or not span else (longer - shorter) * 60.0 / span
        steady = {p: {n: per_minute(p, n) for n in names} for p in wanted}
        table("steady state (long run less the short one), CPU seconds per 60 s of audio", steady)
        ratios(steady)
        start = {p: median[(p, "start")] for p in wanted}
        table("start and stop alone (no audio)", start)
        ratios(start)
        figures, per = steady, {p: 60.0 for p in wanted}
    for patch, r in figures.items():
        units, what = UNITS[patch]
        blocks = per[patch] * RATE / BLOCK
        if not blocks:
            continue  # a start and stop alone (--seconds 0): no blocks to share the time
        print("%s ns per %s per block: " % (patch, what) + ", ".join(
            "%s %.1f" % (n, r[n] * 1e9 / blocks / units) for n in names if r[n] is not None))
    # The goals: Modlet's time at most this share of the named peers'; a
    # list is the fastest of them.
    band = ("Csound", "SuperCollider")
    goals = {"W1": [(band, 0.75)], "W1b": [(band, 0.75)], "W1n": [(("Pure Data",), 0.75)],
             "W2": [(("Pure Data",), 0.75)],
             "W3": [(("Pure Data",), 1.0), (("Csound",), 1.0), (("SuperCollider",), 1.0)]}
    print()

    def judge(label, figures, goals):
        for patch, r in figures.items():
            m = r["Modlet"]
            checks = []
            for peers, share in goals.get(patch, []):
                have = [r[n] for n in peers if r.get(n)]
                if have:
                    checks.append((" or ".join(peers), share, min(have)))
            if not m or not checks:
                continue
            met = all(m <= share * t for _, share, t in checks)
            print("goal %s%s (%s): %s" % (patch, label, ", ".join("<= %.2f x %s" % (share, n) for n, share, _ in checks),
                                          "met" if met else "not met"))

    judge("", figures, goals)
    if a.steady:
        judge(" start and stop", start, {p: [(("Pure Data",), 1.5)] for p in wanted})
    shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
