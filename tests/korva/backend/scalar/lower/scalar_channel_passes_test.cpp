// The channel, interpolation and clean-up passes: rounding modes per block (a shader asking both
// rounding kinds included), find_live_channel made a constant where channel 0 is live, the
// barycentric layout of the interpolation hardware, trailing zero sampler parameters, redundant
// halts and the live-channel sequences; run in the interpreter where it models the opcodes.
#include <string>

#include <gtest/gtest.h>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "scalar_pass_fixture.h"

namespace {

// Sets the word in both programs of the fixture. A pass reads the requested modes from the nir
// info of the program it changes, and the interpreter comparison runs the untouched program beside
// it, so both have to ask for the same modes.
void set_float_mode(pass_fixture &f, uint32_t word) {
  f.before.v->nir->info.float_controls_execution_mode = word;
  f.after.v->nir->info.float_controls_execution_mode = word;
}

// The cast holds only for a visitor whose prog_data is fragment program data. The tests below pass
// f.v() and do so before running the pass, because the dispatch fields set through it decide what
// the pass may assume.
pav_fragment_program_info *fs_data(pav_fs_visitor *v) {
  return reinterpret_cast<pav_fragment_program_info *>(v->prog_data);
}

// Collects pointers in program order so that tests can index instructions. The pointers lead into
// the visitor's own list, so the list is taken after the pass has run, when no further pass can
// remove or replace what they point to.
std::vector<pav_scalar_insn *> insns_of(pav_fs_visitor *v) {
  std::vector<pav_scalar_insn *> out;
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *i) { out.push_back(i); });
  return out;
}

} // namespace

TEST(ScalarPass, RemoveExtraRoundingModes) {
  struct mode_case {
    const char *name;
    uint32_t word;
    const char *program;
    const char *expected; // null: unchanged
  };
  // Two blocks (an if between), each starting with a mode.
  const char *alternating = "rnd_mode(8) null:UD, 3d NoMask\nadd(8) vgrf1:F, vgrf0:F, 1.0f\n"
                            "rnd_mode(8) null:UD, 0d NoMask\nadd(8) vgrf2:HF, vgrf3:HF, vgrf3:HF\n"
                            "(+f0.0) if(8)\n"
                            "rnd_mode(8) null:UD, 3d NoMask\nadd(8) vgrf1:F, vgrf1:F, 1.0f\n"
                            "rnd_mode(8) null:UD, 3d NoMask\nadd(8) vgrf1:F, vgrf1:F, 2.0f\n"
                            "endif(8)\n";
  // A mode goes when it equals the mode already in force: the base mode at the start of a block,
  // or the previous rnd_mode within it. In the first case the base is toward zero, so the leading
  // 3d is redundant in block one, while the 0d that opens the if block differs from the base and
  // stays. In the second case the first 3d stays and only its repeat goes.
  const mode_case cases[] = {
    {"toward zero for 32 bits keeps a first nearest-even mode and drops a leading toward-zero one",
     0xe00,
     "rnd_mode(8) null:UD, 3d NoMask\nadd(8) vgrf1:F, vgrf0:F, 1.0f\n(+f0.0) if(8)\n"
     "rnd_mode(8) null:UD, 0d NoMask\nadd(8) vgrf1:F, vgrf1:F, 1.0f\nendif(8)\n",
     "add(8) vgrf1:F, vgrf0:F, 1.0f\n(+f0.0) if(8)\n"
     "rnd_mode(8) null:UD, 0d NoMask\nadd(8) vgrf1:F, vgrf1:F, 1.0f\nendif(8)\n"},
    {"a repeated mode within a block goes", 0x1c0,
     "rnd_mode(8) null:UD, 3d NoMask\nadd(8) vgrf1:F, vgrf0:F, 1.0f\n"
     "rnd_mode(8) null:UD, 3d NoMask\nadd(8) vgrf1:F, vgrf1:F, 1.0f\n",
     "rnd_mode(8) null:UD, 3d NoMask\nadd(8) vgrf1:F, vgrf0:F, 1.0f\n"
     "add(8) vgrf1:F, vgrf1:F, 1.0f\n"},
    // Toward zero for 32 bits and nothing for 16: the code generator sets both modes, and the
    // second block is entered in nearest even. Its first rnd_mode stays; its repeat goes.
    {"a shader asking both kinds keeps each block's first mode", 0x400, alternating,
     "rnd_mode(8) null:UD, 3d NoMask\nadd(8) vgrf1:F, vgrf0:F, 1.0f\n"
     "rnd_mode(8) null:UD, 0d NoMask\nadd(8) vgrf2:HF, vgrf3:HF, vgrf3:HF\n"
     "(+f0.0) if(8)\n"
     "rnd_mode(8) null:UD, 3d NoMask\nadd(8) vgrf1:F, vgrf1:F, 1.0f\n"
     "add(8) vgrf1:F, vgrf1:F, 2.0f\n"
     "endif(8)\n"},
    {"no mode requested: a block's unspecified mode goes", 0,
     "rnd_mode(8) null:UD, 4d NoMask\nadd(8) vgrf1:F, vgrf0:F, 1.0f\n",
     "add(8) vgrf1:F, vgrf0:F, 1.0f\n"},
  };
  for (const mode_case &c : cases) {
    SCOPED_TRACE(c.name);
    pass_fixture f(c.program);
    set_float_mode(f, c.word);
    // The reported progress has to match the table too: a pass that changes the program but
    // returns false would leave its caller working with stale state.
    EXPECT_EQ(f.run(pav_fs_remove_extra_rounding_modes), c.expected != nullptr);
    f.expect_program(c.expected ? c.expected : c.program);
  }
}

