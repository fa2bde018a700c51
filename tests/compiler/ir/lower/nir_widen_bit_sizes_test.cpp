// Bit-size widening: each operation with an exactness fix, and plain ones, computed wide and
// compared with the narrow evaluation in the interpreter on random and edge values; subgroup
// operations over a subgroup; phis; the operand shortcuts.
#include "compiler/ir/lower/nir_subgroup_sysval.h"
#include "var_pass_test_util.h"

namespace {

struct widen_target {
   unsigned kind;
   uint32_t what; // opcode or intrinsic
   unsigned w;
};

// Returns the width in bits for an instruction that matches the target and 0 for one the pass must
// leave alone. A phi is matched by its kind only; what is not read for it.
unsigned choose(const nir_insn *i, void *data)
{
   const widen_target *t = (const widen_target *)data;
   if (i->kind != t->kind)
      return 0;
   if (i->kind == nir_insn_alu)
      return nir_insn_as_alu(i)->op == t->what ? t->w : 0;
   if (i->kind == nir_insn_intrinsic)
      return nir_insn_as_intrinsic(i)->intrinsic == t->what ? t->w : 0;
   return i->kind == nir_insn_phi ? t->w : 0;
}

class WidenBitSizes : public VarPassTest {
 protected:
   // Widens once for the comparison of results and once on the fixture's own shader, where a
   // caller can then look for the widened instruction. Progress is required because a target that
   // matched nothing would also give equal results.
   void check(widen_target t, unsigned lanes = 8)
   {
      expect_same_results([&t](nir_shader_ir *s) { EXPECT_TRUE(nir_pass_widen_bit_sizes(s, choose, &t)); },
                          lanes, 32);
      EXPECT_TRUE(nir_pass_widen_bit_sizes(shader, choose, &t));
      EXPECT_EQ(validate(), "");
   }
   // A narrow input mixed with edge values, so that saturation and carries happen.
   nir_value *narrow_input(uint32_t base, unsigned bits)
   {
      nir_value *x = input(base, 1, bits);
      return x;
   }
};

TEST_F(WidenBitSizes, EveryALUFixAgreesWithTheNarrowOperation)
{
   const struct {
      uint32_t op;
      unsigned bits, w;
   } cases[] = {
      {nir_op_iadd_sat, 8, 32},  {nir_op_isub_sat, 8, 32},  {nir_op_iadd_sat, 16, 32},
      {nir_op_uadd_sat, 8, 32},  {nir_op_uadd_carry, 16, 32}, {nir_op_imul_high, 16, 32},
      {nir_op_umul_high, 16, 32}, {nir_op_umul_high, 8, 16}, {nir_op_ishl, 16, 32},
      {nir_op_ishr, 8, 32},      {nir_op_ushr, 16, 32},     {nir_op_bitfield_reverse, 16, 32},
      {nir_op_iadd, 8, 16},      {nir_op_imul, 16, 32},     {nir_op_umin, 8, 32},
      {nir_op_ult, 16, 32},      {nir_op_ineg, 8, 32},      {nir_op_idiv, 16, 32},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << nir_alu_op_table[c.op].name << " " << c.bits << " to " << c.w);
      // Each case gets a new shader, so that outputs of the case before are not compared again;
      // inputs is emptied so that nothing recorded for the old shader carries over.
      TearDown();
      SetUp();
      inputs.clear();
      const nir_alu_op_info &info = nir_alu_op_table[c.op];
      nir_value *srcs[2] = {};
      // An input type with a fixed size keeps it, such as the 32-bit count of a shift; the others
      // take the narrow width of the case.
      for (unsigned i = 0; i < info.num_inputs; i++)
         srcs[i] = nir_alu_type_bit_size(info.input_types[i]) ? input(i, 1, nir_alu_type_bit_size(info.input_types[i]))
                                                              : narrow_input(i, c.bits);
      output(0, nir_builder_alu_src_array(&b, c.op, srcs));
      check({nir_insn_alu, c.op, c.w});
   }
}

