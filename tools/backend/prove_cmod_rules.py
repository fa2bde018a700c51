#!/usr/bin/env python3
"""Proves the flag rules of the scalar and vec4 back ends' conditional-modifier propagation (the
vec4 pass decides through the same rule functions), and the negation moves of saturate
propagation, with Z3 in IEEE floating-point and bit-vector theories
(NaN, infinities and signed zeros included).

The decisions come from the pass itself: the program named on the command line (built from
tests/korva/backend/scalar/opt/cmod_rule_table.cpp) prints every decision the rules take from types
and modifiers. Every decision that lets a fold happen must be proved; a refused decision is
searched for a counterexample and reported either way. Facts that no table holds (the compare
result, the not rule, negated sources, the negation moves) are checked here as the pass uses
them. Exits non-zero when a fold is not proved or a fact does not hold as stated.

Saturated producers are proved under both readings of the flag: computed before the clamp and
computed after it.
"""
import subprocess
import sys

import z3

FLOAT_SORTS = {"HF": z3.Float16(), "F": z3.Float32(), "DF": z3.Float64()}
INT_TYPES = {"W": (16, True), "UW": (16, False), "D": (32, True), "UD": (32, False)}
SIZES = {"HF": 2, "F": 4, "DF": 8, "W": 2, "UW": 2, "D": 4, "UD": 4}
SWAPPED = {"z": "z", "nz": "nz", "g": "l", "ge": "le", "l": "g", "le": "ge"}
RNE = z3.RNE()

failures = []


def is_float(t):
    return t in FLOAT_SORTS


def prove(claim, timeout_ms=120000):
    """'proved', 'refuted' (with a model) or 'unknown'."""
    s = z3.Solver()
    s.set("timeout", timeout_ms)
    s.add(z3.Not(claim))
    r = s.check()
    if r == z3.unsat:
        return "proved", None
    if r == z3.sat:
        return "refuted", s.model()
    return "unknown", None


def value_of_bits(bits, t):
    """The value that bits (a bit vector of t's size) stand for: an FP term or (bv, signed)."""
    if is_float(t):
        return z3.fpBVToFP(bits, FLOAT_SORTS[t])
    return (bits, INT_TYPES[t][1])


def test_zero(v, t, cond):
    """The flag cond gives for value v of type t tested against zero."""
    if is_float(t):
        zero = z3.FPVal(0.0, FLOAT_SORTS[t])
        return {
            "z": z3.fpEQ(v, zero), "nz": z3.Not(z3.fpEQ(v, zero)),
            "g": z3.fpGT(v, zero), "ge": z3.fpGEQ(v, zero),
            "l": z3.fpLT(v, zero), "le": z3.fpLEQ(v, zero),
        }[cond]
    bv, signed = v
    zero = z3.BitVecVal(0, bv.size())
    if signed:
        return {"z": bv == zero, "nz": bv != zero, "g": bv > zero, "ge": bv >= zero,
                "l": bv < zero, "le": bv <= zero}[cond]
    return {"z": bv == zero, "nz": bv != zero, "g": z3.UGT(bv, zero), "ge": z3.UGE(bv, zero),
            "l": z3.ULT(bv, zero), "le": z3.ULE(bv, zero)}[cond]


def compare(a, b, cond):
    return {"z": z3.fpEQ(a, b), "nz": z3.Not(z3.fpEQ(a, b)), "g": z3.fpGT(a, b),
            "ge": z3.fpGEQ(a, b), "l": z3.fpLT(a, b), "le": z3.fpLEQ(a, b)}[cond]


def convert(v, src, dst):
    """A mov's conversion of value v from type src to type dst (round to nearest even)."""
    if is_float(src) and is_float(dst):
        return z3.fpFPToFP(RNE, v, FLOAT_SORTS[dst])
    if is_float(dst):
        bv, signed = v
        return (z3.fpSignedToFP if signed else z3.fpUnsignedToFP)(RNE, bv, FLOAT_SORTS[dst])
    if is_float(src):
        raise ValueError("float to integer is never a fold the rules allow")
    bv, signed = v
    width, dst_signed = INT_TYPES[dst]
    if width > bv.size():
        bv = (z3.SignExt if signed else z3.ZeroExt)(width - bv.size(), bv)
    elif width < bv.size():
        bv = z3.Extract(width - 1, 0, bv)
    return (bv, dst_signed)


def saturate_float(x, sort):
    zero, one = z3.FPVal(0.0, sort), z3.FPVal(1.0, sort)
    return z3.If(z3.fpIsNaN(x), zero, z3.If(z3.fpLT(x, zero), zero,
                                           z3.If(z3.fpGT(x, one), one, x)))


def check(kind, row, allowed, claim):
    """Proves an allowed row; a refused one is only classified (refuted: unsound, proved: a
    conservative refusal)."""
    status, model = prove(claim)
    if allowed and status != "proved":
        failures.append(f"{kind} {row}: allowed but {status}"
                        + (f" (counterexample {model})" if model is not None else ""))
    return ("allowed " if allowed else "refused ") + status


