// Group, subgroup and non-uniform group instructions: votes, elections, broadcasts, ballots and
// their queries, shuffles, rotations, quad operations and arithmetic reductions and scans, each
// as the IR's subgroup intrinsic. Lowering them to what a device can do happens later.
#include "compiler/ir/nir_info.h"
#include "compiler/ir/shader_enums.h"
#include "compiler/spirv/vtn_private.h"

namespace {

// These values are compared directly with the group operation word of an instruction, so they must
// keep the SPIR-V numbering.
enum group_operation : uint32_t {
  GROUP_REDUCE = 0,
  GROUP_INCLUSIVE_SCAN = 1,
  GROUP_EXCLUSIVE_SCAN = 2,
  GROUP_CLUSTERED_REDUCE = 3,
};

// Returns the value type behind the result type word and fails for a type that holds no values,
// such as void, so callers can use the pointer without a check.
const glsl_type *result_type(vtn_translator *b, const uint32_t *w)
{
  const vtn_type *t = vtn_get_type(b, w[1]);
  vtn_fail_if(b, !t->type, "The result type of %u names no type of values", w[2]);
  return t->type;
}

bool is_bool_scalar(const glsl_type *t)
{
  return glsl_type_is_scalar(t) && glsl_get_base_kind(t) == GLSL_TYPE_BOOL;
}

// A single-valued intrinsic with up to two sources, its result of n components of bits.
nir_value *emit_intrinsic(vtn_translator *b, uint32_t intrinsic, nir_value *s0, nir_value *s1,
                          unsigned n, unsigned bits)
{
  nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, intrinsic);
  vtn_fail_if(b, !in, "Out of memory");
  if (s0)
    in->src[0].value = s0;
  if (s1)
    in->src[1].value = s1;
  // The component count of the intrinsic follows the source when the table gives it no fixed size,
  // and the result otherwise. A vote on a vec3 thus gets 3 here, while its result is still one
  // component of one bit. The test of s0 comes first because an intrinsic such as elect has no
  // source to ask.
  in->num_components = (uint8_t)(s0 && nir_intrinsic_table[intrinsic].src_components[0] <= 0
                                   ? s0->num_components
                                   : n);
  nir_value_setup(&in->insn, &in->def, n, bits);
  nir_builder_emit_instr(&b->nb, &in->insn);
  return &in->def;
}

// A 32-bit count taken as a signed integer, converted to the result type's integer width.
nir_value *to_result_int(vtn_translator *b, const uint32_t *w, nir_value *count)
{
  const unsigned bits = vtn_base_kind_value_bits(glsl_get_base_kind(result_type(b, w)));
  // A width of 1 selects the boolean type; otherwise the width is merged into the integer type
  // code, so 16 gives a 16-bit integer. As the source is signed, a 32-bit -1 stays -1 when widened
  // to 64 bits.
  const auto dst = bits == 1 ? nir_type_bool1 : (nir_alu_type_code)(nir_type_int | bits);
  return nir_builder_type_conversion(&b->nb, count, nir_type_int32, dst, 0);
}

void check_vote_result(vtn_translator *b, const uint32_t *w)
{
  vtn_fail_if(b, !is_bool_scalar(result_type(b, w)),
              "OpGroupNonUniform(All|Any|AllEqual) must return a bool");
}

