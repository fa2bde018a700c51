// Pipelines made from GLSL shaders of every stage (compiled by glslang and accepted by spirv-val
// at build time) through the real loader: each stage's executable shows its own IR (its
// inputs, outputs and operations), specialization constants change the IR, and modules the
// front end refuses (truncated, wrong magic, bad ids, mutated) fail creation with
// VK_ERROR_UNKNOWN and a message on both kinds of messenger.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "loader_device.h"
#include "loader_kit.h"
#include "spirv_words.h"

#include "basic_frag.spv.h"
#include "basic_vert.spv.h"
#include "builtins_frag.spv.h"
#include "huge_copy_comp.spv.h"
#include "local_struct_array_comp.spv.h"
#include "private_indexed_array_comp.spv.h"
#include "million_by_value_comp.spv.h"
#include "patch_tesc.spv.h"
#include "patch_tese.spv.h"
#include "shared_comp.spv.h"
#include "sparse_load_comp.spv.h"
#include "spec_comp.spv.h"
#include "triangle_geom.spv.h"
#include "atomic_store64_comp.spv.h"
#include "float_atomic_add_comp.spv.h"
#include "vendor_builtin_comp.spv.h"

namespace {

template <size_t N>
std::vector<uint32_t> words_of(const uint32_t (&w)[N])
{
   return std::vector<uint32_t>(w, w + N);
}

std::vector<std::string> g_utils_messages, g_report_messages;

VKAPI_ATTR VkBool32 VKAPI_CALL on_utils(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                        VkDebugUtilsMessageTypeFlagsEXT,
                                        const VkDebugUtilsMessengerCallbackDataEXT *data, void *)
{
   if (data->pMessage)
      g_utils_messages.push_back(data->pMessage);
   return VK_FALSE;
}

VKAPI_ATTR VkBool32 VKAPI_CALL on_report(VkDebugReportFlagsEXT, VkDebugReportObjectTypeEXT, uint64_t,
                                         size_t, int32_t, const char *, const char *message, void *)
{
   if (message)
      g_report_messages.push_back(message);
   return VK_FALSE;
}

// The process's peak resident size.
long peak_rss_kib()
{
   rusage u = {};
   getrusage(RUSAGE_SELF, &u);
   return u.ru_maxrss;
}

bool any_contains(const std::vector<std::string> &messages, const char *text)
{
   for (const std::string &m : messages)
      if (m.find(text) != std::string::npos)
         return true;
   return false;
}

struct stage_module {
   VkShaderStageFlagBits stage;
   std::vector<uint32_t> words;
};

class PipelineShaders : public loader_device {
 protected:
   VkPhysicalDevicePipelineExecutablePropertiesFeaturesKHR exec = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PIPELINE_EXECUTABLE_PROPERTIES_FEATURES_KHR};
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &exec};
   VkDebugUtilsMessengerEXT utils = VK_NULL_HANDLE;
   VkDebugReportCallbackEXT report = VK_NULL_HANDLE;
   VkDescriptorSetLayout set_layouts[2] = {};
   VkPipelineLayout graphics_layout = VK_NULL_HANDLE, compute_layout = VK_NULL_HANDLE;
   std::vector<VkShaderModule> modules;

   std::vector<const char *> instance_extensions() override
   {
      return {"VK_EXT_debug_utils", "VK_EXT_debug_report"};
   }
   std::vector<const char *> device_extensions() override
   {
      return {"VK_KHR_pipeline_executable_properties"};
   }
   const void *device_features() override
   {
      exec.pipelineExecutableInfo = VK_TRUE;
      features.features.geometryShader = VK_TRUE;
      features.features.tessellationShader = VK_TRUE;
      return &features;
   }

   void SetUp() override
   {
      loader_device::SetUp();
      if (HasFatalFailure())
         return;
      VkDebugUtilsMessengerCreateInfoEXT ui = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
      ui.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                           VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
      ui.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
      ui.pfnUserCallback = on_utils;
      ASSERT_EQ(VK_SUCCESS, ifn<PFN_vkCreateDebugUtilsMessengerEXT>("vkCreateDebugUtilsMessengerEXT")(
                               instance, &ui, nullptr, &utils));
      VkDebugReportCallbackCreateInfoEXT ri = {VK_STRUCTURE_TYPE_DEBUG_REPORT_CALLBACK_CREATE_INFO_EXT};
      ri.flags = VK_DEBUG_REPORT_ERROR_BIT_EXT | VK_DEBUG_REPORT_WARNING_BIT_EXT;
      ri.pfnCallback = on_report;
      ASSERT_EQ(VK_SUCCESS, ifn<PFN_vkCreateDebugReportCallbackEXT>("vkCreateDebugReportCallbackEXT")(
                               instance, &ri, nullptr, &report));

      // Graphics: a uniform block and a texture in set 0, four bytes of push constants.
      const VkDescriptorSetLayoutBinding g[2] = {
         {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_ALL_GRAPHICS, nullptr},
         {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_ALL_GRAPHICS, nullptr}};
      // Compute: one storage buffer.
      const VkDescriptorSetLayoutBinding c = {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
                                              VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
      VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      li.bindingCount = 2;
      li.pBindings = g;
      auto create_set = dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout");
      ASSERT_EQ(VK_SUCCESS, create_set(device, &li, nullptr, &set_layouts[0]));
      li.bindingCount = 1;
      li.pBindings = &c;
      ASSERT_EQ(VK_SUCCESS, create_set(device, &li, nullptr, &set_layouts[1]));
      const VkPushConstantRange push = {VK_SHADER_STAGE_VERTEX_BIT, 0, 4};
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      pli.setLayoutCount = 1;
      pli.pSetLayouts = &set_layouts[0];
      pli.pushConstantRangeCount = 1;
      pli.pPushConstantRanges = &push;
      auto create_layout = dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout");
      ASSERT_EQ(VK_SUCCESS, create_layout(device, &pli, nullptr, &graphics_layout));
      pli.pSetLayouts = &set_layouts[1];
      pli.pushConstantRangeCount = 0;
      ASSERT_EQ(VK_SUCCESS, create_layout(device, &pli, nullptr, &compute_layout));
      g_utils_messages.clear();
      g_report_messages.clear();
   }

   void TearDown() override
   {
      if (device) {
         for (VkShaderModule m : modules)
            dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, graphics_layout, nullptr);
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, compute_layout, nullptr);
         for (VkDescriptorSetLayout s : set_layouts)
            dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, s, nullptr);
      }
      if (report)
         ifn<PFN_vkDestroyDebugReportCallbackEXT>("vkDestroyDebugReportCallbackEXT")(instance, report,
                                                                                    nullptr);
      if (utils)
         ifn<PFN_vkDestroyDebugUtilsMessengerEXT>("vkDestroyDebugUtilsMessengerEXT")(instance, utils,
                                                                                    nullptr);
      loader_device::TearDown();
   }

   VkShaderModule module(const std::vector<uint32_t> &words)
   {
      VkShaderModule m = VK_NULL_HANDLE;
      EXPECT_EQ(VK_SUCCESS, loader_kit::shader_module(device, words.data(), words.size() * 4, &m));
      modules.push_back(m);
      return m;
   }

   // A graphics pipeline of the given stages (dynamic rendering, one colour attachment,
   // attributes at locations 0 and 1), its IR captured.
   VkResult graphics(const std::vector<stage_module> &stages, VkPipeline *out)
   {
      std::vector<VkPipelineShaderStageCreateInfo> infos;
      bool tess = false;
      for (const stage_module &s : stages) {
         VkPipelineShaderStageCreateInfo si = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
         si.stage = s.stage;
         si.module = module(s.words);
         si.pName = "main";
         infos.push_back(si);
         tess |= s.stage == VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT;
      }
      const VkVertexInputBindingDescription binding = {0, 24, VK_VERTEX_INPUT_RATE_VERTEX};
      const VkVertexInputAttributeDescription attributes[2] = {{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
                                                               {1, 0, VK_FORMAT_R32G32_SFLOAT, 16}};
      VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
      vi.vertexBindingDescriptionCount = 1;
      vi.pVertexBindingDescriptions = &binding;
      vi.vertexAttributeDescriptionCount = 2;
      vi.pVertexAttributeDescriptions = attributes;
      VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
      ia.topology = tess ? VK_PRIMITIVE_TOPOLOGY_PATCH_LIST : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
      VkPipelineTessellationStateCreateInfo ts = {VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO};
      ts.patchControlPoints = 3;
      const loader_kit::target_64_state fixed;
      const VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
      VkPipelineRenderingCreateInfo rendering = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
      rendering.colorAttachmentCount = 1;
      rendering.pColorAttachmentFormats = &format;
      VkGraphicsPipelineCreateInfo info = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &rendering};
      info.flags = VK_PIPELINE_CREATE_CAPTURE_INTERNAL_REPRESENTATIONS_BIT_KHR;
      info.stageCount = (uint32_t)infos.size();
      info.pStages = infos.data();
      info.pVertexInputState = &vi;
      info.pInputAssemblyState = &ia;
      info.pTessellationState = tess ? &ts : nullptr;
      fixed.apply(&info);
      info.layout = graphics_layout;
      *out = VK_NULL_HANDLE;
      return dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, VK_NULL_HANDLE, 1, &info,
                                                                            nullptr, out);
   }

   VkResult compute(const std::vector<uint32_t> &words, VkPipeline *out,
                    const VkSpecializationInfo *spec = nullptr, VkPipelineLayout layout = VK_NULL_HANDLE,
                    const void *stage_next = nullptr)
   {
      VkComputePipelineCreateInfo ci = loader_kit::compute_info(module(words), layout ? layout : compute_layout);
      ci.flags = VK_PIPELINE_CREATE_CAPTURE_INTERNAL_REPRESENTATIONS_BIT_KHR;
      ci.stage.pSpecializationInfo = spec;
      ci.stage.pNext = stage_next;
      *out = VK_NULL_HANDLE;
      return dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(device, VK_NULL_HANDLE, 1, &ci,
                                                                          nullptr, out);
   }

   void destroy(VkPipeline p)
   {
      dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, p, nullptr);
   }

   // The "Final NIR" text (or the representation `name`) of every executable, by the
   // executable's stage bit (a fragment stage's widths share one text).
   std::vector<std::pair<VkShaderStageFlags, std::string>> ir_texts(VkPipeline p, const char *name = "Final NIR")
   {
      auto props = dfn<PFN_vkGetPipelineExecutablePropertiesKHR>("vkGetPipelineExecutablePropertiesKHR");
      auto reps = dfn<PFN_vkGetPipelineExecutableInternalRepresentationsKHR>(
         "vkGetPipelineExecutableInternalRepresentationsKHR");
      VkPipelineInfoKHR pi = {VK_STRUCTURE_TYPE_PIPELINE_INFO_KHR, nullptr, p};
      uint32_t n = 0;
      props(device, &pi, &n, nullptr);
      std::vector<VkPipelineExecutablePropertiesKHR> pr(n, {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_PROPERTIES_KHR});
      props(device, &pi, &n, pr.data());
      std::vector<std::pair<VkShaderStageFlags, std::string>> out;
      for (uint32_t e = 0; e < n; e++) {
         VkPipelineExecutableInfoKHR ei = {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR, nullptr, p, e};
         uint32_t count = 0;
         reps(device, &ei, &count, nullptr);
         std::vector<VkPipelineExecutableInternalRepresentationKHR> r(
            count, {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INTERNAL_REPRESENTATION_KHR});
         reps(device, &ei, &count, r.data());
         for (auto &rep : r) {
            if (strcmp(rep.name, name) != 0)
               continue;
            std::string text(rep.dataSize, '\0');
            rep.pData = text.data();
            reps(device, &ei, &count, r.data());
            text.resize(strlen(text.c_str()));
            out.push_back({pr[e].stages, text});
         }
      }
      return out;
   }
};

