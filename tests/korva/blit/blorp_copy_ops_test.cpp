// Texel and buffer copies through the fake driver and a fake back end: empty copies, the
// block-by-block description of compressed surfaces, the formats each side is read and written
// with, the bit cast between different sizes, and buffer copies that end at their last byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "blorp_fake_backend.h"
#include "blorp_surfaces.h"
#include "korva/blit/blorp_copy.h"

namespace {

struct copy_fixture : blorp_backend_fixture {
   explicit copy_fixture(int ver = 8, int verx10 = 80) : blorp_backend_fixture(ver, verx10) {}

   // Copies between level 0, layer 0 of both surfaces. The surface descriptions and the batch end
   // with the call, so tests inspect the records kept in driver.executed.
   void copy(const qsf_surf &src, const qsf_surf &dst, uint32_t sx, uint32_t sy, uint32_t dx,
             uint32_t dy, uint32_t w, uint32_t h, uint32_t flags = 0)
   {
      const blorp_surf s = blorp_driver_surf(&src), d = blorp_driver_surf(&dst);
      blorp_batch batch = driver.open_batch(flags);
      blorp_copy_texels(&batch, &s, 0, 0, &d, 0, 0, sx, sy, dx, dy, w, h);
   }
};

TEST(BlorpCopyTexels, AnEmptyRectangleRecordsNothing)
{
   copy_fixture f;
   const qsf_surf s = blorp_make_layout(f.driver, {QSF_FORMAT_R8G8B8A8_UNORM, 64, 64});
   // Zero width and zero height are tried separately, since either alone must end the copy.
   f.copy(s, s, 0, 0, 8, 8, 0, 16);
   f.copy(s, s, 0, 0, 8, 8, 16, 0);
   EXPECT_TRUE(f.driver.executed.empty());
   // No lookup means that the copy returned before it asked for a kernel.
   EXPECT_EQ(f.driver.lookups, 0u);
}

TEST(BlorpCopyTexels, CompressedSourceIsReadBlockByBlock)
{
   copy_fixture f;
   const qsf_surf bc1 = blorp_make_layout(f.driver, {QSF_FORMAT_BC1_UNORM, 64, 64, QSF_TILING_Y0,
                                                     QSF_USAGE_TEX});
   const qsf_surf dst = blorp_make_layout(f.driver, {QSF_FORMAT_R32G32_UINT, 64, 64, QSF_TILING_Y0});
   // The size is in source texels: 16 by 8 texels are 4 by 2 blocks of 4 by 4. The source offset
   // 8, 4 is therefore block 2, 1, while the destination offset counts the destination's own
   // texels.
   f.copy(bc1, dst, 8, 4, 8, 4, 16, 8);
   ASSERT_EQ(f.driver.executed.size(), 1u);
   const blorp_params &p = f.driver.executed[0].params;
   EXPECT_EQ(p.op, BLORP_OP_COPY);
   // Both sides may move wider elements than 8 bytes; the bytes stay where they are: columns
   // 8 to 12 of 8 bytes and rows 4 to 6 of the destination, read from the source's block
   // column 2 and row 1.
   const uint32_t dst_bytes = qsf_format_get_layout(p.dst.view.format)->bpb / 8;
   const uint32_t src_bytes = qsf_format_get_layout(p.src.view.format)->bpb / 8;
   EXPECT_EQ(p.x0 * dst_bytes, 8u * 8);
   EXPECT_EQ(p.x1 * dst_bytes, 12u * 8);
   EXPECT_EQ(p.y0, 4u);
   EXPECT_EQ(p.y1, 6u);
   const blorp_blit_inputs in = blorp_inputs_of(p);
   // The transform maps a destination column to a source column, and floor drops any fraction
   // within the texel. Multiplying by the element size makes the check independent of widening:
   // with 16-byte elements x0 is 4 and must map to column 1, which is byte 16, just as column 2 of
   // 8-byte elements is.
   EXPECT_EQ(std::floor(p.x0 * in.coord_transform[0] + in.coord_transform[1]) * src_bytes, 2.0f * 8);
   EXPECT_EQ(std::floor(4.0f * in.coord_transform[2] + in.coord_transform[3]), 1.0f);
   // The source surface itself has been redescribed with one texel per block, so that a fetch
   // returns the raw block.
   EXPECT_EQ(qsf_format_get_layout(p.src.surf.format)->block_w, 1u);
   EXPECT_EQ(p.src.view.format, p.dst.view.format);
}

TEST(BlorpCopyTexels, FormatsAreChosenForBitExactReadsAndWrites)
{
   struct row {
      const char *what;
      int ver;
      blorp_layout_spec src, dst;
      qsf_format src_view, dst_view;
      uint8_t bit_cast;
   };
   const uint64_t depth = QSF_USAGE_DEPTH | QSF_USAGE_TEX;
   const row rows[] = {
      {"sRGB copies as UNORM", 7, {QSF_FORMAT_R8G8B8A8_UNORM_SRGB, 32, 32, QSF_TILING_Y0},
       {QSF_FORMAT_R8G8B8A8_UNORM_SRGB, 32, 32, QSF_TILING_Y0}, QSF_FORMAT_R8G8B8A8_UNORM,
       QSF_FORMAT_R8G8B8A8_UNORM, 0},
      {"a depth source keeps its format", 8, {QSF_FORMAT_R32_FLOAT, 32, 32, QSF_TILING_Y0, depth},
       {QSF_FORMAT_R32_UINT, 32, 32, QSF_TILING_Y0}, QSF_FORMAT_R32_FLOAT, QSF_FORMAT_R32_FLOAT, 0},
      {"3 to 4 bytes bit-casts", 9, {QSF_FORMAT_R8G8B8_UNORM, 32, 32, QSF_TILING_LINEAR, QSF_USAGE_TEX},
       {QSF_FORMAT_B8G8R8A8_UNORM, 32, 32, QSF_TILING_Y0}, QSF_FORMAT_R8G8B8_UINT,
       QSF_FORMAT_B8G8R8A8_UNORM, 1},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.what);
      copy_fixture f(r.ver, r.ver * 10);
      const qsf_surf src = blorp_make_layout(f.driver, r.src);
      const qsf_surf dst = blorp_make_layout(f.driver, r.dst);
      // Three 32-bit texels are 96 bits, no whole number of 64-bit or 128-bit elements. The copy
      // thus keeps single texels, and the views show the format choice without widening.
      f.copy(src, dst, 0, 0, 0, 0, 3, 3);
      ASSERT_EQ(f.driver.executed.size(), 1u);
      const blorp_params &p = f.driver.executed[0].params;
      EXPECT_EQ(p.src.view.format, r.src_view);
      EXPECT_EQ(p.dst.view.format, r.dst_view);
      const std::vector<blorp_blit_key> keys = blorp_stored_blit_keys(f.driver);
      ASSERT_EQ(keys.size(), 1u);
      EXPECT_EQ(keys[0].format_bit_cast, r.bit_cast);
      if (r.bit_cast) {
         // The view still fetches 3-byte texels, but the key names a 4-byte source format, the
         // size of the destination's, between which the kernel casts.
         EXPECT_EQ(keys[0].src_format, QSF_FORMAT_R8G8B8A8_UINT);
         EXPECT_EQ(keys[0].dst_format, QSF_FORMAT_B8G8R8A8_UNORM);
      }
   }
}