// Maps the group, non-uniform and vendor spellings of a reduction to one ALU operation. Signedness
// matters for minimum and maximum and so is kept apart there. For an opcode that is no reduction
// it returns NIR_OP_NONE, which vtn_translate_group_op uses as its test for unknown opcodes.
uint32_t reduction_for(uint32_t opcode)
{
  switch (opcode) {
  case SpvOpGroupIAdd: case SpvOpGroupNonUniformIAdd: case SpvOpGroupIAddNonUniformAMD:
    return nir_op_iadd;
  case SpvOpGroupFAdd: case SpvOpGroupNonUniformFAdd: case SpvOpGroupFAddNonUniformAMD:
    return nir_op_fadd;
  case SpvOpGroupNonUniformIMul: case SpvOpGroupIMulKHR: return nir_op_imul;
  case SpvOpGroupNonUniformFMul: case SpvOpGroupFMulKHR: return nir_op_fmul;
  case SpvOpGroupSMin: case SpvOpGroupNonUniformSMin: case SpvOpGroupSMinNonUniformAMD:
    return nir_op_imin;
  case SpvOpGroupUMin: case SpvOpGroupNonUniformUMin: case SpvOpGroupUMinNonUniformAMD:
    return nir_op_umin;
  case SpvOpGroupFMin: case SpvOpGroupNonUniformFMin: case SpvOpGroupFMinNonUniformAMD:
    return nir_op_fmin;
  case SpvOpGroupSMax: case SpvOpGroupNonUniformSMax: case SpvOpGroupSMaxNonUniformAMD:
    return nir_op_imax;
  case SpvOpGroupUMax: case SpvOpGroupNonUniformUMax: case SpvOpGroupUMaxNonUniformAMD:
    return nir_op_umax;
  case SpvOpGroupFMax: case SpvOpGroupNonUniformFMax: case SpvOpGroupFMaxNonUniformAMD:
    return nir_op_fmax;
  // Logical and bitwise forms share an operation, because a boolean is a one-bit integer in the
  // IR.
  case SpvOpGroupNonUniformBitwiseAnd: case SpvOpGroupNonUniformLogicalAnd:
  case SpvOpGroupBitwiseAndKHR: case SpvOpGroupLogicalAndKHR:
    return nir_op_iand;
  case SpvOpGroupNonUniformBitwiseOr: case SpvOpGroupNonUniformLogicalOr:
  case SpvOpGroupBitwiseOrKHR: case SpvOpGroupLogicalOrKHR:
    return nir_op_ior;
  case SpvOpGroupNonUniformBitwiseXor: case SpvOpGroupNonUniformLogicalXor:
  case SpvOpGroupBitwiseXorKHR: case SpvOpGroupLogicalXorKHR:
    return nir_op_ixor;
  default: return NIR_OP_NONE;
  }
}

// The integer constant an operand word names, refused when the instruction is too short.
uint32_t constant_operand(vtn_translator *b, const uint32_t *w, uint32_t count, uint32_t i,
                          const char *what)
{
  // Checks the index against the instruction's length before the word is read. For a clustered
  // reduction of 6 words, index 6 is already outside and is refused; with 7 words it is the last
  // operand.
  vtn_fail_if(b, i >= count, "%s needs its %s operand", spirv_opcode_name(w[0] & 0xffff), what);
  return (uint32_t)vtn_constant_as_uint(b, w[i]);
}

// Expects the group operation in word 4 and the value in word 5. Reduction and scans differ only
// in the intrinsic; the ALU operation and the cluster size travel as its two constant indices. A
// cluster size of 0 stands for an instruction without clusters.
void emit_reduction(vtn_translator *b, uint32_t opcode, const uint32_t *w, uint32_t count)
{
  const uint32_t op = reduction_for(opcode);
  uint32_t intrinsic = nir_intrinsic_reduce, cluster = 0;
  switch (w[4]) {
  case GROUP_REDUCE: break;
  case GROUP_INCLUSIVE_SCAN: intrinsic = nir_intrinsic_inclusive_scan; break;
  case GROUP_EXCLUSIVE_SCAN: intrinsic = nir_intrinsic_exclusive_scan; break;
  case GROUP_CLUSTERED_REDUCE:
    // The cluster size is an optional operand: a clustered reduction without one is refused
    // rather than read from the next instruction.
    cluster = constant_operand(b, w, count, 6, "ClusterSize");
    break;
  default: vtn_fail(b, "Invalid group operation %u", w[4]);
  }
  vtn_ssa_tree *r =
    vtn_make_subgroup_intrinsic(b, intrinsic, vtn_get_ssa_value(b, w[5]), nullptr, nullptr,
                                (int32_t)op, (int32_t)cluster);
  vtn_set_def_result(b, w[2], r->def);
}

// Quad operations read values of the neighbouring invocations, so a fragment shader needs helper
// invocations to fill quads that are only partly covered. Other stages leave the fragment fields
// untouched.
void mark_quad_helpers(vtn_translator *b)
{
  if (b->shader->info.stage == ZORN_SHADER_FRAGMENT)
    b->shader->info.fs.needs_coarse_quad_helper_invocations = 1;
}

