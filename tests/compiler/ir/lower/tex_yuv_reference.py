#!/usr/bin/env python3
"""Checks the YUV conversion of the texture lowering: every line of the dump tool (layout,
depth, full range, matrix, low-bits placement, plane scale, code values Y U V, the RGBA the
interpreter computed, whether alpha is read) must be within 1e-5 of the conversion computed
here from the colour standards' definitions: luma and chroma weights Kr and Kb of BT.601,
BT.709 and BT.2020, limited-range codes 16..235 and 16..240 scaled by 2^(n-8), full-range codes
over 2^n - 1, and 10-bit and 12-bit data in the low or the high bits of 16-bit channels."""
import subprocess
import sys

WEIGHTS = {601: (0.299, 0.114), 709: (0.2126, 0.0722), 2020: (0.2627, 0.0593)}


def sample(code, depth, low_bits):
    # What the texture unit returns for a code: an 8-bit unorm, or a 16-bit unorm holding the
    # code in its low or high bits.
    if depth == 8:
        return code / 255.0
    return (code if low_bits else code << (16 - depth)) / 65535.0


def reference(depth, full, matrix, low_bits, scale, y, u, v):
    kr, kb = WEIGHTS[matrix]
    kg = 1.0 - kr - kb
    # The codes the conversion sees: the sampled values (scaled when asked) read back as codes.
    factor = scale if scale != 0 else 1.0
    codes = []
    for code in (y, u, v):
        s = sample(code, depth, low_bits) * factor
        unit = 255.0 if depth == 8 else (65535.0 if low_bits else 65535.0 / (1 << (16 - depth)))
        codes.append(s * unit)
    cy, cu, cv = codes
    m = 1 << (depth - 8)
    if full:
        top = (1 << depth) - 1
        yn, pb, pr = cy / top, (cu - (1 << (depth - 1))) / top, (cv - (1 << (depth - 1))) / top
    else:
        yn, pb, pr = (cy - 16 * m) / (219 * m), (cu - 128 * m) / (224 * m), (cv - 128 * m) / (224 * m)
    r = yn + 2 * (1 - kr) * pr
    g = yn - 2 * kb * (1 - kb) / kg * pb - 2 * kr * (1 - kr) / kg * pr
    b = yn + 2 * (1 - kb) * pb
    return r, g, b


def main():
    out = subprocess.run([sys.argv[1]], capture_output=True, text=True)
    if out.returncode != 0:
        print(out.stderr)
        return 1
    bad = 0
    lines = out.stdout.split("\n")
    for line in lines:
        if not line:
            continue
        f = line.split()
        layout, depth, full, matrix, low = (int(x) for x in f[:5])
        scale = float(f[5])
        y, u, v = (int(x) for x in f[6:9])
        got = [float(x) for x in f[9:13]]
        alpha_read = int(f[13])
        want = list(reference(depth, full, matrix, low, scale, y, u, v))
        want.append((0.75 * (scale if scale else 1.0)) if alpha_read else 1.0)
        if any(abs(a - b) > 1e-5 for a, b in zip(got, want)):
            bad += 1
            if bad <= 10:
                print("mismatch: %s\n  expected %s" % (line, " ".join("%.7f" % w for w in want)))
    count = sum(1 for l in lines if l)
    if bad:
        print("%d of %d conversions differ from the reference" % (bad, count))
        return 1
    print("%d conversions within 1e-5 of the reference" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
