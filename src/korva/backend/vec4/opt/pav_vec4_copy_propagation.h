// Copy and constant propagation of the vec4 IR: walking the program forward, a table remembers
// for every channel of every virtual register the source of the plain "mov" that last copied a
// value into it, and later reads of such a copy read the copied value (an immediate, or a
// register of the virtual general, uniform or attribute file) directly. The copies stay.
#pragma once

#include <cstdint>

#include "korva/backend/vec4/translate/pav_vec4_visitor.h"

// One per 32-byte register of the virtual register file.
struct pav_vec4_copy_entry {
  const pav_vec4_src *channel_src[4]; // the copied operand each channel holds, or null
  uint32_t saturate_mask;             // bit c: channel c was copied by a saturating mov
};

// Runs the pass (immediates too when propagate_immediates is set); true when a source changed.
bool pav_vec4_opt_copy_propagation(pav::vec4_visitor *v, bool propagate_immediates);

// The one operand that supplies the channels of read_mask from the entry, swizzled so that its
// channels line up with the register's; an operand of the bad file when there is none.
pav_vec4_src pav_vec4_copy_value(const pav_vec4_copy_entry &entry, unsigned read_mask);
