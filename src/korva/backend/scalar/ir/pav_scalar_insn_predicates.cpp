// Opcode predicates of the scalar IR: payload and control sources, the destination-source
// hazard, which modifiers an instruction takes and whether it is a plain copy.
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"
#include "korva/backend/scalar/ir/pav_scalar_opcode_classes.h"

namespace {

// The index is checked first, so a missing source matches no file.
bool src_in(const pav_scalar_insn *i, unsigned n, unsigned file) {
  return n < i->sources && i->src[n].hw.file == file;
}

bool is_unsigned(unsigned type) {
  return type == PAV_TYPE_UQ || type == PAV_TYPE_UD || type == PAV_TYPE_UW || type == PAV_TYPE_UB;
}

bool is_small_int(unsigned type) {
  return type == PAV_TYPE_W || type == PAV_TYPE_UW || type == PAV_TYPE_B || type == PAV_TYPE_UB;
}

// Every channel reads the same element.
bool reads_one_element(const pav_scalar_reg &r) {
  switch (r.hw.file) {
  case PAV_IMMEDIATE_VALUE:
    // The vector immediates hold separate values for the channels.
    return r.hw.type != PAV_TYPE_VF && r.hw.type != PAV_TYPE_V && r.hw.type != PAV_TYPE_UV;
  case PAV_ARCHITECTURE_REGISTER_FILE:
  case PAV_GENERAL_REGISTER_FILE:
    // All channels share an element when there is no step between rows and either no step within a
    // row or rows of one element, which width 0 encodes.
    return r.hw.vstride == 0 && (r.hw.hstride == 0 || r.hw.width == 0);
  default:
    return r.stride == 0;
  }
}

// Quad swizzles that may write over their own source.
bool quad_swizzle_in_place(unsigned swizzle) {
  switch (swizzle) {
  case 0x00:
  case 0x44:
  case 0x55:
  case 0xa0:
  case 0xaa:
  case 0xee:
  case 0xf5:
  case 0xff:
    return true;
  // An unlisted swizzle counts as a hazard unless its source repeats one element.
  default:
    return false;
  }
}

// An unmodified source of type whose file the copy may read.
bool plain_source(const pav_scalar_reg &s, unsigned type) {
  return s.hw.type == type && !s.hw.negate && !s.hw.abs && s.hw.file != PAV_ATTR;
}

} // namespace

bool pav_scalar_insn_payload_from_grf(const pav_scalar_insn *i) {
  switch (i->opcode) {
  case PAV_OPCODE_FB_WRITE:
    return src_in(i, 0, PAV_VGRF);
  case PAV_OPCODE_UNIFORM_PULL_CONST:
    // Source 1 is tested because source 0 of this opcode is a control source.
    return src_in(i, 1, PAV_VGRF);
  case PAV_OPCODE_VIRTUAL_SEND:
  case PAV_OPCODE_MEMORY_FENCE:
  case PAV_OPCODE_INTERLOCK:
  case PAV_OPCODE_INTERP_SAMPLE:
  case PAV_OPCODE_INTERP_SHARED_OFFSET:
  case PAV_OPCODE_INTERP_PER_SLOT_OFFSET:
  case PAV_OPCODE_BARRIER:
    return true;
  default:
    return false;
  }
}

// pav_scalar_insn_exec_type skips these sources so that they cannot widen the result: a SHUFFLE of
// W data with a UD index into a W destination executes as W, not UD.
bool pav_scalar_insn_src_is_control(const pav_scalar_insn *i, unsigned n) {
  const unsigned op = i->opcode;
  if (pav_opcode_is_sampler_message(op))
    return n == 1 || n == 2;
  switch (op) {
  case PAV_OPCODE_VIRTUAL_SEND:
  case PAV_OPCODE_UNIFORM_PULL_CONST:
  case PAV_OPCODE_VARYING_PULL_CONST_GFX4:
    return n == 0;
  case PAV_OPCODE_CLUSTER_BROADCAST:
  case PAV_OPCODE_MOV_INDIRECT:
    return n == 1 || n == 2;
  case PAV_OPCODE_BROADCAST:
  case PAV_OPCODE_SHUFFLE:
  case PAV_OPCODE_QUAD_SWIZZLE:
  case PAV_OPCODE_INTERP_SAMPLE:
  case PAV_OPCODE_INTERP_SHARED_OFFSET:
  case PAV_OPCODE_INTERP_PER_SLOT_OFFSET:
    return n == 1;
  default:
    return false;
  }
}

// Answers for one source, where pav_scalar_insn_payload_from_grf answers for the whole
// instruction. The opcode lists differ: the untyped surface messages are only here.
bool pav_scalar_insn_src_is_payload(const pav_scalar_insn *i, unsigned n) {
  const unsigned op = i->opcode;
  if (pav_opcode_is_sampler_message(op))
    return n == 0;
  switch (op) {
  case PAV_OPCODE_VIRTUAL_SEND:
    return n == 1;
  case PAV_OPCODE_FB_WRITE:
  case PAV_OPCODE_UNTYPED_ATOMIC:
  case PAV_OPCODE_UNTYPED_SURFACE_READ:
  case PAV_OPCODE_UNTYPED_SURFACE_WRITE:
  case PAV_OPCODE_MEMORY_FENCE:
  case PAV_OPCODE_INTERLOCK:
  case PAV_OPCODE_INTERP_SAMPLE:
  case PAV_OPCODE_INTERP_SHARED_OFFSET:
  case PAV_OPCODE_INTERP_PER_SLOT_OFFSET:
  case PAV_OPCODE_BARRIER:
    return n == 0;
  default:
    return false;
  }
}

