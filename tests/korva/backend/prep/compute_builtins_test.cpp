// The compute built-ins from the subgroup values: for every workgroup shape and numbering the
// local IDs are a bijection onto the workgroup and the index matches the ID; quads of four
// invocations are 2x2 squares and 1x4 blocks columns of four; the worked values of the
// numberings, the subgroup count, 64-bit results and one computation per block.
//
// Workgroups of up to 1024 invocations are beyond the IR interpreter's lanes, so the lowered
// straight-line code is evaluated per invocation here, with the constant evaluator the
// interpreter uses.
#include <array>
#include <set>
#include <vector>

#include "compiler/ir/consteval/nir_const_eval.h"
#include "interp_test_build.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "util/mem/memctx.h"

namespace {

// What the thread of an invocation knows.
struct thread_values {
   // The three values together name one invocation, whose linear number is subgroup_id *
   // simd_width + channel: subgroup 2 at width 16 with channel 5 is invocation 37.
   uint32_t subgroup_id, simd_width, channel;
   // Answers load_workgroup_size, so it stands for the size given at dispatch, apart from the size
   // stored in the shader info.
   uint32_t workgroup_size[3];
};

// What one run wrote through unit_test_output. Both fields start at zero, so an output the shader
// lacks reads as zero.
struct local_values {
   uint64_t id[3];
   uint64_t index;
};

// lowered() casts these values straight into info.derivative_group, so they have to keep the
// numbering the pass reads there.
enum grouping : unsigned { NONE = 0, QUADS = 1, LINEAR = 2 };

// Evaluates a straight-line body: constants, ALU instructions through the constant evaluator,
// the four thread values, and unit_test_output of base 0 (the ID) and 1 (the index).
class straight_line_eval {
 public:
   // Every value is written before it is read in straight-line code, so the slots are
   // allocated once.
   explicit straight_line_eval(nir_func_body *impl)
      : impl_(impl), slots_((size_t)impl->ssa_alloc * 16, nir_const_slot{})
   {
   }

