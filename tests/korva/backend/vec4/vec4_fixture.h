// A vec4 visitor of one stage on a test device, for the tests of the vec4 IR, the visitor, its
// builders and the interpreter: the stage operations are empty (the tests append instructions
// themselves), and small makers of operands and dumps.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend_devices.h"
#include "stream_text.h"
#include "compiler/ir/nir_builder.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/vec4/translate/pav_vec4_visitor.h"
#include "korva/backend/vec4/translate/pav_vec4_vs_visitor.h"
#include "util/mem/memctx.h"

// Stands up a vec4 visitor without running a translation, so that a test can append instructions
// and then dump or interpret them. Both fixtures build the same chain in their constructors: a
// memory context, a compiler made in it for the named device, a shader moved into it, a request
// that points at both, and last the visitor that takes them. The destructors delete the visitor
// before they free the context. This visitor overrides the stage hooks with empty bodies and
// returns null for a URB write. The free functions at the end make operands.
class test_vec4_visitor : public pav::vec4_visitor {
public:
  void lay_out_payload() override {}
  void emit_prologue() override {}
  void emit_thread_finish() override {}
  void build_urb_header(pav_vec4_dst) override {}
  pav_vec4_insn *make_urb_write(bool) override { return nullptr; }
};

struct vec4_fixture {
  korva_device_info devinfo;
  void *mem_ctx;
  pav_compiler *compiler;
  nir_shader_ir *nir;
  pav_compile_request request = {};
  // Raw storage that the constructor passes to the visitor as a pav_vue_program_info, hence the
  // alignment and the maximum size.
  alignas(8) unsigned char prog_data[PAV_MAX_PROGRAM_INFO_SIZE] = {};
  pav_sampler_prog_key sampler_key = {};
  test_vec4_visitor *v = nullptr;

  explicit vec4_fixture(const char *device = "gen70", zorn_shader_stage stage = ZORN_SHADER_VERTEX,
                        bool debug = false, uint32_t float_controls = 0)
      : devinfo(backend_device_named(device)) {
    mem_ctx = memctx_create(nullptr);
    compiler = pav_compiler_create(mem_ctx, &devinfo);
    // Static, so the address given to the shader stays valid after the constructor returns.
    static const nir_compiler_options options = {};
    nir = nir_builder_simple_shader(stage, &options, "vec4").shader;
    nir->info.float_controls_execution_mode = float_controls;
    // Moves the shader under mem_ctx, so the single free in the destructor releases it too.
    memctx_reparent(mem_ctx, nir);
    request.mem_ctx = mem_ctx;
    request.nir = nir;
    v = new test_vec4_visitor;
    pav_vec4_visitor_init(v, compiler, &request, &sampler_key,
                          reinterpret_cast<pav_vue_program_info *>(prog_data), nir, false, debug);
  }
  // The visitor goes first, while the compiler and shader it was initialised with still exist.
  ~vec4_fixture() {
    delete v;
    memctx_free(mem_ctx);
  }
  // A copy would delete the same visitor and free the same context twice, and its compiler would
  // still have been made from the other fixture's devinfo.
  vec4_fixture(const vec4_fixture &) = delete;
  vec4_fixture &operator=(const vec4_fixture &) = delete;

  // A virtual register of size registers, as a destination writing the mask.
  pav_vec4_dst vgrf(unsigned size = 1, unsigned type = PAV_TYPE_F, unsigned mask = 15) {
    // The register number comes from the visitor's own allocator, so it also appears in the sizes
    // that vec4_program_of copies. Mask 15 enables x, y, z and w.
    return pav_vec4_dst_from_reg_type(PAV_VGRF, pav_vgrf_alloc_new(&v->alloc, size), type, mask);
  }
  // The instructions of the flat list, in order.
  std::vector<pav_vec4_insn *> insns() {
    std::vector<pav_vec4_insn *> out;
    for (nir_seq_link *n = nir_seq_list_first(&v->instructions); n; n = nir_seq_link_next(n))
      out.push_back(static_cast<pav_vec4_insn *>(n));
    return out;
  }
  std::string dump(const pav_vec4_insn *insn) {
    return stream_text([&](FILE *f) { pav_vec4_dump_insn(v, insn, f); });
  }
};

// A vertex-shader visitor on a test device, with its key and program data.
struct vec4_vs_fixture {
  korva_device_info devinfo;
  void *mem_ctx;
  pav_compiler *compiler;
  nir_shader_ir *nir;
  pav_compile_request request = {};
  pav_vs_program_key key = {};
  pav_vs_program_info prog = {};
  pav::vec4_vs_visitor *v = nullptr;

  explicit vec4_vs_fixture(const char *device = "gen70", bool clamp_colours = false)
      : devinfo(backend_device_named(device)) {
    mem_ctx = memctx_create(nullptr);
    compiler = pav_compiler_create(mem_ctx, &devinfo);
    static const nir_compiler_options options = {};
    nir = nir_builder_simple_shader(ZORN_SHADER_VERTEX, &options, "vs").shader;
    memctx_reparent(mem_ctx, nir);
    request.mem_ctx = mem_ctx;
    request.nir = nir;
    // The key has to be filled in before the visitor is initialised with it below.
    key.clamp_vertex_colors = clamp_colours;
    v = new pav::vec4_vs_visitor;
    pav_vec4_vs_visitor_init(v, compiler, &request, &key, &prog, nir, false);
  }
  ~vec4_vs_fixture() {
    delete v;
    memctx_free(mem_ctx);
  }
  vec4_vs_fixture(const vec4_vs_fixture &) = delete;
  vec4_vs_fixture &operator=(const vec4_vs_fixture &) = delete;
};

inline pav_vec4_src vsrc(const pav_vec4_dst &d, unsigned swizzle = PAV_SWIZZLE_XYZW) {
  pav_vec4_src s = pav_vec4_src_from_dst(d);
  // The conversion picks a swizzle of its own from the destination; this replaces it with the
  // caller's.
  s.swizzle = swizzle & 0xff;
  return s;
}
inline pav_vec4_src imm_src(const pav_hw_reg &imm) { return pav_vec4_src_from_hw_reg(imm); }
inline pav_vec4_src typed_src(unsigned file, uint32_t nr, unsigned type,
                              unsigned swizzle = PAV_SWIZZLE_XYZW) {
  pav_vec4_src s;
  pav_vec4_src_init(&s);
  s.file = file & 7;
  s.nr = nr;
  s.type = type & 15;
  s.swizzle = swizzle & 0xff;
  return s;
}
inline pav_vec4_src bad_vsrc() {
  // Left exactly as the initialiser makes it, with no file, number or type set here.
  pav_vec4_src s;
  pav_vec4_src_init(&s);
  return s;
}
inline pav_vec4_dst bad_vdst() {
  pav_vec4_dst d;
  pav_vec4_dst_init(&d);
  return d;
}
