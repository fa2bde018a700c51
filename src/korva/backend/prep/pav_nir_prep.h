// The back end's passes over the shader IR before translation: early lowering (once per shader,
// before any key is known), stage-pair linking, key specialisation, the stage input and output
// lowering, late lowering, and the lowerings and mapping helpers the compile entries and the
// translators call. None of them fails; each changes the shader in place.
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"
#include "compiler/ir/lower/nir_mem_access_split.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/pav_program_info.h"
#include "korva/backend/pav_vue_map.h"

struct nir_build_ctx;
struct util_hashmap;

// What early lowering is given; callers without a software 64-bit float library pass it zeroed.
struct pav_nir_compiler_opts {
  nir_shader_ir *softfp64; // the software implementation of 64-bit float operations, or null
  bool robust_image_access;
};

// Robustness bits of late lowering (the key's robust_flags).
enum pav_robustness_flags : uint32_t {
  PAV_ROBUST_UBO = 0x1,  // uniform-buffer accesses stay in bounds
  PAV_ROBUST_SSBO = 0x2, // storage-buffer accesses stay in bounds
};

// ---- The preparation pipeline ----------------------------------------------------------------

void pav_nir_early_lowering(const pav_compiler *compiler, nir_shader_ir *shader,
                            const pav_nir_compiler_opts *opts);
void pav_nir_optimize_loop(nir_shader_ir *shader, bool is_scalar,
                           const korva_device_info *devinfo);
void pav_nir_link_stage_pair(const pav_compiler *compiler, nir_shader_ir *producer,
                             nir_shader_ir *consumer);
// dispatch_width: 8 for the vertex, tessellation and geometry stages; the SIMD width of compute.
// True when it optimised the shader and the optimisation loop settled.
bool pav_nir_specialise_for_key(nir_shader_ir *shader, const pav_compiler *compiler,
                                const pav_program_key *key, unsigned dispatch_width);
// settled: the caller knows that the optimisation loop settled on the shader (with the stage's
// scalar flag) and that nothing has changed the shader since.
void pav_nir_late_lowering(nir_shader_ir *shader, const pav_compiler *compiler,
                           bool debug_enabled, uint32_t robust_flags, bool settled = false);
// The subgroup size the shader reports at hardware size hw_size (0: it may vary between draws).
uint32_t pav_nir_reported_subgroup_size(const nir_shader_ir *shader, uint32_t hw_size);
// The sampler key's texture rewrites; returns the texture pass's progress.
bool pav_nir_apply_sampler_key(nir_shader_ir *shader, const korva_device_info *devinfo,
                               const pav_sampler_prog_key *sampler_key);

// The optimisation loop that reports, through log_to's performance log when it is not null, a
// loop stopped at the round limit. True when the loop settled: its last round found nothing to
// do, so that the loop would change nothing in the shader it left (the function temporaries it
// drops at the end were unused when its steps last ran); false at the round limit.
bool pav_nir_optimize_loop_logged(nir_shader_ir *shader, bool is_scalar,
                                  const korva_device_info *devinfo, const pav_compiler *log_to);
// Rounds every fixed-point loop of the preparation may run. No shader needs nearly as many; a
// loop that reaches it has passes that undo each other.
inline constexpr unsigned PAV_NIR_MAX_ROUNDS = 256;
// Runs round until it makes no progress, at most PAV_NIR_MAX_ROUNDS times; false when the
// limit stopped it (a debug build asserts; otherwise log_to's performance log names what).
bool pav_nir_repeat_until_stable(nir_shader_ir *shader, const pav_compiler *log_to,
                                 const char *what, bool (*round)(nir_shader_ir *, void *),
                                 void *data);
// Whether pass k of a round of count listed passes, of which none has changed the program yet,
// can be left out: the passes after the last change of the round before (last_changed, or count
// when none is known) found nothing to do in the program it left, and would find nothing again.
inline bool pav_listed_pass_settled(unsigned k, bool round_progress, unsigned last_changed,
                                    unsigned count) {
  return !round_progress && last_changed < count && k > last_changed;
}
// One step of a round of passes: its progress.
typedef bool (*pav_nir_round_step)(nir_shader_ir *shader, const void *data);
// Runs the steps in turn, round after round as pav_nir_repeat_until_stable does, except that a
// round in which nothing has changed the shader yet stops after the step that made the round
// before's last change: the steps after it found nothing to do in the shader that round left.
bool pav_nir_repeat_steps_until_stable(nir_shader_ir *shader, const pav_compiler *log_to,
                                       const char *what, const pav_nir_round_step *steps,
                                       unsigned count, const void *data);