   // Visits the blocks in walk order without following any branch, which is right only for a body
   // without control flow. The slots are sized from ssa_alloc at construction, so the evaluator
   // has to be built after the lowering has added its values. One evaluator can serve many
   // invocations, as each run overwrites the results of the one before.
   local_values run(const thread_values &t)
   {
      local_values out = {};
      for (nir_bblock *b = nir_impl_entry_block(impl_); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            step(i, t, &out);
      return out;
   }

 private:
   // Each SSA value owns 16 consecutive slots, one per possible component, so component 2 of value
   // 3 lies in slot 50.
   nir_const_slot *of(const nir_value *v) { return &slots_[(size_t)v->index * 16]; }

   // Kinds that straight-line code has no use for are reported without stopping the run, so a
   // later comparison may fail as well.
   void step(nir_insn *i, const thread_values &t, local_values *out)
   {
      switch (i->kind) {
      case nir_insn_load_const: {
         nir_load_const_insn *k = nir_insn_as_load_const(i);
         for (unsigned c = 0; c < k->def.num_components; c++)
            of(&k->def)[c] = k->value[c];
         break;
      }
      case nir_insn_alu: alu(nir_insn_as_alu(i)); break;
      case nir_insn_intrinsic: intrinsic(nir_insn_as_intrinsic(i), t, out); break;
      default: ADD_FAILURE() << "instruction kind " << (int)i->kind; break;
      }
   }

   void alu(nir_alu_insn *a)
   {
      const nir_alu_op_info &info = nir_alu_op_table[a->op];
      // The evaluator needs the width of the operands whose type leaves it open. An unsized result
      // gives its own width; with a sized result the first unsized source decides. A comparison of
      // 32-bit values is thus evaluated at 32 although its result is a boolean, and u2u64 at the
      // width of its source, not at 64. With every type sized the 32 stays.
      unsigned bits = 32;
      if (!nir_alu_type_bit_size(info.output_type)) {
         bits = a->def.bit_size;
      } else {
         for (unsigned s = 0; s < info.num_inputs; s++)
            if (!nir_alu_type_bit_size(info.input_types[s])) {
               bits = a->src[s].src.value->bit_size;
               break;
            }
      }
      // The values here have at most four components.
      nir_const_slot srcs[4][4];
      const nir_const_slot *ptrs[4];
      for (unsigned s = 0; s < info.num_inputs; s++) {
         // Applies the swizzle while copying, so the evaluator finds the components in order: a
         // source that reads only .y has swizzle[0] = 1, and slot 1 lands in srcs[s][0].
         for (unsigned c = 0; c < 4; c++)
            srcs[s][c] = of(a->src[s].src.value)[a->src[s].swizzle[c]];
         ptrs[s] = srcs[s];
      }
      nir_const_eval_alu_opcode(a->op, of(&a->def), nullptr, a->def.num_components, bits, ptrs, 0);
   }

   void intrinsic(nir_intrinsic_insn *in, const thread_values &t, local_values *out)
   {
      nir_const_slot *d = of(&in->def);
      switch (in->intrinsic) {
      case nir_intrinsic_load_subgroup_id: d[0].u64 = t.subgroup_id; break;
      case nir_intrinsic_load_simd_width_korva: d[0].u64 = t.simd_width; break;
      case nir_intrinsic_load_subgroup_invocation: d[0].u64 = t.channel; break;
      case nir_intrinsic_load_workgroup_size:
         for (unsigned c = 0; c < 3; c++)
            d[c].u64 = t.workgroup_size[c];
         break;
      case nir_intrinsic_unit_test_output: {
         const nir_value *v = in->src[0].value;
         // Only the low bit_size bits of a slot belong to the value, so the rest is cut off before
         // 64-bit comparisons. Width 64 has its own case because shifting a 64-bit one by 64 is
         // undefined.
         const uint64_t mask = v->bit_size == 64 ? ~0ull : (1ull << v->bit_size) - 1;
         // Base 0 takes three components and so has to be fed a vector such as the ID; another
         // base is read as one scalar.
         if (nir_intrinsic_base(in) == 0)
            for (unsigned c = 0; c < 3; c++)
               out->id[c] = of(v)[c].u64 & mask;
         else
            out->index = of(v)[0].u64 & mask;
         break;
      }
      default: ADD_FAILURE() << "intrinsic " << nir_intrinsic_table[in->intrinsic].name; break;
      }
   }

   nir_func_body *impl_;
   std::vector<nir_const_slot> slots_;
};

// One case to lower. The grouping and the images flag steer which numbering the pass picks, and
// variable marks the size as known only at dispatch.
struct shape {
   uint32_t x, y, z;
   unsigned grouping;
   bool images;
   bool variable = false;
};

// Builds and lowers the shader, then evaluates it one invocation at a time. The tests choose
// shapes and go through lowered(), body() and at(), or leave the whole sequence to check_shape().
class ComputeBuiltins : public InterpTest {
 protected:
   // A compute shader writing its local ID (base 0) and index (base 1), lowered.
   nir_shader_ir *lowered(const shape &s, unsigned index_bits = 32)
   {
      nir_shader_ir *made = rebuild([&] {
         shader->info.stage = ZORN_SHADER_COMPUTE;
         output(entry(), 0, sysval(entry(), nir_intrinsic_load_local_invocation_id));
         output(entry(), 1, val(entry(), nir_intrinsic_load_local_invocation_index, {}, 1, index_bits));
      });
      made->info.stage = ZORN_SHADER_COMPUTE;
      made->info.workgroup_size[0] = (uint16_t)s.x;
      made->info.workgroup_size[1] = (uint16_t)s.y;
      made->info.workgroup_size[2] = (uint16_t)s.z;
      made->info.workgroup_size_variable = s.variable;
      made->info.derivative_group = (uint8_t)s.grouping;
      made->info.num_images = s.images;
      EXPECT_TRUE(pav_nir_lower_compute_builtins(made));
      EXPECT_EQ(nir_test_validate(made), "");
      return made;
   }
   static nir_func_body *body(nir_shader_ir *s)
   {
      return nir_link_owner<nir_func_record>(nir_seq_list_first(&s->functions))->impl;
   }
   // Local values of linear invocation number n at the SIMD width.
   static local_values at(straight_line_eval &eval, const shape &s, uint32_t n, uint32_t simd = 16)
   {
      // Splits the linear number as a dispatch would: 37 at width 16 becomes subgroup 2, channel
      // 5.
      return eval.run({n / simd, simd, n % simd, {s.x, s.y, s.z}});
   }
   static std::vector<uint64_t> id_of(const local_values &v) { return {v.id[0], v.id[1], v.id[2]}; }

