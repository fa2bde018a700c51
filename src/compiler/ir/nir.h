// The records of the shader IR.
//
// A shader owns variables and functions; a function may own a body; a body holds a structured
// control-flow tree of blocks, if nodes and loop nodes; blocks hold instructions; instructions
// produce SSA values (nir_value) and read them through operands (nir_operand). Every operand
// that has a value stands on the value's use ring exactly while its instruction stands in a
// block (for an if condition, while the if is in a body).
//
// Instructions (with their embedded values), variables, phi sources and texture source arrays
// come from the shader's slab allocator; everything else is a memory-context block below the
// shader, so freeing the shader frees all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/algebraic/nir_algebraic_options.h"
#include "compiler/ir/nir_const.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/shader_enums.h"
#include "util/mem/gcslab.h"
#include "util/log/growarray.h"
#include "util/containers/hash_set.h"

struct nir_compiler_options;
struct nir_shader_ir;
struct nir_func_record;
struct nir_func_body;
struct nir_bblock;
struct nir_insn;
struct nir_cse_set;

// ---- Lists ---------------------------------------------------------------------------------

struct nir_seq_link {
   nir_seq_link *next;
   nir_seq_link *prev;
};

// An ordered list with a head sentinel {next, prev = none} and a tail sentinel {next = none,
// prev}. Empty: head.next is the tail, tail.prev is the head.
struct nir_seq_list {
   nir_seq_link head;
   nir_seq_link tail;
};

// Inline, like the list operations below: every walk and every edit of the IR uses them.
static inline void nir_seq_list_init(nir_seq_list *list)
{
   list->head.prev = nullptr;
   list->head.next = &list->tail;
   list->tail.next = nullptr;
   list->tail.prev = &list->head;
}
// Inline: every walk of the IR asks these once a node.
static inline bool nir_seq_list_is_empty(const nir_seq_list *list)
{
   return list->head.next == &list->tail;
}
// The first and last real nodes, or null for an empty list.
static inline nir_seq_link *nir_seq_list_first(const nir_seq_list *list)
{
   return nir_seq_list_is_empty(list) ? nullptr : list->head.next;
}
static inline nir_seq_link *nir_seq_list_last(const nir_seq_list *list)
{
   return nir_seq_list_is_empty(list) ? nullptr : list->tail.prev;
}
static inline void nir_seq_link_insert_before(nir_seq_link *at, nir_seq_link *node)
{
   node->prev = at->prev;
   node->next = at;
   at->prev->next = node;
   at->prev = node;
}
static inline void nir_seq_link_insert_after(nir_seq_link *at, nir_seq_link *node)
{
   node->next = at->next;
   node->prev = at;
   at->next->prev = node;
   at->next = node;
}
static inline void nir_seq_list_push_head(nir_seq_list *list, nir_seq_link *node)
{
   nir_seq_link_insert_after(&list->head, node);
}
static inline void nir_seq_list_push_tail(nir_seq_list *list, nir_seq_link *node)
{
   nir_seq_link_insert_before(&list->tail, node);
}
// Takes the node off its list; its links become none.
static inline void nir_seq_link_remove(nir_seq_link *node)
{
   if (node->next) {
      node->prev->next = node->next;
      node->next->prev = node->prev;
   }
   node->next = node->prev = nullptr;
}
uint32_t nir_seq_list_length(const nir_seq_list *list);
static inline bool nir_seq_link_is_head_sentinel(const nir_seq_link *n)
{
   return n->prev == nullptr;
}
static inline bool nir_seq_link_is_tail_sentinel(const nir_seq_link *n)
{
   return n->next == nullptr;
}
// The node after or before a real node, or null at the ends of its list.
static inline nir_seq_link *nir_seq_link_next(const nir_seq_link *n)
{
   return nir_seq_link_is_tail_sentinel(n->next) ? nullptr : n->next;
}
static inline nir_seq_link *nir_seq_link_prev(const nir_seq_link *n)
{
   return nir_seq_link_is_head_sentinel(n->prev) ? nullptr : n->prev;
}

// A circular doubly linked ring whose head is embedded in a nir_value.
struct nir_use_ring {
   nir_use_ring *prev;
   nir_use_ring *next;
};

// Records whose link is their first field are found from the link by a cast.
template <typename T>
static inline T *nir_link_owner(nir_seq_link *link)
{
   return reinterpret_cast<T *>(link);
}

// ---- Variables -----------------------------------------------------------------------------

enum nir_var_mode_bits : uint32_t {
   nir_var_system_value = 0x1,
   nir_var_uniform = 0x2,
   nir_var_shader_in = 0x4,
   nir_var_shader_out = 0x8,
   nir_var_image = 0x10,
   nir_var_shader_call_data = 0x20,
   nir_var_ray_hit_attrib = 0x40,
   nir_var_mem_ubo = 0x80,
   nir_var_mem_push_const = 0x100,
   nir_var_mem_ssbo = 0x200,
   nir_var_mem_constant = 0x400,
   nir_var_mem_task_payload = 0x800,
   nir_var_mem_node_payload = 0x1000,
   nir_var_mem_node_payload_in = 0x2000,
   nir_var_pixel_local_in = 0x4000,
   nir_var_pixel_local_out = 0x8000,
   nir_var_pixel_local = 0x10000,
   nir_var_resource_heap = 0x100000,
   nir_var_sampler_heap = 0x200000,
   nir_var_shader_temp = 0x400000,
   nir_var_function_temp = 0x800000,
   nir_var_mem_shared = 0x1000000,
   nir_var_mem_global = 0x2000000,
};
inline constexpr uint32_t nir_var_mem_generic = 0x3c00000;
// The modes a variable on the shader's list may have: every single bit above but
// function_temp.
inline constexpr uint32_t nir_var_shader_scope_modes = 0x37fffffu & ~0x000e0000u & ~0x800000u;

// Bits of nir_var_data::mode_word beyond the mode (bits 0-25).
inline constexpr uint32_t NIR_VAR_MODE_MASK = 0x03ffffff;
inline constexpr uint32_t NIR_VAR_READ_ONLY = 1u << 26;
inline constexpr uint32_t NIR_VAR_CENTROID = 1u << 27;
inline constexpr uint32_t NIR_VAR_SAMPLE = 1u << 28;
inline constexpr uint32_t NIR_VAR_PATCH = 1u << 29;
inline constexpr uint32_t NIR_VAR_INVARIANT = 1u << 30;

// Access qualifiers.
enum nir_access_bits : uint16_t {
   ACCESS_COHERENT = 0x1,
   ACCESS_RESTRICT = 0x2,
   ACCESS_VOLATILE = 0x4,
   ACCESS_NON_WRITEABLE_ONLY = 0x8, // writeonly
   ACCESS_NON_WRITEABLE = 0x10,     // readonly
   ACCESS_NON_UNIFORM = 0x20,
   ACCESS_CAN_REORDER = 0x40,
   ACCESS_NON_TEMPORAL = 0x80,
   ACCESS_INCLUDE_HELPERS = 0x100,
};
// The access index bit that allows speculation (intrinsic access indices only).
inline constexpr uint32_t ACCESS_CAN_SPECULATE = 0x1000;
// The access index bit of an atomic load or store (intrinsic access indices only).
inline constexpr uint32_t ACCESS_ATOMIC = 0x40000;

struct nir_var_data {
   uint32_t mode_word; // mode in bits 0-25, then the NIR_VAR_* bits
   // Bit 0 ray query; bits 1-2 precision; bits 6-8 interpolation mode.
   uint16_t qualifiers;
   // Bits 1-2 location component, 3 compact, 4 framebuffer fetch output, 5 bindless, 6 shared
   // block that may alias (NIR_VAR_SHARED_BLOCK_ALIAS).
   uint8_t layout_flags;
   uint8_t view_flags;   // bit 7 per view
   uint8_t vertex_flags; // bit 0 per primitive, bit 1 per vertex
   // Input attachments: the input-attachment index (-1: none); outputs: the dual-source index.
   int8_t index;
   uint16_t access; // nir_access_bits
   int32_t descriptor_set;
   uint32_t binding;
   int32_t location;
   uint32_t driver_location;
   // Image variables: the image format. Samplers: bit 0 inline sampler, bits 1-3 addressing
   // mode, bit 4 normalized coordinates, bit 5 linear filtering.
   uint32_t format_or_sampler;
   uint32_t offset; // byte offset of the variable in its block
   // The alignment the variable's address must have at least (0: none).
   uint32_t requested_alignment;
   // Transform feedback: byte offset in the buffer and the buffer's stride.
   uint16_t xfb_offset;
   uint16_t xfb_stride;
   // Geometry stream: the stream in bits 0-8, or with NIR_VAR_STREAM_PACKED one 2-bit stream per
   // component.
   uint16_t stream;
   uint8_t xfb_buffer; // 0-3
   uint8_t io_flags;   // NIR_VAR_IO_* bits

