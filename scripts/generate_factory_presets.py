#!/usr/bin/env python3
"""Writes the factory preset documents into presets/factory/.

One short recipe per preset. A recipe gives a few anchor states; the states in between are
interpolated the way the morph control moves (frequencies geometrically, q, gain and drive
linearly), so a preset's states always belong together.

The documents are written byte for byte as JUCE's JSON writer writes them (default options:
multi-line, two-space indent, CRLF, numbers as 32-bit floats widened to double with at most 15
decimals), so a document that the plug-in reads and writes back comes out unchanged.

Usage: scripts/generate_factory_presets.py [--check | --report]
  --check   compare with the files on disk instead of writing them; exit 1 when they differ.
  --report  print each preset's shape and the largest boost and cut of its states' summed
            response (peak filters at 48 kHz, drive ignored).
"""

import math
import os
import struct
import sys

SAT_TYPES = ("none", "tanh", "softclip", "hardclip", "tube")

FACTORY_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "presets", "factory")


# ---------------------------------------------------------------------------------------------
# JSON as JUCE writes it

def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def _reduce_float_string(text):
    mantissa, _, exponent = text.partition("e")
    if "." in mantissa:
        mantissa = mantissa.rstrip("0")
        if mantissa.endswith("."):
            mantissa += "0"
    if not exponent:
        return mantissa
    sign = "-" if exponent.startswith("-") else ""
    digits = exponent.lstrip("+-").lstrip("0")
    return mantissa + ("e" + sign + digits if digits else "")


def format_number(x):
    """A double as juce::JSON::toString writes it with at most 15 decimal places."""
    if math.isnan(x) or math.isinf(x):
        return "null"
    magnitude = abs(x)
    if magnitude >= 1.0e6 or magnitude <= 1.0e-5:
        return _reduce_float_string("%.15e" % x)
    if float(int(x)) == x:
        return "%.1f" % x
    return _reduce_float_string("%.15f" % x)


def format_string(text):
    out = ['"']
    for c in text:
        if c == '"':
            out.append('\\"')
        elif c == "\\":
            out.append("\\\\")
        elif c in "\b\f\t\r\n":
            out.append({"\b": "\\b", "\f": "\\f", "\t": "\\t", "\r": "\\r", "\n": "\\n"}[c])
        elif ord(c) < 32:
            out.append("\\u%04x" % ord(c))
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


def write_value(value, indent):
    """JUCE's multi-line layout: objects and arrays open a line per element, two spaces deeper."""
    nl = "\r\n"
    if isinstance(value, str):
        return format_string(value)
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return format_number(value)
    if isinstance(value, list):
        if not value:
            return "[]"
        inner = " " * (indent + 2)
        items = [inner + write_value(v, indent + 2) for v in value]
        return "[" + nl + ("," + nl).join(items) + nl + " " * indent + "]"
    if isinstance(value, dict):
        inner = " " * (indent + 2)
        items = [inner + format_string(k) + ": " + write_value(v, indent + 2) for k, v in value.items()]
        return "{" + nl + ("," + nl).join(items) + nl + " " * indent + "}"
    raise TypeError(value)


def document(name, states):
    points = len(states[0])
    body = {
        "name": name,
        "numPoints": points,
        "states": [[{"freq": f32(p[0]), "q": f32(p[1]), "gain": f32(p[2]), "drive": f32(p[3]),
                     "satType": p[4]} for p in state] for state in states],
    }
    return write_value({"preset": body}, 0).encode("utf-8")


# ---------------------------------------------------------------------------------------------
# Recipe helpers. A point is (freq Hz, q, gain dB, drive, satType).

def P(freq, q=1.0, gain=0.0, drive=0.0, sat="none"):
    return (freq, q, gain, drive, sat)


def tidy(freq, q, gain, drive, sat):
    freq = round(freq, 1) if freq < 100 else float(round(freq))
    return (freq, round(q, 2), round(gain, 1) + 0.0, round(drive, 2) + 0.0, sat)


def morph(count, *anchors):
    """count states moving evenly through the anchor states; the saturation type switches halfway
    between two anchors."""
    assert count >= 2 and len(anchors) >= 2
    spans = len(anchors) - 1
    states = []
    for k in range(count):
        position = k * spans / (count - 1)
        i = min(int(position), spans - 1)
        t = position - i
        state = []
        for a, b in zip(anchors[i], anchors[i + 1]):
            state.append(tidy(a[0] * (b[0] / a[0]) ** t,
                              a[1] + (b[1] - a[1]) * t,
                              a[2] + (b[2] - a[2]) * t,
                              a[3] + (b[3] - a[3]) * t,
                              a[4] if t < 0.5 else b[4]))
        states.append(state)
    return states


def log_spaced(low, high, count):
    return [low * (high / low) ** (i / (count - 1)) for i in range(count)]


def bank(freqs, gains, q=1.0, drive=0.0, sat="none"):
    """One state of bands at freqs with the given gains (a list or a function of frequency)."""
    gain_of = gains if callable(gains) else (lambda f, it=iter(gains): next(it))
    return [P(f, q, gain_of(f), drive, sat) for f in freqs]


def tilt(slope_per_octave, pivot=1000.0, limit=12.0):
    return lambda f: max(-limit, min(limit, slope_per_octave * math.log2(f / pivot)))


def harmonic_bank(fundamental, count, q, top_gain, fall_per_harmonic, drive=0.0, sat="none"):
    return [P(min(fundamental * (h + 1), 19000.0), q, max(top_gain - fall_per_harmonic * h, 1.0), drive, sat)
            for h in range(count)]


