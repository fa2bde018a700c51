// Generated instruction streams on korva-sim's execution units: seeded random ALU instructions
// of every type the generation has (floats of each width, integers of each width, mixed
// conversions, immediates and vector immediates), with regions, sub-register offsets, source
// modifiers, saturation, predication, condition modifiers and the flags they write, the
// accumulator, align1 and align16 (three-source forms), channel groups of SIMD8, SIMD16 and
// SIMD32 threads, compacted or not, each encoded by the back end's emitters and kept only where
// its ISA validator accepts it; every stream run in the compare mode (interpreted, then
// translated from the same start, both compared) over registers filled with ordinary and
// special values, and the interpreter never failing on one. Seeds are repeatable: a failure
// names its seed and the stream's disassembly.
#include <stdio.h>
#include <stdlib.h>

#include <random>

#include <gtest/gtest.h>

#include "eu_fixture.h"
#include "korva/backend/isa/pav_compact.h"
#include "korva/backend/isa/pav_disasm.h"
#include "korva/backend/isa/pav_eu_flow.h"
#include "korva/backend/isa/pav_validate.h"
#include "korva/sim/eu/eu_compare.h"
#include "korva/sim/xlate/xlate.h"

namespace {

// The types an operation takes: every type (mov, sel, add, mul, cmp), floats, the logic
// operations' and shifts' integers, dwords (the bit operations), unsigned dwords (the carries),
// bytes into words (the sums of differences), the half-float conversions' and math's.
enum kinds : uint8_t { ANY, FLOATS, LOGIC, DWORDS, UDWORDS, INTS, SAD, TO_HALF, FROM_HALF, MAC, MATH_F, MATH_I };

struct op_row {
   int opcode;
   uint8_t srcs;
   kinds types;
   bool cond; // takes a condition modifier
};

// The ALU operations; math is a row per kind of function.
const op_row ops[] = {
   {PAV_OPCODE_MOV, 1, ANY, true},       {PAV_OPCODE_MOV, 1, ANY, true},       {PAV_OPCODE_SEL, 2, ANY, true},
   {PAV_OPCODE_NOT, 1, LOGIC, true},     {PAV_OPCODE_AND, 2, LOGIC, true},     {PAV_OPCODE_OR, 2, LOGIC, true},
   {PAV_OPCODE_XOR, 2, LOGIC, true},     {PAV_OPCODE_SHR, 2, LOGIC, true},     {PAV_OPCODE_SHL, 2, LOGIC, true},
   {PAV_OPCODE_ASR, 2, LOGIC, true},     {PAV_OPCODE_CMP, 2, ANY, true},       {PAV_OPCODE_CMPN, 2, FLOATS, true},
   {PAV_OPCODE_ADD, 2, ANY, true},       {PAV_OPCODE_ADD, 2, ANY, true},       {PAV_OPCODE_MUL, 2, ANY, true},
   {PAV_OPCODE_AVG, 2, INTS, true},      {PAV_OPCODE_FRC, 1, FLOATS, true},    {PAV_OPCODE_RNDU, 1, FLOATS, true},
   {PAV_OPCODE_RNDD, 1, FLOATS, true},   {PAV_OPCODE_RNDE, 1, FLOATS, true},   {PAV_OPCODE_RNDZ, 1, FLOATS, true},
   {PAV_OPCODE_MAC, 2, MAC, true},       {PAV_OPCODE_MACH, 2, DWORDS, false},  {PAV_OPCODE_LZD, 1, DWORDS, true},
   {PAV_OPCODE_FBH, 1, DWORDS, false},   {PAV_OPCODE_FBL, 1, DWORDS, false},   {PAV_OPCODE_CBIT, 1, DWORDS, false},
   {PAV_OPCODE_ADDC, 2, UDWORDS, false}, {PAV_OPCODE_SUBB, 2, UDWORDS, false}, {PAV_OPCODE_BFREV, 1, DWORDS, false},
   {PAV_OPCODE_BFI1, 2, DWORDS, false},  {PAV_OPCODE_F32TO16, 1, TO_HALF, false}, {PAV_OPCODE_F16TO32, 1, FROM_HALF, false},
   {PAV_OPCODE_DP4, 2, FLOATS, true},    {PAV_OPCODE_DPH, 2, FLOATS, true},    {PAV_OPCODE_DP3, 2, FLOATS, true},
   {PAV_OPCODE_DP2, 2, FLOATS, true},    {PAV_OPCODE_LINE, 2, FLOATS, true},   {PAV_OPCODE_PLN, 2, FLOATS, true},
   {PAV_OPCODE_SAD2, 2, SAD, false},     {PAV_OPCODE_SADA2, 2, SAD, false},    {PAV_OPCODE_MAD, 3, FLOATS, true},
   {PAV_OPCODE_LRP, 3, FLOATS, true},    {PAV_OPCODE_BFE, 3, DWORDS, false},   {PAV_OPCODE_BFI2, 3, DWORDS, false},
   {PAV_OPCODE_CSEL, 3, FLOATS, true},  {PAV_OPCODE_MATH, 1, MATH_F, false},  {PAV_OPCODE_MATH, 2, MATH_F, false},
   {PAV_OPCODE_MATH, 2, MATH_I, false},
};

const uint8_t math1[] = {PAV_MATH_INV, PAV_MATH_LOG, PAV_MATH_EXP, PAV_MATH_SQRT, PAV_MATH_RSQ, PAV_MATH_SIN, PAV_MATH_COS};
const uint8_t math2[] = {PAV_MATH_FDIV, PAV_MATH_POW};
const uint8_t math_int[] = {PAV_MATH_INT_DIV_QUOTIENT, PAV_MATH_INT_DIV_REMAINDER};

// Regions of align1 sources: vertical stride, width and horizontal stride codes.
const uint8_t regions[][3] = {
   {PAV_VSTRIDE_8, PAV_WIDTH_8, PAV_HSTRIDE_1}, {PAV_VSTRIDE_0, PAV_WIDTH_1, PAV_HSTRIDE_0},
   {PAV_VSTRIDE_4, PAV_WIDTH_4, PAV_HSTRIDE_1}, {PAV_VSTRIDE_16, PAV_WIDTH_8, PAV_HSTRIDE_2},
   {PAV_VSTRIDE_8, PAV_WIDTH_4, PAV_HSTRIDE_2}, {PAV_VSTRIDE_2, PAV_WIDTH_2, PAV_HSTRIDE_1},
   {PAV_VSTRIDE_1, PAV_WIDTH_4, PAV_HSTRIDE_0}, {PAV_VSTRIDE_0, PAV_WIDTH_4, PAV_HSTRIDE_1},
   {PAV_VSTRIDE_16, PAV_WIDTH_16, PAV_HSTRIDE_1}, {PAV_VSTRIDE_4, PAV_WIDTH_2, PAV_HSTRIDE_2},
};

// Dwords the registers start with: ordinary numbers, the edges of the integers, and floats
// that are zero, negative zero, denormal, infinite or not a number.
const uint32_t values[] = {
   0, 1, 2, 3, 7, 0xffffffff, 0xfffffffe, 0x80000000, 0x7fffffff, 0x8000, 0xffff, 0x7f, 0x80, 0xff,
   0x3f800000, 0xbf800000, 0x40490fdb, 0xc0200000, 0x3f000000, 0x80000000, 0x00000001, 0x807fffff,
   0x7f800000, 0xff800000, 0x7fc00000, 0xffc00001, 0x7f7fffff, 0x4b000000, 0x3c003c00, 0xbc00fc00,
   // Rounding edges: floats a half-unit from the next (to integers, to halves), the halves'
   // largest, infinity, NaN and denormals, and the float that rounds to a half's infinity.
   0x3effffff, 0x3fc00000, 0x4b7fffff, 0x4b800001, 0x477fe000, 0x477ff000, 0x33800000, 0x7bff7c00,
   0x7e00fe01, 0x00018001, 0x03ff83ff, 0x00800000,
};

constexpr unsigned ARF_ACC = 0x20, ARF_MASK = 0x40, ARF_IP = 0xa0;

struct generator {
   std::mt19937 rng;
   eu_bench &b;
   int verx10;
   uint32_t width;

