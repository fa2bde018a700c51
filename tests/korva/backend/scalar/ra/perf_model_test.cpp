// The performance model: estimates of small programs worked out by hand for both issue models on
// generations 7.0, 7.5 and 8 (register, flag, accumulator and message-register stalls, skipped
// destination checks, unit busy times, loop weights, truncation, the busiest unit), the cost and
// send tables as goldens, the stops on what the table lacks, and one allocation per estimate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "golden_text.h"
#include "stream_text.h"
#include "vec4/vec4_fixture.h"
#include "visitor_fixture.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/ra/pav_perf.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"

namespace {

// printf into a string (built without concatenations, which GCC 12 at -O3 misreads).
std::string strf(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string strf(const char *format, ...) {
  char buf[256];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  return buf;
}

std::string golden(const char *name) { return strf("%s/%s", SCALAR_PERF_GOLDEN_DIR, name); }

pav_scalar_reg mrf(unsigned nr, unsigned type = PAV_TYPE_F) {
  return hw_reg(pav_retype(pav_message_reg(nr), type));
}
pav_scalar_reg acc0() {
  return hw_reg(pav_vec8_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_ACCUMULATOR, 0));
}
pav_scalar_reg null_reg() { return hw_reg(pav_null_reg()); }

// A scalar program built by a test, its graph and its estimate.
struct perf_fixture {
  visitor_fixture f;
  pav_fs_visitor *v;
  pav_perf_estimate e = {};
  explicit perf_fixture(const char *device, unsigned width = 8)
      : f(device, ZORN_SHADER_COMPUTE), v(f.make(width)) {}
  ~perf_fixture() { pav_perf_analysis_destroy(&e); }
  pav_scalar_insn *emit(unsigned opcode, const pav_scalar_reg &dst,
                        std::initializer_list<pav_scalar_reg> srcs, unsigned exec_size = 0) {
    return f.emit(opcode, dst, srcs, exec_size);
  }
  const pav_perf_estimate &estimate() {
    pav_backend_shader_ensure_cfg(v);
    pav_scalar_perf_analysis_init(&e, v);
    return e;
  }
  std::vector<uint32_t> blocks() const {
    return std::vector<uint32_t>(e.block_latency, e.block_latency + v->cfg->num_blocks);
  }
};

struct vec4_perf_fixture {
  vec4_fixture f;
  pav_perf_estimate e = {};
  explicit vec4_perf_fixture(const char *device) : f(device) {}
  ~vec4_perf_fixture() { pav_perf_analysis_destroy(&e); }
  const pav_perf_estimate &estimate() {
    pav_backend_shader_ensure_cfg(f.v);
    pav_vec4_perf_analysis_init(&e, f.v);
    return e;
  }
};

pav_vec4_dst vgrf_dst(unsigned nr) { return pav_vec4_dst_from_hw_reg(pav_vec8_grf(nr, 0)); }
pav_vec4_src vgrf_src(unsigned nr) { return pav_vec4_src_from_hw_reg(pav_vec8_grf(nr, 0)); }

// The device of a generation the tests name by verx10.
const char *device(unsigned verx10) {
  switch (verx10) {
  case 60: return "gen60";
  case 70: return "gen70";
  case 75: return "gen75";
  default: return "gen80";
  }
}

// An add whose result the next instruction reads waits for it: 2 cycles to issue, then the
// ALU latency of a float result (14 on 7.0, 12 on 7.5, 8 on 8), then 2 more.
TEST(PerfModel, RegisterStallsWaitForTheWritersLatency) {
  struct row {
    unsigned gen;
    uint32_t latency;
  } rows[] = {{70, 18}, {75, 16}, {80, 12}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.gen);
    perf_fixture p(device(r.gen));
    p.emit(PAV_OPCODE_ADD, grf(10), {grf(2), grf(3)});
    p.emit(PAV_OPCODE_MUL, grf(11), {grf(10), grf(4)});
    const pav_perf_estimate &e = p.estimate();
    EXPECT_EQ(e.latency, r.latency);
    EXPECT_EQ(p.blocks(), std::vector<uint32_t>{r.latency});
    // Two FPU instructions of two cycles each: the latency is the busiest.
    EXPECT_FLOAT_EQ(e.throughput, 8.0f / float(r.latency));

    // The same program in the vec4 IR costs the same.
    vec4_perf_fixture q(device(r.gen));
    pav_vec4_visitor_emit_op2(q.f.v, PAV_OPCODE_ADD, vgrf_dst(10), vgrf_src(2), vgrf_src(3));
    pav_vec4_visitor_emit_op2(q.f.v, PAV_OPCODE_MUL, vgrf_dst(11), vgrf_src(10), vgrf_src(4));
    EXPECT_EQ(q.estimate().latency, r.latency);
  }
}