// Every graphics stage's executable shows its own shader: its interface variables by name and
// the operations it does.
TEST_F(PipelineShaders, GraphicsStagesShowTheirOwnIr)
{
   struct expect {
      VkShaderStageFlagBits stage;
      std::vector<const char *> texts;
      std::vector<const char *> absent = {};
   };
   const std::vector<uint32_t> vs = words_of(basic_vert), fs = words_of(basic_frag);
   const expect vs_expect = {VK_SHADER_STAGE_VERTEX_BIT, {"in_position", "in_uv", "out_uv", "fmul"}};
   const expect fs_expect = {VK_SHADER_STAGE_FRAGMENT_BIT, {"in_uv", "out_colour", "tex"}};
   const struct {
      const char *name;
      std::vector<stage_module> stages;
      std::vector<expect> expects;
   } cases[] = {
      {"vertex and fragment",
       {{VK_SHADER_STAGE_VERTEX_BIT, vs}, {VK_SHADER_STAGE_FRAGMENT_BIT, fs}},
       {vs_expect, fs_expect}},
      {"built-ins read as inputs",
       {{VK_SHADER_STAGE_VERTEX_BIT, vs}, {VK_SHADER_STAGE_FRAGMENT_BIT, words_of(builtins_frag)}},
       // Linking took out the texture coordinate the fragment stage does not read.
       {{VK_SHADER_STAGE_VERTEX_BIT, {"in_position", "fmul"}, {"out_uv"}},
        {VK_SHADER_STAGE_FRAGMENT_BIT, {"out_colour", "shader_in"}}}},
      {"tessellation",
       {{VK_SHADER_STAGE_VERTEX_BIT, vs},
        {VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, words_of(patch_tesc)},
        {VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, words_of(patch_tese)},
        {VK_SHADER_STAGE_FRAGMENT_BIT, fs}},
       {vs_expect,
        {VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, {"in_uv", "out_uv", "gl_TessLevelOuter"}},
        {VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, {"in_uv", "out_uv", "load_tess_coord", "fmul"}},
        fs_expect}},
      {"geometry",
       {{VK_SHADER_STAGE_VERTEX_BIT, vs},
        {VK_SHADER_STAGE_GEOMETRY_BIT, words_of(triangle_geom)},
        {VK_SHADER_STAGE_FRAGMENT_BIT, fs}},
       {vs_expect, {VK_SHADER_STAGE_GEOMETRY_BIT, {"in_uv", "out_uv", "emit_vertex"}}, fs_expect}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      VkPipeline p;
      ASSERT_EQ(VK_SUCCESS, graphics(c.stages, &p));
      const auto texts = ir_texts(p);
      for (const expect &e : c.expects) {
         bool found = false;
         for (const auto &[stages, text] : texts) {
            if (stages != (VkShaderStageFlags)e.stage)
               continue;
            found = true;
            for (const char *t : e.texts)
               EXPECT_NE(std::string::npos, text.find(t)) << "stage " << e.stage << " lacks " << t << ":\n"
                                                          << text;
            for (const char *t : e.absent)
               EXPECT_EQ(std::string::npos, text.find(t)) << "stage " << e.stage << " has " << t << ":\n"
                                                          << text;
         }
         EXPECT_TRUE(found) << "no IR for stage " << e.stage;
      }
      destroy(p);
   }
   EXPECT_FALSE(any_contains(g_utils_messages, "spirv_to_nir failed"));
}

// A compute shader's shared memory is laid out and accessed through explicit offsets.
TEST_F(PipelineShaders, ComputeSharedMemory)
{
   VkPipeline p;
   ASSERT_EQ(VK_SUCCESS, compute(words_of(shared_comp), &p));
   const auto texts = ir_texts(p);
   ASSERT_EQ(1u, texts.size());
   const std::string &ir = texts[0].second;
   for (const char *t : {"load_shared", "store_shared", "barrier", "iadd"})
      EXPECT_NE(std::string::npos, ir.find(t)) << t << ":\n" << ir;
   destroy(p);
}

// The specialization constant becomes the branch's condition, folded to a constant, and the
// back end's early lowering removes the side not taken; without a value the default holds.
TEST_F(PipelineShaders, SpecializationChangesTheIr)
{
   std::string ir[3];
   for (int take_roots = -1; take_roots <= 1; take_roots++) {
      const VkBool32 value = take_roots > 0;
      const VkSpecializationMapEntry entry = {0, 0, sizeof(VkBool32)};
      const VkSpecializationInfo spec = {1, &entry, sizeof(value), &value};
      VkPipeline p;
      ASSERT_EQ(VK_SUCCESS, compute(words_of(spec_comp), &p, take_roots < 0 ? nullptr : &spec));
      const auto texts = ir_texts(p);
      ASSERT_EQ(1u, texts.size());
      ir[take_roots + 1] = texts[0].second;
      destroy(p);
   }
   EXPECT_EQ(ir[0], ir[1]) << "the default value and an explicit false give the same IR";
   EXPECT_NE(ir[1], ir[2]);
   EXPECT_EQ(std::string::npos, ir[1].find("fsqrt")) << ir[1];
   EXPECT_NE(std::string::npos, ir[1].find("fmul")) << ir[1];
   EXPECT_NE(std::string::npos, ir[2].find("fsqrt")) << ir[2];
   EXPECT_EQ(std::string::npos, ir[2].find("fmul")) << ir[2];
}

// Map entries that reach past the application's data or whose size is not the constant's
// (invalid usage) are ignored: nothing is read past the block, the constant keeps its default
// (the branch that triples stays), and a later entry of the right size still counts.
TEST_F(PipelineShaders, SpecializationEntriesPastTheDataOrOfAnotherSizeAreIgnored)
{
   VkPipeline p;
   // 16 bytes of true values, as VkBool32s.
   const VkBool32 data[4] = {VK_TRUE, VK_TRUE, VK_TRUE, VK_TRUE};
   struct row {
      const char *what;
      std::vector<VkSpecializationMapEntry> entries;
      bool taken;
      size_t data_size = sizeof(data);
   };
   const row rows[] = {
      {"2^31 bytes", {{0, 0, size_t(1) << 31}}, false},
      {"eight bytes at offset 12", {{0, 12, 8}}, false},
      {"an offset past the data", {{0, 16, 4}}, false},
      {"an offset of 2^31", {{0, 0x80000000u, 4}}, false},
      {"a size that wraps", {{0, 8, SIZE_MAX - 3}}, false},
      {"three bytes", {{0, 0, 3}}, false},
      {"eight bytes", {{0, 0, 8}}, false},
      {"one byte", {{0, 0, 1}}, false},
      {"2^31 bytes, then four", {{0, 0, size_t(1) << 31}, {0, 12, 4}}, true},
      {"the last four bytes", {{0, 12, 4}}, true},
      // A dataSize larger than the block: only the bytes the entries name are read.
      {"four bytes of a dataSize of 2^40", {{0, 4, 4}}, true, size_t(1) << (sizeof(size_t) == 8 ? 40 : 31)},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.what);
      const VkSpecializationInfo spec = {(uint32_t)r.entries.size(), r.entries.data(), r.data_size, data};
      ASSERT_EQ(VK_SUCCESS, compute(words_of(spec_comp), &p, &spec));
      const std::string ir = ir_texts(p).at(0).second;
      destroy(p);
      // The default (false) triples; true takes square roots.
      EXPECT_EQ(r.taken, ir.find("fsqrt") != std::string::npos) << ir;
      EXPECT_EQ(!r.taken, ir.find("fmul") != std::string::npos) << ir;
   }
}

