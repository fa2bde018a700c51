// A test device with the mock shader operations for the generic pipelines: shaders made
// directly with a stage and key, a pipeline cache to use as the device's default or an
// application's, and a command buffer.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../../../compiler/spirv/spirv_test_util.h"
#include "mock_shader_ops.h"
#include "runtime_fixture.h"
#include "vulkan/runtime/pipeline/pipeline_cache.h"
#include "vulkan/runtime/pipeline/pipeline_layout.h"
#include "vulkan/runtime/pipeline/pipeline_precomp.h"

// SPIR-V of an empty shader of the stage ("comp", "rgen", "rahit", "rchit", "rmiss", "rint",
// "rcall"), compiled once.
inline const std::vector<uint32_t> &test_spirv(const std::string &stage)
{
   static std::map<std::string, std::vector<uint32_t>> made;
   auto it = made.find(stage);
   if (it != made.end())
      return it->second;
   std::string src = "#version 460\n";
   if (stage == "comp")
      src += "layout(local_size_x = 1) in;\n";
   else
      src += "#extension GL_EXT_ray_tracing : require\n";
   src += "void main() {}\n";
   return made[stage] = spv_compile_glsl(src, stage, "vulkan1.2");
}

// A stage create info with its code inline; keep the record where it is (the stage points at
// its module info).
struct test_stage {
   VkShaderModuleCreateInfo module = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
   VkPipelineShaderStageCreateInfo info = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
   test_stage() = default;
   test_stage(const test_stage &) = delete;
   void set(VkShaderStageFlagBits stage, const std::vector<uint32_t> &code)
   {
      module.codeSize = code.size() * 4;
      module.pCode = code.data();
      info.pNext = &module;
      info.stage = stage;
      info.pName = "main";
   }
};

// A pipeline layout with hashed set layouts (null where the hash byte is 0) and push ranges.
struct test_layout {
   vk_set_layout_obj sets[4] = {};
   vk_pipeline_layout_obj layout = {};
   test_layout(std::vector<uint8_t> set_hashes, std::vector<VkPushConstantRange> push = {},
               std::vector<uint32_t> dynamic = {})
   {
      layout.set_count = (uint32_t)set_hashes.size();
      for (uint32_t s = 0; s < set_hashes.size() && s < 4; s++) {
         if (!set_hashes[s])
            continue;
         memset(sets[s].hash, set_hashes[s], 32);
         sets[s].dynamic_descriptor_count = s < dynamic.size() ? dynamic[s] : 0;
         layout.set_layouts[s] = &sets[s];
      }
      layout.push_range_count = (uint32_t)push.size();
      for (uint32_t i = 0; i < push.size(); i++)
         layout.push_ranges[i] = push[i];
   }
   VkPipelineLayout handle() { return vk_obj_to_handle<VkPipelineLayout>(&layout); }
};

struct pipeline_device {
   test_runtime rt{VK_API_VERSION_1_3};
   mock_shader_log log;
   vk_pipeline_cache_obj *default_cache = nullptr;

   pipeline_device()
   {
      mock_log = &log;
      rt.device->shader_ops = &mock_device_shader_ops;
      rt.pdev->properties.shaderBinaryVersion = 1;
      rt.pdev->properties.shaderGroupHandleSize = 32;
      rt.pdev->properties.shaderGroupHandleCaptureReplaySize = 16;
      for (uint32_t i = 0; i < VK_UUID_SIZE; i++)
         rt.pdev->properties.pipelineCacheUUID[i] = (uint8_t)(0x30 + i);
   }
   ~pipeline_device()
   {
      if (default_cache)
         vk_pipeline_cache_dispose(default_cache, nullptr);
      rt.device->default_pipeline_cache = nullptr;
      mock_log = nullptr;
   }
   vk_device_obj *dev() { return rt.device.get(); }
   VkDevice handle() { return vk_device_to_handle(rt.device.get()); }

   // A cache with its object table, outside the disk cache.
   vk_pipeline_cache_obj *new_cache()
   {
      vk_cache_create_params params = {};
      params.force_object_table = true;
      params.skip_disk_cache = true;
      return vk_pipeline_cache_new(dev(), &params, nullptr);
   }
   void use_default_cache()
   {
      default_cache = new_cache();
      rt.device->default_pipeline_cache = default_cache;
   }

