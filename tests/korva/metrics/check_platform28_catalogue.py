#!/usr/bin/env python3
"""Re-reads the two catalogues of platforms 28 and 29 from the design documents' text and compares
them with what the library registers (the dump tool).

Written apart from the extractors and the catalogue generator. The render, compute and test sets
of both catalogues come from their own section: the member table (GUIDs, capacity, list lengths,
data size), the flex lists, the counter tables and the counter-info entries' data types; each is
checked with the configuration's subslice bit 0 and without it. From each catalogue's section it
reads the registration order (the line of every set's symbol, those the section defines in bold)
and the sets the section defines (its lines "- `SYMBOL` "GUID" (name "..."): N counters; flex F,
mux M, boolean B; then ..."), each counter token with its read, kind, maximum and tag, runs
"`X0`..`X3` reads ..." expanded. It dumps each catalogue with every unit present, with none, and
with each unit alone (slice 0 or 1, ZqCore 0 to 7), and checks: the registered sets are the
bold ones in the order's sequence, none missing; names, GUIDs, rooms, list lengths; every counter
with its offset laid out by data type (a left-out counter keeps its place), data type, read
equation (the routine's through the alias file) and maximum; which counters each unit brings;
the data sizes; the opening and closing multiplexer rows and the boolean prologue; and that no
GUID is in both catalogues. The unit, L3-bank, memory-traffic, per-core and slice-level pipeline
sets are re-read and compared by check_platform28_units, and so are the QVU activity and
instruction-mix sets (one definition, a GUID per catalogue)."""
import argparse
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalogue_documents import cells, sections  # noqa: E402
import check_platform28_units as units  # noqa: E402  (the unit, L3-bank, memory and per-core sets)

CATALOGUES = [
    ("p28_29_small", "Catalogue registration, platforms 28 and 29, up to 64 EUs", 149, 0x74010002),
    ("p28_29_large", "Catalogue registration, platforms 28 and 29, 65 to 128 EUs", 251, 0x72010002),
]
SET = re.compile(r'^- `([A-Za-z0-9_]+)` "([0-9a-f-]{36})"(?: \(name "([^"]+)"\))?: (\d+) counters; flex (\d+), '
                 r'mux (\d+), boolean (\d+); then (.*)\.$')
ORDER_LEAD = re.compile(r"calls the (\d+) registration routines in this order")
STANDARD = [("GpuTime", "u64"), ("GpuCoreClocks", "u64"), ("AvgGpuCoreFrequency", "u64")]
# A unit alone: the device's slice bits, stride and subslice bytes, and the tag it satisfies.
UNITS = [("D0", "0x1", "1", "00:00"), ("D1", "0x2", "1", "00:00")] + [
    ("Z%d" % z, "0x0", "1", ("%02x:00" % (1 << z)) if z < 4 else ("00:%02x" % (1 << (z - 4)))) for z in range(8)]


def order(lines):
    """The registration order: (symbol, bold) pairs of the line after the lead paragraph."""
    for i, line in enumerate(lines):
        m = ORDER_LEAD.search(line)
        if not m:
            continue
        nxt = next(l for l in lines[i + 1:] if l.strip())
        cells = [c.strip() for c in nxt.rstrip(".").split(", ")]
        out = []
        for c in cells:
            bold = c.startswith("**")
            out.append((c.strip("*").strip("`"), bold))
        if len(out) != int(m.group(1)):
            sys.exit("order of %s sets lists %d" % (m.group(1), len(out)))
        return out
    sys.exit("no registration order")


def tokens(text):
    """The counters of a set line's tail: (symbol, read, kind, max, tag)."""
    out = []
    for t in text.split("; "):
        run = re.match(r"^`([A-Z_a-z0-9]*?)(\d+)`\.\.`[A-Z_a-z0-9]*?(\d+)` reads (.*?)( pct| ratio| float)?"
                       r"(?: \[(.*)\])?$", t)
        if run:
            # The kind after the reads is every counter's of the run.
            stem, a, b, reads, kind, tags = run.groups()
            n = int(b) - int(a) + 1
            reads = [r.strip() for r in reads.split(",")]
            tags = [x.strip() for x in tags.split(",")] if tags else [None] * n
            tags = tags * n if len(tags) == 1 else tags
            for k in range(n):
                out += tokens("`%s%d` %s%s%s" % (stem, int(a) + k, reads[k], kind or "",
                                                 " [%s]" % tags[k] if tags[k] else ""))
            continue
        m = re.match(r"^`([^`]+)` (\S+)( pct| ratio| float)?(?: max `([a-z0-9_]+)`)?(?: \[([A-Z0-9]+)\])?$", t)
        if not m:
            sys.exit("counter token %r" % t)
        read = m.group(2).strip("`")
        if re.fullmatch(r"[ABC]\d+(\+[ABC]\d+)*", read):
            read = "korva_perf_read_" + "_plus_".join(p.lower() for p in read.split("+"))
        out.append((m.group(1), read, (m.group(3) or " none").strip(), m.group(4), m.group(5)))
    return out


