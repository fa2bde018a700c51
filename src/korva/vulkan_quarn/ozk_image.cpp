// Image creation: the Vulkan description, each plane's surface layout (with a texturable
// shadow copy where the hardware cannot sample the main surface) and the placement of every
// surface in the image's memory bindings.
#include "korva/vulkan_quarn/ozk_image.h"

#include <cstring>

#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_drm_modifier.h"
#include "korva/qsf/qsf_layout.h"
#include "korva/vulkan_quarn/ozk_bo.h"
#include "korva/vulkan_quarn/ozk_device.h"
#include "korva/vulkan_quarn/ozk_format.h"
#include "vulkan/runtime/format.h"
#include "vulkan/runtime/chain.h"
#include "vulkan/runtime/log.h"

namespace {

constexpr const char kImageFile[] = "../src/korva/vulkan_quarn/ozk_image";
// Stands for "no offset given" in binding_grow. An application could pass the same value as a real
// offset, so layout_explicit rejects it before any plane is placed.
constexpr uint64_t kImplicit = ~0ull;
constexpr VkStructureType kWsiImageCreateInfo = static_cast<VkStructureType>(1000001002);

// A macro rather than a function, so that __LINE__ is the line of the failing call. Its value is
// returned directly by the callers as their VkResult.
#define ozk_image_report(obj, result, ...) vk_report_result_error((obj), (result), kImageFile, __LINE__, __VA_ARGS__)

// Rounds v up to a multiple of a by division, so a need not be a power of two but must not be 0.
// For v 5000 and a 4096: 9095 / 4096 is 2, giving 8192.
uint64_t align_u64(uint64_t v, uint64_t a) {
  return (v + a - 1) / a * a;
}

// The runtime's set-up has to come first, because the lines after it read and extend the usage it
// leaves in the image. Usage and stencil usage are widened separately, since layout_general picks
// one or the other by aspect.
void setup_vk(ozk_logical_device *device, ozk_image_obj *image, const VkImageCreateInfo *info) {
  vk_image_setup(&device->vk, &image->vk, info);
  vk_image_obj &v = image->vk;
  // Multisampled attachments are resolved from, so they are read as transfer sources.
  const VkImageUsageFlags attachments =
      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  if (info->samples >= 2 && (v.usage & attachments))
    v.usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (info->samples >= 2 && (v.stencil_usage & attachments) && v.stencil_usage)
    v.stencil_usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
}

// Chooses the DRM format modifier; the row of the surface library's table, or null after a
// report.
VkResult choose_modifier(ozk_logical_device *device, ozk_image_obj *image, const VkImageCreateInfo *info,
                         const qsf_drm_modifier_info **row) {
  *row = nullptr;
  // An explicit modifier takes precedence and is not ranked: it only has to be in the table. A
  // list is ranked instead, and without either structure the row stays null and the call fails.
  const auto *explicit_info = vk_chain_find<VkImageDrmFormatModifierExplicitCreateInfoEXT>(info->pNext, VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT);
  if (explicit_info) {
    *row = qsf_find_drm_modifier_info(explicit_info->drmFormatModifier);
    if (!*row)
      return ozk_image_report(&device->vk, VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT,
                              "unknown DRM format modifier 0x%llx",
                              (unsigned long long)explicit_info->drmFormatModifier);
  } else {
    const auto *list = vk_chain_find<VkImageDrmFormatModifierListCreateInfoEXT>(info->pNext, VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_LIST_CREATE_INFO_EXT);
    // Starting at 0 with a strict comparison means a modifier of rank 0 is never taken, and the
    // earlier of two equal ranks wins. Ranks 0, 3, 3 pick the second entry.
    uint32_t best = 0;
    for (uint32_t i = 0; list && i < list->drmFormatModifierCount; i++) {
      const uint32_t score = qsf_rank_drm_modifier(device->info, list->pDrmFormatModifiers[i]);
      if (score > best) {
        best = score;
        *row = qsf_find_drm_modifier_info(list->pDrmFormatModifiers[i]);
      }
    }
    if (!*row)
      return ozk_image_report(&device->vk, VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT,
                              "no DRM format modifier of the list is usable");
  }
  // Both paths have a non-null row by now. Storing the modifier records which entry of a list was
  // settled on.
  image->vk.drm_format_mod = (*row)->modifier;
  return VK_SUCCESS;
}

// Places a range of `size` bytes in a binding; offset kImplicit places it after what the
// binding holds already.
VkResult binding_grow(ozk_logical_device *device, ozk_image_obj *image, uint32_t binding, uint64_t offset,
                      uint64_t size, uint32_t alignment, ozk_image_memory_range *out) {
  // Planes have bindings of their own only in a disjoint image; otherwise they all share the main
  // binding. Callers can therefore pass the plane's binding in either case, but image->disjoint
  // must be set before the first placement.
  if (binding >= OZK_IMAGE_BINDING_PLANE_0 && binding <= OZK_IMAGE_BINDING_PLANE_2 && !image->disjoint)
    binding = OZK_IMAGE_BINDING_MAIN;
  ozk_image_memory_range &c = image->bindings[binding].memory_range;
  const bool implicit = offset == kImplicit;
  if (alignment == 0)
    alignment = 1;
  if (implicit) {
    // The next free byte is the end of what the binding holds, rounded up. With 5000 bytes held
    // and an alignment of 4096, the new range starts at 8192.
    offset = align_u64(c.offset + c.size, alignment);
  } else if (offset % alignment) {
    return ozk_image_report(&device->vk, VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT,
                            "VkImageDrmFormatModifierExplicitCreateInfoEXT::pPlaneLayouts[]::offset is misaligned");
  }
  // Unsigned addition wraps, so a sum below the offset means the range runs past 64 bits. The
  // error depends on who chose the offset: the driver's own placement is an internal error, the
  // application's is a bad plane layout.
  if (offset + size < offset) {
    if (implicit)
      return ozk_image_report(&device->vk, VK_ERROR_UNKNOWN, "internal error: overflow in %s", "image_binding_grow");
    return ozk_image_report(&device->vk, VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT,
                            "VkImageDrmFormatModifierExplicitCreateInfoEXT::pPlaneLayouts[]::offset is too large");
  }
  // The size is the furthest end of any range rather than a sum, because explicit offsets may come
  // in any order. A plane at 0 of 4096 bytes placed after one ending at 12288 leaves the size at
  // 12288.
  if (offset + size > c.size)
    c.size = offset + size;
  // The binding keeps the strictest alignment of its surfaces, while the range written to out
  // records the surface's own.
  if (alignment > c.alignment)
    c.alignment = alignment;
  *out = {binding, offset, size, alignment};
  return VK_SUCCESS;
}

// Any type other than 1D and 3D is laid out as 2D.
qsf_surf_dim dim_of(VkImageType type) {
  return type == VK_IMAGE_TYPE_1D ? QSF_SURF_DIM_1D : type == VK_IMAGE_TYPE_3D ? QSF_SURF_DIM_3D : QSF_SURF_DIM_2D;
}

// Translates the image's description into the surface library's input for one plane. It returns
// false both when the plane has no surface format and when the library finds no layout. A
// row_pitch of 0 comes from layout_general, which imposes no pitch; layout_explicit has refused 0
// before it calls here.
bool layout_plane(ozk_logical_device *device, const ozk_image_obj *image, uint32_t plane, uint64_t usage,
                  uint32_t tiling_flags, uint32_t row_pitch, qsf_surf *surf) {
  const ozk_format_plane pf = ozk_plane_format(device->info, image->vk.format, plane, image->vk.tiling);
  if (pf.format == OZK_FORMAT_NONE)
    return false;
  qsf_surf_init_info in = {};
  in.dim = dim_of(image->vk.image_type);
  in.format = static_cast<qsf_format>(pf.format);
  // Subsampled planes are smaller than the image: a 1920x1080 image whose plane scales by 2 both
  // ways gets a 960x540 surface. A scale of 0 counts as 1, which avoids dividing by zero.
  in.width = image->vk.extent.width / (pf.scale_w ? pf.scale_w : 1);
  in.height = image->vk.extent.height / (pf.scale_h ? pf.scale_h : 1);
  in.depth = image->vk.extent.depth;
  in.levels = image->vk.mip_levels;
  in.array_len = image->vk.array_layers;
  in.samples = image->vk.samples;
  in.row_pitch_bytes = row_pitch;
  in.usage = usage;
  in.tiling_flags = tiling_flags;
  return qsf_surf_compute_layout(&device->qsf_dev, surf, &in);
}

// The surface must have been laid out already, since its size and alignment decide the range it
// takes.
VkResult place_surface(ozk_logical_device *device, ozk_image_obj *image, uint32_t binding, uint64_t offset,
                       ozk_image_surface *s) {
  return binding_grow(device, image, binding, offset, s->surf.size_bytes, s->surf.alignment_bytes, &s->memory_range);
}

uint32_t allowed_tilings(ozk_logical_device *device, const ozk_image_obj *image, const qsf_drm_modifier_info *mod) {
  // Starts from every tiling and narrows. A linear image keeps only linear, a modifier image only
  // the tiling of its modifier, and an optimal image keeps the full mask. The legacy scan-out
  // limit is intersected with that result, so it can take tilings away but never adds one.
  uint32_t flags = QSF_TILING_ANY_MASK;
  if (image->vk.tiling == VK_IMAGE_TILING_LINEAR)
    flags = qsf_tiling_flag(QSF_TILING_LINEAR);
  else if (image->vk.tiling == VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT && mod)
    flags = qsf_tiling_flag(mod->tiling);
  // Scan-out buffers of the older kernel interface are linear or X-tiled.
  if (image->vk.wsi_legacy_scanout)
    flags &= qsf_tiling_flag(QSF_TILING_LINEAR) | qsf_tiling_flag(QSF_TILING_X);
  (void)device;
  return flags;
}

// Explicit plane layouts of a DRM-modifier image: each plane at the offset and row pitch the
// application gives.
VkResult layout_explicit(ozk_logical_device *device, ozk_image_obj *image,
                         const VkImageDrmFormatModifierExplicitCreateInfoEXT *ex, uint64_t extra_usage,
                         uint32_t tiling_flags) {
  // All the given layouts are checked before the first surface is placed, so these errors leave
  // the bindings untouched.
  for (uint32_t i = 0; i < ex->drmFormatModifierPlaneCount; i++) {
    if (ex->pPlaneLayouts[i].rowPitch == 0)
      return ozk_image_report(&device->vk, VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT,
                              "VkImageDrmFormatModifierExplicitCreateInfoEXT::pPlaneLayouts[%u]::rowPitch is 0", i);
    if (ex->pPlaneLayouts[i].offset == kImplicit)
      return ozk_image_report(&device->vk, VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT,
                              "VkImageDrmFormatModifierExplicitCreateInfoEXT::pPlaneLayouts[%u]::offset is %llu", i,
                              (unsigned long long)ex->pPlaneLayouts[i].offset);
  }
  for (uint32_t plane = 0; plane < image->n_planes; plane++) {
    if (plane >= ex->drmFormatModifierPlaneCount)
      return ozk_image_report(&device->vk, VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT,
                              "VkImageDrmFormatModifierExplicitCreateInfoEXT gives %u plane layouts for %u planes",
                              ex->drmFormatModifierPlaneCount, image->n_planes);
    const VkSubresourceLayout &l = ex->pPlaneLayouts[plane];
    ozk_image_plane &p = image->planes[plane];
    // The pitch is tested before the cast, because a 64-bit value above UINT32_MAX would be cut to
    // a different, possibly valid pitch. The test comes first in the condition, so layout_plane
    // does not see such a value.
    if (l.rowPitch > UINT32_MAX ||
        !layout_plane(device, image, plane, extra_usage, tiling_flags, static_cast<uint32_t>(l.rowPitch),
                      &p.primary_surface.surf))
      return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    p.aux_usage = QSF_AUX_USAGE_NONE;
    VkResult r = place_surface(device, image, OZK_IMAGE_BINDING_PLANE_0 + plane, l.offset, &p.primary_surface);
    if (r != VK_SUCCESS)
      return r;
  }
  return VK_SUCCESS;
}

// Lays out each plane with a pitch chosen by the surface library and packs the surfaces one after
// another. Where older hardware needs it, a shadow surface follows its main surface in the same
// binding.
VkResult layout_general(ozk_logical_device *device, ozk_image_obj *image, uint64_t extra_usage,
                        uint32_t tiling_flags) {
  const int ver = device->info->ver;
  for (uint32_t plane = 0; plane < image->n_planes; plane++) {
    // The aspect of the plane: the plane-th aspect bit of the image from the lowest.
    VkImageAspectFlags rest = image->vk.aspects;
    // Each pass clears the lowest set bit, and the expression after the loop isolates the lowest
    // one left. With depth and stencil, aspects are 0x6: plane 0 keeps 0x2 (depth), and plane 1
    // clears that and gets 0x4 (stencil).
    for (uint32_t k = 0; k < plane; k++)
      rest &= rest - 1;
    const auto aspect = static_cast<VkImageAspectFlagBits>(rest & (~rest + 1));
    const VkImageUsageFlags aspect_usage =
        aspect == VK_IMAGE_ASPECT_STENCIL_BIT ? image->vk.stencil_usage : image->vk.usage;
    const uint64_t usage = ozk_image_surface_usage(image->vk.create_flags, aspect_usage, extra_usage, aspect);
    uint32_t tilings = tiling_flags;
    bool shadow = false;
    if (ver < 9) {
      // Here the main surface becomes linear, overriding the tilings passed in, and the shadow
      // carries the tiled copy. Only optimal images qualify, as the tiling of the others is fixed
      // by the application.
      if ((image->vk.create_flags & VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT) &&
          image->vk.tiling == VK_IMAGE_TILING_OPTIMAL) {
        tilings = qsf_tiling_flag(QSF_TILING_LINEAR);
        shadow = true;
      } else if (aspect == VK_IMAGE_ASPECT_STENCIL_BIT && ver != 8 &&
                 (aspect_usage & (VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT))) {
        // Sampled stencil needs the copy only below version 8. The main surface keeps its tilings
        // in this case.
        shadow = true;
      }
    }
    ozk_image_plane &p = image->planes[plane];
    if (!layout_plane(device, image, plane, usage, tilings, 0, &p.primary_surface.surf))
      return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    p.aux_usage = QSF_AUX_USAGE_NONE;
    VkResult r = place_surface(device, image, OZK_IMAGE_BINDING_PLANE_0 + plane, kImplicit, &p.primary_surface);
    if (r != VK_SUCCESS)
      return r;
    if (shadow) {
      // The shadow is laid out for sampling, with the full tiling mask instead of the caller's
      // flags, so the limits set on the main surface do not carry over to it.
      const uint64_t shadow_usage = QSF_USAGE_TEX | (aspect_usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT ? 0x10 : 0);
      if (!layout_plane(device, image, plane, shadow_usage, QSF_TILING_ANY_MASK, 0, &p.shadow_surface.surf))
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
      // Must come after the main surface is placed: the implicit offset is read from the binding's
      // current size, which puts the shadow right behind it.
      r = place_surface(device, image, OZK_IMAGE_BINDING_PLANE_0 + plane, kImplicit, &p.shadow_surface);
      if (r != VK_SUCCESS)
        return r;
    }
  }
  return VK_SUCCESS;
}

} // namespace

