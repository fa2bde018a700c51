// Vertex fetch: the elements of 3DSTATE_VERTEX_ELEMENTS read from the buffers of
// 3DSTATE_VERTEX_BUFFERS, with their component controls, and generation 8's instance id put in
// where 3DSTATE_VF_SGVS asks.
#include <string>
#include <vector>

#include "korva/sim/cs/cs_state.h"
#include "korva/sim/gfx/pipeline.h"

namespace ksim::cs {

// The 32-bit channels of the vertex formats korva-sim fetches; 0 for any other format.
uint32_t fetch_channels(uint32_t format)
{
   switch (format) {
   case 0: case 1: case 2: return 4;       // R32G32B32A32 FLOAT, SINT, UINT
   case 64: case 65: case 66: return 3;    // R32G32B32
   case 133: case 134: case 135: return 2; // R32G32
   case 214: case 215: case 216: return 1; // R32
   default: return 0;
   }
}

struct so_buffer {
   bool enabled = false;
   uint64_t base = 0, limit = 0; // bytes the buffer holds from base
   uint32_t pitch = 0;
};

// Element el (its two dwords of VERTEX_ELEMENT_STATE) with the state of the buffer it reads.
vertex_element decode_element(run_state &s, const uint32_t *el)
{
   const sim_struct *es = find_struct(s.verx10, "VERTEX_ELEMENT_STATE");
   const sim_struct *vs = find_struct(s.verx10, "VERTEX_BUFFER_STATE");
   vertex_element d;
   d.format = (uint32_t)struct_field(es, el, 2, "Source Element Format");
   d.offset = (uint32_t)struct_field(es, el, 2, "Source Element Offset");
   d.channels = fetch_channels(d.format);
   static const char *const control[4] = {"Component 0 Control", "Component 1 Control",
                                          "Component 2 Control", "Component 3 Control"};
   for (uint32_t c = 0; c < 4; c++)
      d.control[c] = (uint32_t)struct_field(es, el, 2, control[c]);
   const auto vb = s.m->gfx.vertex_buffers.find((uint32_t)struct_field(es, el, 2, "Vertex Buffer Index"));
   if (vb == s.m->gfx.vertex_buffers.end() || struct_field(vs, vb->second.data(), 4, "Null Vertex Buffer"))
      return d;
   const uint32_t *v = vb->second.data();
   d.buffer = true;
   d.start = struct_field(vs, v, 4, "Buffer Starting Address", true);
   if (s.verx10 >= 80) {
      d.bytes = struct_field(vs, v, 4, "Buffer Size");
   } else {
      const uint64_t end = struct_field(vs, v, 4, "End Address", true);
      d.bytes = end >= d.start ? end - d.start + 1 : 0;
   }
   d.per_instance = s.verx10 < 80 && struct_field(vs, v, 4, "Buffer Access Type");
   d.step_rate = d.per_instance ? (uint32_t)struct_field(vs, v, 4, "Instance Data Step Rate") : 0;
   d.pitch = struct_field(vs, v, 4, "Buffer Pitch");
   return d;
}

bool fetch_element(run_state &s, const vertex_element &d, uint32_t vertex, uint32_t instance, uint32_t out[4])
{
   uint32_t src[4] = {0, 0, 0, 0};
   if (d.buffer) {
      if (!d.channels) {
         *s.error = "vertex format " + std::to_string(d.format) + ", which korva-sim does not fetch";
         return false;
      }
      const uint32_t index = !d.per_instance ? vertex : d.step_rate ? instance / d.step_rate : 0;
      const uint64_t at = (uint64_t)index * d.pitch + d.offset;
      // What lies outside the buffer reads as 0.
      if (at + 4 * d.channels <= d.bytes && !mem_read(s, d.start + at, src, d.channels))
         return false;
   }
   for (uint32_t c = 0; c < 4; c++) {
      switch (d.control[c]) {
      case 1: out[c] = src[c]; break;           // store source
      case 3: out[c] = 0x3f800000; break;        // store 1.0
      case 4: out[c] = 1; break;                 // store 1
      case 5: out[c] = vertex; break;            // vertex id
      case 6: out[c] = instance; break;          // instance id
      default: out[c] = 0; break;
      }
   }
   return true;
}

std::vector<vertex_element> decode_vertex_elements(run_state &s)
{
   std::vector<vertex_element> out;
   const auto ve = s.m->gfx.packets.find("3DSTATE_VERTEX_ELEMENTS");
   if (ve == s.m->gfx.packets.end())
      return out;
   const uint32_t elements = ve->second.size() > 1 ? (uint32_t)(ve->second.size() - 1) / 2 : 0;
   out.reserve(elements);
   for (uint32_t e = 0; e < elements; e++)
      out.push_back(decode_element(s, &ve->second[1 + 2 * e]));
   return out;
}

vertex_fetch vertex_fetch_of(run_state &s)
{
   vertex_fetch f;
   f.elements = decode_vertex_elements(s);
   if (s.verx10 >= 80 && state_field(s, "3DSTATE_VF_SGVS", "InstanceID Enable")) {
      f.instance_id = true;
      f.instance_element = (uint32_t)state_field(s, "3DSTATE_VF_SGVS", "InstanceID Element Offset");
      f.instance_component = (uint32_t)state_field(s, "3DSTATE_VF_SGVS", "InstanceID Component Number");
   }
   return f;
}

// Whether every element the draw's vertices fetch has a format korva-sim reads; false with the
// error of the first that has not.
bool vertex_formats_fetched(run_state &s, const vertex_fetch &f)
{
   uint32_t none[4];
   for (const vertex_element &e : f.elements)
      if (e.buffer && !e.channels)
         return fetch_element(s, e, 0, 0, none);
   return true;
}

// VUE slot `slot` of a fetched vertex: its element's four dwords (zero past the last element),
// with generation 8's instance id put in where 3DSTATE_VF_SGVS asks.
bool fetch_slot(run_state &s, const vertex_fetch &f, uint32_t slot, uint32_t vertex, uint32_t instance,
                uint32_t out[4])
{
   out[0] = out[1] = out[2] = out[3] = 0;
   if (slot >= f.elements.size())
      return true;
   if (!fetch_element(s, f.elements[slot], vertex, instance, out))
      return false;
   if (f.instance_id && f.instance_element == slot)
      out[f.instance_component] = instance;
   return true;
}

} // namespace ksim::cs
