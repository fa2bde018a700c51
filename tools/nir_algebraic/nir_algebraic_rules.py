"""Reader of the algebraic rule files, shared by the table generator and the rule checker.

A rule file holds one table. Lines:

  table NAME                       the table's name (its C symbol is nir_algebraic_table_NAME)
  expr_conds NAME NAME ...         the expression conditions the table's patterns may name, in
                                   index order (each NAME is a predicate nir_cond_NAME)
  var_conds NAME NAME ...          the same for variable conditions
  cond_prefix PREFIX               the C prefix of the condition predicates (default nir_cond_),
                                   for tables of a back end whose predicates are its own
  include HEADER                   a further header the generated table includes (the one that
                                   declares those predicates)
  rule SEARCH => REPLACE [; CLAUSE]...

Clauses: "if N" (the condition index of the caller's flag vector, default 0); "bits 16,32"
(the bit sizes at which the rule is checked, default every size its operations take);
"check exact|nsz|real|finite|interp|half|ulp" (how the checker compares: bit for bit with NaNs equal,
with signed zeros equal too, over the real numbers for rules that reassociate, on finite inputs
with the zeros equal for rules whose search forbids keeping infinities and NaN, only by running
the interpreter, or by the interpreter with single-precision results rounded to half for rules
that replace a half-precision operation by the single-precision one, or within three units in
the last place for rules that trade a correctly rounded operation for the hardware's
approximation); "family NAME" (a label grouping rules for counts).

"foreach NAMES VALUES..." ... "end" repeats the lines between once per value with $NAME
replaced; "foreach N:M 8:7 16:15" binds two names from each value.

Patterns. A variable is a lower-case name (a, b, c...), "#a" when the matched value must be a
constant; "a[NAME]" attaches the variable condition nir_cond_NAME. A constant is an integer
(12, -1, 0x1f), a float (1.0, -0.0, 1e-3, inf, -inf, nan) or true/false. An expression is
"op(args)" with optional parts after the opcode: "@N" the bit size, ".N" one component of the
result, "{inexact}", "{contractible}", "{nsz}", "{ninf}", "{nnan}" (several may be joined by
commas) the fp-math flags the matched instruction must not carry (inexact forbids no-contract,
no-reassoc and no-transform, contractible no-contract alone; nsz, ninf and nnan forbid
preserving signed zeros, infinities and NaN); in a replacement "{+sz}", "{+inf}", "{+nan}", "{+exact}" add flags to the built
instruction. "op(...)[NAME]" attaches the expression condition nir_cond_NAME. Variables and
constants take "@N" too; a replacement variable takes a swizzle "a.yx" (letters xyzw).
"""
import re
import sys

FAMILIES = {
    "i2f": (501, ["i2f16", "i2f32", "i2f64"]),
    "u2f": (502, ["u2f16", "u2f32", "u2f64"]),
    "f2f": (503, ["f2f16", "f2f32", "f2f64"]),
    "f2u": (504, ["f2u16", "f2u32", "f2u64", "f2u8"]),
    "f2i": (505, ["f2i16", "f2i32", "f2i64", "f2i8"]),
    "u2u": (506, ["u2u16", "u2u32", "u2u64", "u2u8"]),
    "i2i": (507, ["i2i16", "i2i32", "i2i64", "i2i8"]),
    "b2f": (508, ["b2f16", "b2f32", "b2f64"]),
    "b2i": (509, ["b2i16", "b2i32", "b2i64", "b2i8"]),
}
MEMBER_FAMILY = {m: (fam, int(re.search(r"(\d+)$", m).group(1)))
                 for fam, (_, members) in FAMILIES.items() for m in members}

SEARCH_FLAGS = {"inexact": 0x38, "contractible": 0x8, "nsz": 0x1, "ninf": 0x2, "nnan": 0x4}
ADD_FLAGS = {"+sz": 0x1, "+inf": 0x2, "+nan": 0x4, "+exact": 0x38}
SWIZ = {"x": 0, "y": 1, "z": 2, "w": 3}


class Var:
    def __init__(self, name, const, cond, bits, swizzle):
        self.name, self.const, self.cond, self.bits, self.swizzle = name, const, cond, bits, swizzle
        self.index = None

    def __repr__(self):
        return ("#" if self.const else "") + self.name


class Const:
    def __init__(self, kind, value, bits):
        self.kind, self.value, self.bits = kind, value, bits  # kind: int, float, bool

    def __repr__(self):
        return repr(self.value)


class Expr:
    def __init__(self, op, bits, comp, flags, cond, srcs):
        self.op, self.bits, self.comp, self.flags, self.cond, self.srcs = op, bits, comp, flags, cond, srcs

    def __repr__(self):
        return f"{self.op}({', '.join(map(repr, self.srcs))})"


