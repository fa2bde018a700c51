// The translator's code generator: a kernel's plans as x86 code, through xbyak, for 32-bit x86
// (SSE2) and x86-64 alike: the thread's registers, the entry, the constants and the thread's
// channels at its pointer in four general registers, eight XMM registers. A kernel's code is one
// function whose entry jumps to the instruction asked for, twice over: once for threads whose
// channels the run writes whole, once writing each instruction's channels (the live ones as the
// instruction's group, its NoMask and its predicate give them) through their mask, as does the
// first for a predicated instruction. Each run of translated instructions falls from one to the
// next and returns the place of the instruction after it, and an instruction whose operands it
// cannot take returns its own place before it writes anything. Where the host has AVX2 the code
// works on 32-byte vectors (eight channels a register), else on SSE2's, with SSE4.1's dword
// multiplication where the host has that.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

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

// The code of 32-byte vectors (AVX2) where the host has them, unless KORVA_SIM_XLATE_ISA=sse2
// asks for the baseline's (the tests run both).
bool wide_vectors()
{
   static const bool wide = [] {
      const char *isa = getenv("KORVA_SIM_XLATE_ISA");
      return !(isa && !strcmp(isa, "sse2")) && util::Cpu().has(util::Cpu::tAVX2);
   }();
   return wide;
}

// Whether the wide code classifies floats with AVX-512's vfpclassps (DQ, on the vectors of VL)
// where the host has it, unless KORVA_SIM_XLATE_ISA=avx2 asks for AVX2's code alone (the tests
// run that too).
bool classifies_floats()
{
   static const bool has = [] {
      const char *isa = getenv("KORVA_SIM_XLATE_ISA");
      return wide_vectors() && !(isa && !strcmp(isa, "avx2")) && util::Cpu().has(util::Cpu::tAVX512DQ) &&
             util::Cpu().has(util::Cpu::tAVX512VL);
   }();
   return has;
}

bool host_has_fma()
{
   static const bool has = util::Cpu().has(util::Cpu::tFMA);
   return has;
}

bool host_has_f16c()
{
   static const bool has = util::Cpu().has(util::Cpu::tF16C);
   return has;
}

struct generator : CodeGenerator {
#if defined(XBYAK64)
   // The run's own pointer (for the messages) takes the entry's register once the code is
   // entered.
   const Reg64 T = rdi, entry = rsi, C = rdx, X = rsi;
   const Reg32 H = ecx, S = r8d, R = r9d;
#else
   // ebx, esi and edi are the caller's: kept on the stack while the code runs. The run's own
   // pointer stays where the caller put it, RUN_ARG past the stack's top.
   const Reg32 T = edx, entry = eax, C = ecx, H = esi, S = ebx, R = edi;
   static constexpr uint32_t RUN_ARG = 32;
#endif
   const bool avx = wide_vectors(), classifies = classifies_floats();
   // The vector registers of a plan, `bytes` wide: results in 0-3, the operand being combined
   // in 7, the checks' sum in 4 and their scratch in 5 and 6. An instruction written through its
   // channel mask (`blend`) keeps the mask's bits broadcast in 3, its results in 0 (1 and 2
   // scratch), and stores through 5 and 6.
   unsigned bytes = 16;
   bool masked = false; // the variant being emitted writes every instruction through its mask
   bool blend = false;  // the instruction being emitted writes through its mask
   Xmm v(int idx) const { return bytes == 32 ? Xmm(Operand::YMM, idx) : Xmm(idx); }
   Xmm acc() const { return v(4); }
   Xmm t1() const { return v(5); }
   Xmm t2() const { return v(6); }
   Xmm b() const { return v(7); }

   explicit generator(Allocator *pages) : CodeGenerator(4096, AutoGrow, pages) {}

   // The general registers whose bytes this code last wrote with one 32-byte store each (bit r
   // % 32 of word r / 32 for register r), since the code was entered or last called out: a
   // 32-byte load of any other register reads it as two 16-byte halves. What the interpreter's
   // handlers, the messages and the thread's start write in pieces of 16 bytes or less, one
   // 32-byte load would wait for until those stores reach the cache; each half is taken from
   // its store at once.
   uint32_t whole_stored[4] = {};
   void forget_stores() { memset(whole_stored, 0, sizeof(whole_stored)); }
   bool stored_whole(uint32_t at) const
   {
      const uint32_t r = at / 32;
      return !(at % 32) && r < 128 && (whole_stored[r / 32] >> (r % 32) & 1);
   }
   void note_store(uint32_t at, unsigned n)
   {
      for (uint32_t r = at / 32; r <= (at + n - 1) / 32 && r < 128; r++) {
         const uint32_t bit = 1u << (r % 32);
         if (n == 32 && !(at % 32))
            whole_stored[r / 32] |= bit;
         else
            whole_stored[r / 32] &= ~bit;
      }
   }
   // A 32-byte piece of the register file at `at` into x (as the note above says).
   void load_piece(const Xmm &x, uint32_t at)
   {
      if (stored_whole(at)) {
         vmovdqu(x, ptr[T + at]);
         return;
      }
      vmovdqu(Xmm(x.getIdx()), ptr[T + at]);
      vinserti128(Ymm(x.getIdx()), Ymm(x.getIdx()), ptr[T + at + 16], 1);
   }

   void prologue()
   {
#if !defined(XBYAK64)
      push(esi);
      push(ebx);
      push(edi);
      mov(T, ptr[esp + 16]);
      mov(entry, ptr[esp + 20]);
      mov(C, ptr[esp + 24]);
      mov(H, ptr[esp + 28]);
      jmp(entry);
#else
      mov(rax, entry);
      mov(X, r8);
      jmp(rax);
#endif
   }

   // A message (ksim_xlate_send) or a common form the generator has no code of
   // (ksim_xlate_common) called as the C ABI asks (the stack 16-byte aligned, the registers the
   // callee may change kept around it, the vectors' upper halves cleared), and the run left at
   // the instruction where the callee says so.
   void call(const plan &p, Label &stop)
   {
      const void *callee = p.what == op::send      ? (const void *)ksim_xlate_send
                           : p.what == op::general ? (const void *)ksim_xlate_general
                           : p.what == op::flow    ? (const void *)ksim_xlate_flow
                                                   : (const void *)ksim_xlate_common;
      if (avx)
         vzeroupper();
#if defined(XBYAK64)
      // The stack lies 8 bytes past a multiple of 16 in the code: four registers and 8 bytes.
      push(T);
      push(C);
      push(H.cvt64());
      push(X);
      sub(rsp, 8);
      mov(rax, X);
      mov(rsi, T);
      mov(rdi, rax);
      mov(edx, p.insn);
      // (ecx holds the channels at the pointer already.)
      mov(rax, (size_t)callee);
      CodeGenerator::call(rax);
      add(rsp, 8);
      pop(X);
      pop(H.cvt64());
      pop(C);
      pop(T);
#else
      // The stack lies on a multiple of 16 in the code: two registers, 8 bytes and the four
      // arguments.
      push(C);
      push(T);
      sub(esp, 8);
      push(H);
      push(p.insn);
      push(T);
      push(dword[esp + RUN_ARG + 28]);
      mov(eax, (size_t)callee);
      CodeGenerator::call(eax);
      add(esp, 24);
      pop(T);
      pop(C);
#endif
      test(eax, eax);
      jnz(stop, T_NEAR);
      forget_stores();
   }

