// The blit shaders' shared IR idioms and their coordinate and sample-address formulas.
#include "korva/blit/blorp_nir_coords.h"

#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_op_info.h"
#include "korva/blit/format/nir_format_emit.h"

// Each slot is narrowed to the bit size before it reaches the constant, so higher bits are dropped
// silently: 0x1ff at 8 bits becomes 0xff, and 2 at 1 bit becomes 0. The local array holds 16
// slots, so n must not exceed 16.
nir_value *blorp_nir_imm_vec(nir_build_ctx *b, unsigned n, unsigned bit_size,
                             const uint64_t *slots)
{
   nir_const_slot s[16] = {};
   for (unsigned i = 0; i < n && i < 16; i++) {
      const uint64_t v = slots[i];
      switch (bit_size) {
      case 1: s[i].u8 = v & 1; break;
      case 8: s[i].u8 = static_cast<uint8_t>(v); break;
      case 16: s[i].u16 = static_cast<uint16_t>(v); break;
      case 32: s[i].u32 = static_cast<uint32_t>(v); break;
      default: s[i].u64 = v; break;
      }
   }
   return nir_builder_const(b, n, bit_size, s);
}

nir_value *blorp_nir_imm_int(nir_build_ctx *b, int32_t value)
{
   return nir_builder_imm_int(b, static_cast<uint32_t>(value), 32);
}

nir_value *blorp_nir_load_var(nir_build_ctx *b, nir_variable *var)
{
   return nir_build_load_deref(b, nir_build_deref_var(b, var), 0);
}

nir_value *blorp_nir_iand_imm(nir_build_ctx *b, nir_value *v, uint64_t mask)
{
   // The pixel-format builders' shortcut, except that a 64-bit all-ones mask still emits its
   // iand.
   if (v->bit_size == 64 && mask == ~0ull)
      return nir_builder_alu_2src(b, nir_op_iand, v, nir_builder_imm_int(b, mask, 64));
   return nir_format_emit::and_imm(b, v, mask);
}

nir_value *blorp_nir_channel(nir_build_ctx *b, nir_value *v, unsigned c)
{
   return nir_builder_channel_of(b, v, c);
}

// The mask applies before the shift, so it names bits of the source, not of the result. For src
// 0xb, mask 0x8 and shift -2 the term is 0x8 >> 2 = 0x2. A zero shift emits no shift instruction,
// and the right shift is logical, so a set bit 31 does not smear into bits that other terms
// supply.
nir_value *blorp_nir_mask_shift_or(nir_build_ctx *b, nir_value *acc, nir_value *src,
                                   uint32_t mask, int shift)
{
   nir_value *term = blorp_nir_iand_imm(b, src, mask);
   if (shift > 0)
      term = nir_builder_alu_2src(b, nir_op_ishl, term, blorp_nir_imm_int(b, shift));
   else if (shift < 0)
      term = nir_builder_alu_2src(b, nir_op_ushr, term, blorp_nir_imm_int(b, -shift));
   return nir_builder_alu_2src(b, nir_op_ior, term, acc);
}

nir_value *blorp_nir_mask_or(nir_build_ctx *b, nir_value *acc, nir_value *src, uint32_t mask)
{
   return blorp_nir_mask_shift_or(b, acc, src, mask, 0);
}

nir_value *blorp_nir_mask_shr1_or(nir_build_ctx *b, nir_value *acc, nir_value *src,
                                  uint32_t mask)
{
   return blorp_nir_mask_shift_or(b, acc, src, mask, -1);
}

nir_value *blorp_nir_swizzle_select(nir_build_ctx *b, nir_value *color, unsigned data_type,
                                    unsigned select)
{
   constexpr unsigned float_data = 128;
   switch (select) {
   // Zero has the same 32-bit pattern as integer and as float, so only the constant one has to
   // look at the data type.
   case 0: return blorp_nir_imm_int(b, 0);
   case 1:
      return data_type == float_data ? nir_builder_imm_float(b, 1.0, 32) : blorp_nir_imm_int(b, 1);
   // Select 6 gives 6 - 4 = component 2; the mask keeps the index within 0 to 3 whatever the
   // select, but the colour must have that component.
   default: return blorp_nir_channel(b, color, (select - 4) & 3);
   }
}

