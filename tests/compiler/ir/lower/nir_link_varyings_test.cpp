// Varying linking: which outputs and inputs a stage pair keeps, per slot and component; the
// constants, uniforms and duplicates forwarded into fragment loads; and the interpreter running
// the vertex and fragment shaders one after the other, before and after linking.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compiler/ir/nir_clone.h"
#include "compiler/ir/lower/nir_io_passes.h"
#include "compiler/ir/nir_validate.h"
#include "io_memory_test_util.h"

namespace {

// The shader of the base class plays the consumer, and a second one with its own body and builder
// plays the producer. Code for the producer must go through pb, code for the consumer through the
// inherited helpers.
class LinkVaryingsTest : public VarPassTest {
 protected:
   void SetUp() override
   {
      // The base set-up has to come first: the lines below use the memory context, shader and
      // function that it makes.
      VarPassTest::SetUp();
      shader->info.stage = ZORN_SHADER_FRAGMENT;
      func->is_entrypoint = 1;
      producer = nir_shader_ir_create(mem_ctx, ZORN_SHADER_VERTEX, &options);
      nir_func_record *f = nir_shader_add_function(producer, "main");
      f->is_entrypoint = 1;
      pimpl = nir_function_make_impl(f);
      // The builder starts in the entry block of the producer, so its instructions follow one
      // another in the order of the calls.
      pb = nir_builder_at(pimpl, nir_insert_after_block, nir_impl_entry_block(pimpl));
   }
   nir_variable *io(nir_shader_ir *s, uint32_t mode, const glsl_type *t, int32_t location,
                    unsigned frac, uint32_t dl, const char *name)
   {
      nir_variable *v = nir_shader_make_variable(s, mode, t, name);
      v->data.location = location;
      // The first component sits just above the lowest flag bit, so a frac of 2 is stored as 4.
      // Tests that execute a pair give matching outputs and inputs the same dl on both sides.
      v->data.layout_flags |= (uint8_t)(frac << 1);
      v->data.driver_location = dl;
      return v;
   }
   nir_variable *out(const glsl_type *t, int32_t location, unsigned frac = 0, uint32_t dl = 0,
                     const char *name = "o")
   {
      return io(producer, nir_var_shader_out, t, location, frac, dl, name);
   }
   nir_variable *in(const glsl_type *t, int32_t location, unsigned frac = 0, uint32_t dl = 0,
                    const char *name = "i")
   {
      return io(shader, nir_var_shader_in, t, location, frac, dl, name);
   }
   void pstore(nir_variable *v, nir_value *value)
   {
      nir_build_store_deref(&pb, nir_build_deref_var(&pb, v), value,
                            nir_full_write_mask(value->num_components), 0);
   }
   nir_value *cload(nir_variable *v) { return load(var(v)); }
   // Looks a variable up by its address in the shader's list and never reads through v, so it also
   // answers for a variable that has been taken out.
   bool listed(nir_shader_ir *s, nir_variable *v)
   {
      for (nir_seq_link *l = nir_seq_list_first(&s->variables); l; l = nir_seq_link_next(l))
         if (nir_link_owner<nir_variable>(l) == v)
            return true;
      return false;
   }
   // The fragment outputs of the pair run one after the other on the lanes' vertex inputs.
   interp_result run_pair(nir_shader_ir *vs, nir_shader_ir *fs, uint64_t seed)
   {
      interp_config c;
      // Both stages run with four lanes, so the outputs of each vertex lane feed the fragment lane
      // of the same number.
      c.workgroup_size[0] = 4;
      c.inputs.assign(4, std::vector<uint8_t>(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES, 0));
      c = interp_randomise(c, seed);
      const interp_result r = interp_run(vs, c);
      // An ASSERT cannot be used in a function that returns a value, so a failed vertex run is
      // only recorded here. The status of the fragment run is left to the caller.
      EXPECT_EQ(r.status, interp_ok) << r.message;
      interp_config f;
      f.workgroup_size[0] = 4;
      // The output bytes are handed over as they are, with no interpolation between vertices, so a
      // fragment lane sees exactly what its vertex lane wrote.
      f.inputs = r.outputs;
      return interp_run(fs, f);
   }
   nir_shader_ir *producer = nullptr;
   nir_func_body *pimpl = nullptr;
   nir_build_ctx pb;
};

TEST_F(LinkVaryingsTest, UnusedComponentsAndSlotsAreRemoved)
{
   nir_variable *wide = out(glsl_float_vector_of_size(4), VARYING_SLOT_VAR0, 0, 0, "wide");
   // This output writes component 0 of its slot, while the input y below reads component 1 of the
   // same slot. They share a slot but no component, so both must go.
   nir_variable *lone = out(glsl_float_type(), VARYING_SLOT_VAR0 + 1, 0, 1, "lone");
   nir_variable *pos = out(glsl_float_vector_of_size(4), VARYING_SLOT_POS, 0, 2, "pos");
   nir_variable *xfb = out(glsl_float_type(), VARYING_SLOT_VAR0 + 2, 0, 3, "xfb");
   // The transform feedback flag alone must keep this output, as no fragment input reads it.
   xfb->data.io_flags |= NIR_VAR_IO_HAS_XFB_BUFFER;
   nir_variable *back = out(glsl_float_type(), VARYING_SLOT_VAR0 + 3, 0, 4, "back");
   nir_value *one = nir_builder_imm_float(&pb, 1.0, 32);
   for (nir_variable *v : {lone, xfb, back})
      pstore(v, one);
   pstore(wide, nir_builder_resize_vector(&pb, one, 4));
   pstore(pos, nir_builder_resize_vector(&pb, one, 4));
   // The result is not used, but the load itself counts as a reader and keeps the output.
   nir_build_load_deref(&pb, nir_build_deref_var(&pb, back), 0); // read back by the producer
   // The input starts at component 2 and reads just that one. This is enough to keep the whole
   // vec4 output, which is not narrowed.
   nir_variable *z = in(glsl_float_type(), VARYING_SLOT_VAR0, 2, 0, "z");
   nir_variable *y = in(glsl_float_type(), VARYING_SLOT_VAR0 + 1, 1, 1, "y");
   output(0, cload(z));
   nir_value *yv = cload(y);
   output(1, yv);
   EXPECT_TRUE(nir_pass_remove_unused_varyings(producer, shader));
   EXPECT_TRUE(listed(producer, wide));
   EXPECT_FALSE(listed(producer, lone));
   EXPECT_TRUE(listed(producer, pos));
   EXPECT_TRUE(listed(producer, xfb));
   EXPECT_TRUE(listed(producer, back));
   EXPECT_TRUE(listed(shader, z));
   EXPECT_FALSE(listed(shader, y));
   // A removed variable leaves the list but its memory stays, so it can still be read here with
   // its location changed.
   EXPECT_EQ(lone->data.location, 112);
   // The store to the removed output is gone, the load of the removed input reads an undefined
   // value from the top of the body.
   EXPECT_EQ(VarPassTest::count(producer, nir_insn_intrinsic, nir_intrinsic_store_deref), 4u);
   // Finds the second test output again by its base, since the pass has replaced the value that it
   // reads.
   nir_intrinsic_insn *o1 = nullptr;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      if (nir_intrinsic_insn *o = nir_insn_as_intrinsic_of(i, nir_intrinsic_unit_test_output))
         if (nir_intrinsic_base(o) == 1)
            o1 = o;
   });
   ASSERT_NE(o1, nullptr);
   EXPECT_EQ(nir_value_producer(o1->src[0].value)->kind, (uint8_t)nir_insn_undef);
   // As the first instruction of the entry block, the undefined value comes before every use in
   // the body, wherever the removed load stood.
   EXPECT_EQ(nir_value_producer(o1->src[0].value), nir_block_first_insn(entry()));
   // The first run must leave nothing more to remove, and the pass must report that it made no
   // change.
   EXPECT_FALSE(nir_pass_remove_unused_varyings(producer, shader));
}

