// The builder's emitters with their operand repairs, payload assembly, minimum/maximum and
// comparison, copies into temporaries, the reduction maps and 1 << x.
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"

#include "compiler/ir/nir_opcodes.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"

namespace {

// The operand moved into a fresh register of its type just before the instruction.
pav_scalar_reg copied(const pav_scalar_builder *b, const pav_scalar_reg &s) {
  // The mov takes the operand with its modifiers, so the returned register already holds the
  // modified value. It goes in at the builder's cursor, which is why callers must make their
  // copies before they emit the instruction that reads them.
  const pav_scalar_reg tmp = s.hw.type == PAV_TYPE_UD
                               ? pav_scalar_builder_vgrf_ud(b->shader, b->dispatch_width, 1)
                               : pav_scalar_builder_vgrf(b, s.hw.type);
  pav_scalar_builder_mov(b, tmp, s);
  return tmp;
}

// The one-source math opcodes (rcp to cos, without the two-source pow, int_quot and int_rem).
bool is_math_1src(unsigned op) {
  // pow to int_rem lie inside the range from rcp to cos, so they have to be cut out again.
  return op >= PAV_OPCODE_RCP && op <= PAV_OPCODE_COS &&
         !(op >= PAV_OPCODE_POW && op <= PAV_OPCODE_INT_REM);
}

bool is_3src_repaired(unsigned op) {
  return op == PAV_OPCODE_BFE || op == PAV_OPCODE_BFI2 || op == PAV_OPCODE_MAD ||
         op == PAV_OPCODE_LRP;
}

// Three-source instructions read immediates, virtual registers, attributes, uniforms and
// packed fixed registers.
bool three_src_takes(const pav_scalar_reg &s) {
  switch (s.hw.file) {
  case PAV_IMMEDIATE_VALUE:
  case PAV_VGRF:
  case PAV_ATTR:
  case PAV_UNIFORM:
    return true;
  case PAV_ARCHITECTURE_REGISTER_FILE:
  case PAV_GENERAL_REGISTER_FILE:
    // A fixed register passes only with region <8;8,1>, eight consecutive channels. A scalar
    // region such as <0;1,0> gets a copy, which spreads the value over all channels of a new
    // register.
    return s.hw.vstride == PAV_VSTRIDE_8 && s.hw.width == PAV_WIDTH_8 &&
           s.hw.hstride == PAV_HSTRIDE_1;
  default:
    return false;
  }
}

// Moving the operand into a UD register makes the negation wrap to 32 bits before the comparison:
// a negated 1 is then compared as 0xffffffff, not as a value below zero.
bool negated_ud(const pav_scalar_reg &s) { return s.hw.type == PAV_TYPE_UD && s.hw.negate; }

// sel or cmp with a conditional modifier; a negated UD source is copied first (last operand
// first), and a comparison's destination takes source 0's type.
pav_scalar_insn *emit_with_cond_mod(const pav_scalar_builder *b, unsigned opcode,
                                    const pav_scalar_reg &dst, const pav_scalar_reg &s0,
                                    const pav_scalar_reg &s1, unsigned cond_mod) {
  // Source 1 is handled first, so when both need a copy its mov comes first in the program.
  // Sources that aren't negated UD pass through without an extra instruction.
  const pav_scalar_reg c1 = negated_ud(s1) ? copied(b, s1) : s1;
  const pav_scalar_reg c0 = negated_ud(s0) ? copied(b, s0) : s0;
  // The retyping works on a local copy, so the caller's dst keeps its type. A cmp of F sources
  // with a UD destination gets an F destination in the instruction, while a sel keeps the type it
  // was given.
  pav_scalar_reg d = dst;
  if (opcode == PAV_OPCODE_CMP)
    d.hw.type = c0.hw.type;
  const pav_scalar_reg srcs[2] = {c0, c1};
  pav_scalar_insn *insn = pav_scalar_builder_emit_new(b, opcode, d, srcs, 2);
  insn->cond_mod = uint8_t(cond_mod);
  return insn;
}

} // namespace