// Modules the front end refuses fail creation with VK_ERROR_UNKNOWN, and its reason reaches
// both messengers; the pipeline handle stays null.
TEST_F(PipelineShaders, RefusedModulesFailWithAMessage)
{
   const std::vector<uint32_t> good = words_of(spec_comp);
   std::vector<uint32_t> truncated(good.begin(), good.begin() + good.size() / 2);
   std::vector<uint32_t> magic = good;
   magic[0] = 0x03022307;
   std::vector<uint32_t> bound = good;
   bound[3] = 4; // every id past 3 is out of bounds
   std::vector<uint32_t> header_only(good.begin(), good.begin() + 5);
   const struct {
      const char *name;
      std::vector<uint32_t> words;
      bool reason; // the front end says why (a bare header is refused without a word)
   } cases[] = {
      {"truncated", truncated, true},
      {"wrong magic", magic, true},
      {"ids beyond the bound", bound, true},
      {"nothing but a header", header_only, false},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      g_utils_messages.clear();
      g_report_messages.clear();
      VkPipeline p = (VkPipeline)1;
      EXPECT_EQ(VK_ERROR_UNKNOWN, compute(c.words, &p));
      EXPECT_EQ(VK_NULL_HANDLE, p);
      EXPECT_TRUE(any_contains(g_utils_messages, "spirv_to_nir failed"));
      EXPECT_TRUE(any_contains(g_report_messages, "spirv_to_nir failed"));
      EXPECT_EQ(c.reason, any_contains(g_utils_messages, "SPIR-V offset")) << "the front end's own reason";
      EXPECT_EQ(c.reason, any_contains(g_report_messages, "SPIR-V offset"));
   }
   // A refused stage of a graphics pipeline fails the whole pipeline the same way: here a
   // fragment stage whose module has no fragment entry point.
   g_utils_messages.clear();
   VkPipeline p = (VkPipeline)1;
   EXPECT_EQ(VK_ERROR_UNKNOWN, graphics({{VK_SHADER_STAGE_VERTEX_BIT, words_of(basic_vert)},
                                         {VK_SHADER_STAGE_FRAGMENT_BIT, words_of(spec_comp)}},
                                        &p));
   EXPECT_EQ(VK_NULL_HANDLE, p);
   EXPECT_TRUE(any_contains(g_utils_messages, "Entry point not found"));
   EXPECT_TRUE(any_contains(g_utils_messages, "spirv_to_nir failed"));
}

