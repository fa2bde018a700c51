// Image creation: the Vulkan description, each plane's surface layout (with a texturable
// shadow copy where the hardware cannot sample the main surface), the auxiliary surfaces and
// fast-clear state, the decoder's private ranges, and the placement of every surface in the
// image's memory bindings.
#include "korva/vulkan_quarn/resources/ozk_image.h"

#include <atomic>
#include <cstring>

#include "korva/devinfo/korva_debug.h"
#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_aux_surf.h"
#include "korva/qsf/qsf_derived_surf.h"
#include "korva/qsf/qsf_drm_modifier.h"
#include "korva/qsf/qsf_format_caps.h"
#include "korva/qsf/qsf_layout.h"
#include "korva/vulkan_quarn/device/ozk_bo.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/resources/ozk_format.h"
#include "korva/vulkan_quarn/resources/ozk_format_features.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "vulkan/wsi/wsi_common.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/resources/format.h"
#include "vulkan/runtime/object/log.h"

namespace {

constexpr const char kImageFile[] = __FILE__;
// Marks an offset the driver picks itself: image_binding_grow answers it by appending to the
// container. layout_explicit refuses this value from an application, since it would otherwise be
// taken as a request to append.
constexpr uint64_t kImplicit = OZK_IMAGE_OFFSET_IMPLICIT;
constexpr VkStructureType kWsiImageCreateInfo = static_cast<VkStructureType>(1000001002);
constexpr VkStructureType kNativeBufferAndroid = static_cast<VkStructureType>(1000010000);
constexpr VkExternalMemoryHandleTypeFlags kAndroidHardwareBuffer = 0x400;
constexpr uint32_t kFastClearAlign = 4096;
constexpr uint32_t kVideoAlign = 64 * 1024;
constexpr VkImageUsageFlags kVideoDecodeUsage =
    VK_IMAGE_USAGE_VIDEO_DECODE_DST_BIT_KHR | VK_IMAGE_USAGE_VIDEO_DECODE_DPB_BIT_KHR;

// A macro, so that __LINE__ names the place that reports rather than a shared helper. Its value is
// returned by the callers as their own result.
#define ozk_image_report(obj, result, ...) vk_report_result_error((obj), (result), kImageFile, __LINE__, __VA_ARGS__)

// Rounds up by division, so the alignment need not be a power of two, but it must not be zero. For
// example, 70000 aligned to 4096 gives 73728, and a value that is already aligned is unchanged.
uint64_t align_u64(uint64_t v, uint64_t a) {
  return (v + a - 1) / a * a;
}

// The aspect of a plane: the plane-th aspect bit of the image from the lowest.
VkImageAspectFlagBits aspect_of_plane(const ozk_image_obj *image, uint32_t plane) {
  // Drops the lowest set bit once per plane, then isolates the lowest bit that is left. For a
  // depth and stencil image the aspects are 0x6: plane 0 gives 0x2 (depth), and plane 1 clears
  // that bit and gives 0x4 (stencil). A plane index past the last aspect gives 0.
  VkImageAspectFlags rest = image->vk.aspects;
  for (uint32_t k = 0; k < plane; k++)
    rest &= rest - 1;
  return static_cast<VkImageAspectFlagBits>(rest & (~rest + 1));
}

// A modifier that is absent or not in the table counts as one without an auxiliary plane, so
// callers need not look it up first.
bool modifier_has_aux(uint64_t modifier) {
  if (modifier == QSF_DRM_FORMAT_MOD_INVALID)
    return false;
  const qsf_drm_modifier_info *row = qsf_find_drm_modifier_info(modifier);
  return row && (row->supports_render_compression || row->supports_media_compression || row->supports_clear_color);
}

bool has_modifier(const ozk_image_obj *image) {
  return image->vk.drm_format_mod != QSF_DRM_FORMAT_MOD_INVALID;
}

void setup_vk(ozk_logical_device *device, ozk_image_obj *image, const VkImageCreateInfo *info) {
  // Runs before the usage is widened, because it fills in the usage fields from the create info.
  // The later layout code reads the widened fields in image->vk, not the create info, so the added
  // transfer bit reaches the surface usage.
  vk_image_setup(&device->vk, &image->vk, info);
  vk_image_obj &v = image->vk;
  // Multisampled attachments are resolved from, so they are read as transfer sources.
  const VkImageUsageFlags attachments =
      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  if (info->samples >= 2 && (v.usage & attachments))
    v.usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (info->samples >= 2 && (v.stencil_usage & attachments))
    v.stencil_usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
}

// Chooses the DRM format modifier; the row of the surface library's table, or an error after a
// report. Valid usage promises a known explicit modifier and a usable list entry, since only
// such modifiers are advertised; the refusals keep an application that breaks it from reading
// a row that does not exist.
VkResult choose_modifier(ozk_logical_device *device, ozk_image_obj *image, const VkImageCreateInfo *info,
                         const qsf_drm_modifier_info **row) {
  *row = nullptr;
  const auto *explicit_info = vk_chain_find<VkImageDrmFormatModifierExplicitCreateInfoEXT>(
      info->pNext, VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT);
  // An explicit modifier is taken as it is, without ranking. The list is looked at just when there
  // is no explicit structure, and the code after both branches can rely on a row that is not null.
  if (explicit_info) {
    *row = qsf_find_drm_modifier_info(explicit_info->drmFormatModifier);
    if (!*row)
      return ozk_image_report(&device->vk, VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT,
                              "unknown DRM format modifier 0x%llx",
                              (unsigned long long)explicit_info->drmFormatModifier);
  } else {
    const auto *list = vk_chain_find<VkImageDrmFormatModifierListCreateInfoEXT>(
        info->pNext, VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_LIST_CREATE_INFO_EXT);
    // Starting at 0 with a strict comparison means that a modifier ranked 0 is never picked and
    // that the earlier of two equal entries wins. Scores of 0, 3 and 3 select the second entry.
    // With no list in the chain the loop does not run and the error below is returned.
    uint32_t best = 0;
    for (uint32_t i = 0; list && i < list->drmFormatModifierCount; i++) {
      const uint32_t score = qsf_rank_drm_modifier(device->info, list->pDrmFormatModifiers[i]);
      const qsf_drm_modifier_info *candidate = qsf_find_drm_modifier_info(list->pDrmFormatModifiers[i]);
      if (score > best && candidate) {
        best = score;
        *row = candidate;
      }
    }
    if (!*row)
      return ozk_image_report(&device->vk, VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT,
                              "no DRM format modifier of the list is usable");
  }
  // The layout code reads the modifier from here to decide on auxiliary planes and on the binding
  // of driver-private data, so it has to be stored before any surface is placed.
  image->vk.drm_format_mod = (*row)->modifier;
  return VK_SUCCESS;
}

// Grows a binding's container over [offset, offset + size) after the overflow check; the
// caller has chosen the binding and the offset.
VkResult grow_container(ozk_logical_device *device, ozk_image_obj *image, uint32_t binding, uint64_t offset,
                        uint64_t size, uint32_t alignment, bool implicit, ozk_image_memory_range *out) {
  ozk_image_memory_range &c = image->bindings[binding].memory_range;
  // The sum is unsigned and wraps, so a result below the offset means overflow. An implicit offset
  // comes from the driver and is reported as an internal error, while an explicit one came from
  // outside and gets the plane-layout error.
  if (offset + size < offset) {
    if (implicit)
      return ozk_image_report(&device->vk, VK_ERROR_UNKNOWN, "internal error: overflow in %s", "image_binding_grow");
    return ozk_image_report(&device->vk, VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT,
                            "VkImageDrmFormatModifierExplicitCreateInfoEXT::pPlaneLayouts[]::offset is too large");
  }
  // The container ends at the furthest range, not at the sum of the sizes. Ranges given by
  // explicit offsets may therefore arrive in any order, and a range that ends inside the container
  // leaves its size alone.
  if (offset + size > c.size)
    c.size = offset + size;
  if (alignment > c.alignment)
    c.alignment = alignment;
  *out = {binding, offset, size, alignment};
  return VK_SUCCESS;
}

qsf_surf_dim dim_of(VkImageType type) {
  return type == VK_IMAGE_TYPE_1D ? QSF_SURF_DIM_1D : type == VK_IMAGE_TYPE_3D ? QSF_SURF_DIM_3D : QSF_SURF_DIM_2D;
}

// The layout request of a plane; false when the plane has no surface format.
bool plane_request(ozk_logical_device *device, const ozk_image_obj *image, uint32_t plane, uint32_t div_w,
                   uint32_t div_h, uint64_t usage, uint32_t tiling_flags, uint32_t row_pitch, qsf_surf_init_info *in) {
  // Builds the request from the image description alone and touches no image state, so the
  // separate and the interleaved layout paths share it. The caller supplies the divisors because
  // the two paths take them from different tables.
  const ozk_format_plane pf = ozk_plane_format(device->info, image->vk.format, plane, image->vk.tiling);
  if (pf.format == OZK_FORMAT_NONE)
    return false;
  *in = {};
  in->dim = dim_of(image->vk.image_type);
  in->format = static_cast<qsf_format>(pf.format);
  // Subsampled planes are smaller than the image: with both divisors 2, a 1920x1080 image has a
  // 960x540 plane. A divisor of 0 is treated as 1, which avoids a division by zero. Depth, levels
  // and layers are not scaled.
  in->width = image->vk.extent.width / (div_w ? div_w : 1);
  in->height = image->vk.extent.height / (div_h ? div_h : 1);
  in->depth = image->vk.extent.depth;
  in->levels = image->vk.mip_levels;
  in->array_len = image->vk.array_layers;
  in->samples = image->vk.samples;
  in->row_pitch_bytes = row_pitch;
  in->usage = usage;
  in->tiling_flags = tiling_flags;
  return true;
}

bool layout_plane(ozk_logical_device *device, const ozk_image_obj *image, uint32_t plane, uint64_t usage,
                  uint32_t tiling_flags, uint32_t row_pitch, qsf_surf *surf) {
  // Computes one plane's surface but reserves no memory; the caller must still place it. False
  // means either that the plane has no surface format or that the surface library found no layout
  // for the request.
  const ozk_format_plane pf = ozk_plane_format(device->info, image->vk.format, plane, image->vk.tiling);
  qsf_surf_init_info in;
  return plane_request(device, image, plane, pf.scale_w, pf.scale_h, usage, tiling_flags, row_pitch, &in) &&
         qsf_surf_compute_layout(&device->qsf_dev, surf, &in);
}

VkResult place_surface(ozk_logical_device *device, ozk_image_obj *image, uint32_t binding, uint64_t offset,
                       ozk_image_surface *s) {
  // Needs a surface whose layout is already computed, since its size and alignment decide the
  // range. The range is stored in the surface itself, where ozk_image_range_address can later turn
  // it into a GPU address.
  return image_binding_grow(device, image, binding, offset, s->surf.size_bytes, s->surf.alignment_bytes,
                            &s->memory_range);
}

uint32_t allowed_tilings(ozk_logical_device *device, const ozk_image_obj *image, const qsf_drm_modifier_info *mod,
                         uint32_t caller_flags) {
  // Starts from all tilings and narrows the set step by step. The image's own tiling replaces the
  // set, while the caller's flags and the scan-out rule intersect with it, so they can remove a
  // tiling but not bring one back.
  uint32_t flags = QSF_TILING_ANY_MASK;
  if (image->vk.tiling == VK_IMAGE_TILING_LINEAR)
    flags = qsf_tiling_flag(QSF_TILING_LINEAR);
  else if (image->vk.tiling == VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT && mod)
    flags = qsf_tiling_flag(mod->tiling);
  // Zero stands for no wish of the caller and leaves the set as it is; intersecting with it would
  // leave no tiling at all.
  if (caller_flags)
    flags &= caller_flags;
  // Scan-out buffers of the older kernel interface are linear or X-tiled; linear only where the
  // kernel cannot tile at all.
  if (image->vk.wsi_legacy_scanout) {
    const uint32_t linear = qsf_tiling_flag(QSF_TILING_LINEAR);
    flags &= device->info->tiling_uapi ? linear | qsf_tiling_flag(QSF_TILING_X) : linear;
  }
  return flags;
}

// Explicit plane layouts of a DRM-modifier image: each plane at the offset and row pitch the
// application gives, the modifier's auxiliary plane at layout 1.
VkResult layout_explicit(ozk_logical_device *device, ozk_image_obj *image,
                         const VkImageDrmFormatModifierExplicitCreateInfoEXT *ex, uint64_t extra_usage,
                         uint32_t tiling_flags) {
  const uint32_t count = ex->drmFormatModifierPlaneCount;
  // All layouts given are checked before the first plane is placed. A zero row pitch has to be
  // caught here, because layout_general passes 0 to the same functions when the application has
  // given no pitch.
  for (uint32_t i = 0; i < count; i++) {
    if (ex->pPlaneLayouts[i].rowPitch == 0)
      return ozk_image_report(&device->vk, VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT,
                              "VkImageDrmFormatModifierExplicitCreateInfoEXT::pPlaneLayouts[%u]::rowPitch is 0", i);
    if (ex->pPlaneLayouts[i].offset == kImplicit)
      return ozk_image_report(&device->vk, VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT,
                              "VkImageDrmFormatModifierExplicitCreateInfoEXT::pPlaneLayouts[%u]::offset is %llu", i,
                              (unsigned long long)ex->pPlaneLayouts[i].offset);
  }
  const bool with_aux = modifier_has_aux(image->vk.drm_format_mod);
  // The application's array holds a layout per memory plane: the image's planes, then the
  // auxiliary plane.
  const uint32_t needed = image->n_planes + (with_aux ? 1 : 0);
  // Keeps the loop below inside the application's array: it reads one entry per image plane and,
  // with an auxiliary plane, entry 1.
  if (count < needed)
    return ozk_image_report(&device->vk, VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT,
                            "VkImageDrmFormatModifierExplicitCreateInfoEXT gives %u plane layouts for %u planes",
                            count, needed);
  for (uint32_t plane = 0; plane < image->n_planes; plane++) {
    const VkSubresourceLayout &l = ex->pPlaneLayouts[plane];
    ozk_image_plane &p = image->planes[plane];
    // The Vulkan pitch has 64 bits and the layout request 32. The range test comes first so that a
    // huge pitch is refused instead of being cut down to a small one that might pass.
    if (l.rowPitch > UINT32_MAX ||
        !layout_plane(device, image, plane, extra_usage, tiling_flags, static_cast<uint32_t>(l.rowPitch),
                      &p.primary_surface.surf))
      return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    p.aux_usage = QSF_AUX_USAGE_NONE;
    VkResult r = place_surface(device, image, OZK_IMAGE_BINDING_PLANE_0 + plane, l.offset, &p.primary_surface);
    if (r != VK_SUCCESS)
      return r;
    if (with_aux) {
      // Entry 1 is the auxiliary plane of an image with a single plane. For single-sampled images
      // with more planes, ozk_image_add_aux_surface returns before it uses the offset or pitch.
      const VkSubresourceLayout &aux = ex->pPlaneLayouts[1];
      if (aux.rowPitch > UINT32_MAX)
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
      r = ozk_image_add_aux_surface(device, image, plane, aspect_of_plane(image, plane), aux.offset,
                                    static_cast<uint32_t>(aux.rowPitch), extra_usage);
      if (r != VK_SUCCESS)
        return r;
    }
  }
  return VK_SUCCESS;
}

VkResult layout_general(ozk_logical_device *device, ozk_image_obj *image, uint64_t extra_usage,
                        uint32_t tiling_flags) {
  const int ver = device->info->ver;
  // Lays out the planes in order with implicit offsets: the main surface, its shadow if there is
  // one, then the auxiliary surface and fast-clear state. The order of the calls thus decides
  // where things lie in memory. An image that is not disjoint has its planes follow one another in
  // the main binding; a disjoint one starts again in each plane's own binding.
  for (uint32_t plane = 0; plane < image->n_planes; plane++) {
    const VkImageAspectFlagBits aspect = aspect_of_plane(image, plane);
    // Stencil can have a usage of its own, so the usage is asked for per aspect rather than taken
    // from the image as a whole.
    const VkImageUsageFlags aspect_usage = vk_image_usage_for_aspect(&image->vk, aspect);
    const uint64_t usage = ozk_image_surface_usage(image->vk.create_flags, aspect_usage, extra_usage, aspect);
    uint32_t tilings = tiling_flags;
    bool shadow = false;
    if (ver < 9) {
      // For block-texel views before generation 9 the main surface becomes linear, and the shadow
      // copy may take any tiling. This replaces the tilings computed for the image, but just for
      // optimal tiling, where the application cannot observe the choice.
      if ((image->vk.create_flags & VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT) &&
          image->vk.tiling == VK_IMAGE_TILING_OPTIMAL) {
        tilings = qsf_tiling_flag(QSF_TILING_LINEAR);
        // The flag tells the code below to lay out a second surface for this plane. In the stencil
        // case that follows, the main surface keeps its tilings and the shadow is added for
        // sampling alone.
        shadow = true;
      } else if (aspect == VK_IMAGE_ASPECT_STENCIL_BIT && ver != 8 &&
                 (aspect_usage & (VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT))) {
        shadow = true;
      }
    }
    ozk_image_plane &p = image->planes[plane];
    if (!layout_plane(device, image, plane, usage, tilings, 0, &p.primary_surface.surf))
      return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    // Has to be set before the auxiliary surface is tried: ozk_image_add_aux_surface changes it on
    // success and otherwise leaves it alone, so this is what a plane without compression ends up
    // with.
    p.aux_usage = QSF_AUX_USAGE_NONE;
    VkResult r = place_surface(device, image, OZK_IMAGE_BINDING_PLANE_0 + plane, kImplicit, &p.primary_surface);
    if (r != VK_SUCCESS)
      return r;
    if (shadow) {
      const uint64_t shadow_usage = QSF_USAGE_TEX | (aspect_usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT ? 0x10 : 0);
      if (!layout_plane(device, image, plane, shadow_usage, QSF_TILING_ANY_MASK, 0, &p.shadow_surface.surf))
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
      r = place_surface(device, image, OZK_IMAGE_BINDING_PLANE_0 + plane, kImplicit, &p.shadow_surface);
      if (r != VK_SUCCESS)
        return r;
    }
    r = ozk_image_add_aux_surface(device, image, plane, aspect, kImplicit, 0, extra_usage);
    if (r != VK_SUCCESS)
      return r;
  }
  return VK_SUCCESS;
}

// The fast-clear state of a plane: the clear colour the surface states point at and the
// fast-clear type word after it.
VkResult add_fast_clear_range(ozk_logical_device *device, ozk_image_obj *image, uint32_t plane) {
  const qsf_device &q = device->qsf_dev;
  // The type word sits directly behind the clear colour, so its offset is also the size of the
  // state before it; the 4 bytes added below are the word itself.
  const uint32_t state_size = ozk_fast_clear_type_offset(q);
  uint32_t binding = OZK_IMAGE_BINDING_PLANE_0 + plane;
  // Shared memory must not hold this state, as the other side knows nothing of it, so it moves to
  // the private binding. The main binding is chosen here by hand because grow_container, unlike
  // image_binding_grow, does not redirect the planes of an image that is not disjoint.
  if (has_modifier(image) || image->vk.external_handle_types)
    binding = OZK_IMAGE_BINDING_PRIVATE;
  else if (!image->disjoint)
    binding = OZK_IMAGE_BINDING_MAIN;
  const ozk_image_memory_range &c = image->bindings[binding].memory_range;
  return grow_container(device, image, binding, align_u64(c.offset + c.size, kFastClearAlign), state_size + 4u,
                        kFastClearAlign, true, &image->planes[plane].fast_clear_memory_range);
}

void perf_warn_once(ozk_logical_device *device, ozk_image_obj *image, std::atomic<bool> *said, const char *text) {
  korva_debug_init_once();
  // The flag test comes first, so a message is not marked as said while performance reports are
  // off. The atomic exchange lets one of several threads that create images at the same time emit
  // it.
  if (!korva_debug_flag_test(KORVA_DEBUG_PERF) || said->exchange(true))
    return;
  // The image is not the application's yet: the device carries the report.
  (void)image;
  const void *objects[] = {&device->vk.base};
  vk_log_emit(VK_LOG_SEVERITY_WARNING, VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT, 1, objects, kImageFile,
              __LINE__, "%s", text);
}

// One flag per message, shared by all devices of the process, so each hint appears at most once
// however many images meet the condition.
std::atomic<bool> g_said_multi_lod_hiz{false};
std::atomic<bool> g_said_msaa_hiz{false};

// Whether a mutable-format image may be fast-cleared with any colour: every view format must
// keep the plane's channel sizes and, before generation 9, its channel kinds.
bool can_fast_clear_non_zero(ozk_logical_device *device, const ozk_image_obj *image, uint32_t plane,
                             const VkImageFormatListCreateInfo *list) {
  const korva_device_info *info = device->info;
  if (info->ver == 7 && image->vk.samples == 8)
    return false;
  // Depends on the plane's final auxiliary usage, so this function must run after the layout is
  // complete.
  if (!qsf_aux_usage_supports_fast_clear(image->planes[plane].aux_usage))
    return false;
  if (!(image->vk.create_flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT))
    return true;
  // A mutable image without a format list could be viewed with formats not known here, so no
  // promise can be made about an arbitrary clear colour.
  if (!list || list->viewFormatCount == 0)
    return false;
  const qsf_format f = image->planes[plane].primary_surface.surf.format;
  for (uint32_t i = 0; i < list->viewFormatCount; i++) {
    const ozk_format_plane vf = ozk_plane_format(info, list->pViewFormats[i], plane, image->vk.tiling);
    if (vf.format == OZK_FORMAT_NONE || !qsf_format_same_channel_bits(f, vf.format))
      return false;
    // Before generation 9 equal channel sizes are not enough. A 32-bit float plane with a 32-bit
    // unsigned integer view passes the size test but is refused here, because the plane has a
    // float channel and the view has none. From generation 9 on the same pair is accepted.
    if (info->ver < 9) {
      const bool f_float = qsf_format_any_ufloat_channel(f) || qsf_format_any_sfloat_channel(f);
      const bool v_float = qsf_format_any_ufloat_channel(vf.format) || qsf_format_any_sfloat_channel(vf.format);
      const bool f_int = qsf_format_any_uint_channel(f) || qsf_format_any_sint_channel(f);
      const bool v_int = qsf_format_any_uint_channel(vf.format) || qsf_format_any_sint_channel(vf.format);
      if ((f_float && !v_float) || (f_int && !v_int) ||
          (qsf_format_any_unorm_channel(f) && !qsf_format_any_unorm_channel(vf.format)) ||
          (qsf_format_any_snorm_channel(f) && !qsf_format_any_snorm_channel(vf.format)))
        return false;
    }
  }
  return true;
}

// The size of the decoder's per-layer buffer for an H.264 decode profile; 0 without one.
uint32_t video_decode_size(const ozk_logical_device *device, const ozk_image_obj *image,
                           const VkVideoProfileListInfoKHR *profiles) {
  uint32_t size = 0;
  for (uint32_t i = 0; profiles && i < profiles->profileCount; i++) {
    if (profiles->pProfiles[i].videoCodecOperation != VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR)
      continue;
    // Sizes are counted in blocks of 16x16 pixels, rounded up: 1920x1080 gives 120 by 68. That
    // makes 120 * 68 * 128 = 1044480 bytes in general. On version 7.0 the width is raised to at
    // least 128 blocks and one row is added, so 69 * 128 * 64 = 565248 bytes. The result depends
    // on the image alone, so a second H.264 profile yields the same size.
    const uint32_t w = (image->vk.extent.width + 15) / 16, h = (image->vk.extent.height + 15) / 16;
    size = device->info->verx10 == 70 ? (h + 1) * (w > 128 ? w : 128) * 64 : w * h * 128;
  }
  return size;
}

VkResult place_video_ranges(ozk_logical_device *device, ozk_image_obj *image, uint32_t size) {
  const uint32_t layers = image->vk.array_layers;
  const uint64_t stride = align_u64(size, 64);
  // The last layer needs no padding behind it, so it adds its plain size while the layers before
  // it add a full stride.
  const uint64_t range = layers > 1 ? size + stride * (layers - 1) : size;
  for (uint32_t i = 0; i < 2; i++) {
    // The first pass grows the container, so the second range begins behind the first. With two
    // layers of 1044480 bytes in an empty container, the first range covers 2088960 bytes and the
    // second starts at 2097152, the next multiple of 64 KiB.
    const ozk_image_memory_range &c = image->bindings[OZK_IMAGE_BINDING_PRIVATE].memory_range;
    VkResult r = grow_container(device, image, OZK_IMAGE_BINDING_PRIVATE, align_u64(c.offset + c.size, kVideoAlign),
                                range, kVideoAlign, true, &image->video_ranges[i]);
    if (r != VK_SUCCESS)
      return r;
    image->video_strides[i] = layers > 1 ? static_cast<uint32_t>(stride) : size;
  }
  return VK_SUCCESS;
}

} // namespace

