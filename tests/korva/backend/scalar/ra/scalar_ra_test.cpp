// Register allocation of the scalar IR: the register sets per generation and width, the payload
// walk, and allocated programs checked by the test kit's overlap checker and run by the
// interpreter against the program before allocation (seeded random programs at SIMD8, 16 and 32
// on generations 6 to 8, with and without spilling everything), with the spill code's forms (fill
// widths, masked destinations, the older message beyond 128 KiB, destinations whose registers
// a message width does not divide), the two failures and the used-register count.
// GCC 12 at -O3 reports the inlined copies of this file's string concatenations as
// overlapping (a false -Wrestrict of the i386 build); the texts are built the plain way.
#pragma GCC diagnostic ignored "-Wrestrict"

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "korva/backend/scalar/ra/pav_fs_reg_allocate.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "ra_program_kit.h"
#include "scalar_pass_fixture.h"
#include "util/regalloc/register_allocate.h"

namespace {

// ---- Register sets ---------------------------------------------------------------------------

struct set_row {
  const char *device;
  unsigned index;        // dispatch width 8 << index
  bool same_as_simd8;    // the record is the SIMD8 one
  bool round_robin;
  unsigned base_step;    // 1: every base register, 2: even ones
  unsigned aligned_regs; // registers of the aligned barycentric class, 0: none
};

const set_row set_rows[] = {
    {"gen40", 0, false, false, 1, 0}, {"gen40", 1, false, false, 2, 0}, {"gen40", 2, false, false, 2, 0},
    {"gen50", 0, false, false, 1, 2}, {"gen50", 1, false, false, 2, 0}, {"gen50", 2, false, false, 2, 0},
    {"gen60", 0, false, true, 1, 2},  {"gen60", 1, false, true, 1, 4},  {"gen60", 2, false, true, 1, 4},
    {"gen70", 0, false, true, 1, 0},  {"gen70", 1, true, true, 1, 0},   {"gen70", 2, true, true, 1, 0},
    {"gen75", 0, false, true, 1, 0},  {"gen75", 1, true, true, 1, 0},   {"gen75", 2, true, true, 1, 0},
    {"gen80", 0, false, true, 1, 0},  {"gen80", 1, true, true, 1, 0},   {"gen80", 2, true, true, 1, 0},
};

bool member(const regalloc_class *c, unsigned reg) { return (c->regs[reg / 32] >> (reg % 32)) & 1; }

TEST(ScalarRa, RegisterSetsPerGenerationAndWidth) {
  for (const set_row &row : set_rows) {
    SCOPED_TRACE(std::string(row.device) + " SIMD" + std::to_string(8u << row.index));
    visitor_fixture f(row.device, ZORN_SHADER_FRAGMENT);
    const pav_fs_ra_reg_set *rs = pav_fs_ra_reg_set_of(f.compiler, row.index);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs == pav_fs_ra_reg_set_of(f.compiler, 0), row.index == 0 || row.same_as_simd8);
    EXPECT_EQ(rs->set->count, 128u);
    EXPECT_EQ(bool(rs->set->round_robin), row.round_robin);
    for (unsigned size = 1; size <= 20; size++) {
      const regalloc_class *c = rs->classes[size - 1];
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->contig_len, size);
      unsigned members = 0;
      for (unsigned reg = 0; reg < 128; reg++) {
        const bool want = reg + size <= 128 && reg % row.base_step == 0;
        EXPECT_EQ(member(c, reg), want) << "class " << size << " base " << reg;
        members += want;
      }
      EXPECT_EQ(c->p, members);
    }
    if (row.aligned_regs == 0) {
      EXPECT_EQ(rs->aligned_bary_class, nullptr);
    } else {
      ASSERT_NE(rs->aligned_bary_class, nullptr);
      EXPECT_EQ(rs->aligned_bary_class->contig_len, row.aligned_regs);
      EXPECT_EQ(rs->aligned_bary_class->p, (128 - row.aligned_regs) / 2 + 1);
      EXPECT_TRUE(member(rs->aligned_bary_class, 0));
      EXPECT_FALSE(member(rs->aligned_bary_class, 1));
      EXPECT_TRUE(member(rs->aligned_bary_class, 128 - row.aligned_regs));
    }
  }
}

// ---- Payload last uses -----------------------------------------------------------------------

struct payload_row {
  const char *name;
  const char *program;
  std::vector<int> last_use; // payload registers 0 to 5
};

