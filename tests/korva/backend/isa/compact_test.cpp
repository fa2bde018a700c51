// Compaction: single instructions both ways, whole programs with their jumps, relocations and
// annotation offsets, and the interpreter's channel paths before and after.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "eu_fixture.h"
#include "korva/backend/isa/pav_compact.h"
#include "korva/backend/isa/pav_eu_flow.h"
#include "korva/devinfo/korva_debug.h"
#include "eu_variety.h"
#include "native_flow_interp.h"

namespace {

// Holds KORVA_DEBUG at a given value, or unset for nullptr, while the object lives. Since the
// flags are re-read on entry and on exit, the object has to be declared before the compaction it
// is meant to affect. The destructor leaves the variable unset, so a later test in the same
// process starts without flags.
struct debug_flags {
  explicit debug_flags(const char *value) {
    if (value)
      setenv("KORVA_DEBUG", value, 1);
    else
      unsetenv("KORVA_DEBUG");
    korva_debug_init_once();
    // The explicit re-read makes the new value count even when an earlier test has already gone
    // through the one-time initialisation.
    korva_debug_read_env();
  }
  ~debug_flags() {
    unsetenv("KORVA_DEBUG");
    korva_debug_read_env();
  }
};

pav_hw_reg d_reg(unsigned nr) { return pav_retype(pav_vec8_grf(nr, 0), PAV_TYPE_D); }
pav_hw_reg ud_reg(unsigned nr) { return pav_retype(pav_vec8_grf(nr, 0), PAV_TYPE_UD); }

// A table miss is no failure here: an instruction that does not compact is skipped, and one that
// does must expand to the same 16 bytes. The table functions are called directly, so the program
// itself is not rewritten and the indices stay valid throughout the loop.
TEST(Compact, RoundTripOfGeneratedInstructions) {
  for (const char *name : {"gen70", "gen75", "gen80", "gen80lp"}) {
    eu_program prog(backend_device_named(name));
    emit_variety(prog);
    // Jump fields get their final values first, so the round trip covers the words a finished
    // program would hold.
    pav_eu_patch_jump_targets(&prog.p, 0);
    pav_compact_tables t;
    ASSERT_TRUE(pav_compact_tables_init(&t, &prog.isa));
    unsigned compacted = 0;
    for (uint32_t i = 0; i < prog.p.nr_insn; i++) {
      pav_compacted_insn c;
      if (!pav_compact_insn(&t, &c, &prog.at(i)))
        continue;
      compacted++;
      EXPECT_TRUE(pav_insn_is_compacted(&c));
      pav_native_insn back;
      ASSERT_TRUE(pav_uncompact_insn(&prog.isa, &back, &c));
      EXPECT_EQ(memcmp(&back, &prog.at(i), 16), 0) << name << " instruction " << i << std::hex << " "
                                                   << prog.at(i).dw[0] << " " << prog.at(i).dw[1] << " "
                                                   << prog.at(i).dw[2] << " " << prog.at(i).dw[3];
    }
    // Without a lower bound the test would pass with nothing compacted at all.
    EXPECT_GE(compacted, 10u) << name;
  }
}

// On these generations the table setup and the expansion both report false, and compacting a
// program is a no-op: the single mov keeps its 16 bytes, with neither a shorter form nor padding.
TEST(Compact, UnsupportedGenerations) {
  for (int verx10 : {40, 45, 50, 60}) {
    eu_program prog(verx10);
    pav_compact_tables t;
    EXPECT_FALSE(pav_compact_tables_init(&t, &prog.isa));
    pav_compacted_insn c = {{0x20000001, 0}};
    pav_native_insn out;
    EXPECT_FALSE(pav_uncompact_insn(&prog.isa, &out, &c));
    pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));
    pav_eu_compact_program(&prog.p, 0, nullptr);
    EXPECT_EQ(prog.p.next_insn_offset, 16u);
    EXPECT_FALSE(pav_insn_is_compacted(&prog.at(0)));
  }
}

