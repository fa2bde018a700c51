// A walker's thread groups on several host threads: the same kernel dispatched with 1, 2 and 8
// host threads leaves the same bytes in every buffer and runs the same instructions. The kernel
// keeps each group's shared local memory across a barrier (another group's would show in the
// results), and every lane adds to two counters with atomics (a lost update shows in the
// counters). A dispatch limited to exactly the instructions it needs runs at every thread
// count, one instruction fewer stops it; so does a long walk, whose groups the host threads take
// many at a time, and a failing group in it ends it with the same error.
#include <gtest/gtest.h>

#include "eu_dispatch_fixture.h"
#include "korva/sim/eu/eu_host_threads.h"

namespace {

constexpr uint32_t GX = 13, GY = 3, GZ = 2, GROUPS = GX * GY * GZ;

struct threads_param {
   int verx10;
   uint32_t simd;
};

struct outcome {
   std::string error;
   uint64_t cycles = 0;
   std::vector<uint8_t> mem;
};

// Runs the bench's dispatch on `host_threads` host threads.
outcome run_on(dispatch_bench &b, uint32_t host_threads)
{
   ksim_set_host_threads(host_threads);
   outcome o;
   o.error = b.run(&o.cycles);
   ksim_set_host_threads(0);
   o.mem = b.mem;
   return o;
}

// Two threads a group. Each lane stores index * 7 + group at its index (thread * n + lane) of
// shared local memory, meets the other thread at the barrier, reads the mirrored slot, adds
// group * 1000 and stores the sum at group * 2n + index of buffer 2; it adds 1 and the sum to
// the two counters of buffer 1.
outcome dispatch(const threads_param &pr, uint32_t host_threads, uint64_t cycle_limit)
{
   const uint32_t n = pr.simd;
   dispatch_bench b(pr.verx10, n);
   b.buffer(1, 0, 64);
   b.buffer(2, 0x1000, 0x8000);
   b.d.groups[0] = GX;
   b.d.groups[1] = GY;
   b.d.groups[2] = GZ;
   b.d.group_start[0] = 1; // group ids from (1, 0, 0)
   b.d.threads = 2;
   b.d.per_thread_regs = 1;
   b.d.slm_bytes = 4096;
   b.d.barrier = true;
   b.d.cycle_limit = cycle_limit;
   b.curbe.assign(2 * 8, 0);
   b.curbe[8] = 1; // each thread's index
   pav_eu_codegen *p = &b.p;
   b.lane_ids(10);
   const pav_hw_reg thread = pav_scalar(pav_retype(pav_vec1_grf(1, 0), PAV_TYPE_UD));
   // The group: (x - 1) + GX * (y + GY * z).
   pav_eu_emit_mul(p, ud(24, n), g0_dw(7), pav_imm_ud(GY));
   pav_eu_emit_add(p, ud(24, n), ud(24, n), g0_dw(6));
   pav_eu_emit_mul(p, ud(24, n), ud(24, n), pav_imm_ud(GX));
   pav_eu_emit_add(p, ud(24, n), ud(24, n), g0_dw(1));
   pav_eu_emit_add(p, ud(24, n), ud(24, n), pav_imm_d(-1));
   pav_eu_emit_mul(p, ud(20, n), thread, pav_imm_ud(n));
   pav_eu_emit_add(p, ud(20, n), ud(20, n), ud(10, n));
   pav_eu_emit_shl(p, ud(12, n), ud(20, n), pav_imm_ud(2));
   pav_eu_emit_mul(p, ud(12 + n / 8, n), ud(20, n), pav_imm_ud(7));
   pav_eu_emit_add(p, ud(12 + n / 8, n), ud(12 + n / 8, n), ud(24, n));
   untyped_write(p, &b.dev.info, ud(12, n), 254, n);
   pav_eu_push_state(p);
   pav_eu_default_exec_size(p, 3);
   pav_eu_default_mask_control(p, 1);
   pav_eu_emit_mov(p, ud(60), pav_imm_ud(0));
   pav_eu_default_exec_size(p, 0);
   pav_eu_emit_and(p, pav_scalar(pav_retype(pav_vec1_grf(60, 8), PAV_TYPE_UD)), g0_dw(2), pav_imm_ud(0x0f000000));
   pav_eu_pop_state(p);
   pav_eu_emit_gateway_barrier(p, ud(60));
   pav_eu_emit_wait_notification(p);
   pav_eu_emit_add(p, ud(22, n), pav_negate(ud(20, n)), pav_imm_ud(2 * n - 1));
   pav_eu_emit_shl(p, ud(14, n), ud(22, n), pav_imm_ud(2));
   pav_eu_emit_untyped_surface_read(p, ud(30, n), ud(14, n), pav_imm_ud(254), n / 8, 1);
   pav_eu_emit_mul(p, ud(32, n), ud(24, n), pav_imm_ud(1000));
   pav_eu_emit_add(p, ud(30, n), ud(30, n), ud(32, n));
   // Buffer 2 at group * 2n + index.
   pav_eu_emit_mul(p, ud(26, n), ud(24, n), pav_imm_ud(2 * n));
   pav_eu_emit_add(p, ud(26, n), ud(26, n), ud(20, n));
   pav_eu_emit_shl(p, ud(12, n), ud(26, n), pav_imm_ud(2));
   pav_eu_emit_mov(p, ud(12 + n / 8, n), ud(30, n));
   untyped_write(p, &b.dev.info, ud(12, n), 2, n);
   // The counters.
   pav_eu_emit_mov(p, ud(40, n), pav_imm_ud(0));
   pav_eu_emit_mov(p, ud(40 + n / 8, n), pav_imm_ud(1));
   pav_eu_emit_untyped_atomic(p, ud(44, n), ud(40, n), pav_imm_ud(1), 7 /* add */, 2 * n / 8, true, false);
   pav_eu_emit_mov(p, ud(40, n), pav_imm_ud(4));
   pav_eu_emit_mov(p, ud(40 + n / 8, n), ud(30, n));
   pav_eu_emit_untyped_atomic(p, ud(44, n), ud(40, n), pav_imm_ud(1), 7 /* add */, 2 * n / 8, true, false);
   return run_on(b, host_threads);
}

class eu_threads : public ::testing::TestWithParam<threads_param> {};

TEST_P(eu_threads, every_host_thread_count_leaves_the_same_bytes)
{
   const threads_param pr = GetParam();
   const uint32_t n = pr.simd;
   const outcome one = dispatch(pr, 1, 1u << 24);
   ASSERT_EQ(one.error, "");
   auto dw = [&](const outcome &o, uint32_t offset) {
      uint32_t v;
      memcpy(&v, o.mem.data() + (BUFFERS - BASE) + offset, 4);
      return v;
   };
   uint32_t sum = 0;
   for (uint32_t g = 0; g < GROUPS; g++) {
      for (uint32_t i = 0; i < 2 * n; i++) {
         const uint32_t want = (2 * n - 1 - i) * 7 + g + g * 1000;
         EXPECT_EQ(dw(one, 0x1000 + 4 * (g * 2 * n + i)), want) << "group " << g << " index " << i;
         sum += want;
      }
   }
   EXPECT_EQ(dw(one, 0), GROUPS * 2 * n);
   EXPECT_EQ(dw(one, 4), sum);
   for (uint32_t threads : {2u, 8u}) {
      const outcome o = dispatch(pr, threads, 1u << 24);
      EXPECT_EQ(o.error, "") << threads;
      EXPECT_EQ(o.cycles, one.cycles) << threads;
      EXPECT_TRUE(o.mem == one.mem) << threads << " host threads left other bytes";
   }
}

TEST_P(eu_threads, the_cycle_limit_holds_at_every_host_thread_count)
{
   const threads_param pr = GetParam();
   const uint64_t need = [&] {
      const outcome o = dispatch(pr, 1, 1u << 24);
      return o.cycles;
   }();
   for (uint32_t threads : {1u, 2u, 8u}) {
      const outcome exact = dispatch(pr, threads, need);
      EXPECT_EQ(exact.error, "") << threads;
      EXPECT_EQ(exact.cycles, need) << threads;
      const outcome short_by_one = dispatch(pr, threads, need - 1);
      EXPECT_NE(short_by_one.error.find("ran past its cycle limit of " + std::to_string(need - 1)), std::string::npos)
         << threads << ": " << short_by_one.error;
   }
}

// A long walk, whose host threads take its groups in runs of many: each group stores its place
// in the walk at its eight slots of buffer 2, and the group at place `failing` (if any) then
// waits for a notification that never comes.
constexpr uint32_t LONG_WALK = 4000;

outcome long_walk(uint32_t host_threads, uint64_t cycle_limit, uint32_t failing)
{
   dispatch_bench b(80, 8);
   b.buffer(2, 0, LONG_WALK * 32);
   b.d.groups[0] = LONG_WALK;
   b.d.cycle_limit = cycle_limit;
   pav_eu_codegen *p = &b.p;
   b.lane_ids(10);
   pav_eu_emit_mul(p, ud(12), g0_dw(1), pav_imm_ud(8));
   pav_eu_emit_add(p, ud(12), ud(12), ud(10));
   pav_eu_emit_shl(p, ud(12), ud(12), pav_imm_ud(2));
   pav_eu_emit_mov(p, ud(13), g0_dw(1));
   untyped_write(p, &b.dev.info, ud(12), 2, 8);
   pav_eu_push_state(p);
   pav_eu_default_exec_size(p, 0);
   pav_eu_default_mask_control(p, 1);
   pav_eu_emit_cmp(p, pav_retype(pav_null_reg(), PAV_TYPE_UD), PAV_CONDITIONAL_Z, g0_dw(1), pav_imm_ud(failing));
   pav_eu_pop_state(p);
   pav_eu_emit_if(p, pav_eu_get_default_exec_size(p));
   pav_eu_emit_wait_notification(p);
   pav_eu_emit_endif(p);
   return run_on(b, host_threads);
}

uint32_t slot(const outcome &o, uint32_t i)
{
   uint32_t v;
   memcpy(&v, o.mem.data() + (BUFFERS - BASE) + 4 * i, 4);
   return v;
}

TEST(eu_threads_long_walk, the_same_bytes_and_cycle_limit_at_every_host_thread_count)
{
   const outcome one = long_walk(1, 1u << 24, UINT32_MAX);
   ASSERT_EQ(one.error, "");
   for (uint32_t i = 0; i < LONG_WALK * 8; i++)
      ASSERT_EQ(slot(one, i), i / 8) << i;
   for (uint32_t threads : {2u, 8u}) {
      const outcome o = long_walk(threads, 1u << 24, UINT32_MAX);
      EXPECT_EQ(o.error, "") << threads;
      EXPECT_EQ(o.cycles, one.cycles) << threads;
      EXPECT_TRUE(o.mem == one.mem) << threads << " host threads left other bytes";
      EXPECT_EQ(long_walk(threads, one.cycles, UINT32_MAX).error, "") << threads;
      const outcome short_by_one = long_walk(threads, one.cycles - 1, UINT32_MAX);
      EXPECT_NE(short_by_one.error.find("ran past its cycle limit of " + std::to_string(one.cycles - 1)),
                std::string::npos)
         << threads << ": " << short_by_one.error;
   }
}

// A group that fails stops the walk with its own error at every host thread count, with every
// group before it run (host threads that had taken later groups may have run some of them): a
// group in the middle of the walk, and one among its last groups.
TEST(eu_threads_long_walk, a_failed_group_ends_the_walk_alike_at_every_host_thread_count)
{
   for (uint32_t failing : {2345u, LONG_WALK - 3}) {
      std::string first;
      for (uint32_t threads : {1u, 2u, 8u}) {
         const outcome o = long_walk(threads, 1u << 24, failing);
         EXPECT_NE(o.error.find("group (" + std::to_string(failing) + ", 0, 0)"), std::string::npos)
            << threads << ": " << o.error;
         if (threads == 1)
            first = o.error;
         EXPECT_EQ(o.error, first) << threads;
         for (uint32_t i = 0; i < (failing + 1) * 8; i++)
            ASSERT_EQ(slot(o, i), i / 8) << threads << " host threads, slot " << i;
         if (threads == 1) {
            EXPECT_EQ(slot(o, (failing + 1) * 8), 0u);
         }
      }
   }
}

std::vector<threads_param> params()
{
   std::vector<threads_param> out;
   for (int g : eu_generations)
      for (uint32_t s : {8u, 16u})
         out.push_back({g, s});
   return out;
}

INSTANTIATE_TEST_SUITE_P(gens, eu_threads, ::testing::ValuesIn(params()),
                         [](const ::testing::TestParamInfo<threads_param> &i) {
                            return "gen" + std::to_string(i.param.verx10) + "_simd" + std::to_string(i.param.simd);
                         });

} // namespace
