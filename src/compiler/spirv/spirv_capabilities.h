// The capability record: one bool byte per capability enumerant of the SPIR-V grammar, in
// ascending enumerant order. Used for what a device supports and for what a module declares.
#pragma once

#include <cstdint>

#include "compiler/spirv/spirv_grammar.h"

struct spirv_capabilities {
  bool has[SPIRV_CAPABILITY_COUNT];
};

// The byte of a known capability; false for a value the grammar does not know.
bool spirv_capabilities_get(const spirv_capabilities *caps, uint32_t capability);
// Writes the byte of a known capability; unknown values are ignored.
void spirv_capabilities_set(spirv_capabilities *caps, uint32_t capability, bool value);

// The capabilities the front end implements (every capability of the grammar but the ones
// it cannot translate).
const spirv_capabilities *vtn_implemented_caps(void);
