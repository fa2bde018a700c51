// The back-end shader base: opcode names by generation against the descriptor table, the opcode
// predicates, analysis invalidation, the virtual-register allocator, immediate tests and
// rewrites, the translation maps, and instruction dumps to streams and paths.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "compiler/ir/glsl_types.h"
#include "korva/devinfo/korva_debug.h"
#include "scalar_fixture.h"

namespace {

// Native opcodes are compared with the row the descriptor table gives for that device, and an
// opcode without a row must have no name. Virtual opcodes are compared with a table that does not
// depend on the device.
TEST(BackendShader, OpcodeNamesByGeneration) {
  for (const backend_device &d : backend_devices()) {
    SCOPED_TRACE(d.name);
    pav_isa_info isa;
    pav_isa_info_init(&isa, &d.info);
    for (unsigned op = 0; op < PAV_NUM_NATIVE_OPCODES; op++) {
      const char *name = pav_opcode_name(&isa, op);
      const pav_opcode_row *row = pav_opcode_desc(&isa, int(op));
      // These cases come before the row check, so their names are fixed by literal text whether or
      // not the device has a row for the opcode. Moved below it, they would apply just where the
      // row is missing.
      if (op == PAV_OPCODE_DO && d.info.ver >= 6)
        EXPECT_STREQ(name, "do");
      else if (op == PAV_OPCODE_F32TO16 && d.info.ver == 8)
        EXPECT_STREQ(name, "f32to16");
      else if (op == PAV_OPCODE_F16TO32 && d.info.ver == 8)
        EXPECT_STREQ(name, "f16to32");
      else if (row)
        EXPECT_STREQ(name, row->name) << op;
      else
        EXPECT_EQ(name, nullptr) << op;
    }
    for (unsigned op = PAV_NUM_NATIVE_OPCODES; op < PAV_NUM_OPCODES; op++) {
      // EXPECT_STREQ treats two null pointers as equal, so without this check first, an opcode
      // that neither lookup can name would pass.
      ASSERT_NE(pav_opcode_name(&isa, op), nullptr) << op;
      EXPECT_STREQ(pav_opcode_name(&isa, op), pav_virtual_opcode_name(op));
    }
    // PAV_NUM_OPCODES is one past the last valid opcode; the lookup must answer null there.
    EXPECT_EQ(pav_opcode_name(&isa, PAV_NUM_OPCODES), nullptr);
  }
  // Generation 7 takes the half-float conversion name from its table row, not from the literal
  // used for generation 8. The plain numbers below also tie names to opcode values: an enumerator
  // inserted ahead of them shifts the numbering and fails here.
  pav_isa_info g7;
  const korva_device_info &d7 = backend_device_named("gen70");
  pav_isa_info_init(&g7, &d7);
  EXPECT_STREQ(pav_opcode_name(&g7, PAV_OPCODE_F32TO16), pav_opcode_desc(&g7, PAV_OPCODE_F32TO16)->name);
  EXPECT_STREQ(pav_opcode_name(&g7, 77), "fb_write");
  EXPECT_STREQ(pav_opcode_name(&g7, 90), "send");
  EXPECT_STREQ(pav_opcode_name(&g7, 228), "tcs_src0<0,1,0>_is_zero");
  EXPECT_STREQ(pav_opcode_name(&g7, 234), "read_sr_reg");
}

// Each predicate as the set of opcodes it holds for, checked over every opcode.
TEST(BackendShader, OpcodePredicates) {
  scalar_fixture f;
  // Runs a predicate over the whole opcode range, so an opcode wrongly included fails just as a
  // missing one does. The instruction is zeroed apart from its opcode, which leaves eot,
  // has_side_effects and is_volatile clear, so the answer rests on the opcode alone. A new opcode
  // that a predicate accepts has to be added to that predicate's list.
  auto holds = [](bool (*pred)(const pav_ir_insn *), std::initializer_list<unsigned> ops) {
    for (unsigned op = 0; op < PAV_NUM_OPCODES; op++) {
      pav_ir_insn insn = {};
      insn.opcode = op;
      bool in = false;
      for (unsigned o : ops)
        in |= o == op;
      EXPECT_EQ(pred(&insn), in) << "opcode " << op;
    }
  };
  holds(pav_insn_is_math, {80, 81, 82, 83, 84, 85, 86, 87, 88, 89});
  // PAV_OPCODE_ELSE is in this list and the next because it closes the then part and opens the
  // else part. The flow control list is the union of the two plus break and continue, which jump
  // without changing the nesting.
  holds(pav_insn_begins_nesting, {PAV_OPCODE_IF, PAV_OPCODE_ELSE, PAV_OPCODE_DO});
  holds(pav_insn_ends_nesting, {PAV_OPCODE_ELSE, PAV_OPCODE_ENDIF, PAV_OPCODE_WHILE});
  holds(pav_insn_is_flow_control, {PAV_OPCODE_IF, PAV_OPCODE_ELSE, PAV_OPCODE_ENDIF, PAV_OPCODE_DO,
                                   PAV_OPCODE_WHILE, PAV_OPCODE_BREAK, PAV_OPCODE_CONTINUE});
  holds(pav_insn_reads_indexed_channel, {PAV_OPCODE_BROADCAST, PAV_OPCODE_CLUSTER_BROADCAST, PAV_OPCODE_MOV_INDIRECT});
  holds(pav_insn_reads_acc_implicitly, {PAV_OPCODE_MAC, PAV_OPCODE_MACH, PAV_OPCODE_SADA2});
  holds(pav_insn_can_saturate,
        {PAV_OPCODE_MOV, PAV_OPCODE_SEL, PAV_OPCODE_SHR, PAV_OPCODE_SHL, PAV_OPCODE_ASR, PAV_OPCODE_CSEL,
         PAV_OPCODE_F32TO16, PAV_OPCODE_F16TO32, PAV_OPCODE_MATH, PAV_OPCODE_ADD, PAV_OPCODE_MUL,
         PAV_OPCODE_AVG, PAV_OPCODE_RNDU, PAV_OPCODE_RNDD, PAV_OPCODE_RNDE, PAV_OPCODE_RNDZ, PAV_OPCODE_MAC,
         PAV_OPCODE_DP4, PAV_OPCODE_DPH, PAV_OPCODE_DP3, PAV_OPCODE_DP2, PAV_OPCODE_LINE, PAV_OPCODE_PLN,
         PAV_OPCODE_MAD, PAV_OPCODE_LRP, PAV_OPCODE_RCP, PAV_OPCODE_RSQ, PAV_OPCODE_SQRT, PAV_OPCODE_EXP2,
         PAV_OPCODE_LOG2, PAV_OPCODE_POW, PAV_OPCODE_SIN, PAV_OPCODE_COS, PAV_OPCODE_LINTERP, PAV_OPCODE_MULH});
  holds(pav_insn_can_do_cmod,
        {PAV_OPCODE_MOV, PAV_OPCODE_NOT, PAV_OPCODE_AND, PAV_OPCODE_OR, PAV_OPCODE_XOR, PAV_OPCODE_SHR,
         PAV_OPCODE_SHL, PAV_OPCODE_ASR, PAV_OPCODE_CMP, PAV_OPCODE_CMPN, PAV_OPCODE_F32TO16,
         PAV_OPCODE_F16TO32, PAV_OPCODE_ADD, PAV_OPCODE_MUL, PAV_OPCODE_AVG, PAV_OPCODE_FRC, PAV_OPCODE_RNDU,
         PAV_OPCODE_RNDD, PAV_OPCODE_RNDE, PAV_OPCODE_RNDZ, PAV_OPCODE_MAC, PAV_OPCODE_LZD, PAV_OPCODE_ADDC,
         PAV_OPCODE_SUBB, PAV_OPCODE_SAD2, PAV_OPCODE_SADA2, PAV_OPCODE_DP4, PAV_OPCODE_DPH, PAV_OPCODE_DP3,
         PAV_OPCODE_DP2, PAV_OPCODE_LINE, PAV_OPCODE_PLN, PAV_OPCODE_MAD, PAV_OPCODE_LRP, PAV_OPCODE_LINTERP});
  holds(pav_insn_is_volatile,
        {PAV_OPCODE_UNTYPED_SURFACE_READ, PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL,
         PAV_OPCODE_A64_UNTYPED_READ_LOGICAL, PAV_OPCODE_A64_BYTE_SCATTERED_READ_LOGICAL,
         PAV_OPCODE_TYPED_SURFACE_READ_LOGICAL, PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL,
         PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL, PAV_OPCODE_URB_READ});

  // Source modifiers: every opcode but the bit operations, integer division and the channel
  // reads by index.
  for (unsigned op = 0; op < PAV_NUM_OPCODES; op++) {
    pav_ir_insn insn = {};
    insn.opcode = op;
    const bool refused = (op >= 18 && op <= 21) || (op >= 59 && op <= 63) || op == PAV_OPCODE_INT_QUOT ||
                         op == PAV_OPCODE_INT_REM || op == PAV_OPCODE_BROADCAST || op == PAV_OPCODE_SHUFFLE ||
                         op == PAV_OPCODE_CLUSTER_BROADCAST || op == PAV_OPCODE_MOV_INDIRECT;
    EXPECT_EQ(pav_insn_accepts_src_modifiers(&insn), !refused) << op;
    // The expected value is built in a fixed order: the range check keeps virtual opcodes away
    // from the descriptor table, then the row is tested for null before nsrc is read, since a
    // native opcode may have no row on this device.
    EXPECT_EQ(pav_insn_is_three_source(&insn, f.compiler),
              op < PAV_NUM_NATIVE_OPCODES && pav_opcode_desc(&f.compiler->isa, int(op)) &&
                pav_opcode_desc(&f.compiler->isa, int(op))->nsrc == 3) << op;
  }
  // The loop compares the predicate with the table and would still agree if no row had three
  // sources; mad gives a definite positive case.
  pav_ir_insn mad = {};
  mad.opcode = PAV_OPCODE_MAD;
  EXPECT_TRUE(pav_insn_is_three_source(&mad, f.compiler));

  // A plain sel picks an operand by position, so swapping its operands changes the result. With
  // the GE or L modifier it computes a maximum or a minimum, where the order does not matter. The
  // loop shows that no other modifier from 0 to 9 has this effect.
  pav_ir_insn sel = {};
  sel.opcode = PAV_OPCODE_SEL;
  EXPECT_FALSE(pav_insn_operands_commute(&sel));
  for (unsigned cmod = 0; cmod < 10; cmod++) {
    sel.cond_mod = uint8_t(cmod);
    EXPECT_EQ(pav_insn_operands_commute(&sel), cmod == PAV_CONDITIONAL_GE || cmod == PAV_CONDITIONAL_L);
  }
  for (unsigned op : {PAV_OPCODE_AND, PAV_OPCODE_OR, PAV_OPCODE_XOR, PAV_OPCODE_ADD, PAV_OPCODE_MUL, PAV_OPCODE_MULH}) {
    pav_ir_insn insn = {};
    insn.opcode = op;
    EXPECT_TRUE(pav_insn_operands_commute(&insn));
  }
  // A shift is the negative case: its operands are a value and a count, which cannot trade places.
  pav_ir_insn sub = {};
  sub.opcode = PAV_OPCODE_SHL;
  EXPECT_FALSE(pav_insn_operands_commute(&sub));
}

TEST(BackendShader, AccumulatorWritesAndVisibleEffects) {
  const korva_device_info &g5 = backend_device_named("gen50"), &g6 = backend_device_named("gen60"),
                          &g8 = backend_device_named("gen80");
  auto insn = [](unsigned op) {
    pav_ir_insn i = {};
    i.opcode = op;
    return i;
  };
  pav_ir_insn add = insn(PAV_OPCODE_ADD), linterp = insn(PAV_OPCODE_LINTERP), ddx = insn(PAV_OPCODE_DDX_COARSE),
              mov = insn(PAV_OPCODE_MOV), madm = insn(PAV_OPCODE_MADM);
  // The same instruction gets different answers by generation: add writes the accumulator
  // implicitly on generation 5 but not on 6, and linterp does on 6 but not on 8. A plain mov does
  // not, even on generation 5.
  EXPECT_TRUE(pav_insn_writes_acc(&add, &g5));
  EXPECT_TRUE(pav_insn_writes_acc(&madm, &g5));
  EXPECT_TRUE(pav_insn_writes_acc(&ddx, &g5));
  EXPECT_FALSE(pav_insn_writes_acc(&mov, &g5));
  EXPECT_FALSE(pav_insn_writes_acc(&add, &g6));
  EXPECT_TRUE(pav_insn_writes_acc(&linterp, &g6));
  EXPECT_FALSE(pav_insn_writes_acc(&linterp, &g8)); // generation 8 has pln
  EXPECT_FALSE(pav_insn_writes_acc(&ddx, &g8));
  // The instruction's own flag is enough, even for a mov on generation 8, where neither opcode nor
  // generation implies a write.
  mov.writes_accumulator = 1;
  EXPECT_TRUE(pav_insn_writes_acc(&mov, &g8));
  // The flag is cleared before eot is set; left on, it would make the answer true and hide whether
  // eot alone counts as an accumulator write.
  mov.writes_accumulator = 0;
  mov.eot = 1;
  EXPECT_FALSE(pav_insn_writes_acc(&mov, &g8));

  for (unsigned op : {PAV_OPCODE_FB_WRITE, PAV_OPCODE_FB_WRITE_LOGICAL, PAV_OPCODE_REP_FB_WRITE,
                      PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL, PAV_OPCODE_TYPED_SURFACE_WRITE_LOGICAL,
                      PAV_OPCODE_RND_MODE, PAV_OPCODE_MEMORY_FENCE, PAV_OPCODE_SCHEDULING_FENCE,
                      PAV_OPCODE_GFX4_SCRATCH_WRITE, PAV_OPCODE_URB_WRITE_LOGICAL, PAV_OPCODE_BARRIER,
                      PAV_OPCODE_ZERO_OOB_PUSH_REGS, PAV_OPCODE_TCS_URB_WRITE, PAV_OPCODE_TCS_RELEASE_INPUT}) {
    pav_ir_insn i = insn(op);
    EXPECT_TRUE(pav_insn_has_visible_effects(&i)) << op;
  }
  // For a send the opcode decides nothing: both answers start false and follow the
  // has_side_effects and is_volatile fields. A pass that builds a send must therefore fill in
  // these fields itself.
  pav_ir_insn send = insn(PAV_OPCODE_VIRTUAL_SEND);
  EXPECT_FALSE(pav_insn_has_visible_effects(&send));
  EXPECT_FALSE(pav_insn_is_volatile(&send));
  send.has_side_effects = 1;
  EXPECT_TRUE(pav_insn_has_visible_effects(&send));
  send.is_volatile = 1;
  EXPECT_TRUE(pav_insn_is_volatile(&send));
  // Ending the thread is a visible effect whatever the opcode, so a mov with eot set must not be
  // treated as removable.
  pav_ir_insn end = insn(PAV_OPCODE_MOV);
  EXPECT_FALSE(pav_insn_has_visible_effects(&end));
  end.eot = 1;
  EXPECT_TRUE(pav_insn_has_visible_effects(&end));
  // This opcode is in the volatile list of the predicate test, yet it has no visible effects: the
  // two properties are independent, and a caller that cares about both must ask both.
  pav_ir_insn read = insn(PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL);
  EXPECT_FALSE(pav_insn_has_visible_effects(&read));
}

TEST(BackendShader, DropAnalysesKeepsTheDominatorsUnlessBlocksChanged) {
  scalar_fixture f;
  f.append(PAV_OPCODE_IF);
  f.append(PAV_OPCODE_MOV);
  f.append(PAV_OPCODE_ENDIF);
  pav_backend_shader_ensure_cfg(&f.shader);
  const pav_idom_tree *tree = pav_backend_shader_idom(&f.shader);
  ASSERT_NE(tree, nullptr);
  // The if ends the first block and the endif begins the last, with the mov between them, which
  // gives three blocks and one parent entry for each.
  EXPECT_EQ(tree->num_parents, 3u);
  EXPECT_EQ(pav_backend_shader_idom(&f.shader), tree); // cached
  f.shader.drop_analyses(PAV_ANALYSIS_INSNS);
  f.shader.drop_analyses(PAV_ANALYSIS_VARIABLES);
  // The cached pointer is read directly. Going through pav_backend_shader_idom would build a
  // missing tree again and hide that it had been dropped.
  EXPECT_EQ(f.shader.idom_analysis.object, tree);
  // The block bit is enough to drop the tree, even when combined with a bit that keeps it on its
  // own.
  f.shader.drop_analyses(PAV_ANALYSIS_INSNS | PAV_ANALYSIS_BLOCKS); // 23
  EXPECT_EQ(f.shader.idom_analysis.object, nullptr);
  // The new tree is checked for null and not compared with the old pointer, because an allocator
  // may return the same address again.
  EXPECT_NE(pav_backend_shader_idom(&f.shader), nullptr); // built again on demand
  EXPECT_EQ(f.shader.idom_analysis.owner, &f.shader);
}

TEST(BackendShader, ShaderInitialState) {
  scalar_fixture f;
  EXPECT_EQ(f.shader.devinfo, f.compiler->devinfo);
  EXPECT_EQ(f.shader.mem_ctx, f.mem_ctx);
  EXPECT_EQ(f.shader.stage, unsigned(ZORN_SHADER_FRAGMENT));
  EXPECT_TRUE(nir_seq_list_is_empty(&f.shader.instructions));
  EXPECT_EQ(f.shader.cfg, nullptr);
  EXPECT_EQ(f.shader.alloc.count, 0u);
  EXPECT_FALSE(f.shader.failed);
  EXPECT_EQ(f.shader.fail_message, nullptr);
  pav_backend_shader_ensure_cfg(&f.shader);
  pav_cfg *cfg = f.shader.cfg;
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(cfg->num_blocks, 1);
  EXPECT_EQ(cfg->blocks[0]->start_ip, 0);
  // An empty block covers the ips 0 to -1, so the usual count, end - start + 1, gives 0. Code that
  // reads end_ip has to allow for a value below start_ip.
  EXPECT_EQ(cfg->blocks[0]->end_ip, -1);
  // A second call must keep the existing graph; rebuilding it would leave pointers to the earlier
  // blocks dangling.
  pav_backend_shader_ensure_cfg(&f.shader);
  EXPECT_EQ(f.shader.cfg, cfg);
}

TEST(BackendShader, AllocatorGrowth) {
  // A zeroed allocator is a valid empty one. The first allocation sets the capacity to 16, and a
  // full allocator doubles it, so the seventeenth register brings it to 32. The return value is
  // the register's index, not its offset.
  pav_vgrf_alloc a = {};
  EXPECT_EQ(pav_vgrf_alloc_new(&a, 2), 0u);
  EXPECT_EQ(a.capacity, 16u);
  // The sizes vary, since with equal sizes an offset taken from the wrong register could go
  // unnoticed. Registers 0 to 3 get the sizes 2, 2, 3 and 1.
  for (uint32_t n = 1; n < 16; n++)
    EXPECT_EQ(pav_vgrf_alloc_new(&a, n % 3 + 1), n);
  EXPECT_EQ(a.capacity, 16u);
  EXPECT_EQ(pav_vgrf_alloc_new(&a, 4), 16u); // the seventeenth
  EXPECT_EQ(a.capacity, 32u);
  EXPECT_EQ(a.count, 17u);
  uint32_t sum = 0;
  // Offsets are the running sum of the sizes before them: 0, 2, 4, 7, 8 and so on, up to 32 for
  // register 16 and a total of 36. Checking them after the growth also shows that the first
  // sixteen entries survived the move to larger arrays.
  for (uint32_t n = 0; n < a.count; n++) {
    EXPECT_EQ(a.offsets[n], sum);
    sum += a.sizes[n];
  }
  EXPECT_EQ(a.total_size, sum);
  EXPECT_EQ(a.sizes[0], 2u);
  EXPECT_EQ(a.sizes[16], 4u);
  // The arrays come from the C heap and belong to the caller; the struct has no destructor that
  // would release them.
  free(a.sizes);
  free(a.offsets);
}

// ---- Immediates ----------------------------------------------------------------------------

pav_hw_reg imm_bits(unsigned type, uint32_t lo, uint32_t hi = 0) {
  // Starts from a UD immediate, so the register is already marked as an immediate, then changes
  // the type and leaves the bits alone. Callers can thus choose both halves of a 16-bit immediate:
  // 0xbc00 leaves the upper half zero, while 0x3c003c00 fills both. The hi argument matters for
  // 8-byte types.
  pav_hw_reg r = pav_imm_ud(lo);
  r.type = type;
  r.hi = hi;
  return r;
}

TEST(BackendShader, ImmediateTests) {
  // No row expects more than one answer to be true. Negative zero counts as zero, and all ones is
  // minus one for signed types alone. A 16-bit type is judged by its low half, so W 0x12340000 is
  // zero. A 64-bit type needs both dwords: 2^32 has a low dword of 0 and 2^32+1 a low dword of 1,
  // yet they are neither zero nor one. Vector immediates and registers answer false throughout.
  struct {
    const char *what;
    pav_hw_reg r;
    bool zero, one, minus_one;
  } cases[] = {
    {"F 0", pav_imm_f(0.0f), true, false, false},
    {"F -0", pav_imm_f(-0.0f), true, false, false},
    {"F 1", pav_imm_f(1.0f), false, true, false},
    {"F -1", pav_imm_f(-1.0f), false, false, true},
    {"DF -0", pav_imm_df(-0.0), true, false, false},
    {"DF 1", pav_imm_df(1.0), false, true, false},
    {"DF -1", pav_imm_df(-1.0), false, false, true},
    {"HF -0", imm_bits(PAV_TYPE_HF, 0x8000), true, false, false},
    {"HF 1", imm_bits(PAV_TYPE_HF, 0x3c003c00), false, true, false},
    {"HF -1", imm_bits(PAV_TYPE_HF, 0xbc00), false, false, true},
    {"Q 0", pav_imm_q(0), true, false, false},
    {"Q 1", pav_imm_q(1), false, true, false},
    {"Q 2^32", pav_imm_q(1ll << 32), false, false, false},
    {"Q 2^32+1", pav_imm_q((1ll << 32) + 1), false, false, false},
    {"Q -1", pav_imm_q(-1), false, false, true},
    {"UQ all ones", pav_imm_uq(~0ull), false, false, false},
    {"D -1", pav_imm_d(-1), false, false, true},
    {"UD all ones", pav_imm_ud(~0u), false, false, false},
    {"UD 1", pav_imm_ud(1), false, true, false},
    {"W high half set", imm_bits(PAV_TYPE_W, 0x12340000), true, false, false},
    {"W -1", pav_imm_w(-1), false, false, true},
    {"UW 1", pav_imm_uw(1), false, true, false},
    {"UW ffff", pav_imm_uw(0xffff), false, false, false},
    {"VF", pav_imm_vf(0), false, false, false},
    {"grf", pav_vec8_grf(0, 0), false, false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(pav_reg_is_imm_zero(c.r), c.zero) << c.what;
    EXPECT_EQ(pav_reg_is_imm_one(c.r), c.one) << c.what;
    EXPECT_EQ(pav_reg_is_imm_minus_one(c.r), c.minus_one) << c.what;
  }
  EXPECT_TRUE(pav_reg_is_null_arf(pav_null_reg()));
  EXPECT_FALSE(pav_reg_is_null_arf(pav_vec8_grf(0, 0)));
  // The null register and the accumulator are both architecture registers, so the file alone
  // cannot tell them apart; the register number must be examined too.
  pav_hw_reg acc = pav_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_ACCUMULATOR, 0, PAV_TYPE_F, 4, 3, 1, 0, 0xf);
  EXPECT_TRUE(pav_reg_is_accumulator(acc));
  EXPECT_FALSE(pav_reg_is_accumulator(pav_null_reg()));
}

TEST(BackendShader, ImmediateRewrites) {
  enum op_kind { NEG, ABS, SAT };
  // The meaning of applied depends on the operation. For negate and abs it says that the type is
  // supported, so abs of D 7 reports true with the value unchanged. For saturate it says that the
  // value changed: F 1.5 becomes 1.0 and reports true, while 0.5 and 1.0 report false. VF is
  // rewritten byte by byte through the sign bits: negating 0x30a0b040 gives 0xb02030c0. Where
  // applied is false, after equals before.
  struct {
    const char *what;
    op_kind op;
    pav_hw_reg before;
    bool applied;
    pav_hw_reg after;
  } cases[] = {
    {"-HF 1 in both halves", NEG, imm_bits(PAV_TYPE_HF, 0x3c003c00), true, imm_bits(PAV_TYPE_HF, 0xbc00bc00)},
    {"-W 1 in both halves", NEG, pav_imm_w(1), true, imm_bits(PAV_TYPE_W, 0xffffffff)},
    {"-UW 2", NEG, pav_imm_uw(2), true, imm_bits(PAV_TYPE_UW, 0xfffefffe)},
    {"-VF by byte", NEG, pav_imm_vf(0x30a0b040), true, pav_imm_vf(0xb02030c0)},
    {"-F", NEG, pav_imm_f(2.5f), true, pav_imm_f(-2.5f)},
    {"-DF", NEG, pav_imm_df(2.5), true, pav_imm_df(-2.5)},
    {"-Q", NEG, pav_imm_q(1ll << 40), true, pav_imm_q(-(1ll << 40))},
    {"-UQ", NEG, pav_imm_uq(1), true, pav_imm_uq(~0ull)},
    {"-D", NEG, pav_imm_d(5), true, pav_imm_d(-5)},
    {"-UD", NEG, pav_imm_ud(1), true, pav_imm_ud(~0u)},
    {"-B", NEG, imm_bits(PAV_TYPE_B, 3), false, imm_bits(PAV_TYPE_B, 3)},
    {"|HF|", ABS, imm_bits(PAV_TYPE_HF, 0xbc00bc00), true, imm_bits(PAV_TYPE_HF, 0x3c003c00)},
    {"|W -3|", ABS, pav_imm_w(-3), true, pav_imm_w(3)},
    {"|VF|", ABS, pav_imm_vf(0xb0a0b040), true, pav_imm_vf(0x30203040)},
    {"|F|", ABS, pav_imm_f(-0.5f), true, pav_imm_f(0.5f)},
    {"|DF|", ABS, pav_imm_df(-8.0), true, pav_imm_df(8.0)},
    {"|Q|", ABS, pav_imm_q(-7), true, pav_imm_q(7)},
    {"|D|", ABS, pav_imm_d(-7), true, pav_imm_d(7)},
    {"|D| positive", ABS, pav_imm_d(7), true, pav_imm_d(7)},
    {"|UD|", ABS, pav_imm_ud(~0u), false, pav_imm_ud(~0u)},
    {"|UW|", ABS, pav_imm_uw(0xffff), false, pav_imm_uw(0xffff)},
    {"sat F 1.5", SAT, pav_imm_f(1.5f), true, pav_imm_f(1.0f)},
    {"sat F 0.5", SAT, pav_imm_f(0.5f), false, pav_imm_f(0.5f)},
    {"sat F -2", SAT, pav_imm_f(-2.0f), true, pav_imm_f(0.0f)},
    {"sat F NaN", SAT, pav_imm_f(std::nanf("")), true, pav_imm_f(0.0f)},
    {"sat F 1", SAT, pav_imm_f(1.0f), false, pav_imm_f(1.0f)},
    {"sat DF 3", SAT, pav_imm_df(3.0), true, pav_imm_df(1.0)},
    {"sat DF 0.25", SAT, pav_imm_df(0.25), false, pav_imm_df(0.25)},
    {"sat D", SAT, pav_imm_d(5), false, pav_imm_d(5)},
    {"sat UW", SAT, pav_imm_uw(9), false, pav_imm_uw(9)},
  };
  for (const auto &c : cases) {
    // Works on a copy, because the rewrite changes the register in place and the case table is
    // const.
    pav_hw_reg r = c.before;
    bool applied = c.op == NEG ? pav_imm_negate_in_place(r.type, &r)
                   : c.op == ABS ? pav_imm_abs_in_place(r.type, &r)
                                 : pav_imm_saturate_in_place(r.type, &r);
    EXPECT_EQ(applied, c.applied) << c.what;
    // Bits are compared instead of numeric values, so -0.0 would not pass for the 0.0 expected
    // from saturating -2. The check also runs when nothing was applied, which proves that a
    // refused rewrite leaves the value alone.
    EXPECT_EQ(r.ud, c.after.ud) << c.what;
    // Narrower types keep their whole value in the low dword, so hi is compared for 8-byte types
    // alone.
    if (pav_reg_type_byte_size(r.type) == 8) {
      EXPECT_EQ(r.hi, c.after.hi) << c.what;
    }
  }
}

// ---- Maps ----------------------------------------------------------------------------------

TEST(BackendShader, RegisterTypeOfGlslTypes) {
  struct {
    unsigned kind, type;
  } cases[] = {
    {GLSL_TYPE_UINT, PAV_TYPE_UD},   {GLSL_TYPE_INT, PAV_TYPE_D},      {GLSL_TYPE_BOOL, PAV_TYPE_D},
    {GLSL_TYPE_FLOAT, PAV_TYPE_F},   {GLSL_TYPE_FLOAT16, PAV_TYPE_HF}, {GLSL_TYPE_UINT16, PAV_TYPE_UW},
    {GLSL_TYPE_INT16, PAV_TYPE_W},   {GLSL_TYPE_DOUBLE, PAV_TYPE_DF},  {GLSL_TYPE_UINT8, PAV_TYPE_UB},
    {GLSL_TYPE_INT8, PAV_TYPE_B},    {GLSL_TYPE_UINT64, PAV_TYPE_UQ},  {GLSL_TYPE_INT64, PAV_TYPE_Q},
  };
  for (const auto &c : cases) {
    const glsl_type *t = glsl_builtin_numeric_lookup(c.kind, 1, 1);
    ASSERT_NE(t, nullptr) << c.kind;
    EXPECT_EQ(pav_reg_type_for_glsl_base(t), c.type) << c.kind;
    // Two levels of array are wrapped around the type, so the mapping has to descend until it
    // reaches the element and not stop after one level.
    EXPECT_EQ(pav_reg_type_for_glsl_base(glsl_array_of(glsl_array_of(t, 3, 0), 2, 0)), c.type) << c.kind;
  }
  // The opaque and aggregate kinds are dwords, subroutines signed, the rest float.
  struct {
    unsigned kind, type;
  } kinds[] = {{GLSL_TYPE_SAMPLER, PAV_TYPE_UD},   {GLSL_TYPE_TEXTURE, PAV_TYPE_UD}, {GLSL_TYPE_IMAGE, PAV_TYPE_UD},
               {GLSL_TYPE_ATOMIC_UINT, PAV_TYPE_UD}, {GLSL_TYPE_STRUCT, PAV_TYPE_UD}, {GLSL_TYPE_INTERFACE, PAV_TYPE_UD},
               {GLSL_TYPE_SUBROUTINE, PAV_TYPE_D},  {GLSL_TYPE_VOID, PAV_TYPE_F},    {GLSL_TYPE_BFLOAT16, PAV_TYPE_F},
               {GLSL_TYPE_FLOAT_E4M3FN, PAV_TYPE_F}, {GLSL_TYPE_FLOAT_E5M2, PAV_TYPE_F}};
  for (const auto &k : kinds) {
    // These types are made by hand with nothing but the base kind set, so the mapping must decide
    // from that field and may not follow the type's other fields here.
    glsl_type t = {};
    t.base_kind = uint8_t(k.kind);
    EXPECT_EQ(pav_reg_type_for_glsl_base(&t), k.type) << k.kind;
  }
}

TEST(BackendShader, MathFunctions) {
  // The function codes are written as numbers, so the test does not follow a change in the header.
  // They are not contiguous: 8, 9 and 11 do not occur, so a code cannot be worked out from an
  // opcode's position in this list.
  const unsigned expected[][2] = {{PAV_OPCODE_RCP, 1}, {PAV_OPCODE_LOG2, 2}, {PAV_OPCODE_EXP2, 3},
                                  {PAV_OPCODE_SQRT, 4}, {PAV_OPCODE_RSQ, 5}, {PAV_OPCODE_SIN, 6},
                                  {PAV_OPCODE_COS, 7}, {PAV_OPCODE_POW, 10}, {PAV_OPCODE_INT_QUOT, 12},
                                  {PAV_OPCODE_INT_REM, 13}};
  for (const auto &e : expected)
    EXPECT_EQ(pav_math_function_for_opcode(e[0]), e[1]);
}

// Owns a small shader that serves as the allocation context for the texture instructions and
// constants of the test; freeing the shader releases them together, so none may be used after this
// object is gone.
struct tex_offsets {
  nir_build_ctx b;
  tex_offsets() {
    // Static storage keeps the options alive after the constructor returns, for as long as the
    // shader may point to them.
    static const nir_compiler_options options = {};
    b = nir_builder_simple_shader(ZORN_SHADER_FRAGMENT, &options, "offsets");
  }
  ~tex_offsets() { memctx_free(b.shader); }
  // A 2D (or 3D) texture instruction whose offset source is value.
  nir_tex_insn *tex(nir_value *value, unsigned coords) {
    // The instruction is allocated but never inserted into a block. Its one source is at index 0,
    // the index the tests pass on, and coord_components sets how many offset components are read.
    nir_tex_insn *t = nir_tex_alloc(b.shader, 1);
    t->coord_components = coords;
    t->src[0].src_type = nir_tex_src_offset;
    t->src[0].src.value = value;
    return t;
  }
  nir_value *ints(std::initializer_list<int64_t> v, unsigned bit_size) {
    // Takes at most four values, the size of slots. Each is cut to bit_size bits, so -1 at 16 bits
    // is stored as 0xffff and the reader has to sign-extend it. Width 64 gets its own mask because
    // shifting a 64-bit value by 64 is undefined.
    nir_const_slot slots[4] = {};
    unsigned n = 0;
    for (int64_t x : v)
      slots[n++].u64 = uint64_t(x) & (bit_size == 64 ? ~0ull : (1ull << bit_size) - 1);
    return nir_builder_const(&b, n, bit_size, slots);
  }
};

TEST(BackendShader, TexConstOffsetBits) {
  tex_offsets t;
  uint32_t bits = 0xdead;
  EXPECT_TRUE(pav_tex_const_offset_bits(t.tex(t.ints({1, -1}, 32), 2), 0, &bits));
  // Each component becomes a 4-bit two's complement field, the first in bits 8 to 11, the second
  // in 4 to 7 and the third in 0 to 3. So {1, -1} gives 1, f and an unused 0, and {-8, 7, 3} gives
  // 0x873.
  EXPECT_EQ(bits, 0x1f0u);
  EXPECT_TRUE(pav_tex_const_offset_bits(t.tex(t.ints({-8, 7, 3}, 16), 3), 0, &bits));
  EXPECT_EQ(bits, 0x873u);
  EXPECT_TRUE(pav_tex_const_offset_bits(t.tex(t.ints({1, 0}, 1), 2), 0, &bits));
  EXPECT_EQ(bits, 0xf00u); // a true boolean component is -1

  // The marker is set again because the successful calls overwrote it. A component outside -8 to 7
  // or a source that is not constant must be refused without touching the output, which the final
  // comparison with 0xdead confirms.
  bits = 0xdead;
  EXPECT_FALSE(pav_tex_const_offset_bits(t.tex(t.ints({8, 0}, 32), 2), 0, &bits));
  EXPECT_FALSE(pav_tex_const_offset_bits(t.tex(t.ints({0, -9}, 32), 2), 0, &bits));
  EXPECT_FALSE(pav_tex_const_offset_bits(t.tex(nir_builder_undef(&t.b, 2, 32), 2), 0, &bits));
  EXPECT_EQ(bits, 0xdeadu);
}

// ---- Dumps ---------------------------------------------------------------------------------

std::string dump_to_string(pav_backend_shader *shader) {
  char *buf = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buf, &size);
  shader->dump_insns(f);
  // The stream must be closed before buf and size are read, as they are not final until then. The
  // buffer is then the caller's to free.
  fclose(f);
  std::string s(buf, size);
  free(buf);
  return s;
}