const payload_row payload_rows[] = {
    {"straight reads and a write", "mov(8) vgrf0:UD, g2:UD\nadd(8) vgrf1:UD, g3:UD, g2:UD\nmov(8) g4:UD, vgrf1:UD\n",
     {-1, -1, 1, 1, 2, -1}},
    {"a read inside a loop lasts to the loop's end",
     "mov(8) vgrf0:UD, 0u\ndo(8)\nadd(8) vgrf0:UD, vgrf0:UD, g3:UD\n(+f0.0) break(8)\nwhile(8)\nmov(8) vgrf1:UD, g2:UD\n",
     {-1, -1, 5, 4, -1, -1}},
    {"nested loops last to the outer loop's end",
     "do(8)\ndo(8)\nmov(8) vgrf0:UD, g5:UD\n(+f0.0) break(8)\nwhile(8)\n(+f0.0) break(8)\nwhile(8)\n",
     {-1, -1, -1, -1, -1, 6}},
    {"each of two loops one after the other lasts to its own end",
     "do(8)\nmov(8) vgrf0:UD, g2:UD\n(+f0.0) break(8)\nwhile(8)\nmov(8) vgrf1:UD, g4:UD\n"
     "do(8)\nmov(8) vgrf0:UD, g3:UD\n(+f0.0) break(8)\nwhile(8)\n",
     {-1, -1, 3, 8, 4, -1}},
    {"a read after a loop outlasts the loop's",
     "do(8)\nmov(8) vgrf0:UD, g2:UD\n(+f0.0) break(8)\nwhile(8)\nadd(8) vgrf1:UD, g2:UD, g3:UD\n",
     {-1, -1, 4, 4, -1, -1}},
    {"a thread end reads registers 0 and 1",
     "mov(8) vgrf0:UD, g2:UD\nsend(8) (mlen: 1) (EOT) null:UD, 0u, 0u, vgrf0:UD\n", {1, 1, 0, -1, -1, -1}},
    {"cs_terminate reads register 0", "cs_terminate(8) null:UD, g1:UD\n", {0, 0, -1, -1, -1, -1}},
    {"a two-register read marks both", "mov(16) vgrf0:UD, g2<8;8,1>:UD\n", {-1, -1, 0, 0, -1, -1}},
};

TEST(ScalarRa, PayloadLastUses) {
  for (const payload_row &row : payload_rows) {
    SCOPED_TRACE(row.name);
    interp_fixture f("gen80", 8);
    f.assemble(row.program);
    pav_backend_shader_ensure_cfg(f.v);
    std::vector<int> last(6, 7);
    pav_fs_payload_last_uses(f.v, 6, last.data());
    EXPECT_EQ(last, row.last_use);
  }
}

TEST(ScalarRa, RandomProgramsComputeTheSameAllocated) {
  unsigned spilled_naturally = 0;
  for (const char *device : {"gen60", "gen70", "gen75", "gen80"}) {
    for (unsigned width : {8u, 16u, 32u}) {
      for (unsigned trial = 0; trial < 6; trial++) {
        for (bool spill_all : {false, true}) {
          const bool pressure = trial % 3 == 2;
          const uint64_t seed = 1000 * width + trial;
          SCOPED_TRACE(std::string(device) + " SIMD" + std::to_string(width) + " seed " +
                       std::to_string(seed) + (pressure ? " pressure" : "") +
                       (spill_all ? " spill_fs" : ""));
          const ra_program p = random_ra_program(seed, width, pressure);
          ra_fixture f(device, width, p.text, payload_for(width));
          ASSERT_TRUE(f.allocate(true, spill_all)) << f.after.v->fail_message;
          if (spill_all || pressure) {
            EXPECT_TRUE(f.after.v->spilled);
            EXPECT_GT(f.after.v->stats.spills, 0u);
            EXPECT_GT(f.after.v->stats.fills, 0u);
          }
          spilled_naturally += pressure && !spill_all;
          EXPECT_EQ(f.after.v->alloc.count, f.after.v->grf_count);
          expect_same_results(f.before, f.after.v, seed);
        }
      }
    }
  }
  EXPECT_GT(spilled_naturally, 0u);
}

// Without spilling a program that needs more registers fails and leaves the program alone.
TEST(ScalarRa, WithoutSpillingAFailureChangesNothing) {
  const ra_program p = random_ra_program(5, 8, true);
  ra_fixture f("gen80", 8, p.text, payload_for(8));
  const std::string before = joined(insn_lines(f.after.v));
  EXPECT_FALSE(f.allocate(false, false));
  EXPECT_EQ(joined(insn_lines(f.after.v)), before);
  EXPECT_FALSE(f.after.v->failed);
  EXPECT_EQ(f.after.v->scratch_size, 0u);
}

// ---- The forms of the spill code -------------------------------------------------------------

struct fill_row {
  const char *name;
  unsigned width;
  const char *program; // vgrf1 is the value spilled
  std::vector<unsigned> fill_widths;
  std::vector<unsigned> spill_widths;
};

