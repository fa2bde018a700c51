// A scalar visitor whose programs come from dump text, run by the scalar-IR interpreter: the
// fixture of the interpreter's own tests and of the translation tests that check emitted code by
// running it.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scalar_fixture.h"
#include "scalar_interp.h"
#include "visitor_fixture.h"

struct interp_fixture : visitor_fixture {
  explicit interp_fixture(const char *device = "gen80", unsigned width = 8,
                          zorn_shader_stage stage = ZORN_SHADER_FRAGMENT)
      : visitor_fixture(device, stage) {
    make(width);
  }

  // Appends the text's instructions; a line that cannot be read fails the test.
  void assemble(const char *text) {
    std::string error;
    EXPECT_TRUE(scalar_asm(v, v->dispatch_width, text, &error)) << error;
  }

  scalar_program program() const { return scalar_program_of(v, v->dispatch_width); }

  scalar_interp_config config(uint32_t mask = ~0u) const {
    scalar_interp_config c;
    c.verx10 = devinfo.verx10;
    c.exec_mask = mask;
    return c;
  }

  scalar_interp_result run(const scalar_interp_config &c) const {
    return scalar_interp_run(program(), c);
  }
};

template <typename T> std::vector<uint8_t> bytes_of(const std::vector<T> &values) {
  std::vector<uint8_t> b(values.size() * sizeof(T));
  if (!b.empty())
    memcpy(b.data(), values.data(), b.size());
  return b;
}

inline uint32_t dword(const scalar_interp_result &r, uint32_t vgrf, unsigned e) {
  return uint32_t(scalar_interp_vgrf_element(r.state, vgrf, 4, e));
}

inline float fdword(const scalar_interp_result &r, uint32_t vgrf, unsigned e) {
  const uint32_t u = dword(r, vgrf, e);
  float f;
  memcpy(&f, &u, 4);
  return f;
}

inline bool written(const scalar_interp_result &r, uint32_t vgrf, unsigned byte) {
  return vgrf < r.state.vgrf_written.size() && byte < r.state.vgrf_written[vgrf].size() &&
         r.state.vgrf_written[vgrf][byte];
}

inline uint32_t fbits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

inline uint64_t dbits(double d) {
  uint64_t u;
  memcpy(&u, &d, 8);
  return u;
}

// Element e of a virtual register as a double.
inline double df_of(const scalar_interp_result &r, uint32_t vgrf, unsigned e) {
  const uint64_t bits = scalar_interp_vgrf_element(r.state, vgrf, 8, e);
  double d;
  memcpy(&d, &bits, 8);
  return d;
}
