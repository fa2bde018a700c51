// Nanoseconds per evaluated ALU instruction through nir_const_eval_alu_opcode for a mix of
// integer, float, comparison, conversion and select opcodes of four components, against a
// plain baseline in the same run: the same component arithmetic written inline on the slots.
#include <benchmark/benchmark.h>

#include <cstring>

#include "compiler/ir/nir_const_eval.h"
#include "compiler/ir/nir_op_info.h"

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

// The baseline: per instruction, four components of a 32-bit float sum computed inline.
void BM_PlainBaseline(benchmark::State &state)
{
   operands o;
   nir_const_slot dst[16];
   for (auto _ : state) {
      for (unsigned k = 0; k < sizeof(mix) / sizeof(mix[0]); k++) {
         for (unsigned i = 0; i < 4; i++)
            dst[i].f32 = o.a[i].f32 + o.b[i].f32;
         benchmark::DoNotOptimize(dst);
      }
   }
   state.SetItemsProcessed(state.iterations() * (int64_t)(sizeof(mix) / sizeof(mix[0])));
}
BENCHMARK(BM_PlainBaseline);

} // namespace

BENCHMARK_MAIN();