// Three one- or two-instruction programs: one that shrinks and is padded, one the tables cannot
// express, and one where the debug flag turns compaction off.
TEST(Compact, SmallPrograms) {
  {
    eu_program prog(70);
    pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));
    pav_eu_compact_program(&prog.p, 0, nullptr);
    EXPECT_EQ(prog.p.next_insn_offset, 16u);
    // The compacted mov and the compacted nop fill one 16-byte unit, so the count stays 1 although
    // the store now holds two instructions.
    EXPECT_EQ(prog.p.nr_insn, 1u);
    // Compacted instructions lie 8 bytes apart, so the store is walked by bytes rather than
    // through prog.at, which steps by 16.
    const uint8_t *b = (const uint8_t *)prog.p.store;
    EXPECT_TRUE(pav_insn_is_compacted(b));
    EXPECT_TRUE(pav_insn_is_compacted(b + 8));
    pav_compacted_insn nop;
    memcpy(&nop, b + 8, 8);
    EXPECT_EQ(nop.dw[0], 0x2000007eu);
    EXPECT_EQ(nop.dw[1], 0u);
  }
  {
    // Nothing in the tables matches a source-0 register number with a swizzle like this one.
    eu_program prog(70);
    pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_stride(pav_vec8_grf(3, 4), PAV_VSTRIDE_32, PAV_WIDTH_16, PAV_HSTRIDE_4));
    // Compaction rewrites the store in place, so the comparison needs a copy taken beforehand.
    pav_native_insn before = prog.at(0);
    pav_eu_compact_program(&prog.p, 0, nullptr);
    EXPECT_EQ(prog.p.next_insn_offset, 16u);
    EXPECT_EQ(memcmp(&before, &prog.at(0), 16), 0);
  }
  {
    // The same mov shrinks in the first block, so the unchanged 32 bytes here are due to the flag
    // and not to a table miss.
    debug_flags flags("nocompact");
    eu_program prog(80);
    pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));
    pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));
    std::vector<uint8_t> before((uint8_t *)prog.p.store, (uint8_t *)prog.p.store + 32);
    pav_eu_compact_program(&prog.p, 0, nullptr);
    EXPECT_EQ(prog.p.next_insn_offset, 32u);
    EXPECT_EQ(memcmp(before.data(), prog.p.store, 32), 0);
  }
}

// Probes both ends of the immediate range that compacts: -4096 and 4095 fit, 4096 is one too many.
// The full-size instruction in second place also shifts the later ones, so their offsets become 0,
// 8, 24 and 32.
TEST(Compact, Immediates) {
  for (int verx10 : {70, 80}) {
    eu_program prog(verx10);
    pav_eu_emit_mov(&prog.p, d_reg(2), pav_imm_d(-5));
    pav_eu_emit_mov(&prog.p, d_reg(2), pav_imm_d(4096));
    pav_eu_emit_mov(&prog.p, d_reg(2), pav_imm_d(-4096));
    pav_eu_emit_mov(&prog.p, d_reg(2), pav_imm_d(4095));
    pav_eu_compact_program(&prog.p, 0, nullptr);
    const uint8_t *b = (const uint8_t *)prog.p.store;
    // -5 compacted, 4096 full, -4096 and 4095 compacted: 8 + 16 + 8 + 8 bytes.
    ASSERT_EQ(prog.p.next_insn_offset, 40u + 8u) << verx10; // padded with a compacted nop
    ASSERT_TRUE(pav_insn_is_compacted(b));
    ASSERT_FALSE(pav_insn_is_compacted(b + 8));
    ASSERT_TRUE(pav_insn_is_compacted(b + 24));
    ASSERT_TRUE(pav_insn_is_compacted(b + 32));
    pav_compacted_insn c;
    pav_native_insn full;
    memcpy(&c, b, 8);
    ASSERT_TRUE(pav_uncompact_insn(&prog.isa, &full, &c));
    // The expansion restores the sign: 0xfffffffb is -5 in 32 bits.
    EXPECT_EQ(full.dw[3], 0xfffffffbu);
    // The mov was emitted with D operands. Copying 32 bits unchanged gives the same result under
    // UD, so the types may differ after expansion, and the test checks fields instead of all 16
    // bytes.
    EXPECT_EQ(pav_insn_get(&prog.devinfo, &full, PAV_F_DST_HW_TYPE), 0u); // retyped UD
    EXPECT_EQ(pav_insn_get(&prog.devinfo, &full, PAV_F_SRC0_HW_TYPE), 0u);
    memcpy(&c, b + 24, 8);
    ASSERT_TRUE(pav_uncompact_insn(&prog.isa, &full, &c));
    EXPECT_EQ(int32_t(full.dw[3]), -4096);
  }
}

