// The translation checked end to end against the IR interpreter: the shaders of the
// preparation corpus (glslang, spirv-val) are prepared as the driver and the compile entries
// prepare them (early lowering, the driver's buffer, shared-memory and compute built-in
// lowerings, specialisation, the stage's input and output lowering and late lowering), translated
// by the translation entry, and run twice on the same inputs: the prepared IR in the IR
// interpreter and the translated program in the scalar-IR interpreter (the compute workgroup in
// lockstep across barriers, the fragment thread model, URB entries for the vertex-pipeline
// stages). Compute and fragment shaders run at every dispatch width on generations 7, 7.5 and 8,
// the vertex, tessellation-control, tessellation-evaluation and geometry shaders at SIMD8 on
// generation 8. Buffers,
// outputs, framebuffer writes and the geometry shader's URB entries must agree per invocation.
// The fragment, vertex and tessellation-evaluation shaders also run after their stage runner
// (optimised and allocated), the vertex-pipeline ones read back from the URB entries their
// thread's end writes.
//
// Shaders of the corpus not run here, and why (reviewed):
// - none: every corpus shader runs. The tessellation-control shader runs in a single-patch
//   thread (one channel per output vertex); a patch of more than 8 output vertices would need
//   several threads writing one patch entry, which the corpus does not have.
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend_devices.h"
#include "corpus_driver_prep.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/lower/nir_addr_format.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/lower/nir_collect_info.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_info.h"
#include "compiler/spirv/nir_spirv.h"
#include "interp.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/scalar/gen/pav_compile_entries.h"
#include "korva/backend/scalar/translate/pav_fs_fragment.h"
#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/translate/pav_fs_translate_nir.h"
#include "korva/backend/scalar/translate/pav_fs_urb.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"
#include "korva/backend/pav_vue_map.h"
#include "nir_test_util.h"
#include "scalar_interp.h"
#include "scalar_interp_fragment.h"
#include "scalar_interp_messages.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/pipeline/spirv_translate.h"

#include "arith_comp.spv.h"
#include "basic_vert.spv.h"
#include "quads_tesc.spv.h"
#include "quads_tese.spv.h"
#include "tri_geom.spv.h"
#include "basic_frag.spv.h"
#include "vectors_comp.spv.h"

namespace {

struct corpus_shader {
  const char *name;
  const uint32_t *words;
  size_t bytes;
  // Why the shader does not compile yet, as the compile's failure message ends; null when it
  // runs. Reviewed: each entry names what stands in the way.
  const char *blocked;
};

const corpus_shader kCompute[] = {
    {"arith.comp", arith_comp, sizeof(arith_comp), nullptr},
    {"vectors.comp", vectors_comp, sizeof(vectors_comp), nullptr},
};

// The stage as the driver and its compile entry prepare it for one dispatch width.
nir_shader_ir *prepare(const corpus_shader &s, unsigned stage, const pav_compiler *compiler,
                       const korva_device_info *devinfo, unsigned width,
                       pav_vue_map *input_map = nullptr) {
  nir_shader_ir *ir = corpus_driver_prepared(s.words, s.bytes, stage, compiler, width);
  if (!ir)
    return nullptr;
  alignas(8) uint8_t key[PAV_MAX_PROGRAM_KEY_SIZE] = {};
  pav_nir_specialise_for_key(ir, compiler, reinterpret_cast<const pav_program_key *>(key), width);
  if (stage == ZORN_SHADER_VERTEX)
    pav_nir_lower_vs_inputs(ir, false, nullptr);
  if (stage == ZORN_SHADER_TESS_EVAL) {
    // The patch as a control shader writing just what this shader reads lays it out.
    pav_vue_map patch_map = {};
    pav_vue_map_build_patch(&patch_map, ir->info.inputs_read, ir->info.patch_inputs_read);
    pav_nir_lower_tes_inputs(ir, &patch_map);
  }
  if (stage == ZORN_SHADER_GEOMETRY) {
    // The inputs as a vertex shader writing just what this shader reads lays them out.
    pav_vue_map_build(devinfo, input_map, ir->info.inputs_read | (1ull << VARYING_SLOT_POS), true, 1);
    pav_nir_lower_vue_inputs(ir, input_map);
  }
  if (stage != ZORN_SHADER_FRAGMENT && stage != ZORN_SHADER_COMPUTE)
    pav_nir_assign_vue_output_slots(ir);
  if (stage == ZORN_SHADER_FRAGMENT) {
    pav_fs_program_key fs_key = {};
    pav_nir_lower_fs_inputs(ir, devinfo, &fs_key);
    pav_nir_lower_fs_outputs(ir);
  }
  pav_nir_late_lowering(ir, compiler, false, 0);
  return ir;
}

std::vector<interp_buffer> random_buffers(std::mt19937 &rng, uint32_t binding = 0) {
  interp_buffer buf;
  buf.set = 0;
  buf.binding = binding;
  buf.bytes.resize(512);
  for (size_t i = 0; i < buf.bytes.size(); i += 4) {
    const uint32_t word = rng() % 200;
    memcpy(buf.bytes.data() + i, &word, 4);
  }
  return {buf};
}

std::string first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
    if (a[i] != b[i])
      return "byte " + std::to_string(i) + ": " + std::to_string(a[i]) + " against " +
             std::to_string(b[i]);
  return a.size() == b.size() ? "" : "sizes differ";
}

