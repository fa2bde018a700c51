// Variable initialisers (stores in the order of the constant's tree) and shared-memory zeroing
// (the whole shared size cleared by the workgroup before a barrier).
#include <cstdio>

#include "util/mem/memctx.h"
#include "var_pass_test_util.h"

namespace {

// Covers two passes that put initial values into memory. The first turns the initialiser attached
// to a variable into stores, depth first through the constant's tree, and clears the initialiser;
// tree and leaf build such constants, and stores prints the resulting instructions as text to
// compare. The second makes the invocations of a workgroup clear shared memory together and wait
// at a barrier. A second fixture runs it on memory filled with a non-zero byte, which shows what
// was and was not written.
class Initializers : public VarPassTest {
 protected:
   // An inner node: one child per array element or struct member, in order. Nodes are allocated
   // zeroed on the shader and live as long as it does.
   nir_const_init *tree(std::initializer_list<nir_const_init *> elements)
   {
      auto *c = (nir_const_init *)memctx_zalloc(shader, sizeof(nir_const_init));
      c->num_elements = (uint32_t)elements.size();
      // The extra slot keeps the allocation from having size zero when a leaf is built from an
      // empty list.
      c->elements = (nir_const_init **)memctx_zalloc_array(shader, sizeof(void *), c->num_elements + 1);
      unsigned i = 0;
      for (nir_const_init *e : elements)
         c->elements[i++] = e;
      return c;
   }
   // A node without children that carries its components in values. Components not listed stay
   // zero from the zeroed allocation.
   nir_const_init *leaf(std::initializer_list<uint32_t> values)
   {
      nir_const_init *c = tree({});
      unsigned i = 0;
      for (uint32_t v : values)
         c->values[i++].u32 = v;
      return c;
   }
   // The stores of the body in order, as "deref path = values".
   std::vector<std::string> stores()
   {
      std::vector<std::string> out;
      for (nir_bblock *blk = entry(); blk; blk = nir_block_walk_next(blk))
         for (nir_insn *i = nir_block_first_insn(blk); i; i = nir_insn_next(i)) {
            if (i->kind != nir_insn_intrinsic ||
                nir_insn_as_intrinsic(i)->intrinsic != nir_intrinsic_store_deref)
               continue;
            nir_intrinsic_insn *st = nir_insn_as_intrinsic(i);
            std::vector<std::string> steps; // innermost first
            // Climbs from the accessed element to the variable, so the steps arrive in reverse.
            // For s.1[1] they are "[1]", ".1" and "s".
            for (nir_deref_insn *d = nir_value_deref(st->src[0].value); d; d = nir_deref_parent(d)) {
               uint64_t k = 0;
               char step[32];
               if (d->deref_type == nir_deref_type_var) {
                  snprintf(step, sizeof(step), "%s", d->var->name);
               } else if (d->deref_type == nir_deref_type_struct) {
                  snprintf(step, sizeof(step), ".%u", d->strct_index);
               } else {
                  // Any step that is neither a variable nor a struct member is printed as an array
                  // step, with its constant index.
                  nir_value_const_u64(d->arr.index.value, &k);
                  snprintf(step, sizeof(step), "[%u]", (unsigned)k);
               }
               steps.emplace_back(step);
            }
            std::string path;
            // Reading the steps backwards puts the variable first again.
            for (auto it = steps.rbegin(); it != steps.rend(); ++it)
               path.append(*it);
            path += " =";
            // The stored value has to come straight from a load_const. Stores of computed values
            // or pointers cannot be printed by this helper.
            const nir_const_slot *s = nir_insn_as_load_const(nir_value_producer(st->src[1].value))->value;
            char num[32];
            for (unsigned c = 0; c < st->src[1].value->num_components; c++) {
               snprintf(num, sizeof(num), " %u", s[c].u32);
               path.append(num);
            }
            // The mask is printed in decimal: a whole two-component vector gives 3, a scalar gives
            // 1.
            snprintf(num, sizeof(num), " mask %u", nir_intrinsic_write_mask(st));
            path.append(num);
            out.push_back(path);
         }
      return out;
   }
};

TEST_F(Initializers, ArrayOfTwoVec2)
{
   nir_variable *v = local(glsl_array_of(glsl_uint_vector_of_size(2), 2, 0), "a");
   v->constant_initializer = tree({leaf({1, 2}), leaf({3, 4})});
   // Reads element 1 so that the interpreter's output depends on the initial values, whether they
   // come from the initialiser or from the stores.
   output(0, load(elem(var(v), 1)));
   expect_same_results([](nir_shader_ir *s) {
      EXPECT_TRUE(nir_pass_lower_var_initializers(s, nir_var_function_temp));
   });
   ASSERT_TRUE(nir_pass_lower_var_initializers(shader, nir_var_function_temp));
   // The initialiser must be cleared once its stores exist; a later run of the pass would
   // otherwise emit them again.
   EXPECT_EQ(v->constant_initializer, nullptr);
   EXPECT_EQ(stores(), (std::vector<std::string>{"a[0] = 1 2 mask 3", "a[1] = 3 4 mask 3"}));
}

TEST_F(Initializers, StructWithANestedArrayInMemberAndElementOrder)
{
   const glsl_member_desc m[2] = {{glsl_uint_type(), "x", -1, -1, -1, -1, -1, 0, 0},
                                  {glsl_array_of(glsl_uint_type(), 2, 0), "y", -1, -1, -1, -1, -1, 0, 0}};
   nir_variable *v = local(glsl_struct_of(m, 2, "S", false, 0), "s");
   // The tree mirrors the type: member x is a leaf and member y a node with two leaves.
   // Depth-first order then gives 7, 8, 9.
   v->constant_initializer = tree({leaf({7}), tree({leaf({8}), leaf({9})})});
   ASSERT_TRUE(nir_pass_lower_var_initializers(shader, nir_var_function_temp));
   EXPECT_EQ(stores(), (std::vector<std::string>{"s.0 = 7 mask 1", "s.1[0] = 8 mask 1",
                                                 "s.1[1] = 9 mask 1"}));
}

TEST_F(Initializers, CooperativeMatrixIsConstructedFromAScalar)
{
   const glsl_coop_matrix_desc desc = {8, 8, GLSL_TYPE_FLOAT16, 2, GLSL_CMAT_USE_A};
   nir_variable *v = local(glsl_coop_matrix_of(&desc), "m");
   v->constant_initializer = leaf({0x3c00});
   ASSERT_TRUE(nir_pass_lower_var_initializers(shader, nir_var_function_temp));
   // The matrix has no per-element stores; one cmat_construct builds it from the single scalar of
   // the leaf.
   nir_insn *c = find(nir_insn_intrinsic, nir_intrinsic_cmat_construct);
   ASSERT_NE(c, nullptr);
   nir_value *value = nir_insn_as_intrinsic(c)->src[1].value;
   EXPECT_EQ(value->bit_size, 16);
   // leaf wrote the value through u32, while the constant in the shader has 16 bits and is read
   // through u16.
   EXPECT_EQ(nir_insn_as_load_const(nir_value_producer(value))->value[0].u16, 0x3c00);
}

TEST_F(Initializers, GlobalsWaitForTheirModesAndLocalsComeFirst)
{
   nir_variable *g = nir_shader_make_variable(shader, nir_var_shader_temp, glsl_uint_type(), "g");
   g->constant_initializer = leaf({5});
   nir_variable *l = local(glsl_uint_type(), "l");
   l->constant_initializer = leaf({6});
   nir_variable *p = nir_shader_make_variable(shader, nir_var_shader_temp, glsl_uint_type(), "p");
   p->pointer_initializer = g;
   // Only function temporaries are selected, so the initialiser of g has to stay for a later run
   // and l is the one variable stored to.
   ASSERT_TRUE(nir_pass_lower_var_initializers(shader, nir_var_function_temp));
   EXPECT_NE(g->constant_initializer, nullptr);
   EXPECT_EQ(stores(), (std::vector<std::string>{"l = 6 mask 1"}));
   ASSERT_TRUE(nir_pass_lower_var_initializers(shader, ~0u));
   EXPECT_EQ(g->constant_initializer, nullptr);
   EXPECT_EQ(p->pointer_initializer, nullptr);
   // One store each for l, g and p. They are counted rather than printed, as p is initialised from
   // a variable and not from a constant.
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_deref), 3u);
   // With the initialisers cleared, a further run over all modes finds nothing to do.
   EXPECT_FALSE(nir_pass_lower_var_initializers(shader, ~0u));
}