// Instructions whose result has the type of their value operand: (value, index) words.
void emit_value_op(vtn_translator *b, const uint32_t *w, uint32_t intrinsic, uint32_t value,
                   uint32_t index, int32_t c0 = 0, int32_t c1 = 0)
{
  // Index 0 means that there is no such operand. It can't clash with a real one, as word 0 holds
  // the opcode.
  nir_value *idx = index ? vtn_get_scalar_or_vector_def(b, w[index]) : nullptr;
  vtn_ssa_tree *r =
    vtn_make_subgroup_intrinsic(b, intrinsic, vtn_get_ssa_value(b, w[value]), nullptr, idx, c0, c1);
  vtn_set_def_result(b, w[2], r->def);
}

void emit_ballot(vtn_translator *b, const uint32_t *w, uint32_t predicate)
{
  const glsl_type *t = result_type(b, w);
  // The result is built as four 32-bit components below, so any other declared type would disagree
  // with the value stored for it.
  vtn_fail_if(b, t->vector_elements != 4 || t->matrix_columns > 1 ||
                   glsl_get_base_kind(t) != GLSL_TYPE_UINT,
              "OpGroupNonUniformBallot must return a uvec4");
  vtn_set_def_result(b, w[2],
                     emit_intrinsic(b, nir_intrinsic_ballot,
                                    vtn_get_scalar_or_vector_def(b, w[predicate]), nullptr, 4, 32));
}

// The operand position is a parameter because the non-uniform forms carry a scope in word 3 and
// their value in word 4, while the older subgroup forms have the value in word 3.
void emit_vote(vtn_translator *b, const uint32_t *w, uint32_t intrinsic, uint32_t operand)
{
  check_vote_result(b, w);
  nir_value *v = vtn_get_scalar_or_vector_def(b, w[operand]);
  vtn_set_def_result(b, w[2], emit_intrinsic(b, intrinsic, v, nullptr, 1, 1));
}

// Compares whole vectors and gives one boolean. With integer_only set, floats are compared by
// their bits: +0 and -0 then differ and equal NaN patterns match, whereas the float vote treats
// the zeros as equal and a NaN as unequal to itself.
void emit_all_equal(vtn_translator *b, const uint32_t *w, uint32_t operand, bool integer_only)
{
  check_vote_result(b, w);
  vtn_ssa_tree *value = vtn_get_ssa_value(b, w[operand]);
  // The single value is taken from the tree below, so a composite made of several values has to be
  // refused first.
  vtn_fail_if(b, !vtn_tree_is_value(value), "Expected a vector or scalar type");
  const unsigned kind = glsl_get_base_kind(value->type);
  const bool is_float = kind == GLSL_TYPE_FLOAT || kind == GLSL_TYPE_FLOAT16 ||
                        kind == GLSL_TYPE_DOUBLE || kind == GLSL_TYPE_BFLOAT16 ||
                        kind == GLSL_TYPE_FLOAT_E4M3FN || kind == GLSL_TYPE_FLOAT_E5M2;
  const uint32_t intrinsic =
    !integer_only && is_float ? nir_intrinsic_vote_feq : nir_intrinsic_vote_ieq;
  vtn_set_def_result(b, w[2], emit_intrinsic(b, intrinsic, value->def, nullptr, 1, 1));
}

// A ballot query with a 32-bit result converted to the result type.
void emit_ballot_count(vtn_translator *b, const uint32_t *w, uint32_t intrinsic,
                       uint32_t ballot)
{
  nir_value *v = emit_intrinsic(b, intrinsic, vtn_get_scalar_or_vector_def(b, w[ballot]),
                                nullptr, 1, 32);
  // The intrinsic yields 32 bits whatever the instruction declares, so the value is converted
  // before it is stored as the result.
  vtn_set_def_result(b, w[2], to_result_int(b, w, v));
}

void emit_rotate(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  uint32_t cluster = 0;
  // The cluster size is optional: without a seventh word it stays 0 and the rotation spans the
  // whole subgroup.
  if (count > 6) {
    cluster = (uint32_t)vtn_constant_as_uint(b, w[6]);
    // A power of two has a single bit set, so clearing its lowest bit leaves 0: 8 & 7 is 0 and
    // passes, 6 & 5 is 4 and fails. Zero would pass that test and is excluded by itself.
    vtn_fail_if(b, cluster == 0 || (cluster & (cluster - 1)),
                "Behavior is undefined unless ClusterSize is at least 1 and a power of 2.");
  }
  emit_value_op(b, w, nir_intrinsic_rotate, 4, 5, SCOPE_SUBGROUP, (int32_t)cluster);
}

