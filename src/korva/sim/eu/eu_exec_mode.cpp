// The execution units' mode and ksim_eu_run, which runs a thread the way it says.
#include "korva/sim/eu/eu_exec_mode.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "korva/sim/eu/eu.h"
#include "korva/sim/eu/eu_compare.h"
#include "korva/sim/eu/eu_internal.h"
#include "korva/sim/xlate/xlate.h"

namespace {

// Indexed by the numeric value of ksim_eu_exec_mode, both to parse a name and to give one, so the
// order must follow the enumerators and the bound of 3 in both functions the length.
const char *const mode_names[] = {"translate", "interpret", "compare"};

// The mode, or UNSET until the first look reads KORVA_SIM_EU (or a set comes first).
constexpr uint8_t UNSET = UINT8_MAX;
std::atomic<uint8_t> mode{UNSET};

uint8_t mode_from_environment()
{
   ksim_eu_exec_mode m = ksim_eu_exec_mode::translate;
   const char *env = getenv("KORVA_SIM_EU");
   // Unset or empty keeps translate without a message; so does an unknown name after the message,
   // since a failed parse leaves m as it was.
   if (env && *env && !ksim_eu_exec_mode_parse(env, &m))
      fprintf(stderr, "korva-sim: KORVA_SIM_EU=%s is none of translate, interpret, compare: ignored\n", env);
   return (uint8_t)m;
}

} // namespace

// Matches the whole name, case included, and writes *out only on a match; name must not be null,
// as strcmp reads it.
bool ksim_eu_exec_mode_parse(const char *name, ksim_eu_exec_mode *out)
{
   for (uint8_t m = 0; m < 3; m++)
      if (!strcmp(name, mode_names[m])) {
         *out = (ksim_eu_exec_mode)m;
         return true;
      }
   return false;
}

const char *ksim_eu_exec_mode_name(ksim_eu_exec_mode m)
{
   return (uint8_t)m < 3 ? mode_names[(uint8_t)m] : "?";
}

void ksim_eu_set_exec_mode(ksim_eu_exec_mode m)
{
   mode.store((uint8_t)m, std::memory_order_relaxed);
}

ksim_eu_exec_mode ksim_eu_get_exec_mode()
{
   uint8_t m = mode.load(std::memory_order_relaxed);
   if (m == UNSET) {
      // The first look: the environment's, unless a set came in between.
      uint8_t expected = UNSET;
      const uint8_t from_env = mode_from_environment();
      // Host threads may get here together, and the first store wins. If a set to interpret (1)
      // lands after the load, the exchange fails, expected becomes 1 and that is returned. A weak
      // exchange could fail with expected still UNSET and return 255 as a mode.
      m = mode.compare_exchange_strong(expected, from_env, std::memory_order_relaxed) ? from_env : expected;
   }
   return (ksim_eu_exec_mode)m;
}

ksim_eu_result ksim_eu_run(const ksim_eu_device &d, ksim_eu_program *prog, ksim_eu_thread *t,
                           const ksim_eu_message_ops &msg, uint64_t *budget, std::string *error)
{
   switch (ksim_eu_get_exec_mode()) {
   case ksim_eu_exec_mode::compare:
      return ksim_eu_compare_run(d, prog, t, msg, budget, error);
   case ksim_eu_exec_mode::translate: {
      // A kernel without a translation runs on the interpreter.
      const ksim_eu_result r = ksim_xlate_run(d, prog, t, msg, budget, error);
      if (r != ksim_eu_result::untranslated)
         return r;
      if (ksim::xlate::counting_on()) {
         // The budget counts down, so the difference is what the interpreter used: 1000 before and
         // 940 after count as 60.
         const uint64_t before = *budget;
         const ksim_eu_result u = ksim_eu_interpret(d, prog, t, msg, budget, error);
         ksim::xlate::count_untranslated(before - *budget);
         return u;
      }
      break;
   }
   case ksim_eu_exec_mode::interpret:
      break;
   }
   return ksim_eu_interpret(d, prog, t, msg, budget, error);
}

ksim_eu_result ksim_eu_run_threads(const ksim_eu_device &d, ksim_eu_program *prog, ksim_eu_thread *t,
                                   const ksim_eu_message_ops &msg, uint64_t *budget, std::string *error,
                                   const ksim_eu_next_thread &next)
{
   // Read once, so a set made meanwhile does not change how the rest of this chain of threads
   // runs.
   const ksim_eu_exec_mode m = ksim_eu_get_exec_mode();
   if (m == ksim_eu_exec_mode::compare) {
      // Each thread compared as a segment of its own.
      for (;;) {
         const ksim_eu_result r = ksim_eu_compare_run(d, prog, t, msg, budget, error);
         // Only an ended thread makes way for the next, started on the same storage; a waiting or
         // failed one goes back to the caller with its state intact. When start refuses, the
         // caller sees ended.
         if (r != ksim_eu_result::ended || !next.start(next.user, t))
            return r;
      }
   }
   const ksim_xlate_code *x = m == ksim_eu_exec_mode::translate ? ksim_xlate_program(d, prog) : nullptr;
   if (!x && m == ksim_eu_exec_mode::translate && ksim::xlate::counting_on()) {
      const uint64_t before = *budget;
      const ksim_eu_result r = ksim::eu::run_threads(d, prog, t, msg, budget, error, x, next);
      ksim::xlate::count_untranslated(before - *budget);
      return r;
   }
   return ksim::eu::run_threads(d, prog, t, msg, budget, error, x, next);
}

extern "C" __attribute__((visibility("default"))) bool korva_sim_set_eu_exec(const char *name)
{
   ksim_eu_exec_mode m;
   // The null test must come before the parse; an unknown name leaves the current mode in force.
   if (!name || !ksim_eu_exec_mode_parse(name, &m))
      return false;
   ksim_eu_set_exec_mode(m);
   return true;
}
