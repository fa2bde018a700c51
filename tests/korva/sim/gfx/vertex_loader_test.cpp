// Draws through the real Vulkan loader on korva-sim, whose vertex shaders (GLSL compiled by the
// driver: vec4 programs on generations 7 and 7.5, scalar ones on 8) run on the execution units:
// each test reads the VUEs korva-sim recorded for the draw and compares the position and the
// varyings with the host's arithmetic on the same inputs. Slot 0 of a VUE is its header, slot 1
// the position; the driver's VUE map puts the varying at location n in slot 4 + n (slots 2 and
// 3 it keeps free).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "doubles_frag.spv.h"
#include "doubles_vert.spv.h"
#include "doubles_widths_frag.spv.h"
#include "doubles_widths_vert.spv.h"
#include "formats_frag.spv.h"
#include "formats_vert.spv.h"
#include "single_vec4_vert.spv.h"
#include "single_vec4_frag.spv.h"
#include "single_ivec4_vert.spv.h"
#include "single_ivec4_frag.spv.h"
#include "single_uvec4_vert.spv.h"
#include "single_uvec4_frag.spv.h"
#include "single_vec2_vert.spv.h"
#include "single_vec2_frag.spv.h"
#include "single_mat4_vert.spv.h"
#include "single_mat4_frag.spv.h"
#include "ids_frag.spv.h"
#include "ids_only_vert.spv.h"
#include "ids_vert.spv.h"
#include "korva/sim/korva_sim.h"
#include "loader_device.h"
#include "loader_kit.h"
#include "resources_frag.spv.h"
#include "resources_vert.spv.h"
#include "small_storage_frag.spv.h"
#include "small_storage_vert.spv.h"
#include "spill_frag.spv.h"
#include "spill_vert.spv.h"

namespace {

// Added to a varying's location to give its slot. A slot is four dwords, so the varying at
// location 2 is read from slot 6, which is dwords 24 to 27 of the VUE.
constexpr uint32_t FIRST_VARYING = 4;

// Values are compared as bit patterns, not as floats: 0.0 and -0.0 differ here, and a NaN equals
// itself if its bits are the same. 1.0f gives 0x3f800000. The copy through memcpy avoids reading
// the float through a pointer of another type, which C++ leaves undefined.
uint32_t bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

// One recorded vertex's slot.
std::vector<uint32_t> slot(const korva_sim_cs_draw &d, const korva_sim_vertex &v, uint32_t s)
{
   // The result has four dwords whatever the length of the VUE: the loop stops at the end of the
   // span, and components past it keep the 0 they were initialised with. For slot 5 the dwords
   // read are 20 to 23.
   const std::span<const uint32_t> vue = korva_sim_vue(d, v);
   std::vector<uint32_t> out(4, 0);
   for (uint32_t c = 0; c < 4 && 4 * s + c < vue.size(); c++)
      out[c] = vue[4 * s + c];
   return out;
}

// Builds the expected counterpart of slot(): four floats as bits, so that a vector comparison is
// exact in all four components. There is no tolerance, so the inputs of the tests are chosen to
// give the same rounding on the host and in the shader.
std::vector<uint32_t> floats(float x, float y, float z, float w)
{
   return {bits(x), bits(y), bits(z), bits(w)};
}

// A pipeline's shaders, vertex input and topology.
struct pipeline_case {
   // Takes the SPIR-V words as array references so that sizeof gives the byte length of the whole
   // module; a plain pointer would not match the template. The words are not copied: the arrays
   // must outlive the case, since make_pipeline reads them through the stored pointers.
   template <size_t V, size_t F>
   pipeline_case(const uint32_t (&vertex)[V], const uint32_t (&fragment)[F])
      : vs(vertex), vs_bytes(sizeof(vertex)), fs(fragment), fs_bytes(sizeof(fragment))
   {
   }
   const uint32_t *vs;
   size_t vs_bytes;
   const uint32_t *fs;
   size_t fs_bytes;
   std::vector<VkVertexInputBindingDescription> bindings;
   std::vector<VkVertexInputAttributeDescription> attributes;
   // Left empty, make_pipeline chains no divisor structure and an instance-rate binding advances
   // by one element per instance, which is Vulkan's default.
   std::vector<VkVertexInputBindingDivisorDescriptionEXT> divisors;
   VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
   bool restart = false;
   bool resources = false; // the descriptor set and push constants of resources.vert
};

// Fixture of the draw tests. The base class creates the device from the extensions and features
// chosen here, SetUp adds a 64x64 colour target and a command pool, and a test then calls
// make_pipeline, buffer and run in that order. Handles and memory made through these helpers are
// kept in members, and TearDown releases them.
class VertexStage : public loader_device {
protected:
   // Narrowed in two steps: device_extensions sets it when the extension is listed, and
   // device_features clears it again if the device lacks the instance-rate feature. Tests read the
   // final value to decide whether divisors other than 1 can be drawn.
   bool has_divisor = false;
   VkPhysicalDeviceVertexAttributeDivisorFeaturesEXT divisor_features = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT};
   VkPhysicalDeviceVulkan12Features features12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
   VkPhysicalDeviceVulkan11Features features11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
   // After device_features has run, this and the structures above hold what was asked of the
   // device, not the full list of what it supports. Tests look here to decide on optional parts,
   // such as the statistics query and the indirect-count draw.
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
   bool small_storage = false; // the device reads 8- and 16-bit storage buffers

   // The handles start null because Vulkan's destroy calls ignore a null handle. TearDown can
   // therefore run after a SetUp or a test that stopped halfway, and destroy whatever had been
   // made by then.
   VkImage image = VK_NULL_HANDLE;
   VkImageView view = VK_NULL_HANDLE;
   VkRenderPass pass = VK_NULL_HANDLE;
   VkFramebuffer framebuffer = VK_NULL_HANDLE;
   VkCommandPool cmd_pool = VK_NULL_HANDLE;
   VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
   VkDescriptorPool pool = VK_NULL_HANDLE;
   VkDescriptorSet set = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   VkPipeline pipeline = VK_NULL_HANDLE;
   // Memory of the image and of the buffers alike, in order of allocation. It is freed in TearDown
   // after the objects bound to it are destroyed.
   std::vector<VkDeviceMemory> memories;
   std::vector<VkBuffer> buffers;

   std::vector<const char *> device_extensions() override
   {
      // The usual two calls: the first, with a null array, fills in the count, and the second
      // fills an array of that size. The result must match what device_features later chains,
      // since has_divisor decides both.
      uint32_t n = 0;
      ifn<PFN_vkEnumerateDeviceExtensionProperties>("vkEnumerateDeviceExtensionProperties")(pdev, nullptr, &n,
                                                                                          nullptr);
      std::vector<VkExtensionProperties> exts(n);
      ifn<PFN_vkEnumerateDeviceExtensionProperties>("vkEnumerateDeviceExtensionProperties")(pdev, nullptr, &n,
                                                                                          exts.data());
      for (const VkExtensionProperties &e : exts)
         has_divisor |= strcmp(e.extensionName, "VK_EXT_vertex_attribute_divisor") == 0;
      if (has_divisor)
         return {"VK_EXT_vertex_attribute_divisor"};
      return {};
   }

