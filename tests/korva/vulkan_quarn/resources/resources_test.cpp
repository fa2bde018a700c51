// The format table, format features and image-format properties, and images: creation,
// memory requirements, binding and subresource layouts, on devices made through the driver in
// the test's process.
#include <cstring>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "korva/devinfo/korva_debug.h"
#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_drm_modifier.h"
#include "korva/vulkan_quarn/resources/ozk_format.h"
#include "korva/vulkan_quarn/resources/ozk_format_features.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"

namespace {

// Checks the driver's image handling in three ways: format tables queried with hand-made device
// records, Vulkan entry points called on a device built by the fixture, and per-layout
// auxiliary-surface decisions made on hand-made image records. The first and last need no device,
// because those functions take a korva_device_info pointer, and the records here are zero apart
// from generation and platform. The Resources tests must call make_device before they fetch entry
// points by name. Where the API does not expose a value, they read the driver's own ozk_image_obj
// behind the handle. Create infos are edited and reused within a test, so the order of its steps
// matters.
korva_device_info info_of(int ver, int verx10) {
  korva_device_info d;
  std::memset(&d, 0, sizeof(d));
  d.ver = ver;
  d.verx10 = verx10;
  // Any verx10 other than 70 and 75 takes the last platform, so a record for a further generation
  // needs its own branch here.
  d.platform = verx10 == 70 ? KORVA_PLATFORM_MGT : verx10 == 75 ? KORVA_PLATFORM_TFL : KORVA_PLATFORM_VMR;
  return d;
}

// Generations 7.0 and 7.5 share ver 7 and differ only in verx10 and platform. The tests also
// compare the addresses of these objects to tell generations apart, so a copy would not count as
// the same generation.
const korva_device_info kGfx7 = info_of(7, 70), kGfx75 = info_of(7, 75), kGfx8 = info_of(8, 80);

// The rows probe the edges of the table: the last number of a run and the one just after it, a gap
// inside the core range (B8G8R8), and a number far beyond the extension formats. A miss must come
// back as null, not as a neighbouring entry.
TEST(FormatTable, LookupsOfTheDirectory) {
  struct row {
    uint32_t format;
    bool found;
  };
  // The unsized enum values are kept as plain integers so that numbers with no enumerator can be
  // tried too; they are cast only for the call.
  for (const row &r : {row{VK_FORMAT_UNDEFINED, false}, row{VK_FORMAT_R8G8B8A8_UNORM, true},
                       row{VK_FORMAT_B8G8R8_UNORM, false}, row{184, true}, row{185, false},
                       row{1000156003, true}, row{1000157000, false}, row{1000470001, true},
                       row{1000470002, false}, row{4000000000u, false}})
    EXPECT_EQ(r.found, ozk_format_lookup(static_cast<VkFormat>(r.format)) != nullptr) << r.format;
  const ozk_format_desc *d = ozk_format_lookup(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM);
  // The checks below dereference the descriptor, so a miss has to end the test here.
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(2, d->n_planes);
  EXPECT_EQ(OZK_FORMAT_YCBCR | OZK_FORMAT_VIDEO, d->flags);
  EXPECT_EQ(0x5, d->planes[0].ycbcr_map);
  EXPECT_EQ(0x46, d->planes[1].ycbcr_map);
  EXPECT_EQ(0x20u, d->planes[1].aspect);
  EXPECT_EQ(1, d->planes[1].chroma);
}

// Covers how one Vulkan format maps to different surface formats by plane, tiling and generation.
// Three-channel RGB8 is the richest case: kept as it is for linear images on 7.5 and 8, widened to
// four channels for optimal tiling on 8, and refused for both tilings on 7.0.
TEST(FormatTable, PlaneFormatsByTilingAndGeneration) {
  struct row {
    const korva_device_info *info;
    VkFormat format;
    uint32_t plane;
    VkImageTiling tiling;
    uint16_t want_format, want_swizzle;
    uint8_t scale_w, scale_h;
  };
  // A refused plane is expected to have this format together with a zero swizzle and zero scales,
  // so a caller can tell it from a usable plane by the format alone.
  const uint16_t none = OZK_FORMAT_NONE;
  // The swizzle has one hex digit per channel, with alpha on top: 0x7654 leaves the channels in
  // place, and 0x1654 differs in alpha only, for surfaces whose alpha the Vulkan format lacks. The
  // optimal RGB8 row asks the format library whether the RGBX form can render, and expects RGBA
  // with the changed alpha digit if not. Scales are the plane's subsampling: 2, 2 for the chroma
  // plane of a 4:2:0 format.
  const row rows[] = {
      {&kGfx8, VK_FORMAT_R8G8B8A8_SRGB, 0, VK_IMAGE_TILING_OPTIMAL, QSF_FORMAT_R8G8B8A8_UNORM_SRGB, 0x7654, 1, 1},
      {&kGfx8, VK_FORMAT_R8G8B8_UNORM, 0, VK_IMAGE_TILING_LINEAR, QSF_FORMAT_R8G8B8_UNORM, 0x7654, 1, 1},
      {&kGfx8, VK_FORMAT_R8G8B8_UNORM, 0, VK_IMAGE_TILING_OPTIMAL,
       qsf_format_can_render(&kGfx8, QSF_FORMAT_R8G8B8X8_UNORM) ? QSF_FORMAT_R8G8B8X8_UNORM : QSF_FORMAT_R8G8B8A8_UNORM,
       qsf_format_can_render(&kGfx8, QSF_FORMAT_R8G8B8X8_UNORM) ? uint16_t(0x7654) : uint16_t(0x1654), 1, 1},
      {&kGfx7, VK_FORMAT_R8G8B8_UNORM, 0, VK_IMAGE_TILING_LINEAR, none, 0, 0, 0},
      {&kGfx7, VK_FORMAT_R8G8B8_UNORM, 0, VK_IMAGE_TILING_OPTIMAL, none, 0, 0, 0},
      {&kGfx75, VK_FORMAT_R8G8B8_UNORM, 0, VK_IMAGE_TILING_LINEAR, QSF_FORMAT_R8G8B8_UNORM, 0x7654, 1, 1},
      {&kGfx8, VK_FORMAT_D24_UNORM_S8_UINT, 1, VK_IMAGE_TILING_OPTIMAL, QSF_FORMAT_R8_UINT, 0x7654, 1, 1},
      {&kGfx8, VK_FORMAT_D32_SFLOAT, 0, VK_IMAGE_TILING_OPTIMAL, QSF_FORMAT_R32_FLOAT, 0x7654, 1, 1},
      {&kGfx8, static_cast<VkFormat>(1000156003), 1, VK_IMAGE_TILING_OPTIMAL, QSF_FORMAT_R8G8_UNORM, 0x7654, 2, 2},
      {&kGfx8, VK_FORMAT_B4G4R4A4_UNORM_PACK16, 0, VK_IMAGE_TILING_OPTIMAL, QSF_FORMAT_A4B4G4R4_UNORM, 0x7456, 1, 1},
      {&kGfx75, VK_FORMAT_B4G4R4A4_UNORM_PACK16, 0, VK_IMAGE_TILING_OPTIMAL, QSF_FORMAT_B4G4R4A4_UNORM, 0x6745, 1, 1},
      {&kGfx8, VK_FORMAT_R8G8B8A8_UNORM, 1, VK_IMAGE_TILING_OPTIMAL, none, 0, 0, 0},
      {&kGfx8, VK_FORMAT_BC1_RGB_UNORM_BLOCK, 0, VK_IMAGE_TILING_OPTIMAL, QSF_FORMAT_BC1_UNORM, 0x1654, 1, 1},
  };
  for (const row &r : rows) {
    // A plane index past the format's last plane is a valid question: plane 1 of R8G8B8A8 must
    // answer with the refused plane.
    const ozk_format_plane p = ozk_plane_format(r.info, r.format, r.plane, r.tiling);
    // The message carries plane and generation because several rows repeat a format and differ
    // only in those.
    EXPECT_EQ(r.want_format, p.format) << r.format << " plane " << r.plane << " gfx" << r.info->verx10;
    EXPECT_EQ(r.want_swizzle, p.swizzle) << r.format;
    EXPECT_EQ(r.scale_w, p.scale_w) << r.format;
    EXPECT_EQ(r.scale_h, p.scale_h) << r.format;
  }
  // Buffers of generation 7.0 keep the 48-bit format its images refuse.
  EXPECT_EQ(QSF_FORMAT_R16G16B16_FLOAT, ozk_buffer_format(&kGfx7, VK_FORMAT_R16G16B16_SFLOAT).format);
  EXPECT_EQ(QSF_FORMAT_R8G8B8A8_UNORM, ozk_buffer_format(&kGfx7, VK_FORMAT_R8G8B8A8_UNORM).format);
  EXPECT_EQ(QSF_FORMAT_R8G8B8_UNORM, ozk_buffer_format(&kGfx75, VK_FORMAT_R8G8B8_UNORM).format);
  // Looking up by aspect must find the stencil plane by itself; the answer equals that of the
  // table row above that asks for plane 1 of the same format.
  EXPECT_EQ(QSF_FORMAT_R8_UINT, ozk_plane_format_for_aspect(&kGfx8, VK_FORMAT_D24_UNORM_S8_UINT,
                                                            VK_IMAGE_ASPECT_STENCIL_BIT, VK_IMAGE_TILING_OPTIMAL)
                                    .format);
}

VkFormatFeatureFlags2 features(const korva_device_info &info, VkFormat f, VkImageTiling t) {
  return ozk_format_image_features(&info, f, ozk_format_lookup(f), t, nullptr);
}

// Many expectations come in pairs, one format that has a bit and a close relative that must not,
// so that a rule made too wide fails as well as one made too narrow.
TEST(FormatFeatures, DepthAstcAtomicsAndThreeChannelFormats) {
  // An exact zero: linear depth-stencil images get no features at all, not even transfers.
  EXPECT_EQ(0u, features(kGfx8, VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_TILING_LINEAR));
  const VkFormatFeatureFlags2 ds = features(kGfx8, VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_TILING_OPTIMAL);
  EXPECT_TRUE(ds & VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_DEPTH_COMPARISON_BIT);
  EXPECT_TRUE(ds & VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_FILTER_LINEAR_BIT);
  EXPECT_TRUE(ds & VK_FORMAT_FEATURE_2_DEPTH_STENCIL_ATTACHMENT_BIT);
  // Depth comparison needs a depth aspect, which a stencil-only format lacks.
  EXPECT_FALSE(features(kGfx8, VK_FORMAT_S8_UINT, VK_IMAGE_TILING_OPTIMAL) &
               VK_FORMAT_FEATURE_2_SAMPLED_IMAGE_DEPTH_COMPARISON_BIT);
  // The expectation applies only where the format library reports ASTC sampling on this
  // generation; elsewhere the block is skipped without a failure.
  if (qsf_format_can_sample(&kGfx8, QSF_FORMAT_ASTC_LDR_2D_4X4_FLT16)) {
    // Equality rather than a bit test: a linear ASTC image may be copied but must not gain a
    // sampling bit, even though the hardware can sample the format.
    EXPECT_EQ(VK_FORMAT_FEATURE_2_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_2_TRANSFER_DST_BIT,
              features(kGfx8, VK_FORMAT_ASTC_4x4_UNORM_BLOCK, VK_IMAGE_TILING_LINEAR));
  }
  // Atomics follow the 32-bit integer format; the 16-bit one on the next line must not inherit
  // them.
  EXPECT_TRUE(features(kGfx8, VK_FORMAT_R32_UINT, VK_IMAGE_TILING_OPTIMAL) & VK_FORMAT_FEATURE_2_STORAGE_IMAGE_ATOMIC_BIT);
  EXPECT_FALSE(features(kGfx8, VK_FORMAT_R16_UINT, VK_IMAGE_TILING_OPTIMAL) &
               VK_FORMAT_FEATURE_2_STORAGE_IMAGE_ATOMIC_BIT);
  // A three-channel format keeps rendering and blit destinations only with a four-channel
  // form that has an unused channel.
  const VkFormatFeatureFlags2 rgb = features(kGfx8, VK_FORMAT_R32G32B32_SFLOAT, VK_IMAGE_TILING_OPTIMAL);
  // The wanted answer is computed from the same library queries the rule depends on, so the test
  // stays right whether or not the widened format can render.
  const qsf_format rgbx = qsf_format_widen_rgb_to_rgbx(QSF_FORMAT_R32G32B32_FLOAT);
  // Both sides are booleans and must agree in either direction. The check for UNSUPPORTED comes
  // first so that the render query is never made with it.
  EXPECT_EQ(rgbx != QSF_FORMAT_UNSUPPORTED && qsf_format_can_render(&kGfx8, rgbx),
            (rgb & VK_FORMAT_FEATURE_2_COLOR_ATTACHMENT_BIT) != 0);
  EXPECT_FALSE(rgb & VK_FORMAT_FEATURE_2_HOST_IMAGE_TRANSFER_BIT_EXT);
  // The colour formats of the core get the host-transfer bit with their transfer bits.
  const VkFormatFeatureFlags2 rgba = features(kGfx8, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TILING_OPTIMAL);
  EXPECT_TRUE(rgba & VK_FORMAT_FEATURE_2_HOST_IMAGE_TRANSFER_BIT_EXT);
  EXPECT_TRUE(rgba & VK_FORMAT_FEATURE_2_COLOR_ATTACHMENT_BLEND_BIT);
  // Swizzled formats render but do not blend, nor take storage writes (which would cross the
  // channels the swizzle moves); a swizzle of alpha alone keeps them.
  const VkFormatFeatureFlags2 bgr = features(kGfx8, VK_FORMAT_B5G6R5_UNORM_PACK16, VK_IMAGE_TILING_OPTIMAL);
  // The same bit is present for R8G8B8A8 just above, so it is the moved channels that cost this
  // format its blending.
  EXPECT_FALSE(bgr & VK_FORMAT_FEATURE_2_COLOR_ATTACHMENT_BLEND_BIT);
  for (const korva_device_info *gen : {&kGfx8, &kGfx75})
    for (const VkFormat swizzled : {VK_FORMAT_B5G6R5_UNORM_PACK16, VK_FORMAT_B4G4R4A4_UNORM_PACK16,
                                    VK_FORMAT_B5G5R5A1_UNORM_PACK16})
      EXPECT_FALSE(features(*gen, swizzled, VK_IMAGE_TILING_OPTIMAL) &
                   (VK_FORMAT_FEATURE_2_STORAGE_IMAGE_BIT | VK_FORMAT_FEATURE_2_STORAGE_WRITE_WITHOUT_FORMAT_BIT))
         << swizzled;
  // The counterpart with its channels in place: the same bit sizes as B5G6R5, yet storage writes
  // stay allowed.
  EXPECT_TRUE(features(kGfx8, VK_FORMAT_R5G6B5_UNORM_PACK16, VK_IMAGE_TILING_OPTIMAL) &
              VK_FORMAT_FEATURE_2_STORAGE_WRITE_WITHOUT_FORMAT_BIT);
  // Render targets of generation 7.0 have no channel selects: formats whose surface holds red
  // and blue crossed are no colour attachments there, as they are on 7.5 and 8.
  for (const korva_device_info *gen : {&kGfx8, &kGfx75, &kGfx7})
    for (const VkFormat swizzled : {VK_FORMAT_B5G6R5_UNORM_PACK16, VK_FORMAT_A1B5G5R5_UNORM_PACK16_KHR})
      EXPECT_EQ(gen != &kGfx7, (features(*gen, swizzled, VK_IMAGE_TILING_OPTIMAL) &
                                VK_FORMAT_FEATURE_2_COLOR_ATTACHMENT_BIT) != 0)
         << swizzled << " gfx" << gen->verx10;
  // YCbCr formats: conversion bits, disjoint for multi-planar ones, no rendering or storage.
  const VkFormatFeatureFlags2 nv12 = features(kGfx8, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, VK_IMAGE_TILING_OPTIMAL);
  EXPECT_TRUE(nv12 & VK_FORMAT_FEATURE_2_DISJOINT_BIT);
  EXPECT_TRUE(nv12 & VK_FORMAT_FEATURE_2_COSITED_CHROMA_SAMPLES_BIT);
  EXPECT_TRUE(nv12 & VK_FORMAT_FEATURE_2_VIDEO_DECODE_OUTPUT_BIT_KHR);
  EXPECT_FALSE(nv12 & (VK_FORMAT_FEATURE_2_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_2_STORAGE_IMAGE_BIT));
}

TEST(FormatFeatures, DrmModifiers) {
  // The entry comes from the driver's modifier table; the calls below take the entry, not the
  // modifier number, so a failed lookup ends the test.
  const qsf_drm_modifier_info *linear = qsf_find_drm_modifier_info(QSF_DRM_FORMAT_MOD_LINEAR);
  ASSERT_NE(linear, nullptr);
  const VkFormat f = VK_FORMAT_R8G8B8A8_UNORM;
  EXPECT_NE(0u, ozk_format_image_features_for_modifier(&kGfx8, f, ozk_format_lookup(f), linear));
  // With no modifier entry the answer is an empty feature set. Code that looks up an unlisted
  // modifier relies on this to see it as unsupported.
  EXPECT_EQ(0u, ozk_format_image_features_for_modifier(&kGfx8, f, ozk_format_lookup(f), nullptr));
  // Integer formats have no modifier support; nor do compressed ones.
  EXPECT_EQ(0u, ozk_format_image_features_for_modifier(&kGfx8, VK_FORMAT_R8G8B8A8_UINT,
                                                       ozk_format_lookup(VK_FORMAT_R8G8B8A8_UINT), linear));
  EXPECT_EQ(0u, ozk_format_image_features_for_modifier(&kGfx8, VK_FORMAT_BC1_RGBA_UNORM_BLOCK,
                                                       ozk_format_lookup(VK_FORMAT_BC1_RGBA_UNORM_BLOCK), linear));
  // Two-plane 4:2:0 works, without the disjoint bit.
  const VkFormat nv12 = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
  // The optimal-tiling query for this same format does report the disjoint bit, so its absence
  // here is tied to the modifier path.
  const VkFormatFeatureFlags2 m = ozk_format_image_features_for_modifier(&kGfx8, nv12, ozk_format_lookup(nv12), linear);
  EXPECT_NE(0u, m);
  EXPECT_FALSE(m & VK_FORMAT_FEATURE_2_DISJOINT_BIT);
}

// Device descriptions handed to make_device. Tests pick the generation through them, so
// expectations that hold on 7.5 alone must use the second one.
const char kGen8[] = "[device]\ndescription = vmr_gt2\n";
const char kGen75[] = "[device]\ndescription = tfl_gt2\ncmd_parser_version = 9\n";

class Resources : public device_fixture {
 protected:
  // Resets the output before the query but carries its pNext over, so results of an earlier call
  // cannot leak into the next check while a chained structure stays attached. The old pNext is
  // read here, so the caller must have initialised the structure. Needs make_device first, since
  // it uses the first physical device.
  VkResult image_props(const VkPhysicalDeviceImageFormatInfo2 &in, VkImageFormatProperties2 *out) {
    *out = {VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2, out->pNext};
    return fn<PFN_vkGetPhysicalDeviceImageFormatProperties2>("vkGetPhysicalDeviceImageFormatProperties2")(pdevs[0],
                                                                                                           &in, out);
  }
};

// Only the pointer in next is stored, so a chained structure must outlive the query made with the
// result.
VkPhysicalDeviceImageFormatInfo2 image_info(VkFormat f, VkImageType type, VkImageTiling tiling, VkImageUsageFlags usage,
                                            VkImageCreateFlags flags = 0, const void *next = nullptr) {
  VkPhysicalDeviceImageFormatInfo2 in = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2, next};
  in.format = f;
  in.type = type;
  in.tiling = tiling;
  in.usage = usage;
  in.flags = flags;
  return in;
}

