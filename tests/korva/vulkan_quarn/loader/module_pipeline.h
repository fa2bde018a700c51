// A pipeline around a SPIR-V module of any stage, as a program that did not write the module
// makes one: a compute pipeline, or a graphics pipeline with the minimal partner stages the
// module's stage needs and one colour attachment, with a pipeline layout made from the
// module's own descriptor declarations. The corpus program and the pipeline fuzz program share
// it; device commands come through loader_app (the real loader, or a driver linked in).
#pragma once

#include <cstdint>
#include <vector>

#include "loader_app.h"
#include "loader_kit.h"
#include "spirv_descriptors.h"

namespace module_pipeline {

using loader_app::dfn;

// The input topology a geometry module declares (its execution mode), triangles by default.
inline VkPrimitiveTopology geometry_topology(const std::vector<uint32_t> &w)
{
   // A SPIR-V module opens with a five-word header, so the first instruction is at word 5. The
   // first word of each instruction holds its length in words in the upper half and its opcode in
   // the lower half.
   for (size_t at = 5; at < w.size();) {
      const uint32_t length = w[at] >> 16, op = w[at] & 0xffff;
      // A length of zero would keep the loop on the same word forever, and one running past the
      // end would make the reads below leave the vector. Either ends the scan, and the triangle
      // list is returned.
      if (length == 0 || at + length > w.size())
         break;
      if (op == 16 /* OpExecutionMode */ && length >= 3) {
         // Word 1 of the instruction is the entry point and word 2 the mode. The entry point is
         // not compared, so the first input mode found in the module decides. Other modes leave
         // only the switch, and the scan goes on; plain triangles (22) end up at the default
         // below.
         switch (w[at + 2]) {
         case 19: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
         case 20: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
         case 21: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY;
         case 23: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY;
         default: break;
         }
      }
      at += length;
   }
   return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
}

// The set layouts and the pipeline layout fitting the module's declarations, seen by every
// stage; destroyed with the record.
struct layout_set {
   VkDevice device;
   // Indexed by set number, as the pipeline layout expects, so a set without bindings still needs
   // its entry.
   std::vector<VkDescriptorSetLayout> sets;
   VkPipelineLayout layout = VK_NULL_HANDLE;

   layout_set(VkDevice d, const spirv_descriptors::resources &res) : device(d)
   {
      // The count is the highest set number plus one, not the number of different sets:
      // declarations in sets 0 and 2 give 3, and set 1 gets a layout without bindings.
      uint32_t num_sets = 0;
      for (const auto &b : res.bindings)
         num_sets = b.set + 1 > num_sets ? b.set + 1 : num_sets;
      // Bounds the layouts made for a module that names a huge set number; declarations in set 8
      // and above get no layout.
      if (num_sets > 8)
         num_sets = 8;
      for (uint32_t s = 0; s < num_sets; s++) {
         std::vector<VkDescriptorSetLayoutBinding> bindings;
         for (const auto &b : res.bindings) {
            // Vulkan wants each binding number once per set layout, but a module may declare
            // several variables on one binding. The first declaration gives the type and count,
            // later ones are dropped.
            bool seen = false;
            for (const auto &have : bindings)
               seen |= have.binding == b.binding;
            if (b.set == s && !seen)
               bindings.push_back({b.binding, b.type, b.count, VK_SHADER_STAGE_ALL, nullptr});
         }
         VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
         li.bindingCount = (uint32_t)bindings.size();
         li.pBindings = bindings.data();
         VkDescriptorSetLayout sl = VK_NULL_HANDLE;
         dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(device, &li, nullptr, &sl);
         sets.push_back(sl);
      }
      // 128 bytes is the smallest push constant limit Vulkan lets a device have, so the range fits
      // every device. It is passed only when the module declares push constants.
      const VkPushConstantRange push = {VK_SHADER_STAGE_ALL, 0, 128};
      VkPipelineLayoutCreateInfo pi = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      pi.setLayoutCount = (uint32_t)sets.size();
      pi.pSetLayouts = sets.data();
      pi.pushConstantRangeCount = res.push_constants ? 1 : 0;
      pi.pPushConstantRanges = &push;
      dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pi, nullptr, &layout);
   }
   // Needs the device still alive. Vulkan ignores null handles here, so a layout that was never
   // made does no harm.
   ~layout_set()
   {
      dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
      for (VkDescriptorSetLayout sl : sets)
         dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, sl, nullptr);
   }
};

