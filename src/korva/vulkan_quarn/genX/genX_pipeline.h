// The graphics pipeline's hardware state, packed once at creation, declared for the three copies
// (gfx7_, gfx75_, gfx8_): the packer's frame with its fixed-function packets and blend state,
// the URB partition and vertex elements (also called at draw time and by the GPU memcpy), the
// stage packets, the fragment attribute setup and the stream-output declarations.
//
// Every packer writes its batch packets with ozk_batch_reserve_dwords and skips a packet whose
// reservation fails (the batch keeps the first error); the pre-packed arrays of the pipeline
// record are always written whole.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/batch/ozk_batch.h"

struct korva_l3_config;
struct ozk_graphics_pipeline;
struct ozk_logical_device;
struct vk_gfx_pipeline_state;
struct vk_rs_state;
struct vk_ts_state;
struct vk_vi_state;

// The pipeline's shader stages, by stage index, as active_stages holds them.
inline constexpr uint32_t OZK_ACTIVE_VS = 1u << 0;
inline constexpr uint32_t OZK_ACTIVE_TCS = 1u << 1;
inline constexpr uint32_t OZK_ACTIVE_TES = 1u << 2;
inline constexpr uint32_t OZK_ACTIVE_GS = 1u << 3;
inline constexpr uint32_t OZK_ACTIVE_FS = 1u << 4;

// The pipeline create flag that makes the depth and stencil attachments a feedback loop.
inline constexpr uint64_t OZK_CREATE_DS_FEEDBACK_LOOP = 0x04000000ull;

#define OZK_GENX_PIPELINE_DECLARE(gen)                                                             \
   void gen##_graphics_pipeline_emit(ozk_graphics_pipeline *pipeline,                              \
                                     const vk_gfx_pipeline_state *state);                          \
   void gen##_emit_urb_setup(ozk_logical_device *device, ozk_batch_cursor *batch,                  \
                             const korva_l3_config *l3_config, uint32_t active_stages,             \
                             const uint32_t entry_size[4]);                                        \
   void gen##_pack_vertex_elements(const ozk_graphics_pipeline *pipeline, ozk_batch_cursor *batch, \
                                   const vk_vi_state *vi);                                         \
   void gen##_pipeline_emit_vs(ozk_graphics_pipeline *pipeline);                                   \
   void gen##_pipeline_emit_tess(ozk_graphics_pipeline *pipeline, const vk_ts_state *ts);          \
   void gen##_pipeline_emit_gs(ozk_graphics_pipeline *pipeline, const vk_rs_state *rs);            \
   void gen##_pipeline_pack_wm(ozk_graphics_pipeline *pipeline, const vk_gfx_pipeline_state *state); \
   void gen##_pipeline_emit_ps(ozk_graphics_pipeline *pipeline, const vk_gfx_pipeline_state *state); \
   void gen##_pipeline_emit_streamout(ozk_graphics_pipeline *pipeline, const vk_rs_state *rs);     \
   void gen##_pipeline_emit_sbe(ozk_graphics_pipeline *pipeline);

OZK_GENX_PIPELINE_DECLARE(gfx7)
OZK_GENX_PIPELINE_DECLARE(gfx75)
OZK_GENX_PIPELINE_DECLARE(gfx8)

// The graphics packer of the device's generation (75: gfx75_, 80: gfx8_, any other: gfx7_).
void ozk_graphics_pipeline_emit(ozk_graphics_pipeline *pipeline, const vk_gfx_pipeline_state *state);
