// korva-compile's device and pipelines, through the real Vulkan loader.

#include "compile_session.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <map>

#include "partner_stages.h"
#include "spirv_shader_info.h"

namespace korva_compile {

// The device commands korva-compile calls.
#define KC_DEVICE_FUNCTIONS(X)                                                                  \
   X(DestroyDevice) X(CreateShaderModule) X(DestroyShaderModule) X(CreateDescriptorSetLayout)   \
   X(DestroyDescriptorSetLayout) X(CreatePipelineLayout) X(DestroyPipelineLayout)              \
   X(CreateComputePipelines) X(CreateGraphicsPipelines) X(DestroyPipeline)                     \
   X(GetPipelineExecutablePropertiesKHR) X(GetPipelineExecutableStatisticsKHR)                 \
   X(GetPipelineExecutableInternalRepresentationsKHR)

// Compiles the entry points of a SPIR-V module through the Vulkan loader and collects the time,
// statistics and texts the driver reports for them. open_session loads the library, makes the
// instance and the device and fills the command pointers kept here; compile_module works on that
// session until close_session tears it down. A compute shader forms a pipeline alone, while a
// graphics shader gets partner stages and enough fixed state to make a complete one. Timing and
// the capture of texts use separate pipelines. A failure while compiling becomes the refusal in
// that shader's row, so the remaining entry points still run.
struct session {
   void *library = nullptr;
   VkInstance instance = VK_NULL_HANDLE;
   VkPhysicalDevice pdev = VK_NULL_HANDLE;
   VkDevice device = VK_NULL_HANDLE;
   uint32_t push_constant_bytes = 128;
   PFN_vkDestroyInstance destroy_instance = nullptr;
#define KC_DEVICE_FN(name) PFN_vk##name name = nullptr;
   KC_DEVICE_FUNCTIONS(KC_DEVICE_FN)
#undef KC_DEVICE_FN
};

namespace {

// The timed pipelines carry this flag alone, so that keeping the texts is not part of the measured
// work.
constexpr VkPipelineCreateFlags CAPTURE_STATISTICS = VK_PIPELINE_CREATE_CAPTURE_STATISTICS_BIT_KHR;
constexpr VkPipelineCreateFlags CAPTURE_TEXTS = VK_PIPELINE_CREATE_CAPTURE_INTERNAL_REPRESENTATIONS_BIT_KHR;
// fragment_outputs gives no attachment to locations from 8 up.
constexpr uint32_t MAX_COLOUR_ATTACHMENTS = 8;

// The Vulkan objects of one pipeline's creation, destroyed together.
struct pipeline_objects {
   // Borrowed: the session must outlive this object, because the destructor calls through it.
   session *s;
   std::vector<VkShaderModule> modules;
   std::vector<VkDescriptorSetLayout> set_layouts;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   explicit pipeline_objects(session *owner) : s(owner) {}
   // Handles are stored only once their creation has succeeded, so a build that stops halfway
   // releases just what it made.
   ~pipeline_objects()
   {
      for (VkShaderModule m : modules)
         s->DestroyShaderModule(s->device, m, nullptr);
      if (layout)
         s->DestroyPipelineLayout(s->device, layout, nullptr);
      for (VkDescriptorSetLayout l : set_layouts)
         s->DestroyDescriptorSetLayout(s->device, l, nullptr);
   }
   // A copy would destroy the same handles a second time.
   pipeline_objects(const pipeline_objects &) = delete;
   pipeline_objects &operator=(const pipeline_objects &) = delete;
};

std::string failed(const char *what, VkResult r)
{
   return std::string(what) + " gives VkResult " + std::to_string((int)r);
}

// On success the module belongs to o and is the last entry of o.modules, which is where
// graphics_stages picks it up. On failure the list stays as it was.
VkResult add_module(pipeline_objects &o, const std::vector<uint32_t> &words)
{
   VkShaderModuleCreateInfo ci = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
   // Vulkan wants the size in bytes, while the module is held as 32-bit words.
   ci.codeSize = words.size() * 4;
   ci.pCode = words.data();
   VkShaderModule m = VK_NULL_HANDLE;
   const VkResult r = o.s->CreateShaderModule(o.s->device, &ci, nullptr, &m);
   if (r == VK_SUCCESS)
      o.modules.push_back(m);
   return r;
}

// The pipeline layout: one set layout per set up to the highest the module names, each with
// its bindings seen by every stage, and the device's whole push-constant space when the module
// has push constants.
VkResult make_layout(pipeline_objects &o, const shader_info &info)
{
   // The nested maps sort by set and binding and keep one entry for each pair; when two
   // descriptors share a pair, the later one stays.
   std::map<uint32_t, std::map<uint32_t, VkDescriptorSetLayoutBinding>> sets;
   for (const descriptor &d : info.descriptors)
      sets[d.set][d.binding] = {d.binding, d.type, d.count, VK_SHADER_STAGE_ALL, nullptr};
   // A set's number is its position in pSetLayouts, so gaps need a layout too. Descriptors in sets
   // 0 and 2 give a count of 3, and set 1 gets a layout without bindings.
   const uint32_t set_count = sets.empty() ? 0 : sets.rbegin()->first + 1;
   // The set number comes from the module, and the loop below makes one layout for each number up
   // to it; the limit keeps a huge number from creating that many.
   if (set_count > 32)
      return VK_ERROR_INITIALIZATION_FAILED;
   for (uint32_t set = 0; set < set_count; set++) {
      std::vector<VkDescriptorSetLayoutBinding> bindings;
      // Indexing the map adds an empty entry for a set the module does not use, which yields the
      // empty layout.
      for (const auto &[binding, b] : sets[set])
         bindings.push_back(b);
      VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      li.bindingCount = (uint32_t)bindings.size();
      li.pBindings = bindings.data();
      VkDescriptorSetLayout l = VK_NULL_HANDLE;
      const VkResult r = o.s->CreateDescriptorSetLayout(o.s->device, &li, nullptr, &l);
      if (r != VK_SUCCESS)
         return r;
      o.set_layouts.push_back(l);
   }
   const VkPushConstantRange push = {VK_SHADER_STAGE_ALL, 0, o.s->push_constant_bytes};
   VkPipelineLayoutCreateInfo pi = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
   pi.setLayoutCount = (uint32_t)o.set_layouts.size();
   pi.pSetLayouts = o.set_layouts.data();
   // With a count of 0 the range is ignored, although the pointer to it is still set.
   pi.pushConstantRangeCount = info.push_constants ? 1 : 0;
   pi.pPushConstantRanges = &push;
   return o.s->CreatePipelineLayout(o.s->device, &pi, nullptr, &o.layout);
}

// The kind's numeric value selects the row, so the rows must stay in the order of scalar_kind.
// Component counts are clamped to 1 to 4: a float32 location with 3 components takes column 2,
// VK_FORMAT_R32G32B32_SFLOAT.
VkFormat attribute_format(const location &l)
{
   static const VkFormat formats[4][4] = {
      {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT},
      {VK_FORMAT_R64_SFLOAT, VK_FORMAT_R64G64_SFLOAT, VK_FORMAT_R64G64B64_SFLOAT, VK_FORMAT_R64G64B64A64_SFLOAT},
      {VK_FORMAT_R32_SINT, VK_FORMAT_R32G32_SINT, VK_FORMAT_R32G32B32_SINT, VK_FORMAT_R32G32B32A32_SINT},
      {VK_FORMAT_R32_UINT, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32B32_UINT, VK_FORMAT_R32G32B32A32_UINT},
   };
   return formats[(int)l.kind][std::clamp(l.components, 1u, 4u) - 1];
}

// An integer output needs an integer attachment of the same signedness; the other kinds share a
// normalised format.
VkFormat colour_format(scalar_kind kind)
{
   switch (kind) {
   case scalar_kind::sint: return VK_FORMAT_R32G32B32A32_SINT;
   case scalar_kind::uint: return VK_FORMAT_R32G32B32A32_UINT;
   default: return VK_FORMAT_R8G8B8A8_UNORM;
   }
}

// Everything a graphics pipeline's create info points at.
struct graphics_state {
   // The create infos below end up pointing at members of this same object and at the storage of
   // its vectors. Once fixed_state has run, it must stay in place and its vectors must not change
   // until the pipeline is created.
   std::vector<VkPipelineShaderStageCreateInfo> stages;
   std::vector<VkVertexInputAttributeDescription> attributes;
   VkVertexInputBindingDescription binding = {0, 0, VK_VERTEX_INPUT_RATE_VERTEX};
   VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
   VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
   VkPipelineTessellationStateCreateInfo ts = {VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO};
   // Nothing is drawn with these pipelines, so the size only has to be valid.
   VkViewport viewport = {0, 0, 64, 64, 0, 1};
   VkRect2D scissor = {{0, 0}, {64, 64}};
   VkPipelineViewportStateCreateInfo vp = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
   VkPipelineRasterizationStateCreateInfo rs = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
   VkPipelineMultisampleStateCreateInfo ms = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
   std::vector<VkPipelineColorBlendAttachmentState> blend_attachments;
   VkPipelineColorBlendStateCreateInfo cb = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
   std::vector<VkFormat> colour_formats;
   VkPipelineRenderingCreateInfo rendering = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
   VkGraphicsPipelineCreateInfo info = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
};

// One attribute per location the vertex shader reads, side by side in one binding.
void vertex_inputs(graphics_state &g, const std::vector<location> &inputs)
{
   uint32_t end = 0;
   // A location that spans several slots, such as an array or a matrix, gets one attribute per
   // slot. Slots from 32 up are left out, which also bounds the stride at 32 * 32 = 1024 bytes.
   for (const location &l : inputs)
      for (uint32_t i = 0; i < l.slots && l.location + i < 32; i++) {
         // Each location has a fixed 32 bytes, the size of the largest format, four 64-bit
         // components. Location 3 therefore starts at offset 96 whatever the others hold.
         VkVertexInputAttributeDescription a = {l.location + i, 0, attribute_format(l), (l.location + i) * 32};
         g.attributes.push_back(a);
         end = std::max(end, l.location + i + 1);
      }
   // The stride runs to the end of the highest location used: locations 0 and 3 give 4 * 32 = 128,
   // with the gap included.
   g.binding.stride = end * 32;
   // A shader without inputs declares no binding at all.
   g.vi.vertexBindingDescriptionCount = g.attributes.empty() ? 0 : 1;
   g.vi.pVertexBindingDescriptions = &g.binding;
   g.vi.vertexAttributeDescriptionCount = (uint32_t)g.attributes.size();
   g.vi.pVertexAttributeDescriptions = g.attributes.data();
}

// Colour attachments for every location the fragment shader writes, of a format of its kind.
void fragment_outputs(graphics_state &g, const shader_info &fs_info)
{
   for (const location &l : fs_info.outputs)
      for (uint32_t i = 0; i < l.slots && l.location + i < MAX_COLOUR_ATTACHMENTS; i++) {
         const uint32_t at = l.location + i;
         // Attachments are indexed by location, so skipped locations need a filler. Outputs at 0
         // and 2 give three attachments, where number 1 keeps the default format.
         if (g.colour_formats.size() <= at)
            g.colour_formats.resize(at + 1, VK_FORMAT_R8G8B8A8_UNORM);
         g.colour_formats[at] = colour_format(l.kind);
      }
   VkPipelineColorBlendAttachmentState blend = {};
   blend.colorWriteMask = 0xf;
   // One blend state for each colour format, since the pipeline's two attachment counts have to
   // agree. Blending is off and all four channels are written.
   g.blend_attachments.assign(g.colour_formats.size(), blend);
}

// Runs last, after the stages, vertex inputs and colour outputs are filled, because it takes the
// sizes and data pointers of those vectors as they are now.
void fixed_state(graphics_state &g, const entry_point &ep, VkPipelineLayout layout)
{
   g.ia.topology = pipeline_topology(ep);
   g.ts.patchControlPoints = 3;
   g.vp.viewportCount = g.vp.scissorCount = 1;
   g.vp.pViewports = &g.viewport;
   g.vp.pScissors = &g.scissor;
   g.rs.lineWidth = 1;
   g.ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
   g.cb.attachmentCount = (uint32_t)g.blend_attachments.size();
   g.cb.pAttachments = g.blend_attachments.data();
   g.rendering.colorAttachmentCount = (uint32_t)g.colour_formats.size();
   g.rendering.pColorAttachmentFormats = g.colour_formats.data();
   // The attachment formats are passed for dynamic rendering, so no render pass has to be created.
   g.info.pNext = &g.rendering;
   g.info.stageCount = (uint32_t)g.stages.size();
   g.info.pStages = g.stages.data();
   g.info.pVertexInputState = &g.vi;
   g.info.pInputAssemblyState = &g.ia;
   // Tessellation state goes in only with patch topology, where each patch has 3 control points.
   g.info.pTessellationState = g.ia.topology == VK_PRIMITIVE_TOPOLOGY_PATCH_LIST ? &g.ts : nullptr;
   g.info.pViewportState = &g.vp;
   g.info.pRasterizationState = &g.rs;
   g.info.pMultisampleState = &g.ms;
   g.info.pColorBlendState = &g.cb;
   g.info.layout = layout;
}

// Keeps the name pointer without copying the text, so the string must live until the pipeline has
// been created.
VkPipelineShaderStageCreateInfo stage_info(VkShaderStageFlagBits stage, VkShaderModule module, const char *name)
{
   VkPipelineShaderStageCreateInfo si = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
   si.stage = stage;
   si.module = module;
   si.pName = name;
   return si;
}

// The locations a partner vertex shader feeds: the inputs of the shader right after it, as
// 32-bit values (so that they come from vertex inputs of 32-bit formats).
std::vector<location> fed_locations(const shader_info &info, const entry_point &ep)
{
   if (ep.model == 0 || ep.model == 2) // the vertex shader itself, or one feeding a partner
      return {};
   // Works on a copy, because the shader's own info must keep its 64-bit kinds. A float64 input
   // with 2 components becomes a float32 one with 2 components.
   std::vector<location> fed = info.inputs;
   for (location &l : fed)
      if (l.kind == scalar_kind::float64)
         l.kind = scalar_kind::float32;
   return fed;
}

// The graphics stages in pipeline order: the partners' modules and the shader's.
VkResult graphics_stages(pipeline_objects &o, graphics_state &g, const shader_info &info, const entry_point &ep,
                         VkShaderModule shader)
{
   std::vector<std::pair<uint32_t, VkShaderModule>> by_model = {{ep.model, shader}};
   const std::vector<location> fed = fed_locations(info, ep);
   // The partners are made anew on each call and stay in o until it is destroyed, also when a
   // later partner fails.
   for (uint32_t model : partner_models(ep.model)) {
      const VkResult r = add_module(o, partner_module(model, ep, fed));
      if (r != VK_SUCCESS)
         return r;
      by_model.push_back({model, o.modules.back()});
   }
   // The execution models of the graphics stages are numbered in pipeline order, vertex 0 to
   // fragment 4, so sorting by model gives that order. A fragment shader with a vertex partner
   // starts as {4, 0} and becomes {0, 4}.
   std::sort(by_model.begin(), by_model.end());
   // Only the shader under test uses its own entry point name; the partner modules are entered at
   // "main".
   for (const auto &[model, module] : by_model)
      g.stages.push_back(stage_info(stage_of_model(model), module, module == shader ? ep.name.c_str() : "main"));
   return VK_SUCCESS;
}

// Milliseconds of the wall clock, or of the calling thread's processor time.
double clock_ms(bool cpu_time)
{
   if (!cpu_time)
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
   // This clock counts the calling thread alone; work that a driver hands to other threads does
   // not show in it.
   struct timespec ts = {};
   clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
   return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec * 1e-6;
}

// Creates the pipeline with `flags`, timing the creation in milliseconds.
VkResult create_pipeline(session *s, const shader_info &info, const entry_point &ep, VkShaderModule shader,
                         pipeline_objects &o, VkPipelineCreateFlags flags, const compile_options &opts,
                         VkPipeline *out, double *ms)
{
   const bool cpu_time = opts.cpu_time;
   const double t0 = clock_ms(cpu_time);
   VkResult r;
   // Model 5 is compute, which needs no partners or fixed state. The required subgroup size and
   // the specialisation constants from the options are applied in this branch only.
   if (ep.model == 5) {
      VkComputePipelineCreateInfo ci = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
      ci.flags = flags;
      ci.stage = stage_info(VK_SHADER_STAGE_COMPUTE_BIT, shader, ep.name.c_str());
      VkPipelineShaderStageRequiredSubgroupSizeCreateInfo required = {
         VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO};
      // A size of 0 means no request: the structure is then not chained and the driver chooses the
      // width.
      required.requiredSubgroupSize = opts.subgroup;
      if (opts.subgroup)
         ci.stage.pNext = &required;
      std::vector<VkSpecializationMapEntry> entries;
      std::vector<uint32_t> values;
      for (const auto &[id, value] : opts.spec) {
         // Each constant takes 4 bytes, and its offset is computed before its value is appended:
         // the third one gets offset 8. The data pointers are taken after the loop, when the
         // vectors no longer grow.
         entries.push_back({id, uint32_t(4 * values.size()), 4});
         values.push_back(value);
      }
      const VkSpecializationInfo spec = {uint32_t(entries.size()), entries.data(), 4 * values.size(),
                                         values.data()};
      if (!entries.empty())
         ci.stage.pSpecializationInfo = &spec;
      ci.layout = o.layout;
      r = s->CreateComputePipelines(s->device, VK_NULL_HANDLE, 1, &ci, nullptr, out);
   } else {
      graphics_state g;
      r = graphics_stages(o, g, info, ep, shader);
      // A partner that cannot be made ends the attempt before any pipeline exists, and leaves both
      // out and ms untouched.
      if (r != VK_SUCCESS)
         return r;
      // A vertex shader under test reads its own inputs, 64-bit ones included. For another stage
      // the attributes match what fed_locations asked the partner to pass on.
      vertex_inputs(g, ep.model == 0 ? info.inputs : fed_locations(info, ep));
      // Only a fragment shader under test determines attachments; with the other stages the
      // pipeline has none.
      if (ep.model == 4)
         fragment_outputs(g, info);
      fixed_state(g, ep, o.layout);
      g.info.flags = flags;
      r = s->CreateGraphicsPipelines(s->device, VK_NULL_HANDLE, 1, &g.info, nullptr, out);
   }
   *ms = clock_ms(cpu_time) - t0;
   return r;
}

// Asks three times: for the number of texts, for their names and sizes, and for the contents of
// the wanted one. An executable without a text of that name gives an empty string.
std::string representation(session *s, VkPipeline pipeline, uint32_t index, const char *name)
{
   VkPipelineExecutableInfoKHR ei = {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR};
   ei.pipeline = pipeline;
   ei.executableIndex = index;
   uint32_t n = 0;
   s->GetPipelineExecutableInternalRepresentationsKHR(s->device, &ei, &n, nullptr);
   std::vector<VkPipelineExecutableInternalRepresentationKHR> reps(
      n, {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INTERNAL_REPRESENTATION_KHR});
   s->GetPipelineExecutableInternalRepresentationsKHR(s->device, &ei, &n, reps.data());
   for (uint32_t i = 0; i < n; i++) {
      if (strcmp(reps[i].name, name))
         continue;
      // dataSize was filled by the second call, because pData was still null then. The buffer is
      // attached to this entry alone, so the third call copies no other text.
      std::string text(reps[i].dataSize, '\0');
      reps[i].pData = text.data();
      s->GetPipelineExecutableInternalRepresentationsKHR(s->device, &ei, &n, reps.data());
      // The reported size can include the terminating zero, so the string is cut at the first one.
      text.resize(strnlen(text.c_str(), text.size()));
      return text;
   }
   return "";
}

// Matches the driver's statistics by their exact names. Those it does not report keep the 0 they
// start with, and STAT_REGISTERS is not in the list because read_executables derives it from the
// assembly listing.
void read_statistics(session *s, VkPipeline pipeline, uint32_t index, executable_row *row)
{
   static const std::pair<const char *, stat_column> names[] = {
      {"Instruction Count", STAT_INSTRUCTIONS}, {"SEND Count", STAT_SENDS}, {"Loop Count", STAT_LOOPS},
      {"Cycle Count", STAT_CYCLES},             {"Spill Count", STAT_SPILLS}, {"Fill Count", STAT_FILLS},
   };
   VkPipelineExecutableInfoKHR ei = {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR};
   ei.pipeline = pipeline;
   ei.executableIndex = index;
   uint32_t n = 0;
   s->GetPipelineExecutableStatisticsKHR(s->device, &ei, &n, nullptr);
   std::vector<VkPipelineExecutableStatisticKHR> stats(n, {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_STATISTIC_KHR});
   s->GetPipelineExecutableStatisticsKHR(s->device, &ei, &n, stats.data());
   for (uint32_t i = 0; i < n; i++)
      for (const auto &[name, column] : names)
         if (!strcmp(stats[i].name, name) && stats[i].format == VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_UINT64_KHR)
            row->stats[column] = stats[i].value.u64;
}

// The executables of the shader's own stage: statistics from the timed pipeline, registers and
// texts from the one that captured its representations.
void read_executables(session *s, VkPipeline timed, VkPipeline captured, VkShaderStageFlagBits stage,
                      const compile_options &opts, shader_row *row)
{
   VkPipelineInfoKHR pi = {VK_STRUCTURE_TYPE_PIPELINE_INFO_KHR};
   pi.pipeline = timed;
   uint32_t n = 0;
   s->GetPipelineExecutablePropertiesKHR(s->device, &pi, &n, nullptr);
   std::vector<VkPipelineExecutablePropertiesKHR> props(n, {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_PROPERTIES_KHR});
   s->GetPipelineExecutablePropertiesKHR(s->device, &pi, &n, props.data());
   for (uint32_t i = 0; i < n; i++) {
      // Skips the executables of the partner stages, which are in the same pipeline but not under
      // test. Their indices still count, since the index i is what the driver expects.
      if (!(props[i].stages & stage))
         continue;
      executable_row e;
      e.name = props[i].name;
      // The driver's description tells the vec4 path apart; its width is stored as 0, the value
      // that is printed as "vec4".
      e.simd = strstr(props[i].description, "vec4 ") ? 0 : props[i].subgroupSize;
      read_statistics(s, timed, i, &e);
      // Without a captured pipeline, as with time_only, there is no listing, so the register count
      // stays 0 and the texts stay empty.
      if (!captured) {
         row->executables.push_back(std::move(e));
         continue;
      }
      // Index i comes from the timed pipeline and is used for the captured one too, which relies
      // on both listing their executables in the same order.
      const std::string listing = representation(s, captured, i, "GEN Assembly");
      e.stats[STAT_REGISTERS] = registers_in_listing(listing);
      if (opts.keep_disasm)
         e.disasm = listing;
      if (opts.keep_ir)
         e.ir = representation(s, captured, i, "Final NIR");
      row->executables.push_back(std::move(e));
   }
}

// Fills either the row's executables or its refusal. The modules and layouts belong to o, which is
// released on every return; the pipelines are destroyed by hand at the end.
void compile_entry_point(session *s, const std::vector<uint32_t> &words, const shader_info &info,
                         const entry_point &ep, const compile_options &opts, shader_row *row)
{
   const VkShaderStageFlagBits stage = stage_of_model(ep.model);
   row->stage = stage_short_name(stage);
   if (!stage) {
      row->refusal = "execution model " + std::to_string(ep.model) + " is not compiled by korva-compile";
      return;
   }
   pipeline_objects o(s);
   VkResult r = add_module(o, words);
   if (r != VK_SUCCESS) {
      row->refusal = failed("vkCreateShaderModule", r);
      return;
   }
   // The shader under test is the first module added, and the partners follow it. The handle is
   // copied because adding them can move the vector's storage.
   const VkShaderModule shader = o.modules[0];
   if ((r = make_layout(o, info)) != VK_SUCCESS) {
      row->refusal = failed("the pipeline layout", r);
      return;
   }
   VkPipeline timed = VK_NULL_HANDLE, captured = VK_NULL_HANDLE;
   double unused_ms = 0;
   // An untimed first creation keeps one-time work in the driver out of the measurements. If it
   // fails, r skips the timed loop and becomes the refusal.
   if (opts.warm) {
      r = create_pipeline(s, info, ep, shader, o, CAPTURE_STATISTICS, opts, &timed, &unused_ms);
      if (timed)
         s->DestroyPipeline(s->device, timed, nullptr);
      timed = VK_NULL_HANDLE;
   }
   // Each round destroys the pipeline of the round before, so at most one timed pipeline exists;
   // the last one stays for the statistics.
   for (uint32_t i = 0; r == VK_SUCCESS && i < opts.repeat; i++) {
      if (timed)
         s->DestroyPipeline(s->device, timed, nullptr);
      timed = VK_NULL_HANDLE;
      double ms = 0;
      r = create_pipeline(s, info, ep, shader, o, CAPTURE_STATISTICS, opts, &timed, &ms);
      // Keeps the fastest round, the one least disturbed by other load. Times of 9, 7 and 8 ms
      // leave 7, though the third pipeline is the one that is read.
      row->compile_ms = i == 0 ? ms : std::min(row->compile_ms, ms);
   }
   // The extra pipeline with the texts is made after the timing, and its own time is dropped.
   if (r == VK_SUCCESS && !opts.time_only)
      r = create_pipeline(s, info, ep, shader, o, CAPTURE_STATISTICS | CAPTURE_TEXTS, opts, &captured,
                           &unused_ms);
   if (r == VK_SUCCESS)
      read_executables(s, timed, captured, stage, opts, row);
   else
      row->refusal = failed("pipeline creation", r);
   // Reached after success and failure alike, so a timed pipeline is also released when only the
   // capturing one failed.
   for (VkPipeline p : {timed, captured})
      if (p)
         s->DestroyPipeline(s->device, p, nullptr);
}

// Before vkCreateInstance has run, s->instance is null, which is how the loader is asked for
// global commands; afterwards the lookup is for that instance.
template <typename PFN>
PFN instance_fn(session *s, PFN_vkGetInstanceProcAddr gipa, const char *name)
{
   return (PFN)gipa(s->instance, name);
}

bool create_instance(session *s, PFN_vkGetInstanceProcAddr gipa)
{
   VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
   app.pApplicationName = "korva-compile";
   app.apiVersion = VK_API_VERSION_1_3;
   VkInstanceCreateInfo ii = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
   ii.pApplicationInfo = &app;
   auto create = instance_fn<PFN_vkCreateInstance>(s, gipa, "vkCreateInstance");
   // A missing entry point is reported in the same way as a failed call.
   VkResult r = create ? create(&ii, nullptr, &s->instance) : VK_ERROR_INITIALIZATION_FAILED;
   if (r != VK_SUCCESS) {
      fprintf(stderr, "korva-compile: vkCreateInstance gives VkResult %d\n", (int)r);
      return false;
   }
   s->destroy_instance = instance_fn<PFN_vkDestroyInstance>(s, gipa, "vkDestroyInstance");
   // Room for one handle takes the first device the loader lists. On a machine with more, the call
   // returns VK_INCOMPLETE, which is accepted below.
   uint32_t n = 1;
   r = instance_fn<PFN_vkEnumeratePhysicalDevices>(s, gipa, "vkEnumeratePhysicalDevices")(s->instance, &n, &s->pdev);
   if ((r != VK_SUCCESS && r != VK_INCOMPLETE) || n == 0) {
      fprintf(stderr, "korva-compile: no physical device (VkResult %d)\n", (int)r);
      return false;
   }
   VkPhysicalDeviceProperties props;
   instance_fn<PFN_vkGetPhysicalDeviceProperties>(s, gipa, "vkGetPhysicalDeviceProperties")(s->pdev, &props);
   // Replaces the default of 128 with the device's limit, so that a module may use all the push
   // constants the device allows.
   s->push_constant_bytes = props.limits.maxPushConstantsSize;
   return true;
}

// The device, with every feature of the core versions and every extension it offers.
bool create_device(session *s, PFN_vkGetInstanceProcAddr gipa)
{
   // The structures are chained, features to f11 to f12 to f13, and the query fills them all. The
   // same chain is then passed to vkCreateDevice, which turns on exactly what the device reported,
   // so they must live until that call.
   VkPhysicalDeviceVulkan13Features f13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
   VkPhysicalDeviceVulkan12Features f12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &f13};
   VkPhysicalDeviceVulkan11Features f11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES, &f12};
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &f11};
   instance_fn<PFN_vkGetPhysicalDeviceFeatures2>(s, gipa, "vkGetPhysicalDeviceFeatures2")(s->pdev, &features);
   auto enumerate = instance_fn<PFN_vkEnumerateDeviceExtensionProperties>(s, gipa, "vkEnumerateDeviceExtensionProperties");
   uint32_t n = 0;
   enumerate(s->pdev, nullptr, &n, nullptr);
   std::vector<VkExtensionProperties> exts(n);
   enumerate(s->pdev, nullptr, &n, exts.data());
   // These pointers refer to the names inside exts, which therefore has to outlive the device's
   // creation.
   std::vector<const char *> names;
   for (uint32_t i = 0; i < n; i++)
      names.push_back(exts[i].extensionName);
   const float priority = 1.0f;
   // Vulkan requires a device to have at least one queue; this asks for one from family 0,
   // although no work is submitted.
   VkDeviceQueueCreateInfo qi = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
   qi.queueCount = 1;
   qi.pQueuePriorities = &priority;
   VkDeviceCreateInfo di = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &features};
   di.queueCreateInfoCount = 1;
   di.pQueueCreateInfos = &qi;
   di.enabledExtensionCount = (uint32_t)names.size();
   di.ppEnabledExtensionNames = names.data();
   const VkResult r = instance_fn<PFN_vkCreateDevice>(s, gipa, "vkCreateDevice")(s->pdev, &di, nullptr, &s->device);
   if (r != VK_SUCCESS) {
      fprintf(stderr, "korva-compile: vkCreateDevice gives VkResult %d\n", (int)r);
      return false;
   }
   auto gdpa = instance_fn<PFN_vkGetDeviceProcAddr>(s, gipa, "vkGetDeviceProcAddr");
   // The lookup goes on after a missing command, so that one run names all that are absent. The
   // result is then false and open_session gives the session up.
   bool all = true;
