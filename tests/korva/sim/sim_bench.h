// What the benchmark programs that drive the driver through the real Vulkan loader on korva-sim
// share. Their main: run without korva-sim preloaded, the program starts itself again with korva-sim
// preloaded (after the sanitizer runtime, in the sanitizer build), the project's ICD manifest
// and no layers, as scripts/sim.sh does; `marker` names the environment variable that says it
// has. The build gives KORVA_SIM_BENCH_LIBRARY, KORVA_SIM_BENCH_ICD and KORVA_SIM_BENCH_ASAN.
#pragma once

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

// A function of the preloaded korva-sim, found by name (dlsym); null, and the benchmark skipped
// saying so, where korva-sim is not preloaded.
template <typename Fn> Fn korva_sim_bench_function(benchmark::State &state, const char *name)
{
   Fn fn = (Fn)dlsym(RTLD_DEFAULT, name);
   if (!fn)
      state.SkipWithError("korva-sim is not preloaded");
   return fn;
}

inline int korva_sim_bench_main(int argc, char **argv, const char *marker)
{
   if (!getenv(marker)) {
      setenv(marker, "1", 1);
      const std::string preload = std::string(KORVA_SIM_BENCH_ASAN) + " " + KORVA_SIM_BENCH_LIBRARY;
      setenv("LD_PRELOAD", preload.c_str(), 1);
      setenv("VK_DRIVER_FILES", KORVA_SIM_BENCH_ICD, 1);
      setenv("VK_LOADER_LAYERS_DISABLE", "~all~", 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
      execv("/proc/self/exe", argv);
      perror("execv");
      return 1;
   }
   benchmark::Initialize(&argc, argv);
   if (benchmark::ReportUnrecognizedArguments(argc, argv))
      return 1;
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   return 0;
}