VkResult image_binding_grow(ozk_logical_device *device, ozk_image_obj *image, uint32_t binding, uint64_t offset,
                            uint64_t size, uint32_t alignment, ozk_image_memory_range *out) {
  // Callers name the binding of the plane and need not know whether the image is disjoint. The
  // range that is handed back records the binding really used, so later address lookups need no
  // such redirection.
  if (binding >= OZK_IMAGE_BINDING_PLANE_0 && binding <= OZK_IMAGE_BINDING_PLANE_2 && !image->disjoint)
    binding = OZK_IMAGE_BINDING_MAIN;
  const ozk_image_memory_range &c = image->bindings[binding].memory_range;
  const bool implicit = offset == kImplicit;
  // The alignment is a divisor in both branches below, so zero is turned into 1.
  if (alignment == 0)
    alignment = 1;
  if (implicit) {
    // Appends behind all that the container holds so far: after 100000 bytes, a surface aligned to
    // 4096 starts at 102400. An explicit offset is never moved; it is either accepted as given or
    // refused.
    offset = align_u64(c.offset + c.size, alignment);
  } else if (offset % alignment) {
    return ozk_image_report(&device->vk, VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT,
                            "VkImageDrmFormatModifierExplicitCreateInfoEXT::pPlaneLayouts[]::offset is misaligned");
  }
  return grow_container(device, image, binding, offset, size, alignment, implicit, out);
}

