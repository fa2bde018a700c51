// The common ALU forms run straight over the register file, every enabled channel in one loop:
// moves of a dword type to itself (and of a dword integer to the other signedness),
// single-precision additions, multiplications, fused multiply-adds (mad) and plane
// interpolations (pln), dword additions, multiplications, shifts
// left and logic operations, comparisons (cmp, cmpn) of floats or dwords into the flags,
// selections (sel) of floats or dwords by the predicate or as their minimum or maximum, and
// of floats by an ordered comparison of a third with zero (csel), the float math functions (their sources with or without modifiers), moves and additions of
// words, and moves that widen bytes and words to dwords or convert words, dwords and half floats
// (not their infinities and NaNs) to floats or floats to dwords,
// with a destination of consecutive elements in the general registers (or
// null, for comparisons) and sources read through any direct region (contiguous <8;8,1> ones
// and scalars <0;1,0> straight, others channel by channel) or immediates, without source
// modifiers (but negate and absolute value on integer sources of additions and
// multiplications, and on float sources of additions, multiplications, mad, comparisons and
// minimums and maximums, on the sign bit), saturation (but of float additions, multiplications,
// mad and math: a normal result or zero clamped to [0, 1], a negative zero kept as the general
// path keeps it), condition modifier (but a comparison's ordered one) or accumulator write. The form is found when the instruction is decoded (ksim_eu_insn::fast),
// and so are the register-file offsets and strides of its operands, bounds checked then. At
// run time a float operand, intermediate or result that is neither a normal number nor zero,
// or a rounding mode other than to nearest, leaves the instruction to the general path
// (execute_alu): for every other case the two give the same bits (a sum or product of two
// floats rounded once to single precision is what the general path's double-precision value
// rounded to single precision is).
#include <float.h>
#include <math.h>
#include <string.h>

#include <array>
#include <bit>
#include <utility>

#include "korva/sim/eu/eu_internal.h"

