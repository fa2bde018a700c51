#!/usr/bin/env python3
"""An evaluator of the counter equations written from the language's rules alone: unsigned
64-bit integers that wrap, conversions to double rounded once, guarded divisions, single
precision through struct. It reads the equation data file, makes input vectors, has the
library's dump tool evaluate every equation on them, and compares the results bit for bit.
Given the alias files of the named routines and the formula cells file, it evaluates each of
their formulas too and compares it with the equation that the row names, and checks the pinned
values of the behaviours kept as the design documents state them."""
import argparse
import random
import re
import struct
import subprocess
import sys

MASK = (1 << 64) - 1
NSLOTS = 69
SYSVARS = ["eu_count", "slice_count", "subslice_count", "eu_count_first_slices", "l3_bank_count",
           "l3_bank_count_div4", "enabled_slice_count", "color_pipe_total", "geom_pipe_count",
           "color_pipe_count", "slice_mask", "subslice_mask", "min_frequency_hz", "max_frequency_hz"]
LAYOUTS = {  # time, clock, A, B, C, PC, PEC
    "gen8": (0, 1, 2, 38, 46, 54, 0),
    "gen125": (0, 1, 2, 40, 48, 56, 0),
    "gen20": (0, 1, 0, 0, 0, 66, 2),
}


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def f32_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


class Machine:
    """One input vector."""

    def __init__(self, slots, sysvars, tsfreq, threads, masks, stride, layout):
        self.slots, self.sysvars, self.tsfreq, self.threads = slots, sysvars, tsfreq, threads
        self.masks, self.stride = masks, stride
        self.layout = dict(zip(["GPU_TIME", "GPU_CLOCK", "A", "B", "C", "PC", "PEC"], layout))

    def name(self, n):
        if n in self.sysvars:
            return self.sysvars[n]
        return {"timestamp_frequency": self.tsfreq, "num_thread_per_eu": self.threads,
                "subslice_slice_stride": self.stride, "compute_busy_divisor": 0,
                "copy_stall_divisor": 0}[n]

    def byte(self, i):
        return self.masks[i] if i < 8 else 0


