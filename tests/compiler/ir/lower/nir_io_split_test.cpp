// IO splitting for the link step: producer and consumer pairs built with the IR builder. The
// arrays and vectors split into element and component variables; the vertex and fragment
// shaders run one after the other in the interpreter before and after, with every IO variable
// at its location (and, for components, at its first component).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "compiler/ir/nir_clone.h"
#include "compiler/ir/lower/nir_io_split.h"
#include "compiler/ir/nir_validate.h"
#include "io_memory_test_util.h"
#include "util/mem/memctx.h"

namespace {

// Builds a vertex shader (the producer) and a fragment shader (the base fixture's own shader)
// around shared varying locations, runs an IO splitting pass on them, and checks the variables,
// derefs and constants it leaves. Tests fill the producer through pb and the consumer through the
// base helpers. Where a result must be preserved, expect_pair_unchanged feeds the vertex outputs
// into the fragment shader before and after the pass and compares both stages. Other tests run the
// pass once on the originals and look only at the IR. Looping tests call TearDown and SetUp
// themselves, so each case starts with two fresh shaders.
class IoSplitTest : public VarPassTest {
 protected:
   // The base SetUp runs first, because the producer is allocated from the mem_ctx and options it
   // leaves behind. Resetting attribute matters when a test calls SetUp again: the cached pointer
   // would otherwise name a variable of the previous producer.
   void SetUp() override
   {
      VarPassTest::SetUp();
      shader->info.stage = ZORN_SHADER_FRAGMENT;
      func->is_entrypoint = 1;
      producer = nir_shader_ir_create(mem_ctx, ZORN_SHADER_VERTEX, &options);
      nir_func_record *f = nir_shader_add_function(producer, "main");
      f->is_entrypoint = 1;
      pimpl = nir_function_make_impl(f);
      pb = nir_builder_at(pimpl, nir_insert_after_block, nir_impl_entry_block(pimpl));
      attribute = nullptr;
   }
   // The first component sits above bit 0 of layout_flags, hence the shift: frac 1 sets 0x2 and
   // frac 3 sets 0x6. The value is ORed in, so it relies on those bits being clear in a new
   // variable, and a frac above 3 would spill into the neighbouring flags. location_frac() reads
   // it back.
   nir_variable *io(nir_shader_ir *s, uint32_t mode, const glsl_type *t, int32_t location,
                    unsigned frac = 0, const char *name = "v")
   {
      nir_variable *v = nir_shader_make_variable(s, mode, t, name);
      v->data.location = location;
      v->data.layout_flags |= (uint8_t)(frac << 1);
      return v;
   }
   nir_variable *out(const glsl_type *t, int32_t location, unsigned frac = 0)
   {
      return io(producer, nir_var_shader_out, t, location, frac, "o");
   }
   nir_variable *in(const glsl_type *t, int32_t location, unsigned frac = 0)
   {
      return io(shader, nir_var_shader_in, t, location, frac, "i");
   }
   nir_deref_insn *pvar(nir_variable *v) { return nir_build_deref_var(&pb, v); }
   nir_deref_insn *pelem(nir_deref_insn *d, int i) { return nir_build_deref_array_imm(&pb, d, (uint64_t)i); }
   nir_deref_insn *pelem(nir_deref_insn *d, nir_value *i) { return nir_build_deref_array(&pb, d, i); }
   // A mask of 0 stands for all components of v, so this helper cannot express a store that writes
   // nothing.
   void pstore(nir_deref_insn *d, nir_value *v, uint32_t mask = 0)
   {
      nir_build_store_deref(&pb, d, v, mask ? mask : nir_full_write_mask(v->num_components), 0);
   }
   // Component c of the producer's vertex attribute (a vec4 input at location 16).
   nir_value *attr(unsigned c, unsigned n = 1)
   {
      // Created on first use, so a producer that stores nothing gets no input variable, and every
      // later call shares the same one.
      if (!attribute)
         attribute = io(producer, nir_var_shader_in, glsl_float_vector_of_size(4), 16, 0, "attr");
      // Each call emits its own load at the builder's cursor; only the variable is cached, not the
      // loaded value.
      nir_value *v = nir_build_load_deref(&pb, pvar(attribute), 0);
      // At most four components can be picked. The index wraps, so attr(1, 4) yields components 1,
      // 2, 3, 0. Stores that start at different components therefore carry different values, and
      // an element landing in the wrong slot shows up in the comparison.
      nir_scalar_pick picks[4];
      for (unsigned i = 0; i < n; i++)
         picks[i] = {v, (c + i) % 4};
      return nir_builder_vec_from_scalars(&pb, picks, n);
   }
   // A run-time index of the producer (the attribute's bits, reduced to 0 or 1).
   nir_value *pindex()
   {
      nir_value *bits = attr(0);
      // The attribute's raw bits are masked as an integer, so the index differs between runs and
      // invocations but stays inside any array of two or more elements.
      return nir_builder_alu_2src(&pb, nir_op_iand, bits, nir_builder_imm_int(&pb, 1, 32));
   }
   // Copies the semantic location into the driver location, so the two shaders of a pair agree on
   // where a varying lives. It has to run again after a pass: the second element of an array at
   // location 32 is then a variable of its own and must be addressed at 33.
   static void place_at_locations(nir_shader_ir *s)
   {
      for (nir_seq_link *l = nir_seq_list_first(&s->variables); l; l = nir_seq_link_next(l)) {
         nir_variable *v = nir_link_owner<nir_variable>(l);
         if (nir_var_mode(&v->data) & (nir_var_shader_in | nir_var_shader_out))
            v->data.driver_location = (uint32_t)v->data.location;
      }
   }
   // Returns the validator's messages, or an empty string for a valid shader, so that a failing
   // EXPECT_EQ prints the reason. The message buffer belongs to the caller of the validator and is
   // freed here after it has been copied.
   static std::string check(nir_shader_ir *s)
   {
      char *messages = nullptr;
      nir_validate_shader(s, &messages);
      std::string out = messages ? messages : "";
      if (messages)
         memctx_free(messages);
      return out;
   }
   // The vertex shader's output block and the fragment shader's results, on random vertex
   // attributes.
   std::pair<interp_result, interp_result> run_pair(nir_shader_ir *vs, nir_shader_ir *fs,
                                                    uint64_t seed, bool components)
   {
      interp_config c;
      c.workgroup_size[0] = 4;
      c.io_first_component = components;
      // One zeroed input block for each of the four invocations, sized before the randomising
      // step. The comparison in expect_pair_unchanged depends on equal seeds giving equal
      // attributes.
      c.inputs.assign(4, std::vector<uint8_t>(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES, 0));
      c = interp_randomise(c, seed);
      const interp_result v = interp_run(vs, c);
      // EXPECT is used because the function returns a value, and gtest's ASSERT macros only
      // compile in functions returning void.
      EXPECT_EQ(v.status, interp_ok) << v.message;
      interp_config f;
      f.workgroup_size[0] = 4;
      f.io_first_component = components;
      // The output block of vertex invocation n becomes the input block of fragment invocation n,
      // with no interpolation in between. This configuration is not randomised, so the vertex
      // outputs are the only data here that changes with the seed.
      f.inputs = v.outputs;
      const interp_result r = interp_run(fs, f);
      EXPECT_EQ(r.status, interp_ok) << r.message;
      return {v, r};
   }
   // Runs the pass on copies of the pair and on the pair itself; the copies compute what the
   // originals did, and both results are valid.
   void expect_pair_unchanged(const std::function<void(nir_shader_ir *, nir_shader_ir *)> &pass,
                              bool components = false)
   {
      ASSERT_EQ(check(producer), "");
      ASSERT_EQ(validate(), "");
      // Placed before cloning, so the originals and the copies start from the same driver
      // locations.
      place_at_locations(producer);
      place_at_locations(shader);
      nir_shader_ir *vs = nir_shader_clone(mem_ctx, producer);
      nir_shader_ir *fs = nir_shader_clone(mem_ctx, shader);
      pass(vs, fs);
      EXPECT_EQ(check(vs), "");
      EXPECT_EQ(check(fs), "");
      // The variables that the pass has just made need driver locations as well, otherwise the
      // interpreter would not find them where the other stage and the reference run put them.
      place_at_locations(vs);
      place_at_locations(fs);
      // Both pairs get the same seed in each round. Vertex outputs and fragment results are
      // compared separately, which tells an error in the producer from one in the consumer.
      for (uint64_t seed = 1; seed <= 6; seed++) {
         const auto before = run_pair(producer, shader, seed, components);
         const auto after = run_pair(vs, fs, seed, components);
         EXPECT_EQ(interp_compare(before.first, after.first), "") << "vertex outputs";
         EXPECT_EQ(interp_compare(before.second, after.second), "") << "fragment results";
      }
      // Only now may the originals change. The tests hold pointers to their variables and inspect
      // them after this call, so the pass has to run on these shaders too and not just on the
      // clones.
      pass(producer, shader);
      EXPECT_EQ(check(producer), "");
   }
   // Lists the variables in the order of the shader's list, which the expected vectors in the
   // tests spell out. The mode is compared for equality, so pass a single mode: a combination of
   // inputs and outputs would match no variable that has just one of them.
   static std::vector<nir_variable *> vars(nir_shader_ir *s, uint32_t mode)
   {
      std::vector<nir_variable *> out;
      for (nir_seq_link *l = nir_seq_list_first(&s->variables); l; l = nir_seq_link_next(l)) {
         nir_variable *v = nir_link_owner<nir_variable>(l);
         if (nir_var_mode(&v->data) == mode)
            out.push_back(v);
      }
      return out;
   }
   static std::vector<int32_t> locations(nir_shader_ir *s, uint32_t mode)
   {
      std::vector<int32_t> out;
      for (nir_variable *v : vars(s, mode))
         out.push_back(v->data.location);
      return out;
   }
   // First component of each variable in list order, original vectors included. After scalarizing,
   // the leading entry is therefore the vector variable itself.
   static std::vector<unsigned> components_of(nir_shader_ir *s, uint32_t mode)
   {
      std::vector<unsigned> out;
      for (nir_variable *v : vars(s, mode))
         out.push_back(v->data.location_frac());
      return out;
   }
   // Compares by pointer and reads the mode from v, so v must still be allocated even when the
   // pass has taken it out of the list.
   static bool listed(nir_shader_ir *s, nir_variable *v)
   {
      for (nir_variable *x : vars(s, nir_var_mode(&v->data)))
         if (x == v)
            return true;
      return false;
   }
   // Drops the progress flag so that the pass fits the callback type of expect_pair_unchanged.
   // Tests that care about the flag call the pass directly.
   static void split_arrays(nir_shader_ir *vs, nir_shader_ir *fs)
   {
      nir_pass_io_array_elements_split(vs, fs);
   }

