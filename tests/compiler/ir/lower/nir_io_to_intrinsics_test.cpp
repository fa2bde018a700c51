// Shader inputs and outputs to IO intrinsics: the interpreter runs shaders before and after
// the lowering on the same input slots; 64-bit splitting, compact arrays, interpolation and
// per-view indices are checked on the intrinsics made.
#include <gtest/gtest.h>

#include <vector>

#include "compiler/ir/nir_clone.h"
#include "io_memory_test_util.h"

namespace {

// Slots of 16 bytes: 64-bit vectors of three or four components take two.
uint32_t slots(const glsl_type *t, bool)
{
   // An array costs its length times the slots of one element, and the recursion handles nesting:
   // three arrays of two vec4 come to 3 * 2 = 6 slots. The unnamed bool of the callback is
   // ignored, so the false passed down has no effect.
   if (glsl_type_is_array(t))
      return glsl_type_length(t) * slots(glsl_type_element_of(t), false);
   // Members are not packed together: each one starts a new slot. A struct of a float and a vec3
   // takes 1 + 1 = 2 slots, which the tests must count when they choose the next driver location.
   if (glsl_type_is_struct_or_interface(t)) {
      uint32_t n = 0;
      for (uint32_t i = 0; i < glsl_type_length(t); i++)
         n += slots(glsl_type_member_type(t, i), false);
      return n;
   }
   // A matrix is counted column by column. The two-slot test looks at a single column, so a matrix
   // of three dvec3 columns takes 3 * 2 = 6 slots, while a plain vector or scalar counts as one
   // column.
   const glsl_type *column = t->matrix_columns > 1 ? glsl_type_column_type(t) : t;
   const uint32_t per_column = glsl_type_needs_two_slots(column) ? 2 : 1;
   return (t->matrix_columns > 1 ? t->matrix_columns : 1) * per_column;
}

constexpr uint32_t IO = nir_var_shader_in | nir_var_shader_out;

// The base class supplies the shader, its body and the builder. Each test declares variables with
// io_var, builds accesses through derefs, runs the pass and then reads back the intrinsics or
// executes the shader.
class IoToIntrinsicsTest : public VarPassTest {
 protected:
   // The location says which varying or attribute the variable is, while dl is the slot number
   // that the intrinsics carry as their base. The caller keeps the dl ranges of one mode apart: a
   // three-slot array at 1 means that the next variable starts at 4.
   nir_variable *io_var(uint32_t mode, const glsl_type *t, int32_t location, uint32_t dl,
                        const char *name = "v")
   {
      nir_variable *v = nir_shader_make_variable(shader, mode, t, name);
      v->data.location = location;
      v->data.driver_location = dl;
      return v;
   }
   // Runs before and after the lowering on random input slots.
   void expect_same(uint32_t options, unsigned lanes = 4)
   {
      // Validating first makes a badly built test shader fail here and not as a difference between
      // the two runs. The assertion leaves only this helper, not the test that called it.
      ASSERT_EQ(validate(), "");
      interp_config c;
      c.workgroup_size[0] = lanes;
      // Each input that the shader reads with input() needs one value vector per lane, with as
      // many entries as it has components.
      for (auto [base, comps] : inputs)
         c.divergent_inputs[base].assign(lanes, std::vector<uint64_t>(comps, 0));
      // The IO slots are separate for each lane, so every lane gets a buffer of its own that spans
      // all the slots.
      c.inputs.assign(lanes, std::vector<uint8_t>(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES, 0));
      const interp_differential d = interp_check_transform(
         shader, mem_ctx,
         [&](nir_shader_ir *s) { nir_pass_io_vars_to_intrinsics(s, IO, slots, options); }, c, 16,
         11);
      EXPECT_EQ(d.difference, "");
      EXPECT_EQ(d.validation, "");
      // Without this count the test could pass with no runs compared at all, since an empty
      // difference would then prove nothing.
      EXPECT_EQ(d.compared_runs, 16u);
   }
   // Collects the matching intrinsics in the order of the walk over the body. Tests index the
   // result and so depend on instructions staying in the order in which their accesses were built.
   // It looks at the fixture's own body, not at a clone.
   std::vector<nir_intrinsic_insn *> all(uint32_t id)
   {
      std::vector<nir_intrinsic_insn *> r;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         if (nir_intrinsic_insn *in = nir_insn_as_intrinsic_of(i, id))
            r.push_back(in);
      });
      return r;
   }
   // A value that is not constant fails the expectation and returns all ones, so the comparison in
   // the caller fails as well and never sees an unset number.
   static uint64_t const_of(nir_value *v)
   {
      uint64_t k = ~0ull;
      EXPECT_TRUE(nir_value_const_u64(v, &k));
      return k;
   }
   // The semantics word holds the location in its low 7 bits and the slot count in the 6 bits
   // above. A location of 32 with two slots packs to 2 << 7 | 32 = 288; masking gives back 32, and
   // shifting by 7 gives 2.
   static unsigned location_of(nir_intrinsic_insn *in) { return nir_intrinsic_io_semantics(in) & 0x7f; }
   static unsigned slots_of(nir_intrinsic_insn *in) { return nir_intrinsic_io_semantics(in) >> 7 & 0x3f; }
   static bool sem_bit(nir_intrinsic_insn *in, unsigned bit)
   {
      return nir_intrinsic_io_semantics(in) >> bit & 1;
   }
   // The mask leaves 0 or 1, so the index is unknown at compile time yet in range for any array of
   // two or more elements.
   nir_value *small_index() { return alu2(nir_op_iand, input(0), imm(1)); }
};

