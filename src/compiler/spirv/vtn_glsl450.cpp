// The GLSL.std.450 extended instruction set: most instructions are one ALU instruction; the
// transcendental, geometric and matrix ones expand into small expressions through the math
// builders; interpolation becomes an intrinsic on the interpolant's deref.
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/lower/nir_math_builders.h"
#include "compiler/spirv/vtn_alu_builders.h"
#include "compiler/spirv/vtn_private.h"

namespace {

using namespace vtn_build;

// Bits of the builder's fp_math_ctrl. They are switched on around instructions whose result
// depends on infinities or NaNs, which fast math could otherwise assume away.
constexpr uint32_t PRESERVE_INF = 0x2;
constexpr uint32_t PRESERVE_NAN = 0x4;
constexpr double LN2 = 0.6931471805599453;

// e^v as fexp2(v * log2(e)).
nir_value *fexp(vtn_translator *b, nir_value *v)
{
  return alu1(b, nir_op_fexp2, alu2(b, nir_op_fmul, v, fimm(b, 1.4426950408889634, v)));
}

// ln(v) = log2(v) * ln(2); for v = 8 that is 3 * 0.6931 = 2.079.
nir_value *flog(vtn_translator *b, nir_value *v)
{
  return alu2(b, nir_op_fmul, alu1(b, nir_op_flog2, v), fimm(b, LN2, v));
}

// The opcode follows x's component count, so both operands must have the same number of
// components.
nir_value *dot(vtn_translator *b, nir_value *x, nir_value *y)
{
  return alu2(b, nir_fdot_opcode(x->num_components), x, y);
}

// A mask with only the top bit set, such as 0x8000 for 16 bits. It is an integer constant of x's
// width, ready for the bitwise operations in modf_of.
nir_value *sign_bit(vtn_translator *b, const nir_value *x)
{
  const unsigned bits = x->bit_size;
  return nir_builder_imm_int(&b->nb, bits == 1 ? 1 : 1ull << (bits - 1), bits);
}

// Computes (e^x - e^-x) / (e^x + e^-x) on a clamped x. Without the clamp a large x would make e^x
// infinite and the quotient inf / inf, a NaN; at the limits the result has already reached 1 or -1
// to within rounding for 16 and 32 bits.
nir_value *tanh_of(vtn_translator *b, nir_value *x)
{
  const double limit = x->bit_size <= 16 ? 4.2 : 10.0;
  nir_value *c = alu2(b, nir_op_fmin, alu2(b, nir_op_fmax, x, fimm(b, -limit, x)), fimm(b, limit, x));
  // False for zero and for NaN. The select below then returns x * 1.0, which keeps the sign of
  // -0.0 and passes a NaN on, where the clamp and the quotient could lose either. The controls
  // stop the comparison from being simplified as if NaN could not occur.
  nir_value *k = with_controls(b, PRESERVE_INF | PRESERVE_NAN, [&] {
    return alu2(b, nir_op_flt, fimm(b, 0.0, x), alu1(b, nir_op_fabs, x));
  });
  nir_value *ep = fexp(b, c), *en = fexp(b, alu1(b, nir_op_fneg, c));
  nir_value *t = alu2(b, nir_op_fdiv, alu2(b, nir_op_fsub, ep, en), alu2(b, nir_op_fadd, ep, en));
  return alu3(b, nir_op_bcsel, k, t, alu2(b, nir_op_fmul, x, fimm(b, 1.0, x)));
}

nir_value *ldexp_of(vtn_translator *b, nir_value *x, nir_value *e)
{
  // The ldexp opcode is given a 32-bit exponent. Plain truncation would turn 2^32 + 1 into 1, so a
  // 64-bit exponent is first clamped to the signed 32-bit range; the sign and the huge magnitude
  // survive.
  if (e->bit_size == 64)
    e = alu2(b, nir_op_imin,
             alu2(b, nir_op_imax, e, nir_builder_imm_int(&b->nb, (uint64_t)INT64_C(-2147483648), 64)),
             nir_builder_imm_int(&b->nb, 2147483647, 64));
  // Narrower exponents are converted as signed integers, so a 16-bit -3 stays -3.
  if (e->bit_size != 32)
    e = nir_builder_type_conversion(&b->nb, e, nir_type_int, nir_type_int32, 0);
  return alu2(b, nir_op_ldexp, x, e);
}

nir_value *refract_of(vtn_translator *b, nir_value *i, nir_value *n, nir_value *eta)
{
  // Eta is a separate scalar operand whose width may differ from the vectors'; the arithmetic
  // below needs one common width.
  if (eta->bit_size != i->bit_size)
    eta = nir_builder_type_conversion(&b->nb, eta, nir_type_float,
                                      (nir_alu_type_code)(nir_type_float | i->bit_size), 0);
  nir_value *d = dot(b, n, i);
  // k = 1 - eta * eta * (1 - d * d), where d = dot(n, i). With eta = 1.5 and d = -0.6 this is 1 -
  // 2.25 * 0.64 = -0.44.
  nir_value *k = alu3(b, nir_op_ffma_weak, alu1(b, nir_op_fneg, eta),
                      alu2(b, nir_op_fmul, eta,
                           alu3(b, nir_op_ffma_weak, alu1(b, nir_op_fneg, d), d, fimm(b, 1.0, d))),
                      fimm(b, 1.0, d));
  // The refracted vector is eta * i - (eta * d + sqrt(k)) * n, written as one fused multiply-add
  // with the factor negated.
  nir_value *r = alu3(b, nir_op_ffma_weak,
                      alu1(b, nir_op_fneg,
                           alu3(b, nir_op_ffma_weak, eta, d, alu1(b, nir_op_fsqrt, k))),
                      n, alu2(b, nir_op_fmul, eta, i));
  // A negative k means total internal reflection, for which the result is the zero vector. The
  // square root of that k was still built above, but the select discards it.
  return alu3(b, nir_op_bcsel, alu2(b, nir_op_flt, k, fimm(b, 0.0, k)), fimm(b, 0.0, r), r);
}

// The fraction and whole part of Modf: the sign of x kept on both.
void modf_of(vtn_translator *b, nir_value *x, nir_value **fract, nir_value **whole)
{
  // Works on the magnitude and puts the sign bit back with OR, which is valid because fabs leaves
  // that bit clear. For x = -2.5 the parts are -0.5 and -2.0; for -0.25 the whole part is -0.0.
  nir_value *s = alu2(b, nir_op_iand, x, sign_bit(b, x));
  nir_value *a = alu1(b, nir_op_fabs, x);
  // Infinity minus its floor would be a NaN, so an infinite x gets a zero of the same sign as its
  // fraction while the whole part stays infinite. The test compares bit patterns as integers and
  // so does not depend on float controls.
  nir_value *is_inf = alu2(b, nir_op_ieq, a, fimm(b, __builtin_inf(), a));
  *fract = alu3(b, nir_op_bcsel, is_inf, s, alu2(b, nir_op_ior, s, alu1(b, nir_op_ffract, a)));
  *whole = alu2(b, nir_op_ior, s, alu1(b, nir_op_ffloor, a));
}

// Used for the instructions that return a second result through a pointer. The value goes in the
// tree's top-level def, so the pointee must be a scalar or vector.
void store_through(vtn_translator *b, uint32_t ptr_id, nir_value *v)
{
  vtn_pointer *ptr = vtn_value_of_kind(b, ptr_id, vtn_value_type_pointer)->pointer;
  vtn_assert(b, ptr->type->pointed && ptr->type->pointed->type);
  vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, ptr->type->pointed->type);
  tree->def = v;
  vtn_pointer_store_value(b, tree, ptr, 0);
}

