#!/usr/bin/env python3
"""Proves algebraic rules with Z3: for every input, the replacement computes what the search
pattern computes, under the rule's conditions, at each bit size the rule is checked at.

Integers are bit-vectors of their size, booleans Z3 booleans, floats IEEE floats of their size
(round to nearest even). Values compare bit for bit with every NaN equal, or with the two zeros
equal too for rules marked "check nsz"; rules marked "check finite" are proved for finite float
inputs (their search forbids keeping infinities and NaN) with the zeros equal. Rules marked
"check real" reorder operations (their search expressions are inexact) and are proved over the
real numbers. Rules marked "check interp", "check half" or "check ulp", and rules using an operation, a
vector or a condition that has no model here, are left to the interpreter test, which runs
every rule on special and random inputs; so are rules the solver cannot decide within its time
limit.

Exit status 1 when some rule has a counterexample (printed), 0 otherwise.
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nir_algebraic_rules as R  # noqa: E402

import z3  # noqa: E402


class Unmodelled(Exception):
    pass


RNE, RTZ, RTN = z3.RNE(), z3.RTZ(), z3.RTN()

# Conditions that say nothing about values (the shape of the IR or its uses).
NEUTRAL_CONDS = {"src_not_constant", "expr_single_use", "expr_only_float_uses",
                 "expr_only_float_uses_no_sz", "expr_not_used_by_if", "expr_has_non_fsat_use",
                 "expr_has_non_fadd_use", "expr_only_used_by_iadd", "expr_only_used_by_fadd",
                 "src_not_fmul", "src_is_fmul", "src_float_alu", "src_not_single_use_float_alu",
                 "src_not_const_or_fsign"}


def fp_sort(bits):
    sorts = {16: z3.Float16, 32: z3.Float32, 64: z3.Float64}
    if bits not in sorts:
        raise Unmodelled("float size")
    return sorts[bits]()


def sort_bits(s):
    if isinstance(s, z3.FPSortRef):
        return s.ebits() + s.sbits()
    if isinstance(s, z3.BitVecSortRef):
        return s.size()
    return 1


def is_fp(x):
    return isinstance(x, z3.FPRef)


def is_bool(x):
    return isinstance(x, z3.BoolRef)


def shift_count(a, b):
    n = a.size()
    c = b & (n - 1) if b.size() >= 1 else b
    if b.size() > n:
        c = z3.Extract(n - 1, 0, c)
    elif b.size() < n:
        c = z3.ZeroExt(n - b.size(), c)
    return c


def logic(bool_op, bv_op):
    return lambda a, b: bool_op(a, b) if is_bool(a) else bv_op(a, b)


def fsign(a):
    """1.0 or -1.0 by the sign, a zero itself, +0.0 for NaN."""
    s = a.sort()
    return z3.If(z3.fpIsNaN(a), z3.FPVal(0.0, s),
                 z3.If(z3.fpGT(a, z3.FPVal(0.0, s)), z3.FPVal(1.0, s),
                       z3.If(z3.fpLT(a, z3.FPVal(0.0, s)), z3.FPVal(-1.0, s), a)))


def fminmax(is_max):
    """The IEEE minimum or maximum with -0.0 below +0.0; one NaN operand gives the other."""
    def op(a, b):
        both_zero = z3.And(z3.fpIsZero(a), z3.fpIsZero(b))
        pick_a = z3.fpIsPositive(a) if is_max else z3.fpIsNegative(a)
        return z3.If(both_zero, z3.If(pick_a, a, b), (z3.fpMax if is_max else z3.fpMin)(a, b))
    return op


FLOAT_OPS = {
    "fadd": lambda a, b: z3.fpAdd(RNE, a, b),
    "fsub": lambda a, b: z3.fpSub(RNE, a, b),
    "fmul": lambda a, b: z3.fpMul(RNE, a, b),
    "fmul_rtz": lambda a, b: z3.fpMul(RTZ, a, b),
    "ffma": lambda a, b, c: z3.fpFMA(RNE, a, b, c),
    "fneg": lambda a: z3.fpNeg(a),
    "fabs": lambda a: z3.fpAbs(a),
    "fmin": fminmax(False),
    "fmax": fminmax(True),
    "fsign": fsign,
    "fcanonicalize": lambda a: a,
    "ffloor": lambda a: z3.fpRoundToIntegral(RTN, a),
    "ffract": lambda a: z3.fpSub(RNE, a, z3.fpRoundToIntegral(RTN, a)),
    "fround_even": lambda a: z3.fpRoundToIntegral(RNE, a),
    "flt": lambda a, b: z3.fpLT(a, b),
    "fge": lambda a, b: z3.fpGEQ(a, b),
    "feq": lambda a, b: z3.fpEQ(a, b),
    "fneu": lambda a, b: z3.Not(z3.fpEQ(a, b)),
    # The ordered and unordered forms: an unordered comparison also holds when either is NaN.
    "ford": lambda a, b: z3.Not(z3.Or(z3.fpIsNaN(a), z3.fpIsNaN(b))),
    "funord": lambda a, b: z3.Or(z3.fpIsNaN(a), z3.fpIsNaN(b)),
    "fneo": lambda a, b: z3.Or(z3.fpLT(a, b), z3.fpGT(a, b)),
    "fequ": lambda a, b: z3.Not(z3.Or(z3.fpLT(a, b), z3.fpGT(a, b))),
    "fltu": lambda a, b: z3.Not(z3.fpGEQ(a, b)),
    "fgeu": lambda a, b: z3.Not(z3.fpLT(a, b)),
}

INT_OPS = {
    "iadd": lambda a, b: a + b,
    "isub": lambda a, b: a - b,
    "imul": lambda a, b: a * b,
    "ineg": lambda a: -a,
    "iabs": lambda a: z3.If(a < 0, -a, a),
    "inot": lambda a: z3.Not(a) if is_bool(a) else ~a,
    "iand": logic(z3.And, lambda a, b: a & b),
    "ior": logic(z3.Or, lambda a, b: a | b),
    "ixor": logic(z3.Xor, lambda a, b: a ^ b),
    "imin": lambda a, b: z3.If(a < b, a, b),
    "imax": lambda a, b: z3.If(a > b, a, b),
    "umin": lambda a, b: z3.If(z3.ULT(a, b), a, b),
    "umax": lambda a, b: z3.If(z3.UGT(a, b), a, b),
    "ishl": lambda a, b: a << shift_count(a, b),
    "ishr": lambda a, b: a >> shift_count(a, b),
    "ushr": lambda a, b: z3.LShR(a, shift_count(a, b)),
    "ieq": lambda a, b: a == b,
    "ine": lambda a, b: a != b,
    "ilt": lambda a, b: a < b,
    "ige": lambda a, b: a >= b,
    "ult": lambda a, b: z3.ULT(a, b),
    "uge": lambda a, b: z3.UGE(a, b),
    "bcsel": lambda c, a, b: z3.If(c, a, b),
    "bitfield_select": lambda m, a, b: (m & a) | (~m & b),
    # Bit tests read the bit whose index is the count modulo the value's size.
    "bitz": lambda a, b: z3.Extract(0, 0, z3.LShR(a, shift_count(a, b))) == 0,
    "bitnz": lambda a, b: z3.Extract(0, 0, z3.LShR(a, shift_count(a, b))) == 1,
    "u2u16": lambda a: z3.Extract(15, 0, a) if a.size() > 16 else z3.ZeroExt(16 - a.size(), a),
}

def resize(n, signed):
    """Integer conversion to n bits: truncation, or zero or sign extension."""
    def conv(a):
        if a.size() >= n:
            return z3.Extract(n - 1, 0, a)
        return (z3.SignExt if signed else z3.ZeroExt)(n - a.size(), a)
    return conv


def extract(unit, signed):
    """Field `index` of `unit` bits, zero or sign extended; 0 for an index past the value."""
    def ext(a, index):
        n = a.size()
        field = z3.Extract(unit - 1, 0, z3.LShR(a, index * unit)) if n > unit else a
        wide = (z3.SignExt if signed else z3.ZeroExt)(n - unit, field) if n > unit else field
        return z3.If(z3.ULT(index, n // unit), wide, z3.BitVecVal(0, n))
    return ext


for _n in (8, 16, 32, 64):
    INT_OPS[f"u2u{_n}"] = resize(_n, False)
    INT_OPS[f"i2i{_n}"] = resize(_n, True)
    INT_OPS[f"b2i{_n}"] = lambda a, n=_n: z3.If(a, z3.BitVecVal(1, n), z3.BitVecVal(0, n))
INT_OPS["i2imp"] = resize(16, True)


def bfi(m, a, b):
    """a shifted to the mask's lowest set bit, inserted into b under the mask."""
    ctz = z3.BitVecVal(m.size() - 1, m.size())
    for i in reversed(range(m.size() - 1)):
        ctz = z3.If(z3.Extract(i, i, m) == 1, z3.BitVecVal(i, m.size()), ctz)
    return z3.If(m == 0, b, (b & ~m) | ((a << ctz) & m))


