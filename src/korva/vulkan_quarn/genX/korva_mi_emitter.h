// The MI command emitter: moves of 32- and 64-bit values between immediates, memory and MMIO
// registers, and, from generation 7.5 on, arithmetic on the command streamer's sixteen 64-bit
// general-purpose registers (REG n at MMIO 0x2600 + 8 n) through MI_MATH. An emitter lives on its
// user's stack for one emission sequence into one batch: it hands out REG0 to REG13 with
// reference counts and gathers ALU instructions so that consecutive operations share one
// MI_MATH. REG14 is never used and REG15 holds the conditional-rendering condition between
// commands; neither is ever handed out.
//
// The per-generation operations are compiled once per generation (genX_mi_emitter.cpp);
// generation 7 has neither general-purpose registers nor MI_MATH and only moves values.
#pragma once

#include <cassert>
#include <cstdint>

#include "korva/vulkan_quarn/batch/ozk_batch.h"

struct korva_device_info;

enum korva_mi_operand_kind : uint32_t {
   KORVA_MI_IMM = 0,
   KORVA_MI_MEM32 = 1,
   KORVA_MI_MEM64 = 2,
   KORVA_MI_REG32 = 3,
   KORVA_MI_REG64 = 4,
};

struct korva_mi_operand {
   uint32_t kind; // korva_mi_operand_kind
   union {
      uint64_t imm;
      ozk_gpu_addr addr;
      uint32_t reg; // MMIO byte offset of the (low) register
   };
   bool invert; // the operand stands for the complement of its value (generations 7.5 and 8)
};

inline constexpr uint32_t KORVA_MI_GPR_BASE = 0x2600;
inline constexpr uint32_t KORVA_MI_GPR_END = 0x2680;     // REG0 to REG15
inline constexpr uint32_t KORVA_MI_COUNTED_END = 0x2670; // REG0 to REG13
inline constexpr uint32_t KORVA_MI_REG15 = 0x2678;
inline constexpr uint32_t KORVA_MI_MAX_ALU = 64;

struct korva_mi_emitter {
   const korva_device_info *devinfo;
   ozk_batch_cursor *batch;
   uint32_t allocated; // bit n set while REG n is held
   uint8_t refs[16];
   uint32_t alu_count;
   uint32_t alu[KORVA_MI_MAX_ALU];
};

// ALU opcodes (bits 31:20 of an ALU instruction) and operands (bits 19:10 and 9:0).
enum korva_mi_alu_opcode : uint32_t {
   KORVA_MI_ALU_NOOP = 0x000,
   KORVA_MI_ALU_LOAD = 0x080,
   KORVA_MI_ALU_LOADINV = 0x480,
   KORVA_MI_ALU_LOAD0 = 0x081,
   KORVA_MI_ALU_LOAD1 = 0x481,
   KORVA_MI_ALU_ADD = 0x100,
   KORVA_MI_ALU_SUB = 0x101,
   KORVA_MI_ALU_AND = 0x102,
   KORVA_MI_ALU_OR = 0x103,
   KORVA_MI_ALU_XOR = 0x104,
   KORVA_MI_ALU_STORE = 0x180,
   KORVA_MI_ALU_STOREINV = 0x580,
};

enum korva_mi_alu_operand : uint32_t {
   KORVA_MI_ALU_SRCA = 0x20,
   KORVA_MI_ALU_SRCB = 0x21,
   KORVA_MI_ALU_ACCU = 0x31,
   KORVA_MI_ALU_ZF = 0x32,
   KORVA_MI_ALU_CF = 0x33,
};

inline constexpr uint32_t korva_mi_alu(uint32_t opcode, uint32_t operand1, uint32_t operand2)
{
   return opcode << 20 | operand1 << 10 | operand2;
}