class ZeroShared : public VarPassTest {
 protected:
   // Runs an 8x8x1 workgroup over 1100 bytes of shared memory filled with 0xab; returns them.
   std::vector<uint8_t> run_workgroup()
   {
      // The size given to the interpreter has to match the one setup_workgroup puts into the
      // shader, since the pass divides the work by the latter.
      interp_config c;
      c.workgroup_size[0] = c.workgroup_size[1] = 8;
      // The memory is larger than the ranges cleared in these tests and filled with a non-zero
      // byte, so both a missed byte and a write past the end are visible.
      c.shared.assign(1100, 0xab);
      const interp_result r = interp_run(shader, c);
      EXPECT_EQ(r.status, interp_ok) << r.message;
      return r.shared;
   }
   void setup_workgroup()
   {
      shader->info.workgroup_size[0] = shader->info.workgroup_size[1] = 8;
      shader->info.workgroup_size[2] = 1;
   }
};

TEST_F(ZeroShared, EightByEightClears1040BytesInALoopBeforeTheBarrier)
{
   setup_workgroup();
   // 64 invocations with 16 bytes each clear 1024 bytes per step. The remaining 16 of the 1040
   // bytes need another step, which is why a loop with a break is expected.
   ASSERT_TRUE(nir_pass_zero_init_shared_memory(shader, 1040, 16));
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_shared), 1u);
   EXPECT_EQ(count(nir_insn_jump, nir_jump_break), 1u);
   // The barrier must be the last instruction. Placed before the loop, it would let an invocation
   // go on while others are still writing zeros.
   nir_insn *last = nir_block_last_insn(nir_last_block_of(&impl->body));
   ASSERT_TRUE(last && last->kind == nir_insn_intrinsic);
   nir_intrinsic_insn *bar = nir_insn_as_intrinsic(last);
   ASSERT_EQ(bar->intrinsic, (uint32_t)nir_intrinsic_barrier);
   EXPECT_EQ(nir_intrinsic_execution_scope(bar), (uint32_t)SCOPE_WORKGROUP);
   EXPECT_EQ(nir_intrinsic_memory_semantics(bar), 3u);
   EXPECT_EQ(nir_intrinsic_memory_modes(bar), (uint32_t)nir_var_mem_shared);
   // The chunk size 16 is a power of two, so the offset is computed with a shift unless the
   // options rule that out.
   EXPECT_NE(find(nir_insn_alu, nir_op_ishl), nullptr);
   const std::vector<uint8_t> shared = run_workgroup();
   ASSERT_EQ(shared.size(), 1100u);
   for (size_t i = 0; i < shared.size(); i++)
      ASSERT_EQ(shared[i], i < 1040 ? 0 : 0xab) << "byte " << i;
}

