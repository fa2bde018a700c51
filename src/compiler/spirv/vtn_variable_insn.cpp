// The handler of the instructions that declare variables or work on pointers and memory:
// variables and inline samplers, access chains, loads, stores and copies, array lengths,
// pointer conversions, buffer pointers, block reads and writes, and the lookup of ray-tracing
// call payloads by location.
#include <cstdlib>

#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/shader_enums.h"
#include "compiler/spirv/vtn_private.h"

namespace {

// Builds a zero-filled void type to stand in as the pointee when a variable declares none. Its id,
// block flags and access bits stay zero, so code that looks through a pointee finds a plain type
// instead of a null pointer. The memory belongs to the translator's linear context and is not
// freed here.
vtn_type *void_type(vtn_translator *b)
{
  auto *t = (vtn_type *)linalloc_zalloc(b->lin_ctx, sizeof(vtn_type));
  vtn_fail_if(b, !t, "Out of memory");
  t->base_type = vtn_base_type_void;
  t->type = glsl_void_type();
  return t;
}

// Whether a variable of the storage class is declared for this entry point.
bool passes_interface_filter(vtn_translator *b, uint32_t storage_class, uint32_t id)
{
  // For a library the interface list is not consulted, and each variable is declared.
  if (b->options->create_library)
    return true;
  const bool io = storage_class == SpvStorageClassInput || storage_class == SpvStorageClassOutput;
  // 0x10400 is SPIR-V 1.4: major version in bits 16 to 23, minor in bits 8 to 15. From 1.4 on, an
  // entry point lists all the global variables it uses; before that it lists just Input and
  // Output. A class that the module's version does not list cannot be judged by the list, so it
  // passes. Function variables are local and are not listed in either case.
  const bool listed_from_1_4 = b->version >= 0x10400 && storage_class != SpvStorageClassFunction;
  if (!io && !listed_from_1_4)
    return true;
  // With an empty list, a variable that is subject to the filter is dropped. This also keeps a
  // null array away from bsearch.
  if (!b->interface_ids || !b->interface_count)
    return false;
  // The binary search relies on interface_ids being sorted in the order vtn_compare_ids defines.
  // In an unsorted list, ids could be missed and their variables silently left out.
  return bsearch(&id, b->interface_ids, b->interface_count, sizeof(uint32_t), vtn_compare_ids);
}

// Both forms hold the result type in w[1], the result id in w[2] and the storage class in w[3].
// The typed form may then have an initializer in w[4]; the untyped form may have a data type in
// w[4] and an initializer in w[5]. The count includes the opcode word, so count > 4 means that
// w[4] exists.
void handle_variable(vtn_translator *b, uint32_t opcode, const uint32_t *w, uint32_t count)
{
  vtn_type *ptr_type = vtn_get_type(b, w[1]);
  const uint32_t storage_class = w[3];
  vtn_type *pointee = ptr_type->pointed;
  // An untyped pointer type names no pointee, so the optional data type supplies it. If that is
  // absent too, void_type fills in.
  if (opcode == SpvOpUntypedVariableKHR && count >= 5)
    pointee = vtn_get_type(b, w[4]);
  if (!pointee)
    pointee = void_type(b);
  // This comes before vtn_push_value, so the id of a filtered variable gets no pointer value and
  // no IR variable is created for it.
  if (!passes_interface_filter(b, storage_class, w[2]))
    return;
  vtn_value *val = vtn_push_value(b, w[2], vtn_value_type_pointer);
  vtn_value *init = nullptr;
  if (opcode == SpvOpVariable && count > 4)
    init = vtn_value_at(b, w[4]);
  else if (opcode == SpvOpUntypedVariableKHR && count > 5)
    init = vtn_value_at(b, w[5]);
  vtn_make_variable(b, val, ptr_type, pointee, storage_class, init);
}

// The sampler literal becomes a variable of sampler type whose data carries the sampler state. The
// result id therefore holds a pointer to that variable, although the instruction's result type is
// the sampler itself.
void handle_constant_sampler(vtn_translator *b, const uint32_t *w)
{
  vtn_type *sampler_type = vtn_get_type(b, w[1]);
  vtn_value *val = vtn_push_value(b, w[2], vtn_value_type_pointer);
  // The instruction gives no pointer type, and vtn_make_variable asserts that it receives one, so
  // one is built around the sampler type.
  auto *ptr_type = (vtn_type *)linalloc_zalloc(b->lin_ctx, sizeof(vtn_type));
  vtn_fail_if(b, !ptr_type, "Out of memory");
  ptr_type->base_type = vtn_base_type_pointer;
  ptr_type->pointed = sampler_type;
  ptr_type->storage_class = SpvStorageClassUniform;
  ptr_type->type = vtn_mode_address_type(b, vtn_variable_mode_function);
  vtn_make_variable(b, val, ptr_type, sampler_type, SpvStorageClassUniform, nullptr);
  // The IR variable exists only once vtn_make_variable has filled in val->pointer, so the state
  // has to be written after that call.
  nir_variable *var = val->pointer->var->var;
  // Bit 0 is set for each constant sampler, bits 1 to 3 hold the addressing mode, bit 4 the
  // normalized-coordinates flag and bit 5 the filter mode. Addressing mode 2 with both flags set
  // gives 0x1 | 0x4 | 0x10 | 0x20 = 0x35.
  var->data.format_or_sampler =
    0x1 | (w[3] & 7) << 1 | (w[4] & 1) << 4 | (w[5] & 1) << 5;
}

bool is_uniform_decorated(vtn_translator *b, vtn_value *v)
{
  return vtn_has_decoration(b, v, SpvDecorationUniform);
}

// Turns the index operands into a list of steps, lets vtn_pointer_walk follow them from the base,
// then checks the type it reached against the declared result type. The typed forms have the base
// in w[3]; the untyped forms have the base's type in w[3] and the base itself in w[4].
void handle_access_chain(vtn_translator *b, uint32_t opcode, const uint32_t *w, uint32_t count)
{
  const bool untyped = opcode == SpvOpUntypedAccessChainKHR ||
                       opcode == SpvOpUntypedInBoundsAccessChainKHR ||
                       opcode == SpvOpUntypedPtrAccessChainKHR ||
                       opcode == SpvOpUntypedInBoundsPtrAccessChainKHR;
  const uint32_t base_word = untyped ? 4 : 3;
  // Only the base is mandatory. A chain without indexes passes this check and ends up with zero
  // steps.
  vtn_fail_if(b, count <= base_word, "%s has no base pointer", spirv_opcode_name(opcode));
  vtn_pointer *base = vtn_pointer_operand(b, w[base_word]);
  // An untyped base has no pointee that indexes could step into, so it takes the type from w[3]
  // before the walk.
  if (untyped)
    base = vtn_pointer_cast_pointee(b, base, vtn_get_type(b, w[3]));

  vtn_access_path chain = {};
  // In the Ptr forms the first index, Element, moves the base pointer itself as if it pointed into
  // an array. In the other forms the first index already selects something inside the pointee.
  chain.ptr_as_array = opcode == SpvOpPtrAccessChain || opcode == SpvOpInBoundsPtrAccessChain ||
                       opcode == SpvOpUntypedPtrAccessChainKHR ||
                       opcode == SpvOpUntypedInBoundsPtrAccessChainKHR;
  chain.in_bounds = opcode == SpvOpInBoundsAccessChain || opcode == SpvOpInBoundsPtrAccessChain ||
                    opcode == SpvOpUntypedInBoundsAccessChainKHR ||
                    opcode == SpvOpUntypedInBoundsPtrAccessChainKHR;
  uint32_t first = base_word + 1;
  const vtn_type *pointee = base->type->pointed;
  // A Block or BufferBlock structure is stepped into directly, so Element is consumed without
  // becoming a step, and a constant other than zero draws a warning. With Element 0 followed by
  // index 2, the chain is the single step 2. Clearing ptr_as_array is part of this: otherwise the
  // walk would take the 2 for the Element.
  if (chain.ptr_as_array && pointee && pointee->base_type == vtn_base_type_struct &&
      (pointee->block || pointee->buffer_block) && first < count) {
    vtn_value *element = vtn_value_at(b, w[first]);
    if (element->value_type == vtn_value_type_constant) {
      if (vtn_constant_as_uint(b, w[first]) != 0)
        vtn_warn(b, "OpPtrAccessChain on a block with non-zero Element.");
    }
    first++;
    chain.ptr_as_array = false;
  }

  // This cannot wrap: count is above base_word, so first starts at no more than count, and it is
  // advanced only while it is below count.
  chain.length = count - first;
  // At least one entry is requested, so a chain with no indexes still gets a real array and a null
  // link can only mean failed allocation.
  chain.link = (vtn_access_step *)linalloc_zalloc_array(b->lin_ctx, sizeof(vtn_access_step),
                                                        chain.length ? chain.length : 1);
  vtn_fail_if(b, !chain.link, "Out of memory");
  uint32_t index_access = 0;
  // The descriptor heap capability turns the default round: an index then counts as non-uniform
  // unless it is decorated Uniform, rather than uniform unless decorated NonUniform.
  const bool heap = spirv_capabilities_get(&b->enabled_caps, SpvCapabilityDescriptorHeapEXT);
  for (uint32_t i = 0; i < chain.length; i++) {
    const uint32_t id = w[first + i];
    vtn_value *v = vtn_value_at(b, id);
    if (v->value_type == vtn_value_type_constant) {
      vtn_type *t = v->type;
      const unsigned kind = t && t->type ? glsl_get_base_kind(t->type) : GLSL_TYPE_VOID;
      const uint64_t raw = vtn_constant_as_uint(b, id);
      const unsigned bits = vtn_base_kind_value_bits(kind);
      int64_t sext = (int64_t)raw;
      // Sign-extends the constant from its own width, because an index may be negative. For a
      // 16-bit 0xFFFF, the shift left by 48 puts its top bit at bit 63 and the arithmetic shift
      // back yields -1 instead of 65535.
      if (bits < 64)
        sext = (int64_t)(raw << (64 - bits)) >> (64 - bits);
      chain.link[i] = {vtn_access_mode_literal, sext};
    } else {
      // For a run-time index the step stores the SPIR-V id, not a value. The mode beside it tells
      // the walk which of the two it has.
      chain.link[i] = {vtn_access_mode_id, (int64_t)id};
    }
    // One non-uniform index is enough to mark the whole chain, since the result depends on all of
    // its indexes.
    if (vtn_has_decoration(b, v, SpvDecorationNonUniform) ||
        (heap && !is_uniform_decorated(b, v)))
      index_access |= ACCESS_NON_UNIFORM;
  }
  // The option marks a storage buffer chain as non-uniform whatever its indexes say. Otherwise the
  // mark comes from the indexes or is inherited from the base; the base's other access bits are
  // masked out of the chain here.
  if (base->mode == vtn_variable_mode_ssbo && b->options->ssbo_force_non_uniform)
    chain.access = ACCESS_NON_UNIFORM;
  else
    chain.access = (base->access & ACCESS_NON_UNIFORM) | index_access;

  vtn_pointer *ptr = vtn_pointer_walk(b, base, &chain);
  vtn_type *res_type = vtn_get_type(b, w[1]);
  vtn_fail_if(b, res_type->base_type != vtn_base_type_pointer,
              "The result type of %s must be a pointer", spirv_opcode_name(opcode));
  const vtn_type *reached = ptr->type->pointed;
  // Bare types are compared, so differences in explicit layout alone do not count as a mismatch.
  // The check is skipped when either side has no pointee or no IR type, as with an untyped result.
  vtn_fail_if(b, res_type->pointed && reached && res_type->pointed->type && reached->type &&
                   glsl_get_bare_type(res_type->pointed->type) != glsl_get_bare_type(reached->type),
              "The result type of %s must point to the type it reaches", spirv_opcode_name(opcode));
  // The declared type replaces the one the walk arrived at, so later instructions that look up
  // this id see the type the module gave it.
  ptr->type = res_type;
  vtn_record_pointer_result(b, w[2], ptr);
}

// Walks to the trailing array of a structure and emits an intrinsic that yields its length as one
// 32-bit value. The untyped form has an extra structure type in w[3], which moves the pointer and
// the member number up by one word; hence the minimum of six words instead of five.
void handle_array_length(vtn_translator *b, uint32_t opcode, const uint32_t *w, uint32_t count)
{
  const bool untyped = opcode == SpvOpUntypedArrayLengthKHR;
  vtn_fail_if(b, count < (untyped ? 6u : 5u), "%s is too short", spirv_opcode_name(opcode));
  vtn_pointer *ptr = vtn_pointer_operand(b, w[untyped ? 4 : 3]);
  if (untyped)
    ptr = vtn_pointer_cast_pointee(b, ptr, vtn_get_type(b, w[3]));
  const uint32_t member = w[untyped ? 5 : 4];
  const vtn_type *st = ptr->type->pointed;
  vtn_fail_if(b, !st || st->base_type != vtn_base_type_struct,
              "OpArrayLength must take a pointer to a structure type");
  // Only the last member of a structure can be a run-time sized array. In a structure of three
  // members, 2 is the one index accepted.
  vtn_fail_if(b, member != st->length - 1 || st->members[member]->base_type != vtn_base_type_array,
              "OpArrayLength must reference the last member of the structure and that must be an "
              "array");
  vtn_access_step step = {vtn_access_mode_literal, (int64_t)member};
  vtn_access_path chain = {1, false, 0, false, &step};
  vtn_pointer *array = vtn_pointer_walk(b, ptr, &chain);
  nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_deref_buffer_array_length);
  in->src[0].value = vtn_pointer_as_value(b, array);
  // Qualifiers can come from the pointer or from the structure type, so both sets are merged.
  nir_intrinsic_set_access(in, ptr->access | st->access);
  nir_value_setup(&in->insn, &in->def, 1, 32);
  nir_builder_emit_instr(&b->nb, &in->insn);
  vtn_set_def_result(b, w[2], &in->def);
}

