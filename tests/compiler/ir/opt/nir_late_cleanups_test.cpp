// Late clean-ups: bitfield-insert chains, comparison rematerialisation, store and vector shrinking,
// each run in the interpreter before and after the pass on the same inputs.
#include <cstring>
#include <tuple>

#include "compiler/ir/opt/nir_late_cleanups.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/opt/nir_late_opt.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/vars/nir_registers.h"
#include "compiler/ir/shader_enums.h"
#include "util/format/pipe_format.h"
#include "util/mem/memctx.h"
#include "var_pass_test_util.h"

namespace {

// Builds small shaders by hand, runs one late pass on each and checks the reported progress, the
// rewritten instructions and, in many tests, that the interpreter still computes the same outputs.
// A test surrounds the pattern under study with input() reads and output() writes, then follows
// producers back from an output or from a saved pointer to inspect what the pass left. The pass
// runs once inside expect_same_results and again on the fixture's own shader, so that first run
// must leave this shader untouched for both to report the same progress. The shared state is
// shader, impl, the builder b and config_template; buffers and shared memory must be put in
// config_template before the interpreter runs. Tests that rebuild the shader per case call
// TearDown and SetUp, after which values, variables and types from the previous case may no longer
// be used.
class LateCleanups : public VarPassTest {
 protected:
   // The insert is shifted left to the lowest set bit of the mask, and the mask then picks between
   // it and the base: bfi(0xf0, 0x5, 0x3) gives 0x53. The operand order is mask, insert, base,
   // which the source indices checked below rely on.
   nir_value *bfi(nir_value *mask, nir_value *insert, nir_value *base)
   {
      return nir_builder_alu_3src(&b, nir_op_bfi, mask, insert, base);
   }
   // Null means the value comes from something other than an ALU instruction, such as an input
   // load, so callers can assert on it or stop walking there. The producer itself is dereferenced
   // unchecked, so v must be a real value.
   nir_alu_insn *producer_alu(nir_value *v)
   {
      nir_insn *p = nir_value_producer(v);
      return p->kind == nir_insn_alu ? nir_insn_as_alu(p) : nullptr;
   }
   // The value read by the unit-test output of the base.
   nir_value *output_value(uint32_t base)
   {
      nir_value *found = nullptr;
      // The walk does not stop at a match, so if two outputs share a base the last one in program
      // order wins, and a base that is never written gives null.
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         nir_intrinsic_insn *o = nir_insn_as_intrinsic_of(i, nir_intrinsic_unit_test_output);
         if (o && nir_intrinsic_base(o) == base)
            found = o->src[0].value;
      });
      return found;
   }
   nir_if_node *open_if(nir_value *c) { return nir_builder_open_if(&b, c); }
   void close_if(nir_if_node *nif) { nir_builder_close_if(&b, nif); }
   // An if on a divergent input whose branch writes an output: a block boundary with code.
   void some_if(uint32_t in, uint32_t out)
   {
      // After close_if the builder stands in the block behind the if. A value computed before
      // some_if and used after it therefore crosses a block boundary, which is what the
      // rematerialisation tests need.
      nir_if_node *nif = open_if(alu2(nir_op_ieq, input(in), imm(0)));
      output(out, imm(1));
      close_if(nif);
   }
};

// ---- Bitfield-insert chains --------------------------------------------------------------------

TEST_F(LateCleanups, BitfieldInsertChains)
{
   // One row describes outer(inner(base)). constant_masks concerns the inner mask only, since the
   // outer one is an immediate in each row; second_use adds another reader of the inner insert;
   // combines is the progress expected from the pass.
   struct chain_case {
      const char *name;
      uint32_t inner_mask, inner_base, outer_mask;
      bool constant_masks, second_use, combines;
   };
   // The first row can be merged because the fields are disjoint and the inner base is zero: with
   // a = 5 and b = 3, inserting gives 0x50 and then 0x53, and bfi(0xf0, 5, 3 & 0x0f) gives 0x53
   // too. A mask of 0x0f00 would also need b shifted left by 8, which an iand cannot do. Masks
   // 0xf0 and 0x1f share bit 4, where the outer insert must win but the merged form would let the
   // inner one win.
   const chain_case cases[] = {
      {"disjoint fields, outer at bit 0", 0x00f0, 0, 0x000f, true, false, true},
      {"outer mask without bit 0", 0x00f0, 0, 0x0f00, true, false, false},
      {"overlapping masks", 0x00f0, 0, 0x001f, true, false, false},
      {"inner base not zero", 0x00f0, 3, 0x000f, true, false, false},
      {"inner insert used twice", 0x00f0, 0, 0x000f, true, true, false},
      {"masks not constant", 0x00f0, 0, 0x000f, false, false, false},
   };
   for (const chain_case &c : cases) {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      // The ior sets the same bits as the constant rows, but the other bits come from an input, so
      // nothing proves at compile time that the two masks are disjoint.
      nir_value *inner_mask = c.constant_masks ? imm(c.inner_mask) : alu2(nir_op_ior, input(3), imm(c.inner_mask));
      nir_value *inner = bfi(inner_mask, input(0), imm(c.inner_base));
      nir_value *outer = bfi(imm(c.outer_mask), input(1), inner);
      output(0, outer);
      if (c.second_use)
         output(1, inner);
      expect_same_results([&](nir_shader_ir *s) { EXPECT_EQ(nir_pass_combine_bitfield_inserts(s), c.combines); });
      EXPECT_EQ(nir_pass_combine_bitfield_inserts(shader), c.combines);
      nir_alu_insn *result = producer_alu(output_value(0));
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(result->op, (uint32_t)nir_op_bfi);
      // Without a merge the output must still read the very instruction built above, not an equal
      // copy of it.
      if (!c.combines) {
         EXPECT_EQ(&result->def, outer);
         continue;
      }
      // bfi(0xf0, a, iand(0x0f, b))
      EXPECT_EQ(result->src[0].src.value, inner_mask);
      EXPECT_EQ(result->src[1].src.value, nir_value_producer(inner)->kind == nir_insn_alu
                                              ? producer_alu(inner)->src[1].src.value
                                              : nullptr);
      // The outer insert has turned into a plain mask: with bit 0 in its field no shift is needed,
      // so iand keeps the low four bits of b and the remaining bfi lays the other field over them.
      nir_alu_insn *t = producer_alu(result->src[2].src.value);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->op, (uint32_t)nir_op_iand);
   }
}

// Masks, zero base and the single use of the inner insert match the row that combines, so the
// width of two components is what keeps these from being merged.
TEST_F(LateCleanups, VectorBitfieldInsertsStay)
{
   nir_value *inner = bfi(imm(0xf0), input(0, 2), imm(0));
   output(0, bfi(imm(0x0f), input(1, 2), inner));
   EXPECT_FALSE(nir_pass_combine_bitfield_inserts(shader));
}

// ---- Comparison rematerialisation --------------------------------------------------------------

TEST_F(LateCleanups, AComparisonIsCopiedNextToTheIfItDecides)
{
   // The comparison sits in the entry block while the if that reads it comes after another if, so
   // its one-bit result would have to stay live across that control flow.
   nir_value *c = alu2(nir_op_flt, input(0), input(1));
   some_if(2, 0); // the block before the next if is a later one
   nir_if_node *nif = open_if(c);
   output(1, imm(7));
   close_if(nif);
   expect_same_results([](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_rematerialise_compares(s)); });
   EXPECT_TRUE(nir_pass_rematerialise_compares(shader));
   // The if node is kept and only its condition is redirected, so nif remains valid after the pass
   // and now leads to the copy.
   nir_alu_insn *copy = producer_alu(nif->condition.value);
   ASSERT_NE(copy, nullptr);
   EXPECT_NE(&copy->def, c);
   EXPECT_EQ(copy->op, (uint32_t)nir_op_flt);
   // In a control-flow list an if is always preceded by a block, so the previous link can be read
   // as one. The copy belongs there because that block ends right where the condition is decided.
   EXPECT_EQ(copy->insn.block, nir_cf_as_block(nir_cf_from_link(nir_seq_link_prev(&nif->cf.link))));
   // A second run finds nothing more to copy.
   EXPECT_FALSE(nir_pass_rematerialise_compares(shader));
}

// A comparison is copied only if its uses are conditions. Here c decides an if but also feeds an
// iand and is a value the select may pick, and d is only such a picked value, so neither
// qualifies. The remaining comparisons either feed the iand or already stand in the block of the
// if or select they decide.
TEST_F(LateCleanups, ComparisonsWithOtherUsesOrAsSelectedValuesStay)
{
   // One comparison also feeds an iand, another is a value a select picks.
   nir_value *c = alu2(nir_op_ilt, input(0), input(1));
   nir_value *d = alu2(nir_op_ilt, input(2), input(3));
   output(0, alu2(nir_op_iand, c, alu2(nir_op_ieq, input(4), imm(0))));
   some_if(5, 1);
   nir_if_node *nif = open_if(c);
   output(2, nir_builder_alu_3src(&b, nir_op_bcsel, alu2(nir_op_ieq, input(6), imm(1)), d, c));
   close_if(nif);
   EXPECT_FALSE(nir_pass_rematerialise_compares(shader));
}

TEST_F(LateCleanups, SelectConditionsInOtherBlocksGetTheirOwnCopy)
{
   nir_value *c = alu2(nir_op_uge, input(0), input(1));
   output(0, nir_builder_alu_3src(&b, nir_op_bcsel, c, input(2), input(3))); // same block: stays
   nir_if_node *nif = open_if(alu2(nir_op_ieq, input(4), imm(0)));
   // The branch is a different block from the one computing c, so this select needs its own copy,
   // while the select above already has the comparison beside it.
   nir_value *sel = nir_builder_alu_3src(&b, nir_op_bcsel, c, input(5), input(6));
   output(1, sel);
   close_if(nif);
   expect_same_results([](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_rematerialise_compares(s)); });
   EXPECT_TRUE(nir_pass_rematerialise_compares(shader));
   nir_alu_insn *select = producer_alu(sel);
   // The select is rewritten in place: sel is still the same value, and only its condition operand
   // now points to the copy.
   nir_alu_insn *copy = producer_alu(select->src[0].src.value);
   EXPECT_NE(&copy->def, c);
   EXPECT_EQ(copy->insn.block, select->insn.block);
   // The original must survive with its first reader; redirecting that select to the copy in the
   // branch would read a value that does not dominate it.
   EXPECT_EQ(producer_alu(output_value(0))->src[0].src.value, c);
}