   // Asks what the device supports, then rewrites the same structures to request just the features
   // the tests use. It relies on device_extensions having run first, because has_divisor decides
   // whether the divisor structure joins the chain. The returned pointer leads into the fixture's
   // own members, so the chain stays valid as long as the fixture does.
   const void *device_features() override
   {
      features.pNext = &features12;
      features12.pNext = &features11;
      // The divisor structure belongs to an extension, so it is chained for the query only on a
      // device that lists that extension.
      features11.pNext = has_divisor ? &divisor_features : nullptr;
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &features);
      // The supported values are saved before the structures are cleared. Clearing first would
      // lose them and request every optional feature as off.
      const VkPhysicalDeviceFeatures wanted = features.features;
      features.features = {};
      features.features.pipelineStatisticsQuery = wanted.pipelineStatisticsQuery;
      const VkBool32 count = features12.drawIndirectCount;
      const VkBool32 rate = divisor_features.vertexAttributeInstanceRateDivisor;
      // Both widths are needed, because the test's storage buffer mixes 8- and 16-bit members. If
      // the device has one of them alone, neither is requested and the test is skipped.
      small_storage = features12.storageBuffer8BitAccess && features11.storageBuffer16BitAccess;
      // Assigning a fresh structure resets the other features to false and also clears pNext. That
      // is why the links between the structures are set a second time below; without them the 1.1
      // and divisor requests would drop out of the chain.
      features12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
      features12.drawIndirectCount = count;
      features12.storageBuffer8BitAccess = small_storage;
      features11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
      features11.storageBuffer16BitAccess = small_storage;
      features12.pNext = &features11;
      features11.pNext = has_divisor ? &divisor_features : nullptr;
      divisor_features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT};
      divisor_features.vertexAttributeInstanceRateDivisor = rate;
      // Done after the chain is linked: on a device that has the extension without the feature,
      // the structure stays chained with its feature false, and the tests treat divisors as
      // absent.
      has_divisor = has_divisor && rate;
      return &features;
   }

   // Returns the first memory type that the resource accepts and that has all the wanted
   // properties. With bits_allowed 0b110, type 0 is passed over, and type 2 is returned if type 1
   // lacks a wanted flag. A want of 0 accepts the first allowed type; if nothing fits, the result
   // is UINT32_MAX.
   uint32_t memory_type(uint32_t bits_allowed, VkMemoryPropertyFlags want)
   {
      VkPhysicalDeviceMemoryProperties mp;
      ifn<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pdev, &mp);
      for (uint32_t i = 0; i < mp.memoryTypeCount; i++)
         if ((bits_allowed >> i & 1) && (mp.memoryTypes[i].propertyFlags & want) == want)
            return i;
      return UINT32_MAX;
   }

   // The check is an EXPECT because googletest's ASSERT macros need a function returning void. The
   // handle is recorded even when allocation failed; it is null then, and freeing null memory does
   // nothing.
   VkDeviceMemory allocate(const VkMemoryRequirements &req, VkMemoryPropertyFlags want)
   {
      VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      mi.allocationSize = req.size;
      mi.memoryTypeIndex = memory_type(req.memoryTypeBits, want);
      VkDeviceMemory m = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mi, nullptr, &m), VK_SUCCESS);
      memories.push_back(m);
      return m;
   }

   // A host-visible buffer holding the bytes.
   VkBuffer buffer(const void *data, size_t bytes, VkBufferUsageFlags usage)
   {
      VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      // Small contents get a buffer of 256 bytes, larger ones a buffer of exactly their size. The
      // test of attributes past the end needs the second half of this rule: its 8193-byte buffer
      // must really end at byte 8193.
      bi.size = bytes < 256 ? 256 : bytes;
      bi.usage = usage;
      VkBuffer b = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bi, nullptr, &b), VK_SUCCESS);
      buffers.push_back(b);
      VkMemoryRequirements req;
      dfn<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, b, &req);
      // Coherent memory lets the device see the bytes written below without a flush. The memory
      // stays mapped; freeing it in TearDown also ends the mapping.
      const VkDeviceMemory m = allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
      EXPECT_EQ(dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, b, m, 0), VK_SUCCESS);
      void *p = nullptr;
      EXPECT_EQ(dfn<PFN_vkMapMemory>("vkMapMemory")(device, m, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
      if (p) {
         // The whole buffer is cleared before the copy, so the bytes between the contents and the
         // 256-byte minimum read as 0 instead of whatever the memory held.
         memset(p, 0, (size_t)bi.size);
         memcpy(p, data, bytes);
      }
      return b;
   }

   // Each ASSERT leaves SetUp at the first failure, and googletest then skips the test body but
   // still calls TearDown. The device comes first, then the image with its memory bound, since the
   // view needs a bound image, and then the render pass, which the framebuffer refers to.
   void SetUp() override
   {
      loader_device::SetUp();
      ASSERT_NE(device, nullptr);
      const VkImageCreateInfo ici = loader_kit::target_64_image();
      ASSERT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(device, &ici, nullptr, &image), VK_SUCCESS);
      VkMemoryRequirements req;
      dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, image, &req);
      ASSERT_EQ(dfn<PFN_vkBindImageMemory>("vkBindImageMemory")(device, image, allocate(req, 0), 0), VK_SUCCESS);
      const VkImageViewCreateInfo vci = loader_kit::colour_view(image, ici.format);
      ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vci, nullptr, &view), VK_SUCCESS);
      VkAttachmentDescription att = {};
      att.format = ici.format;
      att.samples = VK_SAMPLE_COUNT_1_BIT;
      // The old contents of the target do not matter: the tests compare recorded vertices and
      // counters, not pixels.
      att.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
      att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
      att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
      att.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      att.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      const VkAttachmentReference color = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
      VkSubpassDescription sub = {};
      sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
      sub.colorAttachmentCount = 1;
      sub.pColorAttachments = &color;
      VkRenderPassCreateInfo rpi = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
      rpi.attachmentCount = 1;
      rpi.pAttachments = &att;
      rpi.subpassCount = 1;
      rpi.pSubpasses = &sub;
      ASSERT_EQ(dfn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rpi, nullptr, &pass), VK_SUCCESS);
      VkFramebufferCreateInfo fbi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
      fbi.renderPass = pass;
      fbi.attachmentCount = 1;
      fbi.pAttachments = &view;
      // The same 64x64 area that the render passes use as their render area; the two have to
      // agree, because a render area must lie inside its framebuffer.
      fbi.width = fbi.height = 64;
      fbi.layers = 1;
      ASSERT_EQ(dfn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fbi, nullptr, &framebuffer),
                VK_SUCCESS);
      VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pi, nullptr, &cmd_pool), VK_SUCCESS);
   }

   // Waits for the queue first, as objects in use by the GPU must not be destroyed. Then users go
   // before what they use: the framebuffer before the view, the view before the image, and buffers
   // and image before their memory. Destroying the two pools also releases the command buffers and
   // the descriptor set taken from them. Without a device there is nothing to release but the
   // base's own state.
   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
         dfn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, pool, nullptr);
         dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, set_layout, nullptr);
         dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, cmd_pool, nullptr);
         dfn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
         dfn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
         dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
         dfn<PFN_vkDestroyImage>("vkDestroyImage")(device, image, nullptr);
         for (VkBuffer b : buffers)
            dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, b, nullptr);
         for (VkDeviceMemory m : memories)
            dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, m, nullptr);
      }
      loader_device::TearDown();
   }

   // The caller owns the module and destroys it; make_pipeline does so as soon as the pipeline
   // exists.
   VkShaderModule module(const uint32_t *words, size_t bytes)
   {
      VkShaderModule m = VK_NULL_HANDLE;
      EXPECT_EQ(loader_kit::shader_module(device, words, bytes, &m), VK_SUCCESS);
      return m;
   }

   // The pipeline of the case, in place of the one made before.
   void make_pipeline(const pipeline_case &c)
   {
      // Lets a test loop over several cases with one fixture. On the first call both handles are
      // null and the calls do nothing. On later ones the earlier draw must have finished, which
      // holds when it went through run, since that waits.
      dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
      dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
      // Cleared at once because the ASSERTs below can return early. With the old values still in
      // place, TearDown would destroy the same pipeline and layout a second time.
      pipeline = VK_NULL_HANDLE;
      layout = VK_NULL_HANDLE;
      // Such a case needs a descriptor set that matches this layout, so the tests allocate theirs
      // from set_layout after make_pipeline, not before.
      if (c.resources) {
         const VkDescriptorSetLayoutBinding b[2] = {
            {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
            {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr}};
         VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
         li.bindingCount = 2;
         li.pBindings = b;
         ASSERT_EQ(dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(device, &li, nullptr,
                                                                                     &set_layout),
                   VK_SUCCESS);
      }
      // 32 bytes hold the eight floats that the push-constant test sends, from offset 0.
      const VkPushConstantRange range = {VK_SHADER_STAGE_VERTEX_BIT, 0, 32};
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      // With a count of 0 Vulkan ignores the pointer beside it, so a case without resources can
      // leave set_layout null and still pass its address.
      pli.setLayoutCount = c.resources ? 1 : 0;
      pli.pSetLayouts = &set_layout;
      pli.pushConstantRangeCount = c.resources ? 1 : 0;
      pli.pPushConstantRanges = &range;
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layout),
                VK_SUCCESS);
      const VkShaderModule modules[2] = {module(c.vs, c.vs_bytes), module(c.fs, c.fs_bytes)};
      VkPipelineShaderStageCreateInfo stages[2];
      loader_kit::vertex_fragment_stages(modules[0], modules[1], stages);
      // This structure and the arrays of the case are passed by pointer, so they have to stay
      // alive until vkCreateGraphicsPipelines returns. Both do, since div is a local of this
      // function and c belongs to the caller.
      VkPipelineVertexInputDivisorStateCreateInfoEXT div = {
         VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_DIVISOR_STATE_CREATE_INFO_EXT};
      div.vertexBindingDivisorCount = (uint32_t)c.divisors.size();
      div.pVertexBindingDivisors = c.divisors.data();
      loader_kit::target_64_pipeline p(stages, 2, c.topology, layout, pass);
      // Chained just when the case has divisors: the structure belongs to an extension that the
      // device may not have enabled, and a case with the default divisor must work there too.
      p.vertex_input.pNext = c.divisors.empty() ? nullptr : &div;
      p.vertex_input.vertexBindingDescriptionCount = (uint32_t)c.bindings.size();
      p.vertex_input.pVertexBindingDescriptions = c.bindings.data();
      p.vertex_input.vertexAttributeDescriptionCount = (uint32_t)c.attributes.size();
      p.vertex_input.pVertexAttributeDescriptions = c.attributes.data();
      p.assembly.primitiveRestartEnable = c.restart;
      // An EXPECT, unlike the checks above, so that a failed creation still reaches the loop that
      // destroys the two modules. The modules are not needed once the pipeline is made. Callers
      // check for the failure themselves, or run does it for them.
      EXPECT_EQ(dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, VK_NULL_HANDLE, 1, &p.info,
                                                                                nullptr, &pipeline),
                VK_SUCCESS);
      for (VkShaderModule m : modules)
         dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
   }

   // Records the commands into a render pass with the pipeline bound, submits them and waits;
   // returns the 3DPRIMITIVEs korva-sim ran, in order, but for the rectangle lists the driver
   // draws itself (the tests draw none).
   std::vector<korva_sim_cs_draw> run(const std::function<void(VkCommandBuffer)> &draw,
                                      const std::function<void(VkCommandBuffer)> &before = nullptr)
   {
      // The steps are fixed by Vulkan: `before` records outside the render pass, `draw` inside it
      // with the pipeline already bound. Vertex buffers, index buffers and descriptor sets are
      // left to the `draw` callback.
      const VkCommandBuffer cb = begin_commands(cmd_pool);
      // HasFailure covers non-fatal failures too, also those from earlier in the test. After a
      // mismatch in one row of a table, the next row's run returns no draws and the caller's
      // ASSERT on their count ends the test.
      if (HasFailure())
         return {};
      // For commands that Vulkan forbids inside a render pass, such as vkCmdResetQueryPool.
      if (before)
         before(cb);
      VkRenderPassBeginInfo rbi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
      rbi.renderPass = pass;
      rbi.framebuffer = framebuffer;
      rbi.renderArea = {{0, 0}, {64, 64}};
      dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      draw(cb);
      dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
      return submit_for_draws(cb);
   }

   // Binds from binding 0 on, so the position in the list is the binding number: {vertex_buffer,
   // instance_buffer} puts the vertices at 0 and the instances at 1. The offsets are all 0.
   void bind_vertex_buffers(VkCommandBuffer cb, const std::vector<VkBuffer> &vbs)
   {
      const std::vector<VkDeviceSize> offsets(vbs.size(), 0);
      dfn<PFN_vkCmdBindVertexBuffers>("vkCmdBindVertexBuffers")(cb, 0, (uint32_t)vbs.size(), vbs.data(),
                                                                offsets.data());
   }
};

// ---- formats --------------------------------------------------------------------------------

struct format_vertex {
   // Vertex layout of 80 bytes, used both as the binding's stride and, through offsetof, for the
   // attribute offsets. Reordering members is therefore harmless, but a new member needs a row in
   // the attribute table as well if the shader is to receive it.
   float pos[2];
   uint8_t unorm8[4];
   int16_t snorm16[4];
   uint8_t uscaled8[4];
   int16_t sscaled16[2];
   uint16_t half4[4];
   uint32_t packed10;
   uint32_t small11;
   float float3[3];
   int16_t sint16[4];
   uint8_t uint8[2];
   // Fills bytes 66 and 67, so that sint32 starts at offset 68, a multiple of four, without
   // padding the compiler would add unseen.
   uint8_t pad[2];
   int32_t sint32[3];
};

// The half floats and small floats of the test: exact values, written out.
constexpr uint16_t HALF_ONE = 0x3c00, HALF_MINUS_TWO = 0xc000, HALF_QUARTER = 0x3400, HALF_1024 = 0x6400;

// Divides by the largest value of b bits: 51 of 8 bits is 51 / 255 = 0.2. The division is done in
// double and rounded once to float. b must be below 32, as the shift is undefined from there on.
float unorm(uint32_t v, uint32_t b)
{
   return (float)((double)v / (double)((1u << b) - 1));
}

// Divides by the largest positive value of b bits and clamps at -1, because the most negative
// integer lies just past it: -32768 / 32767 is below -1 and becomes -1, while -16384 / 32767 stays
// at about -0.500015.
float snorm(int32_t v, uint32_t b)
{
   const double f = (double)v / (double)((1u << (b - 1)) - 1);
   return (float)(f < -1.0 ? -1.0 : f);
}

