// Atomic instructions on pointers: the intrinsic each opcode becomes (atomic counters have
// their own family), its data operands, its access bits, and the barriers its memory
// semantics ask for before and after it.
#include "compiler/ir/nir_info.h"
#include "compiler/spirv/vtn_private.h"

namespace {

// These two opcodes have no result type or result id, so their pointer, scope and semantics sit
// two words earlier than in the other atomics.
bool is_store_form(uint32_t opcode)
{
  return opcode == SpvOpAtomicStore || opcode == SpvOpAtomicFlagClear;
}

[[noreturn]] void fail_invalid_atomic(vtn_translator *b, const char *what, uint32_t opcode)
{
  vtn_fail(b, "%s: %s (%u)\n", what, spirv_opcode_name(opcode), opcode);
}

// The atomic-counter intrinsic of an opcode.
uint32_t counter_intrinsic(vtn_translator *b, uint32_t opcode)
{
  // Opcodes without a counter form, among them stores, flags, signed minimum and maximum and the
  // float operations, end in the failure below.
  switch (opcode) {
  case SpvOpAtomicLoad: return nir_intrinsic_atomic_counter_read_deref;
  case SpvOpAtomicExchange: return nir_intrinsic_atomic_counter_exchange_deref;
  case SpvOpAtomicCompareExchange:
  case SpvOpAtomicCompareExchangeWeak: return nir_intrinsic_atomic_counter_comp_swap_deref;
  case SpvOpAtomicIIncrement: return nir_intrinsic_atomic_counter_inc_deref;
  // The post-decrement form is used because SPIR-V returns the value from before the operation.
  case SpvOpAtomicIDecrement: return nir_intrinsic_atomic_counter_post_dec_deref;
  case SpvOpAtomicIAdd:
  // Subtraction shares the add intrinsic and depends on vtn_atomic_data_sources to negate the
  // operand.
  case SpvOpAtomicISub: return nir_intrinsic_atomic_counter_add_deref;
  case SpvOpAtomicUMin: return nir_intrinsic_atomic_counter_min_deref;
  case SpvOpAtomicUMax: return nir_intrinsic_atomic_counter_max_deref;
  case SpvOpAtomicAnd: return nir_intrinsic_atomic_counter_and_deref;
  case SpvOpAtomicOr: return nir_intrinsic_atomic_counter_or_deref;
  case SpvOpAtomicXor: return nir_intrinsic_atomic_counter_xor_deref;
  default: vtn_fail(b, "Invalid uniform atomic");
  }
}

// The general deref intrinsic of an opcode.
uint32_t deref_intrinsic(vtn_translator *b, uint32_t opcode)
{
  switch (opcode) {
  case SpvOpAtomicLoad: return nir_intrinsic_load_deref;
  case SpvOpAtomicStore:
  case SpvOpAtomicFlagClear: return nir_intrinsic_store_deref;
  case SpvOpAtomicCompareExchange:
  case SpvOpAtomicCompareExchangeWeak:
  case SpvOpAtomicFlagTestAndSet: return nir_intrinsic_deref_atomic_swap;
  // The call is made for its check alone: an opcode with no atomic operation fails here, before an
  // intrinsic is allocated for it.
  default:
    (void)vtn_atomic_op_for_opcode(b, opcode);
    return nir_intrinsic_deref_atomic;
  }
}

// Gives the width for the constants of increments and decrements, so that a 64-bit atomic gets a
// 64-bit operand.
uint32_t result_bits(vtn_translator *b, uint32_t type_id)
{
  const vtn_type *type = vtn_get_type(b, type_id);
  vtn_fail_if(b, !type->type || !glsl_type_is_vector_or_scalar(type->type),
              "The result of an atomic must be a scalar or vector");
  return vtn_base_kind_value_bits(glsl_get_base_kind(type->type));
}

// The components of the value a deref reaches (1 for anything but a vector).
unsigned deref_components(const nir_deref_insn *deref)
{
  const glsl_type *t = deref->type;
  return t && glsl_type_is_vector_or_scalar(t) && t->vector_elements ? t->vector_elements : 1;
}

} // namespace

