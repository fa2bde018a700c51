// The L3 partition of a command buffer: its register values per generation and the switch,
// which drains the data cache and invalidates the read-only caches around the register writes.
// A switch is one pointer comparison when the partition is already in force.
#include "korva/devinfo/korva_debug.h"
#include "korva/devinfo/korva_l3_urb.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_compute.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/genX/ozk_field_pack.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"

namespace {

void load_register_imm(ozk_batch_cursor *batch, uint32_t reg, uint32_t value)
{
   uint32_t *dw = ozk_batch_reserve_dwords(batch, 3);
   if (dw) {
      dw[0] = 0x11000001; // MI_LOAD_REGISTER_IMM, one register
      dw[1] = reg;
      dw[2] = value;
   }
}

// A way count in an allocation field (6 bits on generations 7 and 7.5, 7 on generation 8),
// shifted to its place.
uint32_t ways(int64_t n, unsigned shift)
{
   return ozk_field_clamp(n, KORVA_VERX10 >= 80 ? 7 : 6) << shift;
}

} // namespace

void OZK_GENX(write_l3_partition_registers)(ozk_batch_cursor *batch, ozk_logical_device *device,
                                            const korva_l3_config *cfg)
{
   const unsigned *n = cfg->n;
#if KORVA_VERX10 >= 80
   (void)device;
   load_register_imm(batch, 0x7034, // L3CNTLREG
                     (n[KORVA_L3P_SLM] ? 1u : 0u) | ways(n[KORVA_L3P_URB], 1) |
                        ways(n[KORVA_L3P_RO], 11) | ways(n[KORVA_L3P_DC], 18) |
                        ways(n[KORVA_L3P_ALL], 25));
#else
   const bool all = n[KORVA_L3P_ALL] != 0, ro = n[KORVA_L3P_RO] != 0;
   const bool has_dc = n[KORVA_L3P_DC] || all;
   const bool has_is = n[KORVA_L3P_IS] || ro || all;
   const bool has_c = n[KORVA_L3P_C] || ro || all;
   const bool has_t = n[KORVA_L3P_T] || ro || all;
   const bool low_power = device->info->platform == KORVA_PLATFORM_LWD;
   // The low-power platform counts its URB allocation from 32 ways; a partition with fewer
   // gives 0 rather than a negative count that would flood the neighbouring fields.
   const int64_t urb_min = low_power ? 32 : 0;
   const bool urb_low_bandwidth = n[KORVA_L3P_SLM] && !low_power;
#if KORVA_VERX10 == 75
   const uint32_t credits = 0x00610000;
#else
   const uint32_t credits = (low_power ? 0xd00000u : 0x700000u) | 0x30000u;
#endif
   load_register_imm(batch, 0xb010, // L3SQCREG1
                     (has_dc ? 0 : 1u << 24) | (has_is ? 0 : 1u << 25) | (has_c ? 0 : 1u << 26) |
                        (has_t ? 0 : 1u << 27) | credits);
   load_register_imm(batch, 0xb020, // L3CNTLREG2
                     (n[KORVA_L3P_SLM] ? 1u : 0u) | ways((int64_t)n[KORVA_L3P_URB] - urb_min, 1) |
                        (urb_low_bandwidth ? 1u << 7 : 0u) | ways(n[KORVA_L3P_RO], 14) |
                        ways(n[KORVA_L3P_DC], 21));
   load_register_imm(batch, 0xb024, // L3CNTLREG3
                     ways(n[KORVA_L3P_IS], 1) | ways(n[KORVA_L3P_C], 8) |
                        ways(n[KORVA_L3P_T], 15));
#if KORVA_VERX10 == 75
   // L3 atomics only with a data-cache share; the command parser must let these through.
   if (device->physical->cmd_parser_version > 3) {
      load_register_imm(batch, 0xb038, has_dc ? 0 : 1u << 27);         // SCRATCH1
      load_register_imm(batch, 0xe49c, has_dc ? 0x00400000 : 0x00400040); // CHICKEN3
   }
#endif
#endif
}

void OZK_GENX(cmd_buffer_config_l3)(ozk_cmdbuf *cmd, const korva_l3_config *cfg)
{
   static const char reason[] = OZK_GENX_NAME "cmd_buffer_config_l3";
   // A pipeline whose partition could not be chosen keeps the one in force.
   if (!cfg || cfg == cmd->state.current_l3_config)
      return;
   if (korva_debug_flag_test(KORVA_DEBUG_L3))
      korva_l3_config_dump(cfg);
   ozk_pipe_control_fields drain = {};
   drain.dc_flush_enable = 1;
   drain.command_streamer_stall_enable = 1;
   ozk_pipe_control_fields invalidate = {};
   invalidate.texture_cache_invalidation_enable = 1;
   invalidate.instruction_cache_invalidate_enable = 1;
   invalidate.constant_cache_invalidation_enable = 1;
   invalidate.state_cache_invalidation_enable = 1;
   OZK_GENX(emit_pipe_control)(&cmd->batch, &drain, reason);
   OZK_GENX(emit_pipe_control)(&cmd->batch, &invalidate, reason);
   OZK_GENX(emit_pipe_control)(&cmd->batch, &drain, reason);
   OZK_GENX(write_l3_partition_registers)(&cmd->batch, cmd->device, cfg);
   cmd->state.current_l3_config = cfg;
}