struct e2e_case {
  unsigned verx10;
  unsigned width;
};

class TranslateE2e : public ::testing::TestWithParam<e2e_case> {};

TEST_P(TranslateE2e, ComputeCorpusAgreesWithTheIrInterpreter) {
  const e2e_case c = GetParam();
  korva_device_info devinfo = backend_devinfo(c.verx10, 0, true, c.verx10 >= 80);
  void *mem_ctx = memctx_create(nullptr);
  pav_compiler *compiler = pav_compiler_create(mem_ctx, &devinfo);
  for (const corpus_shader &s : kCompute) {
    SCOPED_TRACE(s.name);
    nir_shader_ir *ir = prepare(s, ZORN_SHADER_COMPUTE, compiler, &devinfo, c.width);
    ASSERT_TRUE(ir);
    memctx_reparent(mem_ctx, ir);
    ASSERT_EQ(nir_test_validate(ir), "");

    alignas(8) unsigned char prog_data[PAV_MAX_PROGRAM_INFO_SIZE] = {};
    alignas(8) unsigned char key[PAV_MAX_PROGRAM_KEY_SIZE] = {};
    auto *cs = reinterpret_cast<pav_compute_program_info *>(prog_data);
    for (unsigned i = 0; i < 3; i++)
      cs->local_size[i] = ir->info.workgroup_size[i];
    pav_compile_request request = {};
    request.mem_ctx = mem_ctx;
    request.nir = ir;
    auto *v = new pav_fs_visitor;
    pav_fs_visitor_init(v, compiler, &request, reinterpret_cast<const pav_program_key *>(key),
                        &cs->base, ir, c.width, false, false);
    v->payload = pav_cs_thread_payload_create(v);
    pav_fs_translate_nir(v);
    if (s.blocked) {
      ASSERT_TRUE(v->failed) << "no longer blocked: move it to the shaders that run";
      const std::string message = v->fail_message;
      EXPECT_EQ(message.substr(message.size() - std::min(message.size(), strlen(s.blocked))),
                s.blocked);
      pav_fs_visitor_delete(v);
      continue;
    }
    ASSERT_FALSE(v->failed) << v->fail_message;
    pav_fs_emit_cs_terminate(v);

    const unsigned invocations =
        ir->info.workgroup_size[0] * ir->info.workgroup_size[1] * ir->info.workgroup_size[2];
    const unsigned threads = (invocations + c.width - 1) / c.width;
    for (unsigned seed = 1; seed <= 3; seed++) {
      SCOPED_TRACE(seed);
      std::mt19937 rng(seed);
      interp_config ic;
      for (unsigned i = 0; i < 3; i++)
        ic.workgroup_size[i] = ir->info.workgroup_size[i];
      ic.subgroup_size = c.width;
      ic.ssbos = random_buffers(rng);
      ic.shared.resize(64);
      const interp_result want = interp_run(ir, ic);
      ASSERT_EQ(want.status, interp_ok) << want.message;

      scalar_interp_memory memory;
      memory.ssbos = ic.ssbos;
      memory.shared.resize(64);
      const scalar_program program = scalar_program_of(v, c.width);
      std::vector<scalar_interp_config> configs(threads);
      for (unsigned t = 0; t < threads; t++) {
        scalar_interp_config &sc = configs[t];
        sc.verx10 = c.verx10;
        const unsigned live = std::min(c.width, invocations - t * c.width);
        sc.exec_mask = live == 32 ? ~0u : (1u << live) - 1;
        sc.memory = &memory;
        // The pushed uniforms: the shader's own (none here), then the subgroup id.
        sc.uniforms.assign(size_t(v->uniform_count) * 4, 0);
        const uint32_t id = t;
        memcpy(sc.uniforms.data() + (v->uniform_count - 1) * 4, &id, 4);
        sc.grf_init.assign(32, 0);
      }
      const std::vector<scalar_interp_result> got = scalar_interp_run_workgroup(program, configs);
      for (const scalar_interp_result &r : got)
        ASSERT_TRUE(r.ok) << r.message;
      ASSERT_EQ(want.ssbos.size(), 1u);
      EXPECT_EQ(first_difference(memory.ssbos[0].bytes, want.ssbos[0].bytes), "");
    }
    pav_fs_visitor_delete(v);
  }
  memctx_free(mem_ctx);
}

uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size())
    memcpy(&v, b.data() + at, 4);
  return v;
}

// A thread of partly covered quads, sample positions and a plane per component of the shader's
// colour input.
fragment_thread fragment_of(unsigned width, std::mt19937 &rng, bool discarded) {
  fragment_thread t;
  t.width = width;
  t.dispatch_mask = width == 32 ? 0xf7ff3ffeu : (1u << width) - 1;
  t.sample_positions.resize(width);
  for (unsigned ch = 0; ch < width; ch++)
    t.sample_positions[ch].push_back({0.5f, 0.5f});
  auto small = [&] { return float(int(rng() % 33) - 16) / 8.0f; };
  for (unsigned k = 0; k < 3; k++)
    t.planes[VARYING_SLOT_VAR0].push_back({small() / 16, small() / 16, small() + 0.5f});
  // Every pixel interpolates at its centre, so alpha is one value per thread: below the discard
  // threshold of 0.25 or above it.
  t.planes[VARYING_SLOT_VAR0].push_back({0.125f, -0.25f, discarded ? 0.0f : 0.5f});
  return t;
}