class Rule:
    def __init__(self, line_no, text, search, replace, condition, bits, check, family):
        self.line_no, self.text = line_no, text
        self.search, self.replace = search, replace
        self.condition, self.bits, self.check, self.family = condition, bits, check, family
        self.vars = []


class Table:
    def __init__(self):
        self.name = None
        self.expr_conds = []
        self.var_conds = []
        self.cond_prefix = "nir_cond_"
        self.includes = []
        self.rules = []


TOKEN = re.compile(r"\s*(=>|[(),\[\]{}]|\+[a-z]+|#?[A-Za-z_][A-Za-z0-9_]*(?:@\d+)?(?:\.[0-9a-z]+)?"
                   r"|[-+]?(?:0x[0-9a-fA-F]+|inf|nan|\d+\.?\d*(?:e[-+]?\d+)?)(?:@\d+)?)")


def tokenize(text, where):
    out, pos = [], 0
    text = text.rstrip()
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            raise SyntaxError(f"{where}: cannot read '{text[pos:]}'")
        out.append(m.group(1))
        pos = m.end()
    return out


class Parser:
    def __init__(self, tokens, where, ops, replace):
        self.t, self.i, self.where, self.ops, self.replace = tokens, 0, where, ops, replace

    def peek(self):
        return self.t[self.i] if self.i < len(self.t) else None

    def take(self, expect=None):
        tok = self.peek()
        if tok is None or (expect and tok != expect):
            raise SyntaxError(f"{self.where}: expected {expect or 'more'}, found {tok}")
        self.i += 1
        return tok

    def bracket(self, open_, close):
        if self.peek() != open_:
            return []
        self.take(open_)
        words = []
        while self.peek() != close:
            w = self.take()
            if w != ",":
                words.append(w)
        self.take(close)
        return words

    def value(self):
        tok = self.take()
        m = re.fullmatch(r"(#?)([A-Za-z_][A-Za-z0-9_]*)(?:@(\d+))?(?:\.([0-9a-z]+))?", tok)
        if m and m.group(2) in ("inf", "nan") and not m.group(1) and self.peek() != "(":
            value = float("inf") if m.group(2) == "inf" else float("nan")
            return Const("float", value, int(m.group(3)) if m.group(3) else None)
        if m and m.group(2) in ("true", "false"):
            return Const("bool", m.group(2) == "true", int(m.group(3)) if m.group(3) else None)
        if m and (self.peek() == "(" or m.group(2) in self.ops or m.group(2) in FAMILIES):
            if m.group(1):
                raise SyntaxError(f"{self.where}: '#' on an expression")
            name, bits, comp = m.group(2), m.group(3), m.group(4)
            flags = 0
            for w in self.bracket("{", "}"):
                table = ADD_FLAGS if self.replace else SEARCH_FLAGS
                if w not in table:
                    raise SyntaxError(f"{self.where}: unknown flag {w}")
                flags |= table[w]
            self.take("(")
            srcs = []
            while self.peek() != ")":
                srcs.append(self.value())
                if self.peek() == ",":
                    self.take(",")
            self.take(")")
            conds = self.bracket("[", "]")
            if name not in self.ops and name not in FAMILIES:
                raise SyntaxError(f"{self.where}: unknown opcode {name}")
            return Expr(name, int(bits) if bits else None, int(comp) if comp else None, flags,
                        conds[0] if conds else None, srcs)
        if m:
            swz = None
            if m.group(4):
                if not self.replace:
                    raise SyntaxError(f"{self.where}: swizzle in a search pattern")
                swz = [SWIZ[c] for c in m.group(4)]
            conds = self.bracket("[", "]")
            if len(m.group(2)) > 1 and not self.replace:
                raise SyntaxError(f"{self.where}: variables are single letters: {m.group(2)}")
            return Var(m.group(2), bool(m.group(1)), conds[0] if conds else None,
                       int(m.group(3)) if m.group(3) else None, swz)
        m = re.fullmatch(r"([-+]?)(0x[0-9a-fA-F]+|inf|nan|\d+\.?\d*(?:e[-+]?\d+)?)(?:@(\d+))?", tok)
        if not m:
            raise SyntaxError(f"{self.where}: bad value {tok}")
        sign, body, bits = m.group(1), m.group(2), int(m.group(3)) if m.group(3) else None
        if body.startswith("0x"):
            return Const("int", int(sign + body, 16), bits)
        if body in ("inf", "nan") or "." in body or "e" in body:
            return Const("float", float(sign + body), bits)
        return Const("int", int(sign + body), bits)


def walk(node):
    yield node
    if isinstance(node, Expr):
        for s in node.srcs:
            yield from walk(s)


