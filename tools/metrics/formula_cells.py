#!/usr/bin/env python3
"""Reads the formula cells of the counter tables of the platform-23 and platform-28/29
catalogues in the design documents, rewrites each into the counter-equation language and finds
the equation E1 to E818 that it equals.

The tables write their formulas in two notations, and this reader takes both: slots as A[7] or
A7 (B(n) with an index expression), × or · for products, ÷ for quotients (a quotient at the top
of a float formula divides in double precision, a bracketed or floored one in integers),
⌊x ÷ y⌋ and trunc(x), K or GpuCoreClocks, GpuTime (the elapsed nanoseconds), E or EuTotal,
N or SubsliceTotal, S or slice count, t or num_thread_per_eu; the macros P, Q, O, L, M, W, the
IPC rate, the bank-conflict sum, the percentage forms, the half-sums and the averages of eight;
the maximum words (none, 100.0, 2.0, integer 100, GPU maximum frequency, K·N, ...). A name that
a section defines as "the weighted sum E = ..." stands for that sum there. Cells with a
parameter (n, i, k, p, X) are read once for each value that their row or their section gives.

    formula_cells.py DOCUMENTS DATA [--equations E.tsv] [--check]

writes (or with --check compares) the data file of every distinct cell reading:
    cell <TAB> binding <TAB> counter <TAB> u64|float <TAB> E<n>|core <TAB> formula
and reports the totals; a cell that does not read or resolves to nothing fails, with its text."""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import equation_forms  # noqa: E402
import extraction_check  # noqa: E402

SECTION = re.compile(r"[Pp]latform-23|platform 23|metric sets of platforms 28 and 29|catalogue notation")
FORMULA_HEADER = re.compile(r"^(read|read formula|value|formula.*|hit formula|miss formula|max|counter k reads)$",
                            re.I)
TYPE_HEADER = re.compile(r"^(type|data type)$", re.I)
T_NS = "udiv(GPU_TIME * 1000000000, timestamp_frequency)"
FREQ = ("timestamp_frequency != 0 && GPU_TIME * 1000000000 >= timestamp_frequency ? "
        "udiv(GPU_CLOCK * 1000000000, udiv(GPU_TIME * 1000000000, timestamp_frequency)) : 0")
W = ("B[0] + 2 * B[1] + 4 * B[2] + 8 * B[3] + 16 * B[4] + 32 * B[5] + 64 * B[6] + 128 * B[7] + "
     "256 * C[1] + 512 * C[3] + 1024 * C[5]")
Z = ("8 * (B[0] + B[4] + C[0] + C[4]) + 4 * (B[1] + B[5] + C[1] + C[5]) + 2 * (B[2] + B[6] + C[2] + C[6]) + "
     "(B[3] + B[7] + C[3] + C[7])")
LV = {"B": "B[0] + 2 * B[1] + 4 * B[2] + 8 * B[3] + 16 * B[4] + 32 * B[5] + 64 * B[6]",
      "C": "C[7] + 2 * C[6] + 4 * C[5] + 8 * C[4] + 16 * C[3] + 32 * C[2] + 64 * C[1]"}
# The standard counters, written out in words in the tables that list them.
STANDARD = {
    "0 when f = 0; otherwise (T × 1000000000) / f": T_NS,
    "K": "GPU_CLOCK",
    "0 when f = 0; otherwise, with t = T × 1000000000: 0 when t < f, else (K × 1000000000) / (t / f)": FREQ,
    "GpuTime: (GPU-time slot × 1000000000) ÷ the device's timestamp frequency, unsigned 64-bit integer "
    "arithmetic (the product wraps modulo 2^64); 0 when the timestamp frequency is 0": T_NS,
    "the GPU-clock slot": "GPU_CLOCK",
    "(GpuCoreClocks × 1000000000) ÷ ((GPU-time slot × 1000000000) ÷ timestamp frequency), unsigned 64-bit "
    "integer divisions; 0 when the timestamp frequency is 0 or when GPU-time slot × 1000000000 is below the "
    "timestamp frequency": FREQ,
}
STANDARD_READS = ("standard", "as ")  # cells that refer to the three standard counters
NOT_A_FORMULA = ("-", "—", "")