TEST_F(LinkVaryingsTest, RemovedArrayAccessesGoWithTheirWholeChains)
{
   // Accesses through element derefs of removed variables: the stores and loads go, and so do
   // the element and variable derefs they used.
   nir_variable *arr = out(glsl_array_of(glsl_float_type(), 3, 0), VARYING_SLOT_VAR0 + 6, 0, 0, "arr");
   // No input reads this location, and no output writes that of in_arr below, so each side loses
   // its array for want of a partner.
   nir_build_store_deref(&pb, nir_build_deref_array_imm(&pb, nir_build_deref_var(&pb, arr), 1),
                         nir_builder_imm_float(&pb, 2.0, 32), 1, 0);
   nir_variable *in_arr = in(glsl_array_of(glsl_float_type(), 3, 0), VARYING_SLOT_VAR0 + 12, 0, 0, "in_arr");
   output(0, load(elem(var(in_arr), 2)));
   EXPECT_TRUE(nir_pass_remove_unused_varyings(producer, shader));
   // Each shader had a variable deref and an element deref on top of it. Either one left behind
   // would still point at a variable no longer in the list.
   EXPECT_EQ(VarPassTest::count(producer, nir_insn_deref), 0u);
   EXPECT_EQ(VarPassTest::count(shader, nir_insn_deref), 0u);
   EXPECT_EQ(nir_validate_shader(producer, nullptr), 0u);
}

