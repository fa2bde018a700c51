// Cooperative matrices. The IR has no SSA values of cooperative-matrix types: every matrix
// value lives in a function-local variable and every operation is an intrinsic (or a
// cooperative-matrix call) reading and writing such variables through derefs. A value tree of a
// matrix type is bound to its variable (is_variable).
#include <cstring>
#include <initializer_list>
#include <utility>

#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_info.h"
#include "compiler/spirv/vtn_private.h"

namespace {

// The 8 bytes of a description as the IR's cmat_desc index holds them.
uint64_t desc_bits(const glsl_coop_matrix_desc *desc)
{
  // Copies the bytes instead of casting the pointer, which would break aliasing rules.
  // vtn_handle_cmat_type stores three 16-bit and two 8-bit values, 2+2+2+1+1 = 8 bytes.
  uint64_t v;
  memcpy(&v, desc, sizeof(v));
  return v;
}

// SPIR-V CooperativeMatrixLayout: RowMajorKHR (0) is 2, every other layout 1.
uint32_t matrix_layout_index(uint64_t layout)
{
  return layout == 0 ? 2 : 1;
}

// Allocates the intrinsic and fills its sources, but does not insert it: the caller still has to
// pass it to place(). The gap lets callers set constant indices or set up a def first.
nir_intrinsic_insn *emit(vtn_translator *b, uint32_t intrinsic, std::initializer_list<nir_value *> srcs)
{
  nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, intrinsic);
  vtn_fail_if(b, !in, "Out of memory");
  unsigned i = 0;
  // Sources are numbered in list order, so the braces at each call must follow the intrinsic's own
  // operand order. Operations with a matrix result put the destination deref first.
  for (nir_value *v : srcs)
    in->src[i++].value = v;
  return in;
}

// Inserts at the builder's cursor, so derefs and constants used as sources must have been built
// before this call.
void place(vtn_translator *b, nir_intrinsic_insn *in)
{
  nir_builder_emit_instr(&b->nb, &in->insn);
}

// Resolves a type id and fails the translation for any type that is not a cooperative matrix, so
// callers may read type->cmat without a check of their own.
const vtn_type *matrix_type(vtn_translator *b, uint32_t type_id)
{
  const vtn_type *t = vtn_get_type(b, type_id);
  vtn_fail_if(b, t->base_type != vtn_base_type_cooperative_matrix, "%s",
              "glsl_type_is_cmat(type)");
  return t;
}

// A new variable of the result type, recorded as the result.
nir_deref_insn *result_deref(vtn_translator *b, const uint32_t *w, const char *name)
{
  // w[1] is the result type id and w[2] the result id, as in every SPIR-V instruction with a typed
  // result. The variable holds nothing useful until the caller places the instruction that writes
  // through the returned deref.
  nir_deref_insn *d = vtn_make_local_temp_deref(b, matrix_type(b, w[1])->type, name);
  vtn_set_variable_result(b, w[2], d->var);
  return d;
}

// Gives the deref of the matrix's variable, not a loaded value. It can emit instructions at the
// cursor, and for a constant matrix also a construct, so it must run before the consuming
// instruction is placed.
nir_value *matrix_operand(vtn_translator *b, uint32_t id)
{
  return &vtn_get_variable_deref(b, id)->def;
}

// The pointer of a load or store as the intrinsic takes it; untyped pointers point to bytes.
vtn_pointer *matrix_pointer(vtn_translator *b, uint32_t id)
{
  vtn_pointer *ptr = vtn_pointer_operand(b, id);
  // Without a pointee type there is nothing to type the deref with, so a uint8 scalar type is made
  // up for it. It comes from the translator's linear allocator, so nothing here frees it.
  if (!ptr->type->pointed) {
    auto *byte = (vtn_type *)linalloc_zalloc(b->lin_ctx, sizeof(vtn_type));
    vtn_fail_if(b, !byte, "Out of memory");
    byte->base_type = vtn_base_type_scalar;
    byte->type = glsl_uint8_type();
    ptr = vtn_pointer_cast_pointee(b, ptr, byte);
  }
  return ptr;
}

