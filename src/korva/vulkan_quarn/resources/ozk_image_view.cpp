// Image views and buffer views and the surface states they pre-pack.
#include "korva/vulkan_quarn/resources/ozk_image_view.h"

#include <algorithm>
#include <cstring>

#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_derived_surf.h"
#include "korva/qsf/qsf_format_caps.h"
#include "korva/qsf/qsf_state.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/resources/ozk_format.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/object/log.h"

namespace {

constexpr const char kImageFile[] = __FILE__;

// A macro so that __LINE__ expands where the error is raised; inside a function it would give the
// same line for every report.
#define ozk_view_report(obj, result, ...) vk_report_result_error((obj), (result), kImageFile, __LINE__, __VA_ARGS__)

// A null buffer, as with an image that has no memory bound yet, counts as not external.
bool bo_external(const ozk_kernel_bo *bo) {
  return bo && (bo->bits & OZK_BO_EXTERNAL);
}

// A surface state from the device's pool; a growth that cannot be made is the result (the pool
// has reported it).
VkResult take_state(ozk_logical_device *device, ozk_state_slice *out) {
  // States taken here must go back to the same pool, which release_state does.
  return ozk_state_heap_take(&device->surface_state_pool, 64, 64, out);
}

// A size of 0 marks a slice that holds nothing. Clearing the slice after the release means that a
// second call does nothing, and it lets the clean-up paths pass over all slots without tracking
// which ones were filled.
void release_state(ozk_logical_device *device, ozk_state_slice *slice) {
  if (slice->size)
    ozk_state_pool_release(&device->surface_state_pool, *slice);
  *slice = {};
}

bool is_compressed(qsf_format format) {
  return qsf_format_is_compressed(format);
}

// The aux usage a sampled or storage state of the plane gets in a layout: the plane's own while
// the auxiliary surface holds data readers must honour, CCS_D while it is partially cleared.
qsf_aux_usage view_aux_usage(const korva_device_info *info, const ozk_image_obj *image, VkImageAspectFlagBits aspect,
                             uint32_t plane, VkImageLayout layout) {
  // Takes the plane index next to the aspect: the index finds the plane's usage, the aspect is
  // what the layout query needs. The two have to name the same plane.
  const qsf_aux_usage usage = image->planes[plane].aux_usage;
  if (usage == QSF_AUX_USAGE_NONE)
    return QSF_AUX_USAGE_NONE;
  const qsf_aux_state state = ozk_aux_state_for_layout(info, image, aspect, layout);
  // The comparison goes by position in qsf_aux_state, so reordering that enum or inserting a state
  // changes which layouts are read through the auxiliary surface.
  if (state > 4)
    return QSF_AUX_USAGE_NONE;
  return state == QSF_AUX_STATE_PARTIAL_CLEAR ? QSF_AUX_USAGE_CCS_D : usage;
}

// The view's component mapping over the plane format's own swizzle.
qsf_swizzle view_swizzle(const VkComponentSwizzle mapping[4], qsf_swizzle format_swizzle) {
  uint32_t selects[4];
  for (uint32_t c = 0; c < 4; c++) {
    switch (mapping[c]) {
    case VK_COMPONENT_SWIZZLE_ZERO:
      selects[c] = QSF_CHANNEL_SELECT_ZERO;
      break;
    case VK_COMPONENT_SWIZZLE_ONE:
      selects[c] = QSF_CHANNEL_SELECT_ONE;
      break;
    case VK_COMPONENT_SWIZZLE_R:
    case VK_COMPONENT_SWIZZLE_G:
    case VK_COMPONENT_SWIZZLE_B:
    case VK_COMPONENT_SWIZZLE_A:
      // The Vulkan values R to A are consecutive, so the subtraction gives a channel index: B is 5
      // and R is 3, hence channel 2 of the format's swizzle.
      selects[c] = qsf_swizzle_select(format_swizzle, mapping[c] - VK_COMPONENT_SWIZZLE_R);
      break;
    default:
      // The identity mapping stands for the channel's own position, so channel c takes entry c of
      // the format's swizzle.
      selects[c] = qsf_swizzle_select(format_swizzle, c);
      break;
    }
  }
  return qsf_swizzle_make(selects[0], selects[1], selects[2], selects[3]);
}

void release_view_states(ozk_logical_device *device, ozk_image_view_obj *view) {
  // Goes over all three plane slots and not just the n_planes in use, which also works for a view
  // whose set-up stopped half way, because empty slices are skipped.
  for (uint32_t p = 0; p < 3; p++) {
    ozk_image_view_plane &vp = view->planes[p];
    release_state(device, &vp.optimal_sampler_state.state);
    release_state(device, &vp.general_sampler_state.state);
    release_state(device, &vp.storage_state.state);
    release_state(device, &vp.lowered_storage_state.state);
  }
}

// A null surface state: storage through a format no storage access can use reads zeros.
VkResult write_null_state(ozk_logical_device *device, ozk_surface_state_record *out) {
  *out = {};
  // Clearing the record first leaves its aux and clear addresses null and its slice empty if no
  // state can be taken.
  VkResult r = take_state(device, &out->state);
  if (r != VK_SUCCESS)
    return r;
  qsf_null_fill_state_info null = {1, 1, 1, 1, 0};
  device->qsf_dev.null_fill_state_s(&device->qsf_dev, out->state.map, &null);
  return VK_SUCCESS;
}

// Takes and packs the states for each plane of the view. It returns at the first failure and
// leaves the states taken so far in the view, so the caller has to run release_view_states.
VkResult write_view_planes(ozk_logical_device *device, ozk_image_view_obj *view) {
  const ozk_image_obj *image = view->image;
  const korva_device_info *info = device->info;
  for (uint32_t p = 0; p < view->n_planes; p++) {
    ozk_image_view_plane &vp = view->planes[p];
    VkImageAspectFlags rest = view->vk.aspects;
    // Each pass drops the lowest set bit, so plane p ends up with the p-th aspect from the bottom.
    // For depth and stencil, 0x2 | 0x4, plane 1 goes from 6 to 6 & 5 = 4.
    for (uint32_t k = 0; k < p; k++)
      rest &= rest - 1;
    // Adding one to the complement gives the two's complement negative, and the AND with it
    // isolates the lowest remaining bit.
    const auto aspect = static_cast<VkImageAspectFlagBits>(rest & (~rest + 1));
    const VkImageUsageFlags usage = view->vk.usage;
    // Sampling needs two states because the aux usage is packed into the state and can differ
    // between the read-only layout and the general one.
    if (usage & (VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT)) {
      // From here each step runs only if the one before it succeeded, so r holds the first failure
      // when it is tested at the end.
      VkResult r = take_state(device, &vp.optimal_sampler_state.state);
      if (r == VK_SUCCESS)
        r = ozk_image_view_surface_state_write(
            device, image, aspect, &vp.view, QSF_USAGE_TEX,
            view_aux_usage(info, image, aspect, vp.image_plane, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL), nullptr,
            OZK_SURFACE_STATE_OPTIMAL_SAMPLED, &vp.optimal_sampler_state, nullptr);
      if (r == VK_SUCCESS)
        r = take_state(device, &vp.general_sampler_state.state);
      if (r == VK_SUCCESS)
        r = ozk_image_view_surface_state_write(device, image, aspect, &vp.view, QSF_USAGE_TEX,
                                               view_aux_usage(info, image, aspect, vp.image_plane, VK_IMAGE_LAYOUT_GENERAL),
                                               nullptr, 0, &vp.general_sampler_state, nullptr);
      if (r != VK_SUCCESS)
        return r;
    }
    if (usage & VK_IMAGE_USAGE_STORAGE_BIT) {
      // Storage images are accessed in the general layout, so one aux usage serves both the plain
      // and the lowered state.
      const qsf_aux_usage aux = view_aux_usage(info, image, aspect, vp.image_plane, VK_IMAGE_LAYOUT_GENERAL);
      VkResult r = take_state(device, &vp.storage_state.state);
      if (r == VK_SUCCESS)
        r = ozk_image_view_surface_state_write(device, image, aspect, &vp.view, QSF_USAGE_STORAGE, aux, nullptr, 0,
                                               &vp.storage_state, nullptr);
      if (r != VK_SUCCESS)
        return r;
      // A format that storage access cannot use still gets a lowered state, a null one, so the
      // slot is filled for any storage view.
      if (qsf_format_allowed_for_storage_image(vp.view.format)) {
        r = take_state(device, &vp.lowered_storage_state.state);
        if (r == VK_SUCCESS)
          r = ozk_image_view_surface_state_write(device, image, aspect, &vp.view, QSF_USAGE_STORAGE, aux, nullptr,
                                                 OZK_SURFACE_STATE_LOWERED_STORAGE, &vp.lowered_storage_state,
                                                 &vp.lowered_storage_image_param);
      } else {
        r = write_null_state(device, &vp.lowered_storage_state);
      }
      if (r != VK_SUCCESS)
        return r;
    }
  }
  return VK_SUCCESS;
}

} // namespace

