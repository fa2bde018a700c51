// ALU scalarisation and the linear-interpolation lowering: the shapes of the expansions the
// back end relies on, and each against the interpreter on random inputs with special values.
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "alu_lowering_test_util.h"
#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/nir_info.h"
#include "interp_test_build.h"

namespace {

// A compact text of the expression tree that produces a value: "op(a, b)" with operands as
// "in<base>.<component>" or constants.
std::string tree(const nir_value *v, unsigned comp = 0);

// Walks from a value back to its inputs, one component at a time. Moves and vecN instructions are
// followed through their swizzles and leave no trace in the text, so programs that differ only in
// how they gather components print alike. Any intrinsic is taken for an input and printed by its
// base; a producer that is no intrinsic, constant or ALU instruction prints as "?".
std::string tree(const nir_value *v, unsigned comp)
{
   const nir_insn *p = nir_value_producer(v);
   if (p->kind == nir_insn_intrinsic) {
      const nir_intrinsic_insn *in = nir_insn_as_intrinsic(p);
      return "in" + std::to_string(nir_intrinsic_base(in)) + "." + "xyzw"[comp % 4];
   }
   if (p->kind == nir_insn_load_const) {
      const nir_const_slot s = nir_insn_as_load_const(p)->value[comp];
      char buf[32];
      // 32-bit constants print as floats, whatever they are used for. Other sizes print the raw
      // slot in hex, so a bfloat -1.0 reads 0xbf80.
      if (v->bit_size == 32)
         snprintf(buf, sizeof buf, "%g", (double)s.f32);
      else
         snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)s.u64);
      return buf;
   }
   if (p->kind != nir_insn_alu)
      return "?";
   const nir_alu_insn *alu = nir_insn_as_alu(p);
   if (alu->op == nir_op_mov)
      return tree(alu->src[0].src.value, alu->src[0].swizzle[comp]);
   // A vecN has one scalar source per component: the wanted component picks the source, and that
   // source's first swizzle entry picks the channel.
   if (alu->op == nir_vec_op_for_width(alu->def.num_components) && alu->def.num_components > 1)
      return tree(alu->src[comp].src.value, alu->src[comp].swizzle[0]);
   std::string s = nir_alu_op_table[alu->op].name;
   s += "(";
   for (unsigned i = 0; i < nir_alu_op_table[alu->op].num_inputs; i++) {
      if (i)
         s += ", ";
      // A size-1 operand uses only its first swizzle entry; others are followed at the component
      // being printed. A wider operand therefore shows a single channel: a pack of both channels
      // of input 6 prints just in6.x.
      s += tree(alu->src[i].src.value, alu->src[i].swizzle[nir_alu_op_table[alu->op].input_sizes[i] == 1 ? 0 : comp]);
   }
   return s + ")";
}

class ScalarizeTest : public InterpTest {
 protected:
   // The value the last unit-test output writes.
   nir_value *written()
   {
      // Searched from the end, so with several outputs the last one placed wins. The pass can give
      // an output a new source, so tests call this after the pass instead of keeping the old
      // value.
      for (nir_insn *i = nir_block_last_insn(entry()); i; i = nir_insn_prev(i))
         if (i->kind == nir_insn_intrinsic &&
             nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_unit_test_output)
            return nir_insn_as_intrinsic(i)->src[0].value;
      return nullptr;
   }
   std::string check(const std::vector<lowering_input> &inputs, nir_scalarize_width_fn fn = nullptr,
                     const void *data = nullptr)
   {
      // Tests call check() first and then expect the pass to report progress on the fixture's own
      // shader, so that shader has to come out of here unscalarised. An empty string means the
      // results agree.
      return check_lowering(shader, mem_ctx,
                            [&](nir_shader_ir *s) { nir_pass_scalarize_alu(s, fn, data); }, inputs,
                            8, 21);
   }
   static lowering_input vec_input(uint32_t base, unsigned n, unsigned bits = 32)
   {
      lowering_input in{base, n, bits, float_specials(bits)};
      return in;
   }
   // Sums of products in another order round differently (and pick other NaNs), so chains
   // that reorder are compared on values where every order is exact: quarters in [-4, 4].
   static lowering_input exact_input(uint32_t base, unsigned n)
   {
      // Products of two such values are multiples of 1/16 no larger than 16. A sum of four stays
      // within 64, which is 1024 sixteenths and fits easily in the 24-bit significand of a 32-bit
      // float.
      lowering_input in{base, n, 32, {}};
      for (int k = -16; k <= 16; k++)
         in.specials.push_back(std::bit_cast<uint32_t>(k / 4.0f));
      in.specials_only = true;
      return in;
   }
   // Byte values, the only inputs a pack of bytes is defined for.
   static lowering_input byte_input(uint32_t base, unsigned n)
   {
      lowering_input in{base, n, 32, {}};
      for (unsigned k = 0; k < 256; k += 7)
         in.specials.push_back(k);
      // Steps of 7 stop at 252, so the largest byte is added by hand.
      in.specials.push_back(255);
      in.specials_only = true;
      return in;
   }
};

