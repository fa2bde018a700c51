/*
 * Runs one opcode evaluation on freshly built operand slots and checks what it wrote. The
 * evaluation helper lays out the inputs, fills the result slots with the canary, enters the
 * requested floating-point environment just around the entry-point call, then splits the slots
 * into returned components and ones that must still hold the canary. The other helpers build and
 * classify float bit patterns; the half-precision ones execute F16C instructions, so their callers
 * need a processor that has them.
 */
#include "nir_const_eval_test_util.h"

#include "nir_const_eval_shapes.h"
#include "util/os/cpu_detect.h"

#include <gtest/gtest.h>
#include <immintrin.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <memory>

namespace ce_test {

const host_env all_host_envs[5] = {host_env::plain, host_env::ftz_daz, host_env::upward,
                                   host_env::toward_zero, host_env::x87_single_up};

const char *host_env_name(host_env e)
{
   switch (e) {
   case host_env::plain: return "plain";
   case host_env::ftz_daz: return "ftz_daz";
   case host_env::upward: return "upward";
   case host_env::toward_zero: return "toward_zero";
   case host_env::x87_single_up: return "x87_single_up";
   }
   return "?";
}

unsigned result_width(uint32_t op, unsigned bit_size)
{
   return ce_shapes::result_width(op, bit_size);
}

unsigned result_count(uint32_t op, unsigned num_components)
{
   return ce_shapes::result_count(op, num_components);
}

static uint64_t width_mask(unsigned w)
{
   // Shifting a 64-bit value by 64 is undefined, so the full width is handled apart; w = 8 gives
   // 0xff.
   return w >= 64 ? ~0ull : (1ull << w) - 1;
}

// Puts the thread into env, and back into the default environment on destruction.
struct env_scope {
   explicit env_scope(host_env env)
   {
      switch (env) {
      case host_env::plain: break;
      // 0x8040 is flush-to-zero (0x8000) plus denormals-are-zero (0x0040) in MXCSR, added to the
      // bits already there.
      case host_env::ftz_daz: _mm_setcsr(_mm_getcsr() | 0x8040); break;
      case host_env::upward: fesetround(FE_UPWARD); break;
      case host_env::toward_zero: fesetround(FE_TOWARDZERO); _mm_setcsr(_mm_getcsr() | 0x8040); break;
      case host_env::x87_single_up: {
         // Precision field 00 selects single and rounding field 10 selects upward, with the
         // exceptions left masked.
         const uint16_t cw = 0x087f;
         asm volatile("fldcw %0" ::"m"(cw));
         break;
      }
      }
   }
   ~env_scope()
   {
      // 0x037f is extended precision, rounding to nearest. The destructor sets defaults and does
      // not bring back the state found on entry, so scopes must not be nested.
      const uint16_t cw = 0x037f;
      asm volatile("fldcw %0" ::"m"(cw));
      fesetround(FE_TONEAREST);
      _mm_setcsr(_mm_getcsr() & ~0x8040u);
   }
};

result eval(uint32_t op, unsigned bit_size, uint32_t mode, unsigned num_components,
            const std::vector<std::vector<uint64_t>> &src, host_env env)
{
   const nir_alu_op_info &info = nir_alu_op_table[op];
   // Each input gets exactly the slots the opcode's shape gives it, and inputs beyond the
   // opcode's are null, so that an evaluator reading more than its shape is caught.
   std::vector<std::unique_ptr<nir_const_slot[]>> ops;
   const nir_const_slot *ptrs[NIR_MAX_ALU_INPUTS] = {};
   for (unsigned j = 0; j < info.num_inputs; j++) {
      const unsigned iw = nir_alu_type_bit_size(info.input_types[j]) ? nir_alu_type_bit_size(info.input_types[j]) : bit_size;
      // A 1-bit operand occupies a whole byte: the junk starts at bit 8, and bits 1 to 7 stay as
      // the caller gave them.
      const unsigned bw = iw == 1 ? 8 : iw;
      const unsigned count = info.input_sizes[j] ? info.input_sizes[j] : num_components;
      ops.emplace_back(new nir_const_slot[count]);
      for (unsigned i = 0; i < count; i++) {
         // Missing inputs and components read as zero, so a case may list just its leading
         // components.
         const uint64_t v = j < src.size() && i < src[j].size() ? src[j][i] : 0;
         // Junk above the operand's width must be ignored.
         ops[j][i].u64 = (v & width_mask(bw)) | (0x5a5a5a5a5a5a5a5aull & ~width_mask(bw));
      }
      ptrs[j] = ops[j].get();
   }
   // The seventeenth slot is a guard that remains even behind a 16-component result.
   nir_const_slot dst[17];
   for (nir_const_slot &d : dst)
      d.u64 = kCanary;
   // Starting from a nonzero value exposes a call that leaves the mask unwritten.
   nir_const_undef_mask mask = 0xdead;
   {
      env_scope scope(env);
      nir_const_eval_alu_opcode(op, dst, &mask, num_components, bit_size, ptrs, mode);
   }
   result r;
   r.mask = mask;
   const unsigned rw = result_width(op, bit_size);
   const unsigned bw = rw == 1 ? 8 : rw;
   const unsigned count = result_count(op, num_components);
   for (unsigned i = 0; i < 17; i++) {
      if (i < count) {
         EXPECT_EQ(dst[i].u64 & ~width_mask(bw), kCanary & ~width_mask(bw))
            << info.name << ": bytes above the result width of component " << i;
         r.v.push_back(dst[i].u64 & width_mask(bw));
      } else {
         EXPECT_EQ(dst[i].u64, kCanary) << info.name << ": component " << i << " beyond the result";
      }
   }
   return r;
}

uint64_t fbits(double v, unsigned w)
{
   if (w == 64)
      return f64(v);
   if (w == 32)
      return f32((float)v);
   return host_f32_to_f16((float)v, 0);
}

bool is_nan(uint64_t bits, unsigned w)
{
   // With the sign masked off, a pattern above infinity's has an all-ones exponent and a nonzero
   // mantissa.
   if (w == 64)
      return (bits & 0x7fffffffffffffffull) > 0x7ff0000000000000ull;
   if (w == 32)
      return (bits & 0x7fffffffu) > 0x7f800000u;
   return (bits & 0x7fffu) > 0x7c00u;
}

bool host_has_f16c()
{
   // The project's own probe: clang's builtin knows no "f16c" feature name.
   return util_cpu_caps_get()->has_f16c;
}

__attribute__((target("f16c"))) uint16_t host_f32_to_f16(float f, int rounding)
{
   const __m128 v = _mm_set_ss(f);
   __m128i h;
   switch (rounding) {
   case 0: h = _mm_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT); break;
   case 1: h = _mm_cvtps_ph(v, _MM_FROUND_TO_NEG_INF); break;
   case 2: h = _mm_cvtps_ph(v, _MM_FROUND_TO_POS_INF); break;
   default: h = _mm_cvtps_ph(v, _MM_FROUND_TO_ZERO); break;
   }
   return (uint16_t)_mm_extract_epi16(h, 0);
}

__attribute__((target("f16c"))) float host_f16_to_f32(uint16_t h)
{
   return _mm_cvtss_f32(_mm_cvtph_ps(_mm_cvtsi32_si128(h)));
}

double p2(int e)
{
   return std::ldexp(1.0, e);
}

} // namespace ce_test
