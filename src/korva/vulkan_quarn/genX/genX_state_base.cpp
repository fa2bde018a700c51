// Pipeline selection and the state base addresses on one generation. Switching pipelines drains
// and invalidates the caches first; STATE_BASE_ADDRESS is bracketed by a flush and an
// invalidation written directly, and makes every stage's binding tables stale.
#include "korva/qsf/qsf_device.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_pack_ctx.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"

void OZK_GENX(select_pipeline_mode)(ozk_cmdbuf *cmd, uint32_t pipeline)
{
   // The tracked value stands for what the batch last selected, so repeated requests cost neither
   // a stall nor a packet. It must be kept in step with the hardware, or a needed switch would be
   // skipped.
   if (cmd->state.current_pipeline == pipeline)
      return;
#if KORVA_VERX10 >= 80
   if (pipeline == OZK_PIPELINE_GPGPU) {
      // No colour-calculator state pointer across the switch to GPGPU.
      uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, 2);
      if (dw) {
         // This goes into the batch ahead of the drain and the select, while the old pipeline is
         // still current.
         dw[0] = KORVA_GENX(3DSTATE_CC_STATE_POINTERS_header);
         dw[1] = 0;
      }
   }
#endif
   OZK_GENX(add_pending_pipe_bits)(cmd,
                                   OZK_PIPE_DEPTH_CACHE_FLUSH | OZK_PIPE_STATE_CACHE_INVALIDATE |
                                      OZK_PIPE_CONSTANT_CACHE_INVALIDATE |
                                      OZK_PIPE_TEXTURE_CACHE_INVALIDATE |
                                      OZK_PIPE_INSTRUCTION_CACHE_INVALIDATE |
                                      OZK_PIPE_RENDER_TARGET_CACHE_FLUSH |
                                      OZK_PIPE_HDC_PIPELINE_FLUSH |
                                      OZK_PIPE_UNTYPED_DATAPORT_CACHE_FLUSH | OZK_PIPE_CS_STALL,
                                   "flush and invalidate for PIPELINE_SELECT");
   // The bits above are only recorded as pending. They have to be written out now, because
   // PIPELINE_SELECT must follow the flush in the batch; left pending, they would land after it.
   OZK_GENX(cmd_buffer_flush_pending_pipe_bits)(cmd);
   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, 1);
   if (dw)
      *dw = KORVA_GENX(PIPELINE_SELECT_header) | pipeline;
   // This is updated even when the reservation failed, so later calls for the same pipeline return
   // at once.
   cmd->state.current_pipeline = pipeline;
}

void OZK_GENX(select_3d_pipeline)(ozk_cmdbuf *cmd)
{
   OZK_GENX(select_pipeline_mode)(cmd, OZK_PIPELINE_3D);
}

void OZK_GENX(select_gpgpu_pipeline)(ozk_cmdbuf *cmd)
{
   OZK_GENX(select_pipeline_mode)(cmd, OZK_PIPELINE_GPGPU);
}

