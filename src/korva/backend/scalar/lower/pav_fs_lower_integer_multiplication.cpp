// Integer multiplication lowering: 32-bit products on hardware whose multiplier reads 16 bits of
// one operand (one product by a small immediate, two products of factors of a large one, or two
// 32 x 16 products and an add of their halves), 64-bit products from 32-bit ones, and mulh as
// mul and mach through the accumulator.
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/lower/pav_fs_pass_walk.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"

namespace {

// The first 256 primes (2 to 1619), found by trial division when the program is compiled.
struct prime_table {
  uint16_t p[256];
  constexpr prime_table() : p() {
    unsigned n = 0;
    for (uint32_t c = 2; n < 256; c++) {
      bool prime = true;
      // Dividing by the primes up to the square root of c is enough, as a composite number has a
      // prime factor no larger than that.
      for (unsigned k = 0; k < n && uint32_t(p[k]) * p[k] <= c; k++)
        if (c % p[k] == 0)
          prime = false;
      if (prime)
        p[n++] = uint16_t(c);
    }
  }
};
constexpr prime_table primes;
// Breaks the build if the table is not filled up to its 256th prime.
static_assert(primes.p[255] == 1619);

unsigned type_size(const pav_scalar_reg &r) { return unsigned(pav_reg_type_byte_size(r.hw.type)); }
bool is_q(unsigned t) { return t == PAV_TYPE_Q || t == PAV_TYPE_UQ; }

pav_scalar_reg imm_uw(uint32_t v) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, pav_imm_uw(uint16_t(v)));
  return r;
}

// Selects a 16-bit piece of each channel, low piece first: for a channel holding 0x00030005, piece
// 0 is 5 and piece 1 is 3.
pav_scalar_reg uw(const pav_scalar_reg &r, unsigned i) {
  return pav_scalar_reg_subscript(r, PAV_TYPE_UW, i);
}

// The factors f1 <= f2 of x, both at most 0xffff, from its largest prime factor among the table;
// false when there are none.
bool factor(uint32_t x, uint32_t *f1, uint32_t *f2) {
  uint32_t p = 0;
  for (unsigned k = 256; k-- > 0;)
    if (x % primes.p[k] == 0) {
      p = primes.p[k];
      break;
    }
  if (!p)
    return false;
  // For x = 100000 the largest table prime is 5 and q is 20000, which fits 16 bits, so the pair is
  // 5 and 20000.
  const uint32_t q = x / p;
  if (q <= 0xffff) {
    *f1 = p;
    *f2 = q;
    return true;
  }
  // Otherwise a factor j is moved from q to p. The limit keeps p * j within 16 bits, and the
  // starting j is the smallest that brings q / j within them. For x = 0x100000, p is 2, q is
  // 524288 and j starts at 9; j = 16 divides q, giving 32 and 32768.
  const uint32_t limit = 0xffff / p;
  for (uint32_t j = (q + 0xfffe) / 0xffff; j <= limit && q / j >= j; j++)
    if (q % j == 0) {
      *f1 = p * j;
      *f2 = q / j;
      return true;
    }
  return false;
}

// A count of 0, as for an instruction that writes no registers, still allocates one.
pav_scalar_reg new_vgrf(pav_fs_visitor *v, unsigned regs, unsigned type) {
  pav_scalar_reg r;
  pav_scalar_reg_init(&r, PAV_VGRF, pav_vgrf_alloc_new(&v->alloc, regs ? regs : 1), type);
  return r;
}

constexpr auto op2 = pav_fs_emit_2src;

// Declared ahead because the 64-bit lowering passes its partial products through emit_ud_mul to
// this function.
void lower_dword_mul(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *insn);

// A UD product the 64-bit sequence emits: on hardware without 32 x 32-bit multiplication it is
// lowered in turn.
void emit_ud_mul(pav_fs_visitor *v, pav_bblock *block, const pav_scalar_builder *b,
                 const pav_scalar_reg &d, const pav_scalar_reg &a, const pav_scalar_reg &c) {
  // The product is lowered at once, which also removes m, so m must not be used after this call.
  pav_scalar_insn *m = op2(b, PAV_OPCODE_MUL, d, a, c);
  if (!v->devinfo->has_integer_dword_mul)
    lower_dword_mul(v, block, m);
}

