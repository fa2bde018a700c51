// Fast clears, resolves, ambiguates, HiZ operations and colour, depth and stencil clears through
// the fake driver and a fake back end, by the operation records `exec` receives.
#include <gtest/gtest.h>

#include <cstring>

#include "blorp_fake_backend.h"
#include "blorp_surfaces.h"
#include "korva/blit/blorp_aux_ops.h"
#include "korva/blit/blorp_fast_clear.h"
#include "korva/blit/blorp_fill.h"
#include "korva/qsf/qsf_aux.h"
#include "korva/qsf/qsf_aux_surf.h"
#include "korva/qsf/qsf_format_caps.h"

namespace {

using ops_fixture = blorp_backend_fixture;

// A main surface with its auxiliary surface attached as the driver describes it.
struct aux_surface {
   // surf points at main and aux of the same object, so a copied aux_surface still refers to the
   // one it was copied from until both pointers are set again, as the three-layer resolve test
   // does.
   qsf_surf main, aux;
   blorp_surf surf;

   // mcs is true for a multisampled surface and false for a single-sampled one; it picks both the
   // kind of auxiliary surface and the usage recorded in surf.
   aux_surface(const blorp_fake_driver &driver, const blorp_layout_spec &spec, bool mcs)
   {
      main = blorp_make_layout(driver, spec);
      memset(&aux, 0, sizeof(aux));
      // Both calls report whether they could describe an auxiliary surface. A failure is recorded
      // but construction goes on, so later failures in the same test may only follow from this
      // one.
      const bool ok = mcs ? qsf_surf_get_mcs_surf(&driver.dev, &main, &aux)
                          : qsf_surf_get_ccs_surf(&driver.dev, &main, &aux, 0);
      EXPECT_TRUE(ok) << "auxiliary surface";
      surf = blorp_driver_surf(&main);
      surf.aux_surf = &aux;
      // An offset of 1 MiB gives the auxiliary surface an address of its own, which the ambiguate
      // checks compare against.
      surf.aux_addr.offset = 1 << 20;
      surf.aux_usage = mcs ? QSF_AUX_USAGE_MCS : QSF_AUX_USAGE_CCS_D;
   }
};

uint32_t rect_of(const blorp_params &p, int i)
{
   // Index 0 to 3 gives x0, y0, x1, y1; the last two are exclusive.
   const uint32_t r[4] = {p.x0, p.y0, p.x1, p.y1};
   return r[i];
}

void expect_rect(const blorp_params &p, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1)
{
   // With EXPECT instead of ASSERT, one failure shows all the edges that differ.
   EXPECT_EQ(rect_of(p, 0), x0);
   EXPECT_EQ(rect_of(p, 1), y0);
   EXPECT_EQ(rect_of(p, 2), x1);
   EXPECT_EQ(rect_of(p, 3), y1);
}

TEST(BlorpFastClear, ClearsTheWholeLevelOverTheAlignedAuxiliaryRectangle)
{
   struct row {
      const char *what;
      int ver, verx10;
      blorp_layout_spec spec;
      bool mcs;
      uint32_t x1, y1;
      uint32_t op;
   };
   // x1 and y1 are in units of the clear rectangle and not in pixels: 100 x 50 pixels at 4x come
   // down to 14 x 26. The two CCS rows differ only in verx10, 70 against 75, which changes the
   // width from 2 to 4.
   const row rows[] = {
      {"MCS 4x", 7, 70, {QSF_FORMAT_R8G8B8A8_UNORM, 100, 50, QSF_TILING_Y0, QSF_USAGE_RT | QSF_USAGE_TEX, 4},
       true, 14, 26, BLORP_OP_MCS_COLOR_CLEAR},
      {"CCS X-tiled 32 bpp", 7, 70, {QSF_FORMAT_R8G8B8A8_UNORM, 100, 100, QSF_TILING_X}, false, 2, 4,
       BLORP_OP_CCS_COLOR_CLEAR},
      {"CCS on Tarnfell", 7, 75, {QSF_FORMAT_R8G8B8A8_UNORM, 100, 100, QSF_TILING_X}, false, 4, 4,
       BLORP_OP_CCS_COLOR_CLEAR},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.what);
      ops_fixture f(r.ver, r.verx10);
      aux_surface s(f.driver, r.spec, r.mcs);
      blorp_batch batch = f.driver.open_batch();
      // The rectangle arguments do not matter: the whole level is cleared.
      blorp_fast_clear_color(&batch, &s.surf, BLORP_FORMAT_OF_SURFACE, QSF_SWIZZLE_IDENTITY, 0,
                             0, 1, 10, 10, 20, 20);
      ASSERT_EQ(f.driver.executed.size(), 1u);
      const blorp_params &p = f.driver.executed[0].params;
      EXPECT_EQ(p.op, r.op);
      expect_rect(p, 0, 0, r.x1, r.y1);
      EXPECT_EQ(p.fast_clear_op, QSF_AUX_OP_FAST_CLEAR);
      uint32_t words[4];
      // The AND of the four words is all ones only if each word is, so this checks that the whole
      // colour input is filled with ones.
      memcpy(words, p.inputs, sizeof(words));
      EXPECT_EQ(words[0] & words[1] & words[2] & words[3], 0xffffffffu);
   }
}

