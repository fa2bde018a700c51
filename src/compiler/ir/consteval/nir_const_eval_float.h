// What the float evaluators share: a floating-point environment of their own, the reading of
// float operands with the flush on input, the writing of float results with the final half
// conversion and the flush on output, and per-component loops over the working precision
// (binary32 at bit sizes 16 and 32, binary64 at 64). Private to the evaluator sources.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "compiler/ir/consteval/nir_const_eval_frame.h"
#include "util/numeric/half_float.h"

// Folding runs on the application's thread, whose rounding mode, flush-to-zero and
// denormals-are-zero settings are the application's. For its lifetime this guard puts the
// processor into the default environment (round to nearest even, no flushing, exceptions
// masked) and then restores the caller's, status flags included.
class ce_float_env {
 public:
   ce_float_env()
   {
      saved_mxcsr_ = __builtin_ia32_stmxcsr();
      __builtin_ia32_ldmxcsr(kDefaultMxcsr);
      asm volatile("fnstcw %0" : "=m"(saved_cw_)::"memory");
      asm volatile("fnstsw %0" : "=m"(saved_sw_)::"memory");
      if (saved_cw_ != kDefaultCw) {
         const uint16_t cw = kDefaultCw;
         asm volatile("fldcw %0" ::"m"(cw) : "memory");
      }
   }
   ~ce_float_env()
   {
      __builtin_ia32_ldmxcsr(saved_mxcsr_);
      uint16_t sw;
      asm volatile("fnstsw %0" : "=m"(sw)::"memory");
      if ((sw ^ saved_sw_) & kX87Flags) {
         // x87 status flags can only be put back through the whole environment, which holds
         // the control word as well.
         uint16_t env[14];
         asm volatile("fnstenv %0" : "=m"(env)::"memory");
         env[0] = saved_cw_;
         env[2] = (uint16_t)((env[2] & ~kX87Flags) | (saved_sw_ & kX87Flags));
         asm volatile("fldenv %0" ::"m"(env) : "memory");
      } else if (saved_cw_ != kDefaultCw) {
         asm volatile("fldcw %0" ::"m"(saved_cw_) : "memory");
      }
   }
   ce_float_env(const ce_float_env &) = delete;
   ce_float_env &operator=(const ce_float_env &) = delete;

 private:
   static constexpr unsigned kDefaultMxcsr = 0x1f80;
   // Extended precision, round to nearest, all exceptions masked.
   static constexpr uint16_t kDefaultCw = 0x37f;
   static constexpr uint16_t kX87Flags = 0x3f;
   unsigned saved_mxcsr_;
   uint16_t saved_cw_;
   uint16_t saved_sw_;
};

static inline uint32_t ce_f32_bits(float f)
{
   return std::bit_cast<uint32_t>(f);
}
static inline float ce_bits_f32(uint32_t u)
{
   return std::bit_cast<float>(u);
}
static inline uint64_t ce_f64_bits(double d)
{
   return std::bit_cast<uint64_t>(d);
}
static inline double ce_bits_f64(uint64_t u)
{
   return std::bit_cast<double>(u);
}

// bfloat16: the upper half of a binary32. Widening is exact; narrowing rounds to nearest with
// ties to even, a NaN keeping its sign and upper payload and made quiet.
static inline float ce_bf16_to_f32(uint16_t b)
{
   return ce_bits_f32((uint32_t)b << 16);
}
static inline uint16_t ce_f32_to_bf16(float f)
{
   const uint32_t u = ce_f32_bits(f);
   const uint16_t h = (uint16_t)(u >> 16), l = (uint16_t)u;
   if ((u & 0x7fffffffu) > 0x7f800000u)
      return h | 0x0040u;
   return (uint16_t)(h + (l > 0x8000u || (l == 0x8000u && (h & 1u))));
}

// The flush bit of a float width.
static inline uint32_t ce_ftz_bit(unsigned bit_size)
{
   return bit_size == 32 ? fp_ftz32 : bit_size == 64 ? fp_ftz64 : fp_ftz16;
}

