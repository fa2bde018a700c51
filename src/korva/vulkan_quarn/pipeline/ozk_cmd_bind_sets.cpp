// Descriptor-set binding and push descriptors on a driver command buffer. Binding only records
// the sets and the dynamic offsets and marks the stages that read them dirty; the next draw or
// dispatch builds their binding tables. A push-descriptor set belongs to the command buffer, one
// per set index and bind point: its descriptors are written on the host and its descriptor
// memory comes from the dynamic state, renewed once the GPU may have read it.

#include <cstring>

#include "korva/qsf/qsf_surf.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/pipeline/ozk_cmd_bind.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/descriptors/ozk_descriptor_set.h"
#include "korva/vulkan_quarn/descriptors/ozk_descriptor_set_layout.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/ozk_report.h"

namespace {

constexpr VkShaderStageFlags kGraphicsStages = 0x1f;
// Bytes of dynamic state kept behind a push set's descriptor memory (see below).
constexpr uint32_t kPushReadSlack = 16;

struct bind_point_ref {
   ozk_bind_point_state *state;
   VkShaderStageFlags stages; // the stages the bind point serves
};

// The bind points a stage mask reaches: compute first, then graphics.
uint32_t bind_points_of(ozk_cmdbuf *cmd, VkShaderStageFlags stages, bind_point_ref out[2])
{
   uint32_t n = 0;
   if (stages & VK_SHADER_STAGE_COMPUTE_BIT)
      out[n++] = {&cmd->state.compute, VK_SHADER_STAGE_COMPUTE_BIT};
   if (stages & kGraphicsStages)
      out[n++] = {&cmd->state.gfx, kGraphicsStages};
   return n;
}

bind_point_ref bind_point_for(ozk_cmdbuf *cmd, uint32_t bind_point)
{
   if (bind_point == VK_PIPELINE_BIND_POINT_COMPUTE)
      return {&cmd->state.compute, VK_SHADER_STAGE_COMPUTE_BIT};
   return {&cmd->state.gfx, kGraphicsStages};
}

uint32_t *dynamic_offsets(ozk_bind_point_state *bp)
{
   return (uint32_t *)(bp->push_constants + OZK_PUSH_DYNAMIC_OFFSETS);
}

inline constexpr uint32_t kDynamicOffsetSlots = (OZK_PUSH_BLOCK_SIZE - OZK_PUSH_DYNAMIC_OFFSETS) / 4;

// Binds set at index on one bind point; dynamic offsets are taken from *offsets (count *left),
// which advance. The stages to mark dirty go to *dirty.
void bind_set(const bind_point_ref &bp, const ozk_pipe_layout *layout,
              uint32_t index, ozk_dset *set, const uint32_t **offsets, uint32_t *left,
              VkShaderStageFlags *dirty)
{
   if (index >= 32)
      return;
   const ozk_dset_layout *set_layout = set->layout;
   const VkShaderStageFlags stages = set_layout->shader_stages & bp.stages;
   const bool push = set->pool == nullptr;
   if (bp.state->sets[index] != set || push)
      *dirty |= stages;
   bp.state->sets[index] = set;
   const uint32_t start = index < layout->num_sets ? layout->sets[index].dynamic_offset_start : 0;
   uint32_t *stored = dynamic_offsets(bp.state);
   for (uint32_t j = 0; j < set_layout->dynamic_offset_count && *left; j++, (*offsets)++, (*left)--) {
      const uint32_t slot = start + j;
      if (slot >= kDynamicOffsetSlots || j >= OZK_MAX_DYNAMIC_OFFSETS)
         continue;
      if (stored[slot] != **offsets) {
         stored[slot] = **offsets;
         *dirty |= set_layout->dynamic_offset_stages[j] & bp.stages;
      }
   }
}

void free_push_set(ozk_cmdbuf *cmd, ozk_push_dset *push)
{
   if (!push)
      return;
   if (push->set.layout)
      vk_set_layout_unref(&cmd->device->vk, &push->set.layout->vk);
   vk_free(ozk_cmdbuf_alloc(cmd), push);
}

} // namespace