namespace ksim::eu {

namespace {

enum fast_form : uint8_t {
   none = 0, copy, add_f, mul_f, add_d, mul_d, shl_d, and_d, or_d, xor_d, pln_f, mad_f, cmp_f, cmp_d, mov_w, add_w,
   sel_f, sel_d, csel_f, math_f, widen, int_to_float, float_to_int, half_to_float
};

// The fast_step of a source read through its region channel by channel.
constexpr uint8_t REGION = 0xff;

bool dword_type(unsigned type, bool is_float)
{
   return is_float ? type == PAV_TYPE_F : type == PAV_TYPE_D || type == PAV_TYPE_UD;
}

// A source read through a direct region of the general registers, or an immediate, of the
// type, without modifiers (integer sources of additions and multiplications may have them, and
// so may float sources of the forms that read them as their values: negate and absolute value
// on the sign bit).
bool plain_source(const ksim_eu_operand &o, bool is_float, bool modifiers = false)
{
   if (!dword_type(o.type, is_float) || ((o.negate || o.abs) && !modifiers))
      return false;
   return o.file == PAV_IMMEDIATE_VALUE || (o.file == PAV_GENERAL_REGISTER_FILE && !o.indirect);
}

bool word_type(unsigned type)
{
   return type == PAV_TYPE_W || type == PAV_TYPE_UW;
}

// A source of a word operation: a direct region of words, or an immediate word or vector of
// signed or unsigned nibbles.
bool word_source(const ksim_eu_operand &o)
{
   if (o.file == PAV_IMMEDIATE_VALUE)
      return word_type(o.type) || o.type == PAV_TYPE_V || o.type == PAV_TYPE_UV;
   return word_type(o.type) && o.file == PAV_GENERAL_REGISTER_FILE && !o.indirect;
}

// Whether a float's bits are a normal number or zero.
bool ordinary(uint32_t bits)
{
   const uint32_t exponent = bits >> 23 & 0xff;
   return exponent != 0xff && (exponent != 0 || (bits & 0x7fffff) == 0);
}

// A normal number or zero clamped to [0, 1] (a negative zero kept, as the general path keeps it).
uint32_t saturated(uint32_t bits)
{
   const float v = std::bit_cast<float>(bits);
   return v < 0 ? 0 : v > 1 ? 0x3f800000u : bits;
}

// A conversion's source: a direct region in the general registers.
bool conversion_source(const ksim_eu_operand &o)
{
   return o.file == PAV_GENERAL_REGISTER_FILE && !o.indirect && !o.negate && !o.abs;
}

// The conversions of a move: bytes and words to dwords, words, dwords and half floats to floats
// and floats to dwords.
uint8_t conversion_form(unsigned from, unsigned to)
{
   if (to == PAV_TYPE_F && from == PAV_TYPE_HF)
      return half_to_float;
   const bool to_dword = to == PAV_TYPE_D || to == PAV_TYPE_UD;
   if (to_dword && (from == PAV_TYPE_W || from == PAV_TYPE_UW || from == PAV_TYPE_B || from == PAV_TYPE_UB))
      return widen;
   if (to == PAV_TYPE_F && (from == PAV_TYPE_D || from == PAV_TYPE_UD || from == PAV_TYPE_W || from == PAV_TYPE_UW))
      return int_to_float;
   if (to_dword && from == PAV_TYPE_F)
      return float_to_int;
   return none;
}

// The converted dword of an element: sign- or zero-extended (a word to a float, which holds it
// exactly), rounded to nearest, or truncated and clamped to the destination's range, a half
// float widened (exactly); false for a float that is not a normal number or zero (the general
// path flushes denormals and turns NaN into 0) and for a half float's infinity or NaN.
[[gnu::always_inline]] inline bool converted(const uint8_t *at, unsigned from, unsigned to, uint32_t *out)
{
   switch (from) {
   case PAV_TYPE_HF: {
      uint16_t h;
      memcpy(&h, at, 2);
      if ((h & 0x7c00) == 0x7c00)
         return false;
      *out = std::bit_cast<uint32_t>(f16_to_f32(h));
      return true;
   }
   case PAV_TYPE_UB: *out = at[0]; return true;
   case PAV_TYPE_B: *out = (uint32_t)(int32_t)(int8_t)at[0]; return true;
   case PAV_TYPE_UW: {
      uint16_t v;
      memcpy(&v, at, 2);
      *out = to == PAV_TYPE_F ? std::bit_cast<uint32_t>((float)v) : v;
      return true;
   }
   case PAV_TYPE_W: {
      int16_t v;
      memcpy(&v, at, 2);
      *out = to == PAV_TYPE_F ? std::bit_cast<uint32_t>((float)v) : (uint32_t)(int32_t)v;
      return true;
   }
   default: break;
   }
   uint32_t bits;
   memcpy(&bits, at, 4);
   if (to == PAV_TYPE_F) {
      const double v = from == PAV_TYPE_D ? (double)(int32_t)bits : (double)bits;
      *out = std::bit_cast<uint32_t>((float)v);
      return true;
   }
   if (!ordinary(bits))
      return false;
   const double t = trunc((double)std::bit_cast<float>(bits));
   if (to == PAV_TYPE_D)
      *out = t < -2147483648.0 ? 0x80000000u : t > 2147483647.0 ? 0x7fffffffu : (uint32_t)(int32_t)t;
   else
      *out = t < 0 ? 0 : t > 4294967295.0 ? UINT32_MAX : (uint32_t)t;
   return true;
}

} // namespace

namespace {

// Three float sources, each a scalar (replicated, one swizzle) or a contiguous region (identity
// swizzle, four channels a row), into every component of a float destination: mad, and csel
// by an ordered condition of its third source.
uint8_t three_source_form(const ksim_eu_insn &insn)
{
   const ksim_eu_operand &d = insn.dst;
   const bool csel = insn.opcode == PAV_OPCODE_CSEL;
   const bool cond = csel ? insn.cond_mod >= PAV_CONDITIONAL_Z && insn.cond_mod <= PAV_CONDITIONAL_LE : !insn.cond_mod;
   if (!insn.three_src || !insn.align16 || insn.paired_lanes || (insn.saturate && csel) || !cond || insn.acc_write ||
       insn.num_srcs != 3 || d.file != PAV_GENERAL_REGISTER_FILE || d.indirect || d.type != PAV_TYPE_F ||
       d.writemask != 0xf)
      return none;
   for (const ksim_eu_operand &o : insn.src) {
      if (o.file != PAV_GENERAL_REGISTER_FILE || o.indirect || o.type != PAV_TYPE_F || (csel && (o.negate || o.abs)))
         return none;
      const bool scalar = o.replicate && o.swizzle[0] == o.swizzle[1] && o.swizzle[0] == o.swizzle[2] &&
                          o.swizzle[0] == o.swizzle[3];
      const bool contiguous = !o.replicate && o.vstride == 4 && o.swizzle[0] == 0 && o.swizzle[1] == 1 &&
                              o.swizzle[2] == 2 && o.swizzle[3] == 3;
      if (!scalar && !contiguous)
         return none;
   }
   return csel ? csel_f : mad_f;
}

// cmp and cmpn of two float or two dword sources (each plain, as for the other forms) with
// the ordered conditions, into the flags and a null destination or consecutive dwords.
uint8_t compare_form(const ksim_eu_insn &insn)
{
   if (insn.align16 || insn.paired_lanes || insn.saturate || insn.acc_write || insn.num_srcs != 2 ||
       insn.cond_mod < PAV_CONDITIONAL_Z || insn.cond_mod > PAV_CONDITIONAL_LE)
      return none;
   const ksim_eu_operand &d = insn.dst;
   const bool null_dst = d.file == PAV_ARCHITECTURE_REGISTER_FILE && !d.indirect && (d.nr & 0xf0) == 0;
   const bool dwords = d.file == PAV_GENERAL_REGISTER_FILE && !d.indirect && type_size(d.type) == 4 &&
                       (d.hstride == 1 || insn.exec_size == 1);
   const bool is_float = insn.src[0].type == PAV_TYPE_F;
   if ((!null_dst && !dwords) || !plain_source(insn.src[0], is_float, is_float) ||
       !plain_source(insn.src[1], is_float, is_float))
      return none;
   return is_float ? cmp_f : cmp_d;
}

// A destination of consecutive elements in the general registers, of an align1 instruction
// without saturation or accumulator write.
bool plain_dest(const ksim_eu_insn &insn, bool saturation = false)
{
   const ksim_eu_operand &d = insn.dst;
   return !insn.align16 && !insn.three_src && !insn.paired_lanes && (!insn.saturate || saturation) && !insn.acc_write &&
          d.file == PAV_GENERAL_REGISTER_FILE && !d.indirect && (d.hstride == 1 || insn.exec_size == 1);
}

// sel of two float or two dword sources of the destination's type (plain, as for the other
// forms): by the predicate, or the minimum or maximum its condition modifier asks for.
uint8_t select_form(const ksim_eu_insn &insn)
{
   const unsigned cond = insn.cond_mod;
   const bool min_max = cond == PAV_CONDITIONAL_L || cond == PAV_CONDITIONAL_LE || cond == PAV_CONDITIONAL_G ||
                        cond == PAV_CONDITIONAL_GE;
   if (!plain_dest(insn) || insn.num_srcs != 2 || (insn.pred_control ? cond != 0 : !min_max))
      return none;
   const unsigned type = insn.dst.type;
   const bool is_float = type == PAV_TYPE_F;
   if (!dword_type(type, is_float))
      return none;
   for (unsigned n = 0; n < 2; n++)
      if (insn.src[n].type != type || !plain_source(insn.src[n], is_float, is_float && !insn.pred_control))
         return none;
   return is_float ? sel_f : sel_d;
}

// A float source of math: a direct region of the general registers or an immediate, with or
// without its modifiers.
bool math_source(const ksim_eu_operand &o)
{
   return o.type == PAV_TYPE_F && (o.file == PAV_IMMEDIATE_VALUE || (o.file == PAV_GENERAL_REGISTER_FILE && !o.indirect));
}

// math of the float functions into floats; a function of one operand has no second source or
// a null or immediate float one, which it does not read.
uint8_t math_form(const ksim_eu_insn &insn)
{
   const unsigned fn = insn.cond_mod;
   if (!plain_dest(insn, true) || insn.dst.type != PAV_TYPE_F || !is_float_math(fn) || insn.num_srcs > 2 ||
       !math_source(insn.src[0]))
      return none;
   if (fn == PAV_MATH_FDIV || fn == PAV_MATH_POW)
      return insn.num_srcs == 2 && math_source(insn.src[1]) ? math_f : none;
   const ksim_eu_operand &o = insn.src[1];
   const bool unread = o.type == PAV_TYPE_F && (o.file == PAV_IMMEDIATE_VALUE ||
                                                (o.file == PAV_ARCHITECTURE_REGISTER_FILE && !o.indirect && (o.nr & 0xf0) == 0));
   return insn.num_srcs < 2 || unread ? math_f : none;
}

uint8_t fast_alu_form(const ksim_eu_insn &insn)
{
   if (insn.opcode == PAV_OPCODE_MAD || insn.opcode == PAV_OPCODE_CSEL)
      return three_source_form(insn);
   if (insn.opcode == PAV_OPCODE_CMP || insn.opcode == PAV_OPCODE_CMPN)
      return compare_form(insn);
   if (insn.opcode == PAV_OPCODE_SEL)
      return select_form(insn);
   if (insn.opcode == PAV_OPCODE_MATH)
      return math_form(insn);
   // Saturation only of float additions and multiplications.
   const bool saturating_float = insn.dst.type == PAV_TYPE_F && (insn.opcode == PAV_OPCODE_ADD || insn.opcode == PAV_OPCODE_MUL);
   if (insn.align16 || insn.three_src || insn.paired_lanes || (insn.saturate && !saturating_float) || insn.cond_mod ||
       insn.acc_write)
      return none;
   const ksim_eu_operand &d = insn.dst;
   if (d.file != PAV_GENERAL_REGISTER_FILE || d.indirect || (d.hstride != 1 && insn.exec_size != 1))
      return none;
   if (word_type(d.type)) {
      // Word moves and additions: the low 16 bits of the integer result.
      const unsigned sources = insn.opcode == PAV_OPCODE_MOV ? 1 : insn.opcode == PAV_OPCODE_ADD ? 2 : 0;
      if (!sources || insn.num_srcs != sources)
         return none;
      for (unsigned n = 0; n < sources; n++)
         if (!word_source(insn.src[n]))
            return none;
      return sources == 1 ? mov_w : add_w;
   }
   const bool is_float = d.type == PAV_TYPE_F;
   if (!dword_type(d.type, is_float))
      return none;
   uint8_t form;
   unsigned sources = 2;
   switch (insn.opcode) {
   case PAV_OPCODE_MOV:
      // A dword integer moved to the other signedness keeps its bits: a copy.
      if (insn.src[0].type != d.type && (is_float || !dword_type(insn.src[0].type, false)))
         return insn.num_srcs == 1 && conversion_source(insn.src[0]) ? conversion_form(insn.src[0].type, d.type)
                                                                      : (uint8_t)none;
      form = copy;
      sources = 1;
      break;
   case PAV_OPCODE_ADD: form = is_float ? add_f : add_d; break;
   case PAV_OPCODE_MUL: form = is_float ? mul_f : mul_d; break;
   case PAV_OPCODE_SHL: form = is_float ? none : shl_d; break;
   case PAV_OPCODE_AND: form = is_float ? none : and_d; break;
   case PAV_OPCODE_OR: form = is_float ? none : or_d; break;
   case PAV_OPCODE_XOR: form = is_float ? none : xor_d; break;
   case PAV_OPCODE_PLN: {
      // The plane's coefficients are dwords 0, 1 and 3 from source 0's start whatever its
      // region; the coordinates a contiguous region of x, y in the register after it (pairs of
      // registers per eight channels beyond eight).
      const ksim_eu_operand &p = insn.src[0], &x = insn.src[1];
      const bool plain = is_float && insn.num_srcs == 2 && p.type == PAV_TYPE_F && p.file == PAV_GENERAL_REGISTER_FILE &&
                         !p.indirect && !p.negate && !p.abs && plain_source(x, true) && x.file == PAV_GENERAL_REGISTER_FILE &&
                         x.hstride == 1 && x.vstride == x.width;
      return plain ? pln_f : none;
   }
   default: return none;
   }
   if (form == none || insn.num_srcs != sources)
      return none;
   const bool modifiers = form == add_d || form == mul_d || form == add_f || form == mul_f;
   for (unsigned n = 0; n < sources; n++)
      if (!plain_source(insn.src[n], is_float, modifiers))
         return none;
   return form;
}

constexpr uint32_t GRF_BYTES = sizeof(ksim_eu_thread::grf);

// The bytes from source s's first element to channel c's.
uint32_t element_at(const ksim_eu_insn &insn, unsigned s, unsigned c, unsigned size)
{
   const ksim_eu_operand &o = insn.src[s];
   if (insn.fast_step[s] != REGION)
      return c * insn.fast_step[s];
   return ((c / o.width) * o.vstride + (c % o.width) * o.hstride) * size;
}

// Where source n's elements lie: its first element and the bytes from one channel's to the
// next (REGION: as its region gives, channel by channel), for elements of `size` bytes; false
// when one leaves the register file.
bool resolve_source(ksim_eu_insn *insn, unsigned n, unsigned size)
{
   const ksim_eu_operand &o = insn->src[n];
   if (o.file == PAV_IMMEDIATE_VALUE)
      return true;
   uint32_t base = (uint32_t)o.nr * 32 + o.subnr;
   uint8_t step = REGION;
   if (o.replicate) { // a three-source scalar: the element its swizzle names
      base += size * o.swizzle[0];
      step = 0;
   } else if (insn->align16) { // mad's contiguous rows of four
      step = (uint8_t)size;
   } else if (o.hstride == 1 && o.vstride == o.width) {
      step = (uint8_t)size;
   } else if (o.vstride == 0 && o.hstride == 0) {
      step = 0;
   }
   insn->fast_src[n] = (uint16_t)base;
   insn->fast_step[n] = step;
   for (unsigned c = 0; c < insn->exec_size; c++)
      if (base + element_at(*insn, n, c, size) + size > GRF_BYTES)
         return false;
   return true;
}

bool resolve(ksim_eu_insn *insn)
{
   const unsigned n = insn->exec_size;
   const uint32_t dest = (uint32_t)insn->dst.nr * 32 + insn->dst.subnr;
   const bool words = insn->fast_form == mov_w || insn->fast_form == add_w;
   if (dest + (words ? 2 : 4) * n > GRF_BYTES)
      return false;
   insn->fast_dst = (uint16_t)dest;
   if (insn->fast_form == pln_f) {
      const uint32_t coefficients = (uint32_t)insn->src[0].nr * 32 + insn->src[0].subnr;
      const uint32_t coordinates = (uint32_t)insn->src[1].nr * 32 + insn->src[1].subnr;
      insn->fast_src[0] = (uint16_t)coefficients;
      insn->fast_src[1] = (uint16_t)coordinates;
      return coefficients + 16 <= GRF_BYTES && coordinates + ((n - 1) / 8 * 2 + 1) * 32 + 32 <= GRF_BYTES;
   }
   if (insn->fast_form >= widen)
      return resolve_source(insn, 0, type_size(insn->src[0].type));
   if (insn->fast_form == math_f)
      return resolve_source(insn, 0, 4) &&
             ((insn->cond_mod != PAV_MATH_FDIV && insn->cond_mod != PAV_MATH_POW) || resolve_source(insn, 1, 4));
   for (unsigned s = 0; s < insn->num_srcs; s++)
      if (!resolve_source(insn, s, words ? 2 : 4))
         return false;
   return true;
}

// n dwords, in copies of a fixed size for the common widths.
[[gnu::always_inline]] inline void copy_dwords(void *to, const void *from, unsigned n)
{
   switch (n) {
   case 8: memcpy(to, from, 32); return;
   case 16: memcpy(to, from, 64); return;
   case 32: memcpy(to, from, 128); return;
   default:
      for (unsigned c = 0; c < n; c++)
         memcpy((uint8_t *)to + 4 * c, (const uint8_t *)from + 4 * c, 4);
   }
}

// An integer of the type (a dword's or a word's bits) with the source's modifiers, as the
// general path reads it, to its low 32 bits.
uint32_t modified(uint32_t bits, unsigned type, const ksim_eu_operand &o)
{
   int64_t v = type == PAV_TYPE_D ? (int64_t)(int32_t)bits
               : type == PAV_TYPE_W ? (int64_t)(int16_t)bits
               : type == PAV_TYPE_UW ? (int64_t)(uint16_t)bits
                                     : (int64_t)bits;
   if (o.abs && v < 0)
      v = -v;
   if (o.negate)
      v = -v;
   return (uint32_t)v;
}

// The dword element of source s for each of n channels, its bits as they lie.
void gather_bits(const ksim_eu_thread &t, const ksim_eu_insn &insn, unsigned s, unsigned n, uint32_t *out)
{
   const ksim_eu_operand &o = insn.src[s];
   const uint8_t *at = t.grf + insn.fast_src[s];
   if (o.file == PAV_IMMEDIATE_VALUE || insn.fast_step[s] == 0) {
      uint32_t v = (uint32_t)o.imm;
      if (o.file != PAV_IMMEDIATE_VALUE)
         memcpy(&v, at, 4);
      for (unsigned c = 0; c < n; c++)
         out[c] = v;
   } else if (insn.fast_step[s] == REGION) {
      for (unsigned c = 0; c < n; c++)
         memcpy(&out[c], at + element_at(insn, s, c, 4), 4);
   } else {
      copy_dwords(out, at, n);
   }
}

// The same with an integer source's modifiers.
void gather(const ksim_eu_thread &t, const ksim_eu_insn &insn, unsigned s, unsigned n, uint32_t *out)
{
   const ksim_eu_operand &o = insn.src[s];
   gather_bits(t, insn, s, n, out);
   if (o.negate || o.abs)
      for (unsigned c = 0; c < n; c++)
         out[c] = modified(out[c], o.type, o);
}

// The same with a float source's modifiers (on the sign bit).
void gather_floats(const ksim_eu_thread &t, const ksim_eu_insn &insn, unsigned s, unsigned n, uint32_t *out)
{
   const ksim_eu_operand &o = insn.src[s];
   gather_bits(t, insn, s, n, out);
   if (o.negate || o.abs)
      for (unsigned c = 0; c < n; c++)
         out[c] = ((o.abs ? out[c] & 0x7fffffffu : out[c]) ^ (o.negate ? 0x80000000u : 0));
}

// The word element of source s for each of n channels (a vector immediate's nibble), as the
// integer it stands for with its modifiers, to its low 32 bits.
void gather_words(const ksim_eu_thread &t, const ksim_eu_insn &insn, unsigned s, unsigned n, uint32_t *out)
{
   const ksim_eu_operand &o = insn.src[s];
   if (o.file != PAV_IMMEDIATE_VALUE) {
      // Each channel's element where element_at puts it, the region's rows and columns counted
      // along rather than divided out.
      const uint8_t *at = t.grf + insn.fast_src[s];
      const bool region = insn.fast_step[s] == REGION;
      for (unsigned c = 0, row = 0, column = 0; c < n; c++) {
         uint16_t w;
         memcpy(&w, at + (region ? (row * o.vstride + column * o.hstride) * 2 : c * insn.fast_step[s]), 2);
         out[c] = modified(w, o.type, o);
         if (region && ++column == o.width)
            column = 0, row++;
      }
   } else if (o.type == PAV_TYPE_V || o.type == PAV_TYPE_UV) {
      const bool is_signed = o.type == PAV_TYPE_V;
      for (unsigned c = 0; c < n; c++) {
         const uint32_t nibble = (uint32_t)(o.imm >> (4 * (c % 8)) & 0xf);
         out[c] = is_signed && nibble >= 8 ? nibble - 16 : nibble;
      }
   } else {
      const uint32_t v = modified((uint32_t)o.imm & 0xffff, o.type, o);
      for (unsigned c = 0; c < n; c++)
         out[c] = v;
   }
}

// The channels of the instruction up to its last enabled one: those after it are neither read
// nor written (a pixel thread of one subspan enables four of sixteen).
unsigned channels_through(const ksim_eu_insn &insn, uint32_t enabled)
{
   const unsigned last = enabled ? 32u - (unsigned)std::countl_zero(enabled) : 0u;
   return last < insn.exec_size ? last : insn.exec_size;
}

// The low 16 bits of source s's element for each of n channels, of a source without modifiers
// (the low 16 bits of a sum of such words do not depend on their signedness): as gather_words
// gives them.
void gather_plain_words(const ksim_eu_thread &t, const ksim_eu_insn &insn, unsigned s, unsigned n, uint16_t *out)
{
   const ksim_eu_operand &o = insn.src[s];
   if (o.file != PAV_IMMEDIATE_VALUE) {
      const uint8_t *at = t.grf + insn.fast_src[s];
      if (insn.fast_step[s] != REGION) {
         for (unsigned c = 0; c < n; c++)
            memcpy(&out[c], at + c * insn.fast_step[s], 2);
         return;
      }
      for (unsigned c = 0, row = 0, column = 0; c < n; c++) {
         memcpy(&out[c], at + (row * o.vstride + column * o.hstride) * 2, 2);
         if (++column == o.width)
            column = 0, row++;
      }
   } else if (o.type == PAV_TYPE_V || o.type == PAV_TYPE_UV) {
      uint16_t eight[8];
      for (unsigned k = 0; k < 8; k++) {
         const uint32_t nibble = (uint32_t)(o.imm >> (4 * k) & 0xf);
         eight[k] = (uint16_t)(o.type == PAV_TYPE_V && nibble >= 8 ? nibble - 16 : nibble);
      }
      for (unsigned c = 0; c < n; c++)
         out[c] = eight[c % 8];
   } else {
      for (unsigned c = 0; c < n; c++)
         out[c] = (uint16_t)o.imm;
   }
}

// mov and add of words: the low 16 bits of each enabled channel's result.
bool word_op(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled)
{
   const unsigned n = channels_through(insn, enabled);
   const bool add = insn.fast_form == add_w;
   const ksim_eu_operand &s0 = insn.src[0], &s1 = insn.src[1];
   if (!s0.negate && !s0.abs && (!add || (!s1.negate && !s1.abs))) {
      uint16_t x[32], y[32];
      gather_plain_words(*t, insn, 0, n, x);
      if (add) {
         gather_plain_words(*t, insn, 1, n, y);
         for (unsigned c = 0; c < n; c++)
            x[c] = (uint16_t)(x[c] + y[c]);
      }
      uint8_t *d = t->grf + insn.fast_dst;
      if (enabled == (n >= 32 ? UINT32_MAX : (1u << n) - 1)) {
         memcpy(d, x, 2 * n);
         return true;
      }
      for (uint32_t m = enabled; m; m &= m - 1) {
         const unsigned c = (unsigned)std::countr_zero(m);
         memcpy(d + 2 * c, &x[c], 2);
      }
      return true;
   }
   uint32_t x[32], y[32];
   gather_words(*t, insn, 0, n, x);
   if (add)
      gather_words(*t, insn, 1, n, y);
   uint8_t *d = t->grf + insn.fast_dst;
   for (uint32_t m = enabled; m; m &= m - 1) {
      const unsigned c = (unsigned)std::countr_zero(m);
      const uint16_t w = (uint16_t)(add ? x[c] + y[c] : x[c]);
      memcpy(d + 2 * c, &w, 2);
   }
   return true;
}

// mov of a vector immediate of eight signed or unsigned nibbles into words (as word_op moves
// them): its eight words worked out once, each channel taking the one of its place in eight.
bool word_vector_move(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled)
{
   const ksim_eu_operand &o = insn.src[0];
   const bool is_signed = o.type == PAV_TYPE_V;
   const uint32_t nibbles = (uint32_t)o.imm;
   uint16_t w[8];
#if defined(__SSE2__)
   // Nibble k of each word's half of the dword brought to the top of word k, then shifted down
   // with or without its sign.
   const __m128i halves = _mm_set_epi16((short)(nibbles >> 16), (short)(nibbles >> 16), (short)(nibbles >> 16),
                                        (short)(nibbles >> 16), (short)nibbles, (short)nibbles, (short)nibbles, (short)nibbles);
   const __m128i top = _mm_mullo_epi16(halves, _mm_set_epi16(1, 16, 256, 4096, 1, 16, 256, 4096));
   _mm_storeu_si128((__m128i *)w, is_signed ? _mm_srai_epi16(top, 12) : _mm_srli_epi16(top, 12));
#else
   for (unsigned k = 0; k < 8; k++) {
      const uint32_t nibble = nibbles >> (4 * k) & 0xf;
      w[k] = (uint16_t)(is_signed && nibble >= 8 ? nibble - 16 : nibble);
   }
#endif
   uint8_t *d = t->grf + insn.fast_dst;
   const unsigned n = insn.exec_size;
   const uint32_t all = n >= 32 ? UINT32_MAX : (1u << n) - 1;
   if ((enabled & all) == all && n % 8 == 0) {
      for (unsigned c = 0; c < n; c += 8)
         memcpy(d + 2 * c, w, sizeof(w));
      return true;
   }
   for (uint32_t m = enabled & all; m; m &= m - 1) {
      const unsigned c = (unsigned)std::countr_zero(m);
      memcpy(d + 2 * c, &w[c % 8], 2);
   }
   return true;
}

// The enabled channels' results into the destination's consecutive dwords: all of them in one
// copy, inline (the common case), else channel by channel.
void store_some(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled, const uint32_t *out)
{
   uint8_t *d = t->grf + insn.fast_dst;
   for (uint32_t m = enabled; m; m &= m - 1) {
      const unsigned c = (unsigned)std::countr_zero(m);
      memcpy(d + 4 * c, &out[c], 4);
   }
}
[[gnu::always_inline]] inline void store_inline(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled,
                                                const uint32_t *out)
{
   const unsigned n = insn.exec_size;
   const uint32_t all = n >= 32 ? UINT32_MAX : (1u << n) - 1;
   if ((enabled & all) == all)
      copy_dwords(t->grf + insn.fast_dst, out, n);
   else
      store_some(t, insn, enabled & all, out);
}
// The same as a call, for the handlers that are not of the commonest forms.
void store(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled, const uint32_t *out)
{
   store_inline(t, insn, enabled, out);
}

#if defined(__SSE2__)
// Four lanes' floats, all ones where one is neither a normal number nor zero: not zero, with an
// exponent of all zeros (a denormal) or all ones (an infinity or NaN).
inline __m128i unordinary4(__m128i x)
{
   const __m128i magnitude = _mm_set1_epi32(0x7fffffff), exponent = _mm_set1_epi32(0x7f800000);
   const __m128i zero = _mm_setzero_si128();
   const __m128i e = _mm_and_si128(x, exponent);
   const __m128i edge = _mm_or_si128(_mm_cmpeq_epi32(e, zero), _mm_cmpeq_epi32(e, exponent));
   return _mm_andnot_si128(_mm_cmpeq_epi32(_mm_and_si128(x, magnitude), zero), edge);
}
inline __m128i unordinary4(const uint32_t *v)
{
   return unordinary4(_mm_loadu_si128((const __m128i *)v));
}

#endif

// The channels where a float of any of the arrays (b and c may be null) is neither a normal
// number nor zero.
uint32_t unordinary(const uint32_t *a, unsigned n, const uint32_t *b = nullptr, const uint32_t *c = nullptr)
{
   uint32_t bad = 0;
   unsigned k = 0;
#if defined(__SSE2__)
   for (; k + 4 <= n; k += 4) {
      __m128i edge = unordinary4(a + k);
      if (b)
         edge = _mm_or_si128(edge, unordinary4(b + k));
      if (c)
         edge = _mm_or_si128(edge, unordinary4(c + k));
      bad |= (uint32_t)_mm_movemask_ps(_mm_castsi128_ps(edge)) << k;
   }
#endif
   for (; k < n; k++)
      bad |= (uint32_t)(!ordinary(a[k]) || (b && !ordinary(b[k])) || (c && !ordinary(c[k]))) << k;
   return bad;
}

// src1 * src2 + src0 rounded once to single precision, as fmaf: the product of two floats is
// exact in double precision and the sum rounds once there, so that rounding it to single
// precision rounds the exact value, unless that sum lies on a midpoint between two floats
// (or below the normal floats), where fmaf decides.
float fused(float a, float b, float c)
{
   const double s = (double)b * (double)c + (double)a;
   const uint64_t bits = std::bit_cast<uint64_t>(s);
   if ((bits & 0x1fffffffu) != 0x10000000u && fabs(s) >= (double)FLT_MIN)
      return (float)s;
   return fmaf(b, c, a);
}

// pln: p0 x + p1 y + p3, each product and sum rounded to single precision in turn.
bool plane(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled)
{
   const unsigned n = insn.exec_size;
   const uint8_t *coordinates = t->grf + insn.fast_src[1];
   uint32_t p[4];
   memcpy(p, t->grf + insn.fast_src[0], 16);
   if (!ordinary(p[0]) || !ordinary(p[1]) || !ordinary(p[3]))
      return false;
   const float p0 = std::bit_cast<float>(p[0]), p1 = std::bit_cast<float>(p[1]), p3 = std::bit_cast<float>(p[3]);
   uint32_t xs[32] = {}, ys[32] = {}, out[32], bad = 0;
   for (unsigned c = 0; c < n; c += 8) {
      const unsigned k = n - c < 8 ? n - c : 8;
      memcpy(xs + c, coordinates + c / 8 * 64, 4 * k);
      memcpy(ys + c, coordinates + c / 8 * 64 + 32, 4 * k);
   }
   bad = unordinary(xs, n) | unordinary(ys, n);
   for (unsigned c = 0; c < n; c++) {
      const float px = p0 * std::bit_cast<float>(xs[c]), py = p1 * std::bit_cast<float>(ys[c]);
      const float sum = px + py, r = sum + p3;
      bad |= (uint32_t)(!ordinary(std::bit_cast<uint32_t>(px)) || !ordinary(std::bit_cast<uint32_t>(py)) ||
                        !ordinary(std::bit_cast<uint32_t>(sum)))
             << c;
      out[c] = std::bit_cast<uint32_t>(r);
   }
   if ((bad | unordinary(out, n)) & enabled)
      return false;
   store(t, insn, enabled, out);
   return true;
}

// A float operation of two or three sources over every channel; false when an enabled
// channel's operand or result is neither a normal number nor zero.
template <bool three, typename F> bool float_op(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled, F f)
{
   const unsigned n = insn.exec_size;
   uint32_t x[32], y[32], z[32], out[32];
   gather_floats(*t, insn, 0, n, x);
   gather_floats(*t, insn, 1, n, y);
   if (three)
      gather_floats(*t, insn, 2, n, z);
   const uint32_t *w = three ? z : y; // two-source operations ignore their third operand (z unset)
   for (unsigned c = 0; c < n; c++)
      out[c] = std::bit_cast<uint32_t>(f(std::bit_cast<float>(x[c]), std::bit_cast<float>(y[c]), std::bit_cast<float>(w[c])));
   if ((unordinary(x, n, y, out) | (three ? unordinary(z, n) : 0)) & enabled)
      return false;
   if (insn.saturate)
      for (unsigned c = 0; c < n; c++)
         out[c] = saturated(out[c]);
   store(t, insn, enabled, out);
   return true;
}

template <typename F> bool dword_op(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled, F f)
{
   const unsigned n = insn.exec_size;
   uint32_t x[32], y[32], out[32];
   gather(*t, insn, 0, n, x);
   gather(*t, insn, 1, n, y);
   for (unsigned c = 0; c < n; c++)
      out[c] = f(x[c], y[c]);
   store(t, insn, enabled, out);
   return true;
}

// sel: source 0 where the predicate holds, else source 1; or the minimum (l, le) or maximum
// (g, ge) of the two: floats that are not normal numbers or zero leave the instruction to the
// general path, and of two zeros the minimum is the negative one.
bool select(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled)
{
   const unsigned n = insn.exec_size;
   uint32_t x[32], y[32], out[32];
   const bool is_float = insn.fast_form == sel_f;
   (is_float ? gather_floats : gather)(*t, insn, 0, n, x);
   (is_float ? gather_floats : gather)(*t, insn, 1, n, y);
   if (is_float && ((unordinary(x, n) | unordinary(y, n)) & enabled))
      return false;
   uint32_t first = 0;
   if (insn.pred_control) {
      first = predicated(*t, insn, n >= 32 ? UINT32_MAX : (1u << n) - 1);
   } else {
      const bool min = insn.cond_mod == PAV_CONDITIONAL_L || insn.cond_mod == PAV_CONDITIONAL_LE;
      for (unsigned c = 0; c < n; c++) {
         bool a_first;
         if (is_float) {
            const float a = std::bit_cast<float>(x[c]), b = std::bit_cast<float>(y[c]);
            a_first = a == 0 && b == 0 ? (x[c] >> 31 != 0) == min : min ? a < b : a >= b;
         } else if (insn.dst.type == PAV_TYPE_D) {
            a_first = min ? (int32_t)x[c] < (int32_t)y[c] : (int32_t)x[c] >= (int32_t)y[c];
         } else {
            a_first = min ? x[c] < y[c] : x[c] >= y[c];
         }
         first |= (uint32_t)a_first << c;
      }
   }
   for (unsigned c = 0; c < n; c++)
      out[c] = first >> c & 1 ? x[c] : y[c];
   store(t, insn, enabled, out);
   return true;
}

// math of floats: the function in double precision rounded once to single, where operands
// and result are normal numbers or zero.
bool math(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled)
{
   const unsigned n = insn.exec_size, fn = insn.cond_mod;
   const bool two = fn == PAV_MATH_FDIV || fn == PAV_MATH_POW;
   uint32_t x[32], y[32], out[32]; // y set only for the functions of two operands
   gather_floats(*t, insn, 0, n, x);
   if (two)
      gather_floats(*t, insn, 1, n, y);
   uint32_t bad = unordinary(x, n) | (two ? unordinary(y, n) : 0);
   if (bad & enabled)
      return false;
   for (uint32_t m = enabled; m; m &= m - 1) {
      const unsigned c = (unsigned)std::countr_zero(m);
      const double v = float_math(fn, std::bit_cast<float>(x[c]), two ? std::bit_cast<float>(y[c]) : 0.0f);
      out[c] = std::bit_cast<uint32_t>((float)v);
      bad |= (uint32_t)!ordinary(out[c]) << c;
      if (insn.saturate)
         out[c] = saturated(out[c]);
   }
   if (bad & enabled)
      return false;
   store(t, insn, enabled, out);
   return true;
}

// Bit c set where the condition holds of a[c] and b[c].
template <typename T> uint32_t compare_each(unsigned cond, const T *a, const T *b, unsigned n)
{
   uint32_t r = 0;
   switch (cond) {
   case PAV_CONDITIONAL_Z: for (unsigned c = 0; c < n; c++) r |= (uint32_t)(a[c] == b[c]) << c; break;
   case PAV_CONDITIONAL_NZ: for (unsigned c = 0; c < n; c++) r |= (uint32_t)(a[c] != b[c]) << c; break;
   case PAV_CONDITIONAL_G: for (unsigned c = 0; c < n; c++) r |= (uint32_t)(a[c] > b[c]) << c; break;
   case PAV_CONDITIONAL_GE: for (unsigned c = 0; c < n; c++) r |= (uint32_t)(a[c] >= b[c]) << c; break;
   case PAV_CONDITIONAL_L: for (unsigned c = 0; c < n; c++) r |= (uint32_t)(a[c] < b[c]) << c; break;
   default: for (unsigned c = 0; c < n; c++) r |= (uint32_t)(a[c] <= b[c]) << c; break;
   }
   return r;
}

// csel: source 0 where source 2 compares with 0 as the condition says, else source 1.
bool conditional_select(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled)
{
   const unsigned n = insn.exec_size;
   uint32_t x[32], y[32], z[32], out[32];
   gather(*t, insn, 0, n, x);
   gather(*t, insn, 1, n, y);
   gather(*t, insn, 2, n, z);
   if (unordinary(x, n, y, z) & enabled)
      return false;
   for (unsigned k = 0; k < n; k++) {
      const float c = std::bit_cast<float>(z[k]);
      bool first;
      switch (insn.cond_mod) {
      case PAV_CONDITIONAL_Z: first = c == 0; break;
      case PAV_CONDITIONAL_NZ: first = c != 0; break;
      case PAV_CONDITIONAL_G: first = c > 0; break;
      case PAV_CONDITIONAL_GE: first = c >= 0; break;
      case PAV_CONDITIONAL_L: first = c < 0; break;
      default: first = c <= 0; break;
      }
      out[k] = first ? x[k] : y[k];
   }
   store(t, insn, enabled, out);
   return true;
}

// A dword of the type as the integer it stands for.
int64_t dword_value(uint32_t bits, unsigned type)
{
   return type == PAV_TYPE_D ? (int64_t)(int32_t)bits : (int64_t)bits;
}

// What a comparison leaves of the conditions that hold (bit c for channel c): all ones or zero in
// each enabled channel's dword unless the destination is null, and the flag bits.
void compare_result(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled, uint32_t holds)
{
   const unsigned n = insn.exec_size;
   if (insn.dst.file == PAV_GENERAL_REGISTER_FILE) {
      uint32_t out[32];
      for (unsigned c = 0; c < n; c++)
         out[c] = holds >> c & 1 ? UINT32_MAX : 0;
      store(t, insn, enabled, out);
   }
   const unsigned first = insn.flag_reg * 32u + insn.flag_subreg * 16u + insn.group;
   if (first < 64 && first % 32 + n <= 32) { // within one flag register
      const uint32_t range = n >= 32 ? UINT32_MAX : (1u << n) - 1, mask = (enabled & range) << first % 32;
      uint32_t &flags = t->flag[first / 32];
      flags = (flags & ~mask) | ((holds << first % 32) & mask);
   } else if (first < 64) {
      uint64_t flags = t->flag[0] | (uint64_t)t->flag[1] << 32;
      flags = (flags & ~((uint64_t)enabled << first)) | (uint64_t)(holds & enabled) << first;
      t->flag[0] = (uint32_t)flags;
      t->flag[1] = (uint32_t)(flags >> 32);
   }
}

// cmp: the condition of each enabled channel into its flag bit and, unless the destination is
// null, all ones or zero into its dword. Floats that are not normal numbers or zero (which the
// general path flushes, or compares unordered) leave the instruction to the general path.
bool compare(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled)
{
   const unsigned n = insn.exec_size;
   uint32_t x[32], y[32], holds;
   (insn.fast_form == cmp_f ? gather_floats : gather)(*t, insn, 0, n, x);
   (insn.fast_form == cmp_f ? gather_floats : gather)(*t, insn, 1, n, y);
   if (insn.fast_form == cmp_f) {
      if ((unordinary(x, n) | unordinary(y, n)) & enabled)
         return false;
      float a[32], b[32];
      for (unsigned c = 0; c < n; c++) {
         a[c] = std::bit_cast<float>(x[c]);
         b[c] = std::bit_cast<float>(y[c]);
      }
      holds = compare_each(insn.cond_mod, a, b, n);
   } else {
      int64_t a[32], b[32];
      for (unsigned c = 0; c < n; c++) {
         a[c] = dword_value(x[c], insn.src[0].type);
         b[c] = dword_value(y[c], insn.src[1].type);
      }
      holds = compare_each(insn.cond_mod, a, b, n);
   }
   compare_result(t, insn, enabled, holds);
   return true;
}

} // namespace


namespace {

using fast_fn = bool (*)(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled);

// Whether a source of the instruction has a modifier.
bool has_modifier(const ksim_eu_insn &insn)
{
   for (unsigned s = 0; s < insn.num_srcs && s < 3; s++)
      if (insn.src[s].negate || insn.src[s].abs)
         return true;
   return false;
}

// How a source's elements lie, as the handler bound to its instruction reads them.
enum shape : uint8_t { immediate, scalar, contiguous, region };

shape shape_of(const ksim_eu_insn &insn, unsigned s)
{
   if (insn.src[s].file == PAV_IMMEDIATE_VALUE)
      return immediate;
   return insn.fast_step[s] == 0 ? scalar : insn.fast_step[s] == REGION ? region : contiguous;
}

// The widths a handler is unrolled for (0: any, from the instruction's size), and a width's place
// among them.
constexpr unsigned UNROLLED[3] = {0, 8, 16};
unsigned unrolled_place(unsigned exec_size)
{
   return exec_size == 16 ? 2 : exec_size == 8 ? 1 : 0;
}

// The handlers of a family of two sources of the shapes immediate, scalar and contiguous, by
// their shapes and width: Family::of<S0, S1, N>, at [S0][S1][unrolled_place].
template <typename Family, size_t... I> constexpr std::array<fast_fn, sizeof...(I)> shaped_table(std::index_sequence<I...>)
{
   return {Family::template of<(shape)(I / 9), (shape)(I / 3 % 3), UNROLLED[I % 3]>...};
}
template <typename Family> fast_fn shaped_handler(shape a, shape b, unsigned exec_size)
{
   static constexpr std::array<fast_fn, 27> table = shaped_table<Family>(std::make_index_sequence<27>());
   return table[(a * 3 + b) * 3 + unrolled_place(exec_size)];
}

// The dword of channel c of a source of a known shape (an immediate's or a scalar's for every
// channel, else the c-th of consecutive dwords), its bits as they lie.
template <shape S> struct dword_source {
   const uint8_t *at;
   uint32_t v = 0;
   dword_source(const ksim_eu_thread &t, const ksim_eu_insn &insn, unsigned s) : at(t.grf + insn.fast_src[s])
   {
      if constexpr (S == immediate)
         v = (uint32_t)insn.src[s].imm;
      else if constexpr (S == scalar)
         memcpy(&v, at, 4);
   }
   uint32_t operator()(unsigned c) const
   {
      if constexpr (S == contiguous) {
         uint32_t x;
         memcpy(&x, at + 4 * c, 4);
         return x;
      }
      return v;
   }
};

// mov of a dword type to itself: a contiguous source whose every channel is written moves
// at once (it may overlap the destination).
template <shape S> bool copy_of(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled)
{
   const unsigned n = insn.exec_size;
   const uint32_t all = n >= 32 ? UINT32_MAX : (1u << n) - 1;
   if constexpr (S == contiguous) {
      if ((enabled & all) == all) {
         memmove(t->grf + insn.fast_dst, t->grf + insn.fast_src[0], 4 * n);
         return true;
      }
   }
   uint32_t x[32];
   if constexpr (S == region) {
      gather_bits(*t, insn, 0, n, x);
   } else {
      const dword_source<S> a(*t, insn, 0);
      for (unsigned c = 0; c < n; c++)
         x[c] = a(c);
   }
   store(t, insn, enabled, x);
   return true;
}

// The dword operations of two sources without modifiers, each of a known shape.
template <typename Op, shape S0, shape S1> bool dword_op_of(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled)
{
   const unsigned n = insn.exec_size;
   const dword_source<S0> a(*t, insn, 0);
   const dword_source<S1> b(*t, insn, 1);
   uint32_t out[32];
   for (unsigned c = 0; c < n; c++)
      out[c] = Op::of(a(c), b(c));
   store_inline(t, insn, enabled, out);
   return true;
}

// Each operation of one channel, and (with SSE2) of four: a shift of four channels by one count
// (shl's vector form takes a count the same for every channel), the low dwords of four
// products from the products of the even and of the odd channels (SSE2 multiplies two at a time).
struct add_op {
   static uint32_t of(uint32_t a, uint32_t b) { return a + b; }
#if defined(__SSE2__)
   static __m128i of4(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
#endif
};
struct mul_op {
   static uint32_t of(uint32_t a, uint32_t b) { return a * b; }
#if defined(__SSE2__)
   static __m128i of4(__m128i a, __m128i b)
   {
      const __m128i even = _mm_mul_epu32(a, b), odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
      return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)), _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
   }
#endif
};
struct shl_op {
   static constexpr bool uniform_count = true;
   static uint32_t of(uint32_t a, uint32_t b) { return a << (b & 31); }
#if defined(__SSE2__)
   static __m128i of4(__m128i a, __m128i b)
   {
      return _mm_sll_epi32(a, _mm_cvtsi32_si128(_mm_cvtsi128_si32(b) & 31));
   }
#endif
};
struct and_op {
   static uint32_t of(uint32_t a, uint32_t b) { return a & b; }
#if defined(__SSE2__)
   static __m128i of4(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
#endif
};
struct or_op {
   static uint32_t of(uint32_t a, uint32_t b) { return a | b; }
#if defined(__SSE2__)
   static __m128i of4(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
#endif
};
struct xor_op {
   static uint32_t of(uint32_t a, uint32_t b) { return a ^ b; }
#if defined(__SSE2__)
   static __m128i of4(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
#endif
};
// Whether an operation's vector form needs one count for every channel.
template <typename Op> constexpr bool uniform_count()
{
   if constexpr (requires { Op::uniform_count; })
      return Op::uniform_count;
   return false;
}

// The same through the sources' regions and modifiers, channel by channel.
template <typename Op> bool dword_op_general(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled)
{
   return dword_op(t, insn, enabled, Op::of);
}

#if defined(__SSE2__)
// Source s of a float operation of a known shape for the four channels from c on.
template <shape S> inline __m128i float_source4_of(const ksim_eu_thread &t, const ksim_eu_insn &insn, unsigned s, unsigned c)
{
   if constexpr (S == immediate)
      return _mm_set1_epi32((int)(uint32_t)insn.src[s].imm);
   const uint8_t *at = t.grf + insn.fast_src[s];
   if constexpr (S == scalar) {
      uint32_t v;
      memcpy(&v, at, 4);
      return _mm_set1_epi32((int)v);
   }
   return _mm_loadu_si128((const __m128i *)(at + 4 * c));
}

// All ones in each of four lanes whose float is a normal number or zero: an exponent neither
// all zeros nor all ones (the exponent plus one of its units then lies above one unit, as a
// signed dword), or no bit set but the sign.
inline __m128i ordinary4(__m128i x)
{
   const __m128i unit = _mm_set1_epi32(0x00800000);
   const __m128i e = _mm_add_epi32(_mm_and_si128(x, _mm_set1_epi32(0x7f800000)), unit);
   const __m128i zero = _mm_cmpeq_epi32(_mm_slli_epi32(x, 1), _mm_setzero_si128());
   return _mm_or_si128(_mm_cmpgt_epi32(e, unit), zero);
}

// Whether every float added to it is a normal number or zero, looked at with four instructions
// a value: of its bits doubled (the sign dropped, the exponent in the top byte) the greatest top
// byte, all ones only for an infinity or NaN, and of the same less one the least top byte, 0 only
// for a denormal (a zero wraps to all ones) or the least normal number, which passes the exact
// check (ordinary4) then. Where it fails, the exact check says which lanes are neither normal
// numbers nor zero.
struct ordinary_check {
   __m128i most = _mm_setzero_si128(), least = _mm_set1_epi32(-1);
   void add(__m128i x)
   {
      const __m128i doubled = _mm_add_epi32(x, x);
      most = _mm_max_epu8(most, doubled);
      least = _mm_min_epu8(least, _mm_add_epi32(doubled, _mm_set1_epi32(-1)));
   }
   // A result that a later one of the same chain of additions and multiplications takes on: an
   // infinity or NaN there leaves the chain's last result an infinity or NaN (every other
   // operand is a normal number or zero), which add() looks at; only a denormal is looked for.
   void add_taken_on(__m128i x)
   {
      least = _mm_min_epu8(least, _mm_add_epi32(_mm_add_epi32(x, x), _mm_set1_epi32(-1)));
   }
   // Sources a and b of shapes A and B that are the same for every channel (immediates and
   // scalars); contiguous ones are added channel by channel.
   template <shape A, shape B> void add_fixed(__m128i a, __m128i b)
   {
      if constexpr (A != contiguous)
         add(a);
      if constexpr (B != contiguous)
         add(b);
   }
   bool all() const
   {
      const __m128i edge = _mm_or_si128(_mm_cmpeq_epi8(most, _mm_set1_epi32(-1)), _mm_cmpeq_epi8(least, _mm_setzero_si128()));
      return !(_mm_movemask_epi8(edge) & 0x8888);
   }
};

// All ones in each lane where the sources a and b of shapes A and B that are the same for every
// channel (immediates and scalars) are normal numbers or zero.
template <shape A, shape B> inline __m128i ordinary_fixed4(__m128i a, __m128i b)
{
   __m128i ok = _mm_set1_epi32(-1);
   if constexpr (A != contiguous)
      ok = ordinary4(a);
   if constexpr (B != contiguous)
      ok = _mm_and_si128(ok, ordinary4(b));
   return ok;
}

// The channels where source s (of a known shape) is neither a normal number nor zero, four at a time.
template <shape S> uint32_t unordinary_source(const ksim_eu_thread &t, const ksim_eu_insn &insn, unsigned s, unsigned n)
{
   uint32_t bad = 0;
   for (unsigned c = 0; c < n; c += 4)
      bad |= (uint32_t)_mm_movemask_ps(_mm_castsi128_ps(unordinary4(float_source4_of<S>(t, insn, s, c)))) << c;
   return bad;
}

template <bool multiply> inline __m128i float_add_mul4(__m128i x, __m128i y)
{
   return _mm_castps_si128(multiply ? _mm_mul_ps(_mm_castsi128_ps(x), _mm_castsi128_ps(y))
                                    : _mm_add_ps(_mm_castsi128_ps(x), _mm_castsi128_ps(y)));
}

// Whether an instruction of N channels (8 or more) has none of the second half enabled: it then
// runs as one of its first N / 2, whose stores reach the same channels (a thread of a few
// vertices, or a short instance's). Its results are the same either way: a lane the fast form
// looks at beyond them is one it would not store.
template <unsigned N> [[gnu::always_inline]] inline bool first_half_alone(uint32_t enabled)
{
   if constexpr (N < 8)
      return false;
   else {
      constexpr uint32_t all = N >= 32 ? UINT32_MAX : (1u << N) - 1, half = (1u << N / 2) - 1;
      return !(enabled & (all & ~half));
   }
}

// The results of an instruction of n channels (N, or the instruction's size for N 0), four
// channels to a vector, into the destination: straight from the vectors when N channels are all
// enabled, else through store_inline.
template <unsigned N> [[gnu::always_inline]] inline void store_vectors(ksim_eu_thread *t, const ksim_eu_insn &insn,
                                                                     uint32_t enabled, const __m128i *r, unsigned n)
{
   if constexpr (N != 0) {
      constexpr uint32_t all = N >= 32 ? UINT32_MAX : (1u << N) - 1;
      if ((enabled & all) == all) {
         uint8_t *d = t->grf + insn.fast_dst;
         for (unsigned q = 0; q < N / 4; q++)
            _mm_storeu_si128((__m128i *)(d + 16 * q), r[q]);
         return;
      }
   }
   alignas(16) uint32_t out[32];
   for (unsigned q = 0; q < n / 4; q++)
      _mm_store_si128((__m128i *)(out + 4 * q), r[q]);
   store_inline(t, insn, enabled, out);
}

// Single-precision additions and multiplications, four channels at a time, of sources of known
// shapes, over N channels (the instruction's size for N 0). Every lane's operands and result are
// looked at first over the whole instruction at once (ordinary_check); only when that fails are
// they looked at lane by lane, which leaves to the general path only the enabled channels where
// a float that is neither a normal number nor zero lies.
template <bool multiply, shape S0, shape S1, unsigned N = 0>
bool float_add_mul_of(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled)
{
   if constexpr (N >= 8)
      if (first_half_alone<N>(enabled))
         return float_add_mul_of<multiply, S0, S1, N / 2>(t, insn, enabled);
   const unsigned n = N ? N : insn.exec_size;
   __m128i r[N ? N / 4 : 8];
   const __m128i x0 = float_source4_of<S0>(*t, insn, 0, 0), y0 = float_source4_of<S1>(*t, insn, 1, 0);
   ordinary_check ordinary;
   ordinary.add_fixed<S0, S1>(x0, y0);
   for (unsigned q = 0; q < n / 4; q++) {
      const __m128i x = S0 == contiguous ? float_source4_of<S0>(*t, insn, 0, 4 * q) : x0;
      const __m128i y = S1 == contiguous ? float_source4_of<S1>(*t, insn, 1, 4 * q) : y0;
      r[q] = float_add_mul4<multiply>(x, y);
      ordinary.add(r[q]);
      if constexpr (S0 == contiguous)
         ordinary.add(x);
      if constexpr (S1 == contiguous)
         ordinary.add(y);
   }
   if (!ordinary.all()) {
      uint32_t bad = unordinary_source<S0>(*t, insn, 0, n) | unordinary_source<S1>(*t, insn, 1, n);
      for (unsigned q = 0; q < n / 4; q++)
         bad |= (uint32_t)_mm_movemask_ps(_mm_castsi128_ps(unordinary4(r[q]))) << 4 * q;
      if (bad & enabled)
         return false;
   }
   store_vectors<N>(t, insn, enabled, r, n);
   return true;
}

// The dword operations of two sources without modifiers, each of a known shape (a shift's count
// not contiguous), four channels at a time over N channels (the instruction's size for N 0).
template <typename Op, shape S0, shape S1, unsigned N>
bool dword_op4_of(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled)
{
   if constexpr (N >= 8)
      if (first_half_alone<N>(enabled))
         return dword_op4_of<Op, S0, S1, N / 2>(t, insn, enabled);
   const unsigned n = N ? N : insn.exec_size;
   __m128i r[N ? N / 4 : 8];
   const __m128i a0 = float_source4_of<S0>(*t, insn, 0, 0), b0 = float_source4_of<S1>(*t, insn, 1, 0);
   for (unsigned q = 0; q < n / 4; q++) {
      const __m128i a = S0 == contiguous ? float_source4_of<S0>(*t, insn, 0, 4 * q) : a0;
      const __m128i b = S1 == contiguous ? float_source4_of<S1>(*t, insn, 1, 4 * q) : b0;
      r[q] = Op::of4(a, b);
   }
   store_vectors<N>(t, insn, enabled, r, n);
   return true;
}
template <typename Op> struct dword_family {
   template <shape S0, shape S1, unsigned N> static constexpr fast_fn of = dword_op4_of<Op, S0, S1, N>;
};

// mov of a dword type to itself, of a source of a known shape, four channels at a time over N
// channels (the instruction's size for N 0): every element read before any is written (a
// contiguous source may overlap the destination).
template <shape S, unsigned N> bool copy4_of(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled)
{
   if constexpr (N >= 8)
      if (first_half_alone<N>(enabled))
         return copy4_of<S, N / 2>(t, insn, enabled);
   const unsigned n = N ? N : insn.exec_size;
   __m128i r[N ? N / 4 : 8];
   const __m128i a0 = float_source4_of<S>(*t, insn, 0, 0);
   for (unsigned q = 0; q < n / 4; q++)
      r[q] = S == contiguous ? float_source4_of<S>(*t, insn, 0, 4 * q) : a0;
   store_vectors<N>(t, insn, enabled, r, n);
   return true;
}
// (The second shape is not read.)
struct copy_family {
   template <shape S0, shape S1, unsigned N> static constexpr fast_fn of = copy4_of<S0, N>;
};

template <bool multiply> struct float_add_mul_family {
   template <shape S0, shape S1, unsigned N> static constexpr fast_fn of = float_add_mul_of<multiply, S0, S1, N>;
};
#endif

template <bool multiply> bool float_add_mul_general(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled)
{
   return float_op<false>(t, insn, enabled, [](float a, float b, float) { return multiply ? a * b : a + b; });
}

template <bool multiply> fast_fn float_add_mul_handler(const ksim_eu_insn &insn)
{
#if defined(__SSE2__)
   const shape a = shape_of(insn, 0), b = shape_of(insn, 1);
   if (!(insn.exec_size % 4) && a != region && b != region && !has_modifier(insn) && !insn.saturate) {
      return shaped_handler<float_add_mul_family<multiply>>(a, b, insn.exec_size);
   }
#endif
   return float_add_mul_general<multiply>;
}

// A handler of a dword operation for its sources' shapes; channel by channel for regions and
// modified sources; four channels at a time where the instruction's size allows.
template <typename Op> fast_fn dword_handler(const ksim_eu_insn &insn)
{
   const shape a = shape_of(insn, 0), b = shape_of(insn, 1);
   if (a == region || b == region || insn.src[0].negate || insn.src[0].abs || insn.src[1].negate || insn.src[1].abs)
      return dword_op_general<Op>;
#if defined(__SSE2__)
   if (!(insn.exec_size % 4) && !(uniform_count<Op>() && b == contiguous))
      return shaped_handler<dword_family<Op>>(a, b, insn.exec_size);
#endif
   static constexpr fast_fn table[3][3] = {
      {dword_op_of<Op, immediate, immediate>, dword_op_of<Op, immediate, scalar>, dword_op_of<Op, immediate, contiguous>},
      {dword_op_of<Op, scalar, immediate>, dword_op_of<Op, scalar, scalar>, dword_op_of<Op, scalar, contiguous>},
      {dword_op_of<Op, contiguous, immediate>, dword_op_of<Op, contiguous, scalar>, dword_op_of<Op, contiguous, contiguous>},
   };
   return table[a][b];
}

#if defined(__SSE2__)
// cmp and cmpn of two float or two dword sources of one type, each of a known shape, four
// channels at a time: unsigned dwords compared as signed ones with their top bits flipped.
template <bool is_float, shape S0, shape S1> bool compare_of(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled)
{
   const unsigned n = insn.exec_size;
   const __m128i flip = _mm_set1_epi32(!is_float && insn.src[0].type == PAV_TYPE_UD ? INT32_MIN : 0);
   // The channels where source 0 equals source 1 and where it is greater (unordered floats,
   // the only ones for which neither says the rest, leave the instruction to the general path).
   uint32_t eq = 0, gt = 0, bad = 0;
   for (unsigned c = 0; c < n; c += 4) {
      const __m128i x = float_source4_of<S0>(*t, insn, 0, c), y = float_source4_of<S1>(*t, insn, 1, c);
      if constexpr (is_float) {
         bad |= (uint32_t)_mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(unordinary4(x), unordinary4(y)))) << c;
         eq |= (uint32_t)_mm_movemask_ps(_mm_cmpeq_ps(_mm_castsi128_ps(x), _mm_castsi128_ps(y))) << c;
         gt |= (uint32_t)_mm_movemask_ps(_mm_cmpgt_ps(_mm_castsi128_ps(x), _mm_castsi128_ps(y))) << c;
      } else {
         const __m128i a = _mm_xor_si128(x, flip), b = _mm_xor_si128(y, flip);
         eq |= (uint32_t)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, b))) << c;
         gt |= (uint32_t)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(a, b))) << c;
      }
   }
   if (bad & enabled)
      return false;
   uint32_t holds;
   switch (insn.cond_mod) {
   case PAV_CONDITIONAL_Z: holds = eq; break;
   case PAV_CONDITIONAL_NZ: holds = ~eq; break;
   case PAV_CONDITIONAL_G: holds = gt; break;
   case PAV_CONDITIONAL_GE: holds = gt | eq; break;
   case PAV_CONDITIONAL_L: holds = ~(gt | eq); break;
   default: holds = ~gt; break;
   }
   compare_result(t, insn, enabled, holds);
   return true;
}

