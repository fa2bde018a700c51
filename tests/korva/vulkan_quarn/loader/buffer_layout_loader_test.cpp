// Buffer layouts through the real Vulkan loader on one generation (the scenario ctest gives):
// kernels copy matrices of every shape, column-major and row-major, whole, by column and by
// component, and structures nested in arrays of arrays with booleans, 8- and 16-bit vectors and
// matrices among their members, in std140, std430 and scalar blocks, and report every component
// they read. The host places each component by its own reading of the layout rules and checks
// what the kernels read and wrote, and that they wrote nothing else. Arrays of arrays of 8- and
// 16-bit vectors in a scalar uniform block are read by a kernel, a fragment and a vertex shader.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compute_kernel.h"
#include "matrix_layouts_scalar.spv.h"
#include "matrix_layouts_std140.spv.h"
#include "matrix_layouts_std430.spv.h"
#include "nested_members_scalar.spv.h"
#include "nested_members_std140.spv.h"
#include "nested_members_std430.spv.h"
#include "small_vector_point_vert.spv.h"
#include "small_vector_uniforms_comp.spv.h"
#include "small_vector_uniforms_frag.spv.h"
#include "small_vector_uniforms_vert.spv.h"
#include "transfer_device.h"

namespace {

enum class block_layout { std140, std430, scalar };

constexpr uint8_t sentinel = 0xee;

uint32_t round_up(uint32_t v, uint32_t a)
{
   return (v + a - 1) / a * a;
}

// A type of a block as the layout rules see it.
struct shape {
   enum kind_t { scalar, vector, matrix, array, structure } kind = scalar;
   uint32_t bytes = 4;        // of one component
   char cls = 'f';            // 'f' float, 'u' unsigned, 'i' signed, 'b' boolean
   uint32_t n = 1;            // vector components, matrix rows
   uint32_t cols = 1;         // matrix columns
   bool row_major = false;
   uint32_t length = 0;       // array elements
   std::vector<shape> parts;  // struct members, or the array's element
};

shape sc(char cls, uint32_t bytes = 4)
{
   shape s;
   s.cls = cls;
   s.bytes = bytes;
   return s;
}
shape vec(char cls, uint32_t n, uint32_t bytes = 4)
{
   shape s = sc(cls, bytes);
   s.kind = shape::vector;
   s.n = n;
   return s;
}
shape mat(uint32_t cols, uint32_t rows)
{
   shape s = vec('f', rows);
   s.kind = shape::matrix;
   s.cols = cols;
   return s;
}
shape arr(const shape &e, uint32_t length)
{
   shape s;
   s.kind = shape::array;
   s.length = length;
   s.parts = {e};
   return s;
}
shape st(std::vector<shape> members)
{
   shape s;
   s.kind = shape::structure;
   s.parts = std::move(members);
   return s;
}
// The same type with every matrix in it row-major.
shape row_major(shape s)
{
   s.row_major = s.kind == shape::matrix;
   for (shape &p : s.parts)
      p = row_major(p);
   return s;
}

struct laid {
   uint32_t size, align, stride; // stride: of a matrix's vectors, an array's elements
};

uint32_t vector_alignment(block_layout l, uint32_t n, uint32_t bytes)
{
   if (l == block_layout::scalar || n == 1)
      return bytes;
   return (n == 2 ? 2 : 4) * bytes;
}

laid measure(const shape &s, block_layout l)
{
   const bool std140 = l == block_layout::std140;
   switch (s.kind) {
   case shape::scalar: return {s.bytes, s.bytes, 0};
   case shape::vector: return {s.n * s.bytes, vector_alignment(l, s.n, s.bytes), 0};
   case shape::matrix: {
      const uint32_t n = s.row_major ? s.cols : s.n, count = s.row_major ? s.n : s.cols;
      uint32_t align = vector_alignment(l, n, s.bytes);
      if (std140)
         align = round_up(align, 16);
      const uint32_t stride = l == block_layout::scalar ? n * s.bytes : align;
      return {count * stride, align, stride};
   }
   case shape::array: {
      const laid e = measure(s.parts[0], l);
      const uint32_t align = std140 ? round_up(e.align, 16) : e.align;
      // Scalar layout leaves no padding after the last element, nor after a structure's last member.
      const uint32_t stride = round_up(e.size, align);
      return {l == block_layout::scalar ? stride * (s.length - 1) + e.size : stride * s.length, align, stride};
   }
   case shape::structure: {
      uint32_t at = 0, align = 1;
      for (const shape &m : s.parts) {
         const laid p = measure(m, l);
         at = round_up(at, p.align) + p.size;
         align = std::max(align, p.align);
      }
      if (std140)
         align = round_up(align, 16);
      return {l == block_layout::scalar ? at : round_up(at, align), align, 0};
   }
   }
   return {0, 1, 0};
}

// One component of a block: where it lies, its size and kind, and whether a matrix holds it.
struct leaf {
   uint32_t offset, bytes;
   char cls;
   bool in_matrix;
};

// Every component of the type at `base`, in the order of its declarations (a matrix column by
// column, row by row).
void leaves(const shape &s, block_layout l, uint32_t base, std::vector<leaf> &out)
{
   const laid me = measure(s, l);
   switch (s.kind) {
   case shape::scalar: out.push_back({base, s.bytes, s.cls, false}); break;
   case shape::vector:
      for (uint32_t c = 0; c < s.n; c++)
         out.push_back({base + c * s.bytes, s.bytes, s.cls, false});
      break;
   case shape::matrix:
      for (uint32_t c = 0; c < s.cols; c++)
         for (uint32_t r = 0; r < s.n; r++)
            out.push_back({base + (s.row_major ? r * me.stride + c * s.bytes : c * me.stride + r * s.bytes), s.bytes,
                           s.cls, true});
      break;
   case shape::array:
      for (uint32_t e = 0; e < s.length; e++)
         leaves(s.parts[0], l, base + e * me.stride, out);
      break;
   case shape::structure: {
      uint32_t at = 0;
      for (const shape &m : s.parts) {
         const laid p = measure(m, l);
         at = round_up(at, p.align);
         leaves(m, l, base + at, out);
         at += p.size;
      }
      break;
   }
   }
}

// Where the unsized array of 32-bit words after `end` bytes of a block starts, and its stride.
uint32_t tail_start(block_layout l, uint32_t end)
{
   return round_up(end, l == block_layout::std140 ? 16 : 4);
}
uint32_t tail_stride(block_layout l)
{
   return l == block_layout::std140 ? 16 : 4;
}

uint32_t float_bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

struct layout_case {
   const char *name;
   block_layout layout;
   const uint32_t *matrices, *nested;
   size_t matrices_bytes, nested_bytes;
};

class BufferLayouts : public transfer_device, public testing::WithParamInterface<layout_case> {
 protected:
   VkPhysicalDeviceVulkan12Features features12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
   VkPhysicalDeviceVulkan11Features features11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
   bool small_types = false;
   compute_kernel kernel;
   VkBuffer data = VK_NULL_HANDLE;

