// The validator's framework: the program walk, the four first check groups, the shared
// predicates, and the lines attached to annotation groups.
#include <gtest/gtest.h>

#include <string>

#include "eu_fixture.h"
#include "korva/backend/isa/pav_compact.h"
#include "korva/backend/isa/pav_disasm_info.h"
#include "korva/backend/isa/pav_eu_flow.h"
#include "korva/backend/isa/pav_validate.h"

namespace {

// The validator's lines for one instruction, collected through an annotation record.
std::string errors_of(const pav_isa_info *isa, const pav_native_insn &insn, bool *ok = nullptr) {
  // The instruction is judged as a program of its own, bytes 0 to 16. The group at 0 collects its
  // errors and the one at 16 marks where it ends, so both must exist before the validator runs.
  pav_disasm_info *info = pav_disasm_info_create(isa, nullptr);
  pav_disasm_info_new_group(info, 0);
  pav_disasm_info_new_group(info, 16);
  bool passed = pav_validate_instruction(isa, &insn, 0, 16, info);
  if (ok)
    *ok = passed;
  // A group without errors has a null error pointer, which becomes "" here so that a passing
  // instruction compares equal to an empty string. The text is copied before the free because it
  // goes away with the annotation record.
  std::string out = info->first->error ? info->first->error : "";
  memctx_free(info);
  return out;
}

// Each error is one such line, and several for one instruction stand one after the other, so tests
// build the expected text by adding calls in the order of the reports.
std::string line(const char *m) { return std::string("\tERROR: ") + m + "\n"; }

// Returns a copy of the instruction just emitted, so a test can damage its fields while the
// program keeps the original. The destination is fixed; only the sources vary.
pav_native_insn add_insn(eu_program &prog, pav_hw_reg s0, pav_hw_reg s1) {
  pav_eu_emit_add(&prog.p, pav_vec8_grf(2, 0), s0, s1);
  return prog.at(int(prog.p.nr_insn) - 1);
}

TEST(Validate, EmptyRangeAndValidPrograms) {
  for (const backend_device &dev : backend_devices()) {
    eu_program prog(dev.info);
    // Start equals end, and nothing has been emitted yet: an empty range passes without an
    // instruction to look at.
    EXPECT_TRUE(pav_validate_program(&prog.isa, prog.p.store, 16, 16, nullptr));
    pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));
    pav_eu_emit_add(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0), pav_imm_f(1.0f));
    pav_eu_emit_if(&prog.p, 3);
    pav_eu_emit_endif(&prog.p);
    // The order matters: the IF and ENDIF need their distances before compaction, which may
    // shorten instructions, and the end of the range is read after it, when next_insn_offset
    // counts the bytes really left.
    pav_eu_patch_jump_targets(&prog.p, 0);
    pav_eu_compact_program(&prog.p, 0, nullptr);
    EXPECT_TRUE(pav_validate_program(&prog.isa, prog.p.store, 0, prog.p.next_insn_offset, nullptr)) << dev.name;
  }
}

TEST(Validate, UnsupportedAndInvalidValuesStandAlone) {
  korva_device_info d = backend_devinfo(70);
  pav_isa_info isa;
  pav_isa_info_init(&isa, &d);
  pav_native_insn none = {};
  // Sets bits 6 down to 0, the opcode, to all ones. The comparison is exact, so an opcode the
  // device lacks must yield this one line and end the checks for that instruction.
  pav_insn_set_bits(&none, 6, 0, 127);
  bool ok = true;
  EXPECT_EQ(errors_of(&isa, none, &ok), line("Instruction not supported on this Gen"));
  EXPECT_FALSE(ok);
  pav_native_insn illegal = {};
  EXPECT_EQ(errors_of(&isa, illegal), line("Instruction not supported on this Gen"));

  // The execution size occupies three bits, 23 down to 21, so these are its two highest values.
  for (unsigned size : {6u, 7u}) {
    eu_program prog(70);
    // Both sources null too: only the execution size is reported.
    pav_native_insn insn = add_insn(prog, pav_null_reg(), pav_null_reg());
    pav_insn_set_bits(&insn, 23, 21, size);
    EXPECT_EQ(errors_of(&prog.isa, insn), line("invalid execution size"));
  }
  eu_program prog(70);
  // This points at the instruction inside the program, so the edit of its size below changes the
  // same SEND that was accepted just before.
  pav_native_insn *send = pav_eu_next_insn(&prog.p, PAV_OPCODE_SEND);
  pav_eu_set_dest(&prog.p, send, pav_message_reg(2)); // a register file that is otherwise refused
  pav_eu_set_src0(&prog.p, send, pav_vec8_grf(2, 0));
  pav_eu_set_desc_imm(&prog.p, send, 0);
  EXPECT_EQ(errors_of(&prog.isa, *send), "");
  // A SEND skips the register file check that the message register would fail, but not the check
  // of the execution size.
  pav_insn_set_bits(send, 23, 21, 6);
  EXPECT_EQ(errors_of(&prog.isa, *send), line("invalid execution size"));
}