fast_fn compare_handler(const ksim_eu_insn &insn)
{
   const shape a = shape_of(insn, 0), b = shape_of(insn, 1);
   const bool is_float = insn.fast_form == cmp_f;
   if (insn.exec_size % 4 || a == region || b == region || insn.src[0].type != insn.src[1].type || has_modifier(insn))
      return compare;
   static constexpr fast_fn table[2][3][3] = {
      {{compare_of<false, immediate, immediate>, compare_of<false, immediate, scalar>, compare_of<false, immediate, contiguous>},
       {compare_of<false, scalar, immediate>, compare_of<false, scalar, scalar>, compare_of<false, scalar, contiguous>},
       {compare_of<false, contiguous, immediate>, compare_of<false, contiguous, scalar>, compare_of<false, contiguous, contiguous>}},
      {{compare_of<true, immediate, immediate>, compare_of<true, immediate, scalar>, compare_of<true, immediate, contiguous>},
       {compare_of<true, scalar, immediate>, compare_of<true, scalar, scalar>, compare_of<true, scalar, contiguous>},
       {compare_of<true, contiguous, immediate>, compare_of<true, contiguous, scalar>, compare_of<true, contiguous, contiguous>}},
   };
   return table[is_float][a][b];
}
#else
fast_fn compare_handler(const ksim_eu_insn &)
{
   return compare;
}
#endif

