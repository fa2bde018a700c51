// Conditions on constant sources: every selected component of the constant passes a test at
// the value's bit size.
#include <cmath>

#include "compiler/ir/algebraic/nir_algebraic_predicates.h"
#include "compiler/ir/nir_info.h"
#include "util/numeric/half_float.h"

namespace {

// A shift by 64 is undefined in C++, so the full width is a case of its own. For 8 bits the result
// is 0x100 - 1 = 0xff.
uint64_t mask_of(unsigned bits)
{
   return bits >= 64 ? ~0ull : (1ull << bits) - 1;
}

// Flipping the sign bit and subtracting it again copies it into the upper bits. With 8 bits, 0xff
// becomes 0x7f and then 0x7f - 0x80 = -1, while 0x05 becomes 0x85 and then 5 again.
int64_t sign_extend(uint64_t v, unsigned bits)
{
   if (bits >= 64)
      return (int64_t)v;
   const uint64_t sign = 1ull << (bits - 1);
   v &= mask_of(bits);
   return (int64_t)((v ^ sign) - sign);
}

// The type comes from the opcode's declaration of its input, not from the constant, so the same
// bits can be judged as signed for one instruction and as unsigned for another.
unsigned input_base(const nir_alu_insn *alu, unsigned src)
{
   return nir_alu_type_base(nir_alu_op_table[alu->op].input_types[src]);
}

// A null slots pointer means that the source is not a constant; callers test it before they index.
struct const_view {
   const nir_const_slot *slots;
   unsigned bits;
};

const_view view(const nir_alu_insn *alu, unsigned src)
{
   const nir_value *v = alu->src[src].src.value;
   return {nir_value_constant_slots(const_cast<nir_value *>(v)), v->bit_size};
}

// True when the source is a constant and every selected component passes f(bits, value).
template <typename F>
bool every_component(const nir_alu_insn *alu, unsigned src, unsigned count,
                     const uint8_t *swizzle, F f)
{
   // The predicate gets the value twice: cut to the bit size for integer tests, and as the
   // untouched slot for tests that decode a float. Swizzle entries index the constant's slots
   // directly, so components that the instruction does not read have no influence. With a count of
   // 0 a constant passes.
   const const_view cv = view(alu, src);
   if (!cv.slots)
      return false;
   for (unsigned i = 0; i < count; i++)
      if (!f(cv.bits, cv.slots[swizzle[i]].u64 & mask_of(cv.bits), cv.slots[swizzle[i]]))
         return false;
   return true;
}

// Clearing the lowest set bit leaves zero only when one bit was set: 8 & 7 = 0, but 12 & 11 = 8.
// Zero would pass that test too and is ruled out first.
bool is_pow2(uint64_t v)
{
   return v && !(v & (v - 1));
}

// factor x v can be an operand of a 16-bit multiply.
bool fits_16(const nir_alu_insn *alu, unsigned src, unsigned count, const uint8_t *swizzle,
             int64_t factor)
{
   const const_view cv = view(alu, src);
   if (!cv.slots)
      return false;
   // An 8-bit value is at most 255, so even a factor of -2 gives -510, well inside the range; the
   // components need no look.
   if (cv.bits == 1 || cv.bits == 8)
      return true;
   // Only the factor 1 can skip the test at 16 bits, since doubling may leave the range: 0x8000 x
   // 2 = 0x10000.
   if (cv.bits == 16 && factor == 1)
      return true;
   bool any_negative = false, any_above_signed = false;
   for (unsigned i = 0; i < count; i++) {
      const uint64_t raw = cv.slots[swizzle[i]].u64 & mask_of(cv.bits);
      // Zero-extended for 16 and 32 bits; signed for 64 (where the product stays in range
      // only for small values, so overflow is ruled out first).
      int64_t v;
      if (cv.bits == 64) {
         v = (int64_t)raw;
         // Beyond these limits no factor in use here (1, 2 or -2) gives a product that fits, so
         // the early exit loses nothing and the multiplication below cannot overflow.
         if (v < -0x10000 || v > 0x10000)
            return false;
      } else {
         v = (int64_t)raw;
      }
      const int64_t p = v * factor;
      // The range is the union of signed and unsigned 16-bit values, -32768 to 65535. A 32-bit
      // 0xffffffff counts as 4294967295 here, not as -1, and fails.
      if (p < -0x8000 || p > 0xffff)
         return false;
      any_negative |= p < 0;
      any_above_signed |= p > 0x7fff;
   }
   // One multiply reads all its components either as signed or as unsigned. The 64-bit constants
   // -1 and 40000 each fit one reading but share none, so together they fail. Narrower values are
   // zero-extended, so their products cannot have mixed signs and need no such test.
   return cv.bits != 64 || !(any_negative && any_above_signed);
}

} // namespace

