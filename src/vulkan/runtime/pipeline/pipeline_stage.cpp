// Stage hashes and robustness resolution.
#include "vulkan/runtime/pipeline/pipeline_stage.h"

#include <cstdlib>
#include <cstring>

#include "blake3.h"
#include "compiler/ir/nir_serialize.h"
#include "util/os/blake3_digest.h"
#include "util/containers/blob.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/pipeline/heap_mapping.h"
#include "vulkan/runtime/resources/spec_info.h"
#include "vulkan/runtime/pipeline/shader_module.h"

// Fills the device-wide baseline that vk_stage_robustness_resolve starts from.
void vk_device_robustness_defaults(const vk_device_obj *device, vk_robustness_state *out)
{
   // Clears the two trailing zero bytes, which no assignment below touches. vk_stage_hash feeds
   // all 20 bytes of the record to the hasher, so leftover stack bytes would give equal settings
   // different hashes.
   memset(out, 0, sizeof(*out));
   out->storage_buffers = device->robust_storage_buffers;
   out->uniform_buffers = device->robust_uniform_buffers;
   out->vertex_inputs = device->robust_vertex_inputs;
   out->images = device->robust_images;
   out->null_uniform_buffer_descriptor = device->null_uniform_buffer_descriptor;
   out->null_storage_buffer_descriptor = device->null_storage_buffer_descriptor;
}

// The two chains are not merged: once the stage has a record, the pipeline's is not looked at,
// even for members the stage leaves at 0. With a default storage behaviour of 1, a stage record
// setting just images to 2 and a pipeline record setting storage to 3, the result is storage 1 and
// images 2. The null-descriptor bytes come straight from the defaults.
void vk_stage_robustness_resolve(const vk_robustness_state *defaults, vk_robustness_state *out,
                                 const void *pipeline_chain, const void *stage_chain)
{
   *out = *defaults;
   const auto *r = vk_chain_find<VkPipelineRobustnessCreateInfo>(
      stage_chain, VK_STRUCTURE_TYPE_PIPELINE_ROBUSTNESS_CREATE_INFO);
   if (!r)
      r = vk_chain_find<VkPipelineRobustnessCreateInfo>(
         pipeline_chain, VK_STRUCTURE_TYPE_PIPELINE_ROBUSTNESS_CREATE_INFO);
   if (!r)
      return;
   // 0 is the Vulkan value for "device default", so the copied default stands.
   if (r->storageBuffers)
      out->storage_buffers = r->storageBuffers;
   if (r->uniformBuffers)
      out->uniform_buffers = r->uniformBuffers;
   if (r->vertexInputs)
      out->vertex_inputs = r->vertexInputs;
   if (r->images)
      out->images = r->images;
}

// Pipeline create flags that change a stage's code: view index from device index and bit 41.
static constexpr uint64_t VK_STAGE_HASHED_PIPELINE_FLAGS = 0x20000000008ull;

namespace {

// The stage's ready IR: its module's, else, without a module, that of the first ready-IR record.
const nir_shader_ir *ready_ir_of(const VkPipelineShaderStageCreateInfo *stage)
{
   // A module settles the answer even when its IR is null: the chain is then not searched, and
   // vk_stage_hash goes on to use the module's hash.
   if (const vk_shader_module_obj *module = vk_shader_module_from_handle(stage->module))
      return module->nir;
   const auto *ready =
      vk_chain_find<vk_stage_ir_create_info>(stage->pNext, VK_STRUCTURE_TYPE_STAGE_IR_CREATE_INFO);
   return ready ? ready->nir : nullptr;
}

// A stage given as ready IR hashes as its serialized IR and nothing else.
void hash_ready_ir(const nir_shader_ir *nir, uint8_t out[32])
{
   blob_buffer blob;
   blob_buffer_init(&blob);
   nir_serialize_shader(&blob, nir, false);
   // The digest must be taken before the free below, since the blob owns the serialized bytes.
   util_blake3_digest(blob.data, blob.size, out);
   free(blob.data);
}

} // namespace

