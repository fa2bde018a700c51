// The tessellation-control compile entry over glslang-made shaders on generations 7, 7.5 and 8:
// instances and the patch-count threshold, the patch entry's size, the prologue's guard of an
// odd vertex count, the thread end's barrier and input releases, the input and output accesses
// of the vec4 visitor, the debug maps and instruction dump, every program through the validator
// and the disassembler, and the patch entry the vec4 path's instances write, run in lockstep on
// the vec4-IR interpreter, against the IR interpreter's shared outputs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_intrinsic_indices.h"
#include "emitted_program_check.h"
#include "interp.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/gen/pav_compile_entries.h"
#include "korva/backend/vec4/translate/pav_vec4_tcs_visitor.h"
#include "korva/devinfo/korva_debug.h"
#include "scalar/dump_dir_kit.h"
#include "vec4_interp.h"
#include "vue_compile_kit.h"

#include "pair_tesc.spv.h"
#include "quads_tesc.spv.h"
#include "tri_tesc.spv.h"
#include "wide_tesc.spv.h"

namespace {

const corpus_glsl kQuads{"quads.tesc", quads_tesc, sizeof(quads_tesc)};
const corpus_glsl kTri{"tri.tesc", tri_tesc, sizeof(tri_tesc)};
const corpus_glsl kPair{"pair.tesc", pair_tesc, sizeof(pair_tesc)};
const corpus_glsl kWide{"wide.tesc", wide_tesc, sizeof(wide_tesc)};

// A compile as the driver makes it: the key's output sets are what the shader writes.
struct tcs_compile : vue_compile<pav_tcs_program_key, pav_tcs_program_info> {
  tcs_compile(unsigned verx10, const corpus_glsl &s, uint32_t input_vertices)
      : vue_compile(verx10, s, ZORN_SHADER_TESS_CTRL) {
    if (!request.nir)
      return;
    key.input_vertices = input_vertices;
    key.tes_primitive_mode = PAV_TESS_QUADS;
    key.outputs_written = request.nir->info.outputs_written;
    key.patch_outputs_written = request.nir->info.patch_outputs_written;
  }
  bool run() { return vue_compile::run(pav_compile_tess_ctrl_program); }
};

// The vec4 pipeline as the entry runs it, stopped after allocation.
struct tcs_vec4_run {
  tcs_compile c;
  pav_vue_map input_map = {};
  pav::vec4_tcs_visitor v;
  bool ok = false;

  tcs_vec4_run(unsigned verx10, const corpus_glsl &s, uint32_t input_vertices)
      : c(verx10, s, input_vertices) {
    if (!c.request.nir || !pav_tcs_prepare(c.compiler, &c.request, &input_map, false))
      return;
    pav_vec4_tcs_visitor_init(&v, c.compiler, &c.request, &c.key, &c.prog, c.request.nir, false);
    ok = pav_vec4_run_passes(&v);
  }
  // The opcodes of the program in order, by name.
  std::vector<std::string> opcodes() const {
    std::vector<std::string> out;
    for_each_vec4_insn(v, [&](const pav_vec4_insn *i) {
      out.push_back(pav_opcode_name(&c.compiler->isa, i->opcode));
    });
    return out;
  }
  std::vector<const pav_vec4_insn *> insns(unsigned opcode) const { return vec4_insns(v, opcode); }
};

} // namespace

TEST(CompileTessCtrl, InstancesAndThreshold) {
  const struct {
    const corpus_glsl *shader;
    uint32_t input_vertices;
    uint32_t vec4_instances, scalar_instances, threshold;
  } cases[] = {
    {&kPair, 3, 1, 1, 0},  {&kTri, 4, 2, 1, 0},   {&kQuads, 5, 2, 1, 5}, {&kQuads, 6, 2, 1, 5},
    {&kQuads, 7, 2, 1, 4}, {&kQuads, 8, 2, 1, 4}, {&kQuads, 9, 2, 1, 3}, {&kQuads, 10, 2, 1, 3},
    {&kQuads, 11, 2, 1, 2}, {&kQuads, 14, 2, 1, 2}, {&kQuads, 15, 2, 1, 1}, {&kWide, 32, 16, 4, 1},
  };
  for (const auto &k : cases)
    for (unsigned verx10 : {70u, 75u, 80u}) {
      SCOPED_TRACE(testing::Message() << k.shader->name << " with " << k.input_vertices
                                      << " input vertices on " << verx10);
      tcs_compile c(verx10, *k.shader, k.input_vertices);
      ASSERT_TRUE(c.request.nir);
      ASSERT_TRUE(c.run()) << c.error();
      EXPECT_EQ(c.prog.base.base.stage, unsigned(ZORN_SHADER_TESS_CTRL));
      EXPECT_EQ(c.prog.instances, verx10 >= 80 ? k.scalar_instances : k.vec4_instances);
      EXPECT_EQ(c.prog.patch_threshold, k.threshold);
      EXPECT_EQ(c.prog.base.dispatch_mode, 0u);
      EXPECT_EQ(c.prog.base.urb_read_length, 0u);
      const pav_vue_map &m = c.prog.base.vue_map;
      const uint32_t bytes =
        (c.request.nir->info.tess.tcs_vertices_out * uint32_t(m.vertex_slot_count) +
         uint32_t(m.patch_slot_count)) * 16;
      EXPECT_EQ(c.prog.base.urb_entry_size, (bytes + 63) / 64);
      EXPECT_TRUE(emitted_program_is_sound(&c.compiler->isa, c.program, 0, c.code_end()));
    }
}

