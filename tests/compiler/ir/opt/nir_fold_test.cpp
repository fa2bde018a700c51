// Constant folding: the rules of each instruction kind as tables, the fold of every opcode
// checked bit for bit against the interpreter, and the shader's constant data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/consteval/nir_const_eval.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/opt/nir_fold.h"
#include "compiler/ir/nir_info.h"
#include "interp_test_build.h"
#include "util/mem/memctx.h"

namespace {

// Runs constant folding over small shaders and checks what each output reads afterwards: a
// constant, a select, an undefined value or the untouched instruction. The pass redirects readers,
// so tests keep the output instruction and look at its operand instead of at the folded
// instruction. Derived fixtures add the shader's constant data and texture instructions, whose
// operands and opcodes the pass changes in place. The last test folds random constant operands for
// a wide range of opcodes and compares the shader's outcome in the interpreter before and after.
class FoldTest : public InterpTest {
 protected:
   // The constant slots an output reads after folding, or null when it reads no constant.
   const nir_const_slot *output_const(nir_intrinsic_insn *out)
   {
      return nir_value_constant_slots(out->src[0].value);
   }
   // Gives the value a reader, as wide as the value itself, through which the result of the fold
   // can be found. Each output takes the next base, so several in one shader stay apart.
   nir_intrinsic_insn *out(nir_value *v)
   {
      nir_intrinsic_insn *o = intr(entry(), nir_intrinsic_unit_test_output, {v},
                                   v->num_components);
      nir_intrinsic_set_base(o, next_base++);
      return o;
   }
   nir_value *fimm(double v, unsigned bits = 32)
   {
      // imm takes raw bits, so the number is first encoded at the wanted width and its slot passed
      // on as an integer.
      return imm(entry(), nir_const_value_make_float(v, bits).u64, bits);
   }
   nir_alu_insn *select(nir_value *cond, uint64_t a, uint64_t b, unsigned bits = 32)
   {
      return alu(entry(), nir_op_bcsel, {cond, imm(entry(), a, bits), imm(entry(), b, bits)});
   }
   // Depends on the lane, so it cannot fold. Each call builds a new comparison, so two calls give
   // two different values although they compute the same.
   nir_value *condition() { return op(entry(), nir_op_ieq, {lane_index(entry()), imm(entry(), 0)}); }
   uint32_t next_base = 0;
};

TEST_F(FoldTest, AddOfConstantsBecomesOneConstantOfTheResultWidth)
{
   // 3 + 0xfffe is 0x10001, and 16 bits keep 1. A sum computed at a greater width and not cut back
   // would show here.
   nir_alu_insn *add = alu(entry(), nir_op_iadd, {imm(entry(), 3, 16), imm(entry(), 0xfffe, 16)});
   nir_intrinsic_insn *o = out(&add->def);
   EXPECT_TRUE(nir_pass_fold_constants(shader));
   const nir_const_slot *c = output_const(o);
   ASSERT_NE(c, nullptr);
   EXPECT_EQ(o->src[0].value->bit_size, 16);
   EXPECT_EQ(c[0].u16, 1);
   EXPECT_FALSE(nir_pass_fold_constants(shader));
}

TEST_F(FoldTest, AddOfAConstantAndAnUndefinedValueStays)
{
   nir_undef_insn *u = nir_undef_alloc(shader, 1, 32);
   nir_instr_place_at_cursor(nir_insert_after_block, entry(), &u->insn);
   // One constant operand is not enough: the undefined one has no slots to compute with, and the
   // pass does not choose a value for it.
   nir_intrinsic_insn *o = out(op(entry(), nir_op_iadd, {imm(entry(), 3), &u->def}));
   EXPECT_FALSE(nir_pass_fold_constants(shader));
   EXPECT_EQ(output_const(o), nullptr);
}

TEST_F(FoldTest, ArithmeticThroughASelectOfConstantsBecomesASelect)
{
   nir_value *cond = condition();
   nir_alu_insn *sel = select(cond, 1, 2);
   // 3 + (cond ? 1 : 2) turns into cond ? 4 : 5, so the addition is done at compile time for both
   // arms.
   nir_intrinsic_insn *o = out(op(entry(), nir_op_iadd, {imm(entry(), 3), &sel->def}));
   EXPECT_TRUE(nir_pass_fold_constants(shader));
   nir_insn *p = nir_value_producer(o->src[0].value);
   ASSERT_EQ(p->kind, nir_insn_alu);
   nir_alu_insn *r = nir_insn_as_alu(p);
   ASSERT_EQ(r->op, nir_op_bcsel);
   // The new select reads the very same condition value; only its arms are new.
   EXPECT_EQ(r->src[0].src.value, cond);
   EXPECT_EQ(nir_value_constant_slots(r->src[1].src.value)[0].u32, 4u);
   EXPECT_EQ(nir_value_constant_slots(r->src[2].src.value)[0].u32, 5u);
}

TEST_F(FoldTest, SelectsThatCannotFold)
{
   struct row {
      const char *name;
      uint32_t op;
      bool two_conditions;
      unsigned bits;
   };
   const row rows[] = {
      {"different conditions", nir_op_iadd, true, 32},
      {"fneg of a select", nir_op_fneg, false, 32},
      {"mov of a select", nir_op_mov, false, 32},
      {"64-bit result", nir_op_iadd, false, 64},
   };
   for (const row &r : rows) {
      nir_value *c1 = condition();
      // For two conditions the second one tests another lane number, so the arms of the two
      // selects do not pair up.
      nir_value *c2 = r.two_conditions ? op(entry(), nir_op_ine, {lane_index(entry()), imm(entry(), 1)}) : c1;
      nir_alu_insn *a = select(c1, 1, 2, r.bits);
      nir_alu_insn *user;
      if (nir_alu_op_table[r.op].num_inputs == 1) {
         user = alu(entry(), r.op, {&a->def});
      } else {
         nir_alu_insn *b = select(c2, 5, 6, r.bits);
         user = alu(entry(), r.op, {&a->def, &b->def});
      }
      nir_intrinsic_insn *o = out(&user->def);
      // The result is ignored, because what matters is that the output still reads the user. The
      // instructions of earlier rows are still in the shader on each run.
      nir_pass_fold_constants(shader);
      EXPECT_EQ(o->src[0].value, &user->def) << r.name;
   }
}

TEST_F(FoldTest, DerivativesOfConstants)
{
   nir_intrinsic_insn *finite = out(val(entry(), nir_intrinsic_ddx, {fimm(5.0)}));
   // A derivative is a difference between neighbours. For a finite constant that is 0, but
   // infinity minus infinity is NaN, so the fold may not answer 0 for every constant.
   nir_intrinsic_insn *inf = out(val(entry(), nir_intrinsic_ddy_fine, {fimm(INFINITY)}));
   EXPECT_TRUE(nir_pass_fold_constants(shader));
   ASSERT_NE(output_const(finite), nullptr);
   ASSERT_NE(output_const(inf), nullptr);
   EXPECT_EQ(output_const(finite)[0].f32, 0.0f);
   EXPECT_TRUE(std::isnan(output_const(inf)[0].f32));
}

TEST_F(FoldTest, ConditionalDiscardsOfConstants)
{
   // A condition that is false removes the discard, and one that is true turns it into the form
   // without a condition.
   intr(entry(), nir_intrinsic_terminate_if, {imm(entry(), 0, 1)});
   intr(entry(), nir_intrinsic_demote_if, {imm(entry(), 1, 1)});
   EXPECT_TRUE(nir_pass_fold_constants(shader));
   std::vector<uint32_t> ids;
   for (nir_insn *i = nir_block_first_insn(entry()); i; i = nir_insn_next(i))
      if (i->kind == nir_insn_intrinsic)
         ids.push_back(nir_insn_as_intrinsic(i)->intrinsic);
   // One entry proves both at once: the terminate left no trace, and the demote lost its
   // condition.
   EXPECT_EQ(ids, std::vector<uint32_t>{nir_intrinsic_demote});
}

TEST_F(FoldTest, InverseBallotOfConstants)
{
   struct row {
      uint64_t value;
      int expected; // -1: not folded
   };
   // All ones hold for any lane and zero for none, so these have one answer everywhere. The mask 1
   // is true for lane 0 alone and has to stay a run-time question.
   for (const row &r : {row{0xffffffff, 1}, row{0, 0}, row{1, -1}}) {
      nir_intrinsic_insn *o =
         out(val(entry(), nir_intrinsic_inverse_ballot, {imm(entry(), r.value)}, 1, 1));
      nir_pass_fold_constants(shader);
      const nir_const_slot *c = output_const(o);
      if (r.expected < 0) {
         EXPECT_EQ(c, nullptr) << r.value;
      } else {
         ASSERT_NE(c, nullptr) << r.value;
         EXPECT_EQ(o->src[0].value->bit_size, 1);
         EXPECT_EQ(c[0].u8, r.expected) << r.value;
      }
   }
}

TEST_F(FoldTest, SubgroupOperationsOfConstants)
{
   nir_value *seven = imm(entry(), 7);
   nir_intrinsic_insn *bcast = out(val(entry(), nir_intrinsic_read_first_invocation, {seven}));
   nir_intrinsic_insn *vote = out(val(entry(), nir_intrinsic_vote_ieq, {seven}, 1, 1));
   nir_intrinsic_insn *ballot =
      out(val(entry(), nir_intrinsic_ballot, {imm(entry(), 0, 1)}, 4, 32));
   EXPECT_TRUE(nir_pass_fold_constants(shader));
   // A broadcast of a constant is that constant, so the output reads the existing value and no
   // copy of it.
   EXPECT_EQ(bcast->src[0].value, seven);
   // All lanes hold the same 7, so the vote on equality is true.
   ASSERT_NE(output_const(vote), nullptr);
   EXPECT_EQ(output_const(vote)[0].u8, 1);
   ASSERT_NE(output_const(ballot), nullptr);
   // The folded ballot must keep the four components of the intrinsic, not just the one its
   // operand has.
   EXPECT_EQ(ballot->src[0].value->num_components, 4);
}

class FoldConstantDataTest : public FoldTest {
 protected:
   // Fills the data so that the byte at offset n holds n + 1, which lets a loaded word show which
   // bytes it came from. The shader owns the memory.
   void SetUp() override
   {
      FoldTest::SetUp();
      shader->constant_data_size = 16;
      shader->constant_data = memctx_alloc(shader, 16);
      for (unsigned i = 0; i < 16; i++)
         ((uint8_t *)shader->constant_data)[i] = (uint8_t)(i + 1);
   }
   // Reads n 32-bit components at base + offset. The range limits the offset and is independent of
   // how much data there is.
   nir_intrinsic_insn *load(nir_value *offset, uint32_t base, uint32_t range, unsigned n = 1)
   {
      nir_intrinsic_insn *in = intr(entry(), nir_intrinsic_load_constant, {offset}, n, 32);
      nir_intrinsic_set_base(in, base);
      nir_intrinsic_set_range(in, range);
      return in;
   }
};

TEST_F(FoldConstantDataTest, LoadsAtConstantOffsetsAreFoldedAndTheDataFreed)
{
   nir_intrinsic_insn *o = out(&load(imm(entry(), 4), 0, 16, 2)->def);
   EXPECT_TRUE(nir_pass_fold_constants(shader));
   ASSERT_NE(output_const(o), nullptr);
   // Bytes 4 to 7 hold 5, 6, 7 and 8, with the lowest address in the lowest byte; the second
   // component goes on from byte 8.
   EXPECT_EQ(output_const(o)[0].u32, 0x08070605u);
   EXPECT_EQ(output_const(o)[1].u32, 0x0c0b0a09u);
   // No load is left that could read the data, so the pass drops both pointer and size.
   EXPECT_EQ(shader->constant_data, nullptr);
   EXPECT_EQ(shader->constant_data_size, 0u);
}

TEST_F(FoldConstantDataTest, ALoadPastItsRangeIsUndefined)
{
   // Offset 8 is the first byte outside a range of 8. The data has 16 bytes, so it is the range
   // and not the data that makes this load undefined.
   nir_intrinsic_insn *o = out(&load(imm(entry(), 8), 0, 8)->def);
   EXPECT_TRUE(nir_pass_fold_constants(shader));
   EXPECT_EQ(nir_value_producer(o->src[0].value)->kind, nir_insn_undef);
   EXPECT_EQ(shader->constant_data_size, 0u);
}

TEST_F(FoldConstantDataTest, ALoadTheDataDoesNotCoverIsUndefinedAndReadsNothing)
{
   // base + offset lies inside the range but past the end of the data.
   nir_intrinsic_insn *o = out(&load(imm(entry(), 12), 8, 64, 1)->def);
   EXPECT_TRUE(nir_pass_fold_constants(shader));
   EXPECT_EQ(nir_value_producer(o->src[0].value)->kind, nir_insn_undef);
}

TEST_F(FoldConstantDataTest, TheRangeEndsAComponentShort)
{
   // Two components from offset 2 of a range of 4: the second takes the two bytes left.
   nir_intrinsic_insn *o = out(&load(imm(entry(), 2), 0, 4, 2)->def);
   EXPECT_TRUE(nir_pass_fold_constants(shader));
   ASSERT_NE(output_const(o), nullptr);
   // Bytes 2 and 3 hold 3 and 4, and the rest of this component lies past the range and reads as
   // zero. The next component starts at offset 6, wholly outside, and is zero as well.
   EXPECT_EQ(output_const(o)[0].u32, 0x00000403u);
   EXPECT_EQ(output_const(o)[1].u32, 0u);
}

TEST_F(FoldConstantDataTest, ADynamicLoadKeepsTheData)
{
   // The offset is four times the lane index and known only at run time, so this load has to find
   // the data in place.
   nir_intrinsic_insn *o = out(&load(op(entry(), nir_op_ishl, {lane_index(entry()), imm(entry(), 2)}), 0, 16)->def);
   // This load does fold, which is why the pass reports a change although the data stays.
   out(&load(imm(entry(), 0), 0, 16)->def);
   EXPECT_TRUE(nir_pass_fold_constants(shader));
   EXPECT_EQ(output_const(o), nullptr);
   EXPECT_NE(shader->constant_data, nullptr);
   EXPECT_EQ(shader->constant_data_size, 16u);
}

TEST_F(FoldTest, ConstantVariablesWithInitializers)
{
   // const uint table[4] = {10, 11, 12, 13}, and an all-zero array.
   const glsl_type *arr = glsl_array_of(glsl_uint_type(), 4, 0);
   // Makes a constant array with its initializer. The allocations are zeroed and belong to the
   // shader; the zero array sets only the null mark and has no element list, so a fold must not
   // look for elements there.
   auto make_var = [&](bool zero) {
      nir_variable *v = nir_shader_make_variable(shader, nir_var_mem_constant, arr, "table");
      auto *init = (nir_const_init *)memctx_zalloc(shader, sizeof(nir_const_init));
      init->is_null = zero;
      if (!zero) {
         init->num_elements = 4;
         init->elements = (nir_const_init **)memctx_zalloc(shader, 4 * sizeof(void *));
         for (unsigned i = 0; i < 4; i++) {
            init->elements[i] = (nir_const_init *)memctx_zalloc(shader, sizeof(nir_const_init));
            init->elements[i]->values[0].u32 = 10 + i;
         }
      }
      v->constant_initializer = init;
      return v;
   };
   nir_variable *table = make_var(false), *zeros = make_var(true);
   nir_intrinsic_insn *in_range =
      out(load_deref(entry(), deref_array(entry(), deref_var(entry(), table), imm(entry(), 2))));
   // Index 4 is one past the end, so the initializer has no element for it and the load is left
   // alone.
   nir_intrinsic_insn *out_of_range =
      out(load_deref(entry(), deref_array(entry(), deref_var(entry(), table), imm(entry(), 4))));
   nir_intrinsic_insn *dynamic = out(load_deref(
      entry(), deref_array(entry(), deref_var(entry(), table), lane_index(entry()))));
   nir_intrinsic_insn *zero =
      out(load_deref(entry(), deref_array(entry(), deref_var(entry(), zeros), imm(entry(), 3))));
   EXPECT_TRUE(nir_pass_fold_constants(shader));
   ASSERT_NE(output_const(in_range), nullptr);
   EXPECT_EQ(output_const(in_range)[0].u32, 12u);
   EXPECT_EQ(output_const(out_of_range), nullptr);
   EXPECT_EQ(output_const(dynamic), nullptr);
   // An index into the zero array gives a constant 0 from the null mark alone.
   ASSERT_NE(output_const(zero), nullptr);
   EXPECT_EQ(output_const(zero)[0].u32, 0u);
}

TEST_F(FoldTest, ConstantOutputOffsetsMoveIntoBaseAndLocation)
{
   shader->info.stage = ZORN_SHADER_VERTEX;
   nir_intrinsic_insn *st =
      intr(entry(), nir_intrinsic_store_output, {imm(entry(), 1, 32, 4), imm(entry(), 2)}, 4);
   nir_intrinsic_set_base(st, 5);
   nir_intrinsic_set_write_mask(st, 0xf);
   nir_intrinsic_set_io_semantics(st, 32 | (1u << 7));
   EXPECT_TRUE(nir_pass_fold_constants(shader));
   // The constant offset 2 moves into the base, 5 + 2 = 7, and below into the location in the low
   // seven bits of the semantics, 32 + 2 = 34.
   EXPECT_EQ(nir_intrinsic_base(st), 7u);
   EXPECT_EQ(nir_intrinsic_io_semantics(st) & 0x7f, 34u);
   // Starts as 1, so the comparison with 0 can succeed only if the call has written the value.
   uint64_t offset = 1;
   ASSERT_TRUE(nir_value_const_u64(st->src[1].value, &offset));
   // The offset must be zeroed together with the move. Left at 2 it would count twice, and each
   // further run would add it again.
   EXPECT_EQ(offset, 0u);
   EXPECT_FALSE(nir_pass_fold_constants(shader));

   // Outputs that the shader keeps as they are.
   shader->info.no_output_offset_fold = 1;
   nir_intrinsic_insn *kept =
      intr(entry(), nir_intrinsic_store_output, {imm(entry(), 1), imm(entry(), 3)}, 1);
   nir_intrinsic_set_write_mask(kept, 1);
   nir_intrinsic_set_io_semantics(kept, 32 | (1u << 7));
   // The first store has nothing left to move and the second is held back by the shader's setting,
   // so the whole run changes nothing.
   EXPECT_FALSE(nir_pass_fold_constants(shader));
   EXPECT_EQ(nir_intrinsic_base(kept), 0u);
}

class FoldTexTest : public FoldTest {
 protected:
   // Takes the operands as pairs of kind and value and keeps their order. The source array is
   // sized when the instruction is allocated, so all operands have to be known at the call.
   nir_tex_insn *tex(uint32_t texop, std::initializer_list<std::pair<uint32_t, nir_value *>> srcs)
   {
      nir_tex_insn *t = nir_tex_alloc(shader, (unsigned)srcs.size());
      unsigned i = 0;
      for (auto [kind, v] : srcs) {
         t->src[i].src_type = kind;
         t->src[i].src.value = v;
         i++;
      }
      t->op = texop;
      t->sampler_dim = 1;
      t->coord_components = 2;
      t->dest_type = nir_type_float32;
      nir_value_setup(&t->insn, &t->def, 4, 32);
      nir_instr_place_at_cursor(nir_insert_after_block, entry(), &t->insn);
      return t;
   }
   bool has_src(nir_tex_insn *t, uint32_t kind)
   {
      // Goes by the current number of sources, as the pass shortens the list when it drops one.
      for (unsigned i = 0; i < t->num_srcs; i++)
         if (t->src[i].src_type == kind)
            return true;
      return false;
   }
   nir_value *coord() { return imm(entry(), 0, 32, 2); }
};

TEST_F(FoldTexTest, ConstantOperandsOfTextureInstructions)
{
   // Negative zero biases nothing either, so the sample becomes a plain one. NaN, in the next
   // instruction, is not equal to zero and keeps its bias.
   nir_tex_insn *bias = tex(nir_texop_txb, {{nir_tex_src_coord, coord()}, {nir_tex_src_bias, fimm(-0.0)}});
   nir_tex_insn *nan_bias = tex(nir_texop_txb, {{nir_tex_src_coord, coord()}, {nir_tex_src_bias, fimm(NAN)}});
   // Both gradients are zero, the second as -0.0 in each component (0x80000000), so the sample can
   // name its level directly.
   nir_tex_insn *txd = tex(nir_texop_txd, {{nir_tex_src_coord, coord()},
                                           {nir_tex_src_ddx, imm(entry(), 0, 32, 2)},
                                           {nir_tex_src_ddy, imm(entry(), 0x80000000, 32, 2)}});
   // The same zero gradients, but together with a minimum level the instruction has to keep its
   // form.
   nir_tex_insn *txd_min = tex(nir_texop_txd, {{nir_tex_src_coord, coord()},
                                               {nir_tex_src_ddx, imm(entry(), 0, 32, 2)},
                                               {nir_tex_src_ddy, imm(entry(), 0, 32, 2)},
                                               {nir_tex_src_min_lod, fimm(1.0)}});
   // The constant indices are added to the fields, 1 + 3 = 4 for the texture and 0 + 2 = 2 for the
   // sampler, and the zero texel offset drops out. Only the coordinate is left as a source.
   nir_tex_insn *indexed = tex(nir_texop_tex, {{nir_tex_src_coord, coord()},
                                               {nir_tex_src_texture_offset, imm(entry(), 3)},
                                               {nir_tex_src_sampler_offset, imm(entry(), 2, 16)},
                                               {nir_tex_src_offset, imm(entry(), 0, 32, 2)}});
   indexed->texture_index = 1;
   EXPECT_TRUE(nir_pass_fold_constants(shader));
   EXPECT_EQ(bias->op, nir_texop_tex);
   EXPECT_FALSE(has_src(bias, nir_tex_src_bias));
   EXPECT_EQ(nan_bias->op, nir_texop_txb);
   EXPECT_EQ(txd->op, nir_texop_txl);
   EXPECT_TRUE(has_src(txd, nir_tex_src_lod));
   EXPECT_FALSE(has_src(txd, nir_tex_src_ddx));
   EXPECT_EQ(txd_min->op, nir_texop_txd);
   EXPECT_EQ(indexed->texture_index, 4u);
   EXPECT_EQ(indexed->sampler_index, 2u);
   EXPECT_EQ(indexed->num_srcs, 1u);
   EXPECT_FALSE(nir_pass_fold_constants(shader));
}

// Every opcode whose operands and result are 32-bit (or 1-bit results) and whose evaluator
// exists: the fold of random constant operands, through random swizzles, gives exactly the
// bits the interpreter computes from the unfolded instruction.
TEST(FoldOracleTest, EveryOpcodeAgreesWithTheInterpreterBitForBit)
{
   // A fixed seed makes every run try the same operands and swizzles.
   std::mt19937_64 rng(46);
   const nir_compiler_options options = {};
   unsigned folded_ops = 0;
   for (uint32_t op = 0; op < NIR_ALU_OP_COUNT; op++) {
      const nir_alu_op_info &info = nir_alu_op_table[op];
      if (!nir_const_eval_lookup(op) || !info.num_inputs)
         continue;
      bool simple = true;
      for (unsigned i = 0; i < info.num_inputs; i++) {
         const unsigned bits = nir_alu_type_bit_size(info.input_types[i]);
         // A bit size of 0 marks an operand without a fixed width, which can be built as 32 bits
         // just like one declared so. Booleans are left out, since the operands below are 32-bit
         // constants.
         simple &= (bits == 0 || bits == 32) && nir_alu_type_base(info.input_types[i]) != nir_type_bool;
      }
      const unsigned out_bits = nir_alu_type_bit_size(info.output_type);
      if (!simple || (out_bits != 0 && out_bits != 32 && out_bits != 1))
         continue;
      for (unsigned trial = 0; trial < 4; trial++) {
         // Each trial has a shader of its own, so nothing folded or allocated for one reaches the
         // next.
         void *ctx = memctx_create(nullptr);
         nir_shader_ir *s = nir_shader_ir_create(ctx, ZORN_SHADER_COMPUTE, &options);
         nir_func_record *f = nir_shader_add_function(s, "main");
         f->is_entrypoint = 1;
         nir_func_body *impl = nir_function_make_impl(f);
         nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, nir_impl_entry_block(impl));
         // An opcode with a fixed result size sets its own width. For the others a random width
         // from 1 to 4 applies to the result and to each operand without a fixed size.
         const unsigned n = info.output_size ? 1 : 1 + (unsigned)(rng() % 4);
         nir_alu_insn *alu = nir_alu_alloc(s, op);
         for (unsigned i = 0; i < info.num_inputs; i++) {
            const unsigned comps = info.input_sizes[i] ? info.input_sizes[i] : n;
            nir_const_slot slots[16] = {};
            // About a third of the components are small numbers from 0 to 7, which bring up zeros,
            // equal operands and short shifts. The rest are arbitrary bit patterns, among which
            // NaNs and infinities can occur.
            for (unsigned k = 0; k < 4; k++)
               slots[k].u32 = rng() % 3 == 0 ? (uint32_t)(rng() % 8) : (uint32_t)rng();
            alu->src[i].src.value = nir_builder_const(&b, 4, 32, slots);
            // The constants have four components, so any swizzle from 0 to 3 reads a real one.
            for (unsigned k = 0; k < comps; k++)
               alu->src[i].swizzle[k] = (uint8_t)(rng() % 4);
         }
         const unsigned comps = info.output_size ? info.output_size : n;
         // A result without a fixed width gets 32 bits, to match its operands.
         nir_value_setup(&alu->insn, &alu->def, comps, out_bits ? out_bits : 32);
         nir_builder_emit_instr(&b, &alu->insn);
         nir_intrinsic_insn *o = nir_intrinsic_alloc(s, nir_intrinsic_unit_test_output);
         o->num_components = (uint8_t)comps;
         o->src[0].value = &alu->def;
         nir_builder_emit_instr(&b, &o->insn);

         interp_config cfg;
         // The fold rewrites the shader in place, so the reference has to be computed first.
         const interp_result before = interp_run(s, cfg);
         // Operands on which the interpreter does not finish normally give no reference to compare
         // with, so that trial is passed over.
         if (before.status == interp_ok) {
            EXPECT_TRUE(nir_pass_fold_constants(s)) << info.name;
            EXPECT_NE(nir_value_constant_slots(o->src[0].value), nullptr) << info.name;
            const interp_result after = interp_run(s, cfg);
            EXPECT_EQ(interp_compare(before, after), "") << info.name;
            // Counted on the first trial alone, so that the sum is of opcodes and not of trials.
            folded_ops += trial == 0;
         }
         memctx_free(ctx);
      }
   }
   // The filters above skip quietly, so this makes sure that more than 150 opcodes were really
   // compared.
   EXPECT_GT(folded_ops, 150u);
}

} // namespace
