// Image memory requirements, memory binding and subresource layouts, answered from the layout
// image creation computed.
#include <cstring>

#include "korva/qsf/qsf_image_offset.h"
#include "korva/vulkan_quarn/ozk_device.h"
#include "korva/vulkan_quarn/ozk_device_memory.h"
#include "korva/vulkan_quarn/ozk_format.h"
#include "korva/vulkan_quarn/ozk_image.h"
#include "korva/vulkan_quarn/ozk_physdev.h"
#include "vulkan/runtime/chain.h"

namespace {

// The plane of a memory-plane aspect (DRM-modifier images) or of an image aspect.
uint32_t plane_of(const ozk_image_obj *image, VkImageAspectFlags aspect) {
  // Memory-plane bits are matched first because they lie above the ordinary aspect bits. For an
  // image with aspects PLANE_0 and PLANE_1, counting the aspects below MEMORY_PLANE_0 would give 2
  // rather than 0. An ordinary aspect on a modifier image still falls through to the count.
  if (image->vk.tiling == VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT) {
    if (aspect & VK_IMAGE_ASPECT_MEMORY_PLANE_1_BIT_EXT)
      return 1;
    if (aspect & VK_IMAGE_ASPECT_MEMORY_PLANE_2_BIT_EXT)
      return 2;
    if (aspect & VK_IMAGE_ASPECT_MEMORY_PLANE_0_BIT_EXT)
      return 0;
  }
  return ozk_image_aspect_to_plane(image, aspect);
}

// Picks the binding whose range and address apply to an aspect. On a disjoint image, plane 1 gives
// 1 + 1 = 2, which is OZK_IMAGE_BINDING_PLANE_1. On other images the aspect is not looked at, so
// callers may pass the whole aspect mask.
uint32_t binding_of(const ozk_image_obj *image, VkImageAspectFlags aspect) {
  return image->disjoint ? OZK_IMAGE_BINDING_PLANE_0 + plane_of(image, aspect) : OZK_IMAGE_BINDING_MAIN;
}

// Shared by both requirement queries, so a live image and a bare create info get their answer the
// same way. It reads the ranges already computed at layout and leaves the sType and pNext of the
// output alone.
void fill_requirements(const ozk_logical_device *device, const ozk_image_obj *image, VkImageAspectFlags aspect,
                       VkMemoryRequirements2 *out) {
  const uint32_t types = device->physical->memory.type_count;
  const ozk_image_memory_range &r = image->bindings[binding_of(image, aspect)].memory_range;
  // Sets one bit per memory type, so 3 types give 0x7. Shifting a 32-bit value by 32 is undefined,
  // hence the separate all-ones case.
  out->memoryRequirements.memoryTypeBits = types >= 32 ? ~0u : (1u << types) - 1;
  out->memoryRequirements.size = r.size;
  out->memoryRequirements.alignment = r.alignment;
  // Structures of other types in the chain are passed over unchanged.
  for (VkBaseOutStructure *s = static_cast<VkBaseOutStructure *>(out->pNext); s; s = s->pNext) {
    if (s->sType == VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS) {
      auto *d = reinterpret_cast<VkMemoryDedicatedRequirements *>(s);
      // Both flags get the same value: a dedicated allocation is either required or not even
      // preferred.
      const bool dedicated = image->vk.wsi_legacy_scanout || image->deferred_external;
      d->prefersDedicatedAllocation = d->requiresDedicatedAllocation = dedicated ? VK_TRUE : VK_FALSE;
    }
  }
}

} // namespace

VKAPI_ATTR void VKAPI_CALL ozk_GetImageMemoryRequirements2(VkDevice _device, const VkImageMemoryRequirementsInfo2 *pInfo,
                                                           VkMemoryRequirements2 *pMemoryRequirements) {
  const ozk_image_obj *image = ozk_image_from_handle(pInfo->image);
  VkImageAspectFlags aspect = image->vk.aspects;
  const auto *plane = vk_chain_find<VkImagePlaneMemoryRequirementsInfo>(pInfo->pNext, VK_STRUCTURE_TYPE_IMAGE_PLANE_MEMORY_REQUIREMENTS_INFO);
  // A chained plane info replaces the full mask. It matters only for disjoint images, where a
  // single plane must be named to find its binding.
  if (plane)
    aspect = plane->planeAspect;
  fill_requirements(ozk_logical_device_from_handle(_device), image, aspect, pMemoryRequirements);
}

