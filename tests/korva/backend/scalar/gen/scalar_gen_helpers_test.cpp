// The scalar generator's opcode helpers: halts and their target run in the native flow
// interpreter with the same channel paths before and after compaction; the chained dependency
// bits of quad swizzles; shuffles and indirect moves that leave a0 alone for immediate indices
// and uniform values, and split 64-bit moves where the hardware needs it; linterp as PLN or
// LINE+MAC; send descriptors; the antialiasing-data check of early framebuffer writes.
#include "korva/devinfo/korva_debug.h"
#include "isa/native_flow_interp.h"
#include "scalar_gen_fixture.h"

namespace {

unsigned hw_of(gen_fixture &f, unsigned op) { return pav_opcode_desc(&f.compiler->isa, int(op))->hw; }

struct debug_flags {
  explicit debug_flags(const char *value) {
    setenv("KORVA_DEBUG", value, 1);
    korva_debug_read_env();
  }
  ~debug_flags() {
    unsetenv("KORVA_DEBUG");
    korva_debug_read_env();
  }
};

// Channels below 3 halt at the first HALT, channel 5 at the second; everyone meets at the target,
// and a second target emits nothing.
void halt_program(gen_fixture &f) {
  pav_scalar_insn *low = f.add(PAV_OPCODE_CMP, 8, null_reg(PAV_TYPE_D), {grf_reg(2, PAV_TYPE_D), imm_d(3)});
  low->cond_mod = PAV_CONDITIONAL_L;
  f.add(PAV_OPCODE_HALT, 8, pav_bad_reg)->predicate = 1;
  f.add(PAV_OPCODE_MOV, 8, grf_reg(10, PAV_TYPE_D), {imm_d(5)});
  pav_scalar_insn *five = f.add(PAV_OPCODE_CMP, 8, null_reg(PAV_TYPE_D), {grf_reg(2, PAV_TYPE_D), imm_d(5)});
  five->cond_mod = PAV_CONDITIONAL_Z;
  f.add(PAV_OPCODE_HALT, 8, pav_bad_reg)->predicate = 1;
  f.add(PAV_OPCODE_MOV, 8, grf_reg(11, PAV_TYPE_D), {imm_d(6)});
  f.add(PAV_OPCODE_HALT_TARGET, 8, pav_bad_reg);
  f.add(PAV_OPCODE_HALT_TARGET, 8, pav_bad_reg);
  f.add(PAV_OPCODE_MOV, 8, grf_reg(12, PAV_TYPE_D), {imm_d(7)});
}

std::vector<std::vector<uint32_t>> run_channels(gen_fixture &f, uint32_t start) {
  native_interp in(&f.devinfo, &f.compiler->isa, f.store() + start, f.end() - start, 8);
  for (unsigned c = 0; c < 8; c++)
    in.grf[2][c] = c;
  EXPECT_TRUE(in.run()) << in.error << "\n" << f.listing(start);
  return in.log;
}

TEST(ScalarGenHelpers, HaltsMeetAtTheirTargetBeforeAndAfterCompaction) {
  for (const char *dev : {"gen60", "gen70", "gen75", "gen80", "gen80lp"}) {
    SCOPED_TRACE(dev);
    std::vector<std::vector<uint32_t>> plain_log;
    uint32_t plain_count;
    {
      debug_flags nc("nocompact");
      gen_fixture f(dev);
      halt_program(f);
      const uint32_t s = f.emit();
      EXPECT_TRUE(f.sound(s));
      // cmp halt mov cmp halt mov, the target's HALT, the last mov: the second target adds nothing.
      plain_count = f.count_from(s);
      EXPECT_EQ(plain_count, 8u);
      plain_log = run_channels(f, s);
    }
    gen_fixture f(dev);
    halt_program(f);
    const uint32_t s = f.emit();
    EXPECT_TRUE(f.sound(s));
    EXPECT_EQ(run_channels(f, s), plain_log);
    // The paths: channels 0-2 write only g12, channel 5 g10 and g12, the others all three.
    for (unsigned c = 0; c < 8; c++) {
      std::vector<uint32_t> want;
      if (c >= 3)
        want.push_back(10u << 16 | 0);
      if (c >= 3 && c != 5)
        want.push_back(11u << 16 | 0);
      want.push_back(12u << 16 | 0);
      ASSERT_EQ(plain_log[c].size(), want.size()) << "channel " << c;
      for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(plain_log[c][i] >> 16, want[i] >> 16) << "channel " << c;
    }
  }
}

TEST(ScalarGenHelpers, HaltDistancesAndTheGen4MaskRestore) {
  debug_flags nc("nocompact");
  struct halt_case {
    const char *device;
    unsigned unit;
  } cases[] = {{"gen40", 1}, {"gen45", 1}, {"gen50", 2}, {"gen60", 2}, {"gen70", 2}, {"gen80", 16}};
  for (const halt_case &c : cases) {
    gen_fixture f(c.device);
    SCOPED_TRACE(c.device);
    halt_program(f);
    const uint32_t s = f.emit();
    EXPECT_TRUE(f.sound(s));
    const bool late = f.devinfo.ver >= 6;
    // The HALTs at instructions 1 and 4 jump to the target, instruction 6 (its HALT on 6+).
    for (unsigned i : {1u, 4u}) {
      const uint32_t off = s + 16 * i;
      EXPECT_EQ(f.field(off, PAV_F_OPCODE), hw_of(f, PAV_OPCODE_HALT));
      const uint32_t distance = c.unit * (7 - i);
      if (late) {
        EXPECT_EQ(f.field(off, PAV_F_UIP), distance) << i;
      } else {
        EXPECT_EQ(f.field(off, PAV_F_IMM_UD), c.unit * (6 - i)) << i;
      }
    }
    if (late) {
      EXPECT_EQ(f.field(s + 96, PAV_F_OPCODE), hw_of(f, PAV_OPCODE_HALT));
      EXPECT_EQ(f.field(s + 96, PAV_F_UIP), c.unit);
      EXPECT_EQ(f.count_from(s), 8u);
    } else {
      // The dispatch mask comes back; generation 4 (not 4.5) also clears the mask stack.
      EXPECT_EQ(f.field(s + 96, PAV_F_DST_REG_NR), 0x40u);
      EXPECT_EQ(f.field(s + 96, PAV_F_THREAD_CONTROL), unsigned(PAV_THREAD_SWITCH));
      EXPECT_EQ(f.count_from(s), f.devinfo.platform == KORVA_PLATFORM_GFX4 ? 10u : 8u);
    }
  }
}

// Quad swizzles without a region form: four moves chained by their dependency bits, the first
// without NoDDChk and the last without NoDDClr.
TEST(ScalarGenHelpers, QuadSwizzleMovesChainTheirDependencyBits) {
  debug_flags nc("nocompact");
  for (const char *dev : {"gen70", "gen75", "gen80", "gen80lp"}) {
    SCOPED_TRACE(dev);
    gen_fixture f(dev);
    pav_scalar_insn *q = f.add(PAV_OPCODE_QUAD_SWIZZLE, 8, grf_reg(10, PAV_TYPE_UW),
                               {grf_reg(2, PAV_TYPE_UW), imm_ud(pav_swizzle4(3, 2, 1, 0))});
    q->no_mask = 1;
    const uint32_t s = f.emit();
    ASSERT_EQ(f.count_from(s), 4u);
    for (unsigned c = 0; c < 4; c++) {
      EXPECT_EQ(f.field(s + 16 * c, PAV_F_DEP_NO_CLEAR), c < 3 ? 1u : 0u) << c;
      EXPECT_EQ(f.field(s + 16 * c, PAV_F_DEP_NO_CHECK), c > 0 ? 1u : 0u) << c;
      EXPECT_EQ(f.field(s + 16 * c, PAV_F_EXEC_SIZE), 1u) << c;
      EXPECT_EQ(f.field(s + 16 * c, PAV_F_SRC0_DA1_SUBREG), 2 * (3 - c)) << c;
    }
    EXPECT_TRUE(f.sound(s));
  }
}

bool writes_a0(gen_fixture &f, uint32_t start) {
  for (uint32_t off = start; off < f.end(); off += 16)
    if (f.field(off, PAV_F_DST_REG_FILE) == PAV_ARCHITECTURE_REGISTER_FILE && f.field(off, PAV_F_DST_REG_NR) == PAV_ARF_ADDRESS)
      return true;
  return false;
}

// Shuffles and indirect moves: a0 only for a register index into a non-uniform value.
TEST(ScalarGenHelpers, ShuffleAndIndirectMovesLeaveA0AloneWhenTheyCan) {
  debug_flags nc("nocompact");
  struct a0_case {
    unsigned op;
    bool uniform_value;
    bool register_index;
    bool uses_a0;
  } cases[] = {
    {PAV_OPCODE_SHUFFLE, false, false, false},     {PAV_OPCODE_SHUFFLE, true, true, false},
    {PAV_OPCODE_SHUFFLE, false, true, true},       {PAV_OPCODE_MOV_INDIRECT, false, false, false},
    {PAV_OPCODE_MOV_INDIRECT, false, true, true},
  };
  for (const char *dev : {"gen70", "gen75", "gen80", "gen80lp"}) {
    for (const a0_case &c : cases) {
      gen_fixture f(dev);
      SCOPED_TRACE(std::string(dev) + " " + pav_opcode_name(&f.compiler->isa, c.op));
      pav_scalar_reg value = grf_reg(2, PAV_TYPE_D, c.uniform_value ? 0 : 1);
      pav_scalar_reg index = c.register_index ? grf_reg(8, PAV_TYPE_UD) : imm_ud(c.op == PAV_OPCODE_SHUFFLE ? 3 : 32);
      if (c.op == PAV_OPCODE_SHUFFLE)
        f.add(c.op, 8, grf_reg(10, PAV_TYPE_D), {value, index});
      else
        f.add(c.op, 8, grf_reg(10, PAV_TYPE_D), {value, index, imm_ud(64)});
      const uint32_t s = f.emit();
      EXPECT_EQ(writes_a0(f, s), c.uses_a0) << f.listing(s);
      EXPECT_TRUE(f.sound(s));
      if (!c.uses_a0) {
        EXPECT_EQ(f.count_from(s), 1u) << f.listing(s);
      }
    }
  }
}

// 64-bit indirect moves split into dword moves on 7.0, the low-power 8 and without the 64-bit
// flag; through a0 the high dwords come 4 bytes on.
TEST(ScalarGenHelpers, SixtyFourBitIndirectMovesSplitWhereNeeded) {
  debug_flags nc("nocompact");
  korva_device_info no_fp64 = backend_device_named("gen75");
  no_fp64.has_64bit_float = false;
  struct split_case {
    const korva_device_info *device;
    const char *name;
    bool split_register;
    bool split_immediate;
  } cases[] = {
    {&backend_device_named("gen70"), "gen70", true, false},
    {&backend_device_named("gen75"), "gen75", false, false},
    {&backend_device_named("gen80"), "gen80", false, false},
    {&backend_device_named("gen80lp"), "gen80lp", true, false},
    {&no_fp64, "gen75 without 64-bit floats", true, true},
  };
  for (const split_case &c : cases) {
    SCOPED_TRACE(c.name);
    for (bool reg_index : {false, true}) {
      gen_fixture f(*c.device);
      f.add(PAV_OPCODE_MOV_INDIRECT, 4, grf_reg(10, PAV_TYPE_DF),
            {grf_reg(2, PAV_TYPE_DF), reg_index ? grf_reg(8, PAV_TYPE_UD) : imm_ud(32), imm_ud(64)});
      const uint32_t s = f.emit();
      const unsigned moves = reg_index ? 2 : 0;
      const bool split = reg_index ? c.split_register : c.split_immediate;
      ASSERT_EQ(f.count_from(s), moves + (split ? 2u : 1u)) << f.listing(s);
      const uint32_t first = s + 16 * moves;
      if (split) {
        EXPECT_EQ(f.field(first, PAV_F_DST_HSTRIDE), PAV_HSTRIDE_2);
        EXPECT_EQ(f.field(first + 16, PAV_F_DST_DA1_SUBREG), 4u);
        if (reg_index) {
          EXPECT_EQ(pav_insn_src0_ia1_imm(&f.devinfo, &f.insn_at(first + 16)), 4);
        }
      } else {
        // One 64-bit move: UQ where the generation encodes it, else DF (7.x has no UQ).
        const unsigned want = f.devinfo.ver >= 8 ? PAV_TYPE_UQ : PAV_TYPE_DF;
        const uint32_t hw = pav_reg_type_to_hw_type(&f.devinfo, PAV_GENERAL_REGISTER_FILE, want);
        EXPECT_EQ(f.field(first, PAV_F_DST_HW_TYPE), hw);
        EXPECT_EQ(f.field(first, PAV_F_SRC0_HW_TYPE), hw);
      }
    }
  }
}

// linterp: PLN where the device has it (before 7 only from an even delta register), else
// LINE+MAC, or one LINE and one MAC per eight channels on generation 6 and older.
TEST(ScalarGenHelpers, LinterpAsPlaneOrLineAndMac) {
  debug_flags nc("nocompact");
  struct linterp_case {
    const char *device;
    unsigned delta;
    unsigned exec;
    std::vector<unsigned> ops;
  } cases[] = {
    {"gen40", 4, 8, {PAV_OPCODE_LINE, PAV_OPCODE_MAC}},
    {"gen45", 4, 8, {PAV_OPCODE_PLN}},
    {"gen50", 5, 8, {PAV_OPCODE_LINE, PAV_OPCODE_MAC}},
    {"gen60", 5, 16, {PAV_OPCODE_LINE, PAV_OPCODE_LINE, PAV_OPCODE_MAC, PAV_OPCODE_MAC}},
    {"gen60", 4, 16, {PAV_OPCODE_PLN}},
    {"gen70", 5, 16, {PAV_OPCODE_PLN}},
    {"gen80", 5, 8, {PAV_OPCODE_PLN}},
  };
  for (const linterp_case &c : cases) {
    gen_fixture f(c.device);
    SCOPED_TRACE(std::string(c.device) + " delta g" + std::to_string(c.delta));
    pav_scalar_insn *li = f.add(PAV_OPCODE_LINTERP, c.exec, grf_reg(20), {grf_reg(c.delta), fixed_reg(pav_vec1_grf(3, 0))});
    li->saturate = 1;
    const uint32_t s = f.emit(c.exec);
    ASSERT_EQ(f.count_from(s), c.ops.size()) << f.listing(s);
    for (size_t i = 0; i < c.ops.size(); i++) {
      const uint32_t off = s + 16 * unsigned(i);
      EXPECT_EQ(f.field(off, PAV_F_OPCODE), hw_of(f, c.ops[i])) << i;
      // The LINE writes the accumulator only; its saturate is cleared.
      EXPECT_EQ(f.field(off, PAV_F_SATURATE), c.ops[i] == PAV_OPCODE_LINE ? 0u : 1u) << i;
    }
    EXPECT_TRUE(f.sound(s));
  }
}

// Send descriptors: the lengths at each generation's positions, response length 0 for a null
// destination, the header bit, and sendc for check_deps.
TEST(ScalarGenHelpers, SendDescriptorsAndSendc) {
  debug_flags nc("nocompact");
  struct send_case {
    const char *device;
    bool null_dst;
    bool header;
    bool sendc;
    uint32_t desc;
  } cases[] = {
    {"gen45", false, false, false, 0x00320012}, {"gen45", true, false, false, 0x00300012},
    {"gen50", false, true, false, 0x06280012},  {"gen70", true, true, true, 0x06080012},
    {"gen80", false, false, true, 0x06200012},
  };
  for (const send_case &c : cases) {
    gen_fixture f(c.device);
    SCOPED_TRACE(c.device);
    pav_scalar_insn *s = f.add(PAV_OPCODE_VIRTUAL_SEND, 8, c.null_dst ? null_reg(PAV_TYPE_UD) : grf_reg(10, PAV_TYPE_UD),
                               {imm_ud(0), grf_reg(2, PAV_TYPE_UD)});
    s->sfid = f.devinfo.ver >= 7 ? PAV_SFID_DATAPORT_DATA : PAV_SFID_DATAPORT_READ;
    s->desc = 0x12;
    s->mlen = 3;
    s->size_written = 64;
    s->header_size = c.header;
    s->check_deps = c.sendc;
    const uint32_t start = f.emit();
    EXPECT_EQ(f.field(start, PAV_F_SEND_DESC), c.desc);
    EXPECT_EQ(f.field(start, PAV_F_OPCODE), hw_of(f, c.sendc ? PAV_OPCODE_SENDC : PAV_OPCODE_SEND));
    EXPECT_TRUE(f.sound(start));
  }
}

// The header-less scratch read of generation 7 and later: block size, offset in registers and
// the scratch-block bit.
TEST(ScalarGenHelpers, Gen7ScratchReadDescriptor) {
  for (const char *dev : {"gen70", "gen75", "gen80"}) {
    gen_fixture f(dev);
    SCOPED_TRACE(dev);
    f.add(PAV_OPCODE_GFX7_SCRATCH_READ, 16, grf_reg(18), {})->offset = 96;
    const uint32_t s = f.emit(16);
    const uint32_t desc = f.field(s, PAV_F_SEND_DESC);
    EXPECT_EQ(desc & 0xfff, 3u);
    EXPECT_EQ((desc >> 18) & 1, 1u);
    EXPECT_EQ((desc >> 20) & 0x1f, 2u);
    EXPECT_EQ(f.field(s, PAV_F_DST_REG_NR), 18u);
  }
}

// Before generation 6 a framebuffer write may test at run time whether the thread got
// antialiasing data: and.nz, a predicated jump over the write without it, then the full write.
TEST(ScalarGenHelpers, FramebufferWriteAntialiasingCheck) {
  debug_flags nc("nocompact");
  gen_fixture f("gen50");
  f.gen.aa_stencil_runtime_check = true;
  pav_scalar_insn *fb = f.add(PAV_OPCODE_FB_WRITE, 8, null_reg(), {grf_reg(0)});
  fb->base_mrf = 2;
  fb->mlen = 6;
  fb->header_size = 2;
  fb->eot = 1;
  const uint32_t s = f.emit();
  // and, jmpi, (mov, send without aa data), (mov, send).
  ASSERT_EQ(f.count_from(s), 6u) << f.listing(s);
  EXPECT_EQ(f.field(s, PAV_F_OPCODE), hw_of(f, PAV_OPCODE_AND));
  EXPECT_EQ(f.field(s, PAV_F_COND_MODIFIER), PAV_CONDITIONAL_NZ);
  EXPECT_EQ(f.field(s, PAV_F_IMM_UD), 1u << 26);
  EXPECT_EQ(f.field(s + 16, PAV_F_OPCODE), hw_of(f, PAV_OPCODE_JMPI));
  EXPECT_EQ(f.field(s + 16, PAV_F_PRED_CONTROL), 1u);
  // The jump lands after the first write: two instructions of two units each.
  EXPECT_EQ(pav_insn_bits(&f.insn_at(s + 16), 111, 96), 4u);
  EXPECT_EQ(f.field(s + 48, PAV_F_BASE_MRF), 3u);
  EXPECT_EQ((f.field(s + 48, PAV_F_SEND_DESC) >> 25) & 0xf, 5u);
  EXPECT_EQ(f.field(s + 80, PAV_F_BASE_MRF), 2u);
  EXPECT_EQ((f.field(s + 80, PAV_F_SEND_DESC) >> 25) & 0xf, 6u);
  EXPECT_TRUE(f.sound(s));
}

} // namespace
