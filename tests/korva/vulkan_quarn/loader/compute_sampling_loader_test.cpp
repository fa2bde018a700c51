// Sampled images, samplers and texel buffers in compute kernels through the real Vulkan loader
// on one generation (the scenario ctest gives): loads, nearest and linear samples at an explicit
// LOD, samples with an offset, texel-buffer loads, gathers (with and without an offset) and,
// where the device reports quad derivative groups, implicit-LOD samples and derivatives, every
// result checked against the host's reading of the texture.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "compute_gather_comp.spv.h"
#include "compute_implicit_lod_comp.spv.h"
#include "compute_implicit_lod_linear_comp.spv.h"
#include "compute_kernel.h"
#include "sampler_arrays_comp.spv.h"
#include "sampler_array_4_comp.spv.h"
#include "sampler_array_8_comp.spv.h"
#include "sampler_array_16_comp.spv.h"
#include "sampler_array_24_comp.spv.h"
#include "sampler_array_17_comp.spv.h"
#include "sampler_array_32_comp.spv.h"
#include "sampler_array_4_frag.spv.h"
#include "sampler_array_16_frag.spv.h"
#include "sampler_array_17_frag.spv.h"
#include "sampler_array_32_frag.spv.h"
#include "sampler_array_cover_vert.spv.h"
#include "descriptor_index_bounds_0_comp.spv.h"
#include "descriptor_index_bounds_0_frag.spv.h"
#include "descriptor_index_bounds_1_comp.spv.h"
#include "descriptor_index_bounds_1_frag.spv.h"
#include "descriptor_index_bounds_2_comp.spv.h"
#include "descriptor_index_bounds_2_frag.spv.h"
#include "descriptor_index_bounds_3_comp.spv.h"
#include "descriptor_index_bounds_3_frag.spv.h"
#include "descriptor_index_bounds_4_comp.spv.h"
#include "descriptor_index_bounds_4_frag.spv.h"
#include "descriptor_index_bounds_5_comp.spv.h"
#include "descriptor_index_bounds_5_frag.spv.h"
#include "descriptor_index_bounds_6_comp.spv.h"
#include "descriptor_index_bounds_6_frag.spv.h"
#include "descriptor_index_bounds_7_comp.spv.h"
#include "descriptor_index_bounds_7_frag.spv.h"
#include <string>
#include "compute_min_lod_comp.spv.h"
#include "compute_query_lod_comp.spv.h"
#include "compute_sampling_comp.spv.h"
#include "transfer_device.h"

namespace {

// The RGBA8 texel at (x, y) of the 4x4 texture, and its value as the sampler returns it.
uint32_t texel(int x, int y)
{
   // The three ramps keep every texel distinct: red steps by 40 along x, green by 40 along y, and
   // blue is 10 times a number that is unique per texel. For (1, 2) that is red 40, green 80, blue
   // 10 * 6 = 60, so 0xff3c5028. The largest channel value, 150 in blue at (3, 3), stays below
   // 256, so no channel spills into the next; a wider texture or a bigger step would have to keep
   // that.
   return uint32_t(40 * x) | uint32_t(40 * y) << 8 | uint32_t(10 * (4 * x + y)) << 16 | 255u << 24;
}

// Splits a packed RGBA8 word into four floats with red from the lowest byte, as the little-endian
// staging copy lays it out. 0xff3c5028 gives 40/255, 80/255, 60/255 and 1. The shift binds tighter
// than the mask, so each channel is shifted down first and masked afterwards.
void unorm(uint32_t t, float out[4])
{
   for (int c = 0; c < 4; c++)
      out[c] = float(t >> (8 * c) & 0xff) / 255.0f;
}

// Does on the host what clamp-to-edge addressing does for a texture four texels wide: -1 becomes 0
// and 4 becomes 3. The gather test also uses it as a bounds test, a coordinate lying outside
// exactly when clamping changes it.
int clamped(int v)
{
   return v < 0 ? 0 : v > 3 ? 3 : v;
}

// Fixture for tests of one kernel reading one 4x4 texture. The handles below are members so that
// TearDown destroys them even when a test stops early at an ASSERT. run_kernel overwrites `view`
// and the kernel on each call, so a test that calls it in a loop destroys the earlier kernel,
// sampler and view first.
class ComputeSampling : public transfer_device {
 protected:
   compute_kernel kernel;
   VkImageView view = VK_NULL_HANDLE;
   // Set only by the test that reads a texel buffer; elsewhere it stays null, and destroying a
   // null handle does nothing in Vulkan.
   VkBufferView texel_view = VK_NULL_HANDLE;
   VkSampler samplers[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
   // The view's component mapping, first level and minimum LOD (VK_EXT_image_view_min_lod's,
   // when not 0).
   VkComponentMapping mapping = {};
   // Read by run_kernel when it creates the view, so these, like the mapping, take effect only if
   // set before that call. base_level must stay below the number of levels passed there, or the
   // unsigned level count computed from it is zero or wraps.
   uint32_t base_level = 0;
   float min_lod = 0;

   void TearDown() override
   {
      // Without a device there is no function to look up and nothing to destroy. With one, the
      // wait comes first so that nothing still in use is destroyed, and the base's TearDown comes
      // last because every call here needs the device.
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         kernel.destroy();
         for (VkSampler s : samplers)
            dfn<PFN_vkDestroySampler>("vkDestroySampler")(device, s, nullptr);
         dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
         dfn<PFN_vkDestroyBufferView>("vkDestroyBufferView")(device, texel_view, nullptr);
      }
      transfer_device::TearDown();
   }

   // The parameter min_lod hides the member of the same name: here it is the sampler's own minimum
   // LOD, not the view's. With the default maximum LOD of 0 a sample cannot leave the view's first
   // level, so tests that read further levels pass a larger one. A failure is recorded with
   // EXPECT, since ASSERT cannot be used in a function that returns a value, and the null handle
   // is returned.
   VkSampler sampler(VkFilter filter, float max_lod = 0.0f,
                     VkSamplerAddressMode address = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
                     VkSamplerMipmapMode mip = VK_SAMPLER_MIPMAP_MODE_NEAREST, float min_lod = 0.0f)
   {
      VkSamplerCreateInfo ci = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
      ci.magFilter = ci.minFilter = filter;
      ci.mipmapMode = mip;
      ci.addressModeU = ci.addressModeV = ci.addressModeW = address;
      // Matters only with clamp-to-border addressing, where a read outside the texture gives 1 in
      // each channel; the gather test starts its expected value from the same white.
      ci.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
      ci.maxAnisotropy = 1.0f;
      ci.minLod = min_lod;
      ci.maxLod = max_lod;
      VkSampler s = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateSampler>("vkCreateSampler")(device, &ci, nullptr, &s), VK_SUCCESS);
      return s;
   }

   // The 4x4 RGBA8 texture with `levels` levels (level 0 of texel(x, y), the others each of one
   // colour, levels_colour(l)), in the shader-read layout, its view in `view`; a kernel of the
   // SPIR-V with the storage buffer `out` at binding 0 and the texture with `s` at binding 1,
   // dispatched once.
   void run_kernel(const uint32_t *spirv, size_t bytes, uint32_t levels, VkSampler s, VkBuffer out)
   {
      constexpr VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
      const VkImage tex = image(VK_IMAGE_TYPE_2D, format, {4, 4, 1}, levels, 1, VK_IMAGE_USAGE_SAMPLED_BIT);
      ASSERT_NE(tex, VK_NULL_HANDLE);
      VkImageViewCreateInfo vi = loader_kit::colour_view(tex, format);
      // The view starts at base_level and takes all levels after it, so LOD 0 of a sample means
      // image level base_level. With 3 levels and base level 1 the view has 2 levels, and LOD 1
      // reads image level 2.
      vi.subresourceRange.baseMipLevel = base_level;
      vi.subresourceRange.levelCount = levels - base_level;
      vi.components = mapping;
      // Chained only for a minimum above 0, because the structure belongs to an extension that
      // only the minimum-LOD fixture enables; a minimum of 0 would hold nothing back anyway. It is
      // a local, which is enough because the chain is read only during vkCreateImageView.
      VkImageViewMinLodCreateInfoEXT lod = {VK_STRUCTURE_TYPE_IMAGE_VIEW_MIN_LOD_CREATE_INFO_EXT};
      lod.minLod = min_lod;
      if (min_lod > 0)
         vi.pNext = &lod;
      ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vi, nullptr, &view), VK_SUCCESS);
      // Room for the whole mip chain in texels, 16 for level 0, 4 for level 1 and 1 for level 2.
      // It is filled completely even when fewer levels are copied.
      const VkBuffer staging = buffer(4 * 21);
      uint32_t *stage = reinterpret_cast<uint32_t *>(host(staging));
      for (int y = 0; y < 4; y++)
         for (int x = 0; x < 4; x++)
            stage[4 * y + x] = texel(x, y);
      // Words 16 to 19 are the 2x2 level 1 and word 20 is the single texel of level 2.
      // level_colour answers blue for anything but 1, so it must not be asked for level 0, whose
      // texels come from texel().
      for (uint32_t k = 16; k < 21; k++)
         stage[k] = level_colour(k < 20 ? 1 : 2);
      kernel.create(device, spirv, bytes, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER},
                    4);
      // An ASSERT that fails inside a helper returns only from that helper, so the failure has to
      // be looked for here before the half-made kernel is used.
      if (HasFatalFailure())
         return;
      constexpr VkImageLayout read_only = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
      kernel.write_buffer(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, out);
      kernel.write_image(1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, view, s, read_only);
      const VkCommandBuffer cb = begin();
      // The old layout is left at zero, which is VK_IMAGE_LAYOUT_UNDEFINED: the fresh image holds
      // nothing worth keeping. The range spans all levels because each one is the target of a copy
      // below, and a level left out would be written in the wrong layout.
      VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
      b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
      b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      b.image = tex;
      b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, levels, 0, 1};
      b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
      dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                                            VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr,
                                                            1, &b);
      // Side length and byte offset of each level in the staging buffer: 16 texels of 4 bytes put
      // level 1 at 64, and 4 more put level 2 at 80. The tables have three entries, so `levels`
      // may be at most 3.
      const uint32_t extent[3] = {4, 2, 1}, offset[3] = {0, 64, 80};
      for (uint32_t l = 0; l < levels; l++) {
         VkBufferImageCopy r = {};
         r.bufferOffset = offset[l];
         r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, l, 0, 1};
         r.imageExtent = {extent[l], extent[l], 1};
         upload(cb, staging, tex, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, r);
      }
      // The same barrier is turned round for the second transition. It makes the copies finish and
      // become visible before the compute stage reads them, and brings every level into the layout
      // that the descriptor above was written with.
      b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
      b.newLayout = read_only;
      b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
      b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
      dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                                            VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0,
                                                            nullptr, 1, &b);
      // One workgroup produces the results of all 16 invocations that the tests check. The callers
      // read the output buffer as soon as this returns, so they rely on run(cb) not returning
      // before the device is done.
      kernel.bind(cb);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
      run(cb);
   }

   // The one colour of level 1 (green) or 2 (blue) of the mipmapped texture.
   static uint32_t level_colour(uint32_t level) { return level == 1 ? 0xff00ff00u : 0xffff0000u; }
};

