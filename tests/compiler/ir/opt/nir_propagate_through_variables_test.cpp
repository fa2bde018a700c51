// Value propagation through variables: loads read stored values and earlier copies, redundant
// stores go, knowledge is dropped at joins, loops, barriers and calls; and random programs of
// stores, loads, copies, atomics, barriers and terminates over local and buffer variables run
// the same before and after this pass and the other late clean-ups.
#include <functional>
#include <random>

#include "compiler/ir/opt/nir_opt.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "late_opt_test_util.h"

namespace {

class PropagateThroughVariables : public LateOptTest {
 protected:
   const glsl_type *uvec4() { return glsl_uint_vector_of_size(4); }
   void check(bool progress)
   {
      expect_same_results([progress](nir_shader_ir *s) {
         EXPECT_EQ(nir_pass_propagate_through_variables(s), progress);
      });
      EXPECT_EQ(nir_pass_propagate_through_variables(shader), progress);
   }
   unsigned loads() { return count(nir_insn_intrinsic, nir_intrinsic_load_deref); }
   unsigned stores() { return count(nir_insn_intrinsic, nir_intrinsic_store_deref); }
};

TEST_F(PropagateThroughVariables, AStoredValueIsRead)
{
   nir_variable *v = local(glsl_uint_type());
   nir_value *x = input(0);
   store(var(v), x);
   output(0, load(var(v)));
   check(true);
   EXPECT_EQ(loads(), 0u);
   nir_intrinsic_insn *o = nir_insn_as_intrinsic(find(nir_insn_intrinsic, nir_intrinsic_unit_test_output));
   EXPECT_EQ(nir_scalar_follow_copies(o->src[0].value, 0).value, x);
}

// Stores to 4096 elements of one array: the pass keeps what the last few hundred hold (each
// write compares itself with what the variable keeps, so that it stays linear in the stores),
// forgets the rest, and every load still reads the right value.
TEST_F(PropagateThroughVariables, ManyElementsOfOneArrayKeepTheLatestStores)
{
   constexpr int N = 4096;
   nir_variable *a = local(glsl_array_of(glsl_uint_type(), N, 0));
   for (int i = 0; i < N; i++)
      store(elem(var(a), i), imm((uint64_t)i * 3 + 1));
   output(0, load(elem(var(a), 0)));     // stored first: forgotten, read from the array
   output(1, load(elem(var(a), N - 1))); // stored last: known
   check(true);
   EXPECT_EQ(loads(), 1u);
}

TEST_F(PropagateThroughVariables, APartialStoreLeavesTheLoadForTheRest)
{
   nir_variable *v = local(uvec4());
   store(var(v), input(0, 4));
   nir_if_node *nif = nir_builder_open_if(&b, alu2(nir_op_ieq, input(1), imm(0)));
   store(var(v), input(2, 4)); // the value is unknown after the if
   nir_builder_close_if(&b, nif);
   store(elem(var(v), 0), input(3));
   output(0, load(var(v)));
   check(true);
   EXPECT_EQ(loads(), 1u); // still read for y, z and w
   EXPECT_EQ(count(nir_insn_alu, nir_op_vec4), 1u);
}

TEST_F(PropagateThroughVariables, IfsAndLoopsDropWhatTheyMayWrite)
{
   nir_variable *v = local(glsl_uint_type(), "v");
   store(var(v), input(0));
   nir_if_node *nif = nir_builder_open_if(&b, alu2(nir_op_ieq, input(1), imm(0)));
   store(var(v), input(2));
   nir_builder_open_else(&b, nif);
   output(0, load(var(v))); // still known in the else branch
   nir_builder_close_if(&b, nif);
   output(1, load(var(v)));  // unknown after the if
   // A loop that stores to v: its head does not see the store before it.
   nir_variable *n = local(glsl_uint_type(), "n");
   store(var(n), imm(0));
   store(var(v), input(3));
   nir_loop_node *loop = nir_builder_open_loop(&b);
   nir_value *i = load(var(n));
   output(2, load(var(v)));
   nir_if_node *done = nir_builder_open_if(&b, alu2(nir_op_uge, i, imm(2)));
   nir_builder_emit_instr(&b, &nir_jump_alloc(shader, nir_jump_break)->insn);
   nir_builder_close_if(&b, done);
   store(var(v), alu2(nir_op_iadd, load(var(v)), imm(1)));
   store(var(n), alu2(nir_op_iadd, i, imm(1)));
   nir_builder_close_loop(&b, loop);
   check(true);
   // Left: the load after the if and, in the loop, those of n and the first of v (the second
   // reads what the first found).
   EXPECT_EQ(loads(), 3u);
}

TEST_F(PropagateThroughVariables, CopiesAreReadThrough)
{
   const glsl_type *arr = glsl_array_of(uvec4(), 4, 0);
   nir_variable *w = local(arr, "w"), *v = local(arr, "v");
   for (int k = 0; k < 4; k++)
      store(elem(var(w), k), input((uint32_t)k, 4));
   copy(var(v), var(w));
   output(0, load(elem(var(v), alu2(nir_op_iand, input(9), imm(3)))));
   check(true);
   nir_intrinsic_insn *l = nir_insn_as_intrinsic(find(nir_insn_intrinsic, nir_intrinsic_load_deref));
   ASSERT_NE(l, nullptr);
   nir_deref_insn *d = nir_value_deref(l->src[0].value);
   EXPECT_EQ(nir_deref_chain_root(d)->var, w);
}

// A recorded copy names its source: a later write to the source, however it comes, ends the
// record, so that the destination is not read through to the new value.
TEST_F(PropagateThroughVariables, AWriteToACopiedSourceEndsTheCopy)
{
   // The source is overwritten by a whole store, a store to one element, a copy into it, or an
   // if that may store to it.
   for (int way = 0; way < 4; way++) {
      SCOPED_TRACE(way);
      TearDown();
      SetUp();
      nir_variable *w = local(uvec4(), "w"), *v = local(uvec4(), "v");
      // w's value is unknown after the if, so the copy is recorded as a copy of w.
      nir_if_node *nif = nir_builder_open_if(&b, alu2(nir_op_ieq, input(0), imm(0)));
      store(var(w), input(1, 4));
      nir_builder_open_else(&b, nif);
      store(var(w), input(2, 4));
      nir_builder_close_if(&b, nif);
      copy(var(v), var(w));
      switch (way) {
      case 0: store(var(w), input(5, 4)); break;
      case 1: store(elem(var(w), 2), input(5)); break;
      case 2: {
         nir_variable *z = local(uvec4(), "z");
         store(var(z), input(5, 4));
         copy(var(w), var(z));
         break;
      }
      default: {
         nir_if_node *maybe = nir_builder_open_if(&b, alu2(nir_op_ieq, input(6), imm(0)));
         store(var(w), input(5, 4));
         nir_builder_close_if(&b, maybe);
         break;
      }
      }
      output(0, load(var(v)));
      expect_same_results([](nir_shader_ir *s) { nir_pass_propagate_through_variables(s); });
      nir_pass_propagate_through_variables(shader);
      nir_intrinsic_insn *last = nir_insn_as_intrinsic(find(nir_insn_intrinsic, nir_intrinsic_unit_test_output));
      nir_insn *producer = nir_value_producer(last->src[0].value);
      ASSERT_EQ(producer->kind, (unsigned)nir_insn_intrinsic);
      nir_intrinsic_insn *l = nir_insn_as_intrinsic(producer);
      ASSERT_EQ(l->intrinsic, (unsigned)nir_intrinsic_load_deref);
      EXPECT_EQ(nir_deref_chain_root(nir_value_deref(l->src[0].value))->var, v);
   }
}

TEST_F(PropagateThroughVariables, RepeatedStoresGoOrShrink)
{
   nir_variable *v = local(uvec4());
   nir_value *x = input(0, 4), *y = input(1, 4);
   store(var(v), x);
   store(var(v), x); // the same again: removed
   const nir_scalar_pick mix[4] = {{x, 0}, {y, 1}, {x, 2}, {x, 3}};
   store(var(v), nir_builder_vec_from_scalars(&b, mix, 4)); // only y changes
   output(0, load(var(v)));
   check(true);
   nir_intrinsic_insn *last = nullptr;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      if (nir_intrinsic_insn *s = nir_insn_as_intrinsic_of(i, nir_intrinsic_store_deref))
         last = s;
   });
   ASSERT_NE(last, nullptr);
   EXPECT_EQ(stores(), 2u);
   EXPECT_EQ(nir_intrinsic_write_mask(last), 0x2u);
}

