// Oracle for register regions, written from the region rules alone: the bytes each channel of a
// region touches, enumerated channel by channel.
#pragma once

#include <cstdint>
#include <vector>

#include "korva/backend/scalar/ir/pav_scalar_ir.h"

struct walked_region {
  uint32_t first; // lowest byte touched, counted from the start of the file
  uint32_t last;  // highest byte touched
  std::vector<uint32_t> bytes;
};

inline uint32_t walker_type_size(unsigned type) {
  static const uint8_t sizes[16] = {8, 8, 4, 2, 4, 8, 8, 4, 4, 2, 2, 1, 1, 2, 2, 0};
  return sizes[type & 15];
}

// Channel i of a fixed register reads element (i / w) * vstride + (i % w) * hstride of its
// region; channel i of any other file element i * stride. Elements are counted from the
// register's first byte: nr * 32 + subnr + offset for fixed registers and MRF, offset within the
// virtual register or attribute, nr * 4 + offset within the uniforms.
inline walked_region walk_region(const pav_scalar_reg &r, unsigned n) {
  const uint32_t size = walker_type_size(r.hw.type);
  const bool fixed = r.hw.file == PAV_ARCHITECTURE_REGISTER_FILE ||
                     r.hw.file == PAV_GENERAL_REGISTER_FILE;
  uint32_t base = r.offset;
  if (fixed)
    base += r.hw.nr * 32 + r.hw.subnr;
  else if (r.hw.file == PAV_MESSAGE_REGISTER_FILE)
    base += r.hw.nr * 32;
  else if (r.hw.file == PAV_UNIFORM)
    base += r.hw.nr * 4;
  walked_region w{~0u, 0, {}};
  for (unsigned i = 0; i < n; i++) {
    uint32_t element;
    if (fixed) {
      const unsigned width = 1u << r.hw.width;
      const unsigned vs = r.hw.vstride ? 1u << (r.hw.vstride - 1) : 0;
      const unsigned hs = r.hw.hstride ? 1u << (r.hw.hstride - 1) : 0;
      element = (i / width) * vs + (i % width) * hs;
    } else {
      element = i * r.stride;
    }
    for (uint32_t b = 0; b < size; b++) {
      const uint32_t at = base + element * size + b;
      w.bytes.push_back(at);
      w.first = at < w.first ? at : w.first;
      w.last = at > w.last ? at : w.last;
    }
  }
  return w;
}

// The units of unit bytes from the one holding the first touched byte to the one holding the
// last.
inline uint32_t walked_units(const walked_region &w, uint32_t unit) {
  return w.bytes.empty() ? 0 : w.last / unit - w.first / unit + 1;
}
