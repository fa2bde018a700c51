// Window-system glue of the physical device.

#include "korva/vulkan_quarn/ozk_instance.h"
#include "korva/vulkan_quarn/ozk_physdev.h"
#include "vulkan/runtime/entry.h"

static PFN_vkVoidFunction ozk_wsi_proc_addr_cb(VkPhysicalDevice physicalDevice, const char *name)
{
   const ozk_physdev *pdev = ozk_physdev_from_handle(physicalDevice);
   return vk_instance_lookup_proc_unchecked(pdev->vk.instance, name);
}

VkResult ozk_physdev_wsi_init(ozk_physdev *pdev)
{
   const VkResult result =
      wsi_device_setup(&pdev->wsi_device, (VkPhysicalDevice)pdev, ozk_wsi_proc_addr_cb,
                       &pdev->vk.instance->alloc, pdev->master_fd,
                       &pdev->instance->dri_options, nullptr);
   if (result != VK_SUCCESS)
      return result;
   pdev->wsi_device.supports_modifiers = true;
   pdev->wsi_device.render_fd = pdev->local_fd;
   pdev->vk.wsi = &pdev->wsi_device;
   return VK_SUCCESS;
}

void ozk_physdev_wsi_finish(ozk_physdev *pdev)
{
   pdev->vk.wsi = nullptr;
   wsi_device_teardown(&pdev->wsi_device, &pdev->vk.instance->alloc);
}
