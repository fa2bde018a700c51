"""The unit, L3-bank, memory-traffic and per-core sets of the two catalogues of platforms 28 and
29, re-read from their sections' text apart from the extractors and the generator, and compared
with what the library registers (used by check_platform28_catalogue.py).

For each set of each catalogue it reads, from the section's tables as they are written, the
member row (GUID, display name, capacity, list lengths, data size) and every counter: its place,
symbol, whether it is a 64-bit count or a float (and a percentage with the maximum 100), how its
value follows from the report counters (a Python function of the slots, written from the cell's
words), and the unit whose presence it needs (ZqCore k, slice s, or a slice of the
configuration's mask 0x3). The comparison checks the set's texts and lengths, the counters in
order with offsets laid out by data type, each maximum, each read by evaluating the registered
equation (through the equation oracle) and the text's value on a few report snapshots, which
counters each unit keeps and the data sizes."""
import re

import equation_oracle as oracle
from catalogue_documents import cells

MASK = (1 << 64) - 1
TITLES = ["Unit metric sets of platforms 28 and 29", "L3-bank extended metric sets of platforms 28 and 29",
          "Memory-traffic and load-store-cache extended metric sets of platforms 28 and 29",
          "Dataport per-core metric sets of platforms 28 and 29",
          "Load-store-cache and SLM per-core metric sets of platforms 28 and 29",
          "Sampler, thread-dispatch and threadgroup per-core metric sets of platforms 28 and 29"]
# The sections of families of sets, each with its counter table and its member table.
FAMILY_TITLES = ["Vector-engine metric sets of platforms 28 and 29", "Ray-tracing metric sets of platforms 28 and 29",
                 "Thread-dispatch and command-parser metric sets of platforms 28 and 29"]
# The sections of counters by EU count.
EU_TITLES = ["Shared-local-memory and load-store-cache metric sets of platforms 28 and 29",
             "Ray-tracing metric sets per ZqCore of platforms 28 and 29",
             "Instruction-cache, L3, dispatch-queue and pixel metric sets of platforms 28 and 29"]
CATS = {"small": "p28_29_small", "large": "p28_29_large"}
GUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")


def tables(lines):
    """(the paragraph before, header, rows) of every table of a section."""
    out, before, i = [], "", 0
    while i < len(lines):
        if lines[i].startswith("|") and i + 1 < len(lines) and lines[i + 1].startswith("|---"):
            j = i + 2
            while j < len(lines) and lines[j].startswith("|"):
                j += 1
            out.append((before, cells(lines[i]), [cells(l) for l in lines[i + 2:j]]))
            i = j
            continue
        if lines[i].strip():
            before = lines[i]
        i += 1
    return out


# ---- the values of the text's formulas -------------------------------------------------------
# A counter's value is fn(s): s maps "B0".."C7" to slot values, "K" to the clocks and "T" to the
# elapsed nanoseconds.

def f32(x):
    return oracle.f32(x)


def slots_of(text):
    return re.findall(r"[BC]\d", text)


def percent(names):
    return ("pct", lambda s: f32(float(100 * sum(s[n] for n in names) & MASK) / s["K"]) if s["K"] else 0.0)


def count(names, factor=1):
    return ("u64", lambda s: factor * sum(s[n] for n in names) & MASK)


def value(text, pct_template):
    """(kind, fn) of one formula cell: kind u64, pct (float, max 100) or float (no max)."""
    t = text.strip()
    if pct_template:
        return percent([t])
    m = re.fullmatch(r"100 × ([BC]\d) ÷ GpuCoreClocks", t)
    if m:
        return percent([m.group(1)])
    m = re.fullmatch(r"(\d+) × ([BC]\d) ÷ GpuTime", t)
    if m:
        n, x = int(m.group(1)), m.group(2)
        return ("float", lambda s: f32(float(n * s[x] & MASK) / s["T"]) if s["T"] else 0.0)
    m = re.fullmatch(r"(\d+) × \(?([BC0-9 +]+)\)?", t)
    if m:
        return count(slots_of(m.group(2)), int(m.group(1)))
    m = re.fullmatch(r"\(([BC0-9 +]+)\) ÷ 2 \((integer|float)\)", t)
    if m:
        names = slots_of(m.group(1))
        if m.group(2) == "integer":
            return ("u64", lambda s: (sum(s[n] for n in names) & MASK) >> 1)
        return ("float", lambda s: f32((float(s[names[0]] + s[names[1]] & MASK) + sum(float(s[n]) for n in names[2:]))
                                       * 0.5))
    if re.fullmatch(r"[BC]\d( \+ [BC]\d)*", t):
        return count(slots_of(t))
    if re.fullmatch(r"[ABC\d ×+−()]+", t):
        # A weighted sum or difference of report counters: exact, then taken modulo 2^64.
        expr = re.sub(r"([ABC]\d+)", r's["\1"]', t.replace("×", "*").replace("−", "-"))
        return ("u64", lambda s: eval(expr, {}, {"s": s}) & MASK)
    raise SystemExit("check_platform28_units: formula %r" % text)


def average(names, factor):
    return ("pct", lambda s: f32(float(int(float(sum(s[n] for n in names) & MASK) * factor * 100)) / s["K"])
            if s["K"] else 0.0)


# ---- the sections ----------------------------------------------------------------------------

