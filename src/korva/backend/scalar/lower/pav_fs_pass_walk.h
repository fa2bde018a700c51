// What the lowering passes of the scalar IR share: a walk over every instruction that lets the
// callback replace the instruction it is given, builders that place new instructions just before
// or after an instruction with its width, group, no_mask and annotation, a two-source emitter,
// and the accumulator operand.
#pragma once

#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"

// Calls fn(block, insn) for every scalar instruction in program order: block by block once the
// graph exists (block is then the instruction's block), else along the flat list (block null).
// The next instruction is taken before fn runs, so fn may unlink insn and insert around it;
// instructions it inserts after insn are visited too.
template <typename F> void pav_fs_for_each_insn_safe(pav_backend_shader *shader, F &&fn) {
  auto walk = [&](pav_bblock *block, nir_seq_list *list) {
    nir_seq_link *next;
    for (nir_seq_link *l = nir_seq_list_first(list); l; l = next) {
      next = nir_seq_link_next(l);
      fn(block, static_cast<pav_scalar_insn *>(l));
    }
  };
  if (shader->cfg) {
    for (int32_t b = 0; b < shader->cfg->num_blocks; b++)
      walk(shader->cfg->blocks[b], &shader->cfg->blocks[b]->instructions);
  } else {
    walk(nullptr, &shader->instructions);
  }
}

// A builder inserting before insn (renumbering its block's later instructions at once) with the
// instruction's execution size, group, no_mask and annotation.
inline pav_scalar_builder pav_fs_builder_before(pav_backend_shader *shader, pav_bblock *block,
                                                pav_scalar_insn *insn) {
  return {shader, block, insn, insn->exec_size, insn->group, bool(insn->no_mask),
          insn->annotation, insn->annotation_ir};
}

// A builder inserting after insn.
inline pav_scalar_builder pav_fs_builder_after(pav_backend_shader *shader, pav_bblock *block,
                                               pav_scalar_insn *insn) {
  pav_scalar_builder b = pav_fs_builder_before(shader, block, insn);
  b.cursor = insn->next; // the tail sentinel when insn is last: the builder then appends
  return b;
}

// Removes insn from its block (later numbers at once) or from the flat list.
inline void pav_fs_remove_insn(pav_bblock *block, pav_scalar_insn *insn) {
  if (block)
    pav_insn_unlink(insn, block, false);
  else
    nir_seq_link_remove(insn);
}

// A two-source instruction at the builder's width; returns it.
inline pav_scalar_insn *pav_fs_emit_2src(const pav_scalar_builder *b, unsigned opcode,
                                         const pav_scalar_reg &d, const pav_scalar_reg &a,
                                         const pav_scalar_reg &c) {
  pav_scalar_insn tmp;
  pav_scalar_insn_init_2src(&tmp, opcode, b->dispatch_width, d, a, c);
  pav_scalar_insn *i = pav_scalar_builder_emit(b, &tmp);
  pav_scalar_insn_free_srcs(&tmp);
  return i;
}

// The accumulator of a type with the packed region of an execution size (<0;1,0> for one
// channel, <w;w,1> up to 16), moved on to the channel of the group within its eight.
pav_scalar_reg pav_fs_accumulator(unsigned type, unsigned exec_size, unsigned group);
