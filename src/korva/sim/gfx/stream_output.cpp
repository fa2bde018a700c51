// Stream output.
// Draws with no vertex stage are streamed out after the draw as the stream-output unit does:
// each vertex's registers are its fetched elements (point, line and triangle lists). Draws with
// shaders stream the last geometry stage's VUEs as the pipeline hands them on (so_vertex): each
// of the four streams assembles the primitives of the topology reaching it (lists, strips in
// Vulkan's vertex order, fans; a geometry shader's strips between its cuts) and writes them whole,
// through its declarations of 3DSTATE_SO_DECL_LIST (its register index counted from twice its
// Vertex Read Offset), into the buffers its Stream to Buffer Selects name at their write offsets
// (SO_WRITE_OFFSETn), each vertex advancing the offsets by the buffers' pitches. A primitive that
// does not fit whole in every buffer it writes is not written, and nothing after it in its
// stream is; SO_NUM_PRIMS_WRITTENn counts the primitives written, SO_PRIM_STORAGE_NEEDEDn all of
// them.
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "korva/sim/cs/cs_state.h"
#include "korva/sim/gfx/pipeline.h"
#include "korva/sim/gfx/stream_output.h"
#include "korva/sim/sim_commands.h"

namespace ksim::cs {

// Two paths share the stream-output registers and the buffer state that so_buffer_state decodes.
// stream_output handles a whole draw without shader stages in one call, fetching the vertex
// elements itself. The other path runs beside a pipeline: so_stage_of decodes the state once,
// so_vertex takes the vertices one by one, so_cut or so_cut_stream ends strips, and so_finish adds
// the counts at the end. Both paths test a whole primitive against the buffers' limits before
// storing it. The write offset registers move after each primitive written, while the primitive
// counters are added to only at the end.
constexpr uint32_t SO_WRITE_OFFSET0 = 0x5280;
constexpr uint32_t SO_NUM_PRIMS_WRITTEN0 = 0x5200;
constexpr uint32_t SO_PRIM_STORAGE_NEEDED0 = 0x5240;
so_buffer so_buffer_state(run_state &s, uint32_t i)
{
   so_buffer b;
   const auto it = s.m->gfx.so_buffers.find(i);
   const sim_command *c = gen_command(s.verx10, CMD_3DSTATE_SO_BUFFER);
   // A buffer with no state keeps the defaults, so it is disabled: writes to it are skipped and do
   // not count as overflow.
   if (it == s.m->gfx.so_buffers.end() || !c)
      return b;
   const packet p{c, it->second.data(), (uint32_t)it->second.size(), 0};
   b.base = in_place(p, fid::_3DSTATE_SO_BUFFER::surface_base_address);
   if (s.verx10 >= 80) {
      b.enabled = value(p, fid::_3DSTATE_SO_BUFFER::so_buffer_enable) != 0;
      // The limit is in bytes and the field holds the size in dwords less one: 63 gives 256 bytes,
      // and 0 still gives 4.
      b.limit = (value(p, fid::_3DSTATE_SO_BUFFER::surface_size) + 1) * 4;
      namespace so = fid::_3DSTATE_STREAMOUT;
      static const uint16_t pitch[4] = {so::buffer_0_surface_pitch, so::buffer_1_surface_pitch,
                                        so::buffer_2_surface_pitch, so::buffer_3_surface_pitch};
      b.pitch = (uint32_t)state_field(s, pitch[i]);
   } else {
      // The end address names the buffer's last dword, which is written.
      b.enabled = (state_field(s, fid::_3DSTATE_STREAMOUT::so_buffer_enable) >> i & 1) != 0;
      const uint64_t end = in_place(p, fid::_3DSTATE_SO_BUFFER::surface_end_address);
      // With a base of 0x1000 and an end of 0x10fc the limit is 0x100 bytes. An end below the base
      // gives 0, so the first dword meant for the buffer overflows instead of the subtraction
      // wrapping.
      b.limit = end >= b.base ? end - b.base + 4 : 0;
      b.pitch = (uint32_t)value(p, fid::_3DSTATE_SO_BUFFER::surface_pitch);
   }
   return b;
}

// Gives 0 for strips, fans and the rest, which stream_output takes as nothing to stream: it
// returns true and leaves the counters as they are.
uint32_t vertices_per_primitive(uint32_t topology)
{
   switch (topology) {
   case 1: return 1; // POINTLIST
   case 2: return 2; // LINELIST
   case 4: return 3; // TRILIST
   default: return 0;
   }
}

// Works through the draw's instances and their primitives in order, gathering a primitive's dwords
// in a list and storing them once all are known to fit. Returns false only when the cycle limit
// runs out, an element fetch fails or a memory write fails; a full buffer is a normal result.
bool stream_output(run_state &s, const korva_sim_cs_draw &d)
{
   const uint32_t per_prim = vertices_per_primitive(d.topology);
   const bool shaded = state_field(s, fid::_3DSTATE_VS::enable) != 0;
   // A draw with shaders streams its VUEs as its pipeline runs (so_vertex), or, without
   // `execute`, has none to stream.
   if (!state_field(s, fid::_3DSTATE_STREAMOUT::so_function_enable) || shaded || d.indexed || !per_prim ||
       state_field(s, fid::_3DSTATE_GS::enable) || state_field(s, fid::_3DSTATE_HS::enable))
      return true;
   const std::vector<uint32_t> *decl_list = latest_state(s, CMD_3DSTATE_SO_DECL_LIST);
   const sim_command *decl_c = gen_command(s.verx10, CMD_3DSTATE_SO_DECL_LIST);
   if (!decl_list || !has_state(s, CMD_3DSTATE_VERTEX_ELEMENTS) || !decl_c)
      return true;
   const std::vector<uint32_t> &decls = *decl_list;
   const packet dp{decl_c, decls.data(), (uint32_t)decls.size(), 0};
   const uint32_t buffers = (uint32_t)value(dp, fid::_3DSTATE_SO_DECL_LIST::stream_to_buffer_selects_0);
   const uint32_t entries = (uint32_t)value(dp, fid::_3DSTATE_SO_DECL_LIST::num_entries_0);
   const uint32_t read_offset = (uint32_t)state_field(s, fid::_3DSTATE_STREAMOUT::stream_0_vertex_read_offset);
   so_buffer so[4];
   for (uint32_t i = 0; i < 4; i++)
      so[i] = so_buffer_state(s, i);
   const std::vector<vertex_element> ve = decode_vertex_elements(s);
   const uint32_t elements = (uint32_t)ve.size();

   // Once a primitive does not fit, none after it is written: the rest of the draw only counts
   // as storage needed. The primitives written are bounded by the machine's cycle limit.
   const uint64_t prims = d.vertex_count / per_prim, total = prims * d.instance_count;
   uint64_t written = 0, needed = 0, budget = s.m->cycle_limit;
   bool overflowed = false;
   for (uint32_t inst = 0; inst < d.instance_count && prims && !overflowed; inst++) {
      for (uint64_t prim = 0; prim < prims && !overflowed; prim++) {
         if (budget-- == 0) {
            *s.error = "the draw's stream output ran past its cycle limit";
            return false;
         }
         const uint32_t first = (uint32_t)(prim * per_prim);
         needed++;
         // The primitive's dwords per buffer, at the buffers' offsets.
         std::vector<std::pair<uint64_t, uint32_t>> writes;
         // These are working copies. The registers take them only after the primitive is stored,
         // so one that does not fit leaves the write offsets where they were.
         uint32_t offsets[4];
         for (uint32_t b = 0; b < 4; b++)
            offsets[b] = reg(s, SO_WRITE_OFFSET0 + 4 * b);
         bool fits = !overflowed;
         for (uint32_t k = 0; k < per_prim && fits; k++) {
            vf_vertex vertex;
            vertex.index = d.start_vertex + first + k;
            vertex.vertex_id = first + k;
            vertex.instance_id = inst;
            uint32_t at[4];
            for (uint32_t b = 0; b < 4; b++)
               at[b] = offsets[b];
            for (uint32_t e = 0; fits && e < entries && 3 + 2 * e < decls.size(); e++) {
               const uint32_t decl = decls[3 + 2 * e] & 0xffff;
               const uint32_t mask = decl & 0xf, reg_index = decl >> 4 & 0x3f;
               const uint32_t slot = decl >> 12 & 3;
               const bool hole = decl >> 11 & 1;
               // The read offset counts pairs of registers: an offset of 1 and register index 3
               // name element 5.
               const uint32_t element = 2 * read_offset + reg_index;
               // The zeros are what gets streamed when the register lies past the last vertex
               // element.
               uint32_t value4[8] = {0, 0, 0, 0, 0, 0, 0, 0};
               if (!hole && element < elements &&
                   !fetch_element(s, ve[element], vertex, d.start_instance, value4))
                  return false;
               for (uint32_t c = 0; c < 4; c++) {
                  if (!(mask >> c & 1))
                     continue;
                  if (!(buffers >> slot & 1) || !so[slot].enabled)
                     continue;
                  // The sum is made in 64 bits so that an offset close to 2^32 cannot wrap round
                  // and seem to fit.
                  if ((uint64_t)at[slot] + 4 > so[slot].limit) {
                     // The break leaves only the loop over components; the loops over declarations
                     // and vertices stop because they test fits.
                     fits = false;
                     break;
                  }
                  if (!hole)
                     writes.push_back({so[slot].base + at[slot], value4[c]});
                  // A hole moves the position on without storing anything, so what was in memory
                  // there stays, yet its dwords must still lie within the limit.
                  at[slot] += 4;
               }
            }
            // The next vertex starts one pitch further on, however many bytes the declarations
            // covered.
            for (uint32_t b = 0; b < 4; b++)
               if ((buffers >> b & 1) && so[b].enabled)
                  offsets[b] += so[b].pitch;
         }
         if (!fits) {
            overflowed = true;
            // The primitives not visited count as needed too: if the second of 12 does not fit,
            // needed becomes 12 and written stays 1.
            needed = total;
            continue;
         }
         for (const auto &w : writes)
            if (!mem_write(s, w.first, &w.second, 1))
               return false;
         for (uint32_t b = 0; b < 4; b++)
            set_reg(s, SO_WRITE_OFFSET0 + 4 * b, offsets[b]);
         written++;
      }
   }
   // This path streams through stream 0's declarations alone, so only the first counter of each
   // kind changes.
   set_reg64(s, SO_NUM_PRIMS_WRITTEN0, reg64(s, SO_NUM_PRIMS_WRITTEN0) + written);
   set_reg64(s, SO_PRIM_STORAGE_NEEDED0, reg64(s, SO_PRIM_STORAGE_NEEDED0) + needed);
   return true;
}

namespace {

constexpr uint32_t SO_NUM_PRIMS_WRITTEN = 0x5200, SO_PRIM_STORAGE_NEEDED = 0x5240;
constexpr uint32_t POINTLIST = 0x01, LINELIST = 0x02, LINESTRIP = 0x03, TRILIST = 0x04, TRISTRIP = 0x05,
                   TRIFAN = 0x06;

// Writes one primitive of the stream's VUEs whole, or marks the stream overflowed.
bool write_primitive(run_state &s, so_stage &so, uint32_t n, so_stage::stream &st, const uint32_t *const *vue,
                     uint32_t dwords)
{
   // Counted before the overflow test, so the storage needed keeps rising after the stream has
   // stopped writing.
   st.needed++;
   if (st.overflowed)
      return true;
   // The budget belongs to the stage, so the four streams draw on it together. Primitives of an
   // overflowed stream return above and take nothing from it.
   if (so.budget-- == 0) {
      *s.error = "the draw's stream output ran past its cycle limit";
      return false;
   }
   uint32_t offsets[4];
   // The offsets are read afresh for each primitive because another stream may have advanced the
   // same buffer since.
   for (uint32_t b = 0; b < 4; b++)
      offsets[b] = reg(s, SO_WRITE_OFFSET0 + 4 * b);
   // Whether every dword fits before anything is written.
   uint32_t at[4];
   for (uint32_t b = 0; b < 4; b++)
      at[b] = offsets[b];
   for (uint32_t k = 0; k < n; k++) {
      uint32_t cursor[4];
      for (uint32_t b = 0; b < 4; b++)
         cursor[b] = at[b];
      for (const uint16_t decl : st.decl) {
         const uint32_t mask = decl & 0xf, slot = decl >> 12 & 3;
         if (!(st.buffers >> slot & 1) || !so.buffer[slot].enabled)
            continue;
         // A declaration takes 4 bytes for each component in its mask, holes included: a mask of
         // 0x7 adds 12.
         cursor[slot] += 4 * (uint32_t)__builtin_popcount(mask);
         // The cursor is now the end of the declaration's bytes, so reaching the limit exactly
         // still fits: three vertices of 16 bytes fill a 48-byte buffer.
         if (cursor[slot] > so.buffer[slot].limit) {
            st.overflowed = true;
            // Overflow is not an error. Nothing has been stored and the registers are untouched.
            return true;
         }
      }
      for (uint32_t b = 0; b < 4; b++)
         if ((st.buffers >> b & 1) && so.buffer[b].enabled)
            at[b] += so.buffer[b].pitch;
   }
   for (uint32_t k = 0; k < n; k++) {
      uint32_t cursor[4];
      for (uint32_t b = 0; b < 4; b++)
         cursor[b] = offsets[b];
      for (const uint16_t decl : st.decl) {
         const uint32_t mask = decl & 0xf, reg_index = decl >> 4 & 0x3f, slot = decl >> 12 & 3;
         const bool hole = decl >> 11 & 1;
         if (!(st.buffers >> slot & 1) || !so.buffer[slot].enabled)
            continue;
         const uint64_t element = 2ull * st.read_offset + reg_index;
         // A slot is 4 dwords, so a VUE of 12 dwords has slots 0 to 2 and slot 3 fails the draw.
         // stream_output differs here, streaming zeros for a register past its elements.
         if (!hole && 4 * element + 4 > dwords) {
            *s.error = "stream output reads VUE slot " + std::to_string(element) + " of a vertex with " +
                       std::to_string(dwords / 4) + " slots";
            return false;
         }
         for (uint32_t c = 0; c < 4; c++) {
            // Chosen components are packed without gaps: a mask of 0xb puts components 0, 1 and 3
            // in three adjacent dwords.
            if (!(mask >> c & 1))
               continue;
            if (!hole && !mem_write(s, so.buffer[slot].base + cursor[slot], &vue[k][4 * element + c], 1))
               return false;
            cursor[slot] += 4;
         }
      }
      for (uint32_t b = 0; b < 4; b++)
         if ((st.buffers >> b & 1) && so.buffer[b].enabled)
            offsets[b] += so.buffer[b].pitch;
   }
   // The offsets are stored only after every write has succeeded.
   for (uint32_t b = 0; b < 4; b++)
      set_reg(s, SO_WRITE_OFFSET0 + 4 * b, offsets[b]);
   st.written++;
   return true;
}

} // namespace

// Fills the stage from the draw's state but does not reset the streams' counts or overflow marks,
// so it relies on a freshly made so_stage. When stream output is off it returns true with the
// other fields unset, so enabled must be checked before vertices are handed on.
bool so_stage_of(run_state &s, uint32_t topology, so_stage *so)
{
   so->enabled = state_field(s, fid::_3DSTATE_STREAMOUT::so_function_enable) != 0;
   if (!so->enabled)
      return true;
   so->topology = topology;
   switch (topology) {
   case POINTLIST: case LINELIST: case LINESTRIP: case TRILIST: case TRISTRIP: case TRIFAN: break;
   default:
      *s.error = "stream output of topology " + std::to_string(topology) + ", whose primitives korva-sim does "
                 "not assemble";
      return false;
   }
   so->trailing = state_field(s, fid::_3DSTATE_STREAMOUT::reorder_mode) != 0;
   so->render_stream = (uint32_t)state_field(s, fid::_3DSTATE_STREAMOUT::render_stream_select);
   so->budget = s.m->cycle_limit;
   for (uint32_t b = 0; b < 4; b++)
      so->buffer[b] = so_buffer_state(s, b);
   const std::vector<uint32_t> *decl_list = latest_state(s, CMD_3DSTATE_SO_DECL_LIST);
   const sim_command *c = gen_command(s.verx10, CMD_3DSTATE_SO_DECL_LIST);
   namespace so_fields = fid::_3DSTATE_STREAMOUT;
   static const uint16_t offsets[4] = {so_fields::stream_0_vertex_read_offset, so_fields::stream_1_vertex_read_offset,
                                       so_fields::stream_2_vertex_read_offset, so_fields::stream_3_vertex_read_offset};
   for (uint32_t n = 0; n < 4; n++) {
      so_stage::stream &st = so->streams[n];
      st.read_offset = (uint32_t)state_field(s, offsets[n]);
      st.decl.clear();
      if (!decl_list || !c)
         continue;
      const std::vector<uint32_t> &dw = *decl_list;
      // The buffer selects and entry counts read below are in dwords 1 and 2.
      if (dw.size() < 3)
         continue;
      // Each stream has 4 bits here and 8 in the next dword: selects of 0x21 give buffer 0 to
      // stream 0 and buffer 1 to stream 1.
      st.buffers = dw[1] >> (4 * n) & 0xf;
      const uint32_t entries = dw[2] >> (8 * n) & 0xff;
      // An entry is two dwords holding a 16-bit declaration for each of the four streams, streams
      // 0 and 1 in the first. Stream 3's declaration of entry 1 is the high half of dword 6. A
      // list shorter than its count ends the loop early.
      for (uint32_t e = 0; e < entries && 3 + 2 * e + n / 2 < dw.size(); e++)
         st.decl.push_back((uint16_t)(dw[3 + 2 * e + n / 2] >> (16 * (n % 2))));
   }
   return true;
}

// Resetting the count is enough: an unfinished primitive is dropped uncounted, and the next vertex
// becomes vertex 0 and a fan's new centre. The overflow mark stays, since a cut does not let the
// stream write again.
void so_cut_stream(so_stage &so, uint32_t stream)
{
   so.streams[stream].count = 0;
}

void so_cut(so_stage &so)
{
   for (uint32_t n = 0; n < 4; n++)
      so_cut_stream(so, n);
}

// Copies the vertex into a ring of three and, when it completes a primitive, passes that
// primitive's vertices to write_primitive in output order. Needs a stage that so_stage_of has
// enabled.
bool so_vertex(run_state &s, so_stage &so, uint32_t stream, const uint32_t *vue, uint32_t dwords)
{
   so_stage::stream &st = so.streams[stream & 3];
   // A stream's first vertex sizes the storage, as dwords starts at 0.
   if (st.dwords != dwords) {
      for (std::vector<uint32_t> &v : st.vue)
         v.assign(dwords, 0);
      st.first.assign(dwords, 0);
      st.dwords = dwords;
   }
   const uint32_t k = st.count++;
   // Vertex 4 goes to place 1 and leaves vertices 2 and 3 in places 2 and 0. A fan's first vertex
   // would be overwritten by vertex 3, which is why it has a copy of its own.
   memcpy(st.vue[k % 3].data(), vue, 4ull * dwords);
   if (k == 0)
      memcpy(st.first.data(), vue, 4ull * dwords);
   auto at = [&](uint32_t i) -> const uint32_t * { return st.vue[i % 3].data(); };
   const uint32_t *v[3];
   switch (so.topology) {
   case POINTLIST:
      v[0] = at(k);
      return write_primitive(s, so, 1, st, v, dwords);
   case LINELIST:
      if (k % 2 != 1)
         return true;
      v[0] = at(k - 1), v[1] = at(k);
      return write_primitive(s, so, 2, st, v, dwords);
   case LINESTRIP:
      if (k < 1)
         return true;
      v[0] = at(k - 1), v[1] = at(k);
      return write_primitive(s, so, 2, st, v, dwords);
   case TRILIST:
      if (k % 3 != 2)
         return true;
      v[0] = at(k - 2), v[1] = at(k - 1), v[2] = at(k);
      return write_primitive(s, so, 3, st, v, dwords);
   case TRISTRIP: {
      if (k < 2)
         return true;
      const uint32_t i = k - 2;
      v[0] = at(i), v[1] = at(i + 1), v[2] = at(i + 2);
      // Odd triangles have two vertices swapped so that they wind the same way as the even ones.
      // For vertices 1, 2 and 3 the order is 2, 1, 3 in trailing mode, which keeps the newest
      // last, and 1, 3, 2 otherwise, which keeps the oldest first.
      if (i & 1) {
         if (so.trailing)
            v[0] = at(i + 1), v[1] = at(i);
         else
            v[1] = at(i + 2), v[2] = at(i + 1);
      }
      return write_primitive(s, so, 3, st, v, dwords);
   }
   // The default can stand for the fan alone because so_stage_of refuses topologies outside this
   // list.
   default: // TRIFAN
      if (k < 2)
         return true;
      // For vertex 3 the triangle is 0, 2, 3 in trailing mode and 2, 3, 0 otherwise: the same
      // winding, starting from a different vertex.
      if (so.trailing)
         v[0] = st.first.data(), v[1] = at(k - 1), v[2] = at(k);
      else
         v[0] = at(k - 1), v[1] = at(k), v[2] = st.first.data();
      return write_primitive(s, so, 3, st, v, dwords);
   }
}

// Adds to the registers without clearing the stage's counts, so it must run once a draw; a second
// call would count the primitives twice.
void so_finish(run_state &s, so_stage &so)
{
   if (!so.enabled)
      return;
   for (uint32_t n = 0; n < 4; n++) {
      const so_stage::stream &st = so.streams[n];
      // The counters are 64 bits wide, so stream n's lies 8 * n bytes on: stream 1's primitives
      // written are at 0x5208.
      set_reg64(s, SO_NUM_PRIMS_WRITTEN + 8 * n, reg64(s, SO_NUM_PRIMS_WRITTEN + 8 * n) + st.written);
      set_reg64(s, SO_PRIM_STORAGE_NEEDED + 8 * n, reg64(s, SO_PRIM_STORAGE_NEEDED + 8 * n) + st.needed);
   }
}

} // namespace ksim::cs
