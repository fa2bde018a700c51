// Shader objects on a test device's shader operations: the binary header round trip and a
// tamper table, size queries, unlinked and linked creation, the device's robustness, bounded
// set-layout and linked-stage counts, binding and unbinding.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../../../compiler/spirv/spirv_test_util.h"
#include "debug_recorder.h"
#include "mock_shader_ops.h"
#include "vulkan/runtime/rendering/dynamic_state.h"
#include "vulkan/runtime/pipeline/pipeline_layout.h"

namespace {

// Gives the tests a device whose shader operations are mocks that record their calls in log. The
// driver ID, UUID and version set here are the identity that goes into a binary's header. The log
// is reached through a global pointer, so only one of these devices can be in use at a time.
struct shader_device {
   test_runtime rt{VK_API_VERSION_1_3};
   mock_shader_log log;
   shader_device()
   {
      mock_log = &log;
      rt.device->shader_ops = &mock_device_shader_ops;
      vk_property_table &p = rt.pdev->properties;
      p.driverID = (VkDriverId)77;
      for (uint32_t i = 0; i < VK_UUID_SIZE; i++)
         p.shaderBinaryUUID[i] = (uint8_t)(0xa0 + i);
      p.shaderBinaryVersion = 3;
      // With these two features on, tessellation and geometry count as supported stages; the
      // binding test expects them in its list.
      rt.pdev->supported_features.tessellationShader = 1;
      rt.pdev->supported_features.geometryShader = 1;
      // The buffer kinds get different behaviours so that a mix-up between them shows.
      // UnlinkedFailuresDoNotStopTheOthers reads them back as 3 for storage buffers, 2 for uniform
      // buffers and 3 for images.
      rt.device->robust_storage_buffers = VK_PIPELINE_ROBUSTNESS_BUFFER_BEHAVIOR_ROBUST_BUFFER_ACCESS_2;
      rt.device->robust_uniform_buffers = VK_PIPELINE_ROBUSTNESS_BUFFER_BEHAVIOR_ROBUST_BUFFER_ACCESS;
      rt.device->robust_vertex_inputs = VK_PIPELINE_ROBUSTNESS_BUFFER_BEHAVIOR_DISABLED;
      rt.device->robust_images = VK_PIPELINE_ROBUSTNESS_IMAGE_BEHAVIOR_ROBUST_IMAGE_ACCESS_2;
   }
   // The global would otherwise point at a log that is about to be destroyed.
   ~shader_device() { mock_log = nullptr; }
   VkDevice handle() { return vk_device_to_handle(rt.device.get()); }
};

// The first call compiles all three shaders, whichever stage it asks for, and later calls reuse
// them. Being static, the vectors outlive the create infos that point into them. A name other than
// comp or vert gives the fragment shader.
const std::vector<uint32_t> &glsl(const char *stage)
{
   static std::vector<uint32_t> comp = spv_compile_glsl(
      "#version 450\nlayout(local_size_x = 1) in;\nvoid main() {}\n", "comp", "vulkan1.1");
   static std::vector<uint32_t> vert = spv_compile_glsl(
      "#version 450\nvoid main() { gl_Position = vec4(1.0); }\n", "vert", "vulkan1.1");
   static std::vector<uint32_t> frag = spv_compile_glsl(
      "#version 450\nlayout(location = 0) out vec4 o;\nvoid main() { o = vec4(1.0); }\n", "frag",
      "vulkan1.1");
   return !strcmp(stage, "comp") ? comp : !strcmp(stage, "vert") ? vert : frag;
}

// The info only points at the code, so the vector must stay alive and unchanged until the shader
// is created. The code size is in bytes, hence the factor of 4.
VkShaderCreateInfoEXT spirv_info(VkShaderStageFlagBits stage, const std::vector<uint32_t> &code,
                                 VkShaderCreateFlagsEXT flags = 0)
{
   VkShaderCreateInfoEXT info = {VK_STRUCTURE_TYPE_SHADER_CREATE_INFO_EXT};
   info.flags = flags;
   info.stage = stage;
   info.codeType = VK_SHADER_CODE_TYPE_SPIRV_EXT;
   info.codeSize = code.size() * 4;
   info.pCode = code.data();
   info.pName = "main";
   return info;
}

// As with spirv_info, the caller keeps the blob alive while the info is in use. An empty blob is
// allowed and gives a code size of 0.
VkShaderCreateInfoEXT binary_info(VkShaderStageFlagBits stage, const std::vector<uint8_t> &blob)
{
   VkShaderCreateInfoEXT info = {VK_STRUCTURE_TYPE_SHADER_CREATE_INFO_EXT};
   info.stage = stage;
   info.codeType = VK_SHADER_CODE_TYPE_BINARY_EXT;
   info.codeSize = blob.size();
   info.pCode = blob.data();
   info.pName = "main";
   return info;
}

// Asks for the size with a null buffer first, then fetches that many bytes. The second call must
// report the same size, or the blob would carry bytes that were not written.
std::vector<uint8_t> binary_of(VkDevice dev, VkShaderEXT shader)
{
   size_t size = 0;
   EXPECT_EQ(vk_generic_GetShaderBinaryDataEXT(dev, shader, &size, nullptr), VK_SUCCESS);
   std::vector<uint8_t> blob(size);
   EXPECT_EQ(vk_generic_GetShaderBinaryDataEXT(dev, shader, &size, blob.data()), VK_SUCCESS);
   EXPECT_EQ(size, blob.size());
   return blob;
}

TEST(ShaderObject, BinaryRoundTripAndTamperTable)
{
   shader_device d;
   VkDevice dev = d.handle();
   const VkShaderCreateInfoEXT info = spirv_info(VK_SHADER_STAGE_COMPUTE_BIT, glsl("comp"));
   VkShaderEXT shader = VK_NULL_HANDLE;
   ASSERT_EQ(vk_generic_CreateShadersEXT(dev, 1, &info, nullptr, &shader), VK_SUCCESS);
   ASSERT_NE(shader, VK_NULL_HANDLE);
   const std::vector<uint8_t> blob = binary_of(dev, shader);
   // The header takes 80 bytes: magic 16, driver ID 4, UUID 16, version 4, size 8 and checksum 32.
   // With the 17 bytes of the body the blob has 97.
   ASSERT_EQ(blob.size(), 80u + 12 + 5) << "the header and the serialized shader";
   // The text has 15 characters, so comparing 16 bytes includes its terminating zero.
   EXPECT_EQ(memcmp(blob.data(), "ZornVkShaderBin", 16), 0);
   // The fields are copied out because a byte buffer gives no promise of alignment for wider
   // types.
   uint32_t driver, version;
   uint64_t size;
   memcpy(&driver, &blob[16], 4);
   memcpy(&version, &blob[36], 4);
   memcpy(&size, &blob[40], 8);
   EXPECT_EQ(driver, 77u);
   EXPECT_EQ(version, 3u);
   EXPECT_EQ(size, blob.size());

   // The blob comes back as a shader of the same content.
   VkShaderEXT again = VK_NULL_HANDLE;
   // This info is used again below with a newer device version, so the blob must stay as it is;
   // the tampering works on copies.
   const VkShaderCreateInfoEXT from_blob = binary_info(VK_SHADER_STAGE_COMPUTE_BIT, blob);
   ASSERT_EQ(vk_generic_CreateShadersEXT(dev, 1, &from_blob, nullptr, &again), VK_SUCCESS);
   EXPECT_EQ(binary_of(dev, again), blob);
   vk_generic_DestroyShaderEXT(dev, again, nullptr);

   // Every field but the checksum, the checksum itself and the body: one changed byte each.
   struct tamper {
      const char *what;
      size_t offset;
   } rows[] = {{"magic", 3}, {"driver id", 17}, {"uuid", 20}, {"uuid end", 35}, {"version", 36},
               {"size", 40}, {"size high word", 46}, {"checksum", 48}, {"checksum end", 79},
               {"body", 80}, {"last byte", blob.size() - 1}};
   for (const tamper &t : rows) {
      std::vector<uint8_t> bad = blob;
      // Flipping a bit always changes the byte. For the version it turns 3 into 2, an older
      // number, so that row depends on the checksum covering the version and not on the version
      // comparison.
      bad[t.offset] ^= 0x01;
      const VkShaderCreateInfoEXT bi = binary_info(VK_SHADER_STAGE_COMPUTE_BIT, bad);
      // Starts as a non-null handle, so finding null afterwards proves that the failed call wrote
      // it.
      VkShaderEXT out = (VkShaderEXT)(uintptr_t)1;
      EXPECT_EQ(vk_generic_CreateShadersEXT(dev, 1, &bi, nullptr, &out),
                VK_ERROR_INCOMPATIBLE_SHADER_BINARY_EXT)
         << t.what;
      EXPECT_EQ(out, VK_NULL_HANDLE) << t.what;
   }
   // Short blobs, and a blob cut short of what its size field says.
   for (size_t n : {size_t(0), size_t(79), blob.size() - 1}) {
      // Lengths 0 and 79 can't hold the 80-byte header. With 96 bytes the header is whole, but its
      // size field still says 97.
      std::vector<uint8_t> cut(blob.begin(), blob.begin() + (long)n);
      const VkShaderCreateInfoEXT bi = binary_info(VK_SHADER_STAGE_COMPUTE_BIT, cut);
      VkShaderEXT out;
      EXPECT_EQ(vk_generic_CreateShadersEXT(dev, 1, &bi, nullptr, &out),
                VK_ERROR_INCOMPATIBLE_SHADER_BINARY_EXT)
         << n;
   }
   // An older version passes (re-sealed with a good checksum); deserialize sees the old version.
   d.rt.pdev->properties.shaderBinaryVersion = 4;
   // The blob is the same as before, version 3 with its own checksum; only the device has moved on
   // to 4. A stored version below the device's is therefore no reason for the runtime to refuse
   // it.
   VkShaderEXT newer = VK_NULL_HANDLE;
   EXPECT_EQ(vk_generic_CreateShadersEXT(dev, 1, &from_blob, nullptr, &newer), VK_SUCCESS);
   vk_generic_DestroyShaderEXT(dev, newer, nullptr);
   vk_generic_DestroyShaderEXT(dev, shader, nullptr);
}

TEST(ShaderObject, BinaryDataIntoTooSmallABuffer)
{
   shader_device d;
   VkDevice dev = d.handle();
   const VkShaderCreateInfoEXT info = spirv_info(VK_SHADER_STAGE_COMPUTE_BIT, glsl("comp"));
   VkShaderEXT shader;
   ASSERT_EQ(vk_generic_CreateShadersEXT(dev, 1, &info, nullptr, &shader), VK_SUCCESS);
   size_t size = 0;
   ASSERT_EQ(vk_generic_GetShaderBinaryDataEXT(dev, shader, &size, nullptr), VK_SUCCESS);
   std::vector<uint8_t> buf(size, 0xee);
   // One byte short is enough to fail. The call must not hand out a partial binary: it reports
   // zero bytes written and leaves the 0xee fill alone.
   size_t small = size - 1;
   EXPECT_EQ(vk_generic_GetShaderBinaryDataEXT(dev, shader, &small, buf.data()), VK_INCOMPLETE);
   EXPECT_EQ(small, 0u);
   EXPECT_EQ(buf, std::vector<uint8_t>(size, 0xee)) << "nothing is written";
   vk_generic_DestroyShaderEXT(dev, shader, nullptr);
   vk_generic_DestroyShaderEXT(dev, VK_NULL_HANDLE, nullptr);
}

// Unlinked shaders are created independently. The call returns the error of the one that failed,
// yet the other output holds a usable shader that the caller has to destroy.
TEST(ShaderObject, UnlinkedFailuresDoNotStopTheOthers)
{
   shader_device d;
   VkDevice dev = d.handle();
   // Five words are just a SPIR-V module header. With no instructions after it there is no entry
   // point called main to compile.
   const std::vector<uint32_t> junk = {0x07230203, 0x10000, 0, 1, 0};
   const VkShaderCreateInfoEXT infos[2] = {spirv_info(VK_SHADER_STAGE_COMPUTE_BIT, junk),
                                           spirv_info(VK_SHADER_STAGE_COMPUTE_BIT, glsl("comp"))};
   VkShaderEXT out[2];
   EXPECT_EQ(vk_generic_CreateShadersEXT(dev, 2, infos, nullptr, out), VK_ERROR_UNKNOWN);
   EXPECT_EQ(out[0], VK_NULL_HANDLE);
   ASSERT_NE(out[1], VK_NULL_HANDLE);
   EXPECT_TRUE(vk_shader_from_handle(out[1])->base.client_visible);
   // Shader objects take the robustness the device's features give, not a fixed record.
   ASSERT_EQ(d.log.robustness.size(), 1u);
   EXPECT_EQ(d.log.robustness[0].storage_buffers, 3u);
   EXPECT_EQ(d.log.robustness[0].uniform_buffers, 2u);
   EXPECT_EQ(d.log.robustness[0].images, 3u);
   vk_generic_DestroyShaderEXT(dev, out[1], nullptr);
}

// Linked stages are compiled together in pipeline order, whatever order the caller lists them in,
// while the results go back to the caller's positions. Here fragment comes before vertex in the
// input, and the compute shader between them is compiled by itself first.
TEST(ShaderObject, LinkedGroupsCompileInStageOrder)
{
   shader_device d;
   VkDevice dev = d.handle();
   const VkShaderCreateInfoEXT infos[3] = {
      spirv_info(VK_SHADER_STAGE_FRAGMENT_BIT, glsl("frag"), VK_SHADER_CREATE_LINK_STAGE_BIT_EXT),
      spirv_info(VK_SHADER_STAGE_COMPUTE_BIT, glsl("comp")),
      spirv_info(VK_SHADER_STAGE_VERTEX_BIT, glsl("vert"), VK_SHADER_CREATE_LINK_STAGE_BIT_EXT)};
   VkShaderEXT out[3];
   ASSERT_EQ(vk_generic_CreateShadersEXT(dev, 3, infos, nullptr, out), VK_SUCCESS);
   ASSERT_EQ(d.log.compiled.size(), 2u);
   EXPECT_EQ(d.log.compiled[0], std::vector<int32_t>{ZORN_SHADER_COMPUTE});
   EXPECT_EQ(d.log.compiled[1], (std::vector<int32_t>{ZORN_SHADER_VERTEX, ZORN_SHADER_FRAGMENT}));
   EXPECT_EQ(vk_shader_from_handle(out[0])->stage, ZORN_SHADER_FRAGMENT);
   EXPECT_EQ(vk_shader_from_handle(out[2])->stage, ZORN_SHADER_VERTEX);
   for (VkShaderEXT s : out)
      vk_generic_DestroyShaderEXT(dev, s, nullptr);

   // A linked binary beside linked SPIR-V is refused.
   const std::vector<uint8_t> fake(100, 0);
   // The vertex half is now a binary, the fragment half still SPIR-V, and both carry the link
   // flag. The whole pair fails with the incompatible-binary error.
   VkShaderCreateInfoEXT mixed[2] = {infos[0], binary_info(VK_SHADER_STAGE_VERTEX_BIT, fake)};
   mixed[1].flags = VK_SHADER_CREATE_LINK_STAGE_BIT_EXT;
   EXPECT_EQ(vk_generic_CreateShadersEXT(dev, 2, mixed, nullptr, out),
             VK_ERROR_INCOMPATIBLE_SHADER_BINARY_EXT);
   EXPECT_EQ(out[1], VK_NULL_HANDLE);
   // A null handle is accepted here, so this needs no check of what the failed call left in the
   // first output.
   vk_generic_DestroyShaderEXT(dev, out[0], nullptr);
}

TEST(ShaderObject, CountsBeyondTheArraysAreRefused)
{
   shader_device d;
   VkDevice dev = d.handle();
   // 33 set layouts: more than any layout holds.
   std::vector<VkDescriptorSetLayout> layouts(33, VK_NULL_HANDLE);
   VkShaderCreateInfoEXT info = spirv_info(VK_SHADER_STAGE_COMPUTE_BIT, glsl("comp"));
   info.setLayoutCount = 33;
   info.pSetLayouts = layouts.data();
   VkShaderEXT out = VK_NULL_HANDLE;
   EXPECT_EQ(vk_generic_CreateShadersEXT(dev, 1, &info, nullptr, &out), VK_ERROR_UNKNOWN);
   EXPECT_EQ(out, VK_NULL_HANDLE);
   // The refusal has to come before any compilation, so that the oversized list never reaches the
   // device.
   EXPECT_TRUE(d.log.compiled.empty());
   // Six linked stages: more than a pipeline has.
   std::vector<VkShaderCreateInfoEXT> six(
      6, spirv_info(VK_SHADER_STAGE_VERTEX_BIT, glsl("vert"), VK_SHADER_CREATE_LINK_STAGE_BIT_EXT));
   std::vector<VkShaderEXT> outs(6);
   EXPECT_EQ(vk_generic_CreateShadersEXT(dev, 6, six.data(), nullptr, outs.data()), VK_ERROR_UNKNOWN);
   for (VkShaderEXT s : outs)
      EXPECT_EQ(s, VK_NULL_HANDLE);
   // No shader operations at all.
   d.rt.device->shader_ops = nullptr;
   // The operations are removed last because every creation after this point fails. The info is an
   // ordinary vertex shader, so the missing operations are what is being reported.
   EXPECT_EQ(vk_generic_CreateShadersEXT(dev, 1, &six[0], nullptr, &out), VK_ERROR_FEATURE_NOT_PRESENT);
}

// Binding a shader object takes over from a bound pipeline, so the pipeline's stages have to be
// unbound first. A compute shader displaces only compute, while a graphics shader displaces all
// graphics stages together. The stage bits are set by hand to stand for earlier pipeline binds.
TEST(ShaderObject, BindingUnbindsPipelineStages)
{
   shader_device d;
   test_command_buffer tc(d.rt.device.get());
   vk_command_buffer_obj *cmd = &tc.cmd;
   VkCommandBuffer cb = vk_command_buffer_to_handle(cmd);
   // A compute shader after a compute pipeline: only the compute bit goes, no graphics state.
   cmd->bound_stages = (1u << ZORN_SHADER_COMPUTE) | (1u << ZORN_SHADER_VERTEX) | (1u << ZORN_SHADER_FRAGMENT);
   const VkShaderStageFlagBits compute = VK_SHADER_STAGE_COMPUTE_BIT;
   vk_generic_CmdBindShadersEXT(cb, 1, &compute, nullptr);
   // Two records are expected: the unbinding of the pipeline's stage, then the bind that was asked
   // for.
   ASSERT_EQ(d.log.bound.size(), 2u);
   EXPECT_EQ(d.log.bound[0], std::vector<int32_t>{ZORN_SHADER_COMPUTE}) << "the pipeline's unbind";
   EXPECT_EQ(cmd->bound_stages, (1u << ZORN_SHADER_VERTEX) | (1u << ZORN_SHADER_FRAGMENT));
   EXPECT_FALSE(vk_dyn_test(cmd->dynamic_state.set, DYN_RP_ATTACHMENTS));
   // A vertex shader unbinds every graphics stage the device supports.
   d.log.bound.clear();
   const VkShaderStageFlagBits vertex = VK_SHADER_STAGE_VERTEX_BIT;
   vk_generic_CmdBindShadersEXT(cb, 1, &vertex, nullptr);
   ASSERT_EQ(d.log.bound.size(), 2u);
   // The list comes from the stages the device supports, not from those that were bound: only
   // vertex and fragment were set, yet tessellation and geometry are unbound as well.
   EXPECT_EQ(d.log.bound[0], (std::vector<int32_t>{ZORN_SHADER_VERTEX, ZORN_SHADER_TESS_CTRL,
                                                   ZORN_SHADER_TESS_EVAL, ZORN_SHADER_GEOMETRY,
                                                   ZORN_SHADER_FRAGMENT}));
   EXPECT_EQ(cmd->bound_stages, 0u);
   // Leaving a graphics pipeline also resets its attachment information to all ones and marks it
   // dirty, so that it is emitted again. The compute bind above must not do this.
   EXPECT_TRUE(vk_dyn_test(cmd->dynamic_state.dirty, DYN_RP_ATTACHMENTS));
   EXPECT_EQ(cmd->dynamic_state.rp_attachments, 0xffffffffu);
}

TEST(ShaderObject, StageOrder)
{
   std::vector<vk_stage_index> v = {{ZORN_SHADER_FRAGMENT, 0}, {ZORN_SHADER_MESH, 1},
                                    {ZORN_SHADER_VERTEX, 2}, {ZORN_SHADER_COMPUTE, 3},
                                    {ZORN_SHADER_TESS_EVAL, 4}, {ZORN_SHADER_TASK, 5}};
   // Each stage appears once, because qsort doesn't promise to keep equal elements in order.
   qsort(v.data(), v.size(), sizeof(v[0]), vk_stage_index_compare);
   std::vector<uint32_t> order;
   for (const vk_stage_index &s : v)
      order.push_back(s.index);
   // The indices are positions in the input, so this reads compute, vertex, tessellation
   // evaluation, task, mesh, fragment. Compute sorts ahead of the graphics stages, and fragment
   // comes after all the others.
   EXPECT_EQ(order, (std::vector<uint32_t>{3, 2, 4, 5, 1, 0}));
}

} // namespace
