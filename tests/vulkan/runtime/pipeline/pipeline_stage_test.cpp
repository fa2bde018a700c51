// Stage hashes (what goes in and what does not) and robustness resolution.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "b3sum_test_util.h"
#include "compiler/ir/nir.h"
#include "compiler/ir/nir_serialize.h"
#include "util/os/blake3_digest.h"
#include "util/containers/blob.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/pipeline/heap_mapping.h"
#include "vulkan/runtime/pipeline/pipeline_stage.h"

namespace {

// Checks which parts of a shader stage enter its hash, in which order, and how robustness settings
// from several records are resolved. A stage_desc owns the code, the shader module record and the
// stage info chained to it; a test alters one part and compares the new hash with the unchanged
// one, or with a b3sum of bytes assembled by hand. Records added to the chain have to keep the old
// head as their pNext, or the code drops out of the hash. The robustness test needs no stage and
// calls the resolver directly.
struct stage_desc {
   // Just a SPIR-V header of five words. The fourth, 7, is the id bound, which a test below
   // changes to 8 as the smallest difference in code.
   std::vector<uint32_t> code = {0x07230203, 0x00010300, 0, 7, 0};
   VkShaderModuleCreateInfo inline_code = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
   VkPipelineShaderStageCreateInfo info = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
   stage_desc(const stage_desc &) = delete; // its chain points into itself
   stage_desc &operator=(const stage_desc &) = delete;
   stage_desc()
   {
      inline_code.codeSize = code.size() * 4;
      inline_code.pCode = code.data();
      info.pNext = &inline_code;
      info.stage = VK_SHADER_STAGE_FRAGMENT_BIT;
      info.pName = "main";
   }
   // Passes the members straight to vk_stage_hash, so a change made through a pointer in the chain
   // shows in the next call. The result is 32 bytes.
   std::vector<uint8_t> hash(uint64_t flags = 0, const vk_robustness_state *r = nullptr) const
   {
      std::vector<uint8_t> out(32);
      vk_stage_hash(flags, &info, r, out.data());
      return out;
   }
};

TEST(StageHash, WhatDecidesTheHash)
{
   const stage_desc base;
   const std::vector<uint8_t> h = base.hash();
   // Flags are masked before hashing: bits that do not affect the generated code must not split
   // the cache.
   EXPECT_EQ(h, base.hash(0x10)) << "a create flag that changes no code";
   EXPECT_EQ(h, base.hash(0x100 | 0x200)) << "compile-required and early-return flags";
   EXPECT_NE(h, base.hash(0x8)) << "view index from device index";
   EXPECT_NE(h, base.hash(1ull << 41));
   const vk_robustness_state r = {1, 1, 1, 1, 0, 0, {0, 0}};
   // A null record and a record are told apart, whatever the record's values.
   EXPECT_NE(h, base.hash(0, &r)) << "a robustness record";

   stage_desc name, code, bit;
   name.info.pName = "other";
   EXPECT_NE(h, name.hash());
   // Changed in place, so the code pointer taken in the constructor stays valid.
   code.code[3] = 8;
   EXPECT_NE(h, code.hash()) << "the code";
   bit.info.stage = VK_SHADER_STAGE_VERTEX_BIT;
   EXPECT_NE(h, bit.hash()) << "the stage";

   // A required subgroup size of 0 is the same as none; any other size counts.
   stage_desc sub;
   // Put in front of the chain with the old head behind it, so the code is still found and the
   // subgroup size is the only difference.
   VkPipelineShaderStageRequiredSubgroupSizeCreateInfo req = {
      VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO, sub.info.pNext, 0};
   sub.info.pNext = &req;
   EXPECT_EQ(h, sub.hash());
   req.requiredSubgroupSize = 16;
   EXPECT_NE(h, sub.hash());

   // The module identifier is hashed only when there is no code.
   stage_desc id;
   const uint8_t ident[4] = {1, 2, 3, 4};
   VkPipelineShaderStageModuleIdentifierCreateInfoEXT mid = {
      VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_MODULE_IDENTIFIER_CREATE_INFO_EXT, id.info.pNext, 4, ident};
   id.info.pNext = &mid;
   EXPECT_EQ(h, id.hash());
   // Cuts the code off the chain, which leaves the identifier as the only thing that tells the
   // module apart.
   mid.pNext = nullptr;
   const std::vector<uint8_t> by_identifier = id.hash();
   EXPECT_NE(h, by_identifier);

   // Specialization: the map entries and the data both count.
   stage_desc spec;
   const VkSpecializationMapEntry entry = {3, 0, 4};
   uint32_t value = 5;
   const VkSpecializationInfo si = {1, &entry, 4, &value};
   spec.info.pSpecializationInfo = &si;
   const std::vector<uint8_t> hs = spec.hash();
   EXPECT_NE(h, hs);
   // The specialization info points at value, so the same record now carries other data under an
   // unchanged map entry.
   value = 6;
   EXPECT_NE(hs, spec.hash());

   uint8_t digest[32], expected[32];
   // The digest form hashes twice: first the stage into 32 bytes, then those 32 bytes.
   vk_stage_hash_digest(0, &base.info, nullptr, digest);
   util_blake3_digest(h.data(), 32, expected);
   EXPECT_EQ(0, memcmp(digest, expected, 32)) << "the digest is BLAKE3 of the hash";
}

template <typename T>
void put(std::vector<uint8_t> &bytes, const T &v)
{
   // Appends the object's raw bytes, padding included, so it suits only types without
   // uninitialized gaps. An array argument keeps its array type, so both map entries go in with
   // one call.
   const auto *p = reinterpret_cast<const uint8_t *>(&v);
   bytes.insert(bytes.end(), p, p + sizeof(v));
}

// The hash of a stage with every part present, against b3sum of the bytes laid out by hand.
TEST(StageHash, EqualsB3sumOfItsParts)
{
   stage_desc s;
   s.info.flags = VK_PIPELINE_SHADER_STAGE_CREATE_REQUIRE_FULL_SUBGROUPS_BIT;
   s.info.pName = "entry";
   // The entries cover the six data bytes: constant 1 takes bytes 0 to 3 and constant 7 takes
   // bytes 4 and 5.
   const VkSpecializationMapEntry entries[2] = {{1, 0, 4}, {7, 4, 2}};
   const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
   const VkSpecializationInfo spec = {2, entries, sizeof(data), data};
   s.info.pSpecializationInfo = &spec;
   VkDescriptorSetAndBindingMappingEXT mapping = {};
   mapping.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_AND_BINDING_MAPPING_EXT;
   mapping.descriptorSet = 1;
   mapping.bindingCount = 4;
   mapping.resourceMask = 0x10;
   VkShaderDescriptorSetAndBindingMappingInfoEXT mappings = {
      VK_STRUCTURE_TYPE_SHADER_DESCRIPTOR_SET_AND_BINDING_MAPPING_INFO_EXT, s.info.pNext, 1, &mapping};
   VkPipelineShaderStageRequiredSubgroupSizeCreateInfo sub = {
      VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO, &mappings, 16};
   // The final chain is subgroup size, mappings, code. The hash order below is different, so it
   // does not follow the order of the chain.
   s.info.pNext = &sub;
   const vk_robustness_state r = {3, 2, 1, 2, 1, 0, {0, 0}};
   // Four bits are set, but only 0x8 and bit 41 may reach the hash; the first eight bytes below
   // hold just those two.
   const uint64_t flags = 0x8 | 0x10 | (1ull << 41) | (1ull << 40);

   // The order and width of each part is fixed. Moving one, or changing an integer's size, changes
   // the hash of each stage.
   std::vector<uint8_t> bytes;
   put(bytes, (uint64_t)(0x8 | (1ull << 41)));
   put(bytes, (uint32_t)s.info.flags);
   put(bytes, (uint32_t)s.info.stage);
   bytes.insert(bytes.end(), (const uint8_t *)s.code.data(), (const uint8_t *)s.code.data() + s.code.size() * 4);
   put(bytes, r);
   // The name goes in without its terminating zero.
   bytes.insert(bytes.end(), {'e', 'n', 't', 'r', 'y'});
   put(bytes, entries);
   bytes.insert(bytes.end(), data, data + sizeof(data));
   uint8_t digest[32];
   // The mappings enter as a 32-byte digest of their own, not as the raw records, which contain a
   // pointer.
   vk_heap_mapping_digest(&mappings, digest);
   bytes.insert(bytes.end(), digest, digest + 32);
   put(bytes, (uint32_t)16);
   EXPECT_EQ(s.hash(flags, &r), b3sum_raw(bytes.data(), bytes.size()));
}

// A stage given as ready IR hashes as its serialized IR alone.
TEST(StageHash, ReadyIrHashesItsSerialization)
{
   nir_shader_ir *ir = nir_shader_ir_create(nullptr, ZORN_SHADER_FRAGMENT, nullptr);
   blob_buffer blob;
   blob_buffer_init(&blob);
   nir_serialize_shader(&blob, ir, false);
   // Hashed before the blob's memory is freed in the next step.
   const std::vector<uint8_t> want = b3sum_raw(blob.data, blob.size);
   free(blob.data);

   stage_desc s;
   // The code stays in the chain behind this record, so the match shows that ready IR takes
   // precedence over SPIR-V.
   vk_stage_ir_create_info ready = {VK_STRUCTURE_TYPE_STAGE_IR_CREATE_INFO, s.info.pNext, ir};
   s.info.pNext = &ready;
   EXPECT_EQ(s.hash(), want);
   const vk_robustness_state r = {1, 1, 1, 1, 0, 0, {0, 0}};
   EXPECT_EQ(s.hash(0x8, &r), want) << "flags and robustness do not enter";
   ready.nir = nullptr;
   EXPECT_NE(s.hash(), want) << "a record without IR leaves the SPIR-V road";
   memctx_free(ir);
}

TEST(StageRobustness, StageRecordWinsMemberByMember)
{
   // In the Vulkan enums 0 asks for the device default, 1 is disabled, 2 robust access and 3
   // robust access 2. The defaults here are 2 throughout, so a taken-over 1 or 3 stands out.
   const vk_robustness_state defaults = {2, 2, 2, 2, 1, 1, {0, 0}};
   VkPipelineRobustnessCreateInfo pipeline = {VK_STRUCTURE_TYPE_PIPELINE_ROBUSTNESS_CREATE_INFO};
   pipeline.storageBuffers = VK_PIPELINE_ROBUSTNESS_BUFFER_BEHAVIOR_ROBUST_BUFFER_ACCESS_2;
   pipeline.images = VK_PIPELINE_ROBUSTNESS_IMAGE_BEHAVIOR_DISABLED;
   VkPipelineRobustnessCreateInfo stage = {VK_STRUCTURE_TYPE_PIPELINE_ROBUSTNESS_CREATE_INFO};
   vk_robustness_state out;

   vk_stage_robustness_resolve(&defaults, &out, nullptr, nullptr);
   EXPECT_EQ(0, memcmp(&defaults, &out, sizeof(out)));

   // Only storage buffers and images are named in the pipeline's record. Its uniform-buffer member
   // is 0 and falls back to the default 2.
   vk_stage_robustness_resolve(&defaults, &out, &pipeline, nullptr);
   EXPECT_EQ(3u, out.storage_buffers);
   EXPECT_EQ(2u, out.uniform_buffers);
   EXPECT_EQ(1u, out.images);

   // A stage record of zeros keeps the defaults even though the pipeline has a record.
   vk_stage_robustness_resolve(&defaults, &out, &pipeline, &stage);
   EXPECT_EQ(0, memcmp(&defaults, &out, sizeof(out)));

   stage.uniformBuffers = VK_PIPELINE_ROBUSTNESS_BUFFER_BEHAVIOR_DISABLED;
   vk_stage_robustness_resolve(&defaults, &out, &pipeline, &stage);
   EXPECT_EQ(2u, out.storage_buffers) << "the pipeline's record is not looked at";
   EXPECT_EQ(1u, out.uniform_buffers);
   EXPECT_EQ(1u, out.null_uniform_buffer_descriptor) << "the null-descriptor bytes never change";
}

} // namespace
