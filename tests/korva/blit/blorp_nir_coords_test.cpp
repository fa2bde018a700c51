// The blit shaders' coordinate and sample-address builders in the IR interpreter: the
// interleaved multisample and W-tiling formulas round-trip over a grid and match hand-worked
// addresses, and the idioms fold or emit what they should.
#include <gtest/gtest.h>

#include <vector>

#include "compiler/ir/nir_op_info.h"
#include "ir_lane_shader.h"
#include "korva/blit/blorp_nir_coords.h"

namespace {

// Positions (x, y) of a size x size grid and, with samples, every sample of each: (x, y, s).
std::vector<lane_values> grid(unsigned size, unsigned samples)
{
   std::vector<lane_values> out;
   for (uint32_t y = 0; y < size; y++)
      for (uint32_t x = 0; x < size; x++) {
         if (samples == 0)
            out.push_back({x, y});
         for (uint32_t s = 0; s < samples; s++)
            out.push_back({x, y, s});
      }
   return out;
}

TEST(BlitCoords, MsaaDecodeUndoesEncode)
{
   for (unsigned samples : {2u, 4u, 8u, 16u}) {
      SCOPED_TRACE(samples);
      const std::vector<lane_values> in = grid(64, samples);
      lane_shader s(3, 32);
      nir_value *address = blorp_nir_encode_msaa(&s.b, s.input, samples);
      ASSERT_EQ(address->num_components, 2u);
      expect_lanes(s, blorp_nir_decode_msaa(&s.b, address, samples), in, in);
   }
}

// Addresses worked out by hand from the interleaved layouts.
TEST(BlitCoords, MsaaEncodeAddresses)
{
   const struct {
      unsigned samples;
      lane_values pos, address;
   } cases[] = {
      {2, {1, 5, 1}, {3, 5}},   {2, {2, 5, 0}, {4, 5}},    {4, {1, 1, 3}, {3, 3}},
      {4, {2, 3, 2}, {4, 7}},   {8, {3, 2, 5}, {15, 4}},   {8, {0, 0, 7}, {6, 2}},
      {16, {1, 1, 15}, {7, 7}}, {16, {2, 2, 8}, {8, 12}},
      // Counts between the rows take the next row: 3 the 4-sample row, 12 the 16-sample row.
      {3, {1, 1, 3}, {3, 3}},   {12, {1, 1, 15}, {7, 7}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.samples);
      lane_shader s(3, 32);
      expect_lanes(s, blorp_nir_encode_msaa(&s.b, s.input, c.samples), {c.pos}, {c.address});
   }
   // A position without a sample index is sample 0.
   lane_shader s(2, 32);
   expect_lanes(s, blorp_nir_encode_msaa(&s.b, s.input, 4), {{3, 3}}, {{5, 5}});
}

TEST(BlitCoords, RetilingRoundTripsAndDropsThirdComponent)
{
   const std::vector<lane_values> in = grid(64, 0);
   lane_shader s(2, 32);
   nir_value *w = blorp_nir_retile_y_to_w(&s.b, s.input);
   expect_lanes(s, blorp_nir_retile_w_to_y(&s.b, w), in, in);

   // W tiling of the Y-tiled byte (x, y), by hand: x 13, y 1 lands at x 7, y 2.
   lane_shader h(3, 32);
   nir_value *pos = blorp_nir_retile_y_to_w(&h.b, h.input);
   EXPECT_EQ(pos->num_components, 2u) << "the third component is dropped";
   expect_lanes(h, pos, {{13, 1, 99}, {2, 0, 7}}, {{7, 2}, {0, 1}});
}

unsigned count_alu(lane_shader &s, uint32_t op)
{
   unsigned n = 0;
   for (nir_bblock *bl = nir_impl_entry_block(s.b.impl); bl; bl = nir_block_walk_next(bl))
      for (nir_insn *i = nir_block_first_insn(bl); i; i = nir_insn_next(i))
         n += i->kind == nir_insn_alu && nir_insn_as_alu(i)->op == op;
   return n;
}

// What the and with an immediate gives: the value itself, the constant 0, or one iand.
enum and_result { same, zero, iand };

TEST(BlitCoords, AndWithImmediateShortcuts)
{
   const struct {
      unsigned bit_size;
      uint64_t mask;
      and_result result;
      uint64_t in, want;
   } cases[] = {
      {32, 0xffffffff, same, 0x12345678, 0x12345678},
      {32, 0x0000ff00, iand, 0x12345678, 0x5600},
      {32, 0x100000000ull, zero, 0x12345678, 0},
      // An 8-bit value takes the mask cut to 8 bits.
      {8, 0xffffffff, same, 0xa5, 0xa5},
      {8, 0x1ff, same, 0x5a, 0x5a},
      {8, 0x10f, iand, 0xa5, 0x05},
      {8, 0x100, zero, 0xa5, 0},
      // All 64 bits still emit the iand.
      {64, ~0ull, iand, 0x123456789abcdefull, 0x123456789abcdefull},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.bit_size << " bits, mask " << c.mask);
      lane_shader s(1, c.bit_size);
      nir_value *v = blorp_nir_iand_imm(&s.b, s.input, c.mask);
      EXPECT_EQ(v == s.input, c.result == same);
      EXPECT_EQ(count_alu(s, nir_op_iand), c.result == iand ? 1u : 0u);
      EXPECT_EQ(v->bit_size, c.bit_size);
      const uint64_t all = c.bit_size == 64 ? ~0ull : (1ull << c.bit_size) - 1;
      expect_lanes(s, v, {{c.in}}, {{c.want}}, all);
   }
}

