// The driver command buffer: create, reset and destroy for command pools, the state allocators
// every command takes its states from, and the generation-independent binding commands.

#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/pipeline/ozk_cmd_bind.h"

#include <cstring>

#include "korva/devinfo/korva_tracepoints.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_measure.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "vulkan/runtime/rendering/dynamic_state.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/object/object.h"

// Creates, recycles and destroys command buffers for their pool, hands out GPU state memory while
// commands are recorded, and records buffer bindings and push constants. Creation builds the
// runtime part, memory context, batch chain and allocators in that order, since later parts use
// earlier ones, and destruction frees the memory context only after the arrays that live in it.
// The binding commands write no GPU commands here: they store into cmd->state and, for vertex
// buffers and push constants, set dirty bits. State requests share one helper that turns an
// allocation failure into a batch error, so recording functions need not return one.
static constexpr char OZK_CMD_BUFFER_REPORT_FILE[] = __FILE__;

// The initialisers are positional: create, reset, destroy. Creation passes this same table to the
// runtime's setup, which ties each command buffer to these functions.
const vk_command_buffer_ops ozk_cmdbuf_ops = {ozk_cmdbuf_create, ozk_cmdbuf_recycle,
                                              ozk_cmdbuf_destroy};

// Zero is the starting value for nearly all recorded state, so one memset covers it and new fields
// in ozk_cmd_state start at zero unless they are set below it. Pointers held in the state are
// dropped, not released, so whatever they own must be let go before this runs.
static void ozk_cmdbuf_clear_state(ozk_cmdbuf *cmd)
{
   memset(&cmd->state, 0, sizeof(cmd->state));
   // All-ones means that the selection is unknown; the zero left by the memset would read as a
   // known selection.
   cmd->state.current_pipeline = UINT32_MAX;
   cmd->state.restart_index = UINT32_MAX;
}

// Reads cmd->device and cmd->mem_ctx, so both must be set first. Each stream draws on its own
// device pool, in blocks of 4096 bytes for surface states and 16384 bytes for dynamic and general
// states.
static void ozk_cmdbuf_init_allocators(ozk_cmdbuf *cmd)
{
   ozk_logical_device *device = cmd->device;
   ozk_state_linear_init(&cmd->surface_state_alloc, &device->surface_state_pool, 4096,
                         cmd->mem_ctx);
   ozk_state_linear_init(&cmd->dynamic_state_alloc, &device->dynamic_state_pool, 16384,
                         cmd->mem_ctx);
   ozk_state_linear_init(&cmd->general_state_alloc, &device->general_state_pool, 16384,
                         cmd->mem_ctx);
}

// Must run before mem_ctx is freed, because the streams were initialised with that context.
static void ozk_cmdbuf_finish_allocators(ozk_cmdbuf *cmd)
{
   ozk_state_linear_finish(&cmd->surface_state_alloc);
   ozk_state_linear_finish(&cmd->dynamic_state_alloc);
   ozk_state_linear_finish(&cmd->general_state_alloc);
}

