// Compute kernels that hold more live values than the register file holds through the real
// Vulkan loader on one generation (the scenario ctest gives): 72 products at once do not fit at
// SIMD16 (the back end compiles the kernel narrower rather than fail), 100 fill the register file
// even at SIMD8 (where allocation runs short it spills to scratch memory). The pipelines are
// created, and the words their invocations fold from the products are the host's. A kernel whose
// one IF skips 2,000 to 40,000 statements runs its two paths right at every width the device offers. A
// neural-network library's Winograd input transforms, read from ../shared/repro/turn6/kernels/, are
// created at every required subgroup size the device offers for compute (at SIMD32 they spill
// more than a generation-7 thread's 12 KiB of scratch) and give, on the same inputs, what
// generation 8 gives.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compute_kernel.h"
#include "long_branch_10000_comp.spv.h"
#include "long_branch_2000_comp.spv.h"
#include "long_branch_40000_comp.spv.h"
#include "pressure_comp.spv.h"
#include "spill_comp.spv.h"
#include "transfer_device.h"

#ifndef OZK_REPRO_KERNELS_DIR
#define OZK_REPRO_KERNELS_DIR ""
#endif

namespace {

constexpr uint32_t kGroups = 2;

class RegisterPressure : public transfer_device {
 protected:
   compute_kernel kernel;

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         kernel.destroy();
      }
      transfer_device::TearDown();
   }
};

// What invocation i folds from its `values` inputs v[values i ..], as the kernels compute it.
uint32_t host_fold(const std::vector<uint32_t> &v, uint32_t values, uint32_t i)
{
   const uint32_t base = i * values;
   std::vector<uint32_t> a(values);
   for (uint32_t k = 0; k < values; k++)
      a[k] = v[base + k] * v[base + (k * 7 + 3) % values];
   uint32_t s = 1;
   for (uint32_t k = 0; k < values; k++)
      s = s * a[values - 1 - k] + a[k];
   return s;
}

struct pressure_kernel {
   const char *name;
   const uint32_t *words;
   size_t bytes;
   uint32_t values, group_size;
};

class RegisterPressureKernels : public RegisterPressure, public testing::WithParamInterface<pressure_kernel> {};

