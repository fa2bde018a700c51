// The function section before any body is emitted: one function record per OpFunction with
// its IR function and flattened parameter list, one block record per OpLabel with its merge and
// terminator, the parameter loads at the top of each body; and OpFunctionCall.
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/shader_enums.h"
#include "compiler/spirv/vtn_private.h"
#include "util/mem/memctx.h"

namespace {

// Sampler, texture, image and cooperative-matrix values are single parameters, like scalars.
bool is_param_leaf(const glsl_type *t)
{
  switch (glsl_get_base_kind(t)) {
  case GLSL_TYPE_SAMPLER: case GLSL_TYPE_TEXTURE: case GLSL_TYPE_IMAGE:
  case GLSL_TYPE_COOP_MATRIX:
    return true;
  default:
    return glsl_type_is_vector_or_scalar(t);
  }
}

// Opaque handles travel as one 64-bit value; other leaves, cooperative matrices among them, take
// the width their base kind has as a value. vtn_add_function_params records this width and
// load_param reads it back, so the declaration and the loads agree.
unsigned param_bit_size(const glsl_type *t)
{
  switch (glsl_get_base_kind(t)) {
  case GLSL_TYPE_SAMPLER: case GLSL_TYPE_TEXTURE: case GLSL_TYPE_IMAGE:
    return 64;
  default:
    return vtn_base_kind_value_bits(glsl_get_base_kind(t));
  }
}

// Struct members may differ in type, so the index matters only there; the elements of other
// composites share one type.
const glsl_type *child_type(const glsl_type *t, uint32_t i)
{
  return glsl_type_is_struct_or_interface(t) ? glsl_type_member_type(t, i)
                                             : glsl_type_element_of(t);
}

// Decides whether slot 0 of the IR parameter list is the return pointer. function_insn and
// vtn_emit_function_call both ask it, so the callee's layout and the caller's operands shift by
// the same one slot.
bool returns_value(const vtn_type *fn_type)
{
  return fn_type->return_type->base_type != vtn_base_type_void;
}

// The index counts flattened IR parameters, not SPIR-V ones. The shape of the load comes from the
// record that function_insn filled in, which must therefore exist before a parameter is loaded.
nir_value *load_param(vtn_translator *b, uint32_t index)
{
  const nir_func_param *p = &b->func->nir_func->params[index];
  return nir_builder_intrinsic_with_index(&b->nb, nir_intrinsic_load_param, (int32_t)index,
                                          p->num_components, p->bit_size);
}

// Builds the whole signature from the OpFunction alone, ahead of its OpFunctionParameter
// instructions. The words are w[1] result type, w[2] result id, w[3] function control and w[4]
// function type. Each failure check comes before the data it guards is used, and the function
// stays open in b->func until function_end_insn clears it.
void function_insn(vtn_translator *b, const uint32_t *w)
{
  // Functions do not nest: the previous one must have met its OpFunctionEnd.
  vtn_assert(b, b->func == nullptr);
  auto *func = (vtn_function *)linalloc_zalloc(b->lin_ctx, sizeof(vtn_function));
  vtn_fail_if(b, !func, "Out of memory");
  // The record is zeroed, so the absence of linkage has to be written explicitly; the decoration
  // callback overwrites it only when a LinkageAttributes decoration is present.
  func->linkage_type = VTN_NO_LINKAGE;
  func->function_control = w[3];
  nir_seq_list_init(&func->construct_list);
  b->func = func;

  vtn_type *result_type = vtn_get_type(b, w[1]);
  vtn_value *val = vtn_push_value(b, w[2], vtn_value_type_function);
  val->func = func;
  // Must run before is_exported is worked out below, since the callback is what fills in
  // linkage_type.
  vtn_for_each_decoration(b, val, vtn_function_linkage_cb, func);

  vtn_type *fn_type = vtn_get_type(b, w[4]);
  vtn_fail_if(b, fn_type->base_type != vtn_base_type_function,
              "Function Type of OpFunction must be an OpTypeFunction");
  func->fn_type = fn_type;
  vtn_assert(b, fn_type->return_type->type == result_type->type);

  nir_func_record *nf = nir_shader_add_function(b->shader, val->name);
  vtn_fail_if(b, !nf, "Out of memory");
  func->nir_func = nf;
  // Only a library build takes the workgroup size and the entry point flag from the function's own
  // value here.
  if (b->options->create_library) {
    vtn_for_each_execution_mode(b, val, vtn_function_local_size_cb, nf);
    nf->is_entrypoint = (val->flags & VTN_VALUE_IS_ENTRY_POINT) != 0;
  }

  vtn_fail_if(b, fn_type->return_type->base_type != vtn_base_type_void &&
                   (fn_type->return_type->base_type == vtn_base_type_function ||
                    !fn_type->return_type->type),
              "The return type of an OpTypeFunction must be void or a type of values");
  // A parameter needs a type of values: void and function types have none.
  for (uint32_t i = 0; i < fn_type->length; i++) {
    const vtn_type *param = fn_type->params[i];
    vtn_fail_if(b, param->base_type == vtn_base_type_void ||
                     param->base_type == vtn_base_type_function || !param->type,
                "Parameter %u of an OpTypeFunction must be a type of values", i);
  }
  // A returned value goes through memory: the caller passes a pointer to a temporary as the first
  // parameter. For a function returning float and taking a vec4 and a float[3], num_params is 1 +
  // 1 + 3 = 5.
  const bool has_return = returns_value(fn_type);
  uint32_t num_params = has_return ? 1 : 0;
  for (uint32_t i = 0; i < fn_type->length; i++)
    num_params += vtn_count_function_params(fn_type->params[i]->type);
  nf->should_inline = (func->function_control & SpvFunctionControlInline) != 0;
  nf->dont_inline = (func->function_control & SpvFunctionControlDontInline) != 0;
  nf->is_exported = func->linkage_type == SpvLinkageTypeExport;

  nf->num_params = num_params;
  // At least one entry is requested, so a null result means failed allocation even for a function
  // with no parameters.
  nf->params = (nir_func_param *)memctx_zalloc_array(b->shader, sizeof(nir_func_param),
                                                     num_params ? num_params : 1);
  vtn_fail_if(b, !nf->params, "Out of memory");
  uint32_t idx = 0;
  if (has_return) {
    // The return parameter is an address, so its components and width come from the address format
    // of function-local memory, while its type field names the returned value's type.
    const uint32_t format = vtn_mode_addr_format(b, vtn_variable_mode_function);
    nir_func_param *ret = &nf->params[idx++];
    ret->num_components = (uint8_t)nir_addr_format_component_count((nir_addr_format)format);
    ret->bit_size = (uint8_t)nir_addr_format_width_bits((nir_addr_format)format);
    ret->is_return = 1;
    ret->type = fn_type->return_type->type;
  }
  // This has to fill exactly the slots counted above; vtn_count_function_params and
  // vtn_add_function_params recurse over types in the same way for that reason.
  for (uint32_t i = 0; i < fn_type->length; i++)
    vtn_add_function_params(fn_type->params[i]->type, nf, &idx);

  // The body is made before it is known whether any block follows; function_end_insn drops it
  // again for a declaration.
  nir_func_body *impl = nir_function_make_impl(nf);
  vtn_fail_if(b, !impl, "Out of memory");
  b->nb.impl = impl;
  // Parameter loads are emitted at this cursor, at the start of the entry block, as the
  // OpFunctionParameter instructions arrive.
  nir_builder_set_cursor(&b->nb, nir_insert_before_block, nir_impl_entry_block(impl));
  // The first SPIR-V parameter starts after the return pointer's slot, if there is one.
  b->func_param_idx = has_return ? 1 : 0;
}

// Two counters advance here: param_count by one per SPIR-V parameter, func_param_idx by one per
// flattened leaf. With a return value and parameters (float[3], float), the second parameter has
// SPIR-V index 1 but IR index 1 + 3 = 4.
void function_parameter_insn(vtn_translator *b, const uint32_t *w)
{
  vtn_assert(b, b->func != nullptr);
  vtn_type *type = vtn_get_type(b, w[1]);
  nir_func_record *nf = b->func->nir_func;
  // The parameter must be the function type's next one: a parameter of another type would
  // load other parameters' slots, and could run past the last one.
  const vtn_type *fn_type = b->func->fn_type;
  const uint32_t spirv_index = b->func->param_count++;
  vtn_fail_if(b, spirv_index >= fn_type->length ||
                   !vtn_types_compatible(b, type, fn_type->params[spirv_index]),
              "OpFunctionParameter %%%u does not match parameter %u of the function type", w[2],
              spirv_index);
  // A type with no leaves, such as an empty struct, uses no slot, so the index may then already
  // equal num_params.
  vtn_assert(b, b->func_param_idx < nf->num_params || !vtn_count_function_params(type->type));

  vtn_value *val = vtn_value_at(b, w[2]);
  vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, type->type);
  // Only the first leaf of a flattened parameter gets the name. A type without leaves is left out,
  // because func_param_idx would point at the next parameter's slot or past the end.
  if (vtn_count_function_params(type->type) && val->name)
    nf->params[b->func_param_idx].name = memctx_strdup(b->shader, val->name);
  bool by_value = false;
  // The decorations are read first because ByVal changes how the load below is built.
  vtn_for_each_decoration(b, val, vtn_param_decoration_cb, &by_value);
  vtn_load_function_param(b, tree, type, by_value, &b->func_param_idx);
  vtn_set_ssa_result(b, w[2], tree);
}