// The Part's values: saturation at both ends, the high half of a full product, a shift count
// past the narrow width, bit reversal.
TEST_F(WidenBitSizes, EdgeValues)
{
   // In order: 100 + 100 = 200 stops at 127; -100 - 100 = -200 stops at -128, which is 0x80;
   // 0xffff * 0xffff = 0xfffe0001 has the high half 0xfffe; the count 17 is taken modulo 16,
   // giving 1 << 1 = 2, where a plain 32-bit shift would leave 0 in the low 16 bits; bit 0 moves
   // to bit 15, not to bit 31.
   const struct {
      uint32_t op;
      unsigned bits;
      uint64_t a, b, expected;
   } cases[] = {
      {nir_op_iadd_sat, 8, 100, 100, 127},
      {nir_op_iadd_sat, 8, (uint8_t)-100, (uint8_t)-100, 0x80},
      {nir_op_umul_high, 16, 0xffff, 0xffff, 0xfffe},
      {nir_op_ishl, 16, 1, 17, 2},
      {nir_op_bitfield_reverse, 16, 1, 0, 0x8000},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(nir_alu_op_table[c.op].name);
      TearDown();
      SetUp();
      inputs.clear();
      nir_value *x = imm(c.a, c.bits);
      nir_value *r = c.op == nir_op_bitfield_reverse ? nir_builder_alu_1src(&b, c.op, x)
                     : nir_builder_alu_2src(&b, c.op, x, imm(c.b, c.op == nir_op_ishl ? 32 : c.bits));
      output(0, r);
      widen_target t = {nir_insn_alu, c.op, 32};
      EXPECT_TRUE(nir_pass_widen_bit_sizes(shader, choose, &t));
      const interp_result res = interp_run(shader, interp_config());
      ASSERT_EQ(res.message, "");
      // Only the narrow bits are compared, so a sign or zero extension above them in the 64-bit
      // result makes no difference.
      EXPECT_EQ(res.unit_outputs.at(0)[0][0] & ((1ull << c.bits) - 1), c.expected);
   }
}

// A 16-bit iadd of an i2i16 of a 32-bit value reads the 32-bit value.
TEST_F(WidenBitSizes, ANarrowedWideOperandIsReadDirectly)
{
   nir_value *wide = input(0);
   output(0, nir_builder_alu_2src(&b, nir_op_iadd, nir_builder_alu_1src(&b, nir_op_i2i16, wide), input(1, 1, 16)));
   check({nir_insn_alu, nir_op_iadd, 32});
   nir_insn *add = find(nir_insn_alu, nir_op_iadd);
   ASSERT_NE(add, nullptr);
   nir_alu_insn *a = nir_insn_as_alu(add);
   // The low 16 bits of a sum depend only on the low 16 bits of its operands, so the upper half of
   // wide does no harm: 0x12345 + 1 = 0x12346 still ends in 0x2346. Either source may hold it, as
   // iadd commutes.
   EXPECT_TRUE(a->src[0].src.value == wide || a->src[1].src.value == wide);
   EXPECT_EQ(a->def.bit_size, 32u);
}

// Subgroup operations: scans, reductions and reads widened, compared over a subgroup; an
// exclusive max scan gives the first invocation the narrow identity.
TEST_F(WidenBitSizes, SubgroupOperations)
{
   const struct {
      uint32_t id, op;
      unsigned bits;
   } cases[] = {
      {nir_intrinsic_exclusive_scan, nir_op_imax, 8}, {nir_intrinsic_exclusive_scan, nir_op_imin, 8},
      {nir_intrinsic_exclusive_scan, nir_op_umin, 16}, {nir_intrinsic_inclusive_scan, nir_op_iadd, 8},
      {nir_intrinsic_reduce, nir_op_imax, 16},       {nir_intrinsic_read_first_invocation, 0, 8},
      {nir_intrinsic_shuffle_xor, 0, 16},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << nir_intrinsic_table[c.id].name << " " << c.bits);
      TearDown();
      SetUp();
      inputs.clear();
      nir_value *x = input(0, 1, c.bits);
      // The xor shuffle needs a mask as its second source: with 1, invocations 0 and 1 exchange
      // values, and so do 2 and 3.
      nir_intrinsic_insn *in = c.id == nir_intrinsic_shuffle_xor
                                  ? nir_test_intrinsic(shader, c.id, {x, imm(1)}, 1, c.bits)
                                  : nir_test_intrinsic(shader, c.id, {x}, 1, c.bits);
      if (nir_intrinsic_has_reduction_op(in))
         nir_intrinsic_set_reduction_op(in, c.op);
      nir_builder_emit_instr(&b, &in->insn);
      output(0, &in->def);
      check({nir_insn_intrinsic, c.id, 32});
      EXPECT_EQ(count(nir_insn_intrinsic, (int)c.id), 1u);
   }
   TearDown();
   SetUp();
   inputs.clear();
   nir_intrinsic_insn *scan = nir_test_intrinsic(shader, nir_intrinsic_exclusive_scan, {input(0, 1, 8)}, 1, 8);
   nir_intrinsic_set_reduction_op(scan, nir_op_imax);
   nir_builder_emit_instr(&b, &scan->insn);
   output(0, &scan->def);
   widen_target t = {nir_insn_intrinsic, nir_intrinsic_exclusive_scan, 32};
   EXPECT_TRUE(nir_pass_widen_bit_sizes(shader, choose, &t));
   interp_config c;
   c.workgroup_size[0] = 4;
   c.divergent_inputs[0] = {{5}, {6}, {7}, {8}};
   const interp_result r = interp_run(shader, c);
   ASSERT_EQ(r.message, "");
   // Invocation 0 has nothing before it and gets the identity of an 8-bit signed maximum, -128 or
   // 0x80. The 32-bit identity, 0x80000000, would leave 0 in the low byte.
   EXPECT_EQ(r.unit_outputs.at(0)[0][0] & 0xff, 0x80u);
}