uint32_t vtn_atomic_op_for_opcode(vtn_translator *b, uint32_t opcode)
{
  switch (opcode) {
  case SpvOpAtomicExchange: return nir_atomic_op_xchg;
  case SpvOpAtomicCompareExchange:
  case SpvOpAtomicCompareExchangeWeak:
  case SpvOpAtomicFlagTestAndSet: return nir_atomic_op_cmpxchg;
  // Increment, decrement and subtraction all become an add; the matching operand of 1, -1 or the
  // negated value comes from vtn_atomic_data_sources, so the two switches must be changed
  // together.
  case SpvOpAtomicIIncrement:
  case SpvOpAtomicIDecrement:
  case SpvOpAtomicIAdd:
  case SpvOpAtomicISub: return nir_atomic_op_iadd;
  case SpvOpAtomicSMin: return nir_atomic_op_imin;
  case SpvOpAtomicUMin: return nir_atomic_op_umin;
  case SpvOpAtomicSMax: return nir_atomic_op_imax;
  case SpvOpAtomicUMax: return nir_atomic_op_umax;
  case SpvOpAtomicAnd: return nir_atomic_op_iand;
  case SpvOpAtomicOr: return nir_atomic_op_ior;
  case SpvOpAtomicXor: return nir_atomic_op_ixor;
  case SpvOpAtomicFMinEXT: return nir_atomic_op_fmin;
  case SpvOpAtomicFMaxEXT: return nir_atomic_op_fmax;
  case SpvOpAtomicFAddEXT: return nir_atomic_op_fadd;
  default:
    fail_invalid_atomic(b, opcode < SpvOpAtomicLoad ? "Invalid shared atomic" : "Invalid SPIR-V atomic",
                        opcode);
  }
}

// Writes the data operands starting at src[0], so callers pass the slot just after the deref.
// Loads, stores and flag operations are not accepted here.
void vtn_atomic_data_sources(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                             nir_operand *src)
{
  switch (opcode) {
  case SpvOpAtomicExchange: case SpvOpAtomicIAdd: case SpvOpAtomicSMin: case SpvOpAtomicUMin:
  case SpvOpAtomicSMax: case SpvOpAtomicUMax: case SpvOpAtomicAnd: case SpvOpAtomicOr:
  case SpvOpAtomicXor: case SpvOpAtomicFMinEXT: case SpvOpAtomicFMaxEXT:
  case SpvOpAtomicFAddEXT:
    src[0].value = vtn_get_scalar_or_vector_def(b, w[6]);
    return;
  case SpvOpAtomicCompareExchange:
  case SpvOpAtomicCompareExchangeWeak:
    // SPIR-V puts the new value in word 7 and the comparator in word 8, while the intrinsic wants
    // the comparator first. Exchanging these two would store the comparator.
    src[0].value = vtn_get_scalar_or_vector_def(b, w[8]);
    src[1].value = vtn_get_scalar_or_vector_def(b, w[7]);
    return;
  case SpvOpAtomicIIncrement:
    src[0].value = nir_builder_imm_int(&b->nb, 1, result_bits(b, w[1]));
    return;
  case SpvOpAtomicIDecrement:
    // All ones is -1 at any width: in 32 bits, 5 + 0xffffffff wraps to 4.
    src[0].value = nir_builder_imm_int(&b->nb, ~0ull, result_bits(b, w[1]));
    return;
  case SpvOpAtomicISub:
    // Subtracting 3 from 10 is done as 10 + (-3), to match the add chosen for this opcode.
    src[0].value =
      nir_builder_alu_1src(&b->nb, nir_op_ineg, vtn_get_scalar_or_vector_def(b, w[6]));
    return;
  default:
    fail_invalid_atomic(b, "Invalid SPIR-V atomic", opcode);
  }
}