// A full resolve is followed by an ambiguate of each layer it resolved, so one layer gives two
// operations and three layers give four.
TEST(BlorpResolve, CcsResolveRectanglesAndTheAmbiguatesThatFollowThem)
{
   {
      ops_fixture f(8, 80);
      aux_surface s(f.driver, {QSF_FORMAT_R8G8B8A8_UNORM, 100, 60, QSF_TILING_Y0}, false);
      // The 2 x 1 rectangle expected below goes with an 8 x 4 block, so the test stops here if the
      // block size changes.
      ASSERT_EQ(qsf_format_get_layout(s.aux.format)->block_w, 8u);
      ASSERT_EQ(qsf_format_get_layout(s.aux.format)->block_h, 4u);
      blorp_batch batch = f.driver.open_batch();
      blorp_run_ccs_aux_op(&batch, &s.surf, 0, 0, 1, BLORP_FORMAT_OF_SURFACE,
                           QSF_AUX_OP_FULL_RESOLVE);
      ASSERT_EQ(f.driver.executed.size(), 2u);
      EXPECT_EQ(f.driver.executed[0].params.op, BLORP_OP_CCS_RESOLVE);
      expect_rect(f.driver.executed[0].params, 0, 0, 2, 1);
      EXPECT_EQ(f.driver.executed[0].params.fast_clear_op, QSF_AUX_OP_FULL_RESOLVE);
      EXPECT_EQ(f.driver.executed[1].params.op, BLORP_OP_CCS_AMBIGUATE);
   }
   for (int ver : {7, 8}) {
      SCOPED_TRACE(ver);
      ops_fixture f(ver, ver * 10);
      // Generation 7 gives only single-layer surfaces a CCS: the three-layer surface borrows
      // the one of its single-layer twin, which the engine does not tell apart.
      aux_surface one(f.driver, {QSF_FORMAT_R8G8B8A8_UNORM, 64, 64, QSF_TILING_Y0}, false);
      // The pointers in the copy still lead to one, so they are redirected below once main has
      // been replaced.
      aux_surface s = one;
      s.main = blorp_make_layout(f.driver, {QSF_FORMAT_R8G8B8A8_UNORM, 64, 64, QSF_TILING_Y0,
                                            QSF_USAGE_RT | QSF_USAGE_TEX, 1, 3});
      s.surf.surf = &s.main;
      s.surf.aux_surf = &s.aux;
      blorp_batch batch = f.driver.open_batch();
      blorp_run_ccs_aux_op(&batch, &s.surf, 0, 0, 3, BLORP_FORMAT_OF_SURFACE,
                           QSF_AUX_OP_FULL_RESOLVE);
      ASSERT_EQ(f.driver.executed.size(), 4u);
      EXPECT_EQ(f.driver.executed[0].params.op, BLORP_OP_CCS_RESOLVE);
      // The resolve covers the three layers in one operation, while the ambiguates that follow,
      // records 1 to 3, come one per layer.
      EXPECT_EQ(f.driver.executed[0].params.num_layers, 3u);
      for (int i = 1; i < 4; i++) {
         const blorp_params &p = f.driver.executed[i].params;
         EXPECT_EQ(p.op, BLORP_OP_CCS_AMBIGUATE);
         // The CCS itself drawn as a 16-byte colour target full of zeros.
         EXPECT_EQ(p.dst.view.format, QSF_FORMAT_R32G32B32A32_UINT);
         EXPECT_EQ(p.dst.surf.tiling, QSF_TILING_Y0);
         // A layer's address lies at or after the start of the auxiliary surface; its exact offset
         // is left open.
         EXPECT_GE(p.dst.addr.offset, s.surf.aux_addr.offset);
         EXPECT_GT(p.x1, p.x0);
         EXPECT_GT(p.y1, p.y0);
         // The rows are those of the 16-byte view and come in whole groups of four.
         EXPECT_EQ((p.y1 - p.y0) % 4, 0u);
         uint32_t words[4];
         memcpy(words, p.inputs, sizeof(words));
         // The OR is zero only if each of the four words is zero.
         EXPECT_EQ(words[0] | words[1] | words[2] | words[3], 0u);
      }
   }
}

