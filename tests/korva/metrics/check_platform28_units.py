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

MASK = (1 << 64) - 1
TITLES = ["Unit metric sets of platforms 28 and 29", "L3-bank extended metric sets of platforms 28 and 29",
          "Memory-traffic and load-store-cache extended metric sets of platforms 28 and 29",
          "Dataport per-core metric sets of platforms 28 and 29",
          "Load-store-cache and SLM per-core metric sets of platforms 28 and 29",
          "Sampler, thread-dispatch and threadgroup per-core metric sets of platforms 28 and 29"]
CATS = {"small": "p28_29_small", "large": "p28_29_large"}
GUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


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

    def member_table(self, header, rows):
        at = {h: i for i, h in enumerate(header)}
        for r in rows:
            sym = r[0].strip("`")
            for which in ("small", "large"):
                guid = r[at["GUID, %s catalogue" % which]]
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


def expected(docs):
    exp = Expected()
    for title in TITLES:
        read_section(title, docs[title], exp)
    return exp.sets


# ---- the comparison --------------------------------------------------------------------------

def snapshots():
    """Report snapshots: slot values by name, the clocks and the elapsed time."""
    import random
    rng = random.Random(2829)
    out = []
    for k in range(6):
        s = {"%s%d" % (x, i): rng.getrandbits(24 if k < 4 else 40) for x in "ABC" for i in range(8)}
        s["K"] = 0 if k == 4 else rng.getrandbits(30) + 1
        s["GPU_TIME"] = 0 if k == 5 else rng.getrandbits(30)
        out.append(s)
    return out


def machine(s, tsfreq):
    layout = oracle.LAYOUTS["gen125"]
    slots = [0] * oracle.NSLOTS
    slots[layout[0]], slots[layout[1]] = s["GPU_TIME"], s["K"]
    for x, base in (("A", layout[2]), ("B", layout[3]), ("C", layout[4])):
        for i in range(8):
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
            if got["value_size"] != size or size != int(row["Data size"]):
                errors.append("%s %s: data size %d, laid out %d, the text gives %s" %
                              (cat, sym, got["value_size"], size, row["Data size"]))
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
            if got["mux"][0][:2] != [0xd04, 0x200]:
                errors.append("%s %s: multiplexer list opens with %s" % (cat, sym, got["mux"][0]))


def equation_table(path):
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("E"):
                number, kind, typ, formula, _ = line.rstrip("\n").split("\t")
                out[number] = (typ, formula)
    return out