// The order and width of the updates are part of the key: moving, adding or resizing one changes
// the hashes, and entries cached under the old ones are no longer found.
void vk_stage_hash(uint64_t pipeline_flags, const VkPipelineShaderStageCreateInfo *stage,
                   const vk_robustness_state *robustness, uint8_t out[32])
{
   if (const nir_shader_ir *nir = ready_ir_of(stage)) {
      hash_ready_ir(nir, out);
      return;
   }
   blake3_hasher h;
   blake3_hasher_init(&h);
   const vk_shader_module_obj *module = vk_shader_module_from_handle(stage->module);
   // Flags outside the mask must not split the key. For example, 0x9 and 0x8 both reduce to 0x8
   // and hash alike.
   const uint64_t flags = pipeline_flags & VK_STAGE_HASHED_PIPELINE_FLAGS;
   blake3_hasher_update(&h, &flags, 8);
   const uint32_t stage_flags = stage->flags, stage_bit = stage->stage;
   blake3_hasher_update(&h, &stage_flags, 4);
   blake3_hasher_update(&h, &stage_bit, 4);
   // One code source is hashed, the first found in this order; codeSize counts bytes although
   // pCode points to 32-bit words.
   if (module) {
      blake3_hasher_update(&h, module->hash, sizeof(module->hash));
   } else if (const auto *code = vk_chain_find<VkShaderModuleCreateInfo>(
                 stage->pNext, VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO)) {
      blake3_hasher_update(&h, code->pCode, code->codeSize);
   } else if (const auto *id = vk_chain_find<VkPipelineShaderStageModuleIdentifierCreateInfoEXT>(
                 stage->pNext,
                 VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_MODULE_IDENTIFIER_CREATE_INFO_EXT)) {
      blake3_hasher_update(&h, id->pIdentifier, id->identifierSize);
   }
   // A null record adds no bytes, while an all-zero one adds 20, so the two give different hashes.
   if (robustness)
      blake3_hasher_update(&h, robustness, sizeof(*robustness));
   if (stage->pName)
      blake3_hasher_update(&h, stage->pName, strlen(stage->pName));
   if (const VkSpecializationInfo *spec = stage->pSpecializationInfo) {
      if (spec->mapEntryCount)
         blake3_hasher_update(&h, spec->pMapEntries,
                              spec->mapEntryCount * sizeof(VkSpecializationMapEntry));
      // The data as the entries read it, so that nothing is read that the compile does not
      // (entries past the block are ignored, and bytes no entry names need not exist).
      for (uint32_t i = 0; i < spec->mapEntryCount; i++) {
         // An entry with offset 4 and size 4 in an 8-byte block feeds bytes 4 to 7; one of size 0
         // feeds nothing here, though its map entry was hashed above.
         const VkSpecializationMapEntry &e = spec->pMapEntries[i];
         if (e.size && vk_spec_entry_fits(e, *spec))
            blake3_hasher_update(&h, (const uint8_t *)spec->pData + e.offset, e.size);
      }
   }
   // The mapping structure refers to its contents by pointer, so its raw bytes would tie the hash
   // to addresses; a digest stands in for it.
   if (const auto *mapping = vk_chain_find<VkShaderDescriptorSetAndBindingMappingInfoEXT>(
          stage->pNext, VK_STRUCTURE_TYPE_SHADER_DESCRIPTOR_SET_AND_BINDING_MAPPING_INFO_EXT)) {
      uint8_t digest[32];
      vk_heap_mapping_digest(mapping, digest);
      blake3_hasher_update(&h, digest, 32);
   }
   const auto *subgroup = vk_chain_find<VkPipelineShaderStageRequiredSubgroupSizeCreateInfo>(
      stage->pNext, VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO);
   // Four bytes are hashed whether or not the structure is present, with 0 for its absence.
   const uint32_t required = subgroup ? subgroup->requiredSubgroupSize : 0;
   blake3_hasher_update(&h, &required, 4);
   blake3_hasher_finalize(&h, out, 32);
}

void vk_stage_hash_digest(uint64_t pipeline_flags, const VkPipelineShaderStageCreateInfo *stage,
                          const vk_robustness_state *robustness, uint8_t out[32])
{
   uint8_t hash[32];
   vk_stage_hash(pipeline_flags, stage, robustness, hash);
   util_blake3_digest(hash, 32, out);
}
