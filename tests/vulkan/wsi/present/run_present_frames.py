#!/usr/bin/env python3
"""Runs korva_present_frames through the real Vulkan loader with korva-sim preloaded, on a
generation 7, 7.5 and 8 device, cleared only and with --triangles, and checks what it
presented: every frame presented with VK_SUCCESS after its clear, each frame's clear colour,
every texel of each frame's read-back image holding that colour (the surface's format 37,
R8G8B8A8_UNORM) or, with triangles, the triangle's colour where the program's host rule says
the triangle covers it, consecutive frames on different images, and the swapchain's image count.

Usage: run_present_frames.py --manifest JSON --program PROG --sim LIB [--asan LIB]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

SCENARIOS = {
    "gen8": "[device]\ndescription = vmr_gt2\nkmd = vexa\n",
    "gen75": "[device]\ndescription = tfl_gt2\nkmd = vexa\ncmd_parser_version = 9\n",
    "gen7": "[device]\ndescription = mgt_gt2\nkmd = vexa\ncmd_parser_version = 9\n",
}


def run(args, name, text, frames, triangles):
    with tempfile.NamedTemporaryFile("w", suffix=".scn", delete=False) as f:
        f.write(text)
        path = f.name
    env = dict(os.environ)
    env["VK_DRIVER_FILES"] = args.manifest
    env["KORVA_SIM_SCENARIO"] = path
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    env["LD_PRELOAD"] = " ".join(p for p in [args.asan, args.sim] if p)
    try:
        out = subprocess.run([args.program, str(frames)] + (["--triangles"] if triangles else []),
                             env=env, capture_output=True, text=True, timeout=120)
    finally:
        os.unlink(path)
    errors = []
    if out.returncode != 0:
        errors.append(f"{name}: exit {out.returncode}\n{out.stdout}\n{out.stderr}")
        return errors
    lines = out.stdout.splitlines()
    frame_re = r"frame (\d+) image (\d+) clear ([\d.]+) ([\d.]+) ([\d.]+) ([\d.]+) result (-?\d+)$"
    rows = [m for m in (re.match(frame_re, l) for l in lines) if m]
    images = [int(m.group(2)) for m in rows]
    results = [int(m.group(7)) for m in rows]
    for m in rows:
        f = int(m.group(1))
        want = (f / (frames - 1), float(f & 1), 1.0 - f / (frames - 1), 1.0)
        got = tuple(float(m.group(i)) for i in range(3, 7))
        if any(abs(a - b) > 0.001 for a, b in zip(got, want)):
            errors.append(f"{name}: frame {f} cleared to {got}, not {want}")
    if len(images) != frames or any(r != 0 for r in results):
        errors.append(f"{name}: frames {images} results {results}")
    if any(a == b for a, b in zip(images, images[1:])):
        errors.append(f"{name}: an image presented twice in a row: {images}")
    for f in range(frames):
        c = (f / (frames - 1), float(f & 1), 1.0 - f / (frames - 1), 1.0)
        texel = " ".join(f"{round(v * 255):02x}" for v in c)
        inside = " ".join(f"{round((1.0 - v) * 255):02x}" for v in c[:3]) + " ff"
        if triangles:
            # Every judged texel right, and most of the image judged (only edge centres are not).
            m = [re.match(rf"frame {f} read back: (\d+) of (\d+) texels judged hold the host's colour, "
                          rf"the (\d+) the triangle covers {inside}, the others {texel}$", l) for l in lines]
            m = [x for x in m if x]
            if not m or m[0].group(1) != m[0].group(2) or int(m[0].group(2)) < 76000 or int(m[0].group(3)) < 1000:
                errors.append(f"{name}: frame {f} does not hold its triangle over {texel}:\n{out.stdout}")
        elif f"frame {f} read back: 76800 of 76800 texels hold {texel}" not in lines:
            errors.append(f"{name}: frame {f} does not hold {texel} everywhere:\n{out.stdout}")
    summary = "their clear colour and triangle" if triangles else "their clear colour"
    if f"presented {frames} frames, {frames} holding {summary}" not in lines:
        errors.append(f"{name}: no summary line:\n{out.stdout}")
    if not any(re.match(r"swapchain 320x240 images 4$", l) for l in lines):
        errors.append(f"{name}: swapchain line missing:\n{out.stdout}")
    return errors


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--program", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--asan", default="")
    args = ap.parse_args()
    errors = []
    for name, text in SCENARIOS.items():
        errors += run(args, name, text, 6, False)
        errors += run(args, f"{name} with triangles", text, 6, True)
    for e in errors:
        print(e)
    print("ok" if not errors else f"{len(errors)} failures")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