// The predicate of the replaced instruction on the instruction that writes its destination.
void predicate_like(pav_scalar_insn *to, const pav_scalar_insn *from) {
  to->predicate = from->predicate;
  to->predicate_inverse = from->predicate_inverse;
  to->flag_subreg = from->flag_subreg;
}

// Keeps the low 32 bits of a * c. In the general form one operand is split into words: low = a *
// c.lo, high = a * c.hi, and the low word of high is added to the upper word of low. For a =
// 0x00010002 and c = 0x00030004, low is 0x00040008 and high is 0x00030006, so the upper word
// becomes 4 + 6 and the result is 0x000a0008. Everything is emitted before insn, which is removed
// last.
void lower_dword_mul(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *insn) {
  const korva_device_info *devinfo = v->devinfo;
  const pav_scalar_builder b = pav_fs_builder_before(v, block, insn);
  const pav_scalar_reg d = insn->dst;
  pav_scalar_reg a = insn->src[0], c = insn->src[1];

  if (c.hw.file == PAV_IMMEDIATE_VALUE) {
    const int64_t value = pav_scalar_imm_as_int64(c);
    // The range joins signed and unsigned words; a negative value is typed W so that it is
    // sign-extended, any other UW. Thus -2 becomes 0xfffe as W.
    if (value >= -32768 && value <= 65535) {
      pav_scalar_insn *m;
      if (devinfo->ver < 7) {
        // The multiplier reads the low 16 bits of source 0: the register holds the immediate as
        // the word it reads, so that the product counts as fitting from now on.
        const pav_scalar_reg t =
          new_vgrf(v, v->dispatch_width / 8, value < 0 ? PAV_TYPE_W : PAV_TYPE_UW);
        pav_scalar_builder_mov(&b, t, c);
        m = op2(&b, PAV_OPCODE_MUL, d, t, a);
      } else {
        pav_scalar_reg w = imm_uw(uint32_t(value) & 0xffff);
        if (value < 0)
          w.hw.type = PAV_TYPE_W;
        m = op2(&b, PAV_OPCODE_MUL, d, a, w);
      }
      // This single product is the final result, so it can take the predicate, condition and
      // saturation directly.
      predicate_like(m, insn);
      m->cond_mod = insn->cond_mod;
      m->saturate = insn->saturate;
      pav_fs_remove_insn(block, insn);
      return;
    }
  }

  const unsigned regs = pav_scalar_insn_dst_regs_written(insn);
  // Low is built in a temporary when d cannot serve as one: it cannot be read back, it overlaps a
  // source that the second product still has to read, its stride is 4 or more, or a predicate
  // requires its disabled channels to stay unchanged while the intermediate steps run
  // unpredicated.
  const bool move = pav_reg_is_null_arf(d.hw) || d.hw.file == PAV_MESSAGE_REGISTER_FILE ||
                    pav_scalar_regions_overlap(d, insn->size_written, a,
                                               pav_scalar_insn_src_bytes_read(insn, 0)) ||
                    pav_scalar_regions_overlap(d, insn->size_written, c,
                                               pav_scalar_insn_src_bytes_read(insn, 1)) ||
                    d.stride >= 4 || insn->predicate;
  const pav_scalar_reg low = move ? new_vgrf(v, regs, d.hw.type) : d;
  pav_scalar_reg high = new_vgrf(v, regs, d.hw.type);
  // High mirrors the stride and the offset within a register of d, so that the word add works on
  // regions laid out alike.
  high.stride = d.stride;
  high.offset = uint16_t(d.offset % 32);

  auto finish = [&]() {
    // The condition has to be evaluated on the complete 32-bit value, which exists only after the
    // last step. A move is therefore emitted for it even when low is d itself.
    if (move || insn->cond_mod) {
      pav_scalar_insn *m = pav_scalar_builder_mov(&b, d, low);
      m->cond_mod = insn->cond_mod;
      predicate_like(m, insn);
    }
    pav_fs_remove_insn(block, insn);
  };

  if (devinfo->ver >= 7) {
    // The absolute value applies to the whole operand and cannot be taken word by word, so it is
    // resolved first and the source is read again.
    if (c.hw.abs) {
      pav_fs_lower_src_modifiers(v, block, insn, 1);
      c = insn->src[1];
    }
    if (c.hw.file == PAV_IMMEDIATE_VALUE) {
      const uint32_t x = uint32_t(pav_scalar_imm_as_int64(c));
      uint32_t f1, f2;
      // The unsigned subtraction tests both ends at once: x must lie from 0x20000 to 0xfffe0001,
      // which is 0xffff * 0xffff, the largest product of two words. Smaller values wrap around and
      // fail. A low word of 0 or 1 also takes the general form.
      if (x - 0x20000u <= 0xfffc0001u && (x & 0xffff) > 1 && factor(x, &f1, &f2)) {
        // Two products replace two products and an add: a * 100000 becomes a * 20000 and then that
        // times 5.
        op2(&b, PAV_OPCODE_MUL, low, a, imm_uw(f2));
        op2(&b, PAV_OPCODE_MUL, low, low, imm_uw(f1));
        finish();
        return;
      }
      op2(&b, PAV_OPCODE_MUL, low, a, imm_uw(x & 0xffff));
      op2(&b, PAV_OPCODE_MUL, high, a, imm_uw(x >> 16));
    } else {
      op2(&b, PAV_OPCODE_MUL, low, a, uw(c, 0));
      op2(&b, PAV_OPCODE_MUL, high, a, uw(c, 1));
    }
  } else {
    // Before generation 7 it is source 0 that is read as a word, so a is split here instead of c,
    // with the same care for its absolute value.
    if (a.hw.abs) {
      pav_fs_lower_src_modifiers(v, block, insn, 0);
      a = insn->src[0];
    }
    op2(&b, PAV_OPCODE_MUL, low, uw(a, 0), c);
    op2(&b, PAV_OPCODE_MUL, high, uw(a, 1), c);
  }
  // Only the low word of high counts; its upper word would land beyond bit 31, as does the carry
  // of this add.
  op2(&b, PAV_OPCODE_ADD, uw(low, 1), uw(low, 1), uw(high, 0));
  finish();
}

