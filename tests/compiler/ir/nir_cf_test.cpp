// Control-flow editing, structured walks, renumbering and the phi assembler. Every test ends
// with the validator clean.
#include <gtest/gtest.h>

#include <vector>

#include "compiler/ir/nir.h"
#include "compiler/ir/nir_phi_assembler.h"
#include "nir_test_util.h"
#include "util/mem/memctx.h"

namespace {

// Collects the blocks in structured order. The walk stops at the last block of the body, so the
// end block of the function is not in the result.
std::vector<nir_bblock *> walk(nir_func_body *impl)
{
   std::vector<nir_bblock *> out;
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
      out.push_back(b);
   return out;
}

// Looks at the predecessor side of an edge. Tests pair it with checks on successors, because an
// edit has to keep both sides in step.
bool has_pred(nir_bblock *b, nir_bblock *p)
{
   for (uint32_t i = 0; i < nir_block_pred_count(b); i++)
      if (nir_block_pred(b, i) == p)
         return true;
   return false;
}

std::vector<nir_phi_insn *> phis_of(nir_bblock *b)
{
   std::vector<nir_phi_insn *> out;
   // Stops at the first instruction that is not a phi, which relies on phis standing together at
   // the top of a block.
   for (nir_insn *i = nir_block_first_insn(b); i && i->kind == nir_insn_phi; i = nir_insn_next(i))
      out.push_back(nir_insn_as_phi(i));
   return out;
}

// Returns the value that flows in along the edge from pred, or null when the phi has no source for
// that block.
nir_value *phi_src_from(nir_phi_insn *phi, nir_bblock *pred)
{
   for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l))
      if (nir_link_owner<nir_phi_source>(l)->pred == pred)
         return nir_link_owner<nir_phi_source>(l)->src.value;
   return nullptr;
}

// b0; if (cond) { then_b } else { else_b }; join; loop { body }; exit
struct if_then_loop {
   // Plain pointers into the shader that the fixture built; copying the struct copies no IR. The
   // shape is the one right after building, and later edits, such as an if placed in the loop
   // body, do not update it.
   nir_bblock *b0, *then_b, *else_b, *join, *body, *exit;
   nir_value *cond;
   nir_if_node *nif;
   nir_loop_node *loop;
};

class NirCf : public NirTest {
 protected:
   // Each step hangs the next construct on the block the previous one left behind, so the order is
   // fixed: the if goes after b0, the loop after the join, and exit is the block that follows the
   // loop. The branches and the loop body start out as single blocks.
   if_then_loop build_if_then_loop()
   {
      if_then_loop s;
      s.b0 = entry();
      s.cond = imm(s.b0, 1, 1);
      s.nif = add_if(s.b0, s.cond);
      s.then_b = nir_first_block_of(&s.nif->then_list);
      s.else_b = nir_first_block_of(&s.nif->else_list);
      s.join = nir_block_after_node(&s.nif->cf);
      s.loop = add_loop(s.join);
      s.body = nir_first_block_of(&s.loop->body);
      s.exit = nir_block_after_node(&s.loop->cf);
      return s;
   }
};