// Every invocation stands for one texel and writes five vec4 results in a row, one for each way of
// reading. The same image view is bound twice, once combined with the nearest sampler and once as
// a separate image that is paired with the linear sampler in the kernel.
TEST_F(ComputeSampling, KernelsLoadAndSampleTexturesAndTexelBuffers)
{
   constexpr VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
   const VkImage tex = image(VK_IMAGE_TYPE_2D, format, {4, 4, 1}, 1, 1, VK_IMAGE_USAGE_SAMPLED_BIT);
   ASSERT_NE(tex, VK_NULL_HANDLE);
   const VkImageViewCreateInfo vi = loader_kit::colour_view(tex, format);
   ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vi, nullptr, &view), VK_SUCCESS);
   samplers[0] = sampler(VK_FILTER_NEAREST);
   samplers[1] = sampler(VK_FILTER_LINEAR);
   const VkBuffer staging = buffer(4 * 16);
   const VkBuffer texels = buffer(4 * 16, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT);
   // 16 bytes per vec4, five results, 16 invocations.
   const VkBuffer out = buffer(16 * 5 * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   VkBufferViewCreateInfo bvi = {VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
   bvi.buffer = texels;
   bvi.format = VK_FORMAT_R32_UINT;
   bvi.range = VK_WHOLE_SIZE;
   ASSERT_EQ(dfn<PFN_vkCreateBufferView>("vkCreateBufferView")(device, &bvi, nullptr, &texel_view), VK_SUCCESS);
   uint32_t *stage = reinterpret_cast<uint32_t *>(host(staging));
   uint32_t *elements = reinterpret_cast<uint32_t *>(host(texels));
   for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++) {
         stage[4 * y + x] = texel(x, y);
         // Each element gets its own value, 7000 to 7045 in steps of 3, so reading a neighbour is
         // off by 3 and cannot hide in the tolerance. All of them are small enough to be exact as
         // floats.
         elements[4 * y + x] = 7000u + uint32_t(4 * y + x) * 3u;
      }
   // Bytes of 0xee read as a float of about -3.7e28, far from any expected value, so a result that
   // the kernel did not write fails the comparison instead of passing on leftovers.
   memset(host(out), 0xee, 16 * 5 * 16);
   // The position in this list is the binding number, which the writes below repeat: 0 the output,
   // 1 to 3 the image and sampler forms, 4 the texel buffer.
   kernel.create(device, compute_sampling_comp, sizeof(compute_sampling_comp),
                 {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                  VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_SAMPLER, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER},
                 4);
   if (HasFatalFailure())
      return;
   constexpr VkImageLayout read_only = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
   kernel.write_buffer(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, out);
   kernel.write_image(1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, view, samplers[0], read_only);
   // A separate image takes no sampler and a separate sampler takes no view, hence the null handle
   // in each of these two writes. Binding 3 is the only one with the linear sampler, so the linear
   // result depends on it.
   kernel.write_image(2, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, view, VK_NULL_HANDLE, read_only);
   kernel.write_image(3, VK_DESCRIPTOR_TYPE_SAMPLER, VK_NULL_HANDLE, samplers[1], read_only);
   // A texel-buffer descriptor is given through pTexelBufferView, neither a buffer range nor an
   // image, so it is written directly. The member texel_view has to exist by now, as its address
   // is passed.
   VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
   w.dstSet = kernel.set;
   w.dstBinding = 4;
   w.descriptorCount = 1;
   w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
   w.pTexelBufferView = &texel_view;
   dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 1, &w, 0, nullptr);

   const VkCommandBuffer cb = begin();
   to_layout(cb, tex, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
   VkBufferImageCopy r = {};
   r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
   r.imageExtent = {4, 4, 1};
   upload(cb, staging, tex, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, r);
   // Orders the copy before the kernel's reads and leaves the image in the layout that bindings 1
   // and 2 were written with.
   change_layout(cb, tex, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, read_only,
                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
   kernel.bind(cb);
   dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
   run(cb);

   const float *got = reinterpret_cast<const float *>(host(out));
   const char *const what[5] = {"load", "nearest sample", "linear sample", "sample with an offset", "texel buffer"};
   for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++) {
         // Results lie by invocation, then by kind, then by channel. Channel 1 of the linear
         // sample (k = 2) at texel (1, 2) has i = 9 and is float 4 * (5 * 9 + 2) + 1 = 189.
         const int i = 4 * y + x;
         float want[5][4];
         unorm(texel(x, y), want[0]);
         unorm(texel(x, y), want[1]);
         float corner[4][4];
         // The linear sample is taken at the far corner of the texel, where four texels weigh the
         // same. Bit 0 of k steps in x and bit 1 in y. At (0, 0) red is (0 + 40 + 0 + 40) / 4 =
         // 20; at (3, 3) all four clamp to the one texel, and the mean is its own colour.
         for (int k = 0; k < 4; k++)
            unorm(texel(clamped(x + (k & 1)), clamped(y + (k >> 1))), corner[k]);
         for (int c = 0; c < 4; c++)
            want[2][c] = (corner[0][c] + corner[1][c] + corner[2][c] + corner[3][c]) / 4.0f;
         // The offset moves the sample one texel to the right. At x = 3 it runs off the edge and
         // clamps back, so the last column expects its own colour.
         unorm(texel(clamped(x + 1), y), want[3]);
         // The buffer's format has only a red channel; a fetch fills the others with 0, 0 and 1.
         // Element 9 is thus expected as (7027, 0, 0, 1).
         for (int c = 0; c < 4; c++)
            want[4][c] = c == 0 ? float(7000 + 3 * i) : c == 3 ? 1.0f : 0.0f;
         // Two steps of an 8-bit channel are allowed because filter weights have limited
         // precision. Neighbouring texels differ by 40 in red or green, so a wrong texel still
         // fails.
         for (int k = 0; k < 5; k++)
            for (int c = 0; c < 4; c++)
               EXPECT_NEAR(got[4 * (5 * i + k) + c], want[k][c], 2.0f / 255.0f)
                  << what[k] << " at texel (" << x << ", " << y << "), channel " << c;
      }
}