#define KC_DEVICE_FN(name)                                                 \
   s->name = (PFN_vk##name)gdpa(s->device, "vk" #name);                    \
   if (!s->name) {                                                         \
      fprintf(stderr, "korva-compile: the device has no vk%s\n", #name);   \
      all = false;                                                         \
   }
   KC_DEVICE_FUNCTIONS(KC_DEVICE_FN)
#undef KC_DEVICE_FN
   return all;
}

} // namespace

// Returns a session that the caller must give to close_session, or null after a message on stderr.
session *open_session()
{
   auto *s = new session;
   s->library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
   if (!s->library) {
      fprintf(stderr, "korva-compile: cannot load libvulkan.so.1: %s\n", dlerror());
      delete s;
      return nullptr;
   }
   auto gipa = (PFN_vkGetInstanceProcAddr)dlsym(s->library, "vkGetInstanceProcAddr");
   // The steps run in this order because the device needs the instance. close_session copes with a
   // half-built session, so one call cleans up after any of them.
   if (!gipa || !create_instance(s, gipa) || !create_device(s, gipa)) {
      close_session(s);
      return nullptr;
   }
   return s;
}

// Takes things down in reverse order of creation. The library goes last, because the destroy
// functions called before it are reached through it.
void close_session(session *s)
{
   if (s->device)
      s->DestroyDevice(s->device, nullptr);
   if (s->instance && s->destroy_instance)
      s->destroy_instance(s->instance, nullptr);
   if (s->library)
      dlclose(s->library);
   delete s;
}

