// korva-compile: compiles SPIR-V modules (and GLSL, through glslangValidator) with the driver on
// a simulated GPU of the chosen generation, as pipeline creation does, and prints a row per
// shader: its compile time and each executable's statistics; or compares two TSV files of such
// rows. `korva-compile --help` says how.


#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compile_rows.h"
#include "compile_session.h"
#include "compile_workers.h"
#include "sim_environment.h"

namespace {

using namespace korva_compile;

// Reads the command line into one `arguments` value, and main then runs one of three modes whose
// return value is the exit status. An ordinary run hands the request to run_workers, which starts
// this same program again with --worker; that second process parses its options here too and lands
// in work, whose standard output the first process reads back as rows. The option names therefore
// have to match those run_one_worker passes. Comparing reads two TSV files and starts no process.
const char USAGE[] =
   "usage: korva-compile [--gen 7|7.5|8] [-j N] [--disasm] [--ir] [--time-only] [--warm] [--cpu-time]\n"
   "                     [--repeat N] [--subgroup N] [--spec ID=V]... [--tsv FILE]\n"
   "                     FILE...\n"
   "       korva-compile --compare OLD.tsv NEW.tsv\n"
   "\n"
   "Compiles each SPIR-V module (or GLSL file, through glslangValidator, its stage from the file\n"
   "name's extension) with the driver on a simulated GPU of the generation (default 8), without\n"
   "any pipeline cache, and prints a row per executable of every entry point: the pipeline's\n"
   "creation time in milliseconds, the dispatch width (vec4 for the vec4 path) and the\n"
   "instructions, sends, loops, estimated cycles, spills, fills and registers (the distinct\n"
   "general registers the code's operands name). A graphics shader gets the empty partner stages\n"
   "it needs (a vertex shader, the other tessellation stage); only its own stage's executables\n"
   "are printed. A shader that does not compile gets a row saying why.\n"
   "\n"
   "  --gen G        the GPU generation: 7, 7.5 or 8\n"
   "  -j N           compile N files at a time, each process on its own (default 1)\n"
   "  --disasm       print each executable's annotated assembly after the table\n"
   "  --ir           print each executable's final IR after the table\n"
   "  --time-only    create each pipeline once (a second creation, not timed, captures the\n"
   "                 listing the registers are counted in): registers 0, no --disasm or --ir\n"
   "  --warm         create each pipeline once, untimed, before the timed creation\n"
   "  --cpu-time     time the creation by the processor time of its thread, not the wall clock\n"
   "  --repeat N     create each pipeline N times timed, each a fresh compile; its time is the\n"
   "                 least of them\n"
   "  --subgroup N   create compute pipelines with a required subgroup size of N (8, 16 or 32)\n"
   "  --spec ID=V    give compute pipelines specialization constant ID the 32-bit value V\n"
   "  --tsv FILE     also write the rows to FILE, tab-separated\n"
   "  --compare A B  print what changed from the rows of A to those of B, per executable and in\n"
   "                 total (no compile)\n"
   "Exit status: 0 when every shader compiled, 1 when one was refused, 2 on a usage or setup\n"
   "error.\n";

// `compare[0]` doubles as the mode switch: while it is empty, the run is a compile.
struct arguments {
   worker_request req;
   bool worker = false; // a compiling process (started by korva-compile itself)
   std::string tsv;
   std::string compare[2];
};

// Returns false for anything it cannot accept, and main answers with the usage text. Repeated
// options overwrite the earlier value, except --spec, which adds to a list.
bool parse_arguments(int argc, char **argv, arguments *a)
{
   // Set by "--": from then on every argument is a file, even one that starts with a dash.
   bool files_only = false;
   for (int i = 1; i < argc; i++) {
      const std::string arg = argv[i];
      const bool has_value = i + 1 < argc;
      if (files_only) {
         a->req.files.push_back(arg);
      } else if (arg == "--") {
         files_only = true;
      } else if (arg == "--worker") {
         a->worker = true;
      } else if (arg == "--gen" && has_value) {
         // A generation that gives 0 is refused.
         a->req.verx10 = parse_generation(argv[++i]);
         if (!a->req.verx10)
            return false;
      } else if (arg == "-j" && has_value) {
         // atoi gives 0 for text that is no number, which is refused; a negative number turns into
         // a huge unsigned one, so -3 fails the upper limit.
         a->req.jobs = (unsigned)atoi(argv[++i]);
         if (a->req.jobs == 0 || a->req.jobs > 256)
            return false;
      } else if (arg == "--disasm") {
         a->req.opts.keep_disasm = true;
      } else if (arg == "--ir") {
         a->req.opts.keep_ir = true;
      } else if (arg == "--time-only") {
         a->req.opts.time_only = true;
      } else if (arg == "--warm") {
         a->req.opts.warm = true;
      } else if (arg == "--cpu-time") {
         a->req.opts.cpu_time = true;
      } else if (arg == "--repeat" && has_value) {
         a->req.opts.repeat = (uint32_t)atoi(argv[++i]);
         if (a->req.opts.repeat == 0 || a->req.opts.repeat > 1000)
            return false;
      } else if (arg == "--subgroup" && has_value) {
         a->req.opts.subgroup = (uint32_t)atoi(argv[++i]);
         if (a->req.opts.subgroup != 8 && a->req.opts.subgroup != 16 && a->req.opts.subgroup != 32)
            return false;
      } else if (arg == "--spec" && has_value) {
         unsigned id = 0, value = 0;
         char end = 0;
         // The trailing %c catches leftovers: "3=7" converts two fields and passes, "3=7x"
         // converts three and "3=" only one, and both are refused.
         if (sscanf(argv[++i], "%u=%u%c", &id, &value, &end) != 2)
            return false;
         a->req.opts.spec.push_back({id, value});
      } else if (arg == "--tsv" && has_value) {
         a->tsv = argv[++i];
      } else if (arg == "--compare" && i + 2 < argc) {
         // Both names must follow, so this tests for two more arguments where `has_value` covers
         // one.
         a->compare[0] = argv[++i];
         a->compare[1] = argv[++i];
      } else if (arg.size() > 1 && arg[0] == '-') {
         // Besides unknown options, one whose value is missing ends up here, because its own
         // branch asks for `has_value`. A lone "-" is taken as a file name.
         return false;
      } else {
         a->req.files.push_back(arg);
      }
   }
   // Time-only compiles keep no texts, so asking for them as well is a usage error.
   if (a->req.opts.time_only && (a->req.opts.keep_ir || a->req.opts.keep_disasm))
      return false;
   // The two modes exclude each other: a comparison takes no further files, and a compile needs at
   // least one.
   return !a->compare[0].empty() ? a->req.files.empty() : !a->req.files.empty();
}

void print_texts(const std::vector<shader_row> &rows)
{
   for (const shader_row &r : rows)
      for (const executable_row &e : r.executables) {
         // The texts are empty unless --ir or --disasm asked for them, so without those options
         // nothing is printed here.
         if (!e.ir.empty())
            printf("\n== %s [%s] final IR\n%s", r.shader.c_str(), e.name.c_str(), e.ir.c_str());
         if (!e.disasm.empty())
            printf("\n== %s [%s] assembly\n%s", r.shader.c_str(), e.name.c_str(), e.disasm.c_str());
      }
}

int compare_files(const arguments &a)
{
   // Index 0 holds the old rows and 1 the new; both must be read before anything is printed.
   std::vector<tsv_line> lines[2];
   for (int i = 0; i < 2; i++) {
      std::string text, error;
      if (!read_file(a.compare[i], &text)) {
         fprintf(stderr, "korva-compile: cannot read %s\n", a.compare[i].c_str());
         return 2;
      }
      if (!read_tsv(text, &lines[i], &error)) {
         fprintf(stderr, "korva-compile: %s: %s\n", a.compare[i].c_str(), error.c_str());
         return 2;
      }
   }
   print_comparison(stdout, lines[0], lines[1]);
   return 0;
}

// A compiling process: the blocks of its files on standard output.
int work(const arguments &a)
{
   // The check comes before the session is opened, so a --worker typed by hand outside the
   // simulated environment never creates a device.
   if (!in_sim_environment()) {
      fprintf(stderr, "korva-compile: --worker is korva-compile's own\n");
      return 2;
   }
   session *s = open_session();
   if (!s)
      return 2;
   // Standard output belongs to the blocks in this mode: a stray line printed between them would
   // make the starting process stop reading there. Messages go to stderr.
   write_worker_blocks(s, a.req.files, a.req.opts, stdout);
   close_session(s);
   // Refused shaders do not change this status; they travel as rows in the blocks.
   return 0;
}

// The table is printed before the TSV file is opened, so results are still shown when that file
// cannot be written. That failure returns 2 even if shaders were refused as well.
int compile_and_print(const arguments &a)
{
   const std::vector<shader_row> rows = run_workers(a.req);
   print_table(stdout, rows);
   print_texts(rows);
   if (!a.tsv.empty()) {
      FILE *f = fopen(a.tsv.c_str(), "w");
      if (!f) {
         fprintf(stderr, "korva-compile: cannot write %s\n", a.tsv.c_str());
         return 2;
      }
      write_tsv(f, rows);
      fclose(f);
   }
   // One refused shader is enough for status 1, whatever the others did.
   for (const shader_row &r : rows)
      if (!r.refusal.empty())
         return 1;
   return 0;
}

} // namespace

int main(int argc, char **argv)
{
   arguments a;
   // Help is recognised only as the sole argument; next to others it is an unknown option and ends
   // in the usage error with status 2.
   if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
      fputs(USAGE, stdout);
      return 0;
   }
   if (!parse_arguments(argc, argv, &a)) {
      fputs(USAGE, stderr);
      return 2;
   }
   // Tested first, so a compiling process never starts workers of its own.
   if (a.worker)
      return work(a);
   if (!a.compare[0].empty())
      return compare_files(a);
   return compile_and_print(a);
}