// The alternating program run: with the first block's last mode nearest even and the second
// block's leading toward-zero mode dropped (the Part's base mode), the second block would round
// to nearest; keeping it, both agree.
TEST(ScalarPass, RemoveExtraRoundingModesKeepsTheResultOfAShaderAskingBothKinds) {
  // cmp.l of vgrf0 with itself is false in each channel, NaN included, so the inverted predicate
  // sends all live channels into the if block. Doubling vgrf0 is exact short of overflow, so the
  // rounding mode shows mainly in the sum with vgrf3, which is the add that the second block's 3d
  // governs.
  const char *text = "rnd_mode(8) null:UD, 3d NoMask\nadd(8) vgrf1:F, vgrf0:F, vgrf0:F\n"
                     "rnd_mode(8) null:UD, 0d NoMask\nadd(8) vgrf2:F, vgrf0:F, vgrf0:F\n"
                     "cmp.l.f0.0(8) null:F, vgrf0:F, vgrf0:F\n"
                     "(-f0.0) if(8)\n"
                     "rnd_mode(8) null:UD, 3d NoMask\nadd(8) vgrf1:F, vgrf1:F, vgrf3:F\n"
                     "endif(8)\n";
  pass_fixture f(text);
  set_float_mode(f, 0x400);
  // The progress is not asserted, since this test is about results: whatever the pass does to the
  // modes, the values in vgrf1 and vgrf2 must stay the same.
  f.run(pav_fs_remove_extra_rounding_modes);
  scalar_diff_spec spec;
  spec.input_vgrfs = {0, 3};
  spec.output_vgrfs = {1, 2};
  // Only an inexact sum tells one rounding mode from another, so one set of inputs could miss a
  // dropped mode; the comparison is repeated on more of them.
  spec.runs = 32;
  const scalar_diff_result r = f.diff(spec);
  EXPECT_TRUE(r.same) << r.message << "\n" << joined(insn_lines(f.v()));
}