// The same for steps whose progress and changes depend on the shader alone (they keep no state
// of their own): a loop that comes back to the shader of a recent round, with the same round
// state, repeats that cycle up to the limit, so it skips the whole cycles and ends with the
// shader and the result the limit would have left.
bool pav_nir_repeat_shader_steps_until_stable(nir_shader_ir *shader, const pav_compiler *log_to,
                                              const char *what, const pav_nir_round_step *steps,
                                              unsigned count, const void *data);
// The body of the last function marked as the entry point, or null.
nir_func_body *pav_nir_entry_body(nir_shader_ir *shader);
// Whether the stage compiles through the scalar back end.
bool pav_nir_stage_is_scalar(const pav_compiler *compiler, unsigned stage);
// The variable modes whose indirectly indexed derefs the stage's back end cannot handle.
uint32_t pav_nir_no_indirect_modes(const pav_compiler *compiler, unsigned stage);
// Indirectly indexed function-temporary arrays longer than this (the product of the indirectly
// indexed lengths) are not turned into branches over their elements where the stage's modes ask
// for it: they go to scratch memory. Registers could not hold their elements anyway, and the
// branches over every element at every access grow the program with the square of the length.
inline constexpr uint32_t PAV_NIR_MAX_UNROLLED_TEMP_LENGTH = 64;
// Turns the indirect derefs of pav_nir_no_indirect_modes into branches over the elements, the
// function-temporary ones up to PAV_NIR_MAX_UNROLLED_TEMP_LENGTH. Returns progress.
bool pav_nir_lower_no_indirect_derefs(const pav_compiler *compiler, nir_shader_ir *shader);

// ---- What the preparation tells the generic passes --------------------------------------------

// The bit size an instruction computes in (0 keeps it); data is the compiler.
unsigned pav_nir_bit_size_policy_cb(const nir_insn *insn, void *data);
// The piece of a memory access the data port executes in whole dwords, with shifts around
// them for smaller or unaligned pieces: every access of generation 7, and of the vec4 stages,
// whose messages read and write dwords only.
nir_mem_access_shape pav_nir_mem_access_size_dwords_cb(uint32_t intrinsic, uint8_t bytes,
                                                       uint8_t bit_size, uint32_t align_mul,
                                                       uint32_t align_offset, bool offset_is_constant,
                                                       uint32_t access, void *data);
// The piece of a memory access the data port executes; data is the device info.
nir_mem_access_shape pav_nir_mem_access_size_cb(uint32_t intrinsic, uint8_t bytes,
                                                uint8_t bit_size, uint32_t align_mul,
                                                uint32_t align_offset, bool offset_is_constant,
                                                uint32_t access, void *data);
// Whether two neighbouring accesses may merge into one of num_components components.
bool pav_nir_vectorize_mem_cb(uint32_t align_mul, uint32_t align_offset, uint32_t bit_size,
                              uint32_t num_components, int64_t gap, nir_intrinsic_insn *low,
                              nir_intrinsic_insn *high, void *data);
// Folds the second of two adjacent barriers into the first; false keeps both.
bool pav_nir_combine_barriers_cb(nir_intrinsic_insn *first, nir_intrinsic_insn *second,
                                 void *data);
// Whether an explicit-gradient sample is lowered; data is the device info.
bool pav_nir_lower_txd_cb(const nir_tex_insn *tex, const void *data);

// ---- Stage inputs and outputs ----------------------------------------------------------------

// The three states of a fragment key's multisampling fields.
enum pav_sometimes : uint32_t {
  PAV_SOMETIMES_NEVER = 0,
  PAV_SOMETIMES_RUNTIME = 1, // the run-time multisampling flags decide
  PAV_SOMETIMES_ALWAYS = 2,
};

// Tessellation primitive modes of the evaluation stage.
enum pav_tess_primitive_mode : uint32_t {
  PAV_TESS_TRIANGLES = 1,
  PAV_TESS_QUADS = 2,
  PAV_TESS_ISOLINES = 3,
};

// Attribute locations with a workaround byte (the edge flag is the last).
inline constexpr uint32_t PAV_MAX_VERTEX_ATTRIBUTES = 32;

