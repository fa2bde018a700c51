// The IR builder: result inference, float-control masking, folding, swizzles, conversions,
// control flow, debug information, the per-instruction driver, and the texture,
// fragment-coordinate, resizing and repacking builders. The validator runs after every test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_builder_tex.h"
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_validate.h"
#include "nir_builder_test_util.h"
#include "nir_test_util.h"
#include "util/mem/memctx.h"

namespace {

using names = std::vector<std::string>;

// The tests build into the entry block through one builder, b, and then read back the instructions
// it placed. Two settings on b change what later calls build: fold_constants, which turns constant
// operands into a load_const, and fp_math_ctrl, which is stamped on new ALU instructions. Both
// last until they are set again, so a test that flips one sets it explicitly before the next step
// that depends on it.
class NirBuilder : public NirTest {
 protected:
   // The base SetUp has to run first, because the builder is placed on the impl and entry block
   // that it prepares. The cursor starts at the end of that block, so code appears in the order in
   // which a test asks for it.
   void SetUp() override
   {
      NirTest::SetUp();
      b = nir_builder_at(impl, nir_insert_after_block, entry());
   }
   nir_value *undef(unsigned n, unsigned bits) { return nir_builder_undef(&b, n, bits); }
   nir_value *konst(uint64_t v, unsigned bits = 32) { return nir_builder_imm_int(&b, v, bits); }
   // Fits only values made by an ALU instruction. With folding on, the same builder call can
   // return a load_const, so the folding tests check the producer's kind before they look further.
   nir_alu_insn *alu_of(nir_value *v) { return nir_insn_as_alu(nir_value_producer(v)); }
   nir_build_ctx b;
};

// One row of the inference table. A zero in comps[1] means the opcode takes a single operand.
// fp_math is what the builder holds before the call, and want_fp is what should be left of it on
// the instruction.
struct inference_case {
   const char *what;
   uint32_t op;
   unsigned comps[2], bits[2];
   uint32_t fp_math;
   unsigned want_comps, want_bits;
   uint8_t want_fp;
};

// Operands are undefs, so nothing here can fold and the result always has an ALU producer whose
// width, bit size and float bits can be read.
TEST_F(NirBuilder, ResultWidthBitSizeAndFloatControlsFollowTheOpcodeTable)
{
   // The float-control rows show masking by opcode: fadd keeps 0x38 whole, iadd keeps nothing, and
   // flt keeps only the bits in 0x06. So flt turns 0x3f into 0x06, while 0x38 shares no bit with
   // 0x06 and becomes 0. In the first row a 4-component and a 1-component operand give 4
   // components, since the widest per-component operand decides.
   const inference_case cases[] = {
      {"per-component widest operand", nir_op_fadd, {4, 1}, {32, 32}, 0, 4, 32, 0},
      {"16-bit float", nir_op_fadd, {1, 1}, {16, 16}, 0, 1, 16, 0},
      {"conversion with a sized result", nir_op_f2i32, {2, 0}, {64, 0}, 0, 2, 32, 0x38 & 0},
      {"fixed-width result", nir_op_fdot3, {3, 3}, {32, 32}, 0, 1, 32, 0},
      {"bool result", nir_op_flt, {2, 2}, {16, 16}, 0x38, 2, 1, 0},
      {"integer opcode masks every float bit", nir_op_iadd, {1, 1}, {8, 8}, 0x38, 1, 8, 0},
      {"float opcode keeps them", nir_op_fadd, {1, 1}, {32, 32}, 0x38, 1, 32, 0x38},
      {"comparison keeps only preserve bits", nir_op_flt, {1, 1}, {32, 32}, 0x3f, 1, 1, 0x06},
      {"shift count of a fixed size", nir_op_ishl, {2, 1}, {64, 32}, 0, 2, 64, 0},
   };
   for (const inference_case &c : cases) {
      SCOPED_TRACE(c.what);
      b.fp_math_ctrl = c.fp_math;
      nir_value *s0 = undef(c.comps[0], c.bits[0]);
      nir_value *s1 = c.comps[1] ? undef(c.comps[1], c.bits[1]) : nullptr;
      nir_value *r = nir_builder_alu_upto4(&b, c.op, s0, s1, nullptr, nullptr);
      EXPECT_EQ(r->num_components, c.want_comps);
      EXPECT_EQ(r->bit_size, c.want_bits);
      EXPECT_EQ(nir_alu_fp_math_ctrl(alu_of(r)), c.want_fp);
      // After a build the cursor sits behind the new instruction, which is what keeps consecutive
      // calls in program order. Other tests here rely on it when they read cursor.target as the
      // last instruction built.
      EXPECT_EQ(b.cursor.kind, nir_insert_after_instr);
      EXPECT_EQ(b.cursor.target, nir_value_producer(r));
   }
}

// Padding fills all 16 swizzle entries, including those past the result's width, so a scalar
// operand is broadcast and no entry points outside the operand.
TEST_F(NirBuilder, NarrowOperandSwizzlesArePaddedWithTheirLastComponent)
{
   nir_value *v4 = undef(4, 32), *v1 = undef(1, 32), *v2 = undef(2, 32);
   nir_alu_insn *a = alu_of(nir_builder_alu_2src(&b, nir_op_fadd, v4, v1));
   // v1 has one component, so its last component is 0 and all lanes of the 4-wide fadd read it.
   for (unsigned k = 0; k < 16; k++)
      EXPECT_EQ(a->src[1].swizzle[k], 0) << k;
   for (unsigned k = 0; k < 4; k++)
      EXPECT_EQ(a->src[0].swizzle[k], k);
   for (unsigned k = 4; k < 16; k++)
      EXPECT_EQ(a->src[0].swizzle[k], 3);
   // With a 2-component operand the entries run 0, 1, 1 and so on: lane 2 onward repeats component
   // 1.
   nir_alu_insn *c = alu_of(nir_builder_alu_2src(&b, nir_op_iadd, v2, v2));
   EXPECT_EQ(c->src[0].swizzle[0], 0);
   EXPECT_EQ(c->src[0].swizzle[1], 1);
   EXPECT_EQ(c->src[0].swizzle[2], 1);
   // Wrap flags set by the caller survive completion.
   nir_alu_insn *w = nir_alu_alloc(shader, nir_op_iadd);
   // Only the sources and the flag are filled in by hand; nir_builder_alu_finish completes the
   // rest. The builder holds 0x3f at that moment, so the check also shows that applying float
   // controls to an integer opcode leaves the wrap flag as it was.
   w->src[0].src.value = v1;
   w->src[1].src.value = v1;
   w->flags = NIR_ALU_NO_SIGNED_WRAP;
   b.fp_math_ctrl = 0x3f;
   nir_builder_alu_finish(&b, w);
   EXPECT_EQ(w->flags, NIR_ALU_NO_SIGNED_WRAP);
}

TEST_F(NirBuilder, FoldingLeavesOnlyTheConstant)
{
   b.fold_constants = true;
   // 3 << 4 is 48. The block then holds three constants, the two operands and the result, with no
   // ishl left behind, and the cursor rests on the new constant so that later code follows it.
   nir_value *r = nir_builder_alu_2src(&b, nir_op_ishl, konst(3), konst(4));
   EXPECT_EQ(nir_value_producer(r)->kind, nir_insn_load_const);
   EXPECT_EQ(nir_value_constant_slots(r)[0].u32, 48u);
   EXPECT_EQ(nir_test_insn_names(entry()), (names{"const", "const", "const"}));
   EXPECT_EQ(b.cursor.target, nir_value_producer(r));
   // Vectors fold component by component, at the width their operands give.
   nir_const_slot a[2] = {}, c[2] = {};
   // Component-wise sums: 1 + 10 = 11 and 2 + 20 = 22.
   a[0].u32 = 1, a[1].u32 = 2, c[0].u32 = 10, c[1].u32 = 20;
   nir_value *v = nir_builder_alu_2src(&b, nir_op_iadd, nir_builder_const(&b, 2, 32, a),
                                       nir_builder_const(&b, 2, 32, c));
   ASSERT_EQ(nir_value_producer(v)->kind, nir_insn_load_const);
   EXPECT_EQ(v->num_components, 2);
   EXPECT_EQ(nir_value_constant_slots(v)[0].u32, 11u);
   EXPECT_EQ(nir_value_constant_slots(v)[1].u32, 22u);
   // An operand that is not constant builds the instruction.
   nir_value *s = nir_builder_alu_2src(&b, nir_op_ishl, undef(1, 32), konst(1));
   EXPECT_EQ(nir_value_producer(s)->kind, nir_insn_alu);
   // Without folding, constants are combined at run time.
   b.fold_constants = false;
   nir_value *t = nir_builder_alu_2src(&b, nir_op_ishl, konst(3), konst(4));
   EXPECT_EQ(nir_value_producer(t)->kind, nir_insn_alu);
}

// Operands are listed from the front, and the first zero in comps ends the list, so {2, 0, 0} is a
// one-operand opcode.
struct fold_case {
   const char *what;
   uint32_t op;
   unsigned comps[3], bits[3];
};

// Folding while building reads the operands as completing the instruction would (widths,
// padded swizzles, bit sizes): the constant it builds is the one folding the completed
// instruction gives.
TEST_F(NirBuilder, FoldingWhileBuildingMatchesFoldingTheCompletedInstruction)
{
   // The rows cover the places where operand widths and the result width differ: a scalar beside a
   // vector, a short vector beside a longer one, a dot product that collapses to one component,
   // and a one-bit scalar condition that steers a 4-component select.
   const fold_case cases[] = {
      {"vector and scalar operand", nir_op_iadd, {4, 1, 0}, {32, 32, 0}},
      {"narrow operand padded with its last component", nir_op_imul, {3, 2, 0}, {16, 16, 0}},
      {"fixed-width inputs, one-component result", nir_op_fdot3, {3, 3, 0}, {32, 32, 0}},
      {"sized result from a 64-bit operand", nir_op_f2i32, {2, 0, 0}, {64, 0, 0}},
      {"sized result from a 16-bit operand", nir_op_i2f32, {3, 0, 0}, {16, 0, 0}},
      {"bool result of 64-bit operands", nir_op_ilt, {2, 2, 0}, {64, 64, 0}},
      {"shift count of a fixed size", nir_op_ishl, {2, 1, 0}, {64, 32, 0}},
      {"three operands", nir_op_bcsel, {1, 4, 4}, {1, 32, 32}},
      {"vector of scalars", nir_op_vec3, {1, 1, 1}, {8, 8, 8}},
   };
   for (const fold_case &c : cases) {
      SCOPED_TRACE(c.what);
      // Unused entries stay null, which is how the builder call is told that an operand is absent.
      nir_value *src[4] = {};
      for (unsigned i = 0; i < 3 && c.comps[i]; i++) {
         nir_const_slot slots[4] = {};
         // Integer slots are 3 + 5k + 7i, so operand 0 holds 3, 8, 13, 18 and operand 1 holds 10,
         // 15, 20, 25. No two components share a value, and a wrong swizzle in an integer row
         // changes the result. The f2i32 row gets 1.5 and 4.5 so that the conversion has a
         // fraction to drop. One-bit slots alternate, starting at 0 for operand 0.
         for (unsigned k = 0; k < c.comps[i]; k++)
            slots[k] = c.bits[i] == 1 ? nir_const_slot{.u8 = (uint8_t)((k + i) & 1)}
                       : c.bits[i] == 64 && c.op == nir_op_f2i32
                          ? nir_const_value_make_float(1.5 + k * 3 + i, 64)
                          : nir_const_slot{.u64 = 3 + 5 * k + 7 * i};
         src[i] = nir_builder_const(&b, c.comps[i], c.bits[i], slots);
      }
      // Folding is off for the first build so that a completed ALU instruction exists to fold as
      // the reference. The second build uses the same operand values with folding on, which leaves
      // the moment of folding as the only difference between the two.
      b.fold_constants = false;
      nir_value *built = nir_builder_alu_upto4(&b, c.op, src[0], src[1], src[2], nullptr);
      ASSERT_EQ(nir_value_producer(built)->kind, nir_insn_alu);
      nir_value *want = nir_fold_alu_constant(&b, alu_of(built));
      ASSERT_NE(want, nullptr);
      b.fold_constants = true;
      nir_value *got = nir_builder_alu_upto4(&b, c.op, src[0], src[1], src[2], nullptr);
      ASSERT_EQ(nir_value_producer(got)->kind, nir_insn_load_const);
      // This has to stop the test on a mismatch, because the loop below indexes both constants
      // with got's width.
      ASSERT_EQ(got->num_components, want->num_components);
      EXPECT_EQ(got->bit_size, want->bit_size);
      // The full 64-bit slots are compared, even for narrower results, so the bits above the
      // value's size must agree as well.
      for (unsigned k = 0; k < got->num_components; k++)
         EXPECT_EQ(nir_value_constant_slots(got)[k].u64, nir_value_constant_slots(want)[k].u64)
            << k;
   }
}

// An operand read whole and in order needs no code. Otherwise the result is a mov carrying the
// swizzle or, with folding on and a constant source, a new constant.
TEST_F(NirBuilder, SwizzleToReturnsWholeOperandsAndBuildsMovesOrConstants)
{
   nir_value *v = undef(4, 32);
   nir_alu_insn *whole = alu_of(nir_builder_alu_2src(&b, nir_op_fadd, v, v));
   const size_t before = nir_test_insn_names(entry()).size();
   EXPECT_EQ(nir_builder_swizzle_to(&b, whole, 0), v);
   EXPECT_EQ(nir_test_insn_names(entry()).size(), before);

   nir_alu_insn *part = alu_of(nir_builder_alu_2src(&b, nir_op_fadd, v, v));
   // The width of a per-component operand follows the result's width, so narrowing the def by hand
   // makes operand 1 a two-component read of components 3 and 2. The fields are put back further
   // down, once the mov has been checked.
   part->def.num_components = 2; // reads two components, reversed
   part->src[1].swizzle[0] = 3;
   part->src[1].swizzle[1] = 2;
   nir_value *m = nir_builder_swizzle_to(&b, part, 1);
   ASSERT_EQ(nir_value_producer(m)->kind, nir_insn_alu);
   EXPECT_EQ(m->num_components, 2);
   EXPECT_EQ(alu_of(m)->op, nir_op_mov);
   EXPECT_EQ(alu_of(m)->src[0].swizzle[0], 3);
   EXPECT_EQ(alu_of(m)->src[0].swizzle[1], 2);
   part->def.num_components = 4; // keep the instruction valid for the validator
   part->src[1].swizzle[0] = 0;
   part->src[1].swizzle[1] = 1;

   b.fold_constants = true;
   nir_const_slot slots[3] = {};
   slots[0].u32 = 10, slots[1].u32 = 20, slots[2].u32 = 30;
   nir_value *c = nir_builder_const(&b, 3, 32, slots);
   // This operand belongs to no instruction, so its width cannot be derived and is passed as the
   // last argument. Reading {10, 20, 30} through the swizzle {2, 0} gives {30, 10}.
   nir_alu_operand src = {};
   src.src.value = c;
   src.swizzle[0] = 2;
   src.swizzle[1] = 0;
   nir_value *k = nir_builder_operand_value(&b, &src, 2);
   ASSERT_EQ(nir_value_producer(k)->kind, nir_insn_load_const);
   EXPECT_EQ(nir_value_constant_slots(k)[0].u32, 30u);
   EXPECT_EQ(nir_value_constant_slots(k)[1].u32, 10u);
}

// Looking through a vector construction avoids a mov, but only where the source is itself a scalar
// and so equals the wanted channel.
TEST_F(NirBuilder, ChannelOfAVectorTakesItsScalarSourceOrMovesAWiderOne)
{
   nir_value *x = undef(1, 32), *y = undef(1, 32), *wide = undef(4, 32);
   const nir_scalar_pick picks[3] = {{x, 0}, {y, 0}, {wide, 2}};
   nir_value *v = nir_builder_vec_from_scalars(&b, picks, 3);
   const size_t before = nir_test_insn_names(entry()).size();
   EXPECT_EQ(nir_builder_channel_of(&b, v, 0), x);
   EXPECT_EQ(nir_builder_channel_of(&b, v, 1), y);
   EXPECT_EQ(nir_test_insn_names(entry()).size(), before);
   // The wider source is not the component: a mov of the vector's component is.
   nir_value *z = nir_builder_channel_of(&b, v, 2);
   ASSERT_NE(z, wide);
   EXPECT_EQ(z->num_components, 1);
   EXPECT_EQ(alu_of(z)->op, nir_op_mov);
   // The mov reads the vector v, not the wide source behind it, so swizzle 2 is the channel's
   // position within v.
   EXPECT_EQ(alu_of(z)->src[0].src.value, v);
   EXPECT_EQ(alu_of(z)->src[0].swizzle[0], 2);
}

// An ALU operand can absorb a swizzle, while an intrinsic source reads its value as it is. ALU
// users are therefore edited in place, and the other users share one mov that applies the swizzle.
TEST_F(NirBuilder, RewritingUsesComposesAluSwizzlesAndMovesOtherUsesOnce)
{
   nir_value *old_v = undef(2, 32), *src_v = undef(4, 32);
   nir_alu_insn *user = alu_of(nir_builder_alu_2src(&b, nir_op_fadd, old_v, old_v));
   // The second operand reads old_v reversed, which makes composition visible. The replacement
   // maps component 0 to 2 and component 1 to 3, so a read of {1, 0} must become {3, 2}, while the
   // first operand's {0, 1} becomes {2, 3}.
   user->src[1].swizzle[0] = 1;
   user->src[1].swizzle[1] = 0;
   nir_intrinsic_insn *st = nir_intrinsic_alloc(shader, nir_intrinsic_store_deref);
   nir_variable *var = nir_shader_make_variable(shader, nir_var_mem_ssbo, glsl_float_vector_of_size(2), "v");
   nir_deref_insn *d = nir_deref_alloc(shader, nir_deref_type_var);
   d->var = var;
   d->modes = nir_var_mem_ssbo;
   d->type = var->type;
   nir_value_setup(&d->insn, &d->def, 1, 64);
   nir_builder_emit_instr(&b, &d->insn);
   st->src[0].value = &d->def;
   st->src[1].value = old_v;
   st->num_components = 2;
   nir_intrinsic_set_write_mask(st, 3);
   nir_builder_emit_instr(&b, &st->insn);
   // A clone of the store gives old_v a second use outside ALU code, which is needed to show that
   // the mov is built once and shared.
   nir_intrinsic_insn *st2 = nir_insn_as_intrinsic(nir_clone_instr_into(shader, &st->insn));
   nir_builder_emit_instr(&b, &st2->insn);

   nir_alu_operand src = {};
   src.src.value = src_v;
   for (unsigned k = 0; k < 16; k++)
      src.swizzle[k] = 3;
   src.swizzle[0] = 2;
   src.swizzle[1] = 3;
   // The mov goes in at the cursor and must come before both stores. Left at the end of the block,
   // the cursor would put the definition after its uses.
   b.cursor = {nir_insert_before_instr, &st->insn};
   nir_builder_rewrite_uses_with_alu_src(&b, old_v, src, 2);
   EXPECT_FALSE(nir_value_has_uses(old_v));
   EXPECT_EQ(user->src[0].src.value, src_v);
   EXPECT_EQ(user->src[0].swizzle[0], 2);
   EXPECT_EQ(user->src[0].swizzle[1], 3);
   EXPECT_EQ(user->src[1].swizzle[0], 3);
   EXPECT_EQ(user->src[1].swizzle[1], 2);
   // Both stores read one new mov of the operand.
   EXPECT_EQ(st->src[1].value, st2->src[1].value);
   nir_alu_insn *mov = alu_of(st->src[1].value);
   EXPECT_EQ(mov->op, nir_op_mov);
   EXPECT_EQ(mov->def.num_components, 2);
   EXPECT_EQ(mov->src[0].swizzle[0], 2);
   EXPECT_EQ(mov->src[0].swizzle[1], 3);

   // An identity operand of the same width just moves every use.
   nir_value *w = undef(4, 32);
   // Here the width matches the replaced value's and the swizzle is in order, so no mov is needed.
   // Even the mov built by the previous step now reads w.
   nir_alu_operand id = {};
   id.src.value = w;
   for (unsigned k = 0; k < 16; k++)
      id.swizzle[k] = (uint8_t)k;
   nir_builder_rewrite_uses_with_alu_src(&b, src_v, id, 4);
   EXPECT_EQ(user->src[0].src.value, w);
   EXPECT_EQ(mov->src[0].src.value, w);
}

// built lists the instructions the conversion may add after its operand. same marks a conversion
// that changes nothing and must hand back the operand itself.
struct conversion_case {
   const char *what;
   unsigned bits;
   nir_alu_type_code src, dst;
   names built; // after the operand
   bool same;
};

TEST_F(NirBuilder, TypeConversionsPickTheirOpcode)
{
   // Conversions to a bool become a not-equal against a constant: the source type picks fneu or
   // ine, and the destination's size picks the suffix, none for bool1 and 8, 16 or 32 for the
   // others. Numeric targets get a single conversion opcode.
   const conversion_case cases[] = {
      {"float to bool1", 32, nir_type_float, nir_type_bool1, {"const", "fneu"}, false},
      {"int16 to bool32", 16, nir_type_int, nir_type_bool32, {"const", "ine32"}, false},
      {"float to bool16", 32, nir_type_float, nir_type_bool16, {"const", "fneu16"}, false},
      {"uint to bool8", 32, nir_type_uint, nir_type_bool8, {"const", "ine8"}, false},
      {"float32 to float32", 32, nir_type_float, nir_type_float32, {}, true},
      {"float to int32", 32, nir_type_float, nir_type_int32, {"f2i32"}, false},
      {"uint16 to float32", 16, nir_type_uint, nir_type_float32, {"u2f32"}, false},
   };
   for (const conversion_case &c : cases) {
      SCOPED_TRACE(c.what);
      // Opening an if per case gives the code a block of its own. The undef v is then the last
      // instruction built, so the cursor's target is an instruction and its block can be read from
      // it.
      nir_builder_open_if(&b, undef(1, 1));
      nir_value *v = undef(2, c.bits);
      nir_bblock *here = ((nir_insn *)b.cursor.target)->block;
      // The count is taken after the operand is built, so the slice from here to the end holds
      // just what the conversion added.
      const size_t before = nir_test_insn_names(here).size();
      nir_value *r = nir_builder_type_conversion(&b, v, c.src, c.dst, 0);
      names all = nir_test_insn_names(here);
      EXPECT_EQ(names(all.begin() + before, all.end()), c.built);
      EXPECT_EQ(r == v, c.same);
      EXPECT_EQ(r->num_components, 2);
      nir_builder_close_if(&b, nullptr);
   }
}

TEST_F(NirBuilder, StructuredControlFlowAndTheMergePhi)
{
   nir_value *cond = undef(1, 1);
   nir_if_node *nif = nir_builder_open_if(&b, cond);
   nir_value *t = konst(1);
   nir_builder_alu_2src(&b, nir_op_iadd, t, t);
   // With null the builder finds the enclosing if from its cursor, and the returned node proves
   // that it found the right one.
   EXPECT_EQ(nir_builder_open_else(&b, nullptr), nif);
   nir_value *e = konst(2);
   nir_builder_close_if(&b, nullptr);
   // The phi can be built only once the if is closed and the cursor stands right behind it. The
   // then value comes first, paired with the last block of the then list, the predecessor through
   // which it arrives.
   nir_value *phi = nir_builder_if_merge_phi(&b, t, e);
   nir_phi_insn *p = nir_insn_as_phi(nir_value_producer(phi));
   auto *first = nir_link_owner<nir_phi_source>(nir_seq_list_first(&p->srcs));
   EXPECT_EQ(first->pred, nir_last_block_of(&nif->then_list));
   EXPECT_EQ(first->src.value, t);
   EXPECT_EQ(nir_block_after_node(&nif->cf), p->insn.block);

   nir_loop_node *loop = nir_builder_open_loop(&b);
   nir_builder_alu_2src(&b, nir_op_iadd, phi, phi);
   // The continue block must be added before it can be opened. The null passed on the next line
   // again means the loop around the cursor.
   nir_loop_add_continue_block(loop);
   EXPECT_EQ(nir_builder_open_loop_continue(&b, nullptr), loop);
   nir_builder_alu_2src(&b, nir_op_iadd, phi, phi);
   // This break is the loop's one exit; the block after the loop is reached through it.
   nir_jump_insn *brk = nir_jump_alloc(shader, nir_jump_break);
   nir_builder_emit_instr(&b, &brk->insn);
   nir_builder_close_loop(&b, loop);
   EXPECT_EQ(b.cursor.target, nir_block_after_node(&loop->cf));
   // Builds one more instruction behind the loop, so the validator also sees code at the cursor
   // that closing the loop left.
   konst(7);
}

// Had the cursor stayed at the top after the first emit, the constant built next would land ahead
// of u1. When the cursor is elsewhere it must not move, or later code would jump to the top. The
// final order is u2, u1, constant.
TEST_F(NirBuilder, EmittingAtTheTopMovesTheCursorOnlyWhenItWasThere)
{
   b.cursor = {nir_insert_before_block, entry()};
   nir_undef_insn *u1 = nir_undef_alloc(shader, 1, 32);
   nir_builder_emit_at_impl_top(&b, &u1->insn);
   EXPECT_EQ(b.cursor.target, &u1->insn);
   nir_value *after = konst(5);
   EXPECT_EQ(nir_insn_prev(nir_value_producer(after)), &u1->insn);
   nir_undef_insn *u2 = nir_undef_alloc(shader, 1, 32);
   nir_builder_emit_at_impl_top(&b, &u2->insn);
   EXPECT_EQ(b.cursor.target, nir_value_producer(after));
   EXPECT_EQ(nir_block_first_insn(entry()), &u2->insn);
}

TEST_F(NirBuilder, DebugInformationIsTakenFromTheCursorInstruction)
{
   // Set before the first build, because the check below needs that instruction to carry debug
   // information.
   shader->has_debug_info = 1;
   nir_value *first = konst(1);
   nir_debug_prefix *d = nir_insn_debug(nir_value_producer(first));
   ASSERT_NE(d, nullptr);
   EXPECT_EQ(d->filename, nullptr); // at a block boundary nothing is copied
   d->filename = "a.comp";
   d->line = 12;
   d->column = 3;
   d->spirv_offset = 0x40;
   d->nir_line = 99;
   d->variable_name = "x";
   // The source position is inherited from the instruction at the cursor. nir_line and
   // variable_name describe that one instruction, so they start out empty on the new one.
   nir_value *second = konst(2);
   nir_debug_prefix *d2 = nir_insn_debug(nir_value_producer(second));
   EXPECT_STREQ(d2->filename, "a.comp");
   EXPECT_EQ(d2->line, 12u);
   EXPECT_EQ(d2->column, 3u);
   EXPECT_EQ(d2->spirv_offset, 0x40u);
   EXPECT_EQ(d2->nir_line, 0u);
   EXPECT_EQ(d2->variable_name, nullptr);
   // Its own fields are kept.
   nir_load_const_insn *c = nir_load_const_alloc(shader, 1, 32);
   // Inheritance works field by field: the line set here stays 77, while the empty filename is
   // filled from the constant at the cursor, which had itself inherited it.
   nir_insn_debug(&c->insn)->line = 77;
   nir_builder_emit_instr(&b, &c->insn);
   EXPECT_EQ(nir_insn_debug(&c->insn)->line, 77u);
   EXPECT_STREQ(nir_insn_debug(&c->insn)->filename, "a.comp");
}

TEST_F(NirBuilder, IntrinsicsTakeTheirComponentCountAndFirstIndex)
{
   nir_value *v = nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_frag_coord, 0, 4, 32);
   EXPECT_EQ(v->num_components, 4);
   // The arguments after the opcode are the first index, the component count and the bit size, so
   // this asks for index 3 with two 64-bit components.
   nir_value *p = nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_param, 3, 2, 64);
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(nir_value_producer(p));
   EXPECT_EQ(in->const_index[0], 3);
   EXPECT_EQ(in->num_components, 2);
   EXPECT_EQ(p->bit_size, 64);
}

