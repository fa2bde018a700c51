// Copy propagation and its rewrite rules: tables of programs with what the pass makes of each,
// run in the interpreter against the original; the rules on hand-made instructions where the
// dump text cannot say it; the copies offered to each block against an enumeration of every path
// of small random graphs; and random programs.
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/opt/pav_fs_copy_propagation.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "scalar_pass_fixture.h"
#include "util/mem/linalloc.h"
#include "util/mem/memctx.h"

namespace {

#define FLAGS "cmp.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\n"

// vgrf0 and vgrf1 are inputs; the registers from vgrf2 on are compared.
const pass_table_row copy_cases[] = {
  {"a copy read in its block",
   "mov(8) vgrf2:F, vgrf0:F\nadd(8) vgrf3:F, vgrf2:F, vgrf1:F\n",
   "mov(8) vgrf2:F, vgrf0:F\nadd(8) vgrf3:F, vgrf0:F, vgrf1:F\n"},
  {"a copy read in a later block",
   FLAGS "mov(8) vgrf2:F, vgrf0:F\n(+f0.0) if(8)\nadd(8) vgrf3:F, vgrf2:F, vgrf1:F\nendif(8)\n",
   FLAGS "mov(8) vgrf2:F, vgrf0:F\n(+f0.0) if(8)\nadd(8) vgrf3:F, vgrf0:F, vgrf1:F\nendif(8)\n"},
  {"a copy of a copy reads the first source",
   "mov(8) vgrf2:F, vgrf0:F\nmov(8) vgrf3:F, vgrf2:F\nadd(8) vgrf4:F, vgrf3:F, vgrf1:F\n",
   "mov(8) vgrf2:F, vgrf0:F\nmov(8) vgrf3:F, vgrf0:F\nadd(8) vgrf4:F, vgrf0:F, vgrf1:F\n"},
  {"a predicated move is no copy",
   FLAGS "mov(8) vgrf2:F, vgrf1:F\n(+f0.0) mov(8) vgrf2:F, vgrf0:F\nadd(8) vgrf3:F, vgrf2:F, vgrf1:F\n",
   nullptr},
  {"a saturating move is no copy",
   "mov.sat(8) vgrf2:F, vgrf0:F\nadd(8) vgrf3:F, vgrf2:F, vgrf1:F\n", nullptr},
  {"a converting move is no copy",
   "mov(8) vgrf2:D, vgrf0:F\nadd(8) vgrf3:D, vgrf2:D, vgrf1:D\n", nullptr},
  {"a move onto itself is no copy",
   "mov(8) vgrf2:F, vgrf0:F\nmov(8) vgrf2:F, vgrf2:F\nadd(8) vgrf3:F, vgrf2:F, vgrf1:F\n",
   "mov(8) vgrf2:F, vgrf0:F\nmov(8) vgrf2:F, vgrf0:F\nadd(8) vgrf3:F, vgrf0:F, vgrf1:F\n"},
  {"an overwritten source ends the copy",
   "mov(8) vgrf2:F, vgrf0:F\nmov(8) vgrf0:F, vgrf1:F\nadd(8) vgrf3:F, vgrf2:F, vgrf2:F\n",
   nullptr},
  {"a source overwritten on one path is not available after it",
   FLAGS "mov(8) vgrf2:F, vgrf0:F\n(+f0.0) if(8)\nmov(8) vgrf0:F, vgrf1:F\nendif(8)\n"
   "add(8) vgrf3:F, vgrf2:F, vgrf1:F\n",
   nullptr},
  {"the same copy made on both paths is two copies, each killed by the other path",
   FLAGS "(+f0.0) if(8)\nmov(8) vgrf2:F, vgrf0:F\nelse(8)\nmov(8) vgrf2:F, vgrf0:F\nendif(8)\n"
   "add(8) vgrf3:F, vgrf2:F, vgrf1:F\n",
   nullptr},
  {"a copy on one path, its destination undefined on the other, is available",
   FLAGS "(+f0.0) if(8)\nmov(8) vgrf2:F, vgrf0:F\nendif(8)\nadd(8) vgrf3:F, vgrf2:F, vgrf1:F\n",
   FLAGS "(+f0.0) if(8)\nmov(8) vgrf2:F, vgrf0:F\nendif(8)\nadd(8) vgrf3:F, vgrf0:F, vgrf1:F\n",
   false},
  {"a copy on one path, its destination written on the other, is not",
   FLAGS "mov(8) vgrf2:F, vgrf1:F\n(+f0.0) if(8)\nmov(8) vgrf2:F, vgrf0:F\nendif(8)\n"
   "add(8) vgrf3:F, vgrf2:F, vgrf1:F\n",
   nullptr},
  {"a write without the channel mask where the copy reaches keeps the block's reads",
   FLAGS "mov(8) vgrf2:F, vgrf0:F\n(+f0.0) if(8)\nadd(8) vgrf3:F, vgrf2:F, vgrf1:F\n"
   "mov(8) vgrf0:F, vgrf1:F NoMask\nendif(8)\n",
   nullptr},
  {"a copy reaching a block is used there until the block overwrites its source",
   FLAGS "mov(8) vgrf2:F, vgrf0:F\n(+f0.0) if(8)\nadd(8) vgrf3:F, vgrf2:F, vgrf1:F\n"
   "mov(8) vgrf0:F, vgrf1:F\nadd(8) vgrf4:F, vgrf2:F, vgrf1:F\nendif(8)\n",
   FLAGS "mov(8) vgrf2:F, vgrf0:F\n(+f0.0) if(8)\nadd(8) vgrf3:F, vgrf0:F, vgrf1:F\n"
   "mov(8) vgrf0:F, vgrf1:F\nadd(8) vgrf4:F, vgrf2:F, vgrf1:F\nendif(8)\n"},
  {"of two copies to one register, a block takes the one reaching it, not an earlier one",
   FLAGS "(+f0.0) if(8)\nmov(8) vgrf2:F, vgrf0:F\nendif(8)\nmov(8) vgrf2:F, vgrf1:F\n"
   "(+f0.0) if(8)\nadd(8) vgrf3:F, vgrf2:F, vgrf1:F\nendif(8)\n",
   FLAGS "(+f0.0) if(8)\nmov(8) vgrf2:F, vgrf0:F\nendif(8)\nmov(8) vgrf2:F, vgrf1:F\n"
   "(+f0.0) if(8)\nadd(8) vgrf3:F, vgrf1:F, vgrf1:F\nendif(8)\n"},
  {"the same write under the mask does not",
   FLAGS "mov(8) vgrf2:F, vgrf0:F\n(+f0.0) if(8)\nadd(8) vgrf3:F, vgrf2:F, vgrf1:F\n"
   "mov(8) vgrf0:F, vgrf1:F\nendif(8)\n",
   FLAGS "mov(8) vgrf2:F, vgrf0:F\n(+f0.0) if(8)\nadd(8) vgrf3:F, vgrf0:F, vgrf1:F\n"
   "mov(8) vgrf0:F, vgrf1:F\nendif(8)\n"},
  {"a payload copies each part",
   ".vgrf 4 2\nload_payload(8) vgrf4:F, vgrf0:F, vgrf1:F\nadd(8) vgrf5:F, vgrf4+1.0:F, vgrf4+0.0:F\n",
   ".vgrf 4 2\nload_payload(8) vgrf4:F, vgrf0:F, vgrf1:F\nadd(8) vgrf5:F, vgrf1:F, vgrf0:F\n"},
  {"a constant read in source 0 of a commutative instruction moves to source 1",
   "mov(8) vgrf2:UD, 5u\nand(8) vgrf3:UD, vgrf2:UD, vgrf1:UD\n",
   "mov(8) vgrf2:UD, 5u\nand(8) vgrf3:UD, vgrf1:UD, 5u\n"},
  {"add takes the constant as source 1",
   "mov(8) vgrf2:F, 2f\nadd(8) vgrf3:F, vgrf2:F, vgrf1:F\n",
   "mov(8) vgrf2:F, 2f\nadd(8) vgrf3:F, vgrf1:F, 2f\n"},
  {"add of two constants keeps its first register",
   "mov(8) vgrf2:F, 2f\nadd(8) vgrf3:F, vgrf2:F, 3f\n", nullptr},
  {"a 64-bit constant is never propagated",
   ".vgrf 2 2\n.vgrf 3 2\n.vgrf 4 2\nmov(8) vgrf2:DF, 2df\nadd(8) vgrf3:DF, vgrf2:DF, vgrf4:DF\n",
   nullptr, false},
  {"cmp swaps with its modifier",
   "mov(8) vgrf2:F, 2f\ncmp.g.f0.0(8) null:F, vgrf2:F, vgrf0:F\n",
   "mov(8) vgrf2:F, 2f\ncmp.l.f0.0(8) null:F, vgrf0:F, 2f\n"},
  {"sel.g takes the constant in source 0",
   "mov(8) vgrf2:F, 2f\nsel.g(8) vgrf3:F, vgrf2:F, vgrf0:F\n",
   "mov(8) vgrf2:F, 2f\nsel.g(8) vgrf3:F, 2f, vgrf0:F\n", false},
  {"sel.l swaps",
   "mov(8) vgrf2:F, 2f\nsel.l(8) vgrf3:F, vgrf2:F, vgrf0:F\n",
   "mov(8) vgrf2:F, 2f\nsel.l(8) vgrf3:F, vgrf0:F, 2f\n"},
  {"a predicated sel swaps and inverts",
   FLAGS "mov(8) vgrf2:F, 2f\n(+f0.0) sel(8) vgrf3:F, vgrf2:F, vgrf0:F\n",
   FLAGS "mov(8) vgrf2:F, 2f\n(-f0.0) sel(8) vgrf3:F, vgrf0:F, 2f\n"},
  {"a negated read negates the constant",
   "mov(8) vgrf2:F, 2f\nadd(8) vgrf3:F, vgrf0:F, -vgrf2:F\n",
   "mov(8) vgrf2:F, 2f\nadd(8) vgrf3:F, vgrf0:F, -2f\n"},
  {"a negated logic operand keeps its register on generation 8",
   "mov(8) vgrf2:UD, 5u\nand(8) vgrf3:UD, vgrf0:UD, -vgrf2:UD\n", nullptr},
  {"a negated copy moves its negation",
   "mov(8) vgrf2:F, -vgrf0:F\nadd(8) vgrf3:F, vgrf2:F, vgrf1:F\n",
   "mov(8) vgrf2:F, -vgrf0:F\nadd(8) vgrf3:F, -vgrf0:F, vgrf1:F\n"},
  {"a negated copy stays out of an instruction without source modifiers",
   "mov(8) vgrf2:D, -vgrf0:D\nbfrev(8) vgrf3:D, vgrf2:D\n", nullptr},
  {"a negated UD copy stays out",
   "mov(8) vgrf2:UD, -vgrf0:UD\nadd(8) vgrf3:UD, vgrf2:UD, vgrf1:UD\n", nullptr},
  {"math takes no uniform stride on generation 8 other than its destination's",
   "mov(8) vgrf2:F, vgrf0<0>:F\nrcp(8) vgrf3:F, vgrf2:F\n",
   "mov(8) vgrf2:F, vgrf0<0>:F\nrcp(8) vgrf3:F, vgrf0<0>:F\n"},
};

TEST(CopyProp, TableOfPrograms) {
  run_pass_table(copy_cases, std::size(copy_cases), pav_fs_opt_copy_propagation, 2, 2);
}

// Forty ifs one after the other, each making a copy of its own (more than a word of copies,
// over more than a word of blocks): a copy whose destination is undefined on the path around
// its if is available after it, in every block later on; one whose destination that path
// writes is not.
TEST(CopyProp, CopiesUndefinedAroundTheirIfsOverManyBlocks) {
  std::string program = FLAGS, expected = FLAGS;
  for (int i = 0; i < 40; i++) {
    const std::string d = "vgrf" + std::to_string(i + 2) + ":F";
    const std::string before = i % 2 ? "add(8) " + d + ", vgrf0:F, vgrf0:F\n" : "";
    const std::string made = "(+f0.0) if(8)\nmov(8) " + d + ", vgrf1:F\nendif(8)\n";
    const std::string read = i % 2 ? d : "vgrf1:F";
    program += before + made + "add(8) vgrf50:F, " + d + ", vgrf0:F\n";
    expected += before + made + "add(8) vgrf50:F, " + read + ", vgrf0:F\n";
  }
  pass_fixture f(program.c_str());
  ASSERT_GT(f.v()->cfg->num_blocks, 64);
  EXPECT_TRUE(f.run(pav_fs_opt_copy_propagation));
  f.expect_program(expected.c_str());
}

// The instruction of the program with the opcode, after the pass.
pav_scalar_insn *find_insn(pav_fs_visitor *v, unsigned opcode) {
  pav_scalar_insn *found = nullptr;
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *i) {
    if (i->opcode == opcode)
      found = i;
  });
  return found;
}

