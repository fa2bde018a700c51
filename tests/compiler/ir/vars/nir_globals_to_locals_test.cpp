// Globals to locals and the input-attachment lowering.
#include "var_pass_test_util.h"

namespace {

class GlobalsToLocals : public VarPassTest {};

// Three globals cover the cases: one used in a single body moves, one used in two bodies stays,
// and one used nowhere stays too.
TEST_F(GlobalsToLocals, OnlyVariablesOfOneBodyMove)
{
   nir_variable *mine = nir_shader_make_variable(shader, nir_var_shader_temp, glsl_uint_type(), "mine");
   nir_variable *shared = nir_shader_make_variable(shader, nir_var_shader_temp, glsl_uint_type(), "both");
   nir_variable *unnamed = nir_shader_make_variable(shader, nir_var_shader_temp, glsl_uint_type(), "none");
   store(var(mine), input(0));
   output(0, load(var(mine)));
   // The order makes a wrong move visible: this body stores 3, the called function stores 4, and
   // the load after the call has to see 4. With a separate local in each body, output 1 would be
   // 3.
   store(var(shared), imm(3));
   nir_func_record *other = nir_shader_add_function(shader, "other");
   nir_func_body *ob = nir_function_make_impl(other);
   nir_build_ctx ob_b = nir_builder_at(ob, nir_insert_after_block, nir_impl_entry_block(ob));
   nir_build_store_deref(&ob_b, nir_build_deref_var(&ob_b, shared), nir_builder_imm_int(&ob_b, 4, 32), 1, 0);
   nir_call_insn *c = nir_call_alloc(shader, other);
   nir_builder_emit_instr(&b, &c->insn);
   output(1, load(var(shared)));
   expect_same_results([](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_globals_to_locals(s)); });
   // The differential check leaves the fixture's shader as it was, so the pass still has work to
   // do here.
   ASSERT_TRUE(nir_pass_globals_to_locals(shader));
   EXPECT_EQ(nir_var_mode(&mine->data), (uint32_t)nir_var_function_temp);
   // The same variable object is relinked at the end of the body's locals, so derefs that point to
   // it stay valid.
   EXPECT_EQ(nir_link_owner<nir_variable>(nir_seq_list_last(&impl->locals)), mine);
   EXPECT_EQ(nir_var_mode(&shared->data), (uint32_t)nir_var_shader_temp);
   EXPECT_EQ(nir_var_mode(&unnamed->data), (uint32_t)nir_var_shader_temp);
   // Each deref carries its own copy of the mode, which has to change along with the variable's.
   for (nir_bblock *blk = entry(); blk; blk = nir_block_walk_next(blk))
      for (nir_insn *i = nir_block_first_insn(blk); i; i = nir_insn_next(i))
         if (i->kind == nir_insn_deref && nir_insn_as_deref(i)->var == mine) {
            EXPECT_EQ(nir_insn_as_deref(i)->modes, (uint32_t)nir_var_function_temp);
         }
   // A second run finds nothing to move and has to report no progress.
   EXPECT_FALSE(nir_pass_globals_to_locals(shader));
}

class InputAttachments : public VarPassTest {
 protected:
   void SetUp() override
   {
      VarPassTest::SetUp();
      shader->info.stage = ZORN_SHADER_FRAGMENT;
   }
   // A count of 0 makes a plain image and any other count an array of that many.
   nir_deref_insn *attachment(unsigned dim, unsigned count = 0, int index = 0)
   {
      const glsl_type *img = glsl_builtin_image_lookup(dim, false, GLSL_TYPE_FLOAT);
      nir_variable *v = nir_shader_make_variable(
         shader, nir_var_image, count ? glsl_array_of(img, count, 0) : img, "ia");
      v->data.index = (int8_t)index;
      return var(v);
   }
   nir_intrinsic_insn *image_load(nir_deref_insn *d, uint32_t id = nir_intrinsic_image_deref_load,
                                  unsigned components = 4)
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, id);
      in->num_components = (uint8_t)components;
      in->src[0].value = &d->def;
      in->src[1].value = nir_builder_const(&b, 4, 32, nullptr);
      // The sample index is an input and not a constant, so a test can recognise this very value
      // in the lowered fetch.
      in->src[2].value = input(9);
      in->src[3].value = imm(0);
      nir_value_setup(&in->insn, &in->def, components, 32);
      nir_builder_emit_instr(&b, &in->insn);
      // The output gives the loaded value a use, which the lowering has to redirect to its
      // replacement.
      output(0, &in->def);
      return in;
   }
   nir_tex_insn *fetch()
   {
      nir_insn *t = find(nir_insn_tex);
      return t ? nir_insn_as_tex(t) : nullptr;
   }
   // The result is signed so that tests can tell a missing source, -1, from one at index 0.
   static int src_of(nir_tex_insn *t, uint32_t kind)
   {
      for (unsigned i = 0; i < t->num_srcs; i++)
         if (t->src[i].src_type == kind)
            return (int)i;
      return -1;
   }
   nir_input_attachment_options none = {};
};

