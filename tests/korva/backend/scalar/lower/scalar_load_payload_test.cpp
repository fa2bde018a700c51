// load_payload lowering: each case's moves as text and, run in the interpreter, the payload the
// moves build against the payload the original instruction builds (virtual or message registers).
#include <string>

#include <gtest/gtest.h>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "scalar_pass_fixture.h"

namespace {

// Gives every load_payload of both programs the header size (the dump text carries none).
void set_header_size(pass_fixture &f, unsigned header) {
  // Both programs need it: the original load_payload is itself run for comparison, and its header
  // size decides which sources are copied whole. It must be set before the pass runs, as the
  // lowered program has no load_payload left to set it on.
  for (pav_fs_visitor *v : {f.before.v, f.after.v})
    pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
      if (insn->opcode == PAV_OPCODE_LOAD_PAYLOAD)
        insn->header_size = uint8_t(header);
    });
}

struct payload_case {
  const char *name;
  const char *device;
  unsigned width;
  // The number of leading sources that are copied as whole registers with NoMask; the sources
  // after them are moved per channel at the dispatch width.
  unsigned header;
  const char *program;
  const char *expected;
  std::vector<uint32_t> inputs;
  std::vector<uint32_t> outputs; // none: the payload is in the message registers
};

// Destinations advance by source size: after a two-register header a SIMD16 float takes registers
// 2-3 and the next starts at 4, and a SIMD8 DF fills two registers. m130 is m2 plus 128, the flag
// for paired halves: the first half of vgrf1 goes to m3 and the second to m7, four registers on.
// Four such sources fill m3 to m10, so the fifth is an ordinary move to m11. A null source among
// the four still uses up its place, which is why m132 is skipped.
const payload_case payload_cases[] = {
  {"a contiguous two-register header gives one width-16 move", "gen80", 16, 2,
   "load_payload(16) vgrf3:UD, g0:UD, g1:UD, vgrf1:F, vgrf2:F\n",
   "mov(16) vgrf3+0.0:UD, g0:UD NoMask\nmov(16) vgrf3+2.0:F, vgrf1:F\nmov(16) vgrf3+4.0:F, vgrf2:F\n",
   {1, 2}, {3}},
  {"at SIMD8 the width-16 header move starts at group 0", "gen80", 8, 2,
   "load_payload(8) vgrf3:UD, g0:UD, g1:UD, vgrf1:F\n",
   "mov(16) vgrf3+0.0:UD, g0:UD NoMask group0\nmov(8) vgrf3+2.0:F, vgrf1:F\n", {1}, {3}},
  {"headers from unrelated registers give two width-8 moves", "gen80", 16, 2,
   "load_payload(16) vgrf3:UD, g0:UD, g5:UD, vgrf1:F\n",
   "mov(8) vgrf3+0.0:UD, g0:UD NoMask group0\nmov(8) vgrf3+1.0:UD, g5:UD NoMask group0\n"
   "mov(16) vgrf3+2.0:F, vgrf1:F\n",
   {1}, {3}},
  {"a header of three registers: a pair, then one", "gen80", 8, 3,
   "load_payload(8) vgrf3:UD, g2:UD, g3:UD, g4:UD, vgrf1:D\n",
   "mov(16) vgrf3+0.0:UD, g2:UD NoMask group0\nmov(8) vgrf3+2.0:UD, g4:UD NoMask\n"
   "mov(8) vgrf3+3.0:D, vgrf1:D\n",
   {1}, {3}},
  {"BAD sources emit nothing and still advance", "gen80", 8, 1,
   "load_payload(8) vgrf3:UD, (null):UD, vgrf1:F, (null):F, vgrf2:F\n",
   "mov(8) vgrf3+1.0:F, vgrf1:F\nmov(8) vgrf3+3.0:F, vgrf2:F\n", {1, 2}, {3}},
  {"64-bit sources advance by their size", "gen80", 8, 0,
   "load_payload(8) vgrf3:UD, vgrf1:DF, vgrf2:F\n",
   "mov(8) vgrf3+0.0:DF, vgrf1:DF\nmov(8) vgrf3+2.0:F, vgrf2:F\n", {1, 2}, {3}},
  {"a message-register payload", "gen60", 8, 1,
   "load_payload(8) m2:UD, g0:UD, vgrf1:F, vgrf2:F\n",
   "mov(8) m2:UD, g0:UD NoMask\nmov(8) m3:F, vgrf1:F\nmov(8) m4:F, vgrf2:F\n", {1, 2}, {}},
  {"paired halves on a device without paired addressing: two width-8 moves each", "gen60", 16, 1,
   "load_payload(16) m130:UD, g0:UD, vgrf1:F, vgrf2:F, vgrf3:F, vgrf4:F, vgrf5:F\n",
   "mov(8) m2:UD, g0:UD NoMask group0\n"
   "mov(8) m3:F, vgrf1:F group0\nmov(8) m7:F, vgrf1+1.0:F group8\n"
   "mov(8) m4:F, vgrf2:F group0\nmov(8) m8:F, vgrf2+1.0:F group8\n"
   "mov(8) m5:F, vgrf3:F group0\nmov(8) m9:F, vgrf3+1.0:F group8\n"
   "mov(8) m6:F, vgrf4:F group0\nmov(8) m10:F, vgrf4+1.0:F group8\n"
   "mov(16) m11:F, vgrf5:F\n",
   {1, 2, 3, 4, 5}, {}},
  {"paired halves on a device with paired addressing: one move each", "gen45", 16, 1,
   "load_payload(16) m130:UD, g0:UD, vgrf1:F, (null):F, vgrf3:F, vgrf4:F, vgrf5:F\n",
   "mov(8) m2:UD, g0:UD NoMask group0\n"
   "mov(16) m131:F, vgrf1:F\nmov(16) m133:F, vgrf3:F\nmov(16) m134:F, vgrf4:F\n"
   "mov(16) m11:F, vgrf5:F\n",
   {1, 3, 4, 5}, {}},
  {"paired halves at SIMD8 are ordinary registers", "gen60", 8, 0,
   "load_payload(8) m130:UD, vgrf1:F, vgrf2:F\n", "mov(8) m2:F, vgrf1:F\nmov(8) m3:F, vgrf2:F\n",
   {1, 2}, {}},
};

} // namespace