   generator(uint32_t seed, eu_bench &bench, int v, uint32_t w) : rng(seed), b(bench), verx10(v), width(w) {}

   uint32_t pick(uint32_t n) { return (uint32_t)(rng() % n); }
   bool chance(uint32_t percent) { return pick(100) < percent; }

   unsigned one_of(std::initializer_list<unsigned> types) { return types.begin()[pick((uint32_t)types.size())]; }
   unsigned float_type() {
      return verx10 >= 80 ? one_of({PAV_TYPE_F, PAV_TYPE_F, PAV_TYPE_F, PAV_TYPE_DF, PAV_TYPE_HF})
                          : one_of({PAV_TYPE_F, PAV_TYPE_F, PAV_TYPE_F, PAV_TYPE_DF});
   }
   unsigned int_type() {
      return verx10 >= 80 ? one_of({PAV_TYPE_D, PAV_TYPE_UD, PAV_TYPE_D, PAV_TYPE_UD, PAV_TYPE_W, PAV_TYPE_UW, PAV_TYPE_B,
                                    PAV_TYPE_UB, PAV_TYPE_Q, PAV_TYPE_UQ})
                          : one_of({PAV_TYPE_D, PAV_TYPE_UD, PAV_TYPE_D, PAV_TYPE_UD, PAV_TYPE_W, PAV_TYPE_UW, PAV_TYPE_B,
                                    PAV_TYPE_UB});
   }
   // The destination's and the sources' types of an operation.
   void types_of(kinds k, unsigned *dst, unsigned *src) {
      switch (k) {
      case ANY: *dst = *src = chance(50) ? float_type() : int_type(); break;
      case FLOATS: *dst = *src = float_type(); break;
      case LOGIC: *dst = *src = one_of({PAV_TYPE_D, PAV_TYPE_UD, PAV_TYPE_W, PAV_TYPE_UW}); break;
      case DWORDS: *dst = *src = one_of({PAV_TYPE_D, PAV_TYPE_UD}); break;
      case UDWORDS: *dst = *src = PAV_TYPE_UD; break;
      case INTS: *dst = *src = one_of({PAV_TYPE_D, PAV_TYPE_UD, PAV_TYPE_W, PAV_TYPE_UW}); break;
      case SAD: *dst = one_of({PAV_TYPE_W, PAV_TYPE_UW}), *src = one_of({PAV_TYPE_B, PAV_TYPE_UB}); break;
      case TO_HALF: *dst = one_of({PAV_TYPE_UD, PAV_TYPE_UW}), *src = PAV_TYPE_F; break;
      case FROM_HALF: *dst = PAV_TYPE_F, *src = one_of({PAV_TYPE_UD, PAV_TYPE_UW}); break;
      case MAC: *dst = *src = one_of({PAV_TYPE_F, PAV_TYPE_D, PAV_TYPE_UD, PAV_TYPE_W, PAV_TYPE_UW}); break;
      case MATH_F: *dst = *src = PAV_TYPE_F; break;
      case MATH_I: *dst = *src = one_of({PAV_TYPE_D, PAV_TYPE_UD}); break;
      }
   }

