// The xorshift128+ random generator; each state has one owner and is not synchronised.
#pragma once

#include <stdint.h>

// Seeds the state: a fixed seed, or with randomise from the system's random source.
void util_xorshift_seed(uint64_t state[2], bool randomise);
// The next 64-bit number.
uint64_t util_xorshift_next(uint64_t state[2]);