   // The first component the variable takes in its slot (bits 1-2 of layout_flags).
   unsigned location_frac() const;
   void set_location_frac(unsigned component);
   // How the variable was declared (bits 6-7 of io_flags; 2: clip and cull distances combined
   // into one array); 0 at creation.
   unsigned decl_kind() const;
   void set_decl_kind(unsigned kind);
   // The IO splitting passes and IO linking leave the variable whole.
   bool no_io_split() const;
   // The per-component IO splitting leaves the variable whole.
   bool no_scalar_split() const;
};

inline constexpr uint16_t NIR_VAR_STREAM_PACKED = 0x4000;
// Bits of nir_var_data::io_flags.
inline constexpr uint8_t NIR_VAR_IO_HAS_XFB_BUFFER = 0x01;
inline constexpr uint8_t NIR_VAR_IO_HAS_XFB_OFFSET = 0x02;
// An interface variable that stands apart from its temporary and must not be merged with others.
inline constexpr uint8_t NIR_VAR_IO_UNMERGEABLE = 0x04;
// Kept by varying linking even when the other stage does not read it.
inline constexpr uint8_t NIR_VAR_IO_ALWAYS_KEPT = 0x08;
inline constexpr uint8_t NIR_VAR_IO_BINDING_EXPLICIT = 0x10;
inline constexpr uint8_t NIR_VAR_IO_EXPLICIT_LOCATION = 0x20;
// Bits 6-7: how the variable was declared (2: clip and cull distances combined into one array).
inline constexpr unsigned NIR_VAR_IO_DECL_KIND_SHIFT = 6;
inline constexpr uint8_t NIR_VAR_IO_DECL_KIND_MASK = 0xc0;

// Bits of nir_var_data::layout_flags that keep an IO variable whole: the IO splitting passes and
// IO linking, and the per-component IO splitting.
inline constexpr uint8_t NIR_VAR_NO_IO_SPLIT = 0x01;
inline constexpr uint8_t NIR_VAR_NO_SCALAR_SPLIT = 0x80;
// A compact array: its elements are packed components of consecutive slots.
inline constexpr uint8_t NIR_VAR_COMPACT = 0x08;
// A workgroup variable of block type that may alias the other such blocks.
inline constexpr uint8_t NIR_VAR_SHARED_BLOCK_ALIAS = 0x40;

inline constexpr unsigned NIR_VAR_INTERP_SHIFT = 6;
inline constexpr uint16_t NIR_VAR_INTERP_MASK = 0x1c0;

inline unsigned nir_var_data::location_frac() const
{
   return (layout_flags >> 1) & 3;
}
inline void nir_var_data::set_location_frac(unsigned component)
{
   layout_flags = (uint8_t)((layout_flags & ~0x6u) | (component & 3) << 1);
}
inline unsigned nir_var_data::decl_kind() const
{
   return (io_flags & NIR_VAR_IO_DECL_KIND_MASK) >> NIR_VAR_IO_DECL_KIND_SHIFT;
}
inline void nir_var_data::set_decl_kind(unsigned kind)
{
   io_flags = (uint8_t)((io_flags & ~NIR_VAR_IO_DECL_KIND_MASK) |
                        (kind << NIR_VAR_IO_DECL_KIND_SHIFT & NIR_VAR_IO_DECL_KIND_MASK));
}
inline bool nir_var_data::no_io_split() const
{
   return layout_flags & NIR_VAR_NO_IO_SPLIT;
}
inline bool nir_var_data::no_scalar_split() const
{
   return layout_flags & NIR_VAR_NO_SCALAR_SPLIT;
}

static inline uint32_t nir_var_mode(const nir_var_data *d)
{
   return d->mode_word & NIR_VAR_MODE_MASK;
}

struct nir_const_init {
   nir_const_slot values[16];
   uint8_t is_null;
   uint32_t num_elements;
   nir_const_init **elements;
};

inline constexpr unsigned NIR_VAR_INLINE_NAME_BYTES = 16;

struct nir_variable {
   nir_seq_link link;
   const glsl_type *type;
   char *name;
   nir_var_data data;
   uint32_t index;
   uint16_t num_members;
   uint32_t *max_array_access; // one per member of the interface type
   uint16_t num_state_slots;
   uint64_t *state_slots;
   nir_const_init *constant_initializer;
   nir_variable *pointer_initializer;
   const glsl_type *interface_type;
   nir_var_data *members;
   char inline_name[NIR_VAR_INLINE_NAME_BYTES];
};

// ---- Shader and functions ------------------------------------------------------------------

// Stage-specific parts of the shader information.
struct nir_shader_info_vs {
   uint64_t double_inputs;
   uint8_t window_space_position;
   uint8_t needs_edge_flag;
   uint8_t pad[6];
};
struct nir_shader_info_tess {
   uint64_t tcs_same_invocation_inputs_read;
   uint64_t tcs_cross_invocation_inputs_read;
   uint64_t tcs_cross_invocation_outputs_read;
   uint64_t tcs_cross_invocation_outputs_written;
   // Control-shader outputs that reach the next stage (their stores lack no_varying).
   uint64_t tcs_outputs_written_as_varyings;
   uint32_t primitive_mode;
   uint32_t tcs_vertices_out;
   uint32_t spacing;
   uint8_t ccw;
   uint8_t point_mode;
   uint16_t tcs_outputs_written_as_varyings_16bit;
   uint32_t tcs_patch_outputs_written_as_varyings;
   uint8_t pad[4];
};
struct nir_shader_info_gs {
   uint32_t output_primitive;
   uint32_t input_primitive;
   uint32_t vertices_out;
   uint32_t invocations;
   uint32_t vertices_in;
   uint8_t uses_end_primitive;
   uint8_t active_stream_mask;
   uint8_t pad[2];
};
struct nir_shader_info_fs {
   uint8_t uses_discard;
   uint8_t uses_fbfetch_output;
   uint8_t color_is_dual_source;
   uint8_t require_full_quads;
   uint8_t needs_coarse_quad_helper_invocations;
   uint8_t needs_full_quad_helper_invocations;
   uint8_t uses_sample_qualifier;
   uint8_t uses_sample_shading;
   uint8_t early_fragment_tests;
   uint8_t inner_coverage;
   uint8_t post_depth_coverage;
   uint8_t pixel_center_integer;
   uint8_t origin_upper_left;
   uint8_t pixel_interlock_ordered;
   uint8_t pixel_interlock_unordered;
   uint8_t sample_interlock_ordered;
   uint8_t sample_interlock_unordered;
   uint8_t untyped_color_outputs;
   uint8_t uses_pixel_local_storage;
   // A framebuffer-fetch output is read coherently.
   uint8_t fbfetch_is_coherent;
   uint32_t depth_layout;
   uint32_t advanced_blend_modes;
   uint8_t pad2[4];
};
struct nir_shader_info_cs {
   uint32_t workgroup_size_hint[3];
   uint32_t ptr_size;
};
struct nir_shader_info_mesh {
   uint64_t ms_cross_invocation_output_access;
   uint32_t max_vertices_out;
   uint32_t max_primitives_out;
   uint32_t primitive_type;
   uint8_t nv;
   uint8_t pad[3];
};

