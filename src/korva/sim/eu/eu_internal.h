// What the execution-unit files share: element access through regions, the value an ALU
// channel computes with, type conversion and the channel masks.
#pragma once

#include <math.h>
#include <stdint.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>
#include <string>
#include <vector>

#include "korva/sim/eu/eu.h"

struct ksim_xlate_code;

// A kernel of the decode cache (eu_decode_cache.cpp): its instructions, the offset of each
// (offset / 8) to its decoded record, and the bytes they were decoded from.
// The general registers its instructions can read (bit r % 32 of word r / 32 for register r)
// when every instruction its flow reaches is among them and names the registers it reads;
// reads_known false otherwise; with them, reads_acc whether any can read the accumulator (a
// source in it, or an opcode that adds to it). Likewise the general registers its instructions
// can write (destinations and message responses), writes_known false where it cannot tell.
struct ksim_eu_kernel {
   std::vector<ksim_eu_insn> insns;
   std::vector<const ksim_eu_insn *> at;
   std::vector<uint8_t> bytes;
   bool reads_known = false;
   bool reads_acc = false;
   uint32_t reads[4] = {0, 0, 0, 0};
   bool writes_known = false;
   uint32_t writes[4] = {0, 0, 0, 0};
   // With reads_known: no instruction can change what a thread's start sets past its general
   // registers and accumulator (a0, the flags, the state, control and timestamp registers, the
   // notification count, its channels' pointers but as its flow moves them all together): no
   // destination or condition modifier in those registers, no source in an architecture
   // register but the accumulator, no flow, wait or message to the gateway.
   bool keeps_state = false;
   // With reads_known, the general registers a thread can read before its instructions have
   // written every byte of them, when its channels 0 to first_reads_width - 1 are all live as it
   // starts: the straight run of instructions from the kernel's start (up to its first flow
   // instruction, wait or end of thread) writes whole registers through moves and plain
   // arithmetic without a predicate, and through the responses of the untyped reads and sampler
   // messages whose forms write them whole, those below that width or under NoMask, before
   // anything else runs; the registers the rest can read, but those, are among them too.
   bool first_reads_known = false;
   uint8_t first_reads_width = 0;
   uint32_t first_reads[4] = {0, 0, 0, 0};
   // Its translation into host code (xlate/xlate.h), made when a run first asks for it: null
   // until then, and the one that holds it.
   mutable std::atomic<const ksim_xlate_code *> xlate{nullptr};
   mutable std::shared_ptr<const ksim_xlate_code> xlate_held;
};

