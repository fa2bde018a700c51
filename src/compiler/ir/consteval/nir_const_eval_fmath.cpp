// Float transcendental, exponent, classification and cube-map operations: the math library's
// functions at the precision each opcode fixes, scaling by and splitting off powers of two, the
// finiteness and normality tests, and cube-map face selection.
#include "compiler/ir/consteval/nir_const_eval_float.h"

#include <cfloat>

// sin and cos in single precision at 16 and 32 bits and in double precision at 64.
NIR_CONST_EVAL(fsin)
{
   return ce_float_op<1>(dst, num_components, bit_size, src, float_controls_execution_mode,
                         [](auto x) { return std::sin(x); });
}
NIR_CONST_EVAL(fcos)
{
   return ce_float_op<1>(dst, num_components, bit_size, src, float_controls_execution_mode,
                         [](auto x) { return std::cos(x); });
}

// sinf or cosf of the operand times k, the product formed in double and rounded to single.
template <bool cosine>
static nir_const_undef_mask ce_scaled_trig(nir_const_slot *dst, unsigned n, unsigned bit_size,
                                           const nir_const_slot *const *src, uint32_t mode,
                                           double k)
{
   return ce_float_op<1>(dst, n, bit_size, src, mode, [k](auto x) -> decltype(x) {
      const float a = (float)((double)x * k);
      return (decltype(x))(cosine ? std::cos(a) : std::sin(a));
   });
}

#define CE_SCALED_TRIG(op, cosine, k)                                                          \
   NIR_CONST_EVAL(op)                                                                          \
   {                                                                                           \
      return ce_scaled_trig<cosine>(dst, num_components, bit_size, src,                        \
                                    float_controls_execution_mode, k);                         \
   }
// The factors are the doubles nearest to these decimals, not to 2*pi and pi/2.
CE_SCALED_TRIG(fsin_normalized_2_pi, false, 6.2831853)
CE_SCALED_TRIG(fcos_normalized_2_pi, true, 6.2831853)
CE_SCALED_TRIG(fsin_pirn, false, 3.141592653589793)
CE_SCALED_TRIG(fcos_pirn, true, 3.141592653589793)
CE_SCALED_TRIG(fsin_tosk, false, 1.570796325)

// log2 and exp2 are single-precision operations at every size: a double operand is rounded to
// single first and the single result widened.
NIR_CONST_EVAL(flog2)
{
   return ce_float_op<1>(dst, num_components, bit_size, src, float_controls_execution_mode,
                         [](auto x) { return (decltype(x))std::log2((float)x); });
}
NIR_CONST_EVAL(fexp2)
{
   return ce_float_op<1>(dst, num_components, bit_size, src, float_controls_execution_mode,
                         [](auto x) { return (decltype(x))std::exp2((float)x); });
}
NIR_CONST_EVAL(fpow)
{
   return ce_float_op<2>(dst, num_components, bit_size, src, float_controls_execution_mode,
                         [](auto a, auto b) { return std::pow(a, b); });
}

// Whether |x| lies in the normal range of its precision (false for zeros, denormals,
// infinities and NaN).
static inline bool ce_is_normal(float x)
{
   const float m = std::fabs(x);
   return m >= FLT_MIN && m <= FLT_MAX;
}
static inline bool ce_is_normal(double x)
{
   const double m = std::fabs(x);
   return m >= DBL_MIN && m <= DBL_MAX;
}

// a × 2^e, with every result outside the normal range (overflow, underflow, infinite or NaN a)
// replaced by the zero of a's sign.
NIR_CONST_EVAL(ldexp)
{
   const uint32_t mode = float_controls_execution_mode;
   ce_float_env env;
   for (unsigned i = 0; i < num_components; i++) {
      const int e = src[1][i].i32;
      if (bit_size == 64) {
         const double a = ce_read_f64(src[0][i], mode);
         const double r = std::ldexp(a, e);
         ce_write_f64(dst[i], ce_is_normal(r) ? r : std::copysign(0.0, a), mode);
      } else {
         const float a = ce_read_f32(src[0][i], bit_size, mode);
         const float r = std::ldexp(a, e);
         ce_write_f32(dst[i], bit_size, ce_is_normal(r) ? r : std::copysign(0.0f, a), mode);
      }
   }
   return 0;
}

NIR_CONST_EVAL(frexp_exp)
{
   return ce_float_test<1>(dst, num_components, bit_size, src, float_controls_execution_mode, 32,
                           [](auto x) -> uint64_t {
                              int k = 0;
                              std::frexp((double)x, &k);
                              return (uint64_t)(int64_t)k;
                           });
}
NIR_CONST_EVAL(frexp_sig)
{
   return ce_float_op<1>(dst, num_components, bit_size, src, float_controls_execution_mode,
                         [](auto x) {
                            int k;
                            return (decltype(x))std::frexp((double)x, &k);
                         });
}

static inline bool ce_is_finite(float x)
{
   return std::fabs(x) <= FLT_MAX;
}
static inline bool ce_is_finite(double x)
{
   return std::fabs(x) <= DBL_MAX;
}

NIR_CONST_EVAL(fisfinite)
{
   return ce_float_test<1>(dst, num_components, bit_size, src, float_controls_execution_mode, 1,
                           [](auto x) -> uint64_t { return ce_is_finite(x); });
}
NIR_CONST_EVAL(fisfinite32)
{
   return ce_float_test<1>(dst, num_components, bit_size, src, float_controls_execution_mode, 32,
                           [](auto x) -> uint64_t { return ce_bool(32, ce_is_finite(x)); });
}
// A half is read as a single, where its denormals are normal: at 16 bits the test is against
// the half's own normal range (2^-14 to 65504).
NIR_CONST_EVAL(fisnormal)
{
   return ce_float_test<1>(dst, num_components, bit_size, src, float_controls_execution_mode, 1,
                           [bit_size](auto x) -> uint64_t {
                              if (bit_size == 16) {
                                 const float m = std::fabs((float)x);
                                 return m >= 0x1p-14f && m <= 65504.0f;
                              }
                              return ce_is_normal(x);
                           });
}

// Cube-map face selection of three binary32 coordinates: the face's two coordinates, twice the
// major axis and the face index. Ties go to the later axis, and -0 counts as positive.
NIR_CONST_EVAL(cube_kiro)
{
   const uint32_t mode = float_controls_execution_mode;
   ce_float_env env;
   const float x = ce_read_f32(src[0][0], 32, mode);
   const float y = ce_read_f32(src[0][1], 32, mode);
   const float z = ce_read_f32(src[0][2], 32, mode);
   const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
   const bool xm = ax >= ay && ax >= az;
   const bool ym = ay >= ax && ay >= az;
   const bool zm = az >= ax && az >= ay;
   float r[4] = {0.0f, 0.0f, 0.0f, 0.0f};
   if (xm)
      r[2] = x + x;
   if (ym)
      r[2] = y + y;
   if (zm)
      r[2] = z + z;
   auto face = [&](float c0, float c1, float index) {
      r[0] = c0;
      r[1] = c1;
      r[3] = index;
   };
   if (xm && x >= 0)
      face(-y, -z, 0.0f);
   if (xm && x < 0)
      face(-y, z, 1.0f);
   if (ym && y >= 0)
      face(z, x, 2.0f);
   if (ym && y < 0)
      face(-z, x, 3.0f);
   if (zm && z >= 0)
      face(-y, x, 4.0f);
   if (zm && z < 0)
      face(-y, -x, 5.0f);
   for (unsigned c = 0; c < 4; c++)
      ce_write_f32(dst[c], 32, r[c], mode);
   return 0;
}
