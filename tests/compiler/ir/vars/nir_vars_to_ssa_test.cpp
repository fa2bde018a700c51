// Variables to SSA: every shape of access, checked in the interpreter before and after, and
// the phis placed against the iterated dominance frontiers of the stores.
#include <set>

#include "compiler/ir/analysis/nir_dominance.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "var_pass_test_util.h"

namespace {

// Checks the pass that replaces loads and stores of local variables by SSA values, with phis where
// paths meet. Tests with defined results go through run_and_check, which compares the
// interpreter's output before and after and then runs the pass on the fixture's shader, so that
// the counts afterwards describe the rewritten code. Tests that read undefined values or index out
// of range run the pass directly. The last test computes an upper bound for the number of phis
// from the dominance frontiers before the pass removes the stores.
class VarsToSsa : public VarPassTest {
 protected:
   // The pass runs twice, once for the comparison and once on the fixture's shader, and must
   // report the same progress both times. Passing false states that the shader is expected to stay
   // in memory form.
   void run_and_check(bool expect_progress = true)
   {
      expect_same_results([expect_progress](nir_shader_ir *s) {
         EXPECT_EQ(nir_pass_vars_to_ssa(s), expect_progress);
      });
      EXPECT_EQ(nir_pass_vars_to_ssa(shader), expect_progress);
   }
   // Both helpers count over the current shader. Zero for both after the pass means that no
   // variable access is left in memory form.
   unsigned loads() { return count(nir_insn_intrinsic, nir_intrinsic_load_deref); }
   unsigned stores() { return count(nir_insn_intrinsic, nir_intrinsic_store_deref); }
};

TEST_F(VarsToSsa, ArrayOfVectorsWithConstantIndicesAndMasks)
{
   nir_variable *a = local(glsl_array_of(glsl_uint_vector_of_size(4), 3, 0), "a");
   nir_value *x = input(0, 4);
   store(elem(var(a), 0), x);
   store(elem(var(a), 2), input(1, 4), 0x5);          // partial write: keeps 1 and 3
   // Index steps can go on into the vector: this writes component 2 of a[1] and nothing else.
   store(elem(elem(var(a), 1), imm(2)), input(2)); // one component
   output(0, load(elem(var(a), 0)));
   output(1, load(elem(var(a), 2)));
   output(2, load(elem(elem(var(a), 1), imm(2))));
   // Reads the last component of the vector stored to a[0] as a whole, so the pass has to take one
   // channel out of a known value.
   output(3, load(elem(elem(var(a), 0), imm(3))));
   run_and_check();
   EXPECT_EQ(loads(), 0u);
   EXPECT_EQ(stores(), 0u);
}

TEST_F(VarsToSsa, DynamicComponentIndicesInAndOutOfRange)
{
   nir_variable *v = local(glsl_uint_vector_of_size(4), "v");
   // The whole vector is written first, so the store at a dynamic index has a defined old value to
   // merge with.
   store(var(v), input(0, 4));
   // The mask keeps the index within 0 to 3, which the run in memory form needs.
   nir_value *i = alu2(nir_op_iand, input(1), imm(3));
   store(elem(var(v), i), input(2));
   output(0, load(var(v)));
   output(1, load(elem(var(v), alu2(nir_op_iand, input(3), imm(3)))));
   run_and_check();
   EXPECT_EQ(loads(), 0u);
   // The write is a bcsel against the constant vector 0, 1, 2, 3; the read a select tree.
   EXPECT_GE(count(nir_insn_alu, nir_op_bcsel), 4u);
}

// Memory would refuse an index past the vector; the SSA form leaves the value unchanged.
TEST_F(VarsToSsa, DynamicComponentWritePastTheEndChangesNothing)
{
   nir_variable *v = local(glsl_uint_vector_of_size(4), "v");
   store(var(v), input(0, 4));
   store(elem(var(v), input(1)), input(2));
   output(0, load(var(v)));
   ASSERT_TRUE(nir_pass_vars_to_ssa(shader));
   interp_config c;
   c.divergent_inputs[0] = {{10, 20, 30, 40}};
   // Index 6 matches none of the component numbers 0 to 3, so each component keeps its old value
   // and 99 appears nowhere.
   c.divergent_inputs[1] = {{6}};
   c.divergent_inputs[2] = {{99}};
   const interp_result r = interp_run(shader, c);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   EXPECT_EQ(r.unit_outputs.at(0)[0], (std::vector<uint64_t>{10, 20, 30, 40}));
}

TEST_F(VarsToSsa, ComponentSelectTreePivots)
{
   nir_variable *v = local(glsl_uint_vector_of_size(4), "v");
   store(var(v), input(0, 4));
   // The index is not masked, because the shader is only inspected here and never run.
   nir_value *i = input(1);
   output(0, load(elem(var(v), i)));
   ASSERT_TRUE(nir_pass_vars_to_ssa(shader));
   // Three bcsel over ilt with pivot 2 at the top and 1 and 3 below.
   std::multiset<uint32_t> pivots;
   for (nir_bblock *blk = entry(); blk; blk = nir_block_walk_next(blk))
      for (nir_insn *in = nir_block_first_insn(blk); in; in = nir_insn_next(in))
         if (in->kind == nir_insn_alu && nir_insn_as_alu(in)->op == nir_op_ilt) {
            uint64_t k;
            // The pivot is the second operand, so each test has the form index < pivot. For index
            // 2 the tree asks 2 < 2, no, then 2 < 3, yes, and picks component 2.
            ASSERT_TRUE(nir_value_const_u64(nir_insn_as_alu(in)->src[1].src.value, &k));
            pivots.insert((uint32_t)k);
         }
   // A multiset also catches a pivot that is tested twice. Four components need three decisions,
   // hence three bcsel.
   EXPECT_EQ(pivots, (std::multiset<uint32_t>{1, 2, 3}));
   EXPECT_EQ(count(nir_insn_alu, nir_op_bcsel), 3u);
}

TEST_F(VarsToSsa, ComponentSevenReadsUndefAndItsWriteChangesNothing)
{
   nir_variable *v = local(glsl_uint_vector_of_size(4), "v");
   nir_value *x = input(0, 4);
   store(var(v), x);
   // A constant index past the four components. This store must disappear without changing v.
   store(elem(var(v), 7), input(1));
   output(0, load(var(v)));
   nir_value *seven = load(elem(var(v), 7));
   nir_intrinsic_insn *read7 = nir_insn_as_intrinsic(nir_value_producer(seven));
   output(1, seven);
   (void)read7;
   ASSERT_TRUE(nir_pass_vars_to_ssa(shader));
   // Component 7 is an undefined value at the top of the body.
   nir_insn *first = nir_block_first_insn(entry());
   EXPECT_EQ(first->kind, nir_insn_undef);
   EXPECT_EQ(loads() + stores(), 0u);
}

TEST_F(VarsToSsa, IndirectAccessKeepsTheWholeArrayInMemory)
{
   nir_variable *a = local(glsl_array_of(glsl_uint_type(), 4, 0), "a");
   for (unsigned k = 0; k < 4; k++)
      store(elem(var(a), k), input(k));
   // The index is unknown until run time, so this read may hit any of the four elements.
   output(0, load(elem(var(a), alu2(nir_op_iand, input(4), imm(3)))));
   output(1, load(elem(var(a), 1)));
   // One indirect read keeps the constant accesses in memory too. If the stores were promoted, the
   // read would find nothing in the array.
   run_and_check(false);
   EXPECT_EQ(stores(), 4u);
}

TEST_F(VarsToSsa, ComplexUseKeepsTheVariable)
{
   nir_variable *v = local(glsl_uint_type(), "v");
   store(var(v), input(0));
   nir_deref_insn *d = var(v);
   // The result of the cast is not used. That it exists is enough: it is a use of the variable's
   // deref other than a plain load, store or copy.
   nir_build_deref_cast(&b, &d->def, nir_var_function_temp, glsl_uint_type(), 4, 0, 0);
   output(0, load(var(v)));
   EXPECT_FALSE(nir_pass_vars_to_ssa(shader));
   EXPECT_EQ(stores(), 1u);
}

TEST_F(VarsToSsa, OutOfRangeConstantIndicesReadUndefAndDropStores)
{
   nir_variable *a = local(glsl_array_of(glsl_uint_type(), 2, 0), "a");
   store(elem(var(a), 0), input(0));
   // The array has two elements, so index 5 here and index 9 in the read below lie outside it. The
   // store is dropped and the read becomes undefined, and neither stays behind as a memory access.
   store(elem(var(a), 5), input(1));
   output(0, load(elem(var(a), 0)));
   output(1, load(elem(var(a), 9)));
   ASSERT_TRUE(nir_pass_vars_to_ssa(shader));
   EXPECT_EQ(loads() + stores(), 0u);
}

// An array of two billion elements named at constant indices only is promoted element by
// element: the pass keeps no table of every element (which it could not allocate).
TEST_F(VarsToSsa, HugeArrayNamedAtFewIndices)
{
   nir_variable *a = local(glsl_array_of(glsl_uint_type(), 1955359967u, 0), "a");
   nir_value *x = input(0), *y = input(1);
   store(elem(var(a), 4), x);
   // The last valid index, length - 1. Together with index 4 it makes two elements that the pass
   // has to track.
   store(elem(var(a), 1955359966), y);
   output(0, load(elem(var(a), 4)));
   output(1, load(elem(var(a), 1955359966)));
   ASSERT_TRUE(nir_pass_vars_to_ssa(shader));
   EXPECT_EQ(loads() + stores(), 0u);
}

TEST_F(VarsToSsa, WholeWritesNeverReadBuildNoPhis)
{
   nir_variable *v = local(glsl_uint_type(), "v");
   nir_if_node *nif = nir_builder_open_if(&b, alu2(nir_op_ieq, input(0), imm(0)));
   // Each branch writes the whole variable, so two different values arrive at the end of the if.
   store(var(v), imm(1));
   nir_builder_open_else(&b, nif);
   store(var(v), imm(2));
   nir_builder_close_if(&b, nif);
   ASSERT_TRUE(nir_pass_vars_to_ssa(shader));
   EXPECT_EQ(stores(), 0u);
   // Nothing reads v after the if, so a phi to merge 1 and 2 would be dead and must not be built.
   EXPECT_EQ(count(nir_insn_phi), 0u);
}

TEST_F(VarsToSsa, ReadBeforeWriteIsUndefAtTheTop)
{
   nir_variable *v = local(glsl_uint_type(), "v");
   // Loads v while no store has reached it yet.
   nir_value *before = load(var(v));
   store(var(v), input(0));
   output(0, alu2(nir_op_iadd, before, load(var(v))));
   ASSERT_TRUE(nir_pass_vars_to_ssa(shader));
   // The early read has no stored value to take, so it gets an undefined one, placed where it
   // dominates the whole body.
   EXPECT_EQ(nir_block_first_insn(entry())->kind, nir_insn_undef);
}

TEST_F(VarsToSsa, BodyWithoutLocalsReportsNothing)
{
   output(0, input(0));
   // There is no variable to promote, so the pass must report no change.
   EXPECT_FALSE(nir_pass_vars_to_ssa(shader));
}

TEST_F(VarsToSsa, StructMembersAndCopiesOfVectors)
{
   const glsl_member_desc members[2] = {{glsl_uint_vector_of_size(2), "p", -1, -1, -1, -1, -1, 0, 0},
                                        {glsl_uint_type(), "q", -1, -1, -1, -1, -1, 0, 0}};
   const glsl_type *st = glsl_struct_of(members, 2, "S", false, 0);
   nir_variable *s = local(st, "s");
   nir_variable *t = local(glsl_uint_vector_of_size(2), "t");
   store(member(var(s), 0), input(0, 2));
   store(member(var(s), 1), input(1));
   // Copies the vector member on its own. The pass handles it as a read of s.p and a write of t,
   // so both variables can leave memory.
   nir_build_copy_deref(&b, var(t), member(var(s), 0), 0, 0);
   output(0, load(var(t)));
   output(1, load(member(var(s), 1)));
   run_and_check();
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_copy_deref), 0u);
   EXPECT_EQ(loads() + stores(), 0u);
}

