// The translation of one IR ALU instruction into scalar instructions.
#include <bit>
#include <cmath>
#include <cstring>

#include "compiler/ir/nir_op_info.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/translate/pav_fs_alu.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"

namespace {

// Emits the scalar instructions for one IR ALU instruction through a translator object built on
// the stack for that call. The entry point at the end has the operands prepared, then the central
// switch either emits directly or hands over to a helper for the longer sequences. Helpers share
// the prepared operands and the result register and may change them in place, and several look
// back at the instruction that produced a source in order to fold it in. The switch's return value
// decides whether the boolean clean-up for old generations follows. Order matters throughout:
// rounding mode before arithmetic, flag-setting tests before the predicated instructions that read
// them.
pav_scalar_reg imm(const pav_hw_reg &hw) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, hw);
  return r;
}

pav_scalar_reg imm_d(int32_t v) { return imm(pav_imm_d(v)); }

// Reinterprets the same bits under another type and emits nothing; a conversion happens when a
// move reads one type and writes another.
pav_scalar_reg retyped(pav_scalar_reg r, unsigned type) {
  r.hw.type = type;
  return r;
}

// Toggles the modifier, so negating twice gives the operand back. On an arithmetic source this is
// minus; from generation 8 on, a logic instruction reads the same bit as a bitwise complement,
// which emit_inot uses on purpose.
pav_scalar_reg negated(pav_scalar_reg r) {
  r.hw.negate = !r.hw.negate;
  return r;
}

bool is_null_reg(const pav_scalar_reg &r) {
  return r.hw.file == PAV_ARCHITECTURE_REGISTER_FILE && r.hw.nr == 0;
}

// An integer immediate of a register type; 16-bit immediates hold the value in both halves.
pav_scalar_reg imm_of_type(unsigned type, int64_t value) {
  switch (type) {
  case PAV_TYPE_Q: return imm(pav_imm_q(value));
  case PAV_TYPE_UQ: return imm(pav_imm_uq(uint64_t(value)));
  // Byte types get a word immediate of the same signedness, so -1 for PAV_TYPE_B stays -1 and does
  // not become 255.
  case PAV_TYPE_W:
  case PAV_TYPE_B: return imm(pav_imm_w(int16_t(value)));
  case PAV_TYPE_UW:
  case PAV_TYPE_UB: return imm(pav_imm_uw(uint16_t(value)));
  case PAV_TYPE_UD: return imm(pav_imm_ud(uint32_t(value)));
  default: return imm(pav_imm_d(int32_t(value)));
  }
}

unsigned type_bits(unsigned type) { return 8 * unsigned(pav_reg_type_byte_size(type)); }

// The signed integer type of the same width, for example 16 bits to a signed word, so retyping
// with it never changes the size of the region read.
unsigned signed_type(unsigned bits) { return pav_reg_type_for_bit_size(bits, PAV_TYPE_D); }

// Null when the value comes from some other kind of instruction, such as a constant or an
// intrinsic. Callers must test the result before they look at its op.
const nir_alu_insn *alu_producer(const nir_operand &src) {
  nir_insn *p = nir_value_producer(src.value);
  return p->kind == nir_insn_alu ? nir_insn_as_alu(p) : nullptr;
}

const nir_intrinsic_insn *intrinsic_producer(const nir_operand &src) {
  nir_insn *p = nir_value_producer(src.value);
  return p->kind == nir_insn_intrinsic ? nir_insn_as_intrinsic(p) : nullptr;
}

const nir_load_const_insn *const_producer(const nir_operand &src) {
  nir_insn *p = nir_value_producer(src.value);
  return p->kind == nir_insn_load_const ? nir_insn_as_load_const(p) : nullptr;
}

bool is_extract(uint32_t op) {
  return op == nir_op_extract_i8 || op == nir_op_extract_u8 || op == nir_op_extract_i16 ||
         op == nir_op_extract_u16;
}

// Meaningful only after is_extract has accepted the op: the default branch then stands for
// extract_u16 alone.
unsigned extract_piece_type(uint32_t op) {
  switch (op) {
  case nir_op_extract_i8: return PAV_TYPE_B;
  case nir_op_extract_u8: return PAV_TYPE_UB;
  case nir_op_extract_i16: return PAV_TYPE_W;
  default: return PAV_TYPE_UW;
  }
}

// State for translating a single instruction. The pointers are borrowed from the caller. The emit
// helpers are const because they append to the shader through the builder and leave the
// translator's own fields alone.
struct alu_translator {
  pav_fs_translation_state *s;
  const nir_alu_insn *alu;
  const pav_scalar_builder *b;
  unsigned ver;
  uint32_t float_mode;
  pav_scalar_reg result;
  // Prepared sources, in IR order. Helpers overwrite entries with folded operands, temporaries or
  // changed modifiers, so after such a step they no longer match alu->src.
  pav_scalar_reg op[NIR_MAX_ALU_INPUTS];

  pav_scalar_insn *emit2(unsigned opcode, const pav_scalar_reg &d, const pav_scalar_reg &a,
                         const pav_scalar_reg &c) const {
    return pav_scalar_builder_emit_2src(b, opcode, d, a, c);
  }
  pav_scalar_insn *emit3(unsigned opcode, const pav_scalar_reg &d, const pav_scalar_reg &a,
                         const pav_scalar_reg &c, const pav_scalar_reg &e) const {
    return pav_scalar_builder_emit_3src(b, opcode, d, a, c, e);
  }
  pav_scalar_insn *mov(const pav_scalar_reg &d, const pav_scalar_reg &a) const {
    return pav_scalar_builder_mov(b, d, a);
  }
  pav_scalar_reg fresh(unsigned type) const { return pav_scalar_builder_vgrf(b, type); }