// The three coordinates are the pixel's x and y plus the layer, hence the array flag and the layer
// id load. The fragment position is floating point and a txf takes integers, which is why an f2i32
// is expected. A single-sampled fetch has a level of detail and no sample index.
TEST_F(InputAttachments, SubpassReadBecomesTxfAtThePixelAndLayer)
{
   image_load(attachment(GLSL_SAMPLER_DIM_SUBPASS));
   ASSERT_TRUE(nir_pass_lower_input_attachments(shader, &none));
   nir_tex_insn *t = fetch();
   ASSERT_NE(t, nullptr);
   EXPECT_EQ(t->op, (uint32_t)nir_texop_txf);
   EXPECT_EQ(t->coord_components, 3u);
   EXPECT_TRUE(t->is_array);
   EXPECT_GE(src_of(t, nir_tex_src_lod), 0);
   EXPECT_LT(src_of(t, nir_tex_src_ms_index), 0);
   EXPECT_NE(find(nir_insn_intrinsic, nir_intrinsic_load_layer_id), nullptr);
   EXPECT_NE(find(nir_insn_alu, nir_op_f2i32), nullptr);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_image_deref_load), 0u);
}

TEST_F(InputAttachments, MultisampledReadKeepsItsSampleIndex)
{
   nir_intrinsic_insn *ld = image_load(attachment(GLSL_SAMPLER_DIM_SUBPASS_MS));
   // The sample value is taken before the pass runs, because the load it belongs to is replaced.
   nir_value *sample = ld->src[2].value;
   ASSERT_TRUE(nir_pass_lower_input_attachments(shader, &none));
   nir_tex_insn *t = fetch();
   ASSERT_NE(t, nullptr);
   EXPECT_EQ(t->op, (uint32_t)nir_texop_txf_ms);
   ASSERT_GE(src_of(t, nir_tex_src_ms_index), 0);
   EXPECT_EQ(t->src[src_of(t, nir_tex_src_ms_index)].src.value, sample);
}

// Five components are four for the texel and a last one for residency; the fetch has to keep that
// width.
TEST_F(InputAttachments, SparseReadEndsWithTheResidencyComponent)
{
   image_load(attachment(GLSL_SAMPLER_DIM_SUBPASS), nir_intrinsic_image_deref_sparse_load, 5);
   ASSERT_TRUE(nir_pass_lower_input_attachments(shader, &none));
   nir_tex_insn *t = fetch();
   ASSERT_NE(t, nullptr);
   EXPECT_TRUE(t->sparse_residency);
   EXPECT_EQ(t->def.num_components, 5);
}

TEST_F(InputAttachments, ArrayWithAlternativePositionsSelectsPerInvocation)
{
   // Attachment indices at and past the mask's width, and none: no shift goes out of range.
   for (int index : {0, -1, 40}) {
      SCOPED_TRACE(index);
      // Each index needs a fresh shader, since the pass has already rewritten the previous one.
      // The framework's own SetUp and TearDown still pair up around the loop.
      TearDown();
      SetUp();
      nir_deref_insn *arr = attachment(GLSL_SAMPLER_DIM_SUBPASS, 4, index);
      // The element is picked by an input, so it is unknown when the pass runs. The choice between
      // the two positions therefore has to be made in the shader, with a bcsel.
      image_load(elem(arr, input(3)));
      nir_input_attachment_options alt = {0, 1, 0, 0x6};
      ASSERT_TRUE(nir_pass_lower_input_attachments(shader, &alt));
      EXPECT_NE(find(nir_insn_alu, nir_op_bcsel), nullptr);
      EXPECT_NE(find(nir_insn_intrinsic, nir_intrinsic_load_view_index), nullptr);
   }
}

// With the first option set, the position comes from the dedicated intrinsic, and the fragment
// coordinate must not be read as well.
TEST_F(InputAttachments, CoordinateFromTheIntrinsic)
{
   image_load(attachment(GLSL_SAMPLER_DIM_SUBPASS));
   nir_input_attachment_options o = {1, 0, 0, 0};
   ASSERT_TRUE(nir_pass_lower_input_attachments(shader, &o));
   EXPECT_NE(find(nir_insn_intrinsic, nir_intrinsic_load_input_attachment_coord), nullptr);
   EXPECT_EQ(find(nir_insn_intrinsic, nir_intrinsic_load_frag_coord), nullptr);
}

// An ordinary 2D image has the same load intrinsic, so the pass has to decide by the image's
// dimension and report no progress here.
TEST_F(InputAttachments, OtherImagesStay)
{
   image_load(attachment(GLSL_SAMPLER_DIM_2D));
   EXPECT_FALSE(nir_pass_lower_input_attachments(shader, &none));
}

} // namespace
