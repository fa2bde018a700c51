// Bit-field, bit-count and byte operations: finding, counting, reversing and selecting bits,
// extracting and inserting bit fields, bytes and 16-bit words, and testing one bit. Positions
// out of range give 0 and set the component's undefined bit, never a shift by the full width.
#include "compiler/ir/consteval/nir_const_eval_frame.h"

#define CE_UNARY(op, rw, expr)                                                                 \
   NIR_CONST_EVAL(op)                                                                          \
   {                                                                                           \
      const unsigned w = bit_size;                                                             \
      return ce_each(dst, num_components, rw, [&](unsigned i) -> uint64_t {                    \
         const uint64_t x = ce_read_u(src[0][i], w);                                           \
         return (expr);                                                                        \
      });                                                                                      \
   }

static inline uint64_t ce_find_lsb(uint64_t x)
{
   return x == 0 ? ~0ull : (uint64_t)__builtin_ctzll(x);
}

static inline uint64_t ce_find_msb(uint64_t x)
{
   return x == 0 ? ~0ull : (uint64_t)(63 - __builtin_clzll(x));
}

// The first set bit counting down from bit 31; only bits 0 to 31 of a 32- or 64-bit operand
// take part, and narrower operands have none of those positions.
static inline uint64_t ce_find_msb_rev(uint64_t x, unsigned w)
{
   const uint32_t low = (uint32_t)x;
   return w < 32 || low == 0 ? ~0ull : (uint64_t)__builtin_clz(low);
}

static inline uint64_t ce_reverse(uint64_t x, unsigned w)
{
   uint64_t r = 0;
   for (unsigned j = 0; j < w; j++)
      r |= ((x >> j) & 1u) << (w - 1 - j);
   return r;
}

CE_UNARY(find_lsb, 32, ce_find_lsb(x))
CE_UNARY(ufind_msb, 32, ce_find_msb(x))
CE_UNARY(ufind_msb_rev, 32, ce_find_msb_rev(x, w))
CE_UNARY(bit_count, 32, (uint64_t)__builtin_popcountll(x))
CE_UNARY(bitfield_reverse, w, ce_reverse(x, w))

NIR_CONST_EVAL(bitfield_select)
{
   const unsigned w = bit_size;
   return ce_each(dst, num_components, w, [&](unsigned i) {
      const uint64_t s = ce_read_u(src[0][i], w);
      return (s & ce_read_u(src[1][i], w)) | (~s & ce_read_u(src[2][i], w));
   });
}

// Whether a field of the given offset and width lies inside `limit` bits (the sum taken
// exactly). A zero width is handled by the callers before this test.
static inline bool ce_field_fits(int32_t offset, int32_t width, unsigned limit)
{
   return offset >= 0 && width >= 0 && (int64_t)offset + width <= (int64_t)limit;
}

// Settles the extractions that give 0: a zero width, and a field out of range (undefined too).
// True when the field is to be extracted.
static inline bool ce_extract_in_range(int32_t offset, int32_t width, unsigned w, bool &undef)
{
   if (width == 0)
      return false;
   undef = !ce_field_fits(offset, width, w);
   return !undef;
}

static inline uint64_t ce_low_bits(int32_t width)
{
   return width >= 64 ? ~0ull : (1ull << width) - 1;
}

NIR_CONST_EVAL(ubitfield_extract)
{
   const unsigned w = bit_size;
   return ce_each_masked(dst, num_components, w, [&](unsigned i, bool &undef) -> uint64_t {
      const int32_t offset = src[1][i].i32, width = src[2][i].i32;
      if (!ce_extract_in_range(offset, width, w, undef))
         return 0;
      // The base is taken as 32 bits; at bit size 64 its upper half never shows.
      const uint64_t base = (uint32_t)ce_read_u(src[0][i], w);
      return (base >> offset) & ce_low_bits(width);
   });
}