   // The producer and its builder mirror the shader, impl and builder that the base fixture holds
   // for the consumer. All of them are replaced by each SetUp, so no pointer into them may be
   // carried over a reset.
   nir_shader_ir *producer = nullptr;
   nir_func_body *pimpl = nullptr;
   nir_build_ctx pb;
   nir_variable *attribute = nullptr;
};

// The tests compare types with EXPECT_EQ on pointers, which relies on equal types being the same
// object while the type cache lives.
const glsl_type *vec(unsigned n)
{
   return glsl_float_vector_of_size(n);
}

const glsl_type *mat3()
{
   return glsl_builtin_numeric_lookup(GLSL_TYPE_FLOAT, 3, 3);
}

// ---- Arrays into element variables ---------------------------------------------------------------

TEST_F(IoSplitTest, AVectorArrayBecomesOneVariablePerElementInBothShaders)
{
   nir_variable *o = out(glsl_array_of(vec(4), 3, 0), VARYING_SLOT_VAR0);
   for (int e = 0; e < 3; e++)
      pstore(pelem(pvar(o), e), attr((unsigned)e, 4));
   // Read from element 2 down to 0, to show that a consumer variable's location comes from the
   // index and not from the order in which the variables are made.
   nir_variable *i = in(glsl_array_of(vec(4), 3, 0), VARYING_SLOT_VAR0);
   for (int e = 2; e >= 0; e--)
      output((uint32_t)e, load(elem(var(i), e)));
   expect_pair_unchanged(split_arrays);
   EXPECT_FALSE(listed(producer, o));
   EXPECT_FALSE(listed(shader, i));
   EXPECT_EQ(locations(producer, nir_var_shader_out), (std::vector<int32_t>{32, 33, 34}));
   // The consumer met its elements last to first.
   EXPECT_EQ(locations(shader, nir_var_shader_in), (std::vector<int32_t>{34, 33, 32}));
   for (nir_variable *v : vars(shader, nir_var_shader_in))
      EXPECT_EQ(v->type, vec(4));
}

// Both shaders have to agree on the layout of a varying. One run-time index, on either side, must
// therefore stop the split in the other shader too, even though its own indices are all constants.
TEST_F(IoSplitTest, ANonConstantIndexInEitherShaderKeepsTheArrayWholeInBoth)
{
   for (bool indirect_in_producer : {true, false}) {
      SCOPED_TRACE(indirect_in_producer ? "producer" : "consumer");
      // gtest has already run SetUp once, so the loop begins by tearing that fixture down. Both
      // shaders are then rebuilt for each side.
      TearDown();
      SetUp();
      nir_variable *o = out(glsl_array_of(vec(4), 2, 0), VARYING_SLOT_VAR0 + 1);
      pstore(pelem(pvar(o), 0), attr(0, 4));
      if (indirect_in_producer)
         pstore(pelem(pvar(o), pindex()), attr(1, 4));
      else
         pstore(pelem(pvar(o), 1), attr(1, 4));
      nir_variable *i = in(glsl_array_of(vec(4), 2, 0), VARYING_SLOT_VAR0 + 1);
      output(0, load(elem(var(i), 0)));
      if (indirect_in_producer)
         output(1, load(elem(var(i), 1)));
      else
         output(1, load(elem(var(i), alu2(nir_op_iand, input(0), imm(1)))));
      // Called on the originals without the interpreter, since nothing is expected to change: no
      // progress, the same variables and one per shader.
      EXPECT_FALSE(nir_pass_io_array_elements_split(producer, shader));
      EXPECT_EQ(check(producer), "");
      EXPECT_TRUE(listed(producer, o));
      EXPECT_TRUE(listed(shader, i));
      EXPECT_EQ(vars(producer, nir_var_shader_out).size(), 1u);
      EXPECT_EQ(vars(shader, nir_var_shader_in).size(), 1u);
   }
}

// A mat3 takes one slot per column. Starting at VAR0 + 1, which is 33, its columns land at 33, 34
// and 35 as three-component vectors.
TEST_F(IoSplitTest, AMatrixBecomesOneVariablePerColumn)
{
   nir_variable *o = out(mat3(), VARYING_SLOT_VAR0 + 1);
   for (int c = 0; c < 3; c++)
      pstore(pelem(pvar(o), c), attr((unsigned)c, 3));
   nir_variable *i = in(mat3(), VARYING_SLOT_VAR0 + 1);
   for (int c = 0; c < 3; c++)
      output((uint32_t)c, load(elem(var(i), c)));
   expect_pair_unchanged(split_arrays);
   EXPECT_EQ(locations(shader, nir_var_shader_in), (std::vector<int32_t>{33, 34, 35}));
   EXPECT_EQ(locations(producer, nir_var_shader_out), (std::vector<int32_t>{33, 34, 35}));
   for (nir_variable *v : vars(shader, nir_var_shader_in))
      EXPECT_EQ(v->type, vec(3));
}

// The slot is the base plus a * 2 + e, so [1][0] goes to 32 + 2 = 34 and [0][1] to 32 + 1 = 33.
// The consumer reads just these two, and gets variables for these two only, in the order of its
// loads.
TEST_F(IoSplitTest, AnArrayOfArraysSplitsEveryElementAtItsSlot)
{
   const glsl_type *t = glsl_array_of(glsl_array_of(vec(2), 2, 0), 2, 0);
   nir_variable *o = out(t, VARYING_SLOT_VAR0);
   for (int a = 0; a < 2; a++)
      for (int e = 0; e < 2; e++)
         pstore(pelem(pelem(pvar(o), a), e), attr((unsigned)(a * 2 + e), 2));
   nir_variable *i = in(t, VARYING_SLOT_VAR0);
   output(0, load(elem(elem(var(i), 1), 0)));
   output(1, load(elem(elem(var(i), 0), 1)));
   expect_pair_unchanged(split_arrays);
   EXPECT_EQ(locations(producer, nir_var_shader_out), (std::vector<int32_t>{32, 33, 34, 35}));
   EXPECT_EQ(locations(shader, nir_var_shader_in), (std::vector<int32_t>{34, 33}));
}

// In a geometry input the outer dimension, 3 here, selects the vertex and is not part of the
// varying's slots. Only the inner array of two is split, so each new variable is a vec4[3].
TEST_F(IoSplitTest, APerVertexInputKeepsItsVertexDimension)
{
   shader->info.stage = ZORN_SHADER_GEOMETRY;
   nir_variable *i = in(glsl_array_of(glsl_array_of(vec(4), 2, 0), 3, 0), VARYING_SLOT_VAR0);
   output(0, load(elem(elem(var(i), 2), 1)));
   // A run-time vertex index does not block the split, because only the inner index, constant 0
   // here, has to pick a variable.
   output(1, load(elem(elem(var(i), alu2(nir_op_iand, input(0), imm(1))), 0)));
   EXPECT_TRUE(nir_pass_io_array_elements_split(producer, shader));
   EXPECT_FALSE(listed(shader, i));
   ASSERT_EQ(vars(shader, nir_var_shader_in).size(), 2u);
   EXPECT_EQ(locations(shader, nir_var_shader_in), (std::vector<int32_t>{33, 32}));
   for (nir_variable *v : vars(shader, nir_var_shader_in))
      EXPECT_EQ(v->type, glsl_array_of(vec(4), 3, 0));
   // Every access indexes its element variable by the vertex it read before.
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *insn) {
      // The array deref must sit directly on the variable: one level for the vertex is left, and
      // the element level has gone into the choice of variable.
      if (nir_intrinsic_insn *ld = nir_insn_as_intrinsic_of(insn, nir_intrinsic_load_deref)) {
         nir_deref_insn *d = nir_value_deref(ld->src[0].value);
         ASSERT_EQ(d->deref_type, nir_deref_type_array);
         EXPECT_EQ(nir_deref_parent(d)->deref_type, nir_deref_type_var);
      }
   });
}