// word is the position of the optional stride and count the instruction's word count. A load of 5
// words has no w[5], so it gets the constant; a load of 6 words gets the value of id w[5].
nir_value *stride_operand(vtn_translator *b, const uint32_t *w, uint32_t count, uint32_t word)
{
  if (word < count)
    return vtn_get_scalar_or_vector_def(b, w[word]);
  // The intrinsics take a stride source in either case, so a missing operand becomes a 32-bit 0
  // rather than a null source.
  return nir_builder_imm_int(&b->nb, 0, 32);
}

// Words are pointer w[3], layout w[4], optional stride w[5] and optional memory operands from
// w[6]. The result goes to a fresh variable that the intrinsic writes through its first source.
void handle_load(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  vtn_fail_if(b, count < 5, "OpCooperativeMatrixLoadKHR needs a pointer and a layout");
  vtn_pointer *ptr = matrix_pointer(b, w[3]);
  // The layout is the id of a constant, not a literal, so it has to be looked up before it can be
  // mapped to an index.
  const uint64_t layout = vtn_constant_as_uint(b, w[4]);
  nir_value *stride = stride_operand(b, w, count, 5);
  // Memory operands follow the stride, so they can be present only if the stride is. A load asks
  // for visibility alone, hence the null pointer in the availability slot.
  if (count > 6) {
    uint32_t idx = 6, mask = 0, align = 0, vis = 0;
    vtn_parse_memory_operands(b, w, count, &idx, &mask, &align, nullptr, &vis);
    // This has to come before the load is placed: a barrier after it could not make other
    // invocations' writes visible to this read.
    vtn_make_visible_barrier(b, mask, vis, ptr->mode);
  }
  nir_value *p = vtn_pointer_as_value(b, ptr);
  nir_deref_insn *dst = result_deref(b, w, "cmat_bitcast");
  nir_intrinsic_insn *in = emit(b, nir_intrinsic_cmat_load, {&dst->def, p, stride});
  nir_intrinsic_set_matrix_layout(in, matrix_layout_index(layout));
  place(b, in);
}

// A store has no result type or id, so its operands start at w[1]: pointer, object, layout w[3],
// optional stride w[4] and memory operands from w[5].
void handle_store(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  vtn_fail_if(b, count < 4, "OpCooperativeMatrixStoreKHR needs a pointer, an object and a layout");
  vtn_pointer *ptr = matrix_pointer(b, w[1]);
  nir_value *object = matrix_operand(b, w[2]);
  const uint64_t layout = vtn_constant_as_uint(b, w[3]);
  nir_value *stride = stride_operand(b, w, count, 4);
  // Declared outside the block because the values parsed there are needed again after the store
  // has been placed.
  uint32_t mask = 0, avail = 0;
  if (count > 5) {
    uint32_t idx = 5, align = 0;
    vtn_parse_memory_operands(b, w, count, &idx, &mask, &align, &avail, nullptr);
  }
  // There is no destination variable here: source 0 is the pointer and source 1 the deref of the
  // matrix to write.
  nir_intrinsic_insn *in = emit(b, nir_intrinsic_cmat_store, {vtn_pointer_as_value(b, ptr), object, stride});
  nir_intrinsic_set_matrix_layout(in, matrix_layout_index(layout));
  place(b, in);
  // The mirror image of the load: the barrier follows the store, since it must cover the data just
  // written.
  if (count > 5)
    vtn_make_available_barrier(b, mask, avail, ptr->mode);
}

// The operand w[3] is a type id, not a matrix, so the intrinsic has no sources and carries the
// packed description as an index. The length is not computed here.
void handle_length(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  vtn_fail_if(b, count < 4, "OpCooperativeMatrixLengthKHR needs a type");
  const vtn_type *t = matrix_type(b, w[3]);
  nir_intrinsic_insn *in = emit(b, nir_intrinsic_cmat_length, {});
  nir_intrinsic_set_cmat_desc(in, desc_bits(&t->type->cmat));
  // Unlike the matrix operations, this one yields an ordinary SSA value. The def needs its size,
  // one 32-bit component, before it is recorded as the result.
  nir_value_setup(&in->insn, &in->def, 1, 32);
  place(b, in);
  vtn_set_def_result(b, w[2], &in->def);
}

