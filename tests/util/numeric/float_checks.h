// Compares the float conversions with their oracles one input at a time; shared by the sampled
// tests and the exhaustive ones.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

#include "float_oracles.h"
#include "util/numeric/float8.h"
#include "util/numeric/half_float.h"

namespace float_check {

// Checks every binary32 to binary16 direction for one input pattern; returns an empty string or
// a description of the first mismatch. With check_soft, the bit-pattern entry point of the
// toward-zero conversion must agree with the float one as well.
inline std::string check_f32_to_f16(uint32_t bits, bool check_soft = true) {
  using float_oracle::rounding;
  float x = std::bit_cast<float>(bits);
  struct mode {
    const char *name;
    rounding r;
    uint16_t (*fn)(float);
  };
  static constexpr mode modes[] = {
      {"nearest", rounding::nearest, [](float v) { return util_f32_to_f16(v); }},
      {"down", rounding::down, [](float v) { return util_f32_to_f16_round_down(v); }},
      {"up", rounding::up, [](float v) { return util_f32_to_f16_round_up(v); }},
      {"toward_zero", rounding::toward_zero, [](float v) { return util_f32_to_f16_rtz(v); }},
  };
  bool nan = float_oracle::f32_bits_are_nan(bits);
  for (const mode &m : modes) {
    uint16_t want = nan ? float_oracle::expected_half_nan(bits) : float_oracle::host_f32_to_f16(x, m.r);
    uint16_t got = m.fn(x);
    if (got != want) {
      char buf[128];
      snprintf(buf, sizeof buf, "f32 0x%08x %s: got 0x%04x, want 0x%04x", bits, m.name, got, want);
      return buf;
    }
  }
  if (!check_soft)
    return {};
  uint16_t soft = util_soft_f32_to_f16_rtz(bits);
  uint16_t rtz = util_f32_to_f16_rtz(x);
  if (soft != rtz) {
    char buf[128];
    snprintf(buf, sizeof buf, "f32 0x%08x: soft rtz 0x%04x differs from rtz 0x%04x", bits, soft, rtz);
    return buf;
  }
  return {};
}

// The four binary32 to 8-bit conversions against the exact references.
struct f8_references {
  float_oracle::f8_reference e4m3 = float_oracle::make_e4m3fn_reference(false);
  float_oracle::f8_reference e4m3_sat = float_oracle::make_e4m3fn_reference(true);
  float_oracle::f8_reference e5m2 = float_oracle::make_e5m2_reference(false);
  float_oracle::f8_reference e5m2_sat = float_oracle::make_e5m2_reference(true);
};

inline std::string check_f32_to_f8(const f8_references &refs, uint32_t bits) {
  float x = std::bit_cast<float>(bits);
  struct mode {
    const char *name;
    const float_oracle::f8_reference *ref;
    uint8_t (*fn)(float);
  };
  const mode modes[] = {
      {"e4m3fn", &refs.e4m3, [](float v) { return util_f32_to_e4m3fn(v); }},
      {"e4m3fn_sat", &refs.e4m3_sat, [](float v) { return util_f32_to_e4m3fn_sat(v); }},
      {"e5m2", &refs.e5m2, [](float v) { return util_f32_to_e5m2(v); }},
      {"e5m2_sat", &refs.e5m2_sat, [](float v) { return util_f32_to_e5m2_sat(v); }},
  };
  for (const mode &m : modes) {
    uint8_t want = m.ref->convert(x);
    uint8_t got = m.fn(x);
    if (got != want) {
      char buf[128];
      snprintf(buf, sizeof buf, "f32 0x%08x %s: got 0x%02x, want 0x%02x", bits, m.name, got, want);
      return buf;
    }
  }
  return {};
}

}  // namespace float_check