namespace {

// Where a term of an address formula reads from.
enum term_src : uint8_t { X, Y, S };

// One masked, shifted term; a formula or-s its terms in order, starting from 0.
struct term {
   term_src src;
   uint32_t mask;
   int8_t shift; // > 0 left, < 0 logical right
};

// A formula of up to four terms; no terms: the source `same` unchanged.
struct formula {
   uint8_t count;
   term terms[4];
   term_src same;
};

nir_value *build_formula(nir_build_ctx *b, const formula &f, nir_value *const src[3])
{
   if (f.count == 0)
      return src[f.same];
   nir_value *acc = blorp_nir_imm_int(b, 0);
   for (unsigned i = 0; i < f.count; i++)
      acc = blorp_nir_mask_shift_or(b, acc, src[f.terms[i].src], f.terms[i].mask,
                                    f.terms[i].shift);
   return acc;
}

nir_value *build_position(nir_build_ctx *b, const formula *fs, unsigned n, nir_value *const src[3])
{
   nir_scalar_pick picks[3];
   for (unsigned i = 0; i < n; i++)
      picks[i] = {build_formula(b, fs[i], src), 0};
   return nir_builder_vec_from_scalars(b, picks, n);
}

constexpr formula unchanged(term_src s)
{
   return {0, {}, s};
}

// Moves x bits 1 and 3 into y, and y bit 0 into x. Position (10, 3) gives x = 0 | (1 << 2) | 0 = 4
// and y = (2 << 1) | (8 >> 2) | (2 >> 1) = 7.
const formula y_to_w[2] = {
   {3, {{X, 0xfffffff4, -1}, {Y, 0x1, 2}, {X, 0x1, 0}}, X},
   {3, {{Y, 0xfffffffe, 1}, {X, 0x8, -2}, {X, 0x2, -1}}, Y},
};
// Undoes y_to_w bit for bit, so the two tables must change together: (4, 7) gives x = 0 | (2 << 2)
// | (1 << 1) | 0 = 10 and y = (4 >> 1) | (4 >> 2) = 3.
const formula w_to_y[2] = {
   {4, {{X, 0xfffffffa, 1}, {Y, 0x2, 2}, {Y, 0x1, 1}, {X, 0x1, 0}}, X},
   {2, {{Y, 0xfffffffc, -1}, {X, 0x4, -2}}, Y},
};

// Rows by sample count: 2, 4, 8, 16.
const formula encode_rows[4][2] = {
   {{3, {{X, 0xfffffffe, 1}, {S, 0x1, 1}, {X, 0x1, 0}}, X}, unchanged(Y)},
   {{3, {{X, 0xfffffffe, 1}, {S, 0x1, 1}, {X, 0x1, 0}}, X},
    {3, {{Y, 0xfffffffe, 1}, {S, 0x2, 0}, {Y, 0x1, 0}}, Y}},
   {{4, {{X, 0xfffffffe, 2}, {S, 0x4, 0}, {S, 0x1, 1}, {X, 0x1, 0}}, X},
    {3, {{Y, 0xfffffffe, 1}, {S, 0x2, 0}, {Y, 0x1, 0}}, Y}},
   {{4, {{X, 0xfffffffe, 2}, {S, 0x4, 0}, {S, 0x1, 1}, {X, 0x1, 0}}, X},
    {4, {{Y, 0xfffffffe, 2}, {S, 0x8, -1}, {S, 0x2, 0}, {Y, 0x1, 0}}, Y}},
};
// The inverse of encode_rows, row for row, so both must change together. With 4 samples, pixel (3,
// 2) sample 3 encodes to (7, 6); decoding gives x = (4 >> 1) | 1 = 3, y = 4 >> 1 = 2 and s = 2 |
// (2 >> 1) = 3.
const formula decode_rows[4][3] = {
   {{2, {{X, 0xfffffffc, -1}, {X, 0x1, 0}}, X}, unchanged(Y), {1, {{X, 0x2, -1}}, S}},
   {{2, {{X, 0xfffffffc, -1}, {X, 0x1, 0}}, X},
    {2, {{Y, 0xfffffffc, -1}, {Y, 0x1, 0}}, Y},
    {2, {{Y, 0x2, 0}, {X, 0x2, -1}}, S}},
   {{2, {{X, 0xfffffff8, -2}, {X, 0x1, 0}}, X},
    {2, {{Y, 0xfffffffc, -1}, {Y, 0x1, 0}}, Y},
    {3, {{X, 0x4, 0}, {Y, 0x2, 0}, {X, 0x2, -1}}, S}},
   {{2, {{X, 0xfffffff8, -2}, {X, 0x1, 0}}, X},
    {2, {{Y, 0xfffffff8, -2}, {Y, 0x1, 0}}, Y},
    {4, {{Y, 0x4, 1}, {X, 0x4, 0}, {Y, 0x2, 0}, {X, 0x2, -1}}, S}},
};

// The row of a sample count: 8 its own, above 8 the 16-sample row, 2 its own, else 4.
unsigned row_of(unsigned samples)
{
   if (samples == 8)
      return 2;
   if (samples > 8)
      return 3;
   return samples == 2 ? 0 : 1;
}

} // namespace

