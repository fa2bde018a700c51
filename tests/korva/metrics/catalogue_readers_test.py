#!/usr/bin/env python3
"""The readers of the catalogue extractors on small texts: GUIDs quoted, in backticks and bare;
hexadecimal numbers of any case and padding; the counter tables' headers under their canonical
names; the set lines with their counter tokens and ranges; the numbered set lists; a
registration order told as named sets and an extension range; the tables of counter texts by
symbol; and the failures of each."""
import argparse
import os
import sys
import tempfile
import unittest

ARGS = None


class Readers(unittest.TestCase):
    def setUp(self):
        sys.path.insert(0, ARGS.tools)
        import catalogue_readers
        self.r = catalogue_readers

    def test_guids_and_hex(self):
        g = "e3cd52cf-c6b0-4019-b369-3bc9c75a0cbc"
        for cell in ('"%s"' % g, "`%s`" % g, g, ' "%s" ' % g):
            self.assertEqual(self.r.guid(cell), g, cell)
        self.assertEqual(self.r.guid("E3CD52CF-C6B0-4019-B369-3BC9C75A0CBC"), "E3CD52CF-C6B0-4019-B369-3BC9C75A0CBC",
                         "letters kept: the generator refuses upper case")
        for cell in ("e3cd52cf-c6b0-4019-b369", "none", '"e3cd52cf-c6b0-4019-b369-3bc9c75a0cbcz"'):
            self.assertIsNone(self.r.guid(cell), cell)
        for cell, value in (("0x0D04", 0xd04), ("0x00000200", 0x200), ("0Xd04", 0xd04), ("`0xE458`", 0xe458),
                            ("0x0000_FE00", 0xfe00)):
            self.assertEqual(self.r.hex_value(cell), value, cell)
            self.assertEqual(self.r.hex_text(cell), "0x%x" % value)
        self.assertIsNone(self.r.hex_value("200"))
        with self.assertRaises(self.r.ReadError):
            self.r.hex_text("0xZZ")

    def test_headers(self):
        cases = [
            ("offset | counter | data type | max function | read equation | present when",
             ["offset", "symbol", "data type", "max", "read", "condition"]),
            ("Offset | Counter | Data type | Max | Read | Added when",
             ["offset", "symbol", "data type", "max", "read", "condition"]),
            ("offset | counter | data type | type, units | max function | read equation",
             ["offset", "symbol", "data type", "type, units", "max", "read"]),
            ("# | Symbol | Name | Category | Type code | Data type | Units code | Max | Formula | Present when",
             ["position", "symbol", "name", "category", "type", "data type", "units", "max", "read", "condition"]),
            ("offset | counter | display name | category | type | max | value | guard",
             ["offset", "symbol", "name", "category", "type", "max", "read", "condition"]),
        ]
        for header, want in cases:
            self.assertEqual(self.r.header_columns(header.split(" | ")), want, header)
        for header in ("value | name | carried by", "Set | GUID | Cap. | Mux | Bool", "test | passes when"):
            self.assertIsNone(self.r.header_columns(header.split(" | ")), header)

    def test_set_lines(self):
        line = ('- `Ext93` "a06cf71c-ad14-49b8-8a22-b367118514bb": 5 counters; flex 0, mux 40, boolean 24; then '
                '`QVU_X_ZQCORE0` `korva_perf_eq_sum_b0_to_b3_shr1` [Z0]; `QVU_X_ZQCORE1` '
                '`korva_perf_eq_half_sum_b4_to_b7` float [Z1]; `AvgGpuCoreFrequency` `korva_perf_eq_avg` max '
                '`korva_perf_max_gt_frequency`; `L3_IN_L3BANK0`..`L3_IN_L3BANK2` reads C6+C7, C4+C5, `korva_perf_eq_c`'
                ' pct [Z0, Z1, Z2]; `Counter0`..`Counter1` reads B0, B1.')
        s = self.r.set_line(line)
        self.assertEqual((s["symbol"], s["guid"], s["name"], s["counters"], s["flex"], s["mux"], s["boolean"]),
                         ("Ext93", "a06cf71c-ad14-49b8-8a22-b367118514bb", "Ext93", 5, 0, 40, 24))
        got = [(t["symbol"], t["read"], t["kind"], t["max"], t["tag"]) for t in s["tokens"]]
        self.assertEqual(got, [
            ("QVU_X_ZQCORE0", "korva_perf_eq_sum_b0_to_b3_shr1", "none", None, "Z0"),
            ("QVU_X_ZQCORE1", "korva_perf_eq_half_sum_b4_to_b7", "float", None, "Z1"),
            ("AvgGpuCoreFrequency", "korva_perf_eq_avg", "none", "korva_perf_max_gt_frequency", None),
            ("L3_IN_L3BANK0", "C6+C7", "pct", None, "Z0"), ("L3_IN_L3BANK1", "C4+C5", "pct", None, "Z1"),
            ("L3_IN_L3BANK2", "korva_perf_eq_c", "pct", None, "Z2"),
            ("Counter0", "B0", "none", None, None), ("Counter1", "B1", "none", None, None)])
        named = self.r.set_line('- `TestOa` "45279304-e40a-414e-831c-041f4a50716d" (name "Metric set TestOa"): '
                                '13 counters; flex 0, mux 17, boolean 24')
        self.assertEqual((named["name"], named["tokens"]), ("Metric set TestOa", []))
        self.assertIsNone(self.r.set_line("- `name` \"Render Metrics Basic set\" on every copy;"))
        for bad, message in (
                ('- `A` "1234": 4 counters; flex 0, mux 1, boolean 8', "GUID"),
                ('- `A` "a06cf71c-ad14-49b8-8a22-b367118514bb": 4 counters; flex 0, mux 1, boolean 8; then X B0',
                 "counter token"),
                ('- `A` "a06cf71c-ad14-49b8-8a22-b367118514bb": 4 counters; flex 0, mux 1, boolean 8; then `X` B0 fast',
                 "not understood"),
                ('- `A` "a06cf71c-ad14-49b8-8a22-b367118514bb": 4 counters; flex 0, mux 1, boolean 8; then '
                 '`X0`..`X2` reads B0, B1', "2 reads for 3 counters"),
                ('- `A` "a06cf71c-ad14-49b8-8a22-b367118514bb": 4 counters; flex 0, mux 1, boolean 8; then '
                 '`X0`..`X1` reads B0, B1 [Z0, Z1, Z2]', "3 tags for 2 counters")):
            with self.assertRaises(self.r.ReadError) as e:
                self.r.set_line(bad)
            self.assertIn(message, str(e.exception))

    def test_numbered_lines(self):
        cases = [
            ('- 13: "Sampler", display name "Sampler_Slice23", GUID "4486113b-a8a7-4f75-a1c2-7d307fa0e00e", '
             '20 counters (16 optional).',
             {"position": 13, "symbol": "Sampler", "name": "Sampler_Slice23", "counters": 20, "optional": 16}),
            ('- 130: "Ext101", "9320b9d5-43c9-435d-b0ed-ec8a565d742d"; 19 counters, 16 optional; mux 175, boolean 8; '
             'data size 88.',
             {"position": 130, "symbol": "Ext101", "counters": 19, "optional": 16, "mux": 175, "boolean": 8,
              "data size": 88}),
            ('- 230 "Ext201" "5c664618-1692-4ded-b6bb-a9e17f37250d": 7 counters, 4 optional; mux 107, boolean 8.',
             {"position": 230, "symbol": "Ext201", "counters": 7, "optional": 4, "mux": 107}),
            ('- 32: "Ext1", "480895b0-8013-4be1-8bbf-fc3f1ad2e97f": 25 counters, none optional: the 22 counters; '
             'data size 168; mux 48, boolean list 1.',
             {"counters": 25, "optional": 0, "mux": 48, "boolean list": 1, "data size": 168}),
            ('- 338 "Ext1000" "cea714fc-17a9-4dae-b3e8-8be0f3149918": 23 counters; flex 5, boolean 8.',
             {"counters": 23, "flex": 5, "boolean": 8}),
            ('3. "ComputeExtended" (display name "Compute Extended metrics set"), GUID '
             '"43eb7fc1-dc5e-45e2-a90a-0053f5397271": 22 counters (16 optional), data size 156 (152 with no '
             'optional counter); register pairs: no flex, mux 95, boolean 24.',
             {"position": 3, "name": "Compute Extended metrics set", "optional": 16, "flex": 0, "mux": 95,
              "data size": 156, "data size empty": 152}),
            ('6. "L3_1", GUID "4a46a4ee-437d-4726-ac61-31e47072f706": 15 counters (2 optional); lists 6 / 44 / 6; '
             'data size 96 (88).',
             {"position": 6, "name": "L3_1", "flex": 6, "mux": 44, "boolean": 6, "data size empty": 88}),
        ]
        for line, want in cases:
            got = self.r.numbered_line(line)
            for k, v in want.items():
                self.assertEqual(got[k], v, (line, k))
            if "boolean list" in want:
                self.assertNotIn("boolean", got, "a list number is no count")
        self.assertIsNone(self.r.numbered_line("- 3: the third rule"))
        with self.assertRaises(self.r.ReadError):
            self.r.numbered_line('- 4: "A", "4486113b-a8a7-4f75-a1c2-7d307fa0e00e": some counters')


    def test_registration_order_steps(self):
        named = self.r.order_step("1. the 3 named sets, in this order: `RenderBasic`, `TestOa`, `L3_Slice01`;", None)
        self.assertEqual(named, ["RenderBasic", "TestOa", "L3_Slice01"])
        ext = self.r.order_step("2. then the 5 extension sets in increasing number, from `Ext1` to `Ext9`. The "
                                "catalogue holds every number in that range except 2, 4 to 5 and 8.", named)
        self.assertEqual(ext, ["Ext1", "Ext3", "Ext6", "Ext7", "Ext9"])
        self.assertIsNone(self.r.order_step("The order is:", named))
        broken = [
            ("1. the 4 named sets, in this order: `A`, `B`, `C`;", None, "lists 3 distinct"),
            ("1. the 2 named sets, in this order: `A`, `A`;", None, "lists 1 distinct"),
            ("1. the 2 named sets, in this order: `A`, B C;", None, "no symbol"),
            ("2. then the 2 extension sets in increasing number, from `Ext1` to `Ext3`. The catalogue holds every "
             "number in that range except 2.", None, "before the named step"),
            ("2. then the 3 extension sets in increasing number, from `Ext1` to `Ext3`. The catalogue holds every "
             "number in that range except 2.", ["A"], "gives 2"),
            ("2. then the 2 extension sets in increasing number, from `Ext1` to `Ext3`. The catalogue holds every "
             "number in that range except 7.", ["A"], "outside 1 to 3"),
            ("2. then the 2 extension sets in increasing number, from `Ext1` to `Ext3`. The catalogue holds every "
             "number in that range except two.", ["A"], "lacking number"),
            ("2. then the 2 extension sets in increasing number, from `Ext1` to `Ext3`. The catalogue holds every "
             "number in that range except 2.", ["Ext1"], "in both steps"),
        ]
        for line, before, message in broken:
            with self.assertRaises(self.r.ReadError, msg=line) as e:
                self.r.order_step(line, before)
            self.assertIn(message, str(e.exception))

    def test_listed_registration_orders(self):
        lead = "Registration order. `korva_perf_register_all_x` calls the 3 registration routines in this order: first"
        self.assertEqual(self.r.listed_order("`RenderBasic`, **`ComputeBasic`**, `Ext1`.", lead),
                         [("RenderBasic", False), ("ComputeBasic", True), ("Ext1", False)])
        self.assertIsNone(self.r.listed_order("`A`, `B`, `C`.", "Other text."))
        self.assertIsNone(self.r.listed_order("Then the sets.", lead))
        broken = [
            ("`A`, `B`.", "lists 2 distinct"),
            ("`A`, `A`, `B`.", "lists 2 distinct"),
            ("`A`, **`B`, `C`.", "cell '**`B`'"),
            ("`A`, B, `C`.", "cell 'B'"),
        ]
        for line, message in broken:
            with self.assertRaises(self.r.ReadError, msg=line) as e:
                self.r.listed_order(line, lead)
            self.assertIn(message, str(e.exception))


    def test_ranged_registration_orders(self):
        lead = "Registration order of `korva_perf_register_all_x` (position, set symbols, the Part that defines them):"
        self.assertEqual(self.r.ranged_order_step("- 1: `RenderBasic` (another section)", lead, 0), (1, ["RenderBasic"]))
        self.assertEqual(self.r.ranged_order_step("- 2 to 4: `A`, `B_1`, `Ext3` (this Part)", lead, 1),
                         (2, ["A", "B_1", "Ext3"]))
        self.assertIsNone(self.r.ranged_order_step("- 1: `A` (this Part)", "Other text.", 0))
        self.assertIsNone(self.r.ranged_order_step("The 3 symbols are distinct.", lead, 3))
        broken = [
            ("- 3: `A` (this Part)", 1, "at 3 after 1"),
            ("- 2 to 4: `A`, `B` (this Part)", 1, "2 to 4 lists 2"),
            ("- 2 to 3: `A`, B (this Part)", 1, "cell 'B'"),
        ]
        for line, read, message in broken:
            with self.assertRaises(self.r.ReadError, msg=line) as e:
                self.r.ranged_order_step(line, lead, read)
            self.assertIn(message, str(e.exception))

    def test_counter_text_tables(self):
        # A table of counter texts by symbol gives one info row per symbol, or per set it names;
        # the fields it lacks are "-", the unit without a column the description's last word.
        import extract_later_catalogues as x
        header = ["Symbol", "Display name", "Category", "Type", "Unit", "Description"]
        body = [['`GpuTime` (in `MediaSet1`, `TestOam`)', '"GPU Time Elapsed"', '"GPU"', "0", "3", '"T Unit: ns."'],
                ['`GpuTime` (all other sets)', '"GPU Time Elapsed"', '"GPU"', "4", "3", '"Time. Unit: ns."'],
                ['`SHADER_PIX_KILL` (in `Ext1010`)', '"Shader Pix Kill"', '"ColorPipe"', "0", "5", '"K Unit: pixels."']]
        self.assertEqual(x.text_entry_rows("g", header, body), [
            ["info", "g", "GpuTime@MediaSet1", "GPU Time Elapsed", "GPU", "0", "-", "3", "T Unit: ns."],
            ["info", "g", "GpuTime@TestOam", "GPU Time Elapsed", "GPU", "0", "-", "3", "T Unit: ns."],
            ["info", "g", "GpuTime", "GPU Time Elapsed", "GPU", "4", "-", "3", "Time. Unit: ns."],
            ["info", "g", "SHADER_PIX_KILL@Ext1010", "Shader Pix Kill", "ColorPipe", "0", "-", "5", "K Unit: pixels."]])
        header = ["Symbol", "Sets", "Display name", "Description"]
        body = [["`Counter8`", '`TestOam` (category "GPU")', '"TestCounter8"', '"TestCounter8 Unit: events."'],
                ["`Counter9`", "`TestOa`", '"TestCounter9 - OAR enable"', '"HW test counter 9. Unit: events."']]
        self.assertEqual(x.text_entry_rows("g", header, body), [
            ["info", "g", "Counter8@TestOam", "TestCounter8", "GPU", "-", "-", "events", "TestCounter8 Unit: events."],
            ["info", "g", "Counter9@TestOa", "TestCounter9 - OAR enable", "-", "-", "-", "events",
             "HW test counter 9. Unit: events."]])
        body = [["`GpuTime` of `MediaSet2`", '"GPU Time Elapsed"', "", '"GPU Time Elapsed"']]
        self.assertEqual(x.text_entry_rows("g", ["Symbol", "Display name", "Category", "Description"], body),
                         [["info", "g", "GpuTime@MediaSet2", "GPU Time Elapsed", "-", "-", "-", "-", "GPU Time Elapsed"]])
        self.assertIsNone(x.text_entry_rows("g", ["Symbol", "Offset", "Description"], []), "a counter table")
        self.assertIsNone(x.text_entry_rows("g", ["Register", "Display name", "Description"], []))
        with self.assertRaises(ValueError):
            x.text_entry_rows("g", ["Symbol", "Display name", "Description"], [["Counter8 (in x)", '"A"', '"B"']])


