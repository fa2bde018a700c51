// A back-end shader over one of the test devices, with its memory context, compiler and an empty
// shader IR, for the tests of the scalar IR, the shader base and the control-flow graph; and the
// small register and instruction makers those tests share.
#pragma once

#include <cstdio>

#include "backend_devices.h"
#include "compiler/ir/nir_builder.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"
#include "util/mem/memctx.h"

// The least visitor: one line per instruction, its opcode's name.
class test_backend_shader final : public pav_backend_shader {
public:
  ~test_backend_shader() override { pav_backend_shader_dtor(this); }
  void dump_insn(const pav_ir_insn *insn, FILE *stream) override {
    const char *name = pav_opcode_name(&compiler->isa, insn->opcode);
    fprintf(stream, "%s\n", name ? name : "?");
  }
};

struct scalar_fixture {
  korva_device_info devinfo;
  void *mem_ctx;
  pav_compiler *compiler;
  nir_shader_ir *nir;
  pav_compile_request request = {};
  test_backend_shader shader;

  explicit scalar_fixture(const korva_device_info &d) : devinfo(d) {
    mem_ctx = memctx_create(nullptr);
    compiler = pav_compiler_create(mem_ctx, &devinfo);
    static const nir_compiler_options options = {};
    nir = nir_builder_simple_shader(ZORN_SHADER_FRAGMENT, &options, "scalar").shader;
    memctx_reparent(mem_ctx, nir);
    request.mem_ctx = mem_ctx;
    request.nir = nir;
    pav_backend_shader_init(&shader, compiler, &request, nir, nullptr, false);
  }
  explicit scalar_fixture(const char *device = "gen80") : scalar_fixture(backend_device_named(device)) {}
  ~scalar_fixture() { memctx_free(mem_ctx); }
  scalar_fixture(const scalar_fixture &) = delete;
  scalar_fixture &operator=(const scalar_fixture &) = delete;

  // A builder appending to the flat instruction list (no graph yet).
  pav_scalar_builder builder(unsigned width = 8) {
    return {&shader, nullptr, &shader.instructions.tail, width, 0, false, nullptr, nullptr};
  }

  // Appends an instruction of opcode without operands (flow control) to the flat list.
  pav_scalar_insn *append(unsigned opcode, bool predicated = false) {
    pav_scalar_insn tmp;
    pav_scalar_insn_init_op(&tmp, opcode, 8);
    tmp.predicate = predicated ? 1 : 0;
    pav_scalar_builder b = builder();
    pav_scalar_insn *insn = pav_scalar_builder_emit(&b, &tmp);
    pav_scalar_insn_free_srcs(&tmp);
    return insn;
  }
};

inline pav_scalar_reg vgrf(uint32_t nr, unsigned type = PAV_TYPE_F, unsigned stride = 1,
                           unsigned offset = 0) {
  pav_scalar_reg r;
  pav_scalar_reg_init(&r, PAV_VGRF, nr, type);
  r.stride = uint8_t(stride);
  r.offset = uint16_t(offset);
  return r;
}

inline pav_scalar_reg reg_of(const pav_hw_reg &hw) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, hw);
  return r;
}

inline pav_scalar_reg imm_ud(uint32_t v) { return reg_of(pav_imm_ud(v)); }
inline pav_scalar_reg imm_f(float v) { return reg_of(pav_imm_f(v)); }
