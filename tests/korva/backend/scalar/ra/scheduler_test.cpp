// The instruction scheduler: every mode before allocation and the mode after it on seeded random
// programs at SIMD8, 16 and 32 on generations 6 to 8, each schedule checked by the test kit's
// hazard checker and run by the interpreter against the original program; mode "none"; the
// latency table with its send rows; issue times with bank conflicts; the choice rules of modes
// "post" and "lifo"; values of twenty registers whose last registers keep their dependencies;
// and the barrier edges of hand-made blocks against the edges they must be.
// GCC 12 at -O3 reports the inlined copies of this file's string concatenations as
// overlapping (a false -Wrestrict of the i386 build); the texts are built the plain way.
#pragma GCC diagnostic ignored "-Wrestrict"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "hazard_check.h"
#include "korva/backend/scalar/ra/pav_fs_bank_conflicts.h"
#include "korva/backend/scalar/ra/pav_fs_schedule.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "ra_program_kit.h"
#include "util/mem/memctx.h"

namespace {

const pav_schedule_mode pre_modes[] = {PAV_SCHEDULE_TOP_DOWN, PAV_SCHEDULE_NON_LIFO,
                                       PAV_SCHEDULE_NONE, PAV_SCHEDULE_LIFO};

TEST(Scheduler, EveryModeKeepsTheHazardsAndTheResults) {
  unsigned moved = 0;
  for (const char *device : {"gen60", "gen70", "gen75", "gen80"}) {
    for (unsigned width : {8u, 16u, 32u}) {
      for (unsigned trial = 0; trial < 4; trial++) {
        const uint64_t seed = 7000 + 100 * width + trial;
        SCOPED_TRACE(std::string(device) + " SIMD" + std::to_string(width) + " seed " + std::to_string(seed));
        const ra_program p = random_ra_program(seed, width, trial == 3);
        ra_fixture f(device, width, p.text, payload_for(width));
        pav_fs_visitor *v = f.after.v;
        const block_orders start = block_orders_of(v);
        void *ctx = memctx_create(nullptr);
        pav_fs_scheduler *sched = pav_fs_schedule_pre_ra(v, ctx);
        for (pav_schedule_mode mode : pre_modes) {
          SCOPED_TRACE(pav_schedule_mode_name(mode));
          restore_block_orders(v, start);
          pav_fs_schedule_run_mode(v, sched, mode);
          EXPECT_EQ(hazard_check(v, start, false), "") << joined(insn_lines(v));
          EXPECT_EQ(cfg_check(v->cfg), "");
          moved += block_orders_of(v) != start;
          expect_same_results(f.before, v, seed, 3, false);
        }
        memctx_free(ctx);
        // The pressure mode, over its own graph (messages in their order among themselves).
        restore_block_orders(v, start);
        v->drop_analyses(PAV_ANALYSIS_INSNS);
        ctx = memctx_create(nullptr);
        pav_fs_schedule_run_mode(v, pav_fs_schedule_pre_ra_memory_order(v, ctx), PAV_SCHEDULE_PRESSURE);
        memctx_free(ctx);
        EXPECT_EQ(hazard_check(v, start, false), "") << "pressure\n" << joined(insn_lines(v));
        EXPECT_EQ(cfg_check(v->cfg), "");
        expect_same_results(f.before, v, seed, 3, false);
        // The last mode's order is allocated, its bank conflicts avoided, then scheduled again.
        v->drop_analyses(PAV_ANALYSIS_INSNS);
        f.checker.snapshot(v);
        ASSERT_TRUE(f.allocate(true, trial % 2 == 1)) << v->fail_message;
        ASSERT_TRUE(pav_fs_avoid_bank_conflicts(v));
        const block_orders allocated = block_orders_of(v);
        pav_fs_schedule_post_ra(v);
        EXPECT_EQ(hazard_check(v, allocated, true), "") << joined(insn_lines(v));
        moved += block_orders_of(v) != allocated;
        expect_same_results(f.before, v, seed, 3, true);
      }
    }
  }
  EXPECT_GT(moved, 0u);
}

TEST(Scheduler, NoneLeavesProgramAndAnalysesAlone) {
  const ra_program p = random_ra_program(3, 8, false);
  ra_fixture f("gen80", 8, p.text, payload_for(8));
  pav_fs_visitor *v = f.after.v;
  const pav_scalar_liveness *live = pav_fs_liveness(v);
  const block_orders start = block_orders_of(v);
  void *ctx = memctx_create(nullptr);
  pav_fs_scheduler *sched = pav_fs_schedule_pre_ra(v, ctx);
  EXPECT_EQ(v->liveness_analysis.object, live);
  pav_fs_schedule_run_mode(v, sched, PAV_SCHEDULE_NONE);
  EXPECT_EQ(block_orders_of(v), start);
  EXPECT_EQ(v->liveness_analysis.object, live);
  // Any other mode drops the instruction analyses.
  pav_fs_schedule_run_mode(v, sched, PAV_SCHEDULE_TOP_DOWN);
  EXPECT_EQ(v->liveness_analysis.object, nullptr);
  memctx_free(ctx);
}

struct latency_row {
  const char *device;
  const char *program;
  unsigned sfid;
  uint32_t desc;
  int32_t latency;
};

const latency_row latency_rows[] = {
    {"gen75", "pow(8) vgrf0:F, vgrf1:F, vgrf2:F", 0, 0, 22},
    {"gen75", "mad(8) vgrf0:F, vgrf1:F, vgrf2:F, vgrf3:F", 0, 0, 16},
    {"gen75", "rcp(8) vgrf0:F, vgrf1:F", 0, 0, 14},
    {"gen80", "pow(8) vgrf0:F, vgrf1:F, vgrf2:F", 0, 0, 24},
    {"gen80", "mad(8) vgrf0:F, vgrf1:F, vgrf2:F, vgrf3:F", 0, 0, 18},
    {"gen70", "mad(8) vgrf0:F, vgrf1:F, vgrf2:F, vgrf3:F", 0, 0, 18},
    {"gen70", "sqrt(8) vgrf0:F, vgrf1:F", 0, 0, 16},
    {"gen80", "add(8) vgrf0:F, vgrf1:F, vgrf2:F", 0, 0, 14},
    {"gen60", "int_quot(8) vgrf0:D, vgrf1:D, vgrf2:D", 0, 0, 14},
    {"gen50", "pow(8) vgrf0:F, vgrf1:F, vgrf2:F", 0, 0, 1408},
    {"gen50", "rsq(8) vgrf0:F, vgrf1:F", 0, 0, 352},
    {"gen50", "int_rem(8) vgrf0:D, vgrf1:D, vgrf2:D", 0, 0, 704},
    {"gen50", "add(8) vgrf0:F, vgrf1:F, vgrf2:F", 0, 0, 2},
    // Sends by shared function and message type.
    {"gen80", "send(8) vgrf0:UD, 0u, vgrf1:UD", 2, 10u << 12, 100},
    {"gen80", "send(8) vgrf0:UD, 0u, vgrf1:UD", 2, 0u << 12, 200},
    {"gen80", "send(8) vgrf0:UD, 0u, vgrf1:UD", 5, 6u << 14, 14000},
    {"gen80", "send(8) vgrf0:UD, 0u, vgrf1:UD", 5, 12u << 14, 600},
    {"gen60", "send(8) vgrf0:UD, 0u, vgrf1:UD", 5, 6u << 13, 14000},
    {"gen80", "send(8) vgrf0:UD, 0u, vgrf1:UD", 6, 0, 200},
    {"gen80", "send(8) vgrf0:UD, 0u, vgrf1:UD", 10, 1u << 14, 200},
    {"gen80", "send(8) vgrf0:UD, 0u, vgrf1:UD", 10, 12u << 14, 300},
    {"gen80", "send(8) vgrf0:UD, 0u, vgrf1:UD", 10, 13u << 14, 600},
    {"gen80", "send(8) vgrf0:UD, 0u, vgrf1:UD", 10, 6u << 14, 14000},
    // A data-cache type the table leaves out: the largest latency of the shared function.
    {"gen80", "send(8) vgrf0:UD, 0u, vgrf1:UD", 10, 2u << 14, 14000},
    {"gen80", "send(8) vgrf0:UD, 0u, vgrf1:UD", 11, 0, 50},
    {"gen80", "send(8) vgrf0:UD, 0u, vgrf1:UD", 12, 17u << 14, 300},
    {"gen80", "send(8) vgrf0:UD, 0u, vgrf1:UD", 12, 2u << 14, 14000},
    // Type 17 needs bit 18, which generation 7 does not read as part of it: type 1.
    {"gen75", "send(8) vgrf0:UD, 0u, vgrf1:UD", 12, 17u << 14, 300},
    {"gen75", "send(8) vgrf0:UD, 0u, vgrf1:UD", 12, 16u << 14, 14000},
    // A shared function the table leaves out.
    {"gen80", "send(8) vgrf0:UD, 0u, vgrf1:UD", 3, 0, 200},
    {"gen80", "gfx7_scratch_read(8) vgrf0:F", 0, 0, 50},
    {"gen80", "tex(8) vgrf0:F, vgrf1:F", 0, 0, 200},
    {"gen80", "txs(8) vgrf0:F, vgrf1:F", 0, 0, 100},
    {"gen75", "untyped_surface_read(8) vgrf0:UD, vgrf1:UD", 0, 0, 300},
    {"gen80", "untyped_surface_read(8) vgrf0:UD, vgrf1:UD", 0, 0, 600},
    {"gen80", "untyped_atomic(8) vgrf0:UD, vgrf1:UD", 0, 0, 14000},
};

TEST(Scheduler, LatencyTable) {
  for (const latency_row &row : latency_rows) {
    SCOPED_TRACE(std::string(row.device) + " " + row.program + " sfid " + std::to_string(row.sfid));
    interp_fixture f(row.device, 8);
    f.assemble((std::string(row.program) + "\n").c_str());
    pav_scalar_insn *insn = nullptr;
    pav_fs_for_each_insn(f.v, [&](pav_scalar_insn *i) { insn = i; });
    ASSERT_NE(insn, nullptr);
    if (insn->opcode == PAV_OPCODE_SEND)
      insn->opcode = PAV_OPCODE_VIRTUAL_SEND;
    insn->sfid = uint8_t(row.sfid);
    insn->desc = row.desc;
    EXPECT_EQ(pav_sched_insn_latency(insn, f.v->devinfo), row.latency);
  }
}

TEST(Scheduler, IssueTimes) {
  interp_fixture f("gen80", 16);
  f.assemble("add(16) vgrf10:F, vgrf2:F, vgrf4:F\n"
             "add(8) vgrf10:F, vgrf2:F, vgrf4:F\n"
             "mad(16) vgrf10:F, vgrf20:F, vgrf2:F, vgrf4:F\n"
             "mad(16) vgrf10:F, vgrf20:F, vgrf2:F, vgrf3:F\n"
             "mad(8) vgrf10:F, vgrf20:F, vgrf2:F, vgrf4:F\n");
  std::vector<pav_scalar_insn *> insns;
  pav_fs_for_each_insn(f.v, [&](pav_scalar_insn *i) { insns.push_back(i); });
  // Before allocation register numbers are no banks.
  const int32_t before[] = {4, 2, 4, 4, 2};
  for (size_t k = 0; k < insns.size(); k++)
    EXPECT_EQ(pav_fs_sched_issue_cycles(f.v, insns[k]), before[k]) << k;
  f.v->grf_count = 30;
  const int32_t after[] = {4, 2, 4 + 2, 4, 2 + 1};
  for (size_t k = 0; k < insns.size(); k++)
    EXPECT_EQ(pav_fs_sched_issue_cycles(f.v, insns[k]), after[k]) << k;
}

std::vector<std::string> order_after(const char *device, unsigned width, const std::string &text,
                                     unsigned payload, bool post, pav_schedule_mode mode) {
  interp_fixture f(device, width);
  f.v->first_free_grf = payload;
  f.assemble(text.c_str());
  pav_backend_shader_ensure_cfg(f.v);
  if (post) {
    f.v->grf_count = 64;
    pav_fs_schedule_post_ra(f.v);
  } else {
    void *ctx = memctx_create(nullptr);
    pav_fs_scheduler *s = pav_fs_schedule_pre_ra(f.v, ctx);
    pav_fs_schedule_run_mode(f.v, s, mode);
    memctx_free(ctx);
  }
  return insn_lines(f.v);
}

// After allocation the ready node whose result is awaited longest waits: the independent adds
// go between the reciprocal and its reader (lower ready times first, the front one on ties).
TEST(Scheduler, PostTakesTheEarliestReady) {
  const std::vector<std::string> got =
      order_after("gen80", 8,
                  "rcp(8) vgrf10:F, vgrf2:F\nadd(8) vgrf11:F, vgrf10:F, 1f\n"
                  "add(8) vgrf12:F, vgrf3:F, 1f\nadd(8) vgrf13:F, vgrf4:F, 1f\n",
                  6, true, PAV_SCHEDULE_POST);
  const std::vector<std::string> want = {"rcp(8) vgrf10:F, vgrf2:F", "add(8) vgrf12:F, vgrf3:F, 1f",
                                         "add(8) vgrf13:F, vgrf4:F, 1f", "add(8) vgrf11:F, vgrf10:F, 1f"};
  EXPECT_EQ(got, want);
}

// Two chains of equal length whose benefits tie: after the first chain's head, "lifo" takes the
// instruction that head released, "non-lifo" the other chain's longer head.
TEST(Scheduler, LifoPrefersTheNewestRelease) {
  const std::string text = "mov(8) vgrf1:UD, g2:UD\nadd(8) vgrf3:UD, vgrf1:UD, 1u\n"
                           "mov(8) vgrf2:UD, g3:UD\nadd(8) vgrf4:UD, vgrf2:UD, 1u\n"
                           "scheduling_fence(8) null:UD, vgrf3:UD, vgrf4:UD\n";
  const std::vector<std::string> lifo = order_after("gen80", 8, text, 6, false, PAV_SCHEDULE_LIFO);
  const std::vector<std::string> non_lifo = order_after("gen80", 8, text, 6, false, PAV_SCHEDULE_NON_LIFO);
  const std::vector<std::string> want_lifo = {
      "mov(8) vgrf1:UD, g2:UD", "add(8) vgrf3:UD, vgrf1:UD, 1u", "mov(8) vgrf2:UD, g3:UD",
      "add(8) vgrf4:UD, vgrf2:UD, 1u", "scheduling_fence(8) null:UD, vgrf3:UD, vgrf4:UD"};
  const std::vector<std::string> want_non_lifo = {
      "mov(8) vgrf1:UD, g2:UD", "mov(8) vgrf2:UD, g3:UD", "add(8) vgrf4:UD, vgrf2:UD, 1u",
      "add(8) vgrf3:UD, vgrf1:UD, 1u", "scheduling_fence(8) null:UD, vgrf3:UD, vgrf4:UD"};
  EXPECT_EQ(lifo, want_lifo);
  EXPECT_EQ(non_lifo, want_non_lifo);
}

// Four values, each taken by a store of its own, two of them products of constants that a
// register of gathered constants holds, written between the values. A store keeps every
// instruction before it before it in the other modes' graphs, so "lifo" holds all four values
// live at the first store; the pressure mode writes the constants first (their register's
// writes no longer order the products) and makes each value right before its store.
TEST(Scheduler, PressureModeMakesEachValueRightBeforeTheStoreThatTakesIt) {
  const std::string text = ".vgrf 9 1\n"
                           "mov(1) vgrf9+0.0<0>:UD, 3u NoMask group0\n"
                           "mul(8) vgrf1:UD, g2:UD, vgrf9+0.0<0>:UD\n"
                           "mov(1) vgrf9+0.4<0>:UD, 5u NoMask group0\n"
                           "mul(8) vgrf2:UD, g2:UD, vgrf9+0.4<0>:UD\n"
                           "add(8) vgrf3:UD, g2:UD, 1u\n"
                           "add(8) vgrf4:UD, g2:UD, 2u\n"
                           "untyped_surface_write(8) null:UD, vgrf1:UD\n"
                           "untyped_surface_write(8) null:UD, vgrf2:UD\n"
                           "untyped_surface_write(8) null:UD, vgrf3:UD\n"
                           "untyped_surface_write(8) null:UD, vgrf4:UD\n";
  auto schedule = [&](pav_schedule_mode mode, uint32_t *pressure) {
    interp_fixture f("gen70", 8);
    f.v->first_free_grf = 6;
    f.assemble(text.c_str());
    pav_backend_shader_ensure_cfg(f.v);
    const block_orders start = block_orders_of(f.v);
    void *ctx = memctx_create(nullptr);
    pav_fs_scheduler *s = mode == PAV_SCHEDULE_PRESSURE ? pav_fs_schedule_pre_ra_memory_order(f.v, ctx)
                                                        : pav_fs_schedule_pre_ra(f.v, ctx);
    pav_fs_schedule_run_mode(f.v, s, mode);
    memctx_free(ctx);
    *pressure = pav_fs_max_pressure(f.v);
    return insn_lines(f.v);
  };
  uint32_t lifo_pressure = 0, pressure = 0;
  const std::vector<std::string> lifo = schedule(PAV_SCHEDULE_LIFO, &lifo_pressure);
  const std::vector<std::string> got = schedule(PAV_SCHEDULE_PRESSURE, &pressure);
  const std::vector<std::string> want = {
      "mov(1) vgrf9+0.0<0>:UD, 3u NoMask group0", "mov(1) vgrf9+0.4<0>:UD, 5u NoMask group0",
      "mul(8) vgrf1:UD, g2:UD, vgrf9+0.0<0>:UD", "untyped_surface_write(8) null:UD, vgrf1:UD",
      "mul(8) vgrf2:UD, g2:UD, vgrf9+0.4<0>:UD", "untyped_surface_write(8) null:UD, vgrf2:UD",
      "add(8) vgrf3:UD, g2:UD, 1u", "untyped_surface_write(8) null:UD, vgrf3:UD",
      "add(8) vgrf4:UD, g2:UD, 2u", "untyped_surface_write(8) null:UD, vgrf4:UD"};
  EXPECT_EQ(got, want) << joined(got);
  EXPECT_EQ(lifo[6], "untyped_surface_write(8) null:UD, vgrf1:UD") << joined(lifo);
  EXPECT_LT(pressure, lifo_pressure);
}

// A value of twenty registers whose registers 16 to 19 are written and read. With sixteen table
// slots per virtual register they would fall into the slots of the next register, which the
// block never writes, so the reverse pass would not clear them and would find a stale writer
// there: a read would then have to come before the write it reads. Every mode keeps every
// instruction in a safe order.
TEST(Scheduler, TwentyRegisterValuesKeepTheirLastRegisters) {
  std::string text = ".vgrf 1 20\n.vgrf 2 4\n";
  for (unsigned k = 0; k < 20; k++)
    text += "add(8) vgrf1+" + std::to_string(k) + ".0:UD, g" + std::to_string(2 + k % 3) + ":UD, " +
            std::to_string(k) + "u\n";
  text += "add(8) vgrf3:UD, vgrf1+17.0:UD, vgrf1+19.0:UD\nmov(8) vgrf1+17.0:UD, vgrf3:UD\n"
          "add(8) vgrf4:UD, vgrf1+17.0:UD, vgrf1+16.0:UD\n"
          "scheduling_fence(8) null:UD, vgrf4:UD, vgrf1+18.0:UD, vgrf1+17.0:UD\n";
  for (pav_schedule_mode mode : {PAV_SCHEDULE_TOP_DOWN, PAV_SCHEDULE_NON_LIFO, PAV_SCHEDULE_LIFO}) {
    SCOPED_TRACE(pav_schedule_mode_name(mode));
    ra_fixture f("gen80", 8, text, 6);
    const block_orders start = block_orders_of(f.after.v);
    void *ctx = memctx_create(nullptr);
    pav_fs_scheduler *s = pav_fs_schedule_pre_ra(f.after.v, ctx);
    pav_fs_schedule_run_mode(f.after.v, s, mode);
    memctx_free(ctx);
    EXPECT_EQ(hazard_check(f.after.v, start, false), "") << joined(insn_lines(f.after.v));
    expect_same_results(f.before, f.after.v, 11, 2, false);
  }
}

// Barrier edges on a hand-made block ('b' a barrier, '.' a plain move): each call on node n must
// leave one edge from every node back to the barrier before it and one from n to every node up
// to the barrier after it, whatever edges n had before; an edge made earlier or later keeps the
// larger latency; every node's parent count matches the edges into it.
TEST(Scheduler, BarrierEdgesReachTheNeighbouringBarriersOnce) {
  struct edge_case {
    const char *name;
    const char *block;
    std::vector<unsigned> calls; // the nodes given barrier edges, in order
    int before_parent, before_child, before_latency; // an edge made first (-1: none)
    int after_parent = -1, after_child = -1, after_latency = 0; // and one made last
  };
  const edge_case cases[] = {
      {"each barrier once", "..b..b.", {2, 5}, -1, -1, 0},
      {"the same barrier twice", "b..b", {0, 0, 3}, -1, -1, 0},
      {"a barrier that already has an edge from a later one", "b.b", {2, 0}, -1, -1, 0},
      {"a plain node whose edge to a later one exists", "....", {1}, 1, 3, 7},
      {"a block of one barrier", "b", {0}, -1, -1, 0},
      {"a later edge from a barrier to a node it reaches", "b...b", {0}, -1, -1, 0, 0, 2, 9},
      {"a later edge from a barrier past the barrier after it", "b.b.", {0}, -1, -1, 0, 0, 3, 4},
      {"a later edge back to a barrier's earlier node", "..b.", {2}, -1, -1, 0, 1, 2, 6},
  };
  for (const edge_case &c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned n = unsigned(strlen(c.block));
    std::vector<pav_ir_insn> insns(n);
    std::vector<pav_sched_node> nodes(n);
    for (unsigned i = 0; i < n; i++) {
      insns[i].opcode = c.block[i] == 'b' ? PAV_OPCODE_HALT_TARGET : PAV_OPCODE_MOV;
      pav_sched_node_init(&nodes[i], &insns[i]);
    }
    pav_list_scheduler s{};
    s.mem_ctx = memctx_create(nullptr);
    s.nodes = nodes.data();
    s.node_count = n;
    s.block_first = nodes.data();
    s.block_end = nodes.data() + n;
    std::map<std::pair<unsigned, unsigned>, int32_t> want;
    if (c.before_parent >= 0) {
      pav_sched_add_dep(&s, &nodes[c.before_parent], &nodes[c.before_child], c.before_latency);
      want[{unsigned(c.before_parent), unsigned(c.before_child)}] = c.before_latency;
    }
    for (unsigned call : c.calls) {
      pav_sched_add_barrier_deps(&s, &nodes[call]);
      for (unsigned p = call; p-- > 0;) {
        want.emplace(std::make_pair(p, call), 0);
        if (c.block[p] == 'b')
          break;
      }
      for (unsigned k = call + 1; k < n; k++) {
        want.emplace(std::make_pair(call, k), 0);
        if (c.block[k] == 'b')
          break;
      }
    }
    if (c.after_parent >= 0) {
      pav_sched_add_dep(&s, &nodes[c.after_parent], &nodes[c.after_child], c.after_latency);
      int32_t &l = want[{unsigned(c.after_parent), unsigned(c.after_child)}];
      l = std::max(l, int32_t(c.after_latency));
    }
    std::map<std::pair<unsigned, unsigned>, int32_t> got;
    std::vector<int32_t> parents(n, 0);
    for (unsigned i = 0; i < n; i++)
      for (uint32_t e = 0; e < nodes[i].child_count; e++) {
        const unsigned child = unsigned(nodes[i].children[e].child - nodes.data());
        EXPECT_TRUE(got.emplace(std::make_pair(i, child), nodes[i].children[e].latency).second)
            << "a second edge " << i << " -> " << child;
        parents[child]++;
      }
    EXPECT_EQ(got, want);
    for (unsigned i = 0; i < n; i++)
      EXPECT_EQ(nodes[i].parent_total, parents[i]) << "node " << i;
    memctx_free(s.mem_ctx);
  }
}

} // namespace