class ZqCoreTables(unittest.TestCase):
    """The readers of the sections written by ZQCOREs: routine runs over the report counters,
    counter cells by core or by place, kinds named by words, multiplexer groups by half."""

    def setUp(self):
        sys.path.insert(0, ARGS.tools)
        import catalogue_readers
        import extract_member_tables
        self.r, self.m = catalogue_readers, extract_member_tables

    def test_routine_cells(self):
        r = "korva_perf_read_"
        cases = [
            ("`%sc7_x32` to `%sc0_x32`, the one ending in n" % (r, r), 8, ["%sc%d_x32" % (r, 7 - i) for i in range(8)]),
            ("`%sc6_c7` to `%sb0_b1`, the one ending in k" % (r, r), 8,
             [r + x for x in ("c6_c7", "c4_c5", "c2_c3", "c0_c1", "b6_b7", "b4_b5", "b2_b3", "b0_b1")]),
            ("`%sc1`, `%sc0`, `%sb7`, \u2026 down to `%sb0`" % (r, r, r, r), 10,
             [r + "c1", r + "c0"] + ["%sb%d" % (r, 7 - i) for i in range(8)]),
            ("`%sc3`, `%sc2`" % (r, r), 2, [r + "c3", r + "c2"]),
            ("`%sb0_to_b3_half_float`" % r, 7, [r + "b0_to_b3_half_float"]),
        ]
        for cell, n, want in cases:
            self.assertEqual(self.m.routine_cell(cell, n), want, cell)
        for cell, n in (("`%sc7` to `%sc0`" % (r, r), 3), ("`%sc7` to `%sc4_pct`" % (r, r), 4),
                        ("`%sb1` to `%sb7`" % (r, r), 10), ("`%sc3`, `%sc2`" % (r, r), 3)):
            with self.assertRaises(self.r.ReadError, msg=cell):
                self.m.routine_cell(cell, n)

    def test_counter_cells(self):
        cases = [("lower ZQCORE z", ("n", list(range(0, 16, 2)))), ("upper ZQCORE z + 1", ("n", list(range(1, 16, 2)))),
                 ("z", ("n", list(range(0, 16, 2)))), ("z + 1", ("n", list(range(1, 16, 2)))),
                 ("k = 2", ("k", [2])), ("k = 0 to 7 (ZQCORE n, k = n mod 8)", ("k", list(range(8)))),
                 ("ZQCORE n = 8 to 15", ("n", list(range(8, 16)))), ("ZQCORE 0", ("n", [0])),
                 ("other even ZQCOREs (2 to 14)", ("n", list(range(2, 15, 2)))), ("ZQCORE 4, 5", ("n", [4, 5])),
                 ("odd ZQCOREs (1 to 15)", ("n", list(range(1, 16, 2))))]
        for cell, want in cases:
            self.assertEqual(self.m.selector(cell), want, cell)
        with self.assertRaises(self.r.ReadError):
            self.m.selector("the last one")

    def test_kinds_and_groups(self):
        t = self.m.ZqCoreTables("g", "Cat")
        t.table(self.m.ZqCoreTables.KIND_HEADER, [
            ["`X_BYTE_WRITE`", "bytes", "`S1`-`S2`", "2", '"Number of bytes written Unit: bytes."'],
            ["`X_CACHE_ACCESS`", "events", "`S3`", "16", '"Accesses Unit: events."'],
            ["`X_CACHE_HIT`", "events as float; events for ZQCORE 0", "`S3`", "16", '"Hits Unit: events."']])
        self.assertEqual(t.kinds_of("bytes written; cache accesses and hits"),
                         ["X_BYTE_WRITE", "X_CACHE_ACCESS", "X_CACHE_HIT"])
        for cell in ("cache", "bytes read"):
            with self.assertRaises(self.r.ReadError, msg=cell):
                t.kinds_of(cell)
        t.table(["sets", "groups after 0xd04 = 0x200"], [
            ["low half", "0xd: m \u2212 39; 0: 24; 9: 9; 0: the closing 0x52030002"],
            ["`S1`-`S2`", "as low half, but 0xd: m \u2212 37 and 0: 22"],
            ["high half", "0xe: m \u2212 39; 0: 24; 0xa: 9; 0: the closing 0x52030002"]])
        self.assertEqual(t.groups_of("S1", [0, 1], 81), "d:44 0:22 9:9")
        self.assertEqual(t.groups_of("S9", [8, 9], 68), "e:29 0:24 a:9")
        with self.assertRaises(self.r.ReadError, msg="a set of both halves names its groups"):
            t.groups_of("S3", list(range(16)), 218)
        # A phrase names the kind whose prefix ends in its words before one that merely holds them.
        kinds = [r for r in t.rows() if r[0] == "kind"]
        t = self.m.ZqCoreTables("g", "Cat")
        t.table(self.m.ZqCoreTables.KIND_HEADER, [
            ["`Y_CACHE_ACCESS`", "events", "`S4`", "4", '"A Unit: events."'],
            ["`Y_SLM_ACCESS_COUNT`", "events", "the same sets as the cache kind", "4", '"B Unit: events."']])
        self.assertEqual(t.kinds_of("cache access, SLM access count"), ["Y_CACHE_ACCESS", "Y_SLM_ACCESS_COUNT"])
        self.assertEqual(t.kinds[-1][2], ["S4"], "the sets of the kind before")
        self.assertEqual([(r[2], r[3], r[5], r[8]) for r in kinds][-2:],
                         [("X_CACHE_HIT_ZQCORE", "0", "events", "Cat"), ("X_CACHE_HIT_ZQCORE", "*", "events as float", "Cat")],
                         "a core's own measure comes before its kind's")

    def test_written_lists_and_frame(self):
        t = self.m.ZqCoreTables("g", None)
        for line in ["*Boolean-counter lists.* The short list (8 entries, sets `S1`-`S3` and `S7`) is, as register = "
                     "value: 0xd900 = 0, 0xd904 = 0x800000, 0xd910 = 0, 0xd914 = 0x10800000, 0xd920 = 0, 0xdc40 = 0, "
                     "0xdd40 = 0, 0x2b2c = 0. The long lists begin with the same eight registers, with 0xd904 and "
                     "0xd914 set to 0xf0800000 instead.",
                     "", "*Multiplexer lists.* The list is, in order:", "",
                     "1. register 0xd04 = 0x200;", "2. register 0x9884 = 0xd (low half) or 0xe (high half);",
                     "3. the set's own block of writes to register 0x9888; its length is the set's multiplexer count "
                     "minus 39;", "4. register 0x9884 = 0;", "5. 24 writes to register 0x9888: first 0x8aaaa;",
                     "6. register 0x9884 = 9 (low half) or 0xa (high half);",
                     "7. nine writes to register 0x9888: 0x1ffff;", "8. register 0x9884 = 0;",
                     "9. register 0x9888 = 0x52030002.", "", "*Member tables.* One row per set."]:
            t.line(line)
        self.assertEqual(t.lists, [(["S1", "S2", "S3", "S7"], "8", "0x800000", "0x10800000", [])])
        self.assertEqual(t.long_xy, "0xf0800000")
        self.assertEqual(t.groups_of("S1", [0, 1, 2, 3], 100), "d:61 0:24 9:9")
        self.assertEqual(t.groups_of("S2", [12], 75), "e:36 0:24 a:9")
        t.table(["register", "hit sets `S4`-`S5`"], [["0xd940", "0x18"], ["0xd944", "0xfffc"]])
        self.assertEqual(t.lists[-1], (["S4", "S5"], "10", "0xf0800000", "0xf0800000", ["0x18", "0xfffc"]),
                         "a column without its prologue rows takes the long lists' values")
        for cell in ("k = 0 to 3: `korva_perf_read_c7`", "the counters read `korva_perf_read_c7`"):
            with self.assertRaises(self.r.ReadError, msg=cell):
                t.table(["kinds", "read equation of counter k"], [["cache access", cell]])