TEST_F(IoSplitTest, VariablesThatAreNeverSplit)
{
   // The types are made after each fixture reset, which releases the type cache.
   using type_fn = const glsl_type *(*)();
   const type_fn array2 = [] { return glsl_array_of(vec(4), 2, 0); };
   // Each case differs from a splittable vec4[2] at VAR0 in one property, so a case that does get
   // split points at the check that failed to hold it back.
   struct never_case {
      const char *what;
      int32_t location;
      type_fn type;
      uint8_t layout_flags, view_flags;
   } cases[] = {
      {"below the generic slots", VARYING_SLOT_VAR0 - 1, array2, 0, 0},
      {"compact", VARYING_SLOT_VAR0, [] { return glsl_array_of(glsl_float_type(), 2, 0); },
       NIR_VAR_COMPACT, 0},
      {"per view", VARYING_SLOT_VAR0, array2, 0, NIR_VAR_PER_VIEW},
      {"no IO split", VARYING_SLOT_VAR0, array2, NIR_VAR_NO_IO_SPLIT, 0},
      {"array of structs", VARYING_SLOT_VAR0,
       [] { return glsl_array_of(io_test_struct({vec(4)}), 2, 0); }, 0, 0},
      {"a vector", VARYING_SLOT_VAR0, [] { return vec(4); }, 0, 0},
      // Locations past the indirect-slot set have no slot bit to look at: left whole.
      {"past the slot set", VARYING_SLOT_VAR0_16BIT + 3, array2, 0, 0},
   };
   for (const never_case &c : cases) {
      SCOPED_TRACE(c.what);
      TearDown();
      SetUp();
      nir_variable *o = out(c.type(), c.location);
      o->data.layout_flags |= c.layout_flags;
      o->data.view_flags |= c.view_flags;
      // For the plain vector case this indexes into the vec4 itself and yields a single float
      // component, so the access is legal for each type in the table.
      nir_deref_insn *d = pelem(pvar(o), 1);
      if (glsl_type_is_struct(d->type))
         d = nir_build_deref_struct(&pb, d, 0);
      // The width follows the deref: four components for a vec4 element or struct member, one for
      // the compact array and the indexed vector.
      pstore(d, attr(0, d->type->vector_elements));
      EXPECT_FALSE(nir_pass_io_array_elements_split(producer, shader));
      EXPECT_EQ(check(producer), "");
      EXPECT_TRUE(listed(producer, o));
      EXPECT_EQ(vars(producer, nir_var_shader_out).size(), 1u);
   }
}

