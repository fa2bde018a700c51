// Moving instructions down to their first use inside their block: values are defined as late
// as possible, which shortens their live ranges, and the condition of a following if is
// computed last. Instructions never cross blocks.
//
// The instruction index field is the pass's position numbering: inside a block, counted from
// the end (the last instruction 1, the one before it 2...), so a larger number is an earlier
// position; an instruction moved to the end gets 0 and one moved before another takes its
// number.
#include "compiler/ir/opt/nir_late_loop.h"
#include "compiler/ir/analysis/nir_metadata.h"

namespace {

struct first_use_block {
   nir_bblock *block;
   nir_insn *limit;     // nothing may move below it
   nir_insn *condition; // the producer of the following if's condition
};

// The earliest of the limit and the instruction's users in the block (phis excepted).
nir_insn *first_user(const first_use_block &fb, nir_insn *insn, nir_value *def)
{
   nir_insn *target = insn == fb.condition ? nullptr : fb.limit;
   for (nir_use_ring *u = def->uses.next; u != &def->uses; u = u->next) {
      const nir_operand *op = nir_operand_from_use(u);
      if (nir_operand_is_if_condition(op))
         continue;
      nir_insn *user = nir_operand_parent_insn(op);
      if (user->kind == nir_insn_phi || user->block != fb.block)
         continue;
      if (!target || target->instr_num < user->instr_num)
         target = user;
   }
   return target;
}

// Moves one instruction; true when it moved.
bool move_insn(first_use_block &fb, nir_insn *insn, uint32_t options)
{
   if (!nir_instr_movable(insn, options)) {
      if (insn->kind == nir_insn_intrinsic &&
          nir_insn_as_intrinsic(insn)->intrinsic == nir_intrinsic_begin_invocation_interlock)
         fb.limit = insn;
      return false;
   }
   nir_value *def = nir_instr_result(insn);
   nir_insn *target = first_user(fb, insn, def);
   if (target) {
      // Go in front of the instructions already moved in front of the target.
      for (nir_insn *p = nir_insn_prev(target); p && p->instr_num == target->instr_num; p = nir_insn_prev(p))
         target = p;
      if (nir_insn_prev(target) == insn)
         return false;
      nir_instr_detach(insn);
      nir_instr_place_at_cursor(nir_insert_before_instr, target, insn);
      insn->instr_num = target->instr_num;
      return true;
   }
   fb.limit = insn;
   if (nir_block_last_insn(fb.block) == insn)
      return false;
   nir_instr_detach(insn);
   nir_instr_place_at_cursor(nir_insert_after_block, fb.block, insn);
   insn->instr_num = 0;
   return true;
}

bool move_block(nir_bblock *block, uint32_t options)
{
   first_use_block fb = {block, nullptr, nullptr};
   nir_insn *last = nir_block_last_insn(block);
   if (last && last->kind == nir_insn_jump)
      fb.limit = last;
   if (nir_if_node *nif = nir_block_next_if(block))
      fb.condition = nir_value_producer(nif->condition.value);
   bool progress = false;
   uint32_t counter = 1;
   nir_insn *prev;
   for (nir_insn *insn = last; insn; insn = prev, counter++) {
      prev = nir_insn_prev(insn);
      insn->instr_num = counter;
      progress |= move_insn(fb, insn, options);
   }
   return progress;
}

} // namespace

bool nir_pass_move_to_first_use(nir_shader_ir *shader, uint32_t options)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      if (options & (NIR_SINK_NOT_DIVERGENT_LOADS | NIR_SINK_NOT_UNIFORM_LOADS))
         nir_impl_ensure_metadata(impl, nir_md_divergence);
      bool impl_progress = false;
      for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block))
         impl_progress |= move_block(block, options);
      // The instruction numbers are the pass's own now: they go in every case.
      nir_impl_settle_metadata(true, impl,
                               impl_progress ? nir_md_cfg_kept | nir_md_live_values
                                             : nir_md_all & ~nir_md_instr_numbers);
      progress |= impl_progress;
   }
   return progress;
}