// 32 vertices of 32 slots and 30 patch slots: (32 x 32 + 30) x 16 = 16864 bytes, 264 units.
TEST(CompileTessCtrl, PatchEntrySize) {
  tcs_compile c(70, kWide, 3);
  ASSERT_TRUE(c.request.nir);
  c.key.outputs_written = 0xffffffffull << VARYING_SLOT_VAR0;
  c.key.patch_outputs_written = (1u << 28) - 1;
  pav_vue_map input_map;
  ASSERT_TRUE(pav_tcs_prepare(c.compiler, &c.request, &input_map, false));
  EXPECT_EQ(c.prog.base.vue_map.vertex_slot_count, 32);
  EXPECT_EQ(c.prog.base.vue_map.patch_slot_count, 30);
  EXPECT_EQ(c.prog.base.urb_entry_size, 264u);
}

// Three output vertices: two instances, the prologue's guard against the fourth half closed at
// the thread end before the inputs are released: after a barrier, by instance 0 only, two a
// message, (0, paired) and (2, alone) for a patch of 3.
TEST(CompileTessCtrl, OddVertexCountAndInputReleases) {
  for (unsigned verx10 : {70u, 75u}) {
    SCOPED_TRACE(verx10);
    tcs_vec4_run r(verx10, kTri, 3);
    ASSERT_TRUE(r.ok) << r.v.fail_message;
    EXPECT_EQ(r.c.prog.instances, 2u);
    const auto ops = r.opcodes();
    ASSERT_GE(ops.size(), 4u);
    EXPECT_EQ(ops[0], "tcs_get_instance_id");
    const auto cmps = r.insns(PAV_OPCODE_CMP);
    ASSERT_FALSE(cmps.empty());
    EXPECT_EQ(cmps[0]->cond_mod, PAV_CONDITIONAL_L);
    EXPECT_EQ(cmps[0]->src[1].ud, 3u);
    // The tail: endif, barrier, the instance-0 test, its if, the releases, endif, thread end.
    const std::vector<std::string> tail(ops.end() - 9, ops.end());
    const std::vector<std::string> want = {"endif", "tcs_create_barrier_header", "barrier",
                                           "tcs_src0<0,1,0>_is_zero", "if", "tcs_release_input",
                                           "tcs_release_input", "endif", "tcs_thread_end"};
    EXPECT_EQ(tail, want);
    const auto releases = r.insns(PAV_OPCODE_TCS_RELEASE_INPUT);
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_EQ(releases[0]->src[0].ud, 0u);
    EXPECT_EQ(releases[0]->src[1].ud, 0u);
    EXPECT_EQ(releases[1]->src[0].ud, 2u);
    EXPECT_EQ(releases[1]->src[1].ud, 1u);
    const auto ends = r.insns(PAV_OPCODE_TCS_THREAD_END);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]->base_mrf, 14);
    EXPECT_EQ(ends[0]->mlen, 2u);
  }
}

// One instance (two output vertices): no guard, and the inputs are released without a barrier.
TEST(CompileTessCtrl, SingleInstanceReleasesWithoutABarrier) {
  tcs_vec4_run r(70, kPair, 4);
  ASSERT_TRUE(r.ok) << r.v.fail_message;
  EXPECT_EQ(r.c.prog.instances, 1u);
  EXPECT_TRUE(r.insns(PAV_OPCODE_BARRIER).empty());
  EXPECT_TRUE(r.insns(PAV_OPCODE_TCS_CREATE_BARRIER_HEADER).empty());
  EXPECT_EQ(r.insns(PAV_OPCODE_TCS_RELEASE_INPUT).size(), 2u);
  for (const pav_vec4_insn *c : r.insns(PAV_OPCODE_CMP))
    EXPECT_NE(c->cond_mod, PAV_CONDITIONAL_L);
}

