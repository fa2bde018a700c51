// The body-instruction dispatcher: every instruction inside a block of a function body is
// routed by opcode to the handler of its family, or translated here when it is small (undef,
// select, geometry streams, demotion). Labels, merges, branches, phis and returns never reach
// it: the control-flow emission takes them.
#include "compiler/spirv/vtn_private.h"

namespace {

// Both ends are included. The family tests below rest on the numeric order of the SPIR-V opcodes,
// so a range takes in each opcode numbered between its ends, and one that belongs elsewhere has to
// be excluded or claimed earlier in route.
bool in_range(uint32_t op, uint32_t first, uint32_t last)
{
  return op >= first && op <= last;
}

bool is_alu_opcode(uint32_t op)
{
  // OpConvertPtrToU is numbered inside the conversion range that follows but works on a pointer,
  // so it is left to is_variable_opcode.
  if (op == SpvOpConvertPtrToU)
    return false;
  // OpSelect and OpBitcast are numbered in the gaps between these ranges, and route sends them to
  // handlers of their own. Widening a range across such a gap would capture them.
  return op == SpvOpTranspose || in_range(op, SpvOpConvertFToU, SpvOpSatConvertUToS) ||
         op == SpvOpPtrCastToGeneric || op == SpvOpGenericCastToPtr ||
         in_range(op, SpvOpSNegate, SpvOpSMulExtended) || in_range(op, SpvOpAny, SpvOpLogicalNot) ||
         in_range(op, SpvOpIEqual, SpvOpFUnordGreaterThanEqual) ||
         in_range(op, SpvOpShiftRightLogical, SpvOpBitCount) ||
         in_range(op, SpvOpDPdx, SpvOpFwidthCoarse) || op == SpvOpFmaKHR ||
         in_range(op, SpvOpUCountLeadingZerosKORVA, SpvOpUMul32x16KORVA) ||
         in_range(op, SpvOpFDot2MixAcc32VALVE, SpvOpFDot4MixAcc32VALVE);
}

bool is_variable_opcode(uint32_t op)
{
  switch (op) {
  case SpvOpVariable: case SpvOpConvertPtrToU: case SpvOpConvertUToPtr:
  case SpvOpGenericCastToPtrExplicit: case SpvOpUntypedAccessChainKHR:
  case SpvOpUntypedInBoundsAccessChainKHR: case SpvOpUntypedPtrAccessChainKHR:
  case SpvOpUntypedInBoundsPtrAccessChainKHR: case SpvOpUntypedArrayLengthKHR:
  case SpvOpConvertUToAccelerationStructureKHR: case SpvOpBufferPointerEXT:
  case SpvOpSubgroupBlockReadKORVA: case SpvOpSubgroupBlockWriteKORVA:
  case SpvOpGenericPtrMemSemantics: case SpvOpConstantSampler:
    return true;
  default:
    // The core loads, stores, copies and access chains form one numeric run. The extension opcodes
    // are numbered far from it and have to be listed one by one.
    return in_range(op, SpvOpLoad, SpvOpInBoundsPtrAccessChain);
  }
}

bool is_ignored_opcode(uint32_t op)
{
  switch (op) {
  case SpvOpLabel: case SpvOpLoopMerge: case SpvOpSelectionMerge: case SpvOpLifetimeStart:
  case SpvOpLifetimeStop: case SpvOpFinishWritingNodePayloadAMDX: case SpvOpAssumeTrueKHR:
    return true;
  default:
    return false;
  }
}

// The flag and floating-point atomics are numbered outside the run from OpAtomicLoad to
// OpAtomicXor and are tested singly. The pointer's kind plays no part here; route_atomic examines
// it.
bool is_atomic_opcode(uint32_t op)
{
  return in_range(op, SpvOpAtomicLoad, SpvOpAtomicXor) || op == SpvOpAtomicFlagTestAndSet ||
         op == SpvOpAtomicFlagClear || op == SpvOpAtomicFMinEXT || op == SpvOpAtomicFMaxEXT ||
         op == SpvOpAtomicFAddEXT;
}

// Atomics go by the kind of their pointer operand: image texel pointers to the image
// instructions, every other pointer to the pointer atomics.
void route_atomic(vtn_translator *b, uint32_t opcode, const uint32_t *w, uint32_t count)
{
  // OpAtomicStore and OpAtomicFlagClear have no result, so their pointer is the first operand,
  // w[1]. The others carry a result type and a result id first, which moves the pointer to w[3].
  const bool store = opcode == SpvOpAtomicStore || opcode == SpvOpAtomicFlagClear;
  const uint32_t ptr_id = store ? w[1] : w[3];
  if (vtn_value_at(b, ptr_id)->value_type == vtn_value_type_image_pointer)
    vtn_emit_image_instruction(b, opcode, w, count);
  else
    vtn_emit_pointer_atomic(b, opcode, w, count);
}

// OpImageQueryLod belongs here and not in is_image_query_opcode: it takes a sampled image, so
// there is no storage-image case to tell apart.
bool is_texture_opcode(uint32_t op)
{
  return in_range(op, SpvOpSampledImage, SpvOpImageDrefGather) || op == SpvOpImage ||
         op == SpvOpImageQueryLod || in_range(op, SpvOpImageSparseSampleImplicitLod,
                                               SpvOpImageSparseSampleDrefExplicitLod) ||
         in_range(op, SpvOpImageSparseFetch, SpvOpImageSparseTexelsResident) ||
         in_range(op, SpvOpImageSampleWeightedQCOM, SpvOpImageBlockMatchSADQCOM) ||
         op == SpvOpFragmentMaskFetchAMD || op == SpvOpFragmentFetchAMD;
}

bool is_image_query_opcode(uint32_t op)
{
  return op == SpvOpImageQuerySizeLod || op == SpvOpImageQuerySize ||
         op == SpvOpImageQueryLevels || op == SpvOpImageQuerySamples;
}

bool is_image_opcode(uint32_t op)
{
  switch (op) {
  case SpvOpImageTexelPointer: case SpvOpImageRead: case SpvOpImageWrite:
  case SpvOpImageQueryFormat: case SpvOpImageQueryOrder: case SpvOpImageSparseRead:
  case SpvOpUntypedImageTexelPointerEXT:
    return true;
  default:
    return false;
  }
}

// The size, level and sample queries go to the textures when the queried image is a texture
// and to the storage images when it is a storage image.
void route_image_query(vtn_translator *b, uint32_t opcode, const uint32_t *w, uint32_t count)
{
  // The opcode alone cannot tell the two kinds apart, so the type of the Image operand, w[3],
  // decides. The check has to come before the switch, which reads glsl_image.
  const vtn_type *t = vtn_get_value_type(b, w[3]);
  vtn_fail_if(b, t->base_type != vtn_base_type_image || !t->glsl_image,
              "The Image operand of %s must be an image", spirv_opcode_name(opcode));
  switch (glsl_get_base_kind(t->glsl_image)) {
  case GLSL_TYPE_TEXTURE: vtn_emit_texture_instruction(b, opcode, w, count); return;
  case GLSL_TYPE_IMAGE: vtn_emit_image_instruction(b, opcode, w, count); return;
  default: vtn_fail(b, "The Image operand of %s must be a texture or a storage image",
                    spirv_opcode_name(opcode));
  }
}

void emit_debug_marker(vtn_translator *b)
{
  // The marker is a nop that computes nothing; it carries the SPIR-V offset and, once a source
  // file is known, the file, line and column. If the instruction has no debug record, the nop
  // stays bare.
  nir_intrinsic_insn *nop = vtn_emit_plain_intrinsic(b, nir_intrinsic_nop);
  if (nir_debug_prefix *dbg = nir_insn_debug(&nop->insn)) {
    dbg->spirv_offset = b->spirv_offset;
    if (b->file) {
      const char *copy = b->file;
      // With the map, a file name is copied once onto b->shader, and later markers that find the
      // entry share that copy. Without the map the marker points at b->file itself.
      if (b->debug_file_names) {
        util_hashmap_entry *e = util_hashmap_search(b->debug_file_names, b->file);
        if (e) {
          copy = static_cast<const char *>(e->data);
        } else {
          copy = memctx_strdup(b->shader, b->file);
          vtn_fail_if(b, !copy || !util_hashmap_insert(b->debug_file_names, b->file,
                                                       const_cast<char *>(copy)),
                      "Out of memory");
        }
      }
      dbg->filename = copy;
      dbg->line = (uint32_t)b->line;
      dbg->column = (uint32_t)b->col;
    }
  }
}

void handle_ext_inst(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  // w[3] names the imported instruction set and w[4] the instruction's number within it. The
  // number means nothing without the set, so the handler kept on the set's value interprets it,
  // and a false answer from that handler ends the translation.
  vtn_value *set = vtn_value_of_kind(b, w[3], vtn_value_type_extension);
  vtn_fail_if(b, !set->ext_handler(b, w[4], w, count), "Unhandled extended instruction %u",
              w[4]);
}

// OpSelect of scalars and vectors with a condition of the same width (or a scalar one).
void handle_select(vtn_translator *b, const uint32_t *w)
{
  vtn_value_at(b, w[2]);
  vtn_value_at(b, w[3]);
  const vtn_type *res = vtn_get_value_type(b, w[2]);
  // The types are compared as pointers, so both objects must have the very type record of the
  // result, not merely one of equal shape.
  vtn_fail_if(b, vtn_get_value_type(b, w[4]) != res || vtn_get_value_type(b, w[5]) != res,
              "Object types must match the result type in OpSelect (%%%u = %%%u ? %%%u : %%%u)",
              w[2], w[3], w[4], w[5]);
  const vtn_type *cond_type = vtn_get_value_type(b, w[3]);
  const bool cond_vector = cond_type->base_type == vtn_base_type_vector;
  vtn_fail_if(b, (cond_type->base_type != vtn_base_type_scalar && !cond_vector) ||
                   glsl_get_base_kind(cond_type->type) != GLSL_TYPE_BOOL,
              "OpSelect must have either a vector of booleans or a boolean as Condition type");
  // A scalar condition picks one object whole, while a vector picks component by component and so
  // needs equal lengths. Three booleans with a four-component result fail here; a single boolean
  // with the same result passes.
  vtn_fail_if(b, cond_vector && (res->base_type != vtn_base_type_vector ||
                                 res->length != cond_type->length),
              "When Condition type in OpSelect is a vector, the Result type must be a vector of "
              "the same length");
  nir_value *cond = vtn_get_scalar_or_vector_def(b, w[3]);
  if (res->base_type == vtn_base_type_pointer) {
    // Variable pointers: the select of the two pointers' values (a deref, or a buffer's
    // descriptor index), made a pointer of the result type again.
    vtn_fail_if(b, cond_vector, "OpSelect of pointers takes a scalar Condition");
    nir_value *a = vtn_pointer_as_value(b, vtn_pointer_operand(b, w[4]));
    nir_value *c = vtn_pointer_as_value(b, vtn_pointer_operand(b, w[5]));
    nir_value *chosen = nir_builder_alu_3src(&b->nb, nir_op_bcsel, cond, a, c);
    vtn_record_pointer_result(b, w[2], vtn_pointer_from_value(b, chosen, const_cast<vtn_type *>(res)));
    return;
  }
  vtn_fail_if(b, !res->type, "%s", "OpSelect of a type without values");
  // The objects may be structures or arrays, so the selection is made on value trees. Afterwards a
  // scalar or vector is stored as a plain definition and anything larger as a tree.
  vtn_ssa_tree *tree =
    vtn_select_ssa_tree(b, cond, vtn_get_ssa_value(b, w[4]), vtn_get_ssa_value(b, w[5]));
  if (glsl_type_is_vector_or_scalar(tree->type))
    vtn_set_def_result(b, w[2], tree->def);
  else
    vtn_set_ssa_result(b, w[2], tree);
}

// OpPtrEqual, OpPtrNotEqual and OpPtrDiff on the address values of two pointers.
void handle_ptr_compare(vtn_translator *b, uint32_t opcode, const uint32_t *w)
{
  vtn_get_type(b, w[1]);
  const vtn_type *t0 = vtn_get_value_type(b, w[3]);
  const vtn_type *t1 = vtn_get_value_type(b, w[4]);
  vtn_fail_if(b, t0->base_type != vtn_base_type_pointer || t1->base_type != vtn_base_type_pointer,
              "%s operands must have pointer types", spirv_opcode_name(opcode));
  // The address format is worked out below from t0 alone, which holds for both operands because
  // their storage classes are equal.
  vtn_fail_if(b, t0->storage_class != t1->storage_class,
              "%s operands must have the same storage class", spirv_opcode_name(opcode));
  const uint32_t mode = vtn_storage_class_mode(b, t0->storage_class, nullptr, nullptr);
  const auto format = (nir_addr_format)vtn_mode_addr_format(b, mode);
  nir_value *a = vtn_get_scalar_or_vector_def(b, w[3]);
  nir_value *c = vtn_get_scalar_or_vector_def(b, w[4]);
  // Inequality is the negated equality, so both opcodes share one comparison. They return here,
  // before the checks on addresses and element size, which concern the subtraction alone.
  if (opcode != SpvOpPtrDiff) {
    nir_value *eq = nir_addr_equal(&b->nb, a, c, format);
    vtn_set_def_result(b, w[2], opcode == SpvOpPtrEqual ? eq
                                                        : nir_builder_alu_1src(&b->nb, nir_op_inot, eq));
    return;
  }
  // Logical pointers have no address to subtract.
  vtn_fail_if(b, format == nir_addr_format_logical,
              "OpPtrDiff needs pointers of a storage class with addresses");
  vtn_fail_if(b, !t0->pointed != !t1->pointed,
              "OpPtrDiff operands must both point to a type or both be untyped");
  // For two untyped pointers the size stays 1, so the result is the difference in bytes.
  uint32_t size = 1;
  if (t0->pointed) {
    vtn_fail_if(b, !t0->pointed->type, "OpPtrDiff operands must point to a type of values");
    size = glsl_type_explicit_size(t0->pointed->type, false);
  }
  // The element size divides the byte difference: a pointee without size (an empty or
  // unlaid-out type) would divide by zero.
  vtn_fail_if(b, size == 0, "OpPtrDiff of pointers to a type of no size");
  nir_value *diff = nir_addr_difference(&b->nb, a, c, format);
  // The signed division turns bytes into elements. Pointers 48 bytes apart to a 16-byte type give
  // 3, and the same operands swapped give -3. The divisor is built at the width of diff, as the
  // two sources of the division must match.
  nir_value *q = nir_builder_alu_2src(&b->nb, nir_op_idiv, diff,
                                      nir_builder_imm_int(&b->nb, size, diff->bit_size));
  const glsl_type *res = vtn_get_type(b, w[1])->type;
  vtn_fail_if(b, !res || !glsl_type_is_scalar(res), "The result of OpPtrDiff must be an integer");
  const unsigned bits = vtn_base_kind_value_bits(glsl_get_base_kind(res));
  // The quotient is converted as a signed integer, so a negative difference keeps its value when
  // the result type is wider.
  if (q->bit_size != bits)
    q = nir_builder_type_conversion(&b->nb, q, nir_type_int, (nir_alu_type_code)(nir_type_int | bits),
                                    0);
  vtn_set_def_result(b, w[2], q);
}

// OpReadClockKHR: the clock of the scope (a subgroup's or the device's) as one 64-bit integer
// or a vector of two 32-bit halves, the low half first.
void handle_read_clock(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  vtn_fail_if(b, count < 4, "%s", "OpReadClockKHR takes a result type, a result and a scope");
  const uint32_t scope = (uint32_t)vtn_constant_as_uint(b, w[3]);
  // With other scopes refused here, the choice of memory scope below can take anything but Device
  // to mean Subgroup.
  vtn_fail_if(b, scope != SpvScopeDevice && scope != SpvScopeSubgroup,
              "OpReadClockKHR reads the clock of a subgroup or of the device, not of scope %u", scope);
  const glsl_type *t = vtn_get_type(b, w[1])->type;
  const bool pair = t && glsl_type_is_numeric_vector(t) && t->vector_elements == 2 &&
                    vtn_base_kind_value_bits(glsl_get_base_kind(t)) == 32;
  vtn_fail_if(b, !t || (!pair && !(glsl_type_is_scalar(t) &&
                                   vtn_base_kind_value_bits(glsl_get_base_kind(t)) == 64)),
              "%s", "The result of OpReadClockKHR is a 64-bit integer or two 32-bit integers");
  nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_shader_clock);
  vtn_fail_if(b, !in, "Out of memory");
  nir_intrinsic_set_memory_scope(in, scope == SpvScopeDevice ? SCOPE_DEVICE : SCOPE_SUBGROUP);
  // The intrinsic yields two 32-bit halves whichever result shape was asked for. A pair is used as
  // it is; a 64-bit result is packed from it, so a low half of 5 and a high half of 1 become
  // 0x100000005.
  nir_value_setup(&in->insn, &in->def, 2, 32);
  nir_builder_emit_instr(&b->nb, &in->insn);
  vtn_set_def_result(b, w[2], pair ? &in->def : nir_builder_alu_1src(&b->nb, nir_op_pack_64_2x32, &in->def));
}