TEST_F(LinkVaryingsTest, MeshPrimitiveIdsAreTested)
{
   // The stage is switched after set-up, and the outputs become arrays of four as a mesh shader
   // writes one element per vertex or primitive.
   producer->info.stage = ZORN_SHADER_MESH;
   nir_variable *prim = out(glsl_array_of(glsl_uint_type(), 4, 0), VARYING_SLOT_PRIMITIVE_ID);
   nir_variable *pos = out(glsl_array_of(glsl_float_vector_of_size(4), 4, 0), VARYING_SLOT_POS);
   EXPECT_TRUE(nir_pass_remove_unused_varyings(producer, shader));
   // The primitive id is a built-in slot but gets no exemption: with no fragment input that reads
   // it, it goes. The position stays although nothing reads it either.
   EXPECT_FALSE(listed(producer, prim));
   EXPECT_TRUE(listed(producer, pos));
}

TEST_F(LinkVaryingsTest, ConstantsAreForwardedFromTheLastBlockOnly)
{
   nir_variable *o = out(glsl_float_type(), VARYING_SLOT_VAR0 + 3);
   nir_variable *o2 = out(glsl_float_type(), VARYING_SLOT_VAR0 + 4);
   nir_if_node *nif = nir_builder_open_if(&pb, nir_builder_imm_int(&pb, 1, 1));
   // This store lies inside the if and so not in the last block. Its constant must not be
   // forwarded, even though the condition happens to be always true.
   pstore(o2, nir_builder_imm_float(&pb, 2.0, 32));
   nir_builder_close_if(&pb, nif);
   // Closing the if opens a new block behind it, which is the last one of the body, so this
   // constant qualifies.
   pstore(o, nir_builder_imm_float(&pb, 1.0, 32));
   nir_variable *i = in(glsl_float_type(), VARYING_SLOT_VAR0 + 3);
   nir_variable *i2 = in(glsl_float_type(), VARYING_SLOT_VAR0 + 4);
   output(0, cload(i));
   output(1, cload(i2));
   EXPECT_TRUE(nir_pass_link_opt_varyings(producer, shader));
   // Stays null unless the first test output now reads a constant directly, which the assertion
   // below then catches.
   const nir_const_slot *k = nullptr;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *ins) {
      if (nir_intrinsic_insn *out = nir_insn_as_intrinsic_of(ins, nir_intrinsic_unit_test_output))
         if (nir_intrinsic_base(out) == 0)
            k = nir_value_constant_slots(out->src[0].value);
   });
   ASSERT_NE(k, nullptr);
   EXPECT_EQ(k[0].f32, 1.0f);
   // The one constant is the 1.0 for output 0. A second one would mean that the store inside the
   // if had been forwarded too.
   EXPECT_EQ(count(nir_insn_load_const), 1u);
   // A second run finds nothing left to forward and says so; a geometry producer is not linked.
   EXPECT_FALSE(nir_pass_link_opt_varyings(producer, shader));
   EXPECT_EQ(count(nir_insn_load_const), 1u);
   producer->info.stage = ZORN_SHADER_GEOMETRY;
   EXPECT_FALSE(nir_pass_link_opt_varyings(producer, shader));
}