void emit_quad_swap(vtn_translator *b, const uint32_t *w)
{
  const uint32_t direction = (uint32_t)vtn_constant_as_uint(b, w[5]);
  static const uint32_t swaps[3] = {nir_intrinsic_quad_swap_horizontal,
                                    nir_intrinsic_quad_swap_vertical,
                                    nir_intrinsic_quad_swap_diagonal};
  // The direction is the index into the table, so it is checked before the lookup: 0 is
  // horizontal, 1 vertical and 2 diagonal.
  vtn_fail_if(b, direction > 2, "Invalid constant value in OpGroupNonUniformQuadSwap");
  mark_quad_helpers(b);
  emit_value_op(b, w, swaps[direction], 4, 0);
}

// The vendor shuffles that read two values: lane i takes the (i + delta)th lane of the
// concatenation of current and next, or of previous and current going up.
void emit_two_value_shuffle(vtn_translator *b, const uint32_t *w, uint32_t intrinsic)
{
  vtn_ssa_tree *a = vtn_get_ssa_value(b, w[3]);
  vtn_ssa_tree *c = vtn_get_ssa_value(b, w[4]);
  // The types are compared by pointer, which works because equal GLSL types share one object. Both
  // values must have the same shape, since the result is sized from the first alone.
  vtn_fail_if(b, a->type != c->type, "%s", "src1->type == src0->type");
  vtn_fail_if(b, !vtn_tree_is_value(a) || c->is_variable, "%s",
              "glsl_type_is_vector_or_scalar(dst->type)");
  nir_value *delta = vtn_get_scalar_or_vector_def(b, w[5]);
  // The intrinsic takes a 32-bit delta, so other widths are converted as unsigned.
  if (delta->bit_size != 32)
    delta = nir_builder_alu_1src(&b->nb, nir_op_u2u32, delta);
  nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, intrinsic);
  vtn_fail_if(b, !in, "Out of memory");
  in->src[0].value = a->def;
  in->src[1].value = c->def;
  in->src[2].value = delta;
  in->num_components = (uint8_t)a->def->num_components;
  nir_value_setup(&in->insn, &in->def, a->def->num_components, a->def->bit_size);
  nir_builder_emit_instr(&b->nb, &in->insn);
  vtn_set_def_result(b, w[2], &in->def);
}

} // namespace

// Builds an intrinsic whose result has the type of its first source, and returns it as a value
// tree. The second source and the index are optional and may be null. The meaning of the two
// constants depends on the intrinsic: a reduction passes its ALU operation and cluster size, a
// rotation its scope and cluster size.
vtn_ssa_tree *vtn_make_subgroup_intrinsic(vtn_translator *b, uint32_t intrinsic,
                                          vtn_ssa_tree *src0, vtn_ssa_tree *src1,
                                          nir_value *index, int32_t const_idx0,
                                          int32_t const_idx1)
{
  // The IR expects 32-bit invocation indices, while SPIR-V allows other integer widths.
  if (index && index->bit_size != 32)
    index = nir_builder_alu_1src(&b->nb, nir_op_u2u32, index);
  vtn_ssa_tree *dst = vtn_alloc_ssa_value_tree(b, src0->type);
  vtn_assert(b, dst->type == src0->type);
  vtn_fail_if(b, !vtn_tree_is_value(src0) || (src1 && src1->is_variable), "%s",
              "glsl_type_is_vector_or_scalar(dst->type)");
  if (src1)
    vtn_assert(b, src1->type == src0->type);

  const glsl_type *t = dst->type;
  // A zero in either field counts as 1, so the product is never zero: a vec3 gives 3 and a scalar
  // 1.
  const unsigned n = (t->vector_elements ? t->vector_elements : 1) *
                     (t->matrix_columns ? t->matrix_columns : 1);
  nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, intrinsic);
  vtn_fail_if(b, !in, "Out of memory");
  unsigned s = 0;
  // Sources are packed without gaps in the order value, second value, index. A missing one moves
  // the later ones forward, so a shuffle has its index in slot 1.
  in->src[s++].value = src0->def;
  if (src1)
    in->src[s++].value = src1->def;
  if (index)
    in->src[s++].value = index;
  // Catches a caller that gives or omits an operand against the intrinsic's definition: a shuffle
  // needs 2 sources, a reduction 1.
  vtn_assert(b, s == nir_intrinsic_table[intrinsic].num_srcs);
  in->num_components = (uint8_t)n;
  in->const_index[0] = const_idx0;
  in->const_index[1] = const_idx1;
  nir_value_setup(&in->insn, &in->def, n, vtn_base_kind_value_bits(glsl_get_base_kind(t)));
  nir_builder_emit_instr(&b->nb, &in->insn);
  dst->def = &in->def;
  return dst;
}

