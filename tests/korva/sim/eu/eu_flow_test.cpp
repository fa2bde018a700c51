// Control flow on korva-sim's execution units: kernels assembled with the back end's encoder,
// their jumps patched (and, in a second run, compacted) as the code generators leave them,
// with lanes that take different paths.
#include <gtest/gtest.h>

#include "eu_fixture.h"
#include "korva/backend/isa/pav_compact.h"
#include "korva/backend/isa/pav_eu_flow.h"
#include "korva/backend/isa/pav_validate.h"
#include "korva/sim/eu/eu_internal.h"

namespace {

pav_hw_reg ud(unsigned nr, unsigned width) {
   return pav_retype(width == 16 ? pav_vec16_reg(PAV_GENERAL_REGISTER_FILE, nr, 0) : pav_vec8_grf(nr, 0), PAV_TYPE_UD);
}
pav_hw_reg null_ud() { return pav_retype(pav_null_reg(), PAV_TYPE_UD); }

struct flow_param {
   int verx10;
   bool compact;
};

class eu_flow : public ::testing::TestWithParam<flow_param> {
protected:
   // Patches the jumps and, for the compacted runs, compacts the program.
   void finish(eu_bench &b) {
      b.end_thread();
      pav_eu_patch_jump_targets(&b.p, 0);
      if (GetParam().compact)
         pav_eu_compact_program(&b.p, 0, nullptr);
   }
   void lane_ids(eu_bench &b, unsigned reg, unsigned n) {
      for (unsigned c = 0; c < n; c++)
         b.put<uint32_t>(reg + c / 8, c % 8, c);
   }
};

TEST_P(eu_flow, nested_ifs_with_divergent_lanes)
{
   eu_bench b(GetParam().verx10, 16);
   lane_ids(b, 2, 16);
   pav_eu_default_exec_size(&b.p, 4);
   pav_eu_emit_mov(&b.p, ud(4, 16), pav_imm_ud(1));
   pav_eu_emit_cmp(&b.p, null_ud(), PAV_CONDITIONAL_L, ud(2, 16), pav_imm_ud(8));
   pav_eu_emit_if(&b.p, 4);
   {
      pav_eu_emit_and(&b.p, ud(8, 16), ud(2, 16), pav_imm_ud(1));
      pav_eu_emit_cmp(&b.p, null_ud(), PAV_CONDITIONAL_Z, ud(8, 16), pav_imm_ud(0));
      pav_eu_emit_if(&b.p, 4);
      pav_eu_emit_add(&b.p, ud(4, 16), ud(4, 16), pav_imm_ud(10));
      pav_eu_emit_else(&b.p);
      pav_eu_emit_add(&b.p, ud(4, 16), ud(4, 16), pav_imm_ud(20));
      pav_eu_emit_endif(&b.p);
   }
   pav_eu_emit_else(&b.p);
   pav_eu_emit_mov(&b.p, ud(4, 16), pav_imm_ud(100));
   pav_eu_emit_endif(&b.p);
   pav_eu_emit_add(&b.p, ud(6, 16), ud(4, 16), pav_imm_ud(1));
   finish(b);
   ASSERT_EQ(b.run(100000, false), "");
   // The decode cache's kernel holds every instruction the flow reaches.
   EXPECT_EQ(b.decoded_on_first_use, 0u);
   for (unsigned c = 0; c < 16; c++) {
      const uint32_t want = c >= 8 ? 100 : c % 2 == 0 ? 11 : 21;
      EXPECT_EQ(b.get<uint32_t>(4 + c / 8, c % 8), want) << "lane " << c;
      EXPECT_EQ(b.get<uint32_t>(6 + c / 8, c % 8), want + 1) << "lane " << c;
   }
}

// IF and IF/ELSE blocks of straight code too long for generation 7's 16-bit jump fields (32767
// units of 8 bytes) once they pass about 16,000 instructions: the emitter relays the parked
// lanes between statements, as the code generators ask it to. Each statement is two additions
// (as each of the long-branch shader's statements is two instructions), at SIMD8, SIMD16 and
// SIMD32 (two SIMD16 halves under one 32-channel IF); lanes whose id is a multiple of 3 take the
// IF block. Every lane then adds 1 after the ENDIF. The program is checked by the validator
// before compaction (as the generators check theirs) and run compacted.
struct long_block {
   unsigned statements, width;
   bool with_else;
};
const long_block long_blocks[] = {
   {2000, 8, false}, {20000, 16, true}, {40000, 32, true}, {9000, 32, false},
};

// A SIMD16 operand of two registers (the half-th pair from nr), in rows of eight.
pav_hw_reg lanes_ud(unsigned nr, unsigned half) { return pav_retype(pav_vec8_grf(nr + 2 * half, 0), PAV_TYPE_UD); }

// One statement's two additions to registers `x` (+1) and `y` (+3), per SIMD16 half at SIMD32.
void statement(eu_bench &b, unsigned width, unsigned x, unsigned y)
{
   for (unsigned h = 0; h < (width == 32 ? 2u : 1u); h++) {
      pav_eu_default_exec_size(&b.p, width == 8 ? 3 : 4);
      pav_eu_default_channel_group(&b.p, 16 * h);
      const pav_hw_reg rx = width == 8 ? ud(x, 8) : lanes_ud(x, h), ry = width == 8 ? ud(y, 8) : lanes_ud(y, h);
      pav_eu_emit_add(&b.p, rx, rx, pav_imm_ud(1));
      pav_eu_emit_add(&b.p, ry, ry, pav_imm_ud(3));
   }
   pav_eu_default_channel_group(&b.p, 0);
}

TEST(eu_flow_long, if_blocks_reach_their_ends)
{
   for (int verx10 : eu_generations)
   for (const long_block &c : long_blocks) {
      SCOPED_TRACE("gen " + std::to_string(verx10) + ", " + std::to_string(c.statements) + " statements at SIMD" +
                   std::to_string(c.width) + (c.with_else ? " with an ELSE" : ""));
      eu_bench b(verx10, c.width);
      const unsigned regs = c.width / 8;
      for (unsigned lane = 0; lane < c.width; lane++)
         b.put<uint32_t>(2 + lane / 8, lane % 8, lane % 3 == 0 ? 0 : 1);
      const unsigned code = c.width == 8 ? 3 : c.width == 16 ? 4 : 5;
      for (unsigned h = 0; h < (c.width == 32 ? 2u : 1u); h++) {
         pav_eu_default_exec_size(&b.p, c.width == 8 ? 3 : 4);
         pav_eu_default_channel_group(&b.p, 16 * h);
         pav_eu_emit_cmp(&b.p, null_ud(), PAV_CONDITIONAL_Z, c.width == 8 ? ud(2, 8) : lanes_ud(2, h), pav_imm_ud(0));
      }
      pav_eu_default_channel_group(&b.p, 0);
      pav_eu_default_exec_size(&b.p, code);
      pav_eu_default_predicate(&b.p, 1);
      pav_eu_emit_if(&b.p, code);
      pav_eu_default_predicate(&b.p, 0);
      for (unsigned k = 0; k < c.statements; k++) {
         pav_eu_keep_jumps_in_reach(&b.p);
         statement(b, c.width, 10, 10 + regs);
      }
      if (c.with_else) {
         pav_eu_keep_jumps_in_reach(&b.p);
         pav_eu_default_exec_size(&b.p, code);
         pav_eu_emit_else(&b.p);
         for (unsigned k = 0; k < c.statements / 2; k++) {
            pav_eu_keep_jumps_in_reach(&b.p);
            statement(b, c.width, 10 + 2 * regs, 10 + 3 * regs);
         }
      }
      pav_eu_keep_jumps_in_reach(&b.p);
      pav_eu_default_exec_size(&b.p, code);
      pav_eu_emit_endif(&b.p);
      statement(b, c.width, 10 + 4 * regs, 10 + 5 * regs);
      b.end_thread();
      pav_eu_patch_jump_targets(&b.p, 0);
      ASSERT_EQ(b.p.encode_error[0], 0) << b.p.encode_error;
      char invalid[200];
      ASSERT_TRUE(pav_validate_program_reason(&b.dev.isa, b.p.store, 0, b.p.next_insn_offset, nullptr, invalid,
                                              sizeof(invalid)))
         << invalid;
      pav_eu_compact_program(&b.p, 0, nullptr);
      ASSERT_TRUE(pav_validate_program_reason(&b.dev.isa, b.p.store, 0, b.p.next_insn_offset, nullptr, invalid,
                                              sizeof(invalid)))
         << "compacted: " << invalid;
      ASSERT_EQ(b.run(10u * 1000 * 1000, false), "");
      for (unsigned lane = 0; lane < c.width; lane++) {
         const bool taken = lane % 3 == 0;
         const unsigned r = lane / 8, e = lane % 8;
         ASSERT_EQ(b.get<uint32_t>(10 + r, e), taken ? c.statements : 0) << "lane " << lane;
         ASSERT_EQ(b.get<uint32_t>(10 + regs + r, e), taken ? 3 * c.statements : 0) << "lane " << lane;
         const uint32_t other = c.with_else && !taken ? c.statements / 2 : 0;
         ASSERT_EQ(b.get<uint32_t>(10 + 2 * regs + r, e), other) << "lane " << lane;
         ASSERT_EQ(b.get<uint32_t>(10 + 3 * regs + r, e), 3 * other) << "lane " << lane;
         ASSERT_EQ(b.get<uint32_t>(10 + 4 * regs + r, e), 1u) << "lane " << lane;
      }
   }
}

// A relayed IF inside a loop whose channels all leave it by a BREAK or a CONTINUE shortly before
// a relay (the loop's WHILE within reach): the thread goes on from the relay without walking
// the rest of the block with no channel enabled, as it does from the ENDIF of a block too short
// for relays. Each statement is two additions under the execution mask and one NoMask addition
// to a counter (as spill code runs), which counts the statements the thread went through: the
// first 5,000, before the exit, once an iteration (the CONTINUE's loop runs three iterations,
// the first two through the block).
TEST(eu_flow_long, a_relayed_block_its_channels_left_is_not_walked)
{
   // The block passes the relays' threshold (about 15,870 instructions) a little after the exit, and
   // the loop's first BREAK reaches its WHILE across it (within 16,383).
   constexpr unsigned before = 5000, after = 350;
   for (int verx10 : eu_generations)
   for (const bool use_break : {true, false}) {
      SCOPED_TRACE("gen " + std::to_string(verx10) + (use_break ? ", BREAK" : ", CONTINUE"));
      eu_bench b(verx10, 8);
      pav_eu_default_exec_size(&b.p, 3);
      pav_eu_emit_mov(&b.p, ud(12, 8), pav_imm_ud(0)); // iterations
      pav_eu_emit_do(&b.p, 3);
      pav_eu_emit_add(&b.p, ud(12, 8), ud(12, 8), pav_imm_ud(1));
      pav_eu_emit_cmp(&b.p, null_ud(), PAV_CONDITIONAL_G, ud(12, 8), pav_imm_ud(use_break ? 1 : 2));
      pav_eu_default_predicate(&b.p, 1);
      pav_eu_emit_break(&b.p);
      pav_eu_default_predicate(&b.p, 0);
      pav_eu_emit_cmp(&b.p, null_ud(), PAV_CONDITIONAL_Z, ud(2, 8), pav_imm_ud(0));
      pav_eu_emit_if(&b.p, 3);
      auto statements = [&](unsigned n) {
         for (unsigned k = 0; k < n; k++) {
            pav_eu_keep_jumps_in_reach(&b.p);
            pav_eu_emit_add(&b.p, ud(10, 8), ud(10, 8), pav_imm_ud(1));
            pav_eu_emit_add(&b.p, ud(11, 8), ud(11, 8), pav_imm_ud(3));
            pav_eu_push_state(&b.p);
            pav_eu_default_mask_control(&b.p, 1);
            pav_eu_emit_add(&b.p, ud(14, 8), ud(14, 8), pav_imm_ud(1));
            pav_eu_pop_state(&b.p);
         }
      };
      statements(before);
      if (use_break)
         pav_eu_emit_break(&b.p);
      else
         pav_eu_emit_continue(&b.p);
      statements(after);
      pav_eu_keep_jumps_in_reach(&b.p);
      pav_eu_emit_endif(&b.p);
      pav_eu_emit_while(&b.p);
      pav_eu_emit_add(&b.p, ud(13, 8), ud(12, 8), pav_imm_ud(100));
      b.end_thread();
      pav_eu_patch_jump_targets(&b.p, 0);
      ASSERT_EQ(b.p.encode_error[0], 0) << b.p.encode_error;
      char invalid[200];
      ASSERT_TRUE(pav_validate_program_reason(&b.dev.isa, b.p.store, 0, b.p.next_insn_offset, nullptr, invalid,
                                              sizeof(invalid)))
         << invalid;
      pav_eu_compact_program(&b.p, 0, nullptr);
      ASSERT_EQ(b.run(10u * 1000 * 1000, false), "");
      const unsigned passes = use_break ? 1 : 2;
      EXPECT_EQ(b.get<uint32_t>(14, 0), passes * before) << "statements the thread went through";
      for (unsigned lane = 0; lane < 8; lane++) {
         ASSERT_EQ(b.get<uint32_t>(10, lane), passes * before) << "lane " << lane;
         ASSERT_EQ(b.get<uint32_t>(11, lane), 3 * passes * before) << "lane " << lane;
         ASSERT_EQ(b.get<uint32_t>(13, lane), use_break ? 101u : 103u) << "lane " << lane;
      }
   }
}

// A loop whose lanes leave at different iterations, with a continue that skips part of the
// body: i counts up from 0, 3 is left out of the sum, the loop breaks once i reaches the lane's
// limit (lane + 1).
TEST_P(eu_flow, loop_with_break_and_continue_per_lane)
{
   eu_bench b(GetParam().verx10, 8);
   for (unsigned c = 0; c < 8; c++)
      b.put<uint32_t>(2, c, c + 1);
   pav_eu_default_exec_size(&b.p, 3);
   pav_eu_emit_mov(&b.p, ud(4, 8), pav_imm_ud(0)); // i
   pav_eu_emit_mov(&b.p, ud(5, 8), pav_imm_ud(0)); // sum
   pav_eu_emit_do(&b.p, 3);
   {
      pav_eu_emit_add(&b.p, ud(4, 8), ud(4, 8), pav_imm_ud(1));
      pav_eu_emit_cmp(&b.p, null_ud(), PAV_CONDITIONAL_Z, ud(4, 8), pav_imm_ud(3));
      pav_eu_default_predicate(&b.p, 1);
      pav_eu_emit_continue(&b.p);
      pav_eu_default_predicate(&b.p, 0);
      pav_eu_emit_add(&b.p, ud(5, 8), ud(5, 8), ud(4, 8));
      pav_eu_emit_cmp(&b.p, null_ud(), PAV_CONDITIONAL_GE, ud(4, 8), ud(2, 8));
      pav_eu_default_predicate(&b.p, 1);
      pav_eu_emit_break(&b.p);
      pav_eu_default_predicate(&b.p, 0);
   }
   pav_eu_emit_while(&b.p);
   pav_eu_emit_add(&b.p, ud(6, 8), ud(5, 8), pav_imm_ud(1000));
   finish(b);
   ASSERT_EQ(b.run(100000, false), "");
   // The decode cache's kernel holds every instruction the flow reaches.
   EXPECT_EQ(b.decoded_on_first_use, 0u);
   for (unsigned c = 0; c < 8; c++) {
      const uint32_t limit = c + 1;
      uint32_t sum = 0;
      for (uint32_t i = 1;; i++) {
         if (i == 3)
            continue;
         sum += i;
         if (i >= limit)
            break;
      }
      EXPECT_EQ(b.get<uint32_t>(5, c), sum) << "lane " << c;
      EXPECT_EQ(b.get<uint32_t>(6, c), sum + 1000) << "lane " << c;
   }
}

// Lanes 4 and up halt; the others write once more; all meet at the program's last HALT and
// write together after it.
TEST_P(eu_flow, halt_parks_lanes_until_the_halt_target)
{
   const int verx10 = GetParam().verx10;
   eu_bench b(verx10, 8);
   lane_ids(b, 2, 8);
   pav_eu_default_exec_size(&b.p, 3);
   pav_eu_emit_cmp(&b.p, null_ud(), PAV_CONDITIONAL_GE, ud(2, 8), pav_imm_ud(4));
   pav_eu_default_predicate(&b.p, 1);
   const int halt = (int)b.p.nr_insn;
   pav_eu_emit_halt(&b.p);
   pav_eu_default_predicate(&b.p, 0);
   pav_eu_emit_mov(&b.p, ud(4, 8), pav_imm_ud(7));
   const int target = (int)b.p.nr_insn;
   pav_native_insn *last = pav_eu_emit_halt(&b.p);
   const int unit = verx10 >= 80 ? 16 : 2;
   b.set(last, PAV_F_UIP, (uint32_t)unit);
   b.set(last, PAV_F_JIP, (uint32_t)unit);
   b.set(&b.p.store[halt], PAV_F_UIP, (uint32_t)((target - halt) * unit));
   pav_eu_emit_mov(&b.p, ud(5, 8), pav_imm_ud(9));
   finish(b);
   ASSERT_EQ(b.run(100000, false), "");
   // The decode cache's kernel holds every instruction the flow reaches.
   EXPECT_EQ(b.decoded_on_first_use, 0u);
   for (unsigned c = 0; c < 8; c++) {
      EXPECT_EQ(b.get<uint32_t>(4, c), c < 4 ? 7u : 0u) << "lane " << c;
      EXPECT_EQ(b.get<uint32_t>(5, c), 9u) << "lane " << c;
   }
}

// Lanes outside the dispatch mask never execute, a NoMask instruction writes them all.
TEST_P(eu_flow, dispatch_mask_and_no_mask)
{
   eu_bench b(GetParam().verx10, 8, 0x7);
   pav_eu_default_exec_size(&b.p, 3);
   pav_eu_emit_mov(&b.p, ud(4, 8), pav_imm_ud(1));
   pav_eu_default_mask_control(&b.p, 1);
   pav_eu_emit_mov(&b.p, ud(5, 8), pav_imm_ud(2));
   finish(b);
   ASSERT_EQ(b.run(100000, false), "");
   for (unsigned c = 0; c < 8; c++) {
      EXPECT_EQ(b.get<uint32_t>(4, c), c < 3 ? 1u : 0u);
      EXPECT_EQ(b.get<uint32_t>(5, c), 2u);
   }
}

TEST_P(eu_flow, a_loop_without_end_stops_at_the_cycle_limit)
{
   eu_bench b(GetParam().verx10, 8);
   pav_eu_default_exec_size(&b.p, 3);
   pav_eu_emit_do(&b.p, 3);
   pav_eu_emit_add(&b.p, ud(4, 8), ud(4, 8), pav_imm_ud(1));
   pav_eu_emit_while(&b.p);
   finish(b);
   const std::string error = b.run(1000, false);
   EXPECT_NE(error.find("cycle limit"), std::string::npos) << error;
}

// A thread's straight run of common ALU forms, which goes through the kernel's decoded
// instructions in one loop (multiplications and additions each of which takes on the result of
// the one before as one chain), ends where the same instructions run one at a time (each decoded
// on first use, outside the decode cache) end: past a pair or a chain one lane of which (a
// denormal) leaves it to the general path, and at every cycle limit, with the same registers,
// pointer, error and instructions left, in a thread of every channel, in one with channels off
// (whose results are stored lane by lane) and in ones of their first half's channels alone. An
// addition whose next reads its result as a scalar source is no pair; a chain longer than one
// call takes runs in two, and one ends before an instruction that reads its destination as a
// scalar.
TEST_P(eu_flow, a_run_of_alu_forms_ends_where_single_instructions_do)
{
   const auto f = [](unsigned nr) { return pav_retype(ud(nr, 16), PAV_TYPE_F); };
   const auto scalar = [](unsigned nr, unsigned sub) {
      pav_hw_reg r = pav_scalar(pav_retype(pav_vec8_grf(nr, 0), PAV_TYPE_F));
      r.subnr = sub * 4;
      return r;
   };
   const auto start = [&](eu_bench &b) {
      pav_eu_default_exec_size(&b.p, 4);
      for (unsigned k = 0; k < 5; k++) {
         pav_eu_emit_mul(&b.p, f(10), f(10), pav_imm_f(1.5f));
         pav_eu_emit_add(&b.p, f(10), f(10), f(k == 2 ? 22 : 20));
         pav_eu_emit_add(&b.p, ud(12, 16), ud(12, 16), pav_imm_ud(3));
      }
      pav_eu_emit_add(&b.p, f(14), f(10), pav_imm_f(0.5f));
      pav_eu_emit_mul(&b.p, f(14), f(14), scalar(20, 1));
      pav_eu_emit_add(&b.p, f(16), f(10), pav_imm_f(0.25f));
      pav_eu_emit_mul(&b.p, f(16), f(16), scalar(16, 3));
      // Ten through immediates, scalars and regions; three from one that reads its destination.
      pav_eu_emit_mul(&b.p, f(24), f(10), pav_imm_f(0.5f));
      pav_eu_emit_add(&b.p, f(24), f(24), pav_imm_f(1.25f));
      pav_eu_emit_mul(&b.p, f(24), f(24), scalar(20, 1));
      pav_eu_emit_add(&b.p, f(24), f(24), f(20));
      pav_eu_emit_mul(&b.p, f(24), f(24), pav_imm_f(1.5f));
      pav_eu_emit_add(&b.p, f(24), f(24), pav_imm_f(-0.25f));
      pav_eu_emit_mul(&b.p, f(24), f(24), f(10));
      pav_eu_emit_add(&b.p, f(24), f(24), pav_imm_f(2.0f));
      pav_eu_emit_mul(&b.p, f(24), f(24), pav_imm_f(0.75f));
      pav_eu_emit_add(&b.p, f(24), f(24), scalar(10, 2));
      pav_eu_emit_mul(&b.p, f(24), f(24), scalar(24, 3));
      pav_eu_emit_add(&b.p, f(24), f(24), pav_imm_f(0.5f));
      pav_eu_emit_add(&b.p, f(24), f(24), pav_imm_f(0.5f));
      // Three, the second of which adds the denormal.
      pav_eu_emit_mul(&b.p, f(26), f(10), pav_imm_f(2.0f));
      pav_eu_emit_add(&b.p, f(26), f(26), f(22));
      pav_eu_emit_mul(&b.p, f(26), f(26), pav_imm_f(0.5f));
      finish(b);
      for (unsigned c = 0; c < 16; c++) {
         b.put<float>(10 + c / 8, c % 8, 0.25f * (float)(c + 1));
         b.put<float>(20 + c / 8, c % 8, -0.75f);
         b.put<uint32_t>(22 + c / 8, c % 8, c == 5 ? 0x00000321u : f2u(2.0f)); // a denormal in lane 5
      }
   };
   // Every channel, channels off here and there, and a thread whose second half (or all but its
   // first four channels) is off, which runs as one of its first half (the denormal's lane 5 on
   // in one, off in the other).
   for (const uint32_t live : {0xffffu, 0x7ff5u, 0x00ffu, 0x000fu}) {
      // 35 instructions and the thread's end (two).
      for (uint64_t budget = 1; budget <= 37; budget++) {
         SCOPED_TRACE("live channels " + std::to_string(live) + ", budget " + std::to_string(budget));
         eu_bench run(GetParam().verx10, 16, live), single(GetParam().verx10, 16, live);
         single.cached = false;
         start(run);
         start(single);
         const std::string error = run.run(budget, false), want = single.run(budget, false);
         EXPECT_EQ(error, want);
         EXPECT_EQ(run.budget_left, single.budget_left);
         EXPECT_EQ(run.t.ip, single.t.ip);
         EXPECT_EQ(0, memcmp(run.t.grf, single.t.grf, sizeof(run.t.grf)));
         EXPECT_EQ(0, memcmp(run.t.pc, single.t.pc, sizeof(run.t.pc)));
         EXPECT_EQ(run.decoded_on_first_use, 0u);
         if (budget == 37) {
            EXPECT_EQ(error, "");
         }
      }
   }
}

// The channel-enable register and the state register's dispatch mask, as the sequences that
// find the first and last live channel read them: inside an IF that keeps the lanes of a
// pattern, of a thread dispatched with some of its channels.
TEST_P(eu_flow, channel_enables_follow_the_live_lanes)
{
   struct enables_case {
      unsigned width;
      uint32_t live, pattern; // dispatched channels; lanes the IF keeps
   };
   const enables_case cases[] = {
      {16, 0xffff, 0xffff}, {16, 0xffff, 0xa5a0}, {16, 0x0fff, 0xf830}, {16, 0xfff0, 0x8000},
      {8, 0xff, 0x80}, {8, 0x1f, 0xfe}, {8, 0xff, 0x01},
   };
   const pav_hw_reg ce0 = pav_retype(pav_vec1_reg(PAV_ARCHITECTURE_REGISTER_FILE, 0x40, 0), PAV_TYPE_UD);
   auto sr0 = [](unsigned dword) {
      return pav_retype(pav_vec1_reg(PAV_ARCHITECTURE_REGISTER_FILE, 0x70, dword * 4), PAV_TYPE_UD);
   };
   auto out = [](unsigned dword) { return pav_retype(pav_vec1_grf(10, dword * 4), PAV_TYPE_UD); };
   for (const enables_case &k : cases) {
      SCOPED_TRACE(::testing::Message() << "SIMD" << k.width << " live 0x" << std::hex << k.live << " lanes 0x"
                                        << k.pattern);
      eu_bench b(GetParam().verx10, k.width, k.live);
      const unsigned code = k.width == 16 ? 4 : 3;
      lane_ids(b, 2, k.width);
      pav_eu_default_exec_size(&b.p, code);
      pav_eu_emit_mov(&b.p, ud(6, k.width), pav_imm_ud(1));
      pav_eu_emit_shl(&b.p, ud(6, k.width), ud(6, k.width), ud(2, k.width));
      pav_eu_emit_and(&b.p, ud(6, k.width), ud(6, k.width), pav_imm_ud(k.pattern));
      pav_eu_emit_cmp(&b.p, null_ud(), PAV_CONDITIONAL_NZ, ud(6, k.width), pav_imm_ud(0));
      pav_eu_emit_if(&b.p, code);
      {
         pav_eu_push_state(&b.p);
         pav_eu_default_exec_size(&b.p, 0);
         pav_eu_default_mask_control(&b.p, 1);
         pav_eu_emit_mov(&b.p, out(0), ce0);
         pav_eu_emit_mov(&b.p, out(1), sr0(2));
         pav_eu_emit_mov(&b.p, out(2), sr0(3));
         pav_eu_emit_and(&b.p, out(3), ce0, sr0(2));
         pav_eu_emit_fbl(&b.p, out(4), out(3));
         pav_eu_default_channel_group(&b.p, 8);
         pav_eu_emit_mov(&b.p, out(5), ce0);
         pav_eu_pop_state(&b.p);
         pav_eu_emit_find_live_channel(&b.p, pav_retype(pav_vec1_grf(11, 0), PAV_TYPE_UD), false);
         pav_eu_emit_find_live_channel(&b.p, pav_retype(pav_vec1_grf(12, 0), PAV_TYPE_UD), true);
      }
      pav_eu_emit_endif(&b.p);
      finish(b);
      ASSERT_EQ(b.run(100000, false), "");
      const uint32_t enabled = k.live & k.pattern;
      ASSERT_NE(enabled, 0u);
      EXPECT_EQ(b.get<uint32_t>(10, 0), enabled);
      EXPECT_EQ(b.get<uint32_t>(10, 1), k.live);
      EXPECT_EQ(b.get<uint32_t>(10, 2), k.live);
      EXPECT_EQ(b.get<uint32_t>(10, 3), enabled);
      EXPECT_EQ(b.get<uint32_t>(10, 4), (uint32_t)__builtin_ctz(enabled));
      EXPECT_EQ(b.get<uint32_t>(10, 5), enabled >> 8);
      EXPECT_EQ(b.get<uint32_t>(11, 0), (uint32_t)__builtin_ctz(enabled));
      EXPECT_EQ(b.get<uint32_t>(12, 0), 31u - (uint32_t)__builtin_clz(enabled));
   }
}

// Whether a thread's live channels are all at its pointer, as the run loop looks at it before it
// lets their pointers lag: for threads of 8, 16 and 32 channels (and one of 4), with channels
// off, and with one channel elsewhere in each group of eight.
TEST(eu_flow_channels, together_only_when_every_live_channel_is_at_the_pointer)
{
   struct together_case {
      uint32_t width, live;
      int elsewhere; // a live channel whose pointer is not the thread's, -1 for none
   };
   const together_case cases[] = {
      {8, 0xff, -1}, {8, 0x5a, -1}, {8, 0xff, 0}, {8, 0xff, 7}, {8, 0x80, 7},
      {16, 0xffff, -1}, {16, 0x7ff5, -1}, {16, 0xffff, 3}, {16, 0xffff, 9}, {16, 0xffff, 15}, {16, 0x8001, 15},
      {32, 0xffffffffu, -1}, {32, 0x8000ff01u, -1}, {32, 0xffffffffu, 12}, {32, 0xffffffffu, 20},
      {32, 0xffffffffu, 31}, {4, 0xf, -1}, {4, 0x9, 3},
   };
   for (const together_case &k : cases) {
      SCOPED_TRACE(::testing::Message() << "width " << k.width << " live 0x" << std::hex << k.live << std::dec
                                        << " elsewhere " << k.elsewhere);
      ksim_eu_thread t;
      ksim_eu_thread_init(&t, k.width, k.live);
      t.ip = 0x40;
      for (uint32_t c = 0; c < 32; c++)
         if (t.pc[c] != KSIM_EU_CHANNEL_OFF)
            t.pc[c] = (int)c == k.elsewhere ? 0x80 : 0x40;
      const uint32_t live = k.width >= 32 ? k.live : k.live & ((1u << k.width) - 1);
      const uint32_t here = k.elsewhere < 0 ? live : live & ~(1u << k.elsewhere);
      EXPECT_EQ(ksim::eu::channels_together(t), here == live ? live : 0u);
      EXPECT_EQ(ksim::eu::channels_at_ip(t), here);
      EXPECT_EQ(ksim::eu::live_channels(t), live);
   }
}

// Subroutines and generation 8's goto, on programs as written (their jumps set by hand).
class eu_subroutines : public ::testing::TestWithParam<int> {
protected:
   // The jump field's value for a distance in bytes: 8-byte units before generation 8.
   static uint32_t units(int verx10, int bytes) { return (uint32_t)(verx10 >= 80 ? bytes : bytes / 8); }
   static pav_native_insn *flow_insn(eu_bench &b, int opcode, pav_hw_reg dst, pav_hw_reg src0) {
      pav_native_insn *i = pav_eu_next_insn(&b.p, opcode);
      pav_eu_set_dest(&b.p, i, dst);
      pav_eu_set_src0(&b.p, i, src0);
      return i;
   }
};

// A call leaves the return address and the calling channels in its destination; the
// subroutine (after the thread's end) triples g4 and returns through that register: call's JIP
// is relative to the call, calla's (from generation 7.5) an offset from the program's start.
TEST_P(eu_subroutines, call_and_ret_come_back_after_the_call)
{
   const int verx10 = GetParam();
   for (const int opcode : {PAV_OPCODE_CALL, PAV_OPCODE_CALLA}) {
      if (opcode == PAV_OPCODE_CALLA && verx10 < 75)
         continue;
      SCOPED_TRACE(opcode == PAV_OPCODE_CALL ? "call" : "calla");
      eu_bench b(verx10, 8, 0x3f);
      const pav_hw_reg link = pav_retype(pav_vec1_grf(20, 0), PAV_TYPE_UD);
      pav_eu_default_exec_size(&b.p, 3);
      pav_eu_emit_mov(&b.p, ud(4, 8), pav_imm_ud(1));
      pav_eu_default_exec_size(&b.p, 0);
      const uint32_t call_at = b.p.next_insn_offset;
      pav_native_insn *call = flow_insn(b, opcode, link, pav_retype(pav_null_reg(), PAV_TYPE_UD));
      const uint32_t back = b.p.next_insn_offset;
      pav_eu_default_exec_size(&b.p, 3);
      pav_eu_emit_add(&b.p, ud(4, 8), ud(4, 8), pav_imm_ud(10));
      b.end_thread();
      const uint32_t sub = b.p.next_insn_offset;
      pav_eu_emit_mul(&b.p, ud(4, 8), ud(4, 8), pav_imm_ud(3));
      pav_eu_default_exec_size(&b.p, 0);
      flow_insn(b, PAV_OPCODE_RET, pav_retype(pav_null_reg(), PAV_TYPE_UD), pav_scalar(link));
      b.set(call, PAV_F_JIP, units(verx10, opcode == PAV_OPCODE_CALL ? (int)(sub - call_at) : (int)sub));
      ASSERT_EQ(b.run(1000, false), "");
      EXPECT_EQ(b.get<uint32_t>(20, 0), back);
      EXPECT_EQ(b.get<uint32_t>(20, 1), 0x3fu);
      for (unsigned c = 0; c < 6; c++)
         EXPECT_EQ(b.get<uint32_t>(4, c), 13u) << "lane " << c;
   }
}

// A ret to an address outside the program stops the run, naming it.
TEST_P(eu_subroutines, ret_outside_the_program_stops)
{
   eu_bench b(GetParam(), 8);
   b.put<uint32_t>(20, 0, 12); // not a multiple of 8
   pav_eu_default_exec_size(&b.p, 0);
   flow_insn(b, PAV_OPCODE_RET, pav_retype(pav_null_reg(), PAV_TYPE_UD), pav_retype(pav_vec1_grf(20, 0), PAV_TYPE_UD));
   EXPECT_NE(b.run(1000, false).find("ret to byte 12"), std::string::npos);
}

// goto sends the channels whose predicate holds to its UIP, where the others meet them; when
// every channel goes, the thread jumps to the JIP.
TEST_P(eu_subroutines, goto_parks_lanes_until_its_target)
{
   const int verx10 = GetParam();
   if (verx10 < 80)
      GTEST_SKIP() << "goto is generation 8's";
   for (const uint32_t from : {4u, 0u}) {
      SCOPED_TRACE(from);
      eu_bench b(verx10, 8);
      for (unsigned c = 0; c < 8; c++)
         b.put<uint32_t>(2, c, c);
      pav_eu_default_exec_size(&b.p, 3);
      pav_eu_emit_cmp(&b.p, null_ud(), PAV_CONDITIONAL_GE, ud(2, 8), pav_imm_ud(from));
      pav_eu_default_predicate(&b.p, 1);
      const uint32_t goto_at = b.p.next_insn_offset;
      pav_native_insn *g = flow_insn(b, PAV_OPCODE_GOTO, pav_retype(pav_null_reg(), PAV_TYPE_D), pav_imm_d(0));
      pav_eu_default_predicate(&b.p, 0);
      pav_eu_emit_mov(&b.p, ud(4, 8), pav_imm_ud(7));
      const uint32_t target = b.p.next_insn_offset;
      pav_eu_emit_mov(&b.p, ud(5, 8), pav_imm_ud(9));
      b.set(g, PAV_F_JIP, target - goto_at);
      b.set(g, PAV_F_UIP, target - goto_at);
      ASSERT_EQ(b.run(1000), "");
      for (unsigned c = 0; c < 8; c++) {
         EXPECT_EQ(b.get<uint32_t>(4, c), c < from ? 7u : 0u) << "lane " << c;
         EXPECT_EQ(b.get<uint32_t>(5, c), 9u) << "lane " << c;
      }
   }
}

INSTANTIATE_TEST_SUITE_P(gens, eu_subroutines, ::testing::ValuesIn(eu_generations),
                         [](const ::testing::TestParamInfo<int> &i) { return "gen" + std::to_string(i.param); });

std::vector<flow_param> params()
{
   std::vector<flow_param> out;
   for (int g : eu_generations)
      for (bool c : {false, true})
         out.push_back({g, c});
   return out;
}

INSTANTIATE_TEST_SUITE_P(gens, eu_flow, ::testing::ValuesIn(params()), [](const ::testing::TestParamInfo<flow_param> &i) {
   return "gen" + std::to_string(i.param.verx10) + (i.param.compact ? "_compacted" : "");
});

} // namespace