// The columns of a square matrix value.
unsigned matrix_columns(vtn_translator *b, uint32_t id, nir_value **cols)
{
  vtn_ssa_tree *m = vtn_get_ssa_value(b, id);
  // The callers hold the columns in arrays of four, so the size check also keeps the loop below
  // within cols.
  vtn_fail_if(b, !glsl_type_is_matrix(m->type) || m->type->matrix_columns != m->type->vector_elements ||
                   m->type->matrix_columns < 2 || m->type->matrix_columns > 4,
              "The operand of a matrix instruction must be a square matrix of 2 to 4 columns");
  const unsigned n = m->type->matrix_columns;
  for (unsigned i = 0; i < n; i++)
    cols[i] = m->elems[i]->def;
  return n;
}

nir_value *vtn_glsl450_matrix_determinant(vtn_translator *b, nir_value *const *cols, unsigned n);

// The determinant of the matrix left after removing one row and one column, without the cofactor's
// sign. It and vtn_glsl450_matrix_determinant call each other on ever smaller matrices, 4 to 3 to
// 2, and the 2x2 case ends the recursion with a single element.
nir_value *vtn_glsl450_matrix_minor(vtn_translator *b, nir_value *const *cols, unsigned n,
                                    unsigned row, unsigned col)
{
  // Removing row and col from a 2x2 matrix leaves the element at the other row of the other
  // column.
  if (n == 2)
    return nir_builder_channel_of(&b->nb, cols[1 - col], 1 - row);
  nir_value *sub[3];
  unsigned k = 0;
  for (unsigned c = 0; c < n; c++) {
    if (c == col)
      continue;
    nir_scalar_pick picks[3] = {};
    unsigned m = 0;
    for (unsigned r = 0; r < n; r++) {
      if (r != row)
        picks[m++] = {cols[c], r};
    }
    // Each kept column is rebuilt with n - 1 components, in the original row order; changing that
    // order would flip the sign of the result.
    sub[k++] = nir_builder_vec_from_scalars(&b->nb, picks, n - 1);
  }
  return vtn_glsl450_matrix_determinant(b, sub, n - 1);
}

