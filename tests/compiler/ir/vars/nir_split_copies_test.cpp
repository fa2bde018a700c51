// Copy-deref lowering, aggregate-copy splitting and IO-block splitting.
#include <string>

#include "var_pass_test_util.h"

namespace {

// Checks two passes that take copy_deref instructions apart: one breaks a struct or matrix copy
// into copies of vector size, the other turns such copies into loads and stores. The tests build a
// small shader from local variables, run a pass on it and inspect the instructions that are left,
// in program order; some also compare the interpreter's results before and after. A second fixture
// covers the pass that replaces an interface block variable by one variable per member and
// redirects the accesses to the new variables.
class CopyPasses : public VarPassTest {
 protected:
   // Member 0 is a four-component vector and member 1 an array of three uints, so a single copy of
   // this struct exercises both the vector and the array case of the splitting.
   const glsl_type *pair_type()
   {
      const glsl_member_desc m[2] = {
         {glsl_uint_vector_of_size(4), "v", -1, -1, -1, -1, -1, 0, 0},
         {glsl_array_of(glsl_uint_type(), 3, 0), "f", -1, -1, -1, -1, -1, 0, 0}};
      return glsl_struct_of(m, 2, "P", false, 0);
   }
   // The walk starts at the entry block and follows program order, so tests can pick an
   // instruction by its position. The pointers refer to live instructions: collect them after the
   // pass has run, not before.
   std::vector<nir_intrinsic_insn *> intrinsics(uint32_t id)
   {
      std::vector<nir_intrinsic_insn *> out;
      for (nir_bblock *blk = entry(); blk; blk = nir_block_walk_next(blk))
         for (nir_insn *i = nir_block_first_insn(blk); i; i = nir_insn_next(i))
            if (i->kind == nir_insn_intrinsic && nir_insn_as_intrinsic(i)->intrinsic == id)
               out.push_back(nir_insn_as_intrinsic(i));
      return out;
   }
   // Folds a pair_type variable into one number that depends on the position of each array
   // element, so a copy that swaps or drops elements changes the output.
   nir_value *sum_of(nir_variable *v)
   {
      nir_value *s = load(member(var(v), 0));
      s = alu2(nir_op_iadd, nir_builder_channel_of(&b, s, 0), nir_builder_channel_of(&b, s, 3));
      // Multiplying after each addition gives f[0], f[1] and f[2] the weights 27, 9 and 3. With
      // v.x + v.w = 1 and f = {1, 2, 3} the steps are 6, 24 and 81.
      for (int i = 0; i < 3; i++)
         s = alu2(nir_op_imul, alu2(nir_op_iadd, s, load(elem(member(var(v), 1), i))), imm(3));
      return s;
   }
};

TEST_F(CopyPasses, VectorCopyBecomesOneLoadAndOneStoreWithTheSourceAccess)
{
   nir_variable *a = local(glsl_uint_vector_of_size(4), "a");
   nir_variable *c = local(glsl_uint_vector_of_size(4), "c");
   store(var(a), input(0, 4));
   // The destination comes before the source, both for the derefs and for the access flags. The
   // two flags differ so that the checks below can tell which of them reaches the new
   // instructions.
   nir_build_copy_deref(&b, var(c), var(a), ACCESS_VOLATILE, ACCESS_COHERENT);
   output(0, load(var(c)));
   // The pass must report progress here and again on the fixture's own shader in the next step, so
   // this comparison has to leave that shader as it was.
   expect_same_results([](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_lower_copy_derefs(s)); });
   ASSERT_TRUE(nir_pass_lower_copy_derefs(shader));
   EXPECT_TRUE(shader->info.copies_lowered);
   EXPECT_TRUE(intrinsics(nir_intrinsic_copy_deref).empty());
   auto loads = intrinsics(nir_intrinsic_load_deref);
   auto stores = intrinsics(nir_intrinsic_store_deref);
   // loads[0] comes from the copy and loads[1] from the read that feeds the output. Likewise
   // stores[0] is the setup write to a, which makes stores[1] the one that replaced the copy.
   ASSERT_EQ(loads.size(), 2u);
   EXPECT_EQ(loads[0]->def.num_components, 4);
   EXPECT_EQ(nir_intrinsic_access(loads[0]), (uint32_t)ACCESS_COHERENT);
   ASSERT_EQ(stores.size(), 2u);
   EXPECT_EQ(nir_intrinsic_write_mask(stores[1]), 0xfu);
   EXPECT_EQ(nir_intrinsic_access(stores[1]), (uint32_t)ACCESS_COHERENT);
}

