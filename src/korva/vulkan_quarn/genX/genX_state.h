// Hardware state of one generation, declared for the three copies (gfx7_, gfx75_, gfx8_): the
// initial state of a device's render contexts, the dynamic-state flush that ends every draw's
// state emission with the generation-8 depth PMA fix, the multisample state and sample
// positions, and the rasterisation modes a pipeline gives a draw.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/batch/ozk_batch.h"
#include "korva/vulkan_quarn/genX/ozk_field_pack.h"
#include "vulkan/vulkan.h"

struct korva_device_info;
struct ozk_cmdbuf;
struct ozk_graphics_pipeline;
struct ozk_hw_queue;
struct ozk_logical_device;
struct vk_sample_locs;

// Vulkan polygon modes as the rasterisation functions return them.
inline constexpr uint32_t OZK_POLYGON_FILL = 0;
inline constexpr uint32_t OZK_POLYGON_LINE = 1;
inline constexpr uint32_t OZK_POLYGON_POINT = 2;

#define OZK_GENX_STATE_DECLARE(gen)                                                                \
   VkResult gen##_submit_initial_device_state(ozk_logical_device *device);                         \
   VkResult gen##_emit_initial_render_state(ozk_hw_queue *queue);                                  \
   void gen##_write_initial_render_state(ozk_batch_cursor *batch, const korva_device_info *info);  \
   void gen##_cmd_buffer_emit_dynamic_state(ozk_cmdbuf *cmd);                                      \
   void gen##_cmd_buffer_update_depth_pma_fix(ozk_cmdbuf *cmd, bool enable);                       \
   uint32_t gen##_raster_polygon_mode(const ozk_graphics_pipeline *pipeline, uint32_t topology);

OZK_GENX_STATE_DECLARE(gfx7)
OZK_GENX_STATE_DECLARE(gfx75)
OZK_GENX_STATE_DECLARE(gfx8)

// Generations 7 and 7.5: 3DSTATE_MULTISAMPLE with the sample positions of the record (null: the
// standard positions of the count), and the Multisample Rasterization Mode of a polygon mode.
void gfx7_emit_multisample_state(ozk_batch_cursor *batch, uint32_t samples,
                                 const vk_sample_locs *locations);
void gfx75_emit_multisample_state(ozk_batch_cursor *batch, uint32_t samples,
                                  const vk_sample_locs *locations);
uint32_t gfx7_ms_rasterization_mode(const ozk_graphics_pipeline *pipeline, uint32_t polygon_mode);
uint32_t gfx75_ms_rasterization_mode(const ozk_graphics_pipeline *pipeline, uint32_t polygon_mode);

// Generation 8: 3DSTATE_MULTISAMPLE selects the count only; 3DSTATE_SAMPLE_PATTERN holds the
// positions of every count (one group from the record when its count matches, null: none).
void gfx8_emit_multisample_state(ozk_batch_cursor *batch, uint32_t samples,
                                 const vk_sample_locs *locations);
void gfx8_emit_sample_position_table(ozk_batch_cursor *batch, const vk_sample_locs *locations);

// Generation 8: the API mode and DX multisample rasterization enable of 3DSTATE_RASTER.
struct ozk_raster_line_msaa {
   uint32_t api_mode;
   bool msaa_enable;
};
ozk_raster_line_msaa gfx8_raster_line_msaa_mode(uint32_t polygon_mode, uint32_t line_mode,
                                                float line_width);
// Writes the PMA fix toggle (a depth and render-target flush, CACHE_MODE_1, a depth stall),
// recording the new setting first.
void gfx8_emit_depth_pma_fix_toggle(ozk_cmdbuf *cmd, bool enable);

// A sample coordinate in [0, 1) as the hardware's unsigned 0.4 offset: 0 at or below 0 (and for
// NaN), 15 above 0.9375, else rounded to sixteenths (halves away from zero).
inline uint32_t ozk_sample_offset_q4(float v)
{
   if (!(v > 0.0f))
      return 0;
   if (v > 0.9375f)
      return 15;
   return ozk_field_ufixed(v, 4, 4);
}

// One sample's byte: the X offset in bits 4-7, the Y offset in bits 0-3.
inline uint32_t ozk_sample_byte(float x, float y)
{
   return ozk_sample_offset_q4(x) << 4 | ozk_sample_offset_q4(y);
}

// The initial per-generation state of the device's render queues, chosen by the generation.
VkResult ozk_device_submit_initial_state(ozk_logical_device *device);
