// The native-code fuzz target: every reader sees a heap copy of exactly the bytes it may read,
// so that the sanitizers catch any access past them.
#include "isa_fuzz_targets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend_devices.h"
#include "korva/backend/isa/pav_compact.h"
#include "korva/backend/isa/pav_disasm.h"
#include "korva/backend/isa/pav_validate.h"

int isa_fuzz_insn(const uint8_t *data, size_t size) {
  static FILE *sink = fopen("/dev/null", "w");
  uint8_t bytes[16] = {};
  memcpy(bytes, data, size < 16 ? size : 16);
  for (const backend_device &dev : backend_devices()) {
    pav_isa_info isa;
    pav_isa_info_init(&isa, &dev.info);
    pav_native_insn *insn = (pav_native_insn *)malloc(16);
    memcpy(insn, bytes, 16);
    pav_disasm_insn(sink, &isa, insn, false, 0, nullptr);
    pav_validate_instruction(&isa, insn, 0, 16, nullptr);
    pav_inst_execution_type(&isa, insn);
    pav_disassemble(&isa, insn, 0, 16, sink);
    pav_disassemble_program(&isa, insn, 0, 16, sink);
    free(insn);

    // The first 8 bytes as a compacted instruction.
    pav_compacted_insn *c = (pav_compacted_insn *)malloc(8);
    memcpy(c, bytes, 8);
    pav_native_insn full;
    if (pav_uncompact_insn(&isa, &full, c))
      pav_disasm_insn(sink, &isa, &full, true, 0, nullptr);
    uint8_t *eight = (uint8_t *)c;
    eight[3] |= 0x20;
    pav_disassemble(&isa, eight, 0, 8, sink);
    pav_validate_program(&isa, eight, 0, 8, nullptr);
    free(c);
  }
  return 0;
}