namespace ksim::eu {

inline const ksim_eu_insn *kernel_insn(const ksim_eu_kernel *k, uint32_t offset)
{
   const uint32_t slot = offset / 8;
   return k && !(offset & 7) && slot < k->at.size() ? k->at[slot] : nullptr;
}

// ksim_eu_interpret with the kernel's translation (xlate/xlate.h): its translated runs of
// instructions run as host code wherever every live channel is at the thread's pointer.
ksim_eu_result run_translated(const ksim_eu_device &d, ksim_eu_program *prog, ksim_eu_thread *t,
                              const ksim_eu_message_ops &msg, uint64_t *budget, std::string *error,
                              const ksim_xlate_code *x);
// ksim_eu_run_threads in one run loop: translated with x (run_translated), interpreted without.
ksim_eu_result run_threads(const ksim_eu_device &d, ksim_eu_program *prog, ksim_eu_thread *t,
                           const ksim_eu_message_ops &msg, uint64_t *budget, std::string *error,
                           const ksim_xlate_code *x, const ksim_eu_next_thread &next);

// The program's decoded instruction at an offset: the kernel's, else decoded on first use (and
// kept by the program); null with error when none can be decoded there.
const ksim_eu_insn *decode_on_first_use(ksim_eu_program *prog, const ksim_eu_device &d, uint32_t offset,
                                        std::string *error);
inline const ksim_eu_insn *program_insn(ksim_eu_program *prog, const ksim_eu_device &d, uint32_t offset,
                                        std::string *error)
{
   if (const ksim_eu_insn *i = kernel_insn(prog->kernel.get(), offset))
      return i;
   return decode_on_first_use(prog, d, offset, error);
}

// The arithmetic an instruction executes in: integers (exact in 64 bits for 32-bit sources),
// single or double precision.
enum class domain : uint8_t { integer, f32, f64 };

// One channel's value in the execution domain.
struct num {
   int64_t i = 0;
   double f = 0;
};

bool is_float_type(unsigned type);
bool is_signed_type(unsigned type);
unsigned type_size(unsigned type);

// The domain of an instruction from its source types.
domain exec_domain(const ksim_eu_insn &insn);

// The byte offset in the register file of the element of channel c (relative to the
// instruction's first channel); false with error when it lies outside the file.
bool grf_source_offset(const ksim_eu_thread &t, const ksim_eu_insn &insn, const ksim_eu_operand &o,
                       unsigned c, uint32_t *offset, std::string *error);
bool grf_dest_offset(const ksim_eu_thread &t, const ksim_eu_insn &insn, unsigned c, uint32_t *offset,
                     std::string *error);

// Reads channel c of a source, converted into the domain, with its source modifiers applied
// (logic opcodes on generation 8 read negate as a bitwise not).
bool read_source(const ksim_eu_device &d, const ksim_eu_thread &t, const ksim_eu_insn &insn,
                 unsigned n, unsigned c, domain dom, num *out, std::string *error);
// The raw bits of channel c of a source (no modifiers, no conversion).
bool read_source_bits(const ksim_eu_thread &t, const ksim_eu_insn &insn, const ksim_eu_operand &o,
                      unsigned c, uint64_t *out, std::string *error);

// A float of the type (F, DF) read or computed, flushed to a zero of its sign when it is a
// denormal the thread's control register does not keep; other types pass.
double flush_denormal(const ksim_eu_thread &t, double v, unsigned type);
// The rounding mode of the thread's control register (cr0.0 bits 5:4): 0 to nearest even, 1 up,
// 2 down, 3 toward zero.
inline unsigned rounding_mode(const ksim_eu_thread &t)
{
   return t.cr0[0] >> 4 & 3;
}
// x rounded to single precision in the mode.
double round_f32(double x, unsigned mode);
// The bits of x as a float of the type (DF, F or HF), rounded in the mode.
uint64_t float_bits(double x, unsigned type, unsigned mode);

// Saturation of a value in its domain into the destination type's range.
num saturate(num v, domain dom, unsigned dst_type);
// Writes channel c of the destination: the value converted to the destination type (floats to
// integers round toward zero and clamp; integers wrap, or clamp when saturating).
bool write_dest(ksim_eu_thread *t, const ksim_eu_insn &insn, unsigned c, num v, domain dom,
                std::string *error);
// Writes raw bits into channel c of the destination.
bool write_dest_bits(ksim_eu_thread *t, const ksim_eu_insn &insn, unsigned c, uint64_t bits,
                     std::string *error);

// The value as the destination type holds it, back in the domain (for condition modifiers
// on integer results).
int64_t wrap_int(int64_t v, unsigned type);

// Whether channel c executes: the channel enables (unless the instruction ignores them) and the
// predicate.
bool channel_enabled(const ksim_eu_thread &t, const ksim_eu_insn &insn, unsigned c);
bool predicate(const ksim_eu_thread &t, const ksim_eu_insn &insn, unsigned c);
// The condition of a condition modifier on a result.
bool condition(unsigned cond_mod, num v, domain dom);
// Sets or clears the flag bit of channel c.
void set_flag(ksim_eu_thread *t, const ksim_eu_insn &insn, unsigned c, bool value);

// The common ALU forms (eu_alu_fast.cpp): the form of a decoded instruction with its
// operands' places resolved and its handler bound (`fast`, null for none), and its run over
// the enabled channels (bit c for channel c), false (nothing written) when the general path
// must take the instruction: under a rounding mode other than to nearest, or for an operand or
// result the form leaves to it.
void resolve_fast_alu(ksim_eu_insn *insn);
// The fields fast_alu_channels reads (fast_all, fast_shift, fast_range, fast_predicated), of
// any instruction: resolve_fast_alu sets them, and so does the decoding of a send (for an align1
// send they give the channels send_message sends, enabled_channels' of its execution size).
void resolve_fast_channels(ksim_eu_insn *insn);
// Binds first's fast_chain_run when it and the instruction after it in a kernel (`second`, whose
// chain is bound already) have the forms of a chain: the two, or first and second's chain.
void resolve_fast_chain(ksim_eu_insn *first, const ksim_eu_insn &second);
inline bool execute_fast_alu(ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t enabled)
{
   return rounding_mode(*t) == 0 && insn.fast(t, insn, enabled);
}

// Sets an instruction's fast_same_channels from the instruction before it in a kernel (`before`).
inline void resolve_same_channels(ksim_eu_insn *insn, const ksim_eu_insn &before)
{
   insn->fast_same_channels = insn->fast && before.fast && !insn->fast_predicated && !before.fast_predicated &&
                              insn->fast_all == before.fast_all && insn->fast_shift == before.fast_shift &&
                              insn->fast_range == before.fast_range;
}

// The channels a thread's pointers are looked at for: those of its width, four at a time (the
// channels past it are never live, so that their pointers stay KSIM_EU_CHANNEL_OFF).
inline unsigned pointer_channels(const ksim_eu_thread &t)
{
   return t.width < 32 ? t.width : 32;
}

// The thread's channels whose pointer is `at`, bit n for channel n, four at a time.
inline uint32_t channels_at(const ksim_eu_thread &t, uint32_t at)
{
   uint32_t mask = 0;
#if defined(__SSE2__)
   const __m128i want = _mm_set1_epi32((int)at);
   for (unsigned c = 0; c < pointer_channels(t); c += 4) {
      const __m128i eq = _mm_cmpeq_epi32(_mm_loadu_si128((const __m128i *)(t.pc + c)), want);
      mask |= (uint32_t)_mm_movemask_ps(_mm_castsi128_ps(eq)) << c;
   }
#else
   for (unsigned c = 0; c < 32; c++)
      mask |= (uint32_t)(t.pc[c] == at) << c;
#endif
   return mask;
}
inline uint32_t channels_at_ip(const ksim_eu_thread &t)
{
   return channels_at(t, t.ip);
}
// Every channel whose pointer is `from` goes to `to`.
inline void move_channels(ksim_eu_thread *t, uint32_t from, uint32_t to)
{
#if defined(__SSE2__)
   const __m128i f = _mm_set1_epi32((int)from), v = _mm_set1_epi32((int)to);
   for (unsigned c = 0; c < pointer_channels(*t); c += 4) {
      __m128i p = _mm_loadu_si128((const __m128i *)(t->pc + c));
      const __m128i eq = _mm_cmpeq_epi32(p, f);
      p = _mm_or_si128(_mm_andnot_si128(eq, p), _mm_and_si128(eq, v));
      _mm_storeu_si128((__m128i *)(t->pc + c), p);
   }
#else
   for (unsigned c = 0; c < 32; c++)
      if (t->pc[c] == from)
         t->pc[c] = to;
#endif
}
// The channels among `among` whose predicate holds (all of them without one); inline, as the
// channel masks below are, for they are reckoned for every instruction a thread runs.
uint32_t predicated_by_flags(const ksim_eu_thread &t, const ksim_eu_insn &insn, uint32_t among);
inline uint32_t predicated(const ksim_eu_thread &t, const ksim_eu_insn &insn, uint32_t among)
{
   return insn.pred_control == 0 || among == 0 ? among : predicated_by_flags(t, insn, among);
}
// The thread's live channels (whose pointer is not KSIM_EU_CHANNEL_OFF).
inline uint32_t live_channels(const ksim_eu_thread &t)
{
   const unsigned n = pointer_channels(t);
   return ~channels_at(t, KSIM_EU_CHANNEL_OFF) & (n >= 32 ? UINT32_MAX : (1u << n) - 1);
}
#if defined(__SSE2__)
// Bit k for each of the 8 (or 16) pointers from p on that are `v`: their comparisons narrowed to
// bytes, whose sign bits are the mask.
inline uint32_t pointers_equal8(const uint32_t *p, __m128i v)
{
   const __m128i a = _mm_cmpeq_epi32(_mm_loadu_si128((const __m128i *)p), v);
   const __m128i b = _mm_cmpeq_epi32(_mm_loadu_si128((const __m128i *)(p + 4)), v);
   return (uint32_t)_mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128()));
}
inline uint32_t pointers_equal16(const uint32_t *p, __m128i v)
{
   const __m128i a = _mm_cmpeq_epi32(_mm_loadu_si128((const __m128i *)p), v);
   const __m128i b = _mm_cmpeq_epi32(_mm_loadu_si128((const __m128i *)(p + 4)), v);
   const __m128i c = _mm_cmpeq_epi32(_mm_loadu_si128((const __m128i *)(p + 8)), v);
   const __m128i d = _mm_cmpeq_epi32(_mm_loadu_si128((const __m128i *)(p + 12)), v);
   return (uint32_t)_mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
}
#endif
// The thread's channels at its pointer when they are its live channels, else 0: channels_at_ip
// and live_channels in one pass.
inline uint32_t channels_together(const ksim_eu_thread &t)
{
#if defined(__SSE2__)
   const __m128i want = _mm_set1_epi32((int)t.ip), off = _mm_set1_epi32((int)KSIM_EU_CHANNEL_OFF);
   const unsigned n = pointer_channels(t);
   uint32_t here = 0, dead = 0;
   // SIMD8, SIMD16 and SIMD32 threads eight or sixteen channels at a time.
   if (n == 8) {
      here = pointers_equal8(t.pc, want);
      dead = pointers_equal8(t.pc, off);
      return here == (~dead & 0xffu) ? here : 0;
   }
   if (n == 16 || n == 32) {
      for (unsigned c = 0; c < n; c += 16) {
         here |= pointers_equal16(t.pc + c, want) << c;
         dead |= pointers_equal16(t.pc + c, off) << c;
      }
      return here == (~dead & (n >= 32 ? UINT32_MAX : (1u << n) - 1)) ? here : 0;
   }
   for (unsigned c = 0; c < n; c += 4) {
      const __m128i p = _mm_loadu_si128((const __m128i *)(t.pc + c));
      here |= (uint32_t)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(p, want))) << c;
      dead |= (uint32_t)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(p, off))) << c;
   }
   return here == (~dead & (n >= 32 ? UINT32_MAX : (1u << n) - 1)) ? here : 0;