TEST_F(Resources, ImageFormatPropertiesLimitsAndRefusals) {
  // Stops on failure, because image_props indexes the physical device list.
  ASSERT_EQ(VK_SUCCESS, make_device(kGen8));
  VkImageFormatProperties2 out = {};
  ASSERT_EQ(VK_SUCCESS, image_props(image_info(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
                                               VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT),
                                    &out));
  EXPECT_EQ(16384u, out.imageFormatProperties.maxExtent.width);
  // A full chain for 16384 texels: 16384 is 2 to the 14th, and halving down to 1 gives 14 further
  // levels, 15 in total.
  EXPECT_EQ(15u, out.imageFormatProperties.maxMipLevels);
  EXPECT_EQ(2048u, out.imageFormatProperties.maxArrayLayers);
  // A mask, not a count: 15 is 1 + 2 + 4 + 8, meaning 1, 2, 4 and 8 samples.
  EXPECT_EQ(15u, out.imageFormatProperties.sampleCounts);
  EXPECT_EQ(1ull << 31, out.imageFormatProperties.maxResourceSize);
  // Storage usage keeps one sample.
  ASSERT_EQ(VK_SUCCESS, image_props(image_info(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
                                               VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_STORAGE_BIT),
                                    &out));
  // The colour-attachment query above gave 15 for the same format, so the added storage bit alone
  // narrows the mask.
  EXPECT_EQ(1u, out.imageFormatProperties.sampleCounts);
  // Linear 3-D images have one level on these generations.
  ASSERT_EQ(VK_SUCCESS, image_props(image_info(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_3D, VK_IMAGE_TILING_LINEAR,
                                               VK_IMAGE_USAGE_SAMPLED_BIT),
                                    &out));
  EXPECT_EQ(1u, out.imageFormatProperties.maxMipLevels);
  // A 3-D image with a modifier is refused with its message, the output zeroed.
  VkPhysicalDeviceImageDrmFormatModifierInfoEXT mod = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_DRM_FORMAT_MODIFIER_INFO_EXT};
  // The linear modifier is one the format supports in two dimensions, which leaves the image type
  // as the reason for the refusal.
  mod.drmFormatModifier = QSF_DRM_FORMAT_MOD_LINEAR;
  EXPECT_EQ(VK_ERROR_FORMAT_NOT_SUPPORTED,
            image_props(image_info(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_3D, VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT,
                                   VK_IMAGE_USAGE_SAMPLED_BIT, 0, &mod),
                        &out));
  EXPECT_TRUE(has_message("VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT requires VK_IMAGE_TYPE_2D"));
  EXPECT_EQ(0u, out.imageFormatProperties.maxExtent.width);
  // Usage the features do not carry.
  EXPECT_EQ(VK_ERROR_FORMAT_NOT_SUPPORTED,
            image_props(image_info(VK_FORMAT_BC1_RGBA_UNORM_BLOCK, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
                                   VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT),
                        &out));
  // Sampled usage this time, so the refusal comes from the 1-D type: block compression works on
  // two-dimensional blocks.
  EXPECT_EQ(VK_ERROR_FORMAT_NOT_SUPPORTED,
            image_props(image_info(VK_FORMAT_BC1_RGBA_UNORM_BLOCK, VK_IMAGE_TYPE_1D, VK_IMAGE_TILING_OPTIMAL,
                                   VK_IMAGE_USAGE_SAMPLED_BIT),
                        &out));
  // External memory: dma-buf needs linear or modifier tiling.
  VkPhysicalDeviceExternalImageFormatInfo ext = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO};
  ext.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
  VkExternalImageFormatProperties ext_out = {VK_STRUCTURE_TYPE_EXTERNAL_IMAGE_FORMAT_PROPERTIES};
  // image_props keeps pNext, so this structure remains chained for the remaining queries of the
  // test and must live as long as they run.
  out.pNext = &ext_out;
  EXPECT_EQ(VK_ERROR_FORMAT_NOT_SUPPORTED,
            image_props(image_info(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
                                   VK_IMAGE_USAGE_SAMPLED_BIT, 0, &ext),
                        &out));
  EXPECT_TRUE(has_message("VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT requires VK_IMAGE_TILING_LINEAR"));
  // The same external request with only the tiling changed, which shows that the refusal above
  // came from the optimal tiling.
  ASSERT_EQ(VK_SUCCESS, image_props(image_info(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_LINEAR,
                                               VK_IMAGE_USAGE_SAMPLED_BIT, 0, &ext),
                                    &out));
  // Both handle types are listed although only dma-buf was asked about: memory exported as one of
  // them is also compatible with the other.
  EXPECT_EQ(VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT | VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT,
            ext_out.externalMemoryProperties.compatibleHandleTypes);
}

