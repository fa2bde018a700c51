// The vertex stage and its part of the URB: the entries 3DSTATE_URB_VS allocates (urb.cpp), the
// URB write messages of the vertex shader's threads, and the threads themselves, SIMD8 or
// SIMD4x2, on the execution units (vertex_stage.cpp).
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "korva/sim/cs/cs_state.h"
#include "korva/sim/eu/eu_dataport.h"

namespace ksim::cs {

// The vertex stage's URB entries: how many 3DSTATE_URB_VS allocates, how large (in dwords),
// their contents, and the handles of the thread that runs now (a write to any other handle
// stops the run).
struct urb_space {
   uint32_t entries = 0, entry_dwords = 0;
   uint32_t first_handle = 0; // the handle of entry 0; entry e has first_handle + e * entry units
   uint32_t entry_units = 0;  // an entry's size in 64-byte units
   std::vector<uint32_t> memory;
   uint32_t thread_handles[48] = {};
   uint32_t thread_handle_count = 0;
   // The header's dword 2 of the thread's last message with the end of thread (a SIMD4x2
   // geometry thread's vertex counts).
   uint32_t end_dword2 = 0;
};

// The allocation of 3DSTATE_URB_VS, with memory for the entries one thread holds (the draw's
// threads run one at a time, each with entries from the first); false with *s.error without
// one or with no entries.
bool urb_vs_of(run_state &s, urb_space *u);
// The handle of entry e.
uint32_t urb_handle(const urb_space &u, uint32_t e);
// The entry a handle names, or null when the running thread was not given it.
uint32_t *urb_entry(urb_space &u, uint32_t handle);
// A URB message of the running thread: SIMD8 writes, and OWord and HWord writes (interleaved
// SIMD4x2 or not), with per-slot offsets and channel masks. False with m.error for a write
// outside an entry, a handle the thread was not given or a message korva-sim does not carry out.
bool urb_message(urb_space &u, ksim::eu::message &m);
// A URB read of the running thread from the entries of `in`, or of `also` (its own output
// entries, which a thread may read back): generation 8's SIMD8 read, the OWord read interleaved
// SIMD4x2 or not; false with m.error for a handle the thread was not given or a read outside its
// entry.
bool urb_read_message(urb_space &in, ksim::eu::message &m, urb_space *also = nullptr);
// Whether the URB message is a read.
bool urb_is_read(int ver, uint32_t desc);

// The vertex shader as 3DSTATE_VS enables it, with what its threads read: push constants of
// 3DSTATE_CONSTANT_VS, the binding table, samplers and scratch of the stage.
struct vs_state {
   bool enabled = false;
   bool simd8 = false; // SIMD8 dispatch (generation 8's SIMD8 Dispatch Enable), else SIMD4x2
   uint64_t kernel = 0;
   uint32_t grf_start = 0, read_offset = 0, read_length = 0; // in 256-bit units for the URB data
   bool statistics = false;
   std::vector<uint32_t> push;
   ksim_eu_dispatch eu;
};
// The stage's state; false with *s.error for one korva-sim cannot run (its push constants).
bool vs_state_of(run_state &s, eu_memory *mem, vs_state *vs);

// One batch of vertices for a vertex-shader thread: up to 8 (SIMD8) or 2 (SIMD4x2), each with
// its URB entry, which holds the vertex's fetched elements when the thread starts and its VUE
// when it ends.
// The most vertices (URB entries) one vertex-shader thread takes: eight of a SIMD8 thread.
constexpr uint32_t VS_THREAD_ENTRIES = 8;

struct vs_batch {
   uint32_t count = 0;
   uint32_t entry[VS_THREAD_ENTRIES] = {};
   uint32_t first_vertex = 0, instance = 0; // named in the reason a thread stops the run
};
struct vs_stats {
   uint64_t invocations = 0, threads = 0, cycles = 0;
};
// The draw's vertex-shader threads: the program, decoded once, and the one thread that runs.
struct vs_runner {
   const vs_state *vs = nullptr;
   urb_space *u = nullptr;
   ksim_eu_program prog;
   ksim::eu::group_state g;
   ksim::eu::kept_states states;
   std::vector<ksim_eu_thread> threads = std::vector<ksim_eu_thread>(1);
   // A thread run ahead of the draw's order (vertex_batches.cpp) may only read memory: a message
   // that would change it (or reach the gateway) stops the thread before it is carried out, with
   // `impure` set, so that the thread runs again in order.
   bool pure = false, impure = false;
};
// Whether a thread run ahead (`pure`) may not carry the message out: one that writes memory, does
// an atomic or reaches the gateway. Sets *impure and the error then.
bool refused_ahead(bool pure, bool *impure, const ksim_eu_device &d, const ksim_eu_insn &insn, uint32_t desc,
                   std::string *error);
// A host thread's runner of a stage, readied for it, set to run threads ahead with the kernel the
// draw's own runner bound: every host thread runs the same decoded kernel, and atomics on memory
// are made whole among host threads.
template <typename R> void ready_ahead(R &r, const std::shared_ptr<const ksim_eu_kernel> &kernel)
{
   r.prog.kernel = kernel;
   r.prog.bound = true;
   r.g.concurrent = true;
   r.pure = true;
}
// A number of its own for a draw whose threads run ahead, naming it to the host threads' runners.
uint64_t ahead_draw_serial();
// A host thread's runner of a stage's threads run ahead (one a stage and host thread), readied
// for one draw at a time: `make` makes it for the draw, then it runs ahead with the draw's kernel.
template <typename R> struct ahead_runner {
   uint64_t serial = 0; // the draw the runner is readied for
   R r;
};
template <typename R, typename Make>
R &ahead_runner_for(ahead_runner<R> &h, uint64_t serial, const std::shared_ptr<const ksim_eu_kernel> &kernel,
                    Make make)
{
   if (h.serial != serial) {
      make(h.r);
      ready_ahead(h.r, kernel);
      h.serial = serial;
   }
   return h.r;
}
// An allocation like u's (its handles), with room for `held` entries, zeroed.
urb_space urb_like(const urb_space &u, uint32_t held);
// Readies a stage runner's program for the kernel at `kernel`, read through `fetch` with `user`
// (which reads it with stage_kernel_read), and its group for the stage's messages (`eu`) and the
// runner's threads, the surface and sampler states its messages read kept in `states` (the
// runner's, cleared: the draw's binding table and memory map stay as they are while it runs).
void stage_program_init(ksim_eu_program &prog, ksim::eu::group_state &g, std::vector<ksim_eu_thread> &threads,
                        ksim_eu_fetch_fn fetch, void *user, uint64_t kernel, const ksim_eu_dispatch &eu,
                        ksim::eu::kept_states *states);
// A stage kernel's `bytes` (at most 16) at `offset` from `kernel`, through the stage's memory.
bool stage_kernel_read(const ksim_eu_dispatch &eu, uint64_t kernel, uint32_t offset, void *out, uint32_t bytes);
// Readies the runner for the stage and its entries (which must not move afterwards).
void vs_runner_init(vs_runner &r, const vs_state &vs, urb_space &u);
// Runs one thread of the batch; false with *error when it stops the run (*budget counts down
// the instructions it runs).
bool run_vs_thread(vs_runner &r, const vs_batch &b, uint64_t *budget, vs_stats *stats, std::string *error);

} // namespace ksim::cs