# ---- The tables ----------------------------------------------------------------------------

def prove_saturation_row(cond, t, folds):
    """A saturated producer's flag is the same computed before or after the clamp."""
    if is_float(t):
        sort = FLOAT_SORTS[t]
        x = z3.FP("x", sort)
        claim = test_zero(x, t, cond) == test_zero(saturate_float(x, sort), t, cond)
    else:
        width, signed = INT_TYPES[t]
        # The exact result, wider than the destination, clamped into the destination's range.
        x = z3.BitVec("x", width + 2)
        lo = -(1 << (width - 1)) if signed else 0
        hi = (1 << (width - 1)) - 1 if signed else (1 << width) - 1
        lo_bv, hi_bv = z3.BitVecVal(lo, width + 2), z3.BitVecVal(hi, width + 2)
        clamped = z3.Extract(width - 1, 0, z3.If(x < lo_bv, lo_bv, z3.If(x > hi_bv, hi_bv, x)))
        claim = test_zero((x, True), "D", cond) == test_zero((clamped, signed), t, cond)
    return check("sat", f"{cond} {t}", folds, claim)


def prove_main_row(op, cond, c_dst, src0, s_dst, allowed):
    """What the producer wrote, read back by the candidate, gives the producer's flag."""
    bits = z3.BitVec("x", 8 * SIZES[s_dst])
    producer = test_zero(value_of_bits(bits, s_dst), s_dst, cond)
    read_width = 8 * SIZES[src0]
    if read_width <= bits.size():
        read = z3.Extract(read_width - 1, 0, bits)
    else:  # the bytes past what the producer wrote hold anything
        read = z3.Concat(z3.BitVec("rest", read_width - bits.size()), bits)
    v = value_of_bits(read, src0)
    if op == "cmp":
        candidate = test_zero(v, src0, cond)
    else:
        if is_float(src0) and not is_float(c_dst):
            return None  # float-to-integer tests are never allowed; nothing to model
        candidate = test_zero(convert(v, src0, c_dst), c_dst, cond)
    return check("main", f"{op} {cond} {c_dst} {src0} {s_dst}", allowed, producer == candidate)


def prove_add_row(cond, finite, src, s_dst, allowed):
    """cmp.cond a, b against the flag of an add of a and -b (or -a and b, swapped)."""
    if not allowed and not (is_float(src) and src == s_dst):
        return None
    sort = FLOAT_SORTS[src]
    a, b = z3.FP("a", sort), z3.FP("b", sort)
    pre = z3.Not(z3.fpIsInf(b)) if finite else z3.BoolVal(True)
    direct = test_zero(z3.fpAdd(RNE, a, z3.fpNeg(b)), src, cond)
    negated = test_zero(z3.fpAdd(RNE, z3.fpNeg(a), b), src, SWAPPED[cond])
    want = compare(a, b, cond)
    claim = z3.Implies(pre, z3.And(direct == want, negated == want))
    return check("add", f"{cond} {finite} {src} {s_dst}", allowed, claim)


# ---- Facts the pass relies on outside the tables -------------------------------------------

def expect(name, claim, holds):
    status, model = prove(claim)
    if (status == "proved") != holds:
        failures.append(f"{name}: expected {'to hold' if holds else 'a counterexample'}, "
                        f"got {status}" + (f" ({model})" if model is not None else ""))
    else:
        print(f"ok: {name}: {'holds' if holds else 'refuted, as the pass refuses it'}")


