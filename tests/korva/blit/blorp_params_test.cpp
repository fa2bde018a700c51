// The operation-record reset and the preparation of surfaces: views, layers, auxiliary
// surfaces, tile offsets and source-range tracking.
#include <gtest/gtest.h>

#include <cstring>

#include "blorp_fake_driver.h"
#include "korva/qsf/qsf_aux.h"

namespace {

TEST(BlorpParams, ResetLeavesOnlyTheThreeCountsSet)
{
   blorp_params p;
   // The fill makes any byte the reset fails to write stand out from zero.
   memset(&p, 0xa5, sizeof(p));
   blorp_params_reset(&p);
   EXPECT_EQ(p.num_samples, 1u);
   EXPECT_EQ(p.num_draw_buffers, 1u);
   EXPECT_EQ(p.num_layers, 1u);
   // With the three counts cleared, the rest of the record must be zero to the last byte. The
   // reference is static, so its padding starts as zero too, which a comparison of bytes rather
   // than fields depends on.
   p.num_samples = p.num_draw_buffers = p.num_layers = 0;
   static const blorp_params zero = {};
   const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&p);
   const unsigned char *zeros = reinterpret_cast<const unsigned char *>(&zero);
   for (size_t b = 0; b < sizeof(p); b++)
      ASSERT_EQ(bytes[b], zeros[b]) << "byte " << b;
}

// A plain RGBA8 layout of the given shape; prepare reads nothing but the record.
qsf_surf layout(qsf_surf_dim dim, uint32_t w, uint32_t h, uint32_t d, uint32_t layers,
                qsf_msaa_layout msaa = QSF_MSAA_LAYOUT_NONE)
{
   // Each layout has five levels, enough for the cases that view level 2, and rows without padding
   // at 4 bytes a pixel. The physical extent equals the logical one even with four samples, so a
   // test that needs them to differ sets it afterwards.
   qsf_surf s = {};
   s.dim = dim;
   s.msaa_layout = msaa;
   s.format = QSF_FORMAT_R8G8B8A8_UNORM;
   s.extent_px = {w, h, d, layers};
   s.extent_sa = {w, h, d, layers};
   s.levels = 5;
   s.samples = msaa == QSF_MSAA_LAYOUT_NONE ? 1 : 4;
   s.row_pitch_bytes = w * 4;
   return s;
}

// Keeps the pointer to the layout and makes no copy, so the layout has to outlive the surface.
// Everything else stays zero, which means no auxiliary surface, no tile offset and a null address.
blorp_surf driver_surf(const qsf_surf *s)
{
   blorp_surf out = {};
   out.surf = s;
   return out;
}