// Arrays of combined image samplers and of samplers indexed at run time, uniformly within each of
// four workgroups: workgroup w samples the one-texel texture w of four, each of its own colour,
// and a texture outside its edge through sampler w % 2 of two whose border colours differ
// (opaque white, transparent black).
TEST_F(ComputeSampling, ArraysOfSamplersIndexedAtRunTime)
{
   constexpr VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
   // No two colours agree in all channels, and the last also has an alpha below 1, so alpha is
   // checked with something other than full coverage.
   const uint32_t colours[4] = {0xff0000ffu, 0xff00ff00u, 0xffff0000u, 0x80808080u};
   VkImage textures[5];
   VkImageView views[5];
   // The first four textures form the indexed array; the fifth is the one sampled outside its edge
   // to bring out the border colours.
   for (uint32_t t = 0; t < 5; t++) {
      textures[t] = image(VK_IMAGE_TYPE_2D, format, {1, 1, 1}, 1, 1, VK_IMAGE_USAGE_SAMPLED_BIT);
      ASSERT_NE(textures[t], VK_NULL_HANDLE);
      const VkImageViewCreateInfo vi = loader_kit::colour_view(textures[t], format);
      ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vi, nullptr, &views[t]), VK_SUCCESS);
   }
   samplers[0] = sampler(VK_FILTER_NEAREST);
   // Filters and mipmap mode stay at zero, which is nearest for each of them. The samplers are
   // created here rather than through sampler(), which has a fixed border colour.
   VkSamplerCreateInfo ci = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
   ci.addressModeU = ci.addressModeV = ci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
   ci.maxAnisotropy = 1.0f;
   VkSampler borders[2] = {};
   const VkBorderColor border_colours[2] = {VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK};
   for (uint32_t b = 0; b < 2; b++) {
      ci.borderColor = border_colours[b];
      ASSERT_EQ(dfn<PFN_vkCreateSampler>("vkCreateSampler")(device, &ci, nullptr, &borders[b]), VK_SUCCESS);
   }
   const VkBuffer staging = buffer(4 * 5);
   uint32_t *stage = reinterpret_cast<uint32_t *>(host(staging));
   for (uint32_t t = 0; t < 4; t++)
      stage[t] = colours[t];
   // Red, green and blue of this texel are neither 0 nor 1, so reading the texture itself where
   // the border is expected fails for both samplers.
   stage[4] = 0xff123456u;
   // Four workgroups of eight invocations; each invocation writes two vec4s, 32 bytes, the array's
   // texture first and then the border sample.
   const uint32_t invocations = 4 * 8;
   const VkBuffer out = buffer(32 * invocations, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   memset(host(out), 0xee, 32 * invocations);
   // Descriptors per binding: one output, four combined image samplers, one image, two samplers.
   // It must be set before create, which builds the set layout, and must cover the elements
   // written below.
   kernel.counts = {1, 4, 1, 2};
   kernel.create(device, sampler_arrays_comp, sizeof(sampler_arrays_comp),
                 {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                  VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_SAMPLER},
                 4);
   if (HasFatalFailure())
      return;
   constexpr VkImageLayout read_only = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
   kernel.write_buffer(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, out);
   for (uint32_t t = 0; t < 4; t++)
      kernel.write_image(1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, views[t], samplers[0], read_only, t);
   kernel.write_image(2, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, views[4], VK_NULL_HANDLE, read_only);
   for (uint32_t b = 0; b < 2; b++)
      kernel.write_image(3, VK_DESCRIPTOR_TYPE_SAMPLER, VK_NULL_HANDLE, borders[b], read_only, b);

   const VkCommandBuffer cb = begin();
   // Each texture is one texel, so its source is word t of the staging buffer, at byte 4 * t. The
   // second layout change makes the copy visible to the kernel.
   for (uint32_t t = 0; t < 5; t++) {
      to_layout(cb, textures[t], VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      VkBufferImageCopy r = {};
      r.bufferOffset = 4 * t;
      r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      r.imageExtent = {1, 1, 1};
      upload(cb, staging, textures[t], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, r);
      change_layout(cb, textures[t], VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, read_only,
                    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
   }
   kernel.bind(cb);
   dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 4, 1, 1);
   run(cb);

   const float *got = reinterpret_cast<const float *>(host(out));
   for (uint32_t i = 0; i < invocations; i++) {
      // Invocations are stored workgroup by workgroup. Invocation 19 belongs to group 2, so it
      // expects colours[2] and, through sampler 2 % 2 = 0, the white border.
      const uint32_t w = i / 8;
      float want[4];
      unorm(colours[w], want);
      const float border = w % 2 == 0 ? 1.0f : 0.0f;
      for (int c = 0; c < 4; c++) {
         EXPECT_NEAR(got[8 * i + c], want[c], 2.0f / 255.0f) << "invocation " << i << ", texture " << w << ", channel " << c;
         // Compared exactly, since a border of 0 or 1 is returned unfiltered and both are exact
         // floats.
         EXPECT_EQ(got[8 * i + 4 + c], border) << "invocation " << i << ", sampler " << w % 2 << ", channel " << c;
      }
   }
   // These samplers and views are locals that TearDown does not know of, so they are destroyed
   // here, after the run that used them. samplers[0] is a member and is left to TearDown.
   for (VkSampler b : borders)
      dfn<PFN_vkDestroySampler>("vkDestroySampler")(device, b, nullptr);
   for (VkImageView v : views)
      dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, v, nullptr);
}

// Arrays of 4, 16, 17 and 32 combined image samplers (those the device's per-stage sampler limit
// takes) indexed at run time in a kernel and in a fragment shader by a push constant, by a value
// each invocation reads from memory (the same for all of them, where the compiler cannot see
// that), and by each invocation's own index (non-uniform: which element it reads is undefined,
// the device must survive it); odd elements are viewed with their red and blue channels swapped.
class SamplerArrays : public ComputeSampling {
 protected:
   // A member because device_features returns its address to the code that creates the device, and
   // because the tests look in it afterwards to decide whether to skip.
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
   VkRenderPass pass = VK_NULL_HANDLE;
   VkImageView target_view = VK_NULL_HANDLE;
   VkFramebuffer framebuffer = VK_NULL_HANDLE;
   // Collects the shader modules of every fragment pipeline built in a test; they are destroyed
   // together in TearDown, not between rounds.
   std::vector<VkShaderModule> modules;

   const void *device_features() override
   {
      // Asks what the device has, then clears everything but the one feature the fragment tests
      // need, so the device is created with nothing else from this structure turned on. A value of
      // false left here is what makes those tests skip.
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &features);
      const VkBool32 stores = features.features.fragmentStoresAndAtomics;
      features.features = {};
      features.features.fragmentStoresAndAtomics = stores;
      return &features;
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         // The pipeline may have come from make_fragment_pipeline, so it is destroyed here and the
         // handle nulled. Without the null, the base's TearDown, which calls kernel.destroy(),
         // would be handed a pipeline that is already gone.
         dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, kernel.pipeline, nullptr);
         kernel.pipeline = VK_NULL_HANDLE;
         for (VkShaderModule m : modules)
            dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
         dfn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
         dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, target_view, nullptr);
         dfn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
      }
      ComputeSampling::TearDown();
   }

   // The 4x4 target, its render pass and framebuffer.
   void make_target()
   {
      // The load operation is "don't care" since nobody reads the target: the fragment shader's
      // results go to the storage buffer, and the target only gives the triangle 16 pixels to
      // cover.
      const loader_kit::colour_pass_state rp(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
      ASSERT_EQ(dfn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rp.info, nullptr, &pass), VK_SUCCESS);
      const VkImage target =
         image(VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, {4, 4, 1}, 1, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
      ASSERT_NE(target, VK_NULL_HANDLE);
      const VkImageViewCreateInfo vi = loader_kit::colour_view(target, VK_FORMAT_R8G8B8A8_UNORM);
      ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vi, nullptr, &target_view), VK_SUCCESS);
      VkFramebufferCreateInfo fi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
      fi.renderPass = pass;
      fi.attachmentCount = 1;
      fi.pAttachments = &target_view;
      fi.width = fi.height = 4;
      fi.layers = 1;
      ASSERT_EQ(dfn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fi, nullptr, &framebuffer), VK_SUCCESS);
   }

   // A graphics pipeline of one triangle over the target with the fragment shader, in the
   // kernel's layout, in kernel.pipeline.
   void make_fragment_pipeline(const uint32_t *words, size_t bytes)
   {
      // Needs kernel.create first, for the pipeline layout, and make_target, for the render pass.
      // Each module is put in the list as soon as it exists, so it is destroyed even if a later
      // ASSERT leaves the function.
      VkShaderModule vs = VK_NULL_HANDLE, fs = VK_NULL_HANDLE;
      ASSERT_EQ(loader_kit::shader_module(device, sampler_array_cover_vert, sizeof(sampler_array_cover_vert), &vs),
                VK_SUCCESS);
      modules.push_back(vs);
      ASSERT_EQ(loader_kit::shader_module(device, words, bytes, &fs), VK_SUCCESS);
      modules.push_back(fs);
      VkPipelineShaderStageCreateInfo stages[2];
      loader_kit::vertex_fragment_stages(vs, fs, stages);
      loader_kit::target_64_pipeline gp(stages, 2, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, kernel.layout, pass);
      // The viewport and scissor are cut down to the 4x4 target before the pipeline is created, so
      // that the triangle gives one fragment for each of its 16 pixels.
      gp.fixed.viewport = {0, 0, 4, 4, 0, 1};
      gp.fixed.scissor = {{0, 0}, {4, 4}};
      ASSERT_EQ(dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, VK_NULL_HANDLE, 1, &gp.info,
                                                                                nullptr, &kernel.pipeline),
                VK_SUCCESS);
   }

   // Records into cb the kernel's dispatch of `groups` groups, or one triangle over the target
   // with the fragment pipeline, the set bound and `push_bytes` of push constants given.
   void record_work(VkCommandBuffer cb, bool fragment, const void *push, uint32_t push_bytes, uint32_t groups)
   {
      // Each path uses only part of the arguments: a kernel takes its push constants through
      // bind_with and ignores push_bytes, and a draw ignores the number of groups, as the target's
      // size fixes how many invocations there are.
      if (!fragment) {
         kernel.bind_with(cb, push);
         dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, groups, 1, 1);
         return;
      }
      VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
      bi.renderPass = pass;
      bi.framebuffer = framebuffer;
      bi.renderArea = {{0, 0}, {4, 4}};
      dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, kernel.pipeline);
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, kernel.layout,
                                                                  0, 1, &kernel.set, 0, nullptr);
      // The stage flags must be those of the layout's push constant range, so they are taken from
      // kernel.stages, which callers set to the fragment stage before creating the kernel.
      dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, kernel.layout, kernel.stages, 0, push_bytes, push);
      // Three vertices without a bound vertex buffer, so the vertex shader has to make the
      // positions by itself.
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
      dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
   }

   void sample_arrays(bool fragment);
};