namespace {

// A hand-built control shader and its visitor, translated without the pass driver.
struct tcs_fixture
    : vec4_built_shader<pav::vec4_tcs_visitor, pav_tcs_program_key, pav_tcs_program_info> {
  tcs_fixture() : vec4_built_shader(ZORN_SHADER_TESS_CTRL, "tcs") {
    nir->info.tess.tcs_vertices_out = 2;
    pav_vec4_tcs_visitor_init(&v, compiler, &request, &key, &prog, nir, false);
  }

  std::vector<const pav_vec4_insn *> insns() const {
    std::vector<const pav_vec4_insn *> out;
    for_each_vec4_insn(v, [&](const pav_vec4_insn *i) { out.push_back(i); });
    return out;
  }
};

} // namespace

// Slot 0 of an input vertex read directly is the point size, in every channel.
TEST(CompileTessCtrl, InputSlotZeroReadsThePointSize) {
  tcs_fixture f;
  nir_intrinsic_insn *in = nir_intrinsic_alloc(f.nir, nir_intrinsic_load_per_vertex_input);
  in->num_components = 1;
  nir_value_setup(&in->insn, &in->def, 1, 32);
  in->src[0].value = nir_builder_imm_int(&f.nb, 1, 32);
  in->src[1].value = nir_builder_imm_int(&f.nb, 0, 32);
  nir_intrinsic_set_base(in, 0);
  nir_intrinsic_set_component(in, 0);
  nir_builder_emit_instr(&f.nb, &in->insn);
  f.v.translate_shader();
  ASSERT_FALSE(f.v.failed) << f.v.fail_message;
  const auto insns = f.insns();
  ASSERT_GE(insns.size(), 3u);
  const pav_vec4_insn *header = insns[insns.size() - 3], *read = insns[insns.size() - 2],
                      *move = insns.back();
  EXPECT_EQ(header->opcode, unsigned(PAV_OPCODE_TCS_SET_INPUT_URB_OFFSETS));
  EXPECT_EQ(header->src[0].file, PAV_IMMEDIATE_VALUE);
  EXPECT_EQ(header->src[0].ud, 1u);
  EXPECT_TRUE(header->no_mask);
  EXPECT_EQ(read->opcode, unsigned(PAV_OPCODE_URB_READ));
  EXPECT_EQ(read->offset, 0u);
  EXPECT_EQ(read->base_mrf, -1);
  EXPECT_EQ(move->opcode, unsigned(PAV_OPCODE_MOV));
  EXPECT_EQ(move->src[0].nr, read->dst.nr);
  EXPECT_EQ(move->src[0].swizzle, pav_swizzle4(3, 3, 3, 3));
}

// A store of no channel emits nothing; a store at component 2 writes z and w from x and y.
TEST(CompileTessCtrl, OutputStores) {
  for (unsigned mask : {0u, 3u}) {
    SCOPED_TRACE(mask);
    tcs_fixture f;
    nir_value *value = nir_builder_imm_int(&f.nb, 5, 32);
    nir_intrinsic_insn *st = nir_intrinsic_alloc(f.nir, nir_intrinsic_store_output);
    st->num_components = 1;
    st->src[0].value = value;
    st->src[1].value = nir_builder_imm_int(&f.nb, 0, 32);
    nir_intrinsic_set_base(st, 4);
    nir_intrinsic_set_component(st, 2);
    nir_intrinsic_set_write_mask(st, int32_t(mask));
    nir_builder_emit_instr(&f.nb, &st->insn);
    const size_t before = f.insns().size();
    f.v.translate_shader();
    ASSERT_FALSE(f.v.failed) << f.v.fail_message;
    std::vector<const pav_vec4_insn *> writes, headers;
    for (const pav_vec4_insn *i : f.insns()) {
      if (i->opcode == PAV_OPCODE_TCS_URB_WRITE)
        writes.push_back(i);
      if (i->opcode == PAV_OPCODE_TCS_SET_OUTPUT_URB_OFFSETS)
        headers.push_back(i);
    }
    (void)before;
    if (!mask) {
      EXPECT_TRUE(writes.empty());
      EXPECT_TRUE(headers.empty());
      continue;
    }
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0]->src[0].ud, 0xcu);
    EXPECT_EQ(writes[0]->offset, 4u);
    EXPECT_EQ(writes[0]->mlen, 2u);
    EXPECT_EQ(writes[0]->base_mrf, -1);
  }
}

