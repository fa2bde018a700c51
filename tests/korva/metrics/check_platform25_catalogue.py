#!/usr/bin/env python3
"""Re-reads the catalogue of platform 25 from the design documents' text and compares it with
what the library registers (the dump tool).

Written apart from the extractors and the catalogue generator. From every family section of the
catalogue it reads the set table (position, symbol, display name, GUID, room and register-list
lengths), each counter table given in full (offset, symbol, name, kind, read and max routine,
test), the register writes the text spells out per set and the edge-case sentences ("X holds N
counters with `result_data_size` D", "for X the figures are N and D"), and the member tables
that give one row per set (GUID, room, multiplexer frame and groups, numbered boolean list,
counters in order with what they read, the data sizes with every test passing and with none),
and of the sections that give their sets by ZQCOREs the kind, set and register-column tables,
the size sentences and the reads the text states outright (core n of a sixteen-core set, the
counters it names by their place); then it dumps the catalogue with every slice and subslice
present and with none, and checks every figure. The read and max routines are compared through the named-routine file of the catalogue (name -> equation
number). Sections whose sets the library does not register yet are skipped by name."""
import argparse
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalogue_documents import cells, sections  # noqa: E402

SECTIONS = ["Basic render and compute metric sets", "Pipeline-profile and unit-overview sets"]
# The sections that write one row per set.
MEMBER_SECTIONS = ["Colour-pipe sets", "Depth-pipe sets", "Front-end, geometry, rasterizer and URB sets",
                   "Thread-dispatch and AMFS sets"]
KIND_TYPES = {"threads": "u64", "pixels": "u64", "texels": "u64", "messages": "u64", "bytes": "u64",
              "events": "u64", "percentage": "float", "ratio": "float"}
KIND_MAX = {"percentage": "100.0", "ratio": "2.0"}
OPENING = [("GpuTime", 0, "korva_perf_read_gpu_time", "none"),
           ("GpuCoreClocks", 8, "korva_perf_read_gpu_core_clocks", "none"),
           ("AvgGpuCoreFrequency", 16, "korva_perf_read_avg_gpu_core_frequency",
            "korva_perf_max_avg_gpu_core_frequency")]
PROLOGUE = [0xd900, 0xd904, 0xd910, 0xd914, 0xd920, 0xdc40, 0xdd40, 0x2b2c]
MUX_TAIL = [(0x9884, 0), (0x9888, 0x52030002)]


def tables(lines):
    """(the line before the table, header cells, rows) of every table."""
    out, i = [], 0
    while i < len(lines):
        if lines[i].startswith("|") and i + 1 < len(lines) and re.match(r"^\|[-| ]+\|$", lines[i + 1]):
            lead = next((lines[j] for j in range(i - 1, -1, -1) if lines[j].strip()), "")
            header, rows, i = [c.lower() for c in cells(lines[i])], [], i + 2
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(cells(lines[i]))
                i += 1
            out.append((lead, header, rows))
        else:
            i += 1
    return out


def unquote(text):
    return text.strip().strip("`").strip('"')


def set_table(lines):
    for lead, header, rows in tables(lines):
        if header[:4] == ["position", "symbol", "display name", "guid"]:
            out = []
            for r in rows:
                row = dict(zip(header, r))
                s = {"position": int(row["position"]), "symbol": unquote(row["symbol"]), "guid": unquote(row["guid"]),
                     "room": int(row["capacity"])}
                s["name"] = s["symbol"] if row["display name"] == "as the symbol" else unquote(row["display name"])
                for kind, col in (("mux", "mux"), ("boolean", "bool"), ("flex", "flex")):
                    cell = row.get(col, "none")
                    s[kind] = 0 if cell == "none" else int(cell)
                out.append(s)
            return out
    return []


def counter_tables(lines):
    """symbol -> the counters after the common three: (offset, symbol, name, type, read, max, test)."""
    out = {}
    for lead, header, rows in tables(lines):
        m = re.match(r"^Counters of `(\w+)` after the common three\b", lead)
        if not m or "offset" not in header:
            continue
        got = []
        for r in rows:
            row = dict(zip(header, r))
            pct = re.fullmatch(r"pct\(([ABC])(\d+)\)", row.get("value", ""))
            if "read equation" not in row and pct:
                # A table of percentages names the report counter each reads.
                row["read equation"] = "`korva_perf_read_%s%s_pct`" % (pct.group(1).lower(), pct.group(2))
                row["kind"] = "percentage"
            read, _, mx = row["read equation"].partition(", max ")
            kind = row["kind"]
            got.append((int(row["offset"]), unquote(row["counter"]), unquote(row["name"]), KIND_TYPES[kind],
                        unquote(read), unquote(mx) if mx else KIND_MAX.get(kind, "none"), row.get("test", "")))
        out[m.group(1)] = got
    return out


def expand_ranges(text, order):
    """"`A` to `B`" as every set from A to B in catalogue order."""
    def run(m):
        a, b = order.index(m.group(1)), order.index(m.group(2))
        return ", ".join("`%s`" % s for s in order[a:b + 1])
    return re.sub(r"`(\w+)` to `(\w+)`", lambda m: run(m) if m.group(1) in order and m.group(2) in order
                  else m.group(0), text)


def written_lists(lines, symbols):
    """(symbol, kind) -> (pairs as written, whole): the register writes the bullets of the three
    list paragraphs give per set; "exactly" or a flex list means the whole list."""
    out, kind = {}, None
    for line in lines:
        low = line.lower()
        for k, word in (("boolean", "boolean-counter lists"), ("flex", "flexible-counter lists"),
                        ("mux", "multiplexer lists")):
            if word in low and not line.startswith("  "):
                kind = k
        if not kind or "0x" not in line:
            continue
        head = re.split(r":| carry | has ", line, maxsplit=1)[0]
        named = [s for s in re.findall(r"`(\w+)`", expand_ranges(head, symbols)) if s in symbols]
        pairs = [(int(a, 16), int(b, 16)) for a, b in re.findall(r"(0x[0-9A-Fa-f]+) = (0x[0-9A-Fa-f]+)", line)]
        whole = kind == "flex" or "exactly" in line or (kind == "mux" and re.match(r"^\s*- `\w+`: 0x", line))
        for s in named:
            out[(s, kind)] = (pairs, bool(whole))
    return out


FIGURE = re.compile(r"`(\w+)`[^.;]*? (?:holds|has) (\d+) counters (?:with|and) `result_data_size` (\d+)")
FIGURES = re.compile(r"for `(\w+)`(?: the figures are)? (\d+) and (\d+)")
# Figures that hold whatever is present: "`A` always hold(s) N counters with `result_data_size` D",
# "`A` (N counters, `result_data_size` D)".
ALWAYS = [re.compile(r"`(\w+)` always holds? (\d+) counters with `result_data_size` (\d+)"),
          re.compile(r"`(\w+)` \((\d+) counters, `result_data_size` (\d+)\)")]
# "and `A` N with D" after a figure with every counter.
AND_ALSO = re.compile(r"and `(\w+)` (\d+) with (\d+)")


def edge_figures(lines, order=()):
    """(symbol, counters, data size, with every bit) of the edge-case sentences."""
    out, on = [], False
    for line in lines:
        if line.startswith("**"):
            on = line.startswith("**Edge cases")
            continue
        if not on:
            continue
        for sentence in re.split(r"(?<=\.) ", expand_ranges(line, list(order))):
            without = bool(re.search(r"\bWithout\b", sentence))
            for m in FIGURE.finditer(sentence):
                out.append((m.group(1), int(m.group(2)), int(m.group(3)), not without))
            if "Without" in sentence and "holds" in sentence and not FIGURE.search(sentence):
                m = re.search(r"holds (\d+) counters and `result_data_size` (\d+)", sentence)
                sym = re.findall(r"`(\w+)`", line)[0]
                out.append((sym, int(m.group(1)), int(m.group(2)), False))
            for form in ALWAYS:
                for m in form.finditer(sentence):
                    out += [(m.group(1), int(m.group(2)), int(m.group(3)), False)]
            m = re.search(r"((?:`\w+`, )+)`(\w+)` always hold (\d+) counters with `result_data_size` (\d+)", sentence)
            if m:
                for name in re.findall(r"`(\w+)`", m.group(1)) + [m.group(2)]:
                    out += [(name, int(m.group(3)), int(m.group(4)), w) for w in (True, False)]
            for m in AND_ALSO.finditer(sentence):
                out.append((m.group(1), int(m.group(2)), int(m.group(3)), True))
            for m in FIGURES.finditer(sentence.replace("For `", "for `")):
                out += [(m.group(1), int(m.group(2)), int(m.group(3)), w) for w in (True, False)]
    return out


def dump(tool, device, masks):
    out = subprocess.run([tool, "sets", "p25", "--device"] + device + [str(masks), "0", "1", "0"],
                         capture_output=True, text=True, check=True).stdout
    runs = [json.loads(line) for line in out.splitlines()]
    return {g["symbol"]: g for g in runs[:-1]}, runs[-1]["registered"]