class PlaceTables(unittest.TestCase):
    """The reader of the sections whose member table lists the counters and whose layouts give
    each place's read: kinds by symbol (an index or a bank template), the boolean lists from
    prologue columns and pair columns, the frame's selects by half, and the failures."""

    def setUp(self):
        sys.path.insert(0, ARGS.tools)
        import catalogue_readers
        import extract_member_tables
        self.r, self.m = catalogue_readers, extract_member_tables

    def section(self, steps=None, pairs=None, counters="`X_ZQCORE0`, `X_ZQCORE1`"):
        t = self.m.PlaceTables("g")
        lines = ["Its category is \"Cat\". The two-counter sets here are `S1` and `S3`; the byte sets are `S2`.",
                 "*Multiplexer lists.* Frame:", ""] + (steps or [
                     "1. 0xd04 receives 0x200.", "2. 0x9884 receives 13 when the set's ZQCOREs lie in 0 to 7, 14 when "
                     "they lie in 8 to 15.", "3. n \u2212 39 writes to 0x9888, particular to the set.",
                     "4. 0x9884 receives 0.", "5. 24 writes to 0x9888.", "6. 0x9884 receives 9 for ZQCOREs 0 to 7, 10 "
                     "for ZQCOREs 8 to 15.", "7. Nine writes to 0x9888: 0x1ffff.", "8. 0x9884 receives 0.",
                     "9. 0x9888 receives 0x52030002."]) + ["", "*Member table.*"]
        for line in lines:
            t.line(line)
        t.table(self.m.PlaceTables.KIND_HEADER, [["`X_ZQCORE`n", "0", "12 (events)", '"Xs Unit: events."'],
                                                 ["`B_BANK`b`_ZQCORE`n", "3", "0", '"Bytes Unit: bytes."']])
        t.table(["layout", "sets", "at 24", "at 32"], [
            ["two", "`S1`, `S3`", "`korva_perf_read_b0_to_b3`: B0 + B1 + B2 + B3", "`korva_perf_read_b4_to_b7`: ..."],
            ["byte", "`S2`", "`korva_perf_read_b0_to_b6_weighted`: ...", "none"]])
        t.table(["set", "guid", "mux", "bool", "specific counters (at 24, 32)"], [
            ["`S1`", '"g1"', "75", "10", counters], ["`S2`", '"g2"', "64", "8", "`B_BANK3_ZQCORE2`"],
            ["`S3`", '"g3"', "76", "10", "`X_ZQCORE8`, `X_ZQCORE9`"]])
        t.table(["entry", "register", "two-counter sets", "byte sets"],
                [[str(i + 1), r, "0xf0800000" if r == "0xd904" else "0", "0x70800000" if r == "0xd914" else "0"]
                 for i, r in enumerate(["0xd900", "0xd904", "0xd910", "0xd914", "0xd920", "0xdc40", "0xdd40", "0x2b2c"])])
        t.table(["pair i", pairs or "`s1`, `s3`"], [["0", "0x21, 0xfff8"], ["1", "none"]])
        return t

    def test_rows(self):
        rows = self.section().rows()
        self.assertEqual([r[2:6] for r in rows if r[0] == "kind"],
                         [["X_ZQCORE", "*", "*", "type 0, units 12 (events)"],
                          ["B_BANK{b}_ZQCORE{n}", "*", "*", "type 3, units 0"]])
        self.assertEqual({r[8] for r in rows if r[0] == "kind"}, {"Cat"})
        self.assertEqual([r[2:] for r in rows if r[0] == "boolean"],
                         [["1", "10", "0xf0800000", "0", "0x21 0xfff8"], ["2", "8", "0", "0x70800000", "-"]])
        self.assertEqual([r[2:] for r in rows if r[0] == "member"], [
            ["S1", "g1", "5", "75", "d:36 0:24 9:9", "10", "1",
             "X_ZQCORE0=korva_perf_read_b0_to_b3 X_ZQCORE1=korva_perf_read_b4_to_b7"],
            ["S2", "g2", "4", "64", "d:25 0:24 9:9", "8", "2", "B_BANK3_ZQCORE2=korva_perf_read_b0_to_b6_weighted"],
            ["S3", "g3", "5", "76", "e:37 0:24 a:9", "10", "1",
             "X_ZQCORE8=korva_perf_read_b0_to_b3 X_ZQCORE9=korva_perf_read_b4_to_b7"]])

    def test_failures(self):
        cases = [
            ("more counters than places", dict(counters="`X_ZQCORE0`, `X_ZQCORE1`, `X_ZQCORE2`")),
            ("a set of both halves", dict(counters="`X_ZQCORE7`, `X_ZQCORE8`")),
            ("pairs of sets under two prologues", dict(pairs="`s1`, `s2`")),
            ("a frame without its closing pair", dict(steps=["1. 0xd04 receives 0x200.", "2. 0x9884 receives 13.",
                                                             "3. 24 writes to 0x9888."])),
            ("a step of no known form", dict(steps=["1. 0xd04 receives 0x200.", "2. 0x9884 receives what it needs.",
                                                     "3. 0x9888 receives 0x52030002."])),
            ("two counts after one select", dict(steps=["1. 0xd04 receives 0x200.", "2. 0x9884 receives 9.",
                                                         "3. 24 writes to 0x9888.", "4. Nine writes to 0x9888.",
                                                         "5. 0x9884 receives 0.", "6. 0x9888 receives 0x52030002."])),
        ]
        for what, kw in cases:
            with self.assertRaises(self.r.ReadError, msg=what):
                self.section(**kw).rows()
        t = self.m.PlaceTables("g")
        for line in ["*Multiplexer lists.* In order:", "1. register 0xd04 = 0x200;", "2. register 0x9884 = 0;", ""]:
            t.line(line)
        self.assertIsNone(t.mux, "steps written as register = value are another reader's")


