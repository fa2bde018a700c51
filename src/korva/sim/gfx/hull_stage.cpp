// The hull stage on the execution units, and the thread runner the tessellation stages share.
// A draw of PATCHLIST_n with 3DSTATE_HS's Enable gathers every n VUEs of the vertex stage (between
// cuts) into control-point entries; each patch then runs Instance Count + 1 threads of the
// kernel over one patch entry of 3DSTATE_URB_HS, in turn, each until it ends or waits at the
// barrier that completes once every instance of the patch has reached it. The payload:
// - g0: dword 0 the patch entry's handle, dword 1 the patch's primitive id, dword 2 the thread's
//   instance number (bits 22:16 on generation 7, 23:17 from 7.5), dwords 3 to 5 the sampler
//   state, binding table and scratch space as for the vertex stage;
// - g1 to g4: the control points' handles, point v's in dword v % 8 of g(1 + v / 8);
// - at the dispatch GRF start register the push constants of 3DSTATE_CONSTANT_HS.
// SIMD4x2 threads (generations 7 and 7.5) run two invocations, SIMD8 threads (generation 8)
// eight, every channel live. The thread's URB reads reach the control points, its writes the
// patch entry (the header's tessellation factors, the per-vertex and per-patch outputs).
#include <string.h>

#include "korva/backend/isa/pav_eu_send.h"
#include "korva/sim/gfx/pipeline.h"
#include "korva/sim/gfx/tess_stages.h"

using namespace ksim::eu;