// The flag a compare writes is ready after the flag latency (20, 18, 12 for a float compare);
// the accumulator a move writes after the accumulator latency (10, 8, 4); a message register
// after the destination latency (14, 12, 8), and a send that reads it waits that long. Each
// program is 2 cycles, the wait, and 2 cycles.
TEST(PerfModel, FlagAccumulatorAndMessageRegisterStalls) {
  struct row {
    unsigned gen;
    uint32_t flag, accumulator, message;
  } rows[] = {{70, 24, 14, 18}, {75, 22, 12, 16}, {80, 16, 8, 12}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.gen);
    {
      perf_fixture p(device(r.gen));
      pav_scalar_insn *cmp = p.emit(PAV_OPCODE_CMP, null_reg(), {grf(2), grf(3)});
      cmp->cond_mod = PAV_CONDITIONAL_L;
      pav_scalar_insn *sel = p.emit(PAV_OPCODE_SEL, grf(10), {grf(4), grf(5)});
      sel->predicate = PAV_PREDICATE_NORMAL;
      EXPECT_EQ(p.estimate().latency, r.flag);
    }
    {
      perf_fixture p(device(r.gen));
      p.emit(PAV_OPCODE_MOV, acc0(), {grf(2)});
      p.emit(PAV_OPCODE_MAC, grf(10), {grf(3), grf(4)}); // reads the accumulator implicitly
      EXPECT_EQ(p.estimate().latency, r.accumulator);
    }
    {
      // m2 is g114 from generation 7 on; the framebuffer write reads it as its message.
      perf_fixture p(device(r.gen));
      p.emit(PAV_OPCODE_MOV, mrf(2), {grf(2)});
      pav_scalar_insn *w = p.emit(PAV_OPCODE_FB_WRITE, pav_bad_reg, {});
      w->base_mrf = 2;
      w->mlen = 1;
      EXPECT_EQ(p.estimate().latency, r.message);
    }
  }
}

// Overwriting a register waits for its last writer unless the instruction skips the check.
TEST(PerfModel, NoDepCheckDoesNotWaitForTheDestinationsLastWriter) {
  for (bool skip : {false, true}) {
    perf_fixture p("gen80");
    p.emit(PAV_OPCODE_ADD, grf(10), {grf(2), grf(3)});
    pav_scalar_insn *mov = p.emit(PAV_OPCODE_MOV, grf(10), {grf(4)});
    mov->no_dep_check = skip;
    EXPECT_EQ(p.estimate().latency, skip ? 4u : 12u) << skip;
  }
}

