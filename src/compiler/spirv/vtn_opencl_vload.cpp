// OpenCL vector loads and stores (vloadn, vstoren and their half forms): k elements at element
// index offset x k (x 4 for three-element aligned forms) from a pointer to scalars, one scalar
// access per element, converting half precision in memory to and from float or double
// registers.
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/spirv/vtn_private.h"

namespace {

bool is_float_kind(unsigned kind)
{
  return kind == GLSL_TYPE_FLOAT || kind == GLSL_TYPE_FLOAT16 || kind == GLSL_TYPE_DOUBLE;
}

// offset x factor, modulo 2^bits of the offset.
nir_value *element_index(vtn_translator *b, nir_value *offset, uint32_t factor)
{
  const unsigned bits = offset->bit_size;
  // The vector length the caller derives is at least 1, so a zero factor does not arise there; the
  // case still yields a constant of the offset's width.
  if (factor == 0)
    return nir_builder_imm_int(&b->nb, 0, bits);
  if (factor == 1)
    return offset;
  const nir_compiler_options *opts = b->shader->options;
  // A power of two has a single set bit, so factor & (factor - 1) is 0 for 8 and 2 for 3. Offset x
  // 8 thus becomes a shift by 3, while 3 goes to the multiply, as do all factors when the backend
  // sets no_shift_multiply.
  if ((factor & (factor - 1)) == 0 && !(opts && opts->no_shift_multiply))
    return nir_builder_alu_2src(&b->nb, nir_op_ishl, offset,
                                nir_builder_imm_int(&b->nb, (uint64_t)__builtin_ctz(factor), 32));
  return nir_builder_alu_2src(&b->nb, nir_op_imul, offset, nir_builder_imm_int(&b->nb, factor, bits));
}

} // namespace

