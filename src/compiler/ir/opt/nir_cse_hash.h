// The hash of the common-subexpression set, the pieces inline here: the word mixing, the final
// mix and the hash of an ALU instruction, which the set's insertion computes in place for the
// instructions it meets most (nir_cse_hash_instr covers every kind).
#pragma once

#include <cstring>

#include "compiler/ir/nir.h"

namespace nir_cse_hashing {

inline uint32_t identity(const void *p)
{
   return (uint32_t)(uintptr_t)p;
}

inline uint32_t rotl(uint32_t x, unsigned r)
{
   return (x << r) | (x >> (32 - r));
}

inline uint32_t mix(uint32_t h, uint32_t w)
{
   return (rotl(h, 5) ^ w) * 0x9e3779b1u;
}

// n bytes into h: whole words first, then the bytes left one by one.
inline uint32_t feed(uint32_t h, const void *data, size_t n)
{
   const uint8_t *p = (const uint8_t *)data;
   for (; n >= 4; n -= 4, p += 4) {
      uint32_t w;
      memcpy(&w, p, 4);
      h = mix(h, w);
   }
   for (; n; n--, p++)
      h = mix(h, *p);
   return h;
}

inline uint32_t final_mix(uint32_t h)
{
   h ^= h >> 16;
   h *= 0x85ebca6bu;
   h ^= h >> 13;
   h *= 0xc2b2ae35u;
   return h ^ (h >> 16);
}

inline uint32_t feed_id(uint32_t h, const void *p)
{
   return mix(h, identity(p));
}

// The low n bytes of a word (n at most 4).
constexpr uint32_t LOW_BYTES[5] = {0, 0xff, 0xffff, 0xffffff, 0xffffffff};

// The n swizzle bytes an operand reads, four to a word (the last word padded with zeros), and
// the value it reads. Inline: it runs for every operand of every ALU instruction hashed.
[[gnu::always_inline]] inline uint32_t hash_alu_src(uint32_t h, const nir_alu_insn *alu,
                                                  const nir_alu_op_info *info, unsigned i)
{
   const unsigned n = info->input_sizes[i] ? info->input_sizes[i] : alu->def.num_components;
   const uint8_t *swizzle = alu->src[i].swizzle;
   uint32_t w;
   memcpy(&w, swizzle, 4);
   if (n > 4) [[unlikely]] {
      unsigned k = 4;
      h = mix(h, w);
      for (; n - k > 4; k += 4) {
         memcpy(&w, swizzle + k, 4);
         h = mix(h, w);
      }
      memcpy(&w, swizzle + k, 4);
      w &= LOW_BYTES[n - k];
   } else {
      w &= LOW_BYTES[n];
   }
   return feed_id(mix(h, w), alu->src[i].src.value);
}

inline uint32_t hash_alu(const nir_alu_insn *alu)
{
   const uint32_t shape = (uint32_t)(alu->flags & 3) | (uint32_t)alu->def.num_components << 8 |
                          (uint32_t)alu->def.bit_size << 16;
   uint32_t h = mix(mix(0, shape), alu->op);
   const nir_alu_op_info *info = &nir_alu_op_table[alu->op];
   unsigned first = 0;
   if (info->algebraic_properties & NIR_OP_IS_2SRC_COMMUTATIVE) {
      h = hash_alu_src(h, alu, info, 0) * hash_alu_src(h, alu, info, 1);
      first = 2;
   }
   for (unsigned i = first; i < info->num_inputs; i++)
      h = hash_alu_src(h, alu, info, i);
   return h;
}

// The whole hash of an ALU instruction (nir_cse_hash_instr of it): its last step is a multiply,
// whose top bits, which the set indexes with, depend on every field.
inline uint32_t hash_alu_instr(const nir_alu_insn *alu)
{
   return hash_alu(alu);
}

} // namespace nir_cse_hashing
