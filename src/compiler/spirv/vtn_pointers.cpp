// Pointers: access chains applied to a pointer (as IR derefs, or as Vulkan descriptor indices
// until the chain reaches one block), pointers as IR values and back, retyping, alignment, and
// the address format of each variable mode.
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/shader_enums.h"
#include "compiler/spirv/vtn_private.h"

namespace {

// The memory is zeroed, and the code here relies on it: a null deref or desc_index means that this
// form of the pointer has not been built.
vtn_pointer *pointer_alloc(vtn_translator *b)
{
  auto *ptr = (vtn_pointer *)linalloc_zalloc(b->lin_ctx, sizeof(vtn_pointer));
  vtn_fail_if(b, !ptr, "Out of memory");
  return ptr;
}

// A shallow copy: var, deref and type stay shared with the source. Callers change fields on the
// copy so that other holders of the original pointer do not see the change.
vtn_pointer *pointer_copy(vtn_translator *b, const vtn_pointer *src)
{
  vtn_pointer *ptr = pointer_alloc(b);
  *ptr = *src;
  return ptr;
}

// The value shape of an address type: components and bit size (one 32-bit component when the
// pointer type has none).
void address_shape(const glsl_type *address_type, unsigned *n, unsigned *bits)
{
  // Callers seed n and bits, so a missing type leaves the shape they passed in.
  if (!address_type)
    return;
  *n = address_type->vector_elements ? address_type->vector_elements : 1;
  *bits = vtn_base_kind_value_bits(glsl_get_base_kind(address_type));
}

// Needs a pointer whose variable has an IR variable. The deref's value is reshaped to the pointer
// type's address shape, so later index arithmetic, which takes its width from the deref, uses the
// right bit size.
nir_deref_insn *variable_deref(vtn_translator *b, const vtn_pointer *ptr)
{
  vtn_assert(b, ptr->var && ptr->var->var);
  nir_deref_insn *d = nir_build_deref_var(&b->nb, ptr->var->var);
  unsigned n = d->def.num_components, bits = d->def.bit_size;
  address_shape(ptr->type->type, &n, &bits);
  d->def.num_components = (uint8_t)n;
  d->def.bit_size = (uint8_t)bits;
  return d;
}

bool is_vulkan_descriptor_mode(vtn_translator *b, uint32_t mode)
{
  return b->options->environment == NIR_SPIRV_VULKAN &&
         (mode == vtn_variable_mode_ubo || mode == vtn_variable_mode_ssbo ||
          mode == vtn_variable_mode_phys_ssbo || mode == vtn_variable_mode_accel_struct);
}

// Only these three modes have a descriptor type; any other mode fails the translation.
uint32_t desc_type_of_mode(vtn_translator *b, uint32_t mode)
{
  switch (mode) {
  case vtn_variable_mode_ubo: return 0;
  case vtn_variable_mode_ssbo: return 1;
  case vtn_variable_mode_accel_struct: return 2;
  default: vtn_fail(b, "Invalid mode for vulkan_resource_index");
  }
}

// The value of an intrinsic with the shape of the mode's address format.
nir_intrinsic_insn *address_intrinsic(vtn_translator *b, uint32_t intrinsic, uint32_t mode)
{
  // The instruction is returned without being emitted, so that the caller can still fill in its
  // sources and remaining indices. Emitting it is the caller's job.
  vtn_assert(b, b->options->environment == NIR_SPIRV_VULKAN);
  const auto format = (nir_addr_format)vtn_mode_addr_format(b, mode);
  nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, intrinsic);
  vtn_fail_if(b, !in, "Out of memory");
  const unsigned n = nir_addr_format_component_count(format);
  in->num_components = (uint8_t)n;
  nir_value_setup(&in->insn, &in->def, n, nir_addr_format_width_bits(format));
  nir_intrinsic_set_desc_type(in, desc_type_of_mode(b, mode));
  return in;
}

nir_value *resource_reindex(vtn_translator *b, uint32_t mode, nir_value *index, nir_value *offset)
{
  nir_intrinsic_insn *in = address_intrinsic(b, nir_intrinsic_vulkan_resource_reindex, mode);
  in->src[0].value = index;
  in->src[1].value = offset;
  nir_builder_emit_instr(&b->nb, &in->insn);
  return &in->def;
}

