// Round-trip cases generated from the hardware descriptions (gen_pack.py --tests): each case
// fills a record with random values, packs it with the generated packer, and records the raw
// value that field iteration over the loaded description must read back for every field.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct rt_rng {
   uint64_t state;
   // Random bits of the given width; `finite_float` keeps a 32-bit pattern away from NaN and
   // infinity (their payloads need not survive a trip through float registers).
   uint64_t bits(unsigned width, bool finite_float)
   {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      uint64_t v = width >= 64 ? state : state & ((1ull << width) - 1);
      if (finite_float && ((v >> 23) & 0xff) == 0xff)
         v &= ~(1ull << 30);
      return v;
   }
};

struct rt_expect {
   int scope; // -1: the case's own group; otherwise the dword of a nested struct instance
   std::string name;
   uint64_t raw;
};

struct rt_nested {
   int scope;        // where the struct field was seen
   std::string name; // the struct field's name as iteration gives it
   std::string struct_name;
   int dword;        // the struct instance's first dword
};

struct rt_case {
   std::vector<uint32_t> dw;
   std::vector<rt_expect> expects;
   std::vector<rt_nested> nesteds;
   void expect(int scope, const char *name, uint64_t raw) { expects.push_back({scope, name, raw}); }
   void nested(int scope, const char *name, const char *struct_name, int dword)
   {
      nesteds.push_back({scope, name, struct_name, dword});
   }
};

struct rt_group_case {
   const char *kind; // instruction, struct or register
   const char *name;
   void (*fill)(rt_rng &rng, rt_case &c);
};

extern const rt_group_case gfx7_roundtrip_cases[];
extern const unsigned gfx7_roundtrip_case_count;
extern const rt_group_case gfx75_roundtrip_cases[];
extern const unsigned gfx75_roundtrip_case_count;
extern const rt_group_case gfx8_roundtrip_cases[];
extern const unsigned gfx8_roundtrip_case_count;