namespace ksim::cs {

namespace {

bool fetch(void *user, uint32_t offset, void *out, uint32_t bytes)
{
   const stage_runner &r = *(const stage_runner *)user;
   return stage_kernel_read(r.k->eu, r.k->kernel, offset, out, bytes);
}

bool send(void *user, ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t desc, uint32_t mask, std::string *error)
{
   stage_runner &r = *(stage_runner *)user;
   // A patch's barrier is its own instances' (which run together, also ahead of the draw's order).
   if (insn.sfid != PAV_SFID_MESSAGE_GATEWAY && refused_ahead(r.pure, &r.impure, *r.k->eu.device, insn, desc, error))
      return false;
   if (insn.sfid != PAV_SFID_URB)
      return send_message(&r.g, t, insn, desc, mask, error);
   message m{&r.g, t, insn, desc, mask, error, r.k->eu.device->info.ver};
   if (urb_is_read(m.ver, desc))
      return urb_read_message(*r.in, m, r.out);
   return urb_message(*r.out, m);
}

constexpr uint32_t PATCHLIST_1 = 0x20;

} // namespace

void stage_runner_init(stage_runner &r, const stage_kernel &k, urb_space *in, urb_space *out)
{
   r.k = &k;
   r.in = in;
   r.out = out;
   stage_program_init(r.prog, r.g, r.threads, fetch, &r, k.kernel, k.eu, &r.states);
}

bool stage_run(stage_runner &r, uint32_t thread, uint64_t *budget, uint64_t *cycles, std::string *error)
{
   const ksim_eu_message_ops ops{send, &r};
   const uint64_t before = *budget;
   const ksim_eu_result res = ksim_eu_run(*r.k->eu.device, &r.prog, &r.threads[thread], ops, budget, error);
   *cycles += before - *budget;
   if (res == ksim_eu_result::ended || (res == ksim_eu_result::yielded && r.threads.size() > 1))
      return true;
   if (res != ksim_eu_result::error)
      *error = "waits for a notification that never comes";
   if (*budget == 0)
      *error = "past the draw's cycle limit, " + *error;
   return false;
}

namespace {

// What a tessellation stage reads of its state command and of its URB command.
struct tess_stage_fields {
   int stage; // of stage_state
   uint16_t kernel_start_pointer, grf_start, statistics_enable, scratch_space_base_pointer, per_thread_scratch_space;
   sim_command_id urb;
   const char *urb_name;
   uint16_t urb_entries, urb_allocation_size, urb_starting_address;
};

const tess_stage_fields hs_fields = {
   STAGE_HS, fid::_3DSTATE_HS::kernel_start_pointer, fid::_3DSTATE_HS::dispatch_grf_start_register_for_urb_data,
   fid::_3DSTATE_HS::statistics_enable, fid::_3DSTATE_HS::scratch_space_base_pointer,
   fid::_3DSTATE_HS::per_thread_scratch_space, CMD_3DSTATE_URB_HS, "3DSTATE_URB_HS",
   fid::_3DSTATE_URB_HS::hs_number_of_urb_entries, fid::_3DSTATE_URB_HS::hs_urb_entry_allocation_size,
   fid::_3DSTATE_URB_HS::hs_urb_starting_address};

const tess_stage_fields ds_fields = {
   STAGE_DS, fid::_3DSTATE_DS::kernel_start_pointer, fid::_3DSTATE_DS::dispatch_grf_start_register_for_urb_data,
   fid::_3DSTATE_DS::statistics_enable, fid::_3DSTATE_DS::scratch_space_base_pointer,
   fid::_3DSTATE_DS::per_thread_scratch_space, CMD_3DSTATE_URB_DS, "3DSTATE_URB_DS",
   fid::_3DSTATE_URB_DS::ds_number_of_urb_entries, fid::_3DSTATE_URB_DS::ds_urb_entry_allocation_size,
   fid::_3DSTATE_URB_DS::ds_urb_starting_address};

bool stage_kernel_of(run_state &s, eu_memory *mem, const tess_stage_fields &st, stage_kernel *k)
{
   auto f = [&](uint16_t id) { return (uint32_t)state_field(s, id); };
   k->kernel = s.m->instruction_base + state_field(s, st.kernel_start_pointer, true);
   k->grf_start = f(st.grf_start);
   k->statistics = f(st.statistics_enable) != 0;
   stage_messages(s, st.stage, mem, &k->eu);
   k->eu.simd = 8;
   const uint64_t scratch = state_field(s, st.scratch_space_base_pointer, true);
   k->eu.scratch_base = scratch;
   k->eu.scratch_per_thread = scratch ? scratch_bytes(s.verx10, f(st.per_thread_scratch_space)) : 0;
   k->eu.cycle_limit = s.m->cycle_limit;
   return push_constants(s, stage_state[st.stage].constants, &k->push);
}

bool urb_stage_of(run_state &s, const tess_stage_fields &st, uint32_t at_least, urb_space *u)
{
   if (!has_state(s, st.urb)) {
      *s.error = std::string("a tessellation stage without ") + st.urb_name;
      return false;
   }
   u->entries = (uint32_t)state_field(s, st.urb_entries);
   u->entry_units = (uint32_t)state_field(s, st.urb_allocation_size) + 1;
   u->entry_dwords = 16 * u->entry_units;
   u->first_handle = 128 * (uint32_t)state_field(s, st.urb_starting_address);
   if (u->entries < at_least) {
      *s.error = "a tessellation stage of " + std::to_string(at_least) + " entries a thread with " +
                 std::to_string(u->entries) + " URB entries (" + st.urb_name + ")";
      return false;
   }
   u->entries = at_least;
   u->memory.assign((size_t)at_least * u->entry_dwords, 0);
   return true;
}

} // namespace

bool tess_pipeline_of(run_state &s, eu_memory *mem, uint32_t topology, uint32_t in_dwords, tess_pipeline *t,
                      tess_sink sink, void *user)
{
   t->enabled = has_state(s, CMD_3DSTATE_HS) && state_field(s, fid::_3DSTATE_HS::enable);
   if (!t->enabled)
      return true;
   if (topology < PATCHLIST_1 || topology >= PATCHLIST_1 + 32) {
      *s.error = "a hull shader over topology " + std::to_string(topology) + ", which is no patch list";
      return false;
   }
   if (!state_field(s, fid::_3DSTATE_DS::enable) || !state_field(s, fid::_3DSTATE_TE::te_enable)) {
      *s.error = "a hull shader without the tessellator and the domain shader enabled";
      return false;
   }
   t->verx10 = s.verx10;
   t->vec4 = s.verx10 < 80 || !state_field(s, fid::_3DSTATE_DS::simd8_dispatch_enable);
   t->control_points = topology - PATCHLIST_1 + 1;
   t->in_dwords = in_dwords;
   t->hs_instances = (uint32_t)state_field(s, fid::_3DSTATE_HS::instance_count) + 1;
   t->compute_w = state_field(s, fid::_3DSTATE_DS::compute_w_coordinate_enable) != 0;
   if (!stage_kernel_of(s, mem, hs_fields, &t->hs) || !stage_kernel_of(s, mem, ds_fields, &t->ds))
      return false;
   t->hs.read_length = (uint32_t)state_field(s, fid::_3DSTATE_HS::vertex_urb_entry_read_length);
   t->ds.read_offset = (uint32_t)state_field(s, fid::_3DSTATE_DS::patch_urb_entry_read_offset);
   t->ds.read_length = (uint32_t)state_field(s, fid::_3DSTATE_DS::patch_urb_entry_read_length);
   if (t->hs.read_length) {
      *s.error = "a hull shader whose control points are pushed (Vertex URB Entry Read Length), which korva-sim "
                 "does not carry out";
      return false;
   }
   auto te = [&](uint16_t id) { return (uint32_t)state_field(s, id); };
   t->te.domain = te(fid::_3DSTATE_TE::te_domain);
   t->te.partitioning = te(fid::_3DSTATE_TE::partitioning);
   t->te.topology = te(fid::_3DSTATE_TE::output_topology);
   t->te.max_odd = f32(te(fid::_3DSTATE_TE::maximum_tessellation_factor_odd));
   t->te.max_not_odd = f32(te(fid::_3DSTATE_TE::maximum_tessellation_factor_not_odd));
   if (!urb_stage_of(s, hs_fields, 1, &t->patch) || !urb_stage_of(s, ds_fields, t->vec4 ? 2 : 8, &t->points))
      return false;
   t->cp.entry_units = (in_dwords + 15) / 16;
   t->cp.entry_dwords = 16 * t->cp.entry_units;
   t->cp.entries = t->control_points;
   t->cp.first_handle = 128 * (uint32_t)state_field(s, fid::_3DSTATE_URB_VS::vs_urb_starting_address);
   t->cp.memory.assign((size_t)t->cp.entries * t->cp.entry_dwords, 0);
   // A patch's instances are one group: its barrier waits for all of them.
   t->hs.eu.barrier = true;
   stage_runner_init(t->hs_run, t->hs, &t->cp, &t->patch);
   t->hs_run.threads.resize(t->hs_instances);
   stage_runner_init(t->ds_run, t->ds, &t->patch, &t->points);
   domain_ahead_init(*t);
   t->point_dwords = t->points.entry_dwords;
   t->point_vues.clear(); // grown to the largest patch's points as patches need it
   t->sink = sink;
   t->sink_user = user;
   t->gathered = t->patches = 0;
   return true;
}

uint32_t tess_output_topology(const tess_pipeline &t)
{
   switch (t.te.topology) {
   case gfx::kTessPoint: return 0x01;
   case gfx::kTessLine: return 0x02;
   default: return 0x04;
   }
}

void tess_cut(tess_pipeline &t)
{
   t.gathered = 0;
}

bool tess_control_point(tess_pipeline &t, const uint32_t *vue, uint32_t draw_instance, uint64_t *budget,
                        std::string *error)
{
   uint32_t *entry = &t.cp.memory[(size_t)t.gathered * t.cp.entry_dwords];
   std::fill(entry, entry + t.cp.entry_dwords, 0u);
   memcpy(entry, vue, 4ull * t.in_dwords);
   if (++t.gathered < t.control_points)
      return true;
   t.gathered = 0;
   const uint32_t primitive = t.patches++;
   hs_ahead_patch *ahead = nullptr;
   return hull_patch(t, primitive, budget, error, &ahead) &&
          domain_patch(t, primitive, draw_instance, budget, error, ahead);
}

bool hull_threads(const tess_pipeline &t, stage_runner &r, uint32_t primitive, uint64_t *budget, uint64_t *cycles,
                  std::string *error)
{
   urb_space &cp = *r.in, &patch = *r.out;
   std::fill(patch.memory.begin(), patch.memory.end(), 0u);
   const uint32_t handle = urb_handle(patch, 0);
   patch.thread_handle_count = 1;
   patch.thread_handles[0] = handle;
   cp.thread_handle_count = t.control_points;
   for (uint32_t v = 0; v < t.control_points; v++)
      cp.thread_handles[v] = urb_handle(cp, v);
   const uint32_t push_regs = (uint32_t)(t.hs.push.size() / 8);
   if (t.hs.grf_start < 5 || t.hs.grf_start + push_regs > 128) {
      *error = "a hull-shader payload of " + std::to_string(push_regs) + " registers of constants from register " +
               std::to_string(t.hs.grf_start);
      return false;
   }
   const uint32_t instance_shift = t.verx10 == 70 ? 16 : 17;
   std::vector<ksim_eu_thread> &threads = r.threads;
   for (uint32_t i = 0; i < t.hs_instances; i++) {
      ksim_eu_thread *th = &threads[i];
      ksim_eu_thread_init(th, 8, 0xff, r.prog);
      stage_put(th, 0, 0, handle);
      stage_put(th, 0, 1, primitive);
      stage_put(th, 0, 2, i << instance_shift);
      stage_put(th, 0, 3, t.hs.eu.sampler_state);
      stage_put(th, 0, 4, (uint32_t)(t.hs.eu.binding_table - t.hs.eu.surface_base));
      stage_put(th, 0, 5, (uint32_t)t.hs.eu.scratch_base & ~0x3ffu);
      for (uint32_t v = 0; v < t.control_points; v++)
         stage_put(th, 1 + v / 8, v % 8, urb_handle(cp, v));
      for (uint32_t k = 0; k < 8 * push_regs; k++)
         stage_put(th, t.hs.grf_start + k / 8, k % 8, t.hs.push[k]);
   }
   // The instances run in turn, each until it ends or waits at the patch's barrier, which
   // completes once every instance has reached it.
   r.g.barrier_arrived = 0;
   for (;;) {
      bool progress = false, left = false;
      for (uint32_t i = 0; i < t.hs_instances; i++) {
         ksim_eu_thread &th = threads[i];
         if (th.state == ksim_eu_state::ended)
            continue;
         if (th.state == ksim_eu_state::waiting && th.notification == 0) {
            left = true;
            continue;
         }
         const uint64_t before = *budget;
         if (!stage_run(r, i, budget, cycles, error)) {
            *error = "the hull-shader thread of instance " + std::to_string(i) + " of patch " +
                     std::to_string(primitive) + ", " + *error;
            return false;
         }
         progress = progress || *budget != before;
         left = left || th.state != ksim_eu_state::ended;
      }
      if (!left)
         break;
      if (!progress) {
         *error = "every hull-shader thread of patch " + std::to_string(primitive) +
                  " waits for a notification that never comes";
         return false;
      }
   }
   patch.thread_handle_count = cp.thread_handle_count = 0;
   return true;
}

bool hull_patch(tess_pipeline &t, uint32_t primitive, uint64_t *budget, std::string *error,
                hs_ahead_patch **ahead)
{
   *ahead = hull_take_ahead(t, primitive, budget);
   if (!*ahead && !hull_threads(t, t.hs_run, primitive, budget, &t.stats.cycles, error))
      return false;
   t.stats.hs_invocations++;
   return true;
}

} // namespace ksim::cs
