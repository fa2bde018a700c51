// The emission helpers the pixel-format builders share.
#pragma once

#include <cstdint>

#include "compiler/ir/nir_builder.h"

namespace nir_format_emit {

inline constexpr unsigned max_channels = 16;

inline unsigned clamp_count(unsigned n)
{
   return n < max_channels ? n : max_channels;
}

inline nir_value *alu1(nir_build_ctx *b, uint32_t op, nir_value *x)
{
   return nir_builder_alu_1src(b, op, x);
}

inline nir_value *alu2(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y)
{
   return nir_builder_alu_2src(b, op, x, y);
}

inline nir_value *imm32(nir_build_ctx *b, uint64_t v)
{
   return nir_builder_imm_int(b, v, 32);
}

// An and with an immediate: the constant 0 when the mask has none of the value's bits, the
// value itself when it has all of them, otherwise one iand with the mask cut to the bit size.
nir_value *and_imm(nir_build_ctx *b, nir_value *v, uint64_t mask);

} // namespace nir_format_emit
