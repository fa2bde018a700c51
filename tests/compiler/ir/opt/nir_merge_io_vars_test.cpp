// IO variable merging, checked in the interpreter (IO variables at their first component)
// before and after the pass.
#include <cstring>

#include "compiler/ir/nir_deref.h"
#include "compiler/ir/opt/nir_late_cleanups.h"
#include "compiler/ir/opt/nir_late_opt.h"
#include "var_pass_test_util.h"

namespace {

// Declares IO variables at chosen locations and components, stores or loads them, and runs
// nir_pass_merge_io_vars over the shader. Most tests go through check(), which compares
// interpreter results around the pass and then applies it to the fixture's own shader, so that the
// test can inspect variables, write masks and derefs afterwards. Tests whose shader does not suit
// the interpreter call the pass directly. SetUp() leaves a vertex shader, so tests on fragment
// inputs set the stage themselves before building anything.
class MergeIoVars : public VarPassTest {
 protected:
   void SetUp() override
   {
      VarPassTest::SetUp();
      shader->info.stage = ZORN_SHADER_VERTEX;
      config_template.io_first_component = true;
   }
   // component is the first one the variable occupies within its slot: a vec3 at component 1
   // covers components 1 to 3.
   nir_variable *io(uint32_t mode, int location, unsigned component, const glsl_type *type,
                    const char *name)
   {
      nir_variable *v = nir_shader_make_variable(shader, mode, type, name);
      v->data.location = location;
      v->data.driver_location = (uint32_t)location;
      v->data.set_location_frac(component);
      return v;
   }
   nir_variable *out(int location, unsigned component, const glsl_type *type, const char *name = "o")
   {
      return io(nir_var_shader_out, location, component, type, name);
   }
   // Variables that were merged away stay in the shader's list with their mode changed to
   // nir_var_shader_temp, so counting by mode shows what is left of the interface.
   unsigned variables_of_mode(uint32_t mode)
   {
      unsigned n = 0;
      for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l))
         n += nir_var_mode(&nir_link_owner<nir_variable>(l)->data) == mode;
      return n;
   }
   // Does not check that the match is unique: with several it returns the last in the list, with
   // none null. Pair it with variables_of_mode() where the count matters.
   nir_variable *only_var_of_mode(uint32_t mode)
   {
      nir_variable *found = nullptr;
      for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l))
         if (nir_var_mode(&nir_link_owner<nir_variable>(l)->data) == mode)
            found = nir_link_owner<nir_variable>(l);
      return found;
   }
   // Lists the stores of impl alone, in walk order, which lets tests match s[0], s[1] and so on to
   // the order in which they built them.
   std::vector<nir_intrinsic_insn *> stores()
   {
      std::vector<nir_intrinsic_insn *> s;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         if (nir_intrinsic_insn *in = nir_insn_as_intrinsic_of(i, nir_intrinsic_store_deref))
            s.push_back(in);
      });
      return s;
   }
   // Both runs must report the same progress. The second is the one that changes shader, so look
   // at the result after this call, not before.
   void check(bool progress, uint32_t modes = nir_var_shader_out)
   {
      expect_same_results([progress, modes](nir_shader_ir *s) {
         EXPECT_EQ(nir_pass_merge_io_vars(s, modes), progress);
      });
      EXPECT_EQ(nir_pass_merge_io_vars(shader, modes), progress);
   }
};

TEST_F(MergeIoVars, AFloatAndAVec3OfOneLocationBecomeOneVec4)
{
   nir_variable *f = out(5, 0, glsl_float_type(), "f");
   nir_variable *v = out(5, 1, glsl_float_vector_of_size(3), "v");
   store(var(f), input(0));
   store(var(v), input(1, 3));
   check(true);
   nir_variable *merged = only_var_of_mode(nir_var_shader_out);
   ASSERT_NE(merged, nullptr);
   EXPECT_EQ(variables_of_mode(nir_var_shader_out), 1u);
   EXPECT_EQ(merged->type, glsl_float_vector_of_size(4));
   EXPECT_EQ(merged->data.location, 5);
   EXPECT_EQ(nir_var_mode(&f->data), (uint32_t)nir_var_shader_temp);
   EXPECT_EQ(nir_var_mode(&v->data), (uint32_t)nir_var_shader_temp);
   const auto s = stores();
   ASSERT_EQ(s.size(), 2u);
   EXPECT_EQ(nir_intrinsic_write_mask(s[0]), 0x1u);
   // The vec3's mask 0x7 moves up by its start component: 0x7 << 1 = 0xe. Both stores become four
   // components wide, and the mask alone keeps them off each other's components.
   EXPECT_EQ(nir_intrinsic_write_mask(s[1]), 0xeu);
   for (nir_intrinsic_insn *st : s) {
      EXPECT_EQ(st->num_components, 4u);
      EXPECT_EQ(nir_deref_chain_root(nir_value_deref(st->src[0].value))->var, merged);
   }
}

