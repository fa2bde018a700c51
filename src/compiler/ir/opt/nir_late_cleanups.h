// Late clean-ups of the back end's preparation: bitfield-insert chains, comparisons kept next
// to their users, store data narrowed to what is written, conversions split in two steps,
// register accesses normalised after leaving SSA form, tessellation levels as vectors, struct
// variables split into their members, byte copies made typed, uniform-address atomics.
#pragma once

#include "compiler/ir/nir.h"

// ---- Bitfield-insert chains --------------------------------------------------------------------

// bfi(mO, b, bfi(mI, a, 0)) with constant, disjoint masks and bit 0 in mO becomes
// bfi(mI, a, iand(mO, b)): one insert where two were chained. The old inserts are left for
// dead-code elimination.
bool nir_pass_combine_bitfield_inserts(nir_shader_ir *shader);

// ---- Comparison rematerialisation --------------------------------------------------------------

// True for the integer and float comparisons (feq, fge, flt, fneu, ieq, ige, ilt, ine, uge,
// ult and their 32-bit-boolean forms).
bool nir_alu_is_rematerialisable_compare(const nir_alu_insn *alu);
// A comparison used only as an if or select condition gets a copy in every other block that
// uses it, and an ALU value only compared against zero gets a copy next to each comparison in
// another block. The originals stay for dead-code elimination.
bool nir_pass_rematerialise_compares(nir_shader_ir *shader);

// ---- Store shrinking ---------------------------------------------------------------------------

// A component count above 5 rounded up to a vector size (8 or 16); 1 to 5 stay.
unsigned nir_vector_size_for(unsigned n);

// The data operand of stores narrowed to the components up to the highest written one (image
// stores to the channels of their format, when asked); stores that write nothing go.
bool nir_pass_shrink_stores(nir_shader_ir *shader, bool shrink_image_stores);

// ---- Vector shrinking --------------------------------------------------------------------------

// Shrinks a load's or undefined value's result to the components read: trailing ones always,
// leading ones too when shrink_start is set and the load can move its start (a component index
// or an offset) and every use is an ALU operand. Never when an intrinsic reads the value.
bool nir_shrink_load_dest(nir_value *def, bool shrink_start);
// Values narrowed to the components read: loads and undefined values, per-component ALU
// results and constants (compacted and deduplicated), sparse loads whose residency is unread,
// vector constructors whose users read disjoint parts (split into smaller constructors), phi
// components that only feed back into the phi.
bool nir_pass_shrink_vectors(nir_shader_ir *shader, bool shrink_start);

// ---- Conversion splitting ----------------------------------------------------------------------

struct nir_split_conversion_options {
   // The intermediate bit size for a conversion, or 0 to leave it alone.
   unsigned (*callback)(const nir_alu_insn *alu, void *data);
   void *data;
   // A round-toward-zero double-to-half conversion takes its first step through a
   // convert_alu_types intrinsic.
   uint8_t allow_convert_intrinsic;
};

// Each conversion the callback picks becomes two through an intermediate type. Conversions
// that saturate, or round other than to nearest-even or toward zero, are never split: the
// second step could not carry that.
bool nir_pass_split_conversions(nir_shader_ir *shader, const nir_split_conversion_options *options);

// ---- Register access normalisation -------------------------------------------------------------

// Loads of registers get a copy when their value is read in another block or after a store to
// the register (indirect loads always); stores get a copy of their value unless it is computed
// in the block for that store alone with no read of the register in between. True when
// anything changed (a copy was made or a declaration moved to the top), so that the pass can
// stand in a fixed-point loop.
bool nir_pass_normalize_register_access(nir_shader_ir *shader);

// ---- Tessellation levels as vectors ------------------------------------------------------------

// True for the outer and inner tessellation-level variables (by location).
bool nir_var_is_tess_level(const nir_variable *var);
// In tessellation control shaders (outputs) and evaluation shaders (inputs) the compact float
// arrays of the levels become float vectors, and element accesses whole-vector ones. True when
// a variable was retyped.
bool nir_pass_tess_levels_to_vectors(nir_shader_ir *shader);

// ---- Struct variable splitting -----------------------------------------------------------------

// Every variable of the modes whose type is a struct (or an array of structs) becomes one
// variable per leaf member, named after the member path and keeping every enclosing array
// level (the variable's own outermost). A variable used other than through member chains down
// to vectors and scalars (a whole-struct copy, a call parameter) stays whole.
bool nir_pass_struct_vars_to_members(nir_shader_ir *shader, uint32_t modes);

// ---- Memcpy optimisation -----------------------------------------------------------------------

// True when the type's explicit layout covers every byte (vectors and scalars but booleans,
// arrays and matrices whose stride is their element's packed size, structs whose members
// follow each other without gaps); its size then goes to *size.
bool nir_memcpy_type_is_packed(const glsl_type *type, uint32_t *size);
// Byte copies (memcpy_deref) become copy_deref between derefs of one type, a load and store
// for vectors and scalars, or nothing for empty copies and copies onto themselves; byte-pointer
// casts around the copied derefs are peeled first.
bool nir_pass_optimise_memcpy(nir_shader_ir *shader);

// ---- Uniform-address atomics -------------------------------------------------------------------

uint32_t nir_invocation_id_dependence(nir_value *v, unsigned comp);
uint32_t nir_cond_single_invocation_bits(nir_value *v, unsigned comp);
// An atomic on a uniform address (with an operation that has an ALU counterpart, or an
// exchange of a uniform value) becomes one elected atomic of the subgroup's reduction; each
// invocation rebuilds its result from the old value and an exclusive scan. In fragment shaders
// the rewrite excludes helper invocations unless the argument says the atomics are already
// predicated. True when an atomic was rewritten.
bool nir_pass_uniform_atomics(nir_shader_ir *shader, bool fs_atomics_predicated);