TEST_F(PropagateThroughVariables, BarriersAndCallsDropKnowledge)
{
   nir_variable *t = local(glsl_uint_type(), "t");
   store(var(t), input(0));
   store(buf(0), input(1));
   barrier(NIR_MEMORY_ACQUIRE, nir_var_mem_ssbo);
   output(0, load(buf(0)));  // unknown again
   output(1, load(var(t)));  // still known
   check(true);
   EXPECT_EQ(loads(), 1u);
   // A call drops both.
   TearDown();
   SetUp();
   t = local(glsl_uint_type(), "t");
   store(var(t), input(0));
   nir_func_record *f = nir_shader_add_function(shader, "callee");
   nir_function_make_impl(f);
   nir_builder_emit_instr(&b, &nir_call_alloc(shader, f)->insn);
   output(0, load(var(t)));
   EXPECT_FALSE(nir_pass_propagate_through_variables(shader));
}

TEST_F(PropagateThroughVariables, VectorElementsOutOfRange)
{
   nir_variable *v = local(uvec4());
   store(var(v), input(0, 4));
   store(elem(var(v), 4), imm(7)); // past the end: removed
   output(0, load(elem(var(v), 1)));
   nir_value *past = load(elem(var(v), 4));
   (void)past;
   EXPECT_TRUE(nir_pass_propagate_through_variables(shader));
   EXPECT_EQ(stores(), 1u);
   EXPECT_EQ(loads(), 0u);
   EXPECT_EQ(count(nir_insn_undef), 1u);
}

