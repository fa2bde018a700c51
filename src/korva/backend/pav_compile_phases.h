// Where compile time goes: the processor time of a compile divided among its phases, summed
// over every compile of the process. It is measured only when KORVA_COMPILE_PHASES names a
// file; the sums are appended to that file as one line when the driver is unloaded (the corpus
// benchmark reads them). Otherwise a phase costs one test of a flag.
#pragma once

#include <cstdint>

enum pav_compile_phase {
   PAV_PHASE_NONE,         // outside every compile
   PAV_PHASE_FRONT_END,    // SPIR-V to the shader IR
   PAV_PHASE_IR_PASSES,    // the IR passes of the driver and the back end's preparation
   PAV_PHASE_BACKEND_OPT,  // the back end's optimisation of its own IR
   PAV_PHASE_RA_SCHEDULE,  // instruction scheduling and register allocation
   PAV_PHASE_CODEGEN,      // the IR translated into the back end's IR, and native code emitted
   PAV_PHASE_OTHER,        // the rest of a pipeline's creation (keys, hashes, caches, state)
   PAV_PHASE_COUNT,
};

// The names of the phases in the file's line, in order ("front_end", ...).
extern const char *const pav_compile_phase_names[PAV_PHASE_COUNT];

bool pav_compile_phases_wanted();

// Charges the time since the last change to the phase in force and makes `phase` the one in
// force; returns the one it replaces.
pav_compile_phase pav_compile_phase_enter(pav_compile_phase phase);

// The phase in force for the life of the record (the one before it is restored after it), so
// that a phase inside another is not counted twice.
struct pav_compile_phase_scope {
   bool on;
   pav_compile_phase outer;
   explicit pav_compile_phase_scope(pav_compile_phase phase)
      : on(pav_compile_phases_wanted()), outer(on ? pav_compile_phase_enter(phase) : PAV_PHASE_NONE)
   {
   }
   ~pav_compile_phase_scope()
   {
      if (on)
         pav_compile_phase_enter(outer);
   }
   pav_compile_phase_scope(const pav_compile_phase_scope &) = delete;
   pav_compile_phase_scope &operator=(const pav_compile_phase_scope &) = delete;
};
