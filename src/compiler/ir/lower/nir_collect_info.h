// Shader info gathering: the derived part of a shader's info record (slot masks of the inputs
// and outputs accessed, system values read, texture and image counts, ALU bit sizes and usage
// flags), recomputed from the variables and from every instruction reachable from the entry
// point.
#pragma once

#include "compiler/ir/nir.h"
#include "util/containers/hash_set.h"

struct nir_deref_chain;

// Recomputes the gathered fields from the variables and the entry point and what it calls.
void nir_shader_collect_info(nir_shader_ir *shader, nir_func_body *entry);
// Walks one body (and the bodies it calls) unless it is already in the visited set.
void nir_collect_info_from_body(nir_func_body *impl, nir_shader_ir *shader, util_hashset *visited);
// Marks `count` slots of a variable from slot `offset` for an access through the chain (the
// variable's deref first); is_output_read tells an output load from an output write.
void nir_info_mark_var_slots(nir_shader_ir *shader, const nir_variable *var, uint32_t offset,
                             uint32_t count, const nir_deref_chain *chain, bool is_output_read);
// The intrinsic writes buffer, image, global or atomic-counter memory.
bool nir_intrinsic_writes_memory(const nir_intrinsic_insn *in);
