// Matrices in buffers through the real Vulkan loader on one generation (the scenario ctest
// gives): a kernel copies matrices of every shape, column-major and row-major, in std140, std430
// and scalar blocks, whole, by column and by component, and reports every component it read.
// The host places each component by its own reading of the layout rules and checks what the
// kernel read and wrote, and that it wrote nothing else.
#include <cstring>
#include <vector>

#include "compute_kernel.h"
#include "matrix_layouts_scalar.spv.h"
#include "matrix_layouts_std140.spv.h"
#include "matrix_layouts_std430.spv.h"
#include "transfer_device.h"

namespace {

enum class block_layout { std140, std430, scalar };

constexpr uint32_t sentinel = 0xeeeeeeeeu;

uint32_t round_up(uint32_t v, uint32_t a)
{
   return (v + a - 1) / a * a;
}

// A member of the kernel's structure: `cols` columns of `rows` components (one column is a
// vector, one component a scalar), `count` elements of an array (flattened) or 1.
struct member {
   uint32_t cols, rows, count;
};

// The structure `Mats` of matrix_layouts.comp, member by member.
const member mats[] = {{1, 1, 1}, {2, 2, 1}, {1, 3, 1}, {3, 3, 1}, {4, 4, 1}, {1, 1, 1}, {2, 3, 1},
                       {3, 2, 1}, {2, 4, 1}, {4, 2, 1}, {3, 4, 1}, {4, 3, 1}, {3, 3, 2}, {2, 3, 4}};

// Where one member lies and how its components are spaced.
struct placed {
   member m;
   uint32_t offset, array_stride, matrix_stride;
};

uint32_t vector_alignment(block_layout l, uint32_t n)
{
   if (l == block_layout::scalar || n == 1)
      return 4;
   return n == 2 ? 8 : 16;
}

// Lays out the structure by the block's rules, giving each member's place and the size and
// alignment of the whole.
std::vector<placed> lay_out(block_layout l, bool row_major, uint32_t *size, uint32_t *alignment)
{
   std::vector<placed> out;
   uint32_t at = 0, biggest = 4;
   for (const member &m : mats) {
      const bool matrix = m.cols > 1;
      // The vectors a matrix is made of, and how many.
      const uint32_t n = matrix && row_major ? m.cols : m.rows, vectors = matrix ? (row_major ? m.rows : m.cols) : 1;
      uint32_t align = vector_alignment(l, n);
      uint32_t stride = l == block_layout::scalar ? 4 * n : align;
      if (l == block_layout::std140 && (matrix || m.count > 1))
         align = stride = 16;
      if (!matrix)
         stride = 4 * n;
      const uint32_t bytes = matrix ? vectors * stride : 4 * n;
      const uint32_t array_stride = round_up(bytes, align);
      at = round_up(at, align);
      out.push_back({m, at, array_stride, stride});
      at += m.count > 1 ? array_stride * m.count : bytes;
      biggest = std::max(biggest, align);
   }
   if (l == block_layout::std140)
      biggest = round_up(biggest, 16);
   *alignment = biggest;
   *size = round_up(at, biggest);
   return out;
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
   const uint32_t *words;
   size_t bytes;
};

class BufferLayouts : public transfer_device, public testing::WithParamInterface<layout_case> {
 protected:
   VkPhysicalDeviceVulkan12Features features12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
   compute_kernel kernel;

   const void *device_features() override
   {
      features12.scalarBlockLayout = VK_TRUE;
      return &features12;
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         kernel.destroy();
      }
      transfer_device::TearDown();
   }
};

