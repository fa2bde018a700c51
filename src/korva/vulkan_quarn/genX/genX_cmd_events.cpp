// Events on one generation. An event is a 64-bit word of the dynamic-state pool, VK_EVENT_SET (3)
// or VK_EVENT_RESET (4), that the host and the GPU both write. The GPU sets and resets it with the
// post-sync write of a PIPE_CONTROL (stalling first when the source stages are pipelined) and
// waits until its low dword reads VK_EVENT_SET:
// - generation 8 with MI_SEMAPHORE_WAIT in polling mode;
// - generation 7.5 with a polling loop: the MI predicate is loaded with "the event is not set"
//   and a predicated MI_BATCH_BUFFER_START jumps back to the load;
// - generation 7, whose command streamer can neither poll nor branch, with a command-streamer
//   stall and a flush of every cache: the writes of every earlier set on the queue have landed
//   when later work starts. A host set after submission is not waited for there (logged once).
// Every wait then applies the barriers of all its dependency infos through the barrier core.
#include <atomic>

#include "korva/vulkan_quarn/genX/genX_cmd_buffer.h"
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_entrypoints.h"
#include "korva/vulkan_quarn/genX/genX_pack_ctx.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/korva_mi_emitter.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/resources/ozk_event.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "util/log/log.h"
#include "vulkan/runtime/queue/legacy_cmds.h"

namespace {

ozk_gpu_addr event_address(const ozk_cmdbuf *cmd, const ozk_event_obj *event)
{
   return ozk_state_heap_address(cmd->device->dynamic_state_pool, event->state.offset);
}

bool stages_pipelined(VkPipelineStageFlags2 stages)
{
   constexpr VkPipelineStageFlags2 unpipelined =
      VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT | VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT |
      VK_PIPELINE_STAGE_2_HOST_BIT | VK_PIPELINE_STAGE_2_CONDITIONAL_RENDERING_BIT_EXT;
   return (stages & ~unpipelined) != 0;
}

void write_event(ozk_cmdbuf *cmd, const ozk_event_obj *event, VkPipelineStageFlags2 stages,
                 uint64_t value, const char *reason)
{
   OZK_GENX(add_pending_pipe_bits)(cmd, OZK_PIPE_POST_SYNC, reason);
   OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
   ozk_pipe_control_fields pc = {};
   pc.post_sync_operation = 1;
   if (stages_pipelined(stages)) {
      pc.stall_at_pixel_scoreboard = 1;
      pc.command_streamer_stall_enable = 1;
   }
   pc.address = event_address(cmd, event);
   pc.immediate_data = value;
   OZK_GENX(emit_pipe_control)(&cmd->batch, &pc, reason);
}

bool is_video_queue(const ozk_cmdbuf *cmd)
{
   return cmd->queue_family &&
          (cmd->queue_family->queueFlags &
           (VK_QUEUE_VIDEO_DECODE_BIT_KHR | VK_QUEUE_VIDEO_ENCODE_BIT_KHR));
}

#if KORVA_VERX10 >= 80
void wait_for_event(ozk_cmdbuf *cmd, const ozk_event_obj *event)
{
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, KORVA_GENX(MI_SEMAPHORE_WAIT_length));
   if (!dw)
      return;
   KORVA_GENX(MI_SEMAPHORE_WAIT) w;
   w.compare_operation = 4; // the dword at the address equals the data dword
   w.wait_mode = 1;         // polling
   w.memory_type = 0;       // per-process graphics address
   w.semaphore_data_dword = VK_EVENT_SET;
   w.semaphore_address = ozk_genx_pack_addr(event_address(cmd, event));
   const korva_pack_ctx ctx = ozk_genx_pack_ctx(&cmd->batch);
   KORVA_GENX(MI_SEMAPHORE_WAIT_pack)(&ctx, dw, &w);
}
#elif KORVA_VERX10 == 75
void wait_for_event(ozk_cmdbuf *cmd, const ozk_event_obj *event)
{
   // The loop's head, where the jump goes back to. Should the loop start a new block, the head
   // is the old block's jump to it, which leads to the same commands.
   const ozk_gpu_addr loop = ozk_batch_address_of(&cmd->batch, cmd->batch.next);
   korva_mi_emitter e;
   korva_mi_emitter_init(&e, cmd->device->info, &cmd->batch);
   OZK_GENX(mi_copy)(&e, korva_mi_reg64(KORVA_MI_PREDICATE_SRC0),
                            korva_mi_mem32(event_address(cmd, event)));
   OZK_GENX(mi_copy)(&e, korva_mi_reg64(KORVA_MI_PREDICATE_SRC1), korva_mi_imm(VK_EVENT_SET));
   uint32_t *p = ozk_batch_reserve_dwords(&cmd->batch, 1);
   if (p)
      *p = KORVA_MI_PREDICATE | KORVA_MI_PREDICATE_LOAD_LOADINV | KORVA_MI_PREDICATE_COMBINE_SET |
           KORVA_MI_PREDICATE_COMPARE_SRCS_EQUAL;
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, KORVA_GENX(MI_BATCH_BUFFER_START_length));
   if (!dw || !loop.bo)
      return;
   KORVA_GENX(MI_BATCH_BUFFER_START) bbs;
   bbs.address_space_indicator = 1;
   bbs.predication_enable = true;
   bbs.batch_buffer_start_address = ozk_genx_pack_addr(loop);
   const korva_pack_ctx ctx = ozk_genx_pack_ctx(&cmd->batch);
   KORVA_GENX(MI_BATCH_BUFFER_START_pack)(&ctx, dw, &bbs);
}
#else
std::atomic<bool> host_set_warning_given{false};

void wait_for_event(ozk_cmdbuf *cmd, const ozk_event_obj *)
{
   if (!host_set_warning_given.exchange(true))
      util_log_emit(UTIL_LOG_WARNING, "ZORN-KORVA",
                    "events set by the host after submission are not waited for on gfx7");
   OZK_GENX(add_pending_pipe_bits)(cmd, OZK_PIPE_CS_STALL | OZK_PIPE_ALWAYS_FLUSH_BITS, "wait event");
}
#endif

} // namespace

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdSetEvent2)(VkCommandBuffer commandBuffer, VkEvent event,
                                                  const VkDependencyInfo *pDependencyInfo)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   write_event(cmd, ozk_event_from_handle(event), vk_dependency_src_stage_union(pDependencyInfo),
               VK_EVENT_SET, OZK_GENX_NAME "CmdSetEvent2");
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdResetEvent2)(VkCommandBuffer commandBuffer, VkEvent event,
                                                    VkPipelineStageFlags2 stageMask)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   write_event(cmd, ozk_event_from_handle(event), stageMask, VK_EVENT_RESET,
               OZK_GENX_NAME "CmdResetEvent2");
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdWaitEvents2)(VkCommandBuffer commandBuffer,
                                                    uint32_t eventCount, const VkEvent *pEvents,
                                                    const VkDependencyInfo *pDependencyInfos)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   // Earlier flushes land before the waits.
   OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
   for (uint32_t i = 0; i < eventCount; i++)
      wait_for_event(cmd, ozk_event_from_handle(pEvents[i]));
#if KORVA_VERX10 == 75
   // The loop leaves the predicate false; a conditional rendering in force gets it back.
   if (cmd->state.conditional_render_enabled)
      OZK_GENX(load_render_condition_predicate)(cmd);
#endif
   if (is_video_queue(cmd))
      return;
   for (uint32_t i = 0; i < eventCount; i++)
      OZK_GENX(cmd_buffer_barrier)(cmd, &pDependencyInfos[i], "wait event");
}
