// The disassembler: exact lines for the format's cases, labels, send descriptors, and the
// emitters' output printed without invalid fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "eu_fixture.h"
#include "korva/backend/isa/pav_compact.h"
#include "korva/backend/isa/pav_disasm.h"
#include "korva/backend/isa/pav_eu_flow.h"
#include "korva/backend/isa/pav_eu_send.h"

namespace {

// Collects what the disassembler writes to a FILE. Because text() flushes and leaves the stream
// open, it can be called more than once and returns everything written so far, so separate outputs
// need separate captures.
struct capture {
  char *buf = nullptr;
  size_t size = 0;
  // Must stay declared after buf and size: members are initialised in declaration order, and
  // open_memstream stores the addresses of both.
  FILE *f = open_memstream(&buf, &size);
  std::string text() {
    fflush(f);
    return std::string(buf, size);
  }
  ~capture() {
    // Closing comes first, since the stream still uses the buffer until then.
    fclose(f);
    free(buf);
  }
};

// Disassembles the instruction with index i, taking its offset as i * 16, so it fits only programs
// that have not been compacted. No labels are passed, so jump targets stay blank. The optional
// flag receives the disassembler's result, which is true when a field was invalid.
std::string disasm_one(eu_program &prog, int i, bool *invalid = nullptr) {
  capture c;
  bool bad = pav_disasm_insn(c.f, &prog.isa, &prog.at(i), false, uint32_t(i) * 16, nullptr);
  if (invalid)
    *invalid = bad;
  return c.text();
}

// Goes through the whole-program entry point, which works out the labels that disasm_one leaves
// blank.
std::string program_text(eu_program &prog) {
  capture c;
  pav_disassemble(&prog.isa, prog.p.store, 0, prog.p.next_insn_offset, c.f);
  return c.text();
}

// Pins the layout the other tests rely on: the destination starts at column 16, the first source
// at 32, the second at 48 and the options at 64.
TEST(Disasm, ColumnsOfAnAdd) {
  eu_program prog(70);
  pav_eu_emit_add(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0), pav_vec8_grf(4, 0));
  EXPECT_EQ(disasm_one(prog, 0),
            "add(8)          g2<1>F          g3<8,8,1>F      g4<8,8,1>F      { align1 1Q };\n");
}

TEST(Disasm, Predication) {
  eu_program prog(70);
  pav_eu_default_predicate(&prog.p, PAV_PREDICATE_NORMAL);
  pav_eu_emit_add(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0), pav_vec8_grf(4, 0));
  // Defaults persist from one emit to the next, so the second add keeps the normal predicate and
  // only its sign turns to minus.
  pav_eu_default_predicate_inverse(&prog.p, true);
  pav_eu_emit_add(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0), pav_vec8_grf(4, 0));
  EXPECT_EQ(disasm_one(prog, 0).substr(0, 16), "(+f0.0) add(8)  ");
  EXPECT_EQ(disasm_one(prog, 1).substr(0, 16), "(-f0.0) add(8)  ");
}

TEST(Disasm, FloatImmediate) {
  eu_program prog(70);
  // The raw bits come first and the value follows as a comment: 1.0f is 0x3f800000.
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_imm_f(1.0f));
  EXPECT_EQ(disasm_one(prog, 0),
            "mov(8)          g2<1>F          0x3f800000F      /* 1F */       { align1 1Q };\n");
}

