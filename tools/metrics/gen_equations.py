#!/usr/bin/env python3
"""Generates the counter equations from their data file: one C++ function per equation and a
table indexed by equation number with each result type.

Formula language: integer constants (u64) and constants with a decimal point (double); slots
GPU_TIME, GPU_CLOCK, A[i], B[i], C[i], PC[i], PEC[i]; system variables and device fields by name;
subslice_masks[expr], slices_with_subslice(k); + - * on u64 (wrapping) or double; >> and & on
u64; comparisons, && and ?: ; udiv, fdiv, F, U, f32, min, max. Every operation gets its type
here, and a formula that mixes types without an explicit conversion is refused."""
import argparse
import re
import sys

U64, DOUBLE, FLOAT, BOOL = "u64", "double", "float", "bool"

SLOTS = {"A": "a_counter_slot", "B": "b_counter_slot", "C": "c_counter_slot",
         "PC": "perf_counter_slot", "PEC": "pec_slot"}
SYSVARS = {"eu_count", "slice_count", "subslice_count", "eu_count_first_slices", "l3_bank_count",
           "l3_bank_count_div4", "enabled_slice_count", "color_pipe_total", "geom_pipe_count",
           "color_pipe_count", "slice_mask", "subslice_mask", "min_frequency_hz", "max_frequency_hz"}
DEVICE = {
    "timestamp_frequency": "uint64_t(d->timestamp_frequency)",
    "num_thread_per_eu": "uint64_t(uint32_t(d->num_thread_per_eu))",
    "subslice_slice_stride": "uint64_t(d->subslice_slice_stride)",
    "compute_busy_divisor": "korva_perf_eq_compute_busy_divisor(d)",
    "copy_stall_divisor": "korva_perf_eq_copy_stall_divisor(d)",
}

TOKEN = re.compile(r"\s*(?:(\d+\.\d+)|(\d+)|([A-Za-z_][A-Za-z_0-9]*)|(&&|>=|<=|==|!=|>>|[-+*?:(),\[\]&<>]))")


class FormulaError(Exception):
    pass


def tokenize(text):
    out, at = [], 0
    text = text.strip()
    while at < len(text):
        m = TOKEN.match(text, at)
        if not m or m.end() == at:
            raise FormulaError("cannot read %r" % text[at:])
        at = m.end()
        dbl, num, name, op = m.groups()
        out.append(("double", dbl) if dbl else ("int", num) if num else ("name", name) if name else ("op", op))
    out.append(("end", None))
    return out


class Expr:
    def __init__(self, code, typ, const=None):
        self.code, self.type, self.const = code, typ, const


# Binding strength of the binary operators, as in C.
BINARY = {"*": 10, "+": 9, "-": 9, ">>": 8, ">=": 7, "<=": 7, ">": 7, "<": 7, "==": 6, "!=": 6,
          "&": 5, "&&": 4}


