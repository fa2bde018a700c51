// The batch decoder fed with arbitrary bytes: the first dword picks the generation and the
// flags, the rest is the batch, and the same bytes also back the state memory at the base
// addresses, so that pointers out of the batch land on data too. Serves the libFuzzer program
// and the corpus test alike.
#pragma once

#include <stddef.h>
#include <stdint.h>

int decode_fuzz_batch(const uint8_t *data, size_t size);
