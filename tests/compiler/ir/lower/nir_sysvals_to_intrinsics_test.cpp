// System-value reads to intrinsics: the loads each system-value variable becomes, as tables;
// tessellation levels by constant and run-time index; the stage options' derivations; the
// widening of compute built-ins; and the variables leaving the shader in any case.
#include "compiler/ir/lower/nir_subgroup_sysval.h"
#include "var_pass_test_util.h"

namespace {

// Fixture for one read at a time: a test makes a system-value variable, reads it into a test
// output, runs the pass, and asks written() what now produces the output's value.
class SysvalsToIntrinsics : public VarPassTest {
 protected:
   nir_variable *sysvar(unsigned sv, const glsl_type *type)
   {
      nir_variable *v = nir_shader_make_variable(shader, nir_var_system_value, type, "sv");
      v->data.location = (int32_t)sv;
      return v;
   }
   // output(load_deref(var)) with the given result shape.
   nir_intrinsic_insn *read(nir_deref_insn *d, unsigned n, unsigned bits, uint32_t access = 0)
   {
      // The load is assembled by hand so that a table row can choose its width and access flags
      // independently of the variable's type, as the 64-bit workgroup id row does.
      nir_intrinsic_insn *l = nir_intrinsic_alloc(shader, nir_intrinsic_load_deref);
      l->num_components = (uint8_t)n;
      l->src[0].value = &d->def;
      nir_value_setup(&l->insn, &l->def, n, bits);
      nir_intrinsic_set_access(l, access);
      nir_builder_emit_instr(&b, &l->insn);
      // Keeps the result in use and gives written() an output to start from.
      output(0, &l->def);
      return l;
   }
   // Follows the test output back to the instruction that computes its source. It has to be called
   // again after the pass, since the producer is what the pass replaces. The tests that use it
   // emit a single output per shader, so it is clear which one is found.
   nir_insn *written()
   {
      nir_intrinsic_insn *out = nir_insn_as_intrinsic(find(nir_insn_intrinsic, nir_intrinsic_unit_test_output));
      return nir_value_producer(out->src[0].value);
   }
   // The kind is tested first because the conversion to an intrinsic is only valid for that kind.
   static bool is_intrinsic(nir_insn *i, uint32_t id)
   {
      return i->kind == nir_insn_intrinsic && nir_insn_as_intrinsic(i)->intrinsic == id;
   }
};

// Each system value read through its variable, and what reads it afterwards.
TEST_F(SysvalsToIntrinsics, VariableReadsBecomeLoads)
{
   const glsl_type *f2 = glsl_float_vector_of_size(2), *f3 = glsl_float_vector_of_size(3);
   // One row per read. The same system value can appear twice with a different option or access:
   // the instance index is an addition by default but a plain instance id load with the option
   // set, and a volatile helper read gets a different intrinsic from an ordinary one.
   const struct {
      unsigned sv;
      const glsl_type *type;
      unsigned n, bits;
      uint32_t flags; // variable mode flags
      uint8_t option; // instance_index_is_instance_id / device_index_is_zero
      uint32_t access;
      uint32_t produced; // intrinsic, or an ALU opcode with alu set
      bool alu;
      // A value of -2 marks the row whose result is a constant; modes of 0 and up are compared
      // with the intrinsic's own.
      int32_t interp_mode; // -1: not checked
   } cases[] = {
      {SYSTEM_VALUE_INSTANCE_INDEX, glsl_uint_type(), 1, 32, 0, 0, 0, nir_op_iadd, true, -1},
      {SYSTEM_VALUE_INSTANCE_INDEX, glsl_uint_type(), 1, 32, 0, 1, 0, nir_intrinsic_load_instance_id, false, -1},
      {SYSTEM_VALUE_VIEW_INDEX, glsl_uint_type(), 1, 32, 0, 0, 0, nir_intrinsic_load_view_index, false, -1},
      {SYSTEM_VALUE_DEVICE_INDEX, glsl_uint_type(), 1, 32, 0, 1, 0, 0, false, -2},
      {SYSTEM_VALUE_HELPER_INVOCATION, glsl_bool_type(), 1, 1, 0, 0, ACCESS_VOLATILE, nir_intrinsic_is_helper_invocation, false, -1},
      {SYSTEM_VALUE_HELPER_INVOCATION, glsl_bool_type(), 1, 1, 0, 0, 0, nir_intrinsic_load_helper_invocation, false, -1},
      {SYSTEM_VALUE_GLOBAL_INVOCATION_ID, glsl_uint_vector_of_size(3), 3, 32, 0, 0, 0, nir_op_iadd, true, -1},
      {SYSTEM_VALUE_WORKGROUP_ID, glsl_uint_vector_of_size(3), 3, 64, 0, 0, 0, nir_op_iadd, true, -1},
      {SYSTEM_VALUE_BARYCENTRIC_PERSP_PIXEL, f2, 2, 32, 0, 0, 0, nir_intrinsic_load_barycentric_pixel, false, 1},
      {SYSTEM_VALUE_BARYCENTRIC_LINEAR_CENTROID, f2, 2, 32, 0, 0, 0, nir_intrinsic_load_barycentric_centroid, false, 3},
      {SYSTEM_VALUE_BARYCENTRIC_LINEAR_SAMPLE, f2, 2, 32, 0, 0, 0, nir_intrinsic_load_barycentric_sample, false, 3},
      {SYSTEM_VALUE_BARYCENTRIC_PULL_MODEL, f3, 3, 32, 0, 0, 0, nir_intrinsic_load_barycentric_model, false, 0},
      {nir_sysval_barycentric_coord_persp, f3, 3, 32, NIR_VAR_SAMPLE, 0, 0, nir_intrinsic_load_barycentric_coord_sample, false, 1},
      {nir_sysval_barycentric_coord_linear, f3, 3, 32, NIR_VAR_CENTROID, 0, 0, nir_intrinsic_load_barycentric_coord_centroid, false, 3},
      {nir_sysval_barycentric_coord_linear, f3, 3, 32, 0, 0, 0, nir_intrinsic_load_barycentric_coord_pixel, false, 3},
      {SYSTEM_VALUE_SUBGROUP_LT_MASK, glsl_uint_vector_of_size(4), 4, 32, 0, 0, 0, nir_intrinsic_load_subgroup_lt_mask, false, -1},
      {SYSTEM_VALUE_FRAG_COORD, glsl_float_vector_of_size(4), 4, 32, 0, 0, 0, nir_intrinsic_load_frag_coord, false, -1},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << "system value " << c.sv << " option " << int(c.option));
      // Each row needs a fresh shader, or the outputs of earlier rows would still be there for
      // written() to find. TearDown comes first because the framework has already run SetUp once,
      // and it will also tear down the last round.
      TearDown();
      SetUp();
      // One column drives both options; which of them matters depends on the row's system value.
      options.instance_index_is_instance_id = c.option;
      options.device_index_is_zero = c.option;
      nir_variable *v = sysvar(c.sv, c.type);
      // Added with OR because the same word already holds the variable's mode.
      v->data.mode_word |= c.flags;
      read(var(v), c.n, c.bits, c.access);
      EXPECT_TRUE(nir_pass_sysvals_to_intrinsics(shader));
      EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_deref), 0u);
      // The derefs have to go as well as the loads, since they would otherwise refer to a variable
      // that is removed.
      EXPECT_EQ(count(nir_insn_deref), 0u);
      nir_insn *p = written();
      if (c.interp_mode == -2) {
         EXPECT_EQ(p->kind, nir_insn_load_const);
      } else if (c.alu) {
         // Fatal on a mismatch, because the conversion in the next check needs an ALU instruction.
         ASSERT_EQ(p->kind, nir_insn_alu);
         EXPECT_EQ(nir_insn_as_alu(p)->op, c.produced);
      } else {
         ASSERT_TRUE(is_intrinsic(p, c.produced)) << p->kind;
         nir_intrinsic_insn *in = nir_insn_as_intrinsic(p);
         EXPECT_EQ(in->def.num_components, c.n);
         if (c.interp_mode >= 0) {
            EXPECT_EQ(nir_intrinsic_interp_mode(in), (uint32_t)c.interp_mode);
         }
      }
      // The variable list must be empty whichever way the read was rewritten.
      EXPECT_TRUE(nir_seq_list_is_empty(&shader->variables));
   }
}

