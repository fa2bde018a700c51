"""The other share's sets of platform 23 built so far (the four-core BVH-cache, SLM and
load-store-cache sets, the instruction-cache sets Ext896 to Ext911 and the pixel-pipeline set
Ext1010), re-read from the design documents' sections in the
catalogue notation (the set and member tables, the counter tables and templates, the
descriptions, the register-list prose) and compared with what the library registers (used by
check_platform23_catalogue.py; written apart from the catalogue generator).

A formula of the notation ("B0", "C7", "4 × A28") is compared with the equation the counter reads
by its terms; a counter "present when ZqCore k present" must follow the subslice bytes only, one
"always" present must be there in every dump."""
import ast
import re

from check_platform23_depth import expect_guard, expect_head, registered
from check_platform23_extended import tables

ICACHE = "Instruction-cache metric sets of platform 23"
FOUR_CORE = "Four-core BVH-cache, SLM and load-store-cache metric sets of platform 23"
PIXEL = "Pixel-pipeline metric set Ext1010 of platform 23"
RAY_TRACING = "Ray-tracing per-core metric sets of platform 23"
L1_CORE = "Shared-local-memory and load-store-cache metric sets of platform 23"
PIXEL_BACK_END = "Pixel back-end and AMFS metric sets of platform 23"
NOTATION = "Metric-set registration and catalogue notation"
FRONT = "Geometry, rasterizer, command-parser and vector-engine thread metric sets of platform 23"
SAMPLER = "Sampler and dataport per-core metric sets of platform 23"
QVU_STALL = "Per-core QVU stall-reason and multiple-pipe metric sets of platform 23"
TASK = "Task-shader and threadgroup-dispatch per-core metric sets of platform 23"
DISPATCH = "Dispatch-queue and input-availability per-core metric sets of platform 23"
QVU_MIX = "QVU activity and instruction-mix metric sets of platform 23"
DTYPES = {"UINT64": "u64", "FLOAT": "float"}


def terms(formula):
    """A sum of products as a sorted tuple of sorted factors: "4 × A28" and "A[28] * 4" alike."""
    f = re.sub(r"\b([ABC])(\d+)\b", r"\1[\2]", formula.replace("×", "*"))
    return tuple(sorted(tuple(sorted(p.strip() for p in t.split("*"))) for t in f.split("+")))


def linear(formula):
    """A sum of report slots with integer weights ("8 × (B0 + B4) + B3", "8 * (B[0] + B[4]) +
    B[3]") as its sorted (slot, weight) pairs; None for any other form."""
    f = re.sub(r"\b([ABC])\[(\d+)\]", r"\1\2", formula.replace("×", "*"))

    def walk(n):
        if isinstance(n, ast.Constant) and isinstance(n.value, int):
            return {"": n.value}
        if isinstance(n, ast.Name) and re.fullmatch(r"[ABC]\d+", n.id):
            return {n.id: 1}
        if isinstance(n, ast.BinOp) and isinstance(n.op, (ast.Add, ast.Mult)):
            a, b = walk(n.left), walk(n.right)
            if isinstance(n.op, ast.Add):
                return {k: a.get(k, 0) + b.get(k, 0) for k in set(a) | set(b)}
            if list(a) == [""] or list(b) == [""]:
                c, other = (a[""], b) if list(a) == [""] else (b[""], a)
                return {k: c * v for k, v in other.items()}
        raise ValueError(formula)
    try:
        return tuple(sorted(walk(ast.parse(f, mode="eval").body).items()))
    except (SyntaxError, ValueError):
        return None


def read_terms(formula):
    """A formula of the notation or an equation, as a weighted sum of slots (or its terms): a
    share of the clocks ("100 × C3 ÷ GpuCoreClocks", "fdiv(F(C[3] * 100), F(GPU_CLOCK))") as its
    numerator's, marked."""
    m = re.fullmatch(r"(.+) ÷ GpuCoreClocks", formula) or re.fullmatch(r"fdiv\(F\((.+)\), F\(GPU_CLOCK\)\)", formula)
    if m:
        return ("share of the clocks", linear(m.group(1)) or terms(m.group(1)))
    return linear(formula) or terms(formula)


def canonical(formula):
    """An equation's formula ("fdiv(F(udiv(A[7], eu_count) * 100), F(GPU_CLOCK))") with the terms of
    every sum and the factors of every product in one order, so that equal equations read alike."""
    def walk(n):
        if isinstance(n, ast.BinOp) and isinstance(n.op, (ast.Add, ast.Mult)):
            parts = []

            def flatten(m):
                if isinstance(m, ast.BinOp) and type(m.op) is type(n.op):
                    flatten(m.left)
                    flatten(m.right)
                else:
                    parts.append(walk(m))
            flatten(n)
            return "(%s)" % (" + " if isinstance(n.op, ast.Add) else " * ").join(sorted(parts))
        if isinstance(n, ast.BinOp):
            return "(%s %s %s)" % (walk(n.left), type(n.op).__name__, walk(n.right))
        if isinstance(n, ast.Call):
            return "%s(%s)" % (walk(n.func), ", ".join(walk(a) for a in n.args))
        if isinstance(n, ast.Subscript):
            return "%s[%s]" % (walk(n.value), walk(n.slice))
        if isinstance(n, ast.Name):
            return n.id
        if isinstance(n, ast.Constant):
            return repr(n.value)
        raise ValueError(formula)
    return walk(ast.parse(formula, mode="eval").body)


def braced_pairs(text):
    return [[int(a, 16), int(b, 0)] for a, b in re.findall(r"\{(0x[0-9a-fA-F]+), (0x[0-9a-fA-F]+|\d+)\}", text)]


def place_descriptions(lines, at):
    """The "- Place N: "..."" lines after the table at line `at`, up to the next table."""
    out = {}
    for line in lines[at + 1:]:
        if line.startswith("|") and not line.startswith("| "):
            continue
        m = re.match(r'^- Place (\d+): "(.*)"', line)
        if m:
            out[int(m.group(1))] = m.group(2)
        elif line.startswith("| #") or line.startswith("*"):
            break
    return out


def template_counters(head, rows, texts, unit):
    """The counters of a template table ("# | Symbol | Name | ... | Present when") for one unit
    number: symbols and names with "+ k" made whole, offsets as given, type and units codes from
    the code cells, the descriptions by place."""
    col = {h: i for i, h in enumerate(head)}
    out = []
    for r in rows:
        whole = lambda cell, mark: re.sub(r"^%s(.*)%s \+ \w$" % (mark, mark), lambda m: m.group(1) + str(unit), cell)
        place = int(r[0])
        out.append({"symbol": whole(r[col["Symbol"]], "`"), "name": whole(r[col["Name"]], '"'),
                    "category": r[col["Category"]].strip('"'), "dtype": DTYPES[r[col["Data type"]]],
                    "read": read_terms(r[col["Formula"]]), "offset": int(r[col["Offset"]]), "max": r[col["Max"]],
                    "guard": ("zq", unit) if r[col["Present when"]] == "ZqCore k present" else ("?", r[-1]),
                    "description": texts[place],
                    "codes": [int(r[col["Type code"]]), int(r[col["Units code"]].split()[0])]})
    return out


def group_prologue(registers, count):
    """A boolean list of `count` pairs whose values the text leaves open: the fixed registers at 0
    but 0xd904 and 0xd914, whose bit 23 and group bits from 28 up count the pairs from 0xd940 on
    in twos (up to four groups each), those pairs open."""
    groups = (count - 8) // 2
    bits = lambda g: 0x800000 | (((1 << min(g, 4)) - 1) << 28)
    fixed = {0xd904: bits(groups), 0xd914: bits(max(groups - 4, 0))}
    return [[r, fixed.get(r, 0) if i < 8 else None] for i, r in enumerate(registers[:count])]


