// korva-compile's TSV files (written, read back, refused when damaged), the comparison of two
// of them, and the blocks its compiling processes write.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compile_rows.h"
#include "compile_workers.h"

namespace {

using namespace korva_compile;

// The tests build shader_row lists in memory, write them through the tool's own printers into a
// string and check either that text or what the readers make of it. captured() is the common
// route: it gives a printer a memory stream and returns what was printed, and tsv_of() applies it
// to the TSV writer. sample_rows() is the shared input, with a shader of two executables, one of a
// single executable and one that was refused, and the comparison test edits a copy of it.
std::string captured(void (*print)(FILE *, const void *), const void *what)
{
   char *buf = nullptr;
   size_t len = 0;
   FILE *f = open_memstream(&buf, &len);
   print(f, what);
   // The buffer and length are final only once the stream is closed, so the string is made after
   // this; the buffer itself is malloc'd and belongs to the caller.
   fclose(f);
   std::string text(buf, len);
   free(buf);
   return text;
}

// The lambda captures nothing, so it converts to the plain function pointer captured() takes; the
// rows travel through the void pointer and are cast back to the same type.
std::string tsv_of(const std::vector<shader_row> &rows)
{
   return captured([](FILE *f, const void *r) { write_tsv(f, *(const std::vector<shader_row> *)r); }, &rows);
}

// Sends and registers are the same in all rows made here, so comparisons differ only in what the
// arguments change.
executable_row exec(const char *name, uint32_t simd, uint64_t instructions, uint64_t cycles, uint64_t spills = 0)
{
   executable_row e;
   e.name = name;
   e.simd = simd;
   e.stats[STAT_INSTRUCTIONS] = instructions;
   e.stats[STAT_SENDS] = 2;
   e.stats[STAT_CYCLES] = cycles;
   e.stats[STAT_SPILLS] = spills;
   e.stats[STAT_REGISTERS] = 20;
   return e;
}

// Gives four TSV lines: two for a.frag, one for b.vert and one for the refusal, which has no
// executables. The tab in the refusal text would split a column if it were written as is.
std::vector<shader_row> sample_rows()
{
   return {
      {"a.frag", "frag", 1.5, "", {exec("SIMD8 fragment", 8, 10, 100), exec("SIMD16 fragment", 16, 12, 130)}},
      {"b.vert", "vert", 0.25, "", {exec("vertex", 0, 5, 40)}},
      {"c.comp", "comp", 0, "pipeline creation gives VkResult -13\twith a tab", {}},
   };
}

TEST(CompileRows, TsvReadsBackWhatItWrote)
{
   std::vector<tsv_line> lines;
   std::string error;
   ASSERT_TRUE(read_tsv(tsv_of(sample_rows()), &lines, &error)) << error;
   ASSERT_EQ(lines.size(), 4u);
   EXPECT_EQ(lines[0].shader, "a.frag");
   EXPECT_EQ(lines[1].executable, "SIMD16 fragment");
   EXPECT_EQ(lines[1].simd, 16u);
   EXPECT_EQ(lines[1].stats[STAT_CYCLES], 130u);
   // The time belongs to the shader and is repeated on the line of each of its executables, here
   // the second one of a.frag.
   EXPECT_DOUBLE_EQ(lines[1].compile_ms, 1.5);
   EXPECT_EQ(lines[2].simd, 0u); // vec4
   EXPECT_EQ(lines[2].stats[STAT_REGISTERS], 20u);
   // A refusal keeps its text on one line.
   EXPECT_EQ(lines[3].executable, "-");
   EXPECT_EQ(lines[3].refusal, "pipeline creation gives VkResult -13 with a tab");
}

TEST(CompileRows, DamagedFilesAreRefusedByLine)
{
   const std::string head = "shader\tstage\tcompile_ms\texecutable\tsimd\tinstructions\tsends\tloops\tcycles\t"
                            "spills\tfills\tregisters\n";
   struct row {
      const char *name;
      std::string text;
      const char *error;
   } rows[] = {
      {"no head", "a.frag\tfrag\t1\tvertex\t8\t1\t1\t1\t1\t1\t1\t1\n", "line 1 is not korva-compile's head line"},
      {"a column short", head + "a.frag\tfrag\t1\tvertex\t8\t1\t1\t1\t1\t1\t1\n", "line 2 is not a row of korva-compile"},
      {"a word for a count", head + "a\tfrag\t1\tvertex\t8\t1\tmany\t1\t1\t1\t1\t1\n", "line 2 is not a row of korva-compile"},
      {"a negative count", head + "a\tfrag\t1\tvertex\t8\t-1\t1\t1\t1\t1\t1\t1\n", "line 2 is not a row of korva-compile"},
      {"a width past 32", head + "a\tfrag\t1\tvertex\t64\t1\t1\t1\t1\t1\t1\t1\n", "line 2 is not a row of korva-compile"},
      {"a negative time", head + "a\tfrag\t-2\tvertex\t8\t1\t1\t1\t1\t1\t1\t1\n", "line 2 is not a row of korva-compile"},
      {"a refusal with statistics", head + "a\tfrag\t0\t-\twhy\t1\n", "line 2 is not a row of korva-compile"},
   };
   // Each text has a single fault. The row without a head is otherwise well formed, with all 12
   // columns, so only the missing head can refuse it; a refusal row ends after its text, so one
   // more field is an error.
   for (const row &r : rows) {
      std::vector<tsv_line> lines;
      std::string error;
      EXPECT_FALSE(read_tsv(r.text, &lines, &error)) << r.name;
      EXPECT_EQ(error, r.error) << r.name;
   }
}

TEST(CompileRows, ComparisonPrintsChangesOneSidedRowsAndTotals)
{
   std::vector<shader_row> before = sample_rows(), after = sample_rows();
   after[0].compile_ms = 3.0;
   after[0].executables[1] = exec("SIMD16 fragment", 16, 15, 130, 4);
   // With its executable replaced by a refusal, b.vert no longer has a matching line: rows pair up
   // by shader and executable name, so "vertex" is left in the old file only and "-" in the new
   // one only.
   after[1].executables.clear();
   after[1].refusal = "glslangValidator refuses it";
   after.push_back({"d.geom", "geom", 1, "", {exec("geometry", 8, 7, 70)}});
   std::vector<tsv_line> a, b;
   std::string error;
   ASSERT_TRUE(read_tsv(tsv_of(before), &a, &error));
   ASSERT_TRUE(read_tsv(tsv_of(after), &b, &error));
   // captured() passes on one pointer, so the two files go in as a pair of pointers.
   const std::pair<const std::vector<tsv_line> *, const std::vector<tsv_line> *> both = {&a, &b};
   const std::string text = captured(
      [](FILE *f, const void *p) {
         auto *ab = (const std::pair<const std::vector<tsv_line> *, const std::vector<tsv_line> *> *)p;
         print_comparison(f, *ab->first, *ab->second);
      },
      &both);
   // 12 to 15 is 3 / 12 = 25%, and a rise from zero prints as +100%. Totals take only the two
   // a.frag executables: instructions 10 + 12 = 22 against 10 + 15 = 25, or 13.6%. The compile
   // time counts once per shader, 1.5 against 3.0, though it stands on both lines.
   const char *want[] = {
      "a.frag [SIMD16 fragment]:  instructions 12 -> 15 (+25.0%)  spills 0 -> 4 (+100.0%)\n",
      "b.vert [vertex]: only in the old file\n",
      "b.vert [-]: only in the new file, refused: glslangValidator refuses it\n",
      "d.geom [geometry]: only in the new file\n",
      "totals over 2 executables in both:\n",
      "  compile_ms            1.500 ->          3.000 (+100.0%)\n",
      "  instructions             22 ->             25 (+13.6%)\n",
      "  spills                    0 ->              4 (+100.0%)\n",
   };
   for (const char *line : want)
      EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
   // Unchanged executables print nothing of their own.
   EXPECT_EQ(text.find("SIMD8 fragment"), std::string::npos) << text;
}

TEST(CompileRows, WorkerBlocksCarryRowsAndTexts)
{
   std::vector<shader_row> first = sample_rows();
   // Texts with line breaks inside, on different executables and in different fields, so that a
   // reader that splits at newlines or mixes up the owners would fail.
   first[0].executables[1].disasm = "send(16) g2<1>UW\nline two\n";
   first[0].executables[0].ir = "impl main {\n}\n";
   const std::vector<shader_row> second = {{"e.comp", "comp", 2, "", {exec("compute", 16, 3, 30)}}};
   char *buf = nullptr;
   size_t len = 0;
   FILE *f = open_memstream(&buf, &len);
   // Two blocks go into one stream one after the other, and the reader has to find where the first
   // ends.
   write_worker_block(first, f);
   write_worker_block(second, f);
   fclose(f);
   std::string text(buf, len);
   free(buf);

   std::vector<std::vector<shader_row>> blocks = read_worker_blocks(text);
   ASSERT_EQ(blocks.size(), 2u);
   ASSERT_EQ(blocks[0].size(), 3u);
   EXPECT_EQ(blocks[0][0].executables[1].disasm, first[0].executables[1].disasm);
   EXPECT_EQ(blocks[0][0].executables[0].ir, first[0].executables[0].ir);
   // The tab in a refusal becomes a space here as it does in the TSV.
   EXPECT_EQ(blocks[0][2].refusal, "pipeline creation gives VkResult -13 with a tab");
   EXPECT_EQ(blocks[1][0].shader, "e.comp");
   // A block cut short (the process ended inside it) is left out.
   EXPECT_EQ(read_worker_blocks(text.substr(0, text.size() - 3)).size(), 1u);
}

} // namespace