// Four queries at four kinds of place: vgrf1 at the top level, vgrf2 inside an if, vgrf3 after the
// endif and vgrf4 between a halt and its target. The same text serves the three dispatch settings
// below.
TEST(ScalarPass, EliminateFindLiveChannel) {
  const char *text = "find_live_channel(8) vgrf1:UD\n(+f0.0) if(8)\nfind_live_channel(8) vgrf2:UD\n"
                     "endif(8)\nfind_live_channel(8) vgrf3:UD\nhalt(8)\nfind_live_channel(8) vgrf4:UD\n"
                     "halt_target(8)\n";
  {
    pass_fixture f(text);
    fs_data(f.v())->uses_vector_mask = 1;
    EXPECT_TRUE(f.run(pav_fs_eliminate_find_live_channel));
    // At the top level channel 0 is live, so vgrf1 and vgrf3 become the constant 0. Inside the if,
    // channel 0 may have failed the predicate, and after the halt it may have left, so vgrf2 and
    // vgrf4 must still be computed at run time. Leaving the if makes the answer constant again,
    // but a halt takes effect until its target.
    f.expect_program("mov(8) vgrf1:UD, 0u NoMask\n(+f0.0) if(8)\nfind_live_channel(8) vgrf2:UD\n"
                     "endif(8)\nmov(8) vgrf3:UD, 0u NoMask\nhalt(8)\nfind_live_channel(8) vgrf4:UD\n"
                     "halt_target(8)\n");
  }
  {
    // Per-sample dispatch overrides the vector mask setting: channel 0 can no longer be assumed
    // live, so even the top-level queries stay.
    SCOPED_TRACE("dispatched per sample");
    pass_fixture f(text);
    fs_data(f.v())->uses_vector_mask = 1;
    fs_data(f.v())->persample_dispatch = 1;
    EXPECT_FALSE(f.run(pav_fs_eliminate_find_live_channel));
  }
  {
    // With the field left unset by the test, the pass has no ground for taking channel 0 as live,
    // and nothing changes.
    SCOPED_TRACE("without the vector mask");
    pass_fixture f(text);
    EXPECT_FALSE(f.run(pav_fs_eliminate_find_live_channel));
  }
}

