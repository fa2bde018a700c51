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

QUOTED = re.compile(r'"([^"]+)"')
PAIR = re.compile(r"(0x[0-9a-f]+) ← (0x[0-9a-f]+|0)\b")


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def sections(folder):
    """Title -> lines, for every '# Part' section of every document."""
    out = {}
    for fname in sorted(os.listdir(folder)):
        if not fname.endswith(".md"):
            continue
        title = None
        with open(os.path.join(folder, fname), encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                m = re.match(r"^# Part [0-9.]+: (.*)$", line)
                if m:
                    title = m.group(1)
                    out[title] = []
                elif line.startswith("# "):
                    title = None
                elif title:
                    out[title].append(line)
    return out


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
    m = re.match(r"^(slice_mask|subslice_mask) bit ([0-9]+(?: or [0-9]+)*)$", t)
    if not m:
        raise ValueError("condition " + text)
    bits = [int(b) for b in m.group(2).split(" or ")]
    if m.group(1) == "slice_mask":
        return lambda s, ss, rf: any((s >> b) & 1 for b in bits)
    return lambda s, ss, rf: any((ss >> b) & 1 for b in bits)


def counter_rows(rows):
    return [{"entry": r["Entry"], "symbol": unq(r["Symbol"]), "name": unq(r["Name"]),
             "dtype": r["Data type"], "read": r["Read"], "max": r["Max"], "cond": r["Condition"]}
            for r in rows]


def counter_tables(lines):
    """Label -> rows, with 'counters 1 to N are those of "X"' resolved."""
    out = {}
    for para, header, rows in tables(lines):
        if header[:2] != ["Entry", "Symbol"]:
            continue
        q = QUOTED.search(para)
        label = q.group(1) if q else "common"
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


def dump(tool, cat, s, ss, rf):
    out = subprocess.run([tool, "sets", cat, str(s), str(ss), str(rf), "0"], capture_output=True,
                         text=True, check=True).stdout
    return [json.loads(l) for l in out.splitlines()]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--documents", required=True)
    ap.add_argument("--tool", required=True)
    args = ap.parse_args()
    cats, order, complete = derive(sections(args.documents))
    problems = []
    checked = 0

    def bad(text):
        problems.append(text)

    for cat in ("p8", "p9", "p10"):
        want_sets = [cats[cat][sym] for sym in order[cat]]
        for s, ss, rf in MASKS:
            got = dump(args.tool, cat, s, ss, rf)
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
    for p in problems[:20]:
        print(p)
    if problems:
        print("%d differences" % len(problems))
        return 1
    print("%d set registrations agree with the documents (%d mask combinations)" % (checked, len(MASKS)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