struct partners {
   VkShaderModule vert, tesc, tese, frag;
};

// The module's entry point has to be called "main". The name is a literal, so the pointer stays
// valid in the returned copy.
inline VkPipelineShaderStageCreateInfo stage_info(VkShaderStageFlagBits stage, VkShaderModule module)
{
   VkPipelineShaderStageCreateInfo s = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
   s.stage = stage;
   s.module = module;
   s.pName = "main";
   return s;
}

// Puts the module in the slot of its own stage and partners in the others: an evaluation module
// gives p.vert, p.tesc, the module, p.frag. The compute stage has no slot here and must go through
// create_pipeline.
inline VkResult create_graphics(VkDevice device, VkRenderPass pass, const partners &p,
                         VkShaderStageFlagBits stage, VkShaderModule module,
                         VkPrimitiveTopology topology, VkPipelineLayout layout, VkPipeline *out)
{
   std::vector<VkPipelineShaderStageCreateInfo> stages;
   // Vulkan accepts the two tessellation stages only as a pair, so a module of either one brings
   // in the partner for the other.
   const bool tess = stage == VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT ||
                     stage == VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT;
   stages.push_back(stage_info(VK_SHADER_STAGE_VERTEX_BIT,
                               stage == VK_SHADER_STAGE_VERTEX_BIT ? module : p.vert));
   if (tess) {
      stages.push_back(stage_info(VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT,
                                  stage == VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT ? module : p.tesc));
      stages.push_back(stage_info(VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT,
                                  stage == VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT ? module : p.tese));
   }
   if (stage == VK_SHADER_STAGE_GEOMETRY_BIT)
      stages.push_back(stage_info(stage, module));
   stages.push_back(stage_info(VK_SHADER_STAGE_FRAGMENT_BIT,
                               stage == VK_SHADER_STAGE_FRAGMENT_BIT ? module : p.frag));

   const loader_kit::target_64_state state;
   VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
   VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
   // Tessellation stages require patch lists, which overrides the caller's topology; the patches
   // have three control points.
   ia.topology = tess ? VK_PRIMITIVE_TOPOLOGY_PATCH_LIST : topology;
   VkPipelineTessellationStateCreateInfo ts = {VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO};
   ts.patchControlPoints = 3;
   VkGraphicsPipelineCreateInfo gi = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
   gi.stageCount = (uint32_t)stages.size();
   gi.pStages = stages.data();
   gi.pVertexInputState = &vi;
   gi.pInputAssemblyState = &ia;
   gi.pTessellationState = tess ? &ts : nullptr;
   state.apply(&gi);
   gi.layout = layout;
   gi.renderPass = pass;
   return dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, VK_NULL_HANDLE, 1,
                                                                        &gi, nullptr, out);
}

// The attachment is not cleared, so its contents are undefined at the start of the pass. The
// caller owns the returned pass.
inline VkRenderPass colour_pass(VkDevice device)
{
   const loader_kit::colour_pass_state rp(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
   VkRenderPass pass = VK_NULL_HANDLE;
   dfn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rp.info, nullptr, &pass);
   return pass;
}

// The size is in bytes, not words. The result code is not passed on; the handle, which starts as
// null, is all the caller gets.
inline VkShaderModule module_of(VkDevice device, const uint32_t *words, size_t bytes)
{
   VkShaderModule m = VK_NULL_HANDLE;
   loader_kit::shader_module(device, words, bytes, &m);
   return m;
}

// The pipeline of a module of the given stage (compute, or graphics with the partners).
inline VkResult create_pipeline(VkDevice device, VkRenderPass pass, const partners &p,
                                VkShaderStageFlagBits stage, VkShaderModule module,
                                const std::vector<uint32_t> &words, VkPipelineLayout layout,
                                VkPipeline *out)
{
   // The render pass, the partners and the words play no part in a compute pipeline.
   if (stage == VK_SHADER_STAGE_COMPUTE_BIT) {
      const VkComputePipelineCreateInfo ci = loader_kit::compute_info(module, layout);
      return dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(device, VK_NULL_HANDLE, 1,
                                                                           &ci, nullptr, out);
   }
   // The words are read only for the topology, which must match the input a geometry module
   // declares.
   return create_graphics(device, pass, p, stage, module, geometry_topology(words), layout, out);
}

} // namespace module_pipeline
