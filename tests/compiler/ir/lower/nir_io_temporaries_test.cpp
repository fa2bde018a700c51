// IO through temporaries: the interpreter runs shaders before and after the pass on the same
// inputs; which copies are made for fragment outputs, read-only outputs, geometry streams and
// interpolations; what other stages and empty shaders report.
#include <gtest/gtest.h>

#include <vector>

#include "compiler/ir/lower/nir_io_passes.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "io_memory_test_util.h"

namespace {

// Gives shaders named interface variables, runs nir_pass_io_through_temporaries on them and checks
// how values travel between the interface and the temporaries. The pass turns the original
// variable into a temporary, so existing derefs keep working, and adds a shadow variable that
// takes over the interface name. The tests follow this by name: find returns the shadow, and
// copies_to counts the copies into either of the two. One test compares behaviour in the
// interpreter; the others check the IR for fragment, geometry and tessellation control shaders.
constexpr uint32_t IO = nir_var_shader_in | nir_var_shader_out;

class IoTemporariesTest : public VarPassTest {
 protected:
   // The driver location is passed separately from the semantic one, so the tests can number
   // inputs and outputs compactly from 0.
   nir_variable *io_var(uint32_t mode, const glsl_type *t, int32_t location, uint32_t dl,
                        const char *name)
   {
      nir_variable *v = nir_shader_make_variable(shader, mode, t, name);
      v->data.location = location;
      v->data.driver_location = dl;
      return v;
   }
   // Returns the first variable with this name, or null. After the pass an original name belongs
   // to the shadow, not to the variable the test created.
   nir_variable *find(const char *name)
   {
      for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l))
         if (strcmp(nir_link_owner<nir_variable>(l)->name, name) == 0)
            return nir_link_owner<nir_variable>(l);
      return nullptr;
   }
   // copy_derefs whose destination is the named variable.
   unsigned copies_to(const char *name)
   {
      unsigned n = 0;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         nir_intrinsic_insn *c = nir_insn_as_intrinsic_of(i, nir_intrinsic_copy_deref);
         // src[0] is the destination. Its var is read directly, so this counts copies of whole
         // variables, not of elements.
         if (c && strcmp(nir_value_deref(c->src[0].value)->var->name, name) == 0)
            n++;
      });
      return n;
   }
};

TEST_F(IoTemporariesTest, VertexShadersAgreeWithTheInterpreter)
{
   shader->info.stage = ZORN_SHADER_VERTEX;
   nir_variable *a = io_var(nir_var_shader_in, glsl_float_vector_of_size(4), VERT_ATTRIB_GENERIC0, 0, "a");
   nir_variable *o = io_var(nir_var_shader_out, glsl_float_vector_of_size(4), VARYING_SLOT_VAR0, 1, "o");
   nir_variable *arr = io_var(nir_var_shader_out, glsl_array_of(glsl_float_type(), 2, 0),
                              VARYING_SLOT_VAR0 + 1, 2, "arr");
   nir_value *v = load(var(a));
   store(var(o), v);
   // An output read back after it was written.
   store(elem(var(arr), alu2(nir_op_iand, input(0), imm(1))),
         nir_builder_channel_of(&b, load(var(o)), 2));
   ASSERT_EQ(validate(), "");
   interp_config c;
   c.workgroup_size[0] = 4;
   // One value for each of the four invocations, which lets the array index differ between them.
   c.divergent_inputs[0].assign(4, std::vector<uint64_t>(1, 0));
   c.inputs.assign(4, std::vector<uint8_t>(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES, 0));
   const interp_differential d = interp_check_transform(
      shader, mem_ctx,
      [&](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_io_through_temporaries(s, first_impl(s), IO)); },
      c, 12, 3);
   EXPECT_EQ(d.difference, "");
   EXPECT_EQ(d.validation, "");
   // Guards against an empty difference that only means no runs were compared.
   EXPECT_EQ(d.compared_runs, 12u);
}

TEST_F(IoTemporariesTest, ShadowsTakeTheNamesAndTheTemporariesTheAccesses)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   nir_variable *in = io_var(nir_var_shader_in, glsl_float_type(), VARYING_SLOT_VAR0, 0, "uv");
   nir_variable *out = io_var(nir_var_shader_out, glsl_float_vector_of_size(4), FRAG_RESULT_DATA0, 0, "color");
   nir_variable *ro = io_var(nir_var_shader_out, glsl_float_type(), FRAG_RESULT_DATA0 + 1, 1, "kept");
   ro->data.mode_word |= NIR_VAR_READ_ONLY;
   // Built before the pass and kept, to check below that an existing deref still points at the
   // same variable and that its mode was updated along with it.
   nir_deref_insn *d = var(in);
   output(0, load(d));
   store(var(out), nir_builder_resize_vector(&b, imm(1), 4));
   EXPECT_TRUE(nir_pass_io_through_temporaries(shader, impl, IO));
   EXPECT_EQ(nir_var_mode(&in->data), (uint32_t)nir_var_shader_temp);
   EXPECT_STREQ(in->name, "in@uv-temp");
   EXPECT_STREQ(out->name, "out@color-temp");
   EXPECT_EQ(d->var, in);
   EXPECT_EQ(d->modes, (uint32_t)nir_var_shader_temp);
   // The shadow under the old name is a new variable. It holds the output mode that the renamed
   // original gave up.
   nir_variable *shadow = find("color");
   ASSERT_NE(shadow, nullptr);
   EXPECT_EQ(nir_var_mode(&shadow->data), (uint32_t)nir_var_shader_out);
   EXPECT_TRUE(shadow->data.io_flags & NIR_VAR_IO_UNMERGEABLE);
   // The output has no starting value worth copying in: it is only copied out at the end.
   EXPECT_EQ(copies_to("out@color-temp"), 0u);
   EXPECT_EQ(copies_to("color"), 1u);
   // The input goes the other way: one copy from its shadow into the temporary.
   EXPECT_EQ(copies_to("in@uv-temp"), 1u);
   // A read-only output is never written back.
   EXPECT_EQ(copies_to("kept"), 0u);
}

