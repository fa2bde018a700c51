// The per-generation command-buffer core shared between its files, declared for the three copies
// (gfx7_, gfx75_, gfx8_): the attachment surface states of a rendering, the barrier core with the
// depth and colour layout transitions, the writers of an image's fast-clear state, and the small
// per-generation hook of depth-buffer changes.
#pragma once

#include <atomic>
#include <cstdint>

#include "korva/qsf/qsf_swizzle.h"
#include "korva/vulkan_quarn/device/ozk_bo.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "vulkan/vulkan.h"

struct ozk_cmdbuf;
struct vk_obj_header;

#define OZK_GENX_CMD_BUFFER_DECLARE(gen)                                                           \
   VkResult gen##_alloc_attachment_surface_states(ozk_cmdbuf *cmd, uint32_t count);                \
   void gen##_cmd_buffer_barrier(ozk_cmdbuf *cmd, const VkDependencyInfo *dep, const char *reason); \
   void gen##_resolve_depth_layout_change(ozk_cmdbuf *cmd, const ozk_image_obj *image,             \
                                          uint32_t base_layer, uint32_t layer_count,               \
                                          VkImageLayout old_layout, VkImageLayout new_layout);     \
   void gen##_transition_color_image(ozk_cmdbuf *cmd, const ozk_image_obj *image,                  \
                                     VkImageAspectFlagBits aspect, uint32_t base_level,            \
                                     uint32_t level_count, uint32_t base_layer,                    \
                                     uint32_t layer_count, VkImageLayout old_layout,               \
                                     VkImageLayout new_layout, uint32_t src_queue_family,          \
                                     uint32_t dst_queue_family, bool will_full_fast_clear);        \
   void gen##_set_image_clear_color(ozk_cmdbuf *cmd, const ozk_image_obj *image,                   \
                                    VkImageAspectFlagBits aspect, const qsf_color_value &color);   \
   void gen##_set_image_fast_clear_kind(ozk_cmdbuf *cmd, const ozk_image_obj *image,               \
                                        VkImageAspectFlagBits aspect, uint32_t kind);              \
   void gen##_cmd_buffer_emit_gfx7_depth_flush(ozk_cmdbuf *cmd);

OZK_GENX_CMD_BUFFER_DECLARE(gfx7)
OZK_GENX_CMD_BUFFER_DECLARE(gfx75)
OZK_GENX_CMD_BUFFER_DECLARE(gfx8)

// A shadow surface counts when both its surface and its memory range have a size.
inline bool ozk_image_plane_has_shadow(const ozk_image_plane &plane)
{
   return plane.shadow_surface.surf.size_bytes != 0 && plane.shadow_surface.memory_range.size != 0;
}

// The layouts in which the stencil aspect may be written as an attachment.
inline bool ozk_layout_stencil_writable(VkImageLayout layout)
{
   return layout == VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL ||
          layout == VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL ||
          layout == VK_IMAGE_LAYOUT_STENCIL_ATTACHMENT_OPTIMAL ||
          layout == VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL;
}

// A performance warning of the per-generation recording: reported at most once per process for
// each flag (the flag is set when it is reported, atomically, so recording threads race for it
// safely), and only while KORVA_DEBUG "perf" is set, on behalf of object. True when this call
// reported it.
bool ozk_genx_perf_warn_once(std::atomic<bool> *said, const vk_obj_header *object, int line,
                             const char *text);
