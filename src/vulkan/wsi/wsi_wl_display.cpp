// The Wayland back-end's view of a compositor: the per-physical-device back-end record, the
// display connection with the globals it binds, the pixel formats and modifiers the compositor
// accepts turned into Vulkan formats, the colour spaces that can be offered, and the
// presentation-support answer.

#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vulkan/runtime/device/instance.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/wsi/wsi_entrypoints.h"
#include "vulkan/wsi/wsi_wayland.h"

namespace {

// Packs the first character into the lowest byte: 'R', 'G', '1', '6' gives 0x36314752. The casts
// through uint8_t stop a negative char from spreading its sign bits over the other characters.
constexpr uint32_t fourcc(char a, char b, char c, char d)
{
   return (uint32_t)(uint8_t)a | (uint32_t)(uint8_t)b << 8 | (uint32_t)(uint8_t)c << 16 |
          (uint32_t)(uint8_t)d << 24;
}

// DRM fourcc codes of the formats the back-end knows.
enum : uint32_t {
   ARGB4444 = fourcc('A', 'R', '1', '2'),
   XRGB4444 = fourcc('X', 'R', '1', '2'),
   ABGR4444 = fourcc('A', 'B', '1', '2'),
   XBGR4444 = fourcc('X', 'B', '1', '2'),
   RGBA4444 = fourcc('R', 'A', '1', '2'),
   RGBX4444 = fourcc('R', 'X', '1', '2'),
   BGRA4444 = fourcc('B', 'A', '1', '2'),
   BGRX4444 = fourcc('B', 'X', '1', '2'),
   RGB565 = fourcc('R', 'G', '1', '6'),
   BGR565 = fourcc('B', 'G', '1', '6'),
   RGBA5551 = fourcc('R', 'A', '1', '5'),
   RGBX5551 = fourcc('R', 'X', '1', '5'),
   BGRA5551 = fourcc('B', 'A', '1', '5'),
   BGRX5551 = fourcc('B', 'X', '1', '5'),
   ARGB1555 = fourcc('A', 'R', '1', '5'),
   XRGB1555 = fourcc('X', 'R', '1', '5'),
   BGR888 = fourcc('B', 'G', '2', '4'),
   RGB888 = fourcc('R', 'G', '2', '4'),
   // DRM names list the components from the most significant bit down, on a little-endian word.
   // ABGR8888 therefore lies in memory as R, G, B, A and pairs with VK_FORMAT_R8G8B8A8, while
   // ARGB8888 pairs with VK_FORMAT_B8G8R8A8.
   ABGR8888 = fourcc('A', 'B', '2', '4'),
   XBGR8888 = fourcc('X', 'B', '2', '4'),
   ARGB8888 = fourcc('A', 'R', '2', '4'),
   XRGB8888 = fourcc('X', 'R', '2', '4'),
   ARGB2101010 = fourcc('A', 'R', '3', '0'),
   XRGB2101010 = fourcc('X', 'R', '3', '0'),
   ABGR2101010 = fourcc('A', 'B', '3', '0'),
   XBGR2101010 = fourcc('X', 'B', '3', '0'),
   ABGR16161616 = fourcc('A', 'B', '4', '8'),
   XBGR16161616 = fourcc('X', 'B', '4', '8'),
   ABGR16161616F = fourcc('A', 'B', '4', 'H'),
   XBGR16161616F = fourcc('X', 'B', '4', 'H'),
};

// BOTH is for formats without an alpha channel, which serve alpha and opaque presentation with the
// same code.
constexpr uint32_t ALPHA = WSI_WL_FMT_ALPHA, OPAQUE = WSI_WL_FMT_OPAQUE, BOTH = ALPHA | OPAQUE;

// fourcc -> up to two VkFormats, all with the same flags (the rows that depend on nothing).
struct drm_format_row {
   uint32_t fourcc;
   uint32_t flags;
   // A row with one format leaves the second slot zero, which is VK_FORMAT_UNDEFINED; loops over
   // the slots have to skip it.
   VkFormat formats[2];
};

// The formats of a row are added in the order given here, so sRGB variants enter the list ahead of
// their UNORM twins. Codes whose result depends on a device feature or on the padding option are
// left out and handled in wsi_wl_display_add_drm_format; a code found in neither place adds
// nothing.
constexpr drm_format_row drm_format_rows[] = {
   {RGBA4444, ALPHA, {VK_FORMAT_R4G4B4A4_UNORM_PACK16}},
   {RGBX4444, OPAQUE, {VK_FORMAT_R4G4B4A4_UNORM_PACK16}},
   {BGRA4444, ALPHA, {VK_FORMAT_B4G4R4A4_UNORM_PACK16}},
   {BGRX4444, OPAQUE, {VK_FORMAT_B4G4R4A4_UNORM_PACK16}},
   {RGB565, BOTH, {VK_FORMAT_R5G6B5_UNORM_PACK16}},
   {BGR565, BOTH, {VK_FORMAT_B5G6R5_UNORM_PACK16}},
   {RGBA5551, ALPHA, {VK_FORMAT_R5G5B5A1_UNORM_PACK16}},
   {RGBX5551, OPAQUE, {VK_FORMAT_R5G5B5A1_UNORM_PACK16}},
   {BGRA5551, ALPHA, {VK_FORMAT_B5G5R5A1_UNORM_PACK16}},
   {BGRX5551, OPAQUE, {VK_FORMAT_B5G5R5A1_UNORM_PACK16}},
   {ARGB1555, ALPHA, {VK_FORMAT_A1R5G5B5_UNORM_PACK16}},
   {XRGB1555, OPAQUE, {VK_FORMAT_A1R5G5B5_UNORM_PACK16}},
   {ABGR8888, ALPHA, {VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_R8G8B8A8_UNORM}},
   {ARGB8888, ALPHA, {VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_B8G8R8A8_UNORM}},
   {ARGB2101010, ALPHA, {VK_FORMAT_A2R10G10B10_UNORM_PACK32}},
   {XRGB2101010, OPAQUE, {VK_FORMAT_A2R10G10B10_UNORM_PACK32}},
   {ABGR2101010, ALPHA, {VK_FORMAT_A2B10G10R10_UNORM_PACK32}},
   {XBGR2101010, OPAQUE, {VK_FORMAT_A2B10G10R10_UNORM_PACK32}},
   {ABGR16161616, ALPHA, {VK_FORMAT_R16G16B16A16_UNORM}},
   {XBGR16161616, OPAQUE, {VK_FORMAT_R16G16B16A16_UNORM}},
   {ABGR16161616F, ALPHA, {VK_FORMAT_R16G16B16A16_SFLOAT}},
   {XBGR16161616F, OPAQUE, {VK_FORMAT_R16G16B16A16_SFLOAT}},
};

// VkFormat -> the fourcc with alpha and the one without.
struct vk_format_row {
   VkFormat formats[2];
   // The two are equal where the format has no alpha bits, as with RGB565.
   uint32_t alpha, opaque;
};

// The reverse of the mapping in wsi_wl_display_add_drm_format; a format added there needs a row
// here too, or wsi_wl_vk_format_to_drm_format answers 0 for it. The 24-bit RGB formats are absent
// because their code depends on the padding option.
constexpr vk_format_row vk_format_rows[] = {
   {{VK_FORMAT_R4G4B4A4_UNORM_PACK16}, RGBA4444, RGBX4444},
   {{VK_FORMAT_B4G4R4A4_UNORM_PACK16}, BGRA4444, BGRX4444},
   {{VK_FORMAT_R5G6B5_UNORM_PACK16}, RGB565, RGB565},
   {{VK_FORMAT_B5G6R5_UNORM_PACK16}, BGR565, BGR565},
   {{VK_FORMAT_R5G5B5A1_UNORM_PACK16}, RGBA5551, RGBX5551},
   {{VK_FORMAT_B5G5R5A1_UNORM_PACK16}, BGRA5551, BGRX5551},
   {{VK_FORMAT_A1R5G5B5_UNORM_PACK16}, ARGB1555, XRGB1555},
   {{VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SRGB}, ABGR8888, XBGR8888},
   {{VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_SRGB}, ARGB8888, XRGB8888},
   {{VK_FORMAT_A2R10G10B10_UNORM_PACK32}, ARGB2101010, XRGB2101010},
   {{VK_FORMAT_A2B10G10R10_UNORM_PACK32}, ABGR2101010, XBGR2101010},
   {{VK_FORMAT_R16G16B16A16_UNORM}, ABGR16161616, XBGR16161616},
   {{VK_FORMAT_R16G16B16A16_SFLOAT}, ABGR16161616F, XBGR16161616F},
   {{VK_FORMAT_A4R4G4B4_UNORM_PACK16}, ARGB4444, XRGB4444},
   {{VK_FORMAT_A4B4G4R4_UNORM_PACK16}, ABGR4444, XBGR4444},
};

// The A4R4G4B4 and A4B4G4R4 formats became core in Vulkan 1.3, so from that version on they exist
// without the extension's feature bits. The argb flag selects which of the two bits is looked at.
bool has_4444(const wsi_wl_display *display, bool argb)
{
   const vk_physical_device_obj *pdev = vk_physical_device_from_handle(display->backend->pdevice);
   const bool feature = argb ? pdev->supported_features.formatA4R4G4B4
                             : pdev->supported_features.formatA4B4G4R4;
   return feature || pdev->properties.apiVersion >= VK_API_VERSION_1_3;
}

// ---------------------------------------------------------------------------------------------
// Event handlers

void shm_format(void *data, wl_shm *, uint32_t format)
{
   auto *display = (wsi_wl_display *)data;
   // wl_shm numbers these two formats with small values of its own and uses the DRM fourcc for the
   // rest. Shared memory has no modifiers, so the invalid modifier is passed and none gets stored.
   const uint32_t code = format == WL_SHM_FORMAT_ARGB8888   ? ARGB8888
                         : format == WL_SHM_FORMAT_XRGB8888 ? XRGB8888
                                                            : format;
   wsi_wl_display_add_drm_format(display, &display->formats, code, WSI_DRM_FORMAT_MOD_INVALID);
}
const wl_shm_listener shm_listener = {shm_format};

// Ignored because the global is bound at version 3 or later, where the modifier event names the
// formats as well.
void dmabuf_format(void *, zwp_linux_dmabuf_v1 *, uint32_t) {}
void dmabuf_modifier(void *data, zwp_linux_dmabuf_v1 *, uint32_t format, uint32_t hi, uint32_t lo)
{
   auto *display = (wsi_wl_display *)data;
   // Once default feedback has been requested, its tranches supply the formats, and this older
   // event must not mix in others.
   if (display->default_feedback)
      return;
   wsi_wl_display_add_drm_format(display, &display->formats, format, (uint64_t)hi << 32 | lo);
}
const zwp_linux_dmabuf_v1_listener dmabuf_listener = {dmabuf_format, dmabuf_modifier};

void feedback_done(void *, zwp_linux_dmabuf_feedback_v1 *) {}
void feedback_format_table(void *data, zwp_linux_dmabuf_feedback_v1 *, int32_t fd, uint32_t size)
{
   auto *display = (wsi_wl_display *)data;
   // A compositor may send a new table; the old mapping is released with the size it was mapped
   // with, before both fields are overwritten.
   if (display->format_table)
      munmap((void *)display->format_table, display->format_table_size);
   display->format_table = wsi_wl_map_format_table(fd, size);
   // A failed mapping leaves a null table of size 0, for which wsi_wl_table_entry rejects every
   // index.
   display->format_table_size = display->format_table ? size : 0;
}
void feedback_main_device(void *data, zwp_linux_dmabuf_feedback_v1 *, wl_array *device)
{
   auto *display = (wsi_wl_display *)data;
   uint64_t dev = 0;
   // The array holds a dev_t whose size the sender decides. The copy is limited to eight bytes,
   // and a shorter array leaves the remaining bytes zero.
   memcpy(&dev, device->data, device->size < sizeof(dev) ? device->size : sizeof(dev));
   display->main_device = dev;
}
void feedback_tranche_done(void *, zwp_linux_dmabuf_feedback_v1 *) {}
void feedback_tranche_target(void *, zwp_linux_dmabuf_feedback_v1 *, wl_array *) {}
void feedback_tranche_formats(void *data, zwp_linux_dmabuf_feedback_v1 *, wl_array *indices)
{
   auto *display = (wsi_wl_display *)data;
   // Indices refer to the table received earlier in the same feedback. The tranches are merged
   // into one list, since neither their target device nor their flags are recorded.
   wsi_wl_add_tranche_formats(display, &display->formats, display->format_table,
                              display->format_table_size, indices);
}
void feedback_tranche_flags(void *, zwp_linux_dmabuf_feedback_v1 *, uint32_t) {}
const zwp_linux_dmabuf_feedback_v1_listener default_feedback_listener = {
   feedback_done,         feedback_format_table,   feedback_main_device,   feedback_tranche_done,
   feedback_tranche_target, feedback_tranche_formats, feedback_tranche_flags,
};

void presentation_clock_id(void *data, wp_presentation *, uint32_t clock)
{
   ((wsi_wl_display *)data)->clock_id = (int32_t)clock;
}
const wp_presentation_listener presentation_listener = {presentation_clock_id};

void cm_supported_intent(void *, wp_color_manager_v1 *, uint32_t) {}
void cm_supported_feature(void *data, wp_color_manager_v1 *, uint32_t feature)
{
   // These flags steer wsi_wl_update_colorspace: the first permits the mastering display requests,
   // the second decides whether a refused HDR description is retried without metadata. The second
   // also gates a row in rebuild_colorspaces.
   auto *display = (wsi_wl_display *)data;
   if (feature == WP_COLOR_MANAGER_V1_FEATURE_SET_MASTERING_DISPLAY_PRIMARIES)
      display->supports_mastering_primaries = true;
   else if (feature == WP_COLOR_MANAGER_V1_FEATURE_EXTENDED_TARGET_VOLUME)
      display->supports_extended_target_volume = true;
}
void cm_supported_tf(void *data, wp_color_manager_v1 *, uint32_t tf)
{
   // If the append fails, the code is simply missing and colour spaces that need it are not
   // offered.
   wsi_wl_ring_append(&((wsi_wl_display *)data)->supported_tfs, tf);
}
void cm_supported_primaries(void *data, wp_color_manager_v1 *, uint32_t primaries)
{
   wsi_wl_ring_append(&((wsi_wl_display *)data)->supported_primaries, primaries);
}
// Needs no action, because wsi_wl_display_init waits with a roundtrip before it reads the
// collected codes.
void cm_done(void *, wp_color_manager_v1 *) {}
const wp_color_manager_v1_listener color_manager_listener = {
   cm_supported_intent, cm_supported_feature, cm_supported_tf, cm_supported_primaries, cm_done,
};

template <typename T>
T *bind(wl_registry *registry, uint32_t name, const wl_interface *iface, uint32_t version)
{
   return (T *)wl_registry_bind(registry, name, iface, version);
}

// Runs during the first roundtrip of wsi_wl_display_init and binds the globals of interest on the
// display's queue. The null test on each member keeps the first instance if a global is announced
// twice, so no proxy is overwritten and leaked. d->sw and d->no_timestamps must be set before that
// roundtrip, because they decide which globals are taken.
void registry_global(void *data, wl_registry *registry, uint32_t name, const char *iface,
                     uint32_t version)
{
   auto *d = (wsi_wl_display *)data;
   // Software presentation takes wl_shm and hardware presentation takes dmabuf, so at most one of
   // the two gets bound; wsi_wl_display_init branches on which it was.
   if (d->sw && !strcmp(iface, wl_shm_interface.name) && !d->wl_shm) {
      d->wl_shm = bind<wl_shm>(registry, name, &wl_shm_interface, 1);
      wl_shm_add_listener(d->wl_shm, &shm_listener, d);
   } else if (!d->sw && !strcmp(iface, zwp_linux_dmabuf_v1_interface.name) && version >= 3 &&
              !d->dmabuf) {
      // Capped at the highest version whose events the listeners handle: an offer of 3 binds 3, an
      // offer of 5 binds 4. The stored version later decides whether default feedback can be
      // requested.
      d->dmabuf_version = version < 4 ? version : 4;
      d->dmabuf = bind<zwp_linux_dmabuf_v1>(registry, name, &zwp_linux_dmabuf_v1_interface,
                                            d->dmabuf_version);
      zwp_linux_dmabuf_v1_add_listener(d->dmabuf, &dmabuf_listener, d);
   } else if (!d->sw && !strcmp(iface, wp_linux_drm_syncobj_manager_v1_interface.name) &&
              !d->syncobj_manager) {
      d->syncobj_manager = bind<wp_linux_drm_syncobj_manager_v1>(
         registry, name, &wp_linux_drm_syncobj_manager_v1_interface, 1);
   } else if (!d->sw && !strcmp(iface, wl_fixes_interface.name) && !d->wl_fixes) {
      d->wl_fixes = bind<wl_fixes>(registry, name, &wl_fixes_interface, 1);
   } else if (!strcmp(iface, wp_presentation_interface.name) && !d->presentation) {
      // Version 1 is kept as it is and anything newer is bound as 2.
      d->presentation_version = version == 1 ? 1 : 2;
      d->presentation = bind<wp_presentation>(registry, name, &wp_presentation_interface,
                                              d->presentation_version);
      wp_presentation_add_listener(d->presentation, &presentation_listener, d);
   } else if (!strcmp(iface, wp_tearing_control_manager_v1_interface.name) &&
              !d->tearing_control_manager) {
      d->tearing_control_manager = bind<wp_tearing_control_manager_v1>(
         registry, name, &wp_tearing_control_manager_v1_interface, 1);
   } else if (!strcmp(iface, wp_fifo_manager_v1_interface.name) && !d->fifo_manager) {
      d->fifo_manager = bind<wp_fifo_manager_v1>(registry, name, &wp_fifo_manager_v1_interface, 1);
   } else if (!d->no_timestamps && !strcmp(iface, wp_commit_timing_manager_v1_interface.name) &&
              !d->commit_timing_manager) {
      d->commit_timing_manager = bind<wp_commit_timing_manager_v1>(
         registry, name, &wp_commit_timing_manager_v1_interface, 1);
   } else if (!strcmp(iface, wp_color_manager_v1_interface.name) && !d->color_manager) {
      d->color_manager = bind<wp_color_manager_v1>(registry, name, &wp_color_manager_v1_interface, 1);
      wp_color_manager_v1_add_listener(d->color_manager, &color_manager_listener, d);
   }
}
void registry_global_remove(void *, wl_registry *, uint32_t) {}
const wl_registry_listener registry_listener = {registry_global, registry_global_remove};

// The usual major/minor split of a dev_t.
uint32_t dev_major(uint64_t dev)
{
   // The low 12 bits of the major sit at bit 8 and the rest from bit 44. For device 226:128 the
   // value is 0xe280, which gives 0xe2, or 226, here.
   return (uint32_t)((dev >> 8 & 0xfff) | (dev >> 32 & ~0xfffull));
}
uint32_t dev_minor(uint64_t dev)
{
   // The low 8 bits of the minor sit at bit 0 and the rest from bit 20; the cast cuts off the bits
   // that belong to the major. 0xe280 gives 0x80, or 128.
   return (uint32_t)((dev & 0xff) | (dev >> 12 & ~0xffull));
}

// Tells whether the compositor's main device is this physical device. The compositor may name
// either the render node or the primary node, so a match with one of them is enough.
bool decide_same_gpu(const wsi_wl_display *display)
{
   const VkPhysicalDeviceDrmPropertiesEXT &drm = display->backend->wsi->drm_props;
   // Without any DRM node there is nothing to compare, and the device is taken to be the same.
   if (!drm.hasRender && !drm.hasPrimary)
      return true;
   const uint32_t major = dev_major(display->main_device), minor = dev_minor(display->main_device);
   if (drm.hasRender && (int64_t)major == drm.renderMajor && (int64_t)minor == drm.renderMinor)
      return true;
   if (drm.hasPrimary && (int64_t)major == drm.primaryMajor && (int64_t)minor == drm.primaryMinor)
      return true;
   return false;
}

// Must run after the roundtrip that delivers the colour manager's events, since it reads the
// collected codes. A false result means out of memory and may leave a partial list, which
// wsi_wl_display_finish frees.
bool rebuild_colorspaces(wsi_wl_display *d)
{
   free(d->colorspaces.data);
   d->colorspaces.data = nullptr;
   if (!util_ringvec_init(&d->colorspaces, 8, sizeof(VkColorSpaceKHR)))
      return false;
   // These two are offered without a colour manager as well, matching wsi_wl_update_colorspace,
   // which accepts them on a surface without a description.
   if (!wsi_wl_ring_append(&d->colorspaces, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) ||
       !wsi_wl_ring_append(&d->colorspaces, VK_COLOR_SPACE_PASS_THROUGH_EXT))
      return false;
   if (!d->color_manager)
      return true;
   // Starts at 1 because row 0 is sRGB, already appended above. If a compositor announces
   // primaries 1 and 6 and transfer functions 9 and 11, the HDR10 ST2084 row (6, 11) is offered,
   // while HLG (6, 13) and Display P3 (9, 9) are skipped.
   for (uint32_t i = 1; i < 10; i++) {
      const wsi_wl_colorspace_row &row = wsi_wl_colorspace_table[i];
      if (!wsi_wl_ring_contains(&d->supported_primaries, row.primaries) ||
          !wsi_wl_ring_contains(&d->supported_tfs, row.tf))
         continue;
      if (row.needs_extended_target_volume && !d->supports_extended_target_volume)
         continue;
      if (!wsi_wl_ring_append(&d->colorspaces, row.colorspace))
         return false;
   }
   return true;
}

// Sends wl_fixes.destroy_registry when bound and destroys the registry proxy.
void drop_registry(wsi_wl_display *d)
{
   if (!d->registry)
      return;
   // The request names the registry, so it has to go out while the registry proxy still exists. It
   // also needs wl_fixes, hence this runs before wsi_wl_display_finish.
   if (d->wl_fixes)
      wl_fixes_destroy_registry(d->wl_fixes, d->registry);
   wl_registry_destroy(d->registry);
   d->registry = nullptr;
}

// The set-up-only objects: the registry, the default feedback and its format table.
void cleanup_setup(wsi_wl_display *d)
{
   // Run on success as well as on failure. Afterwards no registry or feedback event can reach the
   // display record, and the pointers are cleared so that a second call does nothing.
   drop_registry(d);
   if (d->default_feedback)
      zwp_linux_dmabuf_feedback_v1_destroy(d->default_feedback);
   d->default_feedback = nullptr;
   if (d->format_table)
      munmap((void *)d->format_table, d->format_table_size);
   d->format_table = nullptr;
   d->format_table_size = 0;
}

VkResult fail(wsi_wl_display *d, VkResult result)
{
   // The set-up objects go first: their proxies sit on d->queue, and drop_registry uses wl_fixes,
   // both of which wsi_wl_display_finish destroys. Members not yet created are null and are
   // skipped.
   cleanup_setup(d);
   wsi_wl_display_finish(d);
   return result;
}

} // namespace

