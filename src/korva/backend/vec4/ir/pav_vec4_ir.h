// The vec4 IR of the back end: one instruction works on up to four channels (x, y, z, w) of a
// vector held in a register, as the hardware's align16 mode does, serving two vertices,
// patches or primitives at once (SIMD4x2). Its operands, their constructors and comparisons, the
// instruction record and the questions the vec4 passes, the scheduler, the performance model and
// the vec4 generator ask of an instruction.
#pragma once

#include <cstdint>
#include <cstdio>

#include "compiler/ir/glsl_types.h"
#include "korva/backend/isa/pav_eu_send.h" // the URB write flags of vec4 messages
#include "korva/backend/isa/pav_native_insn.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"

struct pav_vec4_src;

// The layout both operand kinds share: the hardware operand (a source uses its swizzle, a
// destination its writemask), the byte offset from the start of the register (VGRF, ATTR,
// UNIFORM, MRF) and the relative-address source of an indirect access. UNIFORM numbers count
// vec4 slots; from PAV_PUSH_RANGE_UNIFORM_BASE on they address the four push-constant ranges.
struct pav_vec4_operand : pav_hw_reg {
  uint16_t offset;
  pav_vec4_src *rel_addr; // in the shader's memory context; null when direct
};

struct pav_vec4_src : pav_vec4_operand {};
struct pav_vec4_dst : pav_vec4_operand {};

// ---- Channels ------------------------------------------------------------------------------

// The channel that swizzle s selects for result channel c (0 x to 3 w).
constexpr unsigned pav_swz(unsigned s, unsigned c) { return (s >> (2 * c)) & 3; }
// The swizzle that reads the channels of a write mask: each channel of the mask selects itself,
// every other channel repeats the one selected before it (the mask's lowest channel at first, x
// for an empty mask): x XXXX, xy XYYY, xyz XYZZ, yw YYYW.
unsigned pav_vec4_swizzle_for_mask(unsigned mask);
// The channels a swizzle reads.
unsigned pav_vec4_swizzle_mask(unsigned swizzle);
// The swizzle that reads through b what a selects: result c selects swz(b, swz(a, c)).
unsigned pav_vec4_swizzle_compose(unsigned a, unsigned b);
// The channels c whose swizzled channel swz(s, c) the mask has.
unsigned pav_vec4_mask_remapped(unsigned swizzle, unsigned mask);

// ---- Operands ------------------------------------------------------------------------------

// File BAD, type UD, everything else 0.
void pav_vec4_src_init(pav_vec4_src *src);
// Typed by the GLSL type's base kind (UD without a type), swizzled for its vector size.
pav_vec4_src pav_vec4_src_from_type(unsigned file, uint32_t nr, const glsl_type *type);
pav_vec4_src pav_vec4_src_from_hw_reg(const pav_hw_reg &reg);
// Every field of dst; the swizzle reads the channels of its writemask.
pav_vec4_src pav_vec4_src_from_dst(const pav_vec4_dst &dst);
// File BAD, type UD, writemask XYZW.
void pav_vec4_dst_init(pav_vec4_dst *dst);
// Type UD, writemask XYZW.
pav_vec4_dst pav_vec4_dst_from_file_nr(unsigned file, uint32_t nr);
pav_vec4_dst pav_vec4_dst_from_type(unsigned file, uint32_t nr, const glsl_type *type,
                                    unsigned writemask);
pav_vec4_dst pav_vec4_dst_from_reg_type(unsigned file, uint32_t nr, unsigned type,
                                        unsigned writemask);
pav_vec4_dst pav_vec4_dst_from_hw_reg(const pav_hw_reg &reg);
// The null register and the accumulator as destinations of the given type: eight channels (both
// halves of the SIMD4x2 thread), every component written. The encoder shrinks an instruction to
// a narrower destination's width, so a null or accumulator write built without this region
// would run on the first channel only.
pav_vec4_dst pav_vec4_null_dst(unsigned type);
pav_vec4_dst pav_vec4_acc_dst(unsigned type);
// Every field of src; the writemask covers the channels its swizzle selects.
pav_vec4_dst pav_vec4_dst_from_src(const pav_vec4_src &src);

// The stride-free comparisons of the scalar IR over the hardware part and the offset.
bool pav_scalar_reg_same_hw(const pav_vec4_operand &a, const pav_vec4_operand &b);
bool pav_reg_negative_equals(const pav_vec4_operand &a, const pav_vec4_operand &b);

// An immediate, a uniform or the null register, and so is every source of its rel_addr chain.
bool pav_vec4_src_is_uniform(const pav_vec4_src &src);
// pav_scalar_reg_same_hw, and neither has a relative address.
bool pav_vec4_src_same(const pav_vec4_src &a, const pav_vec4_src &b);
// pav_reg_negative_equals, and neither has a relative address.
bool pav_vec4_src_same_negated(const pav_vec4_src &a, const pav_vec4_src &b);
// Whether the dr bytes from r and the ds bytes from s overlap.
bool pav_reg_regions_intersect(const pav_vec4_operand &r, unsigned dr, const pav_vec4_operand &s,
                               unsigned ds);

// ---- Instructions --------------------------------------------------------------------------

// A vec4 instruction: the common header (whose offset is also the URB offset of URB messages and
// whose target is the shared function of message instructions), then the operands and the fields
// of the URB and stream-output messages. Passes copy an instruction by copying the record.
struct pav_vec4_insn : pav_ir_insn {
  pav_vec4_dst dst;
  pav_vec4_src src[3]; // an absent source has file BAD
  uint32_t urb_write_flags;
  uint32_t sol_vertex;  // stream output: the vertex written
  uint32_t sol_binding; // stream output: the binding-table index
  bool sol_final_write;
};

unsigned pav_vec4_insn_bytes_read(const pav_vec4_insn *insn, unsigned i);
// A message whose payload lives in general registers.
bool pav_vec4_insn_is_grf_send(const pav_vec4_insn *insn);
bool pav_vec4_insn_has_src_dst_hazard(const pav_vec4_insn *insn);
bool pav_vec4_insn_accepts_source_modifiers(const pav_vec4_insn *insn,
                                            const korva_device_info *devinfo);
bool pav_vec4_insn_accepts_cond_mod(const pav_vec4_insn *insn);
bool pav_vec4_insn_accepts_writemask(const pav_vec4_insn *insn, const korva_device_info *devinfo);
bool pav_vec4_insn_types_changeable(const pav_vec4_insn *insn);
bool pav_vec4_insn_can_remap_channels(const pav_vec4_insn *insn, const korva_device_info *devinfo,
                                      unsigned dst_writemask, unsigned swizzle,
                                      unsigned swizzle_mask);
void pav_vec4_insn_remap_channels(pav_vec4_insn *insn, unsigned dst_writemask, unsigned swizzle);
// Message registers the instruction fills implicitly.
unsigned pav_vec4_message_register_writes(const pav_vec4_insn *insn);
