// PIPE_CONTROL and the pending pipe-flush bits on one generation. Commands OR flush, invalidate
// and stall bits into the command buffer's pending set; the set becomes at most two
// PIPE_CONTROLs where the GPU must see it. A write-cache flush leaves an end-of-pipe
// synchronisation owed, which the first later invalidation pays for: a command-streamer stall
// with a post-sync write to the device's workaround address, before the invalidation.
#include <cstdio>

#include "korva/devinfo/korva_debug.h"
#include "korva/devinfo/korva_tracepoints.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_pack_ctx.h"
#include "korva/vulkan_quarn/genX/genX_vf_cache.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"

// Goes the opposite way to emit_apply_pipe_flushes, from packet fields back to pipe bits, so that
// a packet can be printed in the same terms as the pending set. Fields without a row, such as the
// post-sync operation or the TLB invalidation, leave no trace in the result. The mapping is not
// exact: a data-cache flush requested through OZK_PIPE_HDC_PIPELINE_FLUSH comes back as
// OZK_PIPE_DATA_CACHE_FLUSH.
uint32_t OZK_GENX(pipe_control_debug_mask)(const ozk_pipe_control_fields *pc)
{
   const struct {
      uint8_t set;
      uint32_t bit;
   } fields[] = {
      {pc->depth_cache_flush_enable, OZK_PIPE_DEPTH_CACHE_FLUSH},
      {pc->stall_at_pixel_scoreboard, OZK_PIPE_STALL_AT_SCOREBOARD},
      {pc->state_cache_invalidation_enable, OZK_PIPE_STATE_CACHE_INVALIDATE},
      {pc->constant_cache_invalidation_enable, OZK_PIPE_CONSTANT_CACHE_INVALIDATE},
      {pc->vf_cache_invalidation_enable, OZK_PIPE_VF_CACHE_INVALIDATE},
      {pc->dc_flush_enable, OZK_PIPE_DATA_CACHE_FLUSH},
      {pc->texture_cache_invalidation_enable, OZK_PIPE_TEXTURE_CACHE_INVALIDATE},
      {pc->instruction_cache_invalidate_enable, OZK_PIPE_INSTRUCTION_CACHE_INVALIDATE},
      {pc->render_target_cache_flush_enable, OZK_PIPE_RENDER_TARGET_CACHE_FLUSH},
      {pc->depth_stall_enable, OZK_PIPE_DEPTH_STALL},
      {pc->command_streamer_stall_enable, OZK_PIPE_CS_STALL},
   };
   uint32_t bits = 0;
   for (const auto &f : fields)
      bits |= f.set ? f.bit : 0u;
   return bits;
}

