"""The extended sets Ext1 to Ext463 of platform 23, re-read from the design documents' four
sections on them and compared with what the library registers (used by
check_platform23_catalogue.py; written apart from the extractors and the catalogue generator).

From each section it reads the symbols in registration order, the sub-family tables (the sets of
each row, the units each set holds and so its counter symbols and room, its boolean list by name,
its multiplexer length by the section's own rule: a column of lengths, a routing-run table plus
the frame's fixed rows, or the lengths a row states), the boolean lists by name, and every row
given in full: GUID, N, multiplexer length and opening rows, boolean list, data size, and each
counter's offset, data type, maximum, read formula (as the formula-cells file reads that cell,
compared by the equation's formula)
and whether a guard tests it. The dump is taken with every unit present, with none, and with one
subslice of every slice, one slice, or one slice pair present, so that each counter's guard is
pinned to its own ZqCore or bank."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalogue_documents import cells  # noqa: E402

GUID = r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"
SECTIONS = ["Platform-23 extended metric sets Ext1 to Ext80", "Platform-23 extended metric sets Ext81 to Ext210",
            "Platform-23 extended metric sets Ext211 to Ext314", "Platform-23 extended metric sets Ext315 to Ext463"]
WORDS = {"two": 2, "four": 4, "five": 5, "eight": 8, "sixteen": 16}


def tables(lines):
    """Every table: (index of its header line, header cells, rows of cells)."""
    out, i = [], 0
    while i < len(lines):
        if lines[i].startswith("|") and i + 1 < len(lines) and re.match(r"^\|[-| ]+\|$", lines[i + 1]):
            head, rows, j = cells(lines[i]), [], i + 2
            while j < len(lines) and lines[j].startswith("|"):
                rows.append(cells(lines[j]))
                j += 1
            out.append((i, head, rows))
            i = j
        else:
            i += 1
    return out


def pairs(text):
    return [[int(a, 16), int(b, 16)] for a, b in re.findall(r"(0x[0-9a-fA-F]+) = (0x[0-9a-fA-F]+)", text)]


def symbols_in(text, order):
    """The sets a cell names: symbols and ranges `ExtA` to `ExtB` (by the catalogue's order)."""
    out = []
    for part in re.split(r", |; | and ", re.sub(r"\([^)]*\)", "", text)):
        syms = re.findall(r"`(Ext\d+)`", part)
        if " to `" in part and len(syms) == 2:
            out += order[order.index(syms[0]):order.index(syms[1]) + 1]
        else:
            out += syms
    return out


def ext_number(sym):
    return int(sym[3:])


def boolean_lists(lines, shared):
    """The boolean lists by name: columns of a register table, or a row's written pairs (with "as
    the X list, but R = V, ..." forms). The inline sets' lists 1 and 2 are named in 35.105."""
    out = {}
    for _, head, rows in tables(lines):
        if head[0] == "Register":
            for k, name in enumerate(head[1:], 1):
                vals = []
                for r in rows:
                    v = r[k]
                    if v.startswith("0x"):
                        vals.append([int(r[0], 16), int(v, 16)])
                out[re.sub(r"\s*\(.*\)$", "", name).replace("the ", "")] = vals
        if head[:3] == ["Boolean list", "Pairs", "Used by"]:
            for r in rows:
                name, text = r[0], r[3]
                m = re.match(r"as the (.*?), but (.*)$", text)
                if m:
                    base = [list(p) for p in out[m.group(1)]]
                    for reg, val in pairs(m.group(2)):
                        for p in base:
                            if p[0] == reg:
                                p[1] = val
                    out[name] = base
                else:
                    out[name] = pairs(text)
    for k, v in shared.items():
        out.setdefault(k, v)
    return out


def order_list(lines):
    for i, line in enumerate(lines):
        if re.search(r"[Tt]he set symbols, in registration order:|^The sets in registration order:", line):
            text = line if line.count("`") > 4 else lines[i + 2]
            return re.findall(r"`(Ext\d+)`", text)
    return None


def rows_in_full(lines, sym_tables):
    """Every set written with its GUID, and the counter table that follows it."""
    out = {}
    heads = []
    for i, line in enumerate(lines):
        m = re.match(r'^`(Ext\d+)`: display name "(Ext\d+)"[;,] GUID "(%s)"' % GUID, line)
        if not m:
            continue
        w = {"name": m.group(2), "guid": m.group(3), "line": i}
        n = re.search(r"(\d+) counters allocated|N = (\d+)", line)
        w["room"] = int(n.group(1) or n.group(2))
        mux = re.search(r"[Mm]ux list(?: of|:)? (\d+) pairs"
                        r"(?:, beginning (.*?)[;.] [Bb]oolean| of the same content as `(Ext\d+)`)?", line)
        w["mux"] = int(mux.group(1))
        w["opening"] = pairs(mux.group(2)) if mux.group(2) else []
        w["mux_as"] = mux.group(3)
        b = re.search(r"boolean list: the ([a-zA-Z0-9 -]+?) list", line)
        w["boolean"] = b.group(1) + " list"
        size = re.search(r"[Dd]ata size(?: with every counter present)?:? (\d+)", line)
        w["size"] = int(size.group(1))
        w["all_u64"] = "All ZqCore counters have data type 2" in line
        out[m.group(1)] = w
        heads.append((i, m.group(1)))
    for at, head, rows in sym_tables:
        if head[:2] != ["Offset", "Counter"]:
            continue
        owner = max((h for h in heads if h[0] < at), default=None)
        if owner is None:
            continue
        w = out[owner[1]]
        col = {h: k for k, h in enumerate(head)}
        got = []
        for r in rows:
            if r[0].startswith("0, 8"):
                continue
            dt = r[col["Data type"]] if "Data type" in col else ("2" if w["all_u64"] else "?")
            got.append({"offset": int(r[0]), "symbol": r[1].strip("`"),
                        "dtype": "u64" if dt in ("64-bit unsigned", "2") else "float",
                        "max": r[col["Max"]] if "Max" in col else "none",
                        "read": r[col["Read"]],
                        "guarded": r[col.get("Added when", col.get("Guard"))] != "always"})
        w["rows"] = got
    # Sets written by GUID alone, with what they share: "`Ext45` programs exactly the mux and
    # boolean lists of `Ext41`".
    for line in lines:
        named = re.findall(r'`(Ext\d+)`: GUID "(%s)"' % GUID, line)
        if len(named) > 1:
            each = re.search(r"Each has (\d+) counters allocated, no flex list, a mux list of (\d+) pairs", line)
            for sym, guid in named:
                out[sym] = {"guid": guid, "room": int(each.group(1)), "mux": int(each.group(2)), "opening": [],
                            "mux_as": None, "boolean": "standard list", "size": None, "line": None}
            for sym, other in re.findall(r"`(Ext\d+)` (?:programs exactly the mux and boolean lists of|"
                                         r"exactly those of) `(Ext\d+)`", line):
                out[sym]["mux_as"] = other
                out[sym]["boolean_as"] = other
    return out


def written_runs(text):
    """A list written as "0xd04 = 0x200, 0x9884 = 0xb, then 0x9888 = 0x96b1001, 0x96c1000, ...":
    each bare value is a write of the register named last."""
    out, reg = [], None
    for m in re.finditer(r"(0x[0-9a-f]+)(?: = (0x[0-9a-f]+))?", text):
        if m.group(2):
            reg = int(m.group(1), 16)
            out.append([reg, int(m.group(2), 16)])
        elif reg is not None:
            out.append([reg, int(m.group(1), 16)])
    return out


def full_lists(lines):
    """The multiplexer lists a section writes in full: one line, or a frame around a table of
    selects and their writes."""
    out = {}
    for i, line in enumerate(lines):
        m = re.match(r"^The mux list of `(Ext\d+)` \((\d+) pairs\), in full: (.*)$", line)
        if not m:
            continue
        sym, count, text = m.group(1), int(m.group(2)), m.group(3)
        if "for each slice pair" in text:
            rows = written_runs(text.split(";")[0])
            at = next(k for k in range(i + 1, len(lines)) if lines[k].startswith("| 0 |"))
            while lines[at].startswith("| "):
                r = cells(lines[at])
                rows.append([0x9884, int(r[1], 16)])
                rows += [[0x9888, int(v, 16)] for v in r[2].split(", ")]
                at += 1
            rows += written_runs(next(l for l in lines[at:] if l.startswith("then 0x9884")))
        else:
            rows = written_runs(text)
        out[sym] = (count, rows)
    return out


def rule_value(text, v):
    """A unit expression of a sub-family cell such as "24 + 2k" or "4j+3" at v."""
    e = re.sub(r"(\d)\s*([a-z])", r"\1*\2", text.strip())
    return int(eval(re.sub(r"\b[jkn]\b", str(v), e), {}, {}))


def units_of(cell, syms):
    """The units each set of a sub-family row holds: {set: [unit, ...]}."""
    out = {}
    m = re.match(r"^Ext\((\d+) \+ ([jkn])\): (.*), \2 = (\d+) to (\d+)$", cell)
    if m:
        base, var, exprs, lo, hi = int(m.group(1)), m.group(2), m.group(3), int(m.group(4)), int(m.group(5))
        for v in range(lo, hi + 1):
            out["Ext%d" % (base + v)] = [rule_value(x, v) for x in re.split(r" and ", exprs)]
        return out
    m = re.match(r"^(?:ZqCores |L3 banks |L3 nodes )?(\S+(?: \+ \S+)?)(?: to |, )(\S+(?: \+ \S+)?)$", cell)
    if m and re.search(r"[jk]", cell):
        for v, sym in enumerate(syms):
            a, b = rule_value(m.group(1), v), rule_value(m.group(2), v)
            out[sym] = list(range(a, b + 1)) if " to " in cell else [a, b]
        return out
    m = re.match(r"^(?:ZqCores |L3 banks |L3 nodes )(\d+) (to|and) (\d+)$", cell)
    if m and len(syms) == 1:
        a, b = int(m.group(1)), int(m.group(3))
        return {syms[0]: list(range(a, b + 1)) if m.group(2) == "to" else [a, b]}
    return None


def units_104(row, members, lines):
    """35.104's units: the L3 kinds' banks (the kinds table gives each pair's prefix), the stall
    and super-queue runs, the load-store-cache pairs."""
    out, text = {}, row[2]
    m = re.search(r"for n = (.*) in Ext\((\d+) \+ k\), k = (\d+) to (\d+)", text)
    if m:
        for k in range(int(m.group(3)), int(m.group(4)) + 1):
            out["Ext%d" % (int(m.group(2)) + k)] = [rule_value(x, k) for x in m.group(1).split(" and ")]
        return out, None
    m = re.search(r"(\w+) banks a set: 0 to (\d+)", text)
    if m:
        n = WORDS[m.group(1)]
        return {s: list(range(n * k, n * k + n)) for k, s in enumerate(members)}, None
    m = re.search(r"(\w+) banks a set: 8p to 8p \+ 7", text) or re.search(r"8p to 8p \+ 7", text)
    if m:
        return {s: list(range(8 * k, 8 * k + 8)) for k, s in enumerate(members)}, None
    if "banks 0 to 15" in text:
        prefixes = {}
        for _, head, rows in tables(lines):
            if head == ["Sets", "Counter symbol prefix"]:
                for r in rows:
                    a, b = re.findall(r"`(Ext\d+)`", r[0])
                    prefixes[a], prefixes[b] = r[1].strip("`"), r[1].strip("`")
        hit = re.match(r"^`([A-Z0-9_]+)`b", text)
        for s in members:
            prefixes.setdefault(s, hit.group(1) if hit else None)
        return {s: list(range(0, 16)) if ext_number(s) % 2 else list(range(16, 32)) for s in members}, prefixes
    return None, None


def units_107(sets_cell, units_cell, order):
    """35.107's units: per run of sets ("`A` to `B`" or one set), its j-th set's ZqCores, or the
    ZqCores written by set."""
    # Runs end at a closing parenthesis ("`A` to `B` (read), ...") or a semicolon.
    runs = [symbols_in(re.sub(r"\([^)]*\)?", "", part), order) for part in re.split(r"\), |; ", sets_cell)]
    out = {}
    for sym, a, b in re.findall(r"`(Ext\d+)`: (\d+) to (\d+)", units_cell):
        out[sym] = list(range(int(a), int(b) + 1))
    m = re.search(r"has (\d*)j ?(?:to|and) (\d*)j ?\+ ?(\d+)", units_cell)
    first = re.search(r"first set of each pair (\d+) to (\d+), second (\d+) to (\d+)", units_cell)
    for run in runs:
        for j, sym in enumerate(run):
            if sym in out:
                continue
            if m:
                a = int(m.group(1) or 1) * j
                b = int(m.group(2) or 1) * j + int(m.group(3))
                out[sym] = list(range(a, b + 1)) if "to" in m.group(0) else [a, b]
            elif first:
                a, b = (int(first.group(1 + 2 * (j > 0))), int(first.group(2 + 2 * (j > 0))))
                out[sym] = list(range(a, b + 1))
    return out


class Extended:
    def __init__(self, docs, order, cells_path, equations_path, check):
        self.order, self.check = order, check
        self.formulas = {}
        with open(equations_path, encoding="utf-8") as f:
            for line in f:
                if line.startswith("E"):
                    number, _, _, formula = line.split("\t")[:4]
                    self.formulas[number] = formula
        self.texts = [docs[t] for t in SECTIONS]
        self.cells = {}
        with open(cells_path, encoding="utf-8") as f:
            for line in f:
                if line.startswith("#") or not line.strip():
                    continue
                cell, binding, counter, typ, eq, _ = line.rstrip("\n").split("\t")
                self.cells[(cell, counter)] = eq

    def read_of(self, cell, symbol):
        return self.cells.get((cell, symbol)) or self.cells.get((cell, "-"))

    def sets(self):
        """Every set of the four sections: symbol -> what the text says of it."""
        out, lists = {}, {}
        for part, lines in enumerate(self.texts):
            syms = order_list(lines)
            stated = re.search(r"This Part gives (\d+) metric sets", "\n".join(lines))
            self.check.eq(len(syms), int(stated.group(1)), "section %d: sets listed" % (104 + part))
            lists = boolean_lists(lines, lists)
            for s in syms:
                out.setdefault(s, {"part": 104 + part})
            full = rows_in_full(lines, tables(lines))
            for s, w in full.items():
                out[s]["full"] = w
            for s, lst in full_lists(lines).items():
                out[s]["mux_written"] = lst
            self.sub_families(part, lines, syms, out)
        self.lists = lists
        return out

    def sub_families(self, part, lines, syms, out):
        text = "\n".join(lines)
        routing = {}
        for _, head, rows in tables(lines):
            by_z = head[0] in ("Routing class", "Sub-family") and "z mod 8 = 0" in head[1]
            if by_z or head[1:3] == ["n mod 8 = 0", "1"]:
                keys = [int(h.split("=")[-1]) for h in head[1:]]
                for r in rows:
                    for name in re.split(r"; |, ", re.sub(r"\s*\(.*?\)", "", r[0])):
                        routing[name.strip()] = {k: r[i + 1] for i, k in enumerate(keys)}
        for _, head, rows in tables(lines):
            if head[:2] != ["Sub-family", "Sets"]:
                continue
            col = {h: k for k, h in enumerate(head)}
            for r in rows:
                members = symbols_in(r[1], self.order)
                units = units_of(r[2], members) if part in (1, 2) else None
                if part == 0:
                    units = units_104(r, members, lines)
                if part == 3:
                    units = units_107(r[1], r[2], self.order)
                prefixes = None
                if isinstance(units, tuple):
                    units, prefixes = units
                for k, s in enumerate(members):
                    w = out[s]
                    w["family"] = r[0]
                    own = re.match(r"^`([A-Z0-9_]+)`[nb]\b", r[2])
                    if part == 0 and own:
                        w["prefix"] = own.group(1)
                    if prefixes and prefixes.get(s):
                        w["prefix"] = prefixes[s]
                    if units and s in units:
                        w["units"] = units[s]
                    if "Counter symbol prefix" in col:
                        w["prefix"] = r[col["Counter symbol prefix"]].strip("`")
                    if "Counter symbols" in col:
                        w["prefix"] = re.match(r"`([A-Z0-9_]+?)\d+`", r[col["Counter symbols"]]).group(1)
                    if "Boolean list" in col:
                        w["boolean"] = r[col["Boolean list"]]
                    if "Allocated" in col:
                        w["room"] = int(r[col["Allocated"]])
                    if "N" in col:
                        w["room"] = int(r[col["N"]])
                    if "Mux pairs" in col:
                        w["mux_rule"] = r[col["Mux pairs"]]
                        w["index"] = k
                    if "Mux routing class" in col:
                        w["class"] = r[col["Mux routing class"]]
        for _, head, rows in tables(lines):
            if head[:3] == ["Boolean list", "Pairs", "Used by"]:
                for r in rows:
                    for sym in symbols_in(r[2], self.order):
                        out[sym]["boolean"] = r[0]
        self.routing = getattr(self, "routing", {})
        self.routing[part] = routing

    def mux_length(self, sym, w):
        """The multiplexer length the section's rule gives, or None."""
        part, rule = w["part"], w.get("mux_rule")
        z = w["units"][0] if w.get("units") else None
        if rule:
            m = re.match(r"^(\d+) if the first ZqCore is a multiple of 8, else (\d+)$", rule)
            if m:
                return int(m.group(1) if z % 8 == 0 else m.group(2))
            m = re.match(r"^by first ZqCore mod 8: (.*)$", rule)
            if m:
                return dict((int(a), int(b)) for a, b in re.findall(r"(\d+) → (\d+)", m.group(1)))[z % 8]
            if rule.startswith("as the register-response"):
                return self.mux_length("Ext346", {"part": 107, "mux_rule": "by first ZqCore mod 8: 0 → 68, 2 → 69, "
                                                  "4 → 76, 6 → 77", "units": w["units"]})
            values = [int(v) for v in re.findall(r"\d+", rule)]
            return values[0] if len(values) == 1 else values[w["index"] % len(values)]
        routing = self.routing.get(part - 104, {})
        if part == 105:
            r = routing[w["class"]][z % 8]
            return int(r) + (39 if len(w["units"]) == 2 else 33)
        if part == 106:
            fam = w["family"]
            if fam in ("L3 bank stalls", "L3 node stalls", "texture-cache accesses", "texture-cache misses"):
                return None
            key = fam if fam in routing else "L3 reads" if fam == "L3 writes" else "accesses"
            return int(routing[key][z % 8]) + (33 if fam == "dataport reads" else 39)
        return None

    def compare(self, want, full, empty, singles):
        check = self.check
        registered = [s for s in full if s in want]
        check.eq(registered, [s for s in self.order if s in want], "extended sets in the registration order")
        for sym, w in want.items():
            got = full.get(sym)
            if got is None:
                check.errors.append("%s not registered" % sym)
                continue
            what = "extended %s" % sym
            check.eq(got["name"], sym, what + " display name")
            check.eq(got["flex"], [], what + " flex list")
            check.eq(len(got["counters"]), got["room"], what + ": every counter with every unit present")
            check.eq(empty[sym]["value_size"] >= 24, True, what + " with nothing present")
            if "room" in w:
                check.eq(got["room"], w["room"], what + " N")
            if "boolean" in w:
                check.eq([r[:2] for r in got["boolean"]], self.lists[w["boolean"]], what + " boolean list")
            if w.get("units") and "prefix" not in w and len(got["counters"]) > 3:
                # 35.107 names each run's counter family in words: one stem, numbered by the units.
                w = dict(w, prefix=re.sub(r"\d+$", "", got["counters"][3][0]))
            if w.get("units") and "prefix" in w:
                check.eq([c[0] for c in got["counters"][3:]], ["%s%d" % (w["prefix"], u) for u in w["units"]],
                         what + " counters by unit")
                check.eq(got["room"], 3 + len(w["units"]), what + " N by its units")
                self.guards(sym, w, got, singles)
            n = self.mux_length(sym, w)
            if n is not None:
                check.eq(len(got["mux"]), n, what + " multiplexer length by its sub-family's rule")
            if len(got["mux"]):
                check.eq([r[:2] for r in got["mux"][:1]], [[0xd04, 0x200]], what + " mux opening")
                check.eq([r[:2] for r in got["mux"][-2:]], [[0x9884, 0], [0x9888, 0x5c030002]], what + " mux closing")
            if "mux_written" in w:
                count, rows = w["mux_written"]
                check.eq(len(rows), count, what + ": the rows written in full")
                check.eq([r[:2] for r in got["mux"]], rows, what + " multiplexer list in full")
            f = w.get("full")
            if f:
                self.row_in_full(sym, f, got, empty, full)

    def guards(self, sym, w, got, singles):
        """Each ZqCore counter present exactly when its ZqCore is: with subslice j of every slice,
        and with slice s alone."""
        for c in got["counters"][3:]:
            bank = re.search(r"_L3(BANK|NODE)(\d+)$", c[0])
            if bank and c[0] not in {x[0] for x in singles[("slice", 0)][sym]["counters"]}:
                # A guarded bank counter: present with its own slice pair alone.
                b = int(bank.group(2))
                pair = b // 8 if bank.group(1) == "BANK" else b // 2
                for p in range(4):
                    present = c[0] in {x[0] for x in singles[("pair", p)][sym]["counters"]}
                    self.check.eq(present, p == pair, "%s %s with slice pair %d" % (sym, c[0], p))
            m = re.search(r"ZQCORE(\d+)$", c[0])
            if not m:
                continue
            n = int(m.group(1))
            for (kind, arg), dumped in singles.items():
                present = c[0] in {x[0] for x in dumped[sym]["counters"]}
                if kind == "subslice":
                    self.check.eq(present, n % 4 == arg and n < 32, "%s %s with subslice %d" % (sym, c[0], arg))
                elif kind == "slice":
                    self.check.eq(present, n // 4 == arg, "%s %s with slice %d alone" % (sym, c[0], arg))
                elif kind == "pair":
                    self.check.eq(present, False, "%s %s: no subslice byte, slice pair %d" % (sym, c[0], arg))

    def row_in_full(self, sym, f, got, empty, full):
        check, what = self.check, "extended %s in full" % sym
        check.eq(got["guid"], f["guid"], what + " GUID")
        check.eq(got["room"], f["room"], what + " N")
        if f["size"] is not None:
            check.eq(got["value_size"], f["size"], what + " data size")
        check.eq(len(got["mux"]), f["mux"], what + " multiplexer length")
        check.eq([r[:2] for r in got["mux"][:len(f["opening"])]], f["opening"], what + " multiplexer opening rows")
        if f["mux_as"]:
            check.eq(got["mux"], full[f["mux_as"]]["mux"], what + " multiplexer list as %s's" % f["mux_as"])
        if f.get("boolean_as"):
            check.eq(got["boolean"], full[f["boolean_as"]]["boolean"], what + " boolean list as %s's" % f["boolean_as"])
        if f["size"] is None:
            return
        check.eq([r[:2] for r in got["boolean"]], self.lists[f["boolean"]], what + " boolean list")
        if "rows" not in f:
            return
        own = got["counters"][3:]
        check.eq(len(own), len(f["rows"]), what + " counters")
        left = {c[0] for c in empty[sym]["counters"]}
        for c, r in zip(own, f["rows"]):
            at = "%s %s" % (what, r["symbol"])
            check.eq((c[0], c[3], c[2]), (r["symbol"], r["offset"], r["dtype"]), at)
            # Equations of one formula are one function of the slots, whichever number reads it.
            formula = lambda e: self.formulas.get(e, e)
            mx = r["max"] if r["max"] in ("none", "100.0") else self.read_of(r["max"], r["symbol"])
            check.eq(formula(c[5]), formula(mx), at + " max")
            check.eq(formula(c[4]), formula(self.read_of(r["read"], r["symbol"])), at + " read %r" % r["read"])
            check.eq(c[0] in left, not r["guarded"], at + " kept with nothing present")


def device_groups():
    """The dump's device groups: every unit, none, subslice j of every slice, slice s alone, and
    slice pair p in the configuration's mask with no subslice byte."""
    groups = [("full", None, []), ("empty", None, ["--device", "0x0", "1", "00", "0", "0", "0", "0"])]
    for j in range(4):
        bytes_ = ":".join(["%x" % (1 << j)] * 8)
        groups.append((("subslice", j), None, ["--device", "0x0", "1", bytes_, "0", "0", "0", "0"]))
    for s in range(8):
        groups.append((("slice", s), None, ["--device", "0x0", "1", ":".join("f" if k == s else "0" for k in range(8)),
                                            "0", "0", "0", "0"]))
    for p in range(4):
        groups.append((("pair", p), None, ["--device", "0x0", "1", "00", "%#x" % (3 << 2 * p), "0", "0", "0"]))
    return groups