// Closes the open function and tells a declaration from a definition by whether a label was seen.
// A declaration must have import linkage and a definition must not; one with no linkage at all is
// therefore rejected if it has no blocks.
void function_end_insn(vtn_translator *b, const uint32_t *w)
{
  vtn_function *func = b->func;
  vtn_assert(b, func != nullptr);
  // A block left without a terminator has no end for either emitter to work from.
  vtn_fail_if(b, b->block, "A block must end with a branch instruction");
  func->end_words = w;
  if (!func->first_block) {
    vtn_fail_if(b, func->linkage_type != SpvLinkageTypeImport,
                "A function declaration (an OpFunction with no basic blocks), must have a "
                "Linkage Attributes Decoration with the Import Linkage Type.");
    // A null impl marks the function as having no body here, so the one function_insn made is
    // detached.
    func->nir_func->impl = nullptr;
  } else {
    vtn_fail_if(b, func->linkage_type == SpvLinkageTypeImport,
                "A function definition (an OpFunction with basic blocks) cannot be decorated "
                "with the Import Linkage Type.");
  }
  b->func = nullptr;
}

void label_insn(vtn_translator *b, const uint32_t *w)
{
  vtn_assert(b, b->func != nullptr);
  // The previous block must have ended: a terminator clears b->block, and a label may not open a
  // block inside another.
  vtn_assert(b, b->block == nullptr);
  auto *block = (vtn_block *)linalloc_zalloc(b->lin_ctx, sizeof(vtn_block));
  vtn_fail_if(b, !block, "Out of memory");
  block->label_insn = w;
  block->func = b->func;
  vtn_push_value(b, w[1], vtn_value_type_block)->block = block;
  vtn_function *func = b->func;
  func->label_count++;
  // The first label turns the function into a definition. Joining function_list here, not in
  // function_insn, keeps declarations out of it and enters each definition once.
  if (!func->first_block) {
    func->first_block = block;
    nir_seq_list_push_tail(&b->function_list, &func->fn_link);
  }
  b->block = block;
}