   pav_hw_reg immediate(unsigned type) {
      const uint32_t v = values[pick(sizeof(values) / 4)];
      switch (type) {
      case PAV_TYPE_F: return pav_imm_f(u2f(v));
      case PAV_TYPE_D: return pav_imm_d((int32_t)v);
      case PAV_TYPE_UD: return pav_imm_ud(v);
      case PAV_TYPE_W: return pav_imm_w((int16_t)v);
      case PAV_TYPE_UW: return pav_imm_uw((uint16_t)v);
      case PAV_TYPE_DF: return pav_imm_df(chance(50) ? (double)u2f(v) : (double)(int32_t)v);
      case PAV_TYPE_Q: return pav_imm_q((int64_t)(int32_t)v << pick(33));
      case PAV_TYPE_UQ: return pav_imm_uq((uint64_t)v << pick(33));
      default: return chance(50) ? pav_imm_vf((uint32_t)rng()) : chance(50) ? pav_imm_v((uint32_t)rng()) : pav_imm_uv((uint32_t)rng());
      }
   }

   // A sub-register offset of the type's alignment within the first `bytes` of a register.
   unsigned subnr(unsigned type, unsigned bytes = 32) {
      const unsigned size = (unsigned)pav_reg_type_byte_size(type);
      return chance(60) ? 0 : size * pick(bytes / size);
   }