VkResult ozk_image_add_aux_surface(ozk_logical_device *device, ozk_image_obj *image, uint32_t plane,
                                   VkImageAspectFlagBits aspect, uint64_t offset, uint32_t row_pitch,
                                   uint64_t extra_usage) {
  // Expects the main surface to be laid out and the plane's auxiliary usage to be set to none.
  // Auxiliary surfaces are optional: where one is unwanted or the hardware cannot have it, the
  // plane stays uncompressed and the result is still success. Errors come just from placing a
  // surface.
  if (extra_usage & QSF_USAGE_NOAUX)
    return VK_SUCCESS;
  ozk_image_plane &p = image->planes[plane];
  const qsf_device *q = &device->qsf_dev;
  if (aspect == VK_IMAGE_ASPECT_DEPTH_BIT) {
    if (!(image->vk.usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT))
      return VK_SUCCESS;
    // Depth images with several levels, and multisampled ones up to generation 8, go without HiZ.
    // That costs speed and not correctness, hence a performance hint and success.
    if (image->vk.mip_levels > 1) {
      perf_warn_once(device, image, &g_said_multi_lod_hiz, "Enable multi-LOD HiZ");
      return VK_SUCCESS;
    }
    if (device->info->ver <= 8 && image->vk.samples > 1) {
      perf_warn_once(device, image, &g_said_msaa_hiz, "Enable gfx8 multisampled HiZ");
      return VK_SUCCESS;
    }
    // The HiZ layout is kept for the per-generation code; the plane carries no HiZ usage and
    // no memory is reserved for it.
    qsf_surf_get_hiz_surf(q, &p.primary_surface.surf, &p.aux_surface.surf);
    return VK_SUCCESS;
  }
  const bool colour_or_plane = aspect == VK_IMAGE_ASPECT_COLOR_BIT || aspect == VK_IMAGE_ASPECT_PLANE_0_BIT ||
                               aspect == VK_IMAGE_ASPECT_PLANE_1_BIT || aspect == VK_IMAGE_ASPECT_PLANE_2_BIT;
  if (colour_or_plane && image->vk.samples == 1) {
    if (image->n_planes != 1)
      return VK_SUCCESS;
    // An alias may share its memory with another image that knows nothing of this one's
    // compression state, so it gets none. Images from the window-system code are exempt, which is
    // why from_wsi must be set before the layout starts.
    if ((image->vk.create_flags & VK_IMAGE_CREATE_ALIAS_BIT) && !image->from_wsi)
      return VK_SUCCESS;
    if (!qsf_surf_get_ccs_surf(q, &p.primary_surface.surf, &p.aux_surface.surf, row_pitch))
      return VK_SUCCESS;
    p.aux_usage = QSF_AUX_USAGE_CCS_D;
    const uint32_t binding = has_modifier(image) ? OZK_IMAGE_BINDING_PRIVATE : OZK_IMAGE_BINDING_PLANE_0 + plane;
    VkResult r = place_surface(device, image, binding, offset, &p.aux_surface);
    if (r != VK_SUCCESS)
      return r;
    // The fast-clear state is added after the auxiliary surface, so in a shared container it lies
    // behind it. Planes without an auxiliary surface never reach this point and keep an empty
    // fast-clear range.
    return add_fast_clear_range(device, image, plane);
  }
  // Multisampled colour uses MCS in place of CCS. It is appended to the plane's binding with an
  // implicit offset and does not look at the offset and row pitch arguments.
  if (aspect == VK_IMAGE_ASPECT_COLOR_BIT && image->vk.samples > 1) {
    if (!qsf_surf_get_mcs_surf(q, &p.primary_surface.surf, &p.aux_surface.surf))
      return VK_SUCCESS;
    p.aux_usage = QSF_AUX_USAGE_MCS;
    VkResult r = place_surface(device, image, OZK_IMAGE_BINDING_PLANE_0 + plane, kImplicit, &p.aux_surface);
    if (r != VK_SUCCESS)
      return r;
    return add_fast_clear_range(device, image, plane);
  }
  return VK_SUCCESS;
}

