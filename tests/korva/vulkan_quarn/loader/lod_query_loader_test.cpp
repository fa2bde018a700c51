// LOD queries of every sampler kind (1D, 2D, 3D and cube maps, the arrays, the shadow samplers)
// through the real Vulkan loader on one generation (the scenario ctest gives), in a kernel of
// quad derivative groups and in a fragment shader (implicit derivatives across its pixel
// quads): each query's level and LOD against the host's reading of Vulkan's LOD rule.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "loader_kit.h"
#include "lod_queries_comp.spv.h"
#include "lod_queries_frag.spv.h"
#include "lod_queries_vert.spv.h"
#include "transfer_device.h"

namespace {

constexpr uint32_t kinds = 15, queries = 4, positions = 16;

// What a kind's texels are: colours, depths compared with a reference, integers (whose levels
// are never blended).
enum texel_class { colour, shadow, integer };

// A sampler kind: its view and image, the components of the query's coordinates that the LOD
// counts with the extent each is scaled by (a cube face's coordinates move half as fast as the
// direction, on a face N texels wide) and the levels the view holds. A query's coordinates
// hold no layer.
struct sampler_kind {
   const char *name;
   VkImageViewType view_type;
   VkImageType image_type;
   VkExtent3D extent;
   uint32_t layers, levels;
   texel_class texels;
   uint32_t axes;
   float scale[3];
};

constexpr float cube_half = 16; // half the cube maps' width of 32 texels

const sampler_kind sampler_kinds[kinds] = {
   {"1D", VK_IMAGE_VIEW_TYPE_1D, VK_IMAGE_TYPE_1D, {64, 1, 1}, 1, 4, colour, 1, {64}},
   {"1D array", VK_IMAGE_VIEW_TYPE_1D_ARRAY, VK_IMAGE_TYPE_1D, {64, 1, 1}, 3, 4, colour, 1, {64}},
   {"2D", VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_TYPE_2D, {64, 32, 1}, 1, 4, colour, 2, {64, 32}},
   {"2D array", VK_IMAGE_VIEW_TYPE_2D_ARRAY, VK_IMAGE_TYPE_2D, {64, 32, 1}, 3, 4, colour, 2, {64, 32}},
   {"3D", VK_IMAGE_VIEW_TYPE_3D, VK_IMAGE_TYPE_3D, {16, 16, 32}, 1, 4, colour, 3, {16, 16, 32}},
   {"cube", VK_IMAGE_VIEW_TYPE_CUBE, VK_IMAGE_TYPE_2D, {32, 32, 1}, 6, 3, colour, 2, {cube_half, cube_half}},
   {"cube array", VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, VK_IMAGE_TYPE_2D, {32, 32, 1}, 12, 3, colour, 2,
    {cube_half, cube_half}},
   {"1D shadow", VK_IMAGE_VIEW_TYPE_1D, VK_IMAGE_TYPE_1D, {64, 1, 1}, 1, 4, shadow, 1, {64}},
   {"1D array shadow", VK_IMAGE_VIEW_TYPE_1D_ARRAY, VK_IMAGE_TYPE_1D, {64, 1, 1}, 3, 4, shadow, 1, {64}},
   {"2D shadow", VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_TYPE_2D, {64, 32, 1}, 1, 4, shadow, 2, {64, 32}},
   {"2D array shadow", VK_IMAGE_VIEW_TYPE_2D_ARRAY, VK_IMAGE_TYPE_2D, {64, 32, 1}, 3, 4, shadow, 2, {64, 32}},
   {"cube shadow", VK_IMAGE_VIEW_TYPE_CUBE, VK_IMAGE_TYPE_2D, {32, 32, 1}, 6, 3, shadow, 2, {cube_half, cube_half}},
   {"cube array shadow", VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, VK_IMAGE_TYPE_2D, {32, 32, 1}, 12, 3, shadow, 2,
    {cube_half, cube_half}},
   {"2D unsigned integer", VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_TYPE_2D, {64, 32, 1}, 1, 4, integer, 2, {64, 32}},
   {"cube unsigned integer", VK_IMAGE_VIEW_TYPE_CUBE, VK_IMAGE_TYPE_2D, {32, 32, 1}, 6, 3, integer, 2,
    {cube_half, cube_half}},
};

bool is_cube(const sampler_kind &k)
{
   return k.view_type == VK_IMAGE_VIEW_TYPE_CUBE || k.view_type == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
}

// One query's coordinates: origin + dx * x + dy * y at position (x, y), 0 to 3 each.
struct lod_query {
   float origin[4], dx[4], dy[4];
   float lod; // log2 of the footprint's larger axis, in texels of the image's first level
};

// Query q of a kind: a footprint of `rho` texels (below one, between levels, past the view's
// last level) along one counted component in one direction, half that along the next counted
// component in the other, so that the larger axis is the first whichever length rule the LOD
// takes. A cube map's direction stays on its +Z face, around the face's centre.
lod_query query_of(const sampler_kind &k, uint32_t q)
{
   static const float cube_rho[queries] = {0.75f, 1.5f, 3.0f, 6.0f}, rho_of[queries] = {0.75f, 3.0f, 5.0f, 40.0f};
   const float rho = is_cube(k) ? cube_rho[q] : rho_of[q];
   lod_query r = {{0.25f, 0.25f, 0.25f, 0.25f}, {}, {}, std::log2(rho)};
   float *major = q % 2 ? r.dy : r.dx, *minor = q % 2 ? r.dx : r.dy;
   const uint32_t a = q % k.axes, b = (q + 1) % k.axes;
   major[a] += rho / k.scale[a];
   minor[b] += 0.5f * rho / k.scale[b];
   if (is_cube(k)) {
      for (int c = 0; c < 2; c++)
         r.origin[c] = -1.5f * (r.dx[c] + r.dy[c]);
      r.origin[2] = 1.0f;
   }
   return r;
}

// The samplers' mip filter and LOD range (integer kinds take the nearest level whatever the
// mode), and the image level the views start from (the LOD counts that level's texels, and the
// level is relative to it). The range of the third mode holds every LOD between the levels.
struct sampler_mode {
   const char *name;
   VkSamplerMipmapMode mip;
   float min_lod, max_lod;
   uint32_t base_level;
};

const sampler_mode sampler_modes[] = {
   {"levels blended", VK_SAMPLER_MIPMAP_MODE_LINEAR, 0.0f, 16.0f, 0},
   {"nearest level", VK_SAMPLER_MIPMAP_MODE_NEAREST, 0.0f, 16.0f, 0},
   {"LODs 0.25 to 1.75", VK_SAMPLER_MIPMAP_MODE_LINEAR, 0.25f, 1.75f, 0},
   {"views from level 1", VK_SAMPLER_MIPMAP_MODE_LINEAR, 0.0f, 16.0f, 1},
   {"nearest level of views from level 1", VK_SAMPLER_MIPMAP_MODE_NEAREST, 0.0f, 16.0f, 1},
};
constexpr uint32_t base_levels = 2;

class LodQueries : public transfer_device {
 protected:
   bool quads = false;
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
   VkPhysicalDeviceComputeShaderDerivativesFeaturesNV derivatives = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_NV};
   VkPhysicalDeviceFeatures reported = {};
   VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   VkDescriptorPool pool = VK_NULL_HANDLE;
   VkDescriptorSet set = VK_NULL_HANDLE;
   std::vector<VkSampler> samplers;
   std::vector<VkImageView> views;
   VkBuffer params = VK_NULL_HANDLE, out = VK_NULL_HANDLE;
   std::vector<VkShaderModule> modules;
   std::vector<VkPipeline> pipelines;
   VkRenderPass pass = VK_NULL_HANDLE;
   VkImageView target_view = VK_NULL_HANDLE;
   VkFramebuffer framebuffer = VK_NULL_HANDLE;

