// The walker's dispatch: thread groups in X, then Y, then Z order; each group's threads start
// together (the last one with the walker's right execution mask), share the group's local
// memory and barrier, and run in turn until each ends or waits; a group whose threads all wait
// cannot go on and stops the dispatch. The compute thread payload:
// - g0: dword 1 the group's X id, dword 6 its Y id, dword 7 its Z id, dword 2 the barrier id in
//   bits 27:24 (0), dword 3 the sampler-state pointer, dword 4 the binding-table pointer,
//   dword 5 the thread's scratch space (offset from the general-state base) in bits 31:10;
// - then the cross-thread constants (the CURBE data's first registers) and the thread's own
//   constants (per-thread blocks after them, one per thread of the group).
#include <string.h>

#include "korva/sim/eu/eu_dataport.h"

using namespace ksim::eu;

namespace {

struct run_ctx {
   const ksim_eu_dispatch *d;
   ksim_eu_program prog;
};

bool fetch(void *user, uint32_t offset, void *out, uint32_t bytes)
{
   const ksim_eu_dispatch &d = *((run_ctx *)user)->d;
   uint32_t dw[4];
   if (bytes > 16 || !d.read(d.user, (d.kernel + offset) & d.addr_mask, dw, bytes / 4))
      return false;
   memcpy(out, dw, bytes);
   return true;
}

bool send(void *user, ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t desc, uint32_t mask, std::string *error)
{
   return send_message((group_state *)user, t, insn, desc, mask, error);
}

// The thread's payload: its header and its constants.
bool load_payload(const ksim_eu_dispatch &d, ksim_eu_thread *t, const uint32_t group[3], uint32_t index,
                  std::string *error)
{
   uint32_t g0[8] = {};
   g0[1] = group[0];
   g0[6] = group[1];
   g0[7] = group[2];
   g0[3] = d.sampler_state;
   g0[4] = (uint32_t)(d.binding_table - d.surface_base);
   // Groups run one after another, so a thread's scratch space follows from its index.
   g0[5] = (uint32_t)(d.scratch_base + (uint64_t)index * d.scratch_per_thread) & ~0x3ffu;
   memcpy(t->grf, g0, 32);
   const uint32_t regs = d.cross_thread_regs + d.per_thread_regs;
   if (1 + regs > 128) {
      *error = "a thread payload of " + std::to_string(1 + regs) + " registers";
      return false;
   }
   const size_t cross = d.cross_thread_regs * 8u, per = d.per_thread_regs * 8u;
   const size_t have = d.curbe ? d.curbe->size() : 0;
   for (size_t i = 0; i < cross + per; i++) {
      const size_t from = i < cross ? i : cross + index * per + (i - cross);
      const uint32_t v = from < have ? (*d.curbe)[from] : 0;
      memcpy(t->grf + 32 + 4 * i, &v, 4);
   }
   if (regs && cross + (size_t)(index + 1) * per > have) {
      *error = "thread " + std::to_string(index) + " reads constants past the " + std::to_string(4 * have) +
               " bytes of CURBE data";
      return false;
   }
   return true;
}

bool run_group(const ksim_eu_dispatch &d, run_ctx *ctx, const uint32_t group[3], uint64_t *budget,
               std::string *error)
{
   std::vector<ksim_eu_thread> threads(d.threads);
   group_state g;
   g.d = &d;
   g.slm.assign(d.slm_bytes, 0);
   g.threads = &threads;
   const uint32_t full = d.simd >= 32 ? UINT32_MAX : (1u << d.simd) - 1;
   for (uint32_t i = 0; i < d.threads; i++) {
      const uint32_t live = i + 1 == d.threads ? d.right_mask & full : full;
      ksim_eu_thread_init(&threads[i], d.simd, live);
      threads[i].group_thread = i;
      if (!load_payload(d, &threads[i], group, i, error))
         return false;
   }
   const ksim_eu_message_ops ops{send, &g};
   for (;;) {
      bool progress = false, left = false;
      for (ksim_eu_thread &t : threads) {
         if (t.state == ksim_eu_state::ended)
            continue;
         if (t.state == ksim_eu_state::waiting && t.notification == 0) {
            left = true;
            continue;
         }
         const uint64_t before = *budget;
         const ksim_eu_result r = ksim_eu_run(*d.device, &ctx->prog, &t, ops, budget, error);
         if (r == ksim_eu_result::error) {
            *error = "thread " + std::to_string(t.group_thread) + " of group (" + std::to_string(group[0]) + ", " +
                     std::to_string(group[1]) + ", " + std::to_string(group[2]) + "), " + *error;
            return false;
         }
         progress = progress || *budget != before;
         left = left || r != ksim_eu_result::ended;
      }
      if (!left)
         return true;
      if (!progress) {
         *error = "every thread of group (" + std::to_string(group[0]) + ", " + std::to_string(group[1]) + ", " +
                  std::to_string(group[2]) + ") waits for a notification that never comes";
         return false;
      }
   }
}

} // namespace

uint32_t ksim_eu_slm_bytes(int, uint32_t code)
{
   // Generations 7 and 8 count shared local memory in 4 KiB, up to 64 KiB.
   return (code > 16 ? 16 : code) * 4096u;
}

bool ksim_eu_dispatch_run(const ksim_eu_dispatch &d, uint64_t *cycles, std::string *error)
{
   *cycles = 0;
   if (d.simd != 8 && d.simd != 16 && d.simd != 32) {
      *error = "a SIMD width of " + std::to_string(d.simd);
      return false;
   }
   if (d.threads == 0 || d.threads > 64) {
      *error = std::to_string(d.threads) + " threads in a thread group";
      return false;
   }
   run_ctx ctx;
   ctx.d = &d;
   ctx.prog.fetch = fetch;
   ctx.prog.user = &ctx;
   uint64_t budget = d.cycle_limit;
   for (uint32_t z = 0; z < d.groups[2]; z++) {
      for (uint32_t y = 0; y < d.groups[1]; y++) {
         for (uint32_t x = 0; x < d.groups[0]; x++) {
            const uint32_t group[3] = {d.group_start[0] + x, d.group_start[1] + y, d.group_start[2] + z};
            const bool ok = run_group(d, &ctx, group, &budget, error);
            *cycles = d.cycle_limit - budget;
            if (!ok) {
               if (budget == 0)
                  *error = "the dispatch ran past its cycle limit of " + std::to_string(d.cycle_limit) + ": " + *error;
               return false;
            }
         }
      }
   }
   return true;
}
