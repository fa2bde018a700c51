// Remainders without division for the hash tables' probe sequences.
#pragma once

#include <cstdint>

// n mod d from M = floor(2^64 / d) + 1: the high 64 bits of (M * n mod 2^64) * d, exact for
// every 32-bit n and d. Written with 32x32-bit products so it needs no 128-bit type.
inline uint32_t util_hash_fastmod(uint32_t n, uint64_t reciprocal, uint32_t d)
{
   uint64_t low = reciprocal * n;
   uint64_t lo = (uint64_t)(uint32_t)low * d;
   uint64_t hi = (low >> 32) * d;
   return (uint32_t)((hi + (lo >> 32)) >> 32);
}

// The next slot of a probe sequence, without overflowing 32 bits for the largest sizes.
inline uint32_t util_hash_probe_next(uint32_t slot, uint32_t step, uint32_t size)
{
   return slot >= size - step ? slot - (size - step) : slot + step;
}