// What passes and the back end know about a whole shader. The record is copied as a whole by
// cloning and serialization; its first two words are the name and the label.
struct nir_shader_info {
   const char *name;
   const char *label;
   uint8_t stage;
   uint8_t prev_stage;
   uint8_t next_stage;
   uint8_t max_subgroup_size;
   uint8_t min_subgroup_size;
   uint8_t derivative_group;
   uint16_t workgroup_size[3];
   uint32_t float_controls_execution_mode;
   uint8_t source_blake3[32];
   uint8_t internal;
   uint8_t workgroup_size_variable;
   uint8_t num_textures;
   uint8_t num_ubos;
   uint8_t num_abos;
   uint8_t num_ssbos;
   uint8_t num_images;
   uint8_t api_subgroup_size;
   uint64_t inputs_read;
   uint64_t dual_slot_inputs;
   uint64_t outputs_written;
   uint64_t outputs_read;
   uint64_t perspective_varyings;
   uint64_t linear_varyings;
   uint32_t system_values_read[4];
   uint64_t per_primitive_inputs;
   uint64_t per_primitive_outputs;
   uint64_t per_view_outputs;
   uint16_t inputs_read_16bit;
   uint16_t outputs_written_16bit;
   uint16_t outputs_read_16bit;
   uint16_t inputs_read_indirectly_16bit;
   uint16_t outputs_read_indirectly_16bit;
   uint16_t outputs_written_indirectly_16bit;
   uint32_t patch_inputs_read;
   uint32_t patch_outputs_written;
   uint32_t patch_outputs_read;
   uint64_t inputs_read_indirectly;
   uint64_t outputs_read_indirectly;
   uint64_t outputs_written_indirectly;
   uint32_t patch_inputs_read_indirectly;
   uint32_t patch_outputs_read_indirectly;
   uint32_t patch_outputs_written_indirectly;
   uint32_t textures_used[4];
   uint32_t textures_used_by_txf[4];
   uint32_t samplers_used;
   uint64_t images_used;
   uint64_t image_buffers;
   uint64_t msaa_images;
   uint32_t shared_size;
   uint32_t task_payload_size;
   uint32_t ray_queries;
   uint8_t api_subgroup_size_draw_uniform;
   uint8_t uses_wide_subgroup_intrinsics;
   uint8_t xfb_stride[4];
   uint16_t inlinable_uniform_dw_offsets[4];
   uint8_t num_inlinable_uniforms;
   uint8_t clip_distance_array_size;
   uint8_t cull_distance_array_size;
   uint8_t uses_texture_gather;
   uint8_t uses_resource_info_query;
   uint8_t bit_sizes_float;
   uint8_t bit_sizes_int;
   uint8_t first_ubo_is_default_ubo;
   uint8_t separate_shader;
   uint8_t known_interpolation_qualifiers;
   uint8_t has_transform_feedback_varyings;
   uint8_t flrp_lowered;
   uint8_t io_lowered;
   uint8_t writes_memory;
   // Printf-format information is attached to the shader.
   uint8_t uses_printf;
   // Every copy_deref has been lowered to loads and stores (set by the copy lowering).
   uint8_t copies_lowered;
   // Constant folding leaves the offsets of input loads, or of output accesses, as they are.
   uint8_t no_input_offset_fold;
   uint8_t no_output_offset_fold;
   // Undefined values always become zero when they are resolved to constants.
   uint8_t undef_as_zero;
   // Workgroup memory is laid out explicitly: block variables may alias one region.
   uint8_t shared_memory_explicit_layout;
   // Workgroup memory starts zeroed (a Workgroup variable had a null initializer).
   uint8_t zero_initialize_shared_memory;
   // A compute kernel takes pointers into workgroup memory as arguments.
   uint8_t kernel_workgroup_pointer_args;
   // Gathered from the instructions by nir_shader_collect_info.
   uint8_t has_bindless_resources;
   uint8_t uses_tex_aux_flag;
   uint8_t has_control_barrier;
   uint8_t has_memory_barrier;
   uint8_t has_abort;
   // Texture instructions read samplers that the descriptor-heap mapping embeds.
   uint8_t uses_embedded_samplers;
   // Cooperative-matrix types are in use (set by the front end).
   uint8_t uses_cooperative_matrix;
   uint8_t pad[1];
   // Task shaders: the constant mesh-workgroup counts they launch.
   uint32_t task_dispatch_size[3];
   // Compute shaders: the index the shader's load_shader_index reads.
   uint32_t compute_shader_index;
   nir_shader_info_vs vs;
   nir_shader_info_tess tess;
   nir_shader_info_gs gs;
   nir_shader_info_fs fs;
   nir_shader_info_cs cs;
   nir_shader_info_mesh mesh;
};

// The record has no implicit padding, so that its image (written by serialization) holds only
// its fields.
static_assert(std::has_unique_object_representations_v<nir_shader_info>);
static_assert(std::has_unique_object_representations_v<nir_var_data>);

static inline unsigned nir_shader_info_derivative_group(const nir_shader_info *info)
{
   return info->derivative_group;
}

// Transform feedback: which buffers and streams are written, each buffer's stride, and one
// entry per captured output slot. The record is stored as it stands in serialized shaders: a
// 24-byte head, then 12 bytes per entry.
struct nir_xfb_buffer_info {
   uint16_t stride;
   uint16_t varying_count;
};
struct nir_xfb_output_info {
   uint8_t buffer;
   uint8_t pad0;
   uint16_t offset; // bytes within the buffer
   uint8_t location;
   uint8_t pad1[4];
   uint8_t component_mask;   // 4 bits
   uint8_t component_offset; // first component of a variable's first slot
   uint8_t pad2;
};
struct nir_xfb_info {
   uint8_t buffers_written;
   uint8_t streams_written;
   nir_xfb_buffer_info buffers[4];
   uint8_t buffer_to_stream[4];
   uint16_t output_count;
   nir_xfb_output_info outputs[];
};
static_assert(sizeof(nir_xfb_output_info) == 12 && offsetof(nir_xfb_output_info, component_mask) == 9);
static_assert(sizeof(nir_xfb_info) == 24 && offsetof(nir_xfb_info, output_count) == 22 &&
              offsetof(nir_xfb_info, buffer_to_stream) == 18);
static_assert(std::has_unique_object_representations_v<nir_xfb_info>);
static inline uint32_t nir_xfb_info_size(uint32_t output_count)
{
   return (uint32_t)(sizeof(nir_xfb_info) + output_count * sizeof(nir_xfb_output_info));
}

// The captured varyings by type (transform-feedback gathering on request).
struct nir_xfb_varying_info {
   const glsl_type *type;
   uint8_t buffer;
   uint16_t offset;
};
struct nir_xfb_varyings_info {
   uint16_t varying_count;
   uint16_t capacity;
   nir_xfb_varying_info varyings[];
};

struct nir_shader_ir {
   gcslab_context *heap;
   nir_seq_list variables;
   const nir_compiler_options *options;
   nir_shader_info info;
   nir_seq_list functions;
   uint32_t num_inputs;
   uint32_t num_uniforms;
   uint32_t num_outputs;
   uint32_t global_mem_size;
   uint32_t scratch_size;
   uint32_t node_payload_size;
   // The views a multiview shader renders (bit n: view n); per-view outputs are indexed by the
   // rank of a view in this mask.
   uint32_t view_mask;
   void *constant_data;
   uint32_t constant_data_size;
   nir_xfb_info *xfb_info;
   uint32_t printf_info_count;
   struct util_printf_format_info *printf_info;
   uint8_t has_debug_info;
   // Set by a pass that ran out of memory part way: the IR is valid but incomplete, and the
   // compile fails.
   uint8_t out_of_memory;
   // Set by a pass that met input it cannot handle (an internal error, logged): the IR is valid
   // but does not compute what it should, and the compile fails.
   uint8_t internal_error;
   // The common-subexpression set its passes reuse (under the shader's context), or null.
   nir_cse_set *cse_set;
};

struct nir_func_param {
   uint8_t num_components;
   uint8_t bit_size;
   uint8_t is_return;
   uint8_t is_uniform;
   uint32_t mode;
   uint32_t driver_attributes;
   const glsl_type *type;
   const char *name;
};