TEST_F(IoToIntrinsicsTest, ArraysStructsAndVectorsAgreeWithTheVariables)
{
   shader->info.stage = ZORN_SHADER_VERTEX;
   nir_variable *a = io_var(nir_var_shader_in, glsl_float_vector_of_size(4), VERT_ATTRIB_GENERIC0, 0, "a");
   // Slots are handed out without gaps: a has 0, arr has 1 to 3 and st has 4 and 5. Outputs are
   // numbered separately, so o starts again at 0.
   nir_variable *arr = io_var(nir_var_shader_in, glsl_array_of(glsl_float_vector_of_size(4), 3, 0),
                              (VERT_ATTRIB_GENERIC0 + 1), 1, "arr");
   nir_variable *st = io_var(nir_var_shader_in,
                             io_test_struct({glsl_float_type(), glsl_float_vector_of_size(3)}),
                             (VERT_ATTRIB_GENERIC0 + 4), 4, "st");
   nir_variable *o = io_var(nir_var_shader_out, glsl_float_vector_of_size(4), VARYING_SLOT_VAR0, 0, "o");
   nir_variable *oa = io_var(nir_var_shader_out, glsl_array_of(glsl_float_type(), 2, 0),
                             (VARYING_SLOT_VAR0 + 1), 1, "oa");
   nir_value *i = small_index();
   nir_value *sum = alu2(nir_op_fadd, load(elem(var(arr), i)), load(var(a)));
   store(var(o), sum);
   // Member 1 is the vec3 in the second slot of st, so this read checks both the member offset (4
   // + 1 = 5) and the choice of a channel within the slot.
   nir_value *y = nir_builder_channel_of(&b, load(member(var(st), 1)), 1);
   store(elem(var(oa), i), alu2(nir_op_fadd, y, load(member(var(st), 0))));
   // This store must stay behind the indexed one. When the index is 1 both write the same element
   // and y has to win; when it is 0 the sum remains in element 0.
   store(elem(var(oa), 1), y);
   expect_same(0);
}