// A value whose exponent field is zero becomes the zero of its sign.
static inline uint16_t ce_flush16(uint16_t h)
{
   return (h & 0x7c00u) == 0 ? (uint16_t)(h & 0x8000u) : h;
}
static inline float ce_flush32(float f)
{
   const uint32_t u = ce_f32_bits(f);
   return (u & 0x7f800000u) == 0 ? ce_bits_f32(u & 0x80000000u) : f;
}
static inline double ce_flush64(double d)
{
   const uint64_t u = ce_f64_bits(d);
   return (u & 0x7ff0000000000000ull) == 0 ? ce_bits_f64(u & 0x8000000000000000ull) : d;
}

// A float operand of width 16 or 32 in binary32, of width 64 in binary64 (flushed on input
// under the mode, NaNs quiet).
static inline float ce_read_f32(const nir_const_slot &s, unsigned bit_size, uint32_t mode)
{
   return (float)nir_const_eval_read_float(s, bit_size, mode);
}
static inline double ce_read_f64(const nir_const_slot &s, uint32_t mode)
{
   return nir_const_eval_read_float(s, 64, mode);
}

// binary32 to binary16 by the mode's rounding of 16-bit results.
static inline uint16_t ce_f32_to_f16(float f, uint32_t mode)
{
   return (mode & fp_rtz16) ? util_f32_to_f16_rtz(f) : util_f32_to_f16(f);
}

// Stores a half, flushed on output under fp_ftz16.
static inline void ce_store_f16(nir_const_slot &d, uint16_t h, uint32_t mode)
{
   d.u16 = (mode & fp_ftz16) ? ce_flush16(h) : h;
}

// Stores a binary32 result at bit size 16 (converted by the mode's rounding) or 32, flushed
// on output.
static inline void ce_write_f32(nir_const_slot &d, unsigned bit_size, float f, uint32_t mode)
{
   if (bit_size == 32)
      d.u32 = ce_f32_bits((mode & fp_ftz32) ? ce_flush32(f) : f);
   else
      ce_store_f16(d, ce_f32_to_f16(f, mode), mode);
}
static inline void ce_write_f64(nir_const_slot &d, double v, uint32_t mode)
{
   d.u64 = ce_f64_bits((mode & fp_ftz64) ? ce_flush64(v) : v);
}

// f applied to component i of the N operands, read in the working precision T.
template <unsigned N, typename T, typename F>
static inline auto ce_float_call(const nir_const_slot *const *src, unsigned i, unsigned bit_size,
                                 uint32_t mode, F &f)
{
   T x[N];
   for (unsigned j = 0; j < N; j++) {
      if constexpr (sizeof(T) == 8)
         x[j] = ce_read_f64(src[j][i], mode);
      else
         x[j] = ce_read_f32(src[j][i], bit_size, mode);
   }
   if constexpr (N == 1)
      return f(x[0]);
   else if constexpr (N == 2)
      return f(x[0], x[1]);
   else
      return f(x[0], x[1], x[2]);
}

// Per-component float opcodes over N operands: f receives the operands in the working
// precision (float at bit sizes 16 and 32, double at 64) and returns the result in the same.
template <unsigned N, typename F>
static inline nir_const_undef_mask ce_float_op(nir_const_slot *dst, unsigned n, unsigned bit_size,
                                               const nir_const_slot *const *src, uint32_t mode,
                                               F f)
{
   ce_float_env env;
   for (unsigned i = 0; i < n; i++) {
      if (bit_size == 64)
         ce_write_f64(dst[i], ce_float_call<N, double>(src, i, bit_size, mode, f), mode);
      else
         ce_write_f32(dst[i], bit_size, ce_float_call<N, float>(src, i, bit_size, mode, f), mode);
   }
   return 0;
}

// Per-component float tests and other opcodes with a non-float result of width rw: f receives
// the operands in the working precision and returns the result bits.
template <unsigned N, typename F>
static inline nir_const_undef_mask ce_float_test(nir_const_slot *dst, unsigned n,
                                                 unsigned bit_size,
                                                 const nir_const_slot *const *src,
                                                 uint32_t mode, unsigned rw, F f)
{
   ce_float_env env;
   for (unsigned i = 0; i < n; i++) {
      const uint64_t r = bit_size == 64 ? ce_float_call<N, double>(src, i, bit_size, mode, f)
                                        : ce_float_call<N, float>(src, i, bit_size, mode, f);
      ce_write(dst[i], rw, r);
   }
   return 0;
}
