// Fuzz entry points of the performance code's readers of outside input: the newer kernel
// driver's OA-unit reply and the text of sysfs number files.
#pragma once

#include <stddef.h>
#include <stdint.h>

int perf_fuzz_oa_units(const uint8_t *data, size_t size);
int perf_fuzz_number_text(const uint8_t *data, size_t size);
