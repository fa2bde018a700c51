// The override of a program from an open file, behind pav_eu_try_binary_override.
#pragma once

#include <cstdint>

#include "korva/backend/pav_eu_codegen.h"

// Replaces the program from start_offset on with the file_size bytes read from fd. The program
// changes only once all of them have been read; false (program untouched) when the size is not
// a whole number of instructions, the start is not an instruction boundary inside the program,
// or the read comes up short.
bool pav_eu_override_from_fd(pav_eu_codegen *p, uint32_t start_offset, int fd, uint64_t file_size);
