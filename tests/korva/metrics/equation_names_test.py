#!/usr/bin/env python3
"""The readers and the generator of the named equation routines on small inputs: the canonical
form's identities and the ones it refuses, the stock phrasings of the service lines, the
notations of the counter tables, and every failure that must stop the build (an unknown name,
a formula that equals no equation, a result type that does not match the counter's data type,
a row whose equation does not exist or differs from its formula)."""
import argparse
import os
import sys
import tempfile
import unittest

ARGS = None


def load():
    sys.path.insert(0, ARGS.tools)
    import equation_forms
    import formula_cells
    import gen_equation_names
    import prose_formulas
    return equation_forms, formula_cells, gen_equation_names, prose_formulas


class Forms(unittest.TestCase):
    def setUp(self):
        self.ef = load()[0]
        self.index = self.ef.EquationIndex(ARGS.equations)

    def test_equal_and_unequal_forms(self):
        same = [
            ("2 * PEC[57]", "PEC[57] * 2"),
            ("128 * (C[4] + C[5])", "C[5] * 128 + C[4] * 128"),
            ("(C[7] + 2 * C[6]) - (B[0] + 2 * B[1])", "C[7] - B[0] + 2 * (C[6] - B[1])"),
            ("fdiv(F(100 * B[5]), F(GPU_CLOCK))", "fdiv(F(B[5] * 100), F(GPU_CLOCK))"),
            ("1 + fdiv(F(A[9]), F(A[10] + A[11]) - F(A[9]))", "fdiv(F(A[9]), F(A[11] + A[10]) - F(A[9])) + 1.0"),
            ("f32(fdiv(F(A[0] * 100), F(GPU_CLOCK)))", "fdiv(F(A[0] * 100), F(GPU_CLOCK))"),
            ("GPU_CLOCK > 0 ? 1 : 0", "0 < GPU_CLOCK ? 1 : 0"),
        ]
        for a, b in same:
            self.assertEqual(self.ef.equation_form(a), self.ef.equation_form(b), (a, b))
        # Double sums are not reassociated, a u64 sum is not the sum of its conversions, and an
        # explicit test is not the guard of a division.
        different = [
            ("(F(C[0]) + F(C[1])) + F(C[2])", "F(C[0]) + (F(C[1]) + F(C[2]))"),
            ("F(C[0] + C[1])", "F(C[0]) + F(C[1])"),
            ("fdiv(F(A[9]), F(A[10]))", "A[10] != 0 ? fdiv(F(A[9]), F(A[10])) : 1.0"),
            ("udiv(A[1], eu_count)", "udiv(A[1], enabled_slice_count)"),
        ]
        for a, b in different:
            self.assertNotEqual(self.ef.equation_form(a), self.ef.equation_form(b), (a, b))

    def test_resolution_and_twins(self):
        self.assertEqual(self.index.resolve("udiv(GPU_TIME * 1000000000, timestamp_frequency)"), 1)
        # E145 and E228 are both C[4] + C[5]: the lowest, unless the users name the counter.
        self.assertEqual(self.index.twins("C[5] + C[4]"), [145, 228])
        self.assertEqual(self.index.resolve("C[5] + C[4]"), 145)
        w = ("B[0] + 2 * B[1] + 4 * B[2] + 8 * B[3] + 16 * B[4] + 32 * B[5] + 64 * B[6] + 128 * B[7] + "
             "256 * C[1] + 512 * C[3] + 1024 * C[5]")
        self.assertEqual(self.index.resolve(w, "PIXEL_2x2_LIT_POST_RASTERIZER_EARLY_DEPTH_SLICE1"), 818)
        self.assertEqual(self.index.resolve(w, "PIXEL_2x2_LIT_POST_RASTERIZER_EARLY_DEPTH_SLICE0"), 818)
        self.assertEqual(self.index.resolve(w), 435)
        self.assertIsNone(self.index.resolve("C[5] + C[4] + 1"))

    def test_refused_formulas(self):
        for bad in ("A[1] + 0.5", "unknown_name", "fdiv(A[1])", "A[x]", "F(1.0)"):
            with self.assertRaises(self.ef.FormError, msg=bad):
                self.ef.equation_form(bad)