// Uploads 32 one-texel textures once, then for each array size that fits the device goes through
// three ways to get the index and three elements, building a new pipeline and descriptor set each
// time. The fragment form writes a storage buffer from the fragment stage, so callers check that
// feature first.
void SamplerArrays::sample_arrays(bool fragment)
{
   constexpr VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
   VkPhysicalDeviceProperties props;
   ifn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(pdev, &props);
   // The two tables list the same sizes in the same order, and one loop variable indexes whichever
   // is in use. The largest size must not exceed n_max, the number of textures made below.
   const struct {
      uint32_t count;
      const uint32_t *spirv;
      size_t bytes;
   } kernels[] = {{4, sampler_array_4_comp, sizeof(sampler_array_4_comp)},
                  {16, sampler_array_16_comp, sizeof(sampler_array_16_comp)},
                  {17, sampler_array_17_comp, sizeof(sampler_array_17_comp)},
                  {32, sampler_array_32_comp, sizeof(sampler_array_32_comp)}},
     fragment_shaders[] = {{4, sampler_array_4_frag, sizeof(sampler_array_4_frag)},
                           {16, sampler_array_16_frag, sizeof(sampler_array_16_frag)},
                           {17, sampler_array_17_frag, sizeof(sampler_array_17_frag)},
                           {32, sampler_array_32_frag, sizeof(sampler_array_32_frag)}};
   if (fragment)
      make_target();
   ASSERT_FALSE(HasFatalFailure());
   samplers[0] = sampler(VK_FILTER_NEAREST);
   constexpr uint32_t n_max = 32;
   // A kernel's two workgroups of 16, or the target's 16 pixels.
   const uint32_t invocations = fragment ? 16 : 32;
   VkImage textures[n_max];
   VkImageView views[n_max] = {};
   // Gives each element its own colour: t = 5 has red 40, green 215 and blue 105. At t = 31 red is
   // 248 and green 7, so all channels still fit in a byte, but 8 * t would overflow from t = 32
   // on.
   auto colour = [](uint32_t t) { return 0xff000000u | (8 * t) | (255 - 8 * t) << 8 | (100 + t) << 16; };
   for (uint32_t t = 0; t < n_max; t++) {
      textures[t] = image(VK_IMAGE_TYPE_2D, format, {1, 1, 1}, 1, 1, VK_IMAGE_USAGE_SAMPLED_BIT);
      ASSERT_NE(textures[t], VK_NULL_HANDLE);
      VkImageViewCreateInfo vi = loader_kit::colour_view(textures[t], format);
      // Swapping red and blue in every other view means that an element must arrive with both its
      // texture and its swizzle. Element 5 reads back as red 105, green 215, blue 40; its texture
      // with a neighbour's swizzle would give red 40.
      if (t % 2)
         vi.components = {VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_A};
      ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vi, nullptr, &views[t]), VK_SUCCESS);
   }
   const VkBuffer staging = buffer(4 * n_max);
   uint32_t *stage = reinterpret_cast<uint32_t *>(host(staging));
   for (uint32_t t = 0; t < n_max; t++)
      stage[t] = colour(t);
   constexpr VkImageLayout read_only = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
   {
      // The uploads run on their own before the rounds, so the textures stay in the shader-read
      // layout for all of them. The barrier names all commands as its destination since either a
      // kernel or a fragment shader may read next.
      const VkCommandBuffer cb = begin();
      for (uint32_t t = 0; t < n_max; t++) {
         to_layout(cb, textures[t], VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
         VkBufferImageCopy r = {};
         r.bufferOffset = 4 * t;
         r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
         r.imageExtent = {1, 1, 1};
         upload(cb, staging, textures[t], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, r);
         change_layout(cb, textures[t], VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, read_only,
                       VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_READ_BIT);
      }
      run(cb);
   }
   // The buffer opens with 64 indices of 4 bytes, which the shader reads, followed by one vec4 per
   // invocation.
   const VkBuffer out = buffer(4 * 64 + 16 * invocations, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   for (uint32_t z = 0; z < 4; z++) {
      const auto &shader = fragment ? fragment_shaders[z] : kernels[z];
      // The whole array counts against the limit of samplers in one stage. Vulkan guarantees at
      // least 16, so sizes 4 and 16 run everywhere, and 17 and 32 only where the device takes
      // more.
      if (shader.count > props.limits.maxPerStageDescriptorSamplers)
         continue;
      for (uint32_t how = 0; how < 3; how++)
         for (uint32_t pick : {0u, shader.count - 1, shader.count / 2}) {
            SCOPED_TRACE("array of " + std::to_string(shader.count) + ", index " +
                         (how == 0 ? "pushed" : how == 1 ? "read" : "per invocation") + ", element " +
                         std::to_string(pick));
            // Clears the last round before the next is built, pipeline first and nulled for the
            // same reason as in TearDown. In the first round the handle is null and the call does
            // nothing.
            dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, kernel.pipeline, nullptr);
            kernel.pipeline = VK_NULL_HANDLE;
            kernel.destroy();
            // Counts and stages have to be set between destroy and create, as the new layout is
            // built from them.
            kernel.counts = {1, shader.count};
            kernel.stages = fragment ? VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_COMPUTE_BIT;
            // With no SPIR-V the kernel supplies only the layout and the descriptor set;
            // make_fragment_pipeline then puts the graphics pipeline into kernel.pipeline.
            kernel.create(device, fragment ? nullptr : shader.spirv, shader.bytes,
                          {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER}, 8);
            ASSERT_FALSE(HasFatalFailure());
            if (fragment)
               make_fragment_pipeline(shader.spirv, shader.bytes);
            ASSERT_FALSE(HasFatalFailure());
            kernel.write_buffer(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, out);
            for (uint32_t t = 0; t < shader.count; t++)
               kernel.write_image(1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, views[t], samplers[0], read_only, t);
            uint32_t *index = reinterpret_cast<uint32_t *>(host(out));
            // Covers the whole buffer, indices included, so it has to come before they are
            // written.
            memset(index, 0xee, 4 * 64 + 16 * invocations);
            // For the non-uniform case neighbouring invocations get neighbouring elements,
            // wrapping at the array's size: with 17 elements and pick 16, entry 0 is 16 and entry
            // 1 is 0. Every index stays in range. In the other cases all 64 entries are the same.
            for (uint32_t i = 0; i < 64; i++)
               index[i] = how == 2 ? (pick + i) % shader.count : pick;
            const VkCommandBuffer cb = begin();
            // The first word is the element and the second the way to find it: 0 uses the pushed
            // element, 1 and 2 the indices in the buffer.
            const uint32_t push[2] = {pick, how};
            record_work(cb, fragment, push, sizeof(push), invocations / 16);
            run(cb);
            // Stops the rounds at the first failure of any sort. A mismatch recorded by the checks
            // below also ends the test here, in the round after it.
            if (HasFailure())
               return;
            const float *got = reinterpret_cast<const float *>(host(out)) + 64;
            // Results are compared only for the two uniform ways; with an index per invocation the
            // run just has to complete.
            for (uint32_t i = 0; i < invocations && how < 2; i++) {
               float want[4];
               uint32_t c = colour(pick);
               // Applies the odd views' swizzle to the expected colour: element 15, 0xff738778,
               // becomes 0xff788773. Green and alpha stay where they are.
               if (pick % 2)
                  c = (c & 0xff00ff00u) | (c & 0xff) << 16 | (c >> 16 & 0xff);
               unorm(c, want);
               // Nearest sampling of an 8-bit texel returns its value with hardly any error, so
               // half a step is allowed. That is tight enough to notice blue, which differs by
               // only 1 between neighbouring elements.
               for (int ch = 0; ch < 4; ch++)
                  EXPECT_NEAR(got[4 * i + ch], want[ch], 0.5f / 255.0f) << "invocation " << i << ", channel " << ch;
            }
         }
   }
   for (VkImageView v : views)
      dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, v, nullptr);
}

TEST_F(SamplerArrays, OfEverySizeIndexedAtRunTimeInKernels)
{
   sample_arrays(false);
}

TEST_F(SamplerArrays, OfEverySizeIndexedAtRunTimeInFragmentShaders)
{
   // The field was filled in when the device was created and then trimmed, so it says whether the
   // feature is both present and turned on.
   if (!features.features.fragmentStoresAndAtomics)
      GTEST_SKIP() << "the device has no fragment-stage stores";
   sample_arrays(true);
}

// Arrays of four descriptors of every kind that shaders index (samplers, sampled images,
// combined image samplers, storage images, uniform and storage buffers, uniform and storage
// texel buffers), in a kernel and in a fragment shader, indexed by a push constant in range
// (each element read back as written) and out of range: at the array's size, one past it, far past it and at -1 as an unsigned index.
// What an index past the array reads is undefined, also with robust buffer access (which bounds
// accesses within a buffer, not the choice of descriptor), but the device must survive it.
class DescriptorIndexBounds : public SamplerArrays {
 protected:
   // Must be set by the time device_features runs, so a derived fixture sets it in its
   // constructor.
   bool robust = false;
   VkPhysicalDeviceVulkan12Features features12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};

   const void *device_features() override
   {
      // Chained so that one query fills both structures. The chain stays in place afterwards, as
      // only features.features is cleared, so the device is created from both.
      features.pNext = &features12;
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &features);
      const VkBool32 uniform_texels = features12.shaderUniformTexelBufferArrayDynamicIndexing,
                     storage_texels = features12.shaderStorageTexelBufferArrayDynamicIndexing;
      // Starts again from an empty structure and puts back only the two texel-buffer bits, so that
      // no other 1.2 feature is enabled by accident.
      features12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
      features12.shaderUniformTexelBufferArrayDynamicIndexing = uniform_texels;
      features12.shaderStorageTexelBufferArrayDynamicIndexing = storage_texels;
      const VkPhysicalDeviceFeatures has = features.features;
      features.features = {};
      features.features.fragmentStoresAndAtomics = has.fragmentStoresAndAtomics;
      features.features.shaderSampledImageArrayDynamicIndexing = has.shaderSampledImageArrayDynamicIndexing;
      features.features.shaderStorageImageArrayDynamicIndexing = has.shaderStorageImageArrayDynamicIndexing;
      features.features.shaderUniformBufferArrayDynamicIndexing = has.shaderUniformBufferArrayDynamicIndexing;
      features.features.shaderStorageBufferArrayDynamicIndexing = has.shaderStorageBufferArrayDynamicIndexing;
      // Ends up true only if the fixture asks for it and the device has it; the robust tests skip
      // on this value. The plain fixture keeps it off even where the device could do it.
      features.features.robustBufferAccess = robust && has.robustBufferAccess;
      return &features;
   }

   void index_past_the_end(bool fragment);
};

// Runs the same work with the one feature changed. gtest constructs a new fixture for each test,
// so the flag is never carried over to the plain tests.
class RobustDescriptorIndexBounds : public DescriptorIndexBounds {
 protected:
   RobustDescriptorIndexBounds() { robust = true; }
};