// A cast deref over a value, of the IR mode and type, whose own value has the value's shape.
nir_deref_insn *cast_of(vtn_translator *b, nir_value *value, uint32_t nir_mode,
                        const glsl_type *type, uint32_t stride, uint32_t align_mul)
{
  return nir_build_deref_cast(&b->nb, value, nir_mode, type, stride, align_mul, 0);
}

// Steps 1 and 2 of a walk: the deref of a pointer without one, or a descriptor-form pointer.
// Returns the deref, or sets *done when the result is the descriptor-form pointer itself.
nir_deref_insn *base_deref(vtn_translator *b, vtn_pointer *base, const vtn_access_path *chain,
                           const vtn_type **type, uint32_t *idx, uint32_t *access,
                           vtn_pointer **done)
{
  const vtn_type *t = *type;
  if (!is_vulkan_descriptor_mode(b, base->mode)) {
    // A shader record has no variable deref to start from: its 64-bit address is loaded and cast
    // to the pointee type.
    if (base->mode == vtn_variable_mode_shader_record) {
      nir_value *rec =
        nir_builder_intrinsic_with_index(&b->nb, nir_intrinsic_load_shader_record_ptr, 0, 1, 64);
      return cast_of(b, rec, nir_var_mem_constant,
                     vtn_variable_ir_type(b, t, vtn_variable_mode_shader_record), 0, 0);
    }
    return variable_deref(b, base);
  }

  // The descriptor path consumes array steps as descriptor indices and has no handling for a
  // leading pointer-element step.
  vtn_assert(b, !chain->ptr_as_array);
  nir_value *desc_index = base->desc_index;
  bool to_end = false;
  if (desc_index) {
    // An existing index with no block struct in the type means the walk is already inside the
    // block, so no further step selects a descriptor and the descriptor can be loaded at once.
    if (!vtn_type_has_block_struct(b, t) && base->mode != vtn_variable_mode_accel_struct)
      to_end = true;
    else if (chain->length == 0) {
      // An acceleration structure is used by its index, so with no steps left the pointer is
      // already its own result.
      if (base->mode == vtn_variable_mode_accel_struct) {
        *done = base;
        return nullptr;
      }
      to_end = true;
    }
  }
  if (!to_end) {
    if (!desc_index && chain->length == 0) {
      vtn_assert(b, base->var && base->type->pointed);
      desc_index = vtn_build_resource_index(b, base->var, nullptr);
    } else {
      nir_value *sum = nullptr;
      // Nested descriptor arrays are flattened into one index, each step scaled by the number of
      // descriptors below it. For an array [3][4] and the steps 1, 2 the scales are 4 and 1,
      // giving 1 x 4 + 2 = 6.
      while (*idx < chain->length && t->base_type == vtn_base_type_array) {
        const glsl_type *elem = t->array_element->type;
        const uint32_t scale = glsl_type_is_array(elem) ? glsl_type_flat_array_length(elem) : 1;
        nir_value *i = vtn_step_index_value(b, &chain->link[*idx], scale, 32);
        sum = sum ? nir_builder_alu_2src(&b->nb, nir_op_iadd, sum, i) : i;
        t = t->array_element;
        *access |= t->access;
        (*idx)++;
      }
      if (*idx < chain->length || t->base_type != vtn_base_type_array)
        vtn_assert(b, t->base_type == vtn_base_type_struct ||
                        base->mode == vtn_variable_mode_accel_struct);
      // The first index is built from the variable's set and binding with the sum folded in; an
      // index that exists already is moved by the sum instead. With no array step consumed, sum is
      // null and an existing index is kept.
      if (!desc_index) {
        vtn_assert(b, base->var && base->type->pointed);
        desc_index = vtn_build_resource_index(b, base->var, sum);
      } else if (sum) {
        desc_index = resource_reindex(b, base->mode, desc_index, sum);
      }
    }
  }

  // The chain stopped while still outside a single block, or at an acceleration structure. There
  // is no memory to deref yet, so the result keeps the index and a later walk can continue from
  // it.
  if (base->mode == vtn_variable_mode_accel_struct || vtn_type_is_array_of_block(b, t)) {
    vtn_assert(b, *idx == chain->length);
    vtn_pointer *ptr = pointer_alloc(b);
    ptr->mode = base->mode;
    ptr->type = vtn_pointer_type_with_pointee(b, base->type, (vtn_type *)t);
    ptr->desc_index = desc_index;
    ptr->access = *access;
    *done = ptr;
    return nullptr;
  }

  // One block has been reached. Its index becomes an address, and the cast carries the minimum
  // alignment the options give for that kind of buffer. Writing t back through type lets the
  // caller apply the remaining steps from the block's own type.
  nir_value *desc = vtn_build_descriptor_load(b, base->mode, desc_index);
  const bool ssbo = base->mode == vtn_variable_mode_ssbo;
  *type = t;
  return cast_of(b, desc, ssbo ? nir_var_mem_ssbo : nir_var_mem_ubo,
                 vtn_variable_ir_type(b, t, base->mode), base->type->stride,
                 ssbo ? b->options->min_ssbo_alignment : b->options->min_ubo_alignment);
}

} // namespace

