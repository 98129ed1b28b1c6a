#!/usr/bin/env python3
"""User preset folders that once stalled or bloated an instance, made the same way every time, and
measured from outside the way a host meets them.

    hostile-preset-folders.py make ROOT            # ROOT/<case>/config/Varo/User Presets/...
    hostile-preset-folders.py measure ROOT BUNDLE  # varo-host render in each, under /usr/bin/time -v

Each case is its own XDG_CONFIG_HOME (ROOT/<case>/config), with HOME beside it. "measure" makes an
instance and renders 0.1 s of noise (with --preset "Good Last" where the case has that preset) and
prints the wall time and the peak resident size of each run.

The cases:
  names-200, names-500  JSON files that are not presets: 4 objects of 1023 members each, every
                        member name distinct across all files
  links-1990            1990 names (hard links) of one 232 KB preset of 256 states x 24 points
  unknown-200           200 valid 390 KB presets, each carrying 131,000 values under a modulation
                        key this version does not read
  junk-first            2500 files that are not presets sorting before three good ones ("Good Last")
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def preset_folder(root, case):
    return os.path.join(root, case, "config", "Varo", "User Presets")


def fresh(root, case):
    shutil.rmtree(os.path.join(root, case), ignore_errors=True)
    folder = preset_folder(root, case)
    os.makedirs(folder)
    os.makedirs(os.path.join(root, case, "home"))
    return folder


def small_preset(name):
    point = {"freq": 1000.0, "q": 1.0, "gain": 0.0, "drive": 0.0, "satType": "none"}
    return {"preset": {"name": name, "categoryPath": [], "numPoints": 1, "states": [[point], [point]]}}


def make_names(root, case, files):
    folder = fresh(root, case)
    counter = 0

    for f in range(files):
        objects = []

        for _ in range(4):
            members = []

            for _ in range(1023):
                # Distinct, and in no order: each new name lands amid the ones met before.
                members.append('"n%08x":0' % ((counter * 2654435761) % 2**32))
                counter += 1

            objects.append("{" + ",".join(members) + "}")

        with open(os.path.join(folder, "names %04d.json" % f), "w") as out:
            out.write("[" + ",".join(objects) + "]")


def make_links(root):
    folder = fresh(root, "links-1990")
    states = []

    for s in range(256):
        states.append([{"freq": 40 * (p + 1) + s, "q": 1, "gain": s % 7, "drive": 0} for p in range(24)])

    text = json.dumps({"preset": {"name": "Linked", "numPoints": 24, "states": states}}, separators=(",", ":"))
    first = os.path.join(folder, "Linked 0000.json")

    with open(first, "w") as out:
        out.write(text)

    for i in range(1, 1990):
        os.link(first, os.path.join(folder, "Linked %04d.json" % i))


def make_unknown(root):
    folder = fresh(root, "unknown-200")
    values = ",".join(["12"] * 131000)

    for i in range(200):
        body = json.dumps(small_preset("Unknown %03d" % i))
        # The values sit under a key of the modulation state that this version does not read.
        text = body[:-2] + ',"modulation":{"lfos":[],"later":[' + values + "]}}}"

        with open(os.path.join(folder, "Unknown %03d.json" % i), "w") as out:
            out.write(text)


def make_junk(root):
    folder = fresh(root, "junk-first")
    kinds = ["not json at all", '{"note": "a JSON file that is not a preset"}', "", '{"preset": 7}', "[1, 2, 3]"]

    for i in range(2500):
        with open(os.path.join(folder, "0 junk %04d.json" % i), "w") as out:
            out.write(kinds[i % len(kinds)])

    for name in ["Good First", "Good Middle", "Good Last"]:
        with open(os.path.join(folder, name + ".json"), "w") as out:
            json.dump(small_preset(name), out)


CASES = ["names-200", "names-500", "links-1990", "unknown-200", "junk-first"]


def make(root):
    make_names(root, "names-200", 200)
    make_names(root, "names-500", 500)
    make_links(root)
    make_unknown(root)
    make_junk(root)


def measure(root, bundle, host):
    print("%-12s %8s %10s  %s" % ("case", "seconds", "peak MB", "result"))

    for case in CASES:
        env = dict(os.environ)
        env["XDG_CONFIG_HOME"] = os.path.join(root, case, "config")
        env["HOME"] = os.path.join(root, case, "home")
        out = os.path.join(tempfile.gettempdir(), "varo-hostile-%d.wav" % os.getpid())
        command = ["/usr/bin/time", "-v", host, "render", bundle, "--signal", "noise", "--seconds", "0.1", "--out", out]

        if case == "junk-first":
            command += ["--preset", "Good Last"]

        run = subprocess.run(command, env=env, capture_output=True, text=True)
        wall = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)", run.stderr)
        peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr)
        seconds = (int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))) if wall else float("nan")
        megabytes = int(peak.group(1)) / 1024.0 if peak else float("nan")
        result = "ok" if run.returncode == 0 else "exit %d: %s" % (run.returncode, run.stderr.strip().splitlines()[0])
        print("%-12s %8.2f %10.1f  %s" % (case, seconds, megabytes, result), flush=True)

        if os.path.exists(out):
            os.remove(out)


def main(argv):
    if len(argv) >= 3 and argv[1] == "make":
        make(argv[2])
        return 0

    if len(argv) >= 4 and argv[1] == "measure":
        host = argv[4] if len(argv) >= 5 else os.path.join(HERE, "..", "build", "tools", "varo-host", "varo-host")
        measure(argv[2], argv[3], host)
        return 0

    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