   bool offers_derivatives()
   {
      uint32_t n = 0;
      const auto list = ifn<PFN_vkEnumerateDeviceExtensionProperties>("vkEnumerateDeviceExtensionProperties");
      list(pdev, nullptr, &n, nullptr);
      std::vector<VkExtensionProperties> all(n);
      list(pdev, nullptr, &n, all.data());
      for (const VkExtensionProperties &e : all)
         if (strcmp(e.extensionName, "VK_NV_compute_shader_derivatives") == 0)
            return true;
      return false;
   }

   std::vector<const char *> device_extensions() override
   {
      if (!offers_derivatives())
         return {};
      return {"VK_NV_compute_shader_derivatives"};
   }

   const void *device_features() override
   {
      features.pNext = offers_derivatives() ? &derivatives : nullptr;
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &features);
      reported = features.features;
      quads = derivatives.computeDerivativeGroupQuads;
      derivatives = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_NV};
      derivatives.computeDerivativeGroupQuads = quads;
      features.features = {};
      features.features.imageCubeArray = reported.imageCubeArray;
      features.features.fragmentStoresAndAtomics = reported.fragmentStoresAndAtomics;
      return &features;
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         for (VkPipeline p : pipelines)
            dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, p, nullptr);
         for (VkShaderModule m : modules)
            dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
         dfn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
         dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, target_view, nullptr);
         dfn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
         for (VkImageView v : views)
            dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, v, nullptr);
         for (VkSampler s : samplers)
            dfn<PFN_vkDestroySampler>("vkDestroySampler")(device, s, nullptr);
         dfn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, pool, nullptr);
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
         dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, set_layout, nullptr);
      }
      transfer_device::TearDown();
   }

   VkShaderModule module_of(const uint32_t *words, size_t bytes)
   {
      VkShaderModule m = VK_NULL_HANDLE;
      EXPECT_EQ(loader_kit::shader_module(device, words, bytes, &m), VK_SUCCESS);
      modules.push_back(m);
      return m;
   }

   // The textures of every kind (their texels undefined: a query reads none) in the shader-read
   // layout, with views from each base level, the query table and the results buffer, and the set holding them (its samplers
   // written by use_samplers).
   void make_resources()
   {
      const VkCommandBuffer cb = begin();
      for (const sampler_kind &k : sampler_kinds) {
         SCOPED_TRACE(k.name);
         const VkFormat format = k.texels == shadow    ? VK_FORMAT_D32_SFLOAT
                                 : k.texels == integer ? VK_FORMAT_R8G8B8A8_UINT
                                                       : VK_FORMAT_R8G8B8A8_UNORM;
         const VkImageAspectFlags aspect = k.texels == shadow ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
         const VkImage tex = image(k.image_type, format, k.extent, k.levels + base_levels - 1, k.layers,
                                   VK_IMAGE_USAGE_SAMPLED_BIT,
                                   VK_SAMPLE_COUNT_1_BIT, is_cube(k) ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0);
         ASSERT_NE(tex, VK_NULL_HANDLE);
         change_layout(cb, tex, aspect, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                       VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_READ_BIT);
         for (uint32_t base = 0; base < base_levels; base++) {
            VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
            vi.image = tex;
            vi.viewType = k.view_type;
            vi.format = format;
            vi.subresourceRange = {aspect, base, k.levels, 0, k.layers};
            VkImageView v = VK_NULL_HANDLE;
            ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vi, nullptr, &v), VK_SUCCESS);
            views.push_back(v);
         }
      }
      run(cb);

      std::vector<VkDescriptorSetLayoutBinding> bindings = {
         {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
         {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
      for (uint32_t i = 0; i < kinds; i++)
         bindings.push_back({2 + i, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                             VK_SHADER_STAGE_COMPUTE_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
      VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      li.bindingCount = uint32_t(bindings.size());
      li.pBindings = bindings.data();
      ASSERT_EQ(dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(device, &li, nullptr, &set_layout),
                VK_SUCCESS);
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      pli.setLayoutCount = 1;
      pli.pSetLayouts = &set_layout;
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layout), VK_SUCCESS);
      const VkDescriptorPoolSize sizes[3] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1},
                                             {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                             {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kinds}};
      VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
      pi.maxSets = 1;
      pi.poolSizeCount = 3;
      pi.pPoolSizes = sizes;
      ASSERT_EQ(dfn<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(device, &pi, nullptr, &pool), VK_SUCCESS);
      ASSERT_EQ(loader_kit::allocate_set(device, pool, set_layout, &set), VK_SUCCESS);

      params = buffer(sizeof(float) * 12 * kinds * queries, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
      float *p = reinterpret_cast<float *>(host(params));
      for (uint32_t k = 0; k < kinds; k++)
         for (uint32_t q = 0; q < queries; q++) {
            const lod_query c = query_of(sampler_kinds[k], q);
            float *at = p + 12 * (queries * k + q);
            memcpy(at, c.origin, 16);
            memcpy(at + 4, c.dx, 16);
            memcpy(at + 8, c.dy, 16);
         }
      out = buffer(8 * kinds * queries * positions, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      const VkDescriptorBufferInfo buffers[2] = {{out, 0, VK_WHOLE_SIZE}, {params, 0, VK_WHOLE_SIZE}};
      VkWriteDescriptorSet writes[2];
      for (uint32_t b = 0; b < 2; b++) {
         writes[b] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
         writes[b].dstSet = set;
         writes[b].dstBinding = b;
         writes[b].descriptorCount = 1;
         writes[b].descriptorType = bindings[b].descriptorType;
         writes[b].pBufferInfo = &buffers[b];
      }
      dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 2, writes, 0, nullptr);
   }

   // Samplers of the mode for every kind: linear filters (nearest ones for integers, whose mip
   // filter is nearest too), comparing for the shadow kinds.
   void use_samplers(const sampler_mode &m)
   {
      VkSampler of_class[3];
      for (int c = colour; c <= integer; c++) {
         VkSamplerCreateInfo si = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
         si.magFilter = si.minFilter = c == integer ? VK_FILTER_NEAREST : VK_FILTER_LINEAR;
         si.mipmapMode = c == integer ? VK_SAMPLER_MIPMAP_MODE_NEAREST : m.mip;
         si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
         si.maxAnisotropy = 1.0f;
         si.minLod = m.min_lod;
         si.maxLod = m.max_lod;
         si.compareEnable = c == shadow;
         si.compareOp = VK_COMPARE_OP_LESS;
         ASSERT_EQ(dfn<PFN_vkCreateSampler>("vkCreateSampler")(device, &si, nullptr, &of_class[c]), VK_SUCCESS);
         samplers.push_back(of_class[c]);
      }
      VkDescriptorImageInfo images[kinds];
      VkWriteDescriptorSet writes[kinds];
      for (uint32_t k = 0; k < kinds; k++) {
         images[k] = {of_class[sampler_kinds[k].texels], views[base_levels * k + m.base_level],
                      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
         writes[k] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
         writes[k].dstSet = set;
         writes[k].dstBinding = 2 + k;
         writes[k].descriptorCount = 1;
         writes[k].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
         writes[k].pImageInfo = &images[k];
      }
      dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, kinds, writes, 0, nullptr);
   }

   VkPipeline kernel_pipeline()
   {
      const VkComputePipelineCreateInfo ci =
         loader_kit::compute_info(module_of(lod_queries_comp, sizeof(lod_queries_comp)), layout);
      VkPipeline p = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(device, VK_NULL_HANDLE, 1, &ci, nullptr,
                                                                              &p),
                VK_SUCCESS);
      pipelines.push_back(p);
      return p;
   }

   // The pipeline of one triangle over a 4x4 target, every pixel of which queries, and the
   // target's render pass and framebuffer.
   VkPipeline fragment_pipeline()
   {
      const loader_kit::colour_pass_state rp(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
      EXPECT_EQ(dfn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rp.info, nullptr, &pass), VK_SUCCESS);
      const VkImage target =
         image(VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, {4, 4, 1}, 1, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
      const VkImageViewCreateInfo vi = loader_kit::colour_view(target, VK_FORMAT_R8G8B8A8_UNORM);
      EXPECT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vi, nullptr, &target_view), VK_SUCCESS);
      VkFramebufferCreateInfo fi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
      fi.renderPass = pass;
      fi.attachmentCount = 1;
      fi.pAttachments = &target_view;
      fi.width = fi.height = 4;
      fi.layers = 1;
      EXPECT_EQ(dfn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fi, nullptr, &framebuffer), VK_SUCCESS);
      VkPipelineShaderStageCreateInfo stages[2];
      loader_kit::vertex_fragment_stages(module_of(lod_queries_vert, sizeof(lod_queries_vert)),
                                         module_of(lod_queries_frag, sizeof(lod_queries_frag)), stages);
      loader_kit::target_64_pipeline gp(stages, 2, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, layout, pass);
      gp.fixed.viewport = {0, 0, 4, 4, 0, 1};
      gp.fixed.scissor = {{0, 0}, {4, 4}};
      VkPipeline p = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, VK_NULL_HANDLE, 1, &gp.info,
                                                                                nullptr, &p),
                VK_SUCCESS);
      pipelines.push_back(p);
      return p;
   }

   // Dispatches the kernel's workgroup or draws the triangle, and waits for the results.
   void run_queries(bool kernel, VkPipeline p)
   {
      const VkCommandBuffer cb = begin();
      const VkPipelineBindPoint point = kernel ? VK_PIPELINE_BIND_POINT_COMPUTE : VK_PIPELINE_BIND_POINT_GRAPHICS;
      if (!kernel) {
         VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
         bi.renderPass = pass;
         bi.framebuffer = framebuffer;
         bi.renderArea = {{0, 0}, {4, 4}};
         dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
      }
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, point, p);
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, point, layout, 0, 1, &set, 0, nullptr);
      if (kernel) {
         dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
         compute_write_barrier(cb);
      } else {
         dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
         dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
         VkMemoryBarrier b = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
         b.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
         b.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
         dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                                                               VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &b, 0, nullptr, 0,
                                                               nullptr);
      }
      run(cb);
   }

   // Every query of every kind at every position: the LOD before the clamps, and the level a
   // sample reads, relative to the view's first level: the LOD held within the sampler's LODs
   // and the view's levels, rounded to the nearest level where levels are not blended.
   void check_results(const sampler_mode &m)
   {
      const float *got = reinterpret_cast<const float *>(host(out));
      for (uint32_t k = 0; k < kinds; k++) {
         const sampler_kind &kind = sampler_kinds[k];
         const bool nearest = kind.texels == integer || m.mip == VK_SAMPLER_MIPMAP_MODE_NEAREST;
         for (uint32_t q = 0; q < queries; q++) {
            const float lod = query_of(kind, q).lod - float(m.base_level), top = float(kind.levels - 1);
            float level = lod < m.min_lod ? m.min_lod : lod > m.max_lod ? m.max_lod : lod;
            level = level < 0 ? 0 : level > top ? top : level;
            if (nearest)
               level = std::floor(level + 0.5f);
            for (uint32_t i = 0; i < positions; i++) {
               const float *r = got + 2 * (kinds * queries * i + queries * k + q);
               EXPECT_NEAR(r[0], level, 1.0f / 256)
                  << kind.name << ": level of query " << q << " at (" << i % 4 << ", " << i / 4 << ")";
               EXPECT_NEAR(r[1], lod, 1.0f / 256)
                  << kind.name << ": LOD of query " << q << " at (" << i % 4 << ", " << i / 4 << ")";
            }
         }
      }
   }
};

TEST_F(LodQueries, EverySamplerKindInQuadKernelsAndFragmentShaders)
{
   if (!reported.imageCubeArray)
      GTEST_SKIP() << "the device reports no imageCubeArray";
   make_resources();
   if (HasFatalFailure())
      return;
   struct stage {
      const char *name;
      bool reported, kernel;
   };
   const stage stages[] = {
      {"kernel", quads, true},
      {"fragment shader", bool(reported.fragmentStoresAndAtomics), false},
   };
   for (const stage &s : stages) {
      SCOPED_TRACE(s.name);
      if (!s.reported) {
         std::printf("skipped: %s (the device reports no quad derivatives or fragment stores)\n", s.name);
         continue;
      }
      const VkPipeline p = s.kernel ? kernel_pipeline() : fragment_pipeline();
      if (HasFailure())
         return;
      for (const sampler_mode &m : sampler_modes) {
         SCOPED_TRACE(m.name);
         use_samplers(m);
         memset(host(out), 0xee, 8 * kinds * queries * positions);
         run_queries(s.kernel, p);
         if (HasFatalFailure())
            return;
         check_results(m);
      }
   }
}

} // namespace
