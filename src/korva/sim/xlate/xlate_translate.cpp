// The translator's front end: each decoded instruction of a kernel to a plan of host operations,
// or the reason the interpreter keeps it. It takes instructions of the common ALU forms the
// interpreter found when it decoded them (their operands' places in the register file resolved
// and bounds checked there), of the operations and operand shapes the code generator has:
// dword moves, float additions and multiplications (their sources with or without negate and
// absolute value, their results saturated or not), dword additions and multiplications (with
// or without modifiers), shifts left and logic operations without source modifiers, moves
// widening words or converting words, dwords and half floats to floats, moves of a vector
// immediate into words, comparisons of floats or of dwords of one type into the flags (and a
// destination or none), selections of floats or dwords by the flags or as the minimum or
// maximum, float multiply-adds where the host fuses them, plane interpolations and the math
// functions inv, sqrt, rsq and fdiv, over the channels of an execution size of four to sixteen,
// with or without the normal predicate, their sources constants, scalars or consecutive
// elements that the destination either leaves alone or lies on exactly, or regions it leaves
// alone; messages, whose
// handlers the code calls; every other common form, whose handler in the interpreter the
// code calls (op::common); and every other ALU instruction but those writing the thread's
// state registers, whose general path in the interpreter the code calls (op::general).
#include <string.h>

#include <algorithm>

#include "korva/sim/xlate/xlate_internal.h"

