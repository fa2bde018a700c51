// The small lowering passes of the preparation, each run in the IR interpreter before and
// after it and checked by the validator: the array size clamp, sparse residency, the fused
// multiply-add peephole, the 32x16 multiplication narrowing with the conversion-split callback
// and the divergent sample-interpolation loops.
#include <cstring>
#include <random>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_info.h"
#include "util/containers/hash_table.h"
#include "interp_test_build.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/devinfo/korva_device_info.h"

namespace {

// Shared ground for the three fixtures below, which form one inheritance chain, so that a test on
// PrepPasses can reach the helpers of each of them. It adds a runner and builders for the two
// kinds of size query that the array clamp tests need.
class PrepPassesBase : public InterpTest {
 protected:
   // The outputs of base 0 per lane after running the shader.
   std::vector<std::vector<uint64_t>> run(const interp_config &config)
   {
      // A non-empty message means the interpreter gave up. EXPECT records that without stopping
      // the test, so the caller still gets whatever outputs exist.
      const interp_result r = interp_run(shader, config);
      EXPECT_EQ(r.message, "");
      // A shader that wrote nothing at base 0 yields an empty vector here; at() below would throw
      // for the missing key.
      if (!r.unit_outputs.count(0))
         return {};
      return r.unit_outputs.at(0);
   }

   nir_intrinsic_insn *image_size(bool array)
   {
      // Three components are asked for whether or not the image is an array, so array-ness is
      // carried by the intrinsic's index alone.
      nir_intrinsic_insn *q =
         intr(entry(), nir_intrinsic_image_size, {imm(entry(), 0), imm(entry(), 0)}, 3);
      nir_intrinsic_set_image_dim(q, GLSL_SAMPLER_DIM_2D);
      nir_intrinsic_set_image_array(q, array);
      return q;
   }

   nir_tex_insn *txs(bool array, unsigned components)
   {
      // Built by hand rather than through intr(), because a texture instruction carries typed
      // sources. Its only source is the level, a constant 0 created before the query is placed, so
      // the definition precedes its use in the block.
      nir_tex_insn *t = nir_tex_alloc(shader, 1);
      t->src[0].src_type = nir_tex_src_lod;
      t->src[0].src.value = imm(entry(), 0);
      t->op = nir_texop_txs;
      t->sampler_dim = GLSL_SAMPLER_DIM_2D;
      t->is_array = array;
      t->dest_type = nir_type_int32;
      nir_value_setup(&t->insn, &t->def, components, 32);
      nir_instr_place_at_cursor(nir_insert_after_block, entry(), &t->insn);
      return t;
   }
};

class PrepPassesFmaBase : public PrepPassesBase {
 protected:
   nir_value *x = nullptr, *y = nullptr, *z = nullptr;
   // Bases 0, 1 and 2 become x, y and z with n components each. fuse_checked() fills exactly these
   // three bases.
   void inputs(unsigned n = 1)
   {
      x = divergent_input(entry(), 0, n);
      y = divergent_input(entry(), 1, n);
      z = divergent_input(entry(), 2, n);
   }
   // Null tells the caller that the value comes from something other than an ALU instruction, such
   // as a constant or an input.
   static nir_alu_insn *producer_alu(nir_value *v)
   {
      nir_insn *p = nir_value_producer(v);
      return p->kind == nir_insn_alu ? nir_insn_as_alu(p) : nullptr;
   }
   // The value an operand reads, seen through the named unary operations in order.
   static bool reads(nir_value *v, const std::vector<uint32_t> &ops, nir_value *leaf)
   {
      // The list runs from the outside in: {fneg, fabs} matches fneg(fabs(leaf)) and not
      // fabs(fneg(leaf)). An empty list demands that v is the leaf itself. Only source 0 is
      // followed and swizzles are ignored, so tests that care about swizzles check them
      // separately.
      for (uint32_t op : ops) {
         nir_alu_insn *a = producer_alu(v);
         if (!a || a->op != op)
            return false;
         v = a->src[0].src.value;
      }
      return v == leaf;
   }
   // Runs with inputs whose products are exact (small integers as floats) before and after the
   // pass and expects the same outputs; returns whether the pass made progress.
   bool fuse_checked()
   {
      interp_config config;
      config.workgroup_size[0] = 16;
      // The fixed seed gives the same inputs on each run, so a failure can be reproduced.
      std::mt19937 rng(5);
      for (uint32_t base = 0; base < 3; base++)
         for (unsigned lane = 0; lane < 16; lane++) {
            std::vector<uint64_t> comps;
            // Four components are supplied although the tests read one or two, so one
            // configuration serves both the scalar and the vector inputs.
            for (unsigned k = 0; k < 4; k++) {
               // Yields whole numbers from -20 to 20. The remainder is cast to int before the
               // subtraction, because rng() is unsigned and 5 - 20 would otherwise wrap to a huge
               // number. The largest magnitude is 20 * 20 + 20 = 420, well inside what a 32-bit
               // float holds exactly, so rounding once (fused) or twice (separate) gives the same
               // bits.
               const float f = (float)((int)(rng() % 41) - 20);
               uint32_t bits;
               memcpy(&bits, &f, 4);
               comps.push_back(bits);
            }
            config.divergent_inputs[base].push_back(comps);
         }
      // This run has to come first: the pass rewrites the shader in place and leaves nothing to
      // compare against afterwards.
      const auto before = run(config);
      const bool progress = pav_nir_fuse_multiply_add(shader);
      EXPECT_EQ(validate(), "");
      // run() returns base 0 only, so outputs that a test places at base 1 are there to add uses
      // and are not compared here.
      EXPECT_EQ(run(config), before);
      return progress;
   }
   // Null when base 0 is fed by something other than an ALU instruction; tests that go on to read
   // the operands assert the opcode first.
   nir_alu_insn *output_producer() { return producer_alu(find_output_src(0)); }
   nir_value *find_output_src(uint32_t base)
   {
      // Walks the blocks from the entry block onwards and returns the value stored by the first
      // output with this base, so tests should use a base once if they look it up here.
      for (nir_bblock *b = entry(); b; b = nir_block_walk_next(b))
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            if (i->kind == nir_insn_intrinsic &&
                nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_unit_test_output &&
                nir_intrinsic_base(nir_insn_as_intrinsic(i)) == base)
               return nir_insn_as_intrinsic(i)->src[0].value;
      return nullptr;
   }
};

// Adds the sparse lookup builder, defined next to the sparse tests further down, and the
// differential check used by the narrowing tests.
class PrepPassesSparseBase : public PrepPassesFmaBase {
 protected:
   nir_tex_insn *sparse_lookup(uint32_t op, bool implicit_lod, bool bias, bool lod);