// Selects the intrinsic and the operand words for one instruction. Word 1 is the result type and
// word 2 the result id in all forms. The numbers passed to the helpers are word positions:
// instructions with a scope in word 3 have their operands from word 4 on, those without one from
// word 3. The scope word itself is not read.
void vtn_translate_group_op(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                            uint32_t count)
{
  // The returned type is dropped; the call is made for its check, so that an unusable result type
  // fails before any instruction is emitted.
  result_type(b, w);
  switch (opcode) {
  case SpvOpGroupNonUniformElect:
    vtn_fail_if(b, !is_bool_scalar(result_type(b, w)), "OpGroupNonUniformElect must return a Bool");
    vtn_set_def_result(b, w[2], emit_intrinsic(b, nir_intrinsic_elect, nullptr, nullptr, 1, 1));
    return;
  case SpvOpGroupAll: case SpvOpGroupNonUniformAll:
    emit_vote(b, w, nir_intrinsic_vote_all, 4);
    return;
  case SpvOpGroupAny: case SpvOpGroupNonUniformAny:
    emit_vote(b, w, nir_intrinsic_vote_any, 4);
    return;
  case SpvOpGroupNonUniformAllEqual:
    emit_all_equal(b, w, 4, false);
    return;
  case SpvOpSubgroupAllKHR:
    emit_vote(b, w, nir_intrinsic_vote_all, 3);
    return;
  case SpvOpSubgroupAnyKHR:
    emit_vote(b, w, nir_intrinsic_vote_any, 3);
    return;
  case SpvOpSubgroupAllEqualKHR:
    emit_all_equal(b, w, 3, true);
    // The older form compares by bits for every type, unlike the non-uniform one above.
    return;
  case SpvOpGroupBroadcast: case SpvOpGroupNonUniformBroadcast:
    emit_value_op(b, w, nir_intrinsic_read_invocation, 4, 5);
    return;
  case SpvOpSubgroupReadInvocationKHR:
    emit_value_op(b, w, nir_intrinsic_read_invocation, 3, 4);
    return;
  case SpvOpGroupNonUniformBroadcastFirst:
    emit_value_op(b, w, nir_intrinsic_read_first_invocation, 4, 0);
    return;
  case SpvOpSubgroupFirstInvocationKHR:
    emit_value_op(b, w, nir_intrinsic_read_first_invocation, 3, 0);
    return;
  case SpvOpGroupNonUniformBallot:
    emit_ballot(b, w, 4);
    return;
  case SpvOpSubgroupBallotKHR:
    emit_ballot(b, w, 3);
    return;
  case SpvOpGroupNonUniformInverseBallot:
    vtn_set_def_result(b, w[2], emit_intrinsic(b, nir_intrinsic_inverse_ballot,
                                               vtn_get_scalar_or_vector_def(b, w[4]), nullptr,
                                               1, 1));
    return;
  case SpvOpGroupNonUniformBallotBitExtract: {
    nir_value *index = vtn_get_scalar_or_vector_def(b, w[5]);
    vtn_set_def_result(b, w[2], emit_intrinsic(b, nir_intrinsic_ballot_bitfield_extract,
                                               vtn_get_scalar_or_vector_def(b, w[4]), index, 1,
                                               1));
    return;
  }
  case SpvOpGroupNonUniformBallotBitCount: {
    // Word 4 is a literal and not an id. Whatever is neither of the two scans is counted as a
    // plain reduction, and the ballot follows in word 5.
    const uint32_t intrinsic = w[4] == GROUP_INCLUSIVE_SCAN ? nir_intrinsic_ballot_bit_count_inclusive
                               : w[4] == GROUP_EXCLUSIVE_SCAN
                                 ? nir_intrinsic_ballot_bit_count_exclusive
                                 : nir_intrinsic_ballot_bit_count_reduce;
    emit_ballot_count(b, w, intrinsic, 5);
    return;
  }
  case SpvOpGroupNonUniformBallotFindLSB:
    emit_ballot_count(b, w, nir_intrinsic_ballot_find_lsb, 4);
    return;
  case SpvOpGroupNonUniformBallotFindMSB:
    emit_ballot_count(b, w, nir_intrinsic_ballot_find_msb, 4);
    return;
  case SpvOpGroupNonUniformShuffle:
    emit_value_op(b, w, nir_intrinsic_shuffle, 4, 5);
    return;
  case SpvOpGroupNonUniformShuffleXor:
    emit_value_op(b, w, nir_intrinsic_shuffle_xor, 4, 5);
    return;
  case SpvOpGroupNonUniformShuffleUp:
    emit_value_op(b, w, nir_intrinsic_shuffle_up, 4, 5);
    return;
  case SpvOpGroupNonUniformShuffleDown:
    emit_value_op(b, w, nir_intrinsic_shuffle_down, 4, 5);
    return;
  case SpvOpGroupNonUniformRotateKHR:
    emit_rotate(b, w, count);
    return;
  case SpvOpGroupNonUniformQuadBroadcast:
    // The flag is needed here for the same reason as for the swaps: the value comes from another
    // invocation of the quad.
    mark_quad_helpers(b);
    emit_value_op(b, w, nir_intrinsic_quad_broadcast, 4, 5);
    return;
  case SpvOpGroupNonUniformQuadSwap:
    emit_quad_swap(b, w);
    return;
  case SpvOpGroupNonUniformQuadAllKHR:
  case SpvOpGroupNonUniformQuadAnyKHR: {
    const uint32_t intrinsic = opcode == SpvOpGroupNonUniformQuadAllKHR
                                 ? nir_intrinsic_quad_vote_all
                                 : nir_intrinsic_quad_vote_any;
    // These two carry no scope, so the predicate is in word 3.
    vtn_set_def_result(b, w[2], emit_intrinsic(b, intrinsic, vtn_get_scalar_or_vector_def(b, w[3]),
                                               nullptr, 1, 1));
    return;
  }
  case SpvOpSubgroupShuffleKORVA:
    emit_value_op(b, w, nir_intrinsic_shuffle, 3, 4);
    return;
  case SpvOpSubgroupShuffleXorKORVA:
    emit_value_op(b, w, nir_intrinsic_shuffle_xor, 3, 4);
    return;
  case SpvOpSubgroupShuffleDownKORVA:
    // Unlike the plain vendor shuffles above, these take two values before the delta and so need
    // their own emitter instead of emit_value_op.
    emit_two_value_shuffle(b, w, nir_intrinsic_shuffle_down_korva);
    return;
  case SpvOpSubgroupShuffleUpKORVA:
    emit_two_value_shuffle(b, w, nir_intrinsic_shuffle_up_korva);
    return;
  default:
    // All reductions and scans arrive here. Adding one means extending reduction_for, and
    // vtn_is_group_opcode if its number is outside the ranges there.
    if (reduction_for(opcode) != NIR_OP_NONE) {
      emit_reduction(b, opcode, w, count);
      return;
    }
    vtn_fail_unhandled_opcode(b, opcode);
  }
}