namespace {

// The "pc" debug line of an emitted PIPE_CONTROL.
[[gnu::noinline]] void print_emitted_pipe_control(const ozk_pipe_control_fields *pc, const char *reason)
{
   fputs("pc: emit PC=( ", stderr);
   ozk_log_pipe_flush_bits(OZK_GENX(pipe_control_debug_mask)(pc));
   fprintf(stderr, ") reason: %s\n", reason);
}

// Reserves and packs one PIPE_CONTROL. Inlined where the fields are constants, the packing
// folds into constant stores.
[[gnu::always_inline]] inline void emit_pipe_control_inline(ozk_batch_cursor *batch,
                                                            const ozk_pipe_control_fields *pc,
                                                            const char *reason)
{
   // The space is reserved before the debug line is printed, so a failed reservation neither
   // writes a packet nor reports one.
   uint32_t *dw = ozk_batch_reserve_dwords(batch, KORVA_GENX(PIPE_CONTROL_length));
   if (!dw)
      return;
   if (korva_debug_flag_test(KORVA_DEBUG_PC))
      print_emitted_pipe_control(pc, reason);
   // The fields are copied one by one, so a new member of ozk_pipe_control_fields has no effect on
   // the packet until it is copied here as well.
   KORVA_GENX(PIPE_CONTROL) v;
   v.depth_cache_flush_enable = pc->depth_cache_flush_enable;
   v.stall_at_pixel_scoreboard = pc->stall_at_pixel_scoreboard;
   v.state_cache_invalidation_enable = pc->state_cache_invalidation_enable;
   v.constant_cache_invalidation_enable = pc->constant_cache_invalidation_enable;
   v.vf_cache_invalidation_enable = pc->vf_cache_invalidation_enable;
   v.dc_flush_enable = pc->dc_flush_enable;
   v.pipe_control_flush_enable = pc->pipe_control_flush_enable;
   v.notify_enable = pc->notify_enable;
   v.indirect_state_pointers_disable = pc->indirect_state_pointers_disable;
   v.texture_cache_invalidation_enable = pc->texture_cache_invalidation_enable;
   v.instruction_cache_invalidate_enable = pc->instruction_cache_invalidate_enable;
   v.render_target_cache_flush_enable = pc->render_target_cache_flush_enable;
   v.depth_stall_enable = pc->depth_stall_enable;
   v.post_sync_operation = pc->post_sync_operation;
   v.generic_media_state_clear = pc->generic_media_state_clear;
   v.tlb_invalidate = pc->tlb_invalidate;
   v.global_snapshot_count_reset = pc->global_snapshot_count_reset;
   v.command_streamer_stall_enable = pc->command_streamer_stall_enable;
   v.store_data_index = pc->store_data_index;
   v.lri_post_sync_operation = pc->lri_post_sync_operation;
   v.destination_address_type = pc->destination_address_type;
   v.immediate_data = pc->immediate_data;
   // Both tests are needed: an address without an object but with a nonzero offset is still a real
   // destination and takes the path below.
   if (!pc->address.bo && pc->address.offset == 0) {
      // Most PIPE_CONTROLs write nothing: packed with a constant null address, which the 32-bit
      // build does not store in two halves and read back whole.
      v.address = korva_pack_addr{nullptr, 0};
      KORVA_GENX(PIPE_CONTROL_pack)(nullptr, dw, &v);
      return;
   }
   v.address = ozk_genx_pack_addr(pc->address);
   const korva_pack_ctx ctx = ozk_genx_pack_ctx(batch);
   // This has to run before packing because it may rewrite v.address. For a pinned object it marks
   // the dependency and leaves the final address, and no context is needed; otherwise the object
   // stays in v.address and the hook records a relocation at the field's place in dw.
   const bool plain = ozk_genx_resolve_address(batch, &v.address);
   KORVA_GENX(PIPE_CONTROL_pack)(plain ? nullptr : &ctx, dw, &v);
}

} // namespace

void OZK_GENX(emit_pipe_control)(ozk_batch_cursor *batch, const ozk_pipe_control_fields *pc,
                                 const char *reason)
{
   emit_pipe_control_inline(batch, pc, reason);
}

void OZK_GENX(emit_stall_pipe_control)(ozk_batch_cursor *batch, const char *reason)
{
   ozk_pipe_control_fields pc = {};
   pc.command_streamer_stall_enable = 1;
   // A command-streamer stall may not go alone; this is the same companion that
   // emit_apply_pipe_flushes adds when no flush accompanies the stall.
   pc.stall_at_pixel_scoreboard = 1;
   emit_pipe_control_inline(batch, &pc, reason);
}

// Receives just the bits of one request, not the whole pending set, so the log shows which reason
// asked for what.
void OZK_GENX(debug_print_pipe_bits_added)(uint32_t bits, const char *reason)
{
   fputs("pc: add ", stderr);
   ozk_log_pipe_flush_bits(bits);
   fprintf(stderr, "reason: %s\n", reason);
}