  // The mode belongs to the thread and not to a channel, so it is written through an exec-all
  // builder; otherwise the write would depend on which channels happen to be enabled.
  void rnd_mode(unsigned mode) const {
    const pav_scalar_builder all = pav_scalar_builder_exec_all(b);
    pav_scalar_builder_emit_1src(&all, PAV_OPCODE_RND_MODE, pav_scalar_reg_null_ud(),
                                 imm_d(int32_t(mode)));
  }

  // Under any rounding request every float instruction that rounds sets the mode of its own
  // size: the thread's mode is shared by all sizes, and a size the word asks nothing of rounds
  // to nearest even.
  void rounding_first(unsigned bit_size) const {
    if (!pav_float_mode_has_rounding(float_mode))
      return;
    const unsigned mode = pav_rnd_mode_for_float_mode(float_mode, bit_size);
    // Mode 4 means that the float-controls word asks nothing of this size. It is turned into 0,
    // the nearest-even mode that f2f16_rtne also sets, so a mode left by another size does not
    // leak in.
    rnd_mode(mode == 4 ? 0 : mode);
  }

  // Where a sequence writes the result before it has read every source: the result itself, or
  // a temporary when a source reads the result's register.
  pav_scalar_reg staging(const pav_scalar_reg *srcs, unsigned n) const {
    if (!pav_fs_dst_overlaps_srcs(b, result, srcs, n))
      return result;
    return fresh(result.hw.type);
  }
  void unstage(const pav_scalar_reg &staged) const {
    if (staged.hw.file == result.hw.file && staged.hw.nr == result.hw.nr &&
        staged.offset == result.offset)
      return;
    // The copy uses an unsigned integer type of the same width, so the bits move unchanged and no
    // float handling can touch them.
    const unsigned raw = pav_reg_type_for_bit_size(type_bits(result.hw.type), PAV_TYPE_UD);
    mov(retyped(result, raw), retyped(staged, raw));
  }

  bool emit_vector();
  void emit_b2n();
  bool emit_extract_to_float();
  void emit_extract_to_int();
  bool emit_fmul();
  void emit_imod();
  void emit_inot();
  void emit_halving_add();
  void emit_uadd_sat64();
  void emit_compare();
  bool emit_front_facing();
  void emit_shift(unsigned opcode);
  void emit_extract();
  void emit_flrp();
  bool emit();
  void resolve_boolean();
};

// S1: per-channel moves of the written channels, through a temporary when a source reads the
// register the value is stored into.
bool alu_translator::emit_vector() {
  // The mask comes from the register store that consumes this value, if there is one, so channels
  // that the store does not write are left as they were. An empty mask must return here: the
  // highest-bit computation below would wrap around on zero.
  const nir_value *def = &alu->def;
  const nir_intrinsic_insn *store = pav_fs_nir_def_register_store(def);
  const uint32_t mask = pav_fs_nir_def_write_mask(def);
  if (!mask)
    return true;
  const unsigned inputs = nir_alu_op_table[alu->op].num_inputs;
  pav_scalar_reg temp = result;
  bool through_temp = false;
  // Take r.xy = r.yx. Done directly, r.x = r.y is written first and r.y = r.x then reads the new
  // value. A source loaded from the register being stored therefore sends all moves through a
  // temporary. The register handle is source 0 of a load but source 1 of a store.
  if (store) {
    for (unsigned i = 0; i < inputs && !through_temp; i++) {
      const nir_intrinsic_insn *load = intrinsic_producer(alu->src[i].src);
      through_temp = load &&
                     (load->intrinsic == nir_intrinsic_load_reg ||
                      load->intrinsic == nir_intrinsic_load_reg_indirect) &&
                     load->src[0].value == store->src[1].value;
    }
  }
  // Index of the highest written channel: mask 0b1010 has 28 leading zeros, giving 3. The loops
  // run up to it and skip the holes at 0 and 2.
  const unsigned top = 31 - unsigned(std::countl_zero(mask));
  if (through_temp)
    temp = pav_scalar_builder_vgrf_typed(s->visitor, b->dispatch_width, result.hw.type,
                                         top + 1 > 4 ? top + 1 : 4);
  const unsigned w = b->dispatch_width;
  for (unsigned i = 0; i <= top; i++) {
    if (!((mask >> i) & 1))
      continue;
    // A mov has one vector source, so channel i picks component swizzle[i] of it. A vecN has one
    // scalar source per channel, so channel i reads source i at its own swizzle[0].
    const pav_scalar_reg from = alu->op == nir_op_mov
                                  ? pav_scalar_reg_offset(op[0], w, alu->src[0].swizzle[i])
                                  : pav_scalar_reg_offset(op[i], w, alu->src[i].swizzle[0]);
    mov(pav_scalar_reg_offset(temp, w, i), from);
  }
  if (through_temp)
    for (unsigned i = 0; i <= top; i++)
      if ((mask >> i) & 1)
        mov(pav_scalar_reg_offset(result, w, i), pav_scalar_reg_offset(temp, w, i));
  return true;
}

// S2: 0 or -1 negated is 0 or 1, converted by the destination type; the negation of a 32-bit
// inot is its operand plus one.
void alu_translator::emit_b2n() {
  const nir_alu_insn *inot = alu_producer(alu->src[0].src);
  // With x the operand of the inot: x = 0 gives a true inot and 0 + 1 = 1, while x = -1 gives a
  // false one and -1 + 1 = 0. The inot's own result is not read. Both sizes must be 32 bits
  // because the immediate and the add are 32-bit.
  if (ver >= 6 && alu->def.bit_size == 32 && inot && inot->op == nir_op_inot &&
      inot->src[0].src.value->bit_size == 32) {
    pav_scalar_reg x;
    pav_fs_prepare_alu_operands(s, b, inot, &x, false);
    emit2(PAV_OPCODE_ADD, result, x, imm_d(1));
    return;
  }
  // The source is read as a signed dword so that true, -1, negates to 1; the move then converts
  // it, to 1.0 for a float destination.
  mov(result, negated(retyped(op[0], PAV_TYPE_D)));
}

