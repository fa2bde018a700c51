// Passes over shader inputs, outputs and indexed variables: the input patch's vertex count
// and run-time array indices made into control flow.
#pragma once

#include "compiler/ir/nir_builder.h"
#include "util/containers/hash_set.h"

#include <vector>

// Every load_patch_vertices_in becomes the static count (when not 0) or a load of the uniform
// "gl_PatchVerticesIn" filled from the state slot the tokens name. Count 0 without tokens
// changes nothing.
bool nir_pass_lower_patch_vertices(nir_shader_ir *shader, uint32_t static_count,
                                   const uint16_t *tokens);

// Loads, stores and interpolations through a run-time array index of the given variable
// modes (and of compact arrays the stage cannot index) become a balanced tree of ifs with a
// constant index in each leaf. Arrays whose indirectly indexed lengths multiply to more than
// max_length are left alone (0xffffffff: no limit).
bool nir_pass_lower_indirect_derefs(nir_shader_ir *shader, uint32_t modes, uint32_t max_length);
// The same over one block with a builder on its body; with a variable set only accesses to
// its variables are lowered. A lowering splits the block: the walk of the body goes on with
// the blocks after it.
bool nir_indirect_derefs_block(nir_bblock *block, nir_build_ctx *b, uint32_t modes,
                               const util_hashset *vars, uint32_t max_length);

// ---- Non-uniform access lowering -------------------------------------------------------------

struct nir_nonuniform_options {
   // nir_nonuniform_types bits (nir_opt.h): the kinds of access to lower.
   uint32_t types;
   // Asked for every texture, sampler or offset source that would be lowered; false leaves
   // the source alone. May be null.
   bool (*tex_src_filter)(const nir_tex_insn *tex, unsigned src, void *data);
   // The components of a multi-component handle to make uniform; null means all.
   uint32_t (*handle_mask_callback)(const nir_operand *handle, void *data);
   void *callback_data;
};

// The key of a group of accesses that one loop serves.
struct nir_nonuniform_group_key {
   uint32_t words[7];
};

// Wraps every access of the given kinds marked non-uniform in a loop over the subgroup's
// distinct handles; accesses with the same handle that may move together share a loop.
bool nir_pass_lower_nonuniform_access(nir_shader_ir *shader, const nir_nonuniform_options *options);
bool nir_impl_lower_nonuniform_access(nir_func_body *impl, const nir_nonuniform_options *options);
// Adds an intrinsic access to its group (state: the pass's grouping state); true when it
// joined one.
bool nir_nonuniform_collect(void *state, nir_intrinsic_insn *in, unsigned handle, uint32_t kind);
uint32_t nir_nonuniform_key_hash(const void *key);
bool nir_nonuniform_key_equal(const void *a, const void *b);

// ---- IO through temporaries ----------------------------------------------------------------

// Inputs, outputs and pixel-local variables of the modes become shader temporaries that every
// access keeps naming; clones become the interface variables, copied from at the top of the
// entry point and to before its exits (geometry shaders: before every vertex emitted). Vertex,
// tessellation-evaluation, geometry and fragment shaders only; true when a variable was
// shadowed.
bool nir_pass_io_through_temporaries(nir_shader_ir *shader, nir_func_body *entry, uint32_t modes);
// The interface clone of a variable, which takes its name; the variable becomes a temporary.
nir_variable *nir_var_make_io_shadow(nir_shader_ir *shader, nir_variable *var);
// copy_derefs dst[i] <- src[i] for the pairs whose values matter in the stream.
void nir_emit_io_copies(nir_build_ctx *b, const std::vector<nir_variable *> &dst,
                        const std::vector<nir_variable *> &src, unsigned stream);
// The same chain on another variable.
nir_deref_insn *nir_deref_clone_onto_var(nir_build_ctx *b, nir_variable *var, nir_deref_insn *deref);
// Interpolates the input side of the remaining chain (null-terminated) into the temporary side,
// every element where an index is not constant.
void nir_emit_interp_copies(nir_build_ctx *b, nir_deref_insn **chain, nir_deref_insn *temp,
                            nir_deref_insn *input, nir_intrinsic_insn *interp);

// ---- Varying linking ----------------------------------------------------------------------

// Removes the generic outputs of the producer that the consumer does not read and the inputs of
// the consumer that the producer does not write, per slot and component, with their accesses.
bool nir_pass_remove_unused_varyings(nir_shader_ir *producer, nir_shader_ir *consumer);
// Removes the variables of the mode whose slots the used masks (one per component; and for
// outputs, the shader's own reads) do not cover.
bool nir_pass_remove_unused_io_vars(nir_shader_ir *shader, uint32_t mode, const uint64_t used[4],
                                    const uint64_t used_patch[4]);
// Forwards constants, uniforms and duplicated values that a vertex or tessellation-evaluation
// shader stores last into its outputs to the fragment shader's loads; true when the consumer
// changed.
bool nir_pass_link_opt_varyings(nir_shader_ir *producer, nir_shader_ir *consumer);
nir_variable *nir_shader_find_or_clone_uniform(nir_shader_ir *shader, const nir_variable *var,
                                               bool by_binding);