TEST_F(LateCleanups, ValuesComparedWithZeroAreCopiedNextToTheComparison)
{
   // Each row varies one condition for copying the ALU value that is compared: whether it has a
   // constant operand, and whether the other side of the comparison is zero.
   struct zero_case {
      const char *name;
      bool floats;
      bool constant_operand; // the ALU value has a constant operand
      double zero;            // what it is compared with
      bool copied;
   };
   // Copying iadd(x, 5) down to the comparison keeps only x live in place of the sum, whereas
   // iadd(x, y) would keep two values live. In floating point -0.0 compares equal to 0.0 and so
   // counts as zero, while NaN equals nothing, itself included.
   const zero_case cases[] = {
      {"iadd of a constant against 0", false, true, 0.0, true},
      {"iadd of two values", false, false, 0.0, false},
      {"fadd against -0.0", true, true, -0.0, true},
      {"fadd against NaN", true, true, __builtin_nan(""), false},
      {"iadd against 1", false, true, 1.0, false},
   };
   for (const zero_case &c : cases) {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      nir_value *x = input(0);
      nir_value *other = c.constant_operand ? (c.floats ? nir_builder_imm_float(&b, 5.0, 32) : imm(5)) : input(1);
      nir_value *a = alu2(c.floats ? nir_op_fadd : nir_op_iadd, x, other);
      // This if puts the comparison in a later block than a. In one block there would be nothing
      // to gain from a copy and each row would report no progress.
      nir_if_node *outer = open_if(alu2(nir_op_ieq, input(2), imm(0)));
      // Only the chosen arm of the conditional is evaluated, so the NaN row never reaches the
      // integer cast, for which NaN has no defined result. The integer rows convert 0.0 and 1.0
      // exactly.
      nir_value *zero = c.floats ? nir_builder_imm_float(&b, c.zero, 32) : imm((uint64_t)c.zero);
      nir_value *cmp = alu2(c.floats ? nir_op_fneu : nir_op_ine, a, zero);
      // The comparison is already in the block right before the if it decides, so it needs no copy
      // itself, and any progress reported comes from copying a.
      nir_if_node *inner = open_if(cmp);
      output(0, imm(3));
      close_if(inner);
      close_if(outer);
      expect_same_results([&](nir_shader_ir *s) { EXPECT_EQ(nir_pass_rematerialise_compares(s), c.copied); });
      EXPECT_EQ(nir_pass_rematerialise_compares(shader), c.copied);
      nir_alu_insn *compare = producer_alu(cmp);
      // cmp stays the same instruction in both outcomes; only its first operand moves from a to
      // the copy. One expectation thus covers the rows that copy and the rows that do not.
      EXPECT_EQ(compare->src[0].src.value != a, c.copied);
      if (c.copied) {
         nir_alu_insn *copy = producer_alu(compare->src[0].src.value);
         EXPECT_EQ(copy->op, producer_alu(a)->op);
         EXPECT_EQ(copy->insn.block, compare->insn.block);
      }
   }
}

// With a single operand, a copy of iabs keeps x live in place of a, one value for one, so the
// demand for a constant operand does not apply.
TEST_F(LateCleanups, OneOperandValuesNeedNoConstant)
{
   nir_value *a = nir_builder_alu_1src(&b, nir_op_iabs, input(0));
   some_if(1, 0);
   nir_if_node *nif = open_if(alu2(nir_op_ine, imm(0), a)); // zero as operand 0
   output(1, imm(2));
   close_if(nif);
   expect_same_results([](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_rematerialise_compares(s)); });
}

// ---- Store shrinking ---------------------------------------------------------------------------

class ShrinkStores : public LateCleanups {
 protected:
   // store_shared of the value at this lane's 16-component slot of shared memory.
   nir_intrinsic_insn *store_shared(nir_value *v, uint32_t mask, unsigned num_components = 0)
   {
      // Each lane gets its own 64 bytes, room for sixteen 32-bit components, so lanes never
      // overwrite each other: lane 3 writes from byte 192 and stays below 256.
      nir_value *lane = nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_local_invocation_index, 0, 1, 32);
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, nir_intrinsic_store_shared);
      // Passing num_components makes the store's count differ from the width of its value, which
      // the narrow-value test uses. Zero takes the width of the value.
      in->num_components = (uint8_t)(num_components ? num_components : v->num_components);
      in->src[0].value = v;
      in->src[1].value = alu2(nir_op_imul, lane, imm(64));
      nir_intrinsic_set_write_mask(in, mask);
      nir_intrinsic_set_align_mul(in, 4);
      nir_builder_emit_instr(&b, &in->insn);
      return in;
   }
   // The data is source 3, after the image, the coordinates and the sample index, and source 4 is
   // the level of detail. The tests look at src[3] to see whether the data was narrowed.
   nir_intrinsic_insn *image_store(nir_value *v, uint32_t format)
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, nir_intrinsic_image_store);
      in->num_components = (uint8_t)v->num_components;
      in->src[0].value = imm(0);
      in->src[1].value = input(8, 4);
      in->src[2].value = imm(0);
      in->src[3].value = v;
      in->src[4].value = imm(0);
      nir_intrinsic_set_format(in, format);
      nir_builder_emit_instr(&b, &in->insn);
      return in;
   }
   // The 256 bytes of shared memory hold the slots of lanes 0 to 3 and must be there before the
   // interpreter runs. Image shrinking is switched on here, which makes no difference to shared
   // stores.
   void check(bool progress)
   {
      config_template.shared.assign(4 * 64, 0);
      expect_same_results([progress](nir_shader_ir *s) { EXPECT_EQ(nir_pass_shrink_stores(s, true), progress); });
      EXPECT_EQ(nir_pass_shrink_stores(shader, true), progress);
   }
};

TEST_F(ShrinkStores, DataIsCutAfterTheHighestWrittenComponent)
{
   struct mask_case {
      uint32_t mask;
      unsigned components, kept;
   };
   // Only the highest set bit counts, not the number of bits: 0x5 writes components 0 and 2, so
   // three are kept and the unwritten one between them stays. Mask 0x3f needs six components, but
   // vectors have 1 to 5, 8 or 16, so the count rounds up to 8 and nothing changes.
   const mask_case cases[] = {{0x3, 4, 2}, {0x5, 4, 3}, {0x1, 4, 1}, {0xf, 4, 4}, {0x3f, 8, 8}, {0x7, 8, 3}};
   for (const mask_case &c : cases) {
      SCOPED_TRACE(c.mask);
      TearDown();
      SetUp();
      nir_value *v = input(0, c.components);
      nir_intrinsic_insn *st = store_shared(v, c.mask);
      check(c.kept < c.components);
      EXPECT_EQ(st->num_components, c.kept);
      EXPECT_EQ(st->src[0].value->num_components, c.kept);
      if (c.kept < c.components) {
         // The wide value itself is not changed, since others may read it. A mov of its leading
         // components feeds the store, and that mov must read v directly.
         nir_alu_insn *mov = producer_alu(st->src[0].value);
         ASSERT_NE(mov, nullptr);
         EXPECT_EQ(mov->op, (uint32_t)nir_op_mov);
         EXPECT_EQ(mov->src[0].src.value, v);
      }
   }
}

// The store claims four components but its value has two and the mask 0x3 covers just those.
// Lowering the count to 2 makes them agree, so no mov is needed and the source stays the same
// value.
TEST_F(ShrinkStores, ANarrowValueOnlyLowersTheCount)
{
   nir_value *v = input(0, 2);
   nir_intrinsic_insn *st = store_shared(v, 0x3, 4);
   EXPECT_TRUE(nir_pass_shrink_stores(shader, false));
   EXPECT_EQ(st->num_components, 2u);
   EXPECT_EQ(st->src[0].value, v);
   EXPECT_EQ(count(nir_insn_alu, nir_op_mov), 0u);
}

// A store that writes no component goes: shrinking it to no data is no store at all.
TEST_F(ShrinkStores, AStoreWritingNothingGoes)
{
   store_shared(input(0, 4), 0x0);
   output(0, imm(1));
   check(true);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_shared), 0u);
}

TEST_F(ShrinkStores, ImageStoresFollowTheirFormatWhenAsked)
{
   // R32G32 holds two channels, so components 2 and 3 of the data never reach the image. Format 0
   // names no format, which leaves the second store without a channel count to follow.
   nir_intrinsic_insn *two = image_store(input(0, 4), PIPE_FORMAT_R32G32_FLOAT);
   nir_intrinsic_insn *none = image_store(input(1, 4), 0);
   // With the flag off the pass must not touch image stores at all; running it first on the same
   // shader shows this before the second call narrows the data.
   EXPECT_FALSE(nir_pass_shrink_stores(shader, false));
   EXPECT_EQ(two->num_components, 4u);
   EXPECT_TRUE(nir_pass_shrink_stores(shader, true));
   EXPECT_EQ(two->num_components, 2u);
   EXPECT_EQ(two->src[3].value->num_components, 2u);
   EXPECT_EQ(none->num_components, 4u);
   EXPECT_EQ(validate(), "");
}

// The mask 0x1 would cut a shared store down to one component. A store through a deref must keep
// the width of the variable's type, here four, so it is not a candidate, and neither is the load.
TEST_F(ShrinkStores, LoadsAndOtherStoresAreLeftAlone)
{
   nir_variable *v = local(glsl_uint_vector_of_size(4));
   store(var(v), input(0, 4), 0x1);
   output(0, nir_builder_alu_2src(&b, nir_op_iadd, nir_builder_channel_of(&b, load(var(v)), 0),
                                  imm(1)));
   EXPECT_FALSE(nir_pass_shrink_stores(shader, true));
}

} // namespace

// ---- Conversion splitting ----------------------------------------------------------------------

namespace {

// The back end's choice: 32 bits between half floats and 64-bit values, and between bytes and
// 64-bit values.
unsigned split_64bit_extremes(const nir_alu_insn *alu, void *)
{
   const nir_alu_op_info &info = nir_alu_op_table[alu->op];
   const unsigned from = alu->src[0].src.value->bit_size, to = alu->def.bit_size;
   // The size comes from the value and the kind of number from the opcode table. Both are needed,
   // because 16 bits alone do not tell a half float from a 16-bit integer.
   const bool from_half = nir_alu_type_base(info.input_types[0]) == nir_type_float && from == 16;
   const bool to_half = nir_alu_type_base(info.output_type) == nir_type_float && to == 16;
   return (from_half && to == 64) || (from == 64 && to_half) || (from == 8 && to == 64) || (from == 64 && to == 8)
             ? 32
             : 0;
}

class SplitConversions : public LateCleanups {
 protected:
   // The opcodes from the output back to the input, through ALU producers.
   std::vector<uint32_t> chain(nir_value *v)
   {
      std::vector<uint32_t> ops;
      while (nir_alu_insn *alu = producer_alu(v)) {
         ops.push_back(alu->op);
         v = alu->src[0].src.value;
      }
      return ops;
   }
   // The options carry the callback, the data pointer handed to it (unused here, so null) and
   // whether the pass may use the conversion intrinsic for a step.
   bool split(bool allow_intrinsic)
   {
      const nir_split_conversion_options o = {split_64bit_extremes, nullptr, (uint8_t)allow_intrinsic};
      return nir_pass_split_conversions(shader, &o);
   }
   void check(bool progress)
   {
      expect_same_results([progress](nir_shader_ir *s) {
         const nir_split_conversion_options o = {split_64bit_extremes, nullptr, 0};
         EXPECT_EQ(nir_pass_split_conversions(s, &o), progress);
      });
      EXPECT_EQ(split(false), progress);
   }
};

} // namespace