struct nir_func_record {
   nir_seq_link link;
   char *name;
   nir_shader_ir *shader;
   uint32_t num_params;
   nir_func_param *params;
   nir_func_body *impl;
   uint32_t driver_attributes;
   uint8_t is_entrypoint;
   uint8_t is_preamble;
   uint8_t is_exported;
   uint8_t is_subroutine;
   uint8_t should_inline;
   uint8_t dont_inline;
   uint32_t workgroup_size[3];
   uint8_t flag_a;
   uint8_t flag_b;
   // Called by cooperative-matrix reduce or per-element instructions.
   uint8_t is_cmat_callback;
   uint32_t num_subroutine_types;
   const glsl_type **subroutine_types;
   uint32_t subroutine_index;
};

// ---- Control flow --------------------------------------------------------------------------

enum nir_cf_kind : uint32_t {
   nir_cf_block = 0,
   nir_cf_if = 1,
   nir_cf_loop = 2,
   nir_cf_function = 3,
};

struct nir_cf_item {
   nir_seq_link link;
   nir_cf_kind kind;
   nir_cf_item *parent;
};

// nir_metadata_bits: the analyses of a body that are still valid.
enum nir_metadata_bits : uint32_t {
   nir_metadata_none = 0,
   nir_metadata_block_index = 0x1,
   nir_metadata_dominance = 0x2,
   nir_metadata_live_defs = 0x4,
   nir_metadata_not_properly_reset = 0x8,
   nir_metadata_loop_analysis = 0x10,
   nir_metadata_instr_index = 0x20,
   nir_metadata_divergence = 0x40,
   nir_metadata_block_order = 0x80,
};

inline constexpr unsigned NIR_BBLOCK_INLINE_PREDS = 2;
inline constexpr unsigned NIR_BBLOCK_INLINE_DOM_KIDS = 3;

struct nir_bblock {
   nir_cf_item cf;
   nir_seq_list instrs;
   uint32_t block_num;
   uint8_t divergent;
   nir_bblock *successors[2];
   util_growarray predecessors; // of nir_bblock *
   nir_bblock *idom;
   uint32_t dom_kid_count;
   nir_bblock **dom_kids;
   util_hashset frontier_set;
   uint32_t dom_enter_num;
   uint32_t dom_leave_num;
   uint32_t entry_num;
   uint32_t exit_num;
   void *live_in;
   void *live_out;
   nir_bblock *inline_preds[NIR_BBLOCK_INLINE_PREDS];
   nir_bblock *inline_dom_kids[NIR_BBLOCK_INLINE_DOM_KIDS];
};

struct nir_func_body {
   nir_cf_item cf;
   nir_func_record *function;
   nir_func_record *preamble;
   nir_seq_list body;
   nir_bblock *end_block;
   nir_seq_list locals;
   uint32_t ssa_alloc;
   uint32_t block_count;
   void *dom_lca_table;
   uint8_t structured;
   uint32_t valid_md;
   uint32_t loop_md_modes;
   uint8_t loop_md_force;
};

// ---- Values, operands and instructions -------------------------------------------------------

struct nir_value {
   nir_use_ring uses;
   uint32_t index; // 0xffffffff until placed in a body
   uint8_t num_components;
   uint8_t bit_size;
   uint8_t divergent;
   uint8_t loop_invariant;
};

inline constexpr uint32_t NIR_VALUE_INDEX_NONE = 0xffffffffu;

struct nir_operand {
   // The reading instruction, or (with bit 0 set) the nir_if_node of a condition.
   uintptr_t parent;
   nir_use_ring use;
   nir_value *value;
};

struct nir_alu_operand {
   nir_operand src;
   uint8_t swizzle[16];
};

enum nir_insn_kind : uint8_t {
   nir_insn_alu = 0,
   nir_insn_deref = 1,
   nir_insn_call = 2,
   nir_insn_tex = 3,
   nir_insn_intrinsic = 4,
   nir_insn_load_const = 5,
   nir_insn_jump = 6,
   nir_insn_undef = 7,
   nir_insn_phi = 8,
   nir_insn_cmat_call = 9,
};

struct nir_debug_prefix {
   const char *filename;
   uint32_t line;
   uint32_t column;
   uint32_t spirv_offset;
   uint32_t nir_line;
   const char *variable_name;
};

struct nir_insn {
   nir_seq_link link;
   nir_bblock *block;
   uint8_t kind;
   uint8_t pass_flags;
   uint8_t has_debug_info;
   uint32_t instr_num;
};

struct nir_if_node {
   nir_cf_item cf;
   nir_operand condition;
   uint32_t control;
   nir_seq_list then_list;
   nir_seq_list else_list;
};

enum nir_selection_control : uint32_t {
   nir_selection_control_none = 0,
   nir_selection_control_flatten = 1,
   nir_selection_control_dont_flatten = 2,
   nir_selection_control_divergent_always_taken = 3,
};

struct nir_loop_node {
   nir_cf_item cf;
   nir_seq_list body;
   nir_seq_list continue_list;
   void *info;
   uint32_t control;
   uint8_t partially_unrolled;
   // Set once control-flow simplification has rotated the loop (its exit test moved to the end).
   uint8_t rotated;
   uint8_t flag_b;
   uint8_t divergent_continue;
   uint8_t divergent_break;
};

enum nir_loop_control : uint32_t {
   nir_loop_control_none = 0,
   nir_loop_control_unroll = 1,
   nir_loop_control_dont_unroll = 2,
};

// The ALU flag byte: no signed wrap, no unsigned wrap, and the float-control bits from bit 2.
inline constexpr uint8_t NIR_ALU_NO_SIGNED_WRAP = 0x1;
inline constexpr uint8_t NIR_ALU_NO_UNSIGNED_WRAP = 0x2;
inline constexpr unsigned NIR_ALU_FP_MATH_SHIFT = 2;

struct nir_alu_insn {
   nir_insn insn;
   nir_value def;
   uint32_t op;
   uint8_t flags;
   nir_alu_operand src[]; // one per input of the opcode
};

static inline uint8_t nir_alu_fp_math_ctrl(const nir_alu_insn *alu)
{
   return (uint8_t)(alu->flags >> NIR_ALU_FP_MATH_SHIFT);
}

enum nir_deref_kind : uint32_t {
   nir_deref_type_var = 0,
   nir_deref_type_array = 1,
   nir_deref_type_array_wildcard = 2,
   nir_deref_type_ptr_as_array = 3,
   nir_deref_type_struct = 4,
   nir_deref_type_cast = 5,
};

struct nir_deref_insn {
   nir_insn insn;
   nir_value def;
   uint32_t deref_type;
   uint32_t modes;
   const glsl_type *type;
   union {
      nir_variable *var;
      nir_operand parent;
   };
   union {
      struct {
         nir_operand index;
         uint8_t in_bounds;
      } arr;
      uint32_t strct_index;
      struct {
         uint32_t ptr_stride;
         uint32_t align_mul;
         uint32_t align_offset;
      } cast;
   };
};

struct nir_call_insn {
   nir_insn insn;
   nir_func_record *callee;
   nir_operand indirect_callee;
   uint32_t num_params;
   nir_operand params[];
};

enum nir_texop : uint32_t {
   nir_texop_tex = 0,
   nir_texop_txb = 1,
   nir_texop_txl = 2,
   nir_texop_txd = 3,
   nir_texop_txf = 4,
   nir_texop_txf_ms = 5,
   nir_texop_txf_ms_fb = 6,
   nir_texop_txf_ms_mcs_korva = 7,
   nir_texop_txs = 8,
   nir_texop_lod = 9,
   nir_texop_tg4 = 10,
   nir_texop_query_levels = 11,
   nir_texop_texture_samples = 12,
   nir_texop_samples_identical = 13,
   nir_texop_tex_prefetch = 14,
   nir_texop_lod_bias = 15,
   nir_texop_fragment_fetch_amd = 16,
   nir_texop_fragment_mask_fetch_amd = 17,
   nir_texop_sample_weighted_qcom = 27,
   nir_texop_box_filter_qcom = 28,
   nir_texop_block_match_sad_qcom = 29,
   nir_texop_block_match_ssd_qcom = 30,
   nir_texop_resinfo_korva = 31,
   nir_texop_sparse_residency_korva = 32,
   nir_texop_sparse_residency_txf_korva = 33,
};