def condition(text, core=None):
    t = text.strip().rstrip(".")
    if t.startswith("always"):
        return None
    if "mask 0x3" in t:
        return "S01"
    m = re.fullmatch(r"slice (\d) present", t)
    if m:
        return "D" + m.group(1)
    m = re.fullmatch(r"(?:its )?ZqCore (\d) present", t)
    if m:
        return "Z" + m.group(1)
    if t in ("ZqCore k present", "ZqCore k is present") and core is not None:
        return "Z%d" % core
    raise SystemExit("check_platform28_units: condition %r" % text)


class Expected:
    def __init__(self):
        self.sets = {}  # (catalogue, symbol) -> {"row": member row, "counters": {place: counter}}

    def member_table(self, header, rows, guid_column="GUID, %s catalogue"):
        """The sets of a member table, each catalogue's where its GUID column holds one; returns
        their (catalogue, symbol) keys."""
        at, added = {h: i for i, h in enumerate(header)}, []
        for r in rows:
            sym = r[0].strip("`")
            for which in ("small", "large"):
                guid = r[at[guid_column[which] if isinstance(guid_column, dict) else guid_column % which]]
                if not GUID.match(guid):
                    continue
                row = {"guid": guid, "name": sym}
                for h, c in zip(header, r):
                    parts = c.split(" / ")
                    c = parts[which == "large"] if len(parts) == 2 else c
                    key = h.split(" (")[0]
                    row[key] = c.strip('"')
                row["name"] = row.get("Display name", sym)
                self.sets[(which, sym)] = {"row": row, "counters": {}}
                added.append((which, sym))
        return added

    def put(self, which, sym, place, symbol, kind_fn, tag):
        counters = self.sets[(which, sym)]["counters"]
        if place in counters:
            raise SystemExit("check_platform28_units: %s %s place %d twice" % (which, sym, place))
        counters[place] = (symbol, kind_fn[0], kind_fn[1], tag)