void set_debug(const char *value) {
  if (value)
    setenv("KORVA_DEBUG", value, 1);
  else
    unsetenv("KORVA_DEBUG");
  // The environment has to be changed before this point, because the flags are read from it here.
  // The setting is shared by the whole process, so a test that turns an option on must call this
  // again with null before it ends.
  korva_debug_init_once();
  korva_debug_read_env();
}

void add_program(scalar_fixture &f) {
  f.append(PAV_OPCODE_IF);
  f.append(PAV_OPCODE_MOV);
  f.append(PAV_OPCODE_ENDIF);
  f.append(PAV_OPCODE_POW);
}

TEST(BackendShader, DumpsWithAndWithoutIndices) {
  scalar_fixture f;
  add_program(f);
  set_debug(nullptr);
  // Indices are padded to four columns and keep counting across block boundaries: the pow is
  // number 3 although it is the second instruction of the third block.
  const std::string numbered = "   0: if\n   1: mov\n   2: endif\n   3: pow\n";
  EXPECT_EQ(dump_to_string(&f.shader), numbered);
  // Before this call the dump has no graph and walks the shader's own instruction list; afterwards
  // it walks the blocks. Both routes must give the same text.
  pav_backend_shader_ensure_cfg(&f.shader);
  EXPECT_EQ(dump_to_string(&f.shader), numbered); // block order
  set_debug("optimizer");
  EXPECT_EQ(dump_to_string(&f.shader), "if\nmov\nendif\npow\n");
  set_debug(nullptr);
}