// Emits nothing itself. Requests are merged by OR, so repeated ones cost no extra packets, and
// they take effect at the next cmd_buffer_flush_pending_pipe_bits.
void OZK_GENX(add_pending_pipe_bits)(ozk_cmdbuf *cmd, uint32_t bits, const char *reason)
{
   cmd->state.pending_pipe_bits |= bits;
   if (korva_debug_flag_test(KORVA_DEBUG_PC))
      OZK_GENX(debug_print_pipe_bits_added)(bits, reason);
}

// Returns the bits that are still owed, which the caller must keep as its new pending set. For
// example, a render-target flush alone emits one packet and returns
// OZK_PIPE_NEEDS_END_OF_PIPE_SYNC; a texture invalidation added later turns that into a
// synchronising packet followed by the invalidating one.
uint32_t OZK_GENX(emit_apply_pipe_flushes)(ozk_batch_cursor *batch, ozk_logical_device *device,
                                           uint32_t current_pipeline, uint32_t bits)
{
   static const char reason[] = OZK_GENX_NAME "emit_apply_pipe_flushes";
#if KORVA_VERX10 < 80
   (void)current_pipeline;
#endif
   // Set before the next test, so that a flush and an invalidation in the same set are
   // synchronised in this call.
   if (bits & OZK_PIPE_FLUSH_BITS)
      bits |= OZK_PIPE_NEEDS_END_OF_PIPE_SYNC;
   if ((bits & OZK_PIPE_INVALIDATE_BITS) && (bits & OZK_PIPE_NEEDS_END_OF_PIPE_SYNC))
      bits = (bits & ~OZK_PIPE_NEEDS_END_OF_PIPE_SYNC) | OZK_PIPE_END_OF_PIPE_SYNC;
   bits &= ~OZK_PIPE_POST_SYNC;

   // The flush packet goes first: a cache invalidated before the written data reached memory could
   // be refilled with stale contents.
   if (bits & OZK_PIPE_FLUSH_PACKET_TRIGGER) {
      ozk_pipe_control_fields pc = {};
      pc.depth_cache_flush_enable = (bits & OZK_PIPE_DEPTH_CACHE_FLUSH) != 0;
      pc.dc_flush_enable = (bits & (OZK_PIPE_DATA_CACHE_FLUSH | OZK_PIPE_HDC_PIPELINE_FLUSH)) != 0;
      pc.render_target_cache_flush_enable = (bits & OZK_PIPE_RENDER_TARGET_CACHE_FLUSH) != 0;
      pc.depth_stall_enable = (bits & OZK_PIPE_DEPTH_STALL) != 0;
      pc.stall_at_pixel_scoreboard = (bits & OZK_PIPE_STALL_AT_SCOREBOARD) != 0;
      pc.command_streamer_stall_enable = (bits & OZK_PIPE_CS_STALL) != 0;
#if KORVA_VERX10 >= 80
      // This precedes the companion check below, so a stall forced here is covered too:
      // OZK_PIPE_DEPTH_STALL alone in GPGPU mode ends up with a command-streamer stall and a
      // scoreboard stall.
      if (current_pipeline == OZK_PIPELINE_GPGPU)
         pc.command_streamer_stall_enable = 1;
#endif
      // The post-sync write accompanies the stall here, so this branch adds no scoreboard stall.
      if (bits & OZK_PIPE_END_OF_PIPE_SYNC) {
         pc.command_streamer_stall_enable = 1;
         pc.post_sync_operation = 1; // write immediate data
         pc.address = device->workaround_address;
         pc.immediate_data = 0;
      } else if (pc.command_streamer_stall_enable && !pc.depth_cache_flush_enable &&
                 !pc.stall_at_pixel_scoreboard && !pc.render_target_cache_flush_enable &&
                 !pc.dc_flush_enable) {
         // A command-streamer stall needs one of these to go with it.
         pc.stall_at_pixel_scoreboard = 1;
      }
      OZK_GENX(emit_pipe_control)(batch, &pc, reason);
#if KORVA_VERX10 == 75
      // Generation 7.5 follows every flush with a register load from the workaround address.
      uint32_t *dw = ozk_batch_reserve_dwords(batch, KORVA_GENX(MI_LOAD_REGISTER_MEM_length));
      if (dw) {
         KORVA_GENX(MI_LOAD_REGISTER_MEM) v;
         v.register_address = 0x243c;
         v.memory_address = ozk_genx_pack_addr(device->workaround_address);
         const korva_pack_ctx ctx = ozk_genx_pack_ctx(batch);
         // The context is passed unconditionally because the address was not resolved beforehand;
         // the hook must see the object to record its use.
         KORVA_GENX(MI_LOAD_REGISTER_MEM_pack)(&ctx, dw, &v);
      }
#endif
      // Tested before the flush bits are cleared below. The flush settles the outstanding buffer
      // writes, so their marker goes with it.
      if (bits & OZK_PIPE_RENDER_TARGET_CACHE_FLUSH)
         bits &= ~OZK_PIPE_RENDER_TARGET_BUFFER_WRITES;
      bits &= ~OZK_PIPE_FLUSH_PACKET_TRIGGER;
   }

   if (bits & OZK_PIPE_INVALIDATE_BITS) {
      ozk_pipe_control_fields pc = {};
      pc.state_cache_invalidation_enable = (bits & OZK_PIPE_STATE_CACHE_INVALIDATE) != 0;
      pc.constant_cache_invalidation_enable = (bits & OZK_PIPE_CONSTANT_CACHE_INVALIDATE) != 0;
      pc.vf_cache_invalidation_enable = (bits & OZK_PIPE_VF_CACHE_INVALIDATE) != 0;
      pc.texture_cache_invalidation_enable = (bits & OZK_PIPE_TEXTURE_CACHE_INVALIDATE) != 0;
      pc.instruction_cache_invalidate_enable =
         (bits & OZK_PIPE_INSTRUCTION_CACHE_INVALIDATE) != 0;
      OZK_GENX(emit_pipe_control)(batch, &pc, reason);
      bits &= ~OZK_PIPE_INVALIDATE_BITS;
   }
   return bits;
}

void OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(ozk_cmdbuf *cmd)
{
   // A local copy that the flush call does not change, so the tests and the trace below all see
   // the set as it was requested.
   uint32_t bits = cmd->state.pending_pipe_bits;
   if (cmd->device->physical->always_flush_cache)
      bits |= OZK_PIPE_ALWAYS_FLUSH_BITS;
   else if (bits == 0)
      return;
   const bool traced = (bits & OZK_PIPE_TRACED_BITS) != 0;
   if (traced && ozk_cmdbuf_trace_kinds(cmd, KORVA_GPU_TRACEPOINT_STALL))
      korva_tp_emit_begin_stall(&cmd->trace, ozk_cmdbuf_trace_kinds(cmd, KORVA_GPU_TRACEPOINT_STALL));
#if KORVA_VERX10 >= 80
   // Both bits are required; either one alone leaves the recorded vertex-cache ranges in place.
   if ((bits & OZK_PIPE_CS_STALL) && (bits & OZK_PIPE_VF_CACHE_INVALIDATE))
      gfx8_vf_cache_reset_dirty_ranges(cmd);
#endif
   // Storing the result, rather than zero, carries an owed end-of-pipe synchronisation over to a
   // later invalidation.
   cmd->state.pending_pipe_bits = OZK_GENX(emit_apply_pipe_flushes)(
      &cmd->batch, cmd->device, cmd->state.current_pipeline, bits);
   // The same condition as at the start keeps begin and end paired; bits holds the requested set
   // here, not what is left pending.
   if (traced && ozk_cmdbuf_trace_kinds(cmd, KORVA_GPU_TRACEPOINT_STALL))
      korva_tp_emit_end_stall(&cmd->trace, ozk_cmdbuf_trace_kinds(cmd, KORVA_GPU_TRACEPOINT_STALL),
                              bits, ozk_pipe_bits_to_stall_flags, nullptr, nullptr, nullptr,
                              nullptr);
}