// One NaN among the selected components is enough, so this cannot use every_component, which stops
// at the first failure. A source that is not a constant gives false, which therefore does not
// prove that NaN is absent.
bool nir_cond_const_any_nan(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu, unsigned src,
                            unsigned count, const uint8_t *swizzle)
{
   const const_view cv = view(alu, src);
   if (!cv.slots || (cv.bits != 16 && cv.bits != 32 && cv.bits != 64))
      return false;
   for (unsigned i = 0; i < count; i++)
      if (std::isnan(nir_const_value_to_double(cv.slots[swizzle[i]], cv.bits)))
         return true;
   return false;
}

// The slot is decoded at its own bit size, because the masked integer that the helper also passes
// says nothing about NaN by itself.
bool nir_cond_const_all_nan(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu, unsigned src,
                            unsigned count, const uint8_t *swizzle)
{
   return every_component(alu, src, count, swizzle, [](unsigned bits, uint64_t, nir_const_slot s) {
      return (bits == 16 || bits == 32 || bits == 64) &&
             std::isnan(nir_const_value_to_double(s, bits));
   });
}

// The value must survive a round trip through half precision: 0.5 does, 0.1 comes back changed and
// fails. Infinities and both zeros pass.
bool nir_cond_const_exact_in_half(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu,
                                  unsigned src, unsigned count, const uint8_t *swizzle)
{
   return every_component(alu, src, count, swizzle, [](unsigned bits, uint64_t, nir_const_slot s) {
      if (bits != 16 && bits != 32 && bits != 64)
         return false;
      const double d = nir_const_value_to_double(s, bits);
      if (std::isnan(d))
         return false;
      const uint16_t h = util_f32_to_f16((float)d);
      // Half subnormals have a zero exponent field and a nonzero mantissa and are refused even
      // when exact, for example 2^-24, which encodes as 0x0001.
      const bool zero_or_normal = (h & 0x7fff) == 0 || (h & 0x7c00) != 0;
      // Comparing as doubles also catches what the narrowing to float lost: 1 + 2^-30 becomes 1.0
      // and no longer equals d. A tiny value that rounds to zero fails the same way.
      return zero_or_normal && (double)util_f16_to_f32(h) == d;
   });
}

// The declared input type decides about the top bit: an 8-bit 0x80 is 128 and passes for an
// unsigned input, but is -128 and fails for a signed one. Inputs of other base types are refused.
bool nir_cond_const_pos_pow2(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu, unsigned src,
                             unsigned count, const uint8_t *swizzle)
{
   const unsigned base = input_base(alu, src);
   if (base != nir_type_int && base != nir_type_uint)
      return false;
   return every_component(alu, src, count, swizzle, [&](unsigned bits, uint64_t v, nir_const_slot) {
      if (base == nir_type_uint)
         return bits == 1 ? v != 0 : is_pow2(v);
      if (bits == 1)
         return false;
      const int64_t s = sign_extend(v, bits);
      return s > 0 && is_pow2((uint64_t)s);
   });
}

