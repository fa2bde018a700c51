#include "vulkan/runtime/resources/spec_info.h"

#include <cstddef>
#include <cstdint>

#include "compiler/spirv/spirv_spec_list.h"

bool vk_spec_entry_fits(const VkSpecializationMapEntry &entry, const VkSpecializationInfo &info)
{
  const size_t data_size = info.pData ? info.dataSize : 0;
  return entry.size <= data_size && entry.offset <= data_size - entry.size &&
         entry.size == static_cast<uint32_t>(entry.size); // the list keeps 32-bit sizes
}

spirv_spec_list *vk_spec_info_to_spirv(const VkSpecializationInfo *info)
{
  if (!info || info->mapEntryCount == 0)
    return nullptr;

  spirv_spec_list *list = spirv_spec_list_create(info->mapEntryCount);
  if (!list)
    return nullptr;

  const auto *data = static_cast<const uint8_t *>(info->pData);
  for (uint32_t i = 0; i < info->mapEntryCount; i++) {
    const VkSpecializationMapEntry &entry = info->pMapEntries[i];
    // An entry reaching past the block is invalid usage: it keeps its place in the list with no
    // value, which the front end passes over, so that its constant keeps the module's default.
    const bool fits = vk_spec_entry_fits(entry, *info);
    if (!spirv_spec_list_set(list, i, entry.constantID, fits ? static_cast<uint32_t>(entry.size) : 0,
                             fits ? data + entry.offset : nullptr, 0)) {
      spirv_spec_list_destroy(list);
      return nullptr;
    }
  }
  return list;
}