TEST(BlorpSurfInfo, PlacesLayersAsEachRoleBindsThem)
{
   const qsf_surf array10 = layout(QSF_SURF_DIM_2D, 64, 64, 1, 10);
   const qsf_surf array600 = layout(QSF_SURF_DIM_2D, 64, 64, 1, 600);
   const qsf_surf vol16 = layout(QSF_SURF_DIM_3D, 64, 64, 16, 1);
   const qsf_surf msaa_array = layout(QSF_SURF_DIM_2D, 64, 64, 1, 6, QSF_MSAA_LAYOUT_ARRAY);
   const struct {
      const char *what;
      int ver;
      const qsf_surf *surf;
      uint32_t level;
      float layer;
      bool is_dest;
      uint32_t flags;
      // A view normally starts at the layer and runs to the last one, so layer 5 of 10 gives 5
      // layers. Sources that are 3D or sample arrays instead bind everything from layer 0 and
      // carry the layer in z_offset, where the fraction of 2.5 survives.
      uint32_t base_layer, array_len;
      // Zero for every destination: a fractional layer such as 3.9 becomes base layer 3 and the
      // fraction is lost. For 3D destinations the length counts the slices of the chosen level, 16
      // >> 2 = 4 at level 2, less the starting slice.
      float z_offset;
      uint64_t usage;
   } cases[] = {
      {"destination at layer 5 of 10", 8, &array10, 0, 5.0f, true, 0, 5, 5, 0.0f, QSF_USAGE_RT},
      {"600 layers on generation 6", 6, &array600, 0, 0.0f, true, 0, 0, 512, 0.0f, QSF_USAGE_RT},
      {"600 layers on generation 7", 7, &array600, 0, 0.0f, true, 0, 0, 600, 0.0f, QSF_USAGE_RT},
      {"3D source at layer 2.5", 8, &vol16, 0, 2.5f, false, 0, 0, 16, 2.5f, QSF_USAGE_TEX},
      {"sample-array source", 8, &msaa_array, 0, 2.0f, false, 0, 0, 6, 2.0f, QSF_USAGE_TEX},
      {"2D array source at layer 3", 8, &array10, 0, 3.0f, false, 0, 3, 7, 0.0f, QSF_USAGE_TEX},
      {"3D destination, level 2 of depth 16", 8, &vol16, 2, 0.0f, true, 0, 0, 4, 0.0f,
       QSF_USAGE_RT},
      {"3D destination, level 2, slice 1", 8, &vol16, 2, 1.0f, true, 0, 1, 3, 0.0f,
       QSF_USAGE_RT},
      {"layer truncates", 8, &array10, 0, 3.9f, true, 0, 3, 7, 0.0f, QSF_USAGE_RT},
      // A layer past the last binds nothing rather than about 2^32 layers.
      {"destination past the last layer", 8, &array10, 0, 12.0f, true, 0, 12, 0, 0.0f,
       QSF_USAGE_RT},
      {"source past the last layer", 8, &array10, 0, 10.0f, false, 0, 10, 0, 0.0f,
       QSF_USAGE_TEX},
      {"compute destination", 8, &array10, 0, 0.0f, true, BLORP_BATCH_USE_COMPUTE, 0, 10, 0.0f,
       QSF_USAGE_STORAGE},
      {"compute source", 8, &array10, 0, 0.0f, false, BLORP_BATCH_USE_COMPUTE, 0, 10, 0.0f,
       QSF_USAGE_TEX},
      {"the driver's flag bits", 8, &array10, 0, 0.0f, true, 0xfff00001u, 0, 10, 0.0f,
       QSF_USAGE_RT},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      blorp_fake_driver fake(c.ver, c.ver * 10);
      blorp_batch batch = fake.open_batch(c.flags);
      const blorp_surf s = driver_surf(c.surf);
      blorp_surface_info info;
      // The record starts with garbage, so the checks for zero further down prove that the call
      // writes those fields itself.
      memset(&info, 0xa5, sizeof(info));
      blorp_surf_info_prepare(&batch, &info, &s, c.level, c.layer, BLORP_FORMAT_OF_SURFACE,
                              c.is_dest);
      EXPECT_EQ(info.enabled, 1);
      EXPECT_EQ(info.view.base_array_layer, c.base_layer);
      EXPECT_EQ(info.view.array_len, c.array_len);
      EXPECT_EQ(info.z_offset, c.z_offset);
      EXPECT_EQ(info.view.usage, c.usage);
      EXPECT_EQ(info.view.base_level, c.level);
      EXPECT_EQ(info.view.levels, 1u);
      EXPECT_EQ(info.view.format, QSF_FORMAT_R8G8B8A8_UNORM);
      EXPECT_EQ(info.view.swizzle, QSF_SWIZZLE_IDENTITY);
      EXPECT_EQ(info.view.min_lod_clamp, 0.0f);
      EXPECT_EQ(info.rows_from_buffer, 0);
      EXPECT_EQ(info.range_start, 0u);
      EXPECT_EQ(info.range_end, 0u);
      // Without a tile offset the driver's layout arrives unchanged, byte for byte.
      EXPECT_EQ(memcmp(&info.surf, c.surf, sizeof(qsf_surf)), 0);
   }
}

TEST(BlorpSurfInfo, ViewTakesTheFormatAsked)
{
   blorp_fake_driver fake;
   blorp_batch batch = fake.open_batch();
   const qsf_surf s = layout(QSF_SURF_DIM_2D, 16, 16, 1, 1);
   const blorp_surf ds = driver_surf(&s);
   blorp_surface_info info;
   // Only the view is reinterpreted. The surface keeps the format its memory was laid out with,
   // whereas BLORP_FORMAT_OF_SURFACE makes the two agree.
   blorp_surf_info_prepare(&batch, &info, &ds, 0, 0.0f, QSF_FORMAT_R32_UINT, true);
   EXPECT_EQ(info.view.format, QSF_FORMAT_R32_UINT);
   EXPECT_EQ(info.surf.format, QSF_FORMAT_R8G8B8A8_UNORM);
}

