// The patch-vertex count lowering and the lowering of run-time array indices, the latter
// against the interpreter.
#include <gtest/gtest.h>

#include "compiler/ir/lower/nir_io_passes.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_info.h"
#include "interp_test_build.h"
#include "util/mem/memctx.h"

namespace {

// Each load made here is also written to an output, and read_by follows that output to whatever
// the pass put in the load's place. The output's base is thus the handle for a load: the first
// load is base 0, the second 1.
class PatchVerticesTest : public InterpTest {
 protected:
   void SetUp() override
   {
      InterpTest::SetUp();
      shader->info.stage = ZORN_SHADER_TESS_EVAL;
   }
   nir_intrinsic_insn *load(nir_bblock *where)
   {
      nir_intrinsic_insn *in = intr(where, nir_intrinsic_load_patch_vertices_in, {}, 1, 32);
      output(where, next_base++, &in->def);
      return in;
   }
   unsigned patch_uniforms()
   {
      unsigned n = 0;
      // Counted by name, so a second uniform of the same name would show as 2.
      for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l))
         n += strcmp(nir_link_owner<nir_variable>(l)->name, "gl_PatchVerticesIn") == 0;
      return n;
   }
   // The value every output reads.
   nir_value *read_by(unsigned base)
   {
      // Walks the blocks from the entry through nested control flow, and gives null when no output
      // has this base.
      for (nir_bblock *b = entry(); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            if (i->kind == nir_insn_intrinsic &&
                nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_unit_test_output &&
                nir_intrinsic_base(nir_insn_as_intrinsic(i)) == base)
               return nir_insn_as_intrinsic(i)->src[0].value;
      return nullptr;
   }
   uint32_t next_base = 0;
};

TEST_F(PatchVerticesTest, NoCountAndNoTokensTouchNothing)
{
   load(entry());
   // Marks two analyses as valid so the test can see that a pass which changes nothing does not
   // drop them.
   impl->valid_md = nir_metadata_block_index | nir_metadata_dominance;
   // A count of 0 stands for one that is not known; with no tokens either, there is nothing to put
   // in the load's place.
   EXPECT_FALSE(nir_pass_lower_patch_vertices(shader, 0, nullptr));
   EXPECT_EQ(impl->valid_md, nir_metadata_block_index | nir_metadata_dominance);
}

TEST_F(PatchVerticesTest, AStaticCountBecomesAConstant)
{
   load(entry());
   nir_if_node *nif = add_if(entry(), imm(entry(), 1, 1));
   // A load inside a branch checks that the pass reaches nested blocks; its output gets base 1.
   load(then_block(nif));
   EXPECT_TRUE(nir_pass_lower_patch_vertices(shader, 3, nullptr));
   for (unsigned base = 0; base < 2; base++) {
      const nir_const_slot *c = nir_value_constant_slots(read_by(base));
      // Null slots mean the output does not read a constant, so the test stops before c[0] is
      // touched.
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c[0].u32, 3u);
   }
   EXPECT_EQ(patch_uniforms(), 0u);
}

TEST_F(PatchVerticesTest, OneUniformServesEveryBody)
{
   const uint16_t tokens[4] = {1, 2, 3, 4};
   load(entry());
   nir_func_record *other = nir_shader_add_function(shader, "helper");
   nir_func_body *other_impl = nir_function_make_impl(other);
   nir_func_body *saved = impl;
   // impl points at the helper only while its load is built; it is put back before the checks,
   // which look for base 0 in the main body.
   impl = other_impl;
   load(nir_impl_entry_block(other_impl));
   impl = saved;
   const uint32_t uniforms = shader->num_uniforms;
   EXPECT_TRUE(nir_pass_lower_patch_vertices(shader, 0, tokens));
   EXPECT_EQ(patch_uniforms(), 1u);
   // Two bodies load the count but the uniform total goes up by one, so the variable is shared.
   EXPECT_EQ(shader->num_uniforms, uniforms + 1);
   // The new variable is expected at the end of the list; the 8 bytes compared next are the four
   // 16-bit tokens.
   nir_variable *var = nir_link_owner<nir_variable>(nir_seq_list_last(&shader->variables));
   EXPECT_EQ(memcmp(var->state_slots, tokens, 8), 0);
   nir_value *v = read_by(0);
   ASSERT_EQ(nir_value_producer(v)->kind, nir_insn_intrinsic);
   EXPECT_EQ(nir_insn_as_intrinsic(nir_value_producer(v))->intrinsic, nir_intrinsic_load_deref);
}

TEST_F(PatchVerticesTest, TokensWithoutLoadsMakeNoVariable)
{
   const uint16_t tokens[4] = {1, 2, 3, 4};
   EXPECT_FALSE(nir_pass_lower_patch_vertices(shader, 0, tokens));
   EXPECT_EQ(patch_uniforms(), 0u);
}

