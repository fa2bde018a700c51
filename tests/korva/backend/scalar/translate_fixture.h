// The stand-in for the translation entry while the translation families are tested one by one:
// a scalar visitor with the scalar-IR interpreter's fixture, an IR builder at the end of its
// shader's entry body (constant folding off, so the instructions built stay), and a translation
// state made once the IR is built.
#pragma once

#include <vector>

#include "compiler/ir/nir_builder.h"
#include "korva/backend/scalar/pav_fs_translation.h"
#include "scalar_interp_fixture.h"

struct translate_fixture : interp_fixture {
  nir_build_ctx nb;
  pav_fs_translation_state ts = {};
  bool started = false;

  explicit translate_fixture(const char *device = "gen80", unsigned width = 8,
                             zorn_shader_stage stage = ZORN_SHADER_FRAGMENT)
      : interp_fixture(device, width, stage) {
    nir_func_body *impl = nullptr;
    for (nir_seq_link *l = nir_seq_list_first(&nir->functions); l; l = nir_seq_link_next(l))
      if (nir_link_owner<nir_func_record>(l)->is_entrypoint)
        impl = nir_link_owner<nir_func_record>(l)->impl;
    nb = nir_builder_at(impl, nir_insert_after_block, last_block(impl));
    nb.fold_constants = false; // the tests need the ALU instructions they build
  }
  ~translate_fixture() {
    if (started)
      pav_fs_translation_state_finish(&ts);
  }

  static nir_bblock *last_block(nir_func_body *impl) {
    nir_seq_link *last = nir_seq_list_last(&impl->body);
    return nir_cf_as_block(nir_cf_from_link(last));
  }

  void start() {
    pav_fs_translation_state_init(&ts, v);
    started = true;
  }

  // Operand i of the ALU instruction that produced value.
  static const nir_operand *operand(nir_value *value, unsigned i) {
    return &nir_insn_as_alu(nir_value_producer(value))->src[i].src;
  }

  unsigned insn_count() const { return unsigned(program().insns.size()); }
};

// The fixture's instructions of one opcode, in order.
inline std::vector<const pav_scalar_insn *> with_opcode(const translate_fixture &f, unsigned opcode) {
  std::vector<const pav_scalar_insn *> out;
  for (const pav_scalar_insn *i : f.program().insns)
    if (i->opcode == opcode)
      out.push_back(i);
  return out;
}
