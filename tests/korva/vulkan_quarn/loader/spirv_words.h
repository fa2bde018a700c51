// A SPIR-V module written word by word, for kernels whose instructions the installed assembler
// does not know: instructions go into the section they belong to (the preamble of capabilities,
// extensions, imports, the memory model, entry points and execution modes; annotations; types,
// constants and variables; function bodies) and come out in that order, the id bound set from
// the ids handed out.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

struct spirv_words {
   enum section { preamble, annotations, globals, functions, section_count };

   uint32_t version = 0x00010300;
   uint32_t bound = 1;
   std::vector<uint32_t> sections[section_count];
   std::map<std::pair<uint32_t, uint64_t>, uint32_t> constants; // (type, bits) -> id

   uint32_t id() { return bound++; }

   // An instruction of `opcode` whose operands are the words given, then `text` as a literal
   // string when it is not null, then the words after it.
   void op(section s, uint32_t opcode, std::initializer_list<uint32_t> operands, const char *text = nullptr,
           std::initializer_list<uint32_t> after = {})
   {
      std::vector<uint32_t> &w = sections[s];
      const size_t at = w.size();
      w.push_back(opcode);
      w.insert(w.end(), operands);
      if (text) {
         const size_t n = strlen(text) / 4 + 1, first = w.size();
         w.resize(first + n, 0);
         memcpy(&w[first], text, strlen(text));
      }
      w.insert(w.end(), after);
      w[at] |= uint32_t(w.size() - at) << 16;
   }

   // An instruction of the function bodies with a result of `type`; returns the result's id.
   uint32_t value(uint32_t opcode, uint32_t type, std::initializer_list<uint32_t> operands)
   {
      const uint32_t result = id();
      std::vector<uint32_t> words = {type, result};
      words.insert(words.end(), operands);
      std::vector<uint32_t> &w = sections[functions];
      w.push_back(uint32_t(words.size() + 1) << 16 | opcode);
      w.insert(w.end(), words.begin(), words.end());
      return result;
   }

   // The OpConstant of `type` holding `bits` (one word, or two from the low word for 64 bits).
   uint32_t constant(uint32_t type, uint64_t bits, bool wide = false)
   {
      const auto key = std::make_pair(type, bits);
      const auto found = constants.find(key);
      if (found != constants.end())
         return found->second;
      const uint32_t c = id();
      if (wide)
         op(globals, 43, {type, c, uint32_t(bits), uint32_t(bits >> 32)});
      else
         op(globals, 43, {type, c, uint32_t(bits)});
      constants[key] = c;
      return c;
   }

   std::vector<uint32_t> finish() const
   {
      std::vector<uint32_t> w = {0x07230203, version, 0, bound, 0};
      for (const std::vector<uint32_t> &s : sections)
         w.insert(w.end(), s.begin(), s.end());
      return w;
   }
};
