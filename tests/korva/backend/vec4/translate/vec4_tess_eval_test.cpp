// The vec4 tessellation-evaluation visitor: pushed and pulled patch inputs, the clamp of an
// indirect offset, the level swizzles of each domain, the payload (the pushed slots take one
// register per two slots, and a payload that leaves no register is refused), and the compile
// entry's vec4 path over glslang-made shaders, whose allocated program, run on the vec4-IR
// interpreter over a patch entry built here, writes the vertices the shader-IR interpreter
// predicts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_intrinsic_indices.h"
#include "compiler/ir/nir_op_info.h"
#include "emitted_program_check.h"
#include "interp.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/gen/pav_compile_entries.h"
#include "korva/backend/vec4/opt/pav_vec4_passes.h"
#include "korva/backend/vec4/translate/pav_vec4_tes_visitor.h"
#include "vec4_interp.h"
#include "vue_compile_kit.h"

#include "coord_tese.spv.h"
#include "tri_tese.spv.h"

namespace {

// A hand-built evaluation shader and its visitor, translated without the pass driver.
struct tes_fixture
    : vec4_built_shader<pav::vec4_tes_visitor, pav_tes_program_key, pav_tes_program_info> {
  explicit tes_fixture(uint32_t domain) : vec4_built_shader(ZORN_SHADER_TESS_EVAL, "tes") {
    prog.domain = domain;
    pav_vue_map_build(&devinfo, &prog.base.vue_map, 1ull << VARYING_SLOT_POS, true, 1);
    pav_vec4_tes_visitor_init(&v, compiler, &request, &key, &prog, nir, false);
  }

  nir_value *load_input(int32_t base, unsigned component, nir_value *offset) {
    nir_intrinsic_insn *in = nir_intrinsic_alloc(nir, nir_intrinsic_load_input);
    in->num_components = 4 - component;
    nir_value_setup(&in->insn, &in->def, 4 - component, 32);
    in->src[nir_io_offset_src_index(in)].value = offset ? offset : nir_builder_imm_int(&nb, 0, 32);
    nir_intrinsic_set_base(in, base);
    nir_intrinsic_set_component(in, component);
    nir_builder_emit_instr(&nb, &in->insn);
    return &in->def;
  }
  nir_value *intrinsic(uint32_t op, unsigned components) {
    return nir_builder_intrinsic_with_index(&nb, op, 0, components, 32);
  }
  void translate() {
    v.emit_prologue();
    v.translate_shader();
    ASSERT_FALSE(v.failed) << v.fail_message;
  }
  std::vector<const pav_vec4_insn *> insns(unsigned opcode) const { return vec4_insns(v, opcode); }
};

} // namespace

// Slot 23 is the last one pushed: the read length grows to 12 registers; slot 24 is read from
// the patch entry with the prologue's header, its first component moved down.
TEST(Vec4TessEval, InputsArePushedBelowSlot24AndPulledFromIt) {
  tes_fixture f(1);
  f.load_input(23, 0, nullptr);
  f.load_input(24, 1, nullptr);
  f.translate();
  EXPECT_EQ(f.prog.base.urb_read_length, 12u);
  // The moves of the two inputs (the offsets' constants are moves too).
  std::vector<const pav_vec4_insn *> movs;
  for (const pav_vec4_insn *i : f.insns(PAV_OPCODE_MOV))
    if (i->src[0].file != PAV_IMMEDIATE_VALUE)
      movs.push_back(i);
  ASSERT_EQ(movs.size(), 2u);
  EXPECT_EQ(movs[0]->src[0].file, PAV_ATTR);
  EXPECT_EQ(movs[0]->src[0].nr, 23u);
  EXPECT_EQ(movs[0]->src[0].type, PAV_TYPE_D);
  const auto reads = f.insns(PAV_OPCODE_URB_READ);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0]->offset, 24u);
  EXPECT_EQ(reads[0]->urb_write_flags, uint32_t(PAV_URB_WRITE_PER_SLOT_OFFSET));
  EXPECT_EQ(reads[0]->mlen, 1u);
  EXPECT_EQ(reads[0]->base_mrf, -1);
  const auto headers = f.insns(PAV_OPCODE_TES_CREATE_INPUT_READ_HEADER);
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(reads[0]->src[0].nr, headers[0]->dst.nr);
  // The pulled value's channels read components 1 to 3.
  EXPECT_EQ(movs[1]->src[0].nr, reads[0]->dst.nr);
  EXPECT_EQ(movs[1]->src[0].swizzle, pav_swizzle4(1, 2, 3, 3));
  EXPECT_EQ(movs[1]->dst.writemask, 0x7u);
}