TEST_F(IoToIntrinsicsTest, OffsetsAndIndicesOfTheIntrinsics)
{
   shader->info.stage = ZORN_SHADER_GEOMETRY;
   // Geometry inputs are arrayed by vertex, so the outer array of three is the vertex dimension
   // and only the inner array of two vec4 takes up slots.
   nir_variable *in = io_var(nir_var_shader_in,
                             glsl_array_of(glsl_array_of(glsl_float_vector_of_size(4), 2, 0), 3, 0),
                             VARYING_SLOT_VAR0, 3, "in");
   output(0, load(elem(elem(var(in), 2), 1)));
   EXPECT_TRUE(nir_pass_io_vars_to_intrinsics(shader, IO, slots, 0));
   auto loads = all(nir_intrinsic_load_per_vertex_input);
   // The size is asserted before the vector is indexed, since a missing intrinsic would otherwise
   // lead to a read past its end.
   ASSERT_EQ(loads.size(), 1u);
   EXPECT_EQ(const_of(loads[0]->src[0].value), 2u); // the vertex
   EXPECT_EQ(const_of(loads[0]->src[1].value), 1u); // the slot below the vertex
   EXPECT_EQ(nir_intrinsic_base(loads[0]), 3u);
   // The range leaves out the vertex dimension: it is the 2 slots of one vertex, not 3 * 2 = 6.
   // The slot count in the semantics follows the same rule.
   EXPECT_EQ(nir_intrinsic_range(loads[0]), 2u);
   EXPECT_EQ(location_of(loads[0]), (unsigned)VARYING_SLOT_VAR0);
   EXPECT_EQ(slots_of(loads[0]), 2u);
   EXPECT_STREQ(loads[0]->name, "in");
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_deref), 0u);
}

TEST_F(IoToIntrinsicsTest, CompactArraysAndOutOfRangeIndices)
{
   shader->info.stage = ZORN_SHADER_VERTEX;
   nir_variable *clip = io_var(nir_var_shader_out, glsl_array_of(glsl_float_type(), 8, 0),
                               VARYING_SLOT_CLIP_DIST0, 2, "clip");
   // A compact array packs its floats four to a slot. The 2 << 1 sets the first component to 2, so
   // element 0 sits in component 2 of the first slot.
   clip->data.layout_flags |= NIR_VAR_COMPACT | 2 << 1;
   nir_variable *arr = io_var(nir_var_shader_out, glsl_array_of(glsl_float_type(), 2, 0),
                              VARYING_SLOT_VAR0, 5, "arr");
   store(elem(var(clip), 5), nir_builder_imm_float(&b, 1.0, 32));
   // The array has two elements, so index 7 names nothing. The store must vanish, which is why a
   // single store is expected below although two were built.
   store(elem(var(arr), 7), nir_builder_imm_float(&b, 2.0, 32));
   nir_value *gone = load(elem(var(arr), 4));
   output(0, gone);
   EXPECT_TRUE(nir_pass_io_vars_to_intrinsics(shader, IO, slots, 0));
   auto stores = all(nir_intrinsic_store_output);
   ASSERT_EQ(stores.size(), 1u);
   // Element 5 starts at component 2: 5 + 2 = 7, and 7 / 4 gives slot 1 with component 3 left
   // over.
   EXPECT_EQ(nir_intrinsic_component(stores[0]), 3u);
   EXPECT_EQ(const_of(stores[0]->src[1].value), 1u);
   EXPECT_EQ(all(nir_intrinsic_load_output).size(), 0u);
   // The out-of-range load became a zero.
   nir_intrinsic_insn *out = all(nir_intrinsic_unit_test_output)[0];
   EXPECT_EQ(const_of(out->src[0].value), 0u);
}

