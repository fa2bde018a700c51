// Blit execution on one generation, declared for the three copies (gfx7_, gfx75_, gfx8_): the
// blit engine's execute callback with the 3D rectangle draw and the compute dispatch of one
// operation, and the surface states, binding table, GPU copies and depth buffers both use.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/device/ozk_bo.h"

struct blorp_batch;
struct blorp_params;
struct blorp_surface_info;

#define OZK_GENX_BLIT_DECLARE(gen)                                                                 \
   void gen##_blit_engine_execute(blorp_batch *batch, const blorp_params *params);                 \
   void gen##_blit_emit_3d_draw(blorp_batch *batch, const blorp_params *params);                   \
   void gen##_blit_emit_compute_dispatch(blorp_batch *batch, const blorp_params *params);          \
   uint32_t gen##_blit_emit_binding_table(blorp_batch *batch, const blorp_params *params);         \
   void gen##_blit_emit_surface_state(blorp_batch *batch, const blorp_surface_info *surface,       \
                                      uint32_t fast_clear_op, void *state, uint32_t state_offset); \
   void gen##_blit_gpu_memcpy(blorp_batch *batch, ozk_kernel_bo *dst_bo, uint64_t dst_offset,      \
                              ozk_kernel_bo *src_bo, uint64_t src_offset, uint32_t size);          \
   void gen##_blit_emit_depth_stencil_buffers(blorp_batch *batch, const blorp_params *params);

OZK_GENX_BLIT_DECLARE(gfx7)
OZK_GENX_BLIT_DECLARE(gfx75)
OZK_GENX_BLIT_DECLARE(gfx8)

// The trace context's enabled kinds when the blit tracepoints are on, else 0; and the end
// point of a blit with the operation's description.
struct ozk_cmdbuf;
uint32_t ozk_blit_trace_kinds(const ozk_cmdbuf *cmd);
void ozk_blit_trace_end(ozk_cmdbuf *cmd, uint32_t kinds, const blorp_batch *batch,
                        const blorp_params *params);

// The pixel dispatch of a fragment program: dispatch enables (bit 0 SIMD8, 1 SIMD16, 2 SIMD32),
// the three kernel offsets and their GRF start registers (kernel 0, 1, 2).
struct ozk_blit_ps_dispatch {
   uint32_t enables;
   uint32_t kernel[3];
   uint32_t grf[3];
};
struct pav_fragment_program_info;
ozk_blit_ps_dispatch ozk_blit_ps_dispatch_for(const pav_fragment_program_info *prog,
                                              uint32_t kernel_offset, bool drop_simd8);