// Under KORVA_DEBUG=tcs: both maps, then the final instructions.
TEST(CompileTessCtrl, DebugPrintsTheMapsAndTheInstructions) {
  dump_env env("tcs", nullptr);
  tcs_compile c(70, kQuads, 4);
  c.request.nir->info.internal = 0;
  testing::internal::CaptureStderr();
  const bool ok = c.run();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << c.error();
  const size_t in = err.find("TCS Input "), out = err.find("TCS Output "),
               end = err.find("tcs_thread_end");
  EXPECT_NE(in, std::string::npos) << err.substr(0, 400);
  EXPECT_NE(out, std::string::npos);
  EXPECT_NE(end, std::string::npos);
  EXPECT_LT(in, out);
  EXPECT_LT(out, end);
}

// The instances in lockstep (each up to the barrier): the patch entry they write equals the
// block the IR interpreter's invocations share.
TEST(CompileTessCtrl, Vec4PatchAgreesWithTheIrInterpreter) {
  const struct {
    const corpus_glsl *shader;
    uint32_t input_vertices;
  } cases[] = {{&kQuads, 4}, {&kTri, 3}, {&kPair, 4}};
  for (const auto &k : cases)
    for (unsigned verx10 : {70u, 75u}) {
      SCOPED_TRACE(testing::Message() << k.shader->name << " on " << verx10);
      tcs_vec4_run r(verx10, *k.shader, k.input_vertices);
      ASSERT_TRUE(r.ok) << r.v.fail_message;
      nir_shader_ir *ir = r.c.request.nir;
      const pav_vue_map &patch = r.c.prog.base.vue_map;
      const unsigned vertices_out = ir->info.tess.tcs_vertices_out;
      const unsigned entry_dwords =
        4 * unsigned(patch.patch_slot_count + int(vertices_out) * patch.vertex_slot_count);
      constexpr uint32_t kPatchHandle = 7, kPrimitiveId = 9;
      auto input_handle = [](unsigned vertex) { return 100 + vertex; };
      for (unsigned seed = 1; seed <= 3; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed + 600);
        interp_config ic;
        ic.workgroup_size[0] = vertices_out;
        ic.shared_outputs = true;
        ic.vertex_in_io_offset = true;
        ic.patch_vertices_in = k.input_vertices;
        vec4_interp_config vc;
        vc.verx10 = verx10;
        vc.tcs_instances = r.c.prog.instances;
        vc.grf_init.assign(5 * 32, 0);
        memcpy(&vc.grf_init[0], &kPatchHandle, 4);
        memcpy(&vc.grf_init[4], &kPrimitiveId, 4);
        std::vector<std::vector<uint8_t>> blocks;
        for (unsigned vi = 0; vi < k.input_vertices; vi++) {
          std::vector<uint8_t> block(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES, 0);
          std::vector<uint8_t> entry(size_t(r.input_map.slot_count) * 16, 0);
          for (int slot = 0; slot < r.input_map.slot_count; slot++)
            for (unsigned comp = 0; comp < 4; comp++) {
              const float f = float(int(rng() % 64) - 32) / 4.0f;
              memcpy(&block[size_t(slot) * INTERP_IO_SLOT_BYTES + comp * 4], &f, 4);
              memcpy(&entry[size_t(slot) * 16 + comp * 4], &f, 4);
            }
          blocks.push_back(block);
          vc.urb[input_handle(vi)] = entry;
          const uint32_t h = input_handle(vi);
          memcpy(&vc.grf_init[(1 + vi / 8) * 32 + (vi % 8) * 4], &h, 4);
        }
        ic.vertex_inputs.assign(vertices_out, blocks);
        const interp_result want = interp_run(ir, ic);
        ASSERT_EQ(want.status, interp_ok) << want.message;
        vec4_interp_result got = vec4_interp_run(vec4_program_of(&r.v, true), vc);
        ASSERT_TRUE(got.ok) << got.message;
        const std::vector<uint8_t> &entry = got.state().urb.at(kPatchHandle);
        unsigned written = 0;
        for (unsigned d = 0; d < entry_dwords; d++) {
          const uint32_t have = 4 * d + 4 <= entry.size() ? le32_at(entry, 4 * d) : 0;
          written += have != 0;
          EXPECT_EQ(have, le32_at(want.outputs.at(0), 4 * d))
            << "dword " << d << " (slot " << d / 4 << ")";
        }
        EXPECT_GE(written, 8u * vertices_out);
      }
    }
}