// Emits a run-time test of whether a pointer lies in one of the given memory modes. The result is
// a single 1-bit value, the form that bcsel takes as its condition.
nir_value *deref_mode_is(vtn_translator *b, nir_value *deref_value, uint32_t modes)
{
  nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_deref_mode_is);
  in->src[0].value = deref_value;
  nir_intrinsic_set_memory_modes(in, modes);
  nir_value_setup(&in->insn, &in->def, 1, 1);
  nir_builder_emit_instr(&b->nb, &in->insn);
  return &in->def;
}

// A generic pointer's storage class is known only at run time, so the mask is computed by the
// shader. Global memory contributes 0x200 (CrossWorkgroupMemory) and shared memory 0x100
// (WorkgroupMemory). A pointer into function memory passes neither test and gives 0.
void handle_generic_ptr_mem_semantics(vtn_translator *b, const uint32_t *w)
{
  const vtn_type *res = vtn_get_type(b, w[1]);
  vtn_fail_if(b, res->type != glsl_uint_type(),
              "Result type of an SpvOpGenericPtrMemSemantics must be an OpTypeInt with 32-bit "
              "Width and 0 Signedness.");
  const vtn_type *src_type = vtn_get_value_type(b, w[3]);
  vtn_fail_if(b, src_type->base_type != vtn_base_type_pointer ||
                   src_type->storage_class != SpvStorageClassGeneric,
              "Source pointer of an SpvOpGenericPtrMemSemantics must point to the Generic Storage "
              "Class");
  nir_value *d = &vtn_id_to_deref(b, w[3])->def;
  nir_value *zero = nir_builder_imm_int(&b->nb, 0, 32);
  nir_value *global = nir_builder_alu_3src(&b->nb, nir_op_bcsel,
                                           deref_mode_is(b, d, nir_var_mem_global),
                                           nir_builder_imm_int(&b->nb, 0x200, 32), zero);
  nir_value *shared = nir_builder_alu_3src(&b->nb, nir_op_bcsel,
                                           deref_mode_is(b, d, nir_var_mem_shared),
                                           nir_builder_imm_int(&b->nb, 0x100, 32), zero);
  vtn_set_def_result(b, w[2], nir_builder_alu_2src(&b->nb, nir_op_ior, global, shared));
}

