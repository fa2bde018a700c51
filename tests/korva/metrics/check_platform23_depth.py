"""The extended sets Ext464 to Ext620 of platform 23 (ray dispatch, early and hierarchical depth,
per-slice sets), re-read from the design documents' section on them and compared with what the
library registers (used by check_platform23_catalogue.py; written apart from the catalogue
generator).

From the section it reads the symbols in registration order, the boolean lists from their table
and the register rule above it, the four sub-families (the ray-dispatch kinds with their first
set numbers, the early-depth Z pipes, the hierarchical-depth kinds and their multiplexer lengths
by Z pipe, the per-slice sets' lists table) and every set written in full. Each counter's guard
is pinned by dumps with one subslice of every slice, one slice's subslice byte alone, and one
slice bit alone: a ZqCore counter follows the subslice bytes only, a slice or Z-pipe counter the
slice bits only."""
import re

from check_platform23_extended import GUID, cells, pairs, tables  # noqa: F401

SECTION = "Platform-23 extended metric sets Ext464 to Ext620"


def paragraph(lines, start):
    """The sub-family item that begins with START, up to the next numbered item."""
    at = next(i for i, l in enumerate(lines) if l.startswith(start))
    end = next((i for i in range(at + 1, len(lines)) if re.match(r"^\d+\. ", lines[i])), len(lines))
    return at, "\n".join(lines[at:end])


def boolean_lists(lines):
    text = "\n".join(lines)
    m = re.search(r"A boolean list begins with eight pairs for the registers (.*?), in that order", text)
    prologue = [int(x, 16) for x in re.findall(r"0x[0-9a-f]+", m.group(1))]
    closing = pairs(re.search(r"end with (0xd90c = .*?), in that order", text).group(1))
    out = {}
    for _, head, rows in tables(lines):
        if head[:3] != ["list", "pairs", "used by"]:
            continue
        for r in rows:
            rows_ = []
            for reg in prologue:
                v = r[3] if reg == 0xd904 else r[4] if reg == 0xd914 else "0x0"
                rows_.append([reg, int(v, 16)])
            values = re.findall(r"0x[0-9a-f]+", r[5].split(";")[0])
            rows_ += [[0xd940 + 4 * i, int(v, 16)] for i, v in enumerate(values)]
            if "closing pairs" in r[5]:
                rows_ += closing
            out[r[0]] = (int(r[1]), rows_)
    return out


def rows_in_full(lines, boolean=r"boolean list (\d+) \((\d+) pairs\)", boolean_of=lambda m: m.group(6)):
    """The sets written in full: their head line (the boolean list as BOOLEAN words it, read by
    BOOLEAN_OF from the match) and their table's counter rows."""
    out, heads = {}, []
    for i, line in enumerate(lines):
        m = re.match(r'^\*\*`(Ext\d+)`\*\*: GUID "(%s)"; (\d+) counters allocated; no flex list; mux list of '
                     r"(\d+) pairs, beginning (.*?); " % GUID + boolean, line)
        if m:
            out[m.group(1)] = {"guid": m.group(2), "room": int(m.group(3)), "mux": int(m.group(4)),
                               "opening": pairs(m.group(5)), "boolean": boolean_of(m), "rows": []}
            heads.append((i, m.group(1)))
    for at, head, rows in tables(lines):
        if head[:2] != ["offset", "counter"]:
            continue
        owner = max((h for h in heads if h[0] < at), default=None)
        if owner is None:
            continue
        for r in rows:
            if r[0].startswith("0, 8"):
                continue
            out[owner[1]]["rows"].append({"offset": int(r[0]), "symbol": r[1].strip("`"), "dtype": r[2],
                                          "max": r[3], "read": r[4], "guard": r[5]})
    return out