// The varying slot an IO intrinsic addresses (the location of its IO semantics).
unsigned pav_nir_io_location(const nir_intrinsic_insn *in);
// The slot sizes of the input and output lowering as IO type-size callbacks.
uint32_t pav_nir_slots_dual(const glsl_type *type, bool bindless);
uint32_t pav_nir_slots_single(const glsl_type *type, bool bindless);
// The start every input and output lowering but those of fragment and VUE outputs shares:
// driver locations from the API locations, the variables of the mode as IO intrinsics with
// 64-bit values in 32-bit halves, and constant folding.
void pav_nir_lower_io_common(nir_shader_ir *shader, uint32_t mode);

// attrib_wa_flags: one byte of vertex-attribute workaround flags per attribute location
// (PAV_MAX_VERTEX_ATTRIBUTES of them; null: none): bits 0-2 the leading components rescaled
// from 16.16 fixed point, 0x08 normalise, 0x10 swap red and blue, 0x20 sign-extend 10-10-10-2
// data, 0x40 convert integers to float.
void pav_nir_lower_vs_inputs(nir_shader_ir *shader, bool edgeflag_is_last,
                             const uint8_t *attrib_wa_flags);
void pav_nir_lower_vue_inputs(nir_shader_ir *shader, const pav_vue_map *vue_map);
void pav_nir_lower_tes_inputs(nir_shader_ir *shader, const pav_vue_map *vue_map);
// tes_primitive_mode: 1 triangles, 2 quads, 3 isolines.
void pav_nir_lower_tcs_outputs(nir_shader_ir *shader, const pav_vue_map *vue_map,
                               unsigned tes_primitive_mode);
void pav_nir_lower_fs_inputs(nir_shader_ir *shader, const korva_device_info *devinfo,
                             const pav_fs_program_key *key);
void pav_nir_assign_vue_output_slots(nir_shader_ir *shader);
// The fragment outputs as intrinsics whose bases are twice their location plus the
// dual-source index; constant offsets are kept apart from the bases.
void pav_nir_lower_fs_outputs(nir_shader_ir *shader);
bool pav_nir_apply_attribute_workarounds(nir_shader_ir *shader, const uint8_t *attrib_wa_flags);
// The per-block rewrite of the tessellation-level and patch-slot IO shared by the two lowerings
// above; b is a builder on the block's body.
bool pav_nir_remap_patch_io(nir_bblock *block, nir_build_ctx *b, const pav_vue_map *vue_map,
                            unsigned primitive_mode);
// Where element `element` of a tessellation-level varying lies in the patch header for the
// primitive mode: the header slot (0 or 1; -1 when the domain has no dword for it) and the
// component in *component.
int pav_tess_level_header_slot(unsigned varying, unsigned element, unsigned primitive_mode,
                               unsigned *component);
// Colour 0's alpha dithered into the sample-mask write; false (all metadata kept) when the
// shader lacks a sample-mask write or a four-component colour 0.
bool pav_nir_lower_alpha_to_coverage(nir_shader_ir *shader, const pav_fs_program_key *key,
                                     const pav_fragment_program_info *prog_data);

// ---- Lowerings the compile entries and the driver call ---------------------------------------

// Local invocation ids and index, workgroup and subgroup ids as the scalar back end has them.
bool pav_nir_lower_compute_builtins(nir_shader_ir *shader);
// Run first for tessellation control when the key asks for it: inside levels of at most 1.0
// become 2.0 when any level written exceeds 1.0.
void pav_nir_tcs_quads_level_fixup(nir_shader_ir *shader);
// A count of 0 reads the vertex count from the thread's tessellation configuration.
bool pav_nir_lower_patch_vertices_in(nir_shader_ir *shader, uint32_t input_vertices);

struct pav_storage_image_lower_opts {
  const korva_device_info *devinfo;
  bool lower_loads;
  bool lower_stores;
  bool lower_atomics;
  bool lower_get_size;
  bool robust_image_access;
};
bool pav_nir_lower_storage_images(nir_shader_ir *shader, const pav_storage_image_lower_opts *opts);

// ---- Mapping helpers -------------------------------------------------------------------------

