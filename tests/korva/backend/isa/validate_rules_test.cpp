// The validator's rule groups, one table per group across generations 4 to 8 and the
// generation-8 low-power platform. Every case is checked twice: the group alone gives exactly
// its lines, and after the round trip (emit, compact, expand, validate, disassemble) the
// listing carries them under the instruction. Valid programs of every generation give no line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "eu_fixture.h"
#include "eu_variety.h"
#include "korva/backend/isa/pav_compact.h"
#include "korva/backend/isa/pav_disasm.h"
#include "korva/backend/isa/pav_disasm_info.h"
#include "korva/backend/isa/pav_eu_flow.h"
#include "korva/backend/isa/pav_eu_send.h"
#include "korva/backend/isa/pav_validate.h"
#include "util/mem/memctx.h"

namespace {

using group_fn = pav_error_text (*)(const pav_isa_info *, const pav_native_insn *);

// Builds the text that a rule group or the listing should contain: a tab, "ERROR: " and a newline
// around each message, joined in the given order. Order therefore matters in the expected lines,
// and an empty list gives an empty string.
std::string framed(const std::vector<const char *> &messages) {
  std::string out;
  for (const char *m : messages)
    out += std::string("\tERROR: ") + m + "\n";
  return out;
}

// Runs one rule group on a single instruction. A null text stands for no lines; otherwise the
// length gives the size, and the buffer is freed here after it has been copied.
std::string group_text(group_fn group, const pav_isa_info *isa, const pav_native_insn &insn) {
  pav_error_text t = group(isa, &insn);
  std::string out = t.text ? std::string(t.text, t.length) : "";
  free(t.text);
  return out;
}

// The program's listing with the validator's lines under their instructions.
std::string listing(eu_program &prog, bool *passed = nullptr) {
  uint32_t end = prog.p.next_insn_offset;
  pav_disasm_info *info = pav_disasm_info_create(&prog.isa, nullptr);
  pav_disasm_info_new_group(info, 0);
  // The group at the end offset only marks where the one before it stops. The printing loop needs
  // a next group for its upper bound and so leaves out the last one.
  pav_disasm_info_new_group(info, end);
  // Validation must come before printing, because it is what attaches the error text that the loop
  // reads from the groups.
  bool ok = pav_validate_program(&prog.isa, prog.p.store, 0, end, info);
  if (passed)
    *passed = ok;
  char *buf = nullptr;
  size_t size = 0;
  // The stream allocates buf and keeps buf and size up to date only on a flush or close, so both
  // are read after fclose, and buf is released with free.
  FILE *f = open_memstream(&buf, &size);
  pav_disasm_label *labels = pav_disasm_labels(&prog.isa, prog.p.store, 0, end, info);
  for (pav_disasm_group *g = info->first; g && g->next; g = g->next) {
    pav_disasm_range(&prog.isa, prog.p.store, g->offset, g->next->offset, labels, f);
    // The group's errors follow its instructions directly, which puts each message under the
    // instruction it is about.
    if (g->error)
      fputs(g->error, f);
  }
  fclose(f);
  std::string out(buf, size);
  free(buf);
  // Freed only now because the loop above still walks the groups that hang on it.
  memctx_free(info);
  return out;
}

// Compacts the program and expands every instruction again; the expanded forms must equal what
// was emitted. Returns false when they differ.
bool compact_round_trip(eu_program &prog) {
  // Compaction rewrites the store in place, so the full instructions are copied out first.
  std::vector<pav_native_insn> emitted(prog.p.store, prog.p.store + prog.p.nr_insn);
  pav_eu_compact_program(&prog.p, 0, nullptr);
  const uint8_t *bytes = (const uint8_t *)prog.p.store;
  size_t i = 0;
  // off moves by 8 or 16 bytes, while i counts instructions, so i stays the index into the emitted
  // list whatever got compacted. The loop header advances i on the continue below as well.
  for (uint32_t off = 0; off < prog.p.next_insn_offset; i++) {
    pav_native_insn full;
    if (pav_insn_is_compacted(bytes + off)) {
      pav_compacted_insn c;
      memcpy(&c, bytes + off, 8);
      if (!pav_uncompact_insn(&prog.isa, &full, &c))
        return false;
      off += 8;
    } else {
      memcpy(&full, bytes + off, 16);
      off += 16;
    }
    // Jump distances shrink with compaction; compare everything else. A program may end in a
    // padding nop that was not emitted.
    if (i >= emitted.size()) {
      const pav_opcode_row *row = pav_opcode_desc_hw(&prog.isa, pav_insn_bits(&full, 6, 0));
      // Past the emitted instructions only a nop is accepted; anything else means that compaction
      // added or split something.
      if (!row || row->ir != PAV_OPCODE_NOP)
        return false;
      continue;
    }
    pav_native_insn want = emitted[i];
    const pav_opcode_row *row = pav_opcode_desc_hw(&prog.isa, pav_insn_bits(&want, 6, 0));
    // Flow-control instructions are left out of the comparison as a whole, not just their jump
    // fields. An opcode without a row does not count as flow control and must match in all 16
    // bytes.
    bool flow = row && (row->ir >= PAV_OPCODE_JMPI && row->ir <= PAV_OPCODE_POP);
    if (!flow && memcmp(&full, &want, 16) != 0)
      return false;
  }
  // Also fails when the walk met fewer instructions than were emitted.
  return i >= emitted.size();
}

// Test operands.
pav_hw_reg grf(unsigned nr, unsigned type, unsigned subreg = 0) {
  return pav_retype(pav_vec8_grf(nr, subreg), type);
}
pav_hw_reg region(pav_hw_reg r, unsigned v, unsigned w, unsigned h) { return pav_stride(r, v, w, h); }
// Works on its own copy of the operand, so the caller's stays as it was. h is the stride's field
// code, such as PAV_HSTRIDE_2.
pav_hw_reg dst_stride(pav_hw_reg r, unsigned h) {
  r.hstride = h;
  return r;
}
pav_hw_reg acc(unsigned type) {
  return pav_retype(pav_vec8_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_ACCUMULATOR, 0), type);
}

// Field edits of the last emitted instruction.
void set(eu_program &prog, pav_insn_field f, uint32_t value) {
  pav_insn_set(&prog.devinfo, &prog.at(int(prog.p.nr_insn) - 1), f, value);
}
// The code is the base-two logarithm of the channel count: 0 is SIMD1, 2 is SIMD4, 4 is SIMD16.
// Changing it after emission leaves the operands' regions as they were.
void exec(eu_program &prog, unsigned code) { set(prog, PAV_F_EXEC_SIZE, code); }

// One row of a rule table. build is a plain function pointer, so the lambdas cannot capture
// anything, and it must emit at least one instruction, of which the last is the one tested. lines
// holds the messages in the order the group gives them; an empty list says that the group accepts
// the instruction. what appears only in failure output.
struct rule_case {
  korva_device_info device;
  const char *what;
  void (*build)(eu_program &);
  std::vector<const char *> lines;
};

korva_device_info dev(const char *name) { return backend_device_named(name); }

// Takes each case through both checks. The group's own text must equal the expected lines exactly,
// while the listing need only contain them, as the full validator runs other groups that may add
// lines of their own.
void run_cases(group_fn group, const std::vector<rule_case> &cases) {
  for (const rule_case &c : cases) {
    eu_program prog(c.device);
    c.build(prog);
    // A failed assertion leaves this function, so the remaining cases of the table are not run.
    ASSERT_GT(prog.p.nr_insn, 0u) << c.what;
    // Copied by value before the round trip, which compacts the store and moves instructions to
    // other offsets.
    pav_native_insn insn = prog.at(int(prog.p.nr_insn) - 1);
    std::string want = framed(c.lines);
    EXPECT_EQ(group_text(group, &prog.isa, insn), want) << c.what;

    ASSERT_TRUE(compact_round_trip(prog)) << c.what;
    bool passed = true;
    std::string text = listing(prog, &passed);
    // For a case without lines the wanted text is empty and is found in any listing, so for such a
    // case only the group check above says something about the rules.
    EXPECT_NE(text.find(want), std::string::npos) << c.what << "\n" << text;
    // Nothing is asked of passed for a case without lines: the group under test accepts the
    // instruction, but another group may still refuse it.
    if (!c.lines.empty()) {
      EXPECT_FALSE(passed) << c.what;
    }
  }
}

const char *const TWO_REGISTER_SOURCE =
  "When the destination spans two registers, the source must span two registers\n\t       "
  "(exceptions for scalar sources, and packed-word to packed-dword expansion for src0)";

// The message holds a line break of its own but gets only one "ERROR:" prefix: 8 bytes of prefix,
// 168 of message and the final newline make 177.
TEST(ValidateRules, TwoLineMessageIsFramedAsOne) {
  EXPECT_EQ(framed({TWO_REGISTER_SOURCE}).size(), 177u);
}

