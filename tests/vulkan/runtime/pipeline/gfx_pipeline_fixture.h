// A generic graphics pipeline's create info with stable storage for everything it points
// to, its stages given as ready IR.
#pragma once

#include <cstdint>
#include <vector>

#include "compiler/ir/nir.h"
#include "pipeline_fixture.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/pipeline/pipeline_gfx.h"

// Builds a complete graphics pipeline create info for tests. A caller adds stages with stage(),
// sets fields such as flags, libraries or binaries, then calls get(), which links the pNext chain
// anew and returns a pointer into the object. That result points at members of the same object, so
// the descriptor must outlive its use, and a later change to a field that get() copies needs
// another get(). This table is indexed by the stage number passed to stage(), so its order has to
// follow the ZORN_SHADER_* values.
inline constexpr VkShaderStageFlagBits STAGE_BITS[8] = {
   VK_SHADER_STAGE_VERTEX_BIT,   VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT,
   VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, VK_SHADER_STAGE_GEOMETRY_BIT,
   VK_SHADER_STAGE_FRAGMENT_BIT, VK_SHADER_STAGE_COMPUTE_BIT,
   VK_SHADER_STAGE_TASK_BIT_EXT, VK_SHADER_STAGE_MESH_BIT_EXT,
};
inline constexpr int32_t VS = ZORN_SHADER_VERTEX, TCS = ZORN_SHADER_TESS_CTRL, TES = ZORN_SHADER_TESS_EVAL,
                  GS = ZORN_SHADER_GEOMETRY, FS = ZORN_SHADER_FRAGMENT, TASK = ZORN_SHADER_TASK,
                  MESH = ZORN_SHADER_MESH;

// One VkGraphicsPipelineCreateInfo with stable storage for everything it points to. Stages
// are ready IR whose workgroup-size word carries a tag, so that two stages of one kind differ.
struct gfx_desc {
   // Slot i of ir, ready and stages describes the same stage. Slots follow the order of the
   // stage() calls, not the stage numbers.
   nir_shader_ir *ir[8] = {};
   vk_stage_ir_create_info ready[8] = {};
   VkPipelineShaderStageCreateInfo stages[8] = {};
   uint32_t stage_count = 0;
   uint64_t flags = 0;
   uint32_t lib_flags = 0; // VkGraphicsPipelineLibraryCreateInfoEXT, when not 0
   std::vector<VkPipeline> libraries;
   bool chain_libraries = false; // a library info even when there are none
   std::vector<VkPipelineBinaryKHR> binaries;
   // When set, get() chains a feedback info that points at pipeline_feedback and the first
   // stage_count entries of stage_feedback, so a test can read the results from there.
   bool feedback = false;
   VkPipelineLayout layout = VK_NULL_HANDLE;

   VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
   VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
   VkPipelineTessellationStateCreateInfo ts = {VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO};
   VkPipelineViewportStateCreateInfo vp = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
   VkPipelineRasterizationStateCreateInfo rs = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
   VkPipelineMultisampleStateCreateInfo ms = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
   VkPipelineDepthStencilStateCreateInfo ds = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
   VkPipelineColorBlendAttachmentState att = {};
   VkPipelineColorBlendStateCreateInfo cb = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
   VkDynamicState dynamic_states[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
   VkPipelineDynamicStateCreateInfo dyn = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
   VkFormat color = VK_FORMAT_R8G8B8A8_UNORM;
   VkPipelineRenderingCreateInfo rendering = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
   VkGraphicsPipelineLibraryCreateInfoEXT lib_info = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_LIBRARY_CREATE_INFO_EXT};
   VkPipelineLibraryCreateInfoKHR lib_list = {VK_STRUCTURE_TYPE_PIPELINE_LIBRARY_CREATE_INFO_KHR};
   VkPipelineCreateFlags2CreateInfo flags2 = {VK_STRUCTURE_TYPE_PIPELINE_CREATE_FLAGS_2_CREATE_INFO};
   VkPipelineBinaryInfoKHR binary_info = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_INFO_KHR};
   VkPipelineCreationFeedback pipeline_feedback = {};
   VkPipelineCreationFeedback stage_feedback[8] = {};
   VkPipelineCreationFeedbackCreateInfo feedback_info = {VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO};
   VkGraphicsPipelineCreateInfo info = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};

   gfx_desc()
   {
      ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
      ts.patchControlPoints = 3;
      vp.viewportCount = vp.scissorCount = 1;
      rs.lineWidth = 1.0f;
      ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
      att.colorWriteMask = 0xf;
      cb.attachmentCount = 1;
      cb.pAttachments = &att;
      dyn.dynamicStateCount = 2;
      dyn.pDynamicStates = dynamic_states;
      rendering.colorAttachmentCount = 1;
      rendering.pColorAttachmentFormats = &color;
   }
   // A copy would keep pointers into the source object, and both destructors would free the same
   // IR.
   gfx_desc(const gfx_desc &) = delete;
   ~gfx_desc()
   {
      // The descriptor keeps ownership of the IR that stage() returns, so a test may change it but
      // must not free it.
      for (nir_shader_ir *n : ir)
         memctx_free(n);
   }

   // Adds a stage; the tag tells shaders of one stage apart.
   nir_shader_ir *stage(int32_t s, uint16_t tag = 1)
   {
      nir_shader_ir *n = nir_shader_ir_create(nullptr, (unsigned)s, nullptr);
      n->info.workgroup_size[0] = tag;
      // The arrays have room for eight stages.
      const uint32_t i = stage_count++;
      ir[i] = n;
      ready[i] = {VK_STRUCTURE_TYPE_STAGE_IR_CREATE_INFO, nullptr, n};
      stages[i] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
      // The IR travels in the stage's pNext chain, so the module handle stays null.
      stages[i].pNext = &ready[i];
      stages[i].stage = STAGE_BITS[s];
      stages[i].pName = "main";
      return n;
   }

   const VkGraphicsPipelineCreateInfo *get()
   {
      // The chain starts again from rendering on each call, which drops links left by an earlier
      // get() whose options were different.
      const void *chain = &rendering;
      rendering.pNext = nullptr;
      // Puts a struct in front of the chain. With lib_flags and one library the result is
      // lib_list, lib_info, flags2, rendering.
      auto push = [&chain](auto &s) {
         s.pNext = chain;
         chain = &s;
      };
      // This struct is chained even when flags is 0. Vulkan then takes the creation flags from
      // here and ignores info.flags, which has no room for 64 bits.
      flags2.flags = flags;
      push(flags2);
      if (lib_flags) {
         lib_info.flags = lib_flags;
         push(lib_info);
      }
      if (!libraries.empty() || chain_libraries) {
         lib_list.libraryCount = (uint32_t)libraries.size();
         // The vector's storage is taken as it is now, so a library added later needs another
         // get().
         lib_list.pLibraries = libraries.data();
         push(lib_list);
      }
      if (!binaries.empty()) {
         binary_info.binaryCount = (uint32_t)binaries.size();
         binary_info.pPipelineBinaries = binaries.data();
         push(binary_info);
      }
      if (feedback) {
         feedback_info.pPipelineCreationFeedback = &pipeline_feedback;
         feedback_info.pipelineStageCreationFeedbackCount = stage_count;
         feedback_info.pPipelineStageCreationFeedbacks = stage_feedback;
         push(feedback_info);
      }
      info.pNext = chain;
      info.stageCount = stage_count;
      info.pStages = stages;
      // The state pointers are set whichever stages or library parts are present, because Vulkan
      // ignores the ones that do not apply.
      info.pVertexInputState = &vi;
      info.pInputAssemblyState = &ia;
      info.pTessellationState = &ts;
      info.pViewportState = &vp;
      info.pRasterizationState = &rs;
      info.pMultisampleState = &ms;
      info.pDepthStencilState = &ds;
      info.pColorBlendState = &cb;
      info.pDynamicState = &dyn;
      info.layout = layout;
      return &info;
   }
};