TEST_F(SplitConversions, TwoStepsThroughTheIntermediateType)
{
   struct split_case {
      const char *name;
      uint32_t op;
      unsigned from_bits;
      std::vector<uint32_t> chain; // from the output back
   };
   // Rounding a double to half in two steps can go wrong: 1 + 2^-11 + 2^-40 first becomes 1 +
   // 2^-11, a tie that then rounds to 1.0, while one direct rounding gives 1 + 2^-10. The double
   // rows therefore expect the source to be rebuilt from its two 32-bit halves ahead of f2f32.
   // Widening has no such problem: a byte such as 255 is exact in 32 bits, and so is a half.
   const split_case cases[] = {
      {"half to double", nir_op_f2f64, 16, {nir_op_f2f64, nir_op_f2f32}},
      {"byte to 64-bit integer", nir_op_i2i64, 8, {nir_op_i2i64, nir_op_i2i32}},
      {"unsigned byte to double", nir_op_u2f64, 8, {nir_op_f2f64, nir_op_u2f32}},
      {"64-bit integer to half", nir_op_i2f16, 64, {nir_op_f2f16, nir_op_i2f32}},
      {"double to half, nearest even", nir_op_f2f16_rtne, 64,
       {nir_op_f2f16_rtne, nir_op_f2f32, nir_op_pack_64_2x32_split}},
      {"double to half, toward zero", nir_op_f2f16_rtz, 64,
       {nir_op_f2f16_rtz, nir_op_f2f32, nir_op_pack_64_2x32_split}},
      {"double to half", nir_op_f2f16, 64, {nir_op_f2f16, nir_op_f2f32, nir_op_pack_64_2x32_split}},
   };
   for (const split_case &c : cases) {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      output(0, nir_builder_alu_1src(&b, c.op, input(0, 1, c.from_bits)));
      check(true);
      std::vector<uint32_t> got = chain(output_value(0));
      // Only the listed opcodes are compared, so whatever feeds the last of them is left open. A
      // chain that is too short still fails, because got is never padded.
      got.resize(std::min(got.size(), c.chain.size()));
      EXPECT_EQ(got, c.chain);
   }
}

// Cutting off bits toward zero twice gives the same result as doing it once, so here an intrinsic
// that converts to 32 bits with a chosen rounding mode can replace the adjustment of the double.
// Nearest-even has no such property and keeps the ALU route.
TEST_F(SplitConversions, TowardZeroFromDoublesMayTakeTheIntrinsic)
{
   nir_value *rtz = nir_builder_alu_1src(&b, nir_op_f2f16_rtz, input(0, 1, 64));
   nir_value *rtne = nir_builder_alu_1src(&b, nir_op_f2f16_rtne, input(1, 1, 64));
   output(0, rtz);
   output(1, rtne);
   EXPECT_TRUE(split(true));
   EXPECT_EQ(validate(), "");
   nir_alu_insn *last = producer_alu(output_value(0));
   ASSERT_NE(last, nullptr);
   EXPECT_EQ(last->op, (uint32_t)nir_op_f2f16_rtz);
   nir_insn *first = nir_value_producer(last->src[0].src.value);
   // The kind is asserted before the cast below, since reading an ALU instruction as an intrinsic
   // would read the wrong fields.
   ASSERT_EQ(first->kind, (unsigned)nir_insn_intrinsic);
   nir_intrinsic_insn *conv = nir_insn_as_intrinsic(first);
   EXPECT_EQ(conv->intrinsic, (uint32_t)nir_intrinsic_convert_alu_types);
   // The intrinsic does only the first step, from 64 to 32 bits. The f2f16_rtz behind it does the
   // second, so both steps round toward zero.
   EXPECT_EQ(nir_intrinsic_src_type(conv), (uint32_t)nir_type_float64);
   EXPECT_EQ(nir_intrinsic_dest_type(conv), (uint32_t)nir_type_float32);
   EXPECT_EQ(nir_intrinsic_rounding_mode(conv), 4u);
   // Nearest-even never takes it.
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_convert_alu_types), 1u);
   EXPECT_EQ(chain(output_value(1))[1], (uint32_t)nir_op_f2f32);
}

// A saturating conversion, or one rounding up or down, would lose that in the rebuilt second
// step: those stay whole. So do conversions the callback leaves, and everything else.
TEST_F(SplitConversions, ConversionsTheSecondStepCannotCarryStayWhole)
{
   // The callback answers 32 for each of these from a 64-bit source, so it is the pass itself that
   // has to refuse them.
   const uint32_t kept[] = {nir_op_f2f16_ru, nir_op_f2f16_rd, nir_op_f2i8_sat, nir_op_f2u8_sat};
   // The opcode doubles as the output number, which gives each of these conversions an output of
   // its own.
   for (uint32_t op : kept)
      output(op, nir_builder_alu_1src(&b, op, input(0, 1, 64)));
   output(1, nir_builder_alu_1src(&b, nir_op_f2f32, input(1, 1, 64))); // the callback says 0
   output(2, alu2(nir_op_iadd, input(2), imm(1)));
   check(false);
}

// ---- Register access normalisation -------------------------------------------------------------

class NormalizeRegisters : public LateCleanups {
 protected:
   nir_value *reg(unsigned n = 1, unsigned elems = 0)
   {
      return nir_build_decl_reg(&b, n, 32, elems, true);
   }
   nir_value *load_reg(nir_value *r) { return nir_build_load_reg(&b, r); }
   void store_reg(nir_value *v, nir_value *r) { nir_build_store_reg(&b, v, r); }
   // A store has its value as source 0, which moves the register and the offset up by one; a load
   // starts with the register. A store carries a write mask and no result, while a load needs its
   // result set up before it is emitted.
   nir_intrinsic_insn *indirect(uint32_t id, nir_value *r, nir_value *offset, nir_value *v = nullptr)
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, id);
      in->num_components = 1;
      unsigned k = 0;
      if (v)
         in->src[k++].value = v;
      in->src[k++].value = r;
      in->src[k].value = offset;
      nir_intrinsic_set_base(in, 0);
      if (v)
         nir_intrinsic_set_write_mask(in, 1);
      else
         nir_value_setup(&in->insn, &in->def, 1, 32);
      nir_builder_emit_instr(&b, &in->insn);
      return in;
   }
   unsigned movs() { return count(nir_insn_alu, nir_op_mov); }
   // Both runs must agree on progress. Moving a declaration counts as progress too, so
   // check(false) also says that the declarations already stood at the top.
   void check(bool progress)
   {
      expect_same_results([progress](nir_shader_ir *s) { EXPECT_EQ(nir_pass_normalize_register_access(s), progress); });
      EXPECT_EQ(nir_pass_normalize_register_access(shader), progress);
   }
};

// The back end may read the register itself wherever the load's value is used. With inputs 1 and
// 10, x is 2, and after the second store the register holds 13: output 1 must be 2 * 5 = 10, where
// a late read of the register would give 65.
TEST_F(NormalizeRegisters, ALoadReadAfterAStoreToItsRegisterGetsACopy)
{
   nir_value *r = reg();
   store_reg(alu2(nir_op_iadd, input(0), imm(1)), r);
   nir_value *x = load_reg(r);
   output(0, alu2(nir_op_iadd, x, imm(2)));
   store_reg(alu2(nir_op_iadd, input(1), imm(3)), r);
   output(1, alu2(nir_op_imul, x, imm(5))); // after the store: the register no longer holds x
   check(true);
   EXPECT_EQ(movs(), 1u);
   nir_alu_insn *copy = producer_alu(producer_alu(output_value(1))->src[0].src.value);
   ASSERT_NE(copy, nullptr);
   EXPECT_EQ(copy->op, (uint32_t)nir_op_mov);
   // The copy has to follow the load directly, before any later store can change the register.
   EXPECT_EQ(nir_insn_prev(&copy->insn), nir_value_producer(x));
   // Every use after the copy reads it: the load's value is read only by the copy.
   EXPECT_EQ(producer_alu(output_value(0))->src[0].src.value, &copy->def);
   EXPECT_EQ(nir_value_use_count(x), 1u);
}

// Two separate reasons for a copy: x is read in another block than its load, and y comes from an
// indirect load, which gets one even though its only use follows in the same block. The stored
// sums are used once, by their own stores, and add no mov.
TEST_F(NormalizeRegisters, LoadsReadInOtherBlocksAndIndirectLoadsGetCopies)
{
   nir_value *r = reg(), *a = reg(1, 2);
   store_reg(alu2(nir_op_iadd, input(0), imm(1)), r);
   store_reg(alu2(nir_op_iadd, input(1), imm(1)), a);
   nir_value *x = load_reg(r);
   nir_value *y = &indirect(nir_intrinsic_load_reg_indirect, a, imm(0))->def;
   output(0, alu2(nir_op_iadd, y, imm(1)));
   nir_if_node *nif = open_if(alu2(nir_op_ieq, input(2), imm(0)));
   output(1, alu2(nir_op_iadd, x, imm(4)));
   close_if(nif);
   check(true);
   EXPECT_EQ(movs(), 2u); // one after each load
}

// The load, its only use and the absence of a store between them all lie within the branch.
// Reading the register at the use gives the same value as at the load, so a mov would be wasted.
TEST_F(NormalizeRegisters, ALoadReadOnlyBeforeAnyStoreStaysAsItIs)
{
   nir_value *r = reg();
   store_reg(alu2(nir_op_iadd, input(0), imm(1)), r);
   nir_if_node *nif = open_if(alu2(nir_op_ieq, input(1), imm(0)));
   output(0, alu2(nir_op_iadd, load_reg(r), imm(2)));
   close_if(nif);
   check(false);
   EXPECT_EQ(movs(), 0u);
}

