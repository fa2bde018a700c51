// The 3D state in force: the latest instance of each state command (and of each slot the
// vertex-buffer, stream-output and instancing commands set), and what a draw reads through
// the pointers in force.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korva/sim/cs/cs_state.h"
#include "korva/sim/sim_commands.h"

namespace ksim::cs {

// Keeps the latest instance of a state command, by its name and by its id, and of each slot
// that one sets.
void record_gfx_state(run_state &s, const packet &p)
{
   korva_sim_gfx_state &g = s.m->gfx;
   s.m->gfx_recorded.reset(); // the draws after this one record the state anew
   auto named = g.packets.find(p.c->name);
   if (named == g.packets.end())
      named = g.packets.emplace(p.c->name, std::vector<uint32_t>()).first;
   named->second.assign(p.dw, p.dw + p.n);
   if (s.m->state_by_command.size() < SIM_COMMAND_IDS)
      s.m->state_by_command.resize(SIM_COMMAND_IDS);
   s.m->state_by_command[(size_t)p.c->id].assign(p.dw, p.dw + p.n);
   switch (p.c->id) {
   case CMD_STATE_BASE_ADDRESS:
      if (value(p, fid::STATE_BASE_ADDRESS::surface_state_base_address_modify_enable)) {
         g.has_surface_base = true;
         g.surface_base = in_place(p, fid::STATE_BASE_ADDRESS::surface_state_base_address);
      }
      break;
   case CMD_3DSTATE_VERTEX_BUFFERS: {
      const sim_struct *vb = find_struct(s.verx10, STRUCT_VERTEX_BUFFER_STATE);
      const uint32_t step = p.c->entry_dwords;
      for (uint32_t at = p.c->fixed_dwords; step && at + step <= p.n; at += step) {
         const uint32_t slot =
            (uint32_t)struct_field(vb, p.dw + at, step, fid::VERTEX_BUFFER_STATE::vertex_buffer_index);
         g.vertex_buffers[slot].assign(p.dw + at, p.dw + at + step);
      }
      break;
   }
   case CMD_3DSTATE_SO_BUFFER: {
      const uint32_t index = (uint32_t)value(p, fid::_3DSTATE_SO_BUFFER::so_buffer_index);
      g.so_buffers[index].assign(p.dw, p.dw + p.n);
      if (value(p, fid::_3DSTATE_SO_BUFFER::stream_offset_write_enable))
         s.m->regs[0x5280 + 4 * index] = (uint32_t)value(p, fid::_3DSTATE_SO_BUFFER::stream_offset);
      break;
   }
   case CMD_3DSTATE_VF_INSTANCING:
      g.vf_instancing[(uint32_t)value(p, fid::_3DSTATE_VF_INSTANCING::vertex_element_index)].assign(p.dw, p.dw + p.n);
      break;
   default:
      break;
   }
}

namespace {

// The records no draw holds any more, for the next draws to take (never destroyed: a record may
// be let go of while the process exits).
struct spare_records {
   std::mutex lock;
   std::vector<korva_sim_gfx_state *> spare;
};

constexpr size_t MOST_SPARE_RECORDS = 64;

spare_records &spares()
{
   static spare_records *s = new spare_records;
   return *s;
}

// What a record's last holder calls: the record is kept for another draw, or freed when enough are.
void give_back(const korva_sim_gfx_state *g)
{
   spare_records &s = spares();
   {
      std::lock_guard<std::mutex> held(s.lock);
      if (s.spare.size() < MOST_SPARE_RECORDS) {
         s.spare.push_back(const_cast<korva_sim_gfx_state *>(g));
         return;
      }
   }
   delete g;
}

// Makes `to` hold what `from` does, keeping its nodes and vectors for the keys both have.
template <typename Map>
void assign_in_place(Map &to, const Map &from)
{
   auto t = to.begin();
   for (const auto &[key, value] : from) {
      while (t != to.end() && t->first < key)
         t = to.erase(t);
      if (t == to.end() || key < t->first)
         t = to.emplace_hint(t, key, value);
      else
         t->second.assign(value.begin(), value.end());
      ++t;
   }
   to.erase(t, to.end());
}

} // namespace

std::shared_ptr<const korva_sim_gfx_state> recorded_gfx_state(const korva_sim_gfx_state &g)
{
   korva_sim_gfx_state *r = nullptr;
   {
      spare_records &s = spares();
      std::lock_guard<std::mutex> held(s.lock);
      if (!s.spare.empty()) {
         r = s.spare.back();
         s.spare.pop_back();
      }
   }
   if (!r) {
      r = new korva_sim_gfx_state(g);
   } else {
      assign_in_place(r->packets, g.packets);
      assign_in_place(r->vertex_buffers, g.vertex_buffers);
      assign_in_place(r->so_buffers, g.so_buffers);
      assign_in_place(r->vf_instancing, g.vf_instancing);
      r->has_surface_base = g.has_surface_base;
      r->surface_base = g.surface_base;
   }
   return std::shared_ptr<const korva_sim_gfx_state>(r, give_back);
}

const std::vector<uint32_t> *latest_state(run_state &s, sim_command_id id)
{
   const auto &by = s.m->state_by_command;
   return (size_t)id < by.size() && !by[(size_t)id].empty() ? &by[(size_t)id] : nullptr;
}

bool has_state(run_state &s, sim_command_id id)
{
   return latest_state(s, id) != nullptr;
}

// A field of the latest instance of the state command it belongs to (0 without one).
uint64_t state_field(run_state &s, uint16_t field_id, bool address)
{
   const sim_command_id id = (sim_command_id)sim_field_command[field_id];
   const std::vector<uint32_t> *dw = id < SIM_COMMAND_IDS ? latest_state(s, id) : nullptr;
   const sim_command *c = dw ? gen_command(s.verx10, id) : nullptr;
   if (!c)
      return 0;
   const packet p{c, dw->data(), (uint32_t)dw->size(), 0};
   return address ? in_place(p, field_id) : value(p, field_id);
}

// count dwords at address, or none when no buffer holds them.
std::vector<uint32_t> read_state(run_state &s, uint64_t address, uint32_t count)
{
   std::vector<uint32_t> out(count);
   if (count == 0 || !run_read(s, address, out.data(), count))
      out.clear();
   return out;
}

// The commands each shader stage's tables and constants come from.
const stage_commands stage_state[5] = {
   {CMD_3DSTATE_VS, CMD_3DSTATE_BINDING_TABLE_POINTERS_VS, CMD_3DSTATE_SAMPLER_STATE_POINTERS_VS, CMD_3DSTATE_CONSTANT_VS,
    fid::_3DSTATE_VS::binding_table_entry_count, fid::_3DSTATE_VS::sampler_count,
    fid::_3DSTATE_BINDING_TABLE_POINTERS_VS::pointer_to_vs_binding_table,
    fid::_3DSTATE_SAMPLER_STATE_POINTERS_VS::pointer_to_vs_sampler_state, fid::_3DSTATE_VS::scratch_space_base_pointer},
   {CMD_3DSTATE_HS, CMD_3DSTATE_BINDING_TABLE_POINTERS_HS, CMD_3DSTATE_SAMPLER_STATE_POINTERS_HS, CMD_3DSTATE_CONSTANT_HS,
    fid::_3DSTATE_HS::binding_table_entry_count, fid::_3DSTATE_HS::sampler_count,
    fid::_3DSTATE_BINDING_TABLE_POINTERS_HS::pointer_to_hs_binding_table,
    fid::_3DSTATE_SAMPLER_STATE_POINTERS_HS::pointer_to_hs_sampler_state, fid::_3DSTATE_HS::scratch_space_base_pointer},
   {CMD_3DSTATE_DS, CMD_3DSTATE_BINDING_TABLE_POINTERS_DS, CMD_3DSTATE_SAMPLER_STATE_POINTERS_DS, CMD_3DSTATE_CONSTANT_DS,
    fid::_3DSTATE_DS::binding_table_entry_count, fid::_3DSTATE_DS::sampler_count,
    fid::_3DSTATE_BINDING_TABLE_POINTERS_DS::pointer_to_ds_binding_table,
    fid::_3DSTATE_SAMPLER_STATE_POINTERS_DS::pointer_to_ds_sampler_state, fid::_3DSTATE_DS::scratch_space_base_pointer},
   {CMD_3DSTATE_GS, CMD_3DSTATE_BINDING_TABLE_POINTERS_GS, CMD_3DSTATE_SAMPLER_STATE_POINTERS_GS, CMD_3DSTATE_CONSTANT_GS,
    fid::_3DSTATE_GS::binding_table_entry_count, fid::_3DSTATE_GS::sampler_count,
    fid::_3DSTATE_BINDING_TABLE_POINTERS_GS::pointer_to_gs_binding_table,
    fid::_3DSTATE_SAMPLER_STATE_POINTERS_GS::pointer_to_gs_sampler_state, fid::_3DSTATE_GS::scratch_space_base_pointer},
   {CMD_3DSTATE_PS, CMD_3DSTATE_BINDING_TABLE_POINTERS_PS, CMD_3DSTATE_SAMPLER_STATE_POINTERS_PS, CMD_3DSTATE_CONSTANT_PS,
    fid::_3DSTATE_PS::binding_table_entry_count, fid::_3DSTATE_PS::sampler_count,
    fid::_3DSTATE_BINDING_TABLE_POINTERS_PS::pointer_to_ps_binding_table,
    fid::_3DSTATE_SAMPLER_STATE_POINTERS_PS::pointer_to_ps_sampler_state, fid::_3DSTATE_PS::scratch_space_base_pointer},
};

// What the draw reads through the pointers in force: each stage's binding table with its
// surface states, its sampler states, and the viewport arrays.
void read_draw_tables(run_state &s, korva_sim_draw_tables *t)
{
   const korva_sim_gfx_state &g = s.m->gfx;
   const sim_struct *surface = find_struct(s.verx10, STRUCT_RENDER_SURFACE_STATE);
   const sim_struct *sampler = find_struct(s.verx10, STRUCT_SAMPLER_STATE);
   for (int i = 0; i < 5; i++) {
      const stage_commands &st = stage_state[i];
      const uint32_t entries = (uint32_t)state_field(s, st.binding_table_entry_count);
      const uint64_t table = state_field(s, st.binding_table_pointer, true);
      if (g.has_surface_base && entries && has_state(s, st.binding_table_pointers)) {
         for (uint32_t offset : read_state(s, g.surface_base + table, entries)) {
            korva_sim_surface e;
            e.offset = offset;
            if (offset && surface) {
               e.state = read_state(s, g.surface_base + offset, surface->dwords);
               e.address = struct_field(surface, e.state.data(), (uint32_t)e.state.size(),
                                        fid::RENDER_SURFACE_STATE::surface_base_address, true);
            }
            t->binding_tables[i].push_back(e);
         }
      }
      const uint32_t samplers = 4 * (uint32_t)state_field(s, st.sampler_count);
      if (s.m->has_dynamic_base && samplers && sampler && has_state(s, st.sampler_state_pointers))
         t->samplers[i] = read_state(s, s.m->dynamic_base + state_field(s, st.sampler_state_pointer, true),
                                     samplers * sampler->dwords);
   }
   if (!s.m->has_dynamic_base || !has_state(s, CMD_3DSTATE_CLIP))
      return;
   const uint32_t viewports = (uint32_t)state_field(s, fid::_3DSTATE_CLIP::maximum_vp_index) + 1;
   const struct {
      sim_command_id command;
      uint16_t field;
      sim_struct_id type;
      std::vector<uint32_t> *out;
   } arrays[] = {
      {CMD_3DSTATE_VIEWPORT_STATE_POINTERS_SF_CLIP,
       fid::_3DSTATE_VIEWPORT_STATE_POINTERS_SF_CLIP::sf_clip_viewport_pointer, STRUCT_SF_CLIP_VIEWPORT,
       &t->sf_clip_viewports},
      {CMD_3DSTATE_VIEWPORT_STATE_POINTERS_CC, fid::_3DSTATE_VIEWPORT_STATE_POINTERS_CC::cc_viewport_pointer,
       STRUCT_CC_VIEWPORT, &t->cc_viewports},
      {CMD_3DSTATE_SCISSOR_STATE_POINTERS, fid::_3DSTATE_SCISSOR_STATE_POINTERS::scissor_rect_pointer,
       STRUCT_SCISSOR_RECT, &t->scissors},
   };
   for (const auto &a : arrays) {
      const sim_struct *type = find_struct(s.verx10, a.type);
      if (type && has_state(s, a.command))
         *a.out = read_state(s, s.m->dynamic_base + state_field(s, a.field, true), viewports * type->dwords);
   }
}

} // namespace ksim::cs