// Each piece has to carry the float-math flags of the original, while the no-wrap promise is
// dropped. The pieces read the original vector through their swizzle: piece c selects channel c of
// the four-wide input.
TEST_F(ScalarizeTest, AVectorAddSplitsAndKeepsExactButNotWrapFlags)
{
   nir_alu_insn *add = alu(entry(), nir_op_fadd,
                           {divergent_input(entry(), 0, 4), divergent_input(entry(), 1, 4)});
   // Both kinds of flag share one byte, with the float-math bits moved up by the shift.
   add->flags = (uint8_t)(NIR_ALU_NO_SIGNED_WRAP | (FP_MATH_EXACT << NIR_ALU_FP_MATH_SHIFT));
   output(entry(), 0, &add->def);
   EXPECT_EQ(check({vec_input(0, 4), vec_input(1, 4)}), "");
   ASSERT_TRUE(nir_pass_scalarize_alu(shader, nullptr, nullptr));
   nir_alu_insn *vec = nir_insn_as_alu(nir_value_producer(written()));
   ASSERT_EQ(vec->op, nir_op_vec4);
   for (unsigned c = 0; c < 4; c++) {
      nir_alu_insn *piece = nir_insn_as_alu(nir_value_producer(vec->src[c].src.value));
      EXPECT_EQ(piece->op, nir_op_fadd);
      EXPECT_EQ(piece->def.num_components, 1u);
      EXPECT_EQ(piece->src[0].swizzle[0], c);
      EXPECT_EQ(nir_alu_fp_math_ctrl(piece), FP_MATH_EXACT);
      EXPECT_EQ(piece->flags & NIR_ALU_NO_SIGNED_WRAP, 0);
   }
}

// The table pins the order in which a chain is built. By default it starts at the last component:
// ball_iequal4 compares w first and joins x last. A dot product marked FP_MATH_NO_CONTRACT starts
// at x instead, so fdot3 multiplies x, then adds y, then z. In these rows fma_caps 0x1 gives
// ffma_weak links, while 0x0 and 0x5 give separate fmul and fadd.
TEST_F(ScalarizeTest, ReductionsAndDotProductsBecomeChains)
{
   struct row {
      uint32_t op;
      uint32_t fma_caps;
      bool exact;
      const char *expected;
   };
   const row rows[] = {
      {nir_op_ball_iequal4, 0, false,
       "iand(iand(iand(ieq(in0.w, in1.w), ieq(in0.z, in1.z)), ieq(in0.y, in1.y)), ieq(in0.x, in1.x))"},
      {nir_op_bany_fnequal2, 0, false, "ior(fneu(in0.y, in1.y), fneu(in0.x, in1.x))"},
      {nir_op_fdot3, 0x1, false,
       "ffma_weak(in0.x, in1.x, ffma_weak(in0.y, in1.y, fmul(in0.z, in1.z)))"},
      {nir_op_fdot3, 0x1, true,
       "ffma_weak(in0.z, in1.z, ffma_weak(in0.y, in1.y, fmul(in0.x, in1.x)))"},
      {nir_op_fdot3, 0x5, false,
       "fadd(fadd(fmul(in0.z, in1.z), fmul(in0.y, in1.y)), fmul(in0.x, in1.x))"},
      {nir_op_fdot2, 0, true, "fadd(fmul(in0.x, in1.x), fmul(in0.y, in1.y))"},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(nir_alu_op_table[r.op].name);
      // Inputs 0 and 1 change width from row to row (4, 2, 3), so each row builds its own shader.
      TearDown();
      SetUp();
      options.algebraic.fma_caps32 = r.fma_caps;
      const unsigned n = nir_alu_op_table[r.op].input_sizes[0];
      nir_alu_insn *red = alu_detached(r.op, {divergent_input(entry(), 0, n), divergent_input(entry(), 1, n)});
      // A reduction yields one component however wide its operands are, so the result is set up by
      // hand before the instruction is placed.
      nir_value_setup(&red->insn, &red->def, 1, red->def.bit_size);
      if (r.exact)
         red->flags = (uint8_t)(FP_MATH_NO_CONTRACT << NIR_ALU_FP_MATH_SHIFT);
      nir_instr_place_at_cursor(nir_insert_after_block, entry(), &red->insn);
      output(entry(), 0, &red->def);
      const bool dot = r.op == nir_op_fdot2 || r.op == nir_op_fdot3;
      // Reordering a chain of iand or ior cannot change its result, so the comparisons can take
      // special values. Reordering a float sum can, so the dot products get the exact quarters.
      EXPECT_EQ(dot ? check({exact_input(0, n), exact_input(1, n)})
                    : check({vec_input(0, n), vec_input(1, n)}),
                "");
      ASSERT_TRUE(nir_pass_scalarize_alu(shader, nullptr, nullptr));
      EXPECT_EQ(tree(written()), r.expected);
   }
}

