// Fuzz entry point: a 3DPRIMITIVE through the geometry stage or the tessellation stages whose
// state and kernels the input chooses: 3DSTATE_GS's dispatch mode, instances, output vertex
// size and topology, control data, read length and GRF start, or 3DSTATE_HS's instances,
// 3DSTATE_TE's domain, partitioning and topology and 3DSTATE_DS's payload, with their URB
// allocations, so that handles, vertex counts, cut bits and factors out of range reach the
// stages. Input:
//   byte 0      generation (0-2), bit 2 tessellation (else a geometry shader), bit 3 SIMD8;
//   bytes 1-3   topology, vertex count (< 32), instance count (< 3);
//   bytes 4-19  the stage fields below, one a byte;
//   then 64 bytes of vertex data repeated, and the rest the kernel every stage runs.
// Every error is a result, never a crash; the draw's cycle limit keeps each run short.
#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#include "vertex_fixture.h"

using namespace vertex_test;

namespace {


template <int V> void emit_later(const uint8_t *f, bool tess, bool simd8, std::vector<uint32_t> &batch)
{
   using L = gen<V>;
   if (!tess) {
      typename L::URBGS u;
      u.gs_number_of_urb_entries = f[0];
      u.gs_urb_entry_allocation_size = f[1];
      u.gs_urb_starting_address = 8;
      emit(batch, u, L::URBGS_pack, 2);
      typename L::GS g;
      g.enable = true;
      g.kernel_start_pointer = LATER_KERNEL;
      g.dispatch_mode = f[2] & 3;
      g.instance_control = f[3] & 31;
      g.output_vertex_size = f[4] & 63;
      g.output_topology = f[5] & 63;
      g.control_data_header_size = f[6] & 15;
      g.control_data_format = f[7] & 1;
      g.vertex_urb_entry_read_length = f[8] & 63;
      g.vertex_urb_entry_read_offset = f[9] & 63;
      g.dispatch_grf_start_register_for_urb_data = f[10] & 15;
      g.include_primitive_id = f[11] & 1;
      g.include_vertex_handles = f[11] >> 1 & 1;
      g.reorder_mode = f[11] >> 2 & 1;
      if constexpr (V >= 80) {
         g.static_output = f[12] & 1;
         g.static_output_vertex_count = f[13] & 0x7ff;
      }
      emit(batch, g, L::GS_pack, L::GS_length);
      return;
   }
   typename L::URBHS uh;
   uh.hs_number_of_urb_entries = f[0];
   uh.hs_urb_entry_allocation_size = f[1];
   uh.hs_urb_starting_address = 8;
   emit(batch, uh, L::URBHS_pack, 2);
   typename L::URBDS ud;
   ud.ds_number_of_urb_entries = f[2];
   ud.ds_urb_entry_allocation_size = f[3];
   ud.ds_urb_starting_address = 16;
   emit(batch, ud, L::URBDS_pack, 2);
   typename L::HS h;
   h.enable = true;
   h.kernel_start_pointer = LATER_KERNEL;
   h.instance_count = f[4] & 15;
   h.dispatch_grf_start_register_for_urb_data = f[5] & 31;
   h.vertex_urb_entry_read_length = f[6] & 1;
   emit(batch, h, L::HS_pack, L::HS_length);
   typename L::TE t;
   t.te_enable = true;
   t.te_domain = f[7] & 3;
   t.partitioning = f[8] & 3;
   t.output_topology = f[9] & 3;
   t.maximum_tessellation_factor_odd = 63.0f;
   t.maximum_tessellation_factor_not_odd = 64.0f;
   emit(batch, t, L::TE_pack, L::TE_length);
   typename L::DS d;
   d.enable = true;
   d.kernel_start_pointer = LATER_KERNEL + 64 * (f[10] & 7);
   d.dispatch_grf_start_register_for_urb_data = f[11] & 31;
   d.patch_urb_entry_read_length = f[12] & 127;
   d.patch_urb_entry_read_offset = f[13] & 63;
   d.compute_w_coordinate_enable = f[14] & 1;
   if constexpr (V >= 80)
      d.simd8_dispatch_enable = simd8;
   emit(batch, d, L::DS_pack, L::DS_length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   constexpr size_t HEAD = 20, VERTEX_BYTES = 64;
   if (size < HEAD + VERTEX_BYTES)
      return 0;
   static const int gens[3] = {70, 75, 80};
   vertex_run r;
   r.verx10 = gens[(data[0] & 3) % 3];
   const bool tess = data[0] >> 2 & 1, simd8 = data[0] >> 3 & 1;
   setup s;
   s.topology = tess ? 0x20 + data[1] % 32 : data[1] & 0x3f;
   s.vertex_count = data[2] % 32;
   s.instance_count = data[3] % 3;
   for (size_t i = 0; i < 0x1000; i++)
      s.vertex_data.push_back(data[HEAD + i % VERTEX_BYTES]);
   s.later_kernel.assign(data + HEAD + VERTEX_BYTES, data + size);
   const uint8_t *fields = data + 4;
   s.later_state = [&](std::vector<uint32_t> &batch) {
      switch (r.verx10) {
      case 70: emit_later<70>(fields, tess, simd8, batch); break;
      case 75: emit_later<75>(fields, tess, simd8, batch); break;
      default: emit_later<80>(fields, tess, simd8, batch); break;
      }
   };
   run_vertices(r, s, 1u << 16);
   return 0;
}