   // The 32 flag bits from the predicate's first on (inverted where it says so) into `out`.
   void flag_bits(const plan &p, const Reg32 &out, const Reg32 &scratch)
   {
      const uint32_t flags = (uint32_t)offsetof(ksim_eu_thread, flag);
      const unsigned first = p.flag_first;
      if (first >= 32) {
         mov(out, dword[T + flags + 4]);
         if (first > 32)
            shr(out, (uint8_t)(first - 32));
      } else if (first) {
         mov(out, dword[T + flags]);
         mov(scratch, dword[T + flags + 4]);
         shrd(out, scratch, (uint8_t)first);
      } else {
         mov(out, dword[T + flags]);
      }
      if (p.pred_inverse)
         not_(out);
   }

   // The instruction's channels into eax: ((here | all) >> shift) & range, those whose flag
   // bit (the 64 flags from flag_first on, inverted or not) is set where it is predicated.
   void channels(const plan &p)
   {
      if (p.predicated)
         flag_bits(p, S, eax);
      mov(eax, H);
      if (p.all)
         or_(eax, p.all);
      if (p.channel_shift)
         shr(eax, p.channel_shift);
      and_(eax, p.range);
      if (p.predicated)
         and_(eax, S);
   }

   // The instruction's channel bits (eax) broadcast into v(3), as dwords or words.
   void broadcast_channels(bool words)
   {
      const Xmm m16 = Xmm(3);
      if (avx) {
         vmovd(m16, eax);
         words ? vpbroadcastw(Ymm(3), m16) : vpbroadcastd(Ymm(3), m16);
         return;
      }
      movd(m16, eax);
      if (words)
         pshuflw(m16, m16, 0);
      pshufd(m16, m16, 0);
   }

   // The mask of piece q's channels (all ones in a written lane) into m, from v(3).
   void lane_mask(const Xmm &m, unsigned q, bool words)
   {
      const uint32_t table = words ? CONST_WORD_BITS : CONST_LANE_BITS;
      const Address bits = ptr[C + table + bytes * q];
      if (avx) {
         vpand(m, v(3), bits);
         words ? vpcmpeqw(m, m, bits) : vpcmpeqd(m, m, bits);
         return;
      }
      movdqa(m, bits);
      pand(m, v(3));
      words ? pcmpeqw(m, bits) : pcmpeqd(m, bits);
   }

   // The pieces of a plan's destination, 32 bytes each in the wide code where they divide it.
   unsigned pieces_of(const plan &p)
   {
      const unsigned dst_bytes = 16u * p.pieces;
      bytes = avx && dst_bytes % 32 == 0 ? 32 : 16;
      return dst_bytes / bytes;
   }

   // Piece q of a region's elements into x, lane by lane (v(6) scratch for the upper half of a
   // 32-byte piece).
   void gather(const Xmm &x, const source &s, unsigned q)
   {
      const unsigned lanes = bytes / 4, first = lanes * q;
      const Xmm lo(x.getIdx()), hi(6);
      for (unsigned half = 0; half < lanes / 4; half++) {
         const Xmm to = half ? hi : lo;
         for (unsigned k = 0; k < 4; k++) {
            const Address e = dword[T + s.element(first + 4 * half + k)];
            if (avx)
               k ? vpinsrd(to, to, e, (uint8_t)k) : vmovd(to, e);
            else
               k ? pinsrd(to, e, (uint8_t)k) : movd(to, e);
         }
      }
      if (lanes == 8)
         vinserti128(Ymm(x.getIdx()), Ymm(x.getIdx()), hi, 1);
   }

   // Piece q of a source into x.
   void load(const Xmm &x, const source &s, unsigned q)
   {
      if (s.kind == shape::region) {
         gather(x, s, q);
         return;
      }
      if (avx) {
         switch (s.kind) {
         case shape::constant: vmovdqu(x, ptr[C + s.at]); break;
         case shape::scalar: vpbroadcastd(x, dword[T + s.at]); break;
         case shape::contiguous:
            if (bytes == 32)
               load_piece(x, s.at + bytes * q);
            else
               vmovdqu(x, ptr[T + s.at + bytes * q]);
            break;
         case shape::region: break;
         }
         return;
      }
      switch (s.kind) {
      case shape::constant: movdqa(x, ptr[C + s.at]); break;
      case shape::scalar:
         movd(x, ptr[T + s.at]);
         pshufd(x, x, 0);
         break;
      case shape::contiguous: movdqu(x, ptr[T + s.at + 16 * q]); break;
      case shape::region: break;
      }
   }
   // Piece q of the destination from x; through the channel mask (x changed), with `words`
   // lanes of two bytes.
   void store(const plan &p, const Xmm &x, unsigned q, bool words = false)
   {
      const Address to = ptr[T + p.dst + bytes * q];
      if (blend) {
         const Xmm m = t1(), old = t2();
         lane_mask(m, q, words);
         if (avx) {
            if (bytes == 32)
               load_piece(old, p.dst + bytes * q);
            else
               vmovdqu(old, to);
            vpblendvb(x, old, x, m);
         } else {
            movdqu(old, to);
            pand(x, m);
            pandn(m, old);
            por(x, m);
         }
      }
      if (avx)
         vmovdqu(to, x);
      else
         movdqu(to, x);
      note_store(p.dst + bytes * q, bytes);
   }

   // acc |= the lanes of x that are neither a normal number nor zero: the magnitude biased by
   // 0x7f800000 is below -2^24 as a signed dword for the normal numbers, above it for the
   // denormals (and zero), infinities and NaNs.
   void check(const Xmm &x, const Xmm &a)
   {
      const Xmm s1 = t1(), s2 = t2();
      if (classifies) {
         // The lanes that are quiet or signalling NaNs, infinities of either sign or denormals,
         // by their bits alone.
         vfpclassps(k1, x, 0x01 | 0x08 | 0x10 | 0x20 | 0x80);
         vpmovm2d(s1, k1);
         vpor(a, a, s1);
         return;
      }
      if (avx) {
         vpand(s1, x, ptr[C + CONST_MAGNITUDE]);
         vpaddd(s2, s1, ptr[C + CONST_BIAS]);
         vpcmpgtd(s2, s2, ptr[C + CONST_LIMIT]);
         vpcmpeqd(s1, s1, ptr[C + CONST_ZERO]);
         vpandn(s1, s1, s2);
         vpor(a, a, s1);
         return;
      }
      movdqa(s1, x);
      pand(s1, ptr[C + CONST_MAGNITUDE]);
      movdqa(s2, s1);
      paddd(s2, ptr[C + CONST_BIAS]);
      pcmpgtd(s2, ptr[C + CONST_LIMIT]);
      pcmpeqd(s1, ptr[C + CONST_ZERO]);
      pandn(s1, s2);
      por(a, s1);
   }
   void clear(const Xmm &x)
   {
      if (avx)
         vpxor(x, x, x);
      else
         pxor(x, x);
   }