bool nir_cond_const_neg_pow2(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu, unsigned src,
                             unsigned count, const uint8_t *swizzle)
{
   if (input_base(alu, src) != nir_type_int)
      return false;
   return every_component(alu, src, count, swizzle, [](unsigned bits, uint64_t v, nir_const_slot) {
      if (bits == 1)
         return false;
      const int64_t s = sign_extend(v, bits);
      const uint64_t min = 1ull << (bits - 1);
      // The most negative value has no positive counterpart at its width, so it is excluded before
      // the negation, which at 64 bits would overflow. With 8 bits, 0xfc is -4 and passes, 0x80
      // fails.
      return s < 0 && (v & mask_of(bits)) != min && is_pow2((uint64_t)-s);
   });
}

// Each selected component must differ from all ones, so the pair (-1, 3) fails although not all of
// its components are -1.
bool nir_cond_const_not_all_ones(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu,
                                 unsigned src, unsigned count, const uint8_t *swizzle)
{
   return every_component(alu, src, count, swizzle, [](unsigned bits, uint64_t v, nir_const_slot) {
      return v != mask_of(bits);
   });
}

bool nir_cond_const_not_zero(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu, unsigned src,
                             unsigned count, const uint8_t *swizzle)
{
   return every_component(alu, src, count, swizzle,
                          [](unsigned, uint64_t v, nir_const_slot) { return v != 0; });
}

// Only the low five bits count: 32 has none of them set and fails, 33 leaves 1 and passes.
bool nir_cond_const_low5_not_zero(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu,
                                  unsigned src, unsigned count, const uint8_t *swizzle)
{
   return every_component(alu, src, count, swizzle, [](unsigned bits, uint64_t v, nir_const_slot) {
      return bits == 1 ? v != 0 : (v & 0x1f) != 0;
   });
}

bool nir_cond_const_low_mask(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu, unsigned src,
                             unsigned count, const uint8_t *swizzle)
{
   return every_component(alu, src, count, swizzle, [](unsigned bits, uint64_t v, nir_const_slot) {
      // Adding one to a run of low ones carries past it and leaves no common bit: 0x0f & 0x10 = 0,
      // whereas 0x0b & 0x0c = 0x08. Zero passes as the empty mask; a mask over the full width does
      // not.
      return v != mask_of(bits) && (v & (v + 1)) == 0;
   });
}

bool nir_cond_const_bit_run(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu, unsigned src,
                            unsigned count, const uint8_t *swizzle)
{
   return every_component(alu, src, count, swizzle, [](unsigned bits, uint64_t v, nir_const_slot) {
      // Zero has to leave here, because __builtin_ctzll is undefined for it.
      if (bits == 1 || !v)
         return false;
      const unsigned pop = (unsigned)__builtin_popcountll(v);
      const unsigned tz = (unsigned)__builtin_ctzll(v);
      // A contiguous run is rebuilt exactly from its length and its position. 0x70 has three bits
      // from bit 4, and 7 << 4 = 0x70; 0x50 has two bits from bit 4, but 3 << 4 = 0x30. A run that
      // fills the whole width is refused.
      return pop != bits && v == (mask_of(pop) << tz);
   });
}

namespace {

template <bool high, bool ones>
bool half_test(const nir_alu_insn *alu, unsigned src, unsigned count, const uint8_t *swizzle)
{
   return every_component(alu, src, count, swizzle, [](unsigned bits, uint64_t v, nir_const_slot) {
      if (bits == 1)
         return high && ones;
      const unsigned h = bits / 2;
      // For 32 bits the masks are 0xffff0000 and 0x0000ffff. The other half is ignored, so
      // 0xffff1234 has a high half of ones whatever its low half holds.
      const uint64_t m = high ? mask_of(bits) & ~mask_of(h) : mask_of(h);
      return ones ? (v & m) == m : (v & m) == 0;
   });
}

} // namespace

