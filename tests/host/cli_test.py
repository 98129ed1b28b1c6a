#!/usr/bin/env python3
"""Runs the varo-host command line against the built bundle: info (text and JSON), render, its
automation, what a render leaves behind when it fails or is stopped, and its memory."""
import argparse
import glob
import json
import os
import re
import math
import resource
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None


def run(*cmd, check=True):
    proc = subprocess.run([ARGS.host, *cmd], capture_output=True, text=True, timeout=240)
    if check and proc.returncode != 0:
        raise AssertionError(f"{cmd} failed ({proc.returncode}):\n{proc.stdout}\n{proc.stderr}")
    return proc


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif cid == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    return fmt, samples


class InfoTest(unittest.TestCase):
    def test_json_lists_nineteen_parameters_and_the_classes(self):
        info = json.loads(run("info", ARGS.bundle, "--json").stdout)
        params = info["parameters"]
        self.assertEqual(len(params), 19)
        self.assertEqual([p["name"] for p in params[:4]], ["Morph", "Intensity", "Sharpness", "Drive"])
        self.assertTrue(params[18]["isBypass"])
        self.assertEqual(sum(p["isBypass"] for p in params), 1)
        classes = {c["category"]: c for c in info["factory"]["classes"]}
        self.assertEqual(classes["Audio Module Class"]["subCategories"], "Fx|EQ")
        self.assertEqual(classes["Audio Module Class"]["version"], "0.2.0")
        self.assertEqual(info["factory"]["vendor"], "Halden Studios")
        self.assertTrue(info["layouts"]["stereo/stereo"])
        self.assertFalse(info["layouts"]["mono/stereo"])
        self.assertIsInstance(info["latencySamples"], int)

    def test_text_form_names_every_parameter(self):
        out = run("info", ARGS.bundle).stdout
        self.assertIn("parameters (19)", out)
        self.assertIn("<- host bypass", out)

    def test_bad_bundle_is_a_clear_error(self):
        proc = run("info", "/nonexistent.vst3", check=False)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("varo-host:", proc.stderr)


class RenderTest(unittest.TestCase):
    def test_renders_a_float_wav_of_the_requested_length(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "out.wav")
            proc = run("render", ARGS.bundle, "--out", out, "--signal", "sine:1000", "--seconds", "2",
                       "--rate", "44100", "--block", "300", "--param", "morph=10")
            self.assertIn("latency:", proc.stdout)
            self.assertIn("ch1 peak", proc.stdout)
            fmt, samples = read_wav(out)
            audio_format, channels, rate, _, _, bits = fmt
            self.assertEqual((audio_format, channels, rate, bits), (3, 2, 44100, 32))
            self.assertEqual(len(samples), 2 * 44100 * 2 * 4)

    def test_a_preset_and_a_morph_sweep_change_what_is_rendered(self):
        with tempfile.TemporaryDirectory() as tmp:
            def render(name, *extra):
                out = os.path.join(tmp, name)
                run("render", ARGS.bundle, "--out", out, "--signal", "noise", "--seconds", "1", *extra)
                return read_wav(out)[1]
            default = render("default.wav")
            self.assertEqual(default, render("again.wav"))  # rendering is deterministic
            self.assertNotEqual(default, render("comb.wav", "--preset", "Comb Filter"))
            self.assertNotEqual(default, render("sweep.wav", "--morph", "0..127"))