class ReportTables(unittest.TestCase):
    """The readers of the sections whose sets read report counters in a stated order: the runs of
    report counters, the frame's steps by half and by the set's cores with the blocks a set
    fills, and the boolean lists written item by item."""

    def setUp(self):
        sys.path.insert(0, ARGS.tools)
        import catalogue_readers
        import extract_member_tables
        self.r, self.m = catalogue_readers, extract_member_tables

    def test_report_runs(self):
        cases = [("C7 \u2026 C4, then B0 \u2026 B2", ["C7", "C6", "C5", "C4", "B0", "B1", "B2"]),
                 ("C7, C6, then B0, B1", ["C7", "C6", "B0", "B1"]), ("B0+B1, B2+B3", ["B0 + B1", "B2 + B3"]),
                 ("B1, B2, B0", ["B1", "B2", "B0"])]
        for cell, want in cases:
            self.assertEqual(self.m.report_run(cell), want, cell)
        for cell in ("C7 \u2026 B0", "A3", "C8"):
            with self.assertRaises(self.r.ReadError, msg=cell):
                self.m.report_run(cell)

    def test_frames(self):
        halves = self.m.frame_of(["register 0xd04 = 0x200;", "register 0x9884 = 9 (low half) or 0xa (high half);",
                                  "the set's own block of writes to register 0x9888; its length is the set's "
                                  "multiplexer count minus 29;", "register 0x9884 = 0;",
                                  "24 writes to register 0x9888: first 0x8aaaa;", "register 0x9884 = 0;",
                                  "register 0x9888 = 0x52030002."])
        self.assertEqual(self.m.frame_groups(halves, 81, True, False), "9:52 0:24")
        self.assertEqual(self.m.frame_groups(halves, 81, False, True), "a:52 0:24")
        with self.assertRaises(self.r.ReadError, msg="a set of both halves"):
            self.m.frame_groups(halves, 81, True, True)
        cores = self.m.frame_of(["register 0xd04 = 0x200;",
                                 "with low ZQCOREs: register 0x9884 = 0xd and a block of writes to register 0x9888;",
                                 "with high ZQCOREs: register 0x9884 = 0xe and a block of writes to 0x9888;",
                                 "register 0x9884 = 0 and a block of 10 to 25 writes to 0x9888;",
                                 "with low ZQCOREs: register 0x9884 = 9 and a block of 5 or 9 writes to 0x9888;",
                                 "register 0x9884 = 0;", "register 0x9888 = 0x52030002."])
        # Bounded blocks take their least length, the open blocks share the rest, the first more.
        self.assertEqual(self.m.frame_groups(cores, 99, True, True), "d:39 e:38 0:10 9:5")
        self.assertEqual(self.m.frame_groups(cores, 39, False, True), "e:24 0:10")
        self.assertEqual(self.m.frame_groups(cores, 184, True, False, {2: 24}), "d:149 0:24 9:5",
                         "a block the text fixes for the set")
        with self.assertRaises(self.r.ReadError, msg="a frame longer than its count"):
            self.m.frame_groups(cores, 20, True, True)
        for steps in (["register 0xd04 = 0x200;", "register 0x9884 = 0;"],
                      ["register 0xd04 = 0x200;", "24 writes to 0x9888;", "register 0x9888 = 0x52030002."],
                      ["register 0xd04 = 0x200;", "register 0x9884 = 9 once the clocks agree;",
                       "register 0x9888 = 0x52030002."]):
            with self.assertRaises(self.r.ReadError, msg=steps):
                self.m.frame_of(steps)

    def test_written_lists(self):
        t = self.m.ReportTables("g", None)
        for line in ["- The short list (8 entries; sets `S1` to `S3` and `S5`), as register = value: 0xd900 = 0, "
                     "0xd904 = 0x800000, 0xd910 = 0, 0xd914 = 0x800000, 0xd920 = 0, 0xdc40 = 0, 0xdd40 = 0, 0x2b2c = 0.",
                     "- The busy list (10 entries; `S4`): the eight registers of the short list with 0xd904 = "
                     "0xf0800000 (0xd914 stays 0x800000), then 0xd940 = 0x38, 0xd944 = 0xfff8.",
                     "- The full list (11 entries; `S6`): the eight registers of the short list with 0xd904 = "
                     "0xf0800000 and 0xd914 = 0xf0800000, then the three registers 0xd940 to 0xd948 in steps of 4 "
                     "with the values 0x18, 0xfffc, 0x60."]:
            t.line(line)
        self.assertEqual(t.lists, [(["S1", "S2", "S3", "S5"], "0x800000", "0x800000", []),
                                   (["S4"], "0xf0800000", "0x800000", ["0x38", "0xfff8"]),
                                   (["S6"], "0xf0800000", "0xf0800000", ["0x18", "0xfffc", "0x60"])])
        with self.assertRaises(self.r.ReadError, msg="entries that the writes do not give"):
            t.line("- The odd list (12 entries; `S7`): the eight registers of the short list, then 0xd940 = 0x38.")