TEST_F(Resources, FormatPropertiesAndModifierLists) {
  ASSERT_EQ(VK_SUCCESS, make_device(kGen8));
  auto get = fn<PFN_vkGetPhysicalDeviceFormatProperties2>("vkGetPhysicalDeviceFormatProperties2");
  VkFormatProperties3 p3 = {VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_3};
  VkFormatProperties2 p = {VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2, &p3};
  get(pdevs[0], VK_FORMAT_R32_UINT, &p);
  EXPECT_TRUE(p.formatProperties.bufferFeatures & VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_ATOMIC_BIT);
  // The older structure has 32-bit flags, so it can hold only the low part of the 64-bit set. The
  // mask keeps 31 bits, which also requires the top bit of the old field to be clear.
  EXPECT_EQ(p3.optimalTilingFeatures & 0x7fffffffu, p.formatProperties.optimalTilingFeatures);
  // This bit lies above the low 32, so only the newer structure can show it.
  EXPECT_TRUE(p3.optimalTilingFeatures & VK_FORMAT_FEATURE_2_HOST_IMAGE_TRANSFER_BIT_EXT);
  get(pdevs[0], VK_FORMAT_UNDEFINED, &p);
  // The OR is zero only when both sets are empty; an undefined format must clear the values left
  // by the previous call.
  EXPECT_EQ(0u, p.formatProperties.optimalTilingFeatures | p.formatProperties.bufferFeatures);
  // The modifier list: the count alone, then a capacity smaller than the count.
  VkDrmFormatModifierPropertiesListEXT list = {VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_EXT};
  // Replaces the chained format properties structure with the list, whose array pointer is still
  // null, so the first call only counts.
  p.pNext = &list;
  get(pdevs[0], VK_FORMAT_R8G8B8A8_UNORM, &p);
  const uint32_t all = list.drmFormatModifierCount;
  // With fewer than two modifiers, a capacity of one less would be zero and the comparison below
  // would check nothing.
  ASSERT_GE(all, 2u);
  std::vector<VkDrmFormatModifierPropertiesEXT> props(all);
  // The array has room for the full count, but the driver is told of one entry less. If the count
  // were 3, it may write two entries and must report 2.
  list.drmFormatModifierCount = all - 1;
  list.pDrmFormatModifierProperties = props.data();
  get(pdevs[0], VK_FORMAT_R8G8B8A8_UNORM, &p);
  EXPECT_EQ(all - 1, list.drmFormatModifierCount);
  uint32_t row = 0;
  // Rebuilds the expected list from the driver's own table, which ends at the INVALID entry.
  // Modifiers without features for this format are skipped, so row advances only on supported
  // ones, and the output must keep the table's order.
  for (const qsf_drm_modifier_info *m = qsf_drm_modifier_table(); m->modifier != QSF_DRM_FORMAT_MOD_INVALID; m++) {
    // The bound is tested first and stops the comparison at the entries that were written: with a
    // count of 3 it checks rows 0 and 1, and the third supported modifier is passed over.
    if (row < all - 1 && ozk_format_image_features_for_modifier(&pdev()->info, VK_FORMAT_R8G8B8A8_UNORM,
                                                                 ozk_format_lookup(VK_FORMAT_R8G8B8A8_UNORM), m)) {
      EXPECT_EQ(m->modifier, props[row++].drmFormatModifier);
    }
  }
}

