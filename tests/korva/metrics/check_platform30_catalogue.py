#!/usr/bin/env python3
"""Re-reads the two catalogues of platforms 30 and 31 from the design documents' text and compares
them with what the library registers (the dump tool).

Written apart from the extractors and the catalogue generator. Each catalogue's registration
section gives its order as position ranges ("- 3 to 13: `A`, ..., `B` (...)"); its sets are the
lines "- `SYMBOL` "GUID" (name "..."): N counters; flex F, mux M, boolean B; then ..." of the
registration section and of the sections of integer sets and sets with floating-point counters,
read with platform 28's token reader. It dumps each catalogue with every unit present, with none,
and with each unit alone (slice 0 or 1, ZqCore 0 to 7), and checks: the registered sets in the
order's sequence, each defined once; names, GUIDs, rooms, list lengths; every counter with its
offset laid out by data type (a left-out counter keeps its place), data type, read equation (the
routine's through the alias file) and maximum; which counters each unit brings; the data sizes;
the multiplexer list's first row; and that no GUID is registered twice."""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalogue_documents import sections  # noqa: E402
from check_platform28_catalogue import STANDARD, UNITS, check_set_line, defined, dump  # noqa: E402

PLATFORMS = "platforms 30 and 31"
CATALOGUES = [
    ("p30_31_small", 165, ["Catalogue registration, %s, up to 64 EUs", "Integer metric sets, %s, up to 64 EUs",
                           "Metric sets with floating-point counters, %s, up to 64 EUs"]),
    ("p30_31_large", 270, ["Catalogue registration, %s, 65 to 128 EUs",
                           "Integer metric sets, %s, 65 to 128 EUs, first half",
                           "Integer metric sets, %s, 65 to 128 EUs, second half",
                           "Metric sets with floating-point counters, %s, 65 to 128 EUs, first half",
                           "Metric sets with floating-point counters, %s, 65 to 128 EUs, second half"]),
]
# Each unit alone: the device's (slice bits, stride, subslice bytes) and the configuration's slice
# and subslice masks; S01 and SS0 test the configuration's.
UNITS_AND_MASKS = [(tag, tuple(dev), ("0", "0")) for tag, *dev in UNITS] + [
    ("S01", ("0x0", "1", "00:00"), ("0x3", "0")), ("SS0", ("0x0", "1", "00:00"), ("0", "0x1"))]
STEP = re.compile(r"^- (\d+)(?: to (\d+))?: ((?:`[A-Za-z0-9_]+`(?:, )?)+) \((?:Part [0-9.]+|this Part)\)$")


def aliases(path):
    """The equation each named routine reads through (a routine of the core, such as
    korva_perf_max_hundred, by its value)."""
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            cols = line.rstrip("\n").split("\t")
            if len(cols) >= 5 and cols[0].startswith("korva_perf_"):
                out[cols[0]] = cols[4] if cols[3] == "core" else cols[3]
    return out


def order(lines):
    """The registration order: the symbols of the position ranges, which must follow each other."""
    out = []
    for line in lines:
        m = STEP.match(line.strip())
        if not m:
            continue
        first, last = int(m.group(1)), int(m.group(2) or m.group(1))
        symbols = re.findall(r"`([A-Za-z0-9_]+)`", m.group(3))
        if first != len(out) + 1 or last - first + 1 != len(symbols):
            sys.exit("order step %d to %d after %d sets lists %d" % (first, last, len(out), len(symbols)))
        out += symbols
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--documents", required=True)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--names", required=True, help="the alias file of the catalogues' read and max routines")
    args = ap.parse_args()
    docs, names, errors, guids = sections(args.documents), aliases(args.names), [], {}
    for cat, total, titles in CATALOGUES:
        titles = [t % PLATFORMS for t in titles]
        listed, sets = order(docs[titles[0]]), {}
        for title in titles:
            for sym, s in defined(docs[title]).items():
                if sym in sets:
                    errors.append("%s %s: defined twice" % (cat, sym))
                sets[sym] = s
        if len(listed) != total or len(set(listed)) != total or sorted(listed) != sorted(sets):
            errors.append("%s: the order lists %d distinct sets of %d, %d defined" %
                          (cat, len(set(listed)), total, len(sets)))
        full = dump(args.tool, cat, ("0x3", "1", "ff:ff"), ("0xff", "0xff"))
        empty = dump(args.tool, cat, ("0x0", "1", "00:00"))
        alone = {tag: dump(args.tool, cat, dev, config) for tag, dev, config in UNITS_AND_MASKS}
        if list(full) != listed:
            errors.append("%s: registers %d sets, not in the order's sequence" % (cat, len(full)))
        for sym in listed:
            s, f = sets.get(sym), full.get(sym)
            if not s or not f:
                errors.append("%s %s: not defined or not registered" % (cat, sym))
                continue
            # The media sets' lines state the standard counters themselves; TestOa's display name is
            # the registration's, not its line's.
            opening = [] if s["tokens"] and s["tokens"][0][0] == "GpuTime" else STANDARD
            if not check_set_line(cat, sym, s, f, opening, empty, alone, names, guids, errors,
                                  loose=("name",) if sym == "TestOa" else ()):
                continue
            first = f["mux"][0][:2] if f["mux"] else None
            if first and first != ([0x38d114, 3] if sym == "TestOam" else [0xd04, 0x200]):
                errors.append("%s %s: multiplexer list opens with %s" % (cat, sym, first))
    for e in errors[:40]:
        print(e)
    if errors:
        print("%d differences" % len(errors))
        return 1
    print("the sets of both catalogues agree with the documents (%d GUIDs)" % len(guids))
    return 0


if __name__ == "__main__":
    sys.exit(main())
