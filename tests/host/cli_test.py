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


def fake_bundle(tmp, moduleinfo=None, old_moduleinfo=None, module=b"\x7fELF not really"):
    """A bundle "keep-fake.vst3" in tmp: its module's bytes (a regular file) and a module description
    made by each maker given (called with the path)."""
    root = os.path.join(tmp, "keep-fake.vst3", "Contents")
    os.makedirs(os.path.join(root, "x86_64-linux"))
    os.makedirs(os.path.join(root, "Resources"))
    write(os.path.join(root, "x86_64-linux", "keep-fake.so"), module)
    if moduleinfo is not None:
        moduleinfo(os.path.join(root, "Resources", "moduleinfo.json"))
    if old_moduleinfo is not None:
        old_moduleinfo(os.path.join(root, "moduleinfo.json"))


def real_module():
    return os.path.join(ARGS.bundle, "Contents", "x86_64-linux", os.path.basename(ARGS.bundle)[:-5] + ".so")


def module_head(size):
    with open(real_module(), "rb") as f:
        return f.read(size)


def section_headers_end():
    """Where the built module's section headers end (its ELF header says so)."""
    with open(real_module(), "rb") as f:
        header = f.read(64)
    offset, = struct.unpack("<Q", header[40:48])
    size, count = struct.unpack("<HH", header[58:62])
    return offset + size * count


def rf64_bytes(declared, present):
    """A 16-bit mono RF64 file whose ds64 chunk declares `declared` bytes of audio and that holds `present`."""
    fmt = struct.pack("<HHIIHH", 1, 1, 48000, 96000, 2, 16)
    ds64 = b"ds64" + struct.pack("<IQQQI", 28, 0, declared, 0, 0)
    body = b"WAVE" + ds64 + b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", 0xFFFFFFFF) + bytes(present)
    return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + body


def modulation(kind="lfos", count=1, **fields):
    """A modulation state of `count` modulators of one kind, each on morph, with the fields given."""
    modulator = {"enabled": True, "targets": [{"targetId": "morph", "depth": 0.5}], **fields}
    return json.dumps({kind: [dict(modulator, id=i + 1) for i in range(count)]}).encode()


class Whole(list):
    """A refusal's whole command line (not added to "render BUNDLE --out OUT --seconds 0.2")."""


LIE = 0xFFFFFFFF // 4  # frames a 16-bit stereo data chunk declares at its largest (4 GB)