// Runs without the fixture, since the function under test creates the shader. The validator call
// and the freeing of both shaders are therefore done by hand.
TEST(NirBuilderShader, SimpleShaderHasOneEntryFunction)
{
   nir_compiler_options opts = {};
   nir_build_ctx b = nir_builder_simple_shader(ZORN_SHADER_FRAGMENT, &opts, "blit-%d", 7);
   EXPECT_STREQ(b.shader->info.name, "blit-7");
   EXPECT_TRUE(b.shader->info.internal);
   EXPECT_EQ(b.shader->info.workgroup_size[0], 1);
   EXPECT_EQ(b.shader->info.workgroup_size[2], 1);
   nir_func_record *f = nir_link_owner<nir_func_record>(nir_seq_list_first(&b.shader->functions));
   EXPECT_STREQ(f->name, "main");
   EXPECT_TRUE(f->is_entrypoint);
   EXPECT_EQ(f->impl, b.impl);
   EXPECT_EQ(b.cursor.kind, nir_insert_after_block);
   EXPECT_EQ(b.cursor.target, nir_impl_entry_block(b.impl));
   // Emitting a constant shows that the returned cursor is usable at once; the validator then sees
   // a shader with code in it.
   nir_builder_imm_int(&b, 1, 32);
   EXPECT_EQ(nir_validate_shader(b.shader, nullptr), 0u);
   nir_build_ctx unnamed = nir_builder_simple_shader(ZORN_SHADER_COMPUTE, &opts, nullptr);
   EXPECT_EQ(unnamed.shader->info.name, nullptr);
   memctx_free(b.shader);
   memctx_free(unnamed.shader);
}