class CellError(Exception):
    pass


# ---- arithmetic ------------------------------------------------------------------------------

NAMES = {"K": "GPU_CLOCK", "GpuCoreClocks": "GPU_CLOCK", "EuTotal": "eu_count", "E": "eu_count",
         "N": "subslice_count", "SubsliceTotal": "subslice_count", "S": "slice_count",
         "t": "num_thread_per_eu", "num_thread_per_eu": "num_thread_per_eu", "slice_count": "slice_count"}
TOKEN = re.compile(r"\s*(?:(\d+\.\d+)|(\d+)|(slice count)|([A-Za-z_][A-Za-z_0-9]*)|(>>|[-+*/()\[\]⌊⌋,!=]))")


def tokens(text):
    out, at = [], 0
    while at < len(text):
        m = TOKEN.match(text, at)
        if not m or m.end() == at:
            if text[at:].strip() == "":
                break
            raise CellError("cannot read %r" % text[at:])
        at = m.end()
        dbl, num, sc, name, op = m.groups()
        if dbl:
            out.append(("d", dbl))
        elif num:
            out.append(("n", num))
        elif sc:
            out.append(("w", "slice_count"))
        elif name:
            out.append(("w", name))
        else:
            out.append(("o", op))
    return out


class Arith:
    """A tree of the table arithmetic: (kind, ...) with kinds num, dbl, atom (u64 formula text),
    raw (formula text of a given type), op (operator, left, right), floor, trunc."""

    def __init__(self, text, macros):
        self.toks = tokens(text)
        self.at = 0
        self.macros = macros

    def peek(self):
        return self.toks[self.at] if self.at < len(self.toks) else ("end", None)

    def take(self, value=None):
        t = self.peek()
        if value is not None and t[1] != value:
            raise CellError("expected %s, found %s" % (value, t[1]))
        self.at += 1
        return t

    def parse(self):
        e = self.expr(0)
        if self.peek()[0] != "end":
            raise CellError("trailing %s" % self.peek()[1])
        return e

    STRENGTH = {"+": 1, "-": 1, "*": 2, "/": 2, ">>": 0}

    def expr(self, strength):
        left = self.atom()
        while True:
            t = self.peek()
            if t[0] != "o" or t[1] not in self.STRENGTH or self.STRENGTH[t[1]] < strength:
                return left
            self.take()
            right = self.expr(self.STRENGTH[t[1]] + 1)
            left = ("op", t[1], left, right)

    def atom(self):
        kind, value = self.take()
        if kind == "n":
            return ("num", int(value))
        if kind == "d":
            return ("dbl", value)
        if kind == "o" and value == "(":
            e = self.expr(0)
            self.take(")")
            return e
        if kind == "o" and value == "⌊":
            e = self.expr(0)
            self.take("⌋")
            return ("floor", e)
        if kind != "w":
            raise CellError("unexpected %s" % value)
        if value == "trunc":
            self.take("(")
            e = self.expr(0)
            self.take(")")
            return ("trunc", e)
        m = re.fullmatch(r"(PEC|A|B|C)(\d+)?", value)
        if m:
            if m.group(2) is not None:
                return ("atom", "%s[%s]" % (m.group(1), m.group(2)))
            self.take("[" if self.peek()[1] == "[" else "(")
            index = self.expr(0)
            self.take()
            return ("atom", "%s[%d]" % (m.group(1), constant(index)))
        if value == "GpuTime":
            return ("atom", T_NS)
        if value in self.macros:
            return ("atom", "(%s)" % self.macros[value])
        if value in NAMES:
            return ("atom", NAMES[value])
        raise CellError("unknown name %s" % value)


def constant(e):
    if e[0] == "num":
        return e[1]
    if e[0] == "op" and e[1] in "+-*":
        a, b = constant(e[2]), constant(e[3])
        return a + b if e[1] == "+" else a - b if e[1] == "-" else a * b
    raise CellError("an index must be a number")


def has_double(e):
    if e[0] == "dbl":
        return True
    if e[0] == "op":
        return has_double(e[2]) or has_double(e[3])
    return False