// Checks edges, walks in both directions and all three numberings on one shape, first without and
// then with a continue construct.
TEST_F(NirCf, StructureWalksAndNumbering)
{
   const if_then_loop s = build_if_then_loop();
   nir_bblock *b0 = s.b0, *then_b = s.then_b, *else_b = s.else_b, *join = s.join;
   nir_bblock *body = s.body, *exit = s.exit;
   nir_value *cond = s.cond;
   nir_if_node *nif = s.nif;
   nir_loop_node *loop = s.loop;
   EXPECT_EQ(b0->successors[0], then_b);
   EXPECT_EQ(b0->successors[1], else_b);
   EXPECT_EQ(then_b->successors[0], join);
   EXPECT_EQ(else_b->successors[0], join);
   EXPECT_EQ(join->successors[0], body);
   // The body is a single block, so its back edge leads to itself.
   EXPECT_EQ(body->successors[0], body);
   EXPECT_EQ(exit->successors[0], impl->end_block);
   EXPECT_EQ(walk(impl), (std::vector<nir_bblock *>{b0, then_b, else_b, join, body, exit}));
   // The last block of a loop body without a continue construct walks to the block after it.
   EXPECT_EQ(nir_block_walk_next(body), exit);
   EXPECT_EQ(nir_block_walk_prev(exit), body);
   EXPECT_EQ(nir_block_walk_prev(else_b), then_b);
   EXPECT_EQ(nir_block_walk_prev(then_b), b0);
   EXPECT_EQ(nir_block_walk_prev(body), join);
   EXPECT_EQ(nir_block_walk_prev(b0), nullptr);
   EXPECT_EQ(nir_cf_node_leading_block(&nif->cf), then_b);
   EXPECT_EQ(nir_cf_node_trailing_block(&nif->cf), else_b);
   EXPECT_EQ(nir_block_next_if(b0), nif);
   EXPECT_EQ(nir_block_next_loop(join), loop);
   // Null because the node right after b0 is the if; the loop comes later and does not count.
   EXPECT_EQ(nir_block_next_loop(b0), nullptr);
   // A continue construct sits between the body and the block after the loop.
   nir_loop_add_continue_block(loop);
   nir_bblock *cont = nir_first_block_of(&loop->continue_list);
   EXPECT_EQ(nir_block_walk_next(body), cont);
   EXPECT_EQ(nir_block_walk_next(cont), exit);
   EXPECT_EQ(nir_block_walk_prev(cont), body);
   EXPECT_EQ(nir_cf_node_trailing_block(&loop->cf), cont);
   // The back edge now takes a detour: body to cont, then cont to body.
   EXPECT_EQ(body->successors[0], cont);
   EXPECT_EQ(cont->successors[0], body);

   nir_impl_index_blocks(impl);
   // The seven blocks are b0, the two branches, join, body, cont and exit, numbered 0 to 6. The
   // end block gets number 7 but is not part of the count.
   EXPECT_EQ(impl->block_count, 7u);
   EXPECT_EQ(impl->end_block->block_num, 7u);
   EXPECT_EQ(exit->block_num, 6u);
   // x is created before y but sits in a later block. The indices below follow block order, not
   // creation order: cond 0, y 1, x 2 and the sum 3, which makes ssa_alloc 4.
   nir_value *x = imm(then_b, 3);
   nir_value *y = imm(b0, 4);
   (void)alu(exit, nir_op_iadd, {x, y});
   nir_impl_reindex_values(impl);
   EXPECT_EQ(cond->index, 0u);
   EXPECT_EQ(y->index, 1u);
   EXPECT_EQ(x->index, 2u);
   EXPECT_EQ(impl->ssa_alloc, 4u);
   // Block borders take numbers as well: b0 enters at 0, holds cond at 1 and y at 2, and exits at
   // 3, so then_b enters at 4. The return value is one past the last number used.
   const uint32_t ips = nir_impl_reindex_instrs(impl);
   EXPECT_EQ(b0->entry_num, 0u);
   EXPECT_EQ(nir_value_producer(cond)->instr_num, 1u);
   EXPECT_EQ(b0->exit_num, 3u);
   EXPECT_EQ(then_b->entry_num, 4u);
   EXPECT_EQ(ips, exit->exit_num + 1);
   // Remove the continue construct again.
   nir_loop_remove_continue_block(loop);
   EXPECT_EQ(body->successors[0], body);
   EXPECT_TRUE(nir_seq_list_is_empty(&loop->continue_list));
}

