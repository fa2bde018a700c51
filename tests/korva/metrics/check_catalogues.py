#!/usr/bin/env python3
"""Re-derives the metric catalogues of platforms 8, 9 and 10 from the design documents' text and
compares them with what the library registers (the dump tool), for many topology masks.

Written apart from the catalogue generator: it reads the documents' own tables and sentences
(set tables, list-count tables with their selection rules, counter tables, the "counters 1 to N
are those of" inheritance and the per-copy differences), computes each set's room, the counters
present for the masks, their result offsets and the value size, and the list counts; and checks
the lists the documents give completely byte for byte."""
import argparse
import itertools
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalogue_documents import cells, sections  # noqa: E402

QUOTED = re.compile(r'"([^"]+)"')
PAIR = re.compile(r"(0x[0-9a-f]+) ← (0x[0-9a-f]+|0)\b")


def tables(lines):
    """(paragraph before, header, rows) for every table."""
    out, para, i = [], "", 0
    while i < len(lines):
        if lines[i].startswith("|") and i + 1 < len(lines) and lines[i + 1].startswith("|---"):
            header = cells(lines[i])
            rows = []
            i += 2
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(dict(zip(header, cells(lines[i]))))
                i += 1
            out.append((para, header, rows))
            continue
        if lines[i].strip():
            para = lines[i]
        i += 1
    return out


def unq(text):
    return text.strip().strip('"').strip("`")


# ---- counters -------------------------------------------------------------------------------

def condition(text):
    """A predicate over (slices, subslices, register_fields)."""
    t = text.replace("`", "").strip()
    if t == "—":
        return lambda s, ss, rf: True
    if t == "register_fields_enabled":
        return lambda s, ss, rf: rf
    t = re.sub(r" set$", "", t)
    t = re.sub(r"^bit ", "subslice_mask bit ", t)     # "bit 0 or 3": the subslice mask
    t = re.sub(r"^subslice bit ", "subslice_mask bit ", t)
    t = re.sub(r"^slice (\d+)$", r"slice_mask bit \1", t)
    m = re.match(r"^(slice_mask|subslice_mask) bit ([0-9]+(?: or [0-9]+)*)$", t)
    if not m:
        raise ValueError("condition " + text)
    bits = [int(b) for b in m.group(2).split(" or ")]
    if m.group(1) == "slice_mask":
        return lambda s, ss, rf: any((s >> b) & 1 for b in bits)
    return lambda s, ss, rf: any((ss >> b) & 1 for b in bits)


def counter_rows(rows, variant=None):
    """Rows of a counter table; a table without a data-type or max column is all u64 without
    maxima unless it has the column; one with a read column per variant gives that variant's
    rows ("—": not in it)."""
    out = []
    for r in rows:
        read = r.get("Read") or r.get("Read (%s counters)" % variant)
        if read is None and variant is None and any(k.startswith("Read (") for k in r):
            read = [v for k, v in r.items() if k.startswith("Read (")][0]
        if read == "—":
            continue
        out.append({"entry": r["Entry"], "symbol": unq(r["Symbol"]), "name": unq(r["Name"]),
                    "dtype": r.get("Data type", "u64"), "read": read, "max": r.get("Max", "none"),
                    "cond": r.get("Condition", "—")})
    return out


def counter_tables(lines):
    """Label -> rows, with 'counters 1 to N are those of "X"' resolved."""
    out = {}
    for para, header, rows in tables(lines):
        if header[:2] != ["Entry", "Symbol"]:
            continue
        q = QUOTED.search(para)
        label = q.group(1) if q else "common"
        variants = [h[6:-10] for h in header if h.startswith("Read (")]
        for v in variants:
            out[label + "@" + v] = counter_rows(rows, v)
        rs = counter_rows(rows)
        m = re.search(r'counters 1 to (\d+) are those of "([^"]+)"', para)
        if m:
            rs = out[m.group(2)][:int(m.group(1))] + rs
        out[label] = rs
    return out