class Parser:
    def __init__(self, text):
        self.toks = tokenize(text)
        self.at = 0
        self.uses_device = False

    def peek(self):
        return self.toks[self.at]

    def take(self, value=None):
        tok = self.toks[self.at]
        if value is not None and tok[1] != value:
            raise FormulaError("expected %s, found %s" % (value, tok[1]))
        self.at += 1
        return tok

    def parse(self):
        e = self.ternary()
        if self.peek()[0] != "end":
            raise FormulaError("trailing %s" % self.peek()[1])
        return e

    def ternary(self):
        cond = self.binary(0)
        if self.peek() == ("op", "?"):
            self.take("?")
            a = self.ternary()
            self.take(":")
            b = self.ternary()
            if cond.type != BOOL:
                raise FormulaError("condition is not a comparison")
            a, b = unify(a, b)
            return Expr("(%s ? %s : %s)" % (cond.code, a.code, b.code), a.type)
        return cond

    def binary(self, min_strength):
        left = self.unary()
        while True:
            tok = self.peek()
            if tok[0] != "op" or tok[1] not in BINARY or BINARY[tok[1]] <= min_strength - 1 or BINARY[tok[1]] < min_strength:
                return left
            op = tok[1]
            self.take()
            right = self.binary(BINARY[op] + 1)
            left = combine(op, left, right)

    def unary(self):
        kind, value = self.take()
        if kind == "int":
            return Expr("uint64_t(%sull)" % value, U64, int(value))
        if kind == "double":
            return Expr(repr(float(value)), DOUBLE, float(value))
        if kind == "op" and value == "(":
            e = self.ternary()
            self.take(")")
            return Expr("(%s)" % e.code, e.type, e.const)
        if kind != "name":
            raise FormulaError("unexpected %s" % value)
        if value in SLOTS:
            self.take("[")
            index = self.take()
            if index[0] != "int":
                raise FormulaError("slot index must be a number")
            self.take("]")
            return Expr("s[q->%s + %s]" % (SLOTS[value], index[1]), U64)
        if value == "GPU_TIME":
            return Expr("s[q->gpu_time_slot]", U64)
        if value == "GPU_CLOCK":
            return Expr("s[q->gpu_clock_slot]", U64)
        if value in SYSVARS:
            return Expr("p->sys_vars.%s" % value, U64)
        if value in DEVICE:
            self.uses_device = True
            return Expr(DEVICE[value], U64)
        if value == "subslice_masks":
            self.take("[")
            index = self.ternary()
            self.take("]")
            need(index, U64)
            self.uses_device = True
            return Expr("korva_perf_eq_subslice_byte(d, %s)" % index.code, U64)
        if self.peek() != ("op", "("):
            raise FormulaError("unknown name %s" % value)
        self.take("(")
        args = [self.ternary()]
        while self.peek() == ("op", ","):
            self.take(",")
            args.append(self.ternary())
        self.take(")")
        return call(self, value, args)


def need(e, typ):
    if e.type != typ:
        raise FormulaError("%s where %s is needed: %s" % (e.type, typ, e.code))


def as_double(e):
    """A double operand: doubles as they are, floats widened exactly, integer constants exactly."""
    if e.type == DOUBLE:
        return e
    if e.type == FLOAT:
        return Expr("double(%s)" % e.code, DOUBLE)
    if e.type == U64 and e.const is not None:
        return Expr(repr(float(e.const)), DOUBLE, float(e.const))
    raise FormulaError("u64 value %s beside a double needs F()" % e.code)


def unify(a, b):
    if a.type == b.type:
        return a, b
    if U64 in (a.type, b.type) and (a.const is None if a.type == U64 else b.const is None):
        raise FormulaError("mixed %s and %s" % (a.type, b.type))
    return as_double(a), as_double(b)


def combine(op, a, b):
    if op == "&&":
        need(a, BOOL)
        need(b, BOOL)
        return Expr("(%s && %s)" % (a.code, b.code), BOOL)
    if op in (">=", "<=", ">", "<", "==", "!="):
        a, b = unify(a, b)
        return Expr("(%s %s %s)" % (a.code, op, b.code), BOOL)
    if op in (">>", "&"):
        need(a, U64)
        need(b, U64)
        if op == ">>":
            return Expr("korva_perf_eq_shr(%s, %s)" % (a.code, b.code), U64)
        return Expr("(%s & %s)" % (a.code, b.code), U64)
    if a.type == U64 and b.type == U64:
        return Expr("uint64_t(%s %s %s)" % (a.code, op, b.code), U64)
    if a.type == FLOAT and b.type == FLOAT:
        return Expr("float(%s %s %s)" % (a.code, op, b.code), FLOAT)
    a, b = as_double(a), as_double(b)
    return Expr("(%s %s %s)" % (a.code, op, b.code), DOUBLE)


