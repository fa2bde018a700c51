// The vertex stage on the execution units: 3DSTATE_VS's kernel run by one thread per batch of
// vertices, eight in SIMD8 (generation 8's SIMD8 Dispatch Enable; the scalar path) or two in
// SIMD4x2 (the vec4 path: channels 0-3 the first vertex, 4-7 the second). The thread payload:
// - g0: the thread header; dwords 0 and 1 the two URB handles of a SIMD4x2 thread, dword 3 the
//   sampler-state pointer, dword 4 the binding-table pointer, dword 5 the scratch space;
// - g1 of a SIMD8 thread: the eight vertices' URB handles;
// - from the dispatch GRF start register the push constants of 3DSTATE_CONSTANT_VS, then the
//   vertex data: Vertex URB Entry Read Length pairs of 16-byte slots of each vertex's entry from
//   its Read Offset pairs on, as the vertex fetcher wrote them: SIMD8 four registers per slot
//   (x, y, z and w of the eight vertices), SIMD4x2 one register per slot (the first vertex in
//   dwords 0-3, the second in 4-7).
// The thread's messages reach the URB (urb.cpp) and, through the stage's binding table and
// sampler states, the data port and the sampler as a compute thread's do.
#include <string.h>

#include <atomic>

#include "korva/backend/isa/pav_eu_send.h"
#include "korva/sim/gfx/pipeline.h"
#include "korva/sim/gfx/vertex_stage.h"

using namespace ksim::eu;