#if defined(__SSE2__)
// A float addition or multiplication of a contiguous source and a source of shape B, whose
// result the next instruction adds to or multiplies by a source of shape C into the same
// destination: both run four channels at a time, the first's result kept in registers (the
// second overwrites every channel the first writes). Only where every lane's operands and
// results are normal numbers or zero; otherwise nothing is written and the two run one at a time.
// Every float is looked at exactly (ordinary4), as float_pair_of does where ordinary_check fails.
template <bool M1, shape B, bool M2, shape C>
bool float_pair_exact(ksim_eu_thread *t, const ksim_eu_insn &first, uint32_t enabled)
{
   const ksim_eu_insn &second = (&first)[1];
   const unsigned n = first.exec_size;
   alignas(16) uint32_t out[32];
   const __m128i b0 = float_source4_of<B>(*t, first, 1, 0), c0 = float_source4_of<C>(*t, second, 1, 0);
   __m128i ok = ordinary_fixed4<B, C>(b0, c0);
   for (unsigned c = 0; c < n; c += 4) {
      const __m128i x = float_source4_of<contiguous>(*t, first, 0, c);
      const __m128i y = B == contiguous ? float_source4_of<B>(*t, first, 1, c) : b0;
      const __m128i z = C == contiguous ? float_source4_of<C>(*t, second, 1, c) : c0;
      const __m128i r1 = float_add_mul4<M1>(x, y), r2 = float_add_mul4<M2>(r1, z);
      ok = _mm_and_si128(ok, _mm_and_si128(ordinary4(x), _mm_and_si128(ordinary4(r1), ordinary4(r2))));
      if constexpr (B == contiguous)
         ok = _mm_and_si128(ok, ordinary4(y));
      if constexpr (C == contiguous)
         ok = _mm_and_si128(ok, ordinary4(z));
      _mm_store_si128((__m128i *)(out + c), r2);
   }
   if (_mm_movemask_ps(_mm_castsi128_ps(ok)) != 0xf)
      return false;
   store_inline(t, second, enabled, out);
   return true;
}