TEST_F(Resources, ImagesLayOutBindAndDescribeTheirSubresources) {
  ASSERT_EQ(VK_SUCCESS, make_device(kGen8));
  auto create = dfn<PFN_vkCreateImage>("vkCreateImage");
  auto destroy = dfn<PFN_vkDestroyImage>("vkDestroyImage");
  auto reqs = dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements");
  auto layout = dfn<PFN_vkGetImageSubresourceLayout>("vkGetImageSubresourceLayout");
  VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.format = VK_FORMAT_R8G8B8A8_UNORM;
  ci.extent = {64, 32, 1};
  ci.mipLevels = 3;
  ci.arrayLayers = 1;
  ci.samples = VK_SAMPLE_COUNT_1_BIT;
  // Linear tiling makes the subresource layout something the application may rely on, so offsets
  // and pitches can be checked against plain arithmetic.
  ci.tiling = VK_IMAGE_TILING_LINEAR;
  ci.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  VkImage image;
  ASSERT_EQ(VK_SUCCESS, create(vk_device, &ci, nullptr, &image));
  VkMemoryRequirements r;
  reqs(vk_device, image, &r);
  // Level 0 alone takes 64 pixels of 4 bytes on 32 rows, 8192 bytes; the other two levels come on
  // top.
  EXPECT_GE(r.size, 64u * 4 * 32);
  EXPECT_NE(0u, r.alignment);
  // One bit for each memory type of the device, so the image may go into any of them: with three
  // types the mask is 7.
  EXPECT_EQ((1u << pdev()->memory.type_count) - 1, r.memoryTypeBits);
  VkImageSubresource sub = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
  VkSubresourceLayout l0, l1;
  layout(vk_device, image, &sub, &l0);
  sub.mipLevel = 1;
  layout(vk_device, image, &sub, &l1);
  EXPECT_EQ(0u, l0.offset);
  // At least 64 pixels of 4 bytes; alignment may make a row longer, hence no exact value.
  EXPECT_GE(l0.rowPitch, 256u);
  EXPECT_GT(l1.offset, l0.offset);
  // Level 1 is 32 by 16 texels. It shares the row pitch of level 0, so its size is 16 full rows
  // even though its own texels fill only part of them.
  EXPECT_EQ(l0.rowPitch * 16, l1.size);
  destroy(vk_device, image, nullptr);

  // A disjoint two-plane image: each plane binding on its own.
  ci.format = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
  // The create info is reused from the linear image, so the fields that differ are overwritten
  // here and the extent, layer count and sample count carry over.
  ci.flags = VK_IMAGE_CREATE_DISJOINT_BIT;
  ci.mipLevels = 1;
  ci.tiling = VK_IMAGE_TILING_OPTIMAL;
  ci.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
  ASSERT_EQ(VK_SUCCESS, create(vk_device, &ci, nullptr, &image));
  auto reqs2 = dfn<PFN_vkGetImageMemoryRequirements2>("vkGetImageMemoryRequirements2");
  VkDeviceSize sizes[2];
  for (uint32_t p = 0; p < 2; p++) {
    VkImagePlaneMemoryRequirementsInfo plane = {VK_STRUCTURE_TYPE_IMAGE_PLANE_MEMORY_REQUIREMENTS_INFO};
    // For a disjoint image the requirements are asked plane by plane; the plane's aspect bit says
    // which one is meant.
    plane.planeAspect = p ? VK_IMAGE_ASPECT_PLANE_1_BIT : VK_IMAGE_ASPECT_PLANE_0_BIT;
    VkImageMemoryRequirementsInfo2 info = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2, &plane, image};
    VkMemoryRequirements2 out = {VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2};
    reqs2(vk_device, &info, &out);
    sizes[p] = out.memoryRequirements.size;
  }
  EXPECT_GT(sizes[0], 0u);
  EXPECT_GT(sizes[1], 0u);
  // The API does not report which binding a plane uses, so the driver's record behind the handle
  // is read. The pointer is good only until the image is destroyed.
  const ozk_image_obj *obj = ozk_image_from_handle(image);
  // In a disjoint image the second plane has a binding slot of its own, which is what allows it to
  // be bound separately below.
  EXPECT_EQ(OZK_IMAGE_BINDING_PLANE_1, obj->planes[1].primary_surface.memory_range.binding);
  // Binding the planes records each plane's buffer object and offset.
  auto alloc = dfn<PFN_vkAllocateMemory>("vkAllocateMemory");
  auto free_mem = dfn<PFN_vkFreeMemory>("vkFreeMemory");
  VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = 1 << 20;
  VkDeviceMemory mem;
  ASSERT_EQ(VK_SUCCESS, alloc(vk_device, &ai, nullptr, &mem));
  VkBindImagePlaneMemoryInfo bp[2] = {{VK_STRUCTURE_TYPE_BIND_IMAGE_PLANE_MEMORY_INFO, nullptr, VK_IMAGE_ASPECT_PLANE_0_BIT},
                                      {VK_STRUCTURE_TYPE_BIND_IMAGE_PLANE_MEMORY_INFO, nullptr, VK_IMAGE_ASPECT_PLANE_1_BIT}};
  // One allocation of 1 MiB serves both planes: plane 0 starts at 0 and plane 1 halfway, at
  // 524288. Different offsets make a mix-up of the planes visible.
  VkBindImageMemoryInfo bind[2] = {{VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_INFO, &bp[0], image, mem, 0},
                                   {VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_INFO, &bp[1], image, mem, 1 << 19}};
  EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkBindImageMemory2>("vkBindImageMemory2")(vk_device, 2, bind));
  EXPECT_EQ(uint64_t(1) << 19, obj->bindings[OZK_IMAGE_BINDING_PLANE_1].address.offset);
  // Plane 0 is bound at offset 0, which a record never bound could also show, so its buffer object
  // is checked instead.
  EXPECT_NE(nullptr, obj->bindings[OZK_IMAGE_BINDING_PLANE_0].address.bo);
  destroy(vk_device, image, nullptr);
  free_mem(vk_device, mem, nullptr);
}

