// The state of one SPIR-V translation and the records every part of the front end shares:
// the translator, the value table, decorations and types.
//
// A translation aborts by a long jump back to spirv_to_nir (vtn_abort_parse), so code on the
// front end's call paths keeps no object with a destructor on its stack: records come from the
// translator's linear allocator and die with it.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/lower/nir_addr_format.h"
#include "compiler/ir/nir.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/spirv/nir_spirv.h"
#include "compiler/spirv/spirv_capabilities.h"
#include "compiler/spirv/spirv_grammar.h"
#include "util/containers/hash_set.h"
#include "util/containers/hash_table.h"
#include "util/mem/linalloc.h"

struct vtn_translator;
struct vtn_value;
struct vtn_type;
struct vtn_decoration;
struct vtn_ssa_tree;
struct vtn_pointer;
struct vtn_function;
struct vtn_block;
struct vtn_image_ptr_record;
struct util_printf_format_info;

// ---- Debug flags (ZORN_SPIRV_DEBUG) ---------------------------------------------------------

enum vtn_debug_flag : uint32_t {
  VTN_DEBUG_STRUCTURED = 0x1,
  VTN_DEBUG_VALUES = 0x2,
  VTN_DEBUG_ASM = 0x4,
  VTN_DEBUG_COLOR = 0x8,
  VTN_DEBUG_OFFSETS = 0x10,
};

// The process-wide flag word, parsed once by vtn_read_debug_flags.
extern uint32_t vtn_debug_flags;
// ZORN_SPIRV_FORCE_UNSTRUCTURED: every function body takes the unstructured emission. Read
// with the flag word, once.
extern bool vtn_force_unstructured;
void vtn_read_debug_flags(void);
// Parses ZORN_SPIRV_DEBUG on the first call of the process; later calls only return.
void vtn_debug_flags_init_once(void);

// ---- Handlers -------------------------------------------------------------------------------

// (translator, opcode, instruction words, word count); false stops the walk.
typedef bool (*vtn_instruction_handler)(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                                        uint32_t count);

// ---- Values ---------------------------------------------------------------------------------

enum vtn_value_type : uint32_t {
  vtn_value_type_invalid = 0,
  vtn_value_type_undef = 1,
  vtn_value_type_string = 2,
  vtn_value_type_decoration_group = 3,
  vtn_value_type_type = 4,
  vtn_value_type_constant = 5,
  vtn_value_type_pointer = 6,
  vtn_value_type_function = 7,
  vtn_value_type_block = 8,
  vtn_value_type_ssa = 9,
  vtn_value_type_extension = 10,
  vtn_value_type_image_pointer = 11,
};
inline constexpr uint32_t VTN_VALUE_KIND_COUNT = 12;

// Bits of vtn_value::flags.
inline constexpr uint8_t VTN_VALUE_NON_UNIFORM_PROPAGATED = 0x1;
inline constexpr uint8_t VTN_VALUE_IS_NULL_CONSTANT = 0x2;
inline constexpr uint8_t VTN_VALUE_IS_UNDEF_CONSTANT = 0x4;
inline constexpr uint8_t VTN_VALUE_IS_ENTRY_POINT = 0x8;

struct vtn_value {
  uint32_t value_type; // vtn_value_type
  uint8_t flags;
  const char *name; // OpName text or entry-point name, in the module's words
  vtn_decoration *decoration; // newest first
  vtn_type *type;
  union {
    const char *str;
    nir_const_init *constant;
    vtn_pointer *pointer;
    vtn_function *func;
    vtn_block *block;
    vtn_ssa_tree *ssa;
    vtn_instruction_handler ext_handler;
    vtn_image_ptr_record *image_pointer;
  };
};

struct vtn_ssa_tree {
  bool is_variable;
  union {
    nir_value *def;
    vtn_ssa_tree **elems;
    nir_variable *var;
  };
  vtn_ssa_tree *transposed;
  const glsl_type *type; // without explicit layout
};

// ---- Decorations ----------------------------------------------------------------------------

inline constexpr int32_t VTN_DEC_DECORATION = -1;
inline constexpr int32_t VTN_DEC_EXECUTION_MODE = -2;
inline constexpr int32_t VTN_DEC_STRUCT_MEMBER_NAME0 = -3;

struct vtn_decoration {
  vtn_decoration *next;
  int32_t scope;
  uint32_t num_operands;
  const uint32_t *operands;
  vtn_value *group;
  union {
    uint32_t decoration; // Decoration or ExecutionMode number
    const char *member_name;
  };
};

typedef void (*vtn_decoration_cb)(vtn_translator *b, vtn_value *val, int member,
                                  const vtn_decoration *dec, void *data);

// ---- Types ----------------------------------------------------------------------------------

enum vtn_base_type : uint32_t {
  vtn_base_type_void = 0,
  vtn_base_type_scalar = 1,
  vtn_base_type_vector = 2,
  vtn_base_type_matrix = 3,
  vtn_base_type_array = 4,
  vtn_base_type_struct = 5,
  vtn_base_type_pointer = 6,
  vtn_base_type_image = 7,
  vtn_base_type_sampler = 8,
  vtn_base_type_sampled_image = 9,
  vtn_base_type_accel_struct = 10,
  vtn_base_type_ray_query = 11,
  vtn_base_type_function = 12,
  vtn_base_type_event = 13,
  vtn_base_type_cooperative_matrix = 14,
  vtn_base_type_buffer = 15,
};
inline constexpr uint32_t VTN_BASE_TYPE_COUNT = 16;

struct vtn_type {
  uint32_t base_type; // vtn_base_type
  const glsl_type *type; // none for functions
  uint32_t id;
  uint32_t length;
  uint32_t stride;
  uint32_t access; // IR access bits

  // Element part, by base type.
  vtn_type *array_element; // vector component, matrix column, array element
  vtn_type **members;      // struct
  vtn_type *pointed;       // pointer (null: untyped, or forward-declared not yet completed)
  const glsl_type *glsl_image; // image: IR texture or image type
  vtn_type *image;         // sampled image
  vtn_type **params;       // function

  // Second part.
  uint32_t *offsets;       // struct
  uint32_t storage_class;  // pointer, buffer
  uint32_t image_format;   // image: pixel-format number
  vtn_type *return_type;   // function
  bool row_major;          // matrix
  bool is_builtin;         // a member type

  // Third part.
  bool block, buffer_block, builtin_block, packed; // struct
  uint32_t access_qualifier; // image
  uint32_t builtin;          // a member type with is_builtin
};

// ---- Variable modes (needed by pointer types) -----------------------------------------------

