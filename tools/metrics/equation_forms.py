"""The counter-equation language: its formulas as typed trees, their canonical form, and the
lookup of the equation E1 to E818 that a formula equals.

Formula language: integer constants (u64) and constants with a decimal point (double); slots
GPU_TIME, GPU_CLOCK, A[i], B[i], C[i], PC[i], PEC[i]; system variables and device fields by name;
subslice_masks[expr], slices_with_subslice(k); + - * on u64 (wrapping) or double; >> and & on
u64; comparisons, && and ?: ; udiv, fdiv, F, U, f32, min, max. Every operation gets its type,
and a formula that mixes types without an explicit conversion is refused.

Two formulas equal each other when their canonical forms agree. The canonical form applies only
identities that hold bit for bit under the language's arithmetic:
- integer +, - and * wrap modulo 2^64, a commutative ring: an integer expression becomes a
  polynomial over its non-ring parts (slots, variables, quotients, shifts, ...), monomials and
  coefficients taken modulo 2^64; an unsigned quotient by a power of two is that shift;
- double + and * are commutative (not associative): their two operands are ordered;
- min, max, ==, != and && are commutative; a > b is b < a, a >= b is b <= a;
- an integer constant beside a double is that double; F of a constant is the constant;
- the f32 around a whole float formula only makes the final rounding explicit.
Nothing else (no reassociation of doubles, no guards added or dropped) is assumed."""
import re

U64, DOUBLE, FLOAT, BOOL = "u64", "double", "float", "bool"
MASK = (1 << 64) - 1
SLOT_NAMES = ("A", "B", "C", "PC", "PEC")
SYSVARS = {"eu_count", "slice_count", "subslice_count", "eu_count_first_slices", "l3_bank_count",
           "l3_bank_count_div4", "enabled_slice_count", "color_pipe_total", "geom_pipe_count",
           "color_pipe_count", "slice_mask", "subslice_mask", "min_frequency_hz", "max_frequency_hz"}
DEVICE = {"timestamp_frequency", "num_thread_per_eu", "subslice_slice_stride", "compute_busy_divisor",
          "copy_stall_divisor"}
NAMES = SYSVARS | DEVICE
TOKEN = re.compile(r"\s*(?:(\d+\.\d+)|(\d+)|([A-Za-z_][A-Za-z_0-9]*)|(&&|>=|<=|==|!=|>>|[-+*?:(),\[\]&<>]))")
# Binding strength of the binary operators, as in C.
BINARY = {"*": 10, "+": 9, "-": 9, ">>": 8, ">=": 7, "<=": 7, ">": 7, "<": 7, "==": 6, "!=": 6,
          "&": 5, "&&": 4}


class FormError(Exception):
    pass


class Node:
    """op, result type, children, and a value for leaves."""

    def __init__(self, op, typ, kids=(), value=None):
        self.op, self.type, self.kids, self.value = op, typ, list(kids), value

    def __repr__(self):
        return text(self)


# ---- reading ---------------------------------------------------------------------------------

def tokenize(text):
    out, at = [], 0
    text = text.strip()
    while at < len(text):
        m = TOKEN.match(text, at)
        if not m or m.end() == at:
            raise FormError("cannot read %r" % text[at:])
        at = m.end()
        dbl, num, name, op = m.groups()
        out.append(("double", dbl) if dbl else ("int", num) if num else ("name", name) if name else ("op", op))
    out.append(("end", None))
    return out


class Reader:
    def __init__(self, source):
        self.toks = tokenize(source)
        self.at = 0

    def peek(self):
        return self.toks[self.at]

    def take(self, value=None):
        tok = self.toks[self.at]
        if value is not None and tok[1] != value:
            raise FormError("expected %s, found %s" % (value, tok[1]))
        self.at += 1
        return tok

    def formula(self):
        e = self.ternary()
        if self.peek()[0] != "end":
            raise FormError("trailing %s" % self.peek()[1])
        return e

    def ternary(self):
        c = self.binary(0)
        if self.peek() == ("op", "?"):
            self.take("?")
            a = self.ternary()
            self.take(":")
            b = self.ternary()
            if c.type != BOOL:
                raise FormError("condition is not a comparison")
            a, b = unify(a, b)
            return Node("?:", a.type, [c, a, b])
        return c

    def binary(self, strength):
        left = self.unary()
        while True:
            tok = self.peek()
            if tok[0] != "op" or tok[1] not in BINARY or BINARY[tok[1]] < strength:
                return left
            self.take()
            right = self.binary(BINARY[tok[1]] + 1)
            left = combine(tok[1], left, right)

    def unary(self):
        kind, value = self.take()
        if kind == "int":
            return Node("int", U64, value=int(value) & MASK)
        if kind == "double":
            return Node("dbl", DOUBLE, value=float(value))
        if kind == "op" and value == "(":
            e = self.ternary()
            self.take(")")
            return e
        if kind != "name":
            raise FormError("unexpected %s" % value)
        if value in SLOT_NAMES:
            self.take("[")
            index = self.take()
            if index[0] != "int":
                raise FormError("slot index must be a number")
            self.take("]")
            return Node("slot", U64, value="%s[%d]" % (value, int(index[1])))
        if value in ("GPU_TIME", "GPU_CLOCK"):
            return Node("slot", U64, value=value)
        if value in NAMES:
            return Node("var", U64, value=value)
        if value == "subslice_masks":
            self.take("[")
            index = self.ternary()
            self.take("]")
            need(index, U64)
            return Node("call", U64, [index], "subslice_masks")
        if self.peek() != ("op", "("):
            raise FormError("unknown name %s" % value)
        self.take("(")
        args = [self.ternary()]
        while self.peek() == ("op", ","):
            self.take(",")
            args.append(self.ternary())
        self.take(")")
        return call(value, args)


