// Compressed textures through the real loader on korva-sim's sampler: 8x8 images of BC1, BC3,
// BC4 (signed), BC5, BC7 (linear and sRGB, every mode) and BC6H (unsigned and signed, every
// mode) blocks uploaded by a buffer copy and sampled by a compute kernel at every texel's centre
// (nearest) and between texels and blocks (linear), each value compared with the host's
// decoding of the blocks and Vulkan's bilinear formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "block_texture_probes.h"
#include "sample_lod_comp.spv.h"

namespace {

// The host's decoding of one texel (k = 4 row + column within the block) of a BC block, as the
// block formats define it, in double precision.
double bc4_value(const uint8_t *b, uint32_t k, bool is_signed)
{
   // The block is read as one 64-bit number, lowest byte first as on a little-endian host, because
   // a 3-bit index can straddle two bytes: texel 5's lies at bits 31 to 33. The two endpoint bytes
   // take bits 0 to 15.
   uint64_t bits = 0;
   memcpy(&bits, b, 8);
   const uint32_t index = (uint32_t)(bits >> (16 + 3 * k) & 7);
   // A signed -128 is held at -127, so both decode to -1.0.
   const double a = is_signed ? std::fmax((int8_t)b[0], -127) / 127.0 : b[0] / 255.0;
   const double c = is_signed ? std::fmax((int8_t)b[1], -127) / 127.0 : b[1] / 255.0;
   // The order is taken from the raw bytes, not the clamped values: -127 against -128 still picks
   // the eight-value form although both ends decode to -1.0.
   const bool eight = is_signed ? (int8_t)b[0] > (int8_t)b[1] : b[0] > b[1];
   if (index == 0)
      return a;
   if (index == 1)
      return c;
   // Indices 2 to 7 step from a towards c in sevenths: index 2 gives (6a + c) / 7, index 7 gives
   // (a + 6c) / 7.
   if (eight)
      return ((8 - index) * a + (index - 1) * c) / 7;
   if (index == 6)
      return is_signed ? -1.0 : 0.0;
   if (index == 7)
      return 1.0;
   // Only indices 2 to 5 get here, in fifths: index 2 gives (4a + c) / 5. Indices 6 and 7 were the
   // format's lowest and highest values above.
   return ((6 - index) * a + (index - 1) * c) / 5;
}

// Decodes a colour block: two 5:6:5 endpoints, then a 2-bit index a texel. `always_four` is for
// BC3, whose colour half interpolates four colours whichever endpoint is larger.
void bc1_value(const uint8_t *b, uint32_t k, bool always_four, double out[4])
{
   const uint32_t c0 = b[0] | b[1] << 8, c1 = b[2] | b[3] << 8;
   // One byte holds a row of four indices: texel 6 is row 1, column 2, so bits 4 and 5 of b[5].
   const uint32_t index = (uint32_t)(b[4 + k / 4] >> (2 * (k % 4)) & 3);
   const double e[2][3] = {{(c0 >> 11) / 31.0, (c0 >> 5 & 63) / 63.0, (c0 & 31) / 31.0},
                           {(c1 >> 11) / 31.0, (c1 >> 5 & 63) / 63.0, (c1 & 31) / 31.0}};
   // The endpoints are compared as whole 16-bit numbers, so red, in the top bits, weighs most.
   // Equal endpoints select the three-colour form.
   const bool four = always_four || c0 > c1;
   out[3] = 1;
   for (int ch = 0; ch < 3; ch++) {
      const double x = e[0][ch], y = e[1][ch];
      out[ch] = index == 0 ? x : index == 1 ? y : index == 2 ? (four ? (2 * x + y) / 3 : (x + y) / 2)
                                                             : (four ? (x + 2 * y) / 3 : 0);
   }
   // In the three-colour form index 3 is black with alpha 0; the loop above has already written
   // the black.
   if (!four && index == 3)
      out[3] = 0;
}

// Subset of texel 4 row + column, partition by partition.
const char *const host_partitions2[64] = {
   "0011001100110011", "0001000100010001", "0111011101110111", "0001001100110111", "0000000100010011",
   "0011011101111111", "0001001101111111", "0000000100110111", "0000000000010011", "0011011111111111",
   "0000000101111111", "0000000000010111", "0001011111111111", "0000000011111111", "0000111111111111",
   "0000000000001111", "0000100011101111", "0111000100000000", "0000000010001110", "0111001100010000",
   "0011000100000000", "0000100011001110", "0000000010001100", "0111001100110001", "0011000100010000",
   "0000100010001100", "0110011001100110", "0011011001101100", "0001011111101000", "0000111111110000",
   "0111000110001110", "0011100110011100", "0101010101010101", "0000111100001111", "0101101001011010",
   "0011001111001100", "0011110000111100", "0101010110101010", "0110100101101001", "0101101010100101",
   "0111001111001110", "0001001111001000", "0011001001001100", "0011101111011100", "0110100110010110",
   "0011110011000011", "0110011010011001", "0000011001100000", "0100111001000000", "0010011100100000",
   "0000001001110010", "0000010011100100", "0110110010010011", "0011011011001001", "0110001110011100",
   "0011100111000110", "0110110011001001", "0110001100111001", "0111111010000001", "0001100011100111",
   "0000111100110011", "0011001111110000", "0010001011101110", "0100010001110111",
};
// Subset of texel 4 row + column, partition by partition.
const char *const host_partitions3[64] = {
   "0011001102212222", "0001001122112221", "0000200122112211", "0222002200110111", "0000000011221122",
   "0011001100220022", "0022002211111111", "0011001122112211", "0000000011112222", "0000111111112222",
   "0000111122222222", "0012001200120012", "0112011201120112", "0122012201220122", "0011011211221222",
   "0011200122002220", "0001001101121122", "0111001120012200", "0000112211221122", "0022002200221111",
   "0111011102220222", "0001000122212221", "0000001101220122", "0000110022102210", "0122012200110000",
   "0012001211222222", "0110122112210110", "0000011012211221", "0022110211020022", "0110011020022222",
   "0011012201220011", "0000200022112221", "0000000211221222", "0222002200120011", "0011001200220222",
   "0120012001200120", "0000111122220000", "0120120120120120", "0120201212010120", "0011220011220011",
   "0011112222000011", "0101010122222222", "0000000021212121", "0022112200221122", "0022001100220011",
   "0220122102201221", "0101222222220101", "0000212121212121", "0101010101012222", "0222011102220111",
   "0002111200021112", "0000211221122112", "0222011101110222", "0002111211120002", "0110011001102222",
   "0000000021122112", "0110011022222222", "0022001100110022", "0022112211220022", "0000000000002112",
   "0002000100020001", "0222122202221222", "0101222222222222", "0111201122012220",
};

// The host's BPTC decoding. The block as a string of bits, lowest first.
struct host_bits {
   // Borrowed, and read without a bounds check: callers keep n + count within the 16-byte block.
   const uint8_t *b;
   uint32_t get(uint32_t n, uint32_t count) const
   {
      // A count of 0 gives 0. bc7_value relies on that to read the fields its mode lacks without a
      // branch.
      uint32_t v = 0;
      for (uint32_t i = 0; i < count; i++)
         v |= (uint32_t)(b[(n + i) / 8] >> ((n + i) % 8) & 1) << i;
      return v;
   }
};

// The texel whose index is stored one bit short in subset 1 of each two-subset partition. Subset
// 0's is texel 0 throughout, so it has no table.
const uint8_t host_anchor2[64] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2, 8, 2, 2, 8,
                                  8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2, 8, 2, 2,
                                  2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2, 15};