enum vtn_variable_mode : uint32_t {
  vtn_variable_mode_function = 0,
  vtn_variable_mode_private,
  vtn_variable_mode_uniform,
  vtn_variable_mode_atomic_counter,
  vtn_variable_mode_ubo,
  vtn_variable_mode_ssbo,
  vtn_variable_mode_phys_ssbo,
  vtn_variable_mode_push_constant,
  vtn_variable_mode_workgroup,
  vtn_variable_mode_cross_workgroup,
  vtn_variable_mode_task_payload,
  vtn_variable_mode_generic,
  vtn_variable_mode_constant,
  vtn_variable_mode_input,
  vtn_variable_mode_output,
  vtn_variable_mode_image,
  vtn_variable_mode_accel_struct,
  vtn_variable_mode_call_data,
  vtn_variable_mode_call_data_in,
  vtn_variable_mode_ray_payload,
  vtn_variable_mode_ray_payload_in,
  vtn_variable_mode_hit_attrib,
  vtn_variable_mode_shader_record,
  vtn_variable_mode_node_payload,
};

// ---- Variables and pointers (vtn_variables.cpp, vtn_pointers.cpp) ---------------------------

// Bits of the IR's resource_type index and of vtn_variable::resource_type.
enum vtn_resource_type : uint32_t {
  VTN_RESOURCE_SAMPLER = 1,
  VTN_RESOURCE_TEXTURE = 2,
  VTN_RESOURCE_READ_ONLY_IMAGE = 4,
  VTN_RESOURCE_IMAGE = 8,
  VTN_RESOURCE_COMBINED_SAMPLER = 16,
  VTN_RESOURCE_UNIFORM_BUFFER = 32,
  VTN_RESOURCE_READ_ONLY_STORAGE_BUFFER = 64,
  VTN_RESOURCE_STORAGE_BUFFER = 128,
  VTN_RESOURCE_ACCEL_STRUCT = 256,
};

// One variable a module declares (OpVariable, OpUntypedVariableKHR, OpConstantSampler).
struct vtn_variable {
  uint32_t mode;    // vtn_variable_mode
  vtn_type *type;   // the pointee type
  uint32_t desc_set;
  uint32_t binding;
  bool binding_given;
  uint32_t byte_offset;
  int32_t attachment_index; // -1: none
  nir_variable *var;
  int32_t first_location;   // location of a block variable as a whole, -1: none
  uint32_t access;          // IR access bits gathered from decorations
  // What the IR variable record has no field for: the resource type the descriptor
  // intrinsics carry, the call-payload flag and the node name.
  uint32_t resource_type;   // vtn_resource_type
  bool call_payload;
  const char *node_name;
};

// A pointer value. Deref form: deref set. Descriptor form: no deref, desc_index set (Vulkan
// buffer blocks and acceleration structures not yet resolved to one block). Variable form:
// neither; the deref is built from var on each use.
struct vtn_pointer {
  uint32_t mode;          // vtn_variable_mode
  vtn_type *type;         // the pointer type
  vtn_variable *var;
  nir_value *desc_index;
  nir_deref_insn *deref;
  uint32_t access;
};

enum vtn_access_mode : uint32_t {
  vtn_access_mode_id = 0,
  vtn_access_mode_literal = 1,
};

struct vtn_access_step {
  uint32_t mode; // vtn_access_mode
  int64_t id;    // the literal index, or the id of an integer value
};

// An access chain as the walk takes it; length 0 asks for the pointer itself.
struct vtn_access_path {
  uint32_t length;
  bool ptr_as_array;
  uint32_t access;
  bool in_bounds;
  vtn_access_step *link;
};

// ---- Functions, blocks and structured constructs --------------------------------------------

enum vtn_branch_type : uint32_t {
  vtn_branch_type_none = 0,
  vtn_branch_type_forward,
  vtn_branch_type_if_break,
  vtn_branch_type_switch_break,
  vtn_branch_type_switch_fallthrough,
  vtn_branch_type_loop_break,
  vtn_branch_type_loop_continue,
  vtn_branch_type_loop_back_edge,
  vtn_branch_type_discard,
  vtn_branch_type_terminate_invocation,
  vtn_branch_type_ignore_intersection,
  vtn_branch_type_terminate_ray,
  vtn_branch_type_emit_mesh_tasks,
  vtn_branch_type_return,
};

enum vtn_construct_type : uint32_t {
  vtn_construct_type_function = 0,
  vtn_construct_type_selection,
  vtn_construct_type_loop,
  vtn_construct_type_continue,
  vtn_construct_type_switch,
  vtn_construct_type_case,
};

struct vtn_cf_construct;

// One outgoing edge of a block: the target (none for a terminating instruction) and how the
// structured emission realises it.
struct vtn_block_edge {
  vtn_block *block;
  uint32_t branch_type; // vtn_branch_type
};

// One distinct target block of an OpSwitch with the literals that lead to it.
struct vtn_switch_case {
  nir_seq_link case_link;
  vtn_block *block;
  util_growarray literals; // of uint64_t
  bool is_default;
};

struct vtn_block {
  nir_seq_link work_link;
  vtn_function *func; // the function whose body holds the block
  const uint32_t *label_insn;
  const uint32_t *merge;  // OpSelectionMerge or OpLoopMerge, or null
  const uint32_t *branch; // the terminator, or null until seen
  vtn_switch_case *switch_case;
  nir_intrinsic_insn *end_marker; // null while the block is not emitted
  nir_bblock *block;
  // Owned by the structured analysis.
  vtn_cf_construct *parent;
  vtn_block_edge *successors;
  uint32_t successors_count;
  uint32_t pos;
  bool dfs_visited;
};

struct vtn_cf_construct {
  nir_seq_link link; // in the function's construct list
  uint32_t type;     // vtn_construct_type
  bool wants_nloop;
  bool break_prop;
  bool continue_prop;
  bool wants_fallthrough;
  vtn_cf_construct *parent;
  vtn_cf_construct *innermost_loop;
  vtn_cf_construct *innermost_switch;
  vtn_cf_construct *innermost_case;
  uint32_t head_pos;
  uint32_t end_pos;
  uint32_t join_pos;
  uint32_t then_target_pos;
  uint32_t else_target_pos;
  uint32_t cont_pos;
  uint32_t ordinal;
  // Emission.
  nir_loop_node *nloop;
  nir_if_node *nif;
  nir_variable *break_var;
  nir_variable *cont_var;
  nir_variable *fallthrough_var;
};

// The linkage type of a function without a LinkageAttributes decoration.
inline constexpr uint32_t VTN_NO_LINKAGE = 0x7fffffff;

struct vtn_function {
  nir_seq_link fn_link; // in the translator's function_list
  vtn_type *fn_type;
  bool is_referenced;
  bool is_emitted;
  nir_func_record *nir_func;
  vtn_block *first_block;
  const uint32_t *end_words;
  uint32_t linkage_type;
  uint32_t function_control;
  uint32_t label_count;
  // OpFunctionParameter instructions read so far.
  uint32_t param_count;
  uint32_t rpo_block_count;
  vtn_block **rpo_blocks;
  nir_seq_list construct_list;
};