// Reinterprets the address bits as the result type. A pointer type without an IR type has no
// address representation, so there would be no bits to convert, and it is refused.
void handle_convert_ptr_to_u(vtn_translator *b, const uint32_t *w)
{
  const vtn_type *src_type = vtn_get_value_type(b, w[3]);
  vtn_fail_if(b, src_type->base_type != vtn_base_type_pointer || !src_type->type,
              "OpConvertPtrToU can only be used on physical pointers");
  const vtn_type *res = vtn_get_type(b, w[1]);
  vtn_fail_if(b, !res->type || !glsl_type_is_vector_or_scalar(res->type),
              "OpConvertPtrToU can only be used to cast to a vector or scalar type");
  nir_value *v = vtn_get_scalar_or_vector_def(b, w[3]);
  vtn_set_def_result(b, w[2], vtn_bitcast_to_kind(b, v, glsl_get_base_kind(res->type),
                                                  res->type->vector_elements));
}

// The reverse of handle_convert_ptr_to_u: the integer bits are brought into the component width
// and count of the pointer's address type before they are wrapped as a pointer. A 32-bit integer
// turned into a 64-bit address gets zero upper bits through the padding in vtn_bitcast_to_kind.
void handle_convert_u_to_ptr(vtn_translator *b, const uint32_t *w)
{
  vtn_type *res = vtn_get_type(b, w[1]);
  vtn_fail_if(b, res->base_type != vtn_base_type_pointer || !res->type,
              "OpConvertUToPtr can only be used on physical pointers");
  const vtn_type *src_type = vtn_get_value_type(b, w[3]);
  vtn_fail_if(b, !src_type->type || !glsl_type_is_vector_or_scalar(src_type->type),
              "OpConvertUToPtr can only be used to cast from a vector or scalar type");
  nir_value *v = vtn_bitcast_to_kind(b, vtn_get_scalar_or_vector_def(b, w[3]),
                                     glsl_get_base_kind(res->type), res->type->vector_elements);
  vtn_record_pointer_result(b, w[2], vtn_pointer_from_value(b, v, res));
}