class Prose(unittest.TestCase):
    def test_stock_phrasings(self):
        pf = load()[3]
        cases = [
            ("PEC42 as a 64-bit integer.", "PEC[42]"),
            ("(B1 + B3 + B4 + B5) × 64 (unsigned 64-bit integer).", "(B[1] + B[3] + B[4] + B[5]) * 64"),
            ("100 × (A7 div EU count) ÷ GPU clocks as a float (integer quotient, 0 when the EU count is 0; the "
             "final quotient in double precision), 0 when GPU clocks is 0.",
             "fdiv(F(udiv(A[7], eu_count) * 100), F(GPU_CLOCK))"),
            ("returns 100 × (B0 − B4) / gpu_clock as float; the difference and the product by 100 are taken in "
             "unsigned 64-bit arithmetic (they wrap), the product and gpu_clock are each converted to the nearest "
             "double, divided in double precision, and the quotient is converted to the nearest float; 0 when "
             "gpu_clock is 0.", "fdiv(F((B[0] - B[4]) * 100), F(GPU_CLOCK))"),
            ("2 × PEC57 ÷ (GPU time × 1000000000 ÷ GPU timestamp frequency) as a float, the bracket being the GPU "
             "time in nanoseconds by 64-bit integer division; 0 when the timestamp frequency or the bracket is 0.",
             "fdiv(F(PEC[57] * 2), F(udiv(GPU_TIME * 1000000000, timestamp_frequency)))"),
        ]
        ef = load()[0]
        for text, formula in cases:
            self.assertEqual(ef.equation_form(pf.read_line(text)), ef.equation_form(formula), text)
        # Lines that say more than the stock phrasings are left to a transcription by hand.
        for text in ("(C1 + B5) + B6 as a float: C1 + B5 summed as an unsigned 64-bit integer, B6 added in "
                     "double precision.",
                     "A3 as an unsigned 64-bit integer, saturating at 2^32.",
                     "n = number of slices s in 0..7 whose byte has bit 0 set; 0 when n is 0, else A1 div n."):
            self.assertIsNone(pf.read_line(text), text)
        self.assertEqual(pf.substitute("fdiv(F(100 * udiv(A[7], eu_count)), F(GPU_CLOCK))", "A8"),
                         "fdiv(F(100 * udiv(A[8], eu_count)), F(GPU_CLOCK))")
        self.assertIsNone(pf.substitute("A[1] + A[2]", "A8"))


def document(tmp, rows, header="| offset | counter | data type | max | read | guard |", title="Sets of platform 23"):
    folder = os.path.join(tmp, "docs")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "a.md"), "w", encoding="utf-8") as f:
        sys.path.insert(0, ARGS.tools)
        import extraction_check
        f.write("%s\n\nText.\n\n%s\n|%s\n" % (extraction_check.section_heading("1.1", title), header,
                                                 "---|" * header.count("|")))
        for r in rows:
            f.write(r + "\n")
    return folder


class Cells(unittest.TestCase):
    def setUp(self):
        self.ef, self.fc, _, _ = load()
        self.index = self.ef.EquationIndex(ARGS.equations)

    def read(self, rows, **kw):
        with tempfile.TemporaryDirectory() as tmp:
            return self.fc.resolve_cells(self.index, self.fc.document_cells(document(tmp, rows, **kw)))

    def test_notations(self):
        rows, failures = self.read([
            "| 24 | `A_COUNTER` | float | 100.0 | 100 × ⌊A7 ÷ EuTotal⌋ ÷ GpuCoreClocks | - |",
            "| 28 | `B_COUNTER` | float | 100.0 | Q(A[7]) | - |",
            "| 32 | `C_COUNTER` | 64-bit unsigned | 512·K | 128·A[36] | - |",
            "| 40 | `D_COUNTER` | float | 100.0 | 0.125 × (C[0] + … + C[7]) ÷ GpuCoreClocks | - |",
            "| 44 | `E_COUNTER` | float | 100.0 | (B0 + B1 + B2 + B3) × 0.25 ÷ GpuCoreClocks (double; B0 + B1 "
            "summed as a 64-bit integer first) | - |",
            "| 48 | `F_COUNTER` | float | 100.0 | (B1 + B3) × 0.5 ÷ GpuCoreClocks | - |",
            "| 56 | `G_COUNTER` | 64-bit unsigned | none | L(B, 0) | - |",
            "| 64 | `H_COUNTER` | 64-bit unsigned | none | M(3) | - |",
            "| 72 | `I_COUNTER` | 64-bit unsigned | none | bank-conflict sum | - |",
            "| 80 | `J_SLICE` | float | 100.0 | 100 × X ÷ GpuCoreClocks, X = B7, C0 | - |",
        ])
        self.assertEqual(failures, [])
        eq = {r[0].split(" (")[0] if r[0].startswith("(B0") else r[0]: r[4] for r in rows}
        self.assertEqual(eq["100 × ⌊A7 ÷ EuTotal⌋ ÷ GpuCoreClocks"], "E156")
        self.assertEqual(eq["Q(A[7])"], "E156")
        self.assertEqual(eq["512·K"], "E358")
        self.assertEqual(eq["128·A[36]"], "E357")
        self.assertEqual(eq["0.125 × (C[0] + … + C[7]) ÷ GpuCoreClocks"], "E507")
        self.assertEqual(eq["(B0 + B1 + B2 + B3) × 0.25 ÷ GpuCoreClocks"], "E510")
        self.assertEqual(eq["(B1 + B3) × 0.5 ÷ GpuCoreClocks"], "E511")
        self.assertEqual(eq["L(B, 0)"], "E381")
        self.assertEqual(eq["M(3)"], "E387")
        self.assertEqual(eq["bank-conflict sum"], "E446")
        self.assertEqual(eq["100.0"], "core")
        self.assertEqual(sorted(r[4] for r in rows if r[0].startswith("100 × X")), ["E207", "E212"])

    def test_parameters_and_local_sums(self):
        rows, failures = self.read([
            "| `Ext1` | 4–11 | `SLICE` + n | FLOAT | 0–7 | 100 × B(7 − n) ÷ GpuCoreClocks | 24 + 4n |",
            "| `Ext2` | 4–7 | `PAIR` + n | UINT64 | 0–3 | C(6 − 2n) + C(7 − 2n) | 24 + 8n |",
        ], header="| Set | # | Symbol | Data type | Slices n | Formula of slice n | Offset |")
        self.assertEqual(failures, [])
        self.assertEqual(len([r for r in rows if r[0].startswith("100")]), 8)
        # C[0] + C[1] has a twin: the row keeps the counter that chose between them.
        self.assertIn(("C(6 − 2n) + C(7 − 2n)", "n=3", "PAIR", "u64", "E147", "C[0] + C[1]"), [tuple(r) for r in rows])

    def test_failures_carry_the_text(self):
        rows, failures = self.read([
            "| 24 | `U64_AS_FLOAT` | float | none | B[0] + B[1] | - |",
            "| 28 | `NO_SUCH_NAME` | 64-bit unsigned | none | Z9 + B[0] | - |",
            "| 32 | `NO_EQUATION` | 64-bit unsigned | none | 3 × B[0] + 5 × B[7] | - |",
            "| 40 | `FLOAT_AS_U64` | 64-bit unsigned | none | P(B[1]) | - |",
        ])
        self.assertEqual(rows, [])
        self.assertEqual(len(failures), 4)
        self.assertIn("a u64 formula for a float counter", failures[0])
        self.assertIn("'Z9 + B[0]'", failures[1])
        self.assertIn("equals no equation", failures[2])
        self.assertIn("a float formula for a u64 counter", failures[3])