// A continue leads to the loop head only as long as there is no continue construct. Adding one
// must redirect the jumps already placed, and later ones must pick it up by themselves.
TEST_F(NirCf, ContinueGoesThroughTheContinueConstruct)
{
   nir_loop_node *loop = add_loop(entry());
   nir_bblock *head = nir_first_block_of(&loop->body);
   nir_value *cond = imm(head, 1, 1);
   nir_if_node *nif = add_if(head, cond);
   nir_bblock *then_b = nir_first_block_of(&nif->then_list);
   jump(then_b, nir_jump_continue);
   EXPECT_EQ(then_b->successors[0], head);
   nir_loop_add_continue_block(loop);
   nir_bblock *cont = nir_first_block_of(&loop->continue_list);
   EXPECT_EQ(then_b->successors[0], cont);
   EXPECT_TRUE(has_pred(cont, then_b));
   EXPECT_FALSE(has_pred(head, then_b));
   // A continue placed now goes there too.
   nir_bblock *else_b = nir_first_block_of(&nif->else_list);
   jump(else_b, nir_jump_continue);
   EXPECT_EQ(else_b->successors[0], cont);
   // The join block after the if has no predecessor left but stays on the list.
   nir_bblock *join = nir_block_after_node(&nif->cf);
   EXPECT_EQ(nir_block_pred_count(join), 0u);
   // Both branches continue, so nothing falls into the join. Its jump is the only break, and thus
   // what gives the block after the loop a predecessor.
   jump(join, nir_jump_break);
}

// An if placed behind a jump is unreachable. The jump must keep its edge to the loop exit, and the
// branches get no predecessor, though they still lead on to the block after the if.
TEST_F(NirCf, InsertingAnIfAfterAJumpLeavesItsEdges)
{
   nir_loop_node *loop = add_loop(entry());
   nir_bblock *head = nir_first_block_of(&loop->body);
   nir_value *cond = imm(head, 1, 1);
   jump(head, nir_jump_break);
   nir_bblock *exit = nir_block_after_node(&loop->cf);
   nir_if_node *nif = nir_if_node_create(shader);
   nif->condition.value = cond;
   nir_cf_node_insert_at(nir_insert_after_block, head, &nif->cf);
   EXPECT_EQ(head->successors[0], exit);
   EXPECT_EQ(nir_block_pred_count(nir_first_block_of(&nif->then_list)), 0u);
   EXPECT_EQ(nir_block_pred_count(nir_first_block_of(&nif->else_list)), 0u);
   EXPECT_EQ(nir_first_block_of(&nif->then_list)->successors[0], nir_block_after_node(&nif->cf));
}