// Rules on stride, width and execution size in the encoded regions, in both access modes. Cases
// often come in pairs that differ in one property, such as the generation or the operand, to show
// where a rule begins.
TEST(ValidateRules, RegionParameters) {
  const char *cross = "VertStride must be used to cross GRF register boundaries";
  const char *a16_04 = "In Align16 mode, only VertStride of 0 or 4 is allowed";
  const char *a16_024 = "In Align16 mode, only VertStride of 0, 2, or 4 is allowed";
  std::vector<rule_case> cases = {
    {dev("gen80"), "<8;8,1>:D at SIMD16", [](eu_program &p) {
       // Each row of eight dwords is 32 bytes and fills g4 exactly; the vertical stride then moves
       // on to g5, as the rule asks.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_D), grf(4, PAV_TYPE_D));
       exec(p, 4);
     }, {}},
    {dev("gen80"), "<16;16,1>:D at SIMD16", [](eu_program &p) {
       // One row of sixteen dwords is 64 bytes, so the horizontal stride alone runs over the end
       // of g4.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_D), region(grf(4, PAV_TYPE_D), PAV_VSTRIDE_16, PAV_WIDTH_16, 1));
       exec(p, 4);
     }, {cross}},
    {dev("gen40"), "<16;16,1>:F at SIMD16 on generation 4", [](eu_program &p) {
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_F), region(grf(4, PAV_TYPE_F), PAV_VSTRIDE_16, PAV_WIDTH_16, 1));
       exec(p, 4);
     }, {cross}},
    {dev("gen60"), "scalar source", [](eu_program &p) {
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_F), pav_scalar(grf(4, PAV_TYPE_F)));
     }, {}},
    {dev("gen75"), "width 8 at SIMD4", [](eu_program &p) {
       // The source keeps its width of 8 while the instruction has only four channels.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_F), grf(4, PAV_TYPE_F));
       exec(p, 2);
     }, {"ExecSize must be greater than or equal to Width"}},
    {dev("gen75"), "width 8 at SIMD4, both strides 0", [](eu_program &p) {
       // Two rules break at once: 4 channels are fewer than the width of 8, and a region with both
       // strides 0 must have width 1. The group reports both instead of stopping at the first.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_F), region(grf(4, PAV_TYPE_F), 0, PAV_WIDTH_8, 0));
       exec(p, 2);
     }, {"ExecSize must be greater than or equal to Width",
         "If VertStride = HorzStride = 0, Width must be 1 regardless of the value of ExecSize"}},
    {dev("gen50"), "SIMD1 <4;1,1>", [](eu_program &p) {
       // With execution size and width both 1, the vertical stride should be 1 * 1 = 1 but is 4. A
       // horizontal stride at width 1 is refused by itself, and so are strides on a single
       // channel, hence three lines.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_F), grf(4, PAV_TYPE_F));
       exec(p, 0);
       set(p, PAV_F_SRC0_VSTRIDE, PAV_VSTRIDE_4);
       set(p, PAV_F_SRC0_WIDTH, PAV_WIDTH_1);
       set(p, PAV_F_SRC0_HSTRIDE, PAV_HSTRIDE_1);
     }, {"If ExecSize = Width and HorzStride \u2260 0, VertStride must be set to Width * HorzStride",
         "If Width = 1, HorzStride must be 0 regardless of the values of ExecSize and VertStride",
         "If ExecSize = Width = 1, both VertStride and HorzStride must be 0"}},
    {dev("gen70"), "DF <4;4,1> at subregister 16 on 7.0 (4-byte elements)", [](eu_program &p) {
       // Four elements counted as 4 bytes each run from byte 16 to 32 and stay inside g4. The next
       // case is the same region on 7.5, where 8-byte elements end at byte 48 and cross into g5.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_DF), region(grf(4, PAV_TYPE_DF, 16), PAV_VSTRIDE_4, PAV_WIDTH_4, 1));
     }, {}},
    {dev("gen75"), "DF <4;4,1> at subregister 16 on 7.5", [](eu_program &p) {
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_DF), region(grf(4, PAV_TYPE_DF, 16), PAV_VSTRIDE_4, PAV_WIDTH_4, 1));
     }, {cross}},
    {dev("gen70"), "Align16 vertical stride 2 on 7.0", [](eu_program &p) {
       // The emitter writes a permitted vertical stride, so the one under test is put in
       // afterwards. Stride 2 is refused on 7.0 and accepted on 7.5, as the next case shows.
       pav_eu_default_access_mode(&p.p, PAV_ALIGN_16);
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_F), grf(4, PAV_TYPE_F));
       set(p, PAV_F_SRC0_VSTRIDE, PAV_VSTRIDE_2);
     }, {a16_04}},
    {dev("gen75"), "Align16 vertical stride 2 on 7.5", [](eu_program &p) {
       pav_eu_default_access_mode(&p.p, PAV_ALIGN_16);
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_F), grf(4, PAV_TYPE_F));
       set(p, PAV_F_SRC0_VSTRIDE, PAV_VSTRIDE_2);
     }, {}},
    {dev("gen70"), "Align16 vertical stride 8 on 7.0", [](eu_program &p) {
       pav_eu_default_access_mode(&p.p, PAV_ALIGN_16);
       // Only source 1 is changed here, which shows that the rule looks at the second source too.
       pav_eu_emit_add(&p.p, grf(2, PAV_TYPE_F), grf(4, PAV_TYPE_F), grf(5, PAV_TYPE_F));
       set(p, PAV_F_SRC1_VSTRIDE, PAV_VSTRIDE_8);
     }, {a16_04}},
    {dev("gen80"), "Align16 vertical stride 8 on 8, both sources", [](eu_program &p) {
       // Both sources break the rule, yet one line is expected: the same message is given once per
       // instruction.
       pav_eu_default_access_mode(&p.p, PAV_ALIGN_16);
       pav_eu_emit_add(&p.p, grf(2, PAV_TYPE_F), grf(4, PAV_TYPE_F), grf(5, PAV_TYPE_F));
       set(p, PAV_F_SRC0_VSTRIDE, PAV_VSTRIDE_8);
       set(p, PAV_F_SRC1_VSTRIDE, PAV_VSTRIDE_8);
     }, {a16_024}},
    {dev("gen80"), "Align16 null destination with stride field 2", [](eu_program &p) {
       // The null register as destination is exempt from the Align16 stride rule; the next case
       // has the same field value on g10 and is refused.
       pav_eu_default_access_mode(&p.p, PAV_ALIGN_16);
       pav_eu_emit_cmp(&p.p, pav_null_reg(), PAV_CONDITIONAL_Z, grf(4, PAV_TYPE_F), grf(5, PAV_TYPE_F));
       set(p, PAV_F_DST_HSTRIDE, 2);
     }, {}},
    {dev("gen80"), "Align16 g10 destination with stride field 2", [](eu_program &p) {
       pav_eu_default_access_mode(&p.p, PAV_ALIGN_16);
       pav_eu_emit_mov(&p.p, grf(10, PAV_TYPE_F), grf(4, PAV_TYPE_F));
       set(p, PAV_F_DST_HSTRIDE, 2);
     }, {"Destination Horizontal Stride must be 1"}},
    {dev("gen60"), "Align1 destination stride 0", [](eu_program &p) {
       pav_eu_emit_mov(&p.p, grf(10, PAV_TYPE_F), grf(4, PAV_TYPE_F));
       set(p, PAV_F_DST_HSTRIDE, 0);
     }, {"Destination Horizontal Stride must not be 0"}},
    {dev("gen45"), "immediate sources are skipped", [](eu_program &p) {
       // The bits that would describe source 1's region hold the immediate's value instead, so
       // they must not be read as strides and width.
       pav_eu_emit_add(&p.p, grf(10, PAV_TYPE_F), grf(4, PAV_TYPE_F), pav_imm_f(1.0f));
     }, {}},
  };
  run_cases(pav_check_region_parameters, cases);
}

