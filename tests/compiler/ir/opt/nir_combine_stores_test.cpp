// Store combination: element and partial vector stores of one location merge into one store,
// aliasing reads, volatile stores and the mode set keep them apart, and a terminate or demote
// writes the pending combination out before it; checked in the interpreter.
#include "late_opt_test_util.h"

namespace {

class CombineStores : public LateOptTest {
 protected:
   void SetUp() override
   {
      LateOptTest::SetUp();
      v = variable(nir_var_function_temp, glsl_uint_vector_of_size(4), "v");
   }
   nir_intrinsic_insn *only_store()
   {
      EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_deref), 1u);
      return nir_insn_as_intrinsic(find(nir_insn_intrinsic, nir_intrinsic_store_deref));
   }
   void read_back() { output(0, load(var(v))); }
   void check(uint32_t modes, bool progress)
   {
      expect_same_results([modes, progress](nir_shader_ir *s) {
         EXPECT_EQ(nir_pass_combine_stores(s, modes), progress);
      });
      EXPECT_EQ(nir_pass_combine_stores(shader, modes), progress);
   }
   static constexpr uint32_t all_modes = 0x3ffffff;
   nir_variable *v;
};

TEST_F(CombineStores, ElementStoresBecomeOneMaskedVectorStore)
{
   store(var(v), input(9, 4)); // defines every component for the read back
   output(1, load(var(v)));
   store(elem(var(v), 0), input(0));
   store(elem(var(v), 1), input(1));
   read_back();
   check(all_modes, true);
   ASSERT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_deref), 2u);
   nir_intrinsic_insn *last = nullptr;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      if (nir_intrinsic_insn *s = nir_insn_as_intrinsic_of(i, nir_intrinsic_store_deref))
         last = s;
   });
   EXPECT_EQ(nir_intrinsic_write_mask(last), 0x3u);
   EXPECT_EQ(last->num_components, 4u);
   EXPECT_EQ(nir_value_deref(last->src[0].value)->type, v->type);
   EXPECT_EQ(count(nir_insn_undef), 2u);
}

TEST_F(CombineStores, OverwrittenComponentsLeaveTheEarlierStore)
{
   store(var(v), input(0, 4), 0x3);
   store(var(v), input(1, 4), 0x2);
   read_back();
   check(all_modes, true);
   EXPECT_EQ(nir_intrinsic_write_mask(only_store()) , 0x3u);
}

TEST_F(CombineStores, ElementPastTheEndRemovesTheStore)
{
   // (The interpreter refuses the access past the end, so this is checked by shape alone.)
   store(var(v), input(0, 4));
   store(elem(var(v), 4), input(1));
   read_back();
   EXPECT_TRUE(nir_pass_combine_stores(shader, all_modes));
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_deref), 1u);
}

TEST_F(CombineStores, AliasingLoadsSeparateUnrelatedOnesDoNot)
{
   nir_variable *w = variable(nir_var_function_temp, glsl_uint_type(), "w");
   store(var(v), input(2, 4));
   store(var(w), input(3));
   store(elem(var(v), 0), input(0));
   output(1, load(var(w)));
   store(elem(var(v), 1), input(1));
   output(2, load(elem(var(v), 1)));
   store(elem(var(v), 2), input(4));
   read_back();
   check(all_modes, true);
   // The whole-vector store and the first two element stores merge across the unrelated load
   // into the second element store; the load of v.y keeps the third apart.
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_deref), 3u);
}

TEST_F(CombineStores, VolatileStoresAndOtherModesAreLeft)
{
   store(var(v), input(2, 4));
   nir_build_store_deref(&b, elem(var(v), 0), input(0), 1, ACCESS_VOLATILE);
   nir_build_store_deref(&b, elem(var(v), 1), input(1), 1, ACCESS_VOLATILE);
   read_back();
   EXPECT_FALSE(nir_pass_combine_stores(shader, all_modes));
   store(elem(var(v), 2), input(3));
   store(elem(var(v), 3), input(4));
   read_back();
   EXPECT_FALSE(nir_pass_combine_stores(shader, nir_var_shader_out));
}

// Merging moves the earlier component's write to the last store; an invocation that
// terminates or demotes between the two would lose it.
TEST_F(CombineStores, TerminateAndDemoteWriteThePendingCombinationFirst)
{
   for (uint32_t id : {nir_intrinsic_terminate_if, nir_intrinsic_demote_if}) {
      nir_variable *out = nir_shader_make_variable(shader, nir_var_mem_shared,
                                                   glsl_uint_vector_of_size(2), "out");
      store(elem(var(out), 0), input(0));
      intrinsic1(id, alu2(nir_op_ieq, alu2(nir_op_iand, input(1), imm(1)), imm(0)));
      store(elem(var(out), 1), input(2));
   }
   nir_pass_combine_stores(shader, all_modes);
   // No store moves across the terminate or the demote: all four stay.
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_deref), 4u);
}

TEST_F(CombineStores, ElementStoresOfABufferVectorAcrossATerminate)
{
   // The same through the interpreter: lanes that terminate keep their first write.
   nir_variable *wide = variable(nir_var_mem_ssbo, glsl_uint_vector_of_size(2), "wide");
   wide->data.descriptor_set = 0;
   wide->data.binding = 8;
   interp_buffer buffer;
   buffer.binding = 8;
   buffer.bytes.assign(8, 0);
   config_template.ssbos.push_back(buffer);
   store(elem(var(wide), 0), input(0));
   intrinsic1(nir_intrinsic_terminate_if,
              alu2(nir_op_ieq, alu2(nir_op_iand, input(1), imm(1)), imm(0)));
   store(elem(var(wide), 1), input(2));
   expect_same_results([](nir_shader_ir *s) { nir_pass_combine_stores(s, all_modes); });
}

} // namespace
