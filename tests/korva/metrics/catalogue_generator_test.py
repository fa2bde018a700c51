#!/usr/bin/env python3
"""The catalogue generator on small description files: every guard form becomes its kind and
argument in the generated condition table, and each failure stops the generator with its text
(an unknown guard, a bit past a 64-bit mask, a counter-info entry or a condition index too wide
for its table field)."""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest

ARGS = None
KINDS = {"always": 0, "slice_mask": 1, "subslice_mask": 2, "register_fields": 3, "device_slice": 4,
         "device_subslice": 5, "core_by_stride": 6}


def run(counters, description):
    """(exit status, conditions of the tables or the error text)."""
    with tempfile.TemporaryDirectory() as tmp:
        cpath, dpath = os.path.join(tmp, "counters.tsv"), os.path.join(tmp, "d.txt")
        with open(cpath, "w", encoding="utf-8") as f:
            for row in counters:
                f.write("\t".join(str(x) for x in row) + "\n")
        with open(dpath, "w", encoding="utf-8") as f:
            f.write(description)
        tables, header = os.path.join(tmp, "t.inc"), os.path.join(tmp, "h.h")
        res = subprocess.run([sys.executable, os.path.join(ARGS.tools, "gen_catalogues.py"), "--counters", cpath,
                              "--equations", ARGS.equations, "--out-tables", tables, "--out-header", header, dpath],
                             capture_output=True, text=True)
        if res.returncode:
            return res.returncode, res.stderr
        with open(tables, encoding="utf-8") as f:
            text = f.read()
        block = text.split("catalogue_conditions[")[1].split("};")[0]
        return 0, [(int(k), int(a, 16)) for k, a in re.findall(r"\{(\d+), 0x([0-9a-f]+)ull\}", block)]


def one_set(rows, room=None):
    counters = [("g", "T", entry, sym, sym, typ, read, "none", cond) for entry, sym, typ, read, cond in rows]
    description = ("list b 1 0x2710=0\n"
                   "set s\nsymbol S\nname S\nguid 00000000-0000-4000-8000-000000000001\nroom %d\n"
                   "flex none\nboolean b\nmux none\ncounters g/T\n"
                   "catalogue p99 s\n" % (room if room is not None else len(rows)))
    return counters, description


class Guards(unittest.TestCase):
    def test_every_form(self):
        forms = [
            ("—", ("always", 0)),
            ("slice_mask bit 3", ("slice_mask", 0x8)),
            ("`subslice_mask` bits 0 or 3 set", ("subslice_mask", 0x9)),
            ("bit 0 or 3", ("subslice_mask", 0x9)),
            ("perf subslice bit 62", ("subslice_mask", 1 << 62)),
            ("a slice of mask 0xc0 present", ("slice_mask", 0xc0)),
            ("slice-pair guard for pair 2", ("slice_mask", 0x30)),
            ("first-subslice guard", ("subslice_mask", 0x1)),
            ("S01", ("slice_mask", 0x3)),
            ("register_fields_enabled", ("register_fields", 0)),
            ("device slice 5", ("device_slice", 0x20)),
            ("slice 3 present", ("device_slice", 0x8)),
            ("D1", ("device_slice", 0x2)),
            ("device subslice (slice 2, subslice 9)", ("device_subslice", 2 << 8 | 9)),
            ("subslice 2 of slice 1 present", ("device_subslice", 1 << 8 | 2)),
            ("ZqCore 29", ("device_subslice", 7 << 8 | 1)),
            ("ZqCore guard for ZqCore 5", ("device_subslice", 1 << 8 | 1)),
            ("ZqCore 6 present", ("device_subslice", 1 << 8 | 2)),
            ("Z7", ("device_subslice", 1 << 8 | 3)),
            ("ZqCore 5 from slice 2", ("device_subslice", 3 << 8 | 1)),
            ("core 11 by the stride", ("core_by_stride", 11)),
        ]
        rows = [(i, "C%d" % i, "u64", "E148", text) for i, (text, _) in enumerate(forms)]
        status, conditions = run(*one_set(rows))
        self.assertEqual(status, 0, conditions)
        want = [(0, 0)]
        for _, (kind, arg) in forms:
            if (KINDS[kind], arg) not in want:
                want.append((KINDS[kind], arg))
        self.assertEqual(conditions, want)

    def test_failures(self):
        cases = [
            ([(0, "A", "u64", "E148", "ZqCore core 3")], None, "condition not understood: 'ZqCore core 3'"),
            ([(0, "A", "u64", "E148", "perf subslice bit 64")], None, "bit 64 of a 64-bit mask"),
            ([(70000, "A", "u64", "E148", "—")], None, "entry 70000 does not fit its field"),
            ([(0, "A", "float", "E148", "—")], None, "reads E148 of type u64"),
            ([(0, "A", "u64", "E148", "—")], 2, "room 2, 1 counters"),
            ([(i, "C%d" % i, "u64", "E148", "perf subslice bit %d" % (i % 64)) for i in range(64)] +
             [(64 + i, "D%d" % i, "u64", "E148", "device subslice (slice %d, subslice 0)" % i) for i in range(200)],
             None, "condition index 256 does not fit its field"),
        ]
        for rows, room, message in cases:
            status, text = run(*one_set(rows, room))
            self.assertNotEqual(status, 0, message)
            self.assertIn(message, text)


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--tools", required=True)
    ap.add_argument("--equations", required=True)
    ARGS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
