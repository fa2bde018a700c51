// Two peephole passes over the structured flow of either back-end IR, editing the instruction
// lists and the control-flow graph in place: "if" / "break" (or "cont") / "endif" becomes a
// predicated jump, a predicated break just before an unpredicated "while" becomes the while's
// (inverted) predicate, and empty then and else branches go away.
#include <cstdint>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"

namespace {

pav_bblock *next_block(const pav_bblock *b) {
  nir_seq_link *n = nir_seq_link_next(b);
  return n ? static_cast<pav_bblock *>(n) : nullptr;
}

pav_bblock *prev_block(const pav_bblock *b) {
  nir_seq_link *p = nir_seq_link_prev(b);
  return p ? static_cast<pav_bblock *>(p) : nullptr;
}

bool single_insn(const pav_bblock *b) { return b->start_ip == b->end_ip; }

bool is_op(const pav_ir_insn *insn, unsigned op) { return insn && insn->opcode == op; }

bool ends_with_control_flow(const pav_bblock *b) {
  const pav_ir_insn *last = pav_bblock_last_insn(b);
  if (!last)
    return false;
  switch (last->opcode) {
  case PAV_OPCODE_IF:
  case PAV_OPCODE_ELSE:
  case PAV_OPCODE_WHILE:
  case PAV_OPCODE_BREAK:
  case PAV_OPCODE_CONTINUE:
    return true;
  default:
    return false;
  }
}

bool starts_with_control_flow(const pav_bblock *b) {
  const pav_ir_insn *first = pav_bblock_first_insn(b);
  return is_op(first, PAV_OPCODE_ENDIF) || is_op(first, PAV_OPCODE_DO);
}

// The link of list whose other end is block, or null.
pav_bblock_link *find_link(const nir_seq_list *list, const pav_bblock *block) {
  for (pav_bblock_link *l = pav_bblock_first_link(list); l; l = pav_bblock_next_link(l))
    if (l->block == block)
      return l;
  return nullptr;
}

// Whether a loop at some nesting depth holds a "cont" at its own depth; depths from 127 on share
// the last bit.
struct continue_bits {
  static constexpr unsigned DEPTHS = 128;
  uint32_t words[DEPTHS / 32] = {};
  unsigned depth = 0;

  static unsigned slot(unsigned d) { return d < DEPTHS ? d : DEPTHS - 1; }
  void enter_loop() {
    depth++;
    if (depth < DEPTHS)
      words[depth / 32] &= ~(1u << (depth % 32));
  }
  void leave_loop() { depth--; }
  void note_continue() { words[slot(depth) / 32] |= 1u << (slot(depth) % 32); }
  bool has_continue() const { return (words[slot(depth) / 32] >> (slot(depth) % 32)) & 1; }
};

} // namespace