// An indirect offset is clamped to 0x0fffffff (an unsigned minimum) before it joins the header;
// on the interpreter an offset above the bound reads as the bound.
TEST(Vec4TessEval, IndirectOffsetIsClamped) {
  tes_fixture f(1);
  nir_value *index = f.intrinsic(nir_intrinsic_load_primitive_id, 1);
  f.load_input(3, 0, index);
  f.translate();
  const auto sels = f.insns(PAV_OPCODE_SEL);
  ASSERT_EQ(sels.size(), 1u);
  EXPECT_EQ(sels[0]->cond_mod, PAV_CONDITIONAL_L);
  EXPECT_EQ(sels[0]->src[1].file, PAV_IMMEDIATE_VALUE);
  EXPECT_EQ(sels[0]->src[1].ud, 0x0fffffffu);
  EXPECT_EQ(sels[0]->src[0].type, PAV_TYPE_UD);
  const auto adds = f.insns(PAV_OPCODE_TES_ADD_INDIRECT_URB_OFFSET);
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0]->src[1].nr, sels[0]->dst.nr);
  const auto reads = f.insns(PAV_OPCODE_URB_READ);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0]->src[0].nr, adds[0]->dst.nr);
  EXPECT_EQ(reads[0]->offset, 3u);
  EXPECT_EQ(f.prog.base.urb_read_length, 0u);

  // Run up to the header on the interpreter: primitive ids 0xfffffff0 and 5 give per-slot
  // offsets 0x0fffffff and 5.
  vec4_program p = vec4_program_of(&f.v);
  while (!p.insns.empty() && p.insns.back()->opcode != PAV_OPCODE_TES_ADD_INDIRECT_URB_OFFSET)
    p.insns.pop_back();
  vec4_interp_config vc;
  vc.grf_init.assign(2 * 32, 0);
  const uint32_t id = 0xfffffff0u, patch = 7;
  memcpy(&vc.grf_init[32 + 7 * 4], &id, 4);
  memcpy(&vc.grf_init[32 + 3 * 4], &patch, 4);
  vec4_interp_result got = vec4_interp_run(p, vc);
  ASSERT_TRUE(got.ok) << got.message;
  const std::vector<uint8_t> &header = got.state().vgrf.at(adds[0]->dst.nr);
  EXPECT_EQ(le32_at(header, 0), patch);
  EXPECT_EQ(le32_at(header, 3 * 4), 0x0fffffffu);
  EXPECT_EQ(le32_at(header, 4 * 4), 0x0fffffffu);
  EXPECT_EQ(le32_at(header, 5 * 4), 0xff00u);
}

// The levels' places in the patch header differ by domain.
TEST(Vec4TessEval, LevelSwizzlesPerDomain) {
  const struct {
    uint32_t domain;
    bool inner;
    uint32_t slot;
    uint8_t swizzle;
  } cases[] = {
    {2, false, 1, pav_swizzle4(2, 3, 2, 3)}, // isolines: detail and density in z and w
    {1, false, 1, pav_swizzle4(3, 2, 1, 0)}, // triangles
    {0, false, 1, pav_swizzle4(3, 2, 1, 0)}, // quads
    {0, true, 0, pav_swizzle4(3, 2, 1, 0)},
    {1, true, 1, pav_swizzle4(0, 0, 0, 0)},  // the triangle's inner level in slot 1's x
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << "domain " << k.domain << (k.inner ? " inner" : " outer"));
    tes_fixture f(k.domain);
    f.intrinsic(k.inner ? nir_intrinsic_load_tess_level_inner : nir_intrinsic_load_tess_level_outer,
                k.inner ? 2 : 4);
    f.translate();
    const auto movs = f.insns(PAV_OPCODE_MOV);
    ASSERT_EQ(movs.size(), 1u);
    EXPECT_EQ(movs[0]->src[0].file, PAV_ATTR);
    EXPECT_EQ(movs[0]->src[0].nr, k.slot);
    EXPECT_EQ(movs[0]->src[0].type, PAV_TYPE_F);
    EXPECT_EQ(movs[0]->src[0].swizzle, k.swizzle);
    EXPECT_EQ(f.prog.base.urb_read_length, 0u);
  }
}

// The pushed slots lie two a register, which a three-source instruction reads as one replicated
// scalar: copy propagation leaves a pushed input with a plain swizzle in its copy there, in the
// vec4 mode as in any other.
TEST(Vec4TessEval, PushedInputsStayOutOfThreeSourceOperands) {
  for (uint32_t mode : {0u, 2u}) {
    SCOPED_TRACE(mode);
    tes_fixture f(1);
    f.prog.base.dispatch_mode = mode;
    nir_value *a = f.load_input(3, 0, nullptr);
    nir_value *b = f.load_input(5, 0, nullptr);
    nir_value *srcs[4] = {a, b, a, nullptr};
    nir_builder_alu_src_array(&f.nb, nir_op_ffma, srcs);
    f.translate();
    pav_backend_shader_ensure_cfg(&f.v);
    pav_vec4_opt_copy_propagation(&f.v, true);
    const auto mads = f.insns(PAV_OPCODE_MAD);
    ASSERT_EQ(mads.size(), 1u);
    for (const pav_vec4_src &s : mads[0]->src)
      EXPECT_NE(s.file, PAV_ATTR);
  }
}

