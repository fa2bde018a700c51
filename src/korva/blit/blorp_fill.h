// The clears that write real values: a colour clear of a rectangle of a level and layer range,
// depth and stencil clears of such a range (a full-mask stencil clear of a W-tiled surface drawn
// as a colour clear where it can be), the HiZ-assisted depth and stencil clear, and the clear of
// the attachments bound in the current rendering.
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_swizzle.h"

struct blorp_batch;
struct blorp_surf;

void blorp_color_fill(blorp_batch *batch, const blorp_surf *surf, uint32_t format,
                      uint16_t swizzle, uint32_t level, uint32_t start_layer,
                      uint32_t layer_count, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                      qsf_color_value color, uint8_t color_write_disable);
void blorp_depth_stencil_fill(blorp_batch *batch, const blorp_surf *depth,
                              const blorp_surf *stencil, uint32_t level, uint32_t start_layer,
                              uint32_t layer_count, uint32_t x0, uint32_t y0, uint32_t x1,
                              uint32_t y1, bool clear_depth, float depth_value,
                              uint8_t stencil_mask, uint8_t stencil_value);
void blorp_hiz_fast_depth_stencil_clear(blorp_batch *batch, const blorp_surf *depth,
                                        const blorp_surf *stencil, uint32_t level,
                                        uint32_t start_layer, uint32_t layer_count, uint32_t x0,
                                        uint32_t y0, uint32_t x1, uint32_t y1, bool clear_depth,
                                        float depth_value, bool clear_stencil,
                                        uint8_t stencil_value);
void blorp_clear_bound_attachments(blorp_batch *batch, uint32_t binding_table,
                                   uint32_t depth_format, uint32_t num_samples,
                                   uint32_t start_layer, uint32_t layer_count, uint32_t x0,
                                   uint32_t y0, uint32_t x1, uint32_t y1, bool clear_color,
                                   qsf_color_value color, bool clear_depth, float depth_value,
                                   uint8_t stencil_mask, uint8_t stencil_value);