std::vector<uint32_t> geometry_of_invocations(uint32_t invocations);

// What a test process writes to standard error (file descriptor 2) while the capture lives.
struct stderr_capture {
   int saved = -1;
   FILE *file = tmpfile();
   stderr_capture()
   {
      fflush(stderr);
      saved = dup(2);
      dup2(fileno(file), 2);
   }
   std::string text()
   {
      fflush(stderr);
      dup2(saved, 2);
      close(saved);
      saved = -1;
      std::string out;
      rewind(file);
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof(buf), file)) > 0;)
         out.append(buf, n);
      return out;
   }
   ~stderr_capture()
   {
      if (saved >= 0)
         text();
      fclose(file);
   }
};

size_t count_of(const std::string &text, const std::string &what)
{
   size_t n = 0;
   for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      n++;
   return n;
}

// A refused pipeline says why on standard error too (an application without a debug messenger
// sees only the error code otherwise), in one warning line, once per process for each reason,
// however often it is refused; the messengers still get every refusal. Here a stage whose
// descriptor the layout lacks (refused before the back end) and a compiled geometry shader the
// device cannot run (refused after it), each created twice. (These reasons appear in no test
// before this one in the process.)
TEST_F(PipelineShaders, RefusalsSayWhyOnStandardErrorOnce)
{
   VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
   VkPipelineLayout empty;
   ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &empty));
   g_utils_messages.clear();
   stderr_capture capture;
   for (int k = 0; k < 2; k++) {
      VkPipeline p = (VkPipeline)1;
      EXPECT_EQ(VK_ERROR_UNKNOWN, compute(words_of(shared_comp), &p, nullptr, empty));
      p = (VkPipeline)1;
      EXPECT_EQ(VK_ERROR_UNKNOWN, graphics({{VK_SHADER_STAGE_VERTEX_BIT, words_of(basic_vert)},
                                            {VK_SHADER_STAGE_GEOMETRY_BIT, geometry_of_invocations(33)},
                                            {VK_SHADER_STAGE_FRAGMENT_BIT, words_of(basic_frag)}},
                                           &p));
   }
   const std::string err = capture.text();
   dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, empty, nullptr);
   EXPECT_EQ(count_of(err, "ZORN-KORVA: warning: a stage uses a descriptor its pipeline layout lacks"), 1u) << err;
   EXPECT_EQ(count_of(err, "ZORN-KORVA: warning: the compiled geometry shader does not fit the device"), 1u) << err;
   unsigned layout_reports = 0, fit_reports = 0;
   for (const std::string &m : g_utils_messages) {
      layout_reports += m.find("a descriptor its pipeline layout lacks") != std::string::npos;
      fit_reports += m.find("the compiled geometry shader does not fit the device") != std::string::npos;
   }
   EXPECT_EQ(layout_reports, 2u);
   EXPECT_EQ(fit_reports, 2u);
}