// Yields the pointer unchanged if it lies in the requested storage class at run time, and that
// class's null pointer if it does not.
void handle_generic_cast_to_ptr_explicit(vtn_translator *b, const uint32_t *w)
{
  const vtn_type *res = vtn_get_type(b, w[1]);
  const uint32_t sc = w[4];
  vtn_fail_if(b, res->base_type != vtn_base_type_pointer || res->storage_class != sc,
              "Result type of an SpvOpGenericCastToPtrExplicit must be an OpTypePointer. Its "
              "Storage Class must match the storage class specified in the instruction");
  const vtn_type *src_type = vtn_get_value_type(b, w[3]);
  vtn_fail_if(b, src_type->base_type != vtn_base_type_pointer || src_type->pointed != res->pointed,
              "Source pointer of an SpvOpGenericCastToPtrExplicit must have a type of "
              "OpTypePointer whose Type is the same as the Type of Result Type");
  vtn_fail_if(b, src_type->storage_class != SpvStorageClassGeneric,
              "Source pointer of an SpvOpGenericCastToPtrExplicit must point to the Generic "
              "Storage Class.");
  vtn_fail_if(b, sc != SpvStorageClassWorkgroup && sc != SpvStorageClassCrossWorkgroup &&
                   sc != SpvStorageClassFunction,
              "Storage must be one of the following literal values from Storage Class: "
              "Workgroup, CrossWorkgroup, or Function.");
  uint32_t nir_mode = 0;
  // Two results are needed: the returned front-end mode selects the address format, and nir_mode
  // is what the run-time test below compares against.
  const uint32_t mode = vtn_storage_class_mode(b, sc, nullptr, &nir_mode);
  const auto format = (nir_addr_format)vtn_mode_addr_format(b, mode);
  // Null is taken from the address format because it need not be all zero bits in each format.
  nir_value *null = nir_builder_const(&b->nb, nir_addr_format_component_count(format),
                                      nir_addr_format_width_bits(format),
                                      nir_addr_format_null_value(format));
  nir_value *d = &vtn_id_to_deref(b, w[3])->def;
  // The select needs both inputs to have the same component count and bit width, and the generic
  // pointer goes into it without conversion.
  vtn_fail_if(b, d->num_components != null->num_components || d->bit_size != null->bit_size,
              "The generic pointer and the address format of %s differ in shape",
              spirv_storage_class_name(sc));
  vtn_set_def_result(b, w[2], nir_builder_alu_3src(&b->nb, nir_op_bcsel,
                                                   deref_mode_is(b, d, nir_mode), d, null));
}