// MI_PREDICATE: load operation << 6 | combine operation << 3 | compare operation.
inline constexpr uint32_t KORVA_MI_PREDICATE = 0x06000000;
enum : uint32_t {
   KORVA_MI_PREDICATE_LOAD_KEEP = 0 << 6,
   KORVA_MI_PREDICATE_LOAD_LOAD = 2 << 6,
   KORVA_MI_PREDICATE_LOAD_LOADINV = 3 << 6,
   KORVA_MI_PREDICATE_COMBINE_SET = 0 << 3,
   KORVA_MI_PREDICATE_COMBINE_AND = 1 << 3,
   KORVA_MI_PREDICATE_COMBINE_OR = 2 << 3,
   KORVA_MI_PREDICATE_COMBINE_XOR = 3 << 3,
   KORVA_MI_PREDICATE_COMPARE_TRUE = 0,
   KORVA_MI_PREDICATE_COMPARE_FALSE = 1,
   KORVA_MI_PREDICATE_COMPARE_SRCS_EQUAL = 2,
   KORVA_MI_PREDICATE_COMPARE_DELTAS_EQUAL = 3,
};

// The registers that MI_PREDICATE compares and the one it sets.
inline constexpr uint32_t KORVA_MI_PREDICATE_SRC0 = 0x2400;
inline constexpr uint32_t KORVA_MI_PREDICATE_SRC1 = 0x2408;
inline constexpr uint32_t KORVA_MI_PREDICATE_RESULT = 0x2418;

// Operands.
inline korva_mi_operand korva_mi_imm(uint64_t v)
{
   korva_mi_operand o = {};
   o.kind = KORVA_MI_IMM;
   o.imm = v;
   return o;
}

inline korva_mi_operand korva_mi_mem32(ozk_gpu_addr a)
{
   korva_mi_operand o = {};
   o.kind = KORVA_MI_MEM32;
   o.addr = a;
   return o;
}

inline korva_mi_operand korva_mi_mem64(ozk_gpu_addr a)
{
   korva_mi_operand o = {};
   o.kind = KORVA_MI_MEM64;
   o.addr = a;
   return o;
}

inline korva_mi_operand korva_mi_reg32(uint32_t reg)
{
   korva_mi_operand o = {};
   o.kind = KORVA_MI_REG32;
   o.reg = reg;
   return o;
}

inline korva_mi_operand korva_mi_reg64(uint32_t reg)
{
   korva_mi_operand o = {};
   o.kind = KORVA_MI_REG64;
   o.reg = reg;
   return o;
}

inline korva_mi_operand korva_mi_inv(korva_mi_operand o)
{
   o.invert = !o.invert;
   return o;
}

inline bool korva_mi_is_reg(const korva_mi_operand &o)
{
   return o.kind == KORVA_MI_REG32 || o.kind == KORVA_MI_REG64;
}

inline bool korva_mi_is_64bit(const korva_mi_operand &o)
{
   return o.kind == KORVA_MI_MEM64 || o.kind == KORVA_MI_REG64;
}

// A whole general-purpose register (its low word), which the ALU loads directly.
inline bool korva_mi_is_gpr(const korva_mi_operand &o)
{
   return korva_mi_is_reg(o) && o.reg >= KORVA_MI_GPR_BASE && o.reg < KORVA_MI_GPR_END &&
          (o.reg - KORVA_MI_GPR_BASE) % 8 == 0;
}

// The number of the general-purpose register an operand lives in, or -1.
inline int korva_mi_gpr_index(const korva_mi_operand &o)
{
   if (!korva_mi_is_reg(o) || o.reg < KORVA_MI_GPR_BASE || o.reg >= KORVA_MI_GPR_END)
      return -1;
   return (int)((o.reg - KORVA_MI_GPR_BASE) / 8);
}

// Register handling, the same on every generation that has the registers.
inline constexpr uint32_t KORVA_MI_COUNTED_REGS = (KORVA_MI_COUNTED_END - KORVA_MI_GPR_BASE) / 8;

// The lowest free register of REG0 to REG13. Users hold at most a few at a time; running out is
// a fault of the caller: it asserts, and a build without assertions fails the batch (so that it
// never runs) and hands out REG13 again rather than the registers kept for other uses.
inline korva_mi_operand korva_mi_new_reg(korva_mi_emitter *e)
{
   uint32_t n = 0;
   while (n < KORVA_MI_COUNTED_REGS && (e->allocated & (1u << n)))
      n++;
   if (n == KORVA_MI_COUNTED_REGS) {
      assert(!"out of general-purpose registers");
      ozk_batch_set_error(e->batch, VK_ERROR_UNKNOWN);
      n = KORVA_MI_COUNTED_REGS - 1;
   }
   e->allocated |= 1u << n;
   e->refs[n] = 1;
   return korva_mi_reg64(KORVA_MI_GPR_BASE + 8 * n);
}