// Builds four elements of every kind holding the same four colours, then for each kind the device
// can index makes a pipeline and runs it with one index in range and four beyond the array. Only
// the run in range has its values compared.
void DescriptorIndexBounds::index_past_the_end(bool fragment)
{
   constexpr VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
   constexpr uint32_t count = 4, lanes = 16;
   const VkPhysicalDeviceFeatures &f = features.features;
   // One row per kind of descriptor. Where an image or sampler is useless alone, the companion
   // supplies its other half at binding 2. The macro expands to the kernel, the fragment shader
   // and their sizes in the order of the last four fields, so the fields and the macro have to
   // change together. The indexing flags are those the device reported.
   const struct {
      const char *name;
      VkDescriptorType type, companion; // the second binding's (MAX_ENUM for none)
      VkBool32 indexing;
      const uint32_t *comp, *frag;
      size_t comp_bytes, frag_bytes;
   } kinds[] = {
#define OZK_KIND(k) descriptor_index_bounds_##k##_comp, descriptor_index_bounds_##k##_frag, \
                    sizeof(descriptor_index_bounds_##k##_comp), sizeof(descriptor_index_bounds_##k##_frag)
      {"samplers", VK_DESCRIPTOR_TYPE_SAMPLER, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
       f.shaderSampledImageArrayDynamicIndexing, OZK_KIND(0)},
      {"sampled images", VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_SAMPLER,
       f.shaderSampledImageArrayDynamicIndexing, OZK_KIND(1)},
      {"combined image samplers", VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_MAX_ENUM,
       f.shaderSampledImageArrayDynamicIndexing, OZK_KIND(2)},
      {"storage images", VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_MAX_ENUM,
       f.shaderStorageImageArrayDynamicIndexing, OZK_KIND(3)},
      {"uniform buffers", VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_MAX_ENUM,
       f.shaderUniformBufferArrayDynamicIndexing, OZK_KIND(4)},
      {"storage buffers", VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_MAX_ENUM,
       f.shaderStorageBufferArrayDynamicIndexing, OZK_KIND(5)},
      {"uniform texel buffers", VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, VK_DESCRIPTOR_TYPE_MAX_ENUM,
       features12.shaderUniformTexelBufferArrayDynamicIndexing, OZK_KIND(6)},
      {"storage texel buffers", VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, VK_DESCRIPTOR_TYPE_MAX_ENUM,
       features12.shaderStorageTexelBufferArrayDynamicIndexing, OZK_KIND(7)},
#undef OZK_KIND
   };
   if (fragment)
      make_target();
   ASSERT_FALSE(HasFatalFailure());
   samplers[0] = sampler(VK_FILTER_NEAREST);
   // Element t of each array: a 1x1 image of colour(t), or 16 bytes of a buffer holding it.
   auto colour = [](uint32_t t) { return 0xff000000u | (40 * t + 10) | (200 - 40 * t) << 8 | (60 + t) << 16; };
   VkImage textures[count];
   VkImageView views[count] = {};
   const VkBuffer staging = buffer(4 * count);
   uint32_t *stage = reinterpret_cast<uint32_t *>(host(staging));
   // Elements lie 256 bytes apart because that is the largest offset alignment Vulkan lets a
   // device demand for uniform, storage and texel buffers, so the offsets are valid without asking
   // the device.
   const VkBuffer blocks = buffer(256 * count, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   const VkBuffer texels =
      buffer(256 * count, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT);
   VkBufferView texel_views[count] = {};
   const VkCommandBuffer setup = begin();
   for (uint32_t t = 0; t < count; t++) {
      stage[t] = colour(t);
      // The plain buffers hold the colour as four floats, while the texel buffers hold it as one
      // packed word that the view's RGBA8 format converts. All kinds therefore return the same
      // vec4 and share one expected value.
      float *v = reinterpret_cast<float *>(host(blocks) + 256 * t);
      unorm(colour(t), v);
      memcpy(host(texels) + 256 * t, &stage[t], 4);
      VkBufferViewCreateInfo bvi = {VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
      bvi.buffer = texels;
      bvi.format = format;
      bvi.offset = 256 * t;
      bvi.range = 4;
      ASSERT_EQ(dfn<PFN_vkCreateBufferView>("vkCreateBufferView")(device, &bvi, nullptr, &texel_views[t]), VK_SUCCESS);
      textures[t] = image(VK_IMAGE_TYPE_2D, format, {1, 1, 1}, 1, 1,
                          VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT);
      ASSERT_NE(textures[t], VK_NULL_HANDLE);
      const VkImageViewCreateInfo vi = loader_kit::colour_view(textures[t], format);
      ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vi, nullptr, &views[t]), VK_SUCCESS);
      to_layout(setup, textures[t], VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      VkBufferImageCopy r = {};
      r.bufferOffset = 4 * t;
      r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      r.imageExtent = {1, 1, 1};
      upload(setup, staging, textures[t], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, r);
      // The general layout, because the same image is bound both for sampling and as a storage
      // image, and storage images require it. The descriptors below name the same layout.
      change_layout(setup, textures[t], VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_READ_BIT);
   }
   run(setup);
   // The 16 results begin after a 16-byte header, which the host only fills and never reads back.
   const VkBuffer out = buffer(16 + 16 * lanes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   for (const auto &kind : kinds) {
      // Indexing such an array at run time without the feature is not allowed, so the kind is left
      // out with a printed note and the remaining kinds still run.
      if (!kind.indexing) {
         printf("the device does not index arrays of %s dynamically\n", kind.name);
         continue;
      }
      dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, kernel.pipeline, nullptr);
      kernel.pipeline = VK_NULL_HANDLE;
      kernel.destroy();
      std::vector<VkDescriptorType> types = {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kind.type};
      if (kind.companion != VK_DESCRIPTOR_TYPE_MAX_ENUM)
         types.push_back(kind.companion);
      // Covers the output and the tested array. The companion, where there is one, has only its
      // element 0 written.
      kernel.counts = {1, count};
      kernel.stages = fragment ? VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_COMPUTE_BIT;
      const uint32_t *spirv = fragment ? kind.frag : kind.comp;
      const size_t bytes = fragment ? kind.frag_bytes : kind.comp_bytes;
      kernel.create(device, fragment ? nullptr : spirv, bytes, types, 4);
      ASSERT_FALSE(HasFatalFailure()) << kind.name;
      if (fragment)
         make_fragment_pipeline(spirv, bytes);
      ASSERT_FALSE(HasFatalFailure()) << kind.name;
      kernel.write_buffer(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, out);
      for (uint32_t t = 0; t < count; t++) {
         const bool buffers = kind.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER || kind.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
         const bool texel_buffers = kind.type == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER ||
                                    kind.type == VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
         // Three ways to write element t, as Vulkan takes a texel buffer, a plain buffer range and
         // an image or sampler through different fields of the write.
         if (texel_buffers) {
            VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            w.dstSet = kernel.set;
            w.dstBinding = 1;
            w.dstArrayElement = t;
            w.descriptorCount = 1;
            w.descriptorType = kind.type;
            w.pTexelBufferView = &texel_views[t];
            dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 1, &w, 0, nullptr);
         } else if (buffers) {
            // Exposes just the 16 bytes of this element's colour. The structure may be a local
            // since vkUpdateDescriptorSets reads it before returning.
            const VkDescriptorBufferInfo bi = {blocks, 256 * t, 16};
            VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            w.dstSet = kernel.set;
            w.dstBinding = 1;
            w.dstArrayElement = t;
            w.descriptorCount = 1;
            w.descriptorType = kind.type;
            w.pBufferInfo = &bi;
            dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 1, &w, 0, nullptr);
         } else {
            // A plain sampler has no view. For image kinds the sampler is passed along regardless;
            // it counts only for combined image samplers and is ignored by Vulkan for the others.
            kernel.write_image(1, kind.type, kind.type == VK_DESCRIPTOR_TYPE_SAMPLER ? VK_NULL_HANDLE : views[t],
                               samplers[0], VK_IMAGE_LAYOUT_GENERAL, t);
         }
      }
      if (kind.companion != VK_DESCRIPTOR_TYPE_MAX_ENUM)
         kernel.write_image(2, kind.companion, views[0], samplers[0], VK_IMAGE_LAYOUT_GENERAL);
      // With four elements these are 3, 4, 5, 1000 and the unsigned form of -1. The valid index
      // goes first, so the pipeline has produced checked results before any index beyond the array
      // is tried.
      for (uint32_t index : {count - 1, count, count + 1, 1000u, 0xffffffffu}) {
         SCOPED_TRACE(std::string(kind.name) + " indexed at " + std::to_string(index) + " in a " +
                      (fragment ? "fragment shader" : "kernel") + (robust ? " with robust buffer access" : ""));
         memset(host(out), 0xee, 16 + 16 * lanes);
         const VkCommandBuffer cb = begin();
         record_work(cb, fragment, &index, sizeof(index), 1);
         run(cb);
         // Ends the test once something has failed, so later kinds do not run on a device that may
         // already be lost.
         if (HasFailure())
            return;
         // No value is compared for an index beyond the array, as none is defined; getting here
         // without a failure is the whole check.
         if (index >= count)
            continue;
         float want[4];
         // When the samplers are the array, all of them are alike and the image is always the
         // companion, element 0. The expected colour then does not follow the index: red is 10
         // rather than 130 at index 3.
         unorm(colour(kind.type == VK_DESCRIPTOR_TYPE_SAMPLER ? 0 : index), want);
         const float *got = reinterpret_cast<const float *>(host(out) + 16);
         for (uint32_t i = 0; i < lanes; i++)
            for (int ch = 0; ch < 4; ch++)
               EXPECT_NEAR(got[4 * i + ch], want[ch], 0.5f / 255.0f) << "lane " << i << ", channel " << ch;
      }
   }
   for (VkImageView v : views)
      dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, v, nullptr);
   for (VkBufferView v : texel_views)
      dfn<PFN_vkDestroyBufferView>("vkDestroyBufferView")(device, v, nullptr);
}

TEST_F(DescriptorIndexBounds, PastTheEndInKernels)
{
   index_past_the_end(false);
}

TEST_F(DescriptorIndexBounds, PastTheEndInFragmentShaders)
{
   if (!features.features.fragmentStoresAndAtomics)
      GTEST_SKIP() << "the device has no fragment-stage stores";
   index_past_the_end(true);
}

TEST_F(RobustDescriptorIndexBounds, PastTheEndInKernels)
{
   // device_features has already combined the request with the device's support, so false here
   // means the device lacks it.
   if (!features.features.robustBufferAccess)
      GTEST_SKIP() << "the device has no robust buffer access";
   index_past_the_end(false);
}

