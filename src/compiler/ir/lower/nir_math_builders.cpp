// Branch-free expansions of built-in math functions into ALU instructions: arcsine,
// arccosine, arctangent with one and two operands, cross products, length, normalisation with
// overflow protection, smooth step and the joining of integer halves. Every special case is a
// bcsel, so a builder never changes the blocks it is called in.
#include "compiler/ir/lower/nir_math_builders.h"

namespace {

nir_value *alu1(nir_build_ctx *b, uint32_t op, nir_value *a)
{
   return nir_builder_alu_1src(b, op, a);
}

nir_value *alu2(nir_build_ctx *b, uint32_t op, nir_value *a, nir_value *c)
{
   return nir_builder_alu_2src(b, op, a, c);
}

nir_value *alu3(nir_build_ctx *b, uint32_t op, nir_value *a, nir_value *c, nir_value *d)
{
   return nir_builder_alu_3src(b, op, a, c, d);
}

nir_value *fconst(nir_build_ctx *b, double v, unsigned bits)
{
   return nir_builder_imm_float(b, v, bits);
}

// A double held by its bit pattern.
double double_of(uint64_t bits)
{
   double d;
   static_assert(sizeof d == sizeof bits);
   __builtin_memcpy(&d, &bits, sizeof d);
   return d;
}

// A float held by its bit pattern, widened.
double float_of(uint32_t bits)
{
   float f;
   __builtin_memcpy(&f, &bits, sizeof f);
   return f;
}

// The single-precision value of pi/2, used at every bit size by the arcsine and arccosine.
const double HALF_PI_F32 = double_of(0x3FF921FB60000000ull);
// Pi/2 in full double precision, for the two arctangents. It differs from HALF_PI_F32 in the bits
// a float cannot hold, so the two are not interchangeable.
const double HALF_PI = double_of(0x3FF921FB54442D18ull);

// Builds a three-component vector from the chosen components of v; the cross product uses it for
// its rotated operands.
nir_value *swizzle3(nir_build_ctx *b, nir_value *v, unsigned c0, unsigned c1, unsigned c2)
{
   nir_scalar_pick picks[3] = {{v, c0}, {v, c1}, {v, c2}};
   return nir_builder_vec_from_scalars(b, picks, 3);
}

// A byte switch of the shader's compiler options; a shader without options has none set.
bool option_set(const nir_build_ctx *b, uint8_t nir_compiler_options::*field)
{
   const nir_compiler_options *o = b->shader ? b->shader->options : nullptr;
   return o && o->*field;
}

// a * k0 + k1 with two constant operands: one multiply-add, or a multiply and an add when
// the options split such multiply-adds.
nir_value *ffma_two_constants(nir_build_ctx *b, nir_value *a, nir_value *k0, nir_value *k1)
{
   if (option_set(b, &nir_compiler_options::split_two_constant_ffma))
      return alu2(b, nir_op_fadd, alu2(b, nir_op_fmul, a, k0), k1);
   return alu3(b, nir_op_ffma_weak, a, k0, k1);
}

} // namespace

uint32_t nir_fdot_opcode(unsigned n)
{
   switch (n) {
   case 1: return nir_op_fmul;
   case 2: return nir_op_fdot2;
   case 3: return nir_op_fdot3;
   case 4: return nir_op_fdot4;
   case 5: return nir_op_fdot5;
   case 8: return nir_op_fdot8;
   default: return nir_op_fdot16;
   }
}

nir_value *nir_emit_copysign(nir_build_ctx *b, nir_value *m, nir_value *s)
{
   if (option_set(b, &nir_compiler_options::float_only_copysign)) {
      nir_value *mag = alu1(b, nir_op_fabs, m);
      // The test is a float comparison, so the sign bit itself is not looked at: -0.0 is not less
      // than zero and selects the positive magnitude.
      nir_value *neg = alu2(b, nir_op_flt, s, fconst(b, 0.0, s->bit_size));
      return alu3(b, nir_op_bcsel, neg, alu1(b, nir_op_fneg, mag), mag);
   }
   const unsigned bits = m->bit_size;
   // The mask holds just the sign bit. In 32 bits, m = 1.0 (0x3F800000) and s = -2.0 (0xC0000000)
   // give 0x3F800000 | 0x80000000 = 0xBF800000, which is -1.0.
   const uint64_t mask = 1ull << (bits - 1);
   return alu2(b, nir_op_ior, alu2(b, nir_op_iand, m, nir_builder_imm_int(b, ~mask, bits)),
               alu2(b, nir_op_iand, s, nir_builder_imm_int(b, mask, bits)));
}

