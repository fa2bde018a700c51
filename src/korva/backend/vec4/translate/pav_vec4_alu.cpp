// The translation of IR ALU instructions into vec4 instructions: operands and destination,
// constant operands folded into immediates, the opcode table with its short sequences, and the
// conversions and layout changes of 64-bit data that other translations share.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/ir/nir_info.h"
#include "compiler/ir/opt/nir_cse.h"
#include "korva/backend/isa/pav_internal_error.h"
#include "korva/backend/isa/pav_eu_codegen.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/vec4/translate/pav_vec4_translate.h"

namespace {

// Does not return, so a case can call it without a break and nothing is emitted after it. The
// message combines what, name and the stage's short name.
[[noreturn]] void internal_error(const pav::vec4_visitor *v, const char *what, const char *name) {
  pav_internal_error("%s %s reached the %s vec4 translation", what, name,
                     glsl_stage_short_name(v->stage));
}

// The placeholder for an operand that does not exist: it fills the unused entries of op[] and
// stands in as the second operand of one-input math.
pav_vec4_src bad_src() {
  pav_vec4_src s;
  pav_vec4_src_init(&s);
  return s;
}

pav_vec4_src imm(const pav_hw_reg &r) { return pav_vec4_src_from_hw_reg(r); }
pav_vec4_src src_of(const pav_vec4_dst &d) { return pav_vec4_src_from_dst(d); }

// Changes how the same register bits are read and converts nothing; a conversion needs a MOV
// between two types. The operand is taken by value, so the caller's copy keeps its type.
pav_vec4_src retyped(pav_vec4_src s, unsigned type) {
  s.type = type & 15;
  return s;
}
pav_vec4_dst retyped(pav_vec4_dst d, unsigned type) {
  d.type = type & 15;
  return d;
}
// Replaces the swizzle outright, unlike compose, which reads through the one already there.
pav_vec4_src swizzled(pav_vec4_src s, unsigned swizzle) {
  s.swizzle = swizzle & 0xff;
  return s;
}

pav_vec4_dst null_dst(unsigned type) { return pav_vec4_null_dst(type); }
pav_vec4_dst acc_dst(unsigned type) { return pav_vec4_acc_dst(type); }

// Looks at the direct producer alone: a constant that arrives through a mov or another instruction
// gives null.
const nir_load_const_insn *const_producer(const nir_operand *src) {
  nir_insn *p = nir_value_producer(src->value);
  return p->kind == nir_insn_load_const ? nir_insn_as_load_const(p) : nullptr;
}

pav_vec4_insn *emit(pav::vec4_visitor *v, pav_vec4_insn *insn) {
  return pav_vec4_visitor_emit(v, insn);
}
pav_vec4_insn *op1(pav::vec4_visitor *v, unsigned opcode, const pav_vec4_dst &d,
                   const pav_vec4_src &a) {
  return pav_vec4_visitor_emit_op1(v, opcode, d, a);
}
pav_vec4_insn *op2(pav::vec4_visitor *v, unsigned opcode, const pav_vec4_dst &d,
                   const pav_vec4_src &a, const pav_vec4_src &b) {
  return pav_vec4_visitor_emit_op2(v, opcode, d, a, b);
}
pav_vec4_insn *op3(pav::vec4_visitor *v, unsigned opcode, const pav_vec4_dst &d,
                   const pav_vec4_src &a, const pav_vec4_src &b, const pav_vec4_src &c) {
  return pav_vec4_visitor_emit_op3(v, opcode, d, a, b, c);
}
pav_vec4_insn *cmp(pav::vec4_visitor *v, const pav_vec4_dst &d, const pav_vec4_src &a,
                   const pav_vec4_src &b, unsigned cond) {
  return emit(v, pav_vec4_make_cmp(v, d, a, b, cond));
}

// A new temporary of four doubles. The 64-bit sequences build their result in one and then move it
// to the real destination, so that this last MOV applies the write mask.
pav_vec4_dst dvec4(pav::vec4_visitor *v) {
  return pav_vec4_dst_for_type(v, glsl_double_vector_of_size(4));
}

// Channel c of a source in all four positions.
pav_vec4_src channel_of(const pav_vec4_src &s, unsigned c) {
  // A swizzle holds two bits per channel, x lowest. With yxwz (1, 0, 3, 2), c = 2 yields k = 3, so
  // the result reads wwww.
  const unsigned k = (s.swizzle >> (2 * c)) & 3;
  return swizzled(s, pav_swizzle4(k, k, k, k));
}

// A dot product of n-component double vectors (with `homogeneous`, of a's first three and b's
// four, b's w added), which no instruction takes: the products, then their sum from the first
// component on, each step rounded on its own as the float controls ask.
void emit_double_dot(pav::vec4_visitor *v, const pav_vec4_dst &dst, const pav_vec4_src &a,
                     const pav_vec4_src &b, unsigned n, bool homogeneous) {
  // For n = 3 this gives p.x + p.y, then + p.z; for n = 2 the loop does not run. Each step writes
  // a fresh temporary, so dst is written once, by the last instruction.
  const pav_vec4_dst products = dvec4(v);
  op2(v, PAV_OPCODE_MUL, products, a, b);
  const pav_vec4_src p = src_of(products);
  pav_vec4_dst sum = dvec4(v);
  op2(v, PAV_OPCODE_ADD, sum, channel_of(p, 0), channel_of(p, 1));
  for (unsigned c = 2; c < n; c++) {
    const pav_vec4_dst next = dvec4(v);
    op2(v, PAV_OPCODE_ADD, next, src_of(sum), channel_of(p, c));
    sum = next;
  }
  // The homogeneous form adds b's w unmultiplied: the product in channel 3 is computed with the
  // others but not read, since n is 3 there.
  if (homogeneous)
    op2(v, PAV_OPCODE_ADD, dst, src_of(sum), channel_of(b, 3));
  else
    op1(v, PAV_OPCODE_MOV, dst, src_of(sum));
}

// The register type of an opcode's value type at a bit size.
unsigned reg_type(const pav::vec4_visitor *v, nir_alu_type_code type, unsigned bits) {
  // A size fixed by the opcode's type wins over bits. An unsized float type with bits = 64 becomes
  // a double, while a type that already says 32 stays 32 whatever is passed.
  const unsigned own = nir_alu_type_bit_size(type);
  return pav_reg_type_for_nir_alu_type(v->devinfo,
                                       uint8_t(nir_alu_type_base(type) | (own ? own : bits)));
}

// The low n bits: n = 3 gives 7 (xyz), n = 4 gives 15. The final mask keeps a larger n within the
// four channels.
unsigned size_mask(unsigned n) { return ((1u << n) - 1) & 15; }

// The vector comparisons: their input size and whether they are the all-equal kind.
bool vector_compare(uint32_t op, unsigned *size, bool *all) {
  // On false, *size and *all are left unwritten, so callers may read them only after a true
  // result.
  switch (op) {
  case nir_op_b32all_fequal2: case nir_op_b32all_iequal2: *size = 2; *all = true; return true;
  case nir_op_b32all_fequal3: case nir_op_b32all_iequal3: *size = 3; *all = true; return true;
  case nir_op_b32all_fequal4: case nir_op_b32all_iequal4: *size = 4; *all = true; return true;
  case nir_op_b32any_fnequal2: case nir_op_b32any_inequal2: *size = 2; *all = false; return true;
  case nir_op_b32any_fnequal3: case nir_op_b32any_inequal3: *size = 3; *all = false; return true;
  case nir_op_b32any_fnequal4: case nir_op_b32any_inequal4: *size = 4; *all = false; return true;
  default: return false;
  }
}

// The operand read through the size swizzle: an immediate vector float is re-swizzled itself.
pav_vec4_src compose(pav_vec4_src s, unsigned size_swizzle) {
  // A plain immediate has one value for all channels, so a swizzle cannot change it. A vector
  // float packs one byte per channel, so its bytes are rearranged instead.
  if (s.file == PAV_IMMEDIATE_VALUE) {
    if (s.type == PAV_TYPE_VF)
      s.ud = pav_swizzle_vf_immediate(s.type, s.ud, size_swizzle);
    return s;
  }
  s.swizzle = pav_vec4_swizzle_compose(size_swizzle, s.swizzle) & 0xff;
  return s;
}

// The single-channel predicates of a write mask (x 2 to w 5), else normal.
unsigned predicate_for_mask(unsigned mask) {
  // With one written channel the select can test that channel's flag for everything; a wider mask
  // needs the normal predicate, where each channel follows its own flag.
  switch (mask) {
  case PAV_WRITEMASK_X: return 2;
  case PAV_WRITEMASK_Y: return 3;
  case PAV_WRITEMASK_Z: return 4;
  case PAV_WRITEMASK_W: return 5;
  default: return 1;
  }
}

// A true 1-bit constant becomes -1, the same all-ones form that 32-bit booleans use.
int64_t sign_extended(const nir_const_slot &c, unsigned bits) {
  switch (bits) {
  case 1: return (c.u8 & 1) ? -1 : 0;
  case 8: return c.i8;
  case 16: return c.i16;
  case 32: return c.i32;
  default: return c.i64;
  }
}

} // namespace