// Both accepted sources hold exactly 64 bits, as one 64-bit integer or as two 32-bit halves. The
// bits are then recast to the representation of the acceleration structure type.
void handle_convert_u_to_accel(vtn_translator *b, const uint32_t *w)
{
  const vtn_type *src = vtn_get_value_type(b, w[3]);
  const bool ok = src->type && (src->type == glsl_uint64_type() ||
                                src->type == glsl_builtin_numeric_lookup(GLSL_TYPE_UINT, 2, 1));
  vtn_fail_if(b, !ok, "OpConvertUToAccelerationStructure may only be used to cast from a 64-bit "
                      "scalar integer or a 2-component vector of 32-bit integers");
  const vtn_type *res = vtn_get_type(b, w[1]);
  vtn_fail_if(b, res->base_type != vtn_base_type_accel_struct,
              "The result type of an OpConvertUToAccelerationStructure must be "
              "OpTypeAccelerationStructure");
  vtn_set_def_result(b, w[2], vtn_bitcast_to_kind(b, vtn_get_scalar_or_vector_def(b, w[3]),
                                                  glsl_get_base_kind(res->type),
                                                  res->type->vector_elements));
}

// Folds the decorations of the result id into the access word that data points to. They are
// applied one after another, so Aliased removes a Restrict seen before it, while a later Restrict
// sets it again. A decoration without a case stops the translation instead of being ignored.
void vtn_buffer_ptr_access_cb(vtn_translator *b, vtn_value *, int member,
                              const vtn_decoration *dec, void *data)
{
  auto *access = static_cast<uint32_t *>(data);
  // Member -1 means that the decoration applies to the value as a whole; a pointer result has no
  // members to decorate.
  vtn_assert(b, member == -1);
  switch (dec->decoration) {
  case SpvDecorationRestrict: *access |= ACCESS_RESTRICT; break;
  case SpvDecorationAliased: *access &= ~ACCESS_RESTRICT; break;
  case SpvDecorationVolatile: *access |= ACCESS_VOLATILE; break;
  case SpvDecorationCoherent: *access |= ACCESS_COHERENT; break;
  case SpvDecorationNonWritable: *access |= ACCESS_NON_WRITEABLE; break;
  case SpvDecorationNonReadable: *access |= ACCESS_NON_WRITEABLE_ONLY; break;
  default:
    vtn_fail(b, "%s: %s (%u)\n", "Unhandled decoration", spirv_decoration_name(dec->decoration),
             dec->decoration);
  }
}