const fill_row fill_rows[] = {
    // Sources: the largest power of two dividing 8 x registers, at most 32 channels; a
    // destination: its span, at most the dispatch width's.
    {"a source of three registers fills one register a message", 8,
     ".vgrf 1 3\nmov(8) vgrf1+0.0:UD, g2:UD\nmov(8) vgrf1+1.0:UD, g2:UD\nmov(8) vgrf1+2.0:UD, g2:UD\n"
     "send(8) (mlen: 3) vgrf2:UD, 0u, vgrf1:UD\nmov(8) vgrf3:UD, vgrf2:UD\n",
     {8, 8, 8}, {8, 8, 8}},
    // (Values that nothing reads stand between the writes and the read, so that the read is
    // filled rather than served by the temporary the write left.)
    {"a source of four registers fills in one message of 32 channels", 8,
     ".vgrf 1 4\nmov(32) vgrf1:UD, g2<0;1,0>:UD\nmov(8) vgrf4:UD, g3:UD\n"
     "mov(8) vgrf5:UD, g3:UD\nmov(8) vgrf6:UD, g3:UD\nmov(8) vgrf7:UD, g3:UD\nmov(8) vgrf8:UD, g3:UD\n"
     "send(8) (mlen: 4) vgrf2:UD, 0u, vgrf1:UD\nmov(8) vgrf3:UD, vgrf2:UD\n",
     {32}, {8, 8, 8, 8}},
    {"a SIMD16 value moves in messages of 16 channels", 16,
     ".vgrf 1 2\nmov(16) vgrf1:UD, g2<8;8,1>:UD\nmov(16) vgrf4:UD, g2<8;8,1>:UD\n"
     "mov(16) vgrf5:UD, g2<8;8,1>:UD\nmov(16) vgrf6:UD, g2<8;8,1>:UD\nmov(16) vgrf7:UD, g2<8;8,1>:UD\n"
     "mov(16) vgrf8:UD, g2<8;8,1>:UD\nmov(16) vgrf3:UD, vgrf1:UD\n", {16}, {16}},
};

TEST(ScalarRa, FillAndSpillWidths) {
  for (const fill_row &row : fill_rows) {
    SCOPED_TRACE(row.name);
    ra_fixture f("gen80", row.width, row.program, payload_for(row.width));
    f.virtual_sends();
    ASSERT_TRUE(f.allocate(true, true));
    // The fills right before the instruction that reads vgrf1 last, and the spill writes right
    // after each instruction that wrote vgrf1.
    std::vector<pav_scalar_insn *> insns;
    pav_fs_for_each_insn(f.after.v, [&](pav_scalar_insn *i) { insns.push_back(i); });
    std::vector<unsigned> fills, spills;
    const pav_scalar_insn *reader = nullptr;
    for (const auto &[insn, ops] : f.checker.original)
      for (size_t k = 1; k < ops.size(); k++)
        if (ops[k] == 1)
          reader = insn;
    for (size_t k = 0; k < insns.size(); k++) {
      const auto it = f.checker.original.find(insns[k]);
      if (it != f.checker.original.end() && it->second[0] == 1)
        for (size_t j = k + 1; j < insns.size() && insns[j]->opcode == PAV_OPCODE_GFX4_SCRATCH_WRITE; j++)
          spills.push_back(insns[j]->exec_size);
      if (insns[k] == reader)
        for (size_t j = k; j-- > 0 && insns[j]->opcode == PAV_OPCODE_GFX7_SCRATCH_READ;)
          fills.push_back(insns[j]->exec_size);
    }
    EXPECT_EQ(fills, row.fill_widths) << joined(insn_lines(f.after.v));
    EXPECT_EQ(spills, row.spill_widths) << joined(insn_lines(f.after.v));
  }
}

// A spilled value read soon after it is written or filled is read from the temporary the write
// or the fill left instead of being filled again: by the next four instructions of the block that
// see the channels the temporary holds (a fill holds every channel; a masked write, those of its
// channel group that ran). A read further on, a NoMask read of a masked write and a read after
// the register is written again are filled; a register of one message whose other registers the
// next instructions read is filled whole, in one message. vgrf1 is the value spilled; the rows
// count the fills right before its readers, and the widths of those fills.
struct reuse_row {
  const char *name;
  unsigned width;
  const char *program;
  std::vector<unsigned> fill_widths;
};