// Memory-atomic operation codes of the data-port messages.
enum pav_hw_atomic_op : uint8_t {
   PAV_HW_ATOMIC_INC = 8,
   PAV_HW_ATOMIC_DEC = 9,
   PAV_HW_ATOMIC_MOV = 11, // exchange
   PAV_HW_ATOMIC_ADD = 12,
   PAV_HW_ATOMIC_IMIN = 14,
   PAV_HW_ATOMIC_IMAX = 15,
   PAV_HW_ATOMIC_UMIN = 16,
   PAV_HW_ATOMIC_UMAX = 17,
   PAV_HW_ATOMIC_CMPWR = 18,
   PAV_HW_ATOMIC_FADD = 19,
   PAV_HW_ATOMIC_FMIN = 21,
   PAV_HW_ATOMIC_FMAX = 22,
   PAV_HW_ATOMIC_FCMPWR = 23,
   PAV_HW_ATOMIC_AND = 24,
   PAV_HW_ATOMIC_OR = 25,
   PAV_HW_ATOMIC_XOR = 26,
};

// The shader's float-controls word (float_controls_execution_mode).
enum pav_float_controls_bits : uint32_t {
   PAV_FLOAT_CONTROLS_DENORM_PRESERVE_FP16 = 0x1,
   PAV_FLOAT_CONTROLS_DENORM_PRESERVE_FP32 = 0x2,
   PAV_FLOAT_CONTROLS_DENORM_PRESERVE_FP64 = 0x4,
   PAV_FLOAT_CONTROLS_DENORM_FLUSH_FP16 = 0x8,
   PAV_FLOAT_CONTROLS_DENORM_FLUSH_FP32 = 0x10,
   PAV_FLOAT_CONTROLS_DENORM_FLUSH_FP64 = 0x20,
   PAV_FLOAT_CONTROLS_ROUND_RTE_ANY = 0x1c0, // nearest even, 16, 32 or 64 bits
   PAV_FLOAT_CONTROLS_ROUND_RTZ_ANY = 0xe00, // toward zero, 16, 32 or 64 bits
};

// The float-mode bits of the thread's control register.
enum pav_float_mode_bits : uint32_t {
   PAV_FLOAT_MODE_ROUNDING = 0x30, // the rounding field: 0 nearest even
   PAV_FLOAT_MODE_RTZ = 0x30,      // round toward zero
   PAV_FLOAT_MODE_DENORM_PRESERVE_FP64 = 0x40,
   PAV_FLOAT_MODE_DENORM_PRESERVE_FP32 = 0x80,
   PAV_FLOAT_MODE_DENORM_PRESERVE_FP16 = 0x400,
   PAV_FLOAT_MODE_ALL = 0x4f0,
};

// The conditional modifier of an IR comparison opcode (none for other opcodes).
uint8_t pav_cmod_for_nir_compare(uint32_t alu_op);
// The memory-atomic operation code of an atomic intrinsic: an add of the constant 1 or -1 is an
// increment or a decrement (0 for the operations without a code).
unsigned pav_hw_atomic_op_for_intrinsic(const nir_intrinsic_insn *insn);
// The register type of an IR ALU type code (base type with its bit size).
unsigned pav_reg_type_for_nir_alu_type(const korva_device_info *devinfo, uint8_t alu_type);
// The float-mode bits of the float-controls word; *mask gets the bits the shader's start sets
// (all of them for an empty word, so that the defaults are written).
uint32_t pav_float_controls_mode_bits(uint32_t execution_mode, uint32_t *mask);

// The boolean-resolve status, in the two low bits of an instruction's pass flags.
enum pav_bool_resolve_status : uint8_t {
   PAV_BOOL_NOT_BOOLEAN = 0,
   PAV_BOOL_NEEDS_RESOLVE = 1, // made 0/-1 where it is produced
   PAV_BOOL_UNRESOLVED = 2,    // a comparison result that may stay unresolved
   PAV_BOOL_NO_RESOLVE = 3,    // needs no resolve
};
inline constexpr uint8_t PAV_BOOL_RESOLVE_MASK = 0x3;
// Writes the boolean-resolve status of every instruction (for generations up to 5).
void pav_nir_analyze_boolean_resolves(nir_shader_ir *shader);

// ---- Small-integer promotion -----------------------------------------------------------------