class GroupTables(unittest.TestCase):
    """The reader of the sections built by group rules: a one-core group's layout table, a
    group of several cores read by place from the text, the member tables under their leads
    (GUIDs with or without quotes), the selects by half, and the failures."""

    def setUp(self):
        sys.path.insert(0, ARGS.tools)
        import catalogue_readers
        import extract_member_tables
        self.r, self.m = catalogue_readers, extract_member_tables

    def section(self, unit_cores="0", lead="Pair sets (capacity 5, 8 boolean entries; `P_ZQCORE`n, core 2g + j):",
                values="0xd, 0, 0x9, 0"):
        t = self.m.GroupTables("g")
        t.line("Every family counter has the category \"Cat\".")
        t.table(["stem", "kind", "description"], [["`U_`", "count", '"Us Unit: events." (as written)'],
                                                  ["`V_`", "percentage", '"Vs Unit: percent."'],
                                                  ["`P_`", "count", '"Ps Unit: events."']])
        t.line("Unit sets (`S1` to `S2`, core n = set number - 1), two counters of core n:")
        t.table(["result offset", "counter", "read equation"], [["24", "`U_ZQCORE`n", "`korva_perf_read_c4`"],
                                                                ["32", "`V_ZQCORE`n", "`korva_perf_read_c3_pct`"]])
        t.line("Pair sets (`S3` to `S4`): for j = 0, 1, `P_ZQCORE`(2g + j) at result offset 24 + 8j with read equation "
               "`korva_perf_read_b0_b1`, `korva_perf_read_b2_b3` for j = 0, 1.")
        t.line("Register 0x9884 is written exactly four times, the first time as the second entry: with the values %s "
               "(in this order) in every set whose cores lie in 0 to 7, and 0xe, 0, 0xa, 0 in every set whose cores "
               "lie in 8 to 15." % values)
        t.table(["sets", "0xd904, 0xd914", "values written to 0xd940, 0xd944"],
                [["`S1` to `S2`", "0xf0800000, 0xf0800000", "0x1a, 0xfffc"], ["`S3` to `S4`", "0x800000, 0x800000",
                                                                             "none (the prologue alone)"]])
        t.line("Unit sets (capacity 5, 10 boolean entries; two counters of one core):")
        t.line("")
        t.table(["set", "core", "guid", "mux entries"], [["`S1`", unit_cores, "a-b", "20"], ["`S2`", "9", '"c-d"', "21"]])
        t.line("")
        t.line(lead)
        t.table(["set", "cores", "guid", "mux entries"], [["`S3`", "0 to 1", "e-f", "22"], ["`S4`", "8 to 9", "g-h", "23"]])
        return t

    def test_rows(self):
        rows = self.section().rows()
        self.assertEqual([(r[2], r[5], r[6], r[8]) for r in rows if r[0] == "kind"],
                         [("U_ZQCORE", "events", "Us Unit: events.", "Cat"), ("V_ZQCORE", "percentage", "Vs Unit: percent.",
                                                                               "Cat"), ("P_ZQCORE", "events", "Ps Unit: events.", "Cat")])
        self.assertEqual([r[2:] for r in rows if r[0] == "member"], [
            ["S1", "a-b", "5", "20", "d:5 0:5 9:4", "10", "1", "U_ZQCORE0=korva_perf_read_c4 V_ZQCORE0=korva_perf_read_c3_pct"],
            ["S2", "c-d", "5", "21", "e:5 0:5 a:5", "10", "1", "U_ZQCORE9=korva_perf_read_c4 V_ZQCORE9=korva_perf_read_c3_pct"],
            ["S3", "e-f", "5", "22", "d:6 0:5 9:5", "8", "2", "P_ZQCORE0=korva_perf_read_b0_b1 P_ZQCORE1=korva_perf_read_b2_b3"],
            ["S4", "g-h", "5", "23", "e:6 0:6 a:5", "8", "2", "P_ZQCORE8=korva_perf_read_b0_b1 P_ZQCORE9=korva_perf_read_b2_b3"]])

    def test_failures(self):
        cases = [("a one-core layout for two cores", dict(unit_cores="0 to 1")),
                 ("a capacity the counters do not fill", dict(lead="Pair sets (capacity 6, 8 boolean entries; "
                                                                   "`P_ZQCORE`n, core 2g + j):")),
                 ("a boolean length no list has", dict(lead="Pair sets (capacity 5, 24 boolean entries; `P_ZQCORE`n):")),
                 ("a kind the table does not give", dict(lead="Pair sets (capacity 5, 8 boolean entries; `Q_ZQCORE`n):"))]
        for what, kw in cases:
            with self.assertRaises(self.r.ReadError, msg=what):
                self.section(**kw).rows()
        with self.assertRaises(self.r.ReadError, msg="selects that do not number four"):
            self.section(values="0xd, 0, 0x9")