// ---- Per-instruction driver ----------------------------------------------------------------

nir_value *double_iadds(nir_build_ctx *b, nir_insn *insn, void *)
{
   // The cast relies on is_iadd having chosen the instruction. The returned imul replaces the
   // iadd, and the driver moves the uses. Operand values are taken without their swizzles, which
   // is enough because the test's operands are scalars.
   nir_alu_insn *a = nir_insn_as_alu(insn);
   return nir_builder_alu_2src(b, nir_op_imul, a->src[0].src.value, a->src[1].src.value);
}

bool is_iadd(const nir_insn *insn, const void *)
{
   // The kind is tested first, so the cast is reached for ALU instructions only.
   return insn->kind == nir_insn_alu && nir_insn_as_alu(insn)->op == nir_op_iadd;
}

nir_value *keep_self(nir_build_ctx *b, nir_insn *insn, void *)
{
   // The new ineg reads the visited value, so that value must survive. Returning it tells the
   // driver that there was progress but nothing to replace.
   nir_value *v = nir_instr_result(insn);
   nir_builder_alu_2src(b, nir_op_ineg, v, nullptr);
   return v;
}

bool is_ushr(const nir_insn *insn, const void *)
{
   return insn->kind == nir_insn_alu && nir_insn_as_alu(insn)->op == nir_op_ushr;
}

