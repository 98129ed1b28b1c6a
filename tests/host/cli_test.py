#!/usr/bin/env python3
"""Runs the varo-host command line against the built bundle: info (text and JSON) and render."""
import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile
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

    def test_unknown_parameter_and_signal_are_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "out.wav")
            p1 = run("render", ARGS.bundle, "--out", out, "--param", "nosuch=1", check=False)
            self.assertNotEqual(p1.returncode, 0)
            self.assertIn("unknown parameter", p1.stderr)
            p2 = run("render", ARGS.bundle, "--out", out, "--signal", "square", check=False)
            self.assertNotEqual(p2.returncode, 0)
            self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--bundle", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
