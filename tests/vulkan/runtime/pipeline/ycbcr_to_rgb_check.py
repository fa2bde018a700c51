#!/usr/bin/env python3
"""Checks the YCbCr-to-RGB builder's results (ycbcr_to_rgb_dump) against the Vulkan model
conversion and range expansion equations, evaluated in double precision with numpy from each
model's Kr and Kb."""
import argparse
import subprocess
import sys

import numpy as np

KR_KB = {3: (0.299, 0.114), 2: (0.2126, 0.0722), 4: (0.2627, 0.0593)}


def reference(model, narrow, bits, codes):
    cr, y, cb, a = np.array(codes, dtype=np.float64)
    scale = 2.0 ** (bits - 8)
    if narrow:
        y = (y - 16 * scale) / (219 * scale)
        cr = (cr - 128 * scale) / (224 * scale)
        cb = (cb - 128 * scale) / (224 * scale)
    else:
        full = 2.0 ** bits - 1
        y = y / full
        cr = cr / full - 2.0 ** (bits - 1) / full
        cb = cb / full - 2.0 ** (bits - 1) / full
    kr, kb = KR_KB[model]
    kg = 1 - kr - kb
    m = np.array([[2 - 2 * kr, 1, 0],
                  [-2 * kr * (1 - kr) / kg, 1, -2 * kb * (1 - kb) / kg],
                  [0, 1, 2 - 2 * kb]])
    return np.append(m @ np.array([cr, y, cb]), a / 255.0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dump", required=True)
    args = ap.parse_args()
    lines = subprocess.run([args.dump], check=True, capture_output=True, text=True).stdout.splitlines()
    failures, seen = [], set()
    for line in lines:
        left, right = line.split(" -> ")
        model, rng, bits, sample_bits, *codes = (int(v) for v in left.split())
        seen.add((model, rng != 0, sample_bits))
        if right == "invalid":
            failures.append(f"{line}: the IR does not validate")
            continue
        got = np.array([float(v) for v in right.split()])
        want = reference(model, rng != 0, bits, codes)
        # Single precision, or half precision for 16-bit samples (inputs and constants rounded).
        tol = 4e-3 if sample_bits == 16 else 2e-5
        if not np.allclose(got, want, rtol=0, atol=tol * max(1.0, float(np.max(np.abs(want))))):
            failures.append(f"{line}: want {want}")
    expected = {(m, n, s) for m in KR_KB for n in (False, True) for s in (16, 32)}
    if seen != expected:
        failures.append(f"cases missing: {sorted(expected - seen)}")
    for f in failures:
        print(f)
    print(f"{len(lines)} conversions, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
