// Hardware encoding of shared-local-memory sizes.
#include <algorithm>
#include <bit>
#include <iterator>

#include "korva/devinfo/korva_l3_urb.h"

namespace {

// Turns a byte size into the code a hardware generation expects, computed from the next power of
// two before generation 20 and looked up in a table from then on.
struct slm_encoding {
  uint32_t encoding;
  uint32_t kib;
};

// Generation 20 and later, in lookup order.
constexpr slm_encoding kSlmEncodings[] = {
    {0, 0},  {1, 1},   {2, 2},   {3, 4},    {4, 8},    {5, 16},   {8, 24},   {6, 32},
    {9, 48}, {7, 64},  {10, 96}, {11, 128}, {12, 192}, {13, 256}, {14, 384},
};

} // namespace

uint32_t korva_slm_size_encode(int gen, uint32_t size) {
  if (size == 0)
    return 0;
  if (gen < 20) {
    // For 5000 bytes p is 8192, giving 4 on generation 9 and 2 before it.
    const uint64_t p = std::bit_ceil(uint64_t(size));
    if (gen >= 9)
      return static_cast<uint32_t>(std::bit_width(std::max<uint64_t>(p, 1024)) - 1 - 9);
    return static_cast<uint32_t>(std::max<uint64_t>(p, 4096) / 4096);
  }
  const uint32_t kib = size / 1024 + (size % 1024 != 0 ? 1 : 0);
  if (kib > 256)
    return kSlmEncodings[std::size(kSlmEncodings) - 1].encoding;
  // Entries ascend by size, not by code, so the first fit is the smallest: 20 KiB takes 24 KiB,
  // code 8.
  for (const slm_encoding &e : kSlmEncodings) {
    if (e.kib >= kib)
      return e.encoding;
  }
  return kSlmEncodings[std::size(kSlmEncodings) - 1].encoding;
}
