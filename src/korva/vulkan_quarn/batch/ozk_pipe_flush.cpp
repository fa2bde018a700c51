// The debug printer of pending pipe-flush bits.

#include "korva/vulkan_quarn/batch/ozk_pipe_flush.h"

#include <cstddef>
#include <cstdio>

#include "vulkan/vulkan.h"

// Translates sets of pending pipe-flush bits and Vulkan access masks by walking constant tables. A
// barrier's source accesses go through one table to the flushes they need, its destination
// accesses through another to the invalidations, and the caller can OR both results into one
// pending set. The other two tables serve diagnostics: one prints names, the other renumbers bits
// for the stall tracepoint. Nothing here holds state or emits a command, so the functions can be
// called in any order.
void ozk_log_pipe_flush_bits(uint32_t bits)
{
   // Names are printed in table order, not in order of bit value. A set bit without a row, such as
   // OZK_PIPE_END_OF_PIPE_SYNC, prints nothing.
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

// The position in the order array, not the value of the pending bit, decides the resulting flag,
// so moving an entry changes the meaning of recorded traces.
uint32_t ozk_pipe_bits_to_stall_flags(uint32_t bits)
{
   // In the order of the tracepoints' stall flag names.
   static const uint32_t order[] = {
      OZK_PIPE_DEPTH_CACHE_FLUSH,        OZK_PIPE_DATA_CACHE_FLUSH,
      OZK_PIPE_HDC_PIPELINE_FLUSH,       OZK_PIPE_RENDER_TARGET_CACHE_FLUSH,
      OZK_PIPE_TILE_CACHE_FLUSH,         OZK_PIPE_STATE_CACHE_INVALIDATE,
      OZK_PIPE_CONSTANT_CACHE_INVALIDATE, OZK_PIPE_VF_CACHE_INVALIDATE,
      OZK_PIPE_TEXTURE_CACHE_INVALIDATE, OZK_PIPE_INSTRUCTION_CACHE_INVALIDATE,
      OZK_PIPE_STALL_AT_SCOREBOARD,      OZK_PIPE_DEPTH_STALL,
      OZK_PIPE_CS_STALL,                 OZK_PIPE_UNTYPED_DATAPORT_CACHE_FLUSH,
      OZK_PIPE_PSS_STALL_SYNC,           OZK_PIPE_END_OF_PIPE_SYNC,
   };
   uint32_t flags = 0;
   // For 0x100001 the depth flush at index 0 gives 0x1 and the CS stall at index 12 gives 0x1000,
   // so the result is 0x1001. Pending bits not listed are dropped.
   for (uint32_t i = 0; i < sizeof(order) / sizeof(order[0]); i++)
      flags |= (bits & order[i]) ? 1u << i : 0u;
   return flags;
}

namespace {

// One table row: if the mask contains the access bit, the row contributes all of its pipe bits.
struct access_bits {
   uint64_t access;
   uint32_t bits;
};

// What writes of a source access leave to flush.
constexpr access_bits flush_table[] = {
   {VK_ACCESS_2_SHADER_WRITE_BIT, OZK_PIPE_HDC_PIPELINE_FLUSH | OZK_PIPE_UNTYPED_DATAPORT_CACHE_FLUSH},
   {VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT, OZK_PIPE_RENDER_TARGET_CACHE_FLUSH},
   {VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, OZK_PIPE_DEPTH_CACHE_FLUSH},
   {VK_ACCESS_2_TRANSFER_WRITE_BIT, OZK_PIPE_RENDER_TARGET_CACHE_FLUSH | OZK_PIPE_DEPTH_CACHE_FLUSH},
   {VK_ACCESS_2_HOST_WRITE_BIT, OZK_PIPE_ALWAYS_FLUSH_BITS},
   {VK_ACCESS_2_MEMORY_WRITE_BIT, OZK_PIPE_FLUSH_BITS},
   {VK_ACCESS_2_TRANSFORM_FEEDBACK_WRITE_BIT_EXT, OZK_PIPE_CS_STALL},
   {VK_ACCESS_2_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT, OZK_PIPE_CS_STALL},
   {VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT, OZK_PIPE_HDC_PIPELINE_FLUSH | OZK_PIPE_UNTYPED_DATAPORT_CACHE_FLUSH},
};

// What reads of a destination access need invalidated (or, for reads the command streamer
// makes, flushed and stalled for).
constexpr access_bits invalidate_table[] = {
   {VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT,
    OZK_PIPE_CS_STALL | OZK_PIPE_VF_CACHE_INVALIDATE | OZK_PIPE_CONSTANT_CACHE_INVALIDATE |
       OZK_PIPE_DATA_CACHE_FLUSH | OZK_PIPE_TILE_CACHE_FLUSH},
   {VK_ACCESS_2_INDEX_READ_BIT, OZK_PIPE_VF_CACHE_INVALIDATE},
   {VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT, OZK_PIPE_VF_CACHE_INVALIDATE},
   {VK_ACCESS_2_UNIFORM_READ_BIT, OZK_PIPE_CONSTANT_CACHE_INVALIDATE | OZK_PIPE_TEXTURE_CACHE_INVALIDATE},
   {VK_ACCESS_2_INPUT_ATTACHMENT_READ_BIT, OZK_PIPE_TEXTURE_CACHE_INVALIDATE},
   {VK_ACCESS_2_SHADER_READ_BIT, OZK_PIPE_CONSTANT_CACHE_INVALIDATE | OZK_PIPE_TEXTURE_CACHE_INVALIDATE},
   {VK_ACCESS_2_TRANSFER_READ_BIT, OZK_PIPE_TEXTURE_CACHE_INVALIDATE},
   {VK_ACCESS_2_HOST_READ_BIT, OZK_PIPE_FLUSH_BITS},
   {VK_ACCESS_2_MEMORY_READ_BIT, OZK_PIPE_INVALIDATE_BITS},
   {VK_ACCESS_2_MEMORY_WRITE_BIT, OZK_PIPE_FLUSH_BITS},
   {VK_ACCESS_2_CONDITIONAL_RENDERING_READ_BIT_EXT,
    OZK_PIPE_CS_STALL | OZK_PIPE_DATA_CACHE_FLUSH | OZK_PIPE_TILE_CACHE_FLUSH},
   {VK_ACCESS_2_TRANSFORM_FEEDBACK_WRITE_BIT_EXT, OZK_PIPE_TILE_CACHE_FLUSH},
   {VK_ACCESS_2_TRANSFORM_FEEDBACK_COUNTER_READ_BIT_EXT,
    OZK_PIPE_CS_STALL | OZK_PIPE_DATA_CACHE_FLUSH | OZK_PIPE_TILE_CACHE_FLUSH},
   {VK_ACCESS_2_SHADER_SAMPLED_READ_BIT, OZK_PIPE_TEXTURE_CACHE_INVALIDATE},
};

// Rows accumulate instead of the first match winning, so a mask with several accesses gets the
// union. Shader write plus colour attachment write gives 0x14000 | 0x1000 = 0x15000. An access
// without a row adds nothing, and an empty mask gives 0.
template <size_t N>
uint32_t bits_of(const access_bits (&table)[N], uint64_t access)
{
   uint32_t bits = 0;
   for (const access_bits &row : table)
      bits |= (access & row.access) ? row.bits : 0u;
   return bits;
}

} // namespace

// A shader write gives 0x14000 at verx10 80, and 0x15000 at 75 because the render-target flush is
// added.
uint32_t ozk_access_flush_bits(uint64_t src_access, uint32_t verx10)
{
   uint32_t bits = bits_of(flush_table, src_access);
   // Before generation 8 shader writes may go through the render-target cache too.
   if (verx10 < 80 &&
       (src_access & (VK_ACCESS_2_SHADER_WRITE_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT)))
      bits |= OZK_PIPE_RENDER_TARGET_CACHE_FLUSH;
   return bits;
}

// The result may hold flushes and stalls as well as invalidations. A uniform read gives 0x408,
// constant and texture invalidation, while an indirect command read also brings a CS stall and
// data and tile cache flushes.
uint32_t ozk_access_invalidate_bits(uint64_t dst_access)
{
   return bits_of(invalidate_table, dst_access);
}
