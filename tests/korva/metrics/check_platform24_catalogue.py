#!/usr/bin/env python3
"""Re-reads the catalogue of platform 24 from the design documents' text and compares it with
what the library registers (the dump tool).

Written apart from the extractors and the catalogue generator. From the four sections of the
catalogue it reads the registration lists (position, symbol, display name, GUID, counters and
optional counters, data size with every counter, register-list lengths, in each section's own
form), the boolean-list tables of the extended ranges, the counter tables given in full (symbol,
offset, data type) and the register rows the text writes out (whole lists, or their first and
last rows around an ellipsis). It then dumps the catalogue with every slice and subslice present
and with none, and checks every figure: the order, names, GUIDs and rooms, the data sizes, the
counters that stay without a topology, the list lengths, the rows and the telling tables."""
import argparse
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalogue_documents import sections  # noqa: E402

SECTIONS = ["Catalogue of platform 24", "Platform 24 extended sets Ext1 to Ext100",
            "Platform 24 extended sets Ext101 to Ext200", "Platform 24 extended sets Ext201 to Ext1010"]
GUID = r"([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})"
ALL = "0xffffffffffffffff"


def boolean_tables(lines):
    """List number -> pairs in all, from a table whose header begins with "| List | Pairs in all"."""
    out, inside = {}, False
    for line in lines:
        if line.startswith("| List | Pairs in all"):
            inside = True
            continue
        if inside:
            m = re.match(r"^\| (\d+) \| (\d+) \|", line)
            if m:
                out[int(m.group(1))] = int(m.group(2))
            elif not line.startswith("|"):
                inside = False
    return out


def registration(texts):
    """Every set of the four lists, in order."""
    out = []
    forms = [
        (0, r'^- (\d+): "([^"]+)"(?:, display name "([^"]+)")?, GUID "%s", (\d+) counters(?: \((\d+) optional\))?\.$'
         % GUID, ("pos", "symbol", "name", "guid", "counters", "optional")),
        (1, r'^- (\d+): "(Ext\d+)", "%s": (\d+) counters, (none|\d+) optional: .*; data size (\d+); mux (\d+), '
         r'boolean list (\d+)\.$' % GUID, ("pos", "symbol", "guid", "counters", "optional", "size", "mux", "blist")),
        (2, r'^- (\d+): "(Ext\d+)", "%s"; (\d+) counters, (\d+) optional; mux (\d+), boolean (\d+); data size (\d+)\.$'
         % GUID, ("pos", "symbol", "guid", "counters", "optional", "mux", "boolean", "size")),
        (3, r'^- (\d+) "(Ext\d+)" "%s": (\d+) counters(?:, (\d+) optional)?; (?:flex (\d+), )?(?:mux (\d+), )?'
         r'boolean (\d+)\.$' % GUID, ("pos", "symbol", "guid", "counters", "optional", "flex", "mux", "boolean")),
    ]
    for i, pattern, keys in forms:
        tables = boolean_tables(texts[i])
        for line in texts[i]:
            m = re.match(pattern, line)
            if not m:
                continue
            s = dict(zip(keys, m.groups()))
            for k in ("pos", "counters", "optional", "size", "mux", "boolean", "flex", "blist"):
                if k in s:
                    s[k] = 0 if s[k] in (None, "none") else int(s[k])
            s["name"] = s.get("name") or s["symbol"]
            if "blist" in s:
                s["boolean"] = tables[s["blist"]]
            s["part"] = i
            out.append(s)
    return out


BOOLEAN_HEAD = (0xd900, 0xd904, 0xd910, 0xd914, 0xd920, 0xdc40, 0xdd40, 0x2b2c)
def heading(line):
    """The set whose rows follow a heading line ("Set "X"", "Ext1 (position 32)", ""Ext224":")."""
    m = (re.match(r'^Set "(\w+)"', line) or re.match(r"^(Ext\d+) \(position", line) or
         re.match(r'^"(Ext\d+)":', line))
    return m.group(1) if m else None


PAIR = re.compile(r"\{(0x[0-9a-fA-F]+), (0x[0-9a-fA-F]+)\}")


def written_rows(lines):
    """(set, list kind) -> (head rows, tail rows or None for a whole list), from the sentences that
    write a list's rows out, under the set whose heading comes last before them."""
    out, current = {}, None
    for line in lines:
        current = heading(line) or current
        if not current:
            continue
        # A line may write several lists ("Mux list ... Boolean list ..."): split at each name.
        for part in re.split(r"(?=(?:\b|- )(?:[Mm]ux|[Bb]oolean|[Ff]lex) list)", line):
            k = re.match(r"^(?:- )?([Mm]ux|[Bb]oolean|[Ff]lex) list", part)
            if not k or "as list" in part or "the same" in part.split(":")[0]:
                continue
            kind = k.group(1).lower()
            body = part
            if "the head with" in body:
                # The eight-pair head that every boolean list begins with, its two values given.
                given = [(int(a, 16), int(b, 16)) for a, b in PAIR.findall(body)]
                values = dict(given[:2])
                head = [(r, values.get(r, 0)) for r in BOOLEAN_HEAD] + given[2:]
                out.setdefault((current, kind), (head, None))
                continue
            if re.search(r"\bfirst\b", body):
                first, _, last = body.partition(" last ")
                head = [(int(a, 16), int(b, 16)) for a, b in PAIR.findall(first)]
                tail = [(int(a, 16), int(b, 16)) for a, b in PAIR.findall(last)]
            else:
                split = re.split(r"\.\.\.|…", body, maxsplit=1)
                head = [(int(a, 16), int(b, 16)) for a, b in PAIR.findall(split[0])]
                tail = [(int(a, 16), int(b, 16)) for a, b in PAIR.findall(split[1])] if len(split) > 1 else None
            if head:
                out.setdefault((current, kind), (head, tail))
    return out