   // Source s's modifiers on its lanes in x, on the sign bit (after its load).
   void modify(const plan &p, unsigned s, const Xmm &x)
   {
      if (p.abs >> s & 1)
         avx ? vpand(x, x, ptr[C + CONST_MAGNITUDE]) : pand(x, ptr[C + CONST_MAGNITUDE]);
      if (p.negate >> s & 1)
         avx ? vpxor(x, x, ptr[C + CONST_SIGN]) : pxor(x, ptr[C + CONST_SIGN]);
   }
   // Piece q of source s into x with its modifiers.
   void load_modified(const plan &p, unsigned s, const Xmm &x, unsigned q)
   {
      load(x, p.src[s], q);
      modify(p, s, x);
   }

   // x's lanes (normal numbers or zeros) clamped to [0, 1] where the plan saturates: the maximum
   // of +0 and x keeps a negative zero (of two zeros the second operand), as the interpreter
   // keeps it (t1 scratch).
   void saturate(const plan &p, const Xmm &x)
   {
      if (!p.saturate)
         return;
      const Xmm m = t1();
      if (avx) {
         vxorps(m, m, m);
         vmaxps(x, m, x);
         vmovaps(m, ptr[C + CONST_ONE]);
         vminps(x, m, x);
         return;
      }
      xorps(m, m);
      maxps(m, x);
      movaps(x, ptr[C + CONST_ONE]);
      minps(x, m);
   }

   // Whether source s of a float operation is looked at: every one but a constant in the code
   // that writes through the channel mask (an instruction before it may have left lanes alone).
   bool checks(const plan &p, unsigned s) const
   {
      return masked ? p.src[s].kind != shape::constant : p.check[s];
   }

   // acc |= the lanes of piece q's sum that are the instruction's channels (sum changed).
   void add_channels_of(const Xmm &sum, unsigned q)
   {
      lane_mask(v(1), q, false);
      if (avx) {
         vpand(sum, sum, v(1));
         vpor(acc(), acc(), sum);
      } else {
         pand(sum, v(1));
         por(acc(), sum);
      }
   }
   void stop_if_any(const Xmm &x, Label &stop)
   {
      if (avx)
         vmovmskps(S, x);
      else
         movmskps(S, x);
      test(S, S);
      jnz(stop, T_NEAR);
   }

   // Float additions and multiplications: every operand and result looked at before anything is
   // written; computed twice (looked at, then stored) where float_chain does not take them.
   void float_op(const plan &p, Label &stop)
   {
      const unsigned pieces = pieces_of(p);
      if (pieces <= 4 && !blend) {
         float_chain(&p, 1, stop);
         return;
      }
      const bool add = p.what == op::add_f;
      operation(p, stop, [&](const Xmm &r, const Xmm &y, const Xmm &) {
         if (avx)
            add ? vaddps(r, r, y) : vmulps(r, r, y);
         else
            add ? addps(r, y) : mulps(r, y);
      });
   }

   // Float additions and multiplications, each after the first taking the result of the one
   // before as its first source into the same destination over the same channels (one alone
   // is a chain of one), written whole: the results kept in registers from one to the next,
   // up to four pieces, every operand and result looked at, and the destination written at the
   // end only (not at all where a lane is left to the interpreter, which then runs the chain
   // from its first).
   void float_chain(const plan *p, size_t count, Label &stop)
   {
      const unsigned pieces = pieces_of(p[0]);
      const Xmm y = b();
      clear(acc());
      for (unsigned q = 0; q < pieces; q++) {
         load_modified(p[0], 0, v((int)q), q);
         if (p[0].check[0])
            check(v((int)q), acc());
      }
      for (size_t k = 0; k < count; k++) {
         const plan &s = p[k];
         const bool add = s.what == op::add_f;
         for (unsigned q = 0; q < pieces; q++) {
            const Xmm r = v((int)q);
            if (s.src[1].kind == shape::constant) {
               // Constants are normal numbers or zero, aligned for SSE's operands.
               const Address c = ptr[C + s.src[1].at];
               if (avx)
                  add ? vaddps(r, r, c) : vmulps(r, r, c);
               else
                  add ? addps(r, c) : mulps(r, c);
            } else {
               load_modified(s, 1, y, q);
               if (s.check[1])
                  check(y, acc());
               if (avx)
                  add ? vaddps(r, r, y) : vmulps(r, r, y);
               else
                  add ? addps(r, y) : mulps(r, y);
            }
            check(r, acc());
         }
      }
      stop_if_any(acc(), stop);
      for (unsigned q = 0; q < pieces; q++) {
         saturate(p[count - 1], v((int)q));
         store(p[count - 1], v((int)q), q);
      }
   }

   // Piece q of a float operation of the plan's sources (into v(0), v(7) and v(1), with their
   // modifiers) into v(0) by `f`; when `checked`, every source and the result looked at (those
   // of the instruction's channels, where it writes through its mask), else the result
   // saturated where the plan says so.
   template <typename F> void operation_piece(const plan &p, unsigned q, bool checked, F f)
   {
      const Xmm in[3] = {v(0), b(), v(1)};
      const Xmm sum = blend ? v(2) : acc();
      if (checked && blend)
         clear(sum);
      for (unsigned s = 0; s < p.sources; s++) {
         load_modified(p, s, in[s], q);
         if (checked && checks(p, s))
            check(in[s], sum);
      }
      f(in[0], in[1], in[2]);
      if (checked) {
         check(in[0], sum);
         if (blend)
            add_channels_of(sum, q);
      } else {
         saturate(p, in[0]);
      }
   }

   // An operation whose piece q `piece(q, checked)` puts into v(0), looked at whole first
   // (checked), then computed again and written.
   template <typename P> void looked_at_then_written(const plan &p, Label &stop, P piece)
   {
      const unsigned pieces = pieces_of(p);
      clear(acc());
      for (unsigned q = 0; q < pieces; q++)
         piece(q, true);
      stop_if_any(acc(), stop);
      for (unsigned q = 0; q < pieces; q++) {
         piece(q, false);
         store(p, v(0), q);
      }
   }

   // A float operation of the plan's sources (operation_piece).
   template <typename F> void operation(const plan &p, Label &stop, F f)
   {
      looked_at_then_written(p, stop, [&](unsigned q, bool checked) { operation_piece(p, q, checked, f); });
   }

   // Half floats to floats (exactly, with F16C): a half's infinity or NaN, a float neither a
   // normal number nor zero once converted (every other half is one), leaves the instruction to
   // the interpreter.
   void halves_to_floats(const plan &p, Label &stop)
   {
      looked_at_then_written(p, stop, [&](unsigned q, bool checked) {
         const Xmm r = v(0), sum = blend ? v(2) : acc();
         if (checked && blend)
            clear(sum);
         if (p.strided) {
            // The low words of the piece's dwords packed, four from each 16 bytes.
            const Xmm lo(1), hi(7);
            const Address words = ptr[C + CONST_LOW_WORDS];
            vmovdqu(lo, ptr[T + p.src[0].at + bytes * q]);
            vpand(lo, lo, words);
            vpackusdw(lo, lo, lo);
            if (bytes == 32) {
               vmovdqu(hi, ptr[T + p.src[0].at + bytes * q + 16]);
               vpand(hi, hi, words);
               vpackusdw(hi, hi, hi);
               vpunpcklqdq(lo, lo, hi);
            }
            vcvtph2ps(r, lo);
         } else {
            vcvtph2ps(r, ptr[T + p.src[0].at + bytes / 2 * q]);
         }
         if (checked) {
            check(r, sum);
            if (blend)
               add_channels_of(sum, q);
         }
      });
   }