INT_OPS["bfi"] = bfi


def bfe(signed):
    """The field of `bits` bits from `offset` (both modulo 32); 0 for no bits, the rest of the
    value for a field that reaches past bit 31."""
    def ext(a, offset, bits):
        n, o = bits & 31, offset & 31
        rest = (a >> o) if signed else z3.LShR(a, o)
        mask = (z3.BitVecVal(1, 32) << n) - 1
        field = z3.LShR(a, o) & mask
        if signed:
            sign = z3.LShR(field, n - 1) & 1
            field = z3.If(sign == 1, field | ~mask, field)
        return z3.If(n == 0, z3.BitVecVal(0, 32),
                     z3.If(z3.UGE(z3.ZeroExt(1, o) + z3.ZeroExt(1, n), 32), rest, field))
    return ext


INT_OPS["ubfe"] = bfe(False)
INT_OPS["ibfe"] = bfe(True)


def bit_index(x, lowest):
    """The index of the lowest or highest set bit of x as a 32-bit value, -1 when x is 0."""
    order = range(x.size()) if not lowest else reversed(range(x.size()))
    index = z3.BitVecVal(-1, 32)
    for i in order:
        index = z3.If(z3.Extract(i, i, x) == 1, z3.BitVecVal(i, 32), index)
    return index


