// Lowering passes run after the vec4 optimisation loop: the 64-bit multiply-add, the min/max
// selects of generations 5 and older, the split of instructions too wide for one hardware
// instruction, and the per-channel split of 64-bit instructions whose swizzles no 2-wide region
// can express.
#include <cmath>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/vec4/opt/pav_vec4_passes.h"
#include "korva/backend/vec4/ra/pav_vec4_payload.h"

namespace {

// Rewrites instructions the hardware cannot run as they stand into sequences it can. The passes
// walk the shader independently: replacements go in before the instruction at hand, so they
// execute in the order inserted, and that instruction is then unlinked or, for min/max, kept with
// a new predicate. A pass that changed something drops the analyses it outdated and reports
// progress. The width split takes its decision from pav_vec4_lowered_simd_width and, when
// destination and sources overlap, routes its pieces through temporaries. The helpers do operand
// arithmetic and keep no state.
unsigned type_size(unsigned type) { return unsigned(pav_reg_type_byte_size(type)); }
bool is_64bit(unsigned type) { return type_size(type) == 8; }
bool present(const pav_vec4_src &s) { return s.file != PAV_BAD_FILE; }

bool is_float_type(unsigned t) {
  return t == PAV_TYPE_NF || t == PAV_TYPE_DF || t == PAV_TYPE_F || t == PAV_TYPE_HF;
}

// The type an operand of t is computed in: vector immediates and bytes widen.
unsigned widened(unsigned t) {
  switch (t) {
  case PAV_TYPE_VF: return PAV_TYPE_F;
  case PAV_TYPE_B:
  case PAV_TYPE_V: return PAV_TYPE_W;
  case PAV_TYPE_UB:
  case PAV_TYPE_UV: return PAV_TYPE_UW;
  default: return t;
  }
}

// Starts from a one-byte type so that the first present source, once widened, replaces it; after
// that only a larger type wins, or a float of equal size. UD and F sources give F in either order,
// since both take four bytes.
unsigned execution_type(const pav_vec4_insn *insn) {
  unsigned exec = PAV_TYPE_B;
  bool any = false;
  for (const pav_vec4_src &s : insn->src) {
    if (!present(s))
      continue;
    any = true;
    const unsigned t = widened(s.type);
    if (type_size(t) > type_size(exec) || (type_size(t) == type_size(exec) && is_float_type(t)))
      exec = t;
  }
  return any ? exec : insn->dst.type;
}

// The operand moved on by k channels of its type.
template <typename T> T move_by_channels(T op, unsigned k) {
  const unsigned bytes = k * type_size(op.type);
  switch (op.file) {
  case PAV_MESSAGE_REGISTER_FILE: {
    const unsigned pos = op.offset + bytes;
    op.nr += pos / 32;
    op.offset = uint16_t(pos % 32);
    break;
  }
  // The number of a virtual register names a whole allocation, so the byte offset may grow past 32
  // while nr must stay.
  case PAV_VGRF:
  case PAV_ATTR:
  case PAV_UNIFORM: op.offset = uint16_t(op.offset + bytes); break;
  case PAV_ARCHITECTURE_REGISTER_FILE:
  case PAV_GENERAL_REGISTER_FILE: {
    // Fixed registers are numbered in 32-byte steps, so the carry goes into nr: subnr 20 moved by
    // four floats gives 36, which is byte 4 of the next register.
    const unsigned pos = op.subnr + bytes;
    op.nr += pos / 32;
    op.subnr = pos % 32;
    break;
  }
  default: break;
  }
  return op;
}

// A destination moved on by n pieces of w channels: every piece starts on a whole vec4.
pav_vec4_dst move_by_pieces(pav_vec4_dst dst, unsigned n, unsigned w) {
  if (dst.file == PAV_UNIFORM)
    return dst;
  // Piece 1 starts four channels on for a w of 2 as well as for a w of 4.
  const unsigned per = w < 4 ? 4 : w & ~3u;
  return move_by_channels(dst, n * per);
}

// Whether the destination's bytes overlap a source of the same register.
bool needs_temporary(const pav_vec4_insn *insn) {
  // The range ends below are inclusive, and a size of zero would wrap around when one is
  // subtracted.
  if (insn->size_written == 0)
    return false;
  const unsigned d = insn->dst.offset, d_end = d + insn->size_written - 1;
  for (unsigned i = 0; i < 3; i++) {
    const pav_vec4_src &s = insn->src[i];
    if (!present(s) || s.file != insn->dst.file || s.nr != insn->dst.nr)
      continue;
    const unsigned read = pav_vec4_insn_bytes_read(insn, i);
    if (read == 0)
      continue;
    const unsigned s0 = s.offset, s_end = s0 + read - 1;
    // The tests cover a destination that starts inside the source, ends inside it, or encloses it.
    // A destination at bytes 32 to 95 against a source at bytes 0 to 63 meets the first.
    if ((d >= s0 && d <= s_end) || (d_end >= s0 && d_end <= s_end) || (d <= s0 && s_end <= d_end))
      return true;
  }
  return false;
}

// A copy of insn placed before it with insn's execution settings and annotation.
pav_vec4_insn *mov_like(pav::vec4_visitor *v, const pav_vec4_insn *insn, const pav_vec4_dst &dst,
                        const pav_vec4_src &src) {
  // The predicate is not among the fields copied, so a caller that needs one sets it. size_written
  // is copied, so a caller whose target has another size must override it.
  pav_vec4_insn *mov = pav_vec4_make_mov(v, dst, src);
  mov->exec_size = insn->exec_size;
  mov->group = insn->group;
  mov->no_mask = insn->no_mask;
  mov->size_written = insn->size_written;
  mov->annotation_ir = insn->annotation_ir;
  mov->annotation = insn->annotation;
  return mov;
}

// The null register with the region of a vector of n channels.
pav_vec4_dst null_of_width(unsigned type, unsigned n) {
  pav_hw_reg r;
  switch (n) {
  case 1:
    r = pav_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_NULL, 0, type, PAV_VSTRIDE_0, PAV_WIDTH_1,
                PAV_HSTRIDE_0, PAV_SWIZZLE_XXXX, PAV_WRITEMASK_X);
    break;
  case 2:
    r = pav_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_NULL, 0, type, PAV_VSTRIDE_2, PAV_WIDTH_2,
                PAV_HSTRIDE_1, pav_swizzle4(0, 1, 0, 1), PAV_WRITEMASK_X | PAV_WRITEMASK_Y);
    break;
  case 4:
    r = pav_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_NULL, 0, type, PAV_VSTRIDE_4, PAV_WIDTH_4,
                PAV_HSTRIDE_1, PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW);
    break;
  case 16:
    r = pav_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_NULL, 0, type, PAV_VSTRIDE_16,
                PAV_WIDTH_16, PAV_HSTRIDE_1, PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW);
    break;
  // Eight channels, and any width not listed above, get the 8-wide region.
  default:
    r = pav_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_NULL, 0, type, PAV_VSTRIDE_8, PAV_WIDTH_8,
                PAV_HSTRIDE_1, PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW);
    break;
  }
  return pav_vec4_dst_from_hw_reg(r);
}

