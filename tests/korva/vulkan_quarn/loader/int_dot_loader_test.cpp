// The integer dot-product instructions of compute kernels through the real Vulkan loader on one
// generation (the scenario ctest gives), every result checked against the host: signed, unsigned
// and mixed-sign forms, plain and with a saturating accumulator, of packed 4x8 operands and of
// 8-, 16- and 32-bit vectors, over boundary values.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "arithmetic_kernel.h"
#include "int_dot_comp.spv.h"

namespace {

// Runs one compute kernel over pairs of 64-bit words and compares its results with a host model.
// The low halves of the two words are the dot-product operands, and the high half of the second is
// the accumulator. The helpers cut out lanes with either signedness, sum their products exactly in
// 64 bits, and then clamp the sum or replace it with arithmetic_undefined. The fixture skips the
// test where a needed feature is absent.
class IntegerDotKernels : public arithmetic_device {
 protected:
   void SetUp() override
   {
      arithmetic_device::SetUp();
      // A fatal assertion in the base SetUp only returns from that function, so without this check
      // the code would go on after a failed setup.
      if (HasFatalFailure())
         return;
      if (!features13.shaderIntegerDotProduct || !features12.shaderInt8 || !features.features.shaderInt16)
         GTEST_SKIP() << "the device does not report shaderIntegerDotProduct, shaderInt8 and shaderInt16";
   }
};

// Shifts lane k (0 to 3, lowest byte first) down, then masks it. Byte 1 of 0x7f80ff01 is 0xff,
// giving -1 signed or 255 unsigned.
int64_t byte_of(uint32_t v, unsigned k, bool is_signed)
{
   const uint32_t b = v >> (8 * k) & 0xff;
   return is_signed ? int64_t(int8_t(b)) : int64_t(b);
}

int64_t half_of(uint32_t v, unsigned k, bool is_signed)
{
   const uint32_t h = v >> (16 * k) & 0xffff;
   return is_signed ? int64_t(int16_t(h)) : int64_t(h);
}

// Each operand has its own signedness, which gives the mixed form. 0x01020304 with 0x04030201 sums
// 4*1 + 3*2 + 2*3 + 1*4 = 20.
int64_t dot4x8(uint32_t a, uint32_t b, bool a_signed, bool b_signed)
{
   int64_t sum = 0;
   for (unsigned k = 0; k < 4; k++)
      sum += byte_of(a, k, a_signed) * byte_of(b, k, b_signed);
   return sum;
}

// The dot product's own sum must fit the result (only the accumulation saturates).
uint64_t fits_signed(int64_t v, uint64_t result)
{
   return v < INT32_MIN || v > INT32_MAX ? arithmetic_undefined : result;
}

// No lower check is needed, as a sum of unsigned products cannot be negative. Two halves of 0xffff
// squared give 8589672450, which is past UINT32_MAX.
uint64_t fits_unsigned(int64_t v, uint64_t result)
{
   return v > int64_t(UINT32_MAX) ? arithmetic_undefined : result;
}

// The cast to uint32_t keeps the upper half of the 64-bit result zero: INT32_MIN becomes
// 0x80000000 rather than a sign-extended value.
uint32_t signed_sat(int64_t v)
{
   return uint32_t(int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)));
}

uint32_t unsigned_sat(int64_t v)
{
   return uint32_t(std::min<int64_t>(v, UINT32_MAX));
}

// Operands at the ends of each byte's and half's range, with accumulators that push the sums
// past the 32-bit limits either way.
const std::vector<uint64_t> xs = {
   0x7f7f7f7f, 0x80808080, 0xffffffff, 0x00000000, 0x01020304, 0x7f80ff01, 0x80007fff, 0x12345678,
   0xfedcba98, 0x7fff7fff, 0x80008000, 0x00ff00ff, 0xff00ff00, 0x05fb7f81, 0x0000ffff, 0xa5a5a5a5};
// 0x800000017f80ff01 holds operand 0x7f80ff01 and accumulator 0x80000001, which is -2147483647
// signed or 2147483649 unsigned.
const std::vector<uint64_t> ys = {
   0x7ffffff07f7f7f7full, 0x7fffffff80808080ull, 0xffffffffffffffffull, 0x8000000000000000ull,
   0x0000000004030201ull, 0x800000017f80ff01ull, 0x800000007fff8000ull, 0xfffffff087654321ull,
   0x7ffffff001234567ull, 0x800000107fff7fffull, 0x7fffffff80008000ull, 0xffffff0000ff00ffull,
   0x00000100ff00ff00ull, 0x7fffff0081fb7f05ull, 0xfffffffe0000ffffull, 0x000000015a5a5a5aull};

