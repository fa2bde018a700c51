// vk_framebuffer_obj: framebuffers are runtime objects only; the render-pass recording reads
// their size, layer count and attachment views.
#pragma once

#include <cstdint>

#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

struct vk_framebuffer_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_FRAMEBUFFER
   VkFramebufferCreateFlags flags;
   uint32_t width;
   uint32_t height;
   uint32_t layers;
   // An imageless framebuffer has no attachment list, and nothing reads its count.
   uint32_t attachment_count;
   VkImageView *attachments; // in the same allocation
};

inline vk_framebuffer_obj *vk_framebuffer_from_handle(VkFramebuffer fb)
{
   return vk_obj_from_handle<vk_framebuffer_obj>(fb);
}

inline bool vk_framebuffer_is_imageless(const vk_framebuffer_obj *fb)
{
   return fb->flags & VK_FRAMEBUFFER_CREATE_IMAGELESS_BIT;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateFramebuffer(
   VkDevice device, const VkFramebufferCreateInfo *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkFramebuffer *pFramebuffer);
VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyFramebuffer(VkDevice device,
                                                         VkFramebuffer framebuffer,
                                                         const VkAllocationCallbacks *pAllocator);
