// The 128-bit BPTC blocks of 4x4 texels the sampler reads. BC7 (unsigned normalised colours
// with alpha): eight modes told apart by the position of the lowest set bit, one to three
// subsets of the block given by a partition, endpoints with their p-bits expanded to 8 bits,
// 2-, 3- or 4-bit indices (the anchor texel of each subset one bit short), the channel
// rotation and index selection of modes 4 and 5. BC6H (half floats, unsigned or signed):
// fourteen modes, one or two regions, endpoints as a base and deltas in most, unquantised to 16
// bits, interpolated, and scaled to the half float's bits. A block of a reserved mode decodes
// to zeros (BC7 also to zero alpha).
#include <math.h>
#include <string.h>

#include "korva/sim/eu/eu_surface.h"

namespace ksim::eu {

namespace {

// The block's bits from the lowest, read in order.
struct bit_reader {
   const uint8_t *b;
   uint32_t at = 0;
   uint32_t bit(uint32_t n) const { return (uint32_t)(b[n >> 3] >> (n & 7) & 1); }
   uint32_t take(uint32_t count)
   {
      uint32_t v = 0;
      for (uint32_t i = 0; i < count; i++)
         v |= bit(at + i) << i;
      at += count;
      return v;
   }
};

// Two-subset partitions: bit k set where texel k (4 row + column) is in subset 1.
constexpr uint16_t partitions2[64] = {
   0xcccc, 0x8888, 0xeeee, 0xecc8, 0xc880, 0xfeec, 0xfec8, 0xec80, 0xc800, 0xffec, 0xfe80, 0xe800, 0xffe8,
   0xff00, 0xfff0, 0xf000, 0xf710, 0x008e, 0x7100, 0x08ce, 0x008c, 0x7310, 0x3100, 0x8cce, 0x088c, 0x3110,
   0x6666, 0x366c, 0x17e8, 0x0ff0, 0x718e, 0x399c, 0xaaaa, 0xf0f0, 0x5a5a, 0x33cc, 0x3c3c, 0x55aa, 0x9696,
   0xa55a, 0x73ce, 0x13c8, 0x324c, 0x3bdc, 0x6996, 0xc33c, 0x9966, 0x0660, 0x0272, 0x04e4, 0x4e40, 0x2720,
   0xc936, 0x936c, 0x39c6, 0x639c, 0x9336, 0x9cc6, 0x817e, 0xe718, 0xccf0, 0x0fcc, 0x7744, 0xee22,
};

// Three-subset partitions: texel k's subset in bits 2k and 2k + 1.
constexpr uint32_t partitions3[64] = {
   0xaa685050, 0x6a5a5040, 0x5a5a4200, 0x5450a0a8, 0xa5a50000, 0xa0a05050, 0x5555a0a0, 0x5a5a5050,
   0xaa550000, 0xaa555500, 0xaaaa5500, 0x90909090, 0x94949494, 0xa4a4a4a4, 0xa9a59450, 0x2a0a4250,
   0xa5945040, 0x0a425054, 0xa5a5a500, 0x55a0a0a0, 0xa8a85454, 0x6a6a4040, 0xa4a45000, 0x1a1a0500,
   0x0050a4a4, 0xaaa59090, 0x14696914, 0x69691400, 0xa08585a0, 0xaa821414, 0x50a4a450, 0x6a5a0200,
   0xa9a58000, 0x5090a0a8, 0xa8a09050, 0x24242424, 0x00aa5500, 0x24924924, 0x24499224, 0x50a50a50,
   0x500aa550, 0xaaaa4444, 0x66660000, 0xa5a0a5a0, 0x50a050a0, 0x69286928, 0x44aaaa44, 0x66666600,
   0xaa444444, 0x54a854a8, 0x95809580, 0x96969600, 0xa85454a8, 0x80959580, 0xaa141414, 0x96960000,
   0xaaaa1414, 0xa05050a0, 0xa0a5a5a0, 0x96000000, 0x40804080, 0xa9a8a9a8, 0xaaaaaa44, 0x2a4a5254,
};

// The anchor texel of subset 1 of a two-subset partition, and of subsets 1 and 2 of a
// three-subset one (subset 0's is texel 0).
constexpr uint8_t anchors2[64] = {
   15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8, 2,  2, 8,  8,  15, 2, 8,  2, 2,
   8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2,  8,  2,  2,  2,  15, 15, 6, 6, 2,  6,  8,  15, 15, 2, 2,
   15, 15, 15, 15, 15, 2,  2,  15,
};
constexpr uint8_t anchors3a[64] = {
   3, 3,  15, 15, 8, 3, 15, 15, 8, 8,  6,  6,  6, 5, 3,  3,  3,  3,  8, 15, 3,  3,  6,  10, 5, 8,  8, 6,  8,  5,  15, 15,
   8, 15, 3,  5,  6, 10, 8, 15, 15, 3, 15, 5, 15, 15, 15, 15, 3, 15, 5, 5,  5, 8, 5,  10, 5,  10, 8, 13, 15, 12, 3,  3,
};
constexpr uint8_t anchors3b[64] = {
   15, 8,  8,  3,  15, 15, 3, 8,  15, 15, 15, 15, 15, 15, 15, 8,  15, 8, 15, 3,  15, 8,  15, 8,  3,  15, 6,  10, 15, 15, 10, 8,
   15, 3,  15, 10, 10, 8,  9, 10, 6,  15, 8,  15, 3,  6,  6,  8,  15, 3, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8,
};

uint32_t subset_of(uint32_t subsets, uint32_t partition, uint32_t k)
{
   if (subsets == 2)
      return partitions2[partition] >> k & 1;
   if (subsets == 3)
      return partitions3[partition] >> (2 * k) & 3;
   return 0;
}

bool is_anchor(uint32_t subsets, uint32_t partition, uint32_t k)
{
   if (k == 0)
      return true;
   if (subsets == 2)
      return k == anchors2[partition];
   if (subsets == 3)
      return k == anchors3a[partition] || k == anchors3b[partition];
   return false;
}

// The interpolation weights (out of 64) of 2-, 3- and 4-bit indices.
constexpr uint8_t weights2[4] = {0, 21, 43, 64};
constexpr uint8_t weights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr uint8_t weights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

uint32_t weight(uint32_t bits, uint32_t index)
{
   return bits == 2 ? weights2[index] : bits == 3 ? weights3[index] : weights4[index];
}

// Reads the index of texel k from a run of 16 indices of `bits` bits that starts at `start`
// (anchors one bit short).
uint32_t texel_index(const bit_reader &r, uint32_t start, uint32_t bits, uint32_t subsets, uint32_t partition,
                     uint32_t k)
{
   uint32_t at = start;
   for (uint32_t t = 0; t < k; t++)
      at += is_anchor(subsets, partition, t) ? bits - 1 : bits;
   const uint32_t n = is_anchor(subsets, partition, k) ? bits - 1 : bits;
   uint32_t v = 0;
   for (uint32_t i = 0; i < n; i++)
      v |= r.bit(at + i) << i;
   return v;
}

struct bc7_mode {
   uint8_t subsets, partition_bits, rotation_bits, selection_bits, colour_bits, alpha_bits, endpoint_pbits,
      shared_pbits, index_bits, index2_bits;
};

constexpr bc7_mode bc7_modes[8] = {
   {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
   {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
   {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

// Texel k of a BC7 block as four 8-bit values.
void bc7_texel(const uint8_t *block, uint32_t k, uint32_t out[4])
{
   uint32_t mode = 0;
   while (mode < 8 && !(block[0] >> mode & 1))
      mode++;
   if (mode == 8) {
      out[0] = out[1] = out[2] = out[3] = 0;
      return;
   }
   const bc7_mode &m = bc7_modes[mode];
   bit_reader r{block, mode + 1};
   const uint32_t partition = r.take(m.partition_bits);
   const uint32_t rotation = r.take(m.rotation_bits);
   const uint32_t selection = r.take(m.selection_bits);
   // Endpoints: red of every subset's two, then green, blue and alpha.
   uint32_t e[3][2][4] = {};
   for (uint32_t c = 0; c < 4; c++) {
      const uint32_t bits = c < 3 ? m.colour_bits : m.alpha_bits;
      for (uint32_t s = 0; s < m.subsets; s++)
         for (uint32_t n = 0; n < 2; n++)
            e[s][n][c] = r.take(bits);
   }
   // P-bits: one an endpoint or one a subset; they extend every channel below its bits.
   uint32_t p[3][2] = {};
   for (uint32_t s = 0; s < m.subsets; s++) {
      if (m.endpoint_pbits) {
         p[s][0] = r.take(1);
         p[s][1] = r.take(1);
      } else if (m.shared_pbits) {
         p[s][0] = p[s][1] = r.take(1);
      }
   }
   const bool has_pbits = m.endpoint_pbits || m.shared_pbits;
   for (uint32_t s = 0; s < m.subsets; s++)
      for (uint32_t n = 0; n < 2; n++)
         for (uint32_t c = 0; c < 4; c++) {
            uint32_t bits = c < 3 ? m.colour_bits : m.alpha_bits;
            if (!bits) {
               e[s][n][c] = 255;
               continue;
            }
            uint32_t v = e[s][n][c];
            if (has_pbits) {
               v = v << 1 | p[s][n];
               bits++;
            }
            v <<= 8 - bits;
            e[s][n][c] = v | v >> bits;
         }
   const uint32_t subset = subset_of(m.subsets, partition, k);
   const uint32_t start = r.at;
   const uint32_t index = texel_index(r, start, m.index_bits, m.subsets, partition, k);
   uint32_t colour_bits = m.index_bits, colour_index = index, alpha_bits = m.index_bits, alpha_index = index;
   if (m.index2_bits) {
      // The second run of indices (texel 0 its only anchor) follows the first.
      const uint32_t index2 = texel_index(r, start + 16 * m.index_bits - 1, m.index2_bits, 1, 0, k);
      alpha_bits = m.index2_bits;
      alpha_index = index2;
      if (selection) {
         colour_bits = m.index2_bits;
         colour_index = index2;
         alpha_bits = m.index_bits;
         alpha_index = index;
      }
   }
   for (uint32_t c = 0; c < 4; c++) {
      const uint32_t w = c < 3 ? weight(colour_bits, colour_index) : weight(alpha_bits, alpha_index);
      out[c] = ((64 - w) * e[subset][0][c] + w * e[subset][1][c] + 32) >> 6;
   }
   if (rotation) {
      const uint32_t t = out[3];
      out[3] = out[rotation - 1];
      out[rotation - 1] = t;
   }
}

// BC6H's endpoint fields: red, green and blue of endpoints w, x, y, z, and the partition.
enum : uint8_t { RW, GW, BW, RX, GX, BX, RY, GY, BY, RZ, GZ, BZ, D };

// A run of a field's bits in the block, from bit `from` of the field to bit `to` (downwards where
// `to` is the smaller).
struct bc6_run {
   uint8_t field, from, to;
};

struct bc6_mode {
   uint8_t endpoint_bits, delta_bits[3];
   bool transformed;
   uint8_t regions;
   bc6_run runs[24];
};

// The fourteen modes in order, each with the runs that follow its mode bits (2 bits for modes 0
// and 1, else 5).
constexpr bc6_mode bc6_modes[14] = {
   {10, {5, 5, 5}, true, 2, {{GY, 4, 4}, {BY, 4, 4}, {BZ, 4, 4}, {RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 4},
                             {GZ, 4, 4}, {GY, 0, 3}, {GX, 0, 4}, {BZ, 0, 0}, {GZ, 0, 3}, {BX, 0, 4}, {BZ, 1, 1},
                             {BY, 0, 3}, {RY, 0, 4}, {BZ, 2, 2}, {RZ, 0, 4}, {BZ, 3, 3}, {D, 0, 4}}},
   {7, {6, 6, 6}, true, 2, {{GY, 5, 5}, {GZ, 4, 4}, {GZ, 5, 5}, {RW, 0, 6}, {BZ, 0, 0}, {BZ, 1, 1}, {BY, 4, 4},
                            {GW, 0, 6}, {BY, 5, 5}, {BZ, 2, 2}, {GY, 4, 4}, {BW, 0, 6}, {BZ, 3, 3}, {BZ, 5, 5},
                            {BZ, 4, 4}, {RX, 0, 5}, {GY, 0, 3}, {GX, 0, 5}, {GZ, 0, 3}, {BX, 0, 5}, {BY, 0, 3},
                            {RY, 0, 5}, {RZ, 0, 5}, {D, 0, 4}}},
   {11, {5, 4, 4}, true, 2, {{RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 4}, {RW, 10, 10}, {GY, 0, 3}, {GX, 0, 3},
                             {GW, 10, 10}, {BZ, 0, 0}, {GZ, 0, 3}, {BX, 0, 3}, {BW, 10, 10}, {BZ, 1, 1}, {BY, 0, 3},
                             {RY, 0, 4}, {BZ, 2, 2}, {RZ, 0, 4}, {BZ, 3, 3}, {D, 0, 4}}},
   {11, {4, 5, 4}, true, 2, {{RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 3}, {RW, 10, 10}, {GZ, 4, 4}, {GY, 0, 3},
                             {GX, 0, 4}, {GW, 10, 10}, {GZ, 0, 3}, {BX, 0, 3}, {BW, 10, 10}, {BZ, 1, 1}, {BY, 0, 3},
                             {RY, 0, 3}, {BZ, 0, 0}, {BZ, 2, 2}, {RZ, 0, 3}, {GY, 4, 4}, {BZ, 3, 3}, {D, 0, 4}}},
   {11, {4, 4, 5}, true, 2, {{RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 3}, {RW, 10, 10}, {BY, 4, 4}, {GY, 0, 3},
                             {GX, 0, 3}, {GW, 10, 10}, {BZ, 0, 0}, {GZ, 0, 3}, {BX, 0, 4}, {BW, 10, 10}, {BY, 0, 3},
                             {RY, 0, 3}, {BZ, 1, 1}, {BZ, 2, 2}, {RZ, 0, 3}, {BZ, 4, 4}, {BZ, 3, 3}, {D, 0, 4}}},
   {9, {5, 5, 5}, true, 2, {{RW, 0, 8}, {BY, 4, 4}, {GW, 0, 8}, {GY, 4, 4}, {BW, 0, 8}, {BZ, 4, 4}, {RX, 0, 4},
                            {GZ, 4, 4}, {GY, 0, 3}, {GX, 0, 4}, {BZ, 0, 0}, {GZ, 0, 3}, {BX, 0, 4}, {BZ, 1, 1},
                            {BY, 0, 3}, {RY, 0, 4}, {BZ, 2, 2}, {RZ, 0, 4}, {BZ, 3, 3}, {D, 0, 4}}},
   {8, {6, 5, 5}, true, 2, {{RW, 0, 7}, {GZ, 4, 4}, {BY, 4, 4}, {GW, 0, 7}, {BZ, 2, 2}, {GY, 4, 4}, {BW, 0, 7},
                            {BZ, 3, 3}, {BZ, 4, 4}, {RX, 0, 5}, {GY, 0, 3}, {GX, 0, 4}, {BZ, 0, 0}, {GZ, 0, 3},
                            {BX, 0, 4}, {BZ, 1, 1}, {BY, 0, 3}, {RY, 0, 5}, {RZ, 0, 5}, {D, 0, 4}}},
   {8, {5, 6, 5}, true, 2, {{RW, 0, 7}, {BZ, 0, 0}, {BY, 4, 4}, {GW, 0, 7}, {GY, 5, 5}, {GY, 4, 4}, {BW, 0, 7},
                            {GZ, 5, 5}, {BZ, 4, 4}, {RX, 0, 4}, {GZ, 4, 4}, {GY, 0, 3}, {GX, 0, 5}, {GZ, 0, 3},
                            {BX, 0, 4}, {BZ, 1, 1}, {BY, 0, 3}, {RY, 0, 4}, {BZ, 2, 2}, {RZ, 0, 4}, {BZ, 3, 3},
                            {D, 0, 4}}},
   {8, {5, 5, 6}, true, 2, {{RW, 0, 7}, {BZ, 1, 1}, {BY, 4, 4}, {GW, 0, 7}, {BY, 5, 5}, {GY, 4, 4}, {BW, 0, 7},
                            {BZ, 5, 5}, {BZ, 4, 4}, {RX, 0, 4}, {GZ, 4, 4}, {GY, 0, 3}, {GX, 0, 4}, {BZ, 0, 0},
                            {GZ, 0, 3}, {BX, 0, 5}, {BY, 0, 3}, {RY, 0, 4}, {BZ, 2, 2}, {RZ, 0, 4}, {BZ, 3, 3},
                            {D, 0, 4}}},
   {6, {6, 6, 6}, false, 2, {{RW, 0, 5}, {GZ, 4, 4}, {BZ, 0, 0}, {BZ, 1, 1}, {BY, 4, 4}, {GW, 0, 5}, {GY, 5, 5},
                             {BY, 5, 5}, {BZ, 2, 2}, {GY, 4, 4}, {BW, 0, 5}, {GZ, 5, 5}, {BZ, 3, 3}, {BZ, 5, 5},
                             {BZ, 4, 4}, {RX, 0, 5}, {GY, 0, 3}, {GX, 0, 5}, {GZ, 0, 3}, {BX, 0, 5}, {BY, 0, 3},
                             {RY, 0, 5}, {RZ, 0, 5}, {D, 0, 4}}},
   {10, {10, 10, 10}, false, 1, {{RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 9}, {GX, 0, 9}, {BX, 0, 9}}},
   {11, {9, 9, 9}, true, 1, {{RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 8}, {RW, 10, 10}, {GX, 0, 8}, {GW, 10, 10},
                             {BX, 0, 8}, {BW, 10, 10}}},
   {12, {8, 8, 8}, true, 1, {{RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 7}, {RW, 11, 10}, {GX, 0, 7}, {GW, 11, 10},
                             {BX, 0, 7}, {BW, 11, 10}}},
   {16, {4, 4, 4}, true, 1, {{RW, 0, 9}, {GW, 0, 9}, {BW, 0, 9}, {RX, 0, 3}, {RW, 15, 10}, {GX, 0, 3}, {GW, 15, 10},
                             {BX, 0, 3}, {BW, 15, 10}}},
};

// Every mode's runs fill the block up to its indices: bit 82 with two regions, bit 65 with one.
constexpr bool bc6_modes_fill_their_headers()
{
   for (uint32_t m = 0; m < 14; m++) {
      uint32_t bits = m < 2 ? 2 : 5;
      for (const bc6_run &run : bc6_modes[m].runs)
         if (run.field || run.from || run.to)
            bits += (run.from > run.to ? run.from - run.to : run.to - run.from) + 1u;
      if (bits != (bc6_modes[m].regions == 2 ? 82u : 65u))
         return false;
   }
   return true;
}
static_assert(bc6_modes_fill_their_headers());

int32_t sign_extend(uint32_t v, uint32_t bits)
{
   return bits >= 32 ? (int32_t)v : (int32_t)(v << (32 - bits)) >> (32 - bits);
}

// An endpoint of `bits` bits to 16 bits, unsigned (0 to 0xffff) or signed (-0x7fff to 0x7fff).
int32_t bc6_unquantise(int32_t v, uint32_t bits, bool is_signed)
{
   if (!is_signed) {
      if (bits >= 15 || v == 0)
         return v;
      if (v == (1 << bits) - 1)
         return 0xffff;
      return (int32_t)((((uint32_t)v << 16) + 0x8000) >> bits);
   }
   if (bits >= 16)
      return v;
   const bool negative = v < 0;
   const int32_t a = negative ? -v : v;
   int32_t u;
   if (a == 0)
      u = 0;
   else if (a >= (1 << (bits - 1)) - 1)
      u = 0x7fff;
   else
      u = (int32_t)((((uint32_t)a << 15) + 0x4000) >> (bits - 1));
   return negative ? -u : u;
}

float half_to_float(uint32_t h)
{
   const uint32_t e = h >> 10 & 31, f = h & 1023;
   const float v = e ? ldexpf((float)(f | 1024), (int)e - 25) : ldexpf((float)f, -24);
   return h & 0x8000 ? -v : v;
}

// Texel k of a BC6H block: red, green and blue.
void bc6_texel(const uint8_t *block, uint32_t k, bool is_signed, float out[3])
{
   out[0] = out[1] = out[2] = 0;
   uint32_t mode;
   if ((block[0] & 2) == 0) {
      mode = block[0] & 1;
   } else {
      static constexpr int8_t by_bits[32] = {-1, -1, 2, 10, -1, -1, 3, 11, -1, -1, 4, 12, -1, -1, 5, 13,
                                             -1, -1, 6, -1, -1, -1, 7, -1, -1, -1, 8, -1, -1, -1, 9, -1};
      const int8_t n = by_bits[block[0] & 31];
      if (n < 0)
         return;
      mode = (uint32_t)n;
   }
   const bc6_mode &m = bc6_modes[mode];
   bit_reader r{block, mode < 2 ? 2u : 5u};
   uint32_t f[13] = {};
   for (const bc6_run &run : m.runs) {
      if (!run.field && !run.from && !run.to)
         break;
      const int step = run.from <= run.to ? 1 : -1;
      for (int b = run.from;; b += step) {
         f[run.field] |= r.take(1) << b;
         if (b == run.to)
            break;
      }
   }
   const uint32_t partition = f[D];
   const uint32_t endpoints = m.regions * 2;
   const uint32_t mask = m.endpoint_bits >= 32 ? ~0u : (1u << m.endpoint_bits) - 1;
   int32_t e[4][3];
   for (uint32_t c = 0; c < 3; c++) {
      const uint32_t w = f[RW + c];
      e[0][c] = is_signed ? sign_extend(w, m.endpoint_bits) : (int32_t)w;
      for (uint32_t n = 1; n < endpoints; n++) {
         const uint32_t v = f[RW + 3 * n + c];
         if (m.transformed) {
            const uint32_t sum = (w + (uint32_t)sign_extend(v, m.delta_bits[c])) & mask;
            e[n][c] = is_signed ? sign_extend(sum, m.endpoint_bits) : (int32_t)sum;
         } else {
            e[n][c] = is_signed ? sign_extend(v, m.endpoint_bits) : (int32_t)v;
         }
      }
   }
   const uint32_t subsets = m.regions;
   const uint32_t region = subset_of(subsets, partition, k);
   const uint32_t bits = subsets == 2 ? 3 : 4;
   const uint32_t index = texel_index(r, subsets == 2 ? 82 : 65, bits, subsets, partition, k);
   const int32_t w = (int32_t)weight(bits, index);
   for (uint32_t c = 0; c < 3; c++) {
      const int32_t a = bc6_unquantise(e[2 * region][c], m.endpoint_bits, is_signed);
      const int32_t b = bc6_unquantise(e[2 * region + 1][c], m.endpoint_bits, is_signed);
      const int32_t v = ((64 - w) * a + w * b + 32) >> 6;
      uint32_t h;
      if (!is_signed)
         h = (uint32_t)(v * 31 >> 6);
      else
         h = v < 0 ? 0x8000u | (uint32_t)(-v * 31 >> 5) : (uint32_t)(v * 31 >> 5);
      out[c] = half_to_float(h);
   }
}

} // namespace

void bptc_texel(uint32_t format, const uint8_t *block, uint32_t k, float out[4])
{
   if (format == QSF_FORMAT_BC6H_UF16 || format == QSF_FORMAT_BC6H_SF16) {
      bc6_texel(block, k, format == QSF_FORMAT_BC6H_SF16, out);
      out[3] = 1.0f;
      return;
   }
   uint32_t v[4];
   bc7_texel(block, k, v);
   for (uint32_t c = 0; c < 4; c++)
      out[c] = (float)v[c] / 255.0f;
}

} // namespace ksim::eu