def named_routines(path):
    """The rows of the named-routine file: name, kind, result type, equation, formula."""
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip() and not line.startswith("#")]


def equation_formulas(path):
    """Equation number -> the formula of the named routine that computes it."""
    return {cols[3]: cols[4] for cols in named_routines(path) if cols[3].startswith("E")}


def routine_numbers(path):
    return {cols[0]: {"core": None}.get(cols[3], cols[3]) for cols in named_routines(path)}


def member_tables(lines):
    """The sets of a member table (one row per set): set dicts as set_table gives them, with the
    multiplexer groups, the boolean list's number and the counters (symbol, read key) in order;
    and the numbered boolean lists (entries, P, Q, values from 0xd940 on) with the closing
    writes of the 27-entry lists."""
    sets, booleans = [], {}
    close = []
    for line in lines:
        m = re.search(r"27-entry lists end with (.*?)(?:, in that order|\.$)", line)
        if m:
            close = [(int(a, 16), int(b, 16)) for a, b in re.findall(r"(0x[0-9a-f]+) = (0x[0-9a-f]+)", m.group(1))]
    position, kind_reads = 0, {}
    for lead, header, rows in tables(lines):
        if header[:1] == ["symbol"] and "read equation" in header:
            for r in rows:
                row = dict(zip(header, r))
                read = re.fullmatch(r"`(korva_perf_\w+)`", row["read equation"])
                if read:
                    kind_reads[row["symbol"].replace("`", "").rstrip("n")] = read.group(1)
        if header[:4] == ["list", "entries", "p", "q"]:
            for r in rows:
                values = [int(v, 16) for v in re.findall(r"0x[0-9a-f]+", r[4].split(";")[0])]
                booleans[r[0]] = (int(r[1]), int(r[2], 16), int(r[3], 16), values)
        if header[:5] != ["set", "guid", "cap.", "mux", "bool"]:
            continue
        for r in rows:
            position += 1
            mux = re.match(r"(\d+)(?: \(([^)]*)\))?", r[3])
            boolean = re.match(r"(\d+) \((\d+)\)", r[4])
            counters = []
            for entry in re.split(r", (?=`)", r[5]):
                e = re.match(r"`(\w+)`\s*(%?[ABC]\d+|`\w+`)?", entry)
                key = (e.group(2) or "").strip("`") or next(
                    (v for k, v in kind_reads.items() if re.fullmatch(re.escape(k) + r"\d+", e.group(1))), "")
                counters.append((e.group(1), key))
            sets.append({"position": position, "symbol": unquote(r[0]), "name": unquote(r[0]), "guid": unquote(r[1]),
                         "room": int(r[2]), "mux": int(mux.group(1)), "groups": (mux.group(2) or "").split(),
                         "boolean": int(boolean.group(1)), "list": boolean.group(2), "flex": 0,
                         "counters": counters})
    return sets, booleans, close


SIZES = re.compile(r"(\d+) for ((?:`\w+`(?:, | and | to )?)+)")


def member_sizes(lines, order):
    """The data sizes "with every test passing" and the size "when no specific counter passes"."""
    full, empty = {}, None
    for line in lines:
        if line.startswith("With every test passing, `result_data_size` is"):
            for m in SIZES.finditer(expand_ranges(line, order)):
                full.update({s: int(m.group(1)) for s in re.findall(r"`(\w+)`", m.group(2))})
            e = re.search(r"When no specific counter passes it is (\d+)", line)
            empty = int(e.group(1)) if e else None
    return full, empty


def read_key(key):
    m = re.fullmatch(r"(%?)([ABC])(\d+)", key)
    if m:
        return "korva_perf_read_%s%s%s" % (m.group(2).lower(), m.group(3), "_pct" if m.group(1) else "")
    return key


def check_members(full, empty, lines, names, bad):
    """The member-table sets of a section against the dump with everything and with nothing."""
    sets, booleans, close = member_tables(lines)
    sizes, no_size = member_sizes(lines, [s["symbol"] for s in sets])
    for w in sets:
        sym = w["symbol"]
        g = full.get(sym)
        if g is None:
            bad("%s: not registered" % sym)
            continue
        if (g["guid"], g["name"], g["room"]) != (w["guid"], w["name"], w["room"]):
            bad("%s: GUID, name or room %s %s %d" % (sym, g["guid"], g["name"], g["room"]))
        mux = [tuple(r[:2]) for r in g["mux"]]
        want = [(0x0d04, 0x200)]
        for group in w["groups"]:
            select, n = group.split(":")
            want += [(0x9884, int(select, 16))] + [None] * int(n)
        want += MUX_TAIL
        if len(mux) != w["mux"] or len(want) != w["mux"] or any(a is not None and a != b for a, b in zip(want, mux)):
            bad("%s: the mux list is not the documents' frame and groups" % sym)
        entries, p, q, values = booleans[w["list"]]
        rows = [(r, {0xd904: p, 0xd914: q}.get(r, 0)) for r in PROLOGUE]
        rows += [(0xd940 + 4 * i, v) for i, v in enumerate(values)] + (close if entries == 27 else [])
        if [tuple(r[:2]) for r in g["boolean"]] != rows or entries != w["boolean"]:
            bad("%s: the boolean list is not the documents' list %s" % (sym, w["list"]))
        # A table that places GpuCoreClocks itself gives every counter; the others follow the
        # common opening.
        got = g["counters"]
        skip = 0 if "GpuCoreClocks" in [c[0] for c in w["counters"]] else 3
        if skip and [c[0] for c in got[:3]] != [o[0] for o in OPENING]:
            bad("%s: no common opening" % sym)
        if [c[0] for c in got[skip:]] != [c[0] for c in w["counters"]]:
            bad("%s: counters %s, documents %s" % (sym, [c[0] for c in got[skip:]], w["counters"]))
        for c, (symbol, key) in zip(got[skip:], w["counters"]):
            if key and c[4] != "E%s" % names.get(read_key(key), "?").lstrip("E"):
                bad("%s: %s reads %s, documents %s" % (sym, symbol, c[4], key))
        if sym in sizes and g["value_size"] != sizes[sym]:
            bad("%s: data size %d with every test passing, documents %d" % (sym, g["value_size"], sizes[sym]))
        if no_size is not None and (len(empty[sym]["counters"]), empty[sym]["value_size"]) != (skip, no_size):
            bad("%s: with nothing present %d counters, data size %d" % (sym, len(empty[sym]["counters"]),
                                                                     empty[sym]["value_size"]))
    if sets and not sizes:
        bad("no data sizes read of the member table of %s" % sets[0]["symbol"])
    return len(sets)


def check_memory(full, empty, lines, names, bad):
    """The sets written as a set table, counter rows by offsets and a table of multiplexer groups
    (the memory sets, which have no tests): GUID, room and full size with everything and with
    nothing present, the multiplexer frame and group selects, the boolean lengths, and every
    counter row's counters at their offsets with the first and last read of the row."""
    sets, rows, groups = [], [], {}
    for lead, header, body in tables(lines):
        if header == ["set", "guid", "capacity", "full size", "mux", "bool"]:
            sets = [(unquote(r[0]), unquote(r[1]), int(r[2]), int(r[3]), int(r[4]), int(r[5])) for r in body]
        elif header == ["set", "offsets", "counters", "read equations", "returns"]:
            rows += body
        elif header[:1] == ["sets"] and header[1].startswith("groups after"):
            for r in body:
                selects = [int(g.split(":")[0], 16) for g in r[1].split("; ") if "closing" not in g]
                for sym in re.findall(r"`(\w+)`", r[0]):
                    groups[sym] = selects
    for sym, guid, room, size, mux, boolean in sets:
        for got, where in ((full.get(sym), "everything"), (empty.get(sym), "nothing")):
            if got is None or (got["guid"], got["room"], len(got["counters"]), got["value_size"]) != (guid, room, room, size):
                bad("%s with %s present: %s" % (sym, where, got and (got["guid"], got["room"], got["value_size"])))
        g = full.get(sym)
        if not g:
            continue
        mux_rows = [tuple(r[:2]) for r in g["mux"]]
        if len(mux_rows) != mux or mux_rows[0] != (0x0d04, 0x200) or mux_rows[-2:] != MUX_TAIL or \
                [v for r, v in mux_rows[1:-2] if r == 0x9884] != groups.get(sym):
            bad("%s: the mux list is not the documents' frame and groups" % sym)
        if len(g["boolean"]) != boolean or [r[0] for r in g["boolean"][:8]] != PROLOGUE:
            bad("%s: the boolean list is not the documents' %d writes" % (sym, boolean))
    for r in rows:
        g = full.get(unquote(r[0]))
        if not g:
            bad("%s: not registered" % r[0])
            continue
        at = {c[3]: c for c in g["counters"]}
        offsets = [int(o) for o in r[1].split(",")]
        symbols = re.findall(r"`(\w+)`", re.sub(r"\(max[^)]*\)", "", r[2]))
        reads = re.findall(r"`(\w+)`", r[3])
        ends = [(offsets[0], symbols[0], reads[0]), (offsets[-1], symbols[-1], reads[-1])]
        for off, sym, read in ends:
            c = at.get(off)
            if c is None or c[0] != sym or c[4] != "E%s" % names.get(read, "?").lstrip("E"):
                bad("%s: at %d %s, documents %s reading %s" % (r[0], off, c and c[:5], sym, read))
        if not all(o in at for o in offsets):
            bad("%s: no counter at one of %s" % (r[0], r[1]))
    return len(sets)