class Lcg:
    """A tiny fixed random sequence, so the generated documents never depend on Python's version."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 1103515245 + 12345) % (1 << 31)
        return self.state / float(1 << 31)

    def between(self, low, high):
        return low + (high - low) * self.next()


def lowpass_like(cutoff, count, resonance_gain, resonance_q, depth):
    """A resonant peak at cutoff and cuts an octave apart above it: a low-pass filter's shape. Cuts
    that would lie above the audio band wait at its top edge with no gain."""
    points = [P(cutoff, resonance_q, resonance_gain)]
    for i in range(1, count):
        freq = cutoff * 2.0 ** (i + 0.5)
        points.append(P(min(freq, 19500.0), 1.2, -depth if freq <= 19500.0 else 0.0))
    return points


# ---------------------------------------------------------------------------------------------
# The presets, in file-name order.

def presets():
    out = []

    def add(file_name, name, states):
        out.append((file_name, name, states))

    # Bass
    add("Bass--808-character.json", "808 Character", morph(6,
        [P(45, 1.2, 3, 0.3, "tanh"), P(90, 1.0, 1.5), P(220, 0.9, -2), P(700, 1.0, 0), P(2200, 1.2, 1.5), P(6000, 0.8, 0)],
        [P(50, 1.4, 5, 0.8, "tanh"), P(100, 1.2, 3, 0.5, "softclip"), P(260, 1.0, -3.5), P(900, 1.1, 2, 0.4, "tanh"), P(2800, 1.4, 3), P(7000, 0.8, 1.5)],
        [P(55, 1.6, 6, 1.6, "tube"), P(115, 1.2, 4, 1.0, "tube"), P(300, 0.9, -4.5), P(1100, 1.0, 3.5, 0.8, "softclip"), P(3200, 1.5, 4, 0.5, "hardclip"), P(8000, 0.7, 2)]))
    add("Bass--electric-bass.json", "Electric Bass Presence", morph(6,
        [P(60, 0.8, 1.5), P(200, 1.0, -1.5), P(450, 1.2, -1), P(800, 1.2, 1.5), P(2200, 1.4, 2), P(5000, 0.7, 0)],
        [P(70, 0.9, 2.5), P(250, 1.1, -3), P(500, 1.3, -2), P(900, 1.4, 3, 0.4, "tanh"), P(2600, 1.6, 4.5, 0.3, "softclip"), P(5500, 0.8, 1.5)]))
    add("Bass--growl-sweep.json", "Bass Growl", morph(8,
        [P(60, 1.0, 2, 0.4, "tube"), P(300, 3.0, 7, 1.0, "tanh"), P(600, 2.0, -3), P(1500, 1.0, 0), P(4000, 0.8, -2)],
        [P(60, 1.0, 3, 0.8, "tube"), P(2400, 3.5, 8, 1.8, "hardclip"), P(4800, 2.0, -3), P(9000, 1.0, -1), P(12000, 0.8, -3)]))
    add("Bass--harmonic-sweep.json", "Harmonic Sweep", morph(10,
        [P(45, 1.0, 2, 0.6, "tube")] + harmonic_bank(80, 4, 4.0, 6, 1.3, 0.8, "tanh") + [P(8000, 0.7, -2)],
        [P(45, 1.0, 2, 1.2, "tube")] + harmonic_bank(640, 4, 4.0, 6, 1.3, 1.2, "tanh") + [P(8000, 0.7, -2)]))
    add("Bass--sub-bass-enhancer.json", "Sub Bass Enhancer", morph(6,
        [P(35, 1.0, 4, 0.2, "tube"), P(60, 0.9, 2.5), P(180, 1.0, -1.5), P(400, 1.0, -1), P(3000, 0.8, 0)],
        [P(40, 1.2, 8, 1.0, "tube"), P(65, 1.0, 4, 0.5, "tanh"), P(200, 1.1, -3), P(450, 1.0, -2), P(3000, 0.8, 1)]))
    add("Bass--sub-harmonics.json", "Sub Harmonics", morph(6,
        [P(40, 1.0, 2, 0.8, "tube"), P(90, 1.2, 1.5, 0.3, "tanh"), P(250, 1.0, -1), P(5000, 0.7, 0)],
        [P(45, 1.3, 5, 2.2, "tube"), P(110, 1.4, 3.5, 1.0, "tanh"), P(300, 1.0, -2.5), P(5000, 0.7, -1)]))
    add("Bass--synth-bass-growl.json", "Synth Bass Growl", morph(7,
        [P(50, 1.0, 3, 0.5, "tube"), P(150, 1.0, 0), P(400, 2.5, 4, 0.8, "softclip"), P(800, 2.0, -2), P(2000, 1.5, 2), P(6000, 0.8, -1)],
        [P(55, 1.1, 4, 1.0, "tube"), P(160, 1.2, -2), P(700, 3.0, 6, 1.6, "hardclip"), P(1400, 2.0, -3), P(3000, 1.8, 4, 0.6, "softclip"), P(7000, 0.8, 0)],
        [P(50, 1.0, 3, 0.8, "tube"), P(180, 1.0, -1), P(1200, 3.5, 7, 2.2, "hardclip"), P(2400, 2.0, -4), P(4000, 1.6, 3), P(8000, 0.8, -2)]))
    add("Bass--upright-bass.json", "Upright Bass Warmth", morph(5,
        [P(60, 0.8, -1), P(120, 1.0, 2, 0.3, "tube"), P(400, 1.0, -1.5), P(1200, 1.2, 0.5), P(3000, 1.0, -1)],
        [P(55, 0.8, -2), P(130, 1.1, 4, 0.8, "tube"), P(450, 1.2, -3), P(1400, 1.3, 2), P(3500, 1.0, -2.5)]))
    add("Bass-808-shaper.json", "808 Bass Shaper", morph(6,
        [P(40, 1.0, 3, 0.5, "tube"), P(120, 1.2, -1), P(1000, 1.5, 2, 0.3, "tanh"), P(6000, 0.8, -1)],
        [P(50, 1.3, 6, 1.8, "tube"), P(150, 1.4, -3), P(1200, 2.0, 5, 1.0, "softclip"), P(6000, 0.8, -3)]))

    # Creative
    add("Creative--am-radio.json", "AM Radio", morph(5,
        [P(80, 0.7, -12), P(250, 0.8, -6), P(1000, 1.0, 4, 0.6, "tanh"), P(2500, 1.2, 2), P(5000, 0.8, -12), P(10000, 0.7, -18)],
        [P(90, 0.7, -18), P(300, 0.9, -9), P(1200, 1.5, 8, 1.8, "tanh"), P(2200, 1.8, 4, 0.8, "hardclip"), P(4000, 0.8, -15), P(8000, 0.7, -18)]))
    rng = Lcg(11)
    crusher_anchors = []
    for drive in (1.0, 2.0, 3.0):
        crusher_anchors.append(
            [P(60, 0.8, -6), P(200, 1.0, -3, drive * 0.5, "hardclip"), P(900, 2.0, 4, drive, "hardclip")]
            + [P(f, 6.0, round(rng.between(3, 9), 1), round(drive * 0.6, 2), "hardclip") for f in (3100, 5300, 8700, 12400)]
            + [P(16000, 0.7, -9)])
    add("Creative--bit-crusher.json", "Bit Crusher Sim", morph(6, *crusher_anchors))
    add("Creative--broken-speaker.json", "Broken Speaker", morph(6,
        [P(90, 0.7, -9), P(400, 2.0, 3), P(1200, 3.0, 6, 1.0, "hardclip"), P(2600, 4.0, -6), P(5000, 1.0, -9), P(9000, 0.7, -15)],
        [P(110, 0.7, -15), P(500, 3.0, 6, 1.5, "softclip"), P(1400, 5.0, 9, 2.8, "hardclip"), P(2900, 6.0, -9), P(4500, 1.0, -12), P(8000, 0.7, -18)]))
    comb_states = []
    for fundamental in log_spaced(110, 440, 6):
        comb = []
        for k in range(1, 13):
            comb.append(P(fundamental * k, 8.0, 6.0))
            comb.append(P(fundamental * (k + 0.5), 8.0, -9.0))
        comb_states.append([tidy(*p) for p in comb])
    add("Creative--comb-filter.json", "Comb Filter", comb_states)
    add("Creative--feedback-sim.json", "Feedback Simulator", morph(8,
        [P(250, 8.0, 3), P(630, 9.0, 4), P(1600, 10.0, 4, 0.4, "tanh"), P(3150, 10.0, 3), P(8000, 0.7, -3)],
        [P(280, 10.0, 10, 0.8, "softclip"), P(700, 10.0, 12, 1.2, "tanh"), P(1750, 10.0, 12, 1.6, "tanh"), P(3500, 10.0, 10, 1.0, "softclip"), P(8000, 0.7, -6)]))
    add("Creative--filter-sweep.json", "Filter Sweep", morph(7,
        lowpass_like(200, 8, 8, 3.0, 15),
        lowpass_like(6400, 8, 8, 3.0, 15)))
    add("Creative--industrial.json", "Industrial", morph(6,
        [P(60, 1.0, 3, 1.5, "hardclip"), P(180, 2.0, -4), P(520, 6.0, 6, 2.0, "hardclip"), P(1340, 8.0, 5), P(2870, 8.0, 6, 1.5, "softclip"), P(4800, 6.0, -6), P(7700, 8.0, 5), P(12000, 0.8, -6)],
        [P(55, 1.2, 6, 3.0, "hardclip"), P(200, 2.5, -6), P(610, 8.0, 9, 3.0, "hardclip"), P(1520, 9.0, 8, 2.0, "hardclip"), P(3330, 10.0, 9, 2.5, "hardclip"), P(5200, 6.0, -9), P(8900, 10.0, 7, 1.5, "tube"), P(13000, 0.8, -9)]))
    add("Creative--lofi-to-hifi.json", "Lo-Fi to Hi-Fi", morph(8,
        [P(100, 0.7, -12), P(300, 1.0, -3), P(1200, 1.2, 5, 1.5, "tube"), P(3000, 1.0, 0), P(5000, 0.8, -12), P(10000, 0.7, -15)],
        [P(40, 0.7, 1), P(250, 1.0, -1.5), P(1200, 1.0, 0), P(3000, 1.0, 1), P(8000, 0.8, 2), P(14000, 0.7, 3)]))
    resonator_states = []
    for fundamental in (110.0, 130.81, 146.83, 196.0):
        resonator_states.append([tidy(*p) for p in harmonic_bank(fundamental, 24, 10.0, 9, 0.3, 0.3, "tanh")])
    add("Creative--resonator.json", "Resonator", resonator_states)
    rng = Lcg(23)
    robot_states = []
    for _ in range(12):
        base = rng.between(280, 900)
        state = [P(80, 0.7, -9)]
        for ratio in (1.0, 1.41, 2.23, 3.17, 4.53, 6.2):
            state.append(P(min(base * ratio, 19000.0), 9.0, round(rng.between(6, 12), 1), round(rng.between(0.5, 1.5), 2), "hardclip"))
        state.append(P(12000, 0.7, -12))
        robot_states.append([tidy(*p) for p in state])
    add("Creative--robotic.json", "Robotic", robot_states)
    add("Creative--shimmer.json", "Shimmer", morph(6,
        [P(200, 0.8, -1), P(2500, 1.5, 1), P(6000, 2.0, 2, 0.2, "softclip"), P(9000, 2.5, 3), P(12000, 2.0, 3, 0.3, "softclip"), P(16000, 0.8, 2)],
        [P(200, 0.8, -2.5), P(3000, 2.0, 2), P(7000, 3.0, 5, 0.8, "softclip"), P(10000, 3.5, 6), P(13000, 3.0, 6, 1.0, "tanh"), P(17000, 0.8, 5)]))
    rng = Lcg(37)
    freeze_freqs = log_spaced(40, 16000, 20)
    freeze_states = []
    for _ in range(6):
        freeze_states.append([tidy(*p) for p in bank(freeze_freqs, [rng.between(-9, 9) for _ in freeze_freqs], 4.0)])
    add("Creative--spectral-freeze.json", "Spectral Freeze", freeze_states)
    inversion_freqs = log_spaced(40, 16000, 10)
    add("Creative--spectral-inversion.json", "Spectral Inversion", morph(5,
        bank(inversion_freqs, tilt(0.0), 1.2),
        bank(inversion_freqs, tilt(2.0), 1.2, 0.3, "softclip"),
        bank(inversion_freqs, tilt(3.0, limit=9.0), 1.2, 0.6, "softclip")))
    tilt_freqs = log_spaced(50, 14000, 8)
    add("Creative--spectral-tilt.json", "Spectral Tilt", morph(7,
        bank(tilt_freqs, tilt(-1.5), 0.9),
        bank(tilt_freqs, tilt(1.5), 0.9)))
    add("Creative--underwater.json", "Underwater", morph(6,
        [P(80, 1.0, 2), P(300, 2.0, 3, 0.3, "tube"), P(1500, 0.8, -4), P(3000, 0.8, -8), P(6000, 0.7, -10), P(12000, 0.7, -12)],
        [P(70, 1.2, 4), P(250, 3.0, 6, 0.8, "tube"), P(900, 0.8, -9), P(2000, 0.8, -12), P(4500, 0.7, -15), P(10000, 0.7, -18)]))

    # Drums
    add("Drums--808-enhancer.json", "808 Enhancer", morph(6,
        [P(45, 1.0, 2, 0.4, "tube"), P(90, 1.2, 1), P(300, 1.0, -2), P(1000, 1.5, 1.5), P(3500, 1.2, 1), P(9000, 0.7, 0)],
        [P(50, 1.3, 5, 1.4, "tube"), P(100, 1.4, 3, 0.6, "tanh"), P(350, 1.2, -4), P(1200, 2.0, 4, 0.5, "softclip"), P(4000, 1.5, 3), P(10000, 0.7, 1.5)]))
    loop_freqs = log_spaced(30, 16000, 16)
    add("Drums--drums-loop-morphs.json", "Drum Loop Morphs", morph(16,
        bank(loop_freqs, lambda f: 4 if f < 90 else (-3 if 200 < f < 600 else (2 if f > 5000 else 0)), 1.2),
        bank(loop_freqs, lambda f: 1 if f < 90 else (-5 if 250 < f < 800 else (4 if 2000 < f < 6000 else 0)), 1.4, 0.4, "softclip"),
        bank(loop_freqs, lambda f: -3 if f < 100 else (3 if 150 < f < 400 else (-2 if f > 6000 else 1)), 1.1, 0.6, "tube"),
        bank(loop_freqs, lambda f: 5 if f < 70 else (-4 if 300 < f < 1200 else (5 if f > 7000 else 0)), 1.3, 1.0, "hardclip")))
    add("Drums--hihat-shimmer.json", "Hi-Hat Shimmer", morph(6,
        [P(300, 0.7, -6), P(3000, 1.5, -1), P(7000, 2.0, 2), P(10000, 2.0, 2.5, 0.2, "softclip"), P(15000, 0.8, 2)],
        [P(400, 0.7, -12), P(3500, 2.0, -3), P(8000, 3.0, 5, 0.6, "softclip"), P(11000, 3.0, 6, 0.5, "tanh"), P(16000, 0.8, 5)]))
    kick_freqs = log_spaced(30, 10000, 16)
    add("Drums--kick-scultor.json", "Kick Sculptor", morph(16,
        bank(kick_freqs, lambda f: 5 if f < 70 else (-4 if 250 < f < 500 else (3 if 2500 < f < 5000 else 0)), 1.2, 0.4, "tube"),
        bank(kick_freqs, lambda f: 2 if f < 70 else (-6 if 200 < f < 600 else (6 if 3000 < f < 6000 else 0)), 1.5, 0.8, "softclip"),
        bank(kick_freqs, lambda f: 6 if f < 60 else (-3 if 300 < f < 700 else (1 if f > 2000 else 0)), 1.0, 1.5, "tube")))
    add("Drums--overhead-enhancer.json", "Overhead Enhancer", morph(5,
        [P(100, 0.7, -3), P(400, 1.0, -1.5), P(2500, 1.2, 0.5), P(5000, 1.5, 1), P(10000, 1.0, 2), P(15000, 0.7, 2)],
        [P(120, 0.7, -6), P(500, 1.2, -3), P(2800, 1.5, 1.5), P(5500, 2.0, -2), P(11000, 1.2, 4, 0.3, "softclip"), P(16000, 0.7, 4.5)]))
    add("Drums--parallel-crush.json", "Parallel Crush", morph(6,
        [P(60, 1.0, 3, 1.0, "tube"), P(200, 1.2, 1, 0.8, "tube"), P(800, 1.0, -2), P(2500, 1.5, 3, 1.0, "hardclip"), P(6000, 1.2, 2, 0.8, "softclip"), P(12000, 0.7, 1)],
        [P(70, 1.2, 6, 2.5, "tube"), P(250, 1.5, 3, 2.0, "hardclip"), P(900, 1.2, -4), P(3000, 2.0, 6, 2.5, "hardclip"), P(7000, 1.5, 4, 2.0, "hardclip"), P(13000, 0.7, 3)]))
    add("Drums--resonant-shells.json", "Resonant Shells", morph(6,
        [P(70, 4.0, 3), P(100, 5.0, 3), P(150, 5.0, 3), P(220, 6.0, 2), P(400, 1.0, -2), P(1200, 1.5, 0), P(4000, 1.2, 1), P(9000, 0.7, 0)],
        [P(80, 8.0, 8, 0.5, "tube"), P(110, 9.0, 8), P(165, 9.0, 7), P(245, 10.0, 6, 0.4, "tanh"), P(450, 1.2, -5), P(1300, 2.0, 2), P(4500, 1.5, 3), P(10000, 0.7, 1)]))
    add("Drums--room-shaper.json", "Room Shaper", morph(6,
        [P(80, 0.8, -4), P(250, 1.2, -3), P(600, 1.5, -2), P(2000, 1.2, 0), P(5000, 1.0, 1), P(10000, 0.7, -2)],
        [P(90, 0.8, 2), P(300, 1.0, 2, 0.4, "tube"), P(700, 1.2, 3), P(2000, 1.2, -2), P(6000, 1.2, 3, 0.3, "softclip"), P(12000, 0.7, 2)]))
    snare_freqs = log_spaced(60, 14000, 16)
    add("Drums--snare-sculptor.json", "Snare Sculptor", morph(16,
        bank(snare_freqs, lambda f: -4 if f < 100 else (4 if 170 < f < 260 else (-2 if 400 < f < 900 else (3 if 4000 < f < 9000 else 0))), 1.4),
        bank(snare_freqs, lambda f: -6 if f < 120 else (2 if 170 < f < 260 else (-4 if 500 < f < 1100 else (6 if 5000 < f < 10000 else 1))), 1.6, 0.6, "hardclip"),
        bank(snare_freqs, lambda f: -2 if f < 100 else (7 if 150 < f < 300 else (-1 if 400 < f < 900 else (1 if f > 6000 else 0))), 1.2, 0.8, "tube")))
    add("Drums--tom-body.json", "Tom Body", morph(6,
        [P(60, 0.8, -3), P(110, 1.5, 3, 0.3, "tube"), P(400, 1.2, -3), P(3000, 1.5, 2), P(8000, 0.7, -2)],
        [P(60, 0.8, -1), P(130, 2.0, 6, 0.8, "tube"), P(500, 1.5, -5), P(4000, 2.0, 4), P(9000, 0.7, -1)]))
    add("Drums--transient-attack.json", "Transient Attack", morph(6,
        [P(80, 1.0, 0), P(300, 1.0, -2), P(1500, 1.2, 1), P(3000, 1.5, 2, 0.3, "softclip"), P(5000, 1.5, 2), P(10000, 0.7, 1)],
        [P(80, 1.0, -2), P(350, 1.2, -4), P(1800, 1.5, 2), P(3500, 2.0, 6, 1.0, "softclip"), P(6000, 2.0, 5, 0.6, "hardclip"), P(11000, 0.7, 2)]))

    # General
    add("General--basic-4band-morph.json", "Basic 4-Band Morph", [
        [P(100, 1.0, 0), P(500, 1.2, 4, 0.5, "tanh"), P(2000, 0.8, -5), P(8000, 1.1, 2, 0.3, "softclip")],
        [P(120, 1.1, 3, 0.8, "tanh"), P(600, 1.0, 6, 1.0, "tube"), P(2200, 0.9, -4), P(9000, 1.2, 4, 0.5, "softclip")],
        [P(80, 0.9, 6, 1.2, "tube"), P(450, 1.3, -2), P(1800, 1.0, 3, 0.4, "tanh"), P(7500, 0.8, -6)],
        [P(140, 1.2, -4), P(700, 0.7, -6), P(2500, 1.1, 5, 0.7, "hardclip"), P(10000, 1.0, 6, 0.6, "tanh")],
        [P(90, 0.8, -6), P(550, 1.4, 0, 0.3, "softclip"), P(1900, 0.6, 6, 1.5, "tube"), P(8500, 1.3, -3)],
    ])
    add("General--body-vs-presence.json", "Body vs Presence", morph(6,
        [P(100, 0.8, 2), P(250, 1.0, 4, 0.4, "tube"), P(500, 1.2, 1.5), P(2500, 1.2, -2), P(5000, 1.2, -3), P(10000, 0.7, -2)],
        [P(100, 0.8, -2), P(250, 1.0, -3), P(500, 1.2, -1.5), P(2500, 1.2, 3), P(5000, 1.2, 4, 0.3, "softclip"), P(10000, 0.7, 2)]))
    add("General--focus-sweep.json", "Focus Sweep", morph(10,
        [P(200, 2.5, 6), P(100, 0.8, -2), P(400, 1.0, -2), P(12000, 0.7, -2)],
        [P(8000, 2.5, 6), P(4000, 0.8, -2), P(16000, 1.0, -2), P(14000, 0.7, -2)]))
    add("General--frequency-sweep.json", "Frequency Sweep", morph(12,
        [P(30, 2.0, 9), P(60, 1.5, 3)],
        [P(15000, 2.0, 9), P(18000, 1.5, 3)]))
    add("General--gentle-tilt.json", "Gentle Tilt", morph(5,
        bank([80, 400, 2500, 10000], tilt(-0.8), 0.7),
        bank([80, 400, 2500, 10000], tilt(0.8), 0.7)))
    add("General--low-pass-to-high-pass-morph.json", "Low-Pass to High-Pass Morph", morph(8,
        [P(30, 0.7, 0), P(60, 0.7, 0), P(120, 0.7, 0), P(1000, 1.0, 0), P(4000, 1.0, -6), P(7000, 1.0, -9), P(11000, 1.0, -12), P(16000, 1.0, -12)],
        [P(30, 1.0, -4), P(60, 1.0, -4), P(120, 1.0, -2), P(1000, 1.0, 0), P(4000, 1.0, -2), P(7000, 1.0, -4), P(11000, 1.0, -4), P(16000, 1.0, -4)],
        [P(30, 1.0, -12), P(60, 1.0, -12), P(120, 1.0, -9), P(1000, 1.0, 0), P(4000, 1.0, 0), P(7000, 1.0, 0), P(11000, 1.0, 0), P(16000, 1.0, 0)]))
    add("General--mud-to-clarity.json", "Mud to Clarity", morph(6,
        [P(80, 0.8, 2), P(250, 1.0, 4, 0.3, "tube"), P(500, 1.2, 2), P(2500, 1.0, -2), P(5000, 1.2, -3), P(10000, 0.7, -3)],
        [P(80, 0.8, 0), P(250, 1.2, -4), P(500, 1.2, -2), P(2500, 1.0, 1.5), P(5000, 1.2, 3, 0.2, "softclip"), P(10000, 0.7, 2)]))
    add("General--resonant-peak.json", "Resonant Peak", morph(8,
        [P(100, 0.7, -1), P(1000, 1.0, 3), P(8000, 0.7, -1)],
        [P(100, 0.7, -3), P(1000, 10.0, 12, 0.8, "tanh"), P(8000, 0.7, -3)]))
    sixteen = log_spaced(40, 16000, 16)
    add("General--resonate-16-band.json", "Resonate 16-Band", [
        [tidy(*p) for p in bank(sixteen, [3, 0, 4, 0, 5, 0, 4, 0, 3, 0, 4, 0, 5, 0, 4, 0], 8.0)],
        [tidy(*p) for p in bank(sixteen, [0, 4, 0, 5, 0, 4, 0, 3, 0, 4, 0, 5, 0, 4, 0, 3], 8.0)],
        [tidy(*p) for p in bank(sixteen, [6, 2, 6, 2, 6, 2, 6, 2, 6, 2, 6, 2, 6, 2, 6, 2], 9.0, 0.4, "tanh")],
        [tidy(*p) for p in bank(sixteen, [2, 6, 2, 6, 2, 6, 2, 6, 2, 6, 2, 6, 2, 6, 2, 6], 10.0, 0.6, "softclip")],
    ])
    focus_freqs = log_spaced(60, 12000, 8)
    add("General--spectrum-focus.json", "Spectrum Focus", morph(6,
        bank(focus_freqs, lambda f: 0, 1.0),
        bank(focus_freqs, lambda f: 5 if 700 < f < 3000 else -3, 1.5),
        bank(focus_freqs, lambda f: 7 if 900 < f < 2500 else -6, 2.0, 0.3, "tanh")))
    top_freqs = log_spaced(40, 16000, 16)
    add("General--top-loop-shaper.json", "Top Loop Shaper", morph(16,
        bank(top_freqs, lambda f: -5 if f < 150 else (-2 if f < 500 else (2 if f > 6000 else 0)), 1.0),
        bank(top_freqs, lambda f: -6 if f < 200 else (-3 if f < 800 else (4 if 3000 < f < 9000 else 1)), 1.3, 0.3, "softclip"),
        bank(top_freqs, lambda f: -7 if f < 300 else (-2 if f < 1000 else (5 if f > 8000 else 2)), 1.2, 0.6, "tanh")))
    add("General--vintage-rolloff.json", "Vintage Rolloff", morph(5,
        [P(40, 0.7, -2), P(150, 1.0, 1.5, 0.3, "tube"), P(8000, 0.7, -3), P(15000, 0.7, -6)],
        [P(50, 0.7, -6), P(180, 1.0, 3, 0.8, "tube"), P(6000, 0.7, -6), P(12000, 0.7, -12)]))

    # Genre
    add("Genre--ambient.json", "Ambient", morph(6,
        [P(80, 0.7, -2), P(300, 0.8, -1.5), P(1500, 1.0, 0), P(5000, 1.0, 1), P(9000, 1.5, 2, 0.2, "softclip"), P(15000, 0.7, 2)],
        [P(80, 0.7, -5), P(350, 0.8, -3), P(1800, 1.5, -2), P(6000, 1.5, 3), P(10000, 2.0, 5, 0.5, "softclip"), P(16000, 0.7, 4)]))
    add("Genre--drum-and-bass.json", "Drum and Bass", morph(6,
        [P(45, 1.2, 3, 0.4, "tube"), P(100, 1.0, 1), P(300, 1.2, -2), P(800, 1.5, 0), P(2000, 1.5, 2), P(4500, 1.5, 3, 0.3, "softclip"), P(9000, 1.0, 2), P(15000, 0.7, 1)],
        [P(50, 1.4, 5, 1.0, "tube"), P(110, 1.2, 2, 0.6, "tanh"), P(350, 1.4, -4), P(900, 2.0, 2, 0.5, "hardclip"), P(2200, 2.0, 4), P(5000, 2.0, 5, 0.8, "softclip"), P(10000, 1.2, 3), P(16000, 0.7, 2)]))
    add("Genre--dubstep.json", "Dubstep", morph(8,
        [P(45, 1.2, 4, 0.8, "tube"), P(120, 1.0, 0), P(350, 3.0, 4, 1.0, "hardclip"), P(700, 2.0, -3), P(1500, 3.0, 5, 1.2, "hardclip"), P(3000, 2.0, -2), P(6000, 2.0, 3), P(12000, 0.7, 0)],
        [P(50, 1.4, 6, 1.5, "tube"), P(140, 1.2, -3), P(600, 4.0, 8, 2.2, "hardclip"), P(1100, 3.0, -5), P(2500, 4.0, 8, 2.5, "hardclip"), P(4500, 3.0, -4), P(8000, 2.5, 5, 1.0, "softclip"), P(13000, 0.7, 2)]))
    add("Genre--edm-big-room.json", "EDM Big Room", morph(6,
        [P(50, 1.2, 4, 0.5, "tube"), P(120, 1.2, 1), P(350, 1.0, -3), P(900, 1.5, 0), P(2500, 1.5, 2), P(5000, 1.5, 3, 0.3, "softclip"), P(9000, 1.2, 3), P(15000, 0.7, 2)],
        [P(55, 1.4, 6, 1.2, "tube"), P(130, 1.4, 3, 0.6, "tanh"), P(400, 1.2, -5), P(1000, 2.0, 2), P(3000, 2.0, 4, 0.6, "softclip"), P(6000, 2.0, 4), P(10000, 1.5, 5), P(16000, 0.7, 3)]))
    add("Genre--future-bass.json", "Future Bass", morph(8,
        [P(50, 1.0, 3, 0.5, "tube"), P(200, 1.0, -2), P(800, 2.0, 2, 0.4, "softclip"), P(3000, 2.0, 3), P(7000, 2.0, 4, 0.5, "softclip"), P(14000, 0.7, 3)],
        [P(60, 1.2, 5, 1.2, "tube"), P(250, 1.2, -4), P(1200, 3.0, 5, 1.0, "softclip"), P(4000, 3.0, 5, 0.8, "tanh"), P(9000, 3.0, 6, 0.8, "softclip"), P(16000, 0.7, 4)]))
    add("Genre--house.json", "House", morph(6,
        [P(55, 1.2, 3, 0.3, "tube"), P(120, 1.0, 1), P(350, 1.2, -2), P(1500, 1.5, 1), P(5000, 1.5, 2), P(11000, 0.7, 2)],
        [P(60, 1.4, 5, 0.8, "tube"), P(130, 1.2, 2), P(400, 1.4, -4), P(1800, 2.0, 3, 0.4, "softclip"), P(6000, 2.0, 4), P(12000, 0.7, 3)]))
    add("Genre--lo-fi.json", "Lo-Fi", morph(6,
        [P(60, 0.7, -4), P(200, 1.0, 2, 0.5, "tube"), P(800, 1.2, 1), P(3000, 1.0, -2), P(7000, 0.7, -6), P(13000, 0.7, -9)],
        [P(80, 0.7, -10), P(250, 1.2, 4, 1.4, "tube"), P(1000, 1.5, 3, 0.8, "tanh"), P(2500, 1.0, -4), P(5000, 0.7, -12), P(10000, 0.7, -18)]))
    add("Genre--synthwave.json", "Synthwave", morph(6,
        [P(60, 1.0, 3, 0.4, "tube"), P(250, 1.0, 1), P(800, 1.2, -2), P(2500, 1.5, 2, 0.3, "tanh"), P(6000, 1.2, 3), P(12000, 0.7, 2)],
        [P(70, 1.2, 5, 1.0, "tube"), P(300, 1.2, 3, 0.6, "tube"), P(900, 1.4, -4), P(3000, 2.0, 4, 0.6, "tanh"), P(7000, 1.5, 4, 0.4, "softclip"), P(13000, 0.7, 3)]))
    add("Genre--techno.json", "Techno", morph(5,
        [P(50, 1.2, 4, 0.6, "tube"), P(110, 1.2, 1), P(300, 1.2, -3), P(700, 2.0, 2, 0.5, "hardclip"), P(1800, 2.0, -2), P(4000, 2.0, 3), P(8000, 1.5, 2), P(14000, 0.7, 1)],
        [P(55, 1.5, 6, 1.6, "tube"), P(120, 1.4, 2, 0.8, "tanh"), P(350, 1.4, -5), P(900, 3.0, 5, 1.4, "hardclip"), P(2000, 2.0, -4), P(4500, 3.0, 5, 0.8, "hardclip"), P(9000, 2.0, 3), P(15000, 0.7, 2)]))
    add("Genre--trance.json", "Trance", morph(6,
        [P(55, 1.2, 3, 0.3, "tube"), P(200, 1.0, -1), P(700, 1.2, -2), P(3000, 1.5, 2, 0.3, "softclip"), P(8000, 1.5, 3), P(15000, 0.7, 3)],
        [P(60, 1.4, 5, 0.8, "tube"), P(250, 1.2, -3), P(800, 1.4, -4), P(3500, 2.0, 4, 0.6, "softclip"), P(9000, 2.0, 6, 0.5, "tanh"), P(16000, 0.7, 5)]))

    # Guitars
    add("Guitars--acoustic-body.json", "Acoustic Body", morph(6,
        [P(80, 0.7, -3), P(120, 1.5, 1.5), P(250, 1.2, -2), P(800, 1.2, 0), P(3000, 1.2, 1.5), P(10000, 0.7, 2)],
        [P(80, 0.7, -1), P(110, 1.8, 4, 0.3, "tube"), P(300, 1.2, -4), P(900, 1.4, 1), P(3500, 1.5, 3), P(12000, 0.7, 3.5)]))
    add("Guitars--cabinet-morph.json", "Cabinet Morph", morph(6,
        [P(70, 0.7, -9), P(120, 1.5, 3, 0.3, "tube"), P(400, 1.2, -3), P(1000, 1.0, 0), P(2500, 1.5, 3), P(4500, 1.5, 2), P(7000, 0.7, -12), P(12000, 0.7, -18)],
        [P(80, 0.7, -6), P(140, 1.2, 1, 0.5, "tube"), P(500, 1.0, -1), P(1200, 1.5, 2), P(3000, 2.0, 4, 0.4, "softclip"), P(5000, 2.0, -2), P(6500, 0.7, -9), P(11000, 0.7, -15)],
        [P(90, 0.7, -12), P(160, 1.2, 0), P(600, 1.5, 3, 0.6, "tube"), P(1500, 1.5, 3), P(3500, 2.0, 2), P(5500, 2.5, -4), P(6000, 0.7, -12), P(10000, 0.7, -18)]))
    add("Guitars--clean-to-driven.json", "Clean to Driven", morph(8,
        [P(80, 0.7, -2), P(250, 1.0, 0), P(800, 1.2, 1), P(2000, 1.5, 1), P(4000, 1.2, 0), P(9000, 0.7, 0)],
        [P(90, 0.7, -4), P(300, 1.2, -2, 1.0, "tube"), P(900, 1.5, 4, 1.5, "softclip"), P(2200, 2.0, 3, 1.2, "tube"), P(4500, 1.5, -2), P(8000, 0.7, -6)],
        [P(100, 0.7, -6), P(350, 1.4, -3, 2.0, "tube"), P(1000, 2.0, 6, 2.5, "hardclip"), P(2500, 2.0, 4, 2.0, "tube"), P(5000, 1.5, -4), P(7500, 0.7, -9)]))
    add("Guitars--mid-scoop.json", "Mid Scoop", morph(6,
        [P(100, 1.0, 1), P(400, 1.0, -2), P(800, 0.8, -3), P(1600, 1.0, -1), P(5000, 1.0, 1)],
        [P(100, 1.0, 3, 0.3, "tube"), P(400, 1.0, -5), P(800, 0.8, -8), P(1600, 1.0, -4), P(5000, 1.0, 3)]))
    add("Guitars--presence-bite.json", "Presence Bite", morph(6,
        [P(100, 0.7, -2), P(400, 1.0, -1), P(2000, 1.5, 2), P(3500, 2.0, 2, 0.3, "softclip"), P(8000, 0.7, 0)],
        [P(100, 0.7, -4), P(400, 1.2, -3), P(2200, 2.0, 4, 0.5, "tanh"), P(3800, 2.5, 6, 1.0, "softclip"), P(8000, 0.7, -2)]))
    add("Guitars--solo-presence.json", "Solo Presence", morph(5,
        [P(90, 0.7, -3), P(300, 1.0, -1), P(900, 1.2, 1), P(2000, 1.5, 2), P(4000, 1.5, 2), P(9000, 0.7, 0)],
        [P(100, 0.7, -6), P(350, 1.2, -3), P(1000, 1.5, 3, 0.6, "tube"), P(2200, 2.0, 5, 0.8, "softclip"), P(4500, 2.0, 3), P(9000, 0.7, -2)]))
    add("Guitars--wah-sweep.json", "Wah Sweep", morph(9,
        [P(400, 4.0, 12, 0.3, "tanh"), P(150, 0.7, -6)],
        [P(2200, 4.0, 12, 0.6, "tanh"), P(250, 0.7, -6)]))

    # Instruments
    add("Instruments--brass-bite.json", "Brass Bite", morph(6,
        [P(100, 0.7, -2), P(300, 1.0, -1), P(1200, 1.2, 1), P(2500, 1.5, 2, 0.3, "tanh"), P(5000, 1.2, 1), P(10000, 0.7, 0)],
        [P(100, 0.7, -4), P(350, 1.2, -3), P(1400, 1.5, 3, 0.5, "tanh"), P(2800, 2.0, 5, 1.0, "softclip"), P(5500, 1.5, 2), P(11000, 0.7, -1)]))
    add("Instruments--electric-keys.json", "Electric Keys", morph(6,
        [P(80, 0.7, -2), P(200, 1.0, 2, 0.3, "tube"), P(600, 1.2, -1), P(1500, 1.2, 1), P(4000, 1.5, 2), P(9000, 0.7, 1)],
        [P(80, 0.7, -3), P(220, 1.2, 3, 0.8, "tube"), P(700, 1.4, -3), P(1800, 1.5, 3, 0.5, "tanh"), P(4500, 2.0, 4), P(10000, 0.7, 2)]))
    add("Instruments--filter-sweep.json", "Filter Sweep", morph(7,
        lowpass_like(300, 4, 6, 2.5, 12),
        lowpass_like(5000, 4, 6, 2.5, 12)))
    add("Instruments--organ-growl.json", "Organ Growl", morph(6,
        [P(80, 1.0, 2, 0.5, "tube"), P(250, 1.2, 1, 0.5, "tube"), P(700, 1.5, 2, 0.6, "tube"), P(1500, 1.5, 0), P(3500, 1.5, 1), P(8000, 0.7, -2)],
        [P(90, 1.2, 4, 1.5, "tube"), P(280, 1.5, 3, 1.5, "tube"), P(800, 2.0, 5, 2.0, "tube"), P(1700, 2.0, -2), P(4000, 2.0, 3, 1.0, "softclip"), P(8000, 0.7, -4)]))
    add("Instruments--pad-warmth.json", "Pad Warmth", morph(6,
        [P(100, 0.8, 1), P(300, 1.0, 2, 0.3, "tube"), P(1500, 1.0, 0), P(5000, 1.0, -1), P(12000, 0.7, -2)],
        [P(100, 0.8, 3), P(300, 1.0, 4, 0.8, "tube"), P(1500, 1.0, -1), P(5000, 1.0, -3), P(12000, 0.7, -5)]))
    add("Instruments--piano-presence.json", "Piano Presence", morph(5,
        [P(60, 0.7, -2), P(250, 1.0, -1), P(800, 1.2, 0), P(2500, 1.5, 2), P(5000, 1.5, 1.5), P(12000, 0.7, 1)],
        [P(60, 0.7, -3), P(250, 1.2, -3), P(900, 1.5, 1), P(2800, 2.0, 4, 0.3, "softclip"), P(5500, 2.0, 3), P(12000, 0.7, 3)]))
    add("Instruments--pluck-attack.json", "Pluck Attack", morph(6,
        [P(100, 0.7, -2), P(500, 1.2, -1), P(2500, 1.5, 2, 0.3, "softclip"), P(5000, 1.5, 2), P(10000, 0.7, 1)],
        [P(100, 0.7, -4), P(500, 1.5, -3), P(3000, 2.0, 5, 1.0, "softclip"), P(6000, 2.0, 4, 0.5, "hardclip"), P(11000, 0.7, 3)]))
    add("Instruments--resonant-sweep.json", "Resonant Sweep", morph(9,
        [P(80, 8.0, 10, 0.4, "tanh"), P(40, 2.0, -6)],
        [P(8000, 8.0, 10, 0.8, "tanh"), P(4000, 2.0, -6)]))
    add("Instruments--string-shimmer.json", "String Shimmer", morph(6,
        [P(200, 0.8, -1), P(1000, 1.2, 0), P(4000, 1.5, 2), P(8000, 2.0, 2, 0.2, "softclip"), P(14000, 0.7, 2)],
        [P(200, 0.8, -3), P(1000, 1.2, -1), P(4500, 2.0, 4), P(9000, 2.5, 5, 0.6, "softclip"), P(15000, 0.7, 5)]))
    vowels = [(730, 1090, 2440), (530, 1840, 2480), (270, 2290, 3010), (570, 840, 2410), (300, 870, 2240)]
    add("Instruments--vowel-morph.json", "Vowel Morph", [
        [tidy(*p) for p in [P(100, 0.7, -4), P(f1, 4.0, 8, 0.4, "tanh"), P(f2, 5.0, 7), P(f3, 6.0, 5), P(5000, 0.8, -6), P(10000, 0.7, -9)]]
        for f1, f2, f3 in vowels])

    # Mix and Master
    add("Mix and Master--air-presence.json", "Air & Presence", morph(6,
        [P(150, 0.7, -0.5), P(3000, 1.0, 1), P(8000, 0.8, 1), P(16000, 0.7, 1.5)],
        [P(150, 0.7, -1.5), P(3500, 1.2, 2.5), P(9000, 0.8, 2.5, 0.2, "softclip"), P(16000, 0.7, 4)]))
    add("Mix and Master--analog-glue.json", "Analog Glue", morph(6,
        [P(40, 0.7, 0.5, 0.2, "tube"), P(150, 0.8, 0.5, 0.2, "tube"), P(500, 1.0, -0.5), P(2000, 1.0, 0.3), P(6000, 0.8, 0.5, 0.1, "tanh"), P(14000, 0.7, 0.5)],
        [P(40, 0.7, 1.5, 0.6, "tube"), P(150, 0.8, 1.5, 0.6, "tube"), P(500, 1.0, -1.5), P(2000, 1.0, 1), P(6000, 0.8, 1.5, 0.4, "tanh"), P(14000, 0.7, 1)]))
    add("Mix and Master--console-warmth.json", "Console Warmth", morph(6,
        [P(60, 0.7, 0.5), P(200, 0.8, 1, 0.3, "tube"), P(800, 1.0, 0), P(3000, 1.0, -0.5), P(8000, 0.8, -0.5), P(16000, 0.7, -1)],
        [P(60, 0.7, 1.5), P(200, 0.8, 2.5, 0.9, "tube"), P(800, 1.0, 0.5, 0.3, "tanh"), P(3000, 1.0, -1.5), P(8000, 0.8, -1.5), P(16000, 0.7, -3)]))
    add("Mix and Master--glue-bus.json", "Glue Bus", morph(6,
        [P(50, 0.7, 0.5, 0.2, "tube"), P(250, 1.0, -0.5), P(1000, 1.0, 0.5, 0.2, "tanh"), P(4000, 1.0, 0.5), P(12000, 0.7, 0.5)],
        [P(50, 0.7, 1.5, 0.7, "tube"), P(250, 1.0, -1.5), P(1000, 1.0, 1, 0.5, "tanh"), P(4000, 1.0, 1.5), P(12000, 0.7, 1.5)]))
    add("Mix and Master--harshness-tamer.json", "Harshness Tamer", morph(6,
        [P(200, 0.8, 0), P(2500, 3.0, -2), P(3500, 3.0, -2), P(5000, 3.0, -1.5), P(8000, 2.0, -1), P(14000, 0.7, 0.5)],
        [P(200, 0.8, 0.5), P(2700, 4.0, -5), P(3800, 4.0, -6), P(5200, 4.0, -4), P(7500, 3.0, -3), P(14000, 0.7, 1)]))
    add("Mix and Master--loudness-contour.json", "Loudness Contour", morph(6,
        [P(50, 0.7, 1), P(120, 0.8, 0.5), P(1000, 1.0, 0), P(4000, 1.0, -0.5), P(12000, 0.7, 1)],
        [P(50, 0.7, 5), P(120, 0.8, 2.5), P(1000, 1.0, -1), P(4000, 1.0, -1.5), P(12000, 0.7, 4)]))
    add("Mix and Master--master-polish.json", "Master Polish", morph(6,
        [P(35, 0.7, -1), P(80, 0.8, 0.5), P(300, 1.0, -0.5), P(3000, 1.0, 0.5), P(9000, 0.8, 0.5, 0.1, "softclip"), P(16000, 0.7, 1)],
        [P(35, 0.7, -2), P(80, 0.8, 1.5, 0.3, "tube"), P(300, 1.0, -1.5), P(3000, 1.0, 1), P(9000, 0.8, 1.5, 0.3, "softclip"), P(16000, 0.7, 2.5)]))
    add("Mix and Master--mid-scoop-focus.json", "Mid Scoop / Focus", morph(6,
        [P(100, 0.8, 1.5), P(400, 1.0, -3), P(900, 0.8, -4), P(2000, 1.0, -2), P(8000, 0.8, 1.5)],
        [P(100, 0.8, -1.5), P(400, 1.0, 1), P(900, 0.8, 3, 0.3, "tanh"), P(2000, 1.0, 2), P(8000, 0.8, -1.5)]))
    add("Mix and Master--spectrum-sweep.json", "Spectrum Sweep", morph(12,
        [P(40, 1.5, 4), P(80, 0.8, -1.5), P(20, 0.7, 0)],
        [P(16000, 1.5, 4), P(19000, 0.8, -1.5), P(12000, 0.7, 0)]))
    add("Mix and Master--sub-to-punch.json", "Sub to Punch", morph(6,
        [P(40, 1.2, 4, 0.5, "tube"), P(100, 1.2, 0), P(250, 1.0, -1), P(800, 1.0, 0), P(3000, 1.2, 0), P(8000, 0.7, 0)],
        [P(40, 1.2, -1), P(110, 1.4, 4, 0.6, "tanh"), P(300, 1.2, -3), P(800, 1.0, 0.5), P(3200, 1.5, 3, 0.3, "softclip"), P(8000, 0.7, 1)]))
    add("Mix and Master--tape-character.json", "Tape Character", morph(6,
        [P(35, 0.7, -2), P(80, 1.2, 1.5, 0.4, "tube"), P(400, 1.0, 0), P(3000, 1.0, 0.5, 0.2, "softclip"), P(10000, 0.7, -1.5), P(16000, 0.7, -3)],
        [P(35, 0.7, -4), P(90, 1.4, 3, 1.2, "tube"), P(400, 1.0, -0.5, 0.3, "tube"), P(3000, 1.0, 1, 0.6, "softclip"), P(9000, 0.7, -3), P(15000, 0.7, -6)]))
    tilt_eq_freqs = [60, 200, 700, 2500, 7000, 15000]
    add("Mix and Master--tilt-eq.json", "Tilt EQ", morph(9,
        bank(tilt_eq_freqs, tilt(-1.0, limit=4.5), 0.6),
        bank(tilt_eq_freqs, tilt(1.0, limit=4.5), 0.6)))

    # Piano
    add("Piano--bright-modern.json", "Bright Modern", morph(5,
        [P(60, 0.7, -1), P(250, 1.0, -1.5), P(1000, 1.0, 0), P(3000, 1.5, 1.5), P(7000, 1.2, 2), P(14000, 0.7, 2)],
        [P(60, 0.7, -2), P(250, 1.2, -3), P(1000, 1.0, 0.5), P(3200, 2.0, 3, 0.3, "softclip"), P(7500, 1.5, 4), P(15000, 0.7, 4)]))
    add("Piano--concert-grand.json", "Concert Grand", morph(6,
        [P(45, 0.7, 0.5), P(120, 1.0, 1), P(400, 1.0, -1), P(1500, 1.0, 0.5), P(4000, 1.2, 1), P(12000, 0.7, 1)],
        [P(45, 0.7, 1.5), P(110, 1.0, 2.5, 0.3, "tube"), P(450, 1.2, -2), P(1800, 1.2, 1), P(4500, 1.5, 2), P(12000, 0.7, 2)]))
    add("Piano--lofi-tape.json", "Lo-Fi Tape", morph(6,
        [P(60, 0.7, -3), P(200, 1.0, 2, 0.5, "tube"), P(1000, 1.2, 1), P(3500, 1.0, -2), P(7000, 0.7, -6), P(13000, 0.7, -9)],
        [P(70, 0.7, -9), P(250, 1.2, 4, 1.4, "tube"), P(1100, 1.5, 3, 0.8, "softclip"), P(3000, 1.0, -5), P(5500, 0.7, -12), P(11000, 0.7, -18)]))
    add("Piano--mix-cut-through.json", "Mix Cut-Through", morph(6,
        [P(80, 0.7, -2), P(300, 1.0, -2), P(1200, 1.2, 1), P(3000, 1.5, 2), P(8000, 0.8, 1)],
        [P(90, 0.7, -5), P(350, 1.2, -4), P(1400, 1.5, 2.5), P(3200, 2.0, 5, 0.4, "softclip"), P(8500, 0.8, 3)]))
    add("Piano--shimmer-sweep.json", "Shimmer Sweep", morph(8,
        [P(3000, 3.0, 5, 0.2, "softclip"), P(200, 0.8, -1), P(1000, 1.0, 0), P(12000, 0.7, 1)],
        [P(16000, 3.0, 6, 0.6, "softclip"), P(200, 0.8, -2), P(1000, 1.0, -1), P(16000, 0.7, 3)]))
    add("Piano--warm-vintage.json", "Warm Vintage", morph(6,
        [P(80, 0.7, 0.5), P(200, 1.0, 1.5, 0.4, "tube"), P(800, 1.0, 0), P(4000, 1.0, -1), P(10000, 0.7, -2)],
        [P(80, 0.7, 1.5), P(220, 1.2, 3.5, 1.0, "tube"), P(900, 1.2, 0.5, 0.3, "tanh"), P(4000, 1.0, -2.5), P(9000, 0.7, -5)]))

    # Strings
    add("Strings--cello-body.json", "Cello Body", morph(6,
        [P(60, 0.7, -2), P(150, 1.2, 2, 0.3, "tube"), P(300, 1.2, 1), P(800, 1.0, -1), P(2500, 1.2, 1), P(8000, 0.7, -1)],
        [P(60, 0.7, -4), P(160, 1.5, 4, 0.8, "tube"), P(320, 1.4, 2.5), P(900, 1.2, -3), P(2800, 1.5, 2), P(8000, 0.7, -2)]))
    add("Strings--cinematic-swell.json", "Cinematic Swell", morph(8,
        [P(40, 0.7, -3), P(100, 0.8, 0), P(250, 1.0, -1), P(600, 1.0, -1), P(1500, 1.0, 0), P(4000, 1.0, -1), P(8000, 0.8, -2), P(14000, 0.7, -3)],
        [P(40, 0.7, 2), P(100, 0.8, 3, 0.4, "tube"), P(250, 1.0, 1), P(600, 1.0, -2), P(1500, 1.0, 1), P(4000, 1.2, 3), P(8000, 1.2, 4, 0.3, "softclip"), P(14000, 0.7, 4)]))
    add("Strings--orchestral-warm-bright.json", "Orchestral Warm to Bright", morph(6,
        [P(60, 0.7, 1), P(180, 1.0, 3, 0.3, "tube"), P(500, 1.0, 1), P(1200, 1.0, 0), P(3000, 1.0, -2), P(6000, 1.0, -3), P(10000, 0.8, -3), P(16000, 0.7, -4)],
        [P(60, 0.7, -1), P(180, 1.0, -2), P(500, 1.0, -1), P(1200, 1.0, 0), P(3000, 1.2, 2), P(6000, 1.2, 3, 0.2, "softclip"), P(10000, 0.8, 3), P(16000, 0.7, 3)]))
    add("Strings--resonance-bloom.json", "Resonance Bloom", morph(7,
        [P(110, 1.0, 1), P(220, 1.0, 1), P(440, 1.0, 1), P(880, 1.0, 1), P(1760, 1.0, 1), P(3520, 1.0, 1), P(7040, 1.0, 1), P(60, 0.7, -2)],
        [P(110, 9.0, 7, 0.4, "tanh"), P(220, 9.0, 6), P(440, 9.0, 6), P(880, 10.0, 5, 0.4, "tanh"), P(1760, 10.0, 5), P(3520, 10.0, 4), P(7040, 10.0, 4), P(60, 0.7, -4)]))
    add("Strings--rosin-texture.json", "Rosin Texture", morph(6,
        [P(100, 0.7, -2), P(400, 1.0, -1), P(2500, 2.0, 1.5, 0.3, "softclip"), P(4000, 2.0, 2), P(6000, 2.0, 1.5), P(12000, 0.7, 0)],
        [P(100, 0.7, -3), P(400, 1.2, -2), P(2800, 3.0, 4, 1.0, "softclip"), P(4200, 3.0, 4, 0.6, "hardclip"), P(6500, 3.0, 3), P(12000, 0.7, 1)]))
    add("Strings--solo-violin.json", "Solo Violin", morph(6,
        [P(150, 0.7, -3), P(300, 1.2, 1), P(1000, 1.0, -1), P(2500, 1.5, 2), P(5000, 1.5, 0), P(10000, 0.7, 1)],
        [P(180, 0.7, -6), P(320, 1.5, 2.5, 0.3, "tube"), P(1100, 1.2, -2), P(2800, 2.0, 4, 0.4, "tanh"), P(5200, 2.5, -2), P(10000, 0.7, 2)]))

    # Synths
    add("Synths--lead-presence.json", "Lead Presence", morph(6,
        [P(100, 0.7, -2), P(400, 1.0, -1), P(1200, 1.2, 1), P(2500, 1.5, 2), P(5000, 1.5, 1.5), P(10000, 0.7, 1)],
        [P(120, 0.7, -5), P(450, 1.2, -3), P(1400, 1.5, 3, 0.6, "tanh"), P(2800, 2.0, 5, 0.8, "softclip"), P(5500, 2.0, 3), P(11000, 0.7, 2)]))
    add("Synths--pad-evolution.json", "Pad Evolution", morph(10,
        bank(log_spaced(80, 12000, 8), [2, 3, 1, 0, -1, -2, -3, -4], 1.0, 0.3, "tube"),
        bank(log_spaced(80, 12000, 8), [-1, 0, 3, 4, 2, 0, -1, -2], 1.5, 0.5, "tanh"),
        bank(log_spaced(80, 12000, 8), [-3, -2, -1, 0, 2, 4, 5, 4], 1.2, 0.4, "softclip")))
    add("Synths--pluck-attack.json", "Pluck Attack", morph(6,
        [P(120, 0.7, -2), P(600, 1.2, -1), P(2800, 1.5, 2, 0.3, "softclip"), P(6000, 1.5, 2), P(12000, 0.7, 1)],
        [P(120, 0.7, -4), P(600, 1.5, -3), P(3200, 2.0, 5, 1.0, "softclip"), P(7000, 2.0, 4, 0.5, "tanh"), P(13000, 0.7, 3)]))
    add("Synths--resonant-filter-sweep.json", "Resonant Filter Sweep", morph(10,
        lowpass_like(150, 6, 10, 6.0, 12),
        lowpass_like(7000, 6, 10, 6.0, 12)))
    add("Synths--sub-bass-focus.json", "Sub Bass Focus", morph(6,
        [P(40, 1.0, 2, 0.3, "tube"), P(100, 1.0, 0), P(300, 1.0, -2), P(2000, 0.7, -2)],
        [P(45, 1.4, 6, 1.0, "tube"), P(110, 1.2, -2), P(350, 1.0, -5), P(2000, 0.7, -6)]))
    add("Synths--supersaw-sculptor.json", "Supersaw Sculptor", morph(6,
        [P(80, 0.7, -2), P(250, 1.0, -1), P(600, 1.2, -2), P(1500, 1.2, 1), P(3000, 1.5, 2), P(6000, 1.5, 2), P(10000, 1.2, 1), P(16000, 0.7, 1)],
        [P(100, 0.7, -6), P(300, 1.2, -3), P(700, 1.5, -4), P(1800, 1.5, 2, 0.4, "tanh"), P(3500, 2.0, 4, 0.6, "softclip"), P(7000, 2.0, 3), P(11000, 1.5, 4), P(16000, 0.7, 3)]))

    # Vocals
    add("Vocals--background-shaper.json", "Background Vocal Shaper", morph(6,
        [P(120, 0.7, -4), P(300, 1.0, -2), P(1000, 1.0, -1), P(3000, 1.2, -2), P(8000, 1.2, 1), P(14000, 0.7, 2)],
        [P(150, 0.7, -9), P(350, 1.2, -4), P(1200, 1.2, -2), P(3500, 1.5, -4), P(9000, 1.5, 2, 0.2, "softclip"), P(15000, 0.7, 4)]))
    add("Vocals--de-esser.json", "Vocal De-Esser", morph(6,
        [P(200, 0.7, 0), P(5500, 3.0, -4), P(7000, 3.0, -5), P(8500, 3.0, -4), P(12000, 0.7, 0)],
        [P(200, 0.7, 0), P(5500, 2.5, -8), P(7000, 2.5, -10), P(8500, 2.5, -8), P(12000, 0.7, -1)]))
    formant_a = (730, 1090, 2440)
    add("Vocals--formant-sweep.json", "Formant Sweep", morph(12,
        [P(90, 0.7, -6), P(formant_a[0] * 0.5, 4.0, 7, 0.3, "tanh"), P(formant_a[1] * 0.5, 5.0, 6), P(formant_a[2] * 0.5, 6.0, 5), P(600, 1.0, -3), P(12000, 0.7, -3)],
        [P(90, 0.7, -6), P(formant_a[0] * 2.5, 4.0, 7, 0.6, "tanh"), P(formant_a[1] * 2.5, 5.0, 6), P(formant_a[2] * 2.5, 6.0, 5), P(3000, 1.0, -3), P(12000, 0.7, -3)]))
    rng = Lcg(59)
    glitch_freqs = log_spaced(60, 14000, 12)
    glitch_states = []
    for k in range(12):
        sat = ("hardclip", "softclip", "tanh", "none")[k % 4]
        glitch_states.append([tidy(*p) for p in bank(glitch_freqs, [rng.between(-15, 9) for _ in glitch_freqs],
                                                     round(rng.between(2.0, 8.0), 1), round(rng.between(0.0, 2.0), 2), sat)])
    add("Vocals--glitch.json", "Vocal Glitch", glitch_states)
    add("Vocals--presence-boost.json", "Vocal Presence", morph(6,
        [P(100, 0.7, -2), P(300, 1.0, -1), P(3000, 1.5, 2), P(5000, 1.5, 1.5), P(12000, 0.7, 1)],
        [P(120, 0.7, -5), P(350, 1.2, -2.5), P(3200, 2.0, 5, 0.4, "softclip"), P(5500, 2.0, 3), P(12000, 0.7, 3)]))
    add("Vocals--radio-ready.json", "Radio Ready", morph(6,
        [P(90, 0.7, -4), P(250, 1.0, -2), P(800, 1.2, 0), P(2500, 1.5, 2), P(5000, 1.5, 1.5), P(7500, 3.0, -1.5), P(12000, 0.7, 2)],
        [P(110, 0.7, -8), P(300, 1.2, -3.5), P(900, 1.4, 1, 0.4, "tube"), P(2800, 2.0, 4, 0.6, "softclip"), P(5000, 2.0, 3), P(7500, 4.0, -4), P(13000, 0.7, 4)]))
    add("Vocals--resonant-character.json", "Resonant Character", morph(6,
        [P(100, 0.7, -3), P(500, 4.0, 3), P(1200, 5.0, 3), P(2500, 6.0, 3, 0.3, "tanh"), P(4000, 4.0, 2), P(10000, 0.7, 0)],
        [P(120, 0.7, -6), P(550, 8.0, 6, 0.5, "tube"), P(1300, 9.0, 7), P(2700, 10.0, 7, 0.8, "tanh"), P(4300, 8.0, 5), P(10000, 0.7, -2)]))
    add("Vocals--telephone-lofi.json", "Telephone Lo-Fi", morph(6,
        [P(60, 0.7, -18), P(150, 0.8, -12), P(1200, 0.8, 4, 0.4, "tanh"), P(2600, 1.2, 5), P(6500, 1.0, -15), P(12000, 0.7, -18)],
        [P(60, 0.7, -18), P(160, 0.8, -15), P(1300, 1.0, 6, 1.4, "hardclip"), P(2600, 1.5, 6, 0.6, "tanh"), P(6000, 1.0, -15), P(11000, 0.7, -18)]))
    add("Vocals--vintage-mic.json", "Vintage Mic Character", morph(6,
        [P(80, 0.7, -2), P(200, 1.0, 1.5, 0.3, "tube"), P(1000, 1.0, 0), P(4000, 1.5, 2), P(9000, 1.0, -1), P(15000, 0.7, -3)],
        [P(80, 0.7, -4), P(220, 1.2, 3, 0.9, "tube"), P(1100, 1.2, 1, 0.3, "tube"), P(4500, 2.0, 4), P(9000, 1.0, -3), P(14000, 0.7, -6)]))
    add("Vocals--vovcal-formants.json", "Vowel Formants", [
        [tidy(*p) for p in [P(120, 0.7, -4), P(f1, 5.0, 7, 0.3, "tube"), P(f2, 6.0, 6), P(f3, 7.0, 4), P(600 if f1 > 400 else 450, 2.0, -3), P(9000, 0.7, -3)]]
        for f1, f2, f3 in vowels])
    add("Vocals--warmth.json", "Vocal Warmth", morph(6,
        [P(100, 0.7, -1), P(220, 1.0, 1.5, 0.3, "tube"), P(600, 1.0, 0), P(3000, 1.2, -0.5), P(10000, 0.7, 0)],
        [P(100, 0.7, -2), P(240, 1.2, 3.5, 0.8, "tube"), P(650, 1.2, 1), P(3200, 1.5, -2), P(10000, 0.7, -1)]))

    # Woodwinds
    add("Woodwinds--breath-and-air.json", "Breath & Air", morph(6,
        [P(150, 0.7, -1.5), P(1000, 1.0, 0), P(4000, 1.5, 1), P(8000, 1.5, 2), P(14000, 0.7, 2)],
        [P(150, 0.7, -3), P(1000, 1.0, -1), P(4500, 2.0, 3, 0.3, "softclip"), P(9000, 2.0, 4.5), P(15000, 0.7, 5)]))
    add("Woodwinds--classical-to-jazz.json", "Classical to Jazz", morph(8,
        [P(100, 0.7, 0), P(300, 1.0, 1), P(800, 1.0, 0), P(2000, 1.2, 0.5), P(5000, 1.2, 1), P(12000, 0.7, 1.5)],
        [P(100, 0.7, -2), P(300, 1.2, 2.5, 0.6, "tube"), P(900, 1.5, 3, 0.8, "tanh"), P(2200, 1.5, 1), P(5000, 1.2, -2), P(12000, 0.7, -3)]))
    add("Woodwinds--reed-character.json", "Reed Character", morph(6,
        [P(120, 0.7, -2), P(400, 1.2, 1), P(1200, 1.5, 1.5, 0.3, "tanh"), P(2500, 2.0, 1), P(6000, 1.2, 0), P(12000, 0.7, 0)],
        [P(120, 0.7, -4), P(450, 1.5, 2.5), P(1300, 2.5, 4, 1.0, "tanh"), P(2700, 3.0, 3, 0.6, "softclip"), P(6000, 1.2, -2), P(12000, 0.7, -2)]))
    add("Woodwinds--reed-resonance.json", "Reed Resonance", morph(6,
        [P(100, 0.7, -2)] + harmonic_bank(220, 6, 4.0, 3, 0.3) + [P(12000, 0.7, 0)],
        [P(100, 0.7, -4)] + harmonic_bank(220, 6, 9.0, 7, 0.8, 0.5, "tanh") + [P(12000, 0.7, -2)]))
    add("Woodwinds--solo-spotlight.json", "Solo Spotlight", morph(5,
        [P(100, 0.7, -2), P(300, 1.0, -1), P(1000, 1.2, 1), P(2500, 1.5, 1.5), P(5000, 1.5, 1), P(11000, 0.7, 1)],
        [P(120, 0.7, -5), P(350, 1.2, -3), P(1100, 1.5, 3, 0.4, "tube"), P(2700, 2.0, 4, 0.4, "softclip"), P(5500, 2.0, 2), P(12000, 0.7, 2.5)]))
    add("Woodwinds--warmth-to-presence.json", "Warmth to Presence", morph(6,
        [P(100, 0.7, 1), P(250, 1.0, 3, 0.4, "tube"), P(700, 1.0, 1), P(2500, 1.2, -1.5), P(5000, 1.2, -2), P(11000, 0.7, -2)],
        [P(100, 0.7, -1.5), P(250, 1.0, -2), P(700, 1.0, -0.5), P(2500, 1.2, 3), P(5000, 1.5, 3.5, 0.3, "softclip"), P(11000, 0.7, 2)]))

    return out


# ---------------------------------------------------------------------------------------------

def check(file_name, name, states):
    problems = []
    if not 4 <= len(states) <= 16:
        problems.append("%d states" % len(states))
    points = len(states[0])
    if not 2 <= points <= 24:
        problems.append("%d points" % points)
    for state in states:
        if len(state) != points:
            problems.append("a state of %d points" % len(state))
        for freq, q, gain, drive, sat in state:
            if not (20 <= freq <= 20000 and 0.5 <= q <= 10 and -24 <= gain <= 24 and 0 <= drive <= 3
                    and sat in SAT_TYPES):
                problems.append("point out of range: %r" % ((freq, q, gain, drive, sat),))
    if problems:
        raise SystemExit("%s (%s): %s" % (file_name, name, "; ".join(problems[:3])))


def peak_response_db(point, freq, sample_rate=48000.0):
    """Magnitude in dB of one peak filter (the band engine's shape) at freq."""
    f0, q, gain = point[0], point[1], point[2]
    a = 10.0 ** (gain / 40.0)
    w0 = 2.0 * math.pi * min(f0, 0.49 * sample_rate) / sample_rate
    alpha = math.sin(w0) / (2.0 * q)
    b = (1 + alpha * a, -2 * math.cos(w0), 1 - alpha * a)
    den = (1 + alpha / a, -2 * math.cos(w0), 1 - alpha / a)
    w = 2.0 * math.pi * freq / sample_rate
    z1, z2 = complex(math.cos(-w), math.sin(-w)), complex(math.cos(-2 * w), math.sin(-2 * w))
    h = (b[0] + b[1] * z1 + b[2] * z2) / (den[0] + den[1] * z1 + den[2] * z2)
    return 20.0 * math.log10(abs(h))


def report(entries):
    probe = log_spaced(20, 20000, 200)
    for file_name, name, states in entries:
        boost, cut = -1e9, 1e9
        for state in states:
            curve = [sum(peak_response_db(p, f) for p in state) for f in probe]
            boost, cut = max(boost, max(curve)), min(cut, min(curve))
        drive = max(p[3] for state in states for p in state)
        print("%-48s %2d x %2d  boost %+6.1f  cut %+6.1f  drive %.2f" % (name, len(states[0]), len(states), boost, cut, drive))


def main():
    if "--report" in sys.argv[1:]:
        report(presets())
        return 0
    check_only = "--check" in sys.argv[1:]
    entries = presets()
    file_names = [e[0] for e in entries]
    assert len(entries) == 121, len(entries)
    assert file_names == sorted(file_names, key=lambda n: n.encode("utf-8")), "recipes out of file-name order"
    stale = False
    for file_name, name, states in entries:
        check(file_name, name, states)
        data = document(name, states)
        path = os.path.join(FACTORY_DIR, file_name)
        if check_only:
            with open(path, "rb") as f:
                if f.read() != data:
                    print("differs: " + file_name)
                    stale = True
        else:
            with open(path, "wb") as f:
                f.write(data)
    if check_only and stale:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