#define OZK_DEAD8 "mov(8) vgrf5:UD, g3:UD\nmov(8) vgrf6:UD, g3:UD\nmov(8) vgrf7:UD, g3:UD\nmov(8) vgrf8:UD, g3:UD\n"
// A read of vgrf1 far from the others, so that vgrf1 lives long enough to be spilled.
#define OZK_FAR OZK_DEAD8 OZK_DEAD8 "add(8) vgrf3:UD, vgrf1:UD, 2u\n"
const reuse_row reuse_rows[] = {
    {"a read right after a masked write takes the written temporary", 8,
     "mov(8) vgrf1:UD, g2:UD\nadd(8) vgrf2:UD, vgrf1:UD, 1u\n" OZK_FAR, {8}},
    {"a NoMask read of a masked write is filled", 8,
     "mov(8) vgrf1:UD, g2:UD\nmov(8) vgrf2:UD, vgrf1:UD NoMask\n" OZK_FAR, {8, 8}},
    {"a NoMask read of a NoMask write takes the written temporary", 8,
     "mov(8) vgrf1:UD, g2:UD NoMask\nmov(8) vgrf2:UD, vgrf1:UD NoMask\n" OZK_FAR, {8}},
    {"a second read within four instructions takes the first read's fill", 8,
     "mov(8) vgrf1:UD, g2:UD\n" OZK_DEAD8 "add(8) vgrf2:UD, vgrf1:UD, 1u\nmov(8) vgrf9:UD, g3:UD\n"
     "add(8) vgrf3:UD, vgrf1:UD, 2u\n", {8}},
    {"a read five instructions after the last one is filled again", 8,
     "mov(8) vgrf1:UD, g2:UD\n" OZK_DEAD8 "add(8) vgrf2:UD, vgrf1:UD, 1u\n" OZK_DEAD8
     "add(8) vgrf3:UD, vgrf1:UD, 2u\n", {8, 8}},
    {"a read after the register is written again takes the new write's temporary", 8,
     "mov(8) vgrf1:UD, g2:UD\n" OZK_DEAD8 "add(8) vgrf2:UD, vgrf1:UD, 1u\nmov(8) vgrf1:UD, g4:UD\n"
     "add(8) vgrf3:UD, vgrf1:UD, 2u\n", {8}},
    {"the two halves of a SIMD16 value read one after the other come in one fill", 16,
     ".vgrf 1 2\nmov(16) vgrf1:UD, g2<8;8,1>:UD\n" OZK_DEAD8
     "add(8) vgrf2:UD, vgrf1+0.0:UD, 1u group0\nadd(8) vgrf3:UD, vgrf1+1.0:UD, 2u group8\n", {16}},
};
#undef OZK_FAR
#undef OZK_DEAD8

TEST(ScalarRa, ASpilledValueReadSoonAfterItsWriteOrFillIsNotFilledAgain) {
  for (const reuse_row &row : reuse_rows) {
    SCOPED_TRACE(row.name);
    const std::string program = std::string(row.program) + "scheduling_fence(" + std::to_string(row.width) +
                                ") null:UD, vgrf2:UD, vgrf3:UD\n";
    ra_fixture f("gen80", row.width, program, payload_for(row.width));
    ASSERT_TRUE(f.allocate(true, true));
    std::vector<pav_scalar_insn *> insns;
    pav_fs_for_each_insn(f.after.v, [&](pav_scalar_insn *i) { insns.push_back(i); });
    std::vector<unsigned> fills;
    for (size_t k = 0; k < insns.size(); k++) {
      const auto it = f.checker.original.find(insns[k]);
      bool reads = false;
      if (it != f.checker.original.end())
        for (size_t j = 1; j < it->second.size(); j++)
          reads |= it->second[j] == 1;
      if (reads)
        for (size_t j = k; j-- > 0 && insns[j]->opcode == PAV_OPCODE_GFX7_SCRATCH_READ;)
          fills.push_back(insns[j]->exec_size);
    }
    EXPECT_EQ(fills, row.fill_widths) << joined(insn_lines(f.after.v));
    expect_same_results(f.before, f.after.v, 5);
  }
}

// A masked write of word channels is first filled, then written back, both without execution
// masking; a dword write of the whole width is written back under the instruction's mask.
TEST(ScalarRa, MaskedNonDwordDestinationsAreFilledFirst) {
  ra_fixture f("gen80", 8,
               "mov(8) vgrf1:W, g2<16;8,2>:W\nmov(8) vgrf2:UD, g3:UD\n"
               "mov(8) vgrf3:D, vgrf1:W\nmov(8) vgrf4:UD, vgrf2:UD\n",
               payload_for(8));
  ASSERT_TRUE(f.allocate(true, true));
  std::vector<std::string> lines = insn_lines(f.after.v);
  std::vector<pav_scalar_insn *> insns;
  pav_fs_for_each_insn(f.after.v, [&](pav_scalar_insn *i) { insns.push_back(i); });
  ASSERT_GE(insns.size(), 4u);
  EXPECT_EQ(insns[0]->opcode, PAV_OPCODE_GFX7_SCRATCH_READ) << joined(lines);
  EXPECT_TRUE(insns[0]->no_mask);
  EXPECT_EQ(insns[1]->opcode, PAV_OPCODE_MOV);
  EXPECT_EQ(insns[2]->opcode, PAV_OPCODE_GFX4_SCRATCH_WRITE);
  EXPECT_TRUE(insns[2]->no_mask);
  // The dword value: written back under the mask, no fill first.
  EXPECT_EQ(insns[3]->opcode, PAV_OPCODE_MOV) << joined(lines);
  EXPECT_EQ(insns[4]->opcode, PAV_OPCODE_GFX4_SCRATCH_WRITE);
  EXPECT_FALSE(insns[4]->no_mask);
  expect_same_results(f.before, f.after.v, 3);
}

