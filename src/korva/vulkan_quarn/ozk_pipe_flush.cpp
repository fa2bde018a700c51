// The debug printer of pending pipe-flush bits.

#include "korva/vulkan_quarn/ozk_pipe_flush.h"

#include <cstdio>

// Walks a fixed table and prints the name of each entry whose bit is set, so names come out in
// table order, not bit order. For example, 0x100001 prints "+depth_flush +cs_stall ". Zero prints
// nothing, and a bit with no entry, such as OZK_PIPE_END_OF_PIPE_SYNC, adds nothing to the output.
void ozk_log_pipe_flush_bits(uint32_t bits)
{
   static const struct {
      uint32_t bit;
      const char *name;
   } names[] = {
      {OZK_PIPE_DEPTH_CACHE_FLUSH, "+depth_flush "},
      {OZK_PIPE_DATA_CACHE_FLUSH, "+dc_flush "},
      {OZK_PIPE_HDC_PIPELINE_FLUSH, "+hdc_flush "},
      {OZK_PIPE_RENDER_TARGET_CACHE_FLUSH, "+rt_flush "},
      {OZK_PIPE_TILE_CACHE_FLUSH, "+tile_flush "},
      {OZK_PIPE_STATE_CACHE_INVALIDATE, "+state_inval "},
      {OZK_PIPE_CONSTANT_CACHE_INVALIDATE, "+const_inval "},
      {OZK_PIPE_VF_CACHE_INVALIDATE, "+vf_inval "},
      {OZK_PIPE_TEXTURE_CACHE_INVALIDATE, "+tex_inval "},
      {OZK_PIPE_INSTRUCTION_CACHE_INVALIDATE, "+ic_inval "},
      {OZK_PIPE_STALL_AT_SCOREBOARD, "+pb_stall "},
      {OZK_PIPE_PSS_STALL_SYNC, "+pss_stall "},
      {OZK_PIPE_DEPTH_STALL, "+depth_stall "},
      {OZK_PIPE_CS_STALL, "+cs_stall "},
      {OZK_PIPE_UNTYPED_DATAPORT_CACHE_FLUSH, "+utdp_flush"},
   };
   for (const auto &n : names) {
      if (bits & n.bit)
         fputs(n.name, stderr);
   }
}