// ---- Immediates -----------------------------------------------------------------------------

int pav_vec4_alu_try_immediate(const nir_alu_insn *insn, pav_vec4_src *op, bool allow_src0) {
  // Returns the index of the folded source in the IR instruction's order, or -1 with op[]
  // unchanged. A result of 0 means op[0] and op[1] have been swapped (except for mov), so a caller
  // whose operation is not commutative must either pass allow_src0 = false or compensate, as the
  // comparisons do with their condition.
  const nir_alu_op_info &info = nir_alu_op_table[insn->op];
  auto constant_32 = [&](unsigned i) {
    // The input count is tested first so that src[1] of a one-input instruction is not touched.
    // Constants of other sizes are not folded.
    return i < info.num_inputs && insn->src[i].src.value->bit_size == 32 &&
           const_producer(&insn->src[i].src);
  };
  int i;
  // With two constant sources, source 1 is taken; if it then turns out not to be encodable, source
  // 0 is not tried instead.
  if (insn->op != nir_op_mov && constant_32(1))
    i = 1;
  else if (allow_src0 && constant_32(0))
    i = 0;
  else
    return -1;
  const nir_load_const_insn *k = const_producer(&insn->src[i].src);
  const unsigned n = nir_alu_src_component_count(insn, unsigned(i));
  const uint8_t *swizzle = insn->src[i].swizzle;
  pav_vec4_src &operand = op[i];
  pav_vec4_src value;

  if (operand.type == PAV_TYPE_F) {
    float f[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    bool equal = true;
    for (unsigned c = 0; c < n && c < 4; c++) {
      f[c] = k->value[swizzle[c]].f32;
      equal = equal && f[c] == f[0];
    }
    // The immediate replaces the whole operand, modifiers included, so they are applied to the
    // value here. The absolute value comes first: -2.0 with both set becomes 2.0, then -2.0.
    auto modified = [&](float x) {
      if (operand.abs)
        x = std::fabs(x);
      return operand.negate ? -x : x;
    };
    // Equal components fit one full-precision float immediate. Differing ones need the packed
    // form, one 8-bit float per channel, and a single value with no such encoding abandons the
    // fold. Channels past n stay 0.0 as filler.
    if (equal) {
      value = imm(pav_imm_f(modified(f[0])));
    } else {
      uint32_t packed = 0;
      for (unsigned c = 0; c < 4; c++) {
        const int vf = pav_float_to_vf8(modified(f[c]));
        if (vf < 0)
          return -1;
        packed |= uint32_t(vf) << (8 * c);
      }
      value = imm(pav_imm_vf(packed));
    }
  } else {
    // There is no packed form here for 32-bit integers, so all components read must be the same
    // value.
    const int64_t first = sign_extended(k->value[swizzle[0]], k->def.bit_size);
    for (unsigned c = 1; c < n; c++)
      if (sign_extended(k->value[swizzle[c]], k->def.bit_size) != first)
        return -1;
    // The arithmetic is done in 64 bits, so negating the smallest 32-bit integer cannot overflow:
    // -2147483648 becomes 2147483648, and the cast back keeps the low 32 bits, 0x80000000. A
    // subtrahend of 5, negated by the caller, becomes -5.
    int64_t x = first;
    if (operand.abs && x < 0)
      x = -x;
    if (operand.negate)
      x = -x;
    value = imm(pav_retype(pav_imm_d(int32_t(uint32_t(uint64_t(x)))), operand.type));
  }
  operand = value;
  // A two-source instruction takes an immediate only as its second source, so a folded source 0
  // trades places with source 1. A mov has a single source and keeps it in op[0].
  if (i == 0 && insn->op != nir_op_mov) {
    const pav_vec4_src t = op[0];
    op[0] = op[1];
    op[1] = t;
  }
  return i;
}

// Tests component 0 alone, so for a vector constant the caller must make sure that no other
// component is read. A source that is not constant gives false.
bool pav_vec4_const_fits_16bit(const nir_operand *src, unsigned type) {
  const nir_load_const_insn *k = const_producer(src);
  if (!k)
    return false;
  const unsigned bits = k->def.bit_size;
  if (bits <= 16)
    return true;
  // The type decides the range: 0xffffffff read as UD is 4294967295 and does not fit, while read
  // as D it is -1 and does.
  const bool is_unsigned = type == PAV_TYPE_UQ || type == PAV_TYPE_UD || type == PAV_TYPE_UW ||
                           type == PAV_TYPE_UB;
  if (bits == 64) {
    const int64_t v = k->value[0].i64;
    return is_unsigned ? uint64_t(v) < 65536 : v >= -32768 && v <= 32767;
  }
  const uint32_t u = k->value[0].u32;
  return is_unsigned ? u < 65536 : int32_t(u) >= -32768 && int32_t(u) <= 32767;
}

// ---- Helpers of the table -------------------------------------------------------------------

bool pav_vec4_visitor_fold_predicate(pav::vec4_visitor *v, const nir_alu_insn *select,
                                     unsigned *predicate) {
  // Tries to let a select use the flags of a vector comparison directly, without a 0/~0 boolean in
  // between. On false nothing has been emitted and *predicate is untouched. On true the comparison
  // has just been emitted again for its flags, so the select must follow before anything else
  // writes them.
  nir_insn *p = nir_value_producer(select->src[0].src.value);
  if (p->kind != nir_insn_alu)
    return false;
  const nir_alu_insn *compare = nir_insn_as_alu(p);
  unsigned size;
  bool all;
  if (!vector_compare(compare->op, &size, &all))
    return false;
  const nir_alu_op_info &info = nir_alu_op_table[compare->op];
  pav_vec4_src s[2];
  for (unsigned i = 0; i < 2; i++) {
    const nir_alu_operand &o = compare->src[i];
    s[i] = pav_vec4_visitor_get_src(v, &o.src, reg_type(v, info.input_types[i], o.src.value->bit_size), 4);
    // The all/any predicates look at four channels, so a two- or three-component comparison must
    // fill the remaining ones from components that belong to it. Composing puts the size swizzle
    // on top of the operand's own.
    s[i].swizzle = pav_vec4_swizzle_compose(pav_vec4_size_swizzle(size),
                                            pav_swizzle4(o.swizzle[0], o.swizzle[1], o.swizzle[2],
                                                         o.swizzle[3])) & 0xff;
  }
  cmp(v, null_dst(PAV_TYPE_D), s[0], s[1], pav_cmod_for_nir_compare(compare->op));
  *predicate = all ? 7 : 6;
  return true;
}

void pav_vec4_visitor_fix_float_operands(pav::vec4_visitor *v, pav_vec4_src op[3],
                                         const nir_alu_insn *insn) {
  // MAD and LRP take their constants from registers, so equal constants are made to share one
  // prepared operand. For a * 2.0 + 2.0 the second 2.0 reuses the first one's register, and a -2.0
  // would reuse it with negate flipped.
  bool handled[3] = {false, false, false};
  for (unsigned i = 0; i < 2; i++) {
    if (handled[i] || !const_producer(&insn->src[i].src))
      continue;
    bool prepared = false;
    for (unsigned j = i + 1; j < 3; j++) {
      if (handled[j] || !const_producer(&insn->src[j].src))
        continue;
      // The second test also accepts sources that differ by sign, so a match there after the exact
      // test has failed means one is the negative of the other.
      const bool same = nir_alu_compare_srcs(insn, insn, i, j);
      const bool negated = !same && nir_alu_src_matches(insn, insn, i, j);
      if (!same && !negated)
        continue;
      // Preparation waits for the first match and happens once, even if both later sources match.
      // A constant without a partner stays unhandled and is prepared by the last loop.
      if (!prepared) {
        op[i] = pav_vec4_visitor_prepare_3src_operand(v, op[i]);
        prepared = true;
      }
      op[j] = op[i];
      if (negated)
        op[j].negate = !op[j].negate;
      handled[i] = handled[j] = true;
    }
  }
  for (unsigned i = 0; i < 3; i++)
    if (!handled[i])
      op[i] = pav_vec4_visitor_prepare_3src_operand(v, op[i]);
}

// ---- 64-bit data ----------------------------------------------------------------------------

void pav_vec4_visitor_emit_from_double(pav::vec4_visitor *v, const pav_vec4_dst &dst,
                                       const pav_vec4_src &src) {
  // The destination type selects the conversion, with float as the fallback, so dst must already
  // carry D or UD for an integer result.
  const unsigned opcode = dst.type == PAV_TYPE_D    ? PAV_OPCODE_DOUBLE_TO_D32
                          : dst.type == PAV_TYPE_UD ? PAV_OPCODE_DOUBLE_TO_U32
                                                    : PAV_OPCODE_DOUBLE_TO_F32;
  // The conversion leaves each 32-bit result in a 64-bit slot. The first MOV resolves the source's
  // swizzle and modifiers, PICK_LOW_32BIT then packs the low halves together within temp2, and the
  // last MOV applies dst's write mask.
  const pav_vec4_dst temp = dvec4(v);
  op1(v, PAV_OPCODE_MOV, temp, src);
  const pav_vec4_dst temp2 = dvec4(v);
  op1(v, opcode, temp2, src_of(temp));
  op1(v, PAV_OPCODE_PICK_LOW_32BIT, retyped(temp2, dst.type), src_of(temp2));
  op1(v, PAV_OPCODE_MOV, dst, src_of(retyped(temp2, dst.type)));
}

void pav_vec4_visitor_emit_to_double(pav::vec4_visitor *v, const pav_vec4_dst &dst,
                                     const pav_vec4_src &src) {
  // The 32-bit temporary takes the source's own type, so the first MOV resolves swizzle and
  // modifiers without converting. SINGLE_TO_DOUBLE then sees D, UD or F, which lets the integer
  // and float conversions share this path.
  const pav_vec4_dst tmp_dst = dvec4(v);
  const pav_vec4_dst tmp_src =
    retyped(pav_vec4_dst_for_type(v, glsl_float_vector_of_size(4)), src.type);
  op1(v, PAV_OPCODE_MOV, tmp_src, src);
  op1(v, PAV_OPCODE_SINGLE_TO_DOUBLE, tmp_dst, src_of(tmp_src));
  op1(v, PAV_OPCODE_MOV, dst, src_of(tmp_dst));
}

pav_vec4_insn *pav_vec4_shuffle_64bit_data(pav::vec4_visitor *v, const pav_vec4_dst &dst,
                                           pav_vec4_src src, bool for_write, bool for_scratch,
                                           pav_bblock *block, pav_vec4_insn *ref) {
  // Swaps the middle pairs of two registers: a b c d | e f g h becomes a b e f | c d g h. That
  // turns one vertex per register into xy of both vertices followed by zw of both, and the same
  // exchange turns it back. dst must not overlap src, because the second move writes dst's zw
  // before the third reads src's zw.
  const unsigned op = for_scratch ? PAV_OPCODE_MOV_FOR_SCRATCH : PAV_OPCODE_MOV;
  pav_vec4_builder b = pav_vec4_builder_at_end(v);
  // With ref the sequence goes right after that instruction, which must lie in block; without it,
  // at the end of the program so far.
  if (ref) {
    b.block = block;
    b.cursor = nir_seq_link_next(ref);
  }
  // The moves below set their own swizzles and assume plain xyzw order, so any other swizzle is
  // resolved into a temporary first.
  if (src.swizzle != PAV_SWIZZLE_XYZW) {
    const pav_vec4_dst data = dvec4(v);
    pav_vec4_builder_emit_op1(b, op, data, src);
    src = src_of(data);
  }
  // 32 bytes is one register, so this is the second half of a dvec4 pair.
  auto after = [](auto r) {
    r.offset = uint16_t(r.offset + 32);
    return r;
  };
  // Intersects with the caller's mask, so positions that dst leaves out stay unwritten.
  auto masked = [](pav_vec4_dst d, unsigned mask) {
    d.writemask &= mask;
    return d;
  };
  // Each group runs under the channel enables of one vertex, and for_write tells which side is
  // laid out by vertex. When writing it is the source, so both moves from src use lo and both from
  // the next register use hi. When reading it is the destination, so both moves into dst use lo
  // and both into the next register use hi. The wrong choice would let a disabled vertex's data be
  // written or an enabled one's be dropped.
  const pav_vec4_builder lo = pav_vec4_builder_group(b, 4, 0);
  const pav_vec4_builder hi = pav_vec4_builder_group(b, 4, 4);
  constexpr unsigned XY = PAV_WRITEMASK_X | PAV_WRITEMASK_Y;
  constexpr unsigned ZW = PAV_WRITEMASK_Z | PAV_WRITEMASK_W;
  pav_vec4_builder_emit_op1(lo, op, masked(dst, XY), src);
  pav_vec4_builder_emit_op1(for_write ? hi : lo, op, masked(dst, ZW),
                            swizzled(after(src), pav_swizzle4(0, 1, 0, 1)));
  pav_vec4_builder_emit_op1(for_write ? lo : hi, op, masked(after(dst), XY),
                            swizzled(src, pav_swizzle4(2, 3, 2, 3)));
  // Returns the last move, so that a caller can go on inserting after it.
  return pav_vec4_builder_emit_op1(hi, op, masked(after(dst), ZW), after(src));
}

// ---- The table ------------------------------------------------------------------------------

void pav::vec4_visitor::translate_alu(nir_alu_insn *insn) {
  // Operands are fetched first, then each case adjusts modifiers, folds constants and emits, in
  // that order. Most cases break out of the switch to reach the boolean resolve at the end, so a
  // new case should not return early.
  pav::vec4_visitor *v = this;
  const nir_alu_op_info &info = nir_alu_op_table[insn->op];
  const unsigned bits = insn->def.bit_size;
  pav_vec4_dst dst =
    pav_vec4_visitor_get_dst_typed(v, &insn->def, reg_type(v, info.output_type, bits));
  // The mask is cut to the components the definition has, so a scalar result writes x alone.
  dst.writemask &= size_mask(insn->def.num_components);

  pav_vec4_src op[4];
  for (unsigned i = 0; i < 4; i++)
    op[i] = bad_src();
  for (unsigned i = 0; i < info.num_inputs && i < 4; i++) {
    const nir_alu_operand &s = insn->src[i];
    op[i] = pav_vec4_visitor_get_src(v, &s.src, reg_type(v, info.input_types[i], s.src.value->bit_size), 4);
    // The instruction's swizzle says which components of the value each channel reads; it takes
    // the place of the one the fetched operand came with.
    op[i].swizzle = pav_swizzle4(s.swizzle[0], s.swizzle[1], s.swizzle[2], s.swizzle[3]);
  }
  const bool gen6 = devinfo->ver >= 6;
  // Rewrites op[] in place, so it has to run after the modifiers are set and before op[] is passed
  // to an instruction.
  auto fold = [&](bool allow_src0) { return pav_vec4_alu_try_immediate(insn, op, allow_src0); };
  auto math = [&](unsigned opcode, const pav_vec4_src &b) {
    pav_vec4_visitor_emit_math(v, opcode, dst, op[0], b);
  };
  // Before generation 6 the rounding instructions only truncate toward the even integer below
  // and flag the channels that must be incremented.
  auto round = [&](unsigned opcode) {
    pav_vec4_insn *r = op1(v, opcode, dst, op[0]);
    if (gen6)
      return;
    // The R condition sets the flag in the channels that need the increment, and the predicated
    // ADD adds 1.0 in just those.
    r->cond_mod = PAV_CONDITIONAL_R;
    op2(v, PAV_OPCODE_ADD, dst, src_of(dst), imm(pav_imm_f(1.0f)))->predicate = 1;
    op1(v, PAV_OPCODE_MOV, dst, src_of(dst));
  };
  unsigned vsize;
  bool vall;

  switch (insn->op) {
  case nir_op_mov:
    fold(true);
    op1(v, PAV_OPCODE_MOV, dst, op[0]);
    break;
  case nir_op_fneg:
  case nir_op_ineg:
    // Toggled rather than set, so that an operand already negated comes out positive.
    op[0].negate = !op[0].negate;
    op1(v, PAV_OPCODE_MOV, dst, op[0]);
    break;
  case nir_op_fabs:
  case nir_op_iabs:
    // Negate applies after abs, so a leftover negate would produce -|x|.
    op[0].negate = 0;
    op[0].abs = 1;
    op1(v, PAV_OPCODE_MOV, dst, op[0]);
    break;
  case nir_op_fsat:
    op1(v, PAV_OPCODE_MOV, dst, op[0])->saturate = 1;
    break;
  // The source and destination types differ, and the MOV itself converts between them.
  case nir_op_i2f32:
  case nir_op_u2f32:
    op1(v, PAV_OPCODE_MOV, dst, op[0]);
    break;
  case nir_op_f2f32:
  case nir_op_f2i32:
  case nir_op_f2i32_sat:
  case nir_op_f2u32:
  case nir_op_f2u32_sat:
    if (insn->src[0].src.value->bit_size == 64)
      pav_vec4_visitor_emit_from_double(v, dst, op[0]);
    else
      op1(v, PAV_OPCODE_MOV, dst, op[0]);
    break;
  // The small-integer promotion leaves these around the instructions that keep a byte or
  // half-word value (a byte or half-word load or store): such a value lives in the low bits of
  // a 32-bit channel, the upper bits undefined. Widening masks or sign-extends it; narrowing
  // keeps the low bits, masked.
  case nir_op_u2u32:
  case nir_op_i2i32:
  case nir_op_u2u16:
  case nir_op_i2i16:
  case nir_op_u2u8:
  case nir_op_i2i8: {
    // low is the number of bits that are valid on both sides: 8 for a byte widened to 32 bits and
    // also for a 32-bit value narrowed to a byte. At 32 there is nothing to clean up.
    const unsigned from = insn->src[0].src.value->bit_size;
    const unsigned low = from < bits ? from : bits;
    if (low >= 32) {
      op1(v, PAV_OPCODE_MOV, dst, op[0]);
      break;
    }
    const pav_vec4_dst d = retyped(dst, PAV_TYPE_UD);
    // Signed widening moves the sign bit to the top and shifts it back arithmetically, which needs
    // the signed type. For i2i16 of the byte 0xf0: 0xf0000000, then 0xfffffff0, then the mask
    // leaves 0xfff0.
    if (from < bits && (insn->op == nir_op_i2i32 || insn->op == nir_op_i2i16)) {
      const pav_vec4_dst di = retyped(dst, PAV_TYPE_D);
      op2(v, PAV_OPCODE_SHL, d, retyped(op[0], PAV_TYPE_UD), imm(pav_imm_ud(32 - low)));
      op2(v, PAV_OPCODE_ASR, di, src_of(di), imm(pav_imm_ud(32 - low)));
      if (bits < 32)
        op2(v, PAV_OPCODE_AND, d, src_of(d), imm(pav_imm_ud((1u << bits) - 1)));
    } else {
      op2(v, PAV_OPCODE_AND, d, retyped(op[0], PAV_TYPE_UD), imm(pav_imm_ud((1u << low) - 1)));
    }
    break;
  }
  case nir_op_i2f64:
  case nir_op_u2f64:
  case nir_op_f2f64:
    pav_vec4_visitor_emit_to_double(v, dst, op[0]);
    break;
  case nir_op_b2f32:
  case nir_op_b2i32:
  case nir_op_b2f64:
    op[0].negate = !op[0].negate; // 0/-1 becomes 0/1
    if (bits == 64)
      pav_vec4_visitor_emit_to_double(v, dst, op[0]);
    else
      op1(v, PAV_OPCODE_MOV, dst, op[0]);
    break;
  case nir_op_fadd:
  case nir_op_iadd:
    fold(true);
    op2(v, PAV_OPCODE_ADD, dst, op[0], op[1]);
    break;
  case nir_op_fsub:
  case nir_op_isub:
    // The instruction set has no subtract: an add of the negated subtrahend. The negation
    // is set before folding, so that a constant subtrahend becomes a negated immediate and a
    // constant minuend swapped into source 1 keeps its sign.
    op[1].negate = !op[1].negate;
    fold(true);
    op2(v, PAV_OPCODE_ADD, dst, op[0], op[1]);
    break;
  case nir_op_uadd_sat:
    op2(v, PAV_OPCODE_ADD, dst, op[0], op[1])->saturate = 1;
    break;
  case nir_op_fmul:
    fold(true);
    op2(v, PAV_OPCODE_MUL, dst, op[0], op[1]);
    break;
  case nir_op_imul: {
    // One mul where the hardware's 32 x 16-bit multiply is exact: a constant factor of 16 bits
    // read as one value, as the instruction's second source from generation 7.
    auto single_value = [&](unsigned i) {
      // Every component read must be component 0, because pav_vec4_const_fits_16bit examines no
      // other.
      if (!const_producer(&insn->src[i].src))
        return false;
      for (unsigned c = 0; c < nir_alu_src_component_count(insn, i); c++)
        if (insn->src[i].swizzle[c] != 0)
          return false;
      return pav_vec4_const_fits_16bit(&insn->src[i].src, op[i].type);
    };
    const bool gen7 = devinfo->ver >= 7;
    // The 16-bit factor goes second from generation 7 and first before it. For x * 10 the constant
    // is source 1, so generation 7 keeps the order and generation 6 swaps it.
    if (single_value(0)) {
      op2(v, PAV_OPCODE_MUL, dst, gen7 ? op[1] : op[0], gen7 ? op[0] : op[1]);
    } else if (single_value(1)) {
      op2(v, PAV_OPCODE_MUL, dst, gen7 ? op[0] : op[1], gen7 ? op[1] : op[0]);
    } else {
      // The general 32 x 32-bit product takes two steps through the accumulator: MUL starts it and
      // MACH completes it. MACH's own result is the high half, discarded here, and the low half is
      // then read from the accumulator.
      const pav_vec4_dst acc = acc_dst(dst.type);
      op2(v, PAV_OPCODE_MUL, acc, op[0], op[1]);
      emit(v, pav_vec4_make_mach(v, null_dst(PAV_TYPE_D), op[0], op[1]));
      op1(v, PAV_OPCODE_MOV, dst, src_of(acc));
    }
    break;
  }
  case nir_op_imul_high:
  case nir_op_umul_high: {
    // The same MUL and MACH pair as in the general imul, but here the high half that MACH returns
    // is the result. MACH depends on the accumulator MUL has just written, so nothing may come
    // between them that changes it.
    const pav_vec4_dst acc = acc_dst(dst.type);
    op2(v, PAV_OPCODE_MUL, acc, op[0], op[1]);
    emit(v, pav_vec4_make_mach(v, dst, op[0], op[1]));
    break;
  }
  case nir_op_idiv:
  case nir_op_udiv: math(PAV_OPCODE_INT_QUOT, op[1]); break;
  case nir_op_irem:
  case nir_op_umod: math(PAV_OPCODE_INT_REM, op[1]); break;
  case nir_op_imod: {
    // INT_REM follows the dividend's sign, while imod must follow the divisor's, so the divisor is
    // added where the remainder is nonzero and the signs differ. For -7 and 3: the remainder is
    // -1, the XOR is negative, and -1 + 3 = 2.
    math(PAV_OPCODE_INT_REM, op[1]);
    op1(v, PAV_OPCODE_MOV, null_dst(PAV_TYPE_D), src_of(dst))->cond_mod = PAV_CONDITIONAL_NZ;
    const pav_vec4_dst tmp = pav_vec4_dst_for_type(v, glsl_int_vector_of_size(4));
    pav_vec4_insn *x = op2(v, PAV_OPCODE_XOR, tmp, op[0], op[1]);
    // The XOR is predicated on the nonzero test, so channels with remainder 0 keep a clear flag
    // and skip the ADD: 6 and -3 stay 0 although their signs differ.
    x->predicate = 1;
    x->cond_mod = PAV_CONDITIONAL_L;
    op2(v, PAV_OPCODE_ADD, dst, src_of(dst), op[1])->predicate = 1;
    break;
  }
  case nir_op_frcp: math(PAV_OPCODE_RCP, bad_src()); break;
  case nir_op_frsq: math(PAV_OPCODE_RSQ, bad_src()); break;
  case nir_op_fsqrt: math(PAV_OPCODE_SQRT, bad_src()); break;
  case nir_op_fexp2: math(PAV_OPCODE_EXP2, bad_src()); break;
  case nir_op_flog2: math(PAV_OPCODE_LOG2, bad_src()); break;
  case nir_op_fsin: math(PAV_OPCODE_SIN, bad_src()); break;
  case nir_op_fcos: math(PAV_OPCODE_COS, bad_src()); break;
  case nir_op_fpow: math(PAV_OPCODE_POW, op[1]); break;
  case nir_op_uadd_carry:
  case nir_op_usub_borrow:
    // The sum or difference is thrown away; the carry or borrow is left in the accumulator, from
    // which the next MOV fetches it.
    emit(v, insn->op == nir_op_uadd_carry ? pav_vec4_make_addc(v, null_dst(PAV_TYPE_UD), op[0], op[1])
                                          : pav_vec4_make_subb(v, null_dst(PAV_TYPE_UD), op[0], op[1]));
    op1(v, PAV_OPCODE_MOV, dst, src_of(acc_dst(PAV_TYPE_UD)));
    break;
  case nir_op_ftrunc: round(PAV_OPCODE_RNDZ); break;
  case nir_op_fround_even: round(PAV_OPCODE_RNDE); break;
  case nir_op_ffloor: op1(v, PAV_OPCODE_RNDD, dst, op[0]); break;
  case nir_op_fceil: {
    pav_vec4_dst tmp = pav_vec4_dst_for_type(
      v, glsl_float_vector_of_size(insn->src[0].src.value->num_components ? insn->src[0].src.value->num_components : 1));
    tmp.type = PAV_TYPE_F;
    // Computed as -floor(-x): 1.2 becomes -1.2, rounds down to -2 and is negated to 2.
    op[0].negate = !op[0].negate;
    op1(v, PAV_OPCODE_RNDD, tmp, op[0]);
    pav_vec4_src t = src_of(tmp);
    t.negate = 1;
    op1(v, PAV_OPCODE_MOV, dst, t);
    break;
  }
  case nir_op_ffract: op1(v, PAV_OPCODE_FRC, dst, op[0]); break;
  case nir_op_fmin:
  case nir_op_imin:
  case nir_op_umin:
    fold(true);
    pav_vec4_visitor_emit_minmax(v, PAV_CONDITIONAL_L, dst, op[0], op[1]);
    break;
  case nir_op_fmax:
  case nir_op_imax:
  case nir_op_umax:
    fold(true);
    pav_vec4_visitor_emit_minmax(v, PAV_CONDITIONAL_GE, dst, op[0], op[1]);
    break;
  case nir_op_flt32:
  case nir_op_fge32:
  case nir_op_feq32:
  case nir_op_fneu32:
  case nir_op_ilt32:
  case nir_op_ige32:
  case nir_op_ieq32:
  case nir_op_ine32:
  case nir_op_ult32:
  case nir_op_uge32: {
    unsigned cond = pav_cmod_for_nir_compare(insn->op);
    // Folding source 0 swaps the operands, so the condition has to be mirrored: 5 < x becomes x >
    // 5.
    if (insn->src[0].src.value->bit_size < 64) {
      if (fold(true) == 0)
        cond = pav_cmod_swapped(cond);
      cmp(v, dst, op[0], op[1], cond);
    } else {
      // A 64-bit comparison leaves its booleans in 64-bit slots. The low halves are packed into a
      // 32-bit vector before the move to dst.
      const pav_vec4_dst temp = dvec4(v);
      cmp(v, temp, op[0], op[1], cond);
      const pav_vec4_dst result = pav_vec4_dst_for_type(v, glsl_bool_vector_of_size(4));
      op1(v, PAV_OPCODE_PICK_LOW_32BIT, result, src_of(temp));
      op1(v, PAV_OPCODE_MOV, dst, src_of(result));
    }
    break;
  }
  case nir_op_b32csel: {
    unsigned predicate;
    if (!pav_vec4_visitor_fold_predicate(v, insn, &predicate)) {
      // No comparison could be reused, so the 0/~0 condition is tested against zero to set the
      // flags that the SEL reads.
      cmp(v, null_dst(PAV_TYPE_D), op[0], imm(pav_imm_d(0)), PAV_CONDITIONAL_NZ);
      predicate = predicate_for_mask(dst.writemask);
    }
    pav_vec4_insn *sel = op2(v, PAV_OPCODE_SEL, dst, op[1], op[2]);
    sel->predicate = uint8_t(predicate);
    break;
  }
  case nir_op_inot: op1(v, PAV_OPCODE_NOT, dst, op[0]); break;
  case nir_op_iand: fold(true); op2(v, PAV_OPCODE_AND, dst, op[0], op[1]); break;
  case nir_op_ior: fold(true); op2(v, PAV_OPCODE_OR, dst, op[0], op[1]); break;
  case nir_op_ixor: fold(true); op2(v, PAV_OPCODE_XOR, dst, op[0], op[1]); break;
  // Shifts are not commutative, so only the count may be folded; a constant value being shifted
  // stays in its register.
  case nir_op_ishl: fold(false); op2(v, PAV_OPCODE_SHL, dst, op[0], op[1]); break;
  case nir_op_ishr: fold(false); op2(v, PAV_OPCODE_ASR, dst, op[0], op[1]); break;
  case nir_op_ushr: fold(false); op2(v, PAV_OPCODE_SHR, dst, op[0], op[1]); break;
  case nir_op_bitfield_reverse: op1(v, PAV_OPCODE_BFREV, dst, op[0]); break;
  case nir_op_bit_count: op1(v, PAV_OPCODE_CBIT, dst, op[0]); break;
  case nir_op_find_lsb: op1(v, PAV_OPCODE_FBL, dst, op[0]); break;
  case nir_op_uclz: op1(v, PAV_OPCODE_LZD, dst, op[0]); break;
  case nir_op_ifind_msb: {
    op1(v, PAV_OPCODE_FBH, retyped(dst, PAV_TYPE_UD), op[0]);
    // The count from the top becomes a bit index from the bottom; no bit found (-1) stays.
    const pav_vec4_builder b = pav_vec4_builder_at_end(v);
    // For 5 the highest set bit is bit 2 and the count from the top is 29, so 31 - 29 = 2. Without
    // the predicate, the -1 for "no bit" would turn into 32.
    pav_vec4_builder_cmp(b, null_dst(PAV_TYPE_D), src_of(dst), imm(pav_imm_d(-1)),
                         PAV_CONDITIONAL_NZ);
    pav_vec4_src negated = src_of(dst);
    negated.negate = 1;
    op2(v, PAV_OPCODE_ADD, dst, negated, imm(pav_imm_d(31)))->predicate = 1;
    break;
  }
  case nir_op_ibfe:
  case nir_op_ubfe:
  case nir_op_bfi:
    for (unsigned i = 0; i < 3; i++)
      op[i] = pav_vec4_visitor_prepare_3src_operand(v, op[i]);
    // BFE takes width, offset and value, the reverse of the IR's order, whereas BFI2 takes its
    // operands as they come.
    if (insn->op == nir_op_bfi)
      op3(v, PAV_OPCODE_BFI2, dst, op[0], op[1], op[2]);
    else
      op3(v, PAV_OPCODE_BFE, dst, op[2], op[1], op[0]);
    break;
  case nir_op_bfm: op2(v, PAV_OPCODE_BFI1, dst, op[0], op[1]); break;
  case nir_op_ffma:
    if (bits == 64) {
      const pav_vec4_dst tmp = dvec4(v);
      op2(v, PAV_OPCODE_MUL, tmp, op[1], op[0]);
      op2(v, PAV_OPCODE_ADD, dst, src_of(tmp), op[2]);
    } else {
      pav_vec4_visitor_fix_float_operands(v, op, insn);
      // MAD adds its first source to the product of the other two, so the addend op[2] leads.
      op3(v, PAV_OPCODE_MAD, dst, op[2], op[1], op[0]);
    }
    break;
  case nir_op_flrp:
    pav_vec4_visitor_fix_float_operands(v, op, insn);
    // LRP takes the weight first, then the value it selects at 1, then the one at 0. For a = 2, b
    // = 4 and weight 0.5 the result is 3.
    op3(v, PAV_OPCODE_LRP, dst, op[2], op[1], op[0]);
    break;
  // Dot products of floats are native: the plain forms write their one component (the
  // destination's write mask is x), the replicated forms every component written. The dot
  // products take no doubles: those are products and sums.
  case nir_op_fdot2:
  case nir_op_fdot2_replicated:
    if (bits == 64) { emit_double_dot(v, dst, op[0], op[1], 2, false); break; }
    fold(true); op2(v, PAV_OPCODE_DP2, dst, op[0], op[1]); break;
  case nir_op_fdot3:
  case nir_op_fdot3_replicated:
    if (bits == 64) { emit_double_dot(v, dst, op[0], op[1], 3, false); break; }
    fold(true); op2(v, PAV_OPCODE_DP3, dst, op[0], op[1]); break;
  case nir_op_fdot4:
  case nir_op_fdot4_replicated:
    if (bits == 64) { emit_double_dot(v, dst, op[0], op[1], 4, false); break; }
    fold(true); op2(v, PAV_OPCODE_DP4, dst, op[0], op[1]); break;
  case nir_op_fdph:
  case nir_op_fdph_replicated:
    if (bits == 64) { emit_double_dot(v, dst, op[0], op[1], 3, true); break; }
    // The operands are not interchangeable here, since b contributes its w and a does not, so only
    // source 1 may be folded. The other dot products are symmetric.
    fold(false); op2(v, PAV_OPCODE_DPH, dst, op[0], op[1]); break;
  case nir_op_fsign: {
    if (bits == 64)
      internal_error(v, "the 64-bit ALU opcode", info.name);
    cmp(v, null_dst(PAV_TYPE_F), op[0], imm(pav_imm_f(0.0f)), PAV_CONDITIONAL_NZ);
    const pav_vec4_dst d = retyped(dst, PAV_TYPE_UD);
    // Keeps the sign bit and, where the value is nonzero, ORs in the bits of 1.0. For -2.5:
    // 0xc0200000 gives 0x80000000, then 0xbf800000, which is -1.0. A zero skips the OR and keeps
    // its sign.
    op2(v, PAV_OPCODE_AND, d, retyped(op[0], PAV_TYPE_UD), imm(pav_imm_ud(0x80000000u)));
    op2(v, PAV_OPCODE_OR, d, src_of(d), imm(pav_imm_ud(0x3f800000u)))->predicate = 1;
    break;
  }
  case nir_op_pack_half_2x16: pav_vec4_visitor_emit_pack_half_2x16(v, dst, op[0]); break;
  case nir_op_unpack_half_2x16:
    // The packed pair sits in one 32-bit component, so the channel selected first is replicated to
    // all four positions.
    op[0].swizzle = pav_swizzle4(pav_swz(op[0].swizzle, 0), pav_swz(op[0].swizzle, 0),
                                 pav_swz(op[0].swizzle, 0), pav_swz(op[0].swizzle, 0));
    pav_vec4_visitor_emit_unpack_half_2x16(v, dst, op[0]);
    break;
  case nir_op_pack_unorm_4x8: pav_vec4_visitor_emit_pack_unorm_4x8(v, dst, op[0]); break;
  case nir_op_pack_snorm_4x8: pav_vec4_visitor_emit_pack_snorm_4x8(v, dst, op[0]); break;
  case nir_op_unpack_unorm_4x8: pav_vec4_visitor_emit_unpack_unorm_4x8(v, dst, op[0]); break;
  case nir_op_unpack_snorm_4x8: pav_vec4_visitor_emit_unpack_snorm_4x8(v, dst, op[0]); break;
  case nir_op_pack_uvec2_to_uint: {
    pav_vec4_dst t1 = pav_vec4_dst_for_type(v, glsl_uint_type());
    op2(v, PAV_OPCODE_SHL, t1, swizzled(op[0], pav_swizzle4(1, 1, 1, 1)), imm(pav_imm_ud(16)));
    pav_vec4_dst t2 = pav_vec4_dst_for_type(v, glsl_uint_type());
    // The mask drops the upper half of x so that it cannot disturb y in the OR: x = 0x12345 and y
    // = 2 give 0x20000 | 0x2345 = 0x22345.
    op2(v, PAV_OPCODE_AND, t2, swizzled(op[0], PAV_SWIZZLE_XXXX), imm(pav_imm_ud(0xffff)));
    op2(v, PAV_OPCODE_OR, dst, src_of(t1), src_of(t2));
    break;
  }
  case nir_op_unpack_64_2x32_split_x:
  case nir_op_unpack_64_2x32_split_y: {
    const pav_vec4_dst tmp = dvec4(v);
    // Resolves the swizzle first, so that the pick instruction works on a plain dvec4.
    op1(v, PAV_OPCODE_MOV, tmp, op[0]);
    const pav_vec4_dst t2 = pav_vec4_dst_for_type(v, glsl_uint_vector_of_size(4));
    op1(v, insn->op == nir_op_unpack_64_2x32_split_x ? PAV_OPCODE_PICK_LOW_32BIT
                                                     : PAV_OPCODE_PICK_HIGH_32BIT,
        t2, src_of(tmp));
    op1(v, PAV_OPCODE_MOV, dst, src_of(t2));
    break;
  }
  case nir_op_pack_64_2x32_split: {
    // The two halves are set by separate instructions, so result is complete only after both; tmp
    // can be reused because the low half has been consumed by then. The last MOV applies the write
    // mask.
    const pav_vec4_dst result = dvec4(v);
    const pav_vec4_dst tmp = pav_vec4_dst_for_type(v, glsl_uint_vector_of_size(4));
    op1(v, PAV_OPCODE_MOV, tmp, retyped(op[0], PAV_TYPE_UD));
    op1(v, PAV_OPCODE_SET_LOW_32BIT, result, src_of(tmp));
    op1(v, PAV_OPCODE_MOV, tmp, retyped(op[1], PAV_TYPE_UD));
    op1(v, PAV_OPCODE_SET_HIGH_32BIT, result, src_of(tmp));
    op1(v, PAV_OPCODE_MOV, dst, src_of(result));
    break;
  }
  default:
    if (vector_compare(insn->op, &vsize, &vall)) {
      const unsigned swz = pav_vec4_size_swizzle(vsize);
      cmp(v, null_dst(PAV_TYPE_D), compose(op[0], swz), compose(op[1], swz),
          pav_cmod_for_nir_compare(insn->op));
      // The unconditional 0 must come first, and the -1 then overwrites it where the predicate
      // holds (7 all four channels, 6 any of them). Neither MOV changes the flags the comparison
      // set.
      op1(v, PAV_OPCODE_MOV, dst, imm(pav_imm_d(0)));
      op1(v, PAV_OPCODE_MOV, dst, imm(pav_imm_d(-1)))->predicate = vall ? 7 : 6;
      break;
    }
    // Vector constructors and the other opcodes are lowered before the back end; nothing
    // here would translate them right.
    internal_error(v, "the ALU opcode", info.name);
  }

  // Before generation 6 a comparison result the later users need as 0/~0 is resolved here.
  if (devinfo->ver < 6 &&
      (insn->insn.pass_flags & PAV_BOOL_RESOLVE_MASK) == PAV_BOOL_NEEDS_RESOLVE) {
    // Only bit 0 of such a result counts, so it is isolated and negated: 1 becomes -1 (all ones)
    // and 0 stays 0. The temporary shares dst's write mask, so no channel outside it is touched.
    pav_vec4_dst masked = pav_vec4_dst_for_type(v, glsl_int_vector_of_size(4));
    masked.writemask = dst.writemask;
    op2(v, PAV_OPCODE_AND, masked, src_of(dst), imm(pav_imm_d(1)));
    pav_vec4_src m = src_of(masked);
    m.negate = 1;
    op1(v, PAV_OPCODE_MOV, retyped(dst, PAV_TYPE_D), m);
  }
}
