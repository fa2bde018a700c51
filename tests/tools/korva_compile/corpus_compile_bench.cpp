// Whole-module compile time over the shader corpus, per generation, against SPIRV-Tools'
// optimiser with the passes `spirv-opt -O` runs, on the same modules in the same run, both
// measured the same way. Ours is the creation of each module's pipelines in one korva-compile
// process (`--warm --cpu-time --repeat N --time-only`: the device is created once and not
// counted; every pipeline is created once untimed, then N times timed, each a fresh compile
// with no pipeline cache and nothing kept from the compile before; the driver compiles on the
// creating thread, whose processor time is the time). The optimiser runs in this program's own
// process (validation, then the performance passes, as spirv-opt does; a new optimiser each
// time, nothing kept), each module once untimed, then N times timed by the processor time of
// the thread. The two sides run side by side: in each of a few rounds, every generation's pass
// of korva-compile over the modules runs at the same time as a pass of the optimiser over them
// (on another processor, started once korva-compile has started up), so that what the machine's
// load does to one side it does to the other in the same seconds. A module's time on a side is
// the least of its timed compiles over every round (the processor time a compile needs, without
// what a loaded machine adds to it), and the corpus time the sum over the modules; the ratio
// row is the optimiser's sum over ours, and its spread the least and greatest of the ratios each
// round gives alone (each module's least within the round); a second ratio, of each module's
// median over the rounds summed, checks that the side whose times scatter more (and so reach
// lower now and then) is not favoured. The optimiser's row per generation
// is its passes paired with that generation's, so that both sides of a ratio have as many
// samples. The optimiser is SPIRV-Tools' 64-bit library, so only a 64-bit build has this
// baseline (Debian's 32-bit library cannot be installed beside the 64-bit tools): the benchmark
// is meant for an optimised x86-64 build. A second, marked baseline runs spirv-opt as one
// process per module, less its start-up on a trivial module; on a quiet machine that start-up
// is most of what it measures, so it is not the goal's baseline. The modules are those of the
// corpus that glslangValidator compiles, that every generation compiles and that the optimiser
// accepts.
//
// Before the benchmarks the program prints the corpus totals per generation (instructions,
// cycles, spills, fills), the baseline later compiler changes are compared against, and where
// the driver's compile time goes (front end, IR passes, the back end's optimisation, scheduling
// and register allocation, code generation, the rest of pipeline creation), from one untimed run
// with KORVA_COMPILE_PHASES; after them the ratio per generation. The rounds run once, for the
// first of the benchmarks that reports them, whichever are asked for. Without the corpus
// (or glslangValidator, or spirv-opt) the benchmarks are skipped, saying why.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if ZORN_HAVE_SPIRV_OPTIMIZER
#include <spirv-tools/optimizer.hpp>
#endif

#include "compile_rows.h"
#include "compile_workers.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr int GENERATIONS[] = {70, 75, 80};
// The sanitizer build runs the benchmark only to keep it working: a few modules are enough.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t MODULE_LIMIT = 12;
constexpr int ROUNDS = 1, REPEATS = 1;
#else
constexpr size_t MODULE_LIMIT = ~size_t(0);
// Alternated rounds, and timed compiles of each module per pass.
constexpr int ROUNDS = 10, REPEATS = 3;
#endif

const char *gen_text(int verx10)
{
   return verx10 == 70 ? "7" : verx10 == 75 ? "7.5" : "8";
}

// Starts a program with its output thrown away; its process id, or -1 when it cannot start.
pid_t start_quiet(const std::vector<std::string> &args)
{
   std::vector<char *> argv;
   for (const std::string &a : args)
      argv.push_back((char *)a.c_str());
   argv.push_back(nullptr);
   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
   posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
   pid_t pid;
   const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
   posix_spawn_file_actions_destroy(&actions);
   return spawned == 0 ? pid : -1;
}

// Waits for a started program: the processor seconds (user and system) of it and of every
// process it waited for, or -1 when it could not run.
double wait_cpu_seconds(pid_t pid, int *exit_status = nullptr)
{
   if (pid < 0)
      return -1;
   int status = 0;
   struct rusage ru = {};
   if (wait4(pid, &status, 0, &ru) < 0)
      return -1;
   if (exit_status)
      *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
   return (double)ru.ru_utime.tv_sec + (double)ru.ru_stime.tv_sec + ru.ru_utime.tv_usec * 1e-6 +
          ru.ru_stime.tv_usec * 1e-6;
}