TEST_F(NirCf, SplittingAndStitching)
{
   nir_bblock *b = entry();
   nir_value *a = imm(b, 1);
   nir_value *c = imm(b, 2);
   nir_alu_insn *sum = alu(b, nir_op_iadd, {a, c});
   // Insert an if before the sum: the block splits around it.
   nir_if_node *nif = nir_if_node_create(shader);
   nif->condition.value = imm(b, 1, 1);
   // The condition was created after the sum. It has to move in front of it, or the split would
   // leave the definition behind the if that reads it.
   nir_instr_move_to_cursor(nir_insert_before_instr, &sum->insn, nir_value_producer(nif->condition.value));
   nir_cf_node_insert_at(nir_insert_before_instr, &sum->insn, &nif->cf);
   nir_bblock *before = nir_cf_as_block(nir_cf_from_link(nif->cf.link.prev));
   nir_bblock *after = nir_block_after_node(&nif->cf);
   // The front half of the split keeps the original block object, so pointers to the entry stay
   // good; the sum moves to the new block behind the if.
   EXPECT_EQ(before, entry());
   EXPECT_EQ(sum->insn.block, after);
   EXPECT_EQ(nir_value_producer(a)->block, before);
   EXPECT_EQ(after->successors[0], impl->end_block);
   EXPECT_EQ(validate(), "");
   // Cut the if out and put it back at the end.
   nir_cf_fragment frag;
   // The range runs from the end of before to the start of after. The fragment carries the if with
   // an empty block on either side, three nodes, and what remains is stitched into one block. The
   // returned point marks the seam, right after the condition constant.
   nir_insert_point p = nir_cf_fragment_extract(&frag, nir_insert_after_block, before,
                                                nir_insert_before_block, after);
   EXPECT_EQ(nir_seq_list_length(&frag.nodes), 3u);
   EXPECT_EQ(nir_seq_list_length(&impl->body), 1u);
   EXPECT_EQ(sum->insn.block, entry());
   EXPECT_EQ(p.kind, nir_insert_after_instr);
   EXPECT_EQ(p.target, nir_value_producer(nif->condition.value));
   nir_cf_fragment_insert(&frag, nir_insert_after_block, entry());
   // Inserting at the end of the entry block gives entry, if and trailing block again. The sum now
   // stands before the if, since the entry block took it back when the halves were stitched.
   EXPECT_EQ(nir_seq_list_length(&impl->body), 3u);
   EXPECT_EQ(validate(), "");
   // Equal points give an empty fragment; inserting one changes nothing.
   nir_cf_fragment empty;
   nir_insert_point q = nir_cf_fragment_extract(&empty, nir_insert_after_instr, &sum->insn,
                                                nir_insert_after_instr, &sum->insn);
   EXPECT_TRUE(nir_seq_list_is_empty(&empty.nodes));
   EXPECT_EQ(q.target, &sum->insn);
   nir_insert_point r = nir_cf_fragment_insert(&empty, nir_insert_after_instr, &sum->insn);
   EXPECT_EQ(r.target, &sum->insn);
   EXPECT_EQ(nir_seq_list_length(&impl->body), 3u);
}

// Moves an if with a halt in one branch and a return in the other between two functions, to show
// which edges the insertion relinks to the new end block.
TEST_F(NirCf, MovingAHaltIntoAnotherBody)
{
   nir_func_record *other = nir_shader_add_function(shader, "other");
   nir_func_body *other_impl = nir_function_make_impl(other);
   nir_bblock *b0 = entry();
   nir_value *cond = imm(b0, 1, 1);
   nir_if_node *nif = add_if(b0, cond);
   jump(nir_first_block_of(&nif->then_list), nir_jump_halt);
   jump(nir_first_block_of(&nif->else_list), nir_jump_return);
   nir_cf_fragment frag;
   nir_cf_fragment_extract(&frag, nir_insert_after_block, b0, nir_insert_after_block,
                           nir_block_after_node(&nif->cf));
   // The condition lives in another body now only through the fragment; give the other body
   // a condition of its own first.
   nir_bblock *ob = nir_impl_entry_block(other_impl);
   nir_load_const_insn *c2 = nir_load_const_alloc(shader, 1, 1);
   nir_instr_place_at_cursor(nir_insert_after_block, ob, &c2->insn);
   // The old use is cleared before the value is replaced, so that cond forgets this reader; only
   // then is the new value set and linked. The low bit of the parent, free in an aligned pointer,
   // tags the reader as an if node instead of an instruction.
   nir_operand_clear(nullptr, &nif->condition);
   nif->condition.value = &c2->def;
   nif->condition.parent = (uintptr_t)nif | 1;
   nir_operand_link_use(&nif->condition);
   nir_cf_fragment_insert(&frag, nir_insert_after_block, ob);
   nir_bblock *then_b = nir_first_block_of(&nif->then_list);
   nir_bblock *else_b = nir_first_block_of(&nif->else_list);
   EXPECT_EQ(then_b->successors[0], other_impl->end_block);
   EXPECT_TRUE(has_pred(other_impl->end_block, then_b));
   // The return keeps its old edge (a caller moving returns must relink them itself).
   EXPECT_EQ(else_b->successors[0], impl->end_block);
   nir_block_jump_successors_fixup(else_b); // the return now reaches this body's end
   EXPECT_EQ(else_b->successors[0], other_impl->end_block);
   // The condition constant of the first body lost its reader.
   EXPECT_FALSE(nir_value_has_uses(cond));
}