void handle_muladd(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  vtn_fail_if(b, count < 6, "OpCooperativeMatrixMulAddKHR needs three matrices");
  nir_value *a = matrix_operand(b, w[3]), *bm = matrix_operand(b, w[4]), *c = matrix_operand(b, w[5]);
  // The optional w[6] is a literal bit mask, not an id. Without it the mask is 0: no operand is
  // signed and nothing saturates.
  const uint32_t operands = count > 6 ? w[6] : 0;
  nir_deref_insn *dst = result_deref(b, w, "cmat_muladd");
  nir_intrinsic_insn *in = emit(b, nir_intrinsic_cmat_muladd, {&dst->def, a, bm, c});
  // The low four bits mark signed components of A (1), B (2), C (4) and the result (8); bit 4 asks
  // for saturation. For operands 0x19 the signed mask is 0x9 and saturate is 1.
  nir_intrinsic_set_cmat_signed_mask(in, operands & 0xf);
  nir_intrinsic_set_saturate(in, (operands >> 4) & 1);
  place(b, in);
}

// An instruction of one matrix source into a new variable of the result type.
nir_intrinsic_insn *unary_matrix_op(vtn_translator *b, const uint32_t *w, uint32_t count,
                                    uint32_t intrinsic, const char *name)
{
  // The low 16 bits of an instruction's first word are its opcode and the high 16 its word count,
  // so the mask recovers the opcode for the message.
  vtn_fail_if(b, count < 4, "%s needs a matrix", spirv_opcode_name(w[0] & 0xffff));
  nir_value *src = matrix_operand(b, w[3]);
  nir_deref_insn *dst = result_deref(b, w, name);
  // Returned without being placed, so that a conversion can still set its indices; the caller must
  // place it.
  return emit(b, intrinsic, {&dst->def, src});
}

// The function a reduce or per-element instruction calls, marked as referenced and as a
// cooperative-matrix callback.
nir_func_record *callback(vtn_translator *b, uint32_t id)
{
  vtn_function *f = vtn_value_of_kind(b, id, vtn_value_type_function)->func;
  f->is_referenced = true;
  // The callee's IR function must exist before any body that calls it is translated, because the
  // call instruction refers to it directly.
  vtn_assert(b, f->nir_func);
  f->nir_func->is_cmat_callback = 1;
  return f->nir_func;
}

// The callee is fixed at allocation, while the parameters are left for the caller to fill. Both
// users put the destination deref in parameter 0.
nir_cmat_call_insn *call_alloc(vtn_translator *b, uint32_t kind, nir_func_record *callee)
{
  nir_cmat_call_insn *c = nir_cmat_call_alloc(b->shader, kind, callee);
  vtn_fail_if(b, !c, "Out of memory");
  return c;
}

void handle_reduce(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  vtn_fail_if(b, count < 6, "OpCooperativeMatrixReduceNV needs a matrix, a mask and a function");
  nir_value *src = matrix_operand(b, w[3]);
  nir_func_record *callee = callback(b, w[5]);
  nir_deref_insn *dst = result_deref(b, w, "cmat_reduce_nv");
  nir_cmat_call_insn *c = call_alloc(b, nir_cmat_call_reduce, callee);
  c->params[0].value = &dst->def;
  c->params[1].value = src;
  // The reduce mask is a literal word, so it is stored unchanged instead of being looked up as an
  // id.
  c->const_param = w[4];
  nir_builder_emit_instr(&b->nb, &c->insn);
}

// The first value of a tree: its value, or its first leaf's.
nir_value *first_leaf(vtn_translator *b, vtn_ssa_tree *t)
{
  // Follows element 0 down to a vector or scalar: for a struct whose first member is a vec2 array,
  // it ends at the array's first vec2 and returns that whole vector. The length check keeps
  // elems[0] from being read in an empty aggregate.
  while (!glsl_type_is_vector_or_scalar(t->type)) {
    vtn_fail_if(b, glsl_type_length(t->type) == 0, "An operand of no values");
    t = t->elems[0];
  }
  vtn_fail_if(b, t->is_variable, "%s", "A matrix operand nested in an aggregate");
  return t->def;
}

