// Window-system glue of the physical device, and the driver's acquire and present, which wrap the
// window-system layer's common routines.

#include "korva/vulkan_quarn/ozk_wsi.h"

#include "korva/vulkan_quarn/ozk_instance.h"
#include "korva/vulkan_quarn/ozk_physdev.h"
#include "vulkan/runtime/device.h"
#include "vulkan/runtime/entry.h"
#include "vulkan/runtime/queue.h"
#include "vulkan/wsi/wsi_common.h"

// Connects the physical device to the common window-system layer. Initialisation hands that layer
// this lookup callback, the instance allocator and the device's file descriptors, then publishes
// the result through vk.wsi. Acquire and present keep no state: each goes from its handle to the
// physical device and passes on its wsi_device, so initialisation must have succeeded first.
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
   // Returning here leaves vk.wsi unassigned, so the pointer is published only after set-up has
   // succeeded.
   if (result != VK_SUCCESS)
      return result;
   pdev->wsi_device.supports_modifiers = true;
   pdev->vk.wsi = &pdev->wsi_device;
   wsi_set_display_fd(&pdev->wsi_device, pdev->local_fd);
   return VK_SUCCESS;
}

void ozk_physdev_wsi_finish(ozk_physdev *pdev)
{
   // The published pointer is cleared before the state it points to is torn down, the reverse of
   // initialisation.
   pdev->vk.wsi = nullptr;
   wsi_device_teardown(&pdev->wsi_device, &pdev->vk.instance->alloc);
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_AcquireNextImage2KHR(VkDevice device,
                                                        const VkAcquireNextImageInfoKHR *pAcquireInfo,
                                                        uint32_t *pImageIndex)
{
   vk_device_obj *dev = vk_device_from_handle(device);
   ozk_physdev *pdev = ozk_physdev_from_handle((VkPhysicalDevice)dev->physical);
   return wsi_acquire_image_common(&pdev->wsi_device, device, pAcquireInfo, pImageIndex);
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_QueuePresentKHR(VkQueue queue,
                                                   const VkPresentInfoKHR *pPresentInfo)
{
   // A queue has no direct link to the physical device, so the path runs through the logical
   // device in its object header.
   vk_device_obj *dev = vk_queue_from_handle(queue)->base.device;
   ozk_physdev *pdev = ozk_physdev_from_handle((VkPhysicalDevice)dev->physical);
   return wsi_queue_present_common(&pdev->wsi_device, queue, pPresentInfo);
}
