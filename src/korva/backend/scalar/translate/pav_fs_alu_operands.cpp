// ALU operand preparation, inot folding into negated logic operands, the sign sequences and the
// rounding mode of a float size.
#include <bit>

#include "compiler/ir/nir_op_info.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/translate/pav_fs_alu.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"

namespace {

// Register number 0 of the architecture file is the null register; its type is not looked at, so a
// retyped null register still matches.
bool is_null_reg(const pav_scalar_reg &r) {
  return r.hw.file == PAV_ARCHITECTURE_REGISTER_FILE && r.hw.nr == 0;
}

bool keeps_whole_registers(uint32_t op) {
  return op == nir_op_mov || op == nir_op_vec2 || op == nir_op_vec3 || op == nir_op_vec4 ||
         op == nir_op_vec5 || op == nir_op_vec8 || op == nir_op_vec16;
}

// Returns null when the value comes from something other than an ALU instruction, such as a load
// or a phi. pav_fs_emit_fsign uses the result untested, so sign_src must name a source that an ALU
// instruction produces.
const nir_alu_insn *alu_producer(const nir_operand &src) {
  nir_insn *p = nir_value_producer(src.value);
  return p->kind == nir_insn_alu ? nir_insn_as_alu(p) : nullptr;
}

// The channel a per-component opcode writes: the lowest bit of its definition's write mask.
unsigned written_channel(const nir_alu_insn *alu) {
  // An opcode with a fixed output size does not work per component, so its operands are addressed
  // from channel 0.
  if (nir_alu_op_table[alu->op].output_size != 0)
    return 0;
  const uint32_t mask = pav_fs_nir_def_write_mask(&alu->def);
  // A mask of 0b0100 gives channel 2. An empty mask has to be caught because countr_zero would
  // return 32, which callers would then use as a swizzle index.
  return mask ? unsigned(std::countr_zero(mask)) : 0;
}

pav_scalar_reg imm(const pav_hw_reg &hw) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, hw);
  return r;
}

pav_scalar_reg retyped(pav_scalar_reg r, unsigned type) {
  r.hw.type = type;
  return r;
}

// The first byte and the byte after the last that a register reads or writes at a width.
struct byte_range {
  unsigned file, nr, begin, end;
};

byte_range range_of(const pav_scalar_reg &r, unsigned width) {
  unsigned begin = r.offset, nr = r.hw.nr;
  // Fixed registers become one flat byte range, so a region running into the next register is
  // still compared correctly: register 3 with subnr 8 begins at byte 104. Virtual registers keep
  // their number, since offsets in two different ones are unrelated.
  if (r.hw.file == PAV_ARCHITECTURE_REGISTER_FILE || r.hw.file == PAV_GENERAL_REGISTER_FILE) {
    begin = r.hw.nr * 32 + r.hw.subnr;
    nr = 0;
  }
  return {r.hw.file, nr, begin, begin + pav_reg_region_span_bytes(r, width)};
}

} // namespace

bool pav_fs_dst_overlaps_srcs(const pav_scalar_builder *bld, const pav_scalar_reg &dst,
                              const pav_scalar_reg *srcs, unsigned n) {
  if (dst.hw.file != PAV_VGRF && dst.hw.file != PAV_GENERAL_REGISTER_FILE)
    return false;
  const byte_range d = range_of(dst, bld->dispatch_width);
  for (unsigned i = 0; i < n; i++) {
    if (srcs[i].hw.file != dst.hw.file)
      continue;
    const byte_range s = range_of(srcs[i], bld->dispatch_width);
    // The ranges are half open: bytes 0 to 32 and 32 to 64 only touch and do not count as an
    // overlap.
    if (s.nr == d.nr && s.begin < d.end && d.begin < s.end)
      return true;
  }
  return false;
}

pav_scalar_reg pav_fs_prepare_alu_operands(pav_fs_translation_state *s,
                                           const pav_scalar_builder *bld, const nir_alu_insn *alu,
                                           pav_scalar_reg *op, bool need_dest) {
  const nir_alu_op_info &info = nir_alu_op_table[alu->op];
  pav_scalar_reg result = need_dest ? pav_fs_nir_def_reg(s, const_cast<nir_value *>(&alu->def))
                                    : pav_scalar_reg_null_ud();
  result.hw.type =
    pav_reg_type_for_nir_alu_type(s->devinfo, uint8_t(info.output_type | alu->def.bit_size));
  for (unsigned i = 0; i < info.num_inputs; i++) {
    op[i] = pav_fs_nir_src_reg(s, &alu->src[i].src);
    op[i].hw.type = pav_reg_type_for_nir_alu_type(
      s->devinfo, uint8_t(info.input_types[i] | alu->src[i].src.value->bit_size));
  }
  if (keeps_whole_registers(alu->op))
    return result;
  // One channel serves the destination and, through each swizzle, the sources: with mask 0b0100
  // and swizzle[2] equal to 0, component 0 of the source is read and component 2 of the
  // destination is written.
  const unsigned channel = written_channel(alu);
  // The null register has no components to move across.
  if (!is_null_reg(result))
    result = pav_scalar_reg_offset(result, bld->dispatch_width, channel);
  for (unsigned i = 0; i < info.num_inputs; i++)
    op[i] = pav_scalar_reg_offset(op[i], bld->dispatch_width, alu->src[i].swizzle[channel]);
  return result;
}