// Units stay busy for db weighted cycles; an instruction waits for its unit, and the
// throughput is the dispatch width over the busiest of the latency and every unit.
TEST(PerfModel, UnitBusyTimesAndTheBusiestUnit) {
  {
    // Square roots on generation 8 issue in 2 cycles but keep the extended-math unit busy 4:
    // the second waits 2 cycles for the unit. Busy times count at the state's weight.
    perf_fixture p("gen80");
    pav_perf_state s = {};
    s.weight = 10.0f;
    pav_scalar_insn *a = p.emit(PAV_OPCODE_SQRT, grf(10), {grf(2)});
    pav_scalar_insn *b = p.emit(PAV_OPCODE_SQRT, grf(11), {grf(3)});
    pav_perf_issue_scalar(&s, p.v, a);
    pav_perf_issue_scalar(&s, p.v, b);
    EXPECT_EQ(s.unit_ready[PAV_PERF_UNIT_FRONT_END], 6u);
    EXPECT_EQ(s.unit_ready[PAV_PERF_UNIT_EM], 10u);
    EXPECT_FLOAT_EQ(s.unit_busy[PAV_PERF_UNIT_EM], 80.0f);
    EXPECT_FLOAT_EQ(s.unit_busy[PAV_PERF_UNIT_FPU], 0.0f);
  }
  {
    // Four sampler messages of one register each: 2 cycles to issue, but the sampler takes
    // 16 per message, so the front end waits for it; its 64 busy cycles exceed the 50 of the
    // program, which the sampler therefore limits.
    perf_fixture p("gen80");
    for (unsigned i = 0; i < 4; i++) {
      pav_scalar_insn *tex = p.emit(PAV_OPCODE_TEX, grf(20 + 4 * i), {grf(2)});
      tex->size_written = 4 * 32;
    }
    const pav_perf_estimate &e = p.estimate();
    EXPECT_EQ(e.latency, 50u);
    EXPECT_FLOAT_EQ(e.throughput, 8.0f / 64.0f);
  }
  {
    // A framebuffer write keeps the render cache busy 450 cycles per register of execution.
    perf_fixture p("gen75");
    p.emit(PAV_OPCODE_FB_WRITE, pav_bad_reg, {grf(2)});
    const pav_perf_estimate &e = p.estimate();
    EXPECT_EQ(e.latency, 2u);
    EXPECT_FLOAT_EQ(e.throughput, 8.0f / 450.0f);
  }
}

// Blocks inside one loop count ten times, inside two a hundred times; the while itself is
// weighted like its body. On generation 8 a "do" costs nothing and a "while" 8 cycles.
TEST(PerfModel, LoopsWeighTheirBlocks) {
  {
    perf_fixture p("gen80");
    p.emit(PAV_OPCODE_MOV, grf(10), {grf(2)});
    p.emit(PAV_OPCODE_DO, pav_bad_reg, {});
    p.emit(PAV_OPCODE_ADD, grf(11), {grf(3), grf(4)});
    p.emit(PAV_OPCODE_WHILE, pav_bad_reg, {});
    p.emit(PAV_OPCODE_MOV, grf(12), {grf(5)});
    const pav_perf_estimate &e = p.estimate();
    EXPECT_EQ(p.blocks(), (std::vector<uint32_t>{2, 0, 20 + 80, 2}));
    EXPECT_EQ(e.latency, 104u);
  }
  {
    perf_fixture p("gen80");
    p.emit(PAV_OPCODE_DO, pav_bad_reg, {});
    p.emit(PAV_OPCODE_MOV, grf(10), {grf(2)});
    p.emit(PAV_OPCODE_DO, pav_bad_reg, {});
    p.emit(PAV_OPCODE_ADD, grf(11), {grf(3), grf(4)});
    p.emit(PAV_OPCODE_WHILE, pav_bad_reg, {});
    p.emit(PAV_OPCODE_WHILE, pav_bad_reg, {});
    p.emit(PAV_OPCODE_MOV, grf(12), {grf(5)});
    const pav_perf_estimate &e = p.estimate();
    // do | mov (x10) | do | add, while (x100) | while (x10) | mov
    EXPECT_EQ(p.blocks(), (std::vector<uint32_t>{0, 20, 0, 200 + 800, 80, 2}));
    EXPECT_EQ(e.latency, 1102u);
  }
}