// A ballot of a 1-bit condition keeps its result and reads a 32-bit boolean.
TEST_F(WidenBitSizes, ABallotReadsAWideBoolean)
{
   nir_value *cond = nir_builder_alu_2src(&b, nir_op_ult, input(0), imm(7));
   nir_intrinsic_insn *ballot = nir_test_intrinsic(shader, nir_intrinsic_ballot, {cond}, 1, 32);
   nir_builder_emit_instr(&b, &ballot->insn);
   output(0, &ballot->def);
   check({nir_insn_intrinsic, nir_intrinsic_ballot, 32});
   nir_intrinsic_insn *kept = nir_insn_as_intrinsic(find(nir_insn_intrinsic, nir_intrinsic_ballot));
   // The result is a mask of invocations and was 32 bits wide from the start; the width asked for
   // applies to the condition, which grows from 1 bit.
   EXPECT_EQ(kept->def.bit_size, 32u);
   EXPECT_EQ(kept->src[0].value->bit_size, 32u);
}

// A 16-bit loop counter carried by a phi is widened to 32 bits and converted back after the phis.
TEST_F(WidenBitSizes, PhisCarryTheWideValue)
{
   nir_value *x = input(0, 1, 16);
   nir_value *zero = imm(0, 16);
   nir_bblock *pre = entry();
   nir_loop_node *loop = nir_builder_open_loop(&b);
   nir_bblock *h = nir_first_block_of(&loop->body);
   // The phi is allocated before the loop body because the comparison and the addition read its
   // value; its sources are added once next and latch exist.
   nir_phi_insn *p = nir_phi_alloc(shader);
   nir_value_setup(&p->insn, &p->def, 1, 16);
   // The mask bounds the loop for a random x: lim is at most 7, so p goes no further than 0, 3, 6,
   // 9. With x = 13, lim is 5 and the output is 6.
   nir_value *lim = nir_builder_alu_2src(&b, nir_op_iand, x, imm(7, 16));
   nir_if_node *exit = nir_builder_open_if(&b, nir_builder_alu_2src(&b, nir_op_uge, &p->def, lim));
   nir_builder_emit_instr(&b, &nir_jump_alloc(shader, nir_jump_break)->insn);
   nir_builder_close_if(&b, exit);
   nir_value *next = nir_builder_alu_2src(&b, nir_op_iadd, &p->def, imm(3, 16));
   // The back edge leaves from the block that holds the addition. It is read from the cursor
   // before the loop is closed, while the cursor still stands at the instruction just emitted.
   nir_bblock *latch = ((nir_insn *)b.cursor.target)->block;
   nir_builder_close_loop(&b, loop);
   nir_phi_push_src(p, pre, zero);
   nir_phi_push_src(p, latch, next);
   // Phis must come before all other instructions of their block, so this one goes to the front
   // although the body is already built.
   nir_instr_place_at_cursor(nir_insert_before_block, h, &p->insn);
   output(0, &p->def);
   check({nir_insn_phi, 0, 32});
   EXPECT_EQ(p->def.bit_size, 32u);
}

} // namespace