double run_cpu_seconds(const std::vector<std::string> &args, int *exit_status = nullptr)
{
   return wait_cpu_seconds(start_quiet(args), exit_status);
}

double median_cpu_seconds(const std::vector<std::string> &args, int runs)
{
   std::vector<double> t;
   for (int i = 0; i < runs; i++)
      t.push_back(run_cpu_seconds(args));
   std::sort(t.begin(), t.end());
   return t[t.size() / 2];
}

bool have_program(const char *name)
{
   return system((std::string("command -v ") + name + " > /dev/null 2>&1").c_str()) == 0;
}

// An empty compute shader of one invocation: the trivial module whose optimisation is spirv-opt's
// start-up.
std::vector<uint32_t> trivial_module()
{
   return {0x07230203, 0x00010000, 0, 5, 0,
           2u << 16 | 17, 1,                               // Capability Shader
           3u << 16 | 14, 0, 1,                            // MemoryModel Logical GLSL450
           5u << 16 | 15, 5, 1, 0x6e69616d, 0,             // EntryPoint GLCompute %1 "main"
           6u << 16 | 16, 1, 17, 1, 1, 1,                  // ExecutionMode LocalSize 1 1 1
           2u << 16 | 19, 2,                               // %2 = TypeVoid
           3u << 16 | 33, 3, 2,                            // %3 = TypeFunction %2
           5u << 16 | 54, 2, 1, 0, 3,                      // %1 = Function
           2u << 16 | 248, 4,                              // Label
           1u << 16 | 253,                                 // Return
           1u << 16 | 56};                                 // FunctionEnd
}

struct gen_totals {
   uint64_t stats[korva_compile::STAT_COUNT] = {};
   uint32_t executables = 0;
};

struct corpus {
   std::string skip; // why the benchmarks cannot run, or empty
   fs::path dir;     // the SPIR-V of the modules, in a folder of this run
   std::vector<std::string> modules; // compiled by every generation
   size_t glslang_refused = 0;
   size_t optimiser_refused = 0; // by SPIRV-Tools' optimiser, of those every generation compiles
   std::map<int, std::set<std::string>> refused; // per generation
   std::map<int, gen_totals> totals;
   std::string trivial;
   double spirv_opt_startup = 0;
   // The wall time korva-compile takes on the trivial module (its start-up: the loader, korva-sim
   // and the device), which the optimiser's pass of a round waits before it starts.
   double korva_compile_startup = 0;
   // Per generation, the driver's processor time of each compile phase over the modules
   // (KORVA_COMPILE_PHASES), in the order of its line.
   std::map<int, std::vector<std::pair<std::string, double>>> phases;

   ~corpus()
   {
      std::error_code ignored;
      if (!dir.empty())
         fs::remove_all(dir, ignored);
   }
};

// glslangValidator's SPIR-V of every corpus file, side by side in `c.dir`, on eight threads.
std::vector<std::string> compile_glsl(corpus &c, const fs::path &source)
{
   std::vector<fs::path> files;
   for (const auto &e : fs::directory_iterator(source))
      if (e.path().extension() != ".txt")
         files.push_back(e.path());
   std::sort(files.begin(), files.end());
   std::vector<std::string> out(files.size());
   std::atomic<size_t> next{0};
   auto work = [&] {
      for (size_t i; (i = next.fetch_add(1)) < files.size();) {
         const std::string spv = (c.dir / (files[i].filename().string() + ".spv")).string();
         int status = 1;
         run_cpu_seconds({"glslangValidator", "-V", "--target-env", "vulkan1.1", "-o", spv, files[i].string()},
                         &status);
         if (status == 0)
            out[i] = spv;
      }
   };
   std::vector<std::thread> threads;
   for (int t = 0; t < 8; t++)
      threads.emplace_back(work);
   for (std::thread &t : threads)
      t.join();
   std::vector<std::string> spvs;
   for (const std::string &s : out)
      if (!s.empty())
         spvs.push_back(s);
   c.glslang_refused = files.size() - spvs.size();
   if (spvs.size() > MODULE_LIMIT)
      spvs.resize(MODULE_LIMIT);
   return spvs;
}

