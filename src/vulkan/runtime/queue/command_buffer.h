// vk_command_buffer_obj: the runtime command-buffer record that the driver's command buffer
// embeds first; a VkCommandBuffer handle points at it. It records the owning pool, the level,
// the recording state, the driver's operations, the dynamic graphics state, the list of
// commands recorded in memory, debug labels, internally created objects and the state of
// render-pass recording.
#pragma once

#include "vulkan/runtime/object/cmd_object_list.h"
#include "vulkan/runtime/object/debug.h"
#include "vulkan/runtime/rendering/dynamic_state.h"
#include "vulkan/runtime/object/list.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/runtime/queue/recorded_cmds.h"
#include "vulkan/runtime/rendering/render_pass_cmds.h"
#include "vulkan/vulkan.h"

struct vk_command_buffer_obj;
struct vk_command_pool_obj;

// The driver's command-buffer operations, which a pool calls.
struct vk_command_buffer_ops {
   VkResult (*create)(vk_command_pool_obj *pool, VkCommandBufferLevel level,
                      vk_command_buffer_obj **out);
   void (*reset)(vk_command_buffer_obj *cmd, VkCommandBufferResetFlags flags);
   void (*destroy)(vk_command_buffer_obj *cmd);
};

enum vk_command_buffer_state : uint32_t {
   VK_COMMAND_BUFFER_STATE_INVALID = 0,
   VK_COMMAND_BUFFER_STATE_INITIAL = 1,
   VK_COMMAND_BUFFER_STATE_RECORDING = 2,
   VK_COMMAND_BUFFER_STATE_EXECUTABLE = 3,
   VK_COMMAND_BUFFER_STATE_PENDING = 4,
};

struct vk_command_buffer_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_COMMAND_BUFFER; its device pointer is the owning device
   vk_command_pool_obj *pool;
   VkCommandBufferLevel level;
   const vk_command_buffer_ops *ops;
   vk_dyn_gfx_state dynamic_state;
   vk_command_buffer_state state;
   // The first error of recording, returned by vkEndCommandBuffer.
   VkResult record_result;
   vk_list_link pool_link; // in the pool's live or free list
   vk_recorded_cmd_list cmd_list;
   vk_meta_object_list meta_objects;
   vk_label_stack labels;
   vk_rp_cmd_state rp; // render-pass recording over dynamic rendering
   // Bits by IR stage of the stages bound from generic pipelines (shader objects unbind them).
   uint32_t bound_stages;
};

inline vk_command_buffer_obj *vk_command_buffer_from_handle(VkCommandBuffer cmd)
{
   return (vk_command_buffer_obj *)cmd;
}

inline VkCommandBuffer vk_command_buffer_to_handle(vk_command_buffer_obj *cmd)
{
   return (VkCommandBuffer)cmd;
}

// Sets up the runtime part (everything cleared first) and appends it to the pool's live list.
VkResult vk_command_buffer_setup(vk_command_pool_obj *pool, vk_command_buffer_obj *cmd,
                                 const vk_command_buffer_ops *ops, VkCommandBufferLevel level);
// The reset every driver's reset begins with.
void vk_command_buffer_reset_state(vk_command_buffer_obj *cmd);
void vk_command_buffer_teardown(vk_command_buffer_obj *cmd);
// Prepares a freed command buffer for reuse by its pool.
void vk_command_buffer_recycle(vk_command_buffer_obj *cmd);

// The state moves of recording, for drivers: begin (a command buffer that is not initial is
// reset first by the caller), end (executable, or invalid after a failed record), and the first
// recording error kept for vkEndCommandBuffer.
void vk_command_buffer_begin(vk_command_buffer_obj *cmd);
VkResult vk_command_buffer_end(vk_command_buffer_obj *cmd);
void vk_command_buffer_set_error(vk_command_buffer_obj *cmd, VkResult result);

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_ResetCommandBuffer(VkCommandBuffer commandBuffer,
                                                             VkCommandBufferResetFlags flags);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdExecuteCommands(VkCommandBuffer commandBuffer,
                                                         uint32_t commandBufferCount,
                                                         const VkCommandBuffer *pCommandBuffers);