// Twelve attributes of one interleaved buffer, drawn as three vertices. The expected values double
// the float attributes and triple the integer ones. Doubling is exact in binary floating point, so
// a difference in a slot points at the conversion of the format and not at rounding in the shader.
TEST_F(VertexStage, EachFormatClassReachesTheShaderConverted)
{
   pipeline_case c(formats_vert, formats_frag);
   c.bindings = {{0, (uint32_t)sizeof(format_vertex), VK_VERTEX_INPUT_RATE_VERTEX}};
   const struct {
      VkFormat format;
      uint32_t offset;
   } attrs[12] = {
      {VK_FORMAT_R32G32_SFLOAT, offsetof(format_vertex, pos)},
      {VK_FORMAT_R8G8B8A8_UNORM, offsetof(format_vertex, unorm8)},
      {VK_FORMAT_R16G16B16A16_SNORM, offsetof(format_vertex, snorm16)},
      {VK_FORMAT_R8G8B8A8_USCALED, offsetof(format_vertex, uscaled8)},
      {VK_FORMAT_R16G16_SSCALED, offsetof(format_vertex, sscaled16)},
      {VK_FORMAT_R16G16B16A16_SFLOAT, offsetof(format_vertex, half4)},
      {VK_FORMAT_A2B10G10R10_UNORM_PACK32, offsetof(format_vertex, packed10)},
      {VK_FORMAT_B10G11R11_UFLOAT_PACK32, offsetof(format_vertex, small11)},
      {VK_FORMAT_R32G32B32_SFLOAT, offsetof(format_vertex, float3)},
      {VK_FORMAT_R16G16B16A16_SINT, offsetof(format_vertex, sint16)},
      {VK_FORMAT_R8G8_UINT, offsetof(format_vertex, uint8)},
      {VK_FORMAT_R32G32B32_SINT, offsetof(format_vertex, sint32)},
   };
   // The row number is the location. Location 0 is the position; the attribute at location l is
   // checked in varying l - 1, so sint32 at location 11 is read back from varying 10.
   for (uint32_t l = 0; l < 12; l++)
      c.attributes.push_back({l, 0, attrs[l].format, attrs[l].offset});
   make_pipeline(c);
   ASSERT_FALSE(HasFailure());

   std::vector<format_vertex> v(3);
   for (uint32_t i = 0; i < 3; i++) {
      format_vertex &x = v[i];
      // Clears the pad bytes along with the members, so the uploaded buffer holds no indeterminate
      // bytes.
      memset(&x, 0, sizeof(x));
      x.pos[0] = 0.5f * (float)i - 1.0f;
      x.pos[1] = 0.25f * (float)i;
      // The arrays mix both ends of the range, where normalisation must give exactly 0 and 1, with
      // a component that changes with i, so that a vertex fetched from the wrong element is
      // noticed.
      const uint8_t u8[4] = {0, 51, (uint8_t)(100 + i), 255};
      memcpy(x.unorm8, u8, 4);
      // -32768 is the value that needs the clamp to -1, and 32767 must give exactly 1.
      const int16_t s16[4] = {-32768, -16384, (int16_t)(1000 * i), 32767};
      memcpy(x.snorm16, s16, 8);
      const uint8_t us[4] = {0, 7, (uint8_t)(200 + i), 255};
      memcpy(x.uscaled8, us, 4);
      x.sscaled16[0] = (int16_t)(-300 - (int)i);
      x.sscaled16[1] = 12345;
      const uint16_t h[4] = {HALF_ONE, HALF_MINUS_TWO, HALF_QUARTER, HALF_1024};
      memcpy(x.half4, h, 8);
      // A2B10G10R10: red in bits 0-9, green 10-19, blue 20-29, alpha 30-31.
      x.packed10 = (1023u - i) | 512u << 10 | 0u << 20 | 2u << 30;
      // B10G11R11: red in bits 0-10, green 11-21, blue 22-31; 1.0 is exponent 15, mantissa 0;
      // 0.5 exponent 14; 2.0 exponent 16.
      x.small11 = (15u << 6) | (14u << 6) << 11 | (16u << 5) << 22;
      x.float3[0] = 1.5f * (float)i;
      x.float3[1] = -2.0f;
      x.float3[2] = 0.125f;
      const int16_t si[4] = {-32768, -1, (int16_t)i, 32767};
      memcpy(x.sint16, si, 8);
      x.uint8[0] = (uint8_t)(250 + i);
      x.uint8[1] = 3;
      x.sint32[0] = -100000 - (int32_t)i;
      x.sint32[1] = 7;
      x.sint32[2] = 1 << 20;
   }
   const VkBuffer vb = buffer(v.data(), v.size() * sizeof(format_vertex), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
   const std::vector<korva_sim_cs_draw> draws = run([&](VkCommandBuffer cb) {
      bind_vertex_buffers(cb, {vb});
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
   });
   ASSERT_EQ(draws.size(), 1u);
   const korva_sim_cs_draw &d = draws[0];
   ASSERT_EQ(d.vertices.size(), 3u);
   // An unindexed draw has no repeated index, so the shader runs once for each of the three
   // vertices.
   EXPECT_EQ(d.vs_invocations, 3u);
   for (uint32_t i = 0; i < 3; i++) {
      const format_vertex &x = v[i];
      const korva_sim_vertex &r = d.vertices[i];
      EXPECT_EQ(r.index, i);
      // The position is halved and moved by 0.25. Vertex 2 has pos (0, 0.5), which gives (0.25,
      // 0.5, 0, 1).
      EXPECT_EQ(slot(d, r, 1), floats(x.pos[0] * 0.5f + 0.25f, x.pos[1] * 0.5f + 0.25f, 0, 1)) << i;
      EXPECT_EQ(slot(d, r, FIRST_VARYING + 0), floats(2 * unorm(x.unorm8[0], 8), 2 * unorm(x.unorm8[1], 8), 2 * unorm(x.unorm8[2], 8),
                                   2 * unorm(x.unorm8[3], 8)))
         << i;
      EXPECT_EQ(slot(d, r, FIRST_VARYING + 1), floats(2 * snorm(x.snorm16[0], 16), 2 * snorm(x.snorm16[1], 16),
                                   2 * snorm(x.snorm16[2], 16), 2 * snorm(x.snorm16[3], 16)))
         << i;
      EXPECT_EQ(slot(d, r, FIRST_VARYING + 2), floats(2.0f * x.uscaled8[0], 2.0f * x.uscaled8[1], 2.0f * x.uscaled8[2],
                                   2.0f * x.uscaled8[3]))
         << i;
      // The format has two components; the varying carries them twice, scaled by 2 and by 6. The
      // largest result, 6 * 12345 = 74070, is an integer that a float holds exactly.
      const float sx = x.sscaled16[0], sy = x.sscaled16[1];
      EXPECT_EQ(slot(d, r, FIRST_VARYING + 3), floats(2 * sx, 2 * sy, 6 * sx, 6 * sy)) << i;
      EXPECT_EQ(slot(d, r, FIRST_VARYING + 4), floats(2, -4, 0.5f, 2048)) << i;
      // Alpha has two bits, so its field value 2 means 2 / 3 and comes out doubled as 4 / 3. The
      // red field differs per vertex: 1023, 1022 and 1021.
      EXPECT_EQ(slot(d, r, FIRST_VARYING + 5), floats(2 * unorm(1023 - i, 10), 2 * unorm(512, 10), 0, 2 * unorm(2, 2))) << i;
      EXPECT_EQ(slot(d, r, FIRST_VARYING + 6), floats(2, 1, 4, 1)) << i;
      EXPECT_EQ(slot(d, r, FIRST_VARYING + 7), floats(2 * x.float3[0], 2 * x.float3[1], 2 * x.float3[2], 2 * (x.float3[0] * x.float3[1])))
         << i;
      // The products are computed as int and then converted to unsigned, which matches the
      // shader's two's complement result: 3 * -32768 = -98304 becomes 0xfffe8000. A 16-bit value
      // that was not sign-extended would give other upper bits.
      const std::vector<uint32_t> i16 = {(uint32_t)(3 * x.sint16[0]), (uint32_t)(3 * x.sint16[1]),
                                         (uint32_t)(3 * x.sint16[2]), (uint32_t)(3 * x.sint16[3])};
      EXPECT_EQ(slot(d, r, FIRST_VARYING + 8), i16) << i;
      const std::vector<uint32_t> u8 = {3u * x.uint8[0], 3u * x.uint8[1], 15u * x.uint8[0], 15u * x.uint8[1]};
      EXPECT_EQ(slot(d, r, FIRST_VARYING + 9), u8) << i;
      const std::vector<uint32_t> i32 = {(uint32_t)(3 * x.sint32[0]), (uint32_t)(3 * x.sint32[1]),
                                         (uint32_t)(3 * x.sint32[2])};
      std::vector<uint32_t> got32 = slot(d, r, FIRST_VARYING + 10);
      // The fourth dword of the slot is no part of the varying, so it is dropped before the
      // comparison.
      got32.resize(3); // an ivec3
      EXPECT_EQ(got32, i32) << i;
   }
}

// 64-bit attributes: one of each width, matrices of two and three columns (a dvec3 or dvec4
// column takes two locations), a two-component format read as a dvec4 (blue 0, alpha 1) and a
// four-component one read as a double; each reaches the shader as the buffer holds it.
// Generations 7 and 7.5 have no 64-bit floats and skip it. The components the vertex shader
// writes as constants (vec4(d3, 0.25)'s last) are not in the VUE: linking the stages moves a
// constant varying into the fragment shader, which reads the constant instead of the input.
TEST_F(VertexStage, DoubleAttributesReachTheShader)
{
   VkPhysicalDeviceFeatures f;
   ifn<PFN_vkGetPhysicalDeviceFeatures>("vkGetPhysicalDeviceFeatures")(pdev, &f);
   if (!f.shaderFloat64)
      GTEST_SKIP() << "the device has no 64-bit floats";
   // Location, format and offset of each attribute in a vertex of 240 bytes.
   const struct {
      // `doubles` tells the fill loop how many 64-bit values to write at the offset. It is 0 for
      // the position, whose two floats are written separately. A gap between locations, as from 3
      // to 5, leaves room for an input that takes two of them.
      uint32_t location;
      VkFormat format;
      uint32_t offset, doubles;
   } attrs[] = {
      {0, VK_FORMAT_R32G32_SFLOAT, 0, 0},          {1, VK_FORMAT_R64_SFLOAT, 8, 1},
      {2, VK_FORMAT_R64G64_SFLOAT, 16, 2},         {3, VK_FORMAT_R64G64B64_SFLOAT, 32, 3},
      {5, VK_FORMAT_R64G64B64A64_SFLOAT, 56, 4},   {7, VK_FORMAT_R64G64_SFLOAT, 88, 2},
      {8, VK_FORMAT_R64G64_SFLOAT, 104, 2},        {9, VK_FORMAT_R64G64B64_SFLOAT, 120, 3},
      {11, VK_FORMAT_R64G64B64_SFLOAT, 144, 3},    {13, VK_FORMAT_R64G64B64_SFLOAT, 168, 3},
      {15, VK_FORMAT_R64G64_SFLOAT, 192, 2},       {17, VK_FORMAT_R64G64B64A64_SFLOAT, 208, 4},
   };
   constexpr uint32_t STRIDE = 240;
   pipeline_case c(doubles_vert, doubles_frag);
   c.bindings = {{0, STRIDE, VK_VERTEX_INPUT_RATE_VERTEX}};
   for (const auto &a : attrs) {
      VkFormatProperties fp;
      ifn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(pdev, a.format, &fp);
      // Support for 64-bit floats in shaders does not imply that the formats can be fetched from a
      // vertex buffer, so this is asked for each format, and one unsupported format skips the
      // whole test.
      if (!(fp.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT))
         GTEST_SKIP() << "format " << a.format << " is no vertex format here";
      c.attributes.push_back({a.location, 0, a.format, a.offset});
   }
   make_pipeline(c);
   ASSERT_FALSE(HasFailure());
   // Component k of the attribute at offset o of vertex i: exact in single precision.
   const auto value = [](uint32_t i, uint32_t offset, uint32_t k) {
      // Gives each double of the vertex its own value: vertex 1, offset 32, component 2 is (4 + 2)
      // * 0.25 - 4 + 64 = 61.5. Within a vertex the values run from -3.75 to 3.25, far less than
      // the step of 64 between vertices, so a wrong offset and a wrong vertex both show.
      return (double)(offset / 8 + k) * 0.25 - 4.0 + (double)i * 64.0;
   };
   std::vector<uint8_t> data(3 * STRIDE, 0);
   for (uint32_t i = 0; i < 3; i++) {
      uint8_t *v = &data[i * STRIDE];
      const float pos[2] = {0.5f * (float)i - 0.5f, 0.25f * (float)i};
      memcpy(v, pos, 8);
      for (const auto &a : attrs)
         for (uint32_t k = 0; k < a.doubles; k++) {
            const double d = value(i, a.offset, k);
            memcpy(v + a.offset + 8 * k, &d, 8);
         }
   }
   const VkBuffer vb = buffer(data.data(), data.size(), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
   const std::vector<korva_sim_cs_draw> draws = run([&](VkCommandBuffer cb) {
      bind_vertex_buffers(cb, {vb});
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
   });
   ASSERT_EQ(draws.size(), 1u);
   const korva_sim_cs_draw &d = draws[0];
   ASSERT_EQ(d.vertices.size(), 3u);
   for (uint32_t i = 0; i < 3; i++) {
      const korva_sim_vertex &r = d.vertices[i];
      // Uses the recorded index, so the expectation follows the vertex that was fetched. The
      // narrowing to float loses nothing, as the values are small multiples of 0.25.
      const auto at = [&](uint32_t offset, uint32_t k) { return (float)value(r.index, offset, k); };
      const std::vector<uint32_t> want[9] = {
         floats(at(8, 0), at(16, 0), at(16, 1), 0.5f),
         floats(at(32, 0), at(32, 1), at(32, 2), 0.25f),
         floats(at(56, 0), at(56, 1), at(56, 2), at(56, 3)),
         floats(at(88, 0), at(88, 1), at(104, 0), at(104, 1)),
         floats(at(120, 0), at(120, 1), at(120, 2), 1.5f),
         floats(at(144, 0), at(144, 1), at(144, 2), 2.5f),
         floats(at(168, 0), at(168, 1), at(168, 2), 3.5f),
         floats(at(192, 0), at(192, 1), 0.0f, 1.0f),
         floats(at(208, 0), 0.0f, 0.0f, 0.0f),
      };
      // The components each varying takes from the attributes (the others are constants).
      const uint32_t read[9] = {3, 3, 4, 4, 3, 3, 3, 4, 1};
      for (uint32_t k = 0; k < 9; k++) {
         std::vector<uint32_t> got = slot(d, r, FIRST_VARYING + k);
         std::vector<uint32_t> w = want[k];
         // Both vectors are cut to the components that come from attributes; the constants written
         // into `want` beyond that length are not compared.
         got.resize(read[k]);
         w.resize(read[k]);
         EXPECT_EQ(got, w) << "vertex " << r.index << ", varying " << k;
      }
   }
}

// 64-bit formats of more components than the input reads and of fewer: each input still takes
// the VUE slots its type has, so that the attributes after it are read where they are.
TEST_F(VertexStage, DoubleInputsOfOtherWidthsThanTheirFormats)
{
   VkPhysicalDeviceFeatures f;
   ifn<PFN_vkGetPhysicalDeviceFeatures>("vkGetPhysicalDeviceFeatures")(pdev, &f);
   if (!f.shaderFloat64)
      GTEST_SKIP() << "the device has no 64-bit floats";
   constexpr uint32_t STRIDE = 64;
   pipeline_case c(doubles_widths_vert, doubles_widths_frag);
   c.bindings = {{0, STRIDE, VK_VERTEX_INPUT_RATE_VERTEX}};
   // The offsets pack seven doubles after the position: four at 8, two at 40 and one at 56, which
   // ends the 64-byte stride. Location 3 is left out because the input at location 2 takes two
   // locations.
   c.attributes = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                   {1, 0, VK_FORMAT_R64G64B64A64_SFLOAT, 8},
                   {2, 0, VK_FORMAT_R64G64_SFLOAT, 40},
                   {4, 0, VK_FORMAT_R64_SFLOAT, 56}};
   make_pipeline(c);
   ASSERT_FALSE(HasFailure());
   // The doubles of vertex i at offset 8 on: exact in single precision.
   const auto value = [](uint32_t i, uint32_t k) { return (double)k * 0.5 - 2.0 + (double)i * 16.0; };
   std::vector<uint8_t> data(3 * STRIDE, 0);
   for (uint32_t i = 0; i < 3; i++) {
      const float pos[2] = {0.5f * (float)i - 0.5f, 0.25f * (float)i};
      memcpy(&data[i * STRIDE], pos, 8);
      for (uint32_t k = 0; k < 7; k++) {
         const double d = value(i, k);
         memcpy(&data[i * STRIDE + 8 + 8 * k], &d, 8);
      }
   }
   const VkBuffer vb = buffer(data.data(), data.size(), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
   const std::vector<korva_sim_cs_draw> draws = run([&](VkCommandBuffer cb) {
      bind_vertex_buffers(cb, {vb});
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
   });
   ASSERT_EQ(draws.size(), 1u);
   const korva_sim_cs_draw &d = draws[0];
   ASSERT_EQ(d.vertices.size(), 3u);
   for (const korva_sim_vertex &r : d.vertices) {
      // narrow is the first double, wide the fifth and sixth, after the seventh.
      const float want[4] = {(float)value(r.index, 0), (float)value(r.index, 4), (float)value(r.index, 5),
                             (float)value(r.index, 6)};
      // Compares the first component of each varying. Doubles 1 to 3 have no expected value: they
      // are the components of the four-component format that the narrow input does not read.
      for (uint32_t k = 0; k < 4; k++)
         EXPECT_EQ(slot(d, r, FIRST_VARYING + k)[0], bits(want[k])) << "vertex " << r.index << ", varying " << k;
   }
}

// ---- single attributes of formats of more or fewer components than the shader reads ---------

// Bytes of attribute data: 32-bit floats and integers, 16-bit and 8-bit integers.
std::vector<uint8_t> bytes_of(const void *data, size_t n)
{
   // Copies the bytes in host order, so a multi-byte value lands in the vertex buffer as the host
   // stores it.
   const uint8_t *b = static_cast<const uint8_t *>(data);
   return std::vector<uint8_t>(b, b + n);
}
// The element type is named at the call, because it decides the width: data_of<uint8_t>({255, 0,
// 51}) is three bytes, while the same list as floats would be twelve.
template <typename T> std::vector<uint8_t> data_of(std::initializer_list<T> v)
{
   return bytes_of(std::data(v), v.size() * sizeof(T));
}
// Takes 64-bit integers so that one list can hold both signed and unsigned 32-bit values. The cast
// keeps the low 32 bits: -5 becomes 0xfffffffb, and 4000000000 stays as it is.
std::vector<uint32_t> words(std::initializer_list<int64_t> v)
{
   std::vector<uint32_t> out;
   for (int64_t x : v)
      out.push_back((uint32_t)x);
   return out;
}

// One attribute of a vec4, ivec4, uvec4, vec2 or mat4 input (a column a location), each column
// of its own format: the components a format lacks read 0, alpha 1 (the integer 1 for integer
// formats), those past what the shader reads are dropped; every row on every generation.
TEST_F(VertexStage, SingleAttributesOfMoreOrFewerComponentsThanTheShaderReads)
{
   // One attribute of a row: its format, the bytes of a single element and the slot expected for
   // it. The vectors are short for formats with few components, while `want` has four dwords
   // throughout.
   struct column {
      VkFormat format;
      std::vector<uint8_t> data;
      std::vector<uint32_t> want; // the VUE slot of the column's varying
   };
   enum shader { VEC4, IVEC4, UVEC4, VEC2, MAT4 };
   // The default branch stands for MAT4, which also gives the function a return on every path.
   const auto make_case = [](shader k) {
      switch (k) {
      case VEC4: return pipeline_case(single_vec4_vert, single_vec4_frag);
      case IVEC4: return pipeline_case(single_ivec4_vert, single_ivec4_frag);
      case UVEC4: return pipeline_case(single_uvec4_vert, single_uvec4_frag);
      case VEC2: return pipeline_case(single_vec2_vert, single_vec2_frag);
      default: return pipeline_case(single_mat4_vert, single_mat4_frag);
      }
   };
   const float u51 = unorm(51, 8), u102 = unorm(102, 8), s16k = snorm(16384, 16);
   // A packed 10-10-10-2 word from its fields, lowest first (blue first for A2R10G10B10, red
   // first for A2B10G10R10).
   const auto packed = [](int32_t lowest, int32_t second, int32_t third, int32_t two_bits) {
      // The masks cut negative fields to their width in two's complement: -3 becomes 1021 in ten
      // bits and -2 becomes 2 in the top two. Without them the sign bits would spill over the
      // neighbouring fields.
      return data_of<uint32_t>({(uint32_t)(lowest & 1023) | (uint32_t)(second & 1023) << 10 |
                                (uint32_t)(third & 1023) << 20 | (uint32_t)(two_bits & 3) << 30});
   };
   // For the A2R10G10B10 formats, the arguments of `packed` and the expected values run in
   // opposite order: packed(1023, 5, 512, 3) puts 1023 in blue, so the shader sees red 512, green
   // 5, blue 1023. The vec2 rows expect x and y followed by their negatives. A mat4 row has four
   // columns, which take four locations and four varyings.
   const struct {
      const char *name;
      shader kind;
      std::vector<column> columns;
   } rows[] = {
      {"vec4 of R32G32B32A32_SFLOAT", VEC4,
       {{VK_FORMAT_R32G32B32A32_SFLOAT, data_of<float>({1.5f, -2, 0.25f, 8}), floats(1.5f, -2, 0.25f, 8)}}},
      {"vec4 of R32_SFLOAT", VEC4, {{VK_FORMAT_R32_SFLOAT, data_of<float>({3.5f}), floats(3.5f, 0, 0, 1)}}},
      {"vec4 of R32G32B32_SFLOAT", VEC4, {{VK_FORMAT_R32G32B32_SFLOAT, data_of<float>({1, 2, 3}), floats(1, 2, 3, 1)}}},
      {"vec4 of R8G8B8_UNORM", VEC4,
       {{VK_FORMAT_R8G8B8_UNORM, data_of<uint8_t>({255, 0, 51}), floats(1, 0, u51, 1)}}},
      {"vec4 of R8G8_UNORM", VEC4, {{VK_FORMAT_R8G8_UNORM, data_of<uint8_t>({51, 255}), floats(u51, 1, 0, 1)}}},
      {"vec4 of R16G16_SNORM", VEC4,
       {{VK_FORMAT_R16G16_SNORM, data_of<int16_t>({-32768, 16384}), floats(-1, s16k, 0, 1)}}},
      {"vec4 of R16G16B16_SFLOAT", VEC4,
       {{VK_FORMAT_R16G16B16_SFLOAT, data_of<uint16_t>({HALF_ONE, HALF_MINUS_TWO, HALF_QUARTER}),
         floats(1, -2, 0.25f, 1)}}},
      {"vec4 of B8G8R8A8_UNORM", VEC4,
       {{VK_FORMAT_B8G8R8A8_UNORM, data_of<uint8_t>({0, 51, 255, 102}), floats(1, u51, 0, u102)}}},
      {"ivec4 of R32G32B32A32_SINT", IVEC4,
       {{VK_FORMAT_R32G32B32A32_SINT, data_of<int32_t>({-5, 7, -100000, 2147483647}),
         words({-5, 7, -100000, 2147483647})}}},
      {"ivec4 of R32G32B32_SINT", IVEC4,
       {{VK_FORMAT_R32G32B32_SINT, data_of<int32_t>({1, -2, 3}), words({1, -2, 3, 1})}}},
      {"ivec4 of R16_SINT", IVEC4, {{VK_FORMAT_R16_SINT, data_of<int16_t>({-300}), words({-300, 0, 0, 1})}}},
      {"ivec4 of R8G8B8A8_SINT", IVEC4,
       {{VK_FORMAT_R8G8B8A8_SINT, data_of<int8_t>({-128, 127, -1, 5}), words({-128, 127, -1, 5})}}},
      {"uvec4 of R32G32_UINT", UVEC4,
       {{VK_FORMAT_R32G32_UINT, data_of<uint32_t>({4000000000u, 7}), words({4000000000u, 7, 0, 1})}}},
      {"uvec4 of R8G8B8A8_UINT", UVEC4,
       {{VK_FORMAT_R8G8B8A8_UINT, data_of<uint8_t>({0, 200, 255, 9}), words({0, 200, 255, 9})}}},
      {"uvec4 of R16G16B16A16_UINT", UVEC4,
       {{VK_FORMAT_R16G16B16A16_UINT, data_of<uint16_t>({65535, 0, 1, 2}), words({65535, 0, 1, 2})}}},
      {"uvec4 of A2B10G10R10_UINT_PACK32", UVEC4,
       {{VK_FORMAT_A2B10G10R10_UINT_PACK32, data_of<uint32_t>({1023u | 5u << 10 | 512u << 20 | 3u << 30}),
         words({1023, 5, 512, 3})}}},
      {"uvec4 of A2R10G10B10_UINT_PACK32", UVEC4,
       {{VK_FORMAT_A2R10G10B10_UINT_PACK32, packed(1023, 5, 512, 3), words({512, 5, 1023, 3})}}},
      {"ivec4 of A2R10G10B10_SINT_PACK32", IVEC4,
       {{VK_FORMAT_A2R10G10B10_SINT_PACK32, packed(-3, 200, -512, -2), words({-512, 200, -3, -2})}}},
      {"ivec4 of A2B10G10R10_SINT_PACK32", IVEC4,
       {{VK_FORMAT_A2B10G10R10_SINT_PACK32, packed(-3, 200, -512, 1), words({-3, 200, -512, 1})}}},
      {"vec4 of A2R10G10B10_USCALED_PACK32", VEC4,
       {{VK_FORMAT_A2R10G10B10_USCALED_PACK32, packed(7, 1000, 1, 2), floats(1, 1000, 7, 2)}}},
      {"vec4 of A2R10G10B10_SSCALED_PACK32", VEC4,
       {{VK_FORMAT_A2R10G10B10_SSCALED_PACK32, packed(-7, 300, -1, -1), floats(-1, 300, -7, -1)}}},
      {"vec4 of A2B10G10R10_USCALED_PACK32", VEC4,
       {{VK_FORMAT_A2B10G10R10_USCALED_PACK32, packed(7, 1000, 1, 2), floats(7, 1000, 1, 2)}}},
      {"vec4 of A2B10G10R10_SSCALED_PACK32", VEC4,
       {{VK_FORMAT_A2B10G10R10_SSCALED_PACK32, packed(-7, 300, -1, -2), floats(-7, 300, -1, -2)}}},
      {"vec4 of A2R10G10B10_SNORM_PACK32", VEC4,
       {{VK_FORMAT_A2R10G10B10_SNORM_PACK32, packed(-511, 511, 0, 1), floats(0, 1, -1, 1)}}},
      {"vec4 of A2R10G10B10_UNORM_PACK32", VEC4,
       {{VK_FORMAT_A2R10G10B10_UNORM_PACK32, packed(1023, 0, 0, 3), floats(0, 0, 1, 1)}}},
      {"vec2 of R32G32B32A32_SFLOAT", VEC2,
       {{VK_FORMAT_R32G32B32A32_SFLOAT, data_of<float>({1.5f, -2, 0.25f, 8}), floats(1.5f, -2, -1.5f, 2)}}},
      {"vec2 of R8G8B8A8_UNORM", VEC2,
       {{VK_FORMAT_R8G8B8A8_UNORM, data_of<uint8_t>({51, 255, 0, 102}), floats(u51, 1, -u51, -1)}}},
      {"mat4 of R32G32B32A32_SFLOAT columns", MAT4,
       {{VK_FORMAT_R32G32B32A32_SFLOAT, data_of<float>({1, 2, 3, 4}), floats(1, 2, 3, 4)},
        {VK_FORMAT_R32G32B32A32_SFLOAT, data_of<float>({5, 6, 7, 8}), floats(5, 6, 7, 8)},
        {VK_FORMAT_R32G32B32A32_SFLOAT, data_of<float>({-1, -2, -3, -4}), floats(-1, -2, -3, -4)},
        {VK_FORMAT_R32G32B32A32_SFLOAT, data_of<float>({0.5f, 0.25f, 2, 16}), floats(0.5f, 0.25f, 2, 16)}}},
      {"mat4 of columns of other formats", MAT4,
       {{VK_FORMAT_R32G32B32A32_SFLOAT, data_of<float>({1, 2, 3, 4}), floats(1, 2, 3, 4)},
        {VK_FORMAT_R32G32_SFLOAT, data_of<float>({5, 6}), floats(5, 6, 0, 1)},
        {VK_FORMAT_R16G16B16A16_SNORM, data_of<int16_t>({32767, -32768, 0, 16384}), floats(1, -1, 0, s16k)},
        {VK_FORMAT_R32_SFLOAT, data_of<float>({9}), floats(9, 0, 0, 1)}}},
   };
   // 16 bytes for the position and its padding, then four columns of 16 bytes, the size of the
   // widest format in the table. Column k starts at 16 + 16 * k, so the fourth one ends exactly at
   // 80.
   constexpr uint32_t STRIDE = 80;
   for (const auto &row : rows) {
      SCOPED_TRACE(row.name);
      pipeline_case c = make_case(row.kind);
      c.bindings = {{0, STRIDE, VK_VERTEX_INPUT_RATE_VERTEX}};
      c.attributes = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0}};
      // A row is passed over when one of its formats cannot be used in vertex buffers here; the
      // remaining rows still run.
      bool supported = true;
      for (uint32_t k = 0; k < row.columns.size(); k++) {
         VkFormatProperties fp;
         ifn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(
            pdev, row.columns[k].format, &fp);
         supported &= (fp.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT) != 0;
         c.attributes.push_back({1 + k, 0, row.columns[k].format, 16 + 16 * k});
      }
      if (!supported)
         continue;
      make_pipeline(c);
      // An ASSERT inside make_pipeline returns from that function alone, so the test has to look
      // for the failure itself before it draws.
      ASSERT_FALSE(HasFatalFailure());
      std::vector<uint8_t> data(3 * STRIDE, 0);
      for (uint32_t i = 0; i < 3; i++) {
         const float pos[2] = {0.5f * (float)i - 0.5f, 0.25f * (float)i};
         memcpy(&data[i * STRIDE], pos, 8);
         // The three vertices carry the same column bytes, which is why one expected slot per
         // column serves them all. Only the position differs between them.
         for (uint32_t k = 0; k < row.columns.size(); k++)
            memcpy(&data[i * STRIDE + 16 + 16 * k], row.columns[k].data.data(), row.columns[k].data.size());
      }
      const VkBuffer vb = buffer(data.data(), data.size(), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
      const std::vector<korva_sim_cs_draw> draws = run([&](VkCommandBuffer cb) {
         bind_vertex_buffers(cb, {vb});
         dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
      });
      ASSERT_EQ(draws.size(), 1u);
      ASSERT_EQ(draws[0].vertices.size(), 3u);
      for (const korva_sim_vertex &r : draws[0].vertices)
         for (uint32_t k = 0; k < row.columns.size(); k++)
            EXPECT_EQ(slot(draws[0], r, FIRST_VARYING + k), row.columns[k].want)
               << "vertex " << r.index << ", column " << k;
   }
}

// ---- indices, instances and draw parameters -------------------------------------------------

pipeline_case ids_case(VkPrimitiveTopology topology, bool restart, uint32_t divisor)
{
   // Binding 0 advances per vertex and binding 1 per instance, both with one vec4 of 16 bytes as
   // in vertex_values and instance_values. Tests that use other strides or formats change the
   // returned case before they build the pipeline.
   pipeline_case c(ids_vert, ids_frag);
   c.bindings = {{0, 16, VK_VERTEX_INPUT_RATE_VERTEX}, {1, 16, VK_VERTEX_INPUT_RATE_INSTANCE}};
   c.attributes = {{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0}, {1, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 0}};
   // 1 is what Vulkan uses without a divisor structure, so leaving it out keeps these cases usable
   // on devices that lack the extension.
   if (divisor != 1)
      c.divisors = {{1, divisor}};
   c.topology = topology;
   c.restart = restart;
   return c;
}

// The data of vertex n of the buffer and of instance step k.
std::vector<float> vertex_values(uint32_t n)
{
   // The third component is n itself, which makes a wrongly fetched vertex easy to read from a
   // failure: vertex 8 is (1, -0.5, 8, 1). The factors are powers of two, so the values are exact.
   return {0.125f * (float)n, -0.0625f * (float)n, (float)n, 1.0f};
}

// The first component names the step, 50 for step 5; the others are constant.
std::vector<float> instance_values(uint32_t k)
{
   return {10.0f * (float)k, 1.0f, 2.0f, 3.0f};
}

// Adds the two shared input buffers and a check of one recorded vertex against them. Tests that
// draw with these buffers call make_buffers after the fixture is set up, and expect_vertex
// recomputes the contents from the same two functions that filled them.
class VertexIds : public VertexStage {
protected:
   VkBuffer vertex_buffer = VK_NULL_HANDLE, instance_buffer = VK_NULL_HANDLE;

   // 64 vertices and 16 instance steps. Draws checked with expect_vertex must stay below these
   // bounds after the vertex offset and the first instance are added, because the expected values
   // assume that the element exists.
   void make_buffers()
   {
      std::vector<float> vd, id;
      for (uint32_t n = 0; n < 64; n++)
         for (float f : vertex_values(n))
            vd.push_back(f);
      for (uint32_t k = 0; k < 16; k++)
         for (float f : instance_values(k))
            id.push_back(f);
      vertex_buffer = buffer(vd.data(), vd.size() * 4, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
      instance_buffer = buffer(id.data(), id.size() * 4, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
   }

   // The recorded vertex against the host's view of vertex `index` of instance `instance`.
   void expect_vertex(const korva_sim_cs_draw &d, const korva_sim_vertex &r, uint32_t index, uint32_t instance, uint32_t first_instance,
                      uint32_t divisor)
   {
      // `instance` includes the first instance, as gl_InstanceIndex does, whereas the recorded
      // instance_id counts from 0; hence the subtraction below.
      const std::vector<float> v = vertex_values(index);
      // The step advances from the first instance's element, and the division applies only to the
      // distance from it. With first_instance 4 and divisor 2, instance 7 reads step 4 + 3 / 2 =
      // 5. Dividing the full index would give 3. A divisor of 0 stays on the first element and
      // also avoids a division by zero.
      const std::vector<float> in = instance_values(first_instance + (divisor ? (instance - first_instance) / divisor : 0));
      EXPECT_EQ(r.index, index);
      EXPECT_EQ(r.instance_id, instance - first_instance);
      EXPECT_EQ(slot(d, r, 1), floats(2 * v[0], 2 * v[1], v[2], v[3])) << index;
      // Sum and difference accompany the two indices, so a swap of vertex and instance index
      // changes the last component unless the two are equal.
      EXPECT_EQ(slot(d, r, FIRST_VARYING + 0),
                floats((float)index, (float)instance, (float)index + (float)instance, (float)index - (float)instance))
         << index;
      EXPECT_EQ(slot(d, r, FIRST_VARYING + 1), floats(v[0], v[1], v[2], v[3])) << index;
      EXPECT_EQ(slot(d, r, FIRST_VARYING + 2), floats(in[0] + 1, in[1] + 1, in[2] + 1, in[3] + 1)) << index;
   }
};

// An indexed strip with a restart index, a vertex offset and a first index: every index but
// the restarts is a vertex, its gl_VertexIndex the index plus the offset; the restart splits
// the strip's primitives.
TEST_F(VertexIds, IndexedStripWithRestartAndVertexOffset)
{
   make_pipeline(ids_case(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, true, 1));
   make_buffers();
   // The two leading 9s lie before the first index of 2 and must not be drawn; one that was would
   // show up as vertex 14. 0xffff is the restart value of 16-bit indices, and it is recognised
   // before the vertex offset is added.
   const uint16_t indices[] = {9, 9, 0, 1, 2, 3, 0xffff, 4, 5, 6, 0xffff, 7, 8};
   const VkBuffer ib = buffer(indices, sizeof(indices), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
   const std::vector<korva_sim_cs_draw> draws = run([&](VkCommandBuffer cb) {
      bind_vertex_buffers(cb, {vertex_buffer, instance_buffer});
      dfn<PFN_vkCmdBindIndexBuffer>("vkCmdBindIndexBuffer")(cb, ib, 0, VK_INDEX_TYPE_UINT16);
      dfn<PFN_vkCmdDrawIndexed>("vkCmdDrawIndexed")(cb, 11, 1, 2, 5, 0);
   });
   ASSERT_EQ(draws.size(), 1u);
   const korva_sim_cs_draw &d = draws[0];
   const uint32_t want[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
   // Eleven indices less two restarts.
   ASSERT_EQ(d.vertices.size(), 9u);
   for (uint32_t i = 0; i < 9; i++)
      expect_vertex(d, d.vertices[i], want[i] + 5, 0, 0, 1);
   EXPECT_EQ(d.ia_vertices, 9u);
   EXPECT_EQ(d.ia_primitives, 2u + 1u + 0u); // strips of 4, 3 and 2 vertices
   // No index occurs twice, so the count of shader runs equals the count of vertices whether or
   // not the fetcher reuses results.
   EXPECT_EQ(d.vs_invocations, 9u);
}

// A pipeline without vertex input places its vertices from gl_VertexIndex alone, no vertex
// buffer bound: gl_VertexIndex counts from the first vertex (an indexed draw's is the index
// plus the vertex offset) and gl_InstanceIndex from the first instance, in every vertex, for
// direct draws and for draws whose parameters an indirect buffer holds.
TEST_F(VertexIds, NoVertexInputPlacesVerticesFromTheirIndex)
{
   // The case keeps its empty bindings and attributes, and run's callback below binds no vertex
   // buffer, so the positions can come from nothing but the built-in indices.
   pipeline_case c(ids_only_vert, ids_frag);
   make_pipeline(c);
   const uint16_t indices[] = {4, 2, 7, 0, 5, 1};
   const VkBuffer ib = buffer(indices, sizeof(indices), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
   struct row {
      const char *what;
      bool indexed;
      uint32_t count, instances, first, first_instance;
      int32_t offset;
      bool indirect = false;
   } rows[] = {{"a draw from vertex 0", false, 6, 1, 0, 0, 0},
               {"a draw from vertex 3, instances from 2", false, 6, 2, 3, 2, 0},
               {"an indexed draw", true, 6, 1, 0, 0, 0},
               {"an indexed draw with a vertex offset and a first instance", true, 3, 2, 3, 1, 9},
               {"an indirect draw from vertex 5", false, 3, 2, 5, 1, 0, true},
               {"an indirect indexed draw with a vertex offset", true, 3, 1, 2, 3, 4, true}};
   for (const row &w : rows) {
      SCOPED_TRACE(w.what);
      // Both argument layouts are filled from the row and the one that fits is uploaded, even for
      // direct draws, which ignore it. In the indexed layout the vertex offset comes before the
      // first instance, unlike in the row, where it is last.
      const VkDrawIndirectCommand direct = {w.count, w.instances, w.first, w.first_instance};
      const VkDrawIndexedIndirectCommand indexed = {w.count, w.instances, w.first, w.offset, w.first_instance};
      const VkBuffer args = w.indexed ? buffer(&indexed, sizeof(indexed), VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT)
                                      : buffer(&direct, sizeof(direct), VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
      const std::vector<korva_sim_cs_draw> draws = run([&](VkCommandBuffer cb) {
         if (w.indexed)
            dfn<PFN_vkCmdBindIndexBuffer>("vkCmdBindIndexBuffer")(cb, ib, 0, VK_INDEX_TYPE_UINT16);
         if (w.indirect && w.indexed)
            dfn<PFN_vkCmdDrawIndexedIndirect>("vkCmdDrawIndexedIndirect")(cb, args, 0, 1, 0);
         else if (w.indirect)
            dfn<PFN_vkCmdDrawIndirect>("vkCmdDrawIndirect")(cb, args, 0, 1, 0);
         else if (w.indexed)
            dfn<PFN_vkCmdDrawIndexed>("vkCmdDrawIndexed")(cb, w.count, w.instances, w.first, w.offset, w.first_instance);
         else
            dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, w.count, w.instances, w.first, w.first_instance);
      });
      ASSERT_EQ(draws.size(), 1u);
      const korva_sim_cs_draw &d = draws[0];
      ASSERT_EQ(d.vertices.size(), (size_t)w.count * w.instances);
      for (uint32_t k = 0; k < d.vertices.size(); k++) {
         const korva_sim_vertex &r = d.vertices[k];
         // Vertices are recorded instance by instance: with 3 vertices and a first instance of 1,
         // record 4 is vertex 1 of instance 2.
         const uint32_t i = k % w.count, instance = w.first_instance + k / w.count;
         // For the indexed row with offset 9, the indices from 3 on are 0, 5 and 1, which gives
         // vertices 9, 14 and 10. Vertex 14 is then expected at (14 % 4) * 0.125 = 0.25 and (14 /
         // 4) * 0.25 = 0.75, since the second division is an integer one.
         const int32_t vi = w.indexed ? (int32_t)indices[w.first + i] + w.offset : (int32_t)(w.first + i);
         EXPECT_EQ(slot(d, r, 1), floats(0.125f * (float)(vi % 4), 0.25f * (float)(vi / 4), 0, 1)) << "vertex " << k;
         EXPECT_EQ(slot(d, r, FIRST_VARYING + 0), floats((float)vi, (float)instance, (float)vi + (float)instance,
                                                      (float)vi - (float)instance))
            << "vertex " << k;
      }
   }
}

// Instances with a first instance: gl_InstanceIndex counts from it, and the per-instance
// attribute advances every `divisor` instances from the first instance's element.
TEST_F(VertexIds, InstancesWithDivisorsAndFirstInstance)
{
   for (const uint32_t divisor : {1u, 2u, 3u}) {
      // Divisor 1 needs no extension, so the loop does at least that case on each device.
      if (divisor != 1 && !has_divisor)
         continue;
      SCOPED_TRACE(divisor);
      make_pipeline(ids_case(VK_PRIMITIVE_TOPOLOGY_POINT_LIST, false, divisor));
      // The buffers do not depend on the divisor, so they are made in the first pass and shared by
      // the later ones.
      if (!vertex_buffer)
         make_buffers();
      const std::vector<korva_sim_cs_draw> draws = run([&](VkCommandBuffer cb) {
         bind_vertex_buffers(cb, {vertex_buffer, instance_buffer});
         // Two points from vertex 3 and five instances from 4. With divisor 3, instances 4 to 6
         // read step 4, and 7 and 8 read step 5.
         dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 2, 5, 3, 4);
      });
      ASSERT_EQ(draws.size(), 1u);
      const korva_sim_cs_draw &d = draws[0];
      ASSERT_EQ(d.vertices.size(), 10u);
      for (uint32_t inst = 0; inst < 5; inst++)
         for (uint32_t k = 0; k < 2; k++)
            expect_vertex(d, d.vertices[2 * inst + k], 3 + k, 4 + inst, 4, divisor);
      EXPECT_EQ(d.ia_primitives, 10u);
   }
}

// Vertices fetched past the end of their vertex buffer, or of the size it was bound with
// (vkCmdBindVertexBuffers2): an attribute whose bytes do not all lie in the range reads 0 (the
// components the format lacks as the shader's defaults), the ones before it read their bytes,
// and the draw runs on. Odd strides put the last attributes at unaligned ends of the buffer's
// memory.
TEST_F(VertexIds, AttributesPastTheEndOfTheirBufferReadZero)
{
   const struct {
      VkFormat format;
      uint32_t bytes, stride, buffer_bytes; // the attribute's size
      uint32_t channels;                    // unsigned normalised channels of bytes / channels bytes
      uint32_t bound_bytes;                 // the binding's size, 0 for the whole buffer
   } rows[] = {{VK_FORMAT_R8G8B8A8_UNORM, 4, 2, 8192, 4, 0}, {VK_FORMAT_R16G16_UNORM, 4, 2, 1 << 20, 2, 0},
               {VK_FORMAT_R8_UNORM, 1, 1, 8192, 1, 0},        {VK_FORMAT_R8_UNORM, 1, 3, 8193, 1, 0},
               {VK_FORMAT_R8G8_UNORM, 2, 3, 12288, 2, 0},     {VK_FORMAT_R16G16B16A16_UNORM, 8, 6, 8190, 4, 0},
               {VK_FORMAT_R8G8B8A8_UNORM, 4, 4, 8192, 4, 4000}, {VK_FORMAT_R8_UNORM, 1, 3, 8193, 1, 5001},
               {VK_FORMAT_R16G16B16A16_UNORM, 8, 6, 8190, 4, 4099}};
   make_buffers();
   for (const auto &row : rows) {
      SCOPED_TRACE(row.format);
      SCOPED_TRACE(row.stride);
      SCOPED_TRACE(row.bound_bytes);
      pipeline_case c = ids_case(VK_PRIMITIVE_TOPOLOGY_POINT_LIST, false, 1);
      // Replaces the per-vertex half of the case; the per-instance binding stays, so a valid
      // instance buffer is still bound beside the short one.
      c.bindings[0].stride = row.stride;
      c.attributes[0].format = row.format;
      make_pipeline(c);
      std::vector<uint8_t> data(row.buffer_bytes);
      // Multiplying by the odd number 7 makes the byte pattern repeat only after 256 bytes, so a
      // fetch a few bytes off gives different values.
      for (size_t i = 0; i < data.size(); i++)
         data[i] = (uint8_t)(i * 7 + 1);
      const VkBuffer vb = buffer(data.data(), data.size(), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
      // Vertices from a few before the last one whose attribute fits to a few past the end.
      const uint32_t range = row.bound_bytes ? row.bound_bytes : row.buffer_bytes;
      // `fitting` counts the vertices whose attribute lies wholly in the range. In the first row
      // (8192 - 4) / 2 + 1 = 4095, so the draw starts at 4091: vertices 4091 to 4094 read data,
      // the last at bytes 8188 to 8191, and 4095 to 4100 read zeros.
      const uint32_t fitting = (range - row.bytes) / row.stride + 1, first = fitting - 4, count = 10;
      const std::vector<korva_sim_cs_draw> draws = run([&](VkCommandBuffer cb) {
         bind_vertex_buffers(cb, {vb, instance_buffer});
         // Binds binding 0 again, this time with a size that ends before the buffer does. The null
         // stride array leaves the pipeline's stride in force, and binding 1 is not touched.
         if (row.bound_bytes) {
            const VkDeviceSize offset = 0, size = row.bound_bytes;
            dfn<PFN_vkCmdBindVertexBuffers2>("vkCmdBindVertexBuffers2")(cb, 0, 1, &vb, &offset, &size, nullptr);
         }
         dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, count, 1, first, 0);
      });
      ASSERT_EQ(draws.size(), 1u);
      ASSERT_EQ(draws[0].vertices.size(), count);
      for (uint32_t k = 0; k < count; k++) {
         const uint32_t at = (first + k) * row.stride, size = row.bytes / row.channels;
         // Starts from the defaults for missing components. The loop overwrites the channels that
         // the format has, with 0 for a vertex past the end. Alpha is therefore expected to be 0
         // there for a four-channel format, but 1 for a format of one or two channels.
         std::vector<float> want = {0, 0, 0, 1};
         for (uint32_t ch = 0; ch < row.channels; ch++) {
            uint32_t v = 0;
            if (first + k < fitting)
               for (uint32_t b = 0; b < size; b++)
                  v |= (uint32_t)data[at + ch * size + b] << 8 * b;
            // The bytes were gathered lowest first, so a 16-bit channel of bytes 8 and 15 is 8 +
            // 15 * 256 = 3848, normalised by 65535.
            want[ch] = unorm(v, 8 * size);
         }
         EXPECT_EQ(slot(draws[0], draws[0].vertices[k], FIRST_VARYING + 1), floats(want[0], want[1], want[2], want[3]))
            << "vertex " << first + k;
      }
   }
}

// Indirect draws take their parameters from a buffer, and the count of an indirect-count draw
// from another; strips and fans count their primitives.
TEST_F(VertexIds, IndirectAndIndirectCountDrawsOfStripsAndFans)
{
   const struct {
      VkPrimitiveTopology topology;
      uint64_t primitives; // of 4 vertices
   } rows[] = {{VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN, 2}, {VK_PRIMITIVE_TOPOLOGY_LINE_STRIP, 3},
               {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, 2}};
   make_buffers();
   for (const auto &row : rows) {
      SCOPED_TRACE(row.topology);
      make_pipeline(ids_case(row.topology, false, 1));
      // vkCmdDrawIndirect: 4 vertices from 6, 2 instances from 1; vkCmdDrawIndexedIndirect: 4
      // indices from 1, 1 instance from 2, vertex offset 10.
      const uint32_t plain[4] = {4, 2, 6, 1};
      // In the order of VkDrawIndexedIndirectCommand: index count, instance count, first index,
      // vertex offset, first instance.
      const uint32_t indexed[5] = {4, 1, 1, 10, 2};
      // The count buffer says 1 while the call allows up to 4 draws, so one draw must run. Those
      // four commands of 16 bytes fit in the argument buffer because buffer() makes it at least
      // 256 bytes long.
      const uint32_t counts[2] = {1, 0};
      const uint16_t indices[] = {0, 3, 2, 1, 0};
      const VkBuffer args = buffer(plain, sizeof(plain), VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
      const VkBuffer iargs = buffer(indexed, sizeof(indexed), VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
      const VkBuffer count = buffer(counts, sizeof(counts), VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
      const VkBuffer ib = buffer(indices, sizeof(indices), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
      // Reads the feature as requested from the device. Without it the third draw is not recorded,
      // and two draws are expected instead of three.
      const bool with_count = features12.drawIndirectCount;
      const std::vector<korva_sim_cs_draw> draws = run([&](VkCommandBuffer cb) {
         bind_vertex_buffers(cb, {vertex_buffer, instance_buffer});
         dfn<PFN_vkCmdBindIndexBuffer>("vkCmdBindIndexBuffer")(cb, ib, 0, VK_INDEX_TYPE_UINT16);
         dfn<PFN_vkCmdDrawIndirect>("vkCmdDrawIndirect")(cb, args, 0, 1, 16);
         dfn<PFN_vkCmdDrawIndexedIndirect>("vkCmdDrawIndexedIndirect")(cb, iargs, 0, 1, 20);
         if (with_count)
            dfn<PFN_vkCmdDrawIndirectCount>("vkCmdDrawIndirectCount")(cb, args, 0, count, 0, 4, 16);
      });
      ASSERT_EQ(draws.size(), with_count ? 3u : 2u);
      // The plain indirect draw and the indirect-count draw take the same arguments and must give
      // the same vertices. On a device without the count feature the first draw is checked twice,
      // which keeps the loop simple.
      for (const korva_sim_cs_draw *d : {&draws[0], with_count ? &draws[2] : &draws[0]}) {
         ASSERT_EQ(d->vertices.size(), 8u);
         for (uint32_t inst = 0; inst < 2; inst++)
            for (uint32_t k = 0; k < 4; k++)
               expect_vertex(*d, d->vertices[4 * inst + k], 6 + k, 1 + inst, 1, 1);
         // The table's number is for one instance, and these draws have two. Strips and fans start
         // afresh in each instance.
         EXPECT_EQ(d->ia_primitives, 2 * row.primitives);
      }
      const korva_sim_cs_draw &x = draws[1];
      ASSERT_EQ(x.vertices.size(), 4u);
      // Starting at index 1, the indices are 3, 2, 1 and 0, so with the offset of 10 the vertices
      // are 13, 12, 11 and 10, all of instance 2.
      for (uint32_t k = 0; k < 4; k++)
         expect_vertex(x, x.vertices[k], 10 + indices[1 + k], 2, 2, 1);
      EXPECT_EQ(x.ia_primitives, row.primitives);
   }
}

// A pipeline-statistics query around an indexed draw with restart reads the vertices, the
// primitives and the vertex-shader invocations the draw ran.
TEST_F(VertexIds, PipelineStatisticsCountWhatTheDrawRan)
{
   if (!features.features.pipelineStatisticsQuery)
      GTEST_SKIP() << "the device has no pipeline-statistics queries";
   make_pipeline(ids_case(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, true, 1));
   make_buffers();
   // The restart value has to be as wide as the index type: all 32 bits are set here, where the
   // 16-bit strip above uses 0xffff.
   const uint32_t indices[] = {0, 1, 2, 3, 4, 0xffffffffu, 5, 6, 7, 8, 9, 10, 11};
   const VkBuffer ib = buffer(indices, sizeof(indices), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
   VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
   qi.queryType = VK_QUERY_TYPE_PIPELINE_STATISTICS;
   qi.queryCount = 1;
   // Vulkan writes the results in the order of the flag bits, lowest first, so got[0] holds the
   // vertices, got[1] the primitives and got[2] the shader invocations.
   qi.pipelineStatistics = VK_QUERY_PIPELINE_STATISTIC_INPUT_ASSEMBLY_VERTICES_BIT |
                           VK_QUERY_PIPELINE_STATISTIC_INPUT_ASSEMBLY_PRIMITIVES_BIT |
                           VK_QUERY_PIPELINE_STATISTIC_VERTEX_SHADER_INVOCATIONS_BIT;
   VkQueryPool qp = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &qi, nullptr, &qp), VK_SUCCESS);
   const std::vector<korva_sim_cs_draw> draws = run(
      [&](VkCommandBuffer cb) {
         // The query begins and ends inside the same render pass, as Vulkan requires. Its reset is
         // recorded through the second callback, which runs ahead of the pass.
         dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, qp, 0, 0);
         bind_vertex_buffers(cb, {vertex_buffer, instance_buffer});
         dfn<PFN_vkCmdBindIndexBuffer>("vkCmdBindIndexBuffer")(cb, ib, 0, VK_INDEX_TYPE_UINT32);
         dfn<PFN_vkCmdDrawIndexed>("vkCmdDrawIndexed")(cb, 13, 2, 0, 0, 0);
         dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, qp, 0);
      },
      [&](VkCommandBuffer cb) { dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, qp, 0, 1); });
   ASSERT_EQ(draws.size(), 1u);
   uint64_t got[3] = {0, 0, 0};
   ASSERT_EQ(dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(device, qp, 0, 1, sizeof(got), got, 8,
                                                                     VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
             VK_SUCCESS);
   // Per instance: 12 vertices; a list of 5 (one triangle, two vertices left over) and one of
   // 7 (two triangles, one left over).
   EXPECT_EQ(got[0], 24u);
   // One triangle and two triangles per instance, times two instances. The leftover vertices count
   // as vertices but form no primitive.
   EXPECT_EQ(got[1], 6u);
   EXPECT_EQ(got[2], 24u);
   // The fixture does not know this pool, so the test destroys it. The GPU is done with it,
   // because run waited for the submission.
   dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, qp, nullptr);
}

// ---- a lost device ---------------------------------------------------------------------------

// The scenario ctest gives, with the device's second execbuffer (the test's first submission)
// hanging the GPU.
class VertexStageOnHangingGpu : public VertexIds {
protected:
   void SetUp() override
   {
      // The scenario must be loaded before the base SetUp creates the device, so that the hang is
      // already configured when the first execbuffer arrives. If one of the ASSERTs fails, the
      // base SetUp does not run here and googletest skips the test body.
      ASSERT_NE(getenv("KORVA_SIM_SCENARIO"), nullptr);
      const std::string text = scenario_text() + "hang_exec = 2\n";
      std::string error;
      ASSERT_TRUE(korva_sim_load_scenario(text, &error)) << error;
      VertexIds::SetUp();
   }
};

// A draw whose batch hangs the GPU loses the device: the wait reports it, and every later call
// an application makes to wind down (more submissions and waits, freeing the command buffers,
// destroying every object and the device) returns what Vulkan allows and leaves the process
// running.
TEST_F(VertexStageOnHangingGpu, ADeviceLostInADrawWindsDownCleanly)
{
   make_pipeline(ids_case(VK_PRIMITIVE_TOPOLOGY_POINT_LIST, false, 1));
   make_buffers();
   // Recorded by hand instead of through run, because the test itself examines the results of the
   // submission and of the wait.
   const VkCommandBuffer cb = begin_commands(cmd_pool);
   VkRenderPassBeginInfo rbi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
   rbi.renderPass = pass;
   rbi.framebuffer = framebuffer;
   rbi.renderArea = {{0, 0}, {64, 64}};
   dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
   dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
   bind_vertex_buffers(cb, {vertex_buffer, instance_buffer});
   dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 2, 0, 0);
   dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
   ASSERT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
   VkFenceCreateInfo fi = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
   VkFence fence = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateFence>("vkCreateFence")(device, &fi, nullptr, &fence), VK_SUCCESS);
   VkQueue queue = VK_NULL_HANDLE;
   dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, family, 0, &queue);
   VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
   si.commandBufferCount = 1;
   si.pCommandBuffers = &cb;
   // The capture stays open until GetCapturedStderr. The checks in between are EXPECTs, so a
   // failure there cannot return from the test with stderr still redirected.
   testing::internal::CaptureStderr();
   const VkResult submitted = dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, fence);
   // The loss may come to light during the submission or only at the wait, so both results are
   // accepted here. The wait after it must report the loss; its timeout is five seconds in
   // nanoseconds.
   EXPECT_TRUE(submitted == VK_SUCCESS || submitted == VK_ERROR_DEVICE_LOST) << submitted;
   EXPECT_EQ(dfn<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &fence, VK_TRUE, 5000000000ull),
             VK_ERROR_DEVICE_LOST);
   const std::string said = testing::internal::GetCapturedStderr();
   EXPECT_NE(said.find("hangs the GPU"), std::string::npos) << said;
   // Winding down: what a test framework does once a case failed on the lost device.
   EXPECT_EQ(dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, VK_NULL_HANDLE), VK_ERROR_DEVICE_LOST);
   EXPECT_EQ(dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue), VK_ERROR_DEVICE_LOST);
   EXPECT_EQ(dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device), VK_ERROR_DEVICE_LOST);
   // On a lost device Vulkan permits either answer for a fence; VK_NOT_READY is not accepted.
   const VkResult status = dfn<PFN_vkGetFenceStatus>("vkGetFenceStatus")(device, fence);
   EXPECT_TRUE(status == VK_SUCCESS || status == VK_ERROR_DEVICE_LOST) << status;
   // Vulkan still allows objects of a lost device to be freed and destroyed. The command buffer
   // goes back to its pool before TearDown destroys the pool, and the fence is a local that the
   // fixture does not know.
   dfn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(device, cmd_pool, 1, &cb);
   dfn<PFN_vkDestroyFence>("vkDestroyFence")(device, fence, nullptr);
   // TearDown destroys the rest and the device.
}