TEST_F(RobustDescriptorIndexBounds, PastTheEndInFragmentShaders)
{
   if (!features.features.fragmentStoresAndAtomics || !features.features.robustBufferAccess)
      GTEST_SKIP() << "the device has no fragment-stage stores or no robust buffer access";
   index_past_the_end(true);
}

// Push descriptor sets of 8, 16 and 24 combined image samplers (64, 128 and 192 bytes of
// descriptor data on generation 7, where each holds its view's swizzle, which the kernel reads at
// a run-time index as one 16-byte texel), one set ending the last block of the device's dynamic
// state while the dispatch after it takes a block given back before: command buffers of one
// block each, every one pushing sets of 24, 24, 16 and then 8 elements so that its last set ends
// its block, take the blocks in turn until one holds the last of the pool's memory. The device
// must keep, and every dispatch reads the last element its set holds.
class PushedSamplerArrays : public ComputeSampling {
 protected:
   std::vector<const char *> device_extensions() override { return {"VK_KHR_push_descriptor"}; }
};

TEST_F(PushedSamplerArrays, EndingTheCommandBuffersStateBlocks)
{
   constexpr VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
   constexpr VkImageLayout read_only = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
   // A null pointer here would mean the extension's command is not available, so this is checked
   // before anything is built.
   const auto push_set = dfn<PFN_vkCmdPushDescriptorSetKHR>("vkCmdPushDescriptorSetKHR");
   ASSERT_NE(push_set, nullptr);
   const struct {
      uint32_t count;
      const uint32_t *spirv;
      size_t bytes;
   } sizes[] = {{8, sampler_array_8_comp, sizeof(sampler_array_8_comp)},
                {16, sampler_array_16_comp, sizeof(sampler_array_16_comp)},
                {24, sampler_array_24_comp, sizeof(sampler_array_24_comp)}};
   // n_max is the largest size: the smaller arrays use the first 8 or 16 of the same 24 views.
   constexpr uint32_t kinds = 3, n_max = 24;
   samplers[0] = sampler(VK_FILTER_NEAREST);
   // Element t shows colour(t), its red and blue swapped for odd t.
   auto colour = [](uint32_t t) { return 0xff000000u | (8 * t) | (255 - 8 * t) << 8 | (100 + t) << 16; };
   VkImageView views[n_max] = {};
   const VkBuffer staging = buffer(4 * n_max);
   uint32_t *stage = reinterpret_cast<uint32_t *>(host(staging));
   const VkCommandBuffer setup = begin();
   for (uint32_t t = 0; t < n_max; t++) {
      stage[t] = colour(t);
      // The image handle is not needed after its upload is recorded; later code reaches the
      // texture through its view.
      const VkImage texture = image(VK_IMAGE_TYPE_2D, format, {1, 1, 1}, 1, 1, VK_IMAGE_USAGE_SAMPLED_BIT);
      ASSERT_NE(texture, VK_NULL_HANDLE);
      VkImageViewCreateInfo vi = loader_kit::colour_view(texture, format);
      if (t % 2)
         vi.components = {VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_A};
      ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vi, nullptr, &views[t]), VK_SUCCESS);
      to_layout(setup, texture, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      VkBufferImageCopy r = {};
      r.bufferOffset = 4 * t;
      r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      r.imageExtent = {1, 1, 1};
      upload(setup, staging, texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, r);
      change_layout(setup, texture, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, read_only,
                    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
   }
   run(setup);
   // A pipeline per size, its set layout a push layout of the output and the array.
   VkDescriptorSetLayout set_layouts[kinds] = {};
   VkPipelineLayout layouts[kinds] = {};
   VkShaderModule modules[kinds] = {};
   VkPipeline pipelines[kinds] = {};
   // These pipelines are built by hand and not with compute_kernel, because their set layout needs
   // the push flag: such a set is never allocated but written straight into the command buffer.
   // The 8 bytes of push constants are the element and the way to index.
   for (uint32_t k = 0; k < kinds; k++) {
      const VkDescriptorSetLayoutBinding bindings[2] = {
         {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
         {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, sizes[k].count, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
      VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      li.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
      li.bindingCount = 2;
      li.pBindings = bindings;
      ASSERT_EQ(dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(device, &li, nullptr,
                                                                                    &set_layouts[k]),
                VK_SUCCESS);
      const VkPushConstantRange range = {VK_SHADER_STAGE_COMPUTE_BIT, 0, 8};
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      pli.setLayoutCount = 1;
      pli.pSetLayouts = &set_layouts[k];
      pli.pushConstantRangeCount = 1;
      pli.pPushConstantRanges = &range;
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layouts[k]),
                VK_SUCCESS);
      ASSERT_EQ(loader_kit::shader_module(device, sizes[k].spirv, sizes[k].bytes, &modules[k]), VK_SUCCESS);
      const VkComputePipelineCreateInfo cpi = loader_kit::compute_info(modules[k], layouts[k]);
      ASSERT_EQ(dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(device, VK_NULL_HANDLE, 1, &cpi,
                                                                              nullptr, &pipelines[k]),
                VK_SUCCESS);
   }
   // Each dispatch writes its 16 results at 256 + 256 * its slot of the output (the first 256
   // bytes of its range hold the indices the kernel may read, unused here).
   constexpr uint32_t command_buffers = 64, per_block = 3 + 27 + 1, slots = command_buffers * (per_block + 1);
   // Each of the 64 rounds has 31 dispatches and each of the 64 spares one, which makes 64 * 32 =
   // 2048 slots of 256 bytes, plus the first 256 bytes that come before slot 0's results.
   const VkBuffer out = buffer(256 + 256 * slots, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   memset(host(out), 0xee, 256 + 256 * slots);
   VkDescriptorImageInfo images[n_max];
   for (uint32_t t = 0; t < n_max; t++)
      images[t] = {samplers[0], views[t], read_only};
   // Remembers, for each slot in recording order, which size was dispatched there. Its length also
   // gives out the next slot, so the spares, recorded first, take slots 0 to 63.
   std::vector<uint32_t> slot_kind;
   // Records one dispatch of size k with everything it needs pushed into cb. The number and order
   // of these calls decide how each command buffer's state fills up, so an extra command in here
   // would move the sets away from the end of the block.
   auto dispatch = [&](VkCommandBuffer cb, uint32_t k) {
      const uint32_t slot = (uint32_t)slot_kind.size();
      slot_kind.push_back(k);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipelines[k]);
      // Ranges of 512 bytes start every 256, so one slot's results lie where the next slot's
      // indices would be. That does no harm because the pushed index is used and the index area is
      // not read. Slot 70 starts at 17920 and writes at 18176.
      const VkDescriptorBufferInfo bi = {out, 256ull * slot, 256 + 256};
      // The destination set stays null, as Vulkan ignores it for pushed descriptors. The writes
      // and what they point to can be locals, since the push call consumes them while recording.
      VkWriteDescriptorSet w[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
      w[0].dstBinding = 0;
      w[0].descriptorCount = 1;
      w[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      w[0].pBufferInfo = &bi;
      w[1].dstBinding = 1;
      w[1].descriptorCount = sizes[k].count;
      w[1].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      w[1].pImageInfo = images;
      push_set(cb, VK_PIPELINE_BIND_POINT_COMPUTE, layouts[k], 0, 2, w);
      // Selects the last element, the one lying at the very end of the pushed set, by the push
      // constant (way 0).
      const uint32_t push[2] = {sizes[k].count - 1, 0};
      dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, layouts[k], VK_SHADER_STAGE_COMPUTE_BIT, 0, 8, push);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
   };
   // One block each, given back one at a time for the dispatch that follows a set ending a block.
   std::vector<VkCommandBuffer> spares;
   for (uint32_t i = 0; i < command_buffers; i++) {
      // Recorded and ended but never submitted: a spare exists only to hold its memory until it is
      // freed.
      const VkCommandBuffer cb = begin();
      dispatch(cb, 0);
      ASSERT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
      spares.push_back(cb);
   }
   for (uint32_t i = 0; i < command_buffers && !HasFailure(); i++) {
      const VkCommandBuffer cb = begin();
      // Sizes 24, 24 and 16, then 27 times 8 and one more 8 after the free, 31 in total. That has
      // to agree with per_block, from which the output buffer's size is computed.
      for (uint32_t k : {2u, 2u, 1u})
         dispatch(cb, k);
      for (uint32_t j = 0; j < 27; j++)
         dispatch(cb, 0);
      // Its set ends the block; the spare's block takes what the dispatch adds.
      dfn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(device, cmd_pool, 1, &spares[i]);
      dispatch(cb, 0);
      run(cb);
   }
   for (uint32_t slot = 0; slot < slot_kind.size() && !HasFailure(); slot++) {
      // The last elements are 7, 15 and 23, all odd, so the red and blue swap below applies to
      // each size and a lost swizzle shows in every slot.
      const uint32_t last = sizes[slot_kind[slot]].count - 1;
      uint32_t c = colour(last);
      if (last % 2)
         c = (c & 0xff00ff00u) | (c & 0xff) << 16 | (c >> 16 & 0xff);
      float want[4];
      unorm(c, want);
      // Results follow the 256 bytes of indices at the start of the slot's range.
      const float *got = reinterpret_cast<const float *>(host(out) + 256 * slot + 256);
      // The spares never ran.
      if (slot < command_buffers)
         continue;
      for (uint32_t i = 0; i < 16; i++)
         for (int ch = 0; ch < 4; ch++)
            EXPECT_NEAR(got[4 * i + ch], want[ch], 0.5f / 255.0f)
               << "slot " << slot << ", invocation " << i << ", channel " << ch;
   }
   // These objects are locals, so they are destroyed here, users before what they were made from:
   // the pipeline, then its module and layouts.
   for (uint32_t k = 0; k < kinds; k++) {
      dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipelines[k], nullptr);
      dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, modules[k], nullptr);
      dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layouts[k], nullptr);
      dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, set_layouts[k], nullptr);
   }
   for (VkImageView v : views)
      dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, v, nullptr);
}