TEST_F(IoToIntrinsicsTest, SixtyFourBitValuesSplitIntoPairs)
{
   shader->info.stage = ZORN_SHADER_VERTEX;
   nir_variable *d3 = io_var(nir_var_shader_in, glsl_double_vector_of_size(3), VERT_ATTRIB_GENERIC0, 0, "d3");
   nir_variable *d4 = io_var(nir_var_shader_out, glsl_double_vector_of_size(4), VARYING_SLOT_VAR0, 2, "d4");
   // d4 takes two slots, both in location and in driver location, so e4 begins two further on in
   // each.
   nir_variable *e4 = io_var(nir_var_shader_out, glsl_double_vector_of_size(4), (VARYING_SLOT_VAR0 + 2), 4, "e4");
   nir_value *v = load(var(d3));
   output(0, v);
   nir_value *w = nir_builder_resize_vector(&b, v, 4);
   store(var(d4), w, 0xf);
   // The mask picks component 2 alone, so the low half of this vector has nothing to write.
   store(var(e4), w, 0x4);
   EXPECT_TRUE(nir_pass_io_vars_to_intrinsics(shader, IO, slots, nir_io_split_64bit_dual_slot));
   auto reads = all(nir_intrinsic_load_input);
   ASSERT_EQ(reads.size(), 2u);
   // The three doubles are read as 32-bit channels: the first slot holds two doubles, or four
   // channels, and the second holds the remaining double, or two.
   EXPECT_EQ(reads[0]->def.num_components, 4u);
   EXPECT_EQ(reads[1]->def.num_components, 2u);
   // Both reads use the very same offset value. Bit 27 of the semantics is what tells the high
   // half from the low one for these inputs, whereas the outputs below move on by one slot.
   EXPECT_EQ(reads[0]->src[0].value, reads[1]->src[0].value);
   EXPECT_FALSE(sem_bit(reads[0], 27));
   EXPECT_TRUE(sem_bit(reads[1], 27));
   EXPECT_EQ(slots_of(reads[0]), 1u); // a two-slot input counts as one slot here
   auto stores = all(nir_intrinsic_store_output);
   // Two stores come from d4 and one from e4, whose low half is masked out entirely.
   ASSERT_EQ(stores.size(), 3u);
   // Each store carries two doubles as four 32-bit channels, so a full pair gives the mask 0xf.
   EXPECT_EQ(nir_intrinsic_write_mask(stores[0]), 0xfu);
   EXPECT_EQ(nir_intrinsic_write_mask(stores[1]), 0xfu);
   EXPECT_EQ(const_of(stores[0]->src[1].value), 0u);
   EXPECT_EQ(const_of(stores[1]->src[1].value), 1u);
   EXPECT_EQ(stores[0]->src[0].value->bit_size, 32u);
   // Only component 2 of the second output: the second pair of the high half.
   EXPECT_EQ(nir_intrinsic_write_mask(stores[2]), 0x3u);
   // Slot 0 holds components 0 and 1, so component 2 is the first double of slot 1. It fills
   // 32-bit channels 0 and 1 there, hence the mask 0x3.
   EXPECT_EQ(const_of(stores[2]->src[1].value), 1u);
   EXPECT_EQ(nir_intrinsic_base(stores[2]), 4u);
}

TEST_F(IoToIntrinsicsTest, SixtyFourBitSplittingAgreesWithTheVariables)
{
   shader->info.stage = ZORN_SHADER_TESS_EVAL;
   nir_variable *d = io_var(nir_var_shader_in,
                            glsl_array_of(glsl_double_vector_of_size(4), 3, 0), VARYING_SLOT_VAR0, 0, "d");
   d->data.mode_word |= NIR_VAR_PATCH; // not arrayed per vertex
   nir_variable *o = io_var(nir_var_shader_out, glsl_double_vector_of_size(2), VARYING_SLOT_VAR0, 0, "o");
   nir_value *v = load(elem(var(d), small_index()));
   // Adding zw to xy makes both slots of the chosen element count in the result. The add works on
   // the raw 64-bit integers, so a swapped or lost half is not hidden by float rounding.
   const nir_scalar_pick zw[2] = {{v, 2}, {v, 3}};
   store(var(o), alu2(nir_op_iadd, nir_builder_vec_from_scalars(&b, zw, 2),
                      nir_builder_resize_vector(&b, v, 2)));
   expect_same(nir_io_split_64bit);
}