VKAPI_ATTR void VKAPI_CALL ozk_GetDeviceImageMemoryRequirements(VkDevice _device,
                                                                const VkDeviceImageMemoryRequirements *pInfo,
                                                                VkMemoryRequirements2 *pMemoryRequirements) {
  ozk_logical_device *device = ozk_logical_device_from_handle(_device);
  ozk_image_obj image;
  // ozk_image_init lays out into a zero-filled record, and this one lives on the stack, so it has
  // to be cleared by hand.
  std::memset(static_cast<void *>(&image), 0, sizeof(image));
  // A create info the device cannot lay out reports nothing: the answer is all zeros, and
  // whatever the failed set-up acquired is released.
  const VkResult r = ozk_image_init(device, &image, pInfo->pCreateInfo);
  if (r != VK_SUCCESS) {
    pMemoryRequirements->memoryRequirements = {};
  } else {
    // planeAspect counts only for disjoint images; otherwise the main binding answers for all
    // aspects together.
    const VkImageAspectFlags aspect =
        image.disjoint ? static_cast<VkImageAspectFlags>(pInfo->planeAspect) : image.vk.aspects;
    fill_requirements(device, &image, aspect, pMemoryRequirements);
  }
  // Runs after success and failure alike. The buffer objects go first, since ozk_image_finish
  // leaves the runtime part in place for the teardown that follows.
  ozk_image_finish(device, &image);
  vk_image_teardown(&image.vk);
}

VKAPI_ATTR void VKAPI_CALL ozk_GetImageSparseMemoryRequirements2(VkDevice, const VkImageSparseMemoryRequirementsInfo2 *,
                                                                 uint32_t *pSparseMemoryRequirementCount,
                                                                 VkSparseImageMemoryRequirements2 *) {
  *pSparseMemoryRequirementCount = 0;
}

VKAPI_ATTR void VKAPI_CALL ozk_GetDeviceImageSparseMemoryRequirements(VkDevice, const VkDeviceImageMemoryRequirements *,
                                                                      uint32_t *pSparseMemoryRequirementCount,
                                                                      VkSparseImageMemoryRequirements2 *) {
  *pSparseMemoryRequirementCount = 0;
}

// Binding only records a buffer object and offset in the image; the layout was fixed at creation
// and does not change here.
VKAPI_ATTR VkResult VKAPI_CALL ozk_BindImageMemory2(VkDevice, uint32_t bindInfoCount,
                                                    const VkBindImageMemoryInfo *pBindInfos) {
  for (uint32_t i = 0; i < bindInfoCount; i++) {
    const VkBindImageMemoryInfo &b = pBindInfos[i];
    ozk_image_obj *image = ozk_image_from_handle(b.image);
    auto *mem = (ozk_device_memory_obj *)(uintptr_t)b.memory;
    const auto *status =
        vk_chain_find<VkBindMemoryStatusKHR>(b.pNext, VK_STRUCTURE_TYPE_BIND_MEMORY_STATUS_KHR);
    const auto *plane = vk_chain_find<VkBindImagePlaneMemoryInfo>(b.pNext, VK_STRUCTURE_TYPE_BIND_IMAGE_PLANE_MEMORY_INFO);
    // A null memory handle records a null buffer object, while the offset is stored as given.
    const ozk_image_address addr = {mem ? mem->bo : nullptr, b.memoryOffset};
    // Follows the same rule as binding_of: plane bindings are used only by disjoint images, and a
    // plane info on any other image still binds the main one.
    if (plane && image->disjoint)
      image->bindings[OZK_IMAGE_BINDING_PLANE_0 + plane_of(image, plane->planeAspect)].address = addr;
    else
      image->bindings[OZK_IMAGE_BINDING_MAIN].address = addr;
    if (status)
      *status->pResult = VK_SUCCESS;
  }
  return VK_SUCCESS;
}

// The reported offset counts from the start of the binding that holds the plane, not from the
// start of the bound memory object.
VKAPI_ATTR void VKAPI_CALL ozk_GetImageSubresourceLayout(VkDevice, VkImage _image,
                                                         const VkImageSubresource *pSubresource,
                                                         VkSubresourceLayout *pLayout) {
  const ozk_image_obj *image = ozk_image_from_handle(_image);
  const ozk_image_surface &s = image->planes[plane_of(image, pSubresource->aspectMask)].primary_surface;
  const uint32_t level = pSubresource->mipLevel, layer = pSubresource->arrayLayer;
  pLayout->offset = s.memory_range.offset;
  pLayout->size = s.memory_range.size;
  // Level 0 of layer 0 keeps the offset and size of the whole surface; any other subresource adds
  // its own offset within the surface and gets a size of its own.
  if (level || layer) {
    uint64_t tile_offset = 0;
    qsf_surf_image_tile_offset_sa(&s.surf, level, layer, 0, &tile_offset, nullptr, nullptr);
    pLayout->offset += tile_offset;
    // Small levels shift down to zero rows, so the height is clamped to 1: a height of 4 at level
    // 3 gives 0, counted as 1.
    const uint32_t h = image->vk.extent.height >> level;
    pLayout->size = uint64_t(s.surf.row_pitch_bytes) * (h ? h : 1) * image->vk.extent.depth;
  }
  pLayout->rowPitch = s.surf.row_pitch_bytes;
  // Widened to 64 bits before multiplying, since pitch times rows can pass 4 GiB on large
  // surfaces.
  pLayout->arrayPitch = pLayout->depthPitch =
      uint64_t(s.surf.row_pitch_bytes) * s.surf.array_pitch_rows * qsf_format_get_layout(s.surf.format)->block_h;
}
