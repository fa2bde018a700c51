// What the back end's compile entries take and give: the per-stage program keys, the compile
// request, the statistics of one compiled width and the per-stage program data, and the
// parameter record of a geometry compile.
//
// Keys are hashed and program data is written into pipeline caches byte for byte, so both keep
// one layout in every build: the two pointers of the program data sit in 64-bit slots, and no
// record is larger than the stage's contract size (pav_program_key_size and
// pav_program_info_size).
#pragma once

#include <cstddef>
#include <cstdint>

#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/pav_vue_map.h"

struct nir_shader_ir;

// A pointer kept in 64 bits whatever the build's pointer size.
template <typename T>
struct pav_data_ptr {
  uint64_t bits;
  T *get() const { return (T *)(uintptr_t)bits; }
  void set(T *pointer) { bits = (uint64_t)(uintptr_t)pointer; }
};

// ---- Program keys --------------------------------------------------------------------------

// The sampler part of every key, right after its first word; the visitors' sampler_key points
// to it.
struct pav_sampler_prog_key {
  // One bit per sampler index, for the s, t and r coordinates: the sampler wraps with clamp (not
  // clamp-to-edge).
  uint32_t clamp_masks[3];
  // One bit per texture index: a gather of component 1 selects component 2 in the message.
  uint32_t gather_component_remap_mask;
};

// The part every stage's key begins with; a compute key is this part alone.
struct pav_program_key {
  uint32_t robust_flags : 3;
  uint32_t limit_trig_input_range : 1;
  uint32_t unused_bits : 28;
  pav_sampler_prog_key sampler;
  uint32_t reserved[25];
};

struct pav_vs_program_key {
  pav_program_key base;
  uint32_t clamp_vertex_colors : 1;
  uint32_t unused_bits : 31;
  uint32_t reserved[11];
};

struct pav_tcs_program_key {
  pav_program_key base;
  uint32_t input_vertices;
  uint32_t tes_primitive_mode;
  uint32_t quads_workaround; // 0 or 1
  uint32_t patch_outputs_written;
  uint64_t outputs_written;
};

struct pav_tes_program_key {
  pav_program_key base;
  uint64_t inputs_read;
  uint32_t patch_inputs_read;
  uint32_t reserved;
};

struct pav_gs_program_key {
  pav_program_key base;
  uint32_t reserved;
};

// Three-valued settings: 0 never, 1 decided at run time, 2 always.
struct pav_fs_program_key {
  pav_program_key base;
  uint64_t input_slots_valid;
  float alpha_test_ref;
  uint8_t color_outputs_valid;
  uint8_t iz_lookup;
  uint16_t unused;
  uint32_t stats_wm : 1;
  uint32_t nr_color_regions : 5;
  uint32_t emit_alpha_test : 1;
  uint32_t alpha_test_func : 3;
  uint32_t replicate_alpha : 1;
  uint32_t alpha_to_coverage : 2;
  uint32_t force_dual_color_blend : 1;
  uint32_t persample_interp : 2;
  uint32_t multisample_fbo : 2;
  uint32_t line_aa : 2;
  uint32_t coherent_fb_fetch : 1;
  uint32_t ignore_sample_mask_out : 1;
  uint32_t unused_bits : 10;
  uint32_t reserved;
};

using pav_cs_program_key = pav_program_key;

static_assert(sizeof(pav_vs_program_key) == 168 && sizeof(pav_tcs_program_key) == 144 &&
              sizeof(pav_tes_program_key) == 136 && sizeof(pav_gs_program_key) == 124 &&
              sizeof(pav_fs_program_key) == 144 && sizeof(pav_cs_program_key) == 120);

// The largest key of any stage.
inline constexpr uint32_t PAV_MAX_PROGRAM_KEY_SIZE = 168;

// ---- Statistics ----------------------------------------------------------------------------