// The two numbers are the primaries and transfer function codes that are compared with the
// compositor's announcements and sent in the image description. The sRGB row has to stay first and
// the row count has to stay in step with the loop in rebuild_colorspaces, which starts at 1 and
// ends before 10.
const wsi_wl_colorspace_row wsi_wl_colorspace_table[10] = {
   {VK_COLOR_SPACE_SRGB_NONLINEAR_KHR, 1, 9, false, false},
   {VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT, 9, 9, false, false},
   {VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT, 1, 5, true, true},
   {VK_COLOR_SPACE_DISPLAY_P3_LINEAR_EXT, 9, 5, false, false},
   {VK_COLOR_SPACE_BT709_LINEAR_EXT, 1, 5, false, false},
   {VK_COLOR_SPACE_BT709_NONLINEAR_EXT, 1, 1, false, false},
   {VK_COLOR_SPACE_BT2020_LINEAR_EXT, 6, 5, false, false},
   {VK_COLOR_SPACE_HDR10_ST2084_EXT, 6, 11, true, false},
   {VK_COLOR_SPACE_HDR10_HLG_EXT, 6, 13, true, false},
   {VK_COLOR_SPACE_ADOBERGB_LINEAR_EXT, 10, 5, false, false},
};

// Null for colour spaces without a row, pass-through among them; callers must check. The pointer
// refers to the constant table and needs no release.
const wsi_wl_colorspace_row *wsi_wl_colorspace_row_of(VkColorSpaceKHR colorspace)
{
   for (const wsi_wl_colorspace_row &row : wsi_wl_colorspace_table)
      if (row.colorspace == colorspace)
         return &row;
   return nullptr;
}