   // A plain operand (no offset, a whole register's region, no modifier) is what compaction's
   // tables hold.
   bool plain = false;

   pav_hw_reg source(unsigned type, bool align16, bool may_be_immediate, bool float_mods) {
      // Bytes have no immediates of their own (a vector immediate stands in for them, where
      // it may) and the accumulator holds no bytes.
      const bool bytes = pav_reg_type_byte_size(type) == 1;
      if (may_be_immediate && chance(25))
         return immediate(type);
      pav_hw_reg r;
      if (!align16 && !bytes && chance(5)) {
         r = pav_reg(PAV_ARCHITECTURE_REGISTER_FILE, ARF_ACC + pick(2), 0, type, PAV_VSTRIDE_8, PAV_WIDTH_8,
                     PAV_HSTRIDE_1, PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW);
      } else if (!align16 && (type == PAV_TYPE_D || type == PAV_TYPE_UD) && chance(4)) {
         // The channel enables or the instruction pointer, a scalar.
         r = pav_reg(PAV_ARCHITECTURE_REGISTER_FILE, chance(70) ? ARF_MASK : ARF_IP, 0, type, PAV_VSTRIDE_0,
                     PAV_WIDTH_1, PAV_HSTRIDE_0, PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW);
      } else if (align16) {
         const bool replicate = chance(20);
         r = pav_reg(PAV_GENERAL_REGISTER_FILE, 2 + pick(96), chance(70) ? 0 : 16, type,
                     replicate ? PAV_VSTRIDE_0 : PAV_VSTRIDE_4, PAV_WIDTH_4, PAV_HSTRIDE_1,
                     chance(50) ? PAV_SWIZZLE_XYZW : (uint8_t)rng(), PAV_WRITEMASK_XYZW);
      } else {
         const uint8_t *rg = regions[plain ? pick(2) : pick(sizeof(regions) / 3)];
         r = pav_reg(PAV_GENERAL_REGISTER_FILE, 2 + pick(96), plain ? 0 : subnr(type), type, rg[0], rg[1], rg[2],
                     PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW);
      }
      r.negate = !plain && chance(15);
      r.abs = !plain && float_mods && chance(10);
      return r;
   }

   pav_hw_reg destination(unsigned type, bool align16, bool compare) {
      if (compare && chance(30))
         return pav_retype(pav_null_reg(), type);
      if (!align16 && chance(5))
         return pav_reg(PAV_ARCHITECTURE_REGISTER_FILE, ARF_ACC, 0, type, PAV_VSTRIDE_8, PAV_WIDTH_8, PAV_HSTRIDE_1,
                        PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW);
      if (align16)
         return pav_reg(PAV_GENERAL_REGISTER_FILE, 8 + pick(88), chance(70) ? 0 : 16, type, PAV_VSTRIDE_8,
                        PAV_WIDTH_8, PAV_HSTRIDE_1, PAV_SWIZZLE_XYZW, 1 + pick(15));
      const unsigned size = (unsigned)pav_reg_type_byte_size(type);
      const unsigned hstride = size == 1 ? PAV_HSTRIDE_2 : plain || chance(80) ? PAV_HSTRIDE_1 : PAV_HSTRIDE_2;
      return pav_reg(PAV_GENERAL_REGISTER_FILE, 8 + pick(88), plain ? 0 : subnr(type, 16), type, PAV_VSTRIDE_8, PAV_WIDTH_8,
                     hstride, PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW);
   }