class Generator(unittest.TestCase):
    def setUp(self):
        self.gen = load()[2]

    def names(self, text, cells=None):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "a.tsv")
            with open(path, "w", encoding="utf-8") as f:
                f.write("# header\n" + text)
            cpath = None
            if cells is not None:
                cpath = os.path.join(tmp, "c.tsv")
                with open(cpath, "w", encoding="utf-8") as f:
                    f.write(cells)
            return self.gen.Names(ARGS.equations, [path], cpath)

    def test_lookup(self):
        n = self.names("korva_perf_eq_gputime\tread\tu64\tE1\tudiv(GPU_TIME * 1000000000, timestamp_frequency)\ttext\n"
                       "korva_perf_max_percent\tmax\tfloat\tcore\t100.0\thand\n")
        self.assertEqual(n.equation_of("korva_perf_eq_gputime", "u64"), 1)
        self.assertEqual(n.equation_of("korva_perf_max_percent", "float"), 0)
        with self.assertRaisesRegex(self.gen.NameError_, "unknown routine korva_perf_eq_gpu_tim"):
            n.equation_of("korva_perf_eq_gpu_tim", "u64")
        with self.assertRaisesRegex(self.gen.NameError_, "returns u64, the counter is float"):
            n.equation_of("korva_perf_eq_gputime", "float")
        self.assertIn('{"korva_perf_eq_gputime", 1},', self.gen.header(n))

    def test_bad_rows(self):
        bad = [
            ("korva_perf_eq_x\tread\tu64\tE9999\tA[1]\ttext\n", "no equation E9999"),
            ("korva_perf_eq_x\tread\tfloat\tE150\tA[1]\ttext\n", "E150 is u64, the row says float"),
            ("korva_perf_eq_x\tread\tu64\tE151\tA[1]\ttext\n", "A\\[1\\] does not equal E151"),
            ("korva_perf_eq_x\tread\tu64\tE150\tA[1] +\ttext\n", "unexpected"),
            ("korva_perf_max_fifty\tmax\tfloat\tcore\t50.0\thand\n", "no constant maximum"),
            ("korva_perf_eq_x\tread\tu64\tE150\tA[1]\ttext\nkorva_perf_eq_x\tread\tu64\tE151\tA[2]\ttext\n",
             "is E150 elsewhere"),
            ("not_a_routine\tread\tu64\tE150\tA[1]\ttext\n", "not a routine name"),
        ]
        for text, message in bad:
            with self.assertRaisesRegex(self.gen.NameError_, message, msg=text):
                self.names(text)
        with self.assertRaisesRegex(self.gen.NameError_, "E1 is u64, the row says float"):
            self.names("", "x\t\t-\tfloat\tE1\tudiv(GPU_TIME * 1000000000, timestamp_frequency)\n")


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--tools", required=True)
    ap.add_argument("--equations", required=True)
    ARGS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
