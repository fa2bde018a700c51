#!/usr/bin/env python3
"""The catalogue generator on small description files: every guard form becomes its kind and
argument in the generated condition table; written counters, families, own register arrays,
the placeholder forms, the counter-info numbering, the registration names and a catalogue's
extracted registration order come out as the format says; and each failure stops the generator
with its text."""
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


def generate(counters, description, names=False, later=None, members=None, cells=None, member_rows=None):
    """(exit status, the generated tables and header, or the error text). `later`: rows of the
    later catalogues' data file; `members`: rows of the member-table data file; `cells`: rows of
    the formula-cells file; `member_rows`: rows of the member-rows file; a list of descriptions is
    one file each."""
    with tempfile.TemporaryDirectory() as tmp:
        cpath = os.path.join(tmp, "counters.tsv")
        with open(cpath, "w", encoding="utf-8") as f:
            for row in counters:
                f.write("\t".join(str(x) for x in row) + "\n")
        dpaths = []
        for i, text in enumerate(description if isinstance(description, list) else [description]):
            dpaths.append(os.path.join(tmp, "d%d.txt" % i if i else "d.txt"))
            with open(dpaths[-1], "w", encoding="utf-8") as f:
                f.write(text)
        tables, header = os.path.join(tmp, "t.inc"), os.path.join(tmp, "h.h")
        extra = []
        for option, rows in (("later", later), ("members", members), ("cells", cells), ("member-rows", member_rows)):
            if rows is not None:
                path = os.path.join(tmp, option + ".tsv")
                with open(path, "w", encoding="utf-8") as f:
                    for row in rows:
                        f.write("\t".join(str(x) for x in row) + "\n")
                extra.append("--%s=%s" % (option, path))
        if names:
            folder = os.path.join(os.path.dirname(ARGS.equations), "equation_names")
            extra.append("--names=" + (names if isinstance(names, str) else
                                       os.path.join(folder, "platforms_16_to_34.tsv")))
        res = subprocess.run([sys.executable, os.path.join(ARGS.tools, "gen_catalogues.py"), "--counters", cpath,
                              "--equations", ARGS.equations, "--out-tables", tables, "--out-header", header]
                             + extra + dpaths, capture_output=True, text=True)
        if res.returncode:
            return res.returncode, res.stderr
        with open(tables, encoding="utf-8") as f, open(header, encoding="utf-8") as g:
            return 0, Tables(f.read(), g.read())


def array(text, name):
    return text.split(" %s[" % name)[1].split("= {", 1)[1].split("};")[0]


def blob(text, name):
    data = bytes(int(b) for b in re.findall(r"\d+", array(text, name)))
    return lambda off: data[off:data.index(0, off)].decode()


def records(text, name):
    return [[int(x, 0) for x in re.findall(r"0x[0-9a-f]+|\d+", line)]
            for line in array(text, name).strip().splitlines() if line.strip()]


class Tables:
    """What a test reads of the generated tables."""

    def __init__(self, text, header):
        self.text, self.header = text, header
        strings = blob(text, "catalogue_strings")
        names, descs, symbols = blob(text, "info_names"), blob(text, "info_descriptions"), blob(text, "info_symbols")
        self.info = [{"name": names(r[0]), "desc": descs(r[1]), "symbol": symbols(r[2]), "type": r[4],
                      "dtype": r[5], "units": r[6]} for r in records(text, "info_entries")]
        kinds = [int(x) for x in re.findall(r"\d+", array(text, "info_placeholder_kinds"))]
        for e, k in zip(self.info, kinds):
            e["kinds"] = k
        self.counters = records(text, "catalogue_counters")  # entry, read, max, offset, max kind, cond
        self.lists = records(text, "catalogue_lists")        # first row, count, placeholders
        self.rows = records(text, "catalogue_rows")
        self.sets = []
        for r in records(text, "catalogue_sets"):
            self.sets.append({"name": strings(r[0]), "symbol": strings(r[1]), "guid": strings(r[2]), "room": r[3],
                              "counters": self.counters[r[4]:r[4] + r[5]], "lists": (r[6], r[9], r[12]),
                              "flags": r[15]})
        self.registrations = dict((n, int(i)) for n, i in re.findall(r"X\((korva_perf_register_\w+), (\d+)\)", text))

    def set(self, symbol):
        return next(s for s in self.sets if s["symbol"] == symbol)

    def counter_symbols(self, symbol):
        return [self.info[c[0]]["symbol"] for c in self.set(symbol)["counters"]]


def run(counters, description):
    """(exit status, conditions of the tables or the error text)."""
    status, t = generate(counters, description)
    if status:
        return status, t
    block = t.text.split("catalogue_conditions[")[1].split("};")[0]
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
            ("Zq core 10 present", ("core_by_stride", 10)),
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


SET = "set {id}\nsymbol {symbol}\nname {symbol}\nguid {guid}\nroom {room}\nflex none\nboolean b\nmux none\n"
ONE_LIST = "list b 2 0xd900=0 0xd904=0x00800000\n"


def a_set(symbol, counters, guid=None, room=None, sid=None):
    return SET.format(id=sid or symbol.lower(), symbol=symbol, room=len(counters) if room is None else room,
                      guid=guid or "10000000-0000-4000-8000-%012x" % (abs(hash(symbol)) % (1 << 48))) + \
        "".join(c + "\n" for c in counters)


TIME = ["counter GpuTime u64 E1; entry 0; name GPU Time Elapsed; type raw; units ns",
        "counter GpuCoreClocks u64 E148; entry 1; name GPU Core Clocks; type event; units cycles",
        "counter AvgGpuCoreFrequency u64 E3; entry 2; max E4; name AVG GPU Core Frequency; type event; units hz"]


