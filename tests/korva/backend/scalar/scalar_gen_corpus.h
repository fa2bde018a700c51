// The scalar generator's instruction corpus: programs of every instruction kind the generator
// emits (its ALU opcodes and their operand forms, 64-bit regions, channel groups and flags, math,
// sends, texture messages, control flow and the helpers' sequences), one builder per opcode
// family. The generator's golden listings and korva-sim's execution-unit corpus both read this
// one table.
#pragma once

#include "scalar_gen_fixture.h"

namespace scalar_gen_corpus {

// An opcode without a descriptor in this device's instruction set is one the device lacks.
// alu_family asks this before each table entry, so one table can serve every device.
inline bool has_row(gen_fixture &f, unsigned op) { return pav_opcode_desc(&f.compiler->isa, int(op)) != nullptr; }

// One row of the plain ALU sweep. The single type goes to the destination and to all sources;
// opcodes that need two different types, or an operand of another shape, are adjusted by hand in
// alu_family.
struct alu_case {
  unsigned op;
  unsigned nsrc;
  unsigned type;
};

// Rows are emitted in this order, so inserting or moving one shifts every later ALU instruction in
// the listings. An opcode that needs a predicate, a condition or a special operand also needs a
// branch in alu_family.
inline const alu_case alu_cases[] = {
  {PAV_OPCODE_MOV, 1, PAV_TYPE_F},     {PAV_OPCODE_SEL, 2, PAV_TYPE_F},     {PAV_OPCODE_NOT, 1, PAV_TYPE_UD},
  {PAV_OPCODE_AND, 2, PAV_TYPE_UD},    {PAV_OPCODE_OR, 2, PAV_TYPE_UD},     {PAV_OPCODE_XOR, 2, PAV_TYPE_UD},
  {PAV_OPCODE_SHR, 2, PAV_TYPE_UD},    {PAV_OPCODE_SHL, 2, PAV_TYPE_UD},    {PAV_OPCODE_ASR, 2, PAV_TYPE_D},
  {PAV_OPCODE_F32TO16, 1, PAV_TYPE_F}, {PAV_OPCODE_F16TO32, 1, PAV_TYPE_F}, {PAV_OPCODE_BFI1, 2, PAV_TYPE_UD},
  {PAV_OPCODE_ADD, 2, PAV_TYPE_F},     {PAV_OPCODE_MUL, 2, PAV_TYPE_F},     {PAV_OPCODE_AVG, 2, PAV_TYPE_D},
  {PAV_OPCODE_FRC, 1, PAV_TYPE_F},     {PAV_OPCODE_RNDD, 1, PAV_TYPE_F},    {PAV_OPCODE_RNDE, 1, PAV_TYPE_F},
  {PAV_OPCODE_RNDZ, 1, PAV_TYPE_F},    {PAV_OPCODE_MAC, 2, PAV_TYPE_F},     {PAV_OPCODE_MACH, 2, PAV_TYPE_D},
  {PAV_OPCODE_LZD, 1, PAV_TYPE_UD},    {PAV_OPCODE_ADDC, 2, PAV_TYPE_UD},   {PAV_OPCODE_SUBB, 2, PAV_TYPE_UD},
  {PAV_OPCODE_LINE, 2, PAV_TYPE_F},    {PAV_OPCODE_DIM, 1, PAV_TYPE_F},     {PAV_OPCODE_BFREV, 1, PAV_TYPE_D},
  {PAV_OPCODE_FBL, 1, PAV_TYPE_D},     {PAV_OPCODE_CBIT, 1, PAV_TYPE_D},    {PAV_OPCODE_FBH, 1, PAV_TYPE_D},
  {PAV_OPCODE_CSEL, 3, PAV_TYPE_F},    {PAV_OPCODE_BFE, 3, PAV_TYPE_UD},    {PAV_OPCODE_BFI2, 3, PAV_TYPE_UD},
  {PAV_OPCODE_MAD, 3, PAV_TYPE_F},     {PAV_OPCODE_LRP, 3, PAV_TYPE_F},
};

// Walks the table with fixed registers, patching the few opcodes the common shape does not fit,
// then adds single instructions for comparisons, modifiers, sixteen channels and scalar regions.
// Results are overwritten freely, since the encodings matter here and not the values.
inline void alu_family(gen_fixture &f) {
  for (const alu_case &c : alu_cases) {
    if (!has_row(f, c.op))
      continue;
    const bool three = c.nsrc == 3;
    // Three-source rows are dropped before generation 6 whatever the opcode table says, so a
    // descriptor alone is not enough for them to be emitted.
    if (three && f.devinfo.ver < 6)
      continue;
    // Sources sit two registers apart. Eight 4-byte channels fill one 32-byte register, and the
    // sixteen-channel forms further down fill two, so r2-r3 and r4-r5 still do not overlap.
    pav_scalar_reg s0 = grf_reg(2, c.type), s1 = grf_reg(4, c.type), s2 = grf_reg(6, c.type);
    // Stride 0 makes the first source a scalar region: all eight channels read the same element of
    // r2 while the second source advances normally.
    if (c.op == PAV_OPCODE_LINE)
      s0 = grf_reg(2, c.type, 0);
    // The operand is a double immediate although the row says F, so for this opcode the row's type
    // describes the destination only.
    if (c.op == PAV_OPCODE_DIM)
      s0 = reg_of(pav_imm_df(1.5));
    // The half-float conversions carry the 16-bit side in a UD register: as the destination here,
    // and as the source in the F16TO32 case that follows.
    pav_scalar_reg dst = grf_reg(10, c.op == PAV_OPCODE_F32TO16 ? unsigned(PAV_TYPE_UD) : c.type);
    if (c.op == PAV_OPCODE_F16TO32)
      s0 = grf_reg(2, PAV_TYPE_UD);
    pav_scalar_insn *insn = c.nsrc == 1   ? f.add(c.op, 8, dst, {s0})
                            : c.nsrc == 2 ? f.add(c.op, 8, dst, {s0, s1})
                                          : f.add(c.op, 8, dst, {s0, s1, s2});
    // Modifiers are set on the instruction add() returned, which is the one in the shader's list.
    // A two-source SEL needs something to choose by, here the flag; CSEL carries a condition
    // instead.
    if (c.op == PAV_OPCODE_SEL)
      insn->predicate = 1;
    if (c.op == PAV_OPCODE_CSEL)
      insn->cond_mod = PAV_CONDITIONAL_GE;
  }
  // With a null destination the comparison leaves its result in the flag only; the CMPN after it
  // writes a register as well.
  pav_scalar_insn *cmp = f.add(PAV_OPCODE_CMP, 8, null_reg(PAV_TYPE_F), {grf_reg(2), grf_reg(4)});
  cmp->cond_mod = PAV_CONDITIONAL_L;
  pav_scalar_insn *cmpn = f.add(PAV_OPCODE_CMPN, 8, grf_reg(12, PAV_TYPE_F), {grf_reg(2), imm_f(0.5f)});
  cmpn->cond_mod = PAV_CONDITIONAL_GE;
  // Sixteen channels: compressed, and the null destination of a wide comparison.
  f.add(PAV_OPCODE_ADD, 16, grf_reg(20), {grf_reg(2), grf_reg(4)});
  pav_scalar_insn *wide_cmp = f.add(PAV_OPCODE_CMP, 16, null_reg(PAV_TYPE_F), {grf_reg(2), grf_reg(4)});
  wide_cmp->cond_mod = PAV_CONDITIONAL_NZ;
  // Saturation clamps a float result to 0..1, so an input of 0.75 doubles to 1.5 and is stored as
  // 1.0.
  pav_scalar_insn *sat = f.add(PAV_OPCODE_MUL, 8, grf_reg(14), {grf_reg(2), imm_f(2.0f)});
  sat->saturate = 1;
  pav_scalar_insn *pred = f.add(PAV_OPCODE_SEL, 8, grf_reg(16), {grf_reg(2), grf_reg(4)});
  pred->predicate = 1;
  pred->predicate_inverse = 1;
  // A scalar source with stride 0 and a non-zero offset, negated, plus a negative immediate: an
  // element of 5 gives -5 + -3 = -8 in every channel.
  pav_scalar_insn *mixed = f.add(PAV_OPCODE_ADD, 8, grf_reg(18, PAV_TYPE_D), {grf_reg(2, PAV_TYPE_D, 0, 4), imm_d(-3)});
  mixed->src[0].hw.negate = 1;
  // A single channel moved between different offsets inside two registers, so neither side starts
  // on a register boundary.
  f.add(PAV_OPCODE_MOV, 1, grf_reg(22, PAV_TYPE_UD, 1, 8), {grf_reg(3, PAV_TYPE_UD, 0, 12)});
}

// The generation 7.0 rules for 8-byte types, beside the other generations' plain forms.
inline void regions64_family(gen_fixture &f) {
  if (!f.devinfo.has_64bit_float)
    return;
  // Eight doubles take 64 bytes, two registers: r2-r3 go to r10-r11. The ADD that follows pairs
  // such a region with a scalar double from r6.
  f.add(PAV_OPCODE_MOV, 8, grf_reg(10, PAV_TYPE_DF), {grf_reg(2, PAV_TYPE_DF)});
  f.add(PAV_OPCODE_ADD, 8, grf_reg(14, PAV_TYPE_DF), {grf_reg(2, PAV_TYPE_DF), grf_reg(6, PAV_TYPE_DF, 0)});
  // A conversion to a narrower type (its destination stride halved on 7.0); the low-power 8 has
  // its regions lowered to the qword-aligned form before.
  if (f.devinfo.platform != KORVA_PLATFORM_SMR)
    f.add(PAV_OPCODE_MOV, 8, grf_reg(18, PAV_TYPE_F, 2), {grf_reg(2, PAV_TYPE_DF)});
  if (f.devinfo.ver >= 8 && f.devinfo.platform != KORVA_PLATFORM_SMR)
    f.add(PAV_OPCODE_MOV, 8, grf_reg(20, PAV_TYPE_DF), {grf_reg(6, PAV_TYPE_F)});
  // Four doubles are exactly one 32-byte register, the uncompressed counterpart of the
  // eight-channel moves.
  f.add(PAV_OPCODE_MOV, 4, grf_reg(24, PAV_TYPE_DF), {grf_reg(6, PAV_TYPE_DF)});
  // This check comes after the early return on has_64bit_float, so the UQ move needs both
  // capabilities.
  if (f.devinfo.has_64bit_int)
    f.add(PAV_OPCODE_MOV, 8, grf_reg(26, PAV_TYPE_UQ), {grf_reg(2, PAV_TYPE_UQ)});
}

// Channel groups and flag subregisters.
inline void groups_family(gen_fixture &f) {
  // Groups reach channel 31 (24 + 8), so the builder must be 32 wide. The setting stays on the
  // fixture after this function returns and applies to whatever is added next.
  f.width = 32;
  for (unsigned group : {0u, 8u, 16u, 24u}) {
    for (unsigned flag = 0; flag < 4; flag++) {
      // Both registers follow the group: group 24 moves r5 to r13. The four flag variants of a
      // group share registers and differ only in flag_subreg, giving sixteen moves.
      pav_scalar_insn *mov = f.add(PAV_OPCODE_MOV, 8, grf_reg(10 + group / 8), {grf_reg(2 + group / 8)});
      // The group has to be set after add(), which resets it to 0 on every instruction it returns.
      mov->group = uint8_t(group);
      mov->predicate = 1;
      mov->flag_subreg = uint16_t(flag);
    }
  }
  pav_scalar_insn *cmp = f.add(PAV_OPCODE_CMP, 16, null_reg(PAV_TYPE_D), {grf_reg(2, PAV_TYPE_D), imm_d(0)});
  // Sixteen channels starting at 16 cover the upper half of a 32-channel program. Flag subregister
  // 3 is the second half of f1.
  cmp->group = 16;
  cmp->cond_mod = PAV_CONDITIONAL_Z;
  cmp->flag_subreg = 3;
  pav_scalar_insn *quarter = f.add(PAV_OPCODE_MOV, 4, grf_reg(30), {grf_reg(3)});
  quarter->group = 4;
  pav_scalar_insn *all = f.add(PAV_OPCODE_MOV, 8, grf_reg(31), {grf_reg(3)});
  all->no_mask = 1;
  // The explicit accumulator write is requested from generation 6 on; older devices get the same
  // move without it.
  all->writes_accumulator = f.devinfo.ver >= 6;
}

inline const unsigned math_ops[] = {PAV_OPCODE_RCP,  PAV_OPCODE_RSQ, PAV_OPCODE_SQRT,     PAV_OPCODE_EXP2,
                             PAV_OPCODE_LOG2, PAV_OPCODE_SIN, PAV_OPCODE_COS,      PAV_OPCODE_POW,
                             PAV_OPCODE_INT_QUOT, PAV_OPCODE_INT_REM};

// Emits each operation at eight channels, with one or two operands of D or F type. The message
// fields are filled in on every device, not only on some generations.
inline void math_family(gen_fixture &f) {
  for (unsigned op : math_ops) {
    const bool integer = op == PAV_OPCODE_INT_QUOT || op == PAV_OPCODE_INT_REM;
    const unsigned t = integer ? PAV_TYPE_D : PAV_TYPE_F;
    const bool two = op == PAV_OPCODE_POW || integer;
    pav_scalar_insn *m = two ? f.add(op, 8, grf_reg(10, t), {grf_reg(2, t), grf_reg(4, t)})
                             : f.add(op, 8, grf_reg(10, t), {grf_reg(2, t)});
    m->base_mrf = 2;
    // One message register per operand at eight channels: 2 for POW and the integer divisions, 1
    // for RCP and the other unary functions.
    m->mlen = two ? 2 : 1;
  }
}

// Covers generic sends first, then the messages that exist on one side of generation 7, then
// constant pulls and render-target writes. The last instruction ends the thread, so additions
// belong before it.
inline void sends_family(gen_fixture &f) {
  const korva_device_info &d = f.devinfo;
  const unsigned data_sfid = d.ver >= 7 ? PAV_SFID_DATAPORT_DATA : PAV_SFID_DATAPORT_READ;
  // A send with an immediate descriptor, a header and a response.
  pav_scalar_insn *s = f.add(PAV_OPCODE_VIRTUAL_SEND, 8, grf_reg(10, PAV_TYPE_UD), {imm_ud(0), grf_reg(2, PAV_TYPE_UD)});
  s->sfid = data_sfid;
  s->desc = 0x0000a0fe;
  s->mlen = 2;
  s->header_size = 1;
  // size_written is in bytes, so 64 means a response of two registers, r10 and r11.
  s->size_written = 64;
  // A null destination: response length 0 whatever size_written says.
  pav_scalar_insn *n = f.add(PAV_OPCODE_VIRTUAL_SEND, 8, null_reg(PAV_TYPE_UD), {imm_ud(0), grf_reg(2, PAV_TYPE_UD)});
  n->sfid = data_sfid;
  n->desc = 0x00000abc;
  n->mlen = 3;
  n->size_written = 96;
  // sendc, and a descriptor completed at run time.
  pav_scalar_insn *c = f.add(PAV_OPCODE_VIRTUAL_SEND, 8, grf_reg(12, PAV_TYPE_UD), {imm_ud(0), grf_reg(2, PAV_TYPE_UD)});
  c->sfid = PAV_SFID_SAMPLER;
  c->mlen = 1;
  c->size_written = 32;
  c->check_deps = 1;
  // The descriptor source is a register rather than an immediate, which is what makes this the
  // run-time case; stride 0 reads a single value from r5.
  pav_scalar_insn *r = f.add(PAV_OPCODE_VIRTUAL_SEND, 8, grf_reg(14, PAV_TYPE_UD),
                             {grf_reg(5, PAV_TYPE_UD, 0), grf_reg(2, PAV_TYPE_UD)});
  r->sfid = data_sfid;
  r->mlen = 1;
  r->size_written = 32;
  r->no_mask = 1;
  if (d.ver >= 7) {
    pav_scalar_insn *fence = f.add(PAV_OPCODE_MEMORY_FENCE, 1, grf_reg(16, PAV_TYPE_UD),
                                   {grf_reg(0, PAV_TYPE_UD), imm_ud(1), imm_ud(0)});
    fence->sfid = PAV_SFID_DATAPORT_DATA;
    pav_scalar_insn *lock = f.add(PAV_OPCODE_INTERLOCK, 1, grf_reg(17, PAV_TYPE_UD),
                                  {grf_reg(0, PAV_TYPE_UD), imm_ud(0), imm_ud(0)});
    lock->sfid = PAV_SFID_DATAPORT_WRITE;
    f.add(PAV_OPCODE_BARRIER, 8, null_reg(PAV_TYPE_UD), {grf_reg(3, PAV_TYPE_UD)})->no_mask = 1;
    f.add(PAV_OPCODE_SCRATCH_HEADER, 8, grf_reg(19, PAV_TYPE_UD), {})->no_mask = 1;
  } else {
    // Before generation 7 the scratch messages go through message registers, hence base_mrf on
    // both the read and the write.
    pav_scalar_insn *rd = f.add(PAV_OPCODE_GFX4_SCRATCH_READ, 8, grf_reg(18), {});
    rd->base_mrf = 1;
    rd->offset = 64;
    pav_scalar_insn *wr = f.add(PAV_OPCODE_GFX4_SCRATCH_WRITE, 16, null_reg(), {grf_reg(20)});
    wr->base_mrf = 1;
    wr->offset = 128;
    // Sixteen floats fill r20-r21; the length of 3 is one register more than that data.
    wr->mlen = 3;
  }
  pav_scalar_insn *pull = f.add(PAV_OPCODE_UNIFORM_PULL_CONST, 8, grf_reg(22, PAV_TYPE_UD),
                                {imm_ud(3), null_reg(), imm_ud(32)});
  pull->base_mrf = 4;
  pull->no_mask = 1;
  pav_scalar_insn *fb = f.add(PAV_OPCODE_FB_WRITE, 8, null_reg(), {grf_reg(0)});
  // From generation 7 the payload is named by src[0], with base_mrf at -1. Earlier devices build
  // it in message registers from m2 and keep r0 as the source. The replicated write below makes
  // the same choice.
  fb->base_mrf = d.ver >= 7 ? -1 : 2;
  if (d.ver >= 7)
    fb->src[0] = grf_reg(40);
  fb->mlen = 5;
  fb->target = 1;
  fb->header_size = 2;
  pav_scalar_insn *rep = f.add(PAV_OPCODE_REP_FB_WRITE, 16, null_reg(), {grf_reg(d.ver >= 7 ? 120 : 0)});
  rep->base_mrf = d.ver >= 7 ? -1 : 2;
  rep->mlen = 1;
  rep->last_rt = 1;
  // Ends the thread, so nothing placed after this instruction would run.
  rep->eot = 1;
}

// Stands apart from sends_family because that program already finishes with an end of thread.
// Below generation 7 it adds nothing, leaving the program empty.
inline void compute_end_family(gen_fixture &f) {
  if (f.devinfo.ver < 7)
    return;
  pav_scalar_insn *end = f.add(PAV_OPCODE_CS_TERMINATE, 8, null_reg(PAV_TYPE_UD), {grf_reg(127, PAV_TYPE_UD)});
  end->eot = 1;
  end->no_mask = 1;
}

inline const unsigned tex_ops[] = {PAV_OPCODE_TEX, PAV_OPCODE_TXD, PAV_OPCODE_TXF,     PAV_OPCODE_TXL, PAV_OPCODE_TXS,
                            PAV_OPCODE_TXB, PAV_OPCODE_TXF_CMS, PAV_OPCODE_LOD, PAV_OPCODE_TG4, PAV_OPCODE_SAMPLEINFO};

// Runs each sampling opcode through one common shape, then adds variants with shadow comparison,
// sixteen channels and headers. All the looped messages return to r10-r13, while the later ones
// use separate registers.
inline void texture_family(gen_fixture &f) {
  const korva_device_info &d = f.devinfo;
  for (unsigned op : tex_ops) {
    // These four opcodes are left out before generation 5; the other six are emitted on every
    // device.
    if (d.ver < 5 && (op == PAV_OPCODE_TXF_CMS || op == PAV_OPCODE_LOD || op == PAV_OPCODE_TG4 ||
                      op == PAV_OPCODE_SAMPLEINFO))
      continue;
    const unsigned t = op == PAV_OPCODE_TXF ? PAV_TYPE_D : op == PAV_OPCODE_TXS ? PAV_TYPE_UD : PAV_TYPE_F;
    pav_scalar_insn *tex = f.add(op, 8, grf_reg(10, t), {null_reg(), imm_ud(2), imm_ud(17)});
    tex->base_mrf = 2;
    tex->mlen = 3;
    // Four components of eight 4-byte channels are four registers, 128 bytes. The sixteen-channel
    // shadow lookup needs two registers per component, hence 8 * 32 and r20-r27.
    tex->size_written = 4 * 32;
  }
  // Shadow comparison, a header with texel offsets and one without, sixteen channels.
  pav_scalar_insn *shadow = f.add(PAV_OPCODE_TEX, 16, grf_reg(20), {null_reg(), imm_ud(0), imm_ud(1)});
  shadow->shadow_compare = 1;
  shadow->base_mrf = 2;
  shadow->mlen = 6;
  shadow->size_written = 8 * 32;
  pav_scalar_insn *offset = f.add(PAV_OPCODE_TEX, 8, grf_reg(30), {null_reg(), imm_ud(1), imm_ud(1)});
  offset->base_mrf = 2;
  offset->mlen = 4;
  offset->header_size = 1;
  offset->offset = 0x00000120;
  offset->size_written = 4 * 32;
  pav_scalar_insn *header = f.add(PAV_OPCODE_TXL, 8, grf_reg(34), {null_reg(), imm_ud(1), imm_ud(1)});
  header->base_mrf = 2;
  header->mlen = 4;
  header->header_size = 1;
  header->size_written = 4 * 32;
}

// Builds properly nested IF/ELSE/ENDIF, DO/WHILE and HALT structures, since both the graph and the
// jump offsets are derived from this order. Flow instructions take pav_bad_reg as destination
// because they write no register.
inline void flow_family(gen_fixture &f) {
  const korva_device_info &d = f.devinfo;
  // Sets the flag that the IF reads: a channel with r2 = 3 takes the first branch and gets r10 =
  // 1, one with r2 = 4 gets 2.
  pav_scalar_insn *cmp = f.add(PAV_OPCODE_CMP, 8, null_reg(PAV_TYPE_D), {grf_reg(2, PAV_TYPE_D), imm_d(4)});
  cmp->cond_mod = PAV_CONDITIONAL_L;
  f.add(PAV_OPCODE_IF, 8, pav_bad_reg)->predicate = 1;
  f.add(PAV_OPCODE_MOV, 8, grf_reg(10, PAV_TYPE_D), {imm_d(1)});
  f.add(PAV_OPCODE_ELSE, 8, pav_bad_reg);
  f.add(PAV_OPCODE_MOV, 8, grf_reg(10, PAV_TYPE_D), {imm_d(2)});
  f.add(PAV_OPCODE_ENDIF, 8, pav_bad_reg);
  f.add(PAV_OPCODE_DO, 8, pav_bad_reg);
  f.add(PAV_OPCODE_ADD, 8, grf_reg(10, PAV_TYPE_D), {grf_reg(10, PAV_TYPE_D), imm_d(1)});
  // Leaves the loop once r10 exceeds 9. A channel entering with 1 breaks in its ninth pass, when
  // the ADD has made it 10; one entering with 2 breaks in its eighth.
  pav_scalar_insn *exit = f.add(PAV_OPCODE_CMP, 8, null_reg(PAV_TYPE_D), {grf_reg(10, PAV_TYPE_D), imm_d(9)});
  exit->cond_mod = PAV_CONDITIONAL_G;
  f.add(PAV_OPCODE_BREAK, 8, pav_bad_reg)->predicate = 1;
  // Uses the same flag as the BREAK, so channels still in the loop do not take it; the instruction
  // is present for its jump encoding.
  f.add(PAV_OPCODE_CONTINUE, 8, pav_bad_reg)->predicate = 1;
  f.add(PAV_OPCODE_WHILE, 8, pav_bad_reg);
  // On generation 6 the IF can compare its two sources itself, so it carries a condition modifier
  // instead of a predicate and needs no CMP before it.
  if (d.ver == 6) {
    pav_scalar_insn *ifc = f.add(PAV_OPCODE_IF, 8, pav_bad_reg, {grf_reg(2, PAV_TYPE_D), imm_d(0)});
    ifc->cond_mod = PAV_CONDITIONAL_NZ;
    f.add(PAV_OPCODE_MOV, 8, grf_reg(11, PAV_TYPE_D), {imm_d(3)});
    f.add(PAV_OPCODE_ENDIF, 8, pav_bad_reg);
  }
  // Channels with r3 = 0 halt, skip the write of 5 to r12 and resume at the target, where all
  // channels write 6 to r13.
  pav_scalar_insn *kill = f.add(PAV_OPCODE_CMP, 8, null_reg(PAV_TYPE_D), {grf_reg(3, PAV_TYPE_D), imm_d(0)});
  kill->cond_mod = PAV_CONDITIONAL_Z;
  f.add(PAV_OPCODE_HALT, 8, pav_bad_reg)->predicate = 1;
  f.add(PAV_OPCODE_MOV, 8, grf_reg(12, PAV_TYPE_D), {imm_d(5)});
  f.add(PAV_OPCODE_HALT, 8, pav_bad_reg)->predicate = 1;
  f.add(PAV_OPCODE_HALT_TARGET, 8, pav_bad_reg);
  // Both HALTs come before the first target, so this second one is reached with no HALT in
  // between.
  f.add(PAV_OPCODE_HALT_TARGET, 8, pav_bad_reg);
  f.add(PAV_OPCODE_MOV, 8, grf_reg(13, PAV_TYPE_D), {imm_d(6)});
}

inline void helpers_family(gen_fixture &f) {
  const korva_device_info &d = f.devinfo;
  // Interpolation with an even and with an odd delta register.
  f.add(PAV_OPCODE_LINTERP, 8, grf_reg(10), {grf_reg(4), fixed_reg(pav_vec1_grf(3, 0))});
  f.add(PAV_OPCODE_LINTERP, 16, grf_reg(12), {grf_reg(5), fixed_reg(pav_vec1_grf(3, 16))});
  f.add(PAV_OPCODE_DDX_FINE, 8, grf_reg(16), {grf_reg(2)});
  f.add(PAV_OPCODE_DDX_COARSE, 8, grf_reg(17), {grf_reg(2)});
  f.add(PAV_OPCODE_DDY_FINE, 8, grf_reg(18), {grf_reg(2)});
  f.add(PAV_OPCODE_DDY_COARSE, 8, grf_reg(19), {grf_reg(2)});
  if (d.ver >= 7) {
    // The indexed helpers come in pairs, once with the index in a register and once as an
    // immediate: MOV_INDIRECT here and SHUFFLE below.
    f.add(PAV_OPCODE_MOV_INDIRECT, 8, grf_reg(20), {grf_reg(2), grf_reg(8, PAV_TYPE_UD), imm_ud(64)});
    f.add(PAV_OPCODE_MOV_INDIRECT, 8, grf_reg(21), {grf_reg(2), imm_ud(32), imm_ud(64)});
    f.add(PAV_OPCODE_SHUFFLE, 8, grf_reg(22, PAV_TYPE_D), {grf_reg(2, PAV_TYPE_D), grf_reg(8, PAV_TYPE_UD)});
    f.add(PAV_OPCODE_SHUFFLE, 8, grf_reg(23, PAV_TYPE_D), {grf_reg(2, PAV_TYPE_D), imm_ud(3)});
    // Within each group of four, channels 0, 1, 2, 3 read 1, 0, 3, 2, swapping neighbours. The
    // last swizzle, 0, 0, 2, 2, repeats the left channel of each pair.
    f.add(PAV_OPCODE_QUAD_SWIZZLE, 8, grf_reg(24), {grf_reg(2), imm_ud(pav_swizzle4(1, 0, 3, 2))});
    pav_scalar_insn *q = f.add(PAV_OPCODE_QUAD_SWIZZLE, 8, grf_reg(25, PAV_TYPE_UW),
                               {grf_reg(2, PAV_TYPE_UW), imm_ud(pav_swizzle4(1, 0, 3, 2))});
    q->no_mask = 1;
    f.add(PAV_OPCODE_QUAD_SWIZZLE, 8, grf_reg(26, PAV_TYPE_UW), {grf_reg(2, PAV_TYPE_UW), imm_ud(pav_swizzle4(0, 0, 2, 2))});
  }
  pav_scalar_insn *sid = f.add(PAV_OPCODE_SET_SAMPLE_ID, 16, grf_reg(28, PAV_TYPE_D),
                               {grf_reg(2, PAV_TYPE_D, 0), fixed_reg(pav_retype(pav_vec8_grf(1, 0), PAV_TYPE_UW))});
  // The region is changed on the emitted instruction's own source, because add() has already
  // released the temporary it was built from.
  sid->src[1].hw = pav_stride(sid->src[1].hw, PAV_VSTRIDE_8, PAV_WIDTH_8, PAV_HSTRIDE_1);
  if (d.ver < 7) {
    pav_scalar_insn *pull = f.add(PAV_OPCODE_VARYING_PULL_CONST_GFX4, 8, grf_reg(32), {imm_ud(5), grf_reg(6)});
    pull->base_mrf = 1;
    // Message length and response both depend on the generation: 3 registers out and 8 back before
    // generation 5, 1 out and 4 back on 5 and 6.
    pull->mlen = d.ver < 5 ? 3 : 1;
    pull->size_written = d.ver < 5 ? 8 * 32 : 4 * 32;
  }
  if (d.ver >= 7) {
    f.add(PAV_OPCODE_FIND_LIVE_CHANNEL, 8, grf_reg(36, PAV_TYPE_UD))->no_mask = 1;
    f.add(PAV_OPCODE_FIND_LAST_LIVE_CHANNEL, 8, grf_reg(37, PAV_TYPE_UD))->no_mask = 1;
  }
  pav_scalar_insn *live = f.add(PAV_OPCODE_LOAD_LIVE_CHANNELS, 1, pav_bad_reg);
  // The channel enables go to a whole flag register as a dword (f1 here): a dword at f0.1 is no
  // aligned region, which the execution units refuse.
  live->flag_subreg = 2;
  // A one-channel instruction is governed by channel 0's enable, so without no_mask it would be
  // skipped wherever that channel is off. The other single-channel helpers below set it for the
  // same reason.
  live->no_mask = 1;
  f.add(PAV_OPCODE_BROADCAST, 1, grf_reg(38, PAV_TYPE_UD), {grf_reg(2, PAV_TYPE_UD), imm_ud(5)})->no_mask = 1;
  f.add(PAV_OPCODE_SEL_EXEC, 8, grf_reg(39, PAV_TYPE_UD), {grf_reg(2, PAV_TYPE_UD), imm_ud(7)});
  // Channel 1 of each cluster of four is spread over its cluster: channels 0-3 read channel 1 and
  // 4-7 read channel 5. The next one treats all eight channels as one cluster and reads channel 3.
  f.add(PAV_OPCODE_CLUSTER_BROADCAST, 8, grf_reg(40, PAV_TYPE_UD), {grf_reg(2, PAV_TYPE_UD), imm_ud(1), imm_ud(4)});
  f.add(PAV_OPCODE_CLUSTER_BROADCAST, 8, grf_reg(41, PAV_TYPE_UD), {grf_reg(2, PAV_TYPE_UD), imm_ud(3), imm_ud(8)});
  f.add(PAV_OPCODE_PIXEL_X, 8, grf_reg(42, PAV_TYPE_UW),
        {fixed_reg(pav_retype(pav_vec8_grf(1, 0), PAV_TYPE_UW)), imm_uw(0)});
  f.add(PAV_OPCODE_PIXEL_Y, 8, grf_reg(43, PAV_TYPE_UW),
        {fixed_reg(pav_retype(pav_vec8_grf(1, 0), PAV_TYPE_UW)), grf_reg(8, PAV_TYPE_UW, 0)});
  if (d.ver >= 6) {
    f.add(PAV_OPCODE_RND_MODE, 1, pav_bad_reg, {imm_ud(3)})->no_mask = 1;
    f.add(PAV_OPCODE_FLOAT_CONTROL_MODE, 1, pav_bad_reg, {imm_ud(0x400), imm_ud(0x4c0)})->no_mask = 1;
  }
  f.add(PAV_OPCODE_MOV_RELOC_IMM, 1, grf_reg(44, PAV_TYPE_UD), {imm_ud(7)})->no_mask = 1;
  f.add(PAV_OPCODE_READ_SR_REG, 1, grf_reg(45, PAV_TYPE_UD), {imm_ud(1)})->no_mask = 1;
  f.add(PAV_OPCODE_SCHEDULING_FENCE, 8, pav_bad_reg);
  // The same fence with two sources, beside the one without operands.
  f.add(PAV_OPCODE_SCHEDULING_FENCE, 8, pav_bad_reg, {grf_reg(20, PAV_TYPE_UD), grf_reg(21, PAV_TYPE_UD)});
  f.add(PAV_OPCODE_UNDEF, 8, grf_reg(46, PAV_TYPE_UD));
}


// One named program of the corpus. Give each build function a fresh fixture: groups_family changes
// the fixture's width and sends_family ends the thread, so programs cannot be chained in one.
struct family {
  const char *name;
  void (*build)(gen_fixture &);
  // Belongs to the program as a whole and does not bound its instructions: alu is listed at 8 yet
  // contains sixteen-channel ones.
  unsigned width;
};

// A new builder joins the corpus only through a row here. groups_flags is listed at 32 to match
// the channel groups it uses.
inline const family families[] = {
  {"alu", alu_family, 8},         {"regions64", regions64_family, 8}, {"groups_flags", groups_family, 32},
  {"math", math_family, 8},       {"sends", sends_family, 16},        {"compute_end", compute_end_family, 8},
  {"texture", texture_family, 16}, {"flow", flow_family, 8},          {"helpers", helpers_family, 16},
};

} // namespace scalar_gen_corpus