TEST_F(NormalizeRegisters, StoresThatNeedACopyOfTheirValue)
{
   // Each name is a reason why the value cannot simply be computed into the register: no ALU
   // instruction of its own to retarget (constant, undefined, load_value), a producer in another
   // block, a second reader, an indirect destination, or a read of the old register contents in
   // between.
   enum { constant, undefined, other_block, two_uses, indirect_store, load_value, read_between };
   for (int c = constant; c <= read_between; c++) {
      SCOPED_TRACE(c);
      TearDown();
      SetUp();
      // early is computed in the entry block while the store under test is in the branch, which is
      // what the other_block case needs.
      nir_value *r = reg(), *a = reg(1, 2), *early = alu2(nir_op_iadd, input(0), imm(9));
      // This value has one use and its store follows at once, so it gets no copy. It also gives r
      // known contents for the lanes that skip the branch.
      store_reg(alu2(nir_op_iadd, input(3), imm(1)), r);
      nir_if_node *nif = open_if(alu2(nir_op_ieq, input(1), imm(0)));
      switch (c) {
      case constant: store_reg(imm(7), r); break;
      case undefined: store_reg(nir_builder_undef(&b, 1, 32), r); break;
      case other_block: store_reg(early, r); break;
      case two_uses: {
         nir_value *v = alu2(nir_op_iadd, input(2), imm(1));
         output(0, v);
         store_reg(v, r);
         break;
      }
      case indirect_store: indirect(nir_intrinsic_store_reg_indirect, a, imm(1), alu2(nir_op_iadd, input(2), imm(1))); break;
      case load_value: store_reg(load_reg(a), r); break;
      default: {
         nir_value *v = alu2(nir_op_iadd, input(2), imm(1));
         // If v were computed straight into r, this load would see the new value. With r at 6 and
         // v at 3 the output must be 7, not 4.
         output(0, alu2(nir_op_iadd, load_reg(r), imm(1))); // a read of r between v and its store
         store_reg(v, r);
         break;
      }
      }
      close_if(nif);
      output(1, load_reg(r));
      output(2, load_reg(a));
      check(true);
      // The stored value is a fresh copy right before the store.
      nir_intrinsic_insn *store = nullptr;
      // Only the first block of the then branch is searched, so the store that sets up r in the
      // entry block is not taken by mistake. Both the direct and the indirect form are accepted,
      // since one case uses the latter.
      nir_impl_walk_insns(impl, [&](nir_bblock *blk, nir_insn *i) {
         if (blk == nir_list_first_block(&nif->then_list) && i->kind == nir_insn_intrinsic &&
             (nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_store_reg ||
              nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_store_reg_indirect))
            store = nir_insn_as_intrinsic(i);
      });
      ASSERT_NE(store, nullptr);
      nir_alu_insn *copy = producer_alu(store->src[0].value);
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(copy->op, (uint32_t)nir_op_mov);
      // Nothing may stand between the copy and the store, so the copy's only purpose is this store
      // and it can be computed into the register.
      EXPECT_EQ(nir_insn_next(&copy->insn), &store->insn);
   }
}

// The opposite of the cases above: an ALU value in the same block, read by its store alone, with
// no access to the register in between. It works the same for two components.
TEST_F(NormalizeRegisters, AValueComputedForItsStoreAloneNeedsNoCopy)
{
   nir_value *r = reg(2);
   store_reg(alu2(nir_op_iadd, input(0, 2), input(1, 2)), r);
   output(0, load_reg(r));
   check(false);
   EXPECT_EQ(movs(), 0u);
   // Declarations move to the top of the body, which counts as a change.
   TearDown();
   SetUp();
   nir_value *late = nullptr;
   output(0, imm(1));
   late = reg();
   store_reg(alu2(nir_op_iadd, input(0), imm(1)), late);
   output(1, load_reg(late));
   nir_insn *first = nir_block_first_insn(entry());
   // Whether the builder already put the declaration at the top decides if there is anything to
   // move, so the expected progress is read from the shader before the pass. The position
   // afterwards is required either way.
   EXPECT_EQ(nir_pass_normalize_register_access(shader), first != nir_value_producer(late));
   EXPECT_EQ(nir_block_first_insn(entry()), nir_value_producer(late));
}

// A declaration below other instructions of the first block is still found: the stored
// constant gets its copy.
TEST_F(NormalizeRegisters, ARegisterDeclaredBelowTheTopIsNormalised)
{
   output(0, alu2(nir_op_iadd, input(0), imm(1)));
   nir_value *r = reg();
   store_reg(imm(7), r);
   output(1, load_reg(r));
   // Declarations are made at the top: this one goes below the instruction after it.
   nir_insn *decl = nir_value_producer(r);
   nir_insn *next = nir_insn_next(decl);
   ASSERT_TRUE(next && next->kind != nir_insn_intrinsic);
   nir_instr_move_to_cursor(nir_insert_after_instr, next, decl);
   // Confirms that the move worked; otherwise the pass would find the declaration on top and the
   // test would say nothing about searching the rest of the block.
   ASSERT_NE(nir_block_first_insn(entry()), decl);
   check(true);
   EXPECT_EQ(movs(), 1u);
   EXPECT_EQ(nir_block_first_insn(entry()), decl);
}

// The pass reports progress only on change, so that it may stand in a fixed-point loop.
TEST_F(NormalizeRegisters, AShaderWithoutRegistersIsNoProgress)
{
   output(0, alu2(nir_op_iadd, input(0), imm(1)));
   EXPECT_FALSE(nir_pass_normalize_register_access(shader));
}

// ---- Tessellation levels as vectors ------------------------------------------------------------

class TessLevels : public LateCleanups {
 protected:
   // A compact variable is declared as an array of floats whose elements are packed as the
   // components of a vector slot. The flag matters to the pass, so the tests check that it is
   // cleared or kept along with the type.
   nir_variable *compact_array(uint32_t mode, int location, unsigned length)
   {
      nir_variable *v = nir_shader_make_variable(shader, mode, glsl_array_of(glsl_float_type(), length, 0), "level");
      v->data.location = location;
      v->data.layout_flags |= NIR_VAR_COMPACT;
      return v;
   }
   // No access of one element of the variable is left.
   bool only_whole_accesses(nir_variable *v)
   {
      bool whole = true;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         if (i->kind != nir_insn_intrinsic)
            return;
         nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
         if (in->intrinsic != nir_intrinsic_load_deref && in->intrinsic != nir_intrinsic_store_deref)
            return;
         nir_deref_insn *d = nir_value_deref(in->src[0].value);
         if (d && d->deref_type != nir_deref_type_var && nir_deref_chain_root(d)->var == v)
            whole = false;
      });
      return whole;
   }
};

// Clip distances are compact outputs too, so they show that the pass chooses by location and not
// by the flag. The outer levels become a vec4 and lose the flag, and the clip array keeps its
// type, its flag and its access by element.
TEST_F(TessLevels, ControlShadersStoreWholeOuterLevelVectors)
{
   shader->info.stage = ZORN_SHADER_TESS_CTRL;
   nir_variable *outer = compact_array(nir_var_shader_out, VARYING_SLOT_TESS_LEVEL_OUTER, 4);
   nir_variable *clip = compact_array(nir_var_shader_out, VARYING_SLOT_CLIP_DIST0, 8);
   const glsl_type *clip_type = clip->type;
   // A non-constant index cannot be turned into a fixed write mask, so this store is the harder
   // one. The iand keeps it within 0 to 3: an input of 7 gives 3.
   nir_value *i = alu2(nir_op_iand, input(0), imm(3));
   store(elem(var(outer), i), nir_builder_imm_float(&b, 2.0, 32));
   store(elem(var(outer), 1), nir_builder_imm_float(&b, 3.0, 32));
   store(elem(var(clip), i), nir_builder_imm_float(&b, 1.0, 32));
   EXPECT_TRUE(nir_pass_tess_levels_to_vectors(shader));
   EXPECT_EQ(validate(), "");
   // Equal types are one shared object, so comparing pointers is enough.
   EXPECT_EQ(outer->type, glsl_float_vector_of_size(4));
   EXPECT_FALSE(outer->data.layout_flags & NIR_VAR_COMPACT);
   EXPECT_TRUE(only_whole_accesses(outer));
   EXPECT_EQ(clip->type, clip_type);
   EXPECT_TRUE(clip->data.layout_flags & NIR_VAR_COMPACT);
   EXPECT_FALSE(only_whole_accesses(clip));
}

// Two inner levels become a vec2. The read of element 1 turns into a load of the whole vector from
// which component 1 is taken.
TEST_F(TessLevels, EvaluationShadersReadInnerLevelsAsAVector)
{
   shader->info.stage = ZORN_SHADER_TESS_EVAL;
   nir_variable *inner = compact_array(nir_var_shader_in, VARYING_SLOT_TESS_LEVEL_INNER, 2);
   output(0, load(elem(var(inner), 1)));
   EXPECT_TRUE(nir_pass_tess_levels_to_vectors(shader));
   EXPECT_EQ(validate(), "");
   EXPECT_EQ(inner->type, glsl_float_vector_of_size(2));
   EXPECT_TRUE(only_whole_accesses(inner));
}

// The variable and the store match what a control shader has converted, so only the stage differs.
// No stage outside tessellation may have its type or accesses changed.
TEST_F(TessLevels, OtherStagesAreNeverChanged)
{
   for (unsigned stage : {ZORN_SHADER_VERTEX, ZORN_SHADER_GEOMETRY}) {
      SCOPED_TRACE(stage);
      TearDown();
      SetUp();
      shader->info.stage = stage;
      nir_variable *outer = compact_array(nir_var_shader_out, VARYING_SLOT_TESS_LEVEL_OUTER, 4);
      const glsl_type *before = outer->type;
      store(elem(var(outer), 0), nir_builder_imm_float(&b, 1.0, 32));
      EXPECT_FALSE(nir_pass_tess_levels_to_vectors(shader));
      EXPECT_EQ(outer->type, before);
   }
}

// ---- Struct variable splitting -----------------------------------------------------------------

class StructVars : public LateCleanups {
 protected:
   // Members are given as name and type pairs. The split variables take their names from the
   // variable and these member names, so the names here decide what named_local has to look for.
   const glsl_type *record(std::initializer_list<std::pair<const char *, const glsl_type *>> members,
                           const char *name = "S")
   {
      std::vector<glsl_member_desc> m;
      for (auto [n, t] : members) {
         glsl_member_desc d = {};
         d.type = t;
         d.name = n;
         d.location = -1;
         d.offset = -1; // laid out in order
         m.push_back(d);
      }
      return glsl_struct_of(m.data(), (uint32_t)m.size(), name, false, 0);
   }
   // Finds a local by exact name and returns null if there is none, which the tests also use to
   // show that a split variable is gone. Unnamed variables are skipped, because strcmp needs a
   // real string.
   nir_variable *named_local(const char *name)
   {
      for (nir_seq_link *l = nir_seq_list_first(&impl->locals); l; l = nir_seq_link_next(l)) {
         nir_variable *v = nir_link_owner<nir_variable>(l);
         if (v->name && strcmp(v->name, name) == 0)
            return v;
      }
      return nullptr;
   }
   void check(bool progress)
   {
      expect_same_results([progress](nir_shader_ir *s) {
         EXPECT_EQ(nir_pass_struct_vars_to_members(s, nir_var_function_temp), progress);
      });
      EXPECT_EQ(nir_pass_struct_vars_to_members(shader, nir_var_function_temp), progress);
   }
};