// SIMD16 linterp: the barycentrics go through a 4-register header payload in the hardware's
// order; an interpolation message writes a temporary that is moved back by halves.
TEST(ScalarPass, LowerBarycentrics) {
  pass_fixture f("linterp(16) vgrf2:F, vgrf0:F, vgrf1:F\n"
                 "interp_sample(16) vgrf3:F, vgrf1:F, 0u\n",
                 "gen80", 16);
  // The pass runs once, after SIMD-width lowering: a second run would rearrange again.
  EXPECT_TRUE(pav_fs_lower_barycentrics(f.v()));
  // The pass was called directly, so the control-flow graph is checked here; an empty string means
  // that it is consistent after the insertions.
  EXPECT_EQ(cfg_check(f.v()->cfg), "");
  std::vector<pav_scalar_insn *> i = insns_of(f.v());
  // One payload and the linterp, then the interpolation message and its four moves, two components
  // times two halves.
  ASSERT_EQ(i.size(), 7u);
  EXPECT_EQ(i[0]->opcode, unsigned(PAV_OPCODE_LOAD_PAYLOAD));
  // All four sources are header sources, each copied as one whole 32-byte register at width 8.
  // NoMask matters because the copy rearranges registers: channels that are off must be carried
  // along as well.
  EXPECT_EQ(i[0]->header_size, 4u);
  EXPECT_EQ(i[0]->exec_size, 8u);
  EXPECT_TRUE(i[0]->no_mask);
  // Byte offsets into vgrf0. At SIMD16 a float component takes 16 * 4 = 64 bytes, so Y starts at
  // 64 and the second half of each component lies 32 bytes after its first.
  const unsigned offsets[4] = {0, 64, 32, 96}; // X 0-7, Y 0-7, X 8-15, Y 8-15
  for (unsigned k = 0; k < 4; k++) {
    EXPECT_EQ(i[0]->src[k].hw.nr, 0u);
    EXPECT_EQ(i[0]->src[k].offset, offsets[k]) << k;
  }
  EXPECT_EQ(i[1]->opcode, unsigned(PAV_OPCODE_LINTERP));
  EXPECT_EQ(i[1]->src[0].hw.nr, i[0]->dst.hw.nr);
  EXPECT_EQ(i[2]->opcode, unsigned(PAV_OPCODE_INTERP_SAMPLE));
  // The message must not write vgrf3 itself, since its result arrives in the hardware's order; the
  // moves below read this temporary.
  const unsigned t = i[2]->dst.hw.nr;
  EXPECT_NE(t, 3u);
  // Register 2g + i of the temporary into channels 8g.. of component i.
  const unsigned from[4] = {0, 64, 32, 96}, to[4] = {0, 32, 64, 96}, groups[4] = {0, 8, 0, 8};
  // For k = 1 the group is 8 and the component 0: the move reads register 2 of the temporary, byte
  // 64, and writes byte 32 of vgrf3, channels 8-15 of X. For k = 2 it reads byte 32 and writes
  // byte 64, channels 0-7 of Y. Swapping the two middle registers is the whole rearrangement.
  for (unsigned k = 0; k < 4; k++) {
    const pav_scalar_insn *m = i[3 + k];
    EXPECT_EQ(m->opcode, unsigned(PAV_OPCODE_MOV));
    EXPECT_EQ(m->exec_size, 8u);
    EXPECT_EQ(m->group, groups[k]);
    EXPECT_EQ(m->src[0].hw.nr, t);
    EXPECT_EQ(m->src[0].offset, from[k]) << k;
    EXPECT_EQ(m->dst.hw.nr, 3u);
    EXPECT_EQ(m->dst.offset, to[k]) << k;
  }
  // At SIMD8 there is one group, so X 0-7 followed by Y 0-7 is already the hardware's order and
  // the pass has nothing to do.
  pass_fixture s8("linterp(8) vgrf2:F, vgrf0:F, vgrf1:F\n");
  EXPECT_FALSE(s8.run(pav_fs_lower_barycentrics));
}

TEST(ScalarPass, OptZeroSamples) {
  struct zero_case {
    const char *name;
    const char *params; // four parameters after a one-register header
    // Both lengths count registers, header included. At SIMD8 each 32-bit parameter fills one
    // register, so the full message is 1 + 4 = 5; with two trailing zeros it becomes 5 - 2 = 3,
    // and with all four zero it stops at 1 + 1 = 2.
    unsigned mlen, want;
    bool keep = false;
  };
  const zero_case cases[] = {
    {"the last two zero: 64 bytes", "vgrf1:F, vgrf2:F, 0u, 0u", 5, 3},
    {"the last zero: 32 bytes", "vgrf1:F, vgrf2:F, vgrf3:F, 0u", 5, 4},
    {"BAD counts as zero", "vgrf1:F, vgrf2:F, (null):UD, 0u", 5, 3},
    {"the first parameter always stays", "0u, 0u, 0u, 0u", 5, 2},
    {"a zero before a value stays", "vgrf1:F, 0u, vgrf2:F, vgrf3:F", 5, 5},
    {"a message not reading the trailing zeros", "vgrf1:F, vgrf2:F, 0u, 0u", 3, 3},
    {"trailing zeros kept on request", "vgrf1:F, vgrf2:F, 0u, 0u", 5, 5, true},
  };
  // A length of 3 already ends before the zeros in sources 3 and 4, so the pass must judge by what
  // the message reads and not by the whole payload.
  for (const zero_case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string("load_payload(8) vgrf4:UD, g0:UD, ") + c.params +
                             "\nsend(8) (mlen: " + std::to_string(c.mlen) +
                             ") vgrf5:UD, 0u, 0u, vgrf4:UD\n";
    pass_fixture f(text.c_str());
    // Fills in what the text cannot express. Only f.v() is patched, which is enough here because
    // the test inspects the result and does not run the two programs against each other.
    pav_fs_for_each_insn(f.v(), [&](pav_scalar_insn *i) {
      if (i->opcode == PAV_OPCODE_LOAD_PAYLOAD)
        i->header_size = 1;
      // The header size above makes g0 the header, so that the search for zeros covers only the
      // four parameters after it.
      if (i->opcode == PAV_OPCODE_SEND) { // the assembler takes the native opcode of the name
        i->opcode = PAV_OPCODE_VIRTUAL_SEND;
        i->sfid = 2;
        i->keep_trailing_zeros = c.keep;
      }
    });
    // Progress is expected exactly when the length shrinks, so cases with equal lengths also check
    // that the pass reports no change.
    EXPECT_EQ(f.run(pav_fs_opt_zero_samples), c.want != c.mlen);
    EXPECT_EQ(insns_of(f.v()).back()->mlen, c.want);
  }
}

