// Clip and cull distances combined into one array, their sizes in the shader info, and the
// value-type classification the printer uses.
#include <gtest/gtest.h>

#include <vector>

#include "compiler/ir/nir_print.h"
#include "io_memory_test_util.h"

namespace {

// Builds small shaders and checks how clip and cull arrays are packed and how values are classed
// as float or int. The first fixture places float arrays at the clip slot 17 and the cull slot 19,
// gathers their sizes into the shader info, then runs the combining pass, which moves the cull
// variable in behind the clip one. The second fixture emits ALU code and phis, renumbers the
// values and reads back one float bit and one int bit for each value.
class ClipCullTest : public VarPassTest {
 protected:
   nir_variable *distances(uint32_t mode, int32_t location, uint32_t n)
   {
      nir_variable *v =
         nir_shader_make_variable(shader, mode, glsl_array_of(glsl_float_type(), n, 0), "d");
      v->data.location = location;
      v->data.layout_flags |= NIR_VAR_COMPACT;
      return v;
   }
   static unsigned frac(const nir_variable *v) { return v->data.location_frac(); }
   static unsigned decl_kind(const nir_variable *v) { return v->data.decl_kind(); }
};

struct combine_case {
   unsigned stage;
   uint32_t mode;
   uint32_t clip, cull; // 0: no variable
   int32_t cull_location;
   unsigned cull_frac;
};

TEST_F(ClipCullTest, CullDistancesFollowTheClipDistances)
{
   // Four distances fill a slot, so the cull array starts at slot 17 + clip / 4 with fraction clip
   // % 4: five clip distances give slot 18, fraction 1.
   const combine_case cases[] = {
      {ZORN_SHADER_VERTEX, nir_var_shader_out, 3, 2, 17, 3},
      {ZORN_SHADER_VERTEX, nir_var_shader_out, 5, 2, 18, 1},
      {ZORN_SHADER_GEOMETRY, nir_var_shader_out, 4, 4, 18, 0},
      {ZORN_SHADER_FRAGMENT, nir_var_shader_in, 0, 3, 17, 0},
   };
   for (const combine_case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.stage << " " << c.clip << "+" << c.cull);
      shader->info.stage = (uint8_t)c.stage;
      nir_variable *clip = c.clip ? distances(c.mode, 17, c.clip) : nullptr;
      nir_variable *cull = distances(c.mode, 19, c.cull);
      // Sizes are gathered before the combining moves the cull distances.
      nir_shader_gather_clip_cull_sizes(shader);
      EXPECT_EQ(shader->info.clip_distance_array_size, c.clip);
      EXPECT_EQ(shader->info.cull_distance_array_size, c.cull);
      EXPECT_TRUE(nir_pass_combine_clip_cull(shader));
      EXPECT_EQ(cull->data.location, c.cull_location);
      EXPECT_EQ(frac(cull), c.cull_frac);
      EXPECT_EQ(decl_kind(cull), 2u);
      if (clip) {
         EXPECT_EQ(decl_kind(clip), 2u);
      }
      // The cases share one shader, so each unlinks its variables; otherwise the next case would
      // find them too.
      if (clip)
         nir_seq_link_remove(&clip->link);
      nir_seq_link_remove(&cull->link);
   }
}

TEST_F(ClipCullTest, PerVertexArraysCountTheirElementLength)
{
   shader->info.stage = ZORN_SHADER_GEOMETRY;
   // The outer 3 counts vertices and takes no distance slots. The inner 6 puts the cull distance
   // at 17 + 6 / 4 = 18, fraction 6 % 4 = 2.
   nir_variable *clip = nir_shader_make_variable(
      shader, nir_var_shader_in,
      glsl_array_of(glsl_array_of(glsl_float_type(), 6, 0), 3, 0), "clip");
   clip->data.location = 17;
   nir_variable *cull = distances(nir_var_shader_in, 19, 1);
   EXPECT_TRUE(nir_pass_combine_clip_cull(shader));
   EXPECT_EQ(cull->data.location, 18);
   EXPECT_EQ(frac(cull), 2u);
}