// The create info points to ex, and ex points to plane, so editing either one changes what the
// next create call sees without relinking anything.
TEST_F(Resources, ImageRefusalsAndShadowSurfaces) {
  ASSERT_EQ(VK_SUCCESS, make_device(kGen75));
  auto create = dfn<PFN_vkCreateImage>("vkCreateImage");
  auto destroy = dfn<PFN_vkDestroyImage>("vkDestroyImage");
  VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.format = VK_FORMAT_R8G8B8A8_UNORM;
  ci.extent = {64, 64, 1};
  ci.mipLevels = 1;
  ci.arrayLayers = 1;
  ci.samples = VK_SAMPLE_COUNT_1_BIT;
  ci.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
  ci.tiling = VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT;
  VkSubresourceLayout plane = {};
  VkImageDrmFormatModifierExplicitCreateInfoEXT ex = {VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT};
  ex.drmFormatModifier = QSF_DRM_FORMAT_MOD_LINEAR;
  ex.drmFormatModifierPlaneCount = 1;
  ex.pPlaneLayouts = &plane;
  ci.pNext = &ex;
  VkImage image;
  EXPECT_EQ(VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT, create(vk_device, &ci, nullptr, &image));
  // The message names the array index and field, and proves that the zero pitch was the cause,
  // since the same error code is used for the other refusals below.
  EXPECT_TRUE(has_message("pPlaneLayouts[0]::rowPitch is 0"));
  // An unknown modifier is refused instead of read.
  plane.rowPitch = 256;
  // The row pitch is now 256, enough for 64 pixels of 4 bytes, so the modifier is the remaining
  // reason to refuse.
  ex.drmFormatModifier = 0x00ab000000000001ull;
  EXPECT_EQ(VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT, create(vk_device, &ci, nullptr, &image));
  // X-tiled: the surface is aligned to its tiles.
  ex.drmFormatModifier = qsf_drm_vendor_modifier(1);
  // Twice the 256 bytes that a row needs. The driver must take the given pitch over instead of
  // computing its own, which is checked further down.
  plane.rowPitch = 512;
  plane.offset = 4096;
  ASSERT_EQ(VK_SUCCESS, create(vk_device, &ci, nullptr, &image));
  // The alignment is taken from an accepted image rather than written as a constant, and copied
  // out before the image is destroyed.
  const uint32_t alignment = ozk_image_from_handle(image)->planes[0].primary_surface.surf.alignment_bytes;
  destroy(vk_device, image, nullptr);
  // With an alignment of 1, half of it would be 0 and the offset below would not change, so the
  // refusal could not be provoked.
  ASSERT_GT(alignment, 1u);
  // Half an alignment step past a valid offset: with an alignment of 4096 this would be 6144.
  plane.offset = 4096 + alignment / 2;
  EXPECT_EQ(VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT, create(vk_device, &ci, nullptr, &image));
  EXPECT_TRUE(has_message("offset is misaligned"));
  // Back to the offset accepted before; success here shows that the offset alone caused the
  // refusal.
  plane.offset = 4096;
  ASSERT_EQ(VK_SUCCESS, create(vk_device, &ci, nullptr, &image));
  EXPECT_EQ(512u, ozk_image_from_handle(image)->planes[0].primary_surface.surf.row_pitch_bytes);
  EXPECT_EQ(QSF_TILING_X, ozk_image_from_handle(image)->planes[0].primary_surface.surf.tiling);
  // The offset of an explicit plane layout becomes the start of the plane's memory range, so it
  // counts from the memory the image is bound to.
  EXPECT_EQ(4096u, ozk_image_from_handle(image)->planes[0].primary_surface.memory_range.offset);
  destroy(vk_device, image, nullptr);
  // A sampled stencil image on generation 7.5 carries a shadow surface.
  ci.pNext = nullptr;
  // The modifier structure is unchained just above, as it belongs only to modifier tiling.
  ci.tiling = VK_IMAGE_TILING_OPTIMAL;
  ci.format = VK_FORMAT_S8_UINT;
  ci.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  ASSERT_EQ(VK_SUCCESS, create(vk_device, &ci, nullptr, &image));
  EXPECT_NE(0u, ozk_image_from_handle(image)->planes[0].shadow_surface.memory_range.size);
  destroy(vk_device, image, nullptr);
  // Block-texel-view-compatible images have a linear main surface and a shadow.
  ci.format = VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
  // Vulkan requires the mutable-format flag whenever block-texel views are requested.
  ci.flags = VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT | VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT |
             VK_IMAGE_CREATE_EXTENDED_USAGE_BIT;
  ci.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
  ASSERT_EQ(VK_SUCCESS, create(vk_device, &ci, nullptr, &image));
  // The create info still asks for optimal tiling, so the linear main surface is the driver's
  // choice and the shadow beside it is extra memory.
  EXPECT_EQ(QSF_TILING_LINEAR, ozk_image_from_handle(image)->planes[0].primary_surface.surf.tiling);
  EXPECT_NE(0u, ozk_image_from_handle(image)->planes[0].shadow_surface.memory_range.size);
  destroy(vk_device, image, nullptr);
}