TEST(ScalarPass, OptRedundantHalt) {
  struct halt_case {
    const char *name;
    const char *program;
    const char *expected; // null: unchanged
  };
  // A halt directly before the target jumps to where control goes anyway. The target itself can go
  // only when no halt is left to jump to it, so the halt inside the if of the second case keeps
  // it.
  const halt_case cases[] = {
    {"halts just before the target go, and the target with them",
     "cmp.l.f0.0(8) null:F, vgrf0:F, 0.5f\n(+f0.0) if(8)\nmov(8) vgrf1:F, 1.0f\nendif(8)\n"
     "halt(8)\nhalt(8)\nhalt_target(8)\nmov(8) vgrf1:F, vgrf0:F\n",
     "cmp.l.f0.0(8) null:F, vgrf0:F, 0.5f\n(+f0.0) if(8)\nmov(8) vgrf1:F, 1.0f\nendif(8)\n"
     "mov(8) vgrf1:F, vgrf0:F\n"},
    {"another halt keeps the target",
     "cmp.l.f0.0(8) null:F, vgrf0:F, 0.5f\n(+f0.0) if(8)\nhalt(8)\nendif(8)\n"
     "mov(8) vgrf1:F, vgrf0:F\nhalt(8)\nhalt_target(8)\nmov(8) vgrf2:F, vgrf0:F\n",
     "cmp.l.f0.0(8) null:F, vgrf0:F, 0.5f\n(+f0.0) if(8)\nhalt(8)\nendif(8)\n"
     "mov(8) vgrf1:F, vgrf0:F\nhalt_target(8)\nmov(8) vgrf2:F, vgrf0:F\n"},
    {"no halt target, nothing", "halt(8)\nmov(8) vgrf1:F, vgrf0:F\n", nullptr},
  };
  for (const halt_case &c : cases) {
    SCOPED_TRACE(c.name);
    pass_fixture f(c.program);
    EXPECT_EQ(f.run(pav_fs_opt_redundant_halt), c.expected != nullptr);
    f.expect_program(c.expected ? c.expected : c.program);
    // A halt without a target has no place to resume at, so that program is compared as text only.
    if (std::string(c.program).find("halt_target") == std::string::npos)
      continue;
    scalar_diff_spec spec;
    spec.input_vgrfs = {0};
    spec.output_vgrfs = {1};
    // Which channels halt depends on which are live. In the second case the channels that halt
    // inside the if must skip the write of vgrf1, so comparing vgrf1 under random masks shows that
    // the remaining halt still works.
    spec.random_exec_mask = true;
    const scalar_diff_result r = f.diff(spec);
    EXPECT_TRUE(r.same) << r.message << "\n" << joined(insn_lines(f.v()));
  }
}

