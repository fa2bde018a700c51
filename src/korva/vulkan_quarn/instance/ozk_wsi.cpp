// Window-system glue of the physical device, and the driver's acquire and present, which wrap the
// window-system layer's common routines.

#include "korva/vulkan_quarn/instance/ozk_wsi.h"

#include <cstring>

#include "korva/devinfo/korva_debug_identifier.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_instance.h"
#include "korva/vulkan_quarn/instance/ozk_measure.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "util/os/cache_flush.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/device/entry.h"
#include "vulkan/runtime/queue/queue.h"
#include "vulkan/wsi/wsi_common.h"

static PFN_vkVoidFunction ozk_wsi_proc_addr_cb(VkPhysicalDevice physicalDevice, const char *name)
{
   const ozk_physdev *pdev = ozk_physdev_from_handle(physicalDevice);
   return vk_instance_lookup_proc_unchecked(pdev->vk.instance, name);
}

VkResult ozk_physdev_wsi_init(ozk_physdev *pdev)
{
   const wsi_device_options options = {false, false, false};
   const VkResult result =
      wsi_device_setup(&pdev->wsi_device, (VkPhysicalDevice)pdev, ozk_wsi_proc_addr_cb,
                       &pdev->vk.instance->alloc, pdev->master_fd,
                       &pdev->instance->dri_options, &options);
   if (result != VK_SUCCESS)
      return result;
   pdev->wsi_device.supports_modifiers = true;
   pdev->vk.wsi = &pdev->wsi_device;
   wsi_set_display_fd(&pdev->wsi_device, pdev->local_fd);
   return VK_SUCCESS;
}

void ozk_physdev_wsi_finish(ozk_physdev *pdev)
{
   pdev->vk.wsi = nullptr;
   wsi_device_teardown(&pdev->wsi_device, &pdev->vk.instance->alloc);
}

// On success (a suboptimal image is not a new frame for the measurements) the frame measurements
// move on to the next frame.
VKAPI_ATTR VkResult VKAPI_CALL ozk_AcquireNextImage2KHR(VkDevice device,
                                                        const VkAcquireNextImageInfoKHR *pAcquireInfo,
                                                        uint32_t *pImageIndex)
{
   ozk_logical_device *dev = ozk_logical_device_from_handle(device);
   ozk_physdev *pdev = dev->physical;
   const VkResult result =
      wsi_acquire_image_common(&pdev->wsi_device, device, pAcquireInfo, pImageIndex);
   if (result == VK_SUCCESS && pdev->measure.config)
      ozk_measure_on_acquire(dev);
   return result;
}

// The frame number of the debug identifier block tells a memory dump or an error capture which
// frame the GPU was on. Presents on several queues may race, so the count is atomic; the record
// may sit unaligned in the block, so it takes a copy.
static void ozk_debug_block_next_frame(ozk_logical_device *device)
{
   const uint64_t frame = __atomic_add_fetch(&device->frame_number, 1, __ATOMIC_RELAXED);
   auto *record = (korva_debug_block_frame *)device->debug_frame_desc;
   if (!record)
      return;
   memcpy(&record->frame_id, &frame, sizeof(frame));
   if (device->physical->memory.need_flush)
      util_cache_flush_range(&record->frame_id, sizeof(frame));
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_QueuePresentKHR(VkQueue queue,
                                                   const VkPresentInfoKHR *pPresentInfo)
{
   ozk_logical_device *dev = ((ozk_hw_queue *)vk_queue_from_handle(queue))->device;
   ozk_debug_block_next_frame(dev);
   const VkResult result =
      wsi_queue_present_common(&dev->physical->wsi_device, queue, pPresentInfo);
   // The frame's trace points go to the collector's printing now.
   if (dev->has_trace)
      korva_ds_process_flushed(&dev->ds_device, true);
   return result;
}
