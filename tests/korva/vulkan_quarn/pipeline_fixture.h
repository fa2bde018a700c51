// Pipelines on a device made through the driver in the test's process: shader modules, create
// infos for a vertex + fragment pipeline (dynamic rendering) and a compute pipeline, and a
// back-end table whose compile entries record the keys they were given.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "loader/spirv_any_stage.h"

// A module that serves every stage, its bytes (and so its hash) different for each id.
inline std::vector<uint32_t> spirv_words(uint32_t id)
{
   return spirv_any_stage_words(id + 1);
}

// The create infos in here point at sibling members of the same object, and info.pStages at the
// heap storage of stages. A copied or moved graphics_desc would still point into its source, so
// keep one object in place until the pipeline call that uses info has returned.
struct graphics_desc {
   std::vector<VkPipelineShaderStageCreateInfo> stages;
   VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
   // Binding numbers are 0 and 3, so a binding's array index and its number differ for the second
   // entry: bindings[1] describes binding 3, which advances per instance.
   VkVertexInputBindingDescription bindings[2] = {{0, 16, VK_VERTEX_INPUT_RATE_VERTEX},
                                                  {3, 32, VK_VERTEX_INPUT_RATE_INSTANCE}};
   // Locations and bindings are crossed: location 0 reads from binding 3, the per-instance one
   // with stride 32, and location 1 from binding 0, per vertex with stride 16.
   VkVertexInputAttributeDescription attributes[2] = {{0, 3, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
                                                      {1, 0, VK_FORMAT_R32G32_SFLOAT, 0}};
   VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
   VkPipelineTessellationStateCreateInfo ts = {VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO};
   VkPipelineViewportStateCreateInfo vp = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
   VkViewport viewport = {0, 0, 64, 64, 0, 1};
   VkRect2D scissor = {{0, 0}, {64, 64}};
   VkPipelineRasterizationStateCreateInfo rs = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
   VkPipelineMultisampleStateCreateInfo ms = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
   VkPipelineColorBlendAttachmentState blend[3] = {};
   VkPipelineColorBlendStateCreateInfo cb = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
   VkFormat formats[3] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM};
   VkPipelineRenderingCreateInfo rendering = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
   VkGraphicsPipelineCreateInfo info = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};

   // attachments may be 0 to 3, because blend and formats hold three entries each and the count is
   // not checked against them. A test changes members after construction to vary the state; the
   // pointers in info pick the change up.
   graphics_desc(VkShaderModule vs, VkShaderModule fs, uint32_t attachments = 1)
   {
      add(VK_SHADER_STAGE_VERTEX_BIT, vs);
      add(VK_SHADER_STAGE_FRAGMENT_BIT, fs);
      vi.vertexBindingDescriptionCount = 2;
      vi.pVertexBindingDescriptions = bindings;
      vi.vertexAttributeDescriptionCount = 2;
      vi.pVertexAttributeDescriptions = attributes;
      ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
      // Vulkan ignores the tessellation state unless the pipeline has tessellation stages, so this
      // value matters only once a test adds them through add().
      ts.patchControlPoints = 3;
      vp.viewportCount = 1;
      vp.pViewports = &viewport;
      vp.scissorCount = 1;
      vp.pScissors = &scissor;
      rs.lineWidth = 1;
      rs.depthClampEnable = VK_FALSE;
      ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
      // Each attachment gets a different write mask: 0xf (RGBA) for 0, 0x7 (RGB) for 1 and 0x3
      // (RG) for 2, so state taken from the wrong attachment shows up.
      for (uint32_t i = 0; i < 3; i++)
         blend[i].colorWriteMask = 0xf >> i;
      // Dynamic rendering needs the blend state and the rendering info to agree on the number of
      // colour attachments, so both take the same value.
      cb.attachmentCount = attachments;
      cb.pAttachments = blend;
      rendering.colorAttachmentCount = attachments;
      rendering.pColorAttachmentFormats = formats;
      // No render pass is set, so the attachment formats reach the driver through this chained
      // struct. A test that chains more has to keep it in the chain.
      info.pNext = &rendering;
      info.pVertexInputState = &vi;
      info.pInputAssemblyState = &ia;
      info.pTessellationState = &ts;
      info.pViewportState = &vp;
      info.pRasterizationState = &rs;
      info.pMultisampleState = &ms;
      info.pColorBlendState = &cb;
      finish();
   }
   void add(VkShaderStageFlagBits stage, VkShaderModule module)
   {
      VkPipelineShaderStageCreateInfo s = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
      s.stage = stage;
      s.module = module;
      s.pName = "main";
      stages.push_back(s);
      finish();
   }
   // push_back may move the stages to new storage, which leaves info.pStages dangling until this
   // runs. Call it as well after changing the size of stages directly.
   void finish()
   {
      info.stageCount = (uint32_t)stages.size();
      info.pStages = stages.data();
   }
};