   // Random inputs before and after the pass give the same products.
   bool narrow_checked()
   {
      interp_config config;
      config.workgroup_size[0] = 32;
      // Two components for each of the 32 lanes, enough for the scalar and the two-component
      // inputs of the narrowing tests. The zeros only give the inputs their shape.
      for (uint32_t base = 0; base < 3; base++)
         config.divergent_inputs[base].assign(32, {0, 0});
      // The lambda drops the pass's progress result, since the differential check only cares about
      // outputs and validity.
      const interp_differential d = interp_check_transform(
         shader, mem_ctx, [](nir_shader_ir *s) { pav_nir_narrow_mul_32x16(s); }, config, 8, 21);
      EXPECT_EQ(d.difference, "");
      EXPECT_EQ(d.validation, "");
      // Guards against a check that passes because it compared nothing: all eight runs must have
      // been comparable.
      EXPECT_EQ(d.compared_runs, 8u);
      // The pass is now applied to the fixture's own shader, which gives the return value and
      // leaves the rewritten instructions in place for the caller to inspect.
      const bool progress = pav_nir_narrow_mul_32x16(shader);
      EXPECT_EQ(validate(), "");
      return progress;
   }
   // Takes a signed number so that tests can write negative bounds; the cast keeps the two's
   // complement pattern, so -100 has 0xffffff9c in its low 32 bits.
   nir_value *k(int64_t v) { return imm(entry(), (uint64_t)v); }
};

// The fixture the tests use. Its own helpers serve the sample interpolation tests: builders for
// the two linked intrinsics, a loop counter, and a matching pair of input model and expected
// results.
class PrepPasses : public PrepPassesSparseBase {
 protected:
   // The interpolation tests call this before they build anything, and again after each SetUp(),
   // which starts from a new shader.
   void fragment() { shader->info.stage = ZORN_SHADER_FRAGMENT; }
   nir_intrinsic_insn *barycentric(nir_value *sample)
   {
      // The result has two components, the barycentric pair that interpolate() passes on as its
      // first source.
      nir_intrinsic_insn *b = intr(entry(), nir_intrinsic_load_barycentric_at_sample, {sample}, 2);
      nir_intrinsic_set_interp_mode(b, INTERP_MODE_SMOOTH);
      return b;
   }
   nir_intrinsic_insn *interpolate(nir_intrinsic_insn *bary, uint32_t base)
   {
      // The constant 0 is the offset source; the input slot is chosen by the base index, which
      // selects the plane set up in model().
      nir_intrinsic_insn *l =
         intr(entry(), nir_intrinsic_load_interpolated_input, {&bary->def, imm(entry(), 0)}, 1);
      nir_intrinsic_set_base(l, base);
      return l;
   }
   unsigned loops()
   {
      unsigned n = 0;
      // Only the top level of the function body is visited, so a loop nested in another loop or in
      // an if would not be counted.
      for (nir_seq_link *l = nir_seq_list_first(&impl->body); l; l = nir_seq_link_next(l))
         n += nir_cf_from_link(l)->kind == nir_cf_loop;
      return n;
   }
   // Eight lanes, each with four samples at positions of its own; slot n interpolates
   // x + 10 y + 100 n.
   static interp_config model()
   {
      interp_config c;
      c.workgroup_size[0] = 8;
      // Bounds the run, so a lowered loop that fails to terminate shows up as a failed run instead
      // of hanging the test.
      c.max_steps = 100000;
      for (unsigned lane = 0; lane < 8; lane++) {
         c.sample_positions.emplace_back();
         // Steps of 1/8 in x and 1/16 in y are exact in binary, as are the sums built from them,
         // so expected() can be compared bit for bit.
         for (unsigned s = 0; s < 4; s++)
            c.sample_positions[lane].push_back({0.125f * (float)s, 0.0625f * (float)lane});
         // Gives lanes 0 to 7 the samples 1, 2, 3, 0, 1, 2, 3, 0. Neighbouring lanes disagree,
         // which makes the index divergent, and each sample is shared by two lanes, so a loop
         // iteration can serve more than one lane.
         c.divergent_inputs[0].push_back({(lane * 5 + 1) % 4}); // the lane's sample
      }
      for (uint32_t slot = 0; slot < 2; slot++)
         c.interp_planes[slot] = {{1.0f, 10.0f, 100.0f * (float)slot}};
      c.push_constants.assign(4, 0);
      c.push_constants[0] = 2;
      return c;
   }
   // Recomputes by hand what the planes of model() give, so the sample formula and the position
   // steps here must change together with those there. Lane 1 has sample 2: 0.125 * 2 + 10 *
   // 0.0625 * 1 = 0.875 in slot 0 and 100.875 in slot 1.
   static std::vector<uint64_t> expected(uint32_t slot)
   {
      std::vector<uint64_t> out;
      for (unsigned lane = 0; lane < 8; lane++) {
         const unsigned s = (lane * 5 + 1) % 4;
         const float v = 0.125f * (float)s + 10.0f * 0.0625f * (float)lane + 100.0f * (float)slot;
         uint32_t bits;
         memcpy(&bits, &v, 4);
         out.push_back(bits);
      }
      return out;
   }
};

// ---- Array size clamp -----------------------------------------------------------------------

TEST_F(PrepPasses, ArraySizeClampOfImagesBoundAndUnbound)
{
   // The width decides whether an image counts as bound: {16, 0, 0} gets one layer despite its
   // zero height, while {0, 0, 5} loses its five layers. A layer count that is already positive on
   // a bound image passes through unchanged.
   const struct {
      uint32_t width, height, layers;
      std::vector<uint64_t> expected;
   } cases[] = {
      {0, 0, 5, {0, 0, 0}},    // nothing bound: no layers either
      {16, 16, 0, {16, 16, 1}}, // a bound image has at least one layer
      {16, 0, 0, {16, 0, 1}},
      {16, 16, 7, {16, 16, 7}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.width * 1000 + c.layers);
      // GoogleTest sets the fixture up once per test, not once per loop iteration. Rebuilding it
      // gives each case an empty shader; otherwise the queries and outputs of earlier cases would
      // still be in it.
      TearDown();
      SetUp();
      nir_intrinsic_insn *q = image_size(true);
      output(entry(), 0, &q->def);
      interp_config config;
      interp_image img;
      img.width = c.width;
      img.height = c.height;
      img.layers = c.layers;
      config.images = {img};
      const auto before = run(config);
      EXPECT_TRUE(pav_nir_clamp_array_image_sizes(shader));
      EXPECT_EQ(validate(), "");
      // Pins down that the interpreter reports the raw sizes, zero layers included, so the
      // adjusted values below can only come from the pass.
      EXPECT_EQ(before[0], (std::vector<uint64_t>{c.width, c.height, c.layers}));
      EXPECT_EQ(run(config)[0], c.expected);
   }
}

TEST_F(PrepPasses, ArraySizeClampOfTextures)
{
   nir_tex_insn *t = txs(true, 3);
   output(entry(), 0, &t->def);
   interp_config config;
   interp_texture tex;
   tex.width = tex.height = 16;
   // A bound 16x16 texture that reports no layers, the case in which the clamp has a visible
   // effect.
   tex.layers = 0;
   config.textures = {tex};
   EXPECT_EQ(run(config)[0], (std::vector<uint64_t>{16, 16, 0}));
   EXPECT_TRUE(pav_nir_clamp_array_image_sizes(shader));
   EXPECT_EQ(validate(), "");
   EXPECT_EQ(run(config)[0], (std::vector<uint64_t>{16, 16, 1}));
   // The query stays and feeds the clamped vector.
   EXPECT_NE(t->insn.block, nullptr);
}

// Without the array flag there is no layer count to clamp, so the pass must report no progress for
// either kind of query, even for the image query that has a third component.
TEST_F(PrepPasses, ArraySizeClampLeavesOtherQueries)
{
   output(entry(), 0, &txs(false, 2)->def);
   output(entry(), 1, &image_size(false)->def);
   EXPECT_FALSE(pav_nir_clamp_array_image_sizes(shader));
}

TEST_F(PrepPasses, SelectByIndexTree)
{
   // values[index] for every index of five values, with indices of 8, 16 and 32 bits.
   for (unsigned bits : {8u, 16u, 32u}) {
      TearDown();
      SetUp();
      nir_value *index = divergent_input(entry(), 0, 1, bits);
      // Five is not a power of two, so the selection tree cannot be balanced and the uneven split
      // is exercised as well.
      nir_value *values[5];
      for (unsigned i = 0; i < 5; i++)
         values[i] = imm(entry(), 100 + i);
      // The cursor is taken after the index and the constants are in the block, so the selections
      // built through it come after the values they read.
      nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
      // The last two arguments bound the candidates as a half-open range, here the indices 0 to 4.
      // The validator run that follows catches comparisons whose constants do not match the width
      // of the index.
      output(entry(), 0, pav_select_by_index_tree(&b, values, index, 0, 5));
      EXPECT_EQ(validate(), "");
      interp_config config;
      // One lane per index, so a single run covers the whole range: lane 3 selects with 3 and must
      // read 103.
      config.workgroup_size[0] = 5;
      for (uint64_t i = 0; i < 5; i++)
         config.divergent_inputs[0].push_back({i});
      const auto out = run(config);
      for (unsigned i = 0; i < 5; i++)
         EXPECT_EQ(out[i][0], 100u + i) << bits;
   }
}

// ---- Fused multiply-add ----------------------------------------------------------------------


TEST_F(PrepPasses, FmaShapesThroughNegationAndAbsoluteValue)
{
   // The table lists where the modifiers must end up. A negation moves to x alone, because -(x *
   // y) = (-x) * y. An absolute value goes to both factors, because |x * y| = |x| * |y|. A
   // negation outside an absolute value therefore gives -|x| and |y|, while one inside it has no
   // effect and disappears. Moves leave no trace.
   const struct {
      std::vector<uint32_t> chain; // from the addition's operand down to the multiplication
      std::vector<uint32_t> on_x, on_y;
   } cases[] = {
      {{}, {}, {}},
      {{nir_op_fneg}, {nir_op_fneg}, {}},
      {{nir_op_fabs}, {nir_op_fabs}, {nir_op_fabs}},
      {{nir_op_fneg, nir_op_fabs}, {nir_op_fneg, nir_op_fabs}, {nir_op_fabs}},
      {{nir_op_fabs, nir_op_fneg}, {nir_op_fabs}, {nir_op_fabs}},
      {{nir_op_mov, nir_op_fneg, nir_op_mov}, {nir_op_fneg}, {}},
   };
   for (const auto &c : cases) {
      // The product is tried as the first and as the second operand of the addition, since both
      // orders must fuse.
      for (bool mul_second : {false, true}) {
         SCOPED_TRACE(c.chain.size() * 2 + mul_second);
         TearDown();
         SetUp();
         inputs();
         nir_value *v = op(entry(), nir_op_fmul, {x, y});
         // The chain is written from the addition downwards but has to be built from the
         // multiplication upwards, hence the reverse iteration: {fneg, fabs} first wraps the
         // product in fabs and then in fneg.
         for (auto it = c.chain.rbegin(); it != c.chain.rend(); ++it)
            v = op(entry(), *it, {v});
         output(entry(), 0, mul_second ? op(entry(), nir_op_fadd, {z, v})
                                       : op(entry(), nir_op_fadd, {v, z}));
         EXPECT_TRUE(fuse_checked());
         nir_alu_insn *f = output_producer();
         // ASSERT rather than EXPECT: with any other opcode the three operands read below might
         // not exist.
         ASSERT_EQ(f->op, nir_op_ffma);
         // Whichever side of the addition the product was on, the factors come first in their
         // original order and the plain addend is third.
         EXPECT_TRUE(reads(f->src[0].src.value, c.on_x, x));
         EXPECT_TRUE(reads(f->src[1].src.value, c.on_y, y));
         EXPECT_EQ(f->src[2].src.value, z);
      }
   }
}

TEST_F(PrepPasses, FmaStopsWhereTheMultiplicationHasOtherUsesOrContractionIsForbidden)
{
   // Each kind changes one thing in fneg(x * y) + z, a shape that fuses when left alone. The first
   // four give the product or its negation a further reader: the addition itself, another
   // multiplication, an output, or a comparison that feeds a branch. The last three forbid
   // contraction on one of the three instructions in the chain.
   enum { self_add, other_mul, stored, if_condition, no_contract_add, no_contract_neg,
          no_contract_mul };
   for (int kind : {self_add, other_mul, stored, if_condition, no_contract_add, no_contract_neg,
                    no_contract_mul}) {
      SCOPED_TRACE(kind);
      TearDown();
      SetUp();
      inputs();
      nir_alu_insn *mul = alu(entry(), nir_op_fmul, {x, y});
      nir_value *m = &mul->def;
      // The floating-point controls share the flags word with other bits, so the flag is shifted
      // into its field and ORed in.
      if (kind == no_contract_mul)
         mul->flags |= FP_MATH_NO_CONTRACT << NIR_ALU_FP_MATH_SHIFT;
      nir_alu_insn *neg = alu(entry(), nir_op_fneg, {m});
      if (kind == no_contract_neg)
         neg->flags |= FP_MATH_NO_CONTRACT << NIR_ALU_FP_MATH_SHIFT;
      // With self_add both operands of the addition are the same negation, so the product would
      // have to be fused into an addition that also needs it as the addend.
      nir_value *addend = kind == self_add ? &neg->def : z;
      nir_alu_insn *add = alu(entry(), nir_op_fadd, {&neg->def, addend});
      if (kind == no_contract_add)
         add->flags |= FP_MATH_NO_CONTRACT << NIR_ALU_FP_MATH_SHIFT;
      output(entry(), 0, &add->def);
      if (kind == other_mul)
         output(entry(), 1, op(entry(), nir_op_fmul, {m, z}));
      if (kind == stored)
         output(entry(), 1, m);
      if (kind == if_condition) {
         // The product reaches the branch through a comparison with z, so its extra reader is an
         // ALU instruction that is neither an addition nor a multiplication.
         nir_if_node *nif = add_if(entry(), op(entry(), nir_op_fneu32, {m, z}));
         output(then_block(nif), 1, imm(then_block(nif), 1));
      }
      // Besides the missing progress, this also checks that the shader still validates and gives
      // the same results after a pass that declined.
      EXPECT_FALSE(fuse_checked());
   }
}

// x * 2 + 3 stays as two instructions while both constants have a single use, and fuses once the 2
// is also read by a second multiplication. The expected progress is therefore the value of shared
// itself.
TEST_F(PrepPasses, FmaConstantsUsedOnceStayApart)
{
   for (bool shared : {false, true}) {
      TearDown();
      SetUp();
      inputs();
      const nir_const_slot two = nir_const_value_make_float(2.0, 32), three = nir_const_value_make_float(3.0, 32);
      // The constants are passed as the bit patterns of 2.0 and 3.0, because imm() takes integers.
      nir_value *k2 = imm(entry(), two.u32), *k3 = imm(entry(), three.u32);
      output(entry(), 0, op(entry(), nir_op_fadd, {op(entry(), nir_op_fmul, {x, k2}), k3}));
      // This second use of k2 is the only difference between the two iterations; y * 2 has no
      // addition after it and cannot be fused itself.
      if (shared)
         output(entry(), 1, op(entry(), nir_op_fmul, {y, k2}));
      EXPECT_EQ(fuse_checked(), shared) << shared;
   }
}

TEST_F(PrepPasses, FmaVectorAdditionReadsTheComposedSwizzles)
{
   inputs(2);
   nir_alu_insn *mul = alu(entry(), nir_op_fmul, {x, y});
   // The swizzles are set after each instruction is built, and each one swaps the two components.
   // Tracing component 0 of the addition: it reads component 1 of the negation, which reads
   // component 0 of the move, which reads component 1 of the product. The fused instruction must
   // therefore read x and y with the swizzle (1, 0).
   nir_alu_insn *swz = alu(entry(), nir_op_mov, {&mul->def});
   swz->src[0].swizzle[0] = 1;
   swz->src[0].swizzle[1] = 0;
   nir_alu_insn *neg = alu(entry(), nir_op_fneg, {&swz->def});
   neg->src[0].swizzle[0] = 1;
   neg->src[0].swizzle[1] = 0;
   nir_alu_insn *add = alu(entry(), nir_op_fadd, {z, &neg->def});
   add->src[1].swizzle[0] = 1;
   add->src[1].swizzle[1] = 0;
   output(entry(), 0, &add->def);
   EXPECT_TRUE(fuse_checked());
   nir_alu_insn *f = output_producer();
   ASSERT_EQ(f->op, nir_op_ffma);
   // Three reversals compose to one.
   EXPECT_EQ(f->src[0].swizzle[0], 1);
   EXPECT_EQ(f->src[0].swizzle[1], 0);
   EXPECT_EQ(f->src[1].swizzle[0], 1);
   EXPECT_EQ(f->src[1].swizzle[1], 0);
}

// ---- 32x16 multiplication narrowing ----------------------------------------------------------


TEST_F(PrepPasses, NarrowConstantOperands)
{
   // The boundaries are those of 16-bit integers. Values from -32768 to 32767 take the signed
   // form, which is preferred where both would fit, as for 1000; 32768 to 65535 take the unsigned
   // form; 70000 and -40000 fit neither. The last case puts the constant first to show that the
   // operands are swapped.
   const struct {
      int64_t constant;
      bool constant_first;
      uint32_t op; // NIR_ALU_OP_COUNT: stays
   } cases[] = {
      {1000, false, nir_op_imul_32x16},   {40000, false, nir_op_umul_32x16},
      {70000, false, NIR_ALU_OP_COUNT},   {-40000, false, NIR_ALU_OP_COUNT},
      {-32768, false, nir_op_imul_32x16}, {65535, false, nir_op_umul_32x16},
      {5, true, nir_op_imul_32x16},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.constant);
      TearDown();
      SetUp();
      nir_value *in = divergent_input(entry(), 0);
      nir_value *kv = k(c.constant);
      output(entry(), 0, c.constant_first ? op(entry(), nir_op_imul, {kv, in})
                                          : op(entry(), nir_op_imul, {in, kv}));
      EXPECT_EQ(narrow_checked(), c.op != NIR_ALU_OP_COUNT);
      nir_alu_insn *m = output_producer();
      // When nothing was narrowed the output must still come from the plain multiplication, so the
      // sentinel is translated back to imul.
      EXPECT_EQ(m->op, c.op == NIR_ALU_OP_COUNT ? (uint32_t)nir_op_imul : c.op);
      if (c.op != NIR_ALU_OP_COUNT) {
         EXPECT_EQ(m->src[0].src.value, in); // the narrow operand is always second
         EXPECT_EQ(m->src[1].src.value, kv);
      }
   }
}