TEST(BlorpSurfInfo, AuxiliarySurfaceComesOnlyWithItsAddress)
{
   blorp_fake_driver fake;
   blorp_batch batch = fake.open_batch();
   const qsf_surf main = layout(QSF_SURF_DIM_2D, 64, 64, 1, 1);
   const qsf_surf aux = layout(QSF_SURF_DIM_2D, 16, 16, 1, 1);
   // Serves as a distinct non-null pointer for the address comparisons; its value plays no part.
   int memory = 0;
   // The auxiliary address counts as missing only when buffer and offset are both zero. An offset
   // with a null buffer is still an address and brings the surface along.
   const struct {
      const char *what;
      void *buffer;
      uint64_t offset;
      bool copied;
   } cases[] = {
      {"all-zero address", nullptr, 0, false},
      {"a buffer", &memory, 0, true},
      {"an offset alone", nullptr, 0x1000, true},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      blorp_surf s = driver_surf(&main);
      s.addr.buffer = &memory;
      s.addr.offset = 0x40;
      s.addr.mocs = 3;
      s.aux_surf = &aux;
      s.aux_addr.buffer = c.buffer;
      s.aux_addr.offset = c.offset;
      s.aux_usage = QSF_AUX_USAGE_CCS_D;
      s.clear_color.u32[0] = 0x3f800000;
      s.clear_color_addr.offset = 0x2000;
      blorp_surface_info info;
      blorp_surf_info_prepare(&batch, &info, &s, 0, 0.0f, BLORP_FORMAT_OF_SURFACE, true);
      EXPECT_EQ(info.addr.buffer, &memory);
      EXPECT_EQ(info.addr.offset, 0x40u);
      EXPECT_EQ(info.addr.mocs, 3u);
      // When the address is missing, the auxiliary surface in the record must be all zero, not
      // left as it was, since the record is not cleared before the call.
      const qsf_surf zero = {};
      EXPECT_EQ(memcmp(&info.aux_surf, c.copied ? &aux : &zero, sizeof(qsf_surf)), 0);
      EXPECT_EQ(info.aux_addr.buffer, c.copied ? c.buffer : nullptr);
      EXPECT_EQ(info.aux_addr.offset, c.copied ? c.offset : 0u);
      // Usage and clear colour come whether or not the auxiliary surface does.
      EXPECT_EQ(info.aux_usage, QSF_AUX_USAGE_CCS_D);
      EXPECT_EQ(info.clear_color.u32[0], 0x3f800000u);
      EXPECT_EQ(info.clear_color_addr.offset, 0x2000u);
   }
}

TEST(BlorpSurfInfo, TileOffsetGrowsBothExtents)
{
   blorp_fake_driver fake;
   blorp_batch batch = fake.open_batch();
   qsf_surf s = layout(QSF_SURF_DIM_2D, 64, 32, 1, 1);
   s.extent_sa = {128, 64, 1, 1}; // a physical extent of its own, as multisampled layouts have
   blorp_surf ds = driver_surf(&s);
   ds.tile_offset_x = 3;
   ds.tile_offset_y = 5;
   blorp_surface_info info;
   blorp_surf_info_prepare(&batch, &info, &ds, 0, 0.0f, BLORP_FORMAT_OF_SURFACE, false);
   // The offset is added as it stands to the logical and the physical extent: 64 + 3 = 67 and 128
   // + 3 = 131 across, 32 + 5 = 37 and 64 + 5 = 69 down. Only the copy in the record grows, as the
   // driver's layout is const.
   EXPECT_EQ(info.tile_offset_x, 3u);
   EXPECT_EQ(info.tile_offset_y, 5u);
   EXPECT_EQ(info.surf.extent_px.w, 67u);
   EXPECT_EQ(info.surf.extent_px.h, 37u);
   EXPECT_EQ(info.surf.extent_sa.w, 131u);
   EXPECT_EQ(info.surf.extent_sa.h, 69u);
}