TEST(BlorpResolve, McsPartialResolveBuildsItsKernelOnce)
{
   ops_fixture f(8, 80);
   aux_surface s(f.driver, {QSF_FORMAT_R8G8B8A8_UNORM, 32, 16, QSF_TILING_Y0, QSF_USAGE_RT | QSF_USAGE_TEX, 4},
                 true);
   blorp_batch batch = f.driver.open_batch();
   // Both calls are recorded as operations, but the second finds the first one's kernel by its
   // key, so there is a single upload.
   blorp_run_mcs_partial_resolve(&batch, &s.surf, BLORP_FORMAT_OF_SURFACE, 0, 1);
   blorp_run_mcs_partial_resolve(&batch, &s.surf, BLORP_FORMAT_OF_SURFACE, 0, 1);
   ASSERT_EQ(f.driver.executed.size(), 2u);
   EXPECT_EQ(f.driver.uploads, 1u);
   const blorp_params &p = f.driver.executed[0].params;
   EXPECT_EQ(p.op, BLORP_OP_MCS_PARTIAL_RESOLVE);
   // Unlike the CCS resolve, this one draws over the level in pixels, without scaling down.
   expect_rect(p, 0, 0, 32, 16);
   EXPECT_EQ(p.num_samples, 4u);
   // The kernel is looked up by the bytes of its key, so padding, unused fields and the rest of
   // the name after its five characters must be zero. Any byte that differs from the key used for
   // the upload would make the lookup miss.
   blorp_mcs_partial_resolve_key key;
   memset(&key, 0, sizeof(key));
   memcpy(key.head.name, "blorp", 5);
   key.head.shader_type = BLORP_SHADER_TYPE_MCS_PARTIAL_RESOLVE;
   key.num_samples = 4;
   const blorp_fake_driver::kernel *k = f.driver.find(&key, sizeof(key));
   ASSERT_NE(k, nullptr);
   EXPECT_EQ(k->stage, 4u);
}

TEST(BlorpHiz, OneOperationPerLayerOverTheAlignedLevel)
{
   ops_fixture f(8, 80);
   const qsf_surf depth = blorp_make_layout(
      f.driver, {QSF_FORMAT_R32_FLOAT, 30, 10, QSF_TILING_Y0, QSF_USAGE_DEPTH | QSF_USAGE_TEX, 1, 5, 2});
   const blorp_surf surf = blorp_driver_surf(&depth);
   blorp_batch batch = f.driver.open_batch();
   blorp_run_hiz_op(&batch, &surf, 0, 0, 5, QSF_AUX_OP_FULL_RESOLVE);
   // Record l holds layer l alone, which the view's base layer confirms below.
   ASSERT_EQ(f.driver.executed.size(), 5u);
   for (uint32_t l = 0; l < 5; l++) {
      const blorp_params &p = f.driver.executed[l].params;
      EXPECT_EQ(p.op, BLORP_OP_HIZ_RESOLVE);
      // 30 x 10 is rounded up to multiples of 8 and 4, giving 32 x 12. At level 0 the surface size
      // is raised to the same values.
      expect_rect(p, 0, 0, 32, 12);
      EXPECT_EQ(p.depth.surf.extent_px.w, 32u);
      EXPECT_EQ(p.depth.surf.extent_px.h, 12u);
      EXPECT_EQ(p.depth.view.base_array_layer, l);
      EXPECT_EQ(p.num_layers, 1u);
      EXPECT_TRUE(p.full_surface_hiz_op);
   }
   // The earlier records are dropped so that index 0 is the next call's.
   f.driver.executed.clear();
   blorp_run_hiz_op(&batch, &surf, 1, 0, 1, QSF_AUX_OP_AMBIGUATE);
   ASSERT_EQ(f.driver.executed.size(), 1u);
   // Level 1 measures 15 x 5 and rounds up to 16 x 8. The surface keeps its width of 30 here,
   // since that describes level 0.
   expect_rect(f.driver.executed[0].params, 0, 0, 16, 8);
   EXPECT_EQ(f.driver.executed[0].params.depth.surf.extent_px.w, 30u);
   EXPECT_EQ(f.driver.executed[0].params.op, BLORP_OP_HIZ_AMBIGUATE);
}

