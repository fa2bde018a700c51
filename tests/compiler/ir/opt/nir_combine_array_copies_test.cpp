// Combining element-wise array copies: complete in-order runs gain a whole-array copy, runs out
// of order, too short, split across blocks or from unsuitable sources do not, and a source
// written after it was read never feeds the added copy; checked in the interpreter.
#include "compiler/ir/nir_deref.h"
#include "late_opt_test_util.h"

namespace {

class CombineArrayCopies : public LateOptTest {
 protected:
   const glsl_type *vec4s(unsigned n) { return glsl_array_of(glsl_uint_vector_of_size(4), n, 0); }
   // a[k] = b[k] for the given order of k.
   void copy_elements(nir_variable *a, nir_variable *src, std::initializer_list<int> order)
   {
      for (int k : order)
         store(elem(var(a), k), load(elem(var(src), k)));
   }
   void fill(nir_variable *v, unsigned n, uint32_t base)
   {
      for (unsigned k = 0; k < n; k++)
         store(elem(var(v), (int)k), input(base + k, 4));
   }
   void read_back(nir_variable *a, unsigned n)
   {
      for (unsigned k = 0; k < n; k++)
         output(k, load(elem(var(a), (int)k)));
   }
   unsigned copies() { return count(nir_insn_intrinsic, nir_intrinsic_copy_deref); }
   // The interpreter runs whole-array copies only as element accesses: the added copy is
   // lowered (and its wildcard derefs dropped) before the comparison.
   void check(bool progress)
   {
      expect_same_results([progress](nir_shader_ir *s) {
         EXPECT_EQ(nir_pass_combine_array_element_copies(s), progress);
         nir_pass_lower_copy_derefs(s);
         nir_impl_cleanup_derefs(first_impl(s));
      });
      EXPECT_EQ(nir_pass_combine_array_element_copies(shader), progress);
   }
};

TEST_F(CombineArrayCopies, InOrderRunGainsOneWholeArrayCopy)
{
   nir_variable *a = local(vec4s(4), "a"), *src = local(vec4s(4), "b");
   fill(src, 4, 0);
   copy_elements(a, src, {0, 1, 2, 3});
   read_back(a, 4);
   check(true);
   EXPECT_EQ(copies(), 1u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_deref), 8u);
   nir_intrinsic_insn *c = nir_insn_as_intrinsic(find(nir_insn_intrinsic, nir_intrinsic_copy_deref));
   EXPECT_EQ(nir_value_deref(c->src[0].value)->deref_type, nir_deref_type_array_wildcard);
   EXPECT_EQ(nir_value_deref(c->src[1].value)->deref_type, nir_deref_type_array_wildcard);
}

TEST_F(CombineArrayCopies, RunsThatDoNotQualify)
{
   struct {
      const char *name;
      std::function<void()> build;
   } cases[] = {
      {"out of order",
       [this] {
          nir_variable *a = local(vec4s(4), "a"), *src = local(vec4s(4), "b");
          fill(src, 4, 0);
          copy_elements(a, src, {1, 0, 2, 3});
          read_back(a, 4);
       }},
      {"one element",
       [this] {
          nir_variable *a = local(vec4s(1), "a"), *src = local(vec4s(1), "b");
          fill(src, 1, 0);
          copy_elements(a, src, {0});
          read_back(a, 1);
       }},
      {"split across blocks",
       [this] {
          nir_variable *a = local(vec4s(2), "a"), *src = local(vec4s(2), "b");
          fill(src, 2, 0);
          copy_elements(a, src, {0});
          nir_if_node *nif = nir_builder_open_if(&b, alu2(nir_op_ieq, input(8), imm(0)));
          nir_builder_close_if(&b, nif);
          copy_elements(a, src, {1});
          read_back(a, 2);
       }},
      {"shifted source",
       [this] {
          nir_variable *a = local(vec4s(2), "a"), *src = local(vec4s(3), "b");
          fill(src, 3, 0);
          store(elem(var(a), 0), load(elem(var(src), 1)));
          store(elem(var(a), 1), load(elem(var(src), 2)));
          read_back(a, 2);
       }},
      {"partial write mask",
       [this] {
          nir_variable *a = local(vec4s(2), "a"), *src = local(vec4s(2), "b");
          fill(src, 2, 0);
          fill(a, 2, 4);
          store(elem(var(a), 0), load(elem(var(src), 0)), 0x7);
          copy_elements(a, src, {1});
          read_back(a, 2);
       }},
      {"buffer source",
       [this] {
          nir_variable *a = local(glsl_array_of(glsl_uint_type(), 2, 0), "a");
          store(elem(var(a), 0), load(buf(0)));
          store(elem(var(a), 1), load(buf(1)));
          read_back(a, 2);
       }},
   };
   for (auto &c : cases) {
      SCOPED_TRACE(c.name);
      TearDown();
      inputs.clear();
      SetUp();
      c.build();
      check(false);
      EXPECT_EQ(copies(), 0u);
   }
}