// Builds the surface library's usage bits from the Vulkan ones, on top of extra_usage. Transfers
// count as well: a colour image with only TRANSFER_SRC and TRANSFER_DST gets both texture and
// render-target usage. For depth and stencil, TRANSFER_DST adds nothing, since the aspect alone
// sets their bit.
uint64_t ozk_image_surface_usage(VkImageCreateFlags flags, VkImageUsageFlags usage, uint64_t extra_usage,
                                 VkImageAspectFlagBits aspect) {
  uint64_t u = extra_usage;
  if (usage & (VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT))
    u |= QSF_USAGE_TEX;
  if (usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)
    u |= QSF_USAGE_RT;
  if (usage & 0x100)
    u |= QSF_USAGE_SHADING_RATE;
  if (flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT)
    u |= QSF_USAGE_CUBE;
  if (usage & (VK_IMAGE_USAGE_VIDEO_DECODE_DST_BIT_KHR | VK_IMAGE_USAGE_VIDEO_DECODE_DPB_BIT_KHR))
    u |= QSF_USAGE_VIDEO_DECODE;
  if (aspect == VK_IMAGE_ASPECT_DEPTH_BIT)
    u |= QSF_USAGE_DEPTH;
  else if (aspect == VK_IMAGE_ASPECT_STENCIL_BIT)
    u |= QSF_USAGE_STENC;
  else if (aspect == VK_IMAGE_ASPECT_COLOR_BIT && (usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT))
    u |= QSF_USAGE_RT;
  if (usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT)
    u |= QSF_USAGE_TEX;
  return u;
}

