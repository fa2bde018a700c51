// Host image copies: copies between host memory and an image, or between two images, made by
// the CPU through a mapping of the buffer object that backs the image plane, with the surface
// library's tiled copy kernels for tiled surfaces. Only the main surface is read or written.
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_surf.h"
#include "vulkan/vulkan.h"

// The bytes [x0, x1) and rows [y0, y1) that a region of a level and layer (or 3D slice) covers
// inside a surface.
struct ozk_host_copy_bounds {
   uint32_t x0, x1, y0, y1;
};
ozk_host_copy_bounds ozk_host_copy_region_bounds(const qsf_surf *surf, VkOffset3D offset,
                                                 VkExtent3D extent, uint32_t level,
                                                 uint32_t layer_or_slice);

VKAPI_ATTR VkResult VKAPI_CALL ozk_CopyMemoryToImageEXT(VkDevice device,
                                                        const VkCopyMemoryToImageInfo *pInfo);
VKAPI_ATTR VkResult VKAPI_CALL ozk_CopyImageToMemoryEXT(VkDevice device,
                                                        const VkCopyImageToMemoryInfo *pInfo);
VKAPI_ATTR VkResult VKAPI_CALL ozk_CopyImageToImageEXT(VkDevice device,
                                                       const VkCopyImageToImageInfo *pInfo);
VKAPI_ATTR VkResult VKAPI_CALL ozk_TransitionImageLayoutEXT(
   VkDevice device, uint32_t transitionCount, const VkHostImageLayoutTransitionInfo *pTransitions);