pav_scalar_insn *pav_scalar_builder_emit_op(const pav_scalar_builder *b, unsigned opcode) {
  // pav_bad_reg stands for no destination, and the null source pointer goes with a count of 0.
  return pav_scalar_builder_emit_new(b, opcode, pav_bad_reg, nullptr, 0);
}

pav_scalar_insn *pav_scalar_builder_emit_dst(const pav_scalar_builder *b, unsigned opcode,
                                             const pav_scalar_reg &dst) {
  return pav_scalar_builder_emit_new(b, opcode, dst, nullptr, 0);
}

pav_scalar_insn *pav_scalar_builder_emit_1src(const pav_scalar_builder *b, unsigned opcode,
                                              const pav_scalar_reg &dst, const pav_scalar_reg &s0) {
  pav_scalar_reg s = s0;
  // The check depends on both opcode and device; when either doesn't call for a move, the operand
  // goes in untouched. The two-source math opcodes don't pass this test.
  if (is_math_1src(opcode) && pav_scalar_math_operand_needs_move(b->shader->devinfo, s0))
    s = copied(b, s0);
  return pav_scalar_builder_emit_new(b, opcode, dst, &s, 1);
}

pav_scalar_insn *pav_scalar_builder_emit_3src(const pav_scalar_builder *b, unsigned opcode,
                                              const pav_scalar_reg &dst, const pav_scalar_reg &s0,
                                              const pav_scalar_reg &s1, const pav_scalar_reg &s2) {
  pav_scalar_reg s[3] = {s0, s1, s2};
  // Other three-source opcodes go on with their operands as given, so their callers must supply
  // sources that the instruction can encode.
  if (is_3src_repaired(opcode))
    for (int k = 2; k >= 0; k--) // the copies go last operand first
      if (!three_src_takes(s[k]))
        s[k] = copied(b, s[k]);
  return pav_scalar_builder_emit_new(b, opcode, dst, s, 3);
}

pav_scalar_insn *pav_scalar_builder_emit_n(const pav_scalar_builder *b, unsigned opcode,
                                           const pav_scalar_reg &dst, const pav_scalar_reg *srcs,
                                           unsigned n) {
  // Two and three sources go through the emitters that repair operands. Every other count, one
  // included, hands srcs on as it stands, so a math opcode that may need its operand moved should
  // use pav_scalar_builder_emit_1src.
  if (n == 2)
    return pav_scalar_builder_emit_2src(b, opcode, dst, srcs[0], srcs[1]);
  if (n == 3)
    return pav_scalar_builder_emit_3src(b, opcode, dst, srcs[0], srcs[1], srcs[2]);
  return pav_scalar_builder_emit_new(b, opcode, dst, srcs, n);
}

pav_scalar_insn *pav_scalar_builder_emit_tex_logical(const pav_scalar_builder *b, unsigned opcode,
                                                     const pav_scalar_reg &dst,
                                                     const pav_scalar_reg srcs[15]) {
  return pav_scalar_builder_emit_new(b, opcode, dst, srcs, 15);
}

pav_scalar_insn *pav_scalar_builder_load_payload(const pav_scalar_builder *b,
                                                 const pav_scalar_reg &dst,
                                                 const pav_scalar_reg *srcs, unsigned n,
                                                 unsigned header_size) {
  pav_scalar_insn *insn = pav_scalar_builder_emit_new(b, PAV_OPCODE_LOAD_PAYLOAD, dst, srcs, n);
  insn->header_size = uint8_t(header_size);
  // Each header source fills one 32-byte register whatever its type or the width. Each later
  // source adds width times its own type size times the destination's stride: one header and three
  // F sources at width 8 and stride 1 give 32 + 3 * 8 * 4 = 128 bytes.
  uint32_t bytes = header_size * 32;
  for (unsigned i = header_size; i < n; i++)
    bytes += b->dispatch_width * uint32_t(pav_reg_type_byte_size(srcs[i].hw.type)) * dst.stride;
  // Set by hand because the size depends on header_size, which the general constructor isn't
  // given. A caller that changes the header count or the sources afterwards must update this as
  // well.
  insn->size_written = bytes;
  return insn;
}