def paren_pairs(text):
    return [[int(a, 16), int(b, 0)] for a, b in re.findall(r"\((0x[0-9a-fA-F]+), (0x[0-9a-fA-F]+|\d+)\)", text)]


def integer(expr, env):
    """An integer expression of the notation ("4n + 1", "(j + 4) mod 32") over the names in env."""
    e = re.sub(r"(\d)([a-z(])", r"\1*\2", expr.strip().replace("mod", "%").replace("−", "-"))
    return eval(e, {"__builtins__": {}}, dict(env))


def whole_symbol(cell, env):
    """A symbol cell "`A` + e + `B`" or "`A` + e" with its expression e made decimal digits."""
    s = re.sub(r"` \+ (.+?) \+ `", lambda m: str(integer(m.group(1), env)), cell)
    s = re.sub(r"` \+ ([^`]+)$", lambda m: str(integer(m.group(1), env)), s)
    return s.strip("`")


def set_numbers(cell):
    """The set numbers a cell names: "Ext745, Ext746", "Ext749 to Ext752"."""
    out = []
    for part in re.split(r", (?=`?Ext)| and ", cell):
        nums = [int(x) for x in re.findall(r"Ext(\d+)", part)]
        out += list(range(nums[0], nums[1] + 1)) if " to " in part and len(nums) == 2 else nums
    return out


def register_pairs(text):
    return [[int(a, 16), int(b, 0)] for a, b in re.findall(r"(0x[0-9a-f]+) = (0x[0-9a-f]+|\d+)\b", text)]


def descriptions(lines):
    return {m.group(1): m.group(2) for m in (re.match(r'^- `?([A-Za-z0-9_ ]+?)`?: "(.*)"$', l) for l in lines) if m}