// Builds a phi at the join with a reader inside a later loop, then makes both branches return so
// that the join and all behind it become unreachable.
TEST_F(NirCf, RemovingWhatFollowsAnIfReplacesItsPhis)
{
   nir_bblock *b0 = entry();
   nir_value *cond = imm(b0, 1, 1);
   nir_if_node *nif = add_if(b0, cond);
   nir_bblock *then_b = nir_first_block_of(&nif->then_list);
   nir_bblock *else_b = nir_first_block_of(&nif->else_list);
   nir_bblock *join = nir_block_after_node(&nif->cf);
   nir_value *x = imm(then_b, 1), *y = imm(else_b, 2);
   nir_phi_insn *phi = nir_phi_alloc(shader);
   nir_value_setup(&phi->insn, &phi->def, 1, 32);
   nir_phi_push_src(phi, then_b, x);
   nir_phi_push_src(phi, else_b, y);
   nir_instr_place_at_cursor(nir_insert_before_block, join, &phi->insn);
   nir_loop_node *loop = add_loop(join);
   nir_bblock *body = nir_first_block_of(&loop->body);
   nir_alu_insn *reader = alu(body, nir_op_iadd, {&phi->def, &phi->def});
   jump(body, nir_jump_break);
   // The returns come last: until then both branches reach the join, which is what the two phi
   // sources stand for.
   jump(then_b, nir_jump_return);
   jump(else_b, nir_jump_return);
   // Both branches return: everything after the if goes.
   nir_cf_remove_following_nodes(&nif->cf);
   // What remains is b0, the if and the block after it; the loop is gone.
   EXPECT_EQ(nir_seq_list_length(&impl->body), 3u);
   // The reader survives detached, reading an undefined value at the top of the body.
   nir_value *undef = reader->src[0].src.value;
   EXPECT_EQ(nir_value_producer(undef)->kind, nir_insn_undef);
   // At the very top of the entry block, ahead of cond, the undefined value dominates every place
   // that could read it.
   EXPECT_EQ(nir_block_first_insn(b0), nir_value_producer(undef));
   EXPECT_EQ(reader->insn.link.next, nullptr);
}

using NirPhiAssembler = NirCf;