class Forms(unittest.TestCase):
    def test_written_counters_offsets_and_texts(self):
        counters = TIME + ["counter Sampler00Bottleneck float E17; max 100.0",
                           "counter RasterizedPixels u64 E148; when ZqCore 1",
                           "counter LOAD_STORE_CACHE_BYTE_READ u64 E148; type throughput; units bytes",
                           "counter QVU_RATE float E17; max korva_perf_max_two",
                           "counter OPEN_READ_COUNTER u64 ?",
                           "counter L3_HIT_L3BANK0 u64 E148; type event; units events; category L3Cache;"
                           " description Number of L3 accesses which hits in the L3 cache Unit: events."]
        status, t = generate([], ONE_LIST + a_set("S", counters) + "catalogue p99 s\n", names=True)
        self.assertEqual(status, 0, t)
        offsets = [c[3] for c in t.set("S")["counters"]]
        # A float ending at an odd multiple of 4 leaves a hole before a u64.
        self.assertEqual(offsets, [0, 8, 16, 24, 32, 40, 48, 56, 64])
        by = {e["symbol"]: e for e in t.info}
        self.assertEqual([(e["symbol"], e["type"], e["units"]) for e in t.info[:3]],
                         [("GpuTime", 4, 3), ("GpuCoreClocks", 0, 11), ("AvgGpuCoreFrequency", 0, 2)])
        stated = by["LOAD_STORE_CACHE_BYTE_READ"]
        self.assertEqual((stated["type"], stated["units"], stated["dtype"]), (3, 0, 2))
        # Open texts: the symbol with blanks for underscores, marked as derived.
        self.assertEqual(stated["name"], "LOAD STORE CACHE BYTE READ")
        self.assertEqual(stated["desc"], "LOAD STORE CACHE BYTE READ. Unit: bytes.")
        self.assertEqual(stated["kinds"], 1)
        # A stated description is the entry's, its name still derived.
        hit = by["L3_HIT_L3BANK0"]
        self.assertEqual((hit["name"], hit["desc"]), ("L3 HIT L3BANK0", "Number of L3 accesses which hits in the L3 cache"
                                                                        " Unit: events."))
        self.assertEqual(by["GpuTime"]["kinds"], 0)
        # The symbol heuristics where the data states nothing: a percentage, pixels.
        self.assertEqual((by["Sampler00Bottleneck"]["type"], by["Sampler00Bottleneck"]["units"]), (4, 8))
        self.assertEqual(by["RasterizedPixels"]["units"], 5)
        maxima = [c[4] for c in t.set("S")["counters"]]
        self.assertEqual(maxima[3], 2)   # 100.0
        self.assertEqual(maxima[6], 3)   # korva_perf_max_two: 2.0
        self.assertEqual(t.set("S")["counters"][7][1], 0, "an open read equation takes the placeholder routine")
        # Named routines resolve through the alias files, by the counter's data type.
        named = TIME + ["counter GPU_MEMORY_BYTE_READ u64 korva_perf_eq_gpu_memory_byte_read"]
        status, t = generate([], ONE_LIST + a_set("N", named) + "catalogue p99 n\n", names=True)
        self.assertEqual(status, 0, t)
        self.assertEqual(t.set("N")["counters"][3][1], 803)
        for line, message in (("counter X float korva_perf_eq_gpu_memory_byte_read", "returns u64, the counter is float"),
                              ("counter X u64 korva_perf_eq_no_such_routine", "unknown routine korva_perf_eq_no_such")):
            status, text = generate([], ONE_LIST + a_set("N", [line]) + "catalogue p99 n\n", names=True)
            self.assertNotEqual(status, 0, message)
            self.assertIn(message, text)

    def test_counter_info_numbering(self):
        one = TIME + ["counter GPU_BUSY float E17; entry 8493; max 100.0",
                      "counter L3_READ u64 E148", "counter L3_WRITE u64 E148"]
        two = TIME[:1] + ["counter L3_WRITE u64 E148", "counter GpuTime u64 E1; entry 8492; type event; units ns;"
                          " name GPU Time Elapsed", "counter GpuCoreClocks u64 E148; name GPU Core Clocks;"
                          " type event; units cycles"]
        status, t = generate([], ONE_LIST + a_set("A", one) + a_set("B", two) + "catalogue p99 a b\n")
        self.assertEqual(status, 0, t)
        entries = lambda sym: [c[0] for c in t.set(sym)["counters"]]
        # Fixed numbers stay; the rest take the lowest free ones; one symbol, one entry; an
        # unnumbered counter equal to a numbered entry takes that entry.
        self.assertEqual(entries("A"), [0, 1, 2, 8493, 3, 4])
        self.assertEqual(entries("B"), [0, 4, 8492, 1])
        self.assertEqual(len(t.info), 8494)
        self.assertEqual(t.info[8492]["type"], 0, "the later GpuTime entry has type event")
        unused = t.info[5]
        self.assertEqual((unused["kinds"], unused["symbol"]), (4, "UNUSED_ENTRY_5"))
        self.assertIn("KORVA_PERF_COUNTER_INFO_ENTRIES = 8494;", t.header)
        self.assertIn("KORVA_PERF_COUNTER_INFO_DOCUMENTED_ENTRIES = 8785;", t.header)

    def test_counter_info_ranges(self):
        # Each catalogue's unnumbered counters take the lowest free numbers of its range and find
        # equal entries among the numbers it searches; counters with no range stay outside every
        # range, and a range that runs out fails.
        a = TIME + ["counter L3_READ u64 E148", "counter L3_WRITE u64 E148"]
        b = TIME + ["counter L3_READ u64 E148", "counter HOST_READ u64 E148", "counter SLM u64 E148; entry 14"]
        c = TIME + ["counter L3_READ u64 E148", "counter Other u64 E148", "counter More u64 E148"]
        d = ("entries 10-12\n" + ONE_LIST + a_set("A", a) + "entries 13-14 within 10-14\n" + a_set("B", b) +
             "entries none\n" + a_set("C", c) + "catalogue p99 a b c\n")
        status, t = generate([], d)
        self.assertEqual(status, 0, t)
        entries = lambda sym: [e[0] for e in t.set(sym)["counters"]][3:]
        self.assertEqual(entries("A"), [10, 11])
        self.assertEqual(entries("B"), [10, 13, 14], "L3_READ found within 10 to 14, HOST_READ at 13")
        self.assertEqual(entries("C"), [3, 4, 5], "outside every range: L3_READ is an entry of its own")
        self.assertEqual(t.info[12]["symbol"], "UNUSED_ENTRY_12")
        # A range that runs out spills into the next one it names.
        status, t = generate([], "entries 10-11 then 20-20\n" + ONE_LIST +
                             a_set("A", a + ["counter X u64 E148"]) + "catalogue p99 a\n")
        self.assertEqual(status, 0, t)
        self.assertEqual(entries("A"), [10, 11, 20])
        # A file's numbering ends with the file: the next file's counters take no range.
        status, t = generate([], ["entries 10-12\n" + ONE_LIST + a_set("A", a), a_set("C", c) + "catalogue p99 a c\n"])
        self.assertEqual(status, 0, t)
        self.assertEqual(entries("C"), [3, 4, 5])
        for description, message in (
                ("entries 10-11\n" + ONE_LIST + a_set("A", a + ["counter X u64 E148"]) + "catalogue p99 a\n",
                 "counter-info entries 10 to 11 are all taken (X)"),
                ("entries 10-12 within 11-12\n", "entries '10-12 within 11-12'"),
                ("entries 10\n", "entries '10'")):
            status, text = generate([], description)
            self.assertNotEqual(status, 0, message)
            self.assertIn(message, text)

    def test_counter_info_shared_by_equal_texts(self):
        # An or-same-texts range finds an equal counter's entry of another range or of none when
        # every text is the same, even one described after it; a counter whose description
        # differs keeps an entry of its own.
        texts = "; category L3Cache; description Reads. Unit: events."
        a = TIME + ["counter L3_READ u64 E148" + texts, "counter L3_WRITE u64 E148" + texts]
        b = TIME + ["counter L3_READ u64 E148" + texts, "counter L3_WRITE u64 E148; category L3Cache; description W."]
        c = TIME + ["counter L3_WRITE u64 E148; category L3Cache; description W."]
        d = ["entries 10-12\n" + ONE_LIST + a_set("A", a) + "entries 20-22 or-same-texts\n" + a_set("B", b),
             a_set("C", c) + "catalogue p99 a b c\n"]
        status, t = generate([], d)
        self.assertEqual(status, 0, t)
        entries = lambda sym: [e[0] for e in t.set(sym)["counters"]][3:]
        self.assertEqual(entries("A"), [10, 11])
        self.assertEqual(entries("B"), [10, 3], "L3_READ shares A's entry, L3_WRITE the later C's")
        self.assertEqual(entries("C"), [3])
        self.assertNotIn("Read through", "".join(i["desc"] for i in t.info))
        # Without the word the range keeps to itself, and equal texts get told apart.
        status, t = generate([], [d[0].replace(" or-same-texts", ""), d[1]])
        self.assertEqual(status, 0, t)
        self.assertEqual(entries("B"), [20, 21])
        self.assertIn("Reads. Unit: events. Read through E148.", [i["desc"] for i in t.info])

    def test_member_rows(self):
        # A members line makes one member of its family per row of an extracted member table:
        # the row's cells by their keys, the integers of a cell as KEY_0, KEY_1, ..., the
        # capacity as room, and the data size and the list lengths checked against the set's.
        rows = [["row", "sec", "1", "Ext7", "07000000-0000-4000-8000-000000000007", "zqcores=4 to 7", "capacity=4",
                 "mux_regs=3", "boolean_regs=2", "data_size=32"],
                ["row", "sec", "1", "Ext8", "08000000-0000-4000-8000-000000000008", "zqcores=8 to 11", "capacity=4",
                 "mux_regs=3", "boolean_regs=2", "data_size=32"]]
        family = ("family f\nlist m{n} {mux} 0xd04=0x200 0x9884={sel} ...\nset e{n}\nsymbol Ext{n}\nname Ext{n}\n"
                  "guid {guid}\nroom {room}\nflex none\nboolean b\nmux m{n}\n" + "".join(c + "\n" for c in TIME) +
                  "counter C{zqcores_0} u64 E148; when ZqCore {zqcores_1}\nend\n")
        status, t = generate([], ONE_LIST + family + "members sec/1 f sel={12+zqcores_0//8}\ncatalogue p99 e7 e8\n",
                             member_rows=rows)
        self.assertEqual(status, 0, t)
        self.assertEqual([(s["symbol"], s["guid"][:2], s["room"]) for s in t.sets], [("Ext7", "07", 4), ("Ext8", "08", 4)])
        self.assertEqual(t.counter_symbols("Ext8")[3:], ["C8"])
        mux = t.lists[t.set("Ext8")["lists"][2]]
        self.assertEqual((mux[1], t.rows[mux[0] + 1]), (3, [0x9884, 13]), "the select from the row's first core")
        for change, message in (("capacity=4", "capacity=5"), ("data_size=32", "data_size=40"),
                                ("boolean_regs=2", "boolean_regs=8")):
            bad = [r[:5] + [c.replace(change, message) for c in r[5:]] for r in rows]
            status, text = generate([], ONE_LIST + family + "members sec/1 f sel=0\ncatalogue p99 e7 e8\n",
                                    member_rows=bad)
            self.assertNotEqual(status, 0, message)
            self.assertRegex(text, "set (Ext7|e7): (room 5, 4 counters|data size "
                                   "32 with every counter, its list gives 40|boolean list of 2 rows, its row gives 8)")
        status, text = generate([], ONE_LIST + family + "members sec/2 f\n", member_rows=rows)
        self.assertIn("a member table and a family", text)
        # The family named by a template of the row: a cell's words as KEY_w0, KEY_w1, ...
        named = [r + ["parameter=family %s, cores" % ("f" if r[3] == "Ext7" else "g")] for r in rows]
        status, t = generate([], ONE_LIST + family + family.replace("family f\n", "family g\n").replace(
            "counter C{zqcores_0}", "counter G{zqcores_0}") + "members sec/1 {parameter_w1} sel=0\n"
            "catalogue p99 e7 e8\n", member_rows=named)
        self.assertEqual(status, 0, t)
        self.assertEqual((t.counter_symbols("Ext7")[3:], t.counter_symbols("Ext8")[3:]), (["C4"], ["G8"]))

    def test_pec_boolean_lists(self):
        # Slots below 32 once at 0x13000 + 8k, slots of 32 and up three times from 0x13300 +
        # 8 (k - 32), each select with its zero high half; open codes and open slots are marked.
        d = (ONE_LIST + "pec-boolean p 33=0x4405 0=0x1801 5=? high?*1 low?*1 2-3=0x60f\n" +
             a_set("P", TIME).replace("boolean b", "boolean p") + "catalogue p99 p\n")
        status, t = generate([], d)
        self.assertEqual(status, 0, t)
        first, count, placeholders = t.lists[t.set("P")["lists"][1]]
        rows = [tuple(r) for r in t.rows[first:first + count]]
        self.assertEqual(rows[:10], [(0x13000, 0x1801), (0x13004, 0), (0x13010, 0x60f), (0x13014, 0),
                                     (0x13018, 0x60f), (0x1301c, 0), (0x13028, 0), (0x1302c, 0), (0, 0), (0, 0)])
        self.assertEqual(rows[10:16], [(0x13308, 0x4405), (0x1330c, 0), (0x13508, 0x4405), (0x1350c, 0),
                                       (0x13708, 0x4405), (0x1370c, 0)])
        self.assertEqual((count, placeholders), (22, 1 + 2 + 6), "slot 5's code, the open low and high slots")
        for items, message in (("0=0x1 0=0x2", "slot 0 twice"), ("64=?", "slots 64=?"), ("7", "item '7'"),
                               ("0-31=? low?*1", "more than 32 slots")):
            status, text = generate([], "pec-boolean p %s\n" % items)
            self.assertNotEqual(status, 0, message)
            self.assertIn(message, text)

    def test_open_counters_and_guids(self):
        d = ONE_LIST + a_set("P", TIME + ["open-counters float u64*2"], guid="?", room=6) + \
            a_set("Q", TIME, guid="00000000-0000-4000-8000-000000000001", sid="q") + \
            a_set("R", TIME, guid="?") + "catalogue p99 p q r\n"
        status, t = generate([], d)
        self.assertEqual(status, 0, t)
        # The placeholder GUID numbers the set; one equal to a given GUID moves past it.
        self.assertEqual(t.set("P")["guid"], "00000000-0000-4000-8000-010000000001")
        self.assertEqual(t.set("R")["guid"], "00000000-0000-4000-8000-000000000003")
        self.assertEqual([s["flags"] for s in t.sets], [1, 0, 1])
        self.assertEqual(t.counter_symbols("P")[3:], ["PLACEHOLDER_FLOAT_1", "PLACEHOLDER_U64_1", "PLACEHOLDER_U64_2"])
        placeholders = t.set("P")["counters"][3:]
        self.assertEqual([c[3] for c in placeholders], [24, 32, 40], "data types give the data size")
        self.assertEqual({c[1] for c in placeholders}, {0}, "all read by the placeholder routine")
        self.assertEqual({t.info[c[0]]["kinds"] for c in placeholders}, {3})
        self.assertEqual(t.set("P")["room"], 6)

    def test_families(self):
        d = ONE_LIST + """family zq
list ext{n}_mux {mux} 0xd04=0x200 0x9884={sel} ...
set ext{n}
symbol Ext{n}
name Ext{n}
guid {guid}
room 4
flex none
boolean b
mux ext{n}_mux
counter GpuTime u64 E1; entry 0; name GPU Time Elapsed; type raw; units ns
counter GpuCoreClocks u64 E148; entry 1; name GPU Core Clocks; type event; units cycles
counter AvgGpuCoreFrequency u64 E3; entry 2; max E4; name AVG GPU Core Frequency; type event; units hz
counter QVU_ATOMIC_ZQCORE{n-85} u64 E{148 + k}; when ZqCore {n-85}
end
member zq 85 k=0 guid=463c75f3-e572-4f30-a6e0-86635e2e2bb5 mux=58 sel=0xc
member zq 86 k=0 guid=? mux=61 sel=0xc
member zq 88 k=0 guid=00c41d05-9419-43a2-baa7-157ba0558803 mux=59 sel=0xd
catalogue p23 routines=korva_perf_register_platform23_set_{symbol} own-lists ext85 ext86 ext88
"""
        status, t = generate([], d)
        self.assertEqual(status, 0, t)
        self.assertEqual([s["symbol"] for s in t.sets], ["Ext85", "Ext86", "Ext88"])
        self.assertEqual(t.counter_symbols("Ext88")[3], "QVU_ATOMIC_ZQCORE3")
        self.assertEqual(t.set("Ext86")["guid"], "00000000-0000-4000-8000-000000000002")
        mux = [t.lists[s["lists"][2]] for s in t.sets]
        self.assertEqual([m[1] for m in mux], [58, 61, 59], "list lengths from the member table")
        self.assertEqual(t.rows[mux[2][0] + 1], [0x9884, 0xd])
        conditions = re.findall(r"\{(\d+), 0x([0-9a-f]+)ull\}", array(t.text, "catalogue_conditions"))
        self.assertIn(("5", "3"), conditions, "ZqCore 3: subslice 3 of slice 0")
        self.assertEqual(sorted(t.registrations), ["korva_perf_register_platform23_set_Ext85",
                                                   "korva_perf_register_platform23_set_Ext86",
                                                   "korva_perf_register_platform23_set_Ext88"])

    def test_own_lists(self):
        shared = ONE_LIST + a_set("A", TIME) + a_set("B", TIME)
        status, t = generate([], shared + "catalogue p99 a b\n")
        self.assertEqual(status, 0, t)
        self.assertEqual(t.set("A")["lists"][1], t.set("B")["lists"][1], "equal contents share one array")
        status, t = generate([], shared + "catalogue p99 own-lists a b\n")
        self.assertEqual(status, 0, t)
        a, b = t.set("A")["lists"][1], t.set("B")["lists"][1]
        self.assertNotEqual(a, b)
        self.assertNotEqual(t.lists[a][0], t.lists[b][0], "arrays of their own")
        self.assertEqual(len(t.rows), 4, "no shared copy is written beside them")
        # One set's own-lists line: that set alone stands apart, the others still share.
        one = ONE_LIST + a_set("A", TIME) + a_set("B", TIME) + a_set("C", TIME) + "own-lists\n"
        status, t = generate([], one + "catalogue p99 a b c\n")
        self.assertEqual(status, 0, t)
        self.assertEqual(t.set("A")["lists"][1], t.set("B")["lists"][1])
        self.assertNotEqual(t.lists[t.set("A")["lists"][1]][0], t.lists[t.set("C")["lists"][1]][0])
        self.assertEqual(len(t.rows), 4, "the shared array and the own copy")

    def test_registration_names(self):
        status, t = generate([], ONE_LIST + a_set("RenderBasic", TIME, sid="render_basic_p25") +
                             "catalogue p25 routines=korva_perf_register_{symbol} render_basic_p25\n"
                             "catalogue p26 render_basic_p25\n")
        self.assertEqual(status, 0, t)
        self.assertEqual(t.registrations, {"korva_perf_register_RenderBasic": 0,
                                           "korva_perf_register_render_basic_p25": 0})
        self.assertIn("void korva_perf_register_RenderBasic(korva_perf_config *perf);", t.header)

    def test_failures(self):
        base = ONE_LIST + a_set("A", TIME, sid="a")
        cases = [
            (a_set("B", TIME + ["counter X u64 E148; entry 1"]), "counter-info entry 1 named two ways"),
            (a_set("B", ["counter GpuTime u64 E1; entry 0; type event; units ns; name GPU Time Elapsed"]),
             "counter-info entry 0 has two type codes"),
            (a_set("B", ["counter X u32 E148"]), "data type 'u32'"),
            (a_set("B", ["counter X u64 E148; colour red"]), "option 'colour'"),
            (a_set("B", ["counter X u64 korva_perf_eq_nothing_at_all"]), "no alias files given"),
            (a_set("B", ["counter X float E148"]), "reads E148 of type u64"),
            (a_set("B", ["counter X u64 E148; when ZqCore core 1"]), "condition not understood"),
            (a_set("B", ["open-counters u16*2"]), "open counters 'u16*2'"),
            (a_set("B", TIME, guid="E3CD52CF-C6B0-4019-B369-3BC9C75A0CBC"), "GUID E3CD52CF"),
            ("family f\nset x{n}\nsymbol {missing}\nend\nmember f 1\n", "family f member 1: {missing} has no value"),
            ("member g 1\n", "no family g"),
            ("family f\nset x\n", "a family without end"),
            ("end\n", "end without family"),
            ("catalogue p99 routines=korva_perf_register_{symbol} a\ncatalogue p98 routines=korva_perf_register_A"
             " a\n" + a_set("A", TIME, sid="b") + "catalogue p97 routines=korva_perf_register_{symbol} b\n",
             "registration korva_perf_register_A names sets a and b"),
        ]
        for extra, message in cases:
            status, text = generate([], base.replace("set a\n", "set a\n") + extra)
            self.assertNotEqual(status, 0, message)
            self.assertIn(message, text)