inline bool korva_mi_is_counted(const korva_mi_operand &o)
{
   return korva_mi_is_reg(o) && o.reg >= KORVA_MI_GPR_BASE && o.reg < KORVA_MI_COUNTED_END;
}

inline korva_mi_operand korva_mi_ref(korva_mi_emitter *e, korva_mi_operand o)
{
   if (korva_mi_is_counted(o))
      e->refs[korva_mi_gpr_index(o)]++;
   return o;
}

inline void korva_mi_release(korva_mi_emitter *e, korva_mi_operand o)
{
   if (!korva_mi_is_counted(o))
      return;
   const int n = korva_mi_gpr_index(o);
   if (e->refs[n] && --e->refs[n] == 0)
      e->allocated &= ~(1u << n);
}

inline void korva_mi_emitter_init(korva_mi_emitter *e, const korva_device_info *devinfo,
                                  ozk_batch_cursor *batch)
{
   // The gathered ALU instructions are read only below alu_count: the array stays as it is, so
   // that each command that builds an emitter does not clear 256 bytes of stack.
   e->devinfo = devinfo;
   e->batch = batch;
   e->allocated = 0;
   for (uint8_t &r : e->refs)
      r = 0;
   e->alu_count = 0;
}

// The operations of one generation. Generation 7 has the copy only. The copy, which query and
// indirect-draw recording call many times per command, takes its operands by reference: the
// 32-bit build would otherwise copy each record through the stack as a whole just after
// writing it field by field, a store-forwarding stall per operand. mi_store_regs64 writes what
// copies of the 64-bit registers regs[k] into the 64-bit words at dst + k * stride would, in
// that order; into a pinned object the run takes one reservation and one mark of the object.
// mi_store_imm64 writes what a copy of the immediate value into the 64-bit word at dst writes,
// without the operand records.
#define KORVA_MI_DECLARE(gen)                                                                      \
   void gen##_mi_copy(korva_mi_emitter *e, const korva_mi_operand &dst,                           \
                      const korva_mi_operand &src);                                                \
   void gen##_mi_flush(korva_mi_emitter *e);                                                       \
   void gen##_mi_store_if_predicate(korva_mi_emitter *e, korva_mi_operand dst,                     \
                                    korva_mi_operand src);                                         \
   void gen##_mi_store_regs64(korva_mi_emitter *e, const ozk_gpu_addr &dst, uint32_t stride,       \
                              const uint32_t *regs, uint32_t count);                               \
   void gen##_mi_store_imm64(korva_mi_emitter *e, const ozk_gpu_addr &dst, uint32_t value);
#define KORVA_MI_DECLARE_ALU(gen)                                                                  \
   void gen##_mi_store(korva_mi_emitter *e, korva_mi_operand dst,                                  \
                       korva_mi_operand src);                                                      \
   korva_mi_operand gen##_mi_alu_binop(korva_mi_emitter *e, uint32_t opcode,                       \
                                       korva_mi_operand src0, korva_mi_operand src1,               \
                                       uint32_t store_opcode, uint32_t store_operand);             \
   korva_mi_operand gen##_mi_shr32_imm(korva_mi_emitter *e, korva_mi_operand src,                  \
                                       uint32_t n);                                                \
   korva_mi_operand gen##_mi_operand_half(korva_mi_operand o, bool high);                          \
   void gen##_mi_alu_append(korva_mi_emitter *e, uint32_t a, uint32_t b, uint32_t op,              \
                            uint32_t store);                                                       \
   uint32_t gen##_mi_alu_load(korva_mi_emitter *e, uint32_t slot, korva_mi_operand src,            \
                              korva_mi_operand *temp);                                             \
   korva_mi_operand gen##_mi_multiply_imm(korva_mi_emitter *e, korva_mi_operand x, uint32_t n);

KORVA_MI_DECLARE(gfx7)
KORVA_MI_DECLARE(gfx75)
KORVA_MI_DECLARE(gfx8)
KORVA_MI_DECLARE_ALU(gfx75)
KORVA_MI_DECLARE_ALU(gfx8)
