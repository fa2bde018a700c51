// The services the generation-independent trace and measurement code asks of each generation,
// reached through the physical device: a 64-bit GPU timestamp written into memory at a chosen
// point of the pipeline, a copy of GPU memory made by the command streamer, dword by dword in
// order with the commands around it, and the stream-output copy series of the trace flush.
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_gpu_memcpy.h"
#include "korva/vulkan_quarn/genX/genX_pack_ctx.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"

void OZK_GENX(cmd_emit_timestamp)(ozk_batch_cursor *batch, ozk_logical_device *device,
                                  ozk_kernel_bo *bo, uint64_t offset, uint32_t mode)
{
   const ozk_gpu_addr address = {bo, offset};
   if (mode != OZK_TIMESTAMP_END_OF_PIPE && mode != OZK_TIMESTAMP_END_OF_PIPE_STALL) {
      // Top of pipe: the command streamer reads the timestamp register itself.
      korva_mi_emitter e;
      korva_mi_emitter_init(&e, device->info, batch);
      OZK_GENX(mi_copy)(&e, korva_mi_mem64(address), korva_mi_reg64(OZK_TIMESTAMP_REG));
      return;
   }
   ozk_pipe_control_fields pc = {};
   pc.post_sync_operation = 3; // write timestamp
   pc.command_streamer_stall_enable = mode == OZK_TIMESTAMP_END_OF_PIPE_STALL;
   pc.address = address;
   OZK_GENX(emit_pipe_control)(batch, &pc, OZK_GENX_NAME "cmd_emit_timestamp");
}

void OZK_GENX(cmd_copy_gpu_data)(ozk_batch_cursor *batch, ozk_logical_device *device,
                                 ozk_kernel_bo *dst_bo, uint64_t dst_offset, ozk_kernel_bo *src_bo,
                                 uint64_t src_offset, uint32_t size)
{
   korva_mi_emitter e;
   korva_mi_emitter_init(&e, device->info, batch);
   // A size that is not a multiple of 4 copies its last dword whole.
   for (uint64_t at = 0; at < size; at += 4) {
      const korva_mi_operand dst = korva_mi_mem32(ozk_gpu_addr{dst_bo, dst_offset + at});
      const korva_mi_operand src = korva_mi_mem32(ozk_gpu_addr{src_bo, src_offset + at});
#if KORVA_VERX10 == 75
      // Through REG0, released before the next dword.
      const korva_mi_operand r = korva_mi_new_reg(&e);
      OZK_GENX(mi_copy)(&e, r, src);
      OZK_GENX(mi_store)(&e, dst, OZK_GENX(mi_operand_half)(r, false));
#else
      // Generation 8 copies memory to memory; generation 7 goes through its scratch register.
      OZK_GENX(mi_copy)(&e, dst, src);
#endif
   }
}

void OZK_GENX(setup_physical_device_hooks)(ozk_physdev *pdev)
{
   pdev->cmd_emit_timestamp = OZK_GENX(cmd_emit_timestamp);
   pdev->cmd_copy_gpu_data = OZK_GENX(cmd_copy_gpu_data);
   pdev->gpu_memcpy_begin = OZK_GENX(gpu_memcpy_begin);
   pdev->gpu_memcpy_copy = OZK_GENX(gpu_memcpy_copy);
   pdev->gpu_memcpy_end = OZK_GENX(gpu_memcpy_end);
}