// The stream is an index stored on the intrinsic, not a source value, so it must be known during
// translation. The opcodes without a stream operand pass 0.
void emit_stream_op(vtn_translator *b, uint32_t intrinsic, uint32_t stream)
{
  nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, intrinsic);
  nir_intrinsic_set_stream_id(in, (int32_t)stream);
  nir_builder_emit_instr(&b->nb, &in->insn);
}

// Builds an intrinsic that takes no sources, gives it one scalar result of the requested width and
// binds that to id. The helper-invocation query asks for width 1, the width of an IR boolean.
void emit_result_intrinsic(vtn_translator *b, uint32_t intrinsic, uint32_t id, unsigned bits)
{
  nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, intrinsic);
  nir_value_setup(&in->insn, &in->def, 1, bits);
  nir_builder_emit_instr(&b->nb, &in->insn);
  vtn_set_def_result(b, id, &in->def);
}

// The first matching test wins, so the order is part of the routing, and the switch at the end
// takes what no family has claimed. A predicate that is widened or added can take opcodes away
// from the tests after it and from the switch.
bool route(vtn_translator *b, uint32_t opcode, const uint32_t *w, uint32_t count)
{
  if (is_ignored_opcode(opcode))
    return true;
  if (is_variable_opcode(opcode))
    return vtn_handle_variable_insn(b, opcode, w, count);
  if (is_alu_opcode(opcode))
    return vtn_alu_handle_instruction(b, opcode, w, count);
  if (in_range(opcode, SpvOpVectorExtractDynamic, SpvOpCopyObject) || opcode == SpvOpCopyLogical ||
      opcode == SpvOpCompositeConstructReplicateEXT || opcode == SpvOpExpectKHR)
    return vtn_composite_insn_handler(b, opcode, w, count);
  if (is_texture_opcode(opcode)) {
    vtn_emit_texture_instruction(b, opcode, w, count);
    return true;
  }
  if (is_image_query_opcode(opcode)) {
    route_image_query(b, opcode, w, count);
    return true;
  }
  if (is_image_opcode(opcode)) {
    vtn_emit_image_instruction(b, opcode, w, count);
    return true;
  }
  if (vtn_is_group_opcode(opcode)) {
    vtn_translate_group_op(b, opcode, w, count);
    return true;
  }
  if (is_atomic_opcode(opcode)) {
    route_atomic(b, opcode, w, count);
    return true;
  }
  if (vtn_is_cmat_opcode(opcode))
    return vtn_cmat_handle_instruction(b, opcode, w, count);
  switch (opcode) {
  // OpUndef goes to the variable handler although is_variable_opcode does not list it.
  case SpvOpUndef:
    return vtn_handle_variable_insn(b, opcode, w, count);
  case SpvOpBitcast:
    return vtn_alu_handle_bitcast(b, opcode, w, count);
  case SpvOpSDot: case SpvOpUDot: case SpvOpSUDot: case SpvOpSDotAccSat: case SpvOpUDotAccSat:
  case SpvOpSUDotAccSat:
    return vtn_alu_integer_dot(b, opcode, w, count);
  case SpvOpPtrEqual: case SpvOpPtrNotEqual: case SpvOpPtrDiff:
    handle_ptr_compare(b, opcode, w);
    return true;
  case SpvOpMemoryBarrier:
    // Scope and semantics arrive as ids of constants. Their values are needed now, because they
    // decide which barrier is emitted, if one is emitted at all.
    vtn_emit_scoped_memory_barrier(b, (uint32_t)vtn_constant_as_uint(b, w[1]),
                                   (uint32_t)vtn_constant_as_uint(b, w[2]));
    return true;
  case SpvOpControlBarrier:
    vtn_emit_control_barrier(b, w, count);
    return true;
  case SpvOpExtInst:
  case SpvOpExtInstWithForwardRefsKHR:
    handle_ext_inst(b, w, count);
    return true;
  case SpvOpFunctionCall:
    vtn_emit_function_call(b, opcode, w, count);
    return true;
  case SpvOpGroupAsyncCopy:
  case SpvOpGroupWaitEvents:
    return vtn_opencl_handle_async_copy(b, opcode, w, count);
  case SpvOpSelect:
    handle_select(b, w);
    return true;
  case SpvOpEmitVertex:
    emit_stream_op(b, nir_intrinsic_emit_vertex, 0);
    return true;
  case SpvOpEndPrimitive:
    emit_stream_op(b, nir_intrinsic_end_primitive, 0);
    return true;
  case SpvOpEmitStreamVertex:
    emit_stream_op(b, nir_intrinsic_emit_vertex, (uint32_t)vtn_constant_as_uint(b, w[1]));
    return true;
  case SpvOpEndStreamPrimitive:
    emit_stream_op(b, nir_intrinsic_end_primitive, (uint32_t)vtn_constant_as_uint(b, w[1]));
    return true;
  case SpvOpDemoteToHelperInvocation:
    vtn_emit_plain_intrinsic(b, nir_intrinsic_demote);
    return true;
  case SpvOpReadClockKHR:
    handle_read_clock(b, w, count);
    return true;
  case SpvOpIsHelperInvocationEXT:
    emit_result_intrinsic(b, nir_intrinsic_is_helper_invocation, w[2], 1);
    return true;
  default:
    // The families not translated yet (ray tracing, ray queries) end here with the rest.
    vtn_fail_unhandled_opcode(b, opcode);
  }
}

} // namespace

bool vtn_body_insn_dispatch(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                            uint32_t count)
{
  // The marker goes in before the instruction is routed, so it precedes the IR that the handler
  // emits at the cursor.
  if (b->options->debug_info)
    emit_debug_marker(b);
  route(b, opcode, w, count);
  // fp_math_ctrl is builder state that would carry over into the instructions built next, so a
  // handler that sets it has to put it back to 0 before returning.
  vtn_fail_if(b, b->nb.fp_math_ctrl != 0, "%s", "b->nb.fp_math_ctrl == 0");
  return true;
}
