// The GNU build-id note of a loaded object.
#pragma once

#include <stdint.h>

// As it lies in a loaded object: the note header, the name "GNU" with its NUL, then the
// descriptor (the build-id bytes).
struct util_build_id_note {
  uint32_t name_size;
  uint32_t desc_size;
  uint32_t type; // 3 for a build-id
  char name[4];
};

// The build-id note of the loaded object that contains addr, or null.
const util_build_id_note *util_build_id_find(const void *addr);
// The descriptor size in bytes.
unsigned util_build_id_size(const util_build_id_note *note);
// The descriptor bytes.
const uint8_t *util_build_id_bytes(const util_build_id_note *note);
// Copies the descriptor into dst and fills the rest of the 32 bytes with zeros. A descriptor
// longer than 32 bytes is cut to 32.
void util_build_id_copy32(uint8_t dst[32], const util_build_id_note *note);