def need(e, typ):
    if e.type != typ:
        raise FormError("%s where %s is needed: %s" % (e.type, typ, text(e)))


def as_double(e):
    if e.type == DOUBLE:
        return e
    if e.type == FLOAT:
        return Node("widen", DOUBLE, [e])
    if e.type == U64 and e.op == "int":
        return Node("dbl", DOUBLE, value=float(e.value))
    raise FormError("u64 value %s beside a double needs F()" % text(e))


def unify(a, b):
    if a.type == b.type:
        return a, b
    return as_double(a), as_double(b)


def combine(op, a, b):
    if op == "&&":
        need(a, BOOL)
        need(b, BOOL)
        return Node("&&", BOOL, [a, b])
    if op in (">=", "<=", ">", "<", "==", "!="):
        a, b = unify(a, b)
        return Node(op, BOOL, [a, b])
    if op in (">>", "&"):
        need(a, U64)
        need(b, U64)
        return Node(op, U64, [a, b])
    if a.type == U64 and b.type == U64:
        return Node(op, U64, [a, b])
    if a.type == FLOAT and b.type == FLOAT:
        return Node(op, FLOAT, [a, b])
    return Node(op, DOUBLE, [as_double(a), as_double(b)])


def call(name, args):
    arity = {"udiv": 2, "fdiv": 2, "F": 1, "U": 1, "f32": 1, "min": 2, "max": 2, "slices_with_subslice": 1}
    if name not in arity:
        raise FormError("unknown function %s" % name)
    if len(args) != arity[name]:
        raise FormError("%s takes %d arguments" % (name, arity[name]))
    if name in ("udiv", "slices_with_subslice"):
        for a in args:
            need(a, U64)
        return Node("call", U64, args, name)
    if name == "fdiv":
        return Node("call", DOUBLE, [as_double(a) for a in args], name)
    if name == "F":
        need(args[0], U64)
        return Node("call", DOUBLE, args, name)
    if name == "U":
        return Node("call", U64, [as_double(args[0])], name)
    if name == "f32":
        if args[0].type == FLOAT:
            return args[0]
        return Node("call", FLOAT, [as_double(args[0])], name)
    a, b = unify(*args)
    if a.type not in (U64, FLOAT):
        raise FormError("%s of %s" % (name, a.type))
    return Node("call", a.type, [a, b], name)


def parse(source):
    """The tree of one formula; FormError when it is not a formula of the language."""
    return Reader(source).formula()


def result_type(tree):
    """u64 or float: the type of the equation that returns this formula."""
    if tree.type == U64:
        return U64
    if tree.type in (DOUBLE, FLOAT):
        return FLOAT
    raise FormError("a truth value is no result")


# ---- writing ---------------------------------------------------------------------------------

def text(n):
    """The formula in the language (fully bracketed where operators meet)."""
    if n.op == "int":
        return str(n.value)
    if n.op == "dbl":
        return repr(n.value)
    if n.op in ("slot", "var"):
        return n.value
    if n.op == "widen":
        return text(n.kids[0])
    if n.op == "call":
        if n.value == "subslice_masks":
            return "subslice_masks[%s]" % text(n.kids[0])
        return "%s(%s)" % (n.value, ", ".join(text(k) for k in n.kids))
    if n.op == "?:":
        return "(%s ? %s : %s)" % tuple(text(k) for k in n.kids)
    return "(%s %s %s)" % (text(n.kids[0]), n.op, text(n.kids[1]))


def pretty(n, outer=0, right=False):
    """The formula with the brackets its operators need and no others."""
    if n.op in BINARY:
        s = BINARY[n.op]
        body = "%s %s %s" % (pretty(n.kids[0], s), n.op, pretty(n.kids[1], s, True))
        return "(%s)" % body if s < outer or (right and s == outer) else body
    if n.op == "?:":
        body = "%s ? %s : %s" % tuple(pretty(k) for k in n.kids)
        return "(%s)" % body if outer else body
    if n.op == "widen":
        return pretty(n.kids[0], outer, right)
    if n.op == "call":
        if n.value == "subslice_masks":
            return "subslice_masks[%s]" % pretty(n.kids[0])
        return "%s(%s)" % (n.value, ", ".join(pretty(k) for k in n.kids))
    return text(n)


