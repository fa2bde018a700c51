// Cloning: independent copies of a whole shader, a function body, a detached control-flow
// fragment or single instructions. Pointers between copied objects are translated through a
// remap table from source objects to their copies; references to objects that are not cloned
// keep pointing at the source.
#pragma once

#include "compiler/ir/nir.h"
#include "util/containers/hash_table.h"

nir_shader_ir *nir_shader_clone(void *mem_ctx, const nir_shader_ir *shader);
// A copy of a body in the destination shader, attached to no function.
nir_func_body *nir_func_body_clone(nir_shader_ir *dest, nir_func_body *impl);
// Copies a detached fragment into dst (made empty first). A caller's remap table may already
// map values of the source to others and receives every mapping made.
void nir_cf_fragment_clone(nir_cf_fragment *dst, nir_cf_fragment *src, nir_cf_item *parent,
                           util_hashmap *remap);
// A copy of one instruction (not a phi) reading the same values, placed in no block.
nir_insn *nir_clone_instr_into(nir_shader_ir *dest, nir_insn *insn);
nir_alu_insn *nir_alu_clone_into(nir_shader_ir *dest, nir_alu_insn *alu);
nir_variable *nir_var_clone(const nir_variable *var, nir_shader_ir *dest);
nir_const_init *nir_constant_clone(const nir_const_init *c, void *mem_ctx);
nir_func_record *nir_func_record_clone(nir_shader_ir *dest, const nir_func_record *f);