// The accumulator region that matches the width and channel group of insn.
pav_scalar_reg accumulator(unsigned type, const pav_scalar_insn *insn) {
  return pav_fs_accumulator(type, insn->exec_size, insn->group);
}

// Splits each operand into dwords and keeps the low 64 bits: the product of the low halves, plus
// the sum of the two cross products shifted up by 32. The product of the high halves starts at bit
// 64 and is never computed. For a = 0x100000002 and c = 0x300000004, bd is 8, ad is 4 and bc is 6,
// giving 0xa00000008.
void lower_qword_mul(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *insn) {
  const korva_device_info *devinfo = v->devinfo;
  const pav_scalar_builder b = pav_fs_builder_before(v, block, insn);
  const pav_scalar_reg d = insn->dst, a = insn->src[0], c = insn->src[1];
  const unsigned q = pav_scalar_insn_dst_regs_written(insn), h = (q + 1) / 2;
  const pav_scalar_reg bd = new_vgrf(v, q, PAV_TYPE_UQ);
  const pav_scalar_reg ad = new_vgrf(v, h, PAV_TYPE_UD);
  const pav_scalar_reg bc = new_vgrf(v, h, PAV_TYPE_UD);
  const pav_scalar_reg a_lo = pav_scalar_reg_subscript_ud(a, 0), a_hi = pav_scalar_reg_subscript_ud(a, 1);
  const pav_scalar_reg c_lo = pav_scalar_reg_subscript_ud(c, 0), c_hi = pav_scalar_reg_subscript_ud(c, 1);
  if (devinfo->has_integer_dword_mul) {
    op2(&b, PAV_OPCODE_MUL, bd, a_lo, c_lo);
  } else {
    const pav_scalar_reg bd_high = new_vgrf(v, h, PAV_TYPE_UD);
    const pav_scalar_reg bd_low = new_vgrf(v, h, PAV_TYPE_UD);
    const pav_scalar_reg acc = accumulator(PAV_TYPE_UD, insn);
    // Mul and mach form a pair through the accumulator: mul starts with the low word of c, mach
    // delivers the high dword and leaves the low one behind. The move must read it before another
    // instruction overwrites the accumulator.
    op2(&b, PAV_OPCODE_MUL, acc, a_lo, uw(c, 0))->writes_accumulator = 1;
    op2(&b, PAV_OPCODE_MACH, bd_high, a_lo, c_lo);
    pav_scalar_builder_mov(&b, bd_low, acc);
    // The two moves below each write only every other dword of bd, so it is first marked as wholly
    // redefined.
    pav_scalar_insn u;
    pav_scalar_insn_init_no_src(&u, PAV_OPCODE_UNDEF, insn->exec_size, bd);
    pav_scalar_builder_emit(&b, &u);
    pav_scalar_insn_free_srcs(&u);
    pav_scalar_builder_mov(&b, pav_scalar_reg_subscript_ud(bd, 0), bd_low);
    pav_scalar_builder_mov(&b, pav_scalar_reg_subscript_ud(bd, 1), bd_high);
  }
  emit_ud_mul(v, block, &b, ad, a_hi, c_lo);
  emit_ud_mul(v, block, &b, bc, a_lo, c_hi);
  // Carries out of these two adds are dropped, since they would weigh 2^64 or more.
  op2(&b, PAV_OPCODE_ADD, ad, ad, bc);
  op2(&b, PAV_OPCODE_ADD, pav_scalar_reg_subscript_ud(bd, 1), pav_scalar_reg_subscript_ud(bd, 1), ad);
  if (devinfo->has_64bit_int) {
    // Only the writes to d carry the predicate; the temporaries are computed for the channels
    // regardless of it.
    predicate_like(pav_scalar_builder_mov(&b, d, bd), insn);
  } else {
    // Without 64-bit moves d is written as two interleaved halves. The undef is left out for a
    // partial write, whose untouched channels must keep their old contents.
    if (!pav_scalar_insn_writes_partially(insn)) {
      pav_scalar_insn u;
      pav_scalar_reg ud = d;
      ud.hw.type = PAV_TYPE_UD;
      pav_scalar_insn_init_no_src(&u, PAV_OPCODE_UNDEF, insn->exec_size, ud);
      u.size_written = insn->size_written;
      pav_scalar_builder_emit(&b, &u);
      pav_scalar_insn_free_srcs(&u);
    }
    for (unsigned i = 0; i < 2; i++)
      predicate_like(pav_scalar_builder_mov(&b, pav_scalar_reg_subscript_ud(d, i),
                                            pav_scalar_reg_subscript_ud(bd, i)),
                     insn);
  }
  pav_fs_remove_insn(block, insn);
}