// Tessellation levels: a constant index reads its component, an index past the end an
// undefined value at the top of the body, a run-time index a select tree.
TEST_F(SysvalsToIntrinsics, TessellationLevelsByIndex)
{
   const glsl_type *outer = glsl_array_of(glsl_float_type(), 4, 0);
   nir_variable *v = sysvar(SYSTEM_VALUE_TESS_LEVEL_OUTER, outer);
   // Index 2 is a constant inside the four-element array, so no select is needed.
   read(elem(var(v), 2), 1, 32);
   EXPECT_TRUE(nir_pass_sysvals_to_intrinsics(shader));
   nir_insn *p = written();
   ASSERT_EQ(p->kind, nir_insn_alu);
   // The level is picked by swizzle: the ALU instruction reads component 2 of a load that fetches
   // all the outer levels at once.
   EXPECT_EQ(nir_insn_as_alu(p)->src[0].swizzle[0], 2u);
   EXPECT_TRUE(is_intrinsic(nir_value_producer(nir_insn_as_alu(p)->src[0].src.value), nir_intrinsic_load_tess_level_outer));

   TearDown();
   SetUp();
   outer = glsl_array_of(glsl_float_type(), 4, 0);
   v = sysvar(SYSTEM_VALUE_TESS_LEVEL_OUTER, outer);
   // Index 5 lies past the last element, 3.
   read(elem(var(v), 5), 1, 32);
   EXPECT_TRUE(nir_pass_sysvals_to_intrinsics(shader));
   EXPECT_EQ(written()->kind, nir_insn_undef);
   // At the very start of the body the undefined value dominates every place that could use it.
   EXPECT_EQ(nir_block_first_insn(entry()), written());

   TearDown();
   SetUp();
   outer = glsl_array_of(glsl_float_type(), 4, 0);
   v = sysvar(SYSTEM_VALUE_TESS_LEVEL_OUTER, outer);
   read(elem(var(v), input(0)), 1, 32);
   EXPECT_TRUE(nir_pass_sysvals_to_intrinsics(shader));
   // Four candidates need three selects, and each select has its own comparison of the index.
   EXPECT_EQ(count(nir_insn_alu, nir_op_bcsel), 3u);
   EXPECT_EQ(count(nir_insn_alu, nir_op_ilt), 3u);
}

