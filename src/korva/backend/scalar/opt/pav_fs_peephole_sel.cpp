// The select peephole of the scalar IR: an if/else whose two branches start with moves into the
// same registers becomes, for those moves, "sel" instructions before the "if" that pick the
// then-value where the if's predicate holds and the else-value elsewhere. The rest of both
// branches and the if, else and endif stay for later passes.
#include <cstdint>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/lower/pav_fs_pass_walk.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"

namespace {

constexpr unsigned MAX_PAIRS = 8;

pav_scalar_insn *as_scalar(pav_ir_insn *i) { return static_cast<pav_scalar_insn *>(i); }

// Up to MAX_PAIRS leading moves of the block that write no flags; their count.
unsigned leading_moves(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn **out) {
  unsigned n = 0;
  for (nir_seq_link *l = nir_seq_list_first(&block->instructions); l && n < MAX_PAIRS;
       l = nir_seq_link_next(l)) {
    pav_scalar_insn *i = static_cast<pav_scalar_insn *>(l);
    if (i->opcode != PAV_OPCODE_MOV || pav_scalar_insn_flags_written_mask(i, v->devinfo))
      break;
    out[n++] = i;
  }
  return n;
}

// Whether the two moves can become one select. Moves run without the channel mask write every
// channel whichever branch runs, which a select cannot express.
bool pair_matches(const pav_scalar_insn *t, const pav_scalar_insn *e) {
  return pav_scalar_reg_equal(t->dst, e->dst) && t->exec_size == e->exec_size &&
         t->group == e->group && !t->no_mask && !e->no_mask &&
         !pav_scalar_insn_writes_partially(t) && !pav_scalar_insn_writes_partially(e) &&
         t->cond_mod == PAV_CONDITIONAL_NONE && e->cond_mod == PAV_CONDITIONAL_NONE &&
         t->src[0].hw.type == e->src[0].hw.type;
}

// The block after the else that ends the then-branch: the successor of the if's block that is
// not then, when the block before it ends with "else".
pav_bblock *else_block(pav_cfg *cfg, pav_bblock *if_block, pav_bblock *then_block) {
  for (pav_bblock_link *k = pav_bblock_first_link(&if_block->children); k;
       k = pav_bblock_next_link(k)) {
    pav_bblock *b = k->block;
    if (b == then_block)
      continue;
    if (b->num < 1)
      return nullptr;
    pav_ir_insn *last = pav_bblock_last_insn(cfg->blocks[b->num - 1]);
    return last && last->opcode == PAV_OPCODE_ELSE ? b : nullptr;
  }
  return nullptr;
}

// A register holding the immediate at the move's width, moved in just before the if.
pav_scalar_reg into_register(pav_fs_visitor *v, const pav_scalar_builder *b,
                             const pav_scalar_insn *move, const pav_scalar_reg &imm) {
  const unsigned size = unsigned(pav_reg_type_byte_size(imm.hw.type));
  const uint32_t regs = (move->exec_size * size + 31) / 32;
  pav_scalar_reg r{};
  pav_scalar_reg_init(&r, PAV_VGRF, pav_vgrf_alloc_new(&v->alloc, regs), imm.hw.type);
  pav_scalar_builder_mov(b, r, imm);
  return r;
}

} // namespace

bool pav_fs_opt_peephole_sel(pav_fs_visitor *v) {
  pav_cfg *cfg = v->cfg;
  bool progress = false;
  bool blocks_changed = false;
  for (int32_t n = 0; n + 1 < cfg->num_blocks; n++) {
    pav_bblock *block = cfg->blocks[n];
    pav_ir_insn *last = pav_bblock_last_insn(block);
    // An if without a predicate tests its own sources: there is no flag for a select to read.
    if (!last || last->opcode != PAV_OPCODE_IF || !last->predicate)
      continue;
    pav_scalar_insn *if_insn = as_scalar(last);
    pav_bblock *then_block = cfg->blocks[n + 1];
    pav_bblock *else_blk = else_block(cfg, block, then_block);
    if (!else_blk)
      continue;
    pav_scalar_insn *then_moves[MAX_PAIRS], *else_moves[MAX_PAIRS];
    const unsigned nt = leading_moves(v, then_block, then_moves);
    const unsigned ne = leading_moves(v, else_blk, else_moves);
    unsigned pairs = 0;
    while (pairs < (nt < ne ? nt : ne) && pair_matches(then_moves[pairs], else_moves[pairs]))
      pairs++;
    if (pairs == 0)
      continue;
    const int32_t blocks_before = cfg->num_blocks;
    for (unsigned k = 0; k < pairs; k++) {
      pav_scalar_insn *t = then_moves[k], *e = else_moves[k];
      pav_scalar_builder b = pav_fs_builder_before(v, block, if_insn);
      b.dispatch_width = t->exec_size;
      b.group = t->group;
      b.force_writemask_all = t->no_mask;
      b.annotation = t->annotation;
      b.annotation_ir = t->annotation_ir;
      if (pav_scalar_reg_equal(t->src[0], e->src[0])) {
        pav_scalar_builder_mov(&b, t->dst, t->src[0]);
      } else {
        pav_scalar_reg src0 = t->src[0], src1 = e->src[0];
        if (src0.hw.file == PAV_IMMEDIATE_VALUE)
          src0 = into_register(v, &b, t, src0);
        if (src1.hw.file == PAV_IMMEDIATE_VALUE && pav_reg_type_byte_size(src1.hw.type) == 8)
          src1 = into_register(v, &b, t, src1);
        pav_scalar_insn *sel = pav_fs_emit_2src(&b, PAV_OPCODE_SEL, t->dst, src0, src1);
        sel->predicate = if_insn->predicate;
        sel->predicate_inverse = if_insn->predicate_inverse;
        sel->flag_subreg = if_insn->flag_subreg;
      }
      pav_insn_unlink(t, then_block, false);
      pav_insn_unlink(e, else_blk, false);
    }
    // A branch left empty leaves the graph; the blocks are renumbered, so the walk goes on
    // from the if's block, which keeps its number.
    if (cfg->num_blocks != blocks_before)
      blocks_changed = true;
    progress = true;
  }
  if (progress)
    v->drop_analyses(pav_analysis_mask(PAV_ANALYSIS_INSNS | PAV_ANALYSIS_VARIABLES |
                                       (blocks_changed ? uint32_t(PAV_ANALYSIS_BLOCKS) : 0u)));
  return progress;
}
