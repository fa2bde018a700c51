// The compile phases' sums: per thread the phase in force and when it began, and per process the
// nanoseconds of each phase, written out when the library is unloaded.

#include "korva/backend/pav_compile_phases.h"

#include <time.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

const char *const pav_compile_phase_names[PAV_PHASE_COUNT] = {
   "none", "front_end", "ir_passes", "backend_opt", "ra_schedule", "codegen", "other",
};

namespace {

std::atomic<uint64_t> phase_ns[PAV_PHASE_COUNT];

// This thread's processor time, in nanoseconds.
uint64_t thread_ns()
{
   timespec ts;
   clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
   return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

struct thread_phase {
   pav_compile_phase phase = PAV_PHASE_NONE;
   uint64_t since = 0;
};
thread_local thread_phase current;

// Appends the sums to the named file when the library goes away.
struct phase_report {
   const char *path = getenv("KORVA_COMPILE_PHASES");
   ~phase_report()
   {
      if (!path || !*path)
         return;
      FILE *f = fopen(path, "a");
      if (!f)
         return;
      for (int p = PAV_PHASE_FRONT_END; p < PAV_PHASE_COUNT; p++)
         fprintf(f, "%s%s=%" PRIu64, p == PAV_PHASE_FRONT_END ? "" : " ", pav_compile_phase_names[p],
                 phase_ns[p].load());
      fprintf(f, "\n");
      fclose(f);
   }
};
phase_report report;

} // namespace

bool pav_compile_phases_wanted()
{
   return report.path && *report.path;
}

pav_compile_phase pav_compile_phase_enter(pav_compile_phase phase)
{
   const uint64_t now = thread_ns();
   const pav_compile_phase before = current.phase;
   if (before != PAV_PHASE_NONE)
      phase_ns[before].fetch_add(now - current.since, std::memory_order_relaxed);
   current.phase = phase;
   current.since = now;
   return before;
}
