// Framebuffers and the standard sample locations.

#include "vulkan/runtime/resources/framebuffer.h"

#include <cstddef>
#include <cstring>

#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/resources/sample_locations.h"

// Creates and destroys framebuffers as plain runtime objects, and hands out the standard sample
// positions. Creation places the record and its copy of the attachment views in one allocation, so
// destruction has a single block to release. The sample tables are constant static data shared by
// all callers, who must not free them.
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateFramebuffer(
   VkDevice _device, const VkFramebufferCreateInfo *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkFramebuffer *pFramebuffer)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   const bool imageless = pCreateInfo->flags & VK_FRAMEBUFFER_CREATE_IMAGELESS_BIT;
   // Vulkan ignores pAttachments for an imageless framebuffer, so its attachment count is taken as
   // 0 and the pointer is not read.
   const uint32_t count = imageless ? 0 : pCreateInfo->attachmentCount;
   // One block holds the record and the views: three attachments add 3 * 8 = 24 bytes.
   const size_t size = sizeof(vk_framebuffer_obj) + sizeof(VkImageView) * count;
   // This is not the zeroing allocator, so each field after the header is assigned below. A new
   // field needs its own assignment here.
   auto *fb = (vk_framebuffer_obj *)vk_obj_new(device, pAllocator, size,
                                               VK_OBJECT_TYPE_FRAMEBUFFER);
   if (!fb)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   fb->flags = pCreateInfo->flags;
   fb->width = pCreateInfo->width;
   fb->height = pCreateInfo->height;
   fb->layers = pCreateInfo->layers;
   fb->attachment_count = count;
   fb->attachments = nullptr;
   if (!imageless) {
      // The array begins at the first byte past the record. With a count of 0 the pointer is set
      // but there is nothing to read behind it.
      fb->attachments = (VkImageView *)(fb + 1);
      // With no attachments pAttachments may be null, and memcpy requires valid pointers even for
      // zero bytes.
      if (count)
         memcpy(fb->attachments, pCreateInfo->pAttachments, sizeof(VkImageView) * count);
   }
   *pFramebuffer = vk_obj_to_handle<VkFramebuffer>(fb);
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyFramebuffer(VkDevice _device,
                                                         VkFramebuffer framebuffer,
                                                         const VkAllocationCallbacks *pAllocator)
{
   // Vulkan allows destroying a null handle, which does nothing.
   if (!framebuffer)
      return;
   // The views go with the record, as they share its allocation. The image views they name are not
   // destroyed.
   vk_obj_delete(vk_device_from_handle(_device), pAllocator, vk_framebuffer_from_handle(framebuffer));
}

// Vulkan's standard sample locations.
static const vk_sample_locs vk_standard_locs_1 = {VK_SAMPLE_COUNT_1_BIT, {1, 1}, {{0.5f, 0.5f}}};
static const vk_sample_locs vk_standard_locs_2 = {
   VK_SAMPLE_COUNT_2_BIT, {1, 1}, {{0.75f, 0.75f}, {0.25f, 0.25f}}};
// Entry i is the position of sample i, so the order is part of the standard and entries cannot be
// rearranged. Coordinates are fractions of a pixel in steps of 1/16: 0.375 is 6/16.
static const vk_sample_locs vk_standard_locs_4 = {
   VK_SAMPLE_COUNT_4_BIT,
   {1, 1},
   {{0.375f, 0.125f}, {0.875f, 0.375f}, {0.125f, 0.625f}, {0.625f, 0.875f}}};
static const vk_sample_locs vk_standard_locs_8 = {VK_SAMPLE_COUNT_8_BIT,
                                                  {1, 1},
                                                  {{0.5625f, 0.3125f},
                                                   {0.4375f, 0.6875f},
                                                   {0.8125f, 0.5625f},
                                                   {0.3125f, 0.1875f},
                                                   {0.1875f, 0.8125f},
                                                   {0.0625f, 0.4375f},
                                                   {0.6875f, 0.9375f},
                                                   {0.9375f, 0.0625f}}};
// A coordinate of 0.0 lies on the pixel's left or top edge, so positions are in the range from 0
// up to but not including 1.
static const vk_sample_locs vk_standard_locs_16 = {VK_SAMPLE_COUNT_16_BIT,
                                                   {1, 1},
                                                   {{0.5625f, 0.5625f},
                                                    {0.4375f, 0.3125f},
                                                    {0.3125f, 0.625f},
                                                    {0.75f, 0.4375f},
                                                    {0.1875f, 0.375f},
                                                    {0.625f, 0.8125f},
                                                    {0.8125f, 0.6875f},
                                                    {0.6875f, 0.1875f},
                                                    {0.375f, 0.875f},
                                                    {0.5f, 0.0625f},
                                                    {0.25f, 0.125f},
                                                    {0.125f, 0.75f},
                                                    {0.0f, 0.5f},
                                                    {0.9375f, 0.25f},
                                                    {0.875f, 0.9375f},
                                                    {0.0625f, 0.0f}}};

// The sample count is a plain number, which equals the matching VkSampleCountFlagBits value.
// Counts without a table here, such as 0, 32 or 64, give null, so callers must check the result.
const vk_sample_locs *vk_standard_sample_positions(uint32_t sample_count)
{
   switch (sample_count) {
   case 1:
      return &vk_standard_locs_1;
   case 2:
      return &vk_standard_locs_2;
   case 4:
      return &vk_standard_locs_4;
   case 8:
      return &vk_standard_locs_8;
   case 16:
      return &vk_standard_locs_16;
   default:
      return nullptr;
   }
}