// ---- push constants, uniform and storage buffers --------------------------------------------

TEST_F(VertexStage, PushConstantsUniformAndStorageBuffersReachTheShader)
{
   // Feeds one shader from three sources at once. make_pipeline has to come first, because it
   // creates the set layout that the descriptor set is allocated from and the pipeline layout used
   // for binding and pushing.
   pipeline_case c(resources_vert, resources_frag);
   c.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
   c.resources = true;
   make_pipeline(c);
   ASSERT_FALSE(HasFailure());
   float ub[16], sb[16];
   for (uint32_t i = 0; i < 16; i++) {
      // The uniform values are positive and the storage values are zero or negative, so a mix-up
      // of the two bindings cannot pass.
      ub[i] = 0.5f * (float)i + 1.0f;
      sb[i] = -0.25f * (float)i;
   }
   const VkBuffer ubuf = buffer(ub, sizeof(ub), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
   const VkBuffer sbuf = buffer(sb, sizeof(sb), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                          {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
   VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
   // Room for one set with one descriptor of each type, which is what the layout needs. The pool
   // is stored in the fixture, and destroying it in TearDown releases the set.
   pi.maxSets = 1;
   pi.poolSizeCount = 2;
   pi.pPoolSizes = sizes;
   ASSERT_EQ(dfn<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(device, &pi, nullptr, &pool), VK_SUCCESS);
   ASSERT_EQ(loader_kit::allocate_set(device, pool, set_layout, &set), VK_SUCCESS);
   const VkDescriptorBufferInfo infos[2] = {{ubuf, 0, sizeof(ub)}, {sbuf, 0, sizeof(sb)}};
   VkWriteDescriptorSet w[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
   // The index is both the binding number and the row in `sizes` and `infos`, so the three must
   // keep the order of the bindings in make_pipeline: uniform buffer first, storage buffer second.
   for (uint32_t i = 0; i < 2; i++) {
      w[i].dstSet = set;
      w[i].dstBinding = i;
      w[i].descriptorCount = 1;
      w[i].descriptorType = sizes[i].type;
      w[i].pBufferInfo = &infos[i];
   }
   dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 2, w, 0, nullptr);
   // The first four floats scale the position and the last four are added to it.
   const float push[8] = {0.5f, 0.25f, 1, 1, -1, 0.5f, 0, 0};
   const std::vector<korva_sim_cs_draw> draws = run([&](VkCommandBuffer cb) {
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1,
                                                                  &set, 0, nullptr);
      dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(push), push);
      // Six points from vertex 1, so the loop below uses v = 1 + i. Vertex 3 is expected at x = 3
      // * 0.5 - 1 = 0.5 and y = 0.5.
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 1, 1, 0);
   });
   ASSERT_EQ(draws.size(), 1u);
   const korva_sim_cs_draw &d = draws[0];
   ASSERT_EQ(d.vertices.size(), 6u);
   for (uint32_t i = 0; i < 6; i++) {
      const uint32_t v = 1 + i;
      const korva_sim_vertex &r = d.vertices[i];
      EXPECT_EQ(slot(d, r, 1), floats((float)v * push[0] + push[4], 0 * push[1] + push[5], 0 * push[2] + push[6],
                                   1 * push[3] + push[7]))
         << v;
      EXPECT_EQ(slot(d, r, FIRST_VARYING + 0), floats(2 * push[0], 2 * push[1], 2 * push[2], 2 * push[3])) << v;
      // The low two bits choose one of four vec4s in each buffer, the storage buffer one ahead:
      // vertex 3 takes uniform elements 12 to 15 and storage elements 0 to 3. sb[0] is -0.0, and
      // because slots are compared as bits, its sign has to survive the doubling.
      const uint32_t u = v & 3, s = (v + 1) & 3;
      EXPECT_EQ(slot(d, r, FIRST_VARYING + 1), floats(ub[4 * u], ub[4 * u + 1], ub[4 * u + 2], ub[4 * u + 3])) << v;
      EXPECT_EQ(slot(d, r, FIRST_VARYING + 2), floats(2 * sb[4 * s], 2 * sb[4 * s + 1], 2 * sb[4 * s + 2], 2 * sb[4 * s + 3])) << v;
   }
}