void handle_per_element(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  vtn_fail_if(b, count < 5, "OpCooperativeMatrixPerElementOpNV needs a matrix and a function");
  nir_value *src = matrix_operand(b, w[3]);
  nir_func_record *callee = callback(b, w[4]);
  // The callee takes its return slot, the row, the column, the element and the extra operands.
  const uint32_t extra = count - 5;
  // With 7 words there are 2 extra operands, so the callee must have 6 parameters. The message
  // leaves out the return slot on both sides and would speak of 5 operands.
  vtn_fail_if(b, callee->num_params != 4 + extra,
              "OpCooperativeMatrixPerElementOpNV passes %u operands to a function of %u "
              "parameters", 3 + extra, callee->num_params - 1);
  nir_deref_insn *dst = result_deref(b, w, "cmat_per_element_nv");
  nir_cmat_call_insn *c = call_alloc(b, nir_cmat_call_per_element, callee);
  c->params[0].value = &dst->def;
  // Row and column are passed as constant 0, and the element slot below carries the deref of the
  // whole matrix. Nothing in this function iterates over the elements.
  c->params[1].value = nir_builder_imm_int(&b->nb, 0, 32);
  c->params[2].value = nir_builder_imm_int(&b->nb, 0, 32);
  c->params[3].value = src;
  // Extra operands start at w[5] and land in parameter 4 onward. One bound to a variable is passed
  // as a deref, any other as an SSA value.
  for (uint32_t i = 0; i < extra; i++) {
    vtn_ssa_tree *t = vtn_get_ssa_value(b, w[5 + i]);
    c->params[4 + i].value = t->is_variable ? &vtn_build_variable_deref(b, t->var)->def : first_leaf(b, t);
  }
  nir_builder_emit_instr(&b->nb, &c->insn);
}

// Turns a tree without a variable into one that matrix intrinsics can read. Nothing is cached, so
// each use of the same constant adds another variable and construct.
nir_deref_insn *constant_matrix(vtn_translator *b, vtn_ssa_tree *t)
{
  const glsl_type *elem = glsl_coop_matrix_element_type(t->type);
  const unsigned bits = vtn_base_kind_value_bits(glsl_get_base_kind(elem));
  nir_value *v;
  // Both a missing def and a def that is not a constant lead to the undefined branch.
  if (const nir_const_slot *c = t->def ? nir_value_constant_slots(t->def) : nullptr) {
    // Slot 0 alone stands for the whole matrix. The constant is emitted again at the cursor, just
    // ahead of the construct that uses it.
    nir_const_slot slot = c[0];
    v = nir_builder_const(&b->nb, 1, bits, &slot);
  } else {
    nir_undef_insn *u = nir_undef_alloc(b->shader, 1, bits);
    vtn_fail_if(b, !u, "Out of memory");
    nir_builder_emit_instr(&b->nb, &u->insn);
    v = &u->def;
  }
  nir_deref_insn *d = vtn_make_local_temp_deref(b, t->type, "cmat_constant");
  place(b, emit(b, nir_intrinsic_cmat_construct, {&d->def, v}));
  return d;
}

bool is_integer_kind(unsigned kind)
{
  return vtn_base_kind_is_integer(kind);
}

} // namespace

// The variable belongs to the function body the builder is in, so the deref must not be used from
// another one. Each call creates a new variable, even when a name repeats.
nir_deref_insn *vtn_make_local_temp_deref(vtn_translator *b, const glsl_type *type, const char *name)
{
  nir_variable *var = nir_impl_make_local_var(b->nb.impl, type, name);
  vtn_fail_if(b, !var, "Out of memory");
  return nir_build_deref_var(&b->nb, var);
}

// The way from a matrix id to something an intrinsic can take; matrix_operand is a thin wrapper
// around it. It fails for ids whose type is not a cooperative matrix.
nir_deref_insn *vtn_get_variable_deref(vtn_translator *b, uint32_t id)
{
  vtn_ssa_tree *t = vtn_get_ssa_value(b, id);
  vtn_fail_if(b, glsl_get_base_kind(t->type) != GLSL_TYPE_COOP_MATRIX, "%s",
              "glsl_type_is_cmat(deref->type)");
  if (t->is_variable) {
    // Types are compared by pointer, so the variable must have been made with the very type object
    // that the tree carries.
    vtn_fail_if(b, t->var->type != t->type, "%s", "glsl_type_is_cmat(deref->type)");
    return vtn_build_variable_deref(b, t->var);
  }
  // A constant or undefined matrix holds its one value: every element is that value. The
  // matrix is built where it is used, in the variable of this function body.
  return constant_matrix(b, t);
}