// Fills from 128 KiB on use the older message with its header, as every fill before
// generation 7 does.
TEST(ScalarRa, FillsBeyond128KiBUseTheOlderMessage) {
  struct row {
    const char *device;
    uint32_t scratch_before;
    unsigned opcode;
  } rows[] = {
      {"gen80", 0, PAV_OPCODE_GFX7_SCRATCH_READ},
      {"gen80", 0x1ffe0, PAV_OPCODE_GFX7_SCRATCH_READ},
      {"gen80", 0x20000, PAV_OPCODE_GFX4_SCRATCH_READ},
      {"gen70", 0x20000, PAV_OPCODE_GFX4_SCRATCH_READ},
      {"gen60", 0, PAV_OPCODE_GFX4_SCRATCH_READ},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.device) + " from " + std::to_string(r.scratch_before));
    // (Values that nothing reads stand between vgrf1's write and its read, which is filled.)
    ra_fixture f(r.device, 8,
                 "mov(8) vgrf1:UD, g2:UD\nmov(8) vgrf4:UD, g3:UD\nmov(8) vgrf5:UD, g3:UD\n"
                 "mov(8) vgrf6:UD, g3:UD\nmov(8) vgrf7:UD, g3:UD\n"
                 "mov(8) vgrf2:UD, g3:UD\nadd(8) vgrf3:UD, vgrf1:UD, vgrf2:UD\n",
                 payload_for(8));
    f.after.v->scratch_size = r.scratch_before;
    ASSERT_TRUE(f.allocate(true, true));
    unsigned fills = 0;
    pav_fs_for_each_insn(f.after.v, [&](pav_scalar_insn *i) {
      if (i->opcode != PAV_OPCODE_GFX4_SCRATCH_READ && i->opcode != PAV_OPCODE_GFX7_SCRATCH_READ)
        return;
      fills++;
      EXPECT_EQ(i->opcode, r.opcode);
      if (i->opcode == PAV_OPCODE_GFX4_SCRATCH_READ) {
        EXPECT_EQ(i->mlen, 1u);
        EXPECT_EQ(i->base_mrf, pav_fs_spill_base_mrf(f.after.v->devinfo, 8));
      } else {
        EXPECT_EQ(i->mlen, 0u);
        EXPECT_EQ(i->base_mrf, -1);
      }
    });
    EXPECT_GT(fills, 0u);
    // vgrf2 lives across one instruction only (never spilled): vgrf1 alone goes.
    EXPECT_EQ(f.after.v->scratch_size, r.scratch_before + 32);
    expect_same_results(f.before, f.after.v, 4);
  }
}

// A destination of three registers written at SIMD16 (words three apart) moves in messages of
// two registers; the third goes in a message of its own instead of being lost.
TEST(ScalarRa, RegistersAMessageWidthDoesNotDivideAreCovered) {
  ra_fixture f("gen80", 16,
               ".vgrf 1 3\nmov(16) vgrf1+0.0:UD, 0u\nmov(8) vgrf1+2.0:UD, 0u\n"
               "mov(16) vgrf1<3>:W, g2<8;8,1>:W\nmov(16) vgrf2:D, vgrf1<3>:W\n"
               "scheduling_fence(16) null:UD, vgrf2:UD\n",
               payload_for(16));
  ASSERT_TRUE(f.allocate(true, true));
  // The strided write is filled first (it writes in part) and written back: two registers in
  // one message of 16 channels, the third in one of 8.
  std::vector<pav_scalar_insn *> insns;
  pav_fs_for_each_insn(f.after.v, [&](pav_scalar_insn *i) { insns.push_back(i); });
  std::vector<std::pair<unsigned, uint32_t>> around; // (width, offset) of the spill code
  for (size_t k = 0; k < insns.size(); k++)
    if (insns[k]->opcode == PAV_OPCODE_MOV && insns[k]->dst.hw.type == PAV_TYPE_W)
      for (size_t j = k + 1; j < insns.size() && insns[j]->opcode == PAV_OPCODE_GFX4_SCRATCH_WRITE; j++)
        around.emplace_back(insns[j]->exec_size, insns[j]->offset);
  const std::vector<std::pair<unsigned, uint32_t>> want = {{16, 0}, {8, 64}};
  EXPECT_EQ(around, want) << joined(insn_lines(f.after.v));
  expect_same_results(f.before, f.after.v, 5);
}

