// The surface-layout device context: the generation-dependent constants that layout and state
// packing need, filled once per GPU from its description, and the per-generation packers.
// Read-only after setup; any number of threads may read it.
#pragma once

#include <cstdint>

struct korva_device_info;
struct qsf_device;

// The inputs of the packers (defined with the packers).
struct qsf_surf_fill_state_info;
struct qsf_buffer_fill_state_info;
struct qsf_depth_stencil_hiz_emit_info;
struct qsf_null_fill_state_info;
struct qsf_cpb_emit_info;

typedef void (*qsf_surf_fill_state_fn)(const qsf_device *dev, void *state, const qsf_surf_fill_state_info *info);
// Returns false, writing nothing, for a buffer the state cannot describe (see qsf_state.h).
typedef bool (*qsf_buffer_fill_state_fn)(const qsf_device *dev, void *state, const qsf_buffer_fill_state_info *info);
typedef void (*qsf_emit_depth_stencil_hiz_fn)(const qsf_device *dev, void *batch,
                                              const qsf_depth_stencil_hiz_emit_info *info);
typedef void (*qsf_null_fill_state_fn)(const qsf_device *dev, void *state, const qsf_null_fill_state_info *info);
typedef void (*qsf_emit_cpb_control_fn)(const qsf_device *dev, void *batch, const qsf_cpb_emit_info *info);

// One generation's packer family.
struct qsf_packer_set {
  qsf_surf_fill_state_fn surf_fill_state_s;
  qsf_buffer_fill_state_fn buffer_fill_state_s;
  qsf_emit_depth_stencil_hiz_fn emit_depth_stencil_hiz_s;
  qsf_null_fill_state_fn null_fill_state_s;
  qsf_emit_cpb_control_fn emit_cpb_control_s; // generation 12.5 and later only
};

struct qsf_device {
  const korva_device_info *info; // not owned
  bool use_separate_stencil;     // from generation 6
  bool has_bit6_swizzling;       // the memory controller swizzles bit 6 of tiled addresses
  uint32_t cpu_copy_tiling;      // the tiling the CPU tiled copies handle besides linear
  uint8_t ss_size;               // bytes of one surface state
  uint8_t ss_align;
  uint8_t ss_addr_offset;
  uint8_t ss_aux_addr_offset;     // 0: none
  uint8_t ss_clear_state_size;    // 0: none
  uint8_t ss_clear_state_offset;  // 0: none
  uint8_t ss_clear_value_size;    // 0: none
  uint8_t ss_clear_value_offset;
  uint64_t max_buffer_size;
  uint8_t ds_size;                // bytes of the depth/stencil/HiZ command block
  uint8_t ds_depth_offset;
  uint8_t ds_stencil_offset;      // 0: none
  uint8_t ds_hiz_offset;          // 0: none
  uint8_t cpb_size;               // 0: none
  uint8_t cpb_offset;
  uint32_t mocs_internal;
  uint32_t mocs_external;
  uint32_t mocs_stream_out;
  uint32_t mocs_rt_tex_const;
  uint32_t mocs_usage_b23;
  uint32_t mocs_usage_b22;
  uint32_t mocs_protected;
  bool sampler_route_to_lsc;
  bool l1_storage_write_through;
  bool buffer_length_in_aux_addr;
  bool pad_sampler_surfaces;
  uint64_t dummy_aux_address;
  qsf_surf_fill_state_fn surf_fill_state_s;
  qsf_buffer_fill_state_fn buffer_fill_state_s;
  qsf_emit_depth_stencil_hiz_fn emit_depth_stencil_hiz_s;
  qsf_null_fill_state_fn null_fill_state_s;
  qsf_emit_cpb_control_fn emit_cpb_control_s;
  // 1: the blit engine records the byte ranges its sources are read from, in batches that ask
  // for it. Setup leaves it 0, and this driver never sets it.
  uint8_t track_source_ranges;
};

// Fills a zero-filled record from the description; once per physical device.
void qsf_device_setup_for_gpu(qsf_device *dev, const korva_device_info *info);

// The cache-control value for a surface usage; external: the memory is imported or exported.
uint32_t qsf_cache_control_for_usage(const qsf_device *dev, uint64_t usage, bool external);

// Bit n set when 2^n samples per pixel are supported.
uint32_t qsf_device_sample_count_mask(const qsf_device *dev);

// The packer family of a generation (verx10); a value of 125 or below that no generation has
// stops the program.
const qsf_packer_set *qsf_packer_set_for_verx10(int32_t verx10);
