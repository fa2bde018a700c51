// OpenCL printf (OpenCL.std 184). The format string and the "%s" arguments are constant data of
// the module: they are copied into a printf-format info record of the shader at translation time
// and the printf intrinsic names that record by its position plus one. The other arguments are
// stored into a packed per-call argument block whose deref the intrinsic receives.
// Words: w[1] result type, w[2] result, w[5] the format pointer, w[6] on the arguments.
#include <cstring>

#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_info.h"
#include "compiler/spirv/vtn_private.h"
#include "util/mem/memctx.h"
#include "util/log/printf_format.h"
#include "util/log/printf_registry.h"

namespace {

constexpr const char *NOT_CONSTANT = "Printf string argument must be a pointer to a constant variable";

// The variable deref at the root of a string operand: the parent chain is followed through
// copies, and every step on the way must be a deref of component 0.
nir_deref_insn *string_root_deref(vtn_translator *b, nir_deref_insn *d)
{
  while (d->deref_type != nir_deref_type_var) {
    const nir_scalar_ref s = nir_scalar_follow_copies(d->parent.value, 0);
    nir_deref_insn *parent = nir_value_deref(s.value);
    vtn_fail_if(b, !parent, "%s", NOT_CONSTANT);
    vtn_fail_if(b, s.component != 0, "%s", "Printf string argument must start at component 0");
    d = parent;
  }
  return d;
}

uint8_t initializer_byte(const nir_const_init *init, uint32_t i)
{
  if (init->is_null || !init->elements || i >= init->num_elements || !init->elements[i])
    return 0;
  return init->elements[i]->values[0].u8;
}

const glsl_type *argument_ir_type(vtn_translator *b, uint32_t id)
{
  const vtn_type *t = vtn_get_value_type(b, id);
  vtn_fail_if(b, !t->type || !glsl_type_is_vector_or_scalar(t->type),
              "Printf arguments must be scalars, vectors or pointers");
  return vtn_type_ir_without_layout(t->type);
}

nir_value *argument_value(vtn_translator *b, uint32_t id)
{
  vtn_value *val = vtn_value_at(b, id);
  if (val->value_type == vtn_value_type_pointer)
    return vtn_pointer_as_value(b, val->pointer);
  return vtn_get_scalar_or_vector_def(b, id);
}

// An integer constant of a type's shape holding v in its first component.
nir_value *offset_constant(vtn_translator *b, const glsl_type *type, uint32_t v)
{
  const unsigned bits = nir_var_value_bit_size(type);
  const unsigned n = type->vector_elements ? type->vector_elements : 1;
  nir_const_slot slots[16] = {};
  slots[0] = nir_const_slot_of_uint(v, bits);
  return nir_builder_const(&b->nb, n, bits, slots);
}

void store_member(vtn_translator *b, nir_deref_insn *member, nir_value *v)
{
  vtn_fail_if(b, v->num_components != (member->type->vector_elements ? member->type->vector_elements : 1),
              "A printf argument does not fit its member");
  nir_build_store_deref(&b->nb, member, v, nir_full_write_mask(v->num_components), 0);
}

} // namespace

uint32_t vtn_opencl_printf_string(vtn_translator *b, uint32_t id, util_printf_format_info *info)
{
  nir_deref_insn *d = string_root_deref(b, vtn_id_to_deref(b, id));
  vtn_fail_if(b, d->modes != nir_var_mem_constant, "%s", NOT_CONSTANT);
  const nir_variable *var = d->var;
  vtn_fail_if(b, !var->constant_initializer, "Printf string argument must have an initializer");
  const glsl_type *t = var->type;
  vtn_fail_if(b, !glsl_type_is_array(t), "Printf string must be an char array");
  const glsl_type *e = t->fields.array;
  vtn_fail_if(b, !glsl_type_is_scalar(e) || (glsl_get_base_kind(e) != GLSL_TYPE_INT8 &&
                                             glsl_get_base_kind(e) != GLSL_TYPE_UINT8),
              "Printf string must be an char array");

  // The bytes up to and including the first zero: whatever follows the terminator is never
  // read as part of the string, and the block then always ends with a terminator.
  const nir_const_init *init = var->constant_initializer;
  uint32_t n = 0;
  while (n < t->length && initializer_byte(init, n) != 0)
    n++;
  vtn_fail_if(b, n == t->length, "Printf string must be null terminated");
  n++;

  const uint32_t offset = info->strings_size;
  vtn_fail_if(b, n > UINT32_MAX - offset, "Printf strings too large");
  char *strings = (char *)memctx_realloc(b->shader, info->strings, offset + n);
  vtn_fail_if(b, !strings, "Out of memory");
  for (uint32_t i = 0; i < n; i++)
    strings[offset + i] = (char)initializer_byte(init, i);
  info->strings = strings;
  info->strings_size = offset + n;
  return offset;
}