// The select tree picks values[index] for every index, and has n - 1 selects.
TEST_F(SysvalsToIntrinsics, SelectByIndexPicksEveryPosition)
{
   // Covers the case with no select at all (n = 1), an even split, and sizes that do not divide
   // evenly.
   for (unsigned n : {1u, 2u, 3u, 5u}) {
      SCOPED_TRACE(n);
      TearDown();
      SetUp();
      // Emptied by hand so that input(0) cannot hand back a value that belongs to the previous
      // round's shader.
      inputs.clear();
      nir_value *values[5];
      for (unsigned i = 0; i < n; i++)
         values[i] = imm(100 + i);
      // The range is half open: 0 is the first candidate and n is one past the last.
      output(0, nir_build_select_by_index(&b, values, input(0), 0, n));
      EXPECT_EQ(count(nir_insn_alu, nir_op_bcsel), n - 1);
      for (unsigned i = 0; i < n; i++) {
         interp_config c;
         // Sets the index that lane 0 reads through input(0). With n = 3 and i = 2 the tree must
         // yield 102.
         c.divergent_inputs[0] = {{i}};
         const interp_result r = interp_run(shader, c);
         EXPECT_EQ(r.unit_outputs.at(0)[0][0], 100u + i);
      }
   }
}

// Options steer the vertex, base-vertex, layer and helper derivations.
TEST_F(SysvalsToIntrinsics, StageOptionsDeriveValues)
{
   // The two helper rows differ only in sample shading, which decides whether the derivation also
   // has to load the sample id.
   const struct {
      uint32_t id;
      uint32_t result_op; // ALU opcode, or the intrinsic with `intrinsic`
      bool intrinsic;
      bool uses_sample_shading;
   } cases[] = {
      {nir_intrinsic_load_vertex_id, nir_op_iadd, false, false},
      {nir_intrinsic_load_base_vertex, nir_op_iand, false, false},
      {nir_intrinsic_load_helper_invocation, nir_op_ieq, false, false},
      {nir_intrinsic_load_helper_invocation, nir_op_ieq, false, true},
   };
   for (const auto &c : cases) {
      for (const uint8_t on : {0, 1}) {
         SCOPED_TRACE(testing::Message() << nir_intrinsic_table[c.id].name << " option " << int(on));
         TearDown();
         SetUp();
         // The vertex id and base vertex rows run in this stage too, so their derivation is seen
         // to depend on the option and not on the stage.
         shader->info.stage = ZORN_SHADER_FRAGMENT;
         shader->info.fs.uses_sample_shading = c.uses_sample_shading;
         // All three options are switched together; the intrinsic in the row decides which one
         // applies.
         options.vertex_id_from_zero_base = options.base_vertex_from_first_vertex = options.keep_sample_mask_in = on;
         // The helper invocation flag is a 1-bit boolean, the other built-ins are 32 bits wide.
         output(0, nir_builder_intrinsic_with_index(&b, c.id, 0, 1, c.id == nir_intrinsic_load_helper_invocation ? 1 : 32));
         // With the options off nothing is rewritten, and the pass must say so.
         EXPECT_EQ(nir_pass_sysvals_to_intrinsics(shader), on != 0);
         nir_insn *p = written();
         if (on) {
            ASSERT_EQ(p->kind, nir_insn_alu);
            EXPECT_EQ(nir_insn_as_alu(p)->op, c.result_op);
            EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_sample_id), c.uses_sample_shading ? 1u : 0u);
         } else {
            EXPECT_TRUE(is_intrinsic(p, c.id));
         }
      }
   }
}

