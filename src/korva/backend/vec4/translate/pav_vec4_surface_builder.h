// Untyped surface messages of the vec4 path (storage-buffer reads, writes and atomics): the
// address and data laid out as the running generation's message takes them (SIMD4x2 from
// generation 7.5, one register per component on 7 for writes and atomics; reads always
// SIMD4x2), the payload assembled, the surface index reduced to one value, and the message
// instruction with its length and result size.
//
// The surface index is read from the first live channel only: the driver's lowering of
// non-uniform resource accesses runs before the back end, so the index that reaches these
// builders is uniform.
#pragma once

#include "korva/backend/vec4/translate/pav_vec4_translate.h"

// The value read: 4 unsigned components of one register in SIMD4x2 form.
pav_vec4_src pav_vec4_untyped_read(const pav_vec4_builder &b, const pav_vec4_src &surface,
                                   const pav_vec4_src &address, unsigned dims, unsigned size,
                                   unsigned predicate);
void pav_vec4_untyped_write(const pav_vec4_builder &b, const pav_vec4_src &surface,
                            const pav_vec4_src &address, const pav_vec4_src &data, unsigned dims,
                            unsigned size, unsigned predicate);
// An absent operand is one in the bad file. The old value when rsize is 1.
pav_vec4_src pav_vec4_untyped_atomic(const pav_vec4_builder &b, const pav_vec4_src &surface,
                                     const pav_vec4_src &address, const pav_vec4_src &src0,
                                     const pav_vec4_src &src1, unsigned dims, unsigned rsize,
                                     unsigned op, unsigned predicate);
// The n components of value as message components: x..w of one register in SIMD4x2 form, the
// unused ones zero; else one register per component, in its x channel (read as xxxx).
pav_vec4_src pav_vec4_surface_insert(const pav_vec4_builder &b, const pav_vec4_src &value,
                                     unsigned n, bool simd4x2);
// Header, address and data registers copied into one payload, the surface made uniform, and
// the message appended; its destination read back.
pav_vec4_src pav_vec4_surface_send(const pav_vec4_builder &b, unsigned opcode,
                                   const pav_vec4_src &header, const pav_vec4_src &address,
                                   unsigned address_regs, const pav_vec4_src &data,
                                   unsigned data_regs, const pav_vec4_src &surface,
                                   const pav_vec4_src &arg, unsigned result_regs,
                                   unsigned predicate);
// The value of the first live channel, in every channel of a new register.
pav_vec4_src pav_vec4_uniformize(const pav_vec4_builder &b, const pav_vec4_src &value);
