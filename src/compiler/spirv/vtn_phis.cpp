// OpPhi as a function-local variable: each phi becomes a load of a "phi" variable at the top of
// its block, and each (value, parent) pair a store of the value at the end of the parent, just
// before its jump. Parents that were never emitted give no store.
#include "compiler/ir/nir_deref_build.h"
#include "compiler/spirv/vtn_private.h"

namespace {

// The medium-precision value of a variable's precision bits (bits 1-2 of its qualifiers).
constexpr uint16_t VAR_PRECISION_MEDIUM = 2 << 1;

void check_phi_pairs(vtn_translator *b, uint32_t count)
{
  vtn_fail_if(b, count < 3 || (count - 3) % 2 != 0,
              "OpPhi operands after the result id must be (value, parent) pairs");
}

} // namespace

bool vtn_phi_declare_cb(vtn_translator *b, uint32_t opcode, const uint32_t *w, uint32_t count)
{
  if (opcode == SpvOpLabel)
    return true;
  if (opcode != SpvOpPhi)
    return false;
  check_phi_pairs(b, count);
  const vtn_type *type = vtn_get_type(b, w[1]);
  nir_variable *var =
    nir_impl_make_local_var(b->nb.impl, vtn_type_ir_without_layout(type->type), "phi");
  vtn_fail_if(b, !var, "Out of memory");
  if (vtn_has_decoration(b, vtn_value_at(b, w[2]), SpvDecorationRelaxedPrecision))
    var->data.qualifiers = (uint16_t)((var->data.qualifiers & ~0x6u) | VAR_PRECISION_MEDIUM);
  vtn_fail_if(b, !util_hashmap_insert(b->phi_vars, w, var), "Out of memory");
  vtn_set_ssa_result(b, w[2], vtn_load_from_deref(b, vtn_build_variable_deref(b, var), 0));
  return true;
}

bool vtn_phi_fill_cb(vtn_translator *b, uint32_t opcode, const uint32_t *w, uint32_t count)
{
  if (opcode != SpvOpPhi)
    return true;
  util_hashmap_entry *entry = util_hashmap_search(b->phi_vars, w);
  if (!entry)
    return true;
  check_phi_pairs(b, count);
  auto *var = static_cast<nir_variable *>(entry->data);
  for (uint32_t i = 3; i + 1 < count; i += 2) {
    vtn_block *parent = vtn_label_block(b, w[i + 1]);
    if (!parent->end_marker)
      continue;
    nir_builder_set_cursor(&b->nb, nir_insert_after_instr, &parent->end_marker->insn);
    vtn_store_to_deref(b, vtn_get_ssa_value(b, w[i]), vtn_build_variable_deref(b, var), 0);
  }
  return true;
}