   // mad: src1 * src2 + src0 rounded once (the host's fused multiply-add).
   void multiply_add(const plan &p, Label &stop)
   {
      operation(p, stop, [&](const Xmm &r, const Xmm &y, const Xmm &z) { vfmadd231ps(r, y, z); });
   }

   // 1 / sqrt(x) of x's float lanes as the interpreter computes it: each widened to double
   // precision, its square root and the quotient of 1 by it rounded there, then rounded to
   // single (v(1) and v(7) scratch).
   void reciprocal_sqrt(const Xmm &x)
   {
      const Xmm lo = v(1), hi = b();
      const Address one = ptr[C + CONST_ONE_DOUBLE];
      if (avx && bytes == 32) {
         const Ymm y(x.getIdx()), ylo(lo.getIdx()), yhi(hi.getIdx());
         vextractf128(Xmm(hi.getIdx()), y, 1);
         vcvtps2pd(ylo, Xmm(x.getIdx()));
         vcvtps2pd(yhi, Xmm(hi.getIdx()));
         vsqrtpd(ylo, ylo);
         vsqrtpd(yhi, yhi);
         vmovapd(y, one);
         vdivpd(ylo, y, ylo);
         vdivpd(yhi, y, yhi);
         vcvtpd2ps(Xmm(x.getIdx()), ylo);
         vcvtpd2ps(Xmm(lo.getIdx()), yhi);
         vinsertf128(y, y, Xmm(lo.getIdx()), 1);
         return;
      }
      const Xmm a(x.getIdx()), l(lo.getIdx()), h(hi.getIdx());
      if (avx) {
         vcvtps2pd(l, a);
         vmovhlps(h, a, a);
         vcvtps2pd(h, h);
         vsqrtpd(l, l);
         vsqrtpd(h, h);
         vmovapd(a, one);
         vdivpd(l, a, l);
         vdivpd(h, a, h);
         vcvtpd2ps(a, l);
         vcvtpd2ps(l, h);
         vmovlhps(a, a, l);
         return;
      }
      cvtps2pd(l, a);
      movhlps(h, a);
      cvtps2pd(h, h);
      sqrtpd(l, l);
      sqrtpd(h, h);
      movapd(a, one);
      divpd(a, l);
      movapd(l, one);
      divpd(l, h);
      cvtpd2ps(a, a);
      cvtpd2ps(l, l);
      movlhps(a, l);
   }

   // math: inv, sqrt and fdiv in single precision, rsq in double.
   void math(const plan &p, Label &stop)
   {
      operation(p, stop, [&](const Xmm &r, const Xmm &y, const Xmm &) {
         switch (p.function) {
         case PAV_MATH_INV:
            if (avx) {
               vmovaps(y, ptr[C + CONST_ONE]);
               vdivps(r, y, r);
            } else {
               movaps(y, ptr[C + CONST_ONE]);
               divps(y, r);
               movaps(r, y);
            }
            break;
         case PAV_MATH_SQRT: avx ? vsqrtps(r, r) : sqrtps(r, r); break;
         case PAV_MATH_FDIV: avx ? vdivps(r, r, y) : divps(r, y); break;
         default: reciprocal_sqrt(r); break;
         }
      });
   }

   // Piece q of pln into v(0): the coordinates x and y of its channels (x of eight channels in
   // one register, their y in the next) each multiplied by its coefficient, the products
   // added, then the third coefficient, each step rounded; when `checked`, the coordinates and
   // every step looked at (those of the instruction's channels, where it writes through its
   // mask).
   void plane_piece(const plan &p, unsigned q, bool checked)
   {
      const Xmm r = v(0), y = v(1), c = b(), sum = blend ? v(2) : acc();
      const unsigned lanes = bytes / 4;
      const uint32_t x_at = p.src[1].at + 64 * (lanes * q / 8) + 4 * (lanes * q % 8);
      const auto coefficient = [&](unsigned k) { load(c, source{shape::scalar, p.src[0].at + 4 * k}, 0); };
      const auto step = [&](const Xmm &to, bool add) {
         if (avx)
            add ? vaddps(to, to, c) : vmulps(to, to, c);
         else
            add ? addps(to, c) : mulps(to, c);
         if (checked)
            check(to, sum);
      };
      if (checked && blend)
         clear(sum);
      load(r, source{shape::contiguous, x_at}, 0);
      load(y, source{shape::contiguous, x_at + 32}, 0);
      if (checked) {
         check(r, sum);
         check(y, sum);
      }
      coefficient(0);
      step(r, false);
      coefficient(1);
      step(y, false);
      avx ? vmovaps(c, y) : movaps(c, y);
      step(r, true);
      coefficient(3);
      step(r, true);
      if (checked && blend)
         add_channels_of(sum, q);
   }

   // pln: its coefficients (every lane's the same) and every piece looked at first, then
   // computed again and written.
   void plane(const plan &p, Label &stop)
   {
      const unsigned pieces = pieces_of(p);
      clear(acc());
      for (unsigned k : {0u, 1u, 3u}) {
         load(b(), source{shape::scalar, p.src[0].at + 4 * k}, 0);
         check(b(), acc());
      }
      for (unsigned q = 0; q < pieces; q++)
         plane_piece(p, q, true);
      stop_if_any(acc(), stop);
      for (unsigned q = 0; q < pieces; q++) {
         plane_piece(p, q, false);
         store(p, v(0), q);
      }
   }

   // Whether the plan after `a` goes on with a's chain (float_chain): it takes a's result into
   // a's destination over a's channels, its other source apart from them.
   bool chains(const plan &a, const plan &next)
   {
      if ((a.what != op::add_f && a.what != op::mul_f) || (next.what != op::add_f && next.what != op::mul_f) ||
          a.predicated || next.predicated || a.through_mask || next.through_mask || masked || pieces_of(a) > 4 ||
          a.saturate || next.saturate ||
          (next.negate & 1) || (next.abs & 1))
         return false;
      if (next.src[0].kind != shape::contiguous || next.src[0].at != a.dst || next.dst != a.dst ||
          next.pieces != a.pieces || next.all != a.all || next.range != a.range ||
          next.channel_shift != a.channel_shift)
         return false;
      const source &o = next.src[1];
      if (o.kind == shape::region || a.src[0].kind == shape::region || a.src[1].kind == shape::region)
         return false;
      const uint32_t bytes = 16u * a.pieces;
      const uint32_t o_bytes = o.kind == shape::scalar ? 4 : bytes;
      return o.kind == shape::constant || !(o.at < a.dst + bytes && a.dst < o.at + o_bytes);
   }

