// Setup of the device context and the choice of cache-control values.
#include "korva/qsf/qsf_device.h"

#include <cstdio>
#include <cstdlib>

#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_surf.h"

namespace {

// Surface-state, buffer, depth/stencil and coarse-pixel constants of one generation.
struct state_sizes {
  int32_t verx10; // the row serves this value and, for the last row, every value above
  uint8_t ss_size, ss_align, ss_addr_offset, ss_aux_addr_offset;
  uint8_t ss_clear_state_size, ss_clear_state_offset, ss_clear_value_size, ss_clear_value_offset;
  uint64_t max_buffer_size;
  uint8_t ds_size, ds_depth_offset, ds_stencil_offset, ds_hiz_offset;
  uint8_t cpb_size, cpb_offset;
};

constexpr uint64_t k2p27 = 1ull << 27, k2p30 = 1ull << 30, k2p32 = 1ull << 32;

// Rows are filled by position, so the values must follow the field order of state_sizes. In the
// 125 row, for example, the depth/stencil block is 104 bytes, with depth at 8, stencil at 48 and
// HiZ at 80. The last row has to stay last, because state_sizes_for returns it for values it has
// no exact row for above 125.
constexpr state_sizes kStateSizes[] = {
    {40, 20, 32, 4, 0, 0, 0, 0, 0, k2p27, 20, 8, 0, 0, 0, 0},
    {45, 24, 32, 4, 0, 0, 0, 0, 0, k2p27, 24, 8, 0, 0, 0, 0},
    {50, 24, 32, 4, 0, 0, 0, 0, 0, k2p27, 24, 8, 0, 0, 0, 0},
    {60, 24, 32, 4, 0, 0, 0, 0, 0, k2p27, 60, 8, 36, 48, 0, 0},
    {70, 32, 32, 4, 24, 0, 0, 4, 28, k2p30, 64, 8, 36, 48, 0, 0},
    {75, 32, 32, 4, 24, 0, 0, 4, 28, k2p30, 64, 8, 36, 48, 0, 0},
    {80, 64, 64, 32, 40, 0, 0, 4, 28, k2p30, 84, 8, 40, 60, 0, 0},
    {90, 64, 64, 32, 40, 0, 0, 16, 48, k2p32, 84, 8, 40, 60, 0, 0},
    {110, 64, 64, 32, 40, 32, 48, 16, 48, k2p32, 84, 8, 40, 60, 0, 0},
    {120, 64, 64, 32, 40, 32, 48, 0, 0, k2p32, 96, 8, 40, 72, 0, 0},
    {125, 64, 64, 32, 40, 32, 48, 0, 0, k2p32, 104, 8, 48, 80, 32, 8},
    {200, 64, 64, 32, 40, 0, 0, 0, 0, k2p32, 84, 8, 40, 72, 32, 8},
};

// Aborting here means state_sizes_for never has to return null, so setup can use its result
// unchecked.
[[noreturn]] void unknown_generation(int32_t verx10) {
  std::fprintf(stderr, "qsf: no surface-layout rules for generation %d.%d\n", verx10 / 10, verx10 % 10);
  std::abort();
}

const state_sizes *state_sizes_for(int32_t verx10) {
  // This comes before the search, so 130 takes the last row just as 200 does, while 125 itself
  // still finds its own row below.
  if (verx10 > 125)
    return &kStateSizes[sizeof(kStateSizes) / sizeof(kStateSizes[0]) - 1];
  // Up to 125 the match is exact: 115 lies between two rows but gets neither and ends the program.
  for (const state_sizes &row : kStateSizes)
    if (row.verx10 == verx10)
      return &row;
  unknown_generation(verx10);
}

bool platform_in(int32_t platform, int32_t first, int32_t last) {
  return platform >= first && platform <= last;
}

// The cache-control values of a generation and platform; fields not set keep their zero.
void setup_mocs(qsf_device *dev, int32_t verx10, int32_t platform) {
  // Nothing is written up to 6.0, so the zeros come from the record the caller cleared beforehand.
  if (verx10 <= 60)
    return;
  // The range tests rely on ascending order and on state_sizes_for having already rejected values
  // without a row: here 70 and 75 remain, and the later test against 125 covers 120 and 125.
  if (verx10 <= 75) {
    dev->mocs_internal = dev->mocs_external = 1;
    dev->mocs_stream_out = platform == 8 ? 2 : 0;
  } else if (verx10 == 80) {
    dev->mocs_internal = 120;
    dev->mocs_external = 24;
    dev->mocs_stream_out = platform == 10 ? 0 : 32;
  } else if (verx10 == 90) {
    dev->mocs_internal = 4;
    dev->mocs_external = 2;
  } else if (verx10 == 110) {
    dev->mocs_internal = 4;
    dev->mocs_external = 2;
    dev->mocs_stream_out = 6;
  } else if (verx10 <= 125) {
    // Set ahead of the platform split so that each branch below gets it.
    dev->mocs_protected = 1;
    if (platform == 20) {
      dev->mocs_internal = dev->mocs_external = 10;
      dev->mocs_stream_out = dev->mocs_usage_b22 = dev->mocs_usage_b23 = 2;
    } else if (platform_in(platform, 23, 27)) {
      dev->mocs_internal = dev->mocs_external = 6;
      dev->mocs_stream_out = 2;
      dev->mocs_usage_b22 = dev->mocs_usage_b23 = 4;
    } else if (platform_in(platform, 28, 31)) {
      dev->mocs_internal = 2;
      dev->mocs_external = 28;
      dev->mocs_stream_out = 10;
      dev->mocs_usage_b22 = dev->mocs_usage_b23 = 18;
    } else {
      dev->mocs_internal = 4;
      dev->mocs_external = 122;
      dev->mocs_stream_out = 6;
      // No other branch sets this field, which gfx12_rule returns for render, texture and constant
      // use.
      dev->mocs_rt_tex_const = 96;
      dev->mocs_usage_b22 = dev->mocs_usage_b23 = 6;
    }
  } else {
    dev->mocs_internal = dev->mocs_external = 2;
    dev->mocs_usage_b22 = dev->mocs_usage_b23 = 2;
    dev->mocs_protected = 1;
  }
}

// Generation 12.0's split between render/texture/constant use and everything else.
uint32_t gfx12_rule(const qsf_device *dev, uint64_t usage) {
  // Tested before the render and texture bits, so an image used for both storage and sampling gets
  // the internal value, 4 instead of 96 with the values of the last 12.x branch.
  if (usage & (QSF_USAGE_STAGE | QSF_USAGE_SHADING_RATE | QSF_USAGE_STORAGE))
    return dev->mocs_internal;
  if (usage & (QSF_USAGE_RT | QSF_USAGE_TEX | QSF_USAGE_CONST))
    return dev->mocs_rt_tex_const;
  return dev->mocs_internal;
}

} // namespace