TEST_F(MergeIoVars, VariablesThatMayNotShareStayApart)
{
   struct apart_case {
      const char *name;
      unsigned stage;
      uint32_t mode;
      void (*differ)(nir_variable *a, nir_variable *b);
   };
   // Without differ, the pair built below (a float at component 0, a vec3 at component 1) is the
   // one that merges in the test above, so the single change in each row is what keeps the two
   // apart.
   const apart_case cases[] = {
      {"different base kinds", ZORN_SHADER_VERTEX, nir_var_shader_out,
       [](nir_variable *, nir_variable *b) { b->type = glsl_int_vector_of_size(3); }},
      {"a compact variable", ZORN_SHADER_VERTEX, nir_var_shader_out,
       [](nir_variable *a, nir_variable *) { a->data.layout_flags |= NIR_VAR_COMPACT; }},
      {"transform feedback", ZORN_SHADER_VERTEX, nir_var_shader_out,
       [](nir_variable *a, nir_variable *) { a->data.io_flags |= NIR_VAR_IO_HAS_XFB_OFFSET; }},
      {"fragment inputs interpolated differently", ZORN_SHADER_FRAGMENT, nir_var_shader_in,
       [](nir_variable *a, nir_variable *) {
          // Clears the interpolation field before setting it, so the other qualifier bits stay as
          // they were and interpolation is the one difference from b.
          a->data.qualifiers = (uint16_t)((a->data.qualifiers & ~NIR_VAR_INTERP_MASK) | (2u << NIR_VAR_INTERP_SHIFT));
       }},
      {"fragment inputs, one centroid", ZORN_SHADER_FRAGMENT, nir_var_shader_in,
       [](nir_variable *a, nir_variable *) { a->data.mode_word |= NIR_VAR_CENTROID; }},
   };
   for (const apart_case &c : cases) {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      inputs.clear();
      // Has to follow SetUp(), which sets the vertex stage again.
      shader->info.stage = (uint8_t)c.stage;
      nir_variable *a = io(c.mode, 9, 0, glsl_float_type(), "a");
      nir_variable *bv = io(c.mode, 9, 1, glsl_float_vector_of_size(3), "b");
      c.differ(a, bv);
      if (c.mode == nir_var_shader_out) {
         store(var(a), input(0));
         // Reads the width from the type because differ may have replaced it; the stored value has
         // to match the variable as it is now.
         store(var(bv), input(1, glsl_type_strip_arrays(bv->type)->vector_elements));
      } else {
         output(0, load(var(a)));
         output(1, load(var(bv)));
      }
      check(false, c.mode);
      EXPECT_EQ(variables_of_mode(c.mode), 2u);
   }
}

// An array whose slots it shares with other variables becomes one vec4 array over the slots
// they cover together; every access reaches its slot through an index.
TEST_F(MergeIoVars, VariablesSharingTheSlotsOfAnArrayBecomeOneVec4Array)
{
   // The array covers component 0 of slots 3 and 4, v components 2 and 3 of slot 3, and f
   // component 1 of slot 4. No component is claimed twice, and the array ties both slots into one
   // run.
   nir_variable *arr = out(3, 0, glsl_array_of(glsl_float_type(), 2, 0), "arr");
   nir_variable *v = out(3, 2, glsl_float_vector_of_size(2), "v");
   nir_variable *f = out(4, 1, glsl_float_type(), "f");
   // i is 0 or 1 and i ^ 1 is the other, so the two indirect stores stay in bounds and write both
   // elements whatever the input is.
   nir_value *i = alu2(nir_op_iand, input(0), imm(1));
   store(elem(var(arr), i), input(1));
   store(elem(var(arr), alu2(nir_op_ixor, i, imm(1))), input(2));
   store(var(v), input(3, 2));
   store(var(f), input(4));
   check(true);
   nir_variable *merged = only_var_of_mode(nir_var_shader_out);
   ASSERT_NE(merged, nullptr);
   EXPECT_EQ(variables_of_mode(nir_var_shader_out), 1u);
   EXPECT_EQ(merged->type, glsl_array_of(glsl_float_vector_of_size(4), 2, 0));
   EXPECT_EQ(merged->data.location, 3);
   // The float of slot 4 is element 1 of the array.
   const auto s = stores();
   ASSERT_EQ(s.size(), 4u);
   nir_deref_insn *last = nir_value_deref(s[3]->src[0].value);
   ASSERT_EQ(last->deref_type, (uint32_t)nir_deref_type_array);
   uint64_t index = 0;
   ASSERT_TRUE(nir_value_const_u64(last->arr.index.value, &index));
   EXPECT_EQ(index, 1u);
   EXPECT_EQ(nir_intrinsic_write_mask(s[3]), 0x2u);
}