void OZK_GENX(cmd_buffer_emit_state_base_address)(ozk_cmdbuf *cmd)
{
   static const char reason[] = OZK_GENX_NAME "cmd_buffer_emit_state_base_address";
   ozk_logical_device *device = cmd->device;
   const uint32_t mocs = qsf_cache_control_for_usage(&device->qsf_dev, 0, false);
   // Binding tables are located relative to the surface state base, so offsets emitted under the
   // old base no longer hold. Setting every bit makes each stage emit its tables again before they
   // are used.
   cmd->state.descriptors_dirty = ~0u;

   // Writes made under the old bases have to leave the data and render target caches, and the
   // command streamer has to wait for them, before the bases move.
   ozk_pipe_control_fields flush = {};
   flush.dc_flush_enable = 1;
   flush.render_target_cache_flush_enable = 1;
   flush.command_streamer_stall_enable = 1;
   OZK_GENX(emit_pipe_control)(&cmd->batch, &flush, reason);

   uint32_t *dw = ozk_batch_reserve_dwords(&cmd->batch, KORVA_GENX(STATE_BASE_ADDRESS_length));
   if (dw) {
      // In relocation mode a binding-table block may lie below the surface-state arena's
      // centre: its offset is a negative 32-bit relocation delta, which submission moves to
      // where the centre is then.
      ozk_gpu_addr surface = ozk_cmdbuf_surface_state_base(cmd);
      // Only the low 32 bits are kept, so an offset of -4096 is passed on as 0xfffff000.
      surface.offset &= 0xffffffffu;
      // Dynamic and instruction state are based at the start of their arena's current buffer, so
      // offsets into those pools work unchanged as hardware offsets. Only the surface base varies
      // with the command buffer.
      const ozk_gpu_addr dynamic = {device->dynamic_state_pool.arena.current_bo, 0};
      const ozk_gpu_addr instruction = {device->instruction_state_pool.arena.current_bo, 0};
      KORVA_GENX(STATE_BASE_ADDRESS) v;
      // The hardware ignores a new base or size unless its modify enable is set, so each value
      // below is paired with one.
      v.general_state_base_address_modify_enable = true;
      v.general_state_mocs = mocs;
      v.stateless_data_port_access_mocs = mocs;
      v.surface_state_base_address_modify_enable = true;
      v.surface_state_mocs = mocs;
      v.surface_state_base_address = ozk_genx_pack_addr(surface);
      v.dynamic_state_base_address_modify_enable = true;
      v.dynamic_state_mocs = mocs;
      v.dynamic_state_base_address = ozk_genx_pack_addr(dynamic);
      v.indirect_object_base_address_modify_enable = true;
      v.indirect_object_mocs = mocs;
      v.instruction_base_address_modify_enable = true;
      v.instruction_mocs = mocs;
      v.instruction_base_address = ozk_genx_pack_addr(instruction);
#if KORVA_VERX10 >= 80
      // Sizes in 4 KiB pages: everything, or the fixed 1 GiB heaps of softpin mode.
      const uint32_t heap_pages = device->physical->use_relocations ? 0xfffff : 0x40000;
      v.general_state_buffer_size_modify_enable = true;
      v.general_state_buffer_size = 0xfffff;
      v.dynamic_state_buffer_size_modify_enable = true;
      v.dynamic_state_buffer_size = heap_pages;
      v.indirect_object_buffer_size_modify_enable = true;
      v.indirect_object_buffer_size = 0xfffff;
      v.instruction_buffer_size_modify_enable = true;
      v.instruction_buffer_size = heap_pages;
#else
      // These generations take an upper address instead of a size. With no buffer attached, the
      // value is a plain address: the last 4 KiB page boundary below 4 GiB.
      const korva_pack_addr everything = {nullptr, 0xfffff000};
      v.general_state_access_upper_bound_modify_enable = true;
      v.general_state_access_upper_bound = everything;
      v.dynamic_state_access_upper_bound_modify_enable = true;
      v.dynamic_state_access_upper_bound = everything;
      v.instruction_access_upper_bound_modify_enable = true;
      v.instruction_access_upper_bound = everything;
#endif
      const korva_pack_ctx ctx = ozk_genx_pack_ctx(&cmd->batch);
      KORVA_GENX(STATE_BASE_ADDRESS_pack)(&ctx, dw, &v);
   }

   // This must come after the new bases: the state, constant and texture caches may hold entries
   // fetched through the old ones, and invalidating earlier would let them fill again from there.
   ozk_pipe_control_fields inval = {};
   inval.state_cache_invalidation_enable = 1;
   inval.constant_cache_invalidation_enable = 1;
   inval.texture_cache_invalidation_enable = 1;
   OZK_GENX(emit_pipe_control)(&cmd->batch, &inval, reason);
}