// A dword constant read as words: both halves hold the half the read starts at.
TEST(CopyProp, ConstantsReadAsHalves) {
  struct row {
    const char *read;
    uint32_t expected;
  } rows[] = {{"vgrf2<0>:W", 0x000c000c}, {"vgrf2+0.2<0>:W", 0x00000000}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.read);
    const std::string text =
        std::string("mov(8) vgrf2:UD, 12u NoMask\nmul(8) vgrf3:W, vgrf1:W, ") + r.read + "\n";
    pass_fixture f(text.c_str());
    const uint32_t vgrfs = f.v()->alloc.count;
    EXPECT_TRUE(f.run(pav_fs_opt_copy_propagation)) << joined(insn_lines(f.v()));
    const pav_scalar_insn *mul = find_insn(f.v(), PAV_OPCODE_MUL);
    ASSERT_NE(mul, nullptr);
    EXPECT_EQ(mul->src[1].hw.file, unsigned(PAV_IMMEDIATE_VALUE));
    EXPECT_EQ(mul->src[1].hw.type, unsigned(PAV_TYPE_W));
    EXPECT_EQ(mul->src[1].hw.ud, r.expected);
    expect_same_registers(f, vgrfs, 2, 3, 5);
  }
}

// A fixed register copied into a virtual one and read back at twice the stride as words: the
// region takes the stride and a width capped to one register.
TEST(CopyProp, FixedRegionsTakeTheReadStride) {
  pass_fixture f("mov(16) vgrf2:W, g2<16;16,1>:W\nmov(8) vgrf3:W, vgrf2<2>:W group0\n", "gen80",
                 16);
  EXPECT_TRUE(f.run(pav_fs_opt_copy_propagation));
  f.expect_program("mov(16) vgrf2:W, g2<16;16,1>:W\nmov(8) vgrf3:W, g2<16;8,2>:W group0\n");
  scalar_diff_spec spec;
  spec.output_vgrfs = {2, 3};
  spec.grf_input_regs = 4;
  const scalar_diff_result r = f.diff(spec);
  EXPECT_TRUE(r.same) << r.message;
}