enum nir_tex_source_kind : uint32_t {
   nir_tex_src_coord = 0,
   nir_tex_src_projector = 1,
   nir_tex_src_comparator = 2,
   nir_tex_src_offset = 3,
   nir_tex_src_bias = 4,
   nir_tex_src_lod = 5,
   nir_tex_src_min_lod = 6,
   nir_tex_src_ms_index = 9,
   nir_tex_src_ms_mcs_korva = 10,
   nir_tex_src_ddx = 11,
   nir_tex_src_ddy = 12,
   nir_tex_src_texture_deref = 13,
   nir_tex_src_sampler_deref = 14,
   nir_tex_src_texture_offset = 15,
   nir_tex_src_sampler_offset = 16,
   nir_tex_src_texture_handle = 17,
   nir_tex_src_sampler_handle = 18,
   nir_tex_src_texture_heap_offset = 19,
   nir_tex_src_sampler_heap_offset = 20,
   nir_tex_src_sampler_deref_intrinsic = 21,
   nir_tex_src_texture_deref_intrinsic = 22,
   nir_tex_src_plane = 23,
   nir_tex_src_backend1 = 24,
   nir_tex_src_backend2 = 25,
   nir_tex_src_ref_coord = 26,
   nir_tex_src_texture_2_deref = 27,
   nir_tex_src_sampler_2_deref = 28,
   nir_tex_src_texture_2_handle = 29,
   nir_tex_src_ref_sampler_handle = 30,
   nir_tex_src_block_size = 31,
   nir_tex_src_box_size = 32,
};

struct nir_tex_source {
   nir_operand src;
   uint32_t src_type;
};

// Bits of nir_tex_insn::tex_flags.
inline constexpr uint8_t NIR_TEX_GATHER_COMPONENT_MASK = 0x3;
inline constexpr uint8_t NIR_TEX_ARRAY_IS_LOWERED_CUBE = 0x4;
inline constexpr uint8_t NIR_TEX_GATHER_IMPLICIT_LOD = 0x8;
inline constexpr uint8_t NIR_TEX_SKIP_HELPERS = 0x10;
// The sampler is one the descriptor-heap mapping embeds: sampler_index is its place in the
// shader's embedded-sampler list.
inline constexpr uint8_t NIR_TEX_EMBEDDED_SAMPLER = 0x20;

struct nir_tex_insn {
   nir_insn insn;
   nir_value def;
   uint32_t sampler_dim;
   nir_alu_type_code dest_type;
   uint32_t op;
   nir_tex_source *src;
   uint32_t num_srcs;
   uint32_t coord_components;
   uint8_t is_array;
   uint8_t shadow_compare;
   uint8_t shadow_scalar_result;
   uint8_t sparse_residency;
   uint8_t tex_flags;
   int8_t tg4_offsets[4][2];
   uint8_t texture_non_uniform;
   uint8_t sampler_non_uniform;
   uint8_t offset_non_uniform;
   uint8_t flag_b;
   uint8_t can_speculate;
   // Set by the divergence analysis: the offset source is divergent.
   uint8_t offset_divergent;
   uint32_t texture_index;
   uint32_t sampler_index;
   uint32_t backend_flags;
};

struct nir_intrinsic_insn {
   nir_insn insn;
   nir_value def; // meaningful only when the row has a result
   uint32_t intrinsic;
   uint8_t num_components;
   int32_t const_index[NIR_INTRINSIC_INDEX_WORDS];
   const char *name;
   nir_operand src[];
};

struct nir_load_const_insn {
   nir_insn insn;
   nir_value def;
   nir_const_slot value[];
};

enum nir_jump_kind : uint32_t {
   nir_jump_return = 0,
   nir_jump_halt = 1,
   nir_jump_break = 2,
   nir_jump_continue = 3,
   nir_jump_goto = 4,
   nir_jump_goto_if = 5,
};

struct nir_jump_insn {
   nir_insn insn;
   uint32_t type;
   nir_operand condition;
   nir_bblock *target;
   nir_bblock *else_target;
};

struct nir_undef_insn {
   nir_insn insn;
   nir_value def;
};

struct nir_phi_insn {
   nir_insn insn;
   nir_value def;
   nir_seq_list srcs;
};

struct nir_phi_source {
   nir_seq_link link;
   nir_bblock *pred;
   nir_operand src;
};

enum nir_cmat_call_kind : uint32_t {
   nir_cmat_call_reduce = 0,
   nir_cmat_call_reduce_finish = 1,
   nir_cmat_call_reduce_2x2 = 2,
   nir_cmat_call_per_element = 3,
};

struct nir_cmat_call_insn {
   nir_insn insn;
   uint32_t op;
   nir_func_record *callee;
   uint32_t const_param;
   uint32_t num_params;
   nir_operand params[];
};

// The value embedded in an instruction sits right after the header.
static_assert(offsetof(nir_alu_insn, def) == sizeof(nir_insn));
static_assert(offsetof(nir_deref_insn, def) == sizeof(nir_insn));
static_assert(offsetof(nir_tex_insn, def) == sizeof(nir_insn));
static_assert(offsetof(nir_intrinsic_insn, def) == sizeof(nir_insn));
static_assert(offsetof(nir_load_const_insn, def) == sizeof(nir_insn));
static_assert(offsetof(nir_undef_insn, def) == sizeof(nir_insn));
static_assert(offsetof(nir_phi_insn, def) == sizeof(nir_insn));

// The instruction that produces a value.
static inline nir_insn *nir_value_producer(const nir_value *v)
{
   return reinterpret_cast<nir_insn *>(reinterpret_cast<uintptr_t>(v) - sizeof(nir_insn));
}

// ---- Insertion points ----------------------------------------------------------------------

enum nir_insert_kind : uint32_t {
   nir_insert_before_block = 0,
   nir_insert_after_block = 1,
   nir_insert_before_instr = 2,
   nir_insert_after_instr = 3,
};

struct nir_insert_point {
   nir_insert_kind kind;
   void *target; // a nir_bblock for the block kinds, a nir_insn for the others
};

// ---- Casts ---------------------------------------------------------------------------------

#define NIR_DEFINE_CAST(name, in_type, out_type)                                               \
   static inline out_type *name(const in_type *p)                                              \
   {                                                                                           \
      return reinterpret_cast<out_type *>(const_cast<in_type *>(p));                          \
   }

NIR_DEFINE_CAST(nir_insn_as_alu, nir_insn, nir_alu_insn)
NIR_DEFINE_CAST(nir_insn_as_deref, nir_insn, nir_deref_insn)
NIR_DEFINE_CAST(nir_insn_as_call, nir_insn, nir_call_insn)
NIR_DEFINE_CAST(nir_insn_as_tex, nir_insn, nir_tex_insn)
NIR_DEFINE_CAST(nir_insn_as_intrinsic, nir_insn, nir_intrinsic_insn)
NIR_DEFINE_CAST(nir_insn_as_load_const, nir_insn, nir_load_const_insn)
NIR_DEFINE_CAST(nir_insn_as_jump, nir_insn, nir_jump_insn)
NIR_DEFINE_CAST(nir_insn_as_undef, nir_insn, nir_undef_insn)
NIR_DEFINE_CAST(nir_insn_as_phi, nir_insn, nir_phi_insn)
NIR_DEFINE_CAST(nir_insn_as_cmat_call, nir_insn, nir_cmat_call_insn)
NIR_DEFINE_CAST(nir_cf_as_block, nir_cf_item, nir_bblock)
NIR_DEFINE_CAST(nir_cf_as_if, nir_cf_item, nir_if_node)
NIR_DEFINE_CAST(nir_cf_as_loop, nir_cf_item, nir_loop_node)
NIR_DEFINE_CAST(nir_cf_as_body, nir_cf_item, nir_func_body)

static inline nir_insn *nir_insn_from_link(nir_seq_link *l)
{
   return reinterpret_cast<nir_insn *>(l);
}
static inline nir_cf_item *nir_cf_from_link(nir_seq_link *l)
{
   return reinterpret_cast<nir_cf_item *>(l);
}

