// Time of the driver's stage-to-IR step (front end, clean-up and the driver's preparation, IR
// stored in a pipeline cache) over the GLSL corpus of the pipeline loader tests, on a
// generation-8 device, against a peer's optimiser over the same modules in the same run:
// `spirv-opt -O` run once per module, less the same program run without passes (which only
// reads and writes the module), so that what remains is its optimising work. Every benchmark
// does the whole corpus per iteration; the ratio of the times is the comparison.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_devices.h"
#include "stage_ir_run.h"

#include "basic_frag.spv.h"
#include "basic_vert.spv.h"
#include "builtins_frag.spv.h"
#include "patch_tesc.spv.h"
#include "patch_tese.spv.h"
#include "shared_comp.spv.h"
#include "spec_comp.spv.h"
#include "triangle_geom.spv.h"

extern char **environ;

namespace {

struct corpus_module {
   const char *name;
   uint32_t stage;
   std::vector<uint32_t> words;
};

template <size_t N>
corpus_module entry(const char *name, uint32_t stage, const uint32_t (&w)[N])
{
   return {name, stage, std::vector<uint32_t>(w, w + N)};
}

const std::vector<corpus_module> &corpus()
{
   static const std::vector<corpus_module> c = {
      entry("basic_vert", OZK_STAGE_VS, basic_vert),       entry("basic_frag", OZK_STAGE_FS, basic_frag),
      entry("builtins_frag", OZK_STAGE_FS, builtins_frag), entry("patch_tesc", OZK_STAGE_TCS, patch_tesc),
      entry("patch_tese", OZK_STAGE_TES, patch_tese),      entry("triangle_geom", OZK_STAGE_GS, triangle_geom),
      entry("shared_comp", OZK_STAGE_CS, shared_comp),     entry("spec_comp", OZK_STAGE_CS, spec_comp),
   };
   return c;
}

void BM_StageToIr(benchmark::State &state)
{
   fuzz_devices *d = fuzz_devices_once("stage_ir_bench");
   ozk_logical_device *device = d->devices[d->count - 1];
   unsigned accepted = 0;
   for (auto _ : state) {
      for (const corpus_module &m : corpus())
         stage_ir_run(device, m.stage, m.words,
                      [&](ozk_pipeline_obj *, vk_pipeline_cache_obj *, void *, ozk_pipe_stage_state *) {
                         accepted++;
                      });
   }
   if (accepted != state.iterations() * corpus().size())
      state.SkipWithError("a corpus module was refused");
   state.SetItemsProcessed(int64_t(state.iterations() * corpus().size()));
}

// The corpus as files, once, in a folder of the build's scratch space.
const std::vector<std::string> &module_files()
{
   static const std::vector<std::string> files = [] {
      const char *tmp = getenv("TEST_TMPDIR");
      std::string dir = std::string(tmp ? tmp : "/tmp") + "/stage_ir_bench.XXXXXX";
      std::vector<std::string> out;
      if (!mkdtemp(dir.data()))
         return out;
      for (const corpus_module &m : corpus()) {
         const std::string path = dir + "/" + m.name + ".spv";
         FILE *f = fopen(path.c_str(), "wb");
         if (!f)
            return std::vector<std::string>();
         fwrite(m.words.data(), 4, m.words.size(), f);
         fclose(f);
         out.push_back(path);
      }
      return out;
   }();
   return files;
}

// Runs the optimiser on one file (with -O, or without passes), writing beside it.
bool run_optimiser(const std::string &in, bool optimise)
{
   const std::string out = in + ".out";
   std::vector<const char *> argv = {ZORN_SPIRV_OPT};
   if (optimise)
      argv.push_back("-O");
   argv.insert(argv.end(), {in.c_str(), "-o", out.c_str(), nullptr});
   pid_t pid;
   if (posix_spawn(&pid, ZORN_SPIRV_OPT, nullptr, nullptr, (char *const *)argv.data(), environ) != 0)
      return false;
   int status = 0;
   return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_PeerOptimiser(benchmark::State &state)
{
   const bool optimise = state.range(0) != 0;
   const std::vector<std::string> &files = module_files();
   if (files.empty()) {
      state.SkipWithError("no scratch folder for the modules");
      return;
   }
   for (auto _ : state) {
      for (const std::string &f : files)
         if (!run_optimiser(f, optimise)) {
            state.SkipWithError("spirv-opt failed");
            return;
         }
   }
   state.SetItemsProcessed(int64_t(state.iterations() * files.size()));
}

} // namespace

BENCHMARK(BM_StageToIr)->Unit(benchmark::kMicrosecond);
// 1: spirv-opt -O; 0: the same program without passes, the part of its time that is no
// optimisation.
BENCHMARK(BM_PeerOptimiser)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
