// The application workaround layer.

#include "korva/vulkan_quarn/device/ozk_app_workarounds.h"

#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "util/containers/hash_set.h"
#include "vulkan/runtime/queue/command_buffer.h"
#include "vulkan/runtime/queue/legacy_cmds.h"

// Wraps three device entry points and passes the work on to the driver's own image functions and
// the runtime's generic barrier. The shared state is the device's doom64_images set, which holds
// the images that have already made one UNDEFINED to TRANSFER_DST transition. Image creation makes
// the set, the barrier fills and reads it, and image destruction takes handles out.
const vk_device_entry_table *ozk_doom64_entries(void)
{
   // Built once, on the first call, and shared by later callers; entries not named here stay null.
   static const vk_device_entry_table table = [] {
      vk_device_entry_table t = {};
      t.entries[VK_DEVICE_ENTRY_CreateImage] = (PFN_vkVoidFunction)doom64_CreateImage;
      t.entries[VK_DEVICE_ENTRY_DestroyImage] = (PFN_vkVoidFunction)doom64_DestroyImage;
      t.entries[VK_DEVICE_ENTRY_CmdPipelineBarrier] = (PFN_vkVoidFunction)doom64_CmdPipelineBarrier;
      return t;
   }();
   return &table;
}

VKAPI_ATTR VkResult VKAPI_CALL doom64_CreateImage(VkDevice _device,
                                                  const VkImageCreateInfo *pCreateInfo,
                                                  const VkAllocationCallbacks *pAllocator,
                                                  VkImage *pImage)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   // Only the set is prepared here. The new image is not added to it, since its first transition
   // has to go through unchanged.
   if (!device->doom64_images) {
      device->doom64_images = util_hashset_create_pointer_keyed(nullptr);
      if (!device->doom64_images)
         return ozk_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   }
   return ozk_CreateImage(_device, pCreateInfo, pAllocator, pImage);
}

VKAPI_ATTR void VKAPI_CALL doom64_DestroyImage(VkDevice _device, VkImage image,
                                               const VkAllocationCallbacks *pAllocator)
{
   ozk_logical_device *device = ozk_logical_device_from_handle(_device);
   if (device->doom64_images && image) {
      // The handle leaves the set before the image is destroyed. A later image may get the same
      // handle value, and a leftover entry would make its very first transition look like a
      // repeated one.
      util_hashset_remove_key(device->doom64_images, (const void *)image);
      if (device->doom64_images->entries == 0) {
         util_hashset_destroy(device->doom64_images, nullptr);
         device->doom64_images = nullptr;
      }
   }
   ozk_DestroyImage(_device, image, pAllocator);
}

VKAPI_ATTR void VKAPI_CALL doom64_CmdPipelineBarrier(
   VkCommandBuffer commandBuffer, VkPipelineStageFlags srcStageMask,
   VkPipelineStageFlags dstStageMask, VkDependencyFlags dependencyFlags,
   uint32_t memoryBarrierCount, const VkMemoryBarrier *pMemoryBarriers,
   uint32_t bufferMemoryBarrierCount, const VkBufferMemoryBarrier *pBufferMemoryBarriers,
   uint32_t imageMemoryBarrierCount, const VkImageMemoryBarrier *pImageMemoryBarriers)
{
   auto *cmd = vk_command_buffer_from_handle(commandBuffer);
   auto *device = (ozk_logical_device *)cmd->base.device;
   // Declared outside the block because pImageMemoryBarriers may point at it until the generic
   // call below returns. The application's array is const and stays as it was.
   VkImageMemoryBarrier rewritten;
   // Only a call with exactly one image barrier is looked at; calls with more are passed on
   // unchanged.
   if (device->doom64_images && imageMemoryBarrierCount == 1 &&
       pImageMemoryBarriers[0].oldLayout == VK_IMAGE_LAYOUT_UNDEFINED &&
       pImageMemoryBarriers[0].newLayout == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL) {
      const void *image = (const void *)pImageMemoryBarriers[0].image;
      bool found = false;
      // Looks up and records in one step. On an image's first matching barrier found stays false
      // and UNDEFINED goes through; on the second the image is already there, and the old layout
      // becomes SHADER_READ_ONLY_OPTIMAL, so the contents must be kept.
      util_hashset_search_or_add(device->doom64_images, image, &found);
      if (found) {
         rewritten = pImageMemoryBarriers[0];
         rewritten.oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
         pImageMemoryBarriers = &rewritten;
      }
   }
   vk_generic_CmdPipelineBarrier(commandBuffer, srcStageMask, dstStageMask, dependencyFlags,
                                 memoryBarrierCount, pMemoryBarriers, bufferMemoryBarrierCount,
                                 pBufferMemoryBarriers, imageMemoryBarrierCount,
                                 pImageMemoryBarriers);
}