// Whole variables at different locations keep their own locations.
TEST_F(MergeIoVars, VariablesAtDifferentLocationsStayApart)
{
   // The slots are neighbours, but no variable spans both, so unlike the array above nothing joins
   // them.
   nir_variable *a = out(5, 0, glsl_float_vector_of_size(4), "a");
   nir_variable *c = out(6, 0, glsl_float_vector_of_size(4), "c");
   store(var(a), input(0, 4));
   store(var(c), input(1, 4));
   check(false);
   EXPECT_EQ(variables_of_mode(nir_var_shader_out), 2u);
}

TEST_F(MergeIoVars, LoadsPickTheirComponentsOutOfTheWiderValue)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   nir_variable *a = io(nir_var_shader_in, 2, 0, glsl_float_vector_of_size(2), "a");
   nir_variable *c = io(nir_var_shader_in, 2, 2, glsl_float_vector_of_size(2), "c");
   output(0, load(var(a)));
   output(1, load(var(c)));
   check(true, nir_var_shader_in);
   EXPECT_EQ(only_var_of_mode(nir_var_shader_in)->type, glsl_float_vector_of_size(4));
   // One mov per load: each picks its two components from the vec4, the first two for a and the
   // last two for c.
   EXPECT_EQ(count(nir_insn_alu, nir_op_mov), 2u);
}

TEST_F(MergeIoVars, NothingToMergeIsNoProgress)
{
   nir_variable *alone = out(7, 0, glsl_float_vector_of_size(4), "alone");
   store(var(alone), input(0, 4));
   check(false);
   EXPECT_EQ(alone->type, glsl_float_vector_of_size(4));
   EXPECT_EQ(nir_var_mode(&alone->data), (uint32_t)nir_var_shader_out);
}

// The tables hold 96 slots: a run that would reach past them (an array from slot 94 on) is not
// merged, and variables at slot 96 or above are never entered.
TEST_F(MergeIoVars, RunsStopAtTheLastSlot)
{
   nir_variable *a = out(94, 0, glsl_float_vector_of_size(4), "a");
   // Three elements from slot 95 cover slots 95 to 97, while the last slot of the tables is 95.
   nir_variable *arr = out(95, 0, glsl_array_of(glsl_float_vector_of_size(4), 3, 0), "arr");
   // These two would fit together in one slot, being floats at components 0 and 1; their location
   // alone keeps them out.
   nir_variable *beyond1 = out(100, 0, glsl_float_type(), "x");
   nir_variable *beyond2 = out(100, 1, glsl_float_type(), "y");
   store(var(a), input(0, 4));
   store(elem(var(arr), 0), input(1, 4));
   store(var(beyond1), input(2));
   store(var(beyond2), input(3));
   // Only the interpreter's 64 slots are run; the pass itself is what is checked here.
   EXPECT_FALSE(nir_pass_merge_io_vars(shader, nir_var_shader_out));
   EXPECT_EQ(variables_of_mode(nir_var_shader_out), 4u);
   EXPECT_EQ(arr->type, glsl_array_of(glsl_float_vector_of_size(4), 3, 0));
   EXPECT_EQ(validate(), "");
   // Nothing here may run in the interpreter's IO blocks: take the stores out again.
   for (nir_intrinsic_insn *s : stores())
      nir_instr_remove_and_free(&s->insn);
   // The removed stores leave their derefs without a use, so those go too.
   nir_shader_remove_dead_derefs(shader);
}

// Two bodies writing the outputs both move onto the one merged variable.
TEST_F(MergeIoVars, EveryBodyMovesOntoTheSameMergedVariable)
{
   nir_variable *f = out(5, 0, glsl_float_type(), "f");
   nir_variable *v = out(5, 1, glsl_float_vector_of_size(3), "v");
   store(var(f), input(0));
   nir_func_record *other = nir_shader_add_function(shader, "other");
   nir_func_body *oi = nir_function_make_impl(other);
   nir_build_ctx ob = nir_builder_at(oi, nir_insert_after_block, nir_impl_entry_block(oi));
   // v is stored only in this body and f only in impl. If the pass rewrote just one body, the
   // other store would still name its old variable and on_merged would be 1.
   nir_build_store_deref(&ob, nir_build_deref_var(&ob, v), nir_builder_undef(&ob, 3, 32), 0x7, 0);
   EXPECT_TRUE(nir_pass_merge_io_vars(shader, nir_var_shader_out));
   nir_variable *merged = only_var_of_mode(nir_var_shader_out);
   unsigned on_merged = 0;
   for (nir_func_body *body : {impl, oi})
      nir_impl_walk_insns(body, [&](nir_bblock *, nir_insn *i) {
         if (nir_intrinsic_insn *s = nir_insn_as_intrinsic_of(i, nir_intrinsic_store_deref))
            on_merged += nir_deref_chain_root(nir_value_deref(s->src[0].value))->var == merged;
      });
   EXPECT_EQ(on_merged, 2u);
   EXPECT_EQ(validate(), "");
}

} // namespace