def wav_bytes(tag=1, channels=2, rate=48000, bits=16, frames=100, present=None, samples=None, riff=b"RIFF",
              extensible=False, before_data=b"", rf64=False):
    """A WAV file: the format chunk says tag/channels/rate/bits, the data chunk declares `frames`
    frames and holds `present` of them (silence unless `samples`, the data's bytes, is given)."""
    block = channels * ((bits + 7) // 8)
    fmt = struct.pack("<HHIIHH", 0xFFFE if extensible else tag, channels, rate, rate * block, block, bits)
    if extensible:
        fmt += struct.pack("<HHIH", 22, bits, 0, tag) + bytes.fromhex("000000001000800000aa00389b71")
    data = samples if samples is not None else bytes(block * (frames if present is None else present))
    declared = frames * block if samples is None else len(samples)
    ds64 = b""
    if rf64:
        ds64 = b"ds64" + struct.pack("<IQQQI", 28, 0, declared, declared // block, 0)
        declared = 0xFFFFFFFF
    body = b"WAVE" + ds64 + b"fmt " + struct.pack("<I", len(fmt)) + fmt + before_data + b"data" + struct.pack("<I", declared & 0xFFFFFFFF) + data
    return (b"RF64" if rf64 else riff) + struct.pack("<I", 0xFFFFFFFF if rf64 else len(body) & 0xFFFFFFFF) + body


def folder_state(folder):
    """Every entry of the folder, hidden ones included, with what would show it was replaced or changed."""
    state = {}
    for name in os.listdir(folder):
        info = os.lstat(os.path.join(folder, name))
        state[name] = (stat.S_IFMT(info.st_mode), info.st_ino, info.st_size, info.st_mtime_ns)
    return state


class Skip(Exception):
    pass


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def make_fifo(path):
    try:
        os.mkfifo(path)
    except OSError as e:
        raise Skip(f"no FIFO can be made here: {e}")


def make_device(path, major, minor):
    try:
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(major, minor))
    except OSError as e:
        raise Skip(f"no device node can be made here (mknod: {e})")


def fake_bundle_with_fifo_module(tmp):
    folder = os.path.join(tmp, "keep-fake.vst3", "Contents", "x86_64-linux")
    os.makedirs(folder)
    make_fifo(os.path.join(folder, "keep-fake.so"))


LIE = 0xFFFFFFFF // 4  # frames a 16-bit stereo data chunk declares at its largest (4 GB)

# Every refusal of the tool: (case, fixture maker, arguments after "render BUNDLE --out OUT
# --seconds 0.2" (or a whole command line starting with "editor"/"render"), exit code, the one
# line it prints). {tmp} is the case's folder, {bundle} the bundle. None of them may create,
# replace or leave any file in the folder.
REFUSALS = [
    # --modulation: read as the plug-in reads outside JSON
    ("modulation nested 100k deep", lambda t: write(f"{t}/keep-deep.json", b"[" * 100000),
     ["--modulation", "{tmp}/keep-deep.json"], 1,
     "--modulation: cannot read {tmp}/keep-deep.json: too complex (nested 100000 deep, about 100000 values; at most 64 and 262144)"),
    ("modulation FIFO", lambda t: make_fifo(f"{t}/keep-fifo.json"), ["--modulation", "{tmp}/keep-fifo.json"], 1,
     "--modulation: cannot read {tmp}/keep-fifo.json: it is a FIFO, not a regular file"),
    ("modulation /dev/zero", None, ["--modulation", "/dev/zero"], 1,
     "--modulation: cannot read /dev/zero: it is a device, not a regular file"),
    ("modulation /dev/urandom", None, ["--modulation", "/dev/urandom"], 1,
     "--modulation: cannot read /dev/urandom: it is a device, not a regular file"),
    ("modulation over 1 MiB", lambda t: write(f"{t}/keep-big.json", b"{}" + b" " * (1 << 20)),
     ["--modulation", "{tmp}/keep-big.json"], 1, "--modulation: cannot read {tmp}/keep-big.json: it is larger than 1 MiB"),
    ("modulation not UTF-8", lambda t: write(f"{t}/keep-bad.json", b'{"a": "\xc0\x80"}'),
     ["--modulation", "{tmp}/keep-bad.json"], 1, "--modulation: cannot read {tmp}/keep-bad.json: not valid UTF-8"),
    ("modulation not JSON", lambda t: write(f"{t}/keep-text.json", b"not json"),
     ["--modulation", "{tmp}/keep-text.json"], 1, "--modulation: cannot read {tmp}/keep-text.json: not a JSON object"),
    ("modulation missing", None, ["--modulation", "{tmp}/keep-missing.json"], 1,
     "--modulation: cannot read {tmp}/keep-missing.json: no such file"),
    # --in: a regular file, a WAV read for what it holds
    ("input FIFO", lambda t: make_fifo(f"{t}/keep-fifo.wav"), ["--in", "{tmp}/keep-fifo.wav"], 1,
     "--in: cannot read {tmp}/keep-fifo.wav: it is a FIFO, not a regular file"),
    ("input /dev/zero", None, ["--in", "/dev/zero"], 1, "--in: cannot read /dev/zero: it is a device, not a regular file"),
    ("input folder", None, ["--in", "{tmp}"], 1, "--in: cannot read {tmp}: it is a folder, not a regular file"),
    ("input missing", None, ["--in", "{tmp}/keep-missing.wav"], 1, "--in: cannot read {tmp}/keep-missing.wav: no such file"),
    ("input not a WAV", lambda t: write(f"{t}/keep-text.wav", b"not a WAV file\n" * 100), ["--in", "{tmp}/keep-text.wav"], 1,
     "--in: cannot read audio file {tmp}/keep-text.wav: not a WAV file"),
    ("input 16 KB declaring 4 GB", lambda t: write(f"{t}/keep-lie.wav", wav_bytes(frames=LIE, present=(16384 - 44) // 4)),
     ["--in", "{tmp}/keep-lie.wav"], 1,
     f"--in: cannot read audio file {{tmp}}/keep-lie.wav: truncated: {(16384 - 44) // 4} of {LIE} frames"),
    ("input header without data", lambda t: write(f"{t}/keep-empty.wav", wav_bytes(frames=1000, present=0)),
     ["--in", "{tmp}/keep-empty.wav"], 1, "--in: cannot read audio file {tmp}/keep-empty.wav: truncated: 0 of 1000 frames"),
    ("input half its data", lambda t: write(f"{t}/keep-half.wav", wav_bytes(frames=1000, present=500)),
     ["--in", "{tmp}/keep-half.wav"], 1, "--in: cannot read audio file {tmp}/keep-half.wav: truncated: 500 of 1000 frames"),
    ("input of no frames", lambda t: write(f"{t}/keep-none.wav", wav_bytes(frames=0)),
     ["--in", "{tmp}/keep-none.wav"], 1, "--in: cannot read audio file {tmp}/keep-none.wav: it holds no audio (0 frames)"),
    ("input rate 4000", lambda t: write(f"{t}/keep-slow.wav", wav_bytes(rate=4000)), ["--in", "{tmp}/keep-slow.wav"], 1,
     "--in: cannot read audio file {tmp}/keep-slow.wav: its sample rate, 4000 Hz, lies outside 8000..384000 (the range of --rate)"),
    ("input rate 768000", lambda t: write(f"{t}/keep-fast.wav", wav_bytes(rate=768000)), ["--in", "{tmp}/keep-fast.wav"], 1,
     "--in: cannot read audio file {tmp}/keep-fast.wav: its sample rate, 768000 Hz, lies outside 8000..384000 (the range of --rate)"),
    ("input 64-bit float", lambda t: write(f"{t}/keep-f64.wav", wav_bytes(tag=3, bits=64)), ["--in", "{tmp}/keep-f64.wav"], 1,
     "--in: cannot read audio file {tmp}/keep-f64.wav: 64-bit float WAV is not supported (PCM of 8, 16, 24 or 32 bits, or 32-bit float)"),
    ("input 64-bit float (extensible)", lambda t: write(f"{t}/keep-x64.wav", wav_bytes(tag=3, bits=64, extensible=True)),
     ["--in", "{tmp}/keep-x64.wav"], 1,
     "--in: cannot read audio file {tmp}/keep-x64.wav: 64-bit float WAV is not supported (PCM of 8, 16, 24 or 32 bits, or 32-bit float)"),
    ("input mu-law", lambda t: write(f"{t}/keep-ulaw.wav", wav_bytes(tag=7, bits=8)), ["--in", "{tmp}/keep-ulaw.wav"], 1,
     "--in: cannot read audio file {tmp}/keep-ulaw.wav: \u00b5-law WAV is not supported (PCM of 8, 16, 24 or 32 bits, or 32-bit float)"),
    ("input A-law", lambda t: write(f"{t}/keep-alaw.wav", wav_bytes(tag=6, bits=8)), ["--in", "{tmp}/keep-alaw.wav"], 1,
     "--in: cannot read audio file {tmp}/keep-alaw.wav: A-law WAV is not supported (PCM of 8, 16, 24 or 32 bits, or 32-bit float)"),
    ("input AIFF", lambda t: write(f"{t}/keep-aiff.wav", b"FORM" + struct.pack(">I", 4) + b"AIFF"), ["--in", "{tmp}/keep-aiff.wav"], 1,
     "--in: cannot read audio file {tmp}/keep-aiff.wav: AIFF is not supported (only WAV)"),
    # --out: a regular file or a new name, nothing else
    ("output FIFO", lambda t: make_fifo(f"{t}/keep-fifo"), ["--out", "{tmp}/keep-fifo", "--seconds", "3600"], 1,
     "--out: cannot create {tmp}/keep-fifo: it is a FIFO (only a regular file or a new name is written)"),
    ("output copy of /dev/null", lambda t: make_device(f"{t}/keep-null", 1, 3), ["--out", "{tmp}/keep-null", "--seconds", "3600"], 1,
     "--out: cannot create {tmp}/keep-null: it is a device (only a regular file or a new name is written)"),
    ("output copy of /dev/full", lambda t: make_device(f"{t}/keep-full", 1, 7), ["--out", "{tmp}/keep-full", "--seconds", "3600"], 1,
     "--out: cannot create {tmp}/keep-full: it is a device (only a regular file or a new name is written)"),
    ("output link to a file", lambda t: (write(f"{t}/keep-target.wav", b"an older render"), os.symlink("keep-target.wav", f"{t}/keep-link.wav")),
     ["--out", "{tmp}/keep-link.wav", "--seconds", "3600"], 1,
     "--out: cannot create {tmp}/keep-link.wav: it is a symbolic link (only a regular file or a new name is written)"),
    ("output dangling link", lambda t: os.symlink("nowhere.wav", f"{t}/keep-dangling.wav"), ["--out", "{tmp}/keep-dangling.wav", "--seconds", "3600"], 1,
     "--out: cannot create {tmp}/keep-dangling.wav: it is a symbolic link (only a regular file or a new name is written)"),
    ("output folder", lambda t: os.mkdir(f"{t}/keep-folder"), ["--out", "{tmp}/keep-folder", "--seconds", "3600"], 1,
     "--out: cannot create {tmp}/keep-folder: it is a folder"),
    ("output in a missing folder", None, ["--out", "{tmp}/missing/out.wav", "--seconds", "3600"], 1,
     "--out: cannot create {tmp}/missing/out.wav: no folder {tmp}/missing"),
    ("screenshot FIFO", lambda t: make_fifo(f"{t}/keep-fifo.png"), ["editor", "{bundle}", "--screenshot", "{tmp}/keep-fifo.png"], 1,
     "--screenshot: cannot create {tmp}/keep-fifo.png: it is a FIFO (only a regular file or a new name is written)"),
    ("bundle whose module is a FIFO", fake_bundle_with_fifo_module, ["render", "{tmp}/keep-fake.vst3", "--out", "{tmp}/out.wav"], 1,
     "no VST3 plug-in found in {tmp}/keep-fake.vst3 (Contents/x86_64-linux/keep-fake.so is not a regular file)"),
    # --automate, --morph, --param: times and values
    ("automate at 1e300 s", None, ["--automate", "morph=10@1e300"], 1,
     "--automate morph=10@1e300: the time 1e300 s for morph lies beyond the render's end (0.2 s)"),
    ("automate after the end", None, ["--automate", "morph=10@0,20@0.3"], 1,
     "--automate morph=10@0,20@0.3: the time 0.3 s for morph lies beyond the render's end (0.2 s)"),
    ("automate at 1e400 s", None, ["--automate", "morph=10@1e400"], 1,
     "--automate morph=10@1e400: '1e400' is not a time for morph (a finite number of seconds from 0)"),
    ("automate at nan s", None, ["--automate", "morph=10@nan"], 1,
     "--automate morph=10@nan: 'nan' is not a time for morph (a finite number of seconds from 0)"),
    ("automate at a negative time", None, ["--automate", "morph=10@-1"], 1,
     "--automate morph=10@-1: '-1' is not a time for morph (a finite number of seconds from 0)"),
    ("automate stray dots", None, ["--automate", "morph=1....5"], 1,
     "--automate morph=1....5: '1....5' for morph: a sweep is A..B, with one '..'"),
    ("automate three dots", None, ["--automate", "morph=1...5"], 1,
     "--automate morph=1...5: '1...5' for morph: a sweep is A..B, with one '..'"),
    ("automate 1e400..1e-400", None, ["--automate", "morph=1e400..1e-400"], 1,
     "--automate morph=1e400..1e-400: '1e400' is not a value of Morph (a finite number such as 64 or -12.5, or norm:0..1)"),
    ("automate inf", None, ["--automate", "morph=10@0,inf@0.1"], 1,
     "--automate morph=10@0,inf@0.1: 'inf' is not a value of Morph (a finite number such as 64 or -12.5, or norm:0..1)"),
    ("morph to 1e400", None, ["--morph", "0..1e400"], 1,
     "--morph 0..1e400: '1e400' is not a value of Morph (a finite number such as 64 or -12.5, or norm:0..1)"),
    ("automate unknown parameter", None, ["--automate", "nosuch=1"], 1, "--automate nosuch=1: unknown parameter: nosuch"),
    ("automate a value not listed", None, ["--automate", "Oversampling=3x@0"], 1,
     "--automate Oversampling=3x@0: '3x' is not a value of Oversampling (Off, 2x, 4x, 8x, 16x)"),
    ("automate out of order", None, ["--automate", "morph=10@0.1,20@0.05"], 1,
     "--automate morph=10@0.1,20@0.05: the steps of morph must come in order of time"),
    ("automate norm beyond 1", None, ["--automate", "morph=norm:2"], 1,
     "--automate morph=norm:2: 'norm:2' for Morph: a normalised value lies in 0..1"),
    ("automate twice", None, ["--morph", "0..127", "--automate", "Morph=5"], 1, "--automate Morph=5: Morph is automated twice"),
    ("automate without a value", None, ["--automate"], 1, "--automate needs NAME=A..B or NAME=V1@T1,V2@T2,..."),
    ("param nan", None, ["--param", "morph=nan"], 1,
     "--param morph=nan: 'nan' is not a value of Morph (a finite number such as 64 or -12.5, or norm:0..1)"),
    ("param stray dots", None, ["--param", "morph=1....5"], 1,
     "--param morph=1....5: '1....5' is not a value of Morph (a finite number such as 64 or -12.5, or norm:0..1)"),
    ("param 1e400", None, ["--param", "morph=1e400"], 1,
     "--param morph=1e400: '1e400' is not a value of Morph (a finite number such as 64 or -12.5, or norm:0..1)"),
    ("param unknown", None, ["--param", "nosuch=1"], 1, "--param nosuch=1: unknown parameter: nosuch"),
    # the rest of the render's options
    ("unknown preset", None, ["--preset", "No Such"], 1,
     "--preset: no preset named 'No Such' (names are exact; the editor's preset browser lists them: varo-host editor BUNDLE)"),
    ("empty preset name", None, ["--preset", ""], 1, "--preset needs a name"),
    ("argument not UTF-8", None, ["--preset", "No\udcc0\udc80Such"], 1, "argument 8 is not valid UTF-8"),
    ("editor with an unknown preset", None, ["editor", "{bundle}", "--preset", "No Such", "--seconds", "1"], 1,
     "--preset: no preset named 'No Such' (names are exact; the editor's preset browser lists them: varo-host editor BUNDLE)"),
    ("seconds below one frame", None, ["--seconds", "0.00001"], 1,
     "--seconds 0.00001 is less than one frame at 48000 Hz: nothing would be rendered"),
    ("seconds with stray dots", None, ["--seconds", "1....5"], 1, "--seconds 1....5: not a number"),
    ("bpm nan", None, ["--bpm", "nan"], 1, "--bpm nan: not a number"),
    ("rate beyond the range", None, ["--rate", "768000"], 1, "--rate must lie in 8000..384000"),
    ("unknown signal", None, ["--signal", "square"], 1, "--signal: unknown signal 'square' (sweep, noise, impulse or sine:HZ)"),
]


class RefusalTest(unittest.TestCase):
    def test_each_refusal_exits_with_one_line_and_leaves_the_folder_as_it_was(self):
        for name, make, extra, code, message in REFUSALS:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                try:
                    if make is not None:
                        make(tmp)
                except Skip as e:
                    self.skipTest(f"{name}: {e}")
                fill = lambda text: text.format(tmp=tmp, bundle=ARGS.bundle)
                if extra and extra[0] in ("editor", "render"):
                    cmd = [fill(a) for a in extra]
                else:
                    cmd = ["render", ARGS.bundle, "--out", os.path.join(tmp, "out.wav"), "--seconds", "0.2", *[fill(a) for a in extra]]
                before = folder_state(tmp)
                proc = subprocess.run([ARGS.host, *cmd], capture_output=True, text=True, errors="replace", timeout=60)
                self.assertEqual((proc.returncode, proc.stderr), (code, "varo-host: " + fill(message) + "\n"))
                self.assertEqual(proc.stdout, "")
                self.assertEqual(folder_state(tmp), before)


def levels(stdout):
    """The per-second peaks (dBFS) of channel 0 that render prints."""
    return [float(m) for m in re.findall(r"^\s+\d+ s\s+ch0 peak\s+(-?[\d.]+) dBFS", stdout, re.M)]


def leftovers(folder):
    """Files in the folder other than the ones a test put there itself (a half-written output)."""
    return sorted(f for f in os.listdir(folder) if not f.startswith("keep-"))


class AutomateTest(unittest.TestCase):
    def test_morph_option_is_the_same_as_automating_morph(self):
        with tempfile.TemporaryDirectory() as tmp:
            def render(name, *extra):
                out = os.path.join(tmp, name)
                run("render", ARGS.bundle, "--out", out, "--signal", "noise", "--seconds", "1", "--block", "300",
                    "--preset", "Comb Filter", *extra)
                with open(out, "rb") as f:
                    return f.read()
            option = render("option.wav", "--morph", "0..127")
            self.assertEqual(option, render("identifier.wav", "--automate", "morph=0..127"))
            self.assertEqual(option, render("name.wav", "--automate", "Morph=0..127"))
            self.assertNotEqual(option, render("still.wav"))

    def test_a_step_at_the_very_end_is_taken(self):
        with tempfile.TemporaryDirectory() as tmp:
            run("render", ARGS.bundle, "--out", os.path.join(tmp, "out.wav"), "--seconds", "0.2",
                "--automate", "morph=10@0,20@0.2")
            self.assertEqual(os.listdir(tmp), ["out.wav"])

    def test_steps_take_effect_at_their_time_and_not_before(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "out.wav")
            # Output Gain at its default until 0.8 s, then -24 dB; a second lane on another parameter.
            proc = run("render", ARGS.bundle, "--out", out, "--signal", "sine:1000", "--seconds", "3",
                       "--automate", "Output Gain=-24@0.8", "--automate", "mix=100..100")
            peaks = levels(proc.stdout)
            self.assertEqual(len(peaks), 3, proc.stdout)
            self.assertAlmostEqual(peaks[1] - peaks[0], -24.0, delta=1.5)
            self.assertEqual(peaks[2], peaks[1])

class WavInputTest(unittest.TestCase):
    def test_every_format_it_reads_gives_the_same_render(self):
        """One stereo signal stored in each format the tool reads (and in the forms a WAV may take:
        extensible, RF64, a padded chunk before the data) renders as the 32-bit float file does."""
        rate, n = 44100, 4410
        left = [0.5 * math.sin(2 * math.pi * 997 * i / rate) for i in range(n)]
        right = [0.25 * math.sin(2 * math.pi * 3001 * i / rate) for i in range(n)]
        frames = list(zip(left, right))

        def encoded(kind):
            if kind == 8:
                return bytes(128 + round(x * 127) for f in frames for x in f)
            if kind == 16:
                return struct.pack(f"<{2 * n}h", *(round(x * 32767) for f in frames for x in f))
            if kind == 24:
                return b"".join(round(x * 8388607).to_bytes(3, "little", signed=True) for f in frames for x in f)
            if kind == 32:
                return struct.pack(f"<{2 * n}i", *(round(x * 2147483647) for f in frames for x in f))
            return struct.pack(f"<{2 * n}f", *(x for f in frames for x in f))

        odd_chunk = b"LIST" + struct.pack("<I", 5) + b"INFOx" + b"\0"
        files = {
            "float": wav_bytes(tag=3, bits=32, rate=rate, samples=encoded("f")),
            "float extensible": wav_bytes(tag=3, bits=32, rate=rate, samples=encoded("f"), extensible=True),
            "float RF64": wav_bytes(tag=3, bits=32, rate=rate, samples=encoded("f"), rf64=True),
            "float after a padded chunk": wav_bytes(tag=3, bits=32, rate=rate, samples=encoded("f"), before_data=odd_chunk),
            "pcm 8": wav_bytes(bits=8, rate=rate, samples=encoded(8)),
            "pcm 16": wav_bytes(bits=16, rate=rate, samples=encoded(16)),
            "pcm 24": wav_bytes(bits=24, rate=rate, samples=encoded(24)),
            "pcm 32 extensible": wav_bytes(bits=32, rate=rate, samples=encoded(32), extensible=True),
        }
        tolerance = {"pcm 8": 0.05, "pcm 16": 2e-4, "pcm 24": 2e-5, "pcm 32 extensible": 2e-5}
        with tempfile.TemporaryDirectory() as tmp:
            rendered = {}
            for name, data in files.items():
                source, out = os.path.join(tmp, "in.wav"), os.path.join(tmp, "out.wav")
                write(source, data)
                run("render", ARGS.bundle, "--in", source, "--out", out)
                fmt, samples = read_wav(out)
                self.assertEqual(fmt[2], rate, name)
                rendered[name] = struct.unpack(f"<{len(samples) // 4}f", samples)
                self.assertEqual(len(rendered[name]), 2 * n, name)
            reference = rendered["float"]
            self.assertGreater(max(abs(x) for x in reference), 0.1)
            for name, samples in rendered.items():
                with self.subTest(name):
                    if name.startswith("float"):
                        self.assertEqual(samples, reference)
                    else:
                        worst = max(abs(a - b) for a, b in zip(samples, reference))
                        self.assertLess(worst, tolerance[name])


class StreamingTest(unittest.TestCase):
    def test_a_full_disk_leaves_no_half_file_and_an_older_file_untouched(self):
        with tempfile.TemporaryDirectory() as tmp:
            folder, limit = os.path.join(tmp, "small"), None
            os.mkdir(folder)
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", folder],
                                     capture_output=True).returncode == 0
            try:
                if not mounted:
                    limit = 1 << 20  # no tmpfs here: the kernel refuses to let the file grow past 1 MB instead

                def limit_file_size():
                    if limit is not None:
                        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

                out = os.path.join(folder, "out.wav")
                with open(out, "wb") as f:
                    f.write(b"an older render")
                proc = subprocess.run([ARGS.host, "render", ARGS.bundle, "--out", out, "--signal", "noise",
                                       "--seconds", "10", "--param", "oversamplingFactor=Off"],
                                      capture_output=True, text=True, timeout=240, preexec_fn=limit_file_size)
                self.assertNotEqual(proc.returncode, 0, proc.stdout)
                self.assertIn("writing " + out + " failed", proc.stderr)
                self.assertRegex(proc.stderr, "No space left on device|File too large")
                self.assertEqual(sorted(os.listdir(folder)), ["out.wav"])
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), b"an older render")
            finally:
                if mounted:
                    subprocess.run(["umount", folder])

    def test_a_stopped_render_leaves_no_file(self):
        """Each stop signal, and a second SIGINT sent at once after the first: the unfinished file is
        gone and the exit code is that of the first signal."""
        cases = [(signal.SIGINT, 1), (signal.SIGTERM, 1), (signal.SIGHUP, 1), (signal.SIGQUIT, 1), (signal.SIGINT, 2)]
        for sig, times in cases:
            with self.subTest(signal=sig.name, times=times), tempfile.TemporaryDirectory() as tmp:
                out = os.path.join(tmp, "out.wav")
                proc = subprocess.Popen([ARGS.host, "render", ARGS.bundle, "--out", out, "--signal", "noise",
                                         "--seconds", "3600", "--param", "oversamplingFactor=16x"],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                try:
                    # Wait until the render is under way: the unfinished file has grown.
                    deadline = time.monotonic() + 60
                    while time.monotonic() < deadline:
                        partial = glob.glob(os.path.join(tmp, ".out.wav.partial-*"))
                        if partial and os.path.getsize(partial[0]) > 100000:
                            break
                        time.sleep(0.05)
                    else:
                        self.fail("the render did not start writing")
                    for _ in range(times):
                        proc.send_signal(sig)
                    _, stderr = proc.communicate(timeout=60)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                self.assertEqual(proc.returncode, 128 + sig)
                self.assertIn(f"varo-host: stopped by {sig.name}; nothing written to {out}", stderr)
                self.assertEqual(os.listdir(tmp), [])

    def test_memory_does_not_grow_with_the_length(self):
        """Peak memory (VmHWM) of a 30-minute render against a 10-second one."""
        def peak_kb(seconds, folder):
            out = os.path.join(folder, "out.wav")
            proc = subprocess.Popen([ARGS.host, "render", ARGS.bundle, "--out", out, "--signal", "noise",
                                     "--seconds", str(seconds), "--channels", "1", "--bits", "16",
                                     "--param", "oversamplingFactor=Off"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            sampled = 0
            while True:
                # VmHWM while it runs; the kernel's own peak (ru_maxrss, the same figure) once it ends.
                pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
                if pid != 0:
                    break
                try:
                    with open(f"/proc/{proc.pid}/status") as f:
                        sampled = max(sampled, int(re.search(r"VmHWM:\s+(\d+) kB", f.read()).group(1)))
                except (OSError, AttributeError):
                    pass
                time.sleep(0.1)
            proc.returncode = os.waitstatus_to_exitcode(status)
            stderr = proc.stderr.read()
            proc.stderr.close()
            self.assertEqual(proc.returncode, 0, stderr)
            self.assertGreaterEqual(os.path.getsize(out), 44 + 2 * seconds * 48000)
            os.remove(out)
            return max(sampled, usage.ru_maxrss)

        with tempfile.TemporaryDirectory() as tmp:
            short = peak_kb(10, tmp)
            long = peak_kb(1800, tmp)
        print(f"\npeak memory: 10 s render {short / 1024:.1f} MB, 30 min render {long / 1024:.1f} MB", file=sys.stderr)
        self.assertLess(long - short, 8 * 1024, f"10 s: {short} kB, 30 min: {long} kB")

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--bundle", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