// Computes sign(x) * (pi/2 - sqrt(1 - |x|) * p(|x|)), with p a cubic evaluated by Horner's rule
// from the highest coefficient down. At x = 1 the root is zero and the result is exactly the pi/2
// constant; working on |x| and multiplying by the sign at the end keeps the function odd.
nir_value *nir_emit_asin_core(nir_build_ctx *b, nir_value *x, bool piecewise)
{
   // The recursion runs once, because the widened value is 32 bits wide; the result is narrowed
   // again, so callers get back the size they passed in.
   if (x->bit_size == 16) {
      nir_value *r = nir_emit_asin_core(b, alu1(b, nir_op_f2f32, x), piecewise);
      return alu1(b, nir_op_f2f16, r);
   }
   const unsigned bits = x->bit_size;
   nir_value *a = alu1(b, nir_op_fabs, x);
   nir_value *p = ffma_two_constants(b, a, fconst(b, double_of(0xBF932DC60BE86B8Full), bits),
                                     fconst(b, double_of(0x3FB302C4D65E4606ull), bits));
   p = alu3(b, nir_op_ffma_weak, a, p, fconst(b, double_of(0xBFCB26908D815D63ull), bits));
   p = alu3(b, nir_op_ffma_weak, a, p, fconst(b, double_of(0x3FF921B485AE2A4Aull), bits));
   nir_value *root = alu1(b, nir_op_fsqrt, alu2(b, nir_op_fsub, fconst(b, 1.0, bits), a));
   nir_value *r = alu3(b, nir_op_ffma_weak, alu1(b, nir_op_fneg, root), p,
                       fconst(b, HALF_PI_F32, bits));
   nir_value *result = alu2(b, nir_op_fmul, alu1(b, nir_op_fsign, x), r);
   // The arccosine stops here: it subtracts this result from pi/2, so it does not need the extra
   // relative precision near zero.
   if (!piecewise)
      return result;
   // Near zero the main formula subtracts two almost equal numbers and loses relative precision,
   // so small arguments take x * (1 + x^2/6) instead. For x = 0.1 that is 0.1 * 1.001667 =
   // 0.1001667. Both forms are computed and the bcsel picks one.
   nir_value *x2 = alu2(b, nir_op_fmul, x, x);
   nir_value *f = ffma_two_constants(b, x2, fconst(b, double_of(0x3FC5555555555555ull), bits),
                                     fconst(b, 1.0, bits));
   nir_value *small = alu2(b, nir_op_fmul, x, f);
   nir_value *is_small =
      alu2(b, nir_op_flt, a, fconst(b, double_of(0x3FCB85DB0B53F119ull), bits));
   return alu3(b, nir_op_bcsel, is_small, small, result);
}

nir_value *nir_emit_asin(nir_build_ctx *b, nir_value *x)
{
   return nir_emit_asin_core(b, x, true);
}

nir_value *nir_emit_acos(nir_build_ctx *b, nir_value *x)
{
   nir_value *r = nir_emit_asin_core(b, x, false);
   // The constant must be the one nir_emit_asin_core uses: at x = 1 the arcsine is then exactly
   // this value and the difference is exactly zero. The size comes from r, which has the size of
   // x.
   return alu2(b, nir_op_fsub, fconst(b, HALF_PI_F32, r->bit_size), r);
}

// Reduces the argument to at most 1 in magnitude with atan(v) = pi/2 - atan(1/v), then evaluates
// an odd polynomial. For v = 2, u is 0.5, the polynomial gives 0.4636, the bias makes it -1.1072,
// and the final copysign turns that into 1.1072. An infinite v has a reciprocal of zero and ends
// at pi/2 with v's sign.
nir_value *nir_emit_atan(nir_build_ctx *b, nir_value *v)
{
   const unsigned bits = v->bit_size;
   nir_value *a = alu1(b, nir_op_fabs, v);
   nir_value *le1 = alu2(b, nir_op_fge, fconst(b, 1.0, bits), a);
   nir_value *u = alu3(b, nir_op_bcsel, le1, v, alu1(b, nir_op_frcp, v));
   nir_value *z = alu2(b, nir_op_fmul, u, u);
   static const uint32_t coeffs[] = {0x3D5BE101, 0xBDF0555D, 0x3E468BC1, 0xBEAA5476, 0x3F7FFEA5};
   nir_value *p = fconst(b, -0.012132321484386921, bits);
   // Horner's rule in z = u * u, so p holds just even powers of u; the later multiplication by |u|
   // makes the odd ones.
   for (uint32_t c : coeffs)
      p = alu3(b, nir_op_ffma_weak, p, z, fconst(b, float_of(c), bits));
   nir_value *bias = alu3(b, nir_op_bcsel, le1, fconst(b, 0.0, bits), fconst(b, -HALF_PI, bits));
   nir_value *t = alu3(b, nir_op_ffma_weak, alu1(b, nir_op_fabs, u), p, bias);
   // For |v| above 1, t is the negated result. Copysign drops that sign along with taking v's, so
   // no separate negation is needed.
   return nir_emit_copysign(b, t, v);
}

