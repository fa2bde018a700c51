// One stage's binding table and sampler table from its bind map. A binding table holds, per
// entry, the offset of a surface state from the surface-state base (the current binding-table
// block), or 0 for a null entry; a sampler table holds the packed sampler states of the bound
// samplers. Surface states written here hold GPU addresses that are recorded in the command
// buffer's surface relocations.
//
// Entries name a descriptor of a bound set, a bound set's descriptor buffer, the workgroup
// counts, the shader's constant data or a colour attachment of the current rendering. An entry
// with nothing to read (a descriptor without a view or buffer, an index past the set, a sampler
// in a surface slot) gets the device's null surface state, a colour attachment past the
// rendering's count the rendering's null surface state; sampler slots without a sampler hold
// zeros.
#include <algorithm>

#include "korva/qsf/qsf_surf.h"
#include "korva/vulkan_quarn/genX/genX_compute.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/resources/ozk_format.h"
#include "korva/vulkan_quarn/pipeline/ozk_cmd_bind.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/descriptors/ozk_descriptor_set.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "korva/vulkan_quarn/descriptors/ozk_sampler.h"
#include "korva/vulkan_quarn/pipeline/ozk_shader_bin.h"
#include "util/log/log.h"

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

// A new buffer surface state of a descriptor type's format over [address, address + size).
bool buffer_state(ozk_cmdbuf *cmd, VkDescriptorType type, ozk_gpu_addr address, uint32_t size,
                  bool client, int32_t *offset)
{
   return OZK_GENX(emit_buffer_surface_state)(cmd, ozk_buffer_descriptor_surface_format(cmd->device, type),
                                              QSF_USAGE_CONST, address, size, client, offset);
}

// Records the addresses an image view's surface state holds: the main one as any surface
// address, the auxiliary and clear-colour ones always as relocations.
void add_surface_state_relocs(ozk_cmdbuf *cmd, const ozk_surface_state_record &record)
{
   add_surface_reloc(cmd, record.state.offset, record.address, true);
   const qsf_device &qsf = cmd->device->qsf_dev;
   const VkAllocationCallbacks *alloc = cmd->batch.alloc;
   const struct {
      ozk_gpu_addr address;
      uint32_t field;
   } extra[] = {{record.aux_address, qsf.ss_aux_addr_offset},
                {record.clear_address, qsf.ss_clear_state_offset}};
   for (const auto &x : extra) {
      if (!x.address.bo || x.field == 0)
         continue;
      ozk_batch_set_error(&cmd->batch,
                          ozk_reloc_table_add_address(&cmd->surface_relocs, alloc,
                                                      (uint32_t)record.state.offset + x.field,
                                                      x.address.bo, (uint32_t)x.address.offset,
                                                      nullptr));
   }
}

// The dynamic buffer of d at the entry's dynamic offset, as a surface state of its own.
bool dynamic_buffer_state(ozk_cmdbuf *cmd, ozk_bind_point_state *state, const ozk_descriptor &d,
                          uint32_t dyn_index, int32_t *offset)
{
   const ozk_buffer_obj *buffer = d.buffer.buffer;
   uint32_t dynamic = 0;
   if (dyn_index < (OZK_PUSH_BLOCK_SIZE - OZK_PUSH_DYNAMIC_OFFSETS) / 4)
      memcpy(&dynamic, state->push_constants + OZK_PUSH_DYNAMIC_OFFSETS + 4 * dyn_index, 4);
   const uint64_t size = buffer->vk.size;
   uint64_t start = d.buffer.offset + dynamic;
   start = start < size ? start : size;
   uint64_t range = d.buffer.range < size - start ? d.buffer.range : size - start;
   range = (uint32_t)range;
   const bool uniform = d.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
   // Whole 64-byte units for uniform buffers, but never past the buffer's end.
   if (uniform)
      range = std::min<uint64_t>((range + 63) & ~63ull, size - start);
   ozk_state_slice slice;
   if (ozk_state_linear_take(&cmd->surface_state_alloc, 64, 64, &slice) != VK_SUCCESS || !slice.map)
      return false;
   ozk_logical_device *device = cmd->device;
   const ozk_gpu_addr address = {buffer->address.bo, buffer->address.offset + start};
   ozk_write_buffer_surface_state(device, slice, ozk_buffer_descriptor_surface_format(device, (VkDescriptorType)d.type),
                                  QSF_SWIZZLE_IDENTITY, uniform ? QSF_USAGE_CONST : QSF_USAGE_STORAGE,
                                  address, range, 1);
   add_surface_reloc(cmd, slice.offset, address, true);
   *offset = slice.offset;
   return true;
}

