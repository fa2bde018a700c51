// Register views by file, the register type of a bit size, virtual-register allocation with
// undef marking, and the builder copies of the translation.
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"

namespace {

// Each view works on its own copy of a register, and most of them turn a channel, component or
// piece number into a byte distance for pav_scalar_reg_byte_offset, which knows how each file
// stores its position. Fixed registers keep their strides as coded region fields and the other
// files as a plain channel count, so the view code branches on the file first. Allocation rounds a
// byte size up to whole 32-byte registers and takes a number from the shader's allocator. The
// builder functions return changed copies and leave the given builder as it was.
constexpr unsigned REG_SIZE = 32;

unsigned type_size(const pav_scalar_reg &r) { return unsigned(pav_reg_type_byte_size(r.hw.type)); }
// Stride codes are the logarithm plus one, with 0 kept for stride 0: codes 1, 2, 3 and 4 give 1,
// 2, 4 and 8.
unsigned decode_stride(unsigned code) { return code == 0 ? 0 : 1u << (code - 1); }
// Exact for powers of two only, and v must not be 0, for which __builtin_ctz is undefined.
unsigned log2_of(unsigned v) { return unsigned(__builtin_ctz(v)); }

bool fixed_file(unsigned file) {
  return file == PAV_ARCHITECTURE_REGISTER_FILE || file == PAV_GENERAL_REGISTER_FILE;
}

pav_scalar_reg null_of_type(unsigned type) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, pav_retype(pav_null_reg(), type));
  r.offset = 0;
  r.stride = 1;
  return r;
}

} // namespace

pav_scalar_reg pav_scalar_reg_byte_offset(pav_scalar_reg r, unsigned d) {
  switch (r.hw.file) {
  case PAV_ARCHITECTURE_REGISTER_FILE:
  case PAV_GENERAL_REGISTER_FILE: {
    // Carries into the register number: sub-register byte 28 plus 8 is 36, so the number grows by
    // one and the byte becomes 4.
    const unsigned sub = r.hw.subnr + d;
    r.hw.nr += sub / REG_SIZE;
    r.hw.subnr = sub % REG_SIZE;
    break;
  }
  case PAV_MESSAGE_REGISTER_FILE: {
    const unsigned off = r.offset + d;
    r.hw.nr += off / REG_SIZE;
    r.offset = uint16_t(off % REG_SIZE);
    break;
  }
  case PAV_VGRF:
  case PAV_ATTR:
  case PAV_UNIFORM:
    // The number stays, as a VGRF number names a whole allocation; the offset may therefore pass
    // 32. The sum is kept in 16 bits.
    r.offset = uint16_t(r.offset + d);
    break;
  default: // immediates and BAD registers stay
    break;
  }
  return r;
}

pav_scalar_reg pav_scalar_reg_horiz_offset(pav_scalar_reg r, unsigned n) {
  switch (r.hw.file) {
  case PAV_ARCHITECTURE_REGISTER_FILE:
  case PAV_GENERAL_REGISTER_FILE: {
    if (pav_reg_is_null_arf(r.hw))
      return r;
    // The width field is a logarithm, so w is the number of channels in a row.
    const unsigned w = 1u << r.hw.width;
    // Whole rows advance by the vertical stride: 8 channels of a 32-bit type with width 8 and
    // vertical stride 8 move 1 * 8 * 4 = 32 bytes, one register.
    if (n % w == 0)
      return pav_scalar_reg_byte_offset(r, (n / w) * decode_stride(r.hw.vstride) * type_size(r));
    // Only the horizontal stride counts here, which lands on channel n when n is below w or when
    // the rows follow each other without a gap.
    return pav_scalar_reg_byte_offset(r, n * decode_stride(r.hw.hstride) * type_size(r));
  }
  case PAV_MESSAGE_REGISTER_FILE:
  case PAV_VGRF:
  case PAV_ATTR:
    // A stride of 0 gives a distance of 0, so a scalar view stays on its element.
    return pav_scalar_reg_byte_offset(r, n * r.stride * type_size(r));
  default: // uniforms, immediates and BAD registers stay
    return r;
  }
}