   // Emits one instruction in a random state; false where nothing was emitted.
   bool emit_one() {
      pav_eu_codegen *p = &b.p;
      const op_row &op = ops[pick(sizeof(ops) / sizeof(ops[0]))];
      const bool three = op.srcs == 3;
      const bool align16 = three || chance(15);
      plain = chance(40);
      const uint32_t before = p->nr_insn;
      pav_eu_push_state(p);
      // Execution size and channel group: up to the thread's width, in groups of it.
      unsigned size_code = align16 ? 2 + pick(2) : pick(5);
      unsigned exec = 1u << size_code;
      if (exec > width)
         size_code = width == 8 ? 3 : 4, exec = width;
      pav_eu_default_exec_size(p, size_code);
      if (exec >= 8 && width > exec)
         pav_eu_default_channel_group(p, exec * pick(width / exec));
      pav_eu_default_access_mode(p, align16 ? PAV_ALIGN_16 : PAV_ALIGN_1);
      pav_eu_default_mask_control(p, chance(20));
      pav_eu_default_saturate(p, !plain && chance(15));
      pav_eu_default_acc_write(p, chance(10));
      pav_eu_default_flag_reg(p, pick(2), pick(2));
      if (!plain && chance(25)) {
         pav_eu_default_predicate(p, align16 ? 1 + pick(7) : chance(70) ? 1 : 2 + pick(7));
         pav_eu_default_predicate_inverse(p, chance(30));
      }
      unsigned dst_type = PAV_TYPE_F, src_type = PAV_TYPE_F, other = PAV_TYPE_F;
      types_of(op.types, &dst_type, &src_type);
      if (op.types == ANY && chance(40)) // a conversion
         types_of(ANY, &src_type, &other);
      const bool floats = src_type == PAV_TYPE_F || src_type == PAV_TYPE_DF || src_type == PAV_TYPE_HF;
      const bool compare = op.opcode == PAV_OPCODE_CMP || op.opcode == PAV_OPCODE_CMPN;
      // korva-sim stops a run at a saturating 64-bit integer result (which it does not compute).
      if (dst_type == PAV_TYPE_Q || dst_type == PAV_TYPE_UQ)
         pav_eu_default_saturate(p, false);
      const pav_hw_reg dst = destination(dst_type, align16, compare);
      pav_hw_reg src[3];
      for (unsigned s = 0; s < op.srcs; s++)
         src[s] = source(src_type, align16, !three && s + 1 == op.srcs && op.types != SAD, floats || !chance(50));
      // csel compares with zero by its condition, which it must have.
      const unsigned cond = op.cond && (chance(30) || op.opcode == PAV_OPCODE_CSEL) ? 1 + pick(floats ? 9 : 6) : 0;
      pav_native_insn *insn;
      if (compare) {
         insn = (op.opcode == PAV_OPCODE_CMP ? pav_eu_emit_cmp : pav_eu_emit_cmpn)(p, dst, cond ? cond : 1 + pick(6),
                                                                                  src[0], src[1]);
      } else if (op.opcode == PAV_OPCODE_MATH) {
         const unsigned fn = op.types == MATH_I ? math_int[pick(sizeof(math_int))]
                             : op.srcs == 1    ? math1[pick(sizeof(math1))]
                                               : math2[pick(sizeof(math2))];
         insn = pav_eu_emit_math(p, dst, fn, src[0], op.srcs == 2 ? src[1] : pav_retype(pav_null_reg(), src_type));
      } else {
         insn = three ? pav_eu_alu3(p, op.opcode, dst, src[0], src[1], src[2])
                : op.srcs == 2 ? pav_eu_alu2(p, op.opcode, dst, src[0], src[1])
                               : pav_eu_alu1(p, op.opcode, dst, src[0]);
         if (cond)
            pav_insn_set(&b.dev.info, insn, PAV_F_COND_MODIFIER, cond);
      }
      pav_eu_pop_state(p);
      const bool valid = p->encode_error[0] == 0 && p->nr_insn == before + 1 &&
                         pav_validate_instruction(&b.dev.isa, insn, p->next_insn_offset - 16, 16, nullptr);
      if (!valid) {
         p->nr_insn = before;
         p->next_insn_offset = 16 * before;
         p->encode_error[0] = 0;
      }
      return valid;
   }