   const void *device_features() override
   {
      VkPhysicalDeviceVulkan12Features have12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
      VkPhysicalDeviceFeatures2 have = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &have12};
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &have);
      small_types = have12.shaderInt8 && have.features.shaderInt16;
      features.pNext = &features11;
      features11.pNext = &features12;
      features.features.shaderInt16 = have.features.shaderInt16;
      features11.storageBuffer16BitAccess = VK_TRUE;
      features12.storageBuffer8BitAccess = VK_TRUE;
      features12.shaderInt8 = have12.shaderInt8;
      features12.scalarBlockLayout = VK_TRUE;
      return &features;
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         kernel.destroy();
      }
      transfer_device::TearDown();
   }

   // Runs the kernel once on a buffer of `bytes` bytes that `fill` prepared; its bytes after.
   uint8_t *run_kernel(const uint32_t *words, size_t spirv_bytes, uint32_t bytes, const std::vector<uint8_t> &fill)
   {
      data = buffer(bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      kernel.create(device, words, spirv_bytes, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
      if (HasFatalFailure())
         return nullptr;
      kernel.write(data);
      uint8_t *b = host(data);
      memcpy(b, fill.data(), bytes);
      const VkCommandBuffer cb = begin();
      kernel.bind(cb);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
      run(cb);
      return b;
   }
};

// Compares the buffer with what it must hold byte by byte, naming the first bytes that differ.
void expect_bytes(const uint8_t *got, const std::vector<uint8_t> &want, const std::vector<std::string> &what)
{
   uint32_t wrong = 0;
   for (uint32_t i = 0; i < want.size() && wrong < 40; i++)
      if (got[i] != want[i]) {
         wrong++;
         ADD_FAILURE() << "byte " << i << " (" << (what[i].empty() ? "not written" : what[i]) << "): 0x" << std::hex
                       << unsigned(got[i]) << ", want 0x" << unsigned(want[i]);
      }
}

void put_word(std::vector<uint8_t> &b, std::vector<std::string> &what, uint32_t at, uint32_t v, const std::string &name)
{
   memcpy(&b[at], &v, 4);
   for (uint32_t i = 0; i < 4; i++)
      what[at + i] = name;
}

// The structure `Mats` of matrix_layouts.comp.
shape matrices()
{
   return st({sc('f'), mat(2, 2), vec('f', 3), mat(3, 3), mat(4, 4), sc('f'), mat(2, 3), mat(3, 2), mat(2, 4),
              mat(4, 2), mat(3, 4), mat(4, 3), arr(mat(3, 3), 2), arr(arr(mat(2, 3), 2), 2)});
}

// Element 0 of each array holds the word index plus one in every word; the copies hold exactly
// the source's components where the layout puts them and the sentinel everywhere else; `seen`
// holds the components in the kernel's order (per member, column by column, row by row).
TEST_P(BufferLayouts, MatricesAreReadAndWrittenWhereTheLayoutPutsThem)
{
   const layout_case &c = GetParam();
   const block_layout l = c.layout;
   const shape block = st({arr(matrices(), 4), arr(row_major(matrices()), 4)});
   std::vector<leaf> parts[2];
   const uint32_t base[2] = {0, round_up(4 * measure(matrices(), l).size, measure(row_major(matrices()), l).align)};
   const uint32_t size[2] = {measure(matrices(), l).size, measure(row_major(matrices()), l).size};
   leaves(matrices(), l, base[0], parts[0]);
   leaves(row_major(matrices()), l, base[1], parts[1]);
   const uint32_t seen_at = tail_start(l, measure(block, l).size), stride = tail_stride(l);
   const uint32_t bytes = seen_at + 2 * 160 * stride + 64;
   std::vector<uint8_t> fill(bytes, sentinel);
   for (uint32_t major = 0; major < 2; major++)
      for (uint32_t i = 0; i < size[major]; i += 4) {
         const uint32_t v = float_bits(float((base[major] + i) / 4 + 1));
         memcpy(&fill[base[major] + i], &v, 4);
      }
   const uint8_t *got = run_kernel(c.matrices, c.matrices_bytes, bytes, fill);
   if (!got)
      return;

   std::vector<uint8_t> want = fill;
   std::vector<std::string> what(bytes);
   for (uint32_t major = 0; major < 2; major++)
      std::fill(want.begin() + base[major] + size[major], want.begin() + base[major] + 4 * size[major], sentinel);
   uint32_t k = 0;
   for (uint32_t major = 0; major < 2; major++)
      for (uint32_t n = 0; n < parts[major].size(); n++) {
         const leaf &p = parts[major][n];
         if (!p.in_matrix)
            continue;
         const uint32_t v = float_bits(float(p.offset / 4 + 1));
         const std::string name = std::string(major ? "row-major" : "column-major") + " component " +
                                  std::to_string(n) + " at " + std::to_string(p.offset);
         for (uint32_t copy = 1; copy < 4; copy++)
            put_word(want, what, p.offset + copy * size[major], v,
                     name + (copy == 1 ? " copied whole" : copy == 2 ? " copied by column" : " copied alone"));
         put_word(want, what, seen_at + k++ * stride, v, name + " as read");
      }
   ASSERT_LE(k, 2u * 160u);
   expect_bytes(got, want, what);
}

// The structure `Top` of nested_members.comp.
shape nested()
{
   const shape leaf_shape = st({sc('b'), vec('u', 3, 1), vec('i', 3, 2), mat(2, 3), vec('b', 2), sc('u', 1)});
   const shape mid = st({arr(leaf_shape, 2), sc('u', 2), leaf_shape, vec('b', 3)});
   return st({arr(arr(mid, 2), 2), sc('f')});
}

// `src` holds a value of its kind in every component (booleans false, true as 1 and true as
// other words) and the sentinel in its padding; `dst` must hold the same components (a boolean
// member is a 32-bit word in a buffer, copied as it is) and nothing else; `seen` the components
// in the order of the declarations, booleans as 0 or 1.
TEST_P(BufferLayouts, NestedMembersOfEveryWidthAreReadAndWrittenWhereTheLayoutPutsThem)
{
   if (!small_types)
      GTEST_SKIP() << "the device reports no 8- or 16-bit integers";
   const layout_case &c = GetParam();
   const block_layout l = c.layout;
   const laid top = measure(nested(), l);
   const uint32_t dst = top.size, seen_at = tail_start(l, 2 * top.size), stride = tail_stride(l);
   std::vector<leaf> src;
   leaves(nested(), l, 0, src);
   const uint32_t bytes = seen_at + uint32_t(src.size()) * stride + 64;
   std::vector<uint8_t> fill(bytes, sentinel), want;
   std::vector<std::string> what(bytes);
   std::vector<uint32_t> seen;
   for (uint32_t q = 0; q < src.size(); q++) {
      const leaf &p = src[q];
      uint32_t stored = 0, read = 0;
      switch (p.cls) {
      case 'b': stored = q % 3 == 0 ? 0 : q % 3 == 1 ? 1 : 0x100u << (q % 24); read = stored != 0; break;
      case 'u': stored = read = (q * 37 + 1) & (p.bytes == 1 ? 0xff : 0xffff); break;
      case 'i': {
         const int16_t v = int16_t(q * 1237 - 20000);
         stored = uint16_t(v);
         read = uint32_t(int32_t(v));
         break;
      }
      default: stored = read = float_bits(float(q) * 0.5f + 1.0f); break;
      }
      memcpy(&fill[p.offset], &stored, p.bytes);
      seen.push_back(read);
   }
   const uint8_t *got = run_kernel(c.nested, c.nested_bytes, bytes, fill);
   if (!got)
      return;
   want = fill;
   for (uint32_t q = 0; q < src.size(); q++) {
      const leaf &p = src[q];
      const std::string name = "component " + std::to_string(q) + " at " + std::to_string(p.offset);
      memcpy(&want[dst + p.offset], &fill[p.offset], p.bytes);
      for (uint32_t i = 0; i < p.bytes; i++)
         what[dst + p.offset + i] = name + " copied whole";
      put_word(want, what, seen_at + q * stride, seen[q], name + " as read");
   }
   expect_bytes(got, want, what);
}

// The block `Small` of small_vector_uniforms.glsl.
shape small_vectors()
{
   auto grid = [](const shape &e, uint32_t outer, uint32_t inner) { return arr(arr(e, inner), outer); };
   return st({sc('u', 1), grid(vec('i', 2, 1), 3, 2), grid(vec('u', 4, 1), 2, 3), sc('u', 1),
              grid(vec('i', 2, 2), 3, 2), grid(vec('u', 4, 2), 2, 3), grid(vec('f', 2, 2), 2, 2),
              grid(vec('f', 4, 2), 3, 3), grid(sc('u', 2), 3, 3), grid(sc('i', 2), 2, 2), grid(vec('u', 3, 1), 2, 2)});
}

// Uniform blocks are read by every stage: the compute, fragment and vertex stages each run once
// and write what they read to a storage buffer.
class SmallVectorUniforms : public BufferLayouts {
 protected:
   VkPhysicalDeviceFeatures reported = {};
   bool small_uniforms = false;
   VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   VkDescriptorPool pool = VK_NULL_HANDLE;
   VkRenderPass pass = VK_NULL_HANDLE;
   VkImageView view = VK_NULL_HANDLE;
   VkFramebuffer framebuffer = VK_NULL_HANDLE;
   VkPipeline pipeline = VK_NULL_HANDLE;

   const void *device_features() override
   {
      VkPhysicalDeviceVulkan12Features have12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
      VkPhysicalDeviceVulkan11Features have11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES, &have12};
      VkPhysicalDeviceFeatures2 have = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &have11};
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &have);
      reported = have.features;
      BufferLayouts::device_features();
      small_uniforms = small_types && have11.uniformAndStorageBuffer16BitAccess &&
                       have12.uniformAndStorageBuffer8BitAccess;
      features11.uniformAndStorageBuffer16BitAccess = have11.uniformAndStorageBuffer16BitAccess;
      features12.uniformAndStorageBuffer8BitAccess = have12.uniformAndStorageBuffer8BitAccess;
      features.features.vertexPipelineStoresAndAtomics = have.features.vertexPipelineStoresAndAtomics;
      features.features.fragmentStoresAndAtomics = have.features.fragmentStoresAndAtomics;
      return &features;
   }

   // Destroys the objects of one stage's run, so that the next makes its own.
   void release()
   {
      if (!device)
         return;
      dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
      kernel.destroy();
      dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
      dfn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
      dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
      dfn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
      dfn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, pool, nullptr);
      dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
      dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, set_layout, nullptr);
      pipeline = VK_NULL_HANDLE;
      framebuffer = VK_NULL_HANDLE;
      view = VK_NULL_HANDLE;
      pass = VK_NULL_HANDLE;
      pool = VK_NULL_HANDLE;
      layout = VK_NULL_HANDLE;
      set_layout = VK_NULL_HANDLE;
   }

   void TearDown() override
   {
      release();
      BufferLayouts::TearDown();
   }

   // Draws one point with the vertex and fragment shaders given (no fragment shader: the
   // rasterizer discards), the uniform buffer at binding 0 and the storage buffer at binding 1.
   void draw_point(const uint32_t *vs, size_t vs_bytes, const uint32_t *fs, size_t fs_bytes, VkBuffer uniforms,
                   VkBuffer results)
   {
      const VkDescriptorSetLayoutBinding bindings[2] = {
         {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_ALL_GRAPHICS, nullptr},
         {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_ALL_GRAPHICS, nullptr}};
      VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      li.bindingCount = 2;
      li.pBindings = bindings;
      ASSERT_EQ(dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(device, &li, nullptr, &set_layout),
                VK_SUCCESS);
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      pli.setLayoutCount = 1;
      pli.pSetLayouts = &set_layout;
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layout), VK_SUCCESS);
      const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                             {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
      VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
      pi.maxSets = 1;
      pi.poolSizeCount = 2;
      pi.pPoolSizes = sizes;
      ASSERT_EQ(dfn<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(device, &pi, nullptr, &pool), VK_SUCCESS);
      VkDescriptorSet set = VK_NULL_HANDLE;
      ASSERT_EQ(loader_kit::allocate_set(device, pool, set_layout, &set), VK_SUCCESS);
      const VkDescriptorBufferInfo infos[2] = {{uniforms, 0, VK_WHOLE_SIZE}, {results, 0, VK_WHOLE_SIZE}};
      VkWriteDescriptorSet w[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
      for (uint32_t i = 0; i < 2; i++) {
         w[i].dstSet = set;
         w[i].dstBinding = i;
         w[i].descriptorCount = 1;
         w[i].descriptorType = bindings[i].descriptorType;
         w[i].pBufferInfo = &infos[i];
      }
      dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 2, w, 0, nullptr);

      const VkImageCreateInfo ici = loader_kit::target_64_image();
      const VkImage target = image(ici.imageType, ici.format, ici.extent, 1, 1, ici.usage);
      ASSERT_NE(target, VK_NULL_HANDLE);
      const VkImageViewCreateInfo vci = loader_kit::colour_view(target, ici.format);
      ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vci, nullptr, &view), VK_SUCCESS);
      const loader_kit::colour_pass_state rp(ici.format, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
      ASSERT_EQ(dfn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rp.info, nullptr, &pass), VK_SUCCESS);
      ASSERT_EQ(loader_kit::target_64_framebuffer(device, pass, view, &framebuffer), VK_SUCCESS);

      VkShaderModule modules[2] = {};
      ASSERT_EQ(loader_kit::shader_module(device, vs, vs_bytes, &modules[0]), VK_SUCCESS);
      if (fs) {
         ASSERT_EQ(loader_kit::shader_module(device, fs, fs_bytes, &modules[1]), VK_SUCCESS);
      }
      VkPipelineShaderStageCreateInfo stages[2];
      loader_kit::vertex_fragment_stages(modules[0], modules[1], stages);
      loader_kit::target_64_pipeline point(stages, fs ? 2 : 1, VK_PRIMITIVE_TOPOLOGY_POINT_LIST, layout, pass);
      VkPipelineRasterizationStateCreateInfo rasterization = point.fixed.rasterization;
      rasterization.rasterizerDiscardEnable = fs ? VK_FALSE : VK_TRUE;
      point.info.pRasterizationState = &rasterization;
      const VkResult created = dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(
         device, VK_NULL_HANDLE, 1, &point.info, nullptr, &pipeline);
      for (VkShaderModule m : modules)
         dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
      ASSERT_EQ(created, VK_SUCCESS);

      const VkCommandBuffer cb = begin();
      VkRenderPassBeginInfo rbi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
      rbi.renderPass = pass;
      rbi.framebuffer = framebuffer;
      rbi.renderArea = {{0, 0}, {64, 64}};
      dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1,
                                                                  &set, 0, nullptr);
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 1, 1, 0, 0);
      dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
      run(cb);
   }
};

