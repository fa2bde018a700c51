// Conversions between numeric kinds: the standard kinds through the IR's typed conversion
// (with a rounding mode for 16-bit floats, and in kernels rounding and saturation through
// the convert_alu_types intrinsic), bfloat16 and the two 8-bit float kinds through float32.
#include "compiler/ir/nir_info.h"
#include "compiler/spirv/vtn_private.h"

namespace {

// What the decorations on a result id ask of its conversion. All fields start at zero, so the code
// relies on a zero rounding meaning VTN_ROUND_UNDEFINED.
struct conversion_decorations {
  uint32_t rounding;
  bool saturate;
  bool float8_saturate;
};

void conversion_decoration_cb(vtn_translator *b, vtn_value *, int, const vtn_decoration *dec,
                              void *data)
{
  auto *d = static_cast<conversion_decorations *>(data);
  switch (dec->decoration) {
  case SpvDecorationFPRoundingMode:
    d->rounding = vtn_rounding_mode_to_ir(b, vtn_dec_operand(b, dec, 0));
    break;
  case SpvDecorationSaturatedConversion:
    // Fails as soon as the decoration is seen, so outside kernels the saturate field stays false.
    // Decorations without a case here are ignored.
    vtn_fail_if(b, !vtn_is_kernel(b), "Saturated conversions are only allowed in kernels");
    d->saturate = true;
    break;
  case SpvDecorationSaturatedToLargestFloat8NormalConversionEXT:
    d->float8_saturate = true;
    break;
  default:
    break;
  }
}

conversion_decorations decorations_of(vtn_translator *b, vtn_value *result)
{
  conversion_decorations d = {};
  // A null result counts as undecorated.
  if (result)
    vtn_for_each_decoration(b, result, conversion_decoration_cb, &d);
  return d;
}

// Kinds that the typed conversions do not handle; vtn_alu_emit_conversion takes them through
// float32.
bool is_narrow_float(unsigned kind)
{
  return kind == GLSL_TYPE_BFLOAT16 || kind == GLSL_TYPE_FLOAT_E4M3FN ||
         kind == GLSL_TYPE_FLOAT_E5M2;
}

const glsl_type *float32_like(const glsl_type *t)
{
  return glsl_numeric_type_with_layout(GLSL_TYPE_FLOAT, t->vector_elements ? t->vector_elements : 1,
                                       1, 0, false, 0);
}

// Emits one intrinsic that carries source type, destination type, rounding and saturation
// together. The component count is kept and just the bit size changes, to that of dst.
nir_value *kernel_conversion(vtn_translator *b, nir_value *v, nir_alu_type_code src,
                             nir_alu_type_code dst, uint32_t rounding, bool saturate)
{
  nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_convert_alu_types);
  in->src[0].value = v;
  in->num_components = (uint8_t)v->num_components;
  nir_value_setup(&in->insn, &in->def, v->num_components, nir_alu_type_bit_size(dst));
  nir_intrinsic_set_src_type(in, src);
  nir_intrinsic_set_dest_type(in, dst);
  nir_intrinsic_set_rounding_mode(in, rounding);
  nir_intrinsic_set_saturate(in, saturate);
  nir_builder_emit_instr(&b->nb, &in->insn);
  return &in->def;
}

} // namespace

// Fails the translation when the IR has no conversion for the pair of types; otherwise returns its
// opcode.
uint32_t vtn_conversion_opcode(vtn_translator *b, uint32_t opcode, nir_alu_type_code src,
                               nir_alu_type_code dst, unsigned rounding)
{
  const uint32_t op = nir_conversion_opcode(src, dst, rounding);
  vtn_fail_if(b, op == NIR_OP_NONE, "%s has no IR conversion to its %u-bit result type",
              spirv_opcode_name(opcode), nir_alu_type_bit_size(dst));
  return op;
}

// Operand and result signedness come from the opcode, as SPIR-V integer types do not decide it.
// The default covers the unsigned sources, among them OpSatConvertUToS, whose result is signed in
// the function below.
uint32_t vtn_conversion_src_base(uint32_t opcode)
{
  switch (opcode) {
  case SpvOpConvertFToU: case SpvOpConvertFToS: case SpvOpFConvert:
    return nir_type_float;
  case SpvOpConvertSToF: case SpvOpSConvert: case SpvOpSatConvertSToU:
    return nir_type_int;
  default:
    return nir_type_uint;
  }
}

