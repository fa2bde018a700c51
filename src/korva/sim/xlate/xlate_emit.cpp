// The translator's code generator: a kernel's plans as x86 code, through xbyak, for 32-bit x86
// (SSE2) and x86-64 alike: the thread's registers, the entry and the constants in three general
// registers, eight XMM registers. A kernel's code is one function whose entry jumps to the
// instruction asked for; each run of translated instructions falls from one to the next and
// returns the place of the instruction after it, and an instruction whose operands it cannot
// take returns its own place before it writes anything. SSE4.1's dword multiplication is used
// where the host has it.
#include <stdlib.h>
#include <string.h>

#include <xbyak/xbyak.h>
#include <xbyak/xbyak_util.h>

#include "korva/sim/xlate/xlate_internal.h"

namespace ksim::xlate {

namespace {

using namespace Xbyak;

bool host_has_sse41()
{
   static const bool has = util::Cpu().has(util::Cpu::tSSE41);
   return has;
}

struct generator : CodeGenerator {
#if defined(XBYAK64)
   const Reg64 T = rdi, entry = rsi, C = rdx;
#else
   const Reg32 T = edx, entry = eax, C = ecx;
#endif
   // Results in xmm0-3, the operand being combined in xmm7, the checks' sum in xmm4 and their
   // scratch in xmm5 and xmm6.
   const Xmm acc = xmm4, t1 = xmm5, t2 = xmm6, b = xmm7;

   generator() : CodeGenerator(4096, AutoGrow) {}

   void prologue()
   {
#if !defined(XBYAK64)
      mov(T, ptr[esp + 4]);
      mov(entry, ptr[esp + 8]);
      mov(C, ptr[esp + 12]);
#endif
      jmp(entry);
   }

   Xmm result(unsigned q) { return Xmm((int)q); }

   // Piece q of a source into x.
   void load(const Xmm &x, const source &s, unsigned q)
   {
      switch (s.kind) {
      case shape::constant: movdqa(x, ptr[C + s.at]); break;
      case shape::scalar:
         movd(x, ptr[T + s.at]);
         pshufd(x, x, 0);
         break;
      case shape::contiguous: movdqu(x, ptr[T + s.at + 16 * q]); break;
      }
   }
   void store(const plan &p, const Xmm &x, unsigned q) { movdqu(ptr[T + p.dst + 16 * q], x); }

   // acc |= the lanes of x that are neither a normal number nor zero: the magnitude biased by
   // 0x7f800000 is below -2^24 as a signed dword for the normal numbers, above it for the
   // denormals (and zero), infinities and NaNs.
   void check(const Xmm &x)
   {
      movdqa(t1, x);
      pand(t1, ptr[C + CONST_MAGNITUDE]);
      movdqa(t2, t1);
      paddd(t2, ptr[C + CONST_BIAS]);
      pcmpgtd(t2, ptr[C + CONST_LIMIT]);
      pcmpeqd(t1, ptr[C + CONST_ZERO]);
      pandn(t1, t2);
      por(acc, t1);
   }

   void float_piece(const plan &p, const Xmm &r, unsigned q, bool checked)
   {
      load(r, p.src[0], q);
      if (checked && p.check[0])
         check(r);
      load(b, p.src[1], q);
      if (checked && p.check[1])
         check(b);
      if (p.what == op::add_f)
         addps(r, b);
      else
         mulps(r, b);
      if (checked)
         check(r);
   }
   void stop_if_any(const Xmm &x, Label &stop)
   {
      movmskps(eax, x);
      test(eax, eax);
      jnz(stop, T_NEAR);
   }

   // Float additions and multiplications: every operand and result looked at before anything is
   // written; up to four pieces kept in registers, more computed twice (looked at, then stored).
   void float_op(const plan &p, Label &stop)
   {
      pxor(acc, acc);
      if (p.pieces <= 4) {
         for (unsigned q = 0; q < p.pieces; q++)
            float_piece(p, result(q), q, true);
         stop_if_any(acc, stop);
         for (unsigned q = 0; q < p.pieces; q++)
            store(p, result(q), q);
         return;
      }
      for (unsigned q = 0; q < p.pieces; q++)
         float_piece(p, xmm0, q, true);
      stop_if_any(acc, stop);
      for (unsigned q = 0; q < p.pieces; q++) {
         float_piece(p, xmm0, q, false);
         store(p, xmm0, q);
      }
   }

   // The low dwords of the four products of x and y, into x (xmm1 and xmm2 scratch).
   void multiply(const Xmm &x, const Xmm &y)
   {
      if (host_has_sse41()) {
         pmulld(x, y);
         return;
      }
      movdqa(xmm1, x);
      psrlq(xmm1, 32);
      movdqa(xmm2, y);
      psrlq(xmm2, 32);
      pmuludq(x, y);
      pmuludq(xmm1, xmm2);
      pshufd(x, x, 0x08);
      pshufd(xmm1, xmm1, 0x08);
      punpckldq(x, xmm1);
   }