// The opcodes that close a block in the prepass. One missing from this list would leave b->block
// set, and the next OpLabel or OpFunctionEnd would then stop the translation.
bool is_terminator(uint32_t opcode)
{
  switch (opcode) {
  case SpvOpBranch: case SpvOpBranchConditional: case SpvOpSwitch: case SpvOpKill:
  case SpvOpReturn: case SpvOpReturnValue: case SpvOpUnreachable:
  case SpvOpTerminateInvocation: case SpvOpIgnoreIntersectionKHR: case SpvOpTerminateRayKHR:
  case SpvOpEmitMeshTasksEXT:
    return true;
  default:
    return false;
  }
}

// Stores the argument's leaves as the call's next operands.
void push_call_args(vtn_translator *b, vtn_ssa_tree *arg, nir_call_insn *call, uint32_t *idx)
{
  // A value that lives in a variable is passed as that variable's deref. Cooperative matrix
  // parameters come in this form, and vtn_load_function_param copies from the deref it receives.
  if (arg->is_variable) {
    vtn_assert(b, *idx < call->num_params);
    call->params[(*idx)++].value = &vtn_build_variable_deref(b, arg->var)->def;
  } else if (glsl_type_is_vector_or_scalar(arg->type) || is_param_leaf(arg->type)) {
    vtn_assert(b, *idx < call->num_params);
    call->params[(*idx)++].value = arg->def;
  } else {
    // Members are visited in declaration order, the order in which vtn_add_function_params laid
    // out the callee's slots.
    for (uint32_t i = 0; i < glsl_type_length(arg->type); i++)
      push_call_args(b, arg->elems[i], call, idx);
  }
}

} // namespace