   // Every invocation of the shape: IDs inside the workgroup, all different, the index the
   // X-major position of the ID; quads make 2x2 squares, 1x4 blocks columns of four rows.
   void check_shape(const shape &s)
   {
      SCOPED_TRACE(testing::Message() << s.x << "x" << s.y << "x" << s.z << " grouping "
                                      << s.grouping << (s.images ? " images" : "")
                                      << (s.variable ? " variable" : ""));
      nir_shader_ir *made = lowered(s);
      straight_line_eval eval(body(made));
      const uint32_t n = s.x * s.y * s.z;
      std::vector<bool> seen(n);
      std::vector<local_values> all(n);
      for (uint32_t i = 0; i < n; i++) {
         // The IDs may depend on the linear number only, not on how it is split, so mixing widths
         // in one pass must still give a bijection. Invocation 9 runs as SIMD8 subgroup 1, channel
         // 1, and invocation 10 as SIMD16 subgroup 0, channel 10.
         const local_values v = at(eval, s, i, 8 << (i % 3)); // SIMD8, 16 and 32 alike
         all[i] = v;
         // The range checks come first because pos indexes seen: with all three coordinates in
         // range it is below n. As n invocations then hit n different positions, each position is
         // taken exactly once.
         ASSERT_LT(v.id[0], s.x) << i;
         ASSERT_LT(v.id[1], s.y) << i;
         ASSERT_LT(v.id[2], s.z) << i;
         const uint64_t pos = v.id[0] + v.id[1] * s.x + v.id[2] * s.x * s.y;
         ASSERT_FALSE(seen[pos]) << "invocation " << i << " repeats an ID";
         seen[pos] = true;
         ASSERT_EQ(v.index, pos) << i;
      }
      // Columns of four are expected only for a fixed size with images, no grouping and a height
      // divisible by four. A 6x6 workgroup with images is numbered Y-major instead, and a variable
      // size is held to the bijection alone.
      const bool columns = s.grouping == NONE && s.images && !s.variable && s.y % 4 == 0;
      // Quads are asked for only with even x and y, and columns need y divisible by four, so n is
      // a multiple of four here and no invocation is left out.
      for (uint32_t q = 0; q + 3 < n && (s.grouping == QUADS || columns); q += 4) {
         const local_values &a = all[q];
         for (uint32_t k = 0; k < 4; k++) {
            // For k = 0 to 3 a quad steps through (0,0), (1,0), (0,1), (1,1), while a column keeps
            // x and goes down one row each time.
            const uint64_t dx = s.grouping == QUADS ? k & 1 : 0, dy = s.grouping == QUADS ? k >> 1 : k;
            ASSERT_EQ(all[q + k].id[0], a.id[0] + dx) << q + k;
            ASSERT_EQ(all[q + k].id[1], a.id[1] + dy) << q + k;
            ASSERT_EQ(all[q + k].id[2], a.id[2]) << q + k;
         }
         if (s.grouping == QUADS) {
            // A quad has to start at even coordinates; a 2x2 square shifted by one would pass the
            // offset checks above.
            ASSERT_EQ(a.id[0] % 2, 0u);
            ASSERT_EQ(a.id[1] % 2, 0u);
         }
      }
      // Freed per shape, since the fixed-shape test alone lowers 5040 shaders.
      memctx_free(made);
   }
};

TEST_F(ComputeBuiltins, EveryFixedShapeIsABijection)
{
   // Flat sizes go up to 32x32, which is 1024 invocations; those with depth stay small, at most
   // 8x4x4, to limit the run time.
   std::vector<std::array<uint32_t, 3>> sizes;
   for (uint32_t x = 1; x <= 32; x++)
      for (uint32_t y = 1; y <= 32; y++)
         sizes.push_back({x, y, 1});
   for (uint32_t x = 1; x <= 8; x++)
      for (uint32_t y = 1; y <= 4; y++)
         for (uint32_t z = 2; z <= 4; z++)
            sizes.push_back({x, y, z});
   for (const auto &[x, y, z] : sizes) {
      for (bool images : {false, true}) {
         check_shape({x, y, z, NONE, images});
         check_shape({x, y, z, LINEAR, images});
         if (x % 2 == 0 && y % 2 == 0)
            check_shape({x, y, z, QUADS, images});
         // A failed ASSERT leaves only check_shape(), so the loop has to stop itself or one
         // mistake would be reported for thousands of shapes.
         if (HasFatalFailure())
            return;
      }
   }
}

TEST_F(ComputeBuiltins, VariableShapesReadTheSizeAtDispatch)
{
   for (const auto &[x, y, z] : std::vector<std::array<uint32_t, 3>>{{8, 8, 1}, {6, 6, 1}, {5, 3, 4}, {8, 4, 2}}) {
      for (bool images : {false, true})
         check_shape({x, y, z, NONE, images, true});
      check_shape({x, y, z, LINEAR, false, true});
      if (x % 2 == 0 && y % 2 == 0)
         check_shape({x, y, z, QUADS, false, true});
   }
}

TEST_F(ComputeBuiltins, WorkedValuesOfTheNumberings)
{
   // With 1x4 blocks, invocation 5 is row 1 of the second column, so its index is 1 + 1 * 8 = 9.
   // Y-major in 6x6, invocation 7 is 7 / 6 = 1 across and 7 % 6 = 1 down. For quads in 8x4x2,
   // invocation 42 is number 10 of layer 1, hence element 2 of quad 2: x = 4, y = 1, index 4 + 8 +
   // 32 = 44.
   const struct {
      shape s;
      uint32_t linear;
      std::vector<uint64_t> id;
      uint64_t index;
   } cases[] = {
      {{8, 8, 1, NONE, false}, 10, {2, 1, 0}, 10},  // X-major
      {{8, 8, 1, NONE, true}, 5, {1, 1, 0}, 9},     // 1x4 blocks
      {{6, 6, 1, NONE, true}, 7, {1, 1, 0}, 7},     // Y-major
      {{8, 4, 2, QUADS, false}, 0, {0, 0, 0}, 0},
      {{8, 4, 2, QUADS, false}, 1, {1, 0, 0}, 1},
      {{8, 4, 2, QUADS, false}, 2, {0, 1, 0}, 8},
      {{8, 4, 2, QUADS, false}, 3, {1, 1, 0}, 9},
      {{8, 4, 2, QUADS, false}, 42, {4, 1, 1}, 44},
      {{8, 8, 1, LINEAR, true}, 10, {2, 1, 0}, 10}, // linear ignores images
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.s.x << "x" << c.s.y << "x" << c.s.z << " linear " << c.linear);
      nir_shader_ir *made = lowered(c.s);
      straight_line_eval eval(body(made));
      const local_values v = at(eval, c.s, c.linear);
      EXPECT_EQ(id_of(v), c.id);
      EXPECT_EQ(v.index, c.index);
   }
}

TEST_F(ComputeBuiltins, OneInvocationReadsNoSubgroupValue)
{
   nir_shader_ir *made = lowered({1, 1, 1, NONE, true});
   unsigned intrinsics = 0;
   for (nir_insn *i = nir_block_first_insn(nir_impl_entry_block(body(made))); i; i = nir_insn_next(i))
      intrinsics += i->kind == nir_insn_intrinsic;
   EXPECT_EQ(intrinsics, 2u); // the two outputs
   straight_line_eval eval(body(made));
   // Linear number 53 lies far outside a workgroup of one, so zeros here show that the result does
   // not depend on the thread values.
   const local_values v = eval.run({3, 16, 5, {1, 1, 1}});
   EXPECT_EQ(id_of(v), (std::vector<uint64_t>{0, 0, 0}));
   EXPECT_EQ(v.index, 0u);
}

TEST_F(ComputeBuiltins, SubgroupCountRoundsUp)
{
   // 100 invocations at width 16 fill six subgroups and part of a seventh, while 96 fill exactly
   // six, which catches a count that always adds one.
   const struct {
      uint32_t x, y, z;
      bool variable;
      uint32_t simd, subgroups;
   } cases[] = {
      {100, 1, 1, false, 16, 7}, {96, 1, 1, false, 16, 6}, {10, 5, 2, true, 16, 7},
      {4, 4, 6, true, 16, 6},    {1, 1, 1, false, 8, 1},   {33, 1, 1, false, 32, 2},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.x << "x" << c.y << "x" << c.z << " simd " << c.simd);
      nir_shader_ir *made = rebuild([&] {
         // The count goes out through base 1 because that output is read as a scalar and comes
         // back in index.
         output(entry(), 1, sysval(entry(), nir_intrinsic_load_num_subgroups));
      });
      made->info.stage = ZORN_SHADER_COMPUTE;
      // A variable size leaves 1x1x1 in the info and passes the real one at dispatch only. A pass
      // that took the info's size would answer 1 instead of 7 for 10x5x2.
      made->info.workgroup_size[0] = (uint16_t)(c.variable ? 1 : c.x);
      made->info.workgroup_size[1] = (uint16_t)(c.variable ? 1 : c.y);
      made->info.workgroup_size[2] = (uint16_t)(c.variable ? 1 : c.z);
      made->info.workgroup_size_variable = c.variable;
      ASSERT_TRUE(pav_nir_lower_compute_builtins(made));
      EXPECT_EQ(nir_test_validate(made), "");
      straight_line_eval eval(body(made));
      EXPECT_EQ(eval.run({0, c.simd, 0, {c.x, c.y, c.z}}).index, c.subgroups);
   }
}