// Runs the marking of indirect slots with a location beyond the range it tracks. The return value
// is not checked; what counts is that both arrays are still listed afterwards.
TEST_F(IoSplitTest, AnIndirectAccessPastTheSlotSetStaysInBounds)
{
   // A run-time index of an array at a location the slot set cannot hold: nothing is marked
   // (no write past the set) and the array stays whole.
   nir_variable *o = out(glsl_array_of(vec(4), 4, 0), VARYING_SLOT_VAR0_16BIT + 15);
   pstore(pelem(pvar(o), pindex()), attr(0, 4));
   nir_variable *i = in(glsl_array_of(vec(4), 4, 0), VARYING_SLOT_VAR0_16BIT + 15);
   output(0, load(elem(var(i), alu2(nir_op_iand, input(0), imm(3)))));
   nir_pass_io_array_elements_split(producer, shader);
   EXPECT_TRUE(listed(producer, o));
   EXPECT_TRUE(listed(shader, i));
}

// Indices 5 and 7 lie outside an array of three. Such an access has no element variable to go to,
// so the store has to disappear and the load has to become a constant.
TEST_F(IoSplitTest, AConstantIndexPastTheEndReadsZeroAndWritesNothing)
{
   nir_variable *o = out(glsl_array_of(vec(4), 3, 0), VARYING_SLOT_VAR0);
   pstore(pelem(pvar(o), 0), attr(0, 4));
   pstore(pelem(pvar(o), 5), attr(1, 4));
   nir_variable *i = in(glsl_array_of(vec(4), 3, 0), VARYING_SLOT_VAR0);
   nir_value *past = load(elem(var(i), 7));
   output(0, past);
   output(1, load(elem(var(i), 0)));
   nir_pass_io_array_elements_split(producer, shader);
   EXPECT_EQ(check(producer), "");
   // Of the two stores, only the one to element 0 is left.
   EXPECT_EQ(count(producer, nir_insn_intrinsic, nir_intrinsic_store_deref), 1u);
   nir_intrinsic_insn *first = nullptr;
   // The walk goes in program order, so the first test output is the one fed by the load at index
   // 7.
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *insn) {
      if (nir_intrinsic_insn *u = nir_insn_as_intrinsic_of(insn, nir_intrinsic_unit_test_output))
         if (!first)
            first = u;
   });
   ASSERT_NE(first, nullptr);
   nir_insn *zero = nir_value_producer(first->src[0].value);
   // An ASSERT, because the reads below treat the instruction as a constant.
   ASSERT_EQ(zero->kind, (uint8_t)nir_insn_load_const);
   EXPECT_EQ(zero->kind == nir_insn_load_const ? nir_insn_as_load_const(zero)->def.num_components : 0, 4);
   for (unsigned c = 0; c < 4; c++)
      EXPECT_EQ(nir_insn_as_load_const(zero)->value[c].u32, 0u);
   // Only the load of element 0 made a variable; the one past the end left no input behind.
   EXPECT_EQ(locations(shader, nir_var_shader_in), (std::vector<int32_t>{32}));
}