// Runs four values with different definition sets through one assembler, over the shared shape
// with a conditional break added to the loop. The alias above gives these cases a suite name of
// their own on the same fixture.
TEST_F(NirPhiAssembler, Cases)
{
   const if_then_loop s = build_if_then_loop();
   nir_bblock *b0 = s.b0, *then_b = s.then_b, *else_b = s.else_b, *join = s.join;
   nir_bblock *body = s.body, *exit = s.exit;
   nir_value *lc = imm(body, 1, 1);
   nir_if_node *brk_if = add_if(body, lc);
   jump(nir_first_block_of(&brk_if->then_list), nir_jump_break);
   // The break splits the loop body. This block, not body, now carries the back edge, so the
   // redefinition in case 4 goes here.
   nir_bblock *body_end = nir_block_after_node(&brk_if->cf);
   // Comes after the last control-flow edit. From here on only instructions are added, so the
   // dominance data and the block numbers used by bit stay valid.
   nir_test_compute_dominance(impl);

   // Makes a block set of 32-bit words, indexed by block number: block 37 would be bit 5 of word
   // 1. Four words cover numbers up to 127, plenty for the nine blocks here.
   auto bit = [](std::vector<nir_bblock *> bs) {
      std::vector<uint32_t> set(4, 0);
      for (nir_bblock *b : bs)
         set[b->block_num / 32] |= 1u << (b->block_num % 32);
      return set;
   };
   nir_phi_assembler *pa = nir_phi_assembler_create(impl);
   // 1: read with no definition anywhere: one undefined value, shared.
   const std::vector<uint32_t> none = bit({});
   nir_phi_assembler_value *q_undef = nir_phi_assembler_add_value(pa, 1, 32, none.data());
   // 2: defined only in the first block.
   nir_value *d0 = imm(b0, 10);
   const std::vector<uint32_t> first = bit({b0});
   nir_phi_assembler_value *q_first = nir_phi_assembler_add_value(pa, 1, 32, first.data());
   // Every block named in the set gets its definition before the first query below.
   nir_phi_assembler_set_def(q_first, b0, d0);
   // 3: defined in both branches of the if.
   nir_value *dt = imm(then_b, 11), *de = imm(else_b, 12);
   const std::vector<uint32_t> branches = bit({then_b, else_b});
   nir_phi_assembler_value *q_if = nir_phi_assembler_add_value(pa, 1, 32, branches.data());
   nir_phi_assembler_set_def(q_if, then_b, dt);
   nir_phi_assembler_set_def(q_if, else_b, de);
   // 4: defined before the loop and redefined in its body.
   nir_value *dl = imm(body_end, 13);
   const std::vector<uint32_t> looped = bit({b0, body_end});
   nir_phi_assembler_value *q_loop = nir_phi_assembler_add_value(pa, 1, 32, looped.data());
   nir_phi_assembler_set_def(q_loop, b0, d0);
   nir_phi_assembler_set_def(q_loop, body_end, dl);

   nir_value *u1 = nir_phi_assembler_get_def(q_undef, exit);
   nir_value *u2 = nir_phi_assembler_get_def(q_undef, join);
   EXPECT_EQ(u1, u2);
   EXPECT_EQ(nir_value_producer(u1)->kind, nir_insn_undef);
   // b0 dominates exit and no other definition exists, so the original value comes back and no phi
   // is needed.
   EXPECT_EQ(nir_phi_assembler_get_def(q_first, exit), d0);
   nir_value *at_join = nir_phi_assembler_get_def(q_if, join);
   // Two definitions meet at the loop head: d0 arriving from join and dl over the back edge. That
   // calls for a phi in body.
   nir_value *in_body = nir_phi_assembler_get_def(q_loop, body);
   nir_value *at_exit = nir_phi_assembler_get_def(q_loop, exit);
   // Readers of the assembled values.
   alu(exit, nir_op_iadd, {at_join, at_exit});
   alu(body, nir_op_iadd, {in_body, u1});
   // Follows the last query. The assembler is not used after this, while the values it returned
   // still are.
   nir_phi_assembler_finish(pa);

   // ASSERT instead of EXPECT, because the cast on the next line is meaningful only for a phi.
   ASSERT_EQ(nir_value_producer(at_join)->kind, nir_insn_phi);
   nir_phi_insn *jp = nir_insn_as_phi(nir_value_producer(at_join));
   EXPECT_EQ(jp->insn.block, join);
   ASSERT_EQ(nir_seq_list_length(&jp->srcs), 2u);
   // Sources in ascending block-index order.
   nir_phi_source *s0 = nir_link_owner<nir_phi_source>(nir_seq_list_first(&jp->srcs));
   EXPECT_EQ(s0->pred, then_b);
   EXPECT_EQ(s0->src.value, dt);
   EXPECT_EQ(phi_src_from(jp, else_b), de);
   ASSERT_EQ(nir_value_producer(in_body)->kind, nir_insn_phi);
   nir_phi_insn *lp = nir_insn_as_phi(nir_value_producer(in_body));
   EXPECT_EQ(lp->insn.block, body);
   EXPECT_EQ(phi_src_from(lp, join), d0);
   EXPECT_EQ(phi_src_from(lp, body_end), dl);
   EXPECT_EQ(at_exit, in_body); // the break leaves from the loop's first block region
   // Only the value defined in both branches needs a phi at the join; the others reach it with one
   // value along either branch. then_b has a single predecessor, so nothing can meet there.
   EXPECT_EQ(phis_of(join).size(), 1u);
   EXPECT_EQ(phis_of(then_b).size(), 0u);
}

} // namespace