TEST(Disasm, ImmediateTypes) {
  eu_program prog(80);
  pav_eu_emit_mov(&prog.p, pav_retype(pav_vec8_grf(2, 0), PAV_TYPE_D), pav_imm_d(-7));
  pav_eu_emit_mov(&prog.p, pav_retype(pav_vec8_grf(2, 0), PAV_TYPE_UD), pav_imm_ud(0x1234));
  pav_eu_emit_mov(&prog.p, pav_retype(pav_vec8_grf(2, 0), PAV_TYPE_W), pav_imm_w(-3));
  pav_eu_emit_mov(&prog.p, pav_retype(pav_vec8_grf(2, 0), PAV_TYPE_UW), pav_imm_uw(31));
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_imm_vf(0x30203000));
  pav_eu_emit_mov(&prog.p, pav_retype(pav_vec8_grf(2, 0), PAV_TYPE_DF), pav_imm_df(2.5));
  pav_eu_emit_mov(&prog.p, pav_retype(pav_vec8_grf(2, 0), PAV_TYPE_UQ), pav_imm_uq(0x1122334455667788ull));
  pav_eu_emit_mov(&prog.p, pav_retype(pav_vec8_grf(2, 0), PAV_TYPE_W), pav_imm_v(0x76543210));
  // The entries follow the order of the emits above, and each is compared at column 32, where the
  // first source begins.
  const char *want[] = {"-7D", "0x00001234UD", "-3W", "0x001fUW", "0x30203000VF", "0x4004000000000000DF",
                        "0x1122334455667788UQ", "0x76543210V"};
  for (int i = 0; i < 8; i++) {
    // Starts as true, so the check below passes only if the disassembler reported the line as
    // valid.
    bool invalid = true;
    std::string line = disasm_one(prog, i, &invalid);
    EXPECT_EQ(line.substr(32, strlen(want[i])), want[i]) << line;
    EXPECT_FALSE(invalid) << line;
  }
  // A VF immediate holds four 8-bit floats with the lowest byte first: 0x30203000 gives 0x00,
  // 0x30, 0x20, 0x30, printed as 0, 1, 0.5, 1.
  EXPECT_NE(disasm_one(prog, 4).find("/* [0F, 1F, 0.5F, 1F]VF */"), std::string::npos);
  EXPECT_NE(disasm_one(prog, 5).find("/* 2.5DF */"), std::string::npos);
}

TEST(Disasm, Align16SwizzlesAndWriteMasks) {
  eu_program prog(70);
  pav_eu_default_access_mode(&prog.p, PAV_ALIGN_16);
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));
  // The byte offset 16 prints as element 4 of a float register (16 / 4), so the operands become
  // g2.4 and g3.4.
  pav_eu_emit_mov(&prog.p, pav_writemask(pav_vec8_grf(2, 16), PAV_WRITEMASK_X | PAV_WRITEMASK_Z),
                  pav_set_swizzle(pav_vec8_grf(3, 16), PAV_SWIZZLE_XXXX));
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_set_swizzle(pav_vec8_grf(3, 0), pav_swizzle4(3, 2, 1, 0)));
  EXPECT_EQ(disasm_one(prog, 0),
            "mov(8)          g2<1>F          g3<4>F                          { align16 1Q };\n");
  // A swizzle that repeats one channel shortens to that channel, so XXXX prints as .x. The line
  // before shows that a full write mask and the identity swizzle print nothing.
  EXPECT_EQ(disasm_one(prog, 1).substr(0, 42), "mov(8)          g2.4<1>.xzF     g3.4<4>.xF");
  EXPECT_EQ(disasm_one(prog, 2).substr(32, 12), "g3<4>.wzyxF ");
}