// A body whose loads and stores never meet what an earlier one left is left alone, without a
// change. These bodies change: an element past its vector's end and a copy onto itself, alone;
// a load through a cast of what a store through it left; a load of an element of an array
// element whose whole a store left.
TEST_F(PropagateThroughVariables, BodiesWhereAnAccessMeetsAnEarlierOne)
{
   const std::function<void()> bodies[] = {
      [&] { store(elem(var(local(uvec4())), 4), imm(7)); },
      [&] {
         nir_variable *v = local(uvec4());
         copy(var(v), var(v));
      },
      [&] {
         nir_deref_insn *cast = nir_build_deref_cast(&b, input(0, 1, 64), nir_var_mem_global,
                                                     glsl_uint_type(), 4, 0, 0);
         store(cast, imm(5));
         output(0, load(cast));
      },
      [&] {
         nir_variable *a = local(glsl_array_of(uvec4(), 2, 0));
         store(elem(var(a), 1), input(0, 4));
         output(0, load(elem(elem(var(a), 1), 2)));
      },
   };
   for (const auto &body : bodies) {
      SCOPED_TRACE(&body - bodies);
      TearDown();
      SetUp();
      body();
      EXPECT_TRUE(nir_pass_propagate_through_variables(shader));
   }
   // Elements of one array that do not overlap, and other variables.
   TearDown();
   SetUp();
   nir_variable *a = local(glsl_array_of(uvec4(), 2, 0), "a");
   store(elem(var(a), 0), input(0, 4));
   output(0, load(elem(var(a), 1)));
   output(1, load(var(local(uvec4(), "b"))));
   output(2, load(elem(var(local(uvec4(), "c")), 3)));
   EXPECT_FALSE(nir_pass_propagate_through_variables(shader));
   EXPECT_EQ(loads(), 3u);
}