// light is four elements of {vec3 pos, float r}. It becomes light_pos, a vec3[4], and light_r, a
// float[4]: the array level moves onto each member, and an index into the struct array now selects
// from the member's array.
TEST_F(StructVars, ArraysOfStructsBecomeArraysOfMembers)
{
   const glsl_type *s = record({{"pos", glsl_float_vector_of_size(3)}, {"r", glsl_float_type()}});
   nir_variable *light = local(glsl_array_of(s, 4, 0), "light");
   for (int k = 0; k < 4; k++) {
      store(member(elem(var(light), k), 0), input((uint32_t)k, 3));
      store(member(elem(var(light), k), 1), input(4 + (uint32_t)k));
   }
   // An index unknown at compile time shows that the index is carried over to the new variables
   // and not resolved into separate elements. The mask keeps it inside the four elements.
   nir_value *i = alu2(nir_op_iand, input(8), imm(3));
   output(0, load(member(elem(var(light), i), 0)));
   output(1, load(member(elem(var(light), i), 1)));
   check(true);
   nir_variable *pos = named_local("light_pos"), *r = named_local("light_r");
   ASSERT_NE(pos, nullptr);
   ASSERT_NE(r, nullptr);
   EXPECT_EQ(named_local("light"), nullptr);
   EXPECT_EQ(pos->type, glsl_array_of(glsl_float_vector_of_size(3), 4, 0));
   EXPECT_EQ(r->type, glsl_array_of(glsl_float_type(), 4, 0));
   // light[i].pos is read as light_pos[i].
   nir_intrinsic_insn *l = nir_insn_as_intrinsic(nir_value_producer(output_value(0)));
   nir_deref_insn *d = nir_value_deref(l->src[0].value);
   EXPECT_EQ(d->deref_type, (uint32_t)nir_deref_type_array);
   EXPECT_EQ(nir_deref_chain_root(d)->var, pos);
}

// The array around the struct stays outside the member's own array: v[0].m[1] becomes v_m[0][1],
// so v_m has three elements of two vec4s. Swapping the levels would give vec4[2][3] and send an
// index of 2 out of range. The inner struct adds its member name on the way down, giving v_in_a.
TEST_F(StructVars, NestedStructsSplitToTheLeavesWithTheirArrayLevelsInOrder)
{
   const glsl_type *in = record({{"a", glsl_float_type()}}, "In");
   const glsl_type *s = record({{"in", in}, {"b", glsl_float_type()},
                                {"m", glsl_array_of(glsl_float_vector_of_size(4), 2, 0)}});
   nir_variable *v = local(glsl_array_of(s, 3, 0), "v");
   store(member(member(elem(var(v), 2), 0), 0), input(0));
   store(member(elem(var(v), 1), 1), input(1));
   store(elem(member(elem(var(v), 0), 2), 1), input(2, 4));
   output(0, load(member(member(elem(var(v), 2), 0), 0)));
   output(1, load(member(elem(var(v), 1), 1)));
   output(2, load(elem(member(elem(var(v), 0), 2), 1)));
   check(true);
   ASSERT_NE(named_local("v_in_a"), nullptr);
   ASSERT_NE(named_local("v_b"), nullptr);
   nir_variable *m = named_local("v_m");
   ASSERT_NE(m, nullptr);
   EXPECT_EQ(m->type, glsl_array_of(glsl_array_of(glsl_float_vector_of_size(4), 2, 0), 3, 0)); // vec4[3][2]
}

// The base of the new name becomes the type's name in braces, so the member variable still gets a
// readable name when the variable has none.
TEST_F(StructVars, AnUnnamedVariableTakesItsTypeName)
{
   nir_variable *v = local(record({{"x", glsl_uint_type()}}), nullptr);
   store(member(var(v), 0), input(0));
   output(0, load(member(var(v), 0)));
   check(true);
   EXPECT_NE(named_local("{unnamed S}_x"), nullptr);
}

// A whole-struct copy (or any use of an aggregate as one value) leaves the variable whole:
// splitting it would leave the copy reading variables that no longer exist.
TEST_F(StructVars, VariablesUsedAsWholeStructsStay)
{
   const glsl_type *s = record({{"p", glsl_uint_type()}, {"q", glsl_uint_vector_of_size(2)}});
   nir_variable *a = local(s, "a"), *c = local(s, "c"), *kept = local(s, "kept");
   store(member(var(a), 0), input(0));
   store(member(var(a), 1), input(1, 2));
   // Both ends of the copy use their variable as one value, so a and c must both stay, although
   // each is otherwise accessed member by member.
   nir_build_copy_deref(&b, var(c), var(a), 0, 0);
   output(0, load(member(var(c), 0)));
   output(1, load(member(var(c), 1)));
   store(member(var(kept), 0), input(2));
   output(2, load(member(var(kept), 0)));
   check(true); // only the variable used member by member splits
   EXPECT_NE(named_local("a"), nullptr);
   EXPECT_NE(named_local("c"), nullptr);
   EXPECT_EQ(named_local("kept"), nullptr);
   EXPECT_NE(named_local("kept_p"), nullptr);
}

// g is a struct in a mode the pass was not asked to handle, and plain is in the right mode but is
// no struct. Each misses one condition, so nothing may change.
TEST_F(StructVars, OtherModesAndShadersWithoutStructsAreLeftAlone)
{
   const glsl_type *s = record({{"p", glsl_uint_type()}});
   nir_variable *g = nir_shader_make_variable(shader, nir_var_shader_temp, s, "g");
   store(member(var(g), 0), input(0));
   output(0, load(member(var(g), 0)));
   nir_variable *plain = local(glsl_uint_vector_of_size(4), "plain");
   store(var(plain), input(1, 4));
   output(1, load(var(plain)));
   check(false);
}

TEST_F(StructVars, InitialisersAreSlicedPerMember)
{
   const glsl_type *s = record({{"p", glsl_uint_type()}, {"q", glsl_uint_vector_of_size(2)}});
   nir_variable *v = local(glsl_array_of(s, 2, 0), "v");
   // Builds one level of an initialiser tree. An inner node has n child pointers that the caller
   // fills in; a leaf has n = 0, no child array, and its numbers in values.
   auto node = [&](void *ctx, unsigned n) {
      nir_const_init *c = static_cast<nir_const_init *>(memctx_zalloc(ctx, sizeof(nir_const_init)));
      c->num_elements = n;
      c->elements = n ? static_cast<nir_const_init **>(memctx_zalloc_array(c, sizeof(nir_const_init *), n)) : nullptr;
      return c;
   };
   nir_const_init *init = node(shader, 2);
   // The tree follows the type, array element first and then member, so v starts as {{10, {20,
   // 30}}, {11, {21, 31}}}.
   for (unsigned e = 0; e < 2; e++) {
      nir_const_init *st = init->elements[e] = node(init, 2);
      st->elements[0] = node(st, 0);
      st->elements[0]->values[0].u32 = 10 + e;
      st->elements[1] = node(st, 0);
      st->elements[1]->values[0].u32 = 20 + e;
      st->elements[1]->values[1].u32 = 30 + e;
   }
   v->constant_initializer = init;
   nir_value *i = alu2(nir_op_iand, input(0), imm(1));
   output(0, load(member(elem(var(v), i), 0)));
   output(1, load(member(elem(var(v), i), 1)));
   check(true);
   nir_variable *q = named_local("v_q");
   ASSERT_NE(q, nullptr);
   ASSERT_NE(q->constant_initializer, nullptr);
   // The slice for q keeps the array level and drops the struct level: {{20, 30}, {21, 31}}.
   // Element 1, component 1 is therefore 31.
   EXPECT_EQ(q->constant_initializer->num_elements, 2u);
   EXPECT_EQ(q->constant_initializer->elements[1]->values[1].u32, 31u);
}

// ---- Memcpy optimisation -----------------------------------------------------------------------

class OptimiseMemcpy : public StructVars {
 protected:
   // A struct of uints at the given byte offsets.
   const glsl_type *laid_out(std::initializer_list<int> offsets, const char *name)
   {
      std::vector<glsl_member_desc> m;
      const char *names[] = {"a", "b", "c", "d"};
      for (int off : offsets) {
         glsl_member_desc d = {};
         d.type = glsl_uint_type();
         d.name = names[m.size()];
         d.location = -1;
         d.offset = off;
         m.push_back(d);
      }
      return glsl_struct_of(m.data(), (uint32_t)m.size(), name, false, 0);
   }
   // The count is in bytes and is an operand, not an index, so it can be a constant or a computed
   // value. The pass can give a copy a type only when it knows the count.
   nir_intrinsic_insn *memcpy_deref(nir_deref_insn *dst, nir_deref_insn *src, nir_value *count)
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, nir_intrinsic_memcpy_deref);
      in->src[0].value = &dst->def;
      in->src[1].value = &src->def;
      in->src[2].value = count;
      nir_intrinsic_set_dst_access(in, 0);
      nir_intrinsic_set_src_access(in, 0);
      nir_builder_emit_instr(&b, &in->insn);
      return in;
   }
   unsigned memcpys() { return count(nir_insn_intrinsic, nir_intrinsic_memcpy_deref); }
   unsigned copies() { return count(nir_insn_intrinsic, nir_intrinsic_copy_deref); }
   bool optimise()
   {
      const bool p = nir_pass_optimise_memcpy(shader);
      EXPECT_EQ(validate(), "");
      return p;
   }
};

TEST_F(OptimiseMemcpy, EmptyCopiesAndCopiesOntoThemselvesGo)
{
   nir_variable *a = local(glsl_uint_vector_of_size(4), "a"), *c = local(glsl_uint_vector_of_size(4), "c");
   memcpy_deref(var(a), var(c), imm(0, 64));
   // One deref instruction serves as source and destination, so the copy writes back what it has
   // just read and can go whatever its length.
   nir_deref_insn *x = var(a);
   memcpy_deref(x, x, imm(16, 64));
   EXPECT_TRUE(optimise());
   EXPECT_EQ(memcpys(), 0u);
   EXPECT_EQ(copies(), 0u);
}

