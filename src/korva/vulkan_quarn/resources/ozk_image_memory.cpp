// Image memory requirements, memory binding and subresource layouts, answered from the layout
// image creation computed.
#include <cstring>

#include "korva/qsf/qsf_drm_modifier.h"
#include "korva/qsf/qsf_image_offset.h"
#include "korva/qsf/qsf_layout.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/device/ozk_device_memory.h"
#include "korva/vulkan_quarn/resources/ozk_format.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "vulkan/wsi/wsi_common.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/object/log.h"

namespace {

// The plane of a memory-plane aspect (DRM-modifier images) or of an image aspect.
uint32_t plane_of(const ozk_image_obj *image, VkImageAspectFlags aspect) {
  // Memory-plane bits are honoured for modifier tiling alone. An ordinary aspect on such an image
  // matches none of the three tests and falls through to the usual lookup.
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

// A disjoint image has one binding per plane, numbered consecutively from
// OZK_IMAGE_BINDING_PLANE_0, so plane 1 uses the entry one past it. Any other image keeps
// everything in the main binding, and the aspect is then not looked at.
uint32_t binding_of(const ozk_image_obj *image, VkImageAspectFlags aspect) {
  return image->disjoint ? OZK_IMAGE_BINDING_PLANE_0 + plane_of(image, aspect) : OZK_IMAGE_BINDING_MAIN;
}

// Reads the memory range of the binding that the aspect selects, so the image must already have
// been laid out. Both the query on a live image and the one on a mere create info end here, which
// keeps their answers the same.
void ozk_image_fill_memory_requirements(const ozk_logical_device *device, const ozk_image_obj *image,
                                        VkImageAspectFlags aspect, VkMemoryRequirements2 *out) {
  const uint32_t types = device->physical->memory.type_count;
  const ozk_image_memory_range &r = image->bindings[binding_of(image, aspect)].memory_range;
  // Each memory type gets one bit: 5 types give (1 << 5) - 1, which is 0x1f. Shifting a 32-bit
  // value by 32 is undefined in C++, so that count is answered with all ones instead.
  out->memoryRequirements.memoryTypeBits = types >= 32 ? ~0u : (1u << types) - 1;
  out->memoryRequirements.size = r.size;
  out->memoryRequirements.alignment = r.alignment;
  // Structures of other types in the caller's chain are passed over and left as they were.
  for (VkBaseOutStructure *s = static_cast<VkBaseOutStructure *>(out->pNext); s; s = s->pNext) {
    if (s->sType == VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS) {
      auto *d = reinterpret_cast<VkMemoryDedicatedRequirements *>(s);
      // Preferring and requiring a dedicated allocation are not told apart here: legacy scanout
      // and deferred external images set both, other images clear both.
      const bool dedicated = image->vk.wsi_legacy_scanout || image->deferred_external;
      d->prefersDedicatedAllocation = d->requiresDedicatedAllocation = dedicated ? VK_TRUE : VK_FALSE;
    }
  }
}

// The surface a subresource aspect names. DRM-modifier images name their memory planes: the
// modifier's auxiliary plane follows the image's planes.
const ozk_image_surface &subresource_surface(const ozk_image_obj *image, VkImageAspectFlags aspect) {
  // Without modifier tiling the aspect names an image plane directly, and the auxiliary surface
  // cannot be reached through this function.
  if (image->vk.tiling != VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT)
    return image->planes[ozk_image_aspect_to_plane(image, aspect)].primary_surface;
  // Plane 2 is settled first, so the plane 1 test below deals with what remains.
  if (aspect & (VK_IMAGE_ASPECT_PLANE_2_BIT | VK_IMAGE_ASPECT_MEMORY_PLANE_2_BIT_EXT))
    return image->planes[2].primary_surface;
  const bool plane_1 = (aspect & (VK_IMAGE_ASPECT_MEMORY_PLANE_1_BIT_EXT | VK_IMAGE_ASPECT_PLANE_1_BIT)) ||
                       (aspect < VK_IMAGE_ASPECT_PLANE_2_BIT && !(aspect & VK_IMAGE_ASPECT_PLANE_0_BIT));
  // Plane 1 has two meanings. If the modifier describes compression or a clear colour, it is the
  // auxiliary surface of image plane 0; otherwise it is the main surface of the second image
  // plane. The three capability flags are the same ones that modifier_carries_aux tests in
  // ozk_image_aux.cpp, and the two places need to agree on which modifiers expose an auxiliary
  // surface.
  if (plane_1 && !(aspect & VK_IMAGE_ASPECT_MEMORY_PLANE_0_BIT_EXT)) {
    const qsf_drm_modifier_info *row = image->vk.drm_format_mod == QSF_DRM_FORMAT_MOD_INVALID
                                           ? nullptr
                                           : qsf_find_drm_modifier_info(image->vk.drm_format_mod);
    if (row && (row->supports_render_compression || row->supports_media_compression || row->supports_clear_color))
      return image->planes[0].aux_surface;
    return image->planes[1].primary_surface;
  }
  return image->planes[0].primary_surface;
}

// Level 0 of layer 0 reports the whole memory range of the surface. Other subresources start from
// the same offset and add their own position, so all offsets share one base.
VkSubresourceLayout subresource_layout(const ozk_image_obj *image, const VkImageSubresource &sub) {
  const ozk_image_surface &s = subresource_surface(image, sub.aspectMask);
  const uint32_t level = sub.mipLevel, layer = sub.arrayLayer;
  VkSubresourceLayout l = {};
  l.offset = s.memory_range.offset;
  l.size = s.memory_range.size;
  if (level || layer) {
    uint64_t tile_offset = 0;
    // The byte offset is all that is wanted here; the last two outputs are passed as null.
    qsf_surf_image_tile_offset_sa(&s.surf, level, layer, 0, &tile_offset, nullptr, nullptr);
    l.offset += tile_offset;
    // The shift can reach zero on small levels: a height of 4 at level 3 gives 0, which then
    // counts as one row. A height of 1080 at level 2 gives 270. The pitch is widened to 64 bits
    // before the multiplication so that large surfaces do not wrap.
    const uint32_t h = image->vk.extent.height >> level;
    l.size = uint64_t(s.surf.row_pitch_bytes) * (h ? h : 1) * image->vk.extent.depth;
  }
  l.rowPitch = s.surf.row_pitch_bytes;
  const qsf_format_layout *fl = qsf_format_get_layout(s.surf.format);
  // Array layers and depth slices get the same pitch. A format without a layout entry counts as
  // having blocks one row high.
  l.arrayPitch = l.depthPitch = uint64_t(s.surf.row_pitch_bytes) * s.surf.array_pitch_rows * (fl ? fl->block_h : 1);
  return l;
}

// The size of a dimension at a mip level, which does not fall below 1: 5 at level 1 gives 2, and 5
// at level 3 shifts to 0 and becomes 1.
uint32_t minify(uint32_t v, uint32_t level) {
  v >>= level;
  return v ? v : 1;
}

// The bytes a host copy of the level moves from the layer on: the level's slices when nothing
// else lies between them, else a tightly laid-out copy of the level alone.
uint64_t host_memcpy_size(ozk_logical_device *device, const qsf_surf &surf, const VkImageSubresource &sub) {
  // A 3D level loses depth along with its width and height, so the slice count is taken at the
  // level: a depth of 8 at level 2 leaves 2 slices.
  const uint32_t slices = minify(surf.extent_px.d, sub.mipLevel);
  uint64_t start = 0, end = 0;
  // start and end are used when the call reports an exclusive range and ignored otherwise. An
  // exclusive range lets the copy run straight over the image's own memory.
  if (qsf_surf_level_range_is_exclusive(&surf, sub.mipLevel, sub.arrayLayer, slices, &start, &end))
    return end - start;
  // Describes a surface that holds nothing but this level, with its minified extent, one level and
  // one layer. Format, dimension and sample count come from the real surface, so the result
  // measures the same data.
  qsf_surf_init_info in = {};
  in.dim = surf.dim;
  in.format = surf.format;
  in.width = minify(surf.extent_px.w, sub.mipLevel);
  in.height = minify(surf.extent_px.h, sub.mipLevel);
  in.depth = slices;
  in.levels = 1;
  in.array_len = 1;
  in.samples = surf.samples;
  // Restricting the layout to the surface's own tiling keeps the size that of the tiled data and
  // not that of a linear copy.
  in.tiling_flags = qsf_tiling_flag(surf.tiling);
  qsf_surf one = {};
  // If the single level cannot be laid out, the size reported is 0.
  return qsf_surf_compute_layout(&device->qsf_dev, &one, &in) ? one.size_bytes : 0;
}

// The chain search hands back a const pointer, but this chain hangs off an output structure that
// the caller expects to be written, so the const is removed here. The result is null when the
// caller did not ask for the size.
VkSubresourceHostMemcpySize *host_memcpy_size_out(VkSubresourceLayout2KHR *out) {
  return const_cast<VkSubresourceHostMemcpySize *>(
      vk_chain_find<VkSubresourceHostMemcpySize>(out->pNext, VK_STRUCTURE_TYPE_SUBRESOURCE_HOST_MEMCPY_SIZE));
}

// Shared by the query on an existing image and the one on a create info. The host copy size is
// worked out only on request, since it may need a second layout computation, and it uses the same
// surface as the layout so the two describe the same memory.
void fill_layout2(ozk_logical_device *device, const ozk_image_obj *image, const VkImageSubresource &sub,
                  VkSubresourceLayout2KHR *out) {
  out->subresourceLayout = subresource_layout(image, sub);
  if (VkSubresourceHostMemcpySize *size = host_memcpy_size_out(out))
    size->size = host_memcpy_size(device, subresource_surface(image, sub.aspectMask).surf, sub);
}

// The bind's own result goes to its status structure too, failures included.
VkResult set_status(const VkBindMemoryStatusKHR *status, VkResult r) {
  // The status structure is optional. Handing the result back lets each exit of bind_one report
  // and return in a single statement.
  if (status)
    *status->pResult = r;
  return r;
}

// Binds one image; the first failure of its chain, else VK_SUCCESS.
VkResult bind_one(ozk_logical_device *device, const VkBindImageMemoryInfo &b) {
  ozk_image_obj *image = ozk_image_from_handle(b.image);
  // The memory handle may be null, for instance when a swapchain supplies the memory; the uses of
  // mem below then store a null buffer.
  auto *mem = (ozk_device_memory_obj *)(uintptr_t)b.memory;
  const auto *status = vk_chain_find<VkBindMemoryStatusKHR>(b.pNext, VK_STRUCTURE_TYPE_BIND_MEMORY_STATUS_KHR);
  // Records whether a chained structure supplied the address. If none did, the memory named in the
  // bind info itself goes to the main binding after the loop.
  bool handled = false;
  for (const auto *s = static_cast<const VkBaseInStructure *>(b.pNext); s; s = s->pNext) {
    if (s->sType == VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_SWAPCHAIN_INFO_KHR) {
      // The image aliases a swapchain image: it takes that image's memory.
      const auto *sc = reinterpret_cast<const VkBindImageMemorySwapchainInfoKHR *>(s);
      auto *sc_mem = (ozk_device_memory_obj *)(uintptr_t)wsi_swapchain_image_memory(sc->swapchain, sc->imageIndex);
      // The offset is 0 here, and the bind info's own memory and offset are not used.
      image->bindings[OZK_IMAGE_BINDING_MAIN].address = {sc_mem ? sc_mem->bo : nullptr, 0};
      handled = true;
    } else if (s->sType == VK_STRUCTURE_TYPE_BIND_IMAGE_PLANE_MEMORY_INFO) {
      const auto *plane = reinterpret_cast<const VkBindImagePlaneMemoryInfo *>(s);
      // On an image that is not disjoint the plane structure is ignored and handled stays false,
      // so the memory still reaches the main binding below. On a disjoint image the same step
      // fills the binding that binding_of would choose for the plane.
      if (image->disjoint) {
        image->bindings[OZK_IMAGE_BINDING_PLANE_0 + plane_of(image, plane->planeAspect)].address = {
            mem ? mem->bo : nullptr, b.memoryOffset};
        handled = true;
      }
    } else if (s->sType == static_cast<VkStructureType>(1000010000)) {
      // This refusal goes through set_status as well, so a caller that reads per-bind results sees
      // the same error as the return value.
      return set_status(status, vk_report_result_error(&device->vk, VK_ERROR_EXTENSION_NOT_PRESENT,
                                                        __FILE__, __LINE__,
                                                        "Android native buffers are not supported"));
    }
  }
  if (!handled)
    image->bindings[OZK_IMAGE_BINDING_MAIN].address = {mem ? mem->bo : nullptr, b.memoryOffset};
  // The kernel detiles CPU mappings of video surfaces, so it must know their tiling.
  const qsf_surf &surf = image->planes[0].primary_surface.surf;
  // Read after the address has been stored, because it is the buffer just bound that needs the
  // tiling. A null buffer or a linear surface skips the kernel call.
  ozk_kernel_bo *bo = image->bindings[OZK_IMAGE_BINDING_MAIN].address.bo;
  if ((image->vk.usage & (VK_IMAGE_USAGE_VIDEO_DECODE_DST_BIT_KHR | VK_IMAGE_USAGE_VIDEO_DECODE_DPB_BIT_KHR)) && bo &&
      surf.tiling != QSF_TILING_LINEAR) {
    // A failure here is reported although the binding address has already been written.
    const VkResult r = ozk_image_apply_bo_tiling(device, image, bo);
    if (r != VK_SUCCESS)
      return set_status(status, r);
  }
  return set_status(status, VK_SUCCESS);
}

} // namespace

// Takes tiling and row pitch from the main surface of plane 0 and applies them to the whole
// buffer, so the other planes have no say. The buffer is a parameter because it need not be read
// from the image's bindings.
VkResult ozk_image_apply_bo_tiling(ozk_logical_device *device, const ozk_image_obj *image, ozk_kernel_bo *bo) {
  const qsf_surf &surf = image->planes[0].primary_surface.surf;
  ozk_bo_tiling tiling = OZK_BO_TILING_LINEAR;
  // Three cases are passed on: linear, X, and Y for everything else.
  if (surf.tiling != QSF_TILING_LINEAR)
    tiling = surf.tiling == QSF_TILING_X ? OZK_BO_TILING_X : OZK_BO_TILING_Y;
  return ozk_bo_apply_tiling(device, bo, surf.row_pitch_bytes, tiling);
}

VKAPI_ATTR void VKAPI_CALL ozk_GetImageMemoryRequirements2(VkDevice _device, const VkImageMemoryRequirementsInfo2 *pInfo,
                                                           VkMemoryRequirements2 *pMemoryRequirements) {
  const ozk_image_obj *image = ozk_image_from_handle(pInfo->image);
  // All of the image's aspects stand in when no plane is named. That is enough for an image with a
  // single binding, where binding_of ignores the aspect; a disjoint image needs the chained
  // structure to select one of its bindings.
  VkImageAspectFlags aspect = image->vk.aspects;
  const auto *plane = vk_chain_find<VkImagePlaneMemoryRequirementsInfo>(pInfo->pNext, VK_STRUCTURE_TYPE_IMAGE_PLANE_MEMORY_REQUIREMENTS_INFO);
  if (plane)
    aspect = plane->planeAspect;
  ozk_image_fill_memory_requirements(ozk_logical_device_from_handle(_device), image, aspect, pMemoryRequirements);
}

VKAPI_ATTR void VKAPI_CALL ozk_GetDeviceImageMemoryRequirements(VkDevice _device,
                                                                const VkDeviceImageMemoryRequirements *pInfo,
                                                                VkMemoryRequirements2 *pMemoryRequirements) {
  ozk_logical_device *device = ozk_logical_device_from_handle(_device);
  // A temporary image is laid out on the stack to answer the query. It gets no handle and no
  // memory, and has to be taken down again before returning.
  ozk_image_obj image;
  // Zeroed before set-up so that fields the set-up does not write have a defined value.
  std::memset(static_cast<void *>(&image), 0, sizeof(image));
  // A create info the device cannot lay out reports nothing: the answer is all zeros, and the
  // failed set-up has released what it acquired.
  if (ozk_image_init(device, &image, pInfo->pCreateInfo) != VK_SUCCESS) {
    // Clears the size, alignment and type bits; structures chained to the output are not written
    // on this path.
    pMemoryRequirements->memoryRequirements = {};
    return;
  }
  // The plane aspect of the create info query matters for disjoint images alone, so it is not read
  // for others.
  const VkImageAspectFlags aspect =
      image.disjoint ? static_cast<VkImageAspectFlags>(pInfo->planeAspect) : image.vk.aspects;
  ozk_image_fill_memory_requirements(device, &image, aspect, pMemoryRequirements);
  // Runs after the requirements have been copied out, since they are read from the image's
  // bindings. The driver's part is released first and the common base last.
  ozk_image_finish(device, &image);
  vk_image_teardown(&image.vk);
}

// Sparse residency is not offered: no image has sparse requirements.
VKAPI_ATTR void VKAPI_CALL ozk_GetImageSparseMemoryRequirements(VkDevice, VkImage, uint32_t *pSparseMemoryRequirementCount,
                                                                VkSparseImageMemoryRequirements *) {
  *pSparseMemoryRequirementCount = 0;
}

// Writes just the count, whatever array the caller passes. The two neighbouring sparse queries do
// the same, so all three agree.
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

VKAPI_ATTR VkResult VKAPI_CALL ozk_BindImageMemory2(VkDevice _device, uint32_t bindInfoCount,
                                                    const VkBindImageMemoryInfo *pBindInfos) {
  ozk_logical_device *device = ozk_logical_device_from_handle(_device);
  VkResult first = VK_SUCCESS;
  // A failed bind does not stop the loop, so the later images are still bound and their status
  // structures still written. With the results success, error A, error B, the call returns A.
  for (uint32_t i = 0; i < bindInfoCount; i++) {
    const VkBindImageMemoryInfo &b = pBindInfos[i];
    const VkResult r = bind_one(device, b);
    if (first == VK_SUCCESS)
      first = r;
  }
  return first;
}

// Has no chain to fill, so it calls subresource_layout directly and needs no device.
VKAPI_ATTR void VKAPI_CALL ozk_GetImageSubresourceLayout(VkDevice, VkImage _image,
                                                         const VkImageSubresource *pSubresource,
                                                         VkSubresourceLayout *pLayout) {
  *pLayout = subresource_layout(ozk_image_from_handle(_image), *pSubresource);
}

VKAPI_ATTR void VKAPI_CALL ozk_GetImageSubresourceLayout2KHR(VkDevice _device, VkImage _image,
                                                             const VkImageSubresource2KHR *pSubresource,
                                                             VkSubresourceLayout2KHR *pLayout) {
  // The extended query adds the optional host copy size, and for that it needs the device.
  fill_layout2(ozk_logical_device_from_handle(_device), ozk_image_from_handle(_image),
               pSubresource->imageSubresource, pLayout);
}

VKAPI_ATTR void VKAPI_CALL ozk_GetDeviceImageSubresourceLayoutKHR(VkDevice _device,
                                                                  const VkDeviceImageSubresourceInfoKHR *pInfo,
                                                                  VkSubresourceLayout2KHR *pLayout) {
  ozk_logical_device *device = ozk_logical_device_from_handle(_device);
  // As in the memory requirements query, a zeroed temporary image is laid out from the create
  // info, asked, and taken down again.
  ozk_image_obj image;
  std::memset(static_cast<void *>(&image), 0, sizeof(image));
  if (ozk_image_init(device, &image, pInfo->pCreateInfo) != VK_SUCCESS) {
    pLayout->subresourceLayout = {};
    // A caller that chained the size structure gets 0 and not whatever the memory held before.
    if (VkSubresourceHostMemcpySize *size = host_memcpy_size_out(pLayout))
      size->size = 0;
    return;
  }
  // The surfaces are read from the temporary image, so this has to come before the tear-down.
  fill_layout2(device, &image, pInfo->pSubresource->imageSubresource, pLayout);
  ozk_image_finish(device, &image);
  vk_image_teardown(&image.vk);
}