// An array of billions of elements: the pass follows no run in it, and sets aside no memory
// per element (the run below could never complete anyway).
TEST_F(CombineArrayCopies, ArraysTooLongToFollowAreLeftAlone)
{
   const glsl_type *huge = glsl_array_of(glsl_uint_type(), 0xfffffffeu, 0);
   nir_variable *a = local(huge, "a"), *src = local(huge, "b");
   store(elem(var(src), 0), input(0));
   store(elem(var(src), 1), input(1));
   copy_elements(a, src, {0, 1});
   output(0, load(elem(var(a), 1)));
   EXPECT_FALSE(nir_pass_combine_array_element_copies(shader));
   EXPECT_EQ(copies(), 0u);
}

TEST_F(CombineArrayCopies, NestedArraysCombineTheInnerLevel)
{
   nir_variable *a = local(glsl_array_of(glsl_array_of(glsl_uint_type(), 3, 0), 2, 0), "a");
   nir_variable *c = local(glsl_array_of(glsl_uint_type(), 3, 0), "c");
   for (int k = 0; k < 3; k++)
      store(elem(var(c), k), input((uint32_t)k));
   for (int k = 0; k < 3; k++)
      store(elem(elem(var(a), 1), k), load(elem(var(c), k)));
   for (int k = 0; k < 3; k++)
      output((uint32_t)k, load(elem(elem(var(a), 1), k)));
   check(true);
   nir_intrinsic_insn *cp = nir_insn_as_intrinsic(find(nir_insn_intrinsic, nir_intrinsic_copy_deref));
   nir_deref_insn *dst = nir_value_deref(cp->src[0].value);
   ASSERT_EQ(dst->deref_type, nir_deref_type_array_wildcard);
   EXPECT_EQ(nir_deref_parent(dst)->deref_type, nir_deref_type_array);
}

// The source is read, then overwritten as a whole before the run completes: a copy of the
// whole source would move the new values into a. The source is filled in an earlier block, so
// that nothing but the loads of this block makes its nodes.
TEST_F(CombineArrayCopies, SourceOverwrittenAfterItsReadIsNeverCopied)
{
   nir_variable *a = local(vec4s(2), "a"), *src = local(vec4s(2), "b"), *c = local(vec4s(2), "c");
   fill(src, 2, 0);
   fill(c, 2, 2);
   nir_if_node *nif = nir_builder_open_if(&b, alu2(nir_op_ieq, input(8), imm(0)));
   nir_builder_close_if(&b, nif);
   nir_value *x0 = load(elem(var(src), 0));
   nir_value *x1 = load(elem(var(src), 1));
   copy(var(src), var(c));
   store(elem(var(a), 0), x0);
   store(elem(var(a), 1), x1);
   read_back(a, 2);
   check(false);
   EXPECT_EQ(copies(), 1u); // only the whole copy into b
}

TEST_F(CombineArrayCopies, SourceChangedByAnAtomicAfterItsReadIsNeverCopied)
{
   nir_variable *a = local(glsl_array_of(glsl_uint_type(), 2, 0), "a");
   nir_variable *src = local(glsl_array_of(glsl_uint_type(), 2, 0), "b");
   store(elem(var(src), 0), input(0));
   store(elem(var(src), 1), input(1));
   nir_if_node *nif = nir_builder_open_if(&b, alu2(nir_op_ieq, input(8), imm(0)));
   nir_builder_close_if(&b, nif);
   nir_value *x0 = load(elem(var(src), 0));
   nir_value *x1 = load(elem(var(src), 1));
   output(3, atomic_add(elem(var(src), 1), imm(5)));
   store(elem(var(a), 0), x0);
   store(elem(var(a), 1), x1);
   read_back(a, 2);
   check(false);
}

TEST_F(CombineArrayCopies, SourceElementWrittenAfterItsReadIsNeverCopied)
{
   nir_variable *a = local(vec4s(3), "a"), *src = local(vec4s(3), "b");
   fill(src, 3, 0);
   copy_elements(a, src, {0});
   nir_value *x1 = load(elem(var(src), 1));
   store(elem(var(src), 0), input(5, 4));
   store(elem(var(a), 1), x1);
   copy_elements(a, src, {2});
   read_back(a, 3);
   check(false);
}

// A value loaded in an earlier block has no read time in this one: it never starts a run, or
// a write between the load and the block's start would go unseen.
TEST_F(CombineArrayCopies, LoadsOfEarlierBlocksAreNoSources)
{
   nir_variable *a = local(vec4s(2), "a"), *src = local(vec4s(2), "b");
   fill(src, 2, 0);
   nir_value *x0 = load(elem(var(src), 0));
   nir_value *x1 = load(elem(var(src), 1));
   store(elem(var(src), 0), input(5, 4));
   nir_if_node *nif = nir_builder_open_if(&b, alu2(nir_op_ieq, input(8), imm(0)));
   nir_builder_close_if(&b, nif);
   store(elem(var(a), 0), x0);
   store(elem(var(a), 1), x1);
   read_back(a, 2);
   check(false);
}

} // namespace
