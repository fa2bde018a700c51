// The generation-8 vertex-fetch cache workaround, declared for the three copies; the generation 7
// and 7.5 copies note and fold nothing, and only generation 8 folds the draw's ranges or resets
// them at a stalled vertex-fetch invalidation.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/device/ozk_bo.h"

struct ozk_cmdbuf;
struct ozk_vf_cache_range;

// Access kinds of the fold: a non-indexed access, or an indexed one that folds the index buffer.
inline constexpr uint32_t OZK_VF_ACCESS_VERTEX = 0;
inline constexpr uint32_t OZK_VF_ACCESS_INDEXED = 1;
// The command state's vf_ranges_folded bits.
inline constexpr uint8_t OZK_VF_FOLDED_VERTEX = 1;
inline constexpr uint8_t OZK_VF_FOLDED_INDEXED = 2;

#define OZK_GENX_VF_CACHE_DECLARE(gen)                                                             \
   /* slot 0-32 a vertex buffer, -1 the index buffer */                                            \
   void gen##_vf_cache_note_binding_range(ozk_cmdbuf *cmd, int slot, ozk_gpu_addr address,         \
                                          uint32_t size);                                          \
   void gen##_vf_cache_fold_bound_into_dirty(ozk_cmdbuf *cmd, uint32_t access, uint32_t slots_low,  \
                                             uint32_t slots_high);

OZK_GENX_VF_CACHE_DECLARE(gfx7)
OZK_GENX_VF_CACHE_DECLARE(gfx75)
OZK_GENX_VF_CACHE_DECLARE(gfx8)

// Sets bound to the 64-byte-aligned range of size bytes at address (empty for 0 bytes) and
// widens dirty to cover it; true when dirty then spans more than 4 GiB.
bool gfx8_vf_cache_note_range(ozk_vf_cache_range *bound, ozk_vf_cache_range *dirty,
                              ozk_gpu_addr address, uint32_t size);
void gfx8_vf_cache_fold_vertex_ranges(ozk_cmdbuf *cmd);
void gfx8_vf_cache_fold_indexed_ranges(ozk_cmdbuf *cmd);
// Empties every used range: a command-streamer stall with a vertex-fetch invalidation is being
// written.
void gfx8_vf_cache_reset_dirty_ranges(ozk_cmdbuf *cmd);