bool vtn_pointer_is_external_block(const vtn_pointer *ptr)
{
  return ptr->mode == vtn_variable_mode_ubo || ptr->mode == vtn_variable_mode_ssbo ||
         ptr->mode == vtn_variable_mode_phys_ssbo;
}

// A fresh type is made because the original may be shared. The address type, storage class and
// stride carry over; other fields stay zero.
vtn_type *vtn_pointer_type_with_pointee(vtn_translator *b, const vtn_type *ptr_type,
                                        vtn_type *pointee)
{
  auto *t = (vtn_type *)linalloc_zalloc(b->lin_ctx, sizeof(vtn_type));
  vtn_fail_if(b, !t, "Out of memory");
  t->base_type = vtn_base_type_pointer;
  t->type = ptr_type->type;
  t->storage_class = ptr_type->storage_class;
  t->stride = ptr_type->stride;
  t->pointed = pointee;
  return t;
}

// The mode is derived from the storage class and the pointee below its arrays, so an array of
// blocks gets the same mode as one block. Access starts from the pointee's flags alone.
vtn_pointer *vtn_pointer_create(vtn_translator *b, vtn_type *ptr_type, nir_deref_insn *deref)
{
  vtn_pointer *ptr = pointer_alloc(b);
  ptr->type = ptr_type;
  ptr->mode = vtn_storage_class_mode(
    b, ptr_type->storage_class, ptr_type->pointed ? vtn_type_strip_arrays(ptr_type->pointed) : nullptr,
    nullptr);
  ptr->deref = deref;
  ptr->access = ptr_type->pointed ? ptr_type->pointed->access : 0;
  return ptr;
}

nir_deref_insn *vtn_build_variable_deref(vtn_translator *b, nir_variable *var)
{
  return nir_build_deref_var(&b->nb, var);
}

nir_value *vtn_step_index_value(vtn_translator *b, const vtn_access_step *step, uint32_t stride,
                                unsigned bit_size)
{
  // A literal step is multiplied at translation time, so index 3 with stride 4 becomes the
  // constant 12 and no arithmetic is emitted.
  if (step->mode == vtn_access_mode_literal)
    return nir_builder_imm_int(&b->nb, (uint64_t)step->id * stride, bit_size);
  nir_value *v = vtn_get_scalar_or_vector_def(b, (uint32_t)step->id);
  vtn_fail_if(b, v->num_components != 1, "An access-chain index must be a scalar");
  if (v->bit_size != bit_size)
    v = nir_builder_type_conversion(&b->nb, v, nir_type_int,
                                    (nir_alu_type_code)(nir_type_int | bit_size), 0);
  // The product wraps at the index width, so the stride is first reduced to that width. The mask
  // is skipped for 64 bits because shifting a 64-bit one by 64 is undefined.
  const uint64_t s = v->bit_size < 64 ? stride & ((UINT64_C(1) << v->bit_size) - 1) : stride;
  if (s == 0)
    return nir_builder_imm_int(&b->nb, 0, v->bit_size);
  if (s == 1)
    return v;
  const bool lower_bitops = b->shader->options && b->shader->options->no_shift_multiply;
  if ((s & (s - 1)) == 0 && !lower_bitops)
    return nir_builder_alu_2src(&b->nb, nir_op_ishl, v,
                                nir_builder_imm_int(&b->nb, (uint64_t)__builtin_ctzll(s), 32));
  return nir_builder_alu_2src(&b->nb, nir_op_imul, v, nir_builder_imm_int(&b->nb, s, v->bit_size));
}