# The sections whose sets are written by ZQCOREs: a kind table, set tables by ZQCOREs, boolean
# lists as register columns, multiplexer groups by half.
ZQCORE_SECTIONS = ["Dataport sets", "Sampler sets", "L1-cache sets, first half"]
SIZE_SENTENCE = re.compile(r"capacity (\d+), (?:specific counters at )?offsets? (.*?)(?:, full size (\d+))?"
                           r"(?:; in `(\w+)` offsets (.*?), full size (\d+))?:?$")
PAIR_SENTENCE = re.compile(r"\(offset (\d+)\).*\(offset (\d+)\).*capacity (\d+)")
SHORT_LIST = re.compile(r"The short list \((\d+) entries, sets (.*?)\) is, as register = value: (.*)$")
LONG_VALUES = re.compile(r"with 0xd904 and 0xd914 set to (0x[0-9a-f]+)")
EXAMPLE = re.compile(r"`(\w+)` \((first|second) counter of `(\w+)`\) reads `(\w+)`")


def offsets_of(text):
    """"24 to 80 in steps of 8", "24, 28, 32, 36", "24 and 32"."""
    m = re.fullmatch(r"(\d+) to (\d+) in steps of (\d+)", text.strip())
    if m:
        return list(range(int(m.group(1)), int(m.group(2)) + 1, int(m.group(3))))
    return [int(x) for x in re.findall(r"\d+", text)]


def named_sets(cell):
    out = []
    for a, b in re.findall(r"`(\w+)`(?:-`(\w+)`)?", cell):
        if not b:
            out.append(a)
            continue
        stem, lo, hi = re.match(r"(.*?)\d+$", a).group(1), int(re.search(r"\d+$", a).group()), \
            int(re.search(r"\d+$", b).group())
        out += ["%s%d" % (stem, n) for n in range(lo, hi + 1)]
    return out


def slots_read(formula):
    return sorted(set(re.findall(r"([ABC])\[(\d+)\]", formula)))


def check_zqcores(full, empty, lines, formulas, names, bad):
    """The sets of a section written by ZQCOREs against the dump with every bit and with none:
    GUID, room (the capacity its table or sentence gives), the specific counters (the set's
    kinds, each for every core of the set, at the offsets given, the full size given), nothing
    but the common three with no core, the list lengths, the boolean X and Y of the set's
    register column and the multiplexer frame; in the sets of sixteen cores core n reads report
    counter C(7 - n) or B(15 - n), and every counter the text names by its place reads what the
    text says."""
    kinds, sets, columns, sizes = {}, [], [], {}
    long_xy = None
    for line in lines:
        m = SHORT_LIST.search(line)
        if m:
            writes = dict(re.findall(r"(0x[0-9a-f]+) = (0x[0-9a-f]+|0)\b", m.group(3)))
            columns.append(([x.lower() for x in named_sets(m.group(2))], int(writes["0xd904"], 16),
                            int(writes["0xd914"], 16)))
        m = LONG_VALUES.search(line)
        long_xy = int(m.group(1), 16) if m else long_xy
    for lead, header, rows in tables(lines):
        if header[:3] == ["kind (symbol prefix)", "measure", "sets"]:
            last = []
            for r in rows:
                last = last if r[2].startswith("the same sets as") else named_sets(r[2])
                for sym in last:
                    kinds.setdefault(sym, []).append(unquote(r[0]))
        elif header[:1] == ["set"] and "zqcores" in header:
            m = SIZE_SENTENCE.search(lead)
            pair = PAIR_SENTENCE.search(lead)
            for r in rows:
                row = dict(zip(header, r))
                lo, _, hi = row["zqcores"].partition("-")
                w = {"symbol": unquote(row["set"]), "cores": list(range(int(lo), int(hi or lo) + 1)),
                     "guid": unquote(row["guid"]), "mux": int(row["mux"]), "bool": int(row["bool"])}
                if "capacity" in row:
                    w.update(room=int(row["capacity"]), offsets=offsets_of(row["specific offsets"]),
                             size=int(row["full size"]))
                elif m and m.group(4) == w["symbol"]:
                    w.update(room=int(m.group(1)), offsets=offsets_of(m.group(5)), size=int(m.group(6)))
                elif m:
                    w.update(room=int(m.group(1)), offsets=offsets_of(m.group(2)),
                             size=m.group(3) and int(m.group(3)))
                elif pair:
                    w.update(room=int(pair.group(3)), offsets=[int(pair.group(1)), int(pair.group(2))], size=None)
                sets.append(w)
        elif header[:1] == ["register"]:
            for k, col in enumerate(header[1:]):
                values = {r[0].split()[0].lower(): r[k + 1] for r in rows}
                xy = [int(values[r], 16) if r in values else long_xy for r in ("0xd904", "0xd914")]
                columns.append(([x.lower() for x in named_sets(col)], *xy))
    examples = [m.groups() for line in lines for m in EXAMPLE.finditer(line)]
    for w in sets:
        sym = w["symbol"]
        g, e = full.get(sym), empty.get(sym)
        if g is None or e is None or "room" not in w:
            bad("%s: not registered or no capacity read" % sym)
            continue
        # Where the text gives no full size, the last counter's end.
        size = w["size"] or (w["offsets"][-1] + (4 if g["counters"][-1][2] == "float" else 8))
        if (g["guid"], g["name"], g["room"], len(g["counters"]), g["value_size"]) != \
                (w["guid"], sym, w["room"], w["room"], size):
            bad("%s with every core: %s %s room %d, %d counters, size %d" % (
                sym, g["guid"], g["name"], g["room"], len(g["counters"]), g["value_size"]))
        if [c[0] for c in e["counters"]] != [o[0] for o in OPENING] or e["value_size"] != 24:
            bad("%s with no core: %s" % (sym, [c[0] for c in e["counters"]]))
        specific = g["counters"][3:]
        want = ["%s_ZQCORE%d" % (k, n) for k in kinds.get(sym, []) for n in w["cores"]]
        if [c[0] for c in specific] != want or [c[3] for c in specific] != w["offsets"]:
            bad("%s: counters %s at %s" % (sym, [c[0] for c in specific], [c[3] for c in specific]))
        if len(g["mux"]) != w["mux"] or [tuple(r[:2]) for r in g["mux"][:1]] != [(0x0d04, 0x200)] or \
                [tuple(r[:2]) for r in g["mux"][-2:]] != MUX_TAIL:
            bad("%s: the mux list is not the documents' frame of %d writes" % (sym, w["mux"]))
        col = [c for c in columns if sym.lower() in c[0]]
        if len(g["boolean"]) != w["bool"] or [r[0] for r in g["boolean"][:8]] != PROLOGUE or len(col) != 1 or \
                (g["boolean"][1][1], g["boolean"][3][1]) != col[0][1:]:
            bad("%s: the boolean list is not its column's %d writes" % (sym, w["bool"]))
        for c in specific:
            n = int(re.search(r"ZQCORE(\d+)$", c[0]).group(1))
            if len(w["cores"]) == 16:
                want_slot = ("C", str(7 - n)) if n < 8 else ("B", str(15 - n))
                if slots_read(formulas.get(c[4], "")) != [want_slot]:
                    bad("%s: %s reads %s, documents %s%s" % (sym, c[0], formulas.get(c[4]), *want_slot))
    for counter, place, sym, routine in examples:
        g = full.get(sym)
        c = g and g["counters"][3 + {"first": 0, "second": 1}[place]]
        if not c or c[0] != counter or c[4] != "E%s" % names.get(routine, "?").lstrip("E"):
            bad("%s: the %s counter %s, documents %s reading %s" % (sym, place, c and c[:5], counter, routine))
    if not sets or not examples and lines is not None and any("counter of `" in l for l in lines):
        bad("nothing read of the ZQCORE tables")
    return len(sets)


PLACE_SECTIONS = ["L1-cache sets, second half"]
NUMBER_WORDS = {"three": 3, "four": 4, "five": 5, "six": 6, "seven": 7}


def cores_of(text):
    """"0, 2 and 3", "0 to 2", "0 and 4", "1"."""
    m = re.fullmatch(r"(\d+) to (\d+)", text.strip())
    if m:
        return list(range(int(m.group(1)), int(m.group(2)) + 1))
    return [int(x) for x in re.findall(r"\d+", text)]