// The surface state of one descriptor entry: false when no surface state could be made, else
// *offset is the state's offset, or *null is set for an entry with nothing to read and *skip
// for one left as it is.
bool descriptor_state(ozk_cmdbuf *cmd, ozk_bind_point_state *state,
                      const ozk_bind_map_surface_entry &e, int32_t *offset, bool *null, bool *skip)
{
   const auto *set = (const ozk_dset *)state->sets[e.set];
   if (!set || e.index >= set->descriptor_count) {
      *skip = true;
      return true;
   }
   const ozk_descriptor &d = set->descriptors[e.index];
   const ozk_surface_state_record *record = nullptr;
   const ozk_buffer_view_obj *view = nullptr;
   const ozk_state_slice *view_state = nullptr;
   switch (d.type) {
   case VK_DESCRIPTOR_TYPE_SAMPLER:
      *skip = true;
      return true;
   case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
   case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
   case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT:
   case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE: {
      if (!d.image.view || e.plane >= d.image.view->n_planes)
         break;
      const ozk_image_view_plane &plane = d.image.view->planes[e.plane];
      if (d.type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE)
         record = e.lowered_storage ? &plane.lowered_storage_state : &plane.storage_state;
      else
         record = d.image.layout == VK_IMAGE_LAYOUT_GENERAL ? &plane.general_sampler_state
                                                            : &plane.optimal_sampler_state;
      if (d.type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE && record->state.offset == 0) {
         util_log_emit(UTIL_LOG_ERROR, OZK_LOG_TAG,
                       "Bound a image to a descriptor where the descriptor does not have "
                       "NonReadable set and the image does not have a corresponding SPIR-V "
                       "format enum.");
         *offset = 0;
         return true;
      }
      add_surface_state_relocs(cmd, *record);
      *offset = record->state.offset;
      return true;
   }
   case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
   case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
   case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
      view = d.type == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER ? d.texel.view : d.buffer.view;
      if (view)
         view_state = &view->uniform_state;
      break;
   case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER:
      view = d.texel.view;
      if (view)
         view_state = e.lowered_storage ? &view->lowered_storage_state : &view->storage_state;
      break;
   case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
   case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC:
      if (!d.buffer.buffer)
         break;
      return dynamic_buffer_state(cmd, state, d, e.plane, offset);
   default:
      break;
   }
   if (view_state && view_state->map) {
      add_surface_reloc(cmd, view_state->offset, view->address, true);
      *offset = view_state->offset;
      return true;
   }
   *null = true;
   return true;
}

} // namespace

bool OZK_GENX(emit_buffer_surface_state)(ozk_cmdbuf *cmd, uint32_t format, uint64_t usage,
                                         ozk_gpu_addr address, uint32_t size, bool client,
                                         int32_t *offset)
{
   const ozk_state_slice state = ozk_cmdbuf_take_surface_state(cmd);
   if (!state.map)
      return false;
   ozk_write_buffer_surface_state(cmd->device, state, (qsf_format)format, QSF_SWIZZLE_IDENTITY,
                                  usage, address, size, 1);
   add_surface_reloc(cmd, state.offset, address, client);
   *offset = state.offset;
   return true;
}

VkResult OZK_GENX(fill_stage_binding_table)(ozk_cmdbuf *cmd, ozk_bind_point_state *state,
                                            const ozk_kernel_bin *bin, ozk_state_slice *out)
{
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
   const int32_t null_state = device->null_surface_state.offset;
   const ozk_rendering_state &rendering = cmd->state.rendering;
   for (uint32_t s = 0; s < map.surface_count; s++) {
      const ozk_bind_map_surface_entry &e = map.surface_entries[s];
      int32_t offset = 0;
      if (e.set == OZK_BIND_SET_NULL) {
         entries[s] = 0;
         continue;
      }
      if (e.set == OZK_BIND_SET_COLOR_ATTACHMENT) {
         // Rendering begin recorded the attachments' addresses.
         if (e.index < rendering.color_att_count)
            offset = rendering.color_atts[e.index].surface_state.state.offset;
         else
            offset = rendering.null_surface_state.map ? rendering.null_surface_state.offset
                                                      : null_state;
      } else if (e.set == OZK_BIND_SET_NUM_WORKGROUPS) {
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
      } else if (e.set == OZK_BIND_SET_DESCRIPTOR_BUFFER) {
         auto *set = e.index < 32 ? (ozk_dset *)state->sets[e.index] : nullptr;
         if (!set || !set->desc_surface_state.map) {
            entries[s] = 0;
            continue;
         }
         // The GPU reads the push set's memory from now on: the next push takes new memory.
         if (!set->pool)
            ((ozk_push_dset *)set)->gpu_used = true;
         add_surface_reloc(cmd, set->desc_surface_state.offset, set->desc_addr, false);
         offset = set->desc_surface_state.offset;
      } else if (e.set < 32) {
         bool null = false, skip = false;
         if (!descriptor_state(cmd, state, e, &offset, &null, &skip))
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
         if (skip || null)
            offset = null_state;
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
   memset(table, 0, map.sampler_count * 16);
   for (uint32_t i = 0; i < map.sampler_count; i++) {
      const ozk_bind_map_sampler_entry &e = map.sampler_entries[i];
      const auto *set = e.set < 32 ? (const ozk_dset *)state->sets[e.set] : nullptr;
      if (!set || e.index >= set->descriptor_count)
         continue;
      const ozk_descriptor &d = set->descriptors[e.index];
      if ((d.type == VK_DESCRIPTOR_TYPE_SAMPLER ||
           d.type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) &&
          d.image.sampler && e.plane < 3) {
         memcpy(table[i], d.image.sampler->plane_state[e.plane], 16);
         // With its view at hand, the sampler points at the border colour its format reads.
         const ozk_image_view_obj *view = d.image.view;
         if (d.type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER && view && e.plane < view->n_planes)
            table[i][2] = ozk_border_color_pointer_for_format(
               KORVA_VERX10, table[i][2], view->planes[e.plane].view.format,
               ozk_format_reads_through_stand_in(cmd->device->info, view->vk.format));
      }
   }
   return VK_SUCCESS;
}
