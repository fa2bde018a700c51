// Repeated identical moves into a message register (SIMD8 programs): a move that writes what the
// register already holds from an earlier move, with nothing in between changing the register or
// the moved value and no control flow, is removed.
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/lower/pav_fs_pass_walk.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"

namespace {

// One forward walk keeps, for each message register below 24, the last recorded move into it. A
// matching later move is dropped; other writes to the register, or to the recorded move's source,
// clear its entry first, and flow control clears the whole table.
constexpr unsigned TABLE = 24;

bool is_mrf_mov(const pav_scalar_insn *i) {
  return i->opcode == PAV_OPCODE_MOV && i->dst.hw.file == PAV_MESSAGE_REGISTER_FILE;
}

// The flag register matters only for predicated moves.
bool same_write(const pav_scalar_insn *a, const pav_scalar_insn *b) {
  return pav_scalar_reg_equal(a->dst, b->dst) && pav_scalar_reg_equal(a->src[0], b->src[0]) &&
         a->saturate == b->saturate && a->predicate == b->predicate &&
         a->predicate_inverse == b->predicate_inverse &&
         (!a->predicate || a->flag_subreg == b->flag_subreg) && a->cond_mod == b->cond_mod &&
         a->exec_size == b->exec_size;
}

// The bound absorbs numbers past the table: a paired write at 21 also asks for 25, which is
// ignored.
void forget(pav_scalar_insn **last, unsigned r) {
  if (r < TABLE)
    last[r] = nullptr;
}

} // namespace

bool pav_fs_remove_duplicate_mrf_writes(pav_fs_visitor *v) {
  // A 16-channel move of dwords fills 64 bytes, two registers, but an entry stands for one.
  if (v->dispatch_width >= 16)
    return false;
  pav_scalar_insn *last[TABLE] = {};
  const unsigned sweep = v->devinfo->ver == 6 ? 24 : 16;
  bool progress = false;
  pav_fs_for_each_insn_safe(v, [&](pav_bblock *block, pav_scalar_insn *insn) {
    if (pav_insn_is_flow_control(insn)) {
      for (pav_scalar_insn *&e : last)
        e = nullptr;
      return;
    }
    const bool paired = insn->dst.hw.file == PAV_MESSAGE_REGISTER_FILE &&
                        (insn->dst.hw.nr & PAV_MRF_PAIRED_HALVES);
    const unsigned r = insn->dst.hw.nr & ~PAV_MRF_PAIRED_HALVES;
    // The entry keeps pointing at the earlier move, which stays in the list, so a third copy goes
    // too.
    if (is_mrf_mov(insn) && !paired && r < TABLE && last[r] && same_write(last[r], insn)) {
      pav_fs_remove_insn(block, insn);
      progress = true;
      return;
    }
    if (insn->dst.hw.file == PAV_MESSAGE_REGISTER_FILE) {
      forget(last, r);
      if (paired)
        forget(last, r + 4);
    }
    // A send may fill message registers itself: base 2 with a count of 3 clears entries 2, 3 and
    // 4.
    if (insn->mlen && insn->base_mrf >= 0) {
      const unsigned n = pav_scalar_insn_implied_mrf_count(insn);
      for (unsigned k = 0; k < n; k++)
        forget(last, unsigned(insn->base_mrf) + k);
    }
    for (unsigned k = 0; k < sweep; k++)
      if (last[k] && pav_scalar_regions_overlap(insn->dst, insn->size_written, last[k]->src[0],
                                                pav_scalar_insn_src_bytes_read(last[k], 0)))
        last[k] = nullptr;
    // Recording comes last, after the old entry was cleared. A partial write leaves some of the
    // register unknown, so it is not recorded.
    if (is_mrf_mov(insn) && !paired && r < TABLE && insn->src[0].hw.file != PAV_ARCHITECTURE_REGISTER_FILE &&
        !pav_scalar_insn_writes_partially(insn))
      last[r] = insn;
  });
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSNS);
  return progress;
}