# Every refusal of the tool: (case, fixture maker, arguments after "render BUNDLE --out OUT
# --seconds 0.2" (without the --out or --seconds of that when the arguments give their own or an
# --in), or a whole command line (Whole, or a list starting with "editor"/"render"), exit code, the
# one line it prints). It runs in {tmp}, the case's folder; {bundle} is the bundle. Exit code 2 is a
# usage error. None of them may create, replace or leave any file in the folder.
REFUSALS = [
    # --modulation: read as the plug-in reads outside JSON
    ("modulation nested 100k deep", lambda t: write(f"{t}/keep-deep.json", b"[" * 100000),
     ["--modulation", "{tmp}/keep-deep.json"], 1,
     "--modulation: cannot read {tmp}/keep-deep.json: too deeply nested (100000 levels; at most 64)"),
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
    ("automate without a value", None, ["--automate"], 2, "render: --automate needs a value; see varo-host --help"),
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
    ("rate beyond the range", None, ["--rate", "768000"], 1, "--rate must be a whole number of Hz in 8000..384000"),
    ("rate of a fraction of a hertz", None, ["--rate", "48000.5"], 1, "--rate must be a whole number of Hz in 8000..384000"),
    ("unknown signal", None, ["--signal", "square"], 1, "--signal: unknown signal 'square' (sweep, noise, impulse or sine:HZ)"),
    # the command line: an unknown option or a stray word is a usage error, named, with the nearest option
    ("typo --secnds", None, ["--secnds", "2"], 2, "unknown option '--secnds' for render (did you mean --seconds?); see varo-host --help"),
    ("typo --presett", None, ["--presett", "Comb Filter"], 2,
     "unknown option '--presett' for render (did you mean --preset?); see varo-host --help"),
    ("typo with a value --sidechain-signl=noise", None, ["--sidechain-signl=noise"], 2,
     "unknown option '--sidechain-signl' for render (did you mean --sidechain-signal?); see varo-host --help"),
    ("typo in the editor", None, Whole(["editor", "{bundle}", "--screenshoot", "{tmp}/shot.png"]), 2,
     "unknown option '--screenshoot' for editor (did you mean --screenshot?); see varo-host --help"),
    ("extra words", None, ["extra", "words"], 2, "unexpected argument 'extra' for render (did you mean --out?); see varo-host --help"),
    ("a flag without its dashes", None, ["playing"], 2,
     "unexpected argument 'playing' for render (did you mean --playing?); see varo-host --help"),
    ("a value with spaces unquoted", None, ["--preset", "Comb", "Filter"], 2,
     "unexpected argument 'Filter' for render (did you mean --preset 'Comb Filter', in quotes?); see varo-host --help"),
    ("a word after --", None, ["--", "--seconds"], 2,
     "unexpected argument '--seconds' for render (did you mean --seconds?); see varo-host --help"),
    ("an option of another command", None, Whole(["info", "{bundle}", "--out", "{tmp}/out.wav"]), 2,
     "--out is an option of render, not of info; see varo-host --help"),
    ("unknown command", None, Whole(["rendr", "{bundle}"]), 2, "unknown command 'rendr' (did you mean render?); see varo-host --help"),
    ("no command", None, Whole([]), 2, "no command given (info, render or editor); see varo-host --help"),
    ("no --out", None, Whole(["render", "{bundle}"]), 2, "render: --out is required; see varo-host --help"),
    ("no bundle", None, Whole(["render", "--out", "{tmp}/out.wav"]), 2, "render: BUNDLE is required; see varo-host --help"),
    ("a value missing", None, ["--bpm"], 2, "render: --bpm needs a value; see varo-host --help"),
    ("an option given twice", None, Whole(["render", "{bundle}", "--out", "{tmp}/out.wav", "--seconds", "1", "--seconds", "2"]), 2,
     "render: --seconds is given more than once; see varo-host --help"),
    ("--in and --signal", None, ["--in", "{tmp}/keep-missing.wav", "--signal", "noise"], 2,
     "render: --in and --signal exclude each other; see varo-host --help"),
    ("--in and --seconds", None, ["--in", "{tmp}/keep-missing.wav", "--seconds", "2"], 2,
     "render: --in and --seconds exclude each other; see varo-host --help"),
    ("--in and --rate", None, ["--in", "{tmp}/keep-missing.wav", "--rate", "44100"], 2,
     "render: --in and --rate exclude each other; see varo-host --help"),
    ("empty --out", None, ["--out", ""], 1, "--out needs a file name"),
    ("preset name of 1025 bytes", None, ["--preset", "p" * 1025], 1, "--preset: a name of 1025 bytes; the plug-in reads names of at most 1024"),
    # numbers: read whole, in the unit the value has, within the parameter's range
    ("sine:440abc", None, ["--signal", "sine:440abc"], 1, "--signal: sine:440abc: 'abc' is not a unit of frequency (Hz, kHz or MHz)"),
    ("sine:.5", None, ["--signal", "sine:.5"], 1, "--signal: sine:.5: '.5' is not a number (a frequency such as 440 or 1.5 kHz)"),
    ("sine: 440", None, ["--signal", "sine: 440"], 1,
     "--signal: sine: 440: ' 440' is not a number (a frequency such as 440 or 1.5 kHz)"),
    ("sine:1..5", None, ["--signal", "sine:1..5"], 1, "--signal: sine:1..5: '1..5' is not a number (a frequency such as 440 or 1.5 kHz)"),
    ("sidechain sine:100xyz", None, ["--sidechain-signal", "sine:100xyz"], 1,
     "--sidechain-signal: sine:100xyz: 'xyz' is not a unit of frequency (Hz, kHz or MHz)"),
    ("param 200 kHz", None, ["--param", "Highpass Freq=200 kHz"], 1,
     "--param Highpass Freq=200 kHz: '200 kHz' for Highpass Freq lies outside its range, 20 Hz to 20000 Hz"),
    ("param 6 bananas", None, ["--param", "Input Gain=6 bananas"], 1,
     "--param Input Gain=6 bananas: '6 bananas' for Input Gain: 'bananas' is not its unit (dB)"),
    ("param a unit Morph has not", None, ["--param", "morph=64 Hz"], 1, "--param morph=64 Hz: '64 Hz' for Morph: it takes a plain number, without a unit"),
    ("param morph=1e30", None, ["--param", "morph=1e30"], 1, "--param morph=1e30: '1e30' for Morph lies outside its range, 0 to 127"),
    ("param morph=-5", None, ["--param", "morph=-5"], 1, "--param morph=-5: '-5' for Morph lies outside its range, 0 to 127"),
    ("param between Morph's steps", None, ["--param", "morph=64.5"], 1,
     "--param morph=64.5: '64.5' is not one of the steps of Morph (the plug-in would take 65)"),
    ("param set twice", None, ["--param", "morph=10", "--param", "Morph=20"], 1, "--param Morph=20: Morph is set twice"),
    ("morph to 1e30", None, ["--morph", "0..1e30"], 1, "--morph 0..1e30: '1e30' for Morph lies outside its range, 0 to 127"),
    ("automate beyond 100 %", None, ["--automate", "Mix=50..150 %"], 1,
     "--automate Mix=50..150 %: '150 %' for Mix lies outside its range, 0.0 % to 100.0 %"),
    ("automate at 1 min", None, ["--automate", "morph=10@1 min"], 1,
     "--automate morph=10@1 min: '1 min' is not a time for morph (a finite number of seconds from 0)"),
    ("seconds .5", None, ["--seconds", ".5"], 1, "--seconds .5: not a number"),
    ("seconds in minutes", None, ["--seconds", "2 min"], 1, "--seconds 2 min: 'min' is not its unit (s or ms)"),
    ("rate 48k", None, ["--rate", "48k"], 1, "--rate 48k: 'k' is not its unit (Hz, kHz or MHz)"),
    ("block of 512.5", None, ["--block", "512.5"], 1, "--block must lie in 1..65536"),
    # --modulation: one JSON object within each bound, taken by the plug-in
    ("modulation of 65 LFOs", lambda t: write(f"{t}/keep-65.json", modulation("lfos", 65)), ["--modulation", "{tmp}/keep-65.json"], 1,
     "--modulation: the plug-in did not take {tmp}/keep-65.json: 65 LFOs, the plug-in takes at most 64"),
    ("modulation of 65 step sequencers", lambda t: write(f"{t}/keep-65.json", modulation("stepSequencers", 65)),
     ["--modulation", "{tmp}/keep-65.json"], 1,
     "--modulation: the plug-in did not take {tmp}/keep-65.json: 65 step sequencers, the plug-in takes at most 64"),
    ("modulation of 258 sequencer steps", lambda t: write(f"{t}/keep-258.json", modulation("stepSequencers", 1, stepValues=[0.5] * 258)),
     ["--modulation", "{tmp}/keep-258.json"], 1,
     "--modulation: the plug-in did not take {tmp}/keep-258.json: step sequencer 1 has 258 steps, the plug-in takes at most 256"),
    ("modulation of 65 envelope points",
     lambda t: write(f"{t}/keep-65.json", modulation("msegs", 2, points=[{"time": i / 64, "value": 0.5} for i in range(65)])),
     ["--modulation", "{tmp}/keep-65.json"], 1,
     "--modulation: the plug-in did not take {tmp}/keep-65.json: multi-segment envelope 1 has 65 points, the plug-in takes at most 64"),
    ("modulation of 65 targets",
     lambda t: write(f"{t}/keep-65.json", modulation("envelopeFollowers", 1, targets=[{"targetId": "morph", "depth": 0.1}] * 65)),
     ["--modulation", "{tmp}/keep-65.json"], 1,
     "--modulation: the plug-in did not take {tmp}/keep-65.json: envelope follower 1 has 65 targets, the plug-in takes at most 64"),
    ("modulation with a 300-byte target id",
     lambda t: write(f"{t}/keep-id.json", modulation("lfos", 1, targets=[{"targetId": "m" * 300, "depth": 0.1}])),
     ["--modulation", "{tmp}/keep-id.json"], 1,
     "--modulation: the plug-in did not take {tmp}/keep-id.json: a target id of LFO 1 is 300 bytes long, the plug-in takes at most 256"),
    ("modulation []", lambda t: write(f"{t}/keep-list.json", b"[]"), ["--modulation", "{tmp}/keep-list.json"], 1,
     "--modulation: cannot read {tmp}/keep-list.json: a JSON array, not an object"),
    ("modulation with trailing garbage", lambda t: write(f"{t}/keep-tail.json", b"{} trailing garbage"),
     ["--modulation", "{tmp}/keep-tail.json"], 1, "--modulation: cannot read {tmp}/keep-tail.json: text after the JSON object (from byte 3)"),
    ("modulation of two objects", lambda t: write(f"{t}/keep-two.json", b'{"lfos": []}\n{"lfos": []}\n'),
     ["--modulation", "{tmp}/keep-two.json"], 1,
     "--modulation: cannot read {tmp}/keep-two.json: more than one JSON value (a second starts at byte 13)"),
    ("modulation of two objects after a BOM", lambda t: write(f"{t}/keep-two.json", b"\xef\xbb\xbf{}{}"),
     ["--modulation", "{tmp}/keep-two.json"], 1,
     "--modulation: cannot read {tmp}/keep-two.json: more than one JSON value (a second starts at byte 5)"),
    ("modulation empty", lambda t: write(f"{t}/keep-empty.json", b" \n"), ["--modulation", "{tmp}/keep-empty.json"], 1,
     "--modulation: cannot read {tmp}/keep-empty.json: empty: no JSON object"),
    ("modulation that does not close", lambda t: write(f"{t}/keep-open.json", b'{"lfos": ['), ["--modulation", "{tmp}/keep-open.json"], 1,
     "--modulation: cannot read {tmp}/keep-open.json: not valid JSON"),
    ("modulation object of 1025 members",
     lambda t: write(f"{t}/keep-wide.json", ("{" + ",".join(f'"k{i}": {i}' for i in range(1025)) + "}").encode()),
     ["--modulation", "{tmp}/keep-wide.json"], 1,
     "--modulation: cannot read {tmp}/keep-wide.json: an object with too many members (about 1025; at most 1024)"),
    ("modulation of 4097 distinct names",
     lambda t: write(f"{t}/keep-names.json", ('{"unknown": [' + ",".join(f'{{"n{i}": 1}}' for i in range(4097)) + "]}").encode()),
     ["--modulation", "{tmp}/keep-names.json"], 1,
     "--modulation: cannot read {tmp}/keep-names.json: too many distinct property names (more than 4096)"),
    ("modulation of 300000 values", lambda t: write(f"{t}/keep-values.json", b'{"unknown": [' + b"0," * 300000 + b"0]}"),
     ["--modulation", "{tmp}/keep-values.json"], 1,
     "--modulation: cannot read {tmp}/keep-values.json: too many values (about 300002; at most 262144)"),
    # --in: sizes beyond what the file holds, whatever their width
    ("input RF64 declaring 2^63 bytes", lambda t: write(f"{t}/keep-rf64.wav", rf64_bytes(1 << 63, 1000)), ["--in", "{tmp}/keep-rf64.wav"], 1,
     "--in: cannot read audio file {tmp}/keep-rf64.wav: truncated: 500 of 4611686018427387904 frames"),
    ("input RF64 declaring 2^64 - 1 bytes", lambda t: write(f"{t}/keep-rf64.wav", rf64_bytes((1 << 64) - 1, 1000)),
     ["--in", "{tmp}/keep-rf64.wav"], 1, "--in: cannot read audio file {tmp}/keep-rf64.wav: truncated: 500 of 9223372036854775807 frames"),
    ("input RF64 declaring a frame more than it holds", lambda t: write(f"{t}/keep-rf64.wav", rf64_bytes(1002, 1000)),
     ["--in", "{tmp}/keep-rf64.wav"], 1, "--in: cannot read audio file {tmp}/keep-rf64.wav: truncated: 500 of 501 frames"),
    ("input of 4100 chunks before its data",
     lambda t: write(f"{t}/keep-chunks.wav", wav_bytes(frames=10, before_data=b"junk\0\0\0\0" * 4100)), ["--in", "{tmp}/keep-chunks.wav"], 1,
     "--in: cannot read audio file {tmp}/keep-chunks.wav: more than 4096 chunks before its data chunk (the tool reads at most 4096)"),
    # writes: names taken literally, checked before anything runs
    ("screenshot in a missing folder", None, Whole(["editor", "{bundle}", "--screenshot", "{tmp}/missing/shot.png"]), 1,
     "--screenshot: cannot create {tmp}/missing/shot.png: no folder {tmp}/missing"),
    ("screenshot named by a folder", None, Whole(["editor", "{bundle}", "--screenshot", "{tmp}/"]), 1,
     "--screenshot: cannot create {tmp}/: it names a folder, not a file"),
    ("output name of 256 bytes", None, ["--out", "{tmp}/" + "n" * 256], 1, "--out: cannot create {tmp}/" + "n" * 256 + ": File name too long"),
    ("output under ~", None, ["--out", "~/out.wav"], 1, "--out: cannot create {tmp}/~/out.wav: no folder {tmp}/~"),
    ("output under ~nobody", None, ["--out", "~nobody/out.wav"], 1, "--out: cannot create {tmp}/~nobody/out.wav: no folder {tmp}/~nobody"),
    ("bundle under ~", None, Whole(["info", "~/keep.vst3"]), 1, "no VST3 bundle (a folder) at {tmp}/~/keep.vst3"),
    ("bundle named ~", lambda t: fake_bundle(t, module=module_head(1 << 20)) or os.rename(f"{t}/keep-fake.vst3", f"{t}/~keep.vst3"),
     Whole(["info", "~keep.vst3"]), 1,
     "cannot load {tmp}/~keep.vst3: a bundle whose name starts with '~' is not loaded (JUCE would look for its module in a home folder)"),
    # messages: one line whatever is echoed
    ("preset with a newline", None, ["--preset", "Comb\nFilter"], 1,
     "--preset: no preset named 'Comb\\nFilter' (names are exact; the editor's preset browser lists them: varo-host editor BUNDLE)"),
    ("input named with an escape", None, ["--in", "{tmp}/a\x1b[2Jb.wav"], 1, "--in: cannot read {tmp}/a\\x1b[2Jb.wav: no such file"),
    ("output in a folder with a newline", None, ["--out", "{tmp}/new\nline/out.wav"], 1,
     "--out: cannot create {tmp}/new\\nline/out.wav: no folder {tmp}/new\\nline"),
    # the bundle: what the framework reads before the module runs, and the module's own headers
    ("moduleinfo a FIFO", lambda t: fake_bundle(t, moduleinfo=make_fifo), Whole(["info", "{tmp}/keep-fake.vst3"]), 1,
     "cannot load {tmp}/keep-fake.vst3: Contents/Resources/moduleinfo.json: it is a FIFO, not a regular file"),
    ("moduleinfo a link to /dev/zero", lambda t: fake_bundle(t, moduleinfo=lambda p: os.symlink("/dev/zero", p)),
     Whole(["info", "{tmp}/keep-fake.vst3"]), 1,
     "cannot load {tmp}/keep-fake.vst3: Contents/Resources/moduleinfo.json: it is a device, not a regular file"),
    ("moduleinfo 1 MB of [", lambda t: fake_bundle(t, moduleinfo=lambda p: write(p, b"[" * 1000000)),
     Whole(["render", "{tmp}/keep-fake.vst3", "--out", "{tmp}/out.wav"]), 1,
     "cannot load {tmp}/keep-fake.vst3: Contents/Resources/moduleinfo.json: too deeply nested (1000000 levels; at most 64)"),
    ("moduleinfo over 1 MiB", lambda t: fake_bundle(t, moduleinfo=lambda p: write(p, b"{" + b" " * (1 << 20) + b"}")),
     Whole(["info", "{tmp}/keep-fake.vst3"]), 1,
     "cannot load {tmp}/keep-fake.vst3: Contents/Resources/moduleinfo.json: it is larger than 1 MiB"),
    ("moduleinfo in the old place a FIFO", lambda t: fake_bundle(t, old_moduleinfo=make_fifo), Whole(["info", "{tmp}/keep-fake.vst3"]), 1,
     "cannot load {tmp}/keep-fake.vst3: Contents/moduleinfo.json: it is a FIFO, not a regular file"),
    ("module not ELF", lambda t: fake_bundle(t, module=b"#!/bin/sh\n" * 100), Whole(["editor", "{tmp}/keep-fake.vst3"]), 1,
     "cannot load {tmp}/keep-fake.vst3: Contents/x86_64-linux/keep-fake.so: it is not an ELF file"),
    ("module cut to 4 MB", lambda t: fake_bundle(t, module=module_head(4 << 20)),
     Whole(["info", "{tmp}/keep-fake.vst3"]), 1,
     "cannot load {tmp}/keep-fake.vst3: Contents/x86_64-linux/keep-fake.so: it is truncated: its section headers end at byte {shend}, "
     "the file has 4194304 bytes"),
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
                fill = lambda text: text.format(tmp=tmp, bundle=ARGS.bundle, shend=section_headers_end())
                if isinstance(extra, Whole) or (extra and extra[0] in ("editor", "render")):
                    cmd = [fill(a) for a in extra]
                else:
                    cmd = ["render", ARGS.bundle]
                    cmd += [] if "--out" in extra else ["--out", os.path.join(tmp, "out.wav")]
                    cmd += [] if "--seconds" in extra or "--in" in extra else ["--seconds", "0.2"]
                    cmd += [fill(a) for a in extra]
                before = folder_state(tmp)
                proc = subprocess.run([ARGS.host, *cmd], capture_output=True, text=True, errors="replace", timeout=60, cwd=tmp)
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

class UnitsTest(unittest.TestCase):
    """A number with its unit is the plain number: the render is the same, byte for byte."""

    def render(self, tmp, name, *extra):
        out = os.path.join(tmp, name)
        defaults = [] if "--signal" in extra else ["--signal", "noise"]
        defaults += [] if "--seconds" in extra else ["--seconds", "0.5"]
        run("render", ARGS.bundle, "--out", out, *defaults, *extra)
        with open(out, "rb") as f:
            return f.read()

    def test_parameter_values_with_units_render_as_the_plain_numbers(self):
        highpass = ["--param", "Highpass Enabled=On"]
        cases = [
            (["--param", "Highpass Freq=2 kHz"], ["--param", "Highpass Freq=2000"]),
            (["--param", "Highpass Freq=2kHz"], ["--param", "Highpass Freq=2000"]),
            (["--param", "Highpass Freq=1.5 kHz"], ["--param", "Highpass Freq=1500"]),
            (["--param", "Input Gain=-6 dB"], ["--param", "Input Gain=-6"]),
            (["--param", "inputGain=-6dB"], ["--param", "Input Gain=-6"]),
            (["--param", "Mix=50 %"], ["--param", "Mix=50"]),
            (["--param", "mix=50%"], ["--param", "Mix=50"]),
            (["--param", "Intensity=1.5 x"], ["--param", "Intensity=1.5"]),
            (["--automate", "Highpass Freq=200 Hz..2 kHz"], ["--automate", "Highpass Freq=200..2000"]),
            (["--automate", "Output Gain=-12 dB@250 ms"], ["--automate", "Output Gain=-12@0.25"]),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for i, (with_unit, plain) in enumerate(cases):
                with self.subTest(with_unit[1]):
                    a = self.render(tmp, f"unit{i}.wav", "--preset", "Comb Filter", *highpass, *with_unit)
                    b = self.render(tmp, f"plain{i}.wav", "--preset", "Comb Filter", *highpass, *plain)
                    self.assertGreater(len(a), 1000)
                    self.assertEqual(a, b)
            # 2 kHz is 2000 Hz, not the 2 (held at the range's 20) that the plug-in makes of the text.
            self.assertNotEqual(self.render(tmp, "2k.wav", *highpass, "--param", "Highpass Freq=2 kHz"),
                                self.render(tmp, "20.wav", *highpass, "--param", "Highpass Freq=20"))

    def test_signals_times_and_rates_with_units_render_as_the_plain_numbers(self):
        cases = [
            (["--signal", "sine:1 kHz"], ["--signal", "sine:1000"]),
            (["--signal", "sine:1.5kHz", "--sidechain-signal", "sine:100 Hz"], ["--signal", "sine:1500", "--sidechain-signal", "sine:100"]),
            (["--rate", "44.1 kHz"], ["--rate", "44100"]),
            (["--seconds", "250 ms"], ["--seconds", "0.25"]),
            (["--bpm", "90 bpm", "--playing"], ["--bpm", "90", "--playing"]),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for i, (with_unit, plain) in enumerate(cases):
                with self.subTest(with_unit[1]):
                    self.assertEqual(self.render(tmp, f"unit{i}.wav", *with_unit), self.render(tmp, f"plain{i}.wav", *plain))


class ModulationFileTest(unittest.TestCase):
    def test_a_byte_order_mark_is_taken_as_preset_files_take_it(self):
        lfo = modulation("lfos", 1, rate=4.0, waveform=0)
        with tempfile.TemporaryDirectory() as tmp:
            write(os.path.join(tmp, "plain.json"), lfo)
            write(os.path.join(tmp, "bom.json"), b"\xef\xbb\xbf" + lfo)

            def render(name, *extra):
                out = os.path.join(tmp, name)
                run("render", ARGS.bundle, "--out", out, "--signal", "noise", "--seconds", "1", "--preset", "Comb Filter", *extra)
                with open(out, "rb") as f:
                    return f.read()
            plain = render("plain.wav", "--modulation", os.path.join(tmp, "plain.json"))
            self.assertEqual(render("bom.wav", "--modulation", os.path.join(tmp, "bom.json")), plain)
            self.assertNotEqual(render("none.wav"), plain)  # the LFO moves the morph: the file was taken

    def test_keys_the_plugin_does_not_know_are_taken_however_many_their_names(self):
        # The plug-in keeps unknown keys without taking their names into a process-wide pool; the
        # tool reads the file the same way, so a file of many distinct unknown names is taken.
        state = json.loads(modulation("lfos", 1, rate=4.0, waveform=0))
        state.update({f"unknown{i}": i for i in range(300)})
        with tempfile.TemporaryDirectory() as tmp:
            write(os.path.join(tmp, "plain.json"), modulation("lfos", 1, rate=4.0, waveform=0))
            write(os.path.join(tmp, "unknown.json"), json.dumps(state).encode())

            def render(name):
                out = os.path.join(tmp, name + ".wav")
                run("render", ARGS.bundle, "--out", out, "--signal", "noise", "--seconds", "1", "--preset", "Comb Filter",
                    "--modulation", os.path.join(tmp, name + ".json"))
                with open(out, "rb") as f:
                    return f.read()
            self.assertEqual(render("unknown"), render("plain"))


class WriteTest(unittest.TestCase):
    def test_an_output_name_of_255_bytes_is_written(self):
        with tempfile.TemporaryDirectory() as tmp:
            name = "n" * 251 + ".wav"
            run("render", ARGS.bundle, "--out", os.path.join(tmp, name), "--seconds", "0.1")
            self.assertEqual(os.listdir(tmp), [name])

    def test_a_tilde_is_a_name_like_any_other(self):
        with tempfile.TemporaryDirectory() as tmp:
            work, home = os.path.join(tmp, "work"), os.path.join(tmp, "home")
            os.makedirs(os.path.join(work, "~"))
            os.mkdir(home)
            proc = subprocess.run([ARGS.host, "render", ARGS.bundle, "--out", "~/x.wav", "--seconds", "0.1"], cwd=work,
                                  capture_output=True, text=True, timeout=120, env={**os.environ, "HOME": home})
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertIn("-> " + os.path.join(work, "~", "x.wav"), proc.stdout)
            self.assertEqual(os.listdir(os.path.join(work, "~")), ["x.wav"])
            self.assertEqual(os.listdir(home), [])

    def test_what_sits_beside_the_output_is_left_alone(self):
        """Entries named as temporaries are (or were) named: a file, links and a folder, untouched by a
        render that is refused and by one that is written."""
        with tempfile.TemporaryDirectory() as tmp:
            write(os.path.join(tmp, ".out.wav.partial-1"), b"someone's file")
            write(os.path.join(tmp, ".vh-AAAAAA"), b"someone's file")
            os.symlink("/etc/hostname", os.path.join(tmp, ".vh-BBBBBB"))
            os.symlink("nowhere", os.path.join(tmp, ".vh-CCCCCC"))
            os.mkdir(os.path.join(tmp, ".vh-DDDDDD"))
            before = folder_state(tmp)
            out = os.path.join(tmp, "out.wav")
            self.assertEqual(run("render", ARGS.bundle, "--out", out, "--seconds", "0.1", "--preset", "No Such", check=False).returncode, 1)
            self.assertEqual(folder_state(tmp), before)

            old = os.umask(0o022)
            try:
                run("render", ARGS.bundle, "--out", out, "--seconds", "0.1")
            finally:
                os.umask(old)
            after = folder_state(tmp)
            self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o644)
            del after["out.wav"]
            self.assertEqual(after, before)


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
                        partial = glob.glob(os.path.join(tmp, ".vh-*"))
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
    ARGS.host, ARGS.bundle = os.path.abspath(ARGS.host), os.path.abspath(ARGS.bundle)  # the cases run in folders of their own
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