// S14, i2f32 and u2f32 of an extract: the converting move reads the piece itself.
bool alu_translator::emit_extract_to_float() {
  const nir_alu_insn *ex = alu_producer(alu->src[0].src);
  if (!ex || !is_extract(ex->op))
    return false;
  const bool signed_piece = ex->op == nir_op_extract_i8 || ex->op == nir_op_extract_i16;
  // A signed piece under u2f32 cannot be folded. Byte 0xff extracted as signed is 0xffffffff,
  // which u2f32 turns into about 4.29e9, while a direct move from the signed byte would give -1.0.
  // An unsigned piece is never negative, so it suits both conversions.
  if (signed_piece && alu->op != nir_op_i2f32)
    return false;
  const nir_load_const_insn *k = const_producer(ex->src[1].src);
  if (!k)
    return false;
  // The operand is fetched from the extract's own source, not from op[0], so its type and swizzle
  // have to be applied here by hand before the piece is selected.
  pav_scalar_reg x = pav_fs_nir_src_reg(s, &ex->src[0].src);
  x.hw.type = pav_reg_type_for_nir_alu_type(
    s->devinfo,
    uint8_t(nir_alu_op_table[ex->op].input_types[0] | ex->src[0].src.value->bit_size));
  x = pav_scalar_reg_offset(x, b->dispatch_width, ex->src[0].swizzle[0]);
  mov(result, pav_scalar_reg_subscript(x, extract_piece_type(ex->op),
                                       unsigned(pav_nir_const_uint(k))));
  return true;
}

// S14, i2i8 to u2u16 of an extract: the narrowing move reads the piece.
void alu_translator::emit_extract_to_int() {
  const nir_alu_insn *ex = alu_producer(alu->src[0].src);
  if (ex && is_extract(ex->op)) {
    if (const nir_load_const_insn *k = const_producer(ex->src[1].src)) {
      // Reuses op for the extract's operands, which discards the prepared source of the
      // conversion. Without a constant piece index the fold is skipped and the move reads the
      // extract's result.
      pav_fs_prepare_alu_operands(s, b, ex, op, false);
      op[0] = pav_scalar_reg_subscript(op[0], extract_piece_type(ex->op),
                                       unsigned(pav_nir_const_uint(k)));
    }
  }
  mov(result, op[0]);
}

// S5: a product with the sign of a value that has no other use is the sign sequence applied
// to the other factor. Returns whether it was.
bool alu_translator::emit_fmul() {
  for (unsigned i = 0; i < 2; i++) {
    const nir_alu_insn *sign = alu_producer(alu->src[i].src);
    // The single-use test matters: if something else also used the sign, it would have to be
    // computed anyway and folding would save nothing. The index i tells the sign sequence which
    // factor is the fsign.
    if (sign && sign->op == nir_op_fsign && nir_value_use_count(&sign->def) == 1) {
      pav_fs_emit_fsign(s, b, alu, result, op, i);
      return true;
    }
  }
  rounding_first(alu->def.bit_size);
  emit2(PAV_OPCODE_MUL, result, op[0], op[1]);
  return false;
}

// S8: the remainder takes the divisor's sign by adding the divisor to a non-zero remainder of
// operands of different signs.
void alu_translator::emit_imod() {
  // Both operands are read again after the remainder is written, by the xor and the add, hence
  // staging over both sources.
  const pav_scalar_reg r = staging(op, 2);
  emit2(PAV_OPCODE_INT_REM, r, op[0], op[1]);
  // Sets the flag where the remainder is non-zero. The xor below runs under that flag and narrows
  // it to operands of different signs, so the add needs both conditions. For -7 and 3 the
  // remainder -1 becomes 2; for 7 and -3 the remainder 1 becomes -2; for -6 and 3 it stays 0.
  pav_scalar_insn *test = mov(retyped(pav_scalar_reg_null_d(), PAV_TYPE_D), r);
  test->cond_mod = PAV_CONDITIONAL_NZ;
  const pav_scalar_reg t = fresh(PAV_TYPE_D);
  pav_scalar_insn *x = emit2(PAV_OPCODE_XOR, t, op[0], op[1]);
  x->cond_mod = PAV_CONDITIONAL_L;
  x->predicate = PAV_PREDICATE_NORMAL;
  emit2(PAV_OPCODE_ADD, r, r, op[1])->predicate = PAV_PREDICATE_NORMAL;
  unstage(r);
}

