// The 64-bit lowerings: 64-bit integer operations split into operations on their two 32-bit
// words, and 64-bit float operations expanded inline or called out to a soft-float library
// shader. The option words and the opcode-to-bit maps are in nir_lower_64bit_options.h.
#pragma once

#include <cstdint>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_lower_64bit_options.h"

// ---- Words of a 64-bit value ------------------------------------------------------------------

static inline nir_value *nir_lo32(nir_build_ctx *b, nir_value *x)
{
   return nir_builder_alu_1src(b, nir_op_unpack_64_2x32_split_x, x);
}
static inline nir_value *nir_hi32(nir_build_ctx *b, nir_value *x)
{
   return nir_builder_alu_1src(b, nir_op_unpack_64_2x32_split_y, x);
}
static inline nir_value *nir_pack64(nir_build_ctx *b, nir_value *lo, nir_value *hi)
{
   return nir_builder_alu_2src(b, nir_op_pack_64_2x32_split, lo, hi);
}

// Shorthands of the lowerings' expansions.
namespace nir_lower_64bit_ops {
inline nir_value *imm32(nir_build_ctx *b, int64_t v)
{
   return nir_builder_imm_int(b, (uint64_t)v, 32);
}
inline nir_value *alu1(nir_build_ctx *b, uint32_t op, nir_value *x)
{
   return nir_builder_alu_1src(b, op, x);
}
inline nir_value *alu2(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y)
{
   return nir_builder_alu_2src(b, op, x, y);
}
inline nir_value *alu3(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y, nir_value *z)
{
   return nir_builder_alu_3src(b, op, x, y, z);
}
} // namespace nir_lower_64bit_ops

// ---- 64-bit integer lowering --------------------------------------------------------------------

// Lowers every 64-bit integer operation the shader's option word selects.
bool nir_pass_lower_int64(nir_shader_ir *shader);
// Lowers only the conversions between 64-bit integers and floats (when the word selects them).
bool nir_pass_lower_int64_conversions(nir_shader_ir *shader);
// data: the shader's nir_compiler_options (or none, which selects nothing).
bool nir_int64_lower_filter(const nir_insn *insn, const void *data);
bool nir_int64_conversion_filter(const nir_insn *insn, const void *data);
nir_value *nir_int64_lower_instr(nir_build_ctx *b, nir_insn *insn, void *data);

// Building blocks on 64-bit values (x, y); results that are 64-bit integers are packed from
// their words. The 32-bit shift counts are taken modulo 64.
nir_value *nir_int64_build_iand(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y);
// bcsel of a boolean between two 64-bit values, word by word.
nir_value *nir_int64_build_select(nir_build_ctx *b, nir_value *c, nir_value *x, nir_value *y);
nir_value *nir_int64_build_iadd(nir_build_ctx *b, nir_value *x, nir_value *y);
nir_value *nir_int64_build_isub(nir_build_ctx *b, nir_value *x, nir_value *y);
// op: ieq, ine, ilt, ige, ult or uge; a one-bit result.
nir_value *nir_int64_build_compare(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y);
nir_value *nir_int64_build_i2i64(nir_build_ctx *b, nir_value *x);
nir_value *nir_int64_build_b2i64(nir_build_ctx *b, nir_value *x);
nir_value *nir_int64_build_iabs(nir_build_ctx *b, nir_value *x, uint32_t lowering);
nir_value *nir_int64_build_ufind_msb(nir_build_ctx *b, nir_value *x);
nir_value *nir_int64_build_mul_high(nir_build_ctx *b, nir_value *x, nir_value *y, bool is_signed);
// Restoring division of unsigned n by d: quotient and remainder (division by 0 gives all ones
// and n). Builds an if.
void nir_int64_build_udivmod(nir_build_ctx *b, nir_value *n, nir_value *d, nir_value **quotient,
                             nir_value **remainder);
nir_value *nir_int64_build_ishl(nir_build_ctx *b, nir_value *x, nir_value *s);
nir_value *nir_int64_build_ushr(nir_build_ctx *b, nir_value *x, nir_value *s);
nir_value *nir_int64_build_ishr(nir_build_ctx *b, nir_value *x, nir_value *s);
// A 64-bit integer converted to a float of bit_size, rounded to nearest even (or toward zero
// when the shader's float controls ask it); the 64-bit operations it needs are built already
// lowered for the families the lowering word selects.
nir_value *nir_int64_build_to_float(nir_build_ctx *b, nir_value *x, unsigned bit_size,
                                    bool is_signed, uint32_t lowering);
// f2u64 or f2i64 of a float of any bit size.
nir_value *nir_int64_build_float_to_int(nir_build_ctx *b, nir_value *x, bool is_signed);
// A 64-bit subgroup operation done on each word: (low result, high result).
nir_value *nir_int64_split_subgroup_op(nir_build_ctx *b, nir_intrinsic_insn *in, nir_value *x);

// ---- Double-precision lowering --------------------------------------------------------------

// What the per-instruction callbacks of the double lowering receive.
struct nir_fp64_lower_state {
   // The soft-float library (one function per double operation on 64-bit integers), or none.
   nir_shader_ir *softfp64;
   uint32_t options; // nir_fp64_lower_bits
};

// Replaces the 64-bit float operations the option word selects: by their inline expansion, or
// under nir_fp64_full_software by the library function for the opcode. Without a library the
// call-out is skipped; an opcode the library lacks is reported and left as it is.
bool nir_pass_lower_doubles(nir_shader_ir *shader, nir_shader_ir *softfp64, uint32_t options);
bool nir_fp64_lower_filter(const nir_insn *insn, const void *data);
nir_value *nir_fp64_lower_instr(nir_build_ctx *b, nir_insn *insn, void *data);

// Building blocks on 64-bit floats.
// The 11-bit biased exponent, as a 32-bit value.
nir_value *nir_fp64_get_exponent(nir_build_ctx *b, nir_value *x);
// x with its exponent field replaced by the low 11 bits of e.
nir_value *nir_fp64_set_exponent(nir_build_ctx *b, nir_value *x, nir_value *e);
// ffma where the back end has a fused multiply-add it prefers at the bit size, else fmul and fadd.
nir_value *nir_fp64_build_fma(nir_build_ctx *b, nir_value *x, nir_value *y, nir_value *z);
// The zero with x's sign when signed zeros are preserved, else +0.0.
nir_value *nir_fp64_signed_zero(nir_build_ctx *b, nir_value *x);
// fmin (compare flt) or fmax (compare fge): a NaN in y gives x.
nir_value *nir_fp64_build_minmax(nir_build_ctx *b, uint32_t compare_op, nir_value *x, nir_value *y);
// The special cases of a reciprocal r of x whose biased result exponent is e.
nir_value *nir_fp64_fix_inverse(nir_build_ctx *b, nir_value *r, nir_value *x, nir_value *e);
nir_value *nir_fp64_build_sqrt_rsq(nir_build_ctx *b, nir_value *x, bool sqrt);
// The inline expansion of an opcode on plain operands, or none when it has none.
nir_value *nir_fp64_expand(nir_build_ctx *b, uint32_t op, nir_value *const *operands);
