// Shared encodings of the IR binary form (writer and reader).
#pragma once

#include <cstdint>
#include <cstring>

#include "compiler/ir/nir.h"

namespace nir_serial {

// Object indices in source words, ALU and deref headers.
inline constexpr uint32_t MAX_OBJECTS = 1u << 20;
inline constexpr uint32_t SRC_KIND_SHIFT = 22;
// Texture source kinds and operations take six bits (kinds up to 32, operations up to 33).
inline constexpr uint32_t TEX_SRC_KIND_MASK = 0x3f;
inline constexpr uint32_t TEX_NUM_SRCS_SHIFT = 4, TEX_NUM_SRCS_MASK = 0x3f;
inline constexpr uint32_t TEX_OP_SHIFT = 10, TEX_OP_MASK = 0x3f;
inline constexpr uint32_t MAX_CONST_DEPTH = 64;

enum cf_node_kind : uint32_t { CF_BLOCK = 0, CF_IF = 1, CF_LOOP = 2 };

// Component-count code of a value header: 1-4 as they are, 8 -> 5, 16 -> 6, any other -> 7.
inline uint32_t comps_code(unsigned n)
{
   return n <= 4 ? n : n == 8 ? 5 : n == 16 ? 6 : 7;
}
inline uint32_t bits_code(unsigned bits)
{
   switch (bits) {
   case 1: return 1;
   case 8: return 4;
   case 16: return 5;
   case 32: return 6;
   default: return 7;
   }
}
// 0 for a code that names no bit size.
inline unsigned bits_of_code(uint32_t code)
{
   switch (code) {
   case 1: return 1;
   case 4: return 8;
   case 5: return 16;
   case 6: return 32;
   case 7: return 64;
   default: return 0;
   }
}

// A single mode bit b as b; an empty set or one with any of bits 22-25 as 0x20 | modes >> 22.
inline bool mode_encodable(uint32_t modes)
{
   if (modes && !(modes & (modes - 1)))
      return true;
   return (modes & ~0x3c00000u) == 0;
}
inline uint32_t encode_modes(uint32_t modes)
{
   if (modes && !(modes & (modes - 1)))
      return (uint32_t)__builtin_ctz(modes);
   return 0x20 | (modes >> 22);
}
// Codes the writer can produce: a mode bit below 26, or 0x20 with bits 22-25.
inline bool mode_code_valid(uint32_t code)
{
   return (code & 0x20) ? code < 0x30 : code < 26;
}
inline uint32_t decode_modes(uint32_t code)
{
   return (code & 0x20) ? (code & 0x1f) << 22 : 1u << (code & 0x1f);
}

// Function header flags.
inline constexpr uint32_t FN_ENTRY = 0x1, FN_SUBROUTINE = 0x2, FN_NAME = 0x4, FN_BODY = 0x8,
                          FN_INLINE = 0x10, FN_NOINLINE = 0x20, FN_FLAG_A = 0x40,
                          FN_FLAG_B = 0x80, FN_WORKGROUP = 0x100, FN_PREAMBLE = 0x200,
                          FN_CMAT_CALLBACK = 0x400;

// The parts of a variable's data record that delta encoding carries.
inline bool var_data_delta_ok(const nir_var_data &a, const nir_var_data &last)
{
   nir_var_data x = a, y = last;
   x.location = y.location = 0;
   x.driver_location = y.driver_location = 0;
   x.layout_flags &= ~0x6;
   y.layout_flags &= ~0x6;
   if (memcmp(&x, &y, sizeof(x)) != 0)
      return false;
   const int64_t dl = (int64_t)a.location - last.location;
   const int64_t dd = (int64_t)a.driver_location - (int64_t)last.driver_location;
   return dl > -4096 && dl < 4096 && dd > -32768 && dd < 32768;
}

} // namespace nir_serial