// A null index selects element 0. The result is a descriptor index, not an address;
// vtn_build_descriptor_load turns it into one.
nir_value *vtn_build_resource_index(vtn_translator *b, vtn_variable *var, nir_value *index)
{
  nir_intrinsic_insn *in = address_intrinsic(b, nir_intrinsic_vulkan_resource_index, var->mode);
  in->src[0].value = index ? index : nir_builder_imm_int(&b->nb, 0, 32);
  nir_intrinsic_set_desc_set(in, var->desc_set);
  nir_intrinsic_set_binding(in, var->binding);
  nir_intrinsic_set_resource_type(in, var->resource_type);
  nir_builder_emit_instr(&b->nb, &in->insn);
  // When the translator supplies this set, the variables reached through a resource index are
  // gathered in it. It is keyed by the IR variable, which therefore must exist.
  if (b->resource_index_vars) {
    vtn_assert(b, var->var);
    vtn_fail_if(b, !util_hashset_add(b->resource_index_vars, var->var), "Out of memory");
  }
  return &in->def;
}

nir_value *vtn_build_descriptor_load(vtn_translator *b, uint32_t mode, nir_value *index)
{
  nir_intrinsic_insn *in = address_intrinsic(b, nir_intrinsic_load_vulkan_descriptor, mode);
  in->src[0].value = index;
  nir_builder_emit_instr(&b->nb, &in->insn);
  return &in->def;
}

// The path is applied in two parts: base_deref may consume leading array steps to pick a
// descriptor, and the loop turns the rest into derefs. idx, t and access are passed by address so
// that the loop resumes where base_deref stopped. The base pointer is not modified.
vtn_pointer *vtn_pointer_walk(vtn_translator *b, vtn_pointer *base, const vtn_access_path *chain)
{
  const vtn_type *t = base->type->pointed;
  vtn_assert(b, t);
  uint32_t access = base->access | chain->access;
  uint32_t idx = 0;
  nir_deref_insn *deref = base->deref;
  if (!deref) {
    vtn_pointer *done = nullptr;
    deref = base_deref(b, base, chain, &t, &idx, &access, &done);
    // A descriptor-form result has no deref, so the loop below must not run on it.
    if (done)
      return done;
  }
  // The element step of a pointer access chain applies to the base, whether the base is a
  // deref already or a variable whose deref was just built.
  if (chain->ptr_as_array && idx == 0) {
    // The cast attaches the pointer type's stride, which the element step needs to move by whole
    // elements. Link 0 is consumed here, so the loop starts at link 1.
    nir_deref_insn *cast =
      cast_of(b, &deref->def, deref->modes, deref->type, base->type->stride, 0);
    nir_value *i = vtn_step_index_value(b, &chain->link[0], 1, cast->def.bit_size);
    deref = nir_build_deref_ptr_as_array(&b->nb, cast, i);
    deref->arr.in_bounds = chain->in_bounds;
    idx = 1;
  }

  for (; idx < chain->length; idx++) {
    const vtn_access_step *step = &chain->link[idx];
    const glsl_type *ir = deref->type;
    // Struct members can have different types, so the index must be known now to choose the next
    // type; a run-time index is refused.
    if (glsl_type_is_struct_or_interface(ir)) {
      vtn_fail_if(b, step->mode != vtn_access_mode_literal, "%s",
                  "deref_chain->link[idx].mode == vtn_access_mode_literal");
      // The member index comes from the module: refuse it, like a composite index, unless the
      // struct has that member.
      vtn_fail_if(b, step->id < 0 || (uint64_t)step->id >= t->length,
                  "Access-chain member index %lld is out of range for a struct of %u members",
                  (long long)step->id, t->length);
      deref = nir_build_deref_struct(&b->nb, deref, (uint32_t)step->id);
      t = t->members[step->id];
    } else if (t->base_type == vtn_base_type_cooperative_matrix) {
      // A cooperative matrix has no array layout of its own in the IR, so it is first recast as an
      // unsized array of its element type and then indexed.
      nir_value *i = vtn_step_index_value(b, step, 1, deref->def.bit_size);
      const glsl_type *elem = glsl_coop_matrix_element_type(t->type);
      deref = cast_of(b, &deref->def, deref->modes, glsl_array_of(elem, 0, 0), 0, 0);
      deref = nir_build_deref_array(&b->nb, deref, i);
      deref->arr.in_bounds = chain->in_bounds;
      t = t->array_element;
    } else {
      // Vectors, matrices and arrays share this path. The check stops a chain that has more steps
      // than the type has levels.
      vtn_fail_if(b, !t->array_element || glsl_type_is_scalar(ir),
                  "An access chain cannot index a %s", glsl_type_name(ir));
      nir_value *i = vtn_step_index_value(b, step, 1, deref->def.bit_size);
      deref = nir_build_deref_array(&b->nb, deref, i);
      deref->arr.in_bounds = chain->in_bounds;
      t = t->array_element;
    }
    // Flags accumulate on the way down, so a qualifier on an outer member also holds for
    // everything reached through it.
    access |= t->access;
  }

  vtn_pointer *ptr = pointer_alloc(b);
  ptr->mode = base->mode;
  ptr->type = vtn_pointer_type_with_pointee(b, base->type, (vtn_type *)t);
  ptr->var = base->var;
  ptr->deref = deref;
  ptr->access = access;
  return ptr;
}

