// The GLSL type decoder fed with arbitrary bytes: serves the libFuzzer program and the
// corpus test alike.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Decodes types from the input until it is used up; every decoded type is encoded again and
// must decode to the same record.
int glsl_type_fuzz_decode(const uint8_t *data, size_t size);