TEST_P(RegisterPressureKernels, AKernelThatCannotKeepItsValuesInRegistersStillComputesThem)
{
   const pressure_kernel &k = GetParam();
   const uint32_t kValues = k.values, kInvocations = k.group_size * kGroups;
   const uint32_t words = kValues * kInvocations + kInvocations;
   const VkBuffer data = buffer(4ull * words, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   kernel.create(device, k.words, k.bytes, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
   if (HasFatalFailure())
      return;
   kernel.write(data);
   uint32_t *mapped = reinterpret_cast<uint32_t *>(host(data));
   std::vector<uint32_t> inputs(kValues * kInvocations);
   uint32_t x = 0x12345678;
   for (uint32_t &w : inputs) {
      x = x * 1664525u + 1013904223u;
      w = x >> 8;
   }
   for (uint32_t n = 0; n < words; n++)
      mapped[n] = n < inputs.size() ? inputs[n] : 0xeeeeeeeeu;
   const VkCommandBuffer cb = begin();
   kernel.bind(cb);
   dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, kGroups, 1, 1);
   run(cb);
   for (uint32_t i = 0; i < kInvocations; i++)
      EXPECT_EQ(mapped[kValues * kInvocations + i], host_fold(inputs, kValues, i)) << "invocation " << i;
}

INSTANTIATE_TEST_SUITE_P(Kernels, RegisterPressureKernels,
                         testing::Values(pressure_kernel{"narrower", pressure_comp, sizeof(pressure_comp), 72, 16},
                                         pressure_kernel{"spilled", spill_comp, sizeof(spill_comp), 100, 8}),
                         [](const testing::TestParamInfo<pressure_kernel> &info) { return std::string(info.param.name); });

// The IF of the long-branch kernel over 10,000 statements jumps about 20,000 instructions at
// SIMD8 and 40,000 at SIMD32, beyond the 32767 units of 8 bytes of generation 7's jump fields,
// which it used to be written wrapped into (a hang with 10,000 statements, wrong values with
// 20,000). Invocations with inputs above 0.5 take it; each gets the host's value (the sines
// within 1e-3 of the host's), over 2,000, 10,000 and 40,000 statements (the last only with
// OZK_TEST_LONG_BRANCH set, label long) at every required subgroup size (40,000 at SIMD8 and
// SIMD16).
struct long_branch_case {
   uint32_t statements;
   const uint32_t *words;
   size_t bytes;
   uint32_t width;
};
void PrintTo(const long_branch_case &c, std::ostream *os) { *os << c.statements << " statements at SIMD" << c.width; }

class LongBranch : public RegisterPressure, public testing::WithParamInterface<long_branch_case> {};

TEST_P(LongBranch, AnIfOverThousandsOfStatementsReachesItsEnd)
{
   const long_branch_case &c = GetParam();
   if (c.statements > 10000 && !getenv("OZK_TEST_LONG_BRANCH"))
      GTEST_SKIP() << "a row of label long (OZK_TEST_LONG_BRANCH)";
   constexpr uint32_t kInvocations = 8 * kGroups;
   const VkBuffer data = buffer(4ull * kInvocations, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   const VkPipelineShaderStageRequiredSubgroupSizeCreateInfo required = {
      VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO, nullptr, c.width};
   kernel.stage_next = &required;
   kernel.create(device, c.words, c.bytes, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
   if (HasFatalFailure())
      return;
   kernel.write(data);
   float *mapped = reinterpret_cast<float *>(host(data));
   for (uint32_t i = 0; i < kInvocations; i++)
      mapped[i] = i % 3 == 0 ? 0.75f : 0.25f;
   const VkCommandBuffer cb = begin();
   kernel.bind(cb);
   dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, kGroups, 1, 1);
   run(cb);
   for (uint32_t i = 0; i < kInvocations; i++) {
      float x = i % 3 == 0 ? 0.75f : 0.25f;
      if (x > 0.5f)
         for (uint32_t k = 1; k <= c.statements; k++)
            x = std::sin(x + float(k) * 0.001f);
      if (i % 3 == 0)
         EXPECT_NEAR(mapped[i], x + 1.0f, 1e-3f) << "invocation " << i;
      else
         EXPECT_EQ(mapped[i], 1.25f) << "invocation " << i;
   }
}

std::vector<long_branch_case> long_branch_cases()
{
   const long_branch_case kernels[] = {{2000, long_branch_2000_comp, sizeof(long_branch_2000_comp), 0},
                                       {10000, long_branch_10000_comp, sizeof(long_branch_10000_comp), 0},
                                       {40000, long_branch_40000_comp, sizeof(long_branch_40000_comp), 0}};
   std::vector<long_branch_case> out;
   for (const long_branch_case &k : kernels)
      for (uint32_t width : {8u, 16u, 32u}) {
         // 40,000 statements at SIMD32 make a program of more than the 2 MiB the instruction
         // pool gives one kernel: the pipeline is refused as one that does not fit the device.
         if (k.statements > 10000 && width == 32)
            continue;
         out.push_back(k);
         out.back().width = width;
      }
   return out;
}

INSTANTIATE_TEST_SUITE_P(Widths, LongBranch, testing::ValuesIn(long_branch_cases()),
                         [](const testing::TestParamInfo<long_branch_case> &info) {
                            return std::to_string(info.param.statements) + "_simd" + std::to_string(info.param.width);
                         });

// ---- Library kernels at required subgroup sizes ----------------------------------------------

struct library_kernel {
   const char *name;
   const char *file;
   bool halves;     // its input holds pairs of half floats rather than floats
   uint64_t digest; // of the output buffer, as generation 8 writes it at every size
};

void PrintTo(const library_kernel &k, std::ostream *os) { *os << k.file; }

std::vector<uint32_t> read_words(const std::string &path)
{
   std::vector<uint32_t> words;
   FILE *f = fopen(path.c_str(), "rb");
   if (!f)
      return words;
   uint32_t w;
   while (fread(&w, 4, 1, f) == 1)
      words.push_back(w);
   fclose(f);
   return words;
}

// A float in [-2, 2) with 24 bits of the generator, or a pair of half floats of magnitude in
// [0.25, 2) (no infinity or NaN) with their signs.
uint32_t input_word(uint32_t x, bool halves)
{
   if (!halves) {
      const float f = float(x >> 8) / float(1u << 22) - 2.0f;
      uint32_t w;
      memcpy(&w, &f, 4);
      return w;
   }
   auto half = [](uint32_t bits) { return (bits & 0x8000u) | (13u + bits % 3u) << 10 | (bits >> 4 & 0x3ffu); };
   return half(x & 0xffffu) | half(x >> 16) << 16;
}

uint64_t fnv1a(const uint32_t *w, size_t n)
{
   uint64_t h = 0xcbf29ce484222325ull;
   for (size_t i = 0; i < n; i++)
      for (int b = 0; b < 4; b++)
         h = (h ^ (w[i] >> (8 * b) & 0xffu)) * 0x100000001b3ull;
   return h;
}

class LibraryKernels : public RegisterPressure, public testing::WithParamInterface<library_kernel> {
 protected:
   VkPhysicalDeviceVulkan13Features features13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &features13};

   const void *device_features() override
   {
      features13.subgroupSizeControl = VK_TRUE;
      features13.computeFullSubgroups = VK_TRUE;
      return &features;
   }
};

// The kernel's shape (its specialization constants c, w, h, cstep, outcstep, block_x, block_y):
// four channels of a 34 x 18 image of vec4s, 8 x 4 tiles (the outputs' channel step); one
// workgroup per channel. Output k of a tile lies k times the channels' tiles on; a tile has up to
// 36 outputs.
constexpr uint32_t kShape[7] = {4, 34, 18, 34 * 18, 8 * 4, 8, 4};
constexpr uint32_t kInputWords = 4 * kShape[0] * kShape[3], kOutputWords = 4 * 36 * kShape[0] * kShape[4];

TEST_P(LibraryKernels, EveryAdvertisedRequiredSubgroupSizeGivesAPipelineThatComputesWhatGeneration8Does)
{
   const library_kernel &k = GetParam();
   if (!*OZK_REPRO_KERNELS_DIR)
      GTEST_SKIP() << "the build has no folder of the library's kernels (../shared/repro/turn6/kernels)";
   const std::vector<uint32_t> words = read_words(std::string(OZK_REPRO_KERNELS_DIR) + "/" + k.file);
   if (words.empty())
      GTEST_SKIP() << OZK_REPRO_KERNELS_DIR << "/" << k.file << " cannot be read";
   VkPhysicalDeviceSubgroupSizeControlProperties sizes = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_PROPERTIES};
   VkPhysicalDeviceProperties2 props = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &sizes};
   ifn<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2")(pdev, &props);
   ASSERT_TRUE(sizes.requiredSubgroupSizeStages & VK_SHADER_STAGE_COMPUTE_BIT);
   ASSERT_EQ(sizes.minSubgroupSize, 8u);
   ASSERT_EQ(sizes.maxSubgroupSize, 32u);

   VkSpecializationMapEntry entries[7];
   for (uint32_t i = 0; i < 7; i++)
      entries[i] = {i, 4 * i, 4};
   const VkSpecializationInfo spec = {7, entries, sizeof(kShape), kShape};
   const uint32_t input_bytes = 4 * kInputWords / (k.halves ? 2 : 1);
   const VkBuffer input = buffer(input_bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   const VkBuffer output = buffer(4ull * kOutputWords, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   auto *in = reinterpret_cast<uint32_t *>(host(input));
   auto *out = reinterpret_cast<uint32_t *>(host(output));
   uint32_t x = 0x2545f491;
   for (uint32_t n = 0; n < input_bytes / 4; n++) {
      x = x * 1664525u + 1013904223u;
      in[n] = input_word(x, k.halves);
   }
   for (uint32_t size = sizes.minSubgroupSize; size <= sizes.maxSubgroupSize; size *= 2) {
      SCOPED_TRACE("required subgroup size " + std::to_string(size));
      VkPipelineShaderStageRequiredSubgroupSizeCreateInfo required = {
         VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO};
      required.requiredSubgroupSize = size;
      compute_kernel kernel_at;
      kernel_at.stage_next = &required;
      kernel_at.spec = &spec;
      kernel_at.create(device, words.data(), words.size() * 4,
                       {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER}, 24);
      if (HasFatalFailure()) {
         kernel_at.destroy();
         return;
      }
      kernel_at.write_buffer(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, input);
      kernel_at.write_buffer(1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, output);
      memset(out, 0xee, 4ull * kOutputWords);
      const VkCommandBuffer cb = begin();
      kernel_at.bind_with(cb, kShape);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, kShape[0]);
      run(cb);
      dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
      kernel_at.destroy();
      uint32_t written = 0;
      for (uint32_t n = 0; n < kOutputWords; n++)
         written += out[n] != 0xeeeeeeeeu;
      // At least 16 outputs of every tile, four words each.
      EXPECT_GE(written, 4u * 16 * kShape[0] * kShape[4]);
      EXPECT_EQ(fnv1a(out, kOutputWords), k.digest) << std::hex << "0x" << fnv1a(out, kOutputWords);
   }
}

INSTANTIATE_TEST_SUITE_P(
   Winograd, LibraryKernels,
   testing::Values(library_kernel{"f23", "ncnn_winograd23_transform_input_fp32.spv", false, 0x76a2e6907d58095dull},
                   library_kernel{"f43", "ncnn_winograd43_transform_input_fp32.spv", false, 0x17322ef4a37f0c7full},
                   library_kernel{"h43", "ncnn_winograd43_transform_input_fp16p.spv", true, 0x8b2e0d257d8c8488ull}),
   [](const testing::TestParamInfo<library_kernel> &info) { return std::string(info.param.name); });

} // namespace