// The deref found for a pointer without one is not stored back, so each such call emits its
// instructions again at the current cursor. Descriptor arrays cannot be resolved this way, since
// an empty walk leaves them in index form and the assertion fires.
nir_deref_insn *vtn_pointer_resolve_deref(vtn_translator *b, vtn_pointer *ptr)
{
  if (ptr->deref)
    return ptr->deref;
  vtn_access_path chain = {};
  vtn_pointer *walked = vtn_pointer_walk(b, ptr, &chain);
  vtn_assert(b, walked->deref != NULL);
  return walked->deref;
}

nir_value *vtn_pointer_as_value(vtn_translator *b, vtn_pointer *ptr)
{
  // These pointers do not yet name one block in memory, so their value is the descriptor index.
  // vtn_pointer_from_value makes the matching choice when it rebuilds a pointer.
  const bool by_index =
    ptr->mode == vtn_variable_mode_accel_struct ||
    ((ptr->mode == vtn_variable_mode_ubo || ptr->mode == vtn_variable_mode_ssbo) &&
     ptr->type->pointed && vtn_type_is_array_of_block(b, ptr->type->pointed) &&
     b->options->environment == NIR_SPIRV_VULKAN);
  if (by_index) {
    // Walking an empty path builds the index for a pointer that so far has just its variable.
    if (!ptr->desc_index) {
      vtn_access_path chain = {};
      ptr = vtn_pointer_walk(b, ptr, &chain);
    }
    vtn_assert(b, !ptr->deref);
    return ptr->desc_index;
  }
  return &vtn_pointer_resolve_deref(b, ptr)->def;
}

// The reverse of vtn_pointer_as_value. The rebuilt pointer has no variable, so it must carry
// either a descriptor index or a deref, and its access comes from the pointee type alone.
vtn_pointer *vtn_pointer_from_value(vtn_translator *b, nir_value *value, vtn_type *ptr_type)
{
  vtn_assert(b, ptr_type->base_type == vtn_base_type_pointer);
  const vtn_type *pointee = ptr_type->pointed;
  uint32_t nir_mode = 0;
  const uint32_t mode = vtn_storage_class_mode(
    b, ptr_type->storage_class, pointee ? vtn_type_strip_arrays(pointee) : nullptr, &nir_mode);
  vtn_pointer *ptr = pointer_alloc(b);
  ptr->mode = mode;
  ptr->type = ptr_type;
  ptr->access = pointee ? pointee->access : 0;
  const bool desc =
    ((mode == vtn_variable_mode_ubo || mode == vtn_variable_mode_ssbo) && pointee &&
     vtn_type_is_array_of_block(b, pointee)) ||
    (mode == vtn_variable_mode_accel_struct && b->stage != ZORN_SHADER_KERNEL);
  if (desc) {
    ptr->desc_index = value;
    return ptr;
  }
  ptr->deref = cast_of(b, value, nir_mode, vtn_variable_ir_type(b, pointee, mode), ptr_type->stride,
                       0);
  return ptr;
}

vtn_pointer *vtn_pointer_operand(vtn_translator *b, uint32_t id)
{
  vtn_value *val = vtn_value_at(b, id);
  if (val->value_type == vtn_value_type_pointer)
    return val->pointer;
  // Besides real pointers, only a null constant is accepted; it is materialised as a value and
  // wrapped like any other address.
  if (val->value_type != vtn_value_type_constant || !(val->flags & VTN_VALUE_IS_NULL_CONSTANT))
    vtn_abort_not_pointer_or_null(b, id);
  vtn_assert(b, glsl_type_is_vector_or_scalar(val->type->type));
  vtn_ssa_tree *c = vtn_const_tree_to_ssa(b, val->constant, val->type->type);
  return vtn_pointer_from_value(b, c->def, val->type);
}

nir_deref_insn *vtn_id_to_deref(vtn_translator *b, uint32_t id)
{
  return vtn_pointer_resolve_deref(b, vtn_pointer_operand(b, id));
}

