// Explicit variable layout: offsets of variables per mode, the sizes stored in the shader, and
// the explicit types of std430 and scalar layouts as golden offsets.
#include <gtest/gtest.h>

#include "io_memory_test_util.h"

namespace {

// Gives each test an empty-handed way to add shader variables, run nir_pass_assign_explicit_types
// over chosen modes, and read back what the pass wrote: driver_location on a variable, explicit
// offsets in its type, and the per-mode size in the shader.
class ExplicitTypesTest : public VarPassTest {
 protected:
   // Declaring this overload hides every var() of the base fixture, so a test that needs the base
   // one must write VarPassTest::var, as the workgroup block test does.
   nir_variable *var(uint32_t mode, const glsl_type *t, const char *name = "v")
   {
      return nir_shader_make_variable(shader, mode, t, name);
   }
   // Call this on a type taken after the pass (v->type), or on one built with explicit offsets; a
   // plain struct has no layout to read yet.
   static int32_t offset_of(const glsl_type *t, unsigned member)
   {
      return glsl_type_member_desc(t, member)->offset;
   }
};

TEST_F(ExplicitTypesTest, SharedVariablesFollowEachOtherAtTheirAlignment)
{
   nir_variable *a = var(nir_var_mem_shared, glsl_float_type());
   nir_variable *c = var(nir_var_mem_shared, glsl_float_vector_of_size(4));
   nir_variable *d = var(nir_var_mem_shared, glsl_float_type());
   // Without the request this float would land at 32, right behind the vec4 that spans 16 to 32.
   // The requested 64 overrides the type's own 4, and the total becomes 64 + 4 = 68.
   d->data.requested_alignment = 64;
   EXPECT_TRUE(nir_pass_assign_explicit_types(shader, nir_var_mem_shared,
                                              io_test_std430_size_align));
   EXPECT_EQ(a->data.driver_location, 0u);
   EXPECT_EQ(c->data.driver_location, 16u);
   EXPECT_EQ(d->data.driver_location, 64u);
   EXPECT_EQ(shader->info.shared_size, 68u);
}

TEST_F(ExplicitTypesTest, SizesGoWhereTheirModeKeepsThem)
{
   // Both sizes start out nonzero to tell the two behaviours apart: the uniform count is
   // overwritten, while the task payload grows from what is already there, so its float sits at 8
   // and ends at 12.
   shader->num_uniforms = 5;
   shader->info.task_payload_size = 8;
   var(nir_var_mem_task_payload, glsl_float_type());
   var(nir_var_mem_constant, glsl_float_vector_of_size(2));
   EXPECT_TRUE(nir_pass_assign_explicit_types(
      shader, nir_var_uniform | nir_var_mem_task_payload | nir_var_mem_constant |
                 nir_var_mem_node_payload,
      io_test_std430_size_align));
   // Uniform and node-payload sizes are stored even without variables.
   EXPECT_EQ(shader->num_uniforms, 0u);
   EXPECT_EQ(shader->node_payload_size, 0u);
   EXPECT_EQ(shader->info.task_payload_size, 12u);
   EXPECT_EQ(shader->constant_data_size, 8u);
   // Nothing of the requested modes: no progress.
   EXPECT_FALSE(nir_pass_assign_explicit_types(shader, nir_var_mem_global,
                                               io_test_std430_size_align));
}

TEST_F(ExplicitTypesTest, FunctionTemporariesOfTwoBodiesShareOneScratchCount)
{
   nir_variable *a = local(glsl_float_vector_of_size(4), "a");
   nir_func_record *other = nir_shader_add_function(shader, "other");
   nir_func_body *other_impl = nir_function_make_impl(other);
   nir_variable *c = nir_impl_make_local_var(other_impl, glsl_float_type(), "c");
   // Created last but placed first: shader temporaries are laid out before function temporaries. g
   // takes 0 to 4, a is aligned up to 16 and ends at 32, and c in the other body continues from
   // there to 36 instead of restarting at 0.
   nir_variable *g = var(nir_var_shader_temp, glsl_float_type(), "g");
   EXPECT_TRUE(nir_pass_assign_explicit_types(shader, nir_var_shader_temp | nir_var_function_temp,
                                              io_test_std430_size_align));
   EXPECT_EQ(g->data.driver_location, 0u);
   EXPECT_EQ(a->data.driver_location, 16u);
   EXPECT_EQ(c->data.driver_location, 32u);
   EXPECT_EQ(shader->scratch_size, 36u);
}

TEST_F(ExplicitTypesTest, AliasedSharedBlocksShareOneRegion)
{
   shader->info.shared_memory_explicit_layout = 1;
   // Counting continues from this size. The blocks need 16-byte alignment for the vec3, so 4
   // rounds up to 16; starting from 0 would put them at 0.
   shader->info.shared_size = 4;
   // Blocks of workgroup memory arrive with their explicit layout.
   uint32_t size, align;
   const glsl_type *b12 = glsl_type_with_explicit_layout(
      io_test_struct({glsl_float_vector_of_size(3)}, "B12"), io_test_std430_size_align, &size,
      &align);
   // Ten floats with stride 4 take 40 bytes, more than the vec3 block, so this block decides where
   // the shared region ends: 16 + 40 = 56.
   const glsl_type *b40 = glsl_array_of(glsl_float_type(), 10, 4);
   nir_variable *x = var(nir_var_mem_shared, b12, "x");
   nir_variable *y = var(nir_var_mem_shared, b40, "y");
   nir_variable *z = var(nir_var_mem_shared, glsl_float_vector_of_size(2), "z");
   // Only the two flagged blocks overlap. z is unflagged and must follow the larger of them: 56 is
   // already a multiple of its alignment of 8, which gives the final 56 + 8 = 64.
   x->data.layout_flags |= NIR_VAR_SHARED_BLOCK_ALIAS;
   y->data.layout_flags |= NIR_VAR_SHARED_BLOCK_ALIAS;
   EXPECT_TRUE(nir_pass_assign_explicit_types(shader, nir_var_mem_shared,
                                              io_test_std430_size_align));
   EXPECT_EQ(x->data.driver_location, 16u);
   EXPECT_EQ(y->data.driver_location, 16u);
   EXPECT_EQ(z->data.driver_location, 56u);
   EXPECT_EQ(shader->info.shared_size, 64u);
   // The aliased types keep their shape.
   EXPECT_EQ(x->type, b12);
}

// A block whose members have padding between them at the module's offsets (0, 12 and 32) keeps
// them in the derefs that reach it, and a lone block takes its explicit size, so a variable
// after it starts past its last member.
TEST_F(ExplicitTypesTest, ExplicitWorkgroupBlocksKeepTheirOffsets)
{
   shader->info.shared_memory_explicit_layout = 1;
   glsl_member_desc members[3] = {};
   const glsl_type *types[3] = {glsl_uint_type(), glsl_uint_type(), glsl_uint_vector_of_size(4)};
   // Packing these members by std430 would give 0, 4 and 16 with a size of 32. The gaps in the
   // explicit offsets make a recomputed layout visible, and the true size is 32 + 16 = 48, where
   // the next variable must start.
   const int32_t offsets[3] = {0, 12, 32};
   const char *names[3] = {"a", "b", "c"};
   for (int i = 0; i < 3; i++) {
      members[i].type = types[i];
      members[i].name = names[i];
      members[i].location = members[i].component = members[i].xfb_buffer = members[i].xfb_stride = -1;
      members[i].offset = offsets[i];
   }
   const glsl_type *padded = glsl_interface_of(members, 3, 0, false, "Padded");
   nir_variable *block = var(nir_var_mem_shared, padded, "block");
   nir_variable *after = var(nir_var_mem_shared, glsl_uint_type(), "after");
   // The store through member 2 is built before the pass runs, so there is a deref chain whose
   // types can be checked afterwards.
   nir_deref_insn *c = member(VarPassTest::var(block), 2);
   store(c, input(0, 4));
   EXPECT_TRUE(nir_pass_assign_explicit_types(shader, nir_var_mem_shared, io_test_std430_size_align));
   EXPECT_EQ(block->data.driver_location, 0u);
   EXPECT_EQ(after->data.driver_location, 48u);
   EXPECT_EQ(shader->info.shared_size, 52u);
   // The parent is the deref of the whole block. Comparing type pointers shows that the pass left
   // this very type in place.
   const nir_deref_insn *parent = nir_deref_parent(c);
   EXPECT_EQ(parent->type, padded);
   EXPECT_EQ(offset_of(parent->type, 1), 12);
   EXPECT_EQ(offset_of(parent->type, 2), 32);
}

// Keeps the scalar size of 12 for a vec3 but raises its alignment to 8, so that size and stride
// differ and a test can tell which of them was stored.
void vec3_aligned_8(const glsl_type *type, uint32_t *size, uint32_t *alignment)
{
   io_test_scalar_size_align(type, size, alignment);
   if (type->vector_elements == 3)
      *alignment = 8;
}

TEST_F(ExplicitTypesTest, CastsGetTheirExplicitStride)
{
   nir_value *p = input(0, 1, 64);
   // The cast starts with stride and alignment 0. No global variable exists, so the progress
   // reported below comes from this cast alone. Its stride is the size 12 rounded up to the
   // alignment 8, which is 16.
   nir_deref_insn *cast = nir_build_deref_cast(&b, p, nir_var_mem_global,
                                               glsl_float_vector_of_size(3), 0, 0, 0);
   output(1, load(cast));
   EXPECT_TRUE(nir_pass_assign_explicit_types(shader, nir_var_mem_global, vec3_aligned_8));
   EXPECT_EQ(cast->cast.ptr_stride, 16u);
   EXPECT_EQ(cast->type->explicit_alignment, 8u);
   // A second run finds the layout already explicit: only the (empty) mode counts.
   EXPECT_FALSE(nir_pass_assign_explicit_types(shader, nir_var_mem_global, vec3_aligned_8));
}

// One expected layout of the four-member struct: a byte offset for each member, the stride of the
// array in the last member, and the shared size once the struct is the only variable.
struct layout_case {
   const char *name;
   glsl_size_align_cb cb;
   int32_t offsets[4];
   uint32_t array_stride;
   uint32_t size;
};

TEST_F(ExplicitTypesTest, Std430AndScalarGoldenOffsets)
{
   // struct { float a; vec3 b; float c; vec2 d[2]; }
   const glsl_type *t = io_test_struct({glsl_float_type(), glsl_float_vector_of_size(3),
                                        glsl_float_type(),
                                        glsl_array_of(glsl_float_vector_of_size(2), 2, 0)});
   // In std430 the vec3 aligns to 16 and ends at 28, where the float fits directly, so the array
   // starts at 32 and ends at 48. In scalar layout each member follows the last: 4 + 12 = 16, then
   // 20, then 20 + 2 * 8 = 36.
   const layout_case cases[] = {
      {"std430", io_test_std430_size_align, {0, 16, 28, 32}, 8, 48},
      {"scalar", io_test_scalar_size_align, {0, 4, 16, 20}, 8, 36},
   };
   for (const layout_case &c : cases) {
      SCOPED_TRACE(c.name);
      nir_variable *v = var(nir_var_mem_shared, t, c.name);
      // The pass adds to the stored size, so the total of the previous case must be cleared before
      // the next one is laid out.
      shader->info.shared_size = 0;
      nir_pass_assign_explicit_types(shader, nir_var_mem_shared, c.cb);
      // Offsets are read from v->type, because the pass gives the variable a new explicit type; t
      // itself stays without layout and serves both cases.
      for (unsigned m = 0; m < 4; m++)
         EXPECT_EQ(offset_of(v->type, m), c.offsets[m]) << "member " << m;
      EXPECT_EQ(glsl_type_member_type(v->type, 3)->explicit_stride, c.array_stride);
      EXPECT_EQ(shader->info.shared_size, c.size);
      // Takes the variable out of the shader's list. Left in, it would be laid out again in the
      // next case and its size would count towards that total.
      nir_seq_link_remove(&v->link);
   }
}

} // namespace
