// Interpolation at the pixel, centroid or sample moved into the entry block, where the
// barycentric payload is still untouched by control flow.
#include <vector>

#include "compiler/ir/nir.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_intrinsic_indices.h"
#include "korva/backend/scalar/translate/pav_fs_fragment.h"

namespace {

nir_insn *producer_of(const nir_operand &op) { return nir_value_producer(op.value); }

// An instruction without sources can go to the top of the shader whatever it is; one that reads
// values would be moved above their definitions.
bool movable(const nir_insn *insn) {
  switch (insn->kind) {
  case nir_insn_load_const:
  case nir_insn_undef: return true;
  case nir_insn_intrinsic: {
    const auto *in = nir_insn_as_intrinsic(const_cast<nir_insn *>(insn));
    return nir_intrinsic_table[in->intrinsic].num_srcs == 0;
  }
  default: return false;
  }
}

bool move_in_body(nir_func_body *impl) {
  nir_bblock *top = nir_impl_entry_block(impl);
  std::vector<nir_intrinsic_insn *> loads;
  for (nir_bblock *block = top; block; block = nir_block_walk_next(block))
    for (nir_insn *insn = nir_block_first_insn(block); insn; insn = nir_insn_next(insn)) {
      if (insn->kind != nir_insn_intrinsic || insn->block == top)
        continue;
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
      if (in->intrinsic != nir_intrinsic_load_interpolated_input)
        continue;
      nir_insn *bary = producer_of(in->src[0]);
      if (bary->kind != nir_insn_intrinsic)
        continue;
      const uint32_t op = nir_insn_as_intrinsic(bary)->intrinsic;
      if (op == nir_intrinsic_load_barycentric_at_offset || op == nir_intrinsic_load_barycentric_at_sample)
        continue;
      // Both sources must be able to precede the load at the top: a barycentric of the
      // payload and a constant offset. Anything else stays where it is.
      if (!movable(bary) || !movable(producer_of(in->src[1])))
        continue;
      loads.push_back(in);
    }
  // Each goes to the start of the entry block, the load first and its sources before it.
  for (nir_intrinsic_insn *in : loads) {
    nir_insn *bary = producer_of(in->src[0]);
    nir_insn *offset = producer_of(in->src[1]);
    nir_instr_move_to_cursor(nir_insert_before_block, top, &in->insn);
    nir_instr_move_to_cursor(nir_insert_before_block, top, offset);
    if (bary != offset)
      nir_instr_move_to_cursor(nir_insert_before_block, top, bary);
  }
  return !loads.empty();
}

} // namespace

bool pav_nir_move_interp_to_top(nir_shader_ir *shader) {
  bool progress = false;
  for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
    nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
    if (!impl)
      continue;
    const bool moved = move_in_body(impl);
    nir_impl_settle_metadata(moved, impl, 0x83);
    progress |= moved;
  }
  return progress;
}
