// The IR interpreter: hand-built shaders with known results, the ways a run stops, and the
// differential check of a transformation. Every test ends with the validator clean.
#include <gtest/gtest.h>

#include <cstring>

#include "compiler/ir/nir_info.h"
#include "interp_test_build.h"
#include "util/mem/memctx.h"

namespace {

// Build the shader before using this, because the check looks at the finished shader, and use it
// straight in a test body, because GTEST_SKIP returns from the function it stands in. The name
// lives in the if's own initializer, so it clashes with nothing in the test, and the caller's
// semicolon ends the streamed message.
#define SKIP_WITHOUT_EVALUATORS(s)                                                             \
   if (const std::string missing = missing_evaluators(s); !missing.empty())                    \
   GTEST_SKIP() << "no constant evaluator yet for " << missing

// Immediates and recorded outputs are raw integers, so floats enter and leave the tests as bit
// patterns and are compared bit for bit. The copy through memcpy avoids the aliasing trouble of a
// pointer cast.
uint32_t fbits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

// The lane count goes into the first workgroup dimension alone. With a subgroup size the lanes
// split into consecutive groups: lanes(8, 4) runs lanes 0 to 3 and 4 to 7 as two subgroups.
interp_config lanes(uint32_t n, uint32_t subgroup = 0)
{
   interp_config c;
   c.workgroup_size[0] = n;
   c.subgroup_size = subgroup;
   return c;
}

// The words keep the host's byte order, which is also how word_at reads them back, so buffers
// built here compare directly with the bytes of a result.
std::vector<uint8_t> words(std::initializer_list<uint32_t> w)
{
   std::vector<uint8_t> out(w.size() * 4);
   memcpy(out.data(), std::data(w), out.size());
   return out;
}

// The index counts 32-bit words, not bytes, and nothing checks it: the caller must keep i * 4 + 4
// within the vector.
uint32_t word_at(const std::vector<uint8_t> &bytes, size_t i)
{
   uint32_t w;
   memcpy(&w, bytes.data() + i * 4, 4);
   return w;
}

// The fixture adds the glsl type cache and two shaders used as known programs to the builder
// helpers of InterpTest. The build functions append to the current function body, so they can also
// be run inside rebuild() to get a second, equal shader.
class Interp : public InterpTest {
 protected:
   void SetUp() override
   {
      InterpTest::SetUp();
      glsl_type_cache_acquire();
   }
   // The cache is released after the base class has torn down, in the reverse order of SetUp, so
   // the types are still there while the base finishes with the shader.
   void TearDown() override
   {
      InterpTest::TearDown();
      glsl_type_cache_release();
   }

   // loop { i = phi(0, i + 1); s = phi(0, s + i); if (i > lane) break; }  output(s)
   void build_loop_sum()
   {
      nir_bblock *b0 = entry();
      nir_value *n = lane_index(b0);
      nir_value *zero = imm(b0, 0), *one = imm(b0, 1);
      nir_loop_node *loop = add_loop(b0);
      nir_bblock *header = body_block(loop);
      // Both phis exist before they are placed, since the loop condition and the latch use their
      // results while the values coming back from the latch have yet to be built. Their sources
      // are filled in once s1 and i1 exist.
      nir_phi_insn *i = phi(), *s = phi();
      nir_value *done = op(header, nir_op_ilt, {n, &i->def});
      nir_if_node *nif = add_if(header, done);
      brk(then_block(nif));
      nir_bblock *latch = block_after(&nif->cf);
      // The sum takes the i of this iteration, not the incremented one. Lane 3 therefore adds 0,
      // 1, 2 and 3 and leaves with s = 6 when i reaches 4.
      nir_value *s1 = op(latch, nir_op_iadd, {&s->def, &i->def});
      nir_value *i1 = op(latch, nir_op_iadd, {&i->def, one});
      phi_src(i, b0, zero);
      phi_src(i, latch, i1);
      phi_src(s, b0, zero);
      phi_src(s, latch, s1);
      place_phi(header, s);
      place_phi(header, i);
      // The value read after the loop is the header's phi as it stood when the lane broke out, so
      // a lane that left early must keep its own s while others go on looping.
      output(block_after(&loop->cf), 0, &s->def);
   }