TEST_F(ClipCullTest, SizesOfUnrelatedStagesAndEmptyShaders)
{
   shader->info.stage = ZORN_SHADER_COMPUTE;
   distances(nir_var_shader_out, 17, 3);
   // The gather must leave a compute shader's sizes alone, so this 7 has to survive it.
   shader->info.clip_distance_array_size = 7;
   EXPECT_FALSE(nir_pass_combine_clip_cull(shader));
   nir_shader_gather_clip_cull_sizes(shader);
   EXPECT_EQ(shader->info.clip_distance_array_size, 7u);

   shader->info.stage = ZORN_SHADER_VERTEX;
   nir_seq_list_init(&shader->variables);
   // With the variable list emptied, the gather for a vertex shader must replace this stale 5 with
   // 0.
   shader->info.cull_distance_array_size = 5;
   nir_shader_gather_clip_cull_sizes(shader);
   EXPECT_EQ(shader->info.clip_distance_array_size, 0u);
   EXPECT_EQ(shader->info.cull_distance_array_size, 0u);
}

class ValueTypesTest : public VarPassTest {
 protected:
   void gather()
   {
      // Renumbering comes first, because ssa_alloc sizes the bit arrays and each value's index
      // picks its bit. The assign calls also clear the bits of an earlier gather.
      nir_impl_reindex_values(impl);
      fl.assign(impl->ssa_alloc / 32 + 1, 0);
      in.assign(impl->ssa_alloc / 32 + 1, 0);
      nir_impl_gather_value_types(impl, fl.data(), in.data());
   }
   // Index 37 is bit 5 of word 1.
   bool is_float(nir_value *v) { return fl[v->index / 32] >> (v->index % 32) & 1; }
   bool is_int(nir_value *v) { return in[v->index / 32] >> (v->index % 32) & 1; }
   std::vector<uint32_t> fl, in;
};

TEST_F(ValueTypesTest, ConstantsTakeTheKindsOfTheirReaders)
{
   nir_value *k = imm(3);
   nir_value *m = nir_builder_alu_1src(&b, nir_op_mov, k);
   output(0, nir_builder_alu_2src(&b, nir_op_fadd, m, m));
   gather();
   EXPECT_TRUE(is_float(m));
   // Only the mov reads k here, so the float kind must travel from the fadd through m to reach it.
   EXPECT_TRUE(is_float(k));
   EXPECT_FALSE(is_int(k));
   output(1, nir_builder_alu_2src(&b, nir_op_iadd, k, k));
   gather();
   EXPECT_TRUE(is_float(k));
   EXPECT_TRUE(is_int(k));
}

TEST_F(ValueTypesTest, PhisPassKindsBackToTheirSources)
{
   nir_value *x = input(0);
   nir_if_node *nif = nir_builder_open_if(&b, nir_builder_alu_2src(&b, nir_op_ieq, x, imm(0)));
   nir_value *a = nir_builder_alu_2src(&b, nir_op_fmul, x, x);
   nir_builder_open_else(&b, nif);
   nir_value *c = nir_builder_imm_float(&b, 2.0, 32);
   nir_builder_close_if(&b, nif);
   // The phi is the only reader of c, so c can become float only by way of the fmul result a on
   // the other side.
   nir_value *typed = nir_builder_if_merge_phi(&b, a, c);
   output(1, typed);

   nir_value *y = input(2);
   nir_value *k1 = imm(5);
   output(3, nir_builder_alu_2src(&b, nir_op_fadd, k1, k1));
   nir_if_node *nif2 = nir_builder_open_if(&b, nir_builder_alu_2src(&b, nir_op_ieq, x, imm(1)));
   nir_builder_open_else(&b, nif2);
   nir_value *u = nir_builder_alu_1src(&b, nir_op_mov, y);
   nir_builder_close_if(&b, nif2);
   nir_value *untyped = nir_builder_if_merge_phi(&b, k1, u);
   (void)untyped;
   gather();
   EXPECT_TRUE(is_float(typed));
   EXPECT_TRUE(is_float(c));
   // The second phi's only kind-bearing source would be a constant: it stays unmarked as float.
   EXPECT_TRUE(is_float(k1));
   EXPECT_FALSE(is_float(untyped));
   EXPECT_FALSE(is_float(u));
}

} // namespace