TEST_F(PrepPasses, NarrowVectorsAndTheConstantsSwizzle)
{
   // A two-component multiplication by (3, 70000): the maximum decides, it stays.
   nir_load_const_insn *c = nir_load_const_alloc(shader, 2, 32);
   c->value[0].u32 = 3;
   c->value[1].u32 = 70000;
   nir_instr_place_at_cursor(nir_insert_after_block, entry(), &c->insn);
   nir_value *v2 = divergent_input(entry(), 0, 2);
   output(entry(), 0, op(entry(), nir_op_imul, {v2, &c->def}));
   // Without constants it stays too.
   output(entry(), 1, op(entry(), nir_op_imul, {v2, divergent_input(entry(), 1, 2)}));
   // A scalar multiplication by component y (70000) stays; by component x (3) it narrows.
   nir_value *s = divergent_input(entry(), 2);
   nir_alu_insn *by_y = alu(entry(), nir_op_imul, {s, &c->def});
   // The constant has two components, but this multiplication is meant to be scalar. With one
   // component in the result only swizzle[0] counts, so the 3 in component x must not influence
   // the decision.
   by_y->def.num_components = 1;
   by_y->src[1].swizzle[0] = 1;
   output(entry(), 2, &by_y->def);
   // Keeps the default swizzle and so reads component x. This is the one multiplication of the
   // four that narrows, and the progress expected below comes from it alone.
   nir_alu_insn *by_x = alu(entry(), nir_op_imul, {s, &c->def});
   by_x->def.num_components = 1;
   output(entry(), 3, &by_x->def);
   EXPECT_TRUE(narrow_checked());
   EXPECT_EQ(producer_alu(find_output_src(0))->op, nir_op_imul);
   EXPECT_EQ(producer_alu(find_output_src(1))->op, nir_op_imul);
   EXPECT_EQ(producer_alu(find_output_src(2))->op, nir_op_imul);
   EXPECT_EQ(producer_alu(find_output_src(3))->op, nir_op_imul_32x16);
}