// A Winograd input-transform kernel of an inference library, as it hands it to the driver (a
// specialization constant 0 of 4 and a required subgroup size of 32), read from the shared
// reproducers (skipped when absent): on generation 7.5 it has about 19,000 instructions and 2,600
// spills, and an IF across more than the 16-bit jump field reaches, which was written wrapped
// (a hang). Now the executable's listing names a label for every jump and carries no validator
// error, and so do its two single-precision siblings' at SIMD32. (Only 7.5 runs it, whose compile
// is the quickest of the two generations with 16-bit jump fields; the single-precision 4x3 kernel
// adds seconds under the sanitizers, so it runs only when OZK_TEST_LONG_LIBRARY_KERNELS is set,
// as the ctest entry of label "long" does.)
TEST_F(PipelineShaders, LibraryKernelsHaveNoWrappedJumps)
{
   const char *gen = getenv("OZK_TEST_VERX10");
   if (!gen || strcmp(gen, "75") != 0)
      GTEST_SKIP() << "run on generation 7.5";
   const std::string dir = REPRO_KERNELS_DIR;
   const bool all = getenv("OZK_TEST_LONG_LIBRARY_KERNELS") != nullptr;
   std::vector<const char *> files = {"ncnn_winograd43_transform_input_fp16p.spv",
                                      "ncnn_winograd23_transform_input_fp32.spv"};
   if (all)
      files.push_back("ncnn_winograd43_transform_input_fp32.spv");
   const VkDescriptorSetLayoutBinding b[2] = {{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
                                              {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
   VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
   li.bindingCount = 2;
   li.pBindings = b;
   VkDescriptorSetLayout set;
   ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(device, &li, nullptr, &set));
   const VkPushConstantRange push = {VK_SHADER_STAGE_COMPUTE_BIT, 0, 128};
   VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
   pli.setLayoutCount = 1;
   pli.pSetLayouts = &set;
   pli.pushConstantRangeCount = 1;
   pli.pPushConstantRanges = &push;
   VkPipelineLayout layout;
   ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layout));
   const uint32_t four = 4;
   const VkSpecializationMapEntry entry = {0, 0, 4};
   const VkSpecializationInfo spec = {1, &entry, 4, &four};
   unsigned found = 0;
   for (const char *name : files) {
      FILE *f = fopen((dir + "/" + name).c_str(), "rb");
      if (!f)
         continue;
      found++;
      std::vector<uint32_t> words;
      for (uint32_t w; fread(&w, 4, 1, f) == 1;)
         words.push_back(w);
      fclose(f);
      for (uint32_t width : {32u}) {
         SCOPED_TRACE(std::string(name) + " at SIMD" + std::to_string(width));
         const VkPipelineShaderStageRequiredSubgroupSizeCreateInfo required = {
            VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO, nullptr, width};
         g_utils_messages.clear();
         VkPipeline p = VK_NULL_HANDLE;
         const VkResult r = compute(words, &p, &spec, layout, &required);
         ASSERT_EQ(r, VK_SUCCESS);
         const auto listings = ir_texts(p, "GEN Assembly");
         ASSERT_EQ(listings.size(), 1u);
         const std::string &text = listings[0].second;
         EXPECT_EQ(text.find("ERROR:"), std::string::npos);
         size_t jumps = 0;
         for (const char *field : {"JIP: ", "UIP: "})
            for (size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + 1), jumps++)
               EXPECT_EQ(text.compare(at + 5, 6, " LABEL"), 0) << text.substr(at > 40 ? at - 40 : 0, 120);
         EXPECT_GT(jumps, 0u) << "the kernel branches";
         destroy(p);
      }
   }
   dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
   dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, set, nullptr);
   if (!found)
      GTEST_SKIP() << "the library kernels are not in " << dir;
}

