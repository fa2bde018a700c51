// The common ALU forms run straight over the register file, every enabled channel in one loop:
// moves of a dword type to itself, single-precision additions, multiplications, fused
// multiply-adds (mad) and plane interpolations (pln), dword additions, multiplications, shifts
// left and logic operations, and moves that widen bytes and words to dwords or convert between
// dwords and floats, with a destination of consecutive dwords in the general registers and
// sources that are contiguous (<8;8,1>) regions, scalars (<0;1,0>) or immediates, without
// source modifiers, saturation, condition modifier or accumulator write. The form is found
// when the instruction is decoded (ksim_eu_insn::fast). At run time a float operand,
// intermediate or result that is neither a normal number nor zero, a rounding mode other than
// to nearest, or an element outside the register file leaves the instruction to the general
// path (execute_alu): for every other case the two give the same bits (a sum or product of two
// floats rounded once to single precision is what the general path's double-precision value
// rounded to single precision is).
#include <math.h>
#include <string.h>

#include <bit>

#include "korva/sim/eu/eu_internal.h"

namespace ksim::eu {

namespace {

enum fast_form : uint8_t { none = 0, copy, add_f, mul_f, add_d, mul_d, shl_d, and_d, or_d, xor_d, pln_f, mad_f, widen, int_to_float, float_to_int };

bool dword_type(unsigned type, bool is_float)
{
   return is_float ? type == PAV_TYPE_F : type == PAV_TYPE_D || type == PAV_TYPE_UD;
}

// A source read as a contiguous region, a scalar or an immediate of the type.
bool plain_source(const ksim_eu_operand &o, bool is_float)
{
   if (!dword_type(o.type, is_float) || o.negate || o.abs)
      return false;
   if (o.file == PAV_IMMEDIATE_VALUE)
      return true;
   if (o.file != PAV_GENERAL_REGISTER_FILE || o.indirect)
      return false;
   const bool contiguous = o.hstride == 1 && o.width >= 1 && o.vstride == o.width;
   const bool scalar = o.vstride == 0 && o.hstride == 0;
   return contiguous || scalar;
}

// Whether a float's bits are a normal number or zero.
bool ordinary(uint32_t bits)
{
   const uint32_t exponent = bits >> 23 & 0xff;
   return exponent != 0xff && (exponent != 0 || (bits & 0x7fffff) == 0);
}

struct source_walk {
   const uint8_t *at = nullptr; // first element, or null for an immediate
   uint32_t step = 0;           // bytes from one channel's element to the next
   uint32_t imm = 0;
};

bool walk_of(const ksim_eu_thread &t, const ksim_eu_operand &o, unsigned exec_size, source_walk *w)
{
   if (o.file == PAV_IMMEDIATE_VALUE) {
      w->imm = (uint32_t)o.imm;
      return true;
   }
   uint32_t base = (uint32_t)o.nr * 32 + o.subnr;
   if (o.replicate) { // a three-source scalar: the element its swizzle names
      base += 4u * o.swizzle[0];
      w->step = 0;
   } else {
      w->step = o.hstride == 1 ? 4 : 0;
   }
   if (base + (exec_size - 1) * w->step + 4 > sizeof(t.grf))
      return false;
   w->at = t.grf + base;
   return true;
}

uint32_t element(const source_walk &w, unsigned c)
{
   if (!w.at)
      return w.imm;
   uint32_t v;
   memcpy(&v, w.at + c * w.step, 4);
   return v;
}

// A conversion's source: a contiguous region or a scalar in the general registers.
bool conversion_source(const ksim_eu_operand &o)
{
   if (o.file != PAV_GENERAL_REGISTER_FILE || o.indirect || o.negate || o.abs)
      return false;
   return (o.hstride == 1 && o.width >= 1 && o.vstride == o.width) || (o.vstride == 0 && o.hstride == 0);
}

// The conversions of a move: bytes and words to dwords, dwords to floats and floats to dwords.
uint8_t conversion_form(unsigned from, unsigned to)
{
   const bool to_dword = to == PAV_TYPE_D || to == PAV_TYPE_UD;
   if (to_dword && (from == PAV_TYPE_W || from == PAV_TYPE_UW || from == PAV_TYPE_B || from == PAV_TYPE_UB))
      return widen;
   if (to == PAV_TYPE_F && (from == PAV_TYPE_D || from == PAV_TYPE_UD))
      return int_to_float;
   if (to_dword && from == PAV_TYPE_F)
      return float_to_int;
   return none;
}

// The converted dword of an element: sign- or zero-extended, rounded to nearest, or truncated
// and clamped to the destination's range; false for a float that is not a normal number or
// zero (the general path flushes denormals and turns NaN into 0).
bool converted(const uint8_t *at, unsigned from, unsigned to, uint32_t *out)
{
   switch (from) {
   case PAV_TYPE_UB: *out = at[0]; return true;
   case PAV_TYPE_B: *out = (uint32_t)(int32_t)(int8_t)at[0]; return true;
   case PAV_TYPE_UW: {
      uint16_t v;
      memcpy(&v, at, 2);
      *out = v;
      return true;
   }
   case PAV_TYPE_W: {
      int16_t v;
      memcpy(&v, at, 2);
      *out = (uint32_t)(int32_t)v;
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

// mad of three float sources, each a scalar (replicated, one swizzle) or a contiguous region
// (identity swizzle, four channels a row), into every component of a float destination.
uint8_t mad_form(const ksim_eu_insn &insn)
{
   const ksim_eu_operand &d = insn.dst;
   if (!insn.three_src || !insn.align16 || insn.paired_lanes || insn.saturate || insn.cond_mod || insn.acc_write ||
       insn.num_srcs != 3 || d.file != PAV_GENERAL_REGISTER_FILE || d.indirect || d.type != PAV_TYPE_F ||
       d.writemask != 0xf)
      return none;
   for (const ksim_eu_operand &o : insn.src) {
      if (o.file != PAV_GENERAL_REGISTER_FILE || o.indirect || o.type != PAV_TYPE_F || o.negate || o.abs)
         return none;
      const bool scalar = o.replicate && o.swizzle[0] == o.swizzle[1] && o.swizzle[0] == o.swizzle[2] &&
                          o.swizzle[0] == o.swizzle[3];
      const bool contiguous = !o.replicate && o.vstride == 4 && o.swizzle[0] == 0 && o.swizzle[1] == 1 &&
                              o.swizzle[2] == 2 && o.swizzle[3] == 3;
      if (!scalar && !contiguous)
         return none;
   }
   return mad_f;
}

} // namespace

uint8_t fast_alu_form(const ksim_eu_insn &insn)
{
   if (insn.opcode == PAV_OPCODE_MAD)
      return mad_form(insn);
   if (insn.align16 || insn.three_src || insn.paired_lanes || insn.saturate || insn.cond_mod || insn.acc_write)
      return none;
   const ksim_eu_operand &d = insn.dst;
   if (d.file != PAV_GENERAL_REGISTER_FILE || d.indirect || (d.hstride != 1 && insn.exec_size != 1))
      return none;
   const bool is_float = d.type == PAV_TYPE_F;
   if (!dword_type(d.type, is_float))
      return none;
   uint8_t form;
   unsigned sources = 2;
   switch (insn.opcode) {
   case PAV_OPCODE_MOV:
      if (insn.src[0].type != d.type)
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
                         x.hstride == 1;
      return plain ? pln_f : none;
   }
   default: return none;
   }
   if (form == none || insn.num_srcs != sources)
      return none;
   for (unsigned n = 0; n < sources; n++)
      if (!plain_source(insn.src[n], is_float))
         return none;
   return form;
}

namespace {

bool convert(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t dest)
{
   const unsigned n = insn.exec_size;
   const ksim_eu_operand &o = insn.src[0];
   const uint32_t size = type_size(o.type), base = (uint32_t)o.nr * 32 + o.subnr;
   const uint32_t step = o.hstride == 1 ? size : 0;
   if (base + (n - 1) * step + size > sizeof(t->grf))
      return false;
   uint32_t out[32];
   uint32_t enabled = 0;
   for (unsigned c = 0; c < n; c++) {
      if (!channel_enabled(*t, insn, c))
         continue;
      enabled |= 1u << c;
      if (!converted(t->grf + base + c * step, o.type, insn.dst.type, &out[c]))
         return false;
   }
   for (unsigned c = 0; c < n; c++)
      if (enabled >> c & 1)
         memcpy(t->grf + dest + 4 * c, &out[c], 4);
   return true;
}

// pln: p0 x + p1 y + p3, each product and sum rounded to single precision in turn.
bool plane(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t dest)
{
   const unsigned n = insn.exec_size;
   const uint32_t coefficients = (uint32_t)insn.src[0].nr * 32 + insn.src[0].subnr;
   const uint32_t coordinates = (uint32_t)insn.src[1].nr * 32 + insn.src[1].subnr;
   if (coefficients + 16 > sizeof(t->grf) || coordinates + ((n - 1) / 8 * 2 + 1) * 32 + 32 > sizeof(t->grf))
      return false;
   uint32_t p[4];
   memcpy(p, t->grf + coefficients, 16);
   if (!ordinary(p[0]) || !ordinary(p[1]) || !ordinary(p[3]))
      return false;
   const float p0 = std::bit_cast<float>(p[0]), p1 = std::bit_cast<float>(p[1]), p3 = std::bit_cast<float>(p[3]);
   uint32_t out[32];
   uint32_t enabled = 0;
   for (unsigned c = 0; c < n; c++) {
      if (!channel_enabled(*t, insn, c))
         continue;
      enabled |= 1u << c;
      const uint32_t at = coordinates + c / 8 * 64 + c % 8 * 4;
      uint32_t xy[2];
      memcpy(&xy[0], t->grf + at, 4);
      memcpy(&xy[1], t->grf + at + 32, 4);
      if (!ordinary(xy[0]) || !ordinary(xy[1]))
         return false;
      const float px = p0 * std::bit_cast<float>(xy[0]), py = p1 * std::bit_cast<float>(xy[1]);
      const float sum = px + py, r = sum + p3;
      for (const float v : {px, py, sum, r})
         if (!ordinary(std::bit_cast<uint32_t>(v)))
            return false;
      out[c] = std::bit_cast<uint32_t>(r);
   }
   for (unsigned c = 0; c < n; c++)
      if (enabled >> c & 1)
         memcpy(t->grf + dest + 4 * c, &out[c], 4);
   return true;
}

} // namespace

bool execute_fast_alu(ksim_eu_thread *t, const ksim_eu_insn &insn)
{
   const unsigned n = insn.exec_size;
   const uint32_t dest = (uint32_t)insn.dst.nr * 32 + insn.dst.subnr;
   if (rounding_mode(*t) != 0 || dest + 4 * n > sizeof(t->grf))
      return false;
   if (insn.fast == pln_f)
      return plane(t, insn, dest);
   if (insn.fast >= widen)
      return convert(t, insn, dest);
   source_walk a, b, m;
   if (!walk_of(*t, insn.src[0], n, &a) || (insn.num_srcs > 1 && !walk_of(*t, insn.src[1], n, &b)) ||
       (insn.num_srcs > 2 && !walk_of(*t, insn.src[2], n, &m)))
      return false;
   // Sources are read for every channel before any is written.
   uint32_t out[32];
   uint32_t enabled = 0;
   for (unsigned c = 0; c < n; c++) {
      if (!channel_enabled(*t, insn, c))
         continue;
      enabled |= 1u << c;
      const uint32_t x = element(a, c);
      if (insn.fast == copy) {
         out[c] = x;
         continue;
      }
      const uint32_t y = element(b, c);
      switch (insn.fast) {
      case add_f:
      case mul_f: {
         if (!ordinary(x) || !ordinary(y))
            return false;
         const float fx = std::bit_cast<float>(x), fy = std::bit_cast<float>(y);
         out[c] = std::bit_cast<uint32_t>(insn.fast == add_f ? fx + fy : fx * fy);
         if (!ordinary(out[c]))
            return false;
         break;
      }
      case mad_f: {
         // Fused, as the general path computes it: src1 * src2 + src0.
         const uint32_t z = element(m, c);
         if (!ordinary(x) || !ordinary(y) || !ordinary(z))
            return false;
         out[c] = std::bit_cast<uint32_t>(fmaf(std::bit_cast<float>(y), std::bit_cast<float>(z), std::bit_cast<float>(x)));
         if (!ordinary(out[c]))
            return false;
         break;
      }
      case add_d: out[c] = x + y; break;
      case mul_d: out[c] = x * y; break;
      case shl_d: out[c] = x << (y & 31); break;
      case and_d: out[c] = x & y; break;
      case or_d: out[c] = x | y; break;
      default: out[c] = x ^ y; break;
      }
   }
   for (unsigned c = 0; c < n; c++)
      if (enabled >> c & 1)
         memcpy(t->grf + dest + 4 * c, &out[c], 4);
   return true;
}

} // namespace ksim::eu