// The operand in w[3] points at a buffer descriptor. The code loads the buffer's address through
// it and wraps that address as a pointer of the result type, so later access chains start inside
// the buffer.
void handle_buffer_pointer(vtn_translator *b, const uint32_t *w)
{
  vtn_type *res = vtn_get_type(b, w[1]);
  vtn_fail_if(b, res->base_type != vtn_base_type_pointer, "Result Type must be a pointer type");
  uint32_t access = 0;
  vtn_for_each_decoration(b, vtn_value_at(b, w[2]), vtn_buffer_ptr_access_cb, &access);
  uint32_t resource_type;
  if (res->storage_class == SpvStorageClassStorageBuffer)
    resource_type = (access & ACCESS_NON_WRITEABLE) ? VTN_RESOURCE_READ_ONLY_STORAGE_BUFFER
                                                    : VTN_RESOURCE_STORAGE_BUFFER;
  else if (res->storage_class == SpvStorageClassUniform)
    resource_type = VTN_RESOURCE_UNIFORM_BUFFER;
  else
    vtn_fail(b, "Result Type must be a pointer type with a Storage Class of Uniform or "
                "StorageBuffer.");
  const uint32_t mode = vtn_storage_class_mode(b, res->storage_class, nullptr, nullptr);
  // A buffer type is made up for the descriptor, with the address type of the result's storage
  // class as its IR type. Casting the operand to it makes the dereference describe the descriptor
  // and not the contents of the buffer.
  auto *buffer = (vtn_type *)linalloc_zalloc(b->lin_ctx, sizeof(vtn_type));
  vtn_fail_if(b, !buffer, "Out of memory");
  buffer->base_type = vtn_base_type_buffer;
  buffer->storage_class = res->storage_class;
  buffer->type = vtn_mode_address_type(b, mode);
  vtn_pointer *ptr = vtn_pointer_cast_pointee(b, vtn_pointer_operand(b, w[3]), buffer);
  ptr = vtn_pointer_with_alignment(b, ptr, b->options->buffer_descriptor_alignment);
  nir_deref_insn *deref = vtn_pointer_resolve_deref(b, ptr);
  const auto format = (nir_addr_format)vtn_mode_addr_format(b, mode);
  nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_buffer_ptr_deref);
  in->src[0].value = &deref->def;
  nir_intrinsic_set_access(in, access);
  (void)resource_type; // the intrinsic has no resource-type index in this IR
  const unsigned n = nir_addr_format_component_count(format);
  // The loaded value has to match the address format exactly in component count and width, as
  // vtn_pointer_from_value takes it as an address of the result type.
  in->num_components = (uint8_t)n;
  nir_value_setup(&in->insn, &in->def, n, nir_addr_format_width_bits(format));
  nir_builder_emit_instr(&b->nb, &in->insn);
  vtn_record_pointer_result(b, w[2], vtn_pointer_from_value(b, &in->def, res));
}

