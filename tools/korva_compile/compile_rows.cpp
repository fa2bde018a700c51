// korva-compile's table, its TSV files and the comparison of two of them.

#include "compile_rows.h"

#include <cinttypes>
#include <cstdlib>
#include <map>
#include <utility>

namespace korva_compile {

// Formats compile results as an aligned table or as tab-separated text, and reads that text back
// so that two runs can be compared. write_tsv and parse_line share one layout: the fixed columns
// of TSV_HEAD, then one column per entry of stat_names, whose order must follow stat_column
// because values are written and parsed by index. read_tsv cuts the text into lines and fields and
// hands them to parse_line; print_comparison then pairs the parsed lines by shader and executable.
// No state is kept between calls.
const char *const stat_names[STAT_COUNT] = {"instructions", "sends", "loops", "cycles",
                                            "spills", "fills", "registers"};

namespace {

constexpr const char *TSV_HEAD = "shader\tstage\tcompile_ms\texecutable\tsimd";
// Must equal the number of names in TSV_HEAD; parse_line finds the first statistic at this index,
// so a full row has 5 + 7 = 12 fields.
constexpr size_t TSV_FIXED_COLUMNS = 5;

// The result points into the caller's buffer and holds until that buffer is used again, so callers
// print it before the next row. A width of 0 becomes "vec4", which parse_line turns back into 0.
const char *simd_text(uint32_t simd, char (&buf)[16])
{
   if (simd)
      snprintf(buf, sizeof(buf), "%u", simd);
   else
      snprintf(buf, sizeof(buf), "vec4");
   return buf;
}

// A field of the TSV form: tabs and line ends become spaces.
std::string field(const std::string &text)
{
   std::string f = text;
   for (char &c : f)
      if (c == '\t' || c == '\n' || c == '\r')
         c = ' ';
   return f;
}

// Empty fields are kept, so the result has one more entry than there are separators: "a\t\tb"
// gives "a", "", "b", and an empty line gives one empty field.
std::vector<std::string> split(const std::string &line, char sep)
{
   std::vector<std::string> fields;
   size_t start = 0;
   for (;;) {
      const size_t at = line.find(sep, start);
      fields.push_back(line.substr(start, at == std::string::npos ? std::string::npos : at - start));
      if (at == std::string::npos)
         return fields;
      start = at + 1;
   }
}

bool parse_u64(const std::string &s, uint64_t *out)
{
   // UINT64_MAX has 20 digits, so longer text cannot be a value that write_tsv printed.
   if (s.empty() || s.size() > 20)
      return false;
   char *end = nullptr;
   *out = strtoull(s.c_str(), &end, 10);
   // strtoull accepts a minus sign and wraps the value round, hence the separate test for it.
   return *end == 0 && s[0] != '-';
}

bool parse_ms(const std::string &s, double *out)
{
   if (s.empty() || s.size() > 32)
      return false;
   char *end = nullptr;
   *out = strtod(s.c_str(), &end);
   // NaN fails the comparison with 0 and is refused along with negative times.
   return *end == 0 && *out >= 0;
}

// A line of the file: shader, stage, time, then either an executable with its width and
// statistics or "-" and the refusal.
bool parse_line(const std::vector<std::string> &f, tsv_line *out)
{
   if (f.size() < TSV_FIXED_COLUMNS || !parse_ms(f[2], &out->compile_ms))
      return false;
   out->shader = f[0];
   out->stage = f[1];
   out->executable = f[3];
   if (out->executable == "-") {
      out->refusal = f[4];
      // A refused row ends after the reason; statistics behind it make the line invalid.
      return f.size() == TSV_FIXED_COLUMNS;
   }
   if (f.size() != TSV_FIXED_COLUMNS + STAT_COUNT)
      return false;
   uint64_t simd = 0;
   if (f[4] != "vec4" && (!parse_u64(f[4], &simd) || simd > 32))
      return false;
   out->simd = (uint32_t)simd;
   for (int i = 0; i < STAT_COUNT; i++)
      if (!parse_u64(f[TSV_FIXED_COLUMNS + i], &out->stats[i]))
         return false;
   return true;
}

using exec_key = std::pair<std::string, std::string>; // shader, executable

double percent(double from, double to)
{
   // A change from 0 has no ratio, so it counts as 100 per cent, and 0 to 0 as none. From 200 to
   // 150 gives -25.
   return from == 0 ? (to == 0 ? 0 : 100) : (to - from) * 100.0 / from;
}

void print_changed_stats(FILE *out, const tsv_line &a, const tsv_line &b)
{
   // Collects the changes first so that an executable without any prints no line at all. Sends
   // going from 4 to 5 add "sends 4 -> 5 (+25.0%)".
   std::string changes;
   char buf[96];
   for (int i = 0; i < STAT_COUNT; i++) {
      if (a.stats[i] == b.stats[i])
         continue;
      snprintf(buf, sizeof(buf), "  %s %" PRIu64 " -> %" PRIu64 " (%+.1f%%)", stat_names[i], a.stats[i],
               b.stats[i], percent((double)a.stats[i], (double)b.stats[i]));
      changes += buf;
   }
   if (!changes.empty())
      fprintf(out, "%s [%s]:%s\n", a.shader.c_str(), a.executable.c_str(), changes.c_str());
}

} // namespace

void print_table(FILE *out, const std::vector<shader_row> &rows)
{
   fprintf(out, "%-44s %-5s %10s  %-24s %4s", "shader", "stage", "compile_ms", "executable", "simd");
   for (const char *name : stat_names)
      fprintf(out, " %12s", name);
   fprintf(out, "\n");
   char simd[16];
   for (const shader_row &r : rows) {
      if (!r.refusal.empty()) {
         fprintf(out, "%-44s %-5s %10s  refused: %s\n", r.shader.c_str(), r.stage.c_str(), "-",
                 r.refusal.c_str());
         continue;
      }
      for (const executable_row &e : r.executables) {
         fprintf(out, "%-44s %-5s %10.3f  %-24s %4s", r.shader.c_str(), r.stage.c_str(), r.compile_ms,
                 e.name.c_str(), simd_text(e.simd, simd));
         for (uint64_t v : e.stats)
            fprintf(out, " %12" PRIu64, v);
         fprintf(out, "\n");
      }
   }
}

void write_tsv(FILE *out, const std::vector<shader_row> &rows)
{
   fprintf(out, "%s", TSV_HEAD);
   for (const char *name : stat_names)
      fprintf(out, "\t%s", name);
   fprintf(out, "\n");
   char simd[16];
   for (const shader_row &r : rows) {
      if (!r.refusal.empty()) {
         // The 0 only fills the time column, and "-" in the executable column is what tells
         // parse_line that a reason follows.
         fprintf(out, "%s\t%s\t0\t-\t%s\n", field(r.shader).c_str(), r.stage.c_str(),
                 field(r.refusal).c_str());
         continue;
      }
      for (const executable_row &e : r.executables) {
         // Each executable of a shader repeats the shader's one compile time, which
         // print_comparison has to allow for when it adds up.
         fprintf(out, "%s\t%s\t%.3f\t%s\t%s", field(r.shader).c_str(), r.stage.c_str(), r.compile_ms,
                 field(e.name).c_str(), simd_text(e.simd, simd));
         for (uint64_t v : e.stats)
            fprintf(out, "\t%" PRIu64, v);
         fprintf(out, "\n");
      }
   }
}

bool read_tsv(const std::string &text, std::vector<tsv_line> *out, std::string *error)
{
   out->clear();
   const std::vector<std::string> lines = split(text, '\n');
   // Compares only the fixed part of the head line; the statistics are held to their count, row by
   // row, in parse_line.
   if (lines.empty() || lines[0].rfind(TSV_HEAD, 0) != 0) {
      *error = "line 1 is not korva-compile's head line";
      return false;
   }
   for (size_t i = 1; i < lines.size(); i++) {
      // A final line end leaves an empty last entry after the split, which is not an error.
      if (lines[i].empty())
         continue;
      tsv_line line;
      if (!parse_line(split(lines[i], '\t'), &line)) {
         *error = "line " + std::to_string(i + 1) + " is not a row of korva-compile";
         return false;
      }
      out->push_back(std::move(line));
   }
   return true;
}

void print_comparison(FILE *out, const std::vector<tsv_line> &old_lines,
                      const std::vector<tsv_line> &new_lines)
{
   // The maps point into the two vectors, which must stay unchanged meanwhile. Their key order
   // makes the output independent of the order of lines in the files; a repeated key keeps its
   // last line.
   std::map<exec_key, const tsv_line *> before, after;
   for (const tsv_line &l : old_lines)
      before[{l.shader, l.executable}] = &l;
   for (const tsv_line &l : new_lines)
      after[{l.shader, l.executable}] = &l;

   double total_ms[2] = {};
   uint64_t totals[2][STAT_COUNT] = {};
   uint32_t both = 0;
   std::map<std::string, bool> shader_counted; // compile time counts once per shader
   for (const auto &[key, a] : before) {
      auto it = after.find(key);
      if (it == after.end()) {
         fprintf(out, "%s [%s]: only in the old file%s%s\n", key.first.c_str(), key.second.c_str(),
                 a->refusal.empty() ? "" : ", refused: ", a->refusal.c_str());
         continue;
      }
      const tsv_line *b = it->second;
      // Refused shaders share the key (shader, "-"), so they meet here when both files refuse
      // them. A shader refused in one file only has different keys and is listed as found in one
      // file each time.
      if (!a->refusal.empty() || !b->refusal.empty()) {
         if (a->refusal != b->refusal)
            fprintf(out, "%s: refused %s -> %s\n", key.first.c_str(), a->refusal.c_str(), b->refusal.c_str());
         continue;
      }
      print_changed_stats(out, *a, *b);
      both++;
      // A shader with a SIMD8 and a SIMD16 line, both saying 4.2 ms, adds 4.2 to the total and not
      // 8.4.
      if (!shader_counted[key.first]) {
         shader_counted[key.first] = true;
         total_ms[0] += a->compile_ms;
         total_ms[1] += b->compile_ms;
      }
      for (int i = 0; i < STAT_COUNT; i++) {
         totals[0][i] += a->stats[i];
         totals[1][i] += b->stats[i];
      }
   }
   for (const auto &[key, b] : after)
      if (!before.count(key))
         fprintf(out, "%s [%s]: only in the new file%s%s\n", key.first.c_str(), key.second.c_str(),
                 b->refusal.empty() ? "" : ", refused: ", b->refusal.c_str());

   fprintf(out, "totals over %u executables in both:\n", both);
   fprintf(out, "  %-12s %14.3f -> %14.3f (%+.1f%%)\n", "compile_ms", total_ms[0], total_ms[1],
           percent(total_ms[0], total_ms[1]));
   for (int i = 0; i < STAT_COUNT; i++)
      fprintf(out, "  %-12s %14" PRIu64 " -> %14" PRIu64 " (%+.1f%%)\n", stat_names[i], totals[0][i],
              totals[1][i], percent((double)totals[0][i], (double)totals[1][i]));
}

} // namespace korva_compile