// Predicates of one channel of each half: .x to .w.
constexpr uint8_t PREDICATE_REPLICATE_X = 2;

} // namespace

bool pav_vec4_lower_64bit_mad_to_mul_add(pav::vec4_visitor *v) {
  bool progress = false;
  pav_vec4_for_each_insn_safe(v, [&](pav_bblock *block, pav_vec4_insn *mad) {
    if (mad->opcode != PAV_OPCODE_MAD || !is_64bit(mad->dst.type))
      return;
    // The product needs a register of its own: the mad's destination may also be its addend, which
    // the add has yet to read.
    const pav_vec4_dst t = pav_vec4_dst_for_type(v, glsl_double_vector_of_size(4));
    pav_vec4_insn *mul = pav_vec4_insn_clone(v, mad);
    mul->opcode = PAV_OPCODE_MUL;
    mul->dst = t;
    mul->src[0] = mad->src[1];
    mul->src[1] = mad->src[2];
    pav_vec4_src_init(&mul->src[2]);
    // Saturation and the condition belong to the sum alone: a saturated product would change
    // the result, a flag written by the product would be overwritten anyway.
    mul->saturate = 0;
    mul->cond_mod = PAV_CONDITIONAL_NONE;
    // The clone keeps the mad's destination, saturation and condition, so the final result and
    // flag come from the sum.
    pav_vec4_insn *add = pav_vec4_insn_clone(v, mad);
    add->opcode = PAV_OPCODE_ADD;
    add->src[0] = pav_vec4_src_from_dst(t);
    add->src[1] = mad->src[0];
    pav_vec4_src_init(&add->src[2]);
    pav_insn_insert_before(mad, block, mul);
    pav_insn_insert_before(mad, block, add);
    pav_insn_unlink(mad, block, false);
    progress = true;
  });
  // New registers were allocated as well, so the variable analyses are stale too.
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSNS | PAV_ANALYSIS_VARIABLES);
  return progress;
}

