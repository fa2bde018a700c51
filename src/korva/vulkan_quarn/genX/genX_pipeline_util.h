// What the graphics packers of one generation share: the stages' program data, the last stage
// before rasterisation, the sampler-count and scratch encodings of the stage packets, and the
// writing of kernel and scratch pointers. For per-generation sources only.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "korva/backend/pav_program_info.h"
#include "korva/vulkan_quarn/genX/genX_cmd_mi.h"
#include "korva/vulkan_quarn/genX/genX_pipeline.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/genX/ozk_field_pack.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"

// Varying slots the packers look at (the IR's numbering).
inline constexpr uint32_t OZK_VARYING_POS = 0;
inline constexpr uint32_t OZK_VARYING_PSIZ = 12;
inline constexpr uint32_t OZK_VARYING_LAYER = 22;
inline constexpr uint32_t OZK_VARYING_VIEWPORT = 23;
inline constexpr uint32_t OZK_VARYING_SHADING_RATE = 24;
inline constexpr uint32_t OZK_VARYING_PNTC = 25;

// The program data of a stage the pipeline has, or null.
inline const pav_program_info *ozk_pipeline_stage_prog(const ozk_graphics_pipeline *p, uint32_t stage)
{
   if (!(p->active_stages & (1u << stage)) || !p->shaders[stage])
      return nullptr;
   return p->shaders[stage]->prog_data;
}

inline bool ozk_pipeline_has_stage(const ozk_graphics_pipeline *p, uint32_t stage)
{
   return ozk_pipeline_stage_prog(p, stage) != nullptr;
}

// The last stage before rasterisation: geometry, else tessellation evaluation, else vertex.
inline uint32_t ozk_pipeline_last_vue_stage(const ozk_graphics_pipeline *p)
{
   if (ozk_pipeline_has_stage(p, OZK_STAGE_GS))
      return OZK_STAGE_GS;
   if (ozk_pipeline_has_stage(p, OZK_STAGE_TES))
      return OZK_STAGE_TES;
   return OZK_STAGE_VS;
}

// That stage's program data (null without one).
inline const pav_vue_program_info *ozk_pipeline_last_vue_prog(const ozk_graphics_pipeline *p)
{
   return (const pav_vue_program_info *)ozk_pipeline_stage_prog(p, ozk_pipeline_last_vue_stage(p));
}

// Whether the last stage before rasterisation writes a varying slot.
inline bool ozk_pipeline_last_stage_writes(const ozk_graphics_pipeline *p, uint32_t slot)
{
   const pav_vue_program_info *vue = ozk_pipeline_last_vue_prog(p);
   return vue && (vue->vue_map.varying_mask >> slot & 1);
}

inline const pav_fragment_program_info *ozk_pipeline_fs_prog(const ozk_graphics_pipeline *p)
{
   return (const pav_fragment_program_info *)ozk_pipeline_stage_prog(p, OZK_STAGE_FS);
}

// Sampler Count: groups of four, 4 for more than 16.
constexpr uint32_t ozk_sampler_count_code(uint32_t samplers)
{
   return samplers > 16 ? 4 : (samplers + 3) / 4;
}

// Per-Thread Scratch Space of a graphics stage: 0 below 2 KiB, else log2 of the size minus 10.
constexpr uint32_t ozk_stage_scratch_code(uint32_t size)
{
   return size < 2048 ? 0 : 1 + (uint32_t)std::countr_zero(size >> 11);
}

// Binding Table Entry Count (bits 18-25) and Sampler Count (bits 27-29) of a stage's kernel.
inline uint32_t ozk_stage_table_counts(const ozk_kernel_bin *bin)
{
   return ozk_field_clamp(bin->bind_map.surface_count, 8) << 18 |
          ozk_sampler_count_code(bin->bind_map.sampler_count) << 27;
}

// The kernel start pointer of a program at an offset from a binary's start.
inline uint32_t ozk_stage_ksp(const ozk_kernel_bin *bin, uint32_t offset = 0)
{
   return ozk_kernel_bin_offset(bin) + offset;
}

// The scratch dword(s) of a stage packet at dw: Scratch Space Base Pointer with Per-Thread
// Scratch Space in bits 0-3, the address recorded against the stage's scratch buffer from the
// device's pool; the code alone without scratch; 0 when recording fails (the batch keeps the
// error). Generation 8 writes two dwords.
inline void ozk_stage_write_scratch(ozk_batch_cursor *batch, ozk_logical_device *device,
                                    uint32_t *dw, uint32_t stage, uint32_t size)
{
   const uint32_t code = ozk_stage_scratch_code(size);
   ozk_kernel_bo *bo = size ? ozk_scratch_pool_get_bo(device, &device->scratch_pool, stage, size) : nullptr;
   const uint64_t address = bo ? OZK_GENX(batch_write_address)(batch, dw, bo, code) : code;
   dw[0] = (uint32_t)address;
#if KORVA_VERX10 >= 80
   dw[1] = (uint32_t)(address >> 32) & 0xffff;
#endif
}

// The 64-bit kernel start pointer of generation 8's geometry-side stage packets, sign-extended
// from 32 bits.
inline void ozk_stage_write_ksp64(uint32_t *dw, uint32_t ksp)
{
   dw[0] = ksp;
   dw[1] = (uint32_t)((int64_t)(int32_t)ksp >> 32);
}

// Room for n dwords of a packet in the pipeline batch, or null (the packet is skipped).
inline uint32_t *ozk_pipeline_reserve(ozk_graphics_pipeline *p, uint32_t n)
{
   uint32_t *dw = ozk_batch_reserve_dwords(&p->base.batch, n);
   if (dw)
      memset(dw, 0, 4 * n);
   return dw;
}

// A packet of n dwords with every field 0 after its header.
inline void ozk_pipeline_emit_zeroed(ozk_graphics_pipeline *p, uint32_t header, uint32_t n)
{
   if (uint32_t *dw = ozk_pipeline_reserve(p, n))
      dw[0] = header;
}