// basic.frag at the case's width, translated (and, through the runner, optimised, allocated,
// scheduled and lowered by the fragment stage runner, its attribute setup data in the registers
// after the payload and the pushed constants) and run in the scalar-IR interpreter's fragment
// thread, against the IR interpreter on the same pixels and buffer.
void check_fragment_corpus(const e2e_case &c, bool through_runner) {
  korva_device_info devinfo = backend_devinfo(c.verx10, 0, true, c.verx10 >= 80);
  void *mem_ctx = memctx_create(nullptr);
  pav_compiler *compiler = pav_compiler_create(mem_ctx, &devinfo);
  const corpus_shader s = {"basic.frag", basic_frag, sizeof(basic_frag), nullptr};
  nir_shader_ir *ir = prepare(s, ZORN_SHADER_FRAGMENT, compiler, &devinfo, c.width);
  ASSERT_TRUE(ir);
  memctx_reparent(mem_ctx, ir);
  ASSERT_EQ(nir_test_validate(ir), "");

  alignas(8) unsigned char prog_data[PAV_MAX_PROGRAM_INFO_SIZE] = {};
  alignas(8) pav_fs_program_key key = {};
  key.nr_color_regions = 1;
  auto *pd = reinterpret_cast<pav_fragment_program_info *>(prog_data);
  pav_fs_populate_fragment_prog_data(&devinfo, ir, &key, pd);
  pav_compile_request request = {};
  request.mem_ctx = mem_ctx;
  request.nir = ir;
  auto *v = new pav_fs_visitor;
  pav_fs_visitor_init_fragment(v, compiler, &request, &key, pd, ir, c.width, false, false);
  scalar_allocated_program hw;
  if (through_runner) {
    ASSERT_TRUE(pav_fs_run_fragment(v, true, false)) << v->fail_message;
    scalar_program_allocated(v, c.width, &hw);
  } else {
    v->payload = pav_fs_thread_payload_create(v);
    pav_fs_setup_interp_gen6(v);
    pav_fs_translate_nir(v);
    ASSERT_FALSE(v->failed) << v->fail_message;
    pav_fs_emit_fb_writes(v);
    ASSERT_FALSE(v->failed) << v->fail_message;
  }

  const auto *payload = static_cast<const pav_fs_thread_payload *>(v->payload);
  for (unsigned seed = 1; seed <= 3; seed++) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed + 100);
    const fragment_thread t = fragment_of(c.width, rng, seed == 2);
    interp_config ic = fragment_ir_config(t);
    ic.ssbos = random_buffers(rng, 2);
    const interp_result want = interp_run(ir, ic);
    ASSERT_EQ(want.status, interp_ok) << want.message;

    scalar_interp_memory memory;
    memory.ssbos = ic.ssbos;
    scalar_interp_fragment fi;
    scalar_interp_config sc;
    sc.verx10 = c.verx10;
    sc.exec_mask = t.dispatch_mask;
    sc.memory = &memory;
    sc.uniforms.assign(64, 0);
    fragment_scalar_config(t, c.verx10, *payload, pd->urb_setup, &sc, &fi);
    if (through_runner) {
      // The setup data follows the payload and the pushed constants, 64 bytes per input.
      const size_t at = size_t(payload->num_regs + pd->base.push_read_length) * 32;
      const size_t bytes = size_t(pd->num_varying_inputs) * 64;
      ASSERT_LE(at + bytes, sc.grf_init.size());
      memcpy(sc.grf_init.data() + at, sc.attrs.data(), bytes);
    } else if (pd->uses_kill) {
      // Discards keep the live channels in a flag half per 16 channels (the runner's first move).
      const unsigned at = devinfo.ver >= 7 ? 4 : 2;
      for (unsigned b = 0; b < 4; b++)
        sc.flags[at + b] = uint8_t(t.dispatch_mask >> (8 * b));
    }
    const scalar_interp_result got =
        scalar_interp_run(through_runner ? hw.program : scalar_program_of(v, c.width), sc);
    ASSERT_TRUE(got.ok) << got.message;
    EXPECT_EQ(first_difference(memory.ssbos[0].bytes, want.ssbos[0].bytes), "");
    // The colour of every pixel still lit, at output location 0 (data slot 8).
    const uint32_t lit = t.dispatch_mask & ~uint32_t(want.terminated) & ~uint32_t(want.demoted);
    uint32_t seen = 0;
    for (const scalar_interp_fb_pixel &px : got.state.fb_writes) {
      ASSERT_EQ(px.target, 0u);
      EXPECT_TRUE((lit >> px.pixel) & 1) << "pixel " << px.pixel << " was discarded";
      seen |= 1u << px.pixel;
      for (unsigned k = 0; k < 4; k++)
        EXPECT_EQ(px.color[k], le32(want.outputs.at(px.pixel), 8 * 16 + 4 * k))
            << "pixel " << px.pixel << " component " << k;
    }
    EXPECT_EQ(seen, lit);
    EXPECT_EQ(lit, seed == 2 ? 0u : t.dispatch_mask);
  }
  pav_fs_visitor_delete(v);
  memctx_free(mem_ctx);
}