TEST_F(CopyPasses, WildcardCopiesOfAMemberExpandPerElement)
{
   const glsl_type *arr = glsl_array_of(pair_type(), 3, 0);
   nir_variable *src = local(arr, "src");
   nir_variable *dst = local(arr, "dst");
   for (int i = 0; i < 3; i++)
      store(member(elem(var(src), i), 0), input((uint32_t)i, 4));
   // Builds src[*].0: the wildcard sits in the middle of the path, so the pass has to put the
   // element index there and then repeat the member step behind it.
   nir_deref_insn *s = member(nir_build_deref_wildcard(&b, var(src)), 0);
   nir_deref_insn *d = member(nir_build_deref_wildcard(&b, var(dst)), 0);
   nir_build_copy_deref(&b, d, s, 0, 0);
   for (int i = 0; i < 3; i++)
      output((uint32_t)i, load(member(elem(var(dst), i), 0)));
   ASSERT_TRUE(nir_pass_lower_copy_derefs(shader));
   // The interpreter copies no wildcard of members; the lowered shader moves every element.
   interp_config c;
   // Element i gets the values 10i to 10i + 3, for example 20, 21, 22, 23 for i = 2, so an element
   // copied to the wrong place shows up in the outputs.
   for (uint32_t i = 0; i < 3; i++)
      c.divergent_inputs[i] = {{10 * i, 10 * i + 1, 10 * i + 2, 10 * i + 3}};
   const interp_result r = interp_run(shader, c);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   for (uint32_t i = 0; i < 3; i++)
      EXPECT_EQ(r.unit_outputs.at(i)[0], c.divergent_inputs[i][0]);
   // One load/store pair per element, elements in order.
   auto stores = intrinsics(nir_intrinsic_store_deref);
   // Three setup stores plus three from the expanded copy. The setup stores come first, which is
   // why the loop below starts at index 3.
   ASSERT_EQ(stores.size(), 6u);
   for (unsigned i = 0; i < 3; i++) {
      // The destination must read dst[i].0 from the outside in: a struct step whose parent is an
      // array step with the constant index i instead of the wildcard.
      nir_deref_insn *m = nir_value_deref(stores[3 + i]->src[0].value);
      ASSERT_EQ(m->deref_type, (uint32_t)nir_deref_type_struct);
      uint64_t k;
      ASSERT_TRUE(nir_value_const_u64(nir_value_deref(m->parent.value)->arr.index.value, &k));
      EXPECT_EQ(k, i);
   }
}

TEST_F(CopyPasses, WildcardCopyOfAnEmptyArrayEmitsNothing)
{
   // A zero-length array only occurs as a variable's type here; the copy goes anyway.
   const glsl_type *empty = glsl_array_of(glsl_uint_type(), 0, 0);
   nir_variable *src = local(empty, "src");
   nir_variable *dst = local(empty, "dst");
   nir_build_copy_deref(&b, nir_build_deref_wildcard(&b, var(dst)), nir_build_deref_wildcard(&b, var(src)), 0, 0);
   // Removing the copy counts as progress even though no load or store takes its place.
   EXPECT_TRUE(nir_pass_lower_copy_derefs(shader));
   EXPECT_EQ(count(nir_insn_intrinsic), 0u);
   // The variable and wildcard derefs were used by the copy alone, and they must go with it.
   EXPECT_EQ(count(nir_insn_deref), 0u);
}

TEST_F(CopyPasses, CopiesLoweredIsSetWithoutCopies)
{
   output(0, input(0));
   EXPECT_FALSE(nir_pass_lower_copy_derefs(shader));
   // The flag records that the shader holds no copies any more, which is also true if there were
   // none to begin with. It is therefore set even when the pass returns false.
   EXPECT_TRUE(shader->info.copies_lowered);
}