void ozk_cmdbuf_release_push_sets(ozk_cmdbuf *cmd)
{
   for (ozk_bind_point_state *bp : {&cmd->state.gfx, &cmd->state.compute}) {
      for (void *&set : bp->push_sets) {
         free_push_set(cmd, (ozk_push_dset *)set);
         set = nullptr;
      }
   }
}

ozk_dset *ozk_cmdbuf_push_descriptor_set(ozk_cmdbuf *cmd, uint32_t bind_point,
                                         ozk_dset_layout *layout, uint32_t index)
{
   if (index >= 32)
      return nullptr;
   if (layout->descriptor_count > OZK_MAX_PUSH_DESCRIPTORS ||
       layout->buffer_view_count > OZK_MAX_PUSH_DESCRIPTORS) {
      ozk_batch_set_error(&cmd->batch,
                          ozk_report(&cmd->device->vk, VK_ERROR_UNKNOWN,
                                     "a push-descriptor layout of %u descriptors",
                                     (unsigned)layout->descriptor_count));
      return nullptr;
   }
   ozk_bind_point_state *bp = bind_point_for(cmd, bind_point).state;
   auto *push = (ozk_push_dset *)bp->push_sets[index];
   if (!push) {
      push = (ozk_push_dset *)vk_zalloc(ozk_cmdbuf_alloc(cmd), sizeof(ozk_push_dset), 8,
                                        VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
      if (!push) {
         ozk_batch_set_error(&cmd->batch, VK_ERROR_OUT_OF_HOST_MEMORY);
         return nullptr;
      }
      push->set.descriptors = push->descriptors;
      push->set.buffer_views = push->buffer_views;
      bp->push_sets[index] = push;
   }
   ozk_dset *set = &push->set;
   if (set->layout != layout) {
      if (set->layout)
         vk_set_layout_unref(&cmd->device->vk, &set->layout->vk);
      vk_set_layout_ref(&layout->vk);
      set->layout = layout;
   }
   set->descriptor_count = layout->descriptor_count;
   set->buffer_view_count = layout->buffer_view_count;
   const uint32_t bytes = layout->descriptor_buffer_size;
   if (bytes && (push->memory.size < bytes || push->gpu_used)) {
      // A shader reads a descriptor at a per-lane offset as one 16-byte texel of the set's
      // buffer surface, which for the last 8-byte descriptor ends 8 bytes past the set; the
      // bytes behind it keep that read inside the dynamic state when the set ends its memory.
      const ozk_state_slice fresh = ozk_cmdbuf_take_dynamic_state(cmd, bytes + kPushReadSlack, 64);
      if (!fresh.map)
         return nullptr;
      if (push->memory.map)
         memcpy(fresh.map, push->memory.map, push->memory.size < bytes ? push->memory.size : bytes);
      push->memory = fresh;
      push->gpu_used = false;
      set->desc_mem = {(uint32_t)fresh.offset, bytes, fresh.map};
      set->desc_addr = {cmd->device->dynamic_state_pool.arena.current_bo,
                        (uint64_t)(int64_t)fresh.offset};
      set->desc_surface_state = ozk_cmdbuf_take_surface_state(cmd);
      if (!set->desc_surface_state.map)
         return nullptr;
      ozk_write_buffer_surface_state(
         cmd->device, set->desc_surface_state,
         ozk_buffer_descriptor_surface_format(cmd->device, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER),
         QSF_SWIZZLE_IDENTITY, QSF_USAGE_CONST, set->desc_addr, bytes, 1);
   }
   return set;
}

VKAPI_ATTR void VKAPI_CALL ozk_CmdBindDescriptorSets2KHR(
   VkCommandBuffer commandBuffer, const VkBindDescriptorSetsInfoKHR *pInfo)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   const ozk_pipe_layout *layout = ozk_pipe_layout_from_handle(pInfo->layout);
   bind_point_ref points[2];
   const uint32_t n = bind_points_of(cmd, pInfo->stageFlags, points);
   for (uint32_t p = 0; p < n; p++) {
      // Each bind point walks the given dynamic offsets afresh.
      const uint32_t *offsets = pInfo->pDynamicOffsets;
      uint32_t left = pInfo->pDynamicOffsets ? pInfo->dynamicOffsetCount : 0;
      VkShaderStageFlags dirty = 0;
      for (uint32_t i = 0; i < pInfo->descriptorSetCount; i++) {
         ozk_dset *set = ozk_dset_from_handle(pInfo->pDescriptorSets[i]);
         if (set)
            bind_set(points[p], layout, pInfo->firstSet + i, set, &offsets, &left, &dirty);
      }
      cmd->state.descriptors_dirty |= dirty;
      cmd->state.push_constants_dirty |= dirty;
   }
}