TEST(Validate, ThreeSourceInAlign1) {
  for (int verx10 : {60, 70, 80}) {
    eu_program prog(verx10);
    pav_eu_emit_mad(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0), pav_vec8_grf(4, 0), pav_vec8_grf(5, 0));
    EXPECT_EQ(errors_of(&prog.isa, prog.at(0)), line("Align1 mode not allowed on Gen < 10")) << verx10;
    // The default applies to instructions emitted from here on. The same MAD is emitted again as
    // instruction 1, and the access mode alone turns the refusal into a pass.
    pav_eu_default_access_mode(&prog.p, PAV_ALIGN_16);
    pav_eu_emit_mad(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0), pav_vec8_grf(4, 0), pav_vec8_grf(5, 0));
    EXPECT_EQ(errors_of(&prog.isa, prog.at(1)), "") << verx10;
    if (verx10 >= 80) { // generation 7's two-bit type fields have no code without a type
      pav_native_insn bad = prog.at(1);
      pav_insn_set(&prog.devinfo, &bad, PAV_F_3SRC_SRC_TYPE, 7);
      EXPECT_EQ(errors_of(&prog.isa, bad), line("invalid register type encoding"));
    }
  }
}

TEST(Validate, RegisterFileBeforeTypes) {
  eu_program g7(70);
  pav_native_insn insn = add_insn(g7, pav_vec8_grf(3, 0), pav_vec8_grf(4, 0));
  // Both a bad file and a bad type are planted, and only the file may be reported. What a type
  // code means depends on the register file, so types are not judged once a file is invalid.
  pav_insn_set(&g7.devinfo, &insn, PAV_F_SRC0_REG_FILE, PAV_MESSAGE_REGISTER_FILE);
  pav_insn_set(&g7.devinfo, &insn, PAV_F_DST_HW_TYPE, 6 + 1); // a code with no type on generation 7
  EXPECT_EQ(errors_of(&g7.isa, insn), line("invalid register file encoding"));
  eu_program g6(60);
  // Generation 6 accepts a message register as a source, the file refused on generation 7 above,
  // so here the bad type is the first thing left to report.
  pav_native_insn i6 = add_insn(g6, pav_message_reg(3), pav_vec8_grf(4, 0));
  EXPECT_EQ(errors_of(&g6.isa, i6), "");
  pav_insn_set(&g6.devinfo, &i6, PAV_F_DST_HW_TYPE, 6);
  EXPECT_EQ(errors_of(&g6.isa, i6), line("invalid register type encoding"));
}

