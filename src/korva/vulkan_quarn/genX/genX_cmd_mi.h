// The per-generation commands built on the MI command emitter, declared for the three copies
// (gfx7_, gfx75_, gfx8_): the batch address write, indirect draw parameters and the draw-count
// predicate, conditional rendering, GPU timestamps and data copies, and the fast-clear resolve
// predicates. Generation 7 has no general-purpose registers: it has no count predicate for
// conditional rendering and no multisample resolve predicate.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/genX/korva_mi_emitter.h"
#include "korva/vulkan_quarn/batch/ozk_batch.h"
#include "vulkan/vulkan.h"

struct ozk_cmdbuf;
struct ozk_image_obj;
struct ozk_logical_device;
struct ozk_physdev;

// Timestamp modes of the trace hooks: top of pipe, end of pipe, end of pipe after a
// command-streamer stall; any other value is top of pipe.
enum ozk_timestamp_mode : uint32_t {
   OZK_TIMESTAMP_TOP_OF_PIPE = 0,
   OZK_TIMESTAMP_END_OF_PIPE = 1,
   OZK_TIMESTAMP_END_OF_PIPE_STALL = 2,
};

// The draw-parameter registers that 3DPRIMITIVE reads with its indirect-parameter enable.
inline constexpr uint32_t OZK_3DPRIM_START_VERTEX = 0x2430;
inline constexpr uint32_t OZK_3DPRIM_VERTEX_COUNT = 0x2434;
inline constexpr uint32_t OZK_3DPRIM_INSTANCE_COUNT = 0x2438;
inline constexpr uint32_t OZK_3DPRIM_START_INSTANCE = 0x243c;
inline constexpr uint32_t OZK_3DPRIM_BASE_VERTEX = 0x2440;
inline constexpr uint32_t OZK_TIMESTAMP_REG = 0x2358;

#define OZK_GENX_MI_DECLARE(gen)                                                                   \
   uint64_t gen##_batch_write_address(ozk_batch_cursor *batch, void *location, ozk_kernel_bo *bo,  \
                                      uint64_t offset);                                            \
   void gen##_load_indirect_draw_params(ozk_cmdbuf *cmd, ozk_gpu_addr addr, bool indexed);         \
   void gen##_load_indirect_draw_params_with(ozk_cmdbuf *cmd, korva_mi_emitter *e,                 \
                                             ozk_gpu_addr addr, bool indexed);                     \
   korva_mi_operand gen##_prepare_draw_count_predicate(bool conditional, korva_mi_emitter *e,      \
                                                       ozk_gpu_addr count_addr);                   \
   void gen##_emit_draw_count_predicate(ozk_cmdbuf *cmd, korva_mi_emitter *e, uint32_t index,      \
                                        korva_mi_operand count);                                   \
   void gen##_load_render_condition_predicate(ozk_cmdbuf *cmd);                                    \
   void gen##_cmd_emit_timestamp(ozk_batch_cursor *batch, ozk_logical_device *device,              \
                                 ozk_kernel_bo *bo, uint64_t offset, uint32_t mode);               \
   void gen##_cmd_copy_gpu_data(ozk_batch_cursor *batch, ozk_logical_device *device,               \
                                ozk_kernel_bo *dst_bo, uint64_t dst_offset, ozk_kernel_bo *src_bo, \
                                uint64_t src_offset, uint32_t size);                               \
   void gen##_color_compression_resolve_predicate(ozk_cmdbuf *cmd, const ozk_image_obj *image,     \
                                                  VkImageAspectFlagBits aspect, uint32_t level,    \
                                                  uint32_t layer);                                 \
   void gen##_setup_physical_device_hooks(ozk_physdev *pdev);

OZK_GENX_MI_DECLARE(gfx7)
OZK_GENX_MI_DECLARE(gfx75)
OZK_GENX_MI_DECLARE(gfx8)

void gfx7_load_render_condition_predicate_if_active(ozk_cmdbuf *cmd);
// The predicate of an indirect dispatch on generations 7 and 7.5 (the counts at counts, +4, +8):
// no count is 0 and, while conditional rendering is active, the condition holds.
void gfx7_emit_dispatch_count_predicate(ozk_cmdbuf *cmd, ozk_gpu_addr counts);
void gfx75_emit_dispatch_count_predicate(ozk_cmdbuf *cmd, ozk_gpu_addr counts);
void gfx75_msaa_compression_resolve_predicate(ozk_cmdbuf *cmd, const ozk_image_obj *image,
                                              VkImageAspectFlagBits aspect, uint32_t threshold);
void gfx8_msaa_compression_resolve_predicate(ozk_cmdbuf *cmd, const ozk_image_obj *image,
                                             VkImageAspectFlagBits aspect, uint32_t threshold);

// The predicate set-up of conditional rendering for the device's generation, for commands that
// run predicated while it is active (generation 7 checks the active flag itself).
void ozk_cmdbuf_emit_render_condition_predicate(ozk_cmdbuf *cmd);
