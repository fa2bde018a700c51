// What the translator's front end hands its code generator: a plan of host operations per
// instruction, over the thread's register file and a table of constants.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "korva/sim/eu/eu_internal.h"
#include "korva/sim/xlate/xlate.h"

namespace ksim::xlate {

// The operations the code generator emits, each over every channel of the instruction (16-byte
// pieces of its destination).
enum class op : uint8_t {
   copy,                              // dwords moved as they are
   add_f, mul_f,                      // floats: every operand and result a normal number or zero
   add_d, mul_d, shl_d, and_d, or_d, xor_d, // dwords, their low 32 bits
   widen_w, widen_uw,                 // words to dwords, sign- or zero-extended
   w_to_f, uw_to_f, d_to_f, ud_to_f,  // integers to floats, rounded to nearest
   hf_to_f,                           // half floats to floats (where the host converts them)
   move_words,                        // words of a constant (a vector immediate's eight)
   copy_words,                        // words moved as they are: a constant's, a scalar's
                                      // (src[0].at its word) or consecutive ones
   cmp_f, cmp_d,                      // comparisons into the flags (and all ones or zero)
   sel_f, sel_d,                      // selections by the flags, or minimum or maximum
   mad_f,                             // src1 * src2 + src0 rounded once (where the host fuses)
   pln_f,                             // p0 x + p1 y + p3, each step rounded
   math_f,                            // inv, sqrt, rsq and fdiv, as the interpreter computes them
   f_to_hf,                           // floats to half floats, rounded to nearest
   add_hf, mul_hf, mad_hf,            // half floats: computed in single precision (mad fused),
                                      // rounded to half floats (where the host converts them)
   send,                              // a message, through ksim_xlate_send
   common,                            // a common form the generator has no code of, through
                                      // ksim_xlate_common (the interpreter's handler of it)
   general,                           // an ALU instruction of no common form, through
                                      // ksim_xlate_general (the interpreter's general path)
   nop,                               // nothing
   flow,                              // control flow, through ksim_xlate_flow (the
                                      // interpreter's handler of it): the run's last
};

// A source: a constant (CONST_BYTES at `at` in the constants, 16 bytes repeated), one dword of the register file for
// every channel, consecutive elements from `at`, or the elements of a region from `at` (channel
// c's ((c / width) * vstride + (c % width) * hstride) dwords on, gathered lane by lane).
// An align16 source's region (`swizzled`) is rows of four channels `vstride` dwords apart, each
// channel's element the one its row's swizzle names.
enum class shape : uint8_t { constant, scalar, contiguous, region };
struct source {
   shape kind = shape::constant;
   uint32_t at = 0;
   uint8_t vstride = 0, width = 1, hstride = 0;
   bool swizzled = false;
   uint8_t swizzle[4] = {0, 1, 2, 3};
   uint32_t element(unsigned c) const
   {
      return swizzled ? at + 4u * ((c / 4) * vstride + swizzle[c % 4])
                      : at + 4u * ((c / width) * vstride + (c % width) * hstride);
   }
};

struct plan {
   op what = op::copy;
   uint8_t pieces = 0;   // 16-byte pieces of the destination
   uint8_t small = 0;    // a copy of fewer than four channels: its channels (pieces 0)
   uint16_t dst = 0;     // byte offset in the register file
   uint8_t shift = 0;    // shl by a constant count
   source src[3];
   uint8_t sources = 0;
   // Float sources' modifiers, a bit per source (on the sign bit, as the sources are read; an
   // immediate's are in its constant), and a float result clamped to [0, 1].
   uint8_t negate = 0, abs = 0;
   bool saturate = false;
   // Whether each float source is looked at as it is read: not where it is known to hold normal
   // numbers or zeros (written by translated code before it, on every path into it). The code
   // that writes through the channel mask looks at every one.
   bool check[3] = {true, true, true};
   // The instruction's channels of the thread's channels `here` at its pointer:
   // ((here | all) >> shift) & range, then those whose flag bit (from flag_first of the 64
   // flag bits, inverted when pred_inverse) is set when predicated.
   uint32_t all = 0, range = 0;
   uint8_t channel_shift = 0;
   bool predicated = false, pred_inverse = false;
   uint8_t flag_first = 0;
   // Written through the channel mask in either variant: an align16 writemask's components
   // are left out of `range`.
   bool through_mask = false;
   // A comparison: its condition (pav_cond_mod), whether its dwords are unsigned, whether it
   // writes a destination (else only the flags), and the flag bit of its first channel, in
   // flag_word's dword at flag_shift.
   // A selection: by its predicate's flag bits (flag_first, pred_inverse) or as the minimum
   // (cond l or le) or maximum of its sources.
   uint8_t cond = 0;
   bool unsigned_dwords = false, to_register = true, by_flags = false;
   uint8_t flag_word = 0, flag_shift = 0;
   // A message: the instruction's place in the kernel.
   uint32_t insn = 0;
   // math: its function (pav_math_function). A conversion of half floats or words: whether
   // each lies in the first word of its channel's dword (a region of two elements' stride),
   // else consecutive.
   uint8_t function = 0;
   bool strided = false;
   // A strided conversion's elements are the first bytes of their dwords, not words.
   bool bytes_of_dwords = false;
};

// The front end's work on a kernel: for each instruction a plan, or why it has none.
struct front {
   std::vector<plan> plans;
   std::vector<bool> taken;
   // The instructions a run is entered at: the first of each run and every one that flow can
   // reach other than from the instruction before it (all of them in a kernel with a computed
   // jump). Others run translated only from such an entry.
   std::vector<bool> entry;
   // The instructions where channels of a thread whose channels have parted may wait for the
   // others (the jump targets, every instruction in a kernel with a computed jump): a run of
   // such a thread leaves before each one that is not its first, to be entered there again with
   // every channel that waits at it (see ksim_xlate_run_head).
   std::vector<bool> join;
   // The instructions a run is cut before, so that none is longer than RUN_LIMIT (a run is
   // entered only where the budget and the hang check have room for all of it).
   std::vector<bool> cut;
   std::vector<std::string> why; // for each instruction not taken, and each op::common one
   std::vector<uint32_t> need;   // the channels each taken one needs live (see ksim_xlate_entry)
   std::vector<uint8_t> constants; // CONST_BYTES each, the first ones those of the checks
};

// The constants every translation starts with, at these offsets; each constant is 32 bytes
// (a 16-byte one twice), for the code of either vector width.
constexpr uint32_t CONST_BYTES = 32;
constexpr uint32_t CONST_MAGNITUDE = 0;    // 0x7fffffff
constexpr uint32_t CONST_BIAS = 32;        // 0x7f800000, added to a magnitude
constexpr uint32_t CONST_LIMIT = 64;       // -2^24 - 1: a biased magnitude above it is no normal float
constexpr uint32_t CONST_ZERO = 96;
constexpr uint32_t CONST_COUNT_MASK = 128; // 31 in the low dword
constexpr uint32_t CONST_LANE_BITS = 160;  // dword c: 1 << c, for sixteen channels
constexpr uint32_t CONST_WORD_BITS = 224;  // word c: 1 << c, for sixteen channels
constexpr uint32_t CONST_SIGN = 256;       // 0x80000000
constexpr uint32_t CONST_ONE = 288;        // 1.0f
constexpr uint32_t CONST_ONE_DOUBLE = 320; // 1.0 in each 64-bit lane
constexpr uint32_t CONST_LOW_WORDS = 352;  // 0x0000ffff
constexpr uint32_t CONST_FIRST_FREE = 384;

constexpr uint32_t RUN_LIMIT = 1024;

void translate(const ksim_eu_kernel &k, const ksim_eu_device &d, front *out);

// Whether the code generator fuses multiplications and additions (the host has FMA and the code
// its 32-byte vectors), and converts half floats (F16C beside them).
bool fuses();
bool converts_halves();
// Whether it gathers the elements of regions (AVX2, or SSE4.1's dword inserts).
bool gathers();

// Emits the code of the plans; false when the code generator fails (then nothing is translated).
bool emit(const front &f, ksim_xlate_code *out, std::string *error);

} // namespace ksim::xlate