// S9.
void alu_translator::emit_inot() {
  const nir_alu_insn *inner = alu_producer(alu->src[0].src);
  const bool logic = inner && (inner->op == nir_op_iand || inner->op == nir_op_ior ||
                               inner->op == nir_op_ixor);
  // Folds the not into the inner logic operation by De Morgan: ~(a | b) is ~a & ~b, and ~(a & b)
  // is ~a | ~b. For xor one complement is enough, since ~(a ^ b) equals ~a ^ b. The operands are
  // prepared again from the inner instruction, replacing those of the not.
  if (ver >= 8 && logic) {
    pav_fs_prepare_alu_operands(s, b, inner, op, false);
    pav_fs_resolve_inot_sources(s, b, inner, op);
    // All three types become signed integers of their own width before the complement is put on
    // the sources.
    result.hw.type = signed_type(type_bits(result.hw.type));
    op[0].hw.type = signed_type(type_bits(op[0].hw.type));
    op[1].hw.type = signed_type(type_bits(op[1].hw.type));
    op[0] = negated(op[0]);
    if (inner->op == nir_op_ixor) {
      emit2(PAV_OPCODE_XOR, result, op[0], op[1]);
      return;
    }
    op[1] = negated(op[1]);
    emit2(inner->op == nir_op_ior ? PAV_OPCODE_AND : PAV_OPCODE_OR, result, op[0], op[1]);
    return;
  }
  // A pending minus or absolute value would be read as a complement by the NOT, so the copy
  // applies it arithmetically first.
  if (ver >= 8 && (op[0].hw.negate || op[0].hw.abs))
    op[0] = pav_scalar_builder_copy_to_temp(b, op[0]);
  pav_scalar_builder_emit_1src(b, PAV_OPCODE_NOT, result, op[0]);
}

// S10: the rounding-up average less the carry of the odd sum.
void alu_translator::emit_halving_add() {
  // AVG computes (a + b + 1) >> 1 without overflow, and t is the low bit of a ^ b, set just when
  // the sum is odd. For 3 and 4 AVG gives 4 and t is 1, so the result is 3; for 3 and 5 it is 4
  // less 0. Since t is finished before the result is written, the result may share a register with
  // a source.
  const pav_scalar_reg t = fresh(result.hw.type);
  if (ver >= 8)
    for (unsigned i = 0; i < 2; i++)
      if (op[i].hw.negate || op[i].hw.abs)
        op[i] = pav_scalar_builder_copy_to_temp(b, op[i]);
  emit2(PAV_OPCODE_XOR, t, op[0], op[1]);
  emit2(PAV_OPCODE_AND, t, t, imm_of_type(result.hw.type, 1));
  emit2(PAV_OPCODE_AVG, result, op[0], op[1]);
  emit2(PAV_OPCODE_ADD, result, result, negated(t));
}

// S11: a comparison of other than 32-bit sources writes its mask at the sources' size and
// widens it.
void alu_translator::emit_compare() {
  const bool is_float = nir_alu_type_base(nir_alu_op_table[alu->op].input_types[0]) ==
                        nir_type_float;
  // Integer sources are measured by their prepared register type, float sources by the IR value's
  // size.
  const unsigned bits = is_float ? alu->src[0].src.value->bit_size : type_bits(op[0].hw.type);
  const unsigned cmod = pav_cmod_for_nir_compare(alu->op);
  if (bits == 32) {
    pav_scalar_builder_cmp(b, result, op[0], op[1], cmod);
    return;
  }
  const pav_scalar_reg t = fresh(op[0].hw.type);
  pav_scalar_builder_undef(b, t);
  pav_scalar_builder_cmp(b, t, op[0], op[1], cmod);
  // The mask is all ones or all zeros, so the low dword of a 64-bit one is already the 32-bit
  // answer. Narrower masks are moved as signed integers, which extends 0xffff to 0xffffffff; read
  // as half float they would be converted instead.
  if (bits == 64)
    mov(result, pav_scalar_reg_subscript(t, PAV_TYPE_UD, 0));
  else
    mov(retyped(result, PAV_TYPE_D), retyped(t, bits == 8 ? PAV_TYPE_B : PAV_TYPE_W));
}

// A 64-bit saturating unsigned add without saturation, which 64-bit integers do not take: the
// wrapped sum, all ones where it came out below the first addend (the compare writes all ones).
void alu_translator::emit_uadd_sat64() {
  // The compare reads op[0] after the sum is written, so the sum must not land on it. For 2^64 - 1
  // plus 2 the sum wraps to 1, which is below the first addend, and the or then gives all ones.
  const pav_scalar_reg sum = staging(op, 2);
  emit2(PAV_OPCODE_ADD, sum, op[0], op[1]);
  const pav_scalar_reg carry = fresh(PAV_TYPE_UQ);
  pav_scalar_builder_cmp(b, carry, retyped(sum, PAV_TYPE_UQ), retyped(op[0], PAV_TYPE_UQ),
                         PAV_CONDITIONAL_L);
  emit2(PAV_OPCODE_OR, retyped(result, PAV_TYPE_UQ), retyped(sum, PAV_TYPE_UQ), carry);
}