#else
   const uint32_t here = channels_at_ip(t);
   return here == live_channels(t) ? here : 0;
#endif
}
// The first `count` channels of the instruction among `at_ip`, the thread's channels whose
// pointer is the thread's (bit c for channel group + c).
inline uint32_t instruction_channels(uint32_t at_ip, const ksim_eu_insn &insn, unsigned count)
{
   const uint32_t range = count >= 32 ? UINT32_MAX : (1u << count) - 1;
   return insn.group < 32 ? at_ip >> insn.group & range : 0;
}
inline uint32_t instruction_channels(const ksim_eu_thread &t, const ksim_eu_insn &insn, unsigned count)
{
   return instruction_channels(channels_at_ip(t), insn, count);
}
// The first `count` channels of the instruction that execute, bit c for channel c: what
// channel_enabled gives for each, at once.
inline uint32_t enabled_channels(const ksim_eu_thread &t, const ksim_eu_insn &insn, unsigned count, uint32_t at_ip)
{
   const uint32_t range = count >= 32 ? UINT32_MAX : (1u << count) - 1;
   return predicated(t, insn, insn.no_mask ? range : instruction_channels(at_ip, insn, count));
}
inline uint32_t enabled_channels(const ksim_eu_thread &t, const ksim_eu_insn &insn, unsigned count)
{
   return enabled_channels(t, insn, count, channels_at_ip(t));
}
// The channels an ALU instruction writes: sel and csel every live one (their predicate chooses
// a source), the others those that execute; `at_ip` the thread's channels at its pointer.
inline uint32_t alu_channels(const ksim_eu_thread &t, const ksim_eu_insn &insn, uint32_t at_ip)
{
   const bool selects = insn.opcode == PAV_OPCODE_SEL || insn.opcode == PAV_OPCODE_CSEL;
   const uint32_t range = insn.exec_size >= 32 ? UINT32_MAX : (1u << insn.exec_size) - 1;
   return !selects      ? enabled_channels(t, insn, insn.exec_size, at_ip)
          : insn.no_mask ? range
                         : instruction_channels(at_ip, insn, insn.exec_size);
}
inline uint32_t alu_channels(const ksim_eu_thread &t, const ksim_eu_insn &insn)
{
   return alu_channels(t, insn, channels_at_ip(t));
}
// The same for an instruction of a common ALU form, from what resolve_fast_alu worked out.
inline uint32_t fast_alu_channels(const ksim_eu_thread &t, const ksim_eu_insn &insn, uint32_t at_ip)
{
   const uint32_t among = ((at_ip | insn.fast_all) >> insn.fast_shift) & insn.fast_range;
   return insn.fast_predicated && among ? predicated_by_flags(t, insn, among) : among;
}