// ---- Failures ----------------------------------------------------------------------------------

// Payload registers 0 to 119 are read at the end, so 8 registers are free; a value of ten
// registers written and read by consecutive instructions cannot be spilled.
TEST(ScalarRa, NoRegisterToSpill) {
  // Every payload register is live to the end.
  std::string fence = "scheduling_fence(8) null:UD, vgrf2:UD";
  for (unsigned r = 0; r < 120; r++)
    fence += ", g" + std::to_string(r) + ":UD";
  ra_fixture f("gen80", 8,
               ".vgrf 1 10\nmov(8) vgrf1:UD, g2:UD\nmov(8) vgrf2:UD, vgrf1+9.0:UD\n" + fence + "\n",
               120);
  testing::internal::CaptureStderr();
  const bool ok = f.allocate(true, false);
  const std::string dumped = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok) << joined(insn_lines(f.after.v));
  ASSERT_NE(f.after.v->fail_message, nullptr);
  EXPECT_NE(std::string(f.after.v->fail_message).find("compile failed: no register to spill:\n"),
            std::string::npos)
      << f.after.v->fail_message;
  EXPECT_NE(dumped.find("scheduling_fence"), std::string::npos);
}

// A program writing a message register in the spill range cannot spill: the compile fails with
// the register named, nothing is spilled, and the allocation ends there (choosing again would
// find the same register).
TEST(ScalarRa, MessageRegistersInTheSpillRangeEndTheAllocation) {
  for (const char *mrf : {"m14", "m15"}) {
    SCOPED_TRACE(mrf);
    const ra_program p = random_ra_program(9, 8, true);
    ra_fixture f("gen70", 8, "mov(8) " + std::string(mrf) + ":UD, g2:UD\n" + p.text, payload_for(8));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(f.allocate(true, false));
    testing::internal::GetCapturedStderr();
    ASSERT_NE(f.after.v->fail_message, nullptr);
    EXPECT_NE(std::string(f.after.v->fail_message)
                  .find(std::string("Register spilling not supported with ") + mrf + " used"),
              std::string::npos)
        << f.after.v->fail_message;
    EXPECT_FALSE(f.after.v->spilled);
    EXPECT_EQ(f.after.v->scratch_size, 0u);
    EXPECT_EQ(f.count(PAV_OPCODE_GFX4_SCRATCH_WRITE), 0u);
  }
  // m13 lies below the SIMD8 spill base (m14): spilling goes ahead.
  const ra_program p = random_ra_program(9, 8, true);
  ra_fixture f("gen70", 8, "mov(8) m13:UD, g2:UD\n" + p.text, payload_for(8));
  EXPECT_TRUE(f.allocate(true, false));
}

// ---- Placement -------------------------------------------------------------------------------

TEST(ScalarRa, EndOfThreadPayloadPlacement) {
  struct row {
    const char *device;
    unsigned width;
    bool spill_all;
    unsigned base;
  } rows[] = {
      {"gen70", 8, false, 125}, {"gen80", 8, false, 124}, {"gen70", 8, true, 127 - 3 - 1},
      {"gen80", 16, true, 127 - 3 - 2}, {"gen60", 8, false, 125},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.device) + (r.spill_all ? " spilling" : ""));
    const std::string w = "(" + std::to_string(r.width) + ") ";
    ra_fixture f(r.device, r.width,
                 ".vgrf 1 3\nmov(8) vgrf1:UD, 0u\nmov(8) vgrf1+1.0:UD, 0u\n"
                 "mov(8) vgrf1+2.0:UD, 0u\nmov" + w + "vgrf2:UD, g2" + (r.width > 8 ? "<8;8,1>" : "") +
                     ":UD\nadd" + w +
                     "vgrf3:UD, vgrf2:UD, 1u\nsend" + w + "(mlen: 3) (EOT) null:UD, 0u, vgrf1:UD\n",
                 payload_for(r.width));
    f.virtual_sends();
    ASSERT_TRUE(f.allocate(true, r.spill_all));
    const pav_scalar_insn *eot = nullptr;
    pav_fs_for_each_insn(f.after.v, [&](pav_scalar_insn *i) {
      if (i->eot)
        eot = i;
    });
    ASSERT_NE(eot, nullptr);
    EXPECT_EQ(eot->src[1].hw.nr, r.base) << joined(insn_lines(f.after.v));
  }
}