// S17, front-facing form: the sign of 1.0 taken from the payload's facing bit (bit 15 of g0.0
// from generation 6 on, bit 31 of g1.6 before).
bool alu_translator::emit_front_facing() {
  if (alu->def.bit_size != 32)
    return false;
  const nir_intrinsic_insn *ff = intrinsic_producer(alu->src[0].src);
  if (!ff || ff->intrinsic != nir_intrinsic_load_front_face)
    return false;
  const nir_load_const_insn *k1 = const_producer(alu->src[1].src);
  const nir_load_const_insn *k2 = const_producer(alu->src[2].src);
  if (!k1 || !k2)
    return false;
  auto as_float = [](const nir_load_const_insn *k, unsigned comp) {
    const nir_const_slot &v = k->value[comp];
    if (k->def.bit_size == 64)
      return v.f64;
    float f;
    memcpy(&f, &v.u32, 4);
    return double(f);
  };
  // The constants are compared as doubles, each taken at the component its swizzle selects, and
  // any magnitude other than 1.0 falls back to the general select.
  const double v1 = as_float(k1, alu->src[1].swizzle[0]);
  const double v2 = as_float(k2, alu->src[2].swizzle[0]);
  if (std::fabs(v1) != 1.0 || std::fabs(v2) != 1.0)
    return false;
  const pav_scalar_reg t = fresh(PAV_TYPE_D);
  // Only some bits of t are written below; the rest are masked off by the and.
  pav_scalar_builder_undef(b, t);
  if (ver >= 6) {
    // The imm helper wraps any hardware register, here a payload register and not an immediate.
    // The word is or'ed into the upper half of t, which places its bit 15 at the float's sign bit,
    // bit 31.
    pav_scalar_reg word = retyped(
      imm(pav_scalar_reg_fixed_uw1(PAV_GENERAL_REGISTER_FILE, 0, 0)), PAV_TYPE_W);
    if (v1 == -1.0)
      word = negated(word);
    emit2(PAV_OPCODE_OR, pav_scalar_reg_subscript(t, PAV_TYPE_W, 1), word,
          imm(pav_imm_uw(0x3f80)));
  } else {
    // Word 12 of g1 starts at byte 24, which is dword 6; retyped to a dword, its bit 31 already
    // sits at the sign position, so no shift is needed.
    pav_scalar_reg word = retyped(
      imm(pav_scalar_reg_fixed_uw1(PAV_GENERAL_REGISTER_FILE, 1, 12)), PAV_TYPE_D);
    if (v1 == -1.0)
      word = negated(word);
    emit2(PAV_OPCODE_OR, t, word, imm_d(0x3f800000));
  }
  // Keeps the sign and the bits of 1.0, and drops the other payload bits. With v1 = 1.0 and an
  // upper half of 0x3f85, the result is 0x3f800000, or 1.0; with the facing bit set it is 0xbf85,
  // giving 0xbf800000, or -1.0.
  emit2(PAV_OPCODE_AND, retyped(result, PAV_TYPE_D), t, imm_d(int32_t(0xbf800000u)));
  return true;
}

// S12: below 32 bits the count is taken modulo the size first.
void alu_translator::emit_shift(unsigned opcode) {
  const unsigned bits = alu->def.bit_size;
  // From 32 bits up the count goes to the instruction as it is. Below that, a 16-bit shift by 17
  // masks with 15 and shifts by 1.
  if (bits >= 32) {
    emit2(opcode, result, op[0], op[1]);
    return;
  }
  // The masked count is written before the value is read: a result register that the value
  // lives in (x <<= n) is built apart.
  const pav_scalar_reg r = staging(op, 1);
  emit2(PAV_OPCODE_AND, r, op[1], imm(pav_imm_ud(bits - 1)));
  emit2(opcode, r, op[0], r);
  unstage(r);
}

// S16.
void alu_translator::emit_extract() {
  const nir_load_const_insn *k = const_producer(alu->src[1].src);
  const unsigned c = k ? unsigned(pav_nir_const_uint(k)) : 0;
  const bool is_signed = alu->op == nir_op_extract_i8 || alu->op == nir_op_extract_i16;
  if (alu->op == nir_op_extract_i16 || alu->op == nir_op_extract_u16) {
    mov(result, pav_scalar_reg_subscript(op[0], is_signed ? PAV_TYPE_W : PAV_TYPE_UW, c));
    return;
  }
  if (alu->def.bit_size < 64) {
    mov(result, pav_scalar_reg_subscript(op[0], is_signed ? PAV_TYPE_B : PAV_TYPE_UB, c));
    return;
  }
  // No byte source reaches a 64-bit destination: through a word.
  if (is_signed) {
    const pav_scalar_reg t = fresh(PAV_TYPE_W);
    mov(t, pav_scalar_reg_subscript(op[0], PAV_TYPE_B, c));
    mov(result, t);
    return;
  }
  // Picks the word that holds the byte, then isolates it. Byte 3 is the upper half of word 1 and
  // is shifted down by 8; byte 2 is the lower half of the same word and is masked with 0xff.
  const pav_scalar_reg w = pav_scalar_reg_subscript(op[0], PAV_TYPE_UW, c / 2);
  if (c & 1)
    emit2(PAV_OPCODE_SHR, result, w, imm(pav_imm_uw(8)));
  else
    emit2(PAV_OPCODE_AND, result, w, imm(pav_imm_uw(0xff)));
}

// S20.
void alu_translator::emit_flrp() {
  rounding_first(alu->def.bit_size);
  if (ver >= 6) {
    // The operands go in reverse IR order, with the weight first. The sequence for older
    // generations below computes the same a * (1 - t) + b * t: for 2, 10 and 0.25 it adds 1.5 and
    // 2.5 to reach 4.
    emit3(PAV_OPCODE_LRP, result, op[2], op[1], op[0]);
    return;
  }
  const pav_scalar_reg t1 = fresh(result.hw.type), t2 = fresh(result.hw.type),
                       t3 = fresh(result.hw.type);
  emit2(PAV_OPCODE_MUL, t1, op[1], op[2]);
  emit2(PAV_OPCODE_ADD, t2, negated(op[2]), imm(pav_imm_f(1.0f)));
  emit2(PAV_OPCODE_MUL, t3, op[0], t2);
  emit2(PAV_OPCODE_ADD, result, t3, t1);
}