// ---- IR memory sweep ---------------------------------------------------------------------------

// Frees every allocation of the shader that it no longer reaches: memory-context blocks that
// are reached are kept under the shader, slab objects (instructions, values, variables) that
// are reached are kept live, everything else goes. Every body's metadata is dropped.
void nir_shader_sweep_memory(nir_shader_ir *shader);
// The steps of the sweep, on one object and what it reaches.
void nir_sweep_variable(nir_shader_ir *shader, nir_variable *var);
void nir_sweep_const_tree(nir_shader_ir *shader, nir_const_init *tree);
void nir_sweep_cf_node(nir_shader_ir *shader, nir_cf_item *node);
void nir_sweep_block(nir_shader_ir *shader, nir_bblock *block);

// ---- Array and vector variable shrinking -------------------------------------------------------

struct util_hashmap;

// One array level of a variable (outermost first): its length (the declared one, later the
// new one), the highest index each kind of access reaches, whether the whole level is used by
// a copy whose partner is not tracked, and the partner levels of whole-level copies.
struct nir_shrink_level {
   uint32_t array_len;
   uint32_t max_read_const;
   uint32_t max_read_var;
   uint32_t max_written_const;
   uint32_t max_written_var;
   uint8_t has_external_copy;
   util_hashset *levels_copied;
};

// What the accesses of an array (or matrix) variable of vectors or scalars need.
struct nir_shrink_usage {
   nir_variable *var;
   uint16_t all_comps; // the innermost vector's components
   uint16_t comps_read;
   uint16_t comps_written;
   uint16_t comps_kept;
   uint8_t has_external_copy; // copied to or from something untracked
   uint8_t has_complex_use;
   util_hashset *vars_copied; // usage records of copy partners
   uint32_t num_levels;
   nir_shrink_level levels[];
};

// The variable's usage record (created when asked, for arrays and matrices of vectors or
// scalars only), or none.
nir_shrink_usage *nir_shrink_get_usage(nir_variable *var, util_hashmap *table, bool create,
                                       void *mem_ctx);
nir_shrink_usage *nir_shrink_usage_of_deref(nir_deref_insn *deref, util_hashmap *table,
                                            bool create, void *mem_ctx);
// True when a constant index of the chain is at or beyond its level's (new) length.
bool nir_shrink_index_out_of_range(nir_deref_insn *deref, const nir_shrink_usage *usage);
// Records an access of the deref reading and writing the given components, copied from or to
// the partner deref (or none).
void nir_shrink_record_access(nir_deref_insn *deref, uint32_t read, uint32_t written,
                              nir_deref_insn *partner, util_hashmap *table,
                              util_hashmap *bound_cache, uint32_t modes, void *mem_ctx,
                              nir_shader_ir *shader);
// Decides what every recorded variable of the list keeps and retypes (or removes) it; true when
// any variable changed.
bool nir_shrink_apply(nir_shader_ir *shader, nir_seq_list *vars, uint32_t modes, util_hashmap *table);
// A zero-filled constant tree of the type with the null flag set.
nir_const_init *nir_const_tree_null_of_type(void *mem_ctx, const glsl_type *type);
// Variables of the modes that are arrays (at any depth) or matrices of vectors or scalars lose
// unused components and the elements beyond the highest reachable index; unused variables and
// accesses of removed parts go. True when a variable or an access changed.
bool nir_pass_shrink_array_vars(nir_shader_ir *shader, uint32_t modes);

// ---- IO variable merging -----------------------------------------------------------------------

struct nir_build_ctx;

// The slots the merging tables hold; variables at slot 96 or above are left as they are.
inline constexpr unsigned NIR_MERGE_IO_SLOTS = 96;
// The merged variable covering each slot and component.
typedef nir_variable *nir_merge_io_table[NIR_MERGE_IO_SLOTS][4];

// Two interface variables can share one merged variable (array lengths compared only when
// asked).
bool nir_merge_io_vars_compatible(const nir_shader_ir *shader, const nir_variable *a,
                                  const nir_variable *b, bool compare_arrays);
// Builds the merged variables of one mode: components of a slot into one vector variable,
// runs of neighbouring slots into one vec4 (array) variable whose slots get their flag set.
// The replaced variables are collected. False when nothing was merged.
bool nir_merge_io_build_vars(nir_shader_ir *shader, uint32_t mode, nir_merge_io_table table,
                             uint8_t slot_flags[NIR_MERGE_IO_SLOTS], util_growarray *replaced);
// The deref of a merged array-of-slots variable that reaches the old deref's slot.
nir_deref_insn *nir_merge_io_new_deref(unsigned stage, nir_build_ctx *b, nir_variable *var,
                                       nir_deref_insn *old, int slot_diff);
// The slot of a deref relative to its variable, plus base.
nir_value *nir_io_deref_slot_offset(nir_build_ctx *b, nir_deref_insn *deref, nir_value *base,
                                    bool vs_input, bool per_vertex);
// A vector of the type's base kind and the given width in every array level of the type.
const glsl_type *glsl_vector_with_array_shape(const glsl_type *type, unsigned components);
// Inputs (mode 4) and outputs (mode 8) that share or neighbour locations are merged into fewer,
// wider variables and every access moved onto them; the replaced variables become shader
// temporaries. True when a variable was merged.
bool nir_pass_merge_io_vars(nir_shader_ir *shader, uint32_t modes);
