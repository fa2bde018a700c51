// The metadata contract as tables: what settle keeps with and without progress, what ensure
// computes (only what is missing, in its fixed order), the shader-level settle.
#include <gtest/gtest.h>

#include "compiler/ir/analysis/nir_liveness.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "nir_test_util.h"

namespace {

class NirMetadata : public NirTest {
 protected:
   // Every analysis computed for real, so that the live sets exist.
   void compute_all()
   {
      nir_impl_ensure_metadata(impl, 0xf7 & ~nir_md_loop_facts);
      nir_impl_ensure_metadata(impl, nir_md_loop_facts, 0, false);
      impl->valid_md |= nir_md_unsettled;
      ASSERT_EQ(impl->valid_md, 0xffu);
   }
};

TEST_F(NirMetadata, NamedBitsAndKeptSets)
{
   const struct {
      uint32_t bit, value;
   } bits[] = {{nir_md_block_numbers, 0x1}, {nir_md_dominators, 0x2}, {nir_md_live_values, 0x4},
               {nir_md_unsettled, 0x8},     {nir_md_loop_facts, 0x10}, {nir_md_instr_numbers, 0x20},
               {nir_md_divergence, 0x40},   {nir_md_dom_lca, 0x80},    {nir_md_none, 0},
               {nir_md_cfg_kept, 0x83},     {nir_md_all, 0xfffffff7u}};
   for (const auto &b : bits)
      EXPECT_EQ(b.bit, b.value);
}

TEST_F(NirMetadata, SettleTable)
{
   nir_bblock *b0 = entry();
   (void)alu(b0, nir_op_iadd, {imm(b0, 1), imm(b0, 2)});
   const struct {
      bool progress;
      uint32_t keep;
      uint32_t after;
      bool releases_live_sets;
   } rows[] = {
      {false, nir_md_none, 0xf7, false},  {false, nir_md_cfg_kept, 0xf7, false},
      {true, nir_md_cfg_kept, 0x83, true}, {true, nir_md_all, 0xf7, false},
      {true, nir_md_none, 0x00, true},    {true, 0x87, 0x87, false},
      {true, ~0x40u, 0xbf, false},         {true, ~0x28u, 0xd7, false},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.keep);
      compute_all();
      EXPECT_EQ(nir_impl_settle_metadata(r.progress, impl, r.keep), r.progress);
      EXPECT_EQ(impl->valid_md, r.after);
      EXPECT_EQ(b0->live_in == nullptr, r.releases_live_sets);
      impl->valid_md = 0;
   }
   // Progress on a body without valid live values releases nothing.
   nir_impl_ensure_metadata(impl, nir_md_live_values);
   void *sets = b0->live_in;
   impl->valid_md &= ~nir_md_live_values;
   nir_impl_settle_metadata(true, impl, nir_md_none);
   EXPECT_EQ(b0->live_in, sets);
   impl->valid_md |= nir_md_live_values;
   nir_impl_settle_metadata(true, impl, nir_md_none);
}

TEST_F(NirMetadata, EnsureComputesOnlyWhatIsMissing)
{
   nir_bblock *b0 = entry();
   nir_if_node *nif = add_if(b0, imm(b0, 1, 1));
   (void)nif;
   // The dominance table alone brings block numbers and dominance with it.
   nir_impl_ensure_metadata(impl, nir_md_dom_lca);
   EXPECT_EQ(impl->valid_md, 0x83u);
   // Valid bits are not recomputed: a scribbled field stays scribbled.
   b0->block_num = 77;
   nir_impl_ensure_metadata(impl, nir_md_block_numbers | nir_md_dominators);
   EXPECT_EQ(b0->block_num, 77u);
   EXPECT_EQ(impl->valid_md, 0x83u);
   b0->block_num = 0;
   // Instruction numbers and live values are made on request and added to the bits.
   nir_impl_ensure_metadata(impl, nir_md_instr_numbers | nir_md_live_values);
   EXPECT_EQ(impl->valid_md, 0xa7u);
   EXPECT_NE(b0->live_in, nullptr);
   // Divergence takes the options word of the shader's compiler options.
   options.divergence_options = 0x47;
   nir_impl_ensure_metadata(impl, nir_md_divergence);
   EXPECT_EQ(impl->valid_md, 0xe7u);
}

TEST_F(NirMetadata, LoopFactsFollowTheirArguments)
{
   nir_impl_ensure_metadata(impl, nir_md_loop_facts, 0x4, true);
   EXPECT_EQ(impl->loop_md_modes, 0x4u);
   EXPECT_EQ(impl->loop_md_force, 1);
   // The loop analysis numbers the blocks through its own request.
   EXPECT_EQ(impl->valid_md, nir_md_loop_facts | nir_md_block_numbers);
   // Same arguments, valid bit: nothing is recomputed (a scribbled mask stays).
   impl->loop_md_force = 1;
   nir_impl_ensure_metadata(impl, nir_md_loop_facts, 0x4, true);
   EXPECT_EQ(impl->loop_md_modes, 0x4u);
   // Either argument differing recomputes although the bit is valid.
   nir_impl_ensure_metadata(impl, nir_md_loop_facts, 0x8, true);
   EXPECT_EQ(impl->loop_md_modes, 0x8u);
   nir_impl_ensure_metadata(impl, nir_md_loop_facts, 0x8, false);
   EXPECT_EQ(impl->loop_md_force, 0);
}

TEST_F(NirMetadata, ShaderLevelSettle)
{
   impl->valid_md = 0xff;
   nir_func_record *decl = nir_shader_add_function(shader, "declared_only");
   (void)decl;
   nir_shader_settle_without_progress(shader);
   EXPECT_EQ(impl->valid_md, 0xf7u);
   impl->valid_md = 0;
}

} // namespace