// Operand parents.
static inline bool nir_operand_is_if_condition(const nir_operand *op)
{
   return op->parent & 1;
}
static inline nir_insn *nir_operand_parent_insn(const nir_operand *op)
{
   return reinterpret_cast<nir_insn *>(op->parent);
}
static inline nir_if_node *nir_operand_parent_if(const nir_operand *op)
{
   return reinterpret_cast<nir_if_node *>(op->parent - 1);
}
static inline nir_operand *nir_operand_from_use(const nir_use_ring *use)
{
   return reinterpret_cast<nir_operand *>(reinterpret_cast<uintptr_t>(use) -
                                          offsetof(nir_operand, use));
}

// ---- Intrinsic index access ----------------------------------------------------------------

static inline int32_t nir_intrinsic_index_get(const nir_intrinsic_insn *in, unsigned kind)
{
   return in->const_index[nir_intrinsic_table[in->intrinsic].index_map[kind] - 1];
}
static inline void nir_intrinsic_index_set(nir_intrinsic_insn *in, unsigned kind, int32_t v)
{
   in->const_index[nir_intrinsic_table[in->intrinsic].index_map[kind] - 1] = v;
}
static inline uint64_t nir_intrinsic_index_get64(const nir_intrinsic_insn *in, unsigned kind)
{
   const unsigned w = nir_intrinsic_table[in->intrinsic].index_map[kind] - 1;
   return (uint32_t)in->const_index[w] | (uint64_t)(uint32_t)in->const_index[w + 1] << 32;
}
static inline void nir_intrinsic_index_set64(nir_intrinsic_insn *in, unsigned kind, uint64_t v)
{
   const unsigned w = nir_intrinsic_table[in->intrinsic].index_map[kind] - 1;
   in->const_index[w] = (int32_t)(uint32_t)v;
   in->const_index[w + 1] = (int32_t)(uint32_t)(v >> 32);
}
static inline bool nir_intrinsic_has_index(const nir_intrinsic_insn *in, unsigned kind)
{
   return nir_intrinsic_table[in->intrinsic].index_map[kind] != 0;
}

#include "compiler/ir/nir_intrinsic_indices.h"

// ---- Options -------------------------------------------------------------------------------

// Fragment-coordinate flags of nir_compiler_options::frag_coord_flags.
inline constexpr uint32_t NIR_FRAG_COORD_SPLIT = 0x1;
inline constexpr uint32_t NIR_FRAG_COORD_W_RCP = 0x2;
inline constexpr uint32_t NIR_FRAG_COORD_XY_FROM_PIXEL = 0x4;

// The per-stage options every shader points to, supplied by the back-end compiler. Later
// options are added by the Parts that read them.
struct nir_compiler_options {
   uint32_t frag_coord_flags;
   uint8_t prefer_amul;
   uint8_t no_shift_multiply;
   // Which 64-bit float and integer operations the IR lowers (the IR's lowering bit sets).
   uint32_t lower_doubles_options;
   uint32_t lower_int64_options;
   // The three-operand linear interpolation is lowered.
   bool lower_flrp32;
   // Multiply-add fusion per bit size (counts of fused instructions allowed per expression).
   uint8_t fuse_ffma16;
   uint8_t fuse_ffma32;
   uint8_t fuse_ffma64;
   // Native bit-field instructions.
   bool has_bfe;
   bool has_bfi;
   bool has_bfrev;
   // The IR lowers the bit-field and bit-scan operations.
   bool lower_bitfield_extract;
   bool lower_bitfield_insert;
   bool lower_bitfield_reverse;
   bool lower_find_msb;
   // Inputs and outputs are vectorised.
   bool vectorize_io;
   // Option flags; bit 0: the IR lowers terminate-style discards to demote-and-return.
   uint32_t flags;
   // Upper bound of the iterations a loop may have to be unrolled.
   uint16_t max_unroll_iterations;
   // The same bound for loops that access memory indirectly and for loops with soft-fp64
   // arithmetic (0: the general bound applies).
   uint16_t max_unroll_iterations_aggressive;
   uint16_t max_unroll_iterations_fp64;
   // Variable modes whose indirect accesses are lowered by unrolling (the IR's mode bits).
   uint32_t force_indirect_unrolling;
   // The divergence analysis's options (nir_divergence_options bits).
   uint32_t divergence_options;
   // One bit per shader stage (1 << stage): the stages whose back end indexes inputs, or
   // outputs, at run time.
   uint16_t indirect_input_stages;
   uint16_t indirect_output_stages;
   // The hardware facts that decide which algebraic rules may fire.
   nir_algebraic_options algebraic;
   // Limits the range analysis may assume (0: no limit): samples per pixel, invocations per
   // workgroup and workgroups per dimension.
   uint8_t sample_count_limit;
   uint32_t workgroup_invocation_limit;
   uint32_t workgroup_count_limit[3];
   // The three-operand linear interpolation is lowered at 16 and 64 bits (32 bits: lower_flrp32).
   bool lower_flrp16;
   bool lower_flrp64;
   // Compute kernels keep calls to large functions that are not the last instruction of their
   // block.
   uint8_t kernel_function_calls;
   // Scalarisation splits these packs and unpacks into their split forms; the paired bfloat16
   // dot product with accumulation (bfdot2_bfadd) is available.
   uint8_t split_pack_32_2x16;
   uint8_t split_pack_64_2x32;
   uint8_t split_pack_half_2x16;
   uint8_t split_unpack_half_2x16;
   uint8_t bfdot2_bfadd_available;
   // IO lowering: the interpolation intrinsics are lowered even when the pass is not asked to;
   // per-view array indices are left as they are; NIR_IO_* bits.
   bool interp_lowering_forced;
   bool per_view_index_kept;
   uint32_t io_option_bits;
   // Explicit memory access: the shift (log2 of the unit) the back end wants the offset of an
   // access pre-divided by, 0 for bytes; and whether bounded global loads exist.
   unsigned (*offset_shift_cb)(const nir_intrinsic_insn *in, void *data);
   void *offset_shift_cb_data;
   bool bounded_global_load_available;
   // Varying linking forwards uniforms stored into outputs above level 1.
   uint32_t varying_uniform_forward_level;
   // Clip and cull distances and tessellation levels are compact arrays whose IO slot count
   // counts components; interpolation mode none does not count as perspective.
   bool compact_io_distances;
   bool none_interp_not_perspective;
   // Constant local arrays: 16-bit float components may take the scaled-float table form.
   bool fp16_constant_tables;
   // Intrinsic peepholes: sample-mask tests become the helper flag, front-face sign selects a
   // multiplication, quad trees a quad vote; atomic adds of negations subtracts, and atomics
   // that act as plain accesses loads or stores.
   uint8_t opt_sample_mask_helper;
   uint8_t opt_front_face_fsign;
   uint8_t opt_quad_vote;
   uint8_t opt_atomic_isub;
   uint8_t opt_atomic_to_load_store;
   // Math builders: a multiply-add whose other two operands are constants is built as a
   // multiply and an add; the sign transfer uses float operations only (no integer masks).
   uint8_t split_two_constant_ffma;
   uint8_t float_only_copysign;
   // Derivatives of vectors are built one component at a time.
   uint8_t scalar_derivatives;
   // The back end has a native ldexp (the OpenCL front end calls a library function without).
   uint8_t has_ldexp;
   // Pack and unpack splitting: the operations the back end translates itself (one bit per
   // operation, nir_pack_op_bit), unpack_32_4x8 split with shifts, and the four-operand byte
   // pack available.
   uint32_t native_pack_ops;
   uint8_t unpack_4x8_via_shifts;
   uint8_t has_pack_32_4x8_split;
   // System values: the input sample mask stays (the helper flag is derived from it), the
   // vertex id is the zero-based id plus the first vertex, the base vertex is the first vertex
   // of indexed draws, the instance index is the instance id, the device index is 0, and a
   // fragment shader's layer input is the layer id.
   uint8_t keep_sample_mask_in;
   uint8_t vertex_id_from_zero_base;
   uint8_t base_vertex_from_first_vertex;
   uint8_t instance_index_is_instance_id;
   uint8_t device_index_is_zero;
   uint8_t layer_input_from_layer_id;
   // Compute built-ins: local ids are derived from the local index, the local index from the
   // local ids, and the global invocation id is read natively.
   uint8_t local_id_from_local_index;
   uint8_t local_index_from_local_id;
   uint8_t global_id_is_native;
   // Texture lowering: the stage provides load_texture_scale (1/width, 1/height) for offsets
   // and rectangle lookups; plain ddx and ddy are coarse derivatives.
   uint8_t has_texture_scale;
   uint8_t plain_derivatives_are_coarse;
   // The tessellation levels are addressed as the components of two vectors (outer and inner)
   // rather than as arrays.
   bool tess_levels_as_vectors;
};