TEST(ScalarPass, LoadPayloadLowering) {
  for (const payload_case &c : payload_cases) {
    SCOPED_TRACE(c.name);
    pass_fixture f(c.program, c.device, c.width);
    set_header_size(f, c.header);
    EXPECT_TRUE(f.run(pav_fs_lower_load_payload));
    f.expect_program(c.expected);
    scalar_diff_spec spec;
    spec.input_vgrfs = c.inputs;
    spec.output_vgrfs = c.outputs;
    // Headers are read from fixed registers up to g5, so the first eight get input values; a move
    // from the wrong one then shows.
    spec.grf_input_regs = 8;
    // An empty output list means that the payload was built in message registers, so those are
    // compared instead.
    spec.compare_mrf = c.outputs.empty();
    // Header moves must write channels that are off, while the other moves must leave them alone;
    // a full mask would hide a mistake in either.
    spec.random_exec_mask = true;
    const scalar_diff_result r = f.diff(spec);
    EXPECT_TRUE(r.same) << r.message << "\n" << joined(insn_lines(f.v()));
  }
}

TEST(ScalarPass, LoadPayloadLoweringDropsTheInstructionAnalyses) {
  pass_fixture f("add(8) vgrf1:F, vgrf0:F, 1.0f\nload_payload(8) vgrf2:UD, vgrf1:F\n");
  // Computes the liveness first, so that there is a cached object for the pass to drop. The cache
  // describes the instruction list, which the lowering replaces, and a later pass reading it would
  // work from instructions that are gone.
  pav_fs_liveness(f.v());
  EXPECT_TRUE(pav_fs_lower_load_payload(f.v()));
  EXPECT_EQ(f.v()->liveness_analysis.object, nullptr);
  // Without a load_payload the pass reports no progress.
  pass_fixture none("add(8) vgrf1:F, vgrf0:F, 1.0f\n");
  EXPECT_FALSE(pav_fs_lower_load_payload(none.v()));
}
