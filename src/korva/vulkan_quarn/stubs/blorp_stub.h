// A stand-in for the blit and clear engine's entry points, over the engine's own records and
// context (korva/blit). Each entry point records the call (through the device's stand-in
// recorder, when one is installed), then fills a plain operation record (rectangle, surfaces
// prepared by the engine, layers) and hands it to the driver's execute callback, so that the
// per-generation execution runs for real. The stand-in builds no kernels: every operation
// reaches the callback without program data, as a clear without a fragment program would.
#pragma once

#include <cstdint>

#include "korva/blit/blorp.h"

struct qsf_device;
struct pav_compiler;

// A call of an entry point as the stand-in records it (the fields of the call's kind are set).
enum blorp_stub_call_kind : uint32_t {
   BLORP_CALL_COPY_TEXELS,
   BLORP_CALL_STRETCH_BLIT,
   BLORP_CALL_COPY_BUFFER_RANGE,
   BLORP_CALL_COLOR_FILL,
   BLORP_CALL_DEPTH_STENCIL_FILL,
   BLORP_CALL_HIZ_FAST_DEPTH_STENCIL_CLEAR,
   BLORP_CALL_CLEAR_BOUND_ATTACHMENTS,
   BLORP_CALL_FAST_CLEAR_COLOR,
   BLORP_CALL_RUN_HIZ_OP,
   BLORP_CALL_MCS_PARTIAL_RESOLVE,
   BLORP_CALL_CCS_AUX_OP,
   BLORP_CALL_CCS_AMBIGUATE_LAYER,
};

struct blorp_stub_call {
   blorp_stub_call_kind kind;
   uint32_t batch_flags;
   blorp_surf src, dst, depth, stencil;
   // Copies of the source and destination layouts (the callers' may live on their stack).
   qsf_surf src_layout, dst_layout;
   uint32_t src_level, dst_level, level;
   float src_layer;
   uint32_t dst_layer, layer, layer_count;
   uint32_t src_x, src_y, dst_x, dst_y, width, height;
   uint32_t src_format, dst_format, format;
   uint16_t src_swizzle, dst_swizzle, swizzle;
   float src_rect[4], dst_rect[4]; // x0, y0, x1, y1
   uint32_t filter;
   bool mirror_x, mirror_y;
   blorp_address src_addr, dst_addr;
   uint64_t size;
   uint32_t x0, y0, x1, y1;
   qsf_color_value color;
   uint8_t write_disable;
   bool clear_color, clear_depth, clear_stencil;
   float depth_value;
   uint8_t stencil_mask, stencil_value;
   uint32_t binding_table, depth_format, samples;
   uint32_t aux_op;
};

typedef void (*blorp_stub_record_fn)(void *user, const blorp_stub_call *call);

// The stand-in's call recorder; the driver's device keeps one beside its engine context, and
// tests install a function. A null function records nothing.
struct blorp_stub_recorder {
   blorp_stub_record_fn record;
   void *user;
};

void blorp_copy_texels(blorp_batch *batch, const blorp_surf *src, uint32_t src_level,
                       uint32_t src_layer, const blorp_surf *dst, uint32_t dst_level,
                       uint32_t dst_layer, uint32_t src_x, uint32_t src_y, uint32_t dst_x,
                       uint32_t dst_y, uint32_t width, uint32_t height);
void blorp_stretch_blit(blorp_batch *batch, const blorp_surf *src, uint32_t src_level,
                        float src_layer, uint32_t src_format, uint16_t src_swizzle,
                        const blorp_surf *dst, uint32_t dst_level, uint32_t dst_layer,
                        uint32_t dst_format, uint16_t dst_swizzle, float src_x0, float src_y0,
                        float src_x1, float src_y1, float dst_x0, float dst_y0, float dst_x1,
                        float dst_y1, uint32_t filter, bool mirror_x, bool mirror_y);
void blorp_copy_buffer_range(blorp_batch *batch, blorp_address src, blorp_address dst,
                             uint64_t size);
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
void blorp_fast_clear_color(blorp_batch *batch, const blorp_surf *surf, uint32_t format,
                            uint16_t swizzle, uint32_t level, uint32_t start_layer,
                            uint32_t layer_count, uint32_t x0, uint32_t y0, uint32_t x1,
                            uint32_t y1);
void blorp_run_hiz_op(blorp_batch *batch, const blorp_surf *surf, uint32_t level,
                      uint32_t start_layer, uint32_t layer_count, uint32_t op);
void blorp_run_mcs_partial_resolve(blorp_batch *batch, const blorp_surf *surf, uint32_t format,
                                   uint32_t start_layer, uint32_t layer_count);
void blorp_run_ccs_aux_op(blorp_batch *batch, const blorp_surf *surf, uint32_t level,
                          uint32_t start_layer, uint32_t layer_count, uint32_t format,
                          uint32_t op);
void blorp_ccs_ambiguate_layer(blorp_batch *batch, const blorp_surf *surf, uint32_t level,
                               uint32_t layer);
