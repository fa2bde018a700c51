// Copy propagation and dead-code elimination: their edge cases as small fixtures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/ir/nir_print.h"
#include "compiler/ir/opt/nir_opt.h"
#include "interp_test_build.h"
#include "nir_random_program.h"
#include "util/mem/memctx.h"

namespace {

// Builds small shaders by hand, runs copy propagation or dead-code elimination over them, and
// checks which operands were redirected and which instructions left their block. The fixtures
// append instructions to the entry block in call order, so a test's statements read as the
// shader's program order. Instructions are inspected through pointers taken before the pass ran,
// so the checks need a removed instruction to stay readable. Where a pass is run again, it must
// return false, which shows that the first run left nothing to do. The last test calls the
// dead-code walk directly, in its two modes, on random programs and compares the printed results.
class CopyPropTest : public InterpTest {
 protected:
   // Builds (a[ca], b[cb]). The result takes its bit size from a alone, so b must have the same
   // one.
   nir_alu_insn *vec2(nir_value *a, unsigned ca, nir_value *b, unsigned cb)
   {
      nir_alu_insn *v = nir_alu_alloc(shader, nir_op_vec2);
      v->src[0].src.value = a;
      v->src[0].swizzle[0] = (uint8_t)ca;
      v->src[1].src.value = b;
      v->src[1].swizzle[0] = (uint8_t)cb;
      nir_value_setup(&v->insn, &v->def, 2, a->bit_size);
      nir_instr_place_at_cursor(nir_insert_after_block, entry(), &v->insn);
      return v;
   }
   nir_alu_insn *mov(nir_value *a, std::initializer_list<uint8_t> swizzle)
   {
      nir_alu_insn *m = nir_alu_alloc(shader, nir_op_mov);
      m->src[0].src.value = a;
      // Counts the swizzle entries and then serves as the width of the result: {2, 1, 0} makes a
      // three-component mov that reverses its source.
      unsigned k = 0;
      for (uint8_t s : swizzle)
         m->src[0].swizzle[k++] = s;
      nir_value_setup(&m->insn, &m->def, k, a->bit_size);
      nir_instr_place_at_cursor(nir_insert_after_block, entry(), &m->insn);
      return m;
   }
   bool in_block(nir_insn *insn) { return insn->block != nullptr && insn->link.next; }
   nir_value *input2() { return divergent_input(entry(), 0, 2); }
};

TEST_F(CopyPropTest, IdentityVectorsAreBypassedByReadersWithoutSwizzles)
{
   nir_value *a = input2();
   // (a.x, a.y) is a itself, while the next vector, (a.y, a.x), holds the same components in
   // another order.
   nir_alu_insn *same = vec2(a, 0, a, 1);
   nir_alu_insn *swapped = vec2(a, 1, a, 0);
   nir_intrinsic_insn *store_same = intr(entry(), nir_intrinsic_unit_test_output, {&same->def}, 2);
   nir_intrinsic_insn *store_swapped =
      intr(entry(), nir_intrinsic_unit_test_output, {&swapped->def}, 2);
   // A base of its own keeps the second output apart from the first.
   nir_intrinsic_set_base(store_swapped, 1);
   EXPECT_TRUE(nir_pass_propagate_copies(shader));
   EXPECT_EQ(store_same->src[0].value, a);
   // The operand of an intrinsic carries no swizzle, so a swapped read of a cannot be written
   // there and the vector has to stay.
   EXPECT_EQ(store_swapped->src[0].value, &swapped->def);
   // Its one reader now reads a, and the pass itself takes the unread vector out.
   EXPECT_FALSE(in_block(&same->insn));
   EXPECT_FALSE(nir_pass_propagate_copies(shader));
}

TEST_F(CopyPropTest, SwizzlesOfAMovCompose)
{
   nir_value *a = divergent_input(entry(), 0, 3);
   nir_alu_insn *m = mov(a, {2, 1, 0});
   nir_alu_insn *add = alu(entry(), nir_op_fadd, {&m->def, &m->def});
   // Two components: the result is as wide as the operands read.
   add->src[0].swizzle[0] = 0;
   // The add reads m.x and m.z. Through the swizzle {2, 1, 0} these are a.z and a.x, so the
   // composed swizzle expected below is {2, 0}.
   add->src[0].swizzle[1] = 2;
   add->src[1].swizzle[0] = 0;
   add->src[1].swizzle[1] = 2;
   add->def.num_components = 2;
   output(entry(), 0, &add->def);
   EXPECT_TRUE(nir_pass_propagate_copies(shader));
   EXPECT_EQ(add->src[0].src.value, a);
   EXPECT_EQ(add->src[0].swizzle[0], 2);
   EXPECT_EQ(add->src[0].swizzle[1], 0);
   EXPECT_FALSE(in_block(&m->insn));
}

TEST_F(CopyPropTest, AMovOfAVectorOfTwoValuesBecomesANewVector)
{
   nir_value *a = divergent_input(entry(), 0, 1), *b = divergent_input(entry(), 1, 1);
   nir_alu_insn *v = vec2(a, 0, b, 0);
   // m is (b, a). The output that reads it cannot swizzle v, and no existing value holds that
   // order, so the pass has to build a vector with the sources exchanged.
   nir_alu_insn *m = mov(&v->def, {1, 0});
   nir_alu_insn *other = alu(entry(), nir_op_iadd, {&v->def, &v->def});
   nir_intrinsic_insn *o = intr(entry(), nir_intrinsic_unit_test_output, {&m->def}, 2);
   output(entry(), 1, &other->def);
   EXPECT_TRUE(nir_pass_propagate_copies(shader));
   nir_insn *p = nir_value_producer(o->src[0].value);
   ASSERT_EQ(p->kind, nir_insn_alu);
   nir_alu_insn *nv = nir_insn_as_alu(p);
   EXPECT_EQ(nv->op, nir_op_vec2);
   EXPECT_EQ(nv->src[0].src.value, b);
   EXPECT_EQ(nv->src[1].src.value, a);
   // A reader that is not a mov keeps reading the vector.
   EXPECT_EQ(other->src[0].src.value, &v->def);
   EXPECT_FALSE(nir_pass_propagate_copies(shader));
}

class DceTest : public InterpTest {
 protected:
   // A null link means that the instruction is on no list, neither in a block nor waiting to be
   // freed.
   bool removed(nir_insn *insn) { return !insn->link.next; }
};

TEST_F(DceTest, SideEffectsStayAndUnreadLoadsGo)
{
   nir_value *dead_add = op(entry(), nir_op_iadd, {lane_index(entry()), imm(entry(), 1)});
   // The load has a result that nothing reads, and the barrier below has no result at all: being
   // unread may remove the first but not the second.
   nir_intrinsic_insn *load = intr(entry(), nir_intrinsic_load_shared, {imm(entry(), 0)}, 1, 32);
   nir_intrinsic_set_align_mul(load, 4);
   nir_intrinsic_insn *barrier = intr(entry(), nir_intrinsic_barrier, {});
   nir_intrinsic_insn *elect = intr(entry(), nir_intrinsic_elect, {}, 1, 1);
   EXPECT_TRUE(nir_pass_remove_dead_code(shader));
   EXPECT_TRUE(removed(nir_value_producer(dead_add)));
   EXPECT_TRUE(removed(&load->insn));
   EXPECT_FALSE(removed(&barrier->insn));
   // The expectation is taken from the intrinsic table, so the test follows the flag of this
   // intrinsic instead of fixing one outcome.
   EXPECT_EQ(removed(&elect->insn),
             (nir_intrinsic_table[nir_intrinsic_elect].flags & NIR_INTRINSIC_CAN_ELIMINATE) != 0);
   EXPECT_FALSE(nir_pass_remove_dead_code(shader));
}

// A loop whose header carries i = phi(0, i + 1) and a value x = phi(0, y): with `used_after`
// the header's x is read after the loop, so y (computed in the body, used only over the back
// edge) must survive the second walk; without it both x and y go.
class DceLoopTest : public DceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DceLoopTest, ValuesCarriedOverTheBackEdge)
{
   const bool used_after = GetParam();
   nir_value *zero = imm(entry(), 0);
   nir_value *limit = uniform_input(entry(), 0);
   nir_loop_node *loop = add_loop(entry());
   nir_bblock *header = body_block(loop);
   nir_phi_insn *i = phi(), *x = phi();
   nir_bblock *pre = entry();
   // The sources from before the loop are added ahead of placing the phis. Those of the back edge
   // have to wait, because the latch exists only once the exit has been built.
   phi_src(i, pre, zero);
   phi_src(x, pre, zero);
   place_phi(header, i);
   place_phi(header, x);
   // The loop leaves when i reaches limit & 3, so it repeats at most three times.
   nir_value *done = op(header, nir_op_uge, {&i->def, op(header, nir_op_iand, {limit, imm(header, 3)})});
   nir_if_node *exit = add_if(header, done);
   brk(then_block(exit));
   nir_bblock *latch = block_after(&exit->cf);
   // For limit & 3 == 2, y is 10 and then 11, and x is 11 when the header exits on i == 2. The
   // value read after the loop therefore really comes over the back edge.
   nir_value *y = op(latch, nir_op_iadd, {&i->def, imm(latch, 10)});
   nir_value *next = op(latch, nir_op_iadd, {&i->def, imm(latch, 1)});
   // The phis are already placed, so the use of a source pushed now is linked by hand. Without the
   // link the value would not know this reader.
   nir_operand_link_use(&nir_phi_push_src(i, latch, next)->src);
   nir_operand_link_use(&nir_phi_push_src(x, latch, y)->src);
   nir_bblock *after = block_after(&loop->cf);
   output(after, 0, used_after ? &x->def : &i->def);
   // With x read after the loop nothing in the shader is dead, so the pass must also report that
   // it changed nothing.
   EXPECT_EQ(nir_pass_remove_dead_code(shader), !used_after);
   EXPECT_EQ(removed(nir_value_producer(y)), !used_after);
   EXPECT_EQ(removed(&x->insn), !used_after);
   // i decides the exit, so it stays in both variants.
   EXPECT_FALSE(removed(&i->insn));
   EXPECT_FALSE(nir_pass_remove_dead_code(shader));
}