// Linear search that returns a pointer into the vector itself, so wsi_wl_display_add_vk_format can
// extend the entry in place. A vector without storage counts as empty.
wsi_wl_format *wsi_wl_find_format(const util_ringvec *formats, VkFormat format)
{
   if (!formats->data)
      return nullptr;
   for (uint32_t i = 0; i < wsi_wl_ring_count<wsi_wl_format>(formats); i++) {
      wsi_wl_format *f = wsi_wl_ring_at<wsi_wl_format>(formats, i);
      if (f->format == format)
         return f;
   }
   return nullptr;
}

void wsi_wl_formats_finish(util_ringvec *formats)
{
   // Each entry owns its modifier vector, so those are freed before the storage that holds the
   // entries. Resetting the vector afterwards makes a repeated call harmless.
   if (formats->data)
      for (uint32_t i = 0; i < wsi_wl_ring_count<wsi_wl_format>(formats); i++)
         free(wsi_wl_ring_at<wsi_wl_format>(formats, i)->modifiers.data);
   free(formats->data);
   *formats = {};
}

// Keeps one entry per VkFormat and merges what different codes report. ABGR8888 and XBGR8888 both
// lead to R8G8B8A8_UNORM, whose entry ends up with the alpha and the opaque flag and the union of
// their modifiers. An allocation failure drops the format or modifier silently.
void wsi_wl_display_add_vk_format(wsi_wl_display *display, util_ringvec *formats,
                                  VkFormat format, uint32_t flags, uint64_t modifier)
{
   wsi_wl_format *entry = wsi_wl_find_format(formats, format);
   if (entry) {
      entry->flags |= flags;
   } else {
      const wsi_device_state *wsi = display->backend->wsi;
      VkFormatProperties props = {};
      wsi->cmds.GetPhysicalDeviceFormatProperties(display->backend->pdevice, format, &props);
      // Swapchain images must be usable as colour attachments, so a format the device cannot
      // render to with optimal tiling is not listed.
      if (!(props.optimalTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT))
         return;
      // The modifier vector is set up before the push, so a failure there leaves no
      // half-initialised entry in the list. If the push fails, the vector is still owned here and
      // must be freed.
      wsi_wl_format fresh = {format, flags, {}};
      if (!util_ringvec_init(&fresh.modifiers, 4, sizeof(uint64_t)))
         return;
      entry = (wsi_wl_format *)util_ringvec_push(formats);
      if (!entry) {
         free(fresh.modifiers.data);
         return;
      }
      *entry = fresh;
   }
   // The format stays listed even without an explicit modifier. Duplicates are filtered because
   // several tranches or codes can report the same pair.
   if (modifier == WSI_DRM_FORMAT_MOD_INVALID || wsi_wl_ring_contains(&entry->modifiers, modifier))
      return;
   wsi_wl_ring_append(&entry->modifiers, modifier);
}