def parse_rule(line_no, text, ops):
    where = f"line {line_no}"
    body, *clauses = [p.strip() for p in text.split(";")]
    if "=>" not in body:
        raise SyntaxError(f"{where}: a rule needs '=>'")
    lhs, rhs = body.split("=>", 1)
    search = Parser(tokenize(lhs, where), where, ops, False).value()
    replace = Parser(tokenize(rhs, where), where, ops, True).value()
    if not isinstance(search, Expr):
        raise SyntaxError(f"{where}: a search pattern is an expression")
    condition, bits, check, family = 0, None, None, None
    for c in clauses:
        word, _, arg = c.partition(" ")
        if word == "if":
            condition = int(arg)
        elif word == "bits":
            bits = [int(b) for b in arg.split(",")]
        elif word == "check":
            check = arg.strip()
        elif word == "family":
            family = arg.strip()
        else:
            raise SyntaxError(f"{where}: unknown clause {c}")
    rule = Rule(line_no, text, search, replace, condition, bits, check, family)
    names = []
    for n in walk(search):
        if isinstance(n, Var) and n.name not in names:
            names.append(n.name)
    for n in walk(search):
        if isinstance(n, Var):
            n.index = names.index(n.name)
    for n in walk(replace):
        if isinstance(n, Var):
            if n.name not in names:
                raise SyntaxError(f"{where}: variable {n.name} is not in the search pattern")
            if n.const or n.cond:
                raise SyntaxError(f"{where}: '#' and conditions belong to the search pattern")
            n.index = names.index(n.name)
    rule.vars = names
    return rule


def expand_foreach(lines, path):
    """Repeats the lines between "foreach NAMES VALUES..." and "end" once per value, with $NAME
    replaced. NAMES is one name, or names joined by ':' that split each value likewise
    ("foreach N:C 16:216 32:217" binds $N and $C). Blocks nest."""
    out, i = [], 0
    while i < len(lines):
        no, text = lines[i]
        words = text.split()
        if words and words[0] == "foreach":
            names = words[1].split(":")
            depth, j = 1, i + 1
            while j < len(lines) and depth:
                w = lines[j][1].split()
                depth += 1 if w and w[0] == "foreach" else -1 if w == ["end"] else 0
                j += 1
            if depth:
                sys.exit(f"{path}:{no}: foreach without end")
            body = lines[i + 1:j - 1]
            for value in words[2:]:
                parts = value.split(":")
                if len(parts) != len(names):
                    sys.exit(f"{path}:{no}: value {value} does not fit {words[1]}")
                inner = []
                for bno, btext in body:
                    for name, part in sorted(zip(names, parts), key=lambda p: -len(p[0])):
                        btext = btext.replace("$" + name, part)
                    inner.append((bno, btext))
                out.extend(expand_foreach(inner, path))
            i = j
        else:
            out.append((no, text))
            i += 1
    return out


def read_rules(path, ops):
    table = Table()
    with open(path) as f:
        raw_lines = list(enumerate(f, 1))
    raw_lines = expand_foreach([(no, t.rstrip("\n")) for no, t in raw_lines], path)
    if True:
        pending = ""
        for no, raw in raw_lines:
            line = raw.split("#", 1)[0] if not raw.lstrip().startswith("rule") else raw
            line = re.sub(r"\s+#\s.*$", "", line).rstrip()
            if pending:
                line = pending + " " + line.strip()
                pending = ""
            if line.endswith("\\"):
                pending = line[:-1]
                continue
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            word, _, rest = line.strip().partition(" ")
            if word == "table":
                table.name = rest.strip()
            elif word == "expr_conds":
                table.expr_conds = rest.split()
            elif word == "var_conds":
                table.var_conds = rest.split()
            elif word == "cond_prefix":
                table.cond_prefix = rest.strip()
            elif word == "include":
                table.includes.append(rest.strip())
            elif word == "rule":
                table.rules.append(parse_rule(no, rest, ops))
            else:
                sys.exit(f"{path}:{no}: unknown line '{word}'")
    if not table.name:
        sys.exit(f"{path}: no table line")
    for r in table.rules:
        for n in walk(r.search):
            if isinstance(n, Expr) and n.cond and n.cond not in table.expr_conds:
                sys.exit(f"{path}:{r.line_no}: expression condition {n.cond} is not declared")
            if isinstance(n, Var) and n.cond and n.cond not in table.var_conds:
                sys.exit(f"{path}:{r.line_no}: variable condition {n.cond} is not declared")
    return table


def load_ops(ops_path, gen_dir):
    """The ALU opcode rows, by name, with their numbers, from the opcode list."""
    sys.path.insert(0, gen_dir)
    import nir_operations_gen as g
    sections = g.read_sections(ops_path)
    rows = g.parse_alu(sections["alu"])
    ops = {}
    for number, row in enumerate(rows):
        row["number"] = number
        ops[row["name"]] = row
    return ops