// ---- The translator -------------------------------------------------------------------------

struct vtn_translator {
  nir_build_ctx nb;
  linalloc_context *lin_ctx;
  jmp_buf jmp;
  const uint32_t *spirv;
  uint32_t spirv_word_count;
  uint32_t version;
  nir_shader_ir *shader;
  const spirv_to_nir_options *options;
  vtn_block *block;
  uint32_t spirv_offset;
  const char *file;
  int32_t line, col;
  util_hashmap *phi_vars;
  util_hashset *resource_index_vars;
  const spirv_spec_list *spec_list;
  uint32_t value_id_bound;
  vtn_value *values;
  uint32_t generator_id;
  uint32_t source_lang;
  spirv_capabilities supported_caps;
  spirv_capabilities enabled_caps;
  bool wa_glslang_barrier;
  bool wa_ignore_workgroup_initializer;
  bool skip_return_without_block;
  bool convert_discard_to_demote;
  bool made_call; // a call instruction was made (vtn_make_call): the bodies may form a cycle
  uint32_t stage;
  const char *entry_point_name;
  vtn_value *entry_point;
  vtn_value *workgroup_size_builtin;
  uint32_t *interface_ids;
  uint32_t interface_count;
  vtn_function *func;
  // Per id, the function whose body defines it (null for the ids of the module's sections):
  // filled by the function pre-pass, read by vtn_value_at during the bodies.
  vtn_function **value_function;
  nir_seq_list function_list;
  util_hashmap *debug_file_names;
  uint32_t func_param_idx;
  uint32_t fp_fast_math_defaults[6];
  bool physical_addressing;
  uint32_t mem_model;
};

// ---- Messages (vtn_messages.cpp) ------------------------------------------------------------

void vtn_report_info(vtn_translator *b, uint32_t level, uint32_t offset, const char *fmt, ...)
  __attribute__((format(printf, 4, 5)));
void vtn_report_warning(vtn_translator *b, const char *file, int line, const char *fmt, ...)
  __attribute__((format(printf, 4, 5)));
void vtn_report_error(vtn_translator *b, const char *file, int line, const char *fmt, ...)
  __attribute__((format(printf, 4, 5)));
[[noreturn]] void vtn_abort_parse(vtn_translator *b, const char *file, int line,
                                  const char *fmt, ...) __attribute__((format(printf, 4, 5)));
[[noreturn]] void vtn_abort_wrong_value_kind(vtn_translator *b, uint32_t id, uint32_t expected);
const char *vtn_value_kind_name(uint32_t kind);
const char *vtn_base_type_name(uint32_t base_type);
void vtn_dump_value_table(vtn_translator *b, FILE *stream);
void vtn_print_value_entry(vtn_translator *b, const vtn_value *val, FILE *stream);
void vtn_dump_module(vtn_translator *b, const char *directory, const char *name);
void vtn_dump_spirv_assembly(FILE *stream, const uint32_t *words, uint32_t word_count);
// The can-remove callback of the unused-variable clean-up: true when the variable is not in
// the set of variables used through resource indices.
bool vtn_var_not_resource_indexed(nir_variable *var, void *set);
void vtn_find_decoration_cb(vtn_translator *b, vtn_value *val, int member,
                            const vtn_decoration *dec, void *data);

struct vtn_find_decoration_data {
  uint32_t wanted;
  bool found;
};

#define vtn_fail(b, ...) vtn_abort_parse((b), __FILE__, __LINE__, __VA_ARGS__)
#define vtn_warn(b, ...) vtn_report_warning((b), __FILE__, __LINE__, __VA_ARGS__)
#define vtn_fail_if(b, cond, ...)                                                              \
  do {                                                                                         \
    if (cond)                                                                                  \
      vtn_fail((b), __VA_ARGS__);                                                              \
  } while (0)
