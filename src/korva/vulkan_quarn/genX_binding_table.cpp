// One stage's binding table and sampler table from its bind map. A binding table holds, per
// entry, the offset of a surface state from the surface-state base (the current binding-table
// block), or 0 for a null entry; a sampler table holds the packed sampler states of the bound
// samplers. Surface states written here hold GPU addresses that are recorded in the command
// buffer's surface relocations.
//
// The entries resolved here are the null entry, the workgroup counts and the shader's constant
// data. Entries that name a descriptor of a bound set, a set's descriptor buffer or a colour
// attachment are written as null entries: nothing binds descriptor sets or begins a rendering
// on these command buffers yet.
#include "korva/qsf/qsf_surf.h"
#include "korva/vulkan_quarn/genX_compute.h"
#include "korva/vulkan_quarn/genX_prefix.h"
#include "korva/vulkan_quarn/ozk_buffer.h"
#include "korva/vulkan_quarn/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/ozk_descriptor_set.h"
#include "korva/vulkan_quarn/ozk_device.h"
#include "korva/vulkan_quarn/ozk_physdev.h"
#include "korva/vulkan_quarn/ozk_sampler.h"
#include "korva/vulkan_quarn/ozk_shader_bin.h"

namespace {

// Records the main address of the surface state at state_offset: a relocation where the
// kernel relocates (always before generation 8), else a dependency on the pinned buffer. Client
// memory is resident in softpin mode and needs no record.
void add_surface_reloc(ozk_cmdbuf *cmd, int32_t state_offset, ozk_gpu_addr address, bool client)
{
   if (!address.bo)
      return;
   ozk_logical_device *device = cmd->device;
   const VkAllocationCallbacks *alloc = cmd->batch.alloc;
   VkResult result = VK_SUCCESS;
   if (KORVA_VERX10 < 80 || device->physical->use_relocations)
      result = ozk_reloc_table_add_address(&cmd->surface_relocs, alloc,
                                           (uint32_t)state_offset + device->qsf_dev.ss_addr_offset,
                                           address.bo, (uint32_t)address.offset, nullptr);
   else if (!client)
      result = ozk_reloc_table_mark_bo(&cmd->surface_relocs, alloc, ozk_bo_unwrap(address.bo));
   ozk_batch_set_error(&cmd->batch, result);
}

// A new buffer surface state over [address, address + size); its offset, or false when the
// surface-state stream has no room.
bool buffer_state(ozk_cmdbuf *cmd, VkDescriptorType type, ozk_gpu_addr address, uint32_t size,
                  bool client, int32_t *offset)
{
   const ozk_state_slice state = ozk_cmdbuf_take_surface_state(cmd);
   if (!state.map)
      return false;
   ozk_logical_device *device = cmd->device;
   ozk_write_buffer_surface_state(device, state, ozk_buffer_descriptor_surface_format(device, type),
                                  QSF_SWIZZLE_IDENTITY, QSF_USAGE_CONST, address, size, 1);
   add_surface_reloc(cmd, state.offset, address, client);
   *offset = state.offset;
   return true;
}

} // namespace

VkResult OZK_GENX(fill_stage_binding_table)(ozk_cmdbuf *cmd, ozk_bind_point_state *state,
                                            const ozk_kernel_bin *bin, ozk_state_slice *out)
{
   (void)state;
   const ozk_bind_map &map = bin->bind_map;
   if (map.surface_count == 0) {
      *out = {};
      return VK_SUCCESS;
   }
   int32_t bias = 0;
   *out = ozk_cmdbuf_reserve_binding_table(cmd, map.surface_count, &bias);
   if (!out->map)
      return VK_ERROR_OUT_OF_DEVICE_MEMORY;
   auto *entries = (uint32_t *)out->map;
   ozk_logical_device *device = cmd->device;
   for (uint32_t s = 0; s < map.surface_count; s++) {
      const ozk_bind_map_surface_entry &e = map.surface_entries[s];
      int32_t offset = 0;
      if (e.set == OZK_BIND_SET_NUM_WORKGROUPS) {
         if (!buffer_state(cmd, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, cmd->state.num_workgroups_addr,
                           12, true, &offset))
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
      } else if (e.set == OZK_BIND_SET_SHADER_CONSTANTS) {
         const ozk_gpu_addr constants = {
            device->instruction_state_pool.arena.current_bo,
            (uint64_t)(bin->kernel.offset + (int64_t)bin->prog_data->const_data_offset)};
         if (!buffer_state(cmd, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, constants,
                           bin->prog_data->const_data_size, false, &offset))
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
      } else {
         entries[s] = 0;
         continue;
      }
      entries[s] = (uint32_t)(offset + bias);
   }
   return VK_SUCCESS;
}

VkResult OZK_GENX(alloc_stage_sampler_table)(ozk_cmdbuf *cmd, ozk_bind_point_state *state,
                                             const ozk_kernel_bin *bin, ozk_state_slice *out)
{
   const ozk_bind_map &map = bin->bind_map;
   if (map.sampler_count == 0) {
      *out = {};
      return VK_SUCCESS;
   }
   *out = ozk_cmdbuf_take_dynamic_state(cmd, map.sampler_count * 16, 32);
   if (!out->map)
      return VK_ERROR_OUT_OF_DEVICE_MEMORY;
   auto *table = (uint32_t(*)[4])out->map;
   for (uint32_t i = 0; i < map.sampler_count; i++) {
      const ozk_bind_map_sampler_entry &e = map.sampler_entries[i];
      const auto *set = e.set < 32 ? (const ozk_dset *)state->sets[e.set] : nullptr;
      if (!set || e.index >= set->descriptor_count)
         continue;
      const ozk_descriptor &d = set->descriptors[e.index];
      if ((d.type == VK_DESCRIPTOR_TYPE_SAMPLER ||
           d.type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) &&
          d.image.sampler && e.plane < 3)
         memcpy(table[i], d.image.sampler->plane_state[e.plane], 16);
   }
   return VK_SUCCESS;
}