// A model that advances the front end one cycle per instruction at weight 0.25: every
// instruction adds 0.25, truncated to nothing, so four of them make no cycle at all.
void quarter_cycle(pav_perf_state *s, const pav_backend_shader *, const pav_ir_insn *) {
  s->weight = 0.25f;
  s->unit_ready[PAV_PERF_UNIT_FRONT_END] += 1;
}

TEST(PerfModel, FractionsOfACycleAreDroppedAfterEveryInstruction) {
  perf_fixture p("gen80");
  for (unsigned i = 0; i < 4; i++)
    p.emit(PAV_OPCODE_MOV, grf(10 + i), {grf(2)});
  pav_backend_shader_ensure_cfg(p.v);
  uint32_t block = 0;
  pav_perf_estimate e = {&block, 0, 0};
  pav_perf_calculate(&e, p.v, quarter_cycle, 8);
  EXPECT_EQ(e.latency, 0u);
  EXPECT_EQ(block, 0u);
  EXPECT_EQ(e.throughput, 0.0f); // nothing took time
}

// Six loops around messages weigh them a million times: the elapsed count saturates at the
// largest unsigned value instead of wrapping (or converting out of range).
TEST(PerfModel, DeepLoopsSaturateTheCycleCount) {
  perf_fixture p("gen80", 16);
  for (unsigned i = 0; i < 6; i++)
    p.emit(PAV_OPCODE_DO, pav_bad_reg, {});
  for (unsigned i = 0; i < 6; i++) // 900 render-cache cycles each at SIMD16
    p.emit(PAV_OPCODE_FB_WRITE, pav_bad_reg, {grf(2, PAV_TYPE_UD)});
  for (unsigned i = 0; i < 6; i++)
    p.emit(PAV_OPCODE_WHILE, pav_bad_reg, {});
  p.emit(PAV_OPCODE_MOV, grf(12), {grf(5)});
  const pav_perf_estimate &e = p.estimate();
  EXPECT_EQ(e.latency, UINT32_MAX);
  const std::vector<uint32_t> b = p.blocks();
  EXPECT_EQ(b.back(), 0u); // nothing more fits after the saturation
  EXPECT_GT(e.throughput, 0.0f);
}

// No blocks, or blocks of nothing that takes time: latency 0 and throughput 0, never a
// division by zero.
TEST(PerfModel, ProgramsWithoutCyclesHaveThroughputZero) {
  {
    perf_fixture p("gen80");
    pav_scalar_perf_analysis_init(&p.e, p.v); // no graph at all
    EXPECT_EQ(p.e.latency, 0u);
    EXPECT_EQ(p.e.throughput, 0.0f);
  }
  {
    perf_fixture p("gen80");
    p.emit(PAV_OPCODE_UNDEF, grf(10), {});
    const pav_perf_estimate &e = p.estimate();
    EXPECT_EQ(e.latency, 0u);
    EXPECT_EQ(e.throughput, 0.0f);
    EXPECT_FALSE(std::isinf(e.throughput));
  }
}

