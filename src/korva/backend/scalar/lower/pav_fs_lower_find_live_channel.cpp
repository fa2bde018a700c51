// find_live_channel and find_last_live_channel as scalar arithmetic on the execution mask: the
// first live channel is the lowest set bit (fbl), the last is 31 minus the leading zeros (lzd);
// unless the dispatch is packed and the first channel is asked, the mask is anded with the
// dispatch or vector mask of the state register, shifted down to the instruction's group.
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/lower/pav_fs_pass_walk.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"

namespace {

// Replaces each query by a short run of one-channel instructions placed before it and then removes
// it. The value searched starts as the execution mask register and, where that is not enough,
// becomes a temporary holding it anded with a mask from the state register. The final bit search
// reads whichever of the two was chosen and writes the old destination.
constexpr unsigned ARF_EXEC_MASK = 0x40;

pav_scalar_reg imm(pav_hw_reg hw) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, hw);
  return r;
}

pav_scalar_reg new_ud(pav_fs_visitor *v) {
  pav_scalar_reg r;
  pav_scalar_reg_init(&r, PAV_VGRF, pav_vgrf_alloc_new(&v->alloc, 1), PAV_TYPE_UD);
  return r;
}

void emit(const pav_scalar_builder *b, unsigned opcode, const pav_scalar_reg &d,
          const pav_scalar_reg *s, unsigned n) {
  pav_scalar_insn tmp;
  pav_scalar_insn_init_with_srcs(&tmp, opcode, b->dispatch_width, d, s, n);
  // The temporaries cleared here are one full 32-byte register, though the builder is a single
  // channel wide.
  if (opcode == PAV_OPCODE_UNDEF)
    tmp.size_written = 32;
  pav_scalar_builder_emit(b, &tmp);
  pav_scalar_insn_free_srcs(&tmp);
}

} // namespace

// With packed dispatch the lowest set bit already names the first channel, so the mask is read
// only for the other cases.
bool pav_fs_lower_find_live_channel(pav_fs_visitor *v) {
  const bool packed = pav_fs_has_packed_dispatch(v);
  const bool vector_mask =
    v->stage == ZORN_SHADER_FRAGMENT &&
    reinterpret_cast<const pav_fragment_program_info *>(v->prog_data)->uses_vector_mask;
  bool progress = false;
  pav_fs_for_each_insn_safe(v, [&](pav_bblock *block, pav_scalar_insn *insn) {
    const bool first = insn->opcode == PAV_OPCODE_FIND_LIVE_CHANNEL;
    if (!first && insn->opcode != PAV_OPCODE_FIND_LAST_LIVE_CHANNEL)
      return;
    pav_scalar_reg e = imm(pav_reg(PAV_ARCHITECTURE_REGISTER_FILE, ARF_EXEC_MASK, 0, PAV_TYPE_UD,
                                   PAV_VSTRIDE_0, PAV_WIDTH_1, PAV_HSTRIDE_0, PAV_SWIZZLE_XYZW,
                                   PAV_WRITEMASK_XYZW));
    const pav_scalar_builder at = pav_fs_builder_before(v, block, insn);
    pav_scalar_reg d = insn->dst;
    // The scalar write below covers just one channel of d; the undef marks the whole of it as
    // redefined, so its earlier value does not stay live. A partial write skips this because the
    // rest of d must survive.
    if (!pav_scalar_insn_writes_partially(insn)) {
      pav_scalar_reg ud = d;
      ud.hw.type = PAV_TYPE_UD;
      pav_scalar_insn tmp;
      pav_scalar_insn_init_no_src(&tmp, PAV_OPCODE_UNDEF, insn->exec_size, ud);
      tmp.size_written = insn->size_written;
      pav_scalar_builder_emit(&at, &tmp);
      pav_scalar_insn_free_srcs(&tmp);
    }
    pav_scalar_builder one = at;
    one.dispatch_width = 1;
    // The result is needed even when the channel this instruction runs in is disabled.
    one.force_writemask_all = true;
    if (!(first && packed)) {
      const pav_scalar_reg m = new_ud(v);
      emit(&one, PAV_OPCODE_UNDEF, m, nullptr, 0);
      const pav_scalar_reg which = imm(pav_imm_ud(vector_mask ? 3 : 2));
      emit(&one, PAV_OPCODE_READ_SR_REG, m, &which, 1);
      // Lines bit 0 of the state mask up with the first channel of the group: group 16 shifts by
      // 16, so bit 0 then stands for channel 16.
      if (insn->group > 0) {
        const pav_scalar_reg s[2] = {m, imm(pav_imm_ud((insn->group + 7u) / 8u * 8u))};
        emit(&one, PAV_OPCODE_SHR, m, s, 2);
      }
      const pav_scalar_reg s[2] = {e, m};
      emit(&one, PAV_OPCODE_AND, m, s, 2);
      e = m;
    }
    if (first) {
      emit(&one, PAV_OPCODE_FBL, d, &e, 1);
    } else {
      // For a mask of 0x0b there are 28 leading zeros, and -28 + 31 gives channel 3.
      const pav_scalar_reg t = new_ud(v);
      emit(&one, PAV_OPCODE_UNDEF, t, nullptr, 0);
      emit(&one, PAV_OPCODE_LZD, t, &e, 1);
      pav_scalar_reg neg = t;
      neg.hw.negate = 1;
      const pav_scalar_reg s[2] = {neg, imm(pav_imm_uw(31))};
      emit(&one, PAV_OPCODE_ADD, d, s, 2);
    }
    pav_fs_remove_insn(block, insn);
    progress = true;
  });
  if (progress)
    v->drop_analyses(pav_analysis_mask(PAV_ANALYSIS_INSNS | PAV_ANALYSIS_VARIABLES));
  return progress;
}
