// A corpus of GLSL shaders of every stage, compiled by glslang and accepted by spirv-val at
// build time, translated by the SPIR-V front end and prepared the way the driver and the
// compile entries prepare them on generations 7, 7.5 and 8: early lowering, linking of each
// adjacent pair, specialisation for a key, the stage's input and output lowering and late
// lowering. The validator checks the IR after every entry, no phi survives late lowering, no
// loop reaches its round limit, and compute shaders leave the same buffer contents before
// early lowering and after late lowering.
#include <cstdarg>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compiler/ir/nir_addr_format.h"
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_collect_info.h"
#include "compiler/spirv/nir_spirv.h"
#include "backend_devices.h"
#include "interp.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "nir_test_util.h"
#include "util/memctx.h"
#include "vulkan/runtime/spirv_translate.h"

#include "arith_comp.spv.h"
#include "basic_frag.spv.h"
#include "basic_vert.spv.h"
#include "quads_tesc.spv.h"
#include "quads_tese.spv.h"
#include "tri_geom.spv.h"
#include "vectors_comp.spv.h"

namespace {

struct corpus_stage {
   const uint32_t *words;
   size_t bytes;
   unsigned stage;
};
#define CORPUS_STAGE(words, stage) corpus_stage{words, sizeof(words), stage}

struct corpus_pipeline {
   const char *name;
   std::vector<corpus_stage> stages;
};

const std::vector<corpus_pipeline> &corpus()
{
   static const std::vector<corpus_pipeline> all = {
      {"vertex and fragment",
       {CORPUS_STAGE(basic_vert, ZORN_SHADER_VERTEX), CORPUS_STAGE(basic_frag, ZORN_SHADER_FRAGMENT)}},
      {"tessellation",
       {CORPUS_STAGE(basic_vert, ZORN_SHADER_VERTEX), CORPUS_STAGE(quads_tesc, ZORN_SHADER_TESS_CTRL),
        CORPUS_STAGE(quads_tese, ZORN_SHADER_TESS_EVAL), CORPUS_STAGE(basic_frag, ZORN_SHADER_FRAGMENT)}},
      {"geometry",
       {CORPUS_STAGE(basic_vert, ZORN_SHADER_VERTEX), CORPUS_STAGE(tri_geom, ZORN_SHADER_GEOMETRY),
        CORPUS_STAGE(basic_frag, ZORN_SHADER_FRAGMENT)}},
      {"compute arithmetic", {CORPUS_STAGE(arith_comp, ZORN_SHADER_COMPUTE)}},
      {"compute vectors", {CORPUS_STAGE(vectors_comp, ZORN_SHADER_COMPUTE)}},
   };
   return all;
}

std::vector<std::string> perf_messages;

void record_perf(void *, unsigned *, const char *format, ...)
{
   char buffer[256];
   va_list args;
   va_start(args, format);
   vsnprintf(buffer, sizeof(buffer), format, args);
   va_end(args);
   perf_messages.push_back(buffer);
}

// The SPIR-V front end with the driver's buffer formats, then the clean-up every Vulkan stage
// gets before the driver sees it.
nir_shader_ir *translate(const corpus_stage &s, const pav_compiler *compiler)
{
   spirv_to_nir_options o = {};
   o.ubo_addr_format = nir_addr_format_index_offset32;
   o.ssbo_addr_format = nir_addr_format_index_offset32;
   o.phys_ssbo_addr_format = nir_addr_format_global64;
   o.push_const_addr_format = nir_addr_format_logical;
   o.shared_addr_format = nir_addr_format_offset32;
   o.min_ubo_alignment = 64;
   o.min_ssbo_alignment = 4;
   nir_shader_ir *shader = spirv_to_nir(s.words, (uint32_t)(s.bytes / 4), nullptr, s.stage, "main",
                                        &o, compiler->nir_options[s.stage]);
   if (!shader)
      return nullptr;
   vk_spirv_run_cleanup_passes(shader);
   shader->info.separate_shader = 1;
   return shader;
}

bool has_phi(nir_shader_ir *shader)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            if (i->kind == nir_insn_phi)
               return true;
   }
   return false;
}