// One korva-compile run over every module for the generation: what it refuses, and the totals of
// what it compiles.
bool survey_generation(corpus &c, int verx10, const std::vector<std::string> &spvs)
{
   const std::string tsv = (c.dir / ("gen" + std::to_string(verx10) + ".tsv")).string();
   std::vector<std::string> args = {KORVA_COMPILE_PROGRAM, "--gen", gen_text(verx10), "-j", "8", "--time-only",
                                    "--tsv", tsv, "--"};
   args.insert(args.end(), spvs.begin(), spvs.end());
   int status = 0;
   if (run_cpu_seconds(args, &status) < 0 || status > 1)
      return false;
   std::string text, error;
   std::vector<korva_compile::tsv_line> lines;
   if (!korva_compile::read_file(tsv, &text) || !korva_compile::read_tsv(text, &lines, &error))
      return false;
   for (const korva_compile::tsv_line &l : lines)
      if (!l.refusal.empty())
         c.refused[verx10].insert(l.shader.substr(0, l.shader.find(':')));
   return true;
}

void add_totals(corpus &c, int verx10)
{
   std::string text, error;
   std::vector<korva_compile::tsv_line> lines;
   korva_compile::read_file((c.dir / ("gen" + std::to_string(verx10) + ".tsv")).string(), &text);
   korva_compile::read_tsv(text, &lines, &error);
   const std::set<std::string> kept(c.modules.begin(), c.modules.end());
   gen_totals &t = c.totals[verx10];
   for (const korva_compile::tsv_line &l : lines) {
      const std::string module = l.shader.substr(0, l.shader.find(':'));
      if (!kept.count(module) || !l.refusal.empty())
         continue;
      for (int i = 0; i < korva_compile::STAT_COUNT; i++)
         t.stats[i] += l.stats[i];
      t.executables++;
   }
}

// One untimed korva-compile run over the modules with the driver summing its compile phases.
void measure_phases(corpus &c, int verx10)
{
   const std::string file = (c.dir / ("phases" + std::to_string(verx10) + ".txt")).string();
   setenv("KORVA_COMPILE_PHASES", file.c_str(), 1);
   std::vector<std::string> args = {KORVA_COMPILE_PROGRAM, "--gen", gen_text(verx10), "--time-only", "--"};
   args.insert(args.end(), c.modules.begin(), c.modules.end());
   run_cpu_seconds(args);
   unsetenv("KORVA_COMPILE_PHASES");
   // One line per driver that was unloaded (a compiling process each): name=nanoseconds words.
   std::map<std::string, double> sums;
   std::vector<std::string> order;
   std::ifstream in(file);
   for (std::string word; in >> word;) {
      const size_t eq = word.find('=');
      if (eq == std::string::npos)
         continue;
      const std::string name = word.substr(0, eq);
      if (!sums.count(name))
         order.push_back(name);
      sums[name] += strtod(word.c_str() + eq + 1, nullptr) * 1e-9;
   }
   for (const std::string &name : order)
      c.phases[verx10].push_back({name, sums[name]});
}