// The statistics of one compiled program, ten words filled by the generators; a dispatch width
// of 0 is the vec4 path's.
struct pav_compile_stats {
  uint32_t dispatch_width;
  uint32_t unused; // left alone by the generators
  uint32_t max_dispatch_width;
  uint32_t instructions;
  uint32_t sends;
  uint32_t loops;
  uint32_t cycles;
  uint32_t spills;
  uint32_t fills;
  uint32_t max_live_registers;
};
static_assert(sizeof(pav_compile_stats) == 40);

// The figures a compile entry hands to a generator with each program.
struct pav_shader_stats {
  const char *schedule_mode_name; // the pre-allocation scheduling mode that succeeded
  uint32_t promoted_constants;
  uint32_t spills;
  uint32_t fills;
  uint32_t max_register_pressure;
};

// ---- Program data --------------------------------------------------------------------------

struct pav_ubo_range {
  uint16_t block; // binding-table entry of the stage's bind map
  uint8_t start;  // in 32-byte registers
  uint8_t length;
};

// The most scratch space in bytes a thread of any stage can be given (generation 7's compute
// threads in chunks past their own hardware space: pav_scratch_chunks.h).
inline constexpr uint32_t PAV_MAX_SCRATCH_PER_THREAD = 2u * 1024 * 1024;

// The common part of every stage's program data.
struct pav_program_info {
  pav_ubo_range ubo_ranges[4];
  uint32_t nr_params;
  uint32_t stage;
  uint64_t range_check_push_regs;
  uint32_t push_range_mask_param;
  uint32_t push_read_length;
  uint32_t total_scratch;
  uint32_t total_shared;
  uint8_t has_ubo_pull;
  uint8_t pad[3];
  uint32_t dispatch_grf_start_reg;
  uint32_t program_size;      // bytes of native code, relocation targets included
  uint32_t const_data_size;   // bytes of constant data inside the program
  uint32_t const_data_offset; // where that data starts in the program
  uint32_t num_relocs;
  pav_data_ptr<const pav_shader_reloc> relocs;
  pav_data_ptr<uint32_t> params; // nr_params parameter codes
};
static_assert(sizeof(pav_program_info) == 88);

struct pav_fragment_program_info {
  pav_program_info base;
  uint32_t num_varying_inputs;
  uint8_t reg_blocks_8, reg_blocks_16, reg_blocks_32;
  uint8_t dispatch_grf_start_reg_16, dispatch_grf_start_reg_32;
  uint8_t pad0[3];
  uint32_t prog_offset_16, prog_offset_32;
  uint8_t color_outputs_written;
  uint8_t computed_depth_mode;
  uint8_t computed_stencil, early_fragment_tests, post_depth_coverage, inner_coverage;
  uint8_t dispatch_8, dispatch_16, dispatch_32;
  uint8_t dual_src_blend;
  uint8_t uses_pos_offset, uses_omask, uses_kill, uses_src_depth, uses_src_w, uses_sample_mask;
  uint8_t uses_vector_mask;
  uint8_t has_side_effects;
  uint8_t pulls_barycentrics;
  uint8_t has_flat_inputs, has_noperspective_inputs;
  uint8_t sample_shading;
  uint8_t pad1[2];
  uint32_t persample_dispatch;
  uint32_t alpha_to_coverage;
  uint32_t msaa_flags_param;
  uint32_t barycentric_interp_modes;
  uint8_t uses_nonperspective_interp_modes;
  uint8_t pad2[3];
  uint32_t flat_inputs;
  uint32_t pad_inputs;
  uint64_t inputs;
  uint8_t slot_interp_modes[65];
  uint8_t pad3[3];
  int32_t urb_setup[64];
  uint8_t urb_setup_attribs[64];
  uint8_t urb_setup_attribs_count;
  uint8_t pad4[3];
};

struct pav_cs_push_layout {
  uint32_t dwords, regs, size;
};

struct pav_compute_program_info {
  pav_program_info base;
  uint32_t local_size[3];
  uint32_t prog_offset[3];
  uint32_t prog_mask;
  uint32_t prog_spilled;
  uint8_t uses_barrier;
  uint8_t uses_num_work_groups;
  uint8_t pad[2];
  pav_cs_push_layout cross_thread;
  pav_cs_push_layout per_thread;
  uint32_t global_surface_index;
};

