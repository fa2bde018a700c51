// The vec4 generator's instruction corpus: programs of the instruction kinds the vec4 generator
// emits (its ALU opcodes in align16 with swizzles, write masks and the align16 predicates,
// control flow, math and the 64-bit moves), one builder per opcode family. The generator's golden
// listings and korva-sim's execution-unit corpus both build their programs from these.
#pragma once

#include "vec4_gen_fixture.h"

namespace vec4_gen_corpus {
// A null descriptor means the device's instruction set lacks the opcode. alu_family asks this
// before each table row, which lets one table serve all generations.
inline bool has_row(vec4_gen_fixture &f, unsigned op) { return pav_opcode_desc(&f.compiler->isa, int(op)) != nullptr; }


// One table row. type applies to the destination and to every source, except where alu_family
// overrides it for the two half-float conversions.
struct alu_case {
  unsigned op;
  unsigned nsrc;
  unsigned type;
};

// Rows are emitted in this order, so moving or inserting one shifts every later instruction in the
// listings. Opcodes that need a condition, such as CMP, are added separately in alu_family.
inline const alu_case alu_cases[] = {
  {PAV_OPCODE_MOV, 1, PAV_TYPE_F},     {PAV_OPCODE_SEL, 2, PAV_TYPE_F},     {PAV_OPCODE_NOT, 1, PAV_TYPE_UD},
  {PAV_OPCODE_AND, 2, PAV_TYPE_UD},    {PAV_OPCODE_OR, 2, PAV_TYPE_UD},     {PAV_OPCODE_XOR, 2, PAV_TYPE_UD},
  {PAV_OPCODE_SHR, 2, PAV_TYPE_UD},    {PAV_OPCODE_SHL, 2, PAV_TYPE_UD},    {PAV_OPCODE_ASR, 2, PAV_TYPE_D},
  {PAV_OPCODE_F32TO16, 1, PAV_TYPE_F}, {PAV_OPCODE_F16TO32, 1, PAV_TYPE_F}, {PAV_OPCODE_BFI1, 2, PAV_TYPE_UD},
  {PAV_OPCODE_ADD, 2, PAV_TYPE_F},     {PAV_OPCODE_MUL, 2, PAV_TYPE_F},     {PAV_OPCODE_FRC, 1, PAV_TYPE_F},
  {PAV_OPCODE_RNDD, 1, PAV_TYPE_F},    {PAV_OPCODE_RNDE, 1, PAV_TYPE_F},    {PAV_OPCODE_RNDZ, 1, PAV_TYPE_F},
  {PAV_OPCODE_MAC, 2, PAV_TYPE_F},     {PAV_OPCODE_MACH, 2, PAV_TYPE_D},    {PAV_OPCODE_LZD, 1, PAV_TYPE_UD},
  {PAV_OPCODE_ADDC, 2, PAV_TYPE_UD},   {PAV_OPCODE_SUBB, 2, PAV_TYPE_UD},   {PAV_OPCODE_DP4, 2, PAV_TYPE_F},
  {PAV_OPCODE_DPH, 2, PAV_TYPE_F},     {PAV_OPCODE_DP3, 2, PAV_TYPE_F},     {PAV_OPCODE_DP2, 2, PAV_TYPE_F},
  {PAV_OPCODE_BFREV, 1, PAV_TYPE_D},   {PAV_OPCODE_FBL, 1, PAV_TYPE_D},     {PAV_OPCODE_CBIT, 1, PAV_TYPE_D},
  {PAV_OPCODE_FBH, 1, PAV_TYPE_D},     {PAV_OPCODE_MAD, 3, PAV_TYPE_F},     {PAV_OPCODE_LRP, 3, PAV_TYPE_F},
  {PAV_OPCODE_BFE, 3, PAV_TYPE_UD},    {PAV_OPCODE_BFI2, 3, PAV_TYPE_UD},
};

// Sources come from g2, g4 and g6 and results go to g10 and above, so no instruction here
// overwrites another's input.
inline void alu_family(vec4_gen_fixture &f) {
  for (const alu_case &c : alu_cases) {
    if (!has_row(f, c.op))
      continue;
    // The half-float side of a conversion is typed UD: F32TO16 reads F and writes UD, F16TO32
    // reads UD and writes F.
    const pav_hw_reg dst = g(10, c.op == PAV_OPCODE_F32TO16 ? unsigned(PAV_TYPE_UD) : c.type);
    // The swizzle 1, 0, 3, 2 reads the source as yxwz, so a listing shows whether source swizzles
    // survive. F16TO32 reads its source unswizzled.
    const pav_hw_reg s0 = c.op == PAV_OPCODE_F16TO32 ? g(2, PAV_TYPE_UD) : g_swz(2, pav_swizzle4(1, 0, 3, 2), c.type);
    const pav_hw_reg s1 = g(4, c.type), s2 = g(6, c.type);
    // Any nsrc other than 1 or 2 takes the three-source form, the most operands add has room for.
    pav_vec4_insn *insn = c.nsrc == 1   ? f.add(c.op, dst, {s0})
                          : c.nsrc == 2 ? f.add(c.op, dst, {s0, s1})
                                        : f.add(c.op, dst, {s0, s1, s2});
    // SEL picks a source per channel by the flag, so it gets the normal predicate; the other rows
    // run unpredicated.
    if (c.op == PAV_OPCODE_SEL)
      insn->predicate = 1;
  }
  // add returns the instruction already appended, and modifiers set on it still count because code
  // is generated only at emit. With a null destination the CMP leaves just its flag result.
  f.add(PAV_OPCODE_CMP, null_hw(), {g(2), g(4)})->cond_mod = PAV_CONDITIONAL_L;
  f.add(PAV_OPCODE_CMPN, g(12), {g(2), pav_imm_f(0.5f)})->cond_mod = PAV_CONDITIONAL_GE;
  // Write masks, saturation and the predicate forms of align16.
  f.add(PAV_OPCODE_MUL, g_mask(14, PAV_WRITEMASK_X | PAV_WRITEMASK_Z), {g(2), pav_imm_f(2.0f)})->saturate = 1;
  pav_vec4_insn *any = f.add(PAV_OPCODE_SEL, g(16), {g(2), g(4)});
  any->predicate = kPredAny4h;
  any->predicate_inverse = 1;
  f.add(PAV_OPCODE_SEL, g(18), {g(2), g(4)})->predicate = kPredAll4h;
  f.add(PAV_OPCODE_ADD, g(20, PAV_TYPE_D), {g_swz(2, PAV_SWIZZLE_XXXX, PAV_TYPE_D), pav_imm_d(-3)});
  f.add(PAV_OPCODE_UNPACK_UNIFORM, g(22), {g_swz(1, pav_swizzle4(0, 1, 0, 1))});
  f.add(PAV_OPCODE_MOV_FOR_SCRATCH, g(23), {g(3)});
  f.add(PAV_OPCODE_TCS_SRC0_0_1_0_IS_ZERO, null_hw(), {g(2, PAV_TYPE_UD)})->cond_mod = PAV_CONDITIONAL_Z;
}

// IF/ENDIF and DO/WHILE must stay balanced, since the control-flow graph is built from this
// sequence. Branches pass bad_hw, which makes add keep its initialised empty destination.
inline void flow_family(vec4_gen_fixture &f) {
  f.add(PAV_OPCODE_CMP, null_hw(), {g(2), g(4)})->cond_mod = PAV_CONDITIONAL_L;
  f.add(PAV_OPCODE_IF, bad_hw())->predicate = kPredAny4h;
  f.add(PAV_OPCODE_MOV, g(10), {pav_imm_f(1.0f)});
  f.add(PAV_OPCODE_ELSE, bad_hw());
  f.add(PAV_OPCODE_MOV, g(10), {pav_imm_f(2.0f)});
  f.add(PAV_OPCODE_ENDIF, bad_hw());
  // Here the IF compares its own two sources, so it needs neither a preceding CMP nor a predicate.
  if (f.devinfo.ver >= 6) {
    f.add(PAV_OPCODE_IF, bad_hw(), {g(2), g(4)})->cond_mod = PAV_CONDITIONAL_GE;
    f.add(PAV_OPCODE_MOV, g(11), {g(2)});
    f.add(PAV_OPCODE_ENDIF, bad_hw());
  }
  f.add(PAV_OPCODE_DO, bad_hw());
  f.add(PAV_OPCODE_ADD, g(12, PAV_TYPE_D), {g(12, PAV_TYPE_D), pav_imm_d(1)});
  // Both compares write the same flag, so each must stay directly before the branch that tests it.
  // A channel whose g12 is 8 breaks, one at 2 continues past the MOV, and one at 5 falls through
  // to it.
  f.add(PAV_OPCODE_CMP, null_hw(PAV_TYPE_D), {g(12, PAV_TYPE_D), pav_imm_d(8)})->cond_mod = PAV_CONDITIONAL_GE;
  f.add(PAV_OPCODE_BREAK, bad_hw())->predicate = 1;
  f.add(PAV_OPCODE_CMP, null_hw(PAV_TYPE_D), {g(12, PAV_TYPE_D), pav_imm_d(2)})->cond_mod = PAV_CONDITIONAL_Z;
  f.add(PAV_OPCODE_CONTINUE, bad_hw())->predicate = 1;
  // The predicate the loop's end tests does not carry over from break and continue.
  f.add(PAV_OPCODE_MOV, g(13), {g(12)});
  f.add(PAV_OPCODE_WHILE, bad_hw())->predicate = 1;
}

// There is no generation check, so every function here is built on whichever device the fixture
// has.
inline void math_family(vec4_gen_fixture &f) {
  const unsigned one[] = {PAV_OPCODE_RCP, PAV_OPCODE_RSQ, PAV_OPCODE_SQRT, PAV_OPCODE_EXP2,
                          PAV_OPCODE_LOG2, PAV_OPCODE_SIN, PAV_OPCODE_COS};
  // Each function reads g2 and overwrites g10, so none depends on an earlier result.
  for (unsigned op : one)
    f.add(op, g(10), {g(2)})->base_mrf = 1;
  f.add(PAV_OPCODE_POW, g(11), {g(2), g(4)})->base_mrf = 2;
  pav_vec4_insn *sat = f.add(PAV_OPCODE_POW, g(12), {g(2), pav_imm_f(2.0f)});
  sat->base_mrf = 2;
  sat->saturate = 1;
  sat->predicate = 1;
  // The quotient is built signed and the remainder unsigned, which covers both integer types.
  f.add(PAV_OPCODE_INT_QUOT, g(13, PAV_TYPE_D), {g(2, PAV_TYPE_D), g(4, PAV_TYPE_D)})->base_mrf = 3;
  f.add(PAV_OPCODE_INT_REM, g(14, PAV_TYPE_UD), {g(2, PAV_TYPE_UD), g(4, PAV_TYPE_UD)})->base_mrf = 3;
}

// Only the first group depends on generation 7; the byte moves, indirect moves and mode changes
// after it are also built on older devices.
inline void moves_family(vec4_gen_fixture &f) {
  if (f.devinfo.ver >= 7) {
    // 64-bit data in SIMD4x2 halves: four channels each.
    const struct {
      unsigned op;
      pav_hw_reg dst, src;
    } wide[] = {
      {PAV_OPCODE_DOUBLE_TO_F32, g(10), g(2, PAV_TYPE_DF)},
      {PAV_OPCODE_DOUBLE_TO_D32, g(11, PAV_TYPE_D), g(2, PAV_TYPE_DF)},
      {PAV_OPCODE_DOUBLE_TO_U32, g(12, PAV_TYPE_UD), g(2, PAV_TYPE_DF)},
      {PAV_OPCODE_SINGLE_TO_DOUBLE, g(14, PAV_TYPE_DF), g(3)},
      {PAV_OPCODE_PICK_LOW_32BIT, g(16, PAV_TYPE_UD), g(2, PAV_TYPE_DF)},
      {PAV_OPCODE_PICK_HIGH_32BIT, g(17, PAV_TYPE_UD), g(2, PAV_TYPE_DF)},
      {PAV_OPCODE_SET_LOW_32BIT, g(18, PAV_TYPE_DF), g(4, PAV_TYPE_UD)},
      {PAV_OPCODE_SET_HIGH_32BIT, g(18, PAV_TYPE_DF), g(5, PAV_TYPE_UD)},
    };
    // Four 64-bit channels take 4 x 8 = 32 bytes, one whole register. The last two rows both write
    // g18, the low halves from g4 and then the high halves from g5.
    for (const auto &w : wide)
      f.add(w.op, w.dst, {w.src})->exec_size = 4;
    f.add(PAV_OPCODE_FIND_LIVE_CHANNEL, g(24, PAV_TYPE_UD));
    f.add(PAV_OPCODE_BROADCAST, g(25, PAV_TYPE_UD), {g(2, PAV_TYPE_UD), pav_imm_ud(3)});
  }
  // A horizontal stride of 2 makes the destination take every other byte.
  f.add(PAV_OPCODE_MOV_BYTES, pav_stride(g(20, PAV_TYPE_UB), PAV_VSTRIDE_8, PAV_WIDTH_4, PAV_HSTRIDE_2),
        {g(3, PAV_TYPE_UB)});
  f.add(PAV_OPCODE_PACK_BYTES, g_mask(21, PAV_WRITEMASK_Y, PAV_TYPE_UD), {g(3, PAV_TYPE_UD)});
  f.add(PAV_OPCODE_MOV_INDIRECT, g(22), {g(6), pav_imm_ud(48)});
  // The same indirect move, with its offset in g7 instead of an immediate.
  if (f.devinfo.ver >= 6)
    f.add(PAV_OPCODE_MOV_INDIRECT, g(23), {g(6), g(7, PAV_TYPE_UD)});
  // Mode changes produce no result, so they have no destination and take their operands as
  // immediates.
  f.add(PAV_OPCODE_RND_MODE, bad_hw(), {pav_imm_d(0x13)});
  f.add(PAV_OPCODE_FLOAT_CONTROL_MODE, bad_hw(), {pav_imm_d(0x400), pav_imm_d(0x4c0)});
}

} // namespace vec4_gen_corpus