TEST(Validate, NullSources) {
  eu_program prog(80);
  pav_native_insn both = add_insn(prog, pav_null_reg(), pav_null_reg());
  // Unlike the encoding checks, the operand checks do not stop at the first finding: both null
  // sources are listed, source 0 first.
  EXPECT_EQ(errors_of(&prog.isa, both), line("src0 is null") + line("src1 is null"));
  // Source 1's address mode is not consulted; source 0 indirect is not null.
  pav_native_insn ind = both;
  pav_insn_set(&prog.devinfo, &ind, PAV_F_SRC1_ADDR_MODE, 1);
  pav_insn_set(&prog.devinfo, &ind, PAV_F_SRC0_ADDR_MODE, 1);
  EXPECT_EQ(errors_of(&prog.isa, ind), line("src1 is null"));
  // A MOV has one source, so a null there gives a single line and nothing is said of source 1. It
  // is instruction 1, after the ADD.
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_null_reg());
  EXPECT_EQ(errors_of(&prog.isa, prog.at(1)), line("src0 is null"));
}

// Builds a SEND whose descriptor holds the message length from bit 25 and the response length from
// bit 20: lengths 6 and 8 give 0x0c800000. A response length above 31 would spill into the message
// length. The result is a copy.
pav_native_insn send_insn(eu_program &prog, unsigned dst, unsigned src, unsigned mlen, unsigned rlen, bool eot) {
  pav_native_insn *send = pav_eu_next_insn(&prog.p, PAV_OPCODE_SEND);
  pav_eu_set_dest(&prog.p, send, pav_retype(pav_vec8_grf(dst, 0), PAV_TYPE_UW));
  pav_eu_set_src0(&prog.p, send, pav_vec8_grf(src, 0));
  pav_eu_set_desc_imm(&prog.p, send, mlen << 25 | rlen << 20);
  pav_insn_set(&prog.devinfo, send, PAV_F_EOT, eot);
  return *send;
}

TEST(Validate, SendRestrictions) {
  eu_program g8(80);
  const char *r127 = "r127 must not be used for return address when there is a src and dest overlap";
  // The response fills r120 to r127 and the message is read from r115 to r120, so they share r120
  // while r127 is written.
  EXPECT_EQ(errors_of(&g8.isa, send_insn(g8, 120, 115, 6, 8, false)), line(r127));
  // The message now ends at r115. The response still writes r127, but without an overlap that is
  // allowed.
  EXPECT_EQ(errors_of(&g8.isa, send_insn(g8, 120, 110, 6, 8, false)), "");
  for (int verx10 : {60, 70, 80}) {
    eu_program prog(verx10);
    // Register 111 is one below the range required for a final SEND. Generation 6 has no such rule
    // and accepts it; 112, the lowest register allowed, passes on all three.
    std::string want = verx10 >= 70 ? line("send with EOT must use g112-g127") : "";
    EXPECT_EQ(errors_of(&prog.isa, send_insn(prog, 10, 111, 1, 0, true)), want) << verx10;
    EXPECT_EQ(errors_of(&prog.isa, send_insn(prog, 10, 112, 1, 0, true)), "") << verx10;
  }
  eu_program g7(70);
  pav_native_insn ind = send_insn(g7, 10, 20, 1, 1, false);
  // Two rules are broken at once and both are reported, the addressing mode before the register
  // file.
  pav_insn_set(&g7.devinfo, &ind, PAV_F_SRC0_ADDR_MODE, 1);
  pav_insn_set(&g7.devinfo, &ind, PAV_F_SRC0_REG_FILE, PAV_ARCHITECTURE_REGISTER_FILE);
  EXPECT_EQ(errors_of(&g7.isa, ind), line("send must use direct addressing") + line("send from non-GRF"));
}