namespace {

// Writes one descriptor write into a push set, bounded by its layout; false when the command
// must stop.
bool write_push_descriptor(ozk_cmdbuf *cmd, ozk_dset *set, const VkWriteDescriptorSet &w)
{
   const VkResult r = ozk_dset_write_descriptors(cmd->device, set, &cmd->surface_state_alloc, w);
   if (r != VK_SUCCESS) {
      ozk_batch_set_error(&cmd->batch, r);
      return false;
   }
   return true;
}

// Binds a push set at index on the bind point it was pushed for; push sets are always dirty.
void bind_push_set(ozk_cmdbuf *cmd, const bind_point_ref &bp, const ozk_pipe_layout *layout,
                   uint32_t index, ozk_dset *set)
{
   const uint32_t *offsets = nullptr;
   uint32_t left = 0;
   VkShaderStageFlags dirty = 0;
   bind_set(bp, layout, index, set, &offsets, &left, &dirty);
   cmd->state.descriptors_dirty |= dirty;
   cmd->state.push_constants_dirty |= dirty;
}

} // namespace

VKAPI_ATTR void VKAPI_CALL ozk_CmdPushDescriptorSet2KHR(VkCommandBuffer commandBuffer,
                                                        const VkPushDescriptorSetInfoKHR *pInfo)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   const ozk_pipe_layout *layout = ozk_pipe_layout_from_handle(pInfo->layout);
   if (pInfo->set >= layout->num_sets || !layout->sets[pInfo->set].layout)
      return;
   ozk_dset_layout *set_layout = layout->sets[pInfo->set].layout;
   bind_point_ref points[2];
   const uint32_t n = bind_points_of(cmd, pInfo->stageFlags, points);
   for (uint32_t p = 0; p < n; p++) {
      const uint32_t bind_point = points[p].state == &cmd->state.compute
                                     ? VK_PIPELINE_BIND_POINT_COMPUTE
                                     : VK_PIPELINE_BIND_POINT_GRAPHICS;
      ozk_dset *set = ozk_cmdbuf_push_descriptor_set(cmd, bind_point, set_layout, pInfo->set);
      if (!set)
         return;
      for (uint32_t i = 0; i < pInfo->descriptorWriteCount; i++) {
         if (!write_push_descriptor(cmd, set, pInfo->pDescriptorWrites[i]))
            return;
      }
      bind_push_set(cmd, points[p], layout, pInfo->set, set);
   }
}

VKAPI_ATTR void VKAPI_CALL ozk_CmdPushDescriptorSetWithTemplate2KHR(
   VkCommandBuffer commandBuffer, const VkPushDescriptorSetWithTemplateInfoKHR *pInfo)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   const vk_update_template_obj *templ =
      vk_update_template_from_handle(pInfo->descriptorUpdateTemplate);
   const ozk_pipe_layout *layout = ozk_pipe_layout_from_handle(pInfo->layout);
   if (pInfo->set >= layout->num_sets || !layout->sets[pInfo->set].layout)
      return;
   ozk_dset *set = ozk_cmdbuf_push_descriptor_set(cmd, templ->bind_point,
                                                  layout->sets[pInfo->set].layout, pInfo->set);
   if (!set)
      return;
   const VkResult r = ozk_dset_write_template(cmd->device, set, &cmd->surface_state_alloc, templ,
                                              pInfo->pData);
   if (r != VK_SUCCESS) {
      ozk_batch_set_error(&cmd->batch, r);
      return;
   }
   bind_push_set(cmd, bind_point_for(cmd, templ->bind_point), layout, pInfo->set, set);
}
