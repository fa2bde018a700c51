// Helpers of the constant evaluation tests: calls through the entry point on canary-filled
// slots, the hostile floating-point environments a caller's thread may be in, and bit-pattern
// helpers for float literals.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "compiler/ir/consteval/nir_const_eval.h"
#include "compiler/ir/nir_op_info.h"

namespace ce_test {

constexpr uint64_t kCanary = 0xa5a5a5a5a5a5a5a5ull;

// Floating-point environments an application thread may leave in force.
// x87_single_up: the x87 unit at single precision rounding upward (what some applications
// leave in force on 32-bit x86, where the math library and integer conversions use it).
enum class host_env { plain, ftz_daz, upward, toward_zero, x87_single_up };
const char *host_env_name(host_env e);
extern const host_env all_host_envs[5];

// The result of one evaluation: each written component's bits at the result width.
struct result {
   std::vector<uint64_t> v;
   nir_const_undef_mask mask = 0;
};

// The width of the opcode's result at the given bit size, and how many components it writes.
unsigned result_width(uint32_t op, unsigned bit_size);
unsigned result_count(uint32_t op, unsigned num_components);

// Evaluates op through nir_const_eval_alu_opcode under env, on operands given as bit patterns
// (one vector per input; per-component inputs get junk above the width of their component
// when pad is set). Fails the current test when a byte beyond the result width, or a slot beyond
// the written components, changed.
result eval(uint32_t op, unsigned bit_size, uint32_t mode, unsigned num_components,
            const std::vector<std::vector<uint64_t>> &src, host_env env = host_env::plain);

inline uint32_t f32(float f)
{
   return std::bit_cast<uint32_t>(f);
}
inline uint64_t f64(double d)
{
   return std::bit_cast<uint64_t>(d);
}
inline float as_f32(uint64_t u)
{
   return std::bit_cast<float>((uint32_t)u);
}
inline double as_f64(uint64_t u)
{
   return std::bit_cast<double>(u);
}
// A float value as bits of width w (16: rounded to nearest through the host's F16C).
uint64_t fbits(double v, unsigned w);
// Literal helpers of the case tables: a half, single or double by value, and 2^e.
inline uint64_t h(double v)
{
   return fbits(v, 16);
}
inline uint64_t s(double v)
{
   return fbits(v, 32);
}
inline uint64_t d(double v)
{
   return f64(v);
}
double p2(int e);

// Whether bits of width w are a NaN.
bool is_nan(uint64_t bits, unsigned w);

// The host's conversions of the half-precision instructions (F16C): rounding 0 nearest even,
// 1 down, 2 up, 3 toward zero.
bool host_has_f16c();
uint16_t host_f32_to_f16(float f, int rounding);
float host_f16_to_f32(uint16_t h);

} // namespace ce_test