// The walk judges an instruction like one that passed before it only where they differ in no
// register number or immediate a rule reads: a second instruction that differs from a valid first
// one only in such a field is still reported, at its own offset.
TEST(Validate, WalkJudgesEveryFieldARuleReads) {
  // The table below needs a generation 8 type code before any program exists, so the device
  // description is made separately.
  const korva_device_info g8 = backend_devinfo(80);
  struct {
    int verx10;
    pav_native_insn (*first)(eu_program &);
    pav_insn_field field; // of the second instruction, otherwise the first's copy
    unsigned value;
    const char *message;
  } cases[] = {
    {80, [](eu_program &p) { return send_insn(p, 120, 110, 6, 8, false); }, PAV_F_SRC0_REG_NR, 115,
     "r127 must not be used for return address when there is a src and dest overlap"},
    {70, [](eu_program &p) { return send_insn(p, 10, 112, 1, 0, true); }, PAV_F_SRC0_REG_NR, 111,
     "send with EOT must use g112-g127"},
    {80, [](eu_program &p) { return send_insn(p, 10, 112, 1, 0, true); }, PAV_F_SRC0_REG_NR, 111,
     "send with EOT must use g112-g127"},
    {80,
     [](eu_program &p) {
       // The accumulator is chosen because it lies in the same register file as the null register:
       // changing the register number alone then turns a valid source into a null one.
       return add_insn(p, pav_vec8_grf(3, 0), pav_vec8_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_ACCUMULATOR, 0));
     },
     PAV_F_SRC1_REG_NR, PAV_ARF_NULL, "src1 is null"},
    {80, [](eu_program &p) { return add_insn(p, pav_vec8_grf(3, 0), pav_imm_f(1.0f)); }, PAV_F_SRC1_HW_TYPE,
     unsigned(pav_reg_type_hw_code(&g8, PAV_IMMEDIATE_VALUE, PAV_TYPE_V)),
     "Destination must have stride equivalent to word in order to use the V or UV type"},
  };
  for (const auto &c : cases) {
    eu_program prog(c.verx10);
    pav_native_insn program[3] = {c.first(prog)};
    // The altered copy stands between two valid ones, so it is judged right after an instruction
    // that passed and differs from it in one field.
    program[1] = program[0];
    pav_insn_set(&prog.devinfo, &program[1], c.field, c.value);
    program[2] = program[0];
    char reason[256];
    // The first 16 bytes alone must pass, which proves that the changed field, not the instruction
    // it was copied from, causes the failure below.
    EXPECT_TRUE(pav_validate_program_reason(&prog.isa, program, 0, 16, nullptr, reason, sizeof(reason)))
      << c.verx10 << " " << reason;
    EXPECT_FALSE(pav_validate_program_reason(&prog.isa, program, 0, 48, nullptr, reason, sizeof(reason)))
      << c.verx10 << " " << c.message;
    // The whole string is compared, so the reason must carry the offset of the second instruction
    // and nothing from the valid third one.
    EXPECT_EQ(std::string(reason), std::string("at byte 16: ") + c.message) << c.verx10;
  }
}

TEST(Validate, ExecutionType) {
  // The count n selects a MOV or an ADD; with one source, s1 is unused. UD with W executes as D,
  // and two byte sources as W. A half-float source moved to D executes as D, so the destination
  // can decide. F mixed with D gives F on generation 5 but D on generation 6.
  struct { int verx10; unsigned dst, s0, s1; int n; int want; } cases[] = {
    {80, PAV_TYPE_F, PAV_TYPE_F, PAV_TYPE_HF, 2, PAV_TYPE_F},
    {80, PAV_TYPE_D, PAV_TYPE_UD, PAV_TYPE_W, 2, PAV_TYPE_D},
    {80, PAV_TYPE_W, PAV_TYPE_B, PAV_TYPE_UB, 2, PAV_TYPE_W},
    {80, PAV_TYPE_HF, PAV_TYPE_F, 0, 1, PAV_TYPE_F},
    {80, PAV_TYPE_D, PAV_TYPE_HF, 0, 1, PAV_TYPE_D},
    {50, PAV_TYPE_F, PAV_TYPE_F, PAV_TYPE_D, 2, PAV_TYPE_F},
    {60, PAV_TYPE_F, PAV_TYPE_F, PAV_TYPE_D, 2, PAV_TYPE_D},
  };
  for (auto c : cases) {
    eu_program prog(c.verx10);
    pav_hw_reg dst = pav_retype(pav_vec8_grf(2, 0), c.dst);
    if (c.n == 1)
      pav_eu_emit_mov(&prog.p, dst, pav_retype(pav_vec8_grf(3, 0), c.s0));
    else
      pav_eu_emit_add(&prog.p, dst, pav_retype(pav_vec8_grf(3, 0), c.s0), pav_retype(pav_vec8_grf(4, 0), c.s1));
    EXPECT_EQ(pav_inst_execution_type(&prog.isa, &prog.at(0)), c.want) << c.verx10 << " " << c.s0 << " " << c.s1;
  }
}