// Every 8- and 16-bit value of a vector-stage shader becomes a 32-bit value with the small
// value's bits in its low bits and zeros above (16-bit floats as their half-float bits), and
// the operations on them compute in 32 bits. Does nothing when the environment option
// PAV_DISABLE_PROMOTE_SMALL_INTS is true (read at every call).
bool pav_nir_promote_small_ints(nir_shader_ir *shader);
// Operand src of an ALU instruction as a 32-bit value the opcode can compute on: a promoted
// float as a 32-bit float, a promoted signed operand of the opcodes that read the sign
// sign-extended, any other as it is. recorded_sizes maps promoted values to their size before
// promotion (pointer keys, sizes as pointer-sized integers).
nir_value *pav_nir_promoted_alu_operand(nir_build_ctx *b, nir_alu_insn *alu, unsigned src,
                                        util_hashmap *recorded_sizes);
// The low n bits of the value sign-extended to 32 bits (the value itself for n = 32).
nir_value *pav_nir_sign_extend_from(nir_build_ctx *b, nir_value *value, unsigned n);
// Per component, the 32-bit float of the half-float bits in the low 16 bits.
nir_value *pav_nir_half_bits_to_float(nir_build_ctx *b, nir_value *value);
// Per component, the half-float bits of a 32-bit float, rounded to nearest even or toward zero.
nir_value *pav_nir_float_to_half_bits(nir_build_ctx *b, nir_value *value, bool toward_zero);

// ---- Small lowering passes -------------------------------------------------------------------

// Size queries of array images and textures (txs with the array flag, image_size and
// bindless_image_size with image_array, image_deref_size of an array image type) report 0
// layers when every other component is 0 and at least 1 otherwise.
bool pav_nir_clamp_array_image_sizes(nir_shader_ir *shader);
// Rewrites one instruction when it is such a query (the builder's cursor moves after it).
bool pav_clamp_array_size_instr(nir_build_ctx *b, nir_insn *insn);
// values[index] for start <= index < end, picked by a balanced tree of selections.
nir_value *pav_select_by_index_tree(nir_build_ctx *b, nir_value *const *values, nir_value *index,
                                    unsigned start, unsigned end);

// An fadd fed (through mov, fneg and fabs) by an fmul used only by additions becomes an ffma,
// unless contraction is forbidden on the way.
bool pav_nir_fuse_multiply_add(nir_shader_ir *shader);
// The fmul an operand of count components reads through moves, negations and absolute values,
// or null; swizzle (16 entries, identity on entry) becomes the composed swizzle, and the flags
// say what sits between.
nir_alu_insn *pav_fma_find_multiply(const nir_alu_operand *src, unsigned count, uint8_t swizzle[16],
                                    bool *negate, bool *absolute);
// Every use of the value is an fadd, or a mov, fneg or fabs whose uses are again so.
bool pav_fma_uses_all_adds(const nir_value *value);

// 32-bit imul with an operand known to fit in 16 bits becomes imul_32x16 or umul_32x16, the
// narrow operand second.
bool pav_nir_narrow_mul_32x16(nir_shader_ir *shader);
// Signed 32-bit bounds of one component; returns the root operation of the range: 0 none,
// 1 negation, 2 absolute value (3 both).
unsigned pav_signed_range_of_scalar(nir_shader_ir *shader, util_hashmap *range_cache,
                                    nir_value *value, unsigned component, int32_t *lo, int32_t *hi);
// What the conversion splitting of a shader depends on: the device and whether the stage is
// compiled by the scalar back end.
struct pav_conversion_split_env {
   const korva_device_info *devinfo;
   bool scalar;
};
// The intermediate bit size of a conversion (32 between 16-bit floats or 8-bit values and
// 64-bit ones; with data, a pav_conversion_split_env, also between any 16-bit and 64-bit values
// on generation 7.0 and in vec4 stages; else 0): the callback of the conversion splitting.
unsigned pav_nir_conversion_split_bits_cb(const nir_alu_insn *conversion, void *data);

// Residency codes (one bit per subgroup invocation) become bit arithmetic, sparse image loads an
// image load plus a sparse texel fetch, sparse texture operations with a comparison the
// operation without residency plus a residency-only one without the comparison.
bool pav_nir_lower_sparse_residency(nir_shader_ir *shader);
// Rewrites one image_sparse_load or bindless_image_sparse_load at the builder's shader.
void pav_lower_sparse_image_load(nir_build_ctx *b, nir_intrinsic_insn *intrinsic);

// Interpolations at a sample index that may differ between the invocations of a subgroup run in
// a loop over the distinct indices, one index for all invocations of each iteration.
bool pav_nir_lower_divergent_sample_interp(nir_shader_ir *shader);