def saturating(a, b, op, signed):
    n = a.size()
    ext = z3.SignExt if signed else z3.ZeroExt
    wide = op(ext(1, a), ext(1, b))
    if signed:
        lo, hi = -(1 << (n - 1)), (1 << (n - 1)) - 1
        return z3.If(wide < lo, z3.BitVecVal(lo, n),
                     z3.If(wide > hi, z3.BitVecVal(hi, n), z3.Extract(n - 1, 0, wide)))
    return z3.If(z3.UGT(wide, (1 << n) - 1), z3.BitVecVal(-1, n),
                 z3.If(wide < 0, z3.BitVecVal(0, n), z3.Extract(n - 1, 0, wide)))


def unsigned_saturating_sub(a, b):
    return z3.If(z3.ULT(a, b), z3.BitVecVal(0, a.size()), a - b)


INT_OPS.update({
    "find_lsb": lambda a: bit_index(a, True),
    "ufind_msb": lambda a: bit_index(a, False),
    "ifind_msb": lambda a: bit_index(z3.If(a < 0, ~a, a), False),
    "bit_count": lambda a: z3.ZeroExt(24, popcount(a)) if a.size() > 1 else z3.ZeroExt(31, a),
    "uadd_sat": lambda a, b: saturating(a, b, lambda x, y: x + y, False),
    "usub_sat": unsigned_saturating_sub,
    "iadd_sat": lambda a, b: saturating(a, b, lambda x, y: x + y, True),
    "isub_sat": lambda a, b: saturating(a, b, lambda x, y: x - y, True),
    "uadd_carry": lambda a, b: z3.If(z3.ULT(a + b, a), z3.BitVecVal(1, a.size()),
                                     z3.BitVecVal(0, a.size())),
    "usub_borrow": lambda a, b: z3.If(z3.ULT(a, b), z3.BitVecVal(1, a.size()),
                                      z3.BitVecVal(0, a.size())),
})
INT_OPS.update({
    "extract_u8": extract(8, False),
    "extract_i8": extract(8, True),
    "extract_u16": extract(16, False),
    "extract_i16": extract(16, True),
    "pack_64_2x32_split": lambda lo, hi: z3.Concat(hi, lo),
    "unpack_64_2x32_split_x": lambda a: z3.Extract(31, 0, a),
    "unpack_64_2x32_split_y": lambda a: z3.Extract(63, 32, a),
    "imul_2x32_64": lambda a, b: z3.SignExt(32, a) * z3.SignExt(32, b),
    "umul_2x32_64": lambda a, b: z3.ZeroExt(32, a) * z3.ZeroExt(32, b),
    "msad_4x8": lambda r, s, acc: acc + z3.Sum([
        z3.If(z3.Extract(8 * k + 7, 8 * k, r) == 0, z3.BitVecVal(0, 32),
              z3.If(z3.UGT(z3.Extract(8 * k + 7, 8 * k, r), z3.Extract(8 * k + 7, 8 * k, s)),
                    z3.ZeroExt(24, z3.Extract(8 * k + 7, 8 * k, r) - z3.Extract(8 * k + 7, 8 * k, s)),
                    z3.ZeroExt(24, z3.Extract(8 * k + 7, 8 * k, s) - z3.Extract(8 * k + 7, 8 * k, r))))
        for k in range(4)]),
    "bitfield_reverse": lambda a: z3.Concat(*[z3.Extract(i, i, a) for i in range(a.size())]),
    "imul_high": lambda a, b: z3.Extract(2 * a.size() - 1, a.size(),
                                         z3.SignExt(a.size(), a) * z3.SignExt(a.size(), b)),
    "umul_high": lambda a, b: z3.Extract(2 * a.size() - 1, a.size(),
                                         z3.ZeroExt(a.size(), a) * z3.ZeroExt(a.size(), b)),
})
FLOAT_OPS["fsqrt"] = lambda a: z3.fpSqrt(RNE, a)
# Saturation: NaN and both zeros give +0.0.
FLOAT_OPS["fsat"] = lambda a: z3.If(z3.fpGT(a, z3.FPVal(0.0, a.sort())),
                                    z3.If(z3.fpLT(a, z3.FPVal(1.0, a.sort())), a,
                                          z3.FPVal(1.0, a.sort())),
                                    z3.FPVal(0.0, a.sort()))
