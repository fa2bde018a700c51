// The rows korva-compile prints: one per shader (a module's entry point), with its compile time
// and, per executable the driver reports for it, the statistics; their table, their TSV form
// (written by --tsv, read back by --compare) and the differences between two such files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace korva_compile {

// The statistics of one executable, in the order of the table's columns.
enum stat_column { STAT_INSTRUCTIONS, STAT_SENDS, STAT_LOOPS, STAT_CYCLES, STAT_SPILLS, STAT_FILLS,
                   STAT_REGISTERS, STAT_COUNT };
extern const char *const stat_names[STAT_COUNT];

struct executable_row {
   std::string name;  // the driver's executable name ("SIMD16 fragment", "compute", ...)
   uint32_t simd = 0; // dispatch width, 0 for the vec4 path
   uint64_t stats[STAT_COUNT] = {};
   std::string ir, disasm; // the internal representations, when asked for
};

struct shader_row {
   std::string shader; // the file, with ":entry" when the entry point is not "main"
   std::string stage;  // "vert", "frag", ...
   double compile_ms = 0;
   std::string refusal; // why it did not compile; empty when it did
   std::vector<executable_row> executables;
};

// The table on `out`: a head line, then a line per executable (a refused shader gets one line
// saying why).
void print_table(FILE *out, const std::vector<shader_row> &rows);
// The TSV form: a head line, then one line per executable, or per refused shader.
void write_tsv(FILE *out, const std::vector<shader_row> &rows);

// One line of a TSV file as --compare reads it.
struct tsv_line {
   std::string shader, stage, executable, refusal;
   double compile_ms = 0;
   uint32_t simd = 0;
   uint64_t stats[STAT_COUNT] = {};
};
// Reads the text of a TSV file written by write_tsv; false with `error` naming the first line
// it cannot read.
bool read_tsv(const std::string &text, std::vector<tsv_line> *out, std::string *error);

// Prints, per executable present in both, the statistics that changed (old -> new), the
// executables and shaders found in one only, then the totals over the executables present in
// both (compile time, every statistic) with their change in per cent.
void print_comparison(FILE *out, const std::vector<tsv_line> &old_lines,
                      const std::vector<tsv_line> &new_lines);

} // namespace korva_compile