// Returns false when the instruction is done without the boolean-resolve tail.
bool alu_translator::emit() {
  switch (alu->op) {
  case nir_op_mov:
  case nir_op_vec2:
  case nir_op_vec3:
  case nir_op_vec4:
  case nir_op_vec5:
  case nir_op_vec8:
  case nir_op_vec16:
    emit_vector();
    return false;

  case nir_op_b2f16:
  case nir_op_b2f32:
  case nir_op_b2f64:
  case nir_op_b2i8:
  case nir_op_b2i16:
  case nir_op_b2i32:
  case nir_op_b2i64:
    emit_b2n();
    return true;

  case nir_op_f2f64:
  case nir_op_f2i8:
  case nir_op_f2i16:
  case nir_op_f2i32:
  case nir_op_f2i64:
  case nir_op_f2u8:
  case nir_op_f2u16:
  case nir_op_f2u32:
  case nir_op_f2u64:
  case nir_op_f2i8_sat:
  case nir_op_f2i16_sat:
  case nir_op_f2i32_sat:
  case nir_op_f2u8_sat:
  case nir_op_f2u16_sat:
  case nir_op_f2u32_sat:
  case nir_op_i2f16:
  case nir_op_i2f64:
  case nir_op_i2i32:
  case nir_op_i2i64:
  case nir_op_u2f16:
  case nir_op_u2f64:
  case nir_op_u2u32:
  case nir_op_u2u64:
    // The types of op[0] and result choose the conversion, which is why so many opcodes can share
    // one move.
    mov(result, op[0]);
    return true;

  case nir_op_f2f32:
    rounding_first(32);
    // Up to generation 7 the half-float source goes through a dedicated opcode that takes the raw
    // 16 bits as a word; later generations convert in a plain move.
    if (op[0].hw.type == PAV_TYPE_HF && ver <= 7)
      pav_scalar_builder_emit_1src(b, PAV_OPCODE_F16TO32, result, retyped(op[0], PAV_TYPE_W));
    else
      mov(result, op[0]);
    return true;

  case nir_op_f2f16:
  case nir_op_f2f16_rtne:
  case nir_op_f2f16_rtz:
    // The two explicit variants set their mode whatever the float-controls word says. The plain
    // one follows that word and sets nothing when it has no rounding request.
    if (alu->op == nir_op_f2f16_rtne)
      rnd_mode(0);
    else if (alu->op == nir_op_f2f16_rtz)
      rnd_mode(3);
    else
      rounding_first(16);
    if (ver >= 8)
      mov(result, op[0]);
    else
      pav_scalar_builder_emit_1src(b, PAV_OPCODE_F32TO16, retyped(result, PAV_TYPE_W), op[0]);
    return true;

  case nir_op_i2f32:
  case nir_op_u2f32:
    if (emit_extract_to_float())
      return false;
    mov(result, op[0]);
    return true;

  case nir_op_i2i8:
  case nir_op_i2i16:
  case nir_op_u2u8:
  case nir_op_u2u16:
    emit_extract_to_int();
    return true;

  case nir_op_fabs:
  case nir_op_iabs:
    op[0].hw.abs = 1;
    // The source's own minus has to go, because negation applies after the absolute value and
    // would yield -|x|.
    op[0].hw.negate = 0;
    mov(result, op[0]);
    return true;

  case nir_op_fneg:
  case nir_op_ineg:
    mov(result, negated(op[0]));
    return true;

  case nir_op_fsat:
    mov(result, op[0])->saturate = 1;
    return true;

  case nir_op_fadd:
    rounding_first(alu->def.bit_size);
    emit2(PAV_OPCODE_ADD, result, op[0], op[1]);
    return true;
  case nir_op_fsub:
    // No float subtract: an add of the negated subtrahend, rounded as the add is.
    rounding_first(alu->def.bit_size);
    emit2(PAV_OPCODE_ADD, result, op[0], negated(op[1]));
    return true;
  case nir_op_iadd:
    emit2(PAV_OPCODE_ADD, result, op[0], op[1]);
    return true;
  case nir_op_isub:
    // Left by the division-by-constant lowering; an add of the negation, exact in two's
    // complement.
    emit2(PAV_OPCODE_ADD, result, op[0], negated(op[1]));
    return true;
  case nir_op_uadd_sat:
    if (alu->def.bit_size == 64) {
      emit_uadd_sat64();
      return true;
    }
    emit2(PAV_OPCODE_ADD, result, op[0], op[1])->saturate = 1;
    return true;
  case nir_op_iadd_sat:
    emit2(PAV_OPCODE_ADD, result, op[0], op[1])->saturate = 1;
    return true;
  case nir_op_isub_sat:
    emit2(PAV_OPCODE_ISUB_SAT, result, op[0], op[1]);
    return true;
  case nir_op_usub_sat:
    emit2(PAV_OPCODE_USUB_SAT, result, op[0], op[1]);
    return true;

  case nir_op_fmul:
    // Inverted because emit_fmul returns true when it used the sign sequence, and in that case the
    // boolean tail is skipped.
    return !emit_fmul();
  case nir_op_imul:
  case nir_op_imul_2x32_64:
  case nir_op_umul_2x32_64:
    emit2(PAV_OPCODE_MUL, result, op[0], op[1]);
    return true;
  case nir_op_imul_32x16:
  case nir_op_umul_32x16: {
    // S6: the 16-bit operand is the low word of source 1.
    const bool is_signed = alu->op == nir_op_imul_32x16;
    const pav_scalar_reg narrow =
      pav_scalar_reg_subscript(op[1], is_signed ? PAV_TYPE_W : PAV_TYPE_UW, 0);
    const pav_scalar_reg wide = retyped(op[0], is_signed ? PAV_TYPE_D : PAV_TYPE_UD);
    // The slot that takes the 16-bit factor depends on the generation: second from 7 on, first
    // before. Swapping the two would cut the wide operand to its low word.
    if (ver >= 7)
      emit2(PAV_OPCODE_MUL, result, wide, narrow);
    else
      emit2(PAV_OPCODE_MUL, result, narrow, wide);
    return true;
  }
  case nir_op_imul_high:
  case nir_op_umul_high: {
    if (alu->def.bit_size >= 32) {
      emit2(PAV_OPCODE_MULH, result, op[0], op[1]);
      return true;
    }
    // S7: the second piece of the 32-bit product.
    const pav_scalar_reg t = fresh(pav_reg_type_for_bit_size(32, op[0].hw.type));
    emit2(PAV_OPCODE_MUL, t, op[0], op[1]);
    mov(result, pav_scalar_reg_subscript(t, result.hw.type, 1));
    return true;
  }
  case nir_op_idiv:
  case nir_op_udiv:
    emit2(PAV_OPCODE_INT_QUOT, result, op[0], op[1]);
    return true;
  case nir_op_irem:
  case nir_op_umod:
    emit2(PAV_OPCODE_INT_REM, result, op[0], op[1]);
    return true;
  case nir_op_imod:
    emit_imod();
    return true;
  case nir_op_ihadd:
  case nir_op_uhadd:
    emit_halving_add();
    return true;
  case nir_op_irhadd:
  case nir_op_urhadd:
    emit2(PAV_OPCODE_AVG, result, op[0], op[1]);
    return true;

  case nir_op_fmin:
  case nir_op_imin:
  case nir_op_umin:
    pav_scalar_builder_minmax(b, result, op[0], op[1], PAV_CONDITIONAL_L);
    return true;
  case nir_op_fmax:
  case nir_op_imax:
  case nir_op_umax:
    pav_scalar_builder_minmax(b, result, op[0], op[1], PAV_CONDITIONAL_GE);
    return true;

  case nir_op_feq32:
  case nir_op_fneu32:
  case nir_op_fge32:
  case nir_op_flt32:
  case nir_op_ieq32:
  case nir_op_ine32:
  case nir_op_ige32:
  case nir_op_ilt32:
  case nir_op_uge32:
  case nir_op_ult32:
    emit_compare();
    return true;

  case nir_op_b32csel:
    if (emit_front_facing())
      return false;
    // The select takes op[1] in channels where the condition is non-zero and op[2] elsewhere; the
    // compare serves only to set the flag it reads.
    pav_scalar_builder_cmp(b, pav_scalar_reg_null_d(), op[0], imm_d(0), PAV_CONDITIONAL_NZ);
    emit2(PAV_OPCODE_SEL, result, op[1], op[2])->predicate = PAV_PREDICATE_NORMAL;
    return true;

  case nir_op_inot: {
    const nir_alu_insn *inner = alu_producer(alu->src[0].src);
    // Must repeat the folding condition in emit_inot exactly. It is worked out from the IR before
    // the call, as emit_inot replaces the operands and changes the result's type.
    const bool folded = ver >= 8 && inner &&
                        (inner->op == nir_op_iand || inner->op == nir_op_ior ||
                         inner->op == nir_op_ixor);
    emit_inot();
    return !folded;
  }
  case nir_op_iand:
  case nir_op_ior:
  case nir_op_ixor: {
    if (ver >= 8)
      pav_fs_resolve_inot_sources(s, b, alu, op);
    const unsigned opcode = alu->op == nir_op_iand  ? PAV_OPCODE_AND
                            : alu->op == nir_op_ior ? PAV_OPCODE_OR
                                                    : PAV_OPCODE_XOR;
    emit2(opcode, result, op[0], op[1]);
    return true;
  }

  case nir_op_ishl:
    emit_shift(PAV_OPCODE_SHL);
    return true;
  case nir_op_ishr:
    emit_shift(PAV_OPCODE_ASR);
    return true;
  case nir_op_ushr:
    emit_shift(PAV_OPCODE_SHR);
    return true;

  case nir_op_bitfield_reverse:
    pav_scalar_builder_emit_1src(b, PAV_OPCODE_BFREV, result, op[0]);
    return true;
  case nir_op_bit_count:
    pav_scalar_builder_emit_1src(b, PAV_OPCODE_CBIT, result, op[0]);
    return true;
  case nir_op_find_lsb:
    pav_scalar_builder_emit_1src(b, PAV_OPCODE_FBL, result, op[0]);
    return true;
  case nir_op_ifind_msb: {
    // S13: 31 - fbh, and -1 when no bit differs from the sign.
    pav_scalar_builder_emit_1src(b, PAV_OPCODE_FBH, retyped(result, PAV_TYPE_UD), op[0]);
    pav_scalar_builder_cmp(b, pav_scalar_reg_null_d(), result, imm_d(-1), PAV_CONDITIONAL_NZ);
    emit2(PAV_OPCODE_ADD, result, negated(result), imm_d(31))->predicate = PAV_PREDICATE_NORMAL;
    return true;
  }
  case nir_op_uclz:
    pav_scalar_builder_emit_1src(b, PAV_OPCODE_LZD, retyped(result, PAV_TYPE_UD), op[0]);
    return true;
  case nir_op_ibfe:
  case nir_op_ubfe:
    // The hardware order is width, offset, value, the reverse of the IR's.
    emit3(PAV_OPCODE_BFE, result, op[2], op[1], op[0]);
    return true;
  case nir_op_bfm:
    emit2(PAV_OPCODE_BFI1, result, op[0], op[1]);
    return true;
  case nir_op_bfi: {
    // S15: with a zero base, op0 & op1 | ~op0 & op0 is the insertion.
    const nir_load_const_insn *k = const_producer(alu->src[2].src);
    const bool zero_base = k && pav_nir_const_uint(k) == 0;
    emit3(PAV_OPCODE_BFI2, result, op[0], op[1], zero_base ? op[0] : op[2]);
    return true;
  }

  case nir_op_extract_i8:
  case nir_op_extract_u8:
  case nir_op_extract_i16:
  case nir_op_extract_u16:
    emit_extract();
    return true;

  case nir_op_pack_32_2x16_split:
  case nir_op_pack_64_2x32_split:
    emit2(PAV_OPCODE_PACK, result, op[0], op[1]);
    return true;
  case nir_op_pack_32_4x8_split:
    pav_scalar_builder_emit_n(b, PAV_OPCODE_PACK, result, op, 4);
    return true;
  case nir_op_pack_half_2x16_split:
    emit2(PAV_OPCODE_PACK_HALF_2X16_SPLIT, result, op[0], op[1]);
    return true;
  case nir_op_unpack_32_2x16_split_x:
  case nir_op_unpack_32_2x16_split_y:
    // The comparison with the y opcode gives the piece index: 0 for the low half, 1 for the high
    // half.
    mov(result, pav_scalar_reg_subscript(op[0], PAV_TYPE_UW,
                                         alu->op == nir_op_unpack_32_2x16_split_y));
    return true;
  case nir_op_unpack_64_2x32_split_x:
  case nir_op_unpack_64_2x32_split_y:
    mov(result, pav_scalar_reg_subscript(op[0], PAV_TYPE_UD,
                                         alu->op == nir_op_unpack_64_2x32_split_y));
    return true;

  case nir_op_ffloor:
    pav_scalar_builder_emit_1src(b, PAV_OPCODE_RNDD, result, op[0]);
    return true;
  case nir_op_fceil: {
    // S18: -floor(-x). The temporary has the result's type, so a double keeps its precision.
    const pav_scalar_reg t = fresh(result.hw.type);
    // For 1.2 the floor of -1.2 is -2, and negating that gives 2.
    pav_scalar_builder_emit_1src(b, PAV_OPCODE_RNDD, t, negated(op[0]));
    mov(result, negated(t));
    return true;
  }
  case nir_op_ftrunc:
  case nir_op_fround_even: {
    const unsigned opcode = alu->op == nir_op_ftrunc ? PAV_OPCODE_RNDZ : PAV_OPCODE_RNDE;
    pav_scalar_insn *r = pav_scalar_builder_emit_1src(b, opcode, result, op[0]);
    if (ver <= 5) {
      // S19: the round-increment bit says where 1.0 must be added.
      r->cond_mod = PAV_CONDITIONAL_R;
      emit2(PAV_OPCODE_ADD, result, result, imm(pav_imm_f(1.0f)))->predicate =
        PAV_PREDICATE_NORMAL;
    }
    return true;
  }
  case nir_op_ffract:
    pav_scalar_builder_emit_1src(b, PAV_OPCODE_FRC, result, op[0]);
    return true;

  case nir_op_frcp:
  case nir_op_frsq:
  case nir_op_fsqrt:
  case nir_op_fexp2:
  case nir_op_flog2:
  case nir_op_fsin:
  case nir_op_fcos: {
    unsigned opcode;
    switch (alu->op) {
    case nir_op_frcp: opcode = PAV_OPCODE_RCP; break;
    case nir_op_frsq: opcode = PAV_OPCODE_RSQ; break;
    case nir_op_fsqrt: opcode = PAV_OPCODE_SQRT; break;
    case nir_op_fexp2: opcode = PAV_OPCODE_EXP2; break;
    case nir_op_flog2: opcode = PAV_OPCODE_LOG2; break;
    case nir_op_fsin: opcode = PAV_OPCODE_SIN; break;
    default: opcode = PAV_OPCODE_COS; break;
    }
    pav_scalar_builder_emit_1src(b, opcode, result, op[0]);
    return true;
  }
  case nir_op_fpow:
    emit2(PAV_OPCODE_POW, result, op[0], op[1]);
    return true;
  case nir_op_ffma:
    rounding_first(alu->def.bit_size);
    // The addend comes first in MAD: op[2] + op[1] * op[0].
    emit3(PAV_OPCODE_MAD, result, op[2], op[1], op[0]);
    return true;
  case nir_op_flrp:
    emit_flrp();
    return true;
  case nir_op_fsign:
    pav_fs_emit_fsign(s, b, alu, result, op, 0);
    return true;

  default:
    // An opcode missing from the switch fails the compile with its name; nothing is emitted and
    // the boolean tail is skipped.
    pav_fs_fail(s->visitor, "unsupported ALU opcode %s", nir_alu_op_table[alu->op].name);
    return false;
  }
}