// The flag records that the translation holds at least one call; it is set here so that each
// caller of this helper gets it.
nir_call_insn *vtn_make_call(vtn_translator *b, nir_func_record *callee)
{
  nir_call_insn *call = nir_call_alloc(b->shader, callee);
  vtn_fail_if(b, !call, "Out of memory");
  b->made_call = true;
  return call;
}

// Counts the IR parameters one SPIR-V parameter flattens to. For struct { vec4 a; float b[3]; }
// the sum is 1 + 3 * 1 = 4; an empty struct gives 0.
uint32_t vtn_count_function_params(const glsl_type *type)
{
  if (is_param_leaf(type))
    return 1;
  const uint32_t n = glsl_type_length(type);
  if (glsl_type_is_struct_or_interface(type)) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; i++)
      sum += vtn_count_function_params(glsl_type_member_type(type, i));
    return sum;
  }
  // Array elements share one type, so one element is counted and multiplied.
  return n * vtn_count_function_params(glsl_type_element_of(type));
}

// Writes one slot per leaf, depth first, and leaves *idx just after the last one. The params array
// must already be sized from vtn_count_function_params, as nothing here checks the bound.
void vtn_add_function_params(const glsl_type *type, nir_func_record *function, uint32_t *idx)
{
  if (is_param_leaf(type)) {
    nir_func_param *p = &function->params[(*idx)++];
    // Types that are not vectors or scalars can have zero vector elements, and still occupy one
    // component.
    p->num_components = (uint8_t)(type->vector_elements ? type->vector_elements : 1);
    p->bit_size = (uint8_t)param_bit_size(type);
    p->type = type;
    return;
  }
  for (uint32_t i = 0; i < glsl_type_length(type); i++)
    vtn_add_function_params(child_type(type, i), function, idx);
}

