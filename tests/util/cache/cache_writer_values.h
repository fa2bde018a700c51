// The values cache_writer_tool stores, item i's from its index: readers of what it wrote
// (the Python reader, the stored caches of the front-end tests) check against the same ones.
#pragma once

#include <stdint.h>

#include <vector>

inline std::vector<uint8_t> cache_writer_value(uint32_t i)
{
   // Runs of repeated bytes with some noise: sizes from 1 byte to about 9 KiB.
   std::vector<uint8_t> v(1 + (i * 977u) % 9000u);
   uint32_t x = i * 2654435761u + 1;
   for (size_t k = 0; k < v.size(); k++) {
      x = x * 1103515245u + 12345u;
      v[k] = (k % 5 == 0) ? (uint8_t)(x >> 24) : (uint8_t)(k / 16 + i);
   }
   return v;
}