// The vec4 model tracks one flag identifier: a predicate or unpack_flags_simd4x2 reads it, a
// conditional modifier writes it, except that of "sel" from generation 6 on, "csel", "if" and
// "while". The reader waits for the flag latency of the writer.
TEST(PerfModel, Vec4FlagIdentifierAndItsExceptions) {
  struct row {
    const char *device;
    unsigned writer;
    bool writes_flag;
  } rows[] = {
    {"gen70", PAV_OPCODE_CMP, true},  {"gen70", PAV_OPCODE_SEL, false},
    {"gen70", PAV_OPCODE_CSEL, false}, {"gen70", PAV_OPCODE_IF, false},
    {"gen70", PAV_OPCODE_WHILE, false}, {"gen70", PAV_OPCODE_ADD, true},
    {"gen80", PAV_OPCODE_MOV, true},  {"gen80", PAV_OPCODE_SEL, false},
    {"gen80", PAV_OPCODE_CSEL, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(strf("%s %u", r.device, r.writer));
    vec4_fixture f(r.device);
    pav_vec4_insn w;
    const bool flow = r.writer == PAV_OPCODE_IF || r.writer == PAV_OPCODE_WHILE;
    pav_vec4_src none;
    pav_vec4_src_init(&none);
    pav_vec4_dst no_dst;
    pav_vec4_dst_init(&no_dst);
    pav_vec4_insn_init(&w, r.writer, flow ? no_dst : vgrf_dst(10), flow ? none : vgrf_src(2),
                       flow ? none : vgrf_src(3), r.writer == PAV_OPCODE_CSEL ? vgrf_src(4) : none);
    w.cond_mod = PAV_CONDITIONAL_L;
    for (bool unpack : {false, true}) {
      pav_vec4_insn reader;
      pav_vec4_insn_init(&reader, unpack ? PAV_OPCODE_UNPACK_FLAGS_SIMD4X2 : PAV_OPCODE_MOV,
                         vgrf_dst(20), vgrf_src(5), none, none);
      reader.predicate = unpack ? 0 : PAV_PREDICATE_NORMAL;
      pav_perf_state s = {};
      s.weight = 1.0f;
      pav_perf_issue_vec4(&s, f.v, &w);
      const uint32_t after_writer = s.unit_ready[PAV_PERF_UNIT_FRONT_END];
      const uint32_t flag_ready = s.dep_ready[PAV_PERF_DEP_FLAG];
      pav_perf_issue_vec4(&s, f.v, &reader);
      EXPECT_EQ(flag_ready != 0, r.writes_flag);
      const uint32_t start = r.writes_flag ? flag_ready : after_writer;
      const unsigned df = unpack ? (r.device[3] == '7' ? 30 : 22) : 2;
      EXPECT_EQ(s.unit_ready[PAV_PERF_UNIT_FRONT_END], start + df) << unpack;
    }
  }
}

// The scalar model tracks flag bytes by the masks: a SIMD16 compare writes f0.0's two bytes.
TEST(PerfModel, ScalarFlagBytesFollowTheMasks) {
  perf_fixture p("gen80", 16);
  pav_scalar_insn *cmp = p.emit(PAV_OPCODE_CMP, null_reg(), {p.f.vgrf(2), p.f.vgrf(2)});
  cmp->cond_mod = PAV_CONDITIONAL_L;
  pav_perf_state s = {};
  s.weight = 1.0f;
  pav_perf_issue_scalar(&s, p.v, cmp);
  // df 2sd: a null destination writes 64 bytes at SIMD16; lf 12.
  EXPECT_EQ(s.dep_ready[PAV_PERF_DEP_FLAG], 4u + 12u);
  EXPECT_EQ(s.dep_ready[PAV_PERF_DEP_FLAG + 1], 4u + 12u);
  EXPECT_EQ(s.dep_ready[PAV_PERF_DEP_FLAG + 2], 0u);
}

TEST(PerfModel, DependencyIdentifiers) {
  const korva_device_info &g6 = backend_device_named("gen60");
  const korva_device_info &g8 = backend_device_named("gen80");
  pav_scalar_reg v;
  pav_scalar_reg_init(&v, PAV_VGRF, 7, PAV_TYPE_F);
  v.offset = 64;
  pav_scalar_reg big;
  pav_scalar_reg_init(&big, PAV_VGRF, 300, PAV_TYPE_F);
  pav_scalar_reg m = mrf(3);
  m.offset = 32;
  pav_scalar_reg compr = hw_reg(pav_message_reg(0x80 | 3));
  pav_scalar_reg uniform;
  pav_scalar_reg_init(&uniform, PAV_UNIFORM, 2, PAV_TYPE_F);
  struct row {
    const korva_device_info *d;
    pav_scalar_reg r;
    unsigned delta, id;
  } rows[] = {
    {&g8, v, 1, 7 + 2 + 1},
    {&g8, grf(5), 2, 7},
    {&g8, big, 0, PAV_PERF_DEP_NONE}, // past the general registers: not tracked
    {&g8, m, 1, 3 + 1 + 1 + 112},
    {&g6, m, 1, 256 + 3 + 1 + 1},
    {&g6, compr, 0, 256 + 3},
    {&g8, hw_reg(pav_address_reg(0)), 0, 280},
    {&g8, acc0(), 1, 282},
    {&g8, hw_reg(pav_vec8_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_ACCUMULATOR + 1, 0)), 0, 282},
    {&g8, hw_reg(pav_vec8_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_ACCUMULATOR, 0)), 40,
     PAV_PERF_DEP_NONE},
    {&g8, hw_reg(pav_flag_reg(0, 0)), 0, PAV_PERF_DEP_NONE},
    {&g8, uniform, 0, PAV_PERF_DEP_NONE},
    {&g8, hw_reg(pav_imm_f(1.0f)), 0, PAV_PERF_DEP_NONE},
    {&g8, pav_bad_reg, 0, PAV_PERF_DEP_NONE},
  };
  for (const row &r : rows)
    EXPECT_EQ(pav_perf_reg_dependency_id(r.d, r.r, r.delta), r.id)
        << r.r.hw.file << " " << r.r.hw.nr << " +" << r.delta;
  EXPECT_EQ(pav_perf_hw_reg_dependency_id(&g8, m.hw, 1), 3u + 1u + 112u); // no byte offset
}