// Expands along the first column: each of its elements is multiplied by its minor, with signs + -
// + -. For the columns (1, 2) and (3, 4) the minors are (4, 3), the products 4 and 6, and the
// result 4 - 6 = -2.
nir_value *vtn_glsl450_matrix_determinant(vtn_translator *b, nir_value *const *cols, unsigned n)
{
  nir_scalar_pick minors[4] = {};
  for (unsigned i = 0; i < n; i++)
    minors[i] = {vtn_glsl450_matrix_minor(b, cols, n, i, 0), 0};
  nir_value *p = alu2(b, nir_op_fmul, nir_builder_vec_from_scalars(&b->nb, minors, n), cols[0]);
  auto c = [&](unsigned i) { return nir_builder_channel_of(&b->nb, p, i); };
  // The four-component case is grouped as (c0 - c1) + (c2 - c3), which gives the alternating
  // signs.
  nir_value *r = alu2(b, nir_op_fsub, c(0), c(1));
  if (n == 3)
    r = alu2(b, nir_op_fadd, r, c(2));
  else if (n == 4)
    r = alu2(b, nir_op_fadd, r, alu2(b, nir_op_fsub, c(2), c(3)));
  return r;
}

// The inverse is the transposed cofactor matrix times 1 / determinant. The determinant's
// reciprocal is built once and scales each column.
void matrix_inverse(vtn_translator *b, const uint32_t *w)
{
  nir_value *cols[4];
  const unsigned n = matrix_columns(b, w[5], cols);
  nir_value *r = alu1(b, nir_op_frcp, vtn_glsl450_matrix_determinant(b, cols, n));
  vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, vtn_get_type(b, w[1])->type);
  // The loops write n columns into the tree, so the declared result type must have that many.
  vtn_fail_if(b, !glsl_type_is_matrix(tree->type) || tree->type->matrix_columns != n,
              "The result of MatrixInverse must be a matrix of the operand's shape");
  for (unsigned i = 0; i < n; i++) {
    nir_scalar_pick comps[4] = {};
    for (unsigned j = 0; j < n; j++) {
      // Here i is the column of the result but the row taken out of the operand; this swap is the
      // transpose. For the columns (1, 2) and (3, 4), i = 0 gives (4, -2), and times -1/2 that is
      // the first column (-2, 1).
      nir_value *c = vtn_glsl450_matrix_minor(b, cols, n, i, j);
      // The cofactor sign is negative where row plus column is odd.
      if ((i + j) & 1)
        c = alu1(b, nir_op_fneg, c);
      comps[j] = {c, 0};
    }
    tree->elems[i]->def =
      alu2(b, nir_op_fmul, nir_builder_vec_from_scalars(&b->nb, comps, n), r);
  }
  vtn_set_ssa_result(b, w[2], tree);
}