void handle_block_read(vtn_translator *b, const uint32_t *w)
{
  const glsl_type *t = vtn_get_type(b, w[1])->type;
  vtn_fail_if(b, !t || !glsl_base_kind_is_numeric(glsl_get_base_kind(t)),
              "The result of a subgroup block read must be numeric");
  nir_deref_insn *deref = vtn_id_to_deref(b, w[3]);
  // A dimension stored as 0 counts as 1, so the product is never zero. A four-component vector
  // with one column gives 4.
  const unsigned n = (t->vector_elements ? t->vector_elements : 1) *
                     (t->matrix_columns ? t->matrix_columns : 1);
  nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_deref_block_korva);
  in->src[0].value = &deref->def;
  in->num_components = (uint8_t)n;
  nir_value_setup(&in->insn, &in->def, n, vtn_base_kind_value_bits(glsl_get_base_kind(t)));
  nir_builder_emit_instr(&b->nb, &in->insn);
  vtn_set_def_result(b, w[2], &in->def);
}

// A write has no result type or id, so its operands start at w[1]. The component count follows the
// stored value and the mask covers all of it: four components give the mask 0xF.
void handle_block_write(vtn_translator *b, const uint32_t *w)
{
  nir_deref_insn *deref = vtn_id_to_deref(b, w[1]);
  nir_value *v = vtn_get_scalar_or_vector_def(b, w[2]);
  nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_store_deref_block_korva);
  in->src[0].value = &deref->def;
  in->src[1].value = v;
  in->num_components = v->num_components;
  nir_intrinsic_set_write_mask(in, nir_full_write_mask(v->num_components));
  nir_builder_emit_instr(&b->nb, &in->insn);
}

} // namespace

// Cuts a vector down to its first components or pads it with zeros; the bit width stays the same.
// Going from (x, y) to four components gives (x, y, 0, 0), and going from four to two keeps the
// first two. When the count already matches, the value is returned and nothing is emitted.
nir_value *vtn_resize_vector(vtn_translator *b, nir_value *value, unsigned num_components)
{
  if (value->num_components == num_components)
    return value;
  nir_scalar_pick picks[16] = {};
  // The picks array has 16 entries, so a larger count must be stopped before the loop writes to
  // it.
  vtn_assert(b, num_components <= 16);
  nir_value *zero = nullptr;
  for (unsigned c = 0; c < num_components; c++) {
    if (c < value->num_components) {
      picks[c] = {value, c};
    } else {
      // The zero is created on first need, so cutting a vector down emits no unused constant.
      if (!zero)
        zero = nir_builder_imm_int(&b->nb, 0, value->bit_size);
      picks[c] = {zero, 0};
    }
  }
  if (num_components == 1)
    return nir_builder_channel_of(&b->nb, value, 0);
  return nir_builder_vec_from_scalars(&b->nb, picks, num_components);
}

// Reinterprets a value's bits as components of another kind, then pads or cuts to the requested
// count. The bits are regrouped, not converted numerically, so a float keeps its bit pattern when
// it becomes an integer.
nir_value *vtn_bitcast_to_kind(vtn_translator *b, nir_value *value, unsigned base_kind,
                               unsigned num_components)
{
  unsigned bits;
  switch (base_kind) {
  // Sampler, texture and image kinds are carried as 64-bit handles here.
  case GLSL_TYPE_SAMPLER: case GLSL_TYPE_TEXTURE: case GLSL_TYPE_IMAGE: bits = 64; break;
  default: bits = vtn_base_kind_value_bits(base_kind); break;
  }
  // Callers pass vector_elements from a type, and 0 there is taken as one component.
  if (num_components == 0)
    num_components = 1;
  const unsigned c = value->bit_size;
  // When going to wider components, the source is first padded to a whole number of them. Three
  // 16-bit components going to 64 bits have ratio 4, so padded is (3 + 3) / 4 * 4 = 4, and the 64
  // bits form one component. Without padding, 48 bits could not be regrouped.
  if (c < bits) {
    const unsigned ratio = bits / c;
    const unsigned padded = (value->num_components + ratio - 1) / ratio * ratio;
    value = vtn_resize_vector(b, value, padded);
  }
  const unsigned total = value->bit_size * value->num_components;
  vtn_fail_if(b, total % bits, "Cannot re-type a value of %u bits to %u-bit components", total,
              bits);
  nir_value *packed = c == bits ? value : nir_builder_repack_bits(&b->nb, &value, 1, total / bits, bits);
  // The regrouped count can differ from the requested one. A 64-bit value recast to 32 bits
  // becomes two components, and a request for one keeps the first of them.
  return vtn_resize_vector(b, packed, num_components);
}