TEST(Disasm, JumpsAndLabels) {
  eu_program prog(80);
  pav_eu_emit_if(&prog.p, 3);
  pav_eu_emit_nop(&prog.p);
  pav_eu_emit_else(&prog.p);
  pav_eu_emit_nop(&prog.p);
  pav_eu_emit_endif(&prog.p);
  // The IF is emitted before its ELSE and ENDIF exist, so its targets can be filled in only once
  // the whole construct is in place.
  pav_eu_patch_jump_targets(&prog.p, 0);
  std::string plain = disasm_one(prog, 0);
  EXPECT_EQ(plain.substr(0, 43), "(+f0.0) if(8)   JIP:                  UIP: ");
  std::string text = program_text(prog);
  EXPECT_NE(text.find("(+f0.0) if(8)   JIP:  LABEL1          UIP:  LABEL0"), std::string::npos) << text;
  EXPECT_NE(text.find("\nLABEL0:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nLABEL1:\n"), std::string::npos) << text;
  EXPECT_EQ(disasm_one(prog, 1), "nop                                                             ;\n");
  // Generation 5 prints the jump count and pop count.
  eu_program g5(50);
  pav_eu_emit_if(&g5.p, 3);
  pav_eu_emit_nop(&g5.p);
  pav_eu_emit_else(&g5.p);
  pav_eu_emit_nop(&g5.p);
  pav_eu_emit_endif(&g5.p);
  // A count of 6 in units of 8 bytes is 48 bytes, or three instructions: from the ELSE at index 2
  // to just past the ENDIF at index 4. No patching call is needed here, as the count is already
  // set when the ENDIF has been emitted.
  EXPECT_EQ(disasm_one(g5, 2).substr(0, 38), "else(8)         Jump: 6         Pop: 1");
  EXPECT_EQ(disasm_one(g5, 4).substr(0, 22), "endif(8)        Pop: 1");
}

