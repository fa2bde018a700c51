#!/usr/bin/env python3
"""Proves algebraic rules with Z3: for every input, the replacement computes what the search
pattern computes, under the rule's conditions, at each bit size the rule is checked at.

Integer rules are proved over bit-vectors of the bit size. Float rules are proved over IEEE
floats of the bit size (round to nearest even), comparing bit for bit with every NaN equal, or
with the two zeros equal too for rules marked "check nsz". Rules marked "check real" reorder
operations (their search expressions are inexact) and are proved over the real numbers.
Rules marked "check interp", and rules using an operation or condition that has no model
here, are left to the interpreter test, which runs every rule on special and random inputs.

Exit status 1 when some rule has a counterexample (printed), 0 otherwise.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nir_algebraic_rules as R  # noqa: E402

import z3  # noqa: E402


class Unmodelled(Exception):
    pass


FP_SORTS = {16: z3.Float16(), 32: z3.Float32(), 64: z3.Float64()}
RNE, RTZ = z3.RNE(), z3.RTZ()

# Conditions that say nothing about values (the shape of the IR or its uses).
NEUTRAL_CONDS = {"src_not_constant", "expr_single_use", "expr_only_float_uses",
                 "expr_only_float_uses_no_sz", "expr_not_used_by_if", "expr_has_non_fsat_use",
                 "expr_has_non_fadd_use", "expr_only_used_by_iadd", "expr_only_used_by_fadd",
                 "src_not_fmul", "src_is_fmul", "src_float_alu", "src_not_single_use_float_alu",
                 "src_not_const_or_fsign"}


def fp_ops(bits):
    s = FP_SORTS[bits]
    one = z3.FPVal(1.0, s)

    def fsign(a):
        return z3.If(z3.fpGT(a, z3.FPVal(0.0, s)), one,
                     z3.If(z3.fpLT(a, z3.FPVal(0.0, s)), -one, a))

    return {
        "fadd": lambda a, b: z3.fpAdd(RNE, a, b),
        "fsub": lambda a, b: z3.fpSub(RNE, a, b),
        "fmul": lambda a, b: z3.fpMul(RNE, a, b),
        "fmul_rtz": lambda a, b: z3.fpMul(RTZ, a, b),
        "ffma": lambda a, b, c: z3.fpFMA(RNE, a, b, c),
        "fneg": lambda a: z3.fpNeg(a),
        "fabs": lambda a: z3.fpAbs(a),
        "fmin": lambda a, b: z3.fpMin(a, b),
        "fmax": lambda a, b: z3.fpMax(a, b),
        "fsign": fsign,
        "fcanonicalize": lambda a: a,
    }


def real_ops():
    return {
        "fadd": lambda a, b: a + b,
        "fsub": lambda a, b: a - b,
        "fmul": lambda a, b: a * b,
        "ffma": lambda a, b, c: a * b + c,
        "fneg": lambda a: -a,
        "flrp": lambda a, b, c: a * (1 - c) + b * c,
        "fcanonicalize": lambda a: a,
    }


def int_ops(bits):
    return {
        "iadd": lambda a, b: a + b,
        "isub": lambda a, b: a - b,
        "imul": lambda a, b: a * b,
        "ineg": lambda a: -a,
        "inot": lambda a: ~a,
        "iand": lambda a, b: a & b,
        "ior": lambda a, b: a | b,
        "ixor": lambda a, b: a ^ b,
    }


class Domain:
    def __init__(self, kind, bits):
        self.kind, self.bits = kind, bits
        self.ops = {"real": real_ops, "float": lambda: fp_ops(bits),
                    "int": lambda: int_ops(bits)}[kind]()
        self.vars = {}

    def var(self, name):
        if name not in self.vars:
            if self.kind == "real":
                self.vars[name] = z3.Real(name)
            elif self.kind == "float":
                self.vars[name] = z3.FP(name, FP_SORTS[self.bits])
            else:
                self.vars[name] = z3.BitVec(name, self.bits)
        return self.vars[name]

    def const(self, c):
        if self.kind == "real":
            if c.kind != "float" or c.value != c.value or abs(c.value) == float("inf"):
                raise Unmodelled("constant")
            return z3.RealVal(c.value)
        if self.kind == "float":
            if c.kind != "float":
                raise Unmodelled("constant")
            return z3.FPVal(c.value, FP_SORTS[self.bits])
        if c.kind == "float":
            raise Unmodelled("constant")
        return z3.BitVecVal(int(c.value) & ((1 << self.bits) - 1), self.bits)

    def value(self, n, conds):
        if isinstance(n, R.Var):
            if n.bits and n.bits != self.bits:
                raise Unmodelled("mixed bit sizes")
            if n.cond:
                conds.append(n.cond)
            return self.var(n.name)
        if isinstance(n, R.Const):
            return self.const(n)
        if n.bits and n.bits != self.bits:
            raise Unmodelled("mixed bit sizes")
        if n.comp is not None:
            raise Unmodelled("component")
        if n.cond:
            conds.append(n.cond)
        if n.op not in self.ops:
            raise Unmodelled(f"no model of {n.op}")
        return self.ops[n.op](*[self.value(s, conds) for s in n.srcs])


def equal(kind, a, b, nsz):
    if kind == "float":
        same = z3.Or(z3.And(z3.fpIsNaN(a), z3.fpIsNaN(b)), a == b)
        if nsz:
            same = z3.Or(same, z3.fpEQ(a, b))
        return same
    return a == b


def prove(rule, ops_table, timeout_ms):
    """Returns (verdict, detail) with verdict one of proved, refuted, interp."""
    if rule.check == "interp":
        return "interp", "vector operations"
    sizes = rule.bits or None
    results = []
    is_float = any(isinstance(n, R.Expr) and n.op in ops_table and
                   (ops_table[n.op]["out_type"] & 0x86) == 0x80 for n in R.walk(rule.search))
    if rule.check == "real":
        kinds = [("real", 0)]
    elif is_float:
        kinds = [("float", b) for b in (sizes or [16, 32, 64])]
    else:
        kinds = [("int", b) for b in (sizes or [8, 16, 32, 64])]
    for kind, bits in kinds:
        d = Domain(kind, bits)
        conds = []
        try:
            lhs = d.value(rule.search, conds)
            rhs = d.value(rule.replace, conds)
        except Unmodelled as e:
            return "interp", str(e)
        for c in conds:
            if c not in NEUTRAL_CONDS:
                return "interp", f"condition {c}"
        s = z3.Solver()
        s.set("timeout", timeout_ms)
        s.add(z3.Not(equal(kind, lhs, rhs, rule.check in ("nsz", "real"))))
        r = s.check()
        if r == z3.sat:
            return "refuted", f"at {bits or 'real'}: {s.model()}"
        if r == z3.unknown:
            return "interp", f"solver gave up at {bits} bits"
        results.append(bits)
    return "proved", ",".join(str(b) for b in results) or "reals"


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--ops", required=True)
    ap.add_argument("--timeout-ms", type=int, default=60000)
    ap.add_argument("rules", nargs="+")
    args = ap.parse_args()
    ops = R.load_ops(args.ops, os.path.dirname(os.path.abspath(args.ops)))
    failed = False
    for path in args.rules:
        table = R.read_rules(path, ops)
        counts = {"proved": 0, "refuted": 0, "interp": 0}
        for rule in table.rules:
            verdict, detail = prove(rule, ops, args.timeout_ms)
            counts[verdict] += 1
            if verdict != "proved":
                print(f"{os.path.basename(path)}:{rule.line_no}: {verdict} ({detail}): "
                      f"{rule.text.split(';')[0].strip()}")
            failed |= verdict == "refuted"
        print(f"{table.name}: {counts['proved']} proved, {counts['interp']} left to the "
              f"interpreter, {counts['refuted']} refuted")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