namespace {

using tes_compile = vue_compile<pav_tes_program_key, pav_tes_program_info>;

const corpus_glsl kTri{"tri.tese", tri_tese, sizeof(tri_tese)};
const corpus_glsl kCoord{"coord.tese", coord_tese, sizeof(coord_tese)};

// The compile as the driver makes it: the patch laid out as a control shader writing just what
// this shader reads.
struct tes_entry : tes_compile {
  pav_vue_map patch_map = {};
  tes_entry(unsigned verx10, const corpus_glsl &s) : tes_compile(verx10, s, ZORN_SHADER_TESS_EVAL) {
    if (!request.nir)
      return;
    key.inputs_read = request.nir->info.inputs_read;
    key.patch_inputs_read = request.nir->info.patch_inputs_read;
    pav_vue_map_build_patch(&patch_map, key.inputs_read, key.patch_inputs_read);
    request.vue_map = &patch_map;
  }
  bool run() { return tes_compile::run(pav_compile_tess_eval_program); }
};

} // namespace

// The pushed slots take one register per two: with 24 of them behind 96 registers of push
// constants the payload ends at 2 + 96 + 12 = 110 registers and still compiles; with 100
// registers of push constants it would end at 114, past the 112 general registers, and the
// payload check refuses it with a message.
TEST(Vec4TessEval, PushedSlotsTakeOneRegisterPerTwoAndAPayloadThatDoesNotFitIsRefused) {
  for (const uint32_t push_regs : {96u, 100u}) {
    SCOPED_TRACE(push_regs);
    tes_fixture f(1);
    for (int32_t slot = 0; slot < 24; slot++)
      f.load_input(slot, 0, nullptr);
    const uint32_t params = push_regs * 8;
    auto *codes = static_cast<uint32_t *>(memctx_alloc_array(f.mem_ctx, 4, params));
    for (uint32_t i = 0; i < params; i++)
      codes[i] = i;
    f.prog.base.base.nr_params = params;
    f.prog.base.base.params.set(codes);
    const bool ok = pav_vec4_run_passes(&f.v);
    EXPECT_EQ(f.prog.base.urb_read_length, 12u);
    EXPECT_EQ(f.v.first_free_grf, int(2 + push_regs + 12));
    if (push_regs == 96) {
      EXPECT_TRUE(ok) << f.v.fail_message;
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(std::string(f.v.fail_message ? f.v.fail_message : "").find("thread payload takes 114"),
                std::string::npos)
        << (f.v.fail_message ? f.v.fail_message : "");
    }
  }
}

// A shader reading nothing of its patch: read length 0, the first free register right after r0
// and r1; the programs are validator-clean on both vec4 generations and the scalar one.
TEST(Vec4TessEval, NoInputsLeaveTheReadLengthAtZero) {
  for (unsigned verx10 : {70u, 75u, 80u}) {
    SCOPED_TRACE(verx10);
    tes_entry c(verx10, kCoord);
    ASSERT_TRUE(c.request.nir);
    ASSERT_TRUE(c.run()) << c.error();
    EXPECT_EQ(c.prog.base.urb_read_length, 0u);
    EXPECT_EQ(c.prog.base.dispatch_mode, verx10 >= 80 ? 3u : 2u);
    EXPECT_EQ(c.prog.domain, 2u);
    EXPECT_TRUE(emitted_program_is_sound(&c.compiler->isa, c.program, 0, c.code_end()));
  }
  tes_entry c(75, kCoord);
  ASSERT_TRUE(pav_tes_prepare(c.compiler, &c.request, false));
  pav::vec4_tes_visitor v;
  pav_vec4_tes_visitor_init(&v, c.compiler, &c.request, &c.key, &c.prog, c.request.nir, false);
  ASSERT_TRUE(pav_vec4_run_passes(&v)) << v.fail_message;
  EXPECT_EQ(v.first_free_grf, 2);
}

namespace {

constexpr uint32_t kOutHandles[2] = {0x40, 0x80}; // the URB entries of the two domain points
constexpr uint32_t kPatchHandle = 0x11;

} // namespace

