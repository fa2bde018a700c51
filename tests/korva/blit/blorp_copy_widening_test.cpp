// How many texels of one side of a copy move as one element, on layouts the surface-layout
// library computes.
#include <gtest/gtest.h>

#include "blorp_fake_driver.h"
#include "korva/qsf/qsf_aux.h"
#include "korva/qsf/qsf_layout.h"

namespace {

// One side of a copy, from which texels_per_element builds and prepares a surface.
struct side {
   qsf_format format;
   uint32_t width, height;
   uint32_t tilings;  // allowed tilings
   uint64_t usage;    // surface usage
   bool is_dest;      // prepared as the destination (render target) or the source (texture)
   uint64_t offset;   // address offset
   uint32_t aux_usage;
};

// A copy of width by height texels starting at column x of the side, and the number of texels
// expected to move as one element.
struct copy_case {
   const char *what;
   side s;
   uint32_t x, width, height;
   uint32_t texels;
};

// One bit per tiling; passing a single bit leaves the layout library no other choice.
constexpr uint32_t linear = 1u << QSF_TILING_LINEAR;
constexpr uint32_t y_tiled = 1u << QSF_TILING_Y0;
constexpr uint64_t tex = QSF_USAGE_TEX;
constexpr uint64_t rt = QSF_USAGE_RT | QSF_USAGE_TEX;

// Lays out a single-level 2D surface, prepares it as the copy would, and asks for the widest
// grouping. The surface is a local that ds points to, so the question is asked before returning.
uint32_t texels_per_element(blorp_fake_driver &fake, const copy_case &c,
                            qsf_surf *laid_out = nullptr)
{
   qsf_surf_init_info init = {};
   init.dim = QSF_SURF_DIM_2D;
   init.format = c.s.format;
   init.width = c.s.width;
   init.height = c.s.height;
   init.depth = 1;
   init.levels = 1;
   init.array_len = 1;
   init.samples = 1;
   init.usage = c.s.usage;
   init.tiling_flags = c.s.tilings;
   qsf_surf surf;
   EXPECT_TRUE(qsf_surf_compute_layout(&fake.dev, &surf, &init));
   if (laid_out)
      *laid_out = surf;
   blorp_surf ds = {};
   ds.surf = &surf;
   ds.addr.offset = c.s.offset;
   ds.aux_usage = c.s.aux_usage;
   blorp_batch batch = fake.open_batch();
   blorp_surface_info info;
   blorp_surf_info_prepare(&batch, &info, &ds, 0, 0.0f, BLORP_FORMAT_OF_SURFACE, c.s.is_dest);
   // The last argument says whether the batch records source ranges; the test on row pitch below
   // varies it.
   return blorp_copy_max_texels_per_element(&fake.dev, &info, c.x, c.width, c.height, false);
}

TEST(BlorpCopyWidening, GroupsTexelsWhereEveryByteStaysInPlace)
{
   const side linear32 = {QSF_FORMAT_R32_UINT, 64, 16, linear, tex, false, 0, 0};
   const side tiled32 = {QSF_FORMAT_R32_UINT, 64, 16, y_tiled, tex, false, 0, 0};
   const side narrow_tiled32 = {QSF_FORMAT_R32_UINT, 6, 16, y_tiled, tex, false, 0, 0};
   const side rt32 = {QSF_FORMAT_R32_UINT, 64, 16, linear, rt, true, 0, 0};
   // Offset 8 is a multiple of 8 bytes but not of 16, which rules out 128-bit elements and leaves
   // 64-bit ones.
   const side rt32_at8 = {QSF_FORMAT_R32_UINT, 64, 16, linear, rt, true, 8, 0};
   const side rt32_at2 = {QSF_FORMAT_R32_UINT, 64, 16, linear, rt, true, 2, 0};
   const side rgba16 = {QSF_FORMAT_R16G16B16A16_UINT, 64, 16, linear, tex, false, 0, 0};
   const side r8 = {QSF_FORMAT_R8_UINT, 64, 16, linear, tex, false, 0, 0};
   const side rgb8 = {QSF_FORMAT_R8G8B8_UNORM, 64, 16, linear, tex, false, 0, 0};
   const side rgb32 = {QSF_FORMAT_R32G32B32_FLOAT, 64, 16, linear, tex, false, 0, 0};
   const side depth = {QSF_FORMAT_R32_FLOAT, 64, 16, y_tiled, QSF_USAGE_DEPTH | tex, false, 0, 0};
   const side stencil = {QSF_FORMAT_R8_UINT, 64, 16, 1u << QSF_TILING_W,
                         QSF_USAGE_STENC | tex, false, 0, 0};
   // Only the auxiliary usage differs from tiled32, which groups 4 texels, so a result of 1 comes
   // from the compression alone.
   side ccs_e = tiled32;
   ccs_e.aux_usage = QSF_AUX_USAGE_CCS_E;
   side mcs = tiled32;
   mcs.aux_usage = QSF_AUX_USAGE_MCS;

   // The widest element here is 128 bits: 4 texels of 32 bits, 2 of 64 or 16 of 8. The start
   // column must fall on an element boundary: x 1 is bit 32 and allows no grouping, x 2 is bit 64
   // and allows 2. Texels of 24 or 96 bits do not divide 128 or 64 and move singly.
   const copy_case cases[] = {
      {"32-bit linear from x 0", linear32, 0, 64, 16, 4},
      {"32-bit linear from x 1", linear32, 1, 63, 16, 1},
      {"32-bit linear from x 2", linear32, 2, 62, 16, 2},
      {"32-bit linear, width 2 of 64", linear32, 0, 2, 16, 2},
      {"64-bit linear", rgba16, 0, 64, 16, 2},
      {"8-bit linear", r8, 0, 64, 16, 16},
      {"24-bit", rgb8, 0, 64, 16, 1},
      {"96-bit", rgb32, 0, 64, 16, 1},
      {"depth", depth, 0, 64, 16, 1},
      {"stencil", stencil, 0, 64, 16, 1},
      {"Y-tiled, full width", tiled32, 0, 64, 16, 4},
      // Six 32-bit texels are 192 bits: more than 128 but no whole number of 128-bit elements,
      // so a partial row takes 64-bit elements.
      {"Y-tiled, 6 of 64 texels", tiled32, 0, 6, 16, 2},
      // The same six texels as the whole level width fill the tile row.
      {"Y-tiled, the whole 6-texel level", narrow_tiled32, 0, 6, 16, 4},
      {"render target at offset 0", rt32, 0, 64, 16, 4},
      {"render target at offset 8", rt32_at8, 0, 64, 16, 2},
      // No candidate down to 32 bits fits a 2-byte offset: one texel at a time, never none.
      {"render target at offset 2", rt32_at2, 0, 64, 16, 1},
      {"compressed before generation 12", ccs_e, 0, 64, 16, 1},
      {"multisample compression", mcs, 0, 64, 16, 1},
   };
   for (const copy_case &c : cases) {
      SCOPED_TRACE(c.what);
      // A new driver for each case, with the default generation 8, which is what makes the CCS_E
      // case one before generation 12.
      blorp_fake_driver fake;
      EXPECT_EQ(texels_per_element(fake, c), c.texels);
   }
}

TEST(BlorpCopyWidening, RowPitchCountsForTargetsAndTrackedSourcesOnly)
{
   // A 32-bit linear surface whose rows are 260 bytes apart: 2080 bits, a multiple of 32 but
   // not of 64.
   blorp_fake_driver fake;
   qsf_surf_init_info init = {};
   init.dim = QSF_SURF_DIM_2D;
   init.format = QSF_FORMAT_R32_UINT;
   init.width = 64;
   init.height = 4;
   init.depth = init.levels = init.array_len = init.samples = 1;
   // Render target and texture usage together let the same layout be prepared as either side.
   init.usage = rt;
   init.tiling_flags = linear;
   qsf_surf surf;
   ASSERT_TRUE(qsf_surf_compute_layout(&fake.dev, &surf, &init));
   // The 64 texels fill 256 bytes, so the pitch adds 4 bytes per row. Where the pitch counts,
   // neither 128-bit nor 64-bit elements divide it and one texel is left.
   surf.row_pitch_bytes = 260;
   blorp_surf ds = {};
   ds.surf = &surf;

   // For a source the pitch counts only if the device option and the batch's recording are both
   // on; the last two rows switch on one at a time and still expect 4.
   const struct {
      const char *what;
      bool is_dest;
      uint8_t device_option;
      bool record_src_ranges;
      uint32_t texels;
   } cases[] = {
      {"destination", true, 0, false, 1},
      {"source", false, 0, false, 4},
      {"source of a batch recording ranges", false, 1, true, 1},
      {"recording asked, device option off", false, 0, true, 4},
      {"device option on, batch not recording", false, 1, false, 4},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      // The driver is shared by the cases, so the option is set anew each time, before the surface
      // is prepared.
      fake.dev.track_source_ranges = c.device_option;
      blorp_batch batch = fake.open_batch();
      blorp_surface_info info;
      blorp_surf_info_prepare(&batch, &info, &ds, 0, 0.0f, BLORP_FORMAT_OF_SURFACE, c.is_dest);
      // Column 0, offset 0 and a width of 64 texels, which is 16 elements of 128 bits, all allow
      // 4, so only the pitch can lower the result.
      EXPECT_EQ(blorp_copy_max_texels_per_element(&fake.dev, &info, 0, 64, 4,
                                                  c.record_src_ranges),
                c.texels);
   }
}

} // namespace