   // out = lane * 3 + input(0)
   void build_affine(uint32_t add_op)
   {
      // The operation that joins the two terms is a parameter; the lane's product is its first
      // operand and the input its second, which matters for an operation that does not commute.
      nir_bblock *b0 = entry();
      nir_value *x = op(b0, nir_op_imul, {lane_index(b0), imm(b0, 3)});
      output(b0, 0, op(b0, add_op, {x, divergent_input(b0, 0)}));
   }
};

// Lane l leaves after adding 0 to l, so it outputs l * (l + 1) / 2, for example 28 for lane 7.
// Each lane runs a different number of iterations, which checks that lanes already out of the loop
// are left alone.
TEST_F(Interp, LoopSumsEachLanesCount)
{
   build_loop_sum();
   SKIP_WITHOUT_EVALUATORS(shader);
   const interp_result r = interp_run(shader, lanes(8));
   ASSERT_EQ(r.status, interp_ok) << r.message;
   EXPECT_EQ(first_outputs(r, 0), (std::vector<uint64_t>{0, 1, 3, 6, 10, 15, 21, 28}));
}

// Odd lanes take x * 3 and even lanes x + 100, so lane 3 gives 9 and lane 4 gives 104. The phi
// must choose by the branch each lane came through, not by one branch for the whole run.
TEST_F(Interp, IfElsePerLaneMeetsInAPhi)
{
   nir_bblock *b0 = entry();
   nir_value *x = lane_index(b0);
   nir_value *odd = op(b0, nir_op_ine, {op(b0, nir_op_iand, {x, imm(b0, 1)}), imm(b0, 0)});
   nir_if_node *nif = add_if(b0, odd);
   nir_value *t = op(then_block(nif), nir_op_imul, {x, imm(then_block(nif), 3)});
   nir_value *e = op(else_block(nif), nir_op_iadd, {x, imm(else_block(nif), 100)});
   nir_phi_insn *p = phi();
   phi_src(p, then_block(nif), t);
   phi_src(p, else_block(nif), e);
   place_phi(block_after(&nif->cf), p);
   output(block_after(&nif->cf), 0, &p->def);
   SKIP_WITHOUT_EVALUATORS(shader);
   const interp_result r = interp_run(shader, lanes(6));
   ASSERT_EQ(r.status, interp_ok) << r.message;
   EXPECT_EQ(first_outputs(r, 0), (std::vector<uint64_t>{100, 3, 102, 9, 104, 15}));
}

// Each lane writes ten times its index to its own word and then reads the word of the mirrored
// lane: lane 2 reads word 5 and gets 50. With subgroups of four, lane 0 needs what lane 7 of the
// other subgroup wrote, so the barrier has to hold across subgroups.
TEST_F(Interp, SharedMemoryExchangeAcrossABarrier)
{
   nir_bblock *b0 = entry();
   nir_value *x = lane_index(b0);
   nir_value *four = imm(b0, 4);
   nir_intrinsic_insn *st =
      intr(b0, nir_intrinsic_store_shared, {op(b0, nir_op_imul, {x, imm(b0, 10)}),
                                            op(b0, nir_op_imul, {x, four})});
   nir_intrinsic_set_write_mask(st, 1);
   nir_intrinsic_insn *bar = intr(b0, nir_intrinsic_barrier, {});
   // Workgroup scope makes all eight lanes wait here. A lane that went on early could load a word
   // its mirror has not stored yet and see the initial zero.
   nir_intrinsic_set_execution_scope(bar, SCOPE_WORKGROUP);
   nir_intrinsic_set_memory_scope(bar, SCOPE_WORKGROUP);
   nir_value *mirror = op(b0, nir_op_isub, {imm(b0, 7), x});
   output(b0, 0, val(b0, nir_intrinsic_load_shared, {op(b0, nir_op_imul, {mirror, four})}));
   interp_config c = lanes(8, 4);
   // Eight words, one per lane; the highest access is lane 7's store at byte 28.
   c.shared.assign(32, 0);
   SKIP_WITHOUT_EVALUATORS(shader);
   const interp_result r = interp_run(shader, c);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   EXPECT_EQ(first_outputs(r, 0), (std::vector<uint64_t>{70, 60, 50, 40, 30, 20, 10, 0}));
   // The final shared memory is part of the result: word 5 still holds what lane 5 stored, since
   // the loads change nothing.
   EXPECT_EQ(word_at(r.shared, 5), 50u);
}

// The count comes from push constants, so the same shader serves both the bounded copies and the
// run that goes out of range.
TEST_F(Interp, BufferCopyBoundedByACount)
{
   // if (gid < count) dst[gid] = src[gid]; the source holds six words, eight lanes run.
   nir_bblock *b0 = entry();
   nir_value *gid = comp(b0, sysval(b0, nir_intrinsic_load_global_invocation_id), 0);
   nir_value *count = val(b0, nir_intrinsic_load_push_constant, {imm(b0, 0)});
   nir_if_node *nif = add_if(b0, op(b0, nir_op_ult, {gid, count}));
   nir_bblock *t = then_block(nif);
   nir_value *off = op(t, nir_op_imul, {gid, imm(t, 4)});
   nir_value *v = val(t, nir_intrinsic_load_ssbo, {imm(t, 0), off});
   // The stored value comes first, then the buffer index, then the byte offset. Index 1 meets the
   // second buffer of the configuration, which is bound at set 0, binding 1.
   nir_intrinsic_insn *st = intr(t, nir_intrinsic_store_ssbo, {v, imm(t, 1), off});
   nir_intrinsic_set_write_mask(st, 1);

   interp_config c = lanes(8);
   c.ssbos.push_back({0, 0, 0, words({11, 12, 13, 14, 15, 16})});
   // The fill makes untouched words visible: a word no lane wrote reads back as 0xeeeeeeee, while
   // a stray store of zero would show.
   c.ssbos.push_back({0, 1, 0, std::vector<uint8_t>(32, 0xee)});
   SKIP_WITHOUT_EVALUATORS(shader);
   // With 0 no lane enters the branch, with 3 some do, and with 6 the last copied word is also the
   // last word of the source, so the largest count just fits.
   for (uint32_t n : {0u, 3u, 6u}) {
      c.push_constants = words({n});
      const interp_result r = interp_run(shader, c);
      ASSERT_EQ(r.status, interp_ok) << r.message;
      for (uint32_t i = 0; i < 8; i++)
         EXPECT_EQ(word_at(r.ssbos[1].bytes, i), i < n ? 11 + i : 0xeeeeeeeeu) << n << " " << i;
      // The source must come back unchanged, which would catch a store that went to the wrong
      // binding.
      EXPECT_EQ(r.ssbos[0].bytes, words({11, 12, 13, 14, 15, 16}));
   }
   // Without a count that stops it, lane 6 reads past the source.
   c.push_constants = words({8});
   // Eight lanes pass the test now. Lane 6 loads at 6 * 4 = 24, the first byte after the source's
   // 24 bytes, and the run must stop there instead of inventing a value.
   const interp_result r = interp_run(shader, c);
   EXPECT_EQ(r.status, interp_stopped);
   EXPECT_NE(r.message.find("ssbo access of 4 bytes at offset 24 is out of bounds"),
             std::string::npos)
      << r.message;
}

// Two subgroups of four lanes run every operation, so a result that mixed lanes of both, or
// counted lanes from the start of the workgroup, would show in the second half of the expected
// values.
TEST_F(Interp, SubgroupOperationsSeeTheLanesThatRunThem)
{
   nir_bblock *b0 = entry();
   nir_value *x = lane_index(b0);
   nir_value *odd = op(b0, nir_op_ine, {op(b0, nir_op_iand, {x, imm(b0, 1)}), imm(b0, 0)});
   // Bits of the ballot count lanes within the subgroup. Lanes 1 and 3, and likewise 5 and 7, set
   // bits 1 and 3, so both subgroups get 0xa.
   output(b0, 0, val(b0, nir_intrinsic_ballot, {odd}, 1, 32));
   nir_intrinsic_insn *sum = intr(b0, nir_intrinsic_reduce, {x});
   nir_intrinsic_set_reduction_op(sum, nir_op_iadd);
   output(b0, 1, &sum->def);
   // A lane gets the sum of the lanes before it in its subgroup, without itself: lane 6 gets 4 + 5
   // = 9. Lanes 0 and 4 have none before them and get 0, the identity of addition.
   nir_intrinsic_insn *scan = intr(b0, nir_intrinsic_exclusive_scan, {x});
   nir_intrinsic_set_reduction_op(scan, nir_op_iadd);
   output(b0, 2, &scan->def);
   // The second source names a lane of the reader's own subgroup: lanes 0 to 3 get 3 * 3 = 9 and
   // lanes 4 to 7 get 7 * 7 = 49.
   output(b0, 3, val(b0, nir_intrinsic_read_invocation, {op(b0, nir_op_imul, {x, x}), imm(b0, 3)}));
   // Each lane reads the lane whose index differs in the lowest bit, so neighbours swap their
   // values.
   output(b0, 4, val(b0, nir_intrinsic_shuffle_xor, {x, imm(b0, 1)}));
   // Only the lanes below 3 of each subgroup take part inside the if.
   nir_value *sg_lane = sysval(b0, nir_intrinsic_load_subgroup_invocation);
   // Lanes 3 and 7 stay out, and the operations inside must ignore them: the maximum is 2 and 6
   // rather than 3 and 7.
   nir_if_node *nif = add_if(b0, op(b0, nir_op_ult, {sg_lane, imm(b0, 3)}));
   nir_bblock *t = then_block(nif);
   nir_intrinsic_insn *inner = intr(t, nir_intrinsic_reduce, {x});
   nir_intrinsic_set_reduction_op(inner, nir_op_imax);
   output(t, 5, &inner->def);
   // Just the lowest active lane of a subgroup is elected, which is lane 0 in one and lane 4 in
   // the other; read_first_invocation below takes its value from the same lanes.
   output(t, 6, val(t, nir_intrinsic_elect, {}, 1, 1));
   output(t, 7, val(t, nir_intrinsic_read_first_invocation, {x}));

   SKIP_WITHOUT_EVALUATORS(shader);
   const interp_result r = interp_run(shader, lanes(8, 4));
   ASSERT_EQ(r.status, interp_ok) << r.message;
   EXPECT_EQ(first_outputs(r, 0), std::vector<uint64_t>(8, 0xa));
   EXPECT_EQ(first_outputs(r, 1), (std::vector<uint64_t>{6, 6, 6, 6, 22, 22, 22, 22}));
   EXPECT_EQ(first_outputs(r, 2), (std::vector<uint64_t>{0, 0, 1, 3, 0, 4, 9, 15}));
   EXPECT_EQ(first_outputs(r, 3), (std::vector<uint64_t>{9, 9, 9, 9, 49, 49, 49, 49}));
   EXPECT_EQ(first_outputs(r, 4), (std::vector<uint64_t>{1, 0, 3, 2, 5, 4, 7, 6}));
   // first_outputs gives all ones for a lane that never reached the output, here the two lanes
   // outside the if.
   EXPECT_EQ(first_outputs(r, 5), (std::vector<uint64_t>{2, 2, 2, ~0ull, 6, 6, 6, ~0ull}));
   EXPECT_EQ(first_outputs(r, 6), (std::vector<uint64_t>{1, 0, 0, ~0ull, 1, 0, 0, ~0ull}));
   EXPECT_EQ(first_outputs(r, 7), (std::vector<uint64_t>{0, 0, 0, ~0ull, 4, 4, 4, ~0ull}));
}

// The values are chosen so that a mix-up between storage kinds, lanes or byte offsets gives a
// different number. Each lane works with x as its index throughout.
TEST_F(Interp, VariablesOfEachStorageKind)
{
   // A local array and struct per lane, a shared variable across a barrier, an ssbo block
   // with an explicit layout, a shader output and a constant-initialised local.
   const glsl_type *u32 = glsl_uint_type();
   nir_variable *arr = nir_impl_make_local_var(impl, glsl_array_of(u32, 4, 0), "arr");
   glsl_member_desc pair_members[2] = {};
   pair_members[0].type = u32;
   pair_members[0].name = "a";
   pair_members[0].offset = -1;
   pair_members[1].type = glsl_uint_vector_of_size(2);
   pair_members[1].name = "b";
   pair_members[1].offset = -1;
   nir_variable *pair =
      nir_impl_make_local_var(impl, glsl_struct_of(pair_members, 2, "pair", false, 0), "p");
   nir_variable *sh = nir_shader_make_variable(shader, nir_var_mem_shared,
                                               glsl_array_of(u32, 8, 0), "sh");
   glsl_member_desc block_member = {};
   // The array has no length of its own and a stride of 8 bytes, so its extent comes from the
   // bound buffer. Element 3 lies at 4 + 3 * 8 = 28, inside the 40 bytes bound below.
   block_member.type = glsl_array_of(u32, 0, 8);
   block_member.name = "data";
   block_member.offset = 4;
   nir_variable *buf = nir_shader_make_variable(
      shader, nir_var_mem_ssbo, glsl_interface_of(&block_member, 1, 0, false, "Block"), "buf");
   // The set and binding must match the first two numbers of the configuration's buffer entry, {1,
   // 2, ...}; that pair is how the variable finds its bytes.
   buf->data.descriptor_set = 1;
   buf->data.binding = 2;
   nir_variable *out = nir_shader_make_variable(shader, nir_var_shader_out, u32, "o");
   // Location 3 is a slot of four words in the lane's output block, so the value is looked for at
   // word 3 * 4 = 12.
   out->data.driver_location = 3;
   nir_variable *init = nir_impl_make_local_var(impl, u32, "init");
   // Allocated on the shader, so the initializer lives as long as the variable that points to it.
   init->constant_initializer = (nir_const_init *)memctx_zalloc(shader, sizeof(nir_const_init));
   init->constant_initializer->values[0].u32 = 77;

   nir_bblock *b0 = entry();
   nir_value *x = lane_index(b0);
   nir_value *three = imm(b0, 3);
   nir_value *slot = op(b0, nir_op_iand, {x, three});
   store_deref(b0, deref_array(b0, deref_var(b0, arr), slot), x);
   // This lands on the next element, wrapping from 3 to 0. If the lanes shared one array, lane 0's
   // 500 would hit the element lane 1 has just written and output 0 would no longer be the lane's
   // own index.
   store_deref(b0, deref_array(b0, deref_var(b0, arr), op(b0, nir_op_iand, {op(b0, nir_op_iadd, {x, imm(b0, 1)}), three})),
               imm(b0, 500));
   output(b0, 0, load_deref(b0, deref_array(b0, deref_var(b0, arr), slot)));
   nir_value *b = deref_struct(b0, deref_var(b0, pair), 1);
   // The whole vector is stored through the struct member and component 1 is read back, so lane 2
   // outputs 42; losing the second component or the member's offset would show.
   store_deref(b0, b, op(b0, nir_op_vec2, {x, op(b0, nir_op_iadd, {x, imm(b0, 40)})}));
   output(b0, 1, comp(b0, load_deref(b0, b), 1));
   store_deref(b0, deref_array(b0, deref_var(b0, sh), x), op(b0, nir_op_imul, {x, x}));
   nir_intrinsic_insn *bar = intr(b0, nir_intrinsic_barrier, {});
   // All the squares must be stored before a lane reads its neighbour's. Lane 2 then loads element
   // 3 and gets 9, lane 3 loads element 2 and gets 4.
   nir_intrinsic_set_execution_scope(bar, SCOPE_WORKGROUP);
   nir_value *other = op(b0, nir_op_ixor, {x, imm(b0, 1)});
   nir_value *got = load_deref(b0, deref_array(b0, deref_var(b0, sh), other));
   output(b0, 2, got);
   nir_value *data = deref_struct(b0, deref_var(b0, buf), 0);
   store_deref(b0, deref_array(b0, data, x), got);
   store_deref(b0, deref_var(b0, out), op(b0, nir_op_iadd, {x, imm(b0, 9)}));
   // No instruction stores to this variable, so the 77 can come only from its initializer.
   output(b0, 3, load_deref(b0, deref_var(b0, init)));

   interp_config c = lanes(4);
   c.ssbos.push_back({1, 2, 0, std::vector<uint8_t>(40, 0)});
   SKIP_WITHOUT_EVALUATORS(shader);
   const interp_result r = interp_run(shader, c);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   // Each lane's array is its own: the later store of 500 went to the next element.
   EXPECT_EQ(first_outputs(r, 0), (std::vector<uint64_t>{0, 1, 2, 3}));
   EXPECT_EQ(first_outputs(r, 1), (std::vector<uint64_t>{40, 41, 42, 43}));
   EXPECT_EQ(first_outputs(r, 2), (std::vector<uint64_t>{1, 0, 9, 4}));
   EXPECT_EQ(first_outputs(r, 3), std::vector<uint64_t>(4, 77));
   // The ssbo's array starts at byte 4 with a stride of 8.
   for (uint32_t lane = 0; lane < 4; lane++) {
      // Element number lane starts at byte 4 + 8 * lane, which is word 1 + 2 * lane: lane 3's
      // value is word 7.
      EXPECT_EQ(word_at(r.ssbos[0].bytes, 1 + 2 * lane), (lane ^ 1) * (lane ^ 1));
      EXPECT_EQ(word_at(r.outputs[lane], 3 * 4), lane + 9);
   }
}

// Each texel word encodes its own level, row, column and component, so an output tells exactly
// which word was fetched: 121 would be level 0, row 1, column 2, component 1.
TEST_F(Interp, TexturesThroughTheFakeTextureUnit)
{
   nir_variable *tex_var = nir_shader_make_variable(
      shader, nir_var_uniform, glsl_builtin_sampler_lookup(GLSL_SAMPLER_DIM_2D, false, false,
                                                           GLSL_TYPE_FLOAT),
      "s");
   // The shader reaches the texture through a deref of this variable, and its binding must equal
   // the binding of the texture in the configuration.
   tex_var->data.binding = 3;
   nir_bblock *b0 = entry();
   nir_value *x = lane_index(b0);
   nir_value *deref = deref_var(b0, tex_var);
   // Builds a texture instruction with the texture deref first and the coordinate and level after
   // it when given. It returns the result so that callers can pick components.
   auto make = [&](uint32_t texop, nir_value *coord, unsigned comps, nir_value *lod) {
      nir_tex_insn *t = nir_tex_alloc(shader, lod ? 3 : 2);
      // The space is sized by the presence of a level alone, so a size query, which has a level
      // but no coordinate, gets one source more than it fills. The count is set to the filled ones
      // below.
      t->op = texop;
      t->sampler_dim = GLSL_SAMPLER_DIM_2D;
      t->dest_type = texop == nir_texop_txs ? nir_type_int32 : nir_type_float32;
      t->coord_components = coord ? 2 : 0;
      unsigned i = 0;
      t->src[i].src_type = nir_tex_src_texture_deref;
      t->src[i++].src.value = deref;
      if (coord) {
         t->src[i].src_type = nir_tex_src_coord;
         t->src[i++].src.value = coord;
      }
      if (lod) {
         t->src[i].src_type = nir_tex_src_lod;
         t->src[i++].src.value = lod;
      }
      t->num_srcs = i;
      nir_value_setup(&t->insn, &t->def, comps, 32);
      nir_instr_place_at_cursor(nir_insert_after_block, b0, &t->insn);
      return &t->def;
   };
   // Lane l samples at u = 0.3 + 0.25 l (clamped), v = 0.6: texel (floor(4u), 1).
   nir_value *u = op(b0, nir_op_fadd, {imm(b0, fbits(0.3f)),
                                       op(b0, nir_op_fmul, {op(b0, nir_op_u2f32, {x}),
                                                            imm(b0, fbits(0.25f))})});
   output(b0, 0, comp(b0, make(nir_texop_tex, op(b0, nir_op_vec2, {u, imm(b0, fbits(0.6f))}), 4,
                               nullptr),
                      0));
   nir_value *ic = op(b0, nir_op_vec2, {x, imm(b0, 0)});
   // Integer coordinates (x, 0) at level 0, component 1: lane 2 reads 2 * 10 + 1 = 21. Lane 4 asks
   // for column 4 of a level four texels wide.
   output(b0, 1, comp(b0, make(nir_texop_txf, ic, 4, imm(b0, 0)), 1));
   // A size query for level 1, half of 4 by 2, which gives {2, 1}.
   output(b0, 2, make(nir_texop_txs, nullptr, 2, imm(b0, 1)));

   interp_config c = lanes(5);
   interp_texture t;
   t.binding = 3;
   t.width = 4;
   t.height = 2;
   t.levels = 2;
   // Texels are laid out level after level, row after row, four words each: 4 * 2 * 4 = 32 words
   // for level 0, then 2 * 1 * 4 = 8 for level 1.
   for (uint32_t level = 0; level < 2; level++)
      for (uint32_t y = 0; y < (level ? 1u : 2u); y++)
         for (uint32_t xx = 0; xx < (level ? 2u : 4u); xx++)
            for (uint32_t k = 0; k < 4; k++)
               t.texels.push_back(level * 1000 + y * 100 + xx * 10 + k);
   c.textures.push_back(t);
   SKIP_WITHOUT_EVALUATORS(shader);
   const interp_result r = interp_run(shader, c);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   // Lane 0 samples column floor(1.2) = 1 of row floor(0.6 * 2) = 1 and gets 110; from lane 2 on
   // the column is 3. The texel words come back as stored, not converted to float, although the
   // destination type is float.
   EXPECT_EQ(first_outputs(r, 0), (std::vector<uint64_t>{110, 120, 130, 130, 130}));
   // Fetches outside the level read zero.
   EXPECT_EQ(first_outputs(r, 1), (std::vector<uint64_t>{1, 11, 21, 31, 0}));
   EXPECT_EQ(r.unit_outputs.at(2)[0], (std::vector<uint64_t>{2, 1}));
}

// Lanes stand at the pixels and shade the samples the configuration gives them; buffer
// textures are rows of texels; the multisample-control fetch answers the fragment masks, and a
// texture of sixteen samples reads them through the 64-bit mask.
TEST_F(Interp, LanePositionsBufferAndMultisampleControlFetches)
{
   nir_bblock *b0 = entry();
   output(b0, 0, sysval(b0, nir_intrinsic_load_pixel_coord, 2));
   output(b0, 1, sysval(b0, nir_intrinsic_load_sample_id));
   output(b0, 2, comp(b0, sysval(b0, nir_intrinsic_load_frag_coord, 4), 1));
   nir_value *lane = lane_index(b0);
   // Builds a fetch by texture index instead of by deref. The coordinate's own width gives the
   // component count: one for the buffer texture, two for the multisample one.
   auto fetch = [&](uint32_t texop, uint32_t dim, uint32_t index, nir_value *coord,
                    nir_value *sample) {
      nir_tex_insn *t = nir_tex_alloc(shader, sample ? 2 : 1);
      t->op = texop;
      t->sampler_dim = dim;
      // The index is matched with the binding of a configured texture: 2 is the buffer texture, 1
      // the multisample one. Their order in the configuration plays no part.
      t->texture_index = index;
      t->dest_type = texop == nir_texop_txf_ms_mcs_korva ? nir_type_int32 : nir_type_uint32;
      t->coord_components = coord->num_components;
      t->src[0].src_type = nir_tex_src_coord;
      t->src[0].src.value = coord;
      if (sample) {
         t->src[1].src_type = nir_tex_src_ms_index;
         t->src[1].src.value = sample;
      }
      nir_value_setup(&t->insn, &t->def, 4, 32);
      nir_instr_place_at_cursor(nir_insert_after_block, b0, &t->insn);
      return &t->def;
   };
   // Buffer texel of the lane's index (lane 4 is past the end: zero).
   output(b0, 3, comp(b0, fetch(nir_texop_txf, GLSL_SAMPLER_DIM_BUF, 2, lane, nullptr), 0));
   nir_value *origin = op(b0, nir_op_vec2, {imm(b0, 0), imm(b0, 0)});
   // All four components are recorded, since the low half of the mask arrives in the first, the
   // high half in the second, and the other two must be zero.
   output(b0, 4, fetch(nir_texop_txf_ms_mcs_korva, GLSL_SAMPLER_DIM_MS, 1, origin, nullptr));
   // Sample 3 l of the 16-sample texture.
   nir_value *s = op(b0, nir_op_imul, {lane, imm(b0, 3)});
   output(b0, 5, comp(b0, fetch(nir_texop_txf_ms, GLSL_SAMPLER_DIM_MS, 1, origin, s), 0));

   interp_config c = lanes(5);
   // Three pixels and four sample ids for five lanes, so the lists end at different lanes and the
   // defaults of both are exercised: lane 4 stands at pixel (5, 2) with sample 0.
   c.lane_pixels = {{7, 9}, {0, 0}, {100, 3}};
   c.lane_sample_ids = {5, 0, 15, 2};
   interp_texture buf;
   buf.binding = 2;
   buf.width = 4;
   for (uint32_t i = 0; i < 4; i++)
      buf.texels.insert(buf.texels.end(), {40 + i, 0, 0, 0});
   interp_texture ms;
   ms.binding = 1;
   ms.samples = 16;
   ms.fragment_masks = {0x01234567u};
   ms.fragment_masks_high = {0x89abcdefu};
   // One texel per physical sample, whose first word is 200 plus the sample's number, so the value
   // read names the physical sample that was chosen.
   for (uint32_t p = 0; p < 16; p++)
      ms.texels.insert(ms.texels.end(), {200 + p, 0, 0, 0});
   c.textures = {buf, ms};
   SKIP_WITHOUT_EVALUATORS(shader);
   const interp_result r = interp_run(shader, c);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   // Lanes past the configured ones keep the default pixel (lane % 8 + 1, lane / 8 + 2).
   EXPECT_EQ(r.unit_outputs.at(0)[0], (std::vector<uint64_t>{7, 9}));
   EXPECT_EQ(r.unit_outputs.at(0)[2], (std::vector<uint64_t>{100, 3}));
   EXPECT_EQ(r.unit_outputs.at(0)[4], (std::vector<uint64_t>{5, 2}));
   EXPECT_EQ(first_outputs(r, 1), (std::vector<uint64_t>{5, 0, 15, 2, 0}));
   // The y of frag_coord is the pixel's y as a float with no half added: 9.0 for lane 0. Lanes 3
   // and 4 have no configured pixel and get 0 + 2 = 2.0.
   EXPECT_EQ(first_outputs(r, 2), (std::vector<uint64_t>{fbits(9.0f), fbits(0.0f), fbits(3.0f),
                                                         fbits(2.0f), fbits(2.0f)}));
   EXPECT_EQ(first_outputs(r, 3), (std::vector<uint64_t>{40, 41, 42, 43, 0}));
   EXPECT_EQ(r.unit_outputs.at(4)[0], (std::vector<uint64_t>{0x01234567u, 0x89abcdefu, 0, 0}));
   // Sample s reads physical sample (mask >> 4 s) & 15: samples 0, 3, 6, 9, 12.
   EXPECT_EQ(first_outputs(r, 5), (std::vector<uint64_t>{207, 204, 201, 214, 211}));
}

// A demoted lane is a helper: it writes no buffer, but its own variables still change, so
// a loop it runs on a local counter ends as the other lanes' does.
TEST_F(Interp, HelperLanesWriteNoBufferButKeepTheirVariables)
{
   const glsl_type *u32 = glsl_uint_type();
   nir_variable *k = nir_impl_make_local_var(impl, u32, "k");
   glsl_member_desc block_member = {};
   block_member.type = glsl_array_of(u32, 0, 4);
   block_member.name = "data";
   nir_variable *buf = nir_shader_make_variable(
      shader, nir_var_mem_ssbo, glsl_interface_of(&block_member, 1, 0, false, "Block"), "buf");

   nir_bblock *b0 = entry();
   nir_value *x = lane_index(b0);
   // Lane 1 alone becomes a helper and goes on running to the end of the shader.
   intr(b0, nir_intrinsic_demote_if, {op(b0, nir_op_ieq, {x, imm(b0, 1)})});
   store_deref(b0, deref_var(b0, k), imm(b0, 0));
   // loop { if (k >= 3) break; k = k + 1; }
   nir_loop_node *loop = add_loop(b0);
   nir_bblock *header = body_block(loop);
   // The counter is loaded once per iteration and used for both the test and the increment, so a
   // lane breaks out with k = 3 after three stores.
   nir_value *count = load_deref(header, deref_var(header, k));
   nir_if_node *nif = add_if(header, op(header, nir_op_uge, {count, imm(header, 3)}));
   brk(then_block(nif));
   nir_bblock *latch = block_after(&nif->cf);
   store_deref(latch, deref_var(latch, k), op(latch, nir_op_iadd, {count, imm(latch, 1)}));
   nir_bblock *end = block_after(&loop->cf);
   nir_value *total = op(end, nir_op_iadd, {load_deref(end, deref_var(end, k)), x});
   // Lane 0 stores 3 in element 0. Lane 1 computes 4 as well, but its store is dropped and element
   // 1 keeps its fill.
   store_deref(end, deref_array(end, deref_struct(end, deref_var(end, buf), 0), x), total);
   output(end, 0, total);

   interp_config c = lanes(2);
   // Were a helper's store to its own counter dropped too, k would stay 0 and the loop would never
   // end; the limit turns that into a stopped run with a message instead of a hang.
   c.max_steps = 10000;
   c.ssbos.push_back({0, 0, 0, std::vector<uint8_t>(8, 0xff)});
   SKIP_WITHOUT_EVALUATORS(shader);
   const interp_result r = interp_run(shader, c);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   // The result is a mask of lanes, not a count: bit 1 stands for lane 1.
   EXPECT_EQ(r.demoted, 2u);
   // Test outputs are recorded for helpers too, which lets the test see that lane 1's counter
   // reached 3.
   EXPECT_EQ(first_outputs(r, 0), (std::vector<uint64_t>{3, 4}));
   EXPECT_EQ(word_at(r.ssbos[0].bytes, 0), 3u);
   EXPECT_EQ(word_at(r.ssbos[0].bytes, 1), 0xffffffffu);
}

// With interpolation planes, every barycentric form gives a position: the pixel and centroid
// forms the pixel centre, the sample form the lane's sample, the at-sample form the one named.
TEST_F(Interp, BarycentricFormsUnderTheInterpolationModel)
{
   nir_bblock *b0 = entry();
   const uint32_t forms[] = {nir_intrinsic_load_barycentric_pixel,
                             nir_intrinsic_load_barycentric_centroid,
                             nir_intrinsic_load_barycentric_sample};
   // The first three forms take no source; the fourth names sample 2. All four feed the same
   // input, so differences between the outputs come from the position alone.
   for (uint32_t i = 0; i < 4; i++) {
      nir_value *bary = i < 3 ? val(b0, forms[i], {}, 2)
                              : val(b0, nir_intrinsic_load_barycentric_at_sample, {imm(b0, 2)}, 2);
      nir_intrinsic_insn *in = intr(b0, nir_intrinsic_load_interpolated_input, {bary, imm(b0, 0)});
      // The base selects the entry of interp_planes filled below; it has to be the same 5.
      nir_intrinsic_set_base(in, 5);
      output(b0, i, &in->def);
   }
   interp_config c = lanes(2);
   c.lane_sample_ids = {1, 0};
   // The outer list is per lane and has one entry, so lane 0 has three sample positions and lane 1
   // none. Lane 1 then falls back to the pixel centre in the two sample forms.
   c.sample_positions = {{{0.5f, 0.5f}, {0.25f, 0.75f}, {1.0f, 0.0f}}};
   c.interp_planes[5] = {{2.0f, 4.0f, 1.0f}};
   SKIP_WITHOUT_EVALUATORS(shader);
   const interp_result r = interp_run(shader, c);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   // 2 x + 4 y + 1 at (0.5, 0.5), (0.25, 0.75) and (1, 0); lane 1 has no positions of its own.
   EXPECT_EQ(first_outputs(r, 0), (std::vector<uint64_t>{fbits(4.0f), fbits(4.0f)}));
   EXPECT_EQ(first_outputs(r, 1), (std::vector<uint64_t>{fbits(4.0f), fbits(4.0f)}));
   // Lane 0 shades sample 1 at (0.25, 0.75): 0.5 + 3 + 1 = 4.5. The values used here are exact in
   // binary, so comparing bits is sound.
   EXPECT_EQ(first_outputs(r, 2), (std::vector<uint64_t>{fbits(4.5f), fbits(4.0f)}));
   EXPECT_EQ(first_outputs(r, 3), (std::vector<uint64_t>{fbits(3.0f), fbits(4.0f)}));
}

// A tessellation-evaluation lane reads its own domain position; a per-vertex input adds the
// vertex times its range to its slot, unless the configuration says the slot holds it already.
TEST_F(Interp, TessellationCoordinatesAndPerVertexInputSlots)
{
   nir_bblock *b0 = entry();
   output(b0, 0, val(b0, nir_intrinsic_load_tess_coord, {}, 3));
   // The sources are the vertex and the slot offset. With base 5 and range 2, vertex 1 reads slot
   // 5 + 1 * 2 + 0 = 7, which holds 77.
   nir_intrinsic_insn *in = intr(b0, nir_intrinsic_load_per_vertex_input, {imm(b0, 1), imm(b0, 0)});
   nir_intrinsic_set_base(in, 5);
   nir_intrinsic_set_range(in, 2);
   output(b0, 1, &in->def);

   interp_config c = lanes(2);
   c.tess_coords = {{0.25f, 0.5f, 0.0f}};
   // Only lane 0 has an input block, so lane 1 reads 0. No vertex_inputs are set, so
   // interp_exec_patch_intrinsic leaves this load to the ordinary input path, where the vertex is
   // turned into a slot.
   c.inputs.assign(1, std::vector<uint8_t>(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES));
   c.inputs[0][5 * INTERP_IO_SLOT_BYTES] = 55;
   c.inputs[0][7 * INTERP_IO_SLOT_BYTES] = 77;
   SKIP_WITHOUT_EVALUATORS(shader);
   interp_result r = interp_run(shader, c);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   EXPECT_EQ(r.unit_outputs.at(0)[0], (std::vector<uint64_t>{fbits(0.25f), fbits(0.5f), 0}));
   EXPECT_EQ(r.unit_outputs.at(0)[1], (std::vector<uint64_t>{0, 0, 0}));
   EXPECT_EQ(first_outputs(r, 1), (std::vector<uint64_t>{77, 0}));
   // Now the vertex source no longer moves the slot, and the same instruction reads slot 5, which
   // holds 55.
   c.vertex_in_io_offset = true;
   r = interp_run(shader, c);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   EXPECT_EQ(first_outputs(r, 1), (std::vector<uint64_t>{55, 0}));
}

// The invocations of a patch share their outputs: each stores at its own vertex, reads its
// neighbour's after the barrier, and every one reads the patch output invocation 0 wrote. The
// system values and the vertex blocks of the inputs come from the configuration.
TEST_F(Interp, PatchInvocationsShareOutputsAndReadVertexBlocks)
{
   shader->info.stage = ZORN_SHADER_TESS_CTRL;
   nir_bblock *b0 = entry();
   // A range of one slot makes vertex v of an output with base b occupy slot b + v, which the byte
   // checks on the output block further down rely on.
   auto store = [&](nir_bblock *b, uint32_t id, std::initializer_list<nir_value *> srcs, uint32_t base) {
      nir_intrinsic_insn *st = intr(b, id, srcs);
      nir_intrinsic_set_base(st, base);
      nir_intrinsic_set_range(st, 1);
      nir_intrinsic_set_write_mask(st, 1);
   };
   auto load = [&](nir_bblock *b, uint32_t id, std::initializer_list<nir_value *> srcs, uint32_t base) {
      nir_intrinsic_insn *ld = intr(b, id, srcs);
      nir_intrinsic_set_base(ld, base);
      nir_intrinsic_set_range(ld, 1);
      return &ld->def;
   };
   nir_value *id = sysval(b0, nir_intrinsic_load_invocation_id);
   nir_value *zero = imm(b0, 0);
   store(b0, nir_intrinsic_store_per_vertex_output,
         {op(b0, nir_op_iadd, {op(b0, nir_op_imul, {id, imm(b0, 10)}), imm(b0, 1)}), id, zero}, 2);
   // Each invocation is about to read what its neighbour stored, so all of them must have stored
   // first.
   nir_intrinsic_set_execution_scope(intr(b0, nir_intrinsic_barrier, {}), SCOPE_WORKGROUP);
   // The neighbour wraps around: invocation 3 reads vertex 0 and gets 1, the others get 11, 21 and
   // 31.
   nir_value *next = op(b0, nir_op_iand, {op(b0, nir_op_iadd, {id, imm(b0, 1)}), imm(b0, 3)});
   output(b0, 0, load(b0, nir_intrinsic_load_per_vertex_output, {next, zero}, 2));
   nir_if_node *nif = add_if(b0, op(b0, nir_op_ieq, {id, zero}));
   store(then_block(nif), nir_intrinsic_store_output, {imm(then_block(nif), 99), zero}, 10);
   nir_bblock *after = block_after(&nif->cf);
   output(after, 1, load(after, nir_intrinsic_load_output, {zero}, 10));
   output(after, 2, sysval(after, nir_intrinsic_load_patch_vertices_in));
   output(after, 3, val(after, nir_intrinsic_load_tess_config_korva, {}));
   // The vertex picks one of the lane's blocks and the base picks slot 1 inside it. In this form
   // the range adds nothing to the slot, unlike per-vertex inputs read from a single block.
   output(after, 4, load(after, nir_intrinsic_load_per_vertex_input, {id, zero}, 1));

   interp_config c = lanes(4);
   // This makes interp_patch_setup point every lane at the first output region, and
   // interp_patch_collect copy lane 0's finished block to the other lanes of the result.
   c.shared_outputs = true;
   // Different from the four invocations, so returning the lane count by mistake would be noticed.
   c.patch_vertices_in = 3;
   c.tess_config = 0xabcd0002;
   // Four lanes with four vertices each and two slots per vertex. interp_patch_setup pads a
   // shorter block with zeros to the full slot count, so reads of later slots stay in range.
   c.vertex_inputs.assign(4, std::vector<std::vector<uint8_t>>(4, std::vector<uint8_t>(32)));
   for (unsigned lane = 0; lane < 4; lane++)
      for (unsigned v = 0; v < 4; v++)
         c.vertex_inputs[lane][v][INTERP_IO_SLOT_BYTES] = (uint8_t)(40 + v);
   SKIP_WITHOUT_EVALUATORS(shader);
   interp_result r = interp_run(shader, c);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   EXPECT_EQ(first_outputs(r, 0), (std::vector<uint64_t>{11, 21, 31, 1}));
   EXPECT_EQ(first_outputs(r, 1), (std::vector<uint64_t>(4, 99)));
   EXPECT_EQ(first_outputs(r, 2), (std::vector<uint64_t>(4, 3)));
   EXPECT_EQ(first_outputs(r, 3), (std::vector<uint64_t>(4, 0xabcd0002)));
   EXPECT_EQ(first_outputs(r, 4), (std::vector<uint64_t>{40, 41, 42, 43}));
   for (unsigned lane = 0; lane < 4; lane++) {
      EXPECT_EQ(r.outputs[lane], r.outputs[0]) << lane;
      // Vertex v is in slot 2 + v with the value 10 * v + 1, small enough that its first byte can
      // be compared alone.
      for (unsigned v = 0; v < 4; v++)
         EXPECT_EQ(r.outputs[lane][(2 + v) * INTERP_IO_SLOT_BYTES], 10 * v + 1) << lane;
   }
   // Invocation ids of the configuration; an input vertex beyond a lane's blocks stops the run.
   c.invocation_ids = {3, 2, 1, 0};
   r = interp_run(shader, c);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   EXPECT_EQ(first_outputs(r, 4), (std::vector<uint64_t>{43, 42, 41, 40}));
   // Lane 1 runs as invocation 2 but keeps just vertices 0 and 1. The bound is checked per lane,
   // so the other lanes' four blocks do not help it.
   c.vertex_inputs[1].resize(2);
   r = interp_run(shader, c);
   EXPECT_EQ(r.status, interp_stopped);
   EXPECT_NE(r.message.find("lane 1 reads input vertex 2 of 2"), std::string::npos) << r.message;
   // Without shared outputs every invocation has a block of its own: the neighbour's vertex
   // was never written there.
   c = lanes(4);
   r = interp_run(shader, c);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   EXPECT_EQ(first_outputs(r, 0), (std::vector<uint64_t>(4, 0)));
   // Only lane 0 ran the store of 99, and now it reaches no block but its own.
   EXPECT_EQ(first_outputs(r, 1), (std::vector<uint64_t>{99, 0, 0, 0}));
}

// Geometry lanes record each vertex they emit with their outputs at that moment, per stream,
// the vertex count on each stream when a primitive ends, and the counts the counter forms and
// set_vertex_and_primitive_count pass.
TEST_F(Interp, GeometryLanesRecordEmittedVerticesAndPrimitiveEnds)
{
   shader->info.stage = ZORN_SHADER_GEOMETRY;
   nir_bblock *b0 = entry();
   nir_value *lane = lane_index(b0);
   nir_value *zero = imm(b0, 0);
   // All stores go to slot 3, so each one overwrites the last. A recorded vertex must therefore be
   // a copy made at the emit, or all of a lane's vertices would show the final value.
   auto store = [&](nir_bblock *b, nir_value *v) {
      nir_intrinsic_insn *st = intr(b, nir_intrinsic_store_output, {v, imm(b, 0)});
      nir_intrinsic_set_base(st, 3);
      nir_intrinsic_set_range(st, 1);
      nir_intrinsic_set_write_mask(st, 1);
   };
   auto emit = [&](nir_bblock *b, uint32_t id, std::initializer_list<nir_value *> srcs, uint32_t stream) {
      nir_intrinsic_set_stream_id(intr(b, id, srcs), stream);
   };
   nir_value *hundreds = op(b0, nir_op_imul, {lane, imm(b0, 100)});
   store(b0, op(b0, nir_op_iadd, {hundreds, imm(b0, 1)}));
   emit(b0, nir_intrinsic_emit_vertex, {}, 0);
   store(b0, op(b0, nir_op_iadd, {hundreds, imm(b0, 2)}));
   // The first source is the vertex counter to be recorded, here 1; the plain form above passes
   // none and is recorded as -1.
   emit(b0, nir_intrinsic_emit_vertex_with_counter, {imm(b0, 1), zero}, 0);
   emit(b0, nir_intrinsic_end_primitive_with_counter, {imm(b0, 2), imm(b0, 1)}, 0);
   // Lane 1 emits a third vertex on stream 1. It must appear in that lane's list but not raise the
   // stream-0 count of the primitive end that follows.
   nir_if_node *nif = add_if(b0, op(b0, nir_op_ieq, {lane, imm(b0, 1)}));
   nir_bblock *then = then_block(nif);
   store(then, imm(then, 7));
   emit(then, nir_intrinsic_emit_vertex, {}, 1);
   nir_bblock *after = block_after(&nif->cf);
   emit(after, nir_intrinsic_end_primitive, {}, 0);
   emit(after, nir_intrinsic_set_vertex_and_primitive_count, {imm(after, 2), imm(after, 1), imm(after, 1)}, 0);

   SKIP_WITHOUT_EVALUATORS(shader);
   const interp_result r = interp_run(shader, lanes(2));
   ASSERT_EQ(r.status, interp_ok) << r.message;
   ASSERT_EQ(r.geometry.size(), 2u);
   for (unsigned l = 0; l < 2; l++) {
      const interp_geometry_lane &g = r.geometry[l];
      SCOPED_TRACE(l);
      ASSERT_EQ(g.vertices.size(), l ? 3u : 2u);
      // Each row is stream, counter and stored value. Lane 0 has only the first two rows, hence
      // the loop over g.vertices instead of this list. The values stay below 256, so one byte of
      // the output holds them.
      const std::vector<std::array<int64_t, 3>> vertices = {{0, -1, 100 * l + 1}, {0, 1, 100 * l + 2}, {1, -1, 7}};
      for (size_t v = 0; v < g.vertices.size(); v++) {
         EXPECT_EQ(g.vertices[v].stream, vertices[v][0]) << v;
         EXPECT_EQ(g.vertices[v].counter, vertices[v][1]) << v;
         EXPECT_EQ(g.vertices[v].outputs[3 * INTERP_IO_SLOT_BYTES], vertices[v][2]) << v;
      }
      ASSERT_EQ(g.ends.size(), 2u);
      EXPECT_EQ(g.ends[0].vertices, 2u); // the stream-1 vertex counts on its own stream only
      EXPECT_EQ(g.ends[0].counter, 2);
      EXPECT_EQ(g.ends[1].vertices, 2u);
      EXPECT_EQ(g.ends[1].counter, -1);
      ASSERT_EQ(g.counts.size(), 1u);
      EXPECT_EQ(g.counts[0].vertices, 2u);
      EXPECT_EQ(g.counts[0].primitives, 1u);
   }
   // A comparison of two runs sees what was emitted, but not the counts passed along.
   EXPECT_EQ(interp_compare(r, r), "");
   // Each change is made to a copy of the same result, and the unchanged run is given first, so a
   // message shows the original value before the altered one. Byte 48 in the second message is
   // slot 3 times 16 bytes.
   const struct {
      std::function<void(std::vector<interp_geometry_lane> &)> change;
      const char *difference; // "" when the runs still agree
   } changes[] = {
      {[](auto &g) { g[1].vertices.pop_back(); }, "lane 1 emitted 3 vertices against 2"},
      {[](auto &g) { g[0].vertices[1].outputs[3 * INTERP_IO_SLOT_BYTES]++; },
       "lane 0, emitted vertex 1, output byte 48: 0x02 against 0x03"},
      {[](auto &g) { g[1].vertices[2].stream = 0; }, "lane 1, emitted vertex 2: stream 1 against 0"},
      {[](auto &g) { g[0].ends[1].vertices = 1; },
       "lane 0, primitive end 1: stream 0 after 2 vertices against stream 0 after 1"},
      {[](auto &g) { g[0].ends.pop_back(); }, "lane 0 ended 2 primitives against 1"},
      {[](auto &g) { g[0].vertices[1].counter = -1; g[1].counts.clear(); }, ""},
   };
   for (const auto &c : changes) {
      // A new copy for each case, so that one change does not hide or alter the difference the
      // next one should report.
      interp_result changed = r;
      c.change(changed.geometry);
      EXPECT_EQ(interp_compare(r, changed), c.difference);
   }
}

// A call, a register and a test output inside the callee in one shader: lane l outputs 2 * l from
// the callee and l + 5 from main.
TEST_F(Interp, CallsRegistersAndUnstructuredControlFlow)
{
   // main calls twice(lane): twice outputs its parameter times two.
   nir_func_record *callee = nir_shader_add_function(shader, "twice");
   callee->num_params = 1;
   callee->params = (nir_func_param *)memctx_zalloc(shader, sizeof(nir_func_param));
   callee->params[0].num_components = 1;
   callee->params[0].bit_size = 32;
   nir_func_body *callee_impl = nir_function_make_impl(callee);
   {
      // The builder helpers work on impl, so it is pointed at the callee while its body is built
      // and put back afterwards; without that, main's code would be added to the callee.
      nir_func_body *saved = impl;
      impl = callee_impl;
      nir_bblock *cb = entry();
      nir_intrinsic_insn *p = intr(cb, nir_intrinsic_load_param, {});
      nir_intrinsic_set_param_idx(p, 0);
      output(cb, 0, op(cb, nir_op_iadd, {&p->def, &p->def}));
      impl = saved;
   }
   nir_bblock *b0 = entry();
   nir_value *x = lane_index(b0);
   nir_call_insn *call = nir_call_alloc(shader, callee);
   call->params[0].value = x;
   nir_instr_place_at_cursor(nir_insert_after_block, b0, &call->insn);
   // A register written twice and read back.
   nir_intrinsic_insn *decl = intr(b0, nir_intrinsic_decl_reg, {});
   nir_intrinsic_set_num_components(decl, 1);
   nir_intrinsic_set_bit_size(decl, 32);
   // Both stores happen in order and the load must see the second, so lane 2 reads 7 and not 2.
   for (nir_value *v : {x, op(b0, nir_op_iadd, {x, imm(b0, 5)})}) {
      nir_intrinsic_insn *st = intr(b0, nir_intrinsic_store_reg, {v, &decl->def});
      nir_intrinsic_set_write_mask(st, 1);
   }
   output(b0, 1, val(b0, nir_intrinsic_load_reg, {&decl->def}));
   SKIP_WITHOUT_EVALUATORS(shader);
   const interp_result r = interp_run(shader, lanes(3));
   ASSERT_EQ(r.status, interp_ok) << r.message;
   EXPECT_EQ(first_outputs(r, 0), (std::vector<uint64_t>{0, 2, 4}));
   EXPECT_EQ(first_outputs(r, 1), (std::vector<uint64_t>{5, 6, 7}));
}

// Unstructured code has no if node to say where lanes meet again, so the even lanes in b1 and the
// odd ones in b2 have to be brought together at b3 before the phi is read.
TEST_F(Interp, GotoBodiesRunByEarliestBlock)
{
   // b0: goto_if (lane odd) b2 else b1;  b1: out(1, lane); goto b3;  b2: out(2, lane);
   // b3: out(3, phi(b1: 10, b2: 20)).
   nir_bblock *b0 = entry();
   nir_value *x = lane_index(b0);
   nir_value *odd = op(b0, nir_op_ine, {op(b0, nir_op_iand, {x, imm(b0, 1)}), imm(b0, 0)});
   nir_value *ten = imm(b0, 10), *twenty = imm(b0, 20);
   // The two outputs and the nop are built in the entry block first, then serve as the marks at
   // which it is cut into b0 to b3.
   nir_intrinsic_insn *o1 = intr(b0, nir_intrinsic_unit_test_output, {x});
   nir_intrinsic_set_base(o1, 1);
   nir_intrinsic_insn *o2 = intr(b0, nir_intrinsic_unit_test_output, {x});
   nir_intrinsic_set_base(o2, 2);
   nir_intrinsic_insn *nop = intr(b0, nir_intrinsic_nop, {});
   // Splitting leaves each instruction at the front of the block after the split.
   nir_block_split_before_instr(&o1->insn);
   nir_block_split_before_instr(&o2->insn);
   nir_block_split_before_instr(&nop->insn);
   impl->structured = 0;
   // The blocks are looked up again after the cuts: the entry block from the function, the others
   // through the instruction now at the front of each.
   b0 = entry();
   nir_bblock *b1 = o1->insn.block, *b2 = o2->insn.block, *b3 = nop->insn.block;
   // Splitting gives a block followed by a block no edge (the core links a block only to a
   // following if, loop or list end): b2 falls into b3.
   if (!b2->successors[0])
      nir_block_link(b2, b3, 0);
   // Lanes whose condition is true go to target and the rest to else_target, so odd lanes run b2
   // and even lanes b1.
   nir_jump_insn *j0 = nir_jump_alloc(shader, nir_jump_goto_if);
   j0->condition.value = odd;
   j0->target = b2;
   j0->else_target = b1;
   nir_instr_place_at_cursor(nir_insert_after_block, b0, &j0->insn);
   nir_jump_insn *j1 = nir_jump_alloc(shader, nir_jump_goto);
   // The jump takes b1's lanes over b2, which stands next in order; falling through would make
   // even lanes record output 2 as well.
   j1->target = b3;
   nir_instr_place_at_cursor(nir_insert_after_block, b1, &j1->insn);
   nir_phi_insn *p = phi();
   // Both constants were built in the entry block, before the branch, so they are defined for
   // every lane on either path.
   phi_src(p, b1, ten);
   phi_src(p, b2, twenty);
   place_phi(b3, p);
   output(b3, 3, &p->def);
   SKIP_WITHOUT_EVALUATORS(shader);
   const interp_result r = interp_run(shader, lanes(4));
   ASSERT_EQ(r.status, interp_ok) << r.message;
   // A lane that did not pass through the block has an empty list here, where first_outputs would
   // give all ones.
   EXPECT_EQ(r.unit_outputs.at(1), (std::vector<std::vector<uint64_t>>{{0}, {}, {2}, {}}));
   EXPECT_EQ(r.unit_outputs.at(2), (std::vector<std::vector<uint64_t>>{{}, {1}, {}, {3}}));
   EXPECT_EQ(first_outputs(r, 3), (std::vector<uint64_t>{10, 20, 10, 20}));
}

// Each case builds a small shader that must stop the run, and the message has to name the cause.
// Two lanes run, so branches on lane 0 leave exactly one lane outside.
TEST_F(Interp, RunsStopWithTheirCause)
{
   struct stop_case {
      const char *name;
      std::function<void()> build;
      const char *message;
   };
   const stop_case cases[] = {
      {"unknown intrinsic",
       [this] { sysval(entry(), nir_intrinsic_load_point_coord); },
       "intrinsic load_point_coord"},
      {"value not defined on the path",
       [this] {
          nir_bblock *b0 = entry();
          nir_value *x = lane_index(b0);
          nir_if_node *nif = add_if(b0, op(b0, nir_op_ieq, {x, imm(b0, 0)}));
          // The constant is defined for lane 0 only, yet the block after the if reads it on both
          // lanes. Definitions are tracked per lane, so lane 1 is the one reported.
          nir_value *v = imm(then_block(nif), 5);
          output(block_after(&nif->cf), 0, v);
       },
       "lane 1 reads value"},
      {"barrier in divergent control flow",
       [this] {
          nir_bblock *b0 = entry();
          nir_if_node *nif =
             add_if(b0, op(b0, nir_op_ieq, {lane_index(b0), imm(b0, 0)}));
          // Lane 0 alone arrives, mask 0x1, while lanes 0 and 1 are both still running, mask 0x3.
          // Waiting would never end, since lane 1 does not pass this block.
          nir_intrinsic_insn *bar = intr(then_block(nif), nir_intrinsic_barrier, {});
          nir_intrinsic_set_execution_scope(bar, SCOPE_WORKGROUP);
       },
       "a barrier reached by lanes 0x1 of the running 0x3"},
      {"endless loop", [this] { add_loop(entry()); }, "step limit"},
      {"unbound buffer",
       [this] {
          nir_bblock *b0 = entry();
          val(b0, nir_intrinsic_load_ssbo, {imm(b0, 7), imm(b0, 0)});
       },
       "no ssbo is bound at set 0, binding 7"},
      {"inactive lane read",
       [this] {
          nir_bblock *b0 = entry();
          nir_if_node *nif =
             add_if(b0, op(b0, nir_op_ieq, {lane_index(b0), imm(b0, 0)}));
          nir_bblock *tb = then_block(nif);
          // The second source asks for lane 1, which skipped the branch and so has no value to
          // give here.
          val(tb, nir_intrinsic_read_invocation, {imm(tb, 1), imm(tb, 1)});
       },
       "reads lane 1, which is not active"},
   };
   for (const stop_case &c : cases) {
      SCOPED_TRACE(c.name);
      nir_shader_ir *s = rebuild([&] { c.build(); });
      // One case that cannot run yet is passed over by itself; the skip macro would return from
      // the test and drop the cases after it.
      if (!missing_evaluators(s).empty())
         continue; // runs once the evaluators exist
      interp_config cfg = lanes(2);
      // Small enough for the endless loop to stop quickly, and more than the short straight
      // shaders of the other cases use.
      cfg.max_steps = 1000;
      const interp_result r = interp_run(s, cfg);
      EXPECT_EQ(r.status, interp_stopped);
      EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
   }
}

// One harmless change and one wrong one are run through interp_check_transform, which must stay
// silent on the first and report the second.
TEST_F(Interp, DifferentialModeCatchesAWrongTransformation)
{
   build_affine(nir_op_iadd);
   SKIP_WITHOUT_EVALUATORS(shader);
   interp_config c = lanes(4);
   c.divergent_inputs[0].assign(4, std::vector<uint64_t>(1, 0));
   // Swapping the operands of the addition changes nothing.
   auto swap_add = [](nir_shader_ir *s) {
      for (nir_bblock *b = nir_impl_entry_block(nir_link_owner<nir_func_record>(
              nir_seq_list_first(&s->functions))->impl);
           b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            if (i->kind == nir_insn_alu && nir_insn_as_alu(i)->op == nir_op_iadd) {
               nir_alu_insn *a = nir_insn_as_alu(i);
               nir_value *v0 = a->src[0].src.value, *v1 = a->src[1].src.value;
               // An operand is registered with the value it uses. Both are taken out before the
               // values change and put back after, or the use lists would still describe the old
               // operands and the validator's result could not be empty.
               nir_operand_unlink_use(&a->src[0].src);
               nir_operand_unlink_use(&a->src[1].src);
               a->src[0].src.value = v1;
               a->src[1].src.value = v0;
               nir_operand_link_use(&a->src[0].src);
               nir_operand_link_use(&a->src[1].src);
            }
   };
   interp_differential ok = interp_check_transform(shader, mem_ctx, swap_add, c, 20, 1);
   EXPECT_EQ(ok.difference, "");
   EXPECT_EQ(ok.validation, "");
   // Twenty runs were asked for and all of them must have been compared; an empty difference would
   // mean little if runs had been left out.
   EXPECT_EQ(ok.compared_runs, 20u);
   // Turning the addition into a subtraction is caught, with the lane and both values.
   auto to_sub = [](nir_shader_ir *s) {
      for (nir_bblock *b = nir_impl_entry_block(nir_link_owner<nir_func_record>(
              nir_seq_list_first(&s->functions))->impl);
           b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            if (i->kind == nir_insn_alu && nir_insn_as_alu(i)->op == nir_op_iadd)
               nir_insn_as_alu(i)->op = nir_op_isub;
   };
   interp_differential bad = interp_check_transform(shader, mem_ctx, to_sub, c, 20, 1);
   // Only the start of the message is checked. The values after it depend on the inputs of the run
   // with seed 1.
   EXPECT_NE(bad.difference.find("run 0 (seed 1): output 0, lane 0, value 0: 0x"),
             std::string::npos)
      << bad.difference;
   // A clone function of the test's own: a shader built again by the same builder.
   auto rebuilt = [this](void *, nir_shader_ir *) {
      return rebuild([this] { build_affine(nir_op_iadd); });
   };
   EXPECT_EQ(interp_check_transform(shader, mem_ctx, rebuilt, swap_add, c, 5, 9).difference, "");
}

} // namespace
