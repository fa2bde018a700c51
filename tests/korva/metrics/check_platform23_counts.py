"""The extended sets Ext623 to Ext806 of platform 23 (per-slice, per-L3-node and per-ZqCore event
counts, the command parser and the memory transactions), re-read from the design documents'
section on them and compared with what the library registers (used by
check_platform23_catalogue.py; written apart from the catalogue generator).

From the section it reads the symbols in registration order and the stated counts, the guard
table's rule (a counter's guard follows from its symbol alone), the ten sub-family items (each
member's counters, offsets and formulas from its number, the multiplexer lengths, the boolean
list named by the set it is given with) and every set written in full. Each counter's read is
compared by its formula, W expanded as the section defines it; its guard is pinned by the dumps
with one subslice of every slice, one slice's subslice byte alone, one slice bit alone and one
slice pair of the configuration alone."""
import re

import check_platform23_depth
from check_platform23_depth import expect_guard, expect_head, registered
from check_platform23_extended import pairs, tables

SECTION = "Platform-23 extended metric sets Ext623 to Ext806"


def norm(formula):
    return re.sub(r"\s+", " ", formula.replace("×", "*").replace("−", "-")).strip()


def guard_of(symbol):
    """The guard table's rule: (kind, unit) from the counter symbol."""
    m = re.search(r"RENDER_CACHE_ALLOC_L3NODE(\d)$", symbol)
    if m:
        return "pair", int(m.group(1)) // 2
    m = re.search(r"_ZQCORE(\d+)", symbol)
    if m:
        return "zq", int(m.group(1))
    m = re.search(r"_SLICE(\d)$", symbol)
    if m:
        return "slice", int(m.group(1))
    return "none", None


def lengths(text):
    return [int(x) for x in re.findall(r"\d+", text)]


def items(lines):
    text = "\n".join(lines)
    body = text[text.index("*Sub-families.*"):text.index("The register lists of all")]
    return [re.sub(r"\s+", " ", m) for m in re.findall(r"^\d+\. (.*?)(?=^\d+\. |\Z)", body, re.S | re.M)]


def rows_in_full(lines):
    return check_platform23_depth.rows_in_full(lines, r"boolean list of (\d+) pairs: (.*)\.$",
                                               lambda m: (int(m.group(6)), pairs(m.group(7))))