TEST_P(TranslateE2e, FragmentCorpusAgreesWithTheIrInterpreter) {
  check_fragment_corpus(GetParam(), false);
}

TEST_P(TranslateE2e, FragmentCorpusAfterTheRunnerAgreesWithTheIrInterpreter) {
  check_fragment_corpus(GetParam(), true);
}

struct vue_case {
  const char *name;
  unsigned stage;
  corpus_shader shader;
  uint32_t ssbo_binding;
};

class TranslateE2eVue : public ::testing::TestWithParam<vue_case> {};

// The vertex and tessellation-evaluation shaders on generation 8 (their only width, SIMD8):
// inputs in the attribute registers (and, for the patch, in the URB entry past them), the
// tessellation coordinates in the payload. Translated alone, the outputs are read from the
// visitor's output registers before the URB writes of the stage's end; through the stage
// runner (the URB writes, optimisation, pushed constants, attribute registers and allocation,
// as the compile entry drives it), the allocated program's attribute area holds the pushed
// slots after the payload and the pushed constants, and the outputs are read back from the URB
// entries the thread's end writes, through each channel's output handle.
void check_vue_corpus(const vue_case &vc, bool through_runner) {
  korva_device_info devinfo = backend_devinfo(80, 0, true, true);
  void *mem_ctx = memctx_create(nullptr);
  pav_compiler *compiler = pav_compiler_create(mem_ctx, &devinfo);
  const corpus_shader &s = vc.shader;
  const bool tes = vc.stage == ZORN_SHADER_TESS_EVAL;
  nir_shader_ir *ir = prepare(s, vc.stage, compiler, &devinfo, 8);
  ASSERT_TRUE(ir);
  memctx_reparent(mem_ctx, ir);
  ASSERT_EQ(nir_test_validate(ir), "");
  const uint64_t inputs_read = ir->info.inputs_read;

  alignas(8) unsigned char prog_data[PAV_MAX_PROGRAM_INFO_SIZE] = {};
  alignas(8) unsigned char key[PAV_MAX_PROGRAM_KEY_SIZE] = {};
  pav_compile_request request = {};
  request.mem_ctx = mem_ctx;
  request.nir = ir;
  auto *vue = reinterpret_cast<pav_vue_program_info *>(prog_data);
  if (through_runner) {
    // The output map and the thread's dispatch as the compile entry sets them.
    pav_vue_map_build(&devinfo, &vue->vue_map, ir->info.outputs_written,
                      ir->info.separate_shader, 1);
    vue->dispatch_mode = 3; // SIMD8
    if (!tes)
      reinterpret_cast<pav_vs_program_info *>(prog_data)->nr_attribute_slots =
          unsigned(std::popcount(inputs_read));
  }
  const std::unique_ptr<pav_fs_visitor, void (*)(pav_fs_visitor *)> owner(new pav_fs_visitor,
                                                                          pav_fs_visitor_delete);
  pav_fs_visitor *v = owner.get();
  pav_fs_visitor_init(v, compiler, &request, reinterpret_cast<const pav_program_key *>(key),
                      reinterpret_cast<pav_program_info *>(prog_data), ir, 8, false, false);
  scalar_allocated_program hw;
  if (through_runner) {
    ASSERT_TRUE(tes ? pav_fs_run_tess_eval(v) : pav_fs_run_vertex(v)) << v->fail_message;
    scalar_program_allocated(v, 8, &hw);
  } else {
    if (tes)
      v->payload = pav_tes_thread_payload_create(v);
    else
      v->payload = pav_vs_thread_payload_create(v);
    pav_fs_translate_nir(v);
    ASSERT_FALSE(v->failed) << v->fail_message;
  }
  // The attribute area of the allocated program and the registers pushed into it.
  const unsigned attr_reg = v->payload->num_regs + vue->base.push_read_length;
  const unsigned attr_regs = tes ? 8 * vue->urb_read_length : 4 * unsigned(std::popcount(inputs_read));
  auto output_handle = [](unsigned lane) { return uint32_t(0x200 + lane); };

  // What the lowered shader writes, by output slot.
  const std::map<unsigned, unsigned> written = stored_output_components(ir);
  ASSERT_FALSE(written.empty());

  for (unsigned seed = 1; seed <= 3; seed++) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed + 300);
    interp_config ic;
    ic.workgroup_size[0] = 8;
    if (vc.ssbo_binding != ~0u)
      ic.ssbos = random_buffers(rng, vc.ssbo_binding);
    ic.inputs.assign(8, std::vector<uint8_t>(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES));
    scalar_interp_config sc;
    sc.verx10 = 80;
    sc.exec_mask = 0xff;
    // Input slot a of the lowered shader in lane l: element 4 a + c of the attribute registers
    // (a vertex shader's attributes numbered in the order read; an evaluation shader's pushed
    // patch slots); beyond the pushed slots, the patch's URB entry.
    const unsigned slots = tes ? 48 : unsigned(std::popcount(inputs_read));
    const unsigned pushed = tes ? 32 : slots;
    sc.attrs.assign(size_t(pushed) * 4 * 8 * 4, 0);
    constexpr uint32_t kPatchHandle = 3;
    std::vector<uint32_t> patch(size_t(slots) * 4);
    if (tes) {
      ic.vertex_in_io_offset = true;
      sc.grf_init.assign(4 * 32, 0);
      memcpy(sc.grf_init.data(), &kPatchHandle, 4);
    }
    for (unsigned a = 0; a < slots; a++)
      for (unsigned c = 0; c < 4; c++) {
        const float one = float(int(rng() % 64) - 32) / 4.0f;
        for (unsigned lane = 0; lane < 8; lane++) {
          // Every lane of an evaluation thread reads the same patch.
          const float f = tes ? one : float(int(rng() % 64) - 32) / 4.0f;
          memcpy(&ic.inputs[lane][a * INTERP_IO_SLOT_BYTES + c * 4], &f, 4);
          if (a < pushed)
            memcpy(&sc.attrs[((4 * a + c) * 8 + lane) * 4], &f, 4);
        }
        memcpy(&patch[4 * a + c], &one, 4);
      }
    if (tes) {
      sc.urb_init[kPatchHandle] = patch;
      for (unsigned lane = 0; lane < 8; lane++) {
        const float coord[3] = {float(lane % 4) / 4, float(lane / 4) / 2, 0};
        ic.tess_coords.push_back({coord[0], coord[1], coord[2]});
        for (unsigned j = 0; j < 3; j++)
          memcpy(&sc.grf_init[(1 + j) * 32 + lane * 4], &coord[j], 4);
      }
    }
    const interp_result want = interp_run(ir, ic);
    ASSERT_EQ(want.status, interp_ok) << want.message;
    scalar_interp_memory memory;
    memory.ssbos = ic.ssbos;
    sc.memory = &memory;
    sc.uniforms.assign(64, 0);
    if (through_runner) {
      // The output handles (g1 of a vertex thread, g4 of an evaluation thread), then the
      // pushed attribute registers.
      const unsigned handles = tes ? 4 : 1;
      const size_t area = size_t(attr_reg) * 32, bytes = size_t(attr_regs) * 32;
      ASSERT_LE(bytes, sc.attrs.size());
      sc.grf_init.resize(area + bytes, 0);
      for (unsigned lane = 0; lane < 8; lane++) {
        const uint32_t h = output_handle(lane);
        memcpy(&sc.grf_init[handles * 32 + lane * 4], &h, 4);
      }
      memcpy(sc.grf_init.data() + area, sc.attrs.data(), bytes);
      sc.attrs.clear();
    }
    const scalar_interp_result got =
        scalar_interp_run(through_runner ? hw.program : scalar_program_of(v, 8), sc);
    ASSERT_TRUE(got.ok) << got.message;
    if (!memory.ssbos.empty()) {
      EXPECT_EQ(first_difference(memory.ssbos[0].bytes, want.ssbos[0].bytes), "");
    }
    if (through_runner) {
      // Every component written, in the URB entry of its lane, dword 4 x slot + component;
      // the header slot packs the point size and layer its own way.
      ASSERT_GE(got.state.eot_index, 0);
      unsigned compared = 0;
      for (const auto &[varying, components] : written) {
        if (varying == VARYING_SLOT_PSIZ || varying == VARYING_SLOT_LAYER ||
            varying == VARYING_SLOT_VIEWPORT)
          continue;
        const int slot = vue->vue_map.varying_slot[varying];
        ASSERT_GE(slot, 0) << "varying " << varying;
        for (unsigned c = 0; c < 4; c++) {
          if (!((components >> c) & 1))
            continue;
          for (unsigned lane = 0; lane < 8; lane++) {
            const unsigned d = 4 * unsigned(slot) + c;
            compared++;
            EXPECT_TRUE(scalar_interp_urb_written(got.state, output_handle(lane), d))
                << "varying " << varying << " component " << c << " lane " << lane;
            EXPECT_EQ(scalar_interp_urb_dword(got.state, output_handle(lane), d),
                      le32(want.outputs.at(lane), varying * 16 + c * 4))
                << "varying " << varying << " component " << c << " lane " << lane;
          }
        }
      }
      EXPECT_GE(compared, 64u); // the position and one more vec4 of every lane at least
      continue;
    }
    for (const auto &[slot, components] : written) {
      const pav_scalar_reg reg = v->output_regs[slot];
      ASSERT_EQ(reg.hw.file, PAV_VGRF) << "slot " << slot;
      for (unsigned c = 0; c < 4; c++) {
        if (!((components >> c) & 1))
          continue;
        for (unsigned lane = 0; lane < 8; lane++) {
          uint32_t value = 0;
          memcpy(&value, got.state.vgrf.at(reg.hw.nr).data() + reg.offset + (c * 8 + lane) * 4, 4);
          EXPECT_EQ(value, le32(want.outputs.at(lane), slot * 16 + c * 4))
              << "slot " << slot << " component " << c << " lane " << lane;
        }
      }
    }
  }
  memctx_free(mem_ctx);
}

