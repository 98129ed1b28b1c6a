#!/usr/bin/env python3
"""Runs the varo-host command line against the built bundle: info (text and JSON), render, its
automation, what a render leaves behind when it fails or is stopped, and its memory."""
import argparse
import glob
import json
import os
import re
import resource
import signal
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

    def test_unknown_parameter_and_signal_are_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "out.wav")
            p1 = run("render", ARGS.bundle, "--out", out, "--param", "nosuch=1", check=False)
            self.assertNotEqual(p1.returncode, 0)
            self.assertIn("unknown parameter", p1.stderr)
            p2 = run("render", ARGS.bundle, "--out", out, "--signal", "square", check=False)
            self.assertNotEqual(p2.returncode, 0)
            self.assertFalse(os.path.exists(out))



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

    def test_refused_automation_names_the_problem_and_writes_nothing(self):
        cases = [
            (["--automate", "nosuch=1"], "unknown parameter: nosuch"),
            (["--automate", "Oversampling=3x@0"], "'3x' is not a value of Oversampling"),
            (["--automate", "morph=10@1,20@0.5"], "in order of time"),
            (["--automate", "morph=norm:2"], "lies in 0..1"),
            (["--morph", "0..127", "--automate", "Morph=5"], "Morph is automated twice"),
            (["--automate"], "--automate needs NAME=A..B"),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra), tempfile.TemporaryDirectory() as tmp:
                out = os.path.join(tmp, "out.wav")
                proc = run("render", ARGS.bundle, "--out", out, "--seconds", "0.2", *extra, check=False)
                self.assertNotEqual(proc.returncode, 0)
                self.assertIn(message, proc.stderr)
                self.assertEqual(leftovers(tmp), [])


class StreamingTest(unittest.TestCase):
    def test_unreadable_input_is_refused_before_anything_is_written(self):
        with tempfile.TemporaryDirectory() as tmp:
            not_audio = os.path.join(tmp, "keep-text.wav")
            with open(not_audio, "w") as f:
                f.write("not a WAV file\n" * 100)
            cases = [
                (os.path.join(tmp, "keep-missing.wav"), "no such file"),
                (not_audio, "cannot read audio file"),
                (tmp, "it is a folder"),
            ]
            for path, message in cases:
                with self.subTest(path=path):
                    proc = run("render", ARGS.bundle, "--in", path, "--out", os.path.join(tmp, "out.wav"), check=False)
                    self.assertNotEqual(proc.returncode, 0)
                    self.assertIn("varo-host: ", proc.stderr)
                    self.assertIn(message, proc.stderr)
                    self.assertEqual(leftovers(tmp), [])

    def test_uncreatable_output_is_refused_before_the_render(self):
        with tempfile.TemporaryDirectory() as tmp:
            os.mkdir(os.path.join(tmp, "keep-folder"))
            cases = [
                (os.path.join(tmp, "missing", "out.wav"), "no folder"),
                (os.path.join(tmp, "keep-folder"), "it is a folder"),
            ]
            for path, message in cases:
                with self.subTest(path=path):
                    start = time.monotonic()
                    proc = run("render", ARGS.bundle, "--out", path, "--seconds", "600", check=False)
                    self.assertNotEqual(proc.returncode, 0)
                    self.assertIn("cannot create", proc.stderr)
                    self.assertIn(message, proc.stderr)
                    self.assertLess(time.monotonic() - start, 60, "it rendered first")
                    self.assertEqual(leftovers(tmp), [])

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
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name), tempfile.TemporaryDirectory() as tmp:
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
                    proc.send_signal(sig)
                    _, stderr = proc.communicate(timeout=60)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                self.assertEqual(proc.returncode, 128 + sig)
                self.assertIn("stopped by " + sig.name, stderr)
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