// The compile entry's vec4 path, stopped after allocation: two domain points of one patch, the
// patch's low slots pushed after r1 and the whole patch in its URB entry; the output vertices
// in the URB equal the shader-IR interpreter's outputs.
TEST(Vec4TessEval, Vec4OutputsAgreeWithTheIrInterpreter) {
  for (unsigned verx10 : {70u, 75u}) {
    SCOPED_TRACE(verx10);
    tes_entry c(verx10, kTri);
    ASSERT_TRUE(c.request.nir);
    ASSERT_TRUE(pav_tes_prepare(c.compiler, &c.request, false)) << c.error();
    c.prog.base.dispatch_mode = 2; // the entry's vec4 mode
    nir_shader_ir *ir = c.request.nir;
    pav::vec4_tes_visitor v;
    pav_vec4_tes_visitor_init(&v, c.compiler, &c.request, &c.key, &c.prog, ir, false);
    ASSERT_TRUE(pav_vec4_run_passes(&v)) << v.fail_message;
    const uint32_t read_length = c.prog.base.urb_read_length;
    ASSERT_GT(read_length, 0u);
    ASSERT_EQ(v.first_free_grf, int(2 + read_length));
    // Something is pulled: the far vertex and the run-time index.
    EXPECT_GE(vec4_insns(v, PAV_OPCODE_URB_READ).size(), 2u);

    // The patch header and per-patch slots, then 16 vertices (the shader reads vertex 12).
    const unsigned slots =
      unsigned(c.patch_map.patch_slot_count + 16 * c.patch_map.vertex_slot_count);
    ASSERT_LE(slots, INTERP_IO_SLOTS);
    for (unsigned seed = 1; seed <= 3; seed++) {
      SCOPED_TRACE(seed);
      std::mt19937 rng(seed + 500);
      interp_config ic;
      ic.workgroup_size[0] = 2;
      ic.vertex_in_io_offset = true;
      ic.inputs.assign(2, std::vector<uint8_t>(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES));
      vec4_interp_config vc;
      vc.verx10 = verx10;
      vc.grf_init.assign(size_t(2 + read_length) * 32, 0);
      memcpy(&vc.grf_init[0], &kOutHandles[0], 4);
      memcpy(&vc.grf_init[4], &kOutHandles[1], 4);
      memcpy(&vc.grf_init[32 + 3 * 4], &kPatchHandle, 4);
      std::vector<uint8_t> patch(size_t(slots) * 16);
      for (unsigned a = 0; a < slots; a++)
        for (unsigned comp = 0; comp < 4; comp++) {
          const float f = float(int(rng() % 64) - 32) / 4.0f;
          memcpy(&patch[a * 16 + comp * 4], &f, 4);
          for (unsigned h = 0; h < 2; h++)
            memcpy(&ic.inputs[h][a * INTERP_IO_SLOT_BYTES + comp * 4], &f, 4);
          if (a < 2 * read_length)
            memcpy(&vc.grf_init[(2 + a / 2) * 32 + (a % 2) * 16 + comp * 4], &f, 4);
        }
      vc.urb[kPatchHandle] = patch;
      for (unsigned h = 0; h < 2; h++) {
        // Coordinates on the patch's edges and inside it; x picks the run-time index.
        const float coord[3] = {h ? 0.5f : 0.0f, h ? 0.25f : 1.0f, h ? 0.25f : 0.0f};
        ic.tess_coords.push_back({coord[0], coord[1], coord[2]});
        for (unsigned j = 0; j < 3; j++)
          memcpy(&vc.grf_init[32 + (4 * h + j) * 4], &coord[j], 4);
      }
      const interp_result want = interp_run(ir, ic);
      ASSERT_EQ(want.status, interp_ok) << want.message;
      vec4_interp_result got = vec4_interp_run(vec4_program_of(&v, true), vc);
      ASSERT_TRUE(got.ok) << got.message;
      ASSERT_TRUE(got.state().ended);
      unsigned compared = 0;
      for (int slot = 0; slot < c.prog.base.vue_map.slot_count; slot++) {
        const int varying = c.prog.base.vue_map.slot_varying[slot];
        if (varying < 0 || varying == VARYING_SLOT_PSIZ || !(ir->info.outputs_written & (1ull << varying)))
          continue;
        for (unsigned h = 0; h < 2; h++)
          for (unsigned comp = 0; comp < 4; comp++) {
            compared++;
            EXPECT_EQ(le32_at(got.state().urb.at(kOutHandles[h]), size_t(slot) * 16 + comp * 4),
                      le32_at(want.outputs.at(h), size_t(varying) * 16 + comp * 4))
              << "varying " << varying << " component " << comp << " point " << h;
          }
      }
      EXPECT_GE(compared, 16u); // the position and the colour of both points
    }
  }
}
