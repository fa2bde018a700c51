"""Reads the arithmetic of a routine's description line (the later catalogues' service lists)
into a formula of the counter-equation language, for the stock phrasings those lines use:

    PEC42 as a 64-bit integer.
    (B1 + B3 + B4 + B5) × 64 (unsigned 64-bit integer).
    100 × (A7 div EU count) ÷ GPU clocks as a float (integer quotient, ...), 0 when GPU clocks is 0.
    returns 100 × (B0 − B4) / gpu_clock as float; the difference and ...
    as `korva_perf_read_a7_eu_pct` with A8.

A line is read only when what follows its arithmetic is one of the known qualifier phrasings
(which restate the language's own rules: wrapping integers, guarded divisions, one conversion
to double, one rounding to float). Any other line is left to a transcription by hand and
reading returns None."""
import re

OPERANDS = [
    (r"PEC ?(\d+)", lambda m: "PEC[%s]" % m.group(1)),
    (r"PC ?(\d+)", lambda m: "PC[%s]" % m.group(1)),
    (r"([ABC])\[(\d+)\]", lambda m: "%s[%s]" % (m.group(1), m.group(2))),
    (r"([ABC]) ?(\d+)(?![\d.])", lambda m: "%s[%s]" % (m.group(1), m.group(2))),
    (r"(?:the accumulated )?(?:GPU clocks|gpu_clock|GpuCoreClocks|GPU clock count)", "GPU_CLOCK"),
    (r"(?:GPU time(?!stamp)|gpu_time|GPU ticks)", "GPU_TIME"),
    (r"(?:the )?(?:EU count|`sys_eu_count`|`sysvar_eu_count`|EuTotal)", "eu_count"),
    (r"(?:the )?(?:subslice count|`sys_subslice_count`|`sysvar_subslice_count`|SubsliceTotal)", "subslice_count"),
    (r"(?:the )?(?:slice count|`sys_slice_count`|`sysvar_slice_count`)", "slice_count"),
    (r"(?:the device's |the device-info )?(?:`num_thread_per_eu`|threads per EU)", "num_thread_per_eu"),
    (r"(?:the )?(?:device's )?(?:GPU )?(?:`timestamp_frequency`|timestamp frequency)", "timestamp_frequency"),
    (r"(?:the )?device-info compute-engine count", "compute_busy_divisor"),
    (r"(?:the )?device-info copy-engine count", "copy_stall_divisor"),
    (r"`sys_max_freq`|`sysvar_gt_max_freq`", "max_frequency_hz"),
]
OPERAND_RE = [(re.compile(p), r) for p, r in OPERANDS]
NUMBER = re.compile(r"\d{1,3}(?: \d{3})+(?!\d)|\d+\.\d+|\d+")
OPS = {"×": "*", "·": "*", "*": "*", "+": "+", "−": "-", "-": "-", "÷": "/", "/": "/"}


def lex(text):
    """Tokens of the arithmetic at the head of text, and the rest of the text."""
    toks, at = [], 0
    while True:
        while at < len(text) and text[at] == " ":
            at += 1
        rest = text[at:]
        if not rest:
            break
        m = NUMBER.match(rest)
        if m and (not toks or toks[-1][0] == "op" or toks[-1] == ("(", None)):
            word = m.group(0)
            toks.append(("n", word.replace(" ", "")))
            at += m.end()
            continue
        hit = None
        if not toks or toks[-1][0] == "op" or toks[-1] == ("(", None):
            for rx, rep in OPERAND_RE:
                m = rx.match(rest)
                if m:
                    hit = (m, rep)
                    break
        if hit:
            m, rep = hit
            toks.append(("v", rep if isinstance(rep, str) else rep(m)))
            at += m.end()
            continue
        if rest[0] in OPS and toks and toks[-1][0] in ("n", "v", ")"):
            toks.append(("op", OPS[rest[0]]))
            at += 1
            continue
        if rest.startswith("div ") and toks and toks[-1][0] in ("n", "v", ")"):
            toks.append(("op", "div"))
            at += 3
            continue
        if rest[0] == "(" and (not toks or toks[-1][0] == "op" or toks[-1] == ("(", None)):
            toks.append(("(", None))
            at += 1
            continue
        if rest[0] == ")" and toks and toks[-1][0] in ("n", "v", ")") and depth(toks) > 0:
            toks.append((")", None))
            at += 1
            continue
        break
    # A trailing operator or an unclosed bracket: the line's arithmetic is not a stock one.
    if toks and (toks[-1][0] == "op" or depth(toks) > 0):
        return None, text
    return toks, text[at:]


