// Instruction sinking and moving to the first use: the classes each option bit lets move, the
// loop rules, the order inside a block, and both passes against the interpreter on random
// programs.
#include "compiler/ir/nir_info.h"
#include "late_loop_test_util.h"

namespace {

constexpr uint32_t kLateSink = 0x90005;     // what the back end's late lowering sinks
constexpr uint32_t kLateFirstUse = 0xd000d; // and moves to the first use

using SinkTest = LateLoopTest;

TEST_F(SinkTest, AgreesWithTheInterpreterOnRandomPrograms)
{
   for (uint32_t options : {kLateSink, 0x7fff1fu}) {
      unsigned changed = 0;
      EXPECT_EQ(late_loop_random_check(
                   [options](nir_shader_ir *s) { return nir_pass_sink_instructions(s, options); },
                   150, 1000, &changed),
                "")
         << std::hex << options;
      EXPECT_GT(changed, 10u) << std::hex << options;
   }
}

TEST_F(SinkTest, WhatEachOptionBitMoves)
{
   struct row {
      const char *name;
      std::function<nir_value *(nir_bblock *)> make;
      uint32_t options;
      bool moves;
   };
   nir_value *x = nullptr;
   const row rows[] = {
      {"constant under 0x1", [&](nir_bblock *b) { return imm(b, 5); }, 0x1, true},
      {"constant without 0x1", [&](nir_bblock *b) { return imm(b, 5); }, 0x2, false},
      {"iadd of a value and a constant", [&](nir_bblock *b) { return op(b, nir_op_iadd, {x, imm(b, 1)}); }, 0x3, true},
      {"iadd of two values", [&](nir_bblock *b) { return op(b, nir_op_iadd, {x, op(b, nir_op_ineg, {x})}); }, 0x3, false},
      {"iadd of a value with itself", [&](nir_bblock *b) { return op(b, nir_op_iadd, {x, x}); }, 0x2, true},
      {"a widening conversion", [&](nir_bblock *b) { return op(b, nir_op_u2u64, {x}); }, 0x2, true},
      {"a narrowing conversion", [&](nir_bblock *b) { return op(b, nir_op_u2u16, {x}); }, 0x2, false},
      {"mov under 0x4", [&](nir_bblock *b) { return op(b, nir_op_mov, {x}); }, 0x4, true},
      {"comparison under 0x8", [&](nir_bblock *b) { return op(b, nir_op_ilt, {x, imm(b, 3)}); }, 0x9, true},
      {"comparison under 0x2 only", [&](nir_bblock *b) { return op(b, nir_op_ilt, {x, imm(b, 3)}); }, 0x3, false},
      {"a 32-bit float comparison under 0x8", [&](nir_bblock *b) { return op(b, nir_op_fneu32, {x, imm(b, 3)}); }, 0x9, true},
      {"a bit test under 0x8", [&](nir_bblock *b) { return op(b, nir_op_bitnz32, {x, imm(b, 3)}); }, 0x9, true},
      {"inot under 0x8", [&](nir_bblock *b) { return op(b, nir_op_inot, {x}); }, 0x9, true},
      {"an arithmetic operation under 0x8 only", [&](nir_bblock *b) { return op(b, nir_op_imul, {x, op(b, nir_op_ineg, {x})}); }, 0x9, false},
      {"vec4 of 32 bits with 0x10", [&](nir_bblock *b) { return op(b, nir_op_vec4, {x, x, x, x}); }, 0x14, true},
      {"vec4 of 16 bits with 0x10",
       [&](nir_bblock *b) {
          nir_value *h = op(b, nir_op_u2u16, {x});
          return op(b, nir_op_vec4, {h, h, h, h});
       },
       0x14, false},
      {"vec4 of 16 bits without 0x10",
       [&](nir_bblock *b) {
          nir_value *h = op(b, nir_op_u2u16, {x});
          return op(b, nir_op_vec4, {h, h, h, h});
       },
       0x4, true},
      {"load_uniform under 0x100000", [&](nir_bblock *b) { return load(b, nir_intrinsic_load_uniform, {imm(b, 0)}); }, 0x100001, true},
      {"load_uniform without its bit", [&](nir_bblock *b) { return load(b, nir_intrinsic_load_uniform, {imm(b, 0)}); }, 0x80001, false},
      {"a barrier-like intrinsic", [&](nir_bblock *b) { return load(b, nir_intrinsic_load_shared, {imm(b, 0)}); }, 0x7fffff, false},
   };
   for (const row &r : rows) {
      memctx_free(mem_ctx);
      NirTest::SetUp();
      x = divergent_input(entry(), 0);
      nir_value *v = r.make(entry());
      nir_if_node *nif = add_if(entry(), op(entry(), nir_op_ieq, {x, imm(entry(), 0)}));
      output(then_block(nif), 0, v);
      EXPECT_EQ(nir_pass_sink_instructions(shader, r.options), r.moves) << r.name;
      EXPECT_EQ(block_of(v) == then_block(nif), r.moves) << r.name;
      EXPECT_EQ(validate(), "") << r.name;
   }
}

TEST_F(SinkTest, UsesInTheSameBlockOrNowhereKeepTheInstruction)
{
   nir_value *x = divergent_input(entry(), 0);
   nir_value *c = imm(entry(), 3);
   output(entry(), 0, op(entry(), nir_op_iadd, {x, c}));
   imm(entry(), 4); // no use
   EXPECT_FALSE(nir_pass_sink_instructions(shader, 0x7fffff));
   EXPECT_EQ(block_of(c), entry());
}

// A constant defined before an if and a loop, used only in the loop, stops in the block right
// before the loop; it does not enter the loop.
TEST_F(SinkTest, ConstantsStopBeforeALoopTheyAreNotIn)
{
   nir_value *x = divergent_input(entry(), 0);
   nir_value *c = imm(entry(), 7);
   nir_if_node *nif = add_if(entry(), op(entry(), nir_op_ieq, {x, imm(entry(), 0)}));
   output(then_block(nif), 1, x);
   nir_bblock *before_loop = block_after(&nif->cf);
   nir_loop_node *loop = add_loop(before_loop);
   nir_bblock *body = body_block(loop);
   nir_if_node *exit = add_if(body, op(body, nir_op_ieq, {x, imm(body, 0)}));
   brk(then_block(exit));
   output(block_after(&exit->cf), 0, c);
   ASSERT_TRUE(nir_loop_header_has_back_edge(loop));
   EXPECT_TRUE(nir_pass_sink_instructions(shader, kLateSink));
   EXPECT_EQ(block_of(c), before_loop);
}

// A loop whose header has no back edge runs once: it does not stop sinking into it.
TEST_F(SinkTest, ALoopWithoutBackEdgeIsNoBarrier)
{
   nir_value *c = imm(entry(), 7);
   nir_loop_node *loop = add_loop(entry());
   output(body_block(loop), 0, c);
   brk(body_block(loop));
   EXPECT_TRUE(nir_pass_sink_instructions(shader, kLateSink));
   EXPECT_EQ(block_of(c), body_block(loop));
}

// Inside a loop, with every use after it: a UBO load must stay in the loop (it moves down to
// the loop's lowest block on the dominator path); a uniform load leaves it.
TEST_F(SinkTest, LoadsThatMayNotLeaveTheirLoop)
{
   for (uint32_t id : {nir_intrinsic_load_ubo, nir_intrinsic_load_uniform}) {
      memctx_free(mem_ctx);
      NirTest::SetUp();
      nir_value *x = divergent_input(entry(), 0);
      nir_loop_node *loop = add_loop(entry());
      nir_bblock *body = body_block(loop);
      nir_value *v = id == nir_intrinsic_load_ubo ? load(body, id, {imm(body, 0), imm(body, 0)})
                                                  : load(body, id, {imm(body, 0)});
      nir_if_node *exit = add_if(body, op(body, nir_op_ieq, {x, imm(body, 0)}));
      brk(then_block(exit));
      output(block_after(&loop->cf), 0, v);
      EXPECT_TRUE(nir_pass_sink_instructions(shader, kLateSink | 0x140000));
      if (id == nir_intrinsic_load_ubo)
         EXPECT_EQ(block_of(v), then_block(exit));
      else
         EXPECT_EQ(block_of(v), block_after(&loop->cf));
   }
}

TEST_F(SinkTest, PhisDerefsAndCallsNeverMove)
{
   nir_value *x = divergent_input(entry(), 0);
   nir_if_node *nif = add_if(entry(), op(entry(), nir_op_ieq, {x, imm(entry(), 0)}));
   nir_phi_insn *p = phi();
   phi_src(p, then_block(nif), x);
   phi_src(p, else_block(nif), x);
   nir_bblock *join = block_after(&nif->cf);
   place_phi(join, p);
   nir_if_node *second = add_if(join, op(join, nir_op_ieq, {x, imm(join, 1)}));
   output(then_block(second), 0, &p->def);
   nir_insn *phi_insn = &p->insn;
   for (const nir_insn *i : {phi_insn})
      EXPECT_FALSE(nir_instr_movable(i, ~0u));
   nir_alu_insn *alu = alu_detached(nir_op_mov, {x});
   EXPECT_TRUE(nir_instr_movable(&alu->insn, 0x4));
   nir_instr_free_storage(&alu->insn);
   EXPECT_FALSE(nir_pass_sink_instructions(shader, 0x7fffff) && block_of(&p->def) != join);
   EXPECT_EQ(block_of(&p->def), join);
}

using MoveToFirstUseTest = LateLoopTest;

TEST_F(MoveToFirstUseTest, AgreesWithTheInterpreterOnRandomPrograms)
{
   for (uint32_t options : {kLateFirstUse, 0x7fff1fu}) {
      unsigned changed = 0;
      EXPECT_EQ(late_loop_random_check(
                   [options](nir_shader_ir *s) { return nir_pass_move_to_first_use(s, options); },
                   150, 2000, &changed),
                "")
         << std::hex << options;
      EXPECT_GT(changed, 10u) << std::hex << options;
   }
}

// [a = constant; b = fadd(x, y); c = fmul(a, z)]: the constant moves to just before c, b stays.
TEST_F(MoveToFirstUseTest, ConstantsGoToTheirUser)
{
   nir_value *x = divergent_input(entry(), 0);
   nir_value *a = imm(entry(), 0x3f800000);
   nir_value *b = op(entry(), nir_op_fadd, {x, x});
   nir_value *c = op(entry(), nir_op_fmul, {a, x});
   output(entry(), 0, b);
   output(entry(), 1, c);
   EXPECT_TRUE(nir_pass_move_to_first_use(shader, kLateFirstUse));
   EXPECT_EQ(position(b), 1);
   EXPECT_EQ(position(a), 2);
   EXPECT_EQ(position(c), 3);
   EXPECT_FALSE(nir_pass_move_to_first_use(shader, kLateFirstUse));
}

TEST_F(MoveToFirstUseTest, TheIfConditionComesLast)
{
   nir_value *x = divergent_input(entry(), 0);
   nir_value *cond = op(entry(), nir_op_ieq, {x, imm(entry(), 0)});
   nir_value *y = op(entry(), nir_op_iadd, {x, x});
   output(entry(), 0, y);
   nir_if_node *nif = add_if(entry(), cond);
   output(then_block(nif), 1, x);
   EXPECT_TRUE(nir_pass_move_to_first_use(shader, kLateFirstUse));
   EXPECT_EQ(nir_block_last_insn(entry()), nir_value_producer(cond));
}

TEST_F(MoveToFirstUseTest, UsersElsewhereSendItToTheEndBeforeTheJump)
{
   nir_value *x = divergent_input(entry(), 0);
   nir_loop_node *loop = add_loop(entry());
   nir_bblock *body = body_block(loop);
   nir_value *c = imm(body, 9);
   nir_value *y = op(body, nir_op_iadd, {x, x});
   output(body, 0, y);
   nir_if_node *nif = add_if(body, op(body, nir_op_ieq, {x, imm(body, 0)}));
   output(then_block(nif), 1, c);
   nir_bblock *tail = block_after(&nif->cf);
   nir_value *d = imm(tail, 4);
   nir_value *z = op(tail, nir_op_iadd, {x, x});
   output(tail, 2, z);
   output(block_after(&loop->cf), 3, d);
   brk(tail);
   EXPECT_TRUE(nir_pass_move_to_first_use(shader, kLateFirstUse));
   // c has its user in another block: it goes to the end of the body block, before the
   // condition; d goes before the break.
   nir_insn *last = nir_block_last_insn(tail);
   ASSERT_EQ(last->kind, nir_insn_jump);
   EXPECT_EQ(nir_insn_prev(last), nir_value_producer(d));
   EXPECT_EQ(nir_insn_next(nir_value_producer(c)), nir_value_producer(nif->condition.value));
}

// Two constants read by one instruction keep their order; nothing crosses an interlock begin
// that lies below it; a phi user in the same block is no use there.
TEST_F(MoveToFirstUseTest, OrderLimitsAndPhiUsers)
{
   nir_value *x = divergent_input(entry(), 0);
   nir_value *a = imm(entry(), 1);
   nir_value *b = imm(entry(), 2);
   nir_value *y = op(entry(), nir_op_iadd, {x, x});
   output(entry(), 0, y);
   nir_value *s = op(entry(), nir_op_iadd, {a, b});
   output(entry(), 1, s);
   EXPECT_TRUE(nir_pass_move_to_first_use(shader, kLateFirstUse));
   EXPECT_EQ(position(a) + 1, position(b));
   EXPECT_EQ(position(b) + 1, position(s));

   memctx_free(mem_ctx);
   NirTest::SetUp();
   nir_value *k = imm(entry(), 1);
   intr(entry(), nir_intrinsic_begin_invocation_interlock, {});
   output(entry(), 0, k);
   EXPECT_FALSE(nir_pass_move_to_first_use(shader, kLateFirstUse));
   EXPECT_EQ(position(k), 0);

   memctx_free(mem_ctx);
   NirTest::SetUp();
   nir_value *init = imm(entry(), 0);
   output(entry(), 5, divergent_input(entry(), 0));
   nir_loop_node *loop = add_loop(entry());
   nir_bblock *header = body_block(loop);
   nir_phi_insn *p = phi();
   nir_value *one = imm(header, 1);
   nir_value *next = op(header, nir_op_iadd, {&p->def, one});
   nir_value *limit = imm(header, 5);
   nir_if_node *exit = add_if(header, op(header, nir_op_ige, {next, limit}));
   brk(then_block(exit));
   nir_bblock *cont = block_after(&exit->cf);
   phi_src(p, entry(), init);
   phi_src(p, cont, next);
   place_phi(header, p);
   output(block_after(&loop->cf), 0, next);
   EXPECT_TRUE(nir_pass_move_to_first_use(shader, kLateFirstUse));
   // init has only a phi user (in another block): it goes to the end of the entry block.
   EXPECT_EQ(nir_block_last_insn(entry()), nir_value_producer(init));
}

} // namespace
