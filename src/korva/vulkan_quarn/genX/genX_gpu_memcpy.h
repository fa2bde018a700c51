// GPU memory copies through the 3D pipeline, declared for the three copies (gfx7_, gfx75_,
// gfx8_): the source is bound as vertex buffer 32 whose one element is a block of 4, 8 or 16
// bytes, one point is drawn per block with every shader stage disabled, and stream output writes
// each point's element to the destination while rendering is disabled. A copy is either part of
// a command buffer (whose next draw then re-emits its state) or one of a series written into a
// plain batch (begin, copies, end). Sizes are multiples of 4.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/batch/ozk_batch.h"
#include "korva/vulkan_quarn/batch/ozk_rendering_state.h"

struct korva_l3_config;
struct ozk_cmdbuf;
struct ozk_kernel_bo;
struct ozk_logical_device;

// A series of copies into a plain batch; generation 8 keeps the source ranges of the
// vertex-fetch cache workaround.
struct ozk_gpu_memcpy_state {
   ozk_logical_device *device;
   ozk_batch_cursor *batch;
   ozk_vf_cache_range bound, dirty;
};

#define OZK_GENX_GPU_MEMCPY_DECLARE(gen)                                                           \
   void gen##_gpu_memcpy_emit(ozk_batch_cursor *batch, ozk_logical_device *device,                 \
                              ozk_kernel_bo *dst_bo, uint64_t dst_offset, ozk_kernel_bo *src_bo,   \
                              uint64_t src_offset, uint32_t size);                                 \
   void gen##_gpu_memcpy_setup_pipeline(ozk_batch_cursor *batch, ozk_logical_device *device,       \
                                        const korva_l3_config *l3_config);                         \
   void gen##_cmd_buffer_gpu_memcpy(ozk_cmdbuf *cmd, ozk_kernel_bo *dst_bo, uint64_t dst_offset,   \
                                    ozk_kernel_bo *src_bo, uint64_t src_offset, uint32_t size);    \
   void gen##_gpu_memcpy_begin(ozk_gpu_memcpy_state *state, ozk_logical_device *device,            \
                               ozk_batch_cursor *batch);                                           \
   void gen##_gpu_memcpy_copy(ozk_gpu_memcpy_state *state, ozk_kernel_bo *dst_bo,                  \
                              uint64_t dst_offset, ozk_kernel_bo *src_bo, uint64_t src_offset,     \
                              uint32_t size);                                                      \
   void gen##_gpu_memcpy_end(ozk_gpu_memcpy_state *state);

OZK_GENX_GPU_MEMCPY_DECLARE(gfx7)
OZK_GENX_GPU_MEMCPY_DECLARE(gfx75)
OZK_GENX_GPU_MEMCPY_DECLARE(gfx8)