class CoreFormTables(unittest.TestCase):
    """The reader of the vector-engine section: counter lists by offset, kind and slot with
    runs and their twins, and descriptions by a row of their own, a row "as for", type words
    and shader stages."""

    def setUp(self):
        sys.path.insert(0, ARGS.tools)
        import catalogue_readers
        import extract_member_tables
        self.r, self.m = catalogue_readers, extract_member_tables

    def tables(self):
        t = self.m.CoreFormTables("g")
        t.table(["slot", "count key", "percentage key"], [["A%d" % n, "`korva_perf_read_a%d`" % n,
                                                            "`korva_perf_read_a%d_eu_pct`" % n] for n in (7, 8, 9)])
        t.line('In all three rows the symbol\'s shader-stage suffix selects the stage words: `VS` "Vertex Shader", '
               '`ASYNC_CS` "Async Compute Shader", `CS` "Compute Shader".')
        t.table(["count", "its description", "percentage", "its description"], [
            ["`X_ALU0_ALL`", '"Slots on ALU0 Unit: events."', "`X_ALU0_ALL_U`", '"Share on ALU0 Unit: percent."'],
            ["`X_ALU1_ALL`", 'as for ALU0, with "ALU1" in place of "ALU0"', "`X_ALU1_ALL_U`",
             'as for ALU0, with "ALU1" in place of "ALU0"'],
            ["`X_FP16`, `X_INT8`", '"Slots of FP16 Unit: events.", with the symbol\'s type word ("FP16", "INT8")',
             "the same symbols with `_U` appended", '"Share of FP16 Unit: percent.", with the symbol\'s type word'],
            ["per stage, `X_ALU0_VS` \u2026", '"Slots by Vertex Shader on ALU0 Unit: events."', "`X_ALU0_VS_U` \u2026",
             '"Share by Vertex Shader on ALU0 Unit: percent."']])
        return t

    def test_lists_and_descriptions(self):
        t = self.tables()
        self.assertEqual(t.mix_list("24 pct A7 `X_ALU0_ALL_U`; 32 `Y`, a count with key `korva_perf_read_a9_x8` (8 x A9) "
                                    "and maximum `korva_perf_max_t`; counts A7 to A9 at 40, 48, \u2026, 56: `X_FP16`, `X_INT8`, "
                                    "`X_ALU1_ALL`; then pct A7 to A9 at 64, 68, \u2026, 72, the same three each followed by `_U` "
                                    "(`X_FP16_U` to `X_ALU1_ALL_U`)"),
                         [(24, "X_ALU0_ALL_U", "pct", "korva_perf_read_a7_eu_pct", None),
                          (32, "Y", "count", "korva_perf_read_a9_x8", "korva_perf_max_t"),
                          (40, "X_FP16", "count", "korva_perf_read_a7", None),
                          (48, "X_INT8", "count", "korva_perf_read_a8", None),
                          (56, "X_ALU1_ALL", "count", "korva_perf_read_a9", None),
                          (64, "X_FP16_U", "pct", "korva_perf_read_a7_eu_pct", None),
                          (68, "X_INT8_U", "pct", "korva_perf_read_a8_eu_pct", None),
                          (72, "X_ALU1_ALL_U", "pct", "korva_perf_read_a9_eu_pct", None)])
        cases = [("X_ALU1_ALL", "Slots on ALU1 Unit: events."), ("X_ALU1_ALL_U", "Share on ALU1 Unit: percent."),
                 ("X_INT8", "Slots of INT8 Unit: events."), ("X_INT8_U", "Share of INT8 Unit: percent."),
                 ("X_ALU1_ASYNC_CS", "Slots by Async Compute Shader on ALU1 Unit: events."),
                 ("X_ALU0_CS_U", "Share by Compute Shader on ALU0 Unit: percent.")]
        for symbol, want in cases:
            self.assertEqual(t.description(symbol), want, symbol)
        with self.assertRaises(self.r.ReadError):
            t.description("X_SEND_VS")
        for item in ("counts A7 to A9 at 24, 32, \u2026, 56: `A`, `B`, `C`", "24 pct A3 `X`", "24 ratio A7 `X`"):
            with self.assertRaises(self.r.ReadError, msg=item):
                t.mix_list(item)


# A section of both catalogues' sets: a member table, counter templates by number and a set-order
# table of ZqCore runs.
PAIRED_SECTION = """**Data model**

Counter templates. Every counter is present exactly when ZqCore k is present.

| # | Symbol | Name | Category | Type code | Data type | Units code | Max | Description | Formula form |
|---|---|---|---|---|---|---|---|---|---|
| 1 | `X_INPUT_ZQCORE` | "X INPUT ZQCORE" | "GPU" | 4 | FLOAT | 8 (percent) | 100.0 | "Input. Unit: percent." | 100 × X ÷ GpuCoreClocks |
| 2 | `X_BYTES_ZQCORE` | "X BYTES ZQCORE" | "GPU" | 0 | UINT64 | 0 (bytes) | none | "Bytes. Unit: bytes." | 32 × one slot |
| 3 | `X_HALF_ZQCORE` | "X HALF ZQCORE" | "GPU" | 0 | UINT64 for ZqCore 0, FLOAT for ZqCores 1 to 7 | 12 (events) | none | "Half. Unit: events." | half a sum |

| Set | GUID, small catalogue | GUID, large catalogue | ZqCores | Capacity | Mux | Boolean | Data size |
|---|---|---|---|---|---|---|---|
| Ext1 | 11111111-1111-4111-8111-111111111111 | 22222222-2222-4222-8222-222222222222 | 0–1 / 0–1 | 5 / 6 | 10 / 12 | 8 / 8 | 32 / 48 |
| Ext2 | not in this Part | 33333333-3333-4333-8333-333333333333 | - / 0–1 | - / 5 | - / 9 | - / 16 | - / 36 |

| Set | Counters in set order, small catalogue | Counters in set order, large catalogue |
|---|---|---|
| Ext1 | #1 ZqCores 0–1: B0, C7 | #1 ZqCore 0: B1; #2 ZqCores 0–1: 32 × C7, C0 + C1 |
| Ext2 | not in this Part | #3 ZqCores 0–1: (B4 + B5 + B6 + B7) ÷ 2 (integer), (B0 + B1 + B2 + B3) ÷ 2 (float) |
"""