def call(parser, name, args):
    def arity(n):
        if len(args) != n:
            raise FormulaError("%s takes %d arguments" % (name, n))
    if name == "udiv":
        arity(2)
        need(args[0], U64)
        need(args[1], U64)
        return Expr("korva_perf_eq_udiv(%s, %s)" % (args[0].code, args[1].code), U64)
    if name == "fdiv":
        arity(2)
        a, b = as_double(args[0]), as_double(args[1])
        return Expr("korva_perf_eq_fdiv(%s, %s)" % (a.code, b.code), DOUBLE)
    if name == "F":
        arity(1)
        need(args[0], U64)
        return Expr("korva_perf_eq_F(%s)" % args[0].code, DOUBLE)
    if name == "U":
        arity(1)
        return Expr("korva_perf_eq_U(%s)" % as_double(args[0]).code, U64)
    if name == "f32":
        arity(1)
        if args[0].type == FLOAT:
            return args[0]
        return Expr("float(%s)" % as_double(args[0]).code, FLOAT)
    if name in ("min", "max"):
        arity(2)
        a, b = unify(*args)
        if a.type not in (U64, FLOAT):
            raise FormulaError("%s of %s" % (name, a.type))
        fn = "korva_perf_eq_%s_%s" % (name, "u64" if a.type == U64 else "f32")
        return Expr("%s(%s, %s)" % (fn, a.code, b.code), a.type)
    if name == "slices_with_subslice":
        arity(1)
        need(args[0], U64)
        parser.uses_device = True
        return Expr("korva_perf_eq_slices_with_subslice(d, %s)" % args[0].code, U64)
    raise FormulaError("unknown function %s" % name)


def read_rows(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            number, kind, typ, formula, users = line.rstrip("\n").split("\t")
            rows.append((int(number[1:]), kind, typ, formula))
    numbers = [r[0] for r in rows]
    if numbers != list(range(1, len(rows) + 1)):
        raise SystemExit("equation numbers are not 1..%d in order" % len(rows))
    return rows


def function(number, typ, formula):
    p = Parser(formula)
    try:
        e = p.parse()
        if typ == "u64":
            need(e, U64)
            body = "return %s;" % e.code
            ret = "uint64_t"
        else:
            body = "return float(%s);" % (e.code if e.type == FLOAT else as_double(e).code)
            ret = "float"
    except FormulaError as err:
        raise SystemExit("E%d: %s: %s" % (number, err, formula))
    lines = ["// E%d: %s" % (number, formula),
             "static %s e%d(const korva_perf_config *p, const korva_perf_query_info *q, const uint64_t *s)"
             % (ret, number), "{"]
    if p.uses_device:
        lines.append("   const korva_device_info *d = p->device_info;")
    lines += ["   (void)p;", "   (void)q;", "   (void)s;", "   " + body, "}", ""]
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data")
    ap.add_argument("output")
    args = ap.parse_args()
    rows = read_rows(args.data)
    out = ["// Generated by tools/metrics/gen_equations.py from korva_perf_equations.tsv; do not edit.",
           "#include \"korva/metrics/korva_perf_equations.h\"",
           "#include \"korva/metrics/korva_perf_equation_ops.h\"", "",
           "namespace {", ""]
    for number, kind, typ, formula in rows:
        if number == 200:
            continue  # the constant maximum 2.0 of the ratio counters
        out.append(function(number, typ, formula))
    out += ["} // namespace", "",
            "const korva_perf_equation_entry korva_perf_equation_table[KORVA_PERF_EQUATION_COUNT + 1] = {",
            "   {0, {nullptr}},"]
    for number, kind, typ, formula in rows:
        fn = "korva_perf_max_two" if number == 200 else "e%d" % number
        member = "u64" if typ == "u64" else "f32"
        code = "KORVA_PERF_COUNTER_DATA_TYPE_UINT64" if typ == "u64" else "KORVA_PERF_COUNTER_DATA_TYPE_FLOAT"
        out.append("   {%s, {.%s = %s}}," % (code, member, fn))
    out += ["};", ""]
    text = "\n".join(out)
    try:
        with open(args.output, encoding="utf-8") as f:
            if f.read() == text:
                return 0
    except FileNotFoundError:
        pass
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