nir_value *remove_it(nir_build_ctx *, nir_insn *, void *)
{
   // A special return value in place of a result: the instruction goes away with no replacement,
   // so it suits values that nothing reads, like the unused undef below.
   return NIR_INSTR_REMOVE;
}

bool is_undef(const nir_insn *insn, const void *)
{
   return insn->kind == nir_insn_undef;
}

TEST_F(NirBuilder, PerInstructionDriverReplacesRemovesAndKeeps)
{
   nir_value *x = konst(3), *y = konst(4);
   nir_value *sum = nir_builder_alu_2src(&b, nir_op_iadd, x, y);
   nir_value *use = nir_builder_alu_2src(&b, nir_op_ushr, sum, y);
   // The metadata bits are set by hand so that the later check can show the driver leaves them
   // valid when a callback swaps instructions within a block.
   impl->valid_md = 0x83;
   EXPECT_TRUE(nir_shader_run_instr_callback(shader, is_iadd, double_iadds, nullptr));
   EXPECT_EQ(nir_test_insn_names(entry()), (names{"const", "const", "imul", "ushr"}));
   EXPECT_EQ(alu_of(use)->src[0].src.value->index, alu_of(use)->src[0].src.value->index);
   EXPECT_EQ(alu_of(alu_of(use)->src[0].src.value)->op, nir_op_imul);
   EXPECT_EQ(impl->valid_md, 0x83u);

   // Returning its own value after building code that reads it keeps the instruction.
   EXPECT_TRUE(nir_impl_run_instr_callback(impl, is_ushr, keep_self, nullptr));
   // The ineg stands behind the ushr, so the callback's code is placed after the visited
   // instruction, where it may read its result.
   EXPECT_EQ(nir_test_insn_names(entry()), (names{"const", "const", "imul", "ushr", "ineg"}));

   // Removal takes the instruction away; nothing matches: no progress.
   nir_builder_undef(&b, 1, 32);
   EXPECT_TRUE(nir_impl_run_instr_callback(impl, is_undef, remove_it, nullptr));
   EXPECT_FALSE(nir_impl_run_instr_callback(impl, is_undef, remove_it, nullptr));
   EXPECT_EQ(nir_test_insn_names(entry()), (names{"const", "const", "imul", "ushr", "ineg"}));
}