// Turns one DRM code into the VkFormats it can carry and adds them with the same modifier. Unknown
// codes fall through the table search and add nothing, so compositor input needs no filtering
// beforehand.
void wsi_wl_display_add_drm_format(wsi_wl_display *display, util_ringvec *formats,
                                   uint32_t code, uint64_t modifier)
{
   const auto add = [&](VkFormat f, uint32_t flags) {
      wsi_wl_display_add_vk_format(display, formats, f, flags, modifier);
   };
   // The 4444 formats with alpha first need a feature: without it they match nothing.
   if (code == ARGB4444 || code == XRGB4444) {
      if (has_4444(display, true))
         add(VK_FORMAT_A4R4G4B4_UNORM_PACK16, code == ARGB4444 ? ALPHA : OPAQUE);
      return;
   }
   if (code == ABGR4444 || code == XBGR4444) {
      if (has_4444(display, false))
         add(VK_FORMAT_A4B4G4R4_UNORM_PACK16, code == ABGR4444 ? ALPHA : OPAQUE);
      return;
   }
   // With padding, three-component Vulkan formats are shown through 32-bit buffers, so they are
   // offered when the compositor lists an X code instead of the 24-bit one.
   // wsi_wl_vk_format_to_drm_format reads the same option and has to agree.
   const bool pad = display->backend->wsi->wl_pad_rgb_formats;
   switch (code) {
   case BGR888:
   case RGB888:
      if (!pad) {
         // BGR888 lies in memory as R, G, B, hence the reversed component order in the Vulkan
         // name.
         add(code == BGR888 ? VK_FORMAT_R8G8B8_SRGB : VK_FORMAT_B8G8R8_SRGB, BOTH);
         add(code == BGR888 ? VK_FORMAT_R8G8B8_UNORM : VK_FORMAT_B8G8R8_UNORM, BOTH);
      }
      return;
   case XBGR8888:
   case XRGB8888: {
      const bool rgba = code == XBGR8888;
      if (pad) {
         // The Vulkan format has no alpha, so BOTH applies although the buffer's code is an opaque
         // one.
         add(rgba ? VK_FORMAT_R8G8B8_SRGB : VK_FORMAT_B8G8R8_SRGB, BOTH);
         add(rgba ? VK_FORMAT_R8G8B8_UNORM : VK_FORMAT_B8G8R8_UNORM, BOTH);
      }
      // The four-component format does have alpha, which an X code ignores; the alpha flag has to
      // come from the matching A code.
      add(rgba ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_B8G8R8A8_SRGB, OPAQUE);
      add(rgba ? VK_FORMAT_R8G8B8A8_UNORM : VK_FORMAT_B8G8R8A8_UNORM, OPAQUE);
      return;
   }
   default:
      break;
   }
   for (const drm_format_row &row : drm_format_rows) {
      if (row.fourcc != code)
         continue;
      for (VkFormat f : row.formats)
         if (f != VK_FORMAT_UNDEFINED)
            add(f, row.flags);
      return;
   }
}