// Divides so that the angle is measured from the nearer side of the y axis: for x > 0 it takes
// atan(|y|/|x|), for x <= 0 it takes pi/2 + atan(|x|/|y|), and y's sign is put on last. For y = 2
// and x = -1, q is 0.5 and the sum is 1.5708 + 0.4636 = 2.0344.
nir_value *nir_emit_atan2(nir_build_ctx *b, nir_value *y, nir_value *x)
{
   const unsigned bits = x->bit_size;
   nir_value *zero = fconst(b, 0.0, bits), *one = fconst(b, 1.0, bits);
   nir_value *flip = alu2(b, nir_op_fge, zero, x);
   nir_value *ax = alu1(b, nir_op_fabs, x);
   nir_value *s = alu3(b, nir_op_bcsel, flip, ax, y);
   nir_value *t = alu3(b, nir_op_bcsel, flip, y, ax);
   nir_value *at_ = alu1(b, nir_op_fabs, t);
   // The reciprocal of a very large t would be a denormal, which hardware may flush to zero. A
   // quarter of t keeps it normal: in 16 bits 1/65504 is below the smallest normal value, while
   // 1/16376 is just above it. Scaling s by the same factor leaves the quotient unchanged.
   const double limit = bits < 32 ? 16384.0 : 1.0e18;
   nir_value *scale = alu3(b, nir_op_bcsel, alu2(b, nir_op_fge, at_, fconst(b, limit, at_->bit_size)),
                           fconst(b, 0.25, bits), fconst(b, 1.0, bits));
   nir_value *rcp = alu1(b, nir_op_frcp, alu2(b, nir_op_fmul, t, scale));
   nir_value *q = alu2(b, nir_op_fmul, alu1(b, nir_op_fabs, alu2(b, nir_op_fmul, s, scale)),
                       alu1(b, nir_op_fabs, rcp));
   // Equal magnitudes get a quotient of exactly 1, which also covers infinity over infinity, where
   // the division would give a NaN.
   nir_value *equal = alu2(b, nir_op_feq, alu1(b, nir_op_fabs, x), alu1(b, nir_op_fabs, y));
   nir_value *at = nir_emit_atan(b, alu3(b, nir_op_bcsel, equal, one, q));
   nir_value *flip_f = nir_builder_type_conversion(b, flip, nir_type_bool,
                                                   (nir_alu_type_code)(nir_type_float | bits), 0);
   nir_value *sum = alu3(b, nir_op_ffma_weak, flip_f, fconst(b, HALF_PI, bits), at);
   // Taking the minimum with rcp catches y = -0.0, which does not compare below zero. When x <= 0,
   // rcp is 1/y and becomes minus infinity, so y = -0.0 with x = -1 gives -pi. When x > 0, rcp
   // comes from |x|, is not negative, and the sign is decided by y alone.
   nir_value *neg = alu2(b, nir_op_flt, alu2(b, nir_op_fmin, y, rcp), zero);
   return alu3(b, nir_op_bcsel, neg, alu1(b, nir_op_fneg, sum), sum);
}

nir_value *nir_emit_cross_vec3(nir_build_ctx *b, nir_value *x, nir_value *y)
{
   // The rotated operands give x.yzx * y.zxy - x.zxy * y.yzx, the second product being negated
   // here so that the multiply-add below can add it. For (1, 0, 0) and (0, 1, 0) the third
   // component is 1 * 1 - 0 * 0 = 1.
   nir_value *neg = alu1(b, nir_op_fneg, alu2(b, nir_op_fmul, swizzle3(b, x, 2, 0, 1),
                                              swizzle3(b, y, 1, 2, 0)));
   return alu3(b, nir_op_ffma_weak, swizzle3(b, x, 1, 2, 0), swizzle3(b, y, 2, 0, 1), neg);
}

nir_value *nir_emit_cross_vec4(nir_build_ctx *b, nir_value *x, nir_value *y)
{
   nir_value *c = nir_emit_cross_vec3(b, x, y);
   nir_value *zero = fconst(b, 0.0, c->bit_size);
   nir_scalar_pick picks[4] = {{c, 0}, {c, 1}, {c, 2}, {zero, 0}};
   return nir_builder_vec_from_scalars(b, picks, 4);
}

nir_value *nir_emit_length(nir_build_ctx *b, nir_value *x)
{
   return alu1(b, nir_op_fsqrt, alu2(b, nir_fdot_opcode(x->num_components), x, x));
}