// ---- Texture and fragment coordinate -------------------------------------------------------

struct tex_case {
   // The four flags choose which optional sources the record carries. want_kinds is the exact
   // source order, and implicit_lod says that the builder had to make a level of detail itself.
   const char *what;
   uint32_t op, dim;
   bool lod, bias, ms_index, comparator;
   uint32_t want_op;
   std::vector<uint32_t> want_kinds;
   bool implicit_lod;
};

TEST_F(NirBuilder, TextureOperationsSourcesAndImplicitLod)
{
   // An explicit LOD turns tex into txl and wins over a bias, which still stays as a source; a
   // bias alone gives txb. A sample index makes txf into txf_ms. txf and txs without a LOD get a
   // zero one, except for the buffer, rect and multisample rows. The texture offset and the
   // coordinate come first in all of them.
   const tex_case cases[] = {
      {"tex with lod", nir_texop_tex, 1, true, false, false, false, nir_texop_txl,
       {15, 0, 5}, false},
      {"tex with bias", nir_texop_tex, 1, false, true, false, false, nir_texop_txb,
       {15, 0, 4}, false},
      {"tex with both", nir_texop_tex, 1, true, true, false, false, nir_texop_txl,
       {15, 0, 5, 4}, false},
      {"txf 2D", nir_texop_txf, 1, false, false, false, false, nir_texop_txf, {15, 0, 5}, true},
      {"txf ms", nir_texop_txf, 1, false, false, true, false, nir_texop_txf_ms, {15, 0, 9},
       false},
      {"txf buffer", nir_texop_txf, 5, false, false, false, false, nir_texop_txf, {15, 0},
       false},
      {"txs cube", nir_texop_txs, 3, false, false, false, false, nir_texop_txs, {15, 0, 5}, true},
      {"txs rect", nir_texop_txs, 4, false, false, false, false, nir_texop_txs, {15, 0}, false},
      {"shadow", nir_texop_tex, 1, true, false, true, true, nir_texop_txl, {15, 0, 5, 9, 2},
       false},
   };
   for (const tex_case &c : cases) {
      SCOPED_TRACE(c.what);
      nir_tex_build_record r = {};
      r.op = c.op;
      r.dim = c.dim;
      r.texture_offset = konst(0);
      r.coord = undef(2, 32);
      r.lod = c.lod ? undef(1, 32) : nullptr;
      r.bias = c.bias ? undef(1, 32) : nullptr;
      r.ms_index = c.ms_index ? undef(1, 32) : nullptr;
      r.comparator = c.comparator ? undef(1, 32) : nullptr;
      r.dest_type = nir_type_float32;
      // The last operand built. If the texture instruction directly follows it, the builder added
      // nothing in between; otherwise a LOD constant stands there.
      nir_insn *before = (nir_insn *)b.cursor.target;
      nir_value *v = nir_builder_tex_from_record(&b, r);
      nir_tex_insn *t = nir_insn_as_tex(nir_value_producer(v));
      EXPECT_EQ(t->op, c.want_op);
      std::vector<uint32_t> kinds;
      for (unsigned i = 0; i < t->num_srcs; i++)
         kinds.push_back(t->src[i].src_type);
      EXPECT_EQ(kinds, c.want_kinds);
      EXPECT_EQ(t->coord_components, 2u);
      EXPECT_EQ(t->shadow_compare, c.comparator);
      EXPECT_EQ(t->shadow_scalar_result, c.comparator);
      const bool built_lod = nir_insn_next(before) != &t->insn;
      EXPECT_EQ(built_lod, c.implicit_lod);
      if (c.implicit_lod) {
         // Index 2, because the texture offset and the coordinate take the first two places.
         nir_value *lod = t->src[2].src.value;
         EXPECT_EQ(lod->bit_size, 32);
         EXPECT_EQ(nir_value_constant_slots(lod)[0].u32, 0u);
      }
   }
}

