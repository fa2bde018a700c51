// The interpreter's model of a tessellation-control patch and of per-vertex inputs read from
// vertex URB entries: the lanes of a run are the invocations of one patch, which share one
// output block; each lane reads its invocation id, the input patch's vertex count and the
// thread's tessellation configuration word from the configuration; and, once the back end has
// lowered the inputs, each input vertex is a block of its own.
#include <algorithm>
#include <cstring>

#include "compiler/ir/nir_info.h"
#include "interp_internal.h"

void interp_patch_setup(interp_machine *m)
{
   const interp_config &cfg = *m->config;
   if (cfg.shared_outputs)
      for (uint32_t &r : m->output_regions)
         r = m->output_regions[0];
   for (unsigned lane = 0; lane < cfg.vertex_inputs.size() && lane < m->lanes; lane++) {
      std::vector<uint32_t> regions;
      for (const std::vector<uint8_t> &block : cfg.vertex_inputs[lane]) {
         std::vector<uint8_t> bytes(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES, 0);
         memcpy(bytes.data(), block.data(), std::min(bytes.size(), block.size()));
         m->owned.push_back(std::make_unique<std::vector<uint8_t>>(std::move(bytes)));
         regions.push_back(interp_add_region(m, m->owned.back().get(), "vertex input", true));
      }
      m->vertex_input_regions.push_back(std::move(regions));
   }
}

void interp_patch_collect(interp_machine *m)
{
   if (!m->config->shared_outputs)
      return;
   for (unsigned lane = 1; lane < m->lanes; lane++)
      m->result->outputs[lane] = m->result->outputs[0];
}

bool interp_patch_system_value(const interp_machine *m, uint32_t intrinsic, unsigned lane,
                               uint64_t *value)
{
   const interp_config &cfg = *m->config;
   switch (intrinsic) {
   case nir_intrinsic_load_invocation_id:
      *value = lane < cfg.invocation_ids.size() ? cfg.invocation_ids[lane] : lane;
      return true;
   case nir_intrinsic_load_patch_vertices_in: *value = cfg.patch_vertices_in; return true;
   default: return false;
   }
}

bool interp_exec_patch_intrinsic(interp_machine *m, interp_frame *f, nir_intrinsic_insn *in,
                                 interp_mask mask)
{
   nir_value *def = &in->def;
   switch (in->intrinsic) {
   case nir_intrinsic_load_tess_config_korva:
      INTERP_FOREACH_LANE(lane, mask)
      interp_slots(f, def, lane)[0] = interp_slot_of_bits(m->config->tess_config, def->bit_size);
      break;
   case nir_intrinsic_load_per_vertex_input:
      if (m->config->vertex_inputs.empty())
         return false;
      INTERP_FOREACH_LANE(lane, mask)
      {
         const uint64_t vertex = interp_read_u64(f, in->src[0].value, lane, 0);
         const size_t vertices =
            lane < m->vertex_input_regions.size() ? m->vertex_input_regions[lane].size() : 0;
         if (vertex >= vertices)
            interp_fail("lane %u reads input vertex %llu of %zu", lane, (unsigned long long)vertex,
                        vertices);
         const uint64_t slot = nir_intrinsic_base(in) + interp_read_u64(f, in->src[1].value, lane, 0);
         if (slot >= INTERP_IO_SLOTS)
            interp_fail("lane %u reads input slot %llu of vertex %llu", lane,
                        (unsigned long long)slot, (unsigned long long)vertex);
         interp_load_values(m,
                            interp_region_address(m->vertex_input_regions[lane][vertex],
                                                  slot * INTERP_IO_SLOT_BYTES +
                                                     nir_intrinsic_component(in) * 4),
                            interp_slots(f, def, lane), def->num_components, def->bit_size);
      }
      break;
   default: return false;
   }
   interp_define(m, f, def, mask);
   return true;
}
