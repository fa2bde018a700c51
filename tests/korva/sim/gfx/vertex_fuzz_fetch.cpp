// Fuzz entry point: a 3DPRIMITIVE whose vertex fetch and URB state the input chooses: the
// elements' formats, component controls and offsets, the buffers' pitches, sizes and step rates,
// the index buffer's format, size, cut index and indices, the draw's parameters, and a vertex
// shader whose kernel bytes, dispatch, URB entries and payload the input gives too, so that
// formats, pitches, indices and URB handles out of range reach the fetcher and the URB. Input:
//   byte 0        generation (0-2), bit 2 SIMD8, bit 3 a vertex shader, bit 4 indexed, bit 5 a cut;
//   bytes 1-12    topology, vertex count (< 64), start vertex, instance count (< 4), start
//                 instance, base vertex, index format, index bytes, URB entries, URB units - 1,
//                 GRF start (< 32), read length;
//   bytes 13-14   the cut index's low bytes;
//   then 4 elements of 8 bytes (buffer, format low, format high, offset, controls 0-1, 2-3,
//   pitch, the buffer's step rate and per-instance bit), then 64 index bytes, then 64 bytes of
//   vertex data repeated, and the rest the kernel.
// Every error is a result, never a crash; the draw's cycle limit keeps each run short.
#include <stddef.h>
#include <stdint.h>

#include "vertex_fixture.h"

using namespace vertex_test;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   constexpr size_t HEAD = 15, ELEMENTS = 4 * 8, INDEX_BYTES = 64, VERTEX_BYTES = 64;
   if (size < HEAD + ELEMENTS + INDEX_BYTES + VERTEX_BYTES)
      return 0;
   static const int gens[3] = {70, 75, 80};
   vertex_run r;
   r.verx10 = gens[(data[0] & 3) % 3];
   setup s;
   s.simd8 = data[0] >> 2 & 1;
   const bool shaded = data[0] >> 3 & 1;
   s.indexed = data[0] >> 4 & 1;
   s.cut = s.fixed_cut = data[0] >> 5 & 1;
   s.topology = data[1] & 0x3f;
   s.vertex_count = data[2] % 64;
   s.start_vertex = data[3];
   s.instance_count = data[4] % 4;
   s.start_instance = data[5];
   s.base_vertex = (int8_t)data[6];
   s.index_format = data[7] % 3;
   s.index_bytes = data[8];
   s.urb_entries = data[9] % 32;
   s.urb_units = 1 + data[10] % 4;
   s.grf_start = data[11] % 32; // the field is five bits wide
   s.read_length = data[12] % 16;
   s.cut_index = (uint32_t)(data[13] | data[14] << 8);
   const uint8_t *e = data + HEAD;
   s.elements.clear();
   s.buffers.clear();
   for (uint32_t i = 0; i < 4; i++, e += 8) {
      element el;
      el.buffer = e[0] % 4;
      el.format = (uint32_t)(e[1] | (e[2] & 1) << 8);
      el.offset = e[3];
      for (uint32_t c = 0; c < 4; c++)
         el.control[c] = (e[4 + c / 2] >> (4 * (c % 2))) & 7;
      s.elements.push_back(el);
      vertex_buffer vb;
      vb.index = i;
      vb.pitch = e[6];
      vb.offset = 0x400 * i;
      vb.bytes = 0x100 + e[6] * 4u;
      vb.per_instance = e[7] & 1;
      vb.step_rate = e[7] >> 1;
      s.buffers.push_back(vb);
   }
   s.indices.assign(e, e + INDEX_BYTES);
   e += INDEX_BYTES;
   s.vertex_data.resize(0x1000);
   for (size_t i = 0; i < s.vertex_data.size(); i++)
      s.vertex_data[i] = e[i % VERTEX_BYTES];
   e += VERTEX_BYTES;
   if (shaded)
      s.kernel.assign(e, data + size);
   s.statistics = true;
   run_vertices(r, s, 4096);
   return 0;
}