// Bits of nir_compiler_options::io_option_bits.
inline constexpr uint32_t NIR_IO_MEDIUMP_AS_32BIT = 0x8;
inline constexpr uint32_t NIR_IO_DUAL_SRC_BLEND_AS_SLOT = 0x1000;

// ---- Operations (nir_construct.cpp, nir_values.cpp, nir_cf.cpp) ------------------------------

// Shader, variables and functions.
nir_shader_ir *nir_shader_ir_create(void *mem_ctx, unsigned stage,
                                    const nir_compiler_options *options);
nir_variable *nir_var_record_alloc(nir_shader_ir *shader);
void nir_var_set_name(void *mem_ctx, nir_variable *var, const char *name);
void nir_var_format_name(void *mem_ctx, nir_variable *var, const char *fmt, ...)
   __attribute__((format(printf, 3, 4)));
void nir_var_take_name(void *mem_ctx, nir_variable *dst, nir_variable *src);
void nir_shader_append_var(nir_shader_ir *shader, nir_variable *var);
nir_variable *nir_shader_make_variable(nir_shader_ir *shader, uint32_t mode,
                                       const glsl_type *type, const char *name);
nir_variable *nir_impl_make_local_var(nir_func_body *impl, const glsl_type *type,
                                      const char *name);
nir_variable *nir_shader_make_state_var(nir_shader_ir *shader, const glsl_type *type,
                                        const char *name, const uint16_t tokens[4]);
nir_variable *nir_shader_make_var_at_location(nir_shader_ir *shader, uint32_t mode,
                                              int32_t location, const glsl_type *type);
nir_variable *nir_shader_var_at_location_or_new(nir_shader_ir *shader, uint32_t mode_mask,
                                                int32_t location, const glsl_type *type);
nir_func_record *nir_shader_add_function(nir_shader_ir *shader, const char *name);

// Control-flow records.
nir_bblock *nir_bblock_create(void *mem_ctx);
void nir_bblock_destroy_preds(void *block);
nir_if_node *nir_if_node_create(void *mem_ctx);
nir_loop_node *nir_loop_node_create(void *mem_ctx);
nir_func_body *nir_func_body_create(nir_shader_ir *shader);
nir_func_body *nir_function_make_impl(nir_func_record *function);

// Instructions.
nir_alu_insn *nir_alu_alloc(nir_shader_ir *shader, uint32_t op);
nir_deref_insn *nir_deref_alloc(nir_shader_ir *shader, uint32_t deref_type);
nir_jump_insn *nir_jump_alloc(nir_shader_ir *shader, uint32_t type);
nir_load_const_insn *nir_load_const_alloc(nir_shader_ir *shader, unsigned num_components,
                                          unsigned bit_size);
nir_undef_insn *nir_undef_alloc(nir_shader_ir *shader, unsigned num_components,
                                unsigned bit_size);
nir_intrinsic_insn *nir_intrinsic_alloc(nir_shader_ir *shader, uint32_t intrinsic);
nir_call_insn *nir_call_alloc(nir_shader_ir *shader, nir_func_record *callee);
nir_cmat_call_insn *nir_cmat_call_alloc(nir_shader_ir *shader, uint32_t op,
                                        nir_func_record *callee);
nir_tex_insn *nir_tex_alloc(nir_shader_ir *shader, unsigned num_srcs);
nir_phi_insn *nir_phi_alloc(nir_shader_ir *shader);
nir_phi_source *nir_phi_push_src(nir_phi_insn *phi, nir_bblock *pred, nir_value *value);
void nir_tex_push_src(nir_tex_insn *tex, uint32_t src_type, nir_value *value);
void nir_tex_erase_src(nir_tex_insn *tex, unsigned index);
void nir_alu_src_copy_unlinked(nir_alu_operand *dst, const nir_alu_operand *src);
bool nir_alu_operand_is_identity_of_width(const nir_alu_operand *src, unsigned n);
bool nir_alu_src_swizzle_is_identity(const nir_alu_insn *alu, unsigned src);
nir_const_slot nir_binop_identity_const(uint32_t op, unsigned bit_size);

// Placing and removing.
nir_func_body *nir_cf_node_owner_impl(nir_cf_item *node);
bool nir_insert_point_equal(nir_insert_kind kind_a, void *target_a, nir_insert_kind kind_b,
                            void *target_b);
void nir_instr_place_at_cursor(nir_insert_kind kind, void *target, nir_insn *insn);
bool nir_instr_move_to_cursor(nir_insert_kind kind, void *target, nir_insn *insn);
void nir_instr_detach(nir_insn *insn);
void nir_instr_free_storage(nir_insn *insn);
void nir_instr_list_free_all(nir_seq_list *list);
nir_insert_point nir_instr_remove_with_dead_producers(nir_insn *insn);

// Values and uses.
// The value an instruction writes, or null: every value-writing instruction keeps its value
// right after its header. Inline, as passes ask it of every instruction they walk.
inline nir_value *nir_instr_result(nir_insn *insn)
{
   switch (insn->kind) {
   case nir_insn_call:
   case nir_insn_jump:
   case nir_insn_cmat_call: return nullptr;
   case nir_insn_intrinsic:
      if (!nir_intrinsic_table[nir_insn_as_intrinsic(insn)->intrinsic].has_dest)
         return nullptr;
      break;
   default: break;
   }
   return reinterpret_cast<nir_value *>(reinterpret_cast<uintptr_t>(insn) + sizeof(nir_insn));
}
void nir_value_setup(nir_insn *insn, nir_value *value, unsigned num_components,
                     unsigned bit_size);
void nir_operand_init_linked(nir_insn *parent, nir_operand *op, nir_value *value);
void nir_operand_clear(nir_insn *insn, nir_operand *op);
void nir_value_move_all_uses(nir_value *old_value, nir_value *new_value);
void nir_value_move_uses_following(nir_value *old_value, nir_value *new_value,
                                   nir_insn *after);
uint32_t nir_operand_read_mask(const nir_operand *op);
uint32_t nir_value_read_mask(const nir_value *value);
uint32_t nir_alu_src_read_mask(const nir_alu_insn *alu, unsigned src);
unsigned nir_alu_src_component_count(const nir_alu_insn *alu, unsigned src);
uint32_t nir_value_use_count(const nir_value *value);
static inline bool nir_value_has_uses(const nir_value *value)
{
   return value->uses.next != &value->uses;
}
nir_bblock *nir_operand_use_block(const nir_operand *op);
// Links an operand's use onto its value's ring (the parent word is left as it is).
static inline void nir_operand_link_use(nir_operand *op)
{
   nir_use_ring *head = &op->value->uses;
   op->use.next = head;
   op->use.prev = head->prev;
   head->prev->next = &op->use;
   head->prev = &op->use;
}
static inline void nir_operand_unlink_use(nir_operand *op)
{
   if (op->use.next) {
      op->use.prev->next = op->use.next;
      op->use.next->prev = op->use.prev;
   }
   op->use.next = op->use.prev = nullptr;
}