def read_section(title, lines, exp):
    ts = tables(lines)
    text = "\n".join(lines)
    for before, header, rows in ts:
        if "GUID, small catalogue" in header:
            exp.member_table(header, rows)
    templates = {}  # number -> (symbol, percent form)
    for before, header, rows in ts:
        if header[:2] == ["#", "Symbol"] and "Name" in header:
            form = header.index("Formula form") if "Formula form" in header else None
            for r in rows:
                templates[r[0]] = (r[1].strip("`"), form is not None and r[form].startswith("100 × X"))
    mine = {r[0].strip("`") for b, h, rr in ts if "GUID, small catalogue" in h for r in rr}
    if re.search(r"Counter 4 of every set in this Part is `GpuBusy`", text):
        for (which, sym) in list(exp.sets):
            if sym in mine:
                exp.put(which, sym, 4, "GpuBusy", percent(["A0"]), None)
    for before, header, rows in ts:
        h0 = header[0]
        if h0 == "Set" and "Counters in set order, small catalogue" in header:
            for r in rows:
                for which, c in (("small", r[1]), ("large", r[2])):
                    if c in ("-",) or c.startswith("not in"):
                        continue
                    place = 4
                    for group in c.split("; "):
                        m = re.fullmatch(r"#(\d+) ZqCores? (\d)(?:–(\d))?: (.*)", group)
                        symbol, pct = templates[m.group(1)]
                        first, last = int(m.group(2)), int(m.group(3) or m.group(2))
                        forms = m.group(4).split(", ")
                        assert len(forms) == last - first + 1, group
                        for k, f in zip(range(first, last + 1), forms):
                            exp.put(which, r[0], place, "%s%d" % (symbol, k), value(f, pct), "Z%d" % k)
                            place += 1
        elif header[:3] == ["Set", "Catalogue", "#"]:
            for r in rows:
                a, _, b = r[2].partition("-")
                places = range(int(a), int(b or a) + 1)
                m = re.fullmatch(r"`(\w+)` followed by (\d)-(\d)", r[3])
                units = range(int(m.group(2)), int(m.group(3)) + 1)
                pct = r[4].startswith("100 × X")
                forms = (r[4].split("X = ")[1] if pct else r[4]).split(", ")
                for place, unit, f in zip(places, units, forms):
                    exp.put(r[1], r[0].strip("`"), place, "%s%d" % (m.group(1), unit), value(f, pct),
                            condition(r[5], unit))
        elif h0 == "Symbol" and any(re.match(r"(small|large) `", c) for c in header):
            shared = "mask 0x3" if "mask 0x3" in before else None
            for r in rows:
                for h, c in zip(header[1:], r[1:]):
                    m = re.fullmatch(r"(small|large) `(\w+)`", h)
                    if m and c != "-":
                        place, x = c.split(" / ")
                        cond = condition(shared or r[header.index("Present when")])
                        exp.put(m.group(1), m.group(2), int(place), r[0].strip("`"), value(x, True), cond)
        elif h0 == "#" and any(c.startswith("X in ") for c in header):
            for r in rows:
                symbol = None
                for h, c in zip(header, r):
                    if h.startswith("Symbol"):
                        symbol = c.strip("`")
                    m = re.fullmatch(r"X in (small|large) `(\w+)`", h)
                    if m and c != "-":
                        exp.put(m.group(1), m.group(2), int(r[0]), symbol, value(c, True), None)
        elif h0 == "#" and header[1].startswith("Symbol (ZqCore k"):
            for sym, first in re.findall(r"`(TDL\d)` (?:ZqCores )?(\d) and", text):
                for which in ("small", "large"):
                    if (which, sym) not in exp.sets:
                        continue
                    for r in rows:
                        for half, core in ((0, int(first)), (3, int(first) + 1)):
                            symbol = r[half + 1].replace("`sn`", "%d%d" % (core // 4, core % 4)).strip("`")
                            exp.put(which, sym, int(r[half]), symbol, value(r[half + 2], True), "Z%d" % core)
        elif h0 == "#" and header[1] == "Symbol" and "Formula" in header:
            m = re.search(r"Set-specific counters of `(\w+)`", before)
            if not m or m.group(1) not in mine:
                continue
            for which in ("small", "large"):
                if (which, m.group(1)) not in exp.sets:
                    continue
                room = int(exp.sets[(which, m.group(1))]["row"]["Capacity"])
                for r in rows:
                    if int(r[0]) <= room:
                        exp.put(which, m.group(1), int(r[0]), r[1].strip("`"), value(r[header.index("Formula")], False),
                                None)
        elif h0 == "#" and any(re.match(r"(small|large) `", c) for c in header):
            factor = {"INPUT_AVAILABLE": 0.5, "OUTPUT_READY": 0.25}
            for r in rows:
                place = symbol = None
                for h, c in zip(header, r):
                    if h == "#":
                        place = int(c)
                    elif h == "Symbol":
                        symbol = c.strip("`")
                    else:
                        m = re.fullmatch(r"(small|large) `(\w+)`", h)
                        f = [v for k, v in factor.items() if k in symbol]
                        exp.put(m.group(1), m.group(2), place, symbol, average(slots_of(c), f[0]),
                                "Z" + symbol[-1])


# ---- the sections of families: one set's counter table, the members it stands for ------------

def ext_names(text):
    """{(catalogue or None, symbol)} a cell names: "small Ext173 to Ext176; large Ext177 to Ext180",
    "large Ext174, Ext175, Ext176", "Ext159; Ext160", "small Ext184 and large Ext185; Ext186"."""
    out = set()
    for part in text.split(";"):
        which = None
        for m in re.finditer(r"(?:(small|large) )?Ext(\d+)(?: to Ext(\d+))?", part):
            which = m.group(1) or which
            for n in range(int(m.group(2)), int(m.group(3) or m.group(2)) + 1):
                out.add((which, "Ext%d" % n))
    return out


def named(names, which, sym):
    return (which, sym) in names or (None, sym) in names


def first_core(cell):
    """The first ZqCore of a measures cell ("0", "4-7", "0-3, node 0", "bank 1, 0-3")."""
    return [int(p[0]) for p in cell.split(", ") if re.fullmatch(r"\d(-\d)?", p.strip())][0]


def read_families(lines, exp):
    """Each family (a "*Family n" paragraph): its counter table shows the first of its sets (those
    of its own member table, else those its paragraph names in the section's member table; a
    table after a line "ExtNNN:" that set alone); a set whose first ZqCore is d higher numbers
    every ZqCore d higher (its conditions too), its L3 node and bank those of its row; stems,
    slot columns, formula columns by set, moved reads and reads by ZqCore adjust it."""
    starts = [i for i, l in enumerate(lines) if l.startswith("*Family ")] + [len(lines)]
    everything = tables(lines)
    last = [(h, r) for _, h, r in everything if "GUID (small)" in h][-1]
    read = {}
    for a, b in zip(starts, starts[1:]):
        part = lines[a:b]
        text = "\n".join(part)
        ts = tables(part)
        counters = [(before, h, r) for before, h, r in ts if h[:2] == ["#", "Symbol"] and "Present when" in h]
        members = [(h, r) for _, h, r in ts if "GUID (small)" in h]
        mh, mrows = members[0] if members else last
        # The section's last member table serves several families: its sets are read once.
        key = tuple(r[0] for r in mrows)
        if key not in read:
            read[key] = exp.member_table(mh, mrows, "GUID (%s)")
        mine = read[key]
        if not members:
            family = ext_names(re.match(r"^\*Family \d+: [^(]*\(([^)]*)\)", lines[a]).group(1))
            mine = [(w, s) for w, s in mine if (w, s) in family or (None, s) in family]
        stems = {}
        for _, h, r in ts:
            if h[0].startswith("Sets ("):
                for row in r:
                    for n in ext_names(row[0]):
                        stems[n] = row[1].strip("`")
        slots = {}
        for _, h, r in ts:
            if h[0] == "Sets":
                for row in r:
                    for n in ext_names(row[0]):
                        slots[n] = {int(c.split()[0]): x for c, x in zip(h[1:], row[1:])}
        moved = {}
        for m in re.finditer(r"(Ext\d+) of the (small|large) catalogue reads (.*?)\(", text):
            moved[(m.group(2), m.group(1))] = dict(re.findall(r"`(\w+)` from ([BC0-9 +]+?)(?= and|\s*$)", m.group(3)))
        for m in re.finditer(r"The (small|large) catalogue's (Ext\d+) (?:has the same counters but )?reads "
                             r"((?:[BC]\d,? (?:and )?)+)for ZqCores (\d(?:, \d)*,? and \d)", text):
            moved[(m.group(1), m.group(2))] = dict(zip(re.findall(r"\d", m.group(4)), re.findall(r"[BC]\d", m.group(3))))
        for before, header, rows in counters:
            own = re.fullmatch(r"(Ext\d+):", before.strip())
            targets = [(w, s) for w, s in mine if not own or s == own.group(1)]
            read_family_table(exp, header, rows, targets, [r for r in mrows if any(r[0] == s for _, s in targets)],
                              stems, slots, moved)


def read_family_table(exp, header, rows, targets, mrows, stems, slots, moved):
    at = {h: i for i, h in enumerate(header)}
    forms = [(h, ext_names(h)) for h in header if h.startswith("Formula")]
    shown = mrows[0]
    cores_of = lambda cell: [int(p[0]) for p in re.sub(r"ZqCores ", "", cell).split(", ") if re.fullmatch(r"\d(-\d)?", p.strip())]
    base_core = min((cores_of(c) or [0])[0] for c in shown[1].split(" / "))
    for r in mrows:
        for which in ("small", "large"):
            if (which, r[0]) not in targets:
                continue
            cell = r[1].split(" / ")[which == "large"] if " / " in r[1] else r[1]
            shift = (cores_of(cell) or [0])[0] - base_core
            unit = dict(re.findall(r"(node|bank) (\d)", cell))
            room = int(exp.sets[(which, r[0])]["row"]["Capacity"])
            for row in rows:
                number = int(row[0])
                if number + 3 > room:
                    continue
                symbol = re.sub(r"ZQCORE(\d)", lambda m: "ZQCORE%d" % (int(m.group(1)) + shift), row[1].strip("`"))
                if "node" in unit:
                    symbol = re.sub(r"L3NODE\d", "L3NODE" + unit["node"], symbol)
                if "bank" in unit:
                    symbol = re.sub(r"BANK\d", "BANK" + unit["bank"], symbol)
                stem = stems.get((which, r[0])) or stems.get((None, r[0]))
                if stem:
                    symbol = stem + symbol[-1]
                cols = [h for h, n in forms if n and named(n, which, r[0])] or [h for h, n in forms if not n]
                f = row[at[cols[0]]]
                over = (slots.get((which, r[0])) or slots.get((None, r[0])) or {}).get(number)
                if over:
                    f = re.sub(r"[BC]\d", over, f)
                mv = moved.get((which, r[0]), {})
                f = mv.get(symbol, f)
                cond = row[at["Present when"]]
                c = re.fullmatch(r"ZqCore (\d) present", cond)
                if c and str(int(c.group(1)) + shift) in mv:
                    f = re.sub(r"[BC]\d", mv[str(int(c.group(1)) + shift)], f)
                tag = "Z%d" % (int(c.group(1)) + shift) if c else condition(cond)
                kind = difference(f) if "−" in f else value(f, False)
                if (kind[0] == "u64") != (row[at["Data type"]] == "UINT64"):
                    raise SystemExit("check_platform28_units: %s %s: %s read as %s" % (which, r[0], symbol, f))
                exp.put(which, r[0], number + 3, symbol, kind, tag)


# ---- the sections of counters by EU count: member rows and counter rows per set ---------------

def read_by_eus(lines, exp):
    """A member table "GUID, fewer than 65 EUs" and "GUID, 65 to 128 EUs" per group of sets, a table
    of each set's counters with one formula column per catalogue (a dash: not in that catalogue), or
    one table for sets that differ in their bank number b; each counter's kind and presence from
    its template row (the Present when column, else the section's sentence on every counter)."""
    text = "\n".join(lines)
    every = re.search(r"Every counter of this Part has ([^.]*)\.", text)
    every = every.group(1) if every else ""
    templates = []
    for before, header, rows in tables(lines):
        if header[0] == "Symbol" and header[-1] == "Description":
            for r in rows:
                stem = "".join(re.findall(r"`(\w+)`", r[0]))
                at = {h: i for i, h in enumerate(header)}
                pct = "Data type" in at and r[at["Data type"]] == "FLOAT"
                cond = r[at["Present when"]] if "Present when" in at else \
                    ("ZqCore k present" if "present when its ZqCore k is present" in every else None)
                pattern = re.sub(r"` ([a-z])(?: `|$)", lambda m: "(?P<%s>\\d+)" % m.group(1), r[0].strip()).strip("`")
                templates.append((re.compile(pattern.replace("`", "")), pct, cond, stem))
        if "GUID, fewer than 65 EUs" in header:
            exp.member_table([h.replace(" (fewer than 65 / 65 to 128)", "") for h in header], rows,
                             {"small": "GUID, fewer than 65 EUs", "large": "GUID, 65 to 128 EUs"})

    def counter(which, sym, place, symbol, formula):
        for pattern, pct, cond, _ in templates:
            m = pattern.fullmatch(symbol)
            if m:
                c = cond
                for k, v in m.groupdict().items():
                    c = re.sub(r"\b%s\b" % k, v, c)
                kind = value(formula, False)
                if (kind[0] == "pct") != pct:
                    raise SystemExit("check_platform28_units: %s read as %s" % (symbol, formula))
                exp.put(which, sym, place, symbol, kind, condition(c))
                return
        raise SystemExit("check_platform28_units: no template of %s" % symbol)

    for before, header, rows in tables(lines):
        if header[-2:] != ["Formula, fewer than 65 EUs", "Formula, 65 to 128 EUs"]:
            continue
        if header[0] == "Set":
            for r in rows:
                for which, f in (("small", r[3]), ("large", r[4])):
                    if f != "-":
                        counter(which, r[0], int(r[1]), r[2].strip("`"), f)
        else:
            m = re.search(r"(\d) for (Ext\d+) to (\d) for (Ext\d+)", before)
            first = int(m.group(2)[3:])
            for b in range(int(m.group(1)), int(m.group(3)) + 1):
                for r in rows:
                    symbol = r[1].replace("` b `", str(b)).strip("`")
                    for which, f in (("small", r[2]), ("large", r[3])):
                        if f != "-":
                            counter(which, "Ext%d" % (first + b), int(r[0]), symbol, f)


# ---- the slice-level 3D pipeline sets: positions and formulas by catalogue -------------------

def read_pipeline(lines, exp):
    """The sets of tables "| # small | # large | Symbol | ... | Formula (small) | Formula (large) |
    Present when |" (the set of the line "ExtNNN:" before, else the first of the family's paragraph),
    the table of one formula column the sentence "The table shows ExtNNN" names, the companions
    a sentence "ExtX (large only) is [the small|large] ExtY for ...: ..." derives from another set's
    table (renamed, present and reading as its clauses say), and a set whose two counters one
    sentence lists."""
    ts = tables(lines)
    text = "\n".join(lines)
    for before, header, rows in ts:
        if "GUID (small)" in header:
            exp.member_table(header, rows, "GUID (%s)")
    shows = re.search(r"The table shows (Ext\d+); (Ext\d+) has `(\w+)` in place of `(\w+)`", text)
    shown = {}  # set -> catalogue -> [(number, symbol, formula, condition)]
    for before, header, rows in ts:
        at = {h: i for i, h in enumerate(header)}
        if header[:2] == ["# small", "# large"]:
            m = re.fullmatch(r"(Ext\d+):", before.strip()) or re.match(r"\*Family \d+: [^(]*\((Ext\d+)", before)
            columns = [(w, "# " + w, "Formula (%s)" % w) for w in ("small", "large")]
        elif header[:2] == ["#", "Symbol"] and "Formula" in header and shows:
            m = shows
            columns = [(w, "#", "Formula") for w in ("small", "large") if (w, shows.group(1)) in exp.sets]
        else:
            continue
        for r in rows:
            for which, number, formula in columns:
                if r[at[number]] == "-":
                    continue
                kind = value(r[at[formula]], False)[0]
                if (kind == "u64") != (r[at["Data type"]] == "UINT64"):
                    raise SystemExit("check_platform28_units: %s read as %s" % (r[at["Symbol"]], r[at[formula]]))
                shown.setdefault(m.group(1), {}).setdefault(which, []).append(
                    (int(r[at[number]]), r[at["Symbol"]].strip("`"), r[at[formula]], r[at["Present when"]]))
    for sym, by in shown.items():
        for which, rows in by.items():
            for number, symbol, formula, cond in rows:
                exp.put(which, sym, number + 3, symbol, value(formula, False), condition(cond))
    derived = []
    for m in re.finditer(r"(Ext\d+) \((small|large) only\) is (?:the (small|large) )?(Ext\d+) for [^:(]*[:(]([^.]*)",
                         text):
        derived.append((m.group(1), m.group(2), m.group(4), m.group(3) or m.group(2), m.group(5)))
    if shows:
        derived.append((shows.group(2), "large", shows.group(1), "large",
                        "`%s` in place of `%s`, same slots" % (shows.group(3), shows.group(4))))
    for sym, which, base, base_which, clauses in derived:
        rows = shown[base][base_which]
        renames, whole = [], {}
        for m in re.finditer(r"`(\w+)`(?: and `(\w+)`)? in place of (the two )?`(\w+)`(?: and `(\w+)`)?", clauses):
            pairs = [(m.group(4), m.group(1))] + ([(m.group(5), m.group(2))] if m.group(2) else [])
            if m.group(3):
                whole.update(pairs)
            else:
                renames += pairs
        column = "small" if re.search(r"the slots of the small column(?! for)", clauses) else base_which
        own = {}
        for m in re.finditer(r"the slots of the (small|large) column for counters (\d+) to (\d+)", clauses):
            for n in range(int(m.group(2)), int(m.group(3)) + 1):
                own[n] = m.group(1)
        for m in re.finditer(r"(100 × [BC]\d ÷ GpuCoreClocks) for counter (\d+)", clauses):
            own[int(m.group(2))] = m.group(1)
        for m in re.finditer(r"(100 × [BC]\d ÷ GpuCoreClocks) and (100 × [BC]\d ÷ GpuCoreClocks) for counters (\d+) "
                             r"and (\d+)", clauses):
            own[int(m.group(3))], own[int(m.group(4))] = m.group(1), m.group(2)
        conditions = {}
        for m in re.finditer(r"counters (\d+) to (\d+) (?:present )?when (.+?) present", clauses):
            for n in range(int(m.group(1)), int(m.group(2)) + 1):
                conditions[n] = m.group(3) + " present"
        every = re.search(r"present when (.+?) present", clauses)
        for number, symbol, formula, cond in rows:
            base_symbol = symbol
            for old, new in whole.items():
                if old in symbol:
                    symbol = new
            for old, new in renames:
                symbol = symbol.replace(old, new)
            read = own.get(number, column)
            if read in ("small", "large"):
                read = {x: f for _, x, f, _ in shown[base][read]}[base_symbol]
            cond = conditions.get(number) or (every.group(1) + " present" if every else cond)
            exp.put(which, sym, number + 3, symbol, value(read, False), condition(cond))
    m = re.search(r"(Ext\d+) \((small|large) only\) has two counters: (.*), both present when (.+?) present", text)
    if m:
        listed = re.findall(r'`(\w+)` \("[^"]+", (?:FLOAT|UINT64), \w+, ([^)]+)\)', m.group(3))
        for number, (symbol, formula) in enumerate(listed, 1):
            exp.put(m.group(2), m.group(1), number + 3, symbol, value(formula, False), condition(m.group(4) + " present"))


def difference(text):
    m = re.fullmatch(r"100 × \(([BC]\d) − ([BC]\d)\) ÷ GpuCoreClocks", text.strip())
    if not m:
        raise SystemExit("check_platform28_units: formula %r" % text)
    x, y = m.group(1), m.group(2)
    return ("pct", lambda s: f32(float((s[x] - s[y]) * 100 & MASK) / s["K"]) if s["K"] else 0.0)


def expected(docs):
    exp = Expected()
    for title in TITLES:
        read_section(title, docs[title], exp)
    for title in FAMILY_TITLES:
        read_families(docs[title], exp)
    for title in EU_TITLES:
        read_by_eus(docs[title], exp)
    read_pipeline(docs["Slice-level 3D pipeline metric sets of platforms 28 and 29"], exp)
    return exp.sets


# ---- the comparison --------------------------------------------------------------------------

def snapshots():
    """Report snapshots: slot values by name, the clocks and the elapsed time."""
    import random
    rng = random.Random(2829)
    out = []
    for k in range(6):
        s = {"%s%d" % (x, i): rng.getrandbits(24 if k < 4 else 40) for x in "ABC" for i in range(38 if x == "A" else 8)}
        s["K"] = 0 if k == 4 else rng.getrandbits(30) + 1
        s["GPU_TIME"] = 0 if k == 5 else rng.getrandbits(30)
        out.append(s)
    return out


def machine(s, tsfreq):
    layout = oracle.LAYOUTS["gen125"]
    slots = [0] * oracle.NSLOTS
    slots[layout[0]], slots[layout[1]] = s["GPU_TIME"], s["K"]
    for x, base in (("A", layout[2]), ("B", layout[3]), ("C", layout[4])):
        for i in range(38 if x == "A" else 8):
            slots[base + i] = s["%s%d" % (x, i)]
    return oracle.Machine(slots, {n: 0 for n in oracle.SYSVARS}, tsfreq, 7, [0xff] * 8, 1, layout)


def expect_hex(kind, v):
    return "%016x" % v if kind == "u64" else "%08x" % oracle.f32_bits(v)


def layout(kinds):
    offsets, at = [], 0
    for kind in kinds:
        size = 8 if kind == "u64" else 4
        at = (at + size - 1) // size * size
        offsets.append(at)
        at += size
    return offsets, at


def check(sets, dump, equations, errors):
    """sets: expected(); dump(catalogue, device, config) -> {symbol: set}; equations: E<n> -> (type,
    formula)."""
    units = [("Z%d" % z, ("0x0", "1", ("%02x:00" % (1 << z)) if z < 4 else ("00:%02x" % (1 << (z - 4)))))
             for z in range(8)] + [("D0", ("0x1", "1", "00:00")), ("D1", ("0x2", "1", "00:00"))]
    for which, cat in CATS.items():
        full = dump(cat, ("0x3", "1", "ff:ff"), ("0x3", "0xff"))
        no_s01 = dump(cat, ("0x3", "1", "ff:ff"), ("0x4", "0xff"))
        alone = {u: dump(cat, dev, ("0x3", "0xff")) for u, dev in units}
        none = dump(cat, ("0x0", "1", "00:00"), ("0x3", "0xff"))
        for (w, sym), e in sorted(sets.items()):
            if w != which:
                continue
            got = full.get(sym)
            if not got:
                errors.append("%s %s: not registered" % (cat, sym))
                continue
            row = e["row"]
            mux = row.get("Mux regs", row.get("Mux"))
            boolean = row.get("Boolean regs", row.get("Boolean"))
            for key, have, want in (("guid", got["guid"], row["guid"]), ("name", got["name"], row["name"]),
                                    ("room", got["room"], int(row["Capacity"])), ("mux", len(got["mux"]), int(mux)),
                                    ("boolean", len(got["boolean"]), int(boolean)), ("flex", len(got["flex"]), 0)):
                if have != want:
                    errors.append("%s %s: %s %r, the text gives %r" % (cat, sym, key, have, want))
            places = sorted(e["counters"])
            if places != list(range(4, int(row["Capacity"]) + 1)):
                errors.append("%s %s: the text gives the places %s" % (cat, sym, places))
                continue
            want = [e["counters"][p] for p in places]
            kinds = ["u64"] * 3 + ["u64" if c[1] == "u64" else "float" for c in want]
            offsets, size = layout(kinds)
            counters = got["counters"][3:]
            if [(c[0], c[2]) for c in counters] != [(c[0], k) for c, k in zip(want, kinds[3:])]:
                errors.append("%s %s: counters %s, the text gives %s" %
                              (cat, sym, [(c[0], c[2]) for c in counters], [(c[0], c[1]) for c in want]))
                continue
            if got["value_size"] != size or size != int(row.get("Data size", size)):
                errors.append("%s %s: data size %d, laid out %d, the text gives %s" %
                              (cat, sym, got["value_size"], size, row.get("Data size")))
            for c, w_, off in zip(counters, want, offsets[3:]):
                if c[3] != off:
                    errors.append("%s %s %s: offset %d, laid out %d" % (cat, sym, c[0], c[3], off))
                if c[5] != ("100.0" if w_[1] == "pct" else "none"):
                    errors.append("%s %s %s: max %s" % (cat, sym, c[0], c[5]))
                typ, formula = equations[c[4]]
                for s in snapshots():
                    for tsfreq in (1000000000, 12500000, 0):
                        t = dict(s, T=(s["GPU_TIME"] * 1000000000 // tsfreq) if tsfreq else 0)
                        have = oracle.evaluate(formula, typ, machine(s, tsfreq))
                        if have != expect_hex(w_[1], w_[2](t)):
                            errors.append("%s %s %s: %s reads %s, the text %s" %
                                          (cat, sym, c[0], c[4], have, expect_hex(w_[1], w_[2](t))))
                            break
                    else:
                        continue
                    break
            for where, d, keeps in [("no unit", none, lambda tag: tag in (None, "S01")),
                                    ("the mask 0x4", no_s01, lambda tag: tag != "S01")] + [
                    (u, alone[u], (lambda u: lambda tag: tag in (None, "S01", u))(u)) for u, _ in units]:
                kept = [c[0] for c in d[sym]["counters"][3:]]
                expect = [c[0] for c in want if keeps(c[3])]
                if kept != expect:
                    errors.append("%s %s with %s: counters %s, the text keeps %s" % (cat, sym, where, kept, expect))
                last = d[sym]["counters"][-1]
                if d[sym]["value_size"] != last[3] + (8 if last[2] == "u64" else 4):
                    errors.append("%s %s with %s: data size %d" % (cat, sym, where, d[sym]["value_size"]))
            head = [r[0] for r in got["boolean"][:8]]
            if head != [0xd900, 0xd904, 0xd910, 0xd914, 0xd920, 0xdc40, 0xdd40, 0x2b2c]:
                errors.append("%s %s: boolean prologue %s" % (cat, sym, head))
            if len(got["boolean"]) == 8 and [r[1] for r in got["boolean"]] != [0, 0x800000, 0, 0x800000, 0, 0, 0, 0]:
                errors.append("%s %s: an 8-pair boolean list other than the standard one" % (cat, sym))
            if got["mux"] and got["mux"][0][:2] != [0xd04, 0x200]:
                errors.append("%s %s: multiplexer list opens with %s" % (cat, sym, got["mux"][0]))


def equation_table(path):
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("E"):
                number, kind, typ, formula, _ = line.rstrip("\n").split("\t")
                out[number] = (typ, formula)
    return out


# ---- the QVU activity and instruction-mix sets: one definition, a GUID per catalogue ----------

def read_qvu_mix(lines):
    """{set: {"guids", "room", "size", "mux", "boolean", "flex", "flex_rows", "counters"}} of the
    section's member table (GUIDs by EU count), its flex lists and each set's table of counters
    (symbol, data type, offset, max and formula cells), with the texts each counter's symbol takes:
    the array's table by symbol, else the shader-kind suffix and the pieces of its symbol form; the
    name the symbol with blanks, PS shown as FS for the fragment-shader kind."""
    ts = tables(lines)
    out, texts, kinds, forms, current = {}, {}, [], [], None
    for before, header, rows in ts:
        if header[:3] == ["Set", "GUID, fewer than 65 EUs", "GUID, 65 to 128 EUs"]:
            for r in rows:
                at = dict(zip(header, r))
                out[r[0]] = {"guids": {"small": r[1], "large": r[2]}, "room": int(at["Capacity"]),
                             "size": int(at["Data size"]), "mux": int(at["Mux regs"]),
                             "boolean": int(at["Boolean regs"]), "flex": int(at["Flex regs"]), "counters": []}
        elif header == ["Set", "Flex list"]:
            for r in rows:
                out[r[0]]["flex_rows"] = [[int(x, 16) for x in p.split(" = ")] for p in r[1].split(", ")]
        elif header == ["Symbol", "Category", "Description"]:
            for r in rows:
                texts[r[0].strip("`")] = (r[1].strip('"'), r[2].strip('"'))
        elif header == ["Suffix", "K", "Category"]:
            kinds = [(r[0].strip("`"), r[1].strip('"'), r[2].strip('"')) for r in rows]
        elif header == ["Symbol form", "Form", "First piece", "Second piece"]:
            for r in rows:
                parts = re.findall(r"`(\w+)`", r[0])
                forms.append((parts[0], len(parts) > 1, r[2][1:-1], r[3][1:-1]))
        elif header == ["#", "Symbol", "Data type", "Offset", "Max", "Formula"]:
            current = re.match(r"(Ext\d+),", before).group(1)
            out[current]["counters"] = [(r[1].strip("`"), r[2], int(r[3]), r[4], r[5]) for r in rows]

    def described(symbol):
        if symbol in texts:
            return symbol.replace("_", " ") + "\0" + "\0".join(texts[symbol])
        for stem, utilization, first, second in forms:
            rest = symbol[len(stem):] if symbol.startswith(stem) else ""
            if utilization != rest.endswith("_UTILIZATION"):
                continue
            kind = "_" + (rest[:-len("_UTILIZATION")] if utilization else rest)
            for suffix, k, category in kinds:
                if suffix == kind:
                    name = symbol.replace("_", " ")
                    if kind == "_PS":
                        name = re.sub(r"\bPS\b", "FS", name)
                    return name + "\0" + category + "\0" + first + k + second
        raise SystemExit("check_platform28_units: no text of %s" % symbol)

    for s in out.values():
        s["texts"] = [described(c[0]).split("\0") for c in s["counters"]]
    return out


def qvu_value(cell):
    """(kind, fn(s, eus, threads)) of a formula cell of these sets."""
    t = re.sub(r" \(see Algorithms\)$", "", cell.strip())
    m = re.fullmatch(r"A(\d+)", t)
    if m:
        return "u64", lambda s, e, th: s["A" + m.group(1)]
    if t == "8 × A14":
        return "u64", lambda s, e, th: 8 * s["A14"] & MASK
    m = re.fullmatch(r"100 × ⌊A(\d+) ÷ EuTotal⌋ ÷ GpuCoreClocks", t)
    if m:
        a = "A" + m.group(1)
        return "pct", lambda s, e, th: f32(float(100 * (s[a] // e if e else 0) & MASK) / s["K"]) if s["K"] else 0.0
    if t == "100 × ⌊trunc(8 × A14 ÷ num_thread_per_eu) ÷ EuTotal⌋ ÷ GpuCoreClocks":
        def occupancy(s, e, th):
            q = int(float(8 * s["A14"] & MASK) / th) if th else 0
            n = float(100 * (q // e) & MASK) if e else 0.0
            return f32(n / s["K"]) if s["K"] else 0.0
        return "pct", occupancy
    raise SystemExit("check_platform28_units: formula %r" % cell)


def qvu_max(cell):
    """The dump's max of a max cell: a constant, or fn(s, eus, threads) of an equation."""
    t = cell.strip()
    if t == "100.0":
        return "100.0"
    if t == "integer 100":
        return "100"
    if t == "GpuCoreClocks × EuTotal":
        return lambda s, e, th: s["K"] * e & MASK
    if t == "GpuCoreClocks × EuTotal × num_thread_per_eu":
        return lambda s, e, th: s["K"] * e * th & MASK
    raise SystemExit("check_platform28_units: max %r" % cell)


def check_qvu_mix(sets, dump, equations, errors):
    """Each catalogue's sets of read_qvu_mix on every device and none: GUID, room, list lengths,
    flex rows, the standard boolean pairs, counters, data types, offsets, texts and codes, data
    size, and each read and max through the equation oracle for several EU and thread counts."""
    for which, cat in CATS.items():
        for device in (("0x3", "1", "ff:ff"), ("0x0", "1", "00:00")):
            got_all = dump(cat, device, ("0x3", "0xff"))
            for sym, s in sets.items():
                got = got_all.get(sym)
                if not got:
                    errors.append("%s %s: not registered" % (cat, sym))
                    continue
                for key, have, want in (("guid", got["guid"], s["guids"][which]), ("name", got["name"], sym),
                                        ("room", got["room"], s["room"]), ("mux", len(got["mux"]), s["mux"]),
                                        ("boolean", [r[:2] for r in got["boolean"]],
                                         [[0xd900, 0], [0xd904, 0x800000], [0xd910, 0], [0xd914, 0x800000],
                                          [0xd920, 0], [0xdc40, 0], [0xdd40, 0], [0x2b2c, 0]]),
                                        ("flex", [r[:2] for r in got["flex"]], s["flex_rows"]),
                                        ("data size", got["value_size"], s["size"])):
                    if have != want:
                        errors.append("%s %s: %s %r, the text gives %r" % (cat, sym, key, have, want))
                counters = got["counters"][3:]
                if [(c[0], c[2], c[3]) for c in counters] != \
                        [(c[0], "u64" if c[1] == "UINT64" else "float", c[2]) for c in s["counters"]]:
                    errors.append("%s %s: counters %s, the text gives %s" % (cat, sym, counters, s["counters"]))
                    continue
                for i, (c, w, t) in enumerate(zip(counters, s["counters"], s["texts"])):
                    codes = [4, 8] if w[1] == "FLOAT" else [0, 12]
                    if [c[1], got["categories"][i + 3], got["descriptions"][i + 3], got["codes"][i + 3]] != t + [codes]:
                        errors.append("%s %s %s: texts %s, the text gives %s" %
                                      (cat, sym, c[0], [c[1], got["categories"][i + 3], got["descriptions"][i + 3]], t))
                    kind, fn = qvu_value(w[4])
                    mx = qvu_max(w[3])
                    if isinstance(mx, str) and c[5] != mx:
                        errors.append("%s %s %s: max %s, the text gives %s" % (cat, sym, c[0], c[5], mx))
                    if not isinstance(mx, str) and c[5] not in equations:
                        errors.append("%s %s %s: max %s, the text gives %s" % (cat, sym, c[0], c[5], w[3]))
                        mx = "none"
                    for snap in snapshots():
                        for eus, threads in ((1000, 8), (3, 7), (0, 8), (64, 0)):
                            m = machine(snap, 1000000000)
                            m.sysvars = dict(m.sysvars, eu_count=eus)
                            m.threads = threads
                            for eq, want in [(c[4], (kind, fn))] + ([] if isinstance(mx, str) else [(c[5], ("u64", mx))]):
                                typ, formula = equations[eq]
                                have = oracle.evaluate(formula, typ, m)
                                expect = expect_hex(want[0], want[1](snap, eus, threads))
                                if have != expect:
                                    errors.append("%s %s %s: %s gives %s with %d EUs, the text %s" %
                                                  (cat, sym, c[0], eq, have, eus, expect))