// An output belongs to one vertex stream and is copied out only before a vertex of that stream.
// With one vertex on each stream, each output gets exactly one copy; copying everything at every
// vertex would give two.
TEST_F(IoTemporariesTest, GeometryStreamsAreCopiedAtTheirVertices)
{
   shader->info.stage = ZORN_SHADER_GEOMETRY;
   nir_variable *s0 = io_var(nir_var_shader_out, glsl_float_type(), VARYING_SLOT_VAR0, 0, "s0");
   nir_variable *s1 = io_var(nir_var_shader_out, glsl_float_type(), VARYING_SLOT_VAR0 + 1, 1, "s1");
   s1->data.stream = 1;
   (void)s0;
   for (unsigned stream : {0u, 1u}) {
      nir_intrinsic_insn *emit = nir_intrinsic_alloc(shader, nir_intrinsic_emit_vertex);
      nir_intrinsic_set_stream_id(emit, stream);
      nir_builder_emit_instr(&b, &emit->insn);
   }
   EXPECT_TRUE(nir_pass_io_through_temporaries(shader, impl, nir_var_shader_out));
   EXPECT_EQ(copies_to("s0"), 1u);
   EXPECT_EQ(copies_to("s1"), 1u);
   // The stream-1 copy stands right before the stream-1 vertex.
   nir_insn *last = nir_block_last_insn(nir_list_last_block(&impl->body));
   nir_intrinsic_insn *before = nir_insn_as_intrinsic(nir_insn_prev(last));
   EXPECT_EQ(before->intrinsic, (uint32_t)nir_intrinsic_copy_deref);
   EXPECT_STREQ(nir_value_deref(before->src[0].value)->var->name, "s1");
   // The interpreter runs no geometry stage: drop the vertices before tear-down.
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      if (nir_insn_as_intrinsic_of(i, nir_intrinsic_emit_vertex))
         nir_instr_remove_and_free(i);
   });
}

// An interpolation needs an input as its source, which the variable no longer is once it has
// become a temporary. With an index known only at run time, each of the three elements has to be
// interpolated.
TEST_F(IoTemporariesTest, InterpolationThroughARunTimeIndex)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   nir_variable *in = io_var(nir_var_shader_in, glsl_array_of(glsl_float_vector_of_size(2), 3, 0),
                             VARYING_SLOT_VAR0, 0, "tc");
   nir_deref_insn *e = elem(var(in), alu2(nir_op_iand, input(0), imm(1)));
   // The intrinsic is put together by hand: the element deref, a zero vec2 offset, and a result of
   // two 32-bit components to match the array's vec2 elements.
   nir_intrinsic_insn *at = nir_intrinsic_alloc(shader, nir_intrinsic_interp_deref_at_offset);
   at->src[0].value = &e->def;
   at->src[1].value = nir_builder_resize_vector(&b, nir_builder_imm_float(&b, 0.0, 32), 2);
   at->num_components = 2;
   nir_value_setup(&at->insn, &at->def, 2, 32);
   nir_builder_emit_instr(&b, &at->insn);
   output(1, &at->def);
   EXPECT_TRUE(nir_pass_io_through_temporaries(shader, impl, nir_var_shader_in));
   // Every element is interpolated into the local temporary, then the chosen one is loaded.
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_interp_deref_at_offset), 3u);
   // Reads the first local of the function, the array that the pass made and named after the
   // input.
   nir_variable *temp = nir_link_owner<nir_variable>(nir_seq_list_first(&impl->locals));
   EXPECT_STREQ(temp->name, "tc-interp");
   unsigned stores = 0;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      nir_intrinsic_insn *s = nir_insn_as_intrinsic_of(i, nir_intrinsic_store_deref);
      // Counts only stores into function temporaries: one for each element of the array of three.
      if (s && nir_value_deref(s->src[0].value)->modes == nir_var_function_temp)
         stores++;
   });
   EXPECT_EQ(stores, 3u);
}

TEST_F(IoTemporariesTest, OtherStagesAndEmptyShadersReportNoProgress)
{
   shader->info.stage = ZORN_SHADER_TESS_CTRL;
   io_var(nir_var_shader_out, glsl_array_of(glsl_float_type(), 3, 0), VARYING_SLOT_VAR0, 0, "o");
   // Seeded with the unsettled bit, so the check below shows that a run without progress clears
   // that bit and keeps the control flow metadata.
   impl->valid_md = nir_md_cfg_kept | nir_md_unsettled;
   EXPECT_FALSE(nir_pass_io_through_temporaries(shader, impl, IO));
   EXPECT_EQ(impl->valid_md, nir_md_cfg_kept);
   // A vertex shader without interface variables changes nothing, so reports no progress.
   shader->info.stage = ZORN_SHADER_VERTEX;
   // Empties the variable list, which still holds the output made above, so the pass has nothing
   // to work on although the stage is one it handles.
   nir_seq_list_init(&shader->variables);
   impl->valid_md = nir_md_all;
   EXPECT_FALSE(nir_pass_io_through_temporaries(shader, impl, IO));
   EXPECT_EQ(impl->valid_md, nir_md_all);
}

} // namespace