// The same for three subsets: the first row serves subset 1 and the second subset 2. In partition
// 0 they are texels 3 and 15, which host_partitions3 marks '1' and '2'.
const uint8_t host_anchor3[2][64] = {
   {3, 3, 15, 15, 8, 3, 15, 15, 8, 8, 6, 6, 6, 5, 3, 3, 3, 3, 8, 15, 3, 3, 6, 10, 5, 8, 8, 6, 8, 5, 15, 15,
    8, 15, 3, 5, 6, 10, 8, 15, 15, 3, 15, 5, 15, 15, 15, 15, 3, 15, 5, 5, 5, 8, 5, 10, 5, 10, 8, 13, 15, 12, 3, 3},
   {15, 8, 8, 3, 15, 15, 3, 8, 15, 15, 15, 15, 15, 15, 15, 8, 15, 8, 15, 3, 15, 8, 15, 8, 3, 15, 6, 10, 15, 15, 10, 8,
    15, 3, 15, 10, 10, 8, 9, 10, 6, 15, 8, 15, 3, 6, 6, 8, 15, 3, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3, 15, 15, 8}};

uint32_t host_subset(uint32_t subsets, uint32_t p, uint32_t k)
{
   // With one subset p is ignored; otherwise it must be below 64, and the table's digit becomes
   // the subset's number.
   return subsets == 1 ? 0 : (uint32_t)((subsets == 2 ? host_partitions2 : host_partitions3)[p][k] - '0');
}

bool host_anchor(uint32_t subsets, uint32_t p, uint32_t k)
{
   return k == 0 || (subsets == 2 && k == host_anchor2[p]) ||
          (subsets == 3 && (k == host_anchor3[0][p] || k == host_anchor3[1][p]));
}

// The index of texel k among 16 of `bits` bits from bit `at` (anchors one bit shorter).
uint32_t host_index(const host_bits &r, uint32_t at, uint32_t bits, uint32_t subsets, uint32_t p, uint32_t k)
{
   // Indices are packed without gaps, so the position is found by adding the widths of the texels
   // before k. With 3 bits and one subset, texel 2 starts at at + 2 + 3.
   for (uint32_t t = 0; t < k; t++)
      at += bits - (host_anchor(subsets, p, t) ? 1 : 0);
   // An anchor's missing top bit reads as 0, so its index falls in the lower half of the range.
   return r.get(at, bits - (host_anchor(subsets, p, k) ? 1 : 0));
}

// Weight of the second endpoint in 64ths. Widths other than 2 and 3 use the 4-bit table, so
// callers pass only 2, 3 or 4.
uint32_t host_weight(uint32_t bits, uint32_t i)
{
   static const uint32_t w2[] = {0, 21, 43, 64}, w3[] = {0, 9, 18, 27, 37, 46, 55, 64},
                         w4[] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};
   return bits == 2 ? w2[i] : bits == 3 ? w3[i] : w4[i];
}