// Packs one surface state into out->state, which the caller must already have taken from the pool,
// and records the addresses it refers to. The steps build on one another: pick the surface, adjust
// the swizzle, lower the format for storage, reinterpret a compressed surface, then fill. The
// param output is optional and describes the surface to shaders that do their own addressing.
VkResult ozk_image_view_surface_state_write(ozk_logical_device *device, const ozk_image_obj *image,
                                            VkImageAspectFlagBits aspect, const qsf_view *in_view, uint64_t view_usage,
                                            qsf_aux_usage aux_usage, const qsf_color_value *clear_color,
                                            uint32_t flags, ozk_surface_state_record *out, qsf_image_param *param) {
  const qsf_device *q = &device->qsf_dev;
  const uint32_t plane = ozk_image_aspect_to_plane(image, aspect);
  const ozk_image_plane &ip = image->planes[plane];
  const ozk_image_surface *surface = &ip.primary_surface;
  // Works on a copy because swizzle, usage and format are changed below, while write_view_planes
  // passes the same plane view again for its next state.
  qsf_view view = *in_view;
  view.usage |= view_usage;

  // The hardware cannot sample the main surface of these: a texturable copy stands in.
  if (ip.shadow_surface.surf.size_bytes && ip.shadow_surface.memory_range.size) {
    // A compressed view uses the copy just for the optimal sampled state, and its general state
    // stays on the main surface. Stencil uses the copy whenever there is one, whatever the flags.
    if ((is_compressed(view.format) && (flags & OZK_SURFACE_STATE_OPTIMAL_SAMPLED)) ||
        aspect == VK_IMAGE_ASPECT_STENCIL_BIT)
      surface = &ip.shadow_surface;
  }
  // The swizzle holds four bits per channel. The mask keeps the lower three selects, red to blue,
  // and the shift puts a plain alpha select in bits 12 to 15, so a format swizzle that reads alpha
  // as one does not affect what is rendered.
  if (view_usage == QSF_USAGE_RT)
    view.swizzle = static_cast<qsf_swizzle>((view.swizzle & 0x0fff) | QSF_CHANNEL_SELECT_ALPHA << 12);
  // Comes after the render target adjustment and overrides it, so on these devices the view's and
  // the format's swizzles are both dropped.
  if (device->info->verx10 == 70)
    view.swizzle = QSF_SWIZZLE_IDENTITY;
  qsf_color_value clear = {};
  if (clear_color)
    clear = *clear_color;

  // Taken from the surface chosen above, so a shadow copy brings its own memory range with it.
  ozk_gpu_addr address = ozk_image_range_address(image, surface->memory_range);
  const bool external = bo_external(address.bo);

  // The lowered state is what shaders use when the format cannot be accessed as it is. Either the
  // surface becomes a raw buffer and the function ends early, or a substitute format is used and
  // the normal path goes on.
  if (view_usage == QSF_USAGE_STORAGE && (flags & OZK_SURFACE_STATE_LOWERED_STORAGE)) {
    if (!qsf_format_has_native_typed_storage(device->info, view.format)) {
      // Untyped access: the shader addresses the surface as bytes.
      if (!ozk_write_buffer_surface_state(device, out->state, QSF_FORMAT_RAW, QSF_SWIZZLE_IDENTITY,
                                          QSF_USAGE_STORAGE, address, surface->surf.size_bytes, 1))
        return ozk_view_report(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY, "surface of %llu bytes too large",
                               (unsigned long long)surface->surf.size_bytes);
      // A buffer state has no auxiliary surface or clear colour, so both addresses are recorded as
      // null whatever aux usage was passed.
      out->address = address;
      out->aux_address = out->clear_address = {nullptr, 0};
      // view.format still holds the view's own format at this point, so the parameters describe
      // the real texels and not the raw bytes.
      if (param)
        qsf_surf_fill_image_param(q, param, &surface->surf, &view);
      return VK_SUCCESS;
    }
    view.format = qsf_storage_image_fallback_format(device->info, view.format);
  }

  // Declared outside the block below because surf may point to it until the state and the
  // parameters have been written.
  qsf_surf reinterpreted;
  const qsf_surf *surf = &surface->surf;
  uint32_t x_sa = 0, y_sa = 0;
  // An uncompressed view of a compressed surface needs a surface described in the view's terms.
  // When the conversion succeeds, surface, view and address have to change together; when it is
  // refused, all three stay as they were.
  if (is_compressed(surf->format) && !is_compressed(view.format)) {
    qsf_view out_view;
    uint64_t offset = 0;
    if (qsf_surf_reinterpret_uncompressed(q, surf, &view, &reinterpreted, &out_view, &offset, &x_sa, &y_sa)) {
      surf = &reinterpreted;
      view = out_view;
      // Moves the base address, so the address recorded in out includes the shift. What remains
      // within the tile is carried by x_sa and y_sa.
      address.offset += offset;
    }
  }

  // A null buffer with offset 0 means no auxiliary address; the tests below check both parts, so
  // an address without a buffer but with an offset still counts.
  ozk_gpu_addr aux_address = {nullptr, 0};
  if (aux_usage != QSF_AUX_USAGE_NONE && ip.aux_surface.memory_range.size)
    aux_address = ozk_image_range_address(image, ip.aux_surface.memory_range);

  qsf_surf_fill_state_info fill = {};
  fill.surf = surf;
  fill.view = &view;
  fill.address = ozk_gpu_addr_canonical(address);
  // The cache setting depends on whether the buffer is shared outside the device, which was
  // determined from the chosen surface's buffer above.
  fill.mocs = qsf_cache_control_for_usage(q, view_usage, external);
  fill.aux_surf = aux_usage != QSF_AUX_USAGE_NONE ? &ip.aux_surface.surf : nullptr;
  fill.aux_usage = aux_usage;
  fill.aux_address = aux_address.bo || aux_address.offset ? ozk_gpu_addr_canonical(aux_address) : 0;
  fill.clear_color = clear;
  // The clear colour is packed as a value, which matches the null clear_address recorded below.
  fill.use_clear_address = false;
  fill.x_offset_sa = static_cast<uint16_t>(x_sa);
  fill.y_offset_sa = static_cast<uint16_t>(y_sa);
  q->surf_fill_state_s(q, out->state.map, &fill);

  out->address = address;
  out->aux_address = aux_address;
  out->clear_address = {nullptr, 0};
  // Relocating the aux address rewrites the whole dword, whose low bits hold other fields.
  if ((aux_address.bo || aux_address.offset) && q->ss_aux_addr_offset) {
    // Must follow the fill, since it reads back the dword just packed. The lower 12 bits are
    // merged into the recorded offset: 0x5000 with field bits 0x123 becomes 0x5123. This relies on
    // the aux address being aligned to 4096 bytes, so that its own lower bits are zero.
    uint32_t dword;
    std::memcpy(&dword, static_cast<const char *>(out->state.map) + q->ss_aux_addr_offset, 4);
    out->aux_address.offset |= dword & 0xfff;
  }
  // Unlike on the raw path, surface and view are those left after lowering and reinterpretation,
  // so the parameters match the packed state.
  if (param)
    qsf_surf_fill_image_param(q, param, surf, &view);
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateImageView(VkDevice _device, const VkImageViewCreateInfo *pCreateInfo,
                                                   const VkAllocationCallbacks *pAllocator, VkImageView *pView) {
  ozk_logical_device *device = ozk_logical_device_from_handle(_device);
  auto *view = static_cast<ozk_image_view_obj *>(
      vk_image_view_new(&device->vk, pCreateInfo, pAllocator, sizeof(ozk_image_view_obj)));
  if (!view)
    return ozk_view_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
  ozk_image_obj *image = ozk_image_from_handle(pCreateInfo->image);
  constexpr VkImageUsageFlags dst = VK_IMAGE_USAGE_VIDEO_DECODE_DST_BIT_KHR, dpb = VK_IMAGE_USAGE_VIDEO_DECODE_DPB_BIT_KHR;
  // An image that is both output and reference picture is always read as a reference too.
  if ((image->vk.usage & dst) && (image->vk.usage & dpb) && (view->vk.usage & dst) && !(view->vk.usage & dpb))
    view->vk.usage |= dpb;
  view->image = image;
  // write_view_planes packs this many planes, one for each aspect bit of the view.
  view->n_planes = static_cast<uint32_t>(__builtin_popcount(view->vk.aspects));
  const VkImageAspectFlags widened = vk_image_widen_aspect_mask(&image->vk, view->vk.aspects);
  uint32_t p = 0;
  // Visits the aspects from the lowest bit up, the same order in which write_view_planes assigns
  // them, and stops at the three slots a view has.
  for (VkImageAspectFlags rest = widened; rest && p < 3; rest &= rest - 1, p++) {
    const auto aspect = static_cast<VkImageAspectFlagBits>(rest & (~rest + 1));
    ozk_image_view_plane &vp = view->planes[p];
    vp.image_plane = ozk_image_aspect_to_plane(image, aspect);
    // Counts the view's aspects below this one, which gives its position in the view and not in
    // the image. For a depth and stencil view, stencil is 4 and 6 & 3 has one bit set, so it is
    // plane 1; in a stencil-only view it is plane 0, whatever its plane in the image.
    const uint32_t view_plane = static_cast<uint32_t>(__builtin_popcount(view->vk.aspects & (aspect - 1)));
    const ozk_format_plane pf = ozk_plane_format(device->info, view->vk.format, view_plane, image->vk.tiling);
    vp.view.format = static_cast<qsf_format>(pf.format);
    vp.view.swizzle = view_swizzle(view->vk.swizzle, pf.swizzle);
    vp.view.base_level = view->vk.base_mip_level;
    vp.view.levels = view->vk.level_count;
    vp.view.base_array_layer = view->vk.base_array_layer;
    vp.view.array_len = view->vk.layer_count;
    // The view's minimum LOD names a level of the image; the surface state's is past the view's
    // base level.
    vp.view.min_lod_clamp = std::max(view->vk.min_lod - static_cast<float>(view->vk.base_mip_level), 0.0f);
    // The slices of a 3D view are addressed through the array fields, so they cover the view's
    // full depth from slice 0 and the layer range set above is replaced.
    if (view->vk.view_type == VK_IMAGE_VIEW_TYPE_3D) {
      vp.view.base_array_layer = 0;
      vp.view.array_len = view->vk.extent.depth;
    }
    // Set in the stored view, so each state packed from it inherits the cube usage: the writer
    // adds its own usage bits and does not replace these.
    if (view->vk.view_type == VK_IMAGE_VIEW_TYPE_CUBE || view->vk.view_type == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY)
      vp.view.usage |= QSF_USAGE_CUBE;
  }
  const VkResult r = write_view_planes(device, view);
  if (r != VK_SUCCESS) {
    // The states have to go back to the pool before the view is deleted, since the slices are
    // stored in the view.
    release_view_states(device, view);
    vk_image_view_delete(&device->vk, pAllocator, &view->vk);
    return r;
  }
  view->vk.base.client_visible = 1;
  *pView = (VkImageView)(uintptr_t)view;
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL ozk_DestroyImageView(VkDevice _device, VkImageView imageView,
                                                const VkAllocationCallbacks *pAllocator) {
  // Destroying a null handle is valid in Vulkan and does nothing.
  ozk_image_view_obj *view = ozk_image_view_from_handle(imageView);
  if (!view)
    return;
  ozk_logical_device *device = ozk_logical_device_from_handle(_device);
  release_view_states(device, view);
  vk_image_view_delete(&device->vk, pAllocator, &view->vk);
}

namespace {

// A view holds only the states that its usage asked for; the others are still empty from the
// zeroed allocation and are skipped.
void release_buffer_view_states(ozk_logical_device *device, ozk_buffer_view_obj *view) {
  release_state(device, &view->uniform_state);
  release_state(device, &view->storage_state);
  release_state(device, &view->lowered_storage_state);
}

// Packs one buffer state into a state taken from the pool.
VkResult write_buffer_state(ozk_logical_device *device, ozk_state_slice *slice, qsf_format format, qsf_swizzle swizzle,
                            uint64_t usage, ozk_gpu_addr address, uint64_t range, uint32_t stride) {
  // Once taken, the state stays in the slice even if the packing below fails, and the caller's
  // clean-up returns it.
  VkResult r = take_state(device, slice);
  if (r != VK_SUCCESS)
    return r;
  if (!ozk_write_buffer_surface_state(device, *slice, format, swizzle, usage, address, range, stride))
    return ozk_view_report(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY, "buffer view of %llu bytes too large",
                           (unsigned long long)range);
  return VK_SUCCESS;
}

// Fills the states that the usage bits call for and stops at the first failure.
// ozk_CreateBufferView then releases whatever was taken.
VkResult write_buffer_view_states(ozk_logical_device *device, ozk_buffer_view_obj *view, VkBufferUsageFlags2KHR usage,
                                  qsf_swizzle swizzle, uint32_t texel_size) {
  const qsf_format f = view->format;
  if (usage & VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT) {
    VkResult r = write_buffer_state(device, &view->uniform_state, f, swizzle, QSF_USAGE_TEX, view->address,
                                    view->range, texel_size);
    if (r != VK_SUCCESS)
      return r;
  }
  if (usage & VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT) {
    VkResult r = write_buffer_state(device, &view->storage_state, f, swizzle, QSF_USAGE_STORAGE, view->address,
                                    view->range, texel_size);
    if (r != VK_SUCCESS)
      return r;
    // The default is raw access, one byte per element, with the shader doing the format
    // conversion. If the device has typed storage for the format, a substitute format takes over
    // with its own texel size as stride: 32 bits per block give 4 bytes. A substitute that is
    // itself raw keeps the stride of 1.
    qsf_format lowered = QSF_FORMAT_RAW;
    uint32_t stride = 1;
    if (qsf_format_has_native_typed_storage(device->info, f)) {
      lowered = qsf_storage_image_fallback_format(device->info, f);
      if (lowered != QSF_FORMAT_RAW)
        stride = qsf_format_get_layout(lowered)->bpb / 8;
    }
    r = write_buffer_state(device, &view->lowered_storage_state, lowered, swizzle, QSF_USAGE_STORAGE, view->address,
                           view->range, stride);
    if (r != VK_SUCCESS)
      return r;
    // Given the view's own format and not the lowered one, because the shader needs to know what
    // the texels really are.
    qsf_buffer_fill_image_param(&device->qsf_dev, &view->lowered_storage_image_param, f, view->range);
  }
  return VK_SUCCESS;
}

} // namespace

VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateBufferView(VkDevice _device, const VkBufferViewCreateInfo *pCreateInfo,
                                                    const VkAllocationCallbacks *pAllocator, VkBufferView *pView) {
  ozk_logical_device *device = ozk_logical_device_from_handle(_device);
  const ozk_buffer_obj *buffer = ozk_buffer_from_handle(pCreateInfo->buffer);
  // Zeroed memory gives the three state slices size 0, which the clean-up depends on.
  auto *view = static_cast<ozk_buffer_view_obj *>(
      vk_obj_new_zeroed(&device->vk, pAllocator, sizeof(ozk_buffer_view_obj), VK_OBJECT_TYPE_BUFFER_VIEW));
  if (!view)
    return ozk_view_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
  const auto *flags2 = vk_chain_find<VkBufferUsageFlags2CreateInfoKHR>(pCreateInfo->pNext,
                                                                       VK_STRUCTURE_TYPE_BUFFER_USAGE_FLAGS_2_CREATE_INFO_KHR);
  // The chained usage flags replace the buffer's own usage and are not added to it, so a view can
  // be given fewer states than the buffer would allow.
  const VkBufferUsageFlags2KHR usage = flags2 ? flags2->usage : buffer->vk.usage;
  const ozk_format_plane pf = ozk_buffer_format(device->info, pCreateInfo->format);
  view->format = static_cast<qsf_format>(pf.format);
  view->swizzle = pf.swizzle;
  // An unknown format leaves fl null. The texel size then falls back to 1, and the view is still
  // created successfully but without states.
  const qsf_format_layout *fl = qsf_format_is_known(pf.format) ? qsf_format_get_layout(pf.format) : nullptr;
  // The guard keeps the texel size from becoming 0, by which the range is divided below. A format
  // of 96 bits per block gives 12 bytes.
  const uint32_t texel_size = fl && fl->bpb >= 8 ? fl->bpb / 8 : 1;
  uint64_t range = pCreateInfo->range;
  if (range == VK_WHOLE_SIZE)
    range = buffer->vk.size - pCreateInfo->offset;
  // Rounds down to whole texels: a range of 100 bytes with 12-byte texels becomes 8 * 12 = 96.
  view->range = range / texel_size * texel_size;
  // The buffer's address may itself start inside its memory object, so the view's offset is added
  // to it.
  view->address = {buffer->address.bo, buffer->address.offset + pCreateInfo->offset};
  // A format the device has no surface for (one it offers no buffer use of) gets no states:
  // descriptors of the view read as unbound.
  const VkResult r = fl ? write_buffer_view_states(device, view, usage, pf.swizzle, texel_size) : VK_SUCCESS;
  if (r != VK_SUCCESS) {
    // Same order as for image views: the states return to the pool while the object that holds
    // them still exists.
    release_buffer_view_states(device, view);
    vk_obj_delete(&device->vk, pAllocator, view);
    return r;
  }
  view->base.client_visible = 1;
  *pView = (VkBufferView)(uintptr_t)view;
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL ozk_DestroyBufferView(VkDevice _device, VkBufferView bufferView,
                                                 const VkAllocationCallbacks *pAllocator) {
  // A null handle is accepted and ignored, as in ozk_DestroyImageView.
  ozk_buffer_view_obj *view = ozk_buffer_view_from_handle(bufferView);
  if (!view)
    return;
  ozk_logical_device *device = ozk_logical_device_from_handle(_device);
  release_buffer_view_states(device, view);
  vk_obj_delete(&device->vk, pAllocator, view);
}
