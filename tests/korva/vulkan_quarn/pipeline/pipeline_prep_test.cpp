// The back end's preparation in the driver's stage-to-IR step: early lowering runs before the
// IR is cached, and a stage whose IR the cache holds is not lowered again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_print.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "pipeline_fixture.h"
#include "stage_ir_run.h"

#include "trig_comp.spv.h"

namespace {

const char kGen8[] = "[device]\ndescription = vmr_gt2\n";

// The shader's text with its values numbered densely, as a cache hit's are.
std::string printed(nir_shader_ir *shader)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
         nir_impl_reindex_values(impl);
   void *ctx = memctx_create(nullptr);
   const std::string text = nir_shader_print_to_string(shader, ctx);
   memctx_free(ctx);
   return text;
}

unsigned count_alu(nir_shader_ir *ir, uint32_t op)
{
   unsigned n = 0;
   for (nir_seq_link *l = nir_seq_list_first(&ir->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      for (nir_bblock *b = impl ? nir_impl_entry_block(impl) : nullptr; b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            n += i->kind == nir_insn_alu && nir_insn_as_alu(i)->op == op;
   }
   return n;
}

class PipelinePrep : public pipeline_fixture {};

// With precise trigonometry every non-constant sine is scaled once, by early lowering: a second
// early lowering would scale it again, so the IR a cache hit returns shows that it was not.
TEST_F(PipelinePrep, ACachedStageIsNotLoweredAgain)
{
   ASSERT_EQ(VK_SUCCESS, make(kGen8));
   pav_compiler *compiler = device->physical->compiler;
   compiler->precise_trig = true;
   const std::vector<uint32_t> words(trig_comp, trig_comp + sizeof(trig_comp) / 4);
   bool ran = false;
   stage_ir_run(device, OZK_STAGE_CS, words,
                [&](ozk_pipeline_obj *pipeline, vk_pipeline_cache_obj *cache, void *ctx,
                    ozk_pipe_stage_state *stage) {
                   ran = true;
                   // Early lowering scaled the sine.
                   EXPECT_EQ(count_alu(stage->ir, nir_op_fsin), 1u);
                   EXPECT_GE(count_alu(stage->ir, nir_op_fmul), 1u);
                   const std::string first = printed(stage->ir);
                   nir_shader_ir *again = ozk_pipeline_stage_to_ir(pipeline, cache, ctx, stage);
                   ASSERT_TRUE(again);
                   EXPECT_EQ(printed(again), first);
                   nir_shader_ir *relowered = nir_shader_clone(ctx, again);
                   const pav_nir_compiler_opts opts = {};
                   pav_nir_early_lowering(compiler, relowered, &opts);
                   EXPECT_NE(printed(relowered), first);
                });
   compiler->precise_trig = false;
   EXPECT_TRUE(ran);
}

} // namespace