// A jump across more than 32767 units of 8 bytes on generations 7 and 7.5: relayed as the code
// generators relay it, every jump of the listing names a label; written wrapped (no relays), the
// IF's targets lie before the program and print as their byte offsets. Generation 8 needs no
// relay.
TEST(Disasm, LongJumpsHaveLabels) {
  struct row {
    int verx10;
    bool relays;
    const char *if_line; // the IF's line up to its options
  };
  const row rows[] = {
      {70, true, nullptr},
      {75, true, nullptr},
      {80, false, nullptr},
      {75, false, "(+f0.0) if(8)   JIP:  byte -252256 (no label) UIP:  byte -252256 (no label)"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE("gen " + std::to_string(r.verx10) + (r.relays ? ", relayed" : ""));
    eu_program prog(r.verx10);
    pav_eu_emit_nop(&prog.p);
    pav_eu_emit_if(&prog.p, 3);
    // 17000 movs of two units each make 34000 units, just beyond the 32767 that a signed 16-bit
    // field can hold.
    for (unsigned k = 0; k < 17000; k++) {
      // Called before each mov, so that a relay can be placed while the open IF can still reach
      // it.
      if (r.relays)
        pav_eu_keep_jumps_in_reach(&prog.p);
      pav_eu_emit_mov(&prog.p, pav_vec8_grf(4, 0), pav_vec8_grf(3, 0));
    }
    pav_eu_emit_endif(&prog.p);
    pav_eu_emit_nop(&prog.p);
    pav_eu_patch_jump_targets(&prog.p, 0);
    const std::string text = program_text(prog);
    // The wrapped row has no labels to find, so it checks its one line and skips the checks below.
    if (r.if_line) {
      EXPECT_NE(text.find(r.if_line), std::string::npos) << text.substr(0, 400);
      continue;
    }
    EXPECT_EQ(text.find("no label"), std::string::npos);
    size_t jumps = 0;
    // Visits each JIP field of the listing, requires a label straight after it and counts it, so a
    // jump that vanished from the text would be noticed as well.
    for (size_t at = text.find("JIP: "); at != std::string::npos; at = text.find("JIP: ", at + 1), jumps++)
      EXPECT_EQ(text.compare(at, 11, "JIP:  LABEL"), 0) << text.substr(at, 60);
    // IF and ENDIF, and on 7 and 7.5 the relay's two ELSEs.
    EXPECT_EQ(jumps, r.verx10 >= 80 ? 2u : 4u);
  }
}

TEST(Disasm, SendsPrintTwoLines) {
  eu_program prog(80);
  pav_eu_emit_sampler_message(&prog.p, pav_vec8_grf(10, 0), -1, pav_vec8_grf(4, 0), 3, 5, 0, 4, 3, false, 1, 0);
  std::string text = disasm_one(prog, 0);
  size_t nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  std::string second = text.substr(nl + 1);
  // The descriptor goes on a second line, indented by 16 spaces so that it starts in the
  // destination column; the options close that line, not the first.
  EXPECT_EQ(second.substr(0, 32), "                sampler MsgDesc:");
  EXPECT_NE(second.find("sample SIMD8 Surface = 3 Sampler = 5  mlen 3 rlen 4"), std::string::npos) << second;
  EXPECT_EQ(second.substr(second.size() - 4), " };\n");
  EXPECT_NE(text.find("0x06"), std::string::npos);

  eu_program g7(70);
  pav_eu_emit_scratch_write(&g7.p, pav_message_reg(13), 2, 64);
  // The send is the third instruction that the scratch write emits, hence index 2. Two registers
  // of 32 bytes make the 4 owords in the text, and mlen 3 is one more than the registers written.
  std::string w = disasm_one(g7, 2);
  EXPECT_NE(w.find("data MsgDesc: (DC OWORD block write, bti 255, owords = 4, aligned = 0)  mlen 3 rlen 0"),
            std::string::npos)
      << w;
  eu_program u(70);
  pav_eu_emit_urb_write(&u.p, pav_null_reg(), 1, pav_message_reg(1), PAV_URB_WRITE_USE_CHANNEL_MASKS | PAV_URB_WRITE_EOT, 2,
                        0, 4, 1);
  std::string uw = disasm_one(u, 0);
  EXPECT_NE(uw.find("urb MsgDesc: offset 4 write HWord interleave  mlen 2 rlen 0"), std::string::npos) << uw;
  EXPECT_NE(uw.find("EOT };"), std::string::npos);
  eu_program m(50);
  pav_eu_emit_math_message(&m.p, pav_vec8_grf(4, 0), PAV_MATH_POW, 2, pav_vec1_grf(3, 0), 0);
  std::string mt = disasm_one(m, 0);
  EXPECT_NE(mt.find("math MsgDesc: pow scalar  mlen 2 rlen 1"), std::string::npos) << mt;
}

TEST(Disasm, InvalidFieldsAreMarkedAndPrintingGoesOn) {
  korva_device_info d = backend_devinfo(70);
  pav_isa_info isa;
  pav_isa_info_init(&isa, &d);
  pav_native_insn insn = {};
  pav_insn_set_bits(&insn, 6, 0, 127); // no row
  // The execution size field holds a power of two: 3 prints as (8), and the 7 used further down
  // would mean 128, which has no valid encoding.
  pav_insn_set_bits(&insn, 23, 21, 3);
  capture c;
  pav_disasm_insn(c.f, &isa, &insn, false, 0, nullptr);
  std::string text = c.text();
  EXPECT_EQ(text.rfind("illegal", 0), 0u);
  EXPECT_NE(text.find("(8)"), std::string::npos);
  EXPECT_NE(text.find("{ align1 1Q };"), std::string::npos);

  pav_native_insn bad = {};
  pav_insn_set_bits(&bad, 6, 0, 1); // mov
  pav_insn_set_bits(&bad, 23, 21, 7); // execution size 128
  capture c2;
  EXPECT_TRUE(pav_disasm_insn(c2.f, &isa, &bad, false, 0, nullptr));
  EXPECT_NE(c2.text().find("*** invalid execution size value 7 "), std::string::npos);
}

TEST(Disasm, CompactedInstructionsSayCompacted) {
  eu_program prog(80);
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));
  // Compaction halves the instruction to 8 bytes, so the listing is taken from program_text, which
  // does not assume 16 bytes per instruction.
  pav_eu_compact_program(&prog.p, 0, nullptr);
  std::string text = program_text(prog);
  EXPECT_NE(text.find("{ align1 1Q compacted };"), std::string::npos) << text;
}