// Over N channels (the instruction's size for N 0), every float first looked at with
// ordinary_check, again with float_pair_exact where that fails.
template <bool M1, shape B, bool M2, shape C, unsigned N = 0>
bool float_pair_of(ksim_eu_thread *t, const ksim_eu_insn &first, uint32_t enabled)
{
   if constexpr (N >= 8)
      if (first_half_alone<N>(enabled))
         return float_pair_of<M1, B, M2, C, N / 2>(t, first, enabled);
   const ksim_eu_insn &second = (&first)[1];
   const unsigned n = N ? N : first.exec_size;
   __m128i r[N ? N / 4 : 8];
   const __m128i b0 = float_source4_of<B>(*t, first, 1, 0), c0 = float_source4_of<C>(*t, second, 1, 0);
   ordinary_check ordinary;
   ordinary.add_fixed<B, C>(b0, c0);
   for (unsigned q = 0; q < n / 4; q++) {
      const __m128i x = float_source4_of<contiguous>(*t, first, 0, 4 * q);
      const __m128i y = B == contiguous ? float_source4_of<B>(*t, first, 1, 4 * q) : b0;
      const __m128i z = C == contiguous ? float_source4_of<C>(*t, second, 1, 4 * q) : c0;
      const __m128i r1 = float_add_mul4<M1>(x, y);
      r[q] = float_add_mul4<M2>(r1, z);
      ordinary.add(x);
      ordinary.add_taken_on(r1);
      ordinary.add(r[q]);
      if constexpr (B == contiguous)
         ordinary.add(y);
      if constexpr (C == contiguous)
         ordinary.add(z);
   }
   if (!ordinary.all())
      return float_pair_exact<M1, B, M2, C>(t, first, enabled);
   store_vectors<N>(t, second, enabled, r, n);
   return true;
}

