// GPGPU_WALKER on the execution units: the compute state in force (the interface descriptor, the
// CURBE, the VFE state) and the execution units' access to memory, surfaces and samplers.
#include <mutex>
#include <string>
#include <vector>

#include "korva/sim/cs/cs_eu_states.h"
#include "korva/sim/cs/cs_state.h"
#include "korva/sim/eu/eu_dispatch.h"
#include "korva/sim/sim_commands.h"

namespace ksim::cs {

// Hands out one device per generation, built on first request and kept until the process ends, so
// callers may hold the pointer. The devices stay in a static array because their tables point into
// the object itself and it cannot be moved.
const ksim_eu_device *eu_device(int verx10)
{
   static ksim_eu_device devices[3];
   static bool ready[3];
   static std::mutex lock;
   // Every value but 70 and 75 shares slot 2, which is initialised with the first such value to
   // arrive.
   const int i = verx10 == 70 ? 0 : verx10 == 75 ? 1 : 2;
   // Held across the initialisation, so a second host thread asking for the same generation waits
   // for finished tables instead of seeing half-built ones.
   std::lock_guard<std::mutex> held(lock);
   if (!ready[i]) {
      ksim_eu_device_init(&devices[i], verx10);
      ready[i] = true;
   }
   return &devices[i];
}

// Like the other callbacks here, it needs `user` to be the eu_memory that eu_memory_of stored in
// the dispatch.
bool eu_read(void *user, uint64_t address, uint32_t *out, uint32_t count)
{
   return run_read(*((eu_memory *)user)->s, address, out, count);
}

bool eu_write(void *user, uint64_t address, const uint32_t *data, uint32_t count)
{
   return run_write(*((eu_memory *)user)->s, address, data, count);
}

bool eu_surface(void *user, uint64_t address, ksim_eu_surface *out, std::string *error)
{
   run_state &s = *((eu_memory *)user)->s;
   // The address is cut to the run's address width before the state is read.
   if (!korva_sim_read_surface_state(s.verx10, s.read, s.user, address & s.addr_mask, out, error))
      return false;
   // Set after the read, because the choice depends on the tiling just decoded: 2 takes the X
   // swizzle, 3 the Y swizzle, anything else none.
   out->bit6_swizzle = (uint8_t)(out->tiling == 2 ? s.m->swizzle_x : out->tiling == 3 ? s.m->swizzle_y : 0);
   return true;
}

bool eu_sampler(void *user, uint64_t address, ksim_eu_sampler *out, std::string *error)
{
   run_state &s = *((eu_memory *)user)->s;
   return korva_sim_read_sampler_state(s.verx10, s.read, s.user, address & s.addr_mask, out, error);
}

// Only pointers are stored, so both `s` and `mem` must outlive the dispatch's run.
void eu_memory_of(run_state &s, eu_memory *mem, ksim_eu_dispatch *e)
{
   mem->s = &s;
   e->read = eu_read;
   e->write = eu_write;
   e->user = mem;
   e->addr_mask = s.addr_mask;
   e->map = s.map;
   e->surface = eu_surface;
   e->sampler = eu_sampler;
   korva_sim_state_dwords(s.verx10, e);
}

// Per Thread Scratch Space: 1 KiB units minus one on generation 7, a power of two from 2 KiB
// on 7.5 and from 1 KiB on 8.
uint32_t scratch_bytes(int verx10, uint32_t code)
{
   // Code 3 gives (3 + 1) * 1024 = 4096 bytes.
   if (verx10 == 70)
      return (code + 1) * 1024;
   // Code 2 gives 8 KiB on 7.5 and 4 KiB on 8. Codes above 11 count as 11, which bounds the shift:
   // at most 4 MiB and 2 MiB.
   return (verx10 == 75 ? 2048u : 1024u) << (code > 11 ? 11 : code);
}

// Runs the walker's kernel over its thread groups with the compute state in force. A walker
// before any interface descriptor was loaded has no kernel to run and is only recorded.
bool run_walker(run_state &s, const packet &p, korva_sim_cs_draw *d)
{
   namespace idd = fid::INTERFACE_DESCRIPTOR_DATA;
   const sim_struct *ids = find_struct(s.verx10, STRUCT_INTERFACE_DESCRIPTOR_DATA);
   const uint32_t index = (uint32_t)value(p, fid::GPGPU_WALKER::interface_descriptor_offset);
   // Succeeds without touching d->ran or d->cycles.
   if (s.m->interface_descriptor.empty())
      return true;
   // The whole descriptor must lie in the loaded data: index 2 needs three descriptors' worth of
   // dwords.
   if (!ids || s.m->interface_descriptor.size() < (index + 1) * ids->dwords) {
      *s.error = "no interface descriptor " + std::to_string(index) + " was loaded";
      return false;
   }
   const uint32_t *id = s.m->interface_descriptor.data() + index * ids->dwords;
   const uint32_t n = ids->dwords;
   auto idf = [&](uint16_t f, bool address = false) { return struct_field(ids, id, n, f, address); };
   ksim_eu_dispatch e;
   e.device = eu_device(s.verx10);
   eu_memory mem{&s};
   eu_memory_of(s, &mem, &e);
   e.kernel = s.m->instruction_base + idf(idd::kernel_start_pointer, true) + (idf(idd::kernel_start_pointer_high) << 32);
   e.general_base = s.m->general_base;
   e.surface_base = s.m->gfx.surface_base;
   e.binding_table = e.surface_base + idf(idd::binding_table_pointer, true);
   e.binding_table_entries = (uint32_t)idf(idd::binding_table_entry_count);
   // Stays an offset, unlike the binding table, which already has its base added; the dynamic base
   // is passed separately below.
   e.sampler_state = (uint32_t)idf(idd::sampler_state_pointer, true);
   e.simd = d->simd_size;
   e.threads = (uint32_t)idf(idd::number_of_threads_in_gpgpu_thread_group);
   // The thread count is stated both in the descriptor and in the walker, and the run is refused
   // when they differ.
   if (e.threads != d->threads) {
      *s.error = "the interface descriptor has " + std::to_string(e.threads) + " threads per group, the walker " +
                 std::to_string(d->threads);
      return false;
   }
   e.right_mask = d->right_mask;
   static const uint16_t starts[3] = {fid::GPGPU_WALKER::thread_group_id_starting_x,
                                      fid::GPGPU_WALKER::thread_group_id_starting_y,
                                      fid::GPGPU_WALKER::thread_group_id_starting_resume_z};
   for (int i = 0; i < 3; i++) {
      e.groups[i] = d->groups[i];
      e.group_start[i] = (uint32_t)value(p, starts[i]);
   }
   // Points at the loaded constants without copying them, so they must not change while the kernel
   // runs.
   e.curbe = &s.m->curbe;
   // Generation 8 takes the per-thread length from a different descriptor field than 7 and 7.5.
   e.per_thread_regs = (uint32_t)(s.verx10 >= 80 ? idf(idd::constant_indirect_urb_entry_read_length)
                                                 : idf(idd::constant_urb_entry_read_length));
   e.cross_thread_regs = (uint32_t)idf(idd::cross_thread_constant_data_read_length);
   e.slm_bytes = ksim_eu_slm_bytes(s.verx10, (uint32_t)idf(idd::shared_local_memory_size));
   e.barrier = idf(idd::barrier_enable) != 0;
   const sim_command *vfe = gen_command(s.verx10, CMD_MEDIA_VFE_STATE);
   if (vfe && !s.m->vfe.empty()) {
      // The saved dwords are wrapped as a packet again so that the usual field readers work on
      // them.
      const packet vp{vfe, s.m->vfe.data(), (uint32_t)s.m->vfe.size(), 0};
      e.scratch_base = in_place(vp, fid::MEDIA_VFE_STATE::scratch_space_base_pointer);
      // Without a scratch base the size is left at the dispatch's default.
      if (e.scratch_base)
         e.scratch_per_thread = scratch_bytes(s.verx10, (uint32_t)value(vp, fid::MEDIA_VFE_STATE::per_thread_scratch_space));
   }
   e.dynamic_base = s.m->dynamic_base;
   e.cycle_limit = s.m->cycle_limit;
   std::string why;
   const bool ok = ksim_eu_dispatch_run(e, &d->cycles, &why);
   d->ran = ok;
   if (!ok)
      *s.error = "the kernel at " + hex(e.kernel) + ": " + why;
   return ok;
}

// Reads bytes of dynamic state at offset from the dynamic-state base (nothing without a base).
bool read_dynamic(run_state &s, uint64_t offset, uint64_t bytes, std::vector<uint32_t> *out)
{
   // Cleared before any check, so a load that is refused or has no base also drops the earlier
   // contents; a walker then finds no descriptor and runs nothing.
   out->clear();
   if (!s.m->has_dynamic_base)
      return true;
   // Bounds the allocation, since the length comes straight from the command.
   if (bytes > 65536) {
      *s.error = "loads " + std::to_string(bytes) + " bytes of dynamic state";
      return false;
   }
   // A length that is not a multiple of 4 is rounded down: 70 bytes load 17 dwords.
   out->resize((size_t)(bytes / 4));
   return out->empty() || mem_read(s, s.m->dynamic_base + offset, out->data(), (uint32_t)out->size());
}

// The commands that set the compute state a walker runs with.
bool compute_state(run_state &s, const packet &p)
{
   switch (p.c->id) {
   case CMD_PIPELINE_SELECT:
      s.m->pipeline_select = (uint32_t)value(p, fid::PIPELINE_SELECT::pipeline_selection);
      return true;
   case CMD_STATE_BASE_ADDRESS: {
      namespace sba = fid::STATE_BASE_ADDRESS;
      // Each base changes only when its own modify bit is set; otherwise the earlier one stays in
      // force.
      if (value(p, sba::dynamic_state_base_address_modify_enable)) {
         s.m->has_dynamic_base = true;
         s.m->dynamic_base = in_place(p, sba::dynamic_state_base_address);
      }
      if (value(p, sba::general_state_base_address_modify_enable))
         s.m->general_base = in_place(p, sba::general_state_base_address);
      if (value(p, sba::instruction_base_address_modify_enable))
         s.m->instruction_base = in_place(p, sba::instruction_base_address);
      return true;
   }
   case CMD_MEDIA_VFE_STATE:
      // Kept undecoded; run_walker reads the scratch fields from it when a walker arrives.
      s.m->vfe.assign(p.dw, p.dw + p.n);
      return true;
   case CMD_MEDIA_INTERFACE_DESCRIPTOR_LOAD:
      // The data is copied now, from the dynamic base in force at this command, so a later base
      // change does not affect descriptors already loaded.
      return read_dynamic(s, in_place(p, fid::MEDIA_INTERFACE_DESCRIPTOR_LOAD::interface_descriptor_data_start_address),
                          value(p, fid::MEDIA_INTERFACE_DESCRIPTOR_LOAD::interface_descriptor_total_length),
                          &s.m->interface_descriptor);
   case CMD_MEDIA_CURBE_LOAD:
      return read_dynamic(s, value(p, fid::MEDIA_CURBE_LOAD::curbe_data_start_address),
                          value(p, fid::MEDIA_CURBE_LOAD::curbe_total_data_length), &s.m->curbe);
   default:
      // Other commands change nothing here and count as success.
      return true;
   }
}

} // namespace ksim::cs