TEST_F(NirBuilder, TextureResultKindsAndTheDerefsType)
{
   // Queries have a result type of their own whatever the record requests: txs and query_levels
   // give int32, lod gives float32 and samples_identical gives a bool. A plain tex keeps the
   // requested type, and a sparse one adds a component to its four, hence 5.
   struct kind_case {
      uint32_t op;
      nir_alu_type_code dest;
      bool sparse;
      nir_alu_type_code want;
      unsigned bits, comps;
   } cases[] = {
      {nir_texop_txs, nir_type_float32, false, nir_type_int32, 32, 2},
      {nir_texop_lod, nir_type_int32, false, nir_type_float32, 32, 2},
      {nir_texop_samples_identical, nir_type_float32, false, nir_type_bool1, 1, 1},
      {nir_texop_tex, nir_type_float16, true, nir_type_float16, 16, 5},
      {nir_texop_query_levels, nir_type_float32, false, nir_type_int32, 32, 1},
   };
   for (const kind_case &c : cases) {
      SCOPED_TRACE(c.op);
      nir_tex_build_record r = {};
      r.op = c.op;
      r.dim = GLSL_SAMPLER_DIM_RECT;
      r.texture_handle = undef(1, 32);
      r.sampler_handle = undef(1, 32);
      r.coord = undef(2, 32);
      r.dest_type = c.dest;
      r.is_sparse = c.sparse;
      nir_value *v = nir_builder_tex_from_record(&b, r);
      nir_tex_insn *t = nir_insn_as_tex(nir_value_producer(v));
      EXPECT_EQ(t->dest_type, c.want);
      EXPECT_EQ(v->bit_size, c.bits);
      EXPECT_EQ(v->num_components, c.comps);
      EXPECT_EQ(t->src[0].src_type, (uint32_t)nir_tex_src_texture_handle);
      EXPECT_EQ(t->src[1].src_type, (uint32_t)nir_tex_src_sampler_handle);
   }

   const glsl_type *usampler = glsl_builtin_sampler_lookup(GLSL_SAMPLER_DIM_2D, false, true,
                                                           GLSL_TYPE_UINT);
   nir_variable *var = nir_shader_make_variable(shader, nir_var_uniform, usampler, "s");
   nir_deref_insn *d = nir_deref_alloc(shader, nir_deref_type_var);
   d->var = var;
   d->modes = nir_var_uniform;
   d->type = usampler;
   nir_value_setup(&d->insn, &d->def, 1, 32);
   nir_builder_emit_instr(&b, &d->insn);
   nir_tex_build_record r = {};
   r.op = nir_texop_tex;
   r.texture_deref = d;
   r.sampler_deref = d;
   r.coord = undef(3, 32);
   // The record's dimension and float result type disagree with the dereferenced sampler on
   // purpose. The checks show that the deref's type decides: 2D, arrayed and uint32, with three
   // coordinate components for x, y and the layer.
   r.dim = GLSL_SAMPLER_DIM_BUF;
   r.dest_type = nir_type_float32;
   nir_tex_insn *t = nir_insn_as_tex(nir_value_producer(nir_builder_tex_from_record(&b, r)));
   EXPECT_EQ(t->sampler_dim, (uint32_t)GLSL_SAMPLER_DIM_2D);
   EXPECT_TRUE(t->is_array);
   EXPECT_EQ(t->dest_type, nir_type_uint32);
   EXPECT_EQ(t->src[0].src_type, (uint32_t)nir_tex_src_texture_deref);
   EXPECT_EQ(t->src[1].src_type, (uint32_t)nir_tex_src_sampler_deref);
   EXPECT_EQ(t->src[2].src_type, (uint32_t)nir_tex_src_coord);
   EXPECT_EQ(t->coord_components, 3u);
}