TEST_F(CopyPasses, StructCopySplitsIntoAVectorAndAWildcardCopy)
{
   nir_variable *src = local(pair_type(), "src");
   nir_variable *dst = local(pair_type(), "dst");
   // The vector and the three array elements are filled from inputs 0 to 3, so each value that
   // sum_of reads has been written before the copy.
   store(member(var(src), 0), input(0, 4));
   for (int i = 0; i < 3; i++)
      store(elem(member(var(src), 1), i), input(1 + (uint32_t)i));
   nir_build_copy_deref(&b, var(dst), var(src), 0, ACCESS_RESTRICT);
   output(0, sum_of(dst));
   // The interpreter runs the struct copy but no wildcard copy: split, then lower.
   expect_same_results([](nir_shader_ir *s) {
      EXPECT_TRUE(nir_pass_split_aggregate_copies(s));
      // Already of vector size: a second run changes nothing and says so.
      EXPECT_FALSE(nir_pass_split_aggregate_copies(s));
      EXPECT_TRUE(nir_pass_lower_copy_derefs(s));
   });
   ASSERT_TRUE(nir_pass_split_aggregate_copies(shader));
   auto copies = intrinsics(nir_intrinsic_copy_deref);
   // One copy for the vector member and one for the array member. The array stays a single
   // wildcard copy here; expanding it to three elements is left to the lowering pass.
   ASSERT_EQ(copies.size(), 2u);
   EXPECT_EQ(nir_value_deref(copies[0]->src[1].value)->deref_type, (uint32_t)nir_deref_type_struct);
   EXPECT_EQ(nir_value_deref(copies[1]->src[1].value)->deref_type,
             (uint32_t)nir_deref_type_array_wildcard);
   // The source access given to the struct copy has to survive on the pieces it is split into.
   EXPECT_EQ(nir_intrinsic_src_access(copies[1]), (uint32_t)ACCESS_RESTRICT);
}

TEST_F(CopyPasses, MatrixCopyIsOneWildcardCopyOfColumns)
{
   const glsl_type *mat3 = glsl_builtin_numeric_lookup(GLSL_TYPE_FLOAT, 3, 3);
   nir_variable *src = local(mat3, "src");
   nir_variable *dst = local(mat3, "dst");
   // Nothing is written to src beforehand, because this test looks at the shape of the split copy
   // and does not run the shader.
   nir_build_copy_deref(&b, var(dst), var(src), 0, 0);
   ASSERT_TRUE(nir_pass_split_aggregate_copies(shader));
   auto copies = intrinsics(nir_intrinsic_copy_deref);
   // A matrix is split like an array of its columns: m[*] with a three-component float vector as
   // element type, not three separate copies.
   ASSERT_EQ(copies.size(), 1u);
   nir_deref_insn *s = nir_value_deref(copies[0]->src[1].value);
   EXPECT_EQ(s->deref_type, (uint32_t)nir_deref_type_array_wildcard);
   EXPECT_EQ(s->type, glsl_float_vector_of_size(3));
}

class SplitIoBlocks : public VarPassTest {
 protected:
   // Makes a variable of a two-member block type with per-member data attached. Of wrap_length_of
   // just the length is used: a non-null type wraps the block in an array of that length, null
   // leaves it bare. With name_members false the members have null names.
   nir_variable *block_var(uint32_t mode, const char *name, const glsl_type *wrap_length_of,
                           bool name_members)
   {
      static glsl_member_desc m[2];
      m[0] = {glsl_float_vector_of_size(4), name_members ? "pos" : nullptr, -1, -1, -1, -1, -1, 0, 0};
      m[1] = {glsl_float_type(), name_members ? "psize" : nullptr, -1, -1, -1, -1, -1, 0, 0};
      const glsl_type *blk = glsl_interface_of(m, 2, 0, false, "Blk");
      const glsl_type *t = wrap_length_of ? glsl_array_of(blk, wrap_length_of->length, 0) : blk;
      nir_variable *v = nir_shader_make_variable(shader, mode, t, name);
      v->num_members = 2;
      // The member data is allocated on the shader and so lives as long as the shader does.
      v->members = (nir_var_data *)memctx_zalloc_array(shader, sizeof(nir_var_data), 2);
      for (unsigned i = 0; i < 2; i++) {
         // Each member starts as a copy of the variable's own data. The location must be set after
         // this assignment, which would otherwise overwrite it; the members get locations 7 and 8.
         v->members[i] = v->data;
         v->members[i].location = 7 + (int32_t)i;
      }
      return v;
   }
   // Returns the first variable of that name, or null if there is none, which tests also use to
   // show that a variable is gone. Unnamed variables are skipped before strcmp sees their null
   // name.
   nir_variable *named(const char *name)
   {
      for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l))
         if (nir_link_owner<nir_variable>(l)->name &&
             !strcmp(nir_link_owner<nir_variable>(l)->name, name))
            return nir_link_owner<nir_variable>(l);
      return nullptr;
   }
};

