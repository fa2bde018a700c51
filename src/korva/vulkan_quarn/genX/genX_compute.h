// Compute on one generation, declared for the three copies (gfx7_, gfx75_, gfx8_): the compute
// pipeline's packed state, the L3 partition switch, the compute stage's binding and sampler
// tables, the compute state flush that precedes every walker, and buffer surface states (a new
// state of a format over [address, address + size), its address recorded; false when the
// surface-state stream has no room).
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/batch/ozk_batch.h"
#include "korva/vulkan_quarn/device/ozk_state_heap.h"
#include "vulkan/vulkan.h"

struct korva_l3_config;
struct ozk_bind_point_state;
struct ozk_cmdbuf;
struct ozk_compute_pipeline;
struct ozk_kernel_bin;
struct ozk_logical_device;

// The compute stage's bit in the dirty stage masks.
inline constexpr uint32_t OZK_COMPUTE_STAGE_BIT = 0x20;
// The walker's dispatch-dimension registers, read with its indirect-parameter enable.
inline constexpr uint32_t OZK_GPGPU_DISPATCHDIMX = 0x2500;
inline constexpr uint32_t OZK_GPGPU_DISPATCHDIMY = 0x2504;
inline constexpr uint32_t OZK_GPGPU_DISPATCHDIMZ = 0x2508;

#define OZK_GENX_COMPUTE_DECLARE(gen)                                                              \
   void gen##_compute_pipeline_emit(ozk_compute_pipeline *pipeline);                               \
   void gen##_write_l3_partition_registers(ozk_batch_cursor *batch, ozk_logical_device *device,    \
                                           const korva_l3_config *cfg);                            \
   void gen##_cmd_buffer_config_l3(ozk_cmdbuf *cmd, const korva_l3_config *cfg);                   \
   VkResult gen##_fill_stage_binding_table(ozk_cmdbuf *cmd, ozk_bind_point_state *state,           \
                                           const ozk_kernel_bin *bin, ozk_state_slice *out);       \
   VkResult gen##_alloc_stage_sampler_table(ozk_cmdbuf *cmd, ozk_bind_point_state *state,          \
                                            const ozk_kernel_bin *bin, ozk_state_slice *out);      \
   void gen##_cmd_buffer_flush_compute_state(ozk_cmdbuf *cmd);                                     \
   bool gen##_emit_buffer_surface_state(ozk_cmdbuf *cmd, uint32_t format, uint64_t usage,          \
                                        ozk_gpu_addr address, uint32_t size, bool client,          \
                                        int32_t *offset);

OZK_GENX_COMPUTE_DECLARE(gfx7)
OZK_GENX_COMPUTE_DECLARE(gfx75)
OZK_GENX_COMPUTE_DECLARE(gfx8)

// The compute pipeline packing of the device's generation.
void ozk_compute_pipeline_emit(ozk_compute_pipeline *pipeline);
