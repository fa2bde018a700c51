// The translation checked end to end against the IR interpreter: the compute shaders of the
// preparation corpus (glslang, spirv-val) are prepared as the driver and the compile entry
// prepare them (early lowering, the driver's buffer, shared-memory and compute built-in
// lowerings, specialisation and late lowering), translated by the translation entry at every
// dispatch width on generations 7, 7.5 and 8, and run twice on the same random buffers: the
// prepared IR in the IR interpreter and the translated program in the scalar-IR interpreter,
// one thread per subgroup of the workgroup in lockstep across barriers. The storage buffers
// must agree byte for byte.
//
// Shaders of the corpus not run here, and why (reviewed):
// - basic.vert, quads.tese, tri.geom: the vertex-pipeline stages need the stage runners' URB
//   set-up and thread ends, which are not part of translation; their intrinsics are checked as
//   emitted instructions in TranslateEntry.
// - basic.frag: the fragment stage needs the runner's interpolation prologue and framebuffer
//   writes around translation; checked by FsTranslate.
// - quads.tesc: tessellation control is compiled by the vec4 path on these generations.
#include <bit>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend_devices.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/nir_addr_format.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_collect_info.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_info.h"
#include "compiler/spirv/nir_spirv.h"
#include "interp.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/scalar/pav_fs_fragment.h"
#include "korva/backend/scalar/pav_fs_translate_nir.h"
#include "korva/backend/scalar/pav_fs_urb.h"
#include "korva/backend/scalar/pav_fs_visitor.h"
#include "korva/backend/scalar/pav_thread_payload.h"
#include "nir_test_util.h"
#include "scalar_interp.h"
#include "scalar_interp_fragment.h"
#include "scalar_interp_messages.h"
#include "util/memctx.h"
#include "vulkan/runtime/spirv_translate.h"

#include "arith_comp.spv.h"
#include "basic_vert.spv.h"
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
    // findMSB reaches the translation as ufind_msb, which the ALU translation leaves to the
    // preparation (it has no lowering of it yet).
    {"vectors.comp", vectors_comp, sizeof(vectors_comp), "unsupported ALU opcode ufind_msb\n"},
};

// The driver's descriptor lowering for the corpus's single-set layouts: each buffer's
// descriptor is its binding number as binding-table index (both interpreters read a plain
// index as the binding of set 0), at offset 0; and the compute entry's lowering of the
// thread's width to the dispatch width.
void bind_buffers_by_binding(nir_shader_ir *shader, unsigned width) {
  nir_func_body *impl = pav_nir_entry_body(shader);
  nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, nir_impl_entry_block(impl));
  for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
    for (nir_insn *i = nir_block_first_insn(block); i;) {
      nir_insn *next = nir_insn_next(i);
      if (i->kind == nir_insn_intrinsic) {
        nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
        if (in->intrinsic == nir_intrinsic_vulkan_resource_index) {
          nir_builder_set_cursor(&b, nir_insert_before_instr, i);
          nir_insn *index = nir_value_producer(in->src[0].value);
          const uint32_t element =
              index->kind == nir_insn_load_const ? nir_insn_as_load_const(index)->value[0].u32 : 0;
          nir_const_slot slots[2] = {};
          slots[0].u32 = nir_intrinsic_binding(in) + element;
          nir_value_move_all_uses(&in->def, nir_builder_const(&b, 2, 32, slots));
          nir_instr_remove_and_free(i);
        } else if (in->intrinsic == nir_intrinsic_load_simd_width_korva) {
          // The compute entry's per-width lowering of the thread's width.
          nir_builder_set_cursor(&b, nir_insert_before_instr, i);
          nir_value_move_all_uses(&in->def, nir_builder_imm_int(&b, width, 32));
          nir_instr_remove_and_free(i);
        } else if (in->intrinsic == nir_intrinsic_load_vulkan_descriptor) {
          nir_value_move_all_uses(&in->def, in->src[0].value);
          nir_instr_remove_and_free(i);
        }
      }
      i = next;
    }
  }
}

