// Calls of OpenCL library built-ins: names mangled as OpenCL compilers name their built-ins
// (the Itanium scheme, with its substitutions of repeated types), functions found in the
// shader or declared from the library shader, a half-precision wrapper around a
// single-precision built-in, and the asynchronous work-group copies and their waits.
#include <cstring>

#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/spirv/vtn_private.h"
#include "util/mem/memctx.h"

namespace {

// Counts the terminator, so the longest name that mangle accepts has 255 characters.
constexpr size_t MANGLED_MAX = 256;
constexpr unsigned MAX_SUBSTITUTIONS = 32;
constexpr size_t CANON_MAX = 64;

// A name being mangled with the substitution candidates seen so far (their encodings as
// written out in full, in order of appearance).
struct mangler {
  // The text stays terminated after each put that fits, and len excludes the terminator.
  char out[MANGLED_MAX];
  size_t len = 0;
  bool overflow = false;
  char subs[MAX_SUBSTITUTIONS][CANON_MAX];
  unsigned num_subs = 0;

  void put(const char *s)
  {
    const size_t n = strlen(s);
    // A piece that does not fit is dropped whole. The overflow flag is never cleared, so mangle
    // rejects the name even if a shorter piece fits afterwards.
    if (len + n >= MANGLED_MAX) {
      overflow = true;
      return;
    }
    memcpy(out + len, s, n + 1);
    len += n;
  }
  int find(const char *canon) const
  {
    // Compares full encodings, not the text in out. A type whose parts were written as
    // substitutions is therefore still recognised when it comes again.
    for (unsigned i = 0; i < num_subs; i++)
      if (strcmp(subs[i], canon) == 0)
        return (int)i;
    return -1;
  }
  void add(const char *canon)
  {
    if (num_subs < MAX_SUBSTITUTIONS && strlen(canon) < CANON_MAX)
      strcpy(subs[num_subs++], canon);
  }
  // S_ for the first candidate, then S0_, S1_ ... S9_, SA_ ... in base 36.
  void put_substitution(unsigned id)
  {
    // The sequence is offset by one because the first candidate has no digits: id 1 gives v = 0
    // and S0_, id 10 gives S9_, and id 11 gives v = 10 and SA_.
    if (id == 0) {
      put("S_");
      return;
    }
    char digits[8];
    unsigned n = 0, v = id - 1;
    do {
      const unsigned d = v % 36;
      digits[n++] = (char)(d < 10 ? '0' + d : 'A' + d - 10);
      v /= 36;
    } while (v);
    char s[12] = "S";
    // The digits were produced lowest first, so they are copied in reverse.
    for (unsigned i = 0; i < n; i++)
      s[1 + i] = digits[n - 1 - i];
    s[1 + n] = '_';
    s[2 + n] = 0;
    put(s);
  }
  // Writes an entity: its substitution when it was seen, else its parts (by `emit`); a
  // substitutable entity becomes a candidate once written.
  template <typename F>
  void entity(const char *canon, bool substitutable, F emit)
  {
    const int id = substitutable ? find(canon) : -1;
    if (id >= 0) {
      put_substitution((unsigned)id);
      return;
    }
    // Emitting before adding gives the inner parts of a type lower numbers than the type itself,
    // the order the Itanium scheme requires. Swapping the two steps would shift every later
    // substitution.
    emit();
    if (substitutable)
      add(canon);
  }
};

const char *type_code(const glsl_type *t, bool half_as_float)
{
  // With half_as_float a half is encoded as float, which turns the name of a half overload into
  // that of its single-precision counterpart; other kinds are unaffected.
  switch (glsl_get_base_kind(t)) {
  case GLSL_TYPE_UINT: return "j";
  case GLSL_TYPE_INT: return "i";
  case GLSL_TYPE_FLOAT: return "f";
  case GLSL_TYPE_FLOAT16: return half_as_float ? "f" : "Dh";
  case GLSL_TYPE_DOUBLE: return "d";
  case GLSL_TYPE_UINT8: return "h";
  case GLSL_TYPE_INT8: return "c";
  case GLSL_TYPE_UINT16: return "t";
  case GLSL_TYPE_INT16: return "s";
  case GLSL_TYPE_UINT64: return "m";
  case GLSL_TYPE_INT64: return "l";
  case GLSL_TYPE_BOOL: return "b";
  default: return "v"; // no library built-in takes other kinds
  }
}

// The address-space number of a pointer's storage class (0: none written).
unsigned address_space(uint32_t storage_class)
{
  // A function-local pointer falls to the default and is written as a plain P, without a
  // qualifier.
  switch (storage_class) {
  case SpvStorageClassUniformConstant: case SpvStorageClassUniform: return 2;
  case SpvStorageClassWorkgroup: return 3;
  case SpvStorageClassCrossWorkgroup: return 1;
  case SpvStorageClassGeneric: return 4;
  default: return 0;
  }
}

// The encoding of a value type (not a pointer) written out in full, and whether it is a
// substitution candidate (vectors and named types; builtin scalars are not).
bool core_encoding(const vtn_type *t, bool half_as_float, char *out)
{
  // Named types are written as a length and an identifier, and count as candidates although they
  // are not vectors.
  if (t->base_type == vtn_base_type_sampler) {
    strcpy(out, "11ocl_sampler");
    return true;
  }
  if (t->base_type == vtn_base_type_event) {
    strcpy(out, "9ocl_event");
    return true;
  }
  const glsl_type *g = t->type;
  if (!g) {
    strcpy(out, "v");
    return false;
  }
  const unsigned n = (g->vector_elements ? g->vector_elements : 1u) *
                     (g->matrix_columns ? g->matrix_columns : 1u);
  // The component count is the product of elements and columns, so four floats give Dv4_f.
  if (n > 1) {
    snprintf(out, CANON_MAX, "Dv%u_%s", n, type_code(g, half_as_float));
    return true;
  }
  strcpy(out, type_code(g, half_as_float));
  return false;
}

// Up to three candidates come from one pointer: the core type, the qualified type and the pointer
// itself. For fract on a float4 and a CrossWorkgroup pointer to float4, the first argument writes
// Dv4_f and records it; the second writes P, U3AS1 and then S_ for the repeated vector, giving
// _Z5fractDv4_fPU3AS1S_.
void mangle_argument(mangler *m, const vtn_type *t, bool is_const, bool half_as_float)
{
  const bool pointer = t->base_type == vtn_base_type_pointer && t->pointed;
  const vtn_type *value = pointer ? t->pointed : t;
  char quals[16] = "";
  if (pointer) {
    const unsigned as = address_space(t->storage_class);
    if (as)
      snprintf(quals, sizeof(quals), "U3AS%u", as);
  }
  // The K must follow the address space, since the qualifiers are part of the text that has to
  // match the library's function name.
  if (is_const)
    strcat(quals, "K");
  char core[CANON_MAX];
  core[0] = 0;
  const bool core_sub = core_encoding(value, half_as_float, core);
  char qualified[CANON_MAX + 16], whole[CANON_MAX + 20];
  snprintf(qualified, sizeof(qualified), "%s%s", quals, core);
  snprintf(whole, sizeof(whole), "%s%s", pointer ? "P" : "", qualified);
  auto emit_qualified = [&] {
    m->put(quals);
    m->entity(core, core_sub, [&] { m->put(core); });
  };
  auto emit_value = [&] {
    // Without qualifiers the qualified form equals the core, so no separate candidate is made; an
    // extra one would shift later numbers.
    if (quals[0])
      m->entity(qualified, true, emit_qualified);
    else
      emit_qualified();
  };
  if (!pointer) {
    emit_value();
    return;
  }
  m->entity(whole, true, [&] {
    m->put("P");
    emit_value();
  });
}

nir_func_record *find_function(const nir_shader_ir *shader, const char *name)
{
  // A linear search by exact name; functions without a name are skipped.
  for (nir_seq_link *l = nir_seq_list_first(const_cast<nir_seq_list *>(&shader->functions)); l;
       l = nir_seq_link_next(l)) {
    nir_func_record *fn = nir_link_owner<nir_func_record>(l);
    if (fn->name && strcmp(fn->name, name) == 0)
      return fn;
  }
  return nullptr;
}

// A body-less function of the shader with the name and a copy of another's parameters.
nir_func_record *declare_copy(vtn_translator *b, const char *name, const nir_func_record *from)
{
  nir_func_record *fn = nir_shader_add_function(b->shader, name);
  vtn_fail_if(b, !fn, "Out of memory");
  fn->num_params = from->num_params;
  if (from->num_params) {
    fn->params = static_cast<nir_func_param *>(
      memctx_alloc_array(b->shader, sizeof(nir_func_param), from->num_params));
    vtn_fail_if(b, !fn->params, "Out of memory");
    for (uint32_t i = 0; i < from->num_params; i++) {
      fn->params[i] = from->params[i];
      // The struct copy above shares the name pointer with the source function, so the name is
      // duplicated into this shader's memory and does not depend on the other shader's lifetime.
      fn->params[i].name = memctx_strdup(b->shader, from->params[i].name);
    }
  }
  return fn;
}

const glsl_type *half_of(const glsl_type *t)
{
  // Keeps the component count and changes the element type to half; a missing type or element
  // count gives a scalar.
  const unsigned n = t && t->vector_elements ? t->vector_elements : 1;
  return glsl_builtin_numeric_lookup(GLSL_TYPE_FLOAT16, n, 1);
}

// A function under the half name that widens the parameters of the fallback set, calls the
// single-precision function and narrows its result.
nir_func_record *build_half_wrapper(vtn_translator *b, const char *name, nir_func_record *single,
                                    uint32_t half_params)
{
  // The wrapper starts with the single-precision signature, then the parameters of the fallback
  // set are retyped. Parameter 0 is the return slot when there is one, so source i is parameter i
  // and matches bit i of half_params.
  nir_func_record *wrapper = declare_copy(b, name, single);
  for (uint32_t i = 0; i < wrapper->num_params; i++) {
    if (!(half_params & (1u << i)))
      continue;
    nir_func_param *p = &wrapper->params[i];
    p->type = half_of(p->type);
    // The return slot carries an address, so its type changes but its bit size does not.
    if (!p->is_return && i != 0)
      p->bit_size = 16;
  }
  // The builder is moved into the wrapper's body while the caller is still being translated. The
  // saved context is restored at the end; without that, the caller's later instructions would land
  // in the wrapper.
  const nir_build_ctx saved = b->nb;
  nir_func_body *impl = nir_function_make_impl(wrapper);
  vtn_fail_if(b, !impl, "Out of memory");
  b->nb.impl = impl;
  nir_builder_set_cursor(&b->nb, nir_insert_after_block, nir_impl_entry_block(impl));

  const bool returns = single->num_params > 0 && single->params[0].is_return;
  nir_call_insn *call = vtn_make_call(b, single);
  nir_variable *ret = nullptr;
  nir_deref_insn *ret_deref = nullptr;
  uint32_t first = 0;
  if (returns) {
    // The callee writes a single-precision result, which cannot go straight to the caller's
    // half-sized slot, so it lands in this local first.
    ret = nir_impl_make_local_var(impl, vtn_type_ir_without_layout(single->params[0].type),
                                  "return_tmp");
    vtn_fail_if(b, !ret, "Out of memory");
    ret_deref = nir_build_deref_var(&b->nb, ret);
    call->params[0].value = &ret_deref->def;
    first = 1;
  }
  for (uint32_t i = first; i < single->num_params; i++) {
    const nir_func_param &p = wrapper->params[i];
    nir_value *v = nir_builder_intrinsic_with_index(&b->nb, nir_intrinsic_load_param, (int32_t)i,
                                                    p.num_components, p.bit_size);
    // Parameters outside the fallback set, such as the int of pown, are forwarded as they came.
    if ((half_params & (1u << i)) && v->bit_size != 32)
      v = nir_builder_alu_1src(&b->nb, nir_op_f2f32, v);
    call->params[i].value = v;
  }
  nir_builder_emit_instr(&b->nb, &call->insn);
  if (returns) {
    nir_value *v = nir_build_load_deref(&b->nb, ret_deref, 0);
    if (v->bit_size != 16)
      v = nir_builder_alu_1src(&b->nb, nir_op_f2f16, v);
    const nir_func_param &p = wrapper->params[0];
    nir_value *out = nir_builder_intrinsic_with_index(&b->nb, nir_intrinsic_load_param, 0,
                                                      p.num_components, p.bit_size);
    // The return parameter arrives as a bare address, and the cast gives it a type so that the
    // store can go through it.
    nir_deref_insn *cast =
      nir_build_deref_cast(&b->nb, out, nir_var_function_temp, p.type, 0, 0, 0);
    nir_build_store_deref(&b->nb, cast, v, nir_full_write_mask(v->num_components), 0);
  }
  b->nb = saved;
  return wrapper;
}

// The function of a mangled name: in the shader, else declared from the library shader.
nir_func_record *lookup(vtn_translator *b, const char *name)
{
  // The shader is searched first, so a function already declared, or a half wrapper already built
  // under this name, is reused instead of being added twice.
  if (nir_func_record *fn = find_function(b->shader, name))
    return fn;
  const nir_shader_ir *lib = b->options->clc_library_shader;
  // The call must name a function of the shader being built, so a match in the library is declared
  // here rather than returned directly. The test against b->shader covers translating the library
  // itself.
  if (lib && lib != b->shader)
    if (nir_func_record *fn = find_function(lib, name))
      return declare_copy(b, name, fn);
  return nullptr;
}

bool mangle(const char *name, uint32_t const_params, unsigned n, const vtn_type *const *types,
            bool half_as_float, char *out)
{
  mangler m;
  char head[MANGLED_MAX];
  // The prefix carries the length of the name: fract becomes _Z5fract.
  snprintf(head, sizeof(head), "_Z%zu%s", strlen(name), name);
  m.put(head);
  for (unsigned i = 0; i < n; i++)
    mangle_argument(&m, types[i], i > 0 && (const_params & (1u << i)), half_as_float);
  // out is written only on success, and the copy of len + 1 characters includes the terminator.
  if (m.overflow)
    return false;
  memcpy(out, m.out, m.len + 1);
  return true;
}

} // namespace