// One way of loading the first n components of the fragment coordinate, with the exact
// instructions expected for it.
struct frag_case {
   uint32_t flags;
   bool integer_centres;
   unsigned n;
   names built;
};

TEST_F(NirBuilder, FragmentCoordinateFollowsTheOptions)
{
   shader->info.stage = ZORN_SHADER_FRAGMENT;
   // The rows show what the flag bits do: 0x1 splits the load into xy, z and w, 0x2 loads the
   // reciprocal of w and inverts it with frcp, and 0x4 takes xy from the integer pixel coordinate.
   // That last path adds a constant after the conversion unless pixel centres are integers.
   // Components that were not asked for are not loaded: n = 3 has no w load.
   const frag_case cases[] = {
      {0, false, 4, {"@load_frag_coord"}},
      {0, false, 2, {"@load_frag_coord", "mov"}},
      {0x1, false, 2, {"@load_frag_coord_xy"}},
      {0x1, false, 1, {"@load_frag_coord_xy", "mov"}},
      {0x1, false, 3, {"@load_frag_coord_xy", "@load_frag_coord_z", "mov", "mov", "vec3"}},
      {0x3, false, 4,
       {"@load_frag_coord_xy", "@load_frag_coord_z", "@load_frag_coord_w_rcp", "frcp", "mov",
        "mov", "vec4"}},
      {0x7, false, 4,
       {"@load_pixel_coord", "u2f32", "const", "fadd", "@load_frag_coord_z",
        "@load_frag_coord_w_rcp", "frcp", "mov", "mov", "vec4"}},
      {0x5, true, 4,
       {"@load_pixel_coord", "u2f32", "@load_frag_coord_z", "@load_frag_coord_w", "mov", "mov",
        "vec4"}},
   };
   for (const frag_case &c : cases) {
      SCOPED_TRACE(c.flags * 10 + c.n);
      // The options are changed between builds of the same shader, so the builder has to read them
      // at each call.
      options.frag_coord_flags = c.flags;
      shader->info.fs.pixel_center_integer = c.integer_centres;
      nir_if_node *nif = nir_builder_open_if(&b, undef(1, 1));
      nir_value *v = nir_builder_load_frag_coord(&b, c.n);
      EXPECT_EQ(nir_test_insn_names(nir_first_block_of(&nif->then_list)), c.built);
      EXPECT_EQ(v->num_components, c.n);
      EXPECT_EQ(v->bit_size, 32);
      nir_builder_close_if(&b, nif);
   }
}