TEST_F(PrepPasses, NarrowRangesAndTheirRoots)
{
   // y in [-100, -50], so iabs(y) in [50, 100] (root: absolute value); x = umin(in, 20) in
   // [0, 20] (root none) is taken at once when it is there.
   for (bool x_bounded : {false, true}) {
      TearDown();
      SetUp();
      // The two clamps bound y from below and then from above. The interval lies wholly below
      // zero, so the absolute value turns its ends around: [-100, -50] becomes [50, 100].
      nir_value *y = op(entry(), nir_op_imin,
                        {op(entry(), nir_op_imax, {divergent_input(entry(), 1), k(-100)}), k(-50)});
      nir_value *ay = op(entry(), nir_op_iabs, {y});
      nir_value *x = divergent_input(entry(), 0);
      if (x_bounded)
         x = op(entry(), nir_op_umin, {x, k(20)});
      output(entry(), 0, op(entry(), nir_op_imul, {x, ay}));
      int32_t lo, hi;
      // Both range queries share this cache, which is keyed by pointer. It is destroyed before the
      // narrowing pass changes the shader, so no entry outlives the instruction it describes.
      util_hashmap *cache = util_hashmap_create_pointer_keyed(nullptr);
      // The return value names the root of the range: 2 for an absolute value here, 3 for the
      // negated absolute value queried next.
      EXPECT_EQ(pav_signed_range_of_scalar(shader, cache, ay, 0, &lo, &hi), 2u);
      EXPECT_EQ(lo, 50);
      EXPECT_EQ(hi, 100);
      // Negation swaps the ends, giving [-100, -50] from [50, 100]. The value made for this query
      // has no reader in the shader.
      EXPECT_EQ(pav_signed_range_of_scalar(shader, cache, op(entry(), nir_op_ineg, {ay}), 0, &lo, &hi), 3u);
      EXPECT_EQ(lo, -100);
      EXPECT_EQ(hi, -50);
      util_hashmap_destroy(cache, nullptr);
      EXPECT_TRUE(narrow_checked());
      nir_alu_insn *m = output_producer();
      EXPECT_EQ(m->op, nir_op_imul_32x16);
      // Both factors fit in 16 bits when x is bounded, and then x is taken as the narrow operand
      // although it was written first. Without the bound x may be any 32-bit value, which leaves
      // ay.
      EXPECT_EQ(m->src[1].src.value, x_bounded ? x : ay);
   }
}