TEST_F(LinkVaryingsTest, DuplicatedValuesShareOneInput)
{
   for (unsigned interp : {INTERP_MODE_SMOOTH, INTERP_MODE_FLAT}) {
      SCOPED_TRACE(interp);
      // Each round needs a fresh pair of shaders. Tearing down first keeps the calls balanced with
      // the set-up before the test body and the tear-down after it.
      TearDown();
      SetUp();
      nir_variable *a = out(glsl_float_type(), VARYING_SLOT_VAR0, 0, 0, "a");
      nir_variable *c = out(glsl_float_type(), VARYING_SLOT_VAR0 + 1, 0, 1, "c");
      // The value depends on the vertex id, so it is no constant and only the handling of
      // duplicates can apply to it.
      nir_value *v = nir_builder_alu_2src(&pb, nir_op_fadd, nir_builder_imm_float(&pb, 1.0, 32),
                                          nir_builder_intrinsic_with_index(&pb, nir_intrinsic_load_vertex_id, 0, 1, 32));
      pstore(a, v);
      pstore(c, v);
      nir_variable *ia = in(glsl_float_type(), VARYING_SLOT_VAR0, 0, 0, "ia");
      nir_variable *ic = in(glsl_float_type(), VARYING_SLOT_VAR0 + 1, 0, 1, "ic");
      // Only ic gets a qualifier, while ia stays at the default. The default matches SMOOTH, so
      // the two inputs can be merged; it does not match FLAT, and merging would then change how
      // the value is interpolated.
      ic->data.qualifiers = (uint16_t)(interp << NIR_VAR_INTERP_SHIFT);
      output(0, cload(ia));
      output(1, cload(ic));
      const bool same = interp == INTERP_MODE_SMOOTH;
      EXPECT_EQ(nir_pass_link_opt_varyings(producer, shader), same);
      // The loads of the output stored first read the input of the one stored later.
      unsigned loads_of_ic = 0;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         nir_intrinsic_insn *l = nir_insn_as_intrinsic_of(i, nir_intrinsic_load_deref);
         // Loads without uses are skipped, because a replaced load may still stand in the body.
         // After merging, both outputs read ic and the count is 2; otherwise only its own load
         // counts.
         if (l && nir_value_has_uses(&l->def) && nir_value_deref(l->src[0].value)->var == ic)
            loads_of_ic++;
      });
      EXPECT_EQ(loads_of_ic, same ? 2u : 1u);
   }
}