// The send rows: message types from descriptor bits 14-17 on generation 7, 14-18 on 8 and
// 13-16 before 7; atomics by generation.
TEST(PerfModel, SendRowsByMessageType) {
  struct row {
    unsigned gen;
    uint32_t desc;
    unsigned type;
  } types[] = {
    {60, 0xfu << 13, 15}, {60, 1u << 17, 0}, {70, 0xfu << 14, 15}, {70, 1u << 18, 0},
    {75, 0x1fu << 14, 15}, {80, 0x1fu << 14, 31}, {80, 1u << 19, 0},
  };
  for (const row &r : types)
    EXPECT_EQ(pav_perf_send_message_type(&backend_device_named(device(r.gen)), r.desc), r.type)
        << r.gen << " " << r.desc;

  // Every send the table costs, per generation, shared function and message type (sd, sx and
  // ss are 1).
  const std::string text = stream_text([](FILE *out) {
    for (unsigned gen : {60u, 70u, 75u, 80u}) {
      const korva_device_info &d = backend_device_named(device(gen));
      const unsigned types = d.ver >= 8 ? 32 : 16;
      const unsigned shift = d.ver >= 7 ? 14 : 13;
      for (unsigned sfid = 0; sfid < 16; sfid++) {
        std::string last, list;
        auto flush = [&] {
          if (!last.empty())
            fprintf(out, "%u.%u sfid %u types %s: %s\n", gen / 10, gen % 10, sfid, list.c_str(),
                    last.c_str());
          list.clear();
        };
        for (unsigned t = 0; t < types; t++) {
          pav_perf_insn_info info = {};
          info.opcode = PAV_OPCODE_VIRTUAL_SEND;
          info.sd = info.sx = info.ss = 1;
          info.sfid = sfid;
          info.desc = t << shift;
          pav_perf_desc c;
          char buf[128] = "none";
          if (pav_perf_lookup_desc(&d, &info, &c))
            snprintf(buf, sizeof(buf), "unit %u df %d db %d ls %d ld %d la %d lf %d", c.unit, c.df,
                     c.db, c.ls, c.ld, c.la, c.lf);
          if (buf != last) {
            flush();
            last = buf;
          }
          list += strf(list.empty() ? "%u" : ",%u", t);
        }
        if (last != "none")
          flush();
      }
    }
  });
  expect_golden_text(golden("perf_send_rows.txt"), text);
}