char *vtn_opencl_mangle_name(void *mem_ctx, const char *name, uint32_t const_params,
                             unsigned num_args, const vtn_type *const *types, bool half_as_float)
{
  char buf[MANGLED_MAX];
  // Returns null for a name that does not fit; otherwise the string is allocated from mem_ctx.
  if (!mangle(name, const_params, num_args, types, half_as_float, buf))
    return nullptr;
  return memctx_strdup(mem_ctx, buf);
}

vtn_type *vtn_opencl_pointer_type(vtn_translator *b, vtn_type *pointee, uint32_t storage_class)
{
  vtn_type *t = static_cast<vtn_type *>(linalloc_zalloc(b->lin_ctx, sizeof(vtn_type)));
  vtn_fail_if(b, !t, "Out of memory");
  // The address format of the storage class decides the value type: a 32-bit format gives uint and
  // other widths give uint64, with as many components as the format has.
  const uint32_t format = vtn_mode_addr_format(b, vtn_storage_class_mode(b, storage_class, nullptr, nullptr));
  const unsigned bits = nir_addr_format_width_bits((nir_addr_format)format) == 32 ? 32 : 64;
  t->base_type = vtn_base_type_pointer;
  t->storage_class = storage_class;
  t->pointed = pointee;
  t->type = glsl_builtin_numeric_lookup(bits == 32 ? GLSL_TYPE_UINT : GLSL_TYPE_UINT64,
                                        nir_addr_format_component_count((nir_addr_format)format), 1);
  return t;
}