// Emits two sends that differ in the end-of-thread bit alone; the second, which ends the thread,
// must be refused by the compactor.
TEST(Compact, SendWithEndOfThreadStaysWhole) {
  eu_program prog(80);
  for (bool eot : {false, true}) {
    pav_native_insn *send = pav_eu_next_insn(&prog.p, PAV_OPCODE_SEND);
    pav_eu_set_dest(&prog.p, send, pav_retype(pav_null_reg(), PAV_TYPE_UW));
    pav_eu_set_src0(&prog.p, send, pav_vec8_grf(112, 0));
    pav_eu_set_desc_imm(&prog.p, send, 0);
    pav_insn_set(&prog.devinfo, send, PAV_F_EOT, eot);
  }
  pav_compact_tables t;
  pav_compact_tables_init(&t, &prog.isa);
  pav_compacted_insn c;
  EXPECT_FALSE(pav_compact_insn(&t, &c, &prog.at(1)));
  // Clearing the bit in a copy has to give the first send's bytes, which shows that no other field
  // sets the two apart.
  pav_native_insn plain = prog.at(1);
  pav_insn_set(&prog.devinfo, &plain, PAV_F_EOT, 0);
  EXPECT_EQ(memcmp(&plain, &prog.at(0), 16), 0);
}

// The three-source fields as the compact form lays them out: control bits 0-20 at 8-28 and
// 21-23 at 32-34; source low word bits 0-18 at 37-55, 19-26 at 65-72, 27-31 at 86-90; high
// word bits 0-2 at 91-93, 3-10 at 107-114, 11 at 83, 12 at 104, 13 at 125.
void put_3src_values(pav_native_insn *insn, uint32_t control, uint32_t lo, uint32_t hi) {
  // Scatters three packed values over the instruction. With lo = 0x2720f008, bits 37-55 get
  // 0xf008, bits 65-72 get 0xe4 and bits 86-90 get 4; with hi = 0x727, bits 91-93 get 7, bits
  // 107-114 get 0xe4 and the three single bits get 0. The top part of control is not masked, so
  // control must stay below 1 << 24.
  pav_insn_set_bits(insn, 28, 8, control & 0x1fffff);
  pav_insn_set_bits(insn, 34, 32, control >> 21);
  pav_insn_set_bits(insn, 55, 37, lo & 0x7ffff);
  pav_insn_set_bits(insn, 72, 65, (lo >> 19) & 0xff);
  pav_insn_set_bits(insn, 90, 86, lo >> 27);
  pav_insn_set_bits(insn, 93, 91, hi & 7);
  pav_insn_set_bits(insn, 114, 107, (hi >> 3) & 0xff);
  pav_insn_set_bits(insn, 83, 83, (hi >> 11) & 1);
  pav_insn_set_bits(insn, 104, 104, (hi >> 12) & 1);
  pav_insn_set_bits(insn, 125, 125, (hi >> 13) & 1);
}