void vtn_emit_pointer_atomic(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                             uint32_t count)
{
  const bool store = is_store_form(opcode);
  vtn_fail_if(b, !store && count < 6, "%s has too few operands", spirv_opcode_name(opcode));
  const uint32_t ptr_id = store ? w[1] : w[3];
  // Scope and semantics are given as ids of constants, not as literal words, so they have to be
  // looked up.
  const uint32_t scope = (uint32_t)vtn_constant_as_uint(b, store ? w[2] : w[4]);
  const uint32_t semantics = (uint32_t)vtn_constant_as_uint(b, store ? w[3] : w[5]);
  vtn_pointer *ptr = vtn_pointer_operand(b, ptr_id);
  nir_deref_insn *deref = vtn_pointer_resolve_deref(b, ptr);
  vtn_fail_if(b, !deref, "An atomic needs a pointer to memory");

  nir_intrinsic_insn *in;
  if (ptr->mode == vtn_variable_mode_atomic_counter) {
    // Counters take their data operands like every other atomic: an add keeps its value and
    // a subtraction adds the negated one.
    in = nir_intrinsic_alloc(b->shader, counter_intrinsic(b, opcode));
    in->src[0].value = &deref->def;
    // Reads, increments and decrements take just the deref. Without this test a counter read would
    // reach the failure at the end of vtn_atomic_data_sources.
    if (nir_intrinsic_table[in->intrinsic].num_srcs > 1)
      vtn_atomic_data_sources(b, opcode, w, &in->src[1]);
  } else {
    in = nir_intrinsic_alloc(b->shader, deref_intrinsic(b, opcode));
    in->src[0].value = &deref->def;
    // Of the pointer's own access bits just the non-uniform one is carried over; the others are
    // derived here.
    uint32_t access = ptr->access & ACCESS_NON_UNIFORM;
    // Memory outside the workgroup mode may be cached per invocation or core, so the access is
    // marked coherent for other invocations to observe it.
    if (ptr->mode != vtn_variable_mode_workgroup)
      access |= ACCESS_COHERENT;
    if (semantics & SpvMemorySemanticsVolatile)
      access |= ACCESS_VOLATILE;
    // Atomic loads and stores become the ordinary load and store intrinsics, so this bit is what
    // distinguishes them from plain accesses.
    if (opcode == SpvOpAtomicLoad || opcode == SpvOpAtomicStore)
      access |= ACCESS_ATOMIC;
    nir_intrinsic_set_access(in, access);
    switch (opcode) {
    case SpvOpAtomicLoad:
      in->num_components = (uint8_t)deref_components(deref);
      break;
    case SpvOpAtomicStore:
      in->num_components = (uint8_t)deref_components(deref);
      // One bit per component: a scalar gives mask 1, a four-component vector 0xf.
      nir_intrinsic_set_write_mask(in, (1u << in->num_components) - 1);
      in->src[1].value = vtn_get_scalar_or_vector_def(b, w[4]);
      break;
    case SpvOpAtomicFlagClear:
      in->num_components = 1;
      nir_intrinsic_set_write_mask(in, 1);
      in->src[1].value = nir_builder_imm_int(&b->nb, 0, 32);
      break;
    case SpvOpAtomicFlagTestAndSet:
      // Swaps 0 for all ones. A clear flag is set and 0 comes back; a flag already set fails the
      // comparison, stays as it is and comes back non-zero.
      nir_intrinsic_set_atomic_op(in, nir_atomic_op_cmpxchg);
      in->src[1].value = nir_builder_imm_int(&b->nb, 0, 32);
      in->src[2].value = nir_builder_imm_int(&b->nb, 0xffffffffu, 32);
      break;
    default:
      nir_intrinsic_set_atomic_op(in, vtn_atomic_op_for_opcode(b, opcode));
      vtn_atomic_data_sources(b, opcode, w, &in->src[1]);
      break;
    }
  }

  uint32_t before = 0, after = 0;
  // The pointer's storage class is added to the semantics so that the barriers cover the memory
  // being accessed. The result is split into the part that must precede the atomic and the part
  // that must follow it.
  vtn_split_memory_semantics(b, semantics | vtn_mode_memory_semantics(ptr->mode), &before,
                             &after);
  // The intrinsic has been allocated but not yet emitted, so this barrier still lands in front of
  // it. Emitting the atomic earlier would break the release ordering.
  if (before)
    vtn_emit_scoped_memory_barrier(b, scope, before);

  if (opcode == SpvOpAtomicFlagTestAndSet) {
    nir_value_setup(&in->insn, &in->def, 1, 32);
    nir_builder_emit_instr(&b->nb, &in->insn);
    // The IR returns the old 32-bit value while SPIR-V expects a boolean, so the result is whether
    // the flag was already set.
    vtn_set_def_result(b, w[2],
                       nir_builder_alu_2src(&b->nb, nir_op_ine, &in->def,
                                            nir_builder_imm_int(&b->nb, 0, 32)));
  } else if (!store) {
    const vtn_type *type = vtn_get_type(b, w[1]);
    vtn_fail_if(b, !type->type || !glsl_type_is_vector_or_scalar(type->type),
                "The result of an atomic must be a scalar or vector");
    // The size comes from the result type, with a vector_elements of 0 counted as one component.
    const unsigned n = type->type->vector_elements ? type->type->vector_elements : 1;
    nir_value_setup(&in->insn, &in->def, n,
                    vtn_base_kind_value_bits(glsl_get_base_kind(type->type)));
    nir_builder_emit_instr(&b->nb, &in->insn);
    vtn_set_def_result(b, w[2], &in->def);
  } else {
    // Store forms define no value, so there is no def to set up and no result id to bind.
    nir_builder_emit_instr(&b->nb, &in->insn);
  }

  // Emitted last so that later memory accesses stay behind the atomic; when the semantics ask for
  // nothing on this side, no barrier is built.
  if (after)
    vtn_emit_scoped_memory_barrier(b, scope, after);
}
