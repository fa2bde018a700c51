// A translation state of the test's own, for what the translation entry does not show: the tests
// of the state's helpers (value registers, immediates, the operand preparation), of the stage
// runners' emitters the entry never calls (URB writes, thread ends) and of the few records only
// the state keeps. A scalar visitor with the scalar-IR interpreter's fixture, an IR builder at the
// end of its shader's entry body (constant folding off, so the instructions built stay), and the
// state, made by start() once the IR is built.
#pragma once

#include "compiler/ir/nir_builder.h"
#include "korva/backend/scalar/translate/pav_fs_translation.h"
#include "scalar_interp_fixture.h"

struct translation_state_fixture : interp_fixture {
  nir_build_ctx nb;
  pav_fs_translation_state ts = {};
  bool started = false;

  explicit translation_state_fixture(const char *device = "gen80", unsigned width = 8,
                                     zorn_shader_stage stage = ZORN_SHADER_FRAGMENT)
      : interp_fixture(device, width, stage) {
    nir_func_body *impl = pav_fs_entry_body(nir);
    nb = nir_builder_at(impl, nir_insert_after_block, last_block(impl));
    nb.fold_constants = false; // the tests need the ALU instructions they build
  }
  ~translation_state_fixture() {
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