# ---- canonical form --------------------------------------------------------------------------

def polynomial(n):
    """An integer expression as {monomial: coefficient}, a monomial a sorted tuple of atoms."""
    if n.op == "int":
        return {(): n.value} if n.value else {}
    if n.op in ("+", "-") and n.type == U64:
        p = dict(polynomial(n.kids[0]))
        sign = 1 if n.op == "+" else -1
        for mono, c in polynomial(n.kids[1]).items():
            p[mono] = (p.get(mono, 0) + sign * c) & MASK
        return {m: c for m, c in p.items() if c}
    if n.op == "*" and n.type == U64:
        out = {}
        for m1, c1 in polynomial(n.kids[0]).items():
            for m2, c2 in polynomial(n.kids[1]).items():
                m = tuple(sorted(m1 + m2))
                out[m] = (out.get(m, 0) + c1 * c2) & MASK
        return {m: c for m, c in out.items() if c}
    return {(canon(n),): 1}


def poly_text(p):
    if not p:
        return "0"
    terms = []
    for mono in sorted(p):
        c = p[mono]
        terms.append("%d%s" % (c, "".join("*" + a for a in mono)))
    return "poly(" + " + ".join(terms) + ")"


def canon(n):
    """The canonical text of a tree: equal texts mean equal values on every input."""
    if n.type == U64 and (n.op in ("+", "-", "*", "int")):
        return poly_text(polynomial(n))
    if n.op == "dbl":
        return "d%r" % n.value
    if n.op in ("slot", "var"):
        return n.value
    if n.op == "widen":
        return "w(%s)" % canon(n.kids[0])
    if n.op == "call":
        if n.value == "F" and n.kids[0].op == "int":
            return "d%r" % float(n.kids[0].value)
        if n.value == "udiv" and n.kids[1].op == "int" and n.kids[1].value and \
                n.kids[1].value & (n.kids[1].value - 1) == 0:
            shift = n.kids[1].value.bit_length() - 1
            return canon(Node(">>", U64, [n.kids[0], Node("int", U64, value=shift)])) if shift else \
                canon(n.kids[0])
        kids = [canon(k) for k in n.kids]
        if n.value in ("min", "max"):
            kids.sort()
        return "%s(%s)" % (n.value, ",".join(kids))
    if n.op == "?:":
        return "sel(%s,%s,%s)" % tuple(canon(k) for k in n.kids)
    a, b = canon(n.kids[0]), canon(n.kids[1])
    op = n.op
    if op in (">", ">="):
        op, a, b = {">": "<", ">=": "<="}[op], b, a
    if op in ("+", "*", "==", "!=", "&&", "&"):
        a, b = sorted((a, b))
    return "%s%s(%s,%s)" % (op, n.type[0], a, b)


def equation_form(source):
    """(result type, canonical text) of a formula of an equation."""
    tree = parse(source)
    typ = result_type(tree)
    if typ == FLOAT and tree.op == "call" and tree.value == "f32":
        tree = tree.kids[0]
    return typ, canon(tree)


# ---- the equation table ----------------------------------------------------------------------

def read_equations(path):
    """[(number, kind, type, formula, users)] of the equation data file."""
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                number, kind, typ, formula, users = line.rstrip("\n").split("\t")
                rows.append((int(number[1:]), kind, typ, formula, users))
    return rows


def squash(symbol):
    return "".join(ch for ch in symbol.lower() if ch.isalnum())


class EquationIndex:
    """The equations E1 to E818 by canonical form."""

    def __init__(self, path):
        self.rows = {r[0]: r for r in read_equations(path)}
        self.by_form = {}
        for number, kind, typ, formula, users in self.rows.values():
            if number == 200:
                form = (FLOAT, canon(parse("2.0")))
            else:
                form = equation_form(formula)
            self.by_form.setdefault(form, []).append(number)
        self.users = {n: [squash(u) for u in r[4].split("`")[1::2]] for n, r in self.rows.items()}

    def resolve(self, formula, symbol=None):
        """The number of the equation that the formula equals, or None: among textual twins the
        one whose users name the symbol (or its unit family), else the lowest."""
        numbers = self.by_form.get(equation_form(formula))
        if not numbers:
            return None
        if symbol:
            s = squash(symbol)
            for n in numbers:
                if s in self.users[n]:
                    return n
            # The users column names a few symbols of each equation: a counter of the same unit
            # family (the symbol without its unit number) counts as named.
            family = s.rstrip("0123456789")
            for n in numbers:
                if any(u.rstrip("0123456789") == family for u in self.users[n]):
                    return n
        return min(numbers)

    def twins(self, formula):
        return sorted(self.by_form.get(equation_form(formula), []))

    def type_of(self, number):
        return self.rows[number][2]
