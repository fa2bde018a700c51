// The host FPU as the oracle of the soft-float tests: each operation runs in the rounding mode
// asked for and the previous mode is restored. This header's users are compiled with
// -frounding-math so that nothing is folded or moved across the mode changes; results are
// handed back as bit patterns so that no NaN passes through the x87 stack on 32-bit x86.
#pragma once

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>

namespace softfloat_oracle {

class rounding_scope {
 public:
  explicit rounding_scope(int mode) : saved_(std::fegetround()) { std::fesetround(mode); }
  ~rounding_scope() { std::fesetround(saved_); }
  rounding_scope(const rounding_scope &) = delete;
  rounding_scope &operator=(const rounding_scope &) = delete;

 private:
  int saved_;
};

inline uint64_t host_add(double a, double b, int mode = FE_TOWARDZERO) {
  volatile double x = a, y = b;
  rounding_scope s(mode);
  volatile double r = x + y;
  return std::bit_cast<uint64_t>(static_cast<double>(r));
}

inline uint64_t host_sub(double a, double b, int mode = FE_TOWARDZERO) {
  volatile double x = a, y = b;
  rounding_scope s(mode);
  volatile double r = x - y;
  return std::bit_cast<uint64_t>(static_cast<double>(r));
}

inline uint64_t host_mul(double a, double b, int mode = FE_TOWARDZERO) {
  volatile double x = a, y = b;
  rounding_scope s(mode);
  volatile double r = x * y;
  return std::bit_cast<uint64_t>(static_cast<double>(r));
}

inline uint64_t host_fma(double a, double b, double c, int mode = FE_TOWARDZERO) {
  volatile double x = a, y = b, z = c;
  rounding_scope s(mode);
  volatile double r = std::fma(x, y, z);
  return std::bit_cast<uint64_t>(static_cast<double>(r));
}

inline uint32_t host_fmaf(float a, float b, float c, int mode = FE_TOWARDZERO) {
  volatile float x = a, y = b, z = c;
  rounding_scope s(mode);
  volatile float r = std::fmaf(x, y, z);
  return std::bit_cast<uint32_t>(static_cast<float>(r));
}

inline uint32_t host_to_f32(double a, int mode) {
  volatile double x = a;
  rounding_scope s(mode);
  volatile float r = static_cast<float>(x);
  return std::bit_cast<uint32_t>(static_cast<float>(r));
}

}  // namespace softfloat_oracle
