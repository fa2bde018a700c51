// Short ALU builders for the extended instruction sets, whose expansions are written as nested
// expressions on the translator's builder.
#pragma once

#include "compiler/spirv/vtn_private.h"

namespace vtn_build {

inline nir_value *alu1(vtn_translator *b, uint32_t op, nir_value *x)
{
  return nir_builder_alu_1src(&b->nb, op, x);
}

inline nir_value *alu2(vtn_translator *b, uint32_t op, nir_value *x, nir_value *y)
{
  return nir_builder_alu_2src(&b->nb, op, x, y);
}

inline nir_value *alu3(vtn_translator *b, uint32_t op, nir_value *x, nir_value *y, nir_value *z)
{
  return nir_builder_alu_3src(&b->nb, op, x, y, z);
}

// A float constant of the bit size of another value.
inline nir_value *fimm(vtn_translator *b, double v, const nir_value *like)
{
  return nir_builder_imm_float(&b->nb, v, like->bit_size);
}

// An integer constant of the bit size of another value.
inline nir_value *iimm(vtn_translator *b, uint64_t v, const nir_value *like)
{
  return nir_builder_imm_int(&b->nb, v, like->bit_size);
}

// What build() emits, under extra float controls that are dropped again after it.
template <typename F>
nir_value *with_controls(vtn_translator *b, uint32_t bits, F build)
{
  const uint32_t saved = b->nb.fp_math_ctrl;
  b->nb.fp_math_ctrl = saved | bits;
  nir_value *v = build();
  b->nb.fp_math_ctrl = saved;
  return v;
}

} // namespace vtn_build