// The operations get surfaces of the kinds they accept elsewhere in these tests, so the compute
// flag of the batch is what makes them do nothing.
TEST(BlorpAuxOps, ComputeBatchesAreRefused)
{
   ops_fixture f(8, 80);
   aux_surface ccs(f.driver, {QSF_FORMAT_R8G8B8A8_UNORM, 64, 64, QSF_TILING_Y0}, false);
   aux_surface mcs(f.driver, {QSF_FORMAT_R8G8B8A8_UNORM, 64, 64, QSF_TILING_Y0, QSF_USAGE_RT | QSF_USAGE_TEX, 4},
                   true);
   const qsf_surf depth = blorp_make_layout(
      f.driver, {QSF_FORMAT_R32_FLOAT, 64, 64, QSF_TILING_Y0, QSF_USAGE_DEPTH | QSF_USAGE_TEX});
   const blorp_surf d = blorp_driver_surf(&depth);
   blorp_batch batch = f.driver.open_batch(BLORP_BATCH_USE_COMPUTE);
   blorp_fast_clear_color(&batch, &ccs.surf, BLORP_FORMAT_OF_SURFACE, QSF_SWIZZLE_IDENTITY, 0, 0,
                          1, 0, 0, 64, 64);
   blorp_run_ccs_aux_op(&batch, &ccs.surf, 0, 0, 1, BLORP_FORMAT_OF_SURFACE,
                        QSF_AUX_OP_FULL_RESOLVE);
   blorp_ccs_ambiguate_layer(&batch, &ccs.surf, 0, 0);
   blorp_run_mcs_partial_resolve(&batch, &mcs.surf, BLORP_FORMAT_OF_SURFACE, 0, 1);
   blorp_run_hiz_op(&batch, &d, 0, 0, 1, QSF_AUX_OP_FULL_RESOLVE);
   blorp_hiz_fast_depth_stencil_clear(&batch, &d, nullptr, 0, 0, 1, 0, 0, 64, 64, true, 1.0f,
                                      false, 0);
   EXPECT_TRUE(f.driver.executed.empty());
   // The refusal comes before a kernel is uploaded, not just before the operation is executed.
   EXPECT_EQ(f.driver.uploads, 0u);
}

qsf_color_value color_of(float r, float g, float b, float a)
{
   qsf_color_value c;
   c.f32[0] = r, c.f32[1] = g, c.f32[2] = b, c.f32[3] = a;
   return c;
}

void fill(blorp_fake_driver &driver, const blorp_surf &surf, uint32_t layers, uint32_t x0,
          uint32_t y0, uint32_t x1, uint32_t y1, uint32_t flags = 0)
{
   // The batch ends with this call, but the driver keeps what was executed, and the tests read it
   // there.
   blorp_batch batch = driver.open_batch(flags);
   blorp_color_fill(&batch, &surf, BLORP_FORMAT_OF_SURFACE, QSF_SWIZZLE_IDENTITY, 0, 0, layers,
                    x0, y0, x1, y1, color_of(1, 0.5f, 0.25f, 1), 0);
}