// Gathers at the far corner of each texel: the footprint of texels (x, y) to (x + 1, y + 1),
// clamped to the edge or past it the opaque white border, returned in the order (x, y + 1),
// (x + 1, y + 1), (x + 1, y), (x, y); through a view's component mapping a gather of component
// k gathers the channel the mapping selects for k, or 0 or 1 throughout.
TEST_F(ComputeSampling, KernelsGatherOneChannelOfTheFootprint)
{
   constexpr VkComponentSwizzle R = VK_COMPONENT_SWIZZLE_R, B = VK_COMPONENT_SWIZZLE_B,
                                ZERO = VK_COMPONENT_SWIZZLE_ZERO, ONE = VK_COMPONENT_SWIZZLE_ONE;
   // An empty mapping is the identity, as that swizzle's value is 0. The last case differs from
   // the second only in its addressing, which affects just the footprints that leave the texture.
   const struct {
      const char *name;
      VkComponentMapping mapping;
      bool border;
   } cases[] = {{"identity", {}, false}, {"mapped (b, 0, 1, r)", {B, ZERO, ONE, R}, false},
                {"mapped (b, 0, 1, r) with the border", {B, ZERO, ONE, R}, true}};
   for (const auto &t : cases) {
      SCOPED_TRACE(t.name);
      // run_kernel will make a new kernel and view in the same members, so the previous round's
      // are destroyed first. The samplers are nulled as well, because samplers[1] is not set again
      // and TearDown would destroy it a second time.
      kernel.destroy();
      for (VkSampler &s : samplers) {
         dfn<PFN_vkDestroySampler>("vkDestroySampler")(device, s, nullptr);
         s = VK_NULL_HANDLE;
      }
      dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
      // Has to be set before run_kernel, which builds the view with it.
      mapping = t.mapping;
      samplers[0] = sampler(VK_FILTER_NEAREST, 0.0f,
                            t.border ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
      const VkBuffer out = buffer(16 * 3 * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      memset(host(out), 0xee, 16 * 3 * 16);
      run_kernel(compute_gather_comp, sizeof(compute_gather_comp), 1, samplers[0], out);
      if (HasFatalFailure())
         return;
      const float *got = reinterpret_cast<const float *>(host(out));
      const VkComponentSwizzle selects[4] = {t.mapping.r, t.mapping.g, t.mapping.b, t.mapping.a};
      // The third gather uses a constant offset of -1 in x, so its footprint starts at x - 1 and
      // leaves the texture on the left for x = 0.
      const struct {
         const char *name;
         int component, dx;
      } gathers[3] = {{"component 0", 0, 0}, {"component 2", 2, 0}, {"component 1 one texel to the left", 1, -1}};
      for (int y = 0; y < 4; y++)
         for (int x = 0; x < 4; x++) {
            const int i = 4 * y + x;
            for (int k = 0; k < 3; k++) {
               const int xs[2] = {x + gathers[k].dx, x + 1 + gathers[k].dx}, ys[2] = {y, y + 1};
               // Pairs of positions in xs and ys, in the order a gather returns its four texels:
               // lower left, lower right, upper right, upper left, with y growing downwards.
               const int order[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
               const VkComponentSwizzle sel = selects[gathers[k].component];
               for (int c = 0; c < 4; c++) {
                  // At (3, 3) without an offset the four reads are (3, 4), (4, 4), (4, 3) and (3,
                  // 3). With clamping all four give that last texel; with the border the first
                  // three are white and only the fourth is read from the texture.
                  int tx = xs[order[c][0]], ty = ys[order[c][1]];
                  float value[4] = {1, 1, 1, 1}; // the border
                  const bool outside = tx != clamped(tx) || ty != clamped(ty);
                  if (!t.border || !outside)
                     unorm(texel(clamped(tx), clamped(ty)), value);
                  // The constant swizzles win over whatever was read, border included. The
                  // subtraction works because R, G, B and A are consecutive enumerators, so B - R
                  // is 2, the index of blue. With (b, 0, 1, r), component 0 gives blue, component
                  // 1 gives 0 and component 2 gives 1.
                  const float want = sel == ZERO                          ? 0.0f
                                     : sel == ONE                         ? 1.0f
                                     : sel == VK_COMPONENT_SWIZZLE_IDENTITY ? value[gathers[k].component]
                                                                          : value[sel - R];
                  EXPECT_NEAR(got[4 * (3 * i + k) + c], want, 0.5f / 255.0f)
                     << "gather of " << gathers[k].name << " at texel (" << x << ", " << y << "), component " << c;
               }
            }
         }
   }
}

// Views of the three-level texture (level 0 the pattern, 1 green, 2 blue) with a minimum LOD:
// samples at LOD 0 and 2 take the levels the minimum LOD (an image level) leaves, nearest or
// blending the two around it, and a gather reads the first level at or above it; the sampler's
// minimum LOD holds samples and gathers alike.
class ViewMinLod : public ComputeSampling {
 protected:
   VkPhysicalDeviceImageViewMinLodFeaturesEXT min_lod_features = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_VIEW_MIN_LOD_FEATURES_EXT};
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &min_lod_features};

   std::vector<const char *> device_extensions() override { return {"VK_EXT_image_view_min_lod"}; }
   const void *device_features() override
   {
      // The feature is requested without a query. The structure is already linked behind
      // `features`, whose own core features all stay off.
      min_lod_features.minLod = VK_TRUE;
      return &features;
   }
};

TEST_F(ViewMinLod, SamplesAndGathersKeepToTheViewsLevels)
{
   // Expected levels are image levels. The view's minimum is one too, while the sampler's counts
   // from the view's first level: base level 1 with a view minimum of 1 changes nothing, but with
   // a sampler minimum of 1 it reads image level 2. LOD 2 from base level 1 would be level 3 and
   // is held at 2, the last.
   const struct {
      const char *name;
      uint32_t base;
      float min_lod;
      VkSamplerMipmapMode mip;
      float lod0_level, lod2_level; // the image level (or the blend between two) each sample reads
      uint32_t gather_level;
      float sampler_min_lod = 0; // the sampler's minLod (past the view's first level)
   } cases[] = {
      {"minimum LOD 1", 0, 1.0f, VK_SAMPLER_MIPMAP_MODE_NEAREST, 1, 2, 1},
      {"base level 1, minimum LOD 2", 1, 2.0f, VK_SAMPLER_MIPMAP_MODE_NEAREST, 2, 2, 2},
      {"minimum LOD 1.5, linear", 0, 1.5f, VK_SAMPLER_MIPMAP_MODE_LINEAR, 1.5f, 2, 2},
      {"base level 1, minimum LOD 0.5 below it", 1, 0.5f, VK_SAMPLER_MIPMAP_MODE_NEAREST, 1, 2, 1},
      {"minimum LOD 0, the sampler's 1", 0, 0.0f, VK_SAMPLER_MIPMAP_MODE_NEAREST, 1, 2, 1, 1.0f},
      {"minimum LOD 1, the sampler's 1", 0, 1.0f, VK_SAMPLER_MIPMAP_MODE_NEAREST, 1, 2, 1, 1.0f},
      {"minimum LOD 0, the sampler's 1, linear", 0, 0.0f, VK_SAMPLER_MIPMAP_MODE_LINEAR, 1, 2, 1, 1.0f},
      {"base level 1, the sampler's minimum LOD 1", 1, 0.0f, VK_SAMPLER_MIPMAP_MODE_NEAREST, 2, 2, 2, 1.0f},
      {"base level 1, minimum LOD 1, the sampler's 1", 1, 1.0f, VK_SAMPLER_MIPMAP_MODE_NEAREST, 2, 2, 2, 1.0f},
   };
   for (const auto &t : cases) {
      SCOPED_TRACE(t.name);
      // As in the gather test, the previous round's objects go before run_kernel replaces them.
      kernel.destroy();
      for (VkSampler &sp : samplers) {
         dfn<PFN_vkDestroySampler>("vkDestroySampler")(device, sp, nullptr);
         sp = VK_NULL_HANDLE;
      }
      dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
      base_level = t.base;
      min_lod = t.min_lod;
      // A maximum LOD of 16 is far above the three levels, so at the upper end only the view
      // limits the sample.
      samplers[0] = sampler(VK_FILTER_NEAREST, 16.0f, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, t.mip, t.sampler_min_lod);
      const VkBuffer out = buffer(16 * 3 * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      memset(host(out), 0xee, 16 * 3 * 16);
      run_kernel(compute_min_lod_comp, sizeof(compute_min_lod_comp), 3, samplers[0], out);
      if (HasFatalFailure())
         return;
      const float *got = reinterpret_cast<const float *>(host(out));
      // The texel of an image level under invocation (x, y)'s centre (levels 1 and 2 are of one
      // colour, so a gather there reads it four times).
      auto at_level = [](uint32_t level, int x, int y, float v[4]) {
         // Only level 0 depends on the position; the other two are a single colour.
         unorm(level == 0 ? texel(x, y) : level_colour(level), v);
      };
      for (int y = 0; y < 4; y++)
         for (int x = 0; x < 4; x++) {
            const int i = 4 * y + x;
            const float levels[2] = {t.lod0_level, t.lod2_level};
            for (int k = 0; k < 2; k++) {
               // Splits the expected level into a whole level and a weight for the next. 1.5 is
               // level 1 blended half with level 2, green with blue, so (0, 0.5, 0.5, 1). For
               // level 2 there is no next one, so it is paired with itself and the weight is 0.
               const uint32_t low = (uint32_t)levels[k];
               const float blend = levels[k] - (float)low;
               float a[4], b[4];
               at_level(low, x, y, a);
               at_level(low + 1 < 3 ? low + 1 : low, x, y, b);
               for (int c = 0; c < 4; c++)
                  EXPECT_NEAR(got[4 * (3 * i + k) + c], a[c] + blend * (b[c] - a[c]), 2.0f / 255.0f)
                     << "sample at LOD " << 2 * k << " at texel (" << x << ", " << y << "), channel " << c;
            }
            // The gather is of green, and all four values come from the same level. Every case
            // expects level 1 or 2, where green is 1 or 0, so one wrong level turns the result
            // around completely.
            for (int c = 0; c < 4; c++) {
               float v[4];
               at_level(t.gather_level, x, y, v);
               EXPECT_NEAR(got[4 * (3 * i + 2) + c], v[1], 0.5f / 255.0f)
                  << "gather at texel (" << x << ", " << y << "), component " << c;
            }
         }
   }
}

// Enables quad derivatives in compute shaders if the device has them. device_features asks
// device_extensions whether the extension is there and records the supported groupings in the two
// flags; the tests skip on those, so a device without the extension still starts normally.
class ComputeDerivatives : public ComputeSampling {
 protected:
   bool quads = false, linear = false;
   VkPhysicalDeviceComputeShaderDerivativesFeaturesNV derivatives = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_NV};

   std::vector<const char *> device_extensions() override
   {
      uint32_t n = 0;
      // The usual pair of calls: the first only counts, the second fills the array sized by it.
      ifn<PFN_vkEnumerateDeviceExtensionProperties>("vkEnumerateDeviceExtensionProperties")(pdev, nullptr, &n,
                                                                                          nullptr);
      std::vector<VkExtensionProperties> exts(n);
      ifn<PFN_vkEnumerateDeviceExtensionProperties>("vkEnumerateDeviceExtensionProperties")(pdev, nullptr, &n,
                                                                                          exts.data());
      for (const VkExtensionProperties &e : exts)
         if (strcmp(e.extensionName, "VK_NV_compute_shader_derivatives") == 0)
            return {"VK_NV_compute_shader_derivatives"};
      return {};
   }

   const void *device_features() override
   {
      // Without the extension its feature structure must not be passed on, so nothing is, and both
      // flags stay false.
      if (device_extensions().empty())
         return nullptr;
      // The outer structure is a local that serves the query alone. What is returned is the member
      // behind it, which outlives this call and still carries the bits the device reported, so
      // just those are enabled.
      VkPhysicalDeviceFeatures2 f = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &derivatives};
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &f);
      quads = derivatives.computeDerivativeGroupQuads;
      linear = derivatives.computeDerivativeGroupLinear;
      derivatives.pNext = nullptr;
      return &derivatives;
   }
};