// Builds the mad bit by bit from a zeroed instruction, so that every field outside the compact
// form is known to be zero and the byte comparison after expansion is exact.
TEST(Compact, ThreeSourceOnGeneration8) {
  korva_device_info d = backend_devinfo(80);
  pav_isa_info isa;
  pav_isa_info_init(&isa, &d);
  pav_compact_tables t;
  ASSERT_TRUE(pav_compact_tables_init(&t, &isa));
  pav_native_insn insn = {};
  pav_insn_set_bits(&insn, 6, 0, 91); // mad
  put_3src_values(&insn, 0x6001, 0x2720f008, 0x727);
  pav_insn_set_bits(&insn, 62, 56, 0x45);  // destination register
  pav_insn_set_bits(&insn, 82, 76, 0x12);  // source 0 register
  pav_insn_set_bits(&insn, 103, 97, 0x34); // source 1 register
  pav_insn_set_bits(&insn, 124, 118, 0x56);
  pav_compacted_insn c;
  ASSERT_TRUE(pav_compact_insn(&t, &c, &insn));
  // Two bits are enough to index a four-entry table; the values chosen above select entries 1 and
  // 2.
  EXPECT_EQ((c.dw[0] >> 8) & 3, 1u);
  EXPECT_EQ((c.dw[0] >> 10) & 3, 2u);
  pav_native_insn back;
  ASSERT_TRUE(pav_uncompact_insn(&isa, &back, &c));
  EXPECT_EQ(memcmp(&back, &insn, 16), 0);
  // A value outside the four-entry tables does not compact; nor do bits 35-36 off the
  // low-power platform.
  pav_native_insn other = insn;
  put_3src_values(&other, 0x6002, 0x2720f008, 0x727);
  EXPECT_FALSE(pav_compact_insn(&t, &c, &other));
  // Starting again from the good instruction keeps the cases apart: this one fails on bit 35
  // alone, not on the control value changed before.
  other = insn;
  pav_insn_set_bits(&other, 35, 35, 1);
  EXPECT_FALSE(pav_compact_insn(&t, &c, &other));
  // Generation 7 never compacts three-source instructions.
  korva_device_info g7 = backend_devinfo(70);
  pav_isa_info isa7;
  pav_isa_info_init(&isa7, &g7);
  pav_compact_tables t7;
  pav_compact_tables_init(&t7, &isa7);
  // The instruction is the very one that compacted on generation 8, so the refusal comes from the
  // generation.
  EXPECT_FALSE(pav_compact_insn(&t7, &c, &insn));
}

// Compacting a program goes further than the table lookup: a result that does not expand to the
// original is dropped and the full instruction kept. With no dump flag set this happens silently.
TEST(Compact, MismatchKeepsTheFullFormWithoutDumpFlags) {
  debug_flags flags(nullptr);
  eu_program prog(70);
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));
  // An ordinary mov after the marked one shows that a rejected instruction does not stop the rest
  // from shrinking.
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));
  // Bit 7 has no place in the compact form: a compaction would lose it.
  pav_insn_set_bits(&prog.at(0), 7, 7, 1);
  pav_native_insn marked = prog.at(0);
  pav_compact_tables t;
  pav_compact_tables_init(&t, &prog.isa);
  pav_compacted_insn c;
  ASSERT_TRUE(pav_compact_insn(&t, &c, &marked)); // the tables alone would accept it
  testing::internal::CaptureStderr();
  pav_eu_compact_program(&prog.p, 0, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(memcmp(&prog.at(0), &marked, 16), 0);
  EXPECT_EQ(prog.p.next_insn_offset, 32u); // 16 full + 8 compacted + 8 nop
}

// The same lost bit with a dump flag set: the mismatch is now described on stderr, down to the bit
// and its two states, and the instruction still stays whole. The text is searched by substring, so
// other output around it does no harm.
TEST(Compact, MismatchIsReportedWithDumpFlags) {
  debug_flags flags("fs");
  eu_program prog(70);
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));
  pav_insn_set_bits(&prog.at(0), 7, 7, 1);
  testing::internal::CaptureStderr();
  pav_eu_compact_program(&prog.p, 0, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Instruction compact/uncompact changed (gen7):\n"), std::string::npos);
  EXPECT_NE(err.find("  bit 7, set to unset\n"), std::string::npos);
  EXPECT_FALSE(pav_insn_is_compacted(prog.p.store));
}

// Jump distances count 8-byte units. Before compaction the endif lies at byte 64, hence 8.
// Afterwards the if takes 16 bytes and the three movs 8, 16 and 8, so the endif lies at byte 48
// and the distance is 6. Without an else both targets are that endif.
TEST(Compact, ForwardIfShrinks) {
  eu_program prog(70);
  pav_eu_emit_if(&prog.p, 3);
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0)); // compacts
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_stride(pav_vec8_grf(3, 4), 6, 4, 3)); // stays whole
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(4, 0), pav_vec8_grf(5, 0)); // compacts
  pav_eu_emit_endif(&prog.p);
  pav_eu_patch_jump_targets(&prog.p, 0);
  ASSERT_EQ(prog.get(0, PAV_F_JIP), 8u);
  pav_eu_compact_program(&prog.p, 0, nullptr);
  ASSERT_FALSE(pav_insn_is_compacted(prog.p.store));
  EXPECT_EQ(prog.get(0, PAV_F_JIP), 6u);
  EXPECT_EQ(prog.get(0, PAV_F_UIP), 6u);
}