TEST_F(IoToIntrinsicsTest, FragmentInputsGoThroughBarycentrics)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   struct row {
      int32_t location;
      unsigned interp;
      uint32_t flags;
      uint32_t bary;
      unsigned bary_mode;
   } rows[] = {
      {VARYING_SLOT_COL0, INTERP_MODE_NONE, 0, nir_intrinsic_load_barycentric_pixel, INTERP_MODE_NONE},
      {VARYING_SLOT_VAR0, INTERP_MODE_NONE, 0, nir_intrinsic_load_barycentric_pixel, INTERP_MODE_SMOOTH},
      {(VARYING_SLOT_VAR0 + 1), INTERP_MODE_NOPERSPECTIVE, NIR_VAR_CENTROID,
       nir_intrinsic_load_barycentric_centroid, INTERP_MODE_NOPERSPECTIVE},
      {(VARYING_SLOT_VAR0 + 2), INTERP_MODE_SMOOTH, NIR_VAR_SAMPLE, nir_intrinsic_load_barycentric_sample,
       INTERP_MODE_SMOOTH},
   };
   // The rows are emitted in table order, so the load found at position i below belongs to
   // rows[i]. The counter serves as both the driver location and the number of the test output.
   unsigned base = 0;
   for (const row &r : rows) {
      nir_variable *v = io_var(nir_var_shader_in, glsl_float_vector_of_size(4), r.location, base, "in");
      // The interpolation mode has its own bit field in the qualifiers, while the centroid and
      // sample flags share a word with the variable's mode and must be added with an or that keeps
      // it.
      v->data.qualifiers = (uint16_t)(r.interp << NIR_VAR_INTERP_SHIFT);
      v->data.mode_word |= r.flags;
      output(base++, load(var(v)));
   }
   // A flat input has nothing to interpolate, so it needs no barycentrics and must come out as the
   // one plain load_input counted at the end.
   nir_variable *flat = io_var(nir_var_shader_in, glsl_uint_type(), (VARYING_SLOT_VAR0 + 3), 9, "flat");
   flat->data.qualifiers = (uint16_t)(INTERP_MODE_FLAT << NIR_VAR_INTERP_SHIFT);
   output(9, load(var(flat)));
   EXPECT_TRUE(nir_pass_io_vars_to_intrinsics(shader, nir_var_shader_in, slots,
                                              nir_io_lower_fs_interp));
   auto loads = all(nir_intrinsic_load_interpolated_input);
   ASSERT_EQ(loads.size(), 4u);
   for (unsigned i = 0; i < 4; i++) {
      SCOPED_TRACE(i);
      // The first source of an interpolated load is the barycentric value, so its producer shows
      // which kind was chosen. With no qualifier the colour input keeps mode NONE, while the
      // generic one becomes SMOOTH.
      nir_intrinsic_insn *bary = nir_insn_as_intrinsic(nir_value_producer(loads[i]->src[0].value));
      EXPECT_EQ(bary->intrinsic, rows[i].bary);
      EXPECT_EQ(nir_intrinsic_interp_mode(bary), rows[i].bary_mode);
   }
   EXPECT_EQ(all(nir_intrinsic_load_input).size(), 1u);
}

TEST_F(IoToIntrinsicsTest, InterpolationAtAnOffset)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   nir_variable *v = io_var(nir_var_shader_in, glsl_float_vector_of_size(2), VARYING_SLOT_VAR0, 1, "v");
   v->data.qualifiers = (uint16_t)(INTERP_MODE_SMOOTH << NIR_VAR_INTERP_SHIFT);
   // The intrinsic is put together by hand: sources, component count and result must all be set
   // before it is inserted into the body.
   nir_intrinsic_insn *at = nir_intrinsic_alloc(shader, nir_intrinsic_interp_deref_at_offset);
   at->src[0].value = &var(v)->def;
   at->src[1].value = nir_builder_imm_float(&b, 0.25, 32);
   // The offset has an x and a y part, so the scalar immediate is widened to two components.
   at->src[1].value = nir_builder_resize_vector(&b, at->src[1].value, 2);
   at->num_components = 2;
   nir_value_setup(&at->insn, &at->def, 2, 32);
   nir_builder_emit_instr(&b, &at->insn);
   output(0, &at->def);
   // Left alone unless asked for or forced.
   EXPECT_FALSE(nir_pass_io_vars_to_intrinsics(shader, nir_var_shader_in, slots, 0));
   // The arguments of the pass stay the same as in the call above. The change comes from the
   // shader options alone, which can force the lowering without the flag.
   options.interp_lowering_forced = true;
   shader->options = &options;
   EXPECT_TRUE(nir_pass_io_vars_to_intrinsics(shader, nir_var_shader_in, slots, 0));
   auto loads = all(nir_intrinsic_load_interpolated_input);
   ASSERT_EQ(loads.size(), 1u);
   nir_intrinsic_insn *bary = nir_insn_as_intrinsic(nir_value_producer(loads[0]->src[0].value));
   EXPECT_EQ(bary->intrinsic, (uint32_t)nir_intrinsic_load_barycentric_at_offset);
   EXPECT_EQ(nir_intrinsic_dest_type(loads[0]), (uint32_t)nir_type_float32);
}

