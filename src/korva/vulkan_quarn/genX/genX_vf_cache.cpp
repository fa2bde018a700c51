// The generation-8 vertex-fetch cache workaround. With fixed 48-bit addresses the vertex-fetch
// cache must be invalidated, behind a command-streamer stall, before the vertex or index data it
// may hold and the data about to be bound span more than 4 GiB. Each vertex-buffer slot and the
// index buffer keep the 64-byte-aligned range bound and the range used since the last stalled
// invalidation; a binding that widens a used range past 4 GiB asks for the stall. Generations 7
// and 7.5, and generation 8 in relocation mode, keep nothing.
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_vf_cache.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "korva/backend/pav_program_info.h"

#if KORVA_VERX10 >= 80

namespace {

constexpr uint64_t ADDRESS_MASK = (1ull << 48) - 1;
constexpr uint32_t DRAW_PARAMS_SLOT = 31;
constexpr uint32_t DRAW_INDEX_SLOT = 32;

bool relocation_mode(const ozk_cmdbuf *cmd)
{
   return cmd->device->physical->use_relocations;
}

bool range_empty(const ozk_vf_cache_range &r)
{
   return r.start == r.end;
}

// Widens dirty to cover bound (an empty dirty range becomes bound).
void fold(ozk_vf_cache_range &dirty, const ozk_vf_cache_range &bound)
{
   if (range_empty(dirty)) {
      dirty = bound;
   } else if (!range_empty(bound)) {
      dirty.start = dirty.start < bound.start ? dirty.start : bound.start;
      dirty.end = dirty.end > bound.end ? dirty.end : bound.end;
   }
}

uint64_t binding_address(ozk_gpu_addr a)
{
   uint64_t address = a.offset;
   if (a.bo) {
      const ozk_kernel_bo *bo = ozk_bo_unwrap(a.bo);
      if (bo->exec_flags & KORVA_VEXA_EXEC_OBJECT_PINNED)
         address += ozk_bo_offset(bo);
   }
   return address & ADDRESS_MASK;
}

// The vertex-buffer slots the bound graphics pipeline reads.
uint64_t pipeline_slot_mask(const ozk_cmdbuf *cmd)
{
   const auto *pipeline = (const ozk_graphics_pipeline *)cmd->state.gfx.pipeline;
   if (!pipeline)
      return 0;
   const ozk_kernel_bin *vs = pipeline->shaders[OZK_STAGE_VS];
   const auto *vs_info = vs ? (const pav_vs_program_info *)vs->prog_data : nullptr;
   uint64_t mask = pipeline->vb_used;
   const vk_vi_state *vi = cmd->vk.dynamic_state.vi;
   if (vs_info && pipeline->dynamic_vertex_input && vi) {
      mask = 0;
      for (uint32_t valid = vi->attributes_valid; valid; valid &= valid - 1) {
         const uint32_t location = (uint32_t)__builtin_ctz(valid);
         if (vs_info->inputs_read & (1ull << (15 + location)))
            mask |= 1ull << vi->attributes[location].binding;
      }
   }
   if (vs_info && (vs_info->uses_firstvertex || vs_info->uses_baseinstance))
      mask |= 1ull << DRAW_PARAMS_SLOT;
   if (vs_info && vs_info->uses_drawid)
      mask |= 1ull << DRAW_INDEX_SLOT;
   return mask;
}

} // namespace

bool gfx8_vf_cache_note_range(ozk_vf_cache_range *bound, ozk_vf_cache_range *dirty,
                              ozk_gpu_addr address, uint32_t size)
{
   if (size == 0) {
      *bound = {};
      return false;
   }
   const uint64_t start = binding_address(address);
   bound->start = start & ~63ull;
   bound->end = (start + size + 63) & ~63ull;
   fold(*dirty, *bound);
   return dirty->end - dirty->start > (1ull << 32);
}

void gfx8_vf_cache_note_binding_range(ozk_cmdbuf *cmd, int slot, ozk_gpu_addr address,
                                      uint32_t size)
{
   cmd->state.vf_ranges_folded = 0;
   if (relocation_mode(cmd))
      return;
   ozk_cmd_state &s = cmd->state;
   ozk_vf_cache_range &bound = slot < 0 ? s.ib_bound_range : s.vb_bound_ranges[slot];
   ozk_vf_cache_range &dirty = slot < 0 ? s.ib_dirty_range : s.vb_dirty_ranges[slot];
   if (gfx8_vf_cache_note_range(&bound, &dirty, address, size))
      gfx8_add_pending_pipe_bits(cmd, OZK_PIPE_CS_STALL | OZK_PIPE_VF_CACHE_INVALIDATE,
                                 "vb > 32b range");
}

void gfx8_vf_cache_fold_bound_into_dirty(ozk_cmdbuf *cmd, uint32_t access, uint32_t slots_low,
                                         uint32_t slots_high)
{
   if (relocation_mode(cmd))
      return;
   ozk_cmd_state &s = cmd->state;
   if (access == OZK_VF_ACCESS_INDEXED)
      fold(s.ib_dirty_range, s.ib_bound_range);
   for (uint64_t m = slots_low | (uint64_t)slots_high << 32; m; m &= m - 1) {
      const uint32_t slot = (uint32_t)__builtin_ctzll(m);
      if (slot < OZK_MAX_VERTEX_BUFFERS)
         fold(s.vb_dirty_ranges[slot], s.vb_bound_ranges[slot]);
   }
}

void gfx8_vf_cache_fold_vertex_ranges(ozk_cmdbuf *cmd)
{
   const uint64_t mask = pipeline_slot_mask(cmd);
   if (mask)
      gfx8_vf_cache_fold_bound_into_dirty(cmd, OZK_VF_ACCESS_VERTEX, (uint32_t)mask,
                                          (uint32_t)(mask >> 32));
   cmd->state.vf_ranges_folded |= OZK_VF_FOLDED_VERTEX;
}

void gfx8_vf_cache_fold_indexed_ranges(ozk_cmdbuf *cmd)
{
   const uint64_t mask = pipeline_slot_mask(cmd);
   gfx8_vf_cache_fold_bound_into_dirty(cmd, OZK_VF_ACCESS_INDEXED, (uint32_t)mask,
                                       (uint32_t)(mask >> 32));
   cmd->state.vf_ranges_folded |= OZK_VF_FOLDED_VERTEX | OZK_VF_FOLDED_INDEXED;
}

void gfx8_vf_cache_reset_dirty_ranges(ozk_cmdbuf *cmd)
{
   ozk_cmd_state &s = cmd->state;
   s.vf_ranges_folded = 0;
   s.ib_dirty_range = {};
   for (ozk_vf_cache_range &r : s.vb_dirty_ranges)
      r = {};
}

#else

void OZK_GENX(vf_cache_note_binding_range)(ozk_cmdbuf *, int, ozk_gpu_addr, uint32_t) {}
void OZK_GENX(vf_cache_fold_bound_into_dirty)(ozk_cmdbuf *, uint32_t, uint32_t, uint32_t) {}

#endif