// What the device does not report and no lowering can give is refused before the back end,
// once on the messengers, naming what is missing: here each module declares the capability it
// needs, which the device does not report, so the front end refuses it by that capability
// (another vendor's built-in, a float atomic add, a 64-bit atomic store).
TEST_F(PipelineShaders, UnsupportedConstructsAreRefusedNamingThem)
{
   const struct {
      const char *name;
      std::vector<uint32_t> words;
      const char *reason;
   } cases[] = {
      {"vendor built-in", words_of(vendor_builtin_comp),
       "Unsupported SPIR-V capability: SpvCapabilityShaderSMBuiltinsNV"},
      {"float atomic add", words_of(float_atomic_add_comp),
       "Unsupported SPIR-V capability: SpvCapabilityAtomicFloat32AddEXT"},
      {"64-bit atomic store", words_of(atomic_store64_comp),
       "Unsupported SPIR-V capability: SpvCapabilityInt64Atomics"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      g_utils_messages.clear();
      VkPipeline p = (VkPipeline)1;
      EXPECT_EQ(VK_ERROR_UNKNOWN, compute(c.words, &p));
      EXPECT_EQ(VK_NULL_HANDLE, p);
      unsigned reports = 0;
      for (const std::string &m : g_utils_messages)
         reports += m.find(c.reason) != std::string::npos;
      EXPECT_EQ(reports, 1u);
   }
}

// Modules that ask for what the device cannot give fail creation at the front end with a
// message saying why, soon and in little memory: a capability the device does not report
// (sparse residency), and whole copies of private arrays of a million and of 6,553,605 floats
// (which used to be expanded element by element for minutes into gigabytes), and private
// variables of 7.8 GB per invocation, more than scratch memory holds (named at constant indices
// in a local struct, which used to abort the process; indexed at run time, which compiled for
// ever). The bounds: a refusal within 10 s, the process growing by less than 256 MiB.
TEST_F(PipelineShaders, ModulesBeyondTheDevicesLimitsAreRefusedQuickly)
{
   const struct {
      const char *name;
      std::vector<uint32_t> words;
      const char *reason;
   } cases[] = {
      {"sparse-residency image load", words_of(sparse_load_comp), "Unsupported SPIR-V capability: SpvCapabilitySparseResidency"},
      {"a million floats by value", words_of(million_by_value_comp), "An aggregate value of more than 65536"},
      {"6,553,605 floats copied", words_of(huge_copy_comp), "An aggregate value of more than 65536"},
      {"a local struct of two billion floats", words_of(local_struct_array_comp),
       "the compute shader's private variables take 7821439868 bytes per invocation, more than the 262144"},
      {"two billion private floats indexed", words_of(private_indexed_array_comp),
       "the compute shader's private variables take 7821439868 bytes per invocation, more than the 262144"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      g_utils_messages.clear();
      const long rss_before = peak_rss_kib();
      const auto t0 = std::chrono::steady_clock::now();
      VkPipeline p = (VkPipeline)1;
      EXPECT_EQ(VK_ERROR_UNKNOWN, compute(c.words, &p));
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      EXPECT_EQ(VK_NULL_HANDLE, p);
      EXPECT_TRUE(any_contains(g_utils_messages, c.reason));
      EXPECT_LT(seconds, 10.0);
      EXPECT_LT(peak_rss_kib() - rss_before, 256 * 1024);
   }
}

// A shader that reads a buffer its pipeline layout does not have fails creation with a message
// (it used to index past the layout's sets).
TEST_F(PipelineShaders, DescriptorMissingFromTheLayout)
{
   VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
   VkPipelineLayout empty;
   ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &empty));
   VkPipeline p = (VkPipeline)1;
   EXPECT_EQ(VK_ERROR_UNKNOWN, compute(words_of(shared_comp), &p, nullptr, empty));
   EXPECT_EQ(VK_NULL_HANDLE, p);
   EXPECT_TRUE(any_contains(g_utils_messages, "a descriptor its pipeline layout lacks"));
   dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, empty, nullptr);
}