   void dword_op(const plan &p)
   {
      if (p.what == op::shl_d && p.shift == UINT8_MAX) {
         movd(t1, ptr[T + p.src[1].at]);
         pand(t1, ptr[C + CONST_COUNT_MASK]);
      }
      for (unsigned q = 0; q < p.pieces; q++) {
         load(xmm0, p.src[0], q);
         if (p.what != op::shl_d)
            load(b, p.src[1], q);
         switch (p.what) {
         case op::add_d: paddd(xmm0, b); break;
         case op::mul_d: multiply(xmm0, b); break;
         case op::and_d: pand(xmm0, b); break;
         case op::or_d: por(xmm0, b); break;
         case op::xor_d: pxor(xmm0, b); break;
         default:
            if (p.shift == UINT8_MAX)
               pslld(xmm0, t1);
            else
               pslld(xmm0, p.shift);
            break;
         }
         store(p, xmm0, q);
      }
   }

   // Words widened to dwords (and converted to floats): eight words a piece of the source, two
   // of the destination.
   void widen(const plan &p)
   {
      const bool is_signed = p.what == op::widen_w || p.what == op::w_to_f;
      const bool to_float = p.what == op::w_to_f || p.what == op::uw_to_f;
      for (unsigned k = 0; 2 * k < p.pieces; k++) {
         movdqu(xmm0, ptr[T + p.src[0].at + 16 * k]);
         if (is_signed) {
            movdqa(xmm1, xmm0);
            psraw(xmm1, 15);
         } else {
            pxor(xmm1, xmm1);
         }
         movdqa(xmm2, xmm0);
         punpcklwd(xmm0, xmm1);
         punpckhwd(xmm2, xmm1);
         if (to_float) {
            cvtdq2ps(xmm0, xmm0);
            cvtdq2ps(xmm2, xmm2);
         }
         store(p, xmm0, 2 * k);
         store(p, xmm2, 2 * k + 1);
      }
   }

   // Dwords to floats; an unsigned dword with its top bit set leaves the instruction to the
   // interpreter.
   void to_float(const plan &p, Label &stop)
   {
      if (p.what == op::ud_to_f) {
         pxor(acc, acc);
         for (unsigned q = 0; q < p.pieces; q++) {
            load(xmm0, p.src[0], q);
            por(acc, xmm0);
         }
         stop_if_any(acc, stop);
      }
      for (unsigned q = 0; q < p.pieces; q++) {
         load(xmm0, p.src[0], q);
         cvtdq2ps(xmm0, xmm0);
         store(p, xmm0, q);
      }
   }

   void instruction(const plan &p, Label &stop)
   {
      switch (p.what) {
      case op::copy:
         for (unsigned q = 0; q < p.pieces; q++) {
            load(xmm0, p.src[0], q);
            store(p, xmm0, q);
         }
         break;
      case op::move_words:
         load(xmm0, p.src[0], 0);
         for (unsigned q = 0; q < p.pieces; q++)
            store(p, xmm0, q);
         break;
      case op::add_f: case op::mul_f: float_op(p, stop); break;
      case op::widen_w: case op::widen_uw: case op::w_to_f: case op::uw_to_f: widen(p); break;
      case op::d_to_f: case op::ud_to_f: to_float(p, stop); break;
      default: dword_op(p); break;
      }
   }

   void leave(uint32_t place)
   {
      mov(eax, place);
      ret();
   }
};

// Whether an operation can leave its instruction to the interpreter.
bool can_stop(op what)
{
   return what == op::add_f || what == op::mul_f || what == op::ud_to_f;
}

struct emitted {
   generator gen;
   void *constants = nullptr;
   ~emitted() { free(constants); }
};

} // namespace

bool emit(const front &f, ksim_xlate_code *out, std::string *error)
{
   const size_t n = f.plans.size();
   auto e = std::make_shared<emitted>();
   std::vector<size_t> at(n, 0);
   try {
      generator &g = e->gen;
      g.prologue();
      std::vector<Label> stops(n);
      for (size_t i = 0; i < n; i++) {
         if (!f.taken[i])
            continue;
         at[i] = g.getSize();
         g.instruction(f.plans[i], stops[i]);
         if (i + 1 == n || !f.taken[i + 1])
            g.leave((uint32_t)(i + 1));
      }
      for (size_t i = 0; i < n; i++)
         if (f.taken[i] && can_stop(f.plans[i].what)) {
            g.L(stops[i]);
            g.leave((uint32_t)i);
         }
      g.ready(CodeArray::PROTECT_RE);
   } catch (const Xbyak::Error &x) {
      *error = std::string("the code generator failed: ") + x.what();
      return false;
   }
   if (posix_memalign(&e->constants, 16, f.constants.size()) != 0) {
      *error = "no memory for the constants";
      return false;
   }
   memcpy(e->constants, f.constants.data(), f.constants.size());
   const uint8_t *code = e->gen.getCode();
   out->enter = (ksim_xlate_fn)(const void *)code;
   out->constants = e->constants;
   out->entries.assign(n, ksim_xlate_entry());
   out->translated = 0;
   for (size_t i = n; i-- > 0;) {
      if (!f.taken[i])
         continue;
      ksim_xlate_entry &x = out->entries[i];
      x.code = f.entry[i] ? code + at[i] : nullptr;
      const bool more = i + 1 < n && f.taken[i + 1];
      x.run = 1 + (more ? out->entries[i + 1].run : 0);
      x.need = f.need[i] | (more ? out->entries[i + 1].need : 0);
      out->translated++;
   }
   out->bytes = e->gen.getSize() + f.constants.size();
   out->memory = std::move(e);
   return true;
}

} // namespace ksim::xlate