// The cost table in the reviewed table's row form, to be read beside it.
TEST(PerfModel, CostTableGolden) {
  expect_golden_text(golden("perf_cost_table.txt"),
                     stream_text([](FILE *out) { pav_perf_print_cost_table(out); }));
}

// Row choice by execution type and generation, with the integer multiplication that costs as
// 64-bit.
TEST(PerfModel, RowsByExecutionTypeAndGeneration) {
  struct row {
    unsigned gen, opcode, src_type, dst_type;
    int32_t df, ld;
  } rows[] = {
    {70, PAV_OPCODE_ADD, PAV_TYPE_F, PAV_TYPE_F, 2, 14},
    {70, PAV_OPCODE_ADD, PAV_TYPE_D, PAV_TYPE_D, 2, 12},
    {60, PAV_OPCODE_ADD, PAV_TYPE_F, PAV_TYPE_F, 2, 12}, // the 7.0 column's "other" row
    {75, PAV_OPCODE_ADD, PAV_TYPE_F, PAV_TYPE_F, 2, 12},
    {75, PAV_OPCODE_ADD, PAV_TYPE_D, PAV_TYPE_D, 2, 10},
    {80, PAV_OPCODE_ADD, PAV_TYPE_D, PAV_TYPE_D, 2, 8},
    {80, PAV_OPCODE_ADD, PAV_TYPE_DF, PAV_TYPE_DF, 8, 12}, // size(tx) 8: 4sd over 2 registers
    {80, PAV_OPCODE_MUL, PAV_TYPE_D, PAV_TYPE_D, 4, 12},   // D x D costs as Q
    {80, PAV_OPCODE_MUL, PAV_TYPE_F, PAV_TYPE_F, 2, 8},
    {60, PAV_OPCODE_MAD, PAV_TYPE_F, PAV_TYPE_F, 2, 12},
    {70, PAV_OPCODE_MAD, PAV_TYPE_F, PAV_TYPE_F, 2, 14},
    {80, PAV_OPCODE_SQRT, PAV_TYPE_F, PAV_TYPE_F, 2, 16}, // 4sd - 2
    {50, PAV_OPCODE_SQRT, PAV_TYPE_F, PAV_TYPE_F, 2, 74}, // 8sd + 66 before generation 6
    {50, PAV_OPCODE_INT_REM, PAV_TYPE_D, PAV_TYPE_D, 2, 96},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(strf("%u %u", r.gen, r.opcode));
    perf_fixture p(r.gen == 50 ? "gen50" : device(r.gen));
    const bool df = r.src_type == PAV_TYPE_DF;
    pav_scalar_reg d = grf(10, r.dst_type), a = grf(2, r.src_type), b = grf(4, r.src_type);
    pav_scalar_insn *insn = r.opcode == PAV_OPCODE_MAD
                                ? p.emit(r.opcode, d, {a, b, grf(7, r.src_type)})
                                : p.emit(r.opcode, d, {a, b});
    if (df)
      insn->size_written = 64;
    pav_perf_state s = {};
    s.weight = 1.0f;
    pav_perf_issue_scalar(&s, p.v, insn);
    EXPECT_EQ(s.unit_ready[PAV_PERF_UNIT_FRONT_END], uint32_t(r.df));
    EXPECT_EQ(s.dep_ready[10], uint32_t(r.df + r.ld));
  }
}