// A vec4 and a uvec4 differ in type but both are 16-byte vectors, equal to the count, so one load
// and one store move the bits. In the second copy the count of 8 matches only the ivec2.
TEST_F(OptimiseMemcpy, VectorsOfTheCopiedSizeBecomeALoadAndAStore)
{
   nir_variable *v = local(glsl_float_vector_of_size(4), "v");
   nir_variable *words = nir_shader_make_variable(shader, nir_var_mem_ssbo, glsl_uint_vector_of_size(4), "words");
   memcpy_deref(var(v), var(words), imm(16, 64));
   output(0, load(var(v)));
   // Eight bytes of an ivec2 into a uvec4 (16) are no load and store: the local source's
   // type covers them, so the destination is cast to it and copied.
   nir_variable *small = local(glsl_int_vector_of_size(2), "small"), *wide = local(glsl_uint_vector_of_size(4), "wide");
   memcpy_deref(var(wide), var(small), imm(8, 64));
   EXPECT_TRUE(optimise());
   EXPECT_EQ(memcpys(), 0u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_store_deref), 1u);
   EXPECT_EQ(copies(), 1u);
   nir_intrinsic_insn *l = nir_insn_as_intrinsic(find(nir_insn_intrinsic, nir_intrinsic_load_deref));
   ASSERT_NE(l, nullptr);
   EXPECT_EQ(nir_deref_chain_root(nir_value_deref(l->src[0].value))->var, words);
   // The stored bits are the buffer's.
   interp_config c = config_template;
   interp_buffer buf;
   // The bytes form the little-endian words 1, 2, 3 and 0x3f800000. Reading 2 back from a float
   // vector shows that the bits were moved as they are; a numeric conversion would have given
   // 0x40000000.
   buf.bytes = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0x80, 0x3f};
   c.ssbos.push_back(buf);
   const interp_result r = interp_run(shader, c);
   ASSERT_EQ(r.status, interp_ok) << r.message;
   EXPECT_EQ(r.unit_outputs.at(0)[0][3], 0x3f800000u);
   EXPECT_EQ(r.unit_outputs.at(0)[0][1], 2u);
}

// A typed copy moves members, while a memcpy also moves the bytes between them. Packed has no gap
// in its 8 bytes, so the two are the same; Padded has bytes 4 to 7 unused, so the copy between two
// buffers has to stay a memcpy.
TEST_F(OptimiseMemcpy, StructsOfOneTypeWithoutPaddingBecomeACopy)
{
   const glsl_type *packed = laid_out({0, 4}, "Packed"), *padded = laid_out({0, 8}, "Padded");
   nir_variable *p1 = nir_shader_make_variable(shader, nir_var_mem_ssbo, packed, "p1");
   nir_variable *p2 = nir_shader_make_variable(shader, nir_var_mem_ssbo, packed, "p2");
   nir_variable *q1 = nir_shader_make_variable(shader, nir_var_mem_ssbo, padded, "q1");
   nir_variable *q2 = nir_shader_make_variable(shader, nir_var_mem_ssbo, padded, "q2");
   memcpy_deref(var(p1), var(p2), imm(8, 64));
   memcpy_deref(var(q1), var(q2), imm(12, 64));
   EXPECT_TRUE(optimise());
   EXPECT_EQ(copies(), 1u);
   EXPECT_EQ(memcpys(), 1u);
}

// Here the destination is a local variable and the count covers its full 12 bytes, so the padding
// does not stand in the way as it does between two buffers. The source is cast to the local's
// type, which gives both sides of the copy the same type.
TEST_F(OptimiseMemcpy, AWholeLocalStructIsCopiedThroughACastEvenWithPadding)
{
   const glsl_type *padded = laid_out({0, 8}, "Padded");
   nir_variable *t = local(padded, "t");
   nir_variable *src = nir_shader_make_variable(shader, nir_var_mem_ssbo, padded, "src");
   memcpy_deref(var(t), var(src), imm(12, 64));
   output(0, load(member(var(t), 1)));
   EXPECT_TRUE(optimise());
   EXPECT_EQ(memcpys(), 0u);
   nir_intrinsic_insn *copy = nir_insn_as_intrinsic(find(nir_insn_intrinsic, nir_intrinsic_copy_deref));
   ASSERT_NE(copy, nullptr);
   nir_deref_insn *from = nir_value_deref(copy->src[1].value);
   EXPECT_EQ(from->deref_type, (uint32_t)nir_deref_type_cast);
   EXPECT_EQ(from->type, padded);
}

// The byte cast hides the struct type of the source. Removing it is correct for any count, so it
// happens even when the count depends on an input, but turning the memcpy into a typed copy must
// wait until the count is known to be 8, the size of the struct.
TEST_F(OptimiseMemcpy, ByteCastsArePeeledFirstAndAloneWithAVariableCount)
{
   const glsl_type *packed = laid_out({0, 4}, "Packed");
   nir_variable *p1 = nir_shader_make_variable(shader, nir_var_mem_ssbo, packed, "p1");
   nir_variable *p2 = nir_shader_make_variable(shader, nir_var_mem_ssbo, packed, "p2");
   nir_deref_insn *bytes = nir_build_deref_cast(&b, &var(p2)->def, nir_var_mem_ssbo, glsl_int8_type(), 0, 0, 0);
   nir_intrinsic_insn *m = memcpy_deref(var(p1), bytes, alu2(nir_op_iadd, input(0, 1, 64), imm(0, 64)));
   EXPECT_TRUE(optimise());
   EXPECT_EQ(memcpys(), 1u);
   // m is still the same instruction, with its source now pointing at the variable's own deref in
   // place of the cast.
   EXPECT_EQ(nir_deref_chain_root(nir_value_deref(m->src[1].value))->var, p2);
   EXPECT_EQ(nir_value_deref(m->src[1].value)->deref_type, (uint32_t)nir_deref_type_var);
   // With a constant count the same copy becomes typed.
   TearDown();
   SetUp();
   packed = laid_out({0, 4}, "Packed"); // types do not outlive the shader's type cache
   p1 = nir_shader_make_variable(shader, nir_var_mem_ssbo, packed, "p1");
   p2 = nir_shader_make_variable(shader, nir_var_mem_ssbo, packed, "p2");
   bytes = nir_build_deref_cast(&b, &var(p2)->def, nir_var_mem_ssbo, glsl_int8_type(), 0, 0, 0);
   memcpy_deref(var(p1), bytes, imm(8, 64));
   EXPECT_TRUE(optimise());
   EXPECT_EQ(copies(), 1u);
}

// ---- Uniform-address atomics -------------------------------------------------------------------

class UniformAtomics : public LateCleanups {
 protected:
   // The base set-up has to come first because it creates the shader that is changed here. Four
   // invocations in one dimension give the atomics something to combine, and the 16-byte buffer
   // backs the four words of the counter block.
   void SetUp() override
   {
      LateCleanups::SetUp();
      shader->info.workgroup_size[0] = 4;
      shader->info.workgroup_size[1] = shader->info.workgroup_size[2] = 1;
      interp_buffer buf;
      buf.bytes.assign(16, 0);
      config_template.ssbos.push_back(buf);
      counter = nir_shader_make_variable(shader, nir_var_mem_ssbo, glsl_array_of(glsl_uint_type(), 4, 4), "counter");
      wrap_in_block();
   }
   // The buffer variable is a block of four words.
   void wrap_in_block()
   {
      glsl_member_desc m = {};
      m.type = glsl_array_of(glsl_uint_type(), 4, 4);
      m.name = "words";
      m.location = -1;
      counter->type = glsl_struct_of(&m, 1, "Counter", false, 0);
   }
   nir_deref_insn *word(nir_value *index) { return elem(member(var(counter), 0), index); }
   // data2 is for the swap form only, which takes a second value. The result is always set up, so
   // a test decides whether it counts as used by reading it or not.
   nir_intrinsic_insn *atomic(uint32_t id, uint32_t op, nir_deref_insn *d, nir_value *data, nir_value *data2 = nullptr)
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, id);
      in->num_components = 1;
      in->src[0].value = &d->def;
      in->src[1].value = data;
      if (data2)
         in->src[2].value = data2;
      nir_intrinsic_set_atomic_op(in, op);
      nir_value_setup(&in->insn, &in->def, 1, 32);
      nir_builder_emit_instr(&b, &in->insn);
      return in;
   }
   nir_value *subgroup_elect()
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, nir_intrinsic_elect);
      in->num_components = 1;
      nir_value_setup(&in->insn, &in->def, 1, 1);
      nir_builder_emit_instr(&b, &in->insn);
      return &in->def;
   }
   nir_value *sysval(uint32_t id, unsigned n = 1)
   {
      return nir_builder_intrinsic_with_index(&b, id, 0, n, 32);
   }
   void check(bool progress)
   {
      expect_same_results([progress](nir_shader_ir *s) { EXPECT_EQ(nir_pass_uniform_atomics(s, false), progress); });
      EXPECT_EQ(nir_pass_uniform_atomics(shader, false), progress);
      EXPECT_EQ(validate(), "");
   }
   nir_variable *counter = nullptr;
};

// If four lanes each add 1, a reduction gives 4 and one elected lane adds that in a single atomic.
// Nobody reads the old value, so the exclusive scan that would tell the lanes apart must not be
// emitted.
TEST_F(UniformAtomics, AnUnusedAddBecomesOneReductionAndOneElectedAtomic)
{
   atomic(nir_intrinsic_deref_atomic, 0, word(imm(1)), imm(1));
   check(true);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_reduce), 1u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_elect), 1u);
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_exclusive_scan), 0u);
}

TEST_F(UniformAtomics, UsedResultsAreRebuiltFromTheOldValueAndAScan)
{
   struct op_case {
      const char *name;
      uint32_t op;
      bool divergent_data;
   };
   // With a result in use, each lane must get what it would have seen in turn. Subtracting 5, 7
   // and 2 from 100 returns 100, 95 and 88: the old value less the sum over the earlier lanes. For
   // umax it is the larger of the old value and the earlier lanes' data. An exchange of one
   // uniform value returns the old value to the first lane and that same value to the others.
   const op_case cases[] = {
      {"subtract, divergent data", 1, true},
      {"add, uniform data", 0, false},
      {"umax, divergent data", 5, true},
      {"exchange, uniform data", 9, false},
   };
   for (const op_case &c : cases) {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      nir_value *data = c.divergent_data ? alu2(nir_op_iand, input(0), imm(0xff)) : imm(3);
      output(0, &atomic(nir_intrinsic_deref_atomic, c.op, word(imm(2)), data)->def);
      check(true);
   }
}