VkResult ozk_cmdbuf_create(vk_command_pool_obj *pool, VkCommandBufferLevel level,
                           vk_command_buffer_obj **out)
{
   auto *device = (ozk_logical_device *)pool->base.device;
   // Zeroed memory, so members not set below, such as perf_patch_slots and perf_query_pool, start
   // as null.
   auto *cmd = (ozk_cmdbuf *)vk_zalloc(&pool->alloc, sizeof(ozk_cmdbuf), 8,
                                       VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!cmd)
      return vk_report_result_error(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY,
                                    OZK_CMD_BUFFER_REPORT_FILE, __LINE__, nullptr);
   VkResult result = vk_command_buffer_setup(pool, &cmd->vk, &ozk_cmdbuf_ops, level);
   if (result != VK_SUCCESS) {
      // Setup itself failed, so only the raw memory is given back; the later failure paths also
      // tear the runtime part down.
      vk_free(&pool->alloc, cmd);
      return result;
   }
   // The context allocates through mem_alloc, which is stored inside the command buffer. The
   // context must therefore be freed before the command buffer's own memory.
   vk_memctx_allocator_init(&cmd->mem_alloc, &pool->alloc, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   cmd->mem_ctx = memctx_create_with(&cmd->mem_alloc.base);
   if (!cmd->mem_ctx) {
      vk_command_buffer_teardown(&cmd->vk);
      vk_free(&pool->alloc, cmd);
      return vk_report_result_error(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY,
                                    OZK_CMD_BUFFER_REPORT_FILE, __LINE__, nullptr);
   }
   // Set before the allocators are initialised, since they find their pools through cmd->device.
   cmd->device = device;
   // The runtime's dynamic state keeps pointers to storage inside this same command buffer, so the
   // structure must not be moved or copied bytewise to another address.
   cmd->vk.dynamic_state.vi = &cmd->vi;
   cmd->vk.dynamic_state.ms.sample_locations = &cmd->sample_locations;
   cmd->queue_family = &device->physical->queue.families[pool->queue_family_index];
   result = ozk_cmdbuf_batch_chain_init(cmd);
   if (result != VK_SUCCESS) {
      memctx_free(cmd->mem_ctx);
      vk_command_buffer_teardown(&cmd->vk);
      vk_free(&pool->alloc, cmd);
      return result;
   }
   ozk_cmdbuf_init_allocators(cmd);
   ozk_cmdbuf_clear_state(cmd);
   util_growarray_init(&cmd->aux, cmd->mem_ctx);
   u_trace_setup(&cmd->trace, &device->ds_device.trace_context);
   result = ozk_measure_cmdbuf_init(cmd);
   if (result != VK_SUCCESS) {
      ozk_cmdbuf_finish_allocators(cmd);
      ozk_cmdbuf_batch_chain_finish(cmd);
      memctx_free(cmd->mem_ctx);
      vk_command_buffer_teardown(&cmd->vk);
      vk_free(&pool->alloc, cmd);
      return result;
   }
   *out = &cmd->vk;
   return VK_SUCCESS;
}

// Returns the command buffer to an empty recording while keeping its memory context and runtime
// object. The reset flags are ignored, so the same work is done whether or not the caller asks for
// resources to be released.
void ozk_cmdbuf_recycle(vk_command_buffer_obj *vk_cmd, VkCommandBufferResetFlags)
{
   auto *cmd = (ozk_cmdbuf *)vk_cmd;
   vk_command_buffer_reset_state(&cmd->vk);
   cmd->usage_flags = 0;
   cmd->perf_query_pool = nullptr;
   ozk_cmdbuf_batch_chain_reset(cmd);
   // Has to come before the state is cleared: the clear zeroes the push_sets pointers of both bind
   // points, and after it the sets could no longer be found.
   ozk_cmdbuf_release_push_sets(cmd);
   ozk_cmdbuf_clear_state(cmd);
   // Finishing and initialising again makes the streams start afresh, so slices taken by the
   // previous recording must no longer be used.
   ozk_cmdbuf_finish_allocators(cmd);
   ozk_cmdbuf_init_allocators(cmd);
   ozk_measure_cmdbuf_reset(cmd);
   u_trace_teardown(&cmd->trace);
}

void ozk_cmdbuf_destroy(vk_command_buffer_obj *vk_cmd)
{
   auto *cmd = (ozk_cmdbuf *)vk_cmd;
   // Copied by value, so that the callbacks are still at hand for the final free, after the
   // runtime part that leads to the pool has been torn down.
   const VkAllocationCallbacks alloc = cmd->vk.pool->alloc;
   ozk_measure_cmdbuf_destroy(cmd);
   u_trace_teardown(&cmd->trace);
   ozk_cmdbuf_batch_chain_finish(cmd);
   ozk_cmdbuf_finish_allocators(cmd);
   ozk_cmdbuf_release_push_sets(cmd);
   // The array lives in mem_ctx, so it is finished before that context goes.
   util_growarray_fini(&cmd->aux);
   memctx_free(cmd->mem_ctx);
   vk_free(&alloc, cmd->perf_patch_slots);
   vk_command_buffer_teardown(&cmd->vk);
   vk_free(&alloc, cmd);
}

// ---------------------------------------------------------------------------------------------
// State allocation

static ozk_state_slice ozk_cmdbuf_take(ozk_cmdbuf *cmd, ozk_state_linear_alloc *alloc,
                                       uint32_t size, uint32_t alignment)
{
   ozk_state_slice slice;
   // Callers see a failure only as a slice without a mapping; the error itself stays with the
   // batch. Code that writes through slice.map must test it first, as the copy helpers below do.
   const VkResult result = ozk_state_linear_take(alloc, size, alignment, &slice);
   if (result != VK_SUCCESS)
      ozk_batch_set_error(&cmd->batch, result);
   return slice;
}

ozk_state_slice ozk_cmdbuf_take_surface_state(ozk_cmdbuf *cmd)
{
   // Size and alignment come from the device's surface layout description, so callers cannot ask
   // for a different size.
   const qsf_device &qsf = cmd->device->qsf_dev;
   return ozk_cmdbuf_take(cmd, &cmd->surface_state_alloc, qsf.ss_size, qsf.ss_align);
}

ozk_state_slice ozk_cmdbuf_take_dynamic_state(ozk_cmdbuf *cmd, uint32_t size, uint32_t alignment)
{
   return ozk_cmdbuf_take(cmd, &cmd->dynamic_state_alloc, size, alignment);
}

ozk_state_slice ozk_cmdbuf_copy_dynamic_state(ozk_cmdbuf *cmd, const void *data, uint32_t size,
                                              uint32_t alignment)
{
   ozk_state_slice slice = ozk_cmdbuf_take_dynamic_state(cmd, size, alignment);
   // After a failed allocation nothing is copied and the empty slice is passed on.
   if (slice.map)
      memcpy(slice.map, data, size);
   return slice;
}

ozk_state_slice ozk_cmdbuf_or_state_dwords(ozk_cmdbuf *cmd, const uint32_t *a, const uint32_t *b,
                                           uint32_t count, uint32_t alignment)
{
   // count is in dwords and the allocator takes bytes, so 5 dwords ask for 20 bytes.
   ozk_state_slice slice = ozk_cmdbuf_take_dynamic_state(cmd, count * 4, alignment);
   if (slice.map) {
      auto *p = (uint32_t *)slice.map;
      // Merges two partly filled packets whose unset fields are zero: 0x00000003 and 0x00010000
      // give 0x00010003. A field set in both inputs would hold the OR of the two values.
      for (uint32_t i = 0; i < count; i++)
         p[i] = a[i] | b[i];
   }
   return slice;
}

ozk_state_slice ozk_cmdbuf_upload_graphics_push(ozk_cmdbuf *cmd)
{
   // Uploads the whole 256-byte block, so the dynamic buffer offsets from byte 128 travel with the
   // application's constants. Each call takes a new slice, leaving data already used by earlier
   // draws untouched.
   return ozk_cmdbuf_copy_dynamic_state(cmd, cmd->state.gfx.push_constants,
                                        sizeof(cmd->state.gfx.push_constants), 32);
}

// ---------------------------------------------------------------------------------------------
// Binding commands

// The record of a binding: the rest of the buffer from the offset unless a size is given.
static ozk_buffer_binding ozk_binding_of(VkBuffer handle, VkDeviceSize offset,
                                         const VkDeviceSize *sizes, uint32_t i)
{
   ozk_buffer_obj *buffer = ozk_buffer_from_handle(handle);
   // A null handle gives an all-zero record, which drops the given offset and size too.
   if (!buffer)
      return {};
   // With no size array or VK_WHOLE_SIZE, a 1024-byte buffer bound at offset 256 gets size 768.
   // The subtraction is unsigned, so the offset must not exceed the buffer's size.
   const bool whole = !sizes || sizes[i] == VK_WHOLE_SIZE;
   return {buffer, offset, whole ? buffer->vk.size - offset : sizes[i]};
}

VKAPI_ATTR void VKAPI_CALL ozk_CmdBindVertexBuffers2(VkCommandBuffer commandBuffer,
                                                     uint32_t firstBinding, uint32_t bindingCount,
                                                     const VkBuffer *pBuffers,
                                                     const VkDeviceSize *pOffsets,
                                                     const VkDeviceSize *pSizes,
                                                     const VkDeviceSize *pStrides)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   // Bindings past the last slot are dropped: firstBinding 31 with four buffers fills slots 31 and
   // 32 only.
   for (uint32_t i = 0; i < bindingCount && firstBinding + i < OZK_MAX_VERTEX_BUFFERS; i++) {
      cmd->state.vertex_bindings[firstBinding + i] =
         ozk_binding_of(pBuffers[i], pOffsets[i], pSizes, i);
      // The shifted one must be 64 bits wide, because slot 32 needs bit 32.
      cmd->state.vb_dirty |= 1ull << (firstBinding + i);
   }
   // Without a stride array, the strides set earlier stay in force.
   if (pStrides)
      vk_cmd_set_vertex_strides(&cmd->vk, firstBinding, bindingCount, pStrides);
}

