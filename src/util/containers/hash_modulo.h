// Remainders without division for the hash tables' probe sequences.
#pragma once

#include <cstdint>

// n mod d from M = floor(2^64 / d) + 1, exact for every 32-bit n and d > 1. The quotient
// floor(n / d) is the high 64 bits of M * n (as the high 64 bits of (M * n mod 2^64) * d are the
// remainder); M * n = 2^32 * (M_hi * n) + M_lo * n, whose second term is below 2^64, so the high
// 32 bits of M_hi * n are the quotient or one less, and n less that times d is the remainder or
// the remainder plus d (at most n). One 32x32-bit product, one 32-bit one and a select, where
// the 64-bit products take four 32x32-bit ones on a 32-bit processor.
inline uint32_t util_hash_fastmod(uint32_t n, uint64_t reciprocal, uint32_t d)
{
   const uint32_t quotient = (uint32_t)(((uint64_t)(uint32_t)(reciprocal >> 32) * n) >> 32);
   const uint32_t r = n - quotient * d;
   return r >= d ? r - d : r;
}

// The next slot of a probe sequence, without overflowing 32 bits for the largest sizes.
inline uint32_t util_hash_probe_next(uint32_t slot, uint32_t step, uint32_t size)
{
   return slot >= size - step ? slot - (size - step) : slot + step;
}