def integer(e):
    k = e[0]
    if k == "num":
        return str(e[1])
    if k == "atom":
        return e[1]
    if k == "dbl":
        raise CellError("a double constant in an integer formula")
    if k == "trunc":
        inner = e[1]
        if inner[0] == "op" and inner[1] == "/":
            return "U(fdiv(F(%s), F(%s)))" % (integer(inner[2]), integer(inner[3]))
        return "U(%s)" % floating(inner)
    if k == "floor":
        inner = e[1]
        if inner[0] != "op" or inner[1] != "/":
            return integer(inner)
        num, den = inner[2], inner[3]
        if den == ("atom", "num_thread_per_eu"):
            # The thread-occupancy quotient divides in double and truncates.
            return "U(fdiv(F(%s), F(num_thread_per_eu)))" % integer(num)
        return "udiv(%s, %s)" % (integer(num), integer(den))
    op, a, b = e[1], e[2], e[3]
    if op == "/":
        return "udiv(%s, %s)" % (integer(a), integer(b))
    return "(%s %s %s)" % (integer(a), op, integer(b))


def floating(e):
    """A float formula: top-level quotients in double of their converted operands."""
    if e[0] == "op" and e[1] == "/":
        return "fdiv(%s, %s)" % (operand(e[2]), operand(e[3]))
    if e[0] == "op" and has_double(e):
        return "(%s %s %s)" % (operand(e[2]), e[1], operand(e[3]))
    if e[0] == "dbl":
        return e[1]
    return "F(%s)" % integer(e)


def operand(e):
    if e[0] == "dbl":
        return e[1]
    if (e[0] == "op" and e[1] == "/") or has_double(e):
        return floating(e)
    return "F(%s)" % integer(e)


def arithmetic(text, typ, macros):
    """The formula of a cell's arithmetic and its own result type: float when a quotient stands at
    its top or a double constant in it, else u64."""
    tree = Arith(text, macros).parse()
    natural = "float" if (tree[0] == "op" and tree[1] == "/") or has_double(tree) else "u64"
    if typ and typ != natural:
        raise CellError("a %s formula for a %s counter" % (natural, typ))
    if natural == "float":
        return floating(tree)
    return integer(tree)


# ---- the macros and phrasings ----------------------------------------------------------------

def pct(x):
    return "fdiv(F(100 * (%s)), F(GPU_CLOCK))" % x


def ints(text, macros):
    return integer(Arith(text.replace("×", "*").replace("−", "-").replace("÷", "/"), macros).parse())


def expand_ellipsis(text):
    """X[a] + X[a+1] + … + X[b] (or X[a] + … + X[b]) written out."""
    def run(m):
        letter, first, last = m.group(1), int(m.group(2)), int(m.group(4))
        return " + ".join("%s[%d]" % (letter, i) for i in range(first, last + 1))
    return re.sub(r"([ABC])\[(\d+)\](?: \+ [ABC]\[\d+\])* \+ … \+ ([ABC])\[(\d+)\]", run, text)