TEST(Validate, MovePredicates) {
  eu_program prog(80);
  // The checks below address these six instructions by position, 0 to 5, so one inserted between
  // them shifts every later index.
  pav_eu_emit_mov(&prog.p, pav_retype(pav_vec8_grf(2, 0), PAV_TYPE_UD), pav_retype(pav_vec8_grf(3, 0), PAV_TYPE_D));
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_negate(pav_vec8_grf(3, 0)));
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_imm_vf(0));
  pav_eu_emit_mov(&prog.p, pav_retype(pav_vec8_grf(2, 0), PAV_TYPE_HF), pav_vec8_grf(3, 0));
  pav_eu_emit_mac(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0), pav_vec8_grf(4, 0));
  pav_eu_emit_add(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0),
                  pav_vec8_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_ACCUMULATOR, 0));
  // Copying D to UD changes no bits and counts as raw. A negated source does not, nor does a
  // packed float immediate, even one of zero: the type decides, not the value.
  EXPECT_TRUE(pav_inst_is_raw_move(&prog.isa, &prog.at(0)));
  EXPECT_FALSE(pav_inst_is_raw_move(&prog.isa, &prog.at(1)));
  EXPECT_FALSE(pav_inst_is_raw_move(&prog.isa, &prog.at(2)));
  EXPECT_TRUE(pav_inst_is_mixed_float(&prog.isa, &prog.at(3)));
  EXPECT_FALSE(pav_inst_is_mixed_float(&prog.isa, &prog.at(0)));
  // MAC reads the accumulator implicitly, though none of its operands names it; the ADD after it
  // names it as source 1. Both must be recognised.
  EXPECT_TRUE(pav_inst_reads_accumulator(&prog.isa, &prog.at(4)));
  EXPECT_TRUE(pav_inst_reads_accumulator(&prog.isa, &prog.at(5)));
  EXPECT_FALSE(pav_inst_reads_accumulator(&prog.isa, &prog.at(0)));
  eu_program g7(70);
  pav_eu_emit_mov(&g7.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));
  EXPECT_FALSE(pav_inst_is_mixed_float(&g7.isa, &g7.at(0)));
}

TEST(Validate, ErrorsFollowTheirInstruction) {
  eu_program prog(80);
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));  // 0
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_null_reg());      // 16: reported
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));  // 32
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), pav_null_reg());      // 48: reported
  // Compaction moves the instructions, so it has to come before the groups are made: the end
  // marker uses the new length, 8 + 16 + 8 + 16 = 48 bytes.
  pav_eu_compact_program(&prog.p, 0, nullptr);
  pav_disasm_info *info = pav_disasm_info_create(&prog.isa, nullptr);
  pav_disasm_info_new_group(info, 0);
  pav_disasm_info_new_group(info, prog.p.next_insn_offset);
  EXPECT_FALSE(pav_validate_program(&prog.isa, prog.p.store, 0, prog.p.next_insn_offset, info));
  std::vector<std::pair<uint32_t, std::string>> groups;
  for (pav_disasm_group *g = info->first; g; g = g->next)
    groups.push_back({g->offset, g->error ? g->error : ""});
  // The moves from g3 compact (8 bytes at 0 and 24), the null ones stay whole (at 8 and 32): the
  // first error splits the group after byte 24, the second ends where the end marker starts.
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0], std::make_pair(0u, line("src0 is null")));
  EXPECT_EQ(groups[1], std::make_pair(24u, line("src0 is null")));
  // The end marker stays a group of its own and receives no error.
  EXPECT_EQ(groups[2], std::make_pair(48u, std::string()));
  memctx_free(info);
}