// Implicit-LOD samples pick the level that the quad's derivatives give (0, 1 and 2 for one, two
// and four texels between neighbours), and the derivatives are the differences across the quad.
TEST_F(ComputeDerivatives, ImplicitLodSamplesInQuadsPickTheLevelTheDerivativesGive)
{
   if (!quads)
      GTEST_SKIP() << "the device reports no computeDerivativeGroupQuads";
   // The maximum LOD must reach 2, or the third sample would be held at a lower level than its
   // derivatives give.
   samplers[0] = sampler(VK_FILTER_NEAREST, 2.0f);
   const VkBuffer out = buffer(16 * 4 * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   memset(host(out), 0xee, 16 * 4 * 16);
   run_kernel(compute_implicit_lod_comp, sizeof(compute_implicit_lod_comp), 3, samplers[0], out);
   if (HasFatalFailure())
      return;
   const float *got = reinterpret_cast<const float *>(host(out));
   for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++) {
         const int i = 4 * y + x;
         // The texture is 4 texels wide, so a coordinate step of 0.25 per invocation is one texel
         // and log2(1) = 0 gives level 0. Steps of two and four texels give log2 of 1 and 2, the
         // plain green and blue levels, which no texel of level 0 matches.
         float want[3][4];
         unorm(texel(x, y), want[0]);
         unorm(level_colour(1), want[1]);
         unorm(level_colour(2), want[2]);
         for (int k = 0; k < 3; k++)
            for (int c = 0; c < 4; c++)
               EXPECT_NEAR(got[4 * (4 * i + k) + c], want[k][c], 0.5f / 255.0f)
                  << "sample " << k << " (level " << k << ") at texel (" << x << ", " << y << "), channel " << c;
         // The coordinate moves by one texel, a quarter of the width, along its own axis and not
         // at all along the other.
         const float derivative[4] = {0.25f, 0.0f, 0.0f, 0.25f};
         for (int c = 0; c < 4; c++)
            EXPECT_FLOAT_EQ(got[4 * (4 * i + 3) + c], derivative[c])
               << "derivatives at texel (" << x << ", " << y << "), component " << c;
      }
}

// The same with quads of four consecutive invocations: levels 0 and 1, and derivatives of one
// and two steps of the coordinate.
TEST_F(ComputeDerivatives, ImplicitLodSamplesInLinearQuadsPickTheLevelTheDerivativesGive)
{
   if (!linear)
      GTEST_SKIP() << "the device reports no computeDerivativeGroupLinear";
   samplers[0] = sampler(VK_FILTER_NEAREST, 2.0f);
   const VkBuffer out = buffer(16 * 3 * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   memset(host(out), 0xee, 16 * 3 * 16);
   run_kernel(compute_implicit_lod_linear_comp, sizeof(compute_implicit_lod_linear_comp), 3, samplers[0], out);
   if (HasFatalFailure())
      return;
   const float *got = reinterpret_cast<const float *>(host(out));
   // Invocations lie along one line at a sixteenth of the coordinate each, a quarter of a texel,
   // so four in a row read the same column of row 2: invocation 9 reads texel (2, 2). Steps under
   // one texel have a negative LOD, which is held at level 0.
   for (int i = 0; i < 16; i++) {
      float want[2][4];
      unorm(texel(i / 4, 2), want[0]);
      unorm(level_colour(1), want[1]);
      for (int k = 0; k < 2; k++)
         for (int c = 0; c < 4; c++)
            EXPECT_NEAR(got[4 * (3 * i + k) + c], want[k][c], 0.5f / 255.0f)
               << "sample " << k << " (level " << k << ") of invocation " << i << ", channel " << c;
      // In a quad of four consecutive invocations the horizontal neighbour is one further on and
      // the vertical one two further, hence one and two sixteenths. The second coordinate is
      // constant, so its derivatives are 0.
      const float derivative[4] = {1.0f / 16.0f, 0.0f, 2.0f / 16.0f, 0.0f};
      for (int c = 0; c < 4; c++)
         EXPECT_FLOAT_EQ(got[4 * (3 * i + 2) + c], derivative[c])
            << "derivatives of invocation " << i << ", component " << c;
   }
}

// LOD queries in quads: the second value is the LOD the derivatives give (log2 of the scale),
// the first the level a sample reads: that LOD held within the sampler's minimum and maximum LOD
// and the view's levels, rounded to the nearest level where the levels are not blended.
TEST_F(ComputeDerivatives, LodQueriesInQuadsGiveTheDerivativesLodAndItsClampedLevel)
{
   if (!quads)
      GTEST_SKIP() << "the device reports no computeDerivativeGroupQuads";
   const struct {
      const char *name;
      float min_lod, max_lod;
      VkSamplerMipmapMode mip;
   } cases[] = {
      {"nearest levels", 0.0f, 16.0f, VK_SAMPLER_MIPMAP_MODE_NEAREST},
      {"linear levels", 0.0f, 16.0f, VK_SAMPLER_MIPMAP_MODE_LINEAR},
      {"LODs 0.5 to 1.5", 0.5f, 1.5f, VK_SAMPLER_MIPMAP_MODE_LINEAR},
   };
   for (const auto &t : cases) {
      SCOPED_TRACE(t.name);
      kernel.destroy();
      // This test uses only the first sampler, and both handles are given new objects later in the
      // round, the sampler right below and the view in run_kernel.
      dfn<PFN_vkDestroySampler>("vkDestroySampler")(device, samplers[0], nullptr);
      dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
      VkSamplerCreateInfo ci = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
      ci.magFilter = ci.minFilter = VK_FILTER_NEAREST;
      ci.mipmapMode = t.mip;
      ci.addressModeU = ci.addressModeV = ci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
      ci.maxAnisotropy = 1.0f;
      ci.minLod = t.min_lod;
      ci.maxLod = t.max_lod;
      ASSERT_EQ(dfn<PFN_vkCreateSampler>("vkCreateSampler")(device, &ci, nullptr, &samplers[0]), VK_SUCCESS);
      // Two floats for each of six queries in 16 invocations.
      const VkBuffer out = buffer(8 * 6 * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      memset(host(out), 0xee, 8 * 6 * 16);
      run_kernel(compute_query_lod_comp, sizeof(compute_query_lod_comp), 3, samplers[0], out);
      if (HasFatalFailure())
         return;
      const float *got = reinterpret_cast<const float *>(host(out));
      for (int i = 0; i < 16; i++)
         for (int k = 0; k < 6; k++) {
            // The six queries have LODs -1.4, -0.7, 0, 0.7, 1.4 and 2.1, so they fall below,
            // within and above the three levels. The upper bound is the lower of the sampler's
            // maximum and the last level, 2.
            const float lod = 0.7f * float(k) - 1.4f, top = t.max_lod < 2.0f ? t.max_lod : 2.0f;
            // With the sampler's range of 0.5 to 1.5 the six LODs are held at 0.5, 0.5, 0.5, 0.7,
            // 1.4 and 1.5.
            const float held = lod < t.min_lod ? t.min_lod : lod > top ? top : lod;
            // Nearest mode rounds the held LOD, giving 0, 0, 0, 1, 1 and 2. None of the values
            // lies halfway between two levels, so the check does not depend on how a device rounds
            // a tie.
            const float level = t.mip == VK_SAMPLER_MIPMAP_MODE_NEAREST ? std::floor(held + 0.5f) : held;
            EXPECT_NEAR(got[2 * (6 * i + k)], level, 1.0f / 256) << "level of query " << k << " of invocation " << i;
            // The second value is compared with the LOD before any limit, so it may be negative or
            // above the last level.
            EXPECT_NEAR(got[2 * (6 * i + k) + 1], lod, 1.0f / 256) << "LOD of query " << k << " of invocation " << i;
         }
   }
}

} // namespace