TEST_P(TranslateE2eVue, AgreesWithTheIrInterpreter) { check_vue_corpus(GetParam(), false); }

TEST_P(TranslateE2eVue, AfterTheRunnerAgreesWithTheIrInterpreter) {
  check_vue_corpus(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, TranslateE2eVue,
    ::testing::Values(
        vue_case{"vertex", ZORN_SHADER_VERTEX, {"basic.vert", basic_vert, sizeof(basic_vert), nullptr}, 1},
        vue_case{"tess_eval", ZORN_SHADER_TESS_EVAL, {"quads.tese", quads_tese, sizeof(quads_tese), nullptr}, ~0u}),
    [](const ::testing::TestParamInfo<vue_case> &info) { return std::string(info.param.name); });

// An input vertex of small random floats in every slot of its VUE map: its block for the IR
// interpreter and its URB entry for the scalar run.
struct input_vertex {
  std::vector<uint8_t> block;
  std::vector<uint32_t> entry;
};

input_vertex random_input_vertex(std::mt19937 &rng, const pav_vue_map &map) {
  input_vertex out{std::vector<uint8_t>(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES, 0),
                   std::vector<uint32_t>(size_t(map.slot_count) * 4, 0)};
  for (int slot = 0; slot < map.slot_count; slot++)
    for (unsigned c = 0; c < 4; c++) {
      const float f = float(int(rng() % 64) - 32) / 4.0f;
      memcpy(&out.block[slot * INTERP_IO_SLOT_BYTES + c * 4], &f, 4);
      memcpy(&out.entry[4 * slot + c], &f, 4);
    }
  return out;
}

// The geometry shader on generation 8 (SIMD8, one invocation): each lane a triangle of
// vertices of its own, the first slots of each pushed into the attribute registers and the
// rest pulled through the vertices' URB handles; the emitted vertices, their count and the
// cut bits of the primitive ends in each lane's URB entry against the IR interpreter's record.
TEST(TranslateE2eGeometry, AgreesWithTheIrInterpreter) {
  korva_device_info devinfo = backend_devinfo(80, 0, true, true);
  void *mem_ctx = memctx_create(nullptr);
  pav_compiler *compiler = pav_compiler_create(mem_ctx, &devinfo);
  const corpus_shader s = {"tri.geom", tri_geom, sizeof(tri_geom), nullptr};
  pav_vue_map input_map = {};
  nir_shader_ir *ir = prepare(s, ZORN_SHADER_GEOMETRY, compiler, &devinfo, 8, &input_map);
  ASSERT_TRUE(ir);
  memctx_reparent(mem_ctx, ir);
  ASSERT_EQ(nir_test_validate(ir), "");
  const unsigned vertices_in = ir->info.gs.vertices_in;
  ASSERT_EQ(vertices_in, 3u);

  // What the geometry runner sets up: the output VUE map, the cut-bit header, the dynamic
  // vertex count, the pushed input length, the accumulator and the final count.
  alignas(8) unsigned char prog_data[PAV_MAX_PROGRAM_INFO_SIZE] = {};
  alignas(8) pav_gs_compile_params params = {};
  auto *gs = reinterpret_cast<pav_gs_program_info *>(prog_data);
  pav_vue_map_build(&devinfo, &gs->base.vue_map, ir->info.outputs_written, true, 1);
  params.input_vue_map = input_map;
  params.control_data_bits_per_vertex = 1;
  params.control_data_header_size_bits = ir->info.gs.vertices_out;
  gs->control_data_format = 0;
  gs->control_data_header_size_hwords = 1;
  gs->output_vertex_size_hwords = unsigned(gs->base.vue_map.slot_count + 1) / 2;
  gs->static_vertex_count = -1;
  gs->invocations = 1;
  gs->vertices_in = vertices_in;
  gs->base.urb_read_length = unsigned(input_map.slot_count + 1) / 2;
  pav_compile_request request = {};
  request.mem_ctx = mem_ctx;
  request.nir = ir;
  auto *v = new pav_fs_visitor;
  pav_fs_visitor_init_geometry(v, compiler, &request, &params, gs, ir, false, false);
  v->payload = pav_gs_thread_payload_create(v);
  v->gs_control_bits = pav_scalar_builder_vgrf_typed(v, 8, PAV_TYPE_UD, 1);
  v->gs_vertex_count = pav_scalar_builder_vgrf_typed(v, 8, PAV_TYPE_UD, 1);
  {
    const pav_scalar_builder b = {v, nullptr, &v->instructions.tail, 8, 0, true, nullptr, nullptr};
    pav_scalar_builder_mov(&b, v->gs_control_bits, pav_fs_imm_ud(0));
  }
  pav_fs_translate_nir(v);
  ASSERT_FALSE(v->failed) << v->fail_message;
  pav_fs_emit_gs_thread_end(v);
  ASSERT_FALSE(v->failed) << v->fail_message;
  const unsigned pushed_slots = 2 * gs->base.urb_read_length;
  const auto *payload = static_cast<const pav_gs_thread_payload *>(v->payload);
  const unsigned icp = payload->icp_handle_start.hw.nr;

  for (unsigned seed = 1; seed <= 3; seed++) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed + 400);
    interp_config ic;
    ic.workgroup_size[0] = 8;
    scalar_interp_config sc;
    sc.verx10 = 80;
    sc.exec_mask = 0xff;
    sc.urb_entry_dwords = 8192;
    sc.uniforms.assign(64, 0);
    sc.grf_init.assign(size_t(icp + vertices_in) * 32, 0);
    sc.attrs.assign(size_t(8 * gs->base.urb_read_length * vertices_in) * 8 * 4, 0);
    auto output_handle = [](unsigned ch) { return 1 + ch; };
    auto input_handle = [](unsigned v, unsigned ch) { return 100 + 8 * v + ch; };
    for (unsigned ch = 0; ch < 8; ch++) {
      const uint32_t g1 = 0x70000u | output_handle(ch);
      memcpy(&sc.grf_init[32 + ch * 4], &g1, 4);
    }
    ic.vertex_inputs.assign(8, {});
    for (unsigned ch = 0; ch < 8; ch++)
      for (unsigned vi = 0; vi < vertices_in; vi++) {
        const input_vertex in = random_input_vertex(rng, input_map);
        for (unsigned slot = 0; slot < pushed_slots && int(slot) < input_map.slot_count; slot++)
          for (unsigned c = 0; c < 4; c++) {
            const unsigned e = 4 * slot + c + 8 * gs->base.urb_read_length * vi;
            memcpy(&sc.attrs[(e * 8 + ch) * 4], &in.entry[4 * slot + c], 4);
          }
        ic.vertex_inputs[ch].push_back(in.block);
        const uint32_t h = input_handle(vi, ch);
        sc.urb_init[h] = in.entry;
        memcpy(&sc.grf_init[(icp + vi) * 32 + ch * 4], &h, 4);
      }
    const interp_result want = interp_run(ir, ic);
    ASSERT_EQ(want.status, interp_ok) << want.message;
    const scalar_interp_result got = scalar_interp_run(scalar_program_of(v, 8), sc);
    ASSERT_TRUE(got.ok) << got.message;
    const unsigned vertex_dwords = 8 * gs->output_vertex_size_hwords;
    const unsigned first_vertex = 8 * gs->control_data_header_size_hwords + 8;
    for (unsigned ch = 0; ch < 8; ch++) {
      const interp_geometry_lane &lane = want.geometry.at(ch);
      const uint32_t h = output_handle(ch);
      EXPECT_EQ(scalar_interp_urb_dword(got.state, h, 0), lane.vertices.size()) << "lane " << ch;
      uint32_t cut_bits = 0;
      for (const interp_primitive_end &end : lane.ends)
        cut_bits |= 1u << ((end.vertices - 1) % 32);
      EXPECT_EQ(scalar_interp_urb_dword(got.state, h, 8), cut_bits) << "lane " << ch;
      for (size_t i = 0; i < lane.vertices.size(); i++)
        for (int slot = 0; slot < gs->base.vue_map.slot_count; slot++) {
          const int varying = gs->base.vue_map.slot_varying[slot];
          if (varying < 0 || varying == VARYING_SLOT_PSIZ ||
              !(ir->info.outputs_written & (1ull << varying)))
            continue;
          for (unsigned c = 0; c < 4; c++) {
            const unsigned d = first_vertex + unsigned(i) * vertex_dwords + 4 * slot + c;
            EXPECT_EQ(scalar_interp_urb_dword(got.state, h, d),
                      le32(lane.vertices[i].outputs, size_t(varying) * 16 + c * 4))
                << "lane " << ch << " vertex " << i << " varying " << varying << " component " << c;
          }
        }
    }
  }
  pav_fs_visitor_delete(v);
  memctx_free(mem_ctx);
}

