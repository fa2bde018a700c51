// Array and vector variable shrinking, each case run in the interpreter before and after.
#include <cstring>

#include "compiler/ir/nir_deref.h"
#include "compiler/ir/opt/nir_late_cleanups.h"
#include "var_pass_test_util.h"

namespace {

class ShrinkArrayVars : public VarPassTest {
 protected:
   const glsl_type *vec(unsigned n) { return glsl_uint_vector_of_size(n); }
   const glsl_type *arr(const glsl_type *t, uint32_t n) { return glsl_array_of(t, n, 0); }
   nir_value *first(nir_value *v, unsigned n) { return nir_builder_resize_vector(&b, v, n); }
   bool local_exists(nir_variable *v)
   {
      for (nir_seq_link *l = nir_seq_list_first(&impl->locals); l; l = nir_seq_link_next(l))
         if (nir_link_owner<nir_variable>(l) == v)
            return true;
      return false;
   }
   void check(bool progress)
   {
      expect_same_results([progress](nir_shader_ir *s) {
         EXPECT_EQ(nir_pass_shrink_array_vars(s, nir_var_function_temp), progress);
      });
      EXPECT_EQ(nir_pass_shrink_array_vars(shader, nir_var_function_temp), progress);
   }
};

// Only x and y of elements 0 and 3 are used: an array of 4 two-component vectors whose loads
// are rebuilt into four-component values.
TEST_F(ShrinkArrayVars, UnusedComponentsAndElementsGo)
{
   nir_variable *a = local(arr(vec(4), 8), "a");
   store(elem(var(a), 0), input(0, 4), 0x3);
   store(elem(var(a), 3), input(1, 4), 0x3);
   output(0, first(load(elem(var(a), 0)), 2));
   output(1, first(load(elem(var(a), 3)), 2));
   check(true);
   EXPECT_EQ(a->type, arr(vec(2), 4));
   nir_intrinsic_insn *l = nir_insn_as_intrinsic(find(nir_insn_intrinsic, nir_intrinsic_load_deref));
   EXPECT_EQ(l->def.num_components, 2u);
   EXPECT_EQ(l->num_components, 2u);
   nir_intrinsic_insn *s = nir_insn_as_intrinsic(find(nir_insn_intrinsic, nir_intrinsic_store_deref));
   EXPECT_EQ(s->num_components, 2u);
   EXPECT_EQ(nir_intrinsic_write_mask(s), 0x3u);
   // A second run finds nothing more.
   EXPECT_FALSE(nir_pass_shrink_array_vars(shader, nir_var_function_temp));
}

TEST_F(ShrinkArrayVars, IndexBoundsDecideTheLength)
{
   struct bound_case {
      const char *name;
      uint32_t op, operand;
      uint32_t expected_len;
   };
   const bound_case cases[] = {
      {"masked to 3", nir_op_iand, 3, 4},
      {"masked to 1", nir_op_iand, 1, 2},
      // The bound is the last element: no bound below the length, the level stays whole.
      {"clamped to 7", nir_op_umin, 7, 8},
   };
   for (const bound_case &c : cases) {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      inputs.clear();
      nir_variable *a = local(arr(glsl_uint_type(), 8), "a");
      nir_value *i = alu2(c.op, input(0), imm(c.operand));
      store(elem(var(a), i), input(1));
      output(0, load(elem(var(a), i)));
      check(c.expected_len < 8);
      EXPECT_EQ(a->type, arr(glsl_uint_type(), c.expected_len));
   }
}

TEST_F(ShrinkArrayVars, AVariableOnlyWrittenGoesWithItsStores)
{
   nir_variable *a = local(arr(vec(2), 4), "a");
   store(elem(var(a), 1), input(0, 2));
   store(elem(var(a), alu2(nir_op_iand, input(1), imm(3))), input(2, 2));
   output(0, input(3));
   check(true);
   EXPECT_FALSE(local_exists(a));
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_deref), 0u);
   EXPECT_EQ(count(nir_insn_deref), 0u);
}

// An index at or beyond the declared length reads nothing the array holds.
TEST_F(ShrinkArrayVars, ALoadBeyondTheLengthBecomesUndefined)
{
   nir_variable *a = local(arr(vec(2), 4), "a");
   store(elem(var(a), 0), input(0, 2), 0x1);
   store(elem(var(a), 1), input(1, 2), 0x1);
   nir_value *beyond = first(load(elem(var(a), 6)), 1);
   output(0, first(load(elem(var(a), 1)), 1));
   output(1, alu2(nir_op_iadd, beyond, imm(0)));
   EXPECT_TRUE(nir_pass_shrink_array_vars(shader, nir_var_function_temp));
   EXPECT_EQ(a->type, arr(glsl_uint_type(), 4));
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_deref), 1u);
   nir_alu_insn *add = nir_insn_as_alu(find(nir_insn_alu, nir_op_iadd));
   nir_insn *p = nir_value_producer(add->src[0].src.value);
   while (p->kind == nir_insn_alu) // the rebuilt vector and the component picked from it
      p = nir_value_producer(nir_insn_as_alu(p)->src[0].src.value);
   EXPECT_EQ(p->kind, (uint8_t)nir_insn_undef);
}

