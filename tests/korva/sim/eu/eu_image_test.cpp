// Kernels that reach images: typed surface writes, reads and atomics and the sampler's ld and
// sample, on every generation, with images laid out and their RENDER_SURFACE_STATEs packed by
// qsf as the driver does, and SAMPLER_STATEs packed with the generated packers. The image bytes
// are tiled and detiled with qsf's tiled copies, so that where the execution units put a texel
// is checked against the other way qsf addresses it. Also the DWord scattered and the SIMD4x2
// data-port messages, texel format conversion, and the sampler messages that stop a run.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>

#include "eu_dispatch_fixture.h"
#include "korva/genxml/gfx75_pack.h"
#include "korva/genxml/gfx7_pack.h"
#include "korva/genxml/gfx8_pack.h"
#include "korva/qsf/qsf_image_offset.h"
#include "korva/qsf/qsf_layout.h"
#include "korva/qsf/qsf_state.h"
#include "korva/qsf/qsf_tiled_copy.h"
#include "korva/sim/eu/eu_surface.h"

namespace {

// An image of one level, laid out by qsf at IMAGES, its state packed for a binding-table entry.
struct image {
   qsf_surf surf;
   dispatch_bench *b;

   image(dispatch_bench &bench, uint32_t bti, qsf_format format, uint32_t w, uint32_t h, uint32_t layers,
         qsf_tiling tiling, uint64_t usage, uint32_t levels = 1, uint32_t samples = 1)
      : b(&bench) {
      qsf_device qd;
      memset(&qd, 0, sizeof(qd));
      qsf_device_setup_for_gpu(&qd, &bench.dev.info);
      qsf_surf_init_info ii = {};
      ii.dim = QSF_SURF_DIM_2D;
      ii.format = format;
      ii.width = w;
      ii.height = h;
      ii.depth = 1;
      ii.levels = levels;
      ii.array_len = layers;
      ii.samples = samples;
      ii.usage = usage;
      ii.tiling_flags = qsf_tiling_flag(tiling);
      memset(&surf, 0, sizeof(surf));
      EXPECT_TRUE(qsf_surf_compute_layout(&qd, &surf, &ii));
      EXPECT_EQ(surf.tiling, tiling);
      EXPECT_LE(surf.size_bytes, DYNAMIC - IMAGES);
      qsf_view view = {};
      view.usage = usage;
      view.format = format;
      view.levels = levels;
      view.array_len = layers;
      view.swizzle = QSF_SWIZZLE_IDENTITY;
      qsf_surf_fill_state_info fi = {};
      fi.surf = &surf;
      fi.view = &view;
      fi.address = IMAGES;
      fi.aux_usage = QSF_AUX_USAGE_NONE;
      uint32_t state[16] = {};
      qd.surf_fill_state_s(&qd, state, &fi);
      bench.packed_state(bti, state, 16);
   }
   uint32_t rows() const { return (uint32_t)(surf.size_bytes / surf.row_pitch_bytes); }
   // The image's bytes as a linear picture of rows() rows of row_pitch_bytes, and back.
   // With `swizzled`, detiled as memory that swizzles bit 6 holds it.
   std::vector<uint8_t> linear(bool swizzled = false) const {
      std::vector<uint8_t> out(surf.size_bytes);
      if (surf.tiling == QSF_TILING_LINEAR)
         memcpy(out.data(), b->at(IMAGES), out.size());
      else
         qsf_copy_tiled_into_linear(0, surf.row_pitch_bytes, 0, rows(), out.data(), b->at(IMAGES), surf.row_pitch_bytes,
                                    surf.row_pitch_bytes, swizzled, surf.tiling, QSF_TILE_COPY_PLAIN);
      return out;
   }
   void fill(const std::vector<uint8_t> &lin) {
      if (surf.tiling == QSF_TILING_LINEAR)
         memcpy(b->at(IMAGES), lin.data(), lin.size());
      else
         qsf_copy_linear_into_tiled(0, surf.row_pitch_bytes, 0, rows(), b->at(IMAGES), lin.data(), surf.row_pitch_bytes,
                                    surf.row_pitch_bytes, false, surf.tiling, QSF_TILE_COPY_PLAIN);
   }
   // Byte offset of a texel in the linear picture.
   size_t texel(uint32_t x, uint32_t y, uint32_t layer, uint32_t bytes) const {
      return (size_t)(y + layer * surf.array_pitch_rows) * surf.row_pitch_bytes + x * bytes;
   }
   // The same for a texel of a level, where qsf places the level's image.
   size_t texel_at_level(uint32_t level, uint32_t x, uint32_t y, uint32_t layer, uint32_t bytes) const {
      const qsf_offset4d o = qsf_surf_image_offset_el(&surf, level, layer, 0);
      return (size_t)(o.y + y) * surf.row_pitch_bytes + (o.x + x) * bytes;
   }
};

// The typed-message descriptors the surface lowering builds, on the generation's shared function.
uint32_t typed_sfid(const dispatch_bench &b)
{
   return b.dev.info.verx10 == 70 ? PAV_SFID_DATAPORT_WRITE : PAV_SFID_DATAPORT1;
}
uint32_t typed_slot(const dispatch_bench &b, bool high)
{
   if (b.dev.info.verx10 == 70)
      return high ? 0x20 : 0;
   return high ? 0x20 : 0x10;
}
uint32_t typed_rw_desc(const dispatch_bench &b, bool write, uint32_t mlen, uint32_t channels, bool high,
                       uint32_t bti)
{
   const uint32_t mask = (0xfu << channels) & 0xf;
   return mlen << 25 | (write ? 0 : channels) << 20 | 1u << 19 | (write ? 13u : 5u) << 14 |
          (mask | typed_slot(b, high)) << 8 | bti;
}
uint32_t typed_atomic_desc(uint32_t mlen, bool ret, bool high, uint32_t aop, uint32_t bti)
{
   return mlen << 25 | (ret ? 1u : 0u) << 20 | 1u << 19 | 6u << 14 | (ret ? 1u : 0u) << 13 | (high ? 1u : 0u) << 12 |
          aop << 8 | bti;
}

// A SIMD8 send of one slot group (the thread's channels 0-7 or 8-15).
void send_group(dispatch_bench &b, uint32_t sfid, pav_hw_reg dst, unsigned payload, uint32_t desc, bool high)
{
   pav_eu_push_state(&b.p);
   pav_eu_default_exec_size(&b.p, 3);
   pav_eu_default_channel_group(&b.p, high ? 8 : 0);
   pav_eu_emit_send_indirect(&b.p, sfid, dst, ud(payload), pav_imm_ud(0), desc, false);
   pav_eu_pop_state(&b.p);
}

// Builds the typed header in register r: zeros, every pixel of the mask on.
void typed_header(dispatch_bench &b, unsigned r)
{
   pav_eu_push_state(&b.p);
   pav_eu_default_exec_size(&b.p, 3);
   pav_eu_default_mask_control(&b.p, 1);
   pav_eu_emit_mov(&b.p, ud(r), pav_imm_ud(0));
   pav_eu_default_exec_size(&b.p, 0);
   pav_eu_emit_mov(&b.p, pav_scalar(pav_retype(pav_vec1_grf(r, 28), PAV_TYPE_UD)), pav_imm_ud(0xffffffff));
   pav_eu_pop_state(&b.p);
}

// Eight lanes' register moves, whatever the channel group.
void mov8(dispatch_bench &b, pav_hw_reg dst, pav_hw_reg src)
{
   pav_eu_push_state(&b.p);
   pav_eu_default_exec_size(&b.p, 3);
   pav_eu_default_mask_control(&b.p, 1);
   pav_eu_emit_mov(&b.p, dst, src);
   pav_eu_pop_state(&b.p);
}

struct image_param {
   int verx10;
   uint32_t simd;
   qsf_tiling tiling;
};

class eu_image : public ::testing::TestWithParam<image_param> {};

// Each group (x, y) writes row x of layer y of an R32_UINT 2D array, one texel per lane, with
// the value x * 100 + layer * 1000 + lane; the image is two texels narrower than the lanes, so
// the last two lanes of every row write outside it, which must change nothing.
TEST_P(eu_image, typed_writes_fill_a_2d_array)
{
   const image_param pr = GetParam();
   const uint32_t n = pr.simd, w = n - 2, h = 3, layers = 2;
   dispatch_bench b(pr.verx10, n);
   image img(b, 3, QSF_FORMAT_R32_UINT, w, h, layers, pr.tiling, QSF_USAGE_STORAGE);
   b.d.groups[0] = h;
   b.d.groups[1] = layers;
   b.lane_ids(10);
   for (uint32_t half = 0; half < n / 8; half++) {
      typed_header(b, 20);
      mov8(b, ud(21), ud(10 + half));
      mov8(b, ud(22), g0_dw(1));
      mov8(b, ud(23), g0_dw(6));
      pav_eu_push_state(&b.p);
      pav_eu_default_exec_size(&b.p, 3);
      pav_eu_default_mask_control(&b.p, 1);
      pav_eu_emit_mul(&b.p, ud(24), ud(22), pav_imm_ud(100));
      pav_eu_emit_mul(&b.p, ud(25), ud(23), pav_imm_ud(1000));
      pav_eu_emit_add(&b.p, ud(24), ud(24), ud(25));
      pav_eu_emit_add(&b.p, ud(24), ud(24), ud(21));
      pav_eu_pop_state(&b.p);
      send_group(b, typed_sfid(b), pav_retype(pav_null_reg(), PAV_TYPE_UW), 20, typed_rw_desc(b, true, 5, 1, half, 3),
                 half);
   }
   ASSERT_EQ(b.run(), "");
   const std::vector<uint8_t> lin = img.linear();
   std::vector<uint8_t> want(lin.size(), 0);
   for (uint32_t layer = 0; layer < layers; layer++)
      for (uint32_t y = 0; y < h; y++)
         for (uint32_t x = 0; x < w; x++) {
            const uint32_t v = y * 100 + layer * 1000 + x;
            memcpy(want.data() + img.texel(x, y, layer, 4), &v, 4);
         }
   for (size_t i = 0; i < lin.size(); i += 4) {
      uint32_t got, expect;
      memcpy(&got, lin.data() + i, 4);
      memcpy(&expect, want.data() + i, 4);
      ASSERT_EQ(got, expect) << "byte " << i << " (row " << i / img.surf.row_pitch_bytes << ")";
   }
}

// The SIMD4x2 typed messages of generations 7.5 and 8 (slot-group bits 0): one register of both
// slots' addresses, one of their channels. A write of red and alpha (green and blue masked)
// into an RGBA32 image keeps green and blue; a read returns each slot's four channels in its
// half of the response.
TEST_P(eu_image, simd4x2_typed_messages_serve_two_slots)
{
   const image_param pr = GetParam();
   if (pr.simd != 8 || pr.verx10 == 70)
      GTEST_SKIP() << "SIMD4x2 typed messages are generation 7.5's and 8's, in eight channels";
   dispatch_bench b(pr.verx10, 8);
   b.buffer(1, 0, 4096);
   image img(b, 3, QSF_FORMAT_R32G32B32A32_UINT, 4, 4, 1, pr.tiling, QSF_USAGE_STORAGE);
   std::vector<uint8_t> lin(img.surf.size_bytes, 0);
   for (uint32_t y = 0; y < 4; y++)
      for (uint32_t x = 0; x < 4; x++)
         for (uint32_t c = 0; c < 4; c++) {
            const uint32_t v = 0x100 * y + 0x10 * x + c;
            memcpy(lin.data() + img.texel(x, y, 0, 16) + 4 * c, &v, 4);
         }
   img.fill(lin);
   auto set = [&](unsigned r, const uint32_t v[8]) {
      for (uint32_t k = 0; k < 8; k++)
         pav_eu_emit_mov(&b.p, pav_scalar(pav_retype(pav_vec1_grf(r, 4 * k), PAV_TYPE_UD)), pav_imm_ud(v[k]));
   };
   pav_eu_push_state(&b.p);
   pav_eu_default_mask_control(&b.p, 1);
   typed_header(b, 20);
   // Slot 0 at (1, 2), slot 1 at (3, 0); red and alpha written (green and blue masked: 0x6).
   const uint32_t address[8] = {1, 2, 0, 0, 3, 0, 0, 0}, data[8] = {0xa0, 0xa1, 0xa2, 0xa3, 0xb0, 0xb1, 0xb2, 0xb3};
   set(21, address);
   set(22, data);
   const uint32_t write = 3u << 25 | 1u << 19 | 13u << 14 | 0x6u << 8 | 3;
   pav_eu_emit_send_indirect(&b.p, typed_sfid(b), pav_retype(pav_null_reg(), PAV_TYPE_UW), ud(20), pav_imm_ud(0),
                             write, false);
   // Read back all four channels of (1, 2) and of (2, 3).
   const uint32_t again[8] = {1, 2, 0, 0, 2, 3, 0, 0};
   set(21, again);
   const uint32_t read = 2u << 25 | 1u << 20 | 1u << 19 | 5u << 14 | 3;
   pav_eu_emit_send_indirect(&b.p, typed_sfid(b), ud(30), ud(20), pav_imm_ud(0), read, false);
   pav_eu_pop_state(&b.p);
   b.lane_ids(51);
   pav_eu_emit_shl(&b.p, ud(50), ud(51), pav_imm_ud(2));
   pav_eu_emit_mov(&b.p, ud(51), ud(30));
   untyped_write(&b.p, &b.dev.info, ud(50), 1, 8);
   ASSERT_EQ(b.run(), "");
   const uint32_t want[8] = {0xa0, 0x211, 0x212, 0xa3, 0x320, 0x321, 0x322, 0x323};
   for (uint32_t k = 0; k < 8; k++)
      EXPECT_EQ(b.dw(4 * k), want[k]) << "dword " << k;
   const std::vector<uint8_t> after = img.linear();
   uint32_t texel[4];
   memcpy(texel, after.data() + img.texel(3, 0, 0, 16), 16);
   EXPECT_EQ(texel[0], 0xb0u);
   EXPECT_EQ(texel[1], 0x31u);
   EXPECT_EQ(texel[2], 0x32u);
   EXPECT_EQ(texel[3], 0xb3u);
}

// The SIMD4x2 typed atomic: slot 0 adds 5 at (1, 2), slot 1 exchanges (3, 0) for 0x77 and the
// next one compares (3, 0) with 0x77 and swaps in 0x99; each returns the texel's old value in
// dword 4s. A slot whose pixel-mask bits are clear, or whose channels are not live, does
// nothing.
TEST_P(eu_image, simd4x2_typed_atomics_serve_two_slots)
{
   const image_param pr = GetParam();
   if (pr.simd != 8 || pr.verx10 == 70)
      GTEST_SKIP() << "SIMD4x2 typed atomics are generation 7.5's and 8's, in eight channels";
   dispatch_bench b(pr.verx10, 8);
   b.buffer(1, 0, 4096);
   image img(b, 3, QSF_FORMAT_R32_UINT, 4, 4, 1, pr.tiling, QSF_USAGE_STORAGE);
   std::vector<uint8_t> lin(img.surf.size_bytes, 0);
   for (uint32_t y = 0; y < 4; y++)
      for (uint32_t x = 0; x < 4; x++) {
         const uint32_t v = 0x10 * y + x;
         memcpy(lin.data() + img.texel(x, y, 0, 4), &v, 4);
      }
   img.fill(lin);
   auto set = [&](unsigned r, const uint32_t v[8]) {
      for (uint32_t k = 0; k < 8; k++)
         pav_eu_emit_mov(&b.p, pav_scalar(pav_retype(pav_vec1_grf(r, 4 * k), PAV_TYPE_UD)), pav_imm_ud(v[k]));
   };
   auto atomic = [&](uint32_t aop, uint32_t mlen, unsigned dst) {
      const uint32_t desc = mlen << 25 | 1u << 20 | 1u << 19 | 7u << 14 | (0x20u | aop) << 8 | 3;
      pav_eu_emit_send_indirect(&b.p, typed_sfid(b), ud(dst), ud(20), pav_imm_ud(0), desc, false);
   };
   pav_eu_push_state(&b.p);
   pav_eu_default_mask_control(&b.p, 1);
   typed_header(b, 20);
   const uint32_t address[8] = {1, 2, 0, 0, 3, 0, 0, 0};
   set(21, address);
   const uint32_t add[8] = {5, 0, 0, 0, 5, 0, 0, 0};
   set(22, add);
   // Only slot 0's pixels: slot 1 takes no part in the add.
   pav_eu_emit_mov(&b.p, pav_scalar(pav_retype(pav_vec1_grf(20, 28), PAV_TYPE_UD)), pav_imm_ud(0x0f));
   atomic(7 /* add */, 3, 30);
   pav_eu_emit_mov(&b.p, pav_scalar(pav_retype(pav_vec1_grf(20, 28), PAV_TYPE_UD)), pav_imm_ud(0xff));
   const uint32_t exchange[8] = {0, 0, 0, 0, 0x77, 0, 0, 0};
   set(22, exchange);
   const uint32_t slot1[8] = {9, 9, 0, 0, 3, 0, 0, 0}; // slot 0 past the image: reads 0, writes nothing
   set(21, slot1);
   atomic(4 /* mov */, 3, 31);
   const uint32_t swap[8] = {0, 0, 0, 0, 0x77, 0x99, 0, 0};
   set(22, swap);
   atomic(14 /* cmpwr */, 3, 32);
   pav_eu_pop_state(&b.p);
   // Response k's eight dwords at dwords 8k to 8k + 7 of the buffer.
   b.lane_ids(55);
   for (uint32_t k = 0; k < 3; k++) {
      pav_eu_emit_add(&b.p, ud(50), ud(55), pav_imm_ud(8 * k));
      pav_eu_emit_shl(&b.p, ud(50), ud(50), pav_imm_ud(2));
      pav_eu_emit_mov(&b.p, ud(51), ud(30 + k));
      untyped_write(&b.p, &b.dev.info, ud(50), 1, 8);
   }
   ASSERT_EQ(b.run(), "");
   EXPECT_EQ(b.dw(4 * 0), 0x21u);  // the add's old value at (1, 2)
   EXPECT_EQ(b.dw(4 * 8), 0u);     // the exchange's slot 0, outside the image
   EXPECT_EQ(b.dw(4 * 12), 0x03u); // its slot 1 at (3, 0)
   EXPECT_EQ(b.dw(4 * 20), 0x77u); // the compare-and-swap's slot 1
   const std::vector<uint8_t> after = img.linear();
   uint32_t v;
   memcpy(&v, after.data() + img.texel(1, 2, 0, 4), 4);
   EXPECT_EQ(v, 0x21u + 5);
   memcpy(&v, after.data() + img.texel(3, 0, 0, 4), 4);
   EXPECT_EQ(v, 0x99u);
}

// RGBA8: a typed read gives each channel as a float; a write of red and alpha alone (the
// channel mask disables green and blue) keeps green and blue.
TEST_P(eu_image, typed_reads_and_partial_writes_convert_the_format)
{
   const image_param pr = GetParam();
   const uint32_t n = pr.simd;
   dispatch_bench b(pr.verx10, n);
   b.buffer(1, 0, 4096);
   image img(b, 3, QSF_FORMAT_R8G8B8A8_UNORM, 16, 4, 1, pr.tiling, QSF_USAGE_STORAGE);
   std::vector<uint8_t> lin(img.surf.size_bytes, 0);
   for (uint32_t x = 0; x < 16; x++) {
      const uint8_t px[4] = {(uint8_t)(x * 16), 51, 102, 255};
      memcpy(lin.data() + img.texel(x, 2, 0, 4), px, 4);
   }
   img.fill(lin);
   b.lane_ids(10);
   for (uint32_t half = 0; half < n / 8; half++) {
      // Read texels (lane, 2) into g30..g33, store green (as float) at dword lane + 32 * half.
      typed_header(b, 20);
      mov8(b, ud(21), ud(10 + half));
      mov8(b, ud(22), pav_imm_ud(2));
      send_group(b, typed_sfid(b), ud(30), 20, typed_rw_desc(b, false, 3, 4, half, 3), half);
      // Write red = 1.0 and alpha = 0.0 at (lane, 2).
      typed_header(b, 40);
      mov8(b, ud(41), ud(10 + half));
      mov8(b, ud(42), pav_imm_ud(2));
      mov8(b, ud(43), pav_imm_ud(f2u(1.0f)));
      mov8(b, ud(44), pav_imm_ud(0));
      const uint32_t desc = 5u << 25 | 1u << 19 | 13u << 14 | (0x6 | typed_slot(b, half)) << 8 | 3;
      send_group(b, typed_sfid(b), pav_retype(pav_null_reg(), PAV_TYPE_UW), 40, desc, half);
      // The four channels read to the buffer.
      for (uint32_t c = 0; c < 4; c++) {
         pav_eu_push_state(&b.p);
         pav_eu_default_exec_size(&b.p, 3);
         pav_eu_default_mask_control(&b.p, 1);
         pav_eu_emit_add(&b.p, ud(50), ud(10 + half), pav_imm_ud(c * 16));
         pav_eu_emit_shl(&b.p, ud(50), ud(50), pav_imm_ud(2));
         pav_eu_emit_mov(&b.p, ud(51), ud(30 + c));
         pav_eu_emit_untyped_surface_write(&b.p, ud(50), pav_imm_ud(1), 2, 1, false);
         pav_eu_pop_state(&b.p);
      }
   }
   ASSERT_EQ(b.run(), "");
   for (uint32_t x = 0; x < n; x++) {
      EXPECT_FLOAT_EQ(u2f(b.dw(4 * x)), x * 16 / 255.0f) << x;
      EXPECT_FLOAT_EQ(u2f(b.dw(4 * (16 + x))), 51 / 255.0f) << x;
      EXPECT_FLOAT_EQ(u2f(b.dw(4 * (32 + x))), 102 / 255.0f) << x;
      EXPECT_FLOAT_EQ(u2f(b.dw(4 * (48 + x))), 1.0f) << x;
   }
   const std::vector<uint8_t> after = img.linear();
   for (uint32_t x = 0; x < 16; x++) {
      const uint8_t *px = after.data() + img.texel(x, 2, 0, 4);
      const bool written = x < n;
      EXPECT_EQ(px[0], written ? 255 : x * 16) << x;
      EXPECT_EQ(px[1], 51) << x;
      EXPECT_EQ(px[2], 102) << x;
      EXPECT_EQ(px[3], written ? 0 : 255) << x;
   }
}

// Every lane adds 1 to texel (lane % 4, 1) of an R32_UINT image and gets the value before;
// each texel ends at the number of lanes that hit it and hands out each count once.
TEST_P(eu_image, typed_atomics_contended_by_every_lane)
{
   const image_param pr = GetParam();
   const uint32_t n = pr.simd;
   dispatch_bench b(pr.verx10, n);
   b.buffer(1, 0, 4096);
   image img(b, 3, QSF_FORMAT_R32_UINT, 4, 2, 1, pr.tiling, QSF_USAGE_STORAGE);
   b.d.groups[0] = 2;
   b.lane_ids(10);
   for (uint32_t half = 0; half < n / 8; half++) {
      typed_header(b, 20);
      pav_eu_push_state(&b.p);
      pav_eu_default_exec_size(&b.p, 3);
      pav_eu_default_mask_control(&b.p, 1);
      pav_eu_emit_and(&b.p, ud(21), ud(10 + half), pav_imm_ud(3));
      pav_eu_emit_mov(&b.p, ud(22), pav_imm_ud(1));
      pav_eu_emit_mov(&b.p, ud(23), pav_imm_ud(1));
      pav_eu_pop_state(&b.p);
      send_group(b, typed_sfid(b), ud(30), 20, typed_atomic_desc(4, true, half, 7 /* add */, 3), half);
      // The old value at dword (group * n + lane).
      pav_eu_push_state(&b.p);
      pav_eu_default_exec_size(&b.p, 3);
      pav_eu_default_mask_control(&b.p, 1);
      pav_eu_emit_mul(&b.p, ud(50), g0_dw(1), pav_imm_ud(n));
      pav_eu_emit_add(&b.p, ud(50), ud(50), ud(10 + half));
      pav_eu_emit_shl(&b.p, ud(50), ud(50), pav_imm_ud(2));
      pav_eu_emit_mov(&b.p, ud(51), ud(30));
      pav_eu_emit_untyped_surface_write(&b.p, ud(50), pav_imm_ud(1), 2, 1, false);
      pav_eu_pop_state(&b.p);
   }
   ASSERT_EQ(b.run(), "");
   const std::vector<uint8_t> lin = img.linear();
   const uint32_t per_texel = 2 * n / 4;
   for (uint32_t x = 0; x < 4; x++) {
      uint32_t v;
      memcpy(&v, lin.data() + img.texel(x, 1, 0, 4), 4);
      EXPECT_EQ(v, per_texel) << x;
      memcpy(&v, lin.data() + img.texel(x, 0, 0, 4), 4);
      EXPECT_EQ(v, 0u) << x;
      std::set<uint32_t> olds;
      for (uint32_t i = x; i < 2 * n; i += 4)
         olds.insert(b.dw(4 * i));
      EXPECT_EQ(olds.size(), per_texel) << x;
      EXPECT_EQ(*olds.rbegin(), per_texel - 1) << x;
   }
}

// An RGBA8 2D array whose texel (x, y, layer) is (16x, 16y, 200 layer, 255).
std::vector<uint8_t> gradient(const image &img, uint32_t w, uint32_t h, uint32_t layers)
{
   std::vector<uint8_t> lin(img.surf.size_bytes, 0);
   for (uint32_t layer = 0; layer < layers; layer++)
      for (uint32_t y = 0; y < h; y++)
         for (uint32_t x = 0; x < w; x++) {
            const uint8_t px[4] = {(uint8_t)(16 * x), (uint8_t)(16 * y), (uint8_t)(200 * layer), 255};
            memcpy(lin.data() + img.texel(x, y, layer, 4), px, 4);
         }
   return lin;
}

// Writes the four channels of a sampler response at dest (SIMD8 or SIMD16) to the buffer of
// binding-table entry 1, channel c of lane l at dword region * 64 + c * 16 + l.
void store_channels(dispatch_bench &b, unsigned dest, uint32_t region)
{
   const uint32_t n = b.simd, w = n / 8;
   for (uint32_t c = 0; c < 4; c++) {
      pav_eu_emit_add(&b.p, ud(50, n), ud(10, n), pav_imm_ud(region * 64 + c * 16));
      pav_eu_emit_shl(&b.p, ud(50, n), ud(50, n), pav_imm_ud(2));
      pav_eu_emit_mov(&b.p, ud(50 + w, n), ud(dest + c * w, n));
      untyped_write(&b.p, &b.dev.info, ud(50, n), 1, n);
   }
}

// ld of texel (lane, group x, layer 1): the texel's channels as floats; lanes past the width
// and a level past the image's read 0.
TEST_P(eu_image, ld_reads_texels_of_an_array_layer)
{
   const image_param pr = GetParam();
   const uint32_t n = pr.simd, w = n / 8;
   dispatch_bench b(pr.verx10, n);
   b.buffer(1, 0, 4096);
   image img(b, 4, QSF_FORMAT_R8G8B8A8_UNORM, 12, 3, 2, pr.tiling, QSF_USAGE_TEX);
   img.fill(gradient(img, 12, 3, 2));
   b.d.group_start[0] = 1; // the one group's x, the row it reads, is 1
   b.lane_ids(10);
   // Payload g20: u, lod, v, r.
   pav_eu_emit_mov(&b.p, ud(20, n), ud(10, n));
   pav_eu_emit_mov(&b.p, ud(20 + w, n), pav_imm_ud(0));
   pav_eu_emit_mov(&b.p, ud(20 + 2 * w, n), g0_dw(1));
   pav_eu_emit_mov(&b.p, ud(20 + 3 * w, n), pav_imm_ud(1));
   pav_eu_emit_sampler_message(&b.p, ud(30, n), -1, ud(20, n), 4, 0, 7, 4 * w, 4 * w, false, n == 16 ? 2 : 1, 0);
   store_channels(b, 30, 0);
   // The same at level 1, which the image does not have.
   pav_eu_emit_mov(&b.p, ud(20 + w, n), pav_imm_ud(1));
   pav_eu_emit_sampler_message(&b.p, ud(30, n), -1, ud(20, n), 4, 0, 7, 4 * w, 4 * w, false, n == 16 ? 2 : 1, 0);
   store_channels(b, 30, 1);
   ASSERT_EQ(b.run(), "");
   for (uint32_t l = 0; l < n; l++) {
      const bool inside = l < 12;
      EXPECT_FLOAT_EQ(u2f(b.dw(4 * l)), inside ? 16 * l / 255.0f : 0.0f) << l;
      EXPECT_FLOAT_EQ(u2f(b.dw(4 * (16 + l))), inside ? 16 / 255.0f : 0.0f) << l;
      EXPECT_FLOAT_EQ(u2f(b.dw(4 * (32 + l))), inside ? 200 / 255.0f : 0.0f) << l;
      EXPECT_FLOAT_EQ(u2f(b.dw(4 * (48 + l))), inside ? 1.0f : 0.0f) << l;
      for (uint32_t c = 0; c < 4; c++)
         EXPECT_EQ(b.dw(4 * (64 + 16 * c + l)), 0u) << "level 1, lane " << l;
   }
}

// ld of compressed textures: a BC1 image of two blocks, the first of four colours (its first
// endpoint red, the larger), the second of three and transparent black (blue first, the
// smaller), lane l reading texel (l, 0); a BC4 signed block of six values and the two extremes
// (its first endpoint -128, read as -1), lane l reading texel (l % 4, l / 4); a BC3 block (an
// alpha block of eight values over four colours); a BC7 and a BC6H image of a one-colour block
// and a block of zeros.
TEST_P(eu_image, ld_decodes_compressed_blocks)
{
   const image_param pr = GetParam();
   if (pr.simd != 8)
      GTEST_SKIP() << "one run of eight lanes is enough for the blocks";
   const float third = 1.0f / 3, r1 = 64.0f / 127;
   const struct {
      const char *name;
      qsf_format format;
      uint32_t width, block_bytes;
      std::vector<std::vector<uint8_t>> blocks; // along the first block row
      bool rows;                                // lane l reads (l % 4, l / 4), else (l, 0)
      float want[8][4];
   } cases[] = {
      {"BC1",
       QSF_FORMAT_BC1_UNORM,
       8,
       8,
       {{0x00, 0xf8, 0x1f, 0x00, 0xe4, 0, 0, 0}, {0x1f, 0x00, 0x00, 0xf8, 0xe4, 0, 0, 0}},
       false,
       {{1, 0, 0, 1}, {0, 0, 1, 1}, {2 * third, 0, third, 1}, {third, 0, 2 * third, 1}, {0, 0, 1, 1}, {1, 0, 0, 1},
        {0.5f, 0, 0.5f, 1}, {0, 0, 0, 0}}},
      {"BC4 signed",
       QSF_FORMAT_BC4_SNORM,
       4,
       8,
       // Indices 0, 1, 2, 6, 7, 5, 0, 0 for texels 0 to 7 (3 bits each from bit 16).
       {{0x80, 0x40, (uint8_t)(0 | 1 << 3 | 2 << 6), (uint8_t)(2 >> 2 | 6 << 1 | 7 << 4 | (5 & 1) << 7), (uint8_t)(5 >> 1),
         0, 0, 0}},
       true,
       {{-1, 0, 0, 1}, {r1, 0, 0, 1}, {(4 * -1 + r1) / 5, 0, 0, 1}, {-1, 0, 0, 1}, {1, 0, 0, 1}, {(-1 + 4 * r1) / 5, 0, 0, 1},
        {-1, 0, 0, 1}, {-1, 0, 0, 1}}},
      {"BC3",
       QSF_FORMAT_BC3_UNORM,
       4,
       16,
       // Alpha 255 and 0 (eight values): indices 0, 1, 2, 7 for texels 0 to 3; colours white and
       // black, indices 0, 1, 2, 3.
       {{0xff, 0x00, (uint8_t)(0 | 1 << 3 | 2 << 6), (uint8_t)(7 << 1), 0, 0, 0, 0, 0xff, 0xff, 0x00, 0x00, 0xe4, 0, 0, 0}},
       false,
       {{1, 1, 1, 1}, {0, 0, 0, 0}, {2 * third, 2 * third, 2 * third, 6.0f / 7}, {third, third, third, 1.0f / 7},
        {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
      {"BC7",
       QSF_FORMAT_BC7_UNORM,
       8,
       16,
       // A mode 6 block of one colour (both endpoints red 0x7f, green 0x20, blue 0, alpha 0x7f,
       // p-bits 1), then a block of a reserved mode (zeros).
       {{0xc0, 0xff, 0x1f, 0x04, 0x02, 0x00, 0xfe, 0xff, 0x01, 0, 0, 0, 0, 0, 0, 0}, std::vector<uint8_t>(16, 0)},
       false,
       {{1, 65 / 255.0f, 1 / 255.0f, 1}, {1, 65 / 255.0f, 1 / 255.0f, 1}, {1, 65 / 255.0f, 1 / 255.0f, 1},
        {1, 65 / 255.0f, 1 / 255.0f, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
      {"BC6H",
       QSF_FORMAT_BC6H_UF16,
       8,
       16,
       // A mode 13 block of one colour (red 1.0, green 0, blue half 0x3dff), then a mode 0 block
       // of zeros.
       {{0xef, 0x7b, 0x00, 0xfe, 0x07, 0x0f, 0x00, 0xf0, 0x01, 0, 0, 0, 0, 0, 0, 0}, std::vector<uint8_t>(16, 0)},
       false,
       {{1, 0, 1.4990234375f, 1}, {1, 0, 1.4990234375f, 1}, {1, 0, 1.4990234375f, 1}, {1, 0, 1.4990234375f, 1},
        {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      dispatch_bench b(pr.verx10, 8);
      b.buffer(1, 0, 4096);
      image img(b, 4, c.format, c.width, 4, 1, pr.tiling, QSF_USAGE_TEX);
      std::vector<uint8_t> lin(img.surf.size_bytes, 0);
      for (uint32_t k = 0; k < c.blocks.size(); k++)
         memcpy(lin.data() + img.texel(k, 0, 0, c.block_bytes), c.blocks[k].data(), c.block_bytes);
      img.fill(lin);
      b.lane_ids(10);
      if (c.rows) {
         pav_eu_emit_and(&b.p, ud(20), ud(10), pav_imm_ud(3));
         pav_eu_emit_shr(&b.p, ud(22), ud(10), pav_imm_ud(2));
      } else {
         pav_eu_emit_mov(&b.p, ud(20), ud(10));
         pav_eu_emit_mov(&b.p, ud(22), pav_imm_ud(0));
      }
      pav_eu_emit_mov(&b.p, ud(21), pav_imm_ud(0));
      pav_eu_emit_sampler_message(&b.p, ud(30), -1, ud(20), 4, 0, 7, 4, 3, false, 1, 0);
      store_channels(b, 30, 0);
      ASSERT_EQ(b.run(), "");
      // Lanes past the image (BC3 and BC4 are 4 texels wide) read 0.
      for (uint32_t l = 0; l < 8; l++)
         for (uint32_t ch = 0; ch < 4; ch++)
            EXPECT_NEAR(u2f(b.dw(4 * (16 * ch + l))), c.want[l][ch], 1e-6) << "lane " << l << " channel " << ch;
   }
}

// ld at levels 1 and 2 of a three-level array, the texels where qsf placed each level and
// layer: the state's layout fields (alignments, array pitch) find them, and a texel past the
// level's smaller extent reads 0.
TEST_P(eu_image, ld_reads_texels_of_every_level)
{
   const image_param pr = GetParam();
   const uint32_t n = pr.simd, w = n / 8;
   dispatch_bench b(pr.verx10, n);
   b.buffer(1, 0, 4096);
   image img(b, 4, QSF_FORMAT_R8G8B8A8_UNORM, 20, 9, 2, pr.tiling, QSF_USAGE_TEX, 3);
   std::vector<uint8_t> lin(img.surf.size_bytes, 0);
   auto value = [](uint32_t level, uint32_t x, uint32_t y, uint32_t layer) {
      return std::array<uint8_t, 4>{(uint8_t)(10 * x + 1), (uint8_t)(40 * y + 2), (uint8_t)(60 * level + 3),
                                    (uint8_t)(100 * layer + 4)};
   };
   for (uint32_t level = 0; level < 3; level++)
      for (uint32_t layer = 0; layer < 2; layer++)
         for (uint32_t y = 0; y < std::max(9u >> level, 1u); y++)
            for (uint32_t x = 0; x < (20u >> level); x++)
               memcpy(lin.data() + img.texel_at_level(level, x, y, layer, 4), value(level, x, y, layer).data(), 4);
   img.fill(lin);
   b.lane_ids(10);
   // Payload g20: u (the lane), lod, v (1), r (layer 1).
   pav_eu_emit_mov(&b.p, ud(20, n), ud(10, n));
   pav_eu_emit_mov(&b.p, ud(20 + 2 * w, n), pav_imm_ud(1));
   pav_eu_emit_mov(&b.p, ud(20 + 3 * w, n), pav_imm_ud(1));
   for (uint32_t level = 1; level < 3; level++) {
      pav_eu_emit_mov(&b.p, ud(20 + w, n), pav_imm_ud(level));
      pav_eu_emit_sampler_message(&b.p, ud(30, n), -1, ud(20, n), 4, 0, 7, 4 * w, 4 * w, false, n == 16 ? 2 : 1, 0);
      store_channels(b, 30, level - 1);
   }
   ASSERT_EQ(b.run(), "");
   for (uint32_t level = 1; level < 3; level++)
      for (uint32_t l = 0; l < n; l++) {
         const bool inside = l < (20u >> level) && 1 < (9u >> level);
         const auto v = value(level, l, 1, 1);
         for (uint32_t c = 0; c < 4; c++)
            EXPECT_FLOAT_EQ(u2f(b.dw(4 * ((level - 1) * 64 + 16 * c + l))), inside ? v[c] / 255.0f : 0.0f)
               << "level " << level << " lane " << l << " channel " << c;
      }
}

// A four-sample array: ld_mcs gives the control value that keeps sample n in slice n (2 bits a
// sample), ld2dss reads the sample's own slice and ld2dms the slice the value it is given names
// (here the reversed order); samples are the layout's slices, layer l's sample n slice 4l + n.
TEST_P(eu_image, multisample_loads_read_the_slice_of_each_sample)
{
   const image_param pr = GetParam();
   if (pr.tiling != QSF_TILING_Y0)
      GTEST_SKIP() << "multisampled surfaces are Y-tiled";
   const uint32_t n = pr.simd, w = n / 8;
   dispatch_bench b(pr.verx10, n);
   b.buffer(1, 0, 4096);
   image img(b, 4, QSF_FORMAT_R8G8B8A8_UNORM, 8, 4, 2, pr.tiling, QSF_USAGE_TEX | QSF_USAGE_RT, 1, 4);
   ASSERT_EQ(img.surf.msaa_layout, QSF_MSAA_LAYOUT_ARRAY);
   std::vector<uint8_t> lin(img.surf.size_bytes, 0);
   for (uint32_t slice = 0; slice < 8; slice++)
      for (uint32_t y = 0; y < 4; y++)
         for (uint32_t x = 0; x < 8; x++) {
            const uint8_t px[4] = {(uint8_t)(20 * x), (uint8_t)(50 * y), (uint8_t)(30 * slice), 255};
            memcpy(lin.data() + img.texel_at_level(0, x, y, slice, 4), px, 4);
         }
   img.fill(lin);
   b.lane_ids(10);
   // ld_mcs: u (the lane), v 2, r 1.
   pav_eu_emit_mov(&b.p, ud(20, n), ud(10, n));
   pav_eu_emit_mov(&b.p, ud(20 + w, n), pav_imm_ud(2));
   pav_eu_emit_mov(&b.p, ud(20 + 2 * w, n), pav_imm_ud(1));
   pav_eu_emit_sampler_message(&b.p, ud(30, n), -1, ud(20, n), 4, 0, 29, 4 * w, 3 * w, false, n == 16 ? 2 : 1, 0);
   store_channels(b, 30, 0);
   // ld2dss: sample 3, u, v 2, r 1.
   pav_eu_emit_mov(&b.p, ud(20, n), pav_imm_ud(3));
   pav_eu_emit_mov(&b.p, ud(20 + w, n), ud(10, n));
   pav_eu_emit_mov(&b.p, ud(20 + 2 * w, n), pav_imm_ud(2));
   pav_eu_emit_mov(&b.p, ud(20 + 3 * w, n), pav_imm_ud(1));
   pav_eu_emit_sampler_message(&b.p, ud(30, n), -1, ud(20, n), 4, 0, 31, 4 * w, 4 * w, false, n == 16 ? 2 : 1, 0);
   store_channels(b, 30, 1);
   // ld2dms: sample 3 through the reversed control value 0x1b (sample 3 in slice 0), u, v, r.
   pav_eu_emit_mov(&b.p, ud(20, n), pav_imm_ud(3));
   pav_eu_emit_mov(&b.p, ud(20 + w, n), pav_imm_ud(0x1b));
   pav_eu_emit_mov(&b.p, ud(20 + 2 * w, n), ud(10, n));
   pav_eu_emit_mov(&b.p, ud(20 + 3 * w, n), pav_imm_ud(2));
   pav_eu_emit_mov(&b.p, ud(20 + 4 * w, n), pav_imm_ud(1));
   pav_eu_emit_sampler_message(&b.p, ud(30, n), -1, ud(20, n), 4, 0, 30, 4 * w, 5 * w, false, n == 16 ? 2 : 1, 0);
   store_channels(b, 30, 2);
   ASSERT_EQ(b.run(), "");
   for (uint32_t l = 0; l < n; l++) {
      EXPECT_EQ(b.dw(4 * l), 0xe4u) << "ld_mcs, lane " << l;
      EXPECT_EQ(b.dw(4 * (16 + l)), 0u) << "ld_mcs green, lane " << l;
      const bool inside = l < 8;
      for (uint32_t k = 1; k < 3; k++) {
         const uint32_t slice = k == 1 ? 4 + 3 : 4 + 0;
         const float want[4] = {20.0f * l / 255, 100 / 255.0f, 30.0f * slice / 255, 1.0f};
         for (uint32_t c = 0; c < 4; c++)
            EXPECT_FLOAT_EQ(u2f(b.dw(4 * (64 * k + 16 * c + l))), inside ? want[c] : 0.0f)
               << (k == 1 ? "ld2dss" : "ld2dms") << ", lane " << l << " channel " << c;
      }
   }
}

// A sampler state of the generation, packed.
void pack_sampler(dispatch_bench &b, uint32_t index, uint32_t filter, uint32_t mode, uint32_t border)
{
   uint32_t *out = (uint32_t *)b.at(DYNAMIC + 0x100 + 16 * index);
   auto fill = [&](auto &s) {
      s.min_mode_filter = filter;
      s.mag_mode_filter = filter;
      s.tcx_address_control_mode = mode;
      s.tcy_address_control_mode = mode;
      s.tcz_address_control_mode = mode;
      s.border_color_pointer = border;
   };
   switch (b.dev.info.verx10) {
   case 70: {
      gfx7_SAMPLER_STATE s;
      fill(s);
      gfx7_SAMPLER_STATE_pack(nullptr, out, &s);
      break;
   }
   case 75: {
      gfx75_SAMPLER_STATE s;
      fill(s);
      gfx75_SAMPLER_STATE_pack(nullptr, out, &s);
      break;
   }
   default: {
      gfx8_SAMPLER_STATE s;
      fill(s);
      gfx8_SAMPLER_STATE_pack(nullptr, out, &s);
      break;
   }
   }
}

// sample on a 4 x 4 x 2 RGBA8 array: per lane a coordinate, through four samplers (nearest and
// linear, each clamping and wrapping) and a fifth clamping to a border colour; the expected
// red, green and blue (in units of 1/255) worked out by hand from the gradient (red 16x, green
// 16y, blue 200 per layer).
TEST_P(eu_image, sample_filters_and_wraps_an_array)
{
   const image_param pr = GetParam();
   const uint32_t n = pr.simd, w = n / 8;
   struct lane_case {
      float u, v, r;
      float want[5][3]; // nearest clamp, linear clamp, linear wrap, nearest wrap, linear border
   };
   // Texel centres at (i + 0.5) / 4.
   const lane_case cases[8] = {
      {2.5f / 4, 1.5f / 4, 1.0f, {{32, 16, 200}, {32, 16, 200}, {32, 16, 200}, {32, 16, 200}, {32, 16, 200}}},
      {2.0f / 4, 1.5f / 4, 0.0f, {{32, 16, 0}, {24, 16, 0}, {24, 16, 0}, {32, 16, 0}, {24, 16, 0}}},
      {0.0f, 0.5f / 4, 0.0f, {{0, 0, 0}, {0, 0, 0}, {24, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      {1.75f / 4, 1.5f / 4, 0.6f, {{16, 16, 200}, {20, 16, 200}, {20, 16, 200}, {16, 16, 200}, {20, 16, 200}}},
      {1.125f, 3.5f / 4, 5.0f, {{48, 48, 200}, {48, 48, 200}, {0, 48, 200}, {0, 48, 200}, {0, 0, 0}}},
      {0.5f / 4, 4.0f / 4, 0.0f, {{0, 48, 0}, {0, 48, 0}, {0, 24, 0}, {0, 0, 0}, {0, 24, 0}}},
      {-0.25f, 0.5f / 4, -1.0f, {{0, 0, 0}, {0, 0, 0}, {40, 0, 0}, {48, 0, 0}, {0, 0, 0}}},
      {3.5f / 4, 2.5f / 4, 1.4f, {{48, 32, 200}, {48, 32, 200}, {48, 32, 200}, {48, 32, 200}, {48, 32, 200}}},
   };
   dispatch_bench b(pr.verx10, n);
   b.buffer(1, 0, 8192);
   image img(b, 4, QSF_FORMAT_R8G8B8A8_UNORM, 4, 4, 2, pr.tiling, QSF_USAGE_TEX);
   img.fill(gradient(img, 4, 4, 2));
   const uint32_t clamp = 2, wrap = 0, border_mode = 4;
   pack_sampler(b, 0, 0, clamp, 0);
   pack_sampler(b, 1, 1, clamp, 0);
   pack_sampler(b, 2, 1, wrap, 0);
   pack_sampler(b, 3, 0, wrap, 0);
   pack_sampler(b, 4, 1, border_mode, 0x40);
   pack_sampler(b, 5, 1, clamp, 0);
   // Sampler 5 magnifies with the nearest texel and minifies linearly.
   ((uint32_t *)b.at(DYNAMIC + 0x100 + 16 * 5))[0] &= ~(7u << 17);
   memset(b.at(DYNAMIC + 0x40), 0, 16); // transparent black
   b.d.sampler_state = 0x100;
   // The coordinates as constants: u in g1, v, r after (w registers each).
   b.d.cross_thread_regs = 3 * w;
   b.curbe.assign(3 * w * 8, 0);
   for (uint32_t l = 0; l < n; l++) {
      const lane_case &c = cases[l % 8];
      b.curbe[l] = f2u(c.u);
      b.curbe[8 * w + l] = f2u(c.v);
      b.curbe[16 * w + l] = f2u(c.r);
   }
   b.lane_ids(10);
   for (uint32_t s = 0; s < 5; s++) {
      pav_eu_emit_sampler_message(&b.p, ud(30, n), -1, ud(1, n), 4, s, 0, 4 * w, 3 * w, false, n == 16 ? 2 : 1, 0);
      store_channels(b, 30, s);
   }
   // sample_l through sampler 5 (lod, u, v, r): above LOD 0 the minification filter (linear),
   // at or below it the magnification one (nearest).
   for (uint32_t k = 0; k < 3 * w; k++)
      mov8(b, ud(21 + k), ud(1 + k));
   const float lods[2] = {2.0f, -1.0f};
   for (uint32_t i = 0; i < 2; i++) {
      pav_eu_emit_mov(&b.p, ud(21 - w, n), pav_imm_ud(f2u(lods[i])));
      pav_eu_emit_sampler_message(&b.p, ud(30, n), -1, ud(21 - w, n), 4, 5, 2, 4 * w, 4 * w, false, n == 16 ? 2 : 1,
                                  0);
      store_channels(b, 30, 5 + i);
   }
   ASSERT_EQ(b.run(), "");
   for (uint32_t i = 0; i < 2; i++)
      for (uint32_t l = 0; l < n; l++)
         for (uint32_t ch = 0; ch < 3; ch++)
            EXPECT_NEAR(u2f(b.dw(4 * ((5 + i) * 64 + ch * 16 + l))), cases[l % 8].want[i == 0 ? 1 : 0][ch] / 255.0f,
                        1e-6)
               << "sample_l at LOD " << lods[i] << ", lane " << l << ", channel " << ch;
   static const char *const names[5] = {"nearest clamp", "linear clamp", "linear wrap", "nearest wrap", "linear border"};
   for (uint32_t s = 0; s < 5; s++) {
      for (uint32_t l = 0; l < n; l++) {
         const lane_case &c = cases[l % 8];
         for (uint32_t ch = 0; ch < 3; ch++)
            EXPECT_NEAR(u2f(b.dw(4 * (s * 64 + ch * 16 + l))), c.want[s][ch] / 255.0f, 1e-6)
               << names[s] << ", lane " << l << ", channel " << ch;
      }
   }
}

// The SIMD4x2 forms of the vec4 path, one slot per half of the registers: sample_l_c
// (coordinates in the first register, reference and LOD in the second), gather4 of green
// (the header's channel), resinfo (the level in the first dword) and ld2dss (sample index in
// the second register) on a 4 x 4 x 2 RGBA8 array; each response one register, the slot's
// channels in its half.
TEST_P(eu_image, simd4x2_forms_carry_their_parameters_per_slot)
{
   const image_param pr = GetParam();
   if (pr.simd != 8)
      GTEST_SKIP() << "SIMD4x2 messages run in eight channels";
   dispatch_bench b(pr.verx10, 8);
   b.buffer(1, 0, 4096);
   image img(b, 4, QSF_FORMAT_R8G8B8A8_UNORM, 4, 4, 2, pr.tiling, QSF_USAGE_TEX);
   img.fill(gradient(img, 4, 4, 2));
   pack_sampler(b, 0, 0, 2, 0);
   // Shadow Function less (a texel fails when below the reference), nearest mip filter.
   ((uint32_t *)b.at(DYNAMIC + 0x100))[1] |= 2u << 1;
   b.d.sampler_state = 0x100;
   auto set = [&](unsigned r, const uint32_t v[8]) {
      for (uint32_t k = 0; k < 8; k++)
         pav_eu_emit_mov(&b.p, pav_scalar(pav_retype(pav_vec1_grf(r, 4 * k), PAV_TYPE_UD)), pav_imm_ud(v[k]));
   };
   auto store = [&](unsigned r, uint32_t region) {
      pav_eu_emit_mov(&b.p, ud(50), pav_imm_ud(0));
      b.lane_ids(51);
      pav_eu_emit_add(&b.p, ud(50), ud(51), pav_imm_ud(region * 8));
      pav_eu_emit_shl(&b.p, ud(50), ud(50), pav_imm_ud(2));
      pav_eu_emit_mov(&b.p, ud(51), ud(r));
      untyped_write(&b.p, &b.dev.info, ud(50), 1, 8);
   };
   pav_eu_push_state(&b.p);
   pav_eu_default_mask_control(&b.p, 1);
   // Slot 0 at texel (2, 1) of layer 1, slot 1 at texel (0, 3) of layer 0.
   const uint32_t coords[8] = {f2u(2.5f / 4), f2u(1.5f / 4), f2u(1.0f), 0, f2u(0.5f / 4), f2u(3.5f / 4), 0, 0};
   // Red is 32/255 in slot 0's texel and 0 in slot 1's.
   const uint32_t ref_lod[8] = {f2u(0.1f), 0, 0, 0, f2u(0.5f), 0, 0, 0};
   set(20, coords);
   set(21, ref_lod);
   pav_eu_emit_sampler_message(&b.p, ud(30), -1, ud(20), 4, 0, 6 /* sample_l_c */, 1, 2, false, 0, 0);
   store(30, 0);
   // gather4 of green: a header (dword 2 bits 17:16 = 1) before the coordinates.
   const uint32_t header[8] = {0, 0, 1u << 16, 0x100, 0, 0, 0, 0};
   set(19, header);
   pav_eu_emit_sampler_message(&b.p, ud(30), -1, ud(19), 4, 0, 8 /* gather4 */, 1, 2, true, 0, 0);
   store(30, 1);
   const uint32_t lods[8] = {0, 0, 0, 0, 1, 0, 0, 0};
   set(22, lods);
   pav_eu_emit_sampler_message(&b.p, ud(30), -1, ud(22), 4, 0, 10 /* resinfo */, 1, 1, false, 0, 0);
   store(30, 2);
   const uint32_t texels[8] = {3, 2, 1, 0, 1, 0, 0, 0}, samples[8] = {0, 0, 0, 0, 0, 0, 0, 0};
   set(23, texels);
   set(24, samples);
   pav_eu_emit_sampler_message(&b.p, ud(30), -1, ud(23), 4, 0, 31 /* ld2dss */, 1, 2, false, 0, 0);
   store(30, 3);
   pav_eu_pop_state(&b.p);
   ASSERT_EQ(b.run(), "");
   // sample_l_c: slot 0's red 32/255 is above 0.1 (passes), slot 1's 0 below 0.5 (fails).
   for (uint32_t k = 0; k < 3; k++) {
      EXPECT_FLOAT_EQ(u2f(b.dw(4 * k)), 1.0f) << k;
      EXPECT_FLOAT_EQ(u2f(b.dw(4 * (4 + k))), 0.0f) << k;
   }
   // gather4: green of (i0, j1), (i1, j1), (i1, j0), (i0, j0) around each slot's point,
   // clamped: slot 0's footprint is texels 2..3 x 1..2, slot 1's 0..1 x 3..4 (row 4 clamped
   // to 3).
   const float greens[8] = {32, 32, 16, 16, 48, 48, 48, 48};
   for (uint32_t k = 0; k < 8; k++)
      EXPECT_FLOAT_EQ(u2f(b.dw(4 * (8 + k))), greens[k] / 255.0f) << "gather4 " << k;
   // resinfo: 4 x 4, 2 layers, 1 level; level 1 is past the levels.
   const uint32_t sizes[8] = {4, 4, 2, 1, 0, 0, 0, 0};
   for (uint32_t k = 0; k < 8; k++)
      EXPECT_EQ(b.dw(4 * (16 + k)), sizes[k]) << "resinfo " << k;
   // ld2dss: texel (3, 2) of layer 1 and (1, 0) of layer 0.
   EXPECT_FLOAT_EQ(u2f(b.dw(4 * 24)), 48 / 255.0f);
   EXPECT_FLOAT_EQ(u2f(b.dw(4 * 26)), 200 / 255.0f);
   EXPECT_FLOAT_EQ(u2f(b.dw(4 * 28)), 16 / 255.0f);
   EXPECT_FLOAT_EQ(u2f(b.dw(4 * 30)), 0.0f);
}

// A sampler message type these generations do not have stops the run, naming it and its
// descriptor.
TEST_P(eu_image, an_unknown_sampler_message_stops_the_run)
{
   const image_param pr = GetParam();
   const uint32_t n = pr.simd, w = n / 8;
   dispatch_bench b(pr.verx10, n);
   image img(b, 4, QSF_FORMAT_R8G8B8A8_UNORM, 4, 4, 1, pr.tiling, QSF_USAGE_TEX);
   pav_eu_emit_sampler_message(&b.p, ud(30, n), -1, ud(20, n), 4, 0, 12 /* none */, 4 * w, 2 * w, false,
                               n == 16 ? 2 : 1, 0);
   const std::string error = b.run();
   EXPECT_NE(error.find("sampler message of type 12"), std::string::npos) << error;
   EXPECT_NE(error.find("descriptor 0x"), std::string::npos) << error;
   EXPECT_NE(error.find("thread 0 of group (0, 0, 0)"), std::string::npos) << error;
}

std::vector<image_param> image_params()
{
   std::vector<image_param> out;
   for (int g : eu_generations)
      for (uint32_t s : {8u, 16u})
         for (qsf_tiling t : {QSF_TILING_LINEAR, QSF_TILING_X, QSF_TILING_Y0})
            out.push_back({g, s, t});
   return out;
}

std::string image_param_name(const ::testing::TestParamInfo<image_param> &i)
{
   static const char *const tilings[4] = {"linear", "w", "x", "y"};
   return "gen" + std::to_string(i.param.verx10) + "_simd" + std::to_string(i.param.simd) + "_" +
          tilings[i.param.tiling];
}

INSTANTIATE_TEST_SUITE_P(gens, eu_image, ::testing::ValuesIn(image_params()), image_param_name);

// With the memory swizzling bit 6 (bits 9 and 10 for X tiling, bit 9 for Y, as the kernel
// reports it on generation 7), typed writes land where the host's swizzled detiling finds
// them, and not where the unswizzled one does (the sampler and render targets address texels
// the same way).
TEST(eu_bit6_swizzle, typed_writes_follow_the_memorys_swizzle)
{
   for (int g : eu_generations) {
      for (const qsf_tiling tiling : {QSF_TILING_X, QSF_TILING_Y0}) {
         SCOPED_TRACE(testing::Message() << "gen " << g << (tiling == QSF_TILING_X ? " X" : " Y"));
         const uint32_t n = 8, w = 64, h = 8;
         dispatch_bench b(g, n);
         b.swizzle_x = 2;
         b.swizzle_y = 1;
         b.buffer(1, 0, 4 * w * h);
         image img(b, 3, QSF_FORMAT_R32_UINT, w, h, 1, tiling, QSF_USAGE_STORAGE);
         // Group (x, y) writes texels 8x to 8x + 7 of row y with y * 1000 + the texel's x.
         b.d.groups[0] = w / n;
         b.d.groups[1] = h;
         b.lane_ids(10);
         typed_header(b, 20);
         pav_eu_push_state(&b.p);
         pav_eu_default_exec_size(&b.p, 3);
         pav_eu_default_mask_control(&b.p, 1);
         pav_eu_emit_mul(&b.p, ud(21), g0_dw(1), pav_imm_ud(n));
         pav_eu_emit_add(&b.p, ud(21), ud(21), ud(10));
         pav_eu_emit_mov(&b.p, ud(22), g0_dw(6));
         pav_eu_emit_mul(&b.p, ud(23), ud(22), pav_imm_ud(1000));
         pav_eu_emit_add(&b.p, ud(23), ud(23), ud(21));
         pav_eu_pop_state(&b.p);
         send_group(b, typed_sfid(b), pav_retype(pav_null_reg(), PAV_TYPE_UW), 20, typed_rw_desc(b, true, 4, 1, false, 3),
                    false);
         ASSERT_EQ(b.run(), "");
         const std::vector<uint8_t> swizzled = img.linear(true), plain = img.linear(false);
         uint32_t differ = 0;
         for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++) {
               uint32_t got, raw;
               memcpy(&got, swizzled.data() + img.texel(x, y, 0, 4), 4);
               memcpy(&raw, plain.data() + img.texel(x, y, 0, 4), 4);
               ASSERT_EQ(got, y * 1000 + x) << "texel " << x << ", " << y;
               differ += raw != got;
            }
         EXPECT_GT(differ, 0u);
      }
   }
}

// ld from a texel buffer packed by qsf (R16G16_SINT, six elements of four bytes): element
// lane - 1, as signed integers, alpha 1; lane 0 (element -1) and the lanes past the end read 0.
TEST(eu_texel_buffer, ld_reads_elements_within_the_buffer)
{
   for (int g : eu_generations) {
      for (uint32_t n : {8u, 16u}) {
         SCOPED_TRACE(testing::Message() << "gen " << g << " simd " << n);
         const uint32_t w = n / 8;
         dispatch_bench b(g, n);
         b.buffer(1, 0, 4096);
         qsf_device qd;
         memset(&qd, 0, sizeof(qd));
         qsf_device_setup_for_gpu(&qd, &b.dev.info);
         qsf_buffer_fill_state_info bi = {};
         bi.address = IMAGES;
         bi.size_B = 24;
         bi.format = QSF_FORMAT_R16G16_SINT;
         bi.swizzle = QSF_SWIZZLE_IDENTITY;
         bi.stride_B = 4;
         uint32_t state[16] = {};
         ASSERT_TRUE(qd.buffer_fill_state_s(&qd, state, &bi));
         b.packed_state(4, state, 16);
         for (uint32_t e = 0; e < 8; e++) {
            const int16_t v[2] = {(int16_t)(e * 10), (int16_t)(-1 - (int)e)};
            memcpy(b.at(IMAGES + 4 * e), v, 4);
         }
         b.lane_ids(10);
         pav_eu_emit_add(&b.p, ud(20, n), ud(10, n), pav_imm_ud(0xffffffff)); // u = lane - 1
         pav_eu_emit_mov(&b.p, ud(20 + w, n), pav_imm_ud(0));                  // lod
         pav_eu_emit_sampler_message(&b.p, ud(30, n), -1, ud(20, n), 4, 0, 7, 4 * w, 2 * w, false, n == 16 ? 2 : 1,
                                     0);
         store_channels(b, 30, 0);
         ASSERT_EQ(b.run(), "");
         for (uint32_t l = 0; l < n; l++) {
            const bool inside = l >= 1 && l <= 6;
            EXPECT_EQ((int32_t)b.dw(4 * l), inside ? (int32_t)(l - 1) * 10 : 0) << l;
            EXPECT_EQ((int32_t)b.dw(4 * (16 + l)), inside ? -(int32_t)l : 0) << l;
            EXPECT_EQ(b.dw(4 * (32 + l)), 0u) << l;
            // From generation 7.5 the state's alpha select of a format without alpha is one,
            // which the zeros of an element outside take as well.
            EXPECT_EQ(b.dw(4 * (48 + l)), inside || g >= 75 ? 1u : 0u) << l;
         }
      }
   }
}

// Typed messages that cannot be carried out stop the run: a surface of a type the typed
// messages do not reach, and a format whose texels korva-sim does not convert.
TEST(eu_image_errors, typed_access_to_what_it_cannot_address_stops_the_run)
{
   struct row {
      uint32_t type, format;
      const char *message;
   };
   const row rows[] = {
      {3, QSF_FORMAT_R32_UINT, "of type 3"},
      {1, QSF_FORMAT_BC1_UNORM, "BC1_UNORM"},
   };
   for (const row &r : rows) {
      dispatch_bench b(80, 8);
      ksim_eu_surface s;
      s.type = r.type;
      s.format = r.format;
      s.base = IMAGES;
      s.width = s.height = 3;
      const uint32_t state = 0x1000 + 0x40 * 3;
      memcpy(b.at(SURFACES) + 12, &state, 4);
      b.states[SURFACES + state] = s;
      typed_header(b, 20);
      send_group(b, typed_sfid(b), pav_retype(pav_null_reg(), PAV_TYPE_UW), 20, typed_rw_desc(b, true, 4, 1, false, 3),
                 false);
      const std::string error = b.run();
      EXPECT_NE(error.find(r.message), std::string::npos) << error;
   }
}

// The sampler reads compressed blocks from images only: an ld of a texel buffer of a block
// format stops the run, naming the format, rather than reading its element as one texel.
TEST(eu_image_errors, ld_of_a_compressed_texel_buffer_stops_the_run)
{
   for (int g : eu_generations) {
      dispatch_bench b(g, 8);
      ksim_eu_surface s;
      s.type = 4;
      s.format = QSF_FORMAT_BC1_UNORM;
      s.base = IMAGES;
      s.width = 63;
      s.pitch = 7;
      const uint32_t state = 0x1000 + 0x40 * 4;
      memcpy(b.at(SURFACES) + 16, &state, 4);
      b.states[SURFACES + state] = s;
      b.lane_ids(10);
      pav_eu_emit_mov(&b.p, ud(20), ud(10));
      pav_eu_emit_mov(&b.p, ud(21), pav_imm_ud(0));
      pav_eu_emit_sampler_message(&b.p, ud(30), -1, ud(20), 4, 0, 7, 4, 2, false, 1, 0);
      const std::string error = b.run();
      EXPECT_NE(error.find("BC1_UNORM"), std::string::npos) << "gen " << g << ": " << error;
   }
}

// Texels in and out of their formats: the values the conversions give, by hand.
TEST(eu_texels, formats_decode_and_encode)
{
   using ksim::eu::texel_decode;
   using ksim::eu::texel_encode;
   struct row {
      qsf_format format;
      uint32_t word;
      float f[4];         // as floats (normalised and float formats)
      uint32_t u[4];      // as integers (integer formats)
      bool integer;
   };
   const row rows[] = {
      {QSF_FORMAT_R8G8B8A8_UNORM, 0x80ff0033, {0x33 / 255.0f, 0, 1, 0x80 / 255.0f}, {}, false},
      {QSF_FORMAT_B8G8R8A8_UNORM, 0xff0000ff, {0, 0, 1, 1}, {}, false},
      {QSF_FORMAT_R8G8_SNORM, 0x0081, {-1, 0, 0, 1}, {}, false},
      {QSF_FORMAT_R16_FLOAT, 0x3c00, {1, 0, 0, 1}, {}, false},
      {QSF_FORMAT_R16G16_SINT, 0x8000fffe, {}, {(uint32_t)-2, (uint32_t)-32768, 0, 1}, true},
      {QSF_FORMAT_R32_UINT, 0xdeadbeef, {}, {0xdeadbeef, 0, 0, 1}, true},
      {QSF_FORMAT_R10G10B10A2_UNORM, 0xc00003ff, {1, 0, 0, 1}, {}, false},
      {QSF_FORMAT_R11G11B10_FLOAT, 0x1c0u << 22 | 0x3c0u << 11 | 0x380, {0.5f, 1, 0.5f, 1}, {}, false},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(qsf_format_get_short_name(r.format));
      std::string why;
      ASSERT_TRUE(ksim::eu::texel_format_supported(r.format, &why)) << why;
      EXPECT_EQ(ksim::eu::texel_format_is_integer(r.format), r.integer);
      uint32_t words[4] = {r.word, 0, 0, 0};
      const qsf_color_value v = texel_decode(r.format, words);
      for (uint32_t c = 0; c < 4; c++) {
         if (r.integer)
            EXPECT_EQ(v.u32[c], r.u[c]) << c;
         else
            EXPECT_FLOAT_EQ(v.f32[c], r.f[c]) << c;
      }
      uint32_t back[4] = {};
      texel_encode(r.format, v, back);
      const uint32_t bytes = ksim::eu::texel_bytes(r.format);
      const uint32_t mask = bytes >= 4 ? 0xffffffffu : (1u << (8 * bytes)) - 1;
      EXPECT_EQ(back[0] & mask, r.word & mask);
   }
   std::string why;
   EXPECT_FALSE(ksim::eu::texel_format_supported(QSF_FORMAT_BC1_UNORM, &why));
   EXPECT_NE(why.find("BC1_UNORM"), std::string::npos) << why;
   // sRGB red, green and blue read linear; alpha stays as stored.
   uint32_t srgb[4] = {0xff8080bc, 0, 0, 0};
   const qsf_color_value s = texel_decode(QSF_FORMAT_R8G8B8A8_UNORM_SRGB, srgb);
   EXPECT_NEAR(s.f32[0], 0.5029f, 1e-3);
   EXPECT_NEAR(s.f32[1], 0.2158f, 1e-3);
   EXPECT_FLOAT_EQ(s.f32[3], 1.0f);
}

// DWord scattered writes and reads: lane l writes l + 7 at dword 2l, reads it back and stores
// it at dword l of a second buffer; dwords past the buffer's end are dropped and read 0.
TEST(eu_dword_scattered, writes_and_reads_by_dword_index)
{
   for (int g : eu_generations) {
      for (uint32_t n : {8u, 16u}) {
         SCOPED_TRACE(testing::Message() << "gen " << g << " simd " << n);
         const uint32_t w = n / 8;
         dispatch_bench b(g, n);
         b.buffer(1, 0, 4 * 2 * (n - 1)); // holds dword 2l for every lane but the last
         b.buffer(2, 0x1000, 4096);
         b.lane_ids(10);
         pav_eu_emit_shl(&b.p, ud(20, n), ud(10, n), pav_imm_ud(1));
         pav_eu_emit_add(&b.p, ud(20 + w, n), ud(10, n), pav_imm_ud(7));
         const uint32_t control = 2 | (n == 16 ? 1 : 0);
         pav_eu_emit_send_indirect(&b.p, PAV_SFID_DATAPORT_DATA, pav_retype(pav_null_reg(), PAV_TYPE_UW), ud(20, n),
                                   pav_imm_ud(0), (2 * w) << 25 | 11u << 14 | control << 8 | 1, false);
         pav_eu_emit_send_indirect(&b.p, PAV_SFID_DATAPORT_DATA, pav_retype(ud(30, n), PAV_TYPE_UW), ud(20, n),
                                   pav_imm_ud(0), w << 25 | w << 20 | 3u << 14 | control << 8 | 1, false);
         pav_eu_emit_shl(&b.p, ud(40, n), ud(10, n), pav_imm_ud(2));
         pav_eu_emit_mov(&b.p, ud(40 + w, n), ud(30, n));
         untyped_write(&b.p, &b.dev.info, ud(40, n), 2, n);
         ASSERT_EQ(b.run(), "");
         for (uint32_t l = 0; l < n; l++) {
            const bool inside = l + 1 < n;
            if (inside) {
               EXPECT_EQ(b.dw(8 * l), l + 7) << l;
            }
            EXPECT_EQ(b.dw(0x1000 + 4 * l), inside ? l + 7 : 0u) << l;
         }
      }
   }
}

// The SIMD4x2 untyped messages of the vec4 path (align16): a read of four channels for each
// of the thread's two slots; on generation 7.5 the write and the atomic too; on 7.0 the write
// in its SIMD8 form.
TEST(eu_simd4x2, untyped_read_write_and_atomic_per_slot)
{
   for (int g : eu_generations) {
      SCOPED_TRACE(testing::Message() << "gen " << g);
      dispatch_bench b(g, 8);
      b.buffer(1, 0, 4096);
      b.buffer(2, 0x1000, 4096);
      for (uint32_t i = 0; i < 64; i++)
         b.dw(4 * i) = 3 * i;
      b.lane_ids(10);
      // Slot 0 reads at byte 16, slot 1 at byte 64.
      pav_eu_emit_mov(&b.p, ud(12), pav_imm_ud(0));
      pav_eu_push_state(&b.p);
      pav_eu_default_exec_size(&b.p, 0);
      pav_eu_default_mask_control(&b.p, 1);
      pav_eu_emit_mov(&b.p, pav_scalar(pav_retype(pav_vec1_grf(12, 0), PAV_TYPE_UD)), pav_imm_ud(16));
      pav_eu_emit_mov(&b.p, pav_scalar(pav_retype(pav_vec1_grf(12, 16), PAV_TYPE_UD)), pav_imm_ud(64));
      pav_eu_pop_state(&b.p);
      pav_eu_push_state(&b.p);
      pav_eu_default_access_mode(&b.p, PAV_ALIGN_16);
      pav_eu_emit_untyped_surface_read(&b.p, ud(30), ud(12), pav_imm_ud(1), 1, 4);
      if (g == 75) {
         // Slot 0 writes its four channels plus 1000 at byte 0x100, slot 1 at 0x140; both add
         // 5 to dword 0x200 and get the value before.
         pav_eu_pop_state(&b.p);
         pav_eu_emit_add(&b.p, ud(14), ud(30), pav_imm_ud(1000));
         pav_eu_emit_mov(&b.p, ud(13), pav_imm_ud(0x100));
         pav_eu_push_state(&b.p);
         pav_eu_default_exec_size(&b.p, 0);
         pav_eu_default_mask_control(&b.p, 1);
         pav_eu_emit_mov(&b.p, pav_scalar(pav_retype(pav_vec1_grf(13, 16), PAV_TYPE_UD)), pav_imm_ud(0x140));
         pav_eu_pop_state(&b.p);
         pav_eu_emit_mov(&b.p, ud(16), pav_imm_ud(0x200));
         pav_eu_emit_mov(&b.p, ud(17), pav_imm_ud(5));
         pav_eu_push_state(&b.p);
         pav_eu_default_access_mode(&b.p, PAV_ALIGN_16);
         pav_eu_emit_untyped_surface_write(&b.p, ud(13), pav_imm_ud(1), 2, 4, false);
         pav_eu_emit_untyped_atomic(&b.p, ud(40), ud(16), pav_imm_ud(1), 7 /* add */, 2, true, false);
      }
      if (g == 70) {
         // Generation 7.0 writes and atomics take the SIMD8 layout with the destination's
         // write mask x: lanes 0 and 4 alone write, one component per register (address g13,
         // data g14), whatever the other dwords hold.
         pav_eu_pop_state(&b.p);
         pav_eu_emit_mov(&b.p, ud(13), pav_imm_ud(0x300));
         pav_eu_emit_add(&b.p, ud(14), ud(10), pav_imm_ud(500));
         pav_eu_push_state(&b.p);
         pav_eu_default_exec_size(&b.p, 0);
         pav_eu_default_mask_control(&b.p, 1);
         pav_eu_emit_mov(&b.p, pav_scalar(pav_retype(pav_vec1_grf(13, 16), PAV_TYPE_UD)), pav_imm_ud(0x340));
         pav_eu_pop_state(&b.p);
         pav_eu_push_state(&b.p);
         pav_eu_default_access_mode(&b.p, PAV_ALIGN_16);
         pav_eu_emit_untyped_surface_write(&b.p, ud(13), pav_imm_ud(1), 2, 1, false);
      }
      pav_eu_pop_state(&b.p);
      // g30 to the second buffer, dword l of it from lane l.
      pav_eu_emit_shl(&b.p, ud(50), ud(10), pav_imm_ud(2));
      pav_eu_emit_mov(&b.p, ud(51), ud(30));
      untyped_write(&b.p, &b.dev.info, ud(50), 2, 8);
      if (g == 75) {
         pav_eu_emit_add(&b.p, ud(50), ud(50), pav_imm_ud(32));
         pav_eu_emit_mov(&b.p, ud(51), ud(40));
         untyped_write(&b.p, &b.dev.info, ud(50), 2, 8);
      }
      ASSERT_EQ(b.run(), "");
      for (uint32_t k = 0; k < 4; k++) {
         EXPECT_EQ(b.dw(0x1000 + 4 * k), 3 * (4 + k)) << k;
         EXPECT_EQ(b.dw(0x1000 + 4 * (4 + k)), 3 * (16 + k)) << k;
      }
      if (g == 70) {
         EXPECT_EQ(b.dw(0x300), 500u);
         EXPECT_EQ(b.dw(0x340), 504u);
         for (uint32_t k = 1; k < 16; k++)
            EXPECT_EQ(b.dw(0x300 + 4 * k), 0u) << k;
      }
      if (g == 75) {
         for (uint32_t k = 0; k < 4; k++) {
            EXPECT_EQ(b.dw(0x100 + 4 * k), 3 * (4 + k) + 1000) << k;
            EXPECT_EQ(b.dw(0x140 + 4 * k), 3 * (16 + k) + 1000) << k;
         }
         EXPECT_EQ(b.dw(0x200), 10u);
         EXPECT_EQ(b.dw(0x1000 + 32), 0u);      // slot 0 came first
         EXPECT_EQ(b.dw(0x1000 + 32 + 16), 5u); // slot 1 saw its add
      }
   }
}

// The vec4 path's SIMD4x2 sampler messages (align16, SIMD mode 0): an ld of (u, v, r, lod) and
// a sample_l of (u, v, r) with its lod in the next register, for each of the two slots.
TEST(eu_simd4x2, sampler_ld_and_sample_l_per_slot)
{
   for (int g : eu_generations) {
      SCOPED_TRACE(testing::Message() << "gen " << g);
      dispatch_bench b(g, 8);
      b.buffer(1, 0, 4096);
      image img(b, 4, QSF_FORMAT_R8G8B8A8_UNORM, 4, 4, 2, QSF_TILING_Y0, QSF_USAGE_TEX);
      img.fill(gradient(img, 4, 4, 2));
      pack_sampler(b, 0, 1, 2, 0); // linear, clamp
      b.d.sampler_state = 0x100;
      b.lane_ids(10);
      // ld: slot 0 at (1, 2, layer 1), slot 1 at (3, 0, layer 0); sample_l between texels
      // (1, 1) and (2, 1) of layer 1 for slot 0, at the centre of (0, 3) for slot 1.
      const uint32_t ld[8] = {1, 2, 1, 0, 3, 0, 0, 0};
      const float at[8] = {2.0f / 4, 1.5f / 4, 1, 0, 0.5f / 4, 3.5f / 4, 0, 0};
      pav_eu_push_state(&b.p);
      pav_eu_default_exec_size(&b.p, 0);
      pav_eu_default_mask_control(&b.p, 1);
      for (uint32_t k = 0; k < 8; k++) {
         pav_eu_emit_mov(&b.p, pav_scalar(pav_retype(pav_vec1_grf(20, 4 * k), PAV_TYPE_UD)), pav_imm_ud(ld[k]));
         pav_eu_emit_mov(&b.p, pav_scalar(pav_retype(pav_vec1_grf(22, 4 * k), PAV_TYPE_UD)), pav_imm_ud(f2u(at[k])));
         pav_eu_emit_mov(&b.p, pav_scalar(pav_retype(pav_vec1_grf(23, 4 * k), PAV_TYPE_UD)), pav_imm_ud(0));
      }
      pav_eu_pop_state(&b.p);
      pav_eu_push_state(&b.p);
      pav_eu_default_access_mode(&b.p, PAV_ALIGN_16);
      pav_eu_emit_sampler_message(&b.p, ud(30), -1, ud(20), 4, 0, 7, 1, 1, false, 0, 0);
      pav_eu_emit_sampler_message(&b.p, ud(31), -1, ud(22), 4, 0, 2, 1, 2, false, 0, 0);
      pav_eu_pop_state(&b.p);
      for (uint32_t r = 0; r < 2; r++) {
         pav_eu_emit_add(&b.p, ud(50), ud(10), pav_imm_ud(8 * r));
         pav_eu_emit_shl(&b.p, ud(50), ud(50), pav_imm_ud(2));
         pav_eu_emit_mov(&b.p, ud(51), ud(30 + r));
         untyped_write(&b.p, &b.dev.info, ud(50), 1, 8);
      }
      ASSERT_EQ(b.run(), "");
      const float want[16] = {16, 32, 200, 255, 48, 0, 0, 255, 24, 16, 200, 255, 0, 48, 0, 255};
      for (uint32_t i = 0; i < 16; i++)
         EXPECT_NEAR(u2f(b.dw(4 * i)), want[i] / 255.0f, 1e-6) << (i < 8 ? "ld" : "sample_l") << " dword " << i % 8;
   }
}

// An integer format's border colour as each generation lays it out: generations 7 and 8 read the
// four words at the border state's start as integers; generation 7.5 reads them from dword 16,
// packed by channel width (four bytes of one word for 8-bit channels, two halves a word for
// 16-bit ones, a word each for 32-bit ones), signed formats widened with their sign.
TEST(eu_border, integer_border_colours_as_each_generation_lays_them_out)
{
   const struct {
      qsf_format format;
      uint32_t packed[4]; // dwords 16 to 19 of generation 7.5
      int32_t want75[4];
   } cases[] = {
      {QSF_FORMAT_R8G8B8A8_UINT, {0x04030201, 0x99, 0x99, 0x99}, {1, 2, 3, 4}},
      {QSF_FORMAT_R16G16B16A16_SINT, {0x00020001, 0xfffc0003, 0x99, 0x99}, {1, 2, 3, -4}},
      {QSF_FORMAT_R32G32B32A32_UINT, {1, 2, 3, 4}, {1, 2, 3, 4}},
   };
   const uint32_t words[4] = {5, 6, 7, 8}; // the start of the border state
   for (int g : eu_generations) {
      for (const auto &c : cases) {
         SCOPED_TRACE(testing::Message() << "gen " << g << ", format " << c.format);
         dispatch_bench b(g, 8);
         b.buffer(1, 0, 4096);
         image img(b, 4, c.format, 4, 4, 1, QSF_TILING_Y0, QSF_USAGE_TEX);
         pack_sampler(b, 0, 0, 4, 0x40); // nearest, clamp to the border
         memcpy(b.at(DYNAMIC + 0x40), words, 16);
         memcpy(b.at(DYNAMIC + 0x80), c.packed, 16);
         b.d.sampler_state = 0x100;
         b.lane_ids(10);
         // SIMD4x2 sample of both slots left of the surface.
         const float at[8] = {-0.5f, 0.5f, 0, 0, -0.25f, 0.25f, 0, 0};
         pav_eu_push_state(&b.p);
         pav_eu_default_exec_size(&b.p, 0);
         pav_eu_default_mask_control(&b.p, 1);
         for (uint32_t k = 0; k < 8; k++)
            pav_eu_emit_mov(&b.p, pav_scalar(pav_retype(pav_vec1_grf(20, 4 * k), PAV_TYPE_UD)), pav_imm_ud(f2u(at[k])));
         pav_eu_pop_state(&b.p);
         pav_eu_push_state(&b.p);
         pav_eu_default_access_mode(&b.p, PAV_ALIGN_16);
         pav_eu_emit_sampler_message(&b.p, ud(30), -1, ud(20), 4, 0, 0, 1, 1, false, 0, 0);
         pav_eu_pop_state(&b.p);
         pav_eu_emit_shl(&b.p, ud(50), ud(10), pav_imm_ud(2));
         pav_eu_emit_mov(&b.p, ud(51), ud(30));
         untyped_write(&b.p, &b.dev.info, ud(50), 1, 8);
         ASSERT_EQ(b.run(), "");
         for (uint32_t i = 0; i < 8; i++)
            EXPECT_EQ((int32_t)b.dw(4 * i), g == 75 ? c.want75[i % 4] : (int32_t)words[i % 4]) << "dword " << i;
      }
   }
}

} // namespace