// Walking.
// The first block of a body (a body always has one).
static inline nir_bblock *nir_impl_entry_block(nir_func_body *impl)
{
   nir_seq_link *l = nir_seq_list_first(&impl->body);
   return l ? nir_cf_as_block(nir_cf_from_link(l)) : nullptr;
}
// The block after a block in structured order, or null after the last: inline, since every
// walk over a body's blocks takes this step once a block.
static inline nir_bblock *nir_block_walk_next(nir_bblock *block)
{
   auto first = [](const nir_seq_list *list) {
      nir_seq_link *l = nir_seq_list_first(list);
      return l ? nir_cf_as_block(nir_cf_from_link(l)) : nullptr;
   };
   if (nir_seq_link *n = nir_seq_link_next(&block->cf.link)) {
      nir_cf_item *node = nir_cf_from_link(n);
      switch (node->kind) {
      case nir_cf_block: return nir_cf_as_block(node);
      case nir_cf_if: return first(&nir_cf_as_if(node)->then_list);
      case nir_cf_loop: return first(&nir_cf_as_loop(node)->body);
      default: return first(&nir_cf_as_body(node)->body);
      }
   }
   nir_cf_item *p = block->cf.parent;
   if (!p || p->kind == nir_cf_function)
      return nullptr;
   auto after = [](nir_cf_item *node) { return nir_cf_as_block(nir_cf_from_link(node->link.next)); };
   auto last = [](const nir_seq_list *list) {
      nir_seq_link *l = nir_seq_list_last(list);
      return l ? nir_cf_as_block(nir_cf_from_link(l)) : nullptr;
   };
   if (p->kind == nir_cf_if) {
      nir_if_node *nif = nir_cf_as_if(p);
      return block == last(&nif->else_list) ? after(p) : first(&nif->else_list);
   }
   nir_loop_node *loop = nir_cf_as_loop(p);
   if (!nir_seq_list_is_empty(&loop->continue_list) && block == last(&loop->body))
      return first(&loop->continue_list);
   return after(p);
}
nir_bblock *nir_block_walk_prev(nir_bblock *block);
nir_bblock *nir_cf_node_leading_block(nir_cf_item *node);
nir_bblock *nir_cf_node_trailing_block(nir_cf_item *node);
nir_if_node *nir_block_next_if(nir_bblock *block);
nir_loop_node *nir_block_next_loop(nir_bblock *block);
uint32_t nir_block_pred_count(const nir_bblock *block);
nir_bblock *nir_block_pred(const nir_bblock *block, uint32_t i);
nir_bblock **nir_block_preds_sorted(const nir_bblock *block, void *mem_ctx);
static inline nir_insn *nir_block_first_insn(const nir_bblock *block)
{
   nir_seq_link *l = nir_seq_list_first(&block->instrs);
   return l ? nir_insn_from_link(l) : nullptr;
}
static inline nir_insn *nir_block_last_insn(const nir_bblock *block)
{
   nir_seq_link *l = nir_seq_list_last(&block->instrs);
   return l ? nir_insn_from_link(l) : nullptr;
}
static inline nir_insn *nir_insn_next(const nir_insn *insn)
{
   nir_seq_link *l = nir_seq_link_next(&insn->link);
   return l ? nir_insn_from_link(l) : nullptr;
}
static inline nir_insn *nir_insn_prev(const nir_insn *insn)
{
   nir_seq_link *l = nir_seq_link_prev(&insn->link);
   return l ? nir_insn_from_link(l) : nullptr;
}
bool nir_block_ends_in_jump(const nir_bblock *block);

// Numbering.
void nir_impl_index_blocks(nir_func_body *impl);
void nir_impl_reindex_values(nir_func_body *impl);
uint32_t nir_impl_reindex_instrs(nir_func_body *impl);

// ALU information.
uint32_t nir_vec_op_for_width(unsigned n);

// Metadata: with progress keeps only the given bits; without it clears only
// nir_metadata_not_properly_reset. Returns progress.
bool nir_impl_settle_metadata_after_progress(nir_func_body *impl, uint32_t keep);
// Inline: every pass settles every body it looks at, nearly always without progress.
static inline bool nir_impl_settle_metadata(bool progress, nir_func_body *impl, uint32_t keep)
{
   if (!progress) {
      impl->valid_md &= ~(uint32_t)nir_metadata_not_properly_reset;
      return false;
   }
   return nir_impl_settle_metadata_after_progress(impl, keep);
}

// Control-flow editing.
void nir_block_unlink_successors(nir_bblock *block);
void nir_block_link(nir_bblock *pred, nir_bblock *succ, unsigned slot);
void nir_phis_drop_pred(nir_insn *first, nir_bblock *pred);
void nir_phis_rename_pred(nir_insn *first, nir_bblock *old_pred, nir_bblock *new_pred);
void nir_phis_add_undef_pred(nir_bblock *block, nir_bblock *pred);
void nir_block_move_successors(nir_bblock *from, nir_bblock *to);
void nir_block_set_natural_successors(nir_bblock *block);
void nir_block_jump_successors_fixup(nir_bblock *block);
void nir_block_jump_removed_fixup(nir_bblock *block);
nir_bblock *nir_block_split_front(nir_bblock *block);
nir_bblock *nir_block_split_before_instr(nir_insn *insn);
void nir_block_split_at_point(nir_insert_kind kind, void *target, nir_bblock **before,
                              nir_bblock **after);
nir_insert_point nir_block_stitch(nir_bblock *before, nir_bblock *after);
void nir_loop_add_continue_block(nir_loop_node *loop);
void nir_loop_remove_continue_block(nir_loop_node *loop);
void nir_cf_node_insert_at(nir_insert_kind kind, void *target, nir_cf_item *node);
void nir_cf_node_cleanup(nir_cf_item *node, nir_func_body *impl);

struct nir_cf_fragment {
   nir_seq_list nodes;
   nir_func_body *impl;
};
nir_insert_point nir_cf_fragment_extract(nir_cf_fragment *out, nir_insert_kind begin_kind,
                                         void *begin, nir_insert_kind end_kind, void *end);
nir_insert_point nir_cf_fragment_insert(nir_cf_fragment *fragment, nir_insert_kind kind,
                                        void *target);
void nir_cf_fragment_delete(nir_cf_fragment *fragment);
void nir_cf_relink_halts(nir_cf_item *node, nir_bblock *end_block);
void nir_cf_remove_following_nodes(nir_cf_item *node);

// Calls f(nir_operand *) for every operand of the instruction that placing links: ALU inputs;
// a deref's parent and index; a call's indirect callee (when it has a value) and parameters;
// texture sources; intrinsic sources; a goto_if condition; phi sources; cooperative-matrix
// call parameters. f must not change how many operands the instruction has: the ALU and
// intrinsic counts are read once, as a store of f could otherwise change them for the compiler.
template <typename F>
void nir_foreach_operand(nir_insn *insn, F f)
{
   switch (insn->kind) {
   case nir_insn_alu: {
      nir_alu_insn *alu = nir_insn_as_alu(insn);
      const unsigned n = nir_alu_op_table[alu->op].num_inputs;
      for (unsigned i = 0; i < n; i++)
         f(&alu->src[i].src);
      break;
   }
   case nir_insn_deref: {
      nir_deref_insn *d = nir_insn_as_deref(insn);
      if (d->deref_type != nir_deref_type_var)
         f(&d->parent);
      if (d->deref_type == nir_deref_type_array || d->deref_type == nir_deref_type_ptr_as_array)
         f(&d->arr.index);
      break;
   }
   case nir_insn_call: {
      nir_call_insn *c = nir_insn_as_call(insn);
      if (c->indirect_callee.value)
         f(&c->indirect_callee);
      for (unsigned i = 0; i < c->num_params; i++)
         f(&c->params[i]);
      break;
   }
   case nir_insn_tex: {
      nir_tex_insn *t = nir_insn_as_tex(insn);
      for (unsigned i = 0; i < t->num_srcs; i++)
         f(&t->src[i].src);
      break;
   }
   case nir_insn_intrinsic: {
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
      const unsigned n = nir_intrinsic_table[in->intrinsic].num_srcs;
      for (unsigned i = 0; i < n; i++)
         f(&in->src[i]);
      break;
   }
   case nir_insn_jump: {
      nir_jump_insn *j = nir_insn_as_jump(insn);
      if (j->type == nir_jump_goto_if)
         f(&j->condition);
      break;
   }
   case nir_insn_phi: {
      nir_phi_insn *phi = nir_insn_as_phi(insn);
      for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l))
         f(&nir_link_owner<nir_phi_source>(l)->src);
      break;
   }
   case nir_insn_cmat_call: {
      nir_cmat_call_insn *c = nir_insn_as_cmat_call(insn);
      for (unsigned i = 0; i < c->num_params; i++)
         f(&c->params[i]);
      break;
   }
   default: break;
   }
}