// Picks the code for a swapchain's buffers. B8G8R8A8_UNORM gives ARGB8888 when alpha is wanted and
// XRGB8888 otherwise, which makes the compositor ignore the alpha bits. A result of 0 means that
// the format has no code.
uint32_t wsi_wl_vk_format_to_drm_format(const wsi_device_state *wsi, VkFormat format, bool alpha)
{
   switch (format) {
   case VK_FORMAT_R8G8B8_UNORM:
   case VK_FORMAT_R8G8B8_SRGB:
      return wsi->wl_pad_rgb_formats ? XBGR8888 : BGR888;
   case VK_FORMAT_B8G8R8_UNORM:
   case VK_FORMAT_B8G8R8_SRGB:
      return wsi->wl_pad_rgb_formats ? XRGB8888 : RGB888;
   default:
      break;
   }
   // The comparison with VK_FORMAT_UNDEFINED stops an undefined format from matching the empty
   // second slot of a row.
   for (const vk_format_row &row : vk_format_rows)
      for (VkFormat f : row.formats)
         if (f == format && f != VK_FORMAT_UNDEFINED)
            return alpha ? row.alpha : row.opaque;
   return 0;
}

// Takes ownership of fd and closes it on success and failure alike; the mapping outlives the
// descriptor. The caller unmaps the result with the same size. Null stands for a zero size, a file
// that is too short or a failed mapping.
const uint8_t *wsi_wl_map_format_table(int fd, uint32_t size)
{
   // The size comes from the compositor: a mapping beyond the file would fault on first read.
   struct stat st;
   void *map = MAP_FAILED;
   if (size > 0 && fstat(fd, &st) == 0 && (uint64_t)st.st_size >= size)
      map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
   close(fd);
   return map == MAP_FAILED ? nullptr : (const uint8_t *)map;
}

