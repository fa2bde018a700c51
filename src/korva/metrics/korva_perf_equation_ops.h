// The operations of the counter-equation language, as the generated equations use them. Every
// one is inlined into its equation: an equation calls nothing but the 64-bit division.
#pragma once

#include <stdint.h>

#include "korva/devinfo/korva_device_info.h"

#define KORVA_PERF_EQ_INLINE static inline __attribute__((always_inline))

// Unsigned division that yields 0 for a zero divisor.
KORVA_PERF_EQ_INLINE uint64_t korva_perf_eq_udiv(uint64_t a, uint64_t b)
{
   return b ? a / b : 0;
}

// Double division that yields 0.0 for a zero divisor.
KORVA_PERF_EQ_INLINE double korva_perf_eq_fdiv(double a, double b)
{
   return b == 0.0 ? 0.0 : a / b;
}

// u64 to double, rounded once to nearest: the high half scaled by 2^32 is exact, so the one
// rounding is that of the sum, whatever code the compiler picks for 64-bit conversions.
KORVA_PERF_EQ_INLINE double korva_perf_eq_F(uint64_t x)
{
   return double(uint32_t(x >> 32)) * 4294967296.0 + double(uint32_t(x));
}

// double to u64, truncating toward zero. Values at or above 2^64 saturate to 2^64 - 1, values
// below zero (and NaN) give 0, so no value is an undefined conversion.
KORVA_PERF_EQ_INLINE uint64_t korva_perf_eq_U(double x)
{
   if (!(x > 0.0))
      return 0;
   if (x >= 18446744073709551616.0)
      return UINT64_MAX;
   if (x < 9223372036854775808.0)
      return uint64_t(int64_t(x));
   return uint64_t(int64_t(x - 9223372036854775808.0)) + (uint64_t(1) << 63);
}

// Logical right shift; a count of 64 or more shifts every bit out.
KORVA_PERF_EQ_INLINE uint64_t korva_perf_eq_shr(uint64_t a, uint64_t k)
{
   return k >= 64 ? 0 : a >> k;
}

KORVA_PERF_EQ_INLINE uint64_t korva_perf_eq_min_u64(uint64_t a, uint64_t b)
{
   return a < b ? a : b;
}

KORVA_PERF_EQ_INLINE uint64_t korva_perf_eq_max_u64(uint64_t a, uint64_t b)
{
   return a > b ? a : b;
}

KORVA_PERF_EQ_INLINE float korva_perf_eq_min_f32(float a, float b)
{
   return a < b ? a : b;
}

KORVA_PERF_EQ_INLINE float korva_perf_eq_max_f32(float a, float b)
{
   return a > b ? a : b;
}

// Byte `index` of the subslice masks, 0 beyond the array.
KORVA_PERF_EQ_INLINE uint64_t korva_perf_eq_subslice_byte(const korva_device_info *d, uint64_t index)
{
   return index < KORVA_MAX_SUBSLICE_MASK_BYTES ? d->subslice_masks[index] : 0;
}

// Slice indexes 0 to 7 whose first subslice-mask byte has bit k set; a byte beyond the array
// (a stride above 1 on an eight-byte array) counts as clear.
KORVA_PERF_EQ_INLINE uint64_t korva_perf_eq_slices_with_subslice(const korva_device_info *d, uint64_t k)
{
   uint64_t n = 0;
   for (uint64_t s = 0; s < 8; s++)
      n += korva_perf_eq_shr(korva_perf_eq_subslice_byte(d, s * d->subslice_slice_stride), k) & 1;
   return n;
}

// The divisors of the compute-engine busy and copy-engine stall percentages. The device
// description does not carry them and no supported GPU has them: they read 0, so the four
// equations that divide by them yield 0.
KORVA_PERF_EQ_INLINE uint64_t korva_perf_eq_compute_busy_divisor(const korva_device_info *)
{
   return 0;
}

KORVA_PERF_EQ_INLINE uint64_t korva_perf_eq_copy_stall_divisor(const korva_device_info *)
{
   return 0;
}