TEST_F(PrepPasses, NarrowProductsInsideProvenRanges)
{
   // Operands masked to 16 bits, clamped to signed 16 bits and negated: the narrowed
   // products equal the full ones on random inputs.
   nir_value *a = divergent_input(entry(), 0), *b = divergent_input(entry(), 1);
   // The mask gives [0, 65535], which exceeds the signed 16-bit range and so needs the unsigned
   // form.
   nir_value *u16 = op(entry(), nir_op_iand, {b, k(0xffff)});
   nir_value *s16 = op(entry(), nir_op_imin, {op(entry(), nir_op_imax, {b, k(-32768)}), k(32767)});
   output(entry(), 0, op(entry(), nir_op_imul, {a, u16}));
   // The bounded value is the first operand here, so narrowing has to swap the factors as well.
   output(entry(), 1, op(entry(), nir_op_imul, {s16, a}));
   // The negation of a value in [-32768, 32767] may be 32768: it stays.
   output(entry(), 2, op(entry(), nir_op_imul, {a, op(entry(), nir_op_ineg, {s16})}));
   // Unlike s16, this value lies in [0, 1000], so its negation stays within [-1000, 0] and the
   // signed form is allowed.
   nir_value *small = op(entry(), nir_op_umin, {b, k(1000)});
   output(entry(), 3, op(entry(), nir_op_imul, {a, op(entry(), nir_op_ineg, {small})}));
   EXPECT_TRUE(narrow_checked());
   EXPECT_EQ(producer_alu(find_output_src(0))->op, nir_op_umul_32x16);
   EXPECT_EQ(producer_alu(find_output_src(1))->op, nir_op_imul_32x16);
   EXPECT_EQ(producer_alu(find_output_src(2))->op, nir_op_imul);
   EXPECT_EQ(producer_alu(find_output_src(3))->op, nir_op_imul_32x16);
}