INSTANTIATE_TEST_SUITE_P(ReadAfterTheLoop, DceLoopTest, ::testing::Bool());

// x = phi(0, y) and y = x + 1 read each other and nothing else does: every value of the body
// has a reader, and still the two go.
TEST_F(DceTest, ACycleOverTheBackEdgeGoes)
{
   nir_value *zero = imm(entry(), 0);
   nir_loop_node *loop = add_loop(entry());
   nir_bblock *header = body_block(loop);
   nir_phi_insn *i = phi(), *x = phi();
   phi_src(i, entry(), zero);
   phi_src(x, entry(), zero);
   place_phi(header, i);
   place_phi(header, x);
   nir_if_node *exit = add_if(header, op(header, nir_op_uge, {&i->def, uniform_input(header, 0)}));
   brk(then_block(exit));
   nir_bblock *latch = block_after(&exit->cf);
   // Neither x nor y feeds the exit condition or the output. A use count would keep both alive for
   // each other; only liveness that starts from what the shader needs shows them to be dead.
   nir_value *y = op(latch, nir_op_iadd, {&x->def, imm(latch, 1)});
   nir_value *next = op(latch, nir_op_iadd, {&i->def, imm(latch, 1)});
   nir_operand_link_use(&nir_phi_push_src(i, latch, next)->src);
   nir_operand_link_use(&nir_phi_push_src(x, latch, y)->src);
   output(block_after(&loop->cf), 0, &i->def);
   EXPECT_TRUE(nir_pass_remove_dead_code(shader));
   EXPECT_TRUE(removed(&x->insn));
   EXPECT_TRUE(removed(nir_value_producer(y)));
   EXPECT_FALSE(removed(&i->insn));
   EXPECT_FALSE(nir_pass_remove_dead_code(shader));
}