template <bool M1, bool M2> struct float_pair_family {
   template <shape B, shape C, unsigned N> static constexpr fast_fn of = float_pair_of<M1, B, M2, C, N>;
};

// The most instructions a chain takes.
constexpr unsigned CHAIN_MOST = 8;

// One step of a chain over its results r: each added to or multiplied by the step's other
// source (y, the same for every channel, or contiguous from `at`), every result looked at (as
// the chain's last, or as one taken on).
template <bool multiply, bool each, bool last, unsigned N>
[[gnu::always_inline]] inline void chain_step(__m128i *r, unsigned n, __m128i y, const uint8_t *at, ordinary_check &ordinary)
{
   for (unsigned q = 0; q < (N ? N : n) / 4; q++) {
      if constexpr (each) {
         y = _mm_loadu_si128((const __m128i *)(at + 16 * q));
         ordinary.add(y);
      }
      r[q] = float_add_mul4<multiply>(r[q], y);
      if constexpr (last)
         ordinary.add(r[q]);
      else
         ordinary.add_taken_on(r[q]);
   }
}
template <bool last, unsigned N>
[[gnu::always_inline]] inline void chain_step(const ksim_eu_thread &t, const ksim_eu_insn &insn, __m128i *r, unsigned n,
                                              ordinary_check &ordinary)
{
   const ksim_eu_operand &o = insn.src[1];
   const uint8_t *at = t.grf + insn.fast_src[1];
   const bool multiply = insn.fast_form == mul_f, each = o.file != PAV_IMMEDIATE_VALUE && insn.fast_step[1];
   __m128i y = _mm_setzero_si128();
   if (!each) {
      y = o.file == PAV_IMMEDIATE_VALUE ? float_source4_of<immediate>(t, insn, 1, 0) : float_source4_of<scalar>(t, insn, 1, 0);
      ordinary.add(y);
   }
   if (multiply)
      each ? chain_step<true, true, last, N>(r, n, y, at, ordinary) : chain_step<true, false, last, N>(r, n, y, at, ordinary);
   else
      each ? chain_step<false, true, last, N>(r, n, y, at, ordinary) : chain_step<false, false, last, N>(r, n, y, at, ordinary);
}

