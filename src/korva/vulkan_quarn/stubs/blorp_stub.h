// A stand-in for the blit and clear engine: its context, batch, surface and operation records
// and its entry points, with the engine's own names, so that the real engine can take its place.
// Each entry point records the call (through the context's recorder, when one is installed),
// then fills a plain operation record (rectangle, surfaces prepared as the engine prepares them,
// layers) and hands it to the driver's execute callback, so that the per-generation execution
// runs for real. The stand-in builds no kernels: every operation reaches the callback without
// program data, as a clear without a fragment program would.
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_surf.h"
#include "korva/qsf/qsf_swizzle.h"
#include "korva/qsf/qsf_view.h"

struct qsf_device;
struct pav_compiler;
struct blorp_batch;
struct blorp_params;

enum blorp_op : uint32_t {
   BLORP_OP_BLIT = 0,
   BLORP_OP_COPY = 1,
   BLORP_OP_CCS_AMBIGUATE = 4,
   BLORP_OP_CCS_COLOR_CLEAR = 5,
   BLORP_OP_CCS_PARTIAL_RESOLVE = 6,
   BLORP_OP_CCS_RESOLVE = 7,
   BLORP_OP_FAST_STENCIL_CLEAR = 8,
   BLORP_OP_HIZ_AMBIGUATE = 9,
   BLORP_OP_HIZ_CLEAR = 10,
   BLORP_OP_HIZ_STENCIL_CLEAR = 11,
   BLORP_OP_HIZ_RESOLVE = 12,
   BLORP_OP_HIZ_PARTIAL_RESOLVE = 13,
   BLORP_OP_MCS_AMBIGUATE = 14,
   BLORP_OP_MCS_COLOR_CLEAR = 15,
   BLORP_OP_MCS_PARTIAL_RESOLVE = 16,
   BLORP_OP_LINEAR_SURFACE_CLEAR = 17,
   BLORP_OP_SLOW_COLOR_CLEAR = 18,
   BLORP_OP_SLOW_STENCIL_CLEAR = 19,
   BLORP_OP_SLOW_DEPTH_STENCIL_CLEAR = 20,
   BLORP_OP_SLOW_DEPTH_CLEAR = 21,
};

// Batch flags the engine reads; the others are the driver's and pass through untouched.
inline constexpr uint32_t BLORP_BATCH_USE_COMPUTE = 0x4;
inline constexpr uint32_t BLORP_BATCH_USE_COPY_ENGINE = 0x8;
inline constexpr uint32_t BLORP_BATCH_TRACK_SOURCE_RANGE = 0x80;

enum blorp_shader_pipeline : uint32_t {
   BLORP_SHADER_PIPELINE_RENDER = 0,
   BLORP_SHADER_PIPELINE_COMPUTE = 1,
};

// Blit filters.
enum blorp_filter : uint32_t {
   BLORP_FILTER_NONE = 0,
   BLORP_FILTER_NEAREST = 1,
   BLORP_FILTER_BILINEAR = 2,
   BLORP_FILTER_SAMPLE_0 = 3,
   BLORP_FILTER_AVERAGE = 4,
   BLORP_FILTER_MIN_SAMPLE = 5,
   BLORP_FILTER_MAX_SAMPLE = 6,
};

struct blorp_address {
   void *buffer; // the driver's buffer object; null: no memory
   uint64_t offset;
   uint32_t reloc_flags;
   uint32_t mocs;
   uint8_t local_hint;
};

// The driver's description of one surface aspect (zero-filled before fields are set).
struct blorp_surf {
   const qsf_surf *surf;
   blorp_address addr;
   const qsf_surf *aux_surf;
   blorp_address aux_addr;
   uint32_t aux_usage; // qsf_aux_usage
   qsf_color_value clear_color;
   blorp_address clear_color_addr;
   uint32_t tile_offset_x, tile_offset_y;
};

// One surface as an operation uses it.
struct blorp_surface_info {
   uint8_t enabled;
   uint8_t rows_from_buffer;
   uint32_t buffer_rows;
   qsf_surf surf;
   blorp_address addr;
   uint64_t range_start, range_end;
   qsf_surf aux_surf;
   blorp_address aux_addr;
   uint32_t aux_usage;
   qsf_color_value clear_color;
   blorp_address clear_color_addr;
   qsf_view view;
   float z_offset;
   uint32_t tile_offset_x, tile_offset_y;
};

