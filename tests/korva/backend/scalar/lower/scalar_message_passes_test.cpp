// The message passes: pulled constants (the loads as emitted, run in the interpreter against the
// uniform buffer's bytes), computations retargeted to message registers with every refusal, and
// repeated message-register writes, the message registers compared in the interpreter.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "scalar_interp_messages.h"
#include "scalar_pass_fixture.h"

namespace {

// Byte k holds (7k + 1) mod 256. Since 7 is odd, the 256 bytes of one period all differ, so a load
// from a wrong offset in the buffer shows up as a wrong value. Byte 104 is 729 mod 256 = 217.
std::vector<uint8_t> ramp(unsigned n) {
  std::vector<uint8_t> b(n);
  for (unsigned k = 0; k < n; k++)
    b[k] = uint8_t(k * 7 + 1);
  return b;
}

// Copies the bytes instead of casting the pointer, because callers also ask for unaligned offsets
// such as 106. The caller must keep at + 4 within the vector; nothing here checks it.
uint32_t dword_at(const std::vector<uint8_t> &b, unsigned at) {
  uint32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

// A uniform buffer of 256 ramp bytes at binding-table index 3.
scalar_interp_memory ubo_at_binding_3() {
  scalar_interp_memory mem;
  interp_buffer ubo;
  ubo.binding = 3;
  ubo.bytes = ramp(256);
  mem.ubos.push_back(ubo);
  return mem;
}

// Gives the program before the pass and the one after it the same pushed range, so it has to be
// called before the pass runs. Start and length count 32-byte registers: start 2, length 1 covers
// buffer bytes 64 to 95.
void set_range(pass_fixture &f, unsigned block, unsigned start, unsigned length) {
  for (pav_fs_visitor *v : {f.before.v, f.after.v})
    v->prog_data->ubo_ranges[0] = {uint16_t(block), uint8_t(start), uint8_t(length)};
}

} // namespace

// A range trimmed to one register: byte 40 (and a word at byte 42) are beyond it, so they come
// from the 64-byte line at the 64-aligned buffer offset of 32 x start + 40.
TEST(ScalarPass, LowerConstantLoadsPullsWhatIsNotPushed) {
  // Uniform offsets here count dwords, so u65532+10.0 is byte 40 and +10.2 is byte 42, both past
  // the 32 pushed bytes. The operand at +1.0 is byte 4, still inside them, and u3 is an ordinary
  // uniform; those two must come out untouched.
  pass_fixture f("add(8) vgrf1:F, vgrf0:F, u65532+10.0<0>:F\n"
                 "add(8) vgrf2:UD, vgrf0:UD, u65532+10.2<0>:UW\n"
                 "add(8) vgrf3:F, vgrf0:F, u65532+1.0<0>:F\n"
                 "add(8) vgrf4:F, vgrf0:F, u3+0.0<0>:F\n");
  set_range(f, 3, 2, 1);
  EXPECT_TRUE(f.run(pav_fs_lower_constant_loads));
  EXPECT_TRUE(f.v()->prog_data->has_ubo_pull);
  // Buffer byte 64 + 40 = 104 lies in the line starting at 64, at byte 40 of it, which is register
  // 1, byte 8 of the temporary: vgrf5+1.8. The word at 106 becomes +1.10. Each pulled operand gets
  // a load of its own, even though both read the same line.
  f.expect_program("uniform_pull_const(16) vgrf5:UD, 3u, (null):UD, 64u, 64u NoMask group0\n"
                   "add(8) vgrf1:F, vgrf0:F, vgrf5+1.8<0>:F\n"
                   "uniform_pull_const(16) vgrf6:UD, 3u, (null):UD, 64u, 64u NoMask group0\n"
                   "add(8) vgrf2:UD, vgrf0:UD, vgrf6+1.10<0>:UW\n"
                   "add(8) vgrf3:F, vgrf0:F, u65532+1.0<0>:F\n"
                   "add(8) vgrf4:F, vgrf0:F, u3+0.0<0>:F\n");
  // The pulled operands read the buffer's bytes 104 and 106.
  scalar_interp_memory mem = ubo_at_binding_3();
  const interp_buffer &ubo = mem.ubos[0];
  scalar_interp_config cfg = f.after.config();
  cfg.memory = &mem;
  // With vgrf0 zero, each add returns the pulled operand itself.
  cfg.vgrf_init[0] = std::vector<uint8_t>(32, 0);
  cfg.uniforms = std::vector<uint8_t>(64, 0);
  // The pushed data the untouched operands read (u65532 stands outside the uniform area, so
  // only the pulled operands are run).
  pass_fixture g("uniform_pull_const(16) vgrf5:UD, 3u, (null):UD, 64u, 64u NoMask group0\n"
                 "add(8) vgrf1:F, vgrf0:F, vgrf5+1.8<0>:F\n"
                 "add(8) vgrf2:UD, vgrf0:UD, vgrf5+1.10<0>:UW\n");
  // This program is run exactly as assembled, without a pass; one load serves both adds, since the
  // two expected loads are identical.
  const scalar_interp_result r = g.after.run(cfg);
  ASSERT_TRUE(r.ok) << r.message;
  float want;
  // Bytes 104 to 107 are d9 e0 e7 ee in hex, a finite float when read little-endian, so the exact
  // comparison below is not upset by a NaN.
  const uint32_t bits = dword_at(ubo.bytes, 104);
  memcpy(&want, &bits, 4);
  // The <0> region hands one scalar to every channel, so checking a single channel of each result,
  // here 3 and 5, is enough.
  EXPECT_EQ(fdword(r, 1, 3), 0.0f + want);
  EXPECT_EQ(dword(r, 2, 5), dword_at(ubo.bytes, 106) & 0xffff);
}

TEST(ScalarPass, LowerConstantLoadsDropsTheAnalysesEvenWithoutWork) {
  pass_fixture f("add(8) vgrf1:F, vgrf0:F, u65532+1.0<0>:F\n");
  set_range(f, 3, 0, 4);
  // Liveness is built first so that the null object checked below shows the pass dropped it,
  // although it returned false. The operand at byte 4 is well inside the 128 pushed bytes, which
  // leaves nothing to pull.
  pav_fs_liveness(f.v());
  EXPECT_FALSE(pav_fs_lower_constant_loads(f.v()));
  EXPECT_EQ(f.v()->liveness_analysis.object, nullptr);
  EXPECT_FALSE(f.v()->prog_data->has_ubo_pull);
}

// An indirect move out of a pulled range becomes a varying pull load at the channel's offset.
TEST(ScalarPass, LowerConstantLoadsTurnsAnIndirectMoveIntoAVaryingPull) {
  // The move may reach 64 bytes from byte 32 on, while only bytes 0 to 31 of the range are pushed.
  pass_fixture f("mov_indirect(8) vgrf2:F, u65532+8.0<0>:F, vgrf1:UD, 64u\n");
  set_range(f, 3, 1, 1);
  EXPECT_TRUE(f.run(pav_fs_lower_constant_loads));
  bool indirect = false, varying = false;
  // Only the opcodes are checked here, not the exact sequence; the interpreter run below settles
  // whether the address is right.
  pav_fs_for_each_insn(f.v(), [&](pav_scalar_insn *insn) {
    indirect |= insn->opcode == PAV_OPCODE_MOV_INDIRECT;
    varying |= insn->opcode == PAV_OPCODE_VARYING_PULL_CONST_LOGICAL;
  });
  EXPECT_FALSE(indirect);
  EXPECT_TRUE(varying);
  scalar_interp_memory mem = ubo_at_binding_3();
  const interp_buffer &ubo = mem.ubos[0];
  scalar_interp_config cfg = f.after.config();
  cfg.memory = &mem;
  std::vector<uint32_t> offsets(8);
  for (unsigned c = 0; c < 8; c++)
    offsets[c] = 4 * c;
  // Each channel gets a different offset, so a load that used one offset for all channels would
  // fail. Channel 3 has offset 12 and must read buffer byte 76.
  cfg.vgrf_init[1] = bytes_of(offsets);
  const scalar_interp_result r = f.after.run(cfg);
  ASSERT_TRUE(r.ok) << r.message;
  // Base 32 x 1 + 32 bytes, plus the channel's offset.
  for (unsigned c = 0; c < 8; c++)
    EXPECT_EQ(dword(r, 2, c), dword_at(ubo.bytes, 64 + 4 * c)) << c;
}

TEST(ScalarPass, ComputeToMrf) {
  // The inputs are the virtual registers the interpreter comparison fills before running both
  // programs.
  struct mrf_case {
    const char *name;
    const char *device;
    unsigned width;
    const char *program;
    const char *expected; // null: refused
    std::vector<uint32_t> inputs;
  };
  // Most refusals change one condition of the first case. Retargeting removes the write of vgrf1,
  // so no other instruction may still read it, and the message register must not be written
  // between producer and move. A SIMD16 value needs all its producers retargeted: group 8 goes to
  // m3 for a plain m2, but to m6 for m130, which is 128 + 2 and places its halves four registers
  // apart.
  const mrf_case cases[] = {
    {"a sum moved into a message register is computed there", "gen60", 8,
     "add(8) vgrf1:F, vgrf0:F, 1.0f\nmov(8) m2:F, vgrf1:F\n", "add(8) m2:F, vgrf0:F, 1.0f\n", {0}},
    {"the saturate of the move goes to the producer", "gen60", 8,
     "add(8) vgrf1:F, vgrf0:F, 1.0f\nmov.sat(8) m2:F, vgrf1:F\n", "add.sat(8) m2:F, vgrf0:F, 1.0f\n",
     {0}},
    {"two producers of a SIMD16 value", "gen60", 16,
     "add(8) vgrf1+0.0:F, vgrf0+0.0:F, 1.0f group0\nadd(8) vgrf1+1.0:F, vgrf0+1.0:F, 2.0f group8\n"
     "mov(16) m2:F, vgrf1:F\n",
     "add(8) m2:F, vgrf0+0.0:F, 1.0f group0\nadd(8) m3:F, vgrf0+1.0:F, 2.0f group8\n", {0}},
    {"into paired halves each SIMD8 producer takes its half", "gen60", 16,
     "add(8) vgrf1+0.0:F, vgrf0+0.0:F, 1.0f group0\nadd(8) vgrf1+1.0:F, vgrf0+1.0:F, 2.0f group8\n"
     "mov(16) m130:F, vgrf1:F\n",
     "add(8) m2:F, vgrf0+0.0:F, 1.0f group0\nadd(8) m6:F, vgrf0+1.0:F, 2.0f group8\n", {0}},
    {"math on generation 5 is retargeted", "gen50", 8,
     "rcp(8) vgrf1:F, vgrf0:F\nmov(8) m2:F, vgrf1:F\n", "rcp(8) m2:F, vgrf0:F\n", {0}},
    {"math on generation 6 is not", "gen60", 8, "rcp(8) vgrf1:F, vgrf0:F\nmov(8) m2:F, vgrf1:F\n",
     nullptr, {0}},
    {"a register read again later", "gen60", 8,
     "add(8) vgrf1:F, vgrf0:F, 1.0f\nmov(8) m2:F, vgrf1:F\nadd(8) vgrf2:F, vgrf1:F, 1.0f\n", nullptr,
     {0}},
    {"a register read between producer and move", "gen60", 8,
     "add(8) vgrf1:F, vgrf0:F, 1.0f\nadd(8) vgrf2:F, vgrf1:F, 1.0f\nmov(8) m2:F, vgrf1:F\n", nullptr,
     {0}},
    {"a producer that is a message", "gen60", 8,
     "untyped_surface_read(8) (mlen: 1) vgrf1:UD, vgrf0:UD, 1u\nmov(8) m2:UD, vgrf1:UD\n", nullptr,
     {}},
    {"a predicated producer", "gen60", 8,
     "mov(8) vgrf1:F, vgrf0:F\n(+f0.0) add(8) vgrf1:F, vgrf0:F, 1.0f\nmov(8) m2:F, vgrf1:F\n", nullptr,
     {0}},
    {"a producer in another block", "gen60", 8,
     "add(8) vgrf1:F, vgrf0:F, 1.0f\n(+f0.0) if(8)\nendif(8)\nmov(8) m2:F, vgrf1:F\n", nullptr, {0}},
    {"a write of the message register in between", "gen60", 8,
     "add(8) vgrf1:F, vgrf0:F, 1.0f\nmov(8) m2:F, vgrf0:F\nmov(8) m2:F, vgrf1:F\n", nullptr, {0}},
    {"a converting move", "gen60", 8, "add(8) vgrf1:D, vgrf0:D, 1d\nmov(8) m2:F, vgrf1:D\n",
     nullptr, {0}},
    {"never from generation 7 on", "gen70", 8,
     "add(8) vgrf1:F, vgrf0:F, 1.0f\nmov(8) m2:F, vgrf1:F\n", nullptr, {0}},
  };
  for (const mrf_case &c : cases) {
    SCOPED_TRACE(c.name);
    pass_fixture f(c.program, c.device, c.width);
    // The pass must report progress exactly when it rewrites, and a refused program must keep its
    // text.
    EXPECT_EQ(f.run(pav_fs_compute_to_mrf), c.expected != nullptr);
    f.expect_program(c.expected ? c.expected : c.program);
    // The generation 7 case and the one with a surface read stop at the text check; neither is
    // executed.
    if (!c.expected && std::string(c.device) == "gen70")
      continue;
    if (std::string(c.program).find("untyped") != std::string::npos)
      continue;
    scalar_diff_spec spec;
    spec.input_vgrfs = c.inputs;
    // The result lives only in message registers. No virtual registers are listed as outputs,
    // because vgrf1 is rightly no longer written after a successful rewrite.
    spec.compare_mrf = true;
    // Disabled channels must leave the message register alone in both programs, which a full mask
    // would not show.
    spec.random_exec_mask = true;
    const scalar_diff_result r = f.diff(spec);
    EXPECT_TRUE(r.same) << r.message << "\n" << joined(insn_lines(f.v()));
  }
}

TEST(ScalarPass, RemoveDuplicateMrfWrites) {
  struct dup_case {
    const char *name;
    unsigned width;
    const char *program;
    const char *expected; // null: unchanged
  };
  // A second move is redundant only if the message register still holds the same value: same
  // source, unchanged since, same saturate and predicate, no other write of that register, and no
  // control flow between.
  const dup_case cases[] = {
    {"a repeat across an unrelated add goes", 8,
     "mov(8) m3:F, vgrf0:F\nadd(8) vgrf2:F, vgrf1:F, 1.0f\nmov(8) m3:F, vgrf0:F\n",
     "mov(8) m3:F, vgrf0:F\nadd(8) vgrf2:F, vgrf1:F, 1.0f\n"},
    {"an if between keeps both", 8,
     "mov(8) m3:F, vgrf0:F\n(+f0.0) if(8)\nendif(8)\nmov(8) m3:F, vgrf0:F\n", nullptr},
    {"a SIMD16 program is never changed", 16,
     "mov(16) m3:F, vgrf0:F\nadd(16) vgrf2:F, vgrf1:F, 1.0f\nmov(16) m3:F, vgrf0:F\n", nullptr},
    {"a changed source keeps both", 8,
     "mov(8) m3:F, vgrf0:F\nadd(8) vgrf0:F, vgrf1:F, 1.0f\nmov(8) m3:F, vgrf0:F\n", nullptr},
    {"another write of the register keeps both", 8,
     "mov(8) m3:F, vgrf0:F\nmov(8) m3:F, vgrf1:F\nmov(8) m3:F, vgrf0:F\n", nullptr},
    {"another saturate keeps both", 8, "mov(8) m3:F, vgrf0:F\nmov.sat(8) m3:F, vgrf0:F\n", nullptr},
    {"another predicate keeps both", 8, "mov(8) m3:F, vgrf0:F\n(+f0.0) mov(8) m3:F, vgrf0:F\n",
     nullptr},
    {"a write of another register does not matter", 8,
     "mov(8) m3:F, vgrf0:F\nmov(8) m4:F, vgrf1:F\nmov(8) m3:F, vgrf0:F\n",
     "mov(8) m3:F, vgrf0:F\nmov(8) m4:F, vgrf1:F\n"},
  };
  for (const dup_case &c : cases) {
    SCOPED_TRACE(c.name);
    pass_fixture f(c.program, "gen60", c.width);
    EXPECT_EQ(f.run(pav_fs_remove_duplicate_mrf_writes), c.expected != nullptr);
    f.expect_program(c.expected ? c.expected : c.program);
    scalar_diff_spec spec;
    spec.input_vgrfs = {0};
    // This is a substring search, so a new case that uses vgrf10 or above without vgrf1 would also
    // match and list register 1 as an input.
    if (std::string(c.program).find("vgrf1") != std::string::npos)
      spec.input_vgrfs.push_back(1);
    spec.compare_mrf = true;
    spec.compare_flags = true;
    const scalar_diff_result r = f.diff(spec);
    EXPECT_TRUE(r.same) << r.message << "\n" << joined(insn_lines(f.v()));
  }
}

// A message that reads the register from its base empties it: the write after it stays.
TEST(ScalarPass, RemoveDuplicateMrfWritesForgetsWhatAMessageSends) {
  pass_fixture f("mov(8) m3:F, vgrf0:F\nfb_write(8) (mlen: 1) null:UD, ***m3***:F\n"
                 "mov(8) m3:F, vgrf0:F\n",
                 "gen60");
  // The test sets the message's first register by hand after assembly. With a length of 1 the
  // message covers just m3. Only the program the pass works on is changed, and the two are not
  // compared in the interpreter.
  pav_fs_for_each_insn(f.v(), [](pav_scalar_insn *insn) {
    if (insn->opcode == PAV_OPCODE_FB_WRITE)
      insn->base_mrf = 3;
  });
  EXPECT_FALSE(f.run(pav_fs_remove_duplicate_mrf_writes));
}