// The operands sit one word later for a store: a load has its type in w[1], offset in w[5] and
// pointer in w[6], a store has data in w[5], offset in w[6] and pointer in w[7]. The type of the
// register side fixes k and the scalar kind for both.
void vtn_opencl_vload_vstore(vtn_translator *b, const uint32_t *w, uint32_t count, bool load,
                             bool aligned, uint32_t rounding)
{
  vtn_fail_if(b, count < (load ? 7u : 8u), "A vector %s needs its operands", load ? "load" : "store");
  const vtn_type *data_type = load ? vtn_get_type(b, w[1]) : vtn_get_value_type(b, w[5]);
  const glsl_type *dt = data_type->type;
  vtn_fail_if(b, !dt || !glsl_type_is_vector_or_scalar(dt), "Expected a vector or scalar type");
  const unsigned k = dt->vector_elements ? dt->vector_elements : 1;
  const unsigned reg_kind = glsl_get_base_kind(dt);
  nir_value *offset = vtn_get_scalar_or_vector_def(b, load ? w[5] : w[6]);
  vtn_pointer *ptr = vtn_value_of_kind(b, load ? w[6] : w[7], vtn_value_type_pointer)->pointer;

  // With offset 2, an aligned three-element access starts at element 8 and a packed one at element
  // 6. The loop below still touches three elements, so the fourth slot of the aligned form is
  // skipped.
  const uint32_t factor = aligned && k == 3 ? 4 : k;
  nir_value *index = element_index(b, offset, factor);
  nir_deref_insn *deref = vtn_pointer_resolve_deref(b, ptr);
  const vtn_type *pointee = ptr->type ? ptr->type->pointed : nullptr;
  vtn_fail_if(b, !pointee || !pointee->type || !glsl_type_is_scalar(pointee->type),
              "vload/vstore need a pointer to scalars");
  const unsigned mem_kind = glsl_get_base_kind(pointee->type);
  // Half means that memory holds 16-bit floats and the registers something wider. If both sides
  // are float16 this is false and the elements are moved without conversion.
  const bool half = mem_kind == GLSL_TYPE_FLOAT16 && mem_kind != reg_kind;
  vtn_fail_if(b, mem_kind != reg_kind &&
                   !(half && (reg_kind == GLSL_TYPE_FLOAT || reg_kind == GLSL_TYPE_DOUBLE)),
              "vload/vstore cannot do type conversion. vload/vstore_half can only convert from "
              "half to other floating-point types.");
  (void)is_float_kind;

  const unsigned scalar_bytes = vtn_base_kind_value_bits(reg_kind) / 8;
  uint32_t alignment = scalar_bytes;
  if (aligned) {
    // Adding the lowest set bit until one bit is left rounds up to a power of two: three floats
    // give 12, then 12 + 4 = 16. Sizes such as 8 pass through unchanged.
    uint32_t a = scalar_bytes * k;
    while (a & (a - 1))
      a += a & -a;
    alignment = a;
  }
  // The alignment was computed from the register scalar, but memory holds two-byte elements. An
  // aligned float3 goes from 16 to 8, an unaligned double from 8 to 2.
  if (half)
    alignment /= reg_kind == GLSL_TYPE_DOUBLE ? 4 : 2;
  nir_deref_insn *cast =
    nir_build_deref_cast(&b->nb, &deref->def, deref->modes, deref->type, 0, alignment, 0);
  const uint32_t access = ptr->type ? ptr->type->access : 0;

  nir_scalar_pick loaded[16];
  // This must come before the loop, which writes loaded[i] for every i below k.
  vtn_fail_if(b, k > 16, "A vector of more than 16 components");
  nir_value *data = load ? nullptr : vtn_get_scalar_or_vector_def(b, w[5]);
  const glsl_type *scalar = glsl_builtin_numeric_lookup(reg_kind, 1, 1);
  for (unsigned i = 0; i < k; i++) {
    nir_value *at = i == 0 ? index
                           : nir_builder_alu_2src(&b->nb, nir_op_iadd, index,
                                                  nir_builder_imm_int(&b->nb, i, index->bit_size));
    nir_deref_insn *elem = nir_build_deref_ptr_as_array(&b->nb, cast, at);
    if (load) {
      nir_value *v = vtn_load_from_deref(b, elem, access)->def;
      if (half)
        v = nir_builder_type_conversion(&b->nb, v, nir_type_float,
                                        (nir_alu_type_code)(nir_type_float | vtn_base_kind_value_bits(reg_kind)), 0);
      loaded[i] = {v, 0};
      continue;
    }
    nir_value *v = vtn_build_channel(b, data, i);
    // A nonzero rounding mode needs the conversion intrinsic, which carries the mode; with zero
    // the plain f2f16 below is enough.
    if (half && rounding) {
      nir_intrinsic_insn *conv = nir_intrinsic_alloc(b->shader, nir_intrinsic_convert_alu_types);
      vtn_fail_if(b, !conv, "Out of memory");
      conv->src[0].value = v;
      conv->num_components = (uint8_t)v->num_components;
      nir_intrinsic_set_src_type(conv, (nir_alu_type_code)(nir_type_float | v->bit_size));
      nir_intrinsic_set_dest_type(conv, nir_type_float16);
      nir_intrinsic_set_rounding_mode(conv, rounding);
      nir_intrinsic_set_saturate(conv, 0);
      nir_value_setup(&conv->insn, &conv->def, v->num_components, 16);
      nir_builder_emit_instr(&b->nb, &conv->insn);
      v = &conv->def;
    } else if (half && v->bit_size != 16) {
      v = nir_builder_alu_1src(&b->nb, nir_op_f2f16, v);
    }
    // The tree must have the type of what is stored: the half pointee after a conversion,
    // otherwise the register scalar, which has the same kind as memory.
    vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, half ? pointee->type : scalar);
    tree->def = v;
    vtn_store_to_deref(b, tree, elem, access);
  }
  if (load)
    vtn_set_def_result(b, w[2], k == 1 ? loaded[0].value : nir_builder_vec_from_scalars(&b->nb, loaded, k));
}