// The rules on instructions the dump text does not build: a render-target write, a send with
// its payload, and the end of the thread.
struct owned {
  pav_scalar_insn i;
  owned(unsigned opcode, unsigned exec, const pav_scalar_reg &dst, std::vector<pav_scalar_reg> s) {
    pav_scalar_insn_init_with_srcs(&i, opcode, exec, dst, s.data(), unsigned(s.size()));
  }
  ~owned() { pav_scalar_insn_free_srcs(&i); }
};

pav_scalar_reg vreg(uint32_t n, unsigned type = PAV_TYPE_F) {
  pav_scalar_reg r{};
  pav_scalar_reg_init(&r, PAV_VGRF, n, type);
  return r;
}

pav_acp_entry entry(const pav_scalar_reg &dst, const pav_scalar_reg &src, uint32_t bytes) {
  pav_acp_entry e{};
  e.dst = dst;
  e.src = src;
  e.size_written = bytes;
  e.size_read = bytes;
  e.opcode = PAV_OPCODE_MOV;
  return e;
}

TEST(CopyProp, RulesOnMessages) {
  pass_fixture f("mov(8) vgrf0:F, 1f\n");
  pav_fs_visitor *v = f.v();
  pav_scalar_reg imm{};
  pav_scalar_reg_from_hw(&imm, pav_imm_ud(3));
  const pav_acp_entry constant = entry(vreg(20, PAV_TYPE_UD), imm, 32);
  std::vector<pav_scalar_reg> srcs;
  for (unsigned k = 0; k < 7; k++)
    srcs.push_back(vreg(10 + k, PAV_TYPE_UD));
  for (unsigned k : {3u, 4u, 5u}) {
    SCOPED_TRACE("fb_write_logical source " + std::to_string(k));
    std::vector<pav_scalar_reg> s = srcs;
    s[k] = vreg(20, PAV_TYPE_UD);
    owned fb(PAV_OPCODE_FB_WRITE_LOGICAL, 8, pav_bad_reg, s);
    EXPECT_EQ(pav_fs_try_constant_propagate(v->compiler, &fb.i, k, &constant), k != 5);
  }

  pav_scalar_reg uniform{};
  pav_scalar_reg_init(&uniform, PAV_UNIFORM, 0, PAV_TYPE_F);
  pav_scalar_reg grf{};
  pav_scalar_reg_from_hw(&grf, pav_vec8_grf(2, 0));
  const uint32_t sizes[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                              1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 16, 1};
  pav_scalar_reg big = vreg(30);
  struct row {
    const char *name;
    pav_scalar_reg src;
    bool eot;
    bool send;
    bool propagates;
  } rows[] = {
    {"a uniform into a send payload", uniform, false, true, false},
    {"a uniform into an add", uniform, false, false, true},
    {"a fixed register into a send payload", grf, false, true, true},
    {"a fixed register into an end-of-thread send", grf, true, true, false},
    {"a 16-register value into an end-of-thread send", big, true, true, false},
    {"a register into an end-of-thread send", vreg(5), true, true, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const pav_acp_entry e = entry(vreg(21), r.src, 32);
    pav_scalar_reg desc{};
    pav_scalar_reg_from_hw(&desc, pav_imm_ud(0));
    owned i(r.send ? unsigned(PAV_OPCODE_VIRTUAL_SEND) : unsigned(PAV_OPCODE_ADD), 8,
            r.send ? pav_bad_reg : vreg(22), r.send ? std::vector<pav_scalar_reg>{desc, vreg(21)}
                                                    : std::vector<pav_scalar_reg>{vreg(21), vreg(0)});
    i.i.mlen = 1;
    i.i.eot = r.eot;
    const unsigned n = r.send ? 1 : 0;
    EXPECT_EQ(pav_fs_try_copy_propagate(v, &i.i, n, &e, sizes), r.propagates);
    if (r.propagates) {
      EXPECT_EQ(i.i.src[n].hw.file, r.src.hw.file);
    }
  }
}

// A load_payload copies its header sources as whole registers of dwords (as a render-target
// write's oMask register is gathered): a copy of words from a uniform or a strided region, or
// a word constant, must not stand in for one; a contiguous register of the copy's own size may,
// and any copy may stand in for a source past the header.
TEST(CopyProp, LoadPayloadHeaderSourcesTakeOnlyWholeRegisters) {
  pass_fixture f("mov(8) vgrf0:F, 1f\n");
  pav_fs_visitor *v = f.v();
  pav_scalar_reg uniform{};
  pav_scalar_reg_init(&uniform, PAV_UNIFORM, 0, PAV_TYPE_UW);
  uniform.stride = 0;
  pav_scalar_reg strided = vreg(5, PAV_TYPE_UW);
  strided.stride = 2;
  pav_scalar_reg imm{};
  pav_scalar_reg_from_hw(&imm, pav_imm_uw(3));
  const uint32_t sizes[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                              1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  struct row {
    const char *name;
    pav_scalar_reg src;
    unsigned header_size;
    bool propagates;
  } rows[] = {
    {"words of a uniform into the header", uniform, 1, false},
    {"strided words into the header", strided, 1, false},
    {"contiguous words into the header", vreg(6, PAV_TYPE_UW), 1, true},
    {"words of a uniform past the header", uniform, 0, true},
    {"strided words past the header", strided, 0, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const pav_acp_entry e = entry(vreg(21, PAV_TYPE_UW), r.src, 32);
    owned i(PAV_OPCODE_LOAD_PAYLOAD, 16, vreg(22), {vreg(21, PAV_TYPE_UW), vreg(1), vreg(2)});
    i.i.header_size = (uint8_t)r.header_size;
    EXPECT_EQ(pav_fs_try_copy_propagate(v, &i.i, 0, &e, sizes), r.propagates);
  }
  for (const unsigned header : {1u, 0u}) {
    SCOPED_TRACE(header ? "a word constant into the header" : "a word constant past the header");
    const pav_acp_entry e = entry(vreg(21, PAV_TYPE_UW), imm, 32);
    owned i(PAV_OPCODE_LOAD_PAYLOAD, 16, vreg(22), {vreg(21, PAV_TYPE_UW), vreg(1), vreg(2)});
    i.i.header_size = (uint8_t)header;
    EXPECT_EQ(pav_fs_try_constant_propagate(v->compiler, &i.i, 0, &e), header == 0);
  }
}

// ---- Availability against every path of small random graphs ---------------------------------

// Nested if/else graphs (no loops, so every path can be listed) of moves and adds over a few
// registers, some of them without the channel mask.
std::string random_acyclic_program(uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto pick = [&](unsigned n) { return unsigned(rng() % n); };
  std::string out = FLAGS;
  unsigned ifs = 0;
  std::function<void(unsigned, unsigned)> block = [&](unsigned depth, unsigned n) {
    for (unsigned k = 0; k < n; k++) {
      if (depth < 2 && ifs < 4 && pick(4) == 0) {
        ifs++;
        out += "(+f0.0) if(8)\n";
        block(depth + 1, 1 + pick(3));
        if (pick(2)) {
          out += "else(8)\n";
          block(depth + 1, 1 + pick(3));
        }
        out += "endif(8)\n";
        continue;
      }
      const std::string d = "vgrf" + std::to_string(2 + pick(4)) + ":F";
      const std::string s = "vgrf" + std::to_string(pick(6)) + ":F";
      if (pick(3))
        out += "mov(8) " + d + ", " + s + (pick(6) == 0 ? " NoMask" : "") + "\n";
      else
        out += "add(8) " + d + ", " + s + ", vgrf" + std::to_string(pick(6)) + ":F\n";
    }
  };
  block(0, 4 + pick(6));
  return out;
}

struct oracle_input {
  pav_fs_visitor *v;
  std::string failure;
  unsigned offered = 0;
  unsigned must = 0;
};

// Whether the instruction writes any byte of r's n bytes (virtual registers only).
bool writes(const pav_scalar_insn *i, const pav_scalar_reg &r, unsigned n) {
  return i->dst.hw.file == PAV_VGRF && r.hw.file == PAV_VGRF && i->dst.hw.nr == r.hw.nr &&
         i->dst.offset < r.offset + n && r.offset < i->dst.offset + i->size_written;
}

void check_paths(const pav_copy_prop_observation *o, void *user) {
  oracle_input *in = static_cast<oracle_input *>(user);
  const pav_cfg *cfg = in->v->cfg;
  // Every path from the entry block, as block lists.
  std::vector<std::vector<int32_t>> paths;
  std::function<void(std::vector<int32_t> &)> walk = [&](std::vector<int32_t> &p) {
    paths.push_back(p);
    const pav_bblock *b = cfg->blocks[p.back()];
    for (pav_bblock_link *c = pav_bblock_first_link(&b->children); c; c = pav_bblock_next_link(c)) {
      p.push_back(c->block->num);
      walk(p);
      p.pop_back();
    }
  };
  std::vector<int32_t> start{0};
  walk(start);
  for (uint32_t k = 0; k < o->count; k++) {
    const pav_acp_entry *e = o->entries[k];
    const int32_t from = o->origin[k];
    // Walks a block's instructions: after (true) the copy is made there (its last write of
    // e's destination, with e's source), killed (false), or untouched.
    auto effect = [&](int32_t b, bool *made, bool *killed, bool *masked_kill) {
      *made = *killed = *masked_kill = false;
      for (nir_seq_link *l = nir_seq_list_first(&cfg->blocks[b]->instructions); l;
           l = nir_seq_link_next(l)) {
        const pav_scalar_insn *i = static_cast<const pav_scalar_insn *>(l);
        const bool kill = writes(i, e->dst, e->size_written) || writes(i, e->src, e->size_read);
        if (kill) {
          const bool is_this_copy = b == from && pav_scalar_reg_equal(i->dst, e->dst) &&
                                    i->sources > 0 && pav_scalar_reg_equal(i->src[0], e->src) &&
                                    i->opcode == e->opcode && !i->predicate;
          *made = is_this_copy;
          *killed = !is_this_copy;
          if (!is_this_copy && i->no_mask && !e->no_mask)
            *masked_kill = true;
        }
      }
    };
    struct block_effect {
      bool made, killed, masked, defines;
    };
    std::vector<block_effect> effects(size_t(cfg->num_blocks));
    for (int32_t b = 0; b < cfg->num_blocks; b++) {
      block_effect &x = effects[size_t(b)];
      effect(b, &x.made, &x.killed, &x.masked);
      x.defines = false;
      for (nir_seq_link *l = nir_seq_list_first(&cfg->blocks[b]->instructions); l;
           l = nir_seq_link_next(l))
        x.defines |= writes(static_cast<const pav_scalar_insn *>(l), e->dst, e->size_written);
    }
    for (int32_t b = 0; b < cfg->num_blocks; b++) {
      const bool offered = o->offered[size_t(b) * o->words + k / 32] >> (k % 32) & 1;
      bool all_available = true, masked_anywhere = false, any_path = false, sound = true;
      for (const std::vector<int32_t> &p : paths) {
        if (p.back() != b || p.size() < 2)
          continue;
        any_path = true;
        bool avail = false, defined = false, reached = false;
        for (size_t n = 0; n < p.size(); n++) {
          const block_effect &x = effects[size_t(p[n])];
          const bool made = x.made, killed = x.killed, masked = x.masked;
          // A write without the channel mask in a block the copy reaches (b included).
          if (masked && reached)
            masked_anywhere = true;
          if (n + 1 == p.size())
            break;
          if (made)
            avail = reached = true;
          else if (killed)
            avail = false;
          defined |= x.defines;
        }
        all_available &= avail;
        // Sound: on this path the copy holds, or nothing ever wrote its destination.
        if (!avail && defined)
          sound = false;
      }
      if (offered) {
        in->offered++;
        if (!any_path || !sound)
          in->failure += "block " + std::to_string(b) + " is offered copy " + std::to_string(k) +
                         " from block " + std::to_string(from) + " on a path that breaks it\n";
      } else if (any_path && all_available && !masked_anywhere) {
        in->must++;
        in->failure += "block " + std::to_string(b) + " is not offered copy " +
                       std::to_string(k) + " which every path makes\n";
      }
    }
  }
}

TEST(CopyProp, OfferedCopiesHoldOnEveryPath) {
  unsigned offered = 0;
  for (uint64_t seed = 1; seed <= 80; seed++) {
    const std::string text = random_acyclic_program(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + text);
    pass_fixture f(text.c_str());
    oracle_input in{f.v()};
    pav_fs_opt_copy_propagation_observed(f.v(), check_paths, &in);
    EXPECT_EQ(in.failure, "");
    offered += in.offered;
    EXPECT_EQ(cfg_check(f.v()->cfg), "");
    if (HasFailure())
      break;
  }
  EXPECT_GT(offered, 20u);
}

// A copy rewritten by the second walk is recorded as it was before, so a copy of a copy made in
// another block reaches its first source only on the next run: these run to a fixed point.
TEST(CopyProp, RandomProgramsComputeTheSame) {
  check_on_random_programs(pav_fs_opt_copy_propagation, 80, true);
}

// The set's look-ups by register number, where numbers 256 apart share a bit of its filters and
// a removed entry leaves its bit set: each finds exactly the entries of its own number, oldest
// first.
TEST(CopyProp, SetLookUpsByRegisterNumber) {
  pav_acp_entry e[] = {entry(vreg(3), vreg(7), 32), entry(vreg(259), vreg(263), 32),
                       entry(vreg(3), vreg(263), 32), entry(vreg(515), vreg(7), 32)};
  void *ctx = memctx_create(nullptr);
  linalloc_context *lin = linalloc_create(ctx);
  pav_acp set{};
  for (pav_acp_entry &x : e)
    pav_acp_add(&set, lin, &x);
  auto by_dst = [&](int32_t n) {
    std::vector<const pav_acp_entry *> found;
    for (const pav_acp_entry *x = pav_acp_first_by_dst(&set, n); x; x = pav_acp_next_by_dst(x))
      found.push_back(x);
    return found;
  };
  auto by_src = [&](int32_t n) {
    std::vector<const pav_acp_entry *> found;
    for (const pav_acp_entry *x = pav_acp_first_by_src(&set, n); x; x = pav_acp_next_by_src(x))
      found.push_back(x);
    return found;
  };
  using list = std::vector<const pav_acp_entry *>;
  EXPECT_EQ(by_dst(3), (list{&e[0], &e[2]}));
  EXPECT_EQ(by_dst(259), (list{&e[1]}));
  EXPECT_EQ(by_dst(515), (list{&e[3]}));
  EXPECT_EQ(by_dst(771), list{});
  EXPECT_EQ(by_dst(4), list{});
  EXPECT_EQ(by_src(7), (list{&e[0], &e[3]}));
  EXPECT_EQ(by_src(263), (list{&e[1], &e[2]}));
  EXPECT_EQ(by_src(519), list{});

  pav_acp_remove(&set, &e[0]);
  pav_acp_remove(&set, &e[1]);
  EXPECT_EQ(by_dst(3), (list{&e[2]}));
  EXPECT_EQ(by_dst(259), list{});
  EXPECT_EQ(by_dst(515), (list{&e[3]}));
  EXPECT_EQ(by_src(7), (list{&e[3]}));
  EXPECT_EQ(by_src(263), (list{&e[2]}));
  EXPECT_EQ(set.count, 2u);
  memctx_free(ctx);
}

// Enough register numbers that both tables grow several times, entries removed from the middle,
// the end and the start of their chains, and numbers below zero as seen through the signed key:
// the look-ups still find each number's entries oldest first, and the listing by source orders
// the numbers as signed and each number's entries oldest first.
TEST(CopyProp, SetGrowsAndListsBySource) {
  void *ctx = memctx_create(nullptr);
  linalloc_context *lin = linalloc_create(ctx);
  std::vector<pav_acp_entry> e;
  for (uint32_t k = 0; k < 300; k++) // source numbers 0..99, three entries each
    e.push_back(entry(vreg(1000 + k), vreg(99 - k % 100), 32));
  e.push_back(entry(vreg(2000), vreg(0xfffffffeu), 32)); // -2 as a signed key
  pav_acp set{};
  for (pav_acp_entry &x : e)
    pav_acp_add(&set, lin, &x);
  for (uint32_t k : {150u, 250u, 50u}) // middle, end and start of source 49's chain
    pav_acp_remove(&set, &e[k]);
  ASSERT_EQ(set.count, 298u);

  for (uint32_t k = 0; k < 300; k++) {
    const bool removed = k == 50 || k == 150 || k == 250;
    const pav_acp_entry *found = pav_acp_first_by_dst(&set, int32_t(1000 + k));
    EXPECT_EQ(found, removed ? nullptr : &e[k]) << k;
    if (found) {
      EXPECT_EQ(pav_acp_next_by_dst(found), nullptr) << k;
    }
  }
  std::vector<const pav_acp_entry *> chain;
  for (const pav_acp_entry *x = pav_acp_first_by_src(&set, 49); x; x = pav_acp_next_by_src(x))
    chain.push_back(x);
  EXPECT_TRUE(chain.empty());
  chain.clear();
  for (const pav_acp_entry *x = pav_acp_first_by_src(&set, 7); x; x = pav_acp_next_by_src(x))
    chain.push_back(x);
  EXPECT_EQ(chain, (std::vector<const pav_acp_entry *>{&e[92], &e[192], &e[292]}));

  std::vector<pav_acp_entry *> listed(set.count);
  pav_acp_entries_by_src(&set, listed.data());
  EXPECT_EQ(listed[0], &e[300]);
  for (size_t i = 1; i < listed.size(); i++) {
    const int32_t a = int32_t(listed[i - 1]->src.hw.nr), b = int32_t(listed[i]->src.hw.nr);
    EXPECT_TRUE(a < b || (a == b && listed[i - 1] < listed[i])) << i;
  }
  memctx_free(ctx);
}

// A cleared set keeps its grown tables: nothing of before is found (neither by number nor in the
// listing), and a refill with numbers old and new, fewer than before, allocates no table and
// finds each number's new entries alone, oldest first.
TEST(CopyProp, ClearedSetIsEmptyAndRefillsItsTables) {
  void *ctx = memctx_create(nullptr);
  linalloc_context *lin = linalloc_create(ctx);
  std::vector<pav_acp_entry> before, after;
  for (uint32_t k = 0; k < 200; k++)
    before.push_back(entry(vreg(1000 + k), vreg(k % 50), 32));
  for (uint32_t k = 0; k < 60; k++) // half the numbers seen before, half new
    after.push_back(entry(vreg(1170 + k), vreg(40 + k % 20), 32));
  pav_acp set{};
  for (pav_acp_entry &x : before)
    pav_acp_add(&set, lin, &x);
  const pav_acp_chain *dst_slots = set.dst_index.slots, *src_slots = set.src_index.slots;

  pav_acp_clear(&set);
  EXPECT_EQ(set.count, 0u);
  for (uint32_t k = 0; k < 200; k++) {
    EXPECT_EQ(pav_acp_first_by_dst(&set, int32_t(1000 + k)), nullptr) << k;
    EXPECT_EQ(pav_acp_first_by_src(&set, int32_t(k % 50)), nullptr) << k;
  }
  for (pav_acp_entry &x : after)
    pav_acp_add(&set, lin, &x);
  EXPECT_EQ(set.dst_index.slots, dst_slots);
  EXPECT_EQ(set.src_index.slots, src_slots);
  ASSERT_EQ(set.count, 60u);
  for (uint32_t k = 0; k < 30; k++)
    EXPECT_EQ(pav_acp_first_by_dst(&set, int32_t(1000 + k)), nullptr) << k;
  for (uint32_t k = 0; k < 60; k++) {
    EXPECT_EQ(pav_acp_first_by_dst(&set, int32_t(1170 + k)), &after[k]) << k;
    EXPECT_EQ(pav_acp_next_by_dst(&after[k]), nullptr) << k;
  }
  std::vector<const pav_acp_entry *> chain;
  for (const pav_acp_entry *x = pav_acp_first_by_src(&set, 45); x; x = pav_acp_next_by_src(x))
    chain.push_back(x);
  EXPECT_EQ(chain, (std::vector<const pav_acp_entry *>{&after[5], &after[25], &after[45]}));
  std::vector<pav_acp_entry *> listed(set.count);
  pav_acp_entries_by_src(&set, listed.data());
  for (const pav_acp_entry *x : listed)
    EXPECT_TRUE(x >= &after[0] && x <= &after[59]);
  memctx_free(ctx);
}

TEST(CopyProp, NothingToDoKeepsTheAnalyses) {
  pass_fixture f("add(8) vgrf2:F, vgrf0:F, vgrf1:F\n");
  const pav_scalar_liveness *l = pav_fs_liveness(f.v());
  EXPECT_FALSE(pav_fs_opt_copy_propagation(f.v()));
  EXPECT_EQ(f.v()->liveness_analysis.object, l);
}

} // namespace