// The stage is held by value and pName is a string literal, so unlike graphics_desc this can be
// copied freely.
struct compute_desc {
   VkComputePipelineCreateInfo info = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
   explicit compute_desc(VkShaderModule module)
   {
      info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
      info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
      info.stage.module = module;
      info.stage.pName = "main";
   }
};

// What the recording back end saw: the key of every stage compiled, in order.
struct recorded_compile {
   uint32_t stage;
   std::vector<uint8_t> key;
   uint32_t min_subgroup, max_subgroup;
   uint32_t source_hash;
};
inline std::vector<recorded_compile> g_compiles;
// Vertex programs compiled by the recording back end read these attributes (bit 15 + a).
inline uint64_t g_vs_inputs_read = 0;
// Push ranges the recording lowering gives every stage.
inline ozk_push_range g_push_range = {};
// Set up the IR of every compute stage like a shader with 32-wide subgroup operations.
inline bool g_wide_subgroups = false;
// Goes into the IR only while g_wide_subgroups is set; otherwise the IR keeps the workgroup size
// of its module.
inline uint16_t g_workgroup[3] = {1, 1, 1};

inline const void *recording_compile(const pav_compiler *compiler, pav_compile_request *req)
{
   const uint32_t stage = req->nir->info.stage;
   // The key bytes are copied, their number depending on the stage, so a record stays readable
   // after the request is gone. Recording comes before the compile, so a compile that fails is
   // listed too.
   g_compiles.push_back({stage,
                         std::vector<uint8_t>((const uint8_t *)req->key,
                                              (const uint8_t *)req->key + pav_program_key_size(stage)),
                         req->nir->info.min_subgroup_size, req->nir->info.max_subgroup_size,
                         req->source_hash});
   // Goes to the built-in table by name; going through the device's own table would lead back into
   // this function.
   const void *code = ozk_builtin_backend.compile[stage](compiler, req);
   // Written after the compile, so that the test's value replaces whatever the built-in compiler
   // left there. With the default of 0 the program counts as reading no attributes; for attribute
   // 3 a test sets bit 18.
   if (stage == OZK_STAGE_VS)
      ((pav_vs_program_info *)req->prog_data)->inputs_read = g_vs_inputs_read;
   return code;
}

inline nir_shader_ir *recording_stage_to_ir(ozk_pipeline_obj *pipeline, vk_pipeline_cache_obj *cache,
                                            void *mem_ctx, ozk_pipe_stage_state *stage)
{
   nir_shader_ir *ir = ozk_builtin_backend.stage_to_ir(pipeline, cache, mem_ctx, stage);
   // A null IR from the built-in step is passed on untouched, as are the other stages.
   if (ir && stage->stage == OZK_STAGE_CS && g_wide_subgroups) {
      ir->info.uses_wide_subgroup_intrinsics = 1;
      ir->info.api_subgroup_size = 32;
      memcpy(ir->info.workgroup_size, g_workgroup, sizeof(g_workgroup));
   }
   return ir;
}

// Replaces the built-in lowering without calling it: the push range is the only thing set, and the
// result is success for every stage.
inline VkResult recording_lower_ir(ozk_pipeline_obj *, void *, ozk_pipe_stage_state *stage,
                                   const ozk_pipe_layout *)
{
   stage->bind_map.push_ranges[0] = g_push_range;
   return VK_SUCCESS;
}

inline ozk_backend_ops recording_backend()
{
   // Starts from a copy of the built-in table, so entries not replaced below keep their built-in
   // behaviour.
   ozk_backend_ops ops = ozk_builtin_backend;
   for (auto &c : ops.compile)
      c = recording_compile;
   ops.stage_to_ir = recording_stage_to_ir;
   ops.lower_ir = recording_lower_ir;
   return ops;
}

class pipeline_fixture : public device_fixture {
 protected:
   // The device keeps a pointer to this member, not a copy, so a test can swap single entries
   // after make().
   ozk_backend_ops ops = recording_backend();
   std::vector<VkShaderModule> modules;
   std::vector<VkPipeline> pipelines;
   std::vector<VkPipelineCache> caches;