// A geometry shader over triangles that writes no vertex, run `invocations` times per primitive.
std::vector<uint32_t> geometry_of_invocations(uint32_t invocations)
{
   spirv_words m;
   m.version = 0x00010000;
   m.op(spirv_words::preamble, 17, {1}); // OpCapability Shader
   m.op(spirv_words::preamble, 17, {2}); // OpCapability Geometry
   m.op(spirv_words::preamble, 14, {0, 1}); // OpMemoryModel Logical GLSL450
   const uint32_t main = m.id(), void_t = m.id(), fn_t = m.id();
   m.op(spirv_words::preamble, 15, {3, main}, "main"); // OpEntryPoint Geometry
   m.op(spirv_words::preamble, 16, {main, 22});              // OpExecutionMode Triangles
   m.op(spirv_words::preamble, 16, {main, 27});              // OutputPoints
   m.op(spirv_words::preamble, 16, {main, 26, 1});           // OutputVertices 1
   m.op(spirv_words::preamble, 16, {main, 0, invocations});  // Invocations
   m.op(spirv_words::globals, 19, {void_t});
   m.op(spirv_words::globals, 33, {fn_t, void_t});
   m.op(spirv_words::functions, 54, {void_t, main, 0, fn_t});
   m.op(spirv_words::functions, 248, {m.id()});
   m.op(spirv_words::functions, 253, {});
   m.op(spirv_words::functions, 56, {});
   return m.finish();
}

