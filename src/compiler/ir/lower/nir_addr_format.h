// Address formats: what an address value looks like in each kind of memory a shader reaches
// through pointers, and the arithmetic on addresses in each format (parts, adding offsets,
// differences, equality, bounds, the memory a generic pointer points to), the address of a
// variable and of one deref step.
#pragma once

#include <cstdint>

#include "compiler/ir/nir.h"
#include "compiler/ir/nir_builder.h"

// The numbers are shared by the front end, the runtime, the driver and the lowering.
enum nir_addr_format : uint32_t {
   nir_addr_format_global32 = 0,
   nir_addr_format_global64 = 1,
   nir_addr_format_global64_2x32 = 2,        // x low, y high
   nir_addr_format_global64_offset32 = 3,    // x, y base; z size; w offset
   nir_addr_format_global64_bounded = 4,     // as 3, every access bounds-tested against z
   nir_addr_format_index_offset32 = 5,       // x index, y offset
   nir_addr_format_index_offset32_packed64 = 6, // index in bits 32..63, offset in 0..31
   nir_addr_format_vec2_index_offset32 = 7,  // x, y index; z offset
   nir_addr_format_generic62 = 8,            // bits 62..63 tag the memory
   nir_addr_format_offset32 = 9,
   nir_addr_format_offset32_in64 = 10,
   nir_addr_format_logical = 11,
};
inline constexpr unsigned NIR_ADDR_FORMAT_COUNT = 12;

// Tags of generic pointers (bits 62..63): 0 and 3 global, 1 shared, 2 temporary memory.
inline constexpr uint64_t NIR_GENERIC_SHARED_BASE = UINT64_C(0x4000000000000000);
inline constexpr uint64_t NIR_GENERIC_TEMP_BASE = UINT64_C(0x8000000000000000);

unsigned nir_addr_format_width_bits(nir_addr_format format);
unsigned nir_addr_format_component_count(nir_addr_format format);
// The format's null value: 16 slots, the first component-count ones meaningful.
const nir_const_slot *nir_addr_format_null_value(nir_addr_format format);

// How a (format, modes) pair addresses memory.
bool nir_addr_format_is_global(nir_addr_format format, uint32_t modes);
bool nir_addr_format_is_offset(nir_addr_format format, uint32_t modes);
bool nir_addr_format_is_index_offset(nir_addr_format format, uint32_t modes);

nir_value *nir_addr_to_index(nir_build_ctx *b, nir_value *addr, nir_addr_format format);
nir_value *nir_addr_to_offset(nir_build_ctx *b, nir_value *addr, nir_addr_format format);
nir_value *nir_addr_to_global(nir_build_ctx *b, nir_value *addr, nir_addr_format format);
nir_value *nir_addr_add_offset(nir_build_ctx *b, nir_value *addr, nir_addr_format format,
                               uint32_t modes, nir_value *offset);
nir_value *nir_addr_add_imm(nir_build_ctx *b, nir_value *addr, nir_addr_format format,
                            uint32_t modes, uint64_t imm);
// a minus c in bytes.
nir_value *nir_addr_difference(nir_build_ctx *b, nir_value *a, nir_value *c,
                               nir_addr_format format);
nir_value *nir_addr_equal(nir_build_ctx *b, nir_value *a, nir_value *c, nir_addr_format format);
// Format 4: the access of `size` bytes lies inside the buffer.
nir_value *nir_addr_in_bounds(nir_build_ctx *b, nir_value *addr, nir_addr_format format,
                              uint32_t size);
// Format 8: the pointer points into memory of the mode.
nir_value *nir_addr_mode_check(nir_build_ctx *b, nir_value *addr, nir_addr_format format,
                               uint32_t mode);
// index x c at the index's bit size, as the target prefers to multiply (amul, imul or a shift).
nir_value *nir_build_mul_imm(nir_build_ctx *b, nir_value *index, uint64_t c);
nir_value *nir_addr_for_variable(nir_build_ctx *b, nir_variable *var, nir_addr_format format);
// The byte offset one deref step adds, in units of 2^shift bytes, at offset_bits; none for
// steps that add nothing. A constant part that is no multiple of 2^shift goes to *remainder
// (in bytes) and the step gives 0.
nir_value *nir_deref_level_offset(nir_build_ctx *b, nir_deref_insn *deref, unsigned offset_bits,
                                  unsigned shift, uint32_t *remainder);
nir_value *nir_explicit_io_deref_address(nir_build_ctx *b, nir_deref_insn *deref,
                                         nir_value *parent_addr, nir_addr_format format);
// Component c of a vector built from one-component values, when it is a constant: what
// nir_builder_channel_of would return for it without building anything.
bool nir_addr_constant_component(nir_value *v, unsigned c, uint64_t *out);

// The offset a buffer address saturates at under robust buffer access: past every buffer (they
// are smaller than 4 GiB less 64 KiB), with room for the constant offsets that splitting an
// access adds afterwards without wrapping at 32 bits.
constexpr uint32_t NIR_ADDR_OFFSET_SATURATED = 0xffff0000u;
// As nir_explicit_io_deref_address, but the 32-bit offset of a buffer address saturates instead
// of wrapping: an array step whose index times the stride does not fit in 32 bits, or a sum past
// NIR_ADDR_OFFSET_SATURATED, gives NIR_ADDR_OFFSET_SATURATED, which every bounds test refuses.
nir_value *nir_explicit_io_deref_address_saturating(nir_build_ctx *b, nir_deref_insn *deref,
                                                    nir_value *parent_addr, nir_addr_format format);
