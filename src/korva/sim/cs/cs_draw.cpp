// A 3DPRIMITIVE or GPGPU_WALKER: its record with the parameters and state in force, and the
// pipeline or the walker that carries it out.
#include <memory>
#include <utility>

#include "korva/sim/cs/cs_state.h"
#include "korva/sim/eu/eu_host_threads.h"
#include "korva/sim/gfx/pipeline.h"
#include "korva/sim/sim_commands.h"

namespace ksim::cs {

bool draw(run_state &s, const packet &p, bool walker)
{
   static const auto no_gfx = std::make_shared<const korva_sim_gfx_state>();
   korva_sim_cs_draw d = {};
   d.gfx = no_gfx; // a walker's
   d.name = p.c->name;
   d.address = p.address;
   namespace gw = fid::GPGPU_WALKER;
   namespace prim = fid::_3DPRIMITIVE;
   d.executed = !value(p, walker ? gw::predicate_enable : prim::predicate_enable) || predicate(s);
   d.indirect = value(p, walker ? gw::indirect_parameter_enable : prim::indirect_parameter_enable) != 0;
   if (walker) {
      // The walker's groups will be handed to the host threads: they wake now, while the
      // dispatch is set up.
      if (d.executed && s.m->execute)
         ksim_host_prepare();
      d.simd_size = 8u << value(p, gw::simd_size);
      d.threads = (uint32_t)value(p, gw::thread_width_counter_maximum) + 1;
      d.right_mask = (uint32_t)value(p, gw::right_execution_mask);
      d.pipeline_select = s.m->pipeline_select;
      d.vfe = s.m->vfe;
      d.interface_descriptor = s.m->interface_descriptor;
      d.curbe = s.m->curbe;
      for (int i = 0; i < 3; i++) {
         static const uint16_t dims[3] = {gw::thread_group_id_x_dimension, gw::thread_group_id_y_dimension,
                                          gw::thread_group_id_z_dimension};
         d.groups[i] = d.indirect ? reg(s, 0x2500 + 4 * i) : (uint32_t)value(p, dims[i]);
      }
   } else {
      // The draw's pixels (or vertices) will be handed to the host threads: they wake now, while
      // the draw is set up and its vertices run.
      if (d.executed && s.m->execute)
         ksim_host_prepare();
      if (!s.m->gfx_recorded)
         s.m->gfx_recorded = recorded_gfx_state(s.m->gfx);
      d.gfx = s.m->gfx_recorded;
      read_draw_tables(s, &d.tables);
      d.topology = draw_topology(s, (uint32_t)value(p, prim::primitive_topology_type));
      d.indexed = value(p, prim::vertex_access_type) != 0;
      if (d.indirect) {
         d.start_vertex = reg(s, 0x2430);
         d.vertex_count = reg(s, 0x2434);
         d.instance_count = reg(s, 0x2438);
         d.start_instance = reg(s, 0x243c);
         d.base_vertex = (int32_t)reg(s, 0x2440);
      } else {
         d.vertex_count = (uint32_t)value(p, prim::vertex_count_per_instance);
         d.start_vertex = (uint32_t)value(p, prim::start_vertex_location);
         d.instance_count = (uint32_t)value(p, prim::instance_count);
         d.start_instance = (uint32_t)value(p, prim::start_instance_location);
         d.base_vertex = (int32_t)value(p, prim::base_vertex_location);
      }
   }
   if ((walker && d.executed && s.m->execute && !run_walker(s, p, &d)) ||
       (!walker && d.executed && !draw_primitive(s, &d))) {
      s.m->draws.push_back(std::move(d));
      return false;
   }
   if (d.executed)
      advance_statistics(s, d, walker);
   // The record moves into the machine's draws: its recorded vertices are not copied.
   s.m->draws.push_back(std::move(d));
   const korva_sim_cs_draw &drawn = s.m->draws.back();
   return walker || !drawn.executed || stream_output(s, drawn);
}

} // namespace ksim::cs
