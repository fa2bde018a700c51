// The resources a SPIR-V module declares, read from its words so that a program can make a
// pipeline layout that fits a module it did not write: every descriptor set and binding with
// its descriptor type and count, and whether the module declares push constants. Every read is
// bounded by the module's length; a malformed module yields what was read before the fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "vulkan/vulkan.h"

namespace spirv_descriptors {

// One descriptor variable of the module; an entry that `read` returns has a real descriptor type,
// because variables that resolve to MAX_ENUM are dropped there.
struct binding {
   uint32_t set = 0;
   uint32_t binding = 0;
   VkDescriptorType type = VK_DESCRIPTOR_TYPE_MAX_ENUM;
   uint32_t count = 1;
};

struct resources {
   // Entries follow the order of the OpVariable instructions. Variables that share a set and
   // binding each get their own entry, so the list can hold duplicates.
   std::vector<binding> bindings;
   bool push_constants = false;
};

namespace detail {

// The SPIR-V opcodes, decorations and storage classes the reader looks at.
enum : uint32_t {
   OpDecorate = 71,
   OpTypeImage = 25,
   OpTypeSampler = 26,
   OpTypeSampledImage = 27,
   OpTypeArray = 28,
   OpTypeRuntimeArray = 29,
   OpTypeStruct = 30,
   OpTypePointer = 32,
   OpConstant = 43,
   OpVariable = 59,
   OpTypeAccelerationStructure = 5341,
   DecorationBlock = 2,
   DecorationBufferBlock = 3,
   DecorationBinding = 33,
   DecorationDescriptorSet = 34,
   StorageUniformConstant = 0,
   StorageUniform = 2,
   StoragePushConstant = 9,
   StorageStorageBuffer = 12,
   DimBuffer = 5,
   DimSubpassData = 6,
};

// What one type instruction said, keyed elsewhere by its result id. Which fields mean something
// depends on `opcode`; the others stay zero.
struct type_info {
   uint32_t opcode = 0;
   uint32_t inner = 0; // element, pointee or sampled image type
   // The id of the constant that holds an array's length, not the length itself.
   uint32_t length_id = 0;
   uint32_t dim = 0;
   uint32_t sampled = 0;
   uint32_t storage = 0;
};

} // namespace detail

// The descriptor type of a variable of `type` in `storage` (or MAX_ENUM when it is none), and
// the array length in `*count`.
inline VkDescriptorType descriptor_type(const std::map<uint32_t, detail::type_info> &types,
                                        const std::map<uint32_t, uint32_t> &constants,
                                        const std::map<uint32_t, uint32_t> &block_kind,
                                        uint32_t type, uint32_t storage, uint32_t *count)
{
   using namespace detail;
   *count = 1;
   // Each pass peels one array layer off `type`. The cap ends the walk even when a malformed array
   // names itself as its element; seven layers around a resource still resolve, eight give
   // MAX_ENUM.
   for (int depth = 0; depth < 8; depth++) {
      auto it = types.find(type);
      if (it == types.end())
         return VK_DESCRIPTOR_TYPE_MAX_ENUM;
      const type_info &t = it->second;
      switch (t.opcode) {
      case OpTypeArray: {
         // Nested arrays multiply: 4 arrays of 3 samplers give a count of 12. A length without a
         // recorded OpConstant, such as a specialization constant, counts as 1.
         auto c = constants.find(t.length_id);
         *count *= c == constants.end() ? 1 : c->second;
         type = t.inner;
         continue;
      }
      case OpTypeRuntimeArray:
         *count = 16;
         type = t.inner;
         continue;
      case OpTypeStruct: {
         if (storage == StorageStorageBuffer)
            return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
         // Storage buffers can also be declared in Uniform storage with a BufferBlock struct, so
         // the decoration has to decide. By now `type` is the struct's own id, with the arrays
         // around it removed.
         auto b = block_kind.find(type);
         if (b != block_kind.end() && b->second == DecorationBufferBlock)
            return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
         return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      }
      case OpTypeSampler: return VK_DESCRIPTOR_TYPE_SAMPLER;
      case OpTypeSampledImage: {
         auto image = types.find(t.inner);
         if (image != types.end() && image->second.dim == DimBuffer)
            return VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
         return VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      }
      case OpTypeImage:
         if (t.dim == DimSubpassData)
            return VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT;
         // A Sampled operand of 2 marks an image used without a sampler, which separates storage
         // images and texel buffers from sampled ones.
         if (t.dim == DimBuffer)
            return t.sampled == 2 ? VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER
                                  : VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
         return t.sampled == 2 ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
      case OpTypeAccelerationStructure: return VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
      default: return VK_DESCRIPTOR_TYPE_MAX_ENUM;
      }
   }
   return VK_DESCRIPTOR_TYPE_MAX_ENUM;
}

// Collects types, constants, decorations and variables in one pass, then resolves the variables.
// `count` is in words, not bytes; a module of five words or fewer yields empty resources.
inline resources read(const uint32_t *words, size_t count)
{
   using namespace detail;
   resources out;
   std::map<uint32_t, type_info> types;
   std::map<uint32_t, uint32_t> constants, block_kind, set_of, binding_of;
   std::vector<std::pair<uint32_t, uint32_t>> variables; // (id, pointer type)
   // Instructions start after the five header words.
   for (size_t at = 5; at < count;) {
      const uint32_t length = words[at] >> 16, op = words[at] & 0xffff;
      // A zero length would keep the loop in place forever, and a length past the end would read
      // outside the module: with 22 words, a 4-word instruction at 20 stops the scan.
      if (length == 0 || at + length > count)
         break;
      const uint32_t *w = words + at;
      // Operands beyond the instruction's own length read as 0, so a short instruction never picks
      // up words of the next one.
      auto word = [&](uint32_t i) { return i < length ? w[i] : 0u; };
      switch (op) {
      case OpDecorate:
         if (word(2) == DecorationDescriptorSet)
            set_of[word(1)] = word(3);
         else if (word(2) == DecorationBinding)
            binding_of[word(1)] = word(3);
         else if (word(2) == DecorationBlock || word(2) == DecorationBufferBlock)
            block_kind[word(1)] = word(2);
         break;
      case OpTypeImage: types[word(1)] = {op, 0, 0, word(3), word(7), 0}; break;
      case OpTypeSampledImage:
      case OpTypeRuntimeArray: types[word(1)] = {op, word(2), 0, 0, 0, 0}; break;
      case OpTypeArray: types[word(1)] = {op, word(2), word(3), 0, 0, 0}; break;
      // The pointer keeps its storage class in `storage` and its pointee in `inner`, the two
      // things needed to classify a variable.
      case OpTypePointer: types[word(1)] = {op, word(3), 0, 0, 0, word(2)}; break;
      case OpTypeSampler:
      case OpTypeStruct:
      case OpTypeAccelerationStructure: types[word(1)] = {op, 0, 0, 0, 0, 0}; break;
      // Only the low word of the value is kept.
      case OpConstant: constants[word(2)] = word(3); break;
      case OpVariable: variables.push_back({word(2), word(1)}); break;
      default: break;
      }
      at += length;
   }
   // Resolving after the scan means that every decoration and type read is available, wherever it
   // stood in the module.
   for (const auto &[id, pointer] : variables) {
      auto p = types.find(pointer);
      if (p == types.end() || p->second.opcode != OpTypePointer)
         continue;
      const uint32_t storage = p->second.storage;
      // Push constants have no set or binding, so they only raise the flag.
      if (storage == StoragePushConstant) {
         out.push_constants = true;
         continue;
      }
      // Other storage classes, such as shader inputs, outputs and workgroup memory, take no
      // descriptor.
      if (storage != StorageUniformConstant && storage != StorageUniform &&
          storage != StorageStorageBuffer)
         continue;
      binding b;
      // A variable without the decoration falls back to set 0, and likewise to binding 0.
      b.set = set_of.count(id) ? set_of[id] : 0;
      b.binding = binding_of.count(id) ? binding_of[id] : 0;
      b.type = descriptor_type(types, constants, block_kind, p->second.inner, storage, &b.count);
      if (b.type != VK_DESCRIPTOR_TYPE_MAX_ENUM)
         out.bindings.push_back(b);
   }
   return out;
}

} // namespace spirv_descriptors