# Set-on-compare: 1.0 where the comparison holds, else 0.0.
for _name, _cmp in (("seq", "feq"), ("sne", "fneu"), ("slt", "flt"), ("sge", "fge")):
    FLOAT_OPS[_name] = lambda a, b, c=_cmp: z3.If(FLOAT_OPS[c](a, b), z3.FPVal(1.0, a.sort()),
                                                  z3.FPVal(0.0, a.sort()))
# The conversions of booleans, by the size of their result.
BOOL_FAMILIES = {"b2f": "b2f32", "b2i": "b2i32"}
for _n, _sort in ((16, z3.Float16), (32, z3.Float32), (64, z3.Float64)):
    FLOAT_OPS[f"b2f{_n}"] = lambda a, s=_sort: z3.If(a, z3.FPVal(1.0, s()), z3.FPVal(0.0, s()))


def zero_factor(a, b):
    return z3.Or(z3.fpIsZero(a), z3.fpIsZero(b))


# The zero-preserving multiplies: a zero factor gives +0.0 (plus the addend), whatever the other.
FLOAT_OPS["fmulz"] = lambda a, b: z3.If(zero_factor(a, b), z3.FPVal(0.0, a.sort()),
                                        z3.fpMul(RNE, a, b))
FLOAT_OPS["ffmaz"] = lambda a, b, c: z3.If(zero_factor(a, b),
                                           z3.fpAdd(RNE, z3.FPVal(0.0, a.sort()), c),
                                           z3.fpFMA(RNE, a, b, c))
# fmad rounds the product before the addition.
FLOAT_OPS["fmad"] = lambda a, b, c: z3.fpAdd(RNE, z3.fpMul(RNE, a, b), c)
FLOAT_OPS["fmadz"] = lambda a, b, c: z3.If(zero_factor(a, b),
                                           z3.fpAdd(RNE, z3.FPVal(0.0, a.sort()), c),
                                           z3.fpAdd(RNE, z3.fpMul(RNE, a, b), c))
# Conversions to floats round to nearest even.
for _n, _sort in ((16, z3.Float16), (32, z3.Float32), (64, z3.Float64)):
    FLOAT_OPS[f"f2f{_n}"] = lambda a, s=_sort: z3.fpFPToFP(RNE, a, s())
    FLOAT_OPS[f"i2f{_n}"] = lambda a, s=_sort: z3.fpSignedToFP(RNE, a, s())
    FLOAT_OPS[f"u2f{_n}"] = lambda a, s=_sort: z3.fpUnsignedToFP(RNE, a, s())

# Scaling by a power of two is computed exactly in a format wide enough for every float operand
# and every exponent that matters here, then rounded once to the format of the result.
WIDE = z3.FPSort(15, 64)
WIDE_BIAS = (1 << 14) - 1
# Past this exponent every finite nonzero operand overflows or underflows at every size.
EXP_LIMIT = 3000
# The conversions whose result is always integral (or an infinity where it overflows).
INT_TO_FLOAT = {f"{k}2f{n}" for k in "iu" for n in (16, 32, 64)}


def clamp(e, limit):
    lo, hi = z3.BitVecVal(-limit, e.size()), z3.BitVecVal(limit, e.size())
    return z3.If(e < lo, lo, z3.If(e > hi, hi, e))