TEST_F(UniformAtomics, AtomicsThatStayAsTheyAre)
{
   // The first three cannot be merged: divergent exchange data and compare-and-swap have no
   // reduction to stand for them, and a divergent address means several targets. The last three
   // could be, but a condition already lets a single lane through, so rewriting them would gain
   // nothing.
   enum { divergent_exchange, compare_swap, divergent_address, in_elect, one_lane_by_index, one_subgroup_lane };
   for (int c = divergent_exchange; c <= one_subgroup_lane; c++) {
      SCOPED_TRACE(c);
      TearDown();
      SetUp();
      nir_value *lane = sysval(nir_intrinsic_load_local_invocation_index);
      switch (c) {
      case divergent_exchange: output(0, &atomic(nir_intrinsic_deref_atomic, 9, word(imm(0)), input(0))->def); break;
      case compare_swap:
         output(0, &atomic(nir_intrinsic_deref_atomic_swap, 13, word(imm(0)), imm(0), input(0))->def);
         break;
      case divergent_address:
         output(0, &atomic(nir_intrinsic_deref_atomic, 0, word(alu2(nir_op_iand, lane, imm(3))), imm(1))->def);
         break;
      default: {
         // One elected lane per subgroup, local invocation 0, or subgroup invocation 0. The pass
         // has to recognise each of these from the condition of the enclosing if.
         nir_value *cond = c == in_elect ? subgroup_elect()
                           : c == one_lane_by_index
                              ? alu2(nir_op_ieq, lane, imm(0))
                              : alu2(nir_op_ieq, sysval(nir_intrinsic_load_subgroup_invocation), imm(0));
         nir_if_node *nif = open_if(cond);
         atomic(nir_intrinsic_deref_atomic, 0, word(imm(0)), imm(1));
         close_if(nif);
         break;
      }
      }
      EXPECT_FALSE(nir_pass_uniform_atomics(shader, false));
   }
}

// In an 8x1x1 workgroup only one invocation has id.x equal to 0, so the atomic is already single
// and stays. In 8x8x1 eight invocations pass the test, one for each y, and merging them is
// worthwhile.
TEST_F(UniformAtomics, ALaneOfOneDimensionIsOneInvocationOnlyWhenTheOthersAreOne)
{
   for (unsigned y : {1u, 8u}) {
      SCOPED_TRACE(y);
      TearDown();
      SetUp();
      shader->info.workgroup_size[0] = 8;
      shader->info.workgroup_size[1] = (uint16_t)y;
      nir_value *id = sysval(nir_intrinsic_load_local_invocation_id, 3);
      // ieq(id.x, 0), reading the component through the operand's swizzle.
      nir_alu_insn *eq = nir_alu_alloc(shader, nir_op_ieq);
      // The operand is the three-component id and its swizzle is left at zero, which selects x;
      // the pass has to look at the swizzle to know which dimension is compared.
      eq->src[0].src.value = id;
      eq->src[1].src.value = imm(0);
      nir_value_setup(&eq->insn, &eq->def, 1, 1);
      nir_builder_emit_instr(&b, &eq->insn);
      nir_if_node *nif = open_if(&eq->def);
      atomic(nir_intrinsic_deref_atomic, 0, word(imm(0)), imm(1));
      close_if(nif);
      EXPECT_EQ(nir_pass_uniform_atomics(shader, false), y > 1);
   }
}

TEST_F(UniformAtomics, FixedSingleInvocationWorkgroupsAreLeftAlone)
{
   // SetUp has already made the other two dimensions 1, so this gives a 1x1x1 workgroup, in which
   // there is never a second lane to combine with.
   shader->info.workgroup_size[0] = 1;
   atomic(nir_intrinsic_deref_atomic, 0, word(imm(0)), imm(1));
   EXPECT_FALSE(nir_pass_uniform_atomics(shader, false));
}

// Helper invocations exist only for derivatives and must not change memory. Once one lane acts for
// the others, a helper must neither be that lane nor add its data, hence the query expected in the
// result.
TEST_F(UniformAtomics, FragmentShadersGuardAgainstHelperInvocations)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   output(0, &atomic(nir_intrinsic_deref_atomic, 0, word(imm(0)), imm(2))->def);
   EXPECT_TRUE(nir_pass_uniform_atomics(shader, false));
   EXPECT_EQ(validate(), "");
   EXPECT_EQ(count(nir_insn_intrinsic, nir_intrinsic_is_helper_invocation), 1u);
}

// ---- Vector shrinking --------------------------------------------------------------------------

namespace {

class ShrinkVectors : public LateCleanups {
 protected:
   void SetUp() override
   {
      LateCleanups::SetUp();
      // With folding on, the builder could evaluate a read of a constant at once, and the
      // instructions whose shrinking is tested would never be there.
      b.fold_constants = false;
   }
   // A mov reading the listed components of the value: an ALU use with that swizzle.
   nir_value *pick(nir_value *v, std::initializer_list<uint8_t> comps)
   {
      nir_alu_operand src = {};
      src.src.value = v;
      unsigned n = 0;
      for (uint8_t c : comps)
         src.swizzle[n++] = c;
      return nir_builder_operand_value(&b, &src, n);
   }
   nir_alu_insn *mov_of(nir_value *v) { return producer_alu(v); }
   // The float's bits are copied into the slot unchanged, so each component is a 32-bit float
   // constant. There are 16 slots, the widest vector allowed.
   nir_value *fvec(std::initializer_list<double> comps)
   {
      nir_const_slot slots[16] = {};
      unsigned n = 0;
      for (double d : comps) {
         float f = (float)d;
         std::memcpy(&slots[n++].u32, &f, 4);
      }
      return nir_builder_const(&b, n, 32, slots);
   }
   // The load starts at byte 16 with an alignment of 16 and offset 0, so dropping leading
   // components shows up as a non-zero alignment offset, for instance 4 after one component.
   nir_intrinsic_insn *load_ubo(unsigned components)
   {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, nir_intrinsic_load_ubo);
      in->num_components = (uint8_t)components;
      in->src[0].value = imm(0);
      in->src[1].value = imm(16);
      nir_intrinsic_set_align_mul(in, 16);
      nir_intrinsic_set_align_offset(in, 0);
      nir_intrinsic_set_range(in, ~0u);
      nir_value_setup(&in->insn, &in->def, components, 32);
      nir_builder_emit_instr(&b, &in->insn);
      return in;
   }
   void with_ubo()
   {
      interp_buffer ubo;
      ubo.bytes.resize(64);
      // Since 7 is odd, the 64 bytes all differ even after wrapping at 256. A load that is shifted
      // but not corrected in its readers therefore gives other results.
      for (unsigned i = 0; i < 64; i++)
         ubo.bytes[i] = (uint8_t)(i * 7 + 3);
      config_template.ubos.push_back(ubo);
   }
   void check(bool progress, bool shrink_start = false)
   {
      expect_same_results([=](nir_shader_ir *s) { EXPECT_EQ(nir_pass_shrink_vectors(s, shrink_start), progress); });
      EXPECT_EQ(nir_pass_shrink_vectors(shader, shrink_start), progress);
      EXPECT_EQ(validate(), "");
   }
};

// Of four components only x and z are read, so the sum is packed to two. The reader of z moves to
// component 1, and slot 1 of the sum's operand swizzle has to point at component 2 of the input to
// make up for it.
TEST_F(ShrinkVectors, PerComponentResultsKeepOnlyTheReadComponents)
{
   nir_value *sum = alu2(nir_op_fadd, input(0, 4), input(1, 4));
   nir_value *x = pick(sum, {0});
   nir_value *z = pick(sum, {2});
   output(0, x);
   output(1, z);
   check(true);
   EXPECT_EQ(sum->num_components, 2u);
   EXPECT_EQ(mov_of(z)->src[0].swizzle[0], 1u); // .z became .y
   EXPECT_EQ(nir_insn_as_alu(nir_value_producer(sum))->src[0].swizzle[1], 2u);
   EXPECT_EQ(mov_of(x)->src[0].swizzle[0], 0u);
}

TEST_F(ShrinkVectors, EqualComponentsMergeAndCountsAboveFiveRoundUp)
{
   struct count_case {
      unsigned components;
      std::vector<std::vector<uint8_t>> reads;
      bool progress;
      unsigned kept;
   };
   // Six components are no legal width, so they round up to 8. Reading 0 to 5 leaves everything in
   // place, which is no progress; reading 0 to 4 and 6 also ends at 8, but component 6 moves to
   // slot 5, so the readers change and it counts.
   const count_case cases[] = {
      {4, {{0, 1}}, true, 2},
      {8, {{0, 1, 2}, {3, 4, 5}}, false, 8},       // six in place: 8 stays, no progress
      {8, {{0, 1, 2}, {3, 4, 6}}, true, 8},        // component 6 moves down
      {8, {{0, 1}, {2, 3}}, true, 4},
      {4, {{0, 1, 2, 3}}, false, 4},
   };
   for (const count_case &c : cases) {
      SCOPED_TRACE(c.components);
      TearDown();
      SetUp();
      nir_value *v = alu2(nir_op_iadd, input(0, c.components), input(1, c.components));
      uint32_t out = 0;
      for (const auto &r : c.reads) {
         nir_alu_operand src = {};
         src.src.value = v;
         for (unsigned i = 0; i < r.size(); i++)
            src.swizzle[i] = r[i];
         output(out++, nir_builder_operand_value(&b, &src, (unsigned)r.size()));
      }
      check(c.progress);
      EXPECT_EQ(v->num_components, c.kept);
   }
   // A mov reading one operand component twice: the two result components are one, and its
   // user (walked first) lost its unread .w.
   TearDown();
   SetUp();
   nir_value *a = input(0, 4);
   nir_alu_operand src = {};
   src.src.value = a;
   // wide is a.xyxw. Once neg has lost its w, the components still read are x, y and x again; the
   // two equal ones merge, wide shrinks to two, and the third component of neg reads component 0.
   const uint8_t swz[4] = {0, 1, 0, 3};
   std::memcpy(src.swizzle, swz, 4);
   nir_value *wide = nir_builder_operand_value(&b, &src, 4);
   nir_value *neg = nir_builder_alu_1src(&b, nir_op_ineg, wide);
   output(0, pick(neg, {0, 1, 2}));
   check(true);
   EXPECT_EQ(neg->num_components, 3u);
   EXPECT_EQ(wide->num_components, 2u);
   EXPECT_EQ(nir_insn_as_alu(nir_value_producer(neg))->src[0].swizzle[2], 0u);
}