   // Registers, flags and the address register filled from the seed.
   void fill_thread() {
      for (unsigned i = 0; i < sizeof(b.t.grf) / 4; i++) {
         const uint32_t v = chance(70) ? values[pick(sizeof(values) / 4)] : (uint32_t)rng();
         memcpy(b.t.grf + 4 * i, &v, 4);
      }
      b.t.flag[0] = (uint32_t)rng();
      b.t.flag[1] = (uint32_t)rng();
      // Single- and double-precision denormals kept or flushed (cr0.0 bits 7 and 6).
      b.t.cr0[0] = (uint32_t)rng() & 0xc0;
   }
};

std::string disassembly(const ksim_eu_device &d, const std::vector<uint8_t> &code)
{
   char *text = nullptr;
   size_t size = 0;
   FILE *f = open_memstream(&text, &size);
   pav_disassemble(&d.isa, code.data(), 0, (uint32_t)code.size(), f);
   fclose(f);
   std::string s(text, size);
   free(text);
   return s;
}

struct stream_param {
   int verx10;
   uint32_t seeds;
};

class eu_generated : public ::testing::TestWithParam<stream_param> {
protected:
   ksim_eu_exec_mode before = ksim_eu_get_exec_mode();
   void SetUp() override { ksim_eu_set_exec_mode(ksim_eu_exec_mode::compare); }
   void TearDown() override { ksim_eu_set_exec_mode(before); }
};

// Streams of valid instructions run the same both ways, and the interpreter runs each to its end.
TEST_P(eu_generated, valid_streams_run_alike_both_ways)
{
   const stream_param pr = GetParam();
   uint64_t emitted = 0, compacted = 0;
   const ksim_xlate_stats at_start = ksim_xlate_get_stats();
   // The long run's count (label long) in place of the parameter's.
   const char *more = getenv("KSIM_TEST_GENERATED_STREAMS");
   const uint32_t seeds = more ? (uint32_t)strtoul(more, nullptr, 10) : pr.seeds;
   for (uint32_t seed = 0; seed < seeds; seed++) {
      const uint32_t widths[] = {8, 16, 32};
      const uint32_t width = widths[seed % 3];
      std::mt19937 live_rng(seed * 7919u + (uint32_t)pr.verx10);
      uint32_t live = (uint32_t)live_rng() | 1;
      if (width < 32)
         live &= (1u << width) - 1;
      eu_bench b(pr.verx10, width, live);
      generator g(seed * 2654435761u ^ (uint32_t)pr.verx10, b, pr.verx10, width);
      g.fill_thread();
      for (unsigned n = 0, tries = 0; n < 24 && tries < 400; tries++)
         n += g.emit_one();
      emitted += b.p.nr_insn;
      b.end_thread();
      const bool compact = seed % 2 == 1;
      if (compact)
         pav_eu_compact_program(&b.p, 0, nullptr);
      const std::vector<uint8_t> code((const uint8_t *)b.p.store, (const uint8_t *)b.p.store + b.p.next_insn_offset);
      char reason[256];
      ASSERT_TRUE(pav_validate_program_reason(&b.dev.isa, code.data(), 0, (uint32_t)code.size(), nullptr, reason,
                                              sizeof(reason)))
         << "seed " << seed << ": " << reason << "\n" << disassembly(b.dev, code);
      for (uint32_t at = 0; at < code.size(); at += pav_insn_is_compacted(&code[at]) ? 8 : 16)
         compacted += pav_insn_is_compacted(&code[at]);
      const std::string error = b.run(100000, false);
      ASSERT_EQ(error, "") << "generation " << pr.verx10 << ", seed " << seed << ", SIMD" << width << ", live "
                           << std::hex << live << std::dec << "\n" << disassembly(b.dev, code);
   }
   // The streams hold what they were made to.
   EXPECT_GT(emitted, 16u * seeds);
   EXPECT_GT(compacted, seeds / 2);
   // Every instruction of them has translated code (native, or a call of the interpreter's
   // handler of its form or of its general path), none left to the interpreter between runs.
   const ksim_xlate_stats at_end = ksim_xlate_get_stats();
   EXPECT_GT(at_end.kernels, at_start.kernels);
   EXPECT_EQ(at_end.untranslated, at_start.untranslated);
   if (at_end.untranslated != at_start.untranslated)
      for (const auto &[why, count] : at_end.reasons)
         printf("left to the interpreter (since the process started): %llu %s\n", (unsigned long long)count, why.c_str());
}

// Streams with structured control flow: the generated instructions inside IF, IF/ELSE and
// DO/WHILE blocks nested up to three deep, their conditions compared from the registers' random
// values (so that the live channels part and meet again), loops that every channel leaves
// through a BREAK after a count of its own (one to four turns) with CONTINUEs on random
// conditions, and HALTs parking channels at the program's last HALT. Each run the same both
// ways, the interpreter running each to its end.
struct flow_streams {
   generator &g;
   eu_bench &b;
   unsigned exec_code;
   std::vector<uint32_t> halts; // instruction indices of the HALTs that jump to the last one
   unsigned loops = 0;

