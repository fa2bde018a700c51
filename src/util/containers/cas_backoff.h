// Exponential back-off for compare-and-swap loops on a word many threads change at once (the
// heads of lock-free free lists): after each failed swap the thread pauses for twice as long as
// before, up to a bound, so that the threads stop taking the word's cache line from each other
// on every try and one of them gets through. Never sleeps; the first try has no pause.
#pragma once

#include <cstdint>

struct util_cas_backoff {
   uint32_t spins = 1;
};

// The most pause instructions one back-off step runs.
inline constexpr uint32_t UTIL_CAS_BACKOFF_MAX = 256;

inline void util_cas_backoff_pause(util_cas_backoff *b)
{
   for (uint32_t i = 0; i < b->spins; i++)
      __builtin_ia32_pause();
   if (b->spins < UTIL_CAS_BACKOFF_MAX)
      b->spins *= 2;
}