TEST(ScalarPass, LowerFindLiveChannel) {
  // Lists opcodes with their widths, because the lowering computes one value for all channels: the
  // steps that do the work must be SIMD1.
  auto ops = [](pav_fs_visitor *v) {
    std::vector<std::string> out;
    for (pav_scalar_insn *i : insns_of(v))
      out.push_back(std::string(pav_opcode_name(&v->compiler->isa, i->opcode)) + "(" +
                    std::to_string(i->exec_size) + ")");
    return out;
  };
  {
    SCOPED_TRACE("first, packed dispatch: the execution mask alone");
    pass_fixture f("find_live_channel(8) vgrf1:UD\n");
    fs_data(f.v())->uses_vector_mask = 1;
    EXPECT_TRUE(f.run(pav_fs_lower_find_live_channel));
    EXPECT_EQ(ops(f.v()), (std::vector<std::string>{"undef(8)", "fbl(1)"}));
    // fbl gives the index of the lowest set bit: a mask of 0x0c gives channel 2. It needs NoMask,
    // as a SIMD1 write would otherwise be lost whenever its own channel is off.
    const pav_scalar_insn *fbl = insns_of(f.v()).back();
    EXPECT_EQ(fbl->src[0].hw.file, unsigned(PAV_ARCHITECTURE_REGISTER_FILE));
    EXPECT_EQ(fbl->src[0].hw.nr, 0x40u);
    EXPECT_TRUE(fbl->no_mask);
  }
  {
    SCOPED_TRACE("first, dispatched per sample: anded with the dispatch mask");
    pass_fixture f("find_live_channel(8) vgrf1:UD\n");
    fs_data(f.v())->persample_dispatch = 1;
    EXPECT_TRUE(f.run(pav_fs_lower_find_live_channel));
    EXPECT_EQ(ops(f.v()), (std::vector<std::string>{"undef(8)", "undef(1)", "read_sr_reg(1)",
                                                    "and(1)", "fbl(1)"}));
    // Selects the dispatch mask. The execution mask alone may have bits set for channels that were
    // not dispatched, so the two are anded before fbl.
    EXPECT_EQ(insns_of(f.v())[2]->src[0].hw.ud, 2u);
  }
  {
    SCOPED_TRACE("last in the second half: the mask shifted by 8, then 31 - lzd");
    pass_fixture f("find_last_live_channel(8) vgrf1:UD group8\n", "gen80", 16);
    // Even packed dispatch does not spare the mask here: it settles where the live channels begin,
    // not where they end.
    fs_data(f.v())->uses_vector_mask = 1;
    EXPECT_TRUE(f.run(pav_fs_lower_find_live_channel));
    EXPECT_EQ(ops(f.v()),
              (std::vector<std::string>{"undef(8)", "undef(1)", "read_sr_reg(1)", "shr(1)", "and(1)",
                                        "undef(1)", "lzd(1)", "add(1)"}));
    // With channels 8 to 13 live the mask 0x3f00 shifted by 8 is 0x3f. Anded with the execution
    // mask it still has bit 5 on top, lzd counts 26 leading zeros, and 31 - 26 = 5 is the last
    // live channel, counted from the start of the half.
    std::vector<pav_scalar_insn *> i = insns_of(f.v());
    EXPECT_EQ(i[2]->src[0].hw.ud, 3u); // the vector mask
    EXPECT_EQ(i[3]->src[1].hw.ud, 8u);
    EXPECT_EQ(i[4]->src[0].hw.nr, 0x40u);
    EXPECT_TRUE(i[7]->src[0].hw.negate);
    EXPECT_EQ(i[7]->src[1].hw.type, unsigned(PAV_TYPE_UW));
    EXPECT_EQ(i[7]->src[1].hw.ud & 0xffff, 31u);
    // The new instructions stay in the group of the one they replace; the undef at index 0 is left
    // out of the check.
    for (unsigned k = 1; k < i.size(); k++)
      EXPECT_EQ(i[k]->group, 8u);
  }
}
