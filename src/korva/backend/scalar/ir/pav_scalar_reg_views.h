// What every translation family and many scalar passes do with registers: view a register some
// bytes, channels or components further on, as one channel read by every channel, or as a
// narrower type; choose a register type for a bit size; allocate virtual registers and mark them
// undefined; and make the three kinds of builder copy (all channels, a channel group, an
// annotation). Registers and builders are passed and returned by value.
#pragma once

#include <cstdint>

#include "korva/backend/scalar/ir/pav_scalar_ir.h"

// ---- Register views ------------------------------------------------------------------------

// The register d bytes further: fixed registers carry the sub-register byte into the register
// number, message registers the offset; VGRF, ATTR and UNIFORM move their offset; immediates and
// BAD registers stay.
pav_scalar_reg pav_scalar_reg_byte_offset(pav_scalar_reg r, unsigned d);
// The register n channels further (the null register, uniforms and immediates stay).
pav_scalar_reg pav_scalar_reg_horiz_offset(pav_scalar_reg r, unsigned n);
// The register n components (values at width w) further.
pav_scalar_reg pav_scalar_reg_offset(pav_scalar_reg r, unsigned width, unsigned n);
// Channel i as a scalar every channel reads.
pav_scalar_reg pav_scalar_reg_component(pav_scalar_reg r, unsigned i);
// Piece i (of the narrower type's size) of every channel, viewed as that type.
pav_scalar_reg pav_scalar_reg_subscript(pav_scalar_reg r, unsigned type, unsigned i);
// The UW scalar of element i in fixed register n of a file.
pav_hw_reg pav_scalar_reg_fixed_uw1(unsigned file, unsigned n, unsigned i);
pav_scalar_reg pav_scalar_reg_null_ud();
pav_scalar_reg pav_scalar_reg_null_d();
// The type of the same kind (signed, unsigned, other) with that bit size.
unsigned pav_reg_type_for_bit_size(unsigned bit_size, unsigned type);

// ---- Allocation ----------------------------------------------------------------------------

// A new virtual register for one value of the type at the builder's width.
pav_scalar_reg pav_scalar_builder_vgrf(const pav_scalar_builder *b, unsigned type);
// A new virtual register of n components at a width (ceil(n x width x size / 32) registers);
// the null register of the type when n is 0.
pav_scalar_reg pav_scalar_builder_vgrf_typed(pav_backend_shader *shader, unsigned width,
                                             unsigned type, unsigned n);
pav_scalar_reg pav_scalar_builder_vgrf_ud(pav_backend_shader *shader, unsigned width, unsigned n);
pav_scalar_reg pav_scalar_builder_vgrf_f(pav_backend_shader *shader, unsigned width, unsigned n);
// undef for the register from its offset to the end of its virtual register.
pav_scalar_insn *pav_scalar_builder_undef(const pav_scalar_builder *b, const pav_scalar_reg &r);
// A new F register of n components, stored into the slot too.
pav_scalar_reg pav_fs_alloc_float_temp(pav_backend_shader *shader, unsigned width, unsigned n,
                                       pav_scalar_reg *slot);

// ---- Builder copies ------------------------------------------------------------------------

// The same builder with the no_mask bit on every new instruction.
pav_scalar_builder pav_scalar_builder_exec_all(const pav_scalar_builder *b);
// Width n, channel group i of the given builder's width; a group outside it (or a wider n)
// starts at channel 0 (used with the all-channels copy).
pav_scalar_builder pav_scalar_builder_group(const pav_scalar_builder *b, unsigned n, unsigned i);
pav_scalar_builder pav_scalar_builder_annotate(const pav_scalar_builder *b, const char *text);
