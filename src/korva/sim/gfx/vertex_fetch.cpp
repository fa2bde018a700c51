// Vertex fetch: the vertices of a 3DPRIMITIVE and the elements each one reads.
// - A sequential draw's vertex i is Start Vertex Location + i in the vertex buffers, with vertex
//   id i; an indexed draw's is its index (read from 3DSTATE_INDEX_BUFFER at Start Vertex
//   Location + i, 8, 16 or 32 bits; an index outside the buffer's size reads 0) plus Base
//   Vertex Location, with the index as its vertex id. An index equal to the cut index (all ones
//   of the index size with the index buffer's Cut Index Enable, 3DSTATE_VF's Cut Index when its
//   Indexed Draw Cut Index Enable is set) is no vertex: it restarts the primitives.
// - Instance ids run from 0; a per-instance element (the buffer's access type on generations 7
//   and 7.5, 3DSTATE_VF_INSTANCING on generation 8) reads Start Instance Location + instance id
//   / step rate (every instance the first with step rate 0).
// - Each element of 3DSTATE_VERTEX_ELEMENTS reads its format's bytes at pitch * index + offset
//   of its buffer (bytes outside the buffer read as 0), converted by the format (vertex_format.cpp),
//   when a component control stores the source: an element that stores only constants and ids
//   reads no memory, whatever vertex buffer it names (the one element of a pipeline that reads
//   no vertex input is such, and the vertex buffer state an earlier batch of the context left
//   may name memory freed since). It stores its four components by the component controls (no
//   store, the source, 0, 1.0, integer 1, the vertex id, the instance id; a component of a raw
//   64-bit format is a whole channel, two dwords, 1.0 a double); the elements fill the vertex's
//   input VUE slot by slot, an element of more than four dwords (the 64-bit three- and
//   four-channel formats) taking two slots, its dwords past the fourth stored as they are.
//   Generation 8's 3DSTATE_VF_SGVS puts the vertex id and instance id into the components it
//   names.
#include <string.h>

#include <string>
#include <vector>

#include "korva/sim/cs/cs_state.h"
#include "korva/sim/gfx/pipeline.h"

