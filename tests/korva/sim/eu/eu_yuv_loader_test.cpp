// YCbCr textures through the real loader on korva-sim's sampler: 8x4 images of the packed
// 4:2:2 formats (G8B8G8R8_422, B8G8R8G8_422) and of the two-plane 4:2:0 format
// (G8_B8R8_2PLANE_420), uploaded by buffer copies and sampled through a YCbCr conversion
// (midpoint chroma, nearest filters) at every texel's centre, as the RGB identity and as
// BT.709 narrow range, compared with the host's evaluation of the conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sample_lod_comp.spv.h"
#include "sampler_probe_device.h"

namespace {

// Both sizes must stay even: a packed pair covers two texels of a row, and a chroma sample of the
// two-plane format covers a 2x2 block.
constexpr uint32_t W = 8, H = 4;

struct yuv_format {
   const char *name;
   VkFormat format;
   bool two_plane;     // 4:2:0 in a Y plane and a Cb Cr plane, else packed 4:2:2
   // In {1, 0, 3, 2}, for example, Y0 goes to byte 1, Cb to byte 0, Y1 to byte 3 and Cr to byte 2.
   // The two-plane row leaves this zeroed and the test does not read it.
   uint8_t order[4];   // packed: the bytes of Y0, Cb, Y1 and Cr in a pair's word
};

const yuv_format formats[] = {
   {"G8B8G8R8_422", VK_FORMAT_G8B8G8R8_422_UNORM, false, {0, 1, 2, 3}},
   {"B8G8R8G8_422", VK_FORMAT_B8G8R8G8_422_UNORM, false, {1, 0, 3, 2}},
   {"G8_B8R8_2PLANE_420", VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, true, {}},
};

// Adds YCbCr conversions to the probe device. Each call of converting() overwrites the inherited
// set_layout and layout, so the vectors here keep every handle for TearDown.
class YuvOnTheEus : public sampler_probe_device {
 protected:
   // A member rather than a local, because device_features() returns its address and the structure
   // has to outlive that call.
   VkPhysicalDeviceVulkan11Features features11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
   std::vector<VkSamplerYcbcrConversion> conversions;
   std::vector<VkDescriptorSetLayout> set_layouts;
   std::vector<VkPipelineLayout> layouts;

   const void *device_features() override
   {
      features11.samplerYcbcrConversion = VK_TRUE;
      return &features11;
   }