// Counts the image's aspects below the lowest requested one, which matches the order
// layout_general gives the planes. For aspects 0x6 and a request of 0x4 the mask is 0x3, one bit
// remains, and the answer is plane 1. The request must hold at least one bit: for 0 the mask
// becomes all ones and every aspect is counted.
uint32_t ozk_image_aspect_to_plane(const ozk_image_obj *image, VkImageAspectFlags aspect) {
  const VkImageAspectFlags lowest = aspect & (~aspect + 1);
  return static_cast<uint32_t>(__builtin_popcount(image->vk.aspects & (lowest - 1)));
}

// Expects a zeroed image. The order matters: the Vulkan description comes first, then the
// modifier, then the bindings and plane count, because the tiling choice and both layout paths
// read all of these. On failure nothing is undone here; the caller runs ozk_image_finish.
VkResult ozk_image_init(ozk_logical_device *device, ozk_image_obj *image, const VkImageCreateInfo *info) {
  setup_vk(device, image, info);
  const qsf_drm_modifier_info *mod = nullptr;
  uint64_t extra_usage = 0;
  if (info->tiling == VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT) {
    VkResult r = choose_modifier(device, image, info, &mod);
    if (r != VK_SUCCESS)
      return r;
    // A modifier that describes neither compression nor a clear colour leaves no place for
    // auxiliary data, so the surfaces are laid out without it.
    if (!mod->supports_render_compression && !mod->supports_media_compression && !mod->supports_clear_color)
      extra_usage |= QSF_USAGE_NOAUX;
  }
  // Every binding starts empty at offset 0 with no memory. The later placements grow from this
  // state.
  for (uint32_t b = 0; b < OZK_IMAGE_BINDING_COUNT; b++)
    image->bindings[b] = {{b, 0, 0, 0}, {nullptr, 0}};
  const ozk_format_desc *desc = ozk_format_lookup(info->format);
  image->n_planes = desc ? desc->n_planes : 0;
  image->from_wsi = vk_chain_find<VkBaseInStructure>(info->pNext, kWsiImageCreateInfo) != nullptr;
  // The create flag alone is not enough: a single-plane image stays non-disjoint and uses the main
  // binding.
  image->disjoint = image->n_planes >= 2 && (info->flags & VK_IMAGE_CREATE_DISJOINT_BIT);
  // Without a modifier nothing tells the other user of shared memory about auxiliary data, so it
  // is turned off.
  if (image->vk.external_handle_types && info->tiling != VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT)
    extra_usage |= QSF_USAGE_NOAUX;
  if (image->vk.usage & VK_IMAGE_USAGE_HOST_TRANSFER_BIT_EXT)
    extra_usage |= QSF_USAGE_NOAUX;
  const uint32_t tilings = allowed_tilings(device, image, mod);
  const auto *ex = vk_chain_find<VkImageDrmFormatModifierExplicitCreateInfoEXT>(info->pNext, VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT);
  // An unknown format has no descriptor and so no planes. Without this check the layout loops
  // would run zero times and report success for an image with no surfaces.
  if (image->n_planes == 0)
    return ozk_image_report(&device->vk, VK_ERROR_FORMAT_NOT_SUPPORTED, "format %d has no surface format",
                            info->format);
  if (ex)
    return layout_explicit(device, image, ex, extra_usage, tilings);
  return layout_general(device, image, extra_usage, tilings);
}