pav_scalar_reg pav_scalar_reg_offset(pav_scalar_reg r, unsigned width, unsigned n) {
  if (r.hw.file == PAV_IMMEDIATE_VALUE || r.hw.file == PAV_BAD_FILE)
    return r;
  // Uniforms do move here, unlike in pav_scalar_reg_horiz_offset.
  return pav_scalar_reg_byte_offset(r, n * pav_reg_region_span_bytes(r, width));
}

pav_scalar_reg pav_scalar_reg_component(pav_scalar_reg r, unsigned i) {
  // The move must come before the strides are cleared, because it computes its distance from them.
  if (r.hw.file != PAV_IMMEDIATE_VALUE)
    r = pav_scalar_reg_horiz_offset(r, i);
  if (fixed_file(r.hw.file)) {
    r.hw.vstride = PAV_VSTRIDE_0;
    r.hw.width = PAV_WIDTH_1;
    r.hw.hstride = PAV_HSTRIDE_0;
  }
  r.stride = 0;
  return r;
}

pav_scalar_reg pav_scalar_reg_subscript(pav_scalar_reg r, unsigned type, unsigned i) {
  const unsigned old_size = type_size(r);
  const unsigned size = unsigned(pav_reg_type_byte_size(type));
  switch (r.hw.file) {
  case PAV_ARCHITECTURE_REGISTER_FILE:
  case PAV_GENERAL_REGISTER_FILE: {
    // Adding to a coded stride multiplies it: UD viewed as UW has delta 1, so horizontal code 1
    // (stride 1) becomes 2 (stride 2). A code of 0 is left alone, since adding to it would make a
    // scalar region advance. The new type must not be larger than the old one, or the unsigned
    // delta wraps.
    const unsigned delta = log2_of(old_size) - log2_of(size);
    if (r.hw.hstride)
      r.hw.hstride += delta;
    if (r.hw.vstride)
      r.hw.vstride += delta;
    r.hw.type = type & 15;
    return pav_scalar_reg_byte_offset(r, i * size);
  }
  case PAV_IMMEDIATE_VALUE: {
    // Piece 1 of the UD value 0x11223344 as UW: the shift and mask leave 0x1122, and the doubling
    // below stores 0x11221122. The mask is skipped for 8-byte types because a shift by 64 bits is
    // undefined.
    uint64_t v = pav_hw_reg_imm64(r.hw) >> (i * size * 8);
    if (size < 8)
      v &= (uint64_t(1) << (size * 8)) - 1;
    if (size <= 2)
      v |= v << 16;
    pav_hw_reg_set_imm64(r.hw, v);
    r.hw.type = type & 15;
    return r;
  }
  default:
    // The stride counts elements of the new type, so it grows as the type shrinks: a Q register of
    // stride 1 becomes UD of stride 2, and piece 1 starts 4 bytes further, on the high dwords.
    r.stride = uint8_t(r.stride * (old_size / size));
    r.hw.type = type & 15;
    return pav_scalar_reg_byte_offset(r, i * size);
  }
}

pav_hw_reg pav_scalar_reg_fixed_uw1(unsigned file, unsigned n, unsigned i) {
  // Elements are 2 bytes wide, so element 17 is at byte 34: register n + 1, byte 2.
  return pav_reg(file, n + (2 * i) / REG_SIZE, (2 * i) % REG_SIZE, PAV_TYPE_UW, PAV_VSTRIDE_0,
                 PAV_WIDTH_1, PAV_HSTRIDE_0, PAV_SWIZZLE_XXXX, PAV_WRITEMASK_X);
}

pav_scalar_reg pav_scalar_reg_null_ud() { return null_of_type(PAV_TYPE_UD); }
pav_scalar_reg pav_scalar_reg_null_d() { return null_of_type(PAV_TYPE_D); }

