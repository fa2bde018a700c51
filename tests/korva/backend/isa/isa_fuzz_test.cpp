// The native-code fuzz target over emitted instructions, their single-bit flips, extreme words
// and random instructions; the sanitizers of the build check every access.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "eu_fixture.h"
#include "isa_fuzz_targets.h"
#include "korva/backend/isa/pav_eu_flow.h"
#include "korva/backend/isa/pav_eu_send.h"

namespace {

// Emits a short program for each of three devices and gathers every instruction it left in the
// store, including any the message helpers add.
std::vector<pav_native_insn> seeds() {
  std::vector<pav_native_insn> out;
  for (int verx10 : {50, 70, 80}) {
    eu_program prog(verx10);
    pav_eu_codegen *p = &prog.p;
    pav_eu_emit_add(p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0), pav_imm_f(1.0f));
    pav_eu_emit_cmp(p, pav_null_reg(), PAV_CONDITIONAL_GE, pav_vec8_grf(3, 0), pav_vec8_grf(4, 0));
    // The mad is emitted in align16; the default goes back to align1 afterwards, so the flow and
    // message instructions are not affected.
    pav_eu_default_access_mode(p, PAV_ALIGN_16);
    pav_eu_emit_mad(p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0), pav_vec8_grf(4, 0), pav_vec8_grf(5, 0));
    pav_eu_default_access_mode(p, PAV_ALIGN_1);
    pav_eu_emit_if(p, 3);
    pav_eu_emit_endif(p);
    pav_eu_emit_sampler_message(p, pav_vec8_grf(10, 0), 2, pav_vec8_grf(4, 0), 1, 2, 3, 4, 5, true, 1, 0);
    pav_eu_emit_urb_write(p, pav_null_reg(), 1, pav_vec8_grf(0, 0), PAV_URB_WRITE_EOT, 2, 0, 0, 0);
    pav_eu_emit_scratch_write(p, pav_message_reg(13), 1, 32);
    for (uint32_t i = 0; i < p->nr_insn; i++)
      out.push_back(p->store[i]);
  }
  return out;
}

TEST(IsaFuzz, CorpusRunsCleanly) {
  std::vector<pav_native_insn> corpus = seeds();
  for (const pav_native_insn &insn : corpus) {
    isa_fuzz_insn((const uint8_t *)&insn, 16);
    // Steps by 3 to limit the run time, flipping 43 of the 128 bits. Each input is read as every
    // device's code, whichever device emitted it.
    for (unsigned bit = 0; bit < 128; bit += 3) {
      pav_native_insn m = insn;
      m.dw[bit / 32] ^= 1u << (bit % 32);
      isa_fuzz_insn((const uint8_t *)&m, 16);
    }
  }
  for (uint32_t w : {0u, 0xffffffffu, 0x80000000u, 0x7fffffffu}) {
    pav_native_insn m;
    m.dw[0] = m.dw[1] = m.dw[2] = m.dw[3] = w;
    isa_fuzz_insn((const uint8_t *)&m, 16);
  }
  // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
  std::mt19937 rng(1234);
  for (int i = 0; i < 3000; i++) {
    uint8_t bytes[16];
    for (uint8_t &b : bytes)
      b = uint8_t(rng());
    // Sizes run from 1 to 16, which also exercises the zero fill of short inputs.
    isa_fuzz_insn(bytes, 1 + rng() % 16);
  }
}

} // namespace
