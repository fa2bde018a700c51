// The geometry stage on the execution units. The input primitives of the draw's topology are
// assembled from the vertex stage's VUEs in Vulkan's vertex order (a strip's odd triangles
// (i, i + 2, i + 1), or (i + 1, i, i + 2) with the trailing Reorder Mode; a fan's (i + 1, i + 2,
// 0), or (0, i + 1, i + 2) trailing; a strip with adjacency's triangle i the vertices 2i, 2i + 2,
// 2i + 4 in the same turns, each followed by the vertex across its edge to the next). Each
// primitive's vertices go into input URB entries, and
// 3DSTATE_GS's kernel runs over them in its Dispatch Mode:
// - single (0): one object a thread; dual instance (1): two instances of one object; dual
//   object (2): two objects, channels 0-3 the first and 4-7 the second; SIMD8 (3, generation 8):
//   eight objects, or eight instances of one object with Instance Control above 0. Each object
//   or instance gets an output entry of 3DSTATE_URB_GS; the instances of a primitive run before
//   the next primitive;
// - the SIMD4x2 payload: g0 the header (dwords 0 and 1 the halves' output handles with the
//   instance number in bits 31:27, dword 3 the sampler-state pointer, 4 the binding table, 5 the
//   scratch space), g1 the halves' primitive ids (dwords 0-3 and 4-7) with Include Primitive
//   ID, then with Include Vertex Handles the first object's input handles (dword v % 8 of
//   register v / 8); at the dispatch GRF start register the push constants of
//   3DSTATE_CONSTANT_GS, then Vertex URB Entry Read Length pairs of slots of each input vertex
//   from its Read Offset on: dual object one slot a register (the halves' objects in dwords 0-3
//   and 4-7), else two slots a register (the even slot in dwords 0-3, the odd in 4-7);
// - the SIMD8 payload: g0 the header, g1 a channel's output handle with its instance number in
//   bits 31:27, g2 its primitive id with Include Primitive ID, then with Include Vertex Handles a
//   register per input vertex holding each channel's handle of it (one register holding the
//   handle of vertex v in dword v when the channels are instances); then the push constants and
//   the slots, four registers a slot (x, y, z, w of the eight channels) per input vertex.
// The thread's URB writes go to its output entries and its URB reads (generation 8's SIMD8
// read, the OWord read) to its input entries. When it ends, each output entry holds, in order:
// generation 8's vertex count in dword 0 (two slots, without a Static Output Vertex Count), the
// control data header (Control Data Header Size HWords: a cut bit per vertex, set when a
// primitive ends at that vertex, or a two-bit stream id per vertex), then the vertices, Output
// Vertex Size + 1 slots apiece. Generations 7 and 7.5 take the vertex counts from dword 2 of the
// header of the thread's last message (bits 15:0 the first half's, 31:16 the second's). The
// vertices go on in order, the last of an entry and every one with its cut bit ending its strip.
#include "korva/sim/gfx/geometry_stage.h"
#include "korva/sim/gfx/geometry_batches.h"

#include <string.h>

#include "korva/backend/isa/pav_eu_send.h"
#include "korva/sim/gfx/pipeline.h"

using namespace ksim::eu;