# A later catalogue's numbered set list and counter table, as the extractor writes them.
def numbered(symbol, guid, counters, flex, mux, boolean, size, position=1, name="-"):
    return ["numbered", "g", position, symbol, name if name != "-" else symbol, guid, counters, 0, flex, mux,
            boolean, "-", size, "-"]


def later_counter(table, offset, symbol, dtype, read, mx="none", cond="always", kind=("-", "-")):
    return ["counter", "g", table, "-", "-", offset, symbol, "-", "-", dtype, kind[0], kind[1], mx, read, cond]


LATER = [
    numbered("A", "0a000000-0000-4000-8000-000000000001", 3, 0, 2, 1, 20),
    numbered("B", "0b000000-0000-4000-8000-000000000002", 3, 1, 2, 1, 20, position=2, name="Set B"),
    later_counter("A", 0, "GpuTime", "uint64", "korva_perf_eq_gputime", kind=("raw", "ns")),
    later_counter("A", 8, "GpuCoreClocks", "uint64", "korva_perf_eq_gpucoreclocks"),
    later_counter("A", 16, "GpuBusy", "float", "korva_perf_eq_gpubusy", "korva_perf_max_percent",
                  "`sysvar_subslice_mask` bit 0 or 3"),
]
LATER_LISTS = "list b1 1 0x2710=0\nlist f1 1 0xe458=0x00005004\n"