// The stage as the driver and its compile entry prepare it for one dispatch width.
nir_shader_ir *prepare(const corpus_shader &s, unsigned stage, const pav_compiler *compiler,
                       const korva_device_info *devinfo, unsigned width) {
  spirv_to_nir_options o = {};
  o.ubo_addr_format = nir_addr_format_index_offset32;
  o.ssbo_addr_format = nir_addr_format_index_offset32;
  o.phys_ssbo_addr_format = nir_addr_format_global64;
  o.push_const_addr_format = nir_addr_format_logical;
  o.shared_addr_format = nir_addr_format_offset32;
  o.min_ubo_alignment = 64;
  o.min_ssbo_alignment = 4;
  nir_shader_ir *ir = spirv_to_nir(s.words, uint32_t(s.bytes / 4), nullptr, stage, "main", &o,
                                   compiler->nir_options[stage]);
  if (!ir)
    return nullptr;
  vk_spirv_run_cleanup_passes(ir);
  ir->info.separate_shader = 1;
  const pav_nir_compiler_opts opts = {};
  pav_nir_early_lowering(compiler, ir, &opts);
  nir_shader_collect_info(ir, pav_nir_entry_body(ir));
  bind_buffers_by_binding(ir, width);
  nir_pass_explicit_io(ir, nir_var_mem_ssbo, nir_addr_format_index_offset32);
  if (stage == ZORN_SHADER_COMPUTE) {
    nir_pass_assign_explicit_types(ir, nir_var_mem_shared, glsl_type_natural_size_align);
    nir_pass_explicit_io(ir, nir_var_mem_shared, nir_addr_format_offset32);
    pav_nir_lower_compute_builtins(ir);
    bind_buffers_by_binding(ir, width);
  }
  nir_shader_collect_info(ir, pav_nir_entry_body(ir));
  alignas(8) uint8_t key[PAV_MAX_PROGRAM_KEY_SIZE] = {};
  pav_nir_specialise_for_key(ir, compiler, reinterpret_cast<const pav_program_key *>(key), width);
  if (stage == ZORN_SHADER_VERTEX) {
    pav_nir_lower_vs_inputs(ir, false, nullptr);
    pav_nir_assign_vue_output_slots(ir);
  }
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

TEST_P(TranslateE2e, FragmentCorpusAgreesWithTheIrInterpreter) {
  const e2e_case c = GetParam();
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
  v->payload = pav_fs_thread_payload_create(v);
  pav_fs_setup_interp_gen6(v);
  pav_fs_translate_nir(v);
  ASSERT_FALSE(v->failed) << v->fail_message;
  pav_fs_emit_fb_writes(v);
  ASSERT_FALSE(v->failed) << v->fail_message;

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
    // Discards keep the live channels in a flag half per 16 channels (the runner's first move).
    if (pd->uses_kill) {
      const unsigned at = devinfo.ver >= 7 ? 4 : 2;
      for (unsigned b = 0; b < 4; b++)
        sc.flags[at + b] = uint8_t(t.dispatch_mask >> (8 * b));
    }
    const scalar_interp_result got = scalar_interp_run(scalar_program_of(v, c.width), sc);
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

// The vertex shader on generation 8 (its only width, SIMD8): attributes in the attribute
// registers, the outputs in the visitor's output registers before the URB writes.
TEST(TranslateE2eVertex, VertexCorpusAgreesWithTheIrInterpreter) {
  korva_device_info devinfo = backend_devinfo(80, 0, true, true);
  void *mem_ctx = memctx_create(nullptr);
  pav_compiler *compiler = pav_compiler_create(mem_ctx, &devinfo);
  const corpus_shader s = {"basic.vert", basic_vert, sizeof(basic_vert), nullptr};
  nir_shader_ir *ir = prepare(s, ZORN_SHADER_VERTEX, compiler, &devinfo, 8);
  ASSERT_TRUE(ir);
  memctx_reparent(mem_ctx, ir);
  ASSERT_EQ(nir_test_validate(ir), "");
  const uint64_t inputs_read = ir->info.inputs_read;

  alignas(8) unsigned char prog_data[PAV_MAX_PROGRAM_INFO_SIZE] = {};
  alignas(8) unsigned char key[PAV_MAX_PROGRAM_KEY_SIZE] = {};
  pav_compile_request request = {};
  request.mem_ctx = mem_ctx;
  request.nir = ir;
  auto *v = new pav_fs_visitor;
  pav_fs_visitor_init(v, compiler, &request, reinterpret_cast<const pav_program_key *>(key),
                      reinterpret_cast<pav_program_info *>(prog_data), ir, 8, false, false);
  v->payload = pav_vs_thread_payload_create(v);
  pav_fs_translate_nir(v);
  ASSERT_FALSE(v->failed) << v->fail_message;

  // What the lowered shader writes, by output slot.
  std::map<unsigned, unsigned> written;
  nir_func_body *impl = pav_nir_entry_body(ir);
  for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
    for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
      if (i->kind == nir_insn_intrinsic &&
          nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_store_output) {
        const nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
        written[nir_intrinsic_base(in)] |= nir_intrinsic_write_mask(in) << nir_intrinsic_component(in);
      }
  ASSERT_FALSE(written.empty());

  for (unsigned seed = 1; seed <= 3; seed++) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed + 300);
    interp_config ic;
    ic.workgroup_size[0] = 8;
    ic.ssbos = random_buffers(rng, 1);
    ic.inputs.assign(8, std::vector<uint8_t>(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES));
    scalar_interp_config sc;
    sc.verx10 = 80;
    sc.exec_mask = 0xff;
    const unsigned attributes = unsigned(std::popcount(inputs_read));
    sc.attrs.assign(size_t(attributes) * 4 * 8 * 4, 0);
    // Attribute a (the a-th read) of lane l: input slot a of the lowered shader, and component
    // c of attribute register element 4 a + c.
    for (unsigned a = 0; a < attributes; a++)
      for (unsigned c = 0; c < 4; c++)
        for (unsigned lane = 0; lane < 8; lane++) {
          const float f = float(int(rng() % 64) - 32) / 4.0f;
          memcpy(&ic.inputs[lane][a * INTERP_IO_SLOT_BYTES + c * 4], &f, 4);
          memcpy(&sc.attrs[((4 * a + c) * 8 + lane) * 4], &f, 4);
        }
    const interp_result want = interp_run(ir, ic);
    ASSERT_EQ(want.status, interp_ok) << want.message;
    scalar_interp_memory memory;
    memory.ssbos = ic.ssbos;
    sc.memory = &memory;
    sc.uniforms.assign(64, 0);
    const scalar_interp_result got = scalar_interp_run(scalar_program_of(v, 8), sc);
    ASSERT_TRUE(got.ok) << got.message;
    EXPECT_EQ(first_difference(memory.ssbos[0].bytes, want.ssbos[0].bytes), "");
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