// Rules on which registers an operand touches. Most cases can be worked out from the byte offset,
// the element size and the stride, with 32 bytes to a register and 16 to an oword.
TEST(ValidateRules, RegionAlignment) {
  const char *oword = "Writes must be to only one OWord or evenly split between OWords";
  std::vector<rule_case> cases = {
    {dev("gen70"), "SIMD16 D destination at subregister 4", [](eu_program &p) {
       // Sixteen dwords from byte 4 end at byte 68, past the 64 bytes of two registers.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_D, 4), grf(4, PAV_TYPE_D));
       exec(p, 4);
     }, {"A destination cannot span more than 2 adjacent GRF registers"}},
    {dev("gen70"), "source wider than two registers", [](eu_program &p) {
       // The second row starts 16 * 4 = 64 bytes after the first, which already lies in a third
       // register.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_D), region(grf(4, PAV_TYPE_D), PAV_VSTRIDE_16, PAV_WIDTH_8, 1));
       exec(p, 4);
     }, {"A source cannot span more than 2 adjacent GRF registers"}},
    {dev("gen80"), "execution size below the width wraps the span", [](eu_program &p) {
       // Four channels over a width of 8 give 4 / 8 = 0 whole rows. The expected line is the one
       // on the span, although four dwords cover only 16 bytes.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_D), grf(4, PAV_TYPE_D));
       exec(p, 2);
     }, {"A source cannot span more than 2 adjacent GRF registers"}},
    {dev("gen70"), "SIMD16 D from a scalar", [](eu_program &p) {
       // The destination fills g2 and g3 from a single element; scalar sources are exempt from the
       // two-register rule.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_D), pav_scalar(grf(4, PAV_TYPE_D)));
       exec(p, 4);
     }, {}},
    {dev("gen70"), "SIMD16 D from <0;8,1>:D", [](eu_program &p) {
       // With a vertical stride of 0, both rows read the same 32 bytes, so one source register
       // feeds two destination registers. Generation 7 refuses this, and the next case shows that
       // 8 does not.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_D), region(grf(4, PAV_TYPE_D), 0, PAV_WIDTH_8, 1));
       exec(p, 4);
     }, {TWO_REGISTER_SOURCE}},
    {dev("gen80"), "SIMD16 D from <0;8,1>:D on generation 8", [](eu_program &p) {
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_D), region(grf(4, PAV_TYPE_D), 0, PAV_WIDTH_8, 1));
       exec(p, 4);
     }, {}},
    {dev("gen75"), "packed W source 0 into packed D", [](eu_program &p) {
       // Sixteen packed words fill just one register while the dwords fill two. This widening is
       // allowed for source 0 alone; in the next case the same region as source 1 is refused.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_D), region(grf(4, PAV_TYPE_W), PAV_VSTRIDE_16, PAV_WIDTH_16, 1));
       exec(p, 4);
     }, {}},
    {dev("gen75"), "packed W source 1 into packed D", [](eu_program &p) {
       pav_eu_emit_add(&p.p, grf(2, PAV_TYPE_D), grf(4, PAV_TYPE_D),
                       region(grf(6, PAV_TYPE_W), PAV_VSTRIDE_16, PAV_WIDTH_16, 1));
       exec(p, 4);
     }, {TWO_REGISTER_SOURCE}},
    {dev("gen70"), "SIMD8 W in the lower oword from two registers", [](eu_program &p) {
       // Eight words take 16 bytes, so the whole write stays in one oword and the source may come
       // from two registers, four dwords from each.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_W), region(grf(4, PAV_TYPE_D), PAV_VSTRIDE_8, PAV_WIDTH_4, 1));
     }, {}},
    {dev("gen70"), "SIMD8 W at subregister 8, four and four", [](eu_program &p) {
       // The words cover bytes 8 to 24: four lie below the oword boundary at 16 and four above it,
       // an even split.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_W, 8), region(grf(4, PAV_TYPE_D), PAV_VSTRIDE_8, PAV_WIDTH_4, 1));
     }, {}},
    {dev("gen60"), "SIMD8 W at subregister 12, two and six", [](eu_program &p) {
       // Starting at byte 12 leaves room for two words before the boundary at 16, and the other
       // six fall in the next oword.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_W, 12), region(grf(4, PAV_TYPE_D), PAV_VSTRIDE_8, PAV_WIDTH_4, 1));
     }, {oword}},
    {dev("gen80lp"), "SIMD8 D at subregister 8, six and two", [](eu_program &p) {
       // From byte 8, (32 - 8) / 4 = 6 dwords fit in g2 and two go to g3.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_D, 8), grf(4, PAV_TYPE_D));
     }, {"Writes must be evenly split between the two destination registers"}},
    {dev("gen75"), "SIMD8 D at subregister 8 from one register, on 7.5", [](eu_program &p) {
       // Same instruction as before, but 7.5 also applies the two-register source rule, and the
       // source lies wholly in g4.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_D, 8), grf(4, PAV_TYPE_D));
     }, {"Writes must be evenly split between the two destination registers", TWO_REGISTER_SOURCE}},
    {dev("gen70"), "source 0 shifted against the destination", [](eu_program &p) {
       // The destination splits four and four between g2 and g3. Source 0 starts at byte 12, so g4
       // gives five dwords and g5 three, and g3 would be filled from both. The source also begins
       // at byte 12 in g4 but at byte 0 in g5, which gives the second line.
       pav_eu_emit_add(&p.p, grf(2, PAV_TYPE_D, 16), region(grf(4, PAV_TYPE_D, 12), PAV_VSTRIDE_4, PAV_WIDTH_4, 1),
                       region(grf(6, PAV_TYPE_D), PAV_VSTRIDE_8, PAV_WIDTH_4, 1));
     }, {"Each destination register must be entirely derived from one source register",
         "The offset from the two source registers must be the same"}},
    {dev("gen40"), "Align16 is not tested", [](eu_program &p) {
       // In Align1 mode this destination would be refused, as 16 + 64 = 80 bytes go past two
       // registers. The group leaves Align16 instructions alone.
       pav_eu_default_access_mode(&p.p, PAV_ALIGN_16);
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_F, 16), grf(4, PAV_TYPE_F));
       exec(p, 4);
     }, {}},
  };
  run_cases(pav_check_region_alignment, cases);
}

// Rules on operand types and on how the destination is strided for them. Several lines depend on
// the execution type: the destination stride times its type size has to equal the execution type's
// size, so D into W needs stride 4 / 2 = 2.
TEST(ValidateRules, OperandTypes) {
  const char *ratio = "Destination stride must be equal to the ratio of the sizes of the execution data type to the "
                      "destination type";
  const char *subreg = "Destination subreg must be aligned to the size of the execution data type";
  const char *hf_even = "Conversions to HF must have either all words in even word locations or all words in odd "
                        "word locations or be mixed-float with Oword-aligned packed destination";
  std::vector<rule_case> cases = {
    {backend_devinfo(70, KORVA_PLATFORM_MGT), "mad DF without 64-bit float", [](eu_program &p) {
       // All three sources are DF, but the source message is expected once, next to the one for
       // the destination.
       pav_eu_default_access_mode(&p.p, PAV_ALIGN_16);
       pav_eu_emit_mad(&p.p, grf(2, PAV_TYPE_DF), grf(4, PAV_TYPE_DF), grf(6, PAV_TYPE_DF), grf(8, PAV_TYPE_DF));
     }, {"64-bit float destination, but platform does not support it",
         "64-bit float source, but platform does not support it"}},
    {backend_devinfo(80, KORVA_PLATFORM_VMR, true, false), "Q from D without 64-bit integers", [](eu_program &p) {
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_Q), grf(4, PAV_TYPE_D));
     }, {"64-bit int destination, but platform does not support it"}},
    {backend_devinfo(80, KORVA_PLATFORM_VMR, true, false), "add of Q sources", [](eu_program &p) {
       // Besides the missing 64-bit integers, the stride is wrong: the execution type has 8 bytes
       // and the destination 4, so the stride should be 2 and is 1.
       pav_eu_emit_add(&p.p, grf(2, PAV_TYPE_D), grf(4, PAV_TYPE_Q), grf(6, PAV_TYPE_UQ));
       exec(p, 2);
     }, {"64-bit int source, but platform does not support it", ratio}},
    {dev("gen80"), "packed B from B", [](eu_program &p) {
       // A mov between equal types without modifiers copies raw bytes, the one form that may write
       // packed bytes. Coming from W in the next case, it is a conversion and is refused.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_B), grf(4, PAV_TYPE_B));
     }, {}},
    {dev("gen80"), "packed B from W", [](eu_program &p) {
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_B), grf(4, PAV_TYPE_W));
     }, {"Only raw MOV supports a packed-byte destination"}},
    {dev("gen60"), "D + D into W with stride 2", [](eu_program &p) {
       pav_eu_emit_add(&p.p, dst_stride(grf(2, PAV_TYPE_W), PAV_HSTRIDE_2), grf(4, PAV_TYPE_D), grf(6, PAV_TYPE_D));
     }, {}},
    {dev("gen60"), "D + D into W with stride 1", [](eu_program &p) {
       pav_eu_emit_add(&p.p, grf(2, PAV_TYPE_W), grf(4, PAV_TYPE_D), grf(6, PAV_TYPE_D));
     }, {ratio}},
    {dev("gen70"), "DF to F with stride 1 on 7.0", [](eu_program &p) {
       // On 7.0, DF into F is accepted with stride 1. On 7.5, in the next case, the ratio 8 / 4 =
       // 2 is required.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_F), region(grf(4, PAV_TYPE_DF), PAV_VSTRIDE_4, PAV_WIDTH_4, 1));
       exec(p, 2);
     }, {}},
    {dev("gen75"), "DF to F with stride 1 on 7.5", [](eu_program &p) {
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_F), region(grf(4, PAV_TYPE_DF), PAV_VSTRIDE_4, PAV_WIDTH_4, 1));
       exec(p, 2);
     }, {ratio}},
    {dev("gen45"), "B stride 4 from D at subregister 1 on 4.5", [](eu_program &p) {
       // The stride of 4 matches the ratio 4 / 1, so only the byte offset of 1 is in question: 4.5
       // accepts it and 4.0 wants it aligned to the dword.
       pav_eu_emit_mov(&p.p, dst_stride(grf(2, PAV_TYPE_B, 1), PAV_HSTRIDE_4), grf(4, PAV_TYPE_D));
       exec(p, 2);
     }, {}},
    {dev("gen40"), "B stride 4 from D at subregister 1 on 4.0", [](eu_program &p) {
       pav_eu_emit_mov(&p.p, dst_stride(grf(2, PAV_TYPE_B, 1), PAV_HSTRIDE_4), grf(4, PAV_TYPE_D));
       exec(p, 2);
     }, {subreg}},
    {dev("gen80"), "D to HF with stride 1 at subregister 2", [](eu_program &p) {
       // All four lines come from one packed destination at byte 2: its step is 2 bytes instead of
       // 4, its offset is no multiple of 4, and the general stride and alignment rules are broken
       // for the same reasons.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_HF, 2), grf(4, PAV_TYPE_D));
     }, {"Conversions between integer and half-float must be strided by a DWord on the destination",
         "Conversions between integer and half-float must be aligned to a DWord on the destination", ratio,
         subreg}},
    {dev("gen80"), "D to HF with stride 1 at subregister 0", [](eu_program &p) {
       // At offset 0 the two alignment lines go away and the two stride lines stay.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_HF), grf(4, PAV_TYPE_D));
     }, {"Conversions between integer and half-float must be strided by a DWord on the destination", ratio}},
    {dev("gen80lp"), "F to HF packed at subregister 16 on the low-power platform", [](eu_program &p) {
       // The low-power platform accepts a packed HF destination when it starts on an oword, and
       // byte 16 does. Byte 4 in the next case does not, and the ordinary generation 8 refuses
       // even byte 16.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_HF, 16), grf(4, PAV_TYPE_F));
     }, {}},
    {dev("gen80lp"), "F to HF packed at subregister 4 on the low-power platform", [](eu_program &p) {
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_HF, 4), grf(4, PAV_TYPE_F));
       exec(p, 2);
     }, {hf_even}},
    {dev("gen80"), "F to HF packed at subregister 16 on generation 8", [](eu_program &p) {
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_HF, 16), grf(4, PAV_TYPE_F));
     }, {ratio}},
    {dev("gen80"), "DF to B", [](eu_program &p) {
       // The stride rule is checked as well as the conversion: from 8 bytes to 1 the ratio is 8,
       // but the stride is 4.
       pav_eu_emit_mov(&p.p, dst_stride(grf(2, PAV_TYPE_B), PAV_HSTRIDE_4), region(grf(4, PAV_TYPE_DF), PAV_VSTRIDE_4, PAV_WIDTH_4, 1));
       exec(p, 2);
     }, {"There are no direct conversions between 64-bit types and B/UB", ratio}},
    {dev("gen80"), "B to DF", [](eu_program &p) {
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_DF), region(grf(4, PAV_TYPE_B), PAV_VSTRIDE_4, PAV_WIDTH_4, 1));
       exec(p, 2);
     }, {"There are no direct conversions between 64-bit types and B/UB"}},
    {dev("gen80"), "HF to DF", [](eu_program &p) {
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_DF), region(grf(4, PAV_TYPE_HF), PAV_VSTRIDE_4, PAV_WIDTH_4, 1));
       exec(p, 2);
     }, {"There are no direct conversions between 64-bit types and HF"}},
    {dev("gen80"), "sends are not tested", [](eu_program &p) {
       // A packed byte destination fed from another type draws a line for a mov. For a send the
       // operand types say nothing about a conversion, so the group passes over it.
       pav_native_insn *send = pav_eu_next_insn(&p.p, PAV_OPCODE_SEND);
       pav_eu_set_dest(&p.p, send, grf(20, PAV_TYPE_B));
       pav_eu_set_src0(&p.p, send, grf(21, PAV_TYPE_UD));
       pav_eu_set_desc_imm(&p.p, send, 1u << 25 | 1u << 20);
     }, {}},
  };
  run_cases(pav_check_operand_types, cases);
}