void interpolate(vtn_translator *b, uint32_t number, const uint32_t *w, uint32_t count)
{
  // Indexed by number - 76, so the order must follow the instruction numbers 76 to 78.
  static const uint32_t intrinsics[] = {nir_intrinsic_interp_deref_at_centroid,
                                        nir_intrinsic_interp_deref_at_sample,
                                        nir_intrinsic_interp_deref_at_offset};
  nir_value *operand = nullptr;
  // Centroid interpolation has no extra operand; the other two take the sample index or the offset
  // from w[6].
  if (number != 76) {
    vtn_fail_if(b, count < 7, "GLSLstd450 interpolation at a sample or offset needs its operand");
    operand = vtn_get_scalar_or_vector_def(b, w[6]);
  }
  vtn_set_def_result(b, w[2], vtn_emit_interpolation(b, intrinsics[number - 76], w[5], operand, false));
}

// The ALU instructions of the set.
void build_alu(vtn_translator *b, uint32_t number, const uint32_t *w, uint32_t count)
{
  const vtn_type *res_type = vtn_get_type(b, w[1]);
  vtn_value_at(b, w[2]);
  // RelaxedPrecision results are computed in 16 bits, except where the bits are the point
  // (Modf, Frexp and the packing group).
  const bool mediump = vtn_value_is_relaxed_precision(b, w[2]) && number != 35 && number != 36 &&
                       number != 51 && number != 52 && (number < 54 || number > 65);
  nir_value *src[3] = {};
  // At most three operands are read. A pointer operand, such as the output of Modf or Frexp, has
  // no value to load, so its slot stays null and the case reads the id from w[6] itself.
  for (uint32_t i = 5; i < count && i < 8; i++) {
    if (vtn_value_at(b, w[i])->value_type == vtn_value_type_pointer)
      continue;
    src[i - 5] = vtn_get_scalar_or_vector_def(b, w[i]);
    if (mediump) {
      const unsigned kind = glsl_get_base_kind(vtn_get_ssa_value(b, w[i])->type);
      src[i - 5] = vtn_mediump_downconvert(&b->nb, kind, src[i - 5]);
    }
  }
  vtn_fail_if(b, !res_type->type, "The result type of an extended instruction must have values");
  vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, res_type->type);
  nir_value *x = src[0], *y = src[1], *z = src[2];
  // Turns an absent operand, or a pointer where a value belongs, into a translation failure before
  // a null source reaches a builder.
  auto need = [&](unsigned n) {
    for (unsigned i = 0; i < n; i++)
      vtn_fail_if(b, !src[i], "GLSLstd450 instruction %u is missing operand %u", number, i);
  };
  auto one_op = [&](uint32_t op) {
    need(1);
    return alu1(b, op, x);
  };
  auto two_op = [&](uint32_t op) {
    need(2);
    return alu2(b, op, x, y);
  };
  nir_value *r = nullptr;
  switch (number) {
  // Round leaves the direction of a .5 fraction to the implementation, so it can share RoundEven's
  // opcode: 2.5 becomes 2 and 3.5 becomes 4.
  case 1: case 2: r = one_op(nir_op_fround_even); break;
  case 3: r = one_op(nir_op_ftrunc); break;
  case 4: r = one_op(nir_op_fabs); break;
  case 5: r = one_op(nir_op_iabs); break;
  case 6: r = one_op(nir_op_fsign); break;
  case 7: r = one_op(nir_op_isign); break;
  case 8: r = one_op(nir_op_ffloor); break;
  case 9: r = one_op(nir_op_fceil); break;
  case 10: r = one_op(nir_op_ffract); break;
  case 11: need(1); r = alu2(b, nir_op_fmul, x, fimm(b, 0.017453292519943295, x)); break;
  case 12: need(1); r = alu2(b, nir_op_fmul, x, fimm(b, 57.29577951308232, x)); break;
  case 13: r = one_op(nir_op_fsin); break;
  case 14: r = one_op(nir_op_fcos); break;
  case 15: need(1); r = alu2(b, nir_op_fdiv, alu1(b, nir_op_fsin, x), alu1(b, nir_op_fcos, x)); break;
  case 16: need(1); r = nir_emit_asin(&b->nb, x); break;
  case 17: need(1); r = nir_emit_acos(&b->nb, x); break;
  case 18: need(1); r = nir_emit_atan(&b->nb, x); break;
  // sinh and cosh differ only in subtracting or adding e^-x; both halve the result.
  case 19: case 20: {
    need(1);
    nir_value *ep = fexp(b, x), *en = fexp(b, alu1(b, nir_op_fneg, x));
    r = alu2(b, nir_op_fmul, alu2(b, number == 19 ? nir_op_fsub : nir_op_fadd, ep, en),
             fimm(b, 0.5, x));
    break;
  }
  case 21: need(1); r = tanh_of(b, x); break;
  case 22:
    need(1);
    // asinh is odd, so the logarithm is taken of |x| and the sign multiplied back. Using a large
    // negative x directly would cancel in x + sqrt(x * x + 1) and lose precision.
    r = alu2(b, nir_op_fmul, alu1(b, nir_op_fsign, x),
             flog(b, alu2(b, nir_op_fadd, alu1(b, nir_op_fabs, x),
                          alu1(b, nir_op_fsqrt, alu3(b, nir_op_ffma_weak, x, x, fimm(b, 1.0, x))))));
    break;
  case 23:
    need(1);
    // acosh(x) = ln(x + sqrt(x * x - 1)).
    r = flog(b, alu2(b, nir_op_fadd, x,
                     alu1(b, nir_op_fsqrt, alu3(b, nir_op_ffma_weak, x, x, fimm(b, -1.0, x)))));
    break;
  case 24:
    need(1);
    // atanh(x) = 0.5 * ln((1 + x) / (1 - x)); for x = 0.5 that is 0.5 * ln(3) = 0.549.
    r = alu2(b, nir_op_fmul,
             flog(b, alu2(b, nir_op_fdiv, alu2(b, nir_op_fadd, x, fimm(b, 1.0, x)),
                          alu2(b, nir_op_fsub, fimm(b, 1.0, x), x))),
             fimm(b, 0.5, x));
    break;
  case 25: need(2); r = nir_emit_atan2(&b->nb, x, y); break;
  case 26: r = two_op(nir_op_fpow); break;
  case 27: need(1); r = fexp(b, x); break;
  case 28: need(1); r = flog(b, x); break;
  case 29: r = one_op(nir_op_fexp2); break;
  case 30: r = one_op(nir_op_flog2); break;
  case 31: r = one_op(nir_op_fsqrt); break;
  case 32: r = one_op(nir_op_frsq); break;
  case 35: case 36: {
    need(1);
    nir_value *fract, *whole;
    modf_of(b, x, &fract, &whole);
    // Both forms share the computation; number 35 stores the whole part through a pointer and
    // returns the fraction, number 36 returns both in a struct with the fraction first.
    if (number == 35) {
      vtn_fail_if(b, count < 7, "Modf needs the pointer to its whole part");
      store_through(b, w[6], whole);
      r = fract;
      break;
    }
    vtn_fail_if(b, !glsl_type_is_struct_or_interface(tree->type) || glsl_type_length(tree->type) < 2,
                "The result of %s must be a struct of two members", number == 52 ? "FrexpStruct" : "ModfStruct");
    tree->elems[0]->def = fract;
    tree->elems[1]->def = whole;
    break;
  }
  case 37: case 40:
    // The changed controls are not put back here; vtn_glsl450_handle_instruction resets them after
    // the instruction.
    b->nb.fp_math_ctrl |= PRESERVE_INF;
    r = two_op(number == 37 ? nir_op_fmin : nir_op_fmax);
    break;
  case 79: case 80:
    // These variants must return the other operand when one is a NaN, so NaNs have to be preserved
    // for the opcode to see them.
    b->nb.fp_math_ctrl |= PRESERVE_INF | PRESERVE_NAN;
    r = two_op(number == 79 ? nir_op_fmin : nir_op_fmax);
    break;
  case 38: r = two_op(nir_op_umin); break;
  case 39: r = two_op(nir_op_imin); break;
  case 41: r = two_op(nir_op_umax); break;
  case 42: r = two_op(nir_op_imax); break;
  case 43: case 81: {
    need(3);
    const uint32_t saved = b->nb.fp_math_ctrl;
    b->nb.fp_math_ctrl = number == 43 ? PRESERVE_INF : saved | PRESERVE_INF | PRESERVE_NAN;
    r = alu2(b, nir_op_fmin, alu2(b, nir_op_fmax, x, y), z);
    b->nb.fp_math_ctrl = saved;
    break;
  }
  // The maximum comes first, so if the lower bound y exceeds the upper bound z, the result is z.
  // The signed clamp below behaves the same way.
  case 44: need(3); r = alu2(b, nir_op_umin, alu2(b, nir_op_umax, x, y), z); break;
  case 45: need(3); r = alu2(b, nir_op_imin, alu2(b, nir_op_imax, x, y), z); break;
  case 46: need(3); r = alu3(b, nir_op_flrp, x, y, z); break;
  case 48: {
    need(2);
    // Here x is the edge and y the value. slt gives 1 where the value is below the edge, and
    // subtracting it from 1 gives step: a value equal to the edge yields 1 - 0 = 1.
    nir_value *lt = with_controls(b, PRESERVE_INF | PRESERVE_NAN,
                                  [&] { return alu2(b, nir_op_slt, y, x); });
    r = alu2(b, nir_op_fsub, fimm(b, 1.0, lt), lt);
    break;
  }
  case 49: need(3); r = nir_emit_smoothstep(&b->nb, x, y, z); break;
  case 50: need(3); r = alu3(b, nir_op_ffma_weak, x, y, z); break;
  case 51:
    need(1);
    vtn_fail_if(b, count < 7, "Frexp needs the pointer to its exponent");
    store_through(b, w[6], alu1(b, nir_op_frexp_exp, x));
    r = alu1(b, nir_op_frexp_sig, x);
    break;
  case 52:
    need(1);
    vtn_fail_if(b, !glsl_type_is_struct_or_interface(tree->type) || glsl_type_length(tree->type) < 2,
                "The result of %s must be a struct of two members", number == 52 ? "FrexpStruct" : "ModfStruct");
    tree->elems[0]->def = alu1(b, nir_op_frexp_sig, x);
    tree->elems[1]->def = alu1(b, nir_op_frexp_exp, x);
    break;
  case 53: need(2); r = ldexp_of(b, x, y); break;
  case 54: r = one_op(nir_op_pack_snorm_4x8); break;
  case 55: r = one_op(nir_op_pack_unorm_4x8); break;
  case 56: r = one_op(nir_op_pack_snorm_2x16); break;
  case 57: r = one_op(nir_op_pack_unorm_2x16); break;
  case 58: r = one_op(nir_op_pack_half_2x16); break;
  case 59: r = one_op(nir_op_pack_64_2x32); break;
  case 60: r = one_op(nir_op_unpack_snorm_2x16); break;
  case 61: r = one_op(nir_op_unpack_unorm_2x16); break;
  case 62: r = one_op(nir_op_unpack_half_2x16); break;
  case 63: r = one_op(nir_op_unpack_snorm_4x8); break;
  case 64: r = one_op(nir_op_unpack_unorm_4x8); break;
  case 65: r = one_op(nir_op_unpack_64_2x32); break;
  case 66: need(1); r = nir_emit_length(&b->nb, x); break;
  case 67: need(2); r = nir_emit_length(&b->nb, alu2(b, nir_op_fsub, x, y)); break;
  case 68:
    need(2);
    vtn_fail_if(b, x->num_components != 3 || y->num_components != 3,
                "Cross takes two three-component vectors");
    r = nir_emit_cross_vec3(&b->nb, x, y);
    break;
  case 69: need(1); r = alu2(b, nir_op_fdiv, x, nir_emit_length(&b->nb, x)); break;
  case 70:
    need(3);
    r = alu3(b, nir_op_bcsel, alu2(b, nir_op_flt, dot(b, z, y), fimm(b, 0.0, x)), x,
             alu1(b, nir_op_fneg, x));
    break;
  case 71:
    need(2);
    r = alu3(b, nir_op_ffma_weak, alu1(b, nir_op_fneg, y),
             alu2(b, nir_op_fmul, dot(b, x, y), fimm(b, 2.0, x)), x);
    break;
  case 72: need(3); r = refract_of(b, x, y, z); break;
  case 73: r = one_op(nir_op_find_lsb); break;
  case 74: r = one_op(nir_op_ifind_msb); break;
  case 75: r = one_op(nir_op_ufind_msb); break;
  default: vtn_fail(b, "No NIR equivalent");
  }
  // Only the two struct-returning cases leave r null. For the rest, the component count must match
  // the declared type, since later users rely on the tree's type; a scalar type counts as one
  // component.
  if (r) {
    vtn_fail_if(b, !glsl_type_is_vector_or_scalar(tree->type) ||
                     r->num_components != (tree->type->vector_elements ? tree->type->vector_elements : 1),
                "The result of GLSLstd450 instruction %u does not match its result type", number);
    tree->def = r;
  }
  // Operands were narrowed on entry, so the result is widened here, before it is published under
  // the id with its declared type.
  if (mediump)
    tree = vtn_mediump_upconvert_tree(b, tree);
  vtn_set_ssa_result(b, w[2], tree);
}

} // namespace

