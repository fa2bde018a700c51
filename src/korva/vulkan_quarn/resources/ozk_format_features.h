// Format features per tiling and modifier, image-format properties and external memory
// properties of images and buffers.
#pragma once

#include <cstdint>

#include "vulkan/vulkan.h"

struct korva_device_info;
struct ozk_format_desc;
struct ozk_physdev;
struct qsf_drm_modifier_info;

// The features of a format's images with a tiling (and, for DRM-modifier tiling, a modifier).
VkFormatFeatureFlags2 ozk_format_image_features(const korva_device_info *info, VkFormat vk_format,
                                                const ozk_format_desc *desc, VkImageTiling tiling,
                                                const qsf_drm_modifier_info *mod);
VkFormatFeatureFlags2 ozk_format_image_features_for_modifier(const korva_device_info *info, VkFormat vk_format,
                                                             const ozk_format_desc *desc,
                                                             const qsf_drm_modifier_info *mod);

// The largest image the device makes, in bytes (the image-format query's maxResourceSize):
// image creation refuses a larger one.
uint64_t ozk_max_resource_size(const korva_device_info *info);

// VK_SUCCESS, or VK_ERROR_FORMAT_NOT_SUPPORTED with *out zeroed. from_wsi: the query comes
// from the window-system code.
VkResult ozk_image_format_properties(const ozk_physdev *pdev, const VkPhysicalDeviceImageFormatInfo2 *in,
                                     VkImageFormatProperties *out,
                                     VkSamplerYcbcrConversionImageFormatProperties *ycbcr, bool from_wsi);

VKAPI_ATTR void VKAPI_CALL ozk_GetPhysicalDeviceFormatProperties2(VkPhysicalDevice physicalDevice, VkFormat format,
                                                                  VkFormatProperties2 *pFormatProperties);
VKAPI_ATTR VkResult VKAPI_CALL ozk_GetPhysicalDeviceImageFormatProperties2(
    VkPhysicalDevice physicalDevice, const VkPhysicalDeviceImageFormatInfo2 *pImageFormatInfo,
    VkImageFormatProperties2 *pImageFormatProperties);
VKAPI_ATTR void VKAPI_CALL ozk_GetPhysicalDeviceSparseImageFormatProperties2(
    VkPhysicalDevice physicalDevice, const VkPhysicalDeviceSparseImageFormatInfo2 *pFormatInfo,
    uint32_t *pPropertyCount, VkSparseImageFormatProperties2 *pProperties);
VKAPI_ATTR void VKAPI_CALL ozk_GetPhysicalDeviceExternalBufferProperties(
    VkPhysicalDevice physicalDevice, const VkPhysicalDeviceExternalBufferInfo *pExternalBufferInfo,
    VkExternalBufferProperties *pExternalBufferProperties);