def pow2_wide(e):
    """2^e in the wide format, for a 32-bit e within [-EXP_LIMIT, EXP_LIMIT]."""
    return z3.fpFP(z3.BitVecVal(0, 1), z3.Extract(14, 0, e + WIDE_BIAS),
                   z3.BitVecVal(0, WIDE.sbits() - 1))


def signed_zero(negative, sort):
    return z3.If(negative, z3.FPVal(-0.0, sort), z3.FPVal(0.0, sort))


def fexp2_integral(x):
    """exp2 of an integral value, an infinity or NaN, as the constant evaluator computes it: in
    single precision whatever the size (the operand rounded to single first), the exact power
    of two rounded once to single (an infinity past 2^127, denormals below 2^-126), then
    converted to the size of the result."""
    single = z3.fpFPToFP(RNE, x, z3.Float32())
    limit = z3.FPVal(300.0, z3.Float32())
    clamped = z3.If(z3.fpGT(single, limit), limit,
                    z3.If(z3.fpLT(single, z3.fpNeg(limit)), z3.fpNeg(limit), single))
    r = z3.fpFPToFP(RNE, pow2_wide(z3.fpToSBV(RTZ, clamped, z3.BitVecSort(32))), z3.Float32())
    r = z3.If(z3.fpIsNaN(x), z3.fpNaN(z3.Float32()), r)
    return z3.fpFPToFP(RNE, r, x.sort())


def ldexp(a, e):
    """a × 2^e as the constant evaluator computes it: in single precision at 16 and 32 bits and
    in double at 64, every result outside the normal range of that precision (an overflow, an
    underflow, an infinite or NaN a) becoming the zero of a's sign (a NaN's sign is not
    modelled, so either zero may come of it), then converted to the size of the result."""
    work = z3.Float64() if sort_bits(a.sort()) == 64 else z3.Float32()
    wide = z3.fpMul(RNE, z3.fpFPToFP(RNE, a, WIDE), pow2_wide(clamp(e, EXP_LIMIT)))
    r = z3.fpFPToFP(RNE, wide, work)
    negative = z3.If(z3.fpIsNaN(a), z3.FreshBool("nan_sign"), z3.fpIsNegative(a))
    r = z3.If(z3.fpIsNormal(r), r, signed_zero(negative, work))
    return z3.fpFPToFP(RNE, r, a.sort())


# exp2 has a model only where its operand is integral (see Domain.value).
FLOAT_OPS["fexp2"] = fexp2_integral
FLOAT_OPS["ldexp"] = ldexp

REAL_OPS = {
    "fadd": lambda a, b: a + b,
    "fsub": lambda a, b: a - b,
    "fmul": lambda a, b: a * b,
    "ffma": lambda a, b, c: a * b + c,
    "fneg": lambda a: -a,
    "fabs": lambda a: z3.If(a < 0, -a, a),
    "flrp": lambda a, b, c: a * (1 - c) + b * c,
    "fcanonicalize": lambda a: a,
    "fmin": lambda a, b: z3.If(a < b, a, b),
    "fmax": lambda a, b: z3.If(a > b, a, b),
    "flt": lambda a, b: a < b,
    "fge": lambda a, b: a >= b,
}