// Values are stored at constant indices first, so that a later access at a run-time index can only
// agree if it reaches the right element. Tests either compare through lower_and_compare or run the
// pass on the shader and look at what remains.
class IndirectDerefTest : public InterpTest {
 protected:
   // A local array filled with 10 + i at each constant index i, read back at `index`.
   nir_variable *filled_array(const glsl_type *type)
   {
      nir_variable *arr = nir_impl_make_local_var(impl, type, "arr");
      for (unsigned i = 0; i < glsl_type_length(type); i++)
         store_deref(entry(), deref_array(entry(), deref_var(entry(), arr), imm(entry(), i)),
                     imm(entry(), 10 + i), 1);
      return arr;
   }
   interp_differential lower_and_compare(uint32_t modes, uint32_t limit, bool *progress)
   {
      interp_config cfg;
      cfg.workgroup_size[0] = 8;
      cfg.divergent_inputs[0] = std::vector<std::vector<uint64_t>>(8, std::vector<uint64_t>(1));
      // progress is set from inside the callback, as the returned comparison does not carry it;
      // the callback lowers the shader it is handed, which need not be the fixture's own.
      return interp_check_transform(
         shader, mem_ctx, [&](nir_shader_ir *s) { *progress = nir_pass_lower_indirect_derefs(s, modes, limit); },
         cfg, 40, 137);
   }
   nir_value *masked_lane(unsigned mask)
   {
      // The mask sets the index range: 3 gives 0 to 3, so an array of fewer than mask + 1 elements
      // can be indexed past its end unless the caller clamps as well.
      return op(entry(), nir_op_iand, {divergent_input(entry(), 0), imm(entry(), mask)});
   }
};

TEST_F(IndirectDerefTest, LoadsAndStoresAgreeWithTheInterpreter)
{
   nir_variable *arr = filled_array(glsl_array_of(glsl_uint_type(), 5, 0));
   // The store reaches elements 0 to 3 and the load 0 to 4. An input of 2 reads back the lane's
   // own store, while an input of 6 stores at 2 and reads element min(6, 4) = 4, which still holds
   // 14.
   nir_value *idx = masked_lane(3);
   store_deref(entry(), deref_array(entry(), deref_var(entry(), arr), idx), lane_index(entry()), 1);
   nir_value *idx2 = op(entry(), nir_op_umin, {masked_lane(7), imm(entry(), 4)});
   output(entry(), 0, load_deref(entry(), deref_array(entry(), deref_var(entry(), arr), idx2)));
   bool progress = false;
   const interp_differential d = lower_and_compare(nir_var_function_temp, 0xffffffff, &progress);
   EXPECT_EQ(d.difference, "");
   EXPECT_EQ(d.validation, "");
   // More than 30 runs must really have been compared, so that agreement does not rest on a few.
   EXPECT_GT(d.compared_runs, 30u);
   EXPECT_TRUE(progress);
}

// Loads and stores through an array deref whose index is not a constant, anywhere in the shader.
unsigned indirect_accesses(nir_func_body *impl)
{
   // Counts indices rather than accesses: a load through two run-time indices adds 2. Both
   // intrinsics have the deref in source 0, and the walk goes up its parents until there are none.
   unsigned n = 0;
   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block))
      for (nir_insn *insn = nir_block_first_insn(block); insn; insn = nir_insn_next(insn)) {
         if (insn->kind != nir_insn_intrinsic)
            continue;
         const nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
         if (in->intrinsic != nir_intrinsic_load_deref && in->intrinsic != nir_intrinsic_store_deref)
            continue;
         for (const nir_deref_insn *d = nir_value_deref(in->src[0].value); d; d = nir_deref_parent(d))
            if (d->deref_type == nir_deref_type_array &&
                nir_value_producer(d->arr.index.value)->kind != nir_insn_load_const)
               n++;
      }
   return n;
}

TEST_F(IndirectDerefTest, EveryIndirectAccessOfABlockIsLowered)
{
   // Three loads through three different indices in one block: each lowering splits the block,
   // and the accesses after it are lowered as well.
   nir_variable *arr = filled_array(glsl_array_of(glsl_uint_type(), 4, 0));
   for (unsigned k = 0; k < 3; k++) {
      // For one lane the three indices differ: an input of 3 gives 3, 0 and 1.
      nir_value *idx = op(entry(), nir_op_iand, {op(entry(), nir_op_iadd, {divergent_input(entry(), 0), imm(entry(), k)}),
                                                 imm(entry(), 3)});
      output(entry(), k, load_deref(entry(), deref_array(entry(), deref_var(entry(), arr), idx)));
   }
   bool progress = false;
   const interp_differential d = lower_and_compare(nir_var_function_temp, 0xffffffff, &progress);
   EXPECT_EQ(d.difference, "");
   EXPECT_EQ(d.validation, "");
   EXPECT_TRUE(progress);
   // The comparison may have lowered a copy: lower the shader itself and look.
   nir_pass_lower_indirect_derefs(shader, nir_var_function_temp, 0xffffffff);
   EXPECT_EQ(validate(), "");
   EXPECT_EQ(indirect_accesses(impl), 0u);
}

