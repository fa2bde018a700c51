// The rendering record of a command buffer: what the current dynamic rendering (or the rendering
// a secondary command buffer continues) draws into. Rendering begin fills it, the fragment
// binding tables read its colour-attachment surface states, rendering end resolves and empties
// it. The sample-count bits are 0 outside a rendering.
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_aux.h"
#include "korva/vulkan_quarn/resources/ozk_image_view.h"
#include "korva/vulkan_quarn/device/ozk_state_heap.h"
#include "vulkan/vulkan.h"

inline constexpr uint32_t OZK_MAX_COLOR_ATTACHMENTS = 8;

// One attachment: the view's format (or the inherited format), the view (null when absent), the
// layout and aux usage it is rendered with, its render-target surface state (colour attachments
// only) and where it resolves to.
struct ozk_attachment_state {
   VkFormat format;
   ozk_image_view_obj *image_view;
   VkImageLayout layout;
   qsf_aux_usage aux_usage;
   ozk_surface_state_record surface_state;
   VkResolveModeFlagBits resolve_mode;
   ozk_image_view_obj *resolve_image_view;
   VkImageLayout resolve_layout;
};

struct ozk_rendering_state {
   VkRenderingFlags flags;
   VkRect2D render_area;
   uint32_t layer_count;
   uint32_t samples; // OR of the attachments' sample counts; 0 outside a rendering
   uint32_t view_mask;
   uint32_t color_att_count;
   // One block: the null surface state, then one state per colour attachment.
   ozk_state_slice att_states;
   ozk_attachment_state color_atts[OZK_MAX_COLOR_ATTACHMENTS];
   ozk_attachment_state depth_att;
   ozk_attachment_state stencil_att;
   ozk_state_slice null_surface_state;
};

// The layers a rendering covers: the highest view plus one with multiview, else its layer count.
inline uint32_t ozk_rendering_layers(uint32_t view_mask, uint32_t layer_count)
{
   return view_mask ? 32 - (uint32_t)__builtin_clz(view_mask) : layer_count;
}

struct ozk_cmdbuf;
// Resolves one attachment of the current rendering into its resolve view, reading it in layout.
void ozk_cmdbuf_resolve_rendering_attachment(ozk_cmdbuf *cmd, const ozk_attachment_state *att,
                                             VkImageLayout layout, VkImageAspectFlagBits aspect);

// A GPU address range of the generation-8 vertex-fetch cache bookkeeping; empty when start
// equals end.
struct ozk_vf_cache_range {
   uint64_t start;
   uint64_t end;
};