// Rebuilds a value tree from the flat parameters, taking one slot per leaf in the order
// vtn_add_function_params wrote them. Three leaf forms exist: a cooperative matrix is copied into
// a local variable, a ByVal pointer is redirected to a private copy, and anything else is the
// loaded value itself.
void vtn_load_function_param(vtn_translator *b, vtn_ssa_tree *tree, const vtn_type *param_type,
                             bool by_value, uint32_t *idx)
{
  const glsl_type *t = tree->type;
  nir_func_record *nf = b->func->nir_func;
  vtn_assert(b, *idx < nf->num_params || !vtn_count_function_params(t));
  if (glsl_get_base_kind(t) == GLSL_TYPE_COOP_MATRIX) {
    // The incoming value is a deref of the caller's matrix. Copying it gives the callee storage of
    // its own, and the tree is bound to that variable instead of holding a def.
    nir_variable *var = nir_impl_make_local_var(b->nb.impl, t, "cmat_param_by_value");
    vtn_fail_if(b, !var, "Out of memory");
    nir_value *v = load_param(b, (*idx)++);
    nir_intrinsic_insn *copy = nir_intrinsic_alloc(b->shader, nir_intrinsic_cmat_copy);
    copy->src[0].value = &vtn_build_variable_deref(b, var)->def;
    copy->src[1].value = v;
    nir_builder_emit_instr(&b->nb, &copy->insn);
    vtn_ssa_tree_bind_variable(b, tree, var);
    return;
  }
  if (!is_param_leaf(t)) {
    // Inner leaves get no parameter type and no ByVal, since the decoration applies to a whole
    // pointer parameter and not to pointers inside a composite.
    for (uint32_t i = 0; i < glsl_type_length(t); i++)
      vtn_load_function_param(b, tree->elems[i], nullptr, false, idx);
    return;
  }
  // ByVal means the callee must see its own copy of the pointee: writes through the parameter land
  // in copy_var and leave the caller's memory unchanged.
  if (by_value && param_type && param_type->base_type == vtn_base_type_pointer &&
      param_type->pointed) {
    uint32_t nir_mode = 0;
    vtn_storage_class_mode(b, param_type->storage_class, param_type->pointed, &nir_mode);
    const glsl_type *pointee = param_type->pointed->type;
    nir_variable *copy_var = nir_impl_make_local_var(
      b->nb.impl, vtn_variable_ir_type(b, param_type->pointed, vtn_variable_mode_function),
      nullptr);
    vtn_fail_if(b, !copy_var, "Out of memory");
    nir_value *v = load_param(b, (*idx)++);
    // The loaded address is only a number until it is cast to the pointee type in the mode of the
    // parameter's storage class; the copy needs that typed deref as its source.
    nir_deref_insn *src = nir_build_deref_cast(&b->nb, v, nir_mode, pointee, 0, 0, 0);
    nir_deref_insn *dst = vtn_build_variable_deref(b, copy_var);
    nir_build_copy_deref(&b->nb, dst, src, 0, 0);
    // The body goes on using the parameter as a pointer of its declared type, so the copy's deref
    // is cast back to that type, now in function-local mode.
    tree->def = &nir_build_deref_cast(&b->nb, &dst->def, nir_var_function_temp,
                                      param_type->type, 0, 0, 0)
                   ->def;
    return;
  }
  tree->def = load_param(b, (*idx)++);
}

// Runs once per instruction and only records structure; apart from parameter loads it emits no
// instructions. b->func and b->block carry the state between calls: OpFunction and OpLabel set
// them, OpFunctionEnd and the terminators clear them.
bool vtn_function_prepass_cb(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                             uint32_t count)
{
  // A result of the function (its parameters and its instructions; OpFunction itself comes
  // before b->func is set, and blocks carry their function of their own).
  if (b->func && spirv_opcode_has_result_and_type(opcode)) {
    vtn_value_at(b, w[2]);
    // Ids outside any function, OpFunction results and labels keep a null entry, so a reader must
    // expect null. The table has value_id_bound entries, indexed by result id.
    b->value_function[w[2]] = b->func;
  }
  switch (opcode) {
  case SpvOpFunction:
    function_insn(b, w);
    break;
  case SpvOpFunctionParameter:
    function_parameter_insn(b, w);
    break;
  case SpvOpFunctionEnd:
    function_end_insn(b, w);
    break;
  case SpvOpLabel:
    label_insn(b, w);
    break;
  case SpvOpSelectionMerge:
  case SpvOpLoopMerge:
    // A block has at most one merge instruction, and it must come before the terminator, which
    // closes the block.
    vtn_assert(b, b->block && b->block->merge == nullptr);
    b->block->merge = w;
    break;
  default:
    if (!is_terminator(opcode))
      break;
    // With skip_return_without_block set, an OpReturn outside any block is passed over instead of
    // failing the assertion below.
    if (opcode == SpvOpReturn && !b->block && b->skip_return_without_block)
      break;
    // Clearing b->block after recording the branch is what lets the next OpLabel open a block and
    // lets function_end_insn detect an unterminated one.
    vtn_assert(b, b->block && b->block->branch == nullptr);
    b->block->branch = w;
    b->block = nullptr;
    break;
  }
  (void)count;
  return true;
}