class Domain:
    """Values of one rule at one bit size: kind "ieee" (floats as IEEE floats) or "real"."""

    def __init__(self, kind, bits, ops_table):
        self.kind, self.bits, self.table = kind, bits, ops_table
        self.vars, self.var_sorts = {}, {}
        self.float_vars = []

    def sort_of(self, base, bits):
        if base == 0x06:
            return z3.BoolSort()
        if base == 0x80:
            return z3.RealSort() if self.kind == "real" else fp_sort(bits)
        return z3.BitVecSort(bits)

    def input_sort(self, e, i):
        row = self.table[e.op]
        t = row["in_types"][i]
        bits = t & 0x79 or None
        if (t & 0x86) == 0x06:
            return z3.BoolSort()
        return self.sort_of(t & 0x86, bits or self.bits), bits is not None

    def infer(self, n):
        """Sorts of the search pattern's variables from the inputs that read them."""
        if isinstance(n, R.Expr):
            op = BOOL_FAMILIES.get(n.op, n.op)
            if op not in self.table:
                raise Unmodelled(f"no model of {n.op}")
            if n.comp is not None:
                raise Unmodelled("component")
            for i, s in enumerate(n.srcs):
                row = self.table[op]
                if row["in_comps"][i] > 1:
                    raise Unmodelled("vector operand")
                if isinstance(s, R.Var) and s.name not in self.var_sorts:
                    t = row["in_types"][i]
                    bits = t & 0x79 or (s.bits or self.bits)
                    self.var_sorts[s.name] = self.sort_of(t & 0x86, bits)
                self.infer(s)

    def var(self, name):
        if name not in self.vars:
            s = self.var_sorts[name]
            self.vars[name] = z3.Const(name, s)
            if isinstance(s, z3.FPSortRef):
                self.float_vars.append(self.vars[name])
        return self.vars[name]

    def const(self, c, sort):
        if sort is None:
            raise Unmodelled("constant of unknown size")
        if isinstance(sort, z3.BoolSortRef) or sort == z3.BoolSort():
            if c.kind == "bool":
                return z3.BoolVal(c.value)
            return z3.BoolVal(bool(c.value & 1))
        if sort == z3.RealSort():
            if c.kind != "float" or c.value != c.value or abs(c.value) == float("inf"):
                raise Unmodelled("constant")
            return z3.RealVal(c.value)
        if isinstance(sort, z3.FPSortRef):
            if c.kind != "float":
                raise Unmodelled("integer constant in a float")
            return z3.FPVal(c.value, sort)
        if c.kind == "float":
            raise Unmodelled("float constant in an integer")
        v = (-1 if c.value is True else int(c.value)) if c.kind == "bool" else int(c.value)
        return z3.BitVecVal(v & ((1 << sort.size()) - 1), sort.size())

    def ops(self):
        if self.kind == "real":
            return REAL_OPS
        merged = dict(INT_OPS)
        merged.update(FLOAT_OPS)
        return merged

    def value(self, n, expected, conds):
        if isinstance(n, R.Var):
            if n.swizzle:
                raise Unmodelled("swizzle")
            if n.cond:
                conds.append((n.cond, n.name))
            return self.var(n.name)
        if isinstance(n, R.Const):
            return self.const(n, expected)
        if n.cond:
            conds.append((n.cond, None))
        ops = self.ops()
        op = n.op
        if op in BOOL_FAMILIES:
            # The member of a boolean conversion family is the one of the result's size.
            op += str(sort_bits(expected) if expected is not None else self.bits)
        if op not in ops or op not in self.table:
            raise Unmodelled(f"no model of {n.op}")
        if op == "fexp2" and not (isinstance(n.srcs[0], R.Expr) and n.srcs[0].op in INT_TO_FLOAT):
            raise Unmodelled("fexp2 of a value that may not be integral")
        row = self.table[op]
        k = len(n.srcs)
        out_unsized = not (row["out_type"] & 0x79)
        # The unsized operands share one sort: the first non-constant's, else the expected one.
        args = [None] * k
        shared = None
        for i, s in enumerate(n.srcs):
            t = row["in_types"][i]
            if t & 0x79 or (t & 0x86) == 0x06:
                continue
            if not isinstance(s, R.Const):
                hint = expected if out_unsized else None
                args[i] = self.value(s, hint, conds)
                if shared is None:
                    shared = args[i].sort()
        if shared is None and out_unsized and expected is not None:
            shared = expected
        for i, s in enumerate(n.srcs):
            if args[i] is not None:
                continue
            t = row["in_types"][i]
            if (t & 0x86) == 0x06:
                want = z3.BoolSort()
            elif t & 0x79:
                want = self.sort_of(t & 0x86, t & 0x79)
            elif shared is not None and isinstance(s, R.Const) and s.kind == "float" and \
                    isinstance(shared, z3.FPSortRef) and (t & 0x86) != 0x80:
                # A float constant beside a float value in an untyped operand (a select's).
                want = shared
            elif shared is not None:
                want = self.sort_of(t & 0x86, sort_bits(shared)) if self.kind != "real" else shared
            else:
                want = self.sort_of(t & 0x86, self.bits)
            args[i] = self.value(s, want, conds)
        return ops[op](*args)