// Fills in val->type, which the caller must already have allocated. Later code reads the component
// type back through array_element.
void vtn_handle_cmat_type(vtn_translator *b, vtn_value *val, uint32_t opcode, const uint32_t *w,
                          uint32_t count)
{
  (void)opcode;
  vtn_fail_if(b, count < 7, "OpTypeCooperativeMatrixKHR needs a component type, a scope, rows, "
                            "columns and a use");
  // The type can be handled while no shader exists yet, in which case there is no info to mark.
  if (b->shader)
    b->shader->info.uses_cooperative_matrix = 1;
  vtn_type *component = vtn_get_type(b, w[2]);
  // Scope, rows, columns and use are ids of constants, which must therefore be defined before the
  // type.
  const uint64_t scope = vtn_constant_as_uint(b, w[3]);
  const uint64_t rows = vtn_constant_as_uint(b, w[4]);
  const uint64_t cols = vtn_constant_as_uint(b, w[5]);
  const uint64_t use = vtn_constant_as_uint(b, w[6]);
  // Both checks must precede the narrowing casts below: 65536 rows would otherwise become 0.
  vtn_fail_if(b, rows > UINT16_MAX, "%s", "rows <= UINT16_MAX");
  vtn_fail_if(b, cols > UINT16_MAX, "%s", "cols <= UINT16_MAX");
  // A component without an IR type is given the void kind, so that glsl_get_base_kind is not asked
  // about a null type.
  const unsigned kind = component->type ? glsl_get_base_kind(component->type) : GLSL_TYPE_VOID;
  // Booleans count as scalars too, so they need a test of their own.
  vtn_fail_if(b, component->base_type != vtn_base_type_scalar || kind == GLSL_TYPE_BOOL ||
                   !glsl_type_is_scalar(component->type),
              "OpTypeCooperativeMatrixKHR Component Type must be a scalar numerical type.");

  // Zeroed first because desc_bits later copies the raw bytes, all of which must be defined.
  glsl_coop_matrix_desc desc = {};
  desc.rows = (uint16_t)rows;
  desc.columns = (uint16_t)cols;
  desc.element_kind = (uint16_t)kind;
  desc.scope = (uint8_t)vtn_scope_to_ir(b, (uint32_t)scope);
  // Stored one above the SPIR-V number: MatrixAKHR (0) becomes 1 and MatrixAccumulatorKHR (2)
  // becomes 3.
  desc.use = (uint8_t)(use + 1);
  vtn_type *t = val->type;
  t->base_type = vtn_base_type_cooperative_matrix;
  t->type = glsl_coop_matrix_of(&desc);
  t->array_element = component;
}

// OpBitcast is absent although vtn_cmat_handle_instruction accepts it: the opcode alone does not
// tell whether a bitcast is of matrices, so its caller has to decide by type.
bool vtn_is_cmat_opcode(uint32_t opcode)
{
  switch (opcode) {
  case SpvOpCooperativeMatrixLoadKHR: case SpvOpCooperativeMatrixStoreKHR:
  case SpvOpCooperativeMatrixLengthKHR: case SpvOpCooperativeMatrixMulAddKHR:
  case SpvOpCooperativeMatrixConvertNV: case SpvOpCooperativeMatrixTransposeNV:
  case SpvOpCooperativeMatrixReduceNV: case SpvOpCooperativeMatrixPerElementOpNV:
    return true;
  default:
    return false;
  }
}