class Share:
    def __init__(self, docs, extended, check):
        self.texts = {t: [l.strip() for l in docs[t]] for t in (ICACHE, PIXEL, FOUR_CORE, RAY_TRACING, L1_CORE, PIXEL_BACK_END, NOTATION, FRONT,
                                                             SAMPLER, QVU_STALL, TASK, DISPATCH, QVU_MIX)}
        self.extended, self.check = extended, check

    def sets(self):
        out = {}
        self.pixel_set(self.texts[PIXEL], out)
        self.icache_sets(self.texts[ICACHE], out)
        self.four_core_sets(self.texts[FOUR_CORE], out)
        self.ray_tracing_sets(self.texts[RAY_TRACING], out)
        self.l1_core_sets(self.texts[L1_CORE], out)
        self.pixel_back_end_sets(self.texts[PIXEL_BACK_END], out)
        self.front_end_sets(self.texts[FRONT], out)
        self.sampler_sets(self.texts[SAMPLER], out)
        self.qvu_stall_sets(self.texts[QVU_STALL], out)
        self.task_sets(self.texts[TASK], out)
        self.dispatch_queue_sets(self.texts[DISPATCH], out)
        self.qvu_mix_sets(self.texts[QVU_MIX], out)
        return out

    def qvu_mix_sets(self, lines, out):
        """Ext1000 to Ext1007: each set's counter table (after the line that names the set), its
        "as in" descriptions, the display names that say FS, the two counter forms' codes, the
        maxima as the equations of their words, the member table's sizes, list lengths and the A
        counters read, the fixed boolean pairs and the flex registers (Ext1000's values)."""
        text = "\n".join(lines)
        check = self.check
        names = dict(re.findall(r'`(\w+)` "([^"]+)"', re.search(r"except eight counters (.*?)\.$", text, re.M).group(1)))
        check.eq(len(names), 8, "QVU mix sets: the display names of their own")
        forms = {}
        for m in re.finditer(r"An? (percentage|event) counter has type code (\d+), data type (\w+), units code (\d+)", text):
            forms[DTYPES[m.group(3)]] = [int(m.group(2)), int(m.group(4))]
        category = re.search(r'- Category "(\w+)"; present always', text).group(1)
        boolean = paren_pairs(re.search(r"boolean-counter list of the same eight pairs, in this order: (.*?)\. Each", text)
                              .group(1))
        m = re.search(r"writes the registers ((?:0x[0-9a-f]+, )+0x[0-9a-f]+) in this order", text)
        flex_registers = [int(x, 16) for x in m.group(1).split(", ")]
        flex_given = {"Ext1000": paren_pairs(re.search(r"The list of Ext1000, for example, is (.*?)\.$", text, re.M).group(1))}
        by_text = {}
        for number, formula in self.extended.formulas.items():
            try:
                by_text.setdefault(canonical(formula), []).append(number)
            except (SyntaxError, ValueError):
                continue

        def equation(notation):
            """The notation's formula in the equations' words: an integer quotient udiv(x, y), one
            by num_thread_per_eu taken in double precision and truncated (U(fdiv(F(x), F(y))))."""
            e = re.sub(r"\bA(\d+)\b", r"A[\1]", notation.replace(" (see Algorithms)", "").replace("×", "*"))
            e = e.replace("EuTotal", "eu_count").replace("GpuCoreClocks", "GPU_CLOCK")
            while "⌊" in e:
                e = re.sub(r"⌊([^⌊⌋]*) ÷ ([^⌊⌋]*)⌋", lambda m: ("U(fdiv(F(%s), F(%s)))" if m.group(2) == "num_thread_per_eu"
                                                               else "udiv(%s, %s)") % m.groups(), e)
            return e

        def maximum(cell):
            if cell == "100.0":
                return cell
            found = by_text.get(canonical(equation(cell)), [])
            check.eq(len(found), 1, "the equation of the maximum " + cell)
            return found[0] if found else cell

        members = {r[0]: r for _, head, rows in tables(lines) if head[:2] == ["Set", "GUID"] for r in rows}
        for at, head, rows in tables(lines):
            if head != ["#", "Symbol", "Data type", "Offset", "Max", "Formula", "Description"]:
                continue
            sym = re.match(r"(Ext\d+), ", next(l for l in reversed(lines[:at]) if l)).group(1)
            _, guid, room, size, mux, blen, flex, reads = members[sym]
            own = []
            for r in rows:
                symbol, dtype = r[1].strip("`"), DTYPES[r[2]]
                description = r[6].strip('"')
                seen = re.fullmatch(r"as in (Ext\d+)", description)
                if seen:
                    description = next(c["description"] for c in out[seen.group(1)]["counters"] if c["symbol"] == symbol)
                formula = equation(r[5])
                share = re.fullmatch(r"(.+) ÷ GPU_CLOCK", formula)
                own.append({"symbol": symbol, "name": names.get(symbol, symbol.replace("_", " ")), "category": category,
                            "dtype": dtype, "offset": int(r[3]), "max": maximum(r[4]),
                            "equation": "fdiv(F(%s), F(GPU_CLOCK))" % share.group(1) if share else formula,
                            "guard": ("none", None), "description": description, "codes": forms[dtype]})
                check.eq(bool(share), dtype == "float", sym + ": " + symbol + " a share of the clocks when a float")
            check.eq(len(own) + 3, int(room), sym + ": its capacity counts its counters")
            check.eq(own[-1]["offset"] + (8 if own[-1]["dtype"] == "u64" else 4), int(size), sym + ": its data size")
            first, last = (int(x) for x in re.findall(r"\d+", reads)[:2])
            extra = [int(x) for x in re.findall(r"A(\d+)", reads)[2:]]
            slots = set(range(first, last + 1)) | set(extra)
            used = {int(x) for r in rows for x in re.findall(r"A(\d+)", r[5])}
            check.eq(sorted(used), sorted(slots), sym + ": the A counters it reads")
            check.eq((int(mux), int(blen)), (0, len(boolean)), sym + ": no multiplexer list, the fixed boolean pairs")
            given = flex_given.get(sym)
            out[sym] = {"guid": guid, "room": int(room), "mux": 0, "flex": int(flex), "counters": own,
                        "boolean": (len(boolean), boolean), "size": int(size), "tail": None, "opening": [],
                        "flex_rows": given or [[reg, None] for reg in flex_registers[:int(flex)]]}
            if given:
                check.eq([r for r, _ in given], flex_registers[:int(flex)], sym + ": its flex registers")
        check.eq(sorted(k for k in out if k.startswith("Ext100")), sorted(members), "QVU mix sets: one table a set")

    def qvu_stall_sets(self, lines, out):
        """The stall-reason family (one ZqCore k a set, its seven counters by "+ k +") and the
        multiple-pipe family (ZqCores 4n to 4n + 3, by "+ (4n + i) +"): counter and member tables,
        capacities and sizes, mux lengths by k mod 8, the boolean pairs and the first select from
        the prose."""
        text = "\n".join(lines)
        check = self.check
        found = {tuple(head): rows for _, head, rows in tables(lines)}
        stall_rows = found[("#", "Symbol", "Offset", "Formula", "Description")]
        pipe_rows = found[("#", "Symbol", "Offset", "Formula", "Present when")]
        category = re.search(r'share: category "(\w+)"; type code (\d+); data type (\w+); units code (\d+)', text)
        codes = [int(category.group(2)), int(category.group(4))]
        check.eq(category.group(3), "FLOAT", "QVU stall sets: their data type")
        shapes = [(int(a), int(b)) for a, b in re.findall(r"Every member has capacity (\d+), no flex list, and the data "
                                                          r"size (\d+)", text)]
        lengths = [int(x) for x in re.search(r"depends only on k mod 8: ([\d, ]+) for", text).group(1).split(", ")]
        pipe_text = re.search(r'All four have the description "(.*?)"', text).group(1)
        stall_boolean = paren_pairs(re.search(r"In the stall-reason family it is these sixteen pairs: (.*?)\. The", text)
                                    .group(1))
        check.eq(len(stall_boolean), 16, "stall-reason boolean pairs")
        check.eq(re.search(r"The multiple-pipe family's 24 pairs begin with the same eight registers, with 0xf0800000 "
                           r"also for 0xd914, and go on with pairs from 0xd940 to 0xd97c", text) is not None, True,
                 "multiple-pipe boolean lists")
        pipe_boolean = [[r, 0xf0800000 if r == 0xd914 else v] for r, v in stall_boolean[:8]] + \
            [[0xd940 + 4 * i, None] for i in range(16)]
        first = int(re.search(r"the select values are, in order, (0x[0-9a-f]+) \+ m, 0, 0x8 \+ m, 0", text).group(1), 16)
        opening = [0xd04, 0x200]
        check.eq(re.search(r"Every mux list begins with \(0xd04, 0x200\), ends with \(0x9888, 0x5c030002\)", text)
                 is not None, True, "QVU stall sets: their multiplexer lists' ends")
        for sym, guid, core, mux, blen in found[("Set", "GUID", "ZqCore k", "Mux regs", "Boolean regs")]:
            k = int(core)
            check.eq(int(sym[3:]), 637 + k, sym + ": its number from its ZqCore")
            check.eq(int(mux), lengths[k % 8], sym + ": its multiplexer length by k mod 8")
            own = [{"symbol": whole_symbol(r[1], {"k": k}), "name": whole_symbol(r[1], {"k": k}).replace("_", " "),
                    "category": category.group(1), "dtype": "float", "read": read_terms(r[3]), "offset": int(r[2]),
                    "max": "100.0", "guard": ("zq", k), "description": r[4].strip('"'), "codes": codes}
                   for r in stall_rows]
            check.eq((len(own) + 3, own[-1]["offset"] + 4), shapes[0], sym + ": capacity and data size")
            out[sym] = {"guid": guid, "room": shapes[0][0], "mux": int(mux), "flex": 0, "counters": own,
                        "boolean": (int(blen), stall_boolean), "size": shapes[0][1], "tail": [0x9888, 0x5c030002],
                        "opening": [opening, [0x9884, first + k // 8]]}
        for sym, guid, cores, mux, blen in found[("Set", "GUID", "ZqCores", "Mux regs", "Boolean regs")]:
            n = int(sym[3:]) - 776
            z = int(cores.split(" to ")[0])
            check.eq(z, 4 * n, sym + ": its ZqCores from its number")
            own = []
            for r in pipe_rows:
                symbol = whole_symbol(r[1], {"n": n})
                unit = integer(re.fullmatch(r"ZqCore (.+) present", r[4]).group(1), {"n": n})
                check.eq(symbol.endswith("ZQCORE%d_QVU0" % unit), True, sym + ": " + symbol + " on its own ZqCore")
                own.append({"symbol": symbol, "name": symbol.replace("_", " "), "category": category.group(1),
                            "dtype": "float", "read": read_terms(r[3].replace("−", "-")), "offset": int(r[2]),
                            "max": "100.0", "guard": ("zq", unit), "description": pipe_text, "codes": codes})
            check.eq((len(own) + 3, own[-1]["offset"] + 4), shapes[1], sym + ": capacity and data size")
            check.eq(int(blen), len(pipe_boolean), sym + ": its boolean length")
            out[sym] = {"guid": guid, "room": shapes[1][0], "mux": int(mux), "flex": 0, "counters": own,
                        "boolean": (int(blen), pipe_boolean), "size": shapes[1][1], "tail": [0x9888, 0x5c030002],
                        "opening": [opening, [0x9884, first + z // 8]]}

    def task_sets(self, lines, out):
        """Ext(713 + j): the three-counter template with its ZqCore rules in j, checked against the
        member table's ZqCores a, b and c; capacity, boolean pairs and size from the prose, mux
        lengths by j mod 16, the first select of the lower group of eight."""
        text = "\n".join(lines)
        check = self.check
        found = {tuple(head): rows for _, head, rows in tables(lines)}
        template = found[("#", "Symbol", "ZqCore", "Type code", "Data type", "Units code", "Offset", "Max", "Formula",
                          "Description")]
        category = re.search(r'All three have the category "(\w+)"', text).group(1)
        m = re.search(r"Every member has capacity (\d+), no flex list, a boolean-counter list of (\d+) pairs and the "
                      r"data size (\d+)", text)
        room, blen, size = (int(x) for x in m.groups())
        lengths = [int(x) for x in re.search(r"repeats with period 16 in j: ([\d, ]+) for", text).group(1).split(", ")]
        boolean = paren_pairs(re.search(r"have the same fourteen pairs: (.*?)\.$", text, re.M).group(1))
        check.eq(len(boolean), blen, "task-shader boolean pairs")
        first = int(re.search(r"the select values are, in order, (0x[0-9a-f]+) \+ m1, ", text).group(1), 16)
        for sym, guid, a, b, c, mux in found[("Set", "GUID", "ZqCore a", "ZqCore b", "ZqCore c", "Mux regs")]:
            j = int(sym[3:]) - 713
            units = {}
            own = []
            for r in template:
                letter, _, rule = r[2].partition(" = ")
                units[letter] = integer(rule, {"j": j})
                symbol = whole_symbol(r[1], units)
                dtype = DTYPES[r[4]]
                own.append({"symbol": symbol, "name": symbol.replace("_", " "), "category": category, "dtype": dtype,
                            "read": read_terms(r[8]), "offset": int(r[6]), "max": r[7], "guard": ("zq", units[letter]),
                            "description": r[9].strip('"'), "codes": [int(r[3]), int(r[5].split()[0])]})
            check.eq([units["a"], units["b"], units["c"]], [int(a), int(b), int(c)], sym + ": its ZqCores by the rule")
            check.eq(int(mux), lengths[j % 16], sym + ": its multiplexer length by j mod 16")
            check.eq((len(own) + 3, own[-1]["offset"] + 4), (room, size), sym + ": capacity and data size")
            out[sym] = {"guid": guid, "room": room, "mux": int(mux), "flex": 0, "counters": own,
                        "boolean": (blen, boolean), "size": size, "tail": [0x9888, 0x5c030002],
                        "opening": [[0xd04, 0x200], [0x9884, first + min(u // 8 for u in units.values())]]}

    def dispatch_queue_sets(self, lines, out):
        """The counter kinds by their sets, the sixteen-core table and the eight-core layout of the
        prose, the member table's blocks, capacities and sizes, the four boolean contents and the
        first select of the first group of eight."""
        text = "\n".join(lines)
        check = self.check
        found = {tuple(head): rows for _, head, rows in tables(lines)}
        kinds = {}
        for sets, symbol, category, layout, description in found[("Sets", "Symbol", "Category", "Layout",
                                                                     "Description")]:
            for n in set_numbers(sets.split(", places")[0]):
                kinds.setdefault(n, []).append((symbol, category.strip('"'), layout, description.strip('"')))
        sixteen = [(integer(r[1].replace("z", "0"), {}), int(r[2]), r[3]) for r in found[("#", "ZqCore", "Offset",
                                                                                          "Formula")]]
        check.eq(re.search(r"the counter for ZqCore z \+ i \(i = 0 to 7\) sits at 24 \+ 4i and reads 100 × Bi ÷ "
                           r"GpuCoreClocks", text) is not None, True, "the eight-core layout")
        check.eq(re.search(r"the stall counter for ZqCore z \+ i sits at 56 \+ 4i and reads 100 × C7 ÷ GpuCoreClocks "
                           r"for ZqCore z, 100 × C6", text) is not None, True, "the eight-core stall layout")
        eight = [(i, 24 + 4 * i, "100 × B%d ÷ GpuCoreClocks" % i) for i in range(8)]
        stall = [(i, 56 + 4 * i, "100 × C%d ÷ GpuCoreClocks" % (7 - i)) for i in range(8)]
        m = re.search(r"one eight-pair list shared by (.*?), namely (.*?); one 24-pair list shared by (.*?); one shared "
                      r"by (.*?); one shared by (.*?)\.$", text, re.M)
        short = paren_pairs(m.group(2))
        check.eq(len(short), 8, "dispatch-queue eight-pair list")
        check.eq(re.search(r"The 24-pair lists begin with the same eight registers, with the value 0xf0800000 for both "
                           r"0xd904 and 0xd914", text) is not None, True, "the 24-pair lists' prologue")
        prologue = [[r, 0xf0800000 if r in (0xd904, 0xd914) else v] for r, v in short]
        queue = prologue + [p for i in range(8) for p in ([0xd940 + 8 * i, 0x2], [0xd944 + 8 * i, 0xffff & ~(1 << i)])]
        open_list = prologue + [[0xd940 + 4 * i, None] for i in range(16)]
        lists = {}
        for group, rows in ((m.group(1), short), (m.group(3), queue), (m.group(4), open_list), (m.group(5), open_list)):
            for n in set_numbers(group):
                lists[n] = rows
        first = int(re.search(r"for one group the select values are, in order, (0x[0-9a-f]+) \+ m, 0", text).group(1), 16)
        for sym, guid, cores, room, size, mux, blen in found[("Set", "GUID", "ZqCores", "Capacity",
                                                              "Data size with all present", "Mux regs",
                                                              "Boolean regs")]:
            n = int(sym[3:])
            z, last = (int(x) for x in cores.split(" to "))
            own = []
            for symbol, category, layout, description in kinds[n]:
                places = sixteen if layout == "sixteen-core" else stall if "stall" in layout else eight
                check.eq(last - z + 1, 16 if layout == "sixteen-core" else 8, sym + ": its block by its layout")
                for i, offset, formula in places:
                    unit = z + i
                    name = whole_symbol(symbol, {"k": unit})
                    own.append({"symbol": name, "name": name.replace("_", " "), "category": category, "dtype": "float",
                                "read": read_terms(formula), "offset": offset, "max": "100.0", "guard": ("zq", unit),
                                "description": description, "codes": [4, 8]})
            own.sort(key=lambda c: c["offset"])
            check.eq((len(own) + 3, own[-1]["offset"] + 4), (int(room), int(size)), sym + ": capacity and data size")
            check.eq(int(blen), len(lists[n]), sym + ": its boolean length")
            out[sym] = {"guid": guid, "room": int(room), "mux": int(mux), "flex": 0, "counters": own,
                        "boolean": (int(blen), lists[n]), "size": int(size), "tail": [0x9888, 0x5c030002],
                        "opening": [[0xd04, 0x200], [0x9884, first + z // 8]]}

    def read_of(self, formula, symbol):
        """A formula as terms; one of another form (an average of engine slots) as the terms of
        the equation the formula-cells file gives it."""
        m = re.fullmatch(r"(.+) ÷ GpuCoreClocks", formula)
        if (linear(m.group(1)) if m else linear(formula)) is not None:
            return read_terms(formula)
        return read_terms(self.extended.formulas[self.extended.read_of(formula, symbol)])

    def front_end_sets(self, lines, out):
        """Family E as runs of one template over slices with index and offset expressions in n,
        families F and G as tables of their own; the member table by its parameter; the first
        select of each family from the prose's select values."""
        text = "\n".join(lines)
        check = self.check
        found = {}
        for at, head, rows in tables(lines):
            found.setdefault(tuple(head), []).append((at, rows))
        (_, runs), = found[("Set", "#", "Symbol", "Category", "Data type", "Slices n", "Formula of slice n",
                            "Offset of slice n")]
        (_, f634), (_, f635), (at_g, g_rows) = found[("#", "Symbol", "Name", "Formula", "Offset")]
        (_, members), = found[("Set", "GUID", "Parameter", "Capacity", "Mux pairs", "Boolean pairs")]
        texts = {}
        for m in re.finditer(r'^- (.*?): "(.*?)"(?: \(.*\))?$', text, re.M):
            for name in re.findall(r"`(\w+)`", m.group(1)):
                texts[name] = m.group(2)
        text_of = lambda sym: texts.get(sym) or texts[re.sub(r"\d+$", "", sym)]
        places_g = place_descriptions(lines, at_g)
        sizes = {}
        for m in re.finditer(r"`(Ext\d+)`(?: and `(Ext\d+)`)? (\d+)", re.search(r"Data sizes when every slice is present: "
                                                                           r"(.*?)\.$", text, re.M).group(1)):
            for sym in m.group(1, 2):
                if sym:
                    sizes[sym] = int(m.group(3))
        selects = {}
        for m in re.finditer(r"(0x[0-9A-F]+|0), [^;]*? in (every family E set|`Ext\d+`(?: and `Ext\d+`)?)",
                             re.search(r"The select values, in order: (.*?)\.$", text, re.M).group(1)):
            for key in re.findall(r"Ext\d+", m.group(2)) or ["E"]:
                selects[key] = int(m.group(1), 16)
        calc = lambda expr, n: eval(re.sub(r"(\d)([n(])", r"\1*\2", expr.replace("−", "-")), {"n": n})

        def slot(formula, n):
            return re.sub(r"([BC])\(([^)]*)\)", lambda m: "%s%d" % (m.group(1), calc(m.group(2), n)), formula)

        for sym, guid, param, room, mux, boolean in members:
            family = re.match(r"family (\w)", param).group(1)
            own = []
            if family == "E":
                for r in (r for r in runs if r[0] == "`%s`" % sym):
                    template = re.match(r"`(\w+)` \+ n", r[2]).group(1)
                    first, _, last = r[5].partition("–")
                    for n in range(int(first), int(last) + 1):
                        dtype = DTYPES[r[4]]
                        own.append({"symbol": template + str(n), "name": (template + str(n)).replace("_", " "),
                                    "category": r[3].strip('"'), "dtype": dtype,
                                    "read": read_terms(slot(r[6], n)), "offset": calc(r[7], n),
                                    "max": "100.0" if dtype == "float" else "none", "guard": ("bit", n),
                                    "description": texts[template], "codes": [4, 8] if dtype == "float" else [0, 12]})
                check.eq(own[-1]["offset"] + (8 if own[-1]["dtype"] == "u64" else 4), sizes[sym], sym + ": data size")
            elif family == "F":
                for r in {"Ext634": f634, "Ext635": f635}[sym]:
                    symbol = r[1].strip("`")
                    own.append({"symbol": symbol, "name": r[2].strip('"'), "category": "FrontEnd", "dtype": "float",
                                "read": self.read_of(r[3], symbol), "offset": int(r[4]), "max": "100.0",
                                "guard": ("none", None), "description": text_of(symbol), "codes": [4, 8]})
            else:
                k = int(re.search(r"ZqCore (\d+)", param).group(1))
                for r in g_rows:
                    whole = lambda cell, mark: re.sub(r"%s \+ k \+ %s" % (mark, mark), str(k), cell).strip(mark)
                    own.append({"symbol": whole(r[1], "`"), "name": whole(r[2], '"'), "category": "VectorEngine",
                                "dtype": "float", "read": read_terms(r[3]), "offset": int(r[4]), "max": "100.0",
                                "guard": ("zq", k), "description": places_g[int(r[0])], "codes": [4, 8]})
            out[sym] = {"guid": guid, "room": int(room), "mux": int(mux), "flex": 0, "counters": own,
                        "boolean": (int(boolean), group_prologue(self.boolean_registers(), int(boolean))),
                        "size": own[-1]["offset"] + (8 if own[-1]["dtype"] == "u64" else 4), "tail": [0x9888, 0x5c030002],
                        "opening": [[0xd04, 0x200], [0x9884, selects.get(sym, selects["E"])]]}
            if family == "G":
                # The family goes on with Ext639 to Ext668, whose lists carry the same content.
                out[sym]["boolean_as"] = "Ext639"
        check.eq(re.search(r"Each begins with \{0x0d04, 0x200\} and ends with \{0x9888, 0x5c030002\}", text) is not None,
                 True, "front-end sets: their multiplexer lists' ends")

    def sampler_sets(self, lines, out):
        """Families H to M: one template each, the m-th counter on B[m] (family I by its table),
        the member tables in family order, capacities, sizes, list lengths and the boolean counts
        from the prose."""
        text = "\n".join(lines)
        check = self.check
        found = {}
        for at, head, rows in tables(lines):
            found.setdefault(tuple(head[:2]), []).append((head, rows))
        (_, templates), = found[("Family", "Symbol")]
        templates = {r[0]: (re.match(r"`(\w+)`", r[1]).group(1), r[3].strip('"'), r[4].strip('"')) for r in templates}
        (_, busy), = found[("#", "m")]
        shapes = {}
        for m in re.finditer(r"((?:\w and )?\w) capacity (\d+), data size (\d+)", text):
            for f in m.group(1).split(" and "):
                shapes[f] = (int(m.group(2)), int(m.group(3)))
        m = re.search(r"Pair counts: (\d+) in H and M, (\d+) in I, (\d+) in J and K .*?, (\d+) in L", text)
        blen = dict(zip(["H", "M", "I", "J", "K", "L"], [int(m.group(i)) for i in (1, 1, 2, 3, 3, 4)]))
        m = re.search(r"longer list \((\d+) against (\d+) in H, (\d+) against (\d+) in M\)", text)
        odd_even = {"H": (int(m.group(1)), int(m.group(2))), "M": (int(m.group(3)), int(m.group(4)))}
        pair_lengths = [int(x) for x in re.search(r"the length is (\d+), (\d+), (\d+) or (\d+) pairs", text).groups()]
        member_tables = [(head, rows) for head, rows in found[("Set", "GUID")]]
        for (head, rows), family in zip(member_tables, ["H", "I", None, "L", "M"]):
            for r in rows:
                cells = dict(zip(head, r))
                f = cells.get("Family", family)
                cores = [int(x) for x in re.findall(r"\d+", cells["ZqCores"])]
                z = cores[0]
                sym, (symbol, category, description) = cells["Set"], templates[f]
                own = []
                count = {"H": 4, "M": 4, "L": 2, "J": 8, "K": 8, "I": 16}[f]
                for m_ in range(count):
                    formula = busy[m_][3] if f == "I" else "100 × B%d ÷ GpuCoreClocks" % m_
                    own.append({"symbol": "%s%d" % (symbol, z + m_), "name": ("%s%d" % (symbol, z + m_)).replace("_", " "),
                                "category": category, "dtype": "float", "read": read_terms(formula),
                                "offset": int(busy[m_][4]) if f == "I" else 24 + 4 * m_, "max": "100.0",
                                "guard": ("zq", z + m_), "description": description, "codes": [4, 8]})
                check.eq(cores[-1], z + count - 1, sym + ": its last ZqCore")
                check.eq((int(cells["Capacity"]), own[-1]["offset"] + 4), shapes[f], sym + ": capacity and data size")
                check.eq(int(cells["Boolean pairs"]), blen[f], sym + ": boolean length")
                if f in odd_even:
                    check.eq(int(cells["Mux pairs"]), odd_even[f][0 if (z // 4) % 2 else 1], sym + ": mux by slice")
                if f == "L":
                    check.eq(int(cells["Mux pairs"]), pair_lengths[(z % 8) // 2], sym + ": mux by pair")
                out[sym] = {"guid": cells["GUID"], "room": int(cells["Capacity"]), "mux": int(cells["Mux pairs"]),
                            "flex": 0, "counters": own,
                            "boolean": (blen[f], group_prologue(self.boolean_registers(), blen[f])),
                            "size": own[-1]["offset"] + 4, "tail": [0x9888, 0x5c030002],
                            "opening": [[0xd04, 0x200], [0x9884, 0xc + z // 8]]}

    def boolean_registers(self):
        """The registers every boolean-counter list writes, then those most lists write after them."""
        text = "\n".join(self.texts[NOTATION])
        m = re.search(r"A boolean-counter list always writes registers (.*?), and most lists also write pairs from "
                      r"(0x[0-9a-f]+) up to (0x[0-9a-f]+)", text)
        return [int(x, 16) for x in re.findall(r"0x[0-9a-f]+", m.group(1))] + \
            list(range(int(m.group(2), 16), int(m.group(3), 16) + 4, 4))

    def pixel_back_end_sets(self, lines, out):
        """Families A to D of one member table by its parameter: the sixteen-pipe texts table and
        pipe table, the two templates written in prose with their tables, the AMFS and render-cache
        table with its place descriptions; slice counters on the slice bits, render-cache ones on
        the slice pair of mask M."""
        text = "\n".join(lines)
        check = self.check
        found = {}
        for at, head, rows in tables(lines):
            found.setdefault(tuple(head), []).append((at, rows))
        texts_a = {r[0].strip("`"): r for _, rows in found[("Set", "Symbol", "Name", "Category", "Description")]
                   for r in rows}
        (_, pipes_a), (_, pipes_c) = found[("#", "Pipe p", "Formula", "Present when", "Offset")]
        (_, pipes_b), = found[("#", "Formula", "Present when (`Ext588`)", "Present when (`Ext589`)", "Offset")]
        (at_d, rows_d), = found[("#", "Symbol", "Name", "Category", "Data type", "Units", "Max", "Formula",
                                 "Present when", "Offset")]
        (_, members), = found[("Set", "GUID", "Parameter", "Capacity", "Mux pairs", "Boolean pairs")]
        templates = {}
        for m in re.finditer(r"\*Family (\w): [^*]*\*.*?Template: symbol `(\w+)` \+ p, name \"([^\"]+)\" \+ p, category "
                             r"\"(\w+)\", FLOAT, percent, max (100\.0), description \"([^\"]+)\"", text):
            templates[m.group(1)] = m.groups()[1:]
        m = re.search(r"the same contents: (\d+) pairs in family A, (\d+) in family B, (\d+) in family C and (\d+) in "
                      r"family D", text)
        blen = dict(zip("ABCD", (int(x) for x in m.groups())))
        m = re.search(r"Each begins with \{(0x[0-9a-f]+), (0x[0-9a-f]+)\} and ends with \{(0x[0-9a-f]+), (0x[0-9a-f]+)\}",
                      text)
        opening, tail = [int(m.group(1), 16), int(m.group(2), 16)], [int(m.group(3), 16), int(m.group(4), 16)]
        registers = self.boolean_registers()
        texts_d = place_descriptions(lines, at_d)

        def share(symbol, name, category, formula, present, offset, description):
            n = re.fullmatch(r"slice (\d+) present", present)
            return {"symbol": symbol, "name": name, "category": category, "dtype": "float",
                    "read": read_terms(formula), "offset": int(offset), "max": "100.0",
                    "guard": ("bit", int(n.group(1))), "description": description, "codes": [4, 8]}

        for r in members:
            sym, guid, param, room, mux, boolean = r
            family = re.match(r"family (\w)", param).group(1)
            own, first = [], 0
            if family == "A":
                _, symbol, name, category, description = texts_a[sym]
                for row in pipes_a:
                    own.append(share(re.match(r"`(\w+)`", symbol).group(1) + row[1],
                                     name.split('"')[1] + row[1], category.strip('"'), row[2], row[3], row[4],
                                     description.strip('"')))
            elif family in "BC":
                symbol, name, category, _, description = templates[family]
                if family == "B":
                    h = int(sym[3:]) - 588
                    first = 8 * h
                    for j, row in enumerate(pipes_b):
                        own.append(share(symbol + str(first + j), name + str(first + j), category, row[1],
                                         row[2 + h], row[4], description))
                else:
                    n = int(re.search(r"slice (\d+)", param).group(1))
                    first = 2 * n
                    for row in pipes_c:
                        p = 2 * n + (1 if "+ 1" in row[1] else 0)
                        own.append(share(symbol + str(p), name + str(p), category, row[2],
                                         row[3].replace("slice n", "slice %d" % n), row[4], description))
            else:
                n, mask = (int(x, 0) for x in re.match(r"family D, n = (\d+), M = (0x[0-9A-Fa-f]+)", param).groups())
                check.eq(mask, 0x3 << 2 * (n // 2), sym + ": the mask of its node's slice pair")
                first = 2 * n
                for row in rows_d:
                    place, symbol, name, category, dtype, units, mx, formula, present, offset = row
                    guard = ("bit", n) if present == "slice n present" else ("pair", n // 2)
                    check.eq(present in ("slice n present", "a slice of mask M present"), True, sym + " presence")
                    own.append({"symbol": re.match(r"`(\w+)`", symbol).group(1) + str(n),
                                "name": name.split('"')[1] + str(n), "category": category.strip('"'),
                                "dtype": DTYPES[dtype], "read": read_terms(formula), "offset": int(offset),
                                "max": mx, "guard": guard, "description": texts_d[int(place)],
                                "codes": [4, 8] if units == "percent" else [0, 12]})
            check.eq(int(boolean), blen[family], sym + ": its family's boolean length")
            out[sym] = {"guid": guid, "room": int(room), "mux": int(mux), "flex": 0, "counters": own,
                        "boolean": (int(boolean), group_prologue(registers, int(boolean))),
                        "size": own[-1]["offset"] + (8 if own[-1]["dtype"] == "u64" else 4), "tail": tail,
                        "opening": [opening, [0x9884, 0xc + first // 4]]}

    def l1_core_sets(self, lines, out):
        """The bank-conflict sets of ZqCores 1 to 31 and the byte-traffic sets per direction, bank
        and ZqCore: counter tables with their variables outside the code marks, the offsets by
        the layout rule, the member tables and the register-list prose."""
        text = "\n".join(lines)
        check = self.check
        counters = [(head, rows) for _, head, rows in tables(lines) if head[:2] == ["#", "Symbol"]]
        members = [(head, rows) for _, head, rows in tables(lines) if head[:2] == ["Set", "GUID"]]
        check.eq((len(counters), len(members)), (2, 2), "SLM and load-store-cache sets: two families")
        conflict_text = re.search(r'Description of counter 4: "(.*)"', text).group(1)
        byte_texts = {(m.group(2), int(m.group(1))): m.group(3)
                      for m in re.finditer(r'^- counter (\d) of the (read|write) sets: "(.*)"$', text, re.M)}
        m = re.search(r"The mux-list length depends only on k mod 8: ([\d, and]+) pairs", text)
        lengths = [int(x) for x in re.findall(r"\d+", m.group(1))]
        standard = [[int(a, 16), int(b, 16)] for a, b in re.findall(
            r"(0x[0-9a-f]+) = (0x[0-9a-f]+|0)\b", re.search(r"hold the same eight pairs: (.*?)\.$", text, re.M).group(1))]
        m = re.search(r"hold the same (\d+) pairs: the same eight registers with the same values except (.*?) and "
                      r"(.*?), followed by (\w+) pairs that write (0x[0-9a-f]+) to (0x[0-9a-f]+) in steps of 4", text)
        changed = dict((int(a, 16), int(b, 16)) for a, b in (x.split(" = ") for x in (m.group(2), m.group(3))))
        traffic = [[r, changed.get(r, v)] for r, v in standard] + \
            [[r, None] for r in range(int(m.group(5), 16), int(m.group(6), 16) + 4, 4)]
        check.eq(len(traffic), int(m.group(1)), "byte-traffic boolean lists: their length")
        m = re.search(r"Every mux list begins with (0x[0-9a-f]+) = (0x[0-9a-f]+) and ends with (0x[0-9a-f]+) = "
                      r"(0x[0-9a-f]+);.*?values are, in order, (\d+) \+ g", text)
        opening, tail = [int(m.group(1), 16), int(m.group(2), 16)], [int(m.group(3), 16), int(m.group(4), 16)]
        select = int(m.group(5))

        def expand(cell, mark, values):
            parts = cell.split(mark)
            return "".join(p if i % 2 else "".join(str(values[v]) for v in p.strip()) for i, p in enumerate(parts))

        for f, ((chead, crows), (mhead, mrows)) in enumerate(zip(counters, members)):
            col = {h: i for i, h in enumerate(chead)}
            for r in mrows:
                cells = dict(zip(mhead, [c.strip('`"') for c in r]))
                sym, k = cells["Set"], int(cells["ZqCore k"])
                if f == 0:
                    check.eq(int(sym[3:]), 912 + k, sym + ": its number from its ZqCore")
                    check.eq(int(cells["Mux regs"]), lengths[k % 8], sym + ": its multiplexer length by k mod 8")
                    rows, values, boolean = crows, {"k": k}, standard
                else:
                    d, b = ["read", "write"].index(cells["Direction"]), int(cells["Bank b"])
                    check.eq(int(sym[3:]), 944 + 16 * d + 4 * b + k, sym + ": its number from direction, bank, core")
                    rows = [x for x in crows if x[0].endswith("(%s sets)" % cells["Direction"])]
                    values, boolean = {"k": k, "b": b}, traffic
                own, offset = [], 24
                for x in rows:
                    place = int(x[0].split()[0])
                    own.append({"symbol": expand(x[col["Symbol"]], "`", values),
                                "name": expand(x[col["Name"]], '"', values), "category": x[col["Category"]].strip('"'),
                                "dtype": DTYPES[x[col["Data type"]]], "read": read_terms(x[col["Formula"]]),
                                "offset": offset, "max": x[col["Max"]],
                                "guard": ("zq", k) if x[col["Present when"]] == "ZqCore k present" else ("?", None),
                                "description": conflict_text if f == 0 else byte_texts[(cells["Direction"], place)],
                                "codes": [int(x[col["Type code"]]), int(x[col["Units code"]].split()[0])]})
                    offset += 8
                out[sym] = {"guid": cells["GUID"], "room": int(cells["Capacity"]), "mux": int(cells["Mux regs"]),
                            "flex": int(cells["Flex regs"]), "counters": own,
                            "boolean": (int(cells["Boolean regs"]), boolean), "size": offset, "tail": tail,
                            "opening": [opening, [0x9884, select + k // 8]]}

    def ray_tracing_sets(self, lines, out):
        """Three families of one ZqCore k a set: the counter tables in family order, the member
        tables in the same order, the boolean and multiplexer rules of the register-list prose."""
        text = "\n".join(lines)
        check = self.check
        families = [(at, head, rows) for at, head, rows in tables(lines) if head[:2] == ["#", "Symbol"]]
        members = [rows for _, head, rows in tables(lines) if head[:3] == ["Set", "GUID", "ZqCore k"]]
        check.eq((len(families), len(members)), (3, 3), "ray-tracing sets: three families")
        prologue = braced_pairs(re.search(r"The first eight pairs are the same in all three families: (.*?)\. ",
                                          text).group(1))
        firsts = re.search(r"the first two of them are (.*?)\.$", text, re.M).group(1)
        firsts = [braced_pairs(part) for part in re.split(r" in the \w[\w -]* family", firsts)[:3]]
        m = re.search(r"for k mod 8 = 0 to 7 it is ([\d, ]+) pairs in the traversal family, ([\d, ]+) in the BVH "
                      r"node family and ([\d, ]+) in the quad-leaf family", text)
        lengths = [[int(x) for x in g.split(", ")] for g in m.groups()]
        m = re.search(r"Each begins with the pair \{(0x[0-9a-f]+), (0x[0-9a-f]+)\} and ends with \{(0x[0-9a-f]+), "
                      r"(0x[0-9a-f]+)\}", text)
        opening, tail = [int(m.group(1), 16), int(m.group(2), 16)], [int(m.group(3), 16), int(m.group(4), 16)]
        first_select = int(re.search(r"with the values (0x[0-9A-Fa-f]+) \+ g", text).group(1), 16)
        for f, ((at, head, rows), table) in enumerate(zip(families, members)):
            texts = place_descriptions(lines, at)
            for r in table:
                sym, guid, core, room, mux, blen, flex = [c.strip('`"') for c in r]
                k = int(core)
                check.eq(int(mux), lengths[f][k % 8], "%s: its multiplexer length by k mod 8" % sym)
                counters = template_counters(head, rows, texts, k)
                boolean = prologue + firsts[f] + [[0xd948 + 4 * i, None] for i in range(14)]
                out[sym] = {"guid": guid, "room": int(room), "mux": int(mux), "flex": int(flex), "counters": counters,
                            "boolean": (int(blen), boolean), "size": 8 + counters[-1]["offset"], "tail": tail,
                            "opening": [opening, [0x9884, first_select + k // 8]]}
                if f == 1:
                    # The BVH node family's lists carry the contents of its first members'.
                    out[sym]["boolean_as"] = "Ext800"

    def pixel_set(self, lines, out):
        text = "\n".join(lines)
        texts = descriptions(lines)
        for _, head, rows in tables(lines):
            if head[:2] == ["Set", "GUID"]:
                (sym, guid, room, mux, boolean, flex), = [[c.strip('`"') for c in r] for r in rows]
            if head[:2] == ["#", "Symbol"]:
                counters = [{"symbol": r[1].strip("`"), "name": r[2].strip('"'), "category": r[3].strip('"'),
                             "dtype": {"UINT64": "u64", "FLOAT": "float"}[r[5]], "read": read_terms(r[8]),
                             "guard": ("none", None) if r[9] == "always" else ("?", r[9]), "max": r[7],
                             "description": texts[r[1].strip("`")]} for r in rows]
        m = re.search(r"Its boolean-counter list is its own copy of (\w+) \{[^}]*\} pairs, written in order: (.*?) \(",
                      text)
        offsets = [int(x) for x in re.findall(r"\d+", re.search(r"The result offsets are ([\d, and]+)", text).group(1))]
        size = int(re.search(r"the data size is always (\d+)", text).group(1))
        self.check.eq(offsets[-1] + 8, size, "Ext1010: the last offset and the data size")
        for c, o in zip(counters, offsets):
            c["offset"] = o
        out[sym] = {"guid": guid, "room": int(room), "mux": int(mux), "flex": int(flex), "counters": counters,
                    "boolean": (int(boolean), register_pairs(m.group(2))), "size": size, "opening": [], "tail": None}

    def icache_sets(self, lines, out):
        text = "\n".join(lines)
        texts = descriptions(lines)
        templates, positions = {}, []
        for _, head, rows in tables(lines):
            if head[:2] == ["#", "Symbol"]:
                for r in rows:
                    prefix = re.match(r"`(\w+)`b`(\w+)`k", r[1]).groups()
                    kind = "hit" if "HIT" in prefix[0] else "miss"
                    templates[kind] = {"prefix": prefix, "category": r[3].strip('"'), "guard": r[9], "max": r[7],
                                       "dtype": {"UINT64": "u64", "FLOAT": "float"}[r[5]],
                                       "description": texts[kind + " counters"]}
            if head[:2] == ["i", "ZqCore"]:
                positions = [(int(r[0]), r[3], int(r[4]), r[6], int(r[7])) for r in rows]
        prologue = register_pairs(re.search(r"The boolean-counter lists of all sixteen sets hold the same \d+ pairs: "
                                            r"(.*?), then", text).group(1))
        m = re.search(r"then (\w+) pairs that write (0x[0-9a-f]+) to (0x[0-9a-f]+) in steps of 4", text)
        open_regs = list(range(int(m.group(2), 16), int(m.group(3), 16) + 4, 4))
        self.check.eq(len(open_regs), 16, "instruction-cache boolean lists: sixteen open pairs")
        m = re.search(r"Every mux list has (\d+) pairs; it begins with (0x[0-9a-f]+ = 0x[0-9a-f]+) and ends with "
                      r"(0x[0-9a-f]+ = 0x[0-9a-f]+)", text)
        opening, tail = register_pairs(m.group(2)), register_pairs(m.group(3))[0]
        first = {int(b): int(v, 16) for v, b in re.findall(r"(0x[0-9a-f]+) for bank (\d)", text)}
        for _, head, rows in tables(lines):
            if head[:2] != ["Set", "GUID"]:
                continue
            for r in rows:
                sym, guid, bank, cores, room, mux, boolean, flex = [c.strip('`"') for c in r]
                b, z = int(bank), int(cores.split(" to ")[0])
                self.check.eq(int(sym[3:]), 896 + 4 * b + z // 8, "%s: its number from bank and group" % sym)
                counters = []
                for kind, at in (("hit", 1), ("miss", 3)):
                    t = templates[kind]
                    for p in positions:
                        k = z + p[0]
                        symbol = "%s%d%s%d" % (t["prefix"][0], b, t["prefix"][1], k)
                        counters.append({"symbol": symbol, "name": symbol.replace("_", " "), "category": t["category"],
                                         "dtype": t["dtype"], "read": read_terms(p[at]), "offset": p[at + 1],
                                         "max": t["max"],
                                         "guard": ("zq", k), "description": t["description"]})
                self.check.eq(t["guard"], "ZqCore k present", "%s: its counters' presence" % sym)
                select = int(re.search(r"with the values, in order, (\d+) \+ g", text).group(1)) + z // 8
                out[sym] = {"guid": guid, "room": int(room), "mux": int(mux), "flex": int(flex), "counters": counters,
                            "boolean": (int(boolean), prologue + [[reg, None] for reg in open_regs]),
                            "size": 8 + counters[-1]["offset"], "tail": tail,
                            "opening": opening + [[0x9884, select]] + ([[0x9888, first[b]]] if b in first else [])}

    def four_core_sets(self, lines, out):
        text = "\n".join(lines)
        m = re.search(r"All (\d+) boolean-counter lists have the same (\d+) pairs: (.*?)\.$", text, re.M)
        boolean = [[int(a, 16), int(b, 0)] for a, b in re.findall(r"\{(0x[0-9a-f]+), (0x[0-9a-f]+|\d+)\}", m.group(3))]
        self.check.eq(len(boolean), int(m.group(2)), "four-core sets: the boolean pairs")
        m = re.search(r"Each begins with the pair \{(0x[0-9a-f]+), (0x[0-9a-f]+)\} and ends with \{(0x[0-9a-f]+), "
                      r"(0x[0-9a-f]+)\}", text)
        opening, tail = [int(m.group(1), 16), int(m.group(2), 16)], [int(m.group(3), 16), int(m.group(4), 16)]
        first_select = int(re.search(r"with the values (0x[0-9A-Fa-f]+) \+ g", text).group(1), 16)
        positions, kinds = [], {}
        for _, head, rows in tables(lines):
            if head[:2] == ["#", "Core c"]:
                positions = [(int(re.search(r"\+ (\d)", r[1]).group(1)) if "+" in r[1] else 0, r[6], int(r[7]), r[5],
                              {"UINT64": "u64", "FLOAT": "float"}[r[3]], r[8]) for r in rows]
            if head[:2] == ["Family", "Symbol"]:
                for r in rows:
                    kinds[r[0]] = {"prefix": re.match(r"`(\w+)` \+ c", r[1]).group(1), "category": r[3].strip('"'),
                                   "description": r[4].strip('"')}
        for at, head, rows in tables(lines):
            if head[:3] != ["Set", "GUID", "ZqCores"]:
                continue
            title = next(lines[i] for i in range(at, -1, -1) if lines[i].startswith("Members of the")).lower()
            k = next(k for f, k in kinds.items()
                     if title.startswith("members of the " + re.sub(r"e?s$", "", f.lower())))
            for r in rows:
                sym, guid, cores, room, mux, blen, flex = [c.strip('`"') for c in r]
                z = int(cores.split(" to ")[0])
                counters = []
                for d, f, o, mx, dt, present in positions:
                    symbol = "%s%d" % (k["prefix"], z + d)
                    self.check.eq(present, "ZqCore 4j%s present" % (" + %d" % d if d else ""), sym + ": presence")
                    counters.append({"symbol": symbol, "name": symbol.replace("_", " "), "category": k["category"],
                                     "dtype": dt, "read": read_terms(f), "offset": o, "max": mx, "guard": ("zq", z + d)})
                self.check.eq(int(blen), len(boolean), "%s: its boolean list" % sym)
                out[sym] = {"guid": guid, "room": int(room), "mux": int(mux), "flex": int(flex), "counters": counters,
                            "boolean": (len(boolean), boolean), "size": 8 + counters[-1]["offset"],
                            "tail": tail,
                            "opening": [opening, [0x9884, first_select + z // 8]]}

    def compare(self, want, full, empty, singles, slice_bits):
        check, formulas = self.check, self.extended.formulas
        for sym, w, got, what in registered(check, want, full):
            count, rows = w["boolean"]
            if w.get("boolean_as"):
                known = [r[:2] for r in full[w["boolean_as"]]["boolean"]]
                check.eq([known[i] for i, r in enumerate(rows) if r[1] is not None],
                         [r for r in rows if r[1] is not None], what + ": the stated boolean pairs")
                rows = known
            # A boolean value the text leaves open is checked as an open row of its register.
            given = got["boolean"]
            expect = [[r, v if v is not None or i >= len(given) else given[i][1]] for i, (r, v) in enumerate(rows)]
            check.eq([bool(given[i][2]) for i, (r, v) in enumerate(rows) if i < len(given)],
                     [v is None for r, v in rows][:len(given)], what + ": the boolean values left open")
            check.eq(len(w["counters"]) + 3, w["room"], what + ": the capacity counts its counters")
            expect_head(check, got, what, sym, w["room"], w["mux"], (count, expect), flex="flex_rows" in w)
            check.eq(got["guid"], w["guid"], what + " GUID")
            if "flex_rows" in w:
                check.eq(len(got["flex"]), w["flex"], what + ": its flex length")
                check.eq([[r[0], r[1] if v is not None else None] for r, (_, v) in zip(got["flex"], w["flex_rows"])],
                         w["flex_rows"], what + ": its flex rows")
                check.eq([bool(r[2]) for r in got["flex"]], [v is None for _, v in w["flex_rows"]],
                         what + ": the flex values left open")
            else:
                check.eq(w["flex"], 0, what + ": no flex list")
            check.eq([r[:2] for r in got["mux"][:len(w["opening"])]], w["opening"], what + " mux opening")
            if w["tail"]:
                check.eq(got["mux"][-1][:2], w["tail"], what + " mux end")
            own = got["counters"][3:]
            cats = got["categories"][3:]
            check.eq([(c[0], c[1], c[2], c[3], c[5], cat) for c, cat in zip(own, cats)],
                     [(c["symbol"], c["name"], c["dtype"], c["offset"], c["max"], c["category"])
                      for c in w["counters"]],
                     what + " counters")
            check.eq([canonical(formulas.get(c[4], c[4])) if "equation" in x else read_terms(formulas.get(c[4], c[4]))
                      for c, x in zip(own, w["counters"])],
                     [canonical(c["equation"]) if "equation" in c else c["read"] for c in w["counters"]],
                     what + " reads")
            texts = [(c.get("description"), c.get("codes")) for c in w["counters"]]
            check.eq([(d if t[0] else None, code if t[1] else None)
                      for d, code, t in zip(got["descriptions"][3:], got["codes"][3:], texts)], texts,
                     what + " descriptions and codes")
            check.eq(got["value_size"], w["size"], what + " data size with every unit")
            guarded = any(c["guard"][0] != "none" for c in w["counters"])
            check.eq(empty[sym]["value_size"], 24 if guarded else w["size"], what + " data size with nothing")
            for c in w["counters"]:
                expect_guard(check, what, sym, c["symbol"], *c["guard"], singles, slice_bits)