// Rules for instructions that mix F and HF operands. They start with generation 8 and differ
// between Align1 and Align16 and between packed and strided HF destinations.
TEST(ValidateRules, MixedFloat) {
  const char *packed = "Align16 mixed float mode assumes packed data (vstride must be 4";
  std::vector<rule_case> cases = {
    {dev("gen80"), "SIMD16 add into F", [](eu_program &p) {
       // One HF source beside an F source is enough to make this mixed float, and with an F
       // destination sixteen channels are too many.
       pav_eu_emit_add(&p.p, grf(2, PAV_TYPE_F), grf(4, PAV_TYPE_HF), grf(6, PAV_TYPE_F));
       exec(p, 4);
     }, {"Mixed float mode with 32-bit float destination is limited to SIMD8"}},
    {dev("gen80"), "SIMD16 add into HF with stride 2", [](eu_program &p) {
       // The limit to eight channels does not hold for an HF destination with stride 2.
       pav_eu_emit_add(&p.p, dst_stride(grf(2, PAV_TYPE_HF), PAV_HSTRIDE_2), grf(4, PAV_TYPE_F), grf(6, PAV_TYPE_F));
       exec(p, 4);
     }, {}},
    {dev("gen70"), "no mixed float before generation 8", [](eu_program &p) {
       // The type code is written raw into source 0 after an ordinary F add was emitted.
       // Generation 7 has no mixed-float mode, so the group expects nothing whatever the code
       // says.
       pav_eu_emit_add(&p.p, grf(2, PAV_TYPE_F), grf(4, PAV_TYPE_F), grf(6, PAV_TYPE_F));
       exec(p, 4);
       set(p, PAV_F_SRC0_HW_TYPE, 3);
     }, {}},
    {dev("gen80"), "Align16 vertical stride 0 on both sources", [](eu_program &p) {
       // Both sources lose their vertical stride of 4, but the message is expected once.
       pav_eu_default_access_mode(&p.p, PAV_ALIGN_16);
       pav_eu_emit_add(&p.p, grf(2, PAV_TYPE_F), grf(4, PAV_TYPE_HF), grf(6, PAV_TYPE_HF));
       set(p, PAV_F_SRC0_VSTRIDE, 0);
       set(p, PAV_F_SRC1_VSTRIDE, 0);
     }, {packed}},
    {dev("gen80lp"), "Align16 SIMD16 mac", [](eu_program &p) {
       // No operand names the accumulator here; mac reads it implicitly, and that counts as an
       // accumulator read.
       pav_eu_default_access_mode(&p.p, PAV_ALIGN_16);
       pav_eu_emit_mac(&p.p, grf(2, PAV_TYPE_HF), grf(4, PAV_TYPE_F), grf(6, PAV_TYPE_F));
       exec(p, 4);
     }, {"Align16 mixed float mode is limited to SIMD8", "No accumulator read access for Align16 mixed float"}},
    {dev("gen80"), "indirect source", [](eu_program &p) {
       // The source is made indirect by its address mode field alone; the rest of the instruction
       // stays a valid mixed mov.
       pav_eu_emit_mov(&p.p, dst_stride(grf(2, PAV_TYPE_HF), PAV_HSTRIDE_2), grf(4, PAV_TYPE_F));
       set(p, PAV_F_SRC0_ADDR_MODE, 1);
     }, {"Indirect addressing on source is not supported when source and destination data types are mixed float"}},
    {dev("gen80"), "SIMD16 packed HF", [](eu_program &p) {
       // Sixteen packed half-floats take 32 bytes, which is two owords, so both the limit on
       // channels and the oword crossing are reported.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_HF), grf(4, PAV_TYPE_F));
       exec(p, 4);
     }, {"Align1 mixed float mode is limited to SIMD8 when destination is packed half-float",
         "Align1 mixed mode packed half-float output must not cross oword boundaries (max exec size is 8)"}},
    {dev("gen80"), "math from unstrided HF", [](eu_program &p) {
       // The HF source is read with horizontal stride 1, while math in this mode wants HF inputs
       // spread out.
       pav_eu_emit_math(&p.p, grf(2, PAV_TYPE_F), PAV_MATH_POW, grf(4, PAV_TYPE_HF), grf(6, PAV_TYPE_F));
     }, {"Align1 mixed mode math needs strided half-float inputs"}},
    {dev("gen80"), "packed HF at subregister 4", [](eu_program &p) {
       // Four half-floats from byte 4 end at byte 12, so no oword is crossed and only the start is
       // wrong.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_HF, 4), grf(4, PAV_TYPE_F));
       exec(p, 2);
     }, {"Align1 mixed mode packed half-float output must be oword aligned"}},
    {dev("gen80"), "packed HF from the accumulator at subregister 4", [](eu_program &p) {
       // The offset is set on the operand by hand, as acc() makes one at offset 0. Packed HF
       // output fed by an accumulator breaks two rules here: the accumulator read is not
       // register-aligned, and the destination needs stride 2.
       pav_hw_reg a = acc(PAV_TYPE_F);
       a.subnr = 4;
       pav_eu_emit_add(&p.p, grf(2, PAV_TYPE_HF), a, grf(6, PAV_TYPE_F));
     }, {"Mixed float mode requires register-aligned accumulator source reads when destination is packed "
         "half-float",
         "Mixed float mode with implicit/explicit accumulator source and half-float destination requires a "
         "stride of 2 on the destination"}},
  };
  run_cases(pav_check_mixed_float_mode, cases);
}

