// A 3DPRIMITIVE or GPGPU_WALKER: its record with the parameters and state in force, and the
// pipeline or the walker that carries it out.
#include <string.h>

#include "korva/sim/cs/cs_state.h"
#include "korva/sim/gfx/pipeline.h"
#include "korva/sim/sim_commands.h"

namespace ksim::cs {

bool draw(run_state &s, const packet &p, bool walker)
{
   korva_sim_cs_draw d = {};
   d.name = p.c->name;
   d.address = p.address;
   d.executed = !value(p, "Predicate Enable") || predicate(s);
   d.indirect = value(p, "Indirect Parameter Enable") != 0;
   if (walker) {
      d.simd_size = 8u << value(p, "SIMD Size");
      d.threads = (uint32_t)value(p, "Thread Width Counter Maximum") + 1;
      d.right_mask = (uint32_t)value(p, "Right Execution Mask");
      d.pipeline_select = s.m->pipeline_select;
      d.vfe = s.m->vfe;
      d.interface_descriptor = s.m->interface_descriptor;
      d.curbe = s.m->curbe;
      for (int i = 0; i < 3; i++) {
         static const char *const dims[3] = {"Thread Group ID X Dimension", "Thread Group ID Y Dimension",
                                             "Thread Group ID Z Dimension"};
         d.groups[i] = d.indirect ? reg(s, 0x2500 + 4 * i) : (uint32_t)value(p, dims[i]);
      }
   } else {
      d.gfx = s.m->gfx;
      read_draw_tables(s, &d.tables);
      d.topology = draw_topology(s, (uint32_t)value(p, "Primitive Topology Type"));
      d.indexed = value(p, "Vertex Access Type") != 0;
      if (d.indirect) {
         d.start_vertex = reg(s, 0x2430);
         d.vertex_count = reg(s, 0x2434);
         d.instance_count = reg(s, 0x2438);
         d.start_instance = reg(s, 0x243c);
         d.base_vertex = (int32_t)reg(s, 0x2440);
      } else {
         d.vertex_count = (uint32_t)value(p, "Vertex Count Per Instance");
         d.start_vertex = (uint32_t)value(p, "Start Vertex Location");
         d.instance_count = (uint32_t)value(p, "Instance Count");
         d.start_instance = (uint32_t)value(p, "Start Instance Location");
         d.base_vertex = (int32_t)value(p, "Base Vertex Location");
      }
   }
   if ((walker && d.executed && s.m->execute && !run_walker(s, p, &d)) ||
       (!walker && d.executed && !draw_primitive(s, &d))) {
      s.m->draws.push_back(d);
      return false;
   }
   if (d.executed)
      advance_statistics(s, d);
   s.m->draws.push_back(d);
   return walker || !d.executed || stream_output(s, d);
}

} // namespace ksim::cs