void vtn_prepare_functions(vtn_translator *b, const uint32_t *start, const uint32_t *end)
{
  b->value_function = (vtn_function **)linalloc_zalloc_array(b->lin_ctx, sizeof(vtn_function *),
                                                             b->value_id_bound);
  // A null table is an error only if there were ids to hold; a bound of zero may legitimately give
  // null.
  vtn_fail_if(b, !b->value_function && b->value_id_bound, "Out of memory");
  vtn_walk_instructions(b, start, end, vtn_function_prepass_cb);
  vtn_fail_if(b, b->func, "The last function of the module has no OpFunctionEnd");
  // Needs the merge and branch words of all blocks, so it can run only after the walk. Kernels are
  // exempt from the structured control flow that shaders must declare with merge instructions.
  if (b->stage != ZORN_SHADER_KERNEL)
    vtn_analyse_structured_constructs(b);
}

// Lays out operands exactly as function_insn laid out the parameters: return pointer first, then
// each argument's leaves. The callee may be defined later in the module, because the prepass has
// already built its record. The words are w[2] result id, w[3] callee and w[4] onwards the
// arguments.
void vtn_emit_function_call(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                            uint32_t count)
{
  (void)opcode;
  vtn_function *callee = vtn_value_of_kind(b, w[3], vtn_value_type_function)->func;
  // Marks the callee as used by at least one call.
  callee->is_referenced = true;
  const vtn_type *fn_type = callee->fn_type;
  // Four words precede the arguments, so an instruction of 6 words passes 2. Matching the count
  // first keeps the argument loop below inside both the instruction and fn_type->params.
  vtn_fail_if(b, count - 4 != fn_type->length,
              "OpFunctionCall passes %u arguments to a function of %u parameters", count - 4,
              fn_type->length);

  nir_call_insn *call = vtn_make_call(b, callee->nir_func);
  uint32_t idx = 0;
  nir_deref_insn *ret_deref = nullptr;
  if (returns_value(fn_type)) {
    // The callee writes its result through this temporary. Its type is stripped of explicit
    // layout, as it is a plain local variable.
    nir_variable *ret = nir_impl_make_local_var(
      b->nb.impl, vtn_type_ir_without_layout(fn_type->return_type->type), "return_tmp");
    vtn_fail_if(b, !ret, "Out of memory");
    ret_deref = vtn_build_variable_deref(b, ret);
    call->params[idx++].value = &ret_deref->def;
  }
  for (uint32_t i = 0; i < fn_type->length; i++) {
    vtn_type *arg_type = vtn_get_value_type(b, w[4 + i]);
    vtn_fail_if(b, !vtn_types_compatible(b, arg_type, fn_type->params[i]),
                "Argument %u of OpFunctionCall does not have the parameter's type", i);
    push_call_args(b, vtn_get_ssa_value(b, w[4 + i]), call, &idx);
  }
  // Both sides flatten independently, so this catches an argument tree whose leaves do not add up
  // to the callee's parameter count.
  vtn_assert(b, idx == call->num_params);
  nir_builder_emit_instr(&b->nb, &call->insn);

  // The result is read back only after the call has been emitted. A void call still has a result
  // id, which becomes an undef value so that the id is defined.
  if (ret_deref)
    vtn_set_ssa_result(b, w[2], vtn_load_from_deref(b, ret_deref, 0));
  else
    vtn_push_value(b, w[2], vtn_value_type_undef);
}

