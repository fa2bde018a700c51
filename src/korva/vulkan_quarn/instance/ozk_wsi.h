// The driver's window-system glue: the set-up of a physical device's window-system state and the
// two entry points the driver takes over from the window-system layer.
#pragma once

#include "vulkan/vulkan.h"

struct ozk_physdev;

VkResult ozk_physdev_wsi_init(ozk_physdev *pdev);
void ozk_physdev_wsi_finish(ozk_physdev *pdev);

VKAPI_ATTR VkResult VKAPI_CALL ozk_AcquireNextImage2KHR(VkDevice device,
                                                        const VkAcquireNextImageInfoKHR *pAcquireInfo,
                                                        uint32_t *pImageIndex);
VKAPI_ATTR VkResult VKAPI_CALL ozk_QueuePresentKHR(VkQueue queue,
                                                   const VkPresentInfoKHR *pPresentInfo);
