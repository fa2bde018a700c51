// A scalar visitor of one stage and width on a test device, with zeroed key and program-data
// storage large enough for any stage, for the tests of the payloads, the visitor and its dumps;
// and small makers of registers and instructions.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "backend_devices.h"
#include "stream_text.h"
#include "compiler/ir/nir_builder.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"
#include "util/mem/memctx.h"

struct visitor_fixture {
  korva_device_info devinfo;
  void *mem_ctx;
  pav_compiler *compiler;
  nir_shader_ir *nir;
  pav_compile_request request = {};
  alignas(8) unsigned char prog_data[PAV_MAX_PROGRAM_INFO_SIZE] = {};
  alignas(8) unsigned char key[sizeof(pav_gs_compile_params) + PAV_MAX_PROGRAM_KEY_SIZE] = {};
  pav_fs_visitor *v = nullptr;

  visitor_fixture(const char *device, zorn_shader_stage stage, const char *name = "scalar")
      : devinfo(backend_device_named(device)) {
    mem_ctx = memctx_create(nullptr);
    compiler = pav_compiler_create(mem_ctx, &devinfo);
    static const nir_compiler_options options = {};
    nir = name ? nir_builder_simple_shader(stage, &options, "%s", name).shader
               : nir_builder_simple_shader(stage, &options, nullptr).shader;
    nir->info.internal = 0; // an application's shader unless a test says otherwise
    memctx_reparent(mem_ctx, nir);
    request.mem_ctx = mem_ctx;
    request.nir = nir;
  }
  ~visitor_fixture() {
    if (v)
      pav_fs_visitor_delete(v);
    memctx_free(mem_ctx);
  }
  visitor_fixture(const visitor_fixture &) = delete;
  visitor_fixture &operator=(const visitor_fixture &) = delete;

  template <typename T> T *data() { return reinterpret_cast<T *>(prog_data); }
  template <typename T> T *key_as() { return reinterpret_cast<T *>(key); }

  // The visitor of the shader's stage through the constructor that stage uses.
  pav_fs_visitor *make(unsigned width = 8, bool track_pressure = false, bool debug = false) {
    v = new pav_fs_visitor;
    switch (nir->info.stage) {
    case ZORN_SHADER_FRAGMENT:
      pav_fs_visitor_init_fragment(v, compiler, &request, key_as<pav_fs_program_key>(),
                                   data<pav_fragment_program_info>(), nir, width,
                                   track_pressure, debug);
      break;
    case ZORN_SHADER_GEOMETRY:
      pav_fs_visitor_init_geometry(v, compiler, &request, key_as<pav_gs_compile_params>(),
                                   data<pav_gs_program_info>(), nir, track_pressure, debug);
      break;
    default:
      pav_fs_visitor_init(v, compiler, &request, key_as<pav_program_key>(),
                          data<pav_program_info>(), nir, width, track_pressure, debug);
      break;
    }
    return v;
  }

  pav_scalar_builder builder(unsigned width = 0, unsigned group = 0) {
    return {v, nullptr, &v->instructions.tail, width ? width : v->dispatch_width, group, false,
            nullptr, nullptr};
  }

  // A new virtual register of size registers.
  pav_scalar_reg vgrf(unsigned size, unsigned type = PAV_TYPE_F) {
    pav_scalar_reg r;
    pav_scalar_reg_init(&r, PAV_VGRF, pav_vgrf_alloc_new(&v->alloc, size), type);
    return r;
  }

  // Appends an instruction of opcode with dst and sources at exec_size (0: the dispatch width).
  pav_scalar_insn *emit(unsigned opcode, const pav_scalar_reg &dst,
                        std::initializer_list<pav_scalar_reg> srcs, unsigned exec_size = 0,
                        unsigned group = 0) {
    pav_scalar_insn tmp;
    const unsigned width = exec_size ? exec_size : v->dispatch_width;
    pav_scalar_insn_init_with_srcs(&tmp, opcode, width, dst, srcs.begin(), unsigned(srcs.size()));
    pav_scalar_builder b = builder(width, group);
    pav_scalar_insn *insn = pav_scalar_builder_emit(&b, &tmp);
    pav_scalar_insn_free_srcs(&tmp);
    return insn;
  }
};

inline pav_scalar_reg hw_reg(const pav_hw_reg &hw) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, hw);
  return r;
}
inline pav_scalar_reg grf(unsigned nr, unsigned type = PAV_TYPE_F) {
  return hw_reg(pav_retype(pav_vec8_grf(nr, 0), type));
}
inline pav_scalar_reg attr(unsigned nr, unsigned offset, unsigned type = PAV_TYPE_F,
                           unsigned stride = 1) {
  pav_scalar_reg r;
  pav_scalar_reg_init(&r, PAV_ATTR, nr, type);
  r.offset = uint16_t(offset);
  r.stride = uint8_t(stride);
  return r;
}
inline pav_scalar_reg with_offset(pav_scalar_reg r, unsigned offset) {
  r.offset = uint16_t(offset);
  return r;
}

// One instruction as pav_fs_dump_insn prints it.
inline std::string dump_line(pav_fs_visitor *v, const pav_scalar_insn *insn) {
  return stream_text([&](FILE *f) { pav_fs_dump_insn(v, insn, f); });
}

inline std::string dump_all(pav_fs_visitor *v) {
  return stream_text([&](FILE *f) { v->dump_insns(f); });
}