// Generations 4 and 5: a boolean the resolve analysis marked is made 0 or -1 where it is
// produced.
void alu_translator::resolve_boolean() {
  // Acts when the low two bits of pass_flags are exactly 1, and does nothing when the result goes
  // to the null register.
  if (ver > 5 || is_null_reg(result) || (alu->insn.pass_flags & 3) != 1)
    return;
  const pav_scalar_reg t = fresh(PAV_TYPE_D);
  // Keeps bit 0 alone and negates it as a signed dword: 0xabcdef01 becomes 1 and then -1, while a
  // value with bit 0 clear becomes 0. The temporary keeps the and apart from the final write.
  emit2(PAV_OPCODE_AND, t, result, imm_d(1));
  mov(retyped(result, PAV_TYPE_D), negated(t));
}

} // namespace

// The preparation call fills the operand array and returns the destination, so it must run before
// emit. Instructions are appended at the state's current builder position.
void pav_fs_nir_emit_alu(pav_fs_translation_state *s, const nir_alu_insn *alu, bool need_dest) {
  alu_translator t{};
  t.s = s;
  t.alu = alu;
  t.b = &s->bld;
  t.ver = s->devinfo->ver;
  t.float_mode = s->nir->info.float_controls_execution_mode;
  t.result = pav_fs_prepare_alu_operands(s, &s->bld, alu, t.op, need_dest);
  if (t.emit())
    t.resolve_boolean();
}