// A chain of three or more float additions and multiplications (fast_chain of them from
// `first`), over N channels (the instruction's size for N 0): first's contiguous source 0 taken
// through each in turn, kept in registers, the last's results stored. Every float is looked at
// with ordinary_check; where that fails nothing is written (the instructions then run one at a
// time, each looked at exactly).
template <unsigned N> bool float_chain_of(ksim_eu_thread *t, const ksim_eu_insn &first, uint32_t enabled)
{
   if constexpr (N >= 8)
      if (first_half_alone<N>(enabled))
         return float_chain_of<N / 2>(t, first, enabled);
   const unsigned n = N ? N : first.exec_size;
   __m128i r[N ? N / 4 : 8];
   ordinary_check ordinary;
   for (unsigned q = 0; q < n / 4; q++) {
      r[q] = float_source4_of<contiguous>(*t, first, 0, 4 * q);
      ordinary.add(r[q]);
   }
   const ksim_eu_insn *insn = &first, *const last = insn + first.fast_chain - 1;
   for (; insn != last; insn++)
      chain_step<false, N>(*t, *insn, r, n, ordinary);
   chain_step<true, N>(*t, *last, r, n, ordinary);
   if (!ordinary.all())
      return false;
   store_vectors<N>(t, *last, enabled, r, n);
   return true;
}
#endif

// A move converting each element from one type to another (conversion_form's), the element of
// channel c c steps on (a scalar's step is 0) or through the source's region.
template <unsigned From, unsigned To, bool Stepped> bool convert_of(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled)
{
   const uint8_t *at = t->grf + insn.fast_src[0];
   constexpr unsigned size = From == PAV_TYPE_UB || From == PAV_TYPE_B                           ? 1
                             : From == PAV_TYPE_UW || From == PAV_TYPE_W || From == PAV_TYPE_HF ? 2
                                                                                                : 4;
   const unsigned step = insn.fast_step[0];
   alignas(16) uint32_t out[32];
   if constexpr (From != PAV_TYPE_F && From != PAV_TYPE_HF && Stepped) {
      // Widenings and conversions of dwords to floats cannot fail: every channel's element
      // (each in the register file, as resolved) converts in one loop.
      const unsigned n = insn.exec_size;
      for (unsigned c = 0; c < n; c++)
            converted(at + c * step, From, To, &out[c]);
      store_inline(t, insn, enabled, out);
      return true;
   }
   for (uint32_t m = enabled; m; m &= m - 1) {
      const unsigned c = (unsigned)std::countr_zero(m);
      if (!converted(at + (Stepped ? c * step : element_at(insn, 0, c, size)), From, To, &out[c]))
         return false;
   }
   store(t, insn, enabled, out);
   return true;
}