   // The low dwords of the four products of x and y, into x (xmm1 and xmm2 scratch).
   void multiply(const Xmm &x, const Xmm &y)
   {
      if (avx) {
         vpmulld(x, x, y);
         return;
      }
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

   // Source s's integer modifiers on its dwords in x: the absolute value of a signed dword
   // (the low 32 bits: the most negative stays itself), then the negation (t1 scratch).
   void integer_modifiers(const plan &p, unsigned s, const Xmm &x)
   {
      const Xmm t = t1();
      if (p.abs >> s & 1) {
         if (avx) {
            vpabsd(x, x);
         } else {
            movdqa(t, x);
            psrad(t, 31);
            pxor(x, t);
            psubd(x, t);
         }
      }
      if (p.negate >> s & 1) {
         if (avx) {
            vpxor(t, t, t);
            vpsubd(x, t, x);
         } else {
            pxor(t, t);
            psubd(t, x);
            movdqa(x, t);
         }
      }
   }

   void dword_op(const plan &p)
   {
      const unsigned pieces = pieces_of(p);
      const Xmm x = v(0), y = b();
      // A scalar shift count, as SSE's shifts take it: the low 64 bits of xmm4.
      if (p.what == op::shl_d && p.shift == UINT8_MAX) {
         if (avx) {
            vmovd(xmm4, ptr[T + p.src[1].at]);
            vpand(xmm4, xmm4, ptr[C + CONST_COUNT_MASK]);
         } else {
            movd(xmm4, ptr[T + p.src[1].at]);
            pand(xmm4, ptr[C + CONST_COUNT_MASK]);
         }
      }
      for (unsigned q = 0; q < pieces; q++) {
         load(x, p.src[0], q);
         integer_modifiers(p, 0, x);
         if (p.what != op::shl_d) {
            load(y, p.src[1], q);
            integer_modifiers(p, 1, y);
         }
         switch (p.what) {
         case op::add_d: avx ? vpaddd(x, x, y) : paddd(x, y); break;
         case op::mul_d: multiply(x, y); break;
         case op::and_d: avx ? vpand(x, x, y) : pand(x, y); break;
         case op::or_d: avx ? vpor(x, x, y) : por(x, y); break;
         case op::xor_d: avx ? vpxor(x, x, y) : pxor(x, y); break;
         default:
            if (p.shift == UINT8_MAX)
               avx ? vpslld(x, x, xmm4) : pslld(x, xmm4);
            else
               avx ? vpslld(x, x, p.shift) : pslld(x, p.shift);
            break;
         }
         store(p, x, q);
      }
   }

   // Words widened to dwords (and converted to floats): each piece of the destination from the
   // source's words of its channels.
   void widen(const plan &p)
   {
      const bool is_signed = p.what == op::widen_w || p.what == op::w_to_f;
      const bool to_float = p.what == op::w_to_f || p.what == op::uw_to_f;
      if (p.strided) {
         // Each channel's dword read whole, its first word (or byte) sign- or zero-extended.
         const unsigned pieces = pieces_of(p);
         const Xmm x = v(0);
         for (unsigned q = 0; q < pieces; q++) {
            load(x, p.src[0], q);
            if (p.bytes_of_dwords) {
               avx ? vpslld(x, x, 24) : pslld(x, 24);
               if (is_signed)
                  avx ? vpsrad(x, x, 24) : psrad(x, 24);
               else
                  avx ? vpsrld(x, x, 24) : psrld(x, 24);
            } else if (is_signed) {
               avx ? vpslld(x, x, 16) : pslld(x, 16);
               avx ? vpsrad(x, x, 16) : psrad(x, 16);
            } else {
               avx ? vpand(x, x, ptr[C + CONST_LOW_WORDS]) : pand(x, ptr[C + CONST_LOW_WORDS]);
            }
            if (to_float)
               avx ? vcvtdq2ps(x, x) : cvtdq2ps(x, x);
            store(p, x, q);
         }
         return;
      }
      if (avx) {
         const unsigned pieces = pieces_of(p);
         const Xmm x = v(0);
         for (unsigned q = 0; q < pieces; q++) {
            const Address from = ptr[T + p.src[0].at + bytes / 2 * q];
            is_signed ? vpmovsxwd(x, from) : vpmovzxwd(x, from);
            if (to_float)
               vcvtdq2ps(x, x);
            store(p, x, q);
         }
         return;
      }
      bytes = 16;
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
      const unsigned pieces = pieces_of(p);
      const Xmm x = v(0), a = acc();
      if (p.what == op::ud_to_f) {
         clear(a);
         for (unsigned q = 0; q < pieces; q++) {
            load(x, p.src[0], q);
            if (blend) {
               lane_mask(v(1), q, false);
               avx ? vpand(x, x, v(1)) : pand(x, v(1));
            }
            avx ? vpor(a, a, x) : por(a, x);
         }
         stop_if_any(a, stop);
      }
      for (unsigned q = 0; q < pieces; q++) {
         load(x, p.src[0], q);
         avx ? vcvtdq2ps(x, x) : cvtdq2ps(x, x);
         // The integer's absolute value and negation, as the interpreter takes them in 64 bits
         // before converting (the least dword's negation 2^31): the converted float's, rounding
         // to nearest being symmetric, but a zero's negation a positive zero.
         if (p.abs & 1)
            avx ? vandps(x, x, ptr[C + CONST_MAGNITUDE]) : andps(x, ptr[C + CONST_MAGNITUDE]);
         if (p.negate & 1) {
            const Xmm m = v(1);
            if (avx) {
               vcmpneqps(m, x, ptr[C + CONST_ZERO]);
               vandps(m, m, ptr[C + CONST_SIGN]);
               vxorps(x, x, m);
            } else {
               xorps(m, m);
               cmpneqps(m, x);
               andps(m, ptr[C + CONST_SIGN]);
               xorps(x, m);
            }
         }
         store(p, x, q);
      }
   }

   // A comparison of piece q's sources into all ones or zero in each lane: the register that
   // holds it (v(0) or v(7), SSE's operations writing their first operand).
   Xmm compare_piece(const plan &p, unsigned q)
   {
      const Xmm a = v(0), b = v(7), ones = v(1);
      load_modified(p, 0, a, q);
      load_modified(p, 1, b, q);
      const unsigned cond = p.cond;
      if (p.what == op::cmp_f) {
         if (avx) {
            switch (cond) {
            case PAV_CONDITIONAL_Z: vcmpeqps(a, a, b); break;
            case PAV_CONDITIONAL_NZ: vcmpneqps(a, a, b); break;
            case PAV_CONDITIONAL_G: vcmpltps(a, b, a); break;
            case PAV_CONDITIONAL_GE: vcmpleps(a, b, a); break;
            case PAV_CONDITIONAL_L: vcmpltps(a, a, b); break;
            default: vcmpleps(a, a, b); break;
            }
            return a;
         }
         switch (cond) {
         case PAV_CONDITIONAL_Z: cmpeqps(a, b); return a;
         case PAV_CONDITIONAL_NZ: cmpneqps(a, b); return a;
         case PAV_CONDITIONAL_G: cmpltps(b, a); return b;
         case PAV_CONDITIONAL_GE: cmpleps(b, a); return b;
         case PAV_CONDITIONAL_L: cmpltps(a, b); return a;
         default: cmpleps(a, b); return a;
         }
      }
      // Unsigned dwords compare as signed ones with their top bits flipped.
      if (p.unsigned_dwords && cond != PAV_CONDITIONAL_Z && cond != PAV_CONDITIONAL_NZ) {
         if (avx) {
            vpxor(a, a, ptr[C + CONST_SIGN]);
            vpxor(b, b, ptr[C + CONST_SIGN]);
         } else {
            pxor(a, ptr[C + CONST_SIGN]);
            pxor(b, ptr[C + CONST_SIGN]);
         }
      }
      // x > y, x == y, and the inverse of either.
      Xmm r = a;
      bool invert = false;
      switch (cond) {
      case PAV_CONDITIONAL_Z: avx ? vpcmpeqd(a, a, b) : pcmpeqd(a, b); break;
      case PAV_CONDITIONAL_NZ: avx ? vpcmpeqd(a, a, b) : pcmpeqd(a, b); invert = true; break;
      case PAV_CONDITIONAL_G: avx ? vpcmpgtd(a, a, b) : pcmpgtd(a, b); break;
      case PAV_CONDITIONAL_L: avx ? vpcmpgtd(a, b, a) : pcmpgtd(b, a); r = avx ? a : b; break;
      case PAV_CONDITIONAL_GE: avx ? vpcmpgtd(a, b, a) : pcmpgtd(b, a); r = avx ? a : b; invert = true; break;
      default: avx ? vpcmpgtd(a, a, b) : pcmpgtd(a, b); invert = true; break;
      }
      if (invert) {
         if (avx) {
            vpcmpeqd(ones, ones, ones);
            vpxor(r, r, ones);
         } else {
            pcmpeqd(ones, ones);
            pxor(r, ones);
         }
      }
      return r;
   }

   // The float sources of an operation that only moves or compares them looked at before
   // anything is written: a lane of the instruction's channels neither a normal number nor
   // zero leaves it to the interpreter.
   void look_at_sources(const plan &p, unsigned pieces, Label &stop)
   {
      if (!checks(p, 0) && !checks(p, 1))
         return;
      clear(acc());
      for (unsigned q = 0; q < pieces; q++) {
         const Xmm sum = blend ? v(2) : acc();
         if (blend)
            clear(sum);
         for (unsigned k = 0; k < 2; k++)
            if (checks(p, k)) {
               load(v(0), p.src[k], q);
               check(v(0), sum);
            }
         if (blend)
            add_channels_of(sum, q);
      }
      stop_if_any(acc(), stop);
   }

   // x = x where m is all ones, else y (m changed).
   void choose(const Xmm &x, const Xmm &y, const Xmm &m)
   {
      if (avx) {
         vpblendvb(x, y, x, m);
         return;
      }
      pand(x, m);
      pandn(m, y);
      por(x, m);
   }

   // sel: source 0 where the predicate's flag bit is set (clear, inverted), else source 1,
   // their bits as they are; or the minimum (of two zeros the negative one) or the maximum (the
   // positive one), its float sources looked at first.
   void select(const plan &p, Label &stop)
   {
      const unsigned pieces = pieces_of(p);
      if (p.what == op::sel_f && !p.by_flags)
         look_at_sources(p, pieces, stop);
      if (p.by_flags) {
         // The flag bits from the first channel's on, broadcast into v(2).
         flag_bits(p, R, S);
         if (avx) {
            vmovd(Xmm(2), R);
            vpbroadcastd(Ymm(2), Xmm(2));
         } else {
            movd(Xmm(2), R);
            pshufd(Xmm(2), Xmm(2), 0);
         }
      }
      const bool min = p.cond == PAV_CONDITIONAL_L || p.cond == PAV_CONDITIONAL_LE;
      const Xmm a = v(0), b = v(7), m = v(1), t = v(2);
      for (unsigned q = 0; q < pieces; q++) {
         load_modified(p, 0, a, q);
         load_modified(p, 1, b, q);
         if (p.by_flags) {
            const Address bits = ptr[C + CONST_LANE_BITS + bytes * q];
            if (avx) {
               vpand(m, t, bits);
               vpcmpeqd(m, m, bits);
            } else {
               movdqa(m, bits);
               pand(m, t);
               pcmpeqd(m, bits);
            }
            choose(a, b, m);
         } else if (p.what == op::sel_f) {
            // Either order's minimum (maximum) gives the other zero of two: their bits' union
            // (intersection) is the negative (positive) zero, and the one number otherwise.
            if (avx) {
               min ? vminps(m, a, b) : vmaxps(m, a, b);
               min ? vminps(a, b, a) : vmaxps(a, b, a);
               min ? vorps(a, a, m) : vandps(a, a, m);
            } else {
               movaps(m, a);
               min ? minps(m, b) : maxps(m, b);
               min ? minps(b, a) : maxps(b, a);
               min ? orps(m, b) : andps(m, b);
               movaps(a, m);
            }
         } else {
            // m: source 1 above source 0 (as signed dwords, unsigned ones with their top bits
            // flipped); the minimum takes source 0 there, the maximum source 1.
            if (avx) {
               if (p.unsigned_dwords) {
                  vpxor(m, b, ptr[C + CONST_SIGN]);
                  vpxor(t, a, ptr[C + CONST_SIGN]);
                  vpcmpgtd(m, m, t);
               } else {
                  vpcmpgtd(m, b, a);
               }
            } else {
               movdqa(m, b);
               if (p.unsigned_dwords) {
                  movdqa(t, a);
                  pxor(m, ptr[C + CONST_SIGN]);
                  pxor(t, ptr[C + CONST_SIGN]);
                  pcmpgtd(m, t);
               } else {
                  pcmpgtd(m, a);
               }
            }
            if (min) {
               choose(a, b, m);
            } else {
               choose(b, a, m);
               avx ? vmovdqa(a, b) : movdqa(a, b);
            }
         }
         store(p, a, q);
      }
   }

   // cmp: its float sources looked at first (a lane neither a normal number nor zero leaves
   // it to the interpreter), then each channel's condition into its flag bit and, with a
   // destination, all ones or zero into its dword, for the instruction's channels.
   void compare(const plan &p, Label &stop)
   {
      const unsigned pieces = pieces_of(p);
      const unsigned lanes = bytes / 4;
      if (!blend)
         channels(p);
      if (p.what == op::cmp_f)
         look_at_sources(p, pieces, stop);
      xor_(R, R);
      for (unsigned q = 0; q < pieces; q++) {
         const Xmm r = compare_piece(p, q);
         if (avx)
            vmovmskps(S, r);
         else
            movmskps(S, r);
         if (q)
            shl(S, (uint8_t)(lanes * q));
         or_(R, S);
         if (p.to_register)
            store(p, r, q);
      }
      // The flags of the instruction's channels (eax) from its first channel's bit on.
      const uint32_t flags = (uint32_t)offsetof(ksim_eu_thread, flag) + 4u * p.flag_word;
      if (p.flag_shift) {
         shl(eax, p.flag_shift);
         shl(R, p.flag_shift);
      }
      and_(R, eax);
      not_(eax);
      and_(dword[T + flags], eax);
      or_(dword[T + flags], R);
   }

   // Source s's eight halves of piece q as floats into y (32 bytes), its modifiers applied.
   void load_halves(const plan &p, unsigned s, const Ymm &y, unsigned q)
   {
      const source &o = p.src[s];
      switch (o.kind) {
      case shape::constant: vcvtph2ps(y, ptr[C + o.at]); break;
      case shape::scalar:
         vpbroadcastw(Xmm(y.getIdx()), word[T + o.at]);
         vcvtph2ps(y, Xmm(y.getIdx()));
         break;
      default: vcvtph2ps(y, ptr[T + o.at + 16 * q]); break;
      }
      if (p.abs >> s & 1)
         vpand(y, y, ptr[C + CONST_MAGNITUDE]);
      if (p.negate >> s & 1)
         vpxor(y, y, ptr[C + CONST_SIGN]);
   }

   // Half-float additions, multiplications and multiply-adds as the interpreter computes them:
   // the halves converted to floats (exactly), the operation in single precision (the
   // multiply-add rounded once), the result rounded to nearest into a half. Eight channels a
   // piece, every piece computed and looked at before any is stored: an operand that is an
   // infinity or NaN, or a float result that is not a normal number or zero, among the
   // instruction's channels, leaves the instruction to the interpreter.
   void half_op(const plan &p, Label &stop)
   {
      const unsigned pieces = p.pieces; // eight halves each
      bytes = 32;
      const Ymm sum(4), y(7), z(2), mask(5);
      const bool mad = p.what == op::mad_hf;
      clear(sum);
      for (unsigned q = 0; q < pieces; q++) {
         const Ymm r(q);
         load_halves(p, mad ? 1 : 0, r, q);
         load_halves(p, mad ? 2 : 1, y, q);
         if (mad)
            load_halves(p, 0, z, q);
         if (blend) {
            // The lanes it does not write computed from zeros (looked at for nothing).
            lane_mask(mask, q, false);
            vpand(r, r, mask);
            vpand(y, y, mask);
            if (mad)
               vpand(z, z, mask);
         }
         check(r, sum);
         check(y, sum);
         if (mad) {
            check(z, sum);
            vfmadd213ps(r, y, z);
         } else {
            p.what == op::add_hf ? vaddps(r, r, y) : vmulps(r, r, y);
         }
         check(r, sum);
      }
      stop_if_any(sum, stop);
      bytes = 16;
      if (blend)
         broadcast_channels(true);
      for (unsigned q = 0; q < pieces; q++) {
         vcvtps2ph(Xmm(q), Ymm(q), 0); // to nearest, whatever the control register says
         store(p, Xmm(q), q, true);
      }
   }

   // Floats rounded to nearest into halves, eight channels a piece, every piece looked at
   // before any is stored: a float that is neither a normal number nor zero among the
   // instruction's channels leaves the instruction to the interpreter.
   void floats_to_halves(const plan &p, Label &stop)
   {
      const unsigned pieces = p.pieces; // eight halves each
      bytes = 32;
      const Ymm sum(4), mask(5);
      const source &o = p.src[0];
      clear(sum);
      for (unsigned q = 0; q < pieces; q++) {
         const Ymm r(q);
         switch (o.kind) {
         case shape::constant: vmovdqu(r, ptr[C + o.at]); break;
         case shape::scalar: vpbroadcastd(r, dword[T + o.at]); break;
         default: load_piece(r, o.at + 32 * q); break;
         }
         modify(p, 0, r);
         if (blend) { // the lanes it does not write looked at as zeros
            lane_mask(mask, q, false);
            vpand(r, r, mask);
         }
         check(r, sum);
      }
      stop_if_any(sum, stop);
      bytes = 16;
      if (blend)
         broadcast_channels(true);
      for (unsigned q = 0; q < pieces; q++) {
         vcvtps2ph(Xmm(q), Ymm(q), 0); // to nearest, whatever the control register says
         store(p, Xmm(q), q, true);
      }
   }

   // Words moved as they are, piece by piece through the words' mask where it writes through
   // one: a scalar's word broadcast once, before any piece is stored.
   void copy_words(const plan &p)
   {
      const unsigned pieces = pieces_of(p);
      const source &s = p.src[0];
      if (s.kind == shape::scalar) {
         if (avx) {
            vpbroadcastw(Ymm(4), word[T + s.at]);
         } else {
            movzx(S, word[T + s.at]);
            movd(v(4), S);
            pshuflw(v(4), v(4), 0);
            pshufd(v(4), v(4), 0);
         }
      }
      for (unsigned q = 0; q < pieces; q++) {
         if (s.kind == shape::scalar) {
            if (avx)
               vmovdqa(v(0), v(4));
            else
               movdqa(v(0), v(4));
         } else {
            load(v(0), s, q);
         }
         store(p, v(0), q, true);
      }
   }

   // A copy of fewer than four channels, one dword at a time (those whose bit is set in eax,
   // where it writes through its mask).
   void small_copy(const plan &p)
   {
      for (unsigned c = 0; c < p.small; c++) {
         Label skip;
         if (blend) {
            bt(eax, c);
            jnc(skip);
         }
         switch (p.src[0].kind) {
         case shape::constant: mov(S, dword[C + p.src[0].at]); break;
         case shape::scalar: mov(S, dword[T + p.src[0].at]); break;
         case shape::contiguous: mov(S, dword[T + p.src[0].at + 4 * c]); break;
         case shape::region: mov(S, dword[T + p.src[0].element(c)]); break;
         }
         mov(dword[T + p.dst + 4 * c], S);
         note_store(p.dst + 4 * c, 4);
         L(skip);
      }
   }

   void instruction(const plan &p, Label &stop)
   {
      if (p.what == op::send || p.what == op::common || p.what == op::general || p.what == op::flow) {
         blend = false;
         call(p, stop);
         return;
      }
      if (p.what == op::nop)
         return;
      blend = masked || p.predicated || p.through_mask;
      if (blend) {
         channels(p);
         broadcast_channels(p.what == op::move_words || p.what == op::copy_words);
      }
      switch (p.what) {
      case op::copy: {
         if (p.small) {
            small_copy(p);
            break;
         }
         const unsigned pieces = pieces_of(p);
         for (unsigned q = 0; q < pieces; q++) {
            load(v(0), p.src[0], q);
            store(p, v(0), q);
         }
         break;
      }
      case op::copy_words: copy_words(p); break;
      case op::add_hf: case op::mul_hf: case op::mad_hf: half_op(p, stop); break;
      case op::f_to_hf: floats_to_halves(p, stop); break;
      case op::move_words: {
         const unsigned pieces = pieces_of(p);
         for (unsigned q = 0; q < pieces; q++) {
            if (blend || !q)
               load(v(0), p.src[0], 0);
            store(p, v(0), q, true);
         }
         break;
      }
      case op::add_f: case op::mul_f: float_op(p, stop); break;
      case op::widen_w: case op::widen_uw: case op::w_to_f: case op::uw_to_f: widen(p); break;
      case op::d_to_f: case op::ud_to_f: to_float(p, stop); break;
      case op::cmp_f: case op::cmp_d: compare(p, stop); break;
      case op::sel_f: case op::sel_d: select(p, stop); break;
      case op::mad_f: multiply_add(p, stop); break;
      case op::math_f: math(p, stop); break;
      case op::hf_to_f: halves_to_floats(p, stop); break;
      case op::pln_f: plane(p, stop); break;
      default: dword_op(p); break;
      }
   }

   // Where the caller's run says the thread's channels have parted, the run left at `stop`.
   void leave_if_parted(Label &stop)
   {
#if defined(XBYAK64)
      cmp(dword[X + offsetof(ksim_xlate_run_head, parted)], 0);
#else
      mov(eax, ptr[esp + RUN_ARG]);
      cmp(dword[eax + offsetof(ksim_xlate_run_head, parted)], 0);
#endif
      jne(stop, T_NEAR);
   }

   // Back to the caller, at a place: the wide code clears the vectors' upper halves first, as
   // the caller's SSE code wants them.
   void leave(uint32_t place)
   {
      if (avx)
         vzeroupper();
      mov(eax, place);
#if !defined(XBYAK64)
      pop(edi);
      pop(ebx);
      pop(esi);
#endif
      ret();
   }
};

// Whether an operation can leave its instruction to the interpreter.
bool can_stop(op what)
{
   return what == op::add_f || what == op::mul_f || what == op::ud_to_f || what == op::cmp_f || what == op::sel_f ||
          what == op::mad_f || what == op::pln_f || what == op::math_f || what == op::hf_to_f || what == op::send ||
          what == op::common || what == op::general || what == op::add_hf || what == op::mul_hf ||
          what == op::mad_hf || what == op::f_to_hf || what == op::flow;
}

// What a translation keeps: the pages of its code and its constants. The code generator that
// wrote the code (its labels, its lists of jumps) is freed once the code is final.
struct kept_code {
   void *pages = nullptr;
   size_t size = 0;
   void *constants = nullptr;
   ~kept_code() {
      if (pages)
         munmap(pages, size);
      free(constants);
   }
};

// The code generator's memory: pages mapped read-write as it grows the code (growing maps the
// next before it frees the last), of which the last is handed to a translation once the code is
// final; the generator then leaves those alone as it is freed.
struct code_pages : Allocator {
   static constexpr size_t PAGE = 4096;
   struct mapping {
      uint8_t *at = nullptr;
      size_t size = 0;
   };
   mapping maps[2];
   bool handed = false;
   uint8_t *alloc(size_t size) override {
      size = (size + PAGE - 1) & ~(PAGE - 1);
      for (mapping &m : maps)
         if (!m.at) {
            void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
               return nullptr;
            m.at = (uint8_t *)p;
            m.size = size;
            return m.at;
         }
      return nullptr;
   }
   void free(uint8_t *p) override {
      for (mapping &m : maps)
         if (p && m.at == p) {
            if (!handed)
               munmap(m.at, m.size);
            m = mapping();
         }
   }
   bool useProtect() const override { return !handed; }
   // The mapping that holds `code`, handed over to `to`.
   void hand_over(const uint8_t *code, kept_code *to) {
      for (mapping &m : maps)
         if (m.at == code) {
            to->pages = m.at;
            to->size = m.size;
            handed = true;
         }
   }
};

} // namespace