def depth(toks):
    return sum(1 if t[0] == "(" else -1 if t[0] == ")" else 0 for t in toks)


STRENGTH = {"+": 1, "-": 1, "*": 2, "/": 2, "div": 2}


def tree(toks):
    """The arithmetic tree of a token list: ('n', value) | ('v', operand) | (op, left, right) |
    ('()', e); None when tokens are left over."""
    pos = [0]

    def atom():
        t = toks[pos[0]]
        pos[0] += 1
        if t[0] == "(":
            e = expr(0)
            pos[0] += 1
            return ("()", e)
        return t

    def expr(strength):
        left = atom()
        while pos[0] < len(toks) and toks[pos[0]][0] == "op" and STRENGTH[toks[pos[0]][1]] > strength - 1 \
                and STRENGTH[toks[pos[0]][1]] >= strength:
            op = toks[pos[0]][1]
            pos[0] += 1
            right = expr(STRENGTH[op] + 1)
            left = (op, left, right)
        return left

    e = expr(0)
    if pos[0] != len(toks):
        return None
    return e


def unwrap(e):
    while e[0] == "()":
        e = e[1]
    return e


def integer(e):
    """The integer formula of an arithmetic tree: every division an unsigned one."""
    e = unwrap(e)
    if e[0] == "n":
        if "." in e[1]:
            raise ValueError("a double constant in integer arithmetic")
        return e[1]
    if e[0] == "v":
        return e[1]
    op, a, b = e
    if op in ("/", "div"):
        return "udiv(%s, %s)" % (integer(a), integer(b))
    return "(%s %s %s)" % (integer(a), op, integer(b))


def floating(e):
    """A float formula: the top-level quotients are double divisions of integer operands; every
    division inside a bracket is an unsigned integer one."""
    e = unwrap(e) if e[0] == "()" and e[1][0] in ("n", "v") else e
    if e[0] in ("/",):
        return "fdiv(%s, %s)" % (floating_operand(e[1]), floating_operand(e[2]))
    raise ValueError("no top-level quotient")


def floating_operand(e):
    if e[0] == "/":
        return floating(e)
    return "F(%s)" % integer(e)