// A consistency check: a failed one rejects the module with the text of the check.
#define vtn_assert(b, cond)                                                                    \
  do {                                                                                         \
    if (!(cond))                                                                               \
      vtn_fail((b), "%s", #cond);                                                              \
  } while (0)
#define vtn_fail_unhandled_opcode(b, opcode)                                                   \
  vtn_fail((b), "%s: %s (%u)\n", "Unhandled opcode", spirv_opcode_name(opcode), (opcode))

// ---- The module driver (spirv_to_nir.cpp) ---------------------------------------------------

const uint32_t *vtn_walk_instructions(vtn_translator *b, const uint32_t *start,
                                      const uint32_t *end, vtn_instruction_handler handler);
uint32_t *vtn_fp_math_slot(vtn_translator *b, uint32_t base_kind);
// The header check: the translator, or null (with a message for a bad header).
vtn_translator *vtn_create_translator(const uint32_t *words, uint32_t word_count,
                                      unsigned stage, const char *entry_point_name,
                                      const spirv_to_nir_options *options);
// The sections of a module up to the end of the types, constants and variables section; the
// caller has set the jump buffer. Returns the first word of the function section.
const uint32_t *vtn_parse_module_sections(vtn_translator *b, const spirv_spec_list *spec_list);
// The function section: result types, the function pre-pass, the bodies of the referenced
// functions and the entry point (phases 9 to 11).
void vtn_translate_bodies(vtn_translator *b, const uint32_t *functions);
// Creates the shader of the translation (phase 4).
void vtn_create_shader(vtn_translator *b, const nir_compiler_options *nir_options);
// The file extension of a stage's dumps ("vert" ... "kernel").
const char *vtn_stage_file_extension(unsigned stage);

// ---- Preamble (vtn_preamble.cpp) ------------------------------------------------------------

bool vtn_preamble_insn_handler(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                               uint32_t count);
int vtn_stage_for_execution_model(uint32_t model);
void vtn_entry_point_insn_handler(vtn_translator *b, const uint32_t *w, uint32_t count);
int vtn_compare_ids(const void *a, const void *b);
bool vtn_ignore_instruction(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                            uint32_t count);
bool vtn_handle_debug_info(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                           uint32_t count);
// The literal string of operand word first of the instruction, refused unless a NUL byte ends
// it within the instruction.
const char *vtn_string_operand(vtn_translator *b, const uint32_t *w, uint32_t count,
                               uint32_t first);

// ---- Value table (vtn_values.cpp) -----------------------------------------------------------

// Inline: every operand the front end reads is looked up here.
// An id that a function body defines names nothing in another body: the value's IR belongs to
// that body.
inline vtn_value *vtn_value_at(vtn_translator *b, uint32_t id)
{
  vtn_fail_if(b, id >= b->value_id_bound, "SPIR-V id %u is out-of-bounds", id);
  if (b->func && b->value_function) {
    const vtn_function *owner = b->value_function[id];
    vtn_fail_if(b, owner && owner != b->func,
                "SPIR-V id %u is a value of another function", id);
  }
  return &b->values[id];
}
vtn_value *vtn_value_of_kind(vtn_translator *b, uint32_t id, uint32_t kind);
// The record of a result id that must not have been written yet; it becomes of the kind.
vtn_value *vtn_push_value(vtn_translator *b, uint32_t id, uint32_t kind);
// A call of the callee, not placed yet; the translation fails when memory runs out.
nir_call_insn *vtn_make_call(vtn_translator *b, nir_func_record *callee);
vtn_type *vtn_get_value_type(vtn_translator *b, uint32_t id);
vtn_type *vtn_get_type(vtn_translator *b, uint32_t id);
// The most vectors and scalars a whole aggregate value (a load, store, copy, constant or
// argument of an array or struct) may hold: every one becomes instructions of its own, so a
// module asking for more is refused rather than translated for minutes into gigabytes.
inline constexpr uint64_t VTN_MAX_AGGREGATE_LEAVES = 1u << 16;
// The tree of a value of the type; fails the translation when the type holds more than
// VTN_MAX_AGGREGATE_LEAVES vectors and scalars.
vtn_ssa_tree *vtn_alloc_ssa_value_tree(vtn_translator *b, const glsl_type *type);
vtn_value *vtn_set_ssa_result(vtn_translator *b, uint32_t id, vtn_ssa_tree *tree);
vtn_value *vtn_set_def_result(vtn_translator *b, uint32_t id, nir_value *def);
void vtn_ssa_tree_bind_variable(vtn_translator *b, vtn_ssa_tree *tree, nir_variable *var);
vtn_value *vtn_set_variable_result(vtn_translator *b, uint32_t id, nir_variable *var);
vtn_ssa_tree *vtn_get_ssa_value(vtn_translator *b, uint32_t id);
// Whether a tree holds one vector or scalar value: a cooperative matrix has a type that counts
// as scalar but holds its variable instead.
inline bool vtn_tree_is_value(const vtn_ssa_tree *t)
{
  return !t->is_variable && glsl_type_is_vector_or_scalar(t->type);
}
nir_value *vtn_get_scalar_or_vector_def(vtn_translator *b, uint32_t id);
// Fails unless the id is a value: arithmetic takes no pointer operand (only the pointer
// instructions, OpBitcast and the conversions of physical pointers do).
void vtn_fail_if_pointer_operand(vtn_translator *b, uint32_t opcode, uint32_t id);
uint64_t vtn_constant_as_uint(vtn_translator *b, uint32_t id);
// Whether values of a base kind count as integers (bool and the opaque handle kinds too).
bool vtn_base_kind_is_integer(unsigned kind);
vtn_ssa_tree *vtn_transpose_ssa_matrix(vtn_translator *b, vtn_ssa_tree *src);
// The bit size of IR values of a base kind (1 for bool; 8, 16 or 64 for the sized kinds; 32
// otherwise).
unsigned vtn_base_kind_value_bits(unsigned base_kind);

// ---- Decorations (vtn_decorations.cpp) ------------------------------------------------------

bool vtn_decoration_insn_handler(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                                 uint32_t count);
void vtn_for_each_decoration(vtn_translator *b, vtn_value *value, vtn_decoration_cb cb,
                             void *data);
void vtn_walk_decorations(vtn_translator *b, vtn_value *value, int parent_member,
                          vtn_value *owner, vtn_decoration_cb cb, void *data);
bool vtn_has_decoration(vtn_translator *b, vtn_value *value, uint32_t decoration);
const char *vtn_read_string_literal(vtn_translator *b, const uint32_t *words,
                                    uint32_t word_count, uint32_t *out_word_count);
// Operand i of a decoration or execution mode; refused when the instruction has no such word.
uint32_t vtn_dec_operand(vtn_translator *b, const vtn_decoration *dec, uint32_t i);
vtn_type *vtn_type_clone_shallow(vtn_translator *b, const vtn_type *src);
void vtn_array_type_rederive(vtn_type *array_type);

struct vtn_struct_build {
  uint32_t num_fields;
  glsl_member_desc *fields;
  vtn_type *type;
};

void vtn_struct_packed_cb(vtn_translator *b, vtn_value *val, int member,
                          const vtn_decoration *dec, void *data);
void vtn_struct_member_decoration_cb(vtn_translator *b, vtn_value *val, int member,
                                     const vtn_decoration *dec, void *data);
void vtn_struct_member_matrix_stride_cb(vtn_translator *b, vtn_value *val, int member,
                                        const vtn_decoration *dec, void *data);
void vtn_struct_block_flags_cb(vtn_translator *b, vtn_value *val, int member,
                               const vtn_decoration *dec, void *data);
void vtn_array_stride_cb(vtn_translator *b, vtn_value *val, int member,
                         const vtn_decoration *dec, void *data);
void vtn_type_decoration_cb(vtn_translator *b, vtn_value *val, int member,
                            const vtn_decoration *dec, void *data);

// ---- Types (vtn_types.cpp) ------------------------------------------------------------------

bool vtn_type_insn_handler(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                           uint32_t count);
bool vtn_types_compatible(vtn_translator *b, const vtn_type *t1, const vtn_type *t2);
bool vtn_type_has_block_struct(vtn_translator *b, const vtn_type *type);
bool vtn_type_is_array_of_block(vtn_translator *b, const vtn_type *type);
const glsl_type *vtn_variable_ir_type(vtn_translator *b, const vtn_type *type, uint32_t mode);
const vtn_type *vtn_type_strip_arrays(const vtn_type *type);
// The IR type holding an address of a variable mode.
const glsl_type *vtn_mode_address_type(vtn_translator *b, uint32_t mode);
const glsl_type *vtn_type_ir_without_layout(const glsl_type *type);

// ---- Storage classes (vtn_storage_classes.cpp) ----------------------------------------------

uint32_t vtn_storage_class_mode(vtn_translator *b, uint32_t storage_class,
                                const vtn_type *interface_type, uint32_t *nir_mode_out);
uint32_t vtn_mode_addr_format(vtn_translator *b, uint32_t mode);
// Address formats of a plain driver (for tools and tests): buffers as (index, offset) pairs,
// push constants and shared memory as offsets, global memory as 64-bit addresses, function
// memory logical.
void vtn_options_use_plain_formats(spirv_to_nir_options *o);

// ---- Execution modes (vtn_execution_modes.cpp) ---------------------------------------------

// The entry point's literal modes (id_pass false) or its id modes (id_pass true).
void vtn_apply_execution_modes(vtn_translator *b, bool id_pass);
// A constant decorated WorkgroupSize fixes the workgroup size, over LocalSize and LocalSizeId.
void vtn_apply_workgroup_size_builtin(vtn_translator *b);

// ---- Constants (vtn_constants.cpp) ----------------------------------------------------------

bool vtn_constant_insn_handler(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                               uint32_t count);

// The null constant of a type.
nir_const_init *vtn_null_constant(vtn_translator *b, const vtn_type *type);
// A tree of IR constants for a constant of an IR type, emitted at the builder.
vtn_ssa_tree *vtn_const_tree_to_ssa(vtn_translator *b, const nir_const_init *c,
                                    const glsl_type *type);
[[noreturn]] void vtn_abort_not_pointer_or_null(vtn_translator *b, uint32_t id);

// ---- ALU opcode map (vtn_alu_opcodes.cpp) ---------------------------------------------------

// The IR ALU opcode of a SPIR-V opcode, whether its first two operands swap, and the float
// controls it adds (0x6: preserve infinities and NaN); refuses opcodes without an equivalent.
uint32_t vtn_spirv_alu_to_ir_opcode(vtn_translator *b, uint32_t opcode, bool *swap,
                                    uint32_t *extra_fp_math);

// ---- Variables (vtn_variables.cpp, vtn_var_decorations.cpp) ----------------------------------

// Creates the variable, its pointer (stored as the value's pointer) and its IR variable.
void vtn_make_variable(vtn_translator *b, vtn_value *val, vtn_type *ptr_type, vtn_type *pointee,
                       uint32_t storage_class, vtn_value *initializer);
void vtn_ptr_nonuniform_cb(vtn_translator *b, vtn_value *val, int member,
                           const vtn_decoration *dec, void *data);
// Sets the patch, per-primitive and per-view flags of an input or output variable.
void vtn_var_kind_prepass_cb(vtn_translator *b, vtn_value *val, int member,
                             const vtn_decoration *dec, void *data);
void var_decoration_cb(vtn_translator *b, vtn_value *val, int member, const vtn_decoration *dec,
                       void *data);
// Applies one decoration to the data record of an IR variable or of one block member. The
// variable's mode word in the record may change (built-ins that are system values).
void vtn_apply_var_data_decoration(vtn_translator *b, vtn_variable *vtn_var, nir_var_data *data,
                                   const vtn_decoration *dec);

// ---- Pointers (vtn_pointers.cpp) -------------------------------------------------------------

bool vtn_pointer_is_external_block(const vtn_pointer *ptr);
vtn_pointer *vtn_pointer_walk(vtn_translator *b, vtn_pointer *base, const vtn_access_path *chain);
nir_deref_insn *vtn_pointer_resolve_deref(vtn_translator *b, vtn_pointer *ptr);
nir_value *vtn_pointer_as_value(vtn_translator *b, vtn_pointer *ptr);
vtn_pointer *vtn_pointer_from_value(vtn_translator *b, nir_value *value, vtn_type *ptr_type);
nir_deref_insn *vtn_id_to_deref(vtn_translator *b, uint32_t id);
// The pointer an operand names: a pointer value, or a null constant of a scalar or vector
// address type made into one.
vtn_pointer *vtn_pointer_operand(vtn_translator *b, uint32_t id);
vtn_pointer *vtn_pointer_cast_pointee(vtn_translator *b, vtn_pointer *ptr, vtn_type *pointee);
vtn_pointer *vtn_pointer_with_alignment(vtn_translator *b, vtn_pointer *ptr, uint32_t alignment);
vtn_value *vtn_record_pointer_result(vtn_translator *b, uint32_t id, vtn_pointer *ptr);
nir_value *vtn_step_index_value(vtn_translator *b, const vtn_access_step *step, uint32_t stride,
                                unsigned bit_size);
nir_value *vtn_build_resource_index(vtn_translator *b, vtn_variable *var, nir_value *index);
nir_value *vtn_build_descriptor_load(vtn_translator *b, uint32_t mode, nir_value *index);
void vtn_ptr_value_decoration_cb(vtn_translator *b, vtn_value *val, int member,
                                 const vtn_decoration *dec, void *data);
// A deref-form pointer of the type over a deref.
vtn_pointer *vtn_pointer_create(vtn_translator *b, vtn_type *ptr_type, nir_deref_insn *deref);
// A pointer type like the given one with another pointee.
vtn_type *vtn_pointer_type_with_pointee(vtn_translator *b, const vtn_type *ptr_type,
                                        vtn_type *pointee);
nir_deref_insn *vtn_build_variable_deref(vtn_translator *b, nir_variable *var);

// The pair vtn_ptr_value_decoration_cb collects.
struct vtn_ptr_decorations {
  uint32_t access;
  uint32_t alignment;
};

// ---- Loads, stores and copies (vtn_load_store.cpp) ------------------------------------------

// The memory operands of one group.
struct vtn_memory_operands {
  uint32_t mask;
  uint32_t alignment;
  uint32_t avail_scope;
  uint32_t vis_scope;
};

// OpLoad, OpStore, OpCopyMemory and OpCopyMemorySized.
void vtn_handle_load_store(vtn_translator *b, uint32_t opcode, const uint32_t *w, uint32_t count);
void vtn_pointer_load_store(vtn_translator *b, bool load, vtn_pointer *ptr, uint32_t access,
                            vtn_ssa_tree **tree);
void vtn_pointer_store_value(vtn_translator *b, vtn_ssa_tree *tree, vtn_pointer *ptr,
                             uint32_t access);
vtn_ssa_tree *vtn_pointer_load_value(vtn_translator *b, vtn_pointer *ptr, uint32_t access);
void vtn_pointer_copy(vtn_translator *b, vtn_pointer *dest, vtn_pointer *src,
                      uint32_t dest_access, uint32_t src_access);
vtn_ssa_tree *vtn_load_from_deref(vtn_translator *b, nir_deref_insn *deref, uint32_t access);
void vtn_store_to_deref(vtn_translator *b, vtn_ssa_tree *src, nir_deref_insn *deref,
                        uint32_t access);
nir_value *vtn_pack_sampled_image(vtn_translator *b, nir_deref_insn *image,
                                  nir_deref_insn *sampler);
void vtn_check_types_equal(vtn_translator *b, uint32_t opcode, const vtn_type *dst_type,
                           const vtn_type *src_type);
// Reads one memory-operand group at *idx; false when no word was left. A null scope output
// refuses the operand that would fill it.
bool vtn_parse_memory_operands(vtn_translator *b, const uint32_t *w, uint32_t count,
                               uint32_t *idx, uint32_t *mask, uint32_t *alignment,
                               uint32_t *avail_scope, uint32_t *vis_scope);
uint32_t vtn_mode_memory_semantics(uint32_t mode);
void vtn_make_visible_barrier(vtn_translator *b, uint32_t mask, uint32_t scope, uint32_t mode);
void vtn_make_available_barrier(vtn_translator *b, uint32_t mask, uint32_t scope, uint32_t mode);
void vtn_copy_ssa_value(vtn_translator *b, uint32_t src_id, uint32_t dst_id);
// The IR access bits of a memory-operand mask.
uint32_t vtn_memory_mask_access(uint32_t mask);

// ---- Memory scopes, semantics and barriers (vtn_barriers.cpp) --------------------------------

uint32_t vtn_scope_to_ir(vtn_translator *b, uint32_t scope);
uint32_t vtn_semantics_to_ir(vtn_translator *b, uint32_t semantics);
void vtn_emit_scoped_memory_barrier(vtn_translator *b, uint32_t scope, uint32_t semantics);
void vtn_emit_control_barrier(vtn_translator *b, const uint32_t *w, uint32_t count);
// The SPIR-V semantics of the barrier to put before an access with the semantics and of the
// one to put after it (0: none).
void vtn_split_memory_semantics(vtn_translator *b, uint32_t semantics, uint32_t *before,
                                uint32_t *after);

// ---- Atomics on pointers (vtn_atomics.cpp) --------------------------------------------------

// The atomic_op index of an atomic opcode that reads and writes memory.
uint32_t vtn_atomic_op_for_opcode(vtn_translator *b, uint32_t opcode);
// The data operands of an atomic intrinsic, from src[0] (the intrinsic's operand after the
// address) on.
void vtn_atomic_data_sources(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                             nir_operand *src);
// OpAtomicLoad ... OpAtomicFAddEXT on a pointer operand.
void vtn_emit_pointer_atomic(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                             uint32_t count);

// ---- Textures (vtn_texture.cpp) --------------------------------------------------------------

struct vtn_sampled_image_pair {
  nir_deref_insn *image;
  nir_deref_insn *sampler;
};

// Whether an operand is non-uniform: decorated NonUniform, or, in a module that declares
// DescriptorHeapEXT, not decorated Uniform.
bool vtn_id_is_non_uniform(vtn_translator *b, uint32_t id);
// The cast deref through which an image id is reached; ORs the access bits of the image
// type's qualifier into *access and gives its format (either may be null).
nir_deref_insn *vtn_image_deref_from_id(vtn_translator *b, uint32_t id, uint32_t *access,
                                        uint32_t *format);
// The image and sampler derefs of a sampled-image id.
vtn_sampled_image_pair vtn_sampled_image_derefs(vtn_translator *b, uint32_t id);
// The word of an image operand: the mask at w[mask_word], the operands in the order of their
// bits, Grad taking two words; refused when the instruction has no such word.
uint32_t vtn_image_operand_word(vtn_translator *b, const uint32_t *w, uint32_t count,
                                uint32_t mask_word, uint32_t bit);
// OpSampledImage, OpImage, the sampling, fetch, gather and query instructions on textures.
void vtn_emit_texture_instruction(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                                  uint32_t count);
// The typed-value code of texels of a type under an image-operand mask: SignExtend makes an
// integer kind signed and ZeroExtend unsigned (refused on floats, and both at once).
nir_alu_type_code vtn_texel_type_code(vtn_translator *b, const glsl_type *texel, uint32_t mask);

// ---- Storage images (vtn_image.cpp) ---------------------------------------------------------

// What an image texel pointer (OpImageTexelPointer) names: the image, its format and the
// texel's coordinate (four components), sample and level.
struct vtn_image_ptr_record {
  nir_deref_insn *image;
  uint32_t format;
  nir_value *coord;
  nir_value *sample;
  nir_value *lod;
};

// The coordinate of an id as four components, missing ones undefined.
nir_value *vtn_image_coord_vec4(vtn_translator *b, uint32_t id);
// Reads, writes and queries of storage images, texel pointers, and the atomics on them.
void vtn_emit_image_instruction(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                                uint32_t count);

// ---- Group and subgroup operations (vtn_subgroup.cpp) ---------------------------------------

// Whether the body dispatcher routes an opcode to vtn_translate_group_op.
bool vtn_is_group_opcode(uint32_t opcode);
void vtn_translate_group_op(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                            uint32_t count);
// An intrinsic whose result has the type of src0: sources src0, src1 (may be null) and the
// index (may be null; made 32-bit), constant index words 0 and 1 from the arguments.
vtn_ssa_tree *vtn_make_subgroup_intrinsic(vtn_translator *b, uint32_t intrinsic,
                                          vtn_ssa_tree *src0, vtn_ssa_tree *src1,
                                          nir_value *index, int32_t const_idx0,
                                          int32_t const_idx1);

// ---- The variable-instruction handler (vtn_variable_insn.cpp) -------------------------------

bool vtn_handle_variable_insn(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                              uint32_t count);
nir_deref_insn *vtn_find_call_payload(vtn_translator *b, uint32_t location_id);
nir_value *vtn_bitcast_to_kind(vtn_translator *b, nir_value *value, unsigned base_kind,
                               unsigned num_components);
nir_value *vtn_resize_vector(vtn_translator *b, nir_value *value, unsigned num_components);

// ---- GLSL.std.450 (vtn_glsl450.cpp) ---------------------------------------------------------

bool vtn_glsl450_handle_instruction(vtn_translator *b, uint32_t number, const uint32_t *w,
                                    uint32_t count);
// An interpolation intrinsic on the interpolant a pointer names (operand: its second source or
// null). A component of a vector interpolates the whole vector and takes the component; one
// past the vector is undefined (placed at the top of the body when asked).
nir_value *vtn_emit_interpolation(vtn_translator *b, uint32_t intrinsic, uint32_t pointer_id,
                                  nir_value *operand, bool undef_at_top);

// ---- OpenCL.std (vtn_opencl.cpp, vtn_opencl_library.cpp, vtn_opencl_vload.cpp) --------------

bool vtn_opencl_handle_instruction(vtn_translator *b, uint32_t number, const uint32_t *w,
                                   uint32_t count);
// The component of a vector an index value selects (undefined past the end for a constant).
nir_value *nir_vector_extract_by_value(vtn_translator *b, nir_value *v, nir_value *index);

// A call of a library built-in: its name, the half fallback set (bit 0 the return value, bit
// i source i), the sources whose pointee is mangled constant (bit i argument i), the sources
// with their types (as mangled) and the destination type (or none).
struct vtn_opencl_library_call {
  const char *name;
  uint32_t half_params;
  uint32_t const_params;
  unsigned num_srcs;
  const vtn_type *const *src_types;
  const vtn_type *dest_type;
  nir_value *const *srcs;
};
// Emits the call; returns the deref of the return temporary (null without a destination).
nir_deref_insn *vtn_opencl_call_library(vtn_translator *b, const vtn_opencl_library_call *call);
// The mangled name as a new string under mem_ctx (null past 255 characters).
char *vtn_opencl_mangle_name(void *mem_ctx, const char *name, uint32_t const_params,
                             unsigned num_args, const vtn_type *const *types, bool half_as_float);
const vtn_type *vtn_opencl_signed_type(vtn_translator *b, const vtn_type *t);
vtn_type *vtn_opencl_pointer_type(vtn_translator *b, vtn_type *pointee, uint32_t storage_class);
// OpGroupAsyncCopy and OpGroupWaitEvents; false for other opcodes.
bool vtn_opencl_handle_async_copy(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                                  uint32_t count);
void vtn_opencl_vload_vstore(vtn_translator *b, const uint32_t *w, uint32_t count, bool load,
                             bool aligned, uint32_t rounding);
// printf (vtn_opencl_printf.cpp): -1 with the printf option off, else the printf intrinsic.
void vtn_opencl_printf(vtn_translator *b, const uint32_t *w, uint32_t count);
// Appends the constant string a pointer operand names to the info's strings block; returns
// the offset at which it starts.
uint32_t vtn_opencl_printf_string(vtn_translator *b, uint32_t id, util_printf_format_info *info);

// ---- Cooperative matrices (vtn_cmat.cpp) ----------------------------------------------------

// OpTypeCooperativeMatrixKHR: the type of the value, described by component type, scope, rows,
// columns and use.
void vtn_handle_cmat_type(vtn_translator *b, vtn_value *val, uint32_t opcode, const uint32_t *w,
                          uint32_t count);
// A function-local variable of the type and its deref, at the builder.
nir_deref_insn *vtn_make_local_temp_deref(vtn_translator *b, const glsl_type *type, const char *name);
// The deref of the variable holding the matrix an id names (a constant or undefined matrix is
// first made into one).
nir_deref_insn *vtn_get_variable_deref(vtn_translator *b, uint32_t id);
// Whether the body dispatcher routes an opcode to vtn_cmat_handle_instruction.
bool vtn_is_cmat_opcode(uint32_t opcode);
// Loads, stores, length, multiply-add, and OpBitcast, conversion, transpose, reduction and
// per-element calls of matrices.
bool vtn_cmat_handle_instruction(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                                 uint32_t count);
// An ALU opcode with a cooperative-matrix result: conversions, unary and binary element-wise
// operations and OpMatrixTimesScalar.
void vtn_cmat_handle_alu(vtn_translator *b, vtn_value *result, const vtn_type *dest,
                         uint32_t opcode, const uint32_t *w, uint32_t count);
// The element one index literal names, as a scalar tree; a new matrix with it replaced.
vtn_ssa_tree *vtn_cmat_extract(vtn_translator *b, vtn_ssa_tree *matrix, const uint32_t *indices,
                               uint32_t index_count);
vtn_ssa_tree *vtn_cmat_insert(vtn_translator *b, vtn_ssa_tree *matrix, vtn_ssa_tree *scalar,
                              const uint32_t *indices, uint32_t index_count);

// ---- The vendor extended instruction sets (vtn_amd.cpp) ---------------------------------------

bool vtn_amd_gcn_shader_handler(vtn_translator *b, uint32_t number, const uint32_t *w,
                                uint32_t count);
bool vtn_amd_shader_ballot_handler(vtn_translator *b, uint32_t number, const uint32_t *w,
                                   uint32_t count);
bool vtn_amd_trinary_minmax_handler(vtn_translator *b, uint32_t number, const uint32_t *w,
                                    uint32_t count);
bool vtn_amd_explicit_vertex_handler(vtn_translator *b, uint32_t number, const uint32_t *w,
                                     uint32_t count);

// ---- The kernel entry wrapper (vtn_kernel_wrapper.cpp) ----------------------------------------

nir_func_record *vtn_emit_kernel_entry_wrapper(vtn_translator *b, nir_func_record *entry);

// ---- Functions (vtn_functions.cpp) ----------------------------------------------------------

void vtn_prepare_functions(vtn_translator *b, const uint32_t *start, const uint32_t *end);
bool vtn_function_prepass_cb(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                             uint32_t count);
uint32_t vtn_count_function_params(const glsl_type *type);
void vtn_add_function_params(const glsl_type *type, nir_func_record *function, uint32_t *idx);
void vtn_load_function_param(vtn_translator *b, vtn_ssa_tree *tree, const vtn_type *param_type,
                             bool by_value, uint32_t *idx);
void vtn_emit_function_call(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                            uint32_t count);
void vtn_for_each_execution_mode(vtn_translator *b, vtn_value *value, vtn_decoration_cb cb,
                                 void *data);
void vtn_function_linkage_cb(vtn_translator *b, vtn_value *val, int member,
                             const vtn_decoration *dec, void *data);
void vtn_function_local_size_cb(vtn_translator *b, vtn_value *val, int member,
                                const vtn_decoration *dec, void *data);
void vtn_param_decoration_cb(vtn_translator *b, vtn_value *val, int member,
                             const vtn_decoration *dec, void *data);

// ---- Phis (vtn_phis.cpp) --------------------------------------------------------------------

bool vtn_phi_declare_cb(vtn_translator *b, uint32_t opcode, const uint32_t *w, uint32_t count);
bool vtn_phi_fill_cb(vtn_translator *b, uint32_t opcode, const uint32_t *w, uint32_t count);

// ---- Function bodies (vtn_cfg.cpp) ----------------------------------------------------------

// The block of a label id; refused when it is not a block of the function being translated
// (a branch, merge or phi cannot name another function's blocks).
vtn_block *vtn_label_block(vtn_translator *b, uint32_t id);
void vtn_emit_function_body(vtn_translator *b, vtn_function *func,
                            vtn_instruction_handler handler);
void vtn_collect_switch_cases(vtn_translator *b, const uint32_t *w, nir_seq_list *cases);
void vtn_emit_return_value(vtn_translator *b, vtn_block *block);
// Whether a discard is a demote (the IR options' demote-style discards).
bool vtn_discard_is_demote(vtn_translator *b);
// An intrinsic without sources, indices or result, emitted at the builder.
nir_intrinsic_insn *vtn_emit_plain_intrinsic(vtn_translator *b, uint32_t intrinsic);
// The nop that ends a block's body, where the phi stores of its successors go.
nir_intrinsic_insn *vtn_emit_end_marker(vtn_translator *b);
// A one-component constant of a selector's bit size holding a case literal.
nir_value *vtn_literal_constant(vtn_translator *b, uint64_t literal, unsigned bit_size);
// The ior of the selector's compares with each literal of the case (false for none).
nir_value *vtn_case_literals_condition(vtn_translator *b, nir_value *sel,
                                       const vtn_switch_case *cse);

// ---- Structured control flow (vtn_structured_cfg.cpp, vtn_structured_emit.cpp) --------------

void vtn_analyse_structured_constructs(vtn_translator *b);
int vtn_block_successor_pos_compare(const void *a, const void *b);
vtn_switch_case *vtn_default_fallthrough_target(vtn_translator *b, const vtn_block *switch_merge,
                                                vtn_block *start, vtn_block *block);
uint32_t count_construct_stack(const util_growarray *stack);
vtn_cf_construct *top_construct(const util_growarray *stack);
vtn_cf_construct *vtn_find_innermost(uint32_t type, vtn_cf_construct *c);
bool vtn_is_single_block_loop(const vtn_cf_construct *c);
const char *vtn_branch_type_word(uint32_t type);
void vtn_emit_structured_body(vtn_translator *b, vtn_function *func,
                              vtn_instruction_handler handler);

// ---- Body instructions (vtn_body_dispatch.cpp, vtn_alu.cpp) ---------------------------------

bool vtn_body_insn_dispatch(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                            uint32_t count);
bool vtn_alu_handle_instruction(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                                uint32_t count);
bool vtn_alu_handle_bitcast(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                            uint32_t count);
bool vtn_composite_insn_handler(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                                uint32_t count);
// Component c of a value (the value itself for c 0 of one component; a constant of a
// constant when the builder folds; else a one-component mov).
nir_value *vtn_build_channel(vtn_translator *b, nir_value *value, unsigned c);
// OpSelect of whole trees: bcsel at every leaf with the same condition.
vtn_ssa_tree *vtn_select_ssa_tree(vtn_translator *b, nir_value *cond, vtn_ssa_tree *x,
                                  vtn_ssa_tree *y);
// A tree of the type's IR type (layout removed) with the leaves of another tree of that shape.
vtn_ssa_tree *vtn_ssa_tree_retype(vtn_translator *b, const vtn_ssa_tree *tree, const vtn_type *t);
// One of n values chosen by a dynamic index, through a balanced tree of bcsel on ilt.
nir_value *nir_select_from_value_array(nir_build_ctx *b, nir_value *const *values, unsigned n,
                                       nir_value *index);
// The value kinds (nir_alu_type bases) a conversion opcode converts from and to.
uint32_t vtn_conversion_src_base(uint32_t opcode);
uint32_t vtn_conversion_dst_base(uint32_t opcode);
// The IR opcode of a conversion between the type codes (nir_conversion_opcode); the translation
// fails when the IR has none, as for a result type of the wrong kind (a float of 1 or 8 bits).
uint32_t vtn_conversion_opcode(vtn_translator *b, uint32_t opcode, nir_alu_type_code src,
                               nir_alu_type_code dst, unsigned rounding);

// ---- ALU float controls, RelaxedPrecision and rounding (vtn_alu_float_controls.cpp) -------

// IR rounding modes.
inline constexpr uint32_t VTN_ROUND_UNDEFINED = 0;
inline constexpr uint32_t VTN_ROUND_NEAREST_EVEN = 1;
inline constexpr uint32_t VTN_ROUND_UP = 2;
inline constexpr uint32_t VTN_ROUND_DOWN = 3;
inline constexpr uint32_t VTN_ROUND_TOWARD_ZERO = 4;

inline bool vtn_is_kernel(const vtn_translator *b)
{
  return b->stage == ZORN_SHADER_KERNEL;
}

// Sets the builder's float controls for an instruction: the module's defaults for the float
// kinds of the result and of the first operand (either may be null), replaced by the result's
// FPFastMathMode, with NoContraction making it exact.
void vtn_set_fp_math_ctrl_for_alu(vtn_translator *b, vtn_value *result, vtn_value *operand);
// The builder's float controls between instructions: none, every transform is allowed.
inline constexpr uint32_t nir_fp_fast_math = 0;
// Whether the options compute RelaxedPrecision results in 16 bits and the id carries it.
bool vtn_value_is_relaxed_precision(vtn_translator *b, uint32_t id);
// A 32-bit float (f2fmp) or integer (i2imp) value as 16 bits; others unchanged.
nir_value *vtn_mediump_downconvert(nir_build_ctx *nb, unsigned base_kind, nir_value *v);
vtn_ssa_tree *vtn_mediump_downconvert_tree(vtn_translator *b, vtn_ssa_tree *tree);
// The 16-bit leaves of a tree of a 32-bit type widened back (i2i32, f2f32, u2u32).
vtn_ssa_tree *vtn_mediump_upconvert_tree(vtn_translator *b, vtn_ssa_tree *tree);
uint32_t vtn_rounding_mode_to_ir(vtn_translator *b, uint32_t mode);

// ---- ALU conversions, matrices, dot products, derivatives (vtn_alu_*.cpp) -----------------

nir_value *vtn_alu_emit_conversion(vtn_translator *b, uint32_t opcode, vtn_value *result,
                                   const glsl_type *dest, const glsl_type *src_type,
                                   nir_value *v);
// The product of two matrix trees (a vector is a one-column matrix).
vtn_ssa_tree *vtn_alu_matrix_multiply(vtn_translator *b, vtn_ssa_tree *left,
                                      vtn_ssa_tree *right);
// Every column multiplied by the scalar (fmul for float kinds, imul for integer kinds).
vtn_ssa_tree *vtn_alu_matrix_scale(vtn_translator *b, vtn_ssa_tree *matrix, nir_value *scalar);
// The matrix rules of an ALU instruction with a float-matrix operand.
vtn_ssa_tree *vtn_alu_matrix_op(vtn_translator *b, uint32_t opcode, vtn_ssa_tree *const *src,
                                uint32_t num_src, const glsl_type *dest);
// OpOuterProduct: column i is x times component i of y.
vtn_ssa_tree *vtn_alu_outer_product(vtn_translator *b, nir_value *x, nir_value *y,
                                    const glsl_type *dest);
nir_value *vtn_alu_emit_derivative(vtn_translator *b, nir_value *v, uint32_t intrinsic);
bool vtn_alu_integer_dot(vtn_translator *b, uint32_t opcode, const uint32_t *w, uint32_t count);
// OpFDot2MixAcc32VALVE, OpFDot2MixAcc16VALVE and OpFDot4MixAcc32VALVE.
nir_value *vtn_alu_dot_mix(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                           nir_value *const *src);
nir_value *vtn_alu_widen_unsigned_cb(nir_build_ctx *nb, nir_value *v, unsigned bit_size);
nir_value *vtn_alu_widen_signed_cb(nir_build_ctx *nb, nir_value *v, unsigned bit_size);

// ---- Result types (vtn_result_types.cpp) ----------------------------------------------------

bool vtn_set_instruction_result_type(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                                     uint32_t count);
