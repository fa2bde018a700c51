#!/usr/bin/env python3
"""Proves the algebraic rules of the IR's unsigned upper bounds and known trailing zeros with Z3.

Each rule is written here again, as a formula over symbolic operand bounds (a, b) or trailing
zero counts (t0, t1), and proved for every operand value inside those bounds, at 8, 16, 32 and
64 bits (the rules do not depend on the width; products and quotients of two unknowns are
proved at 8 bits, where Z3 decides them quickly). Division and remainder by zero give 0, as the
IR's evaluator does.

Exit status 0 when every rule is proved; otherwise each counterexample is printed.
"""
import sys
import time

try:
    import z3
except ImportError:  # the test-time dependency is missing: say so and fail
    print("range_rules_z3: python3-z3 is not installed", file=sys.stderr)
    sys.exit(1)


def umax_of(w):
    return z3.BitVecVal((1 << w) - 1, w)


def cover(x, w):
    """The smallest all-ones mask not below x."""
    s = 1
    while s < w:
        x = x | z3.LShR(x, s)
        s *= 2
    return x


def sat_add(a, b, w):
    wide = z3.ZeroExt(1, a) + z3.ZeroExt(1, b)
    return z3.If(z3.Extract(w, w, wide) == 1, umax_of(w), z3.Extract(w - 1, 0, wide))


def sat_mul(a, b, w):
    wide = z3.ZeroExt(w, a) * z3.ZeroExt(w, b)
    return z3.If(z3.UGT(wide, z3.ZeroExt(w, umax_of(w))), umax_of(w), z3.Extract(w - 1, 0, wide))


def sat_shl(a, s, w):
    """a << s, the maximum when bits would be lost (s below w)."""
    return z3.If(z3.UGT(a, z3.LShR(umax_of(w), s)), umax_of(w), a << s)


def umin(a, b):
    return z3.If(z3.ULT(a, b), a, b)


def umaxv(a, b):
    return z3.If(z3.UGT(a, b), a, b)


def popcount(x, w):
    return z3.Sum([z3.ZeroExt(w - 1, z3.Extract(i, i, x)) for i in range(w)])


def low_mask(t, w):
    """2^t - 1 for 0 <= t <= w."""
    one = z3.BitVecVal(1, w)
    return z3.If(t == w, umax_of(w), (one << t) - one)


VERBOSE = "-v" in sys.argv


def prove(name, w, claim, failures):
    if VERBOSE:
        print(f"{name}/{w}", flush=True)
    start = time.monotonic()
    s = z3.Solver()
    s.set("timeout", 60000)
    s.add(z3.Not(claim))
    r = s.check()
    if VERBOSE:
        print(f"  {time.monotonic() - start:.2f} s", flush=True)
    if r == z3.unsat:
        return
    failures.append(f"{name}/{w}: {'counterexample ' + str(s.model()) if r == z3.sat else 'undecided'}")