// Nothing here may be split: the pass leaves five-component reductions whole, a vec4 is itself the
// form in which scalar pieces are gathered, and no split option is set for the unpack. One false
// result covers them all, since progress on any would make it true.
TEST_F(ScalarizeTest, FiveComponentReductionsAndVecsStay)
{
   for (uint32_t opc : {nir_op_ball_fequal5, nir_op_fdot5}) {
      nir_alu_insn *r = alu_detached(opc, {divergent_input(entry(), 0, 5), divergent_input(entry(), 1, 5)});
      // The masked bits of the output type serve as the result's bit size; zero means the type
      // leaves it open, and 32 is used.
      nir_value_setup(&r->insn, &r->def, 1, nir_alu_op_table[opc].output_type & 0x79 ? nir_alu_op_table[opc].output_type & 0x79 : 32);
      nir_instr_place_at_cursor(nir_insert_after_block, entry(), &r->insn);
      output(entry(), opc, &r->def);
   }
   nir_value *x = divergent_input(entry(), 2);
   output(entry(), 9, op(entry(), nir_op_vec4, {x, x, x, x}));
   output(entry(), 10, op(entry(), nir_op_unpack_32_2x16, {x}));
   EXPECT_FALSE(nir_pass_scalarize_alu(shader, nullptr, nullptr));
}

// Three components are padded to two pairs without disturbing the sign of a zero sum. The chain
// starts from -0.0 because adding -0.0 leaves every number as it is, while adding +0.0 would turn
// -0.0 into +0.0. The filler product 0 * -1.0 is -0.0 for the same reason.
TEST_F(ScalarizeTest, BfloatDotWithThePairedForm)
{
   options.bfdot2_bfadd_available = 1;
   nir_alu_insn *d = alu_detached(nir_op_bfdot3, {divergent_input(entry(), 0, 3, 16), divergent_input(entry(), 1, 3, 16)});
   nir_value_setup(&d->insn, &d->def, 1, 16);
   nir_instr_place_at_cursor(nir_insert_after_block, entry(), &d->insn);
   output(entry(), 0, &d->def);
   ASSERT_TRUE(nir_pass_scalarize_alu(shader, nullptr, nullptr));
   // The chain is read from its end: source 2 of a link is the sum so far.
   nir_alu_insn *last = nir_insn_as_alu(nir_value_producer(written()));
   ASSERT_EQ(last->op, nir_op_bfdot2_bfadd);
   // The last pair is (a.z, 0) . (b.z, -1.0) on top of the pair (0, 1) from -0.0.
   nir_alu_insn *first = nir_insn_as_alu(nir_value_producer(last->src[2].src.value));
   ASSERT_EQ(first->op, nir_op_bfdot2_bfadd);
   EXPECT_EQ(first->src[0].swizzle[0], 0);
   EXPECT_EQ(first->src[0].swizzle[1], 1);
   // 0x8000 has only the sign bit set, which is -0.0.
   EXPECT_EQ(nir_value_constant_slots(first->src[2].src.value)[0].u16, 0x8000);
   EXPECT_EQ(tree(last->src[0].src.value, 0), "in0.z");
   EXPECT_EQ(tree(last->src[0].src.value, 1), "0x0");
   EXPECT_EQ(tree(last->src[1].src.value, 0), "in1.z");
   EXPECT_EQ(tree(last->src[1].src.value, 1), "0xbf80");
}