// Whether a math function is one of floats (not sincos, the integer divisions or the IEEE
// macros), and its value of x (and y) in double precision, before the rounding to single.
bool is_float_math(unsigned fn);
double float_math(unsigned fn, double x, double y);

// ALU instructions (eu_alu.cpp): false with error for an opcode it does not execute. The
// thread's channels at its pointer are `at_ip` (the channels' own pointers are not looked at,
// so that a translated run, whose channels' pointers lag behind the thread's, calls it too), or
// those the channels' pointers give.
bool execute_alu(const ksim_eu_device &d, ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t at_ip,
                 std::string *error);
inline bool execute_alu(const ksim_eu_device &d, ksim_eu_thread *t, const ksim_eu_insn &insn, std::string *error)
{
   return execute_alu(d, t, insn, channels_at_ip(*t), error);
}

// floor(x) and (int64_t)floor(x), the same values, without the host library's call (a slow one
// on 32-bit x86) where x lies below 2^31 in magnitude: truncated through a 32-bit integer.
inline double floor_of(double x)
{
   if (fabs(x) < 2147483648.0 && x != 0) {
      const double t = (double)(int32_t)x;
      return t > x ? t - 1 : t;
   }
   return floor(x);
}
inline int64_t floor_int(double x)
{
   if (fabs(x) < 2147483648.0) {
      const int32_t t = (int32_t)x;
      return (double)t > x ? (int64_t)t - 1 : (int64_t)t;
   }
   return (int64_t)floor(x);
}

float f16_to_f32(uint16_t h);
uint16_t f32_to_f16(float f);

} // namespace ksim::eu