def defined(lines):
    out = {}
    for line in lines:
        m = SET.match(line)
        if m:
            sym, guid, name, n, flex, mux, boolean, rest = m.groups()
            out[sym] = {"guid": guid, "name": name or sym, "room": int(n), "flex": int(flex), "mux": int(mux),
                        "boolean": int(boolean), "tokens": tokens(rest)}
    return out


def aliases(path):
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            cols = line.rstrip("\n").split("\t")
            if len(cols) >= 4 and cols[0].startswith("korva_perf_"):
                out[cols[0]] = cols[3]
    return out


def render_compute_sets(lines):
    """The render, compute and test sets of both catalogues: symbol -> display name, GUIDs (small,
    large), capacity, mux lengths (small, large), boolean and flex lengths, data size, flex rows,
    counter symbols (TestOa's from its table of two formula columns), the counters present only
    with the configuration's subslice bit 0, and the data type of each counter-info entry."""
    out, dtypes, flex, current, i = {}, {}, {}, None, 0
    while i < len(lines):
        line = lines[i]
        m = re.match(r"^Set-specific counters of `(\w+)`", line)
        if m:
            current = m.group(1)
        if line.startswith("| Symbol name | Display name | GUID, small catalogue"):
            for row in lines[i + 2:]:
                if not row.startswith("|"):
                    break
                c = cells(row)
                mux = [int(x) for x in c[5].split(" / ")]
                out[c[0].strip("`")] = {"name": c[1].strip('"'), "guids": (c[2], c[3]), "room": int(c[4]), "mux": mux,
                                        "boolean": int(c[6]), "flex": int(c[7]), "size": int(c[8]), "counters": [],
                                        "subslice": []}
        elif line.startswith("| Set | Flex list |"):
            for row in lines[i + 2:]:
                if not row.startswith("|"):
                    break
                c = cells(row)
                flex[c[0].strip("`")] = [[int(x, 16) for x in pair.split(" = ")] for pair in c[1].split(", ")]
        elif line.startswith("| Symbol | Name | Category | Type | Data type |"):
            for row in lines[i + 2:]:
                if not row.startswith("|"):
                    break
                c = cells(row)
                dtypes[c[0].strip("`")] = {"UINT64": "u64", "FLOAT": "float"}[c[4]]
        elif line.startswith("| # | Symbol |") and current in out:
            for row in lines[i + 2:]:
                if not row.startswith("|"):
                    break
                c = cells(row)
                out[current]["counters"].append(c[1].strip("`"))
                if c[-1] == "perf subslice bit 0":
                    out[current]["subslice"].append(c[1].strip("`"))
            current = None
        i += 1
    for sym, s in out.items():
        s["flex_rows"] = flex.get(sym, [])
    return out, dtypes


def check_render_compute(cat, which, sets, dtypes, full, masked, errors):
    """The render, compute and test sets of one catalogue (which: 0 small, 1 large) against the
    dumps with the configuration's subslice bit 0 set (full) and clear (masked)."""
    for sym, s in sets.items():
        f, m = full.get(sym), masked.get(sym)
        if not f or not m:
            errors.append("%s %s: not registered" % (cat, sym))
            continue
        for key, got, want in (("guid", f["guid"], s["guids"][which]), ("name", f["name"], s["name"]),
                               ("room", f["room"], s["room"]), ("mux", len(f["mux"]), s["mux"][which]),
                               ("boolean", len(f["boolean"]), s["boolean"]), ("flex", len(f["flex"]), s["flex"]),
                               ("size", f["value_size"], s["size"])):
            if got != want:
                errors.append("%s %s: %s %r, the text gives %r" % (cat, sym, key, got, want))
        want = [x for x, _ in STANDARD] + s["counters"]
        if [c[0] for c in f["counters"]] != want:
            errors.append("%s %s: counters %s, the text gives %s" % (cat, sym, [c[0] for c in f["counters"]], want))
            continue
        offsets = layout(STANDARD + [(x, dtypes[x]) for x in s["counters"]])
        if [c[3] for c in f["counters"]] != offsets or [c[2] for c in f["counters"][3:]] != [dtypes[x] for x in
                                                                                           s["counters"]]:
            errors.append("%s %s: offsets or data types differ from the entries' layout" % (cat, sym))
        if [c[0] for c in m["counters"]] != [x for x in want if x not in s["subslice"]]:
            errors.append("%s %s: without subslice bit 0 keeps %s" % (cat, sym, [c[0] for c in m["counters"]]))
        if [r[:2] for r in f["flex"]] != s["flex_rows"]:
            errors.append("%s %s: flex list %s, the text gives %s" % (cat, sym, f["flex"], s["flex_rows"]))
        if f["mux"] and f["mux"][0][:2] != [0xd04, 0x200]:
            errors.append("%s %s: multiplexer list opens with %s" % (cat, sym, f["mux"][0]))