// Drops the references the image holds: the private memory's always, the main memory's only if the
// image owns it, as otherwise that reference is not its to release. The null tests let it run on
// an image whose creation failed early.
void ozk_image_finish(ozk_logical_device *device, ozk_image_obj *image) {
  if (image->owns_main_bo && image->bindings[OZK_IMAGE_BINDING_MAIN].address.bo)
    ozk_bo_unref(device, image->bindings[OZK_IMAGE_BINDING_MAIN].address.bo);
  if (image->bindings[OZK_IMAGE_BINDING_PRIVATE].address.bo)
    ozk_bo_unref(device, image->bindings[OZK_IMAGE_BINDING_PRIVATE].address.bo);
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateImage(VkDevice _device, const VkImageCreateInfo *pCreateInfo,
                                               const VkAllocationCallbacks *pAllocator, VkImage *pImage) {
  ozk_logical_device *device = ozk_logical_device_from_handle(_device);
  auto *image = static_cast<ozk_image_obj *>(
      vk_obj_new_zeroed(&device->vk, pAllocator, sizeof(ozk_image_obj), VK_OBJECT_TYPE_IMAGE));
  if (!image)
    return ozk_image_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
  const VkResult r = ozk_image_init(device, image, pCreateInfo);
  if (r != VK_SUCCESS) {
    // The object was allocated zeroed, so this works even when init failed at the modifier, before
    // the bindings were set up.
    ozk_image_finish(device, image);
    vk_obj_delete(&device->vk, pAllocator, image);
    return r;
  }
  // Set only once the layout has succeeded, just before the handle is given out.
  image->vk.base.client_visible = 1;
  *pImage = (VkImage)(uintptr_t)image;
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL ozk_DestroyImage(VkDevice _device, VkImage _image, const VkAllocationCallbacks *pAllocator) {
  ozk_image_obj *image = ozk_image_from_handle(_image);
  // Vulkan allows destroying a null handle, which does nothing.
  if (!image)
    return;
  ozk_logical_device *device = ozk_logical_device_from_handle(_device);
  // Runs before the delete, because it reads the bindings stored in the object.
  ozk_image_finish(device, image);
  vk_obj_delete(&device->vk, pAllocator, image);
}