TEST(Disasm, EmitterOutputHasNoInvalidFields) {
  for (const backend_device &dev : backend_devices()) {
    eu_program prog(dev.info);
    pav_eu_codegen *p = &prog.p;
    pav_eu_emit_mov(p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));
    pav_eu_emit_add(p, pav_retype(pav_vec8_grf(2, 0), PAV_TYPE_D), pav_retype(pav_vec8_grf(3, 0), PAV_TYPE_D),
                    pav_imm_d(5));
    pav_eu_emit_cmp(p, pav_null_reg(), PAV_CONDITIONAL_L, pav_vec8_grf(3, 0), pav_imm_f(2.0f));
    pav_eu_emit_sel(p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0), pav_negate(pav_vec8_grf(4, 0)));
    // Math instructions and mad are emitted only from generation 6. The mad is emitted in align16
    // mode, and align1 is restored so that the instructions after it are the same on each device.
    if (dev.info.ver >= 6) {
      pav_eu_emit_math(p, pav_vec8_grf(2, 0), PAV_MATH_SQRT, pav_vec8_grf(3, 0), pav_null_reg());
      pav_eu_default_access_mode(p, PAV_ALIGN_16);
      pav_eu_emit_mad(p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0), pav_scalar(pav_vec8_grf(4, 0)), pav_vec8_grf(5, 0));
      pav_eu_default_access_mode(p, PAV_ALIGN_1);
    }
    pav_eu_emit_if(p, 3);
    pav_eu_emit_endif(p);
    pav_eu_emit_do(p, 3);
    pav_eu_emit_break(p);
    pav_eu_emit_while(p);
    pav_eu_emit_urb_write(p, pav_null_reg(), 1, pav_vec8_grf(0, 0), PAV_URB_WRITE_COMPLETE, 2, 0, 0, 0);
    pav_eu_emit_scratch_write(p, pav_message_reg(13), 1, 32);
    pav_eu_emit_fb_write(p, pav_message_reg(2), pav_vec8_grf(0, 0), 0, 0, 6, 0, false, true, true);
    pav_eu_emit_nop(p);
    pav_eu_patch_jump_targets(p, 0);
    // The count comes from the program and not from the calls above, because one emit can give
    // several instructions or none: a scratch write gives three on generation 7, and a DO gives
    // nothing from generation 6.
    for (uint32_t i = 0; i < p->nr_insn; i++) {
      bool invalid = true;
      std::string line = disasm_one(prog, int(i), &invalid);
      EXPECT_FALSE(invalid) << dev.name << " " << i << ": " << line;
      // The returned flag and the text are checked separately, since an invalid field is also
      // marked with *** in the line itself.
      EXPECT_EQ(line.find("***"), std::string::npos) << dev.name << ": " << line;
    }
  }
}

TEST(Disasm, ProgramEndAndWholeKernels) {
  eu_program prog(80);
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));
  pav_native_insn *send = pav_eu_next_insn(&prog.p, PAV_OPCODE_SEND);
  pav_eu_set_dest(&prog.p, send, pav_retype(pav_null_reg(), PAV_TYPE_UW));
  pav_eu_set_src0(&prog.p, send, pav_vec8_grf(100, 0)); // EOT from below g112: reported
  pav_eu_set_desc_imm(&prog.p, send, pav_message_desc(&prog.devinfo, 1, 0, false));
  // This bit is what ends the program. The send is the second instruction, so the end offset
  // includes it: 2 * 16 = 32, although 48 bytes were emitted.
  pav_insn_set(&prog.devinfo, send, PAV_F_EOT, 1);
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0)); // past the end
  EXPECT_EQ(pav_find_program_end(&prog.isa, prog.p.store, 0, prog.p.next_insn_offset), 32u);
  capture c;
  pav_disassemble_program(&prog.isa, prog.p.store, 0, prog.p.next_insn_offset, c.f);
  std::string text = c.text();
  size_t err = text.find("\tERROR: send with EOT must use g112-g127\n");
  ASSERT_NE(err, std::string::npos) << text;
  // The search starts at position 10 to step over the first mov, so a match could come only from
  // the one after the end.
  EXPECT_EQ(text.find("mov(8)", 10), std::string::npos); // the third instruction is not printed
}

} // namespace