// An IF over `moves` moves, relayed as the code generators relay long blocks or not, its jumps
// patched: the program, the emitter's recorded failure, and the validator's first reason.
struct long_if {
  std::string encode_error, reason;
  // The validator's verdict, reached from the encoded program alone and kept apart from
  // encode_error so that the two can be compared.
  bool valid;
};
long_if emit_long_if(int verx10, unsigned moves, bool relays) {
  eu_program prog(verx10);
  // Writes the flag that the predicated IF tests. It also fixes the layout: the CMP takes bytes 0
  // to 16, so the IF is at byte 16.
  pav_eu_emit_cmp(&prog.p, pav_retype(pav_null_reg(), PAV_TYPE_UD), PAV_CONDITIONAL_Z,
                  pav_retype(pav_vec8_grf(2, 0), PAV_TYPE_UD), pav_imm_ud(0));
  pav_eu_default_predicate(&prog.p, PAV_PREDICATE_NORMAL);
  pav_eu_emit_if(&prog.p, 3);
  // Without this reset the moves and all that follows would be predicated too.
  pav_eu_default_predicate(&prog.p, PAV_PREDICATE_NONE);
  for (unsigned k = 0; k < moves; k++) {
    // Asked before each move, because a relay can only be placed between instructions and has to
    // come while the open IF's jump is still in reach.
    if (relays)
      pav_eu_keep_jumps_in_reach(&prog.p);
    pav_eu_emit_mov(&prog.p, pav_vec8_grf(4, 0), pav_vec8_grf(3, 0));
  }
  pav_eu_emit_endif(&prog.p);
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(5, 0), pav_vec8_grf(3, 0));
  // Distances are known only once the ENDIF is in place, so the emitter's failure is read after
  // this call. The program is not compacted, which keeps each instruction at 16 bytes.
  pav_eu_patch_jump_targets(&prog.p, 0);
  long_if out;
  out.encode_error = prog.p.encode_error;
  char reason[200];
  out.valid = pav_validate_program_reason(&prog.isa, prog.p.store, 0, prog.p.next_insn_offset, nullptr, reason,
                                          sizeof(reason));
  out.reason = reason;
  return out;
}

// Generations 7 and 7.5 reach 32767 units of 8 bytes (16383 instructions): an IF over 17,000
// moves written as it is wraps to a JIP before the program, over 40,000 to one inside the block
// (40001 instructions = 80002 units, read as 14466); the emitter records both, the validator
// rejects both. Relayed, or on generation 8 (32-bit byte distances), the programs are valid.
TEST(Validate, WrappedJumpsAreRejected) {
  struct row {
    int verx10;
    unsigned moves;
    bool relays, valid;
    const char *reason; // part of the validator's reason
  };
  // From the IF to the ENDIF is one instruction more than the moves. 16,000 moves make 32,002
  // units, which fits. 17,000 make 34,002, read as -31,534: byte 16 - 252,272 = -252,256. For
  // 40,000, 14,466 units lead to byte 115,744, one of the moves.
  const row rows[] = {
      {70, 16000, false, true, ""},
      {70, 17000, false, false, "JIP to byte -"},
      {75, 17000, false, false, "lands on no instruction"},
      {75, 40000, false, false, "names no ELSE or ENDIF"},
      {70, 40000, true, true, ""},
      {75, 40000, true, true, ""},
      {80, 40000, false, true, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE("gen " + std::to_string(r.verx10) + ", " + std::to_string(r.moves) + " moves" +
                 (r.relays ? ", relayed" : ""));
    const long_if got = emit_long_if(r.verx10, r.moves, r.relays);
    EXPECT_EQ(got.valid, r.valid) << got.reason;
    // The emitter and the validator must agree on every row: a failure is recorded exactly when
    // the program is rejected.
    EXPECT_EQ(got.encode_error.empty(), r.valid) << got.encode_error;
    if (!r.valid) {
      // The limit in bytes: 32,767 units of 8.
      EXPECT_NE(got.encode_error.find("beyond the 262136"), std::string::npos) << got.encode_error;
      EXPECT_NE(got.reason.find("at byte 16: "), std::string::npos) << got.reason;
    }
  }
}

} // namespace