// What the table lacks stops the compile.
TEST(PerfModelDeathTest, OpcodesAndMessagesOutsideTheTableAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const korva_device_info &g6 = backend_device_named("gen60");
  const korva_device_info &g8 = backend_device_named("gen80");
  pav_perf_insn_info info = {};
  info.opcode = PAV_OPCODE_CSEL;
  info.tx = PAV_TYPE_F;
  EXPECT_DEATH(pav_perf_calculate_desc(&g6, &info), "no cost of \"csel\" on generation 6.0");
  info.opcode = PAV_OPCODE_LOAD_PAYLOAD;
  EXPECT_DEATH(pav_perf_calculate_desc(&g8, &info), "no cost of \"load_payload\" on generation 8.0");
  info.opcode = PAV_OPCODE_VIRTUAL_SEND;
  info.sfid = 3;
  EXPECT_DEATH(pav_perf_calculate_desc(&g8, &info), "send to shared function 3");
  info.opcode = PAV_OPCODE_MEMORY_FENCE;
  info.sfid = 2;
  EXPECT_DEATH(pav_perf_calculate_desc(&g8, &info), "no cost of \"memory_fence\"");
  // Through an estimate: a sampler send before generation 6.
  EXPECT_DEATH(
      {
        perf_fixture p("gen50");
        pav_scalar_insn *send = p.emit(PAV_OPCODE_VIRTUAL_SEND, grf(10), {grf(2)});
        send->sfid = 2;
        p.estimate();
      },
      "send to shared function 2");
}

// One allocation per estimate: the block array.
TEST(PerfModel, OneAllocationPerEstimate) {
  perf_fixture p("gen80");
  p.emit(PAV_OPCODE_MOV, grf(10), {grf(2)});
  p.emit(PAV_OPCODE_DO, pav_bad_reg, {});
  p.emit(PAV_OPCODE_ADD, grf(11), {grf(3), grf(4)});
  p.emit(PAV_OPCODE_WHILE, pav_bad_reg, {});
  pav_backend_shader_ensure_cfg(p.v);
  if (!alloc_count_available())
    GTEST_SKIP() << "no allocation counter in this build";
  const uint64_t before = alloc_count();
  pav_scalar_perf_analysis_init(&p.e, p.v);
  EXPECT_EQ(alloc_count() - before, 1u);
}

// One program's estimate, printed exactly: the golden is the same for both builds.
TEST(PerfModel, EstimateIsTheSameInBothBuilds) {
  const std::string text = stream_text([](FILE *out) {
    for (unsigned gen : {70u, 75u, 80u}) {
      for (unsigned width : {8u, 16u}) {
        perf_fixture p(device(gen), width);
        p.emit(PAV_OPCODE_MOV, grf(10), {grf(2)});
        p.emit(PAV_OPCODE_DO, pav_bad_reg, {});
        pav_scalar_insn *cmp = p.emit(PAV_OPCODE_CMP, null_reg(), {grf(10), grf(3)});
        cmp->cond_mod = PAV_CONDITIONAL_L;
        pav_scalar_insn *tex = p.emit(PAV_OPCODE_TEX, grf(20), {grf(10)});
        tex->size_written = 4 * 32;
        p.emit(PAV_OPCODE_MAD, grf(30), {grf(20), grf(21), grf(22)});
        p.emit(PAV_OPCODE_SQRT, grf(31), {grf(30)});
        pav_scalar_insn *brk = p.emit(PAV_OPCODE_BREAK, pav_bad_reg, {});
        brk->predicate = PAV_PREDICATE_NORMAL;
        p.emit(PAV_OPCODE_WHILE, pav_bad_reg, {});
        p.emit(PAV_OPCODE_FB_WRITE, pav_bad_reg, {grf(31)});
        const pav_perf_estimate &e = p.estimate();
        fprintf(out, "%u.%u SIMD%u: latency %u throughput %a blocks", gen / 10, gen % 10, width,
                e.latency, double(e.throughput));
        for (uint32_t b : p.blocks())
          fprintf(out, " %u", b);
        fputc('\n', out);
      }
    }
  });
  expect_golden_text(golden("perf_estimates.txt"), text);
}

} // namespace
