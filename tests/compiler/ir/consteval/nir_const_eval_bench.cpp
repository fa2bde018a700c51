// Nanoseconds per evaluated ALU instruction through nir_const_eval_alu_opcode for a mix of
// integer, float, comparison, conversion and select opcodes of four components, against a
// plain baseline in the same run: the same sixteen instructions written inline on the slots.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "compiler/ir/consteval/nir_const_eval.h"
#include "compiler/ir/nir_op_info.h"
#include "util/numeric/half_float.h"

namespace {

struct instruction {
   uint32_t op;
   unsigned bit_size;
};

const instruction mix[] = {
   {nir_op_iadd, 32}, {nir_op_fadd, 32}, {nir_op_fmul, 32},  {nir_op_ffma, 32}, {nir_op_ishl, 32},
   {nir_op_flt, 32},  {nir_op_bcsel, 32}, {nir_op_f2i32, 32}, {nir_op_i2f32, 32}, {nir_op_iand, 32},
   {nir_op_fadd, 16}, {nir_op_fmul, 64}, {nir_op_fmin, 32},  {nir_op_ieq, 32},  {nir_op_mov, 32},
   {nir_op_fsqrt, 32},
};

struct operands {
   nir_const_slot a[4], b[4], c[4];
   const nir_const_slot *src[3] = {a, b, c};
   operands()
   {
      for (unsigned i = 0; i < 4; i++) {
         a[i].u64 = 0x3f800000u + i;
         b[i].u64 = 0x40000000u + 3 * i;
         c[i].u64 = i & 1;
      }
   }
};

void BM_EvaluateMix(benchmark::State &state)
{
   operands o;
   nir_const_slot dst[16];
   for (auto _ : state) {
      for (const instruction &insn : mix) {
         nir_const_eval_alu_opcode(insn.op, dst, nullptr, 4, insn.bit_size, o.src, 0);
         benchmark::DoNotOptimize(dst);
      }
   }
   state.SetItemsProcessed(state.iterations() * (int64_t)(sizeof(mix) / sizeof(mix[0])));
}
BENCHMARK(BM_EvaluateMix);

// The baseline: the same sixteen instructions of four components, each written inline on the
// slots in plain C++ (the half-float add through the utility library's conversions), chosen by
// a switch on the instruction's place in the mix as the evaluator chooses by opcode.
void plain_evaluate(unsigned k, nir_const_slot *dst, const operands &o)
{
   for (unsigned i = 0; i < 4; i++) {
      const nir_const_slot &a = o.a[i], &b = o.b[i], &c = o.c[i];
      nir_const_slot &d = dst[i];
      switch (k) {
      case 0: d.u32 = a.u32 + b.u32; break;
      case 1: d.f32 = a.f32 + b.f32; break;
      case 2: d.f32 = a.f32 * b.f32; break;
      case 3: d.f32 = fmaf(a.f32, b.f32, c.f32); break;
      case 4: d.u32 = a.u32 << (b.u32 & 31); break;
      case 5: d.u32 = a.f32 < b.f32 ? ~0u : 0; break;
      case 6: d.u32 = a.u32 ? b.u32 : c.u32; break;
      case 7: d.i32 = std::isnan(a.f32) ? 0 : a.f32 >= 2147483648.0f ? INT32_MAX
                      : a.f32 <= -2147483648.0f ? INT32_MIN : (int32_t)a.f32; break;
      case 8: d.f32 = (float)a.i32; break;
      case 9: d.u32 = a.u32 & b.u32; break;
      case 10: d.u16 = util_f32_to_f16(util_f16_to_f32(a.u16) + util_f16_to_f32(b.u16)); break;
      case 11: d.f64 = a.f64 * b.f64; break;
      case 12: d.f32 = fminf(a.f32, b.f32); break;
      case 13: d.u32 = a.u32 == b.u32 ? ~0u : 0; break;
      case 14: d.u32 = a.u32; break;
      case 15: d.f32 = sqrtf(a.f32); break;
      }
   }
}

void BM_PlainBaseline(benchmark::State &state)
{
   operands o;
   nir_const_slot dst[16];
   for (auto _ : state) {
      for (unsigned k = 0; k < sizeof(mix) / sizeof(mix[0]); k++) {
         benchmark::DoNotOptimize(k);
         plain_evaluate(k, dst, o);
         benchmark::DoNotOptimize(dst);
      }
   }
   state.SetItemsProcessed(state.iterations() * (int64_t)(sizeof(mix) / sizeof(mix[0])));
}
BENCHMARK(BM_PlainBaseline);

} // namespace

BENCHMARK_MAIN();