void blorp_nir_store_image0(nir_build_ctx *b, nir_value *coord, nir_value *sample,
                            nir_value *color, uint32_t dim)
{
   nir_value *zero = blorp_nir_imm_int(b, 0);
   nir_intrinsic_insn *store = nir_intrinsic_alloc(b->shader, nir_intrinsic_image_store);
   store->src[0].value = zero;
   store->src[1].value = coord;
   store->src[2].value = sample;
   store->src[3].value = color;
   store->src[4].value = zero;
   store->num_components = color->num_components;
   nir_intrinsic_set_image_dim(store, dim);
   nir_intrinsic_set_image_array(store, 1);
   nir_intrinsic_set_format(store, 0);
   nir_intrinsic_set_access(store, ACCESS_NON_WRITEABLE_ONLY);
   nir_intrinsic_set_src_type(store, 0);
   nir_builder_emit_instr(b, &store->insn);
}

nir_value *blorp_nir_retile_y_to_w(nir_build_ctx *b, nir_value *pos)
{
   // The sample slot stays null because no retiling formula reads S; a term naming it would pass a
   // null value on.
   nir_value *src[3] = {blorp_nir_channel(b, pos, 0), blorp_nir_channel(b, pos, 1), nullptr};
   return build_position(b, y_to_w, 2, src);
}

nir_value *blorp_nir_retile_w_to_y(nir_build_ctx *b, nir_value *pos)
{
   nir_value *src[3] = {blorp_nir_channel(b, pos, 0), blorp_nir_channel(b, pos, 1), nullptr};
   return build_position(b, w_to_y, 2, src);
}

nir_value *blorp_nir_encode_msaa(nir_build_ctx *b, nir_value *pos, unsigned samples)
{
   // A position without a third component has s = 0, so the sample terms add no bits. With 8
   // samples, pixel (2, 3) sample 5 lands at x = 8 | 4 | 2 | 0 = 14 and y = 4 | 0 | 1 = 5.
   nir_value *src[3] = {blorp_nir_channel(b, pos, 0), blorp_nir_channel(b, pos, 1),
                        pos->num_components > 2 ? blorp_nir_channel(b, pos, 2)
                                                : blorp_nir_imm_int(b, 0)};
   return build_position(b, encode_rows[row_of(samples)], 2, src);
}

nir_value *blorp_nir_decode_msaa(nir_build_ctx *b, nir_value *pos, unsigned samples)
{
   // The sample may be null here since the decode terms read only x and y: the third formula names
   // S as its fallback, but it has terms in each row, so the fallback is not used.
   nir_value *src[3] = {blorp_nir_channel(b, pos, 0), blorp_nir_channel(b, pos, 1), nullptr};
   return build_position(b, decode_rows[row_of(samples)], 3, src);
}