// The stage's input and output lowering as its compile entry runs it, with the VUE maps of
// the stages before it; fills the map of its own outputs.
void lower_stage_io(nir_shader_ir *ir, const korva_device_info *devinfo, const pav_vue_map &input_map,
                    const pav_vue_map &patch_map, pav_vue_map *produced_map, uint32_t patch_vertices)
{
   const unsigned stage = ir->info.stage;
   switch (stage) {
   case ZORN_SHADER_VERTEX: pav_nir_lower_vs_inputs(ir, false, nullptr); break;
   case ZORN_SHADER_TESS_CTRL:
      pav_nir_lower_vue_inputs(ir, &input_map);
      pav_nir_lower_tcs_outputs(ir, &patch_map, PAV_TESS_QUADS);
      pav_nir_tcs_quads_level_fixup(ir);
      pav_nir_lower_patch_vertices_in(ir, patch_vertices);
      break;
   case ZORN_SHADER_TESS_EVAL: pav_nir_lower_tes_inputs(ir, &patch_map); break;
   case ZORN_SHADER_GEOMETRY: pav_nir_lower_vue_inputs(ir, &input_map); break;
   case ZORN_SHADER_FRAGMENT: {
      pav_fs_program_key key = {};
      pav_nir_lower_fs_inputs(ir, devinfo, &key);
      pav_nir_lower_fs_outputs(ir);
      break;
   }
   default: break;
   }
   if (stage == ZORN_SHADER_VERTEX || stage == ZORN_SHADER_TESS_EVAL ||
       stage == ZORN_SHADER_GEOMETRY) {
      pav_vue_map_build(devinfo, produced_map, ir->info.outputs_written, true, 1);
      pav_nir_assign_vue_output_slots(ir);
   }
}

// Random storage-buffer contents of the bytes a compute shader of the corpus reads and writes.
interp_config compute_config(const nir_shader_ir *shader, unsigned seed)
{
   interp_config c;
   for (unsigned i = 0; i < 3; i++)
      c.workgroup_size[i] = shader->info.workgroup_size[i];
   interp_buffer buf;
   buf.bytes.resize(512);
   std::mt19937 rng(seed);
   for (size_t i = 0; i < buf.bytes.size(); i += 4) {
      const uint32_t word = rng() % 200;
      memcpy(buf.bytes.data() + i, &word, 4);
   }
   c.ssbos = {buf};
   c.shared.resize(64);
   return c;
}

class PrepPipelineCorpus : public ::testing::TestWithParam<int> {};

TEST_P(PrepPipelineCorpus, EveryEntryLeavesValidIrAndComputeResultsStay)
{
   korva_device_info devinfo = backend_devinfo(GetParam(), 0, true, GetParam() >= 80);
   pav_compiler *compiler = pav_compiler_create(nullptr, &devinfo);
   ASSERT_TRUE(compiler);
   compiler->shader_perf_log = record_perf;
   perf_messages.clear();
   for (const corpus_pipeline &p : corpus()) {
      SCOPED_TRACE(p.name);
      std::vector<nir_shader_ir *> irs, originals;
      for (const corpus_stage &s : p.stages) {
         nir_shader_ir *ir = translate(s, compiler);
         ASSERT_TRUE(ir) << "stage " << s.stage;
         irs.push_back(ir);
         originals.push_back(nir_shader_clone(nullptr, ir));
         const pav_nir_compiler_opts opts = {};
         pav_nir_early_lowering(compiler, ir, &opts);
         EXPECT_EQ(nir_test_validate(ir), "") << "early lowering, stage " << s.stage;
      }
      for (size_t i = 0; i + 1 < irs.size(); i++) {
         pav_nir_link_stage_pair(compiler, irs[i], irs[i + 1]);
         EXPECT_EQ(nir_test_validate(irs[i]), "") << "linking, producer " << irs[i]->info.stage;
         EXPECT_EQ(nir_test_validate(irs[i + 1]), "") << "linking, consumer " << irs[i + 1]->info.stage;
      }
      pav_vue_map input_map = {}, patch_map = {}, produced_map = {};
      for (size_t i = 0; i < irs.size(); i++) {
         nir_shader_ir *ir = irs[i];
         const unsigned stage = ir->info.stage;
         nir_shader_collect_info(ir, pav_nir_entry_body(ir));
         alignas(8) uint8_t key[PAV_MAX_PROGRAM_KEY_SIZE] = {};
         pav_nir_specialise_for_key(ir, compiler, (const pav_program_key *)key, 8);
         EXPECT_EQ(nir_test_validate(ir), "") << "specialisation, stage " << stage;
         if (stage == ZORN_SHADER_TESS_CTRL)
            pav_vue_map_build_patch(&patch_map, ir->info.outputs_written,
                                    ir->info.patch_outputs_written);
         lower_stage_io(ir, &devinfo, input_map, patch_map, &produced_map, GetParam() == 75 ? 0 : 4);
         EXPECT_EQ(nir_test_validate(ir), "") << "input and output lowering, stage " << stage;
         if (stage != ZORN_SHADER_TESS_CTRL)
            input_map = produced_map;
         pav_nir_late_lowering(ir, compiler, false, 0);
         EXPECT_EQ(nir_test_validate(ir), "") << "late lowering, stage " << stage;
         EXPECT_FALSE(has_phi(ir)) << "stage " << stage;
      }
      for (size_t i = 0; i < irs.size(); i++) {
         if (irs[i]->info.stage == ZORN_SHADER_COMPUTE) {
            for (unsigned seed = 1; seed <= 3; seed++) {
               const interp_config config = compute_config(originals[i], seed);
               const interp_result before = interp_run(originals[i], config);
               const interp_result after = interp_run(irs[i], config);
               ASSERT_EQ(before.status, interp_ok) << before.message;
               ASSERT_EQ(after.status, interp_ok) << after.message;
               ASSERT_EQ(after.ssbos.size(), before.ssbos.size());
               const std::vector<uint8_t> &a = after.ssbos[0].bytes, &b = before.ssbos[0].bytes;
               size_t first_difference = 0;
               while (first_difference < a.size() && first_difference < b.size() &&
                      a[first_difference] == b[first_difference])
                  first_difference++;
               EXPECT_EQ(first_difference, b.size()) << "seed " << seed << ": the buffers differ from byte "
                                                     << first_difference;
            }
         }
         memctx_free(irs[i]);
         memctx_free(originals[i]);
      }
   }
   EXPECT_TRUE(perf_messages.empty()) << perf_messages.front();
   memctx_free(compiler);
}