// Gives one row per entry point, in the module's order. A module that cannot be read gives a
// single row with stage "?" and the reader's error as its refusal.
std::vector<shader_row> compile_module(session *s, const std::string &label, const std::vector<uint32_t> &words,
                                       const compile_options &opts)
{
   shader_info info;
   std::string error;
   if (!read_shader_info(words.data(), words.size(), &info, &error))
      return {shader_row{label, "?", 0, error, {}}};
   std::vector<shader_row> rows;
   for (const entry_point &ep : info.entry_points) {
      shader_row row;
      // An entry point "blur" in a file labelled "a.spv" is shown as "a.spv:blur", which keeps
      // several entry points of one module apart.
      row.shader = ep.name == "main" ? label : label + ":" + ep.name;
      compile_entry_point(s, words, info, ep, opts, &row);
      rows.push_back(std::move(row));
   }
   return rows;
}

// Counts the different register numbers written as "g" and digits, not the highest one: a listing
// that names g12, g3 and g12 again gives 2. An empty listing gives 0.
uint32_t registers_in_listing(const std::string &listing)
{
   std::vector<bool> named;
   for (size_t i = 0; i + 1 < listing.size(); i++) {
      // A "g" inside a longer word is not a register, so "msg3" is passed over while "-g5" counts.
      // The cast keeps isalnum defined for bytes above 127.
      if (listing[i] != 'g' || (i > 0 && (isalnum((unsigned char)listing[i - 1]) || listing[i - 1] == '_')))
         continue;
      size_t j = i + 1;
      uint32_t nr = 0;
      // Stopping at 4096 keeps nr from overflowing on a long run of digits and bounds the size of
      // the vector.
      while (j < listing.size() && isdigit((unsigned char)listing[j]) && nr < 4096)
         nr = nr * 10 + (uint32_t)(listing[j++] - '0');
      // Drops a "g" with no digit after it and numbers that reached the limit.
      if (j == i + 1 || nr >= 4096)
         continue;
      if (named.size() <= nr)
         named.resize(nr + 1);
      named[nr] = true;
   }
   return (uint32_t)std::count(named.begin(), named.end(), true);
}

} // namespace korva_compile