class LaterCatalogues(unittest.TestCase):
    def test_numbered_sets_tables_and_copies(self):
        d = (LATER_LISTS + "import-sets g p98\n"
             "symbol-units event cycles GpuCoreClocks\n"
             "amend a_p98\ncounters g/A\nboolean b1\n"
             "amend b_p98\nflex f1\nboolean b1\ncounters g/A 1-2 moved\n"
             "counter Z float korva_perf_eq_gpubusy; max korva_perf_max_percent\n")
        status, text = generate([], d, names=True, later=LATER)
        self.assertEqual(status, 0, text)
        a, b = text.set("A"), text.set("B")
        self.assertEqual((a["guid"], a["room"], b["name"]), ("0a000000-0000-4000-8000-000000000001", 3, "Set B"))
        self.assertEqual(text.lists[a["lists"][0]][1], 0, "no flex list")
        self.assertEqual([text.lists[a["lists"][i]][1:] for i in (1, 2)], [[1, 0], [2, 2]],
                         "the boolean list as written, the mux list open at its listed length")
        self.assertEqual([c[3] for c in a["counters"]], [0, 8, 16])
        time, clocks = (text.info[c[0]] for c in a["counters"][:2])
        self.assertEqual((time["type"], time["units"]), (4, 3), "the row's type and units")
        self.assertEqual((clocks["type"], clocks["units"]), (0, 11), "the catalogue's units of the symbol")
        self.assertIn("korva_perf_register_a_p98", text.header)
        # A second catalogue's set copies the first's through "like": counters, flex and boolean
        # lists; its mux list stays its own.
        later = LATER + [numbered("A", "0c000000-0000-4000-8000-000000000003", 3, 0, 2, 1, 20)[:1] + ["h"] +
                         numbered("A", "0c000000-0000-4000-8000-000000000003", 3, 0, 2, 1, 20)[2:]]
        d = (LATER_LISTS + "list m2 2 0x0d04=0x00000200 0x9840=0\n"
             "import-sets g p98\namend a_p98\ncounters g/A\nboolean b1\nmux m2\n"
             "amend b_p98\nflex f1\nboolean b1\ncounters g/A\n"
             "import-sets h p97\namend a_p97\nlike p98\n")
        status, text = generate([], d, names=True, later=later)
        self.assertEqual(status, 0, text)
        copies = [s for s in text.sets if s["symbol"] == "A"]
        self.assertEqual(len(copies), 2)
        self.assertEqual(copies[0]["counters"], copies[1]["counters"])
        self.assertEqual(copies[0]["lists"][:2], copies[1]["lists"][:2], "flex and boolean shared")
        self.assertNotEqual(copies[0]["lists"][2], copies[1]["lists"][2], "each its own mux list")

    def test_ranges_of_one_catalogue_and_routine_cells(self):
        # A catalogue listed in two numbered lists registers the second list's sets after the
        # first's; a routine cell that sums up its formula names the routine.
        later = [LATER[0], LATER[1][:1] + ["h"] + LATER[1][2:]] + LATER[2:4] + [
            later_counter("A", 16, "GpuBusy", "float", "`korva_perf_eq_gpubusy` (100 x A0 / clocks)",
                          "`korva_perf_max_percent`")]
        d = (LATER_LISTS + "import-sets g p98\namend a_p98\ncounters g/A\nboolean b1\n"
             "import-sets h p98\namend b_p98\nflex f1\nboolean b1\ncounters g/A\n")
        status, text = generate([], d, names=True, later=later)
        self.assertEqual(status, 0, text)
        self.assertEqual(text.header.count("X(p98, "), 1, "one catalogue")
        ranges = records(text.text, "catalogue_ranges")
        self.assertEqual(ranges[0][1:3], [0, 2], "both sets in it, in the lists order")
        a = text.set("A")
        self.assertEqual(a["counters"][2][4], 2, "the core maximum of a percentage")
        self.assertNotEqual(a["counters"][2][1], 0, "the routine's equation")

    def test_frames_and_numbered_boolean_lists(self):
        # An amend frames each set's own open list with the rows it knows (a fill of ascending
        # registers among them) at the length its list gives, and takes the boolean list its
        # list numbers.
        later = [LATER[0][:11] + ["3"] + LATER[0][12:], LATER[1][:11] + ["4"] + LATER[1][12:]] + LATER[2:]
        d = ("list lb3 1 0x2710=0\nlist lb4 1 0x2714=0\n" + LATER_LISTS + "import-sets g p98\n"
             "amend a_p98\ncounters g/A\namend b_p98\nflex f1\ncounters g/A\n"
             "amend *_p98\nboolean lb{list}\nframe mux 0x0d04=0x200 ...0xd940+4\n")
        status, text = generate([], d, names=True, later=later)
        self.assertEqual(status, 0, text)
        a, b = text.set("A"), text.set("B")
        self.assertNotEqual(a["lists"][1], b["lists"][1])
        self.assertEqual(text.rows[text.lists[a["lists"][1]][0]][0], 0x2710)
        self.assertEqual(text.rows[text.lists[b["lists"][1]][0]][0], 0x2714)
        first, count, placeholders = text.lists[a["lists"][2]]
        self.assertEqual((count, placeholders), (2, 1))
        self.assertEqual(text.rows[first:first + 2], [[0xd04, 0x200], [0xd940, 0]])
        status, text = generate([], LATER_LISTS + "import-sets g p98\namend a_p98\nframe mux 1=2 3=4 5=6\n",
                                names=True, later=LATER)
        self.assertNotEqual(status, 0)
        self.assertIn("3 rows for a count of 2", text)

    def test_kind_tables(self):
        # A table that names each counter's kind: the kind gives data type, type, units and the
        # add operation's maximum; a read cell may carry the max routine; the row's name and the
        # guard "subslice k of slice s" are kept; a value pct(Xn) is a percentage read through the
        # routine of Xn, and a test "slice s" there is the device's slice.
        def row(offset, symbol, kind, read, cond="-"):
            return ["counter", "g", "K", "-", "-", offset, symbol, symbol + " Name", "-", "-", kind, "-", "-", read,
                    cond]
        later = [row(0, "Threads", "threads", "korva_perf_read_a1"),
                 row(8, "Slm", "messages", "korva_perf_read_a30`, max `korva_perf_max_clock_per_subslice"),
                 row(16, "Busy", "percentage", "korva_perf_read_a0_pct", "subslice 1 of slice 2"),
                 row(20, "Ipc", "ratio", "korva_perf_read_qvu_avg_ipc_rate"),
                 row(24, "Bytes", "bytes", "korva_perf_read_a36_x128"),
                 row(32, "Share", "-", "pct(C7)", "slice 3")]
        names = os.path.join(os.path.dirname(ARGS.equations), "equation_names", "platform_25.tsv")
        d = ("list b1 1 0x2710=0\nset k\nsymbol K\nname K\nguid 0f000000-0000-4000-8000-000000000001\nroom 6\n"
             "flex none\nmux none\nboolean b1\ncounters g/K\ncatalogue p96 k\n")
        status, text = generate([], d, names=names, later=later)
        self.assertEqual(status, 0, text)
        counters = text.set("K")["counters"]
        got = [(text.info[c[0]]["name"], text.info[c[0]]["dtype"], text.info[c[0]]["type"], text.info[c[0]]["units"],
                c[4], c[3]) for c in counters]
        self.assertEqual(got, [("Threads Name", 2, 0, 7, 0, 0), ("Slm Name", 2, 0, 9, 1, 8),
                               ("Busy Name", 3, 4, 8, 2, 16), ("Ipc Name", 3, 0, 10, 3, 20),
                               ("Bytes Name", 2, 3, 0, 0, 24), ("Share Name", 3, 4, 8, 2, 32)])
        self.assertEqual(counters[5][1], 213, "pct(C7) reads korva_perf_read_c7_pct")
        self.assertEqual(text.info[counters[0][0]]["kinds"], 0, "the name is the table's, not derived")
        cond = text.text.split("catalogue_conditions[")[1].split("};")[0]
        self.assertIn("{5, 0x201ull}", cond, "subslice 1 of slice 2 on the device")
        self.assertIn("{4, 0x8ull}", cond, "slice 3 of a kind table is the device's slice")
        # A sibling set takes the table with its symbols, names and tests renamed; its reads stay.
        d2 = d.replace("catalogue p96 k", "set k2\nsymbol K2\nname K2\nguid 0f000000-0000-4000-8000-000000000002\n"
                       "room 1\nflex none\nmux none\nboolean b1\n"
                       "counters g/K 3-3 moved with Busy=Idle 'slice 2=slice 4'\ncatalogue p96 k k2")
        status, text = generate([], d2, names=names, later=later)
        self.assertEqual(status, 0, text)
        idle = text.set("K2")["counters"][0]
        self.assertEqual((text.info[idle[0]]["symbol"], text.info[idle[0]]["name"], idle[3]), ("Idle", "Idle Name", 0))
        self.assertEqual(idle[1], counters[2][1], "the same read equation")
        self.assertIn("{5, 0x401ull}", text.text.split("catalogue_conditions[")[1].split("};")[0])
        status, text = generate([], d2.replace("with Busy=Idle", "with Busy"), names=names, later=later)
        self.assertIn("renaming 'Busy'", text)
        later[2][13] = "korva_perf_read_a0_pct`, max `korva_perf_max_two"
        status, text = generate([], d, names=names, later=later)
        self.assertNotEqual(status, 0)
        self.assertIn("a percentage counter with its own maximum", text)

    def test_list_lengths_the_list_leaves_out(self):
        # A numbered set list that gives no list lengths ("-") leaves each list to an amend.
        later = [numbered("A", "0a000000-0000-4000-8000-000000000001", 3, "-", "-", "-", "-")] + LATER[2:]
        d = LATER_LISTS + "import-sets g p98\namend a_p98\ncounters g/A\nflex none\nmux none\n"
        status, text = generate([], d, names=True, later=later)
        self.assertNotEqual(status, 0)
        self.assertIn("set a_p98 has no boolean", text)
        status, text = generate([], d + "boolean b1\n", names=True, later=later)
        self.assertEqual(status, 0, text)
        self.assertEqual(text.lists[text.set("A")["lists"][1]][1], 1, "the amend's boolean list")

    def test_member_tables(self):
        # One row per set: the multiplexer frame with its groups, the numbered boolean list with
        # its closing writes at 27 entries, counters by kind with their descriptions and names as written,
        # the guard and name rules by symbol, and the import's default read.
        members = [
            ["kind", "g", "HIT_NODE", 0, 3, "event", "Number of hits Unit: events.", "-", "-", "NODE HITS {n}"],
            ["kind", "g", "READY_PIPE", 0, 7, "percentage", "Ready  time Unit: percent.", "-", "Geometry", "-"],
            ["kind", "g", "LIT", "-", "-", "count (pixels)", "Lit blocks Unit: pixels.", "-", "-", "-"],
            ["kind", "g", "AMBIG_ZPIPE", "*", "*", "type 3, units 0 (bytes)", "Ambiguous Unit: bytes.",
             "korva_perf_read_b0_to_b4_weighted", "-", "-"],
            ["kind", "g", "Header{s}{k}Port{p}", "*", "*", "percentage", "Header on slice{s} core{k} port {p}.", "-",
             "-", "Header Slice{s} Core{k} Port {p}"],
            ["kind", "g", "BYTES_SQIDI{n}", "*", "*", "bytes", "Bytes Unit: bytes.", "-", "-", "-"],
            ["kind", "g", "ISSUED_ZQCORE{n}_QVU0", "*", "*", "events", "Issued Unit: events.", "-", "-", "-"],
            ["boolean-close", "g", "0xd90c=0x1111111a 0xd908=0x1111111c 0xd91c=0x1111111e"],
            ["boolean", "g", 1, 10, "0x30800000", "0x800000", "0xa 0xfffc"],
            ["boolean", "g", 2, 27, "0xf0800000", "0xf0800000", " ".join(["0x2"] * 16)],
            ["member", "g", "Pipe1", "0f000000-0000-4000-8000-000000000011", 4, 8, "9:2 0:1", 10, 1,
             "HIT_NODE0=C7 HIT_NODE3=B0 READY_PIPE5=%B6"],
            ["member", "g", "Pipe2", "0f000000-0000-4000-8000-000000000012", 5, 3, "-", 27, 2,
             "LIT=- AMBIG_ZPIPE6=- Header31Port2=%C0 BYTES_SQIDI1=korva_perf_read_c4_to_c7_x128/korva_perf_max_clock_x64_per_slice"],
            ["flex", "g", "Pipe3", "0xe458=0x5004 0xe558=0x8"],
            ["member", "g", "Pipe3", "0f000000-0000-4000-8000-000000000013", 2, 0, "-", 10, 1, "ISSUED_ZQCORE12_QVU0=B0"],
        ]
        names = os.path.join(os.path.dirname(ARGS.equations), "equation_names", "platform_25.tsv")
        d = ("family open\ncounter GpuTime u64 E1\nend\n"
             "member-guard _PIPE(?P<n>[0-9]+)$ device slice {2 + n // 2}\n"
             "member-guard _NODE(?P<n>[0-9]+)$ slice_mask bits {2 + n // 2 * 2} or {3 + n // 2 * 2}\n"
             "member-name (READY)_(PIPE[0-9]) \\1 \\2\n"
             "import-members g p95 opening=open read=korva_perf_read_b0_to_b7_c1_c3_c5_weighted\n"
             "catalogue p95 pipe1_p95 pipe2_p95 pipe3_p95\n")
        status, text = generate([], d, names=names, members=members)
        self.assertEqual(status, 0, text)
        p1, p2 = text.set("Pipe1"), text.set("Pipe2")
        first, count, open_rows = text.lists[p1["lists"][2]]
        self.assertEqual([tuple(r) for r in text.rows[first:first + count]],
                         [(0xd04, 0x200), (0x9884, 9), (0x9888, 0), (0x9888, 0), (0x9884, 0), (0x9888, 0),
                          (0x9884, 0), (0x9888, 0x52030002)])
        self.assertEqual(open_rows, 3, "the data writes are open")
        first, count, _ = text.lists[p1["lists"][1]]
        rows = [tuple(r) for r in text.rows[first:first + count]]
        self.assertEqual(rows[:4], [(0xd900, 0), (0xd904, 0x30800000), (0xd910, 0), (0xd914, 0x800000)])
        self.assertEqual(rows[8:], [(0xd940, 0xa), (0xd944, 0xfffc)])
        first, count, _ = text.lists[p2["lists"][1]]
        self.assertEqual([tuple(r) for r in text.rows[first + 24:first + count]],
                         [(0xd90c, 0x1111111a), (0xd908, 0x1111111c), (0xd91c, 0x1111111e)])
        info = [text.info[c[0]] for c in p1["counters"]]
        self.assertEqual([(i["symbol"], i["name"]) for i in info[1:]],
                         [("HIT_NODE0", "NODE HITS 0"), ("HIT_NODE3", "NODE HITS 3"), ("READY_PIPE5", "READY PIPE5")],
                         "an indexed kind's name holds its index")
        self.assertEqual(info[3]["desc"], "Ready  time Unit: percent.", "the description as written")
        self.assertEqual([c[3] for c in p1["counters"]], [0, 8, 16, 24])
        conds = [(int(k), int(a, 16)) for k, a in re.findall(r"\{(\d+), 0x([0-9a-f]+)ull\}",
                                                             text.text.split("catalogue_conditions[")[1].split("};")[0])]
        self.assertEqual([conds[c[5]] for c in p1["counters"][1:]], [(1, 0xc), (1, 0x30), (4, 0x10)])
        lit, ambiguous, header, nbytes = p2["counters"][1:]
        b = text.info[nbytes[0]]
        self.assertEqual((b["type"], b["units"], nbytes[4], nbytes[2]), (3, 0, 1, 193), "the row's own maximum")
        h = text.info[header[0]]
        self.assertEqual((h["name"], h["desc"]), ("Header Slice3 Core1 Port 2", "Header on slice3 core1 port 2."),
                         "the kind's templates filled with the symbol's digits")
        self.assertEqual(lit[1], 435, "the import's read for a counter its table names none")
        self.assertEqual(ambiguous[1], 434, "the kind's read")
        self.assertEqual(text.info[lit[0]]["units"], 5, "a count of pixels")
        a = text.info[ambiguous[0]]
        self.assertEqual((a["type"], a["units"], a["dtype"], a["desc"]), (3, 0, 2, "Ambiguous Unit: bytes."))
        # A set without a multiplexer list has its flexible list; a template's index may have two digits.
        p3 = text.set("Pipe3")
        first, count, _ = text.lists[p3["lists"][0]]
        self.assertEqual([tuple(r) for r in text.rows[first:first + count]], [(0xe458, 0x5004), (0xe558, 0x8)])
        self.assertEqual(p3["lists"][2], text.set("Pipe2")["lists"][0], "no multiplexer list, as Pipe2 has no flexible one")
        self.assertEqual(text.info[p3["counters"][1][0]]["desc"], "Issued Unit: events.")
        head, pipe1, pipe2 = members[:10], members[10], members[11]
        bad = [(head + [pipe1[:6] + ["9:3 0:1"] + pipe1[7:]], "its groups give 9 rows"),
               (head + [pipe1[:9] + ["HIT_NODE4=C7"]], "HIT_NODE4 has no kind"),
               (head + [pipe1, pipe2[:7] + [26] + pipe2[8:]], "boolean list of 27 rows, its table gives 26")]
        for rows, message in bad:
            status, text = generate([], d, names=names, members=rows)
            self.assertIn(message, text)
        status, text = generate([], d.replace(" read=korva_perf_read_b0_to_b7_c1_c3_c5_weighted", ""), names=names,
                                members=members)
        self.assertIn("reads nothing", text)

    def test_grouped_boolean_lists(self):
        # Two groups give the 14 rows written out for a render set; eight raise both head values.
        cases = [("0x00000018/0x0000fffc 0x00000060/0x0000fff3",
                  [(0xd920, 0), (0xd900, 0), (0xd904, 0x30800000), (0xd910, 0), (0xd914, 0x00800000),
                   (0xdc40, 0x00030000), (0xd940, 0x18), (0xd944, 0xfffc), (0xdc00, 0x18), (0xdc04, 0xfffc),
                   (0xd948, 0x60), (0xd94c, 0xfff3), (0xdc08, 0x60), (0xdc0c, 0xfff3)]),
                 (" ".join(["2/0xfffe"] * 8), None), ("", None)]
        for groups, want in cases:
            d = (LATER_LISTS + "boolean-groups g1 %s\nimport-sets g p98\namend a_p98\ncounters g/A\n"
                 "amend b_p98\nflex f1\ncounters g/A\namend a_p98 b_p98\nboolean b1\n"
                 "set x\nsymbol X\nname X\nguid 0e000000-0000-4000-8000-000000000005\nroom 1\nflex none\n"
                 "mux none\nboolean g1\ncounter GpuTime u64 E1\ncatalogue p97 x\n" % groups)
            status, text = generate([], d, names=True, later=LATER)
            self.assertEqual(status, 0, text)
            first, count, _ = text.lists[text.set("X")["lists"][1]]
            rows = [tuple(r) for r in text.rows[first:first + count]]
            g = len(groups.split())
            self.assertEqual(count, 6 + 4 * g)
            if want:
                self.assertEqual(rows, want)
            self.assertEqual(rows[2][1], 0x00800000 | ((1 << min(g, 4)) - 1) << 28)
            self.assertEqual(rows[4][1], 0x00800000 | (((1 << (g - 4)) - 1) << 28 if g > 4 else 0))
            self.assertEqual(rows[5][1], ((1 << g) - 1) << 16)
        status, text = generate([], LATER_LISTS + "boolean-groups g1 0x18\n", names=True, later=LATER)
        self.assertIn("boolean groups g1: group '0x18'", text)

    def test_failures(self):
        base = LATER_LISTS + "import-sets g p98\namend b_p98\nflex f1\nboolean b1\ncounters g/A\n"
        good = "amend a_p98\nboolean b1\ncounters g/A\n"
        cases = [
            (good.replace("counters g/A", "counters g/A 2-3\ncounter X u64 E148"),
             "GpuCoreClocks at 0, its table gives 8"),
            (good.replace("counters g/A", "counters g/A 1-2\ncounter X u64 E148"),
             "data size 24 with every counter, its list gives 20"),
            (good.replace("boolean b1", "boolean f1\nmux b1"), "mux list b1 is not the single list of 2 rows"),
            (good + "like p90\n", "like p90: no set A there"),
            (good.replace("counters g/A", "counters g/A 1-3 shifted"), "counters 'g/A 1-3 shifted'"),
            (good + "import-sets nothing p90\n", "import-sets 'nothing p90'"),
            (good + "symbol-units event cycles GpuTime\nsymbol-units raw ns GpuTime\n", "GpuTime given two kinds"),
        ]
        for extra, message in cases:
            status, text = generate([], base + extra, names=True, later=LATER)
            self.assertNotEqual(status, 0, message)
            self.assertIn(message, text)