TEST_F(IndirectDerefTest, TwoIndirectIndicesMultiplyTheirLengths)
{
   const glsl_type *inner = glsl_array_of(glsl_uint_type(), 3, 0);
   nir_variable *arr = nir_impl_make_local_var(impl, glsl_array_of(inner, 4, 0), "grid");
   // 10 * i + j is different for every element, so grid[2][1] alone holds 21 and a mix-up of the
   // two indices shows.
   for (unsigned i = 0; i < 4; i++)
      for (unsigned j = 0; j < 3; j++)
         store_deref(entry(),
                     deref_array(entry(), deref_array(entry(), deref_var(entry(), arr), imm(entry(), i)),
                                 imm(entry(), j)),
                     imm(entry(), 10 * i + j), 1);
   // j is clamped to 2 since the inner arrays have three elements; i needs no clamp with four.
   nir_value *i = masked_lane(3), *j = op(entry(), nir_op_umin, {masked_lane(3), imm(entry(), 2)});
   output(entry(), 0,
          load_deref(entry(), deref_array(entry(), deref_array(entry(), deref_var(entry(), arr), i), j)));
   // The two indices choose among 4 * 3 = 12 elements. A limit of 11 leaves the load alone and 12
   // lowers it, so a count equal to the limit is still lowered.
   for (uint32_t limit : {11u, 12u}) {
      bool progress = false;
      const interp_differential d = lower_and_compare(nir_var_function_temp, limit, &progress);
      EXPECT_EQ(d.difference, "") << limit;
      EXPECT_EQ(d.validation, "") << limit;
      EXPECT_EQ(progress, limit == 12) << limit;
   }
}

TEST_F(IndirectDerefTest, IndicesOutsideTheArraySelectTheNearestEnd)
{
   nir_variable *arr = filled_array(glsl_array_of(glsl_uint_type(), 4, 0));
   nir_value *idx = divergent_input(entry(), 0);
   output(entry(), 0, load_deref(entry(), deref_array(entry(), deref_var(entry(), arr), idx)));
   ASSERT_TRUE(nir_pass_lower_indirect_derefs(shader, nir_var_function_temp, 0xffffffff));
   EXPECT_EQ(validate(), "");
   interp_config cfg;
   cfg.workgroup_size[0] = 4;
   // -5 must give element 0, so the index is compared as signed; taken as unsigned it would be
   // huge and select the last one. 4 is just past the end and 100 far past, and both give element
   // 3, which holds 13.
   const int32_t indices[4] = {-5, 2, 4, 100};
   std::vector<std::vector<uint64_t>> lanes;
   // The cast through uint32_t keeps the upper half of the 64-bit lane value 0 for -5.
   for (int32_t v : indices)
      lanes.push_back({(uint64_t)(uint32_t)v});
   cfg.divergent_inputs[0] = lanes;
   const interp_result r = interp_run(shader, cfg);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   EXPECT_EQ(first_outputs(r, 0), (std::vector<uint64_t>{10, 12, 13, 13}));
}

TEST_F(IndirectDerefTest, ASingleElementArrayNeedsNoIf)
{
   nir_variable *arr = filled_array(glsl_array_of(glsl_uint_type(), 1, 0));
   output(entry(), 0, load_deref(entry(), deref_array(entry(), deref_var(entry(), arr), masked_lane(1))));
   EXPECT_TRUE(nir_pass_lower_indirect_derefs(shader, nir_var_function_temp, 0xffffffff));
   // With one element there is nothing to choose, so the top level of the body may hold only
   // blocks, with no if among them.
   for (nir_seq_link *l = nir_seq_list_first(&impl->body); l; l = nir_seq_link_next(l))
      EXPECT_EQ(nir_cf_from_link(l)->kind, nir_cf_block);
}