   // The shader disk cache would carry binaries from one test (and run) to the next.
   scoped_env no_disk_cache{"ZORN_SHADER_CACHE_DISABLE", "true"};

   // Resets the recording and the knobs above, so a test sets its knobs after this call and before
   // it creates pipelines.
   VkResult make(const std::string &scenario, const VkPhysicalDeviceFeatures *features = nullptr)
   {
      g_compiles.clear();
      g_vs_inputs_read = 0;
      g_push_range = {};
      g_wide_subgroups = false;
      const VkResult r = make_device(scenario, features);
      if (r == VK_SUCCESS)
         device->backend = &ops;
      return r;
   }
   VkShaderModule module(uint32_t id)
   {
      const std::vector<uint32_t> words = spirv_words(id);
      VkShaderModuleCreateInfo ci = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
      ci.codeSize = words.size() * 4;
      ci.pCode = words.data();
      VkShaderModule m = VK_NULL_HANDLE;
      // A failure is reported but doesn't end the test. The null handle is then stored and
      // returned, which is harmless at teardown, as Vulkan ignores the destruction of a null
      // handle.
      EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkCreateShaderModule>("vkCreateShaderModule")(vk_device, &ci, nullptr, &m));
      modules.push_back(m);
      return m;
   }
   VkPipelineCache cache(const std::vector<uint8_t> &data = {})
   {
      VkPipelineCacheCreateInfo ci = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
      ci.initialDataSize = data.size();
      ci.pInitialData = data.empty() ? nullptr : data.data();
      VkPipelineCache c = VK_NULL_HANDLE;
      EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkCreatePipelineCache>("vkCreatePipelineCache")(vk_device, &ci, nullptr, &c));
      caches.push_back(c);
      return c;
   }
   VkResult graphics(const VkGraphicsPipelineCreateInfo *infos, uint32_t count, VkPipeline *out,
                     VkPipelineCache c = VK_NULL_HANDLE)
   {
      const VkResult r = dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(vk_device, c, count,
                                                                                       infos, nullptr, out);
      // A call that returns an error may still have created some of the pipelines; Vulkan sets the
      // failed entries to null. Hence each entry is looked at whatever r is, and the created ones
      // are kept for TearDown.
      for (uint32_t i = 0; i < count; i++)
         if (out[i])
            pipelines.push_back(out[i]);
      return r;
   }
   VkResult compute(const VkComputePipelineCreateInfo *infos, uint32_t count, VkPipeline *out,
                    VkPipelineCache c = VK_NULL_HANDLE)
   {
      const VkResult r = dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(vk_device, c, count,
                                                                                     infos, nullptr, out);
      for (uint32_t i = 0; i < count; i++)
         if (out[i])
            pipelines.push_back(out[i]);
      return r;
   }
   void destroy(VkPipeline p)
   {
      dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(vk_device, p, nullptr);
      // The entry is nulled so that TearDown doesn't destroy the pipeline twice. This matters also
      // because the driver may give the same handle value to a later pipeline.
      for (auto &q : pipelines)
         if (q == p)
            q = VK_NULL_HANDLE;
   }
   void TearDown() override
   {
      // Without a device, as when make() failed, there is nothing to destroy and no device
      // function to call.
      if (vk_device) {
         for (VkPipeline p : pipelines)
            if (p)
               dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(vk_device, p, nullptr);
         for (VkPipelineCache c : caches)
            dfn<PFN_vkDestroyPipelineCache>("vkDestroyPipelineCache")(vk_device, c, nullptr);
         for (VkShaderModule m : modules)
            dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(vk_device, m, nullptr);
      }
      pipelines.clear();
      caches.clear();
      modules.clear();
      // Comes last, because the calls above need the device and Vulkan wants a device's objects
      // destroyed before the device itself.
      device_fixture::TearDown();
   }
};

// The cast doesn't check the pipeline's kind, so pass only handles that came from graphics().
inline ozk_graphics_pipeline *graphics_of(VkPipeline p)
{
   return (ozk_graphics_pipeline *)ozk_pipeline_from_handle(p);
}

// Likewise unchecked: only for handles that came from compute().
inline ozk_compute_pipeline *compute_of(VkPipeline p)
{
   return (ozk_compute_pipeline *)ozk_pipeline_from_handle(p);
}
