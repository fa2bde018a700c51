// The common-subexpression set: equality, hash, insertion and flag merging, the dominance
// filter of the pass, and the operand comparisons.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "compiler/ir/opt/nir_cse.h"
#include "compiler/ir/analysis/nir_dominance.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/opt/nir_late_cleanups.h"
#include "compiler/ir/opt/nir_opt.h"
#include "interp_test_build.h"

namespace {

// Offers hand-built instructions to the common-subexpression set and checks which it takes as
// equal, which entry it returns and how the entry's flags change; other tests run the whole pass
// over branches and loops. Looking up an instruction returns null when it is to be kept, whether
// it was inserted, is already the entry or may not enter, and otherwise returns the earlier equal
// instruction. The set leaves the duplicate in its block, so tests detach it themselves after a
// match. Equality and hash are tested together, because a match is lost if two equal instructions
// hash differently.
class CseTest : public InterpTest {
 protected:
   void SetUp() override
   {
      InterpTest::SetUp();
      nir_cse_set_create(&set, nullptr);
   }
   void TearDown() override
   {
      // The set's entries point at instructions of the shader, so it goes before the base fixture
      // tears down.
      nir_cse_set_destroy(&set);
      InterpTest::TearDown();
   }
   void expect_equal(nir_insn *a, nir_insn *b, bool equal)
   {
      EXPECT_EQ(nir_cse_instrs_equal(a, b), equal);
      // The hash is compared only for equal instructions. Unequal ones may collide, so nothing is
      // expected of theirs.
      if (equal) {
         EXPECT_EQ(nir_cse_hash_instr(a), nir_cse_hash_instr(b));
      }
   }
   nir_intrinsic_insn *load_input(uint64_t semantics)
   {
      // All loads share one offset value, so that they differ in nothing but their semantics. It
      // is made on first use and therefore stands before the loads that read it.
      if (!offset)
         offset = imm(entry(), 0);
      nir_intrinsic_insn *in = intr(entry(), nir_intrinsic_load_input, {offset}, 1, 32);
      nir_intrinsic_set_io_semantics(in, semantics);
      return in;
   }
   nir_cse_set set;
   nir_value *offset = nullptr;
};

TEST_F(CseTest, CommutingOperandsAreOneKey)
{
   nir_value *a = divergent_input(entry(), 0), *b = divergent_input(entry(), 1);
   expect_equal(&alu(entry(), nir_op_fadd, {a, b})->insn, &alu(entry(), nir_op_fadd, {b, a})->insn,
                true);
   // a - b and b - a differ, so the order of operands must count for this opcode.
   expect_equal(&alu(entry(), nir_op_fsub, {a, b})->insn, &alu(entry(), nir_op_fsub, {b, a})->insn,
                false);
}

TEST_F(CseTest, WrapFlagsCountAndFloatControlsMerge)
{
   nir_value *a = divergent_input(entry(), 0), *b = divergent_input(entry(), 1);
   nir_alu_insn *plain = alu(entry(), nir_op_iadd, {a, b});
   nir_alu_insn *nsw = alu(entry(), nir_op_iadd, {a, b});
   // A promise not to wrap is part of what the instruction means. The plain add makes no such
   // promise, so neither may stand in for the other.
   nsw->flags = NIR_ALU_NO_SIGNED_WRAP;
   expect_equal(&plain->insn, &nsw->insn, false);

   nir_alu_insn *mul = alu(entry(), nir_op_fmul, {a, b});
   nir_alu_insn *exact = alu(entry(), nir_op_fmul, {a, b});
   // The float controls share the flags field with the wrap bits and lie above them, hence the
   // shift.
   exact->flags = (uint8_t)(FP_MATH_EXACT << NIR_ALU_FP_MATH_SHIFT);
   output(entry(), 0, &exact->def);
   expect_equal(&mul->insn, &exact->insn, true);
   EXPECT_EQ(nir_cse_set_find_or_insert(&set, &mul->insn, nullptr), nullptr);
   // The match is the earlier instruction, and it has to serve the readers of both from now on.
   EXPECT_EQ(nir_cse_set_find_or_insert(&set, &exact->insn, nullptr), &mul->insn);
   nir_instr_detach(&exact->insn);
   // The entry was inserted without the exact bit and has gained it from the duplicate: a reader
   // that asked for an exact result must not end up with a looser one.
   EXPECT_EQ(nir_alu_fp_math_ctrl(mul) & FP_MATH_EXACT, FP_MATH_EXACT);
}

TEST_F(CseTest, NoSignedZeroIsKeptOnlyWhenBothHadIt)
{
   for (bool second_has_it : {false, true}) {
      // A fresh set for each round. Otherwise the second round's first load would match the entry
      // left by the first round.
      nir_cse_set_destroy(&set);
      nir_cse_set_create(&set, nullptr);
      nir_intrinsic_insn *first = load_input(NIR_IO_NO_SIGNED_ZERO | 3);
      // The loads count as equal with or without the flag, so it takes part in neither equality
      // nor hash. The rest of the semantics, 3, is the same in both.
      nir_intrinsic_insn *second = load_input(second_has_it ? NIR_IO_NO_SIGNED_ZERO | 3 : 3);
      expect_equal(&first->insn, &second->insn, true);
      nir_cse_set_find_or_insert(&set, &first->insn, nullptr);
      EXPECT_EQ(nir_cse_set_find_or_insert(&set, &second->insn, nullptr), &first->insn);
      nir_instr_detach(&second->insn);
      // The flag permits ignoring the sign of a zero. After the merge one load serves both sets of
      // readers, so the permission survives only if both loads gave it: in the round with false,
      // the first load loses it.
      EXPECT_EQ((nir_intrinsic_io_semantics(first) & NIR_IO_NO_SIGNED_ZERO) != 0, second_has_it);
   }
}

TEST_F(CseTest, AnInstructionOfferedTwiceIsTheEntry)
{
   nir_alu_insn *add = alu(entry(), nir_op_iadd, {divergent_input(entry(), 0), imm(entry(), 1)});
   EXPECT_EQ(nir_cse_set_find_or_insert(&set, &add->insn, nullptr), nullptr);
   // Returning the instruction as its own match would tell the caller to replace it with itself,
   // so null is expected here as well.
   EXPECT_EQ(nir_cse_set_find_or_insert(&set, &add->insn, nullptr), nullptr);
}

TEST_F(CseTest, EveryEntryIsFoundAfterTheSetGrows)
{
   // Far more entries than the first slot array holds, so that it doubles several times.
   nir_value *a = divergent_input(entry(), 0);
   std::vector<nir_value *> k;
   std::vector<nir_alu_insn *> first;
   for (int i = 0; i < 300; i++) {
      k.push_back(imm(entry(), i));
      first.push_back(alu(entry(), nir_op_iadd, {a, k.back()}));
      EXPECT_EQ(nir_cse_set_find_or_insert(&set, &first.back()->insn, nullptr), nullptr);
   }
   // Looked up from the last to the first and with the operands exchanged, so that each lookup
   // relies on the commuting hash after the slots have moved.
   for (int i = 299; i >= 0; i--) {
      nir_alu_insn *again = alu(entry(), nir_op_iadd, {k[i], a});
      EXPECT_EQ(nir_cse_set_find_or_insert(&set, &again->insn, nullptr), &first[i]->insn) << i;
      // The repeated add was matched and not inserted, so it can leave the block without leaving a
      // stale entry. The count of 300 below confirms this.
      nir_instr_detach(&again->insn);
   }
   EXPECT_EQ(set.entries, 300u);
}

// The shader's set is kept from run to run (and through a memory sweep) without clearing its
// slots: an entry of an earlier run is not found, also after the run count wraps around.
TEST_F(CseTest, TheShaderSetStartsEveryRunEmpty)
{
   nir_value *a = divergent_input(entry(), 0), *one = imm(entry(), 1);
   nir_alu_insn *first = alu(entry(), nir_op_iadd, {a, one});
   // The same sum as first with its operands exchanged: if the entry of an earlier run were still
   // visible, this one would find it.
   nir_alu_insn *second = alu(entry(), nir_op_iadd, {one, a});
   output(entry(), 0, &first->def);
   output(entry(), 1, &second->def);
   // Both rounds offer the same two instructions, so in the second round even first itself must
   // look new.
   for (bool wrap : {true, false}) {
      SCOPED_TRACE(wrap ? "run count wrapped" : "next run");
      nir_cse_set *s = nir_cse_set_begin(shader, 0);
      EXPECT_EQ(nir_cse_set_find_or_insert(s, &first->insn, nullptr), nullptr);
      // The largest 32-bit count makes the next begin wrap around. The entry just made, and those
      // of earlier runs, must not be taken for current ones after that.
      if (wrap)
         s->stamp = UINT32_MAX; // as if every other run had come since the first
      nir_shader_sweep_memory(shader);
      nir_cse_set *again = nir_cse_set_begin(shader, 0);
      // The same object comes back after the sweep: its memory is kept, and only its contents
      // count as gone.
      EXPECT_EQ(again, s);
      EXPECT_EQ(again->entries, 0u);
      EXPECT_EQ(nir_cse_set_find_or_insert(again, &second->insn, nullptr), nullptr);
   }
}

TEST_F(CseTest, InstructionsThatNeverEnter)
{
   nir_undef_insn *u = nir_undef_alloc(shader, 1, 32);
   nir_instr_place_at_cursor(nir_insert_after_block, entry(), &u->insn);
   nir_intrinsic_insn *store = intr(entry(), nir_intrinsic_store_output, {imm(entry(), 0), imm(entry(), 0)});
   nir_intrinsic_set_write_mask(store, 1);
   nir_call_insn *call = nir_call_alloc(shader, func);
   // An undefined value, a store and a call, none of which may be merged with another of its kind.
   // The lookup must turn them away itself, without relying on the caller to ask for eligibility
   // first.
   for (nir_insn *insn : {&u->insn, &store->insn, &call->insn}) {
      EXPECT_FALSE(nir_cse_instr_eligible(insn));
      EXPECT_EQ(nir_cse_set_find_or_insert(&set, insn, nullptr), nullptr);
   }
   EXPECT_EQ(set.entries, 0u);
}

TEST_F(CseTest, ConstantsCompareByTheirWidth)
{
   nir_load_const_insn *t1 = nir_insn_as_load_const(nir_value_producer(imm(entry(), 1, 1)));
   nir_load_const_insn *t2 = nir_insn_as_load_const(nir_value_producer(imm(entry(), 1, 1)));
   // A 1-bit constant means only its low byte, so what else lies in the 64-bit slot must affect
   // neither equality nor hash.
   t2->value[0].u64 = 0xff00000000000001ull; // bytes beyond the low one differ
   expect_equal(&t1->insn, &t2->insn, true);
   nir_load_const_insn *w1 = nir_insn_as_load_const(nir_value_producer(imm(entry(), 7)));
   nir_load_const_insn *w2 = nir_insn_as_load_const(nir_value_producer(imm(entry(), 7)));
   // Here the bits above the width do count: two 32-bit constants that differ only in bit 40 of
   // their slot are not joined. Code that fills slots has to leave the upper bits alike for equal
   // constants to merge.
   w2->value[0].u64 |= 1ull << 40;
   expect_equal(&w1->insn, &w2->insn, false);
}

TEST_F(CseTest, ThePassRequiresDominance)
{
   // x computed in the then branch and again in the else branch and after the if: neither
   // branch dominates the other, and the copy after the if is dominated by neither.
   nir_value *a = divergent_input(entry(), 0);
   nir_if_node *nif = add_if(entry(), op(entry(), nir_op_ieq, {a, imm(entry(), 0)}));
   nir_alu_insn *in_then = alu(then_block(nif), nir_op_imul, {a, a});
   nir_alu_insn *in_else = alu(else_block(nif), nir_op_imul, {a, a});
   nir_alu_insn *after = alu(block_after(&nif->cf), nir_op_imul, {a, a});
   output(then_block(nif), 0, &in_then->def);
   output(else_block(nif), 1, &in_else->def);
   output(block_after(&nif->cf), 2, &after->def);
   // The second product after the if stands in the same block as the first one and behind it. It
   // is the only one of the four with an equal instruction that dominates it, so it alone goes.
   nir_alu_insn *again = alu(block_after(&nif->cf), nir_op_imul, {a, a});
   output(block_after(&nif->cf), 3, &again->def);
   EXPECT_TRUE(nir_pass_eliminate_common_subexpressions(shader));
   EXPECT_TRUE(in_then->insn.link.next && in_else->insn.link.next && after->insn.link.next);
   EXPECT_FALSE(again->insn.link.next);
   EXPECT_FALSE(nir_pass_eliminate_common_subexpressions(shader));
}

// Two phis of two equal values. After an if the pass meets the values first: it joins them,
// then the phis, and a second run finds nothing. In a loop's header the values come over the
// back edge: the pass joins them after it met the phis, and only a second run joins the phis.
// The optimisation loop counts on a second run finding nothing in a shader without loops.
class CseRerunTest : public CseTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CseRerunTest, PhisOfEqualValues)
{
   const bool in_loop = GetParam();
   nir_value *a = uniform_input(entry(), 0), *c = divergent_input(entry(), 1);
   nir_value *one = imm(entry(), 1);
   // p and q get the same value from outside and equal but separate values, x and y, along the
   // other edge. They become equal only once x and y are one value.
   nir_phi_insn *p = phi(), *q = phi();
   nir_bblock *join;
   if (in_loop) {
      nir_loop_node *loop = add_loop(entry());
      join = body_block(loop);
      phi_src(p, entry(), a);
      phi_src(q, entry(), a);
      place_phi(join, p);
      place_phi(join, q);
      nir_if_node *exit = add_if(join, op(join, nir_op_uge, {&p->def, &q->def}));
      brk(then_block(exit));
      nir_bblock *latch = block_after(&exit->cf);
      nir_value *x = op(latch, nir_op_iadd, {c, one}), *y = op(latch, nir_op_iadd, {c, one});
      // Pushed after the phis were placed, so the uses are linked by hand.
      nir_operand_link_use(&nir_phi_push_src(p, latch, x)->src);
      nir_operand_link_use(&nir_phi_push_src(q, latch, y)->src);
      // From here on this names the block behind the loop instead of its header, so that the
      // outputs below are placed after the join in both variants.
      join = block_after(&loop->cf);
   } else {
      nir_if_node *nif = add_if(entry(), op(entry(), nir_op_ieq, {a, c}));
      nir_value *x = op(then_block(nif), nir_op_iadd, {c, one});
      nir_value *y = op(then_block(nif), nir_op_iadd, {c, one});
      join = block_after(&nif->cf);
      phi_src(p, then_block(nif), x);
      phi_src(p, else_block(nif), a);
      phi_src(q, then_block(nif), y);
      phi_src(q, else_block(nif), a);
      place_phi(join, p);
      place_phi(join, q);
   }
   output(join, 0, &p->def);
   output(join, 1, &q->def);
   EXPECT_TRUE(nir_pass_eliminate_common_subexpressions(shader));
   // The first run joined x and y in either variant. Only in the loop were the phis met before
   // that, which leaves them for this run.
   EXPECT_EQ(nir_pass_eliminate_common_subexpressions(shader), in_loop);
   // Exactly one of the two phis is out of its block; which one is left open.
   EXPECT_NE(p->insn.link.next == nullptr, q->insn.link.next == nullptr);
   EXPECT_FALSE(nir_pass_eliminate_common_subexpressions(shader));
}