struct scratch_dir {
  std::string path;
  scratch_dir() {
    const char *base = getenv("TEST_TMPDIR");
    // mkdtemp replaces the six X characters in place, so the template needs a writable buffer and
    // cannot be a literal. The resulting name is unique, which keeps parallel runs apart.
    std::string tmpl = std::string(base ? base : "/tmp") + "/pav_shader_dump_XXXXXX";
    path = mkdtemp(tmpl.data());
  }
  ~scratch_dir() {
    // The error_code overload reports failure without throwing, which matters in a destructor that
    // may run while a failed test is unwinding.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

std::string slurp(const std::string &path) {
  // A file that cannot be opened reads as an empty string, so a dump that was never written shows
  // up as a mismatch with the expected text.
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(BackendShader, DumpToPathWritesRegularFilesOnly) {
  set_debug(nullptr);
  scalar_fixture f;
  add_program(f);
  // The reference text is taken after the debug setting is cleared, because that setting decides
  // whether the lines carry indices.
  const std::string expected = dump_to_string(&f.shader);
  scratch_dir dir;

  // A new file, and an existing one, which is replaced.
  const std::string file = dir.path + "/dump.txt";
  pav_backend_shader_dump_to_path(&f.shader, file.c_str());
  EXPECT_EQ(slurp(file), expected);
  // The old contents are far longer than the dump, so a write that did not truncate the file would
  // leave trailing x characters. The temporary stream closes at the end of the statement, before
  // the dump opens the file.
  std::ofstream(file) << std::string(4096, 'x');
  pav_backend_shader_dump_to_path(&f.shader, file.c_str());
  EXPECT_EQ(slurp(file), expected);

  // A FIFO nobody reads would block an open for writing; the dump goes to standard error.
  const std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Capturing has to start before the dump and is ended by fetching the text, so every fallback
  // case below opens a capture of its own.
  testing::internal::CaptureStderr();
  pav_backend_shader_dump_to_path(&f.shader, fifo.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);

  // A link is not followed: its target keeps its contents.
  const std::string target = dir.path + "/target";
  std::ofstream(target) << "keep";
  const std::string link = dir.path + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  testing::internal::CaptureStderr();
  pav_backend_shader_dump_to_path(&f.shader, link.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
  // The captured text alone would not rule out a dump that also wrote through the link, so the
  // target is read back as well.
  EXPECT_EQ(slurp(target), "keep");

  // A directory, a path that cannot be created, and no path at all.
  for (const std::string &p : {dir.path, dir.path + "/missing/dump.txt"}) {
    testing::internal::CaptureStderr();
    pav_backend_shader_dump_to_path(&f.shader, p.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected) << p;
  }
  testing::internal::CaptureStderr();
  pav_backend_shader_dump_to_path(&f.shader, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
}

} // namespace