def fclass_assumption(cond, x):
    """What a float-class condition says of x, infinities and NaN included: the classes it
    rules out where the instruction keeps them are ruled out here too."""
    zero = z3.FPVal(0.0, x.sort())
    one = z3.FPVal(1.0, x.sort())
    nan, inf = z3.fpIsNaN(x), z3.fpIsInf(x)
    integral = z3.fpEQ(z3.fpRoundToIntegral(RTN, x), x)
    classes = {
        "fclass_lt_zero_num": z3.fpLT(x, zero),
        "fclass_lt_zero": z3.Or(z3.fpLT(x, zero), nan),
        "fclass_gt_zero_num": z3.fpGT(x, zero),
        "fclass_gt_zero": z3.Or(z3.fpGT(x, zero), nan),
        "fclass_ge_zero_num": z3.fpGEQ(x, zero),
        "fclass_ge_zero": z3.Or(z3.fpGEQ(x, zero), nan),
        "fclass_ge_pos_zero": z3.Or(z3.fpGT(x, zero), z3.And(z3.fpIsPositive(x), z3.fpIsZero(x)), nan),
        "fclass_le_zero_num": z3.fpLEQ(x, zero),
        "fclass_le_zero": z3.Or(z3.fpLEQ(x, zero), nan),
        "fclass_zero_to_one_num": z3.And(z3.fpGEQ(x, zero), z3.fpLEQ(x, one)),
        "fclass_zero_to_one": z3.Or(z3.And(z3.fpGEQ(x, zero), z3.fpLEQ(x, one)), nan),
        "fclass_open_zero_one": z3.And(z3.fpGT(x, zero), z3.fpLT(x, one)),
        "fclass_ge_one_num": z3.fpGEQ(x, one),
        "fclass_ge_one": z3.Or(z3.fpGEQ(x, one), nan),
        "fclass_le_one": z3.Or(z3.fpLEQ(x, one), nan),
        "fclass_nonneg_integral": z3.Or(z3.And(z3.fpGEQ(x, zero), z3.Or(integral, inf)), nan),
        "fclass_not_zero": z3.Not(z3.fpIsZero(x)),
        "fclass_not_zero_num": z3.Not(z3.Or(z3.fpIsZero(x), nan)),
        "fclass_finite_not_zero": z3.Not(z3.Or(z3.fpIsZero(x), nan, inf)),
        "fclass_finite": z3.Not(z3.Or(nan, inf)),
        "fclass_not_nan": z3.Not(nan),
        "fclass_integral": z3.Or(integral, inf, nan),
        "const_all_nan": nan,
        "const_any_nan": nan,
    }
    return classes.get(cond)


def popcount(x):
    return z3.Sum([z3.ZeroExt(7, z3.Extract(i, i, x)) for i in range(x.size())])


def int_assumption(cond, x):
    """What a condition on an integer value or constant says of it; None where it has no model.
    Each is at most as strong as the condition, so that a proof covers every value it admits."""
    n = x.size()
    ones = z3.BitVecVal(-1, n)
    pow2 = z3.And(x != 0, x & (x - 1) == 0)
    half = n // 2
    low = z3.BitVecVal((1 << half) - 1, n)
    high = ~low
    filled = x | (x - 1)
    conds = {
        "const_pos_pow2": pow2,
        "const_neg_pow2": z3.And(x != z3.BitVecVal(1 << (n - 1), n), (-x) != 0, (-x) & (-x - 1) == 0),
        "const_two_bits": popcount(x) == 2,
        "const_low_mask": z3.And(x != ones, x & (x + 1) == 0),
        "const_bit_run": z3.And(x != 0, x != ones, filled & (filled + 1) == 0),
        "const_low5_not_zero": x & 0x1f != 0,
        "const_below_32": z3.ULT(x, 32),
        "const_not_zero": x != 0,
        "not_const_zero": x != 0,
        "const_not_all_ones": x != ones,
        "const_odd": x & 1 == 1,
        "const_low_half_zero": x & low == 0,
        "const_high_half_zero": x & high == 0,
        "const_low_half_ones": x & low == low,
        "const_high_half_ones": x & high == high,
    }
    for k in range(1, 7):
        conds[f"known_multiple_of_{1 << k}"] = z3.Extract(k - 1, 0, x) == 0 if n > k else x == 0
    return conds.get(cond)


def condition_assumption(cond, var, d):
    if cond in NEUTRAL_CONDS:
        return True
    if var is None:
        return None
    x = d.vars.get(var)
    if x is None:
        return None
    if is_fp(x):
        return fclass_assumption(cond, x)
    if isinstance(x, z3.BitVecRef) and x.size() > 1:
        return int_assumption(cond, x)
    return None


def equal(a, b, nsz):
    if is_fp(a):
        same = z3.Or(z3.And(z3.fpIsNaN(a), z3.fpIsNaN(b)), a == b)
        if nsz:
            same = z3.Or(same, z3.fpEQ(a, b))
        return same
    return a == b