bool pav_vec4_lower_minmax(pav::vec4_visitor *v) {
  bool progress = false;
  pav_vec4_for_each_insn_safe(v, [&](pav_bblock *block, pav_vec4_insn *sel) {
    // A predicated sel already chooses by the flag. The test also stops a sel rewritten here from
    // being rewritten when the pass runs again.
    if (sel->opcode != PAV_OPCODE_SEL || sel->predicate != PAV_PREDICATE_NONE)
      return;
    // Only the compare reads these copies; the sel keeps its own operands, negation included.
    pav_vec4_src ops[2] = {sel->src[0], sel->src[1]};
    for (pav_vec4_src &s : ops) {
      if (s.type != PAV_TYPE_UD || !s.negate)
        continue;
      // The hardware negates an unsigned operand of a compare as unsigned: compare a copy.
      const pav_vec4_dst temp = pav_vec4_dst_from_reg_type(
        PAV_VGRF, pav_vgrf_alloc_new(&v->alloc, 1), PAV_TYPE_UD, PAV_WRITEMASK_XYZW);
      pav_vec4_insn *mov = mov_like(v, sel, temp, s);
      // The temporary is one whole register, whatever size the sel itself writes.
      mov->size_written = 32;
      pav_insn_insert_before(sel, block, mov);
      s = pav_vec4_src_from_dst(temp);
    }
    const pav_vec4_src &s1 = sel->src[1];
    // Only a float second operand that may be NaN needs CMPN, which passes when that operand is
    // NaN so that the sel takes the first one. Integers and immediates known not to be NaN use the
    // plain CMP.
    const bool ordered = s1.type != PAV_TYPE_F ||
                         (s1.file == PAV_IMMEDIATE_VALUE && !std::isnan(s1.f));
    pav_vec4_insn *cmp = pav_vec4_make_mov(v, null_of_width(ops[0].type, sel->exec_size), ops[0]);
    cmp->opcode = ordered ? PAV_OPCODE_CMP : PAV_OPCODE_CMPN;
    cmp->src[1] = ops[1];
    cmp->cond_mod = sel->cond_mod;
    cmp->exec_size = sel->exec_size;
    cmp->group = sel->group;
    cmp->no_mask = sel->no_mask;
    // The destination is null and only the flag matters, so no bytes count as written.
    cmp->size_written = 0;
    cmp->annotation_ir = sel->annotation_ir;
    cmp->annotation = sel->annotation;
    pav_insn_insert_before(sel, block, cmp);
    // The flag now decides: the sel takes its first operand where the compare passed and its
    // second elsewhere. For a minimum of 3 and 5 under less-than, 3 < 5 passes and 3 is taken. The
    // modifier leaves the sel because the compare has taken it over.
    sel->predicate = PAV_PREDICATE_NORMAL;
    sel->cond_mod = PAV_CONDITIONAL_NONE;
    progress = true;
  });
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSNS);
  return progress;
}

unsigned pav_vec4_lowered_simd_width(const pav::vec4_visitor *v, const pav_vec4_insn *insn) {
  // Scratch messages keep their width, ahead of the limits below.
  if (insn->opcode == PAV_OPCODE_GFX4_SCRATCH_READ || insn->opcode == PAV_OPCODE_GFX4_SCRATCH_WRITE)
    return insn->exec_size;
  unsigned w = insn->exec_size < 16 ? insn->exec_size : 16;
  auto narrow = [&w] {
    if (w > 4)
      w = 4;
  };
  // On generation 7 a destination spanning two registers needs sources that do so too. Eight
  // doubles write 64 bytes; a source of which only 32 bytes are read caps the width at 4, and each
  // half then writes 32 bytes.
  if (v->devinfo->ver == 7 && insn->size_written > 32) {
    if (insn->opcode == PAV_OPCODE_SEL && is_64bit(insn->dst.type))
      narrow();
    for (unsigned i = 0; i < 3; i++) {
      const pav_vec4_src &s = insn->src[i];
      if (!present(s))
        continue;
      if (pav_vec4_insn_bytes_read(insn, i) <= 32 || pav_vec4_src_is_interleaved_attr(v, s))
        narrow();
    }
  }
  // The execution type is checked as well as the destination: a conversion from double to float
  // computes in 64 bits although it writes 32-bit values.
  if (v->devinfo->verx10 == 70 && (is_64bit(insn->dst.type) || is_64bit(execution_type(insn))))
    narrow();
  return w;
}