uint8_t width_of(const nir_alu_insn *, const void *data)
{
   // The width comes from the caller's data and not from the instruction, so one function serves
   // every width tested. The pointer must refer to a live uint8_t.
   return *(const uint8_t *)data;
}

// Two four-wide adds read eight-wide inputs. The first reads channels 0 to 3; the second takes 0,
// 1, 4 and 5 from its first operand. At width 4 the channel groups are 0-3 and 4-7, so only the
// second add crosses a boundary, and it is cut into the pairs (0, 1) and (4, 5).
TEST_F(ScalarizeTest, AWidthCallbackAsksForPieces)
{
   nir_value *a = divergent_input(entry(), 0, 8);
   nir_value *b = divergent_input(entry(), 1, 8);
   nir_alu_insn *straight = alu_detached(nir_op_iadd, {a, b});
   // The result is given four components explicitly, since the operands have eight.
   nir_value_setup(&straight->insn, &straight->def, 4, 32);
   nir_instr_place_at_cursor(nir_insert_after_block, entry(), &straight->insn);
   output(entry(), 0, &straight->def);
   nir_alu_insn *mixed = alu_detached(nir_op_iadd, {a, b});
   const uint8_t sw[4] = {0, 1, 4, 5};
   for (unsigned c = 0; c < 4; c++)
      mixed->src[0].swizzle[c] = sw[c];
   nir_value_setup(&mixed->insn, &mixed->def, 4, 32);
   nir_instr_place_at_cursor(nir_insert_after_block, entry(), &mixed->insn);
   output(entry(), 1, &mixed->def);
   const uint8_t two = 2, four = 4, zero = 0;
   EXPECT_EQ(check({{0, 8, 32, {}}, {1, 8, 32, {}}}, width_of, &two), "");
   EXPECT_EQ(check({{0, 8, 32, {}}, {1, 8, 32, {}}}, width_of, &four), "");
   // Width 0 leaves an instruction alone. This has to come before the width 4 run, which changes
   // the shader.
   EXPECT_FALSE(nir_pass_scalarize_alu(shader, width_of, &zero));
   ASSERT_TRUE(nir_pass_scalarize_alu(shader, width_of, &four));
   // Width 4 keeps the instruction reading one aligned group and halves the one mixing two.
   nir_insn *o0 = nullptr;
   // The first output belongs to the add that must survive; written() would find the second one.
   for (nir_insn *i = nir_block_first_insn(entry()); i; i = nir_insn_next(i))
      if (i->kind == nir_insn_intrinsic && nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_unit_test_output && !o0)
         o0 = i;
   EXPECT_EQ(nir_insn_as_intrinsic(o0)->src[0].value, &straight->def);
   nir_alu_insn *vec = nir_insn_as_alu(nir_value_producer(written()));
   ASSERT_EQ(vec->op, nir_op_vec4);
   EXPECT_EQ(vec->src[0].src.value->num_components, 2u);
   EXPECT_EQ(vec->src[2].src.value->num_components, 2u);
}