TEST_F(PrepPasses, NarrowConversionSplitCallback)
{
   // The split of scalar stages on generation 8 (and without an environment), and of scalar and
   // vec4 stages on generations 7.0 and 7.5: 7.0 and the vec4 stages of every generation also
   // take 16-bit values to and from 64-bit ones through 32 bits.
   const struct {
      uint32_t op;
      unsigned src_bits;
      unsigned split, split70, split_vec4;
   } cases[] = {
      {nir_op_f2f64, 16, 32, 32, 32}, {nir_op_f2f16, 64, 32, 32, 32}, {nir_op_i2i64, 8, 32, 32, 32},
      {nir_op_u2u8, 64, 32, 32, 32},  {nir_op_f2f64, 32, 0, 0, 0},    {nir_op_i2i64, 16, 0, 32, 32},
      {nir_op_u2u16, 64, 0, 32, 32},  {nir_op_f2i64, 16, 32, 32, 32}, {nir_op_i2f16, 64, 32, 32, 32},
      {nir_op_u2u32, 8, 0, 0, 0},     {nir_op_f2i16, 64, 0, 32, 32},  {nir_op_i2f64, 16, 0, 32, 32},
      {nir_op_u2f64, 16, 0, 32, 32},  {nir_op_f2u16, 64, 0, 32, 32},  {nir_op_f2i32, 64, 0, 0, 0},
   };
   // Zero-initialised, so the version number is the only field of each device description that is
   // set.
   korva_device_info gen8 = {}, gen75 = {}, gen70 = {};
   gen8.verx10 = 80;
   gen75.verx10 = 75;
   gen70.verx10 = 70;
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(nir_alu_op_table[c.op].name) + std::to_string(c.src_bits));
      // The conversion is not inserted into a block, since the callback only looks at the
      // instruction and its source. That is also why it is freed by hand at the end of each
      // iteration.
      nir_alu_insn *conv = alu_detached(c.op, {imm(entry(), 0, c.src_bits)});
      const auto split = [&](const korva_device_info *d, bool scalar) {
         pav_conversion_split_env env = {d, scalar};
         return pav_nir_conversion_split_bits_cb(conv, &env);
      };
      // A null environment must behave like a scalar stage on generation 8, which is why it is
      // compared with the same column as the next check.
      EXPECT_EQ(pav_nir_conversion_split_bits_cb(conv, nullptr), c.split);
      EXPECT_EQ(split(&gen8, true), c.split);
      EXPECT_EQ(split(&gen75, true), c.split);
      EXPECT_EQ(split(&gen70, true), c.split70);
      EXPECT_EQ(split(&gen75, false), c.split_vec4);
      EXPECT_EQ(split(&gen70, false), c.split70);
      nir_instr_free_storage(&conv->insn);
   }
}

// ---- Sparse residency ---------------------------------------------------------------------

// A sparse texture operation of the kind given, with a comparison, at a constant coordinate.
nir_tex_insn *PrepPassesSparseBase::sparse_lookup(uint32_t op, bool implicit_lod, bool bias, bool lod)
{
   // Coordinate and comparison value are always present; each of the two flags adds one more
   // source, and the running index i below fills the slots without gaps.
   nir_tex_insn *tex = nir_tex_alloc(shader, 2 + bias + lod);
   nir_const_slot xy[2];
   xy[0] = nir_const_value_make_float(0.25, 32);
   xy[1] = nir_const_value_make_float(0.75, 32);
   nir_load_const_insn *c = nir_load_const_alloc(shader, 2, 32);
   c->value[0] = xy[0];
   c->value[1] = xy[1];
   nir_instr_place_at_cursor(nir_insert_after_block, nir_impl_entry_block(impl), &c->insn);
   unsigned i = 0;
   tex->src[i].src_type = nir_tex_src_coord;
   tex->src[i++].src.value = &c->def;
   nir_load_const_insn *ref = nir_load_const_alloc(shader, 1, 32);
   ref->value[0] = nir_const_value_make_float(0.5, 32);
   nir_instr_place_at_cursor(nir_insert_after_block, nir_impl_entry_block(impl), &ref->insn);
   tex->src[i].src_type = nir_tex_src_comparator;
   tex->src[i++].src.value = &ref->def;
   // Bias and level share one constant, which is created only when at least one of them is
   // requested.
   nir_value *zero = nullptr;
   if (bias || lod) {
      nir_load_const_insn *z = nir_load_const_alloc(shader, 1, 32);
      nir_instr_place_at_cursor(nir_insert_after_block, nir_impl_entry_block(impl), &z->insn);
      zero = &z->def;
   }
   if (bias) {
      tex->src[i].src_type = nir_tex_src_bias;
      tex->src[i++].src.value = zero;
   }
   if (lod) {
      tex->src[i].src_type = nir_tex_src_lod;
      tex->src[i++].src.value = zero;
   }
   tex->op = op;
   tex->sampler_dim = GLSL_SAMPLER_DIM_2D;
   tex->coord_components = 2;
   tex->dest_type = nir_type_float32;
   tex->shadow_compare = 1;
   tex->sparse_residency = 1;
   if (implicit_lod)
      tex->tex_flags |= NIR_TEX_GATHER_IMPLICIT_LOD;
   tex->tex_flags |= 2; // gather component
   // Five components: four for the texel and, in component 4, the residency code.
   nir_value_setup(&tex->insn, &tex->def, 5, 32);
   // The lookup is placed after its constants, all of them in the entry block, so each source is
   // defined before it is read.
   nir_instr_place_at_cursor(nir_insert_after_block, nir_impl_entry_block(impl), &tex->insn);
   return tex;
}

// Returns the position of a source kind, or -1 if the instruction lacks it. The tests use the sign
// to check that a source is present, and the position to fetch its value.
int tex_src(const nir_tex_insn *tex, uint32_t kind)
{
   for (unsigned i = 0; i < tex->num_srcs; i++)
      if (tex->src[i].src_type == kind)
         return (int)i;
   return -1;
}

TEST_F(PrepPasses, SparseResidentPerInvocation)
{
   // Each lane tests its own bit of the code. Only bit 2 is set, so of the four lanes only lane 2
   // sees a resident texel, which gives {0, 0, 1, 0}.
   nir_value *code = imm(entry(), 0b0100);
   nir_value *resident = val(entry(), nir_intrinsic_is_sparse_texels_resident, {code}, 1, 1);
   // The residency test yields a 1-bit boolean, which is widened to 32 bits for the output.
   output(entry(), 0, op(entry(), nir_op_b2i32, {resident}));
   nir_value *both = val(entry(), nir_intrinsic_sparse_residency_code_and,
                         {code, imm(entry(), 0b0110)});
   // Combining two codes is a bitwise AND: 0b0100 & 0b0110 = 0b0100, the same 4 in each lane.
   output(entry(), 1, both);
   interp_config config;
   config.workgroup_size[0] = 4;
   // Uses interp_run() directly instead of run(), because the outputs of base 1 are needed too.
   const interp_result before = interp_run(shader, config);
   EXPECT_TRUE(pav_nir_lower_sparse_residency(shader));
   EXPECT_EQ(validate(), "");
   const interp_result after = interp_run(shader, config);
   ASSERT_EQ(after.message, "");
   EXPECT_EQ(first_outputs(after, 0), (std::vector<uint64_t>{0, 0, 1, 0}));
   EXPECT_EQ(first_outputs(before, 0), first_outputs(after, 0));
   EXPECT_EQ(first_outputs(after, 1), (std::vector<uint64_t>{4, 4, 4, 4}));
}

