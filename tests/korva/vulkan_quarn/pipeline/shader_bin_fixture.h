// A fragment shader binary's parts as the compiler would hand them over: an 80-byte kernel
// (64 bytes of program, 16 of constant data) with two relocations, three statistics records, a
// bind map of two surfaces and one sampler, and push ranges. Offsets into its serialized form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "korva/vulkan_quarn/pipeline/ozk_shader_bin.h"

struct shader_bin_parts {
   alignas(8) uint8_t prog[PAV_MAX_PROGRAM_INFO_SIZE] = {};
   std::vector<uint8_t> kernel;
   pav_shader_reloc relocs[2];
   pav_compile_stats stats[3] = {};
   ozk_bind_map_surface_entry surfaces[2] = {{3, 0, 0, 0, 0}, {0, OZK_BIND_SET_COLOR_ATTACHMENT, 0, 0, 0}};
   ozk_bind_map_sampler_entry samplers[1] = {{1, 2, 0, {0, 0}}};
   ozk_bind_map map = {};
   ozk_kernel_bin_source src = {};

   explicit shader_bin_parts(uint32_t kernel_size = 80)
   {
      kernel.resize(kernel_size);
      for (uint32_t i = 0; i < kernel_size; i++)
         kernel[i] = uint8_t(i * 7 + 1);
      auto *fs = (pav_fragment_program_info *)prog;
      fs->base.stage = 4;
      fs->base.program_size = 64;
      fs->base.const_data_offset = 64;
      fs->base.const_data_size = kernel_size - 64;
      fs->base.nr_params = 5;
      fs->base.dispatch_grf_start_reg = 2;
      fs->dispatch_8 = 1;
      fs->dispatch_16 = 1;
      fs->prog_offset_16 = 32;
      fs->num_varying_inputs = 3;
      relocs[0] = {OZK_SHADER_RELOC_CONST_DATA_ADDR_LOW, PAV_RELOC_MOV_IMM, 16, 0};
      relocs[1] = {OZK_SHADER_RELOC_SHADER_START_OFFSET, PAV_RELOC_U32, 40, 4};
      fs->base.num_relocs = 2;
      fs->base.relocs.set(relocs);
      for (uint32_t i = 0; i < 3; i++) {
         stats[i].dispatch_width = 8u << i;
         stats[i].instructions = 100 + i;
         stats[i].sends = 10 + i;
      }
      for (uint32_t i = 0; i < 32; i++) {
         map.surface_digest[i] = uint8_t(i);
         map.sampler_digest[i] = uint8_t(0x40 + i);
         map.push_digest[i] = uint8_t(0x80 + i);
      }
      map.surface_count = 2;
      map.sampler_count = 1;
      map.surface_entries = surfaces;
      map.sampler_entries = samplers;
      map.push_ranges[0] = {0, OZK_BIND_SET_PUSH_CONSTANTS, 0, 0, 2};
      map.push_ranges[1] = {1, 0, 0, 1, 1};
      src.stage = 4;
      src.kernel = kernel.data();
      src.kernel_size = kernel_size;
      src.prog_data = prog;
      src.prog_data_size = pav_program_info_size(4);
      src.relocs = relocs;
      src.stats = stats;
      src.num_stats = 3;
      src.bind_map = &map;
   }

   pav_fragment_program_info *fs() { return (pav_fragment_program_info *)prog; }
};

// Byte offsets of the fields of a serialized binary with a kernel of k bytes, two relocations,
// three statistics and no transform feedback.
struct shader_bin_offsets {
   size_t kernel_size = 4, kernel = 8, prog_size, prog, relocs, num_stats, stats, xfb_size, digests,
          surface_count, sampler_count, surfaces, samplers, push_ranges, end;
   explicit shader_bin_offsets(size_t k)
   {
      prog_size = (kernel + k + 3) & ~size_t(3);
      prog = prog_size + 4;
      relocs = prog + 560;
      num_stats = relocs + 32;
      stats = num_stats + 4;
      xfb_size = stats + 120;
      digests = xfb_size + 4;
      surface_count = digests + 96;
      sampler_count = surface_count + 4;
      surfaces = sampler_count + 4;
      samplers = surfaces + 16;
      push_ranges = samplers + 8;
      end = push_ranges + 32;
   }
};

inline void put32(std::vector<uint8_t> &blob, size_t at, uint32_t value)
{
   memcpy(blob.data() + at, &value, 4);
}

inline uint32_t get32(const void *bytes, size_t at)
{
   uint32_t v;
   memcpy(&v, (const uint8_t *)bytes + at, 4);
   return v;
}
