// Small maps of the translation into the back-end IRs: the register type of a GLSL type, the
// math function of a math opcode, and the packed constant texel offsets of a texture source.
#include "compiler/ir/nir_const.h"
#include "compiler/ir/nir_info.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"

unsigned pav_reg_type_for_glsl_base(const glsl_type *type) {
  // Arrays of arrays are peeled down to the element type first, so float[4][3] gives the type of
  // float. An array with no element type ends the loop and takes the default below.
  while (type->base_kind == GLSL_TYPE_ARRAY && type->fields.array)
    type = type->fields.array;
  switch (type->base_kind) {
  case GLSL_TYPE_UINT:
  case GLSL_TYPE_SAMPLER:
  case GLSL_TYPE_TEXTURE:
  case GLSL_TYPE_IMAGE:
  case GLSL_TYPE_ATOMIC_UINT:
  case GLSL_TYPE_STRUCT:
  case GLSL_TYPE_INTERFACE:
    return PAV_TYPE_UD;
  case GLSL_TYPE_INT:
  case GLSL_TYPE_BOOL:
  case GLSL_TYPE_SUBROUTINE:
    return PAV_TYPE_D;
  case GLSL_TYPE_FLOAT16:
    return PAV_TYPE_HF;
  case GLSL_TYPE_UINT16:
    return PAV_TYPE_UW;
  case GLSL_TYPE_INT16:
    return PAV_TYPE_W;
  case GLSL_TYPE_DOUBLE:
    return PAV_TYPE_DF;
  case GLSL_TYPE_UINT8:
    return PAV_TYPE_UB;
  case GLSL_TYPE_INT8:
    return PAV_TYPE_B;
  case GLSL_TYPE_UINT64:
    return PAV_TYPE_UQ;
  case GLSL_TYPE_INT64:
    return PAV_TYPE_Q;
  default:
    return PAV_TYPE_F;
  }
}

unsigned pav_math_function_for_opcode(unsigned opcode) {
  switch (opcode) {
  case PAV_OPCODE_RCP: return PAV_MATH_INV;
  case PAV_OPCODE_LOG2: return PAV_MATH_LOG;
  case PAV_OPCODE_EXP2: return PAV_MATH_EXP;
  case PAV_OPCODE_SQRT: return PAV_MATH_SQRT;
  case PAV_OPCODE_RSQ: return PAV_MATH_RSQ;
  case PAV_OPCODE_SIN: return PAV_MATH_SIN;
  case PAV_OPCODE_COS: return PAV_MATH_COS;
  case PAV_OPCODE_POW: return PAV_MATH_POW;
  case PAV_OPCODE_INT_QUOT: return PAV_MATH_INT_DIV_QUOTIENT;
  case PAV_OPCODE_INT_REM: return PAV_MATH_INT_DIV_REMAINDER;
  default: return 0;
  }
}

// Component 0 lands in bits 8 to 11, component 1 in bits 4 to 7 and component 2 in bits 0 to 3:
// offsets (1, -2, 3) pack to 0x1e3. When the result is false, *bits is left untouched.
bool pav_tex_const_offset_bits(const nir_tex_insn *tex, unsigned src, uint32_t *bits) {
  if (src >= tex->num_srcs)
    return false;
  const nir_value *value = tex->src[src].src.value;
  const nir_insn *producer = nir_value_producer(value);
  if (producer->kind != nir_insn_load_const)
    return false;
  const nir_load_const_insn *konst = reinterpret_cast<const nir_load_const_insn *>(producer);
  unsigned count = nir_tex_src_component_count(tex, src);
  // At most three components are packed, which also keeps the shift 4 * (2 - c) from going below
  // zero.
  count = count > 3 ? 3 : count;
  uint32_t packed = 0;
  for (unsigned c = 0; c < count; c++) {
    int64_t v;
    if (value->bit_size == 1) {
      v = (konst->value[c].u8 & 1) ? -1 : 0;
    } else {
      // Sign-extend the component from its bit size.
      const unsigned shift = 64 - value->bit_size;
      // The left shift puts the component's sign bit in bit 63 and the arithmetic right shift
      // copies it down: 8-bit 0xfe is shifted by 56 and comes back as -2.
      v = int64_t(nir_const_slot_zext(konst->value[c], value->bit_size) << shift) >> shift;
      // Each field is four bits, signed. An 8 would read back as -8, so one component out of range
      // rejects the whole offset.
      if (v < -8 || v > 7)
        return false;
    }
    packed |= (uint32_t(v) & 0xf) << (4 * (2 - c));
  }
  *bits = packed;
  return true;
}