TEST_F(Resources, CreateInfoQueriesLeaveNothingBehind) {
  ASSERT_EQ(VK_SUCCESS, make_device(kGen8));
  VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.format = VK_FORMAT_R8G8B8A8_UNORM;
  ci.extent = {128, 128, 1};
  ci.mipLevels = 1;
  ci.arrayLayers = 1;
  ci.samples = VK_SAMPLE_COUNT_1_BIT;
  ci.tiling = VK_IMAGE_TILING_OPTIMAL;
  ci.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
  // The query holds a pointer to the create info, so the edits made below reach the second call
  // without rebuilding it. No VkImage is created in this test.
  VkDeviceImageMemoryRequirements q = {VK_STRUCTURE_TYPE_DEVICE_IMAGE_MEMORY_REQUIREMENTS, nullptr, &ci};
  VkMemoryRequirements2 out = {VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2};
  auto get = dfn<PFN_vkGetDeviceImageMemoryRequirements>("vkGetDeviceImageMemoryRequirements");
  get(vk_device, &q, &out);
  // 128 by 128 pixels of 4 bytes, 65536 bytes, is the least the image can take.
  EXPECT_GE(out.memoryRequirements.size, 128u * 128 * 4);
  // A create info that cannot be laid out answers zeros.
  VkSubresourceLayout plane = {};
  VkImageDrmFormatModifierExplicitCreateInfoEXT ex = {VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT};
  // The plane layout is all zero, and a row pitch of 0 is refused, which makes the layout fail.
  ex.drmFormatModifierPlaneCount = 1;
  ex.pPlaneLayouts = &plane;
  ci.pNext = &ex;
  ci.tiling = VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT;
  get(vk_device, &q, &out);
  // The command returns nothing, so a failure can only show in the output. The same structure
  // still held the size from the first query, so zero proves that it was overwritten.
  EXPECT_EQ(0u, out.memoryRequirements.size);
}

} // namespace