TEST_F(PrepPasses, SparseComparisonSplitsOffTheResidency)
{
   nir_tex_insn *t = sparse_lookup(nir_texop_tex, false, false, false);
   output(entry(), 0, &t->def);
   interp_config config;
   config.sparse_residency_code = 0b1010;
   interp_texture tex;
   tex.width = tex.height = 2;
   // Sixteen values are 2 x 2 texels of four components. They equal the reference value 0.5 set in
   // sparse_lookup().
   tex.texels.assign(16, 0x3f000000); // 0.5
   config.textures = {tex};
   const auto before = run(config);
   EXPECT_TRUE(pav_nir_lower_sparse_residency(shader));
   EXPECT_EQ(validate(), "");
   EXPECT_EQ(run(config), before);
   // The code must be in component 4 of the original result; together with the comparison above
   // this shows that the lowered vector still has it in the same place.
   EXPECT_EQ(before[0][4], 0b1010u);
   // The original instruction keeps the comparison and shrinks to the four texel components, while
   // a second lookup right behind it fetches the residency without the comparator.
   EXPECT_FALSE(t->sparse_residency);
   EXPECT_EQ(t->def.num_components, 4u);
   EXPECT_GE(tex_src(t, nir_tex_src_comparator), 0);
   nir_tex_insn *u = nir_insn_as_tex(nir_insn_next(&t->insn));
   EXPECT_TRUE(u->sparse_residency);
   EXPECT_EQ(u->op, nir_texop_tex);
   EXPECT_LT(tex_src(u, nir_tex_src_comparator), 0);
}

TEST_F(PrepPasses, SparseGathersStopBeingGathers)
{
   // The residency of a gather is fetched by an ordinary lookup whose kind follows from how the
   // gather picks its level: a bias gives txb, an explicit level txl, and the implicit flag alone
   // a plain tex. A gather with none of these reads level 0, so it becomes a txl for which the
   // pass has to add the level.
   const struct {
      bool implicit_lod, bias, lod;
      uint32_t op;
      bool lod_added;
   } cases[] = {
      {false, false, false, nir_texop_txl, true}, {false, true, false, nir_texop_txb, false},
      {false, false, true, nir_texop_txl, false}, {true, false, false, nir_texop_tex, false},
      {true, true, false, nir_texop_txb, false},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.op);
      TearDown();
      SetUp();
      nir_tex_insn *t = sparse_lookup(nir_texop_tg4, c.implicit_lod, c.bias, c.lod);
      output(entry(), 0, &t->def);
      EXPECT_TRUE(pav_nir_lower_sparse_residency(shader));
      EXPECT_EQ(validate(), "");
      EXPECT_EQ(t->op, nir_texop_tg4);
      nir_insn *next = nir_insn_next(&t->insn);
      if (c.lod_added) {
         // Steps over the added constant, so that next refers to the lookup in all five cases.
         ASSERT_EQ(next->kind, nir_insn_load_const); // the lod 0, right after the gather
         next = nir_insn_next(next);
      }
      nir_tex_insn *u = nir_insn_as_tex(next);
      EXPECT_EQ(u->op, c.op);
      // Neither flag has a meaning outside a gather, so the component that sparse_lookup() sets
      // must not be carried over into the new instruction.
      EXPECT_EQ(u->tex_flags & (NIR_TEX_GATHER_COMPONENT_MASK | NIR_TEX_GATHER_IMPLICIT_LOD), 0);
      EXPECT_EQ(tex_src(u, nir_tex_src_lod) >= 0, c.lod || c.lod_added);
      EXPECT_LT(tex_src(u, nir_tex_src_comparator), 0);
      if (c.lod_added) {
         // The added level has to be a constant zero, since the gather it stands in for read the
         // base level.
         const nir_const_slot *z = nir_value_constant_slots(u->src[tex_src(u, nir_tex_src_lod)].src.value);
         ASSERT_NE(z, nullptr);
         EXPECT_EQ(z[0].u32, 0u);
      }
   }
}

TEST_F(PrepPasses, SparseImageLoads)
{
   for (bool cube : {false, true}) {
      SCOPED_TRACE(cube);
      TearDown();
      SetUp();
      nir_load_const_insn *c = nir_load_const_alloc(shader, 4, 32);
      // For the cube array the third coordinate is a layer counted over all faces: 13 = 2 * 6 + 1.
      const uint32_t coord[4] = {1, 2, cube ? 13u : 0u, 0};
      for (unsigned i = 0; i < 4; i++)
         c->value[i].u32 = coord[i];
      nir_instr_place_at_cursor(nir_insert_after_block, entry(), &c->insn);
      nir_intrinsic_insn *load = intr(entry(), nir_intrinsic_image_sparse_load,
                                      {imm(entry(), 0), &c->def, imm(entry(), 0), imm(entry(), 0)}, 5);
      nir_intrinsic_set_image_dim(load, cube ? GLSL_SAMPLER_DIM_CUBE : GLSL_SAMPLER_DIM_2D);
      nir_intrinsic_set_image_array(load, cube);
      nir_intrinsic_set_dest_type(load, nir_type_float32);
      output(entry(), 0, &load->def);
      interp_config config;
      config.sparse_residency_code = 0b11;
      interp_image img;
      img.width = img.height = 4;
      img.layers = 18;
      img.texels.resize(4 * 4 * 18 * 8 * 4);
      for (unsigned i = 0; i < img.texels.size(); i++)
         img.texels[i] = i * 7;
      config.images = {img};
      // The lowered load takes its residency from a texel fetch, so a texture of the same size is
      // bound beside the image. Its texels are all zero while those of the image vary, so colours
      // wrongly taken from the fetch would show up in the comparison.
      interp_texture tex;
      tex.width = tex.height = 4;
      tex.layers = 18;
      tex.texels.assign(4 * 4 * 18 * 4, 0);
      config.textures = {tex};
      const auto before = run(config);
      EXPECT_TRUE(pav_nir_lower_sparse_residency(shader));
      EXPECT_EQ(validate(), "");
      nir_tex_insn *fetch = nullptr;
      nir_intrinsic_insn *plain = nullptr;
      // After lowering there must be two instructions, a fetch for the residency and an ordinary
      // image load for the four colour components.
      for (nir_insn *i = nir_block_first_insn(entry()); i; i = nir_insn_next(i)) {
         if (i->kind == nir_insn_tex)
            fetch = nir_insn_as_tex(i);
         if (i->kind == nir_insn_intrinsic && nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_image_load)
            plain = nir_insn_as_intrinsic(i);
      }
      ASSERT_NE(fetch, nullptr);
      ASSERT_NE(plain, nullptr);
      EXPECT_EQ(plain->def.num_components, 4u);
      EXPECT_EQ(fetch->op, nir_texop_txf);
      EXPECT_TRUE(fetch->sparse_residency);
      EXPECT_GE(tex_src(fetch, nir_tex_src_texture_offset), 0);
      // The plain 2D case can be compared from end to end. The cube case goes on to look at the
      // coordinate alone.
      if (!cube) {
         EXPECT_EQ(run(config), before);
         EXPECT_EQ(before[0][4], 0b11u);
         continue;
      }
      // Layer 13 of a cube array is face 1 of cube 2: the fetch reads (x, y, face, slice).
      nir_value *fc = fetch->src[tex_src(fetch, nir_tex_src_coord)].src.value;
      nir_intrinsic_insn *out0 = nullptr;
      for (nir_insn *i = nir_block_first_insn(entry()); i; i = nir_insn_next(i))
         if (i->kind == nir_insn_intrinsic &&
             nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_unit_test_output)
            out0 = nir_insn_as_intrinsic(i);
      // Removed from the reader back to the source: first the output, then the vector it stores,
      // then the fetch that feeds the vector. No remaining instruction then refers to a detached
      // one.
      nir_insn *vec = nir_value_producer(out0->src[0].value);
      nir_instr_detach(&out0->insn);
      nir_instr_detach(vec);
      nir_instr_detach(&fetch->insn);
      // Puts the coordinate of the removed fetch at base 0, so the interpreter can evaluate it: 13
      // % 6 = 1 is the face and 13 / 6 = 2 the slice.
      output(entry(), 0, fc);
      EXPECT_EQ(run(config)[0], (std::vector<uint64_t>{1, 2, 1, 2}));
   }
}

