// Sampler payloads without their trailing zeros: the sampler takes parameters that are not sent
// as zero, so whole registers of BAD or zero parameters at the end of a payload are cut from the
// message length. The first parameter always stays.
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"

namespace {

constexpr unsigned SFID_SAMPLER = 2;

unsigned type_bytes(const pav_scalar_reg &r) { return unsigned(pav_reg_type_byte_size(r.hw.type)); }

} // namespace

bool pav_fs_opt_zero_samples(pav_fs_visitor *v) {
  bool progress = false;
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *send) {
    if (send->opcode != PAV_OPCODE_VIRTUAL_SEND || send->sfid != SFID_SAMPLER ||
        send->keep_trailing_zeros)
      return;
    nir_seq_link *p = nir_seq_link_prev(send);
    auto *l = static_cast<pav_scalar_insn *>(p);
    if (!l || l->opcode != PAV_OPCODE_LOAD_PAYLOAD)
      return;
    // The sources the message reads.
    unsigned i = l->header_size;
    unsigned size = l->header_size * 32u;
    while (size < send->mlen * 32u && i < l->sources)
      size += l->exec_size * type_bytes(l->src[i++]);
    // Zeros at its end, never the first parameter.
    unsigned bytes = 0;
    for (unsigned k = i; k-- > unsigned(l->header_size) + 1;) {
      const pav_scalar_reg &s = l->src[k];
      if (s.hw.file != PAV_BAD_FILE && !(s.hw.file == PAV_IMMEDIATE_VALUE && pav_reg_is_imm_zero(s.hw)))
        break;
      bytes += l->exec_size * type_bytes(s) * l->dst.stride;
    }
    if (bytes >= 32) {
      send->mlen = uint8_t(send->mlen - bytes / 32);
      progress = true;
    }
  });
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSN_DETAIL);
  return progress;
}
