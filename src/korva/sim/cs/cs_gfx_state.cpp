// The 3D state in force: the latest instance of each state command (and of each slot the
// vertex-buffer, stream-output and instancing commands set), and what a draw reads through
// the pointers in force.
#include <string.h>

#include <string>
#include <vector>

#include "korva/sim/cs/cs_state.h"
#include "korva/sim/sim_commands.h"

namespace ksim::cs {

bool is_gfx_state(const char *name)
{
   return strncmp(name, "3DSTATE_", 8) == 0 || strcmp(name, "STATE_BASE_ADDRESS") == 0 ||
          strcmp(name, "PIPELINE_SELECT") == 0;
}

// Keeps the latest instance of a state command, and of each slot that one sets.
void record_gfx_state(run_state &s, const packet &p, const char *name)
{
   if (!is_gfx_state(name))
      return;
   korva_sim_gfx_state &g = s.m->gfx;
   g.packets[name].assign(p.dw, p.dw + p.n);
   if (strcmp(name, "STATE_BASE_ADDRESS") == 0) {
      if (value(p, "Surface State Base Address Modify Enable")) {
         g.has_surface_base = true;
         g.surface_base = in_place(p, "Surface State Base Address");
      }
   } else if (strcmp(name, "3DSTATE_VERTEX_BUFFERS") == 0) {
      const sim_struct *vb = find_struct(s.verx10, "VERTEX_BUFFER_STATE");
      const uint32_t step = p.c->entry_dwords;
      for (uint32_t at = p.c->fixed_dwords; step && at + step <= p.n; at += step) {
         const uint32_t slot = (uint32_t)struct_field(vb, p.dw + at, step, "Vertex Buffer Index");
         g.vertex_buffers[slot].assign(p.dw + at, p.dw + at + step);
      }
   } else if (strcmp(name, "3DSTATE_SO_BUFFER") == 0) {
      const uint32_t index = (uint32_t)value(p, "SO Buffer Index");
      g.so_buffers[index].assign(p.dw, p.dw + p.n);
      if (value(p, "Stream Offset Write Enable"))
         s.m->regs[0x5280 + 4 * index] = (uint32_t)value(p, "Stream Offset");
   } else if (strcmp(name, "3DSTATE_VF_INSTANCING") == 0) {
      g.vf_instancing[(uint32_t)value(p, "Vertex Element Index")].assign(p.dw, p.dw + p.n);
   }
}

// A field of the latest instance of a state command (0 without one).
uint64_t state_field(run_state &s, const std::string &command, const char *field_name,
                     bool address)
{
   const auto it = s.m->gfx.packets.find(command);
   const sim_generation *gen = nullptr;
   for (const sim_generation &g : sim_generations)
      gen = g.verx10 == s.verx10 ? &g : gen;
   if (it == s.m->gfx.packets.end() || !gen)
      return 0;
   for (int i = gen->first; i < gen->first + gen->count; i++) {
      if (command != sim_commands[i].name)
         continue;
      const packet p{&sim_commands[i], it->second.data(), (uint32_t)it->second.size(), 0};
      return address ? in_place(p, field_name) : value(p, field_name);
   }
   return 0;
}

bool has_state(run_state &s, const std::string &command)
{
   return s.m->gfx.packets.count(command) != 0;
}

// count dwords at address, or none when no buffer holds them.
std::vector<uint32_t> read_state(run_state &s, uint64_t address, uint32_t count)
{
   std::vector<uint32_t> out(count);
   if (count == 0 || !s.read(s.user, address & s.addr_mask, out.data(), count))
      out.clear();
   return out;
}

// What the draw reads through the pointers in force: each stage's binding table with its
// surface states, its sampler states, and the viewport arrays.
void read_draw_tables(run_state &s, korva_sim_draw_tables *t)
{
   static const char *const stages[5] = {"VS", "HS", "DS", "GS", "PS"};
   const korva_sim_gfx_state &g = s.m->gfx;
   const sim_struct *surface = find_struct(s.verx10, "RENDER_SURFACE_STATE");
   const sim_struct *sampler = find_struct(s.verx10, "SAMPLER_STATE");
   for (int i = 0; i < 5; i++) {
      const std::string st = stages[i];
      const uint32_t entries =
         (uint32_t)state_field(s, "3DSTATE_" + st, "Binding Table Entry Count");
      const uint64_t table = state_field(s, "3DSTATE_BINDING_TABLE_POINTERS_" + st,
                                         ("Pointer to " + st + " Binding Table").c_str(), true);
      if (g.has_surface_base && entries && g.packets.count("3DSTATE_BINDING_TABLE_POINTERS_" + st)) {
         for (uint32_t offset : read_state(s, g.surface_base + table, entries)) {
            korva_sim_surface e;
            e.offset = offset;
            if (offset && surface) {
               e.state = read_state(s, g.surface_base + offset, surface->dwords);
               e.address = struct_field(surface, e.state.data(), (uint32_t)e.state.size(),
                                        "Surface Base Address", true);
            }
            t->binding_tables[i].push_back(e);
         }
      }
      const uint32_t samplers = 4 * (uint32_t)state_field(s, "3DSTATE_" + st, "Sampler Count");
      if (s.m->has_dynamic_base && samplers && sampler &&
          g.packets.count("3DSTATE_SAMPLER_STATE_POINTERS_" + st))
         t->samplers[i] = read_state(
            s, s.m->dynamic_base + state_field(s, "3DSTATE_SAMPLER_STATE_POINTERS_" + st,
                                               ("Pointer to " + st + " Sampler State").c_str(), true),
            samplers * sampler->dwords);
   }
   if (!s.m->has_dynamic_base || !g.packets.count("3DSTATE_CLIP"))
      return;
   const uint32_t viewports = (uint32_t)state_field(s, "3DSTATE_CLIP", "Maximum VP Index") + 1;
   const struct {
      const char *command, *field, *type;
      std::vector<uint32_t> *out;
   } arrays[] = {
      {"3DSTATE_VIEWPORT_STATE_POINTERS_SF_CLIP", "SF Clip Viewport Pointer", "SF_CLIP_VIEWPORT",
       &t->sf_clip_viewports},
      {"3DSTATE_VIEWPORT_STATE_POINTERS_CC", "CC Viewport Pointer", "CC_VIEWPORT", &t->cc_viewports},
      {"3DSTATE_SCISSOR_STATE_POINTERS", "Scissor Rect Pointer", "SCISSOR_RECT", &t->scissors},
   };
   for (const auto &a : arrays) {
      const sim_struct *type = find_struct(s.verx10, a.type);
      if (type && g.packets.count(a.command))
         *a.out = read_state(s, s.m->dynamic_base + state_field(s, a.command, a.field, true),
                             viewports * type->dwords);
   }
}

} // namespace ksim::cs