// The continuation shared by the vertex, tessellation and geometry stages.
struct pav_vue_program_info {
  pav_program_info base;
  pav_vue_map vue_map;
  uint8_t include_vue_handles;
  uint8_t pad[3];
  uint32_t urb_read_length;
  uint32_t clip_distance_mask;
  uint32_t cull_distance_mask;
  uint32_t urb_entry_size;
  uint32_t dispatch_mode;
};

struct pav_vs_program_info {
  pav_vue_program_info base;
  uint64_t inputs_read; // generic attribute a at bit 15 + a
  uint64_t double_inputs_read;
  uint32_t nr_attribute_slots;
  uint8_t uses_vertexid, uses_instanceid, uses_firstvertex, uses_baseinstance, uses_drawid;
  uint8_t uses_is_indexed_draw; // the draw's indexed flag shares the draw id's slot
  uint8_t pad[6];
};

struct pav_tcs_program_info {
  pav_vue_program_info base;
  uint8_t include_primitive_id;
  uint8_t pad[3];
  uint32_t instances;       // hardware instances per patch
  uint32_t patch_threshold; // the patch-count threshold of the input patch size
  uint32_t pad2;
};

struct pav_tes_program_info {
  pav_vue_program_info base;
  uint32_t partitioning;
  uint32_t output_topology;
  uint32_t domain;
  uint8_t include_primitive_id;
  uint8_t pad[3];
};

struct pav_gs_program_info {
  pav_vue_program_info base;
  uint32_t control_data_format;
  uint8_t include_primitive_id;
  uint8_t output_topology; // the hardware primitive type of the output
  uint8_t pad[2];
  int32_t static_vertex_count;
  uint32_t invocations;
  uint32_t output_vertex_size_hwords;       // one output vertex, in 32-byte units
  uint32_t control_data_header_size_hwords; // in 32-byte units
  uint32_t vertices_in;                     // vertices of an input primitive
  // Generation 6: the stream-output bindings the geometry thread writes, filled by the driver.
  // Bit 0 of the count's byte is not used.
  uint8_t xfb_binding_unused : 1;
  uint8_t xfb_binding_count : 7;
  uint8_t xfb_binding_varyings[64]; // the varying each binding streams out
  uint8_t xfb_binding_swizzles[64]; // the components it takes
};

// One layout in every build, and within the stage's contract size.
static_assert(sizeof(pav_vs_program_info) == 400 && sizeof(pav_tcs_program_info) == 384 &&
              sizeof(pav_tes_program_info) == 384 && sizeof(pav_gs_program_info) == 528 &&
              sizeof(pav_fragment_program_info) == 560 && sizeof(pav_compute_program_info) == 152);
static_assert(offsetof(pav_fragment_program_info, inputs) == 160 &&
              offsetof(pav_vue_program_info, include_vue_handles) == 344);

// The largest program data of any stage; storage for any stage's program data is this large and
// 8-byte aligned.
inline constexpr uint32_t PAV_MAX_PROGRAM_INFO_SIZE = 560;

// ---- Compile requests ----------------------------------------------------------------------

struct pav_compile_request {
  void *mem_ctx;
  nir_shader_ir *nir;
  pav_compile_stats *stats; // one record per compiled width, or null
  void *log_data;
  const char *error_str;
  uint64_t debug_flag;
  const void *key;
  void *prog_data;
  const pav_vue_map *vue_map; // tessellation evaluation: the input VUE map
  bool allow_spilling;
  bool use_rep_send;
  uint32_t source_hash; // printed with the program's statistics; the driver's stage hash
};

// ---- Geometry compiles ---------------------------------------------------------------------

// What a geometry compile hands its visitor: the key first, then the input VUE map and the
// control-data layout.
struct pav_gs_compile_params {
  pav_gs_program_key key;
  pav_vue_map input_vue_map;
  uint32_t control_data_bits_per_vertex; // 1 or 2
  uint32_t control_data_header_size_bits;
};