// All the conversions share one shader, so a single comparison covers them. The 64-bit pack comes
// last so that written() finds it, as the one that must stay whole.
TEST_F(ScalarizeTest, PacksSplitWhenAskedAndFdphExpands)
{
   options.split_pack_32_2x16 = 1;
   options.split_unpack_half_2x16 = 1;
   options.algebraic.fma_caps32 = 1;
   output(entry(), 0, op(entry(), nir_op_pack_32_2x16, {divergent_input(entry(), 0, 2, 16)}));
   output(entry(), 1, op(entry(), nir_op_pack_uvec2_to_uint, {divergent_input(entry(), 1, 2)}));
   output(entry(), 2, op(entry(), nir_op_pack_uvec4_to_uint, {divergent_input(entry(), 2, 4)}));
   output(entry(), 3, op(entry(), nir_op_unpack_half_2x16, {divergent_input(entry(), 3)}));
   // fdph is a.xyz . b.xyz + b.w, hence three components against four. It is a sum of products, so
   // the check feeds both operands exact quarters.
   output(entry(), 4, op(entry(), nir_op_fdph, {divergent_input(entry(), 4, 3), divergent_input(entry(), 5, 4)}));
   output(entry(), 5, op(entry(), nir_op_pack_64_2x32, {divergent_input(entry(), 6, 2)}));
   // Pairs of halves; a signalling NaN is quieted by one conversion and kept by the other, so
   // only quiet NaNs take part.
   lowering_input halves{3, 1, 32, {}};
   halves.specials_only = true;
   // 0x7d01 is the signalling NaN: its exponent bits (0x7c00) are all set and the quiet bit
   // (0x200) is clear. A pair is skipped if either half holds it.
   for (uint64_t lo : float_specials(16))
      for (uint64_t hi : float_specials(16))
         if (lo != 0x7d01 && hi != 0x7d01)
            halves.specials.push_back(hi << 16 | lo);
   EXPECT_EQ(check({{0, 2, 16, {}}, {1, 2, 32, {}}, byte_input(2, 4), halves,
                     exact_input(4, 3), exact_input(5, 4), {6, 2, 32, {}}}),
             "");
   ASSERT_TRUE(nir_pass_scalarize_alu(shader, nullptr, nullptr));
   EXPECT_EQ(tree(written()), "pack_64_2x32(in6.x)"); // its own option is clear
}

// The steps run one after another on a single accumulator, and each has its own output. A wrong
// expansion thus shows at the step where it first occurs, not only in the final value.
TEST_F(ScalarizeTest, RandomVectorProgramsAgreeWithTheInterpreter)
{
   const uint32_t ops[] = {nir_op_fadd, nir_op_fmul, nir_op_iadd, nir_op_imul, nir_op_fmin,
                           nir_op_ishl, nir_op_flt, nir_op_bcsel, nir_op_ffma, nir_op_fsat};
   nir_value *x = divergent_input(entry(), 0, 4);
   nir_value *y = divergent_input(entry(), 1, 4);
   nir_value *acc = x;
   for (unsigned i = 0; i < std::size(ops); i++) {
      switch (ops[i]) {
      // The comparison yields a boolean, so b2i32 brings the accumulator back to 32 bits for the
      // output and the next step.
      case nir_op_flt: acc = op(entry(), nir_op_b2i32, {op(entry(), nir_op_flt, {acc, y})}); break;
      // The select wants a boolean for each component, which ine makes from the accumulator.
      case nir_op_bcsel: acc = op(entry(), nir_op_bcsel, {op(entry(), nir_op_ine, {acc, y}), x, y}); break;
      case nir_op_ffma: acc = op(entry(), nir_op_ffma, {acc, y, x}); break;
      case nir_op_fsat: acc = op(entry(), nir_op_fsat, {acc}); break;
      default: acc = op(entry(), ops[i], {acc, y}); break;
      }
      output(entry(), i, acc);
   }
   EXPECT_EQ(check({vec_input(0, 4), vec_input(1, 4)}), "");
}

// ---- flrp --------------------------------------------------------------------------------------