// ---- Divergent sample interpolation ---------------------------------------------------------


TEST_F(PrepPasses, InterpDivergentIndicesLoopOverTheSamples)
{
   fragment();
   nir_intrinsic_insn *l = interpolate(barycentric(divergent_input(entry(), 0)), 0);
   output(entry(), 0, &l->def);
   // Shows first that the interpreter handles a divergent sample index directly and agrees with
   // expected(), so a mismatch after the pass points at the lowering.
   const interp_result before = interp_run(shader, model());
   ASSERT_EQ(before.message, "");
   EXPECT_EQ(first_outputs(before, 0), expected(0));
   EXPECT_TRUE(pav_nir_lower_divergent_sample_interp(shader));
   EXPECT_EQ(validate(), "");
   EXPECT_EQ(loops(), 1u);
   const interp_result after = interp_run(shader, model());
   ASSERT_EQ(after.message, ""); // the loop ends
   EXPECT_EQ(first_outputs(after, 0), expected(0));
}

TEST_F(PrepPasses, InterpTwoInputsOfOneBarycentricGetALoopEach)
{
   fragment();
   nir_intrinsic_insn *bary = barycentric(divergent_input(entry(), 0));
   // Both inputs read the same barycentric value but different slots, so expected(1) is 100 above
   // expected(0) and mixed-up slots would be noticed.
   nir_intrinsic_insn *l0 = interpolate(bary, 0), *l1 = interpolate(bary, 1);
   output(entry(), 0, &l0->def);
   output(entry(), 1, &l1->def);
   EXPECT_TRUE(pav_nir_lower_divergent_sample_interp(shader));
   EXPECT_EQ(validate(), "");
   EXPECT_EQ(loops(), 2u);
   // Each interpolation must have its own copy of the barycentric intrinsic inside its loop;
   // sharing one, or still reading the original, would leave a divergent index behind.
   EXPECT_NE(l0->src[0].value, l1->src[0].value);
   EXPECT_NE(l0->src[0].value, &bary->def);
   const interp_result after = interp_run(shader, model());
   ASSERT_EQ(after.message, "");
   EXPECT_EQ(first_outputs(after, 0), expected(0));
   EXPECT_EQ(first_outputs(after, 1), expected(1));
}

TEST_F(PrepPasses, InterpBarycentricsReadOtherwiseMoveIntoALoop)
{
   fragment();
   nir_intrinsic_insn *bary = barycentric(divergent_input(entry(), 0));
   // The reader is an output rather than an interpolation, so there is no input load to move along
   // and the barycentric value itself has to leave the loop.
   output(entry(), 0, &bary->def);
   const interp_result before = interp_run(shader, model());
   EXPECT_TRUE(pav_nir_lower_divergent_sample_interp(shader));
   EXPECT_EQ(validate(), "");
   EXPECT_EQ(loops(), 1u);
   const interp_result after = interp_run(shader, model());
   ASSERT_EQ(after.message, "");
   // Compared with the run before the pass, because expected() describes interpolated inputs and
   // not the two raw barycentric components.
   EXPECT_EQ(after.unit_outputs.at(0), before.unit_outputs.at(0));
}

TEST_F(PrepPasses, InterpUniformIndicesStay)
{
   // Three ways for an index to be the same in all lanes: a constant, a sum of a push constant and
   // a constant, whose uniformity has to be derived from its operands, and an input declared
   // uniform.
   enum { constant, from_uniforms, uniform };
   for (int kind : {constant, from_uniforms, uniform}) {
      SCOPED_TRACE(kind);
      TearDown();
      SetUp();
      fragment();
      nir_value *s = imm(entry(), 2);
      if (kind == from_uniforms) {
         nir_intrinsic_insn *pc =
            intr(entry(), nir_intrinsic_load_push_constant, {imm(entry(), 0)});
         // States how much push constant data the load may touch: the four bytes of one 32-bit
         // value.
         nir_intrinsic_set_range(pc, 4);
         s = op(entry(), nir_op_iadd, {&pc->def, imm(entry(), 1)});
      } else if (kind == uniform) {
         s = uniform_input(entry(), 0);
      }
      output(entry(), 0, &interpolate(barycentric(s), 0)->def);
      // A loop would only add cost when all lanes agree on the sample, so the pass must report no
      // progress and leave the control flow as it was.
      EXPECT_FALSE(pav_nir_lower_divergent_sample_interp(shader));
      EXPECT_EQ(loops(), 0u);
   }
}

} // namespace