TEST(BlorpColorFill, LinearAndTiledSurfacesRecordTheirOwnOperations)
{
   ops_fixture f;
   const qsf_surf linear = blorp_make_layout(f.driver, {QSF_FORMAT_R8G8B8A8_UNORM, 64, 64});
   const qsf_surf tiled = blorp_make_layout(f.driver, {QSF_FORMAT_R8G8B8A8_UNORM, 64, 64, QSF_TILING_Y0});
   // Format and size are the same for both surfaces, so the tiling alone decides which operation
   // is recorded.
   fill(f.driver, blorp_driver_surf(&linear), 1, 0, 0, 8, 8);
   fill(f.driver, blorp_driver_surf(&tiled), 1, 0, 0, 8, 8);
   ASSERT_EQ(f.driver.executed.size(), 2u);
   EXPECT_EQ(f.driver.executed[0].params.op, BLORP_OP_LINEAR_SURFACE_CLEAR);
   EXPECT_EQ(f.driver.executed[1].params.op, BLORP_OP_SLOW_COLOR_CLEAR);
   EXPECT_FLOAT_EQ(f.driver.executed[1].params.z, 0.0f);
}

TEST(BlorpColorFill, WideThreeChannelLinearSurfaceIsClearedInStrips)
{
   ops_fixture f;
   const qsf_surf s = blorp_make_layout(f.driver, {QSF_FORMAT_R8G8B8_UNORM, 6000, 4, QSF_TILING_LINEAR, QSF_USAGE_TEX});
   // A base address of 4096 shows that the offset of a strip is added to the surface's own.
   fill(f.driver, blorp_driver_surf(&s, 4096), 1, 0, 0, 6000, 4);
   ASSERT_EQ(f.driver.executed.size(), 2u);
   // Three-channel pixels are cleared as single bytes, so 6000 pixels become 18000 columns, more
   // than one operation takes. The second strip starts 16383 bytes further on and clears the
   // remaining 18000 - 16383 = 1617 columns.
   const blorp_params &a = f.driver.executed[0].params, &b = f.driver.executed[1].params;
   EXPECT_EQ(a.dst.view.format, QSF_FORMAT_R8_UNORM);
   expect_rect(a, 0, 0, 16384, 4);
   EXPECT_EQ(a.dst.addr.offset, 4096u);
   expect_rect(b, 0, 0, 1617, 4);
   EXPECT_EQ(b.dst.addr.offset, 4096u + 16383);
   EXPECT_EQ(b.dst.surf.extent_px.w, 16383u);
}

TEST(BlorpColorFill, OldGenerationsBindAtMost512Layers)
{
   ops_fixture f(6, 60);
   const qsf_surf s = blorp_make_layout(f.driver, {QSF_FORMAT_R8G8B8A8_UNORM, 16, 16, QSF_TILING_Y0,
                                                   QSF_USAGE_RT | QSF_USAGE_TEX, 1, 1, 1,
                                                   QSF_SURF_DIM_3D, 600});
   // The 600 slices are split as 512 + 88, and the second operation starts its view where the
   // first one ended.
   fill(f.driver, blorp_driver_surf(&s), 600, 0, 0, 16, 16);
   ASSERT_EQ(f.driver.executed.size(), 2u);
   EXPECT_EQ(f.driver.executed[0].params.num_layers, 512u);
   EXPECT_EQ(f.driver.executed[1].params.num_layers, 88u);
   EXPECT_EQ(f.driver.executed[1].params.dst.view.base_array_layer, 512u);
}