inline constexpr uint32_t BLORP_INPUTS_SIZE = 92;
inline constexpr uint32_t BLORP_VS_INPUTS_SIZE = 16;

// One operation.
struct blorp_params {
   uint32_t op;
   uint32_t x0, y0, x1, y1;
   float z;
   blorp_surface_info src, dst, depth, stencil;
   uint32_t depth_format;
   uint8_t stencil_mask;
   uint8_t stencil_ref;
   uint8_t full_surface_hiz_op;
   uint8_t color_write_disable;
   uint32_t fast_clear_op; // qsf_aux_op
   uint32_t hiz_op;        // qsf_aux_op
   // The fragment inputs of a 3D blit (push constants of a compute blit), directly followed by
   // the per-vertex constant inputs.
   uint8_t inputs[BLORP_INPUTS_SIZE];
   uint8_t vs_inputs[BLORP_VS_INPUTS_SIZE];
   uint32_t num_samples;
   uint32_t num_draw_buffers;
   uint32_t num_layers;
   uint8_t dst_clear_color_as_input;
   uint8_t has_binding_table;
   uint32_t binding_table;
   uint32_t vs_prog_kernel, sf_prog_kernel, wm_prog_kernel, cs_prog_kernel;
   const void *vs_prog_data, *sf_prog_data, *wm_prog_data, *cs_prog_data;
   uint32_t shader_pipeline;
};
static_assert(__builtin_offsetof(blorp_params, vs_inputs) ==
                 __builtin_offsetof(blorp_params, inputs) + BLORP_INPUTS_SIZE,
              "the vertex inputs follow the fragment inputs directly");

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

typedef bool (*blorp_lookup_kernel_fn)(blorp_batch *batch, const void *key, uint32_t key_size,
                                       uint32_t *kernel_out, void *prog_data_out);
typedef bool (*blorp_upload_kernel_fn)(blorp_batch *batch, uint32_t stage, const void *key,
                                       uint32_t key_size, const void *kernel, uint32_t kernel_size,
                                       const void *prog_data, uint32_t prog_data_size,
                                       uint32_t *kernel_out, void *prog_data_out);
typedef uint64_t (*blorp_resolve_address_fn)(blorp_batch *batch, blorp_address address);
typedef void (*blorp_exec_fn)(blorp_batch *batch, const blorp_params *params);
typedef void (*blorp_stub_record_fn)(void *user, const blorp_stub_call *call);

struct blorp_context {
   void *driver;
   const qsf_device *qsf_dev;
   void *compiler; // the compiler-hooks block
   blorp_lookup_kernel_fn lookup_kernel;
   blorp_upload_kernel_fn upload_kernel;
   blorp_resolve_address_fn resolve_address;
   blorp_exec_fn exec;
   uint8_t unrestricted_depth; // CC_VIEWPORT depth range -FLT_MAX to FLT_MAX
   // The stand-in's recorder (tests install one); null records nothing.
   blorp_stub_record_fn record;
   void *record_user;
};

struct blorp_batch {
   blorp_context *context;
   void *driver_batch;
   uint32_t flags;
};

void blorp_context_setup(blorp_context *ctx, void *driver, const qsf_device *qsf_dev);
void blorp_context_setup_pav(blorp_context *ctx, void *driver, const qsf_device *qsf_dev,
                             const pav_compiler *compiler, const void *config);
void blorp_context_teardown(blorp_context *ctx);
void blorp_batch_open(blorp_context *ctx, blorp_batch *batch, void *driver_batch, uint32_t flags);
void blorp_batch_close(blorp_batch *batch);

const char *blorp_op_name(uint32_t op);
// The KORVA_MEASURE snapshot type of an operation.
uint32_t blorp_op_to_snapshot_type(uint32_t op);

void blorp_params_reset(blorp_params *params);
void blorp_surf_info_prepare(blorp_batch *batch, blorp_surface_info *info, const blorp_surf *surf,
                             uint32_t level, float layer, uint32_t format, bool is_dest);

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
