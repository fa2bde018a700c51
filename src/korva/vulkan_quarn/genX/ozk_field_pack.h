// Values for the fields of hardware commands and registers. Every value computed from
// application input or from a configuration goes through one of these before it is shifted
// into place, so that it never spills into the neighbouring fields: counts and fixed-point
// values are clamped to what the field holds, values that wrap by definition (offsets) are
// masked to the field's width.
#pragma once

#include <cmath>
#include <cstdint>

// The largest value of an unsigned field of width bits (1 to 32).
constexpr uint32_t ozk_field_max(unsigned width)
{
   return width >= 32 ? 0xffffffffu : (1u << width) - 1;
}

// v clamped to [0, ozk_field_max(width)]: a negative value gives 0.
constexpr uint32_t ozk_field_clamp(int64_t v, unsigned width)
{
   return v <= 0 ? 0u : (uint64_t)v >= ozk_field_max(width) ? ozk_field_max(width) : (uint32_t)v;
}

// The low width bits of v.
constexpr uint32_t ozk_field_mask(uint64_t v, unsigned width)
{
   return (uint32_t)v & ozk_field_max(width);
}

// Unsigned fixed point with frac fraction bits in a field of width bits: v x 2^frac rounded to
// the nearest integer, halves away from zero (llroundf, whatever the rounding mode in force),
// then clamped to the field. NaN and values at or below zero give 0.
inline uint32_t ozk_field_ufixed(float v, unsigned frac, unsigned width)
{
   if (!(v > 0.0f))
      return 0;
   const float scaled = v * (float)(1u << frac);
   // At or past the largest value plus one half the result is the largest value; this also
   // keeps llroundf in range.
   if (scaled >= (float)ozk_field_max(width) + 0.5f)
      return ozk_field_max(width);
   return ozk_field_clamp(llroundf(scaled), width);
}