// Rules for the packed vector immediates, where one dword holds several small values. V and UV
// want a destination step of 2 bytes, VF one of 4, and all want the destination to start on 16
// bytes.
TEST(ValidateRules, VectorImmediates) {
  std::vector<rule_case> cases = {
    {dev("gen70"), "VF into F at subregister 0", [](eu_program &p) {
       // The execution size is set as a default before emission here, so the emitter already sees
       // it; exec() would change only the finished instruction.
       pav_eu_default_exec_size(&p.p, 2);
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_F), pav_imm_vf(0x30201000));
     }, {}},
    {dev("gen80"), "VF into F at subregister 8", [](eu_program &p) {
       // The step of 4 bytes fits VF, but byte 8 is not a multiple of 16.
       pav_eu_default_exec_size(&p.p, 2);
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_F, 8), pav_imm_vf(0x30201000));
     }, {"Destination must be 128-bit aligned in order to use immediate vector types"}},
    {dev("gen60"), "V into D with stride 1", [](eu_program &p) {
       // Packed dwords step by 4 bytes, twice what V asks for.
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_D), pav_imm_v(0x76543210));
     }, {"Destination must have stride equivalent to word in order to use the V or UV type"}},
    {dev("gen50"), "VF into W", [](eu_program &p) {
       pav_eu_default_exec_size(&p.p, 2);
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_W), pav_imm_vf(0x30201000));
     }, {"Destination must have stride equivalent to dword in order to use the VF type"}},
    {dev("gen80"), "V as source 1 of an add", [](eu_program &p) {
       // The rule also holds when the immediate is the second source. The word step is right, so
       // only the offset of 2 is reported.
       pav_eu_emit_add(&p.p, grf(2, PAV_TYPE_W, 2), grf(4, PAV_TYPE_W), pav_imm_v(0x76543210));
     }, {"Destination must be 128-bit aligned in order to use immediate vector types"}},
  };
  run_cases(pav_check_vector_immediates, cases);
}

// A DF source with region <4;4,1>: one row of four 8-byte elements, 32 bytes, fills a register.
// The default <8;8,1> would need 64 bytes for a row.
pav_hw_reg df4(unsigned nr, unsigned subreg = 0) {
  return region(grf(nr, PAV_TYPE_DF, subreg), PAV_VSTRIDE_4, PAV_WIDTH_4, 1);
}

// Rules for 64-bit execution. Many of them belong to the low-power platform alone, so some cases
// are repeated on an ordinary device that accepts the same instruction.
TEST(ValidateRules, SixtyFourBitExecution) {
  const char *arch = "Architecture registers cannot be used when the execution type is 64-bit";
  std::vector<rule_case> cases = {
    {dev("gen80lp"), "mul D x D with 4-byte strides", [](eu_program &p) {
       // No operand is 64-bit, yet a dword by dword multiply counts as 64-bit execution on this
       // platform, and strides of 4 bytes are no multiple of 8.
       pav_eu_emit_mul(&p.p, grf(2, PAV_TYPE_D), grf(4, PAV_TYPE_D), grf(6, PAV_TYPE_D));
     }, {"Source and destination horizontal stride must equal and a multiple of a qword when the execution type "
         "is 64-bit"}},
    {dev("gen80"), "mul D x D outside the low-power platform", [](eu_program &p) {
       pav_eu_emit_mul(&p.p, grf(2, PAV_TYPE_D), grf(4, PAV_TYPE_D), grf(6, PAV_TYPE_D));
     }, {}},
    {dev("gen80lp"), "DF add with accumulator write", [](eu_program &p) {
       // The accumulator is named in no operand. The write-control bit makes the add update it,
       // and that already counts as using an architecture register.
       pav_eu_default_exec_size(&p.p, 2);
       pav_eu_emit_add(&p.p, grf(2, PAV_TYPE_DF), df4(4), df4(6));
       set(p, PAV_F_ACC_WR_CONTROL, 1);
     }, {arch}},
    {dev("gen80"), "DF add with accumulator write outside the low-power platform", [](eu_program &p) {
       pav_eu_default_exec_size(&p.p, 2);
       pav_eu_emit_add(&p.p, grf(2, PAV_TYPE_DF), df4(4), df4(6));
       set(p, PAV_F_ACC_WR_CONTROL, 1);
     }, {}},
    {dev("gen75"), "DF add with accumulator write on 7.5", [](eu_program &p) {
       pav_eu_default_exec_size(&p.p, 2);
       pav_eu_emit_add(&p.p, grf(2, PAV_TYPE_DF), df4(4), df4(6));
       set(p, PAV_F_ACC_WR_CONTROL, 1);
     }, {}},
    {dev("gen80lp"), "DF with vertical stride 8 and width 4", [](eu_program &p) {
       // For width 4 and horizontal stride 1, the vertical stride has to be 4 * 1 = 4, even though
       // four channels use only one row.
       pav_eu_default_exec_size(&p.p, 2);
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_DF), region(grf(4, PAV_TYPE_DF), PAV_VSTRIDE_8, PAV_WIDTH_4, 1));
     }, {"Vstride must be Width * Hstride when the execution type is 64-bit"}},
    {dev("gen80lp"), "DF destination and source at different offsets", [](eu_program &p) {
       // The destination starts at byte 8 and the source at byte 0 of their registers.
       pav_eu_default_exec_size(&p.p, 1);
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_DF, 8), df4(4));
     }, {"Source and destination offset must be the same when the execution type is 64-bit"}},
    {dev("gen80lp"), "DF from an indirect source", [](eu_program &p) {
       pav_eu_default_exec_size(&p.p, 2);
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_DF), df4(4));
       set(p, PAV_F_SRC0_ADDR_MODE, 1);
     }, {"Indirect addressing is not allowed when the execution type is 64-bit"}},
    {dev("gen80lp"), "DF with dependency control", [](eu_program &p) {
       pav_eu_default_exec_size(&p.p, 2);
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_DF), df4(4));
       set(p, PAV_F_DEP_NO_CHECK, 1);
     }, {"DepCtrl is not allowed when the execution type is 64-bit"}},
    {dev("gen80"), "Align16 DF from F over four channels", [](eu_program &p) {
       // Four channels is over the limit of two, which holds because F is widened to DF; the next
       // case runs the same mov with two channels and passes.
       pav_eu_default_access_mode(&p.p, PAV_ALIGN_16);
       pav_eu_default_exec_size(&p.p, 2);
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_DF), grf(4, PAV_TYPE_F));
     }, {"In Align16 exec size cannot exceed 2 with a QWord destination and a non-QWord source"}},
    {dev("gen80"), "Align16 DF from F over two channels", [](eu_program &p) {
       pav_eu_default_access_mode(&p.p, PAV_ALIGN_16);
       pav_eu_default_exec_size(&p.p, 1);
       pav_eu_emit_mov(&p.p, grf(2, PAV_TYPE_DF), grf(4, PAV_TYPE_F));
     }, {}},
  };
  run_cases(pav_check_64bit_execution, cases);
}