class PairedSets(unittest.TestCase):
    def setUp(self):
        sys.path.insert(0, ARGS.tools)
        import paired_catalogue_sets
        self.p = paired_catalogue_sets

    def rows(self, text):
        return self.p.section_rows("g", text.splitlines())

    def test_set_order_runs(self):
        rows = self.rows(PAIRED_SECTION)
        sets = [(r[1], r[2], r[5], r[7], r[8]) for r in rows if r[0] == "set"]
        self.assertEqual(sets, [("g@small", "Ext1", "5", "10", "8"), ("g@large", "Ext1", "6", "12", "8"),
                                ("g@large", "Ext2", "5", "9", "16")])
        tokens = [(r[1], r[3], r[4], r[5], r[7]) for r in rows if r[0] == "token"]
        self.assertEqual(tokens, [
            ("g@small", "X_INPUT_ZQCORE0", "E166", "pct", "Z0"), ("g@small", "X_INPUT_ZQCORE1", "E213", "pct", "Z1"),
            ("g@large", "X_INPUT_ZQCORE0", "E167", "pct", "Z0"), ("g@large", "X_BYTES_ZQCORE0", "E419", "none", "Z0"),
            ("g@large", "X_BYTES_ZQCORE1", "C0+C1", "none", "Z1"),
            # The integer half of ZqCore 0 and the float half of ZqCore 1: one template, two data types.
            ("g@large", "X_HALF_ZQCORE0", "E536", "none", "Z0"), ("g@large", "X_HALF_ZQCORE1", "E428", "float", "Z1")])
        info = {r[2]: r[3:] for r in rows if r[0] == "info"}
        self.assertEqual(info["X_HALF_ZQCORE1"], ["X HALF ZQCORE1", "GPU", "0", "FLOAT", "events", "Half. Unit: events."])
        self.assertEqual(info["X_HALF_ZQCORE0"][3], "UINT64")
        self.assertEqual(info["X_BYTES_ZQCORE0"][4], "bytes")

    def test_slot_cells_and_carried_digits(self):
        text = """Every other set-specific counter is a FLOAT percentage of type 4, units percent, maximum 100.0.

| Symbol template (instances) | Name (digits 0) | Category | Description (digits 0) |
|---|---|---|---|
| `Sampler`sn`Ready` (sn 00-03, 10-13) | "Slice0 Zq Core0 Ready" | "GPU/Sampler" | "Ready on slice0 Zq core0 Unit: percent." (a remark) |
| `Poly0Ready`, `Poly1Ready` | "Polygon (Slice0) Ready", "Polygon (Slice1) Ready" | "GPU/SF" | "Ready Unit: percent." (both) |

| Symbol name | Display name | GUID, small catalogue | GUID, large catalogue | Capacity (small / large) | Mux regs (small / large) | Boolean regs (small / large) | Data size (small / large) |
|---|---|---|---|---|---|---|---|
| `Unit` | "Metric set Unit" | 11111111-1111-4111-8111-111111111111 | 22222222-2222-4222-8222-222222222222 | 5 / 5 | 4 / 4 | 8 / 8 | 32 / 32 |

Unit sets:

| Symbol | small `Unit` | large `Unit` | Present when |
|---|---|---|---|
| `Sampler13Ready` | - | 5 / C2 | ZqCore 7 present |
| `Sampler00Ready` | 4 / B0 | - | ZqCore 0 present |
| `Poly1Ready` | 5 / B4 | 4 / B7 | slice 1 present |
"""
        rows = self.rows(text)
        tokens = [(r[1], r[3], r[4], r[7]) for r in rows if r[0] == "token"]
        self.assertEqual(tokens, [("g@small", "Sampler00Ready", "E166", "Z0"), ("g@small", "Poly1Ready", "E208", "D1"),
                                  ("g@large", "Poly1Ready", "E212", "D1"), ("g@large", "Sampler13Ready", "E215", "Z7")])
        info = {r[2]: r[3:] for r in rows if r[0] == "info"}
        self.assertEqual(info["Sampler13Ready"][0], "Slice1 Zq Core3 Ready")
        self.assertEqual(info["Sampler13Ready"][-1], "Ready on slice1 Zq core3 Unit: percent.")
        self.assertEqual(info["Poly1Ready"][0], "Polygon (Slice1) Ready")
        self.assertEqual(sorted(r[2] for r in rows if r[0] == "set"), ["Unit", "Unit"])

    def test_failures(self):
        cases = [
            # A room the counters do not fill, a stated size the layout does not give, a formula of
            # no known form, a template the table does not define, two counters on one place.
            PAIRED_SECTION.replace("| 5 / 6 | 10 / 12", "| 6 / 6 | 10 / 12"),
            PAIRED_SECTION.replace("| 32 / 48 |", "| 32 / 44 |"),
            PAIRED_SECTION.replace("32 × C7, C0 + C1", "32 × C7, C0 × C1"),
            PAIRED_SECTION.replace("#3 ZqCores 0–1", "#4 ZqCores 0–1"),
            PAIRED_SECTION.replace("#1 ZqCore 0: B1; #2", "#1 ZqCore 0: B1; #1 ZqCore 0: B2; #2"),
        ]
        for text in cases:
            with self.assertRaises(self.p.ReadError, msg=text[-300:]):
                self.rows(text)
        # A section without a member table of both catalogues gives nothing.
        self.assertEqual(self.rows(PAIRED_SECTION.replace("GUID, small catalogue", "GUID")), [])


PIPELINE_SECTION = """FLOAT counters are percentages whose maximum value is the constant 100.0 (counter-information type code 4, units code 8); UINT64 counters are counts with no maximum value (type code 0, units code 12); sums wrap.

*Family 1: hits (Ext1; Ext2).* Ext2 (large only) is Ext1 for slice 1: `SLICE1` in place of `SLICE0`, counters 1 to 2 present when slice 1 present, counters 3 to 3 when a slice of mask 0x3 present; it reads 100 × B5 ÷ GpuCoreClocks for counter 3, and the slots of the small column.

| # small | # large | Symbol | Name | Category | Data type | Units | Formula (small) | Formula (large) | Present when |
|---|---|---|---|---|---|---|---|---|---|
| 1 | 2 | `HIT_SLICE0` | "HIT SLICE0" | "GPU" | UINT64 | events | B4 | B6 | slice 0 present |
| 2 | 1 | `MISS_SLICE0` | "MISS SLICE0" | "GPU" | UINT64 | events | C5 + C6 | C6 + C7 | slice 0 present |
| 3 | 3 | `READY_L3NODE0` | "READY _L3NODE0" | "GPU" | FLOAT | percent | 100 × C4 ÷ GpuCoreClocks | 100 × C3 ÷ GpuCoreClocks | a slice of mask 0x3 present |

Descriptions:
- HIT: "Hits Unit: events."
- MISS: "Misses Unit: events." (a remark)
- READY: "Ready  twice Unit: percent."

Ext3 (large only) has two counters: `IN_CPIPE2` ("IN CPIPE2", FLOAT, percent, 100 × B0 ÷ GpuCoreClocks) and `IN_CPIPE3` ("IN CPIPE3", FLOAT, percent, 100 × B1 ÷ GpuCoreClocks), both present when slice 1 present.

Descriptions:
- IN: "In Unit: percent."
- HIT: as in family 1.

*Members*:

| Set | Measures | GUID (small) | GUID (large) | Capacity | Mux regs | Boolean regs |
|---|---|---|---|---|---|---|
| Ext1 | slice 0 | 11111111-1111-4111-8111-111111111111 | 22222222-2222-4222-8222-222222222222 | 6 | 10 / 12 | 8 / 8 |
| Ext2 | slice 1 | - | 33333333-3333-4333-8333-333333333333 | 6 | - / 14 | - / 8 |
| Ext3 | slice 1 | - | 44444444-4444-4444-8444-444444444444 | 5 | - / 9 | - / 8 |
"""