#if defined(__SSE2__)
// Widenings of consecutive words (eight channels at a time) and conversions of consecutive
// dwords to floats (four at a time, as the host converts them, rounded to nearest once), over N
// channels: an unsigned dword with its top bit set leaves the instruction to convert_of.
template <unsigned From, unsigned To, unsigned N> bool convert4_of(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled)
{
   const uint8_t *at = t->grf + insn.fast_src[0];
   __m128i r[N / 4];
   if constexpr (From == PAV_TYPE_W || From == PAV_TYPE_UW) {
      for (unsigned c = 0; c < N; c += 8) {
         const __m128i w = _mm_loadu_si128((const __m128i *)(at + 2 * c));
         const __m128i high = From == PAV_TYPE_W ? _mm_srai_epi16(w, 15) : _mm_setzero_si128();
         r[c / 4] = _mm_unpacklo_epi16(w, high);
         r[c / 4 + 1] = _mm_unpackhi_epi16(w, high);
         if constexpr (To == PAV_TYPE_F) {
            r[c / 4] = _mm_castps_si128(_mm_cvtepi32_ps(r[c / 4]));
            r[c / 4 + 1] = _mm_castps_si128(_mm_cvtepi32_ps(r[c / 4 + 1]));
         }
      }
   } else {
      __m128i top = _mm_setzero_si128();
      for (unsigned c = 0; c < N; c += 4) {
         const __m128i d = _mm_loadu_si128((const __m128i *)(at + 4 * c));
         top = _mm_or_si128(top, d);
         r[c / 4] = _mm_castps_si128(_mm_cvtepi32_ps(d));
      }
      if (From == PAV_TYPE_UD && (_mm_movemask_ps(_mm_castsi128_ps(top)) & 0xf))
         return convert_of<From, To, true>(t, insn, enabled);
   }
   store_vectors<N>(t, insn, enabled, r, N);
   return true;
}
#endif

template <unsigned From, unsigned To> fast_fn convert_handler_for(const ksim_eu_insn &insn)
{
#if defined(__SSE2__)
   constexpr bool words = From == PAV_TYPE_W || From == PAV_TYPE_UW;
   if constexpr (words || ((From == PAV_TYPE_D || From == PAV_TYPE_UD) && To == PAV_TYPE_F)) {
      if (insn.fast_step[0] == (words ? 2 : 4) && (insn.exec_size == 8 || insn.exec_size == 16))
         return insn.exec_size == 8 ? convert4_of<From, To, 8> : convert4_of<From, To, 16>;
   }
#endif
   return insn.fast_step[0] == REGION ? convert_of<From, To, false> : convert_of<From, To, true>;
}

fast_fn convert_handler(const ksim_eu_insn &insn)
{
   const unsigned from = insn.src[0].type, to = insn.dst.type;
   const bool to_d = to == PAV_TYPE_D;
   switch (from) {
   case PAV_TYPE_UB: return to_d ? convert_handler_for<PAV_TYPE_UB, PAV_TYPE_D>(insn) : convert_handler_for<PAV_TYPE_UB, PAV_TYPE_UD>(insn);
   case PAV_TYPE_B: return to_d ? convert_handler_for<PAV_TYPE_B, PAV_TYPE_D>(insn) : convert_handler_for<PAV_TYPE_B, PAV_TYPE_UD>(insn);
   case PAV_TYPE_UW:
      return to == PAV_TYPE_F ? convert_handler_for<PAV_TYPE_UW, PAV_TYPE_F>(insn)
             : to_d           ? convert_handler_for<PAV_TYPE_UW, PAV_TYPE_D>(insn)
                              : convert_handler_for<PAV_TYPE_UW, PAV_TYPE_UD>(insn);
   case PAV_TYPE_W:
      return to == PAV_TYPE_F ? convert_handler_for<PAV_TYPE_W, PAV_TYPE_F>(insn)
             : to_d           ? convert_handler_for<PAV_TYPE_W, PAV_TYPE_D>(insn)
                              : convert_handler_for<PAV_TYPE_W, PAV_TYPE_UD>(insn);
   case PAV_TYPE_D:
      return to == PAV_TYPE_F ? convert_handler_for<PAV_TYPE_D, PAV_TYPE_F>(insn) : nullptr;
   case PAV_TYPE_UD:
      return to == PAV_TYPE_F ? convert_handler_for<PAV_TYPE_UD, PAV_TYPE_F>(insn) : nullptr;
   case PAV_TYPE_F: return to_d ? convert_handler_for<PAV_TYPE_F, PAV_TYPE_D>(insn) : convert_handler_for<PAV_TYPE_F, PAV_TYPE_UD>(insn);
   case PAV_TYPE_HF: return to == PAV_TYPE_F ? convert_handler_for<PAV_TYPE_HF, PAV_TYPE_F>(insn) : nullptr;
   default: return nullptr;
   }
}

fast_fn copy_handler(const ksim_eu_insn &insn)
{
   const shape a = shape_of(insn, 0);
#if defined(__SSE2__)
   if (a != region && !(insn.exec_size % 4))
      return shaped_handler<copy_family>(a, immediate, insn.exec_size);
#endif
   static constexpr fast_fn by_shape[4] = {copy_of<immediate>, copy_of<scalar>, copy_of<contiguous>, copy_of<region>};
   return by_shape[a];
}

// Fused, as the general path computes it: src1 * src2 + src0.
bool mad_of(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled)
{
   return float_op<true>(t, insn, enabled, fused);
}

// The handler of a resolved form.
fast_fn handler(const ksim_eu_insn &insn)
{
   switch (insn.fast_form) {
   case copy: return copy_handler(insn);
   case add_f: return float_add_mul_handler<false>(insn);
   case mul_f: return float_add_mul_handler<true>(insn);
   case mad_f: return mad_of;
   case add_d: return dword_handler<add_op>(insn);
   case mul_d: return dword_handler<mul_op>(insn);
   case shl_d: return dword_handler<shl_op>(insn);
   case and_d: return dword_handler<and_op>(insn);
   case or_d: return dword_handler<or_op>(insn);
   case xor_d: return dword_handler<xor_op>(insn);
   case pln_f: return plane;
   case cmp_f:
   case cmp_d: return compare_handler(insn);
   case sel_f:
   case sel_d: return select;
   case csel_f: return conditional_select;
   case math_f: return math;
   case mov_w:
      return insn.src[0].file == PAV_IMMEDIATE_VALUE && (insn.src[0].type == PAV_TYPE_V || insn.src[0].type == PAV_TYPE_UV)
                ? word_vector_move
                : word_op;
   case add_w: return word_op;
   default: return convert_handler(insn);
   }
}

} // namespace

void resolve_fast_chain(ksim_eu_insn *first, const ksim_eu_insn &second)
{
   first->fast_chain_run = nullptr;
   first->fast_chain = 0;
   first->fast_chain_bytes = 0;
#if defined(__SSE2__)
   const auto add_mul = [](const ksim_eu_insn &i) {
      return i.fast && (i.fast_form == add_f || i.fast_form == mul_f) && !has_modifier(i) && !i.saturate;
   };
   if (!add_mul(*first) || !add_mul(second))
      return;
   // Four channels at a time over the same channels (no predicate, the same group and mask),
   // the first's source 0 and the second's contiguous, the second's the first's destination,
   // which both write.
   const unsigned n = first->exec_size;
   if (n % 4 || second.exec_size != n || first->group != second.group || first->no_mask != second.no_mask ||
       first->pred_control || second.pred_control || shape_of(*first, 0) != contiguous ||
       shape_of(second, 0) != contiguous || second.fast_src[0] != first->fast_dst || second.fast_dst != first->fast_dst)
      return;
   const shape b = shape_of(*first, 1), c = shape_of(second, 1);
   if (b == region || c == region)
      return;
   // The second's other source is read with the first's sources: it may not lie where the
   // first writes.
   if (c != immediate) {
      const uint32_t from = second.fast_src[1], to = from + (c == contiguous ? 4 * n : 4);
      if (from < first->fast_dst + 4 * n && first->fast_dst < to)
         return;
   }
   // The two, or the first and the second's chain.
   if (second.fast_chain >= 2 && second.fast_chain < CHAIN_MOST) {
      first->fast_chain = (uint8_t)(second.fast_chain + 1);
      first->fast_chain_bytes = (uint8_t)(first->size + second.fast_chain_bytes);
      first->fast_chain_run = n == 16 ? float_chain_of<16> : n == 8 ? float_chain_of<8> : float_chain_of<0>;
      return;
   }
   const bool m1 = first->fast_form == mul_f, m2 = second.fast_form == mul_f;
   first->fast_chain = 2;
   first->fast_chain_bytes = (uint8_t)(first->size + second.size);
   first->fast_chain_run = m1 ? (m2 ? shaped_handler<float_pair_family<true, true>>(b, c, n)
                                    : shaped_handler<float_pair_family<true, false>>(b, c, n))
                              : (m2 ? shaped_handler<float_pair_family<false, true>>(b, c, n)
                                    : shaped_handler<float_pair_family<false, false>>(b, c, n));
#else
   (void)second;
#endif
}

void resolve_fast_alu(ksim_eu_insn *insn)
{
   insn->fast_form = fast_alu_form(*insn);
   insn->fast = nullptr;
   if (insn->fast_form && resolve(insn))
      insn->fast = handler(*insn);
   if (!insn->fast)
      insn->fast_form = none;
   resolve_fast_channels(insn);
}

void resolve_fast_channels(ksim_eu_insn *insn)
{
   // alu_channels: sel and csel write every channel at the pointer, the others those whose
   // predicate holds; NoMask every channel of the range, else those of the range from the group.
   const bool selects = insn->opcode == PAV_OPCODE_SEL || insn->opcode == PAV_OPCODE_CSEL;
   const uint32_t range = insn->exec_size >= 32 ? UINT32_MAX : (1u << insn->exec_size) - 1;
   insn->fast_all = insn->no_mask ? UINT32_MAX : 0;
   insn->fast_shift = insn->no_mask || insn->group >= 32 ? 0 : insn->group;
   insn->fast_range = insn->no_mask || insn->group < 32 ? range : 0;
   insn->fast_predicated = !selects && insn->pred_control != 0;
}

} // namespace ksim::eu