W_SUM = ("B[0] + 2 * B[1] + 4 * B[2] + 8 * B[3] + 16 * B[4] + 32 * B[5] + 64 * B[6] + 128 * B[7] + 256 * C[1] + "
         "512 * C[3] + 1024 * C[5]")
# Formula cells as the formula-cells file holds them: one reading of W for the counter W1, one
# for every other counter.
CELLS = [
    ("B[0]", "", "-", "u64", "E83", "B[0]"),
    ("P(A[0])", "", "-", "float", "E155", "fdiv(F(100 * A[0]), F(GPU_CLOCK))"),
    ("K·N", "", "-", "u64", "E355", "GPU_CLOCK * subslice_count"),
    ("W", "", "W1", "u64", "E818", W_SUM),
    ("W", "", "-", "u64", "E435", W_SUM),
]


def cell_counter(table, offset, symbol, typ, read, mx="none", cond="-", name="-", category="-"):
    """A row of a table whose type column holds the data type and whose reads are formula cells."""
    return ["counter", "g", table, "-", "-", offset, symbol, name, category, "-", typ, "-", mx, read, cond]


ORDERED = [["order", "o", i, sym] for i, sym in enumerate(["A", "NotYet", "B", "C"])] + [
    cell_counter("T", 0, "P1", "float", "P(A[0])", "100.0", "first subslice", "Pretty One", "FrontEnd"),
    cell_counter("T", 8, "U1", "u64", "B[0]", "K·N", "sub(1, 2)"),
    cell_counter("T", 16, "W1", "u64", "W", cond="slice(3)"),
    cell_counter("T", 24, "W2", "u64", "W"),
    ["counter", "g", "S", "-", "-", "+0", "S0", "-", "-", "-", "-", "-", "-", "C[7]", "sub(0, 3)"],
    ["counter", "g", "S", "-", "-", "+4", "S1", "-", "-", "-", "-", "-", "-", "B[0]", "none"],
]
ORDERED_SETS = ("list b 1 0x2710=0\n" + a_set("C", ["counters g/S percent category=Sampler"], room=2) +
                a_set("B", ["counters g/T named"], room=4) + a_set("A", ["counter X1 u64 B[0]; when sub(0, 1)"]))


