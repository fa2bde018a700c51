#!/usr/bin/env python3
"""Reference narrowing of binary32 values to bfloat16, e4m3fn and e5m2, written from the
formats alone: bfloat16 rounds to nearest, ties to even (NaN stays a quiet NaN); the float8
formats take the nearest representable value, ties to the even code, with values past the
largest finite one becoming NaN (e4m3fn) or infinity (e5m2), or the largest finite value when
saturating.

Reads lines "kind op a b" (kind bf16|e4m3|e5m2|e4m3sat|e5m2sat, op add|mul|sub, a and b the
operands' codes in hexadecimal) and prints the result code in hexadecimal per line.
"""
import math
import struct
import sys


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def bf16_to_f32(code):
    return struct.unpack("<f", struct.pack("<I", code << 16))[0]


def f32_to_bf16(x):
    bits = struct.unpack("<I", struct.pack("<f", x))[0]
    if (bits & 0x7FFFFFFF) > 0x7F800000:
        return (bits >> 16) | 0x40
    lsb = (bits >> 16) & 1
    return ((bits + 0x7FFF + lsb) >> 16) & 0xFFFF


def float8_value(code, exp_bits, man_bits, bias, fn):
    sign = -1.0 if code & 0x80 else 1.0
    e = (code >> man_bits) & ((1 << exp_bits) - 1)
    m = code & ((1 << man_bits) - 1)
    if fn and e == (1 << exp_bits) - 1 and m == (1 << man_bits) - 1:
        return math.nan
    if not fn and e == (1 << exp_bits) - 1:
        return sign * math.inf if m == 0 else math.nan
    if e == 0:
        return sign * m * 2.0 ** (1 - bias - man_bits)
    return sign * (1 + m / (1 << man_bits)) * 2.0 ** (e - bias)


FORMATS = {"e4m3": (4, 3, 7, True), "e5m2": (5, 2, 15, False)}


def to_float8(x, fmt, saturate):
    exp_bits, man_bits, bias, fn = FORMATS[fmt]
    if math.isnan(x):
        return 0x7F
    finite = [(c, float8_value(c, exp_bits, man_bits, bias, fn)) for c in range(256)]
    finite = [(c, v) for c, v in finite if not math.isnan(v) and not math.isinf(v)]
    largest = max(v for _, v in finite)
    # The halfway point past the largest finite value.
    top_code = max(c for c, v in finite if v == largest)
    step = largest - float8_value(top_code - 1, exp_bits, man_bits, bias, fn)
    if abs(x) >= largest + step / 2 or math.isinf(x):
        if saturate:
            return top_code | (0x80 if x < 0 else 0)
        if fn:
            return 0x7F | (0x80 if x < 0 else 0)
        return (0x7C if x > 0 else 0xFC)
    best = None
    for c, v in finite:
        if (v < 0) != (x < 0) and v != 0:
            continue
        d = abs(v - x)
        if best is None or d < best[0] or (d == best[0] and c % 2 == 0 and best[1] % 2 == 1):
            best = (d, c)
    code = best[1]
    if x < 0 or (x == 0 and math.copysign(1, x) < 0):
        code |= 0x80
    return code


def main():
    for line in sys.stdin:
        kind, op, a, b = line.split()
        a, b = int(a, 16), int(b, 16)
        fmt = kind[:4] if kind != "bf16" else "bf16"
        sat = kind.endswith("sat")
        if fmt == "bf16":
            x, y = bf16_to_f32(a), bf16_to_f32(b)
        else:
            x = float8_value(a, *FORMATS[fmt])
            y = float8_value(b, *FORMATS[fmt])
        r = f32({"add": x + y, "sub": x - y, "mul": x * y}[op])
        out = f32_to_bf16(r) if fmt == "bf16" else to_float8(r, fmt, sat)
        print(f"{out:x}")


if __name__ == "__main__":
    main()
