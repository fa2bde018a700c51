// The description loader fed with arbitrary bytes: the input is parsed as a description
// document (imports resolve to the embedded documents), and every command, struct and register
// it defines is walked by field iteration over a fixed buffer. Serves the libFuzzer program
// and the corpus test alike.
#pragma once

#include <stddef.h>
#include <stdint.h>

int spec_fuzz_document(const uint8_t *data, size_t size);