class Counts:
    def __init__(self, docs, extended, check):
        self.lines = [l.strip() for l in docs[SECTION]]
        self.extended, self.check = extended, check

    def counter_terms(self, text, env):
        """'24: `SYM`v = FORMULA; 32: ...' with the item's variable in env: [(offset, symbol, formula)]."""
        out = []
        for off, sym, var, tail, formula, name, base, shift in re.findall(
                r"(\d+): `([A-Za-z0-9_]+)`([a-z]?)(`[A-Za-z0-9_]+`)?(?:,)? = (W|[BC]\[\d\](?: \+ [BC]\[\d\])*)"
                r"(?: with ([a-z]) = \((\w) \+ (\d+)\) mod 32)?", text):
            unit = ""
            if var:
                # A variable the item defines from its own ("m = (k + 4) mod 32"), or the item's.
                unit = str((env[base] + int(shift)) % 32 if name == var else env[var])
            out.append((int(off), sym + unit + tail.strip("`"), norm(formula)))
        return out

    def sets(self):
        lines, text = self.lines, "\n".join(self.lines)
        check = self.check
        syms = re.findall(r"`(Ext\d+)`", next(l for l in lines if l.startswith("*Sets in registration order:*")))
        check.eq(len(syms), int(re.search(r"This Part gives (\d+) metric sets", text).group(1)),
                 "section 36.102: sets listed")
        self.full = rows_in_full(lines)
        check.eq(len(self.full), sum(1 for l in lines if l.startswith("**`Ext")), "section 36.102: rows in full read")
        check.eq(sum(len(f["rows"]) for f in self.full.values()), sum(f["room"] - 3 for f in self.full.values()),
                 "section 36.102: counters of the rows in full")
        self.weighted = norm(re.search(r"the weighted sum W = (.*?) \(slot", text).group(1))
        given = {s: f["boolean"] for s, f in self.full.items()}
        out = {}

        def put(n, counters, mux, blist, room=None):
            sym = "Ext%d" % n
            out[sym] = {"counters": counters, "mux": mux, "boolean": given[blist],
                        "room": room if room is not None else 3 + len(counters)}

        def list_of(item):
            return re.search(r"given with `(Ext\d+)`", item[item.index("Lists:"):]).group(1)

        for item in items(lines):
            if item.startswith("Rasterizer output") or item.startswith("Command parser"):
                sym = re.search(r"`(Ext\d+)` alone", item).group(1)
                mux = int(re.search(r"Lists: mux (\d+)", item).group(1))
                put(int(sym[3:]), self.counter_terms(item.split(" alone")[1], {}), mux, list_of(item))
            elif item.startswith("URB per slice"):
                first = int(re.search(r"the set numbered (\d+) \+ s", item).group(1))
                even, odd = lengths(re.search(r"mux (\d+) for even s and (\d+) for odd s", item).group(0))[:2]
                for s in range(8):
                    put(first + s, self.counter_terms(item.split(" holds ")[1], {"s": s}), odd if s % 2 else even,
                        list_of(item))
            elif item.startswith(("QVU instructions", "Compute dispatch")):
                first = int(re.search(r"the set numbered (\d+) \+ i", item).group(1))
                sym, tail = re.search(r"each as counter `([A-Z_]+)`n(`[A-Z0-9_]+`)?", item).groups()
                at = re.findall(r"(\d+) = ([BC]\[\d\](?: \+ [BC]\[\d\])*)", item)
                mux = lengths(re.search(r"Lists: mux ([\d, and]+) for i = 0 to 10", item).group(1))
                short = re.search(r"`(Ext\d+)` holds ZqCores 30 and 31 only", item).group(1)
                for i in range(11):
                    cores = [n for n in (3 * i, 3 * i + 1, 3 * i + 2) if n < 32]
                    counters = [(int(at[j][0]), "%s%d%s" % (sym, n, (tail or "").strip("`")), norm(at[j][1]))
                                for j, n in enumerate(cores)]
                    blist = short if first + i == int(short[3:]) else list_of(item)
                    put(first + i, counters, mux[i], blist)
            elif item.startswith("Render-cache allocation"):
                sym = re.search(r"`(Ext\d+)` alone", item).group(1)
                prefix = re.search(r"`([A-Z0-9_]+)`k = B\[k\]", item).group(1)
                mux = int(re.search(r"Lists: mux (\d+)", item).group(1))
                nodes = [(24 + 8 * k, "%s%d" % (prefix, k), "B[%d]" % k) for k in range(8)]
                put(int(sym[3:]), nodes, mux, list_of(item))
            elif item.startswith("Compute thread groups"):
                first = int(re.search(r"the set numbered (\d+) \+ k", item).group(1))
                m = re.search(r"Lists: mux ([\d, and]+) for k = 0 to 15, and the same sixteen lengths again", item)
                mux = lengths(m.group(1)) * 2
                for k in range(32):
                    put(first + k, self.counter_terms(item.split(" holds ")[1], {"k": k}), mux[k], list_of(item))
            elif item.startswith("Memory transactions"):
                mux = int(re.search(r"Lists: mux (\d+)", item).group(1))
                for sym, terms in re.findall(r"`(Ext\d+)` holds (.*?)(?=; `Ext|\. Unguarded)", item):
                    put(int(sym[3:]), self.counter_terms(terms, {}), mux, list_of(item))
            elif item.startswith("Lit 2x2 pixels"):
                mux = lengths(re.search(r"Lists: mux ([\d, and]+) for s = 1 to 7", item).group(1))
                early, late = re.findall(r"shared by the seven (?:early|late)-depth sets \(given with `(Ext\d+)`\)",
                                         item)
                halves = re.findall(r"the set numbered (\d+) \+ s \([^)]*\) holds (.*?)(?=, and the set|, both under)",
                                    item)
                for (first, terms), blist in zip(halves, (early, late)):
                    for s in range(1, 8):
                        counters = [(o, sym, self.weighted if f == "W" else f)
                                    for o, sym, f in self.counter_terms(terms, {"s": s})]
                        put(int(first) + s, counters, mux[s - 1], blist)
            elif item.startswith("Ray-tracing traversal"):
                first = int(re.search(r"the set numbered (\d+) \+ n", item).group(1))
                mux = lengths(re.search(r"Lists: mux ([\d, and]+) for n = 0 to 6", item).group(1))
                for n in range(7):
                    put(first + n, self.counter_terms(item.split(" holds ")[1], {"n": n}), mux[n], list_of(item))
            else:
                check.errors.append("section 36.102: sub-family not read: %s" % item[:60])
        check.eq(sorted(out), sorted(syms), "section 36.102: the sub-families' sets")
        own = int(re.search(r"(\d+) own counters", text).group(1))
        check.eq(sum(len(w["counters"]) for w in out.values()), own, "section 36.102: own counters")
        # The rows in full agree with their sub-family's rule.
        for sym, f in self.full.items():
            w = out[sym]
            check.eq((f["room"], f["mux"], f["boolean"]), (w["room"], w["mux"], w["boolean"]), sym + ": row and rule")
            check.eq([(r["offset"], r["symbol"], norm(self.weighted if r["read"] == "W" else r["read"]))
                      for r in f["rows"]], w["counters"], sym + ": row's counters and rule")
            for r in f["rows"]:
                kind, unit = guard_of(r["symbol"])
                said = {"zq": "ZqCore %s", "slice": "slice %s", "none": "none"}.get(kind, "slice mask AND %s")
                if kind == "pair":
                    unit = "%#x" % (3 << 2 * unit)
                check.eq(r["guard"], said % unit if "%" in said else said,
                         "%s %s guard by its symbol" % (sym, r["symbol"]))
        return out

    def compare(self, want, full, empty, singles, slice_bits):
        check, formulas = self.check, self.extended.formulas
        for sym, w, got, what in registered(check, want, full):
            expect_head(check, got, what, sym, w["room"], w["mux"], w["boolean"])
            check.eq([r[0] for r in got["mux"][:2]], [0xd04, 0x9884], what + " mux opening registers")
            check.eq(got["mux"][0][1], 0x200, what + " mux opening value")
            check.eq(sum(1 for r in got["mux"] if r[0] == 0xd04), 1, what + ": one 0xd04 pair")
            own = got["counters"][3:]
            check.eq([(c[0], c[2], c[3], c[5]) for c in own], [(c[1], "u64", c[0], "none") for c in w["counters"]],
                     what + " counters")
            check.eq([formulas.get(c[4], c[4]) for c in own], [c[2] for c in w["counters"]], what + " reads")
            check.eq(got["value_size"], 8 * w["room"], what + " data size with every unit")
            guarded = all(guard_of(c[1])[0] != "none" for c in w["counters"])
            check.eq(empty[sym]["value_size"], 24 if guarded else 8 * w["room"], what + " data size with nothing")
            for _, symbol, _ in w["counters"]:
                expect_guard(check, what, sym, symbol, *guard_of(symbol), singles, slice_bits)
            f = self.full.get(sym)
            if f:
                check.eq(got["guid"], f["guid"], what + " in full: GUID")
                check.eq([r[:2] for r in got["mux"][:len(f["opening"])]], f["opening"], what + " opening rows")
                check.eq(sum(1 for r in got["mux"][:len(f["opening"])] if r[2]), 0, what + ": given rows not open")
        # The early-depth and late-depth lit-pixel sets of one slice program one multiplexer list.
        for s in range(1, 8):
            a, b = full.get("Ext%d" % (784 + s)), full.get("Ext%d" % (792 + s))
            if a and b:
                check.eq(a["mux"], b["mux"], "lit-pixel sets of slice %d: one multiplexer list" % s)