// The description is kept by pointer, so it must outlive the device record. Fields that are not
// assigned here, such as dummy_aux_address and l1_storage_write_through, keep what the record
// held.
void qsf_device_setup_for_gpu(qsf_device *dev, const korva_device_info *info) {
  dev->info = info;
  dev->use_separate_stencil = info->ver >= 6;
  dev->has_bit6_swizzling = info->bit6_swizzle != 0;
  dev->cpu_copy_tiling = info->verx10 < 125 ? 3 /* QSF_TILING_Y0 */ : 8 /* QSF_TILING_4 */;
  dev->sampler_route_to_lsc = false;
  dev->buffer_length_in_aux_addr = false;
  dev->pad_sampler_surfaces = false;
  dev->track_source_ranges = 0;

  // Stops the program for an unknown generation before the cache-control values and the packers
  // are chosen.
  const state_sizes *s = state_sizes_for(info->verx10);
  dev->ss_size = s->ss_size;
  dev->ss_align = s->ss_align;
  dev->ss_addr_offset = s->ss_addr_offset;
  dev->ss_aux_addr_offset = s->ss_aux_addr_offset;
  dev->ss_clear_state_size = s->ss_clear_state_size;
  dev->ss_clear_state_offset = s->ss_clear_state_offset;
  dev->ss_clear_value_size = s->ss_clear_value_size;
  dev->ss_clear_value_offset = s->ss_clear_value_offset;
  dev->max_buffer_size = s->max_buffer_size;
  dev->ds_size = s->ds_size;
  dev->ds_depth_offset = s->ds_depth_offset;
  dev->ds_stencil_offset = s->ds_stencil_offset;
  dev->ds_hiz_offset = s->ds_hiz_offset;
  dev->cpb_size = s->cpb_size;
  dev->cpb_offset = s->cpb_offset;

  setup_mocs(dev, info->verx10, info->platform);

  // The pointers are copied into the device, so callers dispatch through it without looking the
  // generation up again.
  const qsf_packer_set *set = qsf_packer_set_for_verx10(info->verx10);
  dev->surf_fill_state_s = set->surf_fill_state_s;
  dev->buffer_fill_state_s = set->buffer_fill_state_s;
  dev->emit_depth_stencil_hiz_s = set->emit_depth_stencil_hiz_s;
  dev->null_fill_state_s = set->null_fill_state_s;
  dev->emit_cpb_control_s = set->emit_cpb_control_s;
}

// The order of the tests is the precedence: the B23 and B22 usages win over external memory, and
// external memory wins over the platform rules.
uint32_t qsf_cache_control_for_usage(const qsf_device *dev, uint64_t usage, bool external) {
  // Usage bits from 32 up are dropped first and cannot affect the value.
  usage &= 0xffffffffu;
  // ORed into whichever value is chosen: an external value of 122 becomes 123 for protected use.
  // Before generation 12.0 the field is zero and the usage bit changes nothing.
  uint32_t p = (usage & QSF_USAGE_PROTECTED) ? dev->mocs_protected : 0;
  int32_t platform = dev->info->platform;
  bool gfx120 = dev->info->verx10 == 120;
  if (usage & QSF_USAGE_MOCS_B23)
    return dev->mocs_usage_b23 | p;
  if (usage & QSF_USAGE_MOCS_B22)
    return dev->mocs_usage_b22 | p;
  if (external)
    return dev->mocs_external | p;
  if (platform_in(platform, 28, 31)) {
    if (usage & QSF_USAGE_STREAM_OUT)
      return dev->mocs_stream_out | p;
    return (gfx120 ? gfx12_rule(dev, usage) : dev->mocs_internal) | p;
  }
  // Platform 20 stays out of the split because setup leaves its mocs_rt_tex_const at zero, which
  // gfx12_rule would return for texture use.
  if (gfx120 && platform != 20)
    return gfx12_rule(dev, usage) | p;
  return dev->mocs_internal | p;
}

// Read the results as bit sets: 31 allows 1 to 16 samples, 15 stops at 8, 13 (binary 1101) allows
// 1, 4 and 8 but not 2, 5 allows 1 and 4, and 1 allows single-sampled surfaces only.
uint32_t qsf_device_sample_count_mask(const qsf_device *dev) {
  int32_t ver = dev->info->ver;
  if (ver >= 9 && ver <= 29)
    return 31;
  if (ver == 8 || ver >= 30)
    return 15;
  if (ver == 7)
    return 13;
  if (ver == 6)
    return 5;
  return 1;
}