TEST_F(LinkVaryingsTest, UniformsAreForwardedAboveLevelOne)
{
   // The vertex shader stores component 2 of a vec4 uniform into an output; above level 1 the
   // fragment shader reads that component of its own copy of the uniform instead of the input.
   for (unsigned level : {0u, 1u, 2u}) {
      for (bool consumer_has_it : {false, true}) {
         SCOPED_TRACE(testing::Message() << "level " << level << " consumer copy " << consumer_has_it);
         TearDown();
         SetUp();
         // The producer was created with a pointer to this options object, so a level set after
         // SetUp still reaches the pass.
         options.varying_uniform_forward_level = level;
         const glsl_type *vec4 = glsl_float_vector_of_size(4);
         nir_variable *u = nir_shader_make_variable(producer, nir_var_uniform, vec4, "u");
         u->constant_initializer = (nir_const_init *)memctx_zalloc(producer, sizeof(nir_const_init));
         // The components get 1.5, 2.5, 3.5 and 4.5. All differ, so reading the wrong one shows
         // up, and component 2 gives the 3.5 expected at the end.
         for (unsigned c = 0; c < 4; c++)
            u->constant_initializer->values[c].f32 = 1.5f + (float)c;
         // With a copy already in the consumer the pass must use that one and not add another;
         // without it the pass has to make one.
         if (consumer_has_it)
            nir_shader_append_var(shader, nir_var_clone(u, shader));
         nir_variable *o = out(glsl_float_type(), VARYING_SLOT_VAR0 + 5);
         nir_value *uv = nir_build_load_deref(&pb, nir_build_deref_var(&pb, u), 0);
         pstore(o, nir_builder_channel_of(&pb, uv, 2));
         nir_variable *i = in(glsl_float_type(), VARYING_SLOT_VAR0 + 5);
         output(0, cload(i));
         // The pass works on clones so that the original pair can still be executed as the
         // reference.
         nir_shader_ir *vs = nir_shader_clone(mem_ctx, producer);
         nir_shader_ir *fs = nir_shader_clone(mem_ctx, shader);
         const bool forwarded = level > 1;
         EXPECT_EQ(nir_pass_link_opt_varyings(vs, fs), forwarded);
         EXPECT_EQ(nir_validate_shader(fs, nullptr), 0u);
         unsigned uniforms = 0;
         nir_variable *cu = nullptr;
         for (nir_seq_link *l = nir_seq_list_first(&fs->variables); l; l = nir_seq_link_next(l))
            if (nir_variable *v = nir_link_owner<nir_variable>(l); nir_var_mode(&v->data) == nir_var_uniform) {
               uniforms++;
               cu = v;
            }
         // The condition covers both cases: a forwarded uniform or a copy that was there before
         // gives exactly one, never two. Only when neither holds is there none.
         EXPECT_EQ(uniforms, forwarded || consumer_has_it ? 1u : 0u);
         // The output reads the uniform's component through a mov of its load.
         nir_intrinsic_insn *out0 = nullptr;
         // The walk needs the body of the clone; the impl of the fixture belongs to the shader
         // that was not linked.
         nir_impl_walk_insns(first_impl(fs), [&](nir_bblock *, nir_insn *ins) {
            if (nir_intrinsic_insn *x = nir_insn_as_intrinsic_of(ins, nir_intrinsic_unit_test_output))
               out0 = x;
         });
         ASSERT_NE(out0, nullptr);
         // Follows the moves back to the scalar where the value comes from and yields both its
         // value and its component, so the test can tell which part of the vec4 is read.
         const nir_scalar_ref src = nir_scalar_follow_copies(out0->src[0].value, 0);
         nir_intrinsic_insn *ld = nir_insn_as_intrinsic_of(nir_value_producer(src.value),
                                                           nir_intrinsic_load_deref);
         ASSERT_NE(ld, nullptr);
         const nir_deref_insn *d = nir_value_deref(ld->src[0].value);
         if (forwarded) {
            EXPECT_EQ(d->var, cu);
            EXPECT_STREQ(cu->name, "u");
            EXPECT_EQ(src.component, 2u);
         } else {
            // At levels 0 and 1 the output must still come from the fragment input, even when the
            // consumer has its own copy of the uniform.
            EXPECT_EQ(d->modes, (uint32_t)nir_var_shader_in);
         }
         // A second run finds the input load no longer used.
         EXPECT_FALSE(nir_pass_link_opt_varyings(vs, fs));
         for (uint64_t seed : {1u, 2u}) {
            const interp_result before = run_pair(producer, shader, seed);
            const interp_result after = run_pair(vs, fs, seed);
            ASSERT_EQ(before.status, interp_ok) << before.message;
            ASSERT_EQ(after.status, interp_ok) << after.message;
            // This shows only that linking changed nothing. The check on 3.5 below also rules out
            // that both runs are wrong in the same way.
            EXPECT_EQ(interp_compare(before, after), "");
            // Every lane sees the uniform's third component.
            const auto &lanes = after.unit_outputs.at(0);
            ASSERT_EQ(lanes.size(), 4u);
            for (const auto &lane : lanes) {
               float got;
               // A test output is kept in a wider integer, and its low 32 bits are the bits of the
               // float. They are copied, not converted.
               const uint32_t bits = (uint32_t)lane.at(0);
               memcpy(&got, &bits, 4);
               EXPECT_EQ(got, 3.5f);
            }
         }
      }
   }
}

