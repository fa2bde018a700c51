// The vec4 live variables: channel slots of swizzles and write masks, predicated writes, the
// flag channels by opcode, predicate and generation, range interference, 64-bit destinations,
// and random programs against the path-walking oracle of the test kit.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "vec4_ra_kit.h"

namespace {

bool in_set(const uint32_t *set, int32_t var) { return (set[var / 32] >> (var % 32)) & 1; }

pav_vec4_insn *op2(vec4_fixture &f, unsigned opcode, const pav_vec4_dst &d, const pav_vec4_src &a,
                   const pav_vec4_src &b = bad_vsrc()) {
  return pav_vec4_visitor_emit_op2(f.v, opcode, d, a, b);
}

const pav_vec4_liveness *live(vec4_fixture &f) {
  pav_backend_shader_ensure_cfg(f.v);
  return pav_vec4_visitor_liveness(f.v);
}

} // namespace

TEST(Vec4Liveness, UntouchedVariablesAndChannelSlots) {
  vec4_fixture f;
  const pav_vec4_dst a = f.vgrf(), untouched = f.vgrf(), b = f.vgrf();
  pav_vec4_dst a_xz = a;
  a_xz.writemask = PAV_WRITEMASK_X | PAV_WRITEMASK_Z;
  op2(f, PAV_OPCODE_MOV, a_xz, grf_src(1));                         // ip 0
  op2(f, PAV_OPCODE_MOV, b, vsrc(a, PAV_SWIZZLE_XXXX));              // ip 1: reads x only
  op2(f, PAV_OPCODE_ADD, b, vsrc(b), vsrc(a, pav_swizzle4(2, 2, 2, 2))); // ip 2: z
  const pav_vec4_liveness *l = live(f);
  ASSERT_EQ(l->num_vars, 24);
  EXPECT_EQ(l->bitset_words, 1);
  for (int var = 8; var < 16; var++) {
    EXPECT_EQ(l->start[var], PAV_LIVE_NEVER) << var;
    EXPECT_EQ(l->end[var], -1) << var;
  }
  for (uint32_t other : {a.nr, b.nr})
    EXPECT_FALSE(pav_vec4_liveness_regs_interfere(l, untouched.nr, other));
  // a: the write marks x and z of both halves; the reads mark only x (ip 1) and z (ip 2).
  const struct {
    int var, start, end;
  } expected[] = {{0, 0, 1}, {4, 0, 1}, {2, 0, 2}, {6, 0, 2}, {1, PAV_LIVE_NEVER, -1}, {3, PAV_LIVE_NEVER, -1},
                  {5, PAV_LIVE_NEVER, -1}, {7, PAV_LIVE_NEVER, -1}};
  for (const auto &e : expected) {
    EXPECT_EQ(l->start[e.var], e.start) << e.var;
    EXPECT_EQ(l->end[e.var], e.end) << e.var;
  }
  EXPECT_EQ(pav_vec4_liveness_range_start(l, 0, 8), 0);
  EXPECT_EQ(pav_vec4_liveness_range_end(l, 0, 8), 2);
  EXPECT_EQ(pav_vec4_liveness_range_start(l, 0, 0), INT_MAX);
  EXPECT_EQ(pav_vec4_liveness_range_end(l, 0, 0), INT_MIN);
  // The block's sets: a's x and z are defined, then used.
  const pav_vec4_block_liveness &bd = l->block_sets[0];
  EXPECT_TRUE(in_set(bd.def, 0) && in_set(bd.def, 2) && !in_set(bd.def, 1));
  EXPECT_FALSE(in_set(bd.use, 0));
}

// A predicated mov does not screen off what came before: the register stays live into its
// block; a predicated sel writes every channel either way and does.
TEST(Vec4Liveness, PredicatedMovAgainstPredicatedSel) {
  for (unsigned opcode : {unsigned(PAV_OPCODE_MOV), unsigned(PAV_OPCODE_SEL)}) {
    SCOPED_TRACE(opcode);
    vec4_fixture f;
    const pav_vec4_dst r = f.vgrf(), out = f.vgrf();
    op2(f, PAV_OPCODE_MOV, r, grf_src(1));
    op2(f, PAV_OPCODE_CMP, null_dst(), grf_src(1), grf_src(2))->cond_mod = PAV_CONDITIONAL_L;
    pav_vec4_visitor_emit(f.v, pav_vec4_make_if(f.v, 1));
    pav_vec4_insn *w = op2(f, opcode, r, grf_src(2), opcode == PAV_OPCODE_SEL ? grf_src(1) : bad_vsrc());
    w->predicate = 1;
    op2(f, PAV_OPCODE_MOV, out, vsrc(r));
    pav_vec4_visitor_emit_op0(f.v, PAV_OPCODE_ENDIF);
    const pav_vec4_liveness *l = live(f);
    const pav_bblock *then_block = f.v->cfg->blocks[1];
    ASSERT_EQ(pav_bblock_first_insn(then_block), w);
    const bool live_in = in_set(l->block_sets[1].live_in, int32_t(8 * f.v->alloc.offsets[r.nr]));
    EXPECT_EQ(live_in, opcode == PAV_OPCODE_MOV);
    EXPECT_EQ(in_set(l->block_sets[1].def, int32_t(8 * f.v->alloc.offsets[r.nr])), opcode == PAV_OPCODE_SEL);
  }
}