namespace ksim::cs {

namespace {

constexpr uint32_t POINTLIST = 0x01, LINELIST = 0x02, LINESTRIP = 0x03, TRILIST = 0x04, TRISTRIP = 0x05,
                   TRIFAN = 0x06, LINELIST_ADJ = 0x09, LINESTRIP_ADJ = 0x0a, TRILIST_ADJ = 0x0b,
                   TRISTRIP_ADJ = 0x0c;
// The assembler keeps the last RECENT vertices (a strip with adjacency's triangle i reads
// 2i - 2 to 2i + 6 once 2i + 7 has come) and, in the slot after them, a fan's first.
constexpr uint32_t MAX_INPUT_VERTICES = kGsMaxInputVertices, RECENT = 10, RING = RECENT + 1;

void put(ksim_eu_thread *t, uint32_t reg, uint32_t dword, uint32_t v)
{
   memcpy(t->grf + reg * 32 + dword * 4, &v, 4);
}

bool fetch(void *user, uint32_t offset, void *out, uint32_t bytes)
{
   const gs_runner &r = *(const gs_runner *)user;
   return stage_kernel_read(r.gs->eu, r.gs->kernel, offset, out, bytes);
}

bool send(void *user, ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t desc, uint32_t mask, std::string *error)
{
   gs_runner &r = *(gs_runner *)user;
   if (refused_ahead(r.pure, &r.impure, *r.gs->eu.device, insn, desc, error))
      return false;
   if (insn.sfid != PAV_SFID_URB)
      return send_message(&r.g, t, insn, desc, mask, error);
   message m{&r.g, t, insn, desc, mask, error, r.gs->eu.device->info.ver};
   if (urb_is_read(m.ver, desc))
      return urb_read_message(r.in, m, &r.out);
   return urb_message(r.out, m);
}

uint32_t object_width(const gs_state &gs)
{
   return gs.mode == 2 ? 2 : gs.mode == 3 ? 8 : 1;
}

uint32_t instance_width(const gs_state &gs)
{
   return gs.mode == 1 ? 2 : gs.mode == 3 ? 8 : 1;
}

uint32_t in_handle(const gs_runner &r, uint32_t object, uint32_t vertex)
{
   return urb_handle(r.in, object * r.gs->vertices_in + vertex);
}

// Slot s of input vertex v of an object: its four dwords from the read offset on.
uint32_t input_dword(const gs_runner &r, uint32_t object, uint32_t v, uint32_t slot, uint32_t c)
{
   const uint64_t at = 4ull * (2 * r.gs->read_offset + slot) + c;
   const uint32_t *entry = &r.in.memory[(size_t)(object * r.gs->vertices_in + v) * r.in.entry_dwords];
   return at < r.in.entry_dwords ? entry[at] : 0;
}

bool load_payload(gs_runner &r, ksim_eu_thread *t, const gs_thread_slots &ts, std::string *error)
{
   const gs_state &gs = *r.gs;
   const bool simd8 = gs.mode == 3;
   const bool instanced = gs.instances > 1;
   put(t, 0, 3, gs.eu.sampler_state);
   put(t, 0, 4, (uint32_t)(gs.eu.binding_table - gs.eu.surface_base));
   put(t, 0, 5, (uint32_t)gs.eu.scratch_base & ~0x3ffu);
   for (uint32_t j = 0; j < ts.count; j++) {
      const uint32_t handle = urb_handle(r.out, j) | ts.instance[j] << 27;
      if (simd8)
         put(t, 1, j, handle);
      else
         put(t, 0, j, handle);
   }
   uint32_t reg = simd8 ? 2 : 1;
   if (gs.primitive_id) {
      for (uint32_t e = 0; e < 8; e++) {
         const uint32_t j = simd8 ? e : e / 4;
         put(t, reg, e, r.object_primitive[ts.object[j < ts.count ? j : 0]]);
      }
      reg++;
   }
   if (gs.vertex_handles) {
      if (simd8 && !instanced) {
         for (uint32_t v = 0; v < gs.vertices_in; v++)
            for (uint32_t j = 0; j < ts.count; j++)
               put(t, reg + v, j, in_handle(r, ts.object[j], v));
         reg += gs.vertices_in;
      } else {
         for (uint32_t v = 0; v < gs.vertices_in; v++)
            put(t, reg + v / 8, v % 8, in_handle(r, ts.object[0], v));
         reg += simd8 ? gs.vertices_in : (gs.vertices_in + 7) / 8;
      }
   }
   const uint32_t push_regs = (uint32_t)(gs.push.size() / 8);
   const uint32_t slots = 2 * gs.read_length;
   const uint32_t data_regs =
      simd8 ? 4 * slots * gs.vertices_in : gs.mode == 2 ? slots * gs.vertices_in : (slots * gs.vertices_in + 1) / 2;
   if (gs.grf_start < reg || gs.grf_start + push_regs + data_regs > 128) {
      *error = "a geometry-shader payload of " + std::to_string(reg) + " header registers, " +
               std::to_string(push_regs) + " of constants and " + std::to_string(data_regs) +
               " of vertex data from register " + std::to_string(gs.grf_start);
      return false;
   }
   for (uint32_t i = 0; i < 8 * push_regs; i++)
      put(t, gs.grf_start + i / 8, i % 8, gs.push[i]);
   const uint32_t base = gs.grf_start + push_regs;
   for (uint32_t v = 0; v < gs.vertices_in; v++) {
      for (uint32_t s = 0; s < slots; s++) {
         const uint32_t n = v * slots + s;
         for (uint32_t c = 0; c < 4; c++) {
            if (simd8) {
               for (uint32_t j = 0; j < ts.count; j++)
                  put(t, base + 4 * n + c, j, input_dword(r, ts.object[j], v, s, c));
            } else if (gs.mode == 2) {
               for (uint32_t j = 0; j < ts.count; j++)
                  put(t, base + n, 4 * j + c, input_dword(r, ts.object[j], v, s, c));
            } else {
               put(t, base + n / 2, 4 * (n % 2) + c, input_dword(r, ts.object[0], v, s, c));
            }
         }
      }
   }
   return true;
}

// The vertices of output entry j when its thread has ended, handed on in order.
// Walks entry j of a thread's output entries (from `entries`, the header's dword 2 end_dword2),
// its objects' primitive ids and draw instances those given: each(vertex, primitives it ends)
// for each of its vertices in order, until one returns false. False (with *error) for an entry
// whose vertices would lie past its end.
template <typename F>
bool walk_entry(const gs_runner &r, const gs_thread_slots &ts, uint32_t j, const uint32_t *entries,
                uint32_t end_dword2, const uint32_t *object_primitive, const uint32_t *object_instance,
                std::string *error, F &&each)
{
   const gs_state &gs = *r.gs;
   const bool gen8 = gs.eu.device->info.ver >= 8;
   const uint32_t *entry = &entries[(size_t)j * r.out.entry_dwords];
   uint32_t count = 0;
   if (gs.static_count >= 0)
      count = (uint32_t)gs.static_count;
   else if (gen8)
      count = entry[0];
   else
      count = j == 0 ? end_dword2 & 0xffff : end_dword2 >> 16;
   const uint32_t control = gen8 && gs.static_count < 0 ? 8 : 0;
   const uint64_t start = (uint64_t)control + gs.control_dwords;
   if (start + (uint64_t)count * gs.output_vertex_dwords > r.out.entry_dwords) {
      *error = "a geometry thread's " + std::to_string(count) + " vertices of " +
               std::to_string(gs.output_vertex_dwords) + " dwords past its URB entry of " +
               std::to_string(r.out.entry_dwords) + " dwords";
      return false;
   }
   uint64_t run = 0;
   for (uint32_t v = 0; v < count; v++) {
      gs_vertex out;
      out.vue = entry + start + (uint64_t)v * gs.output_vertex_dwords;
      out.dwords = gs.output_vertex_dwords;
      out.primitive = object_primitive[ts.object[j]];
      out.draw_instance = object_instance[ts.object[j]];
      out.invocation = ts.instance[j];
      out.number = v;
      out.cut = v + 1 == count;
      if (gs.control_format == 0 && gs.control_dwords)
         out.cut |= (v / 32 < gs.control_dwords && (entry[control + v / 32] >> (v % 32) & 1));
      else if (gs.control_format == 1 && gs.control_dwords && v / 16 < gs.control_dwords)
         out.stream = entry[control + v / 16] >> (2 * (v % 16)) & 3;
      run++;
      uint64_t made = 0;
      if (out.cut || gs.output_topology == POINTLIST) {
         made = primitive_count(gs.output_topology, (uint32_t)run);
         run = 0;
      }
      if (!each(out, made))
         return false;
   }
   return true;
}

} // namespace

bool gs_run_thread(gs_runner &r, const gs_thread_slots &ts, uint64_t *budget, std::string *error)
{
   const gs_state &gs = *r.gs;
   ksim_eu_thread &t = r.threads[0];
   const uint32_t live = gs.mode == 3 ? (1u << ts.count) - 1 : ts.count == 2 ? 0xffu : 0x0fu;
   ksim_eu_thread_init(&t, 8, live, r.prog);
   std::fill(r.out.memory.begin(), r.out.memory.begin() + (size_t)ts.count * r.out.entry_dwords, 0u);
   r.out.end_dword2 = 0;
   r.out.thread_handle_count = ts.count;
   for (uint32_t j = 0; j < ts.count; j++)
      r.out.thread_handles[j] = urb_handle(r.out, j);
   r.in.thread_handle_count = 0;
   for (uint32_t o = 0; o < r.objects; o++)
      for (uint32_t v = 0; v < gs.vertices_in; v++)
         r.in.thread_handles[r.in.thread_handle_count++] = in_handle(r, o, v);
   if (!load_payload(r, &t, ts, error))
      return false;
   const ksim_eu_message_ops ops{send, &r};
   const uint64_t before = *budget;
   const ksim_eu_result res = ksim_eu_run(*gs.eu.device, &r.prog, &t, ops, budget, error);
   r.stats.threads++;
   r.stats.invocations += ts.count;
   r.stats.cycles += before - *budget;
   r.out.thread_handle_count = r.in.thread_handle_count = 0;
   if (res != ksim_eu_result::ended) {
      if (res != ksim_eu_result::error)
         *error = "waits for a notification that never comes";
      *error = "the geometry-shader thread of primitive " + std::to_string(r.object_primitive[ts.object[0]]) +
               " of instance " + std::to_string(r.object_instance[ts.object[0]]) + ", " +
               (*budget == 0 ? "past the draw's cycle limit, " : "") + *error;
      return false;
   }
   return true;
}

bool gs_emit_thread(gs_runner &r, const gs_thread_slots &ts, std::string *error)
{
   return gs_emit_entries(r, ts, r.out.memory.data(), r.out.end_dword2, r.object_primitive, r.object_instance, error);
}

bool gs_emit_entries(gs_runner &r, const gs_thread_slots &ts, const uint32_t *entries, uint32_t end_dword2,
                     const uint32_t *object_primitive, const uint32_t *object_instance, std::string *error,
                     gs_point *points)
{
   uint32_t point = 0;
   const auto emit = [&](const gs_vertex &out, uint64_t made) {
      r.stats.primitives += made;
      r.stats.stream_primitives[out.stream] += made;
      if (points && out.stream == 0)
         return r.point_sink(r.sink_user, out, points[point++]);
      return r.sink(r.sink_user, out);
   };
   for (uint32_t j = 0; j < ts.count; j++)
      if (!walk_entry(r, ts, j, entries, end_dword2, object_primitive, object_instance, error, emit))
         return false;
   return true;
}

bool gs_entries_vertices(const gs_runner &r, const gs_thread_slots &ts, const uint32_t *entries, uint32_t end_dword2,
                         const uint32_t *object_primitive, const uint32_t *object_instance, gs_vertex_fn each,
                         void *ctx)
{
   std::string error;
   const auto visit = [&](const gs_vertex &out, uint64_t) {
      each(ctx, out);
      return true;
   };
   for (uint32_t j = 0; j < ts.count; j++)
      if (!walk_entry(r, ts, j, entries, end_dword2, object_primitive, object_instance, &error, visit))
         return false;
   return true;
}

uint32_t gs_vertices_in(uint32_t topology)
{
   switch (topology) {
   case POINTLIST: return 1;
   case LINELIST: case LINESTRIP: return 2;
   case TRILIST: case TRISTRIP: case TRIFAN: return 3;
   case LINELIST_ADJ: case LINESTRIP_ADJ: return 4;
   case TRILIST_ADJ: case TRISTRIP_ADJ: return 6;
   default: return 0;
   }
}

uint64_t gs_vertices_at_most(const gs_state &gs, uint32_t topology, uint64_t vertices)
{
   if (gs.static_count < 0)
      return 0;
   // A list's primitives take vertices_in vertices apiece; a strip or fan makes at most one a vertex.
   const bool list = topology == POINTLIST || topology == LINELIST || topology == TRILIST ||
                     topology == LINELIST_ADJ || topology == TRILIST_ADJ;
   const uint64_t primitives = list ? vertices / gs.vertices_in : vertices;
   return primitives * gs.instances * (uint64_t)gs.static_count;
}

bool gs_state_of(run_state &s, eu_memory *mem, uint32_t topology, gs_state *gs)
{
   auto f = [&](uint16_t id) { return (uint32_t)state_field(s, id); };
   gs->enabled = has_state(s, CMD_3DSTATE_GS) && f(fid::_3DSTATE_GS::enable);
   if (!gs->enabled)
      return true;
   gs->mode = f(fid::_3DSTATE_GS::dispatch_mode);
   if (gs->mode == 3 && s.verx10 < 80) {
      *s.error = "a geometry shader in the SIMD8 dispatch mode before generation 8";
      return false;
   }
   gs->kernel = s.m->instruction_base + state_field(s, fid::_3DSTATE_GS::kernel_start_pointer, true);
   gs->grf_start = f(fid::_3DSTATE_GS::dispatch_grf_start_register_for_urb_data);
   gs->read_offset = f(fid::_3DSTATE_GS::vertex_urb_entry_read_offset);
   gs->read_length = f(fid::_3DSTATE_GS::vertex_urb_entry_read_length);
   gs->vertex_handles = f(fid::_3DSTATE_GS::include_vertex_handles) != 0;
   gs->primitive_id = f(fid::_3DSTATE_GS::include_primitive_id) != 0;
   gs->trailing = f(fid::_3DSTATE_GS::reorder_mode) != 0;
   gs->output_topology = f(fid::_3DSTATE_GS::output_topology);
   gs->output_vertex_dwords = 4 * (f(fid::_3DSTATE_GS::output_vertex_size) + 1);
   gs->instances = f(fid::_3DSTATE_GS::instance_control) + 1;
   gs->control_dwords = 8 * f(fid::_3DSTATE_GS::control_data_header_size);
   gs->control_format = f(fid::_3DSTATE_GS::control_data_format);
   gs->static_count = s.verx10 >= 80 && f(fid::_3DSTATE_GS::static_output) ? (int32_t)f(fid::_3DSTATE_GS::static_output_vertex_count) : -1;
   gs->statistics = f(fid::_3DSTATE_GS::statistics_enable) != 0;
   gs->vertices_in = gs_vertices_in(topology);
   if (!gs->vertices_in) {
      *s.error = "a geometry shader over topology " + std::to_string(topology) +
                 ", whose primitives korva-sim does not assemble";
      return false;
   }
   stage_messages(s, STAGE_GS, mem, &gs->eu);
   gs->eu.simd = 8;
   const uint64_t scratch = state_field(s, fid::_3DSTATE_GS::scratch_space_base_pointer, true);
   gs->eu.scratch_base = scratch;
   gs->eu.scratch_per_thread = scratch ? scratch_bytes(s.verx10, f(fid::_3DSTATE_GS::per_thread_scratch_space)) : 0;
   gs->eu.cycle_limit = s.m->cycle_limit;
   return push_constants(s, CMD_3DSTATE_CONSTANT_GS, &gs->push);
}

namespace {

// The runner's entries' memory for their layout, its program and its group, for the stage.
void ready_runner(gs_runner &r, const gs_state &gs)
{
   r.out.memory.assign((size_t)r.out.entries * r.out.entry_dwords, 0);
   r.in.memory.assign((size_t)r.in.entries * r.in.entry_dwords, 0);
   r.gs = &gs;
   stage_program_init(r.prog, r.g, r.threads, fetch, &r, gs.kernel, gs.eu, &r.states);
   r.objects = 0;
}

} // namespace

bool gs_runner_init(run_state &s, gs_runner &r, const gs_state &gs, uint32_t in_dwords, gs_sink sink, void *user)
{
   if (!has_state(s, CMD_3DSTATE_URB_GS)) {
      *s.error = "a geometry shader without 3DSTATE_URB_GS";
      return false;
   }
   auto f = [&](uint16_t id) { return (uint32_t)state_field(s, id); };
   r.out.entries = f(fid::_3DSTATE_URB_GS::gs_number_of_urb_entries);
   r.out.entry_units = f(fid::_3DSTATE_URB_GS::gs_urb_entry_allocation_size) + 1;
   r.out.entry_dwords = 16 * r.out.entry_units;
   r.out.first_handle = 128 * f(fid::_3DSTATE_URB_GS::gs_urb_starting_address);
   const uint32_t width = gs.instances > 1 ? instance_width(gs) : object_width(gs);
   if (r.out.entries < width) {
      *s.error = "a geometry shader of " + std::to_string(width) + " entries a thread with " +
                 std::to_string(r.out.entries) + " URB entries (3DSTATE_URB_GS)";
      return false;
   }
   r.out.entries = width;
   // The input entries stand for the vertex stage's: their handles are read, never written.
   r.in.entry_units = (in_dwords + 15) / 16;
   r.in.entry_dwords = 16 * r.in.entry_units;
   r.in.entries = object_width(gs) * MAX_INPUT_VERTICES;
   r.in.first_handle = 128 * (uint32_t)state_field(s, fid::_3DSTATE_URB_VS::vs_urb_starting_address);
   r.in_dwords = in_dwords;
   ready_runner(r, gs);
   r.sink = sink;
   r.sink_user = user;
   return true;
}

void gs_runner_like(const gs_runner &from, gs_runner &to)
{
   to.out = urb_like(from.out, from.out.entries);
   to.in = urb_like(from.in, from.in.entries);
   to.in_dwords = from.in_dwords;
   ready_runner(to, *from.gs);
   to.sink = nullptr;
   to.point_sink = nullptr;
   to.sink_user = nullptr;
}

uint32_t gs_flush_threads(const gs_state &gs, uint32_t objects, gs_thread_slots *threads)
{
   if (gs.instances <= 1) {
      gs_thread_slots &ts = threads[0];
      ts.count = objects;
      for (uint32_t j = 0; j < ts.count; j++)
         ts.object[j] = j, ts.instance[j] = 0;
      return 1;
   }
   // One object: its instances, a thread's worth at a time.
   const uint32_t w = instance_width(gs);
   uint32_t n = 0;
   for (uint32_t first = 0; first < gs.instances; first += w) {
      gs_thread_slots &ts = threads[n++];
      ts.count = gs.instances - first < w ? gs.instances - first : w;
      for (uint32_t j = 0; j < ts.count; j++) {
         ts.object[j] = 0;
         ts.instance[j] = first + j;
      }
   }
   return n;
}

bool gs_flush(gs_runner &r, uint64_t *budget, std::string *error)
{
   gs_ahead_release(r);
   if (r.objects == 0)
      return true;
   gs_thread_slots threads[kMaxGsThreads];
   const uint32_t n = gs_flush_threads(*r.gs, r.objects, threads);
   // The threads that ran ahead are taken first, as far as they ran as they would run here.
   uint32_t first = 0;
   bool ok = !r.ahead || gs_take_ahead(r, threads, n, budget, error, &first);
   for (uint32_t i = first; ok && i < n; i++)
      ok = gs_run_thread(r, threads[i], budget, error) && gs_emit_thread(r, threads[i], error);
   r.objects = 0;
   return ok;
}

bool gs_primitive(gs_runner &r, const uint32_t *const *vue, uint32_t primitive, uint32_t draw_instance,
                  uint64_t *budget, std::string *error)
{
   gs_ahead_release(r);
   const gs_state &gs = *r.gs;
   const uint32_t o = r.objects++;
   gs_gather(gs, r.in.entry_dwords, r.in_dwords, r.in.memory.data(), o, vue);
   r.object_primitive[o] = primitive;
   r.object_instance[o] = draw_instance;
   if (gs_thread_full(gs, r.objects))
      return gs_flush(r, budget, error);
   return true;
}

void gs_gather(const gs_state &gs, uint32_t entry_dwords, uint32_t in_dwords, uint32_t *memory, uint32_t o,
               const uint32_t *const *vue)
{
   for (uint32_t v = 0; v < gs.vertices_in; v++) {
      uint32_t *entry = &memory[(size_t)(o * gs.vertices_in + v) * entry_dwords];
      std::fill(entry, entry + entry_dwords, 0u);
      memcpy(entry, vue[v], 4ull * in_dwords);
   }
}

uint32_t gs_thread_objects(const gs_state &gs)
{
   return gs.instances > 1 ? 1 : object_width(gs);
}

bool gs_thread_full(const gs_state &gs, uint32_t objects)
{
   return gs.instances > 1 || objects == object_width(gs);
}

bool gs_assembly_init(gs_assembly &a, uint32_t topology, uint32_t dwords, bool trailing)
{
   a.topology = topology;
   a.n = gs_vertices_in(topology);
   a.trailing = trailing;
   a.dwords = dwords;
   a.count = 0;
   a.primitives = 0;
   a.ring.assign((size_t)RING * dwords, 0);
   return a.n != 0;
}

namespace {

static_assert(sizeof(gs_assembly::refs) / sizeof(gs_assembly::refs[0]) == RING);

// The VUE in the assembler's ring slot i (RECENT: a fan's first).
const uint32_t *ring_vue(const gs_assembly &a, uint32_t i)
{
   return a.by_reference ? a.refs[i] : &a.ring[(size_t)i * a.dwords];
}

// Triangle i of a strip with adjacency, of vertices at(0 .. ): its corners 2i, 2i + 2, 2i + 4 (the
// odd triangles' turned as a plain strip's, by the Reorder Mode), each followed by the vertex
// across the edge to the next corner: across 2i-(2i + 2) the earlier triangle's 2i - 2 (vertex 1
// for the first), across 2i-(2i + 4) the outside 2i + 3, across (2i + 2)-(2i + 4) the later
// triangle's 2i + 6 (2i + 5 for the last).
template <typename At> void strip_adjacency_triangle(const gs_assembly &a, uint32_t i, bool last, At at,
                                                     const uint32_t **v)
{
   const uint32_t c0 = 2 * i, c1 = 2 * i + 2, c2 = 2 * i + 4;
   // The vertex across the edge of two corners: the earlier triangle's, the outside one or the
   // later triangle's.
   const uint32_t before = i == 0 ? 1 : 2 * i - 2, outside = 2 * i + 3, after = last ? 2 * i + 5 : 2 * i + 6;
   auto across = [&](uint32_t x, uint32_t y) {
      if ((x == c0 && y == c1) || (x == c1 && y == c0))
         return before;
      if ((x == c0 && y == c2) || (x == c2 && y == c0))
         return outside;
      return after;
   };
   uint32_t corner[3] = {c0, c1, c2};
   if (i & 1) {
      if (a.trailing)
         corner[0] = c1, corner[1] = c0;
      else
         corner[1] = c2, corner[2] = c1;
   }
   for (uint32_t j = 0; j < 3; j++) {
      v[2 * j] = at(corner[j]);
      v[2 * j + 1] = at(across(corner[j], corner[(j + 1) % 3]));
   }
}

} // namespace

bool gs_assembly_end_step(gs_assembly &a, const uint32_t **v, uint32_t *primitive)
{
   // A strip with adjacency's last triangle waits for the strip's end: the vertex after it would
   // have made it a middle one.
   const uint32_t count = a.count;
   a.count = 0;
   if (a.topology != TRISTRIP_ADJ || count < 6)
      return false;
   const uint32_t last = (count - 4) / 2 - 1;
   auto at = [&](uint32_t i) { return ring_vue(a, i % RECENT); };
   strip_adjacency_triangle(a, last, true, at, v);
   *primitive = a.primitives++;
   return true;
}

bool gs_assembly_end(gs_runner &r, gs_assembly &a, uint64_t *budget, std::string *error)
{
   const uint32_t *v[MAX_INPUT_VERTICES];
   uint32_t primitive = 0;
   return !gs_assembly_end_step(a, v, &primitive) || gs_primitive(r, v, primitive, a.draw_instance, budget, error);
}

void gs_assembly_cut(gs_assembly &a)
{
   a.count = 0;
}

bool gs_assemble(gs_runner &r, gs_assembly &a, const uint32_t *vue, uint32_t draw_instance, uint64_t *budget,
                 std::string *error)
{
   gs_ahead_release(r);
   const uint32_t *v[MAX_INPUT_VERTICES];
   uint32_t primitive = 0;
   bool complete = false;
   if (!gs_assembly_step(a, vue, draw_instance, v, &primitive, &complete, error))
      return false;
   return !complete || gs_primitive(r, v, primitive, draw_instance, budget, error);
}

bool gs_assembly_lists(const gs_assembly &a)
{
   switch (a.topology) {
   case POINTLIST: case LINELIST: case TRILIST: case LINELIST_ADJ: case TRILIST_ADJ:
      return true;
   default:
      return false;
   }
}

bool gs_assembly_step(gs_assembly &a, const uint32_t *vue, uint32_t draw_instance, const uint32_t **v,
                      uint32_t *primitive, bool *complete, std::string *error)
{
   *complete = false;
   const uint32_t k = a.count++;
   a.draw_instance = draw_instance;
   // Vertex k in ring slot k % RECENT; a fan's first also in the slot after.
   if (a.by_reference) {
      a.refs[k % RECENT] = vue;
      if (k == 0)
         a.refs[RECENT] = vue;
   } else {
      memcpy(&a.ring[(size_t)(k % RECENT) * a.dwords], vue, 4ull * a.dwords);
      if (k == 0)
         memcpy(&a.ring[(size_t)RECENT * a.dwords], vue, 4ull * a.dwords);
   }
   auto at = [&](uint32_t i) { return ring_vue(a, i % RECENT); };
   switch (a.topology) {
   case POINTLIST: case LINELIST: case TRILIST: case LINELIST_ADJ: case TRILIST_ADJ:
      if ((k + 1) % a.n)
         return true;
      for (uint32_t j = 0; j < a.n; j++)
         v[j] = at(k + 1 - a.n + j);
      break;
   case LINESTRIP: case LINESTRIP_ADJ:
      if (k + 1 < a.n)
         return true;
      for (uint32_t j = 0; j < a.n; j++)
         v[j] = at(k + 1 - a.n + j);
      break;
   case TRISTRIP: {
      if (k < 2)
         return true;
      const uint32_t i = k - 2;
      v[0] = at(i), v[1] = at(i + 1), v[2] = at(i + 2);
      if (i & 1) {
         if (a.trailing)
            v[0] = at(i + 1), v[1] = at(i);
         else
            v[1] = at(i + 2), v[2] = at(i + 1);
      }
      break;
   }
   case TRISTRIP_ADJ:
      // Vertex 2i + 7 makes triangle i one before the last (gs_assembly_end takes the last).
      if (k < 7 || k % 2 == 0)
         return true;
      strip_adjacency_triangle(a, (k - 7) / 2, false, at, v);
      break;
   case TRIFAN: {
      if (k < 2)
         return true;
      const uint32_t *first = ring_vue(a, RECENT);
      if (a.trailing)
         v[0] = first, v[1] = at(k - 1), v[2] = at(k);
      else
         v[0] = at(k - 1), v[1] = at(k), v[2] = first;
      break;
   }
   default:
      *error = "geometry-shader input of topology " + std::to_string(a.topology);
      return false;
   }
   *primitive = a.primitives++;
   *complete = true;
   return true;
}

} // namespace ksim::cs
