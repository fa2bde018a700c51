// Vector-component deref lowering: constant and dynamic indices, in and out of range, for loads
// and stores, against the interpreter; options, modes and the metadata kept.
#include "compiler/ir/analysis/nir_metadata.h"
#include "var_pass_test_util.h"

namespace {

class VectorDerefs : public VarPassTest {
 protected:
   nir_variable *vec(unsigned n = 4) { return local(glsl_uint_vector_of_size(n), "v"); }
   // Counts the loads and stores that go through an array deref. Here these are the
   // single-component accesses; whole-vector ones go through the variable's own deref and add
   // nothing.
   unsigned component_accesses()
   {
      unsigned n = 0;
      nir_impl_walk_insns(impl, [&n](nir_bblock *, nir_insn *i) {
         if (i->kind != nir_insn_intrinsic)
            return;
         // The intrinsic is checked before src[0] is read as a deref, because other intrinsics
         // need not have one there.
         nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
         if (in->intrinsic != nir_intrinsic_load_deref && in->intrinsic != nir_intrinsic_store_deref)
            return;
         n += nir_value_deref(in->src[0].value)->deref_type == nir_deref_type_array;
      });
      return n;
   }
};

TEST_F(VectorDerefs, DynamicAndConstantIndicesKeepTheirResults)
{
   nir_variable *v = vec();
   store(var(v), input(0, 4));
   // The mask keeps the index in 0..3, within the four components: input 6 selects component 2.
   // The constant store to component 2 below then overwrites it, so the order of the two stores
   // shows in the results.
   nir_value *i = alu2(nir_op_iand, input(1), imm(3));
   store(elem(var(v), i), input(2));
   store(elem(var(v), 2), input(3));
   output(0, load(elem(var(v), alu2(nir_op_iand, input(4), imm(3)))));
   output(1, load(elem(var(v), 1)));
   output(2, load(var(v)));
   expect_same_results([](nir_shader_ir *s) {
      EXPECT_TRUE(nir_pass_indirect_derefs_to_branches(s, nir_var_function_temp, nullptr, 0xf));
   });
   ASSERT_TRUE(nir_pass_indirect_derefs_to_branches(shader, nir_var_function_temp, nullptr, 0xf));
   EXPECT_EQ(component_accesses(), 0u);
}

TEST_F(VectorDerefs, ConstantIndicesPastTheEnd)
{
   nir_variable *v = vec();
   store(var(v), input(0, 4));
   store(elem(var(v), 6), input(1));
   output(0, load(elem(var(v), 9)));
   // Both indices lie past the four components. The store to 6 is dropped, and the load from 9
   // becomes an undefined value with no memory access left.
   ASSERT_TRUE(nir_pass_indirect_derefs_to_branches(shader, nir_var_function_temp, nullptr, 0xf));
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_deref), 1u); // the whole-vector one
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_deref), 0u);
   EXPECT_EQ(nir_block_first_insn(entry())->kind, nir_insn_undef);
}

TEST_F(VectorDerefs, ThreeComponentsSplitAtOneThenTwo)
{
   nir_variable *v = vec(3);
   store(var(v), input(0, 3));
   nir_value *i = input(1);
   store(elem(var(v), i), input(2));
   // The range 0..2 is halved at 1, then its upper part 1..2 at 2. Index 2 fails 2 < 1 and 2 < 2
   // and so reaches the last component.
   ASSERT_TRUE(nir_pass_indirect_derefs_to_branches(shader, nir_var_function_temp, nullptr, 8));
   // The top if tests i < 1; the second, in its else list, i < 2.
   nir_if_node *top = nullptr;
   for (nir_seq_link *l = nir_seq_list_first(&impl->body); l; l = nir_seq_link_next(l))
      if (nir_cf_from_link(l)->kind == nir_cf_if)
         top = nir_cf_as_if(nir_cf_from_link(l));
   ASSERT_NE(top, nullptr);
   auto pivot = [](nir_if_node *nif) {
      nir_alu_insn *lt = nir_insn_as_alu(nir_value_producer(nif->condition.value));
      // Starts at a value no pivot has, so a comparison against something that isn't constant
      // fails the checks below.
      uint64_t k = ~0ull;
      EXPECT_EQ(lt->op, (uint32_t)nir_op_ilt);
      nir_value_const_u64(lt->src[1].src.value, &k);
      return k;
   };
   EXPECT_EQ(pivot(top), 1u);
   nir_if_node *inner = nullptr;
   for (nir_seq_link *l = nir_seq_list_first(&top->else_list); l; l = nir_seq_link_next(l))
      if (nir_cf_from_link(l)->kind == nir_cf_if)
         inner = nir_cf_as_if(nir_cf_from_link(l));
   ASSERT_NE(inner, nullptr);
   EXPECT_EQ(pivot(inner), 2u);
   // The initial whole-vector store plus one store for each of the three components.
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_deref), 4u);
}

TEST_F(VectorDerefs, ModesOptionsAndFilterLeaveAccessesAlone)
{
   nir_variable *v = vec();
   store(var(v), input(0, 4));
   store(elem(var(v), input(1)), input(2));
   output(0, load(elem(var(v), 1)));
   // The variable is a function temporary, so a request for another mode must not touch it. The
   // next call names the right mode, but its filter turns the variable down.
   EXPECT_FALSE(nir_pass_indirect_derefs_to_branches(shader, nir_var_mem_ssbo, nullptr, 0xf));
   EXPECT_FALSE(nir_pass_indirect_derefs_to_branches(
      shader, nir_var_function_temp, [](const nir_variable *) { return false; }, 0xf));
   // Dynamic stores and constant loads only when their options say so.
   EXPECT_FALSE(nir_pass_indirect_derefs_to_branches(shader, nir_var_function_temp, nullptr, 0x6));
   EXPECT_EQ(component_accesses(), 2u);
   // Computed before the pass runs, so that the check below can tell metadata that was kept from
   // metadata that was never there.
   nir_impl_ensure_metadata(impl, nir_md_block_numbers | nir_md_dominators);
   // This lowers only the constant load. It needs no branch, so the block numbers and dominators
   // stay valid.
   EXPECT_TRUE(nir_pass_indirect_derefs_to_branches(shader, nir_var_function_temp, nullptr, 0x1));
   EXPECT_EQ(impl->valid_md & nir_md_cfg_kept, nir_md_block_numbers | nir_md_dominators);
   // This lowers the dynamic store, which adds ifs and new blocks, so no metadata may remain
   // marked valid.
   EXPECT_TRUE(nir_pass_indirect_derefs_to_branches(shader, nir_var_function_temp, nullptr, 0x8));
   EXPECT_EQ(impl->valid_md, 0u);
   EXPECT_EQ(component_accesses(), 0u);
}

} // namespace