// 8- and 16-bit integers of a storage buffer, signed and unsigned, reach the vertex shader
// sign- or zero-extended, each vertex its own.
TEST_F(VertexStage, SmallIntegersOfAStorageBufferReachTheShader)
{
   if (!small_storage)
      GTEST_SKIP() << "the device reads no 8- and 16-bit storage buffers";
   pipeline_case c(small_storage_vert, small_storage_frag);
   c.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
   c.resources = true;
   make_pipeline(c);
   ASSERT_FALSE(HasFailure());
   // The members follow each other at offsets 0, 16, 32 and 64 without padding, 96 bytes in total.
   // The shader sees the same bytes, so their order and lengths must match its buffer declaration.
   struct {
      int8_t s8[16];
      uint8_t u8[16];
      int16_t s16[16];
      uint16_t u16[16];
   } sb;
   for (int i = 0; i < 16; i++) {
      // The casts wrap where a value leaves the range: s8[7] is 7 * 37 - 128 = 131 and is stored
      // as -125. The values cover both signs for the signed arrays and large unsigned ones with
      // the top bit set, which sign extension would turn negative.
      sb.s8[i] = (int8_t)(i * 37 - 128);
      sb.u8[i] = (uint8_t)(255 - i * 13);
      sb.s16[i] = (int16_t)(i * 4099 - 32768);
      sb.u16[i] = (uint16_t)(65535 - i * 4001);
   }
   // The layout that the resource cases share has a uniform buffer at binding 0, so a buffer of
   // zeros is bound there. No expected value depends on it.
   const float ub[16] = {};
   const VkBuffer ubuf = buffer(ub, sizeof(ub), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
   const VkBuffer sbuf = buffer(&sb, sizeof(sb), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                          {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
   VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
   pi.maxSets = 1;
   pi.poolSizeCount = 2;
   pi.pPoolSizes = sizes;
   ASSERT_EQ(dfn<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(device, &pi, nullptr, &pool), VK_SUCCESS);
   ASSERT_EQ(loader_kit::allocate_set(device, pool, set_layout, &set), VK_SUCCESS);
   const VkDescriptorBufferInfo infos[2] = {{ubuf, 0, sizeof(ub)}, {sbuf, 0, sizeof(sb)}};
   VkWriteDescriptorSet w[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
   for (uint32_t i = 0; i < 2; i++) {
      w[i].dstSet = set;
      w[i].dstBinding = i;
      w[i].descriptorCount = 1;
      w[i].descriptorType = sizes[i].type;
      w[i].pBufferInfo = &infos[i];
   }
   dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 2, w, 0, nullptr);
   const std::vector<korva_sim_cs_draw> draws = run([&](VkCommandBuffer cb) {
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1,
                                                                  &set, 0, nullptr);
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 8, 1, 0, 0);
   });
   ASSERT_EQ(draws.size(), 1u);
   const korva_sim_cs_draw &d = draws[0];
   ASSERT_EQ(d.vertices.size(), 8u);
   for (const korva_sim_vertex &r : d.vertices) {
      const uint32_t v = r.index;
      // Reads each array at a different distance from v, up to v + 3 = 10 of 16 elements. Vertex 0
      // expects -128, 242, -24570 and 53532; the conversion to int64_t keeps the signs, and
      // words() then gives the 32-bit sign- or zero-extended patterns.
      EXPECT_EQ(slot(d, r, FIRST_VARYING), words({sb.s8[v], sb.u8[v + 1], sb.s16[v + 2], sb.u16[v + 3]})) << v;
   }
}

// A vertex shader of 130 live four-component products, more than the register file holds (the
// vec4 programs of generations 7 and 7.5 and the scalar ones of 8 spill them to scratch memory
// and fill them back): every vertex's folded vector is the host's.
TEST_F(VertexStage, AVertexShaderWhoseValuesSpillStillComputesThem)
{
   constexpr uint32_t N = 130, VERTICES = 6;
   pipeline_case c(spill_vert, spill_frag);
   c.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
   c.resources = true;
   make_pipeline(c);
   ASSERT_FALSE(HasFailure());
   std::vector<uint32_t> sb(4 * N);
   // A linear congruential generator with a fixed seed, so each run uses the same data. The shift
   // drops the low eight bits, which have short periods in a generator modulo a power of two, and
   // leaves values below 2^24.
   uint32_t x = 0x2468ace1;
   for (uint32_t &w : sb) {
      x = x * 1664525u + 1013904223u;
      w = x >> 8;
   }
   const VkBuffer sbuf = buffer(sb.data(), 4 * sb.size(), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   // The pool offers both descriptor types because the shared set layout has both bindings,
   // although the test writes only the storage buffer's. Vulkan accepts an unwritten descriptor as
   // long as the shader does not use it.
   const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                          {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
   VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
   pi.maxSets = 1;
   pi.poolSizeCount = 2;
   pi.pPoolSizes = sizes;
   ASSERT_EQ(dfn<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(device, &pi, nullptr, &pool), VK_SUCCESS);
   ASSERT_EQ(loader_kit::allocate_set(device, pool, set_layout, &set), VK_SUCCESS);
   const VkDescriptorBufferInfo info = {sbuf, 0, 4 * sb.size()};
   VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
   w.dstSet = set;
   w.dstBinding = 1;
   w.descriptorCount = 1;
   w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
   w.pBufferInfo = &info;
   dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 1, &w, 0, nullptr);
   const std::vector<korva_sim_cs_draw> draws = run([&](VkCommandBuffer cb) {
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1,
                                                                  &set, 0, nullptr);
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, VERTICES, 1, 0, 0);
   });
   ASSERT_EQ(draws.size(), 1u);
   const korva_sim_cs_draw &d = draws[0];
   ASSERT_EQ(d.vertices.size(), VERTICES);
   for (uint32_t v = 0; v < VERTICES; v++) {
      // Repeats the shader's arithmetic per component. Unsigned overflow wraps modulo 2^32 in C++
      // just as in GLSL, so the results can be compared exactly.
      std::vector<uint32_t> want(4);
      for (uint32_t comp = 0; comp < 4; comp++) {
         // Term k pairs vector k with vector (7k + 3) % 130: term 0 with 3, term 19 with 136 % 130
         // = 6. As 7 and 130 share no factor, each vector is the partner of exactly one term.
         // Adding v makes the terms differ between vertices.
         std::vector<uint32_t> a(N);
         for (uint32_t k = 0; k < N; k++)
            a[k] = (sb[4 * k + comp] + v) * sb[4 * ((7 * k + 3) % N) + comp];
         // The fold takes the terms from both ends: step 0 uses a[129] and a[0], and step 129 uses
         // the same two again. A term is thus needed at two steps as far apart as its distance
         // from the middle, which keeps all of them in use together when the fold starts. A value
         // spilled or filled wrongly changes the result.
         uint32_t f = 1;
         for (uint32_t k = 0; k < N; k++)
            f = f * a[N - 1 - k] + a[k];
         want[comp] = f;
      }
      EXPECT_EQ(slot(d, d.vertices[v], 1), floats((float)v, 0, 0, 1)) << v;
      EXPECT_EQ(slot(d, d.vertices[v], FIRST_VARYING), want) << v;
   }
}

} // namespace
