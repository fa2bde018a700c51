// Values the 3D blit of every generation shares: its trace events and the pixel dispatch widths
// and kernel pointers of a fragment program.
#include "korva/backend/pav_program_info.h"
#include "korva/devinfo/korva_tracepoints.h"
#include "korva/vulkan_quarn/genX/genX_blit.h"
#include "korva/vulkan_quarn/blit/ozk_blit.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"

uint32_t ozk_blit_trace_kinds(const ozk_cmdbuf *cmd)
{
   const uint32_t kinds = cmd->trace.collector ? cmd->trace.collector->enabled_flags : 0;
   return (korva_gpu_tracepoint_mask & KORVA_GPU_TRACEPOINT_BLORP) ? kinds : 0;
}

void ozk_blit_trace_end(ozk_cmdbuf *cmd, uint32_t kinds, const blorp_batch *batch,
                        const blorp_params *p)
{
   korva_tp_emit_end_blorp(&cmd->trace, kinds, p->op, p->x1 - p->x0, p->y1 - p->y0,
                           p->num_samples, p->shader_pipeline, p->dst.view.format,
                           p->src.view.format, (batch->flags & OZK_BLIT_BATCH_PREDICATED) != 0);
}

ozk_blit_ps_dispatch ozk_blit_ps_dispatch_for(const pav_fragment_program_info *prog,
                                              uint32_t kernel_offset, bool drop_simd8)
{
   bool w8 = prog->dispatch_8, w16 = prog->dispatch_16, w32 = prog->dispatch_32;
   if (drop_simd8)
      w8 = false;
   if (prog->persample_dispatch) {
      // Only the widest width is kept.
      if (w32)
         w8 = w16 = false;
      else if (w16)
         w8 = false;
   }
   const uint32_t k8 = kernel_offset, k16 = kernel_offset + prog->prog_offset_16,
                  k32 = kernel_offset + prog->prog_offset_32;
   const uint32_t g8 = prog->base.dispatch_grf_start_reg, g16 = prog->dispatch_grf_start_reg_16,
                  g32 = prog->dispatch_grf_start_reg_32;
   ozk_blit_ps_dispatch d = {};
   d.enables = (w8 ? 1u : 0u) | (w16 ? 2u : 0u) | (w32 ? 4u : 0u);
   d.kernel[0] = d.kernel[1] = d.kernel[2] = kernel_offset;
   // Kernel slots by the enabled set: a lone width in slot 0; SIMD8 always in slot 0; SIMD32 in
   // slot 1 and SIMD16 in slot 2 otherwise.
   auto put = [&](uint32_t slot, uint32_t k, uint32_t g) {
      d.kernel[slot] = k;
      d.grf[slot] = g;
   };
   switch (d.enables) {
   case 1:
      put(0, k8, g8);
      break;
   case 2:
      put(0, k16, g16);
      break;
   case 4:
      put(0, k32, g32);
      break;
   case 3:
      put(0, k8, g8);
      put(2, k16, g16);
      break;
   case 5:
      put(0, k8, g8);
      put(1, k32, g32);
      break;
   case 6:
      put(1, k32, g32);
      put(2, k16, g16);
      break;
   case 7:
      put(0, k8, g8);
      put(1, k32, g32);
      put(2, k16, g16);
      break;
   default:
      break;
   }
   return d;
}