namespace {

// The three decisions by layout, on an image record made by hand: one aspect of one plane.
struct aux_layout_case {
  // Selects the generation; the 7.0 and 7.5 rows differ in this alone yet expect different fast
  // clears.
  const korva_device_info *info;
  VkImageAspectFlags aspects;
  VkImageUsageFlags usage;
  qsf_aux_usage aux;
  uint32_t samples;
  // Whether the plane may be cleared to colours other than the default. For a CCS colour
  // attachment it moves the wanted kind from DEFAULT_VALUE to ANY.
  bool non_zero;
  // QSF_DRM_FORMAT_MOD_INVALID stands for an image without a modifier.
  uint64_t modifier;
  VkImageLayout layout;
  qsf_aux_usage want_usage;
  // Compared only when aux is not NONE, so rows without auxiliary data may hold any value here.
  qsf_aux_state want_state;
  ozk_fast_clear_kind want_kind;
};

// Zeroes the whole record first, because the caller passes an uninitialised local, then sets the
// fields the cases vary. A decision that starts to read another field will see zero until it is
// set here.
void aux_image(const aux_layout_case &c, ozk_image_obj &image) {
  std::memset(static_cast<void *>(&image), 0, sizeof(image));
  image.vk.aspects = c.aspects;
  image.vk.usage = c.usage;
  image.vk.samples = static_cast<VkSampleCountFlagBits>(c.samples);
  image.vk.drm_format_mod = c.modifier;
  image.n_planes = 1;
  image.planes[0].aux_usage = c.aux;
  image.planes[0].can_fast_clear_non_zero = c.non_zero;
}

} // namespace