// Interpolates what a pointer refers to. When the pointer selects one component of a vector, the
// whole vector is interpolated and the component extracted afterwards, because the intrinsic is to
// work on the vector's deref and not on a component's.
nir_value *vtn_emit_interpolation(vtn_translator *b, uint32_t intrinsic, uint32_t pointer_id,
                                  nir_value *operand, bool undef_at_top)
{
  nir_deref_insn *deref = vtn_pointer_resolve_deref(
    b, vtn_value_of_kind(b, pointer_id, vtn_value_type_pointer)->pointer);
  nir_deref_insn *element = nullptr;
  if (deref->deref_type == nir_deref_type_array) {
    nir_insn *p = nir_value_producer(deref->parent.value);
    // An array deref also occurs on real arrays, which are left as they are; only a parent of
    // vector type makes this a component access.
    if (p->kind == nir_insn_deref && glsl_type_is_numeric_vector(nir_insn_as_deref(p)->type)) {
      element = deref;
      deref = nir_insn_as_deref(p);
    }
  }
  nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, intrinsic);
  in->src[0].value = &deref->def;
  if (operand)
    in->src[1].value = operand;
  const unsigned n = deref->type->vector_elements ? deref->type->vector_elements : 1;
  in->num_components = (uint8_t)n;
  nir_value_setup(&in->insn, &in->def, n, nir_var_value_bit_size(deref->type));
  nir_builder_emit_instr(&b->nb, &in->insn);
  if (!element)
    return &in->def;
  nir_value *index = element->arr.index.value;
  uint64_t c = 0;
  // A constant index needs one channel only. An index past the end, such as 5 into a vec4, gives
  // an undefined scalar instead of an invalid channel read.
  if (nir_value_const_u64(index, &c)) {
    if (c < n)
      return nir_builder_channel_of(&b->nb, &in->def, (unsigned)c);
    if (!undef_at_top)
      return nir_builder_undef(&b->nb, 1, in->def.bit_size);
    // At the top of the body the undef dominates each later use, wherever the current cursor is.
    nir_undef_insn *u = nir_undef_alloc(b->shader, 1, in->def.bit_size);
    vtn_fail_if(b, !u, "Out of memory");
    nir_builder_emit_at_impl_top(&b->nb, &u->insn);
    return &u->def;
  }
  // A dynamic index cannot name a channel, so all components are extracted and one is selected at
  // run time.
  nir_value *comps[16];
  vtn_assert(b, n <= 16);
  for (unsigned i = 0; i < n; i++)
    comps[i] = nir_builder_channel_of(&b->nb, &in->def, i);
  return nir_select_from_value_array(&b->nb, comps, n, index);
}

bool vtn_glsl450_handle_instruction(vtn_translator *b, uint32_t number, const uint32_t *w,
                                    uint32_t count)
{
  if (count > 5)
    vtn_value_at(b, w[5]);
  // The controls must be in place before any instruction is built, since the builder applies them
  // to what it emits. They are derived from the result and, if there is one, the first operand.
  vtn_set_fp_math_ctrl_for_alu(b, vtn_value_at(b, w[2]),
                               count > 5 ? vtn_value_at(b, w[5]) : nullptr);
  switch (number) {
  case 33: {
    nir_value *cols[4];
    const unsigned n = matrix_columns(b, w[5], cols);
    vtn_set_def_result(b, w[2], vtn_glsl450_matrix_determinant(b, cols, n));
    break;
  }
  case 34: matrix_inverse(b, w); break;
  case 76: case 77: case 78: interpolate(b, number, w, count); break;
  default: build_alu(b, number, w, count); break;
  }
  // Ends the effect of this instruction's controls, including the bits that the min and max cases
  // add, so they do not leak into the next instruction.
  b->nb.fp_math_ctrl = nir_fp_fast_math;
  return true;
}