// Obtains the high half of the product: mul primes the accumulator and mach finishes from it. The
// two must stay in this order with nothing writing the accumulator in between.
void lower_mulh(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *insn) {
  const korva_device_info *devinfo = v->devinfo;
  // From generation 8 on the mul sees just the low word of source 1, where a modifier would act on
  // the word and not on the full value. It is resolved before the sources are copied below.
  if (devinfo->ver >= 8 && (insn->src[1].hw.negate || insn->src[1].hw.abs))
    pav_fs_lower_src_modifiers(v, block, insn, 1);
  const pav_scalar_builder b = pav_fs_builder_before(v, block, insn);
  const pav_scalar_reg d = insn->dst, a = insn->src[0], c = insn->src[1];
  pav_scalar_insn *m = op2(&b, PAV_OPCODE_MUL, accumulator(d.hw.type, insn), a, c);
  pav_scalar_insn *x = op2(&b, PAV_OPCODE_MACH, d, a, c);
  x->writes_accumulator = 1;
  if (devinfo->ver >= 8) {
    pav_scalar_reg &s1 = m->src[1];
    if (s1.hw.file == PAV_IMMEDIATE_VALUE) {
      s1 = imm_uw(s1.hw.ud & 0xffff);
    } else {
      // Reading words of dword channels doubles the stride: a stride of 1 dword becomes 2 words,
      // and a scalar's 0 stays 0. The mach keeps the full operand.
      s1.hw.type = PAV_TYPE_UW;
      s1.stride = uint8_t(s1.stride * 2);
    }
  } else if (devinfo->verx10 == 70 && insn->group != 0) {
    // The mach runs as group 0 with the channel enables ignored, so it writes a temporary; the
    // move that follows, under the original group and enables, protects the disabled channels of
    // d.
    x->group = 0;
    x->no_mask = 1;
    const pav_scalar_reg t = pav_scalar_builder_vgrf_typed(v, insn->exec_size, d.hw.type, 1);
    x->dst = t;
    x->size_written = pav_reg_region_span_bytes(t, insn->exec_size);
    pav_scalar_builder_mov(&b, d, t);
  }
  pav_fs_remove_insn(block, insn);
}

} // namespace