def root_sort(d, rule):
    row = d.table[rule.search.op] if rule.search.op in d.table else None
    if row is None:
        raise Unmodelled(f"no model of {rule.search.op}")
    t = row["out_type"]
    if (t & 0x86) == 0x06:
        return z3.BoolSort()
    return d.sort_of(t & 0x86, t & 0x79 or d.bits)


def prove(rule, ops_table, timeout_ms, deadline):
    """Returns (verdict, detail) with verdict one of proved, refuted, interp."""
    if rule.check == "interp":
        return "interp", "checked by the interpreter"
    if rule.check == "half":
        return "interp", "checked by the interpreter at half precision"
    if rule.check == "ulp":
        return "interp", "checked by the interpreter within a few units in the last place"
    if time.time() > deadline:
        return "interp", "time budget spent"
    is_float = any(isinstance(n, R.Expr) and n.op in ops_table and
                   any((t & 0x86) == 0x80 for t in ops_table[n.op]["in_types"] +
                       [ops_table[n.op]["out_type"]]) for n in R.walk(rule.search))
    if rule.check == "real":
        kinds = [("real", 32)]
    else:
        import nir_algebraic_gen as G
        kinds = [("ieee", b) for b in G.rule_bits(rule, ops_table) if b != 1 or not is_float]
    proved = []
    for kind, bits in kinds:
        d = Domain(kind, bits, ops_table)
        conds = []
        try:
            d.infer(rule.search)
            expected = root_sort(d, rule) if kind != "real" else None
            lhs = d.value(rule.search, expected, conds)
            rhs = d.value(rule.replace, lhs.sort(), conds)
        except (Unmodelled, z3.Z3Exception) as e:
            return "interp", str(e)
        if lhs.sort() != rhs.sort():
            return "interp", "sorts differ"
        # A root whose uses read only its low bits is compared in those bits.
        low_bits = {"expr_low8_bits_read": 8, "expr_low16_bits_read": 16}.get(rule.search.cond)
        if low_bits:
            conds = [c for c in conds if c != (rule.search.cond, None)]
            if not isinstance(lhs, z3.BitVecRef):
                return "interp", "low bits of a float"
            if lhs.size() > low_bits:
                lhs, rhs = z3.Extract(low_bits - 1, 0, lhs), z3.Extract(low_bits - 1, 0, rhs)
        assumptions = []
        for cond, var in conds:
            a = condition_assumption(cond, var, d)
            if a is None:
                return "interp", f"condition {cond}"
            if a is not True:
                assumptions.append(a)
        if rule.check == "finite":
            for x in d.float_vars:
                assumptions.append(z3.Not(z3.Or(z3.fpIsNaN(x), z3.fpIsInf(x))))
        s = z3.Solver()
        s.set("timeout", timeout_ms)
        s.add(*assumptions)
        s.add(z3.Not(equal(lhs, rhs, rule.check in ("nsz", "real", "finite"))))
        r = s.check()
        if r == z3.sat:
            return "refuted", f"at {bits}: {s.model()}"
        if r == z3.unknown:
            return "interp", f"solver gave up at {bits} bits"
        proved.append(str(bits) if kind != "real" else "reals")
    return "proved", ",".join(proved)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--ops", required=True)
    ap.add_argument("--timeout-ms", type=int, default=5000)
    ap.add_argument("--budget-seconds", type=float, default=240)
    ap.add_argument("--shard", default="0/1",
                    help="K/N: prove only the rules whose position in the file is K modulo N")
    ap.add_argument("rules", nargs="+")
    args = ap.parse_args()
    shard, shards = (int(x) for x in args.shard.split("/"))
    ops = R.load_ops(args.ops, os.path.dirname(os.path.abspath(args.ops)))
    deadline = time.time() + args.budget_seconds
    failed = False
    for path in args.rules:
        table = R.read_rules(path, ops)
        counts = {"proved": 0, "refuted": 0, "interp": 0}
        for position, rule in enumerate(table.rules):
            if position % shards != shard:
                continue
            verdict, detail = prove(rule, ops, args.timeout_ms, deadline)
            counts[verdict] += 1
            if verdict != "proved":
                print(f"{os.path.basename(path)}:{rule.line_no}: {verdict} ({detail}): "
                      f"{rule.text.split(';')[0].strip()}")
            failed |= verdict == "refuted"
        print(f"{table.name} ({args.shard}): {counts['proved']} proved, {counts['interp']} left to the "
              f"interpreter, {counts['refuted']} refuted")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