RULES = [
    (r"P\((.+)\)", lambda m, mac, typ: pct(ints(m.group(1), mac))),
    (r"percentage of (.+)", lambda m, mac, typ: pct(ints(m.group(1), mac))),
    (r"Q\((.+)\)", lambda m, mac, typ: pct("udiv(%s, eu_count)" % ints(m.group(1), mac))),
    (r"O\((.+)\)", lambda m, mac, typ: pct("udiv(U(fdiv(F(8 * %s), F(num_thread_per_eu))), eu_count)"
                                          % ints(m.group(1), mac))),
    (r"IPC rate", lambda m, mac, typ: "fdiv(F(A[12]), F(A[9] + A[10]) - F(A[10])) + 1.0"),
    (r"L\(([BC]), (\d)\)", lambda m, mac, typ: "udiv(4 * subslice_count * (%s), slices_with_subslice(%s))"
     % (LV[m.group(1)], m.group(2))),
    (r"M\((\d)\)", lambda m, mac, typ: "udiv(subslice_count * (%s), slices_with_subslice(%s))" % (Z, m.group(1))),
    (r"bank-conflict sum", lambda m, mac, typ: Z),
    (r"1 if (.+) ≠ 0, else 0", lambda m, mac, typ: "%s != 0 ? 1 : 0" % ints(m.group(1), mac)),
    (r"average percentage of (\S+), (\S+), (\S+), (\S+)", lambda m, mac, typ:
     "fdiv(F(U((F(%s + %s) + F(%s) + F(%s)) * 0.25 * 100.0)), F(GPU_CLOCK))"
     % tuple(ints(g, mac) for g in m.groups())),
    (r"half-sum of ([BC])\[(\d)\] to [BC]\[(\d)\]", lambda m, mac, typ: half_sum(
        ["%s[%d]" % (m.group(1), i) for i in range(int(m.group(2)), int(m.group(3)) + 1)], typ)),
    (r"\((\S+) \+ (\S+) \+ (\S+) \+ (\S+)\) ÷ 2 \((integer|float)\)", lambda m, mac, typ: half_sum(
        [ints(g, mac) for g in m.groups()[:4]], "u64" if m.group(5) == "integer" else "float")),
    (r"0\.125 × \(([BC])\[0\] \+ … \+ [BC]\[7\]\) ÷ GpuCoreClocks", lambda m, mac, typ:
     "fdiv((F({0}[7] + {0}[5]) + F({0}[6]) + F({0}[4]) + F({0}[3]) + F({0}[2]) + F({0}[1]) + F({0}[0])) * 0.125, "
     "F(GPU_CLOCK))".format(m.group(1))),
    (r"\((\S+) \+ (\S+) \+ (\S+) \+ (\S+)\) × 0\.25 ÷ GpuCoreClocks \(double; \S+ \+ \S+ summed as a 64-bit "
     r"integer first\)", lambda m, mac, typ: "fdiv((F(%s + %s) + F(%s) + F(%s)) * 0.25, F(GPU_CLOCK))"
     % tuple(ints(g, mac) for g in m.groups())),
]


def half_sum(slots, typ):
    if typ == "u64":
        return "(%s) >> 1" % " + ".join(slots)
    return "(F(%s + %s) + F(%s) + F(%s)) * 0.5" % tuple(slots)


MAX_WORDS = {"100.0": ("float", "core", "100.0"), "2.0": ("float", None, "2.0"),
             "integer 100": ("u64", "core", "100"), "GPU maximum frequency": ("u64", None, "max_frequency_hz"),
             "`korva_perf_max_gpu_frequency`": ("u64", None, "max_frequency_hz"), "1": ("u64", None, "1")}


def read_cell(text, typ, macros, is_max):
    """(type, formula, core) of one cell with its parameters bound; typ None when the row does not
    say. core marks the core's own constant maxima."""
    t = re.sub(r"\s*\((?:see below|see Algorithms|bank \d+: .*|node k)\)$", "", text.strip())
    t = t.replace("·", " × ")
    if is_max and t in MAX_WORDS:
        mt, core, formula = MAX_WORDS[t]
        return mt, formula, core
    if t in STANDARD:
        return "u64", STANDARD[t], None
    if t == "W":
        return "u64", W, None
    for pattern, build in RULES:
        m = re.fullmatch(pattern, t)
        if m:
            formula = build(m, macros, typ)
            return equation_forms.result_type(equation_forms.parse(formula)), formula, None
    t = expand_ellipsis(t)
    t = t.replace("×", "*").replace("−", "-").replace("÷", "/")
    formula = arithmetic(t, typ, macros)
    return equation_forms.result_type(equation_forms.parse(formula)), formula, None


# ---- the documents ---------------------------------------------------------------------------