   void TearDown() override
   {
      // Without a device there is nothing to destroy. Otherwise the device is idled first, since
      // Vulkan forbids destroying objects that pending work still uses.
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         for (VkPipeline p : pipelines)
            dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, p, nullptr);
         pipelines.clear();
         for (VkPipelineLayout l : layouts)
            dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, l, nullptr);
         for (VkDescriptorSetLayout l : set_layouts)
            dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, l, nullptr);
         // The loops above have already destroyed these two handles through the vectors, so they
         // are cleared before the base class tears down.
         layout = VK_NULL_HANDLE;
         set_layout = VK_NULL_HANDLE;
         for (VkImageView v : views)
            dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, v, nullptr);
         views.clear();
         for (VkSampler s : samplers)
            dfn<PFN_vkDestroySampler>("vkDestroySampler")(device, s, nullptr);
         samplers.clear();
         // The conversions go last, after the views and samplers that were created with them.
         for (VkSamplerYcbcrConversion c : conversions)
            dfn<PFN_vkDestroySamplerYcbcrConversion>("vkDestroySamplerYcbcrConversion")(device, c, nullptr);
      }
      // The base class runs at the end because the destroy calls above need a live device.
      sampler_probe_device::TearDown();
   }

   // A conversion of the format, its sampler and a probe pipeline with that sampler immutable
   // at binding 0 (the probes at binding 1).
   VkPipeline converting(VkFormat format, VkSamplerYcbcrModelConversion model, VkSamplerYcbcrRange range,
                         VkSamplerYcbcrConversionInfo *info)
   {
      // The caller's info is filled in here and must outlive the call: the sampler below chains
      // it, and image_of() chains it again for the view, as Vulkan wants the same conversion on
      // both.
      VkSamplerYcbcrConversionCreateInfo ci = {VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_CREATE_INFO};
      ci.format = format;
      ci.ycbcrModel = model;
      ci.ycbcrRange = range;
      ci.xChromaOffset = ci.yChromaOffset = VK_CHROMA_LOCATION_MIDPOINT;
      ci.chromaFilter = VK_FILTER_NEAREST;
      VkSamplerYcbcrConversion c = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateSamplerYcbcrConversion>("vkCreateSamplerYcbcrConversion")(device, &ci, nullptr, &c),
                VK_SUCCESS);
      conversions.push_back(c);
      *info = {VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO, nullptr, c};
      VkSamplerCreateInfo si = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
      si.pNext = info;
      // Vulkan ties these filters to the conversion's chroma filter unless the format allows
      // separate ones, so all three are nearest. It also requires clamp-to-edge addressing for a
      // sampler with a conversion.
      si.magFilter = si.minFilter = VK_FILTER_NEAREST;
      si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
      si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
      const VkSampler s = sampler(si);
      // Vulkan requires a sampler with a conversion to be immutable in the set layout. The test
      // therefore binds the view with a null sampler.
      const VkDescriptorSetLayoutBinding bindings[2] = {
         {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, &s},
         {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
      VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      li.bindingCount = 2;
      li.pBindings = bindings;
      EXPECT_EQ(dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(device, &li, nullptr, &set_layout),
                VK_SUCCESS);
      set_layouts.push_back(set_layout);
      const VkPushConstantRange push = {VK_SHADER_STAGE_COMPUTE_BIT, 0, 4};
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      pli.setLayoutCount = 1;
      pli.pSetLayouts = &set_layout;
      pli.pushConstantRangeCount = 1;
      pli.pPushConstantRanges = &push;
      EXPECT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layout), VK_SUCCESS);
      layouts.push_back(layout);
      // The pool is made on the first call and shared by the later ones, while the layouts are new
      // for each conversion.
      if (!pool) {
         const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 64},
                                                {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 64}};
         VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
         pi.maxSets = 64;
         pi.poolSizeCount = 2;
         pi.pPoolSizes = sizes;
         EXPECT_EQ(dfn<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(device, &pi, nullptr, &pool), VK_SUCCESS);
      }
      // The set layout exists, so the probe device builds the pipeline on it.
      return pipeline(sample_lod_comp, sizeof(sample_lod_comp));
   }

   // The image of the format from its planes' bytes (one plane packed, or Y then Cb Cr), and
   // its view through the conversion.
   VkImageView image_of(const yuv_format &f, const std::vector<uint8_t> &luma_or_packed,
                        const std::vector<uint8_t> &chroma, VkSamplerYcbcrConversionInfo *info)
   {
      VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
      ci.imageType = VK_IMAGE_TYPE_2D;
      ci.format = f.format;
      ci.extent = {W, H, 1};
      ci.mipLevels = 1;
      ci.arrayLayers = 1;
      ci.samples = VK_SAMPLE_COUNT_1_BIT;
      ci.tiling = VK_IMAGE_TILING_OPTIMAL;
      ci.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
      VkImage img = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(device, &ci, nullptr, &img), VK_SUCCESS);
      // A failed creation has already been reported by the EXPECT; the null handle lets the
      // caller's ASSERT end the test.
      if (!img)
         return VK_NULL_HANDLE;
      images.push_back(img);
      VkMemoryRequirements req;
      dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, img, &req);
      EXPECT_EQ(dfn<PFN_vkBindImageMemory>("vkBindImageMemory")(device, img, memory, bind_at(req)), VK_SUCCESS);
      // The first plane takes at most 64 bytes (8 x 4 texels of two bytes when packed, 32 bytes
      // for a Y plane), so the chroma at 256 cannot overlap it.
      const VkDeviceSize chroma_at = 256;
      const VkBuffer staging = buffer(chroma_at + chroma.size());
      memcpy(host(staging), luma_or_packed.data(), luma_or_packed.size());
      if (!chroma.empty())
         memcpy((uint8_t *)host(staging) + chroma_at, chroma.data(), chroma.size());
      VkBufferImageCopy r[2] = {};
      // Copies to a two-plane image name one plane each by its aspect, whereas a packed image has
      // just the colour aspect.
      r[0].imageSubresource = {f.two_plane ? VK_IMAGE_ASPECT_PLANE_0_BIT : VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      r[0].imageExtent = {W, H, 1};
      r[1].bufferOffset = chroma_at;
      r[1].imageSubresource = {VK_IMAGE_ASPECT_PLANE_1_BIT, 0, 0, 1};
      // The extent counts the chroma plane's own texels: 4 x 2 pairs of Cb and Cr, 16 bytes. For a
      // packed format this region is filled in but not used, as the copy count below is 1.
      r[1].imageExtent = {W / 2, H / 2, 1};
      const VkCommandBuffer cb = begin();
      // The colour aspect stands for both planes in these barriers, since the image is not created
      // disjoint.
      to_layout(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      dfn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(cb, staging, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                                                f.two_plane ? 2 : 1, r);
      // The second barrier makes the copied texels visible to the compute shader's reads and puts
      // the image in the layout for sampling.
      change_layout(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                    VK_ACCESS_SHADER_READ_BIT);
      run(cb);
      VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      // The view carries the conversion that the pipeline's immutable sampler was made with.
      vi.pNext = info;
      vi.image = img;
      vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
      vi.format = f.format;
      vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      VkImageView v = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vi, nullptr, &v), VK_SUCCESS);
      views.push_back(v);
      return v;
   }
};

