// korva-compile's restart on korva-sim. The build names its driver manifest, korva-sim and (in
// the sanitizer build) the sanitizer runtime, which must be preloaded first; the scenario is
// handed over in a memory file that the new program inherits.

#include "sim_environment.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char **environ;

namespace korva_compile {
namespace {

constexpr const char *MARK = "KORVA_COMPILE_ON_SIM";

// One GPU per generation, on the vexa kernel driver.
const char *scenario_text(int verx10)
{
   switch (verx10) {
   case 70: return "[device]\ndescription = mgt_gt2\nkmd = vexa\n";
   case 75: return "[device]\ndescription = tfl_gt2\nkmd = vexa\n";
   default: return "[device]\ndescription = vmr_gt2\nkmd = vexa\n";
   }
}

// A memory file holding the scenario, left open across exec; its /proc path, or "" on failure.
std::string scenario_file(int verx10)
{
   const int fd = memfd_create("korva-compile-scenario", 0);
   if (fd < 0)
      return "";
   const char *text = scenario_text(verx10);
   const size_t len = strlen(text);
   if (write(fd, text, len) != (ssize_t)len) {
      close(fd);
      return "";
   }
   return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

int parse_generation(const char *text)
{
   if (!strcmp(text, "7"))
      return 70;
   if (!strcmp(text, "7.5"))
      return 75;
   if (!strcmp(text, "8"))
      return 80;
   return 0;
}

bool in_sim_environment()
{
   return getenv(MARK) != nullptr;
}

std::vector<std::string> sim_environment(int verx10)
{
   const std::string scenario = scenario_file(verx10);
   if (scenario.empty()) {
      fprintf(stderr, "korva-compile: cannot write the scenario: %s\n", strerror(errno));
      return {};
   }
   std::string preload = KORVA_COMPILE_SIM_LIBRARY;
   if (*KORVA_COMPILE_ASAN_LIBRARY)
      preload = std::string(KORVA_COMPILE_ASAN_LIBRARY) + " " + preload;
   const std::pair<const char *, std::string> set[] = {
      {"LD_PRELOAD", preload},
      {"VK_DRIVER_FILES", KORVA_COMPILE_MANIFEST},
      {"KORVA_SIM_SCENARIO", scenario},
      {"VK_LOADER_LAYERS_DISABLE", "~all~"},
      {"VK_ENABLE_PIPELINE_CACHE", "false"},
      {"ZORN_SHADER_CACHE_DISABLE", "true"},
      {MARK, "1"},
   };
   const char *const dropped[] = {"VK_ICD_FILENAMES", "VK_ADD_DRIVER_FILES", "VK_INSTANCE_LAYERS"};
   std::vector<std::string> env;
   for (char **e = environ; *e; e++) {
      const std::string var(*e);
      const std::string name = var.substr(0, var.find('='));
      bool replaced = false;
      for (const auto &[n, v] : set)
         replaced |= name == n;
      for (const char *d : dropped)
         replaced |= name == d;
      if (!replaced)
         env.push_back(var);
   }
   for (const auto &[n, v] : set)
      env.push_back(std::string(n) + "=" + v);
   return env;
}

} // namespace korva_compile