// Each vec3 element covers 3 components of 4 bytes, so the offsets step by 12 from the array's
// own: 8, 20, 32.
TEST_F(IoSplitTest, ElementsOfAnArrayWithATransformFeedbackOffsetMoveAlongByTheirComponents)
{
   nir_variable *o = out(glsl_array_of(vec(3), 3, 0), VARYING_SLOT_VAR0);
   o->data.io_flags |= NIR_VAR_IO_HAS_XFB_OFFSET;
   o->data.xfb_offset = 8;
   for (int e = 0; e < 3; e++)
      pstore(pelem(pvar(o), e), attr(0, 3));
   nir_pass_io_array_elements_split(producer, shader);
   std::vector<unsigned> offsets;
   for (nir_variable *v : vars(producer, nir_var_shader_out))
      offsets.push_back(v->data.xfb_offset);
   EXPECT_EQ(offsets, (std::vector<unsigned>{8, 20, 32}));
}

// ---- Vectors into component variables ------------------------------------------------------------

void scalarize_pair(nir_shader_ir *vs, nir_shader_ir *fs)
{
   nir_pass_io_vector_vars_scalarize(vs, nir_var_shader_out);
   nir_pass_io_vector_vars_scalarize(fs, nir_var_shader_in);
}

// Mask 0x5 names components 0 and 2. Two single-component stores replace the vector store, and
// components 1 and 3 get no variable.
TEST_F(IoSplitTest, AMaskedStoreWritesOnlyTheComponentsItNames)
{
   nir_variable *o = out(vec(4), VARYING_SLOT_VAR0);
   pstore(pvar(o), attr(0, 4), 0x5);
   nir_variable *i = in(vec(4), VARYING_SLOT_VAR0);
   output(0, load(var(i)));
   // The second argument makes the interpreter place variables by their first component as well.
   // Components 0 and 2 share one location, so the location alone could not tell them apart.
   expect_pair_unchanged(scalarize_pair, true);
   // The vector variable stays; components 0 and 2 get variables of their own.
   EXPECT_TRUE(listed(producer, o));
   EXPECT_EQ(components_of(producer, nir_var_shader_out), (std::vector<unsigned>{0, 0, 2}));
   EXPECT_EQ(count(producer, nir_insn_intrinsic, nir_intrinsic_store_deref), 2u);
   nir_impl_walk_insns(pimpl, [&](nir_bblock *, nir_insn *insn) {
      if (nir_intrinsic_insn *st = nir_insn_as_intrinsic_of(insn, nir_intrinsic_store_deref)) {
         EXPECT_EQ(st->num_components, 1);
         EXPECT_EQ(nir_intrinsic_write_mask(st), 1u);
         EXPECT_EQ(nir_value_deref(st->src[0].value)->var->type, glsl_float_type());
      }
   });
}