   // Loop counters and their limits lie past the registers the generated instructions write.
   static constexpr unsigned COUNTER = 110, LIMIT = 120;

   pav_hw_reg reg_ud(unsigned nr) const {
      return pav_retype(pav_vec8_grf(nr, 0), PAV_TYPE_UD); // <8;8,1>, two registers at SIMD16
   }
   void straight(unsigned most) {
      for (unsigned n = 0, tries = 0, want = g.pick(most + 1); n < want && tries < 100; tries++)
         n += g.emit_one();
   }
   // A comparison of a random register with a random value into f0.0, parting the channels.
   void random_condition() {
      const unsigned reg = 2 + g.pick(96);
      pav_eu_emit_cmp(&b.p, pav_retype(pav_null_reg(), PAV_TYPE_UD), 1 + g.pick(6), reg_ud(reg),
                      pav_imm_ud(values[g.pick(sizeof(values) / 4)]));
   }
   void block(unsigned depth, bool in_loop) {
      for (unsigned k = 0, n = 1 + g.pick(3); k < n; k++) {
         straight(4);
         const uint32_t what = depth >= 3 ? 99 : g.pick(100);
         if (what < 35) {
            random_condition();
            pav_eu_emit_if(&b.p, exec_code);
            block(depth + 1, in_loop);
            if (g.chance(50)) {
               pav_eu_emit_else(&b.p);
               block(depth + 1, in_loop);
            }
            pav_eu_emit_endif(&b.p);
         } else if (what < 55 && loops < 4) {
            const unsigned counter = COUNTER + 2 * loops++;
            pav_eu_emit_mov(&b.p, reg_ud(counter), pav_imm_ud(0));
            pav_eu_emit_do(&b.p, exec_code);
            pav_eu_emit_add(&b.p, reg_ud(counter), reg_ud(counter), pav_imm_ud(1));
            pav_eu_emit_cmp(&b.p, pav_retype(pav_null_reg(), PAV_TYPE_UD), PAV_CONDITIONAL_GE, reg_ud(counter),
                            reg_ud(LIMIT));
            pav_eu_default_predicate(&b.p, 1);
            pav_eu_emit_break(&b.p);
            pav_eu_default_predicate(&b.p, 0);
            block(depth + 1, true);
            if (g.chance(60)) {
               random_condition();
               pav_eu_default_predicate(&b.p, 1);
               pav_eu_emit_continue(&b.p);
               pav_eu_default_predicate(&b.p, 0);
               straight(3);
            }
            pav_eu_emit_while(&b.p);
         } else if (what < 62 && !in_loop) {
            random_condition();
            pav_eu_default_predicate(&b.p, 1);
            halts.push_back(b.p.nr_insn);
            pav_eu_emit_halt(&b.p);
            pav_eu_default_predicate(&b.p, 0);
         }
      }
   }
};

TEST_P(eu_generated, streams_with_control_flow_run_alike_both_ways)
{
   const stream_param pr = GetParam();
   const char *more = getenv("KSIM_TEST_GENERATED_STREAMS");
   // A quarter of the parameter's streams (a tenth of the long run's): each runs longer.
   const uint32_t seeds = more ? (uint32_t)strtoul(more, nullptr, 10) / 10 : pr.seeds / 4;
   uint64_t flows = 0;
   for (uint32_t seed = 0; seed < seeds; seed++) {
      const uint32_t width = seed % 2 ? 16 : 8;
      std::mt19937 live_rng(seed * 104729u + (uint32_t)pr.verx10);
      uint32_t live = (uint32_t)live_rng() | 1;
      if (seed % 3 == 0)
         live = UINT32_MAX;
      live &= (1u << width) - 1;
      eu_bench b(pr.verx10, width, live);
      generator g(seed * 2246822519u ^ (uint32_t)pr.verx10, b, pr.verx10, width);
      g.fill_thread();
      for (unsigned c = 0; c < width; c++)
         b.put<uint32_t>(flow_streams::LIMIT + c / 8, c % 8, 1 + g.pick(4));
      flow_streams f{g, b, width == 16 ? 4u : 3u, {}};
      pav_eu_default_exec_size(&b.p, f.exec_code);
      f.block(0, false);
      // The last HALT, where the others' channels meet, and an instruction all of them run.
      const uint32_t target = b.p.nr_insn;
      pav_native_insn *last = pav_eu_emit_halt(&b.p);
      const int unit = pr.verx10 >= 80 ? 16 : 2;
      b.set(last, PAV_F_UIP, (uint32_t)unit);
      b.set(last, PAV_F_JIP, (uint32_t)unit);
      for (uint32_t h : f.halts)
         b.set(&b.p.store[h], PAV_F_UIP, (uint32_t)((int)(target - h) * unit));
      pav_eu_emit_add(&b.p, f.reg_ud(100), f.reg_ud(2), pav_imm_ud(1));
      b.end_thread();
      pav_eu_patch_jump_targets(&b.p, 0);
      const bool compact = seed % 4 >= 2;
      if (compact)
         pav_eu_compact_program(&b.p, 0, nullptr);
      const std::vector<uint8_t> code((const uint8_t *)b.p.store, (const uint8_t *)b.p.store + b.p.next_insn_offset);
      char reason[256];
      ASSERT_TRUE(pav_validate_program_reason(&b.dev.isa, code.data(), 0, (uint32_t)code.size(), nullptr, reason,
                                              sizeof(reason)))
         << "seed " << seed << ": " << reason << "\n" << disassembly(b.dev, code);
      flows += f.loops + f.halts.size();
      const std::string error = b.run(1000000, false);
      ASSERT_EQ(error, "") << "generation " << pr.verx10 << ", seed " << seed << ", SIMD" << width << ", live "
                           << std::hex << live << std::dec << "\n" << disassembly(b.dev, code);
   }
   // The streams hold loops and halts.
   EXPECT_GT(flows, (uint64_t)seeds);
}

INSTANTIATE_TEST_SUITE_P(gens, eu_generated,
                         ::testing::Values(stream_param{70, 2000}, stream_param{75, 2000}, stream_param{80, 2000}),
                         [](const ::testing::TestParamInfo<stream_param> &i) {
                            return "gen" + std::to_string(i.param.verx10);
                         });

} // namespace