// Finds the payload variable that a ray-tracing call names by location. Mode and location alone do
// not identify it, so the value table is searched for a pointer whose front-end record has
// call_payload set, which vtn_make_variable does for the two storage classes in the message. If
// none is found, translation fails, so callers do not get null.
nir_deref_insn *vtn_find_call_payload(vtn_translator *b, uint32_t location_id)
{
  const uint64_t location = vtn_constant_as_uint(b, location_id);
  for (nir_seq_link *l = nir_seq_list_first(&b->shader->variables); l; l = nir_seq_link_next(l)) {
    nir_variable *var = nir_link_owner<nir_variable>(l);
    if (nir_var_mode(&var->data) != nir_var_shader_temp || var->data.location != (int32_t)location)
      continue;
    for (uint32_t id = 0; id < b->value_id_bound; id++) {
      vtn_value *v = &b->values[id];
      // A pointer value need not stem from a variable, so var is checked before it is followed.
      if (v->value_type == vtn_value_type_pointer && v->pointer->var &&
          v->pointer->var->var == var && v->pointer->var->call_payload)
        return nir_build_deref_var(&b->nb, var);
    }
  }
  vtn_fail(b, "Couldn't find variable with a storage class of CallableDataKHR or RayPayloadKHR "
              "and location %d",
           (int)location);
}

// Routes an instruction to its handler. Operands start at w[1], and count is passed on only to
// handlers whose instructions vary in length. True means handled; an opcode without a case ends in
// a translation failure and not in a false result.
bool vtn_handle_variable_insn(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                              uint32_t count)
{
  switch (opcode) {
  case SpvOpUndef: {
    vtn_value *val = vtn_push_value(b, w[2], vtn_value_type_undef);
    val->type = vtn_get_type(b, w[1]);
    // The flag lets apply_initializer recognize the value later and leave a variable that is
    // initialized with it uninitialized.
    val->flags |= VTN_VALUE_IS_UNDEF_CONSTANT;
    return true;
  }
  case SpvOpConstantSampler: handle_constant_sampler(b, w); return true;
  case SpvOpVariable: case SpvOpUntypedVariableKHR: handle_variable(b, opcode, w, count); return true;
  case SpvOpLoad: case SpvOpStore: case SpvOpCopyMemory: case SpvOpCopyMemorySized:
    vtn_handle_load_store(b, opcode, w, count);
    return true;
  case SpvOpAccessChain: case SpvOpInBoundsAccessChain: case SpvOpPtrAccessChain:
  case SpvOpInBoundsPtrAccessChain: case SpvOpUntypedAccessChainKHR:
  case SpvOpUntypedInBoundsAccessChainKHR: case SpvOpUntypedPtrAccessChainKHR:
  case SpvOpUntypedInBoundsPtrAccessChainKHR:
    handle_access_chain(b, opcode, w, count);
    return true;
  case SpvOpArrayLength: case SpvOpUntypedArrayLengthKHR:
    handle_array_length(b, opcode, w, count);
    return true;
  case SpvOpGenericPtrMemSemantics: handle_generic_ptr_mem_semantics(b, w); return true;
  case SpvOpConvertPtrToU: handle_convert_ptr_to_u(b, w); return true;
  case SpvOpConvertUToPtr: handle_convert_u_to_ptr(b, w); return true;
  case SpvOpGenericCastToPtrExplicit: handle_generic_cast_to_ptr_explicit(b, w); return true;
  case SpvOpConvertUToAccelerationStructureKHR: handle_convert_u_to_accel(b, w); return true;
  case SpvOpBufferPointerEXT: handle_buffer_pointer(b, w); return true;
  case SpvOpSubgroupBlockReadKORVA: handle_block_read(b, w); return true;
  case SpvOpSubgroupBlockWriteKORVA: handle_block_write(b, w); return true;
  default: vtn_fail_unhandled_opcode(b, opcode);
  }
}