bool nir_cond_const_high_half_ones(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu,
                                   unsigned src, unsigned count, const uint8_t *swizzle)
{
   return half_test<true, true>(alu, src, count, swizzle);
}
bool nir_cond_const_low_half_ones(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu,
                                  unsigned src, unsigned count, const uint8_t *swizzle)
{
   return half_test<false, true>(alu, src, count, swizzle);
}
bool nir_cond_const_high_half_zero(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu,
                                   unsigned src, unsigned count, const uint8_t *swizzle)
{
   return half_test<true, false>(alu, src, count, swizzle);
}
bool nir_cond_const_low_half_zero(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu,
                                  unsigned src, unsigned count, const uint8_t *swizzle)
{
   return half_test<false, false>(alu, src, count, swizzle);
}

// The comparison is unsigned and 0xfffc07fb is the last value accepted. Values of up to 16 bits
// cannot reach it; a 64-bit value also needs an empty upper word, or its low word alone would let
// it through.
bool nir_cond_const_below_fffc07fc(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu,
                                   unsigned src, unsigned count, const uint8_t *swizzle)
{
   return every_component(alu, src, count, swizzle, [](unsigned bits, uint64_t v, nir_const_slot) {
      if (bits <= 16)
         return true;
      if (bits == 32)
         return v <= 0xfffc07fbull;
      return (v & 0xffffffffull) <= 0xfffc07fbull && (v >> 32) == 0;
   });
}

// The value is taken as unsigned, so a negative constant such as 0xffffffff fails here and does
// not count as small.
bool nir_cond_const_below_32(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu, unsigned src,
                             unsigned count, const uint8_t *swizzle)
{
   return every_component(alu, src, count, swizzle, [](unsigned bits, uint64_t v, nir_const_slot) {
      return bits == 1 || v < 32;
   });
}

// The two bits need not be neighbours: 0x80000001 passes as well as 0x3.
bool nir_cond_const_two_bits(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu, unsigned src,
                             unsigned count, const uint8_t *swizzle)
{
   return every_component(alu, src, count, swizzle, [](unsigned bits, uint64_t v, nir_const_slot) {
      return bits != 1 && __builtin_popcountll(v) == 2;
   });
}

// The type test keeps out float inputs, where the lowest bit of the encoding says nothing about
// the number being odd.
bool nir_cond_const_odd(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu, unsigned src,
                        unsigned count, const uint8_t *swizzle)
{
   const unsigned base = input_base(alu, src);
   if (base != nir_type_int && base != nir_type_uint)
      return false;
   return every_component(alu, src, count, swizzle,
                          [](unsigned, uint64_t v, nir_const_slot) { return (v & 1) != 0; });
}

// A source that is not a constant passes, the reverse of most tests here, so true does not prove a
// value to be nonzero. A constant needs all selected components nonzero.
bool nir_cond_not_const_zero(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu, unsigned src,
                             unsigned count, const uint8_t *swizzle)
{
   if (!view(alu, src).slots)
      return true;
   const unsigned base = input_base(alu, src);
   // Floats are compared as numbers, because -0.0 has its sign bit set and would count as nonzero
   // in the integer test. NaN compares unequal to zero and passes.
   if (base == nir_type_float)
      return every_component(alu, src, count, swizzle, [](unsigned bits, uint64_t, nir_const_slot s) {
         return (bits == 16 || bits == 32 || bits == 64) &&
                nir_const_value_to_double(s, bits) != 0.0;
      });
   if (base != nir_type_int && base != nir_type_uint && base != nir_type_bool)
      return false;
   return every_component(alu, src, count, swizzle,
                          [](unsigned, uint64_t v, nir_const_slot) { return v != 0; });
}

bool nir_cond_const_fits_16(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu, unsigned src,
                            unsigned count, const uint8_t *swizzle)
{
   return fits_16(alu, src, count, swizzle, 1);
}
bool nir_cond_const_2x_fits_16(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu,
                               unsigned src, unsigned count, const uint8_t *swizzle)
{
   return fits_16(alu, src, count, swizzle, 2);
}
// The negative limit decides here: 0x4000 gives -0x8000 and fits, 0x4001 gives -0x8002 and does
// not.
bool nir_cond_const_neg2x_fits_16(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu,
                                  unsigned src, unsigned count, const uint8_t *swizzle)
{
   return fits_16(alu, src, count, swizzle, -2);
}