nir_value *nir_emit_normalize_scaled(nir_build_ctx *b, nir_value *v)
{
   // A scalar's direction is its sign, so no division or dot product is needed, and zero stays
   // zero.
   if (v->num_components == 1)
      return alu1(b, nir_op_fsign, v);
   const unsigned bits = v->bit_size;
   nir_value *zero = fconst(b, 0.0, bits), *one = fconst(b, 1.0, bits);
   nir_value *inf = fconst(b, __builtin_inf(), bits);
   nir_value *m = alu1(b, nir_op_fabs, v);
   nir_value *maxc = nir_builder_channel_of(b, m, 0);
   for (unsigned i = 1; i < v->num_components; i++)
      maxc = alu2(b, nir_op_fmax, maxc, nir_builder_channel_of(b, m, i));
   // After the division the largest component has magnitude 1, so the dot product lies between 1
   // and the component count and cannot overflow or underflow. In 32 bits (3e30, 4e30) would
   // square to infinity; scaled it is (0.75, 1), the dot product is 1.5625 and the result is (0.6,
   // 0.8).
   nir_value *sv = alu2(b, nir_op_fdiv, v, maxc);
   // With an infinite component the division would give NaNs, so infinities count as 1 and finite
   // components as 0, with their signs kept: (inf, 5, -inf) becomes (1, 0, -1) before the final
   // scaling.
   nir_value *iv = nir_emit_copysign(
      b, alu3(b, nir_op_bcsel, alu2(b, nir_op_feq, alu1(b, nir_op_fabs, v), inf), one, zero), v);
   nir_value *temp = alu3(b, nir_op_bcsel, alu2(b, nir_op_feq, maxc, inf), iv, sv);
   nir_value *d = alu2(b, nir_fdot_opcode(temp->num_components), temp, temp);
   nir_value *res = alu2(b, nir_op_fmul, temp, alu1(b, nir_op_frsq, d));
   // A zero vector made sv zero over zero, so v itself is returned, which also keeps the signs of
   // its zeros.
   return alu3(b, nir_op_bcsel, alu2(b, nir_op_feq, maxc, zero), v, res);
}

nir_value *nir_emit_smoothstep(nir_build_ctx *b, nir_value *edge0, nir_value *edge1, nir_value *x)
{
   const unsigned bits = x->bit_size;
   // The clamp to [0, 1] makes the result flat outside the edges. With edges 0 and 4, x = 1 gives
   // t = 0.25, poly = 2.5 and a result of 0.25 * 0.25 * 2.5 = 0.15625.
   nir_value *t = alu1(b, nir_op_fsat, alu2(b, nir_op_fdiv, alu2(b, nir_op_fsub, x, edge0),
                                            alu2(b, nir_op_fsub, edge1, edge0)));
   nir_value *poly = alu3(b, nir_op_ffma_weak, alu1(b, nir_op_fneg, fconst(b, 2.0, bits)), t,
                          fconst(b, 3.0, bits));
   return alu2(b, nir_op_fmul, t, alu2(b, nir_op_fmul, t, poly));
}

nir_value *nir_emit_upsample(nir_build_ctx *b, nir_value *hi, nir_value *lo)
{
   const unsigned bits = lo->bit_size;
   nir_scalar_pick out[16] = {};
   const unsigned n = lo->num_components;
   for (unsigned i = 0; i < n && i < 16; i++) {
      // The component count comes from lo; a scalar hi is reused for each of lo's components.
      nir_value *h = hi->num_components == 1 ? hi : nir_builder_channel_of(b, hi, i);
      nir_value *l = lo->num_components == 1 ? lo : nir_builder_channel_of(b, lo, i);
      // The low half goes first because the pack opcodes place component 0 in the low bits.
      nir_scalar_pick halves[2] = {{l, 0}, {h, 0}};
      nir_value *v = nir_builder_vec_from_scalars(b, halves, 2);
      nir_value *r;
      if (bits == 16) {
         r = alu1(b, nir_op_pack_32_2x16, v);
      } else if (bits == 32) {
         r = alu1(b, nir_op_pack_64_2x32, v);
      } else {
         // Sizes without a pack opcode here, such as 8-bit halves, are widened, shifted and ORed:
         // lo = 0x34 and hi = 0x12 give 0x34 | 0x1200 = 0x1234.
         r = nir_builder_imm_int(b, 0, bits * 2);
         for (unsigned j = 0; j < 2; j++) {
            nir_value *wide = nir_builder_type_conversion(
               b, nir_builder_channel_of(b, v, j), nir_type_uint,
               (nir_alu_type_code)(nir_type_uint | (bits * 2)), 0);
            r = alu2(b, nir_op_ior, r,
                     alu2(b, nir_op_ishl, wide, nir_builder_imm_int(b, bits * j, 32)));
         }
      }
      out[i] = {r, 0};
   }
   return n == 1 ? out[0].value : nir_builder_vec_from_scalars(b, out, n);
}