def cells_of(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def sections(folder):
    """(title, lines) of every section of the two catalogues' documents."""
    return extraction_check.sections(folder, SECTION.search)


def section_macros(lines):
    """Single-letter sums that a section defines ("the weighted sum E = B[0] + 2 × B[1] ...")."""
    out = {}
    for line in lines:
        for m in re.finditer(r"the weighted sum ([A-Z]) = ([^;(]+?)\s*(?:\(|;|$)", line):
            out[m.group(1)] = ints(m.group(2).replace("×", "*"), {})
    return out


def tables(lines):
    out, i = [], 0
    while i < len(lines):
        if lines[i].startswith("|") and i + 1 < len(lines) and lines[i + 1].startswith("|-"):
            header = cells_of(lines[i])
            rows = []
            i += 2
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(cells_of(lines[i]))
                i += 1
            out.append((header, rows))
            continue
        i += 1
    return out


def row_type(header, row, column):
    """u64, float, None, or per-instance types for a cell whose column or row names its data type."""
    h = header[column].lower()
    m = re.search(r"\((small|large)\)|fewer than 65|65 to 128", h)
    for j, name in enumerate(header):
        if TYPE_HEADER.match(name) and j < len(row):
            v = row[j].lower()
            if "for zqcore 0" in v:
                return None
            if v in ("float", "3") or v.startswith("float"):
                return "float"
            if v in ("u64", "uint64", "2", "64-bit unsigned") or v.startswith("uint64"):
                return "u64"
    del m
    return None


RANGE = re.compile(r"^(\d+)\s*[–-]\s*(\d+)$")


def parameter_values(letter, header, row, counts):
    """The values of a parameter letter in a row: a column named after it, or 'L = a to b'."""
    for name, cell in zip(header, row):
        if name == letter or name.endswith(" " + letter):
            m = RANGE.match(cell)
            if m:
                return list(range(int(m.group(1)), int(m.group(2)) + 1))
            if cell.isdigit():
                return [int(cell)]
    for cell in row:
        m = re.search(r"\b%s = (\d+) to (\d+)" % letter, cell)
        if m:
            return list(range(int(m.group(1)), int(m.group(2)) + 1))
    if letter == "k" and counts:
        return list(range(counts))
    return None


PARAM = re.compile(r"\(([^()]*(?<![A-Za-z])([nikp])\b[^()]*)\)|\b([BC])([ik])\b|\[([ik])\]")


def instances(text, header, row):
    """[(binding, cell text)] for a cell: its parameter values substituted, its lists split."""
    text = re.sub(r"\s*\((?:see below|see Algorithms)\)$", "", text)
    m = re.fullmatch(r"(.*\bX\b.*), X = (.+)", text)
    if m:
        return [("X=%s" % x, re.sub(r"\bX\b", x, m.group(1))) for x in m.group(2).split(", ")]
    if re.fullmatch(r"[A-C]\d+(?:, [A-C]\d+)+", text):
        return [("list %d" % i, x) for i, x in enumerate(text.split(", "))]
    letters = set()
    for m in PARAM.finditer(text):
        letters.add(m.group(2) or m.group(4) or m.group(5))
    letters.discard(None)
    if not letters:
        return [("", text)]
    counts = None
    for name, cell in zip(header, row):
        if name.lower() == "counters" and cell.isdigit():
            counts = int(cell)
    out = []
    for letter in sorted(letters):
        values = parameter_values(letter, header, row, counts)
        if values is None:
            raise CellError("no values for %s in %r" % (letter, text))
        for v in values:
            def index(mm):
                inner = re.sub(r"(\d)%s\b" % letter, r"\1*%d" % v, mm.group(1))
                inner = re.sub(r"(?<![A-Za-z])%s\b" % letter, str(v), inner)
                return "[%d]" % eval_index(inner)
            t = re.sub(r"(?<=[BC])\(([^()]*)\)", index, text)
            t = re.sub(r"\b([BC])%s\b" % letter, lambda mm: "%s%d" % (mm.group(1), v), t)
            t = re.sub(r"\[%s\]" % letter, "[%d]" % v, t)
            out.append(("%s=%d" % (letter, v), t))
    return out


def eval_index(text):
    t = text.replace("−", "-").replace(" ", "")
    if not re.fullmatch(r"[0-9+\-*]+", t):
        raise CellError("index %r" % text)
    return eval(t)  # digits and + - * only


def template_instances(lines):
    """Counter lists of 'Formula form' sections: {template number: [instance formulas]}."""
    out = {}
    for header, rows in tables(lines):
        if not header or not header[1].startswith("Counters in set order"):
            continue
        for row in rows:
            for cell in row[1:]:
                for m in re.finditer(r"#(\d+) ZqCores? [^:]*: (.*?)(?=; #\d+ |$)", cell):
                    out.setdefault(int(m.group(1)), []).extend(split_top(m.group(2)))
    return out


def split_top(text):
    parts, depth, cur = [], 0, ""
    for ch in text:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(cur.strip())
            cur = ""
        else:
            cur += ch
    parts.append(cur.strip())
    return parts


def counter_symbol(header, row):
    """The counter's symbol (its fixed text where the table writes a template) or None."""
    for name, cell in zip(header, row):
        if re.match(r"^(counter|symbol|own counter)", name, re.I) and cell.startswith("`"):
            return cell.strip("`").split("`")[0]
    return None


def document_cells(folder):
    """Every formula cell of the two catalogues' counter tables: (cell, binding, type, is_max,
    symbol, macros)."""
    out = []
    for title, lines in sections(folder):
        macros = section_macros(lines)
        forms = template_instances(lines)
        for header, rows in tables(lines):
            for row in rows:
                symbol = counter_symbol(header, row)
                for j, name in enumerate(header):
                    if j >= len(row) or not FORMULA_HEADER.match(name):
                        continue
                    text = row[j]
                    is_max = name.lower() == "max"
                    if text in NOT_A_FORMULA or text.startswith(STANDARD_READS) or \
                            text.startswith("none, none") or (is_max and text == "none"):
                        continue
                    if name.lower() == "formula form":
                        number = int(row[0])
                        for inst in forms.get(number, []):
                            body = re.sub(r"\bX\b", inst, text) if re.search(r"\bX\b", text) else inst
                            out.append((text, "#%d: %s" % (number, inst), row_type(header, row, j), False,
                                        symbol, macros, body))
                        if number not in forms:
                            out.append((text, "", None, False, symbol, macros, None))
                        continue
                    for binding, body in instances(text, header, row):
                        out.append((text, binding, row_type(header, row, j), is_max, symbol, macros, body))
    return out


def resolve_cells(index, cells):
    """Rows of the data file and the failures, one row per distinct reading."""
    rows, failures, seen = [], [], set()
    for text, binding, typ, is_max, symbol, macros, body in cells:
        if body is None:
            failures.append("%r: a formula form without instances" % text)
            continue
        try:
            got, formula, core = read_cell(body, typ, macros, is_max)
            if typ and got != typ:
                raise CellError("a %s formula for a %s counter" % (got, typ))
            pretty = equation_forms.pretty(equation_forms.parse(formula))
            if core:
                eq = "core"
            else:
                number = index.resolve(formula, symbol)
                if number is None:
                    raise CellError("equals no equation: %s" % pretty)
                eq = "E%d" % number
        except (CellError, equation_forms.FormError) as err:
            failures.append("%r (%s): %s" % (text, binding or "-", err))
            continue
        # The counter matters only where twins leave a choice.
        who = symbol if symbol and not core and len(index.twins(formula)) > 1 else "-"
        key = (text, binding, who, got, eq, pretty)
        if key not in seen:
            seen.add(key)
            rows.append(list(key))
    return rows, failures


HEADER = ("# Formula cells of the platform-23 and platform-28/29 counter tables: cell, binding, counter,\n"
          "# result type, equation, formula. Extracted by tools/metrics/formula_cells.py; do not edit by\n"
          "# hand.\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("documents")
    ap.add_argument("data")
    ap.add_argument("--equations", required=True)
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    index = equation_forms.EquationIndex(args.equations)
    cells = document_cells(args.documents)
    rows, failures = resolve_cells(index, cells)
    for f in failures:
        print("unresolved: " + f)
    print("%d formula cells, %d distinct readings, %d unresolved" % (len(cells), len(rows), len(failures)))
    text = HEADER + "".join("\t".join(r) + "\n" for r in rows)
    if args.check:
        with open(args.data, encoding="utf-8") as f:
            old = f.read()
        if old != text:
            print("the data file differs from a fresh reading of the documents")
            return 1
    else:
        with open(args.data, "w", encoding="utf-8") as out:
            out.write(text)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
