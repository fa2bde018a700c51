// Flow control: the worked jump distances of each generation, and programs with nested ifs and
// loops run through the native interpreter after jump patching.
#include <gtest/gtest.h>

#include <functional>

#include "eu_fixture.h"
#include "korva/backend/isa/pav_eu_flow.h"
#include "native_flow_interp.h"

namespace {

// Pads with NOPs so the next emitted instruction lands on a chosen index. It does nothing when the
// program is already that long, so an emitter that adds more instructions than a test expects
// shows up as a failed check at a shifted index, not here.
void nops_until(eu_program &prog, uint32_t index) {
  while (prog.p.nr_insn < index)
    pav_eu_emit_nop(&prog.p);
}

// Fields come back as unsigned 32-bit values, so a backward 16-bit jump needs its sign restored:
// 0xfff6 reads as 65526 but means -10.
int32_t s16(uint32_t v) { return int16_t(v); }

// Generation 7 counts jumps in units of 8 bytes, two per instruction. The IF at 10 skips to just
// past the ELSE at 14, 2 * (14 - 10 + 1) = 10, because landing on the ELSE would switch the
// channels again. Its UIP goes to the ENDIF, 2 * (20 - 10) = 20.
TEST(EuFlow, Gen7IfElseEndif) {
  eu_program prog(70);
  nops_until(prog, 10);
  pav_eu_emit_if(&prog.p, 4);
  nops_until(prog, 14);
  pav_eu_emit_else(&prog.p);
  nops_until(prog, 20);
  pav_eu_emit_endif(&prog.p);
  EXPECT_EQ(prog.get(10, PAV_F_JIP), 10u);
  EXPECT_EQ(prog.get(10, PAV_F_UIP), 20u);
  EXPECT_EQ(prog.get(14, PAV_F_JIP), 12u);
  EXPECT_EQ(prog.get(20, PAV_F_OPCODE), 37u);
  // ELSE and ENDIF are emitted without a size argument, so both must take over the size that was
  // given to the IF.
  EXPECT_EQ(prog.get(20, PAV_F_EXEC_SIZE), 4u);
  EXPECT_EQ(prog.get(14, PAV_F_EXEC_SIZE), 4u);
  // With nothing known to follow, the ENDIF jumps to the next instruction, a distance of 2.
  EXPECT_EQ(prog.get(20, PAV_F_JIP), 2u);
  EXPECT_EQ(prog.get(10, PAV_F_PRED_CONTROL), 1u);
  EXPECT_EQ(prog.get(10, PAV_F_DST_REG_FILE), 0u);
  EXPECT_EQ(prog.get(10, PAV_F_SRC1_REG_FILE), 3u);
  EXPECT_EQ(prog.p.if_stack_depth, 0);
}

// Generation 8 counts in bytes, 16 per instruction. ENDIF puts a NOP at 20 before itself, so it
// lands at 21: the ELSE's JIP goes to the NOP, 16 * (20 - 14) = 96, and its UIP to the ENDIF, 16 *
// (21 - 14) = 112.
TEST(EuFlow, Gen8IfElseEndifWithNop) {
  eu_program prog(80);
  nops_until(prog, 10);
  pav_eu_emit_if(&prog.p, 3);
  nops_until(prog, 14);
  pav_eu_emit_else(&prog.p);
  nops_until(prog, 20);
  pav_eu_emit_endif(&prog.p);
  ASSERT_EQ(prog.p.nr_insn, 22u);
  EXPECT_EQ(prog.get(20, PAV_F_OPCODE), 126u);
  EXPECT_EQ(prog.get(21, PAV_F_OPCODE), 37u);
  EXPECT_EQ(prog.get(10, PAV_F_JIP), 80u);
  EXPECT_EQ(prog.get(10, PAV_F_UIP), 176u);
  EXPECT_EQ(prog.get(14, PAV_F_JIP), 96u);
  EXPECT_EQ(prog.get(14, PAV_F_UIP), 112u);
  EXPECT_EQ(prog.get(14, PAV_F_BRANCH_CONTROL), 1u);
  EXPECT_EQ(prog.bits(10, 34, 34), 0u); // mask control cleared
}

// Generation 6 has one jump count instead of a JIP and UIP pair, still two units per instruction.
// The IF at 0 goes one past the ELSE at 4, and the ELSE goes to the ENDIF at 7.
TEST(EuFlow, Gen6IfElseEndif) {
  eu_program prog(60);
  pav_eu_emit_if(&prog.p, 3);
  nops_until(prog, 4);
  pav_eu_emit_else(&prog.p);
  nops_until(prog, 7);
  pav_eu_emit_endif(&prog.p);
  EXPECT_EQ(s16(prog.get(0, PAV_F_GEN6_JUMP_COUNT)), 2 * 4 + 2);
  EXPECT_EQ(s16(prog.get(4, PAV_F_GEN6_JUMP_COUNT)), 2 * 3);
  EXPECT_EQ(s16(prog.get(7, PAV_F_GEN6_JUMP_COUNT)), 2);
  EXPECT_EQ(prog.get(0, PAV_F_DST_REG_FILE), 3u); // imm W 0 in the destination
}

// An IF with no ELSE becomes an IFF whose jump clears the ENDIF: 2 * (9 - 3 + 1) = 14. Generation
// 4 counts whole instructions, so the IF at 0 reaches the ELSE at 2 with 2, and the ELSE goes past
// the ENDIF at 5 with 5 - 2 + 1 = 4. Since that jump skips the ENDIF's pop, the ELSE carries a pop
// count of its own.
TEST(EuFlow, Gen5IffAndGen4Else) {
  {
    eu_program prog(50);
    nops_until(prog, 3);
    pav_eu_emit_if(&prog.p, 3);
    nops_until(prog, 9);
    pav_eu_emit_endif(&prog.p);
    EXPECT_EQ(prog.get(3, PAV_F_OPCODE), 35u); // iff
    EXPECT_EQ(prog.get(3, PAV_F_JUMP_COUNT), 14u);
    EXPECT_EQ(prog.get(3, PAV_F_POP_COUNT), 0u);
    EXPECT_EQ(prog.get(3, PAV_F_THREAD_CONTROL), 2u);
    EXPECT_EQ(prog.get(9, PAV_F_POP_COUNT), 1u);
    EXPECT_EQ(prog.get(9, PAV_F_JUMP_COUNT), 0u);
  }
  {
    eu_program prog(40);
    pav_eu_emit_if(&prog.p, 3);
    nops_until(prog, 2);
    pav_eu_emit_else(&prog.p);
    nops_until(prog, 5);
    pav_eu_emit_endif(&prog.p);
    EXPECT_EQ(prog.get(0, PAV_F_OPCODE), 34u);
    EXPECT_EQ(prog.get(0, PAV_F_JUMP_COUNT), 2u);
    EXPECT_EQ(prog.get(2, PAV_F_JUMP_COUNT), 4u);
    EXPECT_EQ(prog.get(2, PAV_F_POP_COUNT), 1u);
  }
}

// In single program flow the branches turn into ADDs to ip with byte distances. The IF's predicate
// is inverted because the ADD has to run when the condition is false: 16 * (5 - 2 + 1) = 64 skips
// past the ELSE. The ELSE adds 16 * (8 - 5) = 48 and reaches index 8, the first slot after the
// body.
TEST(EuFlow, Gen4SingleProgramFlow) {
  eu_program prog(40);
  prog.p.single_program_flow = true;
  nops_until(prog, 2);
  pav_eu_emit_if(&prog.p, 3);
  nops_until(prog, 5);
  pav_eu_emit_else(&prog.p);
  nops_until(prog, 8);
  pav_eu_emit_endif(&prog.p);
  EXPECT_EQ(prog.p.nr_insn, 8u); // no ENDIF
  EXPECT_EQ(prog.get(2, PAV_F_OPCODE), 64u);
  EXPECT_EQ(prog.get(2, PAV_F_PRED_INV), 1u);
  EXPECT_EQ(prog.at(2).dw[3], 64u);
  EXPECT_EQ(prog.get(5, PAV_F_OPCODE), 64u);
  EXPECT_EQ(prog.at(5).dw[3], 48u);
  EXPECT_EQ(prog.get(2, PAV_F_THREAD_CONTROL), 0u);
  // A loop in single program flow: nothing for DO, an ADD to ip for WHILE.
  nops_until(prog, 10);
  pav_eu_emit_do(&prog.p, 3);
  nops_until(prog, 13);
  pav_eu_emit_while(&prog.p);
  EXPECT_EQ(prog.get(13, PAV_F_OPCODE), 64u);
  // DO took no slot, so the loop starts at 10 and the distance is 16 * (10 - 13) = -48.
  EXPECT_EQ(int32_t(prog.at(13).dw[3]), -48);
  // ip is a single value for the whole thread, so the ADD must run for one channel only.
  EXPECT_EQ(prog.get(13, PAV_F_EXEC_SIZE), 0u);
  EXPECT_EQ(prog.get(13, PAV_F_DST_REG_NR), 160u);
}

// Here DO is a real instruction, and WHILE jumps back to the one after it, hence the + 1. BREAK
// goes one past its WHILE, while CONTINUE stops on the WHILE so that the loop test still runs.
TEST(EuFlow, Gen5LoopWithBreaks) {
  eu_program prog(50);
  pav_eu_emit_do(&prog.p, 3); // 0
  nops_until(prog, 2);
  pav_eu_emit_do(&prog.p, 3); // 2: inner loop
  pav_eu_emit_break(&prog.p); // 3
  pav_eu_emit_while(&prog.p); // 4
  pav_eu_emit_if(&prog.p, 3); // 5
  pav_eu_emit_break(&prog.p); // 6: pop count 1 (inside one IF)
  pav_eu_emit_continue(&prog.p); // 7
  pav_eu_emit_endif(&prog.p); // 8
  pav_eu_emit_while(&prog.p); // 9
  EXPECT_EQ(prog.get(0, PAV_F_OPCODE), 38u);
  EXPECT_EQ(s16(prog.get(4, PAV_F_JUMP_COUNT)), 2 * (2 - 4 + 1));
  // The outer WHILE also walks over this BREAK when it patches its own loop, and must leave a jump
  // that is already filled in alone.
  EXPECT_EQ(prog.get(3, PAV_F_JUMP_COUNT), 2u * (4 - 3 + 1)); // patched by the inner WHILE, kept
  EXPECT_EQ(s16(prog.get(9, PAV_F_JUMP_COUNT)), 2 * (0 - 9 + 1));
  EXPECT_EQ(prog.get(6, PAV_F_JUMP_COUNT), 2u * (9 - 6 + 1));
  EXPECT_EQ(prog.get(6, PAV_F_POP_COUNT), 1u);
  EXPECT_EQ(prog.get(7, PAV_F_JUMP_COUNT), 2u * (9 - 7));
  EXPECT_EQ(prog.get(3, PAV_F_POP_COUNT), 0u);

  // The Part's numbers: DO at 0, BREAK at 3, WHILE at 6.
  eu_program small(50);
  pav_eu_emit_do(&small.p, 3);
  nops_until(small, 3);
  pav_eu_emit_break(&small.p);
  nops_until(small, 6);
  pav_eu_emit_while(&small.p);
  EXPECT_EQ(s16(small.get(6, PAV_F_JUMP_COUNT)), -10);
  EXPECT_EQ(small.get(3, PAV_F_JUMP_COUNT), 8u);
}

// Built for generation 6 and later, where DO emits nothing and the indices below hold. On
// generation 5 the DO would take slot 0 and move everything after it.
void break_program(eu_program &prog) {
  pav_eu_emit_do(&prog.p, 3);  // loop starts at 0
  pav_eu_emit_nop(&prog.p);    // 0
  pav_eu_emit_if(&prog.p, 3);  // 1
  nops_until(prog, 4);
  pav_eu_emit_break(&prog.p);  // 4: byte 64
  nops_until(prog, 8);
  pav_eu_emit_endif(&prog.p);  // 8: byte 128 (generation 8 has no ELSE, so no NOP)
  pav_eu_emit_nop(&prog.p);    // 9
  pav_eu_emit_while(&prog.p);  // 10: byte 160
}

// The BREAK at 4 has its JIP on the ENDIF at 8, the end of the innermost block: 2 * 4 = 8, or 16 *
// 4 = 64 bytes. The UIP is where the loop is left: one past the WHILE on generation 6, 2 * (10 - 4
// + 1) = 14, and the WHILE itself later, 2 * 6 = 12 or 16 * 6 = 96.
TEST(EuFlow, PatchPassBreakTargets) {
  struct { int verx10; int32_t jip, uip; } cases[] = {{60, 8, 14}, {70, 8, 12}, {75, 8, 12}, {80, 64, 96}};
  for (auto c : cases) {
    eu_program prog(c.verx10);
    break_program(prog);
    ASSERT_EQ(prog.p.nr_insn, 11u);
    // The BREAK was emitted before its ENDIF and WHILE existed, so its targets can only be filled
    // in once the program is complete.
    pav_eu_patch_jump_targets(&prog.p, 0);
    // The jump fields are read as full 32-bit values from generation 8 and as 16-bit ones before.
    int32_t jip = prog.devinfo.ver >= 8 ? int32_t(prog.get(4, PAV_F_JIP)) : s16(prog.get(4, PAV_F_JIP));
    int32_t uip = prog.devinfo.ver >= 8 ? int32_t(prog.get(4, PAV_F_UIP)) : s16(prog.get(4, PAV_F_UIP));
    EXPECT_EQ(jip, c.jip) << c.verx10;
    EXPECT_EQ(uip, c.uip) << c.verx10;
  }
}

TEST(EuFlow, PatchPassEndifAndHalt) {
  for (int verx10 : {60, 70, 80}) {
    eu_program prog(verx10);
    pav_eu_emit_if(&prog.p, 3);
    pav_eu_emit_nop(&prog.p);
    pav_eu_emit_endif(&prog.p); // 2: nothing after it
    pav_native_insn *halt = pav_eu_emit_halt(&prog.p);
    // The UIP is the caller's job. With no block end after the HALT, the patch pass copies it into
    // JIP, so any recognisable value will do here.
    pav_insn_set(&prog.devinfo, halt, PAV_F_UIP, 4);
    pav_eu_patch_jump_targets(&prog.p, 0);
    // Generation 6 keeps the ENDIF's distance in the jump count field, although its HALT already
    // uses JIP.
    pav_insn_field f = verx10 == 60 ? PAV_F_GEN6_JUMP_COUNT : PAV_F_JIP;
    EXPECT_EQ(prog.get(2, f), verx10 >= 80 ? 16u : 2u) << verx10;
    EXPECT_EQ(prog.get(3, PAV_F_JIP), 4u) << verx10;
  }
  // An ENDIF followed by an ELSE of an outer IF jumps to it.
  eu_program prog(70);
  pav_eu_emit_if(&prog.p, 3);  // 0
  pav_eu_emit_if(&prog.p, 3);  // 1
  pav_eu_emit_endif(&prog.p);  // 2
  pav_eu_emit_else(&prog.p);   // 3
  pav_eu_emit_endif(&prog.p);  // 4
  pav_eu_patch_jump_targets(&prog.p, 0);
  EXPECT_EQ(prog.get(2, PAV_F_JIP), 2u);
  EXPECT_EQ(prog.get(4, PAV_F_JIP), 2u);
  // The outer IF goes one past the ELSE at 3, while the inner one has no ELSE and goes straight to
  // its ENDIF at 2.
  EXPECT_EQ(prog.get(0, PAV_F_JIP), 2u * 3 + 2);
  EXPECT_EQ(prog.get(1, PAV_F_JIP), 2u);
}

// Forty open blocks force both stacks to grow while they hold live entries. Closing them all must
// bring the depths back to zero, so growth has to keep the earlier entries.
TEST(EuFlow, StacksGrow) {
  eu_program prog(80);
  for (int i = 0; i < 40; i++)
    pav_eu_emit_if(&prog.p, 3);
  EXPECT_EQ(prog.p.if_stack_array_size, 64);
  for (int i = 0; i < 40; i++)
    pav_eu_emit_endif(&prog.p);
  for (int i = 0; i < 40; i++)
    pav_eu_emit_do(&prog.p, 3);
  // The loop stack needs room for one entry more than the 40 open loops.
  EXPECT_GE(prog.p.loop_stack_array_size, 41);
  for (int i = 0; i < 40; i++)
    pav_eu_emit_while(&prog.p);
  EXPECT_EQ(prog.p.loop_stack_depth, 0);
  EXPECT_EQ(prog.p.if_stack_depth, 0);
}

// Programs run by the interpreter: g1 holds each channel's number, g2 a counter, g3 a sum.

pav_hw_reg d_reg(unsigned nr) { return pav_retype(pav_vec8_grf(nr, 0), PAV_TYPE_D); }
// Destination for compares where only the flag result is wanted.
pav_hw_reg d_null() { return pav_retype(pav_null_reg(), PAV_TYPE_D); }

// Predicates only what emit adds, since the pop restores the earlier default. IF sets its own
// predicate from the flag, but a HALT outside an IF of its own needs this.
void predicated(eu_program &prog, const std::function<void()> &emit) {
  pav_eu_push_state(&prog.p);
  pav_eu_default_predicate(&prog.p, PAV_PREDICATE_NORMAL);
  emit();
  pav_eu_pop_state(&prog.p);
}

// do { g2 += 1; if (g2 >= id) break; if (g2 < 3) { g3 += 10; continue; } else { g3 += 100; }
//      g3 += 1; } while (true);  g4 = g3 + 7
void loop_program(eu_program &prog) {
  pav_eu_emit_mov(&prog.p, d_reg(2), pav_imm_d(0));
  pav_eu_emit_mov(&prog.p, d_reg(3), pav_imm_d(0));
  pav_eu_emit_do(&prog.p, 3);
  pav_eu_emit_add(&prog.p, d_reg(2), d_reg(2), pav_imm_d(1));
  // The IF that follows reads the flag written here, so nothing that changes the flag may come
  // between the two.
  pav_eu_emit_cmp(&prog.p, d_null(), PAV_CONDITIONAL_GE, d_reg(2), d_reg(1));
  pav_eu_emit_if(&prog.p, 3);
  // Needs no predicate of its own: inside the IF only the channels that passed the compare are on.
  pav_eu_emit_break(&prog.p);
  pav_eu_emit_endif(&prog.p);
  pav_eu_emit_cmp(&prog.p, d_null(), PAV_CONDITIONAL_L, d_reg(2), pav_imm_d(3));
  pav_eu_emit_if(&prog.p, 3);
  pav_eu_emit_add(&prog.p, d_reg(3), d_reg(3), pav_imm_d(10));
  // Channels that continue must stay off through the ELSE branch and the add after the ENDIF, and
  // come back only at the WHILE.
  pav_eu_emit_continue(&prog.p);
  pav_eu_emit_else(&prog.p);
  pav_eu_emit_add(&prog.p, d_reg(3), d_reg(3), pav_imm_d(100));
  pav_eu_emit_endif(&prog.p);
  pav_eu_emit_add(&prog.p, d_reg(3), d_reg(3), pav_imm_d(1));
  pav_eu_emit_while(&prog.p);
  // Runs after all channels have left the loop, so it also checks that every one of them was
  // switched back on.
  pav_eu_emit_add(&prog.p, d_reg(4), d_reg(3), pav_imm_d(7));
}

// Scalar model of loop_program for one channel. For id 5 the counter values 1 and 2 add 10 each, 3
// and 4 add 101 each, and 5 breaks: 222 + 7 = 229. Ids 0 and 1 break at once and give 7.
int32_t loop_reference(int32_t id) {
  int32_t counter = 0, sum = 0;
  for (;;) {
    counter += 1;
    if (counter >= id)
      break;
    if (counter < 3) {
      sum += 10;
      continue;
    }
    sum += 100;
    sum += 1;
  }
  return sum + 7;
}

// if (id < 4) { if (id == 1) g5 = 11 else g5 = 12 } else { g5 = 13; if (id > 6) halt; g5 = 14 }
void nested_if_program(eu_program &prog, uint32_t *halt_index) {
  // Ids 0, 2 and 3 end with 12 in g5, id 1 with 11, ids 4 to 6 with 14, and id 7 halts while g5 is
  // still 13.
  pav_eu_emit_cmp(&prog.p, d_null(), PAV_CONDITIONAL_L, d_reg(1), pav_imm_d(4));
  pav_eu_emit_if(&prog.p, 3);
  pav_eu_emit_cmp(&prog.p, d_null(), PAV_CONDITIONAL_Z, d_reg(1), pav_imm_d(1));
  pav_eu_emit_if(&prog.p, 3);
  pav_eu_emit_mov(&prog.p, d_reg(5), pav_imm_d(11));
  pav_eu_emit_else(&prog.p);
  pav_eu_emit_mov(&prog.p, d_reg(5), pav_imm_d(12));
  pav_eu_emit_endif(&prog.p);
  pav_eu_emit_else(&prog.p);
  pav_eu_emit_mov(&prog.p, d_reg(5), pav_imm_d(13));
  pav_eu_emit_cmp(&prog.p, d_null(), PAV_CONDITIONAL_G, d_reg(1), pav_imm_d(6));
  *halt_index = prog.p.nr_insn;
  // The end of the program is not known yet, so the caller must set this HALT's UIP through
  // halt_index.
  predicated(prog, [&] { pav_eu_emit_halt(&prog.p); });
  pav_eu_emit_mov(&prog.p, d_reg(5), pav_imm_d(14));
  pav_eu_emit_endif(&prog.p);
  // Copies g5 after both IFs are closed, so g6 shows which channels were still running at the end.
  pav_eu_emit_add(&prog.p, d_reg(6), d_reg(5), pav_imm_d(0));
}

void preload_ids(native_interp &vm) {
  for (unsigned c = 0; c < 8; c++)
    vm.grf[1][c] = c;
}

// The channels leave the loop at different times, 0 and 1 in the first pass and 7 in the seventh,
// so a wrong jump or mask shows in at least one of them.
TEST(EuFlow, InterpretedLoopsGiveTheExpectedChannelResults) {
  for (int verx10 : {60, 70, 75, 80}) {
    eu_program prog(verx10);
    loop_program(prog);
    pav_eu_patch_jump_targets(&prog.p, 0);
    native_interp vm(&prog.devinfo, &prog.isa, prog.p.store, prog.p.next_insn_offset, 8);
    preload_ids(vm);
    ASSERT_TRUE(vm.run()) << verx10 << ": " << vm.error;
    for (unsigned c = 0; c < 8; c++)
      EXPECT_EQ(int32_t(vm.grf[4][c]), loop_reference(int32_t(c))) << verx10 << " channel " << c;
  }
}

TEST(EuFlow, InterpretedNestedIfsAndHalt) {
  for (int verx10 : {60, 70, 80}) {
    eu_program prog(verx10);
    uint32_t halt_index;
    nested_if_program(prog, &halt_index);
    // Byte distance from the HALT to the end of the program. On generation 7 the HALT is at 11 of
    // 15 instructions, giving 64 bytes, stored as 64 / 8 = 8.
    int32_t to_end = int32_t(prog.p.next_insn_offset - halt_index * 16);
    // Must come before the patch pass, which may read the UIP to fill in JIP.
    pav_insn_set(&prog.devinfo, &prog.at(halt_index), PAV_F_UIP, uint32_t(verx10 >= 80 ? to_end : to_end / 8));
    pav_eu_patch_jump_targets(&prog.p, 0);
    // Channels 0 and 7 start switched off.
    native_interp vm(&prog.devinfo, &prog.isa, prog.p.store, prog.p.next_insn_offset, 8, 0x7e);
    preload_ids(vm);
    ASSERT_TRUE(vm.run()) << verx10 << ": " << vm.error;
    for (unsigned c = 1; c < 7; c++) {
      int32_t want = c < 4 ? (c == 1 ? 11 : 12) : 14;
      EXPECT_EQ(int32_t(vm.grf[6][c]), want) << verx10 << " channel " << c;
    }
    // An empty log shows that no ELSE or ENDIF switched on a channel that was off from the start.
    EXPECT_TRUE(vm.log[0].empty());
    EXPECT_TRUE(vm.log[7].empty());
  }
  // A channel that halts writes nothing after the HALT.
  eu_program prog(70);
  uint32_t halt_index;
  nested_if_program(prog, &halt_index);
  int32_t to_end = int32_t(prog.p.next_insn_offset - halt_index * 16);
  pav_insn_set(&prog.devinfo, &prog.at(halt_index), PAV_F_UIP, uint32_t(to_end / 8));
  pav_eu_patch_jump_targets(&prog.p, 0);
  native_interp vm(&prog.devinfo, &prog.isa, prog.p.store, prog.p.next_insn_offset, 8);
  preload_ids(vm);
  ASSERT_TRUE(vm.run()) << vm.error;
  // The 13 was written before the HALT. The add into g6 comes after it, so that register keeps its
  // starting zero.
  EXPECT_EQ(vm.grf[5][7], 13u);
  EXPECT_EQ(vm.grf[6][7], 0u);
}

// Checks the interpreter itself: if it accepted a broken jump, the passing runs above would prove
// nothing.
TEST(EuFlow, InterpreterCatchesAWrongJump) {
  eu_program prog(70);
  loop_program(prog);
  pav_eu_patch_jump_targets(&prog.p, 0);
  // Point the first BREAK's UIP at the instruction before the WHILE: its channels loop again.
  for (uint32_t i = 0; i < prog.p.nr_insn; i++) {
    if (prog.get(i, PAV_F_OPCODE) == 40) {
      pav_insn_set(&prog.devinfo, &prog.at(i), PAV_F_UIP, prog.get(i, PAV_F_UIP) - 2);
      break;
    }
  }
  native_interp vm(&prog.devinfo, &prog.isa, prog.p.store, prog.p.next_insn_offset, 8);
  preload_ids(vm);
  bool ok = vm.run(5000);
  // A run that fails counts as caught too, and its registers are then not compared.
  bool same = ok;
  for (unsigned c = 0; ok && c < 8; c++)
    same = same && int32_t(vm.grf[4][c]) == loop_reference(int32_t(c));
  EXPECT_FALSE(same);
}

} // namespace