TEST_F(IntegerDotKernels, PackedAndVectorFormsWithAndWithoutSaturation)
{
   // The labels and the results array below run in the same order, so a form must be added or
   // moved in both.
   check_kernel(
      int_dot_comp, sizeof(int_dot_comp), xs, ys,
      {"sdot packed", "udot packed", "sudot packed", "sdot_acc_sat packed", "udot_acc_sat packed",
       "sudot_acc_sat packed", "sdot i8vec4", "udot u8vec4", "sudot i8vec4 u8vec4", "sdot_acc_sat i8vec4",
       "sdot i16vec2", "udot_acc_sat u16vec2", "sdot ivec3", "sudot_acc_sat ivec3 uvec3", "udot u16vec2",
       "sudot i16vec2 u16vec2", "sdot_acc_sat i16vec2", "sudot_acc_sat i16vec2 u16vec2",
       "sudot_acc_sat i16vec2 u16vec2 (swapped)", "udot_acc_sat u16vec2 (swapped)"},
      [](uint64_t x, uint64_t y, uint64_t *r) {
         const uint32_t a = uint32_t(x), b = uint32_t(y), acc = uint32_t(y >> 32);
         const int64_t sacc = int32_t(acc);
         const int64_t s = dot4x8(a, b, true, true), u = dot4x8(a, b, false, false), su = dot4x8(a, b, true, false);
         const int64_t s16 = half_of(a, 0, true) * half_of(b, 0, true) + half_of(a, 1, true) * half_of(b, 1, true);
         const int64_t u16 =
            half_of(a, 0, false) * half_of(b, 0, false) + half_of(a, 1, false) * half_of(b, 1, false);
         const int64_t su16 = half_of(a, 0, true) * half_of(b, 0, false) + half_of(a, 1, true) * half_of(b, 1, false);
         // The swapped form takes b as the signed operand and a as the unsigned one.
         const int64_t us16 = half_of(b, 0, true) * half_of(a, 0, false) + half_of(b, 1, true) * half_of(a, 1, false);
         // Three sign-extended lanes come from one word: upper half, lower half and top byte.
         // 0x80007fff gives -32768, 32767 and -128.
         const int64_t sa[3] = {int32_t(a) >> 16, int32_t(a << 16) >> 16, int32_t(a) >> 24};
         const int64_t sb[3] = {int32_t(b) >> 16, int32_t(b << 16) >> 16, int32_t(b) >> 24};
         const int64_t ub[3] = {b >> 16, b & 0xffff, b >> 24};
         // With both operands 0x80008000 this is 2^30 + 2^30 + 2^14 = 2147500032, above INT32_MAX,
         // so fits_signed yields arithmetic_undefined.
         const int64_t s32 = sa[0] * sb[0] + sa[1] * sb[1] + sa[2] * sb[2];
         const int64_t su32 = sa[0] * ub[0] + sa[1] * ub[1] + sa[2] * ub[2];
         const uint64_t results[] = {uint32_t(s),
                                     uint32_t(u),
                                     uint32_t(su),
                                     signed_sat(s + sacc),
                                     unsigned_sat(u + int64_t(acc)),
                                     signed_sat(su + sacc),
                                     uint32_t(s),
                                     uint32_t(u),
                                     uint32_t(su),
                                     signed_sat(s + sacc),
                                     uint32_t(s16),
                                     fits_unsigned(u16, unsigned_sat(u16 + int64_t(acc))),
                                     fits_signed(s32, uint32_t(s32)),
                                     fits_signed(su32, signed_sat(su32 + sacc)),
                                     uint32_t(u16),
                                     uint32_t(su16),
                                     fits_signed(s16, signed_sat(s16 + sacc)),
                                     fits_signed(su16, signed_sat(su16 + sacc)),
                                     fits_signed(us16, signed_sat(us16 + sacc)),
                                     fits_unsigned(u16, unsigned_sat(u16 + int64_t(acc)))};
         for (size_t k = 0; k < std::size(results); k++)
            r[k] = results[k];
      },
      4);
}

} // namespace