pav_scalar_reg pav_fs_accumulator(unsigned type, unsigned exec_size, unsigned group) {
  const unsigned w = exec_size;
  // The width as a power of two, capped at 4: a width of 8 gives 3. A single channel takes the
  // scalar region instead.
  const unsigned code = w >= 16 ? 4 : w >= 8 ? 3 : w >= 4 ? 2 : w >= 2 ? 1 : 0;
  const pav_hw_reg hw =
    w == 1 ? pav_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_ACCUMULATOR, 0, type, PAV_VSTRIDE_0,
                     PAV_WIDTH_1, PAV_HSTRIDE_0, PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW)
           : pav_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_ACCUMULATOR, 0, type, code + 1, code,
                     PAV_HSTRIDE_1, PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW);
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, hw);
  // The position repeats every eight channels: group 12 with a dword type starts 4 * 4 = 16 bytes
  // in, group 8 at 0.
  return pav_scalar_reg_byte_offset(r, (group % 8) * unsigned(pav_reg_type_byte_size(type)));
}

// Visits each multiplication once and picks its lowering by operand size and device. Products in
// need of none are skipped, so the analyses are dropped only if something was rewritten.
bool pav_fs_lower_integer_multiplication(pav_fs_visitor *v) {
  const korva_device_info *devinfo = v->devinfo;
  bool progress = false;
  pav_fs_for_each_insn_safe(v, [&](pav_bblock *block, pav_scalar_insn *insn) {
    if (insn->opcode == PAV_OPCODE_MULH) {
      lower_mulh(v, block, insn);
      progress = true;
      return;
    }
    if (insn->opcode != PAV_OPCODE_MUL)
      return;
    // A product already fits when the operand the multiplier reads as a word is narrower than a
    // dword: source 1 from generation 7 on, source 0 before.
    const unsigned s0 = type_size(insn->src[0]), s1 = type_size(insn->src[1]);
    if ((devinfo->ver >= 7 && s1 < 4 && s0 <= 4) || (devinfo->ver < 7 && s0 < 4 && s1 <= 4))
      return;
    if (is_q(insn->dst.hw.type) && is_q(insn->src[0].hw.type) && is_q(insn->src[1].hw.type)) {
      lower_qword_mul(v, block, insn);
      progress = true;
    } else if (!pav_reg_is_accumulator(insn->dst.hw) &&
               (insn->dst.hw.type == PAV_TYPE_D || insn->dst.hw.type == PAV_TYPE_UD) &&
               !devinfo->has_integer_dword_mul) {
      // Products into the accumulator are excluded above because they are the first half of a mul
      // and mach pair, and splitting them would lose the state the mach depends on.
      lower_dword_mul(v, block, insn);
      progress = true;
    }
  });
  if (progress)
    v->drop_analyses(pav_analysis_mask(PAV_ANALYSIS_INSNS | PAV_ANALYSIS_VARIABLES));
  return progress;
}