bool wsi_wl_table_entry(const uint8_t *table, uint32_t table_size, uint32_t index,
                        uint32_t *code, uint64_t *modifier)
{
   // An entry is 16 bytes: the code at offset 0, four bytes of padding and the modifier at offset
   // 8. Index 2 reads bytes 32 to 35 and 40 to 47; in a table of 40 bytes the division gives 2
   // entries, so that index is refused. Indices come from the compositor and must pass this test
   // before the reads.
   if (!table || index >= table_size / 16)
      return false;
   memcpy(code, table + (size_t)index * 16, 4);
   memcpy(modifier, table + (size_t)index * 16 + 8, 8);
   return true;
}

void wsi_wl_add_tranche_formats(wsi_wl_display *display, util_ringvec *formats,
                                const uint8_t *table, uint32_t table_size, const wl_array *indices)
{
   // An odd trailing byte is dropped by the division: 5 bytes give 2 indices.
   const size_t count = indices->size / sizeof(uint16_t);
   for (size_t i = 0; i < count; i++) {
      uint16_t index;
      memcpy(&index, (const uint8_t *)indices->data + i * 2, 2);
      uint32_t code;
      uint64_t modifier;
      // Entries outside the table are skipped, and the rest of the tranche is still used.
      if (wsi_wl_table_entry(table, table_size, index, &code, &modifier))
         wsi_wl_display_add_drm_format(display, formats, code, modifier);
   }
}