class FlrpTest : public ScalarizeTest {
 protected:
   nir_alu_insn *flrp(nir_value *a, nir_value *b, nir_value *c, uint8_t fp = 0)
   {
      // Outputs are numbered in the order of the calls, which is also their order in the block.
      // That lets lowered_tree() find the result of a given call after the pass has replaced the
      // flrp.
      nir_alu_insn *f = alu(entry(), nir_op_flrp, {a, b, c});
      f->flags = (uint8_t)(fp << NIR_ALU_FP_MATH_SHIFT);
      output(entry(), next_out++, &f->def);
      return f;
   }
   std::string lowered_tree(unsigned out)
   {
      unsigned k = 0;
      // Outputs are counted in block order, whatever their index. The && stops before k++ on other
      // instructions, so only outputs move the count. With fewer outputs than asked for, the
      // result is an empty string.
      for (nir_insn *i = nir_block_first_insn(entry()); i; i = nir_insn_next(i))
         if (i->kind == nir_insn_intrinsic &&
             nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_unit_test_output && k++ == out)
            return tree(nir_insn_as_intrinsic(i)->src[0].value);
      return "";
   }
   nir_value *in(unsigned base) { return divergent_input(entry(), base); }
   // The forms round differently by design, so they are compared on values where every form
   // is exact: quarters between -4 and 4, with both zeros and the ends 0 and 1 of c.
   std::string check_flrp()
   {
      std::vector<uint64_t> quarters;
      for (int k = -16; k <= 16; k++)
         quarters.push_back(std::bit_cast<uint32_t>(k / 4.0f));
      std::vector<lowering_input> inputs;
      // All four inputs are described, so one list serves the tests whether or not they read input
      // 3.
      for (uint32_t base = 0; base < 4; base++) {
         lowering_input in{base, 2, 32, quarters};
         in.specials_only = true;
         inputs.push_back(in);
      }
      return check_lowering(shader, mem_ctx,
                            [](nir_shader_ir *s) { nir_pass_lower_flrp(s, nir_flrp_lower_32, false); },
                            inputs, 8, 5);
   }
   // TearDown() and SetUp() do not touch this counter, so a test that rebuilds its shader sets it
   // back to 0 itself.
   unsigned next_out = 0;
};

// With FP_MATH_NO_CONTRACT the result must be b at c = 1, which both bc + (a - ac) and a(1 - c) +
// bc give. The default a + c(b - a) need not: for a = 1e8 and b = 1, b - a rounds to -1e8 and the
// sum is 0. A constant a of 1 or -1 saves the multiplication by a, leaving 1 - c or c - 1.
TEST_F(FlrpTest, TheExpansionFollowsExactnessConstantsAndSharing)
{
   // A non-zero a_const or b_const is the operand's value, and 0 selects the input, so these rows
   // cannot express a constant 0.
   struct row {
      uint32_t fma_caps;
      int a_const; // 0: input 0
      int b_const;
      uint8_t fp;
      const char *expected;
   };
   const row rows[] = {
      {0x1, 0, 0, FP_MATH_NO_CONTRACT, "ffma_weak(in1.x, in2.x, ffma_weak(fneg(in0.x), in2.x, in0.x))"},
      {0x0, 0, 0, FP_MATH_NO_CONTRACT, "fadd(fmul(in0.x, fadd(1, fneg(in2.x))), fmul(in1.x, in2.x))"},
      {0x0, 1, 0, 0, "fadd(fadd(1, fneg(in2.x)), fmul(in1.x, in2.x))"},
      {0x0, -1, 0, 0, "fadd(fadd(-1, in2.x), fmul(in1.x, in2.x))"},
      {0x0, 0, 1, 0, "fadd(fmul(in0.x, fadd(1, fneg(in2.x))), fmul(1, in2.x))"},
      {0x0, 0, 0, 0, "fadd(in0.x, fmul(in2.x, fadd(in1.x, fneg(in0.x))))"},
      {0x5, 0, 0, 0, "fadd(in0.x, fmul(in2.x, fadd(in1.x, fneg(in0.x))))"},
   };
   for (const row &r : rows) {
      TearDown();
      SetUp();
      next_out = 0;
      options.algebraic.fma_caps32 = r.fma_caps;
      nir_value *a = r.a_const ? imm(entry(), std::bit_cast<uint32_t>((float)r.a_const)) : in(0);
      nir_value *b = r.b_const ? imm(entry(), std::bit_cast<uint32_t>((float)r.b_const)) : in(1);
      flrp(a, b, in(2), r.fp);
      // Compared before the lowering below, while the shader still holds the flrp; the expected
      // text names the failing row.
      EXPECT_EQ(check_flrp(), "") << r.expected;
      ASSERT_TRUE(nir_pass_lower_flrp(shader, nir_flrp_lower_32, false));
      EXPECT_EQ(lowered_tree(0), r.expected);
   }
}