// The colour BT.709 narrow range gives for 8-bit Y, Cb and Cr.
void bt709_narrow(double y, double cb, double cr, double rgb[3])
{
   // Narrow range puts luma 16 to 235 on 0 to 1, and chroma 16 to 240 on -0.5 to 0.5 around 128.
   const double l = (y - 16) / 219, b = (cb - 128) / 224, r = (cr - 128) / 224;
   const double kr = 0.2126, kb = 0.0722;
   // Red and blue each add their own scaled colour difference to the luma, with factors 1.5748 and
   // 1.8556. Green follows from the luma being the weighted sum of the three, so it subtracts a
   // share of both. With Cb and Cr at 128 all three equal l.
   rgb[0] = l + (2 - 2 * kr) * r;
   rgb[2] = l + (2 - 2 * kb) * b;
   rgb[1] = l - (2 * kb * (1 - kb) / (1 - kb - kr)) * b - (2 * kr * (1 - kr) / (1 - kb - kr)) * r;
}

TEST_F(YuvOnTheEus, TexelsConvertAsTheHostConvertsThem)
{
   // The fixed seed gives the same texels on each run, so a failure can be repeated.
   uint32_t seed = 77;
   auto next = [&seed](uint32_t lo, uint32_t hi) {
      // The unsigned product wraps, which is well defined. The upper half of the state is reduced
      // to lo to hi with both ends included: 60 to 200 has 141 values.
      seed = seed * 1103515245u + 12345u;
      return (uint8_t)(lo + (seed >> 16) % (hi - lo + 1));
   };
   uint32_t tested = 0;
   for (const yuv_format &f : formats) {
      SCOPED_TRACE(f.name);
      VkFormatProperties fp = {};
      ifn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(pdev, f.format, &fp);
      // Both features are needed: the image is sampled, and converting() asks for midpoint chroma
      // offsets. A format without them is passed over rather than failed.
      if (!(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) ||
          !(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_MIDPOINT_CHROMA_SAMPLES_BIT))
         continue;
      tested++;
      // Values well inside the narrow range, so that the converted colours stay within [0, 1].
      uint8_t y[H][W], cb[H][W], cr[H][W];
      // With Y in 60 to 200 and chroma within 18 of 128, blue runs from about 0.05 to 0.99 and the
      // other two channels stay inside that, so clamping cannot hide an error.
      for (uint32_t j = 0; j < H; j++)
         for (uint32_t i = 0; i < W; i++)
            y[j][i] = next(60, 200);
      // plane1 stays empty for the packed formats, and image_of() then uploads no chroma.
      std::vector<uint8_t> plane0, plane1;
      if (f.two_plane) {
         for (uint32_t j = 0; j < H; j++)
            plane0.insert(plane0.end(), y[j], y[j] + W);
         for (uint32_t j = 0; j < H / 2; j++)
            for (uint32_t i = 0; i < W / 2; i++) {
               // One Cb and one Cr serve a 2x2 block. The plane stores them once, while cb and cr
               // repeat them for each texel so that the comparison can index them like y.
               const uint8_t b = next(110, 146), r = next(110, 146);
               plane1.push_back(b);
               plane1.push_back(r);
               // n / 2 picks the row and n % 2 the column of the block, so n = 3 is its lower
               // right texel.
               for (uint32_t n = 0; n < 4; n++)
                  cb[2 * j + n / 2][2 * i + n % 2] = b, cr[2 * j + n / 2][2 * i + n % 2] = r;
            }
      } else {
         for (uint32_t j = 0; j < H; j++)
            for (uint32_t i = 0; i < W; i += 2) {
               // The two texels of a pair share this chroma and keep a Y each.
               const uint8_t b = next(110, 146), r = next(110, 146);
               cb[j][i] = cb[j][i + 1] = b;
               cr[j][i] = cr[j][i + 1] = r;
               uint8_t word[4];
               // For B8G8R8G8 the word comes out as Cb, Y0, Cr, Y1.
               word[f.order[0]] = y[j][i];
               word[f.order[1]] = b;
               word[f.order[2]] = y[j][i + 1];
               word[f.order[3]] = r;
               plane0.insert(plane0.end(), word, word + 4);
            }
      }
      std::vector<float> in;
      for (uint32_t j = 0; j < H; j++)
         for (uint32_t i = 0; i < W; i++) {
            // A texel's centre lies half a texel in, so texel 0 of a row is at 0.0625. With
            // nearest filters the probe then reads that texel's own Y and the chroma sample
            // covering it, with no blending to account for.
            const float rec[8] = {(i + 0.5f) / W, (j + 0.5f) / H, 0, 0, -1, -1, -1, -1};
            in.insert(in.end(), rec, rec + 8);
         }
      for (const VkSamplerYcbcrModelConversion model :
           {VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709}) {
         const bool identity = model == VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY;
         SCOPED_TRACE(identity ? "RGB identity" : "BT.709 narrow");
         VkSamplerYcbcrConversionInfo info;
         // The conversion has to be made before the image, because this call fills in the info
         // that the view is created with.
         const VkPipeline p = converting(f.format, model, VK_SAMPLER_YCBCR_RANGE_ITU_NARROW, &info);
         const VkImageView view = image_of(f, plane0, plane1, &info);
         ASSERT_NE(view, VK_NULL_HANDLE);
         const std::vector<float> out = run_probes(p, {bound(view, VK_NULL_HANDLE)}, in, 2);
         uint32_t bad = 0;
         for (uint32_t j = 0; j < H; j++)
            for (uint32_t i = 0; i < W; i++) {
               // The identity model leaves the channels unconverted, with Cr in red, Y in green
               // and Cb in blue. The narrow range does not apply to it, so the bytes are just
               // divided by 255.
               double want[4] = {cr[j][i] / 255.0, y[j][i] / 255.0, cb[j][i] / 255.0, 1};
               if (!identity)
                  bt709_narrow(y[j][i], cb[j][i], cr[j][i], want);
               for (uint32_t c = 0; c < 4; c++) {
                  // The probes were added row by row, and each result is eight floats with the
                  // colour in the last four. Texel (3, 2) is probe 19, so its red is out[156].
                  const float got = out[8 * (W * j + i) + 4 + c];
                  // Two 8-bit steps of difference are allowed for rounding. bad counts each
                  // mismatch, but only the first four are printed, which keeps a wholly wrong
                  // image readable.
                  if (std::fabs(got - want[c]) > 2.0 / 255 && bad++ < 4)
                     ADD_FAILURE() << "texel (" << i << ", " << j << ") channel " << c << ": got " << got << ", want "
                                   << want[c];
               }
            }
         EXPECT_EQ(bad, 0u);
      }
   }
   // The test is skipped only when no format was tested; one supported format is enough for a
   // result.
   if (!tested)
      GTEST_SKIP() << "the device samples none of these YCbCr formats with midpoint chroma";
}

} // namespace