// A vec3 whose first component is 1 covers components 1 to 3 of the slot. The producer stores the
// attribute rotated by one, so the consumer's x comes from slot component 1, which holds attribute
// component 2.
TEST_F(IoSplitTest, ALoadFromTheSecondComponentGathersTheComponentsItReads)
{
   nir_variable *o = out(vec(4), VARYING_SLOT_VAR0 + 2);
   pstore(pvar(o), attr(1, 4));
   nir_variable *i = in(vec(3), VARYING_SLOT_VAR0 + 2, 1);
   nir_value *v = load(var(i));
   output(0, v);
   output(1, load(var(i))); // a second load reuses the same component variables
   expect_pair_unchanged(scalarize_pair, true);
   EXPECT_EQ(components_of(shader, nir_var_shader_in), (std::vector<unsigned>{1, 1, 2, 3}));
   // Each of the two loads becomes three scalar loads and one vec3 that gathers them: 2 gathers
   // and 6 loads in all, on just three component variables.
   EXPECT_EQ(count(nir_insn_alu, nir_op_vec3), 2u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_load_deref), 6u);
}

// Unlike the split into elements, this one keeps the array, so a run-time index is allowed:
// element k of a vec2[3] becomes element k of two float[3] variables.
TEST_F(IoSplitTest, AnArrayOfVectorsBecomesArraysOfScalarsWithTheSameIndex)
{
   nir_variable *o = out(glsl_array_of(vec(2), 3, 0), VARYING_SLOT_VAR0);
   nir_value *k = pindex();
   pstore(pelem(pvar(o), k), attr(0, 2));
   // The run-time index is 0 or 1, so this store to element 2 cannot overlap the one above.
   pstore(pelem(pvar(o), 2), attr(2, 2));
   nir_variable *i = in(glsl_array_of(vec(2), 3, 0), VARYING_SLOT_VAR0);
   output(0, load(elem(var(i), alu2(nir_op_iand, input(0), imm(1)))));
   output(1, load(elem(var(i), 2)));
   expect_pair_unchanged(scalarize_pair, true);
   // The original vec2 array is still in the list and keeps its type, so it is skipped.
   for (nir_variable *v : vars(shader, nir_var_shader_in))
      if (v != i) {
         EXPECT_EQ(v->type, glsl_array_of(glsl_float_type(), 3, 0));
      }
   nir_impl_walk_insns(pimpl, [&](nir_bblock *, nir_insn *insn) {
      if (nir_intrinsic_insn *st = nir_insn_as_intrinsic_of(insn, nir_intrinsic_store_deref)) {
         nir_deref_insn *d = nir_value_deref(st->src[0].value);
         ASSERT_EQ(d->deref_type, nir_deref_type_array);
         EXPECT_EQ(d->type, glsl_float_type());
      }
   });
}

