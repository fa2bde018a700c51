// The check every test that generates native code runs over what it emitted: the ISA validator
// finds no error, and the disassembler decodes every instruction (a compacted one expanded).
// The result names the first failures with the listing, so that a failing test shows the code.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "korva/backend/isa/pav_compact.h"
#include "korva/backend/isa/pav_disasm.h"
#include "korva/backend/isa/pav_disasm_info.h"
#include "korva/backend/isa/pav_validate.h"
#include "stream_text.h"
#include "util/mem/memctx.h"

inline std::string emitted_listing(const pav_isa_info *isa, const void *program, uint32_t start, uint32_t end) {
  return stream_text([&](FILE *f) { pav_disassemble(isa, program, start, end, f); });
}

// known_error: one validator message the caller expects and accepts (a rule the validator
// applies where the hardware does not), or null.
inline testing::AssertionResult emitted_program_is_sound(const pav_isa_info *isa, const void *program,
                                                         uint32_t start, uint32_t end,
                                                         const char *known_error = nullptr) {
  std::string problems;
  // Validation, with the errors attached to one group over the whole range.
  pav_disasm_info *info = pav_disasm_info_create(isa, nullptr);
  pav_disasm_info_new_group(info, start);
  pav_disasm_info_new_group(info, end);
  if (!pav_validate_program(isa, program, start, end, info)) {
    std::string errors;
    for (pav_disasm_group *g = info->first; g; g = g->next)
      if (g->error)
        errors += g->error;
    // Keep every line but those of the accepted message.
    size_t at = 0;
    while (at < errors.size()) {
      size_t eol = errors.find('\n', at);
      std::string line = errors.substr(at, eol == std::string::npos ? std::string::npos : eol - at + 1);
      at = eol == std::string::npos ? errors.size() : eol + 1;
      if (!known_error || line.find(known_error) == std::string::npos)
        problems += line;
    }
    if (errors.empty())
      problems = "the validator failed without a message\n";
  }
  memctx_free(info);
  // Decoding, instruction by instruction.
  const uint8_t *bytes = (const uint8_t *)program;
  FILE *sink = fopen("/dev/null", "w");
  for (uint32_t off = start; off < end;) {
    pav_native_insn full;
    bool compacted = pav_insn_is_compacted(bytes + off);
    unsigned size = compacted ? 8 : 16;
    if (off + size > end) {
      problems += "a truncated instruction at byte " + std::to_string(off) + "\n";
      break;
    }
    if (compacted) {
      pav_compacted_insn c;
      memcpy(&c, bytes + off, 8);
      if (!pav_uncompact_insn(isa, &full, &c)) {
        problems += "an instruction that does not expand at byte " + std::to_string(off) + "\n";
        off += size;
        continue;
      }
    } else {
      memcpy(&full, bytes + off, 16);
    }
    if (pav_disasm_insn(sink, isa, &full, compacted, off, nullptr))
      problems += "an undecodable instruction at byte " + std::to_string(off) + "\n";
    off += size;
  }
  fclose(sink);
  if (problems.empty())
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << problems << emitted_listing(isa, program, start, end);
}