def selectors(lines):
    """set -> [(pair, value)] of the sentences "selectors at pairs 1 (0x0), 25 (0x1) and 46 (0x0)"."""
    out, current = {}, None
    for line in lines:
        m = re.match(r"^(Ext\d+) \(position", line)
        if m:
            current = m.group(1)
        m = re.search(r"selectors at pairs (.*?)\.", line)
        if m and current:
            out[current] = [(int(p), int(v, 16)) for p, v in re.findall(r"(\d+) \((0x[0-9a-fA-F]+)\)", m.group(1))]
    return out


def telling_rows(lines):
    """set -> [(offset, symbol, data type)] of the counter tables given in full."""
    out, current = {}, None
    for line in lines:
        current = heading(line) or current
        m = re.match(r'^\| (\d+) \| "([A-Za-z0-9_]+)" \| `?(uint64|float)`? \|', line)
        if m and current:
            out.setdefault(current, []).append((int(m.group(1)), m.group(2), m.group(3)))
    return out


def dump(tool, args):
    res = subprocess.run([tool, "sets", "p24"] + args, capture_output=True, text=True)
    if res.returncode != 0:
        sys.exit("dump failed: %s" % res.stderr)
    return [json.loads(l) for l in res.stdout.splitlines() if l.startswith('{"guid"')]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--documents", required=True)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--sets", type=int, default=345, help="how many sets of the order the library holds")
    args = ap.parse_args()
    docs = sections(args.documents)
    texts = [docs[t] for t in SECTIONS]
    listed = registration(texts)
    if len(listed) != 345:
        sys.exit("read %d sets from the text, not 345" % len(listed))
    listed = listed[:args.sets]
    full = dump(args.tool, [ALL, ALL, "0", "0"])
    empty = dump(args.tool, ["--device", "0x0", "1", "00", "0", "0", "0", "0"])
    errors = []
    if len(full) != len(listed):
        errors.append("%d sets registered, the text lists %d" % (len(full), len(listed)))
    for i, (s, f, e) in enumerate(zip(listed, full, empty)):
        if s["pos"] != i + 1:
            errors.append("%s: position %d read as %d" % (s["symbol"], s["pos"], i + 1))
        for key, got in (("symbol", f["symbol"]), ("name", f["name"]), ("guid", f["guid"]),
                         ("counters", f["room"]), ("counters", len(f["counters"]))):
            if s[key] != got:
                errors.append("%s: %s %r, the text gives %r" % (s["symbol"], key, got, s[key]))
        if "size" in s and f["value_size"] != s["size"]:
            errors.append("%s: data size %d, the text gives %d" % (s["symbol"], f["value_size"], s["size"]))
        if len(e["counters"]) != s["counters"] - s["optional"]:
            errors.append("%s: %d counters without a topology, the text gives %d of %d optional" % (
                s["symbol"], len(e["counters"]), s["optional"], s["counters"]))
        if s["part"] and s["optional"] == s["counters"] - 3 and e["value_size"] != 24:
            errors.append("%s: data size %d without a topology, not 24" % (s["symbol"], e["value_size"]))
        for kind in ("flex", "mux", "boolean"):
            if kind in s and len(f[kind]) != s[kind]:
                errors.append("%s: %s list of %d rows, the text gives %d" % (s["symbol"], kind, len(f[kind]), s[kind]))
    by_symbol = {f["symbol"]: f for f in full}
    rows = {}
    tables = {}
    for lines in texts:
        rows.update(written_rows(lines))
        tables.update(telling_rows(lines))
    held = {s["symbol"] for s in listed}
    for (symbol, kind), (head, tail) in sorted(rows.items()):
        f = by_symbol.get(symbol)
        if symbol not in held:
            continue
        if not f:
            errors.append("no set %s for its written %s rows" % (symbol, kind))
            continue
        got = [(r[0], r[1]) for r in f[kind]]
        if tail is None:
            if got != head:
                errors.append("%s: %s list differs from the rows written out" % (symbol, kind))
            continue
        if got[:len(head)] != head or (tail and got[-len(tail):] != tail):
            errors.append("%s: %s list's first or last rows differ from the text" % (symbol, kind))
    selected = {}
    for lines in texts:
        selected.update(selectors(lines))
    for symbol, picks in sorted(selected.items()):
        if symbol not in held:
            continue
        mux = by_symbol[symbol]["mux"]
        for pair, value in picks:
            if pair >= len(mux) or (mux[pair][0], mux[pair][1]) != (0x9884, value):
                errors.append("%s: mux pair %d is not the selector 0x%x" % (symbol, pair, value))
    for symbol, table in sorted(tables.items()):
        f = by_symbol.get(symbol)
        if symbol not in held:
            continue
        if not f:
            errors.append("no set %s for its table" % symbol)
            continue
        got = {(c[3], c[0], {"u64": "uint64"}.get(c[2], c[2])) for c in f["counters"]}
        for row in table:
            if row not in got:
                errors.append("%s: no counter %s (%s) at %d" % (symbol, row[1], row[2], row[0]))
    for e in errors[:60]:
        print(e)
    if errors:
        sys.exit("%d differences" % len(errors))
    print("platform 24: %d sets, %d written lists and %d tables agree with the text" % (
        len(full), len(rows), len(tables)))


if __name__ == "__main__":
    main()