TEST_F(PropagateThroughVariables, VolatileAndReadOnlyLoadsAreLeftAlone)
{
   nir_variable *v = local(glsl_uint_type());
   store(var(v), input(0));
   output(0, nir_build_load_deref(&b, var(v), ACCESS_VOLATILE));
   nir_variable *u = variable(nir_var_uniform, glsl_uint_type(), "u");
   output(1, load(var(u)));
   output(2, load(var(u)));
   EXPECT_FALSE(nir_pass_propagate_through_variables(shader));
   EXPECT_EQ(loads(), 3u);
}

// ---- Random programs -----------------------------------------------------------------------------

// Stores, loads, copies and atomics over two local uvec4s, a local array of them and three
// buffers (which alias), with barriers, rare terminates, ifs and bounded loops. Every lane
// reads and writes only its own word of a buffer: accesses of one word by several lanes
// without synchronisation are races, whose outcome no pass has to keep.
class RandomMemoryPrograms : public LateOptTest {
 protected:
   static constexpr unsigned lanes = 4;
   void build(uint64_t seed)
   {
      rng.seed(seed);
      next_input = next_output = 0;
      in_if = 0;
      for (nir_variable *&v : lane_buffers)
         v = nullptr;
      lane = nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_local_invocation_index, 0, 1, 32);
      vecs[0] = local(glsl_uint_vector_of_size(4), "a");
      vecs[1] = local(glsl_uint_vector_of_size(4), "c");
      arr = local(glsl_array_of(glsl_uint_vector_of_size(4), 3, 0), "arr");
      for (nir_variable *v : vecs)
         store(var(v), input(next_input++, 4));
      for (int k = 0; k < 3; k++)
         store(elem(var(arr), k), input(next_input++, 4));
      list(2);
      for (nir_variable *v : vecs)
         output(next_output++, load(var(v)));
   }
   unsigned pick(unsigned n) { return (unsigned)(rng() % n); }
   // This lane's word of buffer k (a block of one uint per lane, bound at set 0, binding k).
   nir_deref_insn *lane_word(int k)
   {
      if (!lane_buffers[k]) {
         glsl_member_desc words = {};
         words.type = glsl_array_of(glsl_uint_type(), lanes, 4);
         words.name = "words";
         words.location = -1;
         const glsl_type *block = glsl_struct_of(&words, 1, "Words", false, 0);
         lane_buffers[k] = variable(nir_var_mem_ssbo, block, "words");
         lane_buffers[k]->data.descriptor_set = 0;
         lane_buffers[k]->data.binding = (uint32_t)k;
      }
      return elem(member(var(lane_buffers[k]), 0), lane);
   }
   nir_value *scalar_value()
   {
      switch (pick(3)) {
      case 0: return imm(pick(5));
      case 1: return input(next_input++);
      default: return nir_builder_channel_of(&b, load(location()), pick(4));
      }
   }
   // A vector location: one of the two vectors or an array element (constant or masked index).
   nir_deref_insn *location()
   {
      switch (pick(4)) {
      case 0: return var(vecs[0]);
      case 1: return var(vecs[1]);
      case 2: return elem(var(arr), (int)pick(3));
      default: return elem(var(arr), alu2(nir_op_umin, input(next_input++), imm(2)));
      }
   }
   void statement(unsigned depth)
   {
      switch (pick(12)) {
      case 0:
      case 1: store(location(), input(next_input++, 4), 1u + pick(15)); break;
      case 2: store(elem(location(), (int)pick(4)), scalar_value()); break;
      case 3:
      case 4: output(next_output++, load(location())); break;
      case 5: output(next_output++, load(elem(location(), (int)pick(4)))); break;
      case 6: {
         nir_deref_insn *d = location(), *s = location();
         copy(d, s);
         break;
      }
      case 7: output(next_output++, atomic_add(lane_word((int)pick(3)), scalar_value())); break;
      case 8:
         store(lane_word((int)pick(3)), scalar_value());
         output(next_output++, load(lane_word((int)pick(3))));
         break;
      case 9:
         // Inside an if the lanes may part: there the barrier orders memory only.
         barrier(NIR_MEMORY_ACQUIRE | NIR_MEMORY_RELEASE, pick(2) ? nir_var_mem_ssbo : nir_var_function_temp, 2,
                 in_if ? 0 : 2);
         break;
      case 10:
         if (depth) {
            nir_if_node *nif = nir_builder_open_if(&b, alu2(nir_op_ilt, input(next_input++), imm(0)));
            const unsigned outer = in_if++;
            list(depth - 1);
            if (pick(2)) {
               nir_builder_open_else(&b, nif);
               list(depth - 1);
            }
            in_if = outer;
            nir_builder_close_if(&b, nif);
         } else {
            intrinsic1(nir_intrinsic_terminate_if, alu2(nir_op_ieq, input(next_input++), imm(77)));
         }
         break;
      default:
         if (depth) {
            nir_variable *n = local(glsl_uint_type(), "n");
            store(var(n), imm(0));
            nir_loop_node *loop = nir_builder_open_loop(&b);
            nir_value *i = load(var(n));
            nir_if_node *done = nir_builder_open_if(&b, alu2(nir_op_uge, i, imm(1 + pick(2))));
            nir_builder_emit_instr(&b, &nir_jump_alloc(shader, nir_jump_break)->insn);
            nir_builder_close_if(&b, done);
            list(depth - 1);
            store(var(n), alu2(nir_op_iadd, i, imm(1)));
            nir_builder_close_loop(&b, loop);
         }
         break;
      }
   }
   void list(unsigned depth)
   {
      const unsigned n = 3 + pick(5);
      for (unsigned k = 0; k < n; k++)
         statement(depth);
   }
   std::mt19937_64 rng;
   nir_value *lane = nullptr;
   nir_variable *lane_buffers[3] = {};
   nir_variable *vecs[2] = {};
   nir_variable *arr = nullptr;
   uint32_t next_input = 0, next_output = 0;
   unsigned in_if = 0;
};