// On success the caller owns the display and must call wsi_wl_display_finish; on failure
// everything has already been released. With get_format_list false it stops once a usable buffer
// global is bound, so the colour space list is not built and the format list must not be relied
// on.
VkResult wsi_wl_display_init(wsi_wl_backend *backend, wsi_wl_display *d, wl_display *wl_display,
                             bool get_format_list, bool sw, const char *queue_name)
{
   *d = {};
   // Nothing else exists yet, so this failure returns directly instead of through fail.
   if (!util_ringvec_init(&d->formats, 8, sizeof(wsi_wl_format)))
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   d->clock_id = -1;
   d->backend = backend;
   d->wl_display = wl_display;
   d->sw = sw;
   if (!util_ringvec_init(&d->supported_primaries, 8, sizeof(uint32_t)) ||
       !util_ringvec_init(&d->supported_tfs, 8, sizeof(uint32_t)))
      return fail(d, VK_ERROR_OUT_OF_HOST_MEMORY);

   // A queue of its own lets the roundtrips below dispatch this display's events without running
   // handlers of the application's default queue.
   d->queue = wsi_wl_display_create_queue_with_name(wl_display, queue_name);
   if (!d->queue)
      return fail(d, VK_ERROR_OUT_OF_HOST_MEMORY);
   d->wrapper = (struct wl_display *)wl_proxy_create_wrapper(wl_display);
   if (!d->wrapper)
      return fail(d, VK_ERROR_OUT_OF_HOST_MEMORY);
   // The queue is set on a wrapper because changing the application's own wl_display proxy would
   // redirect its objects too. The registry created from the wrapper, and the globals bound from
   // it, inherit this queue.
   wl_proxy_set_queue((wl_proxy *)d->wrapper, d->queue);
   d->no_timestamps = backend->wsi->wl_no_timestamps;

   d->registry = wl_display_get_registry(d->wrapper);
   if (!d->registry)
      return fail(d, VK_ERROR_OUT_OF_HOST_MEMORY);
   wl_registry_add_listener(d->registry, &registry_listener, d);
   // The globals are bound while this runs, so the events they send in reply may arrive only in a
   // later roundtrip.
   if (wl_display_roundtrip_queue(wl_display, d->queue) < 0)
      return fail(d, VK_ERROR_SURFACE_LOST_KHR);

   if (d->dmabuf) {
      if (!get_format_list) {
         cleanup_setup(d);
         return VK_SUCCESS;
      }
      // Stays true for version 3, where the compositor does not name its device.
      d->same_gpu = true;
      if (d->dmabuf_version > 3) {
         d->default_feedback = zwp_linux_dmabuf_v1_get_default_feedback(d->dmabuf);
         if (d->default_feedback) {
            zwp_linux_dmabuf_feedback_v1_add_listener(d->default_feedback,
                                                      &default_feedback_listener, d);
            // Brings in the format table, the main device and the tranches; decide_same_gpu needs
            // the device from it.
            if (wl_display_roundtrip_queue(wl_display, d->queue) < 0)
               return fail(d, VK_ERROR_SURFACE_LOST_KHR);
            d->same_gpu = decide_same_gpu(d);
         }
      }
   } else if (d->wl_shm) {
      if (!get_format_list) {
         cleanup_setup(d);
         return VK_SUCCESS;
      }
      d->same_gpu = true;
   } else {
      // Neither buffer path is available, so nothing could be presented to this compositor.
      return fail(d, VK_ERROR_SURFACE_LOST_KHR);
   }

   // Collects the replies of the globals bound in the first roundtrip: formats or modifiers, the
   // presentation clock and the colour manager's capabilities. The colour spaces can be worked out
   // only after it.
   if (wl_display_roundtrip_queue(wl_display, d->queue) < 0)
      return fail(d, VK_ERROR_SURFACE_LOST_KHR);
   if (!rebuild_colorspaces(d))
      return fail(d, VK_ERROR_OUT_OF_HOST_MEMORY);
   const uint32_t n = wsi_wl_ring_count<wsi_wl_format>(&d->formats);
   // Swaps the format with the first entry instead of shifting the others: the order A, B, BGRA8
   // becomes BGRA8, B, A. Whole entries are exchanged, so each modifier vector keeps a single
   // owner. Nothing changes if the format is absent or already first.
   if (backend->wsi->force_bgra8_unorm_first) {
      for (uint32_t i = 0; i < n; i++) {
         wsi_wl_format *f = wsi_wl_ring_at<wsi_wl_format>(&d->formats, i);
         if (f->format == VK_FORMAT_B8G8R8A8_UNORM) {
            wsi_wl_format *first = wsi_wl_ring_at<wsi_wl_format>(&d->formats, 0);
            const wsi_wl_format t = *first;
            *first = *f;
            *f = t;
            break;
         }
      }
   }
   cleanup_setup(d);
   return VK_SUCCESS;
}