TEST(BlorpSurfInfo, TrackedSourceRangeIsRoundedToTheMemoryAlignment)
{
   const qsf_surf s = layout(QSF_SURF_DIM_2D, 100, 10, 1, 1); // 400-byte rows
   int memory = 0;
   blorp_surf ds = driver_surf(&s);
   ds.addr.buffer = &memory;
   ds.addr.offset = 0x345;
   // Same pixels with 512-byte rows. Only the nine steps between rows grow, because the last row
   // counts with its 400 bytes of pixels and not with its padding.
   qsf_surf padded = s;
   padded.row_pitch_bytes = 512;
   blorp_surf dp = ds;
   dp.surf = &padded;

   // Tracking needs three things at once: a device option of exactly 1, the batch flag, and a
   // source surface. Each of the last four rows breaks one of them.
   const struct {
      const char *what;
      uint8_t device_option;
      uint32_t flags;
      bool is_dest;
      const blorp_surf *surf;
      uint64_t start, end; // 0, 0: not tracked, nothing resolved
   } cases[] = {
      // 0x12345 + 4 x 100 + 9 x 400 = 0x132e5, up to 0x14000.
      {"tracked source", 1, BLORP_BATCH_TRACK_SOURCE_RANGE, false, &ds, 0x12000, 0x14000},
      // 0x12345 + 4 x 100 + 9 x 512 = 0x136d5: still below 0x14000.
      {"padded rows", 1, BLORP_BATCH_TRACK_SOURCE_RANGE, false, &dp, 0x12000, 0x14000},
      {"the device leaves tracking off", 0, BLORP_BATCH_TRACK_SOURCE_RANGE, false, &ds, 0, 0},
      {"an option other than 1", 2, BLORP_BATCH_TRACK_SOURCE_RANGE, false, &ds, 0, 0},
      {"the batch does not ask", 1, 0, false, &ds, 0, 0},
      {"destinations are not tracked", 1, BLORP_BATCH_TRACK_SOURCE_RANGE, true, &ds, 0, 0},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      blorp_fake_driver fake(8, 80, 4096);
      fake.dev.track_source_ranges = c.device_option;
      // Stands in for the driver's address lookup. Offset 0x345 resolves to 0x12345, which rounds
      // down to 0x12000 for the start of the range.
      fake.resolve = [](const blorp_address &a) { return 0x12000 + a.offset; };
      blorp_batch batch = fake.open_batch(c.flags);
      blorp_surface_info info;
      blorp_surf_info_prepare(&batch, &info, c.surf, 0, 0.0f, BLORP_FORMAT_OF_SURFACE,
                              c.is_dest);
      EXPECT_EQ(info.range_start, c.start);
      EXPECT_EQ(info.range_end, c.end);
      // An end of zero marks the cases without tracking. There the driver must not be asked for an
      // address at all, while a tracked surface is resolved exactly once, with the main surface's
      // address.
      if (c.end) {
         ASSERT_EQ(fake.resolved.size(), 1u);
         EXPECT_EQ(fake.resolved[0].buffer, &memory);
         EXPECT_EQ(fake.resolved[0].offset, 0x345u);
      } else {
         EXPECT_TRUE(fake.resolved.empty());
      }
   }
}

TEST(BlorpSurfInfo, TrackedRangeEndCrossesIntoTheNextAlignedBlock)
{
   // The last row ends one byte past an alignment boundary: the range takes the whole block.
   qsf_surf s = layout(QSF_SURF_DIM_2D, 1, 2, 1, 1);
   // Of the two rows, the first counts with its full pitch and the last with its single 4-byte
   // pixel. The end at 4097 rounds up to 8192, two whole blocks of 4096.
   s.row_pitch_bytes = 4093; // 0 + 4 + 4093 = 4097
   blorp_surf ds = driver_surf(&s);
   blorp_fake_driver fake(8, 80, 4096);
   fake.dev.track_source_ranges = 1;
   // The address lies above 32 bits, so rounding done in 32-bit arithmetic would lose it and give
   // a start of zero.
   fake.resolve = [](const blorp_address &) { return uint64_t(1) << 40; };
   blorp_batch batch = fake.open_batch(BLORP_BATCH_TRACK_SOURCE_RANGE);
   blorp_surface_info info;
   blorp_surf_info_prepare(&batch, &info, &ds, 0, 0.0f, BLORP_FORMAT_OF_SURFACE, false);
   EXPECT_EQ(info.range_start, uint64_t(1) << 40);
   EXPECT_EQ(info.range_end, (uint64_t(1) << 40) + 8192);
}

} // namespace