TEST_F(ZeroShared, OneStepCoversItWithAGuardedStore)
{
   setup_workgroup();
   // Has to be set before the pass runs; the multiplication by 16 then stays an imul.
   options.no_shift_multiply = 1;
   ASSERT_TRUE(nir_pass_zero_init_shared_memory(shader, 1024, 16));
   // 64 * 16 = 1024 bytes, exactly one step, so no loop and no break are needed.
   EXPECT_EQ(count(nir_insn_jump, nir_jump_break), 0u);
   EXPECT_EQ(find(nir_insn_alu, nir_op_ishl), nullptr);
   EXPECT_NE(find(nir_insn_alu, nir_op_imul), nullptr);
   const std::vector<uint8_t> shared = run_workgroup();
   for (size_t i = 0; i < shared.size(); i++)
      ASSERT_EQ(shared[i], i < 1024 ? 0 : 0xab) << "byte " << i;
}

TEST_F(ZeroShared, ChunksThatAreNoWholeVectorAreRefused)
{
   setup_workgroup();
   // Zero bytes hold no component, 6 bytes are no whole number of 32-bit words, and 68 bytes are
   // 17 words, one more than a NIR vector can have.
   for (uint32_t chunk : {0u, 6u, 68u})
      EXPECT_FALSE(nir_pass_zero_init_shared_memory(shader, 1024, chunk));
   // A refusal must leave the shader untouched, without even a barrier. The three calls share one
   // shader, so a leftover from any of them would be counted.
   EXPECT_EQ(count(nir_insn_intrinsic), 0u);
}

} // namespace