// Location 3 is split for a vertex shader but not for a fragment shader, where only inputs from
// VAR0 on qualify.
TEST_F(IoSplitTest, VertexInputsSplitAtEveryLocationOtherStagesFromTheGenericSlots)
{
   struct stage_case {
      unsigned stage;
      int32_t location;
      bool split;
   } cases[] = {
      {ZORN_SHADER_VERTEX, 3, true},
      {ZORN_SHADER_FRAGMENT, 3, false},
      {ZORN_SHADER_FRAGMENT, VARYING_SLOT_VAR0, true},
   };
   for (const stage_case &c : cases) {
      SCOPED_TRACE(c.stage);
      TearDown();
      SetUp();
      shader->info.stage = c.stage;
      nir_variable *i = in(vec(2), c.location);
      output(0, load(var(i)));
      EXPECT_EQ(nir_pass_io_vector_vars_scalarize(shader, nir_var_shader_in), c.split);
      // A split leaves three variables: the original vec2 plus one for each of its components.
      EXPECT_EQ(vars(shader, nir_var_shader_in).size(), c.split ? 3u : 1u);
   }
}

TEST_F(IoSplitTest, AccessesThatStayWhole)
{
   using type_fn = const glsl_type *(*)();
   // mode_bits goes into mode_word and layout_flags into the field of the same name, because the
   // properties under test live in two different words of the variable.
   struct whole_case {
      const char *what;
      type_fn type;
      uint32_t mode_bits;
      uint8_t layout_flags;
   } cases[] = {
      {"one component", [] { return glsl_float_type(); }, 0, 0},
      {"64-bit", [] { return glsl_double_vector_of_size(2); }, 0, 0},
      {"patch", [] { return vec(4); }, NIR_VAR_PATCH, 0},
      {"compact", [] { return vec(4); }, 0, NIR_VAR_COMPACT},
      {"no IO split", [] { return vec(4); }, 0, NIR_VAR_NO_IO_SPLIT},
      {"no scalar split", [] { return vec(4); }, 0, NIR_VAR_NO_SCALAR_SPLIT},
      {"matrix column", [] { return mat3(); }, 0, 0},
      {"struct member", [] { return io_test_struct({vec(4)}); }, 0, 0},
   };
   for (const whole_case &c : cases) {
      SCOPED_TRACE(c.what);
      TearDown();
      SetUp();
      nir_variable *i = in(c.type(), VARYING_SLOT_VAR0);
      i->data.mode_word |= c.mode_bits;
      i->data.layout_flags |= c.layout_flags;
      // Walks down to something loadable: the first member of a struct, column 1 of a matrix, or
      // the variable itself. The last two table rows thus test vectors reached through a path, not
      // through a plain variable.
      nir_deref_insn *d = var(i);
      if (glsl_type_is_struct(d->type))
         d = member(d, 0);
      else if (glsl_type_is_matrix(d->type))
         d = elem(d, 1);
      output(0, load(d));
      EXPECT_FALSE(nir_pass_io_vector_vars_scalarize(shader, nir_var_shader_in));
      EXPECT_EQ(vars(shader, nir_var_shader_in).size(), 1u);
   }
}