TEST(BlorpColorFill, ComputeBoundsFollowTheRewrittenRectangleAndEverySampleIsWritten)
{
   ops_fixture f;
   const qsf_surf rgb = blorp_make_layout(f.driver, {QSF_FORMAT_R8G8B8_UNORM, 64, 8, QSF_TILING_LINEAR, QSF_USAGE_TEX});
   fill(f.driver, blorp_driver_surf(&rgb), 1, 2, 1, 10, 5, BLORP_BATCH_USE_COMPUTE);
   ASSERT_EQ(f.driver.executed.size(), 1u);
   const blorp_params &p = f.driver.executed[0].params;
   EXPECT_EQ(p.shader_pipeline, BLORP_SHADER_PIPELINE_COMPUTE);
   // Each three-byte pixel becomes three columns, so x 2 to 10 turns into 6 to 30, while y stays
   // as it was.
   expect_rect(p, 6, 1, 30, 5);
   uint32_t bounds[4];
   // The bounds follow the 16 bytes of the colour, in the order x0, x1, y0, y1. They must be those
   // of the tripled rectangle, or the shader would leave out columns that belong to the clear.
   memcpy(bounds, p.inputs + 16, sizeof(bounds));
   EXPECT_EQ(bounds[0], 6u);
   EXPECT_EQ(bounds[1], 30u);
   EXPECT_EQ(bounds[2], 1u);
   EXPECT_EQ(bounds[3], 5u);

   f.driver.executed.clear();
   const qsf_surf ms = blorp_make_layout(
      f.driver, {QSF_FORMAT_R8G8B8A8_UNORM, 16, 16, QSF_TILING_Y0, QSF_USAGE_STORAGE | QSF_USAGE_TEX, 4, 2});
   // The eight layers expected below depend on each sample being stored as an array layer of its
   // own.
   ASSERT_EQ(ms.msaa_layout, QSF_MSAA_LAYOUT_ARRAY);
   fill(f.driver, blorp_driver_surf(&ms), 2, 0, 0, 16, 16, BLORP_BATCH_USE_COMPUTE);
   ASSERT_EQ(f.driver.executed.size(), 1u);
   const blorp_params &q = f.driver.executed[0].params;
   // Two layers of four samples are bound as 2 * 4 = 8 single-sampled layers, so plain stores
   // reach every sample.
   EXPECT_EQ(q.num_samples, 1u);
   EXPECT_EQ(q.dst.surf.samples, 1u);
   EXPECT_EQ(q.dst.view.array_len, 8u);
   EXPECT_EQ(q.num_layers, 8u);
}

TEST(BlorpDepthStencilFill, FullMaskStencilClearsAreColourClearsWhenTheRectangleAllows)
{
   ops_fixture f(8, 80);
   const qsf_surf s = blorp_make_layout(
      f.driver, {QSF_FORMAT_R8_UINT, 64, 64, QSF_TILING_W, QSF_USAGE_STENC | QSF_USAGE_TEX});
   const blorp_surf surf = blorp_driver_surf(&s);
   blorp_batch batch = f.driver.open_batch();
   // The edges of the first rectangle fall on multiples of 8 across and 2 down. The second differs
   // only in x0 = 4, which lies inside an 8-wide texel, and so takes the ordinary stencil path.
   blorp_depth_stencil_fill(&batch, nullptr, &surf, 0, 0, 1, 8, 8, 64, 32, false, 0.0f, 0xff, 0x5a);
   blorp_depth_stencil_fill(&batch, nullptr, &surf, 0, 0, 1, 4, 8, 64, 32, false, 0.0f, 0xff, 0x5a);
   ASSERT_EQ(f.driver.executed.size(), 2u);
   const blorp_params &fast = f.driver.executed[0].params;
   EXPECT_EQ(fast.op, BLORP_OP_FAST_STENCIL_CLEAR);
   // One 16-byte texel covers 8 x 2 stencil pixels: x 8 to 64 becomes 1 to 8, and y 8 to 32
   // becomes 4 to 16.
   expect_rect(fast, 1, 4, 8, 16);
   EXPECT_EQ(fast.dst.view.format, QSF_FORMAT_R32G32B32A32_UINT);
   EXPECT_EQ(fast.dst.surf.tiling, QSF_TILING_Y0);
   uint8_t bytes[16];
   memcpy(bytes, fast.inputs, sizeof(bytes));
   // A texel stores 16 stencil values, so the clear value has to fill all the bytes of the colour.
   for (uint8_t b : bytes)
      EXPECT_EQ(b, 0x5a);
   const blorp_params &slow = f.driver.executed[1].params;
   EXPECT_EQ(slow.op, BLORP_OP_SLOW_STENCIL_CLEAR);
   // Here the rectangle stays in stencil pixels, and the mask and value go into the stencil state
   // instead of a colour.
   expect_rect(slow, 4, 8, 64, 32);
   EXPECT_TRUE(slow.stencil.enabled);
   EXPECT_EQ(slow.stencil_mask, 0xff);
   EXPECT_EQ(slow.stencil_ref, 0x5a);
}