TEST_F(RandomMemoryPrograms, RunTheSameAfterTheLateCleanUps)
{
   struct pass {
      const char *name;
      std::function<bool(nir_shader_ir *)> run;
   } passes[] = {
      {"propagation", nir_pass_propagate_through_variables},
      {"dead writes", nir_pass_remove_dead_writes},
      {"store combination", [](nir_shader_ir *s) { return nir_pass_combine_stores(s, nir_var_function_temp); }},
      {"array copies", nir_pass_combine_array_element_copies},
   };
   // Runs on which the original stops (a barrier that terminated lanes never reach) are
   // skipped; most are compared.
   unsigned changed = 0, compared = 0, tried = 0;
   for (uint64_t seed = 1; seed <= 40; seed++) {
      SCOPED_TRACE(seed);
      TearDown();
      SetUp();
      build(seed);
      ASSERT_EQ(validate(), "");
      interp_config c = config_template;
      c.workgroup_size[0] = lanes;
      for (interp_buffer &word : c.ssbos)
         word.bytes.assign(4 * lanes, 0);
      for (auto [base, comps] : inputs)
         c.divergent_inputs[base].assign(lanes, std::vector<uint64_t>(comps, 0));
      for (const pass &p : passes) {
         SCOPED_TRACE(p.name);
         const interp_differential d = interp_check_transform(
            shader, mem_ctx, [&](nir_shader_ir *s) { changed += p.run(s); }, c, 6, seed);
         EXPECT_EQ(d.difference, "");
         EXPECT_EQ(d.validation, "");
         compared += d.compared_runs;
         tried += 6;
      }
   }
   EXPECT_GT(changed, 20u);
   EXPECT_GT(compared, tried / 2);
}

} // namespace