// Offsets recorded outside the instructions must follow them. The movs at 0, 16, 32, 48 and 64
// land at 0, 8, 16, 32 and 40, and the end moves from 80 to 56.
TEST(Compact, RelocationsAndAnnotationGroupsMove) {
  eu_program prog(80);
  pav_disasm_info *info = pav_disasm_info_create(&prog.isa, nullptr);
  pav_disasm_info_new_group(info, 0);
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));             // 0: compacts
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(4, 0));             // 16: compacts
  pav_disasm_info_new_group(info, 32);
  pav_eu_emit_mov_reloc_imm(&prog.p, ud_reg(9), PAV_TYPE_UD, 5);                 // 32: immediate too big
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));             // 48: compacts
  pav_disasm_info_new_group(info, 64);
  pav_eu_emit_mov_reloc_imm(&prog.p, ud_reg(9), PAV_TYPE_UD, 6);                 // 64
  pav_disasm_info_new_group(info, 80);                                           // end marker
  pav_eu_compact_program(&prog.p, 0, info);
  uint32_t count;
  const pav_shader_reloc *relocs = pav_eu_take_relocs(&prog.p, &count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(relocs[0].offset, 16u);
  EXPECT_EQ(relocs[1].offset, 40u);
  // Finding the placeholder in the last word proves that the moved offset points at the start of
  // the full-size instruction it belongs to.
  EXPECT_EQ(((const pav_native_insn *)((uint8_t *)prog.p.store + relocs[1].offset))->dw[3], PAV_RELOC_PLACEHOLDER);
  uint32_t offsets[4];
  int i = 0;
  for (pav_disasm_group *g = info->first; g; g = g->next)
    offsets[i++] = g->offset;
  ASSERT_EQ(i, 4);
  EXPECT_EQ(offsets[0], 0u);
  EXPECT_EQ(offsets[1], 16u);
  EXPECT_EQ(offsets[2], 40u);
  // The end marker follows the last real instruction, at 40 + 16, and not the nop that pads the
  // program to 64 bytes.
  EXPECT_EQ(offsets[3], 56u);
  EXPECT_EQ(prog.p.next_insn_offset, 64u);
  memctx_free(info);
}

// A loop whose channels leave at different turns: r1 is the bound per channel, r2 the counter, r3
// the sum and r4 the result. A turn adds 10 while r2 is below 3 and otherwise 101, until r2
// reaches r1. For r1 = 4 the turns add 10, 10 and 101, the fourth breaks, and r4 is 121 + 7 = 128.
void loop_with_flow(eu_program &prog) {
  auto dr = [](unsigned n) { return pav_retype(pav_vec8_grf(n, 0), PAV_TYPE_D); };
  pav_hw_reg dnull = pav_retype(pav_null_reg(), PAV_TYPE_D);
  pav_eu_emit_mov(&prog.p, dr(2), pav_imm_d(0));
  pav_eu_emit_mov(&prog.p, dr(3), pav_imm_d(0));
  pav_eu_emit_do(&prog.p, 3);
  pav_eu_emit_add(&prog.p, dr(2), dr(2), pav_imm_d(1));
  pav_eu_emit_cmp(&prog.p, dnull, PAV_CONDITIONAL_GE, dr(2), dr(1));
  pav_eu_emit_if(&prog.p, 3);
  pav_eu_emit_break(&prog.p);
  pav_eu_emit_endif(&prog.p);
  pav_eu_emit_cmp(&prog.p, dnull, PAV_CONDITIONAL_L, dr(2), pav_imm_d(3));
  pav_eu_emit_if(&prog.p, 3);
  pav_eu_emit_add(&prog.p, dr(3), dr(3), pav_imm_d(10));
  // A mov that does not compact in either branch makes the branches shrink unevenly, so a jump
  // that was merely scaled would miss its target.
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(30, 0), pav_stride(pav_vec8_grf(31, 4), 6, 4, 3)); // whole
  // Channels that continue skip the add of 1 after the endif, which makes a wrong continue target
  // visible in r3.
  pav_eu_emit_continue(&prog.p);
  pav_eu_emit_else(&prog.p);
  pav_eu_emit_add(&prog.p, dr(3), dr(3), pav_imm_d(100));
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(30, 0), pav_stride(pav_vec8_grf(31, 4), 6, 4, 3));
  pav_eu_emit_endif(&prog.p);
  pav_eu_emit_add(&prog.p, dr(3), dr(3), pav_imm_d(1));
  pav_eu_emit_while(&prog.p);
  pav_eu_emit_add(&prog.p, dr(4), dr(3), pav_imm_d(7));
}