class RegistrationOrders(unittest.TestCase):
    def test_order_formula_cells_and_device_guards(self):
        d = ORDERED_SETS + "catalogue p99 order=o c b a\n"
        names = os.path.join(os.path.dirname(ARGS.equations), "equation_names", "platform_25.tsv")
        status, text = generate([], d, names=names, later=ORDERED, cells=CELLS)
        self.assertEqual(status, 0, text)
        set_order = [int(x) for x in re.findall(r"\d+", array(text.text, "catalogue_set_order"))]
        first, count = records(text.text, "catalogue_ranges")[0][1:3]
        self.assertEqual([text.sets[i]["symbol"] for i in set_order[first:first + count]], ["A", "B", "C"],
                         "the order's places; NotYet left out")
        block = text.text.split("catalogue_conditions[")[1].split("};")[0]
        conds = [(int(k), int(v, 16)) for k, v in re.findall(r"\{(\d+), 0x([0-9a-f]+)ull\}", block)]
        b, c = text.set("B"), text.set("C")
        # entry, read, max, offset, max kind, condition
        self.assertEqual([x[1] for x in b["counters"]], [155, 83, 818, 435], "the counter's own reading of W first")
        self.assertEqual([x[3] for x in b["counters"]], [0, 8, 16, 24])
        self.assertEqual(b["counters"][1][2], 355, "a max cell is a maximum of its own")
        self.assertEqual([conds[x[5]] for x in b["counters"]],
                         [(KINDS["subslice_mask"], 1), (KINDS["device_subslice"], 1 << 8 | 2),
                          (KINDS["device_slice"], 8), (KINDS["always"], 0)])
        categories = blob(text.text, "info_categories")
        info = records(text.text, "info_entries")
        self.assertEqual(text.info[b["counters"][0][0]]["name"], "Pretty One")
        self.assertEqual(categories(info[b["counters"][0][0]][3]), "FrontEnd", "the row's category")
        self.assertEqual(conds[text.set("A")["counters"][0][5]], (KINDS["device_subslice"], 0 << 8 | 1))
        # A percentage table: float reads of 100 x slot / clocks, the category given.
        self.assertEqual([(text.info[x[0]]["dtype"], x[4], x[3]) for x in c["counters"]], [(3, 2, 0), (3, 2, 4)])
        self.assertNotEqual(c["counters"][0][1], c["counters"][1][1])
        self.assertEqual({categories(info[x[0]][3]) for x in c["counters"]}, {"Sampler"})
        self.assertEqual(conds[c["counters"][0][5]], (KINDS["device_subslice"], 3))

    def test_described_rows_and_display_names(self):
        # "described" takes each row's description from the text row after it; one "as in" a set
        # is the same symbol's given one. "display" gives one counter a name of its own.
        names = os.path.join(os.path.dirname(ARGS.equations), "equation_names", "platform_25.tsv")
        later = [["order", "o", 0, "E"], ["order", "o", 1, "F"],
                 cell_counter("D", 0, "U1", "u64", "B[0]", "K·N"), ["text", "g", "D", "U1", "Number of U Unit: events."],
                 cell_counter("D", 8, "W2", "u64", "W"), ["text", "g", "D", "W2", "Weighted Unit: events."],
                 cell_counter("D", 0, "W2", "u64", "W"), ["text", "g", "D", "W2", "as in E"],
                 cell_counter("D", 8, "U1", "u64", "B[0]", "K·N"), ["text", "g", "D", "U1", "as in E"]]
        d = ("list b 1 0x2710=0\n" + a_set("E", ["counters g/D 1-2 described"], room=2) +
             a_set("F", ["counters g/D 3-4 described", "display U1 Pretty U"], room=2) + "catalogue p99 order=o e f\n")
        status, text = generate([], d, names=names, later=later, cells=CELLS)
        self.assertEqual(status, 0, text)
        e, f = ([text.info[c[0]] for c in text.set(x)["counters"]] for x in ("E", "F"))
        self.assertEqual([(x["symbol"], x["name"], x["desc"]) for x in e],
                         [("U1", "U1", "Number of U Unit: events."), ("W2", "W2", "Weighted Unit: events.")])
        self.assertEqual([(x["symbol"], x["name"], x["desc"]) for x in f],
                         [("W2", "W2", "Weighted Unit: events."), ("U1", "Pretty U", "Number of U Unit: events.")])
        cases = [(later[:3] + later[4:], "counter U1 has no description"),
                 (later[:-1] + [["text", "g", "D", "U1", "Other Unit: events."]], "counter U1 described in two ways"),
                 (later[:3] + [["text", "g", "D", "U1", "as in F"]] + later[4:], "U1 is described only as another's"),
                 (later[:3] + [["text", "g", "D", "W2", "x"]] + later[4:], "text of W2 in g/D: no counter row")]
        for rows, message in cases:
            status, text = generate([], d, names=names, later=rows, cells=CELLS)
            self.assertNotEqual(status, 0, message)
            self.assertIn(message, text)

    def test_failures(self):
        names = os.path.join(os.path.dirname(ARGS.equations), "equation_names", "platform_25.tsv")
        cases = [
            (ORDERED_SETS + a_set("D", ["counter X2 u64 B[0]"]) + "catalogue p99 order=o c b a d\n", ORDERED, CELLS,
             "set d (D) is not in its registration order"),
            (ORDERED_SETS + "catalogue p99 order=elsewhere c b a\n", ORDERED, CELLS, "no such registration order"),
            (ORDERED_SETS + "catalogue p99 order=o c b a nothing*\n", ORDERED, CELLS, "no set nothing*"),
            (ORDERED_SETS + "catalogue p99 order=o c b a\n", ORDERED, CELLS[1:],
             "counter U1: formula cell 'B[0]' is not in the formula-cells file"),
            (ORDERED_SETS.replace("X1 u64", "X1 float") + "catalogue p99 order=o c b a\n", ORDERED, CELLS,
             "formula cell 'B[0]' is u64 E83, the counter is float"),
            (ORDERED_SETS.replace("g/T named", "g/T percent") + "catalogue p99 order=o c b a\n", ORDERED, CELLS,
             "counter P1: 'P(A[0])' is no percentage of one slot"),
            (ORDERED_SETS + "catalogue p99 order=o c b a\n", ORDERED[:2] + ORDERED[3:], CELLS, "position 3 out of turn"),
        ]
        for description, later, cells, message in cases:
            status, text = generate([], description, names=names, later=later, cells=cells)
            self.assertNotEqual(status, 0, message)
            self.assertIn(message, text)


