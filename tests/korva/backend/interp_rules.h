// The value rules both back-end interpreters of the test kit (scalar IR and vec4 IR) follow:
// how a register element becomes a value, how a value is written into a destination type, how
// a conditional modifier tests a result, and how the math opcodes compute. They are chosen once
// here where the instruction rules leave the hardware's behaviour open, so that the oracles of
// both IRs agree:
// - Conditional modifiers of ALU instructions test the result as it is written: converted to the
//   destination type and saturated (the flag after saturation). NaN satisfies only .nz (and .u).
//   cmp compares its two sources in the sources' type.
// - Saturate clamps floats to [0, 1] (NaN gives 0) and integers to the destination type's range.
//   Float-to-integer conversion rounds toward zero and clamps to the destination range, NaN
//   giving 0; integer-to-float conversion rounds to nearest.
// - F arithmetic is IEEE single precision with denormals kept; HF is computed in single
//   precision and rounded to half when written; DF in double precision.
// - The math opcodes (rcp, rsq, sqrt, exp2, log2, sin, cos, pow) are computed in double
//   precision and rounded to the destination type: exact where hardware is approximate.
//   Integer division by zero stops the run.
// - sel.l/sel.ge of floats with one NaN source give the other source.
#pragma once

#include <bit>
#include <cstdarg>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "korva/backend/isa/pav_opcodes.h"

namespace interp_rules {

// Why a run stopped: thrown by fail and caught by each interpreter's run.
struct stop {
  std::string message;
};

[[noreturn]] void fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void vfail(const char *fmt, va_list args) __attribute__((format(printf, 1, 0)));

// Bytes of one element of a register type (V and UV: 2, as their W and UW elements).
unsigned type_bytes(unsigned type);
bool type_is_float(unsigned type);  // DF, F, HF, VF, NF
bool type_is_signed(unsigned type); // Q, D, W, B, V
const char *type_name(unsigned type);

// A per-channel value after source modifiers: a float (in double) for float types, else the
// integer sign- or zero-extended by its type.
struct num {
  bool is_float;
  double f;
  int64_t i;
  bool unsigned64 = false; // i holds the bits of a UQ value
};

inline num fnum(double f) { return num{true, f, 0}; }
inline num inum(int64_t i) { return num{false, 0, i}; }

uint64_t type_mask(unsigned bytes);
int64_t extend(uint64_t bits, unsigned type);
// The value of an element's bits in its type; VF elements are the 8-bit packed floats.
num to_num(uint64_t bits, unsigned type);
float vf8(uint8_t v);
double as_f(const num &n);
int64_t as_i(const num &n);
// The bits a value takes in a destination type, with saturation; float types round toward zero
// when rtz is set.
uint64_t to_bits(const num &v, unsigned type, bool sat, bool rtz = false);
// Two values compared under a conditional modifier (.z to .le and .u); NaN satisfies only .nz
// and .u.
bool compare(const num &a, const num &b, unsigned cmod);
// The flag a conditional modifier sets for a result written as bits of the destination type.
bool cond_flag_of_written(uint64_t bits, unsigned type, unsigned cmod);
// sel with .l/.le (minimum) or .g/.ge (maximum): a NaN source gives the other source.
num select_minmax(const num &a, const num &b, unsigned cmod);
// mad: a + b x c, fused, in double precision when a source is DF, else single; round toward
// zero when the control register asks it.
num mad(const num &a, const num &b, const num &c, bool any_float, bool any_df, bool rtz);
// One of the math opcodes (rcp to cos, pow) of operands x and y, in double precision.
double math(unsigned opcode, double x, double y);

// n random bytes: the inputs of the differential modes.
inline std::vector<uint8_t> random_bytes(std::mt19937_64 &rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto &b : v)
    b = uint8_t(rng());
  return v;
}

inline uint32_t u32_of(const num &n) { return uint32_t(as_i(n)); }

// The bit operations bfrev, bfe, bfi1, bfi2, lzd, fbh, fbl and cbit on 32-bit values, their
// sources read through src(n); bfe reads the signedness of source 2, fbh that of source 0.
template <typename Read>
num bit_op(unsigned op, Read &&src, unsigned src0_type, unsigned src2_type) {
  switch (op) {
  case PAV_OPCODE_BFREV: {
    uint32_t v = u32_of(src(0)), r = 0;
    for (unsigned k = 0; k < 32; k++)
      r |= ((v >> k) & 1u) << (31 - k);
    return inum(r);
  }
  case PAV_OPCODE_BFE: {
    // bfe width, offset, value.
    const unsigned w = u32_of(src(0)) & 31, off = u32_of(src(1)) & 31;
    const num v = src(2);
    const bool is_signed = type_is_signed(src2_type);
    if (w == 0)
      return inum(0);
    if (off + w < 32) {
      const uint32_t bits = (uint32_t(v.i) >> off) & ((1u << w) - 1);
      if (is_signed && (bits >> (w - 1)) & 1)
        return inum(int64_t(int32_t(bits | ~((1u << w) - 1))));
      return inum(bits);
    }
    return is_signed ? inum(int32_t(v.i) >> off) : inum(uint32_t(v.i) >> off);
  }
  case PAV_OPCODE_BFI1: {
    const unsigned w = u32_of(src(0)) & 31, off = u32_of(src(1)) & 31;
    return inum(uint32_t(((1ull << w) - 1) << off));
  }
  case PAV_OPCODE_BFI2: {
    // The insert moves to the mask's lowest set bit, then replaces the base's masked bits.
    const uint32_t mask = u32_of(src(0)), base = u32_of(src(2));
    const uint32_t ins = mask ? u32_of(src(1)) << std::countr_zero(mask) : 0;
    return inum((ins & mask) | (base & ~mask));
  }
  case PAV_OPCODE_LZD:
    return inum(std::countl_zero(u32_of(src(0))));
  case PAV_OPCODE_FBH: {
    const num v = src(0);
    uint32_t x = uint32_t(v.i);
    if (type_is_signed(src0_type) && int32_t(x) < 0)
      x = ~x;
    return inum(x == 0 ? -1 : std::countl_zero(x));
  }
  case PAV_OPCODE_FBL: {
    const uint32_t x = u32_of(src(0));
    return inum(x == 0 ? -1 : std::countr_zero(x));
  }
  case PAV_OPCODE_CBIT:
    return inum(std::popcount(u32_of(src(0))));
  default:
    fail("opcode %u is no bit operation", op);
  }
}

} // namespace interp_rules