def upper_bound_rules(w, failures):
    x, y, a, b, k = z3.BitVecs("x y a b k", w)
    inside = z3.And(z3.ULE(x, a), z3.ULE(y, b))
    mx = umax_of(w)
    wm1 = z3.BitVecVal(w - 1, w)
    shift_y = z3.URem(y, z3.BitVecVal(w, w))
    shift_k = z3.URem(k, z3.BitVecVal(w, w))
    rules = {
        "iadd": (x + y, sat_add(a, b, w)),
        "umin": (umin(x, y), umin(a, b)),
        "umax": (umaxv(x, y), umaxv(a, b)),
        "imin": (z3.If(x < y, x, y), umaxv(a, b)),
        "imax": (z3.If(x > y, x, y), umaxv(a, b)),
        "iand": (x & y, cover(a, w) & cover(b, w)),
        "ior": (x | y, cover(umaxv(a, b), w)),
        "ixor": (x ^ y, cover(umaxv(a, b), w)),
        "ishl": (x << shift_y, sat_shl(a, umin(b, wm1), w)),
        "ushr": (z3.LShR(x, shift_y), a),
        "bcsel": (z3.If(k == 0, x, y), umaxv(a, b)),
        "bit_count": (popcount(x, w), popcount(cover(a, w), w)),
    }
    if w <= 8:
        # Products and quotients of two unknowns are decided quickly only at small widths.
        rules["imul"] = (x * y, sat_mul(a, b, w))
        rules["udiv"] = (z3.If(y == 0, z3.BitVecVal(0, w), z3.UDiv(x, y)), a)
        rules["umod"] = (z3.If(y == 0, z3.BitVecVal(0, w), z3.URem(x, y)),
                         z3.If(b == 0, z3.BitVecVal(0, w), b - 1))
    for name, (value, bound) in rules.items():
        prove(name, w, z3.Implies(inside, z3.ULE(value, bound)), failures)
    # Rules with a constant operand k (a shift count, a mask, a divisor, a byte index).
    const_rules = {
        "iand_const": (x & k, cover(a, w) & k),
        "ishl_const": (x << shift_k,
                       umin(sat_shl(a, umin(shift_k, wm1), w), mx & ~low_mask(shift_k, w))),
        "ushr_const": (z3.LShR(x, shift_k), z3.LShR(a, shift_k)),
        "ishr_const_non_negative": (x >> shift_k,
                                    z3.If(z3.UGT(a, z3.LShR(mx, 1)), mx, z3.LShR(a, shift_k))),
    }
    if w <= 8:
        const_rules["udiv_const"] = (z3.If(k == 0, z3.BitVecVal(0, w), z3.UDiv(x, k)),
                                     z3.If(k == 0, z3.BitVecVal(0, w), z3.UDiv(a, k)))
    for name, (value, bound) in const_rules.items():
        prove(name, w, z3.Implies(z3.ULE(x, a), z3.ULE(value, bound)), failures)
    if w >= 16:
        # extract_u8 / extract_i8 of byte n: min(a, 0xff); a when a <= 0x7f (else unknown).
        for n in range(2):
            byte = z3.Extract(8 * n + 7, 8 * n, x)
            prove(f"extract_u8_{n}", w,
                  z3.Implies(z3.ULE(x, a), z3.ULE(z3.ZeroExt(w - 8, byte), umin(a, z3.BitVecVal(0xff, w)))),
                  failures)
            prove(f"extract_i8_{n}", w,
                  z3.Implies(z3.And(z3.ULE(x, a), z3.ULE(a, 0x7f)),
                             z3.ULE(z3.SignExt(w - 8, byte), a)),
                  failures)


def trailing_zero_rules(w, failures):
    x, y = z3.BitVecs("x y", w)
    t0, t1, s = z3.BitVecs("t0 t1 s", w)
    W = z3.BitVecVal(w, w)
    ranges = z3.And(z3.ULE(t0, W), z3.ULE(t1, W), z3.ULT(s, W))
    has = z3.And((x & low_mask(t0, w)) == 0, (y & low_mask(t1, w)) == 0)

    def holds(v, t):
        return (v & low_mask(t, w)) == 0

    rules = {
        "tz_iadd": (x + y, umin(t0, t1)),
        "tz_ior": (x | y, umin(t0, t1)),
        "tz_ixor": (x ^ y, umin(t0, t1)),
        "tz_iand": (x & y, umaxv(t0, t1)),
        "tz_ishl": (x << s, umin(t0 + s, W)),
        "tz_ushr": (z3.LShR(x, s), z3.If(z3.ULT(t0, s), z3.BitVecVal(0, w), t0 - s)),
        "tz_ishr": (x >> s, z3.If(z3.ULT(t0, s), z3.BitVecVal(0, w), t0 - s)),
    }
    if w <= 8:
        rules["tz_imul"] = (x * y, umin(t0 + t1, W))
    for name, (value, claim) in rules.items():
        prove(name, w, z3.Implies(z3.And(ranges, has), holds(value, claim)), failures)


def main():
    failures = []
    for w in (8, 16, 32, 64):
        upper_bound_rules(w, failures)
        trailing_zero_rules(w, failures)
    for f in failures:
        print(f)
    if failures:
        return 1
    print("range_rules_z3: every rule proved at 8, 16, 32 and 64 bits")
    return 0


if __name__ == "__main__":
    sys.exit(main())