// A fragment shader's layer input becomes the layer id only with the option; other stages keep it.
TEST_F(SysvalsToIntrinsics, LayerInputsOnlyInFragmentShaders)
{
   // Stage 4 is the fragment stage, the one where a rewrite is expected; stage 0 stands for the
   // others.
   for (const unsigned stage : {4u, 0u})
      for (const uint8_t on : {0, 1}) {
         SCOPED_TRACE(testing::Message() << "stage " << stage << " option " << int(on));
         TearDown();
         SetUp();
         shader->info.stage = (uint8_t)stage;
         options.layer_input_from_layer_id = on;
         nir_intrinsic_insn *in = nir_test_intrinsic(shader, nir_intrinsic_load_input, {imm(0)}, 1, 32);
         // The input is recognised by the slot in its I/O semantics; the load_input intrinsic
         // alone does not say what it reads.
         nir_intrinsic_set_io_semantics(in, VARYING_SLOT_LAYER);
         nir_builder_emit_instr(&b, &in->insn);
         output(0, &in->def);
         // Both conditions are needed, so only one of the four combinations changes the shader.
         const bool rewritten = on && stage == 4;
         EXPECT_EQ(nir_pass_sysvals_to_intrinsics(shader), rewritten);
         EXPECT_EQ(is_intrinsic(written(), nir_intrinsic_load_layer_id), rewritten);
      }
}

// Compute built-ins become 32 bits wide, read through a widening conversion; 32-bit ones stay.
// A shader without system-value reads reports no progress but loses its variables anyway.
TEST_F(SysvalsToIntrinsics, ComputeBuiltInsBecome32BitsWide)
{
   // Three 64-bit components, which the pass has to narrow; the index below is 32 bits wide
   // already and must be left alone.
   output(0, nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_workgroup_size, 0, 3, 64));
   output(1, nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_local_invocation_index, 0, 1, 32));
   EXPECT_TRUE(nir_pass_sysvals_to_intrinsics(shader));
   nir_intrinsic_insn *size = nir_insn_as_intrinsic(find(nir_insn_intrinsic, nir_intrinsic_load_workgroup_size));
   EXPECT_EQ(size->def.bit_size, 32u);
   // One conversion widens the whole vector again for its 64-bit reader. The 32-bit index gets
   // none.
   EXPECT_EQ(count(nir_insn_alu, nir_op_u2u64), 1u);
   // Everything is 32 bits wide by now, so a repeated run finds no work.
   EXPECT_FALSE(nir_pass_sysvals_to_intrinsics(shader));

   // Nothing reads this variable, so its removal is the only change. The return value does not
   // count that, and a caller cannot tell from it whether variables were dropped.
   sysvar(SYSTEM_VALUE_VERTEX_ID, glsl_uint_type());
   EXPECT_FALSE(nir_pass_sysvals_to_intrinsics(shader));
   EXPECT_TRUE(nir_seq_list_is_empty(&shader->variables));
}

// An interpolation of the linear barycentric coordinates at an offset keeps the offset.
TEST_F(SysvalsToIntrinsics, InterpolatedBarycentricCoordinates)
{
   nir_variable *v = sysvar(nir_sysval_barycentric_coord_linear, glsl_float_vector_of_size(3));
   nir_value *offset = input(0, 2);
   // The interpolation takes the variable's deref as source 0 and the offset as source 1.
   nir_intrinsic_insn *in = nir_test_intrinsic(shader, nir_intrinsic_interp_deref_at_offset, {&var(v)->def, offset}, 3, 32);
   nir_builder_emit_instr(&b, &in->insn);
   output(0, &in->def);
   EXPECT_TRUE(nir_pass_sysvals_to_intrinsics(shader));
   nir_insn *p = written();
   ASSERT_TRUE(is_intrinsic(p, nir_intrinsic_load_barycentric_coord_at_offset));
   // The very same value is passed on, moved from source 1 to source 0 because the deref is gone.
   EXPECT_EQ(nir_insn_as_intrinsic(p)->src[0].value, offset);
   // The same mode that the table in VariableReadsBecomeLoads expects for the linear coordinates.
   EXPECT_EQ(nir_intrinsic_interp_mode(nir_insn_as_intrinsic(p)), 3u);
}

} // namespace