// On generation 6 the plane instruction's barycentric source of two registers sits on an even
// register, whatever round-robin selection offers.
TEST(ScalarRa, AlignedBarycentricSource) {
  for (unsigned pad = 0; pad < 3; pad++) {
    std::string text;
    for (unsigned k = 0; k < pad; k++)
      text += "mov(8) vgrf" + std::to_string(10 + k) + ":F, g2:F\n";
    text += ".vgrf 1 2\nmov(16) vgrf1:F, g2<8;8,1>:F\nlinterp(8) vgrf2:F, vgrf1:F, g3:F\n";
    for (unsigned k = 0; k < pad; k++)
      text += "add(8) vgrf2:F, vgrf2:F, vgrf" + std::to_string(10 + k) + ":F\n";
    ra_fixture f("gen60", 8, text, payload_for(8));
    ASSERT_TRUE(f.allocate(true, false));
    pav_fs_for_each_insn(f.after.v, [&](pav_scalar_insn *i) {
      if (i->opcode == PAV_OPCODE_LINTERP) {
        EXPECT_EQ(i->src[0].hw.nr % 2, 0u) << "pad " << pad;
      }
    });
  }
}

// The used-register count starts at the first register after the payload and covers the highest
// register assigned; the virtual-register count becomes it.
TEST(ScalarRa, UsedRegisterCount) {
  {
    ra_fixture f("gen80", 8, "mov(8) g2:UD, g3:UD\n", 40);
    ASSERT_TRUE(f.allocate(false, false));
    EXPECT_EQ(f.after.v->grf_count, 40u);
    EXPECT_EQ(f.after.v->alloc.count, 40u);
  }
  {
    ra_fixture f("gen80", 8, ".vgrf 0 4\nmov(32) vgrf0:UD, g2<0;1,0>:UD\nmov(8) vgrf1:UD, vgrf0+3.0:UD\n", 6);
    ASSERT_TRUE(f.allocate(false, false));
    unsigned top = 0;
    pav_fs_for_each_insn(f.after.v, [&](pav_scalar_insn *i) {
      if (i->dst.hw.file == PAV_VGRF)
        top = std::max(top, i->dst.hw.nr + pav_scalar_insn_dst_regs_written(i));
    });
    EXPECT_EQ(f.after.v->grf_count, std::max(6u, top));
    EXPECT_EQ(f.after.v->alloc.count, f.after.v->grf_count);
  }
}

// On generation 8 a SIMD8 message with a general-register payload never writes register 127.
// The payload leaves registers 126 and 127; round-robin selection would offer 127 to the
// destination right after giving 126 to the payload.
TEST(ScalarRa, NarrowMessageDestinationsAvoidRegister127) {
  std::string fence = "scheduling_fence(8) null:UD, vgrf3:UD";
  for (unsigned g = 0; g < 126; g++)
    fence += ", g" + std::to_string(g) + ":UD";
  ra_fixture f("gen80", 8,
               "mov(8) vgrf1:UD, g2:UD\nsend(8) (mlen: 1) vgrf2:UD, 0u, vgrf1:UD\n"
               "mov(8) vgrf3:UD, vgrf2:UD\n" + fence + "\n",
               126);
  f.virtual_sends();
  ASSERT_TRUE(f.allocate(false, false));
  pav_fs_for_each_insn(f.after.v, [&](pav_scalar_insn *i) {
    if (i->opcode == PAV_OPCODE_VIRTUAL_SEND) {
      EXPECT_EQ(i->dst.hw.nr, 126u);
    }
  });
}

// Spilling everything spills every register that can be chosen before colouring.
TEST(ScalarRa, SpillingEverythingSpillsEveryCandidate) {
  ra_fixture f("gen80", 8,
               "mov(8) vgrf1:UD, g2:UD\nmov(8) vgrf2:UD, g3:UD\nmov(8) vgrf3:UD, g4:UD\n"
               "mov(8) vgrf4:UD, g5:UD\nmov(8) vgrf5:UD, g2:UD\nadd(8) vgrf6:UD, vgrf1:UD, vgrf2:UD\n"
               "add(8) vgrf7:UD, vgrf3:UD, vgrf4:UD\nadd(8) vgrf8:UD, vgrf5:UD, vgrf6:UD\n"
               "scheduling_fence(8) null:UD, vgrf7:UD, vgrf8:UD\n",
               payload_for(8));
  ASSERT_TRUE(f.allocate(true, true));
  // vgrf1 to vgrf7; vgrf8 is read by the instruction right after its write (a range of one,
  // which costs too much to spill), each in a block of its own.
  EXPECT_EQ(f.after.v->scratch_size, 32u * 7) << joined(insn_lines(f.after.v));
  EXPECT_EQ(f.after.v->stats.spills, 7u);
  expect_same_results(f.before, f.after.v, 8);
}