TEST_F(DceTest, ALoopThatNeverRepeatsIsWalkedOnce)
{
   nir_loop_node *loop = add_loop(entry());
   nir_bblock *body = body_block(loop);
   nir_value *dead = op(body, nir_op_imul, {lane_index(body), imm(body, 3)});
   output(body, 0, lane_index(body));
   // The body ends in a break, so no back edge leads to its start, and a single backward walk
   // already sees every reader of a value in it.
   brk(body);
   EXPECT_TRUE(nir_pass_remove_dead_code(shader));
   EXPECT_TRUE(removed(nir_value_producer(dead)));
}

// A body without loops is walked by readers rather than with marks: both walks must leave the
// same shader (the same instructions, in the same order) on random programs.
TEST(DceWalkTest, ReadersAndMarksRemoveTheSameInstructions)
{
   const nir_compiler_options options = {};
   nir_random_program_options opts;
   opts.loops = false;
   unsigned changed = 0;
   // Each seed is built twice, once for each walk. The same seed and options must give the same
   // program, or the comparison would say nothing about the walks.
   for (unsigned seed = 0; seed < 300; seed++) {
      std::string image[2];
      unsigned removed_count[2] = {};
      for (int by_readers = 0; by_readers < 2; by_readers++) {
         void *ctx = memctx_create(nullptr);
         nir_shader_ir *shader = nir_random_program_build(ctx, &options, seed, opts);
         nir_func_body *impl =
            nir_link_owner<nir_func_record>(nir_seq_list_first(&shader->functions))->impl;
         // One bit for each value index, rounded up to whole words, with a spare word: 33 indices
         // give 64 / 32 + 1 = 3 words. The vector starts zeroed, so nothing is live yet.
         std::vector<uint32_t> live((impl->ssa_alloc + 31) / 32 + 1);
         nir_seq_list removed;
         nir_seq_list_init(&removed);
         nir_dce_loop_state top = {false, nullptr};
         // The walk is given the last node of the body. Null in place of the marks selects the
         // walk by readers.
         nir_dce_walk_cf_list(nir_cf_from_link(nir_seq_list_last(&impl->body)),
                              by_readers ? nullptr : live.data(), &top, &removed);
         // Counted before the list is freed, since its links lie inside the removed instructions.
         for (nir_seq_link *l = nir_seq_list_first(&removed); l; l = nir_seq_link_next(l))
            removed_count[by_readers]++;
         nir_instr_list_free_all(&removed);
         char *text = nir_shader_print_to_string(shader, nullptr);
         // A string cannot be built from a null pointer, so a missing text is replaced. The copy
         // outlives the program, which is freed right below.
         image[by_readers] = text ? text : "";
         memctx_free(text);
         memctx_free(ctx);
      }
      EXPECT_EQ(image[0], image[1]) << "program " << seed;
      EXPECT_EQ(removed_count[0], removed_count[1]) << "program " << seed;
      changed += removed_count[0] != 0;
      // Stops at the first program that differs, so that one fault does not fill the log with the
      // seeds after it.
      if (::testing::Test::HasFailure())
         break;
   }
   // Two walks that remove nothing would agree as well, so more than 30 of the 300 programs must
   // have lost an instruction.
   EXPECT_GT(changed, 30u);
}

} // namespace