// An undefined IR value has no instruction of its own: its register is never written, and what
// reads it (the unused components of a vector it fills) reads whatever the register holds.
// Such registers start with an arbitrary pattern, counted as written.
void undefined_values_hold_garbage(const scalar_program &program, scalar_interp_config *sc) {
  std::vector<bool> written(program.vgrf_sizes.size(), false);
  for (const pav_scalar_insn *i : program.insns)
    if (i->dst.hw.file == PAV_VGRF && i->dst.hw.nr < written.size())
      written[i->dst.hw.nr] = true;
  for (uint32_t nr = 0; nr < written.size(); nr++)
    if (!written[nr] && !sc->vgrf_init.count(nr))
      sc->vgrf_init[nr] = std::vector<uint8_t>(size_t(program.vgrf_sizes[nr]) * 32, 0xa5);
}

// The tessellation-control shader on generation 8 in a single-patch thread: one channel per
// output vertex (the channels past the vertex count disabled, as the runner's dispatch-mask
// wrap leaves them), the input vertices pulled through their URB handles in g1, the per-vertex
// and patch outputs and the tessellation levels written into the patch's URB entry, which must
// equal the output block the IR interpreter's invocations share.
TEST(TranslateE2eTessControl, AgreesWithTheIrInterpreter) {
  korva_device_info devinfo = backend_devinfo(80, 0, true, true);
  void *mem_ctx = memctx_create(nullptr);
  pav_compiler *compiler = pav_compiler_create(mem_ctx, &devinfo);
  constexpr unsigned kInputVertices = 4;
  nir_shader_ir *ir = corpus_driver_prepared(quads_tesc, sizeof(quads_tesc),
                                             ZORN_SHADER_TESS_CTRL, compiler, 8);
  ASSERT_TRUE(ir);
  memctx_reparent(mem_ctx, ir);
  alignas(8) unsigned char key[PAV_MAX_PROGRAM_KEY_SIZE] = {};
  auto *tcs_key = reinterpret_cast<pav_tcs_program_key *>(key);
  tcs_key->input_vertices = kInputVertices;
  tcs_key->tes_primitive_mode = PAV_TESS_QUADS;
  pav_nir_specialise_for_key(ir, compiler, &tcs_key->base, 8);
  pav_nir_lower_patch_vertices_in(ir, kInputVertices);
  // The inputs as a vertex shader writing just what this shader reads lays them out, the
  // outputs as the patch URB map of what it writes.
  pav_vue_map input_map = {};
  pav_vue_map_build(&devinfo, &input_map, ir->info.inputs_read | (1ull << VARYING_SLOT_POS), true, 1);
  pav_nir_lower_vue_inputs(ir, &input_map);
  alignas(8) unsigned char prog_data[PAV_MAX_PROGRAM_INFO_SIZE] = {};
  auto *tcs = reinterpret_cast<pav_tcs_program_info *>(prog_data);
  pav_vue_map_build_patch(&tcs->base.vue_map, ir->info.outputs_written,
                          ir->info.patch_outputs_written);
  pav_nir_lower_tcs_outputs(ir, &tcs->base.vue_map, PAV_TESS_QUADS);
  pav_nir_late_lowering(ir, compiler, false, 0);
  ASSERT_EQ(nir_test_validate(ir), "");
  const unsigned vertices_out = ir->info.tess.tcs_vertices_out;
  ASSERT_EQ(vertices_out, 4u);
  tcs->base.dispatch_mode = 0; // single patch
  tcs->instances = 1;

  pav_compile_request request = {};
  request.mem_ctx = mem_ctx;
  request.nir = ir;
  auto *v = new pav_fs_visitor;
  pav_fs_visitor_init(v, compiler, &request, &tcs_key->base,
                      reinterpret_cast<pav_program_info *>(prog_data), ir, 8, false, false);
  v->payload = pav_tcs_thread_payload_create(v);
  pav_fs_setup_tcs_invocation_id(v);
  pav_fs_translate_nir(v);
  ASSERT_FALSE(v->failed) << v->fail_message;
  pav_fs_emit_tcs_thread_end(v);
  ASSERT_FALSE(v->failed) << v->fail_message;

  // The patch slots, then the slots of every output vertex.
  const pav_vue_map &patch = tcs->base.vue_map;
  const unsigned entry_dwords =
      4 * unsigned(patch.patch_slot_count + int(vertices_out) * patch.vertex_slot_count);
  constexpr uint32_t kPatchHandle = 7;
  auto input_handle = [](unsigned vertex) { return 100 + vertex; };
  for (unsigned seed = 1; seed <= 3; seed++) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed + 500);
    interp_config ic;
    ic.workgroup_size[0] = vertices_out;
    ic.shared_outputs = true;
    ic.vertex_in_io_offset = true;
    scalar_interp_config sc;
    sc.verx10 = 80;
    sc.exec_mask = (1u << vertices_out) - 1;
    sc.urb_entry_dwords = entry_dwords;
    sc.uniforms.assign(64, 0);
    sc.grf_init.assign(2 * 32, 0);
    memcpy(&sc.grf_init[0], &kPatchHandle, 4);
    std::vector<std::vector<uint8_t>> blocks;
    for (unsigned vi = 0; vi < kInputVertices; vi++) {
      const input_vertex in = random_input_vertex(rng, input_map);
      blocks.push_back(in.block);
      sc.urb_init[input_handle(vi)] = in.entry;
      const uint32_t h = input_handle(vi);
      memcpy(&sc.grf_init[32 + vi * 4], &h, 4);
    }
    ic.vertex_inputs.assign(vertices_out, blocks);
    const interp_result want = interp_run(ir, ic);
    ASSERT_EQ(want.status, interp_ok) << want.message;
    const scalar_program program = scalar_program_of(v, 8);
    undefined_values_hold_garbage(program, &sc);
    const scalar_interp_result got = scalar_interp_run(program, sc);
    ASSERT_TRUE(got.ok) << got.message;
    // Dword 0 of the patch header is the thread end's; every other dword of the entry is the
    // shader's.
    EXPECT_TRUE(scalar_interp_urb_written(got.state, kPatchHandle, 0));
    EXPECT_EQ(scalar_interp_urb_dword(got.state, kPatchHandle, 0), 0u);
    unsigned written = 0;
    for (unsigned d = 1; d < entry_dwords; d++) {
      written += scalar_interp_urb_written(got.state, kPatchHandle, d);
      EXPECT_EQ(scalar_interp_urb_dword(got.state, kPatchHandle, d), le32(want.outputs.at(0), d * 4))
          << "dword " << d << " (slot " << d / 4 << ")";
    }
    // Six levels, the patch vector and two vec4 per output vertex.
    EXPECT_EQ(written, 6u + 4u + vertices_out * 8u);
  }
  pav_fs_visitor_delete(v);
  memctx_free(mem_ctx);
}

std::vector<e2e_case> compute_cases() {
  std::vector<e2e_case> out;
  for (unsigned verx10 : {70u, 75u, 80u})
    for (unsigned width : {8u, 16u, 32u})
      out.push_back({verx10, width});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Corpus, TranslateE2e, ::testing::ValuesIn(compute_cases()),
                         [](const ::testing::TestParamInfo<e2e_case> &info) {
                           return "gen" + std::to_string(info.param.verx10) + "_simd" +
                                  std::to_string(info.param.width);
                         });

} // namespace