// Rules tied to single opcodes: compares, sel, mul, math, the logic operations, bfi2 and csel.
// Several change direction between generations, so the same instruction appears with different
// expected lines.
TEST(ValidateRules, InstructionRules) {
  const char *cmp_cond = "CMP (or CMPN) must have a condition.";
  const char *sel_either = "SEL must either be predicated or have a condition modifiers";
  const char *acc_src = "Source operands cannot be an accumulator register.";
  const char *abs_logic = "Behavior of abs source modifier in logic ops is undefined.";
  const char *ovf = "O, R, and U conditional modifiers should not be used.";
  std::vector<rule_case> cases = {
    {dev("gen70"), "cmp into null without switch or condition", [](eu_program &p) {
       // Both fields are cleared after emission so that the two rules are seen together. The
       // {Switch} rule does not reach generation 8, where the next case gives only the line on the
       // condition.
       pav_eu_emit_cmp(&p.p, pav_null_reg(), PAV_CONDITIONAL_Z, grf(4, PAV_TYPE_F), grf(6, PAV_TYPE_F));
       set(p, PAV_F_COND_MODIFIER, 0);
       set(p, PAV_F_THREAD_CONTROL, 0);
     }, {"If the destination is the null register, the {Switch} instruction option must be used.", cmp_cond}},
    {dev("gen80"), "cmp into null without switch or condition on 8", [](eu_program &p) {
       pav_eu_emit_cmp(&p.p, pav_null_reg(), PAV_CONDITIONAL_Z, grf(4, PAV_TYPE_F), grf(6, PAV_TYPE_F));
       set(p, PAV_F_COND_MODIFIER, 0);
       set(p, PAV_F_THREAD_CONTROL, 0);
     }, {cmp_cond}},
    {dev("gen70"), "cmpn writing the flag register", [](eu_program &p) {
       // The destination is the flag register, another architecture register, and on generation 7
       // it still draws the accumulator line. Generation 8 accepts it in the next case.
       pav_eu_emit_cmpn(&p.p, pav_flag_reg(0, 0), PAV_CONDITIONAL_Z, grf(4, PAV_TYPE_UW), grf(6, PAV_TYPE_UW));
     }, {"Accumulator cannot be destination, implicit or explicit."}},
    {dev("gen80"), "cmp writing the flag register on 8", [](eu_program &p) {
       pav_eu_emit_cmp(&p.p, pav_flag_reg(0, 0), PAV_CONDITIONAL_Z, grf(4, PAV_TYPE_UW), grf(6, PAV_TYPE_UW));
     }, {}},
    {dev("gen60"), "sel predicated with a condition", [](eu_program &p) {
       // From generation 6 on, sel needs exactly one of predicate and condition. Having both here
       // and having neither in the next case give the same line.
       pav_eu_default_predicate(&p.p, PAV_PREDICATE_NORMAL);
       pav_eu_emit_sel(&p.p, grf(2, PAV_TYPE_F), grf(4, PAV_TYPE_F), grf(6, PAV_TYPE_F));
       set(p, PAV_F_COND_MODIFIER, PAV_CONDITIONAL_GE);
     }, {sel_either}},
    {dev("gen80"), "sel with neither", [](eu_program &p) {
       pav_eu_emit_sel(&p.p, grf(2, PAV_TYPE_F), grf(4, PAV_TYPE_F), grf(6, PAV_TYPE_F));
     }, {sel_either}},
    {dev("gen50"), "sel with neither on 5", [](eu_program &p) {
       pav_eu_emit_sel(&p.p, grf(2, PAV_TYPE_F), grf(4, PAV_TYPE_F), grf(6, PAV_TYPE_F));
     }, {"SEL must be predicated"}},
    {dev("gen40"), "sel with both on 4", [](eu_program &p) {
       // Before generation 6 only the predicate counts: it is required, and a condition is refused
       // even beside it.
       pav_eu_default_predicate(&p.p, PAV_PREDICATE_NORMAL);
       pav_eu_emit_sel(&p.p, grf(2, PAV_TYPE_F), grf(4, PAV_TYPE_F), grf(6, PAV_TYPE_F));
       set(p, PAV_F_COND_MODIFIER, PAV_CONDITIONAL_GE);
     }, {"SEL must not have a condition modifier"}},
    {dev("gen70"), "mul W x D", [](eu_program &p) {
       // On 7 the dword must be source 0, on 6 it must be source 1. The next two cases show the
       // same order passing on 6 and the swapped one failing there.
       pav_eu_emit_mul(&p.p, grf(2, PAV_TYPE_D), grf(4, PAV_TYPE_W), grf(6, PAV_TYPE_D));
     }, {"When multiplying a DW and any lower precision integer, the DW operand must be src0."}},
    {dev("gen60"), "mul W x D on 6", [](eu_program &p) {
       pav_eu_emit_mul(&p.p, grf(2, PAV_TYPE_D), grf(4, PAV_TYPE_W), grf(6, PAV_TYPE_D));
     }, {}},
    {dev("gen60"), "mul D x W on 6", [](eu_program &p) {
       pav_eu_emit_mul(&p.p, grf(2, PAV_TYPE_D), grf(4, PAV_TYPE_D), grf(6, PAV_TYPE_W));
     }, {"When multiplying a DW and any lower precision integer, the DW operand must be src1."}},
    {dev("gen80"), "mul D x D saturated into D", [](eu_program &p) {
       pav_eu_default_saturate(&p.p, true);
       pav_eu_emit_mul(&p.p, grf(2, PAV_TYPE_D), grf(4, PAV_TYPE_D), grf(6, PAV_TYPE_D));
     }, {"Neither Saturate nor conditional modifier allowed with DW integer multiply."}},
    {dev("gen80"), "mul D x D saturated into F", [](eu_program &p) {
       // Saturation is refused only for an integer result; with an F destination the same multiply
       // passes.
       pav_eu_default_saturate(&p.p, true);
       pav_eu_emit_mul(&p.p, grf(2, PAV_TYPE_F), grf(4, PAV_TYPE_D), grf(6, PAV_TYPE_D));
     }, {}},
    {dev("gen80"), "mul F with the accumulator", [](eu_program &p) {
       // Generation 8 accepts the accumulator as a float source of mul but not as an integer one;
       // generation 7 refuses both, with a message of its own.
       pav_eu_emit_mul(&p.p, grf(2, PAV_TYPE_F), acc(PAV_TYPE_F), grf(6, PAV_TYPE_F));
     }, {}},
    {dev("gen80"), "mul D with the accumulator", [](eu_program &p) {
       pav_eu_emit_mul(&p.p, grf(2, PAV_TYPE_D), acc(PAV_TYPE_D), grf(6, PAV_TYPE_D));
     }, {"Integer source operands cannot be accumulators."}},
    {dev("gen70"), "mul F with the accumulator on 7", [](eu_program &p) {
       pav_eu_emit_mul(&p.p, grf(2, PAV_TYPE_F), acc(PAV_TYPE_F), grf(6, PAV_TYPE_F));
     }, {acc_src}},
    {dev("gen75"), "mul D with the accumulator on 7.5", [](eu_program &p) {
       pav_eu_emit_mul(&p.p, grf(2, PAV_TYPE_D), acc(PAV_TYPE_D), grf(6, PAV_TYPE_D));
     }, {acc_src}},
    {dev("gen50"), "mul F x D into F on 5", [](eu_program &p) {
       // Generation 5 refuses a dword source next to a float one and also the float destination
       // for it. In the next case, on 6, only the second rule is left.
       pav_eu_emit_mul(&p.p, grf(2, PAV_TYPE_F), grf(4, PAV_TYPE_F), grf(6, PAV_TYPE_D));
     }, {"Dword integer source is not allowed for this instruction infloat execution mode.",
         "Float destination type not allowed with DWord source type."}},
    {dev("gen60"), "mul F x D into F on 6", [](eu_program &p) {
       pav_eu_emit_mul(&p.p, grf(2, PAV_TYPE_F), grf(4, PAV_TYPE_F), grf(6, PAV_TYPE_D));
     }, {"Float destination type not allowed with DWord source type."}},
    {dev("gen80"), "mul D x D into the accumulator", [](eu_program &p) {
       pav_eu_emit_mul(&p.p, acc(PAV_TYPE_D), grf(4, PAV_TYPE_D), grf(6, PAV_TYPE_D));
     }, {"When multiplying DW x DW, the dst cannot be accumulator."}},
    {dev("gen70"), "integer division with a negated source", [](eu_program &p) {
       // The negation is the problem, not the types: pow in the next case carries the same
       // modifier and is accepted.
       pav_eu_emit_math(&p.p, grf(2, PAV_TYPE_D), PAV_MATH_INT_DIV_QUOTIENT, grf(4, PAV_TYPE_D),
                        pav_negate(grf(6, PAV_TYPE_D)));
     }, {"INT DIV function does not support source modifiers."}},
    {dev("gen70"), "pow with a negated source", [](eu_program &p) {
       pav_eu_emit_math(&p.p, grf(2, PAV_TYPE_F), PAV_MATH_POW, grf(4, PAV_TYPE_F), pav_negate(grf(6, PAV_TYPE_F)));
     }, {}},
    {dev("gen80"), "not with abs", [](eu_program &p) {
       // The abs bit is set in the encoded instruction. The logic operations refuse it from
       // generation 8, and the next case passes on 7.
       pav_eu_emit_not(&p.p, grf(2, PAV_TYPE_UD), grf(4, PAV_TYPE_UD));
       set(p, PAV_F_SRC0_ABS, 1);
     }, {abs_logic}},
    {dev("gen70"), "not with abs on 7", [](eu_program &p) {
       pav_eu_emit_not(&p.p, grf(2, PAV_TYPE_UD), grf(4, PAV_TYPE_UD));
       set(p, PAV_F_SRC0_ABS, 1);
     }, {}},
    {dev("gen80"), "and whose immediate has the abs bit's position set", [](eu_program &p) {
       // The immediate fills the last dword, so its bit 13 is bit 96 + 13 = 109 of the
       // instruction, where a register source 1 has its abs bit. The check has to look at the
       // operand's file first, or this constant would be refused.
       pav_eu_emit_and(&p.p, grf(2, PAV_TYPE_UD), grf(4, PAV_TYPE_UD), pav_imm_ud(1u << 13));
     }, {}},
    {dev("gen80"), "xor with abs on source 1", [](eu_program &p) {
       pav_eu_emit_xor(&p.p, grf(2, PAV_TYPE_UD), grf(4, PAV_TYPE_UD), grf(6, PAV_TYPE_UD));
       set(p, PAV_F_SRC1_ABS, 1);
     }, {abs_logic}},
    {dev("gen80"), "and of a negated accumulator", [](eu_program &p) {
       // A negated general register is fine for a logic operation on 8; it is the accumulator that
       // may not carry a modifier.
       pav_eu_emit_and(&p.p, grf(2, PAV_TYPE_UD), pav_negate(acc(PAV_TYPE_UD)), grf(6, PAV_TYPE_UD));
     }, {"Source modifier is not allowed if source is an accumulator."}},
    {dev("gen40"), "or with condition u on 4", [](eu_program &p) {
       // Conditions o and u are refused for logic operations on old and new devices alike, while
       // nz, two cases further on, passes.
       pav_eu_emit_or(&p.p, grf(2, PAV_TYPE_UD), grf(4, PAV_TYPE_UD), grf(6, PAV_TYPE_UD));
       set(p, PAV_F_COND_MODIFIER, PAV_CONDITIONAL_U);
     }, {ovf}},
    {dev("gen80lp"), "or with condition o", [](eu_program &p) {
       pav_eu_emit_or(&p.p, grf(2, PAV_TYPE_UD), grf(4, PAV_TYPE_UD), grf(6, PAV_TYPE_UD));
       set(p, PAV_F_COND_MODIFIER, PAV_CONDITIONAL_O);
     }, {ovf}},
    {dev("gen60"), "or with condition nz", [](eu_program &p) {
       pav_eu_emit_or(&p.p, grf(2, PAV_TYPE_UD), grf(4, PAV_TYPE_UD), grf(6, PAV_TYPE_UD));
       set(p, PAV_F_COND_MODIFIER, PAV_CONDITIONAL_NZ);
     }, {}},
    {dev("gen70"), "bfi2 with condition and saturate", [](eu_program &p) {
       pav_eu_default_access_mode(&p.p, PAV_ALIGN_16);
       pav_eu_emit_bfi2(&p.p, grf(2, PAV_TYPE_UD), grf(4, PAV_TYPE_UD), grf(6, PAV_TYPE_UD), grf(8, PAV_TYPE_UD));
       set(p, PAV_F_COND_MODIFIER, PAV_CONDITIONAL_Z);
       set(p, PAV_F_SATURATE, 1);
     }, {"BFI2 cannot have conditional modifier", "BFI2 cannot have saturate modifier"}},
    {dev("gen75"), "bfi2 of F", [](eu_program &p) {
       // Sources and destination are all F, so the types agree with each other and only the
       // destination rule speaks.
       pav_eu_default_access_mode(&p.p, PAV_ALIGN_16);
       pav_eu_emit_bfi2(&p.p, grf(2, PAV_TYPE_F), grf(4, PAV_TYPE_F), grf(6, PAV_TYPE_F), grf(8, PAV_TYPE_F));
     }, {"BFI2 destination type must be D or UD"}},
    {dev("gen80"), "bfi2 of UD into D", [](eu_program &p) {
       // Emitted with D throughout, then only the source type is changed. The encoding has a
       // single type field for all three sources, so one edit changes them together.
       pav_eu_default_access_mode(&p.p, PAV_ALIGN_16);
       pav_eu_emit_bfi2(&p.p, grf(2, PAV_TYPE_D), grf(4, PAV_TYPE_D), grf(6, PAV_TYPE_D), grf(8, PAV_TYPE_D));
       set(p, PAV_F_3SRC_SRC_TYPE, pav_reg_type_to_3src_hw_type(&p.devinfo, PAV_TYPE_UD));
     }, {"BFI2 source type must match destination type"}},
    {dev("gen80"), "csel predicated without condition", [](eu_program &p) {
       // The predicate comes from the default state, and no condition is set after emission, so
       // both csel rules fail.
       pav_eu_default_access_mode(&p.p, PAV_ALIGN_16);
       pav_eu_default_predicate(&p.p, PAV_PREDICATE_NORMAL);
       pav_eu_emit_csel(&p.p, grf(2, PAV_TYPE_F), grf(4, PAV_TYPE_F), grf(6, PAV_TYPE_F), grf(8, PAV_TYPE_F));
     }, {"CSEL cannot be predicated", "CSEL must have a condition."}},
    {dev("gen80lp"), "csel of UD", [](eu_program &p) {
       pav_eu_default_access_mode(&p.p, PAV_ALIGN_16);
       pav_eu_emit_csel(&p.p, grf(2, PAV_TYPE_UD), grf(4, PAV_TYPE_UD), grf(6, PAV_TYPE_UD), grf(8, PAV_TYPE_UD));
       set(p, PAV_F_COND_MODIFIER, PAV_CONDITIONAL_GE);
     }, {"CSEL destination type must be F, HF, D, or W"}},
    {dev("gen80"), "csel of D into F", [](eu_program &p) {
       // As with bfi2, only the shared source type is edited. A condition is set as well, to keep
       // its missing-condition line out of the result.
       pav_eu_default_access_mode(&p.p, PAV_ALIGN_16);
       pav_eu_emit_csel(&p.p, grf(2, PAV_TYPE_F), grf(4, PAV_TYPE_F), grf(6, PAV_TYPE_F), grf(8, PAV_TYPE_F));
       set(p, PAV_F_3SRC_SRC_TYPE, pav_reg_type_to_3src_hw_type(&p.devinfo, PAV_TYPE_D));
       set(p, PAV_F_COND_MODIFIER, PAV_CONDITIONAL_GE);
     }, {"CSEL source type must match destination type"}},
  };
  run_cases(pav_check_instruction_rules, cases);
}