// Runs one program before and after compaction from the same register contents. Comparing the log
// of each channel as well as r4 catches a wrong path that happens to end in the right sum.
TEST(Compact, InterpreterPathsAreTheSameAfterCompaction) {
  for (const char *name : {"gen70", "gen75", "gen80", "gen80lp"}) {
    eu_program prog(backend_device_named(name));
    loop_with_flow(prog);
    pav_eu_patch_jump_targets(&prog.p, 0);
    // The first interpreter needs its own copy, as compaction overwrites the store.
    std::vector<uint8_t> before((uint8_t *)prog.p.store, (uint8_t *)prog.p.store + prog.p.next_insn_offset);
    auto run = [&](native_interp &vm) {
      // Bounds 0 to 7 make the channels diverge: channels 0 and 1 break in the first turn, channel
      // 7 in its seventh.
      for (unsigned c = 0; c < 8; c++)
        vm.grf[1][c] = c;
      return vm.run();
    };
    native_interp a(&prog.devinfo, &prog.isa, before.data(), uint32_t(before.size()), 8);
    ASSERT_TRUE(run(a)) << name << ": " << a.error;
    pav_eu_compact_program(&prog.p, 0, nullptr);
    std::vector<uint8_t> after((uint8_t *)prog.p.store, (uint8_t *)prog.p.store + prog.p.next_insn_offset);
    // If nothing had shrunk, the two runs would execute the same bytes and prove nothing.
    EXPECT_LT(after.size(), before.size()) << name;
    native_interp b(&prog.devinfo, &prog.isa, after.data(), uint32_t(after.size()), 8);
    ASSERT_TRUE(run(b)) << name << ": " << b.error;
    for (unsigned c = 0; c < 8; c++) {
      EXPECT_EQ(a.log[c], b.log[c]) << name << " channel " << c;
      EXPECT_EQ(a.grf[4][c], b.grf[4][c]) << name << " channel " << c;
    }
  }
}

// Searches take and return byte offsets, 16 per instruction. The numbers at the lines are
// instruction indices; a do emits no instruction on this generation, so a loop starts at the
// instruction after it.
TEST(Compact, LoopAndBlockEndSearches) {
  eu_program prog(70);
  pav_eu_emit_do(&prog.p, 3);
  pav_eu_emit_nop(&prog.p);      // 0
  pav_eu_emit_do(&prog.p, 3);
  pav_eu_emit_nop(&prog.p);      // 1
  pav_eu_emit_while(&prog.p);    // 2: inner
  pav_eu_emit_if(&prog.p, 3);    // 3
  pav_eu_emit_nop(&prog.p);      // 4
  pav_eu_emit_endif(&prog.p);    // 5
  pav_eu_emit_while(&prog.p);    // 6: outer
  EXPECT_EQ(pav_find_loop_end(&prog.p, 0), 96u);
  EXPECT_EQ(pav_find_loop_end(&prog.p, 16), 32u);
  // The search from offset 0 also passes the endif at 80, since its if lies after the start and
  // the block is nested.
  EXPECT_EQ(pav_find_next_block_end(&prog.p, 0), 96u); // the inner WHILE is skipped
  EXPECT_EQ(pav_find_next_block_end(&prog.p, 64), 80u);
  // Nothing encloses the outer WHILE, and 0 stands for no block end found.
  EXPECT_EQ(pav_find_next_block_end(&prog.p, 96), 0u);
}

} // namespace