namespace ksim::cs {

namespace {

void put(ksim_eu_thread *t, uint32_t reg, uint32_t dword, uint32_t v)
{
   memcpy(t->grf + reg * 32 + dword * 4, &v, 4);
}

bool fetch(void *user, uint32_t offset, void *out, uint32_t bytes)
{
   const vs_runner &r = *(const vs_runner *)user;
   return stage_kernel_read(r.vs->eu, r.vs->kernel, offset, out, bytes);
}

bool send(void *user, ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t desc, uint32_t mask, std::string *error)
{
   vs_runner &r = *(vs_runner *)user;
   if (refused_ahead(r.pure, &r.impure, *r.vs->eu.device, insn, desc, error))
      return false;
   if (insn.sfid != PAV_SFID_URB)
      return send_message(&r.g, t, insn, desc, mask, error);
   message m{&r.g, t, insn, desc, mask, error, r.vs->eu.device->info.ver};
   return urb_message(*r.u, m);
}

// The thread's registers for its batch; false with *error when the payload does not fit.
bool load_payload(vs_runner &r, ksim_eu_thread *t, const vs_batch &b, std::string *error)
{
   const vs_state &vs = *r.vs;
   const uint32_t header_regs = vs.simd8 ? 2 : 1;
   const uint32_t push_regs = (uint32_t)(vs.push.size() / 8);
   const uint32_t slots = 2 * vs.read_length, first_slot = 2 * vs.read_offset;
   const uint32_t data_regs = vs.simd8 ? 4 * slots : slots;
   if (vs.grf_start < header_regs || vs.grf_start + push_regs + data_regs > 128) {
      *error = "a vertex-shader payload of " + std::to_string(push_regs) + " registers of constants and " +
               std::to_string(data_regs) + " of vertex data from register " + std::to_string(vs.grf_start);
      return false;
   }
   put(t, 0, 3, vs.eu.sampler_state);
   put(t, 0, 4, (uint32_t)(vs.eu.binding_table - vs.eu.surface_base));
   put(t, 0, 5, (uint32_t)vs.eu.scratch_base & ~0x3ffu);
   for (uint32_t i = 0; i < b.count; i++) {
      const uint32_t handle = urb_handle(*r.u, b.entry[i]);
      if (vs.simd8)
         put(t, 1, i, handle);
      else
         put(t, 0, i, handle);
   }
   for (uint32_t i = 0; i < 8 * push_regs; i++)
      put(t, vs.grf_start + i / 8, i % 8, vs.push[i]);
   const uint32_t base = vs.grf_start + push_regs;
   for (uint32_t i = 0; i < b.count; i++) {
      const uint32_t *entry = &r.u->memory[(size_t)b.entry[i] * r.u->entry_dwords];
      for (uint32_t s = 0; s < slots; s++) {
         for (uint32_t c = 0; c < 4; c++) {
            const uint64_t at = 4ull * (first_slot + s) + c;
            const uint32_t v = at < r.u->entry_dwords ? entry[at] : 0;
            if (vs.simd8)
               put(t, base + 4 * s + c, i, v);
            else
               put(t, base + s, 4 * i + c, v);
         }
      }
   }
   return true;
}

} // namespace

namespace {

// Whether a message leaves memory as it is: the URB's (the thread's own entries), the sampler's,
// and the data ports' reads and fences.
bool reads_only(int verx10, const ksim_eu_insn &insn, uint32_t desc)
{
   const uint32_t type = verx10 >= 80 ? desc >> 14 & 0x1f : desc >> 14 & 0xf;
   switch (insn.sfid) {
   case PAV_SFID_URB:
   case PAV_SFID_SAMPLER: return true;
   case PAV_SFID_DATAPORT_READ:
   case PAV_SFID_DATAPORT_CONST: return type == 0 || type == 1;
   case PAV_SFID_DATAPORT_WRITE: return type == 7 || (verx10 == 70 && type == 5);
   case PAV_SFID_DATAPORT_DATA:
      if (desc >> 18 & 1) // scratch
         return false;
      return type <= 4 || type == 7 || (verx10 == 70 && type == 5);
   case PAV_SFID_DATAPORT1:
      return verx10 >= 75 && (type == 1 || type == 5 || (verx10 >= 80 && (type == 16 || type == 17)));
   default: return false;
   }
}

} // namespace

bool refused_ahead(bool pure, bool *impure, const ksim_eu_device &d, const ksim_eu_insn &insn, uint32_t desc,
                   std::string *error)
{
   if (!pure || reads_only(d.info.verx10, insn, desc))
      return false;
   *impure = true;
   *error = "a message that changes memory, run again in order";
   return true;
}

uint64_t ahead_draw_serial()
{
   static std::atomic<uint64_t> draws{0};
   return draws.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool stage_kernel_read(const ksim_eu_dispatch &eu, uint64_t kernel, uint32_t offset, void *out, uint32_t bytes)
{
   uint32_t dw[4];
   if (bytes > 16 || !eu.read(eu.user, (kernel + offset) & eu.addr_mask, dw, bytes / 4))
      return false;
   memcpy(out, dw, bytes);
   return true;
}

void stage_program_init(ksim_eu_program &prog, group_state &g, std::vector<ksim_eu_thread> &threads,
                        ksim_eu_fetch_fn fetch, void *user, uint64_t kernel, const ksim_eu_dispatch &eu,
                        kept_states *states)
{
   prog = ksim_eu_program{};
   prog.fetch = fetch;
   prog.user = user;
   prog.cached = true;
   prog.address = kernel;
   g.d = &eu;
   g.slm.clear();
   g.threads = &threads;
   states->clear();
   g.states = states;
}

void vs_runner_init(vs_runner &r, const vs_state &vs, urb_space &u)
{
   r.vs = &vs;
   r.u = &u;
   stage_program_init(r.prog, r.g, r.threads, fetch, &r, vs.kernel, vs.eu, &r.states);
}

bool run_vs_thread(vs_runner &r, const vs_batch &b, uint64_t *budget, vs_stats *stats, std::string *error)
{
   ksim_eu_thread &t = r.threads[0];
   const uint32_t live = r.vs->simd8 ? (1u << b.count) - 1 : b.count == 2 ? 0xffu : 0x0fu;
   ksim_eu_thread_init(&t, 8, live, r.prog);
   r.u->thread_handle_count = b.count;
   for (uint32_t i = 0; i < b.count; i++)
      r.u->thread_handles[i] = urb_handle(*r.u, b.entry[i]);
   if (!load_payload(r, &t, b, error))
      return false;
   const ksim_eu_message_ops ops{send, &r};
   const uint64_t before = *budget;
   const ksim_eu_result res = ksim_eu_run(*r.vs->eu.device, &r.prog, &t, ops, budget, error);
   stats->threads++;
   stats->invocations += b.count;
   stats->cycles += before - *budget;
   r.u->thread_handle_count = 0;
   if (res == ksim_eu_result::ended)
      return true;
   if (res != ksim_eu_result::error)
      *error = "waits for a notification that never comes";
   *error = "the vertex-shader thread of vertices " + std::to_string(b.first_vertex) + " to " +
            std::to_string(b.first_vertex + b.count - 1) + " of instance " + std::to_string(b.instance) + ", " +
            (*budget == 0 ? "past the draw's cycle limit, " : "") + *error;
   return false;
}

bool vs_state_of(run_state &s, eu_memory *mem, vs_state *vs)
{
   auto f = [&](uint16_t id) { return state_field(s, id); };
   vs->enabled = has_state(s, CMD_3DSTATE_VS) && f(fid::_3DSTATE_VS::enable);
   if (!vs->enabled)
      return true;
   vs->simd8 = s.verx10 >= 80 && f(fid::_3DSTATE_VS::simd8_dispatch_enable);
   vs->kernel = s.m->instruction_base + state_field(s, fid::_3DSTATE_VS::kernel_start_pointer, true);
   vs->grf_start = (uint32_t)f(fid::_3DSTATE_VS::dispatch_grf_start_register_for_urb_data);
   vs->read_offset = (uint32_t)f(fid::_3DSTATE_VS::vertex_urb_entry_read_offset);
   vs->read_length = (uint32_t)f(fid::_3DSTATE_VS::vertex_urb_entry_read_length);
   vs->statistics = f(fid::_3DSTATE_VS::statistics_enable) != 0;
   stage_messages(s, STAGE_VS, mem, &vs->eu);
   vs->eu.simd = 8;
   const uint64_t scratch = state_field(s, fid::_3DSTATE_VS::scratch_space_base_pointer, true);
   vs->eu.scratch_base = scratch;
   vs->eu.scratch_per_thread = scratch ? scratch_bytes(s.verx10, (uint32_t)f(fid::_3DSTATE_VS::per_thread_scratch_space)) : 0;
   vs->eu.cycle_limit = s.m->cycle_limit;
   return push_constants(s, CMD_3DSTATE_CONSTANT_VS, &vs->push);
}

} // namespace ksim::cs