// Element 0 of each array holds the word index plus one in every word; the copies hold exactly
// the source's components where the layout puts them and the sentinel everywhere else; `seen`
// holds the components in the kernel's order (per member, column by column, row by row).
TEST_P(BufferLayouts, MatricesAreReadAndWrittenWhereTheLayoutPutsThem)
{
   const layout_case &c = GetParam();
   // Each array of four structures, column-major then row-major, and `seen` after them.
   uint32_t size[2], alignment[2];
   const std::vector<placed> placing[2] = {lay_out(c.layout, false, &size[0], &alignment[0]),
                                           lay_out(c.layout, true, &size[1], &alignment[1])};
   const uint32_t base[2] = {0, round_up(4 * size[0], alignment[1]) / 4};
   const uint32_t seen_at = round_up(4 * base[1] + 4 * size[1], c.layout == block_layout::std140 ? 16 : 4) / 4;
   const uint32_t seen_stride = c.layout == block_layout::std140 ? 4 : 1;
   uint32_t components = 0;
   for (const member &m : mats)
      components += m.cols > 1 ? m.cols * m.rows * m.count : 0;
   const uint32_t total_words = seen_at + 2 * components * seen_stride + 16;
   const VkBuffer data = buffer(4ull * total_words, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   kernel.create(device, c.words, c.bytes, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
   if (HasFatalFailure())
      return;
   kernel.write(data);
   uint32_t *words = reinterpret_cast<uint32_t *>(host(data));
   for (uint32_t i = 0; i < total_words; i++)
      words[i] = sentinel;
   for (uint32_t major = 0; major < 2; major++)
      for (uint32_t i = 0; i < size[major] / 4; i++)
         words[base[major] + i] = float_bits(float(base[major] + i + 1));
   const VkCommandBuffer cb = begin();
   kernel.bind(cb);
   dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
   run(cb);

   // What every word must hold afterwards, and what each one is.
   std::vector<uint32_t> want(words, words + total_words);
   std::vector<std::string> what(total_words);
   for (uint32_t major = 0; major < 2; major++)
      for (uint32_t i = size[major] / 4; i < 4 * size[major] / 4; i++)
         want[base[major] + i] = sentinel;
   uint32_t k = 0;
   for (uint32_t major = 0; major < 2; major++) {
      const std::vector<placed> &members = placing[major];
      for (uint32_t n = 0; n < members.size(); n++) {
         const placed &p = members[n];
         if (p.m.cols == 1)
            continue;
         for (uint32_t e = 0; e < p.m.count; e++)
            for (uint32_t cc = 0; cc < p.m.cols; cc++)
               for (uint32_t r = 0; r < p.m.rows; r++) {
                  const uint32_t byte = p.offset + e * p.array_stride +
                                        (major ? r * p.matrix_stride + cc * 4 : cc * p.matrix_stride + r * 4);
                  const uint32_t source = base[major] + byte / 4;
                  const std::string name = std::string(major ? "row-major" : "column-major") + " member " +
                                           std::to_string(n) + " element " + std::to_string(e) + " [" +
                                           std::to_string(cc) + "][" + std::to_string(r) + "]";
                  for (uint32_t copy = 1; copy < 4; copy++) {
                     const uint32_t at = source + copy * size[major] / 4;
                     want[at] = float_bits(float(source + 1));
                     what[at] = name + (copy == 1 ? " copied whole" : copy == 2 ? " copied by column" : " copied alone");
                  }
                  want[seen_at + k * seen_stride] = float_bits(float(source + 1));
                  what[seen_at + k * seen_stride] = name + " as read";
                  k++;
               }
      }
   }
   uint32_t wrong = 0;
   for (uint32_t i = 0; i < total_words && wrong < 40; i++)
      if (words[i] != want[i]) {
         wrong++;
         ADD_FAILURE() << "word " << i << " (" << (what[i].empty() ? "not written" : what[i]) << "): 0x" << std::hex
                       << words[i] << ", want 0x" << want[i];
      }
}

INSTANTIATE_TEST_SUITE_P(
   Blocks, BufferLayouts,
   testing::Values(layout_case{"std140", block_layout::std140, matrix_layouts_std140, sizeof(matrix_layouts_std140)},
                   layout_case{"std430", block_layout::std430, matrix_layouts_std430, sizeof(matrix_layouts_std430)},
                   layout_case{"scalar", block_layout::scalar, matrix_layouts_scalar, sizeof(matrix_layouts_scalar)}),
   [](const testing::TestParamInfo<layout_case> &i) { return std::string(i.param.name); });

} // namespace