namespace ksim::xlate {

namespace {

// The fast_step of a source the interpreter reads through its region channel by channel.
constexpr uint8_t REGION = 0xff;

bool is_dword(unsigned type)
{
   return type == PAV_TYPE_D || type == PAV_TYPE_UD || type == PAV_TYPE_F;
}
// A dword integer's bits moved to either dword integer type are the same.
bool same_dword_bits(unsigned a, unsigned b)
{
   return a == b || ((a == PAV_TYPE_D || a == PAV_TYPE_UD) && (b == PAV_TYPE_D || b == PAV_TYPE_UD));
}
bool is_word(unsigned type)
{
   return type == PAV_TYPE_W || type == PAV_TYPE_UW;
}

// Whether a float's bits are a normal number or zero.
bool ordinary(uint32_t bits)
{
   const uint32_t exponent = bits >> 23 & 0xff;
   return exponent != 0xff && (exponent != 0 || (bits & 0x7fffff) == 0);
}

struct builder {
   front *f;
   // A 16-byte constant of four dwords (or eight words) appended to the constants, twice.
   uint32_t constant(const void *sixteen)
   {
      const uint32_t at = (uint32_t)f->constants.size();
      f->constants.resize(at + CONST_BYTES);
      for (uint32_t k = 0; k < CONST_BYTES; k += 16)
         memcpy(f->constants.data() + at + k, sixteen, 16);
      return at;
   }
   uint32_t broadcast(uint32_t v)
   {
      const uint32_t four[4] = {v, v, v, v};
      return constant(four);
   }
};

// Source n of a dword operation as a shape, or why it is none the generator takes; a float
// source's modifiers into the plan (an immediate's applied to its constant), and those of an
// integer source where `int_modifiers` (dword additions and multiplications: the low 32 bits
// of the value's absolute value and negation, an unsigned dword's absolute value itself).
const char *dword_source(const ksim_eu_insn &insn, unsigned n, bool is_float, builder *b, plan *p, source *out,
                         bool int_modifiers = false)
{
   const ksim_eu_operand &o = insn.src[n];
   if ((o.negate || o.abs) && !is_float && !int_modifiers)
      return "source modifier";
   const bool abs = o.abs && (is_float || o.type == PAV_TYPE_D);
   if (o.file == PAV_IMMEDIATE_VALUE) {
      uint32_t bits = (uint32_t)o.imm;
      if (is_float && !ordinary(bits))
         return "float immediate neither normal nor zero";
      if (is_float) {
         if (abs)
            bits &= 0x7fffffffu;
         if (o.negate)
            bits ^= 0x80000000u;
      } else {
         if (abs && (int32_t)bits < 0)
            bits = 0u - bits;
         if (o.negate)
            bits = 0u - bits;
      }
      out->kind = shape::constant;
      out->at = b->broadcast(bits);
      return nullptr;
   }
   p->negate |= (uint8_t)(o.negate << n);
   p->abs |= (uint8_t)(abs << n);
   if (insn.fast_step[n] == REGION) {
      if (!gathers())
         return "source region where the host does not insert dwords";
      *out = source{shape::region, insn.fast_src[n], o.vstride, o.width, o.hstride};
      return nullptr;
   }
   out->kind = insn.fast_step[n] == 0 ? shape::scalar : shape::contiguous;
   out->at = insn.fast_src[n];
   return nullptr;
}

// Whether [a, a + an) and [b, b + bn) share a byte.
bool overlap(uint32_t a, uint32_t an, uint32_t b, uint32_t bn)
{
   return a < b + bn && b < a + an;
}

// A source the destination's pieces, written one after another, would change before they are
// all read: one that lies on the destination's bytes but not exactly on them.
bool clobbered(const plan &p, const source &s, uint32_t src_bytes, uint32_t dst_bytes)
{
   if (s.kind == shape::constant)
      return false;
   if (s.kind == shape::region) { // any byte of its elements (the last channel's lies furthest on)
      uint32_t last = s.at;
      for (unsigned c = 0; c < dst_bytes / 4; c++)
         last = s.element(c) > last ? s.element(c) : last;
      return overlap(s.at, last + 4 - s.at, p.dst, dst_bytes);
   }
   if (s.kind == shape::scalar)
      return overlap(s.at, 4, p.dst, dst_bytes);
   return !(s.at == p.dst && src_bytes == dst_bytes) && overlap(s.at, src_bytes, p.dst, dst_bytes);
}

// The normal predicate's first flag bit and sense into the plan, or why it is none the code
// reads (a predicate of channel groups, or one past the flags).
const char *normal_predicate(const ksim_eu_insn &insn, plan *p)
{
   if (insn.pred_control != 1)
      return "predicate of a channel group";
   const unsigned first = insn.flag_reg * 32u + insn.flag_subreg * 16u + insn.group;
   if (first >= 64)
      return "predicate past the flags";
   p->pred_inverse = insn.pred_inverse;
   p->flag_first = (uint8_t)first;
   return nullptr;
}

bool is_float_type(unsigned type)
{
   return type == PAV_TYPE_F || type == PAV_TYPE_DF || type == PAV_TYPE_HF || type == PAV_TYPE_VF;
}

// What of an ALU instruction keeps it out of the interpreter's common forms, as far as the
// stats tell it (the first of these it has).
const char *uncommon(const ksim_eu_insn &insn)
{
   if (insn.saturate)
      return "no common form: saturation";
   for (unsigned s = 0; s < insn.num_srcs && s < 3; s++)
      if ((insn.src[s].negate || insn.src[s].abs) && is_float_type(insn.src[s].type))
         return "no common form: float source modifier";
   if (insn.acc_write)
      return "no common form: accumulator write";
   if (insn.dst.file == PAV_ARCHITECTURE_REGISTER_FILE && (insn.dst.nr & 0xf0) != 0)
      return "no common form: architecture register";
   if (insn.dst.type == PAV_TYPE_DF || insn.dst.type == PAV_TYPE_HF || insn.dst.type == PAV_TYPE_Q ||
       insn.dst.type == PAV_TYPE_UQ || insn.dst.type == PAV_TYPE_B || insn.dst.type == PAV_TYPE_UB)
      return "no common form: destination type";
   if (insn.dst.indirect || insn.src[0].indirect || insn.src[1].indirect)
      return "no common form: indirect register";
   if (insn.dst.hstride != 1 && insn.exec_size != 1 && !insn.align16)
      return "no common form: destination region";
   if (insn.align16)
      return "no common form: align16";
   if (insn.cond_mod && insn.opcode != PAV_OPCODE_MATH)
      return "no common form: condition modifier";
   return "no common form";
}

// Whether a destination is one the interpreter's general path writes from a translated run
// alike: not an architecture register other than null, the address register, the accumulator
// and the flags (the control register sets the rounding the code assumes, the others are the
// thread's state). Every source is (ksim_xlate_general moves the thread's pointer to an
// instruction that reads the channel enables or the instruction pointer).
bool general_destination(const ksim_eu_operand &o)
{
   if (o.file != PAV_ARCHITECTURE_REGISTER_FILE)
      return true;
   const unsigned kind = o.nr & 0xf0;
   return kind == 0x00 || kind == 0x10 || kind == 0x20 || kind == 0x30;
}

// An instruction without a common form that the code runs through the interpreter's general
// path (ksim_xlate_general), or nothing for a nop; false for flow, waits, messages and
// instructions whose destination the path cannot write from a translated run.
bool general_form(const ksim_eu_insn &insn, plan *p)
{
   switch (insn.opcode) {
   case PAV_OPCODE_IF: case PAV_OPCODE_ELSE: case PAV_OPCODE_ENDIF: case PAV_OPCODE_WHILE:
   case PAV_OPCODE_BREAK: case PAV_OPCODE_CONTINUE: case PAV_OPCODE_HALT: case PAV_OPCODE_JMPI:
   case PAV_OPCODE_GOTO: case PAV_OPCODE_CALL: case PAV_OPCODE_CALLA: case PAV_OPCODE_RET:
   case PAV_OPCODE_WAIT: case PAV_OPCODE_SEND: case PAV_OPCODE_SENDC:
      return false;
   case PAV_OPCODE_NOP:
      p->what = op::nop;
      return true;
   default:
      break;
   }
   if (insn.opcode < 0 || !general_destination(insn.dst))
      return false;
   p->what = op::general;
   return true;
}

// A float addition, multiplication, multiply-add, minimum or maximum, comparison or math
// function whose float source modifiers alone keep it out of the common forms (or a
// conversion of a dword integer to a float whose source modifiers do), with its
// operands' places resolved as the common form of it without them would have them (its
// handler then the form's, which the code never calls: the code applies the modifiers itself).
bool resolved_with_modifiers(const ksim_eu_insn &insn, ksim_eu_insn *out)
{
   bool conversion = false;
   switch (insn.opcode) {
   case PAV_OPCODE_ADD: case PAV_OPCODE_MUL: case PAV_OPCODE_MAD: case PAV_OPCODE_CMP: case PAV_OPCODE_CMPN:
   case PAV_OPCODE_MATH:
      break;
   case PAV_OPCODE_MOV: // a dword integer's negated or absolute value converted to a float
      conversion = insn.dst.type == PAV_TYPE_F && insn.num_srcs == 1 &&
                   (insn.src[0].type == PAV_TYPE_D || insn.src[0].type == PAV_TYPE_UD) &&
                   insn.src[0].file == PAV_GENERAL_REGISTER_FILE;
      if (!conversion)
         return false;
      break;
   case PAV_OPCODE_SEL: // a minimum or maximum (a selection by the flags moves the bits)
      if (insn.pred_control)
         return false;
      break;
   default:
      return false;
   }
   if (insn.dst.type != PAV_TYPE_F && insn.opcode != PAV_OPCODE_CMP && insn.opcode != PAV_OPCODE_CMPN)
      return false;
   bool modifiers = false;
   *out = insn;
   for (unsigned s = 0; s < insn.num_srcs && s < 3; s++) {
      if (insn.src[s].type != PAV_TYPE_F && !conversion)
         return false;
      modifiers |= insn.src[s].negate || insn.src[s].abs;
      out->src[s].negate = out->src[s].abs = false;
   }
   if (!modifiers)
      return false;
   ksim::eu::resolve_fast_alu(out);
   if (!out->fast)
      return false;
   for (unsigned s = 0; s < insn.num_srcs && s < 3; s++) {
      out->src[s].negate = insn.src[s].negate;
      out->src[s].abs = insn.src[s].abs;
   }
   return true;
}

// A float addition or multiplication of align16 (the vec4 stages of 7 and 7.5: rows of four
// channels, each source's swizzle, the destination's writemask), of four or eight channels, its
// sources registers (their modifiers applied as the code reads them), gathered lane by lane;
// false where it is none such.
bool align16_float(const ksim_eu_insn &insn, builder *b, plan *p)
{
   if (!insn.align16 || insn.paired_lanes || insn.three_src || (insn.opcode != PAV_OPCODE_ADD && insn.opcode != PAV_OPCODE_MUL) ||
       insn.num_srcs != 2 || insn.cond_mod || insn.acc_write || (insn.exec_size != 4 && insn.exec_size != 8) ||
       insn.pred_control > 1 || !gathers())
      return false;
   const ksim_eu_operand &d = insn.dst;
   if (d.type != PAV_TYPE_F || d.file != PAV_GENERAL_REGISTER_FILE || d.indirect || !d.writemask)
      return false;
   const unsigned n = insn.exec_size;
   const uint32_t dst = (uint32_t)d.nr * 32 + d.subnr;
   if (dst % 4 || dst + 4 * n > sizeof(ksim_eu_thread::grf))
      return false;
   *p = plan();
   p->what = insn.opcode == PAV_OPCODE_ADD ? op::add_f : op::mul_f;
   p->dst = (uint16_t)dst;
   p->pieces = (uint8_t)(n / 4);
   p->sources = 2;
   p->saturate = insn.saturate;
   for (unsigned s = 0; s < 2; s++) {
      const ksim_eu_operand &o = insn.src[s];
      if (o.type != PAV_TYPE_F || o.file != PAV_GENERAL_REGISTER_FILE || o.indirect)
         return false;
      source &src = p->src[s];
      src.kind = shape::region;
      src.swizzled = true;
      src.at = (uint32_t)o.nr * 32 + o.subnr;
      src.vstride = o.replicate ? 0 : o.vstride;
      for (unsigned k = 0; k < 4; k++)
         src.swizzle[k] = o.swizzle[k];
      if (src.at % 4)
         return false;
      for (unsigned c = 0; c < n; c++)
         if (src.element(c) + 4 > sizeof(ksim_eu_thread::grf))
            return false;
      p->negate |= (uint8_t)(o.negate << s);
      p->abs |= (uint8_t)(o.abs << s);
      if (clobbered(*p, src, 4 * n, 4 * n))
         return false;
   }
   if (insn.pred_control) {
      if (normal_predicate(insn, p))
         return false;
      p->predicated = true;
   }
   // The channels as the interpreter's: NoMask every one of the range, else those of the range
   // from the group; the writemask's components left out.
   const uint32_t range = (1u << n) - 1;
   p->all = insn.no_mask ? UINT32_MAX : 0;
   p->channel_shift = insn.no_mask || insn.group >= 32 ? 0 : (uint8_t)insn.group;
   p->range = insn.no_mask || insn.group < 32 ? range : 0;
   uint32_t components = 0;
   for (unsigned c = 0; c < n; c++)
      components |= (uint32_t)(d.writemask >> (c % 4) & 1) << c;
   p->range &= components;
   p->through_mask = true;
   (void)b;
   return true;
}

// The byte in the register file of channel c's element of a direct source, as the interpreter
// finds it (align1 regions, align16 rows and swizzles), for elements of `size` bytes.
uint32_t direct_element(const ksim_eu_insn &insn, const ksim_eu_operand &o, unsigned c, unsigned size)
{
   const uint32_t base = (uint32_t)o.nr * 32 + o.subnr;
   if (insn.align16)
      return base + ((o.replicate ? 0 : c / 4) * o.vstride + o.swizzle[c % 4]) * size;
   return base + ((c / o.width) * o.vstride + (c % o.width) * o.hstride) * size;
}

// A half-float addition, multiplication or multiply-add of eight or sixteen channels whose
// destination is consecutive halves, its sources immediates, scalars or consecutive halves
// (modifiers applied as read), where the host converts halves (and fuses, for mad); false
// where it is none such.
bool half_float(const ksim_eu_insn &insn, builder *b, plan *p)
{
   const bool mad = insn.opcode == PAV_OPCODE_MAD;
   if ((insn.opcode != PAV_OPCODE_ADD && insn.opcode != PAV_OPCODE_MUL && !mad) || insn.num_srcs != (mad ? 3u : 2u) ||
       insn.saturate || insn.cond_mod || insn.acc_write || insn.paired_lanes || insn.pred_control > 1 ||
       (insn.exec_size != 8 && insn.exec_size != 16) || !converts_halves() || (mad && !fuses()))
      return false;
   const ksim_eu_operand &d = insn.dst;
   const unsigned n = insn.exec_size;
   if (d.type != PAV_TYPE_HF || d.file != PAV_GENERAL_REGISTER_FILE || d.indirect ||
       (insn.align16 ? d.writemask != 0xf : d.hstride != 1))
      return false;
   const uint32_t dst = (uint32_t)d.nr * 32 + d.subnr;
   if (dst % 2 || dst + 2 * n > sizeof(ksim_eu_thread::grf))
      return false;
   *p = plan();
   p->what = mad ? op::mad_hf : insn.opcode == PAV_OPCODE_ADD ? op::add_hf : op::mul_hf;
   p->dst = (uint16_t)dst;
   p->pieces = (uint8_t)(n / 8);
   p->sources = (uint8_t)insn.num_srcs;
   for (unsigned s = 0; s < insn.num_srcs; s++) {
      const ksim_eu_operand &o = insn.src[s];
      if (o.type != PAV_TYPE_HF)
         return false;
      source &src = p->src[s];
      if (o.file == PAV_IMMEDIATE_VALUE) {
         uint16_t h = (uint16_t)o.imm;
         if (o.abs)
            h &= 0x7fff;
         if (o.negate)
            h ^= 0x8000;
         uint16_t eight[8];
         for (unsigned k = 0; k < 8; k++)
            eight[k] = h;
         src = {shape::constant, b->constant(eight)};
         continue;
      }
      if (o.file != PAV_GENERAL_REGISTER_FILE || o.indirect)
         return false;
      const uint32_t first = direct_element(insn, o, 0, 2);
      bool scalar = true, consecutive = true;
      for (unsigned c = 0; c < n; c++) {
         const uint32_t at = direct_element(insn, o, c, 2);
         scalar &= at == first;
         consecutive &= at == first + 2 * c;
         if (at + 2 > sizeof(ksim_eu_thread::grf))
            return false;
      }
      if (!scalar && !consecutive)
         return false;
      src = {scalar ? shape::scalar : shape::contiguous, first};
      p->negate |= (uint8_t)(o.negate << s);
      p->abs |= (uint8_t)(o.abs << s);
   }
   if (insn.pred_control) {
      if (normal_predicate(insn, p))
         return false;
      p->predicated = true;
   }
   p->all = insn.fast_all;
   p->range = insn.fast_range;
   p->channel_shift = insn.fast_shift;
   return true;
}

// A move into consecutive halves of eight or sixteen channels: of halves as they are (their
// bits, as the interpreter copies them) or of floats rounded to nearest (where the host
// converts halves), from an immediate, a scalar or consecutive elements; false where it is
// none such.
bool half_move(const ksim_eu_insn &insn, builder *b, plan *p)
{
   const ksim_eu_operand &d = insn.dst, &o = insn.src[0];
   const unsigned n = insn.exec_size;
   if (insn.opcode != PAV_OPCODE_MOV || insn.num_srcs != 1 || insn.saturate || insn.cond_mod || insn.acc_write ||
       insn.paired_lanes || insn.pred_control > 1 || (n != 8 && n != 16) || d.type != PAV_TYPE_HF ||
       d.file != PAV_GENERAL_REGISTER_FILE || d.indirect || (insn.align16 ? d.writemask != 0xf : d.hstride != 1))
      return false;
   const bool copy = o.type == PAV_TYPE_HF;
   if ((!copy && (o.type != PAV_TYPE_F || !converts_halves())) || (copy && (o.negate || o.abs)))
      return false;
   const uint32_t dst = (uint32_t)d.nr * 32 + d.subnr;
   if (dst % 2 || dst + 2 * n > sizeof(ksim_eu_thread::grf))
      return false;
   *p = plan();
   p->what = copy ? op::copy_words : op::f_to_hf;
   p->dst = (uint16_t)dst;
   p->pieces = (uint8_t)(n / 8);
   p->sources = 1;
   const unsigned size = copy ? 2 : 4;
   source &src = p->src[0];
   if (o.file == PAV_IMMEDIATE_VALUE) {
      if (copy) {
         uint16_t eight[8];
         for (unsigned k = 0; k < 8; k++)
            eight[k] = (uint16_t)o.imm;
         src = {shape::constant, b->constant(eight)};
      } else {
         uint32_t bits = (uint32_t)o.imm;
         if (!ordinary(bits))
            return false;
         if (o.abs)
            bits &= 0x7fffffffu;
         if (o.negate)
            bits ^= 0x80000000u;
         src = {shape::constant, b->broadcast(bits)};
      }
   } else {
      if (o.file != PAV_GENERAL_REGISTER_FILE || o.indirect)
         return false;
      const uint32_t first = direct_element(insn, o, 0, size);
      bool scalar = true, consecutive = true;
      for (unsigned c = 0; c < n; c++) {
         const uint32_t at = direct_element(insn, o, c, size);
         scalar &= at == first;
         consecutive &= at == first + size * c;
         if (at + size > sizeof(ksim_eu_thread::grf))
            return false;
      }
      if (!scalar && !consecutive)
         return false;
      src = {scalar ? shape::scalar : shape::contiguous, first};
      // Consecutive halves are read a piece at a time: apart from the destination or on it.
      if (copy && consecutive && clobbered(*p, src, 2 * n, 2 * n))
         return false;
      p->negate = o.negate;
      p->abs = o.abs;
   }
   if (insn.pred_control) {
      if (normal_predicate(insn, p))
         return false;
      p->predicated = true;
   }
   p->all = insn.fast_all;
   p->range = insn.fast_range;
   p->channel_shift = insn.fast_shift;
   return true;
}

// The flow instructions: the channels' pointers and the thread's, moved by the interpreter's
// handler of each; and `wait`, which the handler moves past or leaves the thread waiting at.
bool is_flow(const ksim_eu_insn &insn)
{
   switch (insn.opcode) {
   case PAV_OPCODE_IF: case PAV_OPCODE_ELSE: case PAV_OPCODE_ENDIF: case PAV_OPCODE_WHILE:
   case PAV_OPCODE_BREAK: case PAV_OPCODE_CONTINUE: case PAV_OPCODE_HALT: case PAV_OPCODE_GOTO:
   case PAV_OPCODE_JMPI: case PAV_OPCODE_CALL: case PAV_OPCODE_CALLA: case PAV_OPCODE_RET:
   case PAV_OPCODE_WAIT:
      return true;
   default:
      return false;
   }
}

const char *plan_of(const ksim_eu_insn &insn, builder *b, plan *p)
{
   if (!insn.fast && (insn.opcode == PAV_OPCODE_SEND || insn.opcode == PAV_OPCODE_SENDC)) {
      // The message's handler is called from the code, as the interpreter calls it.
      p->what = op::send;
      return nullptr;
   }
   if (!insn.fast && is_flow(insn)) {
      // The interpreter's flow handler is called from the code; the run ends there and goes
      // on at the instruction the thread's pointer lands on.
      p->what = op::flow;
      return nullptr;
   }
   if (!insn.fast)
      return uncommon(insn);
   // Saturation of float additions, multiplications and multiply-adds (below).
   if (insn.saturate && insn.opcode != PAV_OPCODE_ADD && insn.opcode != PAV_OPCODE_MUL && insn.opcode != PAV_OPCODE_MAD &&
       insn.opcode != PAV_OPCODE_MATH)
      return "saturation";
   p->saturate = insn.saturate;
   if (insn.fast_predicated) {
      if (const char *why = normal_predicate(insn, p))
         return why;
      p->predicated = true;
   }
   p->all = insn.fast_all;
   p->range = insn.fast_range;
   p->channel_shift = insn.fast_shift;
   // A dword move of one or two channels runs channel by channel.
   if (insn.opcode == PAV_OPCODE_MOV && insn.exec_size < 4 && same_dword_bits(insn.src[0].type, insn.dst.type) &&
       is_dword(insn.dst.type)) {
      p->small = insn.exec_size;
      p->sources = 1;
      p->dst = insn.fast_dst;
      if (const char *why = dword_source(insn, 0, false, b, p, &p->src[0]))
         return why;
      if (clobbered(*p, p->src[0], 4u * p->small, 4u * p->small))
         return "overlapping operands";
      return nullptr;
   }
   if (insn.exec_size < 4 || insn.exec_size % 4)
      return "execution size below four";
   if (insn.exec_size > 16)
      return "execution size above sixteen";
   const unsigned dt = insn.dst.type, st = insn.src[0].type;
   p->dst = insn.fast_dst;
   const unsigned n = insn.exec_size;
   uint32_t src_bytes = 4 * n, dst_bytes = 4 * n;
   p->pieces = (uint8_t)(dst_bytes / 16);
   switch (insn.opcode) {
   case PAV_OPCODE_MOV:
      p->sources = 1;
      if (is_word(dt) && is_word(st)) {
         // Words moved as they are (a word integer to either signedness), from an immediate, a
         // scalar or consecutive words.
         if (insn.src[0].negate || insn.src[0].abs)
            return "word move with a source modifier";
         if (n % 8)
            return "execution size below eight";
         p->what = op::copy_words;
         p->pieces = (uint8_t)(2 * n / 16);
         if (insn.src[0].file == PAV_IMMEDIATE_VALUE) {
            uint16_t w[8];
            for (unsigned k = 0; k < 8; k++)
               w[k] = (uint16_t)insn.src[0].imm;
            p->src[0] = {shape::constant, b->constant(w)};
            return nullptr;
         }
         if (insn.src[0].file != PAV_GENERAL_REGISTER_FILE || (insn.fast_step[0] != 0 && insn.fast_step[0] != 2))
            return "word move of a region";
         p->src[0] = {insn.fast_step[0] ? shape::contiguous : shape::scalar, insn.fast_src[0]};
         // A scalar is read once, before any piece is written; consecutive words lie apart from
         // the destination or exactly on it.
         if (p->src[0].kind == shape::contiguous && clobbered(*p, p->src[0], 2 * n, 2 * n))
            return "overlapping operands";
         return nullptr;
      }
      if (is_word(dt)) {
         if (insn.src[0].file != PAV_IMMEDIATE_VALUE || (st != PAV_TYPE_V && st != PAV_TYPE_UV))
            return "word move";
         if (n % 8)
            return "execution size below eight";
         uint16_t w[8];
         for (unsigned k = 0; k < 8; k++) {
            const uint32_t nibble = (uint32_t)(insn.src[0].imm >> (4 * k) & 0xf);
            w[k] = (uint16_t)(st == PAV_TYPE_V && nibble >= 8 ? nibble - 16 : nibble);
         }
         p->what = op::move_words;
         p->src[0] = {shape::constant, b->constant(w)};
         p->pieces = (uint8_t)(2 * n / 16);
         return nullptr;
      }
      if (same_dword_bits(st, dt) && is_dword(dt)) {
         p->what = op::copy;
         if (const char *why = dword_source(insn, 0, false, b, p, &p->src[0]))
            return why;
         break;
      }
      if (st == PAV_TYPE_HF && dt == PAV_TYPE_F && insn.src[0].file == PAV_GENERAL_REGISTER_FILE &&
          insn.fast_step[0] == REGION && insn.src[0].hstride == 2 && insn.src[0].vstride == 2 * insn.src[0].width &&
          insn.fast_src[0] + 4u * n <= sizeof(ksim_eu_thread::grf)) {
         // Halves two apart: each channel's the low word of a dword from the first on (the
         // dwords read whole, in the register file).
         if (!converts_halves())
            return "half floats where the host does not convert them";
         p->what = op::hf_to_f;
         p->strided = true;
         p->src[0] = {shape::contiguous, insn.fast_src[0]};
         if (clobbered(*p, p->src[0], dst_bytes, dst_bytes))
            return "overlapping operands";
         return nullptr;
      }
      if (dt == PAV_TYPE_F && (st == PAV_TYPE_D || st == PAV_TYPE_UD) && insn.src[0].file == PAV_GENERAL_REGISTER_FILE &&
          (insn.fast_step[0] == 0 || (insn.fast_step[0] == REGION && gathers()))) {
         // Dwords of a scalar or a region (gathered) to floats (negated or absolute values
         // converted: the sign of the converted float, see op::d_to_f).
         p->what = st == PAV_TYPE_D ? op::d_to_f : op::ud_to_f;
         if (const char *why = dword_source(insn, 0, false, b, p, &p->src[0], true))
            return why;
         break;
      }
      if (is_word(st) && (dt == PAV_TYPE_F || dt == PAV_TYPE_D || dt == PAV_TYPE_UD) &&
          insn.src[0].file == PAV_GENERAL_REGISTER_FILE && insn.fast_step[0] == REGION && insn.src[0].hstride == 2 &&
          insn.src[0].vstride == 2 * insn.src[0].width && insn.fast_src[0] + 4u * n <= sizeof(ksim_eu_thread::grf)) {
         // Words every other word: each channel's the first word of a dword from the first on
         // (the dwords read whole, in the register file).
         const bool is_signed = st == PAV_TYPE_W;
         p->what = dt == PAV_TYPE_F ? (is_signed ? op::w_to_f : op::uw_to_f) : (is_signed ? op::widen_w : op::widen_uw);
         p->strided = true;
         p->src[0] = {shape::contiguous, insn.fast_src[0]};
         if (clobbered(*p, p->src[0], dst_bytes, dst_bytes))
            return "overlapping operands";
         return nullptr;
      }
      if ((st == PAV_TYPE_B || st == PAV_TYPE_UB) && (dt == PAV_TYPE_D || dt == PAV_TYPE_UD) &&
          insn.src[0].file == PAV_GENERAL_REGISTER_FILE && !insn.src[0].negate && !insn.src[0].abs &&
          insn.fast_step[0] == REGION && insn.src[0].hstride == 4 && insn.src[0].vstride == 4 * insn.src[0].width &&
          insn.fast_src[0] % 4 == 0 && insn.fast_src[0] + 4u * n <= sizeof(ksim_eu_thread::grf)) {
         // Bytes every fourth byte to dwords: each channel's the first byte of a dword from the
         // first on (the dwords read whole, in the register file).
         const bool is_signed = st == PAV_TYPE_B;
         p->what = is_signed ? op::widen_w : op::widen_uw;
         p->strided = p->bytes_of_dwords = true;
         p->src[0] = {shape::contiguous, insn.fast_src[0]};
         if (clobbered(*p, p->src[0], dst_bytes, dst_bytes))
            return "overlapping operands";
         return nullptr;
      }
      if (insn.src[0].file != PAV_GENERAL_REGISTER_FILE || insn.fast_step[0] != ksim::eu::type_size(st))
         return "conversion of a source that is not consecutive elements";
      p->src[0] = {shape::contiguous, insn.fast_src[0]};
      if (st == PAV_TYPE_HF && dt == PAV_TYPE_F) {
         if (!converts_halves())
            return "half floats where the host does not convert them";
         p->what = op::hf_to_f;
         if (overlap(p->src[0].at, 2 * n, p->dst, dst_bytes))
            return "overlapping operands";
         return nullptr;
      }
      if (is_word(st)) {
         if (n % 8)
            return "execution size below eight";
         src_bytes = 2 * n;
         if (dt == PAV_TYPE_F)
            p->what = st == PAV_TYPE_W ? op::w_to_f : op::uw_to_f;
         else if (dt == PAV_TYPE_D || dt == PAV_TYPE_UD)
            p->what = st == PAV_TYPE_W ? op::widen_w : op::widen_uw;
         else
            return "conversion";
         // The words are read eight at a time, into two pieces of the destination.
         if (overlap(p->src[0].at, src_bytes, p->dst, dst_bytes))
            return "overlapping operands";
         return nullptr;
      }
      if (dt == PAV_TYPE_F && (st == PAV_TYPE_D || st == PAV_TYPE_UD)) {
         p->what = st == PAV_TYPE_D ? op::d_to_f : op::ud_to_f;
         p->negate = insn.src[0].negate;
         p->abs = insn.src[0].abs && st == PAV_TYPE_D;
         break;
      }
      return "conversion";
   case PAV_OPCODE_CMP: case PAV_OPCODE_CMPN: {
      if (insn.cond_mod < PAV_CONDITIONAL_Z || insn.cond_mod > PAV_CONDITIONAL_LE || insn.num_srcs != 2)
         return "condition";
      const bool is_float = st == PAV_TYPE_F;
      if (!is_float && (st != insn.src[1].type || !is_dword(st)))
         return "comparison of mixed types";
      const unsigned first = insn.flag_reg * 32u + insn.flag_subreg * 16u + insn.group;
      if (first >= 64 || first % 32 + n > 32)
         return "flags across registers";
      p->what = is_float ? op::cmp_f : op::cmp_d;
      p->cond = insn.cond_mod;
      p->unsigned_dwords = st == PAV_TYPE_UD;
      p->flag_word = (uint8_t)(first / 32);
      p->flag_shift = (uint8_t)(first % 32);
      p->to_register = insn.dst.file == PAV_GENERAL_REGISTER_FILE;
      p->sources = 2;
      for (unsigned s = 0; s < 2; s++)
         if (const char *why = dword_source(insn, s, is_float, b, p, &p->src[s]))
            return why;
      if (!p->to_register)
         return nullptr;
      break;
   }
   case PAV_OPCODE_PLN: {
      // The coefficients (dwords 0, 1 and 3 from source 0's start) and the coordinates (x, then
      // y, a register each per eight channels) as the common form found them; the destination
      // apart from both.
      if (dt != PAV_TYPE_F || n % 8)
         return "plane of other types or sizes";
      p->what = op::pln_f;
      p->sources = 2;
      p->src[0] = {shape::scalar, insn.fast_src[0]};
      p->src[1] = {shape::contiguous, insn.fast_src[1]};
      if (overlap(p->dst, dst_bytes, insn.fast_src[0], 16) ||
          overlap(p->dst, dst_bytes, insn.fast_src[1], 64 * ((n + 7) / 8)))
         return "overlapping operands";
      return nullptr;
   }
   case PAV_OPCODE_MATH: {
      // The functions whose host results are the interpreter's bits: a float quotient or square
      // root rounded to double precision and then to single is the one rounded once to single
      // (53 bits are more than twice 24 and two), so that the host's single-precision division
      // and square root give them; rsq is the interpreter's own double-precision steps.
      const unsigned fn = insn.cond_mod;
      if (dt != PAV_TYPE_F)
         return "math of other types";
      if (fn != PAV_MATH_INV && fn != PAV_MATH_SQRT && fn != PAV_MATH_RSQ && fn != PAV_MATH_FDIV)
         return fn == PAV_MATH_LOG ? "log" : fn == PAV_MATH_EXP ? "exp" : fn == PAV_MATH_SIN ? "sin"
                : fn == PAV_MATH_COS ? "cos" : fn == PAV_MATH_POW ? "pow" : "math function";
      p->what = op::math_f;
      p->function = (uint8_t)fn;
      p->sources = fn == PAV_MATH_FDIV ? 2 : 1;
      for (unsigned s = 0; s < p->sources; s++)
         if (const char *why = dword_source(insn, s, true, b, p, &p->src[s]))
            return why;
      break;
   }
   case PAV_OPCODE_MAD: {
      if (dt != PAV_TYPE_F || insn.num_srcs != 3)
         return "three-source form";
      if (!fuses())
         return "multiply-add where the host does not fuse them";
      p->what = op::mad_f;
      p->sources = 3;
      for (unsigned s = 0; s < 3; s++)
         if (insn.src[s].type != PAV_TYPE_F)
            return "three-source form";
         else if (const char *why = dword_source(insn, s, true, b, p, &p->src[s]))
            return why;
      break;
   }
   case PAV_OPCODE_SEL: {
      // The common form has the predicate choose (without a condition) or, without a
      // predicate, the condition take the minimum or maximum.
      const bool is_float = dt == PAV_TYPE_F;
      if (!is_dword(dt) || st != dt || insn.src[1].type != dt || insn.num_srcs != 2)
         return "selection of other types";
      p->what = is_float ? op::sel_f : op::sel_d;
      p->unsigned_dwords = dt == PAV_TYPE_UD;
      p->cond = insn.cond_mod;
      if (insn.pred_control) {
         if (const char *why = normal_predicate(insn, p))
            return why;
         p->by_flags = true;
      } else if (p->cond != PAV_CONDITIONAL_L && p->cond != PAV_CONDITIONAL_LE && p->cond != PAV_CONDITIONAL_G &&
                 p->cond != PAV_CONDITIONAL_GE) {
         return "condition";
      }
      p->sources = 2;
      for (unsigned s = 0; s < 2; s++)
         if (const char *why = dword_source(insn, s, is_float, b, p, &p->src[s]))
            return why;
      break;
   }
   case PAV_OPCODE_ADD: case PAV_OPCODE_MUL: case PAV_OPCODE_SHL:
   case PAV_OPCODE_AND: case PAV_OPCODE_OR: case PAV_OPCODE_XOR: {
      if (!is_dword(dt) || insn.num_srcs != 2)
         return "word or other type";
      const bool is_float = dt == PAV_TYPE_F;
      if (is_float && insn.opcode != PAV_OPCODE_ADD && insn.opcode != PAV_OPCODE_MUL)
         return "float operation";
      p->sources = 2;
      const bool int_modifiers = insn.opcode == PAV_OPCODE_ADD || insn.opcode == PAV_OPCODE_MUL;
      for (unsigned s = 0; s < 2; s++)
         if (const char *why = dword_source(insn, s, is_float, b, p, &p->src[s], int_modifiers))
            return why;
      switch (insn.opcode) {
      case PAV_OPCODE_ADD: p->what = is_float ? op::add_f : op::add_d; break;
      case PAV_OPCODE_MUL: p->what = is_float ? op::mul_f : op::mul_d; break;
      case PAV_OPCODE_AND: p->what = op::and_d; break;
      case PAV_OPCODE_OR: p->what = op::or_d; break;
      case PAV_OPCODE_XOR: p->what = op::xor_d; break;
      default:
         p->what = op::shl_d;
         if (p->src[1].kind == shape::contiguous || p->src[1].kind == shape::region)
            return "shift by a count of each channel";
         if (insn.src[1].file == PAV_IMMEDIATE_VALUE) {
            p->shift = (uint8_t)(insn.src[1].imm & 31);
         } else {
            p->shift = UINT8_MAX; // the scalar's count, at run time
         }
         break;
      }
      break;
   }
   default:
      return "form the generator has not";
   }
   for (unsigned s = 0; s < p->sources; s++)
      if (clobbered(*p, p->src[s], src_bytes, dst_bytes))
         return "overlapping operands";
   if (p->saturate && p->what != op::add_f && p->what != op::mul_f && p->what != op::mad_f && p->what != op::math_f)
      return "saturation";
   return nullptr;
}

// The channels an instruction of a common form writes in full when these are live at the
// pointer; false when no live channels give all of them.
bool channels_needed(const ksim_eu_insn &insn, uint32_t *need)
{
   const uint64_t range = (uint64_t)insn.fast_range << insn.fast_shift;
   const uint32_t all_bits = insn.exec_size >= 32 ? UINT32_MAX : (1u << insn.exec_size) - 1;
   if (insn.fast_range != all_bits || range > UINT32_MAX)
      return false;
   *need = (uint32_t)range & ~insn.fast_all;
   return true;
}

// The instructions flow reaches other than from the one before them (jump targets); false for
// a kernel with a computed jump, whose targets the instructions do not say.
bool jump_targets(const ksim_eu_kernel &k, const ksim_eu_device &d, std::vector<bool> *target)
{
   const size_t n = k.insns.size();
   std::vector<int64_t> place(n);
   int64_t at = 0;
   for (size_t i = 0; i < n; i++) {
      place[i] = at;
      at += k.insns[i].size;
   }
   target->assign(n, false);
   const auto mark = [&](int64_t offset) {
      const auto it = std::lower_bound(place.begin(), place.end(), offset);
      if (it != place.end() && *it == offset)
         (*target)[(size_t)(it - place.begin())] = true;
   };
   for (size_t i = 0; i < n; i++) {
      const ksim_eu_insn &insn = k.insns[i];
      switch (insn.opcode) {
      case PAV_OPCODE_IF: case PAV_OPCODE_ELSE: case PAV_OPCODE_ENDIF: case PAV_OPCODE_WHILE:
      case PAV_OPCODE_BREAK: case PAV_OPCODE_CONTINUE: case PAV_OPCODE_HALT: case PAV_OPCODE_GOTO:
      case PAV_OPCODE_CALL:
         mark(place[i] + insn.jip);
         mark(place[i] + insn.uip);
         break;
      case PAV_OPCODE_CALLA:
         mark(insn.jip);
         break;
      case PAV_OPCODE_JMPI:
         if (insn.src[1].file != PAV_IMMEDIATE_VALUE)
            return false;
         mark(place[i] + insn.size +
              (d.info.ver >= 8 ? (int64_t)(int32_t)(uint32_t)insn.src[1].imm
                               : (int64_t)(int32_t)(uint32_t)insn.src[1].imm * 8));
         break;
      case PAV_OPCODE_RET:
         return false;
      default:
         break;
      }
   }
   return true;
}

// The dwords of the register file known to hold normal numbers or zeros, from an entry on.
struct known_floats {
   std::vector<bool> dword = std::vector<bool>(sizeof(ksim_eu_thread::grf) / 4, false);
   bool all(uint32_t at, uint32_t count) const
   {
      for (uint32_t k = 0; k < count; k++)
         if (!dword[at / 4 + k])
            return false;
      return true;
   }
   void set(uint32_t at, uint32_t count, bool v)
   {
      for (uint32_t k = 0; k < count; k++)
         dword[at / 4 + k] = v;
   }
};

// Which float sources the code must look at, and what each instruction leaves known.
void follow_floats(const ksim_eu_kernel &k, front *f)
{
   known_floats known;
   for (size_t i = 0; i < f->plans.size(); i++) {
      if (f->entry[i])
         known = known_floats();
      if (!f->taken[i])
         continue;
      plan &p = f->plans[i];
      const uint32_t dwords = p.small ? p.small : 4u * p.pieces;
      switch (p.what) {
      case op::nop:
         break;
      case op::send: // its answer may write any register
      case op::common: case op::general: case op::flow:
         known = known_floats();
         break;
      case op::sel_f:
         if (p.by_flags) { // the bits of either source as they are
            known.set(p.dst, dwords, false);
            break;
         }
         [[fallthrough]];
      case op::add_f: case op::mul_f: case op::cmp_f: case op::mad_f: case op::math_f:
         for (unsigned s = 0; s < p.sources; s++) {
            const source &src = p.src[s];
            p.check[s] = src.kind == shape::scalar       ? !known.all(src.at, 1)
                         : src.kind == shape::contiguous ? !known.all(src.at, dwords)
                                                         : src.kind == shape::region;
         }
         // The results are looked at; a predicated one leaves the other channels as they were.
         // A comparison's are all ones or zero.
         if (p.what == op::cmp_f)
            known.set(p.dst, p.to_register ? dwords : 0, false);
         else if (!p.predicated && !p.through_mask)
            known.set(p.dst, dwords, true);
         else if (p.through_mask)
            known.set(p.dst, dwords, false);
         break;
      case op::pln_f: // every operand and step looked at
         if (!p.predicated)
            known.set(p.dst, dwords, true);
         break;
      case op::w_to_f: case op::uw_to_f: case op::d_to_f: case op::ud_to_f: case op::hf_to_f:
         if (!p.predicated)
            known.set(p.dst, dwords, true); // integers and half floats convert to normal numbers or zero
         break;
      case op::copy: {
         const source &src = p.src[0];
         std::vector<bool> moved(dwords);
         for (uint32_t c = 0; c < dwords; c++)
            moved[c] = src.kind == shape::constant ? ordinary((uint32_t)k.insns[i].src[0].imm)
                       : src.kind == shape::region ? known.all(src.element(c), 1)
                       : src.kind == shape::scalar ? known.all(src.at, 1)
                                                   : known.all(src.at + 4 * c, 1);
         for (uint32_t c = 0; c < dwords; c++)
            known.set(p.dst + 4 * c, 1, moved[c] && (!p.predicated || known.all(p.dst + 4 * c, 1)));
         break;
      }
      default: // integers
         known.set(p.dst, p.to_register ? dwords : 0, false);
         break;
      }
   }
}

} // namespace

void translate(const ksim_eu_kernel &k, const ksim_eu_device &d, front *f)
{
   const size_t n = k.insns.size();
   f->plans.assign(n, plan());
   f->taken.assign(n, false);
   f->why.assign(n, std::string());
   f->need.assign(n, 0);
   f->constants.assign(CONST_FIRST_FREE, 0);
   builder b{f};
   const uint32_t header[4] = {0x7fffffffu, 0x7f800000u, (uint32_t)(-(1 << 24) - 1), 0};
   for (unsigned c = 0; c < 4; c++)
      for (unsigned w = 0; w < CONST_BYTES / 4; w++)
         memcpy(f->constants.data() + CONST_BYTES * c + 4 * w, &header[c], 4);
   const uint32_t sign = 0x80000000u, one = 0x3f800000u;
   const uint64_t one_double = 0x3ff0000000000000u;
   for (unsigned w = 0; w < CONST_BYTES / 4; w++) {
      memcpy(f->constants.data() + CONST_SIGN + 4 * w, &sign, 4);
      memcpy(f->constants.data() + CONST_ONE + 4 * w, &one, 4);
   }
   for (unsigned w = 0; w < CONST_BYTES / 8; w++)
      memcpy(f->constants.data() + CONST_ONE_DOUBLE + 8 * w, &one_double, 8);
   const uint32_t low_words = 0xffff;
   for (unsigned w = 0; w < CONST_BYTES / 4; w++)
      memcpy(f->constants.data() + CONST_LOW_WORDS + 4 * w, &low_words, 4);
   const uint32_t count_mask = 31;
   memcpy(f->constants.data() + CONST_COUNT_MASK, &count_mask, 4);
   for (unsigned c = 0; c < 16; c++) {
      const uint32_t bit = 1u << c;
      const uint16_t word = (uint16_t)bit;
      memcpy(f->constants.data() + CONST_LANE_BITS + 4 * c, &bit, 4);
      memcpy(f->constants.data() + CONST_WORD_BITS + 2 * c, &word, 2);
   }
   for (size_t i = 0; i < n; i++) {
      const ksim_eu_insn &insn = k.insns[i];
      const char *why = plan_of(insn, &b, &f->plans[i]);
      f->plans[i].insn = (uint32_t)i;
      // A message writes no channels of its own: it sends those the thread has at its pointer.
      if (!why && f->plans[i].what != op::send && f->plans[i].what != op::flow && !channels_needed(insn, &f->need[i]))
         why = "channel group";
      if (why && !insn.fast) {
         // Float source modifiers alone keep it from a common form: code of its own where the
         // generator has it, else (never the form's handler, which knows no modifiers) the
         // general path.
         ksim_eu_insn r;
         plan m;
         if (resolved_with_modifiers(insn, &r) && !plan_of(r, &b, &m) && channels_needed(r, &f->need[i])) {
            m.insn = (uint32_t)i;
            f->plans[i] = m;
            f->taken[i] = true;
            continue;
         }
         f->need[i] = 0;
         if ((half_float(insn, &b, &m) || half_move(insn, &b, &m)) && channels_needed(insn, &f->need[i])) {
            m.insn = (uint32_t)i;
            f->plans[i] = m;
            f->taken[i] = true;
            continue;
         }
         f->need[i] = 0;
         if (align16_float(insn, &b, &m)) {
            m.insn = (uint32_t)i;
            f->plans[i] = m;
            f->taken[i] = true;
            continue;
         }
         // No common form: the interpreter's general path, called from the code.
         plan g;
         g.insn = (uint32_t)i;
         if (general_form(insn, &g)) {
            f->plans[i] = g;
            f->why[i] = std::string(insn.name) + ": " + why;
            f->taken[i] = true;
            continue;
         }
      }
      if (why && insn.fast) {
         // A common form the generator has no code of: the code calls the interpreter's handler
         // of it, which finds its channels from the thread's at the pointer as the
         // interpreter's loop does (whichever variant calls it).
         f->plans[i] = plan();
         f->plans[i].what = op::common;
         f->plans[i].insn = (uint32_t)i;
         f->need[i] = 0;
      }
      if (why)
         f->why[i] = std::string(insn.name) + ": " + why;
      else if (f->plans[i].what == op::flow)
         f->why[i] = std::string(insn.name) + ": control flow";
      f->taken[i] = !why || insn.fast;
   }
   // (A thread that waited at a `wait` goes on from it: an entry.)
   std::vector<bool> target;
   const bool known_targets = jump_targets(k, d, &target);
   f->entry.assign(n, false);
   f->join.assign(n, false);
   for (size_t i = 0; i < n; i++)
      f->join[i] = !known_targets || target[i];
   for (size_t i = 0; i < n; i++)
      f->entry[i] = f->taken[i] && (!known_targets || i == 0 || !f->taken[i - 1] || target[i] ||
                                    f->plans[i - 1].what == op::flow || k.insns[i].opcode == PAV_OPCODE_WAIT);
   // Runs cut every RUN_LIMIT instructions (each cut an entry).
   f->cut.assign(n, false);
   for (size_t i = 0, length = 0; i < n; i++) {
      length = f->taken[i] && i > 0 && f->taken[i - 1] && f->plans[i - 1].what != op::flow ? length + 1 : 0;
      if (length == RUN_LIMIT) {
         f->cut[i] = f->entry[i] = true;
         length = 0;
      }
   }
   follow_floats(k, f);
}

} // namespace ksim::xlate