# What may follow the arithmetic of a line read mechanically: restatements of the language's
# rules, with the operand names generalised.
QUALIFIERS_U64 = [
    r"",
    r"as (?:an unsigned |a )?64-bit integer",
    r"raw, as a 64-bit integer",
    r"as an unsigned 64-bit integer",
    r"as an unsigned 64-bit value \((?:sum|each term and the sum) modulo 2\^64\)(?:: .*)?",
    r"as a uint64",
    r"as a 64-bit unsigned integer",
    r"\(unsigned 64-bit integer\)",
    r"\(unsigned 64-bit integers\)",
    r"in unsigned 64-bit arithmetic \(wrapping\), as a 64-bit integer",
    r"as an unsigned 64-bit integer \(the product taken modulo 2\^64\)",
    r"\(unsigned 64-bit integer\); the same computation as `\w+`",
    r", unsigned 64-bit product \(wrapping\)",
    r"as u64(?: \((?:sum|product|sum and product|all arithmetic) modulo 2\^64\))?",
    r"as u64 \(bytes\)",
    r"as u64 \(modulo 2\^64\)",
    r"as u64, all arithmetic modulo 2\^64 \(a negative difference wraps; no clamping\)",
    r"as u64, the weight doubling from \w+ (?:down )?to \w+, summed modulo 2\^64; \w+ is not read; it has "
    r"no division and no special case \(all slots 0 give 0\)",
    r", unsigned 64-bit \(modulo 2 to the 64th; a negative difference wraps\)",
    r"as u64 \(a shift left by 3 in 64-bit arithmetic; the top three bits are lost\)",
    r"\(unsigned 64-bit, modulo 2 to the 64th\)",
    r"\(unsigned 64-bit(?:, wrapping)?\)",
    r"as a 64-bit integer division; 0 when the subslice count is 0",
]
QUALIFIERS_FLOAT = [
    r"as a float \(the product (?:in 64-bit unsigned integers|formed in 64-bit integers), the "
    r"(?:quotient|division) in double precision\)[;,] 0 when GPU clocks is 0",
    r"as a float \(integer quotient, 0 when the EU count is 0; the final quotient in double precision\), "
    r"0 when GPU clocks is 0",
    r"as a float; the bracket is a 64-bit integer division, 0 when the divisor is 0; the result is 0 "
    r"when GPU clocks is 0",
    r"as a float \(double-precision quotient\), 0 when C\d is 0",
    r"as a float, the bracket being the GPU time in nanoseconds by 64-bit integer division; 0 when "
    r"the timestamp frequency or the bracket is 0",
    r"as float; 0 when gpu_clock is 0",
    r"as float, where \w+ / `sys_eu_count` is a u64 integer quotient taken before the multiplication; "
    r"the numerator is 0 when `sys_eu_count` is 0; 0 when gpu_clock is 0",
    r"as float; the difference and the product by 100 are taken in unsigned 64-bit arithmetic \(they "
    r"wrap\), the product and gpu_clock are each converted to the nearest double, divided in double "
    r"precision, and the quotient is converted to the nearest float; 0 when gpu_clock is 0",
    r"as float, computed as `korva_perf_read_b0_minus_b4_pct`; 0 when gpu_clock is 0",
    r"as a float: \w+ × 100 is an unsigned 64-bit product \(modulo 2 to the 64th\), converted to "
    r"double and divided by GPU clocks as a double",
    r"as a float: \w+ is divided by the EU count in unsigned 64-bit integer division \(the quotient "
    r"is 0 when the EU count is 0\), multiplied by 100 modulo 2 to the 64th, converted to double and "
    r"divided by GPU clocks as a double",
    r"as a float: the difference and its product by 100 are unsigned 64-bit \(modulo 2 to the 64th, "
    r"so a \w+ larger than \w+ wraps to a large value\), converted to double and divided by GPU clocks",
]
LEADS = [r"returns 0 when GPU clocks is 0, else ", r"returns ", r""]


def clean(rest):
    return rest.strip().rstrip(".").strip()


def read_line(body):
    """The formula of a description's arithmetic, or None when the phrasing is not a stock one."""
    for lead in LEADS:
        m = re.match(lead, body)
        if not m:
            continue
        toks, rest = lex(body[m.end():])
        if not toks:
            continue
        e = tree(toks)
        if e is None:
            continue
        rest = clean(rest)
        try:
            if any(re.fullmatch(q, rest) for q in QUALIFIERS_FLOAT):
                return floating(e)
            if any(re.fullmatch(q, rest) for q in QUALIFIERS_U64):
                return integer(e)
        except ValueError:
            return None
    return None


SLOT = re.compile(r"\b(?:A|B|C|PEC)\[\d+\]")


def substitute(base, phrase):
    """The formula of 'as `base` with/over X' when X is one slot and the base reads one."""
    toks, rest = lex(phrase)
    if not toks or clean(rest) or len(toks) != 1 or toks[0][0] != "v" or not SLOT.fullmatch(toks[0][1]):
        return None
    slots = set(SLOT.findall(base))
    if len(slots) != 1:
        return None
    return base.replace(slots.pop(), toks[0][1])