pav_scalar_reg pav_scalar_builder_copy_to_temp(const pav_scalar_builder *b,
                                               const pav_scalar_reg &src) {
  // The copy is made even if src is already a plain register, so later writes to src don't alter
  // the returned value.
  const pav_scalar_reg tmp = pav_scalar_builder_vgrf(b, src.hw.type);
  pav_scalar_builder_mov(b, tmp, src);
  return tmp;
}

pav_scalar_insn *pav_scalar_builder_minmax(const pav_scalar_builder *b, const pav_scalar_reg &dst,
                                           const pav_scalar_reg &s0, const pav_scalar_reg &s1,
                                           unsigned cond_mod) {
  return emit_with_cond_mod(b, PAV_OPCODE_SEL, dst, s0, s1, cond_mod);
}

pav_scalar_insn *pav_scalar_builder_cmp(const pav_scalar_builder *b, const pav_scalar_reg &dst,
                                        const pav_scalar_reg &s0, const pav_scalar_reg &s1,
                                        unsigned cond_mod) {
  return emit_with_cond_mod(b, PAV_OPCODE_CMP, dst, s0, s1, cond_mod);
}

// Integer and float forms share an opcode, so the register types must tell them apart. The result
// is to be used with pav_cmod_for_nir_reduction for the same operation: imin gives SEL with L,
// fmax gives SEL with GE, and iadd gives ADD with no modifier.
unsigned pav_opcode_for_nir_reduction(unsigned nir_op) {
  switch (nir_op) {
  case nir_op_iadd:
  case nir_op_fadd:
    return PAV_OPCODE_ADD;
  case nir_op_imul:
  case nir_op_fmul:
    return PAV_OPCODE_MUL;
  case nir_op_iand:
    return PAV_OPCODE_AND;
  case nir_op_ior:
    return PAV_OPCODE_OR;
  case nir_op_ixor:
    return PAV_OPCODE_XOR;
  default: // the minima and maxima, and a defensive default
    return PAV_OPCODE_SEL;
  }
}

unsigned pav_cmod_for_nir_reduction(unsigned nir_op) {
  switch (nir_op) {
  case nir_op_imin:
  case nir_op_umin:
  case nir_op_fmin:
    return PAV_CONDITIONAL_L;
  case nir_op_imax:
  case nir_op_umax:
  case nir_op_fmax:
    return PAV_CONDITIONAL_GE;
  default:
    // Sums, products and bitwise operations are fully stated by their opcode and need no modifier.
    return PAV_CONDITIONAL_NONE;
  }
}

pav_scalar_reg pav_fs_int_exp2(const pav_scalar_builder *b, const pav_scalar_reg &x) {
  // The result, the 1 and the immediate all take x's type, so the shift is done at x's width: x =
  // 5 gives 32 in each channel. The 1 goes through a register of its own rather than standing as
  // an immediate in source 0 of the shl.
  const pav_scalar_reg result = pav_scalar_builder_vgrf(b, x.hw.type);
  const pav_scalar_reg one = pav_scalar_builder_vgrf(b, x.hw.type);
  pav_scalar_reg imm;
  pav_scalar_reg_from_hw(&imm, pav_imm_ud(1));
  // The immediate is built as UD and then only relabelled, which is enough for 32-bit types. A
  // 64-bit type also needs its upper word set, and a 16-bit type needs the value repeated, so both
  // are rewritten below.
  imm.hw.type = x.hw.type;
  if (pav_reg_type_byte_size(x.hw.type) == 8)
    pav_hw_reg_set_imm64(imm.hw, 1);
  else if (pav_reg_type_byte_size(x.hw.type) == 2)
    imm.hw.ud = 0x00010001u; // 16-bit immediates hold the value in both halves
  pav_scalar_builder_mov(b, one, imm);
  pav_scalar_builder_emit_2src(b, PAV_OPCODE_SHL, result, one, x);
  return result;
}
