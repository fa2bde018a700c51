// One table of shader instructions, each with a host model: every GLSL.std.450 instruction a
// shader of any stage may use, and the core arithmetic, bit, conversion and comparison
// instructions, over 32-bit values and across the 8-, 16- and 64-bit sizes the device offers.
// Each row names its instruction, the types of its operands and result, the values its
// operands take (chosen inside the instruction's defined domain), what the host computes for
// them and how close the device's result must come. instruction_table_loader_test.cpp builds
// the SPIR-V of a row batch for every stage from it and checks each result.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace itable {

// Scalar kinds of operands and results.
enum base : uint8_t { F32, I32, U32, BOOL, F16, I16, U16, F64, I64, U64, I8, U8 };

// A value type: a scalar, a vector of `comps` or a matrix of `cols` columns of `comps`.
struct type {
   base b;
   uint8_t comps = 1;
   uint8_t cols = 0;
};

inline unsigned bits_of(base b)
{
   switch (b) {
   case F16: case I16: case U16: return 16;
   case F64: case I64: case U64: return 64;
   case I8: case U8: return 8;
   default: return 32;
   }
}

// Words a value of the type takes in the buffer: one per component, two for 64-bit ones.
inline unsigned words_of(const type &t)
{
   return (bits_of(t.b) == 64 ? 2u : 1u) * t.comps * (t.cols ? t.cols : 1);
}

// Device features a row needs.
enum need : uint32_t {
   NEED_NONE = 0,
   NEED_INT64 = 1,
   NEED_FLOAT64 = 2,
   NEED_INT16 = 4,
   NEED_FLOAT16 = 8,
   NEED_STORAGE8 = 16,   // 8-bit values read from storage and uniform buffers
   NEED_STORAGE16 = 32,  // 16-bit values read from storage and uniform buffers
};

// Where an operand's value comes from: a word of the storage buffer (converted to the
// operand's type), or a byte or half-word read as such from a storage or a uniform buffer.
enum source : uint8_t { FROM_WORD, FROM_SSBO_SMALL, FROM_UBO_SMALL };

// The values an operand takes, as buffer words (a double's high word, its low word zero).
using pool = std::vector<uint32_t>;

inline uint32_t fw(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

inline float wf(uint32_t u)
{
   float f;
   memcpy(&f, &u, 4);
   return f;
}

inline uint64_t dw(double d)
{
   uint64_t u;
   memcpy(&u, &d, 8);
   return u;
}

inline double wd(uint64_t u)
{
   double d;
   memcpy(&d, &u, 8);
   return d;
}

// Half-float bits of a float (round to nearest even), and back.
inline uint16_t half_of(float f)
{
   const uint32_t x = fw(f);
   const uint32_t sign = (x >> 16) & 0x8000;
   const uint32_t e = (x >> 23) & 0xff;
   uint32_t m = x & 0x7fffff;
   if (e == 0xff)
      return (uint16_t)(sign | 0x7c00 | (m ? 0x200 : 0));
   int exp = (int)e - 127 + 15;
   if (exp >= 31)
      return (uint16_t)(sign | 0x7c00);
   if (exp <= 0) {
      if (exp < -10)
         return (uint16_t)sign;
      m |= 0x800000;
      const unsigned shift = (unsigned)(14 - exp);
      uint32_t h = m >> shift;
      const uint32_t rest = m & ((1u << shift) - 1), halfway = 1u << (shift - 1);
      if (rest > halfway || (rest == halfway && (h & 1)))
         h++;
      return (uint16_t)(sign | h);
   }
   uint32_t h = (uint32_t)exp << 10 | m >> 13;
   const uint32_t rest = m & 0x1fff;
   if (rest > 0x1000 || (rest == 0x1000 && (h & 1)))
      h++;
   return (uint16_t)(sign | h);
}

inline float float_of_half(uint16_t h)
{
   const uint32_t sign = (uint32_t)(h & 0x8000) << 16;
   const uint32_t e = (h >> 10) & 0x1f, m = h & 0x3ff;
   if (e == 0x1f)
      return wf(sign | 0x7f800000 | m << 13);
   if (e == 0) {
      const float v = std::ldexp((float)m, -24);
      return sign ? -v : v;
   }
   return wf(sign | (e + 112) << 23 | m << 13);
}

inline bool subnormal_half(uint16_t h) { return (h & 0x7c00) == 0 && (h & 0x3ff) != 0; }

// How close a float result must be to the host's.
struct tolerance {
   enum kind : uint8_t { EXACT, ULP, ABS, REL } k = EXACT;
   double amount = 0;
};

inline tolerance exact() { return {}; }
inline tolerance ulp(double n) { return {tolerance::ULP, n}; }
inline tolerance abs_error(double e) { return {tolerance::ABS, e}; }
inline tolerance rel_error(double e) { return {tolerance::REL, e}; }

// A result word the model leaves open (undefined for the operands).
constexpr uint64_t ANY_VALUE = 0xa11a11a11a11a11aull;

// The host's results: operand words in, result words out (a 64-bit result as two words, low
// first); a result set to ANY_VALUE in both words of a component is not checked.
using model = std::function<void(const uint32_t *in, uint32_t *out)>;

enum form : uint8_t {
   CORE,     // opcode operands...
   EXT,      // OpExtInst GLSL.std.450 number operands...
   EXT_OUT,  // the same with a pointer to a second result as the last operand
};

struct row {
   const char *name;   // an extended instruction's own name
   form f;
   const char *opcode; // the core opcode's name, or the extended instruction's number
   type result;
   std::vector<type> operands;
   std::vector<pool> pools; // one per operand
   model host;
   tolerance tol = exact();
   uint32_t needs = NEED_NONE;
   type second = {F32, 0};     // EXT_OUT's second result, or a two-member struct's second member
   source from = FROM_WORD;    // where the (single) operand comes from
};

// Every row of the table.
const std::vector<row> &instruction_rows();

} // namespace itable