// Per-view outputs are indexed by the rank of a view in the view mask. An index past the views
// writes nothing (a constant) or is clamped to the last view (a run-time index).
TEST_F(IoToIntrinsicsTest, PerViewIndicesNameViewsOfTheMask)
{
   shader->info.stage = ZORN_SHADER_VERTEX;
   shader->view_mask = 0xa; // views 1 and 3
   // The array has one element for each bit set in the mask, not one for each view number: element
   // 0 stands for view 1 and element 1 for view 3.
   nir_variable *pv = io_var(nir_var_shader_out, glsl_array_of(glsl_float_vector_of_size(4), 2, 0),
                             VARYING_SLOT_VAR0, 0, "pv");
   pv->data.view_flags |= NIR_VAR_PER_VIEW;
   nir_value *one = nir_builder_imm_float(&b, 1.0, 32);
   nir_value *v4 = nir_builder_resize_vector(&b, one, 4);
   store(elem(var(pv), 1), v4);
   store(elem(var(pv), 2), v4); // no third view
   store(elem(var(pv), input(0)), v4);
   EXPECT_TRUE(nir_pass_io_vars_to_intrinsics(shader, IO, slots, 0));
   auto stores = all(nir_intrinsic_store_per_view_output);
   // Three stores were built, but the one with the constant index 2 is dropped, leaving the
   // constant index 1 and the run-time index.
   ASSERT_EQ(stores.size(), 2u);
   // Index 1 is the second set bit of 0xa, so the store names view 3. The range below is that of
   // one view, a single slot.
   EXPECT_EQ(const_of(stores[0]->src[1].value), 3u);
   EXPECT_TRUE(sem_bit(stores[0], 25));
   EXPECT_EQ(nir_intrinsic_range(stores[0]), 1u);
   ASSERT_EQ(validate(), "");

   // The run-time index: lanes asking for views 0, 1 and 7 write views 1, 3 and 3.
   interp_config c;
   c.workgroup_size[0] = 3;
   // One index for each of the three lanes: two that are in range and one far past the last view.
   c.divergent_inputs[0] = {{0}, {1}, {7}};
   const interp_result r = interp_run(shader, c);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   const unsigned written_slot[3] = {1, 3, 3};
   for (unsigned lane = 0; lane < 3; lane++) {
      float x;
      // The view number is added to base 0 and so gives the slot directly. The outputs are raw
      // bytes, and memcpy reads a float from them without breaking the alignment or aliasing
      // rules.
      memcpy(&x, &r.outputs[lane][written_slot[lane] * INTERP_IO_SLOT_BYTES], 4);
      EXPECT_EQ(x, 1.0f) << "lane " << lane;
   }
   // Views 0 and 2 are not in the mask: nothing writes their slots.
   for (unsigned slot : {0u, 2u}) {
      float untouched;
      memcpy(&untouched, &r.outputs[0][slot * INTERP_IO_SLOT_BYTES], 4);
      EXPECT_EQ(untouched, 0.0f) << "slot " << slot;
   }
}

TEST_F(IoToIntrinsicsTest, KeptPerViewIndicesAndEmptyViewMasks)
{
   shader->info.stage = ZORN_SHADER_VERTEX;
   nir_variable *pv = io_var(nir_var_shader_out, glsl_array_of(glsl_float_type(), 2, 0),
                             VARYING_SLOT_VAR0, 0, "pv");
   pv->data.view_flags |= NIR_VAR_PER_VIEW;
   store(elem(var(pv), input(0)), nir_builder_imm_float(&b, 1.0, 32));
   store(elem(var(pv), 1), nir_builder_imm_float(&b, 1.0, 32));
   options.per_view_index_kept = true;
   shader->options = &options;
   // The pass rewrites the shader in place, so the clone must be taken now for the second half of
   // the test to start from variables.
   nir_shader_ir *copy = nir_shader_clone(mem_ctx, shader);
   EXPECT_TRUE(nir_pass_io_vars_to_intrinsics(shader, IO, slots, 0));
   auto stores = all(nir_intrinsic_store_per_view_output);
   ASSERT_EQ(stores.size(), 2u);
   // With the index kept, element 1 stays 1. It is not turned into a view number as in the test
   // before.
   EXPECT_EQ(const_of(stores[1]->src[1].value), 1u);
   // Without views every per-view access is dropped.
   options.per_view_index_kept = false;
   copy->view_mask = 0;
   EXPECT_TRUE(nir_pass_io_vars_to_intrinsics(copy, IO, slots, 0));
   // The clone has to be named here, because all() only walks the body of the fixture's shader,
   // which was lowered earlier.
   EXPECT_EQ(VarPassTest::count(copy, nir_insn_intrinsic, nir_intrinsic_store_per_view_output), 0u);
}