TEST_F(LinkVaryingsTest, ALinkedPairComputesTheSameFragmentOutputs)
{
   // Vertex shader: two attributes, five outputs of which the fragment shader reads three
   // components, one a constant and one a duplicate.
   nir_variable *attr = io(producer, nir_var_shader_in, glsl_float_vector_of_size(4), VERT_ATTRIB_GENERIC0, 0, 0, "attr");
   nir_variable *v0 = out(glsl_float_vector_of_size(4), VARYING_SLOT_VAR0, 0, 0, "v0");
   nir_variable *v1 = out(glsl_float_type(), VARYING_SLOT_VAR0 + 1, 0, 1, "v1");
   nir_variable *v2 = out(glsl_float_type(), VARYING_SLOT_VAR0 + 2, 0, 2, "v2");
   nir_variable *v3 = out(glsl_float_type(), VARYING_SLOT_VAR0 + 3, 0, 3, "v3");
   nir_variable *unused = out(glsl_float_vector_of_size(2), VARYING_SLOT_VAR0 + 4, 0, 4, "unused");
   nir_value *a = nir_build_load_deref(&pb, nir_build_deref_var(&pb, attr), 0);
   nir_value *x = nir_builder_channel_of(&pb, a, 0);
   // The fragment shader reads only component 1 of this product, the square of attr.y.
   pstore(v0, nir_builder_alu_2src(&pb, nir_op_fmul, a, a));
   pstore(v1, nir_builder_imm_float(&pb, 0.5, 32));
   pstore(v2, x);
   // v2 and v3 store the same value, which makes them the duplicate pair, while the 0.5 in v1 is
   // the constant.
   pstore(v3, x);
   pstore(unused, nir_builder_resize_vector(&pb, x, 2));
   nir_variable *f0 = in(glsl_float_type(), VARYING_SLOT_VAR0, 1, 0, "f0");
   nir_variable *f1 = in(glsl_float_type(), VARYING_SLOT_VAR0 + 1, 0, 1, "f1");
   nir_variable *f2 = in(glsl_float_type(), VARYING_SLOT_VAR0 + 2, 0, 2, "f2");
   nir_variable *f3 = in(glsl_float_type(), VARYING_SLOT_VAR0 + 3, 0, 3, "f3");
   nir_value *sum = alu2(nir_op_fadd, cload(f0), cload(f1));
   // This output belongs to the fragment shader, so it is made with io(); the helper out() would
   // put it into the producer.
   nir_variable *color = io(shader, nir_var_shader_out, glsl_float_vector_of_size(2), FRAG_RESULT_DATA0, 0, 0, "color");
   // The colour works out as attr.y * attr.y + 0.5 + attr.x in the first component and attr.x in
   // the second, so every forwarded value reaches the result.
   const nir_scalar_pick p[2] = {{alu2(nir_op_fadd, sum, cload(f2)), 0}, {cload(f3), 0}};
   store(var(color), nir_builder_vec_from_scalars(&b, p, 2));

   nir_shader_ir *vs = nir_shader_clone(mem_ctx, producer);
   nir_shader_ir *fs = nir_shader_clone(mem_ctx, shader);
   // Forwarding runs before removal, as it needs the producer's stores to find constants and
   // duplicates.
   EXPECT_TRUE(nir_pass_link_opt_varyings(vs, fs));
   EXPECT_TRUE(nir_pass_remove_unused_varyings(vs, fs));
   // Of the five stores only the one to unused is gone. No dead code pass runs between the two
   // calls, and v0 to v3 keep their stores.
   EXPECT_EQ(VarPassTest::count(vs, nir_insn_intrinsic, nir_intrinsic_store_deref), 4u);
   // Several seeds give different attributes, so agreement does not hang on one lucky set of
   // values.
   for (uint64_t seed : {1u, 2u, 3u}) {
      const interp_result before = run_pair(producer, shader, seed);
      const interp_result after = run_pair(vs, fs, seed);
      ASSERT_EQ(before.status, interp_ok) << before.message;
      ASSERT_EQ(after.status, interp_ok) << after.message;
      EXPECT_EQ(interp_compare(before, after), "");
   }
}

} // namespace
