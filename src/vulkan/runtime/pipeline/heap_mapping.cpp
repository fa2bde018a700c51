// The descriptor-heap mapping digest: BLAKE3 over each mapping's set, first binding, binding
// count, resource mask and source, then its source's members in declaration order as 32-bit
// little-endian words; an embedded sampler enters as the bytes of its sampler state, an absent
// one as nothing.
#include <blake3.h>

#include <cstring>

#include "vulkan/runtime/pipeline/heap_mapping.h"
#include "vulkan/runtime/pipeline/sampler.h"

namespace {

// Feeds values into one running hash. No lengths or separators are added, so the order of calls is
// part of the digest, and changing it changes the result for the same input.
struct digest_feed {
   blake3_hasher hasher;

   void word(uint32_t v)
   {
      // The bytes are split by shifts so the digest does not depend on the host's byte order:
      // 0x01020304 is hashed as 04 03 02 01.
      const uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
      blake3_hasher_update(&hasher, b, 4);
   }
   void words(std::initializer_list<uint32_t> vs)
   {
      for (uint32_t v : vs)
         word(v);
   }
   void sampler(const VkSamplerCreateInfo *info)
   {
      if (!info)
         return;
      vk_sampler_state state;
      vk_sampler_state_from_info(&state, info);
      // The state is hashed rather than the create info, whose raw bytes would include its pNext
      // pointer. Any change to the layout of vk_sampler_state changes the digests.
      blake3_hasher_update(&hasher, &state, sizeof(state));
   }
};

// The source selects which member of the sourceData union is read. The caller has already fed the
// source value, so two sources with the same words still differ in the digest.
void feed_source(digest_feed &f, const VkDescriptorSetAndBindingMappingEXT &m)
{
   const VkDescriptorMappingSourceDataEXT &d = m.sourceData;
   switch (m.source) {
   case VK_DESCRIPTOR_MAPPING_SOURCE_HEAP_WITH_CONSTANT_OFFSET_EXT: {
      const auto &s = d.constantOffset;
      f.words({s.heapOffset, s.heapArrayStride});
      // The sampler enters between the two groups of words because its pointer sits there in the
      // struct. Its contents are hashed, never the address. With no sampler this case adds four
      // words, 16 bytes.
      f.sampler(s.pEmbeddedSampler);
      f.words({s.samplerHeapOffset, s.samplerHeapArrayStride});
      break;
   }
   case VK_DESCRIPTOR_MAPPING_SOURCE_HEAP_WITH_PUSH_INDEX_EXT: {
      const auto &s = d.pushIndex;
      f.words({s.heapOffset, s.pushOffset, s.heapIndexStride, s.heapArrayStride});
      f.sampler(s.pEmbeddedSampler);
      f.words({s.useCombinedImageSamplerIndex, s.samplerHeapOffset, s.samplerPushOffset,
               s.samplerHeapIndexStride, s.samplerHeapArrayStride});
      break;
   }
   case VK_DESCRIPTOR_MAPPING_SOURCE_HEAP_WITH_INDIRECT_INDEX_EXT: {
      const auto &s = d.indirectIndex;
      f.words({s.heapOffset, s.pushOffset, s.addressOffset, s.heapIndexStride, s.heapArrayStride});
      f.sampler(s.pEmbeddedSampler);
      f.words({s.useCombinedImageSamplerIndex, s.samplerHeapOffset, s.samplerPushOffset, s.samplerAddressOffset,
               s.samplerHeapIndexStride, s.samplerHeapArrayStride});
      break;
   }
   // Unlike the plain indirect index, this form has no array strides, so neither group ends with
   // one.
   case VK_DESCRIPTOR_MAPPING_SOURCE_HEAP_WITH_INDIRECT_INDEX_ARRAY_EXT: {
      const auto &s = d.indirectIndexArray;
      f.words({s.heapOffset, s.pushOffset, s.addressOffset, s.heapIndexStride});
      f.sampler(s.pEmbeddedSampler);
      f.words({s.useCombinedImageSamplerIndex, s.samplerHeapOffset, s.samplerPushOffset, s.samplerAddressOffset,
               s.samplerHeapIndexStride});
      break;
   }
   case VK_DESCRIPTOR_MAPPING_SOURCE_RESOURCE_HEAP_DATA_EXT:
      f.words({d.heapData.heapOffset, d.heapData.pushOffset});
      break;
   case VK_DESCRIPTOR_MAPPING_SOURCE_PUSH_DATA_EXT:
      // This union member is a bare 32-bit offset, not a struct, as are the push address and the
      // two shader record offsets below.
      f.word(d.pushDataOffset);
      break;
   case VK_DESCRIPTOR_MAPPING_SOURCE_PUSH_ADDRESS_EXT:
      f.word(d.pushAddressOffset);
      break;
   case VK_DESCRIPTOR_MAPPING_SOURCE_INDIRECT_ADDRESS_EXT:
      f.words({d.indirectAddress.pushOffset, d.indirectAddress.addressOffset});
      break;
   case VK_DESCRIPTOR_MAPPING_SOURCE_HEAP_WITH_SHADER_RECORD_INDEX_EXT: {
      const auto &s = d.shaderRecordIndex;
      f.words({s.heapOffset, s.shaderRecordOffset, s.heapIndexStride, s.heapArrayStride});
      f.sampler(s.pEmbeddedSampler);
      f.words({s.useCombinedImageSamplerIndex, s.samplerHeapOffset, s.samplerShaderRecordOffset,
               s.samplerHeapIndexStride, s.samplerHeapArrayStride});
      break;
   }
   case VK_DESCRIPTOR_MAPPING_SOURCE_SHADER_RECORD_DATA_EXT:
      f.word(d.shaderRecordDataOffset);
      break;
   case VK_DESCRIPTOR_MAPPING_SOURCE_SHADER_RECORD_ADDRESS_EXT:
      f.word(d.shaderRecordAddressOffset);
      break;
   default: {
      // An unknown source: its first data word.
      uint32_t first;
      // Copies the union's leading four bytes without having to name a member.
      memcpy(&first, &d, 4);
      f.word(first);
      break;
   }
   }
}

} // namespace

// The mappings are hashed in array order, so the same mappings in another order give another
// digest. The mapping count is not fed; with no mappings the result is the BLAKE3 hash of empty
// input.
void vk_heap_mapping_digest(const VkShaderDescriptorSetAndBindingMappingInfoEXT *info, uint8_t out[32])
{
   digest_feed f;
   blake3_hasher_init(&f.hasher);
   for (uint32_t i = 0; i < info->mappingCount; i++) {
      const VkDescriptorSetAndBindingMappingEXT &m = info->pMappings[i];
      // Five words, 20 bytes, open each mapping. A constant-offset mapping without a sampler thus
      // contributes 36 bytes in all.
      f.words({m.descriptorSet, m.firstBinding, m.bindingCount, m.resourceMask, (uint32_t)m.source});
      feed_source(f, m);
   }
   blake3_hasher_finalize(&f.hasher, out, 32);
}
