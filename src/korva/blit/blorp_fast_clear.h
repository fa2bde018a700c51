// Fast colour clears: no colour is written; the auxiliary surface (MCS for multisampled
// surfaces, CCS for single-sampled ones) is drawn over so that every block reads as cleared,
// over a rectangle aligned to and scaled down by factors of the auxiliary format.
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_format.h"
#include "korva/qsf/qsf_swizzle.h"

struct blorp_batch;
struct blorp_surf;
struct qsf_device;
struct qsf_surf;

void blorp_fast_clear_color(blorp_batch *batch, const blorp_surf *surf, uint32_t format,
                            uint16_t swizzle, uint32_t level, uint32_t start_layer,
                            uint32_t layer_count, uint32_t x0, uint32_t y0, uint32_t x1,
                            uint32_t y1);
void blorp_fast_clear_region(blorp_batch *batch, const blorp_surf *surf, uint32_t format,
                             uint16_t swizzle, uint32_t level, uint32_t start_layer,
                             uint32_t layer_count);
void blorp_fast_clear_rect_align(const qsf_device *dev, const qsf_surf *main,
                                 const qsf_surf *aux, uint32_t *x0, uint32_t *y0, uint32_t *x1,
                                 uint32_t *y1);

// The sRGB transfer function of one linear channel.
float blorp_srgb_encode(float c);
// Formats no render target has, cleared through another: R9G9B9E5 as the packed word in
// R32_UINT, L8 sRGB as its encoded channel in R8_UNORM. Other formats stay.
void blorp_clear_color_for_format(qsf_format *format, qsf_color_value *color);

// Fast clears, resolves, ambiguates and HiZ operations bound no bounds test: a compute batch
// would write nothing, so they run in render batches only and refuse compute batches.
bool blorp_render_batch_only(const blorp_batch *batch);