// True means that the destination must not share registers with a source.
bool pav_scalar_insn_dst_src_hazard(const pav_scalar_insn *i) {
  switch (i->opcode) {
  case PAV_OPCODE_PACK_HALF_2X16_SPLIT:
  case PAV_OPCODE_SHUFFLE:
  case PAV_OPCODE_SEL_EXEC:
    return true;
  case PAV_OPCODE_QUAD_SWIZZLE:
    return !(quad_swizzle_in_place(i->src[1].hw.ud) || reads_one_element(i->src[0]));
  default:
    break;
  }
  // A SIMD16 instruction is split in two halves by the hardware; the second half may read
  // what the first half wrote when a source repeats an element or is narrower than a dword.
  if (i->exec_size != 16)
    return false;
  for (unsigned n = 0; n < i->sources; n++) {
    const pav_scalar_reg &s = i->src[n];
    // With a stride 0 source in the destination's own register, the first eight channels would
    // overwrite the element that the last eight still have to read.
    if (s.hw.file == PAV_VGRF && (s.stride == 0 || is_small_int(s.hw.type)))
      return true;
  }
  return false;
}

// Payload registers are sent as they are, with no step that could apply negate or abs, so those
// instructions are refused before the check shared with the other IR.
bool pav_scalar_insn_accepts_src_modifiers(const pav_scalar_insn *i,
                                           const korva_device_info *devinfo) {
  if (devinfo->ver == 6 && pav_insn_is_math(i))
    return false;
  if (pav_scalar_insn_payload_from_grf(i))
    return false;
  return pav_insn_accepts_src_modifiers(i);
}

// Negating a UD 1 gives -1 to the flag test, which is below zero, while a UD destination holds
// 4294967295.
bool pav_scalar_insn_can_do_cmod(const pav_scalar_insn *i) {
  if (!pav_insn_can_do_cmod(i))
    return false;
  // A negated unsigned source makes the flag describe a value the destination does not hold.
  for (unsigned n = 0; n < i->sources; n++)
    if (i->src[n].hw.negate && is_unsigned(i->src[n].hw.type))
      return false;
  return true;
}

// Types must match because a differing type makes the move a conversion. A predicated SEL counts
// since each channel takes one of its two sources unchanged; without a predicate it does not. The
// predicate of a MOV is not looked at.
bool pav_scalar_insn_is_plain_copy(const pav_scalar_insn *i) {
  if (i->saturate || i->sources < 1)
    return false;
  const unsigned type = i->dst.hw.type;
  if (!plain_source(i->src[0], type))
    return false;
  if (i->opcode == PAV_OPCODE_MOV)
    return true;
  return i->opcode == PAV_OPCODE_SEL && i->predicate && i->sources >= 2 &&
         plain_source(i->src[1], type);
}

// Narrow and vector types are replaced before sizes are compared, so UB counts as two bytes. The
// tie rule relies on the float type codes being those up to PAV_TYPE_HF: D followed by F gives F,
// and F followed by D stays F.
int pav_exec_type_widen(int best, unsigned t) {
  if (t == PAV_TYPE_VF)
    t = PAV_TYPE_F;
  else if (t == PAV_TYPE_V || t == PAV_TYPE_B)
    t = PAV_TYPE_W;
  else if (t == PAV_TYPE_UV || t == PAV_TYPE_UB)
    t = PAV_TYPE_UW;
  const int size = pav_reg_type_byte_size(t);
  if (best < 0 || size > pav_reg_type_byte_size(unsigned(best)) ||
      (size == pav_reg_type_byte_size(unsigned(best)) && t <= PAV_TYPE_HF))
    return int(t);
  return best;
}

// HF sources with an F destination give F, W sources with an HF destination give D, and W sources
// with a D destination stay W. With best at -1 the type equals dst_type, so it is returned
// unchanged.
unsigned pav_exec_type_finish(int best, unsigned dst_type) {
  unsigned t = best < 0 ? dst_type : unsigned(best);
  if (pav_reg_type_byte_size(t) == 2 && t != dst_type) {
    if (t == PAV_TYPE_HF)
      t = PAV_TYPE_F;
    else if (dst_type == PAV_TYPE_HF)
      t = PAV_TYPE_D;
  }
  return t;
}

unsigned pav_scalar_insn_exec_type(const pav_scalar_insn *i) {
  int best = -1;
  for (unsigned n = 0; n < i->sources; n++) {
    const pav_scalar_reg &s = i->src[n];
    if (s.hw.file == PAV_BAD_FILE || pav_scalar_insn_src_is_control(i, n))
      continue;
    best = pav_exec_type_widen(best, s.hw.type);
  }
  return pav_exec_type_finish(best, i->dst.hw.type);
}