bool vtn_cmat_handle_instruction(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                                 uint32_t count)
{
  switch (opcode) {
  case SpvOpCooperativeMatrixLoadKHR: handle_load(b, w, count); return true;
  case SpvOpCooperativeMatrixStoreKHR: handle_store(b, w, count); return true;
  case SpvOpCooperativeMatrixLengthKHR: handle_length(b, w, count); return true;
  case SpvOpCooperativeMatrixMulAddKHR: handle_muladd(b, w, count); return true;
  case SpvOpBitcast:
    place(b, unary_matrix_op(b, w, count, nir_intrinsic_cmat_bitcast, "cmat_bitcast"));
    return true;
  case SpvOpCooperativeMatrixConvertNV: {
    nir_intrinsic_insn *in = unary_matrix_op(b, w, count, nir_intrinsic_cmat_convert, "cmat_convert_nv");
    // This conversion sets neither saturation nor signedness, whereas vtn_cmat_handle_alu derives
    // both for the core conversion opcodes. The indices go in before the instruction is placed.
    nir_intrinsic_set_saturate(in, 0);
    nir_intrinsic_set_cmat_signed_mask(in, 0);
    place(b, in);
    return true;
  }
  case SpvOpCooperativeMatrixTransposeNV:
    place(b, unary_matrix_op(b, w, count, nir_intrinsic_cmat_transpose, "cmat_transpose_nv"));
    return true;
  case SpvOpCooperativeMatrixReduceNV: handle_reduce(b, w, count); return true;
  case SpvOpCooperativeMatrixPerElementOpNV: handle_per_element(b, w, count); return true;
  default:
    vtn_fail_unhandled_opcode(b, opcode);
  }
}

// Sorts opcodes by their numeric order: those below OpQuantizeToF16 are conversions, those up to
// OpFDiv are unary or binary arithmetic, and what lies above must be OpMatrixTimesScalar.
void vtn_cmat_handle_alu(vtn_translator *b, vtn_value *result, const vtn_type *dest,
                         uint32_t opcode, const uint32_t *w, uint32_t count)
{
  vtn_fail_if(b, dest->base_type != vtn_base_type_cooperative_matrix, "%s",
              "glsl_type_is_cmat(dest_type)");
  vtn_fail_if(b, count < 4, "%s needs an operand", spirv_opcode_name(opcode));
  if (opcode < SpvOpQuantizeToF16) {
    nir_value *src = matrix_operand(b, w[3]);
    nir_deref_insn *dst = result_deref(b, w, "cmat_convert");
    nir_intrinsic_insn *in = emit(b, nir_intrinsic_cmat_convert, {&dst->def, src});
    nir_intrinsic_set_saturate(
      in, vtn_has_decoration(b, result, SpvDecorationSaturatedToLargestFloat8NormalConversionEXT));
    // Uses the same bits as the multiply-add mask: 0x8 for a signed result and 0x1 for a signed
    // source. A signed-to-signed conversion gives 0x9, signed to float 0x1.
    nir_intrinsic_set_cmat_signed_mask(in, (vtn_conversion_dst_base(opcode) == nir_type_int ? 0x8 : 0) |
                                             (vtn_conversion_src_base(opcode) == nir_type_int ? 0x1 : 0));
    place(b, in);
    return;
  }
  if (opcode <= SpvOpFDiv) {
    bool swap = false;
    uint32_t extra = 0;
    const uint32_t op = vtn_spirv_alu_to_ir_opcode(b, opcode, &swap, &extra);
    b->nb.fp_math_ctrl |= extra;
    // OpSNegate and OpFNegate come right before OpIAdd in the numbering, so anything above
    // OpFNegate in this range has two operands.
    const bool binary = opcode > SpvOpFNegate;
    vtn_fail_if(b, binary && count < 5, "%s needs two operands", spirv_opcode_name(opcode));
    nir_value *x = matrix_operand(b, w[3]);
    nir_value *y = binary ? matrix_operand(b, w[4]) : nullptr;
    // The IR opcode may take its operands in the opposite order. A unary operation has a null y
    // and must not be swapped.
    if (swap && y)
      std::swap(x, y);
    nir_deref_insn *dst = result_deref(b, w, binary ? "cmat_binary" : "cmat_unary");
    nir_intrinsic_insn *in = binary ? emit(b, nir_intrinsic_cmat_binary_op, {&dst->def, x, y})
                                    : emit(b, nir_intrinsic_cmat_unary_op, {&dst->def, x});
    nir_intrinsic_set_alu_op(in, op);
    place(b, in);
    return;
  }
  // Of the opcodes after the binary group only OpMatrixTimesScalar takes matrices: a shift or a
  // comparison must not become a multiplication.
  vtn_fail_if(b, opcode != SpvOpMatrixTimesScalar, "%s of cooperative matrices is not supported",
              spirv_opcode_name(opcode));
  vtn_fail_if(b, count < 5, "%s needs a matrix and a scalar", spirv_opcode_name(opcode));
  nir_value *m = matrix_operand(b, w[3]);
  // The scalar goes into the intrinsic as an SSA value, so it must not be bound to a variable; the
  // check comes before scalar->def is read.
  vtn_ssa_tree *scalar = vtn_get_ssa_value(b, w[4]);
  vtn_fail_if(b, scalar->is_variable || !glsl_type_is_scalar(scalar->type), "%s",
              "glsl_type_is_scalar(scalar_val->type)");
  nir_deref_insn *dst = result_deref(b, w, "cmat_times_scalar");
  nir_intrinsic_insn *in = emit(b, nir_intrinsic_cmat_scalar_op, {&dst->def, m, scalar->def});
  // One SPIR-V opcode serves integer and float matrices, so the element kind picks the
  // multiplication.
  const unsigned kind = dest->type->cmat.element_kind;
  nir_intrinsic_set_alu_op(in, is_integer_kind(kind) ? nir_op_imul : nir_op_fmul);
  place(b, in);
}