void pav_fs_resolve_inot_sources(pav_fs_translation_state *s, const pav_scalar_builder *bld,
                                 const nir_alu_insn *alu, pav_scalar_reg op[2]) {
  for (unsigned i = 0; i < 2; i++) {
    const nir_alu_insn *inot = alu_producer(alu->src[i].src);
    if (inot && inot->op == nir_op_inot) {
      // An inot has one input, so only op[i] is written, even for i = 1 at the end of the array.
      // The returned null destination is not needed.
      pav_fs_prepare_alu_operands(s, bld, inot, &op[i], false);
      op[i].hw.negate = 1;
    } else if (op[i].hw.negate || op[i].hw.abs) {
      // A logic instruction would read negate as a complement, so an arithmetic negate must be
      // applied beforehand: for 5 the copy yields -5, while the complement would be -6.
      op[i] = pav_scalar_builder_copy_to_temp(bld, op[i]);
    }
  }
}

void pav_fs_emit_fsign(pav_fs_translation_state *s, const pav_scalar_builder *bld,
                       const nir_alu_insn *alu, const pav_scalar_reg &dst, pav_scalar_reg op[2],
                       unsigned sign_src) {
  const bool product = alu->op == nir_op_fmul;
  if (product) {
    const nir_alu_insn *fsign = alu_producer(alu->src[sign_src].src);
    // The other factor must end up in op[1]. With sign_src 1 it sits in op[0] and has to be moved
    // before the fsign's operand overwrites that slot.
    if (sign_src != 0)
      op[1] = op[0];
    op[0] = pav_fs_nir_src_reg(s, &fsign->src[0].src);
    op[0].hw.type = pav_reg_type_for_nir_alu_type(
      s->devinfo,
      uint8_t(nir_alu_op_table[alu->op].input_types[0] | fsign->src[0].src.value->bit_size));
    op[0] = pav_scalar_reg_offset(op[0], bld->dispatch_width,
                                  fsign->src[0].swizzle[written_channel(alu)]);
  }

  // The and writes the destination before the xor reads the other factor: a destination that
  // factor also reads (x = fsign(y) * x through a register store) is built apart first.
  pav_scalar_reg out = dst;
  // Only the product reads a source after the AND has written, and that source is op[1]; op[0] is
  // last read by the AND itself.
  const bool apart = product && pav_fs_dst_overlaps_srcs(bld, dst, &op[1], 1);
  if (apart)
    out = pav_scalar_builder_vgrf(bld, dst.hw.type);

  const bool half = pav_reg_type_byte_size(op[0].hw.type) == 2;
  const unsigned int_type = half ? PAV_TYPE_UW : PAV_TYPE_UD;
  pav_hw_reg zero = half ? pav_retype(pav_imm_uw(0), PAV_TYPE_HF) : pav_imm_f(0.0f);
  // The compare is done in float so that -0.0 counts as zero too. Its flag drives the predicated
  // last instruction, so nothing emitted in between may change the flag.
  pav_scalar_builder_cmp(bld, retyped(pav_scalar_reg_null_ud(), PAV_TYPE_F), op[0], imm(zero),
                         PAV_CONDITIONAL_NZ);
  const pav_scalar_reg value = retyped(op[0], int_type);
  const pav_scalar_reg d = retyped(out, int_type);
  // This runs on every enabled channel, leaving a signed zero where the operand is zero. For -2.5
  // (0xc0200000) it leaves 0x80000000; the OR then gives 0xbf800000, which is -1.0, while the XOR
  // with 3.0 (0x40400000) gives 0xc0400000, which is -3.0.
  pav_scalar_builder_emit_2src(bld, PAV_OPCODE_AND, d, value,
                               imm(half ? pav_imm_uw(0x8000) : pav_imm_ud(0x80000000u)));
  pav_scalar_insn *last;
  if (product)
    last = pav_scalar_builder_emit_2src(bld, PAV_OPCODE_XOR, d, d, retyped(op[1], int_type));
  else
    last = pav_scalar_builder_emit_2src(bld, PAV_OPCODE_OR, d, d,
                                        imm(half ? pav_imm_uw(0x3c00) : pav_imm_ud(0x3f800000u)));
  // Without the predicate, a zero operand would give 1.0 or the whole other factor instead of
  // zero.
  last->predicate = PAV_PREDICATE_NORMAL;
  if (apart)
    pav_scalar_builder_mov(bld, retyped(dst, int_type), d);
}

bool pav_float_mode_has_rounding(uint32_t float_controls_mode) {
  // The mask covers bits 6 to 11, the six requests that pav_rnd_mode_for_float_mode tells apart by
  // size.
  return (float_controls_mode & 0xfc0u) != 0;
}

unsigned pav_rnd_mode_for_float_mode(uint32_t float_controls_mode, unsigned bit_size) {
  // Bits 6-8 ask round to nearest even, bits 9-11 round toward zero, for 16, 32 and 64 bits.
  const unsigned k = bit_size == 16 ? 0 : bit_size == 32 ? 1 : bit_size == 64 ? 2 : 3;
  if (k == 3)
    return 4;
  // Nearest even is tested first and wins if both bits of a size are set. The word 0x440 gives 0
  // for 16 bits (bit 6), 3 for 32 bits (bit 10) and 4 for 64 bits.
  if (float_controls_mode & (0x40u << k))
    return 0;
  if (float_controls_mode & (0x200u << k))
    return 3;
  return 4;
}