TEST_F(IndirectDerefTest, ModesAndCompactArrays)
{
   shader->info.stage = ZORN_SHADER_VERTEX;
   nir_variable *clip = nir_shader_make_variable(shader, nir_var_shader_out,
                                                 glsl_array_of(glsl_float_type(), 4, 0), "clip");
   clip->data.layout_flags |= NIR_VAR_COMPACT;
   nir_variable *local = nir_impl_make_local_var(impl, glsl_array_of(glsl_float_type(), 4, 0), "l");
   nir_value *idx = masked_lane(3);
   store_deref(entry(), deref_array(entry(), deref_var(entry(), clip), idx), imm(entry(), 0), 1);
   store_deref(entry(), deref_array(entry(), deref_var(entry(), local), idx), imm(entry(), 0), 1);
   store_deref(entry(), deref_array(entry(), deref_var(entry(), local), imm(entry(), 1)), imm(entry(), 0), 1);
   // Compares the index value itself, so the store at constant 1 is not counted: there are two
   // before lowering, one to the compact output and one to the local array.
   auto indirect_stores = [&] {
      unsigned n = 0;
      for (nir_bblock *b = entry(); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            if (i->kind == nir_insn_intrinsic &&
                nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_store_deref) {
               nir_deref_insn *d =
                  nir_insn_as_deref(nir_value_producer(nir_insn_as_intrinsic(i)->src[0].value));
               n += d->arr.index.value == idx;
            }
      return n;
   };
   // A stage that indexes its outputs keeps the compact array.
   options.indirect_output_stages = 1u << ZORN_SHADER_VERTEX;
   // The local array is spared too, as only shader_in was asked for.
   EXPECT_FALSE(nir_pass_lower_indirect_derefs(shader, nir_var_shader_in, 0xffffffff));
   EXPECT_EQ(indirect_stores(), 2u);
   // Otherwise the compact output is lowered although its mode was not asked for; the local
   // array is not, and constant indices never change.
   options.indirect_output_stages = 0;
   EXPECT_TRUE(nir_pass_lower_indirect_derefs(shader, nir_var_shader_in, 0xffffffff));
   EXPECT_EQ(indirect_stores(), 1u);
}

// A compact per-vertex array (a control shader's clip distances) indexed at run time by its
// vertex only is an access to a vertex the stage indexes as it does any other per-vertex
// variable: left alone unless its mode was asked for, whereas a run-time index of its floats is
// lowered, and a tree over every vertex the array could hold is never built.
TEST_F(IndirectDerefTest, CompactPerVertexArraysIndexedByTheirVertexOnly)
{
   shader->info.stage = ZORN_SHADER_TESS_CTRL;
   // Three vertices of two floats: the outer index picks the vertex and the inner one the float.
   nir_variable *clip = nir_shader_make_variable(
      shader, nir_var_shader_out, glsl_array_of(glsl_array_of(glsl_float_type(), 2, 0), 3, 0), "clip");
   clip->data.layout_flags |= NIR_VAR_COMPACT;
   nir_value *vertex = masked_lane(3), *index = masked_lane(1);
   auto store_at = [&](nir_value *v, nir_value *i) {
      nir_value *per_vertex = deref_array(entry(), deref_var(entry(), clip), v);
      store_deref(entry(), deref_array(entry(), per_vertex, i), imm(entry(), 0), 1);
   };
   // Looks at every array level up to the variable, because the vertex index sits on the parent
   // deref and not on the last one.
   auto indirect_stores = [&](nir_value *of) {
      unsigned n = 0;
      for (nir_bblock *b = entry(); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            if (i->kind == nir_insn_intrinsic &&
                nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_store_deref)
               for (nir_deref_insn *d = nir_insn_as_deref(nir_value_producer(nir_insn_as_intrinsic(i)->src[0].value));
                    d->deref_type != nir_deref_type_var; d = nir_deref_parent(d))
                  n += d->deref_type == nir_deref_type_array && d->arr.index.value == of;
      return n;
   };
   // A run-time vertex with a constant float: the case to be left alone until shader_out is asked
   // for.
   store_at(vertex, imm(entry(), 1));
   EXPECT_FALSE(nir_pass_lower_indirect_derefs(shader, nir_var_shader_in, 0xffffffff));
   EXPECT_EQ(indirect_stores(vertex), 1u) << "the vertex index is kept";
   EXPECT_TRUE(nir_pass_lower_indirect_derefs(shader, nir_var_shader_out, 0xffffffff))
      << "a caller that asks for the mode has it lowered";
   EXPECT_EQ(indirect_stores(vertex), 0u);
   // The opposite case, a constant vertex with a run-time float. The mode is shader_in again, so
   // only the rule for compact arrays can cause the lowering.
   store_at(imm(entry(), 2), index);
   EXPECT_TRUE(nir_pass_lower_indirect_derefs(shader, nir_var_shader_in, 0xffffffff))
      << "a run-time index of the floats is lowered whatever the modes";
   EXPECT_EQ(indirect_stores(index), 0u);
}

} // namespace