const vtn_type *vtn_opencl_signed_type(vtn_translator *b, const vtn_type *t)
{
  // A pointer is rebuilt around the signed pointee in the same storage class, so a pointer to uint
  // becomes a pointer to int.
  if (t->base_type == vtn_base_type_pointer && t->pointed)
    return vtn_opencl_pointer_type(b, const_cast<vtn_type *>(vtn_opencl_signed_type(b, t->pointed)),
                                   t->storage_class);
  if ((t->base_type != vtn_base_type_scalar && t->base_type != vtn_base_type_vector) || !t->type)
    return t;
  unsigned kind = glsl_get_base_kind(t->type);
  switch (kind) {
  case GLSL_TYPE_UINT: kind = GLSL_TYPE_INT; break;
  case GLSL_TYPE_UINT8: kind = GLSL_TYPE_INT8; break;
  case GLSL_TYPE_UINT16: kind = GLSL_TYPE_INT16; break;
  case GLSL_TYPE_UINT64: kind = GLSL_TYPE_INT64; break;
  default: return t;
  }
  // The type is cloned because the original is shared with the rest of the module. Only the
  // element kind changes; the vector size stays.
  vtn_type *s = vtn_type_clone_shallow(b, t);
  s->type = glsl_builtin_numeric_lookup(kind, t->type->vector_elements ? t->type->vector_elements : 1, 1);
  vtn_fail_if(b, !s->type, "No signed type for %s", glsl_type_name(t->type));
  return s;
}