TEST(Vec4Liveness, FlagChannelsByOpcodePredicateAndGeneration) {
  const struct {
    const char *device;
    unsigned opcode, cond_mod, predicate, mask;
    unsigned flag_def, flag_use;
  } cases[] = {
    {"gen50", PAV_OPCODE_SEL, PAV_CONDITIONAL_GE, 0, 0xf, 0xf, 0},   // sel writes the flag on 5
    {"gen60", PAV_OPCODE_SEL, PAV_CONDITIONAL_GE, 0, 0xf, 0, 0},     // and not from 6 on
    {"gen70", PAV_OPCODE_SEL, PAV_CONDITIONAL_GE, 0, 0xf, 0, 0},
    {"gen70", PAV_OPCODE_CMP, PAV_CONDITIONAL_GE, 0, 0x5, 0x5, 0},   // cmp always, by write mask
    {"gen50", PAV_OPCODE_CMP, PAV_CONDITIONAL_L, 0, 0xf, 0xf, 0},
    {"gen70", PAV_OPCODE_CSEL, PAV_CONDITIONAL_GE, 0, 0xf, 0, 0},    // csel never
    {"gen70", PAV_OPCODE_MOV, 0, 1, 0xf, 0, 0xf},                    // normal predicate: all four
    {"gen70", PAV_OPCODE_MOV, 0, 3, 0xf, 0, 0x2},                    // replicate y: y only
    {"gen70", PAV_OPCODE_MOV, 0, 5, 0xf, 0, 0x8},                    // replicate w
    {"gen70", PAV_OPCODE_MOV, 0, 6, 0xf, 0, 0xf},                    // any4h: all four
    {"gen70", PAV_OPCODE_UNPACK_FLAGS_SIMD4X2, 0, 0, 0xf, 0, 0xf},   // without a predicate
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.device << " opcode " << c.opcode << " predicate " << c.predicate);
    vec4_fixture f(c.device);
    pav_vec4_dst d = f.vgrf(1, PAV_TYPE_F, c.mask);
    pav_vec4_insn *i = op2(f, c.opcode, d, grf_src(1), grf_src(2));
    i->cond_mod = uint8_t(c.cond_mod);
    i->predicate = uint8_t(c.predicate);
    const pav_vec4_liveness *l = live(f);
    EXPECT_EQ(l->block_sets[0].flag_def, c.flag_def);
    EXPECT_EQ(l->block_sets[0].flag_use, c.flag_use);
    EXPECT_EQ(l->block_sets[0].flag_live_in, c.flag_use);
  }
}

// Ranges that only touch do not interfere; one instruction of overlap does.
TEST(Vec4Liveness, StrictRangeInterference) {
  const struct {
    int a_end, b_start;
    bool interfere;
  } cases[] = {{7, 7, false}, {8, 7, true}, {6, 7, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "[3, " << c.a_end << "] and [" << c.b_start << ", 9]");
    vec4_fixture f;
    const pav_vec4_dst a = f.vgrf(), b = f.vgrf(), filler = f.vgrf();
    for (int ip = 0; ip < 10; ip++) {
      if (ip == 3)
        op2(f, PAV_OPCODE_MOV, a, grf_src(1));
      else if (ip == c.a_end)
        op2(f, PAV_OPCODE_MOV, ip == c.b_start ? b : filler, vsrc(a));
      else if (ip == c.b_start)
        op2(f, PAV_OPCODE_MOV, b, grf_src(2));
      else if (ip == 9)
        op2(f, PAV_OPCODE_MOV, filler, vsrc(b));
      else
        op2(f, PAV_OPCODE_MOV, filler, grf_src(1));
    }
    const pav_vec4_liveness *l = live(f);
    EXPECT_EQ(pav_vec4_liveness_range_start(l, 0, 8), 3);
    EXPECT_EQ(pav_vec4_liveness_range_end(l, 0, 8), c.a_end);
    EXPECT_EQ(pav_vec4_liveness_range_start(l, 8, 8), c.b_start);
    EXPECT_EQ(pav_vec4_liveness_regs_interfere(l, a.nr, b.nr), c.interfere);
    EXPECT_EQ(pav_vec4_liveness_regs_interfere(l, b.nr, a.nr), c.interfere);
  }
}

