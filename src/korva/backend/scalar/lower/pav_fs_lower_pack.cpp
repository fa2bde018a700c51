// Pack lowering: "pack" and "pack_half_2x16_split" become moves (and half-float conversions)
// that write the parts of each channel of the destination one by one.
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/lower/pav_fs_lower_regioning.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "util/numeric/half_float.h"

namespace {

constexpr unsigned REG_SIZE = 32;

// Added parts write only the channels the packing instruction would have written.
pav_scalar_insn *add_part(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *pack,
                          pav_scalar_insn *part) {
  part->predicate = pack->predicate;
  part->predicate_inverse = pack->predicate_inverse;
  part->flag_subreg = pack->flag_subreg;
  return pav_fs_lowering_add(v, block, pack, false, part);
}

void add_mov(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *pack,
             const pav_scalar_reg &dst, const pav_scalar_reg &src) {
  pav_scalar_insn mov;
  pav_scalar_insn_init_1src(&mov, PAV_OPCODE_MOV, pack->exec_size, dst, src);
  add_part(v, block, pack, &mov);
}

// src as a half float into an HF destination: a move from generation 8, f32to16 into the same
// bits viewed as W before.
void add_half_conversion(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *pack,
                         pav_scalar_reg dst, const pav_scalar_reg &src) {
  if (v->devinfo->ver > 7) {
    add_mov(v, block, pack, dst, src);
    return;
  }
  dst.hw.type = PAV_TYPE_W;
  pav_scalar_insn conv;
  pav_scalar_insn_init_1src(&conv, PAV_OPCODE_F32TO16, pack->exec_size, dst, src);
  add_part(v, block, pack, &conv);
}

void lower_pack(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *pack) {
  const pav_scalar_reg d = pack->dst;
  if (!pav_scalar_insn_writes_partially(pack)) {
    pav_scalar_reg whole = d;
    whole.hw.type = PAV_TYPE_UD;
    pav_scalar_insn undef;
    pav_scalar_insn_init_no_src(&undef, PAV_OPCODE_UNDEF, pack->exec_size, whole);
    undef.size_written = pack->size_written;
    pav_fs_lowering_add(v, block, pack, false, &undef);
  }
  if (pack->opcode == PAV_OPCODE_PACK) {
    for (unsigned i = 0; i < pack->sources; i++)
      add_mov(v, block, pack, pav_scalar_reg_subscript(d, pack->src[i].hw.type, i), pack->src[i]);
    return;
  }
  for (unsigned i = 0; i < 2; i++) {
    const pav_scalar_reg &s = pack->src[i];
    if (s.hw.file == PAV_IMMEDIATE_VALUE) {
      // The half-float bits in both halves of the immediate word.
      pav_scalar_reg half;
      pav_scalar_reg_from_hw(&half, pav_imm_uw(util_f32_to_f16(s.hw.f)));
      add_mov(v, block, pack, pav_scalar_reg_subscript(d, PAV_TYPE_UW, i), half);
    } else if (i == 1) {
      // The high half goes through the low half of a temporary: the conversion writes a
      // half-float region at offset 0 only.
      pav_scalar_reg t;
      pav_scalar_reg_init(&t, PAV_VGRF,
                          pav_vgrf_alloc_new(&v->alloc, (4 * pack->exec_size + REG_SIZE - 1) / REG_SIZE),
                          PAV_TYPE_UD);
      add_half_conversion(v, block, pack, pav_scalar_reg_subscript(t, PAV_TYPE_HF, 0), s);
      add_mov(v, block, pack, pav_scalar_reg_subscript(d, PAV_TYPE_UW, 1),
              pav_scalar_reg_subscript(t, PAV_TYPE_UW, 0));
    } else {
      add_half_conversion(v, block, pack, pav_scalar_reg_subscript(d, PAV_TYPE_HF, 0), s);
    }
  }
}

} // namespace

bool pav_fs_lower_pack(pav_fs_visitor *v) {
  bool progress = false;
  pav_fs_for_each_insn_safe(v, [&](pav_bblock *block, pav_scalar_insn *insn) {
    if (insn->opcode != PAV_OPCODE_PACK && insn->opcode != PAV_OPCODE_PACK_HALF_2X16_SPLIT)
      return;
    lower_pack(v, block, insn);
    pav_fs_remove_insn(block, insn);
    progress = true;
  });
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSNS);
  return progress;
}