INSTANTIATE_TEST_SUITE_P(Generations, PrepPipelineCorpus, ::testing::Values(70, 75, 80),
                         [](const ::testing::TestParamInfo<int> &info) {
                            return "gen" + std::to_string(info.param);
                         });

// Linking makes every producer but a tessellation-control shader write its outputs through
// temporaries, which stay as local variables of its body until the next optimisation.
TEST(PrepPipelineLinking, OnlyATessellationControlProducerKeepsItsOutputsShared)
{
   korva_device_info devinfo = backend_devinfo(80, 0, true, true);
   pav_compiler *compiler = pav_compiler_create(nullptr, &devinfo);
   ASSERT_TRUE(compiler);
   struct pair {
      corpus_stage producer, consumer;
      bool temporaries;
   } pairs[] = {
      {CORPUS_STAGE(basic_vert, ZORN_SHADER_VERTEX), CORPUS_STAGE(basic_frag, ZORN_SHADER_FRAGMENT), true},
      {CORPUS_STAGE(quads_tesc, ZORN_SHADER_TESS_CTRL), CORPUS_STAGE(quads_tese, ZORN_SHADER_TESS_EVAL), false},
      {CORPUS_STAGE(quads_tese, ZORN_SHADER_TESS_EVAL), CORPUS_STAGE(basic_frag, ZORN_SHADER_FRAGMENT), true},
      {CORPUS_STAGE(tri_geom, ZORN_SHADER_GEOMETRY), CORPUS_STAGE(basic_frag, ZORN_SHADER_FRAGMENT), true},
   };
   for (const pair &p : pairs) {
      nir_shader_ir *producer = translate(p.producer, compiler);
      nir_shader_ir *consumer = translate(p.consumer, compiler);
      ASSERT_TRUE(producer && consumer);
      const pav_nir_compiler_opts opts = {};
      pav_nir_early_lowering(compiler, producer, &opts);
      pav_nir_early_lowering(compiler, consumer, &opts);
      ASSERT_EQ(nir_seq_list_first(&pav_nir_entry_body(producer)->locals), nullptr);
      pav_nir_link_stage_pair(compiler, producer, consumer);
      EXPECT_EQ(nir_seq_list_first(&pav_nir_entry_body(producer)->locals) != nullptr, p.temporaries)
         << "producer stage " << p.producer.stage;
      EXPECT_EQ(nir_test_validate(producer), "");
      memctx_free(producer);
      memctx_free(consumer);
   }
   memctx_free(compiler);
}

} // namespace