TEST_F(IoToIntrinsicsTest, DualSourceOutputsAndNames)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   nir_variable *c0 = io_var(nir_var_shader_out, glsl_float_vector_of_size(4), FRAG_RESULT_DATA0, 0, "color");
   // Both outputs share one location and one name. The index set below is what marks the second as
   // the other blend source, and it ends up in bit 13 of the semantics.
   nir_variable *c1 = io_var(nir_var_shader_out, glsl_float_vector_of_size(4), FRAG_RESULT_DATA0, 1, "color");
   c1->data.index = 1;
   nir_value *v = nir_builder_resize_vector(&b, nir_builder_imm_float(&b, 0.5, 32), 4);
   store(var(c0), v);
   store(var(c1), v);
   nir_shader_ir *copy = nir_shader_clone(mem_ctx, shader);
   EXPECT_TRUE(nir_pass_io_vars_to_intrinsics(shader, IO, slots, 0));
   auto stores = all(nir_intrinsic_store_output);
   ASSERT_EQ(stores.size(), 2u);
   EXPECT_FALSE(sem_bit(stores[0], 13));
   EXPECT_TRUE(sem_bit(stores[1], 13));
   // One copy of the name serves every intrinsic of the body.
   EXPECT_EQ(stores[0]->name, stores[1]->name);
   EXPECT_STREQ(stores[0]->name, "color");

   options.io_option_bits = NIR_IO_DUAL_SRC_BLEND_AS_SLOT;
   // Only the clone is lowered with this option. The second source then gets a slot of its own,
   // which shows as its own bit in the mask of written outputs.
   copy->options = &options;
   EXPECT_TRUE(nir_pass_io_vars_to_intrinsics(copy, IO, slots, 0));
   EXPECT_TRUE(copy->info.outputs_written >> FRAG_RESULT_DUAL_SRC_BLEND & 1);
}

} // namespace

namespace {

TEST_F(IoToIntrinsicsTest, UniformsBecomeUniformLoads)
{
   nir_variable *u = nir_shader_make_variable(shader, nir_var_uniform,
                                              glsl_array_of(glsl_float_vector_of_size(4), 4, 0), "u");
   u->data.driver_location = 7;
   output(0, load(elem(var(u), small_index())));
   EXPECT_TRUE(nir_pass_io_vars_to_intrinsics(shader, nir_var_uniform, slots, 0));
   auto loads = all(nir_intrinsic_load_uniform);
   ASSERT_EQ(loads.size(), 1u);
   EXPECT_EQ(nir_intrinsic_base(loads[0]), 7u);
   // The index is only known at run time, so the range must cover all four elements from base 7,
   // that is slots 7 to 10.
   EXPECT_EQ(nir_intrinsic_range(loads[0]), 4u);
   EXPECT_EQ(nir_intrinsic_dest_type(loads[0]), (uint32_t)nir_type_float32);
   // Nothing is left for a second run.
   EXPECT_FALSE(nir_pass_io_vars_to_intrinsics(shader, nir_var_uniform, slots, 0));
   // The interpreter has no uniform memory: drop the load before tear-down.
   nir_value_move_all_uses(&loads[0]->def, nir_builder_undef(&b, 4, 32));
   nir_instr_remove_and_free(&loads[0]->insn);
}

} // namespace
