// The shader and the range check shared by the sampled and the exhaustive tests of the half
// conversions: one 32-bit input converted in a mode, run through the batch evaluator and
// compared with F16C (a NaN must give the quiet NaN 0x7e00 with its sign).
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../util/numeric/float_oracles.h"
#include "alu_lowering_test_util.h"
#include "compiler/ir/lower/nir_alu_lowering.h"
#include "interp_test_build.h"

// A fixture whose shader converts input 0 to half in a mode through a convert_alu_types
// (output 0), lowered with every mode bit.
class Fp16ConversionTest : public InterpTest {
 protected:
   void build_conversion(unsigned mode)
   {
      nir_value *x = divergent_input(entry(), 0);
      nir_intrinsic_insn *in = intr(entry(), nir_intrinsic_convert_alu_types, {x}, 1, 16);
      nir_intrinsic_set_src_type(in, nir_type_float);
      nir_intrinsic_set_dest_type(in, nir_type_float16);
      nir_intrinsic_set_rounding_mode(in, mode);
      output(entry(), 0, &in->def);
      nir_pass_lower_fp16_casts(shader, 0xf);
   }
};

inline uint16_t fp16_expected(uint32_t bits, unsigned mode)
{
   if (float_oracle::f32_bits_are_nan(bits))
      return (uint16_t)((bits >> 16 & 0x8000) | 0x7e00);
   float_oracle::rounding r = float_oracle::rounding::nearest;
   if (mode == nir_rounding_ru)
      r = float_oracle::rounding::up;
   else if (mode == nir_rounding_rd)
      r = float_oracle::rounding::down;
   else if (mode == nir_rounding_rtz)
      r = float_oracle::rounding::toward_zero;
   return float_oracle::host_f32_to_f16(std::bit_cast<float>(bits), r);
}

// Checks the patterns begin, begin + stride, ... below end on all processors; "" or the first
// mismatch found.
inline std::string check_fp16_range(const batch_evaluator &eval, unsigned mode, uint64_t begin,
                                    uint64_t end, uint64_t stride)
{
   constexpr uint64_t kChunk = 1 << 16;
   const uint64_t count = (end - begin + stride - 1) / stride;
   std::atomic<uint64_t> next{0};
   std::atomic<bool> failed{false};
   std::mutex m;
   std::string first;
   auto work = [&] {
      uint64_t in[batch_evaluator::kWidth], out[batch_evaluator::kWidth];
      for (;;) {
         const uint64_t start = next.fetch_add(kChunk);
         if (start >= count || failed.load(std::memory_order_relaxed))
            return;
         const uint64_t stop = std::min(count, start + kChunk);
         for (uint64_t k = start; k < stop; k += batch_evaluator::kWidth) {
            for (unsigned i = 0; i < batch_evaluator::kWidth; i++)
               in[i] = (uint32_t)(begin + std::min(k + i, stop - 1) * stride);
            eval.run(in, out);
            for (unsigned i = 0; i < batch_evaluator::kWidth; i++) {
               const uint16_t want = fp16_expected((uint32_t)in[i], mode);
               if ((uint16_t)out[i] != want) {
                  std::lock_guard<std::mutex> lock(m);
                  if (first.empty()) {
                     std::ostringstream s;
                     s << std::hex << "x = 0x" << in[i] << ": 0x" << out[i] << " against 0x" << want;
                     first = s.str();
                  }
                  failed = true;
                  return;
               }
            }
         }
      }
   };
   const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
   std::vector<std::thread> pool;
   for (unsigned i = 0; i < threads; i++)
      pool.emplace_back(work);
   for (std::thread &t : pool)
      t.join();
   return first;
}
