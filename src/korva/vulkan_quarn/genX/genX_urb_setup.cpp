// The URB partition between the vertex, hull, domain and geometry stages: 3DSTATE_URB_VS, _HS,
// _DS and _GS from the layout the device description computes for the entry sizes. Generation 7
// needs a depth-stalling PIPE_CONTROL with a post-sync write before its URB packets.
#include "korva/devinfo/korva_l3_urb.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_pipeline_util.h"

// URB Starting Address, in 8 KiB chunks: the 384 and 512 KiB URBs of generations 7.5 and 8
// start stages past chunk 31.
constexpr unsigned URB_START_BITS = KORVA_VERX10 >= 75 ? 7 : 5;

void OZK_GENX(emit_urb_setup)(ozk_logical_device *device, ozk_batch_cursor *batch,
                              const korva_l3_config *l3_config, uint32_t active_stages,
                              const uint32_t entry_size[4])
{
   korva_urb_layout urb = {};
   for (uint32_t k = 0; k < 4; k++)
      urb.entry_size[k] = entry_size[k];
   bool constrained = false;
   korva_compute_urb_layout(device->info, l3_config, (active_stages & OZK_ACTIVE_TES) != 0,
                            (active_stages & OZK_ACTIVE_GS) != 0, &urb, &constrained);
#if KORVA_VERX10 == 70
   ozk_pipe_control_fields pc = {};
   pc.depth_stall_enable = 1;
   pc.post_sync_operation = 1; // write immediate data
   pc.address = device->workaround_address;
   OZK_GENX(emit_pipe_control)(batch, &pc, "URB set-up on generation 7");
#endif
   for (uint32_t k = 0; k < 4; k++) {
      uint32_t *dw = ozk_batch_reserve_dwords(batch, 2);
      if (!dw)
         continue;
      dw[0] = 0x78000000 | (0x30 + k) << 16; // 3DSTATE_URB_VS, _HS, _DS, _GS
      dw[1] = ozk_field_clamp(urb.entries[k], 16) |
              ozk_field_clamp((int64_t)urb.entry_size[k] - 1, 9) << 16 |
              ozk_field_clamp(urb.start[k], URB_START_BITS) << 25;
   }
}