unsigned pav_reg_type_for_bit_size(unsigned bit_size, unsigned type) {
  switch (type) {
  case PAV_TYPE_Q:
  case PAV_TYPE_D:
  case PAV_TYPE_W:
  case PAV_TYPE_B:
    switch (bit_size) {
    case 8: return PAV_TYPE_B;
    case 16: return PAV_TYPE_W;
    case 32: return PAV_TYPE_D;
    case 64: return PAV_TYPE_Q;
    // Sizes without a type of their own round to W or Q: 1 bit gives W, 48 bits give Q.
    default: return bit_size < 32 ? PAV_TYPE_W : PAV_TYPE_Q;
    }
  case PAV_TYPE_UQ:
  case PAV_TYPE_UD:
  case PAV_TYPE_UW:
  case PAV_TYPE_UB:
    switch (bit_size) {
    case 8: return PAV_TYPE_UB;
    case 16: return PAV_TYPE_UW;
    case 32: return PAV_TYPE_UD;
    case 64: return PAV_TYPE_UQ;
    default: return bit_size < 32 ? PAV_TYPE_UW : PAV_TYPE_UQ;
    }
  default: // float and vector types
    switch (bit_size) {
    case 32: return PAV_TYPE_F;
    case 64: return PAV_TYPE_DF;
    // Any size other than 32 and 64 ends here, 8 bits included.
    default: return PAV_TYPE_HF;
    }
  }
}

pav_scalar_reg pav_scalar_builder_vgrf_typed(pav_backend_shader *shader, unsigned width,
                                             unsigned type, unsigned n) {
  if (n == 0)
    return null_of_type(type);
  // Three F components at width 16 take 192 bytes, so 6 registers; one UW at width 8 takes 16
  // bytes and still gets a whole register.
  const unsigned bytes = n * width * unsigned(pav_reg_type_byte_size(type));
  pav_scalar_reg r;
  pav_scalar_reg_init(&r, PAV_VGRF, pav_vgrf_alloc_new(&shader->alloc, (bytes + REG_SIZE - 1) / REG_SIZE),
                      type);
  return r;
}

pav_scalar_reg pav_scalar_builder_vgrf(const pav_scalar_builder *b, unsigned type) {
  return pav_scalar_builder_vgrf_typed(b->shader, b->dispatch_width, type, 1);
}

pav_scalar_reg pav_scalar_builder_vgrf_ud(pav_backend_shader *shader, unsigned width, unsigned n) {
  return pav_scalar_builder_vgrf_typed(shader, width, PAV_TYPE_UD, n);
}

pav_scalar_reg pav_scalar_builder_vgrf_f(pav_backend_shader *shader, unsigned width, unsigned n) {
  return pav_scalar_builder_vgrf_typed(shader, width, PAV_TYPE_F, n);
}

pav_scalar_insn *pav_scalar_builder_undef(const pav_scalar_builder *b, const pav_scalar_reg &r) {
  pav_scalar_reg dst = r;
  dst.hw.type = PAV_TYPE_UD;
  pav_scalar_insn tmp;
  pav_scalar_insn_init_no_src(&tmp, PAV_OPCODE_UNDEF, b->dispatch_width, dst);
  // The size is adjusted on the instruction that emit returns, since tmp serves only as a template
  // and its sources are released at once.
  pav_scalar_insn *insn = pav_scalar_builder_emit(b, &tmp);
  pav_scalar_insn_free_srcs(&tmp);
  // It covers the register from its offset to its end, whatever the width.
  if (r.hw.file == PAV_VGRF && r.hw.nr < b->shader->alloc.count)
    insn->size_written = b->shader->alloc.sizes[r.hw.nr] * REG_SIZE - r.offset;
  return insn;
}

pav_scalar_reg pav_fs_alloc_float_temp(pav_backend_shader *shader, unsigned width, unsigned n,
                                       pav_scalar_reg *slot) {
  *slot = pav_scalar_builder_vgrf_f(shader, width, n);
  return *slot;
}

pav_scalar_builder pav_scalar_builder_exec_all(const pav_scalar_builder *b) {
  pav_scalar_builder c = *b;
  c.force_writemask_all = true;
  return c;
}

pav_scalar_builder pav_scalar_builder_group(const pav_scalar_builder *b, unsigned n, unsigned i) {
  pav_scalar_builder c = *b;
  c.dispatch_width = n;
  // Groups count from the builder's own first channel: width 16 at group 16 with n = 8 and i = 1
  // starts at channel 24. n must not be 0, as it is the divisor.
  if (n <= b->dispatch_width && i < b->dispatch_width / n)
    c.group = b->group + i * n;
  else
    c.group = 0;
  return c;
}

pav_scalar_builder pav_scalar_builder_annotate(const pav_scalar_builder *b, const char *text) {
  pav_scalar_builder c = *b;
  c.annotation = text;
  return c;
}
