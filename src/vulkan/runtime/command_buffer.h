// vk_command_buffer_obj: the runtime command-buffer record that the driver's command buffer
// embeds first; a VkCommandBuffer handle points at it.
#pragma once

#include "vulkan/runtime/debug.h"
#include "vulkan/runtime/object.h"
#include "vulkan/vulkan.h"

struct vk_command_buffer_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_COMMAND_BUFFER; its device pointer is the owning device
   vk_label_stack labels;
};

inline vk_command_buffer_obj *vk_command_buffer_from_handle(VkCommandBuffer cmd)
{
   return (vk_command_buffer_obj *)cmd;
}