// Reads one element into an ordinary SSA tree. A matrix is addressed by a single index here, not
// by row and column, so a longer index list fails.
vtn_ssa_tree *vtn_cmat_extract(vtn_translator *b, vtn_ssa_tree *matrix, const uint32_t *indices,
                               uint32_t index_count)
{
  vtn_fail_if(b, !matrix->is_variable || glsl_get_base_kind(matrix->type) != GLSL_TYPE_COOP_MATRIX,
              "%s", "glsl_type_is_cmat(mat->type)");
  vtn_fail_if(b, index_count != 1, "%s", "num_indices == 1");
  const glsl_type *elem = glsl_coop_matrix_element_type(matrix->type);
  nir_intrinsic_insn *in = emit(b, nir_intrinsic_cmat_extract,
                                {&vtn_build_variable_deref(b, matrix->var)->def,
                                 nir_builder_imm_int(&b->nb, indices[0], 32)});
  // The def takes its width from the element type, for example 16 bits for a half-float matrix,
  // and must be set up before the tree refers to it.
  nir_value_setup(&in->insn, &in->def, 1, vtn_base_kind_value_bits(glsl_get_base_kind(elem)));
  place(b, in);
  vtn_ssa_tree *t = vtn_alloc_ssa_value_tree(b, elem);
  t->def = &in->def;
  return t;
}

// Leaves the source matrix alone: the intrinsic reads the old variable and writes a new one. Other
// uses of the source id must keep seeing its old contents.
vtn_ssa_tree *vtn_cmat_insert(vtn_translator *b, vtn_ssa_tree *matrix, vtn_ssa_tree *scalar,
                              const uint32_t *indices, uint32_t index_count)
{
  vtn_fail_if(b, !matrix->is_variable || glsl_get_base_kind(matrix->type) != GLSL_TYPE_COOP_MATRIX,
              "%s", "glsl_type_is_cmat(mat->type)");
  vtn_fail_if(b, index_count != 1, "%s", "num_indices == 1");
  const glsl_type *elem = glsl_coop_matrix_element_type(matrix->type);
  vtn_fail_if(b, scalar->is_variable || scalar->type != elem,
              "The inserted object must be of the matrix's component type");
  nir_deref_insn *dst = vtn_make_local_temp_deref(b, matrix->type, "cmat_insert");
  place(b, emit(b, nir_intrinsic_cmat_insert,
                {&dst->def, scalar->def, &vtn_build_variable_deref(b, matrix->var)->def,
                 nir_builder_imm_int(&b->nb, indices[0], 32)}));
  // The new tree is bound to the new variable, which is how later instructions find the result.
  vtn_ssa_tree *t = vtn_alloc_ssa_value_tree(b, matrix->type);
  vtn_ssa_tree_bind_variable(b, t, dst->var);
  return t;
}
