// Buffer layouts through the real Vulkan loader on one generation (the scenario ctest gives):
// kernels copy matrices of every shape, column-major and row-major, whole, by column and by
// component, and structures nested in arrays of arrays with booleans, 8- and 16-bit vectors and
// matrices among their members, in std140, std430 and scalar blocks, and report every component
// they read. The host places each component by its own reading of the layout rules and checks
// what the kernels read and wrote, and that they wrote nothing else.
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