// The bytes an executed copy writes: its rectangle in the destination view's elements.
uint64_t bytes_written(const blorp_params &p)
{
   // The cast comes first so that the whole product is computed in 64 bits.
   return uint64_t(p.x1 - p.x0) * (p.y1 - p.y0) * (qsf_format_get_layout(p.dst.view.format)->bpb / 8);
}

TEST(BlorpCopyBufferRange, CopiesEveryByteOnceAndEndsAtTheLast)
{
   struct row {
      uint64_t src, dst, size;
   };
   // The sizes cover a copy of many rows, odd sizes that leave a tail, and an empty copy that must
   // execute nothing.
   const row rows[] = {{0, 0, 100000000}, {3, 64, 1000001}, {16, 48, 17}, {0, 0, 0}};
   for (const row &r : rows) {
      SCOPED_TRACE(r.size);
      copy_fixture f(7, 70);
      blorp_batch batch = f.driver.open_batch();
      blorp_address src = {}, dst = {};
      src.offset = r.src;
      dst.offset = r.dst;
      blorp_copy_buffer_range(&batch, src, dst, r.size);
      std::vector<std::pair<uint64_t, uint64_t>> ranges;
      uint64_t total = 0;
      for (const auto &e : f.driver.executed) {
         const blorp_params &p = e.params;
         EXPECT_EQ(p.op, BLORP_OP_COPY);
         // Both sides must have advanced equally into their ranges, or bytes would land shifted.
         EXPECT_EQ(p.src.addr.offset - r.src, p.dst.addr.offset - r.dst);
         const uint64_t n = bytes_written(p);
         // Each operation is taken as one unbroken run of n bytes from its destination address.
         ranges.push_back({p.dst.addr.offset, n});
         total += n;
      }
      EXPECT_EQ(total, r.size);
      // Sorting by address frees the check from the order in which the operations were issued.
      std::sort(ranges.begin(), ranges.end());
      uint64_t next = r.dst;
      for (const auto &[start, n] : ranges) {
         // No run may start before the previous one ends. Together with the total and the final
         // end this also excludes gaps: 17 bytes split as 48 to 64 and 64 to 65 pass, while a hole
         // would make the total too small or the end too far.
         EXPECT_GE(start, next) << "copies overlap";
         next = start + n;
      }
      if (r.size) {
         EXPECT_EQ(next, r.dst + r.size);
      }
   }
}

} // namespace