// A send to the URB with the given descriptor, written as the raw 32-bit immediate.
void urb_send(eu_program &p, uint32_t desc) {
  pav_native_insn *send = pav_eu_next_insn(&p.p, PAV_OPCODE_SEND);
  pav_eu_set_dest(&p.p, send, grf(20, PAV_TYPE_UD));
  pav_eu_set_src0(&p.p, send, grf(21, PAV_TYPE_UD));
  // Makes source 1 an immediate descriptor; the raw dword then replaces its value. In the other
  // order this call would write over desc.
  pav_eu_set_desc_imm(&p.p, send, 0);
  set(p, PAV_F_IMM_UD, desc);
  set(p, PAV_F_SFID, PAV_SFID_URB);
}

// Bits added to a descriptor in the cases below: bit 19 says that the message has a header, and
// the response length starts at bit 20, so rlen(2) is 0x200000.
constexpr uint32_t HEADER = 1u << 19;
constexpr uint32_t rlen(uint32_t n) { return n << 20; }

// Rules on URB descriptors. The message opcode is in the low bits, four of them on generation 8
// and three on 7, so the value 9 is an unknown opcode on 8 but 9 & 7 = 1 on 7.
TEST(ValidateRules, MessageDescriptors) {
  const char *header = "Header must be present for all URB messages.";
  const char *simd8 = "URB SIMD8 messages only valid on gfx >= 8";
  std::vector<rule_case> cases = {
    {dev("gen80"), "SIMD8 read of nothing", [](eu_program &p) { urb_send(p, 8 | HEADER); },
     {"URB SIMD8 read message must read some data."}},
    {dev("gen60"), "SIMD8 read of nothing on 6", [](eu_program &p) { urb_send(p, 8 | HEADER); },
     {"URB SIMD8 read message must read some data.", simd8}},
    {dev("gen80lp"), "opcode 9 without a header", [](eu_program &p) { urb_send(p, 9); },
     {header, "Invalid URB message"}},
    {dev("gen70"), "opcode bits 9 on 7 are opcode 1", [](eu_program &p) { urb_send(p, 9); }, {header}},
    {dev("gen70"), "atomic add on 7.0", [](eu_program &p) { urb_send(p, 6 | HEADER); },
     {"URB atomic add message only valid on gfx >= 7.5"}},
    {dev("gen75"), "atomic add on 7.5", [](eu_program &p) { urb_send(p, 6 | HEADER); }, {}},
    {dev("gen60"), "FF_SYNC with offset, used bit and read length 2", [](eu_program &p) {
       // Three separate faults in one descriptor: an offset from bit 4, the used bit 14 and a
       // response length of 2. The header bit is set to keep the header line out.
       urb_send(p, 1 | HEADER | 1u << 4 | 1u << 14 | rlen(2));
     }, {"FF_SYNC global offset must be zero.", "FF_SYNC used must be zero.", "FF_SYNC read length must be 0 or 1."}},
    {dev("gen50"), "FF_SYNC with swizzle and complete", [](eu_program &p) {
       // The swizzle field starts at bit 10 and the complete bit is 15. A response length of 1 is
       // within the limit and adds no line.
       urb_send(p, 1 | HEADER | 2u << 10 | 1u << 15 | rlen(1));
     }, {"FF_SYNC swizzle control must be zero.", "FF_SYNC complete must be zero."}},
    {dev("gen45"), "OWORD write on 4.5, no header rule", [](eu_program &p) { urb_send(p, 1); },
     {"URB OWORD write messages only valid on gfx >= 7"}},
    {dev("gen40"), "read on 4", [](eu_program &p) { urb_send(p, 3); }, {"URB read messages only valid on gfx >= 7"}},
    {dev("gen60"), "atomic increment on 6", [](eu_program &p) { urb_send(p, 5 | HEADER); },
     {"URB atomic move and increment messages only valid on gfx >= 7"}},
    {dev("gen75"), "SIMD8 write on 7.5", [](eu_program &p) { urb_send(p, 7 | HEADER); }, {simd8}},
    {dev("gen80"), "SIMD8 write on 8", [](eu_program &p) { urb_send(p, 7 | HEADER); }, {}},
    {dev("gen80"), "descriptor in a register", [](eu_program &p) {
       // As an immediate, 9 gives two lines on this generation. Once source 1 is a register, the
       // descriptor's value is not known from the encoding, so nothing can be checked.
       urb_send(p, 9);
       set(p, PAV_F_SRC1_REG_FILE, PAV_GENERAL_REGISTER_FILE);
     }, {}},
    {dev("gen80"), "another shared function", [](eu_program &p) {
       // The same bits mean something else to another shared function, so the URB rules must look
       // at the function number first.
       urb_send(p, 9);
       set(p, PAV_F_SFID, PAV_SFID_SAMPLER);
     }, {}},
  };
  run_cases(pav_check_message_descriptors, cases);
}