def prove_facts():
    # A compare writes all ones or zero: NZ, G of UD and L of D give its flag; G of D does not.
    f = z3.Bool("flag")
    t = z3.If(f, z3.BitVecVal(0xffffffff, 32), z3.BitVecVal(0, 32))
    expect("compare result NZ", test_zero((t, True), "D", "nz") == f, True)
    expect("compare result G as UD", test_zero((t, False), "UD", "g") == f, True)
    expect("compare result L as D", test_zero((t, True), "D", "l") == f, True)
    expect("compare result G as D", test_zero((t, True), "D", "g") == f, False)
    for ft in ("F", "HF"):
        bits = z3.If(f, z3.BitVecVal((1 << (8 * SIZES[ft])) - 1, 8 * SIZES[ft]),
                     z3.BitVecVal(0, 8 * SIZES[ft]))
        v = value_of_bits(bits, ft)
        expect(f"compare result NZ as {ft} (all ones is a NaN)", test_zero(v, ft, "nz") == f, True)

    # The vec4 pass deletes "and.nz null, t, 1" after a compare that wrote t: bit 0 of all
    # ones or zero is the compare's flag.
    expect("compare result AND 1 under NZ",
           test_zero((t & z3.BitVecVal(1, 32), False), "UD", "nz") == f, True)
    # A producer's own flag serves a later nonzero test of its value only when the producer
    # tested for nonzero too: the flag of another modifier (an add that got .z) is not it.
    for ft in ("F", "D"):
        bits = z3.BitVec("x", 32)
        v = value_of_bits(bits, ft)
        for cond in ("z", "g", "ge", "l", "le"):
            expect(f"the .nz test of a {ft} value as its producer's .{cond} flag",
                   test_zero(v, ft, "nz") == test_zero(v, ft, cond), False)

    # The not rule: the flag of ~t and the inverse flag of t. Only for t of 0 or all ones.
    for width in (16, 32):
        x = z3.BitVec("t", width)
        zero, ones = z3.BitVecVal(0, width), z3.BitVecVal((1 << width) - 1, width)
        for cond, inverse in (("nz", "z"), ("z", "nz")):
            lhs = test_zero((~x, False), "UD", cond)
            rhs = test_zero((x, False), "UD", inverse)
            expect(f"not.{cond} of any {width}-bit value as {inverse} of it", lhs == rhs, False)
            expect(f"not.{cond} of a {width}-bit boolean as {inverse} of it",
                   z3.Implies(z3.Or(x == zero, x == ones), lhs == rhs), True)

    # A negated source: floats swap exactly; integers only through Z and NZ.
    for ft, sort in FLOAT_SORTS.items():
        x = z3.FP("x", sort)
        for cond in SWAPPED:
            expect(f"negated {ft} under {cond}",
                   test_zero(z3.fpNeg(x), ft, cond) == test_zero(x, ft, SWAPPED[cond]), True)
    for it, (width, signed) in INT_TYPES.items():
        if not signed:
            continue
        x = z3.BitVec("x", width)
        for cond in SWAPPED:
            holds = cond in ("z", "nz")
            expect(f"negated {it} under {cond}",
                   test_zero((-x, True), it, cond) == test_zero((x, True), it, SWAPPED[cond]),
                   holds)

    # Saturate propagation's negation moves: the producer computes the negated value itself.
    # That holds for a product. A sum that is exactly zero is +0 either way round, so its
    # negation (-0, which saturation keeps) differs from the sum of the negations: the pass
    # moves a negation into "mul" only.
    for ft in ("HF", "F"):
        sort = FLOAT_SORTS[ft]
        a, b, c = z3.FP("a", sort), z3.FP("b", sort), z3.FP("c", sort)

        def same(x, y):  # bit for bit once saturated (NaN saturates to 0)
            return saturate_float(x, sort) == saturate_float(y, sort)
        expect(f"sat(-(a*b)) = sat((-a)*b) in {ft}",
               same(z3.fpNeg(z3.fpMul(RNE, a, b)), z3.fpMul(RNE, z3.fpNeg(a), b)), True)
        expect(f"sat(-(a+b*c)) = sat(-a+(-b)*c) in {ft} (mad)",
               same(z3.fpNeg(z3.fpFMA(RNE, b, c, a)),
                    z3.fpFMA(RNE, z3.fpNeg(b), c, z3.fpNeg(a))), False)
        expect(f"sat(-(a+b)) = sat(-a+(-b)) in {ft}",
               same(z3.fpNeg(z3.fpAdd(RNE, a, b)), z3.fpAdd(RNE, z3.fpNeg(a), z3.fpNeg(b))),
               False)
    # On integers a saturating producer clamps the exact result where the copy saw it wrapped:
    # saturate propagation keeps to floats.
    a, b = z3.BitVec("a", 32), z3.BitVec("b", 32)
    exact = z3.SignExt(32, a) * z3.SignExt(32, b)
    lo, hi = z3.BitVecVal(-(1 << 31), 64), z3.BitVecVal((1 << 31) - 1, 64)
    clamped = z3.Extract(31, 0, z3.If(exact < lo, lo, z3.If(exact > hi, hi, exact)))
    expect("sat(a*b) on D equals the wrapped product a saturating mov keeps", clamped == a * b,
           False)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: prove_cmod_rules.py <backend_cmod_rule_table>")
    table = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
    counts = {}
    for line in table.splitlines():
        f = line.split()
        kind = f[0]
        if kind == "sat":
            r = prove_saturation_row(f[1], f[2], f[3] == "1")
        elif kind == "main":
            r = prove_main_row(f[1], f[2], f[3], f[4], f[5], f[6] == "1")
        elif kind == "add":
            r = prove_add_row(f[1], f[2] == "1", f[3], f[4], f[5] == "1")
        elif kind == "not":
            if f[1] == "1":
                failures.append("the not rule folds, but it does not hold for every value")
            continue
        else:
            failures.append(f"unknown table line: {line}")
            continue
        if r is not None:
            key = (kind, r)
            counts[key] = counts.get(key, 0) + 1
    for (kind, status), n in sorted(counts.items()):
        print(f"{kind}: {n} {status}")
    prove_facts()
    if failures:
        print("\n".join(["FAILED:"] + failures))
        sys.exit(1)
    print("every fold the rules allow is proved")


if __name__ == "__main__":
    main()