bool pav_vec4_lower_simd_width(pav::vec4_visitor *v) {
  bool progress = false;
  pav_vec4_for_each_insn_safe(v, [&](pav_bblock *block, pav_vec4_insn *insn) {
    const unsigned w = pav_vec4_lowered_simd_width(v, insn);
    // The width is a divisor in the loop below, so zero must not get past here.
    if (w == insn->exec_size || w == 0)
      return;
    const bool temp_needed = needs_temporary(insn);
    const unsigned size = w * type_size(insn->dst.type);
    for (unsigned n = 0; n < insn->exec_size / w; n++) {
      const unsigned c = w * n;
      pav_vec4_insn *piece = pav_vec4_insn_clone(v, insn);
      piece->exec_size = uint8_t(w);
      piece->group = uint8_t(c);
      piece->size_written = size;
      pav_vec4_dst temp = {};
      if (temp_needed) {
        // The size rounds up to whole registers: 16 or 32 bytes take one, 64 bytes take two.
        temp = pav_vec4_dst_from_reg_type(PAV_VGRF,
                                          pav_vgrf_alloc_new(&v->alloc, (size + 31) / 32),
                                          insn->dst.type, PAV_WRITEMASK_XYZW);
        piece->dst = temp;
        if (insn->opcode == PAV_OPCODE_SET_LOW_32BIT || insn->opcode == PAV_OPCODE_SET_HIGH_32BIT) {
          // These write half of each value: the other half comes from the old destination.
          pav_vec4_insn *fill = mov_like(v, piece, temp, pav_vec4_src_from_dst(insn->dst));
          pav_insn_insert_before(insn, block, fill);
        }
      } else if (!pav_vec4_src_is_uniform(pav_vec4_src_from_dst(insn->dst))) {
        piece->dst = move_by_channels(insn->dst, c);
      }
      // A uniform source gives the same values to all pieces, so moving it on would read whatever
      // lies behind it.
      for (pav_vec4_src &s : piece->src)
        if (present(s) && !pav_vec4_src_is_uniform(s) && !pav_vec4_src_is_interleaved_attr(v, s))
          s = move_by_channels(s, c);
      pav_insn_insert_before(insn, block, piece);
      if (temp_needed) {
        pav_vec4_insn *back =
          mov_like(v, piece, move_by_pieces(insn->dst, n, w), pav_vec4_src_from_dst(temp));
        // Without the predicate, channels that a predicated instruction leaves alone would receive
        // temporary contents that were not written.
        back->predicate = insn->predicate;
        back->predicate_inverse = insn->predicate_inverse;
        pav_insn_insert_before(insn, block, back);
      }
    }
    pav_insn_unlink(insn, block, false);
    progress = true;
  });
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSNS | PAV_ANALYSIS_VARIABLES);
  return progress;
}

bool pav_vec4_scalarize_df(pav::vec4_visitor *v) {
  bool progress = false;
  pav_vec4_for_each_insn_safe(v, [&](pav_bblock *block, pav_vec4_insn *insn) {
    if (pav_vec4_is_align1_df_opcode(insn->opcode))
      return;
    bool wide = is_64bit(insn->dst.type);
    for (const pav_vec4_src &s : insn->src)
      wide |= present(s) && is_64bit(s.type);
    if (!wide)
      return;
    const unsigned mask = insn->dst.writemask;
    // The masks .xy and .zw are split without asking about regions. Another mask, such as .x or
    // .xyzw, stays whole if its 64-bit sources are all native; 32-bit sources have no say.
    if (mask != (PAV_WRITEMASK_X | PAV_WRITEMASK_Y) && mask != (PAV_WRITEMASK_Z | PAV_WRITEMASK_W)) {
      bool native = true;
      for (unsigned i = 0; i < 3; i++)
        if (present(insn->src[i]) && is_64bit(insn->src[i].type))
          native &= pav_vec4_df_region_is_native(v, insn, i);
      if (native)
        return;
    }
    // A mask of .xz with a source swizzle of .yxwz gives two instructions: one writes .x from
    // .yyyy, the other writes .z from .wwww.
    for (unsigned c = 0; c < 4; c++) {
      if (!(mask & (1u << c)))
        continue;
      pav_vec4_insn *one = pav_vec4_insn_clone(v, insn);
      for (pav_vec4_src &s : one->src) {
        // An immediate's swizzle bits hold its value's high half.
        if (s.file == PAV_IMMEDIATE_VALUE || !present(s))
          continue;
        const unsigned ch = pav_swz(s.swizzle, c);
        s.swizzle = pav_swizzle4(ch, ch, ch, ch);
      }
      one->dst.writemask = 1u << c;
      // A normal predicate tests a flag bit per channel, so the single-channel copy must test the
      // bit of channel c in each half: c of 2 gives 4. Other predicates stay as they were.
      if (one->predicate == PAV_PREDICATE_NORMAL)
        one->predicate = uint8_t(PREDICATE_REPLICATE_X + c);
      pav_insn_insert_before(insn, block, one);
    }
    pav_insn_unlink(insn, block, false);
    progress = true;
  });
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSNS);
  return progress;
}