// The pass looks beyond the single instruction. Two interpolations with the same a and c have a(1
// - c) in common, or a - ac with a fused multiply-add, so a form containing that term is chosen. A
// lone flrp with the same options takes a + c(b - a) when there is no fused multiply-add.
TEST_F(FlrpTest, SharedOperandsChooseTheFormThatShares)
{
   for (uint32_t caps : {0u, 1u}) {
      TearDown();
      SetUp();
      next_out = 0;
      options.algebraic.fma_caps32 = caps;
      nir_value *a = in(0), *c = in(2);
      flrp(a, in(1), c);
      flrp(a, in(3), c);
      EXPECT_EQ(check_flrp(), "");
      ASSERT_TRUE(nir_pass_lower_flrp(shader, nir_flrp_lower_32, false));
      const char *form = caps ? "ffma_weak(in1.x, in2.x, ffma_weak(fneg(in0.x), in2.x, in0.x))"
                              : "fadd(fmul(in0.x, fadd(1, fneg(in2.x))), fmul(in1.x, in2.x))";
      EXPECT_EQ(lowered_tree(0), form);
   }
   // With a fused multiply-add, sharing only b gives fma(a, 1 - c, bc).
   TearDown();
   SetUp();
   next_out = 0;
   options.algebraic.fma_caps32 = 1;
   // Here b and c are common, so bc and 1 - c are the terms both results can use.
   nir_value *b = in(1), *c = in(2);
   flrp(in(0), b, c);
   flrp(in(3), b, c);
   ASSERT_TRUE(nir_pass_lower_flrp(shader, nir_flrp_lower_32, false));
   EXPECT_EQ(lowered_tree(0), "ffma_weak(in0.x, fadd(1, fneg(in2.x)), fmul(in1.x, in2.x))");
}

TEST_F(FlrpTest, ConstantOperandsCloseInMagnitudeTakeTheSubtractionForm)
{
   for (float bx : {1024.0f, 4096.0f}) {
      TearDown();
      SetUp();
      next_out = 0;
      // Made as two-component zeros and then filled in place, since each component needs its own
      // value. The 3 in the second component keeps a from being 1 throughout, which would
      // otherwise suit the form that drops the multiplication by a.
      nir_value *a = imm(entry(), 0, 32, 2);
      nir_value *b = imm(entry(), 0, 32, 2);
      nir_const_slot *as = nir_insn_as_load_const(nir_value_producer(a))->value;
      nir_const_slot *bs = nir_insn_as_load_const(nir_value_producer(b))->value;
      as[0].f32 = 1.0f;
      as[1].f32 = 3.0f;
      bs[0].f32 = bx;
      bs[1].f32 = 5.0f;
      flrp(a, b, divergent_input(entry(), 2, 2));
      ASSERT_TRUE(nir_pass_lower_flrp(shader, nir_flrp_lower_32, false));
      // 1024 is 10 binary orders above 1.0 and keeps a + c(b - a); 4096 is 12 and falls through
      // to the last step (c not constant: the subtraction form again, but through the mix
      // form's test first, which needs c constant).
      const std::string t = lowered_tree(0);
      // rfind() from position 0 can match only at the start, so this is a prefix test. The rest of
      // the text contains b, which differs between the two rounds.
      EXPECT_EQ(t.rfind("fadd(1, fmul(in2.x, fadd(", 0), 0u) << t;
   }
}

// The first call selects no size and must not use up the shader's single run, or the second could
// not report progress. The second lowers the 32-bit flrp and sets flrp_lowered. The third asks for
// 16 bits and is refused because of that flag, although a 16-bit flrp is still there.
TEST_F(FlrpTest, OnceAShaderAndOnlyTheSelectedSizes)
{
   flrp(in(0), in(1), in(2));
   nir_value *h = divergent_input(entry(), 5, 1, 16);
   nir_alu_insn *f16 = alu(entry(), nir_op_flrp, {h, h, h});
   // Placed last, so written() finds the 16-bit result in both checks below.
   output(entry(), 9, &f16->def);
   EXPECT_FALSE(nir_pass_lower_flrp(shader, 0, false));
   EXPECT_TRUE(nir_pass_lower_flrp(shader, nir_flrp_lower_32, false));
   EXPECT_TRUE(shader->info.flrp_lowered);
   EXPECT_EQ(nir_insn_as_alu(nir_value_producer(written()))->op, nir_op_flrp);
   EXPECT_FALSE(nir_pass_lower_flrp(shader, nir_flrp_lower_16, false));
   EXPECT_EQ(nir_insn_as_alu(nir_value_producer(written()))->op, nir_op_flrp);
}

} // namespace