// Copy partners end up with the same components and lengths, so the copy stays well typed.
TEST_F(ShrinkArrayVars, ArraysLinkedByACopyAgree)
{
   nir_variable *a = local(arr(vec(4), 4), "a"), *c = local(arr(vec(4), 4), "c");
   for (int k = 0; k < 4; k++)
      store(elem(var(a), k), input((uint32_t)k, 4), 0x3);
   nir_build_copy_deref(&b, nir_build_deref_wildcard(&b, var(c)), nir_build_deref_wildcard(&b, var(a)), 0, 0);
   nir_value *i = alu2(nir_op_iand, input(4), imm(3));
   output(0, first(load(elem(var(c), i)), 2));
   // The interpreter runs no wildcard copies: the shapes are what is checked.
   EXPECT_TRUE(nir_pass_shrink_array_vars(shader, nir_var_function_temp));
   EXPECT_EQ(validate(), "");
   EXPECT_EQ(a->type, c->type);
   EXPECT_EQ(a->type, arr(vec(2), 4));
}

TEST_F(ShrinkArrayVars, WholeVariableCopiesAgreeToo)
{
   nir_variable *a = local(arr(vec(4), 2), "a"), *c = local(arr(vec(4), 2), "c");
   store(elem(var(a), 0), input(0, 4), 0x1);
   store(elem(var(a), 1), input(1, 4), 0x1);
   nir_build_copy_deref(&b, var(c), var(a), 0, 0);
   output(0, first(load(elem(var(c), alu2(nir_op_iand, input(2), imm(1)))), 1));
   check(true);
   EXPECT_EQ(a->type, arr(glsl_uint_type(), 2));
   EXPECT_EQ(c->type, a->type);
}

TEST_F(ShrinkArrayVars, ComplexUsesAndPlainVectorsKeepEverything)
{
   // A cast of the variable: its accesses are no longer all known.
   nir_variable *a = local(arr(vec(4), 8), "a");
   store(elem(var(a), 0), input(0, 4), 0x1);
   nir_deref_insn *cast = nir_build_deref_cast(&b, &var(a)->def, nir_var_function_temp, a->type, 0, 0, 0);
   output(0, first(load(elem(cast, 0)), 1));
   nir_variable *v = local(vec(4), "v");
   store(var(v), input(1, 4), 0x1);
   output(1, first(load(var(v)), 1));
   check(false);
   EXPECT_EQ(a->type, arr(vec(4), 8));
   EXPECT_EQ(v->type, vec(4));
}

TEST_F(ShrinkArrayVars, MatricesKeepTheirColumnsAsLongAsTheyCan)
{
   struct matrix_case {
      const char *name;
      unsigned columns_used, comps_used;
      const glsl_type *expected;
   };
   const matrix_case cases[] = {
      {"two columns of two components", 2, 2, nullptr},
      {"one column", 1, 3, nullptr},
   };
   for (const matrix_case &c : cases) {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      inputs.clear();
      const glsl_type *mat4 = glsl_builtin_numeric_lookup(GLSL_TYPE_FLOAT, 4, 4);
      nir_variable *m = local(mat4, "m");
      for (unsigned k = 0; k < c.columns_used; k++)
         store(elem(var(m), (int)k), input(k, 4, 32), (1u << c.comps_used) - 1);
      for (unsigned k = 0; k < c.columns_used; k++)
         output(k, first(load(elem(var(m), (int)k)), c.comps_used));
      check(true);
      const glsl_type *expected = c.columns_used > 1
                                     ? glsl_builtin_numeric_lookup(GLSL_TYPE_FLOAT, c.comps_used, c.columns_used)
                                     : arr(glsl_float_vector_of_size(c.comps_used), 1);
      EXPECT_EQ(m->type, expected);
   }
}

// Components a store only copies back from the same place are no writes: here y is never
// written otherwise, so only x stays.
TEST_F(ShrinkArrayVars, ComponentsStoredBackUnchangedAreNoWrites)
{
   nir_variable *a = local(arr(vec(2), 2), "a");
   store(elem(var(a), 0), input(0, 2), 0x1);
   store(elem(var(a), 1), input(1, 2), 0x1);
   nir_value *old = load(elem(var(a), 0));
   nir_scalar_pick picks[2] = {{input(2), 0}, {old, 1}};
   store(elem(var(a), 0), nir_builder_vec_from_scalars(&b, picks, 2));
   output(0, first(load(elem(var(a), alu2(nir_op_iand, input(3), imm(1)))), 1));
   output(1, first(old, 1));
   check(true);
   EXPECT_EQ(a->type, arr(glsl_uint_type(), 2));
}

} // namespace
