// Clears end to end: the operation a clear hands to `exec` and the kernel it stored, run in the
// IR interpreter over 8 x 8 tiles of a small image, write exactly the clear's rectangle; and
// the colours clears pass for formats no render target has equal the surface library's CPU
// encodes of the caller's colour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "blorp_fake_backend.h"
#include "blorp_surfaces.h"
#include "compiler/ir/nir_deref_build.h"
#include "interp.h"
#include "korva/blit/blorp_aux_ops.h"
#include "korva/blit/blorp_clear.h"
#include "korva/blit/blorp_fill.h"
#include "korva/qsf/qsf_color_pack.h"

namespace {

constexpr uint32_t untouched = 0xdeadu;

// Runs the compute kernel of an executed clear over every 8 x 8 tile of a width x height image
// (workgroups of the kernel's own shape), with the operation's inputs as push constants.
interp_image run_clear(blorp_backend_fixture &f, const blorp_params &p, uint32_t width,
                       uint32_t height)
{
   interp_image img;
   img.width = width;
   img.height = height;
   img.texels.assign(size_t(width) * height * 8 * 4, untouched);
   const blorp_fake_driver::kernel *k = nullptr;
   for (const auto &entry : f.driver.kernels)
      if (entry.second.offset == p.cs_prog_kernel)
         k = &entry.second;
   EXPECT_NE(k, nullptr);
   if (!k)
      return img;
   nir_shader_ir *shader = f.backend.shader_of(f.mem, k->code, 5);
   const uint32_t wx = shader->info.workgroup_size[0], wy = shader->info.workgroup_size[1];
   for (uint32_t ty = 0; ty < height; ty += 8) {
      for (uint32_t tx = 0; tx < width; tx += 8) {
         for (uint32_t gy = ty / wy; gy < (ty + 8) / wy; gy++) {
            for (uint32_t gx = tx / wx; gx < (tx + 8) / wx; gx++) {
               interp_config c;
               c.workgroup_size[0] = wx;
               c.workgroup_size[1] = wy;
               c.workgroup_id[0] = gx;
               c.workgroup_id[1] = gy;
               c.num_workgroups[0] = (width + wx - 1) / wx;
               c.num_workgroups[1] = (height + wy - 1) / wy;
               c.push_constants.assign(p.inputs, p.inputs + BLORP_CS_UNIFORM_BYTES);
               c.images = {img};
               const interp_result r = interp_run(shader, c);
               EXPECT_EQ(r.status, interp_ok) << r.message;
               if (r.status != interp_ok || r.images.empty())
                  return img;
               img = r.images[0];
            }
         }
      }
   }
   return img;
}

uint32_t word_at(const interp_image &img, uint32_t x, uint32_t y, uint32_t c)
{
   return img.texels[((size_t(y) * img.width + x) * 8) * 4 + c];
}

qsf_color_value color_of(float r, float g, float b, float a)
{
   qsf_color_value c;
   c.f32[0] = r, c.f32[1] = g, c.f32[2] = b, c.f32[3] = a;
   return c;
}

TEST(BlorpFillEndToEnd, ComputeClearWritesExactlyItsRectangle)
{
   struct row {
      const char *what;
      qsf_format format;
      uint32_t width;   // of the surface
      uint32_t columns; // image columns per pixel of the rectangle
      uint32_t x0, y0, x1, y1;
   };
   const row rows[] = {
      {"four channels", QSF_FORMAT_R8G8B8A8_UNORM, 24, 1, 3, 2, 13, 7},
      {"three channels as red", QSF_FORMAT_R8G8B8_UNORM, 10, 3, 2, 1, 7, 6},
   };
   const qsf_color_value color = color_of(0.25f, 0.5f, 0.75f, 1.0f);
   for (const row &r : rows) {
      SCOPED_TRACE(r.what);
      blorp_backend_fixture f;
      const qsf_surf s = blorp_make_layout(
         f.driver, {r.format, r.width, 8, QSF_TILING_LINEAR, QSF_USAGE_STORAGE | QSF_USAGE_TEX});
      const blorp_surf surf = blorp_driver_surf(&s);
      blorp_batch batch = f.driver.open_batch(BLORP_BATCH_USE_COMPUTE);
      blorp_color_fill(&batch, &surf, BLORP_FORMAT_OF_SURFACE, QSF_SWIZZLE_IDENTITY, 0, 0, 1,
                       r.x0, r.y0, r.x1, r.y1, color, 0);
      ASSERT_EQ(f.driver.executed.size(), 1u);
      const blorp_params &p = f.driver.executed[0].params;
      const uint32_t w = r.width * r.columns;
      ASSERT_EQ(p.dst.surf.extent_px.w, w);
      const interp_image img = run_clear(f, p, w, 8);
      for (uint32_t y = 0; y < 8; y++) {
         for (uint32_t x = 0; x < w; x++) {
            const bool inside = x >= r.x0 * r.columns && x < r.x1 * r.columns && y >= r.y0 && y < r.y1;
            const uint32_t c = r.columns == 3 ? x % 3 : 0;
            EXPECT_EQ(word_at(img, x, y, 0), inside ? color.u32[c] : untouched) << x << "," << y;
         }
      }
   }
}

// The colour word a clear of one pixel hands over, encoded by the surface library for the
// format the clear binds.
void expect_encoded_like_the_cpu(qsf_format format, qsf_color_value color)
{
   SCOPED_TRACE(qsf_format_get_name(format));
   blorp_backend_fixture f;
   const qsf_surf s = blorp_make_layout(f.driver, {format, 8, 8, QSF_TILING_Y0});
   const blorp_surf surf = blorp_driver_surf(&s);
   blorp_batch batch = f.driver.open_batch();
   blorp_color_fill(&batch, &surf, BLORP_FORMAT_OF_SURFACE, QSF_SWIZZLE_IDENTITY, 0, 0, 1, 0, 0,
                    8, 8, color, 0);
   ASSERT_EQ(f.driver.executed.size(), 1u);
   const blorp_params &p = f.driver.executed[0].params;
   qsf_color_value passed;
   memcpy(&passed, p.inputs, sizeof(passed));
   uint32_t want[4] = {}, got[4] = {};
   qsf_color_value_encode_for_format(color, format, want);
   const qsf_format view = p.dst.view.format;
   if (view == QSF_FORMAT_R32_UINT)
      got[0] = passed.u32[0]; // the packed word itself
   else
      qsf_color_value_encode_for_format(passed, view, got);
   const uint32_t bytes = qsf_format_get_layout(format)->bpb / 8;
   EXPECT_EQ(memcmp(want, got, bytes), 0) << std::hex << want[0] << " " << got[0];
}

TEST(BlorpFillEndToEnd, ColoursOfFormatsWithoutRenderTargetsMatchTheCpuEncodes)
{
   expect_encoded_like_the_cpu(QSF_FORMAT_R9G9B9E5_SHAREDEXP, color_of(1.5f, 0.25f, 70000.0f, 1));
   expect_encoded_like_the_cpu(QSF_FORMAT_L8_UNORM_SRGB, color_of(0.2f, 0, 0, 1));
   expect_encoded_like_the_cpu(QSF_FORMAT_A4B4G4R4_UNORM, color_of(1.0f, 0.2f, 0.6f, 0.0f));
}

} // namespace