// Every component holds a value of its kind (halves of both signs); each stage must report the
// components in the order of the declarations, and the last member's second element once more.
TEST_F(SmallVectorUniforms, ArraysOfArraysOf8And16BitVectorsInAScalarUniformBlock)
{
   if (!small_uniforms)
      GTEST_SKIP() << "the device reports no 8- or 16-bit integers or no 8- or 16-bit uniform access";
   const shape block = small_vectors();
   std::vector<leaf> parts;
   leaves(block, block_layout::scalar, 0, parts);
   const uint32_t size = measure(block, block_layout::scalar).size;
   std::vector<uint8_t> fill(round_up(size, 16), sentinel);
   std::vector<uint32_t> seen;
   for (uint32_t q = 0; q < parts.size(); q++) {
      const leaf &p = parts[q];
      uint32_t stored = 0, read = 0;
      if (p.cls == 'f') {
         const uint32_t mantissa = (q * 13) % 1024;
         stored = (q & 1 ? 0xbc00u : 0x3c00u) | mantissa;
         read = float_bits((q & 1 ? -1.0f : 1.0f) * (1.0f + float(mantissa) / 1024.0f));
      } else if (p.cls == 'i') {
         const int32_t v = p.bytes == 1 ? int8_t(q * 29 - 100) : int16_t(q * 1237 - 20000);
         stored = uint32_t(v) & (p.bytes == 1 ? 0xffu : 0xffffu);
         read = uint32_t(v);
      } else {
         stored = read = (q * 37 + 1) & (p.bytes == 1 ? 0xffu : 0xffffu);
      }
      memcpy(&fill[p.offset], &stored, p.bytes);
      seen.push_back(read);
   }
   // The last member read again at [1][0]: the leaves of its second row.
   const uint32_t last_row = uint32_t(parts.size()) - 2 * 3;
   for (uint32_t c = 0; c < 3; c++)
      seen.push_back(seen[last_row + c]);

   struct stage_case {
      const char *name;
      bool reported;
      const uint32_t *spirv;
      size_t bytes;
   };
   const stage_case stages[] = {
      {"compute", true, small_vector_uniforms_comp, sizeof(small_vector_uniforms_comp)},
      {"fragment", bool(reported.fragmentStoresAndAtomics), small_vector_uniforms_frag,
       sizeof(small_vector_uniforms_frag)},
      {"vertex", bool(reported.vertexPipelineStoresAndAtomics), small_vector_uniforms_vert,
       sizeof(small_vector_uniforms_vert)},
   };
   for (const stage_case &st : stages) {
      SCOPED_TRACE(st.name);
      if (!st.reported)
         continue;
      const VkBuffer uniforms = buffer(fill.size(), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
      memcpy(host(uniforms), fill.data(), fill.size());
      const uint32_t results_bytes = 4 * uint32_t(seen.size() + 1);
      const VkBuffer results = buffer(results_bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      uint8_t *out = host(results);
      memset(out, sentinel, results_bytes);
      const uint32_t one = 1;
      memcpy(out, &one, 4);
      if (st.spirv == small_vector_uniforms_comp) {
         kernel.create(device, st.spirv, st.bytes,
                       {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER}, 4);
         ASSERT_FALSE(HasFatalFailure());
         kernel.write_buffer(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, uniforms);
         kernel.write_buffer(1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, results);
         const VkCommandBuffer cb = begin();
         kernel.bind(cb);
         dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
         run(cb);
      } else if (st.spirv == small_vector_uniforms_frag) {
         draw_point(small_vector_point_vert, sizeof(small_vector_point_vert), st.spirv, st.bytes, uniforms, results);
      } else {
         draw_point(st.spirv, st.bytes, nullptr, 0, uniforms, results);
      }
      ASSERT_FALSE(HasFatalFailure());
      dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
      for (uint32_t q = 0; q < seen.size(); q++) {
         uint32_t got;
         memcpy(&got, out + 4 + 4 * q, 4);
         const leaf &p = parts[q < parts.size() ? q : last_row + q - parts.size()];
         EXPECT_EQ(got, seen[q]) << "component " << q << " at byte " << p.offset;
      }
      release();
   }
}

INSTANTIATE_TEST_SUITE_P(
   Blocks, BufferLayouts,
   testing::Values(layout_case{"std140", block_layout::std140, matrix_layouts_std140, nested_members_std140,
                               sizeof(matrix_layouts_std140), sizeof(nested_members_std140)},
                   layout_case{"std430", block_layout::std430, matrix_layouts_std430, nested_members_std430,
                               sizeof(matrix_layouts_std430), sizeof(nested_members_std430)},
                   layout_case{"scalar", block_layout::scalar, matrix_layouts_scalar, nested_members_scalar,
                               sizeof(matrix_layouts_scalar), sizeof(nested_members_scalar)}),
   [](const testing::TestParamInfo<layout_case> &i) { return std::string(i.param.name); });

} // namespace