class Depth:
    def __init__(self, docs, order, extended, check):
        # The sub-families' tables stand indented in their items.
        self.lines = [l.strip() for l in docs[SECTION]]
        self.order, self.extended, self.check = order, extended, check

    def sets(self):
        lines, text = self.lines, "\n".join(self.lines)
        syms = re.findall(r"`(Ext\d+)`", next(l for l in lines if l.startswith("*Sets in registration order:*")))
        stated = int(re.search(r"This Part gives (\d+) metric sets", text).group(1))
        self.check.eq(len(syms), stated, "section 36.101: sets listed")
        self.lists = boolean_lists(lines)
        self.full = rows_in_full(lines)
        out = {s: {} for s in syms}
        # 1. Ray-dispatch sets: per kind, first + k holds ZqCores 4k to 4k + 3.
        at, para = paragraph(lines, "1. Ray-dispatch sets")
        mux = re.search(r"mux (\d+) pairs for even k and (\d+) for odd k", para)
        room = int(re.search(r"(\d+) counters allocated", para).group(1))
        blist = re.search(r"boolean list (\d+)", para).group(1)
        for t_at, head, rows in tables(lines):
            if head == ["kind", "first set number", "counter symbols"]:
                for r in rows:
                    first, prefix = int(r[1]), re.match(r"`([A-Z_]+)`n", r[2]).group(1)
                    for k in range(8):
                        out["Ext%d" % (first + k)] = {
                            "family": 1, "model": "Ext%d" % first, "room": room, "boolean": blist,
                            "mux": int(mux.group(1 + k % 2)), "select": 0xc + k // 2,
                            "counters": [("%s%d" % (prefix, 4 * k + j), "zq", 4 * k + j) for j in range(4)]}
        # 2. Early-depth sets: Ext(488 + n) for Z pipe n, on slice n div 2.
        at, para = paragraph(lines, "2. Early-depth sets")
        first = int(re.search(r"the set numbered (\d+) \+ n", para).group(1))
        kinds = re.findall(r"`(EARLY_DEPTH_STENCIL_TEST_FAIL_\w+_ZPIPE)`n", para)
        mux = [int(x) for x in re.search(r"mux (\d+), (\d+), (\d+) and (\d+) pairs for n mod 4", para).groups()]
        room = int(re.search(r"(\d+) counters allocated", para).group(1))
        blist = re.search(r"boolean list (\d+)", para).group(1)
        for n in range(16):
            out["Ext%d" % (first + n)] = {"family": 2, "model": "Ext%d" % first, "room": room, "boolean": blist,
                                         "mux": mux[n % 4], "select": 0xc + n // 4,
                                         "counters": [("%s%d" % (k, n), "slice", n // 2) for k in kinds]}
        # 3. Hierarchical-depth sets: five kinds of Z pipes 2 to 15, lengths by Z pipe.
        at, para = paragraph(lines, "3. Hierarchical-depth sets")
        room = int(re.search(r"(\d+) counters allocated", para).group(1))
        by_pipe = {}
        for _, head, rows in tables(lines):
            if head[0] == "Z pipe n":
                by_pipe = {int(p): int(v) for p, v in zip(head[1:], rows[0][1:])}
        model = {}
        for _, head, rows in tables(lines):
            if head == ["kind", "first set number", "counter symbols", "boolean list"]:
                for r in rows:
                    first, prefix = int(r[1]), re.match(r"`([A-Z_]+)`n", r[2]).group(1)
                    for n in range(2, 16):
                        out["Ext%d" % (first + n)] = {
                            "family": 3, "model": model.setdefault(r[3], "Ext%d" % (first + 2)), "room": room,
                            "boolean": r[3], "mux": by_pipe[n], "select": 0x0,
                            "counters": [("%s%d" % (prefix, n), "slice", n // 2)]}
        # 4. Per-slice sets: their lists by the table, their counters as written in full.
        for _, head, rows in tables(lines):
            if head[:2] == ["set", "mux pairs"]:
                given = {}
                for r in rows:
                    sym = r[0].strip("`")
                    as_ = re.match(r"as `(Ext\d+)`", r[2])
                    selects = given[as_.group(1)] if as_ else [int(x, 16) for x in r[2].split(", ")]
                    given[sym] = selects
                    f = self.full[sym]
                    out[sym] = {"family": 4, "room": f["room"], "boolean": r[3], "mux": int(r[1]),
                                "select": selects[0],
                                "counters": [(c["symbol"], self.unit_of(c)[0], self.unit_of(c)[1]) for c in f["rows"]]}
        for s in syms:
            self.check.eq("family" in out[s], True, "%s in a sub-family" % s)
        return out

    @staticmethod
    def unit_of(row):
        g = row["guard"]
        m = re.match(r"^(ZqCore|slice) (\d+)$", g)
        if m:
            return ("zq" if m.group(1) == "ZqCore" else "slice", int(m.group(2)))
        return ("none", None)

    def compare(self, want, full, empty, singles, slice_bits):
        check = self.check
        formula = lambda e: self.extended.formulas.get(e, e)
        for sym, w, got, what in registered(check, want, full):
            check.eq([r[:2] for r in got["mux"][:2]], [[0xd04, 0x200], [0x9884, w["select"]]], what + " mux opening")
            expect_head(check, got, what, sym, w["room"], w["mux"], self.lists[w["boolean"]])
            own = got["counters"][3:]
            check.eq([(c[0], c[2], c[3], c[5]) for c in own],
                     [(c[0], "u64", 24 + 8 * i, "none") for i, c in enumerate(w["counters"])], what + " counters")
            check.eq(got["value_size"], 8 * w["room"], what + " data size with every unit")
            check.eq(empty[sym]["value_size"], 96 if sym == "Ext616" else 24, what + " data size with nothing")
            for symbol, kind, unit in w["counters"]:
                expect_guard(check, what, sym, symbol, kind, unit, singles, slice_bits)
            # Reads: a set written in full by its formula cells; another by its sub-family's model.
            f = self.full.get(sym)
            if f:
                check.eq((got["guid"], len(got["mux"]), w["boolean"]), (f["guid"], f["mux"], f["boolean"]),
                         what + " in full: GUID, mux length, boolean list")
                check.eq([r[:2] for r in got["mux"][:len(f["opening"])]], f["opening"], what + " opening rows")
                check.eq(len(own), len(f["rows"]), what + " rows in full")
                for c, r in zip(own, f["rows"]):
                    cell = self.extended.read_of(r["read"], r["symbol"])
                    check.eq(formula(c[4]), formula(cell), "%s %s read %r" % (what, r["symbol"], r["read"]))
            elif w.get("model"):
                model = full[w["model"]]["counters"][3:]
                check.eq([formula(c[4]) for c in own], [formula(c[4]) for c in model], what + " reads as " + w["model"])


def registered(check, want, full):
    """(symbol, what the text says, what the dump holds, a label) of every wanted set registered;
    one not registered is a difference."""
    for sym, w in want.items():
        if sym in full:
            yield sym, w, full[sym], "extended %s" % sym
        else:
            check.errors.append("%s not registered" % sym)


def expect_head(check, got, what, sym, room, mux, boolean, flex=False):
    """A set's name, flex list (none, unless the set has one), N and multiplexer length, and its
    boolean list (count, rows) at its stated length."""
    check.eq((got["name"], got["flex"] if not flex else "its flex list", got["room"]),
             (sym, [] if not flex else "its flex list", room), what + " name, flex list, N")
    check.eq(len(got["mux"]), mux, what + " multiplexer length")
    count, rows = boolean
    check.eq(len(rows), count, what + ": boolean list at its stated length")
    check.eq([r[:2] for r in got["boolean"]], rows, what + " boolean list")


def expect_guard(check, what, sym, symbol, kind, unit, singles, slice_bits):
    """Counter SYMBOL of set SYM in every single-unit dump: a ZqCore counter ("zq") follows the
    subslice bytes only, a slice counter ("slice") the slice bits only, an L3-node counter
    ("pair") the configuration's slice pair only, and an unguarded one ("none") is always there."""
    for (group, arg), dumped in list(singles.items()) + [(("bit", s), d) for s, d in slice_bits.items()]:
        present = symbol in {x[0] for x in dumped[sym]["counters"]}
        if kind == "none":
            expect = True
        elif kind == "zq":
            expect = group == "subslice" and unit % 4 == arg or group == "slice" and unit // 4 == arg
        elif kind == "pair":
            expect = group == "pair" and unit == arg
        else:
            expect = group == "bit" and unit == arg
        check.eq(present, expect, "%s %s with %s %d" % (what, symbol, group, arg))


def slice_bit_groups():
    """The dump's device groups of one slice bit alone, with no subslice byte."""
    return [(s, ["--device", "%#x" % (1 << s), "1", "00", "0", "0", "0", "0"]) for s in range(8)]
