// Stream output.
// Draws with no vertex or geometry stage are streamed out as the stream-output unit does: each
// vertex's registers are its fetched elements. With a vertex shader the registers are the VUEs
// it wrote (the draw's recorded VUEs, in the order the input assembler took the vertices).
// Stream 0's declarations write their components to the enabled buffers at the buffers' write
// offsets (SO_WRITE_OFFSETn), each vertex advancing the offsets by the buffers' pitches. A
// primitive that does not fit whole in every buffer it writes is not written, and nothing after
// it is. Draws with a geometry or tessellation stage stream nothing yet.
#include <string>
#include <utility>
#include <vector>

#include "korva/sim/cs/cs_state.h"
#include "korva/sim/gfx/pipeline.h"
#include "korva/sim/sim_commands.h"

namespace ksim::cs {

constexpr uint32_t SO_WRITE_OFFSET0 = 0x5280;
constexpr uint32_t SO_NUM_PRIMS_WRITTEN0 = 0x5200;
constexpr uint32_t SO_PRIM_STORAGE_NEEDED0 = 0x5240;
struct so_buffer {
   bool enabled = false;
   uint64_t base = 0, limit = 0; // bytes the buffer holds from base
   uint32_t pitch = 0;
};

so_buffer so_buffer_state(run_state &s, uint32_t i)
{
   so_buffer b;
   const auto it = s.m->gfx.so_buffers.find(i);
   const sim_command *c = gen_command(s.verx10, "3DSTATE_SO_BUFFER");
   if (it == s.m->gfx.so_buffers.end() || !c)
      return b;
   const packet p{c, it->second.data(), (uint32_t)it->second.size(), 0};
   b.base = in_place(p, "Surface Base Address");
   if (s.verx10 >= 80) {
      b.enabled = value(p, "SO Buffer Enable") != 0;
      b.limit = (value(p, "Surface Size") + 1) * 4;
      static const char *const pitch[4] = {"Buffer 0 Surface Pitch", "Buffer 1 Surface Pitch",
                                           "Buffer 2 Surface Pitch", "Buffer 3 Surface Pitch"};
      b.pitch = (uint32_t)state_field(s, "3DSTATE_STREAMOUT", pitch[i]);
   } else {
      // The end address names the buffer's last dword, which is written.
      b.enabled = (state_field(s, "3DSTATE_STREAMOUT", "SO Buffer Enable") >> i & 1) != 0;
      const uint64_t end = in_place(p, "Surface End Address");
      b.limit = end >= b.base ? end - b.base + 4 : 0;
      b.pitch = (uint32_t)value(p, "Surface Pitch");
   }
   return b;
}

uint32_t vertices_per_primitive(uint32_t topology)
{
   switch (topology) {
   case 1: return 1; // POINTLIST
   case 2: return 2; // LINELIST
   case 4: return 3; // TRILIST
   default: return 0;
   }
}

// The VUE slot `slot` of a shaded vertex into value4; false with *s.error past its VUE.
bool shaded_slot(run_state &s, const korva_sim_vertex &v, uint32_t slot, uint32_t *value4)
{
   if (4ull * slot + 4 > v.vue.size()) {
      *s.error = "stream output reads VUE slot " + std::to_string(slot) + " of a vertex with " +
                 std::to_string(v.vue.size() / 4) + " slots";
      return false;
   }
   for (uint32_t c = 0; c < 4; c++)
      value4[c] = v.vue[4ull * slot + c];
   return true;
}

// Whether the vertex shader's VUEs can be streamed: the record holds every vertex of every
// instance, vertex_count apiece (a draw cut by restart indices or past the record cannot be).
bool shaded_vertices_complete(run_state &s, const korva_sim_cs_draw &d)
{
   if (d.vertices_unrecorded == 0 && d.vertices.size() == (uint64_t)d.vertex_count * d.instance_count)
      return true;
   *s.error = "stream output of a vertex shader's VUEs needs every vertex of the draw in its record (" +
              std::to_string(d.vertices.size()) + " of " +
              std::to_string((uint64_t)d.vertex_count * d.instance_count) + ")";
   return false;
}

bool stream_output(run_state &s, const korva_sim_cs_draw &d)
{
   const uint32_t per_prim = vertices_per_primitive(d.topology);
   const bool shaded = state_field(s, "3DSTATE_VS", "Enable") != 0;
   if (!state_field(s, "3DSTATE_STREAMOUT", "SO Function Enable") || (d.indexed && !shaded) || !per_prim ||
       state_field(s, "3DSTATE_GS", "Enable") || state_field(s, "3DSTATE_HS", "Enable"))
      return true;
   if (shaded && !s.m->execute)
      return true; // the vertex shader did not run: there is no VUE to stream
   if (shaded && !shaded_vertices_complete(s, d))
      return false;
   const auto decl_it = s.m->gfx.packets.find("3DSTATE_SO_DECL_LIST");
   const sim_command *decl_c = gen_command(s.verx10, "3DSTATE_SO_DECL_LIST");
   if (decl_it == s.m->gfx.packets.end() || !s.m->gfx.packets.count("3DSTATE_VERTEX_ELEMENTS") || !decl_c)
      return true;
   const std::vector<uint32_t> &decls = decl_it->second;
   const packet dp{decl_c, decls.data(), (uint32_t)decls.size(), 0};
   const uint32_t buffers = (uint32_t)value(dp, "Stream to Buffer Selects [0]");
   const uint32_t entries = (uint32_t)value(dp, "Num Entries [0]");
   const uint32_t read_offset = (uint32_t)state_field(s, "3DSTATE_STREAMOUT", "Stream 0 Vertex Read Offset");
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
               const uint32_t element = 2 * read_offset + reg_index;
               uint32_t value4[8] = {0, 0, 0, 0, 0, 0, 0, 0};
               if (!hole && shaded &&
                   !shaded_slot(s, d.vertices[(size_t)inst * d.vertex_count + first + k], element, value4))
                  return false;
               if (!hole && !shaded && element < elements &&
                   !fetch_element(s, ve[element], vertex, d.start_instance, value4))
                  return false;
               for (uint32_t c = 0; c < 4; c++) {
                  if (!(mask >> c & 1))
                     continue;
                  if (!(buffers >> slot & 1) || !so[slot].enabled)
                     continue;
                  if ((uint64_t)at[slot] + 4 > so[slot].limit) {
                     fits = false;
                     break;
                  }
                  if (!hole)
                     writes.push_back({so[slot].base + at[slot], value4[c]});
                  at[slot] += 4;
               }
            }
            for (uint32_t b = 0; b < 4; b++)
               if ((buffers >> b & 1) && so[b].enabled)
                  offsets[b] += so[b].pitch;
         }
         if (!fits) {
            overflowed = true;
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
   set_reg64(s, SO_NUM_PRIMS_WRITTEN0, reg64(s, SO_NUM_PRIMS_WRITTEN0) + written);
   set_reg64(s, SO_PRIM_STORAGE_NEEDED0, reg64(s, SO_PRIM_STORAGE_NEEDED0) + needed);
   return true;
}

} // namespace ksim::cs