INSTANTIATE_TEST_SUITE_P(InALoopHeader, CseRerunTest, ::testing::Bool());

TEST_F(CseTest, NegatedOperands)
{
   nir_value *x = divergent_input(entry(), 0);
   nir_alu_insn *neg = alu(entry(), nir_op_fneg, {x});
   nir_alu_insn *a = alu(entry(), nir_op_fadd, {x, x});
   nir_alu_insn *b = alu(entry(), nir_op_fadd, {&neg->def, x});
   // The result is true when one operand is the negation of the other, whatever the name suggests:
   // x against fneg(x) holds, and x against itself, below, does not.
   EXPECT_TRUE(nir_alu_src_matches(a, b, 0, 0));
   EXPECT_FALSE(nir_alu_src_matches(a, a, 0, 1));
   nir_alu_insn *c = alu(entry(), nir_op_iadd, {imm(entry(), 3), x});
   // The cast keeps the constant within 32 bits, 0xfffffffd, so it has the form of any other
   // constant of that width.
   nir_alu_insn *d = alu(entry(), nir_op_iadd, {imm(entry(), (uint32_t)-3), x});
   EXPECT_TRUE(nir_alu_src_matches(c, d, 0, 0));
   EXPECT_TRUE(nir_alu_srcs_negated_typed(c, d, 0, 0, nir_type_int));
   // Read as booleans, the same two constants have no arithmetic negation, so the type passed in
   // decides the answer.
   EXPECT_FALSE(nir_alu_srcs_negated_typed(c, d, 0, 0, nir_type_bool));
}