// An 8-byte destination of 32 bytes covers chunks 0 and 1 with two variables per channel; a
// 64-bit source of eight channels reads both registers.
TEST(Vec4Liveness, EightByteOperandsTakeTwoVariablesPerChannel) {
  const struct {
    unsigned mask, size_written;
    std::vector<int> vars;
  } cases[] = {
    {0xf, 32, {0, 1, 2, 3, 4, 5, 6, 7}},
    {0x3, 32, {0, 1, 2, 3}},
    {0x4, 64, {4, 5, 12, 13}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mask);
    vec4_fixture f;
    pav_vec4_dst d = f.vgrf(2, PAV_TYPE_DF, c.mask);
    pav_vec4_insn *i = op2(f, PAV_OPCODE_MOV, d, imm_src(pav_imm_df(1.0)));
    i->size_written = c.size_written;
    const pav_vec4_liveness *l = live(f);
    std::vector<int> touched;
    for (int var = 0; var < 16; var++)
      if (l->end[var] == 0)
        touched.push_back(var);
    EXPECT_EQ(touched, c.vars);
  }
  vec4_fixture f;
  const pav_vec4_dst d = f.vgrf(2, PAV_TYPE_DF), out = f.vgrf(2, PAV_TYPE_DF);
  op2(f, PAV_OPCODE_MOV, d, imm_src(pav_imm_df(1.0)));
  op2(f, PAV_OPCODE_MOV, out, vsrc(d, pav_swizzle4(1, 1, 1, 1))); // y of both halves
  const pav_vec4_liveness *l = live(f);
  for (int var = 0; var < 16; var++)
    EXPECT_EQ(l->end[var], var == 2 || var == 3 || var == 10 || var == 11 ? 1 : 0) << var;
}

// Random programs with flow: every variable's range and every block's live-in and live-out
// sets against the path-walking oracle, and the flag channels against a walk of their own.
TEST(Vec4Liveness, RandomProgramsAgainstThePathWalkingOracle) {
  for (uint64_t seed = 1; seed <= 60; seed++) {
    SCOPED_TRACE(seed);
    vec4_fixture f(seed % 2 ? "gen70" : "gen75");
    vec4_random_options o;
    o.values = 4 + unsigned(seed % 7);
    o.ops = 10 + unsigned(seed % 30);
    o.wide = seed % 3 == 0;
    vec4_build_random(f, seed, o);
    const pav_vec4_liveness *l = live(f);
    const vec4_path_liveness oracle = vec4_path_liveness_of(f.v);
    const pav_cfg *cfg = f.v->cfg;
    for (int32_t var = 0; var < l->num_vars; var++) {
      int32_t start = oracle.first_access[size_t(var)] < 0 ? PAV_LIVE_NEVER : oracle.first_access[size_t(var)];
      int32_t end = oracle.last_access[size_t(var)];
      for (int b = 0; b < cfg->num_blocks; b++) {
        const pav_bblock *block = cfg->blocks[b];
        if (block->end_ip < block->start_ip)
          continue;
        const bool in = oracle.before(size_t(block->start_ip), var);
        const bool out = oracle.after(size_t(block->end_ip), var);
        ASSERT_EQ(in_set(l->block_sets[b].live_in, var), in) << "var " << var << " block " << b;
        ASSERT_EQ(in_set(l->block_sets[b].live_out, var), out) << "var " << var << " block " << b;
        for (auto [live_here, ip] : {std::pair{in, block->start_ip}, std::pair{out, block->end_ip}})
          if (live_here) {
            start = std::min(start, ip);
            end = std::max(end, ip);
          }
      }
      ASSERT_EQ(l->start[var], start) << "var " << var;
      ASSERT_EQ(l->end[var], end) << "var " << var;
    }
    // Flag channels: live into a block when some path from its start reads the channel before
    // an instruction writes it.
    std::vector<std::vector<pav_vec4_insn *>> blocks;
    for (int b = 0; b < cfg->num_blocks; b++)
      blocks.push_back(vec4_block_insns(cfg->blocks[b]));
    for (int b = 0; b < cfg->num_blocks; b++)
      for (unsigned c = 0; c < 4; c++) {
        std::vector<bool> seen(size_t(cfg->num_blocks), false);
        std::vector<int> work = {b};
        bool found = false;
        while (!work.empty() && !found) {
          const int at = work.back();
          work.pop_back();
          if (seen[size_t(at)])
            continue;
          seen[size_t(at)] = true;
          bool killed = false;
          for (const pav_vec4_insn *insn : blocks[size_t(at)]) {
            unsigned reads = insn->opcode == PAV_OPCODE_UNPACK_FLAGS_SIMD4X2 ? 15u
                             : insn->predicate == 0                         ? 0u
                             : insn->predicate >= 2 && insn->predicate <= 5 ? 1u << (insn->predicate - 2)
                                                                            : 15u;
            if (reads & (1u << c)) {
              found = true;
              break;
            }
            if (insn->cond_mod && insn->opcode != PAV_OPCODE_SEL && insn->opcode != PAV_OPCODE_IF &&
                insn->opcode != PAV_OPCODE_WHILE && insn->opcode != PAV_OPCODE_CSEL && (insn->dst.writemask >> c & 1)) {
              killed = true;
              break;
            }
          }
          if (!found && !killed)
            for (pav_bblock_link *s = pav_bblock_first_link(&cfg->blocks[at]->children); s; s = pav_bblock_next_link(s))
              work.push_back(s->block->num);
        }
        ASSERT_EQ((l->block_sets[b].flag_live_in >> c) & 1, found ? 1u : 0u) << "block " << b << " channel " << c;
      }
  }
}