// Two rounds of 140 values live at once (more than the registers hold), each folded in order
// into one value: the registers spilled in the second round live after every one of the first
// has died, and take their scratch; every fill still reads its own register's value (the
// checker) and the program computes what it did.
TEST(ScalarRa, RegistersWhoseRangesNeverMeetShareScratch) {
  std::string text = "mov(8) vgrf900:UD, 7u\n";
  for (unsigned round = 0; round < 2; round++) {
    const unsigned base = 1 + 200 * round;
    for (unsigned k = 0; k < 140; k++)
      text += "add(8) vgrf" + std::to_string(base + k) + ":UD, g" + std::to_string(2 + k % 4) + ":UD, " +
              std::to_string(k + round) + "u\n";
    for (unsigned k = 0; k < 140; k++)
      text += "mul(8) vgrf900:UD, vgrf900:UD, 31u\nadd(8) vgrf900:UD, vgrf900:UD, vgrf" +
              std::to_string(base + k) + ":UD\n";
  }
  text += "scheduling_fence(8) null:UD, vgrf900:UD\n";
  ra_fixture f("gen80", 8, text, payload_for(8));
  ASSERT_TRUE(f.allocate(true, false)) << f.after.v->fail_message;
  const unsigned spills = f.after.v->stats.spills;
  ASSERT_GT(spills, 20u);
  // Each spilled value is written once: a block each would take 32 bytes a spill.
  EXPECT_LE(f.after.v->scratch_size * 3, 32u * spills * 2) << spills << " spills";
  expect_same_results(f.before, f.after.v, 9, 2);
}

// ---- Spill costs -----------------------------------------------------------------------------

// Nine values live at once in the eight registers the payload leaves free, so spilling starts
// (and then the message registers' stand-ins take two more): the cheapest by uses weighted by
// where they are goes first and takes scratch offset 0. vgrf0 is used in a loop (ten times the
// cost) or in an if (half), vgrf1 plainly, the seven others more often.
TEST(ScalarRa, SpillCostsUnderLoopsAndIfs) {
  struct row {
    const char *name;
    const char *uses_a;
    bool a_spilled;
  } rows[] = {
      {"a use in a loop weighs ten times",
       "do(8)\nadd(8) vgrf0:UD, vgrf0:UD, 1u\ncmp.ge.f1.0(8) null:UD, vgrf0:UD, 9u\n(+f1.0) break(8)\nwhile(8)\n",
       false},
      {"a use in an if weighs half",
       "cmp.ge.f0.0(8) null:UD, g5:UD, 9u\n(+f0.0) if(8)\nadd(8) vgrf0:UD, vgrf0:UD, 1u\nendif(8)\n", true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string text = "mov(8) vgrf0:UD, g2:UD\nmov(8) vgrf1:UD, g3:UD\n";
    for (unsigned k = 3; k < 10; k++)
      text += "mov(8) vgrf" + std::to_string(k) + ":UD, g4:UD\n";
    text += r.uses_a;
    for (unsigned k = 3; k < 10; k++) {
      const std::string v = "vgrf" + std::to_string(k) + ":UD";
      text += "mad(8) " + v + ", " + v + ", " + v + ", " + v + "\n";
    }
    text += "mov(8) vgrf2:UD, vgrf0:UD\nadd(8) vgrf1:UD, vgrf1:UD, vgrf1:UD\n";
    // The payload stays live to the end.
    text += "scheduling_fence(8) null:UD";
    for (unsigned g = 0; g < 120; g++)
      text += ", g" + std::to_string(g) + ":UD";
    ra_fixture f("gen80", 8, text + "\n", 120);
    ASSERT_TRUE(f.allocate(true, false)) << f.after.v->fail_message;
    // The first instructions write vgrf0 and vgrf1: a spill write follows each one spilled.
    std::vector<pav_scalar_insn *> insns;
    pav_fs_for_each_insn(f.after.v, [&](pav_scalar_insn *i) { insns.push_back(i); });
    ASSERT_GE(insns.size(), 4u);
    const bool a_spilled = insns[1]->opcode == PAV_OPCODE_GFX4_SCRATCH_WRITE;
    const pav_scalar_insn *b_spill = insns[a_spilled ? 3 : 2];
    ASSERT_EQ(b_spill->opcode, PAV_OPCODE_GFX4_SCRATCH_WRITE) << joined(insn_lines(f.after.v));
    if (r.a_spilled) {
      ASSERT_TRUE(a_spilled) << joined(insn_lines(f.after.v));
      EXPECT_EQ(insns[1]->offset, 0u);
    } else {
      EXPECT_EQ(b_spill->offset, 0u);
      EXPECT_FALSE(a_spilled) << joined(insn_lines(f.after.v));
    }
  }
}

} // namespace