namespace {

// The interpreter has no layers: every fragment stands in layer 0.
void layer_ids_to_zero(nir_shader_ir *shader)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = reinterpret_cast<nir_func_record *>(l)->impl;
      if (!impl)
         continue;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *insn) {
         nir_intrinsic_insn *in = nir_insn_as_intrinsic_of(insn, nir_intrinsic_load_layer_id);
         if (!in)
            return;
         nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, insn);
         nir_value_move_all_uses(&in->def, nir_builder_imm_int(&b, 0, 32));
         nir_instr_detach(insn);
      });
   }
}

// The MCS partial resolve's kernel over an 8 x 8 tile of a 4x surface whose control words say
// "all samples cleared" (0xff) at every third pixel: those fragments write the clear colour,
// every other fragment is discarded and leaves its samples alone.
TEST(BlorpResolveEndToEnd, McsPartialResolveWritesOnlyFullyClearedPixels)
{
   blorp_backend_fixture f;
   blorp_layout_spec spec = {QSF_FORMAT_R8G8B8A8_UNORM, 8, 8, QSF_TILING_Y0};
   spec.samples = 4;
   const qsf_surf s = blorp_make_layout(f.driver, spec);
   blorp_surf surf = blorp_driver_surf(&s);
   surf.clear_color = color_of(0.125f, 0.25f, 0.5f, 1.0f);
   blorp_batch batch = f.driver.open_batch();
   blorp_run_mcs_partial_resolve(&batch, &surf, BLORP_FORMAT_OF_SURFACE, 0, 1);
   ASSERT_EQ(f.driver.executed.size(), 1u);
   const blorp_params &p = f.driver.executed[0].params;
   const blorp_fake_driver::kernel *k = nullptr;
   for (const auto &entry : f.driver.kernels)
      if (entry.second.offset == p.wm_prog_kernel)
         k = &entry.second;
   ASSERT_NE(k, nullptr);
   nir_shader_ir *shader = f.backend.shader_of(f.mem, k->code, 4);
   layer_ids_to_zero(shader);
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l))
      reinterpret_cast<nir_variable *>(l)->data.driver_location = 0;

   interp_texture mcs;
   mcs.binding = 1;
   mcs.width = mcs.height = 8;
   mcs.samples = 8;
   mcs.texels.assign(8 * 8 * 8 * 4, 0);
   for (uint32_t i = 0; i < 64; i++)
      mcs.fragment_masks.push_back(i % 3 == 0 ? 0xffu : (i % 3 == 1 ? 0x10u : 0xfeu));
   for (uint32_t row = 0; row < 8; row += 4) {
      interp_config c;
      c.workgroup_size[0] = 32;
      c.textures = {mcs};
      std::vector<uint8_t> block(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES, 0);
      memcpy(block.data(), p.inputs, 16);
      c.inputs.assign(32, block);
      for (uint32_t lane = 0; lane < 32; lane++)
         c.lane_pixels.push_back({lane % 8, row + lane / 8});
      const interp_result r = interp_run(shader, c);
      ASSERT_EQ(r.status, interp_ok) << r.message;
      for (uint32_t lane = 0; lane < 32; lane++) {
         const uint32_t pixel = (row + lane / 8) * 8 + lane % 8;
         const bool cleared = pixel % 3 == 0;
         EXPECT_EQ(((r.terminated | r.demoted) >> lane & 1) != 0, !cleared) << pixel;
         if (cleared) {
            EXPECT_EQ(memcmp(r.outputs.at(lane).data(), &surf.clear_color, 16), 0) << pixel;
         }
      }
   }
}

} // namespace