uint32_t vtn_conversion_dst_base(uint32_t opcode)
{
  switch (opcode) {
  case SpvOpConvertSToF: case SpvOpConvertUToF: case SpvOpFConvert:
    return nir_type_float;
  case SpvOpConvertFToS: case SpvOpSConvert: case SpvOpSatConvertUToS:
    return nir_type_int;
  default:
    return nir_type_uint;
  }
}

nir_value *vtn_alu_emit_conversion(vtn_translator *b, uint32_t opcode, vtn_value *result,
                                   const glsl_type *dest, const glsl_type *src_type, nir_value *v)
{
  nir_build_ctx *nb = &b->nb;
  const unsigned src_kind = glsl_get_base_kind(src_type);
  const unsigned dest_kind = glsl_get_base_kind(dest);
  if (is_narrow_float(src_kind)) {
    static const uint32_t widen[3] = {nir_op_bf2f, nir_op_e4m3fn2f, nir_op_e5m22f};
    // The table is indexed by the distance from GLSL_TYPE_BFLOAT16, so the three narrow kinds must
    // stay consecutive and in this order.
    v = nir_builder_alu_1src(nb, widen[src_kind - GLSL_TYPE_BFLOAT16], v);
    if (dest_kind == GLSL_TYPE_FLOAT)
      return v;
    return vtn_alu_emit_conversion(b, SpvOpFConvert, result, dest, float32_like(src_type), v);
  }
  if (is_narrow_float(dest_kind)) {
    // Narrowing starts from float32, so another source is first converted to it by the original
    // opcode: a signed integer becomes float32 and then bfloat16.
    if (src_kind != GLSL_TYPE_FLOAT)
      v = vtn_alu_emit_conversion(b, opcode, result, float32_like(dest), src_type, v);
    if (dest_kind == GLSL_TYPE_BFLOAT16)
      return nir_builder_alu_1src(nb, nir_op_f2bf, v);
    // Looked up after the bfloat16 return, since the decoration concerns the 8-bit kinds. It
    // selects the opcodes that clamp to the largest normal value.
    const bool sat = decorations_of(b, result).float8_saturate;
    if (dest_kind == GLSL_TYPE_FLOAT_E4M3FN)
      return nir_builder_alu_1src(nb, sat ? nir_op_f2e4m3fn_sat : nir_op_f2e4m3fn, v);
    return nir_builder_alu_1src(nb, sat ? nir_op_f2e5m2_sat : nir_op_f2e5m2, v);
  }

  // A type code is the base kind combined with the bit size. The source size is taken from the
  // value itself, which may be narrower than its declared type.
  const auto src = (nir_alu_type_code)(vtn_conversion_src_base(opcode) | v->bit_size);
  const auto dst =
    (nir_alu_type_code)(vtn_conversion_dst_base(opcode) | vtn_base_kind_value_bits(dest_kind));
  const conversion_decorations d = decorations_of(b, result);
  const bool saturate =
    d.saturate || opcode == SpvOpSatConvertSToU || opcode == SpvOpSatConvertUToS;
  // Called for its check alone, so the returned opcode is dropped. It stands before the split so
  // that the kernel intrinsic is checked too.
  vtn_conversion_opcode(b, opcode, src, dst, d.rounding);
  // The intrinsic is used when there is a rounding mode or saturation to carry; other kernel
  // conversions share the typed path with shaders.
  if (vtn_is_kernel(b) && (d.rounding != VTN_ROUND_UNDEFINED || saturate))
    return kernel_conversion(b, v, src, dst, d.rounding, saturate);
  vtn_fail_if(b, !vtn_is_kernel(b) && d.rounding != VTN_ROUND_UNDEFINED &&
                   dst != (nir_type_float | 16),
              "Rounding modes are only allowed on conversions to 16-bit float types");
  return nir_builder_type_conversion(nb, v, src, dst, d.rounding);
}