void vtn_opencl_printf(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  if (!b->options->printf) {
    vtn_set_def_result(b, w[2], nir_builder_imm_int(&b->nb, 0xffffffffu, 32));
    return;
  }
  vtn_fail_if(b, count < 6, "printf needs a format string");
  nir_shader_ir *s = b->shader;

  // 1-2. A new info holding the format string.
  auto *infos = (util_printf_format_info *)memctx_realloc_array(
    s, s->printf_info, sizeof(util_printf_format_info), s->printf_info_count + 1);
  vtn_fail_if(b, !infos, "Out of memory");
  s->printf_info = infos;
  const uint32_t fmt_idx = s->printf_info_count++;
  util_printf_format_info *info = &infos[fmt_idx];
  *info = {};
  vtn_opencl_printf_string(b, w[5], info);

  // 3-4. The argument sizes and the packed argument block.
  const uint32_t n = count - 6;
  info->arg_count = n;
  info->arg_sizes = (uint32_t *)memctx_alloc_array(s, sizeof(uint32_t), n ? n : 1);
  glsl_member_desc *members = (glsl_member_desc *)memctx_zalloc_array(s, sizeof(glsl_member_desc), n ? n : 1);
  vtn_fail_if(b, !info->arg_sizes || !members, "Out of memory");
  uint32_t offset = 0;
  for (uint32_t i = 0; i < n; i++) {
    const glsl_type *t = argument_ir_type(b, w[6 + i]);
    const uint32_t size = glsl_type_kernel_size(t);
    members[i].type = t;
    members[i].name = memctx_asprintf(s, "arg_%u", i + 1);
    members[i].location = -1;
    members[i].offset = (int32_t)offset;
    info->arg_sizes[i] = size;
    offset = (offset + size + 3u) & ~3u;
  }
  const glsl_type *block = glsl_struct_of(members, n, "printf", true, 0);
  nir_variable *var = nir_impl_make_local_var(b->nb.impl, block, nullptr);
  vtn_fail_if(b, !var, "Out of memory");
  nir_deref_insn *block_deref = nir_build_deref_var(&b->nb, var);

  // 5. The arguments, string conversions as offsets into the strings block.
  int search = 0;
  for (uint32_t i = 0; i < n; i++) {
    nir_deref_insn *member = nir_build_deref_struct(&b->nb, block_deref, i);
    if (search >= 0)
      search = util_printf_next_conversion(info->strings, search);
    if (search >= 0 && info->strings[search] == 's') {
      const uint32_t at = vtn_opencl_printf_string(b, w[6 + i], info);
      store_member(b, member, offset_constant(b, member->type, at));
    } else {
      store_member(b, member, argument_value(b, w[6 + i]));
    }
  }

  // 6-7. The intrinsic.
  nir_intrinsic_insn *in = nir_intrinsic_alloc(s, nir_intrinsic_printf);
  vtn_fail_if(b, !in, "Out of memory");
  in->src[0].value = &block_deref->def;
  nir_intrinsic_set_fmt_idx(in, fmt_idx + 1);
  nir_value_setup(&in->insn, &in->def, 1, 32);
  nir_builder_emit_instr(&b->nb, &in->insn);
  vtn_set_def_result(b, w[2], &in->def);
  s->info.uses_printf = true;
}