def expected(counters, s, ss, rf):
    """Counters present and the value size, by the offset rule."""
    present, offset, end = [], 0, 0
    for c in counters:
        size = 8 if c["dtype"] == "u64" else 4
        offset = -(-offset // size) * size
        if condition(c["cond"])(s, ss, rf):
            present.append([c["symbol"], c["name"], c["dtype"], offset, c["read"], c["max"]])
            end = offset + size
        offset += size
    return present, end


# ---- register-list counts -------------------------------------------------------------------

def list_count(text, s, ss, platform10=False):
    t = text.strip()
    if t == "none":
        return 0
    m = re.match(r"^(\d+) \((\d+) on platform 10\)$", t)
    if m:
        return int(m.group(2) if platform10 else m.group(1))
    if t.isdigit():
        return int(t)
    m = re.match(r"^chosen by `subslice_mask` \(below\): ((?:\d+, )*\d+) or (\d+) entries, or none$", t)
    if m:  # bits 0.. tested in order, each set bit replacing the choice: the highest decides
        counts = [int(x) for x in m.group(1).split(", ")] + [int(m.group(2))]
        got = 0
        for bit, n in enumerate(counts):
            if (ss >> bit) & 1:
                got = n
        return got
    mask = None
    for clause in re.split(r"; else |, else ", t):
        if clause == "none":
            return 0
        m = re.match(r"^(\d+) when (?:`(slice_mask|subslice_mask)` )?bit (\d+) is set$", clause)
        if not m:
            raise ValueError("list rule " + text)
        mask = m.group(2) or mask
        value = s if mask == "slice_mask" else ss
        if (value >> int(m.group(3))) & 1:
            return int(m.group(1))
    raise ValueError("list rule without an end: " + text)


# ---- the catalogues -------------------------------------------------------------------------

def derive(secs):
    """Catalogue -> [set], each set a dict of guid, symbol, name, room, counters, lists."""
    t75 = secs["Metric catalogue of generation 7.5"]
    t8 = secs["Metric catalogue of generation 8"]
    t8lp = secs["Metric catalogue of generation 8 low-power"]
    tcm = secs["Compute, media and test metric sets of generation 8"]
    tpu = secs["Per-unit metric sets of generation 8"]

    def list_table(lines):
        for para, header, rows in tables(lines):
            if header == ["Symbol", "Flex", "Boolean", "Mux"]:
                return {unq(r["Symbol"]): r for r in rows}
        raise ValueError("no list table")

    def order_table(lines):
        for para, header, rows in tables(lines):
            if header[:2] == ["No.", "Symbol"]:
                return [unq(r["Symbol"]) for r in rows]
        raise ValueError("no order table")

    cats = {"p8": {}, "p9": {}, "p10": {}}
    # Generation 7.5.
    ct = counter_tables(t75)
    lt = list_table(t75)
    for para, header, rows in tables(t75):
        if header[:3] == ["No.", "Symbol", "Name"]:
            for r in rows:
                sym = unq(r["Symbol"])
                cats["p8"][sym] = {"guid": unq(r["GUID"]), "symbol": sym, "name": unq(r["Name"]),
                                   "room": int(r["Room"]), "counters": ct[sym], "lists": lt[sym]}
    order = {"p8": [unq(r["Symbol"]) for p, h, rows in tables(t75) if h[:2] == ["No.", "Symbol"] for r in rows],
             "p9": order_table(t8), "p10": order_table(t8lp)}
    # Generation 8 overview sets, platforms 9 and 10.
    for lines, cat in ((t8, "p9"), (t8lp, "p10")):
        ct = counter_tables(lines)
        lt = list_table(lines)
        for para, header, rows in tables(lines):
            if header == ["Symbol", "Name", "GUID", "Room"]:
                for r in rows:
                    sym = unq(r["Symbol"])
                    cats[cat][sym] = {"guid": unq(r["GUID"]), "symbol": sym, "name": unq(r["Name"]),
                                      "room": int(r["Room"]), "counters": ct.get(sym), "lists": lt[sym]}
    # The platform-10 profile set: the platform-9 list with one maximum changed.
    text = "\n".join(t8lp)
    m = re.search(r"the only difference is the max equation of `(\w+)`, (E\d+) instead of (E\d+)", text)
    rows = []
    for c in cats["p9"]["RenderPipeProfile"]["counters"]:
        c = dict(c)
        if c["symbol"] == m.group(1):
            assert c["max"] == m.group(3)
            c["max"] = m.group(2)
        rows.append(c)
    cats["p10"]["RenderPipeProfile"]["counters"] = rows
    # Compute, media and test sets.
    ct = counter_tables(tcm)
    lt = list_table(tcm)
    for para, header, rows in tables(tcm):
        if header[:3] == ["Symbol", "Name", "GUID"]:
            for r in rows:
                sym = unq(r["Symbol"].split("(")[0])
                cat = "p10" if "platform 10" in r["Symbol"] else "p9"
                cats[cat][sym] = {"guid": unq(r["GUID"]), "symbol": sym, "name": None if "see below" in r["Name"] else unq(r["Name"]),
                                  "room": int(r["Room"]), "counters": ct[sym], "lists": lt[sym]}
    # Per-unit sets: the common block, then the set's own counters; both platforms.
    ct = counter_tables(tpu)
    lt = list_table(tpu)
    for para, header, rows in tables(tpu):
        if header[:3] == ["Symbol", "Name", "Room"]:
            for r in rows:
                sym = unq(r["Symbol"])
                for cat, col in (("p9", "GUID on platform 9"), ("p10", "GUID on platform 10")):
                    cats[cat][sym] = {"guid": unq(r[col]), "symbol": sym, "name": unq(r["Name"]),
                                      "room": int(r["Room"]), "counters": ct["common"] + ct[sym],
                                      "lists": lt[sym]}
    complete = {}
    text = "\n".join(tcm)
    for cat, key in (("p9", 'The "TestOa" list of platform 9 is, complete:'),
                     ("p10", "The list of platform 10 is, complete:")):
        frag = text.split(key)[1].split(". ")[0]
        rows, last = [], None
        for tok in re.split(r",\s*", frag):
            tok = tok.replace("then ", "").strip()
            m = PAIR.search(tok)
            if m:
                last = int(m.group(1), 16)
                rows.append([last, int(m.group(2), 16)])
            elif re.match(r"^0x[0-9a-f]+$", tok):
                rows.append([last, int(tok, 16)])
        complete[(cat, "TestOa", "mux")] = rows
    frag = text.split('"TestOa" (both copies):')[1].split("(complete)")[0]
    complete[("p9", "TestOa", "boolean")] = [[int(a, 16), int(b, 16)] for a, b in PAIR.findall(frag)]
    complete[("p10", "TestOa", "boolean")] = complete[("p9", "TestOa", "boolean")]
    return cats, order, complete


MASKS = [(s, ss, rf) for s, ss, rf in itertools.product(
    [0, 1, 2, 3], [0, 0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x5, 0x12, 0x38, 0x3f], [0, 1])]


def dumps(tool, cat, combos):
    """What the library registers for each (slices, subslices, register fields, revision)."""
    args = [str(x) for c in combos for x in c]
    out = subprocess.run([tool, "sets", cat] + args, capture_output=True, text=True, check=True).stdout
    runs, cur = [], []
    for line in out.splitlines():
        cur.append(json.loads(line))
        if "registered" in cur[-1]:
            runs.append(cur)
            cur = []
    assert len(runs) == len(combos)
    return runs


# ---- the generation 9 class -----------------------------------------------------------------

GEN9 = ["p11_t2", "p11_t3", "p11_t4", "p12", "p13_t2", "p13_t3", "p14", "p15_t2", "p15_t3"]


def copies_of(phrase):
    """Catalogue ids a phrase names: "platform 11 tier 3, platforms 13 and 15 at tier 3,
    platforms 12 and 14", "platform 11 tiers 3 and 4"."""
    out = set()
    for m in re.finditer(r"platforms? ((?:\d+(?:, | and )?)+?)(?: (?:at )?tiers? ((?:\d+(?:, | and )?)+))?(?=,| and platform|$|\)| \w)", phrase):
        plats = re.findall(r"\d+", m.group(1))
        tiers = re.findall(r"\d+", m.group(2) or "")
        for p in plats:
            ids = [c for c in GEN9 if c == "p" + p or c.startswith("p%s_t" % p)]
            if tiers:
                ids = [c for c in ids if c.split("_t")[-1] in tiers]
            out.update(ids)
    return out


def when(clause, s, rev):
    """Whether the conditions of a rule clause hold: "`revision` is 2 or more", "`slice_mask`
    bit 0 set and `revision` < 2", "`subslice_mask` bit 0 clear"."""
    ok = True
    for c in clause.split(" and "):
        c = c.replace("`", "").strip()
        m = re.match(r"^(slice_mask|subslice_mask) bit (\d+) (set|clear)$", c)
        if m:
            v = s[0] if m.group(1) == "slice_mask" else s[1]
            ok &= bool((v >> int(m.group(2))) & 1) == (m.group(3) == "set")
            continue
        m = re.match(r"^revision (?:is )?(<|≥|below|>) ?(\d+)$", c) or re.match(r"^revision is (\d+) (or more)$", c)
        if m and m.group(2) == "or more":
            ok &= rev >= int(m.group(1))
            continue
        if m:
            n = int(m.group(2))
            ok &= rev < n if m.group(1) in ("<", "below") else rev >= n if m.group(1) == "≥" else rev > n
            continue
        raise ValueError("rule condition " + c)
    return ok


def gen9_list_count(cell, s, rev, rules):
    t = cell.strip()
    if t in ("none", "-"):
        return 0
    if t.isdigit():
        return int(t)
    m = re.match(r"^(\d+), one of two lists chosen by `revision`$", t)
    if m:
        return int(m.group(1))
    m = re.match(r"^by rule ([AB]) below", t)
    if m:
        return rules[m.group(1)](s, rev)
    m = re.match(r"^(\d+) when (.+?), none below$", t)
    if m:
        return int(m.group(1)) if when(m.group(2), s, rev) else 0
    m = re.match(r"^(\d+) when (.+?), else (\d+)$", t)
    if m:
        return int(m.group(1)) if when(m.group(2), s, rev) else int(m.group(3))
    for clause in t.split("; "):
        m = re.match(r"^(none|\d+) when (.+)$", clause)
        if not m:
            raise ValueError("rule " + t)
        if when(m.group(2), s, rev):
            return 0 if m.group(1) == "none" else int(m.group(1))
    raise ValueError("rule without a match: %s" % t)


def rule_ab(text):
    """Rules A and B of the memory sets, read from their sentences."""
    rules = {}
    for key in ("A", "B"):
        m = re.search(r"Rule %s \([^)]*\): (.*)" % key, text)
        clauses = []
        for part in m.group(1).split("; "):
            part = part.rstrip(".")
            q = re.match(r"^(?:the )?(\d+)-entry list when (.+)$", part)
            if q:
                clauses.append((int(q.group(1)), q.group(2)))
                continue
            q = re.match(r"^no mux list (?:when|otherwise)", part)
            if q:
                continue
            raise ValueError("rule %s: %s" % (key, part))

        def rule(s, rev, clauses=clauses):
            for n, cond in clauses:
                cond = cond.replace("bit 0 of `slice_mask` is set", "`slice_mask` bit 0 set")
                m = re.match(r"^`revision` is (\d+), (\d+) or (\d+)$", cond)
                if m:
                    if rev in [int(x) for x in m.groups()]:
                        return n
                    continue
                if when(cond, s, rev):
                    return n
            return 0
        rules[key] = rule
    return rules


def derive_gen9(secs):
    cat_title = "Generation 9 class metric catalogues"
    lines = secs[cat_title]
    order = {}
    for para, header, rows in tables(lines):
        m = re.search(r"`korva_perf_register_catalogue_(\w+)`", para)
        if header[:2] == ["#", "Symbol name"] and m:
            order[m.group(1)] = [(unq(r["Symbol name"]), unq(r["Name"]), unq(r["GUID"]), r["Part"]) for r in rows]
    titles = {}
    for title in secs:
        titles[title] = title
    part_titles = {}
    for para, header, rows in tables(lines):
        pass
    # Family sections by the Part numbers the catalogue tables name, in document order.
    family_titles = [t for t in secs if t in FAMILY_TITLES]
    by_part = dict(zip(["31.%d" % n for n in range(102, 113)], family_titles))
    sets = {}
    for title in family_titles:
        flines = secs[title]
        text = "\n".join(flines)
        ct = counter_tables(flines)
        rules = rule_ab(text) if "Rule A" in text else {}
        fx = re.search(r"`flex_reg_list` with (\d+) entries", text)
        bx = re.search(r"`boolean_reg_list` with (\d+) entries", text)
        diffs = []  # (catalogues, kind, symbol, value)
        for para, header, rows in tables(flines):
            if header == ["Copies", "Counter", "Difference"]:
                for r in rows:
                    cats = copies_of(r["Copies"])
                    syms = re.findall(r"`(\w+)`", r["Counter"])
                    d = r["Difference"]
                    if d == "none":
                        continue
                    m = re.match(r"^(read|max) ((?:E\d+(?:, | and )?)+)", d)
                    if m:
                        for sym, e in zip(syms, re.findall(r"E\d+", m.group(2))):
                            diffs.append((cats, m.group(1), sym, e))
                        continue
                    if d.startswith("not in the list"):
                        diffs.append((cats, "drop", syms[0], None))
                        continue
                    raise ValueError("difference " + d)
        for m in re.finditer(r"`(\w+)` has max (E\d+) on (.+?) \(E\d+ on the other", text):
            diffs.append((copies_of(m.group(3)), "max", m.group(1), m.group(2)))
        for m in re.finditer(r"on (platform[^`]+?), `(\w+)` has max (E\d+) instead of", text):
            diffs.append((copies_of(m.group(1)), "max", m.group(2), m.group(3)))
        for m in re.finditer(r"the copies of (platforms? [\d and]+?) have no `(\w+)`", text):
            diffs.append((copies_of(m.group(1)), "drop", m.group(2), None))
        for m in re.finditer(r"on (platform .+?) `(\w+)` reads (E\d+)", text):
            diffs.append((copies_of(m.group(1)), "read", m.group(2), m.group(3)))
        for m in re.finditer(r"; (platform \d+ tier \d+) has no `(\w+)`", text):
            diffs.append((copies_of(m.group(1)), "drop", m.group(2), None))
        FAMILY_DIFFS[title] = len(diffs)
        for para, header, rows in tables(flines):
            if header[:2] != ["Platform", "Tier"]:
                continue
            q = QUOTED.search(para)
            label = q.group(1) if q else None
            for r in rows:
                cid = "p%s" % r["Platform"] + ("_t%s" % r["Tier"] if r["Tier"] != "—" else "")
                sets[unq(r["GUID"])] = {"title": title, "label": label, "cid": cid, "row": r,
                                         "tables": ct, "rules": rules, "diffs": diffs,
                                         "flex": fx.group(1) if fx else None,
                                         "boolean": bx.group(1) if bx else None}
    cats = {}
    for cid, rows in order.items():
        out = []
        for sym, name, guid, part in rows:
            c = sets[guid]
            assert c["cid"] == cid and c["title"] == by_part[part], (cid, sym)
            ct = c["tables"]
            n = c["row"].get("Counters", "-")
            counters = list(ct.get("common", [])) + list(ct.get(sym + "@" + n, ct.get(sym, [])))
            for cats_, kind, symbol, value in c["diffs"]:
                if cid not in cats_:
                    continue
                hit = [x for x in counters if x["symbol"] == symbol]
                if not hit:  # a difference of another set of the same family
                    continue
                APPLIED.add((cid, kind, symbol))
                if kind == "drop":
                    counters = [x for x in counters if x["symbol"] != symbol]
                for x in hit:
                    if kind in ("read", "max"):
                        x = dict(x)
                counters = [dict(x, **({kind: value} if x["symbol"] == symbol and kind != "drop" else {}))
                            for x in counters]
            r = c["row"]
            lists = {"Flex": r.get("Flex", c["flex"]), "Boolean": r.get("Boolean", c["boolean"]),
                     "Mux": r.get("Mux", r.get("Mux entries"))}
            rname = unq(r["Name"]) if "Name" in r else None
            out.append({"guid": guid, "symbol": sym, "name": None if name == "testing-set title" else name,
                        "copy_name": rname, "room": int(n) if n.isdigit() else None,
                        "counters": counters, "lists": lists, "rules": c["rules"]})
        cats[cid] = out
    return cats


FAMILY_TITLES = {
    "Render basic metric sets", "3D pipeline profile metric sets",
    "Memory read and write distribution metric sets", "HDC and strip-fans metric sets",
    "First L3 metric sets", "Compute basic metric sets", "Compute extended metric sets",
    "Compute L3 cache metric sets", "L3 bank, rasterizer, sampler and thread-dispatch metric sets",
    "Compute extra, media VME and asynchronous compute metric sets",
    "Ring busyness, stencil stall, OA test and fixed-function bottleneck metric sets",
}
FAMILY_DIFFS = {}
APPLIED = set()

GEN9_MASKS = ([(s, ss, rf, 0) for s, ss, rf in itertools.product([0, 1, 3], [0, 0x5, 0x12, 0x3f], [0, 1])] +
              [(s, 0x3f, 1, rev) for s in (0, 1) for rev in (-1, 1, 2, 3, 4, 5, 7)])


def check_gen9(tool, secs, bad):
    cats = derive_gen9(secs)
    guids = [s["guid"] for c in cats.values() for s in c]
    if len(guids) != 182 or len(set(guids)) != 182:
        bad("generation 9: %d GUIDs, %d distinct" % (len(guids), len(set(guids))))
    counts = [len(cats[c]) for c in GEN9]
    checked = 0
    for cid in GEN9:
        want_sets = cats[cid]
        for (s, ss, rf, rev), got in zip(GEN9_MASKS, dumps(tool, cid, GEN9_MASKS)):
            if got[-1] != {"registered": len(want_sets)}:
                bad("%s: %s registered, %d sets" % (cid, got[-1], len(want_sets)))
            got = got[:-1]
            if [g["guid"] for g in got] != [w["guid"] for w in want_sets]:
                bad("%s: GUIDs or their order differ" % cid)
                continue
            for w, g in zip(want_sets, got):
                where = "%s %s masks %x/%x/%d revision %d" % (cid, w["symbol"], s, ss, rf, rev)
                checked += 1
                if g["symbol"] != w["symbol"] or (w["name"] and g["name"] != w["name"]) or \
                        (w["copy_name"] and g["name"] != w["copy_name"]):
                    bad(where + ": texts %s %s" % (g["symbol"], g["name"]))
                if g["room"] != len(w["counters"]) or (w["room"] is not None and w["room"] != g["room"]):
                    bad(where + ": room %d, documents %s with %d counters" % (g["room"], w["room"], len(w["counters"])))
                present, size = expected(w["counters"], s, ss, rf)
                for p, q in itertools.zip_longest(present, g["counters"]):
                    if p is None or q is None or p[:1] + p[2:] != q[:1] + q[2:] or (p[1] and p[1] != q[1]):
                        bad(where + ": counter documents %s, library %s" % (p, q))
                        break
                if g["value_size"] != size:
                    bad(where + ": value size %d, documents %d" % (g["value_size"], size))
                for kind, col in (("flex", "Flex"), ("boolean", "Boolean"), ("mux", "Mux")):
                    n = gen9_list_count(w["lists"][col] or "-", (s, ss), rev, w["rules"])
                    if len(g[kind]) != n:
                        bad(where + ": %s list of %d rows, documents %d (%s)" % (kind, len(g[kind]), n, w["lists"][col]))
    return checked, counts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--documents", required=True)
    ap.add_argument("--tool", required=True)
    args = ap.parse_args()
    secs = sections(args.documents)
    cats, order, complete = derive(secs)
    problems = []
    checked = 0

    def bad(text):
        problems.append(text)

    for cat in ("p8", "p9", "p10"):
        want_sets = [cats[cat][sym] for sym in order[cat]]
        for (s, ss, rf), got in zip(MASKS, dumps(args.tool, cat, [m + (0,) for m in MASKS])):
            if got[-1] != {"registered": len(want_sets)}:
                bad("%s: %s registered, %d sets" % (cat, got[-1], len(want_sets)))
            got = got[:-1]
            if [g["guid"] for g in got] != [w["guid"] for w in want_sets]:
                bad("%s: GUIDs or their order differ" % cat)
                continue
            for w, g in zip(want_sets, got):
                where = "%s %s masks %x/%x/%d" % (cat, w["symbol"], s, ss, rf)
                checked += 1
                if g["symbol"] != w["symbol"] or (w["name"] and g["name"] != w["name"]):
                    bad(where + ": texts %s %s" % (g["symbol"], g["name"]))
                if g["room"] != w["room"] or len(w["counters"]) != w["room"]:
                    bad(where + ": room %d, documents %d with %d counters" % (g["room"], w["room"], len(w["counters"])))
                present, size = expected(w["counters"], s, ss, rf)
                gc = g["counters"]
                for p, q in itertools.zip_longest(present, gc):
                    if p is None or q is None or p[0] != q[0] or (p[1] != "(see below)" and p[1] != q[1]) or p[2:] != q[2:]:
                        bad(where + ": counter documents %s, library %s" % (p, q))
                        break
                if g["value_size"] != size:
                    bad(where + ": value size %d, documents %d" % (g["value_size"], size))
                lists = w["lists"]
                for kind, col in (("flex", "Flex"), ("boolean", "Boolean"), ("mux", "Mux")):
                    n = list_count(lists[col], s, ss, cat == "p10")
                    if len(g[kind]) != n:
                        bad(where + ": %s list of %d rows, documents %d" % (kind, len(g[kind]), n))
                    key = (cat, w["symbol"], kind)
                    if key in complete and [r[:2] for r in g[kind]] != complete[key]:
                        bad(where + ": %s list differs from the complete list" % kind)
                    if key in complete and any(r[2] for r in g[kind]):
                        bad(where + ": a complete list holds placeholders")
            if len(problems) > 20:
                break
    checked9, counts = check_gen9(args.tool, secs, bad)
    if counts != [22, 21, 21, 18, 21, 21, 16, 21, 21]:
        bad("generation 9 set counts %s" % counts)
    for p in problems[:20]:
        print(p)
    if problems:
        print("%d differences" % len(problems))
        return 1
    print("%d set registrations of platforms 8 to 10 agree with the documents (%d mask combinations)"
          % (checked, len(MASKS)))
    print("%d set registrations of the nine generation 9 class catalogues agree (%d combinations of masks,"
          " register fields and revision); differences read per family: %s"
          % (checked9, len(GEN9_MASKS), sorted(FAMILY_DIFFS.values())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