// Accepts a partly initialised display and may be called twice, since members are tested and then
// cleared. Proxies go before the wrapper and the queue they were created on. The wl_display itself
// belongs to the caller and stays connected.
void wsi_wl_display_finish(wsi_wl_display *d)
{
   wsi_wl_formats_finish(&d->formats);
   free(d->colorspaces.data);
   free(d->supported_primaries.data);
   free(d->supported_tfs.data);
   d->colorspaces.data = d->supported_primaries.data = d->supported_tfs.data = nullptr;
   if (d->wl_fixes)
      wl_fixes_destroy(d->wl_fixes);
   if (d->wl_shm)
      wl_proxy_destroy((wl_proxy *)d->wl_shm);
   if (d->syncobj_manager)
      wp_linux_drm_syncobj_manager_v1_destroy(d->syncobj_manager);
   if (d->dmabuf)
      zwp_linux_dmabuf_v1_destroy(d->dmabuf);
   if (d->presentation)
      wp_presentation_destroy(d->presentation);
   if (d->fifo_manager)
      wp_fifo_manager_v1_destroy(d->fifo_manager);
   if (d->commit_timing_manager)
      wp_commit_timing_manager_v1_destroy(d->commit_timing_manager);
   if (d->tearing_control_manager)
      wp_tearing_control_manager_v1_destroy(d->tearing_control_manager);
   if (d->color_manager)
      wp_color_manager_v1_destroy(d->color_manager);
   d->wl_fixes = nullptr;
   d->wl_shm = nullptr;
   d->syncobj_manager = nullptr;
   d->dmabuf = nullptr;
   d->presentation = nullptr;
   d->fifo_manager = nullptr;
   d->commit_timing_manager = nullptr;
   d->tearing_control_manager = nullptr;
   d->color_manager = nullptr;
   if (d->wrapper)
      wl_proxy_wrapper_destroy(d->wrapper);
   d->wrapper = nullptr;
   if (d->queue)
      wl_event_queue_destroy(d->queue);
   d->queue = nullptr;
}

// Probes the compositor with a temporary display. Running out of memory is reported as an error;
// other failures mean that presentation is unsupported and return VK_SUCCESS with *supported
// false.
VkResult wsi_wl_display_can_present(wsi_wl_backend *backend, wl_display *wl_display, bool sw,
                                    const char *queue_name, VkBool32 *supported)
{
   *supported = VK_FALSE;
   wsi_wl_display temp;
   const VkResult result = wsi_wl_display_init(backend, &temp, wl_display, false, sw, queue_name);
   if (result == VK_ERROR_OUT_OF_HOST_MEMORY)
      return result;
   if (result == VK_SUCCESS) {
      // Needed on success alone, as a failed initialisation has already cleaned up after itself.
      wsi_wl_display_finish(&temp);
      *supported = VK_TRUE;
   }
   return VK_SUCCESS;
}

VkResult wsi_wl_init(wsi_device_state *state, const VkAllocationCallbacks *alloc,
                     VkPhysicalDevice pdevice)
{
   auto *b = (wsi_wl_backend *)vk_zalloc(alloc, sizeof(wsi_wl_backend), 8,
                                         VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
   // The slot is written even when the allocation fails, so wsi_wl_finish finds null and does
   // nothing. It stores the address of ops, which is later cast back to the whole record and freed
   // through it, so ops has to stay the first member of wsi_wl_backend.
   state->backends[WSI_PLATFORM_WAYLAND] = b ? &b->ops : nullptr;
   if (!b)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   b->ops = {wsi_wl_surface_get_support,  wsi_wl_surface_get_capabilities2,
             wsi_wl_surface_get_formats,  wsi_wl_surface_get_formats2,
             wsi_wl_surface_get_present_modes, wsi_wl_surface_get_present_rectangles,
             wsi_wl_create_swapchain};
   b->wsi = state;
   b->alloc = alloc;
   b->pdevice = pdevice;
   return VK_SUCCESS;
}

// alloc must be compatible with the allocator given to wsi_wl_init. Clearing the slot makes later
// support queries answer VK_FALSE.
void wsi_wl_finish(wsi_device_state *state, const VkAllocationCallbacks *alloc)
{
   const wsi_surface_backend *b = state->backends[WSI_PLATFORM_WAYLAND];
   if (!b)
      return;
   vk_free(alloc, (void *)b);
   state->backends[WSI_PLATFORM_WAYLAND] = nullptr;
}

VKAPI_ATTR VkBool32 VKAPI_CALL wsi_GetPhysicalDeviceWaylandPresentationSupportKHR(
   VkPhysicalDevice physicalDevice, uint32_t queueFamilyIndex, wl_display *display)
{
   wsi_device_state *wsi = wsi_state_of_physdev(physicalDevice);
   // Families that can both blit and write timestamps are preferred; if there are none, blitting
   // suffices. With blit families 0b101 and timestamp families 0b001 only family 0 qualifies,
   // whereas with timestamp families 0b010 the overlap is empty and families 0 and 2 do.
   uint64_t families = wsi->blit_queue_families & wsi->timestamp_queue_families;
   if (!families)
      families = wsi->blit_queue_families;
   // The range test comes first because shifting a 64-bit value by 64 or more is undefined.
   if (queueFamilyIndex >= 64 || !(families >> queueFamilyIndex & 1))
      return VK_FALSE;
   auto *backend = (wsi_wl_backend *)wsi->backends[WSI_PLATFORM_WAYLAND];
   if (!backend)
      return VK_FALSE;
   VkBool32 supported = VK_FALSE;
   // The entry point returns a plain boolean, so even an out-of-memory error has to become
   // VK_FALSE.
   if (wsi_wl_display_can_present(backend, display, wsi->sw, "zorn presentation support query",
                                  &supported) != VK_SUCCESS)
      return VK_FALSE;
   return supported;
}