TEST_F(IoSplitTest, AVectorReachingPastItsSlotWrapsItsComponentsIntoTheSlot)
{
   // A four-component input that claims first component 1 names components 1, 2, 3 and then
   // 4: the last wraps to component 0 of the slot rather than past the four variables.
   nir_variable *i = in(vec(4), VARYING_SLOT_VAR0, 1);
   output(0, load(var(i)));
   EXPECT_TRUE(nir_pass_io_vector_vars_scalarize(shader, nir_var_shader_in));
   // The leading 1 is the original vector. The new variables follow as (1 + c) % 4 for c from 0 to
   // 3.
   EXPECT_EQ(components_of(shader, nir_var_shader_in), (std::vector<unsigned>{1, 1, 2, 3, 0}));
}

// Runs the pass for one mode at a time and uses the number of stores to show that the other mode
// was left alone.
TEST_F(IoSplitTest, TheModesArgumentChoosesInputsOrOutputs)
{
   // The offset of 32 lifts the output into the generic range, since a fragment shader's variables
   // below VAR0 would not be split.
   nir_variable *o = io(shader, nir_var_shader_out, vec(4), FRAG_RESULT_DATA0 + 32);
   store(var(o), input(0, 4));
   nir_variable *i = in(vec(2), VARYING_SLOT_VAR0);
   output(0, load(var(i)));
   EXPECT_TRUE(nir_pass_io_vector_vars_scalarize(shader, nir_var_shader_in));
   // Still the one vector store: the input run must not touch outputs. The output run below turns
   // it into four.
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_deref), 1u);
   EXPECT_TRUE(nir_pass_io_vector_vars_scalarize(shader, nir_var_shader_out));
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_deref), 4u);
   // A repeated run reports no progress. The vector variables are still listed, but no access to
   // them is left to split.
   EXPECT_FALSE(nir_pass_io_vector_vars_scalarize(shader, nir_var_shader_in | nir_var_shader_out));
}

} // namespace