nir_deref_insn *vtn_opencl_call_library(vtn_translator *b, const vtn_opencl_library_call *call)
{
  char name[MANGLED_MAX], half_name[MANGLED_MAX];
  vtn_fail_if(b, !mangle(call->name, call->const_params, call->num_srcs, call->src_types, false, name),
              "The mangled name of %s is longer than %zu characters", call->name, MANGLED_MAX - 1);
  nir_func_record *fn = lookup(b, name);
  // The single-precision fallback is tried only when the exact name is not found and the caller
  // allows it.
  if (!fn && call->half_params) {
    const nir_shader_ir *lib = b->options->clc_library_shader;
    // Equal names mean that no half type takes part, so the second search could not find anything
    // new.
    if (mangle(call->name, call->const_params, call->num_srcs, call->src_types, true, half_name) &&
        strcmp(half_name, name) != 0 && lib && lib != b->shader) {
      if (nir_func_record *single = find_function(lib, half_name)) {
        // The single-precision function may have been declared by an earlier call; a second
        // declaration under one name is avoided.
        nir_func_record *declared = find_function(b->shader, half_name);
        if (!declared)
          declared = declare_copy(b, half_name, single);
        fn = build_half_wrapper(b, name, declared, call->half_params);
      }
    }
  }
  vtn_fail_if(b, !fn, "Can't find clc function %s\n", name);

  const bool has_dest = call->dest_type && call->dest_type->base_type != vtn_base_type_void;
  nir_call_insn *ir_call = vtn_make_call(b, fn);
  // The slots below are filled by position, so the count must match first; a result adds one
  // parameter in front of the sources.
  vtn_fail_if(b, fn->num_params != call->num_srcs + (has_dest ? 1u : 0u),
              "The clc function %s takes %u parameters", name, fn->num_params);
  uint32_t idx = 0;
  nir_deref_insn *ret = nullptr;
  if (has_dest) {
    vtn_fail_if(b, !call->dest_type->type, "The result of %s has no value type", call->name);
    nir_variable *var = nir_impl_make_local_var(
      b->nb.impl, vtn_type_ir_without_layout(call->dest_type->type), "return_tmp");
    vtn_fail_if(b, !var, "Out of memory");
    // The result comes back through a temporary whose address is parameter 0. The caller receives
    // the dereference, not the value, and must load it after the call; for a void result it gets
    // null.
    ret = vtn_build_variable_deref(b, var);
    ir_call->params[idx++].value = &ret->def;
  }
  for (unsigned i = 0; i < call->num_srcs; i++)
    ir_call->params[idx++].value = call->srcs[i];
  nir_builder_emit_instr(&b->nb, &ir_call->insn);
  return ret;
}