# A later catalogue's set lines with their counter tokens, its registration order and a
# counter-info entry by symbol.
LINES = [
    later_counter("GpuTime", 0, "GpuTime", "uint64", "korva_perf_eq_gpu_time", kind=("raw", "ns")),
    ["order", "o", 0, "Later"], ["order", "o", 1, "NotYet"], ["order", "o", 2, "First"],
    ["set", "o", "First", "0f000000-0000-4000-8000-000000000001", "First Set", 5, 0, 4, 2],
    ["token", "o", "0f000000-0000-4000-8000-000000000001", "ONE_ZQCORE1", "B0+B1", "none", "-", "Z1"],
    ["token", "o", "0f000000-0000-4000-8000-000000000001", "TWO_ZQCORE5", "korva_perf_eq_pct_b0_of_clocks", "pct", "-",
     "Z5"],
    ["token", "o", "0f000000-0000-4000-8000-000000000001", "SlmReads", "A30", "none",
     "korva_perf_max_clocks_x_subslices", "-"],
    ["token", "o", "0f000000-0000-4000-8000-000000000001", "HALF_PIPE2", "korva_perf_eq_half_sum_b4_to_b7", "float", "-",
     "D1"],
    ["set", "o", "Later", "0e000000-0000-4000-8000-000000000002", "Later", 3, 1, 0, 1],
    ["token", "o", "0e000000-0000-4000-8000-000000000002", "LATE_SLICE0", "C7", "none", "-", "D0"],
    ["token", "o", "0e000000-0000-4000-8000-000000000002", "Counter8", "korva_perf_read_c6", "none", "-", "S01"],
    ["info", "t", "SlmReads", "SLM Bytes Read", "L3/Data Port/SLM", "0", "UINT64", "messages", "Reads. Unit: messages."],
]


