// libFuzzer program: one native instruction through the expansion, disassembler and validator.
#include "isa_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return isa_fuzz_insn(data, size); }