// A compiled program the device cannot run fails creation with VK_ERROR_UNKNOWN and a message
// naming the stage, as a refused module does, not as memory running out: here geometry shaders
// of more invocations than the hardware dispatches (32, the reported limit, is made).
TEST_F(PipelineShaders, ProgramsBeyondTheHardwareFailAsUnknown)
{
   const struct {
      uint32_t invocations;
      VkResult result;
   } cases[] = {{32, VK_SUCCESS}, {33, VK_ERROR_UNKNOWN}, {32769, VK_ERROR_UNKNOWN}};
   for (const auto &c : cases) {
      SCOPED_TRACE(c.invocations);
      g_utils_messages.clear();
      VkPipeline p = (VkPipeline)1;
      EXPECT_EQ(c.result, graphics({{VK_SHADER_STAGE_VERTEX_BIT, words_of(basic_vert)},
                                    {VK_SHADER_STAGE_GEOMETRY_BIT, geometry_of_invocations(c.invocations)},
                                    {VK_SHADER_STAGE_FRAGMENT_BIT, words_of(basic_frag)}},
                                   &p));
      EXPECT_EQ(c.result == VK_SUCCESS, p != VK_NULL_HANDLE);
      EXPECT_EQ(c.result != VK_SUCCESS,
                any_contains(g_utils_messages, "the compiled geometry shader does not fit the device"));
      destroy(p);
   }
}

// Mutated modules either make a pipeline or fail with VK_ERROR_UNKNOWN and a message; none
// crashes or fails another way.
TEST_F(PipelineShaders, MutatedModulesFailCleanly)
{
   const std::vector<uint32_t> corpus[] = {words_of(spec_comp), words_of(shared_comp)};
   uint32_t seed = 0x2545f491;
   auto next = [&] {
      seed = seed * 1664525u + 1013904223u;
      return seed >> 8;
   };
   unsigned refused = 0, made = 0;
   for (const auto &good : corpus) {
      for (int round = 0; round < 60; round++) {
         std::vector<uint32_t> w = good;
         const unsigned changes = 1 + next() % 3;
         for (unsigned k = 0; k < changes; k++) {
            const size_t at = 5 + next() % (w.size() - 5);
            switch (next() % 3) {
            case 0: w[at] ^= 1u << (next() % 32); break;
            case 1: w[at] = next() % 64; break;
            default: w.resize(at); break;
            }
            if (w.size() <= 5)
               break;
         }
         g_utils_messages.clear();
         VkPipeline p;
         const VkResult r = compute(w, &p);
         ASSERT_TRUE(r == VK_SUCCESS || r == VK_ERROR_UNKNOWN) << "round " << round << ": " << r;
         if (r == VK_SUCCESS) {
            made++;
            destroy(p);
         } else {
            refused++;
            EXPECT_EQ(VK_NULL_HANDLE, p);
            EXPECT_TRUE(any_contains(g_utils_messages, "spirv_to_nir failed")) << "round " << round;
         }
      }
   }
   EXPECT_GT(refused, 0u);
   printf("mutated modules: %u refused, %u made\n", refused, made);
}

} // namespace