bool vtn_opencl_handle_async_copy(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                                  uint32_t count)
{
  constexpr unsigned max_srcs = 5;
  if (opcode == SpvOpGroupWaitEvents) {
    vtn_fail_if(b, count - 2 > max_srcs, "%s", "num_srcs <= ARRAY_SIZE(srcs)");
    // The operands are looked up but their values are not used: no event is tracked, and the one
    // barrier below stands for waiting on all of them.
    for (uint32_t i = 2; i < count; i++)
      vtn_get_ssa_value(b, w[i]);
    nir_intrinsic_insn *bar = nir_intrinsic_alloc(b->shader, nir_intrinsic_barrier);
    vtn_fail_if(b, !bar, "Out of memory");
    nir_intrinsic_set_execution_scope(bar, SCOPE_WORKGROUP);
    nir_intrinsic_set_memory_scope(bar, SCOPE_DEVICE);
    nir_intrinsic_set_memory_semantics(bar, 3);
    // Covers shared and global memory, the two sides between which the copies move data.
    nir_intrinsic_set_memory_modes(bar, nir_var_mem_shared | nir_var_mem_global);
    nir_builder_emit_instr(&b->nb, &bar->insn);
    return true;
  }
  // Any other opcode is left to the caller, with nothing emitted.
  if (opcode != SpvOpGroupAsyncCopy)
    return false;
  vtn_fail_if(b, count - 4 > max_srcs, "%s", "num_srcs <= ARRAY_SIZE(srcs)");
  const vtn_type *types[max_srcs];
  nir_value *values[max_srcs];
  const unsigned n = count - 4;
  for (unsigned i = 0; i < n; i++) {
    const uint32_t id = w[4 + i];
    vtn_value *val = vtn_value_at(b, id);
    const vtn_type *t = vtn_get_value_type(b, id);
    if (val->value_type == vtn_value_type_pointer) {
      values[i] = vtn_pointer_as_value(b, val->pointer);
      // Three-component vectors are copied as four.
      if (t->pointed && t->pointed->type && glsl_type_is_numeric_vector(t->pointed->type) &&
          t->pointed->type->vector_elements == 3) {
        // Only the type used for mangling changes, from Dv3 to Dv4, and it is changed on a clone
        // so the module's own type keeps three components. The address in values[i] is untouched.
        vtn_type *four = vtn_type_clone_shallow(b, t->pointed);
        four->type = glsl_type_with_vector_size(t->pointed->type, 4);
        t = vtn_opencl_pointer_type(b, four, t->storage_class);
      }
    } else {
      vtn_ssa_tree *tree = vtn_get_ssa_value(b, id);
      vtn_fail_if(b, !vtn_tree_is_value(tree), "Expected a vector or scalar type");
      values[i] = tree->def;
    }
    types[i] = t;
  }
  // Const bit 1 marks the second argument, the source pointer, which the library declares as
  // pointer to const. With a half fallback set of zero, a missing overload is an error.
  const vtn_opencl_library_call call = {"async_work_group_strided_copy", 0, 0x2, n, types,
                                        vtn_get_type(b, w[1]), values};
  nir_deref_insn *ret = vtn_opencl_call_library(b, &call);
  if (ret)
    vtn_set_def_result(b, w[2], nir_build_load_deref(&b->nb, ret, 0));
  return true;
}
