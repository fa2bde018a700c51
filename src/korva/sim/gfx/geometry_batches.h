// A draw's geometry-shader threads run ahead of the pipeline on the host threads
// (geometry_batches.cpp), as its vertex-shader threads do (vertex_batches.h). Once a window of
// vertex batches has run, the input primitives its VUEs make are assembled and gathered into
// threads as the pipeline will assemble and gather them, and the threads of each thread's worth
// of objects run at the same time, each on a runner of its host thread, into output entries of
// their own. The pipeline still runs the stage in order: a flush whose objects' input entries
// and ids are those a record was run from takes the record's threads, each while it ran whole,
// only read memory and ran fewer instructions than the draw has left, so that its vertices,
// counts and instructions are those of the thread run there; the other threads run there.
// After a thread that would change memory, the draw's geometry threads all run in order. The
// flushes run on the host threads while the pipeline takes the window's VUEs (the draw starts
// them with gs_ahead_job, beside the window after it): the pipeline takes each flush once it has
// run, running it itself when no host thread has taken it yet.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "korva/sim/gfx/geometry_stage.h"
#include "korva/sim/gfx/vertex_batches.h"

namespace ksim::cs {

// A thread run ahead: whether it ran whole and only read memory, its instructions, and its
// output entries as it left them.
struct gs_ahead_thread {
   bool ok = false, impure = false;
   uint64_t cycles = 0;
   uint32_t end_dword2 = 0;
   std::vector<uint32_t> out;
};

// One flush of gathered objects run ahead: the objects' input entries and ids, and its threads.
struct gs_ahead_flush {
   uint32_t objects = 0;
   uint32_t object_primitive[8] = {}, object_instance[8] = {};
   std::vector<uint32_t> in;
   uint32_t threads = 0;
   gs_thread_slots slots[kMaxGsThreads];
   // 0 until a host thread (or the pipeline) takes it, 1 while its threads run, 2 once they ran.
   alignas(4) uint8_t state = 0;
   std::vector<gs_ahead_thread> thread; // kept from window to window
};

struct gs_ahead {
   bool enabled = false;
   const gs_runner *r = nullptr; // the draw's, which the host threads' runners are made like
   std::shared_ptr<const ksim_eu_kernel> kernel;
   uint64_t serial = 0;  // the draw's, for the host threads' runners
   uint64_t budget = 0;  // the draw's instructions left when the window ran
   std::vector<gs_ahead_flush> flushes;
   uint32_t count = 0, next = 0; // the flushes filled, and the next one the pipeline takes
   gs_assembly shadow;           // the assembler as the window's VUEs will leave it
};

// Readies the draw's geometry threads to run ahead: with more than one host thread, for a
// kernel without scratch space. The runner takes its threads from here.
void gs_ahead_init(gs_ahead &a, gs_runner &r);
// Gathers the geometry threads that the window's VUEs make after the assembler's and the runner's
// vertices so far into a.count flushes, to run with the draw's `budget` of instructions left.
void gs_ahead_fill(gs_ahead &a, const gs_runner &r, const gs_assembly &assembly, const vs_window &w,
                   uint32_t vue_dwords, uint64_t budget);
// The host-thread job that runs flush i of the gs_ahead at ctx (unless it was taken already).
bool gs_ahead_job(void *ctx, uint64_t i);
// Takes the flush's threads (of n) that ran ahead as they would run now, from the first, handing
// their vertices on; *first is the first thread left to run. False with *error when handing on
// stops the run.
bool gs_take_ahead(gs_runner &r, const gs_thread_slots *threads, uint32_t n, uint64_t *budget, std::string *error,
                   uint32_t *first);

} // namespace ksim::cs