   // A compiled shader of the stage with its cache entry keyed by key_byte repeated.
   vk_shader_obj *shader(int32_t stage, uint8_t key_byte, uint32_t executables = 1)
   {
      mock_shader *m = mock_new(dev(), stage);
      m->executables = executables;
      m->payload_size = 3;
      memcpy(m->payload, "xyz", 3);
      uint8_t key[32];
      memset(key, key_byte, sizeof(key));
      vk_shader_cache_entry_setup(&m->base, key);
      return &m->base;
   }
};

// A compute create info with inline code and creation feedback.
struct compute_info {
   test_stage stage;
   VkComputePipelineCreateInfo info = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
   VkPipelineCreationFeedback pipeline_fb = {}, stage_fb = {};
   VkPipelineCreationFeedbackCreateInfo fb = {VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO};
   compute_info(VkPipelineLayout layout = VK_NULL_HANDLE, VkPipelineCreateFlags flags = 0)
   {
      stage.set(VK_SHADER_STAGE_COMPUTE_BIT, test_spirv("comp"));
      info.stage = stage.info;
      info.layout = layout;
      info.flags = flags;
      fb.pPipelineCreationFeedback = &pipeline_fb;
      fb.pipelineStageCreationFeedbackCount = 1;
      fb.pPipelineStageCreationFeedbacks = &stage_fb;
      info.pNext = &fb;
   }
};

// A ray-tracing create info: stages 0 rgen, 1 miss, 2 any hit, 3 closest hit, 4 intersection.
struct rt_info {
   test_stage stages[5];
   std::vector<VkRayTracingShaderGroupCreateInfoKHR> groups;
   VkRayTracingPipelineCreateInfoKHR info = {VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR};
   VkPipelineDynamicStateCreateInfo dyn = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
   VkDynamicState dyn_state = VK_DYNAMIC_STATE_RAY_TRACING_PIPELINE_STACK_SIZE_KHR;
   VkPipelineCreationFeedback pipeline_fb = {}, stage_fb[5] = {};
   VkPipelineCreationFeedbackCreateInfo fb = {VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO};

   static VkRayTracingShaderGroupCreateInfoKHR group(VkRayTracingShaderGroupTypeKHR type, uint32_t general,
                                                     uint32_t chit, uint32_t ahit, uint32_t isect)
   {
      VkRayTracingShaderGroupCreateInfoKHR g = {VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR};
      g.type = type;
      g.generalShader = general;
      g.closestHitShader = chit;
      g.anyHitShader = ahit;
      g.intersectionShader = isect;
      return g;
   }
   rt_info(uint32_t depth = 1, VkPipelineCreateFlags flags = 0)
   {
      stages[0].set(VK_SHADER_STAGE_RAYGEN_BIT_KHR, test_spirv("rgen"));
      stages[1].set(VK_SHADER_STAGE_MISS_BIT_KHR, test_spirv("rmiss"));
      stages[2].set(VK_SHADER_STAGE_ANY_HIT_BIT_KHR, test_spirv("rahit"));
      stages[3].set(VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR, test_spirv("rchit"));
      stages[4].set(VK_SHADER_STAGE_INTERSECTION_BIT_KHR, test_spirv("rint"));
      groups = {
         group(VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR, 0, VK_SHADER_UNUSED_KHR, VK_SHADER_UNUSED_KHR, VK_SHADER_UNUSED_KHR),
         group(VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR, 1, VK_SHADER_UNUSED_KHR, VK_SHADER_UNUSED_KHR, VK_SHADER_UNUSED_KHR),
         group(VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR, VK_SHADER_UNUSED_KHR, 3, 2, VK_SHADER_UNUSED_KHR),
         group(VK_RAY_TRACING_SHADER_GROUP_TYPE_PROCEDURAL_HIT_GROUP_KHR, VK_SHADER_UNUSED_KHR, 3, 2, 4),
      };
      fb.pPipelineCreationFeedback = &pipeline_fb;
      fb.pipelineStageCreationFeedbackCount = 5;
      fb.pPipelineStageCreationFeedbacks = stage_fb;
      info.pNext = &fb;
      info.flags = flags;
      info.maxPipelineRayRecursionDepth = depth;
      dyn.dynamicStateCount = 1;
      dyn.pDynamicStates = &dyn_state;
      sync();
   }
   // Points the create info at the arrays (after the test changed them).
   void sync()
   {
      stage_infos.clear();
      for (test_stage &s : stages)
         stage_infos.push_back(s.info);
      info.stageCount = (uint32_t)stage_infos.size();
      info.pStages = stage_infos.data();
      info.groupCount = (uint32_t)groups.size();
      info.pGroups = groups.data();
   }
   std::vector<VkPipelineShaderStageCreateInfo> stage_infos;
};
