// What the execution-unit files share: element access through regions, the value an ALU
// channel computes with, type conversion and the channel masks.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "korva/sim/eu/eu.h"

// A kernel of the decode cache (eu_decode_cache.cpp): its instructions, the offset of each
// (offset / 8) to its decoded record, and the bytes they were decoded from.
struct ksim_eu_kernel {
   std::vector<ksim_eu_insn> insns;
   std::vector<const ksim_eu_insn *> at;
   std::vector<uint8_t> bytes;
};

namespace ksim::eu {

inline const ksim_eu_insn *kernel_insn(const ksim_eu_kernel *k, uint32_t offset)
{
   const uint32_t slot = offset / 8;
   return k && !(offset & 7) && slot < k->at.size() ? k->at[slot] : nullptr;
}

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
unsigned rounding_mode(const ksim_eu_thread &t);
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

// The common ALU forms (eu_alu_fast.cpp): the form of a decoded instruction (0 for none), and
// its run over every enabled channel, false (nothing written) when the general path must take
// the instruction.
uint8_t fast_alu_form(const ksim_eu_insn &insn);
bool execute_fast_alu(ksim_eu_thread *t, const ksim_eu_insn &insn);

// ALU instructions (eu_alu.cpp): false with error for an opcode it does not execute.
bool execute_alu(const ksim_eu_device &d, ksim_eu_thread *t, const ksim_eu_insn &insn,
                 std::string *error);

float f16_to_f32(uint16_t h);
uint16_t f32_to_f16(float f);

} // namespace ksim::eu