TEST(BlitCoords, ChannelOfConstantFolds)
{
   const uint64_t slots[3] = {7, 8, 9};
   for (bool fold : {false, true}) {
      SCOPED_TRACE(fold);
      lane_shader s(1, 32, fold);
      nir_value *k = blorp_nir_imm_vec(&s.b, 3, 32, slots);
      nir_value *c = blorp_nir_channel(&s.b, k, 1);
      nir_insn *made = nir_block_last_insn(nir_impl_entry_block(s.b.impl));
      EXPECT_EQ(made->kind, fold ? nir_insn_load_const : nir_insn_alu);
      EXPECT_EQ(c->num_components, 1u);
      expect_lanes(s, c, {{0}}, {{8}});
   }
   // A one-component value asked for component 0 is itself.
   lane_shader s(1, 32);
   EXPECT_EQ(blorp_nir_channel(&s.b, s.input, 0), s.input);
}

TEST(BlitCoords, SwizzleSelectAndMaskedOr)
{
   const struct {
      unsigned data_type, select;
      uint32_t want;
   } cases[] = {
      {128, 0, 0}, {128, 1, 0x3f800000}, {2, 1, 1}, {4, 1, 1},
      {2, 4, 10},  {2, 5, 20},           {2, 6, 30}, {128, 7, 40},
   };
   for (const auto &c : cases) {
      lane_shader s(4, 32);
      expect_lanes(s, blorp_nir_swizzle_select(&s.b, s.input, c.data_type, c.select),
                   {{10, 20, 30, 40}}, {{c.want}});
   }
   // acc | (src & mask) shifted: left, logically right, once right, unshifted.
   lane_shader s(2, 32);
   nir_value *acc = blorp_nir_channel(&s.b, s.input, 0), *src = blorp_nir_channel(&s.b, s.input, 1);
   nir_value *r = blorp_nir_mask_shift_or(&s.b, acc, src, 0x0f000000u, 4);
   r = blorp_nir_mask_shift_or(&s.b, r, src, 0x80000000u, -28);
   r = blorp_nir_mask_shr1_or(&s.b, r, src, 0x2);
   r = blorp_nir_mask_or(&s.b, r, src, 0x100);
   expect_lanes(s, r, {{0x1000, 0xffffffffu}}, {{0xf0000000u | 0x1000 | 0x8 | 0x1 | 0x100}});
}

} // namespace