#if ZORN_HAVE_SPIRV_OPTIMIZER
// The processor time of the calling thread.
double thread_cpu_seconds()
{
   struct timespec ts = {};
   clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
   return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// The words of a SPIR-V file, or none when it cannot be read.
std::vector<uint32_t> read_words(const std::string &path)
{
   std::string bytes;
   if (!korva_compile::read_file(path, &bytes) || bytes.size() % 4)
      return {};
   std::vector<uint32_t> words(bytes.size() / 4);
   memcpy(words.data(), bytes.data(), bytes.size());
   return words;
}

// One run of the optimiser as `spirv-opt -O` makes it (its default target environment; the
// module validated first), in seconds of the thread's processor time, or -1 when it fails.
double optimise_seconds(const std::vector<uint32_t> &words)
{
   const double t0 = thread_cpu_seconds();
   spvtools::Optimizer opt(SPV_ENV_UNIVERSAL_1_6);
   opt.RegisterPerformancePasses();
   std::vector<uint32_t> out;
   const bool ok = opt.Run(words.data(), words.size(), &out);
   const double s = thread_cpu_seconds() - t0;
   benchmark::DoNotOptimize(out.data());
   return ok ? s : -1;
}
#endif

void prepare(corpus &c)
{
   const fs::path source = fs::path(ZORN_SHARED_DIR) / "corpus" / "glslang";
   if (!fs::is_directory(source)) {
      c.skip = "the shader corpus is not at " + source.string();
      return;
   }
   for (const char *p : {"glslangValidator", "spirv-opt"})
      if (!have_program(p)) {
         c.skip = std::string(p) + " is not installed";
         return;
      }
   char tmpl[] = "/tmp/korva_compile_bench_XXXXXX";
   if (!mkdtemp(tmpl)) {
      c.skip = "cannot make a folder for the modules";
      return;
   }
   c.dir = tmpl;
   const std::vector<std::string> spvs = compile_glsl(c, source);
   for (int g : GENERATIONS)
      if (!survey_generation(c, g, spvs)) {
         c.skip = std::string("korva-compile cannot run on generation ") + gen_text(g);
         return;
      }
   for (const std::string &m : spvs) {
      bool everywhere = true;
      for (int g : GENERATIONS)
         everywhere &= !c.refused[g].count(m);
      if (everywhere)
         c.modules.push_back(m);
   }
#if ZORN_HAVE_SPIRV_OPTIMIZER
   // A module the optimiser refuses (spirv-opt's validation fails on a few of glslang's) is left
   // out of both sides.
   std::vector<std::string> kept;
   for (const std::string &m : c.modules)
      if (optimise_seconds(read_words(m)) >= 0)
         kept.push_back(m);
   c.optimiser_refused = c.modules.size() - kept.size();
   c.modules = kept;
#endif
   for (int g : GENERATIONS)
      add_totals(c, g);
   c.trivial = (c.dir / "trivial.spv").string();
   const std::vector<uint32_t> words = trivial_module();
   std::ofstream(c.trivial, std::ios::binary).write((const char *)words.data(), (std::streamsize)(words.size() * 4));
   c.spirv_opt_startup = median_cpu_seconds({"spirv-opt", "-O", c.trivial, "-o", "/dev/null"}, 5);
   std::vector<double> startups;
   for (int i = 0; i < 3; i++) {
      const auto t0 = std::chrono::steady_clock::now();
      run_cpu_seconds({KORVA_COMPILE_PROGRAM, "--gen", "8", "--time-only", c.trivial});
      startups.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
   }
   std::sort(startups.begin(), startups.end());
   c.korva_compile_startup = startups[1];
   for (int g : GENERATIONS)
      measure_phases(c, g);
}

corpus &the_corpus()
{
   static corpus c;
   static bool prepared = false;
   if (!prepared) {
      prepared = true;
      prepare(c);
   }
   return c;
}

void print_totals(const corpus &c)
{
   printf("corpus: %zu modules compiled by every generation and SPIRV-Tools' optimiser (%zu refused by"
          " glslangValidator; refused by generation 7: %zu, 7.5: %zu, 8: %zu; then by the optimiser: %zu)\n",
          c.modules.size(), c.glslang_refused, c.refused.at(70).size(), c.refused.at(75).size(),
          c.refused.at(80).size(), c.optimiser_refused);
   printf("%-10s %11s %14s %14s %10s %10s\n", "generation", "executables", "instructions", "cycles",
          "spills", "fills");
   for (int g : GENERATIONS) {
      const gen_totals &t = c.totals.at(g);
      printf("%-10s %11u %14" PRIu64 " %14" PRIu64 " %10" PRIu64 " %10" PRIu64 "\n", gen_text(g), t.executables,
             t.stats[korva_compile::STAT_INSTRUCTIONS], t.stats[korva_compile::STAT_CYCLES],
             t.stats[korva_compile::STAT_SPILLS], t.stats[korva_compile::STAT_FILLS]);
   }
   printf("where the driver's compile time goes (processor time over the modules, one untimed run):\n");
   for (int g : GENERATIONS) {
      const auto &phases = c.phases.at(g);
      double total = 0;
      for (const auto &[name, seconds] : phases)
         total += seconds;
      if (total <= 0) {
         printf("  generation %s: the driver reported no phases\n", gen_text(g));
         continue;
      }
      printf("  generation %-4s %8.1f ms:", gen_text(g), total * 1e3);
      const std::pair<std::string, double> *largest = &phases[0];
      for (const auto &p : phases) {
         printf("  %s %.1f ms (%.0f%%)", p.first.c_str(), p.second * 1e3, p.second * 100 / total);
         if (p.second > largest->second)
            largest = &p;
      }
      printf("; largest: %s\n", largest->first.c_str());
   }
   printf("spirv-opt's start-up (processor time on a trivial module, subtracted per module in the"
          " per-process row): %.1f ms\n",
          c.spirv_opt_startup * 1e3);
   printf("korva-compile's start-up (wall time on the trivial module, which the optimiser's pass of a round"
          " waits): %.1f ms\n",
          c.korva_compile_startup * 1e3);
   fflush(stdout);
}

// One side's times over the rounds for one generation.
struct side_times {
   // Per module (per shader for ours): its least timed compile of each round.
   std::map<std::string, std::vector<double>> per_round;
   std::vector<double> rounds; // per round: the sum of each module's least in that round

   // The sum over the modules of each one's least over every round.
   double total() const
   {
      double sum = 0;
      for (const auto &[name, seconds] : per_round)
         sum += *std::min_element(seconds.begin(), seconds.end());
      return sum;
   }

   // The sum over the modules of each one's median over the rounds: a check on the total, which a
   // side whose times scatter more (and so reach lower now and then) would favour.
   double median_total() const
   {
      double sum = 0;
      for (const auto &[name, seconds] : per_round) {
         std::vector<double> sorted = seconds;
         std::sort(sorted.begin(), sorted.end());
         const size_t n = sorted.size();
         sum += n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
      }
      return sum;
   }
};

// The rounds, per generation: ours and the optimiser's passes paired with it.
struct measurement {
   bool done = false;
   std::string error; // why the rounds could not be run, or empty
   std::map<int, side_times> ours, optimiser;
};

// Adds one pass's least time per module (or shader) to the side's.
void add_pass(side_times &t, const std::map<std::string, double> &pass)
{
   double sum = 0;
   for (const auto &[name, seconds] : pass) {
      sum += seconds;
      t.per_round[name].push_back(seconds);
   }
   t.rounds.push_back(sum);
}

// A korva-compile pass over the modules, started.
pid_t start_korva_compile_pass(const corpus &c, int verx10)
{
   const std::string tsv = (c.dir / ("timed" + std::to_string(verx10) + ".tsv")).string();
   std::vector<std::string> args = {KORVA_COMPILE_PROGRAM, "--gen", gen_text(verx10), "--warm", "--cpu-time",
                                    "--repeat", std::to_string(REPEATS), "--time-only", "--tsv", tsv, "--"};
   args.insert(args.end(), c.modules.begin(), c.modules.end());
   return start_quiet(args);
}

// The end of a korva-compile pass: each shader's least timed pipeline creation, in seconds;
// false when the run failed. A shader's time is on each of its executables' lines.
bool finish_korva_compile_pass(const corpus &c, int verx10, pid_t pid, std::map<std::string, double> *out)
{
   int status = 0;
   if (wait_cpu_seconds(pid, &status) < 0 || status != 0)
      return false;
   const std::string tsv = (c.dir / ("timed" + std::to_string(verx10) + ".tsv")).string();
   std::string text, error;
   std::vector<korva_compile::tsv_line> lines;
   if (!korva_compile::read_file(tsv, &text) || !korva_compile::read_tsv(text, &lines, &error))
      return false;
   for (const korva_compile::tsv_line &l : lines)
      out->emplace(l.shader, l.compile_ms * 1e-3);
   return true;
}

#if ZORN_HAVE_SPIRV_OPTIMIZER
// One pass of the optimiser over the modules: each module once untimed, then its least of
// REPEATS timed runs; false when it refuses one.
bool optimiser_pass(const corpus &c, const std::vector<std::vector<uint32_t>> &modules,
                    std::map<std::string, double> *out)
{
   for (size_t i = 0; i < modules.size(); i++) {
      if (optimise_seconds(modules[i]) < 0)
         return false;
      double least = 0;
      for (int r = 0; r < REPEATS; r++) {
         const double s = optimise_seconds(modules[i]);
         if (s < 0)
            return false;
         least = r == 0 ? s : std::min(least, s);
      }
      (*out)[c.modules[i]] = least;
   }
   return true;
}
#endif

// The rounds: in each, per generation, a pass of korva-compile and, at the same time on another
// processor once korva-compile has started up, one of the optimiser (where this build has it).
void measure_rounds(const corpus &c, measurement &m)
{
#if ZORN_HAVE_SPIRV_OPTIMIZER
   std::vector<std::vector<uint32_t>> modules;
   for (const std::string &path : c.modules)
      modules.push_back(read_words(path));
#endif
   for (int round = 0; round < ROUNDS; round++)
      for (int g : GENERATIONS) {
         const pid_t ours = start_korva_compile_pass(c, g);
         std::map<std::string, double> pass;
#if ZORN_HAVE_SPIRV_OPTIMIZER
         std::this_thread::sleep_for(std::chrono::duration<double>(c.korva_compile_startup));
         const bool optimised = optimiser_pass(c, modules, &pass);
         add_pass(m.optimiser[g], pass);
         pass.clear();
#else
         const bool optimised = true;
#endif
         const bool compiled = finish_korva_compile_pass(c, g, ours, &pass);
         add_pass(m.ours[g], pass);
         if (!compiled || !optimised) {
            m.error = !compiled ? "korva-compile failed on the modules"
                                : "SPIRV-Tools' optimiser refused a corpus module";
            return;
         }
      }
}

measurement g_rounds; // run by the first benchmark that reports them

const measurement &the_measurement(const corpus &c)
{
   if (!g_rounds.done) {
      g_rounds.done = true;
      measure_rounds(c, g_rounds);
   }
   return g_rounds;
}

// The least, median and greatest of the per-round ratios of the optimiser's time to ours.
struct ratio_spread {
   double least = 0, median = 0, greatest = 0;
};

ratio_spread round_ratios(const measurement &m, int verx10)
{
   std::vector<double> r;
   const side_times &ours = m.ours.at(verx10), &opt = m.optimiser.at(verx10);
   for (size_t i = 0; i < ours.rounds.size() && i < opt.rounds.size(); i++)
      r.push_back(opt.rounds[i] / std::max(ours.rounds[i], 1e-9));
   std::sort(r.begin(), r.end());
   if (r.empty())
      return {};
   return {r.front(), r.size() % 2 ? r[r.size() / 2] : (r[r.size() / 2 - 1] + r[r.size() / 2]) / 2, r.back()};
}

// korva-compile's pipeline creations over the modules: the sum of each shader's least.
void BM_KorvaCompileCorpus(benchmark::State &state)
{
   const int verx10 = (int)state.range(0);
   corpus &c = the_corpus();
   if (!c.skip.empty()) {
      state.SkipWithError(c.skip.c_str());
      return;
   }
   for (auto _ : state) {
      const measurement &m = the_measurement(c);
      if (!m.error.empty()) {
         state.SkipWithError(m.error.c_str());
         return;
      }
      state.SetIterationTime(std::max(m.ours.at(verx10).total(), 1e-9));
   }
   const gen_totals &t = c.totals[verx10];
   state.counters["modules"] = (double)c.modules.size();
   state.counters["instructions"] = (double)t.stats[korva_compile::STAT_INSTRUCTIONS];
   state.counters["cycles"] = (double)t.stats[korva_compile::STAT_CYCLES];
   state.counters["spills"] = (double)t.stats[korva_compile::STAT_SPILLS];
   state.counters["fills"] = (double)t.stats[korva_compile::STAT_FILLS];
   state.SetLabel("least of " + std::to_string(ROUNDS * REPEATS) + " warm compiles per shader");
}
BENCHMARK(BM_KorvaCompileCorpus)->Arg(70)->Arg(75)->Arg(80)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// SPIRV-Tools' optimiser in this process over the same modules, its passes of the rounds paired
// with the generation's: the sum of each module's least.
void BM_SpirvOptInProcess(benchmark::State &state)
{
   corpus &c = the_corpus();
   if (!c.skip.empty()) {
      state.SkipWithError(c.skip.c_str());
      return;
   }
#if ZORN_HAVE_SPIRV_OPTIMIZER
   const int verx10 = (int)state.range(0);
   for (auto _ : state) {
      const measurement &m = the_measurement(c);
      if (!m.error.empty()) {
         state.SkipWithError(m.error.c_str());
         return;
      }
      state.SetIterationTime(std::max(m.optimiser.at(verx10).total(), 1e-9));
      const ratio_spread r = round_ratios(m, verx10);
      state.counters["ratio"] = m.optimiser.at(verx10).total() / std::max(m.ours.at(verx10).total(), 1e-9);
      state.counters["round_ratio_least"] = r.least;
      state.counters["round_ratio_greatest"] = r.greatest;
      state.counters["median_ratio"] =
         m.optimiser.at(verx10).median_total() / std::max(m.ours.at(verx10).median_total(), 1e-9);
   }
   state.counters["modules"] = (double)c.modules.size();
   state.SetLabel(std::string(sizeof(void *) == 8 ? "64-bit build" : "32-bit build") + ", least of " +
                  std::to_string(ROUNDS * REPEATS) + " warm runs per module");
#else
   state.SkipWithError("SPIRV-Tools' optimiser library is not installed for this build's architecture "
                       "(Debian's 32-bit one cannot be installed beside the 64-bit tools): run the "
                       "benchmark in an optimised x86-64 build");
#endif
}
BENCHMARK(BM_SpirvOptInProcess)->Arg(70)->Arg(75)->Arg(80)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Not the goal's baseline: spirv-opt -O over the same modules, one process each, less its
// start-up per module (most of what it measures on a quiet machine); one pass, alone.
double g_per_process_seconds = 0; // for the summary, when it ran

void BM_SpirvOptPerProcess(benchmark::State &state)
{
   corpus &c = the_corpus();
   if (!c.skip.empty()) {
      state.SkipWithError(c.skip.c_str());
      return;
   }
   for (auto _ : state) {
      double total = 0;
      for (const std::string &m : c.modules)
         total += run_cpu_seconds({"spirv-opt", "-O", m, "-o", "/dev/null"});
      g_per_process_seconds = std::max(total - c.spirv_opt_startup * (double)c.modules.size(), 1e-6);
      state.SetIterationTime(g_per_process_seconds);
   }
   state.counters["modules"] = (double)c.modules.size();
   state.SetLabel("per process, start-up subtracted: not the goal's baseline");
}
BENCHMARK(BM_SpirvOptPerProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   if (benchmark::ReportUnrecognizedArguments(argc, argv))
      return 1;
   corpus &c = the_corpus();
   if (c.skip.empty())
      print_totals(c);
   else
      printf("skipped: %s\n", c.skip.c_str());
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   const measurement &m = g_rounds;
   for (int g : GENERATIONS) {
      if (!c.skip.empty() || !m.done || !m.error.empty() || !m.ours.count(g))
         continue;
      const double ours = m.ours.at(g).total();
      if (m.optimiser.count(g)) {
         const ratio_spread r = round_ratios(m, g);
         printf("generation %s: corpus compile %.3f s, spirv-opt -O in process %.3f s (each module's least of %d"
                " warm compiles a side, %d rounds of the two side by side): ratio %.2fx, per round %.2fx-%.2fx (median %.2fx),"
                " of each module's median over the rounds %.2fx (goal 1.0x, %d-bit build)\n",
                gen_text(g), ours, m.optimiser.at(g).total(), ROUNDS * REPEATS, ROUNDS,
                m.optimiser.at(g).total() / ours, r.least, r.greatest, r.median,
                m.optimiser.at(g).median_total() / std::max(m.ours.at(g).median_total(), 1e-9), (int)sizeof(void *) * 8);
      }
      if (g_per_process_seconds > 0)
         printf("generation %s: against spirv-opt -O per process less start-up, one pass (not the baseline)"
                " %.3f s: ratio %.2fx\n",
                gen_text(g), g_per_process_seconds, g_per_process_seconds / ours);
   }
   return 0;
}