namespace ksim::cs {

namespace {

// Whether a component of the element stores what the element's format reads.
bool reads_source(const vertex_element &d)
{
   for (uint32_t c = 0; c < 4; c++)
      if (d.control[c] == 1)
         return true;
   return false;
}

// Element el (its two dwords of VERTEX_ELEMENT_STATE, the e-th) with the state of the buffer it
// reads (none when no component stores the source).
vertex_element decode_element(run_state &s, const uint32_t *el, uint32_t e)
{
   const sim_struct *es = find_struct(s.verx10, STRUCT_VERTEX_ELEMENT_STATE);
   const sim_struct *vs = find_struct(s.verx10, STRUCT_VERTEX_BUFFER_STATE);
   vertex_element d;
   d.format = (uint32_t)struct_field(es, el, 2, fid::VERTEX_ELEMENT_STATE::source_element_format);
   d.offset = (uint32_t)struct_field(es, el, 2, fid::VERTEX_ELEMENT_STATE::source_element_offset);
   d.known = vertex_format_of(d.format, &d.layout);
   namespace ves = fid::VERTEX_ELEMENT_STATE;
   static const uint16_t control[4] = {ves::component_0_control, ves::component_1_control, ves::component_2_control,
                                       ves::component_3_control};
   for (uint32_t c = 0; c < 4; c++)
      d.control[c] = (uint32_t)struct_field(es, el, 2, control[c]);
   if (s.verx10 >= 80) {
      const auto it = s.m->gfx.vf_instancing.find(e);
      const sim_command *c = gen_command(s.verx10, CMD_3DSTATE_VF_INSTANCING);
      if (it != s.m->gfx.vf_instancing.end() && c) {
         const packet p{c, it->second.data(), (uint32_t)it->second.size(), 0};
         d.per_instance = value(p, fid::_3DSTATE_VF_INSTANCING::instancing_enable) != 0;
         d.step_rate = (uint32_t)value(p, fid::_3DSTATE_VF_INSTANCING::instance_data_step_rate);
      }
   }
   if (!reads_source(d))
      return d;
   const auto vb = s.m->gfx.vertex_buffers.find((uint32_t)struct_field(es, el, 2, fid::VERTEX_ELEMENT_STATE::vertex_buffer_index));
   if (vb == s.m->gfx.vertex_buffers.end() || struct_field(vs, vb->second.data(), 4, fid::VERTEX_BUFFER_STATE::null_vertex_buffer))
      return d;
   const uint32_t *v = vb->second.data();
   d.buffer = true;
   d.start = struct_field(vs, v, 4, fid::VERTEX_BUFFER_STATE::buffer_starting_address, true);
   if (s.verx10 >= 80) {
      d.bytes = struct_field(vs, v, 4, fid::VERTEX_BUFFER_STATE::buffer_size);
   } else {
      const uint64_t end = struct_field(vs, v, 4, fid::VERTEX_BUFFER_STATE::end_address, true);
      d.bytes = end >= d.start ? end - d.start + 1 : 0;
      d.per_instance = struct_field(vs, v, 4, fid::VERTEX_BUFFER_STATE::buffer_access_type) != 0;
      d.step_rate = d.per_instance ? (uint32_t)struct_field(vs, v, 4, fid::VERTEX_BUFFER_STATE::instance_data_step_rate) : 0;
   }
   d.pitch = struct_field(vs, v, 4, fid::VERTEX_BUFFER_STATE::buffer_pitch);
   return d;
}

} // namespace

std::vector<vertex_element> decode_vertex_elements(run_state &s)
{
   std::vector<vertex_element> out;
   const std::vector<uint32_t> *ve = latest_state(s, CMD_3DSTATE_VERTEX_ELEMENTS);
   if (!ve)
      return out;
   const uint32_t elements = ve->size() > 1 ? (uint32_t)(ve->size() - 1) / 2 : 0;
   out.reserve(elements);
   for (uint32_t e = 0; e < elements; e++)
      out.push_back(decode_element(s, &(*ve)[1 + 2 * e], e));
   return out;
}

bool fetch_element(run_state &s, const vertex_element &d, const vf_vertex &v, uint32_t start_instance,
                   uint32_t out[8])
{
   uint32_t src[8] = {0, 0, 0, 0, 0, 0, 0, 0};
   if (d.buffer) {
      if (!d.known) {
         *s.error = "vertex format " + std::to_string(d.format) + ", which korva-sim does not fetch";
         return false;
      }
      const uint64_t index = !d.per_instance ? v.index
                             : d.step_rate  ? (uint64_t)start_instance + v.instance_id / d.step_rate
                                            : start_instance;
      const uint64_t at = index * d.pitch + d.offset;
      // What lies outside the buffer reads as 0. The element's bytes are read as the aligned
      // dwords that hold them, so that an element ending where its buffer's memory ends at an
      // unaligned address reads nothing past it.
      if (at + d.layout.bytes <= d.bytes) {
         const uint64_t address = d.start + at, aligned = address & ~3ull;
         const uint32_t skip = (uint32_t)(address - aligned);
         uint32_t words[9];
         if (!mem_read(s, aligned, words, (skip + d.layout.bytes + 3) / 4))
            return false;
         if (d.layout.plain)
            memcpy(src, (const uint8_t *)words + skip, 4 * d.layout.dwords);
         else
            vertex_format_decode(d.format, (const uint8_t *)words + skip, src);
      }
   }
   if (d.layout.wide_channels) {
      // Component c is 64-bit channel c, dwords 2c and 2c + 1: 1.0 a double, the ids and 1 the
      // low dword.
      for (uint32_t c = 0; c < 4; c++) {
         uint32_t *w = &out[2 * c];
         switch (d.control[c]) {
         case 0: break;
         case 1: w[0] = src[2 * c], w[1] = src[2 * c + 1]; break;
         case 3: w[0] = 0, w[1] = 0x3ff00000; break;
         case 4: w[0] = 1, w[1] = 0; break;
         case 5: w[0] = v.vertex_id, w[1] = 0; break;
         case 6: w[0] = v.instance_id, w[1] = 0; break;
         default: w[0] = w[1] = 0; break;
         }
      }
      return true;
   }
   for (uint32_t c = 0; c < 4; c++) {
      switch (d.control[c]) {
      case 0: break;                            // no store
      case 1: out[c] = src[c]; break;           // store source
      case 3: out[c] = 0x3f800000; break;       // store 1.0
      case 4: out[c] = 1; break;                // store 1
      case 5: out[c] = v.vertex_id; break;      // vertex id
      case 6: out[c] = v.instance_id; break;    // instance id
      default: out[c] = 0; break;
      }
   }
   for (uint32_t c = 4; c < 8; c++)
      out[c] = src[c];
   return true;
}

vertex_fetch vertex_fetch_of(run_state &s, uint32_t start_instance)
{
   vertex_fetch f;
   f.start_instance = start_instance;
   f.elements = decode_vertex_elements(s);
   for (const vertex_element &e : f.elements) {
      f.slot_of.push_back(f.slots);
      f.slots += e.known && e.layout.dwords > 4 ? 2 : 1;
   }
   if (s.verx10 >= 80) {
      auto sgvs = [&](uint16_t id) { return (uint32_t)state_field(s, id); };
      f.vertex_id = sgvs(fid::_3DSTATE_VF_SGVS::vertexid_enable) != 0;
      f.vertex_id_element = sgvs(fid::_3DSTATE_VF_SGVS::vertexid_element_offset);
      f.vertex_id_component = sgvs(fid::_3DSTATE_VF_SGVS::vertexid_component_number);
      f.instance_id = sgvs(fid::_3DSTATE_VF_SGVS::instanceid_enable) != 0;
      f.instance_id_element = sgvs(fid::_3DSTATE_VF_SGVS::instanceid_element_offset);
      f.instance_id_component = sgvs(fid::_3DSTATE_VF_SGVS::instanceid_component_number);
   }
   return f;
}

bool vertex_formats_fetched(run_state &s, const vertex_fetch &f)
{
   for (const vertex_element &e : f.elements)
      if (e.buffer && !e.known) {
         *s.error = "vertex format " + std::to_string(e.format) + ", which korva-sim does not fetch";
         return false;
      }
   return true;
}

bool fetch_vertex(run_state &s, const vertex_fetch &f, const vf_vertex &v, uint32_t *vue)
{
   for (uint32_t i = 0; i < 4 * f.slots; i++)
      vue[i] = 0;
   // Every element has slots of its own, which hold 0 until it is stored: the entry is only
   // written (its lines, which the host thread that read them last may hold, are not read back
   // behind the stores that cleared them).
   for (uint32_t e = 0; e < f.elements.size(); e++) {
      uint32_t out[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      uint32_t *slot = vue + 4 * f.slot_of[e];
      if (!fetch_element(s, f.elements[e], v, f.start_instance, out))
         return false;
      if (f.vertex_id && f.vertex_id_element == e)
         out[f.vertex_id_component] = v.vertex_id;
      if (f.instance_id && f.instance_id_element == e)
         out[f.instance_id_component] = v.instance_id;
      const uint32_t n = f.elements[e].known && f.elements[e].layout.dwords > 4 ? 8 : 4;
      for (uint32_t c = 0; c < n; c++)
         slot[c] = out[c];
   }
   return true;
}

index_fetch index_fetch_of(run_state &s, const korva_sim_cs_draw &d)
{
   index_fetch x;
   x.indexed = d.indexed;
   x.start_vertex = d.start_vertex;
   x.base_vertex = d.base_vertex;
   if (!d.indexed)
      return x;
   x.size = 1u << (uint32_t)state_field(s, fid::_3DSTATE_INDEX_BUFFER::index_format);
   x.size = x.size > 4 ? 4 : x.size;
   x.start = state_field(s, fid::_3DSTATE_INDEX_BUFFER::buffer_starting_address, true);
   if (!has_state(s, CMD_3DSTATE_INDEX_BUFFER)) {
      x.bytes = 0;
   } else if (s.verx10 >= 80) {
      x.bytes = state_field(s, fid::_3DSTATE_INDEX_BUFFER::buffer_size);
   } else {
      // The ending address names the buffer's last byte.
      const uint64_t end = state_field(s, fid::_3DSTATE_INDEX_BUFFER::buffer_ending_address, true);
      x.bytes = end >= x.start ? end - x.start + 1 : 0;
   }
   const uint32_t all_ones = x.size == 4 ? UINT32_MAX : (1u << (8 * x.size)) - 1;
   if (s.verx10 < 80 && state_field(s, fid::_3DSTATE_INDEX_BUFFER::cut_index_enable)) {
      x.cut = true;
      x.cut_index = all_ones;
   }
   if (s.verx10 >= 75 && state_field(s, fid::_3DSTATE_VF::indexed_draw_cut_index_enable)) {
      x.cut = true;
      x.cut_index = (uint32_t)state_field(s, fid::_3DSTATE_VF::cut_index);
   }
   return x;
}

bool vertex_at(run_state &s, const index_fetch &x, uint32_t i, uint32_t instance_id, vf_vertex *v, bool *cut)
{
   *cut = false;
   v->instance_id = instance_id;
   if (!x.indexed) {
      v->index = x.start_vertex + i;
      v->vertex_id = i;
      return true;
   }
   uint32_t index = 0;
   const uint64_t at = ((uint64_t)x.start_vertex + i) * x.size;
   if (at + x.size <= x.bytes) {
      uint32_t dw[2] = {0, 0};
      const uint64_t aligned = (x.start + at) & ~3ull;
      const uint32_t shift = (uint32_t)((x.start + at) & 3) * 8;
      if (!mem_read(s, aligned, dw, shift + 8 * x.size > 32 ? 2 : 1))
         return false;
      const uint64_t both = (uint64_t)dw[0] | (uint64_t)dw[1] << 32;
      index = (uint32_t)(both >> shift) & (x.size == 4 ? UINT32_MAX : (1u << (8 * x.size)) - 1);
   }
   *cut = x.cut && index == x.cut_index;
   v->index = index + (uint32_t)x.base_vertex;
   v->vertex_id = index;
   return true;
}

} // namespace ksim::cs