// Runs three queries on each case: which auxiliary usage applies in a layout, which state its data
// is in, and which fast clears are allowed. They are tested together because they must agree; for
// example, a layout with no fast clears must not be given a clear colour later.
TEST(AuxByLayout, UsageStateAndFastClearKind) {
  constexpr VkImageAspectFlags C = VK_IMAGE_ASPECT_COLOR_BIT, D = VK_IMAGE_ASPECT_DEPTH_BIT;
  constexpr VkImageUsageFlags RT = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  constexpr VkImageUsageFlags DS_IN = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
  constexpr uint64_t NOMOD = QSF_DRM_FORMAT_MOD_INVALID, CCSMOD = qsf_drm_vendor_modifier(4),
                     XMOD = qsf_drm_vendor_modifier(1);
  constexpr auto GEN = VK_IMAGE_LAYOUT_GENERAL, CAO = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                 SRO = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, UND = VK_IMAGE_LAYOUT_UNDEFINED,
                 PRE = VK_IMAGE_LAYOUT_PREINITIALIZED, PRS = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  constexpr auto NONE = QSF_AUX_USAGE_NONE, CCS = QSF_AUX_USAGE_CCS_D, MCS = QSF_AUX_USAGE_MCS,
                 HIZ = QSF_AUX_USAGE_HIZ;
  constexpr auto PARTIAL = QSF_AUX_STATE_PARTIAL_CLEAR, CCLEAR = QSF_AUX_STATE_COMPRESSED_CLEAR,
                 CNOCLEAR = QSF_AUX_STATE_COMPRESSED_NO_CLEAR, PASS = QSF_AUX_STATE_PASS_THROUGH,
                 INVALID = QSF_AUX_STATE_AUX_INVALID;
  constexpr auto K0 = OZK_FAST_CLEAR_NONE, K1 = OZK_FAST_CLEAR_DEFAULT_VALUE, K2 = OZK_FAST_CLEAR_ANY;
  // Rows are positional and follow the field order of aux_layout_case. The second and third show
  // how to read them: a CCS colour attachment is used with CCS in a partial-clear state, and
  // turning non_zero off changes only the last value, from K2 to K1.
  const aux_layout_case cases[] = {
      // CCS_D is used only while the image is a colour attachment.
      {&kGfx8, C, RT, CCS, 1, true, NOMOD, GEN, NONE, PASS, K0},
      {&kGfx8, C, RT, CCS, 1, true, NOMOD, CAO, CCS, PARTIAL, K2},
      {&kGfx8, C, RT, CCS, 1, false, NOMOD, CAO, CCS, PARTIAL, K1},
      {&kGfx8, C, RT, CCS, 1, true, NOMOD, SRO, NONE, PASS, K0},
      {&kGfx8, C, RT, CCS, 1, true, NOMOD, UND, NONE, INVALID, K0},
      {&kGfx8, C, RT, CCS, 1, true, NOMOD, PRE, NONE, INVALID, K0},
      // MCS in every defined layout; the default colour outside attachments.
      {&kGfx8, C, RT, MCS, 4, true, NOMOD, SRO, MCS, CCLEAR, K1},
      {&kGfx8, C, RT, MCS, 4, true, NOMOD, GEN, MCS, CCLEAR, K1},
      {&kGfx8, C, RT, MCS, 4, true, NOMOD, CAO, MCS, CCLEAR, K2},
      {&kGfx8, C, RT, MCS, 4, false, NOMOD, CAO, MCS, CCLEAR, K1},
      // Multisampled images are never fast-cleared on generation 7.0; on 7.5 they may be.
      {&kGfx7, C, RT, MCS, 4, true, NOMOD, CAO, MCS, CCLEAR, K0},
      {&kGfx75, C, RT, MCS, 4, true, NOMOD, CAO, MCS, CCLEAR, K2},
      // Presentation: the main surface alone unless the modifier tells of an auxiliary plane.
      {&kGfx8, C, RT, CCS, 1, true, NOMOD, PRS, NONE, PASS, K0},
      {&kGfx8, C, RT, CCS, 1, true, XMOD, PRS, NONE, PASS, K0},
      {&kGfx8, C, RT, CCS, 1, true, CCSMOD, PRS, CCS, CNOCLEAR, K0},
      {&kGfx8, C, RT, NONE, 1, true, NOMOD, CAO, NONE, PARTIAL, K0},
      // A depth attachment read as an input attachment in a writable layout is a feedback loop.
      {&kGfx8, D, DS_IN, HIZ, 1, true, NOMOD, GEN, NONE, PASS, K0},
      {&kGfx8, D, DS_IN, HIZ, 1, true, NOMOD, CAO, CCS, PARTIAL, K1},
      {&kGfx8, D, DS_IN, MCS, 4, true, NOMOD, GEN, MCS, CNOCLEAR, K0},
      {&kGfx8, D, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, MCS, 4, true, NOMOD, GEN, MCS, CCLEAR, K1},
  };
  for (const aux_layout_case &c : cases) {
    // Rows have no names, so the inputs are attached to any failure inside the loop body.
    SCOPED_TRACE(testing::Message() << "verx10 " << c.info->verx10 << " aux " << c.aux << " layout " << c.layout
                                    << " samples " << c.samples << " modifier " << c.modifier);
    ozk_image_obj image;
    aux_image(c, image);
    // The cast to a single bit holds because every row names exactly one aspect.
    const auto aspect = static_cast<VkImageAspectFlagBits>(c.aspects);
    EXPECT_EQ(c.want_usage, ozk_aux_usage_for_layout(c.info, &image, aspect, VK_IMAGE_USAGE_SAMPLED_BIT, c.layout));
    // The state describes auxiliary data, so the query is made only for planes that have some.
    if (c.aux != NONE) {
      EXPECT_EQ(c.want_state, ozk_aux_state_for_layout(c.info, &image, aspect, c.layout));
    }
    EXPECT_EQ(c.want_kind, ozk_fast_clear_kind_for_layout(c.info, &image, aspect, c.layout));
    // With "nofc" nothing is fast-cleared; usages and states stay.
    set_debug_flag(KORVA_DEBUG_NOFC, true);
    // K0 is expected for every row, also for those that allowed K1 or K2 a moment ago.
    EXPECT_EQ(K0, ozk_fast_clear_kind_for_layout(c.info, &image, aspect, c.layout));
    EXPECT_EQ(c.want_usage, ozk_aux_usage_for_layout(c.info, &image, aspect, VK_IMAGE_USAGE_SAMPLED_BIT, c.layout));
    // Cleared so that the next row's first checks run without the flag. The checks above are
    // EXPECT, not ASSERT, so a failing one still reaches this line; an early return would leave
    // the flag set for later tests.
    set_debug_flag(KORVA_DEBUG_NOFC, false);
  }
}