vtn_pointer *vtn_pointer_cast_pointee(vtn_translator *b, vtn_pointer *ptr, vtn_type *pointee)
{
  vtn_pointer *copy = pointer_copy(b, ptr);
  copy->type = vtn_pointer_type_with_pointee(b, ptr->type, pointee);
  const glsl_type *new_type = vtn_variable_ir_type(b, pointee, ptr->mode);
  if (ptr->deref) {
    const glsl_type *old = ptr->deref->type;
    // If the old matrix type has an explicit stride and the new one has none, switching would lose
    // the memory layout, so the old type is kept.
    const bool keep_old = glsl_type_is_matrix(old) && glsl_type_is_matrix(new_type) &&
                          old->explicit_stride && !new_type->explicit_stride;
    copy->deref = cast_of(b, &ptr->deref->def, ptr->deref->modes, keep_old ? old : new_type, 0, 0);
  } else if (!ptr->desc_index) {
    vtn_fail_if(b, !ptr->var, "Invalid pointer");
    // A block variable with no index yet gets one for element 0. A pointer that already has an
    // index skips this whole branch: just its type changes.
    if (b->options->environment == NIR_SPIRV_VULKAN && vtn_pointer_is_external_block(ptr)) {
      copy->desc_index = vtn_build_resource_index(b, ptr->var, nullptr);
    } else {
      vtn_assert(b, ptr->var->var);
      nir_deref_insn *d = variable_deref(b, ptr);
      copy->deref = cast_of(b, &d->def, d->modes, new_type, 0, 0);
    }
  }
  return copy;
}

vtn_pointer *vtn_pointer_with_alignment(vtn_translator *b, vtn_pointer *ptr, uint32_t alignment)
{
  if (alignment == 0)
    return ptr;
  if (alignment & (alignment - 1)) {
    vtn_warn(b, "Provided alignment is not a power of two");
    // Keeping the lowest set bit gives the largest power of two that divides the value, so 12
    // becomes 4, which still holds for any address aligned to 12.
    alignment &= -alignment;
  }
  // Without a deref there is nothing to attach the alignment to, and a logical address format has
  // no numeric address to align.
  if (!ptr->deref || vtn_mode_addr_format(b, ptr->mode) == nir_addr_format_logical)
    return ptr;
  vtn_pointer *copy = pointer_copy(b, ptr);
  nir_deref_insn *d = ptr->deref;
  // The recast keeps mode, type and array stride, so that element steps through the new deref move
  // as before.
  copy->deref = cast_of(b, &d->def, d->modes, d->type, nir_deref_array_stride(d), alignment);
  return copy;
}

// Runs once per decoration and gathers the results in d. Access flags are ORed together, while a
// later alignment replaces an earlier one.
void vtn_ptr_value_decoration_cb(vtn_translator *b, vtn_value *, int, const vtn_decoration *dec,
                                 void *data)
{
  auto *d = static_cast<vtn_ptr_decorations *>(data);
  switch (dec->decoration) {
  case SpvDecorationAlignment:
    d->alignment = vtn_dec_operand(b, dec, 0);
    break;
  case SpvDecorationNonUniform:
    d->access |= ACCESS_NON_UNIFORM;
    break;
  case SpvDecorationUniform:
    break;
  default:
    break;
  }
  if (dec->decoration != SpvDecorationNonUniform && dec->decoration != SpvDecorationUniform &&
      spirv_capabilities_get(&b->enabled_caps, SpvCapabilityDescriptorHeapEXT))
    d->access |= ACCESS_NON_UNIFORM;
}

vtn_value *vtn_record_pointer_result(vtn_translator *b, uint32_t id, vtn_pointer *ptr)
{
  vtn_value *val = vtn_push_value(b, id, vtn_value_type_pointer);
  vtn_ptr_decorations d = {};
  // Decorations are read before the pointer is stored, because they can replace it with a copy. An
  // alignment left at zero returns ptr as it was.
  vtn_for_each_decoration(b, val, vtn_ptr_value_decoration_cb, &d);
  ptr = vtn_pointer_with_alignment(b, ptr, d.alignment);
  // The copy is made only if a flag is new, and it keeps the flag off the incoming pointer, which
  // other ids may share.
  if (d.access & ~ptr->access) {
    ptr = pointer_copy(b, ptr);
    ptr->access |= d.access;
  }
  val->pointer = ptr;
  return val;
}