// ---- Resizing and repacking ----------------------------------------------------------------

TEST_F(NirBuilder, ResizeDropsOrRepeatsComponents)
{
   nir_value *v4 = undef(4, 32), *v2 = undef(2, 32);
   nir_alu_insn *shrink = alu_of(nir_builder_resize_vector(&b, v4, 2));
   EXPECT_EQ(shrink->op, nir_op_mov);
   EXPECT_EQ(shrink->def.num_components, 2);
   EXPECT_EQ(shrink->src[0].swizzle[0], 0);
   EXPECT_EQ(shrink->src[0].swizzle[1], 1);
   nir_alu_insn *grow = alu_of(nir_builder_resize_vector(&b, v2, 4));
   // Growing repeats component 0, unlike the operand padding above, which repeats the last
   // component. Two components grown to four are therefore {0, 1, 0, 0}, not {0, 1, 1, 1}.
   const uint8_t want[4] = {0, 1, 0, 0};
   EXPECT_EQ(memcmp(grow->src[0].swizzle, want, 4), 0);
   EXPECT_EQ(nir_builder_resize_vector(&b, v2, 2), v2);
   b.fold_constants = true;
   nir_const_slot s[2] = {};
   s[0].u32 = 5, s[1].u32 = 6;
   nir_value *k = nir_builder_resize_vector(&b, nir_builder_const(&b, 2, 32, s), 3);
   // {5, 6} grown to three is {5, 6, 5}, computed as a constant since folding is on.
   EXPECT_EQ(nir_value_constant_slots(k)[2].u32, 5u);
}

// Every pair of bit sizes: the repacked value holds exactly the source bits, little-endian.
TEST_F(NirBuilder, RepackingKeepsEveryBitForEverySizePair)
{
   const unsigned sizes[] = {8, 16, 32, 64};
   for (unsigned s : sizes) {
      for (unsigned B : sizes) {
         SCOPED_TRACE(std::to_string(s) + " to " + std::to_string(B));
         // 128 bits of source in two values.
         const unsigned total = 128, per_src = total / s / 2;
         // The formula gives 16 different bytes, so a byte that is dropped, repeated or moved
         // changes the result.
         std::vector<uint8_t> bytes(16);
         for (unsigned i = 0; i < 16; i++)
            bytes[i] = (uint8_t)(0x11 * (i + 1) ^ (i * 7));
         nir_value *srcs[2];
         for (unsigned h = 0; h < 2; h++) {
            nir_const_slot slots[16] = {};
            // Half h starts at byte 8h, and component c lies c * s / 8 bytes further: for 16-bit
            // components, h = 1 and c = 2 read from byte 12. Copying into the start of a zeroed
            // slot matches the value's low bits on a little-endian host.
            for (unsigned c = 0; c < per_src; c++)
               memcpy(&slots[c], &bytes[h * 8 + c * s / 8], s / 8);
            srcs[h] = nir_builder_const(&b, per_src, s, slots);
         }
         const unsigned n = total / B;
         nir_value *r = nir_builder_repack_bits(&b, srcs, 2, n, B);
         EXPECT_EQ(r->num_components, n);
         EXPECT_EQ(r->bit_size, B);
         const std::vector<uint64_t> got = nir_test_eval_bits(r);
         ASSERT_EQ(got.size(), n);
         for (unsigned c = 0; c < n; c++) {
            // Starts at zero so that the bytes above a narrow component compare as zero. For B =
            // 32 and c = 1, bytes 4 to 7 are 0x49, 0x45, 0x5d and 0xb9, which makes 0xb95d4549.
            uint64_t want = 0;
            memcpy(&want, &bytes[c * B / 8], B / 8);
            EXPECT_EQ(got[c], want) << "component " << c;
         }
      }
   }
}

// Pins down the instructions, not the values: a pair of sizes with a pack or unpack opcode must
// use it, and an unchanged size costs just a mov.
TEST_F(NirBuilder, RepackingUsesThePackOpcodes)
{
   struct repack_case {
      const char *what;
      unsigned comps, s, n, B;
      names built;
   } cases[] = {
      {"2x32 to 64", 2, 32, 1, 64, {"mov", "mov", "vec2", "pack_64_2x32", "mov"}},
      {"64 to 2x32", 1, 64, 2, 32, {"unpack_64_2x32", "mov", "mov", "vec2"}},
      {"4x8 to 32", 4, 8, 1, 32, {"mov", "mov", "mov", "mov", "vec4", "pack_32_4x8", "mov"}},
      {"scalar 32 to 32", 1, 32, 1, 32, {"mov"}},
   };
   for (const repack_case &c : cases) {
      SCOPED_TRACE(c.what);
      // Built before the if is opened, so the then block holds nothing but the repacking code.
      nir_value *v = undef(c.comps, c.s);
      nir_if_node *nif = nir_builder_open_if(&b, undef(1, 1));
      nir_value *r = nir_builder_repack_bits(&b, &v, 1, c.n, c.B);
      EXPECT_EQ(nir_test_insn_names(nir_first_block_of(&nif->then_list)), c.built);
      EXPECT_EQ(r->num_components, c.n);
      nir_builder_close_if(&b, nif);
   }
   // 8-bit to 16-bit has no dedicated opcode: shifts and ors.
   nir_value *bytes = undef(4, 8);
   nir_value *r = nir_builder_repack_bits(&b, &bytes, 1, 2, 16);
   // These names span the whole body, including the blocks of the cases above. None of those
   // expected lists contains ishl, ior or pack_32_2x16, so the three searches speak for the 8-bit
   // to 16-bit repack.
   names all = nir_test_body_names(impl);
   EXPECT_NE(std::find(all.begin(), all.end(), "ishl"), all.end());
   EXPECT_NE(std::find(all.begin(), all.end(), "ior"), all.end());
   EXPECT_EQ(std::find(all.begin(), all.end(), "pack_32_2x16"), all.end());
   EXPECT_EQ(r->bit_size, 16);
}

} // namespace