class PipelineSets(unittest.TestCase):
    def setUp(self):
        sys.path.insert(0, ARGS.tools)
        import paired_catalogue_sets
        import shader_kind_texts
        self.p, self.k = paired_catalogue_sets, shader_kind_texts

    def test_positions_by_catalogue_and_companions(self):
        rows = self.p.section_rows("g", PIPELINE_SECTION.splitlines())
        sets = [(r[1], r[2], r[5], r[7]) for r in rows if r[0] == "set"]
        self.assertEqual(sets, [("g@small", "Ext1", "6", "10"), ("g@large", "Ext1", "6", "12"),
                                ("g@large", "Ext2", "6", "14"), ("g@large", "Ext3", "5", "9")])
        tokens = [(r[1], r[2][:8], r[3], r[4], r[5], r[7]) for r in rows if r[0] == "token"]
        self.assertEqual(tokens, [
            ("g@small", "11111111", "HIT_SLICE0", "B4", "none", "D0"),
            ("g@small", "11111111", "MISS_SLICE0", "C5+C6", "none", "D0"),
            ("g@small", "11111111", "READY_L3NODE0", "E217", "pct", "S01"),
            # The large catalogue's own order and slots.
            ("g@large", "22222222", "MISS_SLICE0", "C6+C7", "none", "D0"),
            ("g@large", "22222222", "HIT_SLICE0", "B6", "none", "D0"),
            ("g@large", "22222222", "READY_L3NODE0", "E216", "pct", "S01"),
            # The companion: the large order, the small column's slots but for counter 3, renamed,
            # present as its clauses say.
            ("g@large", "33333333", "MISS_SLICE1", "C5+C6", "none", "D1"),
            ("g@large", "33333333", "HIT_SLICE1", "B4", "none", "D1"),
            ("g@large", "33333333", "READY_L3NODE0", "E209", "pct", "S01"),
            ("g@large", "44444444", "IN_CPIPE2", "E166", "pct", "D1"),
            ("g@large", "44444444", "IN_CPIPE3", "E167", "pct", "D1")])
        info = {r[2]: r[3:] for r in rows if r[0] == "info"}
        self.assertEqual(info["READY_L3NODE0"], ["READY _L3NODE0", "GPU", "4", "FLOAT", "percent",
                                                 "Ready  twice Unit: percent."])
        self.assertEqual(info["HIT_SLICE1"], ["HIT SLICE1", "GPU", "0", "UINT64", "events", "Hits Unit: events."])
        self.assertEqual(info["MISS_SLICE0"][-1], "Misses Unit: events.")

    def test_pipeline_failures(self):
        cases = [
            # A capacity the counters do not fill, a companion of a set no table shows, a counter
            # without its description, a formula of no known form.
            PIPELINE_SECTION.replace("| Ext1 | slice 0 | 11111111-1111-4111-8111-111111111111 | 22222222-2222-4222-8222-222222222222 | 6 |",
                                     "| Ext1 | slice 0 | 11111111-1111-4111-8111-111111111111 | 22222222-2222-4222-8222-222222222222 | 7 |"),
            PIPELINE_SECTION.replace("is Ext1 for slice 1", "is Ext9 for slice 1"),
            PIPELINE_SECTION.replace('- MISS: "Misses Unit: events." (a remark)\n', ""),
            PIPELINE_SECTION.replace("| C5 + C6 | C6 + C7 |", "| C5 × C6 | C6 + C7 |"),
        ]
        for text in cases:
            with self.assertRaises(self.p.ReadError, msg=text[:200]):
                self.p.section_rows("g", text.splitlines())

    SHADER_KINDS = """- Two counter forms. A percentage counter has type code 4, data type FLOAT, units code 8 (percent) and the max 100.0. An event counter has type code 0, data type UINT64, units code 12 (events).
- Display name: the symbol with every underscore replaced by a blank, except that the shader-kind word PS is shown as FS.

| Symbol | Category | Description |
|---|---|---|
| `Q_ACTIVE` | "EU Array" | "Active Unit: percent." |

| Suffix | K | Category |
|---|---|---|
| `_PS` | "Fragment Shader" | "EU Array/Fragment Shader" |
| `_RT_MS` | "BTD Miss Shader" | "EU Array/Compute Shader" |

| Symbol form | Form | First piece | Second piece |
|---|---|---|---|
| `Q_SEND_` + kind | event | "Sent by " | " threads Unit: events." |
| `Q_SEND_` + kind + `_UTILIZATION` | percentage | "Time of " | " sends Unit: percent." |

Ext1, one set:

| # | Symbol | Data type | Offset | Max | Formula |
|---|---|---|---|---|---|
| 4 | `Q_ACTIVE` | FLOAT | 24 | 100.0 | 100 × ⌊A7 ÷ EuTotal⌋ ÷ GpuCoreClocks |
| 5 | `Q_SEND_PS` | UINT64 | 32 | GpuCoreClocks × EuTotal | A8 |
| 6 | `Q_SEND_RT_MS_UTILIZATION` | FLOAT | 40 | 100.0 | 100 × ⌊A9 ÷ EuTotal⌋ ÷ GpuCoreClocks |
"""

    def test_shader_kind_texts(self):
        rows = self.k.section_rows("g", self.SHADER_KINDS.splitlines())
        self.assertEqual([r[2:] for r in rows], [
            ["Q_ACTIVE", "Q ACTIVE", "EU Array", "4", "FLOAT", "percent", "Active Unit: percent."],
            ["Q_SEND_PS", "Q SEND FS", "EU Array/Fragment Shader", "0", "UINT64", "events",
             "Sent by Fragment Shader threads Unit: events."],
            ["Q_SEND_RT_MS_UTILIZATION", "Q SEND RT MS UTILIZATION", "EU Array/Compute Shader", "4", "FLOAT", "percent",
             "Time of BTD Miss Shader sends Unit: percent."]])
        # A symbol of no kind, a counter of the other form's data type, no naming rule; a section
        # without the three tables gives nothing.
        for text in (self.SHADER_KINDS.replace("`Q_SEND_PS`", "`Q_SEND_GS`"),
                     self.SHADER_KINDS.replace("| `Q_SEND_PS` | UINT64 |", "| `Q_SEND_PS` | FLOAT |"),
                     self.SHADER_KINDS.replace("shader-kind word PS is shown as FS", "names stay")):
            with self.assertRaises(self.k.ReadError, msg=text[:100]):
                self.k.section_rows("g", text.splitlines())
        self.assertEqual(self.k.section_rows("g", self.SHADER_KINDS.replace("| Suffix |", "| Ending |").splitlines()), [])


class MemberRows(unittest.TestCase):
    def test_tables_by_eu_count_and_their_flex_lists(self):
        sys.path.insert(0, ARGS.tools)
        import extract_member_rows
        import extraction_check
        text = extraction_check.section_heading("1.1", "Some sets") + """

| Set | GUID, fewer than 65 EUs | GUID, 65 to 128 EUs | Capacity | Mux regs | Boolean regs | Flex regs |
|---|---|---|---|---|---|---|
| Ext1 | 11111111-1111-4111-8111-111111111111 | 22222222-2222-4222-8222-222222222222 | 5 | 0 | 8 | 2 |

| Set | Flex list |
|---|---|
| Ext1 | 0xe458 = 0x5004, 0xe558 = 0x10 |
"""
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "a.md"), "w", encoding="utf-8") as f:
                f.write(text)
            rows = extract_member_rows.extract(tmp)
            self.assertEqual([(r[3], r[4][:8], r[5], r[-1]) for r in rows],
                             [("Ext1", "11111111", "catalogue=small", "flex_list=0xe458=0x5004 0xe558=0x10"),
                              ("Ext1", "22222222", "catalogue=large", "flex_list=0xe458=0x5004 0xe558=0x10")])
            # A flex list of a set no member row names, a flex cell of no pairs.
            for bad in (text.replace("| Ext1 | 0xe458", "| Ext2 | 0xe458"), text.replace("0xe558 = 0x10", "0xe558")):
                with open(os.path.join(tmp, "a.md"), "w", encoding="utf-8") as f:
                    f.write(bad)
                with self.assertRaises(extract_member_rows.catalogue_readers.ReadError):
                    extract_member_rows.extract(tmp)


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--tools", required=True)
    ARGS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