bool pav_opt_predicated_break(pav_backend_shader *shader) {
  pav_cfg *cfg = shader->cfg;
  if (!cfg)
    return false;
  bool progress = false;
  continue_bits loops;

  for (pav_bblock *block = cfg->num_blocks ? cfg->blocks[0] : nullptr; block;
       block = next_block(block)) {
    pav_ir_insn *start = pav_bblock_first_insn(block);
    pav_ir_insn *end = pav_bblock_last_insn(block);
    if (is_op(start, PAV_OPCODE_DO))
      loops.enter_loop();
    if (is_op(end, PAV_OPCODE_CONTINUE))
      loops.note_continue();
    else if (is_op(end, PAV_OPCODE_WHILE))
      loops.leave_loop();

    // A block holding one jump, between an "if" and an "endif".
    pav_ir_insn *jump = end;
    if (!single_insn(block) ||
        !(is_op(jump, PAV_OPCODE_BREAK) || is_op(jump, PAV_OPCODE_CONTINUE)))
      continue;
    pav_bblock *if_block = prev_block(block);
    pav_bblock *endif_block = next_block(block);
    if (!if_block || !endif_block)
      continue;
    pav_ir_insn *if_insn = pav_bblock_last_insn(if_block);
    pav_ir_insn *endif_insn = pav_bblock_first_insn(endif_block);
    // An "if" testing its own sources has no predicate for the jump to take.
    if (!is_op(if_insn, PAV_OPCODE_IF) || if_insn->cond_mod || !is_op(endif_insn, PAV_OPCODE_ENDIF))
      continue;
    pav_bblock *earlier = single_insn(if_block) ? prev_block(if_block) : if_block;
    pav_bblock *later = single_insn(endif_block) ? next_block(endif_block) : endif_block;
    // With nothing before the "if" or after the "endif" the pattern stays as it is.
    if (!earlier || !later)
      continue;

    // The predicate with the flag it reads.
    jump->predicate = if_insn->predicate;
    jump->predicate_inverse = if_insn->predicate_inverse;
    jump->flag_subreg = if_insn->flag_subreg;
    pav_insn_unlink(if_insn, if_block, false);
    pav_insn_unlink(endif_insn, endif_block, false);

    if (!ends_with_control_flow(earlier)) {
      pav_bblock_unlink_list(earlier, &earlier->children);
      pav_bblock_add_successor(earlier, block, PAV_LINK_LOGICAL);
    }
    if (!starts_with_control_flow(later))
      pav_bblock_unlink_list(later, &later->parents);
    if (pav_bblock_link *down = find_link(&block->children, later)) {
      down->kind = PAV_LINK_LOGICAL;
      if (pav_bblock_link *up = find_link(&later->parents, block))
        up->kind = PAV_LINK_LOGICAL;
    } else {
      pav_bblock_add_successor(block, later, PAV_LINK_LOGICAL);
    }

    if (pav_bblock_can_combine_with(earlier, block)) {
      pav_cfg_merge_blocks(earlier, block);
      block = earlier;
    }

    // A predicated break right before an unpredicated "while" becomes the while's predicate,
    // unless a "cont" of this loop would reach the while with the flag not yet computed.
    pav_bblock *while_block = next_block(block);
    pav_ir_insn *while_insn = while_block ? pav_bblock_first_insn(while_block) : nullptr;
    if (block == earlier && is_op(jump, PAV_OPCODE_BREAK) && is_op(while_insn, PAV_OPCODE_WHILE) &&
        !while_insn->predicate && !loops.has_continue()) {
      while_insn->predicate = jump->predicate;
      while_insn->predicate_inverse = !jump->predicate_inverse;
      while_insn->flag_subreg = jump->flag_subreg;
      pav_insn_unlink(jump, earlier, false);
      if (pav_bblock_can_combine_with(earlier, while_block)) {
        pav_cfg_merge_blocks(earlier, while_block);
        // The merged block, already passed, now ends the loop.
        loops.leave_loop();
      }
    }
    progress = true;
  }

  if (progress)
    shader->drop_analyses(PAV_ANALYSIS_INSNS | PAV_ANALYSIS_BLOCKS);
  return progress;
}

bool pav_dead_control_flow_eliminate(pav_backend_shader *shader) {
  pav_cfg *cfg = shader->cfg;
  if (!cfg)
    return false;
  bool progress = false;

  pav_bblock *next = nullptr;
  for (pav_bblock *block = cfg->num_blocks ? cfg->blocks[0] : nullptr; block; block = next) {
    next = next_block(block);
    pav_bblock *prev = prev_block(block);
    if (!prev)
      continue;
    pav_ir_insn *start = pav_bblock_first_insn(block);
    pav_ir_insn *prev_end = pav_bblock_last_insn(prev);

    if (is_op(start, PAV_OPCODE_ENDIF) && is_op(prev_end, PAV_OPCODE_ELSE)) {
      // An empty else branch.
      pav_insn_unlink(prev_end, prev, false);
      progress = true;
    } else if (is_op(start, PAV_OPCODE_ENDIF) && is_op(prev_end, PAV_OPCODE_IF)) {
      // An empty then branch and no else: both go, and the blocks around them may merge.
      pav_bblock *earlier = single_insn(prev) ? prev_block(prev) : prev;
      pav_bblock *later = single_insn(block) ? next_block(block) : block;
      const bool endif_alone = single_insn(block);
      pav_insn_unlink(prev_end, prev, false);
      pav_insn_unlink(start, block, false);
      if (earlier && later && pav_bblock_can_combine_with(earlier, later)) {
        pav_cfg_merge_blocks(earlier, later);
        if (endif_alone)
          next = next_block(earlier);
      }
      progress = true;
    } else if (is_op(start, PAV_OPCODE_ELSE) && is_op(prev_end, PAV_OPCODE_IF) &&
               prev_end->predicate) {
      // An empty then branch: the else branch becomes the then branch under the inverted
      // predicate (an "if" without one has nothing to invert and stays).
      prev_end->predicate_inverse = !prev_end->predicate_inverse;
      pav_insn_unlink(start, block, false);
      progress = true;
    }
  }

  if (progress)
    shader->drop_analyses(PAV_ANALYSIS_INSNS | PAV_ANALYSIS_BLOCKS);
  return progress;
}