TEST_F(ComputeBuiltins, A64BitIndexIsWidened)
{
   const shape s = {8, 8, 1, NONE, false};
   nir_shader_ir *made = lowered(s, 64);
   // Ends up at the last output, which is the index, as lowered() writes the ID first.
   nir_insn *out = nullptr;
   for (nir_insn *i = nir_block_first_insn(nir_impl_entry_block(body(made))); i; i = nir_insn_next(i))
      if (i->kind == nir_insn_intrinsic && nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_unit_test_output)
         out = i;
   ASSERT_TRUE(out);
   // The conversion has to be the final step, showing that the index is computed at a narrower
   // width and only then widened.
   nir_insn *p = nir_value_producer(nir_insn_as_intrinsic(out)->src[0].value);
   ASSERT_EQ(p->kind, nir_insn_alu);
   EXPECT_EQ(nir_insn_as_alu(p)->op, (uint32_t)nir_op_u2u64);
   straight_line_eval eval(body(made));
   EXPECT_EQ(at(eval, s, 37).index, 37u);
}

TEST_F(ComputeBuiltins, OneComputationPerBlock)
{
   // Two ID loads and an index load in the entry block, one more ID load inside an if.
   shader->info.stage = ZORN_SHADER_COMPUTE;
   shader->info.workgroup_size[0] = 8;
   shader->info.workgroup_size[1] = 8;
   shader->info.workgroup_size[2] = 1;
   output(entry(), 0, sysval(entry(), nir_intrinsic_load_local_invocation_id));
   output(entry(), 0, sysval(entry(), nir_intrinsic_load_local_invocation_id));
   output(entry(), 1, sysval(entry(), nir_intrinsic_load_local_invocation_index));
   nir_if_node *nif = add_if(entry(), imm(entry(), 1, 1));
   output(then_block(nif), 0, sysval(then_block(nif), nir_intrinsic_load_local_invocation_id));
   ASSERT_TRUE(pav_nir_lower_compute_builtins(shader));
   auto subgroup_reads = [](nir_bblock *b) {
      unsigned n = 0;
      for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
         n += i->kind == nir_insn_intrinsic &&
              nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_load_subgroup_id;
      return n;
   };
   // Reads of the subgroup ID stand for computations: the three loads of the entry block share
   // one, and the block inside the if makes its own rather than reusing the entry block's.
   EXPECT_EQ(subgroup_reads(entry()), 1u);
   EXPECT_EQ(subgroup_reads(then_block(nif)), 1u);
   // Nothing else is lowered: a shader without the built-ins makes no progress.
   nir_shader_ir *plain = rebuild([&] { output(entry(), 0, imm(entry(), 3)); });
   EXPECT_FALSE(pav_nir_lower_compute_builtins(plain));
}