void vtn_for_each_execution_mode(vtn_translator *b, vtn_value *value, vtn_decoration_cb cb,
                                 void *data)
{
  // Execution modes share the decoration list with ordinary decorations and are told apart by
  // scope. The callback gets member index -1, meaning the value as a whole.
  for (vtn_decoration *dec = value->decoration; dec; dec = dec->next) {
    if (dec->scope == VTN_DEC_EXECUTION_MODE)
      cb(b, value, -1, dec, data);
  }
}

void vtn_function_linkage_cb(vtn_translator *b, vtn_value *, int, const vtn_decoration *dec,
                             void *data)
{
  if (dec->scope != VTN_DEC_DECORATION || dec->decoration != SpvDecorationLinkageAttributes)
    return;
  // The operands are a name string followed by the linkage type. The name "main" with its
  // terminator fills two words, so the type is operands[2] and at least three operands are needed.
  uint32_t name_words = 0;
  vtn_read_string_literal(b, dec->operands, dec->num_operands, &name_words);
  vtn_fail_if(b, name_words >= dec->num_operands, "Malformed LinkageAttributes decoration");
  static_cast<vtn_function *>(data)->linkage_type = dec->operands[name_words];
}

void vtn_function_local_size_cb(vtn_translator *b, vtn_value *, int, const vtn_decoration *dec,
                                void *data)
{
  // Other execution modes reach this callback too and are passed over.
  if (dec->decoration != SpvExecutionModeLocalSize)
    return;
  vtn_assert(b, b->stage == ZORN_SHADER_KERNEL);
  auto *nf = static_cast<nir_func_record *>(data);
  for (uint32_t i = 0; i < 3; i++)
    nf->workgroup_size[i] = vtn_dec_operand(b, dec, i);
}

// The bool behind data is only ever set to true, so the caller must start it at false. Decorations
// that do not change how the parameter is loaded are accepted silently; unknown ones only warn.
void vtn_param_decoration_cb(vtn_translator *b, vtn_value *, int, const vtn_decoration *dec,
                             void *data)
{
  if (dec->scope != VTN_DEC_DECORATION)
    return;
  switch (dec->decoration) {
  case SpvDecorationRelaxedPrecision: case SpvDecorationRestrict: case SpvDecorationAliased:
  case SpvDecorationVolatile: case SpvDecorationUniform: case SpvDecorationUniformId:
  case SpvDecorationFPFastMathMode: case SpvDecorationAlignment:
  case SpvDecorationRestrictPointer: case SpvDecorationAliasedPointer:
    return;
  case SpvDecorationFuncParamAttr:
    for (uint32_t i = 0; i < dec->num_operands; i++) {
      switch (dec->operands[i]) {
      case SpvFunctionParameterAttributeByVal:
        *static_cast<bool *>(data) = true;
        break;
      case SpvFunctionParameterAttributeZext: case SpvFunctionParameterAttributeSext:
      case SpvFunctionParameterAttributeSret: case SpvFunctionParameterAttributeNoAlias:
      case SpvFunctionParameterAttributeNoCapture: case SpvFunctionParameterAttributeNoWrite:
        break;
      default:
        vtn_warn(b, "Function parameter Decoration not handled: %s",
                 spirv_function_parameter_attribute_name(dec->operands[i]));
      }
    }
    return;
  default:
    vtn_warn(b, "Function parameter Decoration not handled: %s",
             spirv_decoration_name(dec->decoration));
  }
}