# Values carry their kind: "i" u64, "d" double, "f" single, "b" truth value.
class Evaluator:
    def __init__(self, text, m):
        self.text, self.m, self.pos = text, m, 0

    def skip(self):
        while self.pos < len(self.text) and self.text[self.pos] == " ":
            self.pos += 1

    def look(self, s):
        self.skip()
        return self.text.startswith(s, self.pos)

    def eat(self, s):
        if not self.look(s):
            raise ValueError("expected %r at %r" % (s, self.text[self.pos:]))
        self.pos += len(s)

    def word(self):
        self.skip()
        start = self.pos
        while self.pos < len(self.text) and (self.text[self.pos].isalnum() or self.text[self.pos] in "_."):
            self.pos += 1
        return self.text[start:self.pos]

    def run(self):
        v = self.cond()
        self.skip()
        assert self.pos == len(self.text), self.text[self.pos:]
        return v

    def cond(self):
        c = self.logic()
        if self.look("?"):
            self.eat("?")
            a = self.cond()
            self.eat(":")
            b = self.cond()
            assert c[0] == "b"
            return a if c[1] else b
        return c

    def logic(self):
        a = self.band()
        while self.look("&&"):
            self.eat("&&")
            b = self.band()
            a = ("b", a[1] and b[1])
        return a

    def band(self):
        a = self.equality()
        while self.look("&") and not self.look("&&"):
            self.eat("&")
            b = self.equality()
            a = ("i", a[1] & b[1])
        return a

    def equality(self):
        a = self.relation()
        while self.look("==") or self.look("!="):
            op = "==" if self.look("==") else "!="
            self.eat(op)
            b = self.relation()
            a = ("b", (a[1] == b[1]) == (op == "=="))
        return a

    def relation(self):
        a = self.shift()
        while self.look(">=") or self.look("<=") or (self.look(">") and not self.look(">>")) or self.look("<"):
            op = next(o for o in (">=", "<=", ">", "<") if self.look(o))
            self.eat(op)
            b = self.shift()
            x, y = a[1], b[1]
            a = ("b", {">=": x >= y, "<=": x <= y, ">": x > y, "<": x < y}[op])
        return a

    def shift(self):
        a = self.additive()
        while self.look(">>"):
            self.eat(">>")
            k = self.additive()[1]
            a = ("i", 0 if k >= 64 else a[1] >> k)
        return a

    def additive(self):
        a = self.product()
        while self.look("+") or self.look("-"):
            op = "+" if self.look("+") else "-"
            self.eat(op)
            a = arith(op, a, self.product())
        return a

    def product(self):
        a = self.atom()
        while self.look("*"):
            self.eat("*")
            a = arith("*", a, self.atom())
        return a

    def args(self):
        self.eat("(")
        out = [self.cond()]
        while self.look(","):
            self.eat(",")
            out.append(self.cond())
        self.eat(")")
        return out

    def atom(self):
        if self.look("("):
            self.eat("(")
            v = self.cond()
            self.eat(")")
            return v
        w = self.word()
        if w[0].isdigit():
            return ("d", float(w)) if "." in w else ("i", int(w), "const")
        m = self.m
        if w in ("A", "B", "C", "PC", "PEC"):
            self.eat("[")
            i = int(self.word())
            self.eat("]")
            return ("i", m.slots[m.layout[w] + i])
        if w in ("GPU_TIME", "GPU_CLOCK"):
            return ("i", m.slots[m.layout[w]])
        if w == "subslice_masks":
            self.eat("[")
            i = self.cond()[1]
            self.eat("]")
            return ("i", m.byte(i))
        if not self.look("("):
            return ("i", m.name(w))
        a = self.args()
        if w == "udiv":
            return ("i", a[0][1] // a[1][1] if a[1][1] else 0)
        if w == "fdiv":
            x, y = dbl(a[0]), dbl(a[1])
            return ("d", 0.0 if y == 0.0 else x / y)
        if w == "F":
            assert a[0][0] == "i"
            return ("d", float(a[0][1]))
        if w == "U":
            x = dbl(a[0])
            if not x > 0.0:
                return ("i", 0)
            return ("i", MASK if x >= 2.0 ** 64 else int(x))
        if w == "f32":
            return ("f", f32(dbl(a[0])))
        if w in ("min", "max"):
            x, y = a
            pick = min if w == "min" else max
            return (x[0], pick(x[1], y[1]))
        if w == "slices_with_subslice":
            k = a[0][1]
            return ("i", sum((m.byte(s * m.stride) >> k) & 1 if k < 64 else 0 for s in range(8)))
        raise ValueError("unknown function " + w)


def dbl(v):
    if v[0] == "i":
        assert len(v) == 3, "an integer beside a double must be a constant"
    return float(v[1])


def arith(op, a, b):
    if a[0] == "i" and b[0] == "i":
        x, y = a[1], b[1]
        r = x + y if op == "+" else x - y if op == "-" else x * y
        return ("i", r & MASK)
    if a[0] == "f" and b[0] == "f":
        x, y = a[1], b[1]
        return ("f", f32(x + y if op == "+" else x - y if op == "-" else x * y))
    x, y = dbl(a), dbl(b)
    return ("d", x + y if op == "+" else x - y if op == "-" else x * y)


def evaluate(formula, typ, m):
    v = Evaluator(formula, m).run()
    if typ == "u64":
        assert v[0] == "i", formula
        return "%016x" % v[1]
    return "%08x" % f32_bits(float(v[1]))


def vectors():
    rng = random.Random(818)
    big = [1 << 63, (1 << 63) + 1, MASK, MASK - 1, (1 << 64) - (1 << 32), 3 << 62]
    out = []

    def vec(name, slot_fn, sys_fn, tsfreq, threads, masks, stride, layout):
        slots = [slot_fn(i) & MASK for i in range(NSLOTS)]
        sysvars = {n: sys_fn(n) & MASK for n in SYSVARS}
        out.append((name, slots, sysvars, tsfreq & MASK, threads & 0xffffffff, masks, stride, LAYOUTS[layout]))

    for layout in LAYOUTS:
        clock = LAYOUTS[layout][1]
        vec("zeros/" + layout, lambda i: 0, lambda n: 0, 0, 0, [0] * 8, 1, layout)
        vec("ones/" + layout, lambda i: MASK, lambda n: MASK, MASK, 0xffffffff, [0xff] * 8, 1, layout)
        vec("big/" + layout, lambda i: big[i % len(big)], lambda n: big[len(n) % len(big)], 12500000, 7,
            [0x9, 0x8, 0x1, 0xff, 0, 0, 0, 0], 1, layout)
        vec("zero-divisors/" + layout, lambda i: 1000 * (i + 1), lambda n: 0, 0, 0, [0] * 8, 1, layout)
        # Counters running while the clock slot stays 0, with a timestamp frequency.
        vec("zero-clock/" + layout, lambda i: 0 if i == clock else 977 * (i + 3), lambda n: 24, 12500000, 7,
            [0xf] * 8, 1, layout)
        # Elapsed time and counters, but no timestamp frequency.
        vec("zero-frequency/" + layout, lambda i: 12500000 + 31 * i, lambda n: 8, 0, 7, [0x9] * 8, 2, layout)
        # Wrapping differences: every later slot below the one before.
        vec("wrap/" + layout, lambda i: 1 << (64 - (i % 63) - 1), lambda n: 3, 12500000, 7,
            [0x7, 0x3, 0, 0, 0, 0, 0, 0], 1, layout)
        for k in range(12):
            width = rng.choice([8, 20, 32, 40, 48, 63, 64])
            stride = rng.choice([0, 1, 1, 2, 3])
            vec("random%d/%s" % (k, layout), lambda i: rng.getrandbits(width),
                lambda n: rng.choice([0, 1, 3, 24, 48, 96, rng.getrandbits(16), rng.getrandbits(64)]),
                rng.choice([0, 12500000, 19200000, rng.getrandbits(40), MASK]), rng.choice([0, 7, 8, 0xffffffff]),
                [rng.getrandbits(8) for _ in range(8)], stride, layout)
    return out


def pinned_vector(name, layout, slots, sysvars=(), tsfreq=12500000, threads=7):
    """A vector of zeros but for the named slots (GPU_TIME, GPU_CLOCK, A5, PEC39, ...)."""
    lay = dict(zip(["GPU_TIME", "GPU_CLOCK", "A", "B", "C", "PC", "PEC"], LAYOUTS[layout]))
    s = [0] * NSLOTS
    for key, value in slots.items():
        m = re.fullmatch(r"(GPU_TIME|GPU_CLOCK|[A-Z]+)(\d*)", key)
        s[lay[m.group(1)] + (int(m.group(2)) if m.group(2) else 0)] = value & MASK
    sv = {n: 0 for n in SYSVARS}
    sv.update(dict(sysvars))
    return (name, s, sv, tsfreq, threads, [0xff] * 8, 1, LAYOUTS[layout])


def f32_hex(x):
    return "%08x" % f32_bits(x)


# Behaviours kept as the design documents state them, pinned to exact values: (vector, routine,
# library value). Complement percentages pass 100 and saturate where the wrapped difference
# times 100 leaves the u64 range; weighted differences wrap to about 2^64; the 10^9 product of
# the average frequency wraps; the engine-count divisors are never filled, so their quotients
# give 0.
PINNED_VECTORS = [
    pinned_vector("complement-above-100", "gen8", {"GPU_CLOCK": 100, "C0": 300, "B7": 50, "C2": 200}),
    pinned_vector("weighted-difference-wraps", "gen8", {"B0": 1}),
    pinned_vector("frequency-product-wraps", "gen8", {"GPU_TIME": 12500000, "GPU_CLOCK": (1 << 62) + 3}),
    pinned_vector("engine-divisors", "gen20", {"GPU_CLOCK": 100, "PEC39": 1000, "PEC49": 1000, "PEC58": 1000}),
]
PINNED = [
    ("complement-above-100", "korva_perf_eq_nonsamplershader00accessstalledonl3", f32_hex(250.0)),
    ("complement-above-100", "korva_perf_eq_nonpsthread03readyfordispatch", f32_hex(float(MASK) / 100.0)),
    ("weighted-difference-wraps", "korva_perf_read_c7_to_c3_minus_b0_to_b4_weighted", "%016x" % MASK),
    ("weighted-difference-wraps", "korva_perf_eq_bits_c3_to_c7_minus_bits_b0_to_b4", "%016x" % MASK),
    ("frequency-product-wraps", "korva_perf_eq_avggpucorefrequency",
     "%016x" % ((((1 << 62) + 3) * 1000000000 & MASK) // 1000000000)),
    ("engine-divisors", "korva_perf_eq_command_parser_compute_engine_busy", f32_hex(0.0)),
    ("engine-divisors", "korva_perf_eq_command_parser_compute_engine_busy_2", f32_hex(0.0)),
    ("engine-divisors", "korva_perf_eq_copy_engine_request_stall", f32_hex(0.0)),
]


def read_table(path, width):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                fields = line.rstrip("\n").split("\t")
                assert len(fields) == width, line
                rows.append(fields)
    return rows


def run_library(tool, vs):
    """{vector name: {E<n> or core routine: value}} from the dump tool."""
    inputs = "\n".join(" ".join("%x" % x for x in (v[1] + [v[2][n] for n in SYSVARS] + [v[3], v[4]] + v[5] +
                                                    [v[6]] + list(v[7]))) for v in vs) + "\n"
    res = subprocess.run([tool], input=inputs, capture_output=True, text=True, check=True)
    out, at, lines = {}, 0, res.stdout.split("\n")
    for v in vs:
        values = {}
        while at < len(lines) and lines[at]:
            key, value = lines[at].split()
            at += 1
            if key == "end":
                break
            values[key] = value
        out[v[0]] = values
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", required=True)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--aliases", nargs="*", default=[], help="alias files of the named routines")
    ap.add_argument("--cells", help="the formula cells file")
    args = ap.parse_args()
    rows = [(r[0], r[2], r[3]) for r in read_table(args.data, 5)]
    # Every alias and every cell reading against the equation (or core maximum) it names.
    named, counts = {}, [len(rows), 0, 0]
    for path in args.aliases:
        for name, kind, typ, eq, formula, how in read_table(path, 6):
            named[name] = (eq if eq != "core" else name, typ, formula)
            rows.append((eq if eq != "core" else name, typ, formula))
            counts[1] += 1
    if args.cells:
        for cell, binding, counter, typ, eq, formula in read_table(args.cells, 6):
            rows.append((eq if eq != "core" else {"100.0": "korva_perf_max_percent",
                                                  "100": "korva_perf_max_hundred"}[formula], typ, formula))
            counts[2] += 1
    vs = vectors() + (PINNED_VECTORS if named else [])
    got = run_library(args.tool, vs)
    failed = 0
    for v in vs:
        m = Machine(v[1], v[2], v[3], v[4], v[5], v[6], v[7])
        for key, typ, formula in rows:
            want = evaluate(formula, typ, m)
            if got[v[0]].get(key) != want:
                failed += 1
                if failed <= 10:
                    print("%s on %s: library %s, evaluator %s: %s" % (key, v[0], got[v[0]].get(key), want, formula))
    for vector, name, value in PINNED if named else []:
        key, typ, formula = named[name]
        m = Machine(*next(v for v in PINNED_VECTORS if v[0] == vector)[1:])
        for who, have in (("library", got[vector].get(key)), ("evaluator", evaluate(formula, typ, m))):
            if have != value:
                failed += 1
                print("%s on %s: %s %s, pinned %s" % (name, vector, who, have, value))
    if failed:
        print("%d mismatches over %d vectors" % (failed, len(vs)))
        return 1
    print("%d equations, %d rows of %d named routines and %d formula cell readings passed on %d vectors; "
          "%d pinned values held" % (counts[0], counts[1], len(named), counts[2], len(vs),
                                     len(PINNED) if named else 0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