VkResult ozk_image_layout_interleaved(ozk_logical_device *device, ozk_image_obj *image, uint32_t tiling_flags,
                                      uint64_t extra_usage) {
  // The arrays hold three planes, so the image must not have more. Works in two passes: the
  // requests of all planes are gathered first, because the surface library computes interleaved
  // planes together, and the results are placed afterwards.
  qsf_surf_init_info infos[3];
  qsf_surf surfs[3] = {};
  uint32_t offsets[3] = {};
  const vk_format_ycbcr_layout_row *ycbcr = vk_format_ycbcr_layout(image->vk.format);
  const uint32_t n = image->n_planes;
  for (uint32_t plane = 0; plane < n; plane++) {
    const VkImageAspectFlagBits aspect = aspect_of_plane(image, plane);
    const uint64_t usage = ozk_image_surface_usage(image->vk.create_flags, vk_image_usage_for_aspect(&image->vk, aspect),
                                                   extra_usage, aspect);
    // The divisors come from the format's YCbCr description: for a 4:2:0 format the chroma planes
    // get 2 and 2. A format without such a description, or a plane beyond it, keeps the full size.
    const uint32_t dw = ycbcr && plane < ycbcr->plane_count ? ycbcr->planes[plane].denominator_scales[0] : 1;
    const uint32_t dh = ycbcr && plane < ycbcr->plane_count ? ycbcr->planes[plane].denominator_scales[1] : 1;
    if (!plane_request(device, image, plane, dw, dh, usage, tiling_flags, 0, &infos[plane]))
      return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  if (!qsf_surf_layout_interleaved_planes(&device->qsf_dev, n, surfs, offsets, infos))
    return ozk_image_report(&device->vk, VK_ERROR_UNKNOWN, "Unable to create interleaved arrayed image");
  for (uint32_t plane = 0; plane < n; plane++) {
    ozk_image_plane &p = image->planes[plane];
    p.primary_surface.surf = surfs[plane];
    p.aux_usage = QSF_AUX_USAGE_NONE;
    // The offsets are those the library computed for the whole set and are passed as explicit
    // ones. Appending the planes one after another would undo the interleaving. No auxiliary
    // surface is added on this path.
    VkResult r = image_binding_grow(device, image, OZK_IMAGE_BINDING_MAIN, offsets[plane], surfs[plane].size_bytes,
                                    surfs[plane].alignment_bytes, &p.primary_surface.memory_range);
    if (r != VK_SUCCESS)
      return r;
  }
  return VK_SUCCESS;
}

uint64_t ozk_image_surface_usage(VkImageCreateFlags flags, VkImageUsageFlags usage, uint64_t extra_usage,
                                 VkImageAspectFlagBits aspect) {
  // Bits are only ever added, so what the caller asks for, such as the refusal of auxiliary
  // surfaces, survives whatever the Vulkan usage says.
  uint64_t u = extra_usage;
  if (usage & (VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT))
    u |= QSF_USAGE_TEX;
  if (usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)
    u |= QSF_USAGE_RT;
  if (usage & 0x100)
    u |= QSF_USAGE_SHADING_RATE;
  if (flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT)
    u |= QSF_USAGE_CUBE;
  if (usage & kVideoDecodeUsage)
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

uint32_t ozk_image_aspect_to_plane(const ozk_image_obj *image, VkImageAspectFlags aspect) {
  // The reverse of aspect_of_plane: counts the image's aspects below the lowest one asked for.
  // With aspects 0x6 and stencil, 0x4, the mask is 0x3 and one bit remains, so the plane is 1. The
  // aspect must not be empty, since the mask would then cover all bits and the count would be one
  // past the last plane.
  const VkImageAspectFlags lowest = aspect & (~aspect + 1);
  return static_cast<uint32_t>(__builtin_popcount(image->vk.aspects & (lowest - 1)));
}

ozk_gpu_addr ozk_image_range_address(const ozk_image_obj *image, const ozk_image_memory_range &range) {
  // An empty range means that the surface was never placed, and it yields a null buffer. For
  // others the buffer is that of the binding, so the address has no buffer until memory is
  // attached to that binding.
  if (range.size == 0)
    return {nullptr, 0};
  const ozk_gpu_addr &b = image->bindings[range.binding].address;
  return {b.bo, b.offset + range.offset};
}

ozk_gpu_addr ozk_image_fast_clear_type_address(const qsf_device &q, const ozk_image_obj *image,
                                               VkImageAspectFlagBits aspect) {
  const ozk_image_memory_range &range = image->planes[ozk_image_aspect_to_plane(image, aspect)].fast_clear_memory_range;
  ozk_gpu_addr a = ozk_image_range_address(image, range);
  // The offset is added even if the plane has no fast-clear state, so callers have to test the
  // buffer for null and not the offset.
  a.offset += ozk_fast_clear_type_offset(q);
  return a;
}

// Fills an image in a fixed order: description, modifier, empty bindings, plane layout, decoder
// ranges, size limits, private memory, fast-clear verdict. The layout steps read fields set
// earlier and grow the bindings, and the last steps need the final sizes. It does not clean up
// after a failure; ozk_image_init does that.
VkResult ozk_image_setup(ozk_logical_device *device, ozk_image_obj *image, const ozk_image_create_info_ext *ext) {
  const VkImageCreateInfo *info = ext->info;
  setup_vk(device, image, info);
  const qsf_drm_modifier_info *mod = nullptr;
  uint64_t extra_usage = ext->extra_usage;
  if (info->tiling == VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT) {
    VkResult r = choose_modifier(device, image, info, &mod);
    if (r != VK_SUCCESS)
      return r;
    // A modifier that carries no auxiliary plane gets none: whoever shares the memory reads the
    // main surface alone.
    if (!modifier_has_aux(mod->modifier))
      extra_usage |= QSF_USAGE_NOAUX;
  }
  // Every range starts empty and unbound, because the layout code appends to what the ranges hold.
  for (uint32_t b = 0; b < OZK_IMAGE_BINDING_COUNT; b++)
    image->bindings[b] = {{b, 0, 0, 0}, {nullptr, 0}};
  if (image->vk.external_handle_types & kAndroidHardwareBuffer) {
    // The layout waits for the external memory, so the planes and bindings stay empty and code
    // that gets such an image must check this flag first.
    image->deferred_external = true;
    return VK_SUCCESS;
  }
  const ozk_format_desc *desc = ozk_format_lookup(info->format);
  image->n_planes = desc ? desc->n_planes : 0;
  image->from_wsi = vk_chain_find<VkBaseInStructure>(info->pNext, kWsiImageCreateInfo) != nullptr;
  // Must be known before the layout, since it decides whether planes share the main binding. The
  // create flag alone does not suffice: an image with one plane is never treated as disjoint.
  image->disjoint = image->n_planes >= 2 && (info->flags & VK_IMAGE_CREATE_DISJOINT_BIT);
  // Without a modifier, whoever imports the memory has no way to learn of an auxiliary surface, so
  // the main surface must hold the full contents. Host transfers below need the same, as the CPU
  // accesses the main surface directly.
  if (image->vk.external_handle_types && info->tiling != VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT)
    extra_usage |= QSF_USAGE_NOAUX;
  if (image->vk.usage & VK_IMAGE_USAGE_HOST_TRANSFER_BIT_EXT)
    extra_usage |= QSF_USAGE_NOAUX;
  const uint32_t tilings = allowed_tilings(device, image, mod, ext->tiling_flags);
  const auto *format_list =
      vk_chain_find<VkImageFormatListCreateInfo>(info->pNext, VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO);
  const auto *ex = vk_chain_find<VkImageDrmFormatModifierExplicitCreateInfoEXT>(
      info->pNext, VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT);
  if (image->n_planes == 0)
    return ozk_image_report(&device->vk, VK_ERROR_FORMAT_NOT_SUPPORTED, "format %d has no surface format",
                            info->format);
  VkResult r;
  // The explicit layouts come first because they bind the driver to the given offsets.
  // Interleaving is for layered decoder images with several planes that share one binding; all
  // else is laid out plane by plane.
  if (ex && info->tiling == VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT)
    r = layout_explicit(device, image, ex, extra_usage, tilings);
  else if (device->info->ver >= 7 && image->n_planes > 1 && !image->disjoint && image->vk.array_layers > 1 &&
           (image->vk.usage & kVideoDecodeUsage))
    r = ozk_image_layout_interleaved(device, image, tilings, extra_usage);
  else
    r = layout_general(device, image, extra_usage, tilings);
  if (r != VK_SUCCESS)
    return r;

  const auto *profiles =
      vk_chain_find<VkVideoProfileListInfoKHR>(info->pNext, VK_STRUCTURE_TYPE_VIDEO_PROFILE_LIST_INFO_KHR);
  if (const uint32_t size = video_decode_size(device, image, profiles)) {
    r = place_video_ranges(device, image, size);
    if (r != VK_SUCCESS)
      return r;
  }
  // What the image-format query promises: no image larger than maxResourceSize.
  uint64_t total = 0;
  // Stops before the private binding, so the driver's own data does not count against the limit.
  // The limits are tested before the private buffer is allocated, so a refusal here has no buffer
  // to release.
  for (uint32_t b = 0; b < OZK_IMAGE_BINDING_PRIVATE; b++)
    total += image->bindings[b].memory_range.size;
  if (total > ozk_max_resource_size(device->info))
    return ozk_image_report(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                            "image of %llu bytes exceeds the resource size limit",
                            (unsigned long long)total);
  if (total > ozk_gtt_object_room(device->physical))
    return ozk_image_report(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                            "image of %llu bytes cannot fit the GPU's address space beside a batch",
                            (unsigned long long)total);
  // Allocated after all steps that may grow the binding, in one buffer for all of its ranges. If
  // nothing was placed there, the buffer stays null and ozk_image_finish skips it.
  ozk_image_binding &priv = image->bindings[OZK_IMAGE_BINDING_PRIVATE];
  if (priv.memory_range.size) {
    r = ozk_device_new_bo(device, "image-binding-private", priv.memory_range.size, 0, 0, &priv.address.bo);
    if (r != VK_SUCCESS)
      return r;
  }
  for (uint32_t plane = 0; plane < image->n_planes; plane++)
    image->planes[plane].can_fast_clear_non_zero = can_fast_clear_non_zero(device, image, plane, format_list);
  return VK_SUCCESS;
}

VkResult ozk_image_init(ozk_logical_device *device, ozk_image_obj *image, const VkImageCreateInfo *info) {
  if (vk_chain_find<VkBaseInStructure>(info->pNext, kNativeBufferAndroid))
    return ozk_image_report(&device->vk, VK_ERROR_EXTENSION_NOT_PRESENT, "Android native buffers are not supported");
  // Video images are never viewed as blocks of texels; the copy drops the flag for the layout.
  VkImageCreateInfo copy;
  // The copy is declared at function level because info points to it until ozk_image_setup
  // returns. It keeps the pNext chain, so later searches find the same structures, and the
  // application's own structure is not modified.
  const auto *profiles =
      vk_chain_find<VkVideoProfileListInfoKHR>(info->pNext, VK_STRUCTURE_TYPE_VIDEO_PROFILE_LIST_INFO_KHR);
  if (profiles) {
    copy = *info;
    copy.flags &= ~VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT;
    info = &copy;
  }
  ozk_image_create_info_ext ext = {info, 0, 0};
  const auto *ex = vk_chain_find<VkImageDrmFormatModifierExplicitCreateInfoEXT>(
      info->pNext, VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT);
  if (ex && !modifier_has_aux(ex->drmFormatModifier))
    ext.extra_usage |= QSF_USAGE_NOAUX;
  // The video engine reads and writes Y-major tiles only.
  if (profiles && info->tiling == VK_IMAGE_TILING_OPTIMAL)
    ext.tiling_flags = qsf_tiling_flag(QSF_TILING_Y0);
  const VkResult r = ozk_image_setup(device, image, &ext);
  // Undoes a partial setup here, so the caller has nothing but the object's memory to free. Setup
  // can fail before it resets the bindings, so the buffer pointers must already be null on entry,
  // as they are in a zeroed object.
  if (r != VK_SUCCESS) {
    ozk_image_finish(device, image);
    vk_image_teardown(&image->vk);
  }
  return r;
}

void ozk_image_finish(ozk_logical_device *device, ozk_image_obj *image) {
  ozk_gpu_addr &main = image->bindings[OZK_IMAGE_BINDING_MAIN].address;
  ozk_gpu_addr &priv = image->bindings[OZK_IMAGE_BINDING_PRIVATE].address;
  // The main buffer is released just when the image owns it; otherwise it belongs to whoever bound
  // it. The private buffer always comes from ozk_image_setup. Clearing the pointers makes a second
  // call harmless.
  if (image->owns_main_bo && main.bo)
    ozk_bo_unref(device, main.bo);
  if (priv.bo)
    ozk_bo_unref(device, priv.bo);
  main.bo = priv.bo = nullptr;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateImage(VkDevice _device, const VkImageCreateInfo *pCreateInfo,
                                               const VkAllocationCallbacks *pAllocator, VkImage *pImage) {
  ozk_logical_device *device = ozk_logical_device_from_handle(_device);
  const auto *swapchain =
      vk_chain_find<VkImageSwapchainCreateInfoKHR>(pCreateInfo->pNext, VK_STRUCTURE_TYPE_IMAGE_SWAPCHAIN_CREATE_INFO_KHR);
  // Images for a swapchain are made by the window-system code, which writes the handle itself. A
  // structure with a null swapchain means an ordinary image and goes on below.
  if (swapchain && swapchain->swapchain != VK_NULL_HANDLE)
    return wsi_image_create_for_swapchain(&device->physical->wsi_device, pCreateInfo, pImage);
  auto *image = static_cast<ozk_image_obj *>(
      vk_obj_new_zeroed(&device->vk, pAllocator, sizeof(ozk_image_obj), VK_OBJECT_TYPE_IMAGE));
  if (!image)
    return ozk_image_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
  const VkResult r = ozk_image_init(device, image, pCreateInfo);
  if (r != VK_SUCCESS) {
    vk_obj_delete(&device->vk, pAllocator, image);
    return r;
  }
  // Set when nothing can fail any more. Until then the image is not the application's, and reports
  // name the device instead.
  image->vk.base.client_visible = 1;
  *pImage = (VkImage)(uintptr_t)image;
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL ozk_DestroyImage(VkDevice _device, VkImage _image, const VkAllocationCallbacks *pAllocator) {
  ozk_image_obj *image = ozk_image_from_handle(_image);
  // Vulkan allows a null handle here, and it is ignored. For others the order matters: the buffers
  // are released through fields of the image, so its memory is freed last.
  if (!image)
    return;
  ozk_logical_device *device = ozk_logical_device_from_handle(_device);
  ozk_image_finish(device, image);
  vk_image_teardown(&image->vk);
  vk_obj_delete(&device->vk, pAllocator, image);
}