bool fuses()
{
   return wide_vectors() && host_has_fma();
}

bool gathers()
{
   return wide_vectors() || host_has_sse41();
}

bool converts_halves()
{
   return wide_vectors() && host_has_f16c();
}

bool emit(const front &f, ksim_xlate_code *out, std::string *error)
{
   const size_t n = f.plans.size();
   // Each instruction's place in the code of either variant (whole, through the mask).
   std::vector<size_t> at[2] = {std::vector<size_t>(n, 0), std::vector<size_t>(n, 0)};
   code_pages pages; // outlives the generator
   std::unique_ptr<generator> made;
   try {
      made = std::make_unique<generator>(&pages);
      generator &g = *made;
      g.prologue();
      for (unsigned variant = 0; variant < 2; variant++) {
         g.masked = variant == 1;
         std::vector<Label> stops(n);
         std::vector<bool> stopping(n, false);
         for (size_t i = 0; i < n;) {
            if (!f.taken[i]) {
               i++;
               continue;
            }
            // A chain of float operations from here, entered at its first only.
            size_t end = i + 1;
            while (end < n && f.taken[end] && !f.entry[end] && g.chains(f.plans[end - 1], f.plans[end]))
               end++;
            // The code through the masks, falling into an instruction other channels may
            // wait at (but a flow instruction), leaves there when the channels have parted.
            if (g.masked && f.join[i] && i > 0 && f.taken[i - 1] && f.plans[i - 1].what != op::flow &&
                f.plans[i].what != op::flow) {
               g.leave_if_parted(stops[i]);
               stopping[i] = true;
            }
            for (size_t k = i; k < end; k++)
               at[variant][k] = g.getSize();
            // Code entered here finds the registers as the thread's start or the interpreter
            // stored them.
            if (f.entry[i])
               g.forget_stores();
            if (end > i + 1) {
               g.blend = false;
               g.float_chain(&f.plans[i], end - i, stops[i]);
            }
            else
               g.instruction(f.plans[i], stops[i]);
            stopping[i] = stopping[i] || can_stop(f.plans[i].what);
            // A run ends past its flow instruction, whose handler moved the thread's pointer.
            if (end == n || !f.taken[end] || f.plans[i].what == op::flow || f.cut[end])
               g.leave((uint32_t)end);
            i = end;
         }
         for (size_t i = 0; i < n; i++)
            if (stopping[i]) {
               g.L(stops[i]);
               g.leave((uint32_t)i);
            }
      }
      g.ready(CodeArray::PROTECT_RE);
   } catch (const Xbyak::Error &x) {
      *error = std::string("the code generator failed: ") + x.what();
      return false;
   }
   auto e = std::make_shared<kept_code>();
   if (posix_memalign(&e->constants, CONST_BYTES, f.constants.size()) != 0) {
      *error = "no memory for the constants";
      return false;
   }
   memcpy(e->constants, f.constants.data(), f.constants.size());
   const uint8_t *code = made->getCode();
   pages.hand_over(code, e.get());
   if (!e->pages) {
      *error = "the code generator's pages of the code were not found";
      return false;
   }
   made.reset();
   out->enter = (ksim_xlate_fn)(const void *)code;
   out->constants = e->constants;
   out->entries.assign(n, ksim_xlate_entry());
   out->translated = 0;
   for (size_t i = n; i-- > 0;) {
      if (!f.taken[i])
         continue;
      ksim_xlate_entry &x = out->entries[i];
      x.code = f.entry[i] ? code + at[0][i] : nullptr;
      x.masked = f.entry[i] ? code + at[1][i] : nullptr;
      const bool more = i + 1 < n && f.taken[i + 1] && f.plans[i].what != op::flow && !f.cut[i + 1];
      x.run = 1 + (more ? out->entries[i + 1].run : 0);
      x.need = f.need[i] | (more ? out->entries[i + 1].need : 0);
      out->translated++;
      out->called += f.plans[i].what == op::common || f.plans[i].what == op::general;
   }
   // The code's pages and the constants; the cache counts the tables beside them.
   out->bytes = e->size + f.constants.size();
   out->memory = std::move(e);
   return true;
}

} // namespace ksim::xlate