// A copy into a variable inside a branch becomes a store there once the variable is promoted,
// and the value read after the if is the one of the branch taken.
TEST_F(VarsToSsa, CopiesInABranchMeetTheOtherPathAfterTheIf)
{
   nir_variable *dst = local(glsl_uint_type(), "dst");
   nir_variable *src = local(glsl_uint_type(), "src");
   store(var(dst), imm(1));
   store(var(src), input(1));
   nir_if_node *nif =
      nir_builder_open_if(&b, alu2(nir_op_ieq, alu2(nir_op_iand, input(0), imm(1)), imm(0)));
   nir_build_copy_deref(&b, var(dst), var(src), 0, 0);
   nir_builder_close_if(&b, nif);
   output(0, load(var(dst)));
   run_and_check();
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_copy_deref), 0u);
   EXPECT_EQ(loads() + stores(), 0u);
   // Only dst has two values to merge after the if. src is written once, ahead of the branch, and
   // needs no phi.
   EXPECT_EQ(count(nir_insn_phi), 1u);
}

// Nested loops and ifs, stores in several blocks: the phis the pass places are no more than
// the iterated dominance frontier of the store blocks asks for.
TEST_F(VarsToSsa, NestedLoopsPlaceNoMorePhisThanTheFrontiers)
{
   nir_variable *sum = local(glsl_uint_type(), "sum");
   nir_variable *i = local(glsl_uint_type(), "i");
   nir_variable *j = local(glsl_uint_type(), "j");
   store(var(sum), imm(0));
   store(var(i), imm(0));
   // Limits the outer loop to at most three rounds, so the program ends for any input. With n = 3
   // the final sum is 1, from the round i = 2, j = 1.
   nir_value *n = alu2(nir_op_iand, input(0), imm(3));
   nir_loop_node *outer = nir_builder_open_loop(&b);
   {
      nir_if_node *done = nir_builder_open_if(&b, alu2(nir_op_uge, load(var(i)), n));
      nir_builder_emit_instr(&b, &nir_jump_alloc(shader, nir_jump_break)->insn);
      nir_builder_close_if(&b, done);
      // j starts anew in each outer round, so its old value is never needed at the head of the
      // outer loop.
      store(var(j), imm(0));
      nir_loop_node *inner = nir_builder_open_loop(&b);
      {
         nir_if_node *d2 = nir_builder_open_if(&b, alu2(nir_op_uge, load(var(j)), load(var(i))));
         nir_builder_emit_instr(&b, &nir_jump_alloc(shader, nir_jump_break)->insn);
         nir_builder_close_if(&b, d2);
         // Odd j adds and even j multiplies, which gives sum a store in both branches and a merge
         // inside the inner loop.
         nir_if_node *odd =
            nir_builder_open_if(&b, alu2(nir_op_ine, alu2(nir_op_iand, load(var(j)), imm(1)), imm(0)));
         store(var(sum), alu2(nir_op_iadd, load(var(sum)), load(var(j))));
         nir_builder_open_else(&b, odd);
         store(var(sum), alu2(nir_op_imul, load(var(sum)), imm(3)));
         nir_builder_close_if(&b, odd);
         store(var(j), alu2(nir_op_iadd, load(var(j)), imm(1)));
      }
      nir_builder_close_loop(&b, inner);
      store(var(i), alu2(nir_op_iadd, load(var(i)), imm(1)));
   }
   nir_builder_close_loop(&b, outer);
   output(0, load(var(sum)));

   // The iterated frontier of each variable's store blocks, on the shader before the pass.
   nir_impl_ensure_metadata(impl, nir_md_block_numbers | nir_md_dominators);
   unsigned bound = 0;
   for (nir_variable *v : {sum, i, j}) {
      std::set<nir_bblock *> work, idf;
      for (nir_bblock *blk = entry(); blk; blk = nir_block_walk_next(blk))
         for (nir_insn *in = nir_block_first_insn(blk); in; in = nir_insn_next(in))
            if (in->kind == nir_insn_intrinsic &&
                nir_insn_as_intrinsic(in)->intrinsic == nir_intrinsic_store_deref &&
                nir_value_deref(nir_insn_as_intrinsic(in)->src[0].value)->var == v)
               work.insert(blk);
      // A phi is itself a new definition, so the frontier of each block found has to be searched
      // as well.
      std::vector<nir_bblock *> stack(work.begin(), work.end());
      while (!stack.empty()) {
         nir_bblock *x = stack.back();
         stack.pop_back();
         util_hashset_foreach(&x->frontier_set, e)
         {
            nir_bblock *f = (nir_bblock *)e->key;
            // The end block holds no code and is left out. insert reports whether the block is
            // new, so each one is pushed at most once more and the loop ends.
            if (f != impl->end_block && idf.insert(f).second)
               stack.push_back(f);
         }
      }
      // One possible phi per variable and frontier block, added up over the three variables.
      bound += (unsigned)idf.size();
   }
   run_and_check();
   // The loops do need merges, so this keeps the upper limit below from being met by a result
   // without phis.
   EXPECT_GT(count(nir_insn_phi), 0u);
   // The limit is not exact: the frontier also counts places where the variable is no longer read,
   // such as j at the head of the outer loop, and a phi may be left out there.
   EXPECT_LE(count(nir_insn_phi), bound);
   EXPECT_EQ(loads() + stores(), 0u);
}

} // namespace