TEST(BlorpDepthStencilFill, BoundAttachmentsWithOnlyAStencilMaskClearOnlyStencil)
{
   ops_fixture f(8, 80);
   blorp_batch batch = f.driver.open_batch();
   // The attachments are given by binding table 0x40 and not as surfaces. With colour and depth
   // both off, the non-zero mask alone selects the stencil operation.
   blorp_clear_bound_attachments(&batch, 0x40, QSF_FORMAT_R32_FLOAT, 1, 2, 3, 0, 0, 16, 16, false,
                                 color_of(0, 0, 0, 0), false, 0.0f, 0x0f, 7);
   ASSERT_EQ(f.driver.executed.size(), 1u);
   const blorp_params &p = f.driver.executed[0].params;
   EXPECT_EQ(p.op, BLORP_OP_SLOW_STENCIL_CLEAR);
   EXPECT_TRUE(p.stencil.enabled);
   EXPECT_FALSE(p.dst.enabled);
   EXPECT_FALSE(p.depth.enabled);
   EXPECT_EQ(p.stencil_mask, 0x0f);
   EXPECT_EQ(p.binding_table, 0x40u);
   EXPECT_EQ(p.num_layers, 3u);
   uint32_t base_layer;
   // The first layer, 2, is passed as the first word of the vertex shader inputs.
   memcpy(&base_layer, p.vs_inputs, sizeof(base_layer));
   EXPECT_EQ(base_layer, 2u);
}

// Stencil is a buffer of its own: a depth and stencil clear of the bound attachments states the
// depth format without stencil, as a depth-only clear does.
TEST(BlorpDepthStencilFill, BoundDepthAndStencilClearTakesTheDepthOnlyFormat)
{
   ops_fixture f(7, 70);
   blorp_batch batch = f.driver.open_batch();
   // Mask 0 leaves a depth-only clear and goes first, so record 0 serves as the reference for
   // record 1, which clears both.
   for (const uint8_t mask : {0x00, 0xff})
      blorp_clear_bound_attachments(&batch, 0x40, QSF_FORMAT_R24_UNORM_X8_TYPELESS, 1, 0, 1, 0, 0,
                                    16, 16, false, color_of(0, 0, 0, 0), true, 0.5f, mask, 7);
   ASSERT_EQ(f.driver.executed.size(), 2u);
   const blorp_params &depth = f.driver.executed[0].params, &both = f.driver.executed[1].params;
   EXPECT_EQ(depth.op, BLORP_OP_SLOW_DEPTH_CLEAR);
   EXPECT_EQ(both.op, BLORP_OP_SLOW_DEPTH_STENCIL_CLEAR);
   EXPECT_EQ(depth.depth_format,
             qsf_depth_buffer_format_code(QSF_FORMAT_R24_UNORM_X8_TYPELESS, false));
   EXPECT_EQ(both.depth_format, depth.depth_format);
   // Shows that the format code with stencil is a different one, without which the equality above
   // would prove little.
   EXPECT_NE(both.depth_format,
             qsf_depth_buffer_format_code(QSF_FORMAT_R24_UNORM_X8_TYPELESS, true));
   EXPECT_TRUE(both.stencil.enabled);
   EXPECT_EQ(both.z, 0.5f);
}

TEST(BlorpDepthStencilFill, HizClearOfTheWholeLevelSaysSo)
{
   ops_fixture f(8, 80);
   const qsf_surf depth = blorp_make_layout(
      f.driver, {QSF_FORMAT_R32_FLOAT, 30, 10, QSF_TILING_Y0, QSF_USAGE_DEPTH | QSF_USAGE_TEX});
   const blorp_surf d = blorp_driver_surf(&depth);
   blorp_batch batch = f.driver.open_batch();
   // The first rectangle is the whole 30 x 10 level and the second ends at x = 16, so only the
   // first may claim the full surface.
   blorp_hiz_fast_depth_stencil_clear(&batch, &d, nullptr, 0, 0, 1, 0, 0, 30, 10, true, 0.25f,
                                      false, 0);
   blorp_hiz_fast_depth_stencil_clear(&batch, &d, nullptr, 0, 0, 1, 0, 0, 16, 10, true, 0.25f,
                                      false, 0);
   ASSERT_EQ(f.driver.executed.size(), 2u);
   EXPECT_TRUE(f.driver.executed[0].params.full_surface_hiz_op);
   EXPECT_FALSE(f.driver.executed[1].params.full_surface_hiz_op);
   EXPECT_EQ(f.driver.executed[0].params.op, BLORP_OP_HIZ_CLEAR);
   // The depth value travels in the first channel of the depth surface's clear colour.
   EXPECT_FLOAT_EQ(f.driver.executed[0].params.depth.clear_color.f32[0], 0.25f);
}

} // namespace