NIR_CONST_EVAL(ibitfield_extract)
{
   const unsigned w = bit_size;
   return ce_each_masked(dst, num_components, w, [&](unsigned i, bool &undef) -> uint64_t {
      const int32_t offset = src[1][i].i32, width = src[2][i].i32;
      if (!ce_extract_in_range(offset, width, w, undef))
         return 0;
      if (w == 64) {
         // Fields within bits 0 to 31 come out as from the 32-bit base; wider ones are taken
         // from the whole 64-bit base.
         const uint64_t base = src[0][i].u64;
         return (uint64_t)((int64_t)(base << (64 - offset - width)) >> (64 - width));
      }
      const uint32_t base = (uint32_t)ce_read_i(src[0][i], w);
      return (uint64_t)(int64_t)((int32_t)(base << (32 - offset - width)) >> (32 - width));
   });
}

NIR_CONST_EVAL(bitfield_insert)
{
   const unsigned w = bit_size;
   return ce_each_masked(dst, num_components, w, [&](unsigned i, bool &undef) -> uint64_t {
      const uint64_t base = (uint32_t)ce_read_u(src[0][i], w);
      const uint64_t insert = (uint32_t)ce_read_u(src[1][i], w);
      const int32_t offset = src[2][i].i32, width = src[3][i].i32;
      if (width == 0)
         return base;
      if (!ce_field_fits(offset, width, 32)) {
         undef = true;
         return 0;
      }
      const uint64_t field = ce_low_bits(width) << offset;
      return (base ^ ((base ^ (insert << offset)) & field)) & 0xffffffffu;
   });
}

// The unit (8 or 16 bits) selected by an index of the bit size, and whether it lies inside the
// value: 0 <= unit * index <= w - 1, decided without forming the product.
template <unsigned unit, bool is_signed>
static inline bool ce_unit_index(const nir_const_slot &s, unsigned w, unsigned &shift)
{
   const uint64_t last = (w - 1) / unit;
   const bool ok = is_signed ? ce_read_i(s, w) >= 0 && (uint64_t)ce_read_i(s, w) <= last
                             : ce_read_u(s, w) <= last;
   shift = ok ? unit * (unsigned)ce_read_u(s, w) : 0;
   return ok;
}

template <unsigned unit, bool is_signed, bool insert>
static nir_const_undef_mask ce_unit_op(nir_const_slot *dst, unsigned n, unsigned w,
                                       const nir_const_slot *const *src)
{
   return ce_each_masked(dst, n, w, [&](unsigned i, bool &undef) -> uint64_t {
      unsigned shift;
      if (!ce_unit_index<unit, is_signed>(src[1][i], w, shift)) {
         undef = true;
         return 0;
      }
      const uint64_t x = ce_read_u(src[0][i], w);
      if (insert)
         return (x & ce_mask(unit)) << shift;
      const uint64_t field = (x >> shift) & ce_mask(unit);
      return is_signed ? (uint64_t)ce_sext(field, unit) : field;
   });
}

NIR_CONST_EVAL(extract_u8) { return ce_unit_op<8, false, false>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(extract_u16) { return ce_unit_op<16, false, false>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(extract_i8) { return ce_unit_op<8, true, false>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(extract_i16) { return ce_unit_op<16, true, false>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(insert_u8) { return ce_unit_op<8, false, true>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(insert_u16) { return ce_unit_op<16, false, true>(dst, num_components, bit_size, src); }

// Tests the bit at the index modulo the bit size (bit 0 at bit size 1) and gives a boolean of
// width rw: true when the bit equals `set`.
template <bool set, unsigned rw>
static nir_const_undef_mask ce_bit_test(nir_const_slot *dst, unsigned n, unsigned w,
                                        const nir_const_slot *const *src)
{
   return ce_each(dst, n, rw, [&](unsigned i) {
      const unsigned pos = w == 1 ? 0 : src[1][i].u32 & (w - 1);
      return ce_bool(rw, ((ce_read_u(src[0][i], w) >> pos) & 1u) == (set ? 1u : 0u));
   });
}

NIR_CONST_EVAL(bitz) { return ce_bit_test<false, 1>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(bitz8) { return ce_bit_test<false, 8>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(bitz16) { return ce_bit_test<false, 16>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(bitz32) { return ce_bit_test<false, 32>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(bitnz8) { return ce_bit_test<true, 8>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(bitnz16) { return ce_bit_test<true, 16>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(bitnz32) { return ce_bit_test<true, 32>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(bitnz) { return ce_bit_test<true, 1>(dst, num_components, bit_size, src); }
