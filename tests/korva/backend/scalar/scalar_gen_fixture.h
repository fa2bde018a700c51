// A scalar generator over one of the test devices: allocated programs (VGRF numbers are hardware
// registers) are built instruction by instruction into a back-end shader, given a control-flow
// graph and a filled-in performance estimate, and emitted; every emitted program passes the
// test kit's validator and disassembler check.
#pragma once

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "emitted_program_check.h"
#include "korva/backend/isa/pav_eu_send.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/gen/pav_scalar_gen.h"
#include "scalar_fixture.h"

struct gen_fixture : scalar_fixture {
  pav_fragment_program_info prog_data = {};
  pav_scalar_generator gen = {};
  std::vector<uint32_t> block_cycles;
  pav_perf_estimate perf = {};
  pav_shader_stats stats = {"top-down", 0, 0, 0, 0};
  unsigned width = 8;

  explicit gen_fixture(const korva_device_info &d, unsigned stage = 4) : scalar_fixture(d) {
    request.source_hash = 0x1234abcd;
    // The listings show encodings the validator may reject; sound() says which it accepts.
    compiler->keep_invalid_programs = true;
    pav_scalar_gen_init(&gen, compiler, &request, &prog_data.base, false, stage);
  }
  explicit gen_fixture(const char *device = "gen80", unsigned stage = 4)
      : gen_fixture(backend_device_named(device), stage) {}

  // Appends an instruction to the flat list and returns it for further fields.
  pav_scalar_insn *add(unsigned opcode, unsigned exec_size, const pav_scalar_reg &dst,
                       std::initializer_list<pav_scalar_reg> srcs = {}) {
    std::vector<pav_scalar_reg> s(srcs);
    pav_scalar_insn tmp;
    pav_scalar_insn_init_with_srcs(&tmp, opcode, exec_size, dst, s.data(), unsigned(s.size()));
    pav_scalar_builder b = builder(width);
    pav_scalar_insn *insn = pav_scalar_builder_emit(&b, &tmp);
    pav_scalar_insn_free_srcs(&tmp);
    insn->group = 0;
    return insn;
  }

  // The graph (built once) with cycles block number x 10 + 7 and a total of 1234.
  const pav_cfg *cfg() {
    pav_backend_shader_ensure_cfg(&shader);
    block_cycles.assign(size_t(shader.cfg->num_blocks), 0);
    for (size_t b = 0; b < block_cycles.size(); b++)
      block_cycles[b] = uint32_t(b * 10 + 7);
    perf.block_latency = block_cycles.data();
    perf.latency = 1234;
    perf.throughput = 1.0f;
    return shader.cfg;
  }

  // Emits the program at the given width; the start offset.
  uint32_t emit(unsigned dispatch_width = 8, pav_compile_stats *out = nullptr) {
    const pav_cfg *graph = cfg();
    return pav_scalar_gen_emit_code(&gen, graph, dispatch_width, stats, &perf, out);
  }

  const uint8_t *store() const { return (const uint8_t *)gen.codegen->store; }
  uint32_t end() const { return gen.codegen->next_insn_offset; }
  const pav_native_insn &insn_at(uint32_t byte) const { return gen.codegen->store[byte / 16]; }
  uint32_t field(uint32_t byte, pav_insn_field f) const { return pav_insn_get(&devinfo, &insn_at(byte), f); }
  unsigned count_from(uint32_t start) const { return (end() - start) / 16; }

  std::string listing(uint32_t start) { return emitted_listing(&compiler->isa, store(), start, end()); }
  testing::AssertionResult sound(uint32_t start, const char *known_error = nullptr) {
    return emitted_program_is_sound(&compiler->isa, store(), start, end(), known_error);
  }
};

// Registers of allocated programs.
inline pav_scalar_reg grf_reg(uint32_t nr, unsigned type = PAV_TYPE_F, unsigned stride = 1, unsigned offset = 0) {
  return vgrf(nr, type, stride, offset);
}
inline pav_scalar_reg mrf_reg(uint32_t nr, unsigned type = PAV_TYPE_F) {
  pav_scalar_reg r;
  pav_scalar_reg_init(&r, PAV_MESSAGE_REGISTER_FILE, nr, type);
  return r;
}
inline pav_scalar_reg fixed_reg(const pav_hw_reg &hw) {
  pav_scalar_reg r = reg_of(hw);
  return r;
}
inline pav_scalar_reg null_reg(unsigned type = PAV_TYPE_F) { return fixed_reg(pav_retype(pav_null_reg(), type)); }
inline pav_scalar_reg imm_d(int32_t v) { return reg_of(pav_imm_d(v)); }
inline pav_scalar_reg imm_uw(uint16_t v) { return reg_of(pav_imm_uw(v)); }