// A program of what the emitters make on the device, every instruction valid there.
void emit_valid_program(eu_program &prog) {
  pav_eu_codegen *p = &prog.p;
  const korva_device_info &d = prog.devinfo;
  pav_eu_emit_mov(p, grf(2, PAV_TYPE_F), grf(3, PAV_TYPE_F));
  pav_eu_emit_mov(p, grf(2, PAV_TYPE_UD), pav_imm_ud(7));
  pav_eu_emit_mov(p, grf(2, PAV_TYPE_D), grf(3, PAV_TYPE_UD));
  pav_eu_emit_add(p, grf(4, PAV_TYPE_F), grf(5, PAV_TYPE_F), pav_imm_f(1.5f));
  pav_eu_emit_add(p, grf(4, PAV_TYPE_D), grf(5, PAV_TYPE_D), pav_imm_d(-3));
  // Dwords into words need stride 4 / 2 = 2, as the operand type rules ask.
  pav_eu_emit_add(p, dst_stride(grf(4, PAV_TYPE_W), PAV_HSTRIDE_2), grf(5, PAV_TYPE_D), grf(6, PAV_TYPE_D));
  pav_eu_emit_mul(p, grf(4, PAV_TYPE_F), pav_scalar(grf(5, PAV_TYPE_F, 4)), grf(6, PAV_TYPE_F));
  // The dword operand of an integer multiply goes to source 1 on generation 6, source 0 elsewhere.
  if (d.ver == 6)
    pav_eu_emit_mul(p, grf(4, PAV_TYPE_D), grf(5, PAV_TYPE_W), grf(6, PAV_TYPE_D));
  else
    pav_eu_emit_mul(p, grf(4, PAV_TYPE_D), grf(5, PAV_TYPE_D), pav_retype(pav_imm_uw(3), PAV_TYPE_UW));
  pav_eu_emit_and(p, grf(4, PAV_TYPE_UD), grf(5, PAV_TYPE_UD), pav_imm_ud(0xff));
  pav_eu_emit_or(p, grf(4, PAV_TYPE_UD), grf(5, PAV_TYPE_UD), grf(6, PAV_TYPE_UD));
  pav_eu_emit_not(p, grf(4, PAV_TYPE_UD), grf(5, PAV_TYPE_UD));
  pav_eu_emit_shl(p, grf(4, PAV_TYPE_UD), grf(5, PAV_TYPE_UD), pav_imm_ud(2));
  pav_eu_emit_cmp(p, pav_null_reg(), PAV_CONDITIONAL_GE, grf(5, PAV_TYPE_F), pav_imm_f(0.0f));
  pav_eu_emit_cmp(p, grf(7, PAV_TYPE_D), PAV_CONDITIONAL_L, grf(5, PAV_TYPE_D), grf(6, PAV_TYPE_D));
  // The predicate, mask control and saturate settings pile up between push and pop: the sel is
  // predicated only, the mov after it has all three. The pop returns to plain defaults for what
  // follows.
  pav_eu_push_state(p);
  pav_eu_default_predicate(p, PAV_PREDICATE_NORMAL);
  pav_eu_emit_sel(p, grf(4, PAV_TYPE_F), grf(5, PAV_TYPE_F), grf(6, PAV_TYPE_F));
  pav_eu_default_mask_control(p, 1);
  pav_eu_default_saturate(p, true);
  pav_eu_emit_mov(p, grf(2, PAV_TYPE_F), grf(3, PAV_TYPE_F));
  pav_eu_pop_state(p);
  pav_eu_emit_frc(p, grf(4, PAV_TYPE_F), pav_negate(grf(5, PAV_TYPE_F)));
  pav_eu_emit_rndd(p, grf(4, PAV_TYPE_F), grf(5, PAV_TYPE_F));
  pav_eu_emit_mac(p, grf(4, PAV_TYPE_F), grf(5, PAV_TYPE_F), grf(6, PAV_TYPE_F));
  // VF goes into packed F, a step of 4 bytes, and V into packed W, a step of 2 bytes; both
  // destinations start at offset 0, so the vector immediate rules hold.
  pav_eu_emit_mov(p, grf(2, PAV_TYPE_F), pav_imm_vf(0x30201000));
  pav_eu_emit_mov(p, dst_stride(grf(2, PAV_TYPE_W), PAV_HSTRIDE_1), pav_imm_v(0x76543210));
  pav_eu_emit_mov(p, dst_stride(grf(2, PAV_TYPE_B), PAV_HSTRIDE_4), grf(3, PAV_TYPE_D));
  pav_eu_push_state(p);
  // Operands now take two registers each, so the numbers are spaced by two to keep g10, g12 and
  // g14 apart.
  pav_eu_default_exec_size(p, 4);
  pav_eu_emit_mov(p, grf(10, PAV_TYPE_F), grf(12, PAV_TYPE_F));
  pav_eu_emit_add(p, grf(10, PAV_TYPE_D), grf(12, PAV_TYPE_D), grf(14, PAV_TYPE_D));
  // Packed words widened to packed dwords are accepted only as source 0, which is where the region
  // stands here.
  pav_eu_emit_mov(p, grf(10, PAV_TYPE_D), region(grf(12, PAV_TYPE_W), PAV_VSTRIDE_16, PAV_WIDTH_16, 1));
  pav_eu_pop_state(p);
  pav_eu_push_state(p);
  // The three-source instructions below are emitted in Align16 mode, so they share this block with
  // the swizzled mov and dp4. Each one starts at the generation that its guard names.
  pav_eu_default_access_mode(p, PAV_ALIGN_16);
  pav_eu_emit_mov(p, pav_writemask(grf(2, PAV_TYPE_F), PAV_WRITEMASK_X), pav_set_swizzle(grf(3, PAV_TYPE_F), 0));
  pav_eu_emit_dp4(p, grf(4, PAV_TYPE_F), grf(5, PAV_TYPE_F), grf(6, PAV_TYPE_F));
  if (d.ver >= 6)
    pav_eu_emit_mad(p, grf(2, PAV_TYPE_F), grf(3, PAV_TYPE_F), grf(4, PAV_TYPE_F), grf(5, PAV_TYPE_F));
  if (d.ver >= 7)
    pav_eu_emit_bfi2(p, grf(2, PAV_TYPE_UD), grf(3, PAV_TYPE_UD), grf(4, PAV_TYPE_UD), grf(5, PAV_TYPE_UD));
  if (d.ver >= 8) {
    pav_native_insn *csel =
      pav_eu_emit_csel(p, grf(2, PAV_TYPE_F), grf(3, PAV_TYPE_F), grf(4, PAV_TYPE_F), grf(5, PAV_TYPE_F));
    // csel must have a condition, and the emitter sets none, so it is written in afterwards.
    pav_insn_set(&d, csel, PAV_F_COND_MODIFIER, PAV_CONDITIONAL_GE);
  }
  pav_eu_pop_state(p);
  // math has its own opcode only from generation 6 on.
  if (d.ver >= 6) {
    pav_eu_emit_math(p, grf(4, PAV_TYPE_F), PAV_MATH_POW, grf(5, PAV_TYPE_F), grf(6, PAV_TYPE_F));
    pav_eu_emit_math(p, grf(4, PAV_TYPE_D), PAV_MATH_INT_DIV_QUOTIENT, grf(5, PAV_TYPE_D), grf(6, PAV_TYPE_D));
    pav_eu_emit_lzd(p, grf(4, PAV_TYPE_UD), grf(5, PAV_TYPE_UD));
  }
  // Both tests are needed: a generation 7 device may lack 64-bit floats. The F destination steps
  // by 8 / 4 = 2 elements, which 7.5 and later require.
  if (d.ver >= 7 && d.has_64bit_float) {
    pav_eu_push_state(p);
    pav_eu_default_exec_size(p, 2);
    pav_eu_emit_add(p, grf(2, PAV_TYPE_DF), df4(4), df4(6));
    pav_eu_emit_mov(p, dst_stride(grf(2, PAV_TYPE_F), PAV_HSTRIDE_2), df4(4));
    pav_eu_pop_state(p);
  }
  if (d.ver >= 8) {
    // The two mixed-float forms that SIMD8 allows on 8: HF output with stride 2 and F output with
    // one HF source.
    pav_eu_emit_mov(p, dst_stride(grf(2, PAV_TYPE_HF), PAV_HSTRIDE_2), grf(3, PAV_TYPE_F));
    pav_eu_emit_add(p, grf(4, PAV_TYPE_F), grf(5, PAV_TYPE_HF), grf(6, PAV_TYPE_F));
  }
  // Adds the flow control, including the loop that the test below looks for in the listing.
  emit_flow_variety(p);
  if (d.ver >= 7) {
    // Ends the program with a URB write. The opcode is 7, the SIMD8 write, on generation 8 and 0
    // on 7, where SIMD8 messages are not valid. The header bit is set, as these generations
    // require it, and the response length stays 0.
    urb_send(prog, 7 * (d.ver >= 8) | HEADER | 2u << 25);
    set(prog, PAV_F_SRC0_REG_NR, 112);
    set(prog, PAV_F_DST_REG_FILE, PAV_ARCHITECTURE_REGISTER_FILE);
    set(prog, PAV_F_DST_REG_NR, 0);
    set(prog, PAV_F_EOT, 1);
  }
}

// The opposite of the rule tables: a whole program must pass every group at once on each device,
// after compaction and expansion, with no error line in the listing.
TEST(ValidateRules, GeneratedProgramsRoundTripWithoutLines) {
  for (const backend_device &d : backend_devices()) {
    eu_program prog(d.info);
    emit_valid_program(prog);
    // Must come before the round trip, since compaction moves instructions and has to adjust jump
    // distances that are already filled in.
    pav_eu_patch_jump_targets(&prog.p, 0);
    // Leaves the store compacted, so the listing below validates and prints the compacted program.
    ASSERT_TRUE(compact_round_trip(prog)) << d.name;
    bool passed = false;
    std::string text = listing(prog, &passed);
    EXPECT_TRUE(passed) << d.name << "\n" << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << d.name << "\n" << text;
    // Shows that the listing really holds the loop; without this, a short or empty listing would
    // also be free of errors.
    EXPECT_NE(text.find("while"), std::string::npos) << d.name;
  }
}

} // namespace