class SetLines(unittest.TestCase):
    def test_sets_counters_tags_and_texts(self):
        d = ("family time\ncounters g/GpuTime\nend\n"
             "symbol-units throughput bytes ONE_*\n"
             "line-texts HALF_PIPE2; name Half Pipe; category Pipes\n"
             "import-lines o p97 opening=time texts=t\n"
             "amend first_p97\nframe mux 0xd04=0x200 ... 0x9888=0x74010002\n"
             "catalogue p97 routines=korva_perf_register_{symbol}_p97 order=o *_p97\n")
        names = os.path.join(os.path.dirname(ARGS.equations), "equation_names", "platforms_28_to_31.tsv")
        status, text = generate([], d, names=names, later=LINES)
        self.assertEqual(status, 0, text)
        set_order = [int(x) for x in re.findall(r"\d+", array(text.text, "catalogue_set_order"))]
        first, count = records(text.text, "catalogue_ranges")[0][1:3]
        self.assertEqual([text.sets[i]["symbol"] for i in set_order[first:first + count]], ["Later", "First"],
                         "the order's places; NotYet left out")
        self.assertIn("korva_perf_register_First_p97", text.header)
        f = text.set("First")
        self.assertEqual((f["name"], f["room"]), ("First Set", 5))
        self.assertEqual(text.counter_symbols("First"), ["GpuTime", "ONE_ZQCORE1", "TWO_ZQCORE5", "SlmReads", "HALF_PIPE2"])
        self.assertEqual([c[3] for c in f["counters"]], [0, 8, 16, 24, 32], "offsets by data type")
        block = text.text.split("catalogue_conditions[")[1].split("};")[0]
        conds = [(int(k), int(v, 16)) for k, v in re.findall(r"\{(\d+), 0x([0-9a-f]+)ull\}", block)]
        self.assertEqual([conds[c[5]] for c in f["counters"]],
                         [(KINDS["always"], 0), (KINDS["device_subslice"], 0 << 8 | 1),
                          (KINDS["device_subslice"], 1 << 8 | 1), (KINDS["always"], 0), (KINDS["device_slice"], 2)])
        one, two, slm, half = (text.info[c[0]] for c in f["counters"][1:])
        self.assertEqual((one["dtype"], one["type"], one["units"], one["name"]), (2, 3, 0, "ONE ZQCORE1"),
                         "u64, the units of the pattern, the symbol's name")
        self.assertEqual((two["dtype"], f["counters"][2][4]), (3, 2), "a float percentage of maximum 100.0")
        self.assertEqual((slm["name"], slm["desc"], slm["units"]), ("SLM Bytes Read", "Reads. Unit: messages.", 9))
        self.assertNotEqual(f["counters"][3][2], 0, "the max routine")
        self.assertEqual((half["name"], half["dtype"], f["counters"][4][4]), ("Half Pipe", 3, 0), "no maximum")
        first_mux, mux_count, open_rows = text.lists[f["lists"][2]]
        self.assertEqual((mux_count, open_rows), (4, 2))
        self.assertEqual(text.rows[first_mux], [0xd04, 0x200])
        self.assertEqual(text.rows[first_mux + 3], [0x9888, 0x74010002])
        self.assertEqual(text.lists[f["lists"][0]][1], 0, "no flex list")
        later = text.set("Later")
        self.assertEqual([conds[c[5]] for c in later["counters"][1:]], [(KINDS["device_slice"], 1), (KINDS["slice_mask"], 3)],
                         "D0 and S01")

    def test_frames_by_list_length_and_equation_reads(self):
        # frame KIND@N frames only the lists of N rows; a token may read an equation by number.
        rows = [r for r in LINES if not (r[0] == "token" and r[3] == "SlmReads")] + [
            ["set", "q", "Third", "0c000000-0000-4000-8000-000000000004", "Third", 2, 0, 2, 8],
            ["token", "q", "0c000000-0000-4000-8000-000000000004", "EQ_READ", "E166", "pct", "-", "Z0"]]
        rows = [["set", "o", "First", "0f000000-0000-4000-8000-000000000001", "First Set", 4, 0, 4, 2]
                if r[0] == "set" and r[2] == "First" else r for r in rows]
        names = os.path.join(os.path.dirname(ARGS.equations), "equation_names", "platforms_28_to_31.tsv")
        d = ("family time\ncounters g/GpuTime\nend\n"
             "import-lines o p97 opening=time\nimport-lines q p97 opening=time more\n"
             "amend *_p97\nframe boolean 0xd900=0 ...0xd940+4\nframe boolean@8 0xd900=0 0xd904=0x800000 ...0xd910+4\n"
             "catalogue p97 routines=korva_perf_register_{symbol}_p97 first_p97 later_p97 third_p97\n")
        status, text = generate([], d, names=names, later=rows)
        self.assertEqual(status, 0, text)
        third, first = text.set("Third"), text.set("First")
        at, n, _ = text.lists[third["lists"][1]]
        self.assertEqual([text.rows[at + i] for i in range(3)], [[0xd900, 0], [0xd904, 0x800000], [0xd910, 0]])
        at, n, _ = text.lists[first["lists"][1]]
        self.assertEqual([text.rows[at + i] for i in range(n)], [[0xd900, 0], [0xd940, 0]], "two rows: not @8")
        self.assertEqual(text.counter_symbols("Third"), ["GpuTime", "EQ_READ"])
        self.assertEqual(third["counters"][1][4], 2, "the percentage's maximum")
        status, text = generate([], d.replace("boolean@8", "boolean@x"), names=names, later=rows)
        self.assertNotEqual(status, 0)

    def test_lines_of_several_groups_and_their_own_standard_counters(self):
        # A second import-lines with "more" joins the first one's sets, so that one amend reaches
        # both; a line that begins with GpuTime opens with its own counters, not the family's.
        rows = LINES + [
            ["set", "m", "Media", "0d000000-0000-4000-8000-000000000003", "Media", 4, 0, 1, 1],
            ["token", "m", "0d000000-0000-4000-8000-000000000003", "GpuTime", "korva_perf_eq_gpu_time", "none", "-", "-"],
            ["token", "m", "0d000000-0000-4000-8000-000000000003", "GpuCoreClocks", "korva_perf_eq_gpu_core_clocks",
             "none", "-", "-"],
            ["token", "m", "0d000000-0000-4000-8000-000000000003", "AvgGpuCoreFrequency",
             "korva_perf_eq_avg_gpu_core_frequency", "none", "korva_perf_max_gt_frequency", "-"],
            ["token", "m", "0d000000-0000-4000-8000-000000000003", "VIDEO_BOX0", "A0", "none", "-", "-"]]
        names = os.path.join(os.path.dirname(ARGS.equations), "equation_names", "platforms_28_to_31.tsv")
        d = ("family time\ncounters g/GpuTime\nend\n"
             "import-lines o p97 opening=time texts=t\n"
             "import-lines m p97 opening=time {more}\n"
             "amend first_p97 media_p97\nframe mux 0x38d114=0x3 ...\n"
             "catalogue p97 routines=korva_perf_register_{{symbol}}_p97 first_p97 later_p97 media_p97\n")
        status, text = generate([], d.format(more="more"), names=names, later=rows)
        self.assertEqual(status, 0, text)
        self.assertEqual(text.counter_symbols("Media"), ["GpuTime", "GpuCoreClocks", "AvgGpuCoreFrequency", "VIDEO_BOX0"])
        for symbol in ("First", "Media"):
            first_mux = text.lists[text.set(symbol)["lists"][2]][0]
            self.assertEqual(text.rows[first_mux], [0x38d114, 0x3], symbol)
        # Without it the amend reaches the last group's sets alone.
        status, text = generate([], d.format(more=""), names=names, later=rows)
        self.assertEqual(status, 0, text)
        self.assertNotEqual(text.rows[text.lists[text.set("First")["lists"][2]][0]], [0x38d114, 0x3])
        self.assertEqual(text.rows[text.lists[text.set("Media")["lists"][2]][0]], [0x38d114, 0x3])

    def test_table_rows_with_entry_texts_and_empty_lists(self):
        # A table of reads alone takes each row's data type, units and texts from its symbol's
        # counter-info entry, the offsets from the layout; a list of no rows is no list.
        rows = LINES + [["counter", "g", "R", "4", "-", "-", "SlmReads", "-", "-", "-", "-", "-",
                         "korva_perf_max_clocks_x_subslices", "korva_perf_read_a30", "always"]]
        d = ("list none0 0 0xd04=0x200 ...\nlist b 1 0x2710=0\n"
             "set s\nsymbol S\nname S\nguid 00000000-0000-4000-8000-000000000001\nroom 2\n"
             "flex none\nboolean b\nmux none0\ncounters g/GpuTime\ncounters g/R texts=t\n"
             "catalogue p96 s\n")
        names = os.path.join(os.path.dirname(ARGS.equations), "equation_names", "platforms_28_to_31.tsv")
        status, text = generate([], d, names=names, later=rows)
        self.assertEqual(status, 0, text)
        s = text.set("S")
        slm = text.info[s["counters"][1][0]]
        self.assertEqual((slm["name"], slm["desc"], slm["dtype"], slm["units"]),
                         ("SLM Bytes Read", "Reads. Unit: messages.", 2, 9))
        self.assertEqual(s["counters"][1][3], 8, "laid out after the time counter")
        self.assertEqual(s["lists"][2], 0, "no mux list")
        status, text = generate([], d.replace("texts=t", "texts=u"), names=names, later=rows)
        self.assertIn("no counter-info entries u", text)

    def test_rows_with_own_data_types_take_entry_texts(self):
        # A table with its own data types and offsets: its rows take the names, categories, type
        # and units of their entries and keep their offsets (checked against the layout); a max
        # cell the formula cells read as a core constant is that constant.
        rows = LINES + [
            ["counter", "g", "Q", "4", "-", "8", "QA", "-", "-", "FLOAT", "-", "-", "100.0", "P(A[0])", "-"],
            ["counter", "g", "Q", "5", "-", "16", "QB", "-", "-", "UINT64", "-", "-", "integer 100", "B[0]", "-"],
            ["info", "q", "QA", "Q A", "EU Array", "4", "FLOAT", "percent", "A. Unit: percent."],
            ["info", "q", "QB", "Q B FS", "EU Array/Fragment Shader", "0", "UINT64", "events", "B. Unit: events."]]
        cells = CELLS + [("integer 100", "", "-", "u64", "core", "100")]
        d = ("list b 1 0x2710=0\n"
             "set s\nsymbol S\nname S\nguid 00000000-0000-4000-8000-000000000001\nroom 3\n"
             "flex none\nboolean b\nmux none\ncounters g/GpuTime\ncounters g/Q texts=q\n"
             "catalogue p96 s\n")
        names = os.path.join(os.path.dirname(ARGS.equations), "equation_names", "platforms_28_to_31.tsv")
        status, text = generate([], d, names=names, later=rows, cells=cells)
        self.assertEqual(status, 0, text)
        s = text.set("S")
        a, b = (text.info[c[0]] for c in s["counters"][1:])
        self.assertEqual((a["name"], a["dtype"], a["units"]), ("Q A", 3, 8))
        self.assertEqual((b["name"], b["dtype"], b["units"]), ("Q B FS", 2, 12))
        self.assertEqual([c[3] for c in s["counters"]], [0, 8, 16])
        self.assertEqual(s["counters"][2][4], 4, "the core constant 100 (MAX_HUNDRED)")
        # An offset the layout does not give, an entry of the other data type.
        for at, column, cell, error in ((1, 5, "12", "QB at 16, its table gives 12"),
                                        (2, 6, "UINT64", "its entry is UINT64")):
            changed = [list(r) for r in rows]
            changed[len(LINES) + at][column] = cell
            status, out = generate([], d, names=names, later=changed, cells=cells)
            self.assertNotEqual(status, 0)
            self.assertIn(error, out)

    def test_texts_of_entry_groups_sets_and_files(self):
        # texts= names groups in turn: an entry for the set (SYMBOL@SET) before the symbol's, the
        # first group's before the next one's, only the fields an entry gives; a line-texts line
        # reaches the import-lines of its own file alone.
        rows = LINES + [
            ["info", "t2", "Counter8@Later", "Test Counter Eight", "Test", "-", "-", "events", "Eight. Unit: events."],
            ["info", "t2", "Counter8", "Counter Eight", "-", "-", "-", "-", "Eight."],
            ["info", "t2", "LATE_SLICE0@First", "Late In First", "-", "-", "-", "-", "Late."],
            ["info", "t2", "SlmReads", "Other Reads", "-", "-", "-", "-", "Other."],
            ["info", "t2", "ONE_ZQCORE1", "One Core", "-", "4", "-", "12", "One. Unit: events."],
            ["info", "t2", "LATE_SLICE0", "Late Slice", "-", "-", "-", "bytes", "Late. Unit: bytes."],
            ["info", "t3", "ONE_ZQCORE1", "One Core", "-", "4", "-", "12", "Another. Unit: events."],
            ["info", "t3", "Counter8", "Test Counter Eight", "-", "-", "-", "events", "Eight. Unit: events."]]
        names = os.path.join(os.path.dirname(ARGS.equations), "equation_names", "platforms_28_to_31.tsv")
        files = ["family time\ncounters g/GpuTime\nend\n"
                 "line-texts HALF_PIPE2; name Half Pipe; units events\n"
                 "import-lines o p97 opening=time texts=t,t2\n"
                 "catalogue p97 routines=korva_perf_register_{symbol}_p97 first_p97 later_p97\n",
                 "family time2\ncounters g/GpuTime\nend\n"
                 "import-lines o p95 opening=time2\n"
                 "catalogue p95 routines=korva_perf_register_{symbol}_p95 first_p95 later_p95\n"]
        status, text = generate([], files, names=names, later=rows)
        self.assertEqual(status, 0, text)
        (first, first2), (later, later2) = ([s for s in text.sets if s["symbol"] == sym] for sym in ("First", "Later"))
        one, _, slm, half = (text.info[c[0]] for c in first["counters"][1:])
        self.assertEqual((one["name"], one["desc"], one["type"], one["units"], one["dtype"]),
                         ("One Core", "One. Unit: events.", 4, 12, 2), "the second group's entry, kind's data type")
        self.assertEqual(slm["name"], "SLM Bytes Read", "the first group's entry")
        self.assertEqual((half["name"], half["units"]), ("Half Pipe", 12))
        late, counter8 = (text.info[c[0]] for c in later["counters"][1:])
        self.assertEqual((late["name"], late["units"], late["type"]), ("Late Slice", 0, 3),
                         "the symbol's entry, not the one for another set; bytes are a throughput")
        self.assertEqual((counter8["name"], counter8["desc"]), ("Test Counter Eight", "Eight. Unit: events."))
        half2 = text.info[first2["counters"][4][0]]
        self.assertEqual(half2["name"], "HALF PIPE2", "the other file's line-texts do not reach it")
        self.assertEqual(text.info[later2["counters"][2][0]]["name"], "Counter8")
        # An entry of the same name and kinds but other texts is not taken in the numbers searched;
        # one whose category the symbol derives alike is.
        numbered = files[1].replace("import-lines o p95 opening=time2\n",
                                    "entries 100-199 within 0-199\nimport-lines o p95 opening=time2 texts=t3,t2\n")
        status, text = generate([], [files[0], numbered], names=names, later=rows)
        self.assertEqual(status, 0, text)
        first2 = [s for s in text.sets if s["symbol"] == "First"][1]
        later2 = [s for s in text.sets if s["symbol"] == "Later"][1]
        self.assertEqual(text.info[first2["counters"][1][0]]["desc"], "Another. Unit: events.")
        self.assertNotEqual(first2["counters"][1][0], first["counters"][1][0])
        self.assertEqual(later2["counters"][2][0], later["counters"][2][0], "the same texts, the category the symbol derives")
        # Each file may give a symbol's texts once, and once more for a group, whose set lines take
        # those before the others.
        files[1] = files[1].replace("import-lines", "line-texts HALF_PIPE2; name Other Half\n"
                                    "line-texts HALF_PIPE2 in o; name Half In O\n"
                                    "line-texts LATE_SLICE0 in m; name Never\nimport-lines")
        status, text = generate([], files, names=names, later=rows)
        self.assertEqual(status, 0, text)
        first2, later2 = ([s for s in text.sets if s["symbol"] == sym][1] for sym in ("First", "Later"))
        self.assertEqual(text.info[first2["counters"][4][0]]["name"], "Half In O")
        self.assertEqual(text.info[later2["counters"][1][0]]["name"], "LATE SLICE0", "another group's texts")
        status, text = generate([], files[0].replace("texts=t,t2", "texts=t,t4"), names=names, later=rows)
        self.assertIn("no counter-info entries t4", text)

    def test_failures(self):
        names = os.path.join(os.path.dirname(ARGS.equations), "equation_names", "platforms_28_to_31.tsv")
        base = "family time\ncounters g/GpuTime\nend\n"
        cases = [
            (base + "import-lines o p97\n", LINES, "First_p97: 4 counters, its line gives 5".lower()),
            (base + "import-lines nowhere p97\n", LINES, "a group of set lines and a catalogue"),
            (base + "import-lines o p97 opening=time texts=none\n", LINES, "no counter-info entries none"),
            (base + "import-lines o p97 opening=time\n",
             [r if r[3:4] != ["HALF_PIPE2"] else r[:7] + ["Q9"] for r in LINES], "tag 'Q9'"),
            (base + "import-lines o p97 opening=time\n",
             [r if r[3:4] != ["HALF_PIPE2"] else r[:5] + ["pct", "korva_perf_max_one"] + r[7:] for r in LINES],
             "a pct counter with its own maximum"),
            (base + "import-lines o p97 opening=time texts=t\n",
             [r if r[3:4] != ["SlmReads"] else r[:5] + ["float"] + r[6:] for r in LINES],
             "a float token, its counter-info entry is UINT64"),
            (base + "line-texts X\n", LINES, "a symbol once, then its texts"),
            (base + "line-texts X of o; name Y\n", LINES, "a symbol, perhaps in a group, then its texts"),
            (base + "line-texts X in o; name Y\nline-texts X in o; name Z\n", LINES, "a symbol once, then its texts"),
        ]
        for description, later, message in cases:
            status, text = generate([], description, names=names, later=later)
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