TEST_F(ShrinkVectors, ConstantsDropAndMergeSlots)
{
   // Slot 3 is never read and slots 0 and 2 hold the same number, so {1, 2, 1, 3} becomes {1, 2},
   // and the reader takes component 0 twice.
   nir_value *c = fvec({1.0, 2.0, 1.0, 3.0});
   nir_value *x = input(0, 3);
   nir_value *sum = alu2(nir_op_fadd, x, pick(c, {0, 1, 2}));
   output(0, sum);
   // The mov in between is the only reader; read .xyz of the constant.
   check(true);
   EXPECT_EQ(c->num_components, 2u);
   const nir_const_slot *slots = nir_value_constant_slots(c);
   float f[2];
   std::memcpy(&f[0], &slots[0].u32, 4);
   std::memcpy(&f[1], &slots[1].u32, 4);
   EXPECT_EQ(f[0], 1.0f);
   EXPECT_EQ(f[1], 2.0f);
}

TEST_F(ShrinkVectors, UboLoadsLoseTrailingComponentsAndLeadingOnesWhenAsked)
{
   struct load_case {
      std::vector<uint8_t> read;
      bool shrink_start;
      unsigned kept, first;
   };
   // Without shrink_start only the tail can go: reading components 1 and 2 keeps 0 to 2. With it
   // the load starts at component 1 and keeps two. A load covers one unbroken range, so reading 0
   // and 3 keeps all four, with or without the unread middle.
   const load_case cases[] = {
      {{0}, false, 1, 0},
      {{1, 2}, false, 3, 0},
      {{1, 2}, true, 2, 1},
      {{3}, true, 1, 3},
      {{0, 3}, true, 4, 0},
   };
   for (const load_case &c : cases) {
      // The trace number packs both expectations into one: 21 means two components kept from
      // component 1 on.
      SCOPED_TRACE(c.kept * 10 + c.first);
      TearDown();
      SetUp();
      with_ubo();
      nir_intrinsic_insn *ld = load_ubo(4);
      nir_alu_operand src = {};
      src.src.value = &ld->def;
      for (unsigned i = 0; i < c.read.size(); i++)
         src.swizzle[i] = c.read[i];
      output(0, nir_builder_operand_value(&b, &src, (unsigned)c.read.size()));
      check(c.kept < 4, c.shrink_start);
      EXPECT_EQ(ld->num_components, c.kept);
      EXPECT_EQ(ld->def.num_components, c.kept);
      if (c.first) {
         // Components are 4 bytes wide, so starting at component 3 moves the load by 12 bytes. The
         // alignment must move with the address or it would promise too much.
         EXPECT_EQ(nir_intrinsic_align_offset(ld), 4u * c.first);
      }
   }
}

// An intrinsic takes a source in full width and has no swizzle to adjust, so a single such reader
// pins the load at four components, even though the mov needs only x. The undefined value is
// pinned in the same way.
TEST_F(ShrinkVectors, ValuesReadByIntrinsicsStay)
{
   nir_intrinsic_insn *ld = load_ubo(4);
   with_ubo();
   output(0, &ld->def); // an intrinsic reads it whole
   output(1, pick(&ld->def, {0}));
   nir_value *u = nir_builder_undef(&b, 4, 32);
   output(2, u);
   check(false);
   EXPECT_EQ(ld->num_components, 4u);
   EXPECT_EQ(u->num_components, 4u);
}

TEST_F(ShrinkVectors, UndefinedValuesLoseTrailingComponents)
{
   nir_value *u = nir_builder_undef(&b, 4, 32);
   // Nothing reads s, but it still counts as a reader of component 1 of u. That leaves u with two
   // components, since the pass does not first clear away unused instructions.
   nir_value *s = alu2(nir_op_iadd, pick(u, {1}), imm(0));
   (void)s;
   output(0, imm(1));
   EXPECT_TRUE(nir_pass_shrink_vectors(shader, true));
   EXPECT_EQ(u->num_components, 2u); // leading components stay for undefined values
   EXPECT_EQ(validate(), "");
}

TEST_F(ShrinkVectors, ConstructorsReadInDisjointPartsSplit)
{
   nir_value *a = input(0, 2);
   nir_value *c = input(1, 2);
   nir_value *bb = input(2, 2);
   // The constructor is vec4(a.x, bb.x, a.x, c.y). Merging the repeated a.x would still leave
   // three components for each reader, while splitting gives each reader a vec2 with just its own
   // parts.
   nir_scalar_pick picks[4] = {{a, 0}, {bb, 0}, {a, 0}, {c, 1}};
   nir_alu_insn *vec = nir_alu_alloc(shader, nir_op_vec4);
   for (unsigned i = 0; i < 4; i++) {
      vec->src[i].src.value = picks[i].value;
      vec->src[i].swizzle[0] = (uint8_t)picks[i].component;
   }
   nir_value_setup(&vec->insn, &vec->def, 4, 32);
   nir_builder_emit_instr(&b, &vec->insn);
   nir_value *lo = pick(&vec->def, {0, 1});
   nir_value *hi = pick(&vec->def, {2, 3});
   output(0, lo);
   output(1, hi);
   check(true);
   nir_alu_insn *lo_mov = mov_of(lo), *hi_mov = mov_of(hi);
   EXPECT_NE(lo_mov->src[0].src.value, &vec->def);
   EXPECT_NE(hi_mov->src[0].src.value, &vec->def);
   EXPECT_NE(lo_mov->src[0].src.value, hi_mov->src[0].src.value);
   EXPECT_EQ(lo_mov->src[0].src.value->num_components, 2u);
   EXPECT_EQ(hi_mov->src[0].src.value->num_components, 2u);
   // Components 2 and 3 of the old vector are 0 and 1 of the new one, so the second reader's
   // swizzle has to be renumbered.
   EXPECT_EQ(hi_mov->src[0].swizzle[0], 0u);
   EXPECT_EQ(hi_mov->src[0].swizzle[1], 1u);
}

// A loop phi whose .w only goes round the loop through an iadd loses it; .xyz are read after
// the loop. The sources get narrowed copies.
TEST_F(ShrinkVectors, PhiComponentsThatOnlyCirculateGo)
{
   for (bool w_read_after : {false, true}) {
      SCOPED_TRACE(w_read_after);
      TearDown();
      SetUp();
      nir_value *v0 = input(0, 4), *step = input(1, 4);
      // The mask limits the loop to at most 7 rounds, so it ends for any input; an input of 0
      // leaves at once and passes v0 straight to the outputs.
      nir_value *n = alu2(nir_op_iand, input(2), imm(7));
      nir_bblock *pre = nir_impl_entry_block(impl);
      nir_loop_node *loop = nir_builder_open_loop(&b);
      nir_bblock *head = nir_list_first_block(&loop->body);
      nir_phi_insn *pv = nir_phi_alloc(shader), *pi = nir_phi_alloc(shader);
      nir_value_setup(&pv->insn, &pv->def, 4, 32);
      nir_value_setup(&pi->insn, &pi->def, 1, 32);
      // Phis must come first in their block. Both are placed before anything else is emitted into
      // the loop, and the cursor is then set behind them.
      nir_instr_place_at_cursor(nir_insert_before_block, head, &pi->insn);
      nir_instr_place_at_cursor(nir_insert_before_block, head, &pv->insn);
      nir_builder_set_cursor(&b, nir_insert_after_block, head);
      nir_if_node *done = nir_builder_open_if(&b, alu2(nir_op_uge, &pi->def, n));
      nir_builder_emit_instr(&b, &nir_jump_alloc(shader, nir_jump_break)->insn);
      nir_builder_close_if(&b, done);
      nir_value *v1 = alu2(nir_op_iadd, &pv->def, step);
      nir_value *i1 = alu2(nir_op_iadd, &pi->def, imm(1));
      // The latch is taken before the loop is closed, while the last block of the body is at hand.
      // It is the predecessor from which the phis receive their values for the next round.
      nir_bblock *latch = nir_list_last_block(&loop->body);
      nir_builder_close_loop(&b, loop);
      // The initial 0 has to be defined in the block before the loop, because a phi source must be
      // available at the end of its predecessor. The main builder is already past the loop, so a
      // second one is opened at that block.
      nir_build_ctx c = nir_builder_at(impl, nir_insert_after_block, pre);
      nir_value *zero = nir_builder_imm_int(&c, 0, 32);
      for (auto [phi, first, next] : {std::tuple{pv, v0, v1}, std::tuple{pi, zero, i1}}) {
         // The phis were placed before they had sources, so emitting them recorded no uses. Each
         // source added by hand has to be linked, or the pass would not see the phi as a reader of
         // v1 and v0.
         nir_operand_link_use(&nir_phi_push_src(phi, pre, first)->src);
         nir_operand_link_use(&nir_phi_push_src(phi, latch, next)->src);
      }
      output(0, pick(&pv->def, {0, 1, 2}));
      if (w_read_after)
         output(1, pick(&pv->def, {3}));
      // In the first case w is read only by the iadd that feeds w back to the phi, so dropping it
      // changes no output. Reading w after the loop makes it needed, and all four components stay.
      check(!w_read_after);
      EXPECT_EQ(pv->def.num_components, w_read_after ? 4u : 3u);
   }
}

TEST_F(ShrinkVectors, UnreadResidencyMakesSparseImageLoadsPlain)
{
   for (bool residency_read : {false, true}) {
      SCOPED_TRACE(residency_read);
      TearDown();
      SetUp();
      nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, nir_intrinsic_image_sparse_load);
      // Four texel components plus the residency code as a fifth. Without a reader of the fifth, a
      // plain image load returns the same texels.
      in->num_components = 5;
      in->src[0].value = imm(0);
      in->src[1].value = input(8, 4);
      in->src[2].value = imm(0);
      in->src[3].value = imm(0);
      nir_intrinsic_set_format(in, PIPE_FORMAT_R32G32B32A32_FLOAT);
      nir_value_setup(&in->insn, &in->def, 5, 32);
      nir_builder_emit_instr(&b, &in->insn);
      output(0, pick(&in->def, {0, (uint8_t)(residency_read ? 4 : 1)}));
      EXPECT_EQ(nir_pass_shrink_vectors(shader, false), !residency_read);
      EXPECT_EQ(in->intrinsic, residency_read ? (uint32_t)nir_intrinsic_image_sparse_load : (uint32_t)nir_intrinsic_image_load);
      // Dropping residency takes away just the fifth component: the plain load still has the full
      // four, although only x and y are read.
      EXPECT_EQ(in->num_components, residency_read ? 5u : 4u);
      EXPECT_EQ(nir_intrinsic_format(in), (uint32_t)PIPE_FORMAT_R32G32B32A32_FLOAT);
      EXPECT_EQ(validate(), "");
   }
}

} // namespace