TEST_F(SplitIoBlocks, OutputBlockBecomesOneVariablePerMember)
{
   nir_variable *blk = block_var(nir_var_shader_out, "blk", nullptr, true);
   // Only member 1 is accessed, yet a variable for member 0 is expected as well: the split follows
   // the block type, not the uses.
   store(member(var(blk), 1), nir_builder_imm_float(&b, 1.5, 32));
   ASSERT_TRUE(nir_pass_split_io_blocks(shader));
   nir_variable *pos = named("blk.pos"), *psize = named("blk.psize");
   ASSERT_TRUE(pos && psize);
   EXPECT_EQ(named("blk"), nullptr);
   // The location comes from the data of member 1, which is 7 + 1 = 8, and not from the block
   // variable.
   EXPECT_EQ(psize->data.location, 8);
   EXPECT_EQ(psize->type, glsl_float_type());
   nir_intrinsic_insn *st = nir_insn_as_intrinsic(find(nir_insn_intrinsic, nir_intrinsic_store_deref));
   nir_deref_insn *d = nir_value_deref(st->src[0].value);
   EXPECT_EQ(d->deref_type, (uint32_t)nir_deref_type_var);
   EXPECT_EQ(d->var, psize);
   // The store now names the new variable directly. One deref in total means that the old variable
   // and struct steps were removed.
   EXPECT_EQ(count(nir_insn_deref), 1u);
}

TEST_F(SplitIoBlocks, ArrayedInputBlockKeepsItsArrayAndUnnamedMembersGetIndices)
{
   // Serves as a carrier for the length 3; its float element type plays no part.
   const glsl_type *three = glsl_array_of(glsl_float_type(), 3, 0);
   nir_variable *vin = block_var(nir_var_shader_in, "vin", three, false);
   output(0, load(member(elem(var(vin), 2), 0)));
   ASSERT_TRUE(nir_pass_split_io_blocks(shader));
   // The new name shows the array level as [*] and, since the members have no names, the member
   // index behind an @.
   nir_variable *m0 = named("vin[*].@0");

   ASSERT_NE(m0, nullptr);
   ASSERT_NE(named("vin[*].@1"), nullptr);
   // The array moves from the block to the member: three blocks with a vector each become one
   // array of three vectors.
   EXPECT_EQ(m0->type, glsl_array_of(glsl_float_vector_of_size(4), 3, 0));
   nir_intrinsic_insn *ld = nir_insn_as_intrinsic(find(nir_insn_intrinsic, nir_intrinsic_load_deref));
   nir_deref_insn *d = nir_value_deref(ld->src[0].value);
   // vin[2].0 turns into element 2 of the new variable. The struct step is gone, so the parent of
   // the array step is the variable itself.
   ASSERT_EQ(d->deref_type, (uint32_t)nir_deref_type_array);
   uint64_t k;
   ASSERT_TRUE(nir_value_const_u64(d->arr.index.value, &k));
   EXPECT_EQ(k, 2u);
   EXPECT_EQ(nir_value_deref(d->parent.value)->var, m0);
}

TEST_F(SplitIoBlocks, NothingToSplit)
{
   // A plain float output is no block, so the pass must leave it alone and report no change.
   nir_shader_make_variable(shader, nir_var_shader_out, glsl_float_type(), "plain");
   EXPECT_FALSE(nir_pass_split_io_blocks(shader));
}

} // namespace