def core_device(cores):
    """The device topology holding exactly the given ZQCOREs (subslice n mod 4 of slice 2 + n div 4)."""
    masks = [0] * 8
    for n in cores:
        masks[2 + n // 4] |= 1 << (n % 4)
    return ["0xff", "1", ":".join("%x" % b for b in masks)]


def check_place_sets(tool, full, empty, lines, names, bad):
    """The sets of a section whose member table lists each set's counters and whose layout table
    gives the read of each place: GUID, room 3 + counters, the counters in order at 24 + 8k with
    the layout's read, no maximum; with no core the common three at 24; the mux list of the member
    table's length with its frame (the two selects by half where the steps put them); the boolean
    list its prologue column and pair column give, written out; and every edge-case sentence
    "`S` with ZQCOREs A but not B: N counters, `result_data_size` D" on a device holding just
    those cores."""
    layouts, members, prologue, pairs, named, selects = {}, [], {}, [], {}, []
    for line in lines:
        for m in re.finditer(r"\b[Tt]he ([\w-]+) sets here are (.*?); the ([\w-]+) sets are (.*?)\.", line):
            named[m.group(1)], named[m.group(3)] = named_sets(m.group(2).replace(" to ", "-")), \
                named_sets(m.group(4).replace(" to ", "-"))
        m = re.match(r"^\d+\. 0x9884 receives (\d+) (?:when|for) .*?0 to 7, (\d+) ", line)
        if m:
            selects.append((int(m.group(1)), int(m.group(2))))
    for lead, header, rows in tables(lines):
        if header[:2] == ["layout", "sets"]:
            for r in rows:
                reads = [re.match(r"`(\w+)`", c).group(1) for c in r[2:] if c != "none"]
                for sym in named_sets(r[1].replace(" to ", "-")):
                    layouts[sym] = (r[0], reads)
        elif header[:4] == ["set", "guid", "mux", "bool"]:
            members += [(unquote(r[0]), unquote(r[1]), int(r[2]), int(r[3]), re.findall(r"`(\w+)`", r[4])) for r in rows]
        elif header[:2] == ["entry", "register"]:
            for k, col in enumerate(header[2:]):
                prologue[col.split(" sets")[0]] = [(int(r[1], 16), int(r[k + 2], 16)) for r in rows]
        elif header[:1] == ["pair i"]:
            for k, col in enumerate(header[1:]):
                values = [int(v, 16) for r in rows if r[k + 1] != "none" for v in r[k + 1].split(", ")]
                pairs.append(([x.lower() for x in named_sets(col.replace(" to ", "-"))], values))
    # The four-counter sets are those of the layout that begins with the column's word.
    for word in prologue:
        named.setdefault(word, [sym for sym, (lay, _) in layouts.items() if lay.startswith(word.split("-")[0])])
    for sym, guid, mux, boolean, counters in members:
        g, e = full.get(sym), empty.get(sym)
        lay = layouts.get(sym)
        if g is None or e is None or lay is None:
            bad("%s: not registered or in no layout" % sym)
            continue
        want = [(c, 24 + 8 * k, "E%s" % names.get(r, "?").lstrip("E"), "none") for k, (c, r) in
                enumerate(zip(counters, lay[1]))]
        got = [(c[0], c[3], c[4], c[5]) for c in g["counters"][3:]]
        if (g["guid"], g["room"], g["value_size"]) != (guid, 3 + len(counters), 24 + 8 * len(counters)) or \
                got != want or len(lay[1]) != len(counters):
            bad("%s with every core: %s room %d size %d, counters %s" % (sym, g["guid"], g["room"], g["value_size"], got))
        if [c[0] for c in e["counters"]] != [o[0] for o in OPENING] or e["value_size"] != 24:
            bad("%s with no core: %s" % (sym, [c[0] for c in e["counters"]]))
        high = int(re.search(r"ZQCORE(\d+)$", counters[0]).group(1)) >= 8
        mx = [tuple(r[:2]) for r in g["mux"]]
        if len(selects) != 2 or len(mx) != mux or mx[0] != (0x0d04, 0x200) or mx[-2:] != MUX_TAIL or \
                mx[1] != (0x9884, selects[0][high]) or mx[mux - 37] != (0x9884, 0) or \
                mx[mux - 12] != (0x9884, selects[1][high]):
            bad("%s: the mux list is not the frame of %d writes" % (sym, mux))
        col = [w for w, syms in named.items() if sym in syms]
        pair = [v for syms, v in pairs if sym.lower() in syms]
        rows = prologue[col[0]] if len(col) == 1 else []
        rows = rows + [(0xd940 + 4 * i, v) for i, v in enumerate(pair[0] if pair else [])]
        if len(col) != 1 or len(pair) > 1 or [tuple(r[:2]) for r in g["boolean"]] != rows or len(rows) != boolean:
            bad("%s: the boolean list is not its columns' %d writes" % (sym, boolean))
    figures, on = 0, False
    for line in lines:
        if line.startswith("**"):
            on = line.startswith("**Edge cases")
            continue
        m = on and re.search(r"`(\w+)` (?:on a device )?(?:with ZQCOREs? ([\d, and to]+?)(?: but not [\d, and]+)?|"
                             r"without ZQCORE \d+): (.*)$", line)
        size = m and re.search(r"`result_data_size` (?:is )?(\d+)", m.group(3))
        if not size:
            continue
        count = re.search(r"\b(three|four|five|six|seven) counters\b", m.group(3))
        place = re.search(r"`(\w+)` is the (\w+) counter, at result offset (\d+)", m.group(3))
        got, _ = dump(tool, core_device(cores_of(m.group(2) or "")), 0xffffffffffffffff)
        g = got.get(m.group(1))
        if g is None or g["value_size"] != int(size.group(1)) or \
                count and len(g["counters"]) != NUMBER_WORDS[count.group(1)] or \
                place and {c[0]: c[3] for c in g["counters"]}.get(place.group(1)) != int(place.group(3)):
            bad("%s: %s; the edge case says %s" % (m.group(1), g and (len(g["counters"]), g["value_size"]), m.group(3)))
        figures += 1
    if not members or not figures:
        bad("nothing read of the member and layout tables")
    return len(members) + figures


REPORT_SECTIONS = ["L3-cache sets", "Thread-dispatcher sets"]
MASK_TESTS = {"low": 0xc, "high": 0x30}


def runs_with_tests(cell):
    """The counters of a "Specific counters, in order (test)" cell with the test of each run."""
    out = []
    for item in re.split(r"; |, (?=`)", cell):
        test = re.search(r"\((low|high|none)\)", item)
        names = re.findall(r"`(\w+)`", item)
        if " to " in item and len(names) == 2:
            stem, a = re.match(r"(.*?)(\d+)$", names[0]).groups()
            b = re.search(r"(\d+)$", names[1]).group(1)
            names = ["%s%d" % (stem, i) for i in range(int(a), int(b) + 1)]
        out += [(n, test and test.group(1)) for n in names]
    return out


def reports_of(cell):
    out = []
    for part in re.split(r", then |, ", cell):
        m = re.fullmatch(r"([BC])(\d) \u2026 [BC](\d)", part)
        if m:
            a, b = int(m.group(2)), int(re.findall(r"\d", part)[-1])
            out += ["%s%d" % (m.group(1), i) for i in (range(a, b + 1) if a < b else range(a, b - 1, -1))]
        else:
            out.append(part.replace(" ", ""))
    return out


def check_report_sets(tool, full, empty, lines, names, bad):
    """The sets of a section whose member table gives runs of counters with their tests and the
    report counters they read: GUID, room, each counter in order at 24 plus the sizes before it,
    its name (the kind's name prefix where it differs), data type, read (the report counter's
    equation for the kind's measure) and maximum; the boolean list its item or row gives; the mux
    list's length, frame and select writes by half; the sizes the text gives with every counter;
    the presence of each counter by its test (the configuration's slice mask for tests low and
    high, the core's subslice otherwise) on masks and devices that hold some of the tests; and
    the edge cases of devices "with ZQCOREs A present"."""
    kinds, equations, members, lists, suffix, steps, both = {}, {}, [], {}, None, [], None
    short = None
    for line in lines:
        m = re.search(r"prefix followed by `(_[A-Z0-9]+)` and n", line)
        suffix = m.group(1) if m else suffix
        m = re.match(r"^- The [\w-]+ list \((\d+) entries; (?:sets )?(.*?)\)[:,] (.*)$", line)
        if m:
            writes = {int(a, 16): int(b, 0) for a, b in re.findall(r"(0x[0-9a-f]+) = (0x[0-9a-f]+|\d+)", m.group(3))}
            run = re.search(r"registers 0xd940 to 0x[0-9a-f]+ in steps of 4 with the values (.*)$", m.group(3))
            short = short or writes
            rows = [(r, writes.get(r, short.get(r))) for r in PROLOGUE]
            extra = [(r, v) for r, v in writes.items() if 0xd940 <= r < 0xd980]
            if run:
                extra = [(0xd940 + 4 * i, int(v, 0)) for i, v in enumerate(re.findall(r"0x[0-9a-f]+|\b\d+\b", run.group(1)))]
            for sym in named_sets(m.group(2).replace(" to ", "-").replace("` and `", "`, `")):
                lists[sym] = (int(m.group(1)), rows + extra)
        m = re.match(r"^\d+\. (.*)$", line)
        if m:
            steps.append(m.group(1))
        m = re.search(r"The list of a both-halves set is: (.*?\.)(?: |$)", line)
        if m:
            both = m.group(1).split("; ")
    for lead, header, rows in tables(lines):
        if header[:1] == ["kind (symbol prefix)"]:
            for r in rows:
                row = dict(zip(header, r))
                name = next((v for k, v in row.items() if k.startswith("name prefix")), "")
                kinds[unquote(r[0])] = (row["measure"], unquote(name))
        elif header[:1] == ["report counter"]:
            for r in rows:
                equations[r[0].replace(" ", "")] = {"events": unquote(r[1]), "percentage": unquote(r[2])}
        elif header[:5] == ["set", "guid", "capacity", "mux", "bool"]:
            members += [(unquote(r[0]), unquote(r[1]), int(r[2]), int(r[3]), int(r[4]), runs_with_tests(r[5]),
                         reports_of(r[6])) for r in rows]
        elif header[:4] == ["sets", "entries", "p", "q"]:
            for r in rows:
                values = [] if r[4] == "none" else [int(v, 0) for v in r[4].split(", ")]
                rows_ = [(reg, {0xd904: int(r[2], 16), 0xd914: int(r[3], 16)}.get(reg, 0)) for reg in PROLOGUE]
                for sym in named_sets(r[0].replace(" to ", "-")):
                    lists[sym] = (int(r[1]), rows_ + [(0xd940 + 4 * i, v) for i, v in enumerate(values)])
    sizes = {}
    for line in lines:
        if line.startswith("*Result sizes.*"):
            for m in re.finditer(r"(\d+) for ((?:`\w+`(?: to `\w+`)?(?:,? and |, )?)+)", line):
                for sym in named_sets(m.group(2).replace(" to ", "-")):
                    sizes[sym] = int(m.group(1))

    def selects(sym, low, high):
        """The 0x9884 writes of the set's frame, by its halves."""
        out = []
        for step in (both if low and high and both else steps):
            w = re.match(r"^(?:with (low|high) ZQCOREs: )?register 0x9884 = (0x[0-9a-f]+|\d+)"
                         r"(?: \(low half\) or (0x[0-9a-f]+|\d+) \(high half\))?", step)
            if w and (not w.group(1) or w.group(1) == "low" and low or w.group(1) == "high" and high):
                out.append(int(w.group(3) if w.group(3) and not low else w.group(2), 0))
        return out

    def index(sym):
        return int(re.search(r"(\d+)$", sym).group(1))

    def present(test, n, sys_mask, cores):
        if test in MASK_TESTS:
            return bool(sys_mask & MASK_TESTS[test])
        if test == "none":
            return True
        return n in cores

    cases = [(0, [], "none"), (0x4, [], "low"), (0x10, [], "high"), (0, list(range(4)), "slice 2"),
             (0, [0, 5, 10, 15], "one core a slice")]
    dumps = [(mask, cores, dump(tool, core_device(cores) if cores else ["0", "1", "0"], mask)[0])
             for mask, cores, _ in cases]
    for sym, guid, room, mux, boolean, counters, reports in members:
        g = full.get(sym)
        if g is None or suffix is None:
            bad("%s: not registered" % sym)
            continue
        want, off = [], 24
        for (c, test), rep in zip(counters, reports):
            prefix = c[:-len(str(index(c)))][:-len(suffix)]
            measure, name = kinds.get(prefix, (None, None))
            dtype = "float" if measure == "percentage" else "u64"
            eq = equations.get(rep, {}).get(measure, "")
            want.append((c, (name + " " + suffix.lstrip("_") + str(index(c))) if name else c.replace("_", " "), dtype,
                         off, "E%s" % names.get(eq, "?").lstrip("E"), "100.0" if measure == "percentage" else "none"))
            off += 4 if dtype == "float" else 8
        got = [tuple(c[:6]) for c in g["counters"][3:]]
        if (g["guid"], g["room"], len(reports)) != (guid, room, room - 3) or got != want or \
                sizes.get(sym, off) != off or g["value_size"] != off:
            bad("%s with every counter: %s room %d size %d, counters %s" % (sym, g["guid"], g["room"], g["value_size"],
                                                                            [x for x in got if x not in want][:2]))
        size, rows = lists.get(sym, (None, None))
        if size != boolean or [tuple(r[:2]) for r in g["boolean"]] != rows:
            bad("%s: the boolean list is not the documents' %s writes" % (sym, boolean))
        cores = [index(c) for c, _ in counters]
        low, high = min(cores) < 8, max(cores) >= 8
        mx = [tuple(r[:2]) for r in g["mux"]]
        if len(mx) != mux or mx[0] != (0x0d04, 0x200) or mx[-2:] != MUX_TAIL or \
                [v for r, v in mx if r == 0x9884] != selects(sym, low, high):
            bad("%s: the mux list is not its frame of %d writes (selects %s, frame %s)" % (
                sym, mux, [v for r, v in mx if r == 0x9884], selects(sym, low, high)))
        for mask, present_cores, d in dumps:
            e = d.get(sym)
            here = [(c, o, t) for (c, test), (_, _, t, o, _, _) in zip(counters, want)
                    if present(test, index(c), mask, present_cores)]
            size = here[-1][1] + (4 if here[-1][2] == "float" else 8) if here else 24
            if e is None or [(c[0], c[3], c[2]) for c in e["counters"][3:]] != here or e["value_size"] != size:
                bad("%s with mask %#x and cores %s: %s" % (sym, mask, present_cores, e and [c[0] for c in e["counters"]]))
    figures = 0
    for line in lines:
        m = re.match(r"^- `(\w+)` with (?:ZQCORE \d+ absent and )?(?:only )?ZQCOREs ([\d, and\-]+?) present: (.*)$", line)
        if not m:
            continue
        cores = cores_of(m.group(2).replace("-", " to "))
        got, _ = dump(tool, core_device(cores), 0)
        g = got.get(m.group(1))
        count = re.search(r"`counter_count` (\d+)", m.group(3))
        size = re.search(r"`result_data_size` (\d+)", m.group(3))
        if g is None or not size or g["value_size"] != int(size.group(1)) or \
                count and len(g["counters"]) != int(count.group(1)):
            bad("%s: %s; the edge case says %s" % (m.group(1), g and (len(g["counters"]), g["value_size"]), m.group(3)))
        figures += 1
    if not members or not lists or not equations:
        bad("nothing read of the member tables of runs")
    return len(members) + figures


GROUP_SECTIONS = ["Ray-tracing sets"]
WORD_COUNTS = {"one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "seven": 7, "eight": 8}


def check_group_sets(tool, full, empty, lines, names, bad):
    """The sets of a section built by group rules: per group its layout (the counters of one core
    with their reads, or the reads by place j), its member table (core or cores, kind, GUID with or
    without quotes, mux length) and the capacity and boolean length its lead gives; every set with
    every core (GUID, room, counters in order at their aligned offsets, reads, maxima), with no
    core, and with only the lowest core of the set against the table of result sizes; the boolean
    lists, the mux length and its four selects by half, the first data block after 0 at least as
    long as the entries the twins differ in; and the edge cases "Only core 3 present: `S` holds
    one family counter, at 48, with `result_data_size` 56"."""
    kinds, layouts, members, lists, selects, sizes, group = {}, {}, [], {}, None, {}, None
    lead = None
    for line in lines:
        m = re.match(r"^([A-Z][\w-]*) sets \(`\w+`(?: to |, )`\w+`", line)
        if m:
            group = m.group(1).lower()
            reads = re.search(r"read equation ((?:`\w+`, )+`\w+`) for j", line)
            stem = re.search(r"`(\w+ZQCORE)`\(", line)
            if reads or stem:
                layouts[group] = (stem and stem.group(1), re.findall(r"`(\w+)`", reads.group(1)) if reads else [])
        m = re.search(r"with the values ([0-9a-fx, ]+) \(in this order\) in every set whose cores lie in 0 to 7, "
                      r"and ([0-9a-fx, ]+) in every set", line)
        if m:
            selects = [[int(v, 0) for v in g.split(", ")] for g in m.groups()]
        m = re.search(r"differ only in those 0x9884 values and in the (\w+) 0x9888 entries directly behind", line)
        twins = WORD_COUNTS.get(m.group(1)) if m else None
        if twins:
            selects.append(twins)
    for lead, header, rows in tables(lines):
        if header == ["stem", "kind", "description"]:
            for r in rows:
                kinds[unquote(r[0]) + "ZQCORE"] = r[1]
        elif "read equation" in header and header[0] in ("result offset", "j"):
            g = next((m.group(1).lower() for m in [re.match(r"^([A-Z][\w-]*) sets \(", lead)] if m), None)
            g = g or group
            reads = [unquote(r[header.index("read equation")]) for r in rows]
            if "counter" in header:
                layouts[g] = ([re.sub(r"n$", "", unquote(r[1])).strip("`") for r in rows], reads)
            else:
                layouts[g] = (layouts.get(g, (None,))[0], reads)
            layouts[g + " offsets"] = [int(r[header.index("result offset")]) for r in rows]
        elif header[:1] == ["set"] and "mux entries" in header:
            m = re.match(r"^([A-Z][\w-]*) sets \(capacity (\d+), (\d+) boolean entries; (.*)\):$", lead)
            for r in rows:
                row = dict(zip(header, r))
                cores = [int(x) for x in re.findall(r"\d+", row.get("core") or row.get("cores"))]
                cores = list(range(cores[0], cores[-1] + 1))
                stem = re.search(r"`(\w+ZQCORE)`n", row.get("counters", "") or m.group(4))
                members.append((unquote(r[0]), m.group(1).lower(), cores, stem and stem.group(1), unquote(row["guid"]),
                                int(m.group(2)), int(row["mux entries"]), int(m.group(3))))
        elif header[:2] == ["sets", "0xd904, 0xd914"]:
            for r in rows:
                x, y = [int(v, 16) for v in r[1].split(", ")]
                values = [] if r[2].startswith("none") else [int(v, 0) for v in r[2].split(", ")]
                rows_ = [(reg, {0xd904: x, 0xd914: y}.get(reg, 0)) for reg in PROLOGUE]
                for sym in named_sets(r[0].replace(" to ", "-")):
                    lists[sym] = rows_ + [(0xd940 + 4 * i, v) for i, v in enumerate(values)]
        elif header[:1] == ["group"] and "no core present" in header:
            for r in rows:
                sizes[r[0].lower()] = [int(x) for x in r[1:]]
    lowest = {}

    def only(core):
        if core not in lowest:
            lowest[core] = dump(tool, core_device([core]), 0)[0]
        return lowest[core]

    for sym, word, cores, stem, guid, room, mux, boolean in members:
        g, e = full.get(sym), empty.get(sym)
        stems, reads = layouts.get(word, (None, None))
        if g is None or e is None or reads is None:
            bad("%s: not registered or no layout" % sym)
            continue
        symbols = ["%s%d" % (st, cores[0]) for st in stems] if isinstance(stems, list) else \
            ["%s%d" % (stem or stems, n) for n in cores]
        want, off = [], 24
        for c, rd in zip(symbols, reads):
            pct = kinds.get(re.sub(r"\d+$", "", c)) == "percentage"
            off = (off + 3) // 4 * 4 if pct else (off + 7) // 8 * 8
            want.append((c, c.replace("_", " "), "float" if pct else "u64", off, "E%s" % names.get(rd, "?").lstrip("E"),
                         "100.0" if pct else "none"))
            off += 4 if pct else 8
        got = [tuple(c[:6]) for c in g["counters"][3:]]
        if (g["guid"], g["room"], g["value_size"]) != (guid, room, off) or got != want or len(want) != room - 3 or \
                layouts.get(word + " offsets", [w[3] for w in want]) != [w[3] for w in want]:
            bad("%s with every core: %s room %d size %d, counters %s" % (sym, g["guid"], g["room"], g["value_size"],
                                                                         [x for x in got if x not in want][:2]))
        if [c[0] for c in e["counters"]] != [o[0] for o in OPENING] or e["value_size"] != 24:
            bad("%s with no core: %s" % (sym, [c[0] for c in e["counters"]]))
        key = next((k for k in sizes if k.startswith(word)), None)
        o = only(cores[0]).get(sym)
        if key is None or (g["value_size"], o and o["value_size"], e["value_size"]) != tuple(sizes[key]):
            bad("%s: sizes %s, the table gives %s" % (sym, (g["value_size"], o and o["value_size"]), sizes.get(key)))
        if [tuple(r[:2]) for r in g["boolean"]] != lists.get(sym) or len(g["boolean"]) != boolean:
            bad("%s: the boolean list is not its row's %d writes" % (sym, boolean))
        mx = [tuple(r[:2]) for r in g["mux"]]
        sel = [i for i, (r, _) in enumerate(mx) if r == 0x9884]
        if not selects or len(mx) != mux or mx[0] != (0x0d04, 0x200) or mx[-2:] != MUX_TAIL or sel[:1] != [1] or \
                [mx[i][1] for i in sel] != selects[max(cores) >= 8] or sel[2] - sel[1] - 1 < selects[2]:
            bad("%s: the mux list is not its frame of %d writes" % (sym, mux))
    figures = 0
    for line in lines:
        m = re.match(r"^- (?:Only )?[Cc]ores? ([\d, and]+?) present(?:, core \d+ absent)?: (.*)$", line)
        if not m:
            continue
        cores = [int(x) for x in re.findall(r"\d+", m.group(1))]
        got = dump(tool, core_device(cores), 0)[0]
        sym, facts = None, {}
        for clause in m.group(2).rstrip(".").split("; "):
            c = re.search(r"`(RayTracing\d+)`", clause)
            if c:
                sym = c.group(1)
            if sym is None:
                continue
            f = facts.setdefault(sym, {})
            n = re.search(r"`%s`(?: holds)? (\w+)( counters)?" % sym, clause)
            if n and n.group(1) in WORD_COUNTS:
                f["total" if n.group(2) else "family"] = WORD_COUNTS[n.group(1)]
            size = re.search(r"(?:`result_data_size`|size|is complete \()\s*(\d+)", clause)
            if size:
                f["size"] = int(size.group(1))
            at = re.search(r"\bat (?:offsets )?(\d+(?:(?:, | and )\d+)*)", clause)
            if at:
                f["offsets"] = [int(x) for x in re.findall(r"\d+", at.group(1))]
        for sym, f in facts.items():
            g = got.get(sym)
            family = [c[3] for c in g["counters"][3:]] if g else None
            if g is None or "size" not in f or g["value_size"] != f["size"] or \
                    f.get("total", len(g["counters"])) != len(g["counters"]) or \
                    f.get("family", len(family)) != len(family) or f.get("offsets", family) != family:
                bad("%s: %s; the edge case says %s" % (sym, g and (len(g["counters"]), g["value_size"], family), f))
            figures += 1
    if not members or not lists or not sizes or not figures:
        bad("nothing read of the group tables")
    return len(members) + figures


VECTOR_SECTIONS = ["Vector-engine sets"]


def check_vector_sets(tool, full, empty, lines, names, bad):
    """The vector-engine sets: the sets of cores by their groups' layouts (the ZQCORE0 form of
    each counter, its offset and key; the cache sets' hit and miss columns; the keys by place
    written in the text), GUID, room, variant and mux length from the member tables or the
    group's paragraph, the sizes the text gives with every core, nothing but the common three
    with none, the mux selects by half (and the set named apart); the instruction-mix sets from
    their counter lists (offset, kind, slot, the slot's key, the maxima), their flexible lists in
    register order, their sizes and no mux list; the boolean variants; names with PS written FS;
    and the edge cases "Only ZQCORE0 present: `S` holds `X` at 24 and `Y` at 88, `result_data_size` 96"."""
    groups, layouts, members, variants, slots, mix, mix_sets, flex = {}, {}, [], {}, {}, {}, {}, {}
    group, selects, count_max, regs, sizes, word = None, None, None, [], {}, {}
    for line in lines:
        m = re.match(r"^([A-Z][\w -]*? sets)\. ", line)
        if m:
            group = m.group(1).lower()
            g = groups.setdefault(group, {})
            for key, pat in (("capacity", r"Capacity (\d+)"), ("variant", r"boolean variant ([A-Z]\d+)"),
                             ("mux", r"(\d+) multiplexer entries")):
                v = re.search(pat, line)
                g[key] = v and v.group(1)
            keys = re.search(r"with key ((?:`\w+`, )+`\w+`) for j", line)
            form = re.findall(r"`(\w*ZQCORE0\w*)`", line)
            if keys:
                layouts[group] = ("j", form[0], [(24 + 8 * j, k) for j, k in enumerate(re.findall(r"`(\w+)`", keys.group(1)))])
            elif form:
                g["form"] = form[0]
        m = re.search(r"in list order: ([\d, ]+) in a set whose ZQCOREs all lie in ZQCORE0 to ZQCORE7; ([\d, ]+) in a set "
                      r"whose ZQCOREs all lie in ZQCORE8 to ZQCORE15; ([\d, ]+) in `(\w+)`", line)
        if m:
            selects = [[int(x) for x in g.split(", ")] for g in m.group(1, 2, 3)] + [m.group(4)]
        m = re.search(r"Every count here has the maximum `(\w+)`", line)
        count_max = m.group(1) if m else count_max
        m = re.search(r"register order \(([0-9A-Fa-fx, ]+)\)", line)
        regs = [int(r, 16) for r in m.group(1).split(", ")] if m else regs
        for a, b in re.findall(r'the word `(\w+)` written "(\w+)"', line):
            word[a] = b
        if line.startswith("- Result size."):
            for m in re.finditer(r"(\d+) in (?:the ([\w -]+? sets)|`(\w+)`(?: to `(\w+)`)?)", line):
                sizes[m.group(2) or (m.group(3), m.group(4) or m.group(3))] = int(m.group(1))
        m = re.match(r"^- `(VectorEngine\d+)`: (.*)\.$", line)
        if m:
            out, last = [], []
            for item in re.split(r"; (?:then )?", m.group(2)):
                one = re.fullmatch(r"(\d+) (pct|count) A(\d+) `(\w+)`", item)
                own = re.fullmatch(r"(\d+) `(\w+)`, a (percentage|count) with key `(\w+)`.*?(?:maximum `(\w+)`)?", item)
                run = re.fullmatch(r"(counts?|pct) A(\d+) to A(\d+) at (\d+), (\d+), \u2026, (\d+)[:,] (.*)", item)
                if one:
                    out.append((int(one.group(1)), one.group(4), one.group(2), "A" + one.group(3), None))
                elif own:
                    out.append((int(own.group(1)), own.group(2), "pct" if own.group(3) == "percentage" else "count",
                                own.group(4), own.group(5)))
                elif run:
                    syms = re.findall(r"`(\w+)`", run.group(7).split(" (")[0])
                    if "each followed by" in run.group(7):
                        syms = [x + "_UTILIZATION" for x in last]
                    elif "without `_UTILIZATION`" in run.group(7):
                        syms = [x.replace("_UTILIZATION", "") for x in last]
                    step = int(run.group(5)) - int(run.group(4))
                    out += [(int(run.group(4)) + step * i, x, "pct" if run.group(1) == "pct" else "count",
                             "A%d" % (int(run.group(2)) + i), None) for i, x in enumerate(syms)]
                    last = syms
                else:
                    bad("a counter item of %s not read: %r" % (m.group(1), item))
            mix[m.group(1)] = out
    for lead, header, rows in tables(lines):
        g = next((x.group(1).lower() for x in [re.match(r"^([A-Z][\w -]*? sets)\. ", lead)] if x), None)
        if header[:2] == ["offset", "counter (zqcore0 form)"]:
            layouts["per-core stall sets"] = ("one", None, [(int(r[0]), unquote(r[1]), unquote(r[2])) for r in rows])
        elif header[:1] == ["i"] and "hit key" in header:
            layouts["instruction-cache sets"] = ("cache", None, [(int(r[1]), unquote(r[2]), int(r[4]), unquote(r[5]))
                                                                 for r in rows])
        elif header[:1] == ["j"] and "key" in header:
            layouts["multiple-pipe sets"] = ("j", groups["multiple-pipe sets"].get("form"),
                                             [(int(r[1]), unquote(r[2])) for r in rows])
        elif header[:1] == ["set"] and ("zqcore" in header or "zqcores" in header):
            for r in rows:
                row = dict(zip(header, r))
                cores = [int(x) for x in re.findall(r"\d+", row.get("zqcore") or row.get("zqcores"))]
                if " to " in (row.get("zqcores") or ""):
                    cores = list(range(cores[0], cores[1] + 1))
                members.append((unquote(r[0]), cores, row.get("bank"), unquote(row["guid"]), row.get("capacity"),
                                row.get("multiplexer entries"), row.get("boolean variant")))
        elif header[:1] == ["variant"]:
            for r in rows:
                values = [int(v, 16) for v in re.findall(r"0x[0-9a-fA-F]+", r[5])]
                for a, b in re.findall(r"(\d+)(?: to (\d+))?", r[1]):
                    for n in range(int(a), int(b or a) + 1):
                        variants["VectorEngine%d" % n] = (r[0], int(r[2]), [(reg, {0xd904: int(r[3], 16), 0xd914: int(r[4], 16)}.get(
                            reg, 0)) for reg in PROLOGUE] + [(0xd940 + 4 * i, v) for i, v in enumerate(values)])
        elif header[:1] == ["slot"] and rows and rows[0][0].startswith("A"):
            slots.update((r[0], (unquote(r[1]), unquote(r[2]))) for r in rows)
        elif header[:4] == ["set", "guid", "capacity", "flexible entries"]:
            mix_sets.update((unquote(r[0]), (unquote(r[1]), int(r[2]), int(r[3]), int(r[4]))) for r in rows)
        elif header == ["set", "entries", "values"]:
            flex.update((unquote(r[0]), [int(v, 16) for v in r[2].split(", ")]) for r in rows)
    groups_of = {}
    for lead, header, rows in tables(lines):
        pass
    # Which group a member belongs to: the table it stands in follows its group's paragraph.
    group, order = None, []
    for line in lines:
        m = re.match(r"^([A-Z][\w -]*? sets)\. ", line)
        group = m.group(1).lower() if m else group
        m = re.match(r"^\| `(VectorEngine\d+)` \|", line)
        if m and group:
            groups_of.setdefault(m.group(1), group)

    def eq(key):
        return "E%s" % names.get(key, "?").lstrip("E")

    def name_of(sym):
        return " ".join(word.get(w, w) for w in sym.split("_"))

    for sym, cores, bank, guid, room, mux, variant in members:
        g, e, grp = full.get(sym), empty.get(sym), groups_of.get(sym)
        info = groups.get(grp, {})
        kind, form, layout = layouts.get(grp, (None, None, None))
        if g is None or e is None or layout is None:
            bad("%s: not registered or no layout" % sym)
            continue
        if kind == "one":
            want = [(off, re.sub(r"ZQCORE0(?!\d)", "ZQCORE%d" % cores[0], c), k) for off, c, k in layout]
        elif kind == "cache":
            want = [(h, "ICACHE_HIT_BANK%s_ZQCORE%d" % (bank, c), hk) for (h, hk, _, _), c in zip(layout, cores)] + \
                   [(mo, "ICACHE_MISS_BANK%s_ZQCORE%d" % (bank, c), mk) for (_, _, mo, mk), c in zip(layout, cores)]
        else:
            want = [(off, re.sub(r"ZQCORE0(?!\d)", "ZQCORE%d" % c, form), k) for (off, k), c in zip(layout, cores)]
        want = [(c, name_of(c), "float" if k.endswith("_pct") else "u64", off, eq(k),
                 "100.0" if k.endswith("_pct") else "none") for off, c, k in want]
        got = [tuple(c[:6]) for c in g["counters"][3:]]
        room = int(room or info.get("capacity") or 0)
        size = want[-1][3] + (4 if want[-1][2] == "float" else 8)
        given = sizes.get(grp, next((v for (a, b), v in [(k, v) for k, v in sizes.items() if isinstance(k, tuple)]
                                     if int(a[12:]) <= int(sym[12:]) <= int(b[12:])), None))
        if (g["guid"], g["room"], g["value_size"]) != (guid, room, size) or got != want or given != size or \
                room != 3 + len(want):
            bad("%s with every core: %s room %d size %d (text %s), counters %s" % (
                sym, g["guid"], g["room"], g["value_size"], given, [x for x in got if x not in want][:2]))
        if [c[0] for c in e["counters"]] != [o[0] for o in OPENING] or e["value_size"] != 24:
            bad("%s with no core: %s" % (sym, [c[0] for c in e["counters"]]))
        mx = [tuple(r[:2]) for r in g["mux"]]
        want_sel = selects[2] if selects and sym == selects[3] else selects and selects[max(cores) >= 8]
        if len(mx) != int(mux or info.get("mux") or 0) or mx[:1] != [(0x0d04, 0x200)] or mx[-2:] != MUX_TAIL or \
                [v for r, v in mx if r == 0x9884] != want_sel:
            bad("%s: the mux list is not its frame of %s writes" % (sym, mux or info.get("mux")))
        v = variants.get(sym)
        if v is None or (variant or info.get("variant")) != v[0] or [tuple(r[:2]) for r in g["boolean"]] != v[2]:
            bad("%s: the boolean list is not variant %s" % (sym, variant or info.get("variant")))
    for sym, (guid, room, entries, size) in mix_sets.items():
        g, e = full.get(sym), empty.get(sym)
        counters = mix.get(sym)
        if g is None or e is None or not counters:
            bad("%s: not registered or no counter list" % sym)
            continue
        want = []
        for off, c, kind, slot, mx in counters:
            key = slot if slot.startswith("korva") else slots[slot][0 if kind == "count" else 1]
            want.append((c, name_of(c), "float" if kind == "pct" else "u64", off, eq(key),
                         "100.0" if kind == "pct" else eq(mx or count_max)))
        got = [tuple(c[:6]) for c in g["counters"][3:]]
        if (g["guid"], g["room"], g["value_size"], len(want) + 3) != (guid, room, size, room) or got != want:
            bad("%s: %s room %d size %d, counters %s" % (sym, g["guid"], g["room"], g["value_size"],
                                                         [x for x in got if x not in want][:2]))
        if (e["value_size"], len(e["counters"])) != (size, room):
            bad("%s changes with the device: %s" % (sym, (e["value_size"], len(e["counters"]))))
        if g["mux"] or [tuple(r[:2]) for r in g["flex"]] != list(zip(regs, flex.get(sym, []))) or \
                len(g["flex"]) != entries:
            bad("%s: its lists are not the flexible list of %d and no mux list" % (sym, entries))
        v = variants.get(sym)
        if v is None or [tuple(r[:2]) for r in g["boolean"]] != v[2]:
            bad("%s: the boolean list is not its variant's" % sym)
    figures = 0
    for line in lines:
        m = re.match(r"^- (?:Only ZQCORE(\d+) (?:of ZQCORE0 to ZQCORE3 )?present|ZQCORE(\d+) absent, "
                     r"(?:all others present|ZQCORE0 to ZQCORE(\d+) present)): (.*)$", line)
        if not m:
            continue
        if m.group(1):
            cores = [int(m.group(1))]
        elif m.group(3):
            cores = list(range(int(m.group(3)) + 1))
        else:
            cores = [c for c in range(16) if c != int(m.group(2))]
        got = dump(tool, core_device(cores), 0)[0]
        for clause in m.group(4).rstrip(".").split("; "):
            s_ = re.search(r"`(VectorEngine\d+)`", clause)
            g = s_ and got.get(s_.group(1))
            if not g:
                continue
            at = {c[0]: c[3] for c in g["counters"]}
            for c, off in re.findall(r"`(\w+)` (?:still )?at (\d+)", clause):
                if at.get(c) != int(off):
                    bad("%s: %s at %s, the edge case says %s" % (s_.group(1), c, at.get(c), off))
            size = re.search(r"`result_data_size` (?:still )?(\d+)", clause)
            count = re.search(r"has (\d+) counters", clause)
            if size and g["value_size"] != int(size.group(1)) or count and len(g["counters"]) != int(count.group(1)) or \
                    "common three only" in clause and len(g["counters"]) != 3:
                bad("%s: %s; the edge case says %s" % (s_.group(1), (len(g["counters"]), g["value_size"]), clause))
            figures += 1
    if not members or not mix_sets or not variants or not figures:
        bad("nothing read of the vector-engine tables")
    return len(members) + len(mix_sets) + figures


def check(tool, secs, names, formulas, bad):
    want, tabs, lists, figures = [], {}, {}, []
    for title in SECTIONS:
        lines = secs[title]
        sets = set_table(lines)
        want += sets
        tabs.update(counter_tables(lines))
        lists.update(written_lists(lines, [s["symbol"] for s in sets]))
        figures += edge_figures(lines, [s["symbol"] for s in sets])
    full, n_full = dump(tool, ["0xff", "1", ":".join(["ff"] * 8)], 0xffffffffffffffff)
    empty, n_empty = dump(tool, ["0", "1", "0"], 0)
    order = [w["symbol"] for w in sorted(want, key=lambda w: w["position"])]
    tabled = [s for s in full if s in order]
    member_count = sum(len(member_tables(secs[t])[0]) for t in MEMBER_SECTIONS) + 14 + sum(
        len(rows) for t in ZQCORE_SECTIONS for _, header, rows in tables(secs[t])
        if header[:1] == ["set"] and "zqcores" in header) + sum(
        len(rows) for t in PLACE_SECTIONS for _, header, rows in tables(secs[t]) if header[:4] == ["set", "guid", "mux", "bool"]) + \
        sum(len(rows) for t in REPORT_SECTIONS for _, header, rows in tables(secs[t])
            if header[:5] == ["set", "guid", "capacity", "mux", "bool"]) + \
        sum(len(rows) for t in GROUP_SECTIONS for _, header, rows in tables(secs[t])
            if header[:1] == ["set"] and "mux entries" in header) + \
        sum(len(rows) for t in VECTOR_SECTIONS for _, header, rows in tables(secs[t])
            if header[:1] == ["set"] and "guid" in header)
    if tabled != order or n_full != len(order) + member_count or n_empty != n_full:
        bad("sets or order differ: %s, documents %s" % (list(full), order))
        return 0
    maxima = {"none": "none", "100.0": "100.0", "2.0": "2.0"}
    for w in want:
        g, sym = full[w["symbol"]], w["symbol"]
        if (g["guid"], g["name"], g["room"]) != (w["guid"], w["name"], w["room"]):
            bad("%s: GUID, name or room %s %s %d" % (sym, g["guid"], g["name"], g["room"]))
        if len(g["counters"]) != w["room"]:
            bad("%s: %d counters with every bit set, room %d" % (sym, len(g["counters"]), w["room"]))
        for kind in ("flex", "boolean", "mux"):
            rows = [tuple(r[:2]) for r in g[kind]]
            if len(rows) != w[kind]:
                bad("%s: %s list of %d rows, documents %d" % (sym, kind, len(rows), w[kind]))
            if kind == "boolean" and [r[0] for r in rows[:8]] != PROLOGUE:
                bad("%s: the boolean list does not open with the prologue" % sym)
            if kind == "mux" and rows and (rows[0] != (0x0d04, 0x200) or rows[-2:] != MUX_TAIL):
                bad("%s: the mux list's frame" % sym)
            pairs, whole = lists.get((sym, kind), ([], False))
            if whole and rows != pairs:
                bad("%s: the %s list is not the documents' %d writes" % (sym, kind, len(pairs)))
            it = iter(rows)
            if not whole and not all(p in it for p in pairs):
                bad("%s: the %s list lacks the documents' writes in their order" % (sym, kind))
            if whole and any(r[2] for r in g[kind]):
                bad("%s: the complete %s list holds placeholders" % (sym, kind))
        table = [(off, s, None, "u64", r, m, "") for s, off, r, m in OPENING] + tabs.get(sym, [])
        if sym in tabs and len(table) != w["room"]:
            bad("%s: the documents' tables give %d counters, room %d" % (sym, len(table), w["room"]))
        got = {c[0]: c for c in g["counters"]}
        for off, s, name, dtype, read, mx, test in table:
            c = got.get(s)
            if not c:
                bad("%s: no counter %s" % (sym, s))
                continue
            if (c[3], c[2]) != (off, dtype) or (name is not None and c[1] != name):
                bad("%s: %s is %s %s at %d, documents %s %s at %d" % (sym, s, c[2], c[1], c[3], dtype, name, off))
            if c[4] != "E%s" % names.get(read, "?").lstrip("E"):
                bad("%s: %s reads %s, documents %s" % (sym, s, c[4], read))
            m = maxima.get(mx) or (names.get(mx) and "E%s" % names[mx].lstrip("E"))
            if c[5] != m:
                bad("%s: %s max %s, documents %s" % (sym, s, c[5], mx))
            if test and s in {x[0] for x in empty[sym]["counters"]}:
                bad("%s: %s is tested (%s) but present with nothing present" % (sym, s, test))
    for sym, n, size, every in figures:
        g = (full if every else empty).get(sym)
        if g is None or (len(g["counters"]), g["value_size"]) != (n, size):
            bad("%s (%s): %s; the edge case says %d counters, data size %d" % (
                sym, "every bit" if every else "none", g and (len(g["counters"]), g["value_size"]), n, size))
    members = sum(check_members(full, empty, secs[title], names, bad) for title in MEMBER_SECTIONS)
    members += check_memory(full, empty, secs["Memory sets"], names, bad)
    members += sum(check_zqcores(full, empty, secs[t], formulas, names, bad) for t in ZQCORE_SECTIONS)
    members += sum(check_place_sets(tool, full, empty, secs[t], names, bad) for t in PLACE_SECTIONS)
    members += sum(check_report_sets(tool, full, empty, secs[t], names, bad) for t in REPORT_SECTIONS)
    members += sum(check_group_sets(tool, full, empty, secs[t], names, bad) for t in GROUP_SECTIONS)
    members += sum(check_vector_sets(tool, full, empty, secs[t], names, bad) for t in VECTOR_SECTIONS)
    return len(figures) + members


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--documents", required=True)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--names", required=True, help="the named read and max routines of the catalogue")
    args = ap.parse_args()
    problems = []
    figures = check(args.tool, sections(args.documents), routine_numbers(args.names),
                    equation_formulas(args.names), problems.append)
    if figures == 0:
        problems.append("no edge-case figure read")
    for p in problems[:30]:
        print(p)
    if problems:
        print("%d differences" % len(problems))
        return 1
    print("the catalogue of platform 25 agrees with the documents: %d edge-case figures and member sets" % figures)
    return 0


if __name__ == "__main__":
    sys.exit(main())
