// Fuzz targets of the native-code readers: one instruction's bytes through the expansion, the
// disassembler and the validator of every generation.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs the readers over the first 16 bytes of data (zero-filled when shorter); returns 0.
int isa_fuzz_insn(const uint8_t *data, size_t size);