// Property: instructions that the set takes as equal hash alike. Random ALU instructions over
// a few values (commuting and other opcodes, random swizzles and flags), constants, derefs
// and input loads are compared pairwise.
TEST_F(CseTest, EqualInstructionsHashAlike)
{
   // A fixed seed, so a failure comes back on the next run.
   std::mt19937 rng(105);
   // Three values of two components each: few enough for equal instructions to turn up often, and
   // wide enough for the swizzles of 0 or 1 below.
   nir_value *pool[3] = {divergent_input(entry(), 0, 2), divergent_input(entry(), 1, 2),
                         imm(entry(), 5, 32, 2)};
   const uint32_t ops[] = {nir_op_fadd, nir_op_imul, nir_op_fsub, nir_op_ishl, nir_op_fmax,
                           nir_op_ffma, nir_op_vec2};
   nir_variable *vars[2] = {nir_shader_make_variable(shader, nir_var_shader_temp, glsl_uint_type(), "a"),
                            nir_shader_make_variable(shader, nir_var_shader_temp, glsl_uint_type(), "b")};
   std::vector<nir_insn *> insns;
   for (unsigned i = 0; i < 600; i++) {
      switch (rng() % 4) {
      case 0:
      case 1: {
         const uint32_t o = ops[rng() % std::size(ops)];
         nir_alu_insn *a = nir_alu_alloc(shader, o);
         for (unsigned s = 0; s < nir_alu_op_table[o].num_inputs; s++) {
            a->src[s].src.value = pool[rng() % 3];
            a->src[s].swizzle[0] = (uint8_t)(rng() % 2);
            a->src[s].swizzle[1] = (uint8_t)(rng() % 2);
         }
         // Three instructions in four have no flags, which keeps equal pairs frequent; the others
         // take a random byte that reaches wrap bits and float controls alike.
         a->flags = (uint8_t)(rng() % 4 == 0 ? rng() : 0);
         nir_value_setup(&a->insn, &a->def, o == nir_op_vec2 ? 2 : 1 + rng() % 2, 32);
         nir_instr_place_at_cursor(nir_insert_after_block, entry(), &a->insn);
         insns.push_back(&a->insn);
         break;
      }
      case 2: {
         const unsigned bits = rng() % 2 ? 1 : 32;
         nir_load_const_insn *c = nir_load_const_alloc(shader, 1 + rng() % 2, bits);
         for (unsigned k = 0; k < c->def.num_components; k++)
            c->value[k].u64 = bits == 1 ? (rng() % 2) | ((uint64_t)(rng() % 2) << 9) : rng() % 3;
         nir_instr_place_at_cursor(nir_insert_after_block, entry(), &c->insn);
         insns.push_back(&c->insn);
         break;
      }
      default:
         if (rng() % 2) {
            insns.push_back(nir_value_producer(deref_var(entry(), vars[rng() % 2])));
         } else {
            nir_intrinsic_insn *in = load_input((rng() % 2 ? NIR_IO_NO_SIGNED_ZERO : 0) | rng() % 2);
            insns.push_back(&in->insn);
         }
         break;
      }
   }
   unsigned equal_pairs = 0;
   for (size_t i = 0; i < insns.size(); i++)
      for (size_t j = i + 1; j < insns.size(); j++)
         if (nir_cse_instrs_equal(insns[i], insns[j])) {
            equal_pairs++;
            // Each pair is visited once, with i < j, so symmetry has to be asked for separately.
            EXPECT_TRUE(nir_cse_instrs_equal(insns[j], insns[i]));
            // Stops at the first mismatch, as one faulty hash would otherwise be reported for a
            // great many of the 179700 pairs.
            ASSERT_EQ(nir_cse_hash_instr(insns[i]), nir_cse_hash_instr(insns[j]));
         }
   // Without enough equal pairs the loop would have checked next to nothing.
   EXPECT_GT(equal_pairs, 100u);
}

} // namespace