// Tells by opcode number whether an instruction is a group operation. The ranges rely on the
// SPIR-V numbering, so they also take in opcodes that are not named: the rotation lies between
// SpvOpSubgroupAllKHR and SpvOpSubgroupReadInvocationKHR. An opcode added to
// vtn_translate_group_op must be covered here too.
bool vtn_is_group_opcode(uint32_t op)
{
  return (op >= SpvOpGroupAll && op <= SpvOpGroupSMax) ||
         (op >= SpvOpGroupNonUniformElect && op <= SpvOpGroupNonUniformQuadSwap) ||
         op == SpvOpSubgroupBallotKHR || op == SpvOpSubgroupFirstInvocationKHR ||
         (op >= SpvOpSubgroupAllKHR && op <= SpvOpSubgroupReadInvocationKHR) ||
         (op >= SpvOpGroupIAddNonUniformAMD && op <= SpvOpGroupSMaxNonUniformAMD) ||
         op == SpvOpGroupNonUniformQuadAllKHR || op == SpvOpGroupNonUniformQuadAnyKHR ||
         (op >= SpvOpSubgroupShuffleKORVA && op <= SpvOpSubgroupShuffleXorKORVA) ||
         (op >= SpvOpGroupIMulKHR && op <= SpvOpGroupLogicalXorKHR);
}
