// Hardware command packets of the per-generation code, declared for the three copies (gfx7_,
// gfx75_, gfx8_): PIPE_CONTROL from its field record, with the "pc" debug line (and the
// command-streamer stall at the pixel scoreboard that precedes register snapshots, packed from
// constants), the pending pipe-flush bits of a command buffer turned into PIPE_CONTROLs,
// pipeline selection and the state base addresses.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/batch/ozk_batch.h"
#include "korva/vulkan_quarn/batch/ozk_pipe_flush.h"

struct ozk_cmdbuf;
struct ozk_logical_device;

// The pipeline selections the pending-bit applier tells apart.
inline constexpr uint32_t OZK_PIPELINE_3D = 0;
inline constexpr uint32_t OZK_PIPELINE_GPGPU = 2;

#define OZK_GENX_PACKETS_DECLARE(gen)                                                              \
   uint32_t gen##_pipe_control_debug_mask(const ozk_pipe_control_fields *pc);                      \
   void gen##_emit_pipe_control(ozk_batch_cursor *batch, const ozk_pipe_control_fields *pc,        \
                                const char *reason);                                               \
   void gen##_emit_stall_pipe_control(ozk_batch_cursor *batch, const char *reason);                \
   void gen##_debug_print_pipe_bits_added(uint32_t bits, const char *reason);                      \
   void gen##_add_pending_pipe_bits(ozk_cmdbuf *cmd, uint32_t bits, const char *reason);           \
   uint32_t gen##_emit_apply_pipe_flushes(ozk_batch_cursor *batch, ozk_logical_device *device,     \
                                          uint32_t current_pipeline, uint32_t bits);               \
   void gen##_cmd_buffer_flush_pending_pipe_bits(ozk_cmdbuf *cmd);                                \
   void gen##_select_pipeline_mode(ozk_cmdbuf *cmd, uint32_t pipeline);                            \
   void gen##_select_3d_pipeline(ozk_cmdbuf *cmd);                                                 \
   void gen##_select_gpgpu_pipeline(ozk_cmdbuf *cmd);                                              \
   void gen##_cmd_buffer_emit_state_base_address(ozk_cmdbuf *cmd);

OZK_GENX_PACKETS_DECLARE(gfx7)
OZK_GENX_PACKETS_DECLARE(gfx75)
OZK_GENX_PACKETS_DECLARE(gfx8)