VKAPI_ATTR void VKAPI_CALL ozk_CmdBindTransformFeedbackBuffersEXT(
   VkCommandBuffer commandBuffer, uint32_t firstBinding, uint32_t bindingCount,
   const VkBuffer *pBuffers, const VkDeviceSize *pOffsets, const VkDeviceSize *pSizes)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   // There are four slots, so firstBinding 2 with three buffers records slots 2 and 3 and ignores
   // the third.
   for (uint32_t i = 0; i < bindingCount && firstBinding + i < OZK_MAX_XFB_BUFFERS; i++)
      cmd->state.xfb_bindings[firstBinding + i] =
         ozk_binding_of(pBuffers[i], pOffsets[i], pSizes, i);
}

VKAPI_ATTR void VKAPI_CALL ozk_CmdPushConstants2KHR(VkCommandBuffer commandBuffer,
                                                    const VkPushConstantsInfoKHR *pInfo)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   // Comparing with the room left avoids a sum that could wrap. Offset 96 leaves 32 bytes, so size
   // 32 is accepted and size 36 is rejected; the first test keeps the subtraction from going below
   // zero.
   if (pInfo->offset >= OZK_PUSH_DYNAMIC_OFFSETS ||
       pInfo->size > OZK_PUSH_DYNAMIC_OFFSETS - pInfo->offset)
      return; // beyond maxPushConstantsSize: invalid usage, and it would overwrite the offsets
   // Graphics and compute keep separate blocks, so a push naming both kinds of stage is copied
   // twice.
   if (pInfo->stageFlags & VK_SHADER_STAGE_ALL_GRAPHICS)
      memcpy(cmd->state.gfx.push_constants + pInfo->offset, pInfo->pValues, pInfo->size);
   if (pInfo->stageFlags & VK_SHADER_STAGE_COMPUTE_BIT)
      memcpy(cmd->state.compute.push_constants + pInfo->offset, pInfo->pValues, pInfo->size);
   // Added to the mask, so stages marked by earlier pushes stay dirty.
   cmd->state.push_constants_dirty |= pInfo->stageFlags;
}