// The interpreter, whose own local IDs are X-major, agrees with the lowered X-major numbering.
TEST_F(ComputeBuiltins, XMajorAgreesWithTheInterpreter)
{
   shader->info.stage = ZORN_SHADER_COMPUTE;
   shader->info.workgroup_size[0] = 4;
   shader->info.workgroup_size[1] = 3;
   shader->info.workgroup_size[2] = 2;
   output(entry(), 0, sysval(entry(), nir_intrinsic_load_local_invocation_id));
   output(entry(), 1, sysval(entry(), nir_intrinsic_load_local_invocation_index));
   // Repeats the size from the shader info, so that the interpreter and the lowered code number
   // the same 24 invocations, three full subgroups of eight.
   interp_config config;
   config.workgroup_size[0] = 4;
   config.workgroup_size[1] = 3;
   config.workgroup_size[2] = 2;
   config.subgroup_size = 8;
   const interp_differential d = interp_check_transform(
      shader, mem_ctx, [](nir_shader_ir *s) { pav_nir_lower_compute_builtins(s); }, config, 1, 1);
   EXPECT_EQ(d.difference, "");
   EXPECT_EQ(d.validation, "");
   // Without this an empty difference could also mean that nothing was compared.
   EXPECT_EQ(d.compared_runs, 1u);
}

} // namespace