def dump(tool, cat, device, config=("0", "0")):
    res = subprocess.run([tool, "sets", cat, "--device"] + list(device) + list(config) + ["0", "0"],
                         capture_output=True, text=True)
    if res.returncode != 0:
        sys.exit("dump failed: %s" % res.stderr)
    return {d["symbol"]: d for d in (json.loads(l) for l in res.stdout.splitlines() if l.startswith('{"guid"'))}


def layout(counters):
    """The offsets of a counter list laid out by data type: 8 bytes for u64, 4 for float."""
    offsets, at = [], 0
    for _, dtype in counters:
        size = 8 if dtype == "u64" else 4
        at = (at + size - 1) // size * size
        offsets.append(at)
        at += size
    return offsets


def check_set_line(cat, sym, s, f, opening, empty, alone, names, guids, errors, loose=()):
    """Compares one set that a set line defines (s) with its dump with every unit present (f):
    the texts, GUID and list lengths, but for the keys in `loose`; the GUID's first registration
    (into guids); the counters, `opening` and then the line's tokens, with their offsets laid out
    by data type, reads and maxima (through the alias file `names`); the data size; and, in the
    dump with no unit (empty) and with each unit alone (alone, by the unit's tag), the counters
    the tokens' tags keep and the data size their last one gives. Returns False when the
    counters differ, where nothing further of the set is worth comparing."""
    for key, got in (("guid", f["guid"]), ("name", f["name"]), ("room", f["room"]),
                     ("flex", len(f["flex"])), ("mux", len(f["mux"])), ("boolean", len(f["boolean"]))):
        if s[key] != got and key not in loose:
            errors.append("%s %s: %s %r, the text gives %r" % (cat, sym, key, got, s[key]))
    if s["guid"] in guids:
        errors.append("%s %s: GUID also in %s" % (cat, sym, guids[s["guid"]]))
    guids[s["guid"]] = "%s %s" % (cat, sym)
    skip = len(opening)
    want = opening + [(t[0], "u64" if t[2] == "none" else "float") for t in s["tokens"]]
    offsets = layout(want)
    got = [(c[0], c[2]) for c in f["counters"]]
    if got != want:
        errors.append("%s %s: counters %s, the text gives %s" % (cat, sym, got, want))
        return False
    for c, off, t in zip(f["counters"][skip:], offsets[skip:], s["tokens"]):
        symbol, read, kind, mx, tag = t
        if c[3] != off:
            errors.append("%s %s %s: offset %d, laid out %d" % (cat, sym, symbol, c[3], off))
        if c[4] != names.get(read):
            errors.append("%s %s %s: reads %s, %s is %s" % (cat, sym, symbol, c[4], read, names.get(read)))
        want_max = {"pct": "100.0", "ratio": "2.0"}.get(kind) or (names.get(mx) if mx else "none")
        if c[5] != want_max:
            errors.append("%s %s %s: max %s, the text gives %s" % (cat, sym, symbol, c[5], want_max))
    tags = {t[0]: t[4] for t in s["tokens"]}
    if f["value_size"] != offsets[-1] + (8 if want[-1][1] == "u64" else 4):
        errors.append("%s %s: data size %d with every unit" % (cat, sym, f["value_size"]))
    for where, d, holds in [("no unit", empty, lambda tag: tag is None)] + [
            (u, alone[u], (lambda u: lambda tag: tag in (None, u))(u)) for u in alone]:
        kept = [c[0] for c in d[sym]["counters"]][skip:]
        expect = [t[0] for t in s["tokens"] if holds(tags[t[0]])]
        if kept != expect:
            errors.append("%s %s with %s: counters %s, the tags keep %s" % (cat, sym, where, kept, expect))
        last = d[sym]["counters"][-1]
        size = last[3] + (8 if last[2] == "u64" else 4)
        if d[sym]["value_size"] != size:
            errors.append("%s %s with %s: data size %d, its last counter ends at %d" %
                          (cat, sym, where, d[sym]["value_size"], size))
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--documents", required=True)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--names", required=True, help="the alias file of the catalogues' read and max routines")
    ap.add_argument("--equations", required=True, help="the counter equations E1 to E818")
    args = ap.parse_args()
    docs, names, errors, guids = sections(args.documents), aliases(args.names), [], {}
    per_set = units.expected(docs)
    for (which, sym), e in per_set.items():
        if e["row"]["guid"] in guids:
            errors.append("%s %s: GUID also in %s" % (which, sym, guids[e["row"]["guid"]]))
        guids[e["row"]["guid"]] = "%s %s" % (which, sym)
    units.check(per_set, lambda cat, device, config: dump(args.tool, cat, device, config),
                units.equation_table(args.equations), errors)
    qvu_mix = units.read_qvu_mix(docs["QVU activity and instruction-mix metric sets of platforms 28 and 29"])
    if sorted(qvu_mix) != ["Ext%d" % n for n in range(1000, 1008)]:
        errors.append("read the QVU-mix sets %s" % sorted(qvu_mix))
    units.check_qvu_mix(qvu_mix, lambda cat, device, config: dump(args.tool, cat, device, config),
                        units.equation_table(args.equations), errors)
    for sym, s in qvu_mix.items():
        for which, guid in s["guids"].items():
            if guid in guids:
                errors.append("%s %s: GUID also in %s" % (which, sym, guids[guid]))
            guids[guid] = "%s %s" % (which, sym)
    overview, dtypes = render_compute_sets(docs["Render, compute and test metric sets of platforms 28 and 29"])
    if sorted(overview) != ["AsyncCompute", "GpuBusyness", "QvuActivity", "RenderBasic", "TestOa"]:
        errors.append("read the render, compute and test sets %s" % sorted(overview))
    for which, (cat, title, total, close) in enumerate(CATALOGUES):
        lines = docs[title]
        listed, sets = order(lines), defined(lines)
        check_render_compute(cat, which, overview, dtypes, dump(args.tool, cat, ("0x3", "1", "ff:ff"), ("0xff", "0xff")),
                             dump(args.tool, cat, ("0x3", "1", "ff:ff"), ("0xff", "0xfe")), errors)
        for sym, s in overview.items():
            if s["guids"][which] in guids:
                errors.append("%s %s: GUID also in %s" % (cat, sym, guids[s["guids"][which]]))
            guids[s["guids"][which]] = "%s %s" % (cat, sym)
        if len(listed) != total or len({s for s, _ in listed}) != total:
            errors.append("%s: the order lists %d distinct sets, not %d" % (cat, len({s for s, _ in listed}), total))
        bold = [s for s, b in listed if b]
        if sorted(bold) != sorted(sets):
            errors.append("%s: bold sets %s, set lines %s" % (cat, sorted(set(bold) ^ set(sets)), ""))
        full = dump(args.tool, cat, ("0x3", "1", "ff:ff"))
        empty = dump(args.tool, cat, ("0x0", "1", "00:00"))
        alone = {tag: dump(args.tool, cat, dev) for tag, *dev in UNITS}
        registered = list(full)
        described = [s for s, b in listed if b or s in overview or s in qvu_mix or
                     (("small", "large")[which], s) in per_set]
        if registered != described:
            errors.append("%s: registers %s, the order's described sets are %s" % (cat, registered, described))
        for sym in bold:
            s, f = sets.get(sym), full.get(sym)
            if not s or not f:
                continue
            if not check_set_line(cat, sym, s, f, STANDARD, empty, alone, names, guids, errors):
                continue
            head = [r[0] for r in f["boolean"][:8]]
            if head != [0xd900, 0xd904, 0xd910, 0xd914, 0xd920, 0xdc40, 0xdd40, 0x2b2c]:
                errors.append("%s %s: boolean prologue %s" % (cat, sym, head))
            if f["mux"] and ([f["mux"][0][:2], f["mux"][-2][:2], f["mux"][-1][:2]] !=
                             [[0xd04, 0x200], [0x9884, 0], [0x9888, close]]):
                errors.append("%s %s: multiplexer frame %s ... %s" % (cat, sym, f["mux"][0], f["mux"][-2:]))
    for e in errors[:40]:
        print(e)
    if errors:
        print("%d differences" % len(errors))
        return 1
    print("the sets of both catalogues agree with the documents (%d GUIDs)" % len(guids))
    return 0


if __name__ == "__main__":
    sys.exit(main())
