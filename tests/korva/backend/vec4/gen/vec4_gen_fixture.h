// A vec4 generator over one of the test devices: allocated vec4 programs (hardware registers and
// immediates only) are appended instruction by instruction to a vec4 visitor, given a control-flow
// graph and a filled-in performance estimate, and made into a program through the generator's
// entry; every program a test emits passes the test kit's validator and disassembler check.
#pragma once

#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "emitted_program_check.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/vec4/gen/pav_vec4_gen.h"
#include "vec4_fixture.h"

// The align16 predicate modes beyond the normal one.
inline constexpr unsigned kPredAny4h = 6, kPredAll4h = 7;

struct vec4_gen_fixture : vec4_fixture {
  std::vector<uint32_t> block_cycles;
  pav_perf_estimate perf = {};
  const uint8_t *program = nullptr;
  uint32_t code_end = 0; // bytes of code (the program without its constant data)

  explicit vec4_gen_fixture(const char *device = "gen70", zorn_shader_stage stage = ZORN_SHADER_VERTEX)
      : vec4_fixture(device, stage) {
    request.source_hash = 0x1234abcd;
    // The listings show encodings the validator may reject; the check below says which.
    compiler->keep_invalid_programs = true;
  }

  pav_program_info &info() { return reinterpret_cast<pav_vue_program_info *>(prog_data)->base; }

  pav_vec4_insn *add(unsigned opcode, const pav_hw_reg &dst, std::initializer_list<pav_hw_reg> srcs = {}) {
    pav_vec4_src s[3];
    for (pav_vec4_src &x : s)
      pav_vec4_src_init(&x);
    unsigned i = 0;
    for (const pav_hw_reg &r : srcs)
      s[i++] = pav_vec4_src_from_hw_reg(r);
    pav_vec4_dst d;
    pav_vec4_dst_init(&d);
    if (dst.file != PAV_BAD_FILE)
      d = pav_vec4_dst_from_hw_reg(dst);
    pav_vec4_insn *insn = (pav_vec4_insn *)memctx_zalloc(mem_ctx, sizeof(pav_vec4_insn));
    pav_vec4_insn_init(insn, opcode, d, s[0], s[1], s[2]);
    return pav_vec4_visitor_emit(v, insn);
  }

  // Emits the program; the graph (built once) has cycles block number x 10 + 7, 1234 in all.
  void emit(bool debug = false) {
    pav_backend_shader_ensure_cfg(v);
    block_cycles.assign(size_t(v->cfg->num_blocks), 0);
    for (size_t b = 0; b < block_cycles.size(); b++)
      block_cycles[b] = uint32_t(b * 10 + 7);
    perf.block_latency = block_cycles.data();
    perf.latency = 1234;
    perf.throughput = 1.0f;
    program = (const uint8_t *)pav_vec4_gen_run(compiler, &request, nir, &info(), v->cfg, &perf, debug);
    // With constant data this includes the padding before it.
    code_end = info().const_data_size ? info().const_data_offset : info().program_size;
  }

  uint32_t insn_count() const { return code_end / 16; }
  uint32_t field(unsigned index, pav_insn_field f) const {
    return pav_insn_get(&devinfo, (const pav_native_insn *)(program + 16 * index), f);
  }
  std::string listing() { return emitted_listing(&compiler->isa, program, 0, code_end); }
  testing::AssertionResult sound(const char *known_error = nullptr) {
    return emitted_program_is_sound(&compiler->isa, program, 0, code_end, known_error);
  }

};

// Hardware operands of the vec4 path.
// A general register as the vec4 path addresses it: a <4;4,1> region, swizzle xyzw, all channels.
inline pav_hw_reg g(unsigned nr, unsigned type = PAV_TYPE_F) {
  return pav_retype(pav_vec4_reg(PAV_GENERAL_REGISTER_FILE, nr, 0), type);
}
inline pav_hw_reg g_swz(unsigned nr, unsigned swizzle, unsigned type = PAV_TYPE_F) {
  return pav_set_swizzle(g(nr, type), swizzle);
}
inline pav_hw_reg g_mask(unsigned nr, unsigned mask, unsigned type = PAV_TYPE_F) {
  return pav_writemask(g(nr, type), mask);
}
inline pav_hw_reg m(unsigned nr, unsigned type = PAV_TYPE_F) { return pav_retype(pav_message_reg(nr), type); }
inline pav_hw_reg null_hw(unsigned type = PAV_TYPE_F) { return pav_retype(pav_null_reg(), type); }
inline pav_hw_reg bad_hw() {
  pav_hw_reg r = pav_null_reg();
  r.file = PAV_BAD_FILE;
  return r;
}

// One program built on a device and emitted: the body of the internal-error cases.
inline void emit_one(const char *device, const std::function<void(vec4_gen_fixture &)> &build,
                     zorn_shader_stage stage = ZORN_SHADER_VERTEX) {
  vec4_gen_fixture f(device, stage);
  build(f);
  f.emit();
}

// A table of internal errors: each program built on its device must stop the compile with a
// message matching the pattern.
struct vec4_gen_death_case {
  const char *device;
  std::function<void(vec4_gen_fixture &)> build;
  const char *message;
};
inline void expect_internal_errors(std::initializer_list<vec4_gen_death_case> cases) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  for (const vec4_gen_death_case &c : cases)
    EXPECT_DEATH(emit_one(c.device, c.build), c.message) << c.message;
}

// The listings of a family of instructions built on every device (each program checked), one
// section per device: the text of a golden.
inline std::string listings_on_every_device(const std::function<void(vec4_gen_fixture &)> &build,
                                            zorn_shader_stage stage = ZORN_SHADER_VERTEX) {
  std::ostringstream out;
  for (const backend_device &dev : backend_devices()) {
    vec4_gen_fixture f(dev.name, stage);
    build(f);
    f.emit();
    EXPECT_TRUE(f.sound()) << dev.name << "\n" << f.listing();
    out << "# " << dev.name << "\n" << f.listing() << "\n";
  }
  return out.str();
}

// The indices of the SENDs among a program's instructions (read without compaction), and the
// one SEND of a program that must have exactly one.
inline std::vector<unsigned> sends_of(vec4_gen_fixture &f) {
  std::vector<unsigned> out;
  const unsigned send_hw = pav_opcode_desc(&f.compiler->isa, PAV_OPCODE_SEND)->hw;
  for (unsigned i = 0; i < f.insn_count(); i++)
    if (f.field(i, PAV_F_OPCODE) == send_hw)
      out.push_back(i);
  return out;
}
inline unsigned only_send(vec4_gen_fixture &f) {
  const std::vector<unsigned> s = sends_of(f);
  EXPECT_EQ(s.size(), 1u);
  return s.empty() ? 0 : s[0];
}
