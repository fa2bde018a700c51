// Whole-module compile time over the shader corpus, per generation, against SPIRV-Tools'
// optimiser with the passes `spirv-opt -O` runs, on the same modules in the same run, both timed
// the same way: each module's work alone, once warm, by the processor time of the thread doing
// it (so that a loaded machine's other work does not count). Ours is the creation of each
// module's pipeline in one korva-compile process (`--warm --cpu-time --time-only`: every
// pipeline is created once untimed, then once timed; the device is created once and not
// counted; the driver compiles on the creating thread). The optimiser runs in this program's
// own process (validation, then the performance passes, as spirv-opt does), once untimed and
// once timed per module. It is SPIRV-Tools' 64-bit library, so only a 64-bit build has this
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
// with KORVA_COMPILE_PHASES; after them the ratio per generation. Without the corpus (or
// glslangValidator, or spirv-opt) the benchmarks are skipped, saying why.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#else
constexpr size_t MODULE_LIMIT = ~size_t(0);
#endif

const char *gen_text(int verx10)
{
   return verx10 == 70 ? "7" : verx10 == 75 ? "7.5" : "8";
}

// Runs a program with its output thrown away; the processor seconds (user and system) of it and
// of every process it waited for, or -1 when it could not run.
double run_cpu_seconds(const std::vector<std::string> &args, int *exit_status = nullptr)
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
   if (spawned != 0)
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
// module validated first), in seconds of wall time, or -1 when it fails.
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
   fflush(stdout);
}

std::map<std::string, double> g_seconds; // the last iteration of each benchmark, for the summary

// The sum of the timed pipeline creations of one korva-compile run over the modules, in
// seconds, or -1 when the run failed. A shader's time is on each of its executables' lines.
double korva_compile_seconds(const corpus &c, int verx10)
{
   const std::string tsv = (c.dir / ("timed" + std::to_string(verx10) + ".tsv")).string();
   std::vector<std::string> args = {KORVA_COMPILE_PROGRAM, "--gen", gen_text(verx10), "--warm", "--cpu-time", "--time-only",
                                    "--tsv", tsv, "--"};
   args.insert(args.end(), c.modules.begin(), c.modules.end());
   int status = 0;
   if (run_cpu_seconds(args, &status) < 0 || status != 0)
      return -1;
   std::string text, error;
   std::vector<korva_compile::tsv_line> lines;
   if (!korva_compile::read_file(tsv, &text) || !korva_compile::read_tsv(text, &lines, &error))
      return -1;
   std::set<std::string> counted;
   double ms = 0;
   for (const korva_compile::tsv_line &l : lines)
      if (counted.insert(l.shader).second)
         ms += l.compile_ms;
   return ms * 1e-3;
}

// korva-compile's pipeline creations over the modules.
void BM_KorvaCompileCorpus(benchmark::State &state)
{
   const int verx10 = (int)state.range(0);
   corpus &c = the_corpus();
   if (!c.skip.empty()) {
      state.SkipWithError(c.skip.c_str());
      return;
   }
   double net = 0;
   for (auto _ : state) {
      net = korva_compile_seconds(c, verx10);
      if (net < 0) {
         state.SkipWithError("korva-compile failed on the modules");
         return;
      }
      state.SetIterationTime(std::max(net, 1e-9));
   }
   g_seconds[std::string("ours ") + gen_text(verx10)] = net;
   const gen_totals &t = c.totals[verx10];
   state.counters["modules"] = (double)c.modules.size();
   state.counters["instructions"] = (double)t.stats[korva_compile::STAT_INSTRUCTIONS];
   state.counters["cycles"] = (double)t.stats[korva_compile::STAT_CYCLES];
   state.counters["spills"] = (double)t.stats[korva_compile::STAT_SPILLS];
   state.counters["fills"] = (double)t.stats[korva_compile::STAT_FILLS];
}
BENCHMARK(BM_KorvaCompileCorpus)->Arg(70)->Arg(75)->Arg(80)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);


// SPIRV-Tools' optimiser in this process over the same modules: each module once untimed, then
// once timed.
void BM_SpirvOptInProcess(benchmark::State &state)
{
   corpus &c = the_corpus();
   if (!c.skip.empty()) {
      state.SkipWithError(c.skip.c_str());
      return;
   }
#if ZORN_HAVE_SPIRV_OPTIMIZER
   std::vector<std::vector<uint32_t>> modules;
   for (const std::string &m : c.modules)
      modules.push_back(read_words(m));
   double total = 0;
   for (auto _ : state) {
      total = 0;
      for (const std::vector<uint32_t> &words : modules) {
         const double warm = optimise_seconds(words), timed = optimise_seconds(words);
         if (warm < 0 || timed < 0) {
            state.SkipWithError("SPIRV-Tools' optimiser refused a corpus module");
            return;
         }
         total += timed;
      }
      state.SetIterationTime(std::max(total, 1e-9));
   }
   g_seconds["spirv-opt"] = total;
   state.counters["modules"] = (double)c.modules.size();
   state.SetLabel(sizeof(void *) == 8 ? "64-bit build" : "32-bit build");
#else
   state.SkipWithError("SPIRV-Tools' optimiser library is not installed for this build's architecture "
                       "(Debian's 32-bit one cannot be installed beside the 64-bit tools): run the "
                       "benchmark in an optimised x86-64 build");
#endif
}
BENCHMARK(BM_SpirvOptInProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Not the goal's baseline: spirv-opt -O over the same modules, one process each, less its
// start-up per module (most of what it measures on a quiet machine).
void BM_SpirvOptPerProcess(benchmark::State &state)
{
   corpus &c = the_corpus();
   if (!c.skip.empty()) {
      state.SkipWithError(c.skip.c_str());
      return;
   }
   double net = 0;
   for (auto _ : state) {
      double total = 0;
      for (const std::string &m : c.modules)
         total += run_cpu_seconds({"spirv-opt", "-O", m, "-o", "/dev/null"});
      net = std::max(total - c.spirv_opt_startup * (double)c.modules.size(), 1e-6);
      state.SetIterationTime(net);
   }
   g_seconds["spirv-opt per process"] = net;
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
   for (int g : GENERATIONS) {
      const std::string key = std::string("ours ") + gen_text(g);
      if (!c.skip.empty() || !g_seconds.count(key))
         continue;
      if (g_seconds.count("spirv-opt"))
         printf("generation %s: corpus compile %.3f s, spirv-opt -O in process %.3f s: ratio %.2fx (goal 1.0x,"
                " %d-bit build)\n",
                gen_text(g), g_seconds[key], g_seconds["spirv-opt"], g_seconds["spirv-opt"] / g_seconds[key],
                (int)sizeof(void *) * 8);
      if (g_seconds.count("spirv-opt per process"))
         printf("generation %s: against spirv-opt -O per process less start-up (not the baseline) %.3f s:"
                " ratio %.2fx\n",
                gen_text(g), g_seconds["spirv-opt per process"], g_seconds["spirv-opt per process"] / g_seconds[key]);
   }
   return 0;
}