double host_srgb(double x)
{
   return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

// Decodes a BC7 texel by walking the block's fields in stored order, `at` being the next unread
// bit. Nothing may be reordered among the reads, since each field's place depends on the widths of
// those before it.
void bc7_value(const uint8_t *b, uint32_t k, bool srgb, double out[4])
{
   // subsets, partition bits, rotation bits, selection bit, colour bits, alpha bits, p-bits
   // (0 none, 1 an endpoint, 2 a subset), index bits, second index bits
   static const uint32_t modes[8][9] = {{3, 4, 0, 0, 4, 0, 1, 3, 0}, {2, 6, 0, 0, 6, 0, 2, 3, 0},
                                        {3, 6, 0, 0, 5, 0, 0, 2, 0}, {2, 6, 0, 0, 7, 0, 1, 2, 0},
                                        {1, 0, 2, 1, 5, 6, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 2, 2},
                                        {1, 0, 0, 0, 7, 7, 1, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 2, 0}};
   const host_bits r{b};
   uint32_t mode = 0;
   // The mode is the number of clear bits below the first set one. A first byte of zero has no
   // mode and decodes to zeros, alpha included.
   while (mode < 8 && !r.get(mode, 1))
      mode++;
   if (mode == 8) {
      out[0] = out[1] = out[2] = out[3] = 0;
      return;
   }
   const uint32_t *m = modes[mode];
   const uint32_t ns = m[0];
   uint32_t at = mode + 1;
   // Mode 0 has only 4 partition bits and so reaches the first 16 partitions; modes of one subset
   // read no bits and get 0.
   const uint32_t p = r.get(at, m[1]);
   at += m[1];
   const uint32_t rot = r.get(at, m[2]);
   at += m[2];
   const uint32_t sel = r.get(at, m[3]);
   at += m[3];
   // Endpoints 2s and 2s + 1 belong to subset s. The block stores them channel by channel, all the
   // reds before the first green, hence the channel in the outer loop.
   uint32_t ep[6][4];
   for (uint32_t c = 0; c < 4; c++)
      for (uint32_t e = 0; e < 2 * ns; e++) {
         const uint32_t n = c < 3 ? m[4] : m[5];
         ep[e][c] = r.get(at, n);
         at += n;
      }
   // The p-bits follow the last alpha bits. They are one a row of `ep`, or one shared by both
   // endpoints of a subset.
   uint32_t pb[6] = {};
   if (m[6] == 1)
      for (uint32_t e = 0; e < 2 * ns; e++)
         pb[e] = r.get(at++, 1);
   if (m[6] == 2)
      for (uint32_t s = 0; s < ns; s++)
         pb[2 * s] = pb[2 * s + 1] = r.get(at++, 1);
   for (uint32_t e = 0; e < 2 * ns; e++)
      for (uint32_t c = 0; c < 4; c++) {
         uint32_t n = c < 3 ? m[4] : m[5], v = ep[e][c];
         // A mode without alpha bits is opaque. This is settled before the p-bit step, which would
         // otherwise turn the empty field into a 1-bit alpha.
         if (n == 0) {
            ep[e][c] = 255;
            continue;
         }
         // The p-bit becomes the new lowest bit, shared by the channels of the endpoint: mode 0's
         // 4-bit colours become 5 bits.
         if (m[6]) {
            v = v * 2 + pb[e];
            n++;
         }
         // Replicate the top bits into the bits below.
         v = v << (8 - n);
         // n is 5 to 8 here, so one copy of the top bits fills the gap. The 5-bit value 19 becomes
         // 152, plus 152 >> 5 = 4, giving 156; 31 becomes 255.
         ep[e][c] = v + (v >> n);
      }
   const uint32_t s = host_subset(ns, p, k);
   const uint32_t i1 = host_index(r, at, m[7], ns, p, k);
   uint32_t cw = host_weight(m[7], i1), aw = cw;
   // Only modes 4 and 5 have a second set of indices. Both have one subset, so the first set is 16
   // times its width less the one anchor bit, and the second begins right after it.
   if (m[8]) {
      const uint32_t i2 = host_index(r, at + 16 * m[7] - 1, m[8], 1, 0, k);
      aw = host_weight(m[8], i2);
      // The weights are swapped rather than the indices, since in mode 4 the two sets differ in
      // width and each must go through its own table.
      if (sel)
         std::swap(cw, aw);
   }
   uint32_t v[4];
   for (uint32_t c = 0; c < 4; c++) {
      const uint32_t w = c < 3 ? cw : aw;
      // Interpolated in whole 8-bit steps with rounding, as the format requires: between 0 and 255
      // at weight 21 it is (5355 + 32) / 64 = 84.
      v[c] = (ep[2 * s][c] * (64 - w) + ep[2 * s + 1][c] * w + 32) / 64;
   }
   // Rotation 1, 2 or 3 exchanges alpha with red, green or blue. It comes after interpolation,
   // because the stored alpha channel has its own weights.
   if (rot)
      std::swap(v[3], v[rot - 1]);
   // The sRGB curve is applied by final channel, after the rotation, and leaves alpha linear.
   for (uint32_t c = 0; c < 4; c++)
      out[c] = c < 3 && srgb ? host_srgb(v[c] / 255.0) : v[c] / 255.0;
}

// BC6H's modes: the mode bits, the endpoint bits, the deltas' bits, whether the endpoints past
// the first are deltas, and where each field's bits lie, in order from the mode bits on ("rw"
// endpoint 0's red, x, y, z endpoints 1 to 3, "d" the partition; "a:b" bits a to b in that
// order).
struct host_bc6_mode {
   // `ep_bits` is the width endpoint 0 has and the others reach once their deltas are added;
   // `delta` is the stored width of endpoints 1 to 3 in red, green and blue, whether or not they
   // are deltas.
   uint32_t code, code_bits, ep_bits, delta[3];
   bool deltas;
   const char *layout;
};
// In order of mode number, which the names in `formats` use. The 2-bit codes are 0 and 1 and the
// 5-bit ones end in binary 10 or 11, so a block matches at most one entry.
const host_bc6_mode host_bc6_modes[] = {
   {0, 2, 10, {5, 5, 5}, true,
    "gy4 by4 bz4 rw0:9 gw0:9 bw0:9 rx0:4 gz4 gy0:3 gx0:4 bz0 gz0:3 bx0:4 bz1 by0:3 ry0:4 bz2 rz0:4 bz3 d0:4"},
   {1, 2, 7, {6, 6, 6}, true,
    "gy5 gz4 gz5 rw0:6 bz0 bz1 by4 gw0:6 by5 bz2 gy4 bw0:6 bz3 bz5 bz4 rx0:5 gy0:3 gx0:5 gz0:3 bx0:5 by0:3 ry0:5 rz0:5 "
    "d0:4"},
   {2, 5, 11, {5, 4, 4}, true,
    "rw0:9 gw0:9 bw0:9 rx0:4 rw10 gy0:3 gx0:3 gw10 bz0 gz0:3 bx0:3 bw10 bz1 by0:3 ry0:4 bz2 rz0:4 bz3 d0:4"},
   {6, 5, 11, {4, 5, 4}, true,
    "rw0:9 gw0:9 bw0:9 rx0:3 rw10 gz4 gy0:3 gx0:4 gw10 gz0:3 bx0:3 bw10 bz1 by0:3 ry0:3 bz0 bz2 rz0:3 gy4 bz3 d0:4"},
   {10, 5, 11, {4, 4, 5}, true,
    "rw0:9 gw0:9 bw0:9 rx0:3 rw10 by4 gy0:3 gx0:3 gw10 bz0 gz0:3 bx0:4 bw10 by0:3 ry0:3 bz1 bz2 rz0:3 bz4 bz3 d0:4"},
   {14, 5, 9, {5, 5, 5}, true,
    "rw0:8 by4 gw0:8 gy4 bw0:8 bz4 rx0:4 gz4 gy0:3 gx0:4 bz0 gz0:3 bx0:4 bz1 by0:3 ry0:4 bz2 rz0:4 bz3 d0:4"},
   {18, 5, 8, {6, 5, 5}, true,
    "rw0:7 gz4 by4 gw0:7 bz2 gy4 bw0:7 bz3 bz4 rx0:5 gy0:3 gx0:4 bz0 gz0:3 bx0:4 bz1 by0:3 ry0:5 rz0:5 d0:4"},
   {22, 5, 8, {5, 6, 5}, true,
    "rw0:7 bz0 by4 gw0:7 gy5 gy4 bw0:7 gz5 bz4 rx0:4 gz4 gy0:3 gx0:5 gz0:3 bx0:4 bz1 by0:3 ry0:4 bz2 rz0:4 bz3 d0:4"},
   {26, 5, 8, {5, 5, 6}, true,
    "rw0:7 bz1 by4 gw0:7 by5 gy4 bw0:7 bz5 bz4 rx0:4 gz4 gy0:3 gx0:4 bz0 gz0:3 bx0:5 by0:3 ry0:4 bz2 rz0:4 bz3 d0:4"},
   {30, 5, 6, {6, 6, 6}, false,
    "rw0:5 gz4 bz0 bz1 by4 gw0:5 gy5 by5 bz2 gy4 bw0:5 gz5 bz3 bz5 bz4 rx0:5 gy0:3 gx0:5 gz0:3 bx0:5 by0:3 ry0:5 rz0:5 "
    "d0:4"},
   {3, 5, 10, {10, 10, 10}, false, "rw0:9 gw0:9 bw0:9 rx0:9 gx0:9 bx0:9"},
   {7, 5, 11, {9, 9, 9}, true, "rw0:9 gw0:9 bw0:9 rx0:8 rw10 gx0:8 gw10 bx0:8 bw10"},
   {11, 5, 12, {8, 8, 8}, true, "rw0:9 gw0:9 bw0:9 rx0:7 rw11:10 gx0:7 gw11:10 bx0:7 bw11:10"},
   {15, 5, 16, {4, 4, 4}, true, "rw0:9 gw0:9 bw0:9 rx0:3 rw15:10 gx0:3 gw15:10 bx0:3 bw15:10"},
};

// Reads the low `bits` bits as two's complement: of 5 bits, 15 stays 15, 16 becomes -16 and 31
// becomes -1.
int32_t host_sext(uint32_t v, uint32_t bits)
{
   return (v & 1u << (bits - 1)) ? (int32_t)v - (int32_t)(1u << bits) : (int32_t)v;
}

// The value of a half float's bits: 0x3c00 is 1024 * 2^-10 = 1. Exponent 0 is the subnormal range.
// Exponent 31 gets no special case, as bc6h_value's scaling stops at 0x7bff.
double host_half(uint32_t h)
{
   const int e = (int)(h >> 10 & 31);
   const double f = h & 1023;
   const double v = e ? std::ldexp(1024 + f, e - 25) : std::ldexp(f, -24);
   return h & 0x8000 ? -v : v;
}

// Decodes a BC6H texel: finds the mode, gathers the scattered endpoint bits, undoes the deltas,
// widens the endpoints, interpolates, and turns the result into a half float. A reserved mode
// leaves the black with alpha 1 set here.
void bc6h_value(const uint8_t *b, uint32_t k, bool sgn, double out[4])
{
   out[0] = out[1] = out[2] = 0;
   out[3] = 1;
   const host_bits r{b};
   const host_bc6_mode *m = nullptr;
   for (const host_bc6_mode &c : host_bc6_modes)
      if (r.get(0, c.code_bits) == c.code)
         m = &c;
   if (!m)
      return;
   // Fields: endpoint (w x y z) times 3 channels, then the partition.
   uint32_t field[13] = {};
   uint32_t at = m->code_bits;
   // Each item names the home of the next bits of the block: "gz4" sends one bit to bit 4 of field
   // 3 * 3 + 1 = 10, and "rw11:10" sends the first bit to bit 11 and the second to bit 10.
   for (const char *s = m->layout; *s;) {
      // Two characters are taken whatever the item. For "d0:4" the second is the digit 0, so `lo`
      // stays at its initial 0, which is right only because the partition's bits start at 0.
      const char ch = s[0], ep = s[1];
      s += 2;
      uint32_t lo = 0, hi;
      while (*s >= '0' && *s <= '9')
         lo = lo * 10 + (uint32_t)(*s++ - '0');
      hi = lo;
      if (*s == ':') {
         s++;
         hi = 0;
         while (*s >= '0' && *s <= '9')
            hi = hi * 10 + (uint32_t)(*s++ - '0');
      }
      if (*s == ' ')
         s++;
      const uint32_t f = ch == 'd' ? 12 : 3 * (uint32_t)(ep == 'w' ? 0 : ep - 'w') + (ch == 'r' ? 0 : ch == 'g' ? 1 : 2);
      // The end test sits in the body so that `hi` itself is included and a run down to bit 0 does
      // not wrap the unsigned n.
      for (uint32_t n = lo;; n = lo <= hi ? n + 1 : n - 1) {
         field[f] |= r.get(at++, 1) << n;
         if (n == hi)
            break;
      }
   }
   // The modes with two subsets are those with 2-bit codes and the 5-bit codes ending in binary
   // 10. The others have two endpoints and no partition field, so p stays 0.
   const bool two = m->code_bits == 2 || (m->code & 3) == 2;
   const uint32_t nep = two ? 4 : 2, p = field[12];
   int32_t e[4][3];
   for (uint32_t c = 0; c < 3; c++)
      for (uint32_t n = 0; n < nep; n++) {
         // Deltas are added to endpoint 0 and wrap within the endpoint's width: with 10 bits, 1
         // plus a delta of -2 is 1023. The signed format extends the sign only after the wrap,
         // making that -1.
         int64_t v = field[3 * n + c];
         if (n && m->deltas)
            v = ((int64_t)field[c] + host_sext(field[3 * n + c], m->delta[c])) & ((1 << m->ep_bits) - 1);
         e[n][c] = sgn ? host_sext((uint32_t)v, m->ep_bits) : (int32_t)v;
      }
   const uint32_t s = host_subset(two ? 2 : 1, p, k);
   const uint32_t ib = two ? 3 : 4;
   // The indices fill the block's end: 46 bits from bit 82 with two subsets (two anchors), 63 from
   // bit 65 with one.
   const uint32_t w = host_weight(ib, host_index(r, two ? 82 : 65, ib, two ? 2 : 1, p, k));
   const uint32_t eb = m->ep_bits;
   for (uint32_t c = 0; c < 3; c++) {
      int32_t q[2];
      for (uint32_t n = 0; n < 2; n++) {
         const int32_t v = e[2 * s + n][c];
         // Widens to 16 bits, with 0 and the largest value pinned to the ends of the range. In
         // between, 512 of 10 bits becomes (512 * 65536 + 32768) >> 10 = 32800.
         if (!sgn)
            q[n] = eb >= 15 ? v : v == 0 ? 0 : v == (1 << eb) - 1 ? 0xffff : (int32_t)(((int64_t)v * 65536 + 32768) >> eb);
         else {
            // Signed endpoints are widened by magnitude so that the two signs mirror each other.
            // With 10 bits both -511 and -512 become -0x7fff.
            const int32_t a = std::abs(v);
            const int32_t u = eb >= 16 ? a : a == 0 ? 0 : a >= (1 << (eb - 1)) - 1 ? 0x7fff
                                                          : (int32_t)(((int64_t)a * 32768 + 16384) >> (eb - 1));
            q[n] = v < 0 ? -u : u;
         }
      }
      const int32_t v = (q[0] * (64 - (int32_t)w) + q[1] * (int32_t)w + 32) >> 6;
      // Scaling by 31/64, or 31/32 for signed, keeps the result below the infinities: 0xffff and a
      // signed 0x7fff both end at 0x7bff, which is 65504.
      out[c] = !sgn ? host_half((uint32_t)v * 31 / 64) : v < 0 ? -host_half((uint32_t)(-v) * 31 / 32)
                                                               : host_half((uint32_t)v * 31 / 32);
   }
}

// One format under test. `decode` fills all four channels, including those the format lacks, and a
// null `prepare` means the test sets the endpoints' order itself.
struct block_format {
   const char *name;
   VkFormat format;
   uint32_t bytes; // a block's
   void (*decode)(const uint8_t *block, uint32_t k, double out[4]);
   // Gives block k (of four) of the random image the mode it is to test, where the format has
   // modes.
   void (*prepare)(uint8_t *block, uint32_t k);
};

// A BC7 block of mode m: bits 0 to m - 1 clear, bit m set.
void bc7_mode(uint8_t *b, uint32_t m)
{
   // For mode 3 the mask clears bits 0 to 3 and bit 3 is set again. Mode 7 uses the whole byte;
   // the bits above the mode stay random.
   b[0] = (uint8_t)((b[0] & ~((2u << m) - 1)) | 1u << m);
}

// A BC6H block of the mode whose code (2 or 5 bits) is given.
void bc6h_mode(uint8_t *b, uint32_t code)
{
   // Codes 0 and 1 are two bits wide, so bits 2 to 4 are left random for them; clearing those
   // would leave endpoint bits at 0.
   const uint32_t mask = code < 2 ? 3 : 31;
   b[0] = (uint8_t)((b[0] & ~mask) | code);
}

// The image has four blocks, so a format with more modes than that takes several entries.
const block_format formats[] = {
   {"BC1", VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 8, [](const uint8_t *b, uint32_t k, double o[4]) { bc1_value(b, k, false, o); },
    nullptr},
   {"BC3", VK_FORMAT_BC3_UNORM_BLOCK, 16,
    [](const uint8_t *b, uint32_t k, double o[4]) {
       // BC3 keeps its alpha in the first 8 bytes and its colour in the last 8. The colour
       // decoder's alpha is overwritten, so the order of these two lines matters.
       bc1_value(b + 8, k, true, o);
       o[3] = bc4_value(b, k, false);
    },
    nullptr},
   {"BC4 signed", VK_FORMAT_BC4_SNORM_BLOCK, 8,
    [](const uint8_t *b, uint32_t k, double o[4]) {
       o[0] = bc4_value(b, k, true);
       o[1] = o[2] = 0;
       o[3] = 1;
    },
    nullptr},
   {"BC5", VK_FORMAT_BC5_UNORM_BLOCK, 16,
    [](const uint8_t *b, uint32_t k, double o[4]) {
       o[0] = bc4_value(b, k, false);
       o[1] = bc4_value(b + 8, k, false);
       o[2] = 0;
       o[3] = 1;
    },
    nullptr},
   {"BC7 modes 0 to 3", VK_FORMAT_BC7_UNORM_BLOCK, 16,
    [](const uint8_t *b, uint32_t k, double o[4]) { bc7_value(b, k, false, o); },
    [](uint8_t *b, uint32_t k) { bc7_mode(b, k); }},
   {"BC7 modes 4 to 7", VK_FORMAT_BC7_UNORM_BLOCK, 16,
    [](const uint8_t *b, uint32_t k, double o[4]) { bc7_value(b, k, false, o); },
    [](uint8_t *b, uint32_t k) { bc7_mode(b, 4 + k); }},
   {"BC7 sRGB modes 1, 3, 5 and 6", VK_FORMAT_BC7_SRGB_BLOCK, 16,
    [](const uint8_t *b, uint32_t k, double o[4]) { bc7_value(b, k, true, o); },
    [](uint8_t *b, uint32_t k) { bc7_mode(b, k == 3 ? 6 : 2 * k + 1); }},
   {"BC6H unsigned modes 0 to 3", VK_FORMAT_BC6H_UFLOAT_BLOCK, 16,
    [](const uint8_t *b, uint32_t k, double o[4]) { bc6h_value(b, k, false, o); },
    [](uint8_t *b, uint32_t k) {
       static const uint32_t code[] = {0, 1, 2, 6};
       bc6h_mode(b, code[k]);
    }},
   {"BC6H unsigned modes 4 to 7", VK_FORMAT_BC6H_UFLOAT_BLOCK, 16,
    [](const uint8_t *b, uint32_t k, double o[4]) { bc6h_value(b, k, false, o); },
    [](uint8_t *b, uint32_t k) { bc6h_mode(b, 10 + 4 * k); }},
   {"BC6H signed modes 8 to 11", VK_FORMAT_BC6H_SFLOAT_BLOCK, 16,
    [](const uint8_t *b, uint32_t k, double o[4]) { bc6h_value(b, k, true, o); },
    [](uint8_t *b, uint32_t k) {
       static const uint32_t code[] = {26, 30, 3, 7};
       bc6h_mode(b, code[k]);
    }},
   {"BC6H signed modes 12, 13, 0 and a reserved one", VK_FORMAT_BC6H_SFLOAT_BLOCK, 16,
    [](const uint8_t *b, uint32_t k, double o[4]) { bc6h_value(b, k, true, o); },
    [](uint8_t *b, uint32_t k) {
       // 19 is in no entry of host_bc6_modes, so that block is expected to read as black with
       // alpha 1.
       static const uint32_t code[] = {11, 15, 0, 19};
       bc6h_mode(b, code[k]);
    }},
   {"BC6H unsigned modes 8 to 11", VK_FORMAT_BC6H_UFLOAT_BLOCK, 16,
    [](const uint8_t *b, uint32_t k, double o[4]) { bc6h_value(b, k, false, o); },
    [](uint8_t *b, uint32_t k) {
       static const uint32_t code[] = {26, 30, 3, 7};
       bc6h_mode(b, code[k]);
    }},
   {"BC6H unsigned modes 12, 13, 1 and 2", VK_FORMAT_BC6H_UFLOAT_BLOCK, 16,
    [](const uint8_t *b, uint32_t k, double o[4]) { bc6h_value(b, k, false, o); },
    [](uint8_t *b, uint32_t k) {
       static const uint32_t code[] = {11, 15, 1, 2};
       bc6h_mode(b, code[k]);
    }},
   {"BC6H signed modes 1 to 4", VK_FORMAT_BC6H_SFLOAT_BLOCK, 16,
    [](const uint8_t *b, uint32_t k, double o[4]) { bc6h_value(b, k, true, o); },
    [](uint8_t *b, uint32_t k) {
       static const uint32_t code[] = {1, 2, 6, 10};
       bc6h_mode(b, code[k]);
    }},
   {"BC6H signed modes 5 to 7 and a reserved one", VK_FORMAT_BC6H_SFLOAT_BLOCK, 16,
    [](const uint8_t *b, uint32_t k, double o[4]) { bc6h_value(b, k, true, o); },
    [](uint8_t *b, uint32_t k) {
       // 31 is the other reserved code tried.
       static const uint32_t code[] = {14, 18, 22, 31};
       bc6h_mode(b, code[k]);
    }},
};

class CompressedOnTheEus : public block_texture_device {};

TEST_F(CompressedOnTheEus, BlocksDecodeAndFilterAsTheHostDecodesThem)
{
   const VkPipeline p = pipeline(sample_lod_comp, sizeof(sample_lod_comp));
   // Blocks of every mode: BC1's four- and three-colour blocks, BC4's eight- and six-value ones,
   // a BC7 or BC6H mode a block as the format's entry gives them, indices varying over the block.
   uint32_t seed = 12345;
   // A generator with a fixed seed, so a failure repeats. It returns bits 16 to 23, as the lowest
   // bits of such a generator repeat quickly. A format the device lacks draws nothing, so the
   // later formats' blocks depend on which ones are supported.
   auto next = [&seed]() {
      seed = seed * 1103515245u + 12345u;
      return (uint8_t)(seed >> 16);
   };
   uint32_t tested = 0;
   for (const block_format &f : formats) {
      SCOPED_TRACE(f.name);
      VkFormatProperties fp = {};
      ifn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(pdev, f.format, &fp);
      if (!(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT))
         continue;
      tested++;
      std::vector<uint8_t> blocks(4 * f.bytes);
      for (uint8_t &b : blocks)
         b = next();
      // Block 0 and 2 with their first endpoints the larger, 1 and 3 the smaller (BC1's colours
      // at bytes 0-3 of a BC1 block, 8-11 of a BC3 one; BC4's at bytes 0 and 1 of each half).
      for (uint32_t k = 0; k < 4; k++) {
         uint8_t *b = blocks.data() + k * f.bytes;
         if (f.prepare) {
            f.prepare(b, k);
            continue;
         }
         const bool larger = k % 2 == 0;
         if (f.format == VK_FORMAT_BC1_RGBA_UNORM_BLOCK || f.format == VK_FORMAT_BC3_UNORM_BLOCK) {
            uint8_t *c = f.format == VK_FORMAT_BC3_UNORM_BLOCK ? b + 8 : b;
            // Bytes 1 and 3 are the high bytes of the two colours, so they settle the comparison
            // whatever the random low bytes hold.
            c[1] = larger ? 0xf0 : 0x10;
            c[3] = larger ? 0x10 : 0xf0;
         }
         if (f.format != VK_FORMAT_BC1_RGBA_UNORM_BLOCK) {
            // Read signed, 0x70 is 112 and 0x90 is -112; read unsigned, 0x90 is the larger. So
            // signed BC4 has its eight-value blocks at even k and the unsigned halves have theirs
            // at odd k; both forms occur either way.
            b[0] = larger ? 0x70 : 0x90;
            b[1] = larger ? 0x90 : 0x70;
         }
         if (f.format == VK_FORMAT_BC5_UNORM_BLOCK) {
            b[8] = larger ? 0x30 : 0xd0;
            b[9] = larger ? 0xd0 : 0x30;
         }
      }
      const VkImageView view = compressed_2d(f.format, 8, blocks);
      ASSERT_NE(view, VK_NULL_HANDLE);
      // Decoded once for both filters. Texel (5, 2) is in block 0 * 2 + 1 = 1, at k = 4 * 2 + 1 =
      // 9.
      double texel[8][8][4];
      for (uint32_t y = 0; y < 8; y++)
         for (uint32_t x = 0; x < 8; x++)
            f.decode(blocks.data() + ((y / 4) * 2 + x / 4) * f.bytes, 4 * (y % 4) + x % 4, texel[y][x]);
      for (const VkFilter filter : {VK_FILTER_NEAREST, VK_FILTER_LINEAR}) {
         SCOPED_TRACE(filter == VK_FILTER_NEAREST ? "nearest" : "linear");
         // Nearest at every texel's centre; linear at the points a quarter texel off the centres.
         std::vector<float> in;
         // In texels, centres lie at x + 0.5, so 0.75 is a quarter past one. From column 3 or row
         // 3 that blends texels of neighbouring blocks.
         const float off = filter == VK_FILTER_NEAREST ? 0.5f : 0.75f;
         for (uint32_t y = 0; y < 8; y++)
            for (uint32_t x = 0; x < 8; x++) {
               const float rec[8] = {(x + off) / 8, (y + off) / 8, 0, 0, -1, -1, -1, -1};
               in.insert(in.end(), rec, rec + 8);
            }
         const std::vector<float> out = run_probes(p, {bound(view, filtering(filter))}, in, 2);
         // Counts each channel out of tolerance, though only the first four are printed.
         uint32_t bad = 0;
         for (uint32_t y = 0; y < 8; y++)
            for (uint32_t x = 0; x < 8; x++) {
               double want[4];
               if (filter == VK_FILTER_NEAREST) {
                  memcpy(want, texel[y][x], sizeof(want));
               } else {
                  // u = x + 0.25 past texel x's centre: weights 3/4 and 1/4 with x + 1 (held at the
                  // edge), the same down.
                  const uint32_t x1 = x + 1 < 8 ? x + 1 : 7, y1 = y + 1 < 8 ? y + 1 : 7;
                  // The weights are 3/4 * 3/4, 3/4 * 1/4 and 1/4 * 1/4. They blend decoded values,
                  // so for sRGB the curve is undone before filtering.
                  for (uint32_t c = 0; c < 4; c++)
                     want[c] = 0.5625 * texel[y][x][c] + 0.1875 * texel[y][x1][c] + 0.1875 * texel[y1][x][c] +
                               0.0625 * texel[y1][x1][c];
               }
               for (uint32_t c = 0; c < 4; c++) {
                  // A probe gives eight floats with the colour in the last four: texel (1, 0),
                  // channel 2 is out[14].
                  const float got = out[8 * (8 * y + x) + 4 + c];
                  // BC6H's half floats reach 65504: their tolerance grows with the value.
                  if (std::fabs(got - want[c]) > 2.0 / 255 + 1e-3 * std::fabs(want[c]) && bad++ < 4)
                     ADD_FAILURE() << "texel (" << x << ", " << y << ") channel " << c << ": got " << got << ", want "
                                   << want[c];
               }
            }
         EXPECT_EQ(bad, 0u);
      }
   }
   if (!tested)
      GTEST_SKIP() << "the device samples none of the BC formats";
}

// Blocks of 64 and 128 bits, linear and sRGB, in every face of a cube map and in levels whose
// extents are no multiple of the blocks: each texel reads its own block.
TEST_F(CompressedOnTheEus, FacesLayersAndPartialBlockLevelsReadTheirOwnBlocks)
{
   struct block_case {
      const char *name;
      VkFormat format;
      uint32_t bytes;
      // Takes the column and row within the block, not k, and must be able to hold a lambda with
      // captures, as `bc1` returns one.
      block_decoder decode;
   };
   const auto bc1 = [](bool srgb, bool alpha) {
      // Captured by value, because the returned lambda outlives the parameters.
      return [=](const uint8_t *b, uint32_t x, uint32_t y, double o[4]) {
         bc1_value(b, 4 * y + x, false, o);
         for (int c = 0; c < 3 && srgb; c++)
            o[c] = host_srgb(o[c]);
         // The RGB format has no alpha, so a three-colour block's index 3 is opaque black there.
         o[3] = alpha ? o[3] : 1;
      };
   };
   const block_case cases[] = {
      {"BC1", VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 8, bc1(false, true)},
      {"BC1 sRGB", VK_FORMAT_BC1_RGB_SRGB_BLOCK, 8, bc1(true, false)},
      {"BC3", VK_FORMAT_BC3_UNORM_BLOCK, 16,
       [](const uint8_t *b, uint32_t x, uint32_t y, double o[4]) {
          bc1_value(b + 8, 4 * y + x, true, o);
          o[3] = bc4_value(b, 4 * y + x, false);
       }},
      {"BC7 sRGB", VK_FORMAT_BC7_SRGB_BLOCK, 16,
       [](const uint8_t *b, uint32_t x, uint32_t y, double o[4]) { bc7_value(b, 4 * y + x, true, o); }},
   };
   uint32_t tested = 0;
   for (const block_case &c : cases) {
      SCOPED_TRACE(c.name);
      if (!optimal_features(c.format, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT))
         continue;
      tested++;
      for (const block_image_shape &shape : kBlockImageShapes) {
         SCOPED_TRACE(shape.name);
         // `tested` is already counted up, so the seeds start at 778 and differ by format, while
         // the shapes of one format share theirs.
         EXPECT_TRUE(texels_match(shape, c.format, c.bytes, c.decode, 777 + tested, 2.0 / 255));
      }
   }
   if (!tested)
      GTEST_SKIP() << "the device samples none of the BC formats";
}

} // namespace
